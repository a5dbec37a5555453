// Raster position, Rect and Bitmap through the escape path: the raster position each
// form sets, Rect against the polygon it stands for on the board, Bitmap's errors and
// how it moves the raster position.
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <limits>

#include "glstack.h"

namespace {

using namespace gltest;

constexpr uint8_t kGetError = 115, kGetFloatv = 116, kFinish = 108, kSelectBuffer = 106, kRenderMode = 107;
constexpr uint16_t kBitmap = 5, kBegin = 4, kEnd = 23, kVertex2fv = 66, kColor3fv = 8, kClear = 127;
constexpr uint32_t kRasterPosition = 0x0B07, kRasterValid = 0x0B08;

uint32_t F(float f) { return std::bit_cast<uint32_t>(f); }
std::vector<uint32_t> doubles(std::initializer_list<double> v) {
  std::vector<uint32_t> w;
  for (double d : v) {
    uint64_t b = std::bit_cast<uint64_t>(d);
    w.push_back(uint32_t(b));
    w.push_back(uint32_t(b >> 32));
  }
  return w;
}
std::vector<uint32_t> floats(std::initializer_list<float> v) {
  std::vector<uint32_t> w;
  for (float f : v) w.push_back(F(f));
  return w;
}
std::vector<uint32_t> ints(std::initializer_list<int32_t> v) {
  std::vector<uint32_t> w;
  for (int32_t i : v) w.push_back(uint32_t(i));
  return w;
}
std::vector<uint32_t> shorts(std::initializer_list<int16_t> v) {
  std::vector<uint32_t> w((v.size() + 1) / 2);
  std::memcpy(w.data(), v.begin(), v.size() * 2);
  return w;
}

// A single-buffered 300 x 200 window at (100, 100) with identity matrices: object
// (x, y) is window (150 + 150 x, 100 + 100 y).
class GlRect : public RequestTest {
 protected:
  static constexpr RECTL kWindow{100, 100, 400, 300};
  void SetUp() override { open(kWindow, 2); }
  std::vector<float> get(uint32_t pname) {
    std::vector<uint8_t> data;
    GLReply r = single(kGetFloatv, {pname}, &data);
    std::vector<float> out(r.count);
    if (r.length == 0) std::memcpy(out.data(), r.value, r.count * 4);
    else std::memcpy(out.data(), data.data(), r.count * 4);
    return out;
  }
  std::vector<float> raster() { return get(kRasterPosition); }
  bool rasterValid() { return get(kRasterValid) == std::vector<float>{1.0f}; }
  // The window's pixels after the commands ran and the pending primitives were drawn.
  std::vector<uint32_t> drawn(const std::vector<Cmd>& cmds) {
    std::vector<Cmd> all = {{kClear, {0x4000}}, {kColor3fv, floats({1.0f, 0.5f, 0.25f})}};
    all.insert(all.end(), cmds.begin(), cmds.end());
    run(all);
    single(kFinish, {});
    std::vector<uint32_t> pixels = stack.screen(kWindow);
    for (uint32_t& p : pixels) p &= 0xFFFFFF;
    return pixels;
  }
  static size_t lit(const std::vector<uint32_t>& pixels) {
    size_t n = 0;
    for (uint32_t p : pixels) n += p != 0;
    return n;
  }
  // A Bitmap command: the tight pixel-store header, the arguments, the rows.
  static Cmd bitmap(int32_t width, int32_t height, float xmove, float ymove, std::vector<uint32_t> rows = {}) {
    std::vector<uint32_t> body = {0, 0, 0, 0, 0, 1, uint32_t(width), uint32_t(height), F(0), F(0), F(xmove),
                                  F(ymove)};
    body.insert(body.end(), rows.begin(), rows.end());
    return {kBitmap, body};
  }
};

// Each of the twelve forms: x and y always, z for the 3 and 4 forms (else 0), w for the
// 4 forms (else 1); doubles narrowed, integers by value. Each gives what RasterPos4fv of
// those four values gives, the column and clip w GL gives, and validity; a position
// outside the clip volume leaves the raster position invalid, the next one inside makes
// it valid again.
TEST_F(GlRect, EachRasterPosFormSetsThePositionGlGives) {
  struct Row {
    const char* name;
    uint16_t opcode;
    std::vector<uint32_t> body;
    std::vector<float> object;  // x, y, z, w as GL takes them
    float column;               // window x
  };
  const Row rows[] = {
      {"2dv", 33, doubles({0.5, -0.5}), {0.5f, -0.5f, 0, 1}, 225},
      {"2fv", 34, floats({-0.5f, 0.5f}), {-0.5f, 0.5f, 0, 1}, 75},
      {"2iv", 35, ints({1, 0}), {1, 0, 0, 1}, 300},
      {"2sv", 36, shorts({0, -1}), {0, -1, 0, 1}, 150},
      {"3dv", 37, doubles({0.2, 0.4, 0.5}), {0.2f, 0.4f, 0.5f, 1}, 180},
      {"3fv", 38, floats({-0.2f, -0.4f, -0.5f}), {-0.2f, -0.4f, -0.5f, 1}, 120},
      {"3iv", 39, ints({0, 0, 1}), {0, 0, 1, 1}, 150},
      {"3sv", 40, shorts({-1, 0, -1}), {-1, 0, -1, 1}, 0},
      {"4dv", 41, doubles({1.0, -1.0, 0.5, 2.0}), {1, -1, 0.5f, 2}, 225},
      {"4fv", 42, floats({0.5f, 0.25f, 0.0f, 0.5f}), {0.5f, 0.25f, 0, 0.5f}, 300},
      {"4iv", 43, ints({-2, 2, 0, 4}), {-2, 2, 0, 4}, 75},
      {"4sv", 44, shorts({1, 1, 1, 2}), {1, 1, 1, 2}, 225},
  };
  for (const Row& r : rows) {
    const std::vector<float>& o = r.object;
    run({{42, floats({o[0], o[1], o[2], o[3]})}});
    ASSERT_TRUE(rasterValid()) << r.name;
    const std::vector<float> want = raster();
    run({{34, floats({1.5f, 0.0f})}, {r.opcode, r.body}});
    EXPECT_TRUE(rasterValid()) << r.name;
    std::vector<float> got = raster();
    EXPECT_EQ(got, want) << r.name;
    ASSERT_EQ(got.size(), 4u) << r.name;
    EXPECT_EQ(got[0], r.column) << r.name;
    // Window y counts up from the bottom; depth is in [0, 1].
    EXPECT_EQ(got[1], 100.0f + 100.0f * o[1] / o[3]) << r.name;
    EXPECT_NEAR(got[2], 0.5f + 0.5f * o[2] / o[3], 1e-6) << r.name;
    EXPECT_EQ(got[3], o[3]) << r.name;
    run({{r.opcode, r.body}, {34, floats({1.5f, 0.0f})}});
    EXPECT_FALSE(rasterValid()) << r.name;
  }
  EXPECT_EQ(error(), 0u);
  // Between Begin and End the request is an error and the position stays.
  run({{34, floats({0.0f, 0.0f})}, {kBegin, {9}}, {34, floats({0.5f, 0.5f})}, {kEnd, {}}});
  EXPECT_EQ(error(), GL_INVALID_OPERATION);
  EXPECT_EQ(raster()[0], 150.0f);
}

// Before any RasterPos the position is GL's (0, 0, 0, 1): the corner of the window's
// bottom row, where an image drawn there starts.
TEST_F(GlRect, TheFirstRasterPositionIsTheWindowsCorner) {
  EXPECT_EQ(raster(), (std::vector<float>{0, 0, 0, 1}));
  EXPECT_TRUE(rasterValid());
}

// A raster position whose window coordinates leave the window range, NaN included, is
// worked without overflow and is not valid where it falls outside the window.
TEST_F(GlRect, RasterPositionsAtTheEndsOfTheRange) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (const std::vector<float>& o : std::vector<std::vector<float>>{
           {nan, nan, 0, 1}, {-3e38f, -3e38f, 0, 1}, {1e30f, -1e30f, 0, 1e-30f}}) {
    run({{42, floats({o[0], o[1], o[2], o[3]})}});
    EXPECT_FALSE(rasterValid()) << o[0];
  }
  EXPECT_EQ(error(), 0u);
}

// Rect in each type draws what Begin(GL_POLYGON) with the corners (x1, y1), (x2, y1),
// (x2, y2), (x1, y2) draws; corners in either order, and the whole window for
// Rects(-1, -1, 1, 1). The rectangle waits in the pending packets like a primitive.
TEST_F(GlRect, RectDrawsItsPolygon) {
  auto polygon = [](float x1, float y1, float x2, float y2) {
    return std::vector<Cmd>{{kBegin, {9}},
                            {kVertex2fv, floats({x1, y1})},
                            {kVertex2fv, floats({x2, y1})},
                            {kVertex2fv, floats({x2, y2})},
                            {kVertex2fv, floats({x1, y2})},
                            {kEnd, {}}};
  };
  struct Row {
    const char* name;
    Cmd rect;
    float x1, y1, x2, y2;
  };
  const Row rows[] = {
      {"Rectdv", {45, doubles({-0.5, -0.25, 0.25, 0.75})}, -0.5f, -0.25f, 0.25f, 0.75f},
      {"Rectfv", {46, floats({0.6f, 0.5f, -0.3f, -0.7f})}, 0.6f, 0.5f, -0.3f, -0.7f},
      {"Rectiv", {47, ints({0, -1, 1, 0})}, 0, -1, 1, 0},
      {"Rectsv", {48, shorts({-1, 0, 0, 1})}, -1, 0, 0, 1},
  };
  for (const Row& r : rows) {
    std::vector<uint32_t> want = drawn(polygon(r.x1, r.y1, r.x2, r.y2));
    ASSERT_GT(lit(want), 1000u) << r.name;
    EXPECT_EQ(drawn({r.rect}), want) << r.name;
  }
  EXPECT_EQ(lit(drawn({{48, shorts({-1, -1, 1, 1})}})), size_t(300 * 200));
  EXPECT_EQ(lit(drawn({{46, floats({0.25f, -0.5f, 0.25f, 0.5f})}})), 0u);  // x1 = x2: no area
  // Several rectangles and a polygon share the pending packets and all draw.
  std::vector<Cmd> many = {{46, floats({-1.0f, -1.0f, -0.5f, -0.5f})}, {46, floats({0.5f, 0.5f, 1.0f, 1.0f})}};
  std::vector<Cmd> tail = polygon(-0.25f, -0.25f, 0.25f, 0.25f);
  many.insert(many.end(), tail.begin(), tail.end());
  EXPECT_EQ(lit(drawn(many)), size_t(2 * 75 * 50 + 75 * 50));
  EXPECT_EQ(error(), 0u);
}

// A rectangle whose polygon cannot be opened records GL_OUT_OF_MEMORY and draws
// nothing; the next one draws.
TEST_F(GlRect, RectWithoutMemoryRecordsTheError) {
  drawn({});
  ServerContext* sc = glContextFromHandle(ctx);
  ASSERT_EQ(sc->capture, nullptr);
  engine::failNthWithTag(GL_POOL_TAG, 1);
  run({{46, floats({-1.0f, -1.0f, 1.0f, 1.0f})}});
  engine::clearFaults();
  std::vector<uint32_t> none = drawn({});
  EXPECT_EQ(error(), GL_OUT_OF_MEMORY);
  EXPECT_EQ(lit(none), 0u);
  EXPECT_EQ(lit(drawn({{46, floats({-1.0f, -1.0f, 1.0f, 1.0f})}})), size_t(300 * 200));
  EXPECT_EQ(error(), 0u);
}

// Bitmap refuses negative sizes (GL_INVALID_VALUE) and leaves the raster position; it
// moves a valid raster position by (xmove, ymove) however it ends: drawn, empty, or in
// selection; an invalid position stays invalid. A command too short for its bitmap is
// dropped.
TEST_F(GlRect, BitmapMovesAValidRasterPositionAndRefusesNegativeSizes) {
  const std::vector<uint32_t> rows = {0xFFFFFFFF, 0xFFFFFFFF};  // 8 x 2: one byte a row, rounded up
  run({{34, floats({0.0f, 0.0f})}});
  const std::vector<float> start = raster();
  ASSERT_EQ(start.size(), 4u);
  ASSERT_EQ(start[0], 150.0f);
  run({bitmap(-1, 4, 10, 5), bitmap(4, -1, 10, 5), bitmap(-8, -2, 10, 5, rows)});
  EXPECT_EQ(error(), GL_INVALID_VALUE);
  EXPECT_EQ(error(), 0u);
  EXPECT_EQ(raster(), start);

  struct Row {
    const char* name;
    Cmd command;
    float dx, dy;
  };
  const Row moves[] = {
      {"drawn", bitmap(8, 2, 10, 5, rows), 10, 5},
      {"width 0", bitmap(0, 3, -20, 2.5f), -20, 2.5f},
      {"height 0", bitmap(3, 0, 0.5f, -10), 0.5f, -10},
      {"both 0", bitmap(0, 0, 3, 4), 3, 4},
  };
  for (const Row& m : moves) {
    run({{34, floats({0.0f, 0.0f})}, m.command});
    EXPECT_TRUE(rasterValid()) << m.name;
    EXPECT_EQ(raster(), (std::vector<float>{start[0] + m.dx, start[1] + m.dy, start[2], start[3]})) << m.name;
  }
  // Two bitmaps move it twice.
  run({{34, floats({0.0f, 0.0f})}, bitmap(8, 2, 10, 5, rows), bitmap(8, 2, 10, 5, rows)});
  EXPECT_EQ(raster()[0], start[0] + 20);
  EXPECT_EQ(error(), 0u);

  run({{34, floats({0.0f, 0.0f})}});
  single(kSelectBuffer, {16});
  single(kRenderMode, {GL_SELECT});
  run({bitmap(8, 2, 7, -3, rows)});
  single(kRenderMode, {GL_RENDER});
  EXPECT_EQ(raster()[0], start[0] + 7);
  EXPECT_EQ(raster()[1], start[1] - 3);

  run({{34, floats({2.0f, 0.0f})}, bitmap(8, 2, -200, 0, rows)});
  EXPECT_FALSE(rasterValid());

  run({{34, floats({0.0f, 0.0f})}, bitmap(8, 9, 1, 1, rows)});  // 9 rows but 2 sent
  EXPECT_EQ(raster(), start);
  EXPECT_EQ(error(), 0u);
}

}  // namespace
