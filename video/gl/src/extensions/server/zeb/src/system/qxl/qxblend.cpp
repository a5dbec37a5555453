// Blend emitters: one table of sequences per emitter, one row per factor pair.
#include "qxemit.h"

using namespace qxhw;

namespace {

// Looks up the operation sequence for a pair of blend factors and emits it into a slot with the
// caller's registers bound to the row's roles. Each emitter picks its table and fills the seven
// roles by position, with QXU_ones for the inputs it does not take. A pair that is not in the
// table yields null here, and emitRow then returns false before anything is emitted.
const QxBlendRow* findRow(const QxBlendRow* rows, uint32_t src, uint32_t dst) {
  for (int i = 0; i < kBlendPairs; ++i)
    if (rows[i].src == src && rows[i].dst == dst) return &rows[i];
  return nullptr;
}

// Roles in table order: Cs, Cd, As, Ad, F, T0, T1.
bool emitRow(QxUcode* slot, const QxBlendRow* rows, uint32_t src, uint32_t dst,
             std::initializer_list<uint32_t> regs, uint32_t bits) {
  const QxBlendRow* row = findRow(rows, src, dst);
  if (!row) return false;
  QxBinding b = qxBind(regs);
  // T1 goes in twice, once bound as a role and once as an argument of its own, so both must name
  // the same register.
  return qxEmitOps(slot, row->ops, b, bits, b.reg[qxblend::T1]);
}

}  // namespace

bool _qxuBlendColor(QxUcode* slot, uint32_t src, uint32_t dst, uint32_t cs, uint32_t cd,
                    uint32_t t0, uint32_t t1, uint32_t bits) {
  return emitRow(slot, qxblend::kBlendColorRows, src, dst,
                 {cs, cd, QXU_ones, QXU_ones, QXU_ones, t0, t1}, bits);
}

bool _qxuBlendColorSrcAlpha(QxUcode* slot, uint32_t src, uint32_t dst, uint32_t cs, uint32_t as,
                            uint32_t cd, uint32_t t0, uint32_t t1, uint32_t bits) {
  return emitRow(slot, qxblend::kBlendColorSrcAlphaRows, src, dst,
                 {cs, cd, as, QXU_ones, QXU_ones, t0, t1}, bits);
}

bool _qxuBlendColorDstAlpha(QxUcode* slot, uint32_t src, uint32_t dst, uint32_t cs, uint32_t as,
                            uint32_t cd, uint32_t ad, uint32_t t0, uint32_t t1, uint32_t f,
                            uint32_t bits) {
  return emitRow(slot, qxblend::kBlendColorDstAlphaRows, src, dst, {cs, cd, as, ad, f, t0, t1},
                 bits);
}

bool _qxuBlendAlphaBuffer(QxUcode* slot, uint32_t src, uint32_t dst, uint32_t as, uint32_t ad,
                          uint32_t t0, uint32_t t1, uint32_t bits) {
  return emitRow(slot, qxblend::kBlendAlphaBufferRows, src, dst,
                 {QXU_ones, QXU_ones, as, ad, QXU_ones, t0, t1}, bits);
}

// The unnamed argument between ad and t0 is ignored, but callers still have to pass it to keep the
// others in place.
bool _qxuBlendTex(QxUcode* slot, uint32_t src, uint32_t dst, uint32_t cb, uint32_t as,
                  uint32_t cd, uint32_t ad, uint32_t, uint32_t t0, uint32_t t1, uint32_t f,
                  uint32_t bits) {
  return emitRow(slot, qxblend::kBlendTexRows, src, dst, {cb, cd, as, ad, f, t0, t1}, bits);
}

// The enum value indexes kTables directly, so the order of that array must follow QxBlendTable. A
// false result also covers a pair the table does not list.
bool qxBlendSaturates(QxBlendTable table, uint32_t src, uint32_t dst) {
  static constexpr const QxBlendRow* kTables[] = {
      qxblend::kBlendColorRows, qxblend::kBlendColorSrcAlphaRows, qxblend::kBlendColorDstAlphaRows,
      qxblend::kBlendAlphaBufferRows, qxblend::kBlendTexRows};
  const QxBlendRow* row = findRow(kTables[table], src, dst);
  if (!row) return false;
  for (const QxOp& o : row->ops)
    if (o.kind == QXK_SAT) return true;
  return false;
}
