// Records behind the engine's drawing objects and helpers shared by the drawing code.
#pragma once
#include <mutex>
#include <unordered_map>
#include <vector>

#include "engine/draw.h"

namespace engine {

// ---- Records ------------------------------------------------------------------------
// The records of the objects the engine hands out register themselves under the
// address of their public part for their lifetime, so that the services find them.
#define QX_ENGINE_RECORD(Name) \
  Name();                      \
  ~Name();                     \
  Name(const Name&) = delete;  \
  Name& operator=(const Name&) = delete

// An enumeration of clip rectangles started by CLIPOBJ_cEnumStart.
struct ClipWalk {
  std::vector<RECTL> order;
  size_t next = 0;
  bool started = false;
};

struct ClipRecord {
  QX_ENGINE_RECORD(ClipRecord);
  CLIPOBJ co{};
  std::vector<RECTL> rects;  // disjoint; bands top to bottom, left to right in a band
  ClipWalk walk;
};

struct XlateRecord {
  QX_ENGINE_RECORD(XlateRecord);
  XLATEOBJ xo{};
  std::vector<ULONG> vec;
};

struct BrushRecord {
  QX_ENGINE_RECORD(BrushRecord);
  BRUSHOBJ bo{};
  Bitmap pattern;  // the engine's own pattern; empty for solid brushes
  Bitmap mask;     // optional 1-bpp mask of the pattern's size
  Xlate xlate;     // pattern values to the target's; empty for none
  PFN_DrvRealizeBrush realize = nullptr;
  SURFOBJ* target = nullptr;
  ULONG hatch = 0;
  PVOID block = nullptr;  // from BRUSHOBJ_pvAllocRbrush
  unsigned calls = 0;
  bool failed = false;
};

struct TextRecord {
  QX_ENGINE_RECORD(TextRecord);
  STROBJ so{};
  FONTOBJ fo{};
  std::vector<GLYPHPOS> glyphs;  // every glyph; pgp points here unless enumerated
  std::vector<GLYPHDEF> defs;
  std::vector<std::vector<uint64_t>> images;  // GLYPHBITS storage, 8-byte aligned
  std::vector<WCHAR> chars;
  ULONG batch = 0;
  size_t next = 0;
};

struct ClipLineEntry {
  POINTFIX a, b;
  LONG styleState;
  std::vector<RUN> runs;
};

struct PathRecord {
  QX_ENGINE_RECORD(PathRecord);
  PATHOBJ po{};
  std::vector<Figure> figures;
  ULONG batch = 0;
  size_t fig = 0, pt = 0;  // PATHOBJ_bEnum position
  std::vector<ClipLineEntry> lines;  // from PATHOBJ_vEnumStartClipLines
  size_t line = 0, run = 0;
};

struct LineRecord {
  LINEATTRS la{};
  std::vector<FLOAT_LONG> style;
};

// Objects the engine made, by the address of their public record.
template <class Obj, class Rec>
class Registry {
 public:
  void add(const Obj* o, Rec* r) {
    std::lock_guard g(lock_);
    map_[o] = r;
  }
  void remove(const Obj* o) {
    std::lock_guard g(lock_);
    map_.erase(o);
  }
  Rec* find(const Obj* o) {
    if (!o) return nullptr;
    std::lock_guard g(lock_);
    auto it = map_.find(o);
    return it == map_.end() ? nullptr : it->second;
  }

 private:
  std::mutex lock_;
  std::unordered_map<const Obj*, Rec*> map_;
};

ClipRecord* clipRecordOf(const CLIPOBJ* pco);
// Lets the services enumerate a clip object the builders did not make (a window
// object's coClient) from rec's region; rec's own co is not used for it.
void attachClipRecord(const CLIPOBJ* pco, ClipRecord* rec);
void detachClipRecord(const CLIPOBJ* pco);
XlateRecord* xlateRecordOf(const XLATEOBJ* pxlo);
BrushRecord* brushRecordOf(const BRUSHOBJ* pbo);
TextRecord* textRecordOf(const STROBJ* pstro);
PathRecord* pathRecordOf(const PATHOBJ* ppo);

// ---- Rectangles -------------------------------------------------------------------------
inline bool rectEmpty(const RECTL& r) { return r.left >= r.right || r.top >= r.bottom; }
inline RECTL rectAnd(const RECTL& a, const RECTL& b) {
  return {a.left > b.left ? a.left : b.left, a.top > b.top ? a.top : b.top,
          a.right < b.right ? a.right : b.right, a.bottom < b.bottom ? a.bottom : b.bottom};
}
inline RECTL rectOrdered(const RECTL& r) {
  return {r.left < r.right ? r.left : r.right, r.top < r.bottom ? r.top : r.bottom,
          r.left < r.right ? r.right : r.left, r.top < r.bottom ? r.bottom : r.top};
}
inline RECTL surfaceBounds(const SURFOBJ* pso) {
  return {0, 0, pso->sizlBitmap.cx, pso->sizlBitmap.cy};
}

inline bool inPieces(const std::vector<RECTL>& pieces, LONG x, LONG y) {
  for (const RECTL& r : pieces)
    if (x >= r.left && x < r.right && y >= r.top && y < r.bottom) return true;
  return false;
}

// The non-empty pieces of within that the clip object lets through, in band order.
std::vector<RECTL> clipPieces(CLIPOBJ* pco, const RECTL& within);

// ---- Pixels -------------------------------------------------------------------------------
struct PixelOps {
  ULONG bits;
  ULONG (*get)(const BYTE* row, LONG x);
  void (*set)(BYTE* row, LONG x, ULONG v);
};
// Null for formats without pixel access.
const PixelOps* pixelOps(ULONG format);
inline BYTE* scanLine(const SURFOBJ* pso, LONG y) {
  return static_cast<BYTE*>(pso->pvScan0) + ptrdiff_t(y) * pso->lDelta;
}
inline ULONG valueMask(ULONG bits) { return bits >= 32 ? 0xFFFFFFFFu : (1u << bits) - 1; }

// Translation of one source value (null or trivial: unchanged).
ULONG translateValue(XLATEOBJ* pxlo, ULONG v);

// The pattern operand of a brush at target pixels; a brush the engine cannot draw
// with gives ok = false.
class PatternSampler {
 public:
  PatternSampler(BRUSHOBJ* pbo, const POINTL* origin);
  bool ok() const { return ok_; }
  ULONG at(LONG x, LONG y) const;
  // The brush's implicit mask bit (its mask, else the bits of a 1-bpp pattern, else 1).
  bool maskAt(LONG x, LONG y) const;

 private:
  bool ok_ = false;
  bool solid_ = false;
  ULONG color_ = 0;
  const SURFOBJ* pat_ = nullptr;
  const SURFOBJ* mask_ = nullptr;
  XLATEOBJ* xlate_ = nullptr;
  LONG ox_ = 0, oy_ = 0;
};

}  // namespace engine
