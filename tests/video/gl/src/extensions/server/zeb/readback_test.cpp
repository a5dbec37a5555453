// Destination read-back: what the transfer is asked for (buffer, plane, rows, in which
// order against the queue) and how its elements become destination values, on a frame
// buffer of host words that a stand-in transfer reads; and the board fixture's
// read-back of board memory.
#include <map>
#include <tuple>

#include "../../../../../../../tools/boardfixture.h"
#include "hw/qxregs.h"
#include "zeb_fixture.h"

namespace {

struct Transfer {
  GLBuffer* buffer;
  uint32_t selector;
  int32_t x, y, width, height;
  uint32_t submitsBefore;  // recording-queue submits when the transfer ran
};

// The stand-in frame buffer: one value per buffer and pixel (0 where none was put),
// handed out at the element size the real surfaces give: the colour surface's pixel
// size for colour and stencil, 4 bytes for depth and alpha.
struct FrameBuffer {
  std::map<std::tuple<GLBuffer*, int32_t, int32_t>, uint32_t> pixels;
  std::vector<Transfer> transfers;
  uint32_t colourBytes = 4;
};
FrameBuffer fb;

void standInGetImage(GLBuffer* b, uint32_t selector, int32_t x, int32_t y, int32_t w, int32_t h, void* out) {
  fb.transfers.push_back({b, selector, x, y, w, h, zebRecordingQueue().submits});
  uint32_t bytes = (selector == 0x900 || selector == 0xff0000) ? 4 : fb.colourBytes;
  auto* p = static_cast<uint8_t*>(out);
  for (int32_t r = 0; r < h; ++r)
    for (int32_t i = 0; i < w; ++i) {
      auto it = fb.pixels.find({b, x + i, y + r});
      uint32_t v = it == fb.pixels.end() ? 0 : it->second;
      std::memcpy(p, &v, bytes);
      p += bytes;
    }
}

class ReadBack : public ZebTest {
 protected:
  void SetUp() override {
    ZebTest::SetUp();
    fb = FrameBuffer{};
    nHostServices.getImage = standInGetImage;
    for (GLBuffer* b : {&alpha, &depth, &stencil}) *b = GLBuffer{};
    alpha.kindCode = 0x10000, alpha.bitsPerElement = 8;
    depth.kindCode = 0x100, depth.bitsPerElement = 24;
    stencil.kindCode = 0x200, stencil.bitsPerElement = 4;
    for (GLBuffer* b : {&alpha, &depth, &stencil}) b->width = kFixtureWidth, b->height = kFixtureHeight;
    GLBuffer* list[] = {&alpha, &depth, &stencil};
    N_SetBuffers(3, list);
    validate();
    span = &ctx->pipes[0].common.span;
  }
  void TearDown() override {
    nHostServices.getImage = nullptr;
    ZebTest::TearDown();
  }
  void validate() {
    _NValDrawBuffers(ctx);
    _NValColorMap(ctx);
  }
  // A span of fragments at the given places (x/y list), or a run from the first.
  void place(std::initializer_list<std::pair<int32_t, int32_t>> at) {
    int32_t i = 0;
    for (auto [x, y] : at) span->pX[i] = x, span->pY[i] = y, ++i;
    span->length = i;
  }
  GLBuffer alpha{}, depth{}, stencil{};
  NSpan* span = nullptr;
};

// Words as the 8-8-8 buffer holds them: the bytes from the top 0, 0xff, 0x80, 0x40 read
// as red 255, green 128, blue 64; alpha bytes 255 and 0 as 1.0 and 0.0; a depth word's
// top byte dropped; the stencil's byte.
TEST_F(ReadBack, WordsOfA32BitBufferBecomeDestinationValues) {
  place({{3, 7}, {4, 7}});
  fb.pixels[{&drawBuffer, 3, 7}] = 0x00ff8040;
  fb.pixels[{&drawBuffer, 4, 7}] = 0xff000001;
  fb.pixels[{&alpha, 3, 7}] = 0xffffffff;
  fb.pixels[{&alpha, 4, 7}] = 0x00ffff00;
  fb.pixels[{&depth, 3, 7}] = 0xab123456;
  fb.pixels[{&depth, 4, 7}] = 0x00ffffff;
  fb.pixels[{&stencil, 3, 7}] = 0x0d0d0d0d;
  fb.pixels[{&stencil, 4, 7}] = 0x00000003;
  _NReadDestColor(ctx, span);
  _NReadDestAlpha(ctx, span);
  _NReadDestDepth(ctx, span);
  _NReadDestStencil(ctx, span);
  EXPECT_EQ(std::vector<float>(span->pDstRed, span->pDstRed + 2), std::vector<float>({255, 0}));
  EXPECT_EQ(std::vector<float>(span->pDstGreen, span->pDstGreen + 2), std::vector<float>({128, 0}));
  EXPECT_EQ(std::vector<float>(span->pDstBlue, span->pDstBlue + 2), std::vector<float>({64, 1}));
  EXPECT_FLOAT_EQ(span->pDstAlpha[0], 1.0f);
  EXPECT_EQ(span->pDstAlpha[1], 0.0f);
  EXPECT_EQ(span->pDstZ[0], 0x123456u);
  EXPECT_EQ(span->pDstZ[1], 0xffffffu);
  EXPECT_EQ(span->pDstStencil[0], 0x0d);
  EXPECT_EQ(span->pDstStencil[1], 3);
  // Each buffer with its plane, one row of two.
  ASSERT_EQ(fb.transfers.size(), 4u);
  const std::pair<GLBuffer*, uint32_t> asked[] = {{&drawBuffer, 0x3}, {&alpha, 0xff0000}, {&depth, 0x900}, {&stencil, 0x200}};
  for (size_t k = 0; k < 4; ++k) {
    EXPECT_EQ(fb.transfers[k].buffer, asked[k].first) << k;
    EXPECT_EQ(fb.transfers[k].selector, asked[k].second) << k;
    EXPECT_EQ(std::vector<int32_t>({fb.transfers[k].x, fb.transfers[k].y, fb.transfers[k].width, fb.transfers[k].height}),
              std::vector<int32_t>({3, 7, 2, 1}))
        << k;
  }
}

// An 8-bit buffer gives a byte a pixel: read as bytes, the 3-3-2 channels in their own
// units (0..7, 0..7, 0..3), which blending mixes with the fragment's channel values; the
// stencil plane on the same surface, a byte a pixel too.
TEST_F(ReadBack, An8BitBufferGivesBytesInChannelUnits) {
  drawBuffer.bitsPerElement = 8;
  const uint32_t fmt[11] = {1, 7, 7, 3, 32, 4, 1, asWord(0.33f), asWord(0.33f), asWord(0.33f), 0};
  N_SetAttr(109, fmt);
  validate();
  fb.colourBytes = 1;
  struct Row {
    uint8_t pixel;
    float r, g, b;
  } rows[] = {{0xff, 7, 7, 3}, {0xe0, 7, 0, 0}, {0x1c, 0, 7, 0}, {0x03, 0, 0, 3}, {0x00, 0, 0, 0}, {0x6d, 3, 3, 1}};
  span->length = 6;
  for (int i = 0; i < 6; ++i) {
    span->pX[i] = 10 + i, span->pY[i] = 2;
    fb.pixels[{&drawBuffer, 10 + i, 2}] = rows[i].pixel;
    fb.pixels[{&stencil, 10 + i, 2}] = uint32_t(i + 9);
  }
  _NReadDestColor(ctx, span);
  _NReadDestStencil(ctx, span);
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(span->pDstRed[i], rows[i].r) << "pixel " << int(rows[i].pixel);
    EXPECT_EQ(span->pDstGreen[i], rows[i].g) << "pixel " << int(rows[i].pixel);
    EXPECT_EQ(span->pDstBlue[i], rows[i].b) << "pixel " << int(rows[i].pixel);
    EXPECT_EQ(span->pDstStencil[i], i + 9) << i;
  }
  EXPECT_EQ(fb.transfers.size(), 2u);
}

// Destination alpha is 1.0 wherever the draw buffer has no alpha buffer, also after
// another draw buffer's alpha buffer was read into the shared arrays.
TEST_F(ReadBack, DestinationAlphaIsOneWithoutAnAlphaBuffer) {
  place({{0, 0}, {1, 0}, {2, 0}});
  for (int x = 0; x < 3; ++x) fb.pixels[{&alpha, x, 0}] = 0x40;
  _NReadDestAlpha(ctx, span);
  EXPECT_LT(span->pDstAlpha[2], 0.5f);
  ctx->d.slots[2].buffer = nullptr;  // the alpha buffer goes
  validate();
  _NReadDestColor(ctx, span);
  EXPECT_EQ(std::vector<float>(span->pDstAlpha, span->pDstAlpha + 3), std::vector<float>({1, 1, 1}));
  for (int x = 0; x < 3; ++x) span->pDstAlpha[x] = 0.25f;
  _NReadDestAlpha(ctx, span);
  EXPECT_EQ(std::vector<float>(span->pDstAlpha, span->pDstAlpha + 3), std::vector<float>({1, 1, 1}));
}

// x/y lists read each fragment's own pixel, one transfer per stretch of neighbours on a
// row whichever way it runs; a run reads one row from its first fragment. Every packet
// the core holds is committed before each transfer, and none stays open after it.
TEST_F(ReadBack, ListsReadEachFragmentsPixelRunsOneRow) {
  for (int x = 0; x < 40; ++x)
    for (int y = 0; y < 10; ++y) fb.pixels[{&drawBuffer, x, y}] = uint32_t(x) << 16 | uint32_t(y) << 8;
  // Rightwards 3, a lone one, leftwards 4, a step down, another row.
  place({{5, 1}, {6, 1}, {7, 1}, {9, 1}, {20, 2}, {19, 2}, {18, 2}, {17, 2}, {17, 3}, {30, 9}});
  zebRecordingQueue().submits = 0;
  ctx->currentBlock->itemCount = 3;  // a packet open before the read
  _NReadDestColor(ctx, span);
  EXPECT_EQ(ctx->currentBlock->itemCount, 255u) << "the next items open a packet of their own";
  for (int i = 0; i < span->length; ++i) {
    EXPECT_EQ(span->pDstRed[i], float(span->pX[i])) << i;
    EXPECT_EQ(span->pDstGreen[i], float(span->pY[i])) << i;
  }
  struct Want {
    int32_t x, y, w;
  } want[] = {{5, 1, 3}, {9, 1, 1}, {17, 2, 4}, {17, 3, 1}, {30, 9, 1}};
  ASSERT_EQ(fb.transfers.size(), 5u);
  for (size_t k = 0; k < 5; ++k) {
    EXPECT_EQ(fb.transfers[k].x, want[k].x) << k;
    EXPECT_EQ(fb.transfers[k].y, want[k].y) << k;
    EXPECT_EQ(fb.transfers[k].width, want[k].w) << k;
    EXPECT_GE(fb.transfers[k].submitsBefore, 1u) << k;
  }
  fb.transfers.clear();
  span->pX[0] = 12, span->pY[0] = 4, span->length = 6;
  for (int i = 1; i < 6; ++i) span->pX[i] = -1, span->pY[i] = -1;  // not read in a run
  _NReadDestColor(ctx, span, true);
  ASSERT_EQ(fb.transfers.size(), 1u);
  EXPECT_EQ(fb.transfers[0].width, 6);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(span->pDstRed[i], float(12 + i)) << i;
}

// A read-back row holds 1,280 elements: a longer span is a fault (asserted), and never
// reads past the row.
TEST_F(ReadBack, NoReadPastTheReadBackRow) {
  span->pX[0] = 0, span->pY[0] = 0, span->length = kSpanEntries;
  EXPECT_DEBUG_DEATH(_NReadDestDepth(ctx, span, true), "");
#ifdef NDEBUG
  ASSERT_EQ(fb.transfers.size(), 1u);
  EXPECT_EQ(fb.transfers[0].width, kReadbackEntries);
#endif
}

}  // namespace

namespace {

// The board fixture's read-back, through the core: the words queued so far (a clear the
// board has not run yet) go to the board first, then its memory is read.
class BoardReadBack : public ZebTest {
 protected:
  void TearDown() override {
    gBoardServices = BoardServices{};
    ZebTest::TearDown();
  }
};

// Maps the planes' regions over the fixture's screen.
void mapPlanes(board::Board& hw, std::initializer_list<uint32_t> planes) {
  uint32_t* slots = hw.registers() + qxhw::REG_SLOT_BASE / 4;
  unsigned slot = 0;
  for (uint32_t plane : planes)
    for (unsigned ty = 0; ty < (kFixtureHeight + 127) / 128; ++ty)
      for (unsigned tx = 0; tx < (kFixtureWidth + 127) / 128; ++tx) slots[slot++] = plane | tx << 15 | ty << 21;
  for (; slot < 256; ++slot) slots[slot] = 0x7FFF;
}

TEST_F(BoardReadBack, WhatWasQueuedReachesTheBoardFirst) {
  constexpr uint32_t kPlane = 0x0011;
  board::Board hw;
  mapPlanes(hw, {kPlane});
  installBoardServices({uint32_t(kFixtureWidth), uint32_t(kFixtureHeight), 0, 0, 0, nullptr, &hw});
  PlaneBuffer colour;
  colour.init(kPlane, 0x1, 32, kFixtureWidth, kFixtureHeight);
  GLBuffer* list[] = {&colour.buffer};
  N_SetBuffers(1, list);
  const float clear[4] = {1.0f, 0.5f, 0.25f, 0.0f};
  N_SetAttr(169, clear);
  N_Clear(0x1, 0, 0, kFixtureWidth, kFixtureHeight, 1, 0);
  ASSERT_GT(zebRecordingQueue().used, 0u);
  hw.writePixel(kPlane, 4, 9, 0x123456);  // overwritten by the clear once it runs
  NSpan* span = &ctx->pipes[0].common.span;
  span->length = 3;
  for (int i = 0; i < 3; ++i) span->pX[i] = 3 + i, span->pY[i] = 9;
  _NReadDestColor(ctx, span);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(span->pDstRed[i], 255.0f) << i;
    EXPECT_NEAR(span->pDstGreen[i], 128.0f, 1.0f) << i;
    EXPECT_NEAR(span->pDstBlue[i], 64.0f, 1.0f) << i;
  }
  EXPECT_TRUE(hw.errors().empty());
  EXPECT_EQ(zebRecordingQueue().used, 0u);
}

// The fixture's writes, copies and staged rows go to the board after what was queued,
// cut to the screen; a copy takes the planes of the window's front and back buffers.
TEST_F(BoardReadBack, WritesCopiesAndStagedRowsFollowWhatWasQueued) {
  constexpr uint32_t kFront = 0x0011, kBack = 0x0012;
  board::Board hw;
  mapPlanes(hw, {kFront, kBack});
  PlaneBuffer front, back;
  front.init(kFront, 0x1, 32, kFixtureWidth, kFixtureHeight);
  back.init(kBack, 0x4, 32, kFixtureWidth, kFixtureHeight);
  BoardServices s{uint32_t(kFixtureWidth), uint32_t(kFixtureHeight), 0, 0, 0, nullptr, &hw};
  s.front = &front.buffer;
  s.back = &back.buffer;
  installBoardServices(s);
  GLBuffer* list[] = {&front.buffer};
  N_SetBuffers(1, list);
  const float clear[4] = {0.0f, 0.0f, 1.0f, 0.0f};
  N_SetAttr(169, clear);
  N_Clear(0x1, 0, 0, kFixtureWidth, kFixtureHeight, 1, 0);
  ASSERT_GT(zebRecordingQueue().used, 0u);
  constexpr uint32_t blue = 0x0000ff;  // the clear
  const uint32_t image[4] = {1, 2, 3, 4};
  nHostServices.putImage(&front.buffer, 0x3, kFixtureWidth - 2, 5, 2, 2, image);  // half off the screen
  auto at = [&](uint32_t plane, int x, int y) { return hw.readPixel(plane, x, y) & 0xffffff; };
  EXPECT_EQ(zebRecordingQueue().used, 0u);
  EXPECT_EQ(std::vector<uint32_t>({at(kFront, kFixtureWidth - 3, 5), at(kFront, kFixtureWidth - 2, 5),
                                   at(kFront, kFixtureWidth - 1, 6)}),
            std::vector<uint32_t>({blue, 1, 4}));

  for (int x = 0; x < 3; ++x) hw.writePixel(kBack, 10 + x, 20, 0x100 + uint32_t(x));
  nHostServices.copyBuffer(&front.buffer, 0xc, 0x3, 30, 40, 3, 1, 10, 20);
  EXPECT_EQ(std::vector<uint32_t>({at(kFront, 30, 40), at(kFront, 31, 40), at(kFront, 32, 40)}),
            std::vector<uint32_t>({0x100, 0x101, 0x102}));

  auto* staging = static_cast<uint32_t*>(nHostServices.getStagingArea(&front.buffer));
  ASSERT_NE(staging, nullptr);
  uint32_t* second = staging + kBoardStagingBytes / 8;
  second[0] = 0x7, second[1] = 0x8, second[2] = 0x9, second[3] = 0xa;
  nHostServices.putImageDirect(&front.buffer, 0x3, 50, 60, 2, 1, 3, 1);  // one row, three times
  nHostServices.putImageDirect(&front.buffer, 0x3, 70, 60, 2, 2, 1, 1);  // two rows
  for (int y = 60; y < 63; ++y) {
    EXPECT_EQ(at(kFront, 50, y), 0x7u) << y;
    EXPECT_EQ(at(kFront, 51, y), 0x8u) << y;
  }
  EXPECT_EQ(at(kFront, 50, 63), blue);
  EXPECT_EQ(std::vector<uint32_t>({at(kFront, 70, 60), at(kFront, 71, 60), at(kFront, 70, 61), at(kFront, 71, 61),
                                   at(kFront, 70, 62)}),
            std::vector<uint32_t>({0x7, 0x8, 0x9, 0xa, blue}));
  EXPECT_TRUE(hw.errors().empty());
}

// The fixture's coverage read: 1 where the stencil plane holds 0, rows padded to words,
// 0 off the screen, after what was queued.
TEST_F(BoardReadBack, TheCoverageReadMarksTheClearStencil) {
  constexpr uint32_t kColour = 0x0011, kStencil = 0x8011;
  board::Board hw;
  mapPlanes(hw, {kColour});
  installBoardServices({uint32_t(kFixtureWidth), uint32_t(kFixtureHeight), 0, 0, kStencil, nullptr, &hw});
  for (int x = kFixtureWidth - 40; x < kFixtureWidth; ++x) {
    hw.writePixel(kStencil, x, 0, x % 3 == 0 ? 1 : 0);
    hw.writePixel(kStencil, x, 1, x % 4 == 0 ? 0x80 : 0);
  }
  PlaneBuffer colour;
  colour.init(kColour, 0x1, 32, kFixtureWidth, kFixtureHeight);
  const int32_t rect[4] = {0, 0, 50, 3}, point[2] = {kFixtureWidth - 40, 0};
  std::vector<uint8_t> bits(8 * 3 + 4, 0xa5);
  nHostServices.putBitmap(&colour.buffer, rect, point, bits.data());
  for (int r = 0; r < 3; ++r)
    for (int p = 0; p < 64; ++p) {
      const int x = point[0] + p;
      const bool covered = p < 50 && x < kFixtureWidth && (r == 0 ? x % 3 != 0 : r == 1 ? x % 4 != 0 : true);
      ASSERT_EQ((bits[size_t(r) * 8 + size_t(p / 8)] >> (7 - p % 8)) & 1, covered ? 1 : 0) << r << ", " << p;
    }
  EXPECT_EQ(std::vector<uint8_t>(bits.end() - 4, bits.end()), std::vector<uint8_t>(4, 0xa5));
}

}  // namespace
