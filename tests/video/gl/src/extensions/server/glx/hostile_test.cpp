// Hostile coordinates, viewports and window positions: whatever a context is asked to
// draw, no pixel of the screen or the back buffer outside its window changes (and, in
// the sanitizer tree, no arithmetic overflows on the way).
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>

#include "glstack.h"

namespace {

using namespace gltest;

// Commands carry floats as raw 32-bit words, so 1.0f travels as 0x3F800000. Copying the bytes also
// keeps a NaN's pattern unconverted.
uint32_t bits(float f) {
  uint32_t u;
  std::memcpy(&u, &f, 4);
  return u;
}

constexpr uint16_t kBegin = 4, kEnd = 23, kVertex3fv = 70, kCullFace = 79, kLineStippleRequest = 94, kLineWidth = 95,
                   kPointSize = 100, kPolygonMode = 101, kDrawBuffer = 126, kDisable = 138, kEnable = 139,
                   kViewport = 191;
constexpr uint8_t kFinish = 108;
constexpr uint32_t kCull = 0x0B44, kLineStipple = 0x0B24, kBack = 0x0405, kFrontAndBack = 0x0408, kPoint = 0x1B00,
                   kLine = 0x1B01, kFill = 0x1B02;

// Each rectangle is 64 by 48 with right and bottom exclusive, so the first viewport row fits each
// window exactly. The name becomes part of the test's name and must stay unique and alphanumeric.
struct WindowRow {
  const char* name;
  RECTL rect;
};
constexpr int32_t kFar = 1 << 30;
const WindowRow kWindows[] = {
    {"inside", {100, 100, 164, 148}},
    {"pastTheRightAndBottom", {1250, 1000, 1314, 1048}},
    {"pastTheLeftAndTop", {-30, -20, 34, 28}},
    {"farRightAndBelow", {kFar, kFar, kFar + 64, kFar + 48}},
    {"farLeftAndAbove", {-kFar, -kFar, -kFar + 64, -kFar + 48}},
    {"nearTheLimit", {0x7fffffff - 64, 0x7fffffff - 48, 0x7fffffff, 0x7fffffff}},
    // Its window coordinates, in 1/8 pixel, cross the 32-bit limit.
    {"acrossTheLimit", {(1 << 28) - 32, (1 << 28) - 24, (1 << 28) + 32, (1 << 28) + 24}},
};

// The values are x, y, width and height as Viewport takes them. In farX the origin 2147483637 plus
// the width 2048 passes the largest 32-bit integer.
struct ViewportRow {
  const char* name;
  int32_t v[4];
};
constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
const ViewportRow kViewports[] = {
    {"window", {0, 0, 64, 48}},
    {"largest", {0, 0, kMax, kMax}},
    {"farOrigin", {kMax, kMax, kMax, kMax}},
    {"farX", {kMax - 10, 0, 2048, 2048}},
    {"farY", {0, kMax - 10, 2048, 2048}},
    {"negativeOrigin", {std::numeric_limits<int32_t>::min(), -7, 64, 48}},
};

// With the default matrices, -1 to 1 spans the viewport. In the 64 by 48 one, x = 1.0001 lands at
// 2.0001 * 32 = 64.0032, just past the right edge, and y = -1.0001 at about -0.0024.
struct VertexRow {
  const char* name;
  float x, y;
};
constexpr float kInf = std::numeric_limits<float>::infinity();
const VertexRow kVertices[] = {
    {"nan", std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::quiet_NaN()},
    {"infinite", kInf, -kInf},
    {"huge", 3e38f, -3e38f},
    {"pastTheIntegers", 3e9f, 3e9f},
    {"justPastTheEdge", 1.0001f, -1.0001f},
    {"inside", 0.25f, -0.75f},
};

class GlHostile : public ::testing::TestWithParam<WindowRow> {
 protected:
  void SetUp() override {
    process = engine::startProcess(false);
    scope = std::make_unique<engine::ProcessScope>(process);
    ASSERT_EQ(stack.start(), 4);
    h = Stack::half();
  }
  // The scope is left before its process is ended.
  void TearDown() override {
    scope.reset();
    engine::endProcess(process);
  }
  void render(uint16_t opcode, const std::vector<uint32_t>& body) {
    // A command takes 4 bytes of header and 4 for each body word, and 64 bytes stay spare. A
    // Viewport with four words thus needs 84 bytes left, or the queued commands go out first.
    if (h.header().writeOffset + 4 + 4 * body.size() + 64 > kStandardLimit) flush();
    h.render(opcode, body);
  }
  void flush() {
    // An untouched half has its write offset at the start of its data and is not sent.
    if (h.header().writeOffset != h.header().dataStart) Stack::send(w.dc, GLCMD_RENDER_QUEUED, ctx, h);
    h.reset();
  }
  void finish() {
    // The single request uses the same half, so queued render commands must be sent and the half
    // reset before it is written.
    flush();
    h.single(kFinish);
    Stack::send(w.dc, GLCMD_SINGLE, ctx, h);
    h.reset();
  }
  void primitive(uint32_t mode, const VertexRow& hostile, int count) {
    render(kBegin, {mode});
    // No caller asks for more than five vertices, so the hostile one appears once, in first place,
    // and the rest lie inside the -1 to 1 square.
    const float ring[][2] = {{hostile.x, hostile.y}, {0.5f, -0.5f}, {0.5f, 0.5f}, {-0.5f, 0.5f}, {-0.9f, 0.1f}};
    for (int i = 0; i < count; ++i) render(kVertex3fv, {bits(ring[i % 5][0]), bits(ring[i % 5][1]), bits(0.0f)});
    render(kEnd, {});
  }
  // Every kind of item the board draws, each with the hostile vertex first; triangles
  // and quads are classified by their faces.
  void drawAll(const VertexRow& v) {
    for (float size : {1.0f, 3.0f, 4.0f}) {
      render(kPointSize, {bits(size)});
      render(kLineWidth, {bits(size)});
      primitive(0, v, 5);  // points
      primitive(3, v, 5);  // line strip
    }
    render(kPointSize, {bits(1.0f)});
    render(kLineWidth, {bits(1.0f)});
    render(kEnable, {kLineStipple});
    primitive(3, v, 5);
    render(kDisable, {kLineStipple});
    for (uint32_t mode : {kFill, kLine, kPoint}) {
      render(kPolygonMode, {kFrontAndBack, mode});
      for (float size : {1.0f, 3.0f}) {
        // Point size matters only when polygons are drawn as points, so fill and line modes run
        // once, at size 1.
        if (mode != kPoint && size > 1.0f) continue;
        render(kPointSize, {bits(size)});
        // With culling on, the facing of a triangle or quad has to be worked out from the hostile
        // vertex too. Polygons are drawn with it off, so none is dropped as a back face.
        render(kEnable, {kCull});
        primitive(4, v, 3);  // triangles
        primitive(7, v, 4);  // quads
        render(kDisable, {kCull});
        primitive(9, v, 5);  // polygon
      }
    }
    // Mode and size go back to their defaults, so each vertex row starts from the same state.
    render(kPolygonMode, {kFrontAndBack, kFill});
    render(kPointSize, {bits(1.0f)});
  }
  // The screen and the back buffer, every pixel.
  std::vector<uint32_t> planes() {
    std::vector<uint32_t> px(size_t(2) * 1280 * 1024);
    // The board may still be drawing, and a read before it is idle could miss late pixels.
    stack.hw.waitIdle();
    stack.hw.readRegion(0, 0, 0, 1280, 1024, px.data());
    stack.hw.readRegion(stack.pdev()->glBuffers.entry[GLBUF_BACK].surfaceWord, 0, 0, 1280, 1024,
                        px.data() + 1280 * 1024);
    return px;
  }
  // The first pixel outside the window that differs, or -1.
  static long long firstChangedOutside(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b,
                                       const RECTL& r) {
    for (size_t i = 0; i < a.size(); ++i) {
      if (a[i] == b[i]) continue;
      // The screen's 1280 * 1024 pixels come first and the back buffer's follow. The second modulo
      // folds both onto the same rows: index 1280 * 1029 + 7 is x = 7, y = 5 of the back buffer.
      int64_t x = int64_t(i % 1280), y = int64_t(i / 1280 % 1024);
      // Changes inside the window are expected. A window wholly off the screen excuses no pixel,
      // so any change at all fails there.
      if (x >= r.left && x < r.right && y >= r.top && y < r.bottom) continue;
      return (long long)i;
    }
    return -1;
  }

  Stack stack;
  engine::ProcessId process = 0;
  std::unique_ptr<engine::ProcessScope> scope;
  Stack::Window w;
  uint32_t ctx = 0;
  Half h;
};

TEST_P(GlHostile, NothingOutsideTheWindowChanges) {
  const WindowRow& win = GetParam();
  w = stack.glWindow(win.rect);
  ctx = stack.boundContext(w);
  ASSERT_NE(ctx, 0u);
  // Drawing to both buffers lets one pass test the screen and the back buffer together.
  render(kDrawBuffer, {kFrontAndBack});
  render(kCullFace, {kBack});
  render(kLineStippleRequest, {1, 0x0F0F});
  finish();
  for (const ViewportRow& vp : kViewports) {
    // A fresh snapshot for each viewport ties a stray pixel to the viewport that caused it. The
    // six vertex rows share one comparison, so the message does not tell them apart.
    std::vector<uint32_t> before = planes();
    for (const VertexRow& v : kVertices) {
      // The casts keep the bit patterns, so the most negative origin travels as 0x80000000.
      render(kViewport, {uint32_t(vp.v[0]), uint32_t(vp.v[1]), uint32_t(vp.v[2]), uint32_t(vp.v[3])});
      drawAll(v);
      finish();
    }
    long long at = firstChangedOutside(before, planes(), win.rect);
    EXPECT_EQ(at, -1) << vp.name << ": " << (at >= 1280 * 1024 ? "back buffer " : "screen ") << at % 1280 << ","
                      << at / 1280 % 1024;
  }
  GLCommand del = Stack::cmd(GLCMD_DELETE_CONTEXT, ctx);
  // The answer 1 also shows that the context still takes commands after all the hostile drawing.
  EXPECT_EQ(Stack::command(w.dc, del, kCmdBytesWord4), 1);
}

INSTANTIATE_TEST_SUITE_P(Windows, GlHostile, ::testing::ValuesIn(kWindows),
                         [](const ::testing::TestParamInfo<WindowRow>& i) { return std::string(i.param.name); });

}  // namespace
