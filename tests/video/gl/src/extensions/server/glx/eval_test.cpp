// The evaluators: the Bernstein arithmetic and the effective map set on their own, then
// map, grid and mesh requests through the escape path with the values the per-vertex
// entries are handed recorded.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>

#include "gleval.h"
#include "glgroups.h"
#include "glpacket.h"
#include "glserveronly.h"
#include "glstack.h"

namespace {

using namespace gltest;

constexpr uint16_t kEnable = 139, kDisable = 138, kBegin = 4, kEnd = 23, kCallList = 1;
constexpr uint16_t kMap1d = 143, kMap1f = 144, kMap2d = 145, kMap2f = 146, kGrid1f = 148, kGrid2d = 149,
                   kGrid2f = 150, kEvalCoord2f = 154, kMesh1 = 155, kPoint1 = 156, kMesh2 = 157;
constexpr uint8_t kGetError = 115, kGetFloatv = 116, kGetMapfv = 121, kIsEnabled = 140, kNewList = 101,
                  kEndList = 102;
constexpr uint32_t kMap1Vertex3 = 0x0D97, kMap1Vertex4 = 0x0D98, kMap2Color = 0x0DB0, kMap2Normal = 0x0DB2,
                   kMap2Vertex3 = 0x0DB7, kMap2Vertex4 = 0x0DB8, kAutoNormal = 0x0D80;
constexpr uint32_t kPointMode = 0x1B00, kLineMode = 0x1B01, kFillMode = 0x1B02;
constexpr uint32_t kCoeff = 0x0A00, kOrder = 0x0A01, kDomain = 0x0A02;

uint32_t F(float f) { return std::bit_cast<uint32_t>(f); }
// The low word goes first, the order in which a little-endian reader finds a double in the request
// body; 5.0 becomes 0 and then 0x40140000.
void putDouble(std::vector<uint32_t>& w, double d) {
  uint64_t b = std::bit_cast<uint64_t>(d);
  w.push_back(uint32_t(b));
  w.push_back(uint32_t(b >> 32));
}

// ---- Arithmetic -----------------------------------------------------------------------------------

// The Bernstein polynomial of degree n, index i, at t; 0 for an index outside 0..n.
double bernstein(int n, int i, double t) {
  // Returning 0 here lets the derivative check below use the indexes -1 and n - 1 at the two ends
  // of the basis without treating them as special cases.
  if (i < 0 || i > n) return 0.0;
  double c = 1;
  // Builds the binomial C(n, i) one factor at a time, and each intermediate value is itself a
  // binomial, so the divisions come out whole. For n = 3, i = 2 it goes 1, 2, 3.
  for (int k = 1; k <= i; ++k) c = c * (n - i + k) / k;
  return c * std::pow(t, i) * std::pow(1.0 - t, n - i);
}

TEST(GlEvalArithmetic, BernsteinBasisAndDerivativeMatchTheirClosedForms) {
  struct Case {
    int32_t order;
    float t;
    std::vector<float> basis, derivative;
  };
  // The derivatives are listed without their factor order - 1. For order 3 at 0.5 the slope of (1
  // - t)^2 is -1, and half of that gives the -0.5 in the table. The values are compared exactly,
  // so a new row needs results that come out bit for bit.
  const Case exact[] = {{3, 0.5f, {0.25f, 0.5f, 0.25f}, {-0.5f, 0.0f, 0.5f}},
                        {4, 0.0f, {1, 0, 0, 0}, {-1, 1, 0, 0}},
                        {1, 0.3f, {1}, {0}},
                        {2, 0.25f, {0.75f, 0.25f}, {-1, 1}}};
  for (const Case& c : exact) {
    std::vector<float> B(30), D(30), alone(30);
    bernsteinBasisDeriv(c.order, c.t, B.data(), D.data());
    // The basis-only function must agree with the one that also computes derivatives, so both are
    // held to the same expected row.
    bernsteinBasis(c.order, c.t, alone.data());
    for (int32_t j = 0; j < c.order; ++j) {
      EXPECT_EQ(B[j], c.basis[j]) << c.order << " " << j;
      EXPECT_EQ(alone[j], c.basis[j]) << c.order << " " << j;
      EXPECT_EQ(D[j], c.derivative[j]) << c.order << " " << j;
    }
  }
  // Every order up to the largest: B[j] = C(n-1, j) t^j (1-t)^(n-1-j), D the derivative / (n-1).
  for (int32_t n = 2; n <= 30; ++n)
    for (float t : {0.0f, 0.125f, 0.6f, 1.0f}) {
      float B[30], D[30];
      bernsteinBasisDeriv(n, t, B, D);
      for (int j = 0; j < n; ++j) {
        EXPECT_NEAR(B[j], bernstein(n - 1, j, t), 1e-5) << n << " " << t << " " << j;
        // The derivative of a degree n - 1 basis function is n - 1 times the difference of two
        // neighbours of degree n - 2, so dividing by n - 1 leaves just the difference. For n = 2
        // this gives -1 and 1. The loop starts at 2 because order 1 would ask for degree -1.
        EXPECT_NEAR(D[j], bernstein(n - 2, j - 1, t) - bernstein(n - 2, j, t), 1e-5) << n << " " << t << " " << j;
      }
    }
}

TEST(GlEvalArithmetic, CrossProductIsUnitAndZeroForParallelPartials) {
  const float x[3] = {2, 0, 0}, y[3] = {0, 3, 0};
  float n[3];
  // The raw product is (0, 0, 6), so the expected (0, 0, 1) also proves the scaling to unit
  // length.
  evalCross3(n, x, y);
  EXPECT_EQ(std::vector<float>(n, n + 3), (std::vector<float>{0, 0, 1}));
  // Parallel partials have a product of length zero, which must come back as a zero vector and not
  // as the result of a division by zero.
  evalCross3(n, x, x);
  EXPECT_EQ(std::vector<float>(n, n + 3), (std::vector<float>{0, 0, 0}));
  // The parameter's position in its domain: (3 - 2) / (6 - 2) = 0.25.
  EXPECT_EQ(evalParamNormalize(3, 2, 6), 0.25f);
}

TEST(GlEvalArithmetic, LowBitMask) {
  // The rows on both sides of 0 and 32 matter because C++ leaves a 32-bit shift by a negative
  // count or by 32 and more undefined; counts outside the range must saturate to no bits or all
  // bits.
  const std::pair<int32_t, uint32_t> cases[] = {{8, 0xFFu}, {0, 0}, {-5, 0}, {1, 1}, {31, 0x7FFFFFFFu},
                                               {32, 0xFFFFFFFFu}, {40, 0xFFFFFFFFu}};
  for (auto [n, mask] : cases) EXPECT_EQ(lowBitMask(n), mask) << n;
}

TEST(GlEvalArithmetic, MapIndexesAndTheDescriptorTable) {
  EXPECT_EQ(evalMap1Index(0x0D90), 0);
  EXPECT_EQ(evalMap2Index(0x0DB8), 8);
  // The cast to unsigned turns a negative index into a huge one, so a single comparison with 8
  // rejects targets below the range as well as above it.
  EXPECT_GT(uint32_t(evalMap1Index(0x0D99)), 8u);
  EXPECT_GT(uint32_t(evalMap2Index(0x0D90)), 8u);
  // The fixture below pairs kRecorders with kMaps by position, so this order is also what its
  // recorders depend on.
  const uint16_t emitters[9] = {16, 25, 30, 50, 54, 58, 62, 70, 74};
  for (int i = 0; i < 9; ++i) EXPECT_EQ(gleval::kMaps[i].emitter, emitters[i]) << i;
}

// Which maps an evaluation takes from the enables.
TEST(GlEvalArithmetic, EffectiveSetRules) {
  // The numbers in enabled are map indexes from 0 to 8, and bit i of maps stands for map i in the
  // expected set.
  struct Case {
    const char* name;
    std::vector<int> enabled;
    bool twoD, autoNormal;
    uint32_t maps;
    bool computed;
  };
  // Vertex 4 (index 8) displaces vertex 3 (index 7), and index (1) displaces colour (0). Among
  // textures 1 to 3 (indexes 3 to 5) the highest wins, so {3, 4, 5, 7} leaves bits 5 and 7, while
  // texture 4 (index 6) neither displaces them nor is displaced. With automatic normals in 2-D but
  // no vertex map, the normal bit is dropped and nothing is computed.
  const Case cases[] = {
      {"vertex 4 over vertex 3", {7, 8}, false, false, 1u << 8, false},
      {"index over colour", {0, 1, 7}, false, false, 1u << 1 | 1u << 7, false},
      {"highest of texture 1-3", {3, 4, 5, 7}, false, false, 1u << 5 | 1u << 7, false},
      {"texture 4 stays", {3, 6}, false, false, 1u << 3 | 1u << 6, false},
      {"texture 1 and 2", {3, 4}, true, false, 1u << 4, false},
      {"automatic normal over the normal map", {2, 7}, true, true, 1u << 2 | 1u << 7, true},
      {"automatic normal without a vertex map", {2, 0}, true, true, 1u, false},
      {"automatic normal is 2-D only", {2, 7}, false, true, 1u << 2 | 1u << 7, false},
  };
  for (const Case& c : cases) {
    EnableGroup e{};
    for (int i : c.enabled) (c.twoD ? e.map2 : e.map1)[i] = 1;
    if (c.autoNormal) e.word = glstate::EN_AUTO_NORMAL;
    gleval::EvalSet s = gleval::effectiveSet(e, c.twoD);
    EXPECT_EQ(s.maps, c.maps) << c.name;
    EXPECT_EQ(s.computedNormals, c.computed) << c.name;
  }
}

// ---- Through the stack ----------------------------------------------------------------------------

Cmd map1f(uint32_t target, float u1, float u2, int32_t order, const std::vector<float>& points) {
  // The body is target, domain, order and then the points. The number of points is not checked
  // against the order, which lets the refusal test send requests that are too short.
  Cmd c{kMap1f, {target, F(u1), F(u2), uint32_t(order)}};
  for (float p : points) c.body.push_back(F(p));
  return c;
}
Cmd map2f(uint32_t target, float u1, float u2, int32_t uorder, float v1, float v2, int32_t vorder,
          const std::vector<float>& points) {
  // In the points the v index runs fastest: kPlane lists (0,0), (0,1), (1,0), (1,1), so the first
  // two points share u = 0.
  Cmd c{kMap2f, {target, F(u1), F(u2), uint32_t(uorder), F(v1), F(v2), uint32_t(vorder)}};
  for (float p : points) c.body.push_back(F(p));
  return c;
}
// The casts keep the bit pattern of a negative count, so the server reads back the same signed
// value.
Cmd grid1(int32_t n, float u1, float u2) { return {kGrid1f, {uint32_t(n), F(u1), F(u2)}}; }
Cmd grid2(int32_t un, float u1, float u2, int32_t vn, float v1, float v2) {
  return {kGrid2f, {uint32_t(un), F(u1), F(u2), uint32_t(vn), F(v1), F(v2)}};
}
Cmd mesh1(uint32_t mode, int32_t i1, int32_t i2) { return {kMesh1, {mode, uint32_t(i1), uint32_t(i2)}}; }
Cmd mesh2(uint32_t mode, int32_t i1, int32_t i2, int32_t j1, int32_t j2) {
  return {kMesh2, {mode, uint32_t(i1), uint32_t(i2), uint32_t(j1), uint32_t(j2)}};
}
Cmd enable(uint32_t cap) { return {kEnable, {cap}}; }
// The unit square in z = 0, u along +x and v along +y, as a 2 x 2 vertex-3 map.
const std::vector<float> kPlane = {0, 0, 0, 0, 1, 0, 1, 0, 0, 1, 1, 0};

// One value the per-vertex entries were handed.
struct Emitted {
  uint16_t opcode;
  std::vector<float> values;
  uint32_t mode;
  bool starts;  // the first vertex of a primitive
};

// Runs requests through the real stack while the nine vertex entries that evaluation feeds are
// replaced by recorders. Each recorder passes its call on to the entry it replaced and appends
// what it saw to log, so drawing goes on as usual and a test compares the log afterwards.
class GlEval : public RequestTest {
 protected:
  void SetUp() override {
    open(RECTL{100, 100, 300, 260});
    sc = glContextFromHandle(ctx);
    for (int i = 0; i < 9; ++i) {
      uint16_t op = gleval::kMaps[i].emitter;
      // The old entry has to be saved before it is replaced, because the recorder calls it through
      // this table.
      saved[op] = gDispatch.vertex[op];
      gDispatch.vertex[op] = kRecorders[i];
    }
    // The log is static and outlives each test's fixture object, so entries from an earlier test
    // would still be in it.
    log.clear();
    gleval::resetBasisCaches();
  }
  void TearDown() override {
    // The dispatch table is global, so its own entries go back before the base class ends the
    // process.
    for (const gleval::MapKind& m : gleval::kMaps) gDispatch.vertex[m.emitter] = saved[m.emitter];
    RequestTest::TearDown();
  }
  // A handler is a plain function pointer with no room for state, so the opcode is a template
  // argument, and the saved entries and the log are static.
  template <uint16_t Op>
  static int record(PrimitiveCapture* cap, const uint8_t* body, uint32_t bytes) {
    // The real entry runs first, so the vertex count read below already includes this vertex; a
    // count of 1 therefore marks the first vertex of a primitive.
    int r = saved[Op](cap, body, bytes);
    std::vector<float> v(bytes / 4);
    std::memcpy(v.data(), body, bytes);
    bool vertex = Op == 70 || Op == 74;
    log.push_back({Op, v, cap->mode, vertex && cap->vertexBuffer && N_VtxCount(cap->vertexBuffer) == 1});
    return r;
  }
  // The order must match the emitters in gleval::kMaps, since SetUp installs recorder i for map i;
  // a swapped pair would log the wrong opcode and call the wrong saved entry.
  static constexpr VertexHandler kRecorders[9] = {record<16>, record<25>, record<30>, record<50>, record<54>,
                                                   record<58>, record<62>, record<70>, record<74>};
  static inline VertexHandler saved[100] = {};
  static inline std::vector<Emitted> log;

  std::vector<float> floatReply(uint8_t opcode, const std::vector<uint32_t>& args) {
    std::vector<uint8_t> data;
    GLReply r = single(opcode, args, &data);
    std::vector<float> out(r.count);
    // A reply without data words carries its value in the header, from which at most two floats
    // are taken; otherwise the floats are in the data that follows.
    if (r.length == 0) std::memcpy(out.data(), r.value, 4 * std::min<uint32_t>(r.count, 2));
    else std::memcpy(out.data(), data.data(), 4 * r.count);
    return out;
  }
  std::vector<float> getMap(uint32_t target, uint32_t query) { return floatReply(kGetMapfv, {target, query}); }

  // The primitives the vertices went into: mode and vertex count each.
  std::vector<std::pair<uint32_t, size_t>> primitives() const {
    std::vector<std::pair<uint32_t, size_t>> out;
    for (const Emitted& e : log) {
      if (e.opcode != 70 && e.opcode != 74) continue;
      // A vertex that does not start a primitive adds to the last one. The test for an empty list
      // covers a log that was cleared in the middle of a primitive.
      if (e.starts || out.empty()) out.push_back({e.mode, 0});
      out.back().second += 1;
    }
    return out;
  }
  std::vector<std::vector<float>> vertices() const {
    std::vector<std::vector<float>> out;
    for (const Emitted& e : log)
      if (e.opcode == 70 || e.opcode == 74) out.push_back(e.values);
    return out;
  }

  ServerContext* sc = nullptr;
};


// A 1-D line through 0 and 10 on the grid (0, 1, 4): the Part's five values, then the
// grid points EvalPoint1 reaches (the last one exactly at the end of the domain).
TEST_F(GlEval, Mesh1AndPoint1EvaluateTheGrid) {
  // The map is x = 10u, so the five grid points of four segments give 0, 2.5, 5, 7.5 and 10 in one
  // line strip (mode 3).
  run({map1f(kMap1Vertex3, 0, 1, 2, {0, 0, 0, 10, 0, 0}), grid1(4, 0, 1), enable(kMap1Vertex3),
       mesh1(kLineMode, 0, 4)});
  EXPECT_EQ(error(), 0u);
  EXPECT_EQ(primitives(), (std::vector<std::pair<uint32_t, size_t>>{{3, 5}}));
  std::vector<float> xs;
  for (const auto& v : vertices()) xs.push_back(v[0]);
  EXPECT_EQ(xs, (std::vector<float>{0, 2.5f, 5, 7.5f, 10}));
  log.clear();
  // The point mesh covers both ends of its range, 1 and 2, giving 2.5 and 5. The two single points
  // then follow in a primitive of their own and in the order asked for, not in grid order.
  run({mesh1(kPointMode, 1, 2), {kBegin, {0}}, {kPoint1, {4}}, {kPoint1, {1}}, {kEnd, {}}});
  xs.clear();
  for (const auto& v : vertices()) xs.push_back(v[0]);
  EXPECT_EQ(xs, (std::vector<float>{2.5f, 5, 10, 2.5f}));
  EXPECT_EQ(primitives(), (std::vector<std::pair<uint32_t, size_t>>{{0, 2}, {0, 2}}));
  log.clear();
  run({mesh1(kLineMode, 3, 2)});  // an empty range
  EXPECT_TRUE(log.empty());
  EXPECT_EQ(error(), 0u);
}

// With both vertex maps enabled only vertex-4 values go out; the enables stay as set.
TEST_F(GlEval, Vertex4WinsOverVertex3AndTheEnablesStay) {
  // An order 1 map is constant, so its only control point comes out at whatever coordinate is
  // evaluated. Opcode 152 evaluates at one float coordinate.
  run({map1f(kMap1Vertex4, 0, 1, 1, {1, 2, 3, 2}), enable(kMap1Vertex3), enable(kMap1Vertex4),
       {kBegin, {0}}, {152, {F(0.5f)}}, {kEnd, {}}});
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].opcode, 74);
  EXPECT_EQ(log[0].values, (std::vector<float>{1, 2, 3, 2}));
  EXPECT_EQ(single(kIsEnabled, {kMap1Vertex3}).retval, 1u);
}

// The Part's 2-D meshes over a 2 x 1 grid, and a range that is empty in v.
TEST_F(GlEval, Mesh2PrimitivesByMode) {
  run({map2f(kMap2Vertex3, 0, 1, 2, 0, 1, 2, kPlane), grid2(2, 0, 1, 1, 0, 1), enable(kMap2Vertex3)});
  using Prims = std::vector<std::pair<uint32_t, size_t>>;
  struct Case {
    const char* name;
    Cmd mesh;
    Prims prims;
  };
  // The grid has 3 x 2 points. Fill makes one quad strip (mode 8) per row of cells, here 6
  // vertices; line makes two strips of 3 along u and then three of 2 along v; point puts all 6
  // into one primitive. A range with j1 equal to j2 has no cells, so fill emits nothing.
  const Case cases[] = {
      {"fill", mesh2(kFillMode, 0, 2, 0, 1), {{8, 6}}},
      {"line", mesh2(kLineMode, 0, 2, 0, 1), {{3, 3}, {3, 3}, {3, 2}, {3, 2}, {3, 2}}},
      {"point", mesh2(kPointMode, 0, 2, 0, 1), {{0, 6}}},
      {"empty", mesh2(kFillMode, 0, 5, 3, 2), {}},
      {"one row", mesh2(kFillMode, 0, 2, 1, 1), {}},
  };
  for (const Case& c : cases) {
    log.clear();
    run({c.mesh});
    EXPECT_EQ(primitives(), c.prims) << c.name;
    EXPECT_EQ(error(), 0u) << c.name;
  }
  log.clear();
  run({mesh2(kFillMode, 0, 2, 0, 1)});
  // Each pair of vertices holds u fixed and goes from v = 0 to v = 1, then u advances by half.
  const std::vector<std::vector<float>> strip = {{0, 0, 0},    {0, 1, 0},    {0.5f, 0, 0},
                                                 {0.5f, 1, 0}, {1, 0, 0},    {1, 1, 0}};
  EXPECT_EQ(vertices(), strip);
}

// GL_AUTO_NORMAL: the normal of the plane before every vertex, for vertex-3 and (with w)
// vertex-4 maps; the normal map itself is not evaluated.
TEST_F(GlEval, AutomaticNormalPrecedesEveryVertex) {
  std::vector<float> plane4;
  // The same plane in homogeneous form: every point is doubled and has w = 2, so the normal comes
  // out right only if w is taken into account.
  for (size_t i = 0; i < kPlane.size(); i += 3) plane4.insert(plane4.end(), {2 * kPlane[i], 2 * kPlane[i + 1], 0, 2});
  for (uint32_t target : {kMap2Vertex3, kMap2Vertex4}) {
    log.clear();
    // The normal map would give (1, 0, 0), so a recorded (0, 0, 1) can only be the computed
    // normal. Disabling the target at the end leaves one vertex map enabled per round.
    run({map2f(target, 0, 1, 2, 0, 1, 2, target == kMap2Vertex3 ? kPlane : plane4),
         map2f(kMap2Normal, 0, 1, 1, 0, 1, 1, {1, 0, 0}), enable(target), enable(kMap2Normal), enable(kAutoNormal),
         grid2(2, 0, 1, 2, 0, 1), mesh2(kFillMode, 0, 2, 0, 2), {kBegin, {0}}, {kEvalCoord2f, {F(0.25f), F(0.5f)}},
         {kEnd, {}}, {kDisable, {target}}});
    // Two strips of 6 vertices and one single evaluation make 13 vertices, each preceded by its
    // normal, 26 entries in all.
    ASSERT_EQ(log.size(), 2u * (12 + 1)) << target;
    for (size_t i = 0; i < log.size(); i += 2) {
      EXPECT_EQ(log[i].opcode, 30) << target << " " << i;
      EXPECT_EQ(log[i].values, (std::vector<float>{0, 0, 1})) << target << " " << i;
      EXPECT_EQ(log[i + 1].opcode, target == kMap2Vertex3 ? 70 : 74) << target << " " << i;
    }
    // The vertex-4 map hands out x before the division by w, so u = 0.25 gives 0.5 there.
    EXPECT_EQ(log.back().values[0], target == kMap2Vertex3 ? 0.25f : 0.5f);
  }
  // Without the automatic normal the normal map's own value goes out.
  log.clear();
  // Relies on the vertex-3 map and the enabled normal map left over from the loop.
  run({{kDisable, {kAutoNormal}}, enable(kMap2Vertex3), {kBegin, {0}}, {kEvalCoord2f, {F(0.5f), F(0.5f)}}, {kEnd, {}}});
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].values, (std::vector<float>{1, 0, 0}));
}

// Every enabled map goes out, in map order, the vertex last; doubles are narrowed.
TEST_F(GlEval, MapsOfEveryKindGoOutInMapOrder) {
  std::vector<uint32_t> body;
  // The double form puts the four domain values first and the target and orders after them, unlike
  // the float form, which starts with the target.
  for (double d : {0.0, 1.0, 0.0, 1.0}) putDouble(body, d);
  body.insert(body.end(), {kMap2Color, 1, 1});
  for (double d : {0.25, 0.5, 0.75, 1.0}) putDouble(body, d);
  run({{kMap2d, body}, map2f(0x0DB4, 0, 1, 2, 0, 1, 1, {0, 0, 1, 1}), map2f(0x0DB1, 0, 1, 1, 0, 1, 1, {7}),
       map2f(kMap2Vertex3, 0, 1, 2, 0, 1, 2, kPlane)});
  for (uint32_t cap : {kMap2Color, 0x0DB4u, kMap2Vertex3}) run({enable(cap)});
  run({{kBegin, {0}}, {kEvalCoord2f, {F(0.5f), F(0)}}, {kEnd, {}}});
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0].opcode, 16);
  EXPECT_EQ(log[0].values, (std::vector<float>{0.25f, 0.5f, 0.75f, 1}));
  EXPECT_EQ(log[1].opcode, 54);
  EXPECT_EQ(log[1].values, (std::vector<float>{0.5f, 0.5f}));
  EXPECT_EQ(log[2].opcode, 70);
  EXPECT_EQ(getMap(kMap2Color, kDomain), (std::vector<float>{0, 1, 0, 1}));
  // Index over colour.
  log.clear();
  // Colour is still enabled, yet the count stays at three because the index value takes its place.
  run({enable(0x0DB1), {kBegin, {0}}, {kEvalCoord2f, {F(0.5f), F(0)}}, {kEnd, {}}});
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0].opcode, 25);
  EXPECT_EQ(log[0].values, std::vector<float>{7});
}

// Requests GL refuses record their error and leave the map or grid as it was.
TEST_F(GlEval, RefusedRequestsLeaveMapsAndGridsUnchanged) {
  // Sets the state that every case must find untouched. The 2-D vertex map is not defined here, so
  // the order (1, 1) checked below is its initial one.
  run({map1f(kMap1Vertex3, 0, 2, 2, {1, 2, 3, 4, 5, 6}), grid1(4, 0, 1), grid2(3, 0, 1, 5, 0, 1)});
  ASSERT_EQ(error(), 0u);
  std::vector<uint32_t> shortDouble;
  for (double d : {0.0, 1.0}) putDouble(shortDouble, d);
  shortDouble.insert(shortDouble.end(), {kMap1Vertex3, 2, 0, 0, 0, 0});  // two of six doubles
  struct Case {
    const char* name;
    Cmd cmd;
    uint32_t error;
  };
  // Bodies shorter than their order calls for are expected to be dropped without an error, while
  // bad values record one. Order 31 is one above the largest, and its 93 floats are a full body,
  // so only the order can be at fault. In the Grid2d row un is the ninth word, after four doubles
  // of which the second is 5.0.
  const Case cases[] = {
      {"bad 1-D target", map1f(0x0D99, 0, 1, 1, {0}), GL_INVALID_ENUM},
      {"2-D target in Map1", map1f(kMap2Vertex3, 0, 1, 1, {0, 0, 0}), GL_INVALID_ENUM},
      {"order 0", map1f(kMap1Vertex3, 0, 1, 0, {}), GL_INVALID_VALUE},
      {"order 31", map1f(kMap1Vertex3, 0, 1, 31, std::vector<float>(93)), GL_INVALID_VALUE},
      {"negative order", map1f(kMap1Vertex3, 0, 1, -1, {}), GL_INVALID_VALUE},
      {"empty domain", map1f(kMap1Vertex3, 1, 1, 1, {0, 0, 0}), GL_INVALID_VALUE},
      {"short Map1f", map1f(kMap1Vertex3, 0, 1, 2, {9, 9, 9, 9, 9}), 0},
      {"short Map1d", {kMap1d, shortDouble}, 0},
      {"bad 2-D target", map2f(0x0DB9, 0, 1, 1, 0, 1, 1, {0}), GL_INVALID_ENUM},
      {"v order 31", map2f(kMap2Vertex3, 0, 1, 1, 0, 1, 31, std::vector<float>(93)), GL_INVALID_VALUE},
      {"empty v domain", map2f(kMap2Vertex3, 0, 1, 1, 3, 3, 1, {0, 0, 0}), GL_INVALID_VALUE},
      {"short Map2f", map2f(kMap2Vertex3, 0, 1, 2, 0, 1, 2, std::vector<float>(11)), 0},
      {"grid 1 n 0", grid1(0, 0, 5), GL_INVALID_VALUE},
      {"grid 2 vn -1", grid2(2, 0, 5, -1, 0, 5), GL_INVALID_VALUE},
      {"grid 2d un 0", {kGrid2d, {0, 0, 0, 0x40140000, 0, 0, 0, 0, 0, 3}}, GL_INVALID_VALUE},
      {"EvalMesh1 fill", mesh1(kFillMode, 0, 1), GL_INVALID_ENUM},
      {"EvalMesh2 bad mode", mesh2(0x1B03, 0, 1, 0, 1), GL_INVALID_ENUM},
  };
  for (const Case& c : cases) {
    run({c.cmd});
    // Reading the error also clears it, so each case starts without one.
    EXPECT_EQ(error(), c.error) << c.name;
    EXPECT_EQ(getMap(kMap1Vertex3, kOrder), std::vector<float>{2}) << c.name;
    EXPECT_EQ(getMap(kMap1Vertex3, kDomain), (std::vector<float>{0, 2})) << c.name;
    EXPECT_EQ(getMap(kMap1Vertex3, kCoeff), (std::vector<float>{1, 2, 3, 4, 5, 6})) << c.name;
    EXPECT_EQ(getMap(kMap2Vertex3, kOrder), (std::vector<float>{1, 1})) << c.name;
    // The grid segment counts, first of the 1-D grid and then of the 2-D grid.
    EXPECT_EQ(floatReply(kGetFloatv, {0x0DD1}), std::vector<float>{4}) << c.name;
    EXPECT_EQ(floatReply(kGetFloatv, {0x0DD3}), (std::vector<float>{3, 5})) << c.name;
  }
}

// A control-point block that cannot grow keeps the old map, and nothing leaks.
TEST_F(GlEval, AFailedGrowKeepsTheOldMap) {
  run({map1f(kMap1Vertex3, 0, 1, 2, {1, 2, 3, 4, 5, 6})});
  // Counted after the first map is stored, so its block is part of the figure that must hold after
  // the failure.
  size_t before = engine::poolUsage(GL_POOL_TAG).liveBlocks;
  engine::failNthWithTag(GL_POOL_TAG, 1);
  // Order 3 needs 9 floats where the old map has 6, and the domain differs too, so a partly
  // applied request would show in one of the queries below.
  run({map1f(kMap1Vertex3, 5, 6, 3, std::vector<float>(9, 7))});
  engine::failNthWithTag(GL_POOL_TAG, 0);
  EXPECT_EQ(error(), GL_OUT_OF_MEMORY);
  EXPECT_EQ(getMap(kMap1Vertex3, kOrder), std::vector<float>{2});
  EXPECT_EQ(getMap(kMap1Vertex3, kDomain), (std::vector<float>{0, 1}));
  EXPECT_EQ(getMap(kMap1Vertex3, kCoeff), (std::vector<float>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(engine::poolUsage(GL_POOL_TAG).liveBlocks, before);
  // The same request succeeds once allocation works again, so the failure has not left the map
  // unusable.
  run({map1f(kMap1Vertex3, 5, 6, 3, std::vector<float>(9, 7))});
  EXPECT_EQ(error(), 0u);
  EXPECT_EQ(getMap(kMap1Vertex3, kCoeff), std::vector<float>(9, 7));
}

// Meshes whose point count passes 32 bits are refused for memory, not wrapped.
TEST_F(GlEval, HugeMeshesAnswerOutOfMemory) {
  run({map2f(kMap2Vertex3, 0, 1, 2, 0, 1, 2, kPlane), map1f(kMap1Vertex3, 0, 1, 2, {0, 0, 0, 1, 1, 1}),
       enable(kMap2Vertex3), enable(kMap1Vertex3)});
  size_t before = engine::poolUsage(GL_POOL_TAG).liveBlocks;
  // 65536 x 65536 points would wrap to 0 in 32 bits and pass for an empty mesh.
  run({mesh2(kFillMode, 0, 65535, 0, 65535)});  // 2^32 points
  EXPECT_EQ(error(), GL_OUT_OF_MEMORY);
  run({mesh1(kLineMode, 0, 0x3FFFFFFF)});  // 12 GB of values
  EXPECT_EQ(error(), GL_OUT_OF_MEMORY);
  run({mesh1(kLineMode, INT32_MIN, INT32_MAX)});  // a count past int32: nothing
  EXPECT_EQ(error(), 0u);
  EXPECT_TRUE(log.empty());
  // Compared with at most, since the requests may release blocks but must not leave more behind.
  EXPECT_LE(engine::poolUsage(GL_POOL_TAG).liveBlocks, before);
}

// A mesh compiled into a list and called hands the entries what the direct one does.
TEST_F(GlEval, CompiledMeshEqualsTheDirectOne) {
  run({map2f(kMap2Vertex3, 0, 1, 2, 0, 1, 2, kPlane), grid2(3, 0, 1, 2, 0, 1), enable(kMap2Vertex3),
       enable(kAutoNormal)});
  for (uint32_t mode : {kFillMode, kLineMode, kPointMode}) {
    log.clear();
    run({mesh2(mode, 0, 3, 0, 2)});
    // Takes the direct run's entries and empties the log in one step, so the check after compiling
    // sees only what compiling emitted.
    std::vector<Emitted> direct = std::exchange(log, {});
    ASSERT_FALSE(direct.empty());
    // 0x1300 is GL_COMPILE, which stores commands without executing them, so the log must stay
    // empty until the list is called.
    single(kNewList, {5, 0x1300});
    run({mesh2(mode, 0, 3, 0, 2)});
    single(kEndList, {});
    EXPECT_TRUE(log.empty()) << mode;
    run({{kCallList, {5}}});
    // Stops here on a mismatch, because the loop below indexes both logs with one counter.
    ASSERT_EQ(log.size(), direct.size()) << mode;
    for (size_t i = 0; i < log.size(); ++i) {
      EXPECT_EQ(log[i].opcode, direct[i].opcode) << mode << " " << i;
      EXPECT_EQ(log[i].values, direct[i].values) << mode << " " << i;
      EXPECT_EQ(log[i].mode, direct[i].mode) << mode << " " << i;
      EXPECT_EQ(log[i].starts, direct[i].starts) << mode << " " << i;
    }
  }
  EXPECT_EQ(error(), 0u);
}

}  // namespace
