// Cosmetic lines: the pixels of the cosmetic-line rule for small hand-worked cases in
// every octant, the line packets, styles, and the board's pixels against the engine's
// own stroking of the same paths.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "dibitmap.h"
#include "engine/draw.h"
#include "board2d.h"
#include "fixture.h"
#include "heap.h"
#include "qx2queue.h"
#include "ddi.h"
#include "ddi/wintext.h"
#include "hw/qxpacket.h"
#include "qx2line.h"
#include "qx2fill.h"
#include "qx2rop.h"

namespace {

using engine::fixPoint;
using qxhw::cornerWord;
using Pixel = std::pair<LONG, LONG>;
using Pixels = std::vector<Pixel>;

using qxtest::Board2D;

constexpr ULONG kInk = 0x00C0FFEE;
constexpr RECTL kArea{0, 0, 64, 48};

// Coordinates count sixteenths of a pixel: 2.25 becomes 36. The fractions used in these tests are
// multiples of 1/16, so the cast cuts nothing off.
LONG fix(double v) { return LONG(v * 16); }

// A stroke straight through the line workers, on the surface at the given origin.
struct Stroke {
  Board2D& b;
  SURFOBJ* so;
  // Batch and style live as long as the stroke, so successive segments share a packet and the dash
  // pattern runs on from one to the next.
  LineBatch batch{};
  LineStyle style{};
  LineClip clip;
  ULONG flags = 0;

  // The bounds are in surface coordinates. The clip forms take them as they are, while the clip
  // words for the board need the block's position added: for a bitmap placed at (136, 200), a left
  // bound of 0 becomes 136.
  Stroke(Board2D& board, SURFOBJ* s, ULONG mix = R2_COPYPEN, RECTL bounds = {0, 0, 640, 480})
      : b(board), so(s), clip(LineClipForms(bounds)) {
    const HeapBlock* blk = Board2D::block(s);
    batch.color = kInk;
    batch.mix = mix;
    batch.pso = s;
    batch.queue = b.q();
    batch.boardX = blk->x;
    batch.boardY = blk->y;
    batch.clipMin = cornerWord(blk->x + bounds.left, blk->y + bounds.top);
    batch.clipMax = cornerWord(blk->x + bounds.right, blk->y + bounds.bottom);
  }
  // The worker takes a start point and an array of further points, so a single segment passes the
  // address of its end with a count of 1. The null argument means no clip runs.
  void segment(POINTFIX a, POINTFIX z) {
    LineStrokeSegments(b.pdev(), a, &z, nullptr, 1, &style, &batch, &clip, StripRendererTable, flags);
  }
  // Must come before pixels or packets are looked at, because the last packet stays open until
  // then.
  void finish() { LineBatchClose(&batch); }
};

// The inked pixels of r.
std::set<Pixel> inked(Board2D& b, SURFOBJ* so, RECTL r = kArea) {
  // The pixels come row by row from the top left of r, so in kArea the pixel (3, 2) is element 2 *
  // 64 + 3 = 131. Only exact ink counts: a pixel drawn in a wrong colour shows up as missing.
  auto v = b.pixels(so, r);
  std::set<Pixel> s;
  for (LONG y = r.top; y < r.bottom; ++y)
    for (LONG x = r.left; x < r.right; ++x)
      if (v[size_t((y - r.top) * (r.right - r.left) + (x - r.left))] == kInk) s.insert({x, y});
  return s;
}

// ---- The rule, worked by hand -------------------------------------------------------

// x-major base lines in whole pixels from (0, 0); an octant maps them by a transform
// that also maps their pixels (no exact halves occur in these lines).
struct BaseLine {
  const char* name;
  LONG dx, dy;
  std::vector<LONG> rows;  // minor pixel of columns 0 .. dx - 1, worked by hand
};
// The end pixel is not drawn, so a line of dx columns lists dx rows and none for its end. In the
// first line column 4 lies at 1.6 and so takes row 2.
const BaseLine kBaseLines[] = {
    {"slope 2/5", 10, 4, {0, 0, 1, 1, 2, 2, 2, 3, 3, 4}},  // y = 0.4 x rounded
    {"slope 1/7", 7, 1, {0, 0, 0, 0, 1, 1, 1}},             // 4/7 rounds up
    {"slope 1", 4, 4, {0, 1, 2, 3}},
    {"flat", 5, 0, {0, 0, 0, 0, 0}},
};

struct Octant {
  const char* name;
  bool exchange;
  LONG sx, sy;  // signs after the exchange
};
const Octant kOctants[] = {
    {"right-down", false, 1, 1}, {"right-up", false, 1, -1}, {"left-down", false, -1, 1},
    {"left-up", false, -1, -1},  {"down-right", true, 1, 1}, {"up-right", true, 1, -1},
    {"down-left", true, -1, 1},  {"up-left", true, -1, -1},
};

struct OctantCase {
  BaseLine base;
  Octant oct;
  bool reverse;  // drawn from the far end back to the base's start
};
void PrintTo(const OctantCase& c, std::ostream* os) {
  *os << c.base.name << ", " << c.oct.name << (c.reverse ? ", reversed" : "");
}

class LineRule : public ::testing::TestWithParam<OctantCase> {};

TEST_P(LineRule, DrawsTheHandWorkedPixels) {
  const OctantCase& c = GetParam();
  // The longest base line reaches 10 pixels, so each octant stays inside the area read back.
  const LONG ox = 30, oy = 22;  // centre of the area
  // Exchanges first and applies the signs after, as the octant table expects. For "up-right" the
  // base pixel (5, 2) becomes (2, 5) and then (30 + 2, 22 - 5) = (32, 17).
  auto map = [&](LONG u, LONG v) {
    if (c.oct.exchange) std::swap(u, v);
    return Pixel{ox + c.oct.sx * u, oy + c.oct.sy * v};
  };
  std::set<Pixel> want;
  const LONG n = c.base.dx;
  for (LONG i = 0; i < n; ++i) {
    // Reversed: the far end is drawn, the base's start is not.
    const LONG col = c.reverse ? n - i : i;
    // The far end has no entry in rows, so its row is dy. With dx 10 the reversed line takes
    // columns 10 down to 1, and only column 10 needs this.
    const LONG row = c.reverse ? (col == n ? c.base.dy : c.base.rows[size_t(col)]) : c.base.rows[size_t(col)];
    want.insert(map(col, row));
  }
  Pixel a = map(0, 0), z = map(n, c.base.dy);
  if (c.reverse) std::swap(a, z);

  Board2D b;
  ASSERT_TRUE(b.ok);
  Stroke s(b, b.screen);
  // Calls the set-up directly instead of going through segment(). It takes both x values before
  // both y values.
  LineSetup(b.pdev(), fix(a.first), fix(z.first), fix(a.second), fix(z.second), nullptr, 0, &s.style,
            &s.batch, &s.clip, StripRendererTable, 0);
  s.finish();
  EXPECT_EQ(inked(b, b.screen), want);
  EXPECT_TRUE(b.hw.errors().empty());
}

// Four base lines in eight octants and two directions make 64 cases.
std::vector<OctantCase> octantCases() {
  std::vector<OctantCase> v;
  for (const BaseLine& l : kBaseLines)
    for (const Octant& o : kOctants)
      for (bool r : {false, true}) v.push_back({l, o, r});
  return v;
}
INSTANTIATE_TEST_SUITE_P(EveryOctant, LineRule, ::testing::ValuesIn(octantCases()));

// Exact halves and fractional end points, worked by hand: the pixel whose diamond
// the segment leaves is drawn; halves go left and up (slope one: right and up).
struct HalfCase {
  const char* name;
  double x0, y0, x1, y1;
  Pixels want;
};
void PrintTo(const HalfCase& c, std::ostream* os) { *os << c.name; }

// In the first case y is 0.3 x, so column 5 lies at exactly 1.5 and takes row 1; the reversed line
// must choose the same. A diamond reaches half a pixel, measured as |dx| + |dy|: a start at
// (0.375, 2) is inside that of pixel 0, which is drawn, while (0.375, 2.25) measures 0.625, so the
// line begins with pixel 1.
const HalfCase kHalves[] = {
    {"x-major tie goes up", 0, 0, 10, 3, {{0, 0}, {1, 0}, {2, 1}, {3, 1}, {4, 1}, {5, 1}, {6, 2}, {7, 2}, {8, 2}, {9, 3}}},
    {"reversed tie goes up", 10, 3, 0, 0, {{1, 0}, {2, 1}, {3, 1}, {4, 1}, {5, 1}, {6, 2}, {7, 2}, {8, 2}, {9, 3}, {10, 3}}},
    {"start on a half goes left", 0.5, 2, 3.5, 2, {{0, 2}, {1, 2}, {2, 2}}},
    {"reversed start on a half", 3.5, 2, 0.5, 2, {{1, 2}, {2, 2}, {3, 2}}},
    {"start inside the diamond", 0.375, 2, 4, 2, {{0, 2}, {1, 2}, {2, 2}, {3, 2}}},
    {"start past the diamond", 0.375, 2.25, 4, 2.25, {{1, 2}, {2, 2}, {3, 2}}},
    {"end inside the diamond", 0, 2, 3.375, 2, {{0, 2}, {1, 2}, {2, 2}}},
    {"end past the diamond", 0, 2.25, 3.375, 2.25, {{0, 2}, {1, 2}, {2, 2}, {3, 2}}},
    {"between the diamonds", 1.25, 1.375, 5.25, 1.375, {{2, 1}, {3, 1}, {4, 1}, {5, 1}}},
    {"inside one diamond", 2.125, 2, 2.375, 2, {}},
    {"leaving one diamond", 2.125, 2, 2.625, 2, {{2, 2}}},
    {"vertical tie goes left", 1.5, 0, 1.5, 3, {{1, 0}, {1, 1}, {1, 2}}},
    {"steep tie goes left", 0, 0, 3, 10, {{0, 0}, {0, 1}, {1, 2}, {1, 3}, {1, 4}, {1, 5}, {2, 6}, {2, 7}, {2, 8}, {3, 9}}},
    {"slope one on a half row", 0, 0.5, 3, 3.5, {{0, 0}, {1, 1}, {2, 2}}},
    {"rising slope one on a half row", 0, 3.5, 3, 0.5, {{0, 3}, {1, 2}, {2, 1}}},
    {"zero length", 3, 3, 3, 3, {}},
};

class LineHalves : public ::testing::TestWithParam<HalfCase> {};

TEST_P(LineHalves, DrawTheHandWorkedPixels) {
  const HalfCase& c = GetParam();
  Board2D b;
  ASSERT_TRUE(b.ok);
  Stroke s(b, b.screen);
  s.segment({fix(c.x0), fix(c.y0)}, {fix(c.x1), fix(c.y1)});
  s.finish();
  // Both sides are sets, so this checks which pixels are lit, not their order or whether one was
  // drawn twice.
  EXPECT_EQ(inked(b, b.screen), std::set<Pixel>(c.want.begin(), c.want.end()));
}
INSTANTIATE_TEST_SUITE_P(Fractional, LineHalves, ::testing::ValuesIn(kHalves));

TEST(LineSetup, RoundingFollowsTheTableForEachOrientation) {
  struct Row {
    LONG x0, y0, x1, y1;
    // Kept apart in the table but compared as one word. The last row is the first with its ends
    // swapped and expects the same rounding, which is what makes a tie fall on the same pixel in
    // both directions.
    ULONG orientation, rounding;
  } rows[] = {
      {0, 0, 160, 48, 0, LINE_X_ROUND_DOWN | LINE_Y_ROUND_DOWN},
      {0, 0, 48, 160, LINE_FLIP_D | LINE_FLIP_D2, LINE_X_ROUND_DOWN | LINE_Y_ROUND_DOWN},
      {0, 48, 160, 0, LINE_FLIP_V, LINE_X_ROUND_DOWN},
      {0, 160, 48, 0, LINE_FLIP_V | LINE_FLIP_D | LINE_FLIP_D2, LINE_Y_ROUND_DOWN},
      {0, 0, 64, 64, LINE_SLOPE_ONE, LINE_Y_ROUND_DOWN},
      {0, 64, 64, 0, LINE_SLOPE_ONE | LINE_FLIP_V, LINE_X_ROUND_DOWN},
      {160, 48, 0, 0, LINE_REVERSED, LINE_X_ROUND_DOWN | LINE_Y_ROUND_DOWN},
  };
  for (const Row& r : rows) {
    LineSpan sp;
    ASSERT_TRUE(LineNormalise(r.x0, r.y0, r.x1, r.y1, &sp));
    EXPECT_EQ(sp.flags, r.orientation | r.rounding) << r.x0 << "," << r.y0 << " " << r.x1 << "," << r.y1;
  }
  EXPECT_EQ(LineRoundTable[5], 0xBAADF00Du);
  EXPECT_EQ(LineRoundTable[7], 0xBAADF00Du);
}

// ---- Packets ------------------------------------------------------------------------

TEST(LinePackets, WholePixelAxisSegmentsSkipTheSetUp) {
  Board2D b;
  ASSERT_TRUE(b.ok);
  Stroke s(b, b.screen);
  s.segment({fix(10), fix(5)}, {fix(20), fix(5)});
  s.finish();
  auto log = b.log();
  ASSERT_EQ(log.size(), 1u);
  const auto& w = log[0];
  // Header, surface word, one move of rgb0, two clip words, colour, one segment.
  ASSERT_EQ(w.size(), 8u);
  // The top byte counts segments and the field from bit 18 counts program words; both are 1 here.
  EXPECT_EQ(w[0], 1u << 24 | 1u << 18 | 0x00400419u);
  EXPECT_EQ(w[2], 0x040C0404u);
  EXPECT_EQ(w[5], kInk);
  // End points are packed in eighths of a pixel with y in the high half: y 5 gives 40 or 0x28, x
  // 10 gives 80 or 0x50. The next word has x 20, which is 160 or 0xA0.
  EXPECT_EQ(w[6], 0x00280050u);
  EXPECT_EQ(w[7], 0x002800A0u);
}

TEST(LinePackets, FullPacketsCloseAt128Segments) {
  Board2D b;
  ASSERT_TRUE(b.ok);
  Stroke s(b, b.screen);
  // One segment more than a packet holds, each on a row of its own, so that the last one has to
  // open a second packet.
  for (LONG i = 0; i < 129; ++i) s.segment({fix(1), fix(i)}, {fix(30), fix(i)});
  s.finish();
  auto log = b.log();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0][0] >> 24, 128u);
  EXPECT_EQ(log[1][0] >> 24, 1u);
  // Six words come before the segments, and each segment takes two.
  EXPECT_EQ(log[1].size(), 6u + 2u);
  // Each line runs from x 1 up to but not including 30, which is 29 pixels.
  EXPECT_EQ(inked(b, b.screen, {0, 0, 32, 130}).size(), 129u * 29u);
}

TEST(LinePackets, MixProgramsAndConstants) {
  struct Row {
    ULONG mix;
    std::vector<uint32_t> program;
    ULONG constantBits;
    uint32_t constant;
  } rows[] = {
      {R2_COPYPEN, {0x040C0404}, 0, 0},
      {R2_NOT, {0x04040403}, 0, 0},
      {R2_BLACK, {0x040A0404}, 0x4000, 0x00000000},
      {R2_WHITE, {0x040B0404}, 0x10000, 0x00FFFFFF},
  };
  for (const Row& r : rows) {
    Board2D b;
    ASSERT_TRUE(b.ok);
    Stroke s(b, b.screen, r.mix);
    s.segment({fix(2.5), fix(3)}, {fix(9), fix(4)});
    s.finish();
    auto log = b.log();
    ASSERT_EQ(log.size(), 1u) << r.mix;
    const auto& w = log[0];
    const size_t n = r.program.size();
    EXPECT_EQ((w[0] >> 18) & 0xF, n) << r.mix;
    // The mask joins the two constant bits of the table, so the mixes without a constant must have
    // neither set.
    EXPECT_EQ(w[0] & 0x14000, r.constantBits) << r.mix;
    // The program follows the header and the surface word, so it begins at word 2.
    EXPECT_EQ(std::vector<uint32_t>(w.begin() + 2, w.begin() + 2 + long(n)), r.program) << r.mix;
    if (r.constantBits) {
      // After the program come two clip words and the colour, then the constant: with one program
      // word that is word 6.
      EXPECT_EQ(w[2 + n + 3], r.constant) << r.mix;
    }
  }
}

// ---- Styles -------------------------------------------------------------------------

TEST(LineStyles, AlternateLightsEveryOtherPixelAndCarriesItsState) {
  Board2D b;
  ASSERT_TRUE(b.ok);
  Stroke s(b, b.screen);
  ASSERT_TRUE(LineStyleInit(&s.style, TRUE, nullptr, 0, FALSE, 0));
  s.flags = LINE_STYLED;
  s.segment({fix(0), fix(4)}, {fix(10), fix(4)});
  s.finish();
  auto log = b.log();
  ASSERT_EQ(log.size(), 1u);
  // Ten pixels, of which every other one is lit, each as a segment of its own.
  EXPECT_EQ(log[0][0] >> 24, 5u);
  EXPECT_EQ(inked(b, b.screen), (std::set<Pixel>{{0, 4}, {2, 4}, {4, 4}, {6, 4}, {8, 4}}));
  // An even number of pixels leaves the pattern where it began, so the high half is 0 again.
  EXPECT_EQ(ULONG(LineStyleState(&s.style)) >> 16, 0u);
}

// Style arrays: dash and gap pixels of one or two lines, worked by hand (a style
// step is three pixels).
struct StyleCase {
  const char* name;
  // Lengths are in style steps, so a 2 covers six pixels.
  std::vector<LONG> style;
  bool startGap;
  // Whole steps are in the high half and pixels within the step in the low half: 1 << 16 | 1 is
  // four pixels into the pattern.
  LONG state;
  std::vector<std::pair<POINTL, POINTL>> lines;  // whole pixels
  Pixels want;
  LONG stateAfter;
};
void PrintTo(const StyleCase& c, std::ostream* os) { *os << c.name; }

// The state wraps at twice the array's total, for even counts too. {1, 1} totals 6 pixels, so the
// eight pixels of "vertical up" leave 8, stored as 2 steps and 2 pixels. {2} wraps at 12, so 14
// pixels leave 2. In "carried over a corner" the first line ends one pixel into a gap; the second
// spends its first two pixels on the rest of it.
const StyleCase kStyles[] = {
    {"dash 1 gap 1", {1, 1}, false, 0, {{{0, 1}, {12, 1}}},
     {{0, 1}, {1, 1}, {2, 1}, {6, 1}, {7, 1}, {8, 1}}, 0},
    {"start gap", {1, 1}, true, 0, {{{0, 1}, {12, 1}}},
     {{3, 1}, {4, 1}, {5, 1}, {9, 1}, {10, 1}, {11, 1}}, 0},
    {"odd count doubles", {2}, false, 0, {{{0, 1}, {14, 1}}},
     {{0, 1}, {1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 1}, {12, 1}, {13, 1}}, 14 % 12 / 3 << 16 | 14 % 12 % 3},
    {"state mid element", {1, 1}, false, 1 << 16 | 1, {{{0, 1}, {6, 1}}},
     {{2, 1}, {3, 1}, {4, 1}}, 3 << 16 | 1},
    {"carried over a corner", {1, 1}, false, 0, {{{0, 1}, {4, 1}}, {{4, 1}, {4, 9}}},
     {{0, 1}, {1, 1}, {2, 1}, {4, 3}, {4, 4}, {4, 5}}, 0},
    {"reversed keeps its own start", {1, 2}, false, 0, {{{12, 1}, {0, 1}}},
     {{12, 1}, {11, 1}, {10, 1}, {3, 1}, {2, 1}, {1, 1}}, 4 << 16},
    {"vertical up", {1, 1}, false, 0, {{{5, 10}, {5, 2}}},
     {{5, 10}, {5, 9}, {5, 8}, {5, 4}, {5, 3}}, 2 << 16 | 2},
    {"zero total draws solid", {0, 0}, false, 0, {{{0, 1}, {3, 1}}},
     {{0, 1}, {1, 1}, {2, 1}}, 0},
};

class LineStyles : public ::testing::TestWithParam<StyleCase> {};

TEST_P(LineStyles, DashesAndState) {
  const StyleCase& c = GetParam();
  Board2D b;
  ASSERT_TRUE(b.ok);
  Stroke s(b, b.screen);
  // Returns FALSE when there is no pattern to apply; the line is then drawn solid and no state is
  // compared below.
  const BOOL styled = LineStyleInit(&s.style, FALSE, c.style.data(), ULONG(c.style.size()), c.startGap, c.state);
  s.flags = styled ? LINE_STYLED : 0;
  // The lines of a case share s.style, which is how the second one picks up the pattern where the
  // first stopped.
  for (auto& l : c.lines) s.segment({fix(l.first.x), fix(l.first.y)}, {fix(l.second.x), fix(l.second.y)});
  s.finish();
  EXPECT_EQ(inked(b, b.screen), std::set<Pixel>(c.want.begin(), c.want.end()));
  if (styled) {
    EXPECT_EQ(LineStyleState(&s.style), c.stateAfter);
  }
}
INSTANTIATE_TEST_SUITE_P(Arrays, LineStyles, ::testing::ValuesIn(kStyles));

// ---- Clipping -------------------------------------------------------------------------

TEST(LineClipping, SimpleClipCutsTheRangeInEveryOrientation) {
  const RECTL clip{10, 8, 30, 20};
  const std::pair<POINTFIX, POINTFIX> lines[] = {
      {{fix(2), fix(3)}, {fix(40), fix(25)}},   {{fix(40), fix(25)}, {fix(2), fix(3)}},
      {{fix(2), fix(25)}, {fix(40), fix(3)}},   {{fix(12), fix(2)}, {fix(25), fix(30)}},
      {{fix(25), fix(30)}, {fix(12), fix(2)}},  {{fix(12.5), fix(30.25)}, {fix(25.75), fix(1.5)}},
  };
  for (auto& l : lines) {
    // Two boards, so that the full stroke and the clipped one cannot cover for each other.
    Board2D whole, cut;
    ASSERT_TRUE(whole.ok && cut.ok);
    Stroke a(whole, whole.screen), c(cut, cut.screen, R2_COPYPEN, clip);
    c.flags = LINE_SIMPLE_CLIP;
    a.segment(l.first, l.second);
    c.segment(l.first, l.second);
    a.finish();
    c.finish();
    // What is wanted is the full line's pixels cut to the box. Clipping may drop pixels but must
    // not move any, as would happen if a line were set up anew from the point where it enters the
    // box.
    std::set<Pixel> want;
    for (auto& p : inked(whole, whole.screen))
      if (p.first >= clip.left && p.first < clip.right && p.second >= clip.top && p.second < clip.bottom)
        want.insert(p);
    // An empty expectation would let a line that draws nothing pass.
    EXPECT_FALSE(want.empty());
    EXPECT_EQ(inked(cut, cut.screen), want);
    // The set-up dropped what lies outside: no segment reaches beyond the clip box.
    for (auto& w : cut.log())
      for (size_t i = 6; i + 1 < w.size(); i += 2) {
        // The low half of a point is x as a signed number of eighths, so it is sign-extended
        // before the shift makes whole pixels of it.
        const LONG x0 = int16_t(w[i] & 0xFFFF) >> 3, x1 = int16_t(w[i + 1] & 0xFFFF) >> 3;
        EXPECT_GE(std::min(x0, x1), clip.left);
        // The right edge itself is allowed although it is outside the box, because a segment's end
        // pixel is not drawn.
        EXPECT_LE(std::max(x0, x1), clip.right);
      }
  }
}

TEST(LineClipping, RunsDrawOnlyTheirPixelsInTheLinesOwnOrder) {
  // Runs count pixels from the segment's first pixel in its own direction.
  struct Row {
    POINTFIX a, z;
    // Both ends of a run are included: {1, 2} is two pixels and {6, 6} is one. On the line going
    // left from x 10, pixel 1 is x 9 and pixel 6 is x 4.
    std::vector<LineRun> runs;
    Pixels want;
  } rows[] = {
      {{fix(0), fix(2)}, {fix(10), fix(2)}, {{1, 2}, {6, 6}}, {{1, 2}, {2, 2}, {6, 2}}},
      {{fix(10), fix(2)}, {fix(0), fix(2)}, {{1, 2}, {6, 6}}, {{9, 2}, {8, 2}, {4, 2}}},
      {{fix(3), fix(9)}, {fix(3), fix(1)}, {{0, 0}, {7, 7}}, {{3, 9}, {3, 2}}},
  };
  for (const Row& r : rows) {
    Board2D b;
    ASSERT_TRUE(b.ok);
    Stroke s(b, b.screen);
    s.flags = LINE_COMPLEX_CLIP;
    // Called directly because Stroke::segment() passes no runs.
    LineStrokeSegments(b.pdev(), r.a, &r.z, r.runs.data(), ULONG(r.runs.size()), &s.style, &s.batch, &s.clip,
                       StripRendererTable, s.flags);
    s.finish();
    EXPECT_EQ(inked(b, b.screen), std::set<Pixel>(r.want.begin(), r.want.end()));
  }
}

// Surfaces away from the board's origin draw at their own place.
TEST(LineBoardPosition, DeviceBitmapsOffTheOrigin) {
  Board2D b;
  ASSERT_TRUE(b.ok);
  // Away from the origin in both directions, so a position left out of either coordinate would put
  // the line elsewhere.
  SURFOBJ* dib = b.placed(64, 48, {136, 200});
  ASSERT_NE(dib, nullptr);
  Stroke s(b, dib);
  s.segment({fix(1.5), fix(2.25)}, {fix(20.75), fix(13)});
  // A vertical line between whole pixels, next to the sloping one with fractional ends, so that
  // both kinds are tried off the origin.
  s.segment({fix(4), fix(40)}, {fix(4), fix(30)});
  s.finish();
  Board2D ref;
  ASSERT_TRUE(ref.ok);
  Stroke r(ref, ref.screen);
  r.segment({fix(1.5), fix(2.25)}, {fix(20.75), fix(13)});
  r.segment({fix(4), fix(40)}, {fix(4), fix(30)});
  r.finish();
  // Each set is in its own surface's coordinates, so the two agree only if the bitmap's board
  // position was added exactly once.
  EXPECT_EQ(inked(b, dib), inked(ref, ref.screen));
  Board2D::release(dib);
}

// ---- Against the engine's own stroking ---------------------------------------------------

// A window of the screen with a host mirror: the same call through DrvStrokePath on the
// board and through EngStrokePath on the mirror must leave the same pixels.
struct LineRig {
  static constexpr LONG kW = 160, kH = 120;
  Board2D b;
  engine::Bitmap host{BMF_32BPP, kW, kH};

  // Stripes of many colours on both, so that mixes reading the destination show.
  LineRig() {
    // A constructor cannot use the fatal assertions, so each test checks b.ok itself before it
    // draws.
    if (!b.ok) return;
    for (LONG i = 0; i < kW / 4; ++i) {
      // Multiplying by a large odd constant spreads neighbouring stripe numbers over very
      // different colours. The mask drops the top byte, which the comparison ignores as well.
      const ULONG color = 0x00FFFFFF & (0x9E3779B9u * ULONG(i + 1));
      RECTL r{4 * i, 0, 4 * i + 4, kH};
      qx2SolidFill(b.screen, 0xF0, 0, color, &r, 1);
      for (LONG y = 0; y < kH; ++y)
        for (LONG x = r.left; x < r.right; ++x) host.setPixel(x, y, color);
    }
    // The stripes must have reached the board before the log is cleared; after that it holds only
    // what the test itself draws.
    b.drain();
    b.hw.clearLog();
  }
  void expectSame(const std::string& what) {
    auto v = b.pixels(b.screen, {0, 0, kW, kH});
    // The result is a text, empty when the pixels agree, so a failure prints what differs.
    EXPECT_EQ(engine::diffBits(host, {0, 0, kW, kH}, v.data(), 0xFFFFFF), "") << what;
    EXPECT_TRUE(b.hw.errors().empty()) << what;
  }
};

enum class ClipKind { None, Rect, Complex };
enum class StyleKind { Solid, Alternate, Dashed, DashedGap };

struct Scene {
  const char* name;
  std::vector<engine::Figure> figures;
};

// Random segments with fractional end points in every direction.
std::vector<engine::Figure> randomFigures(uint32_t seed, int figures, int points) {
  std::vector<engine::Figure> out;
  // A small generator of its own, so a seed gives the same figures with each library. The shift
  // drops the low bits, which vary least in this kind of generator.
  auto next = [&] {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
  };
  for (int f = 0; f < figures; ++f) {
    engine::Figure fig;
    for (int i = 0; i < points; ++i) {
      // Starts 4 pixels in and stays below 156 of 160, so that points keep clear of the window's
      // edge; y likewise stays from 4 to below 116 of 120.
      const LONG x = LONG(next() % (16 * (LineRig::kW - 8))) + 64;
      const LONG y = LONG(next() % (16 * (LineRig::kH - 8))) + 64;
      // Every third point on whole pixels, some of them axis-aligned with the last.
      if (i % 3 == 1) {
        // Clearing the low four bits leaves a whole pixel. The other choice keeps the last point's
        // x, which makes a vertical segment, possibly at a fractional x.
        fig.points.push_back(fig.points.empty() || next() % 2 ? POINTFIX{x & ~15, y & ~15}
                                                              : POINTFIX{fig.points.back().x, y & ~15});
      } else {
        fig.points.push_back({x, y});
      }
    }
    // Figures 1, 3 and 5 are closed, and figure 2 alone restarts the style, so the pattern is also
    // carried from one figure to the next.
    fig.closed = f % 2 == 1;
    fig.resetStyle = f == 2;
    out.push_back(fig);
  }
  return out;
}

std::vector<Scene> scenes() {
  std::vector<Scene> v;
  // Fans through one centre: every octant, slopes near 1 and near the axes.
  engine::Figure fan;
  // Three rounds of the 16 directions. Points alternate between centre and tip, so the polyline
  // also strokes back from each tip to the next centre.
  for (int i = 0; i < 48; ++i) {
    static const LONG dirs[][2] = {{40, 0}, {40, 3}, {40, 17}, {40, 39}, {40, 40}, {39, 40}, {17, 40}, {3, 40},
                                   {0, 40}, {-3, 40}, {-17, 40}, {-39, 40}, {-40, 40}, {-40, 39}, {-40, 17},
                                   {-40, 3}};
    const LONG* d = dirs[i % 16];
    const LONG off = (i / 16) * 5;  // whole, quarter and half pixel offsets
    // Start and end are shifted by different amounts, so the later rounds change the slopes
    // slightly as well as the position.
    fan.points.push_back({16 * 80 + off * 2, 16 * 60 + off});
    fan.points.push_back({16 * (80 + d[0]) + off, 16 * (60 + d[1]) - off});
  }
  v.push_back({"fan", {fan}});
  v.push_back({"random polylines", randomFigures(11, 4, 12)});
  v.push_back({"random closed figures", randomFigures(23, 6, 5)});
  // Exact halves everywhere.
  engine::Figure halves;
  // x is on a half at each point, while y adds 0, 8 or 16 sixteenths in turn, mixing half rows
  // with whole ones.
  for (int i = 0; i < 12; ++i) halves.points.push_back({16 * (10 + 11 * i) + 8, 16 * (10 + (i % 2) * 37) + 8 * (i % 3)});
  v.push_back({"halves", {halves}});
  return v;
}

struct StrokeCase {
  Scene scene;
  ClipKind clip;
  StyleKind style;
  ULONG mix;
  ULONG enumBatch;
};
void PrintTo(const StrokeCase& c, std::ostream* os) {
  static const char* clips[] = {"unclipped", "rect clip", "complex clip"};
  static const char* styles[] = {"solid", "alternate", "dashed", "dashed from a gap"};
  *os << c.scene.name << ", " << clips[int(c.clip)] << ", " << styles[int(c.style)] << ", mix " << c.mix
      << ", batch " << c.enumBatch;
}

engine::LineStyle makeStyle(StyleKind k) {
  switch (k) {
    case StyleKind::Solid: return engine::solidLine();
    case StyleKind::Alternate: return engine::alternateLine(1 << 16);
    // The starting state is not zero, so the stroke begins partway through the pattern and has to
    // honour what an earlier one left.
    case StyleKind::Dashed: return engine::styledLine({2, 1, 1, 1}, false, 0x00010002);
    case StyleKind::DashedGap: return engine::styledLine({3}, true);
  }
  return engine::solidLine();
}

engine::Clip makeClip(ClipKind k) {
  switch (k) {
    case ClipKind::None: return engine::trivialClip({0, 0, LineRig::kW, LineRig::kH});
    case ClipKind::Rect: return engine::rectClip({13, 9, 131, 97});
    case ClipKind::Complex:
      return engine::regionClip({{5, 4, 60, 50}, {70, 4, 150, 30}, {20, 55, 100, 110}, {110, 40, 158, 118},
                                 {64, 64, 66, 66}},
                                true);
  }
  return engine::trivialClip({0, 0, 1, 1});
}

class LinesAgainstEngine : public ::testing::TestWithParam<StrokeCase> {};

TEST_P(LinesAgainstEngine, SamePixels) {
  const StrokeCase& c = GetParam();
  LineRig rig;
  ASSERT_TRUE(rig.b.ok);
  engine::Path path = engine::makePath(c.scene.figures, c.enumBatch);
  engine::Clip clip = makeClip(c.clip);
  engine::Brush ink = engine::solidBrush(0x00E01F3C);
  // Two separate styles, because a stroke writes its final state back: with a shared one the
  // second stroke would start where the first ended.
  engine::LineStyle forBoard = makeStyle(c.style), forHost = makeStyle(c.style);
  // An unclipped case passes no clip object at all.
  CLIPOBJ* pco = c.clip == ClipKind::None ? nullptr : clip.get();
  ASSERT_TRUE(DrvStrokePath(rig.b.screen, path, pco, nullptr, ink, nullptr, forBoard, c.mix));
  ASSERT_TRUE(EngStrokePath(rig.host, path, pco, nullptr, ink, nullptr, forHost, c.mix));
  rig.expectSame("");
  // Equal pixels are not enough: a caller's next stroke continues from this state, so both must
  // leave the same one.
  EXPECT_EQ(forBoard->elStyleState.l, forHost->elStyleState.l);
}

// Four scenes with three clips and four styles give 48 cases, and the lines below add seven.
std::vector<StrokeCase> strokeCases() {
  std::vector<StrokeCase> v;
  for (const Scene& s : scenes())
    for (ClipKind k : {ClipKind::None, ClipKind::Rect, ClipKind::Complex})
      for (StyleKind st : {StyleKind::Solid, StyleKind::Alternate, StyleKind::Dashed, StyleKind::DashedGap})
        v.push_back({s, k, st, R2_COPYPEN, 0});
  // Mixes that read the destination, and paths that come in small batches.
  const Scene fan = scenes()[0];
  for (ULONG mix : {ULONG(R2_NOT), ULONG(R2_XORPEN), ULONG(R2_MASKPENNOT), ULONG(R2_BLACK), ULONG(R2_WHITE)})
    v.push_back({fan, ClipKind::Rect, StyleKind::Solid, mix, 0});
  // The last number is the enumeration batch. With a style or a complex clip on such a path,
  // pattern and position must survive from one batch to the next.
  v.push_back({scenes()[1], ClipKind::None, StyleKind::Dashed, R2_COPYPEN, 3});
  v.push_back({scenes()[2], ClipKind::Complex, StyleKind::Solid, R2_XORPEN, 2});
  return v;
}
INSTANTIATE_TEST_SUITE_P(Paths, LinesAgainstEngine, ::testing::ValuesIn(strokeCases()));

TEST(LinesAgainstEngineEdges, NopDrawsNothingAndClosingReturnsToTheStart) {
  LineRig rig;
  ASSERT_TRUE(rig.b.ok);
  engine::Brush ink = engine::solidBrush(0x00123456);
  engine::LineStyle solid = engine::solidLine();
  engine::Path open = engine::makePath({{{fixPoint(5, 5), fixPoint(50, 9), fixPoint(30, 40)}, false, false}});
  // The call has to report success and still send no packet. The mirror is left alone here, so the
  // comparison shows that the stripes are untouched.
  ASSERT_TRUE(DrvStrokePath(rig.b.screen, open, nullptr, nullptr, ink, nullptr, solid, R2_NOP));
  EXPECT_TRUE(rig.b.log().empty());
  rig.expectSame("nop");
  // The same three points with the closed flag set, which adds a segment from (30, 40) back to (5,
  // 5).
  engine::Path closed = engine::makePath({{{fixPoint(5, 5), fixPoint(50, 9), fixPoint(30, 40)}, true, false}});
  ASSERT_TRUE(DrvStrokePath(rig.b.screen, closed, nullptr, nullptr, ink, nullptr, solid, R2_COPYPEN));
  ASSERT_TRUE(EngStrokePath(rig.host, closed, nullptr, nullptr, ink, nullptr, solid, R2_COPYPEN));
  rig.expectSame("closed");
  // The closing segment drew the pixel next to the start on the way back.
  EXPECT_EQ(rig.b.hw.readPixel(Board2D::block(rig.b.screen)->surfaceWord, 6, 6) & 0xFFFFFF, 0x123456u);
}

}  // namespace
