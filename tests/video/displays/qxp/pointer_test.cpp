// The hardware pointer: shapes and moves end up as the board's cursor state. The
// expected image comes from the masks themselves (code = NOT AND x 2 + XOR).
#include <gtest/gtest.h>

#include <functional>

#include "ddi.h"
#include "fixture.h"
#include "pointer.h"
#include "qx2queue.h"

namespace {

using qxtest::devMode;

// An engine bitmap, locked while it lives.
struct Bitmap {
  // The null bits pointer makes the engine allocate the pixels, and the zero width lets it choose
  // the stride. The pixels are reached through the locked SURFOBJ.
  Bitmap(LONG w, LONG h, ULONG format, bool topDown) {
    hsurf = reinterpret_cast<HSURF>(EngCreateBitmap(SIZEL{w, h}, 0, format, topDown ? BMF_TOPDOWN : 0, nullptr));
    so = EngLockSurface(hsurf);
  }
  // Undoes the constructor in reverse: the lock is given up before the surface is deleted.
  ~Bitmap() {
    EngUnlockSurface(so);
    EngDeleteSurface(hsurf);
  }
  // pvScan0 is the top row and lDelta is negative for a bottom-up bitmap, so one formula serves
  // both orders.
  BYTE* row(LONG y) const { return static_cast<BYTE*>(so->pvScan0) + y * so->lDelta; }
  void setBit(LONG x, LONG y, bool v) const {
    // The leftmost pixel is the high bit: x = 10 falls in byte 1 with mask 0x80 >> 2 = 0x20.
    BYTE bit = BYTE(0x80 >> (x & 7));
    row(y)[x >> 3] = BYTE(v ? row(y)[x >> 3] | bit : row(y)[x >> 3] & ~bit);
  }
  // Valid for 32-bit bitmaps only, as it indexes the row in ULONGs.
  void setPixel(LONG x, LONG y, ULONG c) const { reinterpret_cast<ULONG*>(row(y))[x] = c; }
  HSURF hsurf;
  SURFOBJ* so;
};

// The pair (AND, XOR) gives the cursor code: (1,0) is 0, (1,1) is 1, (0,0) is 2 and (0,1) is 3.
struct MaskBits {
  bool andBit, xorBit;
};

// A 1-bit mask of width x (2 x height): AND rows, then XOR rows. The bits past the
// width in each row's last byte are set to show white if they were taken.
std::unique_ptr<Bitmap> makeMask(LONG w, LONG h, bool topDown, const std::function<MaskBits(LONG, LONG)>& f) {
  auto m = std::make_unique<Bitmap>(w, 2 * h, BMF_1BPP, topDown);
  for (LONG y = 0; y < h; ++y) {
    // Rounds the width up to whole bytes: for w = 13 the loop runs to 16, and columns 13 to 15 are
    // padding for which f is not called.
    for (LONG x = 0; x < (w + 7) / 8 * 8; ++x) {
      MaskBits b = x < w ? f(x, y) : MaskBits{false, true};
      m->setBit(x, y, b.andBit);
      m->setBit(x, h + y, b.xorBit);
    }
  }
  return m;
}

// Each test gets a fresh board with a device enabled at 640 x 480, 32 bits. The SURFOBJ is no real
// surface: only dhpdev is filled in, to tie the pointer calls to that device.
class Pointer : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dev.enable(devMode(640, 480, 32)));
    so.dhpdev = dev.dhpdev;
  }
  ULONG shape(SURFOBJ* mask, SURFOBJ* color, LONG hotX, LONG hotY, LONG x, LONG y, FLONG fl = 1) {
    return DrvSetPointerShape(&so, mask, color, nullptr, hotX, hotY, x, y, nullptr, fl);
  }
  // Puts a visible cursor on the board, so that a later disabled state can be blamed on the call
  // under test. A failed ASSERT in here leaves only this helper, not the calling test.
  void loadSomeShape() {
    auto m = makeMask(8, 8, true, [](LONG, LONG) { return MaskBits{false, true}; });
    ASSERT_EQ(shape(m->so, nullptr, 0, 0, 1, 1), SPS_ACCEPT_NOEXCLUDE);
    ASSERT_TRUE(hw.cursor().enabled);
  }
  void expectImage(const std::function<unsigned(unsigned, unsigned)>& code) {
    board::Cursor c = hw.cursor();
    // Counts every wrong pixel, but only the first five are printed, so a badly broken image does
    // not flood the log.
    unsigned wrong = 0;
    for (unsigned y = 0; y < qxhw::CURSOR_SIZE; ++y)
      for (unsigned x = 0; x < qxhw::CURSOR_SIZE; ++x)
        if (c.code(x, y) != code(x, y) && wrong++ < 5) ADD_FAILURE() << "pixel " << x << "," << y << ": " << c.code(x, y) << " not " << code(x, y);
    EXPECT_EQ(wrong, 0u);
  }

  // Must stay above dev, which is built on this board and has to be destroyed before it.
  board::Board hw;
  qxtest::Device dev{hw};
  SURFOBJ so{};
};

TEST_F(Pointer, InitialisationSetsTheCursorRegistersAndHides) {
  EXPECT_FALSE(hw.cursor().enabled);
  const struct {
    uint16_t address;
    uint32_t value;
  } rows[] = {{qxhw::DAC_CURSOR_COMMAND, 0},    {qxhw::DAC_CURSOR_CONTROL1, 0xB8}, {qxhw::DAC_CURSOR_CONTROL2, 0x3C},
              {qxhw::DAC_CURSOR_CONTROL3, 0x1E}, {qxhw::DAC_CURSOR_WINDOW, 0x00FF00FF}};
  for (const auto& r : rows) EXPECT_EQ(hw.dacRegister(r.address), r.value) << r.address;
}

TEST_F(Pointer, MonochromeShapesBecomeTheCursorImage) {
  struct Row {
    LONG w, h;
    bool topDown;
    LONG hotX, hotY, x, y;
  };
  // The rows share one device, so order counts: a small shape after a larger one, such as 1 x 1
  // after 64 x 64, also shows that old pixels are cleared. Widths 13, 63 and 9 end inside a byte.
  const Row rows[] = {
      {32, 32, true, 0, 0, 100, 50}, {13, 7, true, 3, 2, 10, 10},  {64, 64, false, 63, 63, 70, 70},
      {1, 1, true, 0, 0, 0, 0},      {63, 5, false, 1, 1, 5, 300}, {9, 64, true, 4, 4, 639, 479},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.w << "x" << r.h << (r.topDown ? " top-down" : " bottom-up"));
    // Periods 5 and 3 mix all four codes: in row 0, x = 5, 0, 1 and 6 give codes 0, 1, 2 and 3.
    auto pattern = [](LONG x, LONG y) { return MaskBits{(x * 7 + y * 3) % 5 < 2, (x + 2 * y) % 3 == 0}; };
    auto mask = makeMask(r.w, r.h, r.topDown, pattern);
    ASSERT_EQ(shape(mask->so, nullptr, r.hotX, r.hotY, r.x, r.y), SPS_ACCEPT_NOEXCLUDE);
    board::Cursor c = hw.cursor();
    EXPECT_TRUE(c.enabled);
    EXPECT_EQ(c.x, r.x - r.hotX);
    EXPECT_EQ(c.y, r.y - r.hotY);
    // colour[i] belongs to code i + 1. Code 1 is the AND 1, XOR 1 pair, which classically inverts
    // the screen; here it is shown as grey.
    EXPECT_EQ(c.colour[0], 0x808080u);
    EXPECT_EQ(c.colour[1], 0x000000u);
    EXPECT_EQ(c.colour[2], 0xFFFFFFu);
    expectImage([&](unsigned x, unsigned y) {
      if (LONG(x) >= r.w || LONG(y) >= r.h) return 0u;
      MaskBits b = pattern(x, y);
      return unsigned(!b.andBit) * 2 + unsigned(b.xorBit);
    });
  }
}

// One pixel of a colour shape: its mask bit and colour.
struct ColourPixel {
  bool m;
  ULONG c;
};
constexpr ColourPixel CLEAR{true, 0};  // black under the mask

TEST_F(Pointer, ColourShapesReduceToThreeColours) {
  constexpr ULONG RED = 0xFF0000, BLUE = 0x0000FF, GREEN = 0x00FF00, MAGENTA = 0xFF00FF;
  struct Row {
    const char* what;
    LONG maskW, maskH, colourW, colourH;
    std::function<ColourPixel(LONG, LONG)> pixel;
    std::function<unsigned(LONG, LONG)> code;  // expected, over the 64 x 64 image
    ULONG colour[3];                            // expected DAC colours 1-3
  };
  // Where colours differ, the darkest is expected at code 2 and the lightest at code 3, with a
  // third one at code 1; with only two, colour 1 repeats the lightest. Mask pixels beyond a
  // smaller colour bitmap count as black, as in the last row.
  const Row rows[] = {
      {"one opaque colour: all in colour 2", 16, 16, 16, 16,
       [](LONG x, LONG) { return x < 8 ? ColourPixel{false, 0x123456} : CLEAR; },
       [](LONG x, LONG y) { return x < 8 && y < 16 ? 2u : 0u; }, {0x123456, 0x123456, 0x123456}},
      {"white under the mask counts as grey", 8, 4, 8, 4,
       [](LONG x, LONG y) {
         LONG i = y * 8 + x;
         return i < 10 ? ColourPixel{false, RED} : i < 16 ? ColourPixel{true, 0xFFFFFF} : i < 19 ? ColourPixel{false, BLUE} : CLEAR;
       },
       [](LONG x, LONG y) {
         LONG i = y * 8 + x;
         // The bounds test must come first: x = 8, y = 0 would otherwise give i = 8 and pass for a
         // red pixel.
         return x >= 8 || y >= 4 ? 0u : i < 10 ? 1u : i < 16 ? 3u : i < 19 ? 2u : 0u;
       },
       {RED, BLUE, 0x808080}},
      {"colour bitmap larger than the mask", 8, 8, 40, 48, [](LONG, LONG) { return ColourPixel{false, GREEN}; },
       [](LONG x, LONG y) { return x < 8 && y < 8 ? 2u : 0u; }, {GREEN, GREEN, GREEN}},
      {"odd width keeps its last column", 13, 5, 13, 5,
       [](LONG x, LONG) { return ColourPixel{false, x < 6 ? 0x404040u : 0xC0C0C0u}; },
       [](LONG x, LONG y) { return x >= 13 || y >= 5 ? 0u : x < 6 ? 2u : 3u; }, {0xC0C0C0, 0x404040, 0xC0C0C0}},
      {"two colours, the darker seen first", 16, 16, 8, 8,
       [](LONG x, LONG y) { return ColourPixel{false, x < 8 && y < 8 ? MAGENTA : 0}; },
       [](LONG x, LONG y) { return x >= 16 || y >= 16 ? 0u : x < 8 && y < 8 ? 3u : 2u; }, {MAGENTA, 0, MAGENTA}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    // Only the AND half is filled below; the XOR half stays as created. The mask is top-down and
    // the colour bitmap bottom-up, so the two strides differ in sign.
    Bitmap mask(r.maskW, 2 * r.maskH, BMF_1BPP, true);
    Bitmap colour(r.colourW, r.colourH, BMF_32BPP, false);
    // Covers the larger extent of the two bitmaps; the checks inside keep each write within its
    // own bitmap.
    for (LONG y = 0; y < (r.maskH > r.colourH ? r.maskH : r.colourH); ++y)
      for (LONG x = 0; x < (r.maskW > r.colourW ? r.maskW : r.colourW); ++x) {
        ColourPixel p = r.pixel(x, y);
        if (x < r.maskW && y < r.maskH) mask.setBit(x, y, p.m);
        if (x < r.colourW && y < r.colourH) colour.setPixel(x, y, p.c | 0xAB000000);  // top byte ignored
      }
    ASSERT_EQ(shape(mask.so, colour.so, 2, 3, 50, 60), SPS_ACCEPT_NOEXCLUDE);
    board::Cursor c = hw.cursor();
    EXPECT_TRUE(c.enabled);
    // Position less hot spot: 50 - 2 = 48, and below 60 - 3 = 57.
    EXPECT_EQ(c.x, 48);
    EXPECT_EQ(c.y, 57);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(c.colour[i], r.colour[i]) << "colour " << i + 1;
    expectImage([&](unsigned x, unsigned y) { return r.code(LONG(x), LONG(y)); });
  }
}

TEST_F(Pointer, RefusedShapesHideTheCursor) {
  struct Row {
    const char* what;
    FLONG flags;
    // maskCy is the full bitmap height, AND and XOR rows together, so 130 means a shape 65 high.
    LONG maskW, maskCy;
    ULONG maskFormat;
    LONG colourW;
    ULONG colourFormat;  // 0: no colour bitmap
    ULONG answer;
  };
  const Row rows[] = {
      {"unknown flag", 0x10, 16, 32, BMF_1BPP, 0, 0, SPS_DECLINE},
      {"65 wide", 1, 65, 32, BMF_1BPP, 0, 0, SPS_DECLINE},
      {"65 high", 1, 16, 130, BMF_1BPP, 0, 0, SPS_DECLINE},
      {"mask not one bit", 1, 16, 32, BMF_8BPP, 0, 0, SPS_DECLINE},
      {"colour not 32 bits", 1, 16, 32, BMF_1BPP, 16, BMF_8BPP, SPS_DECLINE},
      {"colour 65 wide", 1, 16, 32, BMF_1BPP, 65, BMF_32BPP, SPS_DECLINE},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    // Needed for each row, because the refusal before it left the cursor hidden.
    loadSomeShape();
    Bitmap mask(r.maskW, r.maskCy, r.maskFormat, true);
    std::unique_ptr<Bitmap> colour;
    if (r.colourFormat) colour = std::make_unique<Bitmap>(r.colourW, 16, r.colourFormat, true);
    EXPECT_EQ(shape(mask.so, colour ? colour->so : nullptr, 0, 0, 5, 5, r.flags), r.answer);
    EXPECT_FALSE(hw.cursor().enabled);
  }
  loadSomeShape();
  EXPECT_EQ(shape(nullptr, nullptr, 0, 0, 5, 5), SPS_ACCEPT_NOEXCLUDE);  // no shape: hidden
  EXPECT_FALSE(hw.cursor().enabled);
}

TEST_F(Pointer, MovesWriteThePositionOnlyWhenItChanges) {
  auto mask = makeMask(16, 16, true, [](LONG, LONG) { return MaskBits{false, true}; });
  ASSERT_EQ(shape(mask->so, nullptr, 3, 4, 0, 0), SPS_ACCEPT_NOEXCLUDE);
  struct Row {
    LONG x, y;
    bool writes, shown;
    int cx, cy;
  };
  // The rows form one sequence, each starting from the state the last one left. With hot spot
  // (3,4), (100,200) lands at (97,196), and its repeat writes nothing. (1,2) gives (-2,-2), still
  // shown, while x = -1 hides the cursor and leaves its position alone.
  const Row rows[] = {
      {100, 200, true, true, 97, 196}, {100, 200, false, true, 97, 196}, {1, 2, true, true, -2, -2},
      {-1, 0, true, false, -2, -2},    {300, 10, true, false, 297, 6},  // stays hidden until a shape
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.x << "," << r.y);
    // Cleared before every move, so the 1 expected afterwards comes from this call, even when no
    // position is written.
    gPointerFlushRequest = 0;
    uint64_t before = hw.dacWrites();
    DrvMovePointer(&so, r.x, r.y, nullptr);
    EXPECT_EQ(gPointerFlushRequest, 1u);
    EXPECT_EQ(hw.dacWrites() != before, r.writes);
    board::Cursor c = hw.cursor();
    EXPECT_EQ(c.enabled, r.shown);
    EXPECT_EQ(c.x, r.cx);
    EXPECT_EQ(c.y, r.cy);
  }
  // A new shape forgets the last position: the same place is written again.
  ASSERT_EQ(shape(mask->so, nullptr, 0, 0, 300, 10), SPS_ACCEPT_NOEXCLUDE);
  // 300 rather than the earlier 297, as the new hot spot is (0,0).
  EXPECT_EQ(hw.cursor().x, 300);
  EXPECT_TRUE(hw.cursor().enabled);
  // The request is a global that outlives the fixture, so it is cleared to keep it from reaching
  // later tests.
  gPointerFlushRequest = 0;
}

}  // namespace
