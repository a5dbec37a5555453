// The core's pixel transfers through the request layer on the whole stack: image
// read-back from each plane of a window's buffers, cut to the screen, the core's span
// read-back on top of it at 32 and 8 bits per pixel, and the scratch buffers over the
// device's internal bitmaps.
#include <gtest/gtest.h>

#include <bit>
#include <functional>

#include "coreview.h"
#include "glregion.h"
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
  void put(GLBuffer* b, uint32_t bits, int32_t x, int32_t y, int32_t width, int32_t height, const uint32_t* source) {
    std::lock_guard<std::recursive_mutex> g(stack.display().lock());
    _DPutImage(b, bits, x, y, width, height, source);
  }
  void copy(GLBuffer* b, uint32_t from, uint32_t to, const RECTL& r, int32_t sx, int32_t sy) {
    std::lock_guard<std::recursive_mutex> g(stack.display().lock());
    _DCopyBuffer(b, from, to, r.left, r.top, r.right - r.left, r.bottom - r.top, sx, sy);
  }
  // A plane's pixels of r from board memory, rows of its width.
  std::vector<uint32_t> plane(uint32_t word, const RECTL& r) {
    stack.hw.waitIdle();
    std::vector<uint32_t> out(size_t(r.right - r.left) * size_t(r.bottom - r.top));
    stack.hw.readRegion(word, r.left, r.top, r.right - r.left, r.bottom - r.top, out.data());
    return out;
  }
  // Each pixel of r in the plane gets its own value: (x, y) and the seed.
  static uint32_t pattern(int32_t x, int32_t y, uint32_t seed) { return (uint32_t(y) << 12 | uint32_t(x)) ^ seed; }
  void fill(uint32_t word, const RECTL& r, uint32_t seed) {
    stack.hw.waitIdle();
    for (int32_t y = r.top; y < r.bottom; ++y)
      for (int32_t x = r.left; x < r.right; ++x) stack.hw.writePixel(word, x, y, pattern(x, y, seed));
  }
  // The window's GL clip list made of these rectangles (window-relative), as a
  // validation would leave it for windows over it.
  void clipTo(DrawableBuffers* set, std::initializer_list<RECTL> rects) {
    std::lock_guard<std::recursive_mutex> g(stack.display().lock());
    ASSERT_LE(rects.size(), set->clipCapacity);
    auto* boxes = reinterpret_cast<GLBox*>(set->clipArray);
    uint32_t n = 0;
    for (const RECTL& r : rects)
      boxes[n++] = GLBox{int16_t(r.left), int16_t(r.top), int16_t(r.right), int16_t(r.bottom)};
    set->clipCount = n;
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
// the alpha plane beside them read and write whole at 8 bits per pixel as at 32.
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
      // Written whole too.
      const uint32_t image[2] = {r.value + 2, r.value + 3};
      put(b, r.bits, x, y, 2, 1, image);
      EXPECT_EQ(get(b, r.bits, x, y, 2, 1), (std::vector<uint32_t>{read + 2 * r.step, read + 3 * r.step, 0xdeadbeef}))
          << r.name << " written at " << bpp << " bits per pixel";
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

// A write through each plane reads back as the plane holds it: colour and depth in bits
// 0-23, a second plane's byte; the pixels round the image stay.
TEST_F(PixBuf, EachPlaneTakesAWriteAndReadsItBack) {
  DrawableBuffers* set = window(1);
  ASSERT_NE(set, nullptr);
  const GlBufferSet& gb = stack.pdev()->glBuffers;
  struct Row {
    const char* name;
    DrawSlot slot;
    uint32_t bits, plane;
    bool byte;
  } rows[] = {
      {"front", SLOT_FRONT_LEFT, 0x3, set->slots[SLOT_FRONT_LEFT]->device->planeWord, false},
      {"back", SLOT_BACK_LEFT, 0xc, gb.entry[GLBUF_BACK].surfaceWord, false},
      {"back bits on the front buffer", SLOT_FRONT_LEFT, 0x4, gb.entry[GLBUF_BACK].surfaceWord, false},
      {"depth", SLOT_DEPTH, 0x900, gb.entry[GLBUF_DEPTH].surfaceWord, false},
      {"alpha", SLOT_ALPHA_FL, 0xff0000, gb.entry[GLBUF_ALPHA].surfaceWord, true},
      {"stencil", SLOT_STENCIL, 0x200, gb.entry[GLBUF_STENCIL].surfaceWord, true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    GLBuffer* b = set->slots[r.slot];
    ASSERT_NE(b, nullptr);
    const RECTL around{b->xOrigin + 20, b->yOrigin + 30, b->xOrigin + 25, b->yOrigin + 34};
    fill(r.plane, around, 0x5a0000);
    const std::vector<uint32_t> before = plane(r.plane, around);
    const uint32_t image[6] = {0x11223344, 0xa5b6c7d8, 0x01020304, 0xfffefdfc, 0x00000080, 0x7f00ff01};
    put(b, r.bits, around.left + 1, around.top + 1, 3, 2, image);
    auto held = [&](uint32_t v) { return r.byte ? (v & 0xff) * 0x010101u : v & 0xffffff; };
    std::vector<uint32_t> want = before;
    for (int i = 0; i < 6; ++i) want[size_t(1 + i / 3) * 5 + 1 + size_t(i % 3)] = held(image[i]);
    if (r.byte)
      for (uint32_t& v : want) v = (v & 0xff) * 0x010101u;
    std::vector<uint32_t> got = get(b, r.bits, around.left, around.top, 5, 4);
    got.pop_back();
    if (!r.byte)
      for (uint32_t& v : want) v &= 0xffffff;
    EXPECT_EQ(got, want);
  }
  EXPECT_TRUE(stack.hw.errors().empty());
}

// Writes and copies reach only the window's GL clip list: the scissor box, here.
TEST_F(PixBuf, WritesAndCopiesStayInTheScissorBox) {
  DrawableBuffers* set = window(1);
  ASSERT_NE(set, nullptr);
  Half h = Stack::half();
  h.render(103, {10, 20, 50, 30});  // window rows 150-179, columns 10-59
  h.render(139, {0x0C11});
  Stack::send(w.dc, GLCMD_RENDER_QUEUED, ctx, h);
  {
    std::lock_guard<std::recursive_mutex> g(stack.display().lock());
    sc->dirty |= 0x8;
    glValidateDrawable(sc);
  }
  GLBuffer* front = set->slots[SLOT_FRONT_LEFT];
  const uint32_t frontWord = front->device->planeWord, backWord = stack.pdev()->glBuffers.entry[GLBUF_BACK].surfaceWord;
  const RECTL box{front->xOrigin + 10, front->yOrigin + 150, front->xOrigin + 60, front->yOrigin + 180};
  const RECTL area{box.left - 5, box.top - 5, box.right + 5, box.bottom + 5};
  const int32_t aw = area.right - area.left, ah = area.bottom - area.top;
  auto inside = [&](int32_t x, int32_t y) { return x >= box.left && x < box.right && y >= box.top && y < box.bottom; };
  // Each case writes area of the front plane from pixels with the seed it gives.
  struct Case {
    const char* name;
    uint32_t seed;
    std::function<void()> run;
  } cases[] = {
      {"a write", 0x300000,
       [&] {
         std::vector<uint32_t> image(size_t(aw) * size_t(ah));
         for (int32_t y = 0; y < ah; ++y)
           for (int32_t x = 0; x < aw; ++x) image[size_t(y) * aw + x] = pattern(area.left + x, area.top + y, 0x300000);
         put(front, 0x3, area.left, area.top, aw, ah, image.data());
       }},
      {"a copy from the back", 0x400000,
       [&] {
         fill(backWord, area, 0x400000);
         copy(front, 0xc, 0x3, area, area.left, area.top);
       }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    fill(frontWord, area, 0x100000);
    k.run();
    const std::vector<uint32_t> got = plane(frontWord, area);
    for (int32_t y = area.top; y < area.bottom; ++y)
      for (int32_t x = area.left; x < area.right; ++x)
        ASSERT_EQ(got[size_t(y - area.top) * aw + size_t(x - area.left)],
                  pattern(x, y, inside(x, y) ? k.seed : 0x100000) & 0xffffff)
            << "(" << x << ", " << y << ")";
  }
}

// With three clip rectangles a write and a staged write take each piece from its own
// place in the image (a repeated row: from its one row), and a copy within the front
// surface that moves the pixels across the pieces reads every pixel before a piece
// writes it, whichever way it moves.
TEST_F(PixBuf, ClipPiecesTakeTheirOwnSourcePixels) {
  DrawableBuffers* set = window(1);
  ASSERT_NE(set, nullptr);
  GLBuffer* front = set->slots[SLOT_FRONT_LEFT];
  const uint32_t word = front->device->planeWord;
  const int32_t ox = front->xOrigin, oy = front->yOrigin;
  // Two stacked pieces and one beside the lower one (window-relative).
  clipTo(set, {RECTL{20, 10, 80, 30}, RECTL{20, 30, 50, 50}, RECTL{50, 30, 80, 50}});
  auto clipped = [&](int32_t x, int32_t y) {
    x -= ox, y -= oy;
    return x >= 20 && x < 80 && y >= 10 && y < 50;
  };
  const RECTL area{ox + 10, oy + 0, ox + 90, oy + 60};
  const int32_t aw = area.right - area.left, ah = area.bottom - area.top;
  {
    std::vector<uint32_t> image(size_t(aw) * size_t(ah));
    for (int32_t y = 0; y < ah; ++y)
      for (int32_t x = 0; x < aw; ++x) image[size_t(y) * aw + x] = pattern(x, y, 0x600000);
    fill(word, area, 0x100000);
    put(front, 0x3, area.left, area.top, aw, ah, image.data());
    const std::vector<uint32_t> got = plane(word, area);
    for (int32_t y = 0; y < ah; ++y)
      for (int32_t x = 0; x < aw; ++x)
        ASSERT_EQ(got[size_t(y) * aw + x], (clipped(area.left + x, area.top + y)
                                                ? pattern(x, y, 0x600000)
                                                : pattern(area.left + x, area.top + y, 0x100000)) &
                                               0xffffff)
            << "write at (" << x << ", " << y << ")";
  }
  // Staged rows: each piece from its own place in the half, or the one row repeated.
  for (int32_t repeat : {1, 50}) {
    SCOPED_TRACE(testing::Message() << "staged, repeat " << repeat);
    const int32_t rows = repeat == 1 ? 50 : 1;
    auto* half = static_cast<uint32_t*>(_DGetStagingArea(front)) + stack.pdev()->glStagingSize / 8;
    for (int32_t y = 0; y < rows; ++y)
      for (int32_t x = 0; x < aw; ++x) half[size_t(y) * aw + x] = pattern(x, y, 0x700000);
    fill(word, area, 0x100000);
    {
      std::lock_guard<std::recursive_mutex> g(stack.display().lock());
      _DPutImageDirect(front, 0x3, area.left, area.top, aw, rows, repeat, 1);
    }
    const std::vector<uint32_t> got = plane(word, area);
    for (int32_t y = 0; y < ah; ++y)
      for (int32_t x = 0; x < aw; ++x) {
        const bool written = clipped(area.left + x, area.top + y) && y < rows * repeat;
        ASSERT_EQ(got[size_t(y) * aw + x], (written ? pattern(x, repeat == 1 ? y : 0, 0x700000)
                                                    : pattern(area.left + x, area.top + y, 0x100000)) &
                                               0xffffff)
            << "(" << x << ", " << y << ")";
      }
  }
  for (auto [dx, dy] : {std::pair{3, 4}, {-3, -4}, {5, -2}, {-5, 2}, {0, 7}, {7, 0}}) {
    SCOPED_TRACE(testing::Message() << "moved by " << dx << ", " << dy);
    fill(word, area, 0x100000);
    const std::vector<uint32_t> before = plane(word, area);
    const RECTL to{area.left + 6, area.top + 6, area.right - 6, area.bottom - 6};
    copy(front, 0x3, 0x3, to, to.left - dx, to.top - dy);
    const std::vector<uint32_t> got = plane(word, area);
    for (int32_t y = area.top; y < area.bottom; ++y)
      for (int32_t x = area.left; x < area.right; ++x) {
        const bool moved = clipped(x, y) && x >= to.left && x < to.right && y >= to.top && y < to.bottom;
        const size_t from = size_t(y - (moved ? dy : 0) - area.top) * aw + size_t(x - (moved ? dx : 0) - area.left);
        ASSERT_EQ(got[size_t(y - area.top) * aw + size_t(x - area.left)], before[from]) << "(" << x << ", " << y << ")";
      }
  }
}

// On a screen whose width and height are whole tiles the last column and row are
// never written, staged or copied into, and nothing goes past the screen.
TEST_F(PixBuf, WritesAndCopiesKeepOffTheLastColumnAndRow) {
  w = stack.glWindow(RECTL{1180, 950, 1380, 1150}, 1);
  ctx = stack.boundContext(w, 1);
  sc = glContextFromHandle(ctx);
  ASSERT_NE(sc, nullptr);
  Half h = Stack::half();
  h.render(8, {1, 2, 3});
  Stack::send(w.dc, GLCMD_RENDER_QUEUED, ctx, h);
  DrawableBuffers* set = nullptr;
  {
    std::lock_guard<std::recursive_mutex> g(stack.display().lock());
    sc->dirty |= 0x1 | 0x4 | 0x8;
    glValidateDrawable(sc);
    set = sc->drawable->buffers;
  }
  GLBuffer* front = set->slots[SLOT_FRONT_LEFT];
  GLBuffer* back = set->slots[SLOT_BACK_LEFT];
  ASSERT_NE(back, nullptr);
  const uint32_t word = front->device->planeWord, backWord = back->device->planeWord;
  const RECTL edge{1270, 1014, 1280, 1024};
  std::vector<uint32_t> image(size_t(30) * 30, 0x00c0ffee);
  auto* staging = static_cast<uint32_t*>(_DGetStagingArea(front));
  std::fill(staging, staging + 30, 0x00facade);
  for (int pass = 0; pass < 4; ++pass) {
    const char* names[] = {"write", "copy", "staged", "staged, repeated"};
    SCOPED_TRACE(names[pass]);
    fill(word, edge, 0x100000);
    if (pass == 1) {
      fill(backWord, RECTL{1260, 1004, 1280, 1024}, 0x200000);
      copy(front, 0xc, 0x3, RECTL{1270, 1014, 1300, 1044}, 1270, 1014);
    } else if (pass == 0) {
      put(front, 0x3, 1270, 1014, 30, 30, image.data());
    } else {
      if (pass == 2) std::fill(staging, staging + 30 * 30, 0x00facade);
      std::lock_guard<std::recursive_mutex> g(stack.display().lock());
      _DPutImageDirect(front, 0x3, 1270, 1014, 30, pass == 2 ? 30 : 1, pass == 2 ? 1 : 30, 0);
    }
    const std::vector<uint32_t> got = plane(word, edge);
    for (int32_t y = edge.top; y < edge.bottom; ++y)
      for (int32_t x = edge.left; x < edge.right; ++x) {
        const bool last = x == 1279 || y == 1023;
        const uint32_t written = pass == 1 ? pattern(x, y, 0x200000) & 0xffffff : pass ? 0x00facade : 0x00c0ffee;
        ASSERT_EQ(got[size_t(y - edge.top) * 10 + size_t(x - edge.left)],
                  last ? pattern(x, y, 0x100000) & 0xffffff : written)
            << "(" << x << ", " << y << ")";
      }
  }
  EXPECT_TRUE(stack.hw.errors().empty());
}

// An overlay buffer written with front and back bits: the overlay-back plane first,
// then the overlay-front plane, both on the screen's place.
TEST_F(PixBuf, AnOverlayWriteGoesToBothOverlayPlanesBackFirst) {
  DrawableBuffers* set = window(1);
  ASSERT_NE(set, nullptr);
  GLBuffer overlay = *set->slots[SLOT_FRONT_LEFT];
  overlay.bitsPerElement = 4;
  const GlBufferSet& gb = stack.pdev()->glBuffers;
  const uint32_t backPlane = gb.entry[GLBUF_OVERLAY_BACK].surfaceWord;
  const uint32_t frontPlane = gb.entry[GLBUF_OVERLAY_FRONT].surfaceWord;
  const RECTL r{overlay.xOrigin + 4, overlay.yOrigin + 4, overlay.xOrigin + 8, overlay.yOrigin + 5};
  fill(backPlane, r, 0);
  fill(frontPlane, r, 0);
  stack.hw.clearLog();
  const uint32_t image[4] = {1, 2, 3, 4};
  put(&overlay, 0x5, r.left, r.top, 4, 1, image);
  const std::vector<uint32_t> want{0x010101, 0x020202, 0x030303, 0x040404};
  EXPECT_EQ(plane(backPlane, r), want);
  EXPECT_EQ(plane(frontPlane, r), want);
  std::vector<uint32_t> planes;
  for (const board::Packet& p : stack.hw.packets())
    if (p.words.size() >= 2 && p.words[0] == 0x01400005) planes.push_back(p.words[1] & 0xffff);
  EXPECT_EQ(planes, (std::vector<uint32_t>{backPlane & 0xffff, frontPlane & 0xffff}));
}

// The staging area is the device's; a buffer without a device has none.
TEST_F(PixBuf, TheStagingAreaIsTheDevices) {
  DrawableBuffers* set = window(1);
  ASSERT_NE(set, nullptr);
  EXPECT_EQ(_DGetStagingArea(set->slots[SLOT_BACK_LEFT]), stack.pdev()->glStaging);
  EXPECT_NE(stack.pdev()->glStaging, nullptr);
  GLBuffer loose{};
  EXPECT_EQ(_DGetStagingArea(&loose), nullptr);
  EXPECT_EQ(_DGetStagingArea(nullptr), nullptr);
}

// The coverage read: a bit a pixel, 1 where the stencil plane holds 0, rows padded to
// whole words of their width, for boxes as wide as the screen's right limit (31 and 0
// pixels past a word), boxes past the screen's edges and a first pixel within a word.
// Bits of columns and rows off the screen are 0; nothing past the rows is written.
TEST_F(PixBuf, TheCoverageReadHasOneWidthAndPitch) {
  struct Mode {
    ULONG width, height;
  } modes[] = {{1280, 1024}, {1024, 768}, {800, 600}};
  for (const Mode& m : modes) {
    SCOPED_TRACE(testing::Message() << m.width << " x " << m.height);
    ASSERT_TRUE(stack.changeMode(m.width, m.height, 32));
    DrawableBuffers* set = window(1);
    ASSERT_NE(set, nullptr);
    const int32_t W = int32_t(m.width), H = int32_t(m.height), R = gGl.geometry.rightLimit;
    EXPECT_EQ(R, W == 800 ? 800 : W - 1);
    const uint32_t stencil = stack.pdev()->glBuffers.entry[GLBUF_STENCIL].surfaceWord;
    auto value = [](int32_t x, int32_t y) { return (x * 7 + y * 3) % 5 == 0 ? 1u : (x + y) % 11 == 0 ? 0x80u : 0u; };
    stack.hw.waitIdle();
    for (int32_t y = H - 3; y < H; ++y)
      for (int32_t x = 0; x < W; ++x) stack.hw.writePixel(stencil, x, y, value(x, y));
    struct Call {
      const char* name;
      int32_t rect[4], point[2];
    } calls[] = {
        {"the right limit wide, a row past the bottom", {0, 0, R, 4}, {0, H - 3}},
        {"the screen wide", {0, 0, W, 2}, {0, H - 2}},
        {"past the right edge", {0, 0, R, 1}, {W / 2 + 3, H - 1}},
        {"past the left edge", {0, 0, 70, 2}, {-37, H - 3}},
        {"from bit 5", {5, 0, 5 + 61, 2}, {W - 100, H - 2}},
    };
    GLBuffer* back = set->slots[SLOT_BACK_LEFT];
    for (const Call& k : calls) {
      SCOPED_TRACE(k.name);
      const int32_t w = k.rect[2] - k.rect[0], h = k.rect[3] - k.rect[1], first = k.rect[0] & 31;
      const size_t pitch = size_t(4 * ((first + w + 31) / 32));
      std::vector<uint8_t> bits(pitch * size_t(h) + 8, 0xa5);
      {
        std::lock_guard<std::recursive_mutex> g(stack.display().lock());
        _DPutBitmap(back, k.rect, k.point, bits.data());
      }
      for (int32_t r = 0; r < h; ++r)
        for (int32_t p = 0; p < int32_t(pitch * 8); ++p) {
          const int32_t c = p - first, x = k.point[0] + c, y = k.point[1] + r;
          const bool covered = c >= 0 && c < w && x >= 0 && x < W && y < H && value(x, y) == 0;
          const bool got = (bits[size_t(r) * pitch + size_t(p / 8)] >> (7 - p % 8)) & 1;
          ASSERT_EQ(got, covered) << "row " << r << ", bit " << p << " (" << x << ", " << y << ")";
        }
      EXPECT_EQ(std::vector<uint8_t>(bits.end() - 8, bits.end()), std::vector<uint8_t>(8, 0xa5));
    }
    EXPECT_TRUE(stack.hw.errors().empty());
  }
}

// Staged rows go up from the half they are in: one after the other, or the first row
// repeated; they read back as written, and the rows after them stay.
TEST_F(PixBuf, StagedRowsGoUpInTurnOrRepeated) {
  DrawableBuffers* set = window(1);
  ASSERT_NE(set, nullptr);
  GLBuffer* front = set->slots[SLOT_FRONT_LEFT];
  const uint32_t word = front->device->planeWord;
  auto* staging = static_cast<uint32_t*>(_DGetStagingArea(front));
  ASSERT_NE(staging, nullptr);
  struct Case {
    const char* name;
    int32_t rows, repeat;
    uint32_t half;
  } cases[] = {
      {"three rows", 3, 1, 0},
      {"one row three times", 1, 3, 1},
      {"two rows, repeated twice: the first, four times", 2, 2, 0},
      {"half 3 is half 1", 2, 1, 3},
  };
  constexpr int32_t kWidth = 7;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    uint32_t* half = staging + (k.half & 1) * (stack.pdev()->glStagingSize / 8);
    for (int32_t y = 0; y < k.rows; ++y)
      for (int32_t x = 0; x < kWidth; ++x) half[y * kWidth + x] = pattern(x, y, 0x800000 | k.half << 16);
    const int32_t x0 = front->xOrigin + 30, y0 = front->yOrigin + 40, height = k.rows * k.repeat;
    fill(word, RECTL{x0, y0, x0 + kWidth, y0 + height + 1}, 0x100000);
    {
      std::lock_guard<std::recursive_mutex> g(stack.display().lock());
      _DPutImageDirect(front, 0x3, x0, y0, kWidth, k.rows, k.repeat, k.half);
    }
    std::vector<uint32_t> want;
    for (int32_t y = 0; y <= height; ++y)
      for (int32_t x = 0; x < kWidth; ++x)
        want.push_back((y < height ? pattern(x, k.repeat == 1 ? y : 0, 0x800000 | k.half << 16)
                                   : pattern(x0 + x, y0 + y, 0x100000)) &
                       0xffffff);
    want.push_back(0xdeadbeef);
    EXPECT_EQ(get(front, 0x3, x0, y0, kWidth, height + 1), want);
  }
  EXPECT_TRUE(stack.hw.errors().empty());
}

}  // namespace
