// The accumulation buffer on the emulated board: the fields its operations leave in a
// screen-sized host block, the pixels RETURN writes through the span program, windows
// cut at the screen's edges and partly covered.
#include <array>

#include "../../../../../../../tools/boardfixture.h"
#include "hw/qxregs.h"
#include "zeb_fixture.h"

namespace {

constexpr int32_t kW = 256, kH = 256;
constexpr uint32_t kPlane = 0x0011, kAlphaPlane = kPlane | 0x8000;
constexpr uint32_t kSentinel = 0xdeadbeef;
constexpr uint32_t kGuard = 16;  // words either side of the block
enum Op { kAccum = 0, kLoad = 1, kReturn = 2, kMult = 3, kAdd = 4 };

class AccumTest : public ZebTest {
 protected:
  void SetUp() override {
    ZebTest::SetUp();
    uint32_t* slots = hw.registers() + qxhw::REG_SLOT_BASE / 4;
    unsigned slot = 0;
    for (unsigned ty = 0; ty < kH / 128; ++ty)
      for (unsigned tx = 0; tx < kW / 128; ++tx) slots[slot++] = kPlane | tx << 15 | ty << 21;
    for (; slot < 256; ++slot) slots[slot] = 0x7FFF;
    installBoardServices({uint32_t(kW), uint32_t(kH), 0, 0, 0, nullptr, &hw});
    block.assign(size_t(kW) * kH * 2 + 2 * kGuard, kSentinel);
    setw(167, {1});
    setw(168, {1});
  }
  void TearDown() override {
    gBoardServices = BoardServices{};
    ZebTest::TearDown();
  }
  // The window at (x, y) on the screen, its clip rectangles in window coordinates
  // (default: the whole window), its accumulation buffer the on-screen part of the block.
  void place(int32_t x, int32_t y, int32_t w, int32_t h, bool alpha = false,
             std::vector<std::array<int16_t, 4>> clip = {}) {
    colour.init(kPlane, 0x1, 32, w, h);
    colour.buffer.xOrigin = x, colour.buffer.yOrigin = y;
    alphaBuf.init(kAlphaPlane, 0x10000, 8, w, h);
    alphaBuf.buffer.xOrigin = x, alphaBuf.buffer.yOrigin = y;
    const int32_t x0 = std::clamp(x, 0, kW), y0 = std::clamp(y, 0, kH);
    const int32_t x1 = std::clamp(x + w, 0, kW), y1 = std::clamp(y + h, 0, kH);
    accum = GLBuffer{};
    accum.storageKind = 1;
    accum.kindCode = 0x400;
    accum.bitsPerElement = 64;
    accum.xOrigin = x0, accum.yOrigin = y0;
    accum.width = std::max(x1 - x0, 0), accum.height = std::max(y1 - y0, 0);
    accum.stride = kW * 8;
    accum.memory = &block[kGuard + (size_t(y0) * kW + size_t(x0)) * 2];
    std::vector<GLBuffer*> list = {&colour.buffer, &accum};
    if (alpha) list.push_back(&alphaBuf.buffer);
    N_SetBuffers(int(list.size()), list.data());
    if (clip.empty()) clip = {{0, 0, int16_t(w), int16_t(h)}};
    std::vector<uint32_t> rects;
    for (const auto& r : clip) {
      rects.push_back(uint32_t(uint16_t(r[1])) << 16 | uint16_t(r[0]));
      rects.push_back(uint32_t(uint16_t(r[3])) << 16 | uint16_t(r[2]));
    }
    N_SetClipRects(int(clip.size()), rects.data());
  }
  void paint(int32_t x, int32_t y, int32_t w, int32_t h, uint32_t plane, uint32_t value) {
    for (int32_t j = std::max(y, 0); j < std::min(y + h, kH); ++j)
      for (int32_t i = std::max(x, 0); i < std::min(x + w, kW); ++i)
        hw.writePixel(plane, i, j, value);
  }
  void clearTo(float v) {
    setf(173, {v, v, v, v});
    N_Clear(0x400, 0, 0, 0, 0, 1, 0);
  }
  // Field k (red, green, blue, alpha) of screen pixel (x, y).
  uint32_t field(int32_t x, int32_t y, int k) const {
    uint32_t w = block[kGuard + (size_t(y) * kW + size_t(x)) * 2 + size_t(k / 2)];
    return k % 2 ? w & 0xffff : w >> 16;
  }
  uint32_t pixel(int32_t x, int32_t y) {
    runRecordedWords(hw);
    hw.waitIdle();
    return hw.readPixel(kPlane, x, y) & 0xffffff;
  }
  bool blockWordsOutside(int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint32_t want) const {
    for (uint32_t i = 0; i < kGuard; ++i)
      if (block[i] != want || block[block.size() - 1 - i] != want) return false;
    for (int32_t y = 0; y < kH; ++y)
      for (int32_t x = 0; x < kW; ++x)
        if (!(x >= x0 && x < x1 && y >= y0 && y < y1))
          for (int k = 0; k < 2; ++k)
            if (block[kGuard + (size_t(y) * kW + size_t(x)) * 2 + size_t(k)] != want) return false;
    return true;
  }
  board::Board hw;
  PlaneBuffer colour, alphaBuf;
  GLBuffer accum{};
  std::vector<uint32_t> block;
};

TEST_F(AccumTest, ClearStoresTheEncodedColourInTheWindowOnly) {
  struct Row {
    float value;
    uint32_t field;
  };
  for (Row r : {Row{0.0f, 32767}, Row{1.0f, 65535}, Row{-1.0f, 0}, Row{0.5f, 49151}}) {
    SCOPED_TRACE(r.value);
    block.assign(block.size(), kSentinel);
    place(16, 8, 40, 20);
    clearTo(r.value);
    for (int k = 0; k < 4; ++k) {
      EXPECT_EQ(field(16, 8, k), r.field);
      EXPECT_EQ(field(55, 27, k), r.field);
    }
    EXPECT_TRUE(blockWordsOutside(16, 8, 56, 28, kSentinel));
  }
}

// Operations on a white window: the fields they leave and the pixel RETURN writes back.
TEST_F(AccumTest, OperationsOnAWhiteWindow) {
  struct Row {
    const char* name;
    float clear;
    std::vector<std::pair<Op, float>> steps;
    std::array<int32_t, 4> fields;  // -1: not checked
    int64_t returned = -1;          // the pixel after a final RETURN, -1: none
    float returnValue = 1.0f;
  };
  const Row rows[] = {
      {"LoadOne", 0, {{kLoad, 1.0f}}, {65535, 65535, 65535, 32767}},
      // The encoded sum wraps modulo 65536: near the middle, not 65535.
      {"AccumTwiceWraps", 0, {{kAccum, 1.0f}, {kAccum, 1.0f}}, {32765, 32765, 32765, 32767}},
      {"AddTwiceWraps", 0, {{kAdd, 1.0f}, {kAdd, 1.0f}}, {32765, 32765, 32765, 32765}},
      {"AccumHalfOnMinusOne", -1.0f, {{kAccum, 0.5f}}, {16383, 16383, 16383, 0}},
      {"MultClampsToOne", 0, {{kLoad, 0.75f}, {kMult, 2.0f}}, {65535, 65535, 65535, -1}},
      {"LoadHalfReturnsHalf", 0, {{kLoad, 0.5f}}, {49151, 49151, 49151, 32767}, 0x7f7f7f},
      {"LoadOneReturnsAll", 0, {{kLoad, 1.0f}}, {-1, -1, -1, -1}, 0xffffff},
      {"ReturnTwoClamps", 0, {{kLoad, 0.75f}}, {-1, -1, -1, -1}, 0xffffff, 2.0f},
      {"ReturnNegativeGivesZero", 0, {{kLoad, 0.75f}}, {-1, -1, -1, -1}, 0, -1.0f},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    place(16, 8, 20, 10);
    paint(16, 8, 20, 10, kPlane, 0xffffff);
    clearTo(r.clear);
    for (auto [op, v] : r.steps) N_Accum(op, v);
    for (int k = 0; k < 4; ++k) {
      if (r.fields[k] >= 0) {
        EXPECT_EQ(field(20, 12, k), uint32_t(r.fields[k])) << k;
      }
    }
    if (r.returned >= 0) {
      paint(16, 8, 20, 10, kPlane, 0x123456);
      N_Accum(kReturn, r.returnValue);
      EXPECT_EQ(pixel(16, 8), uint32_t(r.returned));
      EXPECT_EQ(pixel(35, 17), uint32_t(r.returned));
      EXPECT_EQ(pixel(36, 17), 0u);  // past the window
    }
  }
}

// Channels each from its own field; alpha from the alpha plane at the window's own
// rows, and back into it.
TEST_F(AccumTest, ChannelsAndAlphaRoundTrip) {
  place(40, 30, 8, 6, true);
  setw(133, {0xff});
  for (int32_t j = 0; j < 6; ++j) {
    paint(40, 30 + j, 8, 1, kPlane, 0x204080u + uint32_t(j));
    paint(40, 30 + j, 8, 1, kAlphaPlane, 0x28u * uint32_t(j + 1));
    // What the window's rows are not: the screen's first rows and columns.
    paint(0, j, 8, 1, kPlane, 0xffffff);
    paint(0, j, 8, 1, kAlphaPlane, 0xff);
  }
  clearTo(0);
  N_Accum(kLoad, 1.0f);
  auto encode8 = [](uint32_t byte) {
    return uint32_t(int32_t(float(byte) / 255.0f * 65535.0f + 65535.0f) >> 1);
  };
  for (int32_t j = 0; j < 6; ++j) {
    EXPECT_NEAR(field(41, 30 + j, 0), encode8(0x20), 1) << j;
    EXPECT_NEAR(field(41, 30 + j, 1), encode8(0x40), 1) << j;
    EXPECT_NEAR(field(41, 30 + j, 2), encode8(0x80 + uint32_t(j)), 1) << j;
    EXPECT_NEAR(field(41, 30 + j, 3), encode8(0x28u * uint32_t(j + 1)), 1) << j;
  }
  paint(40, 30, 8, 6, kPlane, 0);
  paint(40, 30, 8, 6, kAlphaPlane, 0);
  N_Accum(kReturn, 1.0f);
  for (int32_t j = 0; j < 6; ++j) {
    EXPECT_EQ(pixel(47, 30 + j), 0x204080u + uint32_t(j)) << j;
    EXPECT_NEAR(double(hw.readPixel(kAlphaPlane, 47, 30 + j) & 0xff), 0x28 * (j + 1), 1) << j;
  }
}

// A window past an edge of the screen has accumulation only on the screen: nothing
// outside its on-screen part of the block changes, and RETURN writes only there.
TEST_F(AccumTest, AWindowPastTheScreenEdgesIsCut) {
  struct Row {
    const char* name;
    int32_t x, y;
  };
  const Row rows[] = {{"Right", kW - 12, 20},
                      {"Bottom", 30, kH - 5},
                      {"LeftAndAbove", -7, -9},
                      {"Corner", kW - 3, kH - 2},
                      {"Off", kW + 4, 10}};
  constexpr int32_t w = 24, h = 16;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    block.assign(block.size(), kSentinel);
    hw.clearLog();
    place(r.x, r.y, w, h);
    paint(0, 0, kW, kH, kPlane, 0x111111);
    paint(r.x, r.y, w, h, kPlane, 0xffffff);
    clearTo(0);
    N_Accum(kAccum, 0.5f);
    N_Accum(kMult, 1.0f);
    N_Accum(kAdd, 0.0f);
    N_Accum(kReturn, 1.0f);
    const int32_t x0 = std::clamp(r.x, 0, kW), y0 = std::clamp(r.y, 0, kH);
    const int32_t x1 = std::clamp(r.x + w, 0, kW), y1 = std::clamp(r.y + h, 0, kH);
    EXPECT_TRUE(blockWordsOutside(x0, y0, x1, y1, kSentinel));
    pixel(0, 0);  // the board has drawn everything
    for (int32_t y = y0; y < y1; ++y)
      for (int32_t x = x0; x < x1; ++x) {
        ASSERT_NEAR(field(x, y, 0), 49150, 1) << x << "," << y;
        ASSERT_EQ(hw.readPixel(kPlane, x, y) & 0xffffff, 0x7f7f7fu) << x << "," << y;
      }
    if (x0 < x1) {
      EXPECT_EQ(pixel(x0 > 0 ? x0 - 1 : x1, y0), 0x111111u);
    }
    EXPECT_TRUE(hw.errors().empty()) << hw.errors()[0];
  }
}

// A partly covered window: the clear and the operations skip the covered part, and
// RETURN writes every visible rectangle, not only the first.
TEST_F(AccumTest, OnlyTheVisibleRectanglesTakePart) {
  place(16, 8, 64, 32, false, {{0, 0, 64, 16}, {0, 16, 32, 32}});
  paint(16, 8, 64, 32, kPlane, 0xffffff);
  clearTo(0);
  N_Accum(kLoad, 0.5f);
  EXPECT_EQ(field(16 + 10, 8 + 5, 0), 49151u);
  EXPECT_EQ(field(16 + 10, 8 + 25, 0), 49151u);
  EXPECT_EQ(block[kGuard + (size_t(8 + 25) * kW + 16 + 40) * 2], kSentinel);  // covered
  paint(16, 8, 64, 32, kPlane, 0x123456);
  N_Accum(kReturn, 1.0f);
  EXPECT_EQ(pixel(16 + 63, 8 + 15), 0x7f7f7fu);
  EXPECT_EQ(pixel(16 + 0, 8 + 31), 0x7f7f7fu);
  EXPECT_EQ(pixel(16 + 31, 8 + 16), 0x7f7f7fu);
  EXPECT_EQ(pixel(16 + 32, 8 + 16), 0x123456u);
  EXPECT_EQ(pixel(16 + 63, 8 + 31), 0x123456u);
}

TEST_F(AccumTest, ReturnKeepsWhatTheWriteMaskKeeps) {
  place(16, 8, 8, 4);
  paint(16, 8, 8, 4, kPlane, 0xffffff);
  clearTo(0);
  N_Accum(kLoad, 0.5f);
  paint(16, 8, 8, 4, kPlane, 0x123456);
  setw(132, {0x00ff00});
  N_Accum(kReturn, 1.0f);
  EXPECT_EQ(pixel(19, 9), 0x127f56u);
}

TEST_F(AccumTest, NoBufferOrAnotherKindDoesNothing) {
  place(16, 8, 8, 4);
  ctx->d.slots[6].buffer = nullptr;
  N_Accum(kLoad, 1.0f);
  N_Clear(0x400, 0, 0, 0, 0, 1, 0);
  EXPECT_NE(ZebSeams::messages.find("_NAccumBuffer: null\n"), std::string::npos);
  _NClearAccumBuffer(0x400);
  EXPECT_NE(ZebSeams::messages.find("_NClearAccumBuffer: null\n"), std::string::npos);
  place(16, 8, 8, 4);
  accum.storageKind = 5;
  clearTo(1.0f);
  N_Accum(kLoad, 1.0f);
  EXPECT_TRUE(blockWordsOutside(0, 0, 0, 0, kSentinel));
  // Colour index has no accumulation.
  accum.storageKind = 1;
  setw(88, {1});
  N_Accum(kLoad, 1.0f);
  EXPECT_TRUE(blockWordsOutside(0, 0, 0, 0, kSentinel));
}

}  // namespace
