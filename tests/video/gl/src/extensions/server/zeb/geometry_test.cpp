// Transform and window mapping, face culling and clipping, through recorded runs.
#include "3d/shared/nmath.h"
#include "hw/qxpacket.h"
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

// Quad strips are culled per quad: both triangles of a quad take its class, a quad that
// turns back over the strip faces back, one without area is skipped, and an odd last
// vertex adds nothing.
TEST_F(VertexTest, CullQuadStripsPerQuad) {
  N_SetAttrWord(48, 1);  // counter-clockwise front faces
  N_SetAttrWord(50, 1);  // cull back faces when enabled
  // Pairs (top, bottom) left to right run counter-clockwise round each quad.
  auto strip = [&](const std::vector<float>& xs, bool odd) {
    std::vector<Vtx> v;
    for (float x : xs) v.push_back(at(x, 0.5f)), v.push_back(at(x, 0));
    if (odd) v.push_back(at(0.9f, 0.2f));
    ZebSeams::runs.clear();
    draw(71, kPos3, v);
    return ZebSeams::runs.empty() ? std::vector<uint32_t>{} : ZebSeams::runs[0].runList;
  };
  struct Case {
    const char* name;
    std::vector<float> xs;
    bool odd;
    uint32_t cull;
    std::vector<uint32_t> runs;
  } cases[] = {
      {"front", {0, 0.2f, 0.4f}, false, 0, {primEntry(2, 4)}},
      {"odd vertex", {0, 0.2f}, true, 0, {primEntry(2, 2)}},
      {"folded", {0, 0.2f, 0.4f, 0.3f, 0.6f}, false, 0, {primEntry(2, 4), primEntry(1, 2), primEntry(2, 2)}},
      {"folded, back culled",
       {0, 0.2f, 0.4f, 0.3f, 0.6f},
       false,
       1,
       {primEntry(2, 4), primEntry(4, 2), primEntry(2, 2)}},
      {"no area", {0, 0.2f, 0.2f, 0.4f}, false, 0, {primEntry(2, 2), primEntry(4, 2), primEntry(2, 2)}},
  };
  for (const Case& k : cases) {
    N_SetAttrWord(49, k.cull);
    EXPECT_EQ(strip(k.xs, k.odd), k.runs) << k.name;
  }
  EXPECT_EQ(ZebSeams::messages.find("UNSUPPORTED"), std::string::npos) << ZebSeams::messages;
}

// A viewport almost 2^29 pixels wide (the request layer keeps its own far smaller) puts
// window coordinates 2^32 apart: faces are classified without overflow.
TEST_F(VertexTest, CullAcrossTheWholeIntegerRange) {
  const int32_t vp[4] = {-(1 << 28) + 64, 0, (1 << 28) - 64, 100};
  N_SetAttr(51, vp);
  N_SetAttrWord(48, 1);
  N_SetAttrWord(49, 1);
  N_SetAttrWord(50, 1);
  draw(67, kPos3, {at(-0.9f, -0.5f), at(0.9f, -0.5f), at(0, 0.5f)});
  draw(68, kPos3, {at(-0.9f, -0.5f), at(0.9f, -0.5f), at(0.9f, 0.5f), at(-0.9f, 0.5f)});
  // Both face the front, as their windings say.
  ASSERT_EQ(ZebSeams::runs.size(), 2u);
  for (const RecordedRun& r : ZebSeams::runs) EXPECT_EQ(r.runList, std::vector<uint32_t>{primEntry(2, 1)});
}

// A non-convex polygon: its fan has a front, a back and a front triangle, so culling
// gives three runs; cut by the volume, each triangle goes on with its own run's type.
struct NonConvexCase {
  const char* name;
  float reach;                 // x of the last vertex
  uint32_t cullBack;
  std::vector<uint32_t> pieceTypes;  // run type of each piece drawn, in order
};

class NonConvexPolygonTest : public VertexTest, public ::testing::WithParamInterface<NonConvexCase> {};

TEST_P(NonConvexPolygonTest, RunsAndPieces) {
  const NonConvexCase& k = GetParam();
  N_SetAttrWord(48, 1);
  N_SetAttrWord(49, k.cullBack);
  N_SetAttrWord(50, 1);
  draw(66, kPos3 | kRGBA,
       {colored(at(0, 0), 0.1f, 0, 0), colored(at(0.6f, 0), 0.2f, 0, 0),
        colored(at(0.6f, 0.6f), 0.3f, 0, 0), colored(at(0.7f, 0.1f), 0.4f, 0, 0),
        colored(at(k.reach, 0.9f), 0.5f, 0, 0)});
  std::vector<uint32_t> types;
  for (const RecordedRun& r : ZebSeams::runs)
    for (uint32_t e : r.runList) types.push_back(primEntryType(e));
  EXPECT_EQ(types, k.pieceTypes);
  if (k.reach < 1.0f) {
    ASSERT_EQ(ZebSeams::runs.size(), 1u);
    // Each run of one triangle owns three colour entries.
    EXPECT_EQ(ZebSeams::runs[0].vertexColors.size(), 4u * 9u);
    return;
  }
  const int32_t xmax = _NTruncToInt(ctx->d.windowBox[1]);
  for (const RecordedRun& r : ZebSeams::runs) {
    ASSERT_EQ(r.vertices, 3u);
    for (size_t v = 0; v < 3; ++v) EXPECT_LE(r.window[3 * v], xmax);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, NonConvexPolygonTest,
    ::testing::Values(NonConvexCase{"Inside", 0.9f, 0, {2, 1, 2}},
                      NonConvexCase{"InsideBackCulled", 0.9f, 1, {2, 4, 2}},
                      NonConvexCase{"Cut", 1.5f, 0, {2, 1, 2, 2}},
                      NonConvexCase{"CutBackCulled", 1.5f, 1, {2, 2, 2}}),
    [](const ::testing::TestParamInfo<NonConvexCase>& i) { return std::string(i.param.name); });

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

// Two-component positions: the object-space facing test takes z = 0, whatever the
// record's third word holds. The modelview lifts (x, y, 0) to the eye points of the
// triangle above (z = 3y + z - 0.5), so one vertex is behind the eye.
TEST_F(VertexTest, ObjectFacingTestOfTwoComponentPositionsTakesZeroZ) {
  setProjection(kPerspective);
  const float lift[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 3, 1, -0.5f, 0, 0, 0, 1};
  loadMatrix(0, lift);
  std::vector<std::vector<uint32_t>> lists;
  for (uint32_t mask : {kPos3, kPos2}) {
    ZebSeams::runs.clear();
    // The third words only matter to a test that wrongly reads them: a plane at z = 10
    // would put the eye (object z = 0.5) on its other side.
    float z = mask == kPos2 ? 10.0f : 0.0f;
    draw(67, mask, {at(-0.5f, -0.5f, z), at(0.5f, -0.5f, z), at(0, 0.5f, z)});
    ASSERT_FALSE(ZebSeams::runs.empty());
    std::vector<uint32_t> types;
    for (const RecordedRun& r : ZebSeams::runs)
      for (uint32_t e : r.runList) types.push_back(primEntryType(e));
    lists.push_back(types);
  }
  EXPECT_EQ(lists[1], lists[0]);
  for (uint32_t t : lists[0]) EXPECT_EQ(t, 2u);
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

// Strips handed on one at a time: each gets its own runs, however many a strip has (a
// culled quad strip's strips have several), with no complaint.
TEST_F(VertexTest, BreakUpListOfStripsGivesEachStripItsRuns) {
  static std::vector<std::vector<uint32_t>> seen;
  static float (*origin)[4];
  seen.clear();
  CommonPipeData cpd{};
  NPipeStage node{};
  node.pCommonPipeData = &cpd;
  uint32_t list[8] = {primEntry(2, 2), primEntry(1, 2), primEntry(2, 2), primEntry(4, 2), 0};
  uint32_t lengths[2] = {8, 4};
  float colors[16][4] = {};
  cpd.opcode = 71;
  cpd.nextVertex = 2;
  cpd.overlap = 2;
  cpd.primitiveList = list;
  cpd.stripCount = 2;
  cpd.stripLengths = lengths;
  cpd.vertexColors = origin = colors;
  _NBreakUpListOfStrips(
      ctx, &node,
      [](NContext*, NPipeStage* n, uint32_t, uint32_t) {
        const CommonPipeData& d = *n->pCommonPipeData;
        // Vertices, the first colour entry (runs back to back), the runs.
        std::vector<uint32_t> got = {d.runVertexCount, uint32_t(d.vertexColors - origin)};
        for (const uint32_t* e = d.primitiveList; primEntryCount(*e) > 0; ++e) got.push_back(*e);
        seen.push_back(got);
      },
      0, 0);
  EXPECT_EQ(seen, (std::vector<std::vector<uint32_t>>{{8, 0, primEntry(2, 2), primEntry(1, 2), primEntry(2, 2)},
                                                      {4, 12, primEntry(4, 2)}}));
  EXPECT_EQ(ZebSeams::messages.find("bogus"), std::string::npos) << ZebSeams::messages;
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

// Flat primitives cut by the volume: every vertex of every piece has the colour of the
// primitive's provoking vertex (the last of a triangle, fan or strip triangle and quad,
// the first of a polygon), whichever vertex the renderer reads.
struct FlatCutCase {
  const char* name;
  uint32_t opcode;
  std::vector<Vtx> vertices;
  std::vector<float> provoking;  // each cut triangle's or quad's colour, in order
};

class FlatCutTest : public VertexTest, public ::testing::WithParamInterface<FlatCutCase> {};

TEST_P(FlatCutTest, PiecesTakeTheProvokingColour) {
  const FlatCutCase& k = GetParam();
  for (uint32_t shade : {83u, 86u, 94u}) N_SetAttrWord(shade, 1);
  draw(k.opcode, kPos3 | kRGBA, k.vertices);
  ASSERT_FALSE(ZebSeams::runs.empty());
  std::vector<float> seen;
  for (const RecordedRun& r : ZebSeams::runs) {
    ASSERT_EQ(r.vertexColors.size(), 4u * r.vertices);
    for (size_t i = 0; i < r.vertices; ++i) EXPECT_EQ(r.vertexColors[4 * i], r.vertexColors[0]) << i;
    if (seen.empty() || seen.back() != r.vertexColors[0]) seen.push_back(r.vertexColors[0]);
  }
  EXPECT_EQ(seen, k.provoking);
}

Vtx shaded(float x, float y, float s) { return colored(at(x, y), s, s, s); }

INSTANTIATE_TEST_SUITE_P(
    Kinds, FlatCutTest,
    ::testing::Values(
        FlatCutCase{"Triangle", 67, {shaded(0.9f, 0.1f, 0.1f), shaded(0.9f, 0.9f, 0.2f), shaded(-1.9f, 0.5f, 0.3f)},
                    {0.3f}},
        // Cut by two planes, its first vertex by the second.
        FlatCutCase{"TriangleAtACorner", 67,
                    {shaded(-0.5f, -1.3f, 0.1f), shaded(0.3f, -0.5f, 0.2f), shaded(1.5f, 0.0f, 0.3f)}, {0.3f}},
        FlatCutCase{"Fan", 69,
                    {shaded(0, 0, 0.1f), shaded(1.5f, -0.3f, 0.2f), shaded(1.5f, 0.3f, 0.3f),
                     shaded(0.2f, 1.5f, 0.4f)},
                    {0.3f, 0.4f}},
        FlatCutCase{"Strip", 70,
                    {shaded(0, 0, 0.1f), shaded(1.5f, 0, 0.2f), shaded(0, 0.5f, 0.3f), shaded(1.5f, 0.5f, 0.4f)},
                    {0.3f, 0.4f}},
        FlatCutCase{"Quad", 68,
                    {shaded(-0.5f, -0.5f, 0.1f), shaded(1.5f, -0.5f, 0.2f), shaded(1.5f, 0.5f, 0.3f),
                     shaded(-0.5f, 0.5f, 0.4f)},
                    {0.4f}},
        FlatCutCase{"Polygon", 66,
                    {shaded(-1.5f, -0.5f, 0.1f), shaded(0.5f, -0.5f, 0.2f), shaded(0.5f, 0.5f, 0.3f),
                     shaded(-0.5f, 0.5f, 0.4f)},
                    {0.1f}}),
    [](const ::testing::TestParamInfo<FlatCutCase>& i) { return std::string(i.param.name); });

// A cut polygon's list starts where the input did: the first piece begins at the first vertex.
TEST_F(VertexTest, CutTriangleStartsAtItsFirstVertex) {
  draw(67, kPos3, {at(0, 0), at(0.5f, 0.1f), at(-0.5f, 0.5f)});
  ASSERT_EQ(ZebSeams::runs.size(), 1u);
  const std::vector<int32_t> first(ZebSeams::runs[0].window.begin(), ZebSeams::runs[0].window.begin() + 3);
  ZebSeams::runs.clear();
  draw(67, kPos3, {at(0, 0), at(1.5f, 0.1f), at(-0.5f, 0.5f)});
  ASSERT_FALSE(ZebSeams::runs.empty());
  EXPECT_EQ(std::vector<int32_t>(ZebSeams::runs[0].window.begin(), ZebSeams::runs[0].window.begin() + 3), first);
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

// Selection: the hit of a cut primitive is reported once by the clip gate after its last
// piece (by the chunk driver after its last chunk) and spans the depths of all pieces; an
// uncut one is reported by the selection stage itself.
namespace {
struct HitLog {
  std::vector<std::vector<float>> hits;  // depth, first name, zmin, zmax, runs selected by then
  static int record(void* argument, const uint32_t* names, int32_t count, float zmin, float zmax) {
    static_cast<HitLog*>(argument)->hits.push_back(
        {float(count), float(names[0]), zmin, zmax, float(ZebSeams::runs.size())});
    return 0;
  }
  // The selection stage, with each run it is given recorded first.
  static void selectStage(NContext* c, NPipeStage* node) {
    CommonPipeData& cpd = *node->pCommonPipeData;
    RecordedRun r{};
    for (uint32_t v = 0; v < cpd.runVertexCount; ++v)
      r.clip.insert(r.clip.end(), cpd.clipCoords[v], cpd.clipCoords[v] + 4);
    ZebSeams::runs.push_back(r);
    _NvpSelect(c, node);
  }
};
}  // namespace

struct PendingHitCase {
  const char* name;
  uint32_t opcode;
  uint32_t vertices;
  float reach;       // x of the farthest vertex
  size_t pieces;     // runs the selection stage is given (at least)
};

class PendingHitTest : public VertexTest, public ::testing::WithParamInterface<PendingHitCase> {};

TEST_P(PendingHitTest, OneHitAfterTheLastPiece) {
  const PendingHitCase& k = GetParam();
  HitLog log;
  N_SetAttrWord(34, 1);
  N_SetSelectCallback(HitLog::record, &log);
  N_InitNames();
  N_PushName(17);
  N_PushName(18);
  N_LoadName(17);
  // Validation of the mode resets the hit range: validate first.
  draw(63, kPos3, {at(0, 0)});
  zebInstallStage(15, HitLog::selectStage);
  log.hits.clear();
  ZebSeams::runs.clear();
  N_LoadName(17);
  ctx->d.hitShift = 0;
  std::vector<Vtx> vs;
  for (uint32_t v = 0; v < k.vertices; ++v)
    vs.push_back(at(v + 1 == k.vertices ? k.reach : 0.5f * float(v % 2) - 0.25f, 0.001f * float(v),
                    -0.5f + 0.9f * float(v) / float(k.vertices)));
  draw(k.opcode, kPos3, vs);
  ASSERT_EQ(log.hits.size(), 1u);
  ASSERT_GE(ZebSeams::runs.size(), k.pieces);
  float zmin = 1e30f, zmax = -1e30f;
  for (const RecordedRun& r : ZebSeams::runs)
    for (size_t i = 0; i + 3 < r.clip.size(); i += 4) {
      float z = r.clip[i + 2] / r.clip[i + 3];
      zmin = std::min(zmin, z);
      zmax = std::max(zmax, z);
    }
  EXPECT_EQ(log.hits[0], (std::vector<float>{2, 17, float(uint32_t(zmin)), float(uint32_t(zmax)),
                                             float(ZebSeams::runs.size())}));
  EXPECT_EQ(ctx->d.hitPending, 0u);
  EXPECT_EQ(ctx->d.selectRecord->changed, 0u);
  EXPECT_EQ(ctx->d.hitMin, ctx->d.windowBox[5]);
  EXPECT_EQ(ctx->d.hitMax, ctx->d.windowBox[4]);
  // Until the names change, nothing more is reported.
  draw(k.opcode, kPos3, vs);
  EXPECT_EQ(log.hits.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, PendingHitTest,
    ::testing::Values(PendingHitCase{"CutTriangle", 67, 3, 1.5f, 2},
                      PendingHitCase{"InsideTriangle", 67, 3, 0.5f, 1},
                      PendingHitCase{"CutLongStrip", 70, 600, 1.5f, 3}),
    [](const ::testing::TestParamInfo<PendingHitCase>& i) { return std::string(i.param.name); });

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

// The inside thresholds at their edges: -1e-6 for points and polygons, -0.001 for lines.
TEST_F(UserPlaneTest, InsideThresholdEdges) {
  struct Case {
    uint32_t opcode;
    float distance;  // of every vertex
    bool drawn;
  } cases[] = {
      {63, -1e-6f, true},  {63, -2e-6f, false},  {67, -1e-6f, true},   {67, -2e-6f, false},
      {65, -0.001f, true}, {65, -0.0011f, false}, {64, -0.001f, true}, {64, -0.0011f, false},
  };
  for (const Case& k : cases) {
    ZebSeams::runs.clear();
    plane(0, 0, 1, k.distance);  // every vertex at z = 0
    std::vector<Vtx> vs = {at(0, 0), at(0.5f, 0), at(0, 0.5f)};
    if (k.opcode == 63) vs.resize(1);
    if (k.opcode == 64 || k.opcode == 65) vs.resize(2);
    draw(k.opcode, kPos3, vs);
    EXPECT_EQ(!ZebSeams::runs.empty(), k.drawn) << k.opcode << " " << k.distance;
  }
}

TEST_F(UserPlaneTest, RasterPositionOutsideIsInvalid) {
  const float p[4] = {0.1f, 0.1f, 0, 1};
  N_RasterPos(p);
  ASSERT_EQ(ctx->attr[attrWordOffset(107)], 1u);
  plane(-1, 0, 0, 0);
  N_RasterPos(p);
  EXPECT_EQ(ctx->attr[attrWordOffset(107)], 0u);
}

// A primitive without edge flags draws its edges alike whatever the primitive before it
// carried: the earlier primitive's memory, reused (here: zeroed), is not read.
TEST_F(UserPlaneTest, PrimitiveWithoutEdgeFlagsReadsNoEarlierOnes) {
  struct Case {
    const char* name;
    bool arrays;
    uint32_t opcode;
    uint32_t polygonMode;  // 2 fill, 1 line
  } cases[] = {
      {"PacketTriangles", false, 67, 2}, {"PacketPolygonLines", false, 66, 1},
      {"ArrayTriangles", true, 67, 2},   {"ArrayPolygonLines", true, 66, 1},
  };
  plane(1, 0, 0, 0);
  const std::vector<Vtx> triangle = {at(-0.5f, -0.5f), at(0.5f, -0.5f), at(0.5f, 0.5f)};
  std::vector<float> positions;
  for (const Vtx& v : triangle) positions.insert(positions.end(), v.p, v.p + 4);
  for (const Case& k : cases) {
    N_SetAttrWord(96, k.polygonMode);
    N_SetAttrWord(97, k.polygonMode);
    std::vector<uint32_t> flags(3, 1);
    NDrawArrayDescriptor d{};
    d.opcode = k.opcode;
    d.vertexCount = 3;
    d.positions = positions.data();
    d.positionStride = 16;
    d.edgeFlags = flags.data();
    d.edgeFlagStride = 4;
    auto flagsDrawn = [&] {
      ZebSeams::runs.clear();
      d.mask = kPos3;
      if (k.arrays)
        N_DrawArrayPrimitive(&d);
      else
        draw(k.opcode, kPos3, triangle);
      std::vector<uint32_t> all;
      for (const RecordedRun& r : ZebSeams::runs) all.insert(all.end(), r.flags.begin(), r.flags.end());
      return all;
    };
    const std::vector<uint32_t> alone = flagsDrawn();
    ASSERT_FALSE(alone.empty()) << k.name;
    // The earlier primitive, with edge flags, from memory that is then reused.
    std::vector<uint32_t> earlier = {k.opcode, kPos3 | kEdge, 3};
    for (const Vtx& v : triangle) earlier.insert(earlier.end(), {W(v.p[0]), W(v.p[1]), W(v.p[2]), W(v.p[3]), 1});
    d.mask = kPos3 | kEdge;
    if (k.arrays)
      N_DrawArrayPrimitive(&d);
    else
      N_ExecutePackets(earlier.data(), int(earlier.size()));
    std::fill(earlier.begin(), earlier.end(), 0u);
    std::fill(flags.begin(), flags.end(), 0u);
    EXPECT_EQ(flagsDrawn(), alone) << k.name;
  }
}

TEST_F(UserPlaneTest, CutFanDrawsItsPieces) {
  plane(1, 0, 0, 0);
  draw(69, kPos3, {at(-0.2f, 0), at(0.5f, -0.5f), at(0.5f, 0.5f), at(-0.5f, 0.5f)});
  ASSERT_FALSE(ZebSeams::runs.empty());
  for (const RecordedRun& r : ZebSeams::runs) EXPECT_EQ(r.vertices, 3u);
}

// Quad strips: inside quads go on as 4-vertex pieces in strip order, the cut quad as
// one quad on the cut, also in strip order (filled or outlined); each piece's run is the
// quad's two triangles, of its face class, and covers its four vertices and colours.
// +1 or -1 when the four window vertices, taken in the given order, turn one way at
// every corner; 0 when they do not form a convex quad.
int32_t quadWinding(const std::vector<int32_t>& w, const int* order) {
  int32_t sign = 0;
  for (int i = 0; i < 4; ++i) {
    int a = order[i], b = order[(i + 1) % 4], c = order[(i + 2) % 4];
    int64_t cross = int64_t(w[3 * b] - w[3 * a]) * (w[3 * c + 1] - w[3 * b + 1]) -
                    int64_t(w[3 * b + 1] - w[3 * a + 1]) * (w[3 * c] - w[3 * b]);
    int32_t s = cross > 0 ? 1 : cross < 0 ? -1 : 0;
    if (s == 0 || (sign && s != sign)) return 0;
    sign = s;
  }
  return sign;
}

struct QuadStripCase {
  const char* name;
  bool userPlane;        // cut by a user plane at x = 0.75, else by the volume at x = 1
  uint32_t polygonMode;  // 2 fill, 1 line
  bool flat;
};

class QuadStripTest : public UserPlaneTest, public ::testing::WithParamInterface<QuadStripCase> {};

TEST_P(QuadStripTest, PiecesAndTheirLayouts) {
  const QuadStripCase& k = GetParam();
  N_SetAttrWord(96, k.polygonMode);
  N_SetAttrWord(97, k.polygonMode);
  for (uint32_t shade : {83u, 86u, 94u}) N_SetAttrWord(shade, k.flat ? 1 : 2);
  float far = 1.5f;
  int32_t cutX = 0;
  if (k.userPlane) {
    plane(-1, 0, 0, 0.75f);
    far = 1.0f;
    cutX = 8 * 560 - 4;
  }
  auto v = [](float x, float y, float shade) { return colored(at(x, y), shade, shade, shade); };
  draw(71, kPos3 | kRGBA,
       {v(-0.8f, -0.5f, 0), v(-0.8f, 0.5f, 0), v(-0.3f, -0.5f, 0), v(-0.3f, 0.5f, 0),
        v(0.5f, -0.5f, 0), v(0.5f, 0.5f, 0), v(far, -0.5f, 1), v(far, 0.5f, 1)});
  if (!k.userPlane) cutX = _NTruncToInt(ctx->d.windowBox[1]);
  ASSERT_EQ(ZebSeams::runs.size(), 3u);
  for (const RecordedRun& r : ZebSeams::runs) {
    ASSERT_EQ(r.vertices, 4u);
    EXPECT_EQ(r.opcode, 71u);
    EXPECT_EQ(r.runList, std::vector<uint32_t>{primEntry(1, 2)});  // the strip turns clockwise: back faces
    EXPECT_EQ(r.vertexColors.size(), 16u);
  }
  // The inside quads: rungs of the strip, bottom then top.
  for (size_t q = 0; q < 2; ++q) {
    const RecordedRun& r = ZebSeams::runs[q];
    EXPECT_EQ(r.window[0], r.window[3]);
    EXPECT_EQ(r.window[6], r.window[9]);
    EXPECT_GT(r.window[1], r.window[4]);
  }
  const RecordedRun& cut = ZebSeams::runs[2];
  int onCut = 0;
  for (size_t i = 0; i < 4; ++i) {
    bool at = std::abs(cut.window[3 * i] - cutX) <= 1;
    onCut += at;
    // Flat: every vertex of the cut quad has the colour of the quad's last vertex.
    float want = k.flat ? 1.0f : at ? 0.5f : 0.0f;
    EXPECT_NEAR(cut.vertexColors[4 * i], want, 1e-6f) << i;
  }
  EXPECT_EQ(onCut, 2);
  // Strip order walks v0, v1, v3, v2 round the quad (the quad-strip outline draws those
  // edges, so an outlined piece in polygon order would draw its diagonals); the piece
  // keeps the winding of the inside quads.
  const int order[4] = {0, 1, 3, 2};
  int32_t winding = quadWinding(ZebSeams::runs[0].window, order);
  ASSERT_NE(winding, 0);
  EXPECT_EQ(quadWinding(cut.window, order), winding);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, QuadStripTest,
    ::testing::Values(QuadStripCase{"VolumeFilledSmooth", false, 2, false},
                      QuadStripCase{"VolumeFilledFlat", false, 2, true},
                      QuadStripCase{"VolumeLines", false, 1, false},
                      QuadStripCase{"PlaneFilledSmooth", true, 2, false},
                      QuadStripCase{"PlaneFilledFlat", true, 2, true},
                      QuadStripCase{"PlaneLines", true, 1, false}),
    [](const ::testing::TestParamInfo<QuadStripCase>& i) { return std::string(i.param.name); });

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

// A polygon given no edge flags, cut by a plane, draws with a false current flag as with
// every flag given false.
TEST_F(UserPlaneTest, CutPolygonTakesTheCurrentEdgeFlag) {
  N_SetAttrWord(96, 1);
  N_SetAttrWord(97, 1);
  plane(1, 0, 0, 0.3f);
  std::vector<Vtx> pentagon = {at(-0.6f, 0), at(-0.2f, -0.5f), at(0.5f, -0.4f), at(0.5f, 0.4f), at(-0.2f, 0.5f)};
  auto flagsDrawn = [&](uint32_t current, uint32_t mask) {
    N_SetAttrWord(58, current);
    ZebSeams::runs.clear();
    draw(66, mask, pentagon);
    std::vector<uint32_t> all;
    for (const RecordedRun& r : ZebSeams::runs)
      for (uint32_t f : r.flags) all.push_back(f & 3);
    return all;
  };
  const std::vector<uint32_t> inherited = flagsDrawn(0, kPos3);
  for (Vtx& v : pentagon) v.edge = 2;
  const std::vector<uint32_t> given = flagsDrawn(1, kPos3 | kEdge);
  ASSERT_FALSE(given.empty());
  EXPECT_EQ(inherited, given);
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

// Several clip rectangles: the per-rectangle stage gives each program of the face its
// rectangle's corner words (in the program and its ready prologue) before the render
// function runs, and starts a new packet after it. Wide primitives are cut to the
// viewport, whose maximum corner is inclusive.
namespace {
struct CornerLog {
  static std::vector<std::array<uint32_t, 5>> calls;  // clip, prologue clip words, item count
  static void stage(NContext* c, NPipeStage*) {
    const QxUcode& u = c->currentBlock->ucode[0];
    calls.push_back({u.clip[0], u.clip[1], u.prologue[5], u.prologue[6], c->currentBlock->itemCount});
  }
};
std::vector<std::array<uint32_t, 5>> CornerLog::calls;

uint32_t corner(uint32_t x, uint32_t y) { return (x | y << 16) << 3; }
}  // namespace

struct ClipRectCase {
  const char* name;
  uint32_t opcode;
  float pointSize, lineWidth;
  uint32_t polygonMode;  // 0 point, 1 line, 2 fill
  bool cut;              // corners cut to the viewport
};

class EachClipRectTest : public VertexTest, public ::testing::WithParamInterface<ClipRectCase> {};

TEST_P(EachClipRectTest, CornerWordsPerRectangle) {
  const ClipRectCase& k = GetParam();
  drawBuffer.xOrigin = 16;
  drawBuffer.yOrigin = 8;
  const uint32_t rects[4] = {0, (480u << 16) | 320u, 320u, (480u << 16) | 640u};
  N_SetClipRects(2, rects);
  const int32_t vp[4] = {100, 50, 499, 399};
  N_SetAttr(51, vp);
  N_SetAttrWord(90, W(k.pointSize));
  N_SetAttrWord(91, W(k.lineWidth));
  N_SetAttrWord(96, k.polygonMode);
  N_SetAttrWord(97, k.polygonMode);
  NUcodeBlock* block = ctx->pipes[k.opcode & 15].common.block;
  ASSERT_NE(block, nullptr);
  QxUcode& u = block->ucode[0];
  u.valid = 1;
  u.clipCount = 2;
  u.header = 2u << qxhw::PKT_SURFWORDS_SHIFT;  // two surface words, then two instructions
  u.iCnt = 2;
  zebInstallStage(23, CornerLog::stage);
  CornerLog::calls.clear();
  draw(k.opcode, kPos3, {at(0, 0), at(0.1f, 0), at(0, 0.1f)});
  ASSERT_EQ(ctx->d.drawableClipMode, 1u);
  std::vector<std::array<uint32_t, 5>> want;
  if (k.cut) {
    want = {{corner(116, 58), corner(336, 408), corner(116, 58), corner(336, 408), 0},
            {corner(336, 58), corner(516, 408), corner(336, 58), corner(516, 408), 255}};
  } else {
    want = {{corner(16, 8), corner(336, 488), corner(16, 8), corner(336, 488), 0},
            {corner(336, 8), corner(656, 488), corner(336, 8), corner(656, 488), 255}};
  }
  // The first call sees whatever packet state the pipe had; the second a new packet.
  ASSERT_EQ(CornerLog::calls.size(), 2u);
  CornerLog::calls[0][4] = 0;
  EXPECT_EQ(CornerLog::calls, want);
  EXPECT_EQ(block->itemCount, 255u);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, EachClipRectTest,
    ::testing::Values(ClipRectCase{"ThinLines", 65, 1, 1, 2, false},
                      ClipRectCase{"ThreePixelLines", 65, 1, 3, 2, true},
                      ClipRectCase{"WidePoints", 63, 2, 1, 2, true},
                      ClipRectCase{"WidePointsThinLines", 65, 2, 1, 2, false},
                      ClipRectCase{"FilledPolygonWidePointsAndLines", 66, 2, 3, 2, false},
                      ClipRectCase{"OutlinePolygonWideLines", 66, 1, 3, 1, true},
                      ClipRectCase{"PointPolygonWidePoints", 66, 2, 1, 0, true},
                      ClipRectCase{"PointPolygonWideLines", 66, 1, 3, 0, false}),
    [](const ::testing::TestParamInfo<ClipRectCase>& i) { return std::string(i.param.name); });
