// Pixel rectangles on the emulated board: which operations take their fast rows, the
// DrawPixels query record, the pixels each path leaves (placement and zoom against
// GL's pixel-centre rule), Bitmap's points packets and raster moves, Clear's write
// masks and the feedback tokens.
#include "3d/shared/pixops.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>

#include "../../../../../../../tools/boardfixture.h"
#include "glproto/glpixel.h"
#include "hw/qxpacket.h"
#include "hw/qxregs.h"
#include "zeb_fixture.h"

using namespace glproto;

namespace {

constexpr int32_t kW = 256, kH = 256;
constexpr uint32_t kFront = 0x0011, kBack = 0x0012, kDepth = 0x0013, kStencil = 0x0014;
constexpr uint32_t kAlpha = kFront | 0x8000;

uint8_t* const gStaging = gBoardStaging;

// Destination element j of a zoomed run takes source element floor((j + 0.5) / z):
// GL's pixel-centre rule, written out apart from the stepper.
int32_t zoomSource(int64_t j, float z) { return int32_t(std::floor((double(j) + 0.5) / double(z))); }
// Destination elements whose centres j + 0.5 lie below n z.
int64_t zoomExtent(int64_t n, float z) { return std::max<int64_t>(0, int64_t(std::ceil(double(n) * double(z) - 0.5))); }

class PixopsTest : public ZebTest {
 public:
  using ZebTest::ctx;
  static PixopsTest* self;

  void SetUp() override {
    ZebTest::SetUp();
    self = this;
    uint32_t* slots = hw.registers() + qxhw::REG_SLOT_BASE / 4;
    unsigned slot = 0;
    for (uint32_t region : {kFront, kBack, kDepth, kStencil})
      for (unsigned ty = 0; ty < kH / 128; ++ty)
        for (unsigned tx = 0; tx < kW / 128; ++tx) slots[slot++] = region | tx << 15 | ty << 21;
    for (; slot < 256; ++slot) slots[slot] = 0x7FFF;
    installBoardServices({uint32_t(kW), uint32_t(kH), 0, 0, 0, nullptr, &hw});
    // A full recording queue's words run on the board.
    zebSetRecordingHandOver([](void* board, const uint32_t* words,
                               uint32_t count) { static_cast<board::Board*>(board)->runWords(words, count); },
                            &hw);
    nHostServices.putImage = putImage;
    nHostServices.copyBuffer = copyBuffer;
    nHostServices.putImageDirect = putImageDirect;
    nHostServices.overlayInUse = [](GLBuffer*) -> int { return self->overlay; };
    std::memset(gStaging, 0, kBoardStagingBytes);
    window(16, 8, 100, 80);
  }
  void TearDown() override {
    zebSetRecordingHandOver(nullptr, nullptr);
    gBoardServices = BoardServices{};
    self = nullptr;
    ZebTest::TearDown();
  }

  // The window at (x, y): front and back colour, depth, stencil and (optionally) alpha.
  void window(int32_t x, int32_t y, int32_t w, int32_t h, bool alpha = false) {
    front.init(kFront, 0x1, 32, w, h);
    back.init(kBack, 0x4, 32, w, h);
    depth.init(kDepth, 0x100, 24, w, h);
    stencil.init(kStencil, 0x200, 8, w, h);
    alphaBuf.init(kAlpha, 0x10000, 8, w, h);
    for (PlaneBuffer* b : {&front, &back, &depth, &stencil, &alphaBuf}) b->buffer.xOrigin = x, b->buffer.yOrigin = y;
    std::vector<GLBuffer*> list = {&front.buffer, &back.buffer, &depth.buffer, &stencil.buffer};
    if (alpha) list.push_back(&alphaBuf.buffer);
    ctx->d.slots[2].buffer = nullptr;
    N_SetBuffers(int(list.size()), list.data());
    gBoardServices.front = &front.buffer;
    gBoardServices.back = &back.buffer;
    const uint32_t rect[2] = {0, uint32_t(h) << 16 | uint32_t(w)};
    N_SetClipRects(1, rect);
    setw(167, {1});
    setw(168, {1});
    setw(134, {0xffffff});
    setw(135, {0xff});
    setw(133, {0xff});
    N_SetAttrWord(123, 1);
  }
  void clipRects(std::vector<std::array<int16_t, 4>> rects) {
    std::vector<uint32_t> words;
    for (const auto& r : rects) {
      words.push_back(uint32_t(uint16_t(r[1])) << 16 | uint16_t(r[0]));
      words.push_back(uint32_t(uint16_t(r[3])) << 16 | uint16_t(r[2]));
    }
    N_SetClipRects(int(rects.size()), words.data());
  }
  void raster(float x, float y) {
    setf(102, {x, y, 0.0f, 1.0f});
    setf(103, {y});
    setw(107, {1});
  }
  float rasterX() { return attrFloat(ctx, 102, 0); }
  float rasterY() { return attrFloat(ctx, 102, 1); }
  void validate() {
    if (ctx->d.dirty) _NValidate(ctx, ctx->d.dirty);
  }

  void drain() {
    runRecordedWords(hw);
    hw.waitIdle();
  }
  uint32_t pixel(uint32_t plane, int32_t x, int32_t y) {
    drain();
    return hw.readPixel(plane, x, y) & (plane & 0x8000 ? 0xff : 0xffffff);
  }
  void paint(uint32_t plane, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t value) {
    drain();
    for (int32_t j = std::max(y, 0); j < std::min(y + h, kH); ++j)
      for (int32_t i = std::max(x, 0); i < std::min(x + w, kW); ++i) hw.writePixel(plane, i, j, value);
  }
  // Screen rows of the window's buffer: GL row r of the window is screen row y + h - 1 - r;
  // the raster position's row is counted from 1 at the bottom row.
  int32_t screenRow(int32_t glRow) const { return front.buffer.yOrigin + front.buffer.height - 1 - glRow; }
  int32_t rasterRow(int32_t ry) const { return screenRow(ry - 1); }

  // The board fixture's transfers, counted.
  static void putImage(GLBuffer* b, uint32_t sel, int32_t x, int32_t y, int32_t w, int32_t h, const void* src) {
    ++self->puts;
    boardPutImage(b, sel, x, y, w, h, src);
  }
  static void copyBuffer(GLBuffer* b, uint32_t from, uint32_t to, int32_t x, int32_t y, int32_t w, int32_t h,
                         int32_t sx, int32_t sy) {
    self->copies.push_back({from, to, x, y, w, h, sx, sy});
    boardCopyBuffer(b, from, to, x, y, w, h, sx, sy);
  }
  static void putImageDirect(GLBuffer* b, uint32_t sel, int32_t x, int32_t y, int32_t w, int32_t n, int32_t m,
                             uint32_t half) {
    ++self->directs;
    boardPutImageDirect(b, sel, x, y, w, n, m, half);
  }

  struct Copy {
    uint32_t from, to;
    int32_t x, y, w, h, sx, sy;
  };
  board::Board hw;
  PlaneBuffer front, back, depth, stencil, alphaBuf;
  int overlay = 0;
  int puts = 0, directs = 0;
  std::vector<Copy> copies;
};
PixopsTest* PixopsTest::self = nullptr;

// A board-order image, top row first, pixel (i, r) of GL row r (0 = bottom).
std::vector<uint32_t> boardImage(int32_t w, int32_t h) {
  std::vector<uint32_t> img(size_t(w) * size_t(h));
  for (int32_t r = 0; r < h; ++r)
    for (int32_t i = 0; i < w; ++i) img[size_t(h - 1 - r) * size_t(w) + size_t(i)] = uint32_t(r << 8 | i) | 0x400000;
  return img;
}
uint32_t boardPixel(int32_t i, int32_t r) { return uint32_t(r << 8 | i) | 0x400000; }

// Each condition that sends an operation down the pipe, flipped alone from a state in
// which every operation takes its fast rows.
TEST_F(PixopsTest, OneTestChoosesEveryFastPath) {
  struct Row {
    const char* name;
    void (*set)(NContext*);
    bool draw, read, copy, bitmap;
  };
  const Row rows[] = {
      {"Nothing", [](NContext*) {}, true, true, true, true},
      {"MapColor", [](NContext*) { setw(136, {1}); }, false, false, false, false},
      {"MapStencil", [](NContext*) { setw(137, {1}); }, false, false, false, true},
      {"IndexShift", [](NContext*) { setw(138, {1}); }, false, false, false, true},
      {"IndexOffset", [](NContext*) { setw(139, {2}); }, false, false, false, true},
      {"RedScale", [](NContext*) { setf(140, {0.5f}); }, false, false, false, true},
      {"AlphaScale", [](NContext*) { setf(143, {2.0f}); }, false, false, false, true},
      {"DepthScale", [](NContext*) { setf(144, {2.0f}); }, false, false, false, true},
      {"GreenBias", [](NContext*) { setf(146, {0.25f}); }, false, false, false, true},
      {"DepthBias", [](NContext*) { setf(149, {0.25f}); }, false, false, false, true},
      {"DepthTest", [](NContext* c) { c->d.feature[0] |= 0x10; }, false, true, false, false},
      {"Blend", [](NContext* c) { c->d.feature[0] |= 0x2000; }, false, true, false, false},
      {"Texture", [](NContext* c) { c->d.feature[0] |= 0x400; }, false, true, false, false},
      {"LogicOp", [](NContext* c) { c->d.feature[0] |= 0x40000000; }, false, true, false, false},
      {"PartialColorMask", [](NContext* c) { c->d.feature[0] |= 0x400000; }, false, true, false, false},
      {"AlphaWritesOff", [](NContext* c) { c->d.feature[0] |= 0x1000000; }, false, true, false, false},
      {"MasksUnknown", [](NContext* c) { c->d.feature[0] |= 0x80000000; }, false, true, false, false},
      {"ZoomZero", [](NContext*) { setf(150, {0.0f}); }, false, true, false, false},
      {"ZoomNegative", [](NContext*) { setf(151, {-1.0f}); }, false, true, false, false},
      {"ZoomNaN", [](NContext*) { setf(150, {std::numeric_limits<float>::quiet_NaN()}); }, false, true, false, false},
      {"ZoomInfinite", [](NContext*) { setf(151, {std::numeric_limits<float>::infinity()}); }, false, true, false,
       false},
      // Bitmaps keep their fast points while the zoom's integer part is 1.
      {"ZoomOneAndAHalf", [](NContext*) { setf(150, {1.5f}); }, true, true, true, true},
      {"ZoomTwo", [](NContext*) { setf(150, {2.0f}); }, true, true, true, false},
      {"EightBitDrawable", [](NContext* c) { c->d.slots[0].buffer->bitsPerElement = 8; }, false, false, false, false},
      {"AlphaBuffer", [](NContext* c) { c->d.drawCompanions[0] = &c->d.slots[2]; }, false, true, false, true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    window(16, 8, 100, 80);
    front.buffer.bitsPerElement = 32;
    for (uint32_t id = 136; id <= 139; ++id) setw(id, {0});
    for (uint32_t id = 140; id <= 144; ++id) setf(id, {1.0f});
    for (uint32_t id = 145; id <= 149; ++id) setf(id, {0.0f});
    setf(150, {1.0f});
    setf(151, {1.0f});
    validate();
    ctx->d.feature[0] &= ~(0x40026c90u | 0x400000u | 0x1000000u | 0x80000000u);
    r.set(ctx);
    EXPECT_EQ(_NPixelFastPath(ctx, NPixelOp::Draw, kFormatRGBA, kTypeUnsignedByte), r.draw);
    EXPECT_EQ(_NPixelFastPath(ctx, NPixelOp::Read, kFormatRGBA, kTypeUnsignedByte), r.read);
    EXPECT_EQ(_NPixelFastPath(ctx, NPixelOp::Copy, 0, 0), r.copy);
    EXPECT_EQ(_NPixelFastPath(ctx, NPixelOp::Bitmap, kFormatColorIndex, kTypeBitmap), r.bitmap);
  }
}

// Formats and types: only what the fast rows hold as they are.
TEST_F(PixopsTest, FastFormatsAndTypes) {
  struct Row {
    uint32_t format, type;
    bool draw, read;
  };
  const Row rows[] = {
      {kFormatRGBA, kTypeUnsignedByte, true, true},
      {kFormatRGB, kTypeUnsignedByte, true, true},
      {kFormatRGBA, kTypeByte, false, false},
      {kFormatRGB, kTypeFloat, false, false},
      {kFormatAlpha, kTypeUnsignedByte, false, true},
      {kFormatAlpha, kTypeByte, false, false},
      {kFormatStencilIndex, kTypeUnsignedByte, false, true},
      {kFormatStencilIndex, kTypeByte, false, false},
      {kFormatDepthComponent, kTypeUnsignedInt, false, true},
      {kFormatDepthComponent, kTypeInt, false, true},
      {kFormatDepthComponent, kTypeFloat, false, false},
      {kFormatColorIndex, kTypeUnsignedByte, false, false},
      {kFormatLuminance, kTypeUnsignedByte, false, false},
  };
  validate();
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.format << " " << r.type);
    EXPECT_EQ(_NPixelFastPath(ctx, NPixelOp::Draw, r.format, r.type), r.draw);
    EXPECT_EQ(_NPixelFastPath(ctx, NPixelOp::Read, r.format, r.type), r.read);
  }
}

// The query writes its eight words at the start of the staging area.
TEST_F(PixopsTest, DrawPixelsQueryWords) {
  struct Row {
    const char* name;
    int32_t width, height;
    float zx, zy;
    uint32_t mode;   // render mode
    uint32_t valid;  // raster valid
    bool blend;
    uint32_t format;
    std::array<uint32_t, 6> words;  // rasterValid .. index4
  };
  const Row rows[] = {
      {"SmallUnzoomed", 300, 10, 1.0f, 1.0f, 0, 1, false, kFormatRGBA, {1, 1, 0, 0, 1, 0}},
      {"SmallZoomed", 300, 10, 2.0f, 2.0f, 0, 1, false, kFormatRGBA, {1, 1, 0, 1, 1, 0}},
      {"Large", 300, 300, 1.0f, 1.0f, 0, 1, false, kFormatRGB, {1, 1, 0, 1, 1, 0}},
      {"LargeBlended", 300, 300, 1.0f, 1.0f, 0, 1, true, kFormatRGBA, {1, 1, 0, 0, 1, 0}},
      {"LargeIndex", 300, 300, 1.0f, 1.0f, 0, 1, false, kFormatColorIndex, {1, 1, 0, 0, 0, 0}},
      {"Feedback", 300, 300, 1.0f, 1.0f, 2, 1, false, kFormatRGBA, {1, 0, 1, 1, 1, 0}},
      {"Select", 300, 300, 1.0f, 1.0f, 1, 1, false, kFormatRGBA, {1, 0, 0, 1, 1, 0}},
      {"RasterInvalid", 300, 300, 1.0f, 1.0f, 0, 0, false, kFormatRGBA, {0, 1, 0, 1, 1, 0}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    std::memset(gStaging, 0xee, 64);
    setf(150, {r.zx});
    setf(151, {r.zy});
    setw(34, {r.mode});
    setw(107, {r.valid});
    setw(125, {r.blend ? 1u : 0u});
    N_DrawPixels(r.width, r.height, 0, 1, r.format, kTypeUnsignedByte, nullptr);
    DrawPixelsInfo info;
    std::memcpy(&info, gStaging, sizeof info);
    EXPECT_EQ(info.rasterValid, r.words[0]);
    EXPECT_EQ(info.renderMode, r.words[1]);
    EXPECT_EQ(info.feedbackMode, r.words[2]);
    EXPECT_EQ(info.directOk, r.words[3]);
    EXPECT_EQ(info.isRGB, r.words[4]);
    EXPECT_EQ(info.index4, r.words[5]);
    EXPECT_EQ(info.zoomX, W(r.zx));
    EXPECT_EQ(info.zoomY, W(r.zy));
    EXPECT_EQ(gStaging[32], 0xee);  // nothing past the record
  }
  // Draw buffer GL_NONE: a record all the same, without the direct path.
  setw(34, {0});
  setw(107, {1});
  setw(125, {0});
  setw(168, {0});
  std::memset(gStaging, 0xee, 64);
  N_DrawPixels(300, 300, 0, 1, kFormatRGBA, kTypeUnsignedByte, nullptr);
  DrawPixelsInfo info;
  std::memcpy(&info, gStaging, sizeof info);
  EXPECT_EQ(info.rasterValid, 1u);
  EXPECT_EQ(info.directOk, 0u);
}

// An RGBA image on the fast rows: its bottom-left pixel at the raster position, rows
// up the screen, each pixel as many times as GL's pixel-centre rule gives.
TEST_F(PixopsTest, DrawPixelsFastPlacesAndZooms) {
  struct Row {
    const char* name;
    float zx, zy;
  };
  const Row rows[] = {{"One", 1.0f, 1.0f},  {"Two", 2.0f, 2.0f},         {"TwoAndAHalf", 2.5f, 1.0f},
                      {"Half", 0.5f, 0.5f}, {"OneAndAHalf", 1.5f, 1.5f}, {"ThirdByThree", 0.34f, 3.0f}};
  constexpr int32_t w = 7, h = 5;
  const std::vector<uint32_t> img = boardImage(w, h);
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    paint(kFront, 0, 0, kW, kH, 0);
    setf(150, {r.zx});
    setf(151, {r.zy});
    raster(10.0f, 20.0f);
    validate();
    ASSERT_TRUE(_NPixelFastPath(ctx, NPixelOp::Draw, kFormatRGBA, kTypeUnsignedByte));
    N_DrawPixels(w, h, 0, 0, kFormatRGBA, kTypeUnsignedByte, img.data());
    const int64_t ew = zoomExtent(w, r.zx), eh = zoomExtent(h, r.zy);
    // GL row 20 of the window is its raster row; the window's GL rows run up from screen
    // row y + height.
    const int32_t x0 = 16 + 10, y0 = 8 + 80 - 20;
    for (int32_t j = -1; j <= eh; ++j)
      for (int32_t i = -1; i <= ew; ++i) {
        const bool inside = i >= 0 && j >= 0 && i < ew && j < eh;
        const uint32_t want = inside ? boardPixel(zoomSource(i, r.zx), zoomSource(j, r.zy)) : 0;
        ASSERT_EQ(pixel(kFront, x0 + i, y0 - j), want) << i << "," << j;
      }
  }
}

// With two draw buffers the rectangle drawn goes into the other one as well.
TEST_F(PixopsTest, DrawPixelsIntoBothBuffers) {
  const std::vector<uint32_t> img = boardImage(4, 3);
  setw(168, {0x5});
  raster(2.0f, 3.0f);
  N_DrawPixels(4, 3, 0, 0, kFormatRGBA, kTypeUnsignedByte, img.data());
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(copies[0].from, 3u);
  EXPECT_EQ(copies[0].to, 12u);
  EXPECT_EQ(pixel(kBack, 16 + 2, 8 + 80 - 3), boardPixel(0, 0));
  EXPECT_EQ(pixel(kBack, 16 + 5, 8 + 80 - 5), boardPixel(3, 2));
  const int32_t* t = front.device.touched;
  EXPECT_LE(t[0], 18 * 8);
  EXPECT_GE(t[2], 22 * 8);
}

// The touched-area box of the draw buffer's device, in 1/8 pixel: the rectangle a fast
// path drew (CopyPixels: its source too, replacing the box), the whole range for a pipe.
TEST_F(PixopsTest, TouchedAreaBox) {
  const std::vector<uint32_t> img = boardImage(4, 3);
  struct Row {
    const char* name;
    void (*op)(const uint32_t*);
    std::array<int32_t, 4> box;
  };
  const Row rows[] = {
      // Raster (2, 3): columns 18-21, screen rows 83-85.
      {"DrawPixels", [](const uint32_t* i) { N_DrawPixels(4, 3, 0, 0, kFormatRGBA, kTypeUnsignedByte, i); },
       {18 * 8, 83 * 8, 22 * 8, 86 * 8}},
      {"DrawPixelsByPipe",
       [](const uint32_t* i) {
         setf(140, {0.5f});
         N_DrawPixels(4, 3, 0, 0, kFormatRGBA, kTypeUnsignedByte, i);
       },
       {0, 0, 10240, 10240}},
      // From window (0, 0) (columns 16-19, screen rows 85-87) to columns 18-21, rows 83-85.
      {"CopyPixels", [](const uint32_t*) { N_CopyPixels(0, 0, 4, 3, 0); }, {16 * 8, 83 * 8, 22 * 8, 88 * 8}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    setf(140, {1.0f});
    raster(2.0f, 3.0f);
    int32_t* t = front.device.touched;
    t[0] = t[1] = 1000 * 8;
    t[2] = t[3] = 0;
    r.op(img.data());
    EXPECT_EQ((std::array<int32_t, 4>{t[0], t[1], t[2], t[3]}), r.box);
  }
}

// Bands: rows already in a half of the staging area, the band's bottom row offset
// above the image's; refused when they would not lie inside the half or the direct
// path does not hold.
TEST_F(PixopsTest, DrawPixelsBands) {
  struct Row {
    const char* name;
    int32_t width, height, rowOffset;
    bool blend;
    bool drawn;
  };
  const Row rows[] = {
      {"Band", 8, 4, 6, false, true},
      {"WholeHalf", 1024, 4, 0, false, true},
      {"PastTheHalf", 1024, 5, 0, false, false},
      {"NegativeOffset", 8, 4, -1, false, false},
      {"HugeWidth", 0x40000001, 4, 0, false, false},
      {"NotDirect", 8, 4, 0, true, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    paint(kFront, 0, 0, kW, kH, 0);
    directs = 0;
    setw(125, {r.blend ? 1u : 0u});
    raster(4.0f, 10.0f);
    auto* half = reinterpret_cast<uint32_t*>(gStaging + 16384);
    for (int32_t i = 0; i < 8 * 4; ++i) half[i] = 0x100000u + uint32_t(i);
    N_DrawPixels(r.width, r.height, r.rowOffset, 3, kFormatRGBA, kTypeUnsignedByte, nullptr);
    EXPECT_EQ(directs, r.drawn ? 1 : 0);
    if (r.drawn && r.width == 8) {
      // Top row of the band: image rows rowOffset .. rowOffset + 3 above raster row 10.
      const int32_t top = 8 + 80 - 10 - r.rowOffset - r.height + 1;
      EXPECT_EQ(pixel(kFront, 16 + 4, top), 0x100000u);
      EXPECT_EQ(pixel(kFront, 16 + 4 + 7, top + 3), 0x100000u + 31u);
    }
  }
}

// ReadPixels: the read buffer, bottom row first, in raw bytes; depth scaled to the
// 32-bit integer type's range.
TEST_F(PixopsTest, ReadPixelsFastFormats) {
  window(16, 8, 100, 80, true);
  validate();
  for (int32_t j = 0; j < 3; ++j)
    for (int32_t i = 0; i < 4; ++i) {
      const int32_t x = 16 + 5 + i, y = screenRow(7 + j);
      paint(kFront, x, y, 1, 1, uint32_t(0x102030 + j * 0x10000 + i));
      paint(kAlpha, x, y, 1, 1, uint32_t(0x40 + i + 4 * j));
      paint(kStencil, x, y, 1, 1, uint32_t(0x11 * (i + 1)));
      paint(kDepth, x, y, 1, 1, j == 0 ? 0xffffffu : j == 1 ? 0u : 0x800000u);
    }
  std::vector<uint8_t> out(4 * 4 * 3, 0xcd);
  N_ReadPixels(5, 7, 4, 3, kFormatRGBA, kTypeUnsignedByte, out.data());
  EXPECT_EQ(out[0], 0x10);
  EXPECT_EQ(out[1], 0x20);
  EXPECT_EQ(out[2], 0x30);
  EXPECT_EQ(out[3], 0x40);
  EXPECT_EQ(out[4 * 4 * 2 + 4 * 3 + 2], 0x33);  // row 2, pixel 3: blue
  EXPECT_EQ(out[4 * 4 * 2 + 4 * 3 + 0], 0x12);
  EXPECT_EQ(out[4 * 4 * 2 + 4 * 3 + 3], 0x40 + 3 + 8);
  N_ReadPixels(5, 7, 4, 3, kFormatRGB, kTypeUnsignedByte, out.data());
  EXPECT_EQ(out[3 * 4 + 0], 0x11);  // row 1, pixel 0: red
  N_ReadPixels(5, 7, 4, 1, kFormatStencilIndex, kTypeUnsignedByte, out.data());
  EXPECT_EQ(out[0], 0x11);
  EXPECT_EQ(out[3], 0x44);
  uint32_t depthOut[3];
  N_ReadPixels(5, 7, 1, 3, kFormatDepthComponent, kTypeUnsignedInt, depthOut);
  EXPECT_EQ(depthOut[0], 0xffffffffu);
  EXPECT_EQ(depthOut[1], 0u);
  EXPECT_NEAR(double(depthOut[2]), 2147483776.0, 512.0);
  int32_t depthInt[3];
  N_ReadPixels(5, 7, 1, 3, kFormatDepthComponent, kTypeInt, depthInt);
  EXPECT_EQ(depthInt[0], 0x7fffffff);
  EXPECT_EQ(depthInt[1], 0);
}

// Alpha comes from the read buffer's alpha slot; without one every byte is 0xFF. The
// draw buffer plays no part, GL_NONE included.
TEST_F(PixopsTest, ReadPixelsAlphaOfTheReadBuffer) {
  window(16, 8, 100, 80, true);
  paint(kAlpha, 16, screenRow(0), 2, 1, 0x5a);
  setw(168, {0});  // draw buffer GL_NONE
  validate();
  uint8_t out[2] = {};
  N_ReadPixels(0, 0, 2, 1, kFormatAlpha, kTypeUnsignedByte, out);
  EXPECT_EQ(out[0], 0x5a);
  EXPECT_EQ(out[1], 0x5a);
  window(16, 8, 100, 80, false);
  validate();
  N_ReadPixels(0, 0, 2, 1, kFormatAlpha, kTypeUnsignedByte, out);
  EXPECT_EQ(out[0], 0xff);
  // BYTE takes the pipe: alpha 1.0 as the type's largest value.
  int8_t signedAlpha[2] = {};
  N_ReadPixels(0, 0, 2, 1, kFormatAlpha, kTypeByte, signedAlpha);
  EXPECT_EQ(signedAlpha[0], 0x7f);
  EXPECT_EQ(signedAlpha[1], 0x7f);
  uint8_t rgba[4] = {};
  paint(kFront, 16, screenRow(0), 1, 1, 0x010203);
  N_ReadPixels(0, 0, 1, 1, kFormatRGBA, kTypeUnsignedByte, rgba);
  EXPECT_EQ(rgba[0], 1);
  EXPECT_EQ(rgba[2], 3);
  EXPECT_EQ(rgba[3], 0xff);
}

// Every dirty bit set before a read is still set after it.
TEST_F(PixopsTest, ReadPixelsLeavesTheDirtyWord) {
  validate();
  N_SetAttrWord(125, 1);
  const uint32_t before = ctx->d.dirty | NDIRTY_CLIP_RECTS;
  ctx->d.dirty = before;
  uint8_t out[4];
  N_ReadPixels(0, 0, 1, 1, kFormatRGBA, kTypeUnsignedByte, out);
  EXPECT_EQ(ctx->d.dirty & before, before);
}

// CopyPixels without zoom is one buffer copy; with zoom the rows go through the scratch
// rows by the same rule as DrawPixels. The source is read before anything is written
// when the rectangles overlap.
TEST_F(PixopsTest, CopyPixelsFast) {
  struct Row {
    const char* name;
    float zx, zy;
    float rx, ry;  // raster position: destination of the copy
  };
  const Row rows[] = {{"One", 1.0f, 1.0f, 30.0f, 40.0f},
                      {"OverlapUp", 1.0f, 1.0f, 6.0f, 12.0f},
                      {"Two", 2.0f, 2.0f, 30.0f, 40.0f},
                      {"OverlapZoomed", 1.5f, 2.0f, 6.0f, 12.0f},
                      {"Half", 0.5f, 0.5f, 30.0f, 40.0f}};
  constexpr int32_t sx = 4, sy = 10, w = 6, h = 5;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    paint(kFront, 0, 0, kW, kH, 0);
    for (int32_t j = 0; j < h; ++j)
      for (int32_t i = 0; i < w; ++i) paint(kFront, 16 + sx + i, screenRow(sy + j), 1, 1, boardPixel(i, j));
    setf(150, {r.zx});
    setf(151, {r.zy});
    setw(167, {1});
    raster(r.rx, r.ry);
    copies.clear();
    N_CopyPixels(sx, sy, w, h, 0);
    EXPECT_EQ(copies.size(), r.zx == 1.0f && r.zy == 1.0f ? 1u : 0u);
    const int64_t ew = zoomExtent(w, r.zx), eh = zoomExtent(h, r.zy);
    // GL row ry lands on screen row y + height - ry.
    const int32_t x0 = 16 + int32_t(r.rx), y0 = 8 + 80 - int32_t(r.ry);
    for (int32_t j = 0; j < eh; ++j)
      for (int32_t i = 0; i < ew; ++i)
        ASSERT_EQ(pixel(kFront, x0 + i, y0 - j), boardPixel(zoomSource(i, r.zx), zoomSource(j, r.zy))) << i << "," << j;
  }
}

// With front and back drawn, the copied rectangle reaches both.
TEST_F(PixopsTest, CopyPixelsIntoBothBuffers) {
  for (float zoom : {1.0f, 2.0f}) {
    SCOPED_TRACE(zoom);
    paint(kFront, 0, 0, kW, kH, 0);
    paint(kBack, 0, 0, kW, kH, 0);
    paint(kFront, 16 + 1, screenRow(1), 1, 1, 0xabcdef);
    setw(168, {0x5});
    setw(167, {1});
    setf(150, {zoom});
    setf(151, {zoom});
    raster(30.0f, 40.0f);
    N_CopyPixels(1, 1, 2, 2, 0);
    EXPECT_EQ(pixel(kFront, 16 + 30, rasterRow(40)), 0xabcdefu);
    EXPECT_EQ(pixel(kBack, 16 + 30, rasterRow(40)), 0xabcdefu);
    EXPECT_EQ(pixel(kBack, 16 + 30 + int32_t(2 * zoom) - 1, rasterRow(40) - int32_t(2 * zoom) + 1), 0u);
  }
}

// Rectangles far wider than the scratch rows are read, copied and unpacked in pieces
// that fit them.
TEST_F(PixopsTest, WideRectanglesStayInTheScratchRows) {
  constexpr int32_t wide = 2000000;
  paint(kFront, 16, screenRow(0), 3, 1, 0x123456);
  std::vector<uint8_t> out(size_t(wide) * 4 * 2, 0xcd);
  N_ReadPixels(0, 0, wide, 2, kFormatRGBA, kTypeUnsignedByte, out.data());
  EXPECT_EQ(out[0], 0x12);
  EXPECT_EQ(out[size_t(wide) * 4 * 2 - 1], 0xff);  // alpha of a pixel off the screen
  setf(150, {2.0f});
  raster(40.0f, 40.0f);
  N_CopyPixels(0, 0, wide, 2, 0);
  EXPECT_EQ(pixel(kFront, 16 + 40, rasterRow(40)), 0x123456u);
  setf(150, {1.0f});
  setf(140, {0.5f});
  std::vector<uint32_t> img(size_t(wide), 0x808080);
  raster(10.0f, 10.0f);
  N_DrawPixels(wide, 1, 0, 0, kFormatRGBA, kTypeUnsignedByte, img.data());
  EXPECT_NEAR(double(pixel(kFront, 16 + 10, rasterRow(10)) >> 16), 0x40, 1);
}


TEST_F(PixopsTest, CopyPixelsFrontToBackUnderTheOverlay) {
  setw(168, {0x4});
  setw(167, {1});
  overlay = 1;
  raster(30.0f, 40.0f);
  N_CopyPixels(0, 0, 4, 4, 0);
  EXPECT_TRUE(copies.empty());
  overlay = 0;
  N_CopyPixels(0, 0, 4, 4, 0);
  EXPECT_EQ(copies.size(), 1u);
}

// Bitmap: set bits as points in the raster colour, the bottom row at floor(raster -
// origin), columns and rows past the screen dropped.
TEST_F(PixopsTest, BitmapPoints) {
  window(0, 8, 100, 80);
  setf(104, {1.0f, 0.0f, 0.5f, 1.0f});  // raster colour
  setf(53, {0.0f, 1.0f, 0.0f, 1.0f});   // current colour: not used
  // Width 10, two rows: bottom row all set, top row columns 0, 4 and 9.
  const uint8_t bits[] = {0xff, 0xc0, 0x88, 0x40};
  paint(kFront, 0, 0, kW, kH, 0);
  raster(0.0f, 10.0f);
  N_DrawBitmap(10, 2, W(3.0f), W(0.0f), W(12.0f), W(1.0f), bits);
  const uint32_t colour = pixel(kFront, 0, rasterRow(10));
  EXPECT_EQ(colour & 0xff00, 0u);
  EXPECT_GT(colour & 0xff0000, 0xf00000u);
  // Columns 3-9 at screen columns 0-6: the left three are off the screen.
  for (int32_t i = 0; i < 8; ++i) EXPECT_EQ(pixel(kFront, i, rasterRow(10)) != 0, i < 7) << i;
  for (int32_t i = 0; i < 8; ++i) EXPECT_EQ(pixel(kFront, i, rasterRow(11)) != 0, i == 1 || i == 6) << i;
  EXPECT_EQ(rasterX(), 12.0f);
  EXPECT_EQ(rasterY(), 11.0f);
}

// A bitmap whose bottom row lands on screen row 0 draws that row only.
TEST_F(PixopsTest, BitmapOnTheTopScreenRow) {
  window(16, 0, 100, 80);
  const uint8_t bits[] = {0xc0, 0xc0, 0xc0};  // 2 x 3
  paint(kFront, 0, 0, kW, kH, 0);
  raster(5.0f, 80.0f);  // the window's top row, screen row 0
  validate();
  zebResetRecordingQueue();
  N_DrawBitmap(2, 3, W(0.0f), W(0.0f), W(0.0f), W(0.0f), bits);
  EXPECT_EQ(zebRecordingQueue().words[0] >> 24, 2u);  // two points: one row
  EXPECT_NE(pixel(kFront, 21, 0), 0u);
  EXPECT_NE(pixel(kFront, 22, 0), 0u);
}

// A fractional raster position and origin place the bitmap at their difference's floor.
TEST_F(PixopsTest, BitmapAtTheFloorOfRasterMinusOrigin) {
  const uint8_t bits[] = {0x80};
  struct Row {
    float rx, ry, xo, yo;
    int32_t col, row;
  };
  for (Row r :
       {Row{5.75f, 9.5f, 0.5f, 0.0f, 5, 9}, Row{5.25f, 9.5f, 0.5f, 0.75f, 4, 8}, Row{5.0f, 9.0f, -2.0f, 1.0f, 7, 8}}) {
    SCOPED_TRACE(testing::Message() << r.rx << " " << r.xo);
    paint(kFront, 0, 0, kW, kH, 0);
    raster(r.rx, r.ry);
    N_DrawBitmap(1, 1, W(r.xo), W(r.yo), W(0.0f), W(0.0f), bits);
    EXPECT_NE(pixel(kFront, 16 + r.col, rasterRow(r.row)), 0u);
  }
}

// Packets: 255 points each; with several clip rectangles every packet once per
// rectangle that reaches the screen.
TEST_F(PixopsTest, BitmapPacketsAndClipRectangles) {
  struct Row {
    const char* name;
    std::vector<std::array<int16_t, 4>> clip;
    std::vector<uint32_t> packets;  // points of each packet in queue order
  };
  const Row rows[] = {
      {"OneRect", {{0, 0, 100, 80}}, {255, 255, 90}},
      {"FirstAndThirdOnScreen", {{0, 0, 50, 80}, {300, 300, 310, 310}, {50, 0, 100, 80}}, {255, 255, 255, 255, 90, 90}},
  };
  std::vector<uint8_t> bits(size_t(75) * 8, 0xff);  // 60 x 10: 600 points
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    clipRects(r.clip);
    raster(2.0f, 2.0f);
    validate();
    zebResetRecordingQueue();
    N_DrawBitmap(60, 10, W(0.0f), W(0.0f), W(0.0f), W(0.0f), bits.data());
    const NRecordingQueue& q = zebRecordingQueue();
    std::vector<uint32_t> counts;
    for (uint32_t at = 0; at < q.used;) {
      const uint32_t header = q.words[at];
      counts.push_back(header >> 24);
      EXPECT_EQ(header & 0xffffff, 0x440410u);
      at += 6 + (header >> 24);
    }
    EXPECT_EQ(counts, r.packets);
    drain();
  }
}

// Once the raster position is valid, Bitmap moves it however it ends; an invalid one
// stays where it is.
TEST_F(PixopsTest, BitmapMovesTheRasterOnEveryExit) {
  struct Row {
    const char* name;
    void (*set)(PixopsTest*);
    int32_t width, height;
    bool moves;
  };
  const Row rows[] = {
      {"Drawn", [](PixopsTest*) {}, 8, 1, true},
      {"SizeZero", [](PixopsTest*) {}, 0, 0, true},
      {"OffScreenRight", [](PixopsTest* t) { t->raster(400.0f, 10.0f); }, 8, 1, true},
      {"OffScreenBelow", [](PixopsTest* t) { t->raster(4.0f, -300.0f); }, 8, 1, true},
      {"Select", [](PixopsTest*) { setw(34, {1}); }, 8, 1, true},
      {"Feedback", [](PixopsTest*) { setw(34, {2}); }, 8, 1, true},
      {"ThreeDrawBuffers", [](PixopsTest* t) { t->ctx->d.drawTargetCount = 3; }, 8, 1, true},
      {"NoClipRectangle", [](PixopsTest*) { N_SetClipRects(0, nullptr); }, 8, 1, true},
      {"Pipe", [](PixopsTest*) { setf(150, {3.0f}); }, 8, 1, true},
      {"Invalid", [](PixopsTest*) { setw(107, {0}); }, 8, 1, false},
  };
  const uint8_t bits[] = {0xff};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    window(16, 8, 100, 80);
    setw(34, {0});
    setf(150, {1.0f});
    raster(4.0f, 10.0f);
    validate();
    r.set(this);
    const float x = rasterX(), y = rasterY();
    N_DrawBitmap(r.width, r.height, W(0.0f), W(0.0f), W(2.5f), W(-1.0f), bits);
    EXPECT_EQ(rasterX(), r.moves ? x + 2.5f : x);
    EXPECT_EQ(rasterY(), r.moves ? y - 1.0f : y);
  }
}

// Feedback: the token, then the raster position as a vertex of the feedback type.
TEST_F(PixopsTest, FeedbackTokens) {
  struct Row {
    const char* name;
    uint32_t token;
    void (*op)();
  };
  const Row rows[] = {
      {"DrawPixels", 0x705, [] { N_DrawPixels(1, 1, 0, 0, kFormatRGBA, kTypeUnsignedByte, "abcd"); }},
      {"CopyPixels", 0x706, [] { N_CopyPixels(0, 0, 1, 1, 0); }},
      {"Bitmap", 0x704,
       [] {
         static const uint8_t b[] = {0x80};
         N_DrawBitmap(1, 1, 0, 0, 0, 0, b);
       }},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    float buffer[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
    N_BeginFeedback(reinterpret_cast<uint32_t*>(buffer), 8, 1);  // GL_3D
    raster(7.0f, 12.0f);
    validate();
    r.op();
    int32_t count = 0;
    N_EndFeedback(&count);
    EXPECT_EQ(count, 4);
    EXPECT_EQ(buffer[0], float(r.token));
    EXPECT_EQ(buffer[1], 7.0f);
    EXPECT_EQ(buffer[2], 11.0f);  // the window's GL row
    EXPECT_EQ(buffer[4], -1.0f);
  }
  // With colour: the raster colour follows the position.
  float colour[9] = {};
  N_BeginFeedback(reinterpret_cast<uint32_t*>(colour), 9, 2);  // GL_3D_COLOR
  raster(7.0f, 12.0f);
  setf(104, {0.25f, 0.5f, 0.75f, 1.0f});
  N_CopyPixels(0, 0, 1, 1, 0);
  int32_t count = 0;
  N_EndFeedback(&count);
  EXPECT_EQ(count, 8);
  EXPECT_EQ(colour[0], float(0x706));
  EXPECT_EQ(colour[4], 0.25f);
  EXPECT_EQ(colour[7], 1.0f);
  // Selection: nothing written, nothing drawn.
  float buffer[4] = {-1, -1, -1, -1};
  N_BeginFeedback(reinterpret_cast<uint32_t*>(buffer), 4, 1);
  setw(34, {1});
  raster(7.0f, 12.0f);
  const uint32_t used = zebRecordingQueue().used;
  N_DrawPixels(1, 1, 0, 0, kFormatRGBA, kTypeUnsignedByte, "abcd");
  EXPECT_EQ(buffer[0], -1.0f);
  EXPECT_EQ(zebRecordingQueue().used, used);
  EXPECT_EQ(puts, 0);
}

// Clear: a buffer whose writes are all masked is not cleared; a partial mask goes to
// the board with the packet and keeps the bits outside it.
TEST_F(PixopsTest, ClearWriteMasks) {
  struct Row {
    const char* name;
    uint32_t clearMask;
    uint32_t id, mask;
    uint32_t plane, before, after;
  };
  const Row rows[] = {
      {"ColourAll", 0x1, 132, 0xffffff, kFront, 0x123456, 0x7fff40},
      {"ColourNone", 0x1, 132, 0, kFront, 0x123456, 0x123456},
      {"ColourGreenOff", 0x1, 132, 0xff00ff, kFront, 0x123456, 0x7f3440},
      {"StencilLowNibble", 0x200, 135, 0x0f, kStencil, 0x55, 0x5a},
      {"StencilNone", 0x200, 135, 0, kStencil, 0x55, 0x55},
      {"DepthOff", 0x100, 134, 0, kDepth, 0x1234, 0x1234},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    window(16, 8, 100, 80);
    setf(169, {0.5f, 1.0f, 0.25f, 0.0f});
    setw(172, {0xaa});
    setf(171, {0.5f});
    setw(r.id, {r.mask});
    validate();
    paint(r.plane, 20, 20, 2, 2, r.before);
    zebResetRecordingQueue();
    N_Clear(r.clearMask, 0, 0, 100, 80, 1, 0);
    if (r.mask == 0) {
      EXPECT_EQ(zebRecordingQueue().used, 0u);
    }
    EXPECT_EQ(pixel(r.plane, 20, 20) & (r.plane == kStencil ? 0xff : 0xffffff), r.after);
  }
}

}  // namespace

namespace {

// The same operation drawn once on its fast rows and once through the pixel pipe, the
// pipe forced by state that changes nothing the operation writes: the same pixels.
class FastAgainstPipeTest : public PixopsTest {
 public:
  std::vector<uint32_t> screen(uint32_t plane) {
    drain();
    std::vector<uint32_t> cells(size_t(kW) * kH);
    hw.readRegion(plane, 0, 0, kW, kH, cells.data());
    // The window's part: the image services clip to it on the device, the fixture's not.
    const GLBuffer& b = front.buffer;
    for (int32_t y = 0; y < kH; ++y)
      for (int32_t x = 0; x < kW; ++x) {
        uint32_t& c = cells[size_t(y) * kW + size_t(x)];
        const bool inside = x >= b.xOrigin && x < b.xOrigin + b.width && y >= b.yOrigin && y < b.yOrigin + b.height;
        c = inside ? c & 0xffffff : 0;
      }
    return cells;
  }
  // Runs op on a fresh screen, forced down the pipe or not; the front plane afterwards.
  template <typename Op>
  std::vector<uint32_t> run(bool pipe, void (*force)(), NPixelOp which, uint32_t format, uint32_t type, Op op) {
    window(16, 8, 100, 80);
    setf(140, {1.0f});
    setf(144, {1.0f});
    setw(139, {0});
    setw(123, {1});
    paint(kFront, 0, 0, kW, kH, 0);
    for (int32_t j = 0; j < 5; ++j)
      for (int32_t i = 0; i < 6; ++i) paint(kFront, 16 + 2 + i, screenRow(3 + j), 1, 1, boardPixel(i, j));
    if (pipe) force();
    validate();
    EXPECT_EQ(_NPixelFastPath(ctx, which, format, type), !pipe);
    op();
    return screen(kFront);
  }
};

// Where two screens differ first, and how many pixels do.
std::string difference(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
  size_t n = 0, first = a.size();
  for (size_t i = 0; i < a.size() && i < b.size(); ++i)
    if (a[i] != b[i] && n++ == 0) first = i;
  if (!n) return "same";
  char text[128];
  std::snprintf(text, sizeof text, "%zu differ, first at (%zu, %zu): %06x against %06x", n, first % kW, first / kW,
                a[first], b[first]);
  return text;
}

void forceByDepthScale() { setf(144, {2.0f}); }
void forceByIndexOffset() { setw(139, {3}); }
void forceByDepthAlways() {
  setw(123, {2});
  setw(124, {7});
}

TEST_F(FastAgainstPipeTest, DrawPixels) {
  struct Row {
    float zx, zy, rx, ry;
  };
  const Row rows[] = {{1.0f, 1.0f, 30.0f, 40.0f},  {1.0f, 1.0f, 30.5f, 40.75f}, {2.0f, 2.0f, 30.0f, 40.0f},
                      {0.5f, 0.5f, 30.25f, 40.5f}, {1.5f, 2.5f, 30.0f, 40.0f},  {2.5f, 1.0f, 31.75f, 39.5f},
                      {3.0f, 0.5f, 5.0f, 78.0f}};
  constexpr int32_t w = 9, h = 7;
  const std::vector<uint32_t> img = boardImage(w, h);
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.zx << " x " << r.zy << " at " << r.rx << ", " << r.ry);
    auto draw = [&] {
      setf(150, {r.zx});
      setf(151, {r.zy});
      raster(r.rx, r.ry);
      N_DrawPixels(w, h, 0, 0, kFormatRGBA, kTypeUnsignedByte, img.data());
    };
    const auto fast = run(false, nullptr, NPixelOp::Draw, kFormatRGBA, kTypeUnsignedByte, draw);
    const auto pipe = run(true, forceByDepthScale, NPixelOp::Draw, kFormatRGBA, kTypeUnsignedByte, draw);
    EXPECT_EQ(difference(fast, pipe), "same");
    EXPECT_NE(fast, screen(kBack));  // something was drawn
  }
}

// An image larger than the scratch rows goes down the pipe in bands, each where the rows
// below it end.
TEST_F(FastAgainstPipeTest, DrawPixelsInBands) {
  constexpr int32_t w = 20000, h = 80;  // more pixels than the scratch rows hold: bands of 65 rows
  std::vector<uint32_t> img(size_t(w) * h);
  for (int32_t r = 0; r < h; ++r)
    for (int32_t i = 0; i < w; ++i)
      img[size_t(h - 1 - r) * w + size_t(i)] = (uint32_t(r) * 0x10101u + uint32_t(i) * 0x30507u) & 0xffffff;
  auto draw = [&] {
    raster(3.0f, 2.0f);
    N_DrawPixels(w, h, 0, 0, kFormatRGBA, kTypeUnsignedByte, img.data());
  };
  const auto fast = run(false, nullptr, NPixelOp::Draw, kFormatRGBA, kTypeUnsignedByte, draw);
  const auto pipe = run(true, forceByDepthScale, NPixelOp::Draw, kFormatRGBA, kTypeUnsignedByte, draw);
  EXPECT_EQ(difference(fast, pipe), "same");
}

// The pipe reads a copy of the image: the image is as it was, and drawing it again
// draws the same.
TEST_F(FastAgainstPipeTest, DrawPixelsLeavesTheImage) {
  const std::vector<uint32_t> img = boardImage(9, 7);
  std::vector<uint32_t> given = img;
  auto draw = [&] {
    raster(30.0f, 40.0f);
    N_DrawPixels(9, 7, 0, 0, kFormatRGB, kTypeUnsignedByte, given.data());
  };
  auto halfRed = [] { setf(140, {0.5f}); };
  const auto first = run(true, halfRed, NPixelOp::Draw, kFormatRGB, kTypeUnsignedByte, draw);
  EXPECT_EQ(given, img);
  const auto second = run(true, halfRed, NPixelOp::Draw, kFormatRGB, kTypeUnsignedByte, draw);
  EXPECT_EQ(difference(first, second), "same");
  // Red halved: 0x40 of every pixel's red becomes 0x20 (or 0x1f as the pack rounds).
  const uint32_t p = first[size_t(8 + 80 - 40) * kW + 16 + 30];
  EXPECT_NEAR(double(p >> 16), 0x20, 1);
}

TEST_F(FastAgainstPipeTest, CopyPixels) {
  struct Row {
    float zx, zy, rx, ry;
  };
  const Row rows[] = {{1.0f, 1.0f, 30.0f, 40.0f}, {1.0f, 1.0f, 4.0f, 5.0f}, {2.0f, 2.0f, 30.0f, 40.0f},
                      {0.5f, 0.5f, 30.0f, 40.0f}, {1.5f, 2.5f, 3.0f, 6.0f}, {2.5f, 1.0f, 30.5f, 40.25f}};
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.zx << " x " << r.zy << " at " << r.rx << ", " << r.ry);
    auto copy = [&] {
      setf(150, {r.zx});
      setf(151, {r.zy});
      raster(r.rx, r.ry);
      N_CopyPixels(2, 3, 6, 5, 0);
    };
    const auto fast = run(false, nullptr, NPixelOp::Copy, 0, 0, copy);
    const auto pipe = run(true, forceByDepthScale, NPixelOp::Copy, 0, 0, copy);
    EXPECT_EQ(difference(fast, pipe), "same");
  }
}

TEST_F(FastAgainstPipeTest, Bitmap) {
  const uint8_t bits[] = {0xf0, 0x80, 0x0f, 0x00, 0xaa, 0x80, 0x55, 0x00};  // 9 x 4
  struct Row {
    float rx, ry, xo, yo;
  };
  for (Row r : {Row{30.0f, 40.0f, 0.0f, 0.0f}, Row{30.5f, 40.25f, 1.5f, 0.75f}, Row{3.0f, 2.0f, 5.0f, 0.0f}}) {
    SCOPED_TRACE(testing::Message() << r.rx << ", " << r.ry);
    auto bitmap = [&] {
      setf(104, {1.0f, 0.5f, 0.0f, 1.0f});
      raster(r.rx, r.ry);
      N_DrawBitmap(9, 4, W(r.xo), W(r.yo), W(1.0f), W(0.0f), bits);
    };
    const auto fast = run(false, nullptr, NPixelOp::Bitmap, kFormatColorIndex, kTypeBitmap, bitmap);
    const auto pipe = run(true, forceByDepthAlways, NPixelOp::Bitmap, kFormatColorIndex, kTypeBitmap, bitmap);
    EXPECT_EQ(difference(fast, pipe), "same");
  }
}

TEST_F(FastAgainstPipeTest, ReadPixels) {
  window(16, 8, 100, 80, true);
  for (int32_t j = 0; j < 80; ++j)
    for (int32_t i = 0; i < 100; ++i) {
      paint(kFront, 16 + i, 8 + j, 1, 1, uint32_t(i * 0x10203 + j * 0x30201) & 0xffffff);
      paint(kDepth, 16 + i, 8 + j, 1, 1, uint32_t(i * 0x1234 + j * 0x56789) & 0xffffff);
      paint(kStencil, 16 + i, 8 + j, 1, 1, uint32_t(i * 7 + j * 3) & 0xff);
      paint(kAlpha, 16 + i, 8 + j, 1, 1, uint32_t(i * 5 + j * 11) & 0xff);
    }
  struct Row {
    uint32_t format, type, bytes;
  };
  for (Row r : {Row{kFormatRGBA, kTypeUnsignedByte, 4}, Row{kFormatRGB, kTypeUnsignedByte, 3},
                Row{kFormatDepthComponent, kTypeUnsignedInt, 4}, Row{kFormatDepthComponent, kTypeInt, 4},
                Row{kFormatStencilIndex, kTypeUnsignedByte, 1}, Row{kFormatAlpha, kTypeUnsignedByte, 1}}) {
    SCOPED_TRACE(testing::Message() << r.format << " " << r.type);
    std::vector<uint8_t> fast(size_t(12) * 9 * r.bytes, 0xcd), pipe(fast.size(), 0xab);
    setw(139, {0});
    validate();
    ASSERT_TRUE(_NPixelFastPath(ctx, NPixelOp::Read, r.format, r.type));
    N_ReadPixels(3, 70, 12, 9, r.format, r.type, fast.data());
    forceByIndexOffset();
    validate();
    ASSERT_FALSE(_NPixelFastPath(ctx, NPixelOp::Read, r.format, r.type));
    N_ReadPixels(3, 70, 12, 9, r.format, r.type, pipe.data());
    EXPECT_EQ(fast, pipe);
  }
}

}  // namespace
