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
// The vertex indexes of each point, segment and triangle of a run, in drawing order
// and winding.
std::vector<std::vector<uint32_t>> cornersOf(const RecordedRun& r) {
  // The bounds add to i rather than subtract from n, so a run with too few vertices for one
  // primitive, or with none, gives an empty list instead of wrapping the unsigned count.
  std::vector<std::vector<uint32_t>> out;
  uint32_t n = r.vertices;
  switch (r.opcode) {
    case 63: for (uint32_t i = 0; i < n; ++i) out.push_back({i}); break;
    case 65: for (uint32_t i = 0; i + 1 < n; i += 2) out.push_back({i, i + 1}); break;
    case 64: for (uint32_t i = 0; i + 1 < n; ++i) out.push_back({i, i + 1}); break;
    case 67: for (uint32_t i = 0; i + 2 < n; i += 3) out.push_back({i, i + 1, i + 2}); break;
    case 68:
      // A quad becomes two triangles sharing its first corner: vertices 4 to 7 give {4, 5, 6} and
      // {4, 6, 7}. One to three vertices left over at the end draw nothing.
      for (uint32_t i = 0; i + 3 < n; i += 4) {
        out.push_back({i, i + 1, i + 2});
        out.push_back({i, i + 2, i + 3});
      }
      break;
    case 70:
      // Odd triangles of a strip run the other way round, so their first two indexes are swapped
      // to keep one winding: i = 0 gives {0, 1, 2} and i = 1 gives {2, 1, 3}.
      for (uint32_t i = 0; i + 2 < n; ++i)
        out.push_back(i % 2 ? std::vector<uint32_t>{i + 1, i, i + 2} : std::vector<uint32_t>{i, i + 1, i + 2});
      break;
    // A quad of a strip stays one entry of four corners, listed around its outline: i = 2 gives
    // {2, 3, 5, 4}. Stepping by two lets neighbours share an edge.
    case 71: for (uint32_t i = 0; i + 3 < n; i += 2) out.push_back({i, i + 1, i + 3, i + 2}); break;
    case 66:
    // Both opcodes fan out from vertex 0, so five vertices give {0, 1, 2}, {0, 2, 3} and {0, 3,
    // 4}.
    case 69: for (uint32_t i = 1; i + 1 < n; ++i) out.push_back({0, i, i + 1}); break;
    // The value ~0u marks a run with an opcode not handled above. Callers turn it into an entry
    // that holds the opcode, so such a run shows up in a comparison instead of vanishing.
    default: out.push_back({~0u}); break;
  }
  return out;
}

// What a run draws, as points, segments and triangles of positions and colours.
std::vector<Prim> primitivesOf(const RecordedRun& r) {
  std::vector<Prim> out;
  for (const std::vector<uint32_t>& c : cornersOf(r)) {
    Prim prim;
    for (uint32_t i : c) {
      if (i == ~0u) {
        // The -99 lies far outside the positions placeOf gives, so this corner can't be taken for
        // a drawn one, and the opcode beside it appears in the failure output.
        prim.push_back(Point{-99, float(r.opcode)});
        continue;
      }
      Point q{r.positions[4 * i], r.positions[4 * i + 1], r.positions[4 * i + 2], 0, 0, 0, 0};
      // Corner i needs 4 * (i + 1) recorded floats, so vertex 2 needs 12. When the run holds
      // fewer, the colour stays at zeros and nothing is read past the end.
      if (r.colors.size() >= 4 * (i + 1)) std::copy(&r.colors[4 * i], &r.colors[4 * i] + 4, q.begin() + 3);
      prim.push_back(q);
    }
    out.push_back(prim);
  }
  return out;
}

// Joins the primitives of the recorded runs in order and drops the run boundaries. That is what
// lets a primitive drawn in several pieces compare equal to the same one drawn whole. Clear
// ZebSeams::runs before the drawing to be measured, or earlier runs are counted too.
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

// Declared ahead of its definition because Capture::place calls it.
Vtx placeOf(uint32_t i);

// Feeds primitives through the glue as a client would: begin, then colours and vertices, then end,
// after which the recorded runs can be read. The glue context is made on the base fixture's core
// context, so it is set up after the base and destroyed before it.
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
    // A failed ASSERT in this helper returns from begin alone; the calling test goes on and sends
    // its vertices without an open primitive.
    ASSERT_EQ(capture_glue::command(4, {b, b + 4}), 0);
  }
  static Vtx place(uint32_t i) { return placeOf(i); }
  void vertex(uint32_t i) {
    Vtx v = place(i);
    capture_glue::command(70, floats({v.p[0], v.p[1], v.p[2]}));
  }
  void color(float r, float g, float b) { capture_glue::command(8, floats({r, g, b})); }
  // End closes the primitive and the flush pushes out the packet still being filled. Read the
  // recorded runs after this call, not before.
  void end() {
    capture_glue::command(23, {});
    capture_glue::flush();
  }
};

// Spreads the indexes over 16 columns and five heights, with a small lift for each further 16, so
// that no two of the first 1000 vertices coincide and a dropped, repeated or swapped vertex
// changes the result. Index 17 lands in column 1 at x = -0.79; 119 % 5 is 4, so y = 0.48 - 0.3 +
// 0.001 = 0.181.
Vtx placeOf(uint32_t i) {
  return at(-0.9f + 0.11f * float(i % 16), 0.6f * float((i * 7) % 5) / 5.0f - 0.3f + 0.001f * float(i / 16));
}

// Indexed by the mode number passed to begin; the opcode tables below use the same order.
const char* kModeNames[10] = {"points", "lines", "loop", "strip", "triangles", "tristrip", "fan", "quads",
                              "quadstrip", "polygon"};

// Every mode, both split flags and every early split point: the pieces draw what the
// whole primitive draws, in the same order and winding.
TEST_F(Capture, EverySplitDrawsWhatTheUnsplitPrimitiveDraws) {
  // Fourteen vertices leave an incomplete primitive at the end for triangles (four and two spare)
  // and quads (three and two spare), so the splits also meet a tail that must draw nothing.
  constexpr uint32_t kTotal = 14;
  for (uint32_t mode = 0; mode < 10; ++mode) {
    ZebSeams::runs.clear();
    begin(mode);
    for (uint32_t i = 0; i < kTotal; ++i) vertex(i);
    end();
    // Taken before the next clear, as the split runs below reuse the same recording list. The
    // check that it isn't empty matters because two empty drawings would compare equal.
    std::vector<Prim> whole = drawnSoFar();
    ASSERT_FALSE(whole.empty()) << kModeNames[mode];
    // Each flag value is tried with a split after 1 to 13 vertices, so a mode is drawn 26 more
    // times. A split after vertex 14 is left out, as End follows there.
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
  const uint32_t opcodes[10] = {63, 65, 64, 64, 67, 70, 69, 68, 71, 66};
  // The two long counts leave different remainders: 999 is a multiple of three but odd, while 1000
  // divides by two and four and leaves one vertex over for triangles.
  struct Row {
    const char* name;
    uint32_t count;
    uint32_t colorFrom;  // vertices from here on get a colour (0: none)
  } rows[] = {{"999 vertices", 999, 0}, {"1000 vertices", 1000, 0},
              // A carried vertex without the colour (a loop's first, a fan's centre) takes
              // the colour current at the primitive's start, in every packet after a split.
              {"colour at the third vertex", 9, 3},
              {"colour at the third of 700", 700, 3}};
  const float red[3] = {0.75f, 0.25f, 0.5f};
  for (const Row& row : rows)
    for (uint32_t mode = 0; mode < 10; ++mode) {
      std::vector<Vtx> vs;
      for (uint32_t i = 0; i < row.count; ++i) {
        Vtx v = place(i);
        // colorFrom counts vertices from one and i from zero, so a value of 3 colours i = 2 and
        // later. The capture loop below uses the same condition, and the two must stay alike.
        if (row.colorFrom && i + 1 >= row.colorFrom) v = colored(v, red[0], red[1], red[2]);
        vs.push_back(v);
      }
      // The reference strip returns to its start by repeating the first vertex, so a loop of 999
      // becomes a strip of 1000. The copy keeps the attributes of the first vertex, including a
      // missing colour.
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
        // The colour goes ahead of its vertex, since a vertex takes the attributes given before
        // it. It is sent again for each later vertex, with the same value.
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
  // Zero bytes are added until the size is a multiple of four: three bytes grow to 4 and three
  // shorts from 6 to 8, while ints and doubles need none.
  std::vector<uint8_t> b(v.size() * sizeof(T));
  std::memcpy(b.data(), v.begin(), b.size());
  while (b.size() % 4) b.push_back(0);
  return b;
}

// Calls single per-vertex entries on a vertex buffer with no Begin and no glue context, then reads
// the stored record back. The ring is shared by the buffers of one test and is freed before the
// base fixture goes down.
class Conversion : public VertexTest {
 protected:
  void TearDown() override {
    N_FreeVertexBuffer(ring);
    VertexTest::TearDown();
  }
  // Starts a triangle packet in the fixture's 4096-byte array. Successive calls reuse that array
  // and pass the same ring, so finish with one buffer before asking for the next.
  NVertexBuffer* fresh() { return N_VtxBeginPacket(67, packet, sizeof packet, nullptr, nullptr, &ring); }
  // The floats of one kind in a record of the mask.
  static std::vector<float> field(const uint32_t* record, uint32_t mask, uint32_t kind) {
    // The size starts at 0, so a lookup that finds nothing and leaves it alone gives an empty
    // vector, which the callers' size checks then report.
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
// As a float, the largest int rounds up to 2147483648, which is why the rows that store integers
// by value expect that number. The smallest int is a power of two and converts exactly.
constexpr int32_t kIntMax = std::numeric_limits<int32_t>::max(), kIntMin = std::numeric_limits<int32_t>::min();

// Each command's raw body to the exact floats the vertex buffer stores.
TEST_F(Conversion, BodiesBecomeTheFloatsTheVertexBufferStores) {
  const float b = 1.0f / 255;  // the float nearest 1/255
  // Signed colours follow (2c + 1) / (2^n - 1), so zero does not give zero: for bytes, 127 gives
  // 255/255 = 1, 0 gives 1/255 and -128 gives -1. Unsigned ones follow c / (2^n - 1). Indexes and
  // texture coordinates keep their value, and floats are not clamped.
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
    // A new buffer for each row keeps the attributes of earlier rows out of the mask, which must
    // hold exactly one kind.
    NVertexBuffer* vb = fresh();
    ASSERT_NE(vb, nullptr);
    EXPECT_EQ(capture_glue::entry(vb, r.opcode, r.body), 0) << r.name;
    uint32_t mask = 0, bytes = 0;
    // No vertex has been given, so the attribute is still waiting for one and is read from the
    // pending record.
    const uint32_t* rec = N_VtxPendingAttrs(vb, &mask, &bytes);
    ASSERT_NE(rec, nullptr) << r.name;
    EXPECT_EQ(mask, 1u << r.kind) << r.name;
    std::vector<float> got = field(rec, mask, r.kind);
    // The flag sits in the low byte, 1 for true and 2 for false; the rest of the word is masked
    // off and not checked.
    if (r.kind == 27) got[0] = std::bit_cast<float>(std::bit_cast<uint32_t>(got[0]) & 0xFF);
    // RGB takes three floats, an index or edge flag one, and the remaining kinds in this table
    // four. Since want is never longer than that, the loop below stays in bounds.
    ASSERT_EQ(got.size(), r.kind == 5 ? 3u : r.kind == 7 || r.kind == 27 ? 1u : 4u) << r.name;
    // Values are compared as bits, so a wrong sign on a zero or a difference in the last place
    // fails.
    for (size_t i = 0; i < r.want.size(); ++i)
      EXPECT_EQ(std::bit_cast<uint32_t>(got[i]), std::bit_cast<uint32_t>(r.want[i])) << r.name << " [" << i << "]";
  }
}

TEST_F(Conversion, VerticesAndNormals) {
  // A position given with two or three components is filled up to four with z = 0 and w = 1, so
  // {-32768, 7} is stored as {-32768, 7, 0, 1}. Integers keep their value here and are not scaled
  // as colours are.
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
    // A position command completes a vertex, so its record is fetched as a vertex and not from the
    // pending attributes.
    const uint32_t* rec = N_VtxGetVertex(vb, 1, &mask, &bytes);
    ASSERT_NE(rec, nullptr) << r.name;
    std::vector<float> got = field(rec, mask, r.kind);
    ASSERT_EQ(got.size(), 4u) << r.name;
    for (size_t i = 0; i < 4; ++i)
      EXPECT_EQ(std::bit_cast<uint32_t>(got[i]), std::bit_cast<uint32_t>(r.want[i])) << r.name << " [" << i << "]";
  }
  // Normals: (2c + 1) x F per component, stored at the length given.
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
    for (size_t i = 0; i < 3; ++i) EXPECT_NEAR(got[i], r.scaled[i], 1e-6) << r.name << " [" << i << "]";
  }
}

// Material faces and names: the kinds each sets, or GL_INVALID_ENUM and nothing set.
TEST_F(Conversion, MaterialFacesAndNames) {
  constexpr uint32_t F = 0x404, B = 0x405, FB = 0x408;
  constexpr uint32_t kEnum = 0x500;
  // Turns a list of kinds into the mask the buffer reports: {15, 20} gives bits 15 and 20 set.
  auto bit = [](std::initializer_list<uint32_t> kinds) {
    uint32_t m = 0;
    for (uint32_t k : kinds) m |= 1u << k;
    return m;
  };
  // A material body is the face, the name and then the values, four bytes each, so four floats
  // make 24 bytes. The iv helper below lays out integers the same way.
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
  // A back kind is its front kind plus five: ambient 12 and 17, diffuse 13 and 18, shininess 15
  // and 20, so FRONT_AND_BACK sets both bits. Colour indexes take one kind per value, {1, 2, 3}
  // going to 21, 22 and 23. Integer colours are scaled as in Color3i, while shininess and indexes
  // keep their value.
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
    // A rejected command must leave no pending record at all, which counts here as an empty mask.
    EXPECT_EQ(rec ? mask : 0u, r.kinds) << r.name;
    // The error rows have kind 0 and no values to compare.
    if (!r.kind || !rec) continue;
    std::vector<float> got = field(rec, mask, r.kind);
    ASSERT_EQ(got.size(), r.want.size()) << r.name;
    for (size_t i = 0; i < got.size(); ++i)
      EXPECT_EQ(std::bit_cast<uint32_t>(got[i]), std::bit_cast<uint32_t>(r.want[i])) << r.name << " [" << i << "]";
  }
}

// ---- Ring against render commands ----------------------------------------------------------
// A Begin/End script: the render commands the client sends without its vertex ring, and
// the draw its ring ends in (one array primitive per Begin/End, the attributes a vertex
// does not give filled from those current, as the ring request fills them).
struct Step {
  // The kind decides how v is read: Begin keeps its mode in v[0], Index and Edge use v[0], Color3,
  // Normal and Vertex the first three, Color4 and Tex all four, and End none.
  enum Kind : uint8_t { Begin, Color3, Color4, Index, Normal, Tex, Edge, Vertex, End } kind;
  std::array<float, 4> v{};
};

// The defaults are the current values a new GL context starts with. The edge flag is stored as 1
// for true and 2 for false, not as 1 and 0.
struct Attrs {
  std::array<float, 4> color{1, 1, 1, 1};
  float index = 1;
  std::array<float, 3> normal{0, 0, 1};
  std::array<float, 4> tex{0, 0, 0, 1};
  uint32_t edge = 1;
};

// The slot numbers must match those in setCurrent, or the start state put back between the two
// paths would differ from the one read.
Attrs currentOfCore() {
  Attrs a;
  N_GetAttr(53, a.color.data());
  N_GetAttr(54, &a.index);
  N_GetAttr(56, a.normal.data());
  N_GetAttr(57, a.tex.data());
  N_GetAttr(58, &a.edge);
  return a;
}

void setCurrent(const Attrs& a) {
  N_SetAttr(53, a.color.data());
  N_SetAttr(54, &a.index);
  N_SetAttr(56, a.normal.data());
  N_SetAttr(57, a.tex.data());
  N_SetAttr(58, &a.edge);
}

// Gives 13 words, so that two states can be compared bit for bit. The edge flag counts by its low
// byte alone, as in the conversion tests.
std::vector<uint32_t> bitsOf(const Attrs& a) {
  std::vector<uint32_t> b;
  for (float f : a.color) b.push_back(std::bit_cast<uint32_t>(f));
  b.push_back(std::bit_cast<uint32_t>(a.index));
  for (float f : a.normal) b.push_back(std::bit_cast<uint32_t>(f));
  for (float f : a.tex) b.push_back(std::bit_cast<uint32_t>(f));
  b.push_back(a.edge & 0xFF);
  return b;
}

// Every point, segment and triangle drawn: position, colour, texture coordinates and
// edge flag of each corner, as bits.
// (The stage records texture coordinates and flags of a run's first chunk only: rows of
// long primitives, whose runs differ, compare positions and colours.)
std::vector<std::vector<uint32_t>> cornersDrawn(bool perChunk) {
  // With perChunk set a corner has 12 words: three of position, four of colour, four of texture
  // coordinate and the edge flag. Without it the first seven are kept.
  std::vector<std::vector<uint32_t>> out;
  for (const RecordedRun& r : ZebSeams::runs)
    for (const std::vector<uint32_t>& c : cornersOf(r)) {
      std::vector<uint32_t> bits;
      for (uint32_t i : c) {
        if (i == ~0u) {
          bits.push_back(r.opcode);
          continue;
        }
        // Writes the same number of words whether or not the stage recorded the vertex, with zeros
        // for missing ones, so corners stay aligned. The sources hold four floats per vertex, of
        // which a position gives three.
        auto put = [&](const std::vector<float>& v, uint32_t k, uint32_t words) {
          for (uint32_t w = 0; w < words; ++w)
            bits.push_back(v.size() >= 4 * k + 4 ? std::bit_cast<uint32_t>(v[4 * k + w]) : 0);
        };
        put(r.positions, i, 3);
        put(r.colors, i, 4);
        if (!perChunk) continue;
        put(r.tex, i, 4);
        bits.push_back(i < r.flags.size() ? r.flags[i] : 0);
      }
      out.push_back(bits);
    }
  return out;
}

// Runs one script along two paths: ring collects whole vertices and draws them as arrays, and
// commands sends the same steps through the capture. The test compares what each draws and leaves
// current.
class RingGuard : public Capture {
 protected:
  // The ring's draw of one primitive.
  void ringPrimitive(uint32_t mode, const std::vector<Attrs>& attrs, const std::vector<std::array<float, 4>>& pos,
                     uint32_t given) {
    const uint32_t opcodes[10] = {63, 65, 64, 64, 67, 70, 69, 68, 71, 66};
    // A loop is drawn as a strip with one more vertex, five becoming six; an empty loop stays
    // empty, as there is no first vertex to return to.
    size_t n = pos.size() + (mode == 2 && !pos.empty() ? 1 : 0);
    std::vector<float> p, c, ix, nm, t;
    std::vector<uint32_t> e;
    for (size_t i = 0; i < n; ++i) {
      size_t k = i < pos.size() ? i : 0;  // a loop closes on its first vertex
      p.insert(p.end(), pos[k].begin(), pos[k].end());
      c.insert(c.end(), attrs[k].color.begin(), attrs[k].color.end());
      ix.push_back(attrs[k].index);
      nm.insert(nm.end(), attrs[k].normal.begin(), attrs[k].normal.end());
      t.insert(t.end(), attrs[k].tex.begin(), attrs[k].tex.end());
      e.push_back(attrs[k].edge);
    }
    // Begin directly followed by End draws nothing and must not reach the core with a count of
    // zero.
    if (n == 0) return;
    // The arrays hold all attributes, given or not, and the masks tell the core which to use. Bit
    // 27, the edge flag's kind, is kept out of andMask and added to d.mask alone; bit 0, which an
    // Edge step also sets, stays in both.
    uint32_t mask = kPos3 | (given & ~(1u << 27));
    NDrawArrayDescriptor d{};
    d.opcode = opcodes[mode];
    d.vertexCount = uint32_t(n);
    d.mask = mask | (given & (1u << 27));
    d.andMask = mask | (given & 1);
    d.spareFlag = d.andMask;
    // Points into the descriptor itself, so d must stay where it is until the draw returns.
    d.flags = &d.spareFlag;
    // The pointers are taken after the loop has finished, since growing the vectors could move
    // their storage.
    d.positions = p.data();
    d.positionStride = 16;
    d.colors = c.data();
    d.colorStride = 16;
    d.indexes = ix.data();
    d.indexStride = 4;
    d.normals = nm.data();
    d.normalStride = 12;
    d.texCoords = t.data();
    d.texCoordStride = 16;
    d.edgeFlags = e.data();
    d.edgeFlagStride = 4;
    N_DrawArrayPrimitive(&d);
  }
  void ring(const std::vector<Step>& script) {
    // Starts from the core's current attributes, so call setCurrent first. From there cur follows
    // the script by itself.
    Attrs cur = currentOfCore();
    uint32_t mode = 0, given = 0;
    std::vector<Attrs> attrs;
    std::vector<std::array<float, 4>> pos;
    for (const Step& s : script) {
      switch (s.kind) {
        case Step::Begin:
          mode = uint32_t(s.v[0]);
          // The given kinds start afresh with each primitive but cur does not. A primitive that
          // gives no colour is therefore drawn without one in its mask and depends on the colour
          // the draw before it left current.
          given = 0;
          attrs.clear();
          pos.clear();
          break;
        case Step::Color3: cur.color = {s.v[0], s.v[1], s.v[2], 1}; given |= kRGB; break;
        case Step::Color4: cur.color = s.v; given |= kRGBA; break;
        case Step::Index: cur.index = s.v[0]; given |= kIndex; break;
        case Step::Normal: cur.normal = {s.v[0], s.v[1], s.v[2]}; given |= kNormal; break;
        case Step::Tex: cur.tex = s.v; given |= kTex; break;
        case Step::Edge: cur.edge = s.v[0] != 0 ? 1 : 2; given |= kEdge | 1; break;
        case Step::Vertex:
          // Each vertex takes a copy of the attributes as they stand, so a later change does not
          // reach back to it.
          attrs.push_back(cur);
          pos.push_back({s.v[0], s.v[1], s.v[2], 1});
          break;
        case Step::End:
          // When both colour kinds occur in a primitive the four-component one stays, as the array
          // has alpha for each vertex: a Color3 step stored 1 there.
          if ((given & kRGB) && (given & kRGBA)) given &= ~kRGB;
          ringPrimitive(mode, attrs, pos, given);
          break;
      }
    }
  }
  void commands(const std::vector<Step>& script) {
    for (const Step& s : script) {
      const float* v = s.v.data();
      switch (s.kind) {
        case Step::Begin: begin(uint32_t(s.v[0])); break;
        case Step::Color3: capture_glue::command(8, floats({v[0], v[1], v[2]})); break;
        case Step::Color4: capture_glue::command(16, floats({v[0], v[1], v[2], v[3]})); break;
        case Step::Index: capture_glue::command(25, floats({v[0]})); break;
        case Step::Normal: capture_glue::command(30, floats({v[0], v[1], v[2]})); break;
        case Step::Tex: capture_glue::command(62, floats({v[0], v[1], v[2], v[3]})); break;
        // The flag is the first body byte, followed by three bytes of padding.
        case Step::Edge: capture_glue::command(22, {uint8_t(v[0] != 0), 0, 0, 0}); break;
        case Step::Vertex: capture_glue::command(70, floats({v[0], v[1], v[2]})); break;
        case Step::End: capture_glue::command(23, {}); break;
      }
    }
    // One flush follows the whole script, unlike Capture::end, which flushes after each End; two
    // primitives of a script are thus sent with no flush between them.
    capture_glue::flush();
  }
};

struct Script {
  std::string name;
  std::vector<Step> steps;
  bool perChunk = true;
  int lit = 0;  // 1: lighting on, 2: and GL_NORMALIZE
  bool colorIndex = false;  // the context in colour-index mode
};

Step beginS(uint32_t mode) { return {Step::Begin, {float(mode), 0, 0, 0}}; }
Step vertexS(uint32_t i) {
  Vtx v = placeOf(i);
  return {Step::Vertex, {v.p[0], v.p[1], v.p[2], 1}};
}
Step endS() { return {Step::End, {}}; }

// Builds 57 scripts: three for each of the ten modes, then late colours, long primitives, colour
// indexes, lighting and a colour carried from one primitive to the next.
std::vector<Script> guardScripts() {
  std::vector<Script> rows;
  // perVertex adds its steps, or none, before the vertex they belong to; the Begin and End around
  // them come from here.
  auto prim = [](uint32_t mode, uint32_t n, auto&& perVertex) {
    std::vector<Step> s{beginS(mode)};
    for (uint32_t i = 0; i < n; ++i) {
      perVertex(s, i);
      s.push_back(vertexS(i));
    }
    s.push_back(endS());
    return s;
  };
  auto none = [](std::vector<Step>&, uint32_t) {};
  // Colours and texture coordinates repeat every 7 vertices and normals every 4, so the whole set
  // recurs only after 28 and a vertex paired with a neighbour's attributes is noticed.
  auto mix = [](std::vector<Step>& s, uint32_t i) {
    float f = float(i % 7) / 7.0f;
    s.push_back({Step::Color4, {f, 1 - f, 0.5f, 0.75f}});
    const std::array<float, 4> unit[4] = {{0, 0, 1, 0}, {0, 1, 0, 0}, {1, 0, 0, 0}, {0, 0, -1, 0}};
    s.push_back({Step::Normal, unit[i % 4]});
    s.push_back({Step::Tex, {f, 2 * f, 0, 1}});
  };
  // Eleven vertices leave a remainder for lines, triangles and quads alike: one, two and three.
  for (uint32_t mode = 0; mode < 10; ++mode) {
    rows.push_back({std::string(kModeNames[mode]) + " positions only", prim(mode, 11, none)});
    rows.push_back({std::string(kModeNames[mode]) + " colour, normal, texture per vertex", prim(mode, 11, mix)});
    rows.push_back({std::string(kModeNames[mode]) + " edge flags",
                    prim(mode, 9, [](std::vector<Step>& s, uint32_t i) {
                      // Steps fall at vertices 1, 4 and 7 with the values true, false and true.
                      // Vertex 0 uses the current flag, and those between keep the last one given.
                      if (i % 3 == 1) s.push_back({Step::Edge, {float(i % 2), 0, 0, 0}});
                    })});
  }
  for (uint32_t mode : {3u, 4u, 5u, 7u, 8u})
    rows.push_back({std::string(kModeNames[mode]) + " colour first at the third vertex",
                    prim(mode, 12,
                         [](std::vector<Step>& s, uint32_t i) {
                           if (i >= 2) s.push_back({Step::Color3, {0.75f, 0.25f, float(i) / 16, 0}});
                         }),
                    true});
  rows.push_back({"loop with colours", prim(2, 5, [](std::vector<Step>& s, uint32_t i) {
                    s.push_back({Step::Color3, {float(i) / 5, 0.5f, 1, 0}});
                  })});
  // These runs are cut into chunks, so perChunk is false and texture coordinates and edge flags
  // are left out of the comparison.
  for (uint32_t n : {999u, 1000u})
    for (uint32_t mode : {0u, 1u, 3u, 4u, 5u, 7u, 8u})
      rows.push_back({std::string(kModeNames[mode]) + " of " + std::to_string(n), prim(mode, n, mix), false});
  rows.push_back({"colour index",
                  prim(4, 9, [](std::vector<Step>& s, uint32_t i) { s.push_back({Step::Index, {float(i * 3), 0, 0, 0}}); }),
                  true});
  // Both colour kinds given: the mode draws one, and the other still becomes current.
  auto both = [](std::vector<Step>& s, uint32_t i) {
    s.push_back({Step::Index, {float(i * 3), 0, 0, 0}});
    s.push_back({Step::Color3, {float(i) / 9, 0.5f, 0.25f, 0}});
  };
  rows.push_back({"colour and index, RGBA", prim(4, 9, both)});
  rows.push_back({"colour and index, RGBA, drawn in chunks", prim(4, 999, both), false});
  rows.push_back({"colour and index, colour-index mode", prim(4, 9, both), true, 0, true});
  // Lit, normals of length 2: without GL_NORMALIZE they light at that length on both
  // paths, and stay current at it either way.
  auto longNormals = [](std::vector<Step>& s, uint32_t i) {
    const std::array<float, 4> n[3] = {{0, 0, 2, 0}, {0, 2, 0, 0}, {2, 0, 0, 0}};
    s.push_back({Step::Normal, n[i % 3]});
  };
  rows.push_back({"lit, normals of length 2, GL_NORMALIZE", prim(4, 9, longNormals), true, 2});
  rows.push_back({"lit, normals of length 2", prim(4, 9, longNormals), true, 1});
  {
    // The colour is given once, before the first vertex, so all twelve vertices of both primitives
    // should show {0.25, 0.5, 0.75}.
    std::vector<Step> s = prim(4, 6, [](std::vector<Step>& st, uint32_t i) {
      if (i == 0) st.push_back({Step::Color3, {0.25f, 0.5f, 0.75f, 0}});
    });
    std::vector<Step> second = prim(5, 6, none);
    s.insert(s.end(), second.begin(), second.end());
    rows.push_back({"a colour only in the first of two primitives", s});
  }
  return rows;
}

// The main guard: each script through render commands and through the ring's draw
// draws the same points, lines and triangles in order, attributes bit for bit, and
// leaves the same current attributes.
TEST_F(RingGuard, RenderCommandsDrawWhatTheRingDraws) {
  // The grey start colour differs from the white default, so a path that ignored the current
  // colour would show up.
  Attrs start;
  start.color = {0.5f, 0.5f, 0.5f, 1};
  // One white directional light for the lit rows.
  std::vector<uint32_t> light = {5};
  // The light is one integer word followed by these 24 floats stored as bits, 25 words in all;
  // their order is the layout.
  for (float f : {0.0f, 0.0f, 0.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 0.0f, 0.0f, -1.0f, 0.3f, 0.5f, 1.0f, 0.0f,
                  0.0f, 180.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f})
    light.push_back(std::bit_cast<uint32_t>(f));
  N_SetLights(1, light.data());
  const uint32_t on[1] = {1};
  N_EnableLights(1, on);
  // Gathers the vertex colours of the runs in order, used for the lit rows to compare the lighting
  // results as bits.
  auto litColors = [] {
    std::vector<uint32_t> c;
    for (const RecordedRun& r : ZebSeams::runs)
      for (float f : r.vertexColors) c.push_back(std::bit_cast<uint32_t>(f));
    return c;
  };
  for (const Script& row : guardScripts()) {
    // The three modes are set before the ring's draw and stay until the commands have run, so both
    // paths draw under the same state.
    N_SetAttrWord(79, row.lit ? 1 : 0);
    N_SetAttrWord(46, row.lit == 2 ? 1 : 0);
    N_SetAttrWord(88, row.colorIndex ? 1 : 0);
    setCurrent(start);
    ZebSeams::runs.clear();
    ring(row.steps);
    // The ring's drawing, lit colours and current attributes are copied now, because the second
    // pass clears the runs and resets the attributes.
    auto want = cornersDrawn(row.perChunk);
    std::vector<uint32_t> wantLit = litColors();
    std::vector<uint32_t> wantAfter = bitsOf(currentOfCore());
    // Without this reset the commands would start from whatever the ring's draw left current, not
    // from the state it started with.
    setCurrent(start);
    ZebSeams::runs.clear();
    commands(row.steps);
    N_SetAttrWord(79, 0);
    N_SetAttrWord(46, 0);
    N_SetAttrWord(88, 0);
    // Guards the comparison after it, which two empty drawings would pass.
    EXPECT_FALSE(want.empty()) << row.name;
    EXPECT_EQ(cornersDrawn(row.perChunk), want) << row.name;
    if (row.lit) {
      EXPECT_FALSE(wantLit.empty()) << row.name;
      EXPECT_EQ(litColors(), wantLit) << row.name;
    }
    EXPECT_EQ(bitsOf(currentOfCore()), wantAfter) << row.name;
  }
}

// The fallback's requests: the carried vertex with every attribute (both faces' materials
// and colour indexes) and the attributes given after it, sized from the records.
TEST_F(Capture, FallbackRequestsCarryEveryAttribute) {
  // Puts integer words such as face and name before the float values, giving the body of a
  // material command.
  auto words = [](std::initializer_list<uint32_t> head, std::initializer_list<float> v) {
    std::vector<uint8_t> b(4 * head.size());
    std::memcpy(b.data(), head.begin(), b.size());
    std::vector<uint8_t> f = floats(v);
    b.insert(b.end(), f.begin(), f.end());
    return b;
  };
  begin(4);
  capture_glue::command(16, floats({0.25f, 0.5f, 0.75f, 1}));
  capture_glue::command(30, floats({0, 0, 1}));
  capture_glue::command(62, floats({1, 2, 3, 4}));
  // Each face gets four colours, a shininess and three colour indexes, all before the first
  // vertex, so each vertex must carry them.
  for (uint32_t face : {0x404u, 0x405u}) {
    for (uint32_t pname : {0x1600u, 0x1200u, 0x1201u, 0x1202u})
      capture_glue::command(97, words({face, pname}, {0.1f, 0.2f, 0.3f, 0.4f}));
    capture_glue::command(96, words({face, 0x1601}, {12}));
    capture_glue::command(97, words({face, 0x1603}, {1, 2, 3}));
  }
  capture_glue::command(22, {0, 0, 0, 0});
  // The first three vertices complete a triangle, and the fourth opens the next and is the one
  // carried over.
  for (uint32_t i = 0; i < 4; ++i) vertex(i);
  capture_glue::command(8, floats({1, 0, 0}));
  std::vector<uint8_t> out = capture_glue::toRequests();
  // Begin; the fourth vertex (the triangle it starts) with its attributes; the colour after it.
  struct Want {
    // Lengths include the four-byte header. A material colour is 4 + 8 + 16 = 28, shininess 4 + 8
    // + 4 = 16 and the three indexes 4 + 8 + 12 = 24. Shininess went in as opcode 96 and is
    // expected back as 97.
    uint16_t opcode, length;
  };
  const Want material = {97, 28}, shininess = {97, 16}, indexes = {97, 24};
  std::vector<Want> want = {{4, 8}, {16, 20}, {30, 16}, {62, 20}};
  for (int face = 0; face < 2; ++face) {
    for (int m = 0; m < 4; ++m) want.push_back(material);
    want.push_back(shininess);
    want.push_back(indexes);
  }
  want.insert(want.end(), {{22, 8}, {70, 16}});
  std::vector<Want> got;
  // Steps from one command to the next by its stored length. The check that it is at least 4 also
  // keeps the loop moving, as a zero length would never end.
  for (size_t at = 0; at + 4 <= out.size();) {
    uint16_t len, op;
    std::memcpy(&len, out.data() + at, 2);
    std::memcpy(&op, out.data() + at + 2, 2);
    ASSERT_GE(len, 4u);
    got.push_back({op, len});
    at += len;
  }
  // The 18 expected commands must be followed by at least one more, for the late colour. This also
  // keeps the indexing below in range.
  ASSERT_GE(got.size(), want.size() + 1);
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(got[i].opcode, want[i].opcode) << i;
    EXPECT_EQ(got[i].length, want[i].length) << i;
  }
  EXPECT_TRUE(got.back().opcode == 8 || got.back().opcode == 16) << "the colour after the last vertex";
  uint32_t record = 0;
  // Skips Begin and adds the rest: 56 for colour, normal and texture, 152 for each face, and 24
  // for edge flag and position, 384 in all.
  for (size_t i = 1; i < want.size(); ++i) record += want[i].length;
  EXPECT_GT(record, 336u) << "more than a fixed size per record";
  // The edge flag went as false; the colour indexes as given.
  size_t edgeAt = 0;
  // Offsets are rebuilt by adding up the lengths, and the flag's value is the byte after the
  // header, hence edgeAt + 4.
  for (size_t i = 0, at = 0; i < got.size(); at += got[i].length, ++i)
    if (got[i].opcode == 22) edgeAt = at;
  EXPECT_EQ(out[edgeAt + 4], 0);
}

}  // namespace
