// Software line rasterisers, line stipple and wide lines, by the spans they hand on.
#include <cmath>

#include "3d/shared/nmath.h"
#include "raster_support.h"
#include "vertex_support.h"

namespace {

using Pixels = std::vector<std::pair<int32_t, int32_t>>;

// Pixels of an aliased segment from its own closed form: the minor offset of fragment i is
// i x minor / major rounded, halves towards +minor for a positive step and back otherwise.
Pixels bresenhamOracle(int32_t xa, int32_t ya, int32_t xb, int32_t yb) {
  // Signs are kept in dx and dy while adx and ady choose the major axis, so one rounding formula
  // serves all eight octants and the signs are put back at the end.
  int32_t dx = xb - xa, dy = yb - ya, adx = std::abs(dx), ady = std::abs(dy);
  // Equal extents count as y-major, so (100, 50) to (103, 53) walks in y. A segment of no length
  // has 0 and 0 here and is y-major too, which is why EndsCoincide expects major 1.
  bool yMajor = !(ady < adx);
  // The end pixel is left out: x from 100 to 110 gives n = 10, pixels 100 to 109. The floor of 1
  // makes a segment whose ends coincide still give its start pixel.
  int32_t n = std::max(std::max(adx, ady), 1);
  int32_t major = yMajor ? ady : adx, minor = yMajor ? adx : ady;
  bool negative = (yMajor ? dx : dy) < 0;
  Pixels out;
  for (int32_t i = 0; i < n; ++i) {
    // Adding major before dividing by 2 x major rounds to the nearest whole offset. The 1 taken
    // off for a negative minor step matters just on an exact half: with major 2, minor 1 and i = 1
    // a positive step gives 4 / 4 = 1, a negative one 3 / 4 = 0. The test on major keeps a segment
    // of no length from dividing by zero.
    int32_t off = major ? (2 * i * minor + major - (negative ? 1 : 0)) / (2 * major) : 0;
    // The major step takes the sign of its own axis, with zero counted as forwards; the minor
    // offset was rounded as a magnitude and gets its sign only now.
    int32_t ms = i * ((yMajor ? dy : dx) >= 0 ? 1 : -1), os = off * (negative ? -1 : 1);
    out.push_back(yMajor ? std::make_pair(xa + os, ya + ms) : std::make_pair(xa + ms, ya + os));
  }
  return out;
}

class LineTest : public RasterTest {};

// One segment with its expected pixels in drawing order. An empty want hands the choice to
// bresenhamOracle, and major is the value the span must report: 0 for x-major, 1 for y-major.
struct SegmentCase {
  const char* name;
  int32_t xa, ya, xb, yb;  // pixels
  Pixels want;             // empty: the closed form
  int32_t major;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case by its name
// instead of as raw bytes.
void PrintTo(const SegmentCase& k, std::ostream* o) { *o << k.name; }

class AliasedSegmentTest : public LineTest, public ::testing::WithParamInterface<SegmentCase> {};

// The flat, depth and interpolating rasterisers must agree on coverage, so each draws the same
// segment and is held to the same pixel list.
TEST_P(AliasedSegmentTest, CoversItsPixels) {
  const SegmentCase& k = GetParam();
  for (NStageProc raster : {_NRasterLineFlat, _NRasterLineDepth, _NRasterLineInterp}) {
    // The span log is static and keeps growing across runs; without the clear the count below
    // would include the previous rasteriser's span.
    SpanLog::spans.clear();
    run(raster, {px(k.xa, k.ya), px(k.xb, k.yb)});
    ASSERT_EQ(SpanLog::spans.size(), 1u) << k.name;
    Pixels want = k.want.empty() ? bresenhamOracle(k.xa, k.ya, k.xb, k.yb) : k.want;
    EXPECT_EQ(SpanLog::spans[0].live(), want) << k.name;
    // Comparing the full fragment count as well as the live list shows that the span carries no
    // further dead fragments beside the expected ones.
    EXPECT_EQ(SpanLog::spans[0].f.size(), want.size()) << k.name;
    EXPECT_EQ(SpanLog::spans[0].major, k.major) << k.name;
  }
  // Whatever the rasterisers do with the pipe's set-up hook, it has to be null once they have
  // returned.
  EXPECT_EQ(cpd->spanSetup, nullptr);
}

// Both ends are included and the walk runs downwards when x0 is above x1: row(110, 101, 50) gives
// 110, 109 and so on to 101, the order in which a reversed segment is drawn.
Pixels row(int32_t x0, int32_t x1, int32_t y) {
  Pixels p;
  for (int32_t x = x0; x0 <= x1 ? x <= x1 : x >= x1; x += x0 <= x1 ? 1 : -1) p.push_back({x, y});
  return p;
}

// Horizontal, coincident, diagonal and two-pixel tie segments have their pixels written out, so
// they test the rounding rule independently of the oracle. The cases with an empty list go through
// the closed form. The last argument turns the case name into the test name, so names must be
// unique and made of characters GoogleTest accepts.
INSTANTIATE_TEST_SUITE_P(
    Lines, AliasedSegmentTest,
    ::testing::Values(
        SegmentCase{"Horizontal", 100, 50, 110, 50, row(100, 109, 50), 0},
        SegmentCase{"HorizontalReversed", 110, 50, 100, 50, row(110, 101, 50), 0},
        SegmentCase{"EndsCoincide", 100, 50, 100, 50, {{100, 50}}, 1},
        SegmentCase{"DiagonalIsYMajor", 100, 50, 103, 53, {{100, 50}, {101, 51}, {102, 52}}, 1},
        SegmentCase{"TieStepsForPositiveDy", 100, 50, 102, 51, {{100, 50}, {101, 51}}, 0},
        SegmentCase{"TieHoldsForNegativeDy", 100, 50, 102, 49, {{100, 50}, {101, 50}}, 0},
        SegmentCase{"TieStepsForPositiveDx", 100, 50, 101, 52, {{100, 50}, {101, 51}}, 1},
        SegmentCase{"TieHoldsForNegativeDx", 100, 50, 99, 52, {{100, 50}, {100, 51}}, 1},
        SegmentCase{"Octant1", 100, 50, 107, 53, {}, 0},
        SegmentCase{"Octant2", 100, 50, 103, 57, {}, 1},
        SegmentCase{"Octant3", 100, 50, 97, 57, {}, 1},
        SegmentCase{"Octant4", 100, 50, 93, 53, {}, 0},
        SegmentCase{"Octant5", 100, 50, 93, 47, {}, 0},
        SegmentCase{"Octant6", 100, 50, 97, 43, {}, 1},
        SegmentCase{"Octant7", 100, 50, 103, 43, {}, 1},
        SegmentCase{"Octant8", 100, 50, 107, 47, {}, 0},
        SegmentCase{"ShallowTies", 100, 50, 112, 54, {}, 0},
        SegmentCase{"SteepTiesBack", 100, 50, 94, 68, {}, 1}),
    [](const ::testing::TestParamInfo<SegmentCase>& i) { return std::string(i.param.name); });

TEST_F(LineTest, VerticesRoundToTheirPixels) {
  // (x + 4) >> 3: 3/8 past a centre stays, 4/8 moves on.
  run(_NRasterLineFlat, {RV{8 * 100 + 3, 8 * 50 - 4}, RV{8 * 104 + 4, 8 * 50 - 4}});
  ASSERT_EQ(SpanLog::spans.size(), 1u);
  // The start 803 gives 807 >> 3 = 100 and the end 836 gives 840 >> 3 = 105; the end pixel is left
  // out, which leaves 100 to 104. In y, 396 + 4 = 400 gives row 50.
  EXPECT_EQ(SpanLog::spans[0].live(), row(100, 104, 50));
}

// The segment is four pixels long, so a fragment step is a quarter of the difference between the
// vertices: 100 in z, 10 in red and 0.25 in s. These quarters are exact in floating point, which
// lets the test compare with EXPECT_EQ.
TEST_F(LineTest, AttributesStepAlongTheSegment) {
  RV a = px(10, 20), b = px(14, 20);
  a.z = 1000;
  b.z = 1400;
  // The braced list lives until the end of the full expression, so its iterator stays valid for
  // the whole copy.
  std::copy_n(std::begin({0.0f, 40.0f, 8.0f, 0.0f}), 4, a.c);
  std::copy_n(std::begin({40.0f, 0.0f, 8.0f, 1.0f}), 4, b.c);
  std::copy_n(std::begin({0.0f, 1.0f, 0.0f, 1.0f}), 4, a.t);
  std::copy_n(std::begin({1.0f, 0.0f, 0.0f, 1.0f}), 4, b.t);
  // Empty z or s lists mean that the attribute is not checked for that case; red is checked in
  // each one and needs four values.
  struct Case {
    const char* name;
    NStageProc raster;
    uint32_t feature;
    uint32_t flat;
    std::vector<float> red;
    std::vector<uint32_t> z;
    std::vector<float> s;
  };
  // Red runs from 0 at a to 40 at b, so the value tells which record was used: the flat rasteriser
  // takes a's 0, while the interpolating one with flatShading set takes b's 40 for the whole span.
  const std::vector<Case> cases = {
      {"flat colour of the first record", _NRasterLineFlat, 0, 0, {0, 0, 0, 0}, {}, {}},
      {"depth steps", _NRasterLineDepth, 0x10, 0, {0, 0, 0, 0}, {1000, 1100, 1200, 1300}, {}},
      {"smooth colour", _NRasterLineInterp, 0x2, 0, {0, 10, 20, 30}, {}, {}},
      {"flat shading takes the last vertex", _NRasterLineInterp, 0x2, 1, {40, 40, 40, 40}, {}, {}},
      {"texture coordinates", _NRasterLineInterp, 0x410, 0, {0, 0, 0, 0}, {1000, 1100, 1200, 1300},
       {0, 0.25f, 0.5f, 0.75f}},
  };
  for (const Case& k : cases) {
    SpanLog::spans.clear();
    node->feature = k.feature;
    node->flatShading = k.flat;
    run(k.raster, {a, b});
    ASSERT_EQ(SpanLog::spans.size(), 1u) << k.name;
    const std::vector<Frag>& f = SpanLog::spans[0].f;
    ASSERT_EQ(f.size(), 4u) << k.name;
    for (size_t i = 0; i < 4; ++i) {
      EXPECT_EQ(f[i].r, k.red[i]) << k.name << " " << i;
      if (!k.z.empty()) {
        EXPECT_EQ(f[i].z, k.z[i]) << k.name << " " << i;
      }
      if (!k.s.empty()) {
        EXPECT_EQ(f[i].s, k.s[i]) << k.name << " " << i;
        // The t coordinate runs from 1 to 0 while s runs from 0 to 1, so a mix-up of the two
        // components or of their steps shows up here.
        EXPECT_EQ(f[i].t, 1.0f - k.s[i]) << k.name << " " << i;
      }
    }
  }
}

TEST_F(LineTest, StripsAndEdgeFlags) {
  // A strip of three vertices draws two segments; a strip of one draws nothing.
  run(_NRasterLineFlat, {px(10, 10), px(13, 10), px(13, 12), px(50, 50)}, {3, 1});
  // The corner (13, 10) comes once, as the start of the second segment, because the first one
  // leaves out its end. The strip's final vertex (13, 12) is not drawn, nor is the lone vertex of
  // the second strip.
  Pixels want = {{10, 10}, {11, 10}, {12, 10}, {13, 10}, {13, 11}};
  EXPECT_EQ(SpanLog::allLive(), want);
  // In edge-flag mode a segment whose first vertex's flag is not 1 is skipped.
  SpanLog::spans.clear();
  node->feature = 0x200000;
  RV v0 = px(10, 10), v1 = px(13, 10), v2 = px(13, 12), v3 = px(10, 12);
  // Only the exact value 1 draws: the 0 on v1 drops the segment v1 to v2 and the 2 on v2 drops v2
  // to v3, so the first segment is all that remains.
  v1.edge = 0;
  v2.edge = 2;
  run(_NRasterLineFlat, {v0, v1, v2, v3});
  EXPECT_EQ(SpanLog::allLive(), (Pixels{{10, 10}, {11, 10}, {12, 10}}));
  // No strip, or no more vertices than strips: nothing.
  SpanLog::spans.clear();
  node->feature = 0;
  // The vertices are loaded without drawing, so that stripCount can be set by hand before the
  // rasteriser is called directly. With two strips claimed for two vertices no strip can hold a
  // segment.
  load({px(1, 1), px(5, 1)});
  cpd->stripCount = 0;
  _NRasterLineFlat(ctx, node);
  cpd->stripCount = 2;
  _NRasterLineFlat(ctx, node);
  EXPECT_TRUE(SpanLog::spans.empty());
}

// The list splitter hands vertices to the line rasteriser two at a time. The fifth vertex has no
// partner and must leave no span.
TEST_F(LineTest, SeparateLinesDrawEachPair) {
  ctx->d.lineRasteriser = _NRasterLineFlat;
  opcode(65);
  std::vector<RV> vs = {px(10, 10), px(12, 10), px(20, 20), px(20, 23), px(40, 40)};
  // Red holds the vertex's index, so the colour seen in a span identifies the record it came from:
  // the second pair starts at vertex 2.
  for (int i = 0; i < 5; ++i) vs[i].c[0] = float(i);
  run(_NSplitLineList, vs);
  ASSERT_EQ(SpanLog::spans.size(), 2u);
  EXPECT_EQ(SpanLog::spans[0].live(), (Pixels{{10, 10}, {11, 10}}));
  EXPECT_EQ(SpanLog::spans[1].live(), (Pixels{{20, 20}, {20, 21}, {20, 22}}));
  EXPECT_EQ(SpanLog::spans[1].f[0].r, 2.0f);  // the pair's own colour record
  // The splitter must leave the pipe describing the whole list again, with all five vertices and
  // the window vertices at the start of their arena buffer, not at the last pair.
  EXPECT_EQ(cpd->runVertexCount, 5u);
  EXPECT_EQ(cpd->windowVertices, arenaBuffer<NWindowVertex>(AB_WINVERTEX));
}

// Live bytes of the spans, one per fragment, as a string of 0 and 1.
std::string maskString(const std::vector<Frag>& f) {
  std::string s;
  for (const Frag& g : f) s += g.mask ? '1' : '0';
  return s;
}

// Pattern bits are used from the lowest upwards, each for repeat fragments. The expected strings
// follow from that and from the length of the segment.
TEST_F(LineTest, StipplePhases) {
  struct Case {
    const char* name;
    uint32_t pattern, repeat;
    std::vector<RV> vs;
    std::string want;
  };
  // Builds the expected mask from runs of a character and a count, so 40 fragments can be written
  // as 16 live, 16 dead and 8 live.
  auto bits = [](std::initializer_list<std::pair<char, int>> runs) {
    std::string s;
    for (auto [c, n] : runs) s += std::string(size_t(n), c);
    return s;
  };
  // With 0x00ff at repeat 2 the period is 32, so fragment 32 is live again. In the reversed case
  // the phase counts down from 0: bit 0 is live, phases -1 to -8 wrap to the dead bits 15 to 8, -9
  // to -16 meet the live bits 7 to 0, and the last three are dead again.
  const std::vector<Case> cases = {
      {"0x00ff repeat 2", 0x00ff, 2, {px(0, 5), px(40, 5)}, bits({{'1', 16}, {'0', 16}, {'1', 8}})},
      {"0x0001 repeat 3", 0x0001, 3, {px(0, 5), px(48, 5)}, bits({{'1', 3}, {'0', 45}})},
      // Measured from the strip's first vertex along the major axis, also backwards.
      {"reversed", 0x00ff, 1, {px(20, 5), px(0, 5)},
       bits({{'1', 1}, {'0', 8}, {'1', 8}, {'0', 3}})},
      // Repeat above 16 and the largest one: the whole 4,080-byte pattern.
      {"repeat 17", 0x0001, 17, {px(0, 5), px(40, 5)}, bits({{'1', 17}, {'0', 23}})},
      {"repeat 255", 0x8000, 255, {px(0, 1), px(0, 479)}, bits({{'0', 478}})},
  };
  for (const Case& k : cases) {
    SpanLog::spans.clear();
    stipple(k.pattern, k.repeat);
    run(_NRasterLineFlat, k.vs);
    EXPECT_EQ(maskString(SpanLog::all()), k.want) << k.name;
  }
  // Pattern 0x8000 at repeat 255 turns live at fragment 15 x 255.
  resizeBuffer(4096, 16);
  // A segment of 3,900 pixels takes more than one span, so the mask is joined from the whole log;
  // the phase has to carry on from span to span for the first live fragment to fall at 3,825.
  SpanLog::spans.clear();
  run(_NRasterLineFlat, {px(0, 5), px(3900, 5)});
  std::string m = maskString(SpanLog::all());
  ASSERT_EQ(m.size(), 3900u);
  EXPECT_EQ(m.find('1'), 15u * 255u);
}

TEST_F(LineTest, StippleRestartsAtEveryStripAlongEachSegmentsMajorAxis) {
  stipple(0x0f0f, 1);
  // Second segment is y-major: its phase is y - the strip's first y.
  run(_NRasterLineFlat, {px(0, 2), px(6, 2), px(6, 12), px(30, 30), px(36, 30)}, {3, 2});
  // The second segment's phases run from 0 to 9, since y goes from 2 to 11 and the strip began at
  // y = 2: four live, four dead, two live. The second strip starts at x = 30 with phase 0 again.
  ASSERT_EQ(SpanLog::spans.size(), 3u);
  EXPECT_EQ(maskString(SpanLog::spans[0].f), "111100");
  EXPECT_EQ(maskString(SpanLog::spans[1].f), "1111000011");
  EXPECT_EQ(maskString(SpanLog::spans[2].f), "111100");
}

TEST_F(LineTest, ALineStripKeepsItsStipplePhaseAcrossChunks) {
  stipple(0x00ff, 1);
  // A value of 1 marks the start of a primitive, so the origin is taken from the first vertex; 0
  // keeps the stored origin.
  cpd->span.stippleStarted = 1;
  run(_NRasterLineFlat, {px(0, 5), px(12, 5)});
  // The next chunk repeats the last vertex and continues the strip: same origin.
  cpd->span.stippleStarted = 0;
  // The phase counts on from x = 0, so x = 12 to 15 meet the dead bits 12 to 15 and x = 16 to 23
  // wrap to the live bits 0 to 7.
  run(_NRasterLineFlat, {px(12, 5), px(24, 5)});
  // A new primitive starts again at its first vertex.
  run(_NRasterLineFlat, {px(12, 5), px(24, 5)});
  // The third run had no flag set by the test and must still restart at x = 12, which gives the
  // same mask as the first run.
  ASSERT_EQ(SpanLog::spans.size(), 3u);
  EXPECT_EQ(maskString(SpanLog::spans[0].f), "111111110000");
  EXPECT_EQ(maskString(SpanLog::spans[1].f), "000011111111");
  EXPECT_EQ(maskString(SpanLog::spans[2].f), "111111110000");
}

TEST_F(LineTest, PolygonOutlinesLeaveStippleToTheStippleStage) {
  // The same strip on a line pipe is stippled by the rasteriser; as a polygon outline it
  // reaches the stipple stage whole, so the pattern applies once, counted along the outline.
  opcode(66);
  stipple(0x00ff, 1);
  node->feature = 0x4000000 | 0x100000;
  // The outline closes on its first vertex. Its segments are 20, 4 and 20 fragments long, so the
  // pattern of 0x00ff crosses both corners in the middle of a run.
  std::vector<RV> outline = {px(0, 2), px(20, 2), px(20, 6), px(0, 2)};
  for (NStageProc raster : {_NRasterLineFlat, _NRasterLineInterp, _NRasterLineDepth}) {
    SpanLog::spans.clear();
    run(raster, outline);
    for (const Frag& g : SpanLog::all()) EXPECT_EQ(g.mask, SPAN_LIVE);
  }
  // Through the stipple stage: 8 live, 8 dead, continuing across the segments.
  node->next[25] = _NNullProc;
  cpd->span.stippleStarted = 1;
  _NSpanLineStippleReset(ctx, node);
  SpanLog::spans.clear();
  // The stipple stage now sits where the spans were logged, directly behind the rasteriser, and
  // the log receives what it hands on.
  node->next[kStageRender] = _NSpanLineStipple;
  run(_NRasterLineFlat, outline);
  std::string want;
  // Fragments are numbered along the whole outline, 44 in total, and live and dead swap after each
  // eight; a restart at a corner would break the string at 20 or 24.
  for (int i = 0; i < 20 + 4 + 20; ++i) want += (i / 8) % 2 ? '0' : '1';
  EXPECT_EQ(maskString(SpanLog::all()), want);
}

TEST_F(LineTest, StippleStageCountsFragmentsOrStepsAndKeepsItsPhase) {
  NSpan& sp = cpd->span;
  node->next[25] = _NNullProc;
  stipple(0x0001, 3);
  sp.stippleStarted = 1;
  _NSpanLineStippleReset(ctx, node);
  EXPECT_EQ(sp.stippleRepeat, 3);
  EXPECT_EQ(sp.stipplePattern, 1u);
  // Feeds the stage one span of n live fragments without a rasteriser and returns the mask it
  // hands on. The mask is refilled on each call because the stage kills fragments in place.
  auto span = [&](int32_t n) {
    sp.length = n;
    std::fill_n(sp.pMask, n, SPAN_LIVE);
    SpanLog::spans.clear();
    _NSpanLineStipple(ctx, node);
    return maskString(SpanLog::all());
  };
  // Pattern 0x0001 at repeat 3 has a period of 48 fragments, so this span uses it up exactly and
  // the continued phase opens with the live bit again.
  EXPECT_EQ(span(48), std::string(3, '1') + std::string(45, '0'));
  // A chunked primitive continues the phase; a new one restarts.
  sp.stippleStarted = 0;
  _NSpanLineStippleReset(ctx, node);
  EXPECT_EQ(span(3), "111");
  sp.stippleStarted = 1;
  _NSpanLineStippleReset(ctx, node);
  // Three live fragments have just been used, so a continued phase would begin dead; the leading
  // 111 proves the restart.
  EXPECT_EQ(span(4), "1110");
  // Antialiased spans count steps of three fragments.
  node->feature = 0x10000000;
  _NSpanLineStippleReset(ctx, node);
  // Repeat 3 now covers three steps of three fragments, so nine are live before the first dead
  // step.
  EXPECT_EQ(span(12), "111111111000");
}

// Antialiased lines.
class SmoothLineTest : public LineTest {};

// Each step along the major axis gives three fragments across the line. Their expected weights fit
// 1 - 2d / 3, with d the distance from the line in pixels: 1 at the centre, 2 / 3 at half a pixel,
// 1 / 3 at one pixel and 0 at one and a half.
TEST_F(SmoothLineTest, WeightsAcrossTheLine) {
  struct Case {
    const char* name;
    int32_t wy;
    float w[3];
  };
  const Case cases[] = {{"through centres", 8 * 20, {1.0f / 3, 1.0f, 1.0f / 3}},
                        {"halfway between rows", 8 * 20 - 4, {2.0f / 3, 2.0f / 3, 0.0f}}};
  for (const Case& k : cases) {
    SpanLog::spans.clear();
    RV a{8 * 10, k.wy}, b{8 * 20, k.wy};
    std::copy_n(std::begin({30.0f, 60.0f, 90.0f, 0.5f}), 4, a.c);
    run(_NRasterLineSmooth, {a, b});
    ASSERT_EQ(SpanLog::spans.size(), 1u);
    const std::vector<Frag>& f = SpanLog::spans[0].f;
    // Columns 10 to 20 are both included, unlike the aliased lines, which leave out their end
    // pixel.
    ASSERT_EQ(f.size(), 33u) << k.name;  // 11 steps
    EXPECT_EQ(SpanLog::spans[0].major, 0);
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(f[i].x, 10) << k.name;
      EXPECT_EQ(f[i].y, 19 + i) << k.name;
      EXPECT_NEAR(f[i].r, 30.0f * k.w[i], 1e-5) << k.name;
      EXPECT_NEAR(f[i].b, 90.0f * k.w[i], 1e-4) << k.name;
      EXPECT_EQ(f[i].a, 0.5f) << k.name;
    }
  }
  // The alpha form scales alpha too.
  SpanLog::spans.clear();
  RV a{8 * 10, 8 * 20}, b{8 * 20, 8 * 20};
  a.c[3] = 0.9f;
  run(_NRasterLineSmoothAlpha, {a, b});
  ASSERT_FALSE(SpanLog::spans.empty());
  // The outer fragment has weight 1 / 3, so 0.9 becomes 0.3, while the centre keeps the full 0.9.
  EXPECT_NEAR(SpanLog::spans[0].f[0].a, 0.3f, 1e-6);
  EXPECT_NEAR(SpanLog::spans[0].f[1].a, 0.9f, 1e-6);
}

TEST_F(SmoothLineTest, EveryOctantFollowsTheIdealLine) {
  // Each step's middle fragment is the pixel nearest the line at the major pixel's centre,
  // and the steps run one major pixel at a time from the start.
  const int32_t ax = 8 * 100 + 3, ay = 8 * 60 + 5;
  // The deltas are in eighths of a pixel and both start coordinates lie off a pixel centre, so the
  // minor position has to be corrected for the subpixel start as well as for the slope.
  for (auto [dx, dy] : std::vector<std::pair<int32_t, int32_t>>{
           {141, 37}, {37, 141}, {-37, 141}, {-141, 37}, {-141, -37}, {-37, -141}, {37, -141},
           {141, -37}, {100, 100}, {-100, 100}}) {
    SpanLog::spans.clear();
    RV a{ax, ay};
    a.c[0] = 90.0f;
    run(_NRasterLineSmooth, {a, RV{ax + dx, ay + dy}});
    std::vector<Frag> f = SpanLog::all();
    ASSERT_FALSE(f.empty());
    ASSERT_EQ(f.size() % 3, 0u);
    // Equal extents are x-major here, the opposite of the aliased rule in bresenhamOracle, and the
    // two diagonal cases hold the span's major value to it.
    bool yMajor = std::abs(dx) < std::abs(dy);
    float mA = float(yMajor ? ay : ax), nA = float(yMajor ? ax : ay);
    float ratio = float(yMajor ? dx : dy) / float(yMajor ? dy : dx);
    int32_t mdir = (yMajor ? dy : dx) >= 0 ? 1 : -1;
    int32_t first = ((yMajor ? ay : ax) + 4) >> 3;
    for (size_t i = 0; i < f.size(); i += 3) {
      int32_t P = yMajor ? f[i + 1].y : f[i + 1].x, Q = yMajor ? f[i + 1].x : f[i + 1].y;
      EXPECT_EQ(P, first + mdir * int32_t(i / 3)) << dx << "," << dy;
      // The ideal minor position, in eighths, at the centre of major pixel P. The nearest pixel
      // can be at most 4 eighths away; the extra 0.001 below allows for rounding.
      float ideal = nA + ratio * (8.0f * float(P) - mA);
      EXPECT_LE(std::fabs(8.0f * float(Q) - ideal), 4.001f) << dx << "," << dy << " step " << i / 3;
      EXPECT_GE(f[i + 1].r, f[i].r);  // the middle weight is the largest
      EXPECT_GE(f[i + 1].r, f[i + 2].r);
      EXPECT_GT(f[i + 1].r, 0.0f);
    }
    EXPECT_EQ(SpanLog::spans.back().major, yMajor ? 1 : 0);
  }
}

TEST_F(SmoothLineTest, LongSegmentsGoInSpansOf428Steps) {
  // The line reaches x = 999, so the buffer is widened to keep clipping out of the count.
  resizeBuffer(2048, 64);
  run(_NRasterLineSmooth, {RV{0, 8 * 30}, RV{8 * 999, 8 * 30}});
  // The 1,000 steps split into 428, 428 and 144, with three fragments a step: 1,284, 1,284 and
  // 432.
  ASSERT_EQ(SpanLog::spans.size(), 3u);
  EXPECT_EQ(SpanLog::spans[0].f.size(), 1284u);
  EXPECT_EQ(SpanLog::spans[1].f.size(), 1284u);
  EXPECT_EQ(SpanLog::spans[2].f.size(), 432u);
  EXPECT_EQ(SpanLog::spans[1].f[0].x, 428);
  EXPECT_EQ(SpanLog::spans[2].f.back().x, 999);
}

// The coverage replaces the low four bits of the index, scaled to 15. Index 37 has base 32, so
// weight 1 / 3 gives 37 and full weight gives 47; index 200 has base 192 and gives 197 and 207. In
// the varying case the base itself moves, from 32 at the start to 48 at the end.
TEST_F(SmoothLineTest, ColourIndexBaseIsTheLinesOwnIndex) {
  struct Case {
    const char* name;
    float ia, ib;
    uint32_t feature;
    float first[3], last[3];
  };
  const Case cases[] = {
      {"constant 37", 37, 37, 0, {37, 47, 37}, {37, 47, 37}},
      {"constant 200", 200, 200, 0, {197, 207, 197}, {197, 207, 197}},
      {"varying 32 to 63", 32, 63, 0x2, {37, 47, 37}, {53, 63, 53}},
  };
  for (const Case& k : cases) {
    SpanLog::spans.clear();
    RV a{8 * 10, 8 * 20}, b{8 * 40, 8 * 20};
    a.c[0] = k.ia;
    b.c[0] = k.ib;
    node->feature = k.feature;
    run(_NRasterLineSmoothIndex, {a, b});
    std::vector<Frag> f = SpanLog::all();
    ASSERT_EQ(f.size(), 93u) << k.name;
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(f[i].r, k.first[i]) << k.name << " " << i;
      EXPECT_EQ(f[f.size() - 3 + i].r, k.last[i]) << k.name << " " << i;
    }
  }
}

TEST_F(SmoothLineTest, ColourIndexLinesAreStippledPerMajorStep) {
  stipple(0x00ff, 1);
  run(_NRasterLineSmoothIndex, {RV{8 * 10, 8 * 20}, RV{8 * 26, 8 * 20}});
  std::vector<Frag> f = SpanLog::all();
  ASSERT_EQ(f.size(), 51u);  // 17 steps
  // Steps 0 to 7 are live, 8 to 15 dead and step 16 wraps to bit 0, each three fragments wide.
  std::string want = std::string(24, '1') + std::string(24, '0') + "111";
  EXPECT_EQ(maskString(f), want);
  // Not on polygon outlines: the stipple stage does it there.
  SpanLog::spans.clear();
  opcode(66);
  stipple(0x00ff, 1);
  run(_NRasterLineSmoothIndex, {RV{8 * 10, 8 * 20}, RV{8 * 26, 8 * 20}});
  EXPECT_EQ(maskString(SpanLog::all()), std::string(51, '1'));
}

// Both ends at the same point give no direction to follow, so a smooth segment draws nothing,
// where an aliased one still draws a pixel.
TEST_F(SmoothLineTest, ZeroLengthSegmentIsSkipped) {
  run(_NRasterLineSmooth, {RV{80, 80}, RV{80, 80}});
  EXPECT_TRUE(SpanLog::spans.empty());
}

// Spans are cut to the buffer and the clip rectangles before they are filled.
TEST_F(LineTest, SegmentsBeyondTheBufferAreCutAndStepThroughWhatTheyLeaveOut) {
  RV a = px(-5000, 100), b = px(5000, 300);
  a.z = 0;
  b.z = 10000000;
  a.c[0] = 0;
  b.c[0] = 1000;
  // This joins the 0x10 and 0x2 of the attribute test, so that both depth and smooth colour are
  // stepped across the part that is cut off.
  node->feature = 0x12;
  run(_NRasterLineInterp, {a, b});
  std::vector<Frag> f = SpanLog::all();
  // The segment is x-major and spans the whole width, so exactly one fragment is left for each
  // column.
  ASSERT_EQ(f.size(), size_t(kFixtureWidth));
  EXPECT_EQ(f.front().x, 0);
  EXPECT_EQ(f.back().x, kFixtureWidth - 1);
  // Fragment 5000 (x = 0) holds what 5000 repeated additions give.
  float r = 0, dr = 1000.0f * reciprocalTable()[10000];
  uint32_t z = 0;
  // The depth step is truncated to an integer once and then added repeatedly, so its rounding
  // error grows with the distance and has to be reproduced, not recomputed from the ends.
  int32_t dz = _NTruncToInt(reciprocalTable()[10000] * 10000000.0f);
  // Multiplying dr by 5,000 would round once instead of 5,000 times and could differ in the last
  // bits, which the exact comparison below would reject.
  for (int i = 0; i < 5000; ++i) {
    r += dr;
    z += uint32_t(dz);
  }
  EXPECT_EQ(f.front().r, r);
  EXPECT_EQ(f.front().z, z);
  EXPECT_EQ(f.front().y, bresenhamOracle(-5000, 100, 5000, 300)[5000].second);
  // Past the reciprocal table the slope is a division.
  SpanLog::spans.clear();
  run(_NRasterLineInterp, {px(-6000, 100), px(6000, 100)});
  ASSERT_FALSE(SpanLog::spans.empty());
  // Wholly outside: no span at all.
  SpanLog::spans.clear();
  run(_NRasterLineInterp, {px(700, 10), px(900, 10)});
  run(_NRasterLineSmooth, {px(700, 10), px(900, 10)});
  EXPECT_TRUE(SpanLog::spans.empty());
}

// The length is 3,000 without its end pixel, cut into 1,284, 1,284 and 432. The first x of each
// following span continues where the previous one stopped, with no gap or repeat.
TEST_F(LineTest, AliasedSegmentsLongerThanASpanGoInConsecutiveSpans) {
  resizeBuffer(4096, 16);
  run(_NRasterLineFlat, {px(0, 5), px(3000, 5)});
  ASSERT_EQ(SpanLog::spans.size(), 3u);
  EXPECT_EQ(SpanLog::spans[0].f.size(), 1284u);
  EXPECT_EQ(SpanLog::spans[1].f.size(), 1284u);
  EXPECT_EQ(SpanLog::spans[2].f.size(), 432u);
  EXPECT_EQ(SpanLog::spans[1].f[0].x, 1284);
  EXPECT_EQ(SpanLog::spans[2].f.back().x, 2999);
}

// Wide lines.
class WideLineTest : public LineTest {
 protected:
  // The wide-line stage takes the place of the render stage, so each span the rasteriser makes
  // goes through it before it is logged.
  void SetUp() override {
    LineTest::SetUp();
    node->next[kStageRender] = _NSpanWideLine;
  }
  void width(float w) { N_SetAttrWord(91, W(w)); }
};

TEST_F(WideLineTest, PassesAcrossTheMinorAxis) {
  struct Case {
    const char* name;
    float width;
    RV a, b;
    std::vector<int32_t> offsets;
  };
  // The passes number the whole part of the width, at least one, and NaN counts as one. They start
  // half that number from the line, rounded down: width 4 starts at -2 and 2.9 is treated as 2 and
  // starts at -1. Y-major lines mirror the offsets and run from positive to negative.
  const std::vector<Case> cases = {
      {"x-major width 3", 3.0f, px(10, 20), px(14, 21), {-1, 0, 1}},
      {"y-major width 3", 3.0f, px(10, 20), px(11, 24), {1, 0, -1}},
      {"x-major width 2.9", 2.9f, px(10, 20), px(14, 21), {-1, 0}},
      {"y-major width 2.9", 2.9f, px(10, 20), px(11, 24), {1, 0}},
      {"width 1.5", 1.5f, px(10, 20), px(14, 21), {0}},
      {"x-major width 4", 4.0f, px(10, 20), px(14, 21), {-2, -1, 0, 1}},
      {"NaN width", NAN, px(10, 20), px(14, 21), {0}},
  };
  for (const Case& k : cases) {
    SpanLog::spans.clear();
    width(k.width);
    run(_NRasterLineFlat, {k.a, k.b});
    Pixels thin = bresenhamOracle(k.a.x / 8, k.a.y / 8, k.b.x / 8, k.b.y / 8);
    // The test for an empty log comes before the size assertion, so a run without spans reports a
    // failure instead of reading a missing element.
    bool yMajor = SpanLog::spans.empty() ? false : SpanLog::spans[0].major == 1;
    ASSERT_EQ(SpanLog::spans.size(), k.offsets.size()) << k.name;
    for (size_t p = 0; p < k.offsets.size(); ++p) {
      Pixels want = thin;
      // The shift is on the minor axis, x for a y-major line and y otherwise.
      for (auto& q : want) (yMajor ? q.first : q.second) += k.offsets[p];
      EXPECT_EQ(SpanLog::spans[p].live(), want) << k.name << " pass " << p;
    }
  }
}

// A stand-in for the stages after the wide-line stage: texels into s, t and q, a blended
// colour, a clip that shortens the span and a test that kills fragments, as those stages
// rewrite the span; it records what it was handed.
void rewritingStage(NContext* c, NPipeStage* node) {
  // The span is logged before it is changed, so the log shows what the wide-line stage handed
  // over, not this stage's own output.
  SpanLog::stage(c, node);
  NSpan& s = node->pCommonPipeData->span;
  for (int32_t i = 0; i < s.length; ++i) {
    s.pS[i] = 0.25f;
    s.pT[i] = 0.5f;
    s.pQ[i] = 0.75f;
    s.pRed[i] = s.pRed[i] * 0.5f + 100.0f;
    s.pAlpha[i] = 0.125f;
    s.pZ[i] = 7;
    if (i % 3 == 0) s.pMask[i] = SPAN_DEAD;
  }
  s.length = std::max(s.length - 2, 0);
  // These values are meant to be noticed: if the wide-line stage did not put the stipple state
  // back, the next pass would be logged with 99 and 0x1234.
  s.stippleCount = 99;
  s.stipplePattern = 0x1234;
}

// The comparison is exact and leaves out x and y, which the caller checks on their own.
bool sameAttributes(const Frag& a, const Frag& b) {
  return a.mask == b.mask && a.r == b.r && a.g == b.g && a.b == b.b && a.a == b.a && a.s == b.s &&
         a.t == b.t && a.q == b.q && a.z == b.z;
}

TEST_F(WideLineTest, EveryPassEqualsAThinLineAtItsOffset) {
  // A textured, blended, smooth-shaded line with depth: each pass of the width-3 line hands
  // on exactly what a thin line moved by that pass's offset hands on.
  node->feature = 0x400 | 0x2000 | 0x10 | 0x2 | 0x8 | 0x1;
  node->next[26] = rewritingStage;
  RV a = px(10, 20), b = px(40, 29);
  a.z = 100;
  b.z = 9000;
  std::copy_n(std::begin({10.0f, 20.0f, 30.0f, 0.25f}), 4, a.c);
  std::copy_n(std::begin({200.0f, 100.0f, 0.0f, 1.0f}), 4, b.c);
  std::copy_n(std::begin({0.0f, 0.0f, 0.0f, 1.0f}), 4, a.t);
  std::copy_n(std::begin({1.0f, 3.0f, 0.0f, 0.5f}), 4, b.t);
  // Recognisable values to find again in each pass, unlike those that rewritingStage writes.
  cpd->span.stippleCount = 2;
  cpd->span.stipplePattern = 0xf0f0;
  width(3.0f);
  run(_NRasterLineInterp, {a, b});
  std::vector<CapturedSpan> wide = SpanLog::spans;
  ASSERT_EQ(wide.size(), 3u);
  // The reference runs have no wide-line stage: rewritingStage sits directly behind the
  // rasteriser, and each run draws one thin line.
  width(1.0f);
  node->next[kStageRender] = rewritingStage;
  for (int p = 0; p < 3; ++p) {
    SpanLog::spans.clear();
    // The previous run ended in rewritingStage, which changed both fields, so they are set again
    // before each reference line.
    cpd->span.stippleCount = 2;
    cpd->span.stipplePattern = 0xf0f0;
    RV pa = a, pb = b;
    // One pixel is eight units, so p = 0, 1, 2 moves the line by -1, 0 and 1 rows, the offsets of
    // an x-major line of width 3.
    pa.y += 8 * (p - 1);
    pb.y += 8 * (p - 1);
    run(_NRasterLineInterp, {pa, pb});
    ASSERT_EQ(SpanLog::spans.size(), 1u);
    const CapturedSpan& thin = SpanLog::spans[0];
    ASSERT_EQ(wide[p].f.size(), thin.f.size()) << "pass " << p;
    for (size_t i = 0; i < thin.f.size(); ++i) {
      EXPECT_EQ(wide[p].f[i].x, thin.f[i].x) << "pass " << p << " fragment " << i;
      EXPECT_EQ(wide[p].f[i].y, thin.f[i].y) << "pass " << p << " fragment " << i;
      EXPECT_TRUE(sameAttributes(wide[p].f[i], thin.f[i])) << "pass " << p << " fragment " << i;
    }
    EXPECT_EQ(wide[p].stippleCount, 2) << "pass " << p;
    EXPECT_EQ(wide[p].stipplePattern, 0xf0f0u) << "pass " << p;
  }
}

// The following stage kills fragments 0, 3, 6 and so on in the first pass. The second must bring
// those back to life, yet leave dead the twelve that the stipple had killed before.
TEST_F(WideLineTest, StippledFragmentsStayDeadInEveryPass) {
  width(2.0f);
  stipple(0x000f, 1);
  node->next[26] = rewritingStage;
  run(_NRasterLineFlat, {px(10, 20), px(26, 20)});
  ASSERT_EQ(SpanLog::spans.size(), 2u);
  EXPECT_EQ(maskString(SpanLog::spans[0].f), "1111000000000000");
  EXPECT_EQ(maskString(SpanLog::spans[1].f), "1111000000000000");
}

TEST_F(WideLineTest, NoWiderThanTheWidestLine) {
  width(1e9f);
  run(_NRasterLineFlat, {px(100, 240), px(104, 240)});
  // The width is clamped, and the first and last rows, 112 and 367, show 256 passes with the
  // even-width offsets -128 to 127.
  ASSERT_EQ(SpanLog::spans.size(), size_t(kNLineWidthMax));
  EXPECT_EQ(SpanLog::spans.front().f[0].y, 240 - 128);
  EXPECT_EQ(SpanLog::spans.back().f[0].y, 240 + 127);
}

TEST_F(WideLineTest, EmptySpanPassesOnce) {
  width(3.0f);
  // With no fragments to copy the stage still hands the span on, once and not three times, so the
  // stages after it see the empty span.
  cpd->span.length = 0;
  _NSpanWideLine(ctx, node);
  ASSERT_EQ(SpanLog::spans.size(), 1u);
  EXPECT_TRUE(SpanLog::spans[0].f.empty());
}

// Through the pipeline: a line across a 2,048-pixel viewport, on the software path.
class WideViewportTest : public VertexTest {};

TEST_F(WideViewportTest, LinesAcrossTheViewportStayInTheirSpans) {
  drawBuffer.width = 2048;
  drawBuffer.height = 64;
  GLBuffer* list[] = {&drawBuffer};
  N_SetBuffers(1, list);
  // A rectangle is two packed corners with y in the upper and x in the lower sixteen bits, here
  // (0, 0) and (2048, 64).
  const uint32_t rect[2] = {0, (64u << 16) | 2048u};
  N_SetClipRects(1, rect);
  const int32_t vp[4] = {0, 0, 2047, 63};
  N_SetAttr(51, vp);
  zebInstallSelector(ZebSeams::softwareSelector);
  zebInstallStage(83, SpanLog::stage);
  struct Case {
    const char* name;
    float width;
    uint32_t smooth, stippleRepeat;
    size_t passes, perStep;
  };
  const Case cases[] = {{"thin", 1.0f, 0, 1, 1, 1},
                        {"wide stippled", 3.0f, 0, 255, 3, 1},
                        {"smooth index", 1.0f, 1, 1, 1, 3}};
  for (const Case& k : cases) {
    SpanLog::spans.clear();
    N_SetAttrWord(91, W(k.width));
    N_SetAttrWord(100, k.smooth);
    N_SetAttrWord(88, k.smooth);  // antialiased lines in colour-index mode go to software
    // The multiplication by 65537 puts the sixteen-bit pattern in both halves of the word, giving
    // 0x00ff00ff; the other cases use a solid pattern.
    N_SetAttrWord(92, k.stippleRepeat > 1 ? 0x00ffu * 65537u : 0xffffffffu);
    N_SetAttrWord(93, k.stippleRepeat);
    draw(64, kPos3, {at(-1.0f, 0.1f), at(1.0f, -0.1f)});
    ASSERT_FALSE(SpanLog::spans.empty()) << k.name;
    size_t total = 0;
    for (const CapturedSpan& s : SpanLog::spans) {
      EXPECT_LE(s.f.size(), size_t(kSpanEntries)) << k.name;
      for (const Frag& g : s.f) {
        EXPECT_GE(g.x, 0) << k.name;
        EXPECT_LT(g.x, 2048) << k.name;
      }
      total += s.f.size();
    }
    // One step for each of the 2,048 columns, times the passes of the width and the fragments of a
    // step: 2,048 for the thin line and 6,144 for the other two.
    EXPECT_EQ(total, 2048 * k.passes * k.perStep) << k.name;
  }
}

}  // namespace
