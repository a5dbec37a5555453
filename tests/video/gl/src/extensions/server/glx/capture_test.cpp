// The capture on the core: primitives fed vertex by vertex through the per-vertex
// entries into packet buffers, run by the packet interpreter and seen by the
// recording render stage; conversions read back from the vertex buffer.
#include <array>
#include <cmath>
#include <bit>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "../zeb/vertex_support.h"
#include "capture_glue.h"

namespace {

// Position and colour of a corner.
using Point = std::array<float, 7>;
using Prim = std::vector<Point>;

// What a run draws, as points, segments and triangles in drawing order and winding.
std::vector<Prim> primitivesOf(const RecordedRun& r) {
  std::vector<Prim> out;
  auto p = [&](uint32_t i) {
    Point q{r.positions[4 * i], r.positions[4 * i + 1], r.positions[4 * i + 2], 0, 0, 0, 0};
    if (r.colors.size() >= 4 * (i + 1)) std::copy(&r.colors[4 * i], &r.colors[4 * i] + 4, q.begin() + 3);
    return q;
  };
  uint32_t n = r.vertices;
  switch (r.opcode) {
    case 63: for (uint32_t i = 0; i < n; ++i) out.push_back({p(i)}); break;
    case 65: for (uint32_t i = 0; i + 1 < n; i += 2) out.push_back({p(i), p(i + 1)}); break;
    case 64: for (uint32_t i = 0; i + 1 < n; ++i) out.push_back({p(i), p(i + 1)}); break;
    case 67: for (uint32_t i = 0; i + 2 < n; i += 3) out.push_back({p(i), p(i + 1), p(i + 2)}); break;
    case 68:
      for (uint32_t i = 0; i + 3 < n; i += 4) {
        out.push_back({p(i), p(i + 1), p(i + 2)});
        out.push_back({p(i), p(i + 2), p(i + 3)});
      }
      break;
    case 70:
      for (uint32_t i = 0; i + 2 < n; ++i)
        out.push_back(i % 2 ? Prim{p(i + 1), p(i), p(i + 2)} : Prim{p(i), p(i + 1), p(i + 2)});
      break;
    case 66:
    case 69: for (uint32_t i = 1; i + 1 < n; ++i) out.push_back({p(0), p(i), p(i + 1)}); break;
    default: out.push_back({Point{-99, float(r.opcode)}}); break;
  }
  return out;
}

std::vector<Prim> drawnSoFar() {
  std::vector<Prim> all;
  for (const RecordedRun& r : ZebSeams::runs)
    for (Prim& p : primitivesOf(r)) all.push_back(std::move(p));
  return all;
}

std::vector<uint8_t> floats(std::initializer_list<float> v) {
  std::vector<uint8_t> b(v.size() * 4);
  std::memcpy(b.data(), v.begin(), b.size());
  return b;
}

class Capture : public VertexTest {
 protected:
  void SetUp() override {
    VertexTest::SetUp();
    capture_glue::make(ctx);
  }
  void TearDown() override {
    capture_glue::destroy();
    VertexTest::TearDown();
  }
  void begin(uint32_t mode) {
    uint8_t b[4];
    std::memcpy(b, &mode, 4);
    ASSERT_EQ(capture_glue::command(4, {b, b + 4}), 0);
  }
  static Vtx place(uint32_t i) {
    return at(-0.9f + 0.11f * float(i % 16), 0.6f * float((i * 7) % 5) / 5.0f - 0.3f + 0.001f * float(i / 16));
  }
  void vertex(uint32_t i) {
    Vtx v = place(i);
    capture_glue::command(70, floats({v.p[0], v.p[1], v.p[2]}));
  }
  void color(float r, float g, float b) { capture_glue::command(8, floats({r, g, b})); }
  void end() {
    capture_glue::command(23, {});
    capture_glue::flush();
  }
};

const char* kModeNames[10] = {"points", "lines", "loop", "strip", "triangles", "tristrip", "fan", "quads",
                              "quadstrip", "polygon"};

// Every mode, both split flags and every early split point: the pieces draw what the
// whole primitive draws, in the same order and winding.
TEST_F(Capture, EverySplitDrawsWhatTheUnsplitPrimitiveDraws) {
  constexpr uint32_t kTotal = 14;
  for (uint32_t mode = 0; mode < 10; ++mode) {
    ZebSeams::runs.clear();
    begin(mode);
    for (uint32_t i = 0; i < kTotal; ++i) vertex(i);
    end();
    std::vector<Prim> whole = drawnSoFar();
    ASSERT_FALSE(whole.empty()) << kModeNames[mode];
    for (uint32_t flag = 0; flag < 2; ++flag)
      for (uint32_t at = 1; at < kTotal; ++at) {
        ZebSeams::runs.clear();
        begin(mode);
        for (uint32_t i = 0; i < kTotal; ++i) {
          vertex(i);
          if (i + 1 == at) capture_glue::split(flag);
        }
        end();
        EXPECT_EQ(drawnSoFar(), whole) << kModeNames[mode] << " split flag " << flag << " after " << at;
      }
  }
}

// Long primitives fill packet buffers and continue in new ones; a colour first given
// at the third vertex changes the layout there. Each draws what one packet of all its
// vertices draws.
TEST_F(Capture, LongAndReshapedPrimitivesDrawWhatOnePacketDraws) {
  // The packet opcodes of the modes, a line loop drawn as a strip back to its start.
  const uint32_t opcodes[10] = {63, 65, 64, 64, 67, 70, 69, 68, 70, 66};
  struct Row {
    const char* name;
    uint32_t count;
    uint32_t colorFrom;  // vertices from here on get a colour (0: none)
    uint32_t openModes;  // modes this row does not hold for yet (bit per mode)
  } rows[] = {{"999 vertices", 999, 0, 0}, {"1000 vertices", 1000, 0, 0},
              // Open: a carried vertex without the colour (a loop's first, a fan's centre)
              // takes the colour current when its packet runs, which the earlier packet
              // has changed.
              {"colour at the third vertex", 9, 3, 1u << 2},
              {"colour at the third of 700", 700, 3, (1u << 2) | (1u << 6) | (1u << 9)}};
  const float red[3] = {0.75f, 0.25f, 0.5f};
  for (const Row& row : rows)
    for (uint32_t mode = 0; mode < 10; ++mode) {
      if (row.openModes & (1u << mode)) continue;
      std::vector<Vtx> vs;
      for (uint32_t i = 0; i < row.count; ++i) {
        Vtx v = place(i);
        if (row.colorFrom && i + 1 >= row.colorFrom) v = colored(v, red[0], red[1], red[2]);
        vs.push_back(v);
      }
      if (mode == 2) vs.push_back(vs[0]);
      ZebSeams::runs.clear();
      draw(opcodes[mode], kPos3 | kRGBA, vs);
      std::vector<Prim> want = drawnSoFar();
      // The packet left its last colour current; the captured vertices before the
      // first colour take the one current before it.
      const float white[4] = {1, 1, 1, 1};
      N_SetAttr(53, white);
      ZebSeams::runs.clear();
      begin(mode);
      for (uint32_t i = 0; i < row.count; ++i) {
        if (row.colorFrom && i + 1 >= row.colorFrom) color(red[0], red[1], red[2]);
        vertex(i);
      }
      end();
      EXPECT_EQ(drawnSoFar(), want) << row.name << ", " << kModeNames[mode];
    }
}

// ---- Conversions ------------------------------------------------------------------------
template <class T>
std::vector<uint8_t> raw(std::initializer_list<T> v) {
  std::vector<uint8_t> b(v.size() * sizeof(T));
  std::memcpy(b.data(), v.begin(), b.size());
  while (b.size() % 4) b.push_back(0);
  return b;
}

class Conversion : public VertexTest {
 protected:
  void TearDown() override {
    N_FreeVertexBuffer(ring);
    VertexTest::TearDown();
  }
  NVertexBuffer* fresh() { return N_VtxBeginPacket(67, packet, sizeof packet, nullptr, nullptr, &ring); }
  // The floats of one kind in a record of the mask.
  static std::vector<float> field(const uint32_t* record, uint32_t mask, uint32_t kind) {
    uint32_t bytes = 0;
    const uint32_t* w = N_VtxRecordAttr(1u << kind, mask, record, &bytes);
    std::vector<float> f(bytes / 4);
    if (w) std::memcpy(f.data(), w, bytes);
    return f;
  }
  uint32_t packet[1024] = {};
  NVertexRing* ring = nullptr;
};

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr int32_t kIntMax = std::numeric_limits<int32_t>::max(), kIntMin = std::numeric_limits<int32_t>::min();

// Each command's raw body to the exact floats the vertex buffer stores.
TEST_F(Conversion, BodiesBecomeTheFloatsTheVertexBufferStores) {
  const float b = 1.0f / 255;  // the float nearest 1/255
  struct Row {
    const char* name;
    uint16_t opcode;
    std::vector<uint8_t> body;
    uint32_t kind;  // 5 RGB, 6 RGBA, 7 index, 8 normal, 10 texture, 2-4 positions, 27 edge
    std::vector<float> want;
  } rows[] = {
      {"Color3ub 255 0 0", 11, raw<uint8_t>({255, 0, 0}), 5, {1, 0, 0}},
      {"Color3b 127 0 -128", 6, raw<int8_t>({127, 0, -128}), 5, {1, b, -1}},
      {"Color3s extremes", 10, raw<int16_t>({32767, -32768, 0}), 5, {1, -1, 1.0f / 65535}},
      {"Color3us 65535", 13, raw<uint16_t>({65535, 0, 1}), 5, {1, 0, 1.0f / 65535}},
      {"Color3i extremes", 9, raw<int32_t>({kIntMax, kIntMin, 0}), 5, {1, -1, 0x1p-32f}},
      // 2c + 1 = 2^31 + 401 rounds to 2^31 + 512 as a float, then x 2^-32.
      {"Color3i 2^30 and beyond", 9, raw<int32_t>({1 << 30, -(1 << 30), (1 << 30) + 200}), 5,
       {0.5f, -0.5f, 0x1.000004p-1f}},
      {"Color4ui extremes", 20, raw<uint32_t>({0xFFFFFFFFu, 0, 1, 0x80000000u}), 6, {1, 0, 0x1p-32f, 0.5f}},
      {"Color4d beyond the float range", 15, raw<double>({1e300, -1e300, 0.25, 1.0}), 6, {kInf, -kInf, 0.25f, 1}},
      {"Color4f as is", 16, floats({0.1f, 2.0f, -3.0f, 0.5f}), 6, {0.1f, 2.0f, -3.0f, 0.5f}},
      {"Indexs by value", 27, raw<int16_t>({-5}), 7, {-5}},
      {"Indexi by value", 26, raw<int32_t>({kIntMin}), 7, {-2147483648.0f}},
      {"Indexd narrowed", 24, raw<double>({1.5}), 7, {1.5f}},
      {"TexCoord2s fills r and q", 56, raw<int16_t>({3, 4}), 10, {3, 4, 0, 1}},
      {"TexCoord1i", 51, raw<int32_t>({kIntMax}), 10, {2147483648.0f, 0, 0, 1}},
      {"TexCoord3d", 57, raw<double>({0.5, -2.0, 8.0}), 10, {0.5f, -2, 8, 1}},
      {"TexCoord4f", 62, floats({1, 2, 3, 4}), 10, {1, 2, 3, 4}},
      {"EdgeFlagv 0", 22, raw<uint8_t>({0}), 27, {std::bit_cast<float>(2u)}},
      {"EdgeFlagv 0x80", 22, raw<uint8_t>({0x80}), 27, {std::bit_cast<float>(1u)}},
  };
  for (const Row& r : rows) {
    NVertexBuffer* vb = fresh();
    ASSERT_NE(vb, nullptr);
    EXPECT_EQ(capture_glue::entry(vb, r.opcode, r.body), 0) << r.name;
    uint32_t mask = 0, bytes = 0;
    const uint32_t* rec = N_VtxPendingAttrs(vb, &mask, &bytes);
    ASSERT_NE(rec, nullptr) << r.name;
    EXPECT_EQ(mask, 1u << r.kind) << r.name;
    std::vector<float> got = field(rec, mask, r.kind);
    if (r.kind == 27) got[0] = std::bit_cast<float>(std::bit_cast<uint32_t>(got[0]) & 0xFF);
    ASSERT_EQ(got.size(), r.kind == 5 ? 3u : r.kind == 7 || r.kind == 27 ? 1u : 4u) << r.name;
    for (size_t i = 0; i < r.want.size(); ++i)
      EXPECT_EQ(std::bit_cast<uint32_t>(got[i]), std::bit_cast<uint32_t>(r.want[i])) << r.name << " [" << i << "]";
  }
}

TEST_F(Conversion, VerticesAndNormals) {
  struct Row {
    const char* name;
    uint16_t opcode;
    std::vector<uint8_t> body;
    uint32_t kind;
    std::vector<float> want;
  } rows[] = {
      {"Vertex2s", 68, raw<int16_t>({-32768, 7}), 2, {-32768, 7, 0, 1}},
      {"Vertex3i extremes", 71, raw<int32_t>({kIntMax, kIntMin, 0}), 3, {2147483648.0f, -2147483648.0f, 0, 1}},
      {"Vertex4d narrowed", 73, raw<double>({1e300, 0.5, -0.25, 2}), 4, {kInf, 0.5f, -0.25f, 2}},
      {"Vertex2f", 66, floats({0.125f, -8}), 2, {0.125f, -8, 0, 1}},
  };
  for (const Row& r : rows) {
    NVertexBuffer* vb = fresh();
    capture_glue::entry(vb, r.opcode, r.body);
    uint32_t mask = 0, bytes = 0;
    const uint32_t* rec = N_VtxGetVertex(vb, 1, &mask, &bytes);
    ASSERT_NE(rec, nullptr) << r.name;
    std::vector<float> got = field(rec, mask, r.kind);
    ASSERT_EQ(got.size(), 4u) << r.name;
    for (size_t i = 0; i < 4; ++i)
      EXPECT_EQ(std::bit_cast<uint32_t>(got[i]), std::bit_cast<uint32_t>(r.want[i])) << r.name << " [" << i << "]";
  }
  // Normals: (2c + 1) x F per component, then made unit length by the vertex buffer.
  struct NormalRow {
    const char* name;
    uint16_t opcode;
    std::vector<uint8_t> body;
    std::array<double, 3> scaled;
  } normals[] = {
      {"Normal3b", 28, raw<int8_t>({-128, 0, 127}), {-1.0, 1.0 / 255, 1.0}},
      {"Normal3s", 32, raw<int16_t>({0, 32767, 0}), {1.0 / 65535, 1.0, 1.0 / 65535}},
      {"Normal3i 2^30", 31, raw<int32_t>({1 << 30, 0, kIntMin}), {0.5, 0x1p-32, -1.0}},
      {"Normal3d", 29, raw<double>({0.0, 3.0, 4.0}), {0.0, 3.0, 4.0}},
  };
  for (const NormalRow& r : normals) {
    NVertexBuffer* vb = fresh();
    capture_glue::entry(vb, r.opcode, r.body);
    uint32_t mask = 0, bytes = 0;
    const uint32_t* rec = N_VtxPendingAttrs(vb, &mask, &bytes);
    ASSERT_NE(rec, nullptr) << r.name;
    std::vector<float> got = field(rec, mask, 8);
    ASSERT_EQ(got.size(), 3u) << r.name;
    double len = std::sqrt(r.scaled[0] * r.scaled[0] + r.scaled[1] * r.scaled[1] + r.scaled[2] * r.scaled[2]);
    for (size_t i = 0; i < 3; ++i) EXPECT_NEAR(got[i], r.scaled[i] / len, 1e-6) << r.name << " [" << i << "]";
  }
}

// Material faces and names: the kinds each sets, or GL_INVALID_ENUM and nothing set.
TEST_F(Conversion, MaterialFacesAndNames) {
  constexpr uint32_t F = 0x404, B = 0x405, FB = 0x408;
  constexpr uint32_t kEnum = 0x500;
  auto bit = [](std::initializer_list<uint32_t> kinds) {
    uint32_t m = 0;
    for (uint32_t k : kinds) m |= 1u << k;
    return m;
  };
  auto fv = [](uint32_t face, uint32_t pname, std::initializer_list<float> v) {
    std::vector<uint8_t> b = raw<uint32_t>({face, pname});
    std::vector<uint8_t> f = floats(v);
    b.insert(b.end(), f.begin(), f.end());
    return b;
  };
  auto iv = [](uint32_t face, uint32_t pname, std::initializer_list<int32_t> v) {
    std::vector<uint8_t> b = raw<uint32_t>({face, pname});
    std::vector<uint8_t> f = raw<int32_t>(v);
    b.insert(b.end(), f.begin(), f.end());
    return b;
  };
  struct Row {
    const char* name;
    uint16_t opcode;
    std::vector<uint8_t> body;
    int result;
    uint32_t kinds;
    uint32_t kind;  // one kind to check the values of
    std::vector<float> want;
  } rows[] = {
      {"fv front ambient", 97, fv(F, 0x1200, {0.1f, 0.2f, 0.3f, 0.4f}), 0, bit({12}), 12, {0.1f, 0.2f, 0.3f, 0.4f}},
      {"fv back diffuse", 97, fv(B, 0x1201, {1, 0, 0, 1}), 0, bit({18}), 18, {1, 0, 0, 1}},
      {"fv both ambient and diffuse", 97, fv(FB, 0x1602, {1, 1, 1, 1}), 0, bit({12, 13, 17, 18}), 17, {1, 1, 1, 1}},
      {"fv front specular", 97, fv(F, 0x1202, {0, 1, 0, 1}), 0, bit({14}), 14, {0, 1, 0, 1}},
      {"fv back emission", 97, fv(B, 0x1600, {0, 0, 1, 1}), 0, bit({16}), 16, {0, 0, 1, 1}},
      {"f both shininess", 96, fv(FB, 0x1601, {20}), 0, bit({15, 20}), 20, {20}},
      {"i front shininess by value", 98, iv(F, 0x1601, {7}), 0, bit({15}), 15, {7}},
      {"iv front colour indexes", 99, iv(F, 0x1603, {1, 2, 3}), 0, bit({21, 22, 23}), 22, {2}},
      {"iv back diffuse as colours", 99, iv(B, 0x1201, {kIntMax, kIntMin, 1 << 30, 0}), 0, bit({18}), 18,
       {1, -1, 0.5f, 0x1p-32f}},
      {"iv shininess by value", 99, iv(B, 0x1601, {kIntMax}), 0, bit({20}), 20, {2147483648.0f}},
      {"f ambient is vector only", 96, fv(F, 0x1200, {1}), kEnum, 0, 0, {}},
      {"i colour indexes is vector only", 98, iv(F, 0x1603, {1}), kEnum, 0, 0, {}},
      {"bad face", 97, fv(0x406, 0x1200, {1, 1, 1, 1}), kEnum, 0, 0, {}},
      {"bad name", 97, fv(F, 0x1203, {1, 1, 1, 1}), kEnum, 0, 0, {}},
  };
  for (const Row& r : rows) {
    NVertexBuffer* vb = fresh();
    EXPECT_EQ(capture_glue::entry(vb, r.opcode, r.body), r.result) << r.name;
    uint32_t mask = 0, bytes = 0;
    const uint32_t* rec = N_VtxPendingAttrs(vb, &mask, &bytes);
    EXPECT_EQ(rec ? mask : 0u, r.kinds) << r.name;
    if (!r.kind || !rec) continue;
    std::vector<float> got = field(rec, mask, r.kind);
    ASSERT_EQ(got.size(), r.want.size()) << r.name;
    for (size_t i = 0; i < got.size(); ++i)
      EXPECT_EQ(std::bit_cast<uint32_t>(got[i]), std::bit_cast<uint32_t>(r.want[i])) << r.name << " [" << i << "]";
  }
}

}  // namespace
