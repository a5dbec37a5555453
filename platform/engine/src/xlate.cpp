// Colour translation objects.
#include <atomic>

#include "draw_state.h"

namespace engine {
namespace {

// Finds the record behind an XLATEOBJ by address. It is never destroyed, so records that die
// during static destruction can still remove themselves.
Registry<XLATEOBJ, XlateRecord>& xlates() {
  static auto* r = new Registry<XLATEOBJ, XlateRecord>;
  return *r;
}

ULONG nextUniq() {
  // Atomic, so objects built on different threads get different numbers.
  static std::atomic<ULONG> n{1};
  return n++;
}

// Handed out for trivial objects that carry no vector: every small index maps to
// itself, so 1-, 4- and 8-bit sources read a usable table.
ULONG* identityVector() {
  static ULONG* v = [] {
    auto* t = new ULONG[256];
    for (ULONG i = 0; i < 256; ++i) t[i] = i;
    return t;
  }();
  return v;
}

Xlate build(std::vector<ULONG> v, const XlateOptions& o) {
  auto rec = std::make_unique<XlateRecord>();
  rec->vec = std::move(v);
  rec->xo.iUniq = nextUniq();
  rec->xo.flXlate = (o.trivial ? XO_TRIVIAL : 0) | (rec->vec.empty() ? 0 : XO_TABLE);
  rec->xo.iSrcType = o.srcType;
  rec->xo.iDstType = o.dstType;
  rec->xo.cEntries = ULONG(rec->vec.size());
  // A lazy object still announces its table through XO_TABLE and cEntries, but the pointer stays
  // null until XLATEOBJ_piVector fills it in.
  rec->xo.pulXlate = rec->vec.empty() || o.lazyVector ? nullptr : rec->vec.data();
  return Xlate(std::move(rec));
}

// The vector behind an object without materialising a lazy one.
const ULONG* vectorOf(XLATEOBJ* pxlo) {
  if (pxlo->pulXlate) return pxlo->pulXlate;
  XlateRecord* rec = xlateRecordOf(pxlo);
  return rec && !rec->vec.empty() ? rec->vec.data() : nullptr;
}

}  // namespace

XlateRecord* xlateRecordOf(const XLATEOBJ* pxlo) { return xlates().find(pxlo); }

ULONG translateValue(XLATEOBJ* pxlo, ULONG v) {
  // The trivial flag wins over a vector. Otherwise, with the vector {5, 9}, 1 becomes 9, while 2
  // is out of range and comes back unchanged.
  if (!pxlo || (pxlo->flXlate & XO_TRIVIAL)) return v;
  const ULONG* vec = vectorOf(pxlo);
  return vec && v < pxlo->cEntries ? vec[v] : v;
}

// Registers the address of xo, so a record must stay where it was built.
XlateRecord::XlateRecord() { xlates().add(&xo, this); }
XlateRecord::~XlateRecord() { xlates().remove(&xo); }

Xlate::Xlate() = default;
Xlate::Xlate(std::unique_ptr<XlateRecord> rec) : rec_(std::move(rec)) {}
Xlate::~Xlate() = default;
// Moving passes on only the pointer to the record, so an XLATEOBJ obtained from get() keeps its
// address.
Xlate::Xlate(Xlate&&) noexcept = default;
Xlate& Xlate::operator=(Xlate&&) noexcept = default;
XLATEOBJ* Xlate::get() const { return rec_ ? &rec_->xo : nullptr; }

Xlate trivialXlate(XlateOptions opts) {
  opts.trivial = true;
  return build({}, opts);
}

Xlate vectorXlate(std::vector<ULONG> v, XlateOptions opts) { return build(std::move(v), opts); }

}  // namespace engine

extern "C" {

ULONG* XLATEOBJ_piVector(XLATEOBJ* pxlo) {
  if (!pxlo) return nullptr;
  if (!pxlo->pulXlate) {
    // Storing the pointer in the object materialises a lazy vector once; later calls return it
    // directly. An object's own vector comes before the identity table, even when it is trivial.
    if (engine::XlateRecord* rec = engine::xlateRecordOf(pxlo); rec && !rec->vec.empty())
      pxlo->pulXlate = rec->vec.data();
  }
  if (pxlo->pulXlate) return pxlo->pulXlate;
  return (pxlo->flXlate & XO_TRIVIAL) ? engine::identityVector() : nullptr;
}

ULONG XLATEOBJ_iXlate(XLATEOBJ* pxlo, ULONG iColor) { return engine::translateValue(pxlo, iColor); }
}
