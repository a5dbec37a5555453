// The software polygon path: triangle decomposition, outlines, the triangle rasteriser
// and faces drawn apart.
#include <array>
#include <cmath>
#include <map>
#include <set>

#include "qxl_fixture.h"
#include "system/qxl/qxpoly.h"
#include "vertex_support.h"

namespace {

// What stage 63's successor saw of one run.
struct SpanRun {
  int32_t x, y, length;
  std::vector<float> red, green;
  std::vector<uint32_t> z;
  int32_t count, reverse;
  float startA, dAdx, startS, dsdx;
};
std::vector<SpanRun> runs;

void captureRun(NContext*, NPipeStage* node) {
  const CommonPipeData& cpd = *node->pCommonPipeData;
  const NSpan& s = cpd.span;
  const NSpanSetup& su = *cpd.spanSetup;
  SpanRun r{s.pX[0], s.pY[0], s.length, {}, {}, {}, su.count, su.reverse, su.startA, su.dAdx, su.startS, su.dsdx};
  ASSERT_LE(s.length, kSpanEntries);
  for (int32_t i = 0; i < s.length; ++i) {
    EXPECT_EQ(s.pMask[i], SPAN_LIVE);
    r.red.push_back(s.pRed[i]);
    r.green.push_back(s.pGreen[i]);
    r.z.push_back(s.pZ[i]);
  }
  runs.push_back(std::move(r));
}

using Pixels = std::set<std::pair<int32_t, int32_t>>;  // (x, y)

Pixels covered(const std::vector<SpanRun>& from = runs) {
  Pixels p;
  for (const SpanRun& r : from)
    for (int32_t i = 0; i < r.length; ++i) EXPECT_TRUE(p.insert({r.x + i, r.y}).second) << "twice";
  return p;
}

NWindowVertex wv(int32_t x, int32_t y, int32_t z = 0) {
  NWindowVertex v{};
  v.x = x;
  v.y = y;
  v.z = z;
  return v;
}

// The exact coverage: pixel (p, r) when its sample (8p, 8r) lies in the rows yA <= 8r < yC
// and at or right of the left edge, strictly left of the right edge. Samples exactly on a
// sloped edge are left out of the comparison (onEdge).
struct Oracle {
  Pixels inside, onEdge;
};
// near: samples this close to a sloped edge, in 1/8 pixel, count as on it (edges
// stepped row by row in 16.16 drift by up to 1/65536 pixel a row).
Oracle exactCoverage(std::array<NWindowVertex, 3> v, int32_t x0, int32_t y0, int32_t x1, int32_t y1,
                     double near = 0) {
  std::sort(v.begin(), v.end(), [](const NWindowVertex& a, const NWindowVertex& b) { return a.y < b.y; });
  const NWindowVertex &a = v[0], &b = v[1], &c = v[2];
  Oracle o;
  if (c.y == a.y) return o;
  for (int32_t r = y0; r < y1; ++r) {
    const int64_t y = 8 * int64_t(r);
    if (y < a.y || y >= c.y) continue;
    // Long edge A-C and the short edge of this row, as x = num / den.
    auto edgeAt = [&](const NWindowVertex& p, const NWindowVertex& q, int64_t& num, int64_t& den) {
      den = q.y - p.y;
      num = int64_t(p.x) * den + (y - p.y) * (int64_t(q.x) - p.x);
    };
    int64_t ln, ld, sn, sd;
    edgeAt(a, c, ln, ld);
    if (y < b.y) edgeAt(a, b, sn, sd);
    else edgeAt(b, c, sn, sd);
    // Side by the middle vertex against the long edge at its row.
    const bool longLeft = int64_t(a.x) * ld + (int64_t(b.y) - a.y) * (int64_t(c.x) - a.x) <= int64_t(b.x) * ld;
    for (int32_t p = x0; p < x1; ++p) {
      const int64_t x = 8 * int64_t(p);
      const int64_t dl = x * ld - ln, ds = x * sd - sn;  // sign of x - edge
      const int64_t dLeft = longLeft ? dl : ds, dRight = longLeft ? ds : dl;
      const bool slopedL = longLeft ? (c.x != a.x) : (y < b.y ? b.x != a.x : c.x != b.x);
      const bool slopedR = longLeft ? (y < b.y ? b.x != a.x : c.x != b.x) : (c.x != a.x);
      const double dl8 = std::abs(double(longLeft ? dl : ds) / double(longLeft ? ld : sd));
      const double dr8 = std::abs(double(longLeft ? ds : dl) / double(longLeft ? sd : ld));
      if ((slopedL && (dLeft == 0 || dl8 <= near)) || (slopedR && (dRight == 0 || dr8 <= near))) {
        o.onEdge.insert({p, r});
        continue;
      }
      if (dLeft >= 0 && dRight < 0) o.inside.insert({p, r});
    }
  }
  return o;
}

class RasterTest : public ZebTest {
 protected:
  void SetUp() override {
    ZebTest::SetUp();
    runs.clear();
    _NValidate(ctx, ctx->d.dirty);
    node = &ctx->pipes[0].front;
    cpd = node->pCommonPipeData;
    cpd->spanSetup = &setup;
    node->next[63] = captureRun;
    node->feature = 0x2;
    ctx->d.compositeAffine = 1;
  }
  void TearDown() override {
    cpd->spanSetup = nullptr;
    ZebTest::TearDown();
  }
  // A draw buffer of its own size at (x, y) with one clip rectangle over it, or the given one.
  void resize(int32_t w, int32_t h, int32_t x = 0, int32_t y = 0) {
    drawBuffer.width = w;
    drawBuffer.height = h;
    drawBuffer.xOrigin = x;
    drawBuffer.yOrigin = y;
    clip(0, 0, w, h);
  }
  void clip(int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    ctx->d.clipRectCount = 1;
    ctx->d.clipRects[0][0] = x0;
    ctx->d.clipRects[0][1] = y0;
    ctx->d.clipRects[0][2] = x1;
    ctx->d.clipRects[0][3] = y1;
  }
  void raster(std::array<NWindowVertex, 3> v, std::array<std::array<float, 4>, 3> col = {}) {
    verts = v;
    colors = col;
    for (int k = 0; k < 3; ++k) {
      setup.vertex[k].window = &verts[k];
      setup.vertex[k].color = colors[k].data();
      setup.vertex[k].sq = setup.vertex[k].tq = 0;
      setup.vertex[k].q = 1;
    }
    _NRasterTriangle(ctx, node);
  }
  NPipeStage* node = nullptr;
  CommonPipeData* cpd = nullptr;
  NSpanSetup setup{};
  std::array<NWindowVertex, 3> verts{};
  std::array<std::array<float, 4>, 3> colors{};
};

}  // namespace

TEST_F(RasterTest, CoverageFollowsTheSampleRule) {
  struct Case {
    const char* name;
    std::array<NWindowVertex, 3> v;
  };
  const Case cases[] = {
      {"rows 0 and 1 of y = 0, 8, 16", {wv(0, 0), wv(80, 8), wv(0, 16)}},
      {"vertices on pixel centres", {wv(8, 8), wv(88, 8), wv(8, 88)}},
      {"same, other orientation", {wv(8, 8), wv(8, 88), wv(88, 8)}},
      {"flat bottom", {wv(40, 8), wv(8, 88), wv(88, 88)}},
      {"middle vertex left of the long edge", {wv(50, 3), wv(4, 47), wv(70, 100)}},
      {"middle vertex right of the long edge", {wv(10, 3), wv(90, 47), wv(30, 100)}},
      {"quarter-pixel vertices", {wv(2, 2), wv(78, 30), wv(34, 70)}},
      {"one-eighth ties on rows", {wv(17, 15), wv(95, 16), wv(41, 81)}},
      {"thin sliver", {wv(0, 0), wv(400, 3), wv(401, 5)}},
      {"tall and thin", {wv(100, 0), wv(101, 400), wv(104, 800)}},
      {"off the buffer's left and top", {wv(-100, -60), wv(120, 30), wv(-20, 140)}},
      {"negative slopes", {wv(300, 5), wv(20, 90), wv(250, 200)}},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(t.name);
    runs.clear();
    raster(t.v);
    const Oracle o = exactCoverage(t.v, 0, 0, kFixtureWidth, kFixtureHeight);
    Pixels got = covered();
    for (const auto& p : o.onEdge) got.erase(p);
    EXPECT_EQ(got, o.inside);
  }
}

TEST_F(RasterTest, EdgesThroughPixelColumnsAndRows) {
  // Left edge at x = 8 * 2 includes column 2, right edge at x = 8 * 6 excludes column 6;
  // top row y = 8 * 1 is drawn, bottom row y = 8 * 4 is not.
  raster({wv(16, 8), wv(48, 8), wv(16, 32)});
  raster({wv(48, 8), wv(48, 32), wv(16, 32)});
  Pixels expected;
  for (int32_t y = 1; y < 4; ++y)
    for (int32_t x = 2; x < 6; ++x) expected.insert({x, y});
  // The two halves of the square share their diagonal: every pixel once.
  EXPECT_EQ(covered(), expected);
}

TEST_F(RasterTest, RightToLeftRunsStartAtTheLeftmostPixel) {
  // Red grows by 1 per pixel to the right: R = x / 8 in 1/8-pixel units.
  const std::array<NWindowVertex, 3> v = {wv(400, 0), wv(0, 200), wv(480, 400)};
  raster(v, {{{50, 0, 0, 1}, {0, 0, 0, 1}, {60, 0, 0, 1}}});
  ASSERT_FALSE(runs.empty());
  for (const SpanRun& r : runs) {
    EXPECT_EQ(r.reverse, 1);
    for (int32_t i = 0; i < r.length; ++i) EXPECT_NEAR(r.red[i], float(r.x + i), 1e-2f) << r.y;
  }
  runs.clear();
  // Mirrored: left to right, not reversed.
  raster({wv(0, 0), wv(400, 200), wv(80, 400)}, {{{0, 0, 0, 1}, {50, 0, 0, 1}, {10, 0, 0, 1}}});
  for (const SpanRun& r : runs) {
    EXPECT_EQ(r.reverse, 0);
    for (int32_t i = 0; i < r.length; ++i) EXPECT_NEAR(r.red[i], float(r.x + i), 1e-2f) << r.y;
  }
}

TEST_F(RasterTest, SmoothAlphaStepsAlongRowsAndDown) {
  node->feature = 0x2 | 0x80 | 0x100;
  // A = y / 400 in pixels of 1/8: rows differ, runs step by x as well (A = (x + y) / 400).
  raster({wv(0, 0), wv(1600, 0), wv(0, 1600)}, {{{0, 0, 0, 0}, {0, 0, 0, 0.5f}, {0, 0, 0, 0.5f}}});
  ASSERT_GT(runs.size(), 100u);
  float previous = -1;
  for (const SpanRun& r : runs) {
    const float expected = float(r.x + r.y) / 400.0f;
    EXPECT_NEAR(r.startA, expected, 1e-4f);
    EXPECT_NEAR(r.dAdx, 1.0f / 400.0f, 1e-6f);
    EXPECT_GT(r.startA, previous);
    previous = r.startA;
    EXPECT_EQ(r.count, r.length);
  }
}

TEST_F(RasterTest, TextureSetUpFollowsTheTraversal) {
  // s x q = x / 800 and t x q = y / 800 in 1/8-pixel units (per pixel 0.01).
  node->feature = 0x2 | 0x400;
  for (bool reversed : {false, true}) {
    SCOPED_TRACE(reversed);
    runs.clear();
    const std::array<NWindowVertex, 3> v = reversed
        ? std::array<NWindowVertex, 3>{wv(400, 0), wv(0, 200), wv(480, 400)}
        : std::array<NWindowVertex, 3>{wv(0, 0), wv(400, 200), wv(80, 400)};
    verts = v;
    for (int k = 0; k < 3; ++k) {
      setup.vertex[k].window = &verts[k];
      setup.vertex[k].color = colors[k].data();
      setup.vertex[k].sq = float(v[k].x) / 800.0f;
      setup.vertex[k].tq = float(v[k].y) / 800.0f;
      setup.vertex[k].q = 1.0f;
    }
    _NRasterTriangle(ctx, node);
    ASSERT_FALSE(runs.empty());
    for (const SpanRun& r : runs) {
      // The start belongs to the long-edge end of the run; the step goes inwards.
      const int32_t startPixel = r.reverse ? r.x + r.length - 1 : r.x;
      EXPECT_EQ(r.reverse, reversed ? 1 : 0);
      EXPECT_NEAR(r.startS, float(startPixel) / 100.0f, 1e-4f);
      EXPECT_NEAR(r.dsdx, reversed ? -0.01f : 0.01f, 1e-6f);
    }
    // Without perspective q and its gradients are 0.
    EXPECT_EQ(setup.startQ, 0.0f);
    EXPECT_EQ(setup.dqdx, 0.0f);
    EXPECT_NEAR(setup.dtdy, 0.01f, 1e-6f);
  }
  // With perspective q runs along too: q = 1 + x / 800 in 1/8-pixel units.
  ctx->d.compositeAffine = 0;
  runs.clear();
  for (int k = 0; k < 3; ++k) setup.vertex[k].q = 1.0f + float(verts[k].x) / 800.0f;
  _NRasterTriangle(ctx, node);
  ASSERT_FALSE(runs.empty());
  EXPECT_NEAR(setup.dqdx, -0.01f, 1e-6f);  // the last triangle runs right to left
  EXPECT_NEAR(setup.dqdy, 0.0f, 1e-6f);
}

TEST_F(RasterTest, DegenerateTrianglesStayBounded) {
  // Collinear, a point and a horizontal line: no division by zero, nothing non-finite.
  for (const auto& v : {std::array<NWindowVertex, 3>{wv(0, 0), wv(80, 80), wv(160, 160)},
                        std::array<NWindowVertex, 3>{wv(40, 40), wv(40, 40), wv(40, 40)},
                        std::array<NWindowVertex, 3>{wv(0, 40), wv(80, 40), wv(160, 40)},
                        std::array<NWindowVertex, 3>{wv(40, 0), wv(40, 80), wv(40, 160)},
                        // A vertex that no transform left finite.
                        std::array<NWindowVertex, 3>{wv(INT32_MIN, INT32_MIN), wv(80, 80), wv(40, 160)}}) {
    runs.clear();
    raster(v, {{{10, 0, 0, 1}, {20, 0, 0, 1}, {30, 0, 0, 1}}});
    for (const SpanRun& r : runs)
      for (float x : r.red) EXPECT_TRUE(std::isfinite(x));
    EXPECT_LE(covered().size(), 21u);
  }
}

TEST_F(RasterTest, ThinTrianglesFarFromTheOriginKeepTheirGradients) {
  // Products of about 2^28 whose sum is 400: in single precision it cancels.
  resize(2100, 2100);
  const std::array<NWindowVertex, 3> v = {wv(16003, 15997), wv(16403, 16005), wv(16203, 16002)};
  // Red of the plane 2 x + y over window units, z likewise.
  auto plane = [](const NWindowVertex& w) { return float(2 * (w.x - 16000) + (w.y - 16000)); };
  raster(v, {{{plane(v[0]), 0, 0, 1}, {plane(v[1]), 0, 0, 1}, {plane(v[2]), 0, 0, 1}}});
  ASSERT_FALSE(runs.empty());
  for (const SpanRun& r : runs)
    for (int32_t i = 0; i < r.length; ++i) {
      const float expected = float(2 * (8 * (r.x + i) - 16000) + (8 * r.y - 16000));
      EXPECT_NEAR(r.red[i], expected, 0.5f) << r.x + i << ", " << r.y;
    }
}

TEST_F(RasterTest, RunsAreCutToTheBoundsAndToSpanPieces) {
  // 2048 wide: rows longer than a span come in pieces, all inside the buffer and the
  // clip rectangle's bounds.
  resize(2048, 64, 5, 7);
  const std::array<NWindowVertex, 3> v = {wv(-400, 56), wv(8 * 2100, 60), wv(-400, 400)};
  raster(v, {{{0, 0, 0, 1}, {2100, 0, 0, 1}, {0, 0, 0, 1}}});
  const Oracle o = exactCoverage(v, 5, 7, 5 + 2048, 7 + 64);
  Pixels got = covered();
  for (const auto& p : o.onEdge) got.erase(p);
  EXPECT_EQ(got, o.inside);
  std::map<int32_t, std::vector<const SpanRun*>> rows;
  for (const SpanRun& r : runs) {
    EXPECT_GE(r.x, 5);
    EXPECT_LE(r.x + r.length, 5 + 2048);
    EXPECT_LE(r.length, kSpanEntries);
    rows[r.y].push_back(&r);
  }
  bool cut = false;
  for (auto& [y, pieces] : rows) {
    // Each piece continues the previous one's values by one more addition.
    for (size_t k = 1; k < pieces.size(); ++k) {
      const SpanRun &a = *pieces[k - 1], &b = *pieces[k];
      ASSERT_EQ(a.x + a.length, b.x);
      const float dx = a.red[1] - a.red[0];
      EXPECT_NEAR(b.red[0], a.red.back() + dx, 1e-2f);
      cut = true;
    }
  }
  EXPECT_TRUE(cut);

  // Blending reads the destination: pieces no longer than a read-back row.
  const std::vector<SpanRun> unblended = runs;
  runs.clear();
  node->feature |= 0x1 | 0x2000;
  raster(v, {{{0, 0, 0, 1}, {2100, 0, 0, 1}, {0, 0, 0, 1}}});
  int32_t longest = 0;
  for (const SpanRun& r : runs) longest = std::max(longest, r.length);
  EXPECT_EQ(longest, kReadbackEntries);
  EXPECT_EQ(covered(), covered(unblended));
  node->feature &= ~(0x1u | 0x2000u);
  runs = unblended;

  // A clip rectangle from x = 300: the kept fragments carry what the uncut run had there.
  const std::vector<SpanRun> whole = runs;
  runs.clear();
  clip(300 - 5, 0, 2048, 64);
  node->feature |= 0x80 | 0x100;
  raster(v, {{{0, 0, 0, 0}, {2100, 0, 0, 1}, {0, 0, 0, 0}}});
  const std::vector<SpanRun> cutRuns = runs;
  runs.clear();
  clip(0, 0, 2048, 64);
  raster(v, {{{0, 0, 0, 0}, {2100, 0, 0, 1}, {0, 0, 0, 0}}});
  ASSERT_FALSE(cutRuns.empty());
  for (const SpanRun& c : cutRuns) {
    EXPECT_GE(c.x, 300);
    const SpanRun* w = nullptr;
    for (const SpanRun& r : runs)
      if (r.y == c.y && r.x <= c.x && c.x < r.x + r.length) w = &r;
    ASSERT_NE(w, nullptr);
    const int32_t k = c.x - w->x;
    EXPECT_EQ(c.red[0], w->red[size_t(k)]);
    float a = w->startA;
    for (int32_t i = 0; i < k; ++i) a += w->dAdx;
    EXPECT_EQ(c.startA, a);
  }
}

TEST_F(RasterTest, TallTrianglesPastTheReciprocalTable) {
  // 1500 rows: the long edge's height in 1/8 pixel is past the table's 10272.
  resize(64, 1600);
  const std::array<NWindowVertex, 3> v = {wv(8, 0), wv(400, 6000), wv(16, 12000)};
  raster(v);
  const Oracle o = exactCoverage(v, 0, 0, 64, 1600, 1500.0 / 65536 * 8);
  Pixels got = covered();
  for (const auto& p : o.onEdge) got.erase(p);
  EXPECT_EQ(got, o.inside);
  EXPECT_EQ(runs.back().y, 1499);
}

TEST_F(RasterTest, NothingWithoutClipRectangles) {
  ctx->d.clipRectCount = 0;
  raster({wv(0, 0), wv(80, 0), wv(0, 80)});
  EXPECT_TRUE(runs.empty());
}

// ---- Decomposition ----

namespace {

struct Tri {
  std::array<uint32_t, 3> v, col;
  bool operator==(const Tri&) const = default;
};
std::vector<Tri> tris;
const NWindowVertex* windowBase;
const uint32_t (*colorBase)[5];

void captureTriangle(NContext*, NPipeStage* node) {
  const NSpanSetup& su = *node->pCommonPipeData->spanSetup;
  Tri t;
  for (int k = 0; k < 3; ++k) {
    t.v[k] = uint32_t(su.vertex[k].window - windowBase);
    t.col[k] = uint32_t(reinterpret_cast<const uint32_t(*)[5]>(su.vertex[k].color) - colorBase);
  }
  tris.push_back(t);
}

// One line strip the outline procedures sent: its vertices by x (the test numbers them
// by x) and the red of each colour record.
struct Strip {
  std::vector<int32_t> v;
  std::vector<float> red;
  bool operator==(const Strip&) const = default;
};
std::vector<Strip> strips;

void captureStrip(NContext*, NPipeStage* node) {
  const CommonPipeData& cpd = *node->pCommonPipeData;
  Strip s;
  for (uint32_t i = 0; i < cpd.runVertexCount; ++i) {
    s.v.push_back(cpd.windowVertices[i].x / 80);
    s.red.push_back(asFloat(cpd.packedColors[i][0]));
    EXPECT_EQ(cpd.edgeFlags[i] & 3, 1u);
  }
  strips.push_back(s);
}

class DecomposeTest : public ZebTest {
 protected:
  void SetUp() override {
    ZebTest::SetUp();
    tris.clear();
    strips.clear();
    node = &ctx->pipes[0].front;
    cpd = node->pCommonPipeData;
    node->next[61] = captureTriangle;
    windowBase = cpd->windowVertices;
    colorBase = cpd->packedColors;
    ctx->d.faceState = 0;
  }
  // A primitive of n vertices numbered along x, colour record i red = i.
  void prim(uint32_t opcode, uint32_t n, std::vector<uint32_t> runList) {
    cpd->opcode = opcode;
    cpd->nextVertex = opcode == 67 ? 3 : opcode == 68 ? 4 : opcode == 71 ? 2 : 1;
    cpd->overlap = chunkConstants[opcode - 61].overlap;
    cpd->runVertexCount = n;
    cpd->stripCount = 1;
    cpd->stripLengths = &cpd->runVertexCount;
    cpd->directColor = 0;
    for (uint32_t i = 0; i < kChunkEntries; ++i) {
      cpd->windowVertices[i] = wv(int32_t(80 * i), int32_t(8 * (i % 3)));
      cpd->packedColors[i][0] = W(float(i));
      cpd->edgeFlags[i] = 1;
    }
    list = runList;
    list.push_back(0);
    cpd->primitiveList = list.data();
  }
  NPipeStage* node = nullptr;
  CommonPipeData* cpd = nullptr;
  std::vector<uint32_t> list;
};

uint32_t run(uint32_t type, uint32_t count) { return primEntry(type, count); }

}  // namespace

TEST_F(DecomposeTest, TrianglesAndTheirFlatColours) {
  using T = std::vector<Tri>;
  struct Case {
    const char* name;
    uint32_t opcode, n;
    std::vector<uint32_t> runs;
    NStageProc proc;
    T smooth, flat;
  };
  const Case cases[] = {
      {"triangles, the second skipped", 67, 9, {run(2, 1), run(4, 1), run(1, 1)}, _NRenderTriList,
       {{{0, 1, 2}, {0, 1, 2}}, {{6, 7, 8}, {6, 7, 8}}},
       {{{0, 1, 2}, {2, 2, 2}}, {{6, 7, 8}, {8, 8, 8}}}},
      {"quads", 68, 4, {run(2, 1)}, _NRenderQuadList,
       {{{0, 1, 2}, {0, 1, 2}}, {{0, 2, 3}, {0, 2, 3}}},
       {{{0, 1, 2}, {3, 3, 3}}, {{0, 2, 3}, {3, 3, 3}}}},
      {"strip", 70, 5, {run(2, 3)}, _NRenderStripList,
       {{{0, 1, 2}, {0, 1, 2}}, {{1, 2, 3}, {1, 2, 3}}, {{2, 3, 4}, {2, 3, 4}}},
       {{{0, 1, 2}, {2, 2, 2}}, {{1, 2, 3}, {3, 3, 3}}, {{2, 3, 4}, {4, 4, 4}}}},
      {"quad strip of two quads", 71, 6, {run(2, 4)}, _NRenderStripList,
       {{{0, 1, 2}, {0, 1, 2}}, {{1, 2, 3}, {1, 2, 3}}, {{2, 3, 4}, {2, 3, 4}}, {{3, 4, 5}, {3, 4, 5}}},
       {{{0, 1, 2}, {3, 3, 3}}, {{1, 2, 3}, {3, 3, 3}}, {{2, 3, 4}, {5, 5, 5}}, {{3, 4, 5}, {5, 5, 5}}}},
      {"quad strip, first quad culled", 71, 6, {run(4, 2), run(1, 2)}, _NRenderStripList,
       // The second run's records start after the first run's four.
       {{{2, 3, 4}, {4, 5, 6}}, {{3, 4, 5}, {5, 6, 7}}},
       {{{2, 3, 4}, {7, 7, 7}}, {{3, 4, 5}, {7, 7, 7}}}},
      {"fan", 69, 5, {run(2, 3)}, _NRenderFanList,
       {{{0, 1, 2}, {0, 1, 2}}, {{0, 2, 3}, {0, 2, 3}}, {{0, 3, 4}, {0, 3, 4}}},
       {{{0, 1, 2}, {2, 2, 2}}, {{0, 2, 3}, {3, 3, 3}}, {{0, 3, 4}, {4, 4, 4}}}},
      {"polygon", 66, 4, {run(2, 2)}, _NRenderFanList,
       {{{0, 1, 2}, {0, 1, 2}}, {{0, 2, 3}, {0, 2, 3}}},
       {{{0, 1, 2}, {0, 0, 0}}, {{0, 2, 3}, {0, 0, 0}}}},
  };
  for (const Case& t : cases) {
    for (bool smooth : {true, false}) {
      SCOPED_TRACE(std::string(t.name) + (smooth ? " smooth" : " flat"));
      prim(t.opcode, t.n, t.runs);
      node->feature = smooth ? 0x2 : 0;
      tris.clear();
      t.proc(ctx, node);
      EXPECT_EQ(tris, smooth ? t.smooth : t.flat);
      EXPECT_EQ(cpd->spanSetup, nullptr);  // the procedure's own record only while it runs
    }
  }
}

TEST_F(DecomposeTest, StripListsGoOneStripAtATime) {
  // Two strips of 4 and 3 vertices: the second's triangles from its own first vertex.
  prim(70, 7, {run(2, 2), run(2, 1)});
  uint32_t lengths[2] = {4, 3};
  cpd->stripCount = 2;
  cpd->stripLengths = lengths;
  node->feature = 0x2;
  _NRenderStripList(ctx, node);
  EXPECT_EQ(tris, (std::vector<Tri>{{{0, 1, 2}, {0, 1, 2}}, {{1, 2, 3}, {1, 2, 3}}, {{4, 5, 6}, {4, 5, 6}}}));
}

TEST_F(DecomposeTest, WithoutTexturingEveryVertexReadsOnes) {
  prim(67, 3, {run(2, 1)});
  cpd->texCoords[0][0] = 0.25f;
  cpd->texCoords[1][3] = 0.5f;
  node->feature = 0;
  node->next[61] = [](NContext*, NPipeStage* n) {
    const NSpanSetup& su = *n->pCommonPipeData->spanSetup;
    for (const auto& d : su.vertex) EXPECT_TRUE(d.sq == 1.0f && d.tq == 1.0f && d.q == 1.0f);
  };
  _NRenderTriList(ctx, node);
  // Texturing: s x q, t x q and q of each vertex's own entry.
  node->feature = 0x400;
  cpd->texCoords[1][0] = 3.0f;
  cpd->texCoords[1][1] = 5.0f;
  cpd->texCoords[1][3] = 0.5f;
  node->next[61] = [](NContext*, NPipeStage* n) {
    const NSpanSetup& su = *n->pCommonPipeData->spanSetup;
    EXPECT_EQ(su.vertex[1].sq, 1.5f);
    EXPECT_EQ(su.vertex[1].tq, 2.5f);
    EXPECT_EQ(su.vertex[1].q, 0.5f);
  };
  _NRenderTriList(ctx, node);
}

TEST_F(DecomposeTest, OutlinesByEdgeFlagsAndKind) {
  node->next[61] = captureStrip;
  using S = std::vector<Strip>;
  struct Case {
    const char* name;
    uint32_t opcode, n, mode;
    std::vector<uint32_t> runs, flags;
    bool flat;
    S expected;
  };
  const Case cases[] = {
      {"polygon, flags 1 0 1 1", 66, 4, 0x200000, {run(2, 2)}, {1, 0, 1, 1}, false,
       {{{0, 1}, {0, 1}}, {{2, 3}, {2, 3}}, {{3, 0}, {3, 0}}}},
      {"polygon in line mode ignores flags", 66, 4, 0x100000, {run(2, 2)}, {0, 0, 0, 0}, false,
       {{{0, 1, 2, 3}, {0, 1, 2, 3}}, {{3, 0}, {3, 0}}}},
      {"polygon, flat: the first vertex's colour", 66, 3, 0x200000, {run(2, 1)}, {1, 1, 0}, true,
       {{{0, 1, 2}, {0, 0, 0}}}},
      {"triangles, flat: the third vertex's colour", 67, 6, 0x200000, {run(2, 1), run(1, 1)},
       {1, 1, 1, 0, 1, 0}, true,
       {{{0, 1, 2}, {2, 2, 2}}, {{2, 0}, {2, 2}}, {{4, 5}, {5, 5}}}},
      {"quads, a culled one", 68, 8, 0x200000, {run(4, 1), run(2, 1)}, {1, 1, 1, 1, 0, 1, 1, 1}, false,
       {{{5, 6, 7}, {5, 6, 7}}, {{7, 4}, {7, 4}}}},
      // Edge flags are for polygons, triangles and quads: fans and strips draw every edge.
      {"fan whose first flag is 0", 69, 4, 0x200000, {run(2, 2)}, {0, 0, 0, 0}, false,
       {{{0, 1, 2, 0}, {0, 1, 2, 0}}, {{0, 2, 3, 0}, {0, 2, 3, 0}}}},
      {"strip whose first flag is 0", 70, 4, 0x200000, {run(2, 2)}, {0, 1, 0, 1}, true,
       {{{0, 1, 2, 0}, {2, 2, 2, 2}}, {{1, 2, 3, 1}, {3, 3, 3, 3}}}},
      {"quad strip: each quad's boundary", 71, 6, 0x200000, {run(2, 4)}, {0, 0, 0, 0, 0, 0}, false,
       {{{0, 1, 3, 2, 0}, {0, 1, 3, 2, 0}}, {{2, 3, 5, 4, 2}, {2, 3, 5, 4, 2}}}},
      {"quad strip, flat: each quad's last vertex", 71, 6, 0x100000, {run(2, 4)}, {1, 1, 1, 1, 1, 1}, true,
       {{{0, 1, 3, 2, 0}, {3, 3, 3, 3, 3}}, {{2, 3, 5, 4, 2}, {5, 5, 5, 5, 5}}}},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(t.name);
    prim(t.opcode, t.n, t.runs);
    for (uint32_t i = 0; i < t.n; ++i) cpd->edgeFlags[i] = t.flags[i];
    node->feature = t.mode;
    strips.clear();
    const CommonPipeData before = *cpd;
    (t.flat ? _NRenderUnfilledPrimListFlat : _NRenderUnfilledPrimList)(ctx, node);
    EXPECT_EQ(strips, t.expected);
    // The pipe's counts and pointers are its own again.
    EXPECT_EQ(cpd->runVertexCount, before.runVertexCount);
    EXPECT_EQ(cpd->windowVertices, before.windowVertices);
    EXPECT_EQ(cpd->packedColors, before.packedColors);
    EXPECT_EQ(cpd->texCoords, before.texCoords);
  }
}

TEST_F(DecomposeTest, OutlineStripsKeepWhatTheStagesCountOnTheSpan) {
  // The stipple count runs on along the outline, strip after strip.
  node->next[61] = [](NContext*, NPipeStage* n) { ++n->pCommonPipeData->span.stippleCount; };
  prim(66, 4, {run(2, 2)});
  node->feature = 0x200000;
  const uint32_t given[4] = {1, 0, 1, 1};
  for (uint32_t i = 0; i < 4; ++i) cpd->edgeFlags[i] = given[i];
  cpd->span.stippleCount = 5;
  _NRenderUnfilledPrimList(ctx, node);
  EXPECT_EQ(cpd->span.stippleCount, 8);
}

TEST_F(DecomposeTest, EdgeFlagKinds) {
  prim(66, 4, {run(2, 2)});
  const uint32_t given[4] = {1, 0, 3, 2};
  for (uint32_t i = 0; i < 4; ++i) cpd->edgeFlags[i] = given[i] | 0x100;
  uint32_t out[4];
  for (auto [kind, expected] : {std::pair{2u, std::array<uint32_t, 4>{1, 0, 3, 2}},
                                std::pair{1u, std::array<uint32_t, 4>{1, 1, 1, 1}},
                                std::pair{0u, std::array<uint32_t, 4>{0, 0, 0, 0}}}) {
    _NGetEdgeFlags(ctx, node, out, kind);
    EXPECT_EQ((std::array<uint32_t, 4>{out[0], out[1], out[2], out[3]}), expected) << kind;
  }
}

TEST_F(ZebTest, PolygonStippleProcsByPolygonModes) {
  NPrimPipe pp{};
  const NStageProc poly = _NSpanPolygonStipple;
  struct Case {
    uint32_t front, back, pattern;
    NStageProc stipple, reset;
  };
  for (const Case& t : {Case{2, 2, 0xffff, nullptr, nullptr}, Case{3, 2, 0xffff, poly, nullptr},
                        Case{2, 3, 0x0f0f, poly, nullptr}, Case{1, 2, 0xffff, nullptr, nullptr},
                        Case{1, 3, 0x00ff, _NSpanLineStipple, _NSpanLineStippleReset},
                        Case{2, 1, 0x1ffff, nullptr, nullptr}}) {
    N_SetAttrWord(96, t.front);
    N_SetAttrWord(97, t.back);
    N_SetAttrWord(92, t.pattern);
    pp.stipple = pp.stippleReset = _NNullProc;
    _NSetPolygonStippleProcs(ctx, &pp, nullptr, poly);
    EXPECT_EQ(pp.stipple, t.stipple) << t.front << " " << t.back;
    EXPECT_EQ(pp.stippleReset, t.reset) << t.front << " " << t.back;
  }
}

// ---- Faces drawn apart ----

namespace {

// What each face's chain received: the node and the run list as it stood.
struct Received {
  bool back;
  const char* where;
  std::vector<uint32_t> list;
  bool operator==(const Received&) const = default;
};
std::vector<Received> received;
int fetches = 0;

std::vector<uint32_t> listOf(const CommonPipeData& cpd) {
  std::vector<uint32_t> l;
  for (const uint32_t* e = cpd.primitiveList; primEntryCount(*e) > 0; ++e) l.push_back(*e);
  return l;
}
void boardRender(NContext*, NPipeStage* node) {
  received.push_back({node == node->backNode, "board", listOf(*node->pCommonPipeData)});
}
void softwareTriangle(NContext*, NPipeStage* node) {
  received.push_back({node == node->backNode, "software", listOf(*node->pCommonPipeData)});
}
void countFetch(NContext*, NPipeStage*) { ++fetches; }
// The back face's chain from its colour hook: the board's render function or stage 61.
void backBoardChain(NContext* c, NPipeStage* node) { boardRender(c, node); node->next[23](c, node); }
void backSoftwareChain(NContext* c, NPipeStage* node) { _NRenderTriList(c, node); }

class FacesApartTest : public DecomposeTest {
 protected:
  void SetUp() override {
    DecomposeTest::SetUp();
    received.clear();
    fetches = 0;
    back = &ctx->pipes[0].back;
    ctx->d.faceState = 1;
    prim(67, 9, {run(2, 1), run(1, 2)});
    for (NPipeStage* n : {node, back}) {
      n->feature = 0;
      n->next[61] = softwareTriangle;
    }
    node->fetchLink = 23;
    node->next[23] = countFetch;
    if (!ctx->currentBlock) ctx->currentBlock = &ctx->blocks[0];
  }
  NPipeStage* back = nullptr;
};

}  // namespace

TEST_F(FacesApartTest, EachFaceDrawsItsOwnRunsThroughItsOwnChain) {
  const std::vector<uint32_t> front = {run(2, 1), run(4, 2)}, backRuns = {run(4, 1), run(1, 2)};
  struct Case {
    const char* name;
    bool frontBoard, backBoard;
  };
  for (const Case& t : {Case{"board, board", true, true}, Case{"board, software", true, false},
                        Case{"software, board", false, true}, Case{"software, software", false, false}}) {
    SCOPED_TRACE(t.name);
    received.clear();
    fetches = 0;
    back->renderFn = t.backBoard ? boardRender : nullptr;
    back->next[14] = t.backBoard ? backBoardChain : backSoftwareChain;
    // The back face's end hook is held while its runs draw.
    back->fetchLink = 23;
    back->next[23] = countFetch;
    const std::vector<uint32_t> before = list;
    if (t.frontBoard) {
      node->renderFn = boardRender;
      ASSERT_TRUE(qxDrawFacesApart(ctx, node, [](NContext* c, NPipeStage* n) { boardRender(c, n); }));
    } else {
      node->renderFn = nullptr;
      _NRenderTriList(ctx, node);
    }
    std::vector<Received> expected;
    const char* f = t.frontBoard ? "board" : "software";
    const char* b = t.backBoard ? "board" : "software";
    expected.push_back({false, f, front});
    // The board's render function once, or the back face's two triangles one by one.
    expected.push_back({true, b, backRuns});
    if (!t.backBoard) expected.push_back({true, b, backRuns});
    EXPECT_EQ(received, expected);
    EXPECT_EQ(list, before);
    EXPECT_EQ(fetches, t.frontBoard ? 1 : 0);  // the front's successor once; the back's held
    EXPECT_EQ(back->next[23], countFetch);
  }
}

TEST_F(FacesApartTest, TogetherWhenTheFacesShareTheirState) {
  ctx->d.faceState = 0;
  back->next[14] = backSoftwareChain;
  _NRenderTriList(ctx, node);
  // Both runs' triangles in the front's chain.
  EXPECT_EQ(received.size(), 3u);
  for (const Received& r : received) EXPECT_FALSE(r.back);
}

// A software face's writer program is built into its own first slot.
class SoftwareSlotTest : public QxlTest {};

TEST_F(SoftwareSlotTest, BackFaceWriterProgramGoesToSlotThree) {
  NPipeStage* front = &ctx->pipes[0].front;
  NPipeStage* back = &ctx->pipes[0].back;
  ctx->currentBlock = block();
  for (NPipeStage* n : {front, back}) n->feature = 0x1;
  ASSERT_EQ(build(0xc003, 2), 1);  // the board face's program in slot 0
  const QxUcode boardSlot = block()->ucode[0];
  block()->ucode[3] = QxUcode{};
  NStageList list{};
  back->pCommonPipeData->opcode = 67;
  ValPixelPipe(ctx, back, 67, 1u << 3, &list);
  EXPECT_EQ(block()->ucode[3].valid, 1u);
  EXPECT_EQ(std::memcmp(&block()->ucode[0], &boardSlot, sizeof boardSlot), 0);
  ValPixelPipe(ctx, front, 67, 1u << 3, &list);
  EXPECT_EQ(block()->ucode[0].valid, 1u);
}

// The whole pipe on the software path, spans taken where the clip stage would run.
class SoftwarePolygonTest : public VertexTest {
 protected:
  void SetUp() override {
    VertexTest::SetUp();
    runs.clear();
    zebInstallSelector(ZebSeams::softwareSelector);
    zebInstallStage(83, captureRun);
  }
  void TearDown() override {
    zebClearStageOverrides();
    VertexTest::TearDown();
  }
};

TEST_F(SoftwarePolygonTest, WideBufferRowsComeInSpanPieces) {
  drawBuffer.width = 2048;
  drawBuffer.height = 64;
  GLBuffer* list[] = {&drawBuffer};
  N_SetBuffers(1, list);
  const uint32_t rect[2] = {0, (64u << 16) | 2048u};
  N_SetClipRects(1, rect);
  const int32_t vp[4] = {0, 0, 2047, 63};
  N_SetAttr(51, vp);
  draw(67, kPos3, {at(-1, -1), at(3, -1), at(-1, 3)});
  ASSERT_FALSE(runs.empty());
  std::map<int32_t, int32_t> perRow;
  bool cut = false;
  for (const SpanRun& r : runs) {
    cut |= r.length == kSpanEntries;
    EXPECT_GE(r.x, 0);
    EXPECT_LE(r.x + r.length, 2048);
    EXPECT_LE(r.length, kSpanEntries);
    perRow[r.y] += r.length;
  }
  // The clipped triangle covers the buffer: every row whole, once.
  EXPECT_EQ(perRow.size(), 64u);
  for (auto [y, n] : perRow) EXPECT_EQ(n, 2048) << y;
  EXPECT_TRUE(cut);
  EXPECT_EQ(frontList(), (std::vector<uint8_t>{0, 6, 10, 13, 14, 27, 61, 63, 83, 92, 95, 109}));
}

namespace {
// Which node's chain each span reached the clip stage in.
std::vector<bool> spanNodes;
void captureNode(NContext*, NPipeStage* node) { spanNodes.push_back(node == node->backNode); }
}  // namespace

TEST_F(SoftwarePolygonTest, FacesApartReachTheirOwnChains) {
  // Front faces filled, back faces as lines; both on the software path.
  zebInstallStage(83, captureNode);
  N_SetAttrWord(96, 2);
  N_SetAttrWord(97, 1);
  auto count = [](size_t& front, size_t& back) {
    front = back = 0;
    for (bool b : spanNodes) (b ? back : front) += 1;
    spanNodes.clear();
  };
  // The front (counter-clockwise) triangle alone, then with a back (clockwise) one.
  spanNodes.clear();
  draw(67, kPos3, {at(-0.9f, -0.9f), at(-0.1f, -0.9f), at(-0.9f, -0.1f)});
  size_t frontAlone, none;
  count(frontAlone, none);
  draw(67, kPos3, {at(-0.9f, -0.9f), at(-0.1f, -0.9f), at(-0.9f, -0.1f),
                   at(0.1f, 0.1f), at(0.1f, 0.9f), at(0.9f, 0.1f)});
  ASSERT_EQ(ctx->d.faceState & 1, 1u);
  size_t front, back;
  count(front, back);
  // The front chain fills only the front triangle's rows; the back triangle's outline
  // goes through the line stage of the back face's own chain.
  EXPECT_GT(frontAlone, 10u);
  EXPECT_EQ(none, 0u);
  EXPECT_EQ(front, frontAlone);
  EXPECT_GE(back, 2u);
}
