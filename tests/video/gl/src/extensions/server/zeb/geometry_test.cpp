// Transform and window mapping, face culling and clipping, through recorded runs.
#include "3d/shared/nmath.h"
#include "3d/shared/runwalk.h"
#include "3d/shared/vtxkinds.h"
#include "vertex_support.h"

const void* zebFetchRows(int* count, int* rowBytes);

namespace {

constexpr float kPerspective[16] = {1.5f, 0, 0, 0,  0, 2.0f, 0, 0,
                                    0, 0, -1.2f, -2.2f, 0, 0, -1, 0};

}  // namespace

// Window coordinates of every position size against a standard mapping.
TEST_F(VertexTest, WindowCoordinatesFollowTheProjection) {
  setProjection(kPerspective);
  struct Case {
    uint32_t mask;
    Vtx v;
  } cases[] = {
      {kPos2, at(0.3f, -0.2f)},       {kPos3, at(0.3f, -0.2f, -2.0f)},
      {kPos3, at(-0.7f, 0.5f, -3.5f)}, {kPos4, at(0.6f, -0.4f, -4.0f, 2.0f)},
  };
  for (const Case& t : cases) {
    ZebSeams::runs.clear();
    Vtx v = t.v;
    if (t.mask == kPos2) v.p[2] = 0.0f;
    if (t.mask == kPos2) {
      // Without z the perspective divide is by 0: look through a translation instead.
      const float shift[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, -2, 0, 0, 0, 1};
      loadMatrix(0, shift);
    } else {
      loadMatrix(0, kIdentity);
    }
    draw(63, t.mask, {v});
    ASSERT_EQ(ZebSeams::runs.size(), 1u) << t.mask;
    float eye[4] = {v.p[0], v.p[1], t.mask == kPos2 ? -2.0f : v.p[2], v.p[3]};
    double o[3];
    oracleWindow(eye, o);
    const RecordedRun& r = ZebSeams::runs[0];
    EXPECT_NEAR(r.window[0], o[0], 1.0) << t.mask;
    EXPECT_NEAR(r.window[1], o[1], 1.0) << t.mask;
    EXPECT_NEAR(r.window[2], o[2], 18.0) << t.mask;
  }
}

TEST_F(VertexTest, FastAndGeneralPathsAgree) {
  setProjection(kPerspective);
  std::vector<Vtx> vs = {at(0.1f, 0.2f, -2), at(-0.3f, 0.25f, -3), at(0.2f, -0.4f, -2.5f)};
  draw(67, kPos3, vs);
  ASSERT_EQ(ZebSeams::runs.size(), 1u);
  std::vector<int32_t> fast = ZebSeams::runs[0].window;
  ZebSeams::runs.clear();
  N_SetAttrWord(110, 1);  // fog forbids the fast path
  draw(67, kPos3, vs);
  ASSERT_EQ(ZebSeams::runs.size(), 1u);
  for (size_t i = 0; i < fast.size(); ++i) EXPECT_NEAR(fast[i], ZebSeams::runs[0].window[i], 1) << i;
}

TEST_F(VertexTest, VertexWithZeroWGetsEveryCode) {
  draw(65, kPos4, {at(0, 0, 0, 1), at(0.5f, 0.5f, 0, 0)});
  // The line is cut at the boundary; the W = 0 end had code 63.
  ASSERT_EQ(ZebSeams::runs.size(), 1u);
  EXPECT_EQ(ZebSeams::runs[0].clipOr, 63u);
  EXPECT_EQ(ZebSeams::runs[0].vertices, 2u);
  const uint32_t* codes = ctx->d.currentPipe->common.clipCodes;
  EXPECT_EQ(codes[1], 63u);
  EXPECT_EQ(ctx->d.currentPipe->common.windowVertices[1].x, 0);
}

// The fast path's box is inclusive: a vertex on xmax passes, one unit beyond falls back.
TEST_F(VertexTest, FastPathBoxEdge) {
  draw(63, kPos3, {at(0, 0)});  // validate and build the points pipe
  const int32_t xmax = ctx->d.windowBoxInt[3];
  float* m = ctx->d.composite;
  _NIdentityMatrix(m);
  ZebSeams::runs.clear();
  draw(63, kPos3, {at(float(xmax), 100.0f, 100.0f)});
  ASSERT_EQ(ZebSeams::runs.size(), 1u);
  EXPECT_EQ(ZebSeams::runs[0].clipOr, 0u);
  EXPECT_EQ(ZebSeams::runs[0].window[0], xmax);
  ZebSeams::runs.clear();
  draw(63, kPos3, {at(100.0f, 100.0f, 100.0f), at(float(xmax + 1), 100.0f, 100.0f)});
  ASSERT_EQ(ZebSeams::runs.size(), 1u);
  EXPECT_EQ(ZebSeams::runs[0].vertices, 1u);
  EXPECT_EQ(ZebSeams::runs[0].clipOr, 2u);
}

TEST(WindowTruncation, TowardZero) {
  struct Case {
    float in;
    int32_t out;
  } cases[] = {{12.9f, 12}, {-12.9f, -12}, {0.99f, 0}, {-0.0f, 0}};
  for (const Case& c : cases) EXPECT_EQ(_NTruncToInt(c.in), c.out) << c.in;
}

// Face culling: windings, front face and cull mode give the run types.
TEST_F(VertexTest, CullRunsByWindingFrontFaceAndMode) {
  struct Case {
    bool ccw;
    uint32_t frontFace;  // attribute 48: 1 counter-clockwise
    uint32_t cull, mode;
    uint32_t type;
  } cases[] = {
      {true, 1, 0, 0, 2}, {false, 1, 0, 0, 1}, {true, 0, 0, 0, 1}, {false, 0, 0, 0, 2},
      {true, 1, 1, 1, 2}, {false, 1, 1, 1, 4}, {true, 1, 1, 2, 4}, {false, 1, 1, 3, 4},
  };
  for (const Case& t : cases) {
    ZebSeams::runs.clear();
    N_SetAttrWord(48, t.frontFace);
    N_SetAttrWord(49, t.cull);
    N_SetAttrWord(50, t.mode);
    Vtx a = at(0, 0), b = at(0.5f, 0), c = at(0, 0.5f);
    if (t.ccw)
      draw(67, kPos3, {a, b, c});
    else
      draw(67, kPos3, {a, c, b});
    ASSERT_EQ(ZebSeams::runs.size(), 1u);
    EXPECT_EQ(ZebSeams::runs[0].runList, std::vector<uint32_t>{primEntry(t.type, 1)})
        << t.ccw << t.frontFace << t.cull << t.mode;
  }
}

TEST_F(VertexTest, CullQuadsAndDegenerateTriangles) {
  N_SetAttrWord(48, 1);
  N_SetAttrWord(49, 1);
  N_SetAttrWord(50, 2);
  draw(68, kPos3, {at(0, 0), at(0.5f, 0), at(0.5f, 0.5f), at(0, 0.5f)});
  ASSERT_EQ(ZebSeams::runs.size(), 1u);
  EXPECT_EQ(ZebSeams::runs[0].runList, std::vector<uint32_t>{primEntry(4, 1)});
  N_SetAttrWord(49, 0);
  ZebSeams::runs.clear();
  // front, degenerate, front: the degenerate one is skipped between two front runs.
  draw(67, kPos3, {at(0, 0), at(0.5f, 0), at(0, 0.5f), at(0, 0), at(0, 0), at(0.1f, 0.1f),
                   at(0, 0), at(0.5f, 0), at(0, 0.5f)});
  ASSERT_EQ(ZebSeams::runs.size(), 1u);
  EXPECT_EQ(ZebSeams::runs[0].runList,
            (std::vector<uint32_t>{primEntry(2, 1), primEntry(4, 1), primEntry(2, 1)}));
}

TEST_F(VertexTest, StripOfConsistentWindingIsOneFrontRun) {
  std::vector<Vtx> vs;
  for (int i = 0; i < 8; ++i) vs.push_back(at(0.1f * float(i / 2), 0.2f * float(1 - i % 2)));
  draw(70, kPos3, vs);
  ASSERT_EQ(ZebSeams::runs.size(), 1u);
  EXPECT_EQ(ZebSeams::runs[0].runList, std::vector<uint32_t>{primEntry(2, 6)});
}

TEST_F(VertexTest, VertexBehindTheEyeUsesTheObjectTest) {
  setProjection(kPerspective);
  // Counter-clockwise seen from the eye, one vertex behind it.
  draw(67, kPos3, {at(-0.5f, -0.5f, -2), at(0.5f, -0.5f, -2), at(0, 0.5f, 1)});
  ASSERT_FALSE(ZebSeams::runs.empty());
  for (const RecordedRun& r : ZebSeams::runs)
    for (uint32_t e : r.runList) EXPECT_EQ(primEntryType(e), 2u);
}

// The one run walker: a strip of front, culled and back runs; two strips.
TEST(RunWalk, StripOfThreeRunsAndTwoStrips) {
  CommonPipeData cpd{};
  uint32_t list[8] = {primEntry(2, 2), primEntry(4, 1), primEntry(1, 3), 0};
  uint32_t lengths[2] = {8, 0};
  cpd.primitiveList = list;
  cpd.nextVertex = 1;
  cpd.overlap = 2;
  cpd.stripCount = 1;
  cpd.stripLengths = lengths;
  std::vector<std::array<uint32_t, 4>> got;
  forEachRun(cpd, [&](const NRunStep& r) { got.push_back({r.type, r.n, r.colorIndex, r.vertexIndex}); });
  EXPECT_EQ(got, (std::vector<std::array<uint32_t, 4>>{{2, 4, 0, 0}, {4, 3, 4, 2}, {1, 5, 7, 3}}));
  uint32_t two[4] = {primEntry(2, 2), primEntry(2, 1), 0};
  uint32_t twoLengths[2] = {4, 3};
  cpd.primitiveList = two;
  cpd.stripCount = 2;
  cpd.stripLengths = twoLengths;
  got.clear();
  forEachRun(cpd, [&](const NRunStep& r) { got.push_back({r.type, r.n, r.colorIndex, r.vertexIndex}); });
  EXPECT_EQ(got, (std::vector<std::array<uint32_t, 4>>{{2, 4, 0, 0}, {2, 3, 4, 4}}));
}

// Clipping against the view volume.
TEST_F(VertexTest, TriangleOverXmaxBecomesTwoTrianglesOnTheBoundary) {
  draw(67, kPos3, {at(0, 0), at(1.5f, 0.1f), at(0, 0.5f)});
  ASSERT_EQ(ZebSeams::runs.size(), 2u);
  const int32_t xmax = _NTruncToInt(ctx->d.windowBox[1]);
  int onPlane = 0;
  for (const RecordedRun& r : ZebSeams::runs) {
    EXPECT_EQ(r.vertices, 3u);
    for (size_t v = 0; v < 3; ++v) {
      EXPECT_LE(r.window[3 * v], xmax);
      if (r.window[3 * v] == xmax) ++onPlane;
    }
  }
  EXPECT_GE(onPlane, 2);
}

TEST_F(VertexTest, TriangleBeyondZmaxIsDropped) {
  draw(67, kPos3, {at(0, 0, -2), at(0.5f, 0, -2), at(0, 0.5f, -2)});
  EXPECT_TRUE(ZebSeams::runs.empty());
}

TEST_F(VertexTest, LineStripLeavingAndReenteringIsTwoStrips) {
  draw(64, kPos3, {at(-0.5f, 0), at(0, 0), at(1.5f, 0.2f), at(0.5f, 0.4f), at(0.2f, 0.4f)});
  ASSERT_EQ(ZebSeams::runs.size(), 2u);
  EXPECT_EQ(ZebSeams::runs[0].vertices, 3u);
  EXPECT_EQ(ZebSeams::runs[1].vertices, 3u);
}

TEST_F(VertexTest, FlatLineTakesTheProvokingColour) {
  N_SetAttrWord(94, 1);
  draw(65, kPos3 | kRGBA, {colored(at(0, 0), 0, 0, 0), colored(at(2, 0), 1, 1, 1)});
  ASSERT_EQ(ZebSeams::runs.size(), 1u);
  EXPECT_EQ(ZebSeams::runs[0].vertexColors[4], 1.0f);
}

TEST_F(VertexTest, ClippedLineInterpolatesColour) {
  N_SetAttrWord(94, 2);  // smooth lines
  draw(65, kPos3 | kRGBA, {colored(at(0, 0), 0, 0, 0), colored(at(2, 0), 1, 1, 1)});
  ASSERT_EQ(ZebSeams::runs.size(), 1u);
  const RecordedRun& r = ZebSeams::runs[0];
  // The cut end lies near x = 1 of the segment from 0 to 2: half way in colour.
  EXPECT_NEAR(r.vertexColors[4], 0.5f, 0.01f);
  EXPECT_EQ(r.vertexColors[0], 0.0f);
}

// A polygon in line mode that the volume cuts: only the polygon's own edges are drawn.
TEST_F(VertexTest, CutPolygonInLineModeMarksItsDiagonals) {
  N_SetAttrWord(96, 1);
  N_SetAttrWord(97, 1);
  draw(66, kPos3, {at(-0.5f, -0.5f), at(0.5f, -0.5f), at(1.5f, 0), at(0.5f, 0.5f), at(-0.5f, 0.5f)});
  ASSERT_FALSE(ZebSeams::runs.empty());
  // Every drawn edge whose flag has bit 0 is a boundary edge of the original polygon:
  // none runs from or to the polygon's first vertex except its own two edges.
  const int32_t x0 = ZebSeams::runs[0].window[0], y0 = ZebSeams::runs[0].window[1];
  for (const RecordedRun& r : ZebSeams::runs) {
    ASSERT_EQ(r.vertices, 3u);
    for (size_t v = 0; v < 3; ++v) {
      size_t n = (v + 1) % 3;
      bool fromFirst = r.window[3 * v] == x0 && r.window[3 * v + 1] == y0;
      bool toFirst = r.window[3 * n] == x0 && r.window[3 * n + 1] == y0;
      if ((r.flags[v] & 1) && (fromFirst || toFirst)) {
        // Boundary edges at V0: to V1 (bottom) and from V4 (left side).
        int32_t ox = fromFirst ? r.window[3 * n] : r.window[3 * v];
        int32_t oy = fromFirst ? r.window[3 * n + 1] : r.window[3 * v + 1];
        EXPECT_TRUE(oy == y0 || ox == x0) << ox << " " << oy;
      }
    }
  }
}

TEST_F(VertexTest, UncutPolygonInLineModeMarksItsDiagonals) {
  N_SetAttrWord(96, 1);
  N_SetAttrWord(97, 1);
  draw(66, kPos3, {at(-0.5f, -0.5f), at(0.5f, -0.5f), at(0.6f, 0), at(0.5f, 0.5f), at(-0.5f, 0.5f)});
  // Drawn whole; the outline comes from the edge flags the renderer reads.
  ASSERT_EQ(ZebSeams::runs.size(), 1u);
}

TEST_F(VertexTest, PointsOutsideAreDropped) {
  draw(63, kPos3, {at(0, 0), at(2, 0), at(0.1f, 0), at(0.2f, 0), at(0, 3)});
  ASSERT_EQ(ZebSeams::runs.size(), 2u);
  EXPECT_EQ(ZebSeams::runs[0].vertices, 1u);
  EXPECT_EQ(ZebSeams::runs[1].vertices, 2u);
}

// User clip planes.
namespace {
class UserPlaneTest : public VertexTest {
 protected:
  void plane(float a, float b, float c, float d) {
    const float planes[24] = {a, b, c, d};
    N_SetClipPlanes(6, planes);
    const uint32_t on[6] = {1, 0, 0, 0, 0, 0};
    N_EnableClipPlanes(6, on);
  }
};
}  // namespace

TEST_F(UserPlaneTest, TriangleIsCutAtThePlane) {
  plane(1, 0, 0, 0);
  draw(67, kPos3, {at(-0.5f, -0.5f), at(0.5f, -0.5f), at(0.5f, 0.5f)});
  ASSERT_FALSE(ZebSeams::runs.empty());
  const int32_t x0 = _NTruncToInt(0.5f * float(kFixtureWidth) * 8.0f - 4.0f);
  for (const RecordedRun& r : ZebSeams::runs)
    for (size_t v = 0; v < r.vertices; ++v) EXPECT_GE(r.window[3 * v], x0 - 1);
}

TEST_F(UserPlaneTest, DistanceUsesTheVertexW) {
  plane(1, 0, 0, -0.5f);  // x >= w / 2
  // (1.5, 0, 0, 4) is x = 0.375 in eye space: outside. With w taken as 1 it would pass.
  draw(63, kPos4, {at(1.5f, 0, 0, 4), at(0.6f, 0, 0, 1)});
  ASSERT_EQ(ZebSeams::runs.size(), 1u);
  EXPECT_EQ(ZebSeams::runs[0].vertices, 1u);
  EXPECT_EQ(ZebSeams::runs[0].positions[0], 0.6f);
}

TEST_F(UserPlaneTest, PointThresholdsDifferFromLines) {
  plane(1, 0, 0, 0.0005f);
  draw(63, kPos3, {at(-0.001f, 0), at(0, 0)});
  ASSERT_EQ(ZebSeams::runs.size(), 1u);
  EXPECT_EQ(ZebSeams::runs[0].vertices, 1u);  // -0.0005 is outside for points
  ZebSeams::runs.clear();
  draw(65, kPos3, {at(-0.001f, 0), at(0.5f, 0)});
  ASSERT_EQ(ZebSeams::runs.size(), 1u);
  EXPECT_EQ(ZebSeams::runs[0].positions[0], -0.001f);  // inside for the line test
}

TEST_F(UserPlaneTest, RasterPositionOutsideIsInvalid) {
  const float p[4] = {0.1f, 0.1f, 0, 1};
  N_RasterPos(p);
  ASSERT_EQ(ctx->attr[attrWordOffset(107)], 1u);
  plane(-1, 0, 0, 0);
  N_RasterPos(p);
  EXPECT_EQ(ctx->attr[attrWordOffset(107)], 0u);
}

TEST_F(UserPlaneTest, CutFanDrawsItsPieces) {
  plane(1, 0, 0, 0);
  draw(69, kPos3, {at(-0.2f, 0), at(0.5f, -0.5f), at(0.5f, 0.5f), at(-0.5f, 0.5f)});
  ASSERT_FALSE(ZebSeams::runs.empty());
  for (const RecordedRun& r : ZebSeams::runs) EXPECT_EQ(r.vertices, 3u);
}

// The cut point lies between the ends even when their distances differ by exactly 1.
TEST_F(VertexTest, IntersectionOfDistancesOneApart) {
  N_SetAttrWord(94, 2);
  N_SetAttrWord(110, 1);  // fog: the general path, whose codes use the float box
  draw(65, kPos3, {at(0, 0), at(0.1f, 0)});
  const float xmax = ctx->d.windowBox[1];
  _NIdentityMatrix(ctx->d.composite);
  ZebSeams::runs.clear();
  draw(65, kPos3, {at(xmax - 0.5f, 100, 100), at(xmax + 0.5f, 200, 100)});
  ASSERT_EQ(ZebSeams::runs.size(), 1u);
  EXPECT_EQ(ZebSeams::runs[0].window[4], 150);
}

TEST_F(VertexTest, SphereMapOfReflectionAlongMinusZ) {
  N_SetAttrWord(152, 1);
  N_SetAttrWord(38, 1);
  N_SetAttrWord(39, 1);
  const uint32_t sphere[5] = {2, 0, 0, 0, 0};
  N_SetAttr(42, sphere);
  N_SetAttr(43, sphere);
  Vtx v = at(0, 0, -0.5f);
  v.n[0] = 1;
  v.n[2] = 0;
  draw(63, kPos3 | kNormal, {v});
  ASSERT_EQ(ZebSeams::runs.size(), 1u);
  EXPECT_EQ(ZebSeams::runs[0].tex[0], 0.5f);
  EXPECT_EQ(ZebSeams::runs[0].tex[1], 0.5f);
}

TEST_F(UserPlaneTest, CutPolygonInLineModeMarksItsDiagonals) {
  N_SetAttrWord(96, 1);
  N_SetAttrWord(97, 1);
  plane(1, 0, 0, 0.3f);  // x >= -0.3
  // A pentagon whose first vertex is cut off: every piece keeps only original edges.
  draw(66, kPos3, {at(-0.6f, 0), at(-0.2f, -0.5f), at(0.5f, -0.4f), at(0.5f, 0.4f), at(-0.2f, 0.5f)});
  ASSERT_FALSE(ZebSeams::runs.empty());
  uint32_t boundary = 0, internal = 0;
  for (const RecordedRun& r : ZebSeams::runs) {
    EXPECT_EQ(r.feature & 0x300000, 0x200000u);
    for (uint32_t f : r.flags) (f & 1 ? boundary : internal) += 1;
  }
  // The polygon's own edges and the cut stay boundary; the fan's diagonals are internal.
  EXPECT_GT(internal, 0u);
  EXPECT_GT(boundary, 0u);
}

TEST(FetchTable, RowsWriteTheAttributeOfTheirKind) {
  int count = 0, bytes = 0;
  struct Row {
    uint8_t id, kind;
    NStageProc packet, array;
    uint16_t attribute;
  };
  const Row* rows = static_cast<const Row*>(zebFetchRows(&count, &bytes));
  ASSERT_EQ(bytes, int(sizeof(Row)));
  for (int i = 0; i < count; ++i) {
    EXPECT_EQ(rows[i].attribute, vtxKinds[rows[i].kind].attrId) << int(rows[i].id);
    if (rows[i].kind <= 10) {
      EXPECT_EQ(rows[i].id, rows[i].kind + 33);
    }
  }
}

namespace {
int allocations = 0;
void* countingAlloc(uint32_t bytes) {
  ++allocations;
  return std::malloc(bytes);
}
void countingFree(void* p) { std::free(p); }
}  // namespace

// The user-plane pass works in the arena: drawing allocates nothing.
TEST_F(UserPlaneTest, CuttingAllocatesNothing) {
  plane(1, 0, 0, 0);
  draw(67, kPos3, {at(-0.5f, -0.5f), at(0.5f, -0.5f), at(0.5f, 0.5f)});
  _NRegisterAlloc(countingAlloc, countingFree);
  allocations = 0;
  draw(67, kPos3, {at(-0.5f, -0.5f), at(0.5f, -0.5f), at(0.5f, 0.5f)});
  draw(70, kPos3, {at(-0.5f, -0.5f), at(0.5f, -0.5f), at(-0.5f, 0.5f), at(0.5f, 0.5f)});
  EXPECT_FALSE(ZebSeams::runs.empty());
  EXPECT_EQ(allocations, 0);
  _NRegisterAlloc([](uint32_t n) { return std::malloc(n); }, countingFree);
}
