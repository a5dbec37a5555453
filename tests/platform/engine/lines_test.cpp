// The engine's cosmetic lines: pixels in every octant against the rounding rule
// written out here, fractional end points at the diamond corners, styles, clip lines
// and clipped strokes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <set>
#include <tuple>

#include "engine/draw.h"

namespace {

using engine::Bitmap;
using engine::fixPoint;
using Pixels = std::vector<POINTL>;

// Integer end points: one pixel per step along the major axis from the start
// (included) to the end (excluded); the minor coordinate is the nearest one, exact
// halves going up (x-major) or left (y-major).
Pixels expectedPixels(LONG x0, LONG y0, LONG x1, LONG y1) {
  Pixels out;
  LONG dx = x1 - x0, dy = y1 - y0;
  bool xMajor = std::abs(dx) >= std::abs(dy);
  LONG n = xMajor ? std::abs(dx) : std::abs(dy);
  for (LONG i = 0; i < n; ++i) {
    double t = double(i) / n;
    if (xMajor) {
      double y = y0 + t * dy;
      out.push_back({x0 + (dx > 0 ? i : -i), LONG(std::ceil(y - 0.5))});
    } else {
      double x = x0 + t * dx;
      out.push_back({LONG(std::ceil(x - 0.5)), y0 + (dy > 0 ? i : -i)});
    }
  }
  return out;
}

std::string show(const Pixels& p) {
  std::string s;
  for (const POINTL& q : p) s += "(" + std::to_string(q.x) + "," + std::to_string(q.y) + ")";
  return s;
}

TEST(CosmeticLine, EveryOctantFromIntegerEndPoints) {
  struct Seg {
    LONG x0, y0, x1, y1;
  } segs[] = {
      {0, 0, 10, 3},   {10, 3, 0, 0},   {0, 0, 10, -3},  {0, 0, -10, 3},  {0, 0, -10, -3},
      {0, 0, 3, 10},   {0, 0, -3, 10},  {0, 0, 3, -10},  {0, 0, -3, -10}, {3, 10, 0, 0},
      {10, 5, 20, 5},  {20, 5, 10, 5},  {5, 2, 5, 9},    {5, 9, 5, 2},    {0, 0, 7, 7},
      {7, 7, 0, 0},    {0, 7, 7, 0},    {7, 0, 0, 7},    {-5, -4, 17, 9}, {2, 1, 4, 7},
      {0, 0, 1, 0},    {0, 0, 0, 0},    {1, 1, 9, 6},    {9, 6, 1, 1},
  };
  for (const Seg& s : segs) {
    Pixels got = engine::cosmeticLinePixels(fixPoint(s.x0, s.y0), fixPoint(s.x1, s.y1));
    Pixels want = expectedPixels(s.x0, s.y0, s.x1, s.y1);
    EXPECT_EQ(show(got), show(want)) << s.x0 << "," << s.y0 << " to " << s.x1 << "," << s.y1;
  }
}

// 28.4 end points on and near the corners between two diamonds: ties go left and up
// on the major axis; the first pixel is the one whose diamond the line leaves, the
// last one whose diamond holds the end is not drawn.
TEST(CosmeticLine, FractionalEndPoints) {
  struct Case {
    POINTFIX a, b;
    POINTL first, last;
    size_t count;
  } cases[] = {
      {{168, 80}, {320, 80}, {10, 5}, {19, 5}, 10},  // start on the corner of 10 and 11
      {{169, 80}, {320, 80}, {11, 5}, {19, 5}, 9},   // start inside 11
      {{160, 80}, {328, 80}, {10, 5}, {19, 5}, 10},  // end on the corner of 20 and 21
      {{160, 80}, {329, 80}, {10, 5}, {20, 5}, 11},  // end inside 21
      {{80, 168}, {80, 320}, {5, 10}, {5, 19}, 10},  // vertical: corner of rows 10 and 11
      {{80, 169}, {80, 320}, {5, 11}, {5, 19}, 9},
      {{0, 0}, {64, 8}, {0, 0}, {3, 0}, 4},          // ends on the corner below pixel (4, 0)
      {{328, 80}, {160, 80}, {20, 5}, {11, 5}, 10},  // reversed: corner start goes left
  };
  for (const Case& k : cases) {
    Pixels got = engine::cosmeticLinePixels(k.a, k.b);
    ASSERT_EQ(got.size(), k.count) << show(got);
    EXPECT_EQ(got.front().x, k.first.x) << show(got);
    EXPECT_EQ(got.front().y, k.first.y) << show(got);
    EXPECT_EQ(got.back().x, k.last.x) << show(got);
    EXPECT_EQ(got.back().y, k.last.y) << show(got);
  }
}

// Pixels drawn by one horizontal path of `length` pixels from x = 0.
std::vector<bool> strokeRow(LINEATTRS* la, LONG length, std::vector<engine::Figure> figs = {}) {
  Bitmap bm(BMF_8BPP, 64, 4);
  engine::Brush pen = engine::solidBrush(1);
  if (figs.empty()) figs = {{{fixPoint(0, 1), fixPoint(length, 1)}}};
  engine::Path path = engine::makePath(std::move(figs));
  EXPECT_TRUE(EngStrokePath(bm, path, nullptr, nullptr, pen, nullptr, la, R2_COPYPEN));
  std::vector<bool> row;
  for (LONG x = 0; x < 64; ++x) row.push_back(bm.pixel(x, 1) != 0);
  return row;
}

TEST(CosmeticLine, StylesDashAndCarryTheirState) {
  struct Case {
    const char* what;
    engine::LineStyle style;
    LONG length;
    std::function<bool(LONG)> dash;
    LONG finalState;
  } cases[] = {
      {"alternate", engine::alternateLine(0), 10, [](LONG x) { return x % 2 == 0; }, 0},
      {"alternate from 1", engine::alternateLine(1 << 16), 11, [](LONG x) { return x % 2 == 1; },
       0},
      {"dash 1 gap 2", engine::styledLine({1, 2}), 20, [](LONG x) { return x % 9 < 3; }, 2},
      {"start with the gap", engine::styledLine({1, 2}, true), 20,
       [](LONG x) { return x % 9 >= 3; }, 2},
      {"one element", engine::styledLine({2}), 30, [](LONG x) { return x % 12 < 6; },
       LONG(2 << 16 | 0)},
      {"from state 1.1", engine::styledLine({1, 2}, false, 1 << 16 | 1), 20,
       [](LONG x) { return (x + 4) % 9 < 3; }, LONG(2 << 16 | 0)},
  };
  for (Case& k : cases) {
    std::vector<bool> row = strokeRow(k.style, k.length);
    for (LONG x = 0; x < 64; ++x)
      EXPECT_EQ(row[size_t(x)], x < k.length && k.dash(x)) << k.what << " at " << x;
    EXPECT_EQ(k.style->elStyleState.l, k.finalState) << k.what;
  }
}

// The style runs on from one segment to the next and starts again where a figure
// asks for it.
TEST(CosmeticLine, StyleAcrossSegmentsAndReset) {
  engine::LineStyle a = engine::styledLine({1, 1});
  std::vector<bool> joined = strokeRow(
      a, 0, {{{fixPoint(0, 1), fixPoint(4, 1), fixPoint(20, 1)}}});
  for (LONG x = 0; x < 20; ++x) EXPECT_EQ(joined[size_t(x)], x % 6 < 3) << x;

  engine::LineStyle b = engine::styledLine({1, 1});
  std::vector<bool> reset = strokeRow(
      b, 0, {{{fixPoint(0, 1), fixPoint(4, 1)}}, {{fixPoint(4, 1), fixPoint(20, 1)}, false, true}});
  for (LONG x = 0; x < 20; ++x) EXPECT_EQ(reset[size_t(x)], (x < 4 ? x : x - 4) % 6 < 3) << x;
}

// A closed outline drawn with R2_NOT inverts every pixel of its edge exactly once:
// each segment leaves out its last pixel, which the next one draws.
TEST(CosmeticLine, ClosedFigureDrawsEachPixelOnce) {
  Bitmap bm(BMF_8BPP, 16, 12);
  bm.fill(0x0F);
  engine::Path path = engine::makePath(
      {{{fixPoint(2, 2), fixPoint(10, 2), fixPoint(10, 7), fixPoint(2, 7)}, true}});
  engine::LineStyle solid = engine::solidLine();
  ASSERT_TRUE(EngStrokePath(bm, path, nullptr, nullptr, nullptr, nullptr, solid, R2_NOT));
  for (LONG y = 0; y < 12; ++y)
    for (LONG x = 0; x < 16; ++x) {
      bool edge = x >= 2 && x <= 10 && y >= 2 && y <= 7 && (x == 2 || x == 10 || y == 2 || y == 7);
      EXPECT_EQ(bm.pixel(x, y), edge ? 0xF0u : 0x0Fu) << x << "," << y;
    }
}

const std::vector<engine::Figure> kStar = {
    {{fixPoint(1, 1), fixPoint(38, 20), fixPoint(3, 27), fixPoint(30, 2), fixPoint(20, 28)}, true},
    {{POINTFIX{40, 300}, POINTFIX{600, 37}}}};
const std::vector<RECTL> kPieces = {{0, 0, 12, 10}, {15, 4, 40, 9}, {5, 14, 26, 30}};

// A clipped stroke is the unclipped stroke inside the region and nothing outside.
TEST(CosmeticLine, ComplexClipKeepsTheLinePixels) {
  engine::Clip clip = engine::regionClip(kPieces);
  engine::Brush pen = engine::solidBrush(0xABCDEF);
  engine::LineStyle styles[] = {engine::solidLine(), engine::styledLine({2, 1, 1, 1})};
  for (engine::LineStyle& st : styles) {
    Bitmap full(BMF_32BPP, 40, 30), clipped(BMF_32BPP, 40, 30);
    engine::Path p1 = engine::makePath(kStar), p2 = engine::makePath(kStar);
    LONG state = st->elStyleState.l;
    ASSERT_TRUE(EngStrokePath(full, p1, nullptr, nullptr, pen, nullptr, st, R2_COPYPEN));
    st->elStyleState.l = state;
    ASSERT_TRUE(EngStrokePath(clipped, p2, clip, nullptr, pen, nullptr, st, R2_COPYPEN));
    for (LONG y = 0; y < 30; ++y)
      for (LONG x = 0; x < 40; ++x) {
        bool in = false;
        for (const RECTL& r : kPieces) in |= x >= r.left && x < r.right && y >= r.top && y < r.bottom;
        EXPECT_EQ(clipped.pixel(x, y), in ? full.pixel(x, y) : 0u) << x << "," << y;
      }
  }
}

// Clip lines give, for each line, the runs of its pixels inside the region, however
// few runs the buffer holds, and the style state at each line's first pixel.
TEST(ClipLines, RunsCoverTheVisiblePixels) {
  engine::Clip clip = engine::regionClip(kPieces);
  Bitmap surface(BMF_8BPP, 40, 30);
  std::vector<std::pair<POINTFIX, POINTFIX>> segs;
  for (const engine::Figure& f : kStar) {
    for (size_t i = 1; i < f.points.size(); ++i) segs.push_back({f.points[i - 1], f.points[i]});
    if (f.closed) segs.push_back({f.points.back(), f.points.front()});
  }
  for (size_t room : {size_t(1), size_t(2), size_t(20)}) {
    engine::Path path = engine::makePath(kStar);
    engine::LineStyle st = engine::styledLine({1, 2});
    PATHOBJ_vEnumStartClipLines(path, clip, surface, st);
    std::vector<BYTE> buf(offsetof(CLIPLINE, arun) + room * sizeof(RUN));
    auto* cl = reinterpret_cast<CLIPLINE*>(buf.data());
    std::set<std::tuple<size_t, LONG, LONG>> got;  // segment, x, y
    BOOL more;
    int guard = 0;
    do {
      more = PATHOBJ_bEnumClipLines(path, ULONG(buf.size()), cl);
      ASSERT_LE(cl->c, room);
      size_t seg = 0;
      LONG before = 0;  // pixels of the lines before this one: its style position
      while (seg < segs.size() && !(segs[seg].first.x == cl->ptfxA.x && segs[seg].first.y == cl->ptfxA.y &&
                                    segs[seg].second.x == cl->ptfxB.x && segs[seg].second.y == cl->ptfxB.y)) {
        before += LONG(engine::cosmeticLinePixels(segs[seg].first, segs[seg].second).size());
        ++seg;
      }
      ASSERT_LT(seg, segs.size());
      before %= 18;
      EXPECT_EQ(cl->lStyleState, LONG((before / 3) << 16 | before % 3)) << seg;
      Pixels px = engine::cosmeticLinePixels(cl->ptfxA, cl->ptfxB);
      for (ULONG r = 0; r < cl->c; ++r) {
        RUN run;
        std::memcpy(&run, buf.data() + offsetof(CLIPLINE, arun) + r * sizeof(RUN), sizeof run);
        ASSERT_LE(run.iStart, run.iStop);
        ASSERT_LT(size_t(run.iStop), px.size());
        for (LONG i = run.iStart; i <= run.iStop; ++i) got.insert({seg, px[size_t(i)].x, px[size_t(i)].y});
      }
    } while (more && ++guard < 1000);
    std::set<std::tuple<size_t, LONG, LONG>> want;
    for (size_t s = 0; s < segs.size(); ++s)
      for (const POINTL& p : engine::cosmeticLinePixels(segs[s].first, segs[s].second))
        for (const RECTL& r : kPieces)
          if (p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom && p.x < 40 && p.y < 30)
            want.insert({s, p.x, p.y});
    EXPECT_EQ(got, want) << "room " << room;
  }
}

// Clip lines of segments in every octant, fractional end points and lengths up to
// a few hundred pixels, crossing the pieces: the runs name exactly the segment's
// pixels inside them, in order.
TEST(ClipLines, RunsMatchThePixelsInsideThePieces) {
  engine::Clip clip = engine::regionClip(kPieces);
  Bitmap surface(BMF_8BPP, 40, 30);
  uint32_t seed = 12345;
  auto next = [&] {
    seed = seed * 1103515245u + 12345u;
    return LONG(seed >> 8);
  };
  for (int n = 0; n < 400; ++n) {
    POINTFIX a{next() % (60 * 16) - 10 * 16, next() % (50 * 16) - 10 * 16};
    LONG len = 16 * (1 + next() % (n < 200 ? 20 : 400));
    POINTFIX b{a.x + (next() % (2 * len + 1)) - len, a.y + (next() % (2 * len + 1)) - len};
    engine::Path path = engine::makePath({{{a, b}}});
    PATHOBJ_vEnumStartClipLines(path, clip, surface, nullptr);
    std::vector<BYTE> buf(offsetof(CLIPLINE, arun) + 64 * sizeof(RUN));
    auto* cl = reinterpret_cast<CLIPLINE*>(buf.data());
    std::vector<LONG> got;
    while (true) {
      BOOL more = PATHOBJ_bEnumClipLines(path, ULONG(buf.size()), cl);
      for (ULONG r = 0; r < cl->c; ++r) {
        RUN run;
        std::memcpy(&run, buf.data() + offsetof(CLIPLINE, arun) + r * sizeof(RUN), sizeof run);
        for (LONG i = run.iStart; i <= run.iStop; ++i) got.push_back(i);
      }
      if (!more) break;
    }
    std::vector<LONG> want;
    Pixels px = engine::cosmeticLinePixels(a, b);
    for (size_t i = 0; i < px.size(); ++i)
      for (const RECTL& r : kPieces)
        if (px[i].x >= r.left && px[i].x < r.right && px[i].y >= r.top && px[i].y < r.bottom)
          want.push_back(LONG(i));
    ASSERT_EQ(got, want) << "segment " << n << " (" << a.x << "," << a.y << ")-(" << b.x << ","
                         << b.y << ")";
  }
}

// Lines millions of pixels long through a complex clip: only the pixels inside the
// pieces are drawn, and the clip lines count their indexes from the far-away start.
TEST(CosmeticLine, VeryLongLinesThroughAComplexClip) {
  constexpr LONG N = 1 << 22;
  struct Case {
    const char* name;
    POINTL a, b;
    POINTL (*pixel)(LONG i);  // pixel i from the start
  } cases[] = {
      {"rightwards", {-N, 5}, {N, 5}, [](LONG i) { return POINTL{-N + i, 5}; }},
      {"upwards", {20, N}, {20, -N}, [](LONG i) { return POINTL{20, N - i}; }},
      {"down the diagonal", {-N, -N}, {N, N}, [](LONG i) { return POINTL{-N + i, -N + i}; }},
      {"up the anti-diagonal", {N + 30, -N}, {-N + 30, N},
       [](LONG i) { return POINTL{N + 30 - i, -N + i}; }},
  };
  engine::Clip clip = engine::regionClip(kPieces);
  engine::Brush pen = engine::solidBrush(0x123456);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    std::vector<engine::Figure> fig = {{{fixPoint(k.a.x, k.a.y), fixPoint(k.b.x, k.b.y)}}};
    Bitmap bm(BMF_32BPP, 40, 30);
    engine::Path path = engine::makePath(fig);
    ASSERT_TRUE(EngStrokePath(bm, path, clip, nullptr, pen, nullptr, nullptr, R2_COPYPEN));
    auto in = [&](LONG x, LONG y) {
      for (const RECTL& r : kPieces)
        if (x >= r.left && x < r.right && y >= r.top && y < r.bottom) return true;
      return false;
    };
    std::set<std::pair<LONG, LONG>> want;
    for (LONG i = 0; i < 2 * N; ++i) {
      POINTL p = k.pixel(i);
      if (p.x >= -1 && p.x <= 40 && p.y >= -1 && p.y <= 30 && in(p.x, p.y)) want.insert({p.x, p.y});
    }
    ASSERT_FALSE(want.empty());
    for (LONG y = 0; y < 30; ++y)
      for (LONG x = 0; x < 40; ++x)
        EXPECT_EQ(bm.pixel(x, y), want.count({x, y}) ? 0x123456u : 0u) << x << "," << y;
    engine::Path lines = engine::makePath(fig);
    PATHOBJ_vEnumStartClipLines(lines, clip, bm, nullptr);
    std::vector<BYTE> buf(offsetof(CLIPLINE, arun) + 64 * sizeof(RUN));
    auto* cl = reinterpret_cast<CLIPLINE*>(buf.data());
    size_t seen = 0;
    while (true) {
      BOOL more = PATHOBJ_bEnumClipLines(lines, ULONG(buf.size()), cl);
      for (ULONG r = 0; r < cl->c; ++r) {
        RUN run;
        std::memcpy(&run, buf.data() + offsetof(CLIPLINE, arun) + r * sizeof(RUN), sizeof run);
        for (LONG i = run.iStart; i <= run.iStop; ++i, ++seen) {
          POINTL p = k.pixel(i);
          EXPECT_TRUE(want.count({p.x, p.y})) << i;
        }
      }
      if (!more) break;
    }
    EXPECT_EQ(seen, want.size());
  }
}

}  // namespace
