// Selection and feedback in the core: the name stack, hit records, feedback records.
#include "vertex_support.h"

namespace {

// Tokens share the float buffer with the coordinates, so they are floats here. As small whole
// numbers they have an exact float form, which lets tokens() compare them with ==.
constexpr float kPass = 1792, kPoint = 1793, kLine = 1794, kPolygon = 1795;
// ValuesOfEachType relies on this order: type >= 1 has z, type >= 2 a colour, type >= 3 texture
// coordinates, and type 4 alone puts W before the colour.
enum : uint32_t { k2D = 0, k3D = 1, k3DColor = 2, k3DColorTexture = 3, k4DColorTexture = 4 };

// Holds a copy of the name stack, since the callback gets only a pointer and a count. Later pushes
// and loads therefore cannot change a stored hit.
struct Hit {
  std::vector<uint32_t> names;
  float zmin, zmax;
};

class PickTest : public VertexTest {
 protected:
  // Static because the callback takes a plain function and an argument; select() passes the
  // fixture as that argument.
  static int record(void* argument, const uint32_t* names, int32_t count, float zmin, float zmax) {
    static_cast<PickTest*>(argument)->hits.push_back(
        Hit{std::vector<uint32_t>(names, names + count), zmin, zmax});
    return 0;
  }
  void select() {
    N_InitNames();
    N_SetAttrWord(34, 1);
    N_SetSelectCallback(record, this);
  }
  // Feedback of what draw() does, in the type's values; result is N_EndFeedback's.
  template <typename F>
  std::vector<float> feedback(uint32_t type, int32_t size, F draw) {
    // Eight guard values follow the size given to the core. The first must still be -7 after the
    // draw, or a record ran past the end.
    buffer.assign(size_t(size) + 8, -7.0f);
    N_BeginFeedback(reinterpret_cast<uint32_t*>(buffer.data()), size, type);
    draw();
    N_EndFeedback(&result);
    EXPECT_EQ(buffer[size_t(size)], -7.0f) << "written past the buffer's size";
    // A negative result means overflow and is no length, so the full size is returned then and the
    // test can look at the part that did fit.
    return std::vector<float>(buffer.begin(), buffer.begin() + (result < 0 ? size : result));
  }
  // Feedback tokens only, each with its vertex count (polygons) or 1 / 2.
  static std::vector<float> tokens(const std::vector<float>& fb, int perVertex) {
    std::vector<float> out;
    for (size_t i = 0; i < fb.size();) {
      float t = fb[i++];
      out.push_back(t);
      // n is the number of vertices after the token. A polygon carries its own count, which is
      // also copied to the output, so a triangle shows up as kPolygon, 3.
      size_t n = t == kPoint ? 1 : t == kLine ? 2 : 0;
      if (t == kPolygon) {
        n = size_t(fb[i++]);
        out.push_back(float(n));
      }
      // A pass-through is followed by one plain value, not by a vertex, so it is stepped over
      // without perVertex.
      if (t == kPass) n = 0, ++i;
      // With k2D a triangle has its token at 0 and its count at 1; i is then 2 and moves on by 3 *
      // 2 to 8, the next token.
      i += n * size_t(perVertex);
    }
    return out;
  }
  // Nothing in the fixture empties this, so the counts in a test run on over its draws.
  std::vector<Hit> hits;
  std::vector<float> buffer;
  int32_t result = 0;
};

// Window x, y of a vertex at object x, y in whole pixels (the fixture maps [-1, 1] to
// the 640 x 480 buffer; GL y upwards).
float px(float x) { return std::floor((x + 1) * kFixtureWidth / 2); }
// py(0.5f) is floor(1.5 * 240) = 360, and px(0.5f) is floor(1.5 * 320) = 480.
float py(float y) { return std::floor((y + 1) * kFixtureHeight / 2); }

}  // namespace

TEST_F(PickTest, NameStackLimits) {
  select();
  // On an empty stack both pop and load are refused with 0, as there is no top entry to remove or
  // replace.
  EXPECT_EQ(N_PopName(), 0);
  EXPECT_EQ(N_LoadName(1), 0);
  for (uint32_t i = 0; i < 1024; ++i) ASSERT_EQ(N_PushName(i), 1);
  EXPECT_EQ(N_GetNameDepth(), 1024);
  // The 1025th push is refused: the depth stays at 1024 and the top entry keeps 1023 instead of
  // taking 5000.
  EXPECT_EQ(N_PushName(5000), 0);
  EXPECT_EQ(N_GetNameDepth(), 1024);
  EXPECT_EQ(ctx->d.selectRecord->names[1023], 1023u);
  EXPECT_EQ(N_LoadName(77), 1);
  EXPECT_EQ(ctx->d.selectRecord->names[1023], 77u);
  EXPECT_EQ(N_PopName(), 1);
  EXPECT_EQ(N_GetNameDepth(), 1023);
  N_InitNames();
  EXPECT_EQ(N_GetNameDepth(), 0);
  EXPECT_EQ(ctx->d.selectRecord->changed, 1u);
}

// Draws under unchanged names share one record, delivered with the first primitive that hits. The
// second triangle lies at another depth, yet it neither adds a hit nor widens the first one's
// range.
TEST_F(PickTest, OneHitPerNameState) {
  select();
  N_PushName(3);
  draw(67, kPos3, {at(0, 0, 0.5f), at(0.5f, 0, 0.5f), at(0, 0.5f, 0.5f)});
  draw(67, kPos3, {at(0, 0, -0.5f), at(0.5f, 0, -0.5f), at(0, 0.5f, -0.5f)});
  ASSERT_EQ(hits.size(), 1u);
  // The depths of the first triangle only (z = 0.5 lies at three quarters of the range).
  float far = hits[0].zmax;
  EXPECT_EQ(hits[0].zmin, far);
  // Floats near 3.2e9 are 256 apart, so the tolerance is 512 float steps, or 1/32768 of the whole
  // depth range.
  EXPECT_NEAR(double(far), 0.75 * 4294967295.0, 4096.0 * 32);
  N_LoadName(4);
  draw(63, kPos3, {at(2, 0)});  // outside: no hit
  draw(63, kPos3, {at(0, 0)});
  ASSERT_EQ(hits.size(), 2u);
  EXPECT_EQ(hits[1].names, (std::vector<uint32_t>{4}));
  EXPECT_EQ(hits[0].names, (std::vector<uint32_t>{3}));
}

TEST_F(PickTest, HitDepthIsWindowDepthShifted) {
  // Window depth (far x (2^24 - 1) - 16) / 2 = 100.4 at z = 0.
  const float range[2] = {0.0f, 216.8f / 16777215.0f};
  N_SetAttr(52, range);
  select();
  N_PushName(1);
  draw(63, kPos3, {at(0, 0, 0)});
  ASSERT_EQ(hits.size(), 1u);
  // The depth 100.4 is cut to the whole number 100 and then shifted up by 8 bits: 100 * 256 =
  // 25600. Scaling before the cut would give about 25702.
  EXPECT_EQ(hits[0].zmin, 25600.0f);
  EXPECT_EQ(hits[0].zmax, 25600.0f);
}

// The culled triangle comes first and must leave the name without a hit. Only then does the
// front-facing one under the same name prove that selection itself works.
TEST_F(PickTest, CulledFacesGiveNoHit) {
  N_SetAttrWord(49, 1);
  N_SetAttrWord(50, 1);  // cull back faces
  select();
  N_PushName(1);
  draw(67, kPos3, {at(0, 0), at(0, 0.5f), at(0.5f, 0)});  // clockwise: back
  EXPECT_TRUE(hits.empty());
  draw(67, kPos3, {at(0, 0), at(0.5f, 0), at(0, 0.5f)});
  EXPECT_EQ(hits.size(), 1u);
}

// Selection and feedback need neither a visible rectangle nor a draw buffer.
TEST_F(PickTest, HitsWithoutVisibleRectangleOrDrawBuffer) {
  const uint32_t rect[2] = {0, 0};
  N_SetClipRects(0, rect);
  select();
  N_PushName(1);
  draw(67, kPos3, {at(0, 0), at(0.5f, 0), at(0, 0.5f)});
  // A new name is needed for the line strip to open a record of its own; under name 1 the count
  // would stay at 1.
  N_LoadName(2);
  draw(64, kPos3, {at(0, 0), at(0.5f, 0)});
  EXPECT_EQ(hits.size(), 2u);
  N_SetAttrWord(34, 0);
  N_SetAttrWord(168, 0);  // GL_NONE
  std::vector<float> fb = feedback(k2D, 64, [&] {
    draw(67, kPos3, {at(0, 0), at(0.5f, 0), at(0, 0.5f)});
    draw(63, kPos3, {at(0, 0)});
  });
  EXPECT_EQ(tokens(fb, 2), (std::vector<float>{kPolygon, 3, kPoint}));
}

TEST_F(PickTest, FeedbackColourIsTheCurrentColour) {
  const float current[4] = {0.25f, 0.5f, 0.75f, 1.0f};
  N_SetAttr(53, current);
  std::vector<float> fb = feedback(k3DColor, 64, [&] { draw(63, kPos3, {at(0, 0)}); });
  // Eight values: the token, x, y, z and four colour components. The colour therefore starts at
  // index 4.
  ASSERT_EQ(fb.size(), 8u);
  EXPECT_EQ(std::vector<float>(fb.begin() + 4, fb.end()), std::vector<float>(current, current + 4));
}

TEST_F(PickTest, RasterPositionOutsideIsInvalidInEveryMode) {
  const float inside[4] = {0, 0, 0, 1}, outside[4] = {3, 0, 0, 1};
  // Mode 1 is selection and mode 2 is feedback. The position is made valid before each mode
  // starts, so the 0 read after the outside position is a real change of the flag.
  for (uint32_t mode : {1u, 2u}) {
    N_SetAttrWord(34, 0);
    N_RasterPos(inside);
    ASSERT_EQ(ctx->attr[attrWordOffset(107)], 1u);
    if (mode == 1) select();
    if (mode == 2) N_BeginFeedback(reinterpret_cast<uint32_t*>(buffer.data()), 0, 0);
    N_RasterPos(outside);
    EXPECT_EQ(ctx->attr[attrWordOffset(107)], 0u) << "mode " << mode;
    N_RasterPos(inside);
    EXPECT_EQ(ctx->attr[attrWordOffset(107)], 1u) << "mode " << mode;
  }
  // No name was pushed, so this also shows that an empty name stack still gives a hit. The outside
  // position gives none, and attribute 34 is back at 0 before the second round.
  EXPECT_EQ(hits.size(), 1u);  // the position inside
}

TEST_F(PickTest, FeedbackOfPointsAndLines) {
  std::vector<float> fb = feedback(k2D, 64, [&] {
    draw(64, kPos3, {at(0, 0), at(0.5f, 0), at(0.5f, 0.5f), at(0, 0.5f)});
  });
  EXPECT_EQ(fb, (std::vector<float>{kLine, px(0), py(0), px(0.5f), py(0),
                                    kLine, px(0.5f), py(0), px(0.5f), py(0.5f),
                                    kLine, px(0.5f), py(0.5f), px(0), py(0.5f)}));
  // Opcode 65 draws separate lines, two vertices each, so the third vertex has no partner and is
  // dropped.
  fb = feedback(k2D, 64, [&] { draw(65, kPos3, {at(0, 0), at(0.5f, 0), at(0.5f, 0.5f)}); });
  EXPECT_EQ(tokens(fb, 2), (std::vector<float>{kLine}));
}

TEST_F(PickTest, FullBuffer) {
  // Two GL_3D points in five values: the second point's token only, and -1.
  std::vector<float> fb = feedback(k3D, 5, [&] { draw(63, kPos3, {at(0, 0), at(0.5f, 0)}); });
  EXPECT_EQ(result, -1);
  ASSERT_EQ(fb.size(), 5u);
  EXPECT_EQ(fb[0], kPoint);
  EXPECT_EQ(fb[1], px(0));
  EXPECT_EQ(fb[4], kPoint);
  // Exactly filled is no overflow.
  fb = feedback(k3D, 4, [&] { draw(63, kPos3, {at(0, 0)}); });
  EXPECT_EQ(result, 4);
  // A pass-through takes two values, the token and the number. A size of 1 overflows, while 2 is
  // filled exactly and returns 2.
  fb = feedback(k2D, 1, [&] { N_PassThrough(2.5f); });
  EXPECT_EQ(result, -1);
  fb = feedback(k2D, 2, [&] { N_PassThrough(2.5f); });
  EXPECT_EQ(fb, (std::vector<float>{kPass, 2.5f}));
  EXPECT_EQ(result, 2);
}

TEST_F(PickTest, ValuesOfEachType) {
  // W = 2: the texture coordinates and W come back as given.
  Vtx v = colored(at(0, 0, 1.0f, 2), 0.5f, 0.25f, 1, 0.75f);
  v.t[0] = 0.1f, v.t[1] = 0.2f, v.t[2] = 0.3f, v.t[3] = 1;
  struct Case {
    uint32_t type;
    size_t values;
  };
  for (Case k : {Case{k2D, 2}, Case{k3D, 3}, Case{k3DColor, 7}, Case{k3DColorTexture, 11},
                 Case{k4DColorTexture, 12}}) {
    std::vector<float> fb = feedback(k.type, 64, [&] { draw(63, kPos4 | kRGBA | kTex, {v}); });
    ASSERT_EQ(fb.size(), 1 + k.values) << k.type;
    EXPECT_EQ(fb[1], 320.0f);
    EXPECT_EQ(fb[2], 240.0f);
    if (k.type >= 1) {
      EXPECT_NEAR(fb[3], 0.75, 1e-5);
    }
    // With k4DColorTexture, W sits at index 4 and moves the colour to 5. The window z before it is
    // 0.75, because z / W = 1 / 2 and (0.5 + 1) / 2 = 0.75.
    size_t c = k.type == 4 ? 5 : 4;
    if (k.type == 4) {
      EXPECT_EQ(fb[4], 2.0f);
    }
    if (k.type >= 2) {
      EXPECT_EQ(std::vector<float>(fb.begin() + long(c), fb.begin() + long(c) + 4),
                (std::vector<float>{0.5f, 0.25f, 1, 0.75f}));
    }
    if (k.type >= 3) {
      EXPECT_EQ(std::vector<float>(fb.begin() + long(c) + 4, fb.end()),
                (std::vector<float>{0.1f, 0.2f, 0.3f, 1}));
    }
  }
}

// One record set per GL polygon, culled faces left out, each face in its own mode.
struct PolygonCase {
  const char* name;
  // 66 is a polygon, 67 triangles, 68 quads, 69 a fan and 70 a strip. The modes below are 0 for
  // points, 1 for lines and 2 for fill.
  uint32_t opcode;
  std::vector<Vtx> v;
  uint32_t front, back;  // polygon modes
  bool cullBack;
  std::vector<float> tokens;
};

class FeedbackPolygonTest : public PickTest, public ::testing::WithParamInterface<PolygonCase> {};

TEST_P(FeedbackPolygonTest, Records) {
  const PolygonCase& k = GetParam();
  N_SetAttrWord(96, k.front);
  N_SetAttrWord(97, k.back);
  if (k.cullBack) {
    N_SetAttrWord(49, 1);
    N_SetAttrWord(50, 1);
  }
  // Edge flags go into the vertex mask only when some vertex has a cleared one, so the other cases
  // cover drawing without them.
  bool edges = false;
  for (const Vtx& v : k.v) edges = edges || v.edge == 0;
  std::vector<float> fb = feedback(k2D, 256, [&] { draw(k.opcode, edges ? kPos3 | kEdge : kPos3, k.v); });
  EXPECT_EQ(tokens(fb, 2), k.tokens);
}

namespace {
// Counter-clockwise (front) unless named otherwise.
const std::vector<Vtx> kTwoTriangles = {at(0, 0), at(0.5f, 0), at(0, 0.5f),
                                        at(0, 0), at(-0.5f, 0), at(0, -0.5f)};
// The second triangle has its last two vertices swapped against kTwoTriangles, which makes it
// clockwise and so back-facing.
const std::vector<Vtx> kFrontBack = {at(0, 0), at(0.5f, 0), at(0, 0.5f),
                                     at(0, 0), at(0, -0.5f), at(-0.5f, 0)};
const std::vector<Vtx> kStrip = {at(0, 0), at(0.5f, 0), at(0, 0.5f), at(0.5f, 0.5f)};
const std::vector<Vtx> kQuad = {at(0, 0), at(0.5f, 0), at(0.5f, 0.5f), at(0, 0.5f)};
Vtx noEdge(Vtx v) {
  v.edge = 0;
  return v;
}
// A flag belongs to the edge that starts at its vertex. Clearing it on the second vertex hides the
// right side in line mode, leaving three lines, and hides that vertex itself in point mode.
const std::vector<Vtx> kQuadEdge = {at(0, 0), noEdge(at(0.5f, 0)), at(0.5f, 0.5f), at(0, 0.5f)};
}  // namespace

// Fans and strips are reported as triangles, quads and polygons whole. In line mode a fan of four
// therefore gives six lines, the shared diagonal twice, where the polygon of the same outline
// gives four. Fill ignores edge flags.
INSTANTIATE_TEST_SUITE_P(
    Kinds, FeedbackPolygonTest,
    ::testing::Values(
        PolygonCase{"TwoTriangles", 67, kTwoTriangles, 2, 2, false, {kPolygon, 3, kPolygon, 3}},
        PolygonCase{"StripOfFour", 70, kStrip, 2, 2, false, {kPolygon, 3, kPolygon, 3}},
        PolygonCase{"FanOfFour", 69, kQuad, 2, 2, false, {kPolygon, 3, kPolygon, 3}},
        PolygonCase{"Quads", 68, {kQuad[0], kQuad[1], kQuad[2], kQuad[3], kQuad[0], kQuad[1], kQuad[2], kQuad[3]},
                    2, 2, false, {kPolygon, 4, kPolygon, 4}},
        PolygonCase{"Polygon", 66, kQuad, 2, 2, false, {kPolygon, 4}},
        PolygonCase{"TriangleLines", 67, {kQuad[0], kQuad[1], kQuad[2]}, 1, 1, false,
                    {kLine, kLine, kLine}},
        PolygonCase{"PolygonLines", 66, kQuad, 1, 1, false, {kLine, kLine, kLine, kLine}},
        PolygonCase{"FanLines", 69, kQuad, 1, 1, false, {kLine, kLine, kLine, kLine, kLine, kLine}},
        PolygonCase{"PolygonPoints", 66, kQuad, 0, 0, false, {kPoint, kPoint, kPoint, kPoint}},
        PolygonCase{"CulledBack", 67, kFrontBack, 2, 2, true, {kPolygon, 3}},
        PolygonCase{"BackInItsMode", 67, kFrontBack, 2, 1, false, {kPolygon, 3, kLine, kLine, kLine}},
        PolygonCase{"EdgeFlagLines", 66, kQuadEdge, 1, 1, false, {kLine, kLine, kLine}},
        PolygonCase{"EdgeFlagPoints", 68, kQuadEdge, 0, 0, false, {kPoint, kPoint, kPoint}},
        PolygonCase{"EdgeFlagFill", 66, kQuadEdge, 2, 2, false, {kPolygon, 4}},
        PolygonCase{"QuadPoints", 68, kQuad, 0, 0, false, {kPoint, kPoint, kPoint, kPoint}},
        PolygonCase{"QuadEdgeLines", 68, kQuadEdge, 1, 1, false, {kLine, kLine, kLine}},
        PolygonCase{"TriangleEdgePoints", 67, {kQuadEdge[0], kQuadEdge[1], kQuadEdge[2]}, 0, 0, false, {kPoint, kPoint}}),
    [](const ::testing::TestParamInfo<PolygonCase>& i) { return std::string(i.param.name); });

TEST_F(PickTest, TriangleRecordValues) {
  std::vector<float> fb = feedback(k2D, 64, [&] { draw(67, kPos3, {kQuad[0], kQuad[1], kQuad[2]}); });
  EXPECT_EQ(fb, (std::vector<float>{kPolygon, 3, px(0), py(0), px(0.5f), py(0), px(0.5f), py(0.5f)}));
  // Only the front mode changes, which is enough because the triangle is counter-clockwise. The
  // third line must close the outline back to the first vertex.
  N_SetAttrWord(96, 1);
  fb = feedback(k2D, 64, [&] { draw(67, kPos3, {kQuad[0], kQuad[1], kQuad[2]}); });
  EXPECT_EQ(fb, (std::vector<float>{kLine, px(0), py(0), px(0.5f), py(0),
                                    kLine, px(0.5f), py(0), px(0.5f), py(0.5f),
                                    kLine, px(0.5f), py(0.5f), px(0), py(0)}));
}

TEST_F(PickTest, ColourIndexFeedbackHasOneColourValue) {
  N_SetAttrWord(88, 1);
  Vtx v = at(0, 0);
  v.c[0] = 5.0f;
  std::vector<float> fb = feedback(k3DColorTexture, 64, [&] { draw(63, kPos3 | kIndex, {v}); });
  // The token, three coordinates, one index in place of four colour components, and four texture
  // coordinates make nine values. The index is at 4.
  ASSERT_EQ(fb.size(), 1u + 3 + 1 + 4);
  EXPECT_EQ(fb[4], 5.0f);
}
