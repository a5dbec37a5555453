// The core's pixel transfers through the request layer on the whole stack: image
// read-back from each plane of a window's buffers, cut to the screen, the core's span
// read-back on top of it at 32 and 8 bits per pixel, and the scratch buffers over the
// device's internal bitmaps.
#include <gtest/gtest.h>

#include <bit>

#include "coreview.h"
#include "glstack.h"
#include "heap.h"

namespace {

using namespace gltest;

class PixBuf : public ::testing::Test {
 protected:
  void SetUp() override {
    process = engine::startProcess(false);
    scope = std::make_unique<engine::ProcessScope>(process);
    ASSERT_EQ(stack.start(), 4);
  }
  void TearDown() override {
    scope.reset();
    engine::endProcess(process);
  }
  // A bound context of the format in a 300 x 200 window at (100, 100), its buffers made:
  // front and back, depth, stencil and the front alpha buffer.
  DrawableBuffers* window(int32_t format) {
    w = stack.glWindow(RECTL{100, 100, 400, 300}, format);
    ctx = stack.boundContext(w, format);
    sc = glContextFromHandle(ctx);
    if (!sc) return nullptr;
    Half h = Stack::half();
    h.render(8, {1, 2, 3});
    Stack::send(w.dc, GLCMD_RENDER_QUEUED, ctx, h);
    std::lock_guard<std::recursive_mutex> g(stack.display().lock());
    sc->dirty |= 0x1 | 0x4 | 0x8;
    glValidateDrawable(sc);
    DrawableBuffers* set = sc->drawable->buffers;
    glCreateAncillaryBuffers(set, 0x900 | 0x200 | 0x10000);
    return set;
  }
  std::vector<uint32_t> get(GLBuffer* b, uint32_t bits, int32_t x, int32_t y, int32_t width, int32_t height) {
    std::vector<uint32_t> out(size_t(width) * size_t(height) + 1, 0xdeadbeef);
    std::lock_guard<std::recursive_mutex> g(stack.display().lock());
    _DGetImage(b, bits, x, y, width, height, out.data());
    return out;
  }
  Stack stack;
  engine::ProcessId process = 0;
  std::unique_ptr<engine::ProcessScope> scope;
  Stack::Window w;
  uint32_t ctx = 0;
  ServerContext* sc = nullptr;
};

// Each buffer's plane: colour words with the board's fourth byte cleared, depth in bits
// 0-23, the alpha and stencil bytes (second planes of the depth and back surfaces);
// the back bits read the back surface whatever buffer is named. Nothing is written past
// the image.
TEST_F(PixBuf, EachBufferReadsItsOwnPlane) {
  DrawableBuffers* set = window(1);
  ASSERT_NE(set, nullptr);
  const PDEV* p = stack.pdev();
  const GlBufferSet& gb = p->glBuffers;
  struct Row {
    const char* name;
    DrawSlot slot;
    uint32_t bits;
    uint32_t plane;  // written
    uint32_t value;
    bool byte;  // a second plane: its byte read into bytes 0-2
  } rows[] = {
      {"front", SLOT_FRONT_LEFT, 0x3, set->slots[SLOT_FRONT_LEFT]->device->planeWord, 0xff123456, false},
      {"back", SLOT_BACK_LEFT, 0x3, gb.entry[GLBUF_BACK].surfaceWord, 0x00abcdef, false},
      {"back bits on the front buffer", SLOT_FRONT_LEFT, 0x4, gb.entry[GLBUF_BACK].surfaceWord, 0x00a0b0c0, false},
      {"depth", SLOT_DEPTH, 0x900, gb.entry[GLBUF_DEPTH].surfaceWord, 0x00fedcba, false},
      {"alpha", SLOT_ALPHA_FL, 0xff0000, gb.entry[GLBUF_ALPHA].surfaceWord, 0x7f, true},
      {"stencil", SLOT_STENCIL, 0x200, gb.entry[GLBUF_STENCIL].surfaceWord, 0x05, true},
  };
  for (const Row& r : rows) {
    GLBuffer* b = set->slots[r.slot];
    ASSERT_NE(b, nullptr) << r.name;
    const int32_t x = b->xOrigin + 7, y = b->yOrigin + 3;
    stack.hw.waitIdle();
    for (int i = 0; i < 3; ++i) stack.hw.writePixel(r.plane, x + i, y + 1, r.value + uint32_t(i));
    std::vector<uint32_t> px = get(b, r.bits, x, y, 3, 2);
    auto read = [&](uint32_t i) { return r.byte ? (r.value + i) * 0x010101u : (r.value + i) & 0xffffff; };
    EXPECT_EQ(px, (std::vector<uint32_t>{px[0], px[1], px[2], read(0), read(1), read(2), 0xdeadbeef})) << r.name;
  }
}

// Pixels off the screen read 0, the rest where they are.
TEST_F(PixBuf, TheSourceIsCutToTheScreen) {
  DrawableBuffers* set = window(1);
  ASSERT_NE(set, nullptr);
  GLBuffer* front = set->slots[SLOT_FRONT_LEFT];
  stack.hw.waitIdle();
  for (int x = 0; x < 3; ++x) stack.hw.writePixel(0, x, 5, 0x010101 * uint32_t(x + 1));
  for (int x = 1277; x < 1280; ++x) stack.hw.writePixel(0, x, 1023, 0x0f0f0f);
  EXPECT_EQ(get(front, 0x3, -2, 5, 4, 1), (std::vector<uint32_t>{0, 0, 0x010101, 0x020202, 0xdeadbeef}));
  EXPECT_EQ(get(front, 0x3, 1278, 1022, 4, 2),
            (std::vector<uint32_t>{0, 0, 0, 0, 0x0f0f0f, 0x0f0f0f, 0, 0, 0xdeadbeef}));
  EXPECT_EQ(get(front, 0x3, 2000, -40, 2, 1), (std::vector<uint32_t>{0, 0, 0xdeadbeef}));
}

// The core's read-back sees a clear that is only queued, at the window's screen places.
TEST_F(PixBuf, TheCoreReadsWhatItQueued) {
  DrawableBuffers* set = window(1);
  ASSERT_NE(set, nullptr);
  Half h = Stack::half();
  h.render(126, {0x404});  // front buffer
  h.render(130, {std::bit_cast<uint32_t>(1.0f), std::bit_cast<uint32_t>(0.5f), std::bit_cast<uint32_t>(0.25f), 0});
  h.render(127, {0x4000});
  Stack::send(w.dc, GLCMD_RENDER_QUEUED, ctx, h);
  GLBuffer* front = set->slots[SLOT_FRONT_LEFT];
  const int32_t x[3] = {front->xOrigin + 10, front->xOrigin + 11, front->xOrigin + 250};
  const int32_t y[3] = {front->yOrigin + 20, front->yOrigin + 20, front->yOrigin + 199};
  float rgb[3][3];
  {
    std::lock_guard<std::recursive_mutex> g(stack.display().lock());
    coreReadDestColor(sc->nctx, x, y, 3, rgb);
  }
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(rgb[i][0], 255.0f) << i;
    EXPECT_NEAR(rgb[i][1], 128.0f, 1.0f) << i;
    EXPECT_NEAR(rgb[i][2], 64.0f, 1.0f) << i;
  }
  EXPECT_TRUE(stack.hw.errors().empty());
}

// At 8 bits per pixel a read gives a byte a pixel, and the core's read-back the 3-3-2
// channels in their own units.
class PixBuf8 : public PixBuf {};

TEST_F(PixBuf8, AnEightBitScreenGivesBytes) {
  ASSERT_TRUE(stack.changeMode(1024, 768, 8));
  DrawableBuffers* set = window(1);
  ASSERT_NE(set, nullptr);
  GLBuffer* front = set->slots[SLOT_FRONT_LEFT];
  const int32_t x0 = front->xOrigin + 4, y0 = front->yOrigin + 4;
  const uint8_t pixels[4] = {0xe3, 0x1c, 0x6d, 0x00};
  stack.hw.waitIdle();
  for (int i = 0; i < 4; ++i) stack.hw.writePixel(front->device->planeWord, x0 + i, y0, pixels[i]);
  std::vector<uint32_t> px = get(front, 0x3, x0, y0, 4, 1);
  EXPECT_EQ(px[0], 0x006d1ce3u);
  EXPECT_EQ(px[1], 0xdeadbeefu);
  const int32_t x[4] = {x0, x0 + 1, x0 + 2, x0 + 3}, y[4] = {y0, y0, y0, y0};
  float rgb[4][3];
  {
    std::lock_guard<std::recursive_mutex> g(stack.display().lock());
    coreReadDestColor(sc->nctx, x, y, 4, rgb);
  }
  const float want[4][3] = {{7, 0, 3}, {0, 7, 0}, {3, 3, 1}, {0, 0, 0}};
  for (int i = 0; i < 4; ++i)
    for (int k = 0; k < 3; ++k) EXPECT_EQ(rgb[i][k], want[i][k]) << "pixel " << i << " channel " << k;
}

// The depth surface holds 32-bit pixels whatever the screen's depth: its depth words and
// the alpha plane beside them read whole at 8 bits per pixel as at 32.
TEST_F(PixBuf8, DepthAndAlphaReadAtTheirOwnSize) {
  for (ULONG bpp : {8u, 32u}) {
    ASSERT_TRUE(stack.changeMode(1024, 768, bpp)) << bpp;
    DrawableBuffers* set = window(1);
    ASSERT_NE(set, nullptr) << bpp;
    const GlBufferSet& gb = stack.pdev()->glBuffers;
    struct Row {
      const char* name;
      DrawSlot slot;
      uint32_t bits, plane, value, step;  // written value and value + 1 read as value x step, + step
    } rows[] = {
        {"depth", SLOT_DEPTH, 0x900, gb.entry[GLBUF_DEPTH].surfaceWord, 0x123456, 1},
        {"alpha", SLOT_ALPHA_FL, 0xff0000, gb.entry[GLBUF_ALPHA].surfaceWord, 0xa7, 0x010101},
    };
    for (const Row& r : rows) {
      GLBuffer* b = set->slots[r.slot];
      ASSERT_NE(b, nullptr) << r.name << " " << bpp;
      const int32_t x = b->xOrigin + 5, y = b->yOrigin + 2;
      stack.hw.waitIdle();
      stack.hw.writePixel(r.plane, x, y, r.value);
      stack.hw.writePixel(r.plane, x + 1, y, r.value + 1);
      const uint32_t read = r.value * r.step;
      EXPECT_EQ(get(b, r.bits, x, y, 2, 1), (std::vector<uint32_t>{read, read + r.step, 0xdeadbeef}))
          << r.name << " at " << bpp << " bits per pixel";
    }
    EXPECT_TRUE(stack.hw.errors().empty()) << bpp;
  }
}

// The buffer surface and the scratch buffer describe internal bitmaps 0 and 1 for the
// window's buffer, and own nothing of them; without a screen surface there are none.
TEST_F(PixBuf, ScratchBuffersDescribeTheInternalBitmaps) {
  DrawableBuffers* set = window(1);
  ASSERT_NE(set, nullptr);
  const PDEV* p = stack.pdev();
  GLBuffer* back = set->slots[SLOT_BACK_LEFT];
  std::lock_guard<std::recursive_mutex> g(stack.display().lock());
  GLBuffer* s = _DGetBufferSurface(back);
  ASSERT_NE(s, nullptr);
  const HeapBlock* b0 = dsurfOf(p->internal[0].pso)->block;
  EXPECT_EQ(std::vector<int64_t>({s->storageKind, s->kindCode, s->bitsPerElement, s->xOrigin, s->yOrigin, s->width,
                                  s->height}),
            std::vector<int64_t>({5, 0x10, 24, b0->x, b0->y, 128, 128}));
  EXPECT_EQ(s->surfaceHandle, p->internal[0].hsurf);
  ASSERT_NE(s->device, nullptr);
  EXPECT_EQ(s->device->planeWord, b0->region->word);
  EXPECT_EQ(s->device->surface, p->internal[0].pso);
  EXPECT_EQ(s->device->binding, back->device->binding);
  _DFreeBufferSurface(&s);
  EXPECT_EQ(s, nullptr);

  GLBuffer* t = _DGetScratchBuffer(back);
  ASSERT_NE(t, nullptr);
  const HeapBlock* b1 = dsurfOf(p->internal[1].pso)->block;
  EXPECT_EQ(std::vector<int64_t>({t->storageKind, t->kindCode, t->bitsPerElement, t->xOrigin, t->yOrigin, t->width,
                                  t->height}),
            std::vector<int64_t>({5, 0x10, back->bitsPerElement, b1->x, b1->y, 128, 128}));
  EXPECT_EQ(t->surfaceHandle, nullptr);
  EXPECT_EQ(t->device->planeWord, b1->surfaceWord);
  EXPECT_EQ(std::vector<int32_t>(t->device->window, t->device->window + 4),
            std::vector<int32_t>({b1->x, b1->y, b1->x + back->width, b1->y + back->height}));
  _DFreeScratchBuffer(&t);
  EXPECT_EQ(t, nullptr);
  EXPECT_NE(p->internal[1].hsurf, nullptr);  // the bitmap stays

  GLBuffer loose{};
  EXPECT_EQ(_DGetBufferSurface(&loose), nullptr);
  EXPECT_EQ(_DGetScratchBuffer(&loose), nullptr);
}

}  // namespace
