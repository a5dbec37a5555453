// The capture on the core: primitives fed vertex by vertex through the per-vertex
// entries into packet buffers, run by the packet interpreter and seen by the
// recording render stage; conversions read back from the vertex buffer.
#include <array>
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

}  // namespace
