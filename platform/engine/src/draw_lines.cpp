// Paths, line attributes and the engine's cosmetic lines: the pixels of a segment
// by the diamond rule, styles, clip lines with their runs, and stroking on host
// bitmaps.
#include <algorithm>
#include <cstring>

#include "draw_state.h"

namespace engine {
namespace {

Registry<PATHOBJ, PathRecord>& paths() {
  static auto* r = new Registry<PATHOBJ, PathRecord>;
  return *r;
}

int64_t floorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// Round-down choices at exact halves, by (exchanged | mirrored << 1 | slope one << 2):
// bit 0x80 the major axis, 0x100 the minor axis, both in the line's normalised
// frame. In the surface's frame ties go left and up; for slope one as the table says.
constexpr ULONG kRoundTable[8] = {0x180, 0x180, 0x080, 0x100, 0x100, 0, 0x080, 0};

struct Pt {
  int64_t x, y;
};

}  // namespace

// The diamond rule: a pixel is drawn when the segment leaves its diamond (centre at
// the pixel, corners half a pixel away); a segment ending inside a diamond does not
// draw it. Normalised so that x grows, y grows and x is the major axis, each column
// crosses exactly one diamond: the row nearest the line at the column's centre.
// Columns away from both ends are always drawn, so a segment's pixels are a few end
// columns tested one by one and one run between them.
struct CosmeticLine {
  Pt p0{}, p1{};
  bool reversed = false, mirrored = false, exchanged = false, minorDown = false;
  int64_t dM = 0, dm = 0;
  struct Columns {
    int64_t first, last;  // normalised columns, inclusive
  };
  std::vector<Columns> lit;  // in increasing column order
  int64_t count = 0;

  CosmeticLine(POINTFIX a, POINTFIX b) {
    p0 = {a.x, a.y};
    p1 = {b.x, b.y};
    if (p1.x < p0.x) {
      std::swap(p0, p1);
      reversed = true;
    }
    if (p1.y < p0.y) {
      p0.y = -p0.y;
      p1.y = -p1.y;
      mirrored = true;
    }
    dM = p1.x - p0.x;
    dm = p1.y - p0.y;
    if (dm > dM) {
      std::swap(p0.x, p0.y);
      std::swap(p1.x, p1.y);
      std::swap(dM, dm);
      exchanged = true;
    }
    if (dM == 0) return;
    ULONG round = kRoundTable[(exchanged ? 1 : 0) | (mirrored ? 2 : 0) | (dm == dM ? 4 : 0)];
    bool majorDown = round & 0x80;
    minorDown = round & 0x100;

    // In the diamond of (X, Y): inside or on an edge; a corner shared with a neighbour
    // belongs to the side the rounding names.
    auto inside = [&](const Pt& p, int64_t X, int64_t Y) {
      int64_t dx = p.x - 16 * X, dy = p.y - 16 * Y;
      int64_t s = (dx < 0 ? -dx : dx) + (dy < 0 ? -dy : dy);
      if (s != 8) return s < 8;
      if (dy == 0) return dx > 0 ? majorDown : !majorDown;
      if (dx == 0) return dy > 0 ? minorDown : !minorDown;
      return true;
    };
    const Pt& S = reversed ? p1 : p0;
    const Pt& E = reversed ? p0 : p1;
    auto isLit = [&](int64_t X) {
      int64_t Y = row(X), cx = 16 * X;
      return !inside(E, X, Y) &&
             (inside(S, X, Y) || (std::min(S.x, E.x) < cx && cx < std::max(S.x, E.x)));
    };
    auto add = [&](int64_t from, int64_t to) {
      if (from > to) return;
      if (!lit.empty() && lit.back().last + 1 == from) {
        lit.back().last = to;
      } else {
        lit.push_back({from, to});
      }
      count += to - from + 1;
    };
    int64_t first = floorDiv(p0.x - 8, 16), last = floorDiv(p1.x + 8, 16) + 1;
    // Columns four or more from either end lie more than a pixel inside the segment.
    int64_t inFirst = first + 4, inLast = last - 4;
    if (inLast < inFirst) {
      inFirst = last + 1;
      inLast = last;
    }
    for (int64_t X = first; X < inFirst; ++X)
      if (isLit(X)) add(X, X);
    add(inFirst, inLast);
    for (int64_t X = std::max(inLast + 1, inFirst); X <= last; ++X)
      if (isLit(X)) add(X, X);
  }

  int64_t row(int64_t X) const {
    int64_t t = p0.y * dM + (16 * X - p0.x) * dm + 8 * dM, d = 16 * dM;
    int64_t Y = floorDiv(t, d);
    if (minorDown && t - Y * d == 0) --Y;
    return Y;
  }
  // Column of pixel i, counted from the segment's start.
  int64_t column(int64_t i) const {
    int64_t k = reversed ? count - 1 - i : i;
    for (const Columns& c : lit) {
      if (k <= c.last - c.first) return c.first + k;
      k -= c.last - c.first + 1;
    }
    return 0;
  }
  int64_t indexOf(int64_t X) const {
    int64_t k = 0;
    for (const Columns& c : lit) {
      if (X <= c.last) {
        k += X - c.first;
        break;
      }
      k += c.last - c.first + 1;
    }
    return reversed ? count - 1 - k : k;
  }
  POINTL at(int64_t i) const {
    int64_t X = column(i), Y = row(X);
    int64_t u = exchanged ? Y : X, v = exchanged ? X : Y;
    return POINTL{LONG(u), LONG(mirrored ? -v : v)};
  }

  // Pixel index runs inside the pieces, in order, neighbouring runs merged.
  std::vector<RUN> runsIn(const std::vector<RECTL>& pieces) const {
    std::vector<std::pair<int64_t, int64_t>> found;
    for (const RECTL& r : pieces) {
      // The piece in the normalised frame: u across [uLo, uHi], v across [vLo, vHi].
      int64_t uLo = r.left, uHi = int64_t(r.right) - 1, vLo = r.top, vHi = int64_t(r.bottom) - 1;
      if (mirrored) {
        std::swap(vLo, vHi);
        vLo = -vLo;
        vHi = -vHi;
      }
      int64_t xLo = exchanged ? vLo : uLo, xHi = exchanged ? vHi : uHi;
      int64_t yLo = exchanged ? uLo : vLo, yHi = exchanged ? uHi : vHi;
      if (xLo > xHi || yLo > yHi) continue;
      for (const Columns& c : lit) {
        int64_t a = std::max(c.first, xLo), b = std::min(c.last, xHi);
        if (a > b) continue;
        // The row never falls as the column grows.
        int64_t lo = a, hi = b + 1;
        while (lo < hi) {
          int64_t mid = lo + (hi - lo) / 2;
          if (row(mid) >= yLo) hi = mid; else lo = mid + 1;
        }
        int64_t from = lo;
        lo = from;
        hi = b + 1;
        while (lo < hi) {
          int64_t mid = lo + (hi - lo) / 2;
          if (row(mid) > yHi) hi = mid; else lo = mid + 1;
        }
        int64_t to = lo - 1;
        if (from > to) continue;
        int64_t i = indexOf(from), j = indexOf(to);
        found.push_back({std::min(i, j), std::max(i, j)});
      }
    }
    std::sort(found.begin(), found.end());
    std::vector<RUN> runs;
    for (auto [i, j] : found) {
      if (!runs.empty() && runs.back().iStop + 1 >= i) {
        runs.back().iStop = LONG(std::max<int64_t>(runs.back().iStop, j));
      } else {
        runs.push_back(RUN{LONG(i), LONG(j)});
      }
    }
    return runs;
  }
};

std::vector<POINTL> cosmeticLinePixels(POINTFIX a, POINTFIX b) {
  CosmeticLine line(a, b);
  std::vector<POINTL> out(size_t(line.count));
  for (int64_t i = 0; i < line.count; ++i) out[size_t(i)] = line.at(i);
  return out;
}

namespace {

// Style of a cosmetic line in units of one pixel: arbitrary styles count three units
// a style step; the alternate style has one-unit elements.
struct StyleWalk {
  bool styled = false;
  bool startGap = false;
  LONG density = 1;
  std::vector<LONG> elems;
  LONG total = 0;
  LONG pos = 0;

  explicit StyleWalk(const LINEATTRS* la) {
    if (!la) return;
    if (la->fl & LA_ALTERNATE) {
      elems = {1};
      density = 1;
      pos = LONG(ULONG(la->elStyleState.l) >> 16);
    } else if (la->pstyle && la->cstyle) {
      density = 3;
      for (ULONG i = 0; i < la->cstyle; ++i) elems.push_back(3 * std::max<LONG>(la->pstyle[i].l, 0));
      pos = LONG(la->elStyleState.l & 0xFFFF) + 3 * LONG(ULONG(la->elStyleState.l) >> 16);
      startGap = (la->fl & LA_STARTGAP) != 0;
    }
    for (LONG e : elems) total += e;
    styled = total > 0;  // a style of zero length draws solid
  }
  bool dash(LONG p) const {
    if (!styled) return true;
    LONG q = p % (2 * total);
    size_t j = 0;
    while (q >= elems[j % elems.size()]) q -= elems[j++ % elems.size()];
    return ((j & 1) == 0) != startGap;
  }
  void advance(size_t pixels) {
    pos += LONG(pixels);
    if (styled) pos %= 2 * total;
  }
  LONG state(LONG p) const {
    if (!styled) return 0;
    p %= 2 * total;
    return LONG(ULONG(p / density) << 16 | ULONG(p % density));
  }
};

struct Segment {
  POINTFIX a, b;
  bool reset;  // style position back to 0 before it
};

std::vector<Segment> segmentsOf(const PathRecord& rec) {
  std::vector<Segment> out;
  for (const Figure& f : rec.figures) {
    bool reset = f.resetStyle;
    for (size_t i = 1; i < f.points.size(); ++i) {
      out.push_back({f.points[i - 1], f.points[i], reset});
      reset = false;
    }
    if (f.closed && f.points.size() > 1) out.push_back({f.points.back(), f.points.front(), reset});
  }
  return out;
}

}  // namespace

PathRecord* pathRecordOf(const PATHOBJ* ppo) { return paths().find(ppo); }

PathRecord::PathRecord() { paths().add(&po, this); }
PathRecord::~PathRecord() { paths().remove(&po); }

Path::Path() = default;
Path::Path(std::unique_ptr<PathRecord> rec) : rec_(std::move(rec)) {}
Path::~Path() = default;
Path::Path(Path&&) noexcept = default;
Path& Path::operator=(Path&&) noexcept = default;
PATHOBJ* Path::get() const { return rec_ ? &rec_->po : nullptr; }

Path makePath(std::vector<Figure> figures, ULONG enumBatch) {
  auto rec = std::make_unique<PathRecord>();
  rec->figures = std::move(figures);
  rec->batch = enumBatch;
  bool integers = true;
  for (const Figure& f : rec->figures)
    for (const POINTFIX& p : f.points) integers &= ((p.x | p.y) & 15) == 0;
  rec->po.fl = integers ? PO_ALL_INTEGERS : 0;
  rec->po.cCurves = ULONG(segmentsOf(*rec).size());
  return Path(std::move(rec));
}

LineStyle::LineStyle() = default;
LineStyle::LineStyle(std::unique_ptr<LineRecord> rec) : rec_(std::move(rec)) {}
LineStyle::~LineStyle() = default;
LineStyle::LineStyle(LineStyle&&) noexcept = default;
LineStyle& LineStyle::operator=(LineStyle&&) noexcept = default;
LINEATTRS* LineStyle::get() const { return rec_ ? &rec_->la : nullptr; }

LineStyle solidLine() {
  auto rec = std::make_unique<LineRecord>();
  rec->la.iJoin = JOIN_ROUND;
  rec->la.iEndCap = ENDCAP_ROUND;
  rec->la.elWidth.l = 1;
  return LineStyle(std::move(rec));
}

LineStyle alternateLine(LONG styleState) {
  LineStyle s = solidLine();
  s->fl = LA_ALTERNATE;
  s->elStyleState.l = styleState;
  return s;
}

LineStyle styledLine(std::vector<LONG> steps, bool startGap, LONG styleState) {
  auto rec = std::make_unique<LineRecord>();
  for (LONG v : steps) {
    FLOAT_LONG e;
    e.l = v;
    rec->style.push_back(e);
  }
  rec->la.fl = LA_STYLED | (startGap ? LA_STARTGAP : 0);
  rec->la.iJoin = JOIN_ROUND;
  rec->la.iEndCap = ENDCAP_ROUND;
  rec->la.elWidth.l = 1;
  rec->la.cstyle = ULONG(rec->style.size());
  rec->la.pstyle = rec->style.empty() ? nullptr : rec->style.data();
  rec->la.elStyleState.l = styleState;
  return LineStyle(std::move(rec));
}

}  // namespace engine

using engine::PathRecord;

extern "C" {

void PATHOBJ_vEnumStart(PATHOBJ* ppo) {
  if (PathRecord* rec = engine::pathRecordOf(ppo)) rec->fig = rec->pt = 0;
}

BOOL PATHOBJ_bEnum(PATHOBJ* ppo, PATHDATA* ppd) {
  if (!ppd) return FALSE;
  *ppd = PATHDATA{0, 0, nullptr};
  PathRecord* rec = engine::pathRecordOf(ppo);
  if (!rec) return FALSE;
  while (rec->fig < rec->figures.size() && rec->figures[rec->fig].points.empty()) ++rec->fig;
  if (rec->fig >= rec->figures.size()) return FALSE;
  engine::Figure& f = rec->figures[rec->fig];
  size_t left = f.points.size() - rec->pt;
  size_t n = rec->batch ? std::min<size_t>(rec->batch, left) : left;
  if (rec->pt == 0) ppd->flags |= PD_BEGINSUBPATH | (f.resetStyle ? PD_RESETSTYLE : 0);
  ppd->count = ULONG(n);
  ppd->pptfx = f.points.data() + rec->pt;
  rec->pt += n;
  if (rec->pt == f.points.size()) {
    ppd->flags |= PD_ENDSUBPATH | (f.closed ? PD_CLOSEFIGURE : 0);
    ++rec->fig;
    rec->pt = 0;
  }
  size_t k = rec->fig;
  while (k < rec->figures.size() && rec->figures[k].points.empty()) ++k;
  return k < rec->figures.size();
}

// Splits every line of the path into the runs of its pixels inside the clip region
// (within the surface), with the style state at each line's first pixel. Lines with
// no visible pixel are left out.
void PATHOBJ_vEnumStartClipLines(PATHOBJ* ppo, CLIPOBJ* pco, SURFOBJ* pso, LINEATTRS* pla) {
  PathRecord* rec = engine::pathRecordOf(ppo);
  if (!rec) return;
  rec->lines.clear();
  rec->line = rec->run = 0;
  RECTL within = pso ? engine::surfaceBounds(pso) : RECTL{-0x8000000, -0x8000000, 0x8000000, 0x8000000};
  std::vector<RECTL> pieces = engine::clipPieces(pco, within);
  engine::StyleWalk style(pla);
  for (const engine::Segment& s : engine::segmentsOf(*rec)) {
    if (s.reset) style.pos = 0;
    engine::CosmeticLine line(s.a, s.b);
    engine::ClipLineEntry e{s.a, s.b, style.state(style.pos), line.runsIn(pieces)};
    style.advance(size_t(line.count));
    if (!e.runs.empty()) rec->lines.push_back(std::move(e));
  }
}

BOOL PATHOBJ_bEnumClipLines(PATHOBJ* ppo, ULONG cb, CLIPLINE* pcl) {
  if (!pcl || cb < offsetof(CLIPLINE, arun)) return FALSE;
  pcl->c = 0;
  PathRecord* rec = engine::pathRecordOf(ppo);
  if (!rec || rec->line >= rec->lines.size()) return FALSE;
  size_t room = (cb - offsetof(CLIPLINE, arun)) / sizeof(RUN);
  if (room == 0) return FALSE;
  const engine::ClipLineEntry& e = rec->lines[rec->line];
  pcl->ptfxA = e.a;
  pcl->ptfxB = e.b;
  pcl->lStyleState = e.styleState;
  size_t n = std::min(room, e.runs.size() - rec->run);
  std::memcpy(reinterpret_cast<BYTE*>(pcl) + offsetof(CLIPLINE, arun), e.runs.data() + rec->run,
              n * sizeof(RUN));
  pcl->c = ULONG(n);
  rec->run += n;
  if (rec->run == e.runs.size()) {
    ++rec->line;
    rec->run = 0;
  }
  return rec->line < rec->lines.size();
}

// Cosmetic lines only (a geometric line is refused); the style state is written
// back after the path as the high word of whole units and the low word of the rest.
BOOL EngStrokePath(SURFOBJ* pso, PATHOBJ* ppo, CLIPOBJ* pco, void*, BRUSHOBJ* pbo,
                   POINTL* pptlBrushOrg, LINEATTRS* plineattrs, MIX mix) {
  using namespace engine;
  if (!isHostBitmap(pso)) return FALSE;
  PathRecord* rec = pathRecordOf(ppo);
  if (!rec || (plineattrs && (plineattrs->fl & LA_GEOMETRIC))) return FALSE;
  BYTE rop = mixToRop3(mix);
  PatternSampler brush(pbo, pptlBrushOrg);
  if (ropUsesPattern(rop) && !brush.ok()) return FALSE;
  const std::vector<RECTL> pieces = clipPieces(pco, surfaceBounds(pso));
  const PixelOps* ops = pixelOps(pso->iBitmapFormat);
  const ULONG keep = valueMask(ops->bits);
  StyleWalk style(plineattrs);
  for (const Segment& s : segmentsOf(*rec)) {
    if (s.reset) style.pos = 0;
    CosmeticLine line(s.a, s.b);
    for (const RUN& run : line.runsIn(pieces)) {
      for (LONG i = run.iStart; i <= run.iStop; ++i) {
        if (!style.dash(style.pos + i)) continue;
        POINTL p = line.at(i);
        BYTE* row = scanLine(pso, p.y);
        ops->set(row, p.x, ropApply(rop, brush.at(p.x, p.y), 0, ops->get(row, p.x)) & keep);
      }
    }
    style.advance(size_t(line.count));
  }
  if (style.styled) plineattrs->elStyleState.l = style.state(style.pos);
  return TRUE;
}
}
