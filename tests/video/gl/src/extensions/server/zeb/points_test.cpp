// Software point rasterisers, by the runs they hand on.
#include <cmath>
#include <map>

#include "raster_support.h"

namespace {

// Tests set the size and clip rectangles, run a rasteriser on points and then read the captured
// spans from SpanLog. Spans pile up from run to run, so a test that runs twice clears
// SpanLog::spans in between unless it wants both results.
class PointTest : public RasterTest {
 protected:
  void SetUp() override {
    RasterTest::SetUp();
    opcode(63);
    SpanLog::runs = true;
  }
  void size(float s) { N_SetAttrWord(90, W(s)); }
  // Each rectangle is {x0, y0, x1, y1} with x1 and y1 exclusive. It is packed into two words with
  // x in the low half and y in the high half, so {0, 0, 11, 480} becomes 0 and 480 << 16 | 11.
  void clipRects(std::vector<std::array<uint32_t, 4>> rects) {
    std::vector<uint32_t> words;
    for (auto r : rects) words.insert(words.end(), {r[1] << 16 | r[0], r[3] << 16 | r[2]});
    N_SetClipRects(int(rects.size()), words.data());
    revalidate();
  }
  // Fragments by pixel; a pixel met twice fails.
  std::map<std::pair<int32_t, int32_t>, Frag> byPixel() {
    std::map<std::pair<int32_t, int32_t>, Frag> m;
    // emplace leaves the first fragment in place when a pixel repeats, and the failed expectation
    // does not stop the test, so callers still get a usable map.
    for (const Frag& f : SpanLog::all()) EXPECT_TRUE(m.emplace(std::make_pair(f.x, f.y), f).second);
    return m;
  }
};

struct Box {
  int32_t x0, x1, y0, y1;  // inclusive
  bool operator==(const Box&) const = default;
};
std::ostream& operator<<(std::ostream& o, const Box& b) {
  return o << "columns " << b.x0 << "-" << b.x1 << " rows " << b.y0 << "-" << b.y1;
}

Box covered(const std::vector<Frag>& f) {
  // The limits start inverted so that the first fragment sets all four. An empty list returns them
  // unchanged, which matches no expected box.
  Box b{INT32_MAX, INT32_MIN, INT32_MAX, INT32_MIN};
  for (const Frag& g : f) {
    b.x0 = std::min(b.x0, g.x);
    b.x1 = std::max(b.x1, g.x);
    b.y0 = std::min(b.y0, g.y);
    b.y1 = std::max(b.y1, g.y);
  }
  return b;
}

struct SizeCase {
  std::string name;
  float size;
  // Position in eighths of a pixel: 80 is the centre of pixel 10, and 84 is halfway to pixel 11,
  // which size 1 rounds up to.
  int32_t wx, wy;
  Box want;
};

// GoogleTest finds this by its name and prints the case's name as the parameter.
void PrintTo(const SizeCase& k, std::ostream* o) { *o << k.name; }

class PointSizeTest : public PointTest, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(PointSizeTest, CoversItsSquare) {
  const SizeCase& k = GetParam();
  size(k.size);
  run(_NRasterPoint, {RV{k.wx, k.wy}});
  std::vector<Frag> f = SpanLog::all();
  Box b = covered(f);
  EXPECT_EQ(b, k.want) << k.name;
  // The box only knows the extremes, so the count is checked too: size 3 needs 3 x 3 = 9
  // fragments, and a hole inside the square would leave fewer.
  EXPECT_EQ(f.size(), size_t((b.x1 - b.x0 + 1) * (b.y1 - b.y0 + 1))) << k.name;
  // One run per row.
  EXPECT_EQ(SpanLog::spans.size(), size_t(b.y1 - b.y0 + 1)) << k.name;
}

std::vector<SizeCase> sizeCases() {
  std::vector<SizeCase> v = {
      {"Size1", 1.0f, 80, 80, {10, 10, 10, 10}},
      {"Size1Rounds", 1.0f, 84, 83, {11, 11, 10, 10}},
      {"Size1_4IsSize1", 1.4f, 84, 83, {11, 11, 10, 10}},
      {"Size1_5IsSize2", 1.5f, 80, 80, {10, 11, 10, 11}},
      {"Size3", 3.0f, 80, 80, {9, 11, 9, 11}},
      {"Size3Rounds", 3.0f, 84, 84, {10, 12, 10, 12}},
      {"Size5", 5.0f, 80, 80, {8, 12, 8, 12}},
  };
  // Size 2 at each eighth of a pixel: the two rows (and columns) nearest the point's
  // position. At 4/8 the position is a pixel centre and the tie goes down the screen, as
  // it goes right for columns.
  for (int j = 0; j < 8; ++j) {
    // 76 + j eighths is 9.5 + j / 8 pixels. For j = 3 that is 9.875, nearest to 9 and 10; for j =
    // 4 it is exactly 10, where 9 and 11 tie and 11 is taken.
    int32_t lo = j < 4 ? 9 : 10;
    v.push_back({"Size2Row" + std::to_string(j), 2.0f, 80, 76 + j, {10, 11, lo, lo + 1}});
    v.push_back({"Size2Column" + std::to_string(j), 2.0f, 76 + j, 80, {lo, lo + 1, 10, 11}});
  }
  return v;
}

INSTANTIATE_TEST_SUITE_P(Points, PointSizeTest, ::testing::ValuesIn(sizeCases()),
                         [](const ::testing::TestParamInfo<SizeCase>& i) { return i.param.name; });

TEST_F(PointTest, WidePointsAreCutToTheClipRectangles) {
  size(5.0f);
  // Size 5 around (0, 1) spans columns -2 to 2 and rows -1 to 3, which leaves rows 0 to 3 inside
  // the buffer.
  run(_NRasterPoint, {px(0, 1)});
  ASSERT_EQ(SpanLog::spans.size(), 4u);
  for (const CapturedSpan& s : SpanLog::spans) {
    ASSERT_EQ(s.f.size(), 3u);  // columns 0-2 of -2..2
    EXPECT_EQ(s.f[0].x, 0);
  }
  EXPECT_EQ(SpanLog::spans[0].f[0].y, 0);  // row -1 is left out
  // Two rectangles: a run for each part, in list order.
  SpanLog::spans.clear();
  clipRects({{0, 0, 11, 480}, {11, 0, 640, 480}});
  run(_NRasterPoint, {px(10, 10)});
  // Five rows for each rectangle: spans 0-4 hold columns 8-10 from the first, spans 5-9 hold
  // columns 11-12 from the second.
  ASSERT_EQ(SpanLog::spans.size(), 10u);
  EXPECT_EQ(SpanLog::spans[0].f.size(), 3u);
  EXPECT_EQ(SpanLog::spans[5].f.size(), 2u);
  EXPECT_EQ(SpanLog::spans[5].f[0].x, 11);
  // The rectangles are relative to the draw buffer's origin.
  SpanLog::spans.clear();
  drawBuffer.xOrigin = 100;
  drawBuffer.yOrigin = 50;
  clipRects({{0, 0, 11, 480}});
  // (110, 60) is (10, 10) from the origin, so the rectangle's exclusive edge at 11 falls at window
  // column 111 and columns 108-110 remain.
  run(_NRasterPoint, {px(110, 60)});
  ASSERT_EQ(SpanLog::spans.size(), 5u);
  EXPECT_EQ(SpanLog::spans[0].f.size(), 3u);
  EXPECT_EQ(SpanLog::spans[0].f.back().x, 110);
}

TEST_F(PointTest, WithoutClipRectanglesOnlyASinglePixelPointGoesOn) {
  load({px(10, 10)});
  ctx->d.clipRectCount = 0;
  // Both rasterisers must hand on nothing at these sizes. At size 1 only _NRasterPoint is checked,
  // and it still sends its one run although the count is 0.
  for (float s : {2.0f, 5.0f}) {
    size(s);
    _NRasterPoint(ctx, node);
    _NRasterPointSmooth(ctx, node);
  }
  EXPECT_TRUE(SpanLog::spans.empty());
  size(1.0f);
  _NRasterPoint(ctx, node);
  EXPECT_EQ(SpanLog::spans.size(), 1u);
}

TEST_F(PointTest, VertexAttributesAreCopied) {
  RV v = px(20, 20);
  v.z = 12345;
  std::copy_n(std::begin({10.0f, 20.0f, 30.0f, 0.5f}), 4, v.c);
  std::copy_n(std::begin({0.25f, 0.75f, 0.0f, 1.0f}), 4, v.t);
  node->feature = 0x400;
  size(2.0f);
  run(_NRasterPoint, {v, px(40, 40)});
  std::vector<Frag> f = SpanLog::all();
  // Size 2 gives 2 x 2 fragments a point, so indices 0-3 belong to the first point and 4-7 to the
  // second.
  ASSERT_EQ(f.size(), 8u);
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(f[i].r, 10.0f);
    EXPECT_EQ(f[i].a, 0.5f);
    EXPECT_EQ(f[i].z, 12345u);
    EXPECT_EQ(f[i].s, 0.25f);
    EXPECT_EQ(f[i].t, 0.75f);
    EXPECT_EQ(f[i].q, 1.0f);
    EXPECT_EQ(f[i].mask, SPAN_LIVE);
  }
  EXPECT_EQ(f[4].r, 0.0f);  // the second point has its own record
}

// Smooth points.
float coverage(int dx, int dy, float r) {
  float d = std::sqrt(float(dx * dx + dy * dy));
  return d <= r ? 1.0f : 1.0f - (d - r);
}

TEST_F(PointTest, SmoothWeights) {
  struct Case {
    float size;
    int32_t wx;
    int32_t centre;  // column and row of the disc's centre
    int32_t radius;
  };
  // The radius is half the size rounded down. An even size moves the centre: size 4 at 80 is
  // centred on 11, where size 5 at the same position is centred on 10.
  for (Case k : {Case{5.0f, 80, 10, 2}, Case{4.0f, 80, 11, 2}, Case{7.0f, 80, 10, 3},
                 Case{8.0f, 84, 11, 4}}) {
    SpanLog::spans.clear();
    size(k.size);
    RV v{k.wx, k.wx};
    std::copy_n(std::begin({100.0f, 50.0f, 20.0f, 0.8f}), 4, v.c);
    run(_NRasterPointSmooth, {v});
    // 2r + 1 rows of 2r + 1 fragments, whatever the size's parity.
    ASSERT_EQ(SpanLog::spans.size(), size_t(2 * k.radius + 1)) << k.size;
    for (const CapturedSpan& s : SpanLog::spans) {
      ASSERT_EQ(s.f.size(), size_t(2 * k.radius + 1)) << k.size;
      for (const Frag& g : s.f) {
        float c = coverage(g.x - k.centre, g.y - k.centre, float(k.radius));
        bool live = c > 0.0f;
        // Uncovered pixels stay in the run with a mask of 0, so every row keeps its full length;
        // their colours are not compared.
        EXPECT_EQ(g.mask != 0, live) << k.size << " at " << g.x << "," << g.y;
        if (!live) continue;
        EXPECT_NEAR(g.r, 100.0f * c, 1e-3) << k.size << " at " << g.x << "," << g.y;
        EXPECT_NEAR(g.a, 0.8f * c, 1e-5) << k.size << " at " << g.x << "," << g.y;
      }
    }
  }
  // Size 5: the corners at distance sqrt 8 get about 0.17.
  SpanLog::spans.clear();
  size(5.0f);
  RV v = px(10, 10);
  v.c[0] = 1.0f;
  run(_NRasterPointSmooth, {v});
  std::map<std::pair<int32_t, int32_t>, Frag> m = byPixel();
  EXPECT_NEAR(m.at({8, 8}).r, 0.1716f, 1e-3);
  // Two rows above the centre is exactly the radius, which still counts as full coverage.
  EXPECT_EQ(m.at({10, 8}).r, 1.0f);
}

TEST_F(PointTest, SmoothIndexCarriesCoverageInTheLowBits) {
  size(5.0f);
  RV v = px(10, 10);
  v.c[0] = 32.0f;
  run(_NRasterPointSmoothIndex, {v});
  std::map<std::pair<int32_t, int32_t>, Frag> m = byPixel();
  // Coverage is scaled to 0-15 and added to the index: 32 + 15 at the centre, and about 32 + 2.57
  // at the corner.
  EXPECT_EQ(m.at({10, 10}).r, 47.0f);
  EXPECT_NEAR(m.at({8, 8}).r, 32.0f + 15.0f * 0.1716f, 1e-2);
}

TEST_F(PointTest, ClippedSmoothPointsKeepTheirDisc) {
  // The disc of the whole point, whatever part of it each rectangle keeps.
  size(7.0f);
  RV v = px(100, 100);
  std::copy_n(std::begin({200.0f, 100.0f, 50.0f, 1.0f}), 4, v.c);
  run(_NRasterPointSmooth, {v});
  std::map<std::pair<int32_t, int32_t>, Frag> whole = byPixel();
  // 7 x 7 pixels, the uncovered corners included, so the cut runs below are compared on their
  // masks as well.
  ASSERT_EQ(whole.size(), 49u);
  struct Case {
    const char* name;
    std::vector<std::array<uint32_t, 4>> rects;
    int32_t x0, x1, y0, y1;  // of the disc's pixels that must come, inclusive
  };
  const Case cases[] = {
      {"left half", {{0, 0, 101, 480}}, 97, 100, 97, 103},
      {"top corner", {{99, 0, 640, 99}}, 99, 103, 97, 98},
      {"two rectangles", {{0, 0, 101, 480}, {101, 0, 640, 480}}, 97, 103, 97, 103},
      {"two rectangles with a gap", {{0, 0, 99, 480}, {102, 0, 640, 480}}, 97, 103, 97, 103},
  };
  for (const Case& k : cases) {
    SpanLog::spans.clear();
    clipRects(k.rects);
    run(_NRasterPointSmooth, {v});
    std::map<std::pair<int32_t, int32_t>, Frag> got = byPixel();
    size_t expected = 0;
    for (auto& [p, f] : whole) {
      bool kept = p.first >= k.x0 && p.first <= k.x1 && p.second >= k.y0 && p.second <= k.y1;
      // The box in the case cannot express a hole, so the gap is recognised by its second
      // rectangle starting at 102, and columns 99-101 are taken out.
      bool inGap = k.rects.size() == 2 && k.rects[1][0] == 102 && p.first >= 99 && p.first < 102;
      kept = kept && !inGap;
      if (!kept) {
        EXPECT_EQ(got.count(p), 0u) << k.name << " " << p.first << "," << p.second;
        continue;
      }
      ++expected;
      ASSERT_EQ(got.count(p), 1u) << k.name << " " << p.first << "," << p.second;
      EXPECT_EQ(got.at(p).mask, f.mask) << k.name << " " << p.first << "," << p.second;
      // Exact equality, since cutting a run must not change the weight computed for a pixel that
      // stays.
      EXPECT_EQ(got.at(p).r, f.r) << k.name << " " << p.first << "," << p.second;
    }
    // The loop only visits pixels of the whole disc; the total also catches fragments outside it.
    EXPECT_EQ(got.size(), expected) << k.name;
  }
}

TEST_F(PointTest, HugePointsCoverTheBuffer) {
  // More than an int32_t can hold, so the point's extent has to be limited before it is used as
  // pixel coordinates.
  size(3e9f);
  run(_NRasterPoint, {px(10, 10)});
  EXPECT_EQ(covered(SpanLog::all()), (Box{0, kFixtureWidth - 1, 0, kFixtureHeight - 1}));
}

TEST_F(PointTest, RowsWiderThanASpanGoInPieces) {
  resizeBuffer(2048, 32);
  size(2001.0f);
  // The point reaches 1000 pixels each way, covering columns 0-2000 and all 32 rows. Each row of
  // 2001 splits into 1284 and 717 fragments, the second piece starting at column 1284.
  run(_NRasterPoint, {px(1000, 16)});
  ASSERT_EQ(SpanLog::spans.size(), 64u);  // 32 rows, two pieces each
  EXPECT_EQ(SpanLog::spans[0].f.size(), 1284u);
  EXPECT_EQ(SpanLog::spans[1].f.size(), 2001u - 1284u);
  EXPECT_EQ(SpanLog::spans[1].f[0].x, 1284);
}

}  // namespace
