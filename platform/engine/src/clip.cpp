// Clip objects: the region as disjoint banded rectangles, their enumeration in the
// four directions, and the builders hosts and tests use.
#include <algorithm>
#include <atomic>
#include <cstring>

#include "draw_state.h"

namespace engine {
namespace {

Registry<CLIPOBJ, ClipRecord>& clips() {
  static auto* r = new Registry<CLIPOBJ, ClipRecord>;
  return *r;
}

// Enumeration state of clip objects the engine did not build (one rectangle each).
struct LooseEnum {
  std::mutex lock;
  std::unordered_map<const CLIPOBJ*, ClipWalk> state;
};
LooseEnum& loose() {
  static auto* l = new LooseEnum;
  return *l;
}

ULONG nextUniq() {
  static std::atomic<ULONG> n{1};
  return n++;
}

// Union of rectangles as y bands of disjoint x spans; equal neighbouring bands merge.
std::vector<RECTL> band(const std::vector<RECTL>& in) {
  std::vector<RECTL> rs;
  for (const RECTL& r : in)
    if (!rectEmpty(r)) rs.push_back(r);
  std::vector<LONG> ys;
  for (const RECTL& r : rs) {
    ys.push_back(r.top);
    ys.push_back(r.bottom);
  }
  std::sort(ys.begin(), ys.end());
  ys.erase(std::unique(ys.begin(), ys.end()), ys.end());

  std::vector<RECTL> out;
  size_t prevStart = 0, prevCount = 0;  // the last band emitted
  for (size_t i = 0; i + 1 < ys.size(); ++i) {
    LONG y0 = ys[i], y1 = ys[i + 1];
    std::vector<std::pair<LONG, LONG>> spans;
    for (const RECTL& r : rs)
      if (r.top <= y0 && r.bottom >= y1) spans.emplace_back(r.left, r.right);
    std::sort(spans.begin(), spans.end());
    std::vector<std::pair<LONG, LONG>> merged;
    for (auto& s : spans) {
      if (!merged.empty() && s.first <= merged.back().second)
        merged.back().second = std::max(merged.back().second, s.second);
      else
        merged.push_back(s);
    }
    if (merged.empty()) continue;
    bool same = prevCount == merged.size() && out[prevStart].bottom == y0;
    for (size_t k = 0; same && k < merged.size(); ++k)
      same = out[prevStart + k].left == merged[k].first &&
             out[prevStart + k].right == merged[k].second;
    if (same) {
      for (size_t k = 0; k < merged.size(); ++k) out[prevStart + k].bottom = y1;
      continue;
    }
    prevStart = out.size();
    prevCount = merged.size();
    for (auto& s : merged) out.push_back({s.first, y0, s.second, y1});
  }
  return out;
}

// The banded list in the order of a direction: bands bottom first for the upward
// directions, spans right to left for the leftward ones.
std::vector<RECTL> ordered(const std::vector<RECTL>& rects, ULONG dir) {
  bool up = dir == CD_RIGHTUP || dir == CD_LEFTUP;
  bool left = dir == CD_LEFTDOWN || dir == CD_LEFTUP;
  std::vector<std::vector<RECTL>> bands;
  for (const RECTL& r : rects) {
    if (bands.empty() || bands.back().front().top != r.top) bands.emplace_back();
    bands.back().push_back(r);
  }
  if (up) std::reverse(bands.begin(), bands.end());
  std::vector<RECTL> out;
  for (auto& b : bands) {
    if (left) std::reverse(b.begin(), b.end());
    out.insert(out.end(), b.begin(), b.end());
  }
  return out;
}

BYTE fcomplexity(size_t n) { return n <= 1 ? FC_RECT : n <= 4 ? FC_RECT4 : FC_COMPLEX; }

Clip build(BYTE dcomplexity, RECTL bounds, std::vector<RECTL> rects) {
  auto rec = std::make_unique<ClipRecord>();
  rec->co.iUniq = nextUniq();
  rec->co.rclBounds = bounds;
  rec->co.iDComplexity = dcomplexity;
  rec->co.iFComplexity = fcomplexity(rects.size());
  rec->co.iMode = TC_RECTANGLES;
  rec->rects = std::move(rects);
  return Clip(std::move(rec));
}

// Rectangles of a clip object (for one the engine did not build: its bounds).
const std::vector<RECTL>* regionOf(const CLIPOBJ* pco) {
  ClipRecord* r = clipRecordOf(pco);
  return r && pco->iDComplexity == DC_COMPLEX ? &r->rects : nullptr;
}

}  // namespace

ClipRecord* clipRecordOf(const CLIPOBJ* pco) { return clips().find(pco); }

std::vector<RECTL> clipPieces(CLIPOBJ* pco, const RECTL& within) {
  std::vector<RECTL> out;
  auto add = [&](const RECTL& r) {
    RECTL p = rectAnd(r, within);
    if (!rectEmpty(p)) out.push_back(p);
  };
  if (!pco || pco->iDComplexity == DC_TRIVIAL) {
    add(within);
  } else if (const std::vector<RECTL>* region = regionOf(pco)) {
    for (const RECTL& r : *region) add(r);
  } else {
    add(pco->rclBounds);
  }
  return out;
}

// ---- Clip handle ---------------------------------------------------------------------
ClipRecord::ClipRecord() { clips().add(&co, this); }
ClipRecord::~ClipRecord() { clips().remove(&co); }

Clip::Clip() = default;
Clip::Clip(std::unique_ptr<ClipRecord> rec) : rec_(std::move(rec)) {}
Clip::~Clip() = default;
Clip::Clip(Clip&&) noexcept = default;
Clip& Clip::operator=(Clip&&) noexcept = default;
CLIPOBJ* Clip::get() const { return rec_ ? &rec_->co : nullptr; }
const std::vector<RECTL>& Clip::rects() const {
  static const std::vector<RECTL> none;
  return rec_ ? rec_->rects : none;
}

Clip trivialClip(RECTL bounds) { return build(DC_TRIVIAL, bounds, {bounds}); }

Clip rectClip(RECTL r) {
  std::vector<RECTL> rs;
  if (!rectEmpty(r)) rs.push_back(r);
  return build(DC_RECT, r, std::move(rs));
}

Clip regionClip(const std::vector<RECTL>& rects, bool keepComplex) {
  std::vector<RECTL> banded = band(rects);
  RECTL box{0, 0, 0, 0};
  for (size_t i = 0; i < banded.size(); ++i) {
    const RECTL& r = banded[i];
    box = i == 0 ? r
                 : RECTL{std::min(box.left, r.left), std::min(box.top, r.top),
                         std::max(box.right, r.right), std::max(box.bottom, r.bottom)};
  }
  BYTE kind = banded.size() <= 1 && !keepComplex ? DC_RECT : DC_COMPLEX;
  return build(kind, box, std::move(banded));
}

}  // namespace engine

using engine::ClipRecord;

namespace engine {
namespace {

// The enumeration state of a clip object; for one the engine did not build, a loose
// one kept by address (g then holds its lock).
ClipWalk* enumState(CLIPOBJ* pco, std::unique_lock<std::mutex>& g) {
  if (ClipRecord* rec = clipRecordOf(pco)) return &rec->walk;
  g = std::unique_lock(loose().lock);
  return &loose().state[pco];
}

void startEnum(ClipWalk* walk, const CLIPOBJ* pco, ULONG dir) {
  walk->order.clear();
  ClipRecord* rec = clipRecordOf(pco);
  if (pco->iDComplexity == DC_COMPLEX && rec)
    walk->order = ordered(rec->rects, dir > CD_ANY ? CD_ANY : dir);
  else if (!rectEmpty(pco->rclBounds))
    walk->order.push_back(pco->rclBounds);  // trivial, single rectangle, or not ours
  walk->next = 0;
  walk->started = true;
}

}  // namespace
}  // namespace engine

using engine::ClipWalk;

extern "C" {

// Counts the rectangles (0xFFFFFFFF when more than a non-zero cLimit) and starts the
// enumeration in the direction asked; CD_ANY gives the banded order. bAll is not
// needed: the region already lies within its bounds.
ULONG CLIPOBJ_cEnumStart(CLIPOBJ* pco, BOOL, ULONG, ULONG iDirection, ULONG cLimit) {
  if (!pco) return 0;
  std::unique_lock<std::mutex> g;
  ClipWalk* rec = engine::enumState(pco, g);
  engine::startEnum(rec, pco, iDirection);
  ULONG n = ULONG(rec->order.size());
  return cLimit && n > cLimit ? 0xFFFFFFFFu : n;
}

// Fills the ENUMRECTS at pul with as many rectangles as cj bytes hold; TRUE while
// more remain. A buffer without room for one rectangle gets none and ends the walk.
// Without a start the walk is that of CD_ANY.
BOOL CLIPOBJ_bEnum(CLIPOBJ* pco, ULONG cj, ULONG* pul) {
  auto* er = reinterpret_cast<ENUMRECTS*>(pul);
  if (!pco || !er || cj < sizeof(ULONG)) return FALSE;
  er->c = 0;
  std::unique_lock<std::mutex> g;
  ClipWalk* rec = engine::enumState(pco, g);
  if (!rec->started) engine::startEnum(rec, pco, CD_ANY);
  size_t head = offsetof(ENUMRECTS, arcl);
  size_t room = cj < head ? 0 : (cj - head) / sizeof(RECTL);
  if (room == 0) return FALSE;
  size_t n = std::min(room, rec->order.size() - rec->next);
  if (n != 0)
    std::memcpy(reinterpret_cast<BYTE*>(er) + head, rec->order.data() + rec->next,
                n * sizeof(RECTL));
  er->c = ULONG(n);
  rec->next += n;
  return rec->next < rec->order.size();
}
}
