// Pixel pipes on the emulated board: the stage list each state builds, DrawPixels zoomed
// against GL's pixel-centre rule, rows wider than the span arrays, depth and stencil
// zoom, index masks, 8-bit drawables, ReadPixels' sources, CopyPixels and Bitmap.
#include <array>
#include <cmath>
#include <functional>
#include <vector>

#include "../../../../../../../tools/boardfixture.h"
#include "3d/shared/pixpipe.h"
#include "hw/qxregs.h"
#include "zeb_fixture.h"

namespace {

constexpr int32_t kW = 2048, kH = 128;
constexpr uint32_t kColour = 0x0011, kAlpha = kColour | 0x8000, kDepth = 0x0022, kStencilPlane = kDepth | 0x8000;
constexpr uint32_t kSentinel = 0x00c0ffee;

board::Board* gHw = nullptr;
std::vector<uint32_t> putSelectors;

// The direct writes land in board memory, as the request layer's image transfer does.
void boardPutImage(GLBuffer* b, uint32_t selector, int32_t x, int32_t y, int32_t w, int32_t h, const void* src) {
  putSelectors.push_back(selector);
  runRecordedWords(*gHw);
  gHw->waitIdle();
  const uint32_t bytes = (selector == 0x900 || (selector & 0xff0000)) ? 4 : gBoardServices.pixelBytes;
  const auto* p = static_cast<const uint8_t*>(src);
  for (int32_t j = 0; j < h; ++j)
    for (int32_t i = 0; i < w; ++i, p += bytes) {
      if (x + i < 0 || x + i >= kW || y + j < 0 || y + j >= kH) continue;
      uint32_t v = 0;
      std::memcpy(&v, p, bytes);
      gHw->writePixel(b->device->planeWord, x + i, y + j, v);
    }
}

// What the writer stage was handed, when a test stands in for it.
struct WrittenRow {
  int32_t x, y, n;
  std::vector<uint32_t> row, z;
  std::vector<uint8_t> stencil;
};
std::vector<WrittenRow> written;
void recordRow(NContext*, NPipeStage* node) {
  const NPixelRequest* r = static_cast<const NPixelRequest*>(node->perOperation);
  WrittenRow w{r->outX, r->outY, r->outCount, {}, {}, {}};
  w.row.assign(r->pRow, r->pRow + r->outCount);
  w.z.assign(r->pSpanZ, r->pSpanZ + r->outCount);
  w.stencil.assign(r->pSpanStencil, r->pSpanStencil + r->outCount);
  written.push_back(std::move(w));
}

// The rows the pack stage was handed.
std::vector<std::vector<uint32_t>> packed;
void recordPackRow(NContext*, NPipeStage* node) {
  const NPixelRequest* r = static_cast<const NPixelRequest*>(node->perOperation);
  packed.emplace_back(r->pRow, r->pRow + r->readWidth);
}

// GL's pixel-centre rule, written out: the source element of destination offset u (from
// the raster position's column or row, growing with a positive zoom), or -1.
int32_t sourceOf(int32_t u, float zoom, int32_t n) {
  const double q = (double(u) + 0.5) / double(zoom);
  const int32_t i = zoom > 0 ? int32_t(std::floor(q)) : int32_t(std::ceil(q)) - 1;
  return i >= 0 && i < n ? i : -1;
}

class PixelPipeTest : public ZebTest {
 public:
  void SetUp() override {
    ZebTest::SetUp();
    uint32_t* slots = hw.registers() + qxhw::REG_SLOT_BASE / 4;
    unsigned slot = 0;
    for (uint32_t plane : {kColour, kDepth})
      for (unsigned ty = 0; ty < kH / 128; ++ty)
        for (unsigned tx = 0; tx < kW / 128; ++tx) slots[slot++] = plane | tx << 15 | ty << 21;
    for (; slot < 256; ++slot) slots[slot] = 0x7FFF;
    installBoardServices({uint32_t(kW), uint32_t(kH), 0, 0, 0, nullptr, &hw});
    gHw = &hw;
    nHostServices.putImage = boardPutImage;
    nHostServices.anyBufferFlagged = [] { return 0; };
    written.clear();
    packed.clear();
    putSelectors.clear();
    setw(167, {1});
    setw(168, {1});
    window(0, 0, kW, kH);
  }
  void TearDown() override {
    zebClearStageOverrides();
    // Contexts come and go by the dozen here: the built-list seam keeps none of them.
    zebForgetStageLists();
    gBoardServices = BoardServices{};
    nHostServices.getImage = nullptr;
    nHostServices.putImage = nullptr;
    nHostServices.anyBufferFlagged = nullptr;
    ZebTest::TearDown();
  }
  // The window: a colour buffer of the given bits, an alpha buffer, a 24-bit depth
  // buffer and an 8-bit stencil buffer, one clip rectangle or the given ones.
  void window(int32_t x, int32_t y, int32_t w, int32_t h, uint32_t bits = 32,
              std::vector<std::array<int16_t, 4>> clip = {}) {
    colour.init(kColour, 0x1, bits, w, h);
    alphaBuf.init(kAlpha, 0x10000, 8, w, h);
    depth.init(kDepth, 0x100, 24, w, h);
    stencil.init(kStencilPlane, 0x200, 8, w, h);
    for (PlaneBuffer* b : {&colour, &alphaBuf, &depth, &stencil}) b->buffer.xOrigin = x, b->buffer.yOrigin = y;
    gBoardServices.pixelBytes = bits <= 8 ? 1 : 4;
    GLBuffer* list[] = {&colour.buffer, &alphaBuf.buffer, &depth.buffer, &stencil.buffer};
    N_SetBuffers(4, list);
    if (clip.empty()) clip = {{0, 0, int16_t(std::min(w, 32767)), int16_t(h)}};
    std::vector<uint32_t> rects;
    for (const auto& r : clip) {
      rects.push_back(uint32_t(uint16_t(r[1])) << 16 | uint16_t(r[0]));
      rects.push_back(uint32_t(uint16_t(r[3])) << 16 | uint16_t(r[2]));
    }
    N_SetClipRects(int(clip.size()), rects.data());
  }
  void indexMode(uint32_t bits = 32) {
    window(0, 0, kW, kH, bits);
    setw(88, {1});
  }
  void rgb332() {
    window(0, 0, kW, kH, 8);
    setw(109, {1, 7, 7, 3, 0x10000, 0x100, 1, W(1), W(1), W(1), 0});
  }
  // The raster position that puts an image's bottom-left pixel at screen (x, y).
  void rasterAt(int32_t x, int32_t y) {
    setf(102, {float(x), float(kH - y), 0.0f, 1.0f});
    setw(107, {1});
  }
  void zoom(float x, float y) { setf(150, {x}), setf(151, {y}); }

  NPixelRequest& request() {
    NPixelRequest& r = *ctx->pixelRequest;
    r.pRow = arenaBuffer<uint32_t>(AB_IMAGE_A);
    r.pTemp = temp;
    r.tempStride = 0;
    r.spanStride = 1;
    return r;
  }
  void drawPixels(int32_t w, int32_t h, uint32_t format, uint32_t type, const void* data) {
    NPixelRequest& r = request();
    r.cols = r.pixelCount = w;
    r.rows = h;
    r.formatIndex = format;
    r.typeIndex = type;
    r.pClient = static_cast<const uint8_t*>(data);
    _NRunPixelPipe(ctx, &r, kOpDrawPixels, 0);
  }
  void readPixels(int32_t x, int32_t y, int32_t w, int32_t h, uint32_t format, uint32_t type, void* out) {
    NPixelRequest& r = request();
    r.srcX = x, r.srcY = y, r.readWidth = w, r.readHeight = h;
    r.cols = r.pixelCount = w, r.rows = h;
    r.formatIndex = format;
    r.typeIndex = type;
    r.pClient = static_cast<const uint8_t*>(out);
    _NRunPixelPipe(ctx, &r, kOpReadPixels, 0);
  }
  void copyPixels(int32_t x, int32_t y, int32_t w, int32_t h, int32_t type) {
    NPixelRequest& r = request();
    r.srcX = x, r.srcY = y, r.readWidth = w, r.readHeight = h;
    r.copyType = type;
    _NRunPixelPipe(ctx, &r, kOpCopyPixels, 0);
  }
  void bitmap(int32_t w, int32_t h, float xorig, float yorig, const uint8_t* bits) {
    NPixelRequest& r = request();
    r.cols = r.pixelCount = w;
    r.rows = h;
    r.xorig = xorig, r.yorig = yorig, r.xmove = r.ymove = 0.0f;
    r.formatIndex = 0;
    r.typeIndex = 2;
    r.pClient = bits;
    _NRunPixelPipe(ctx, &r, kOpBitmap, 0);
  }
  std::vector<uint8_t> builtList(uint32_t operation) {
    uint8_t ids[kStageIds + 2];
    int n = zebBuiltStageList(&ctx->pipes[operation & 15].front, ids);
    return std::vector<uint8_t>(ids, ids + n);
  }
  void flush() {
    runRecordedWords(hw);
    hw.waitIdle();
  }
  uint32_t pixel(int32_t x, int32_t y, uint32_t plane = kColour) {
    flush();
    return hw.readPixel(plane, x, y) & (plane & 0x8000 ? 0xffu : 0xffffffu);
  }
  uint32_t index(int32_t x, int32_t y) { return pixel(x, y) & 0xff; }
  void paint(int32_t x, int32_t y, int32_t w, int32_t h, uint32_t plane, uint32_t value) {
    flush();
    for (int32_t j = y; j < y + h; ++j)
      for (int32_t i = x; i < x + w; ++i) hw.writePixel(plane, i, j, value);
  }

  board::Board hw;
  PlaneBuffer colour, alphaBuf, depth, stencil;
  float temp[4] = {};
};

// ---- Stage lists.

TEST_F(PixelPipeTest, StageListsPerState) {
  struct Row {
    const char* name;
    uint32_t operation;
    std::function<void(PixelPipeTest&)> state;
    std::vector<uint8_t> list;
  };
  const uint8_t one[16] = {1, 2, 3, 4};
  const std::vector<std::array<int16_t, 4>> two = {{0, 0, 100, 64}, {100, 0, 200, 128}};
  const Row rows[] = {
      {"DrawRGBA", kOpDrawPixels, [](PixelPipeTest&) {}, {0, 105, 106, 100, 109}},
      {"DrawOn8Bits", kOpDrawPixels, [](PixelPipeTest& t) { t.rgb332(); }, {0, 105, 103, 106, 100, 109}},
      {"DrawIndexOn8Bits", kOpDrawPixels, [](PixelPipeTest& t) { t.indexMode(8); }, {0, 105, 103, 106, 100, 109}},
      {"DrawEachClipRect", kOpDrawPixels, [&](PixelPipeTest& t) { t.window(0, 0, kW, kH, 32, two); },
       {0, 105, 106, 22, 100, 109}},
      {"ReadRGBA", kOpReadPixels, [](PixelPipeTest&) {}, {0, 99, 104, 109}},
      {"ReadOn8Bits", kOpReadPixels, [](PixelPipeTest& t) { t.rgb332(); }, {0, 99, 102, 104, 109}},
      // The stored index comes back: no index mask on the way out.
      {"ReadIndex", kOpReadPixels, [](PixelPipeTest& t) { t.indexMode(); }, {0, 99, 104, 109}},
      {"ReadWithoutDrawBuffer", kOpReadPixels, [](PixelPipeTest&) { setw(168, {0}); }, {0, 99, 104, 109}},
      {"ReadWithoutReadBuffer", kOpReadPixels, [](PixelPipeTest&) { setw(167, {2}); }, {0, 109}},
      {"CopyRGBA", kOpCopyPixels, [](PixelPipeTest&) {}, {0, 99, 104, 106, 100, 109}},
      {"CopyIndex", kOpCopyPixels, [](PixelPipeTest& t) { t.indexMode(); }, {0, 99, 101, 104, 106, 100, 109}},
      {"CopyZoomed", kOpCopyPixels, [](PixelPipeTest& t) { t.zoom(2, 2); }, {0, 99, 104, 106, 100, 109}},
      {"CopyWithoutSource", kOpCopyPixels, [](PixelPipeTest&) { setw(167, {2}); }, {0, 109}},
      {"Bitmap", kOpBitmap, [](PixelPipeTest&) {}, {0, 105, 106, 100, 109}},
      {"BitmapOn8Bits", kOpBitmap, [](PixelPipeTest& t) { t.rgb332(); }, {0, 105, 103, 106, 100, 109}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TearDown();
    SetUp();
    rasterAt(10, 10);
    row.state(*this);
    uint8_t out[4];
    switch (row.operation) {
      case kOpDrawPixels: drawPixels(2, 2, 8, 0, one); break;
      case kOpReadPixels: readPixels(0, 0, 1, 1, 8, 0, out); break;
      case kOpCopyPixels: copyPixels(0, 0, 2, 2, 0); break;
      default: bitmap(2, 2, 0, 0, one); break;
    }
    EXPECT_EQ(builtList(row.operation), row.list);
  }
}

// Depth without the depth test goes straight into the depth buffer: no program, no
// rectangle loop, and the values land replicated by the zoom.
TEST_F(PixelPipeTest, DepthWithoutTheTestWritesTheBufferDirectlyZoomed) {
  window(0, 0, kW, kH, 32, {{0, 0, 100, 64}, {100, 0, 200, 128}});
  paint(0, 0, 40, 20, kDepth, kSentinel);
  rasterAt(4, 10);
  zoom(2, 2);
  const float values[4] = {0.0f, 0.25f, 0.5f, 1.0f};  // two rows of two
  drawPixels(2, 2, 2, 7, values);
  EXPECT_EQ(builtList(kOpDrawPixels), (std::vector<uint8_t>{0, 105, 106, 100, 109}));
  EXPECT_EQ(ctx->blocks[kOpDrawPixels & 15].directWrite, 1u);
  EXPECT_EQ(putSelectors, std::vector<uint32_t>(4, 0x900));
  const uint32_t want[4] = {0, 4194303, 8388607, 16777215};
  for (int32_t v = 0; v < 4; ++v)
    for (int32_t u = 0; u < 4; ++u)
      EXPECT_EQ(pixel(4 + u, 10 - v, kDepth), want[(v / 2) * 2 + u / 2]) << u << "," << v;
  EXPECT_EQ(pixel(8, 10, kDepth), kSentinel);
  EXPECT_EQ(pixel(4, 6, kDepth), kSentinel);
  EXPECT_EQ(pixel(3, 10, kDepth), kSentinel);
}

// Depth with the depth test on goes through the program: each value where it passes,
// no colour written.
TEST_F(PixelPipeTest, DepthWithTheTestWritesWhereItPasses) {
  paint(0, 0, 10, 10, kColour, 0x123456);
  paint(0, 0, 10, 10, kDepth, 0x800000);
  setw(123, {2});
  setw(124, {1});  // LESS
  rasterAt(2, 5);
  const float values[2] = {0.25f, 0.75f};
  drawPixels(2, 1, 2, 7, values);
  EXPECT_EQ(ctx->blocks[kOpDrawPixels & 15].directWrite, 0u);
  EXPECT_EQ(pixel(2, 5, kDepth), 4194303u);
  EXPECT_EQ(pixel(3, 5, kDepth), 0x800000u);
  EXPECT_EQ(pixel(2, 5), 0x123456u);
  EXPECT_EQ(pixel(3, 5), 0x123456u);
}

// Stencil pixels land in the stencil plane, drawn and copied, and nowhere else.
TEST_F(PixelPipeTest, StencilPixelsLandInTheStencilPlane) {
  paint(0, 0, 20, 20, kColour, 0x123456);
  paint(0, 0, 20, 20, kStencilPlane, 0);
  rasterAt(2, 5);
  const uint8_t values[3] = {7, 0x80, 0xff};
  drawPixels(3, 1, 1, 0, values);
  rasterAt(2, 9);
  copyPixels(2, kH - 1 - 5, 3, 1, 1);
  for (int32_t y : {5, 9})
    for (int32_t i = 0; i < 3; ++i) EXPECT_EQ(pixel(2 + i, y, kStencilPlane), values[i]) << i << "," << y;
  EXPECT_EQ(pixel(5, 5, kStencilPlane), 0u);
  EXPECT_EQ(pixel(2, 6, kStencilPlane), 0u);
  EXPECT_EQ(pixel(2, 5), 0x123456u);
}

// Stencil values are replicated with the row: the writer gets a stencil byte per entry.
TEST_F(PixelPipeTest, StencilRowsAreReplicatedByTheZoom) {
  zebInstallStage(100, recordRow);
  rasterAt(20, 30);
  zoom(-2, 1);
  const uint8_t values[3] = {7, 8, 9};
  drawPixels(3, 1, 1, 0, values);
  ASSERT_EQ(written.size(), 1u);
  EXPECT_EQ(written[0].x, 14);
  EXPECT_EQ(written[0].n, 6);
  EXPECT_EQ(written[0].stencil, (std::vector<uint8_t>{9, 9, 8, 8, 7, 7}));
  // Wide rows reach the writer in pieces the span arrays hold, every value in order.
  for (float z : {1.0f, 2.0f}) {
    SCOPED_TRACE(z);
    written.clear();
    zoom(z, 1);
    std::vector<uint8_t> wide(1500);
    for (size_t i = 0; i < wide.size(); ++i) wide[i] = uint8_t(i * 7);
    drawPixels(1500, 1, 1, 0, wide.data());
    std::vector<uint8_t> got;
    int32_t next = 20;
    for (const WrittenRow& w : written) {
      EXPECT_LE(w.n, kSpanEntries);
      EXPECT_EQ(w.x, next);
      next = w.x + w.n;
      got.insert(got.end(), w.stencil.begin(), w.stencil.end());
    }
    ASSERT_EQ(got.size(), size_t(1500 * z));
    for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], wide[size_t(float(i) / z)]) << i;
  }
}

// ---- DrawPixels on the board.

// Each zoom pair draws the index image where GL's pixel-centre rule puts each pixel, and
// nothing around it.
TEST_F(PixelPipeTest, ZoomedImagesFollowThePixelCentreRule) {
  constexpr int32_t w = 5, h = 3, x0 = 60, y0 = 60;
  const float zooms[] = {1.0f, 2.0f, 0.5f, 1.5f, -1.0f, 2.5f};
  uint8_t image[w * h];
  for (int32_t i = 0; i < w * h; ++i) image[i] = uint8_t(i + 1);
  for (float zx : zooms)
    for (float zy : zooms) {
      SCOPED_TRACE(testing::Message() << "zoom " << zx << " x " << zy);
      TearDown();
      SetUp();
      indexMode();
      paint(x0 - 20, y0 - 20, 40, 40, kColour, 0);
      rasterAt(x0, y0);
      zoom(zx, zy);
      drawPixels(w, h, 0, 0, image);
      for (int32_t v = -16; v < 16; ++v)
        for (int32_t u = -16; u < 16; ++u) {
          const int32_t i = sourceOf(u, zx, w), j = sourceOf(v, zy, h);
          const uint32_t want = i >= 0 && j >= 0 ? image[j * w + i] : 0;
          ASSERT_EQ(index(x0 + u, y0 - v), want) << "offset " << u << "," << v;
        }
    }
}

// Rows wider than the span and zoom arrays run in pieces: every pixel lands, unzoomed,
// zoomed up (the stepper carries on from piece to piece) and mirrored.
TEST_F(PixelPipeTest, RowsWiderThanTheSpanArraysLandWhole) {
  struct Row {
    int32_t width;
    float zoom;
    int32_t x;
  };
  for (Row row : {Row{1500, 1.0f, 8}, Row{1300, 1.5f, 10}, Row{700, 2.5f, 0}, Row{1500, -1.0f, 1600}}) {
    SCOPED_TRACE(testing::Message() << row.width << " at zoom " << row.zoom);
    TearDown();
    SetUp();
    indexMode();
    paint(0, 40, kW, 3, kColour, 0);
    std::vector<uint8_t> image(size_t(row.width));
    for (int32_t i = 0; i < row.width; ++i) image[size_t(i)] = uint8_t(i % 251 + 1);
    rasterAt(row.x, 41);
    zoom(row.zoom, 1.0f);
    drawPixels(row.width, 1, 0, 0, image.data());
    flush();
    std::vector<uint32_t> line(kW);
    hw.readRegion(kColour, 0, 41, kW, 1, line.data());
    for (int32_t col = 0; col < kW; ++col) {
      const int32_t i = sourceOf(col - row.x, row.zoom, row.width);
      ASSERT_EQ(line[size_t(col)] & 0xff, i >= 0 ? image[size_t(i)] : 0u) << "column " << col;
    }
    EXPECT_EQ(index(row.x, 40), 0u);
    EXPECT_EQ(index(row.x, 42), 0u);
  }
}

// Pixel fragments take the raster position's depth into the depth test, zoomed or not,
// drawn and copied.
TEST_F(PixelPipeTest, PixelFragmentsTakeTheRasterDepth) {
  struct Row {
    uint32_t operation;
    float zoom;
    uint32_t z;
    bool drawn;
  };
  for (Row row : {Row{kOpDrawPixels, 1.0f, 0x400000, true}, Row{kOpDrawPixels, 1.0f, 0xc00000, false},
                  Row{kOpDrawPixels, 3.0f, 0x400000, true}, Row{kOpDrawPixels, 3.0f, 0xc00000, false},
                  Row{kOpCopyPixels, 1.0f, 0x400000, true}, Row{kOpCopyPixels, 1.0f, 0xc00000, false}}) {
    SCOPED_TRACE(testing::Message() << row.operation << " zoom " << row.zoom << " z " << row.z);
    TearDown();
    SetUp();
    indexMode();
    setw(123, {2});
    setw(124, {1});  // LESS
    paint(0, 0, 40, 40, kColour, 0);
    paint(0, 0, 40, 40, kDepth, 0x800000);
    paint(30, 30, 4, 1, kColour, 0x777777);  // the copy's source
    setf(102, {5.0f, float(kH - 10), float(row.z), 1.0f});
    setw(107, {1});
    zoom(row.zoom, row.zoom);
    const uint8_t image[4] = {0x77, 0x77, 0x77, 0x77};
    if (row.operation == kOpDrawPixels)
      drawPixels(4, 1, 0, 0, image);
    else
      copyPixels(30, kH - 1 - 30, 4, 1, 0);
    const int32_t n = int32_t(row.zoom);
    for (int32_t i = 0; i < 4 * n; ++i) EXPECT_EQ(index(5 + i, 10), row.drawn ? 0x77u : 0u) << i;
  }
}

// The alpha test reads each pixel's own alpha: 1.0 for RGB and luminance images, not the
// current colour's.
TEST_F(PixelPipeTest, AlphaTestReadsThePixelsAlpha) {
  struct Row {
    uint32_t format;
    std::vector<uint8_t> pixel;
    bool drawn;
  };
  const Row rows[] = {{7, {255, 255, 255}, false}, {9, {255}, false}, {8, {255, 255, 255, 0}, true},
                      {8, {255, 255, 255, 255}, false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << "format " << row.format << " alpha " << int(row.pixel.back()));
    paint(0, 0, 10, 10, kColour, 0);
    setf(53, {1.0f, 1.0f, 1.0f, 0.0f});
    setw(121, {1});
    setw(122, {1, W(0.5f)});  // LESS than one half
    rasterAt(3, 3);
    drawPixels(1, 1, row.format, 0, row.pixel.data());
    EXPECT_EQ(pixel(3, 3), row.drawn ? 0xffffffu : 0u);
  }
}

// With several clip rectangles each row goes once per rectangle, clipped to it.
TEST_F(PixelPipeTest, RowsGoOncePerClipRectangle) {
  window(0, 0, kW, kH, 32, {{0, 0, 10, 128}, {20, 0, 30, 128}});
  setw(88, {1});
  paint(0, 50, 40, 1, kColour, 0);
  std::vector<uint8_t> image(40, 0x33);
  rasterAt(0, 50);
  drawPixels(40, 1, 0, 0, image.data());
  for (int32_t x = 0; x < 40; ++x) EXPECT_EQ(index(x, 50), (x < 10 || (x >= 20 && x < 30)) ? 0x33u : 0u) << x;
}

// The client's image is read as it stands: a listed DrawPixels replayed draws the same,
// and the image is unchanged.
TEST_F(PixelPipeTest, ReplayedImageDrawsTheSame) {
  const uint8_t image[] = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255,
                           255, 255, 0, 255, 0, 255, 255, 255, 255, 255, 255, 255};
  const std::vector<uint8_t> before(std::begin(image), std::end(image));
  const uint32_t want[2][3] = {{0xff0000, 0x00ff00, 0x0000ff}, {0xffff00, 0x00ffff, 0xffffff}};
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass);
    paint(0, 0, 20, 20, kColour, 0);
    rasterAt(5, 8);
    drawPixels(3, 2, 8, 0, image);
    EXPECT_EQ(std::vector<uint8_t>(std::begin(image), std::end(image)), before);
    for (int32_t j = 0; j < 2; ++j)
      for (int32_t i = 0; i < 3; ++i) EXPECT_EQ(pixel(5 + i, 8 - j), want[j][i]) << i << "," << j;
    EXPECT_EQ(pixel(5, 6), 0u);
  }
}

// The index write mask limits what is written; ReadPixels returns the index as stored.
TEST_F(PixelPipeTest, IndexMaskLimitsWritesNotReads) {
  indexMode();
  paint(0, 0, 8, 8, kColour, 0xa0a0a0);
  setw(166, {0x0f});
  rasterAt(2, 3);
  const uint8_t image[2] = {0x5a, 0x3c};
  drawPixels(2, 1, 0, 0, image);
  EXPECT_EQ(index(2, 3), 0xaau);
  EXPECT_EQ(index(3, 3), 0xacu);
  uint8_t out[2] = {};
  readPixels(2, kH - 1 - 3, 2, 1, 0, 0, out);
  EXPECT_EQ(out[0], 0xaa);
  EXPECT_EQ(out[1], 0xac);
}

// An 8-bit drawable takes its 3-3-2 byte and gives it back; an 8-bit index buffer the index.
TEST_F(PixelPipeTest, EightBitDrawables) {
  rgb332();
  paint(0, 0, 8, 8, kColour, 0);
  rasterAt(1, 1);
  const uint8_t image[] = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255};
  drawPixels(4, 1, 8, 0, image);
  EXPECT_EQ(index(1, 1), 0xe0u);
  EXPECT_EQ(index(2, 1), 0x1cu);
  EXPECT_EQ(index(3, 1), 0x03u);
  EXPECT_EQ(index(4, 1), 0xffu);
  uint8_t back[16] = {};
  readPixels(1, kH - 1 - 1, 4, 1, 8, 0, back);
  EXPECT_EQ(std::vector<uint8_t>(back, back + 16), std::vector<uint8_t>(image, image + 16));

  TearDown();
  SetUp();
  indexMode(8);
  paint(0, 0, 8, 8, kColour, 0);
  rasterAt(1, 1);
  const uint8_t indices[2] = {0x42, 0x81};
  drawPixels(2, 1, 0, 0, indices);
  EXPECT_EQ(index(1, 1), 0x42u);
  EXPECT_EQ(index(2, 1), 0x81u);
}

// ---- ReadPixels, CopyPixels, Bitmap.

// RGBA comes from the read buffer with the alpha buffer's values, also without a draw
// buffer (the row the pack stage gets); without an alpha buffer alpha reads as the largest
// value.
TEST_F(PixelPipeTest, ReadPixelsTakesTheReadBufferAndItsAlpha) {
  paint(0, kH - 4, 4, 4, kColour, 0x112233);
  paint(0, kH - 4, 4, 4, kAlpha, 0x44);
  hw.writePixel(kAlpha, 1, kH - 1, 0x99);
  uint8_t out[8] = {};
  readPixels(0, 0, 2, 1, 8, 0, out);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 8), (std::vector<uint8_t>{0x11, 0x22, 0x33, 0x44, 0x11, 0x22, 0x33, 0x99}));
  setw(168, {0});
  zebInstallStage(104, recordPackRow);
  readPixels(0, 0, 2, 1, 8, 0, out);
  ASSERT_EQ(packed.size(), 1u);
  EXPECT_EQ(packed[0], (std::vector<uint32_t>{0x44112233, 0x99112233}));
  zebClearStageOverrides();
  setw(168, {1});
  ctx->d.slots[2].buffer = nullptr;
  ctx->d.dirty |= NDIRTY_BUFFER_SLOTS;
  readPixels(0, 0, 1, 1, 8, 0, out);
  EXPECT_EQ(out[3], 0xff);
}

// Copies within the buffer: a rectangle moved one row up or down onto itself is read whole
// before it is written; a zoomed copy replicates each pixel.
TEST_F(PixelPipeTest, CopiesWithinTheBuffer) {
  struct Row {
    const char* name;
    int32_t toX, toY;  // the destination's bottom-left pixel
    float zoom;
  };
  for (const Row row : {Row{"UpOne", 4, 24, 1.0f}, Row{"DownOne", 4, 26, 1.0f}, Row{"Zoomed", 20, 60, 2.0f}}) {
    SCOPED_TRACE(row.name);
    TearDown();
    SetUp();
    indexMode();
    paint(0, 0, 60, 70, kColour, 0);
    for (int32_t j = 0; j < 6; ++j)
      for (int32_t i = 0; i < 3; ++i) hw.writePixel(kColour, 4 + i, 20 + j, (0x10 + uint32_t(j * 3 + i)) * 0x010101u);
    rasterAt(row.toX, row.toY);
    zoom(row.zoom, row.zoom);
    copyPixels(4, kH - 1 - 25, 3, 6, 0);  // the source's bottom row is screen row 25
    const int32_t n = int32_t(row.zoom);
    for (int32_t j = 0; j < 6 * n; ++j)
      for (int32_t i = 0; i < 3 * n; ++i)
        EXPECT_EQ(index(row.toX + i, row.toY - j), 0x10u + uint32_t((5 - j / n) * 3 + i / n)) << i << "," << j;
  }
}

// Depth, stencil and alpha are read and written with their own selectors, colour with the
// read and draw buffer codes.
TEST_F(PixelPipeTest, SourcesAndTargetsTakeTheirOwnSelectors) {
  static std::vector<std::pair<GLBuffer*, uint32_t>> reads;
  reads.clear();
  nHostServices.getImage = [](GLBuffer* b, uint32_t selector, int32_t x, int32_t y, int32_t w, int32_t h, void* out) {
    reads.emplace_back(b, selector);
    boardGetImage(b, selector, x, y, w, h, out);
  };
  setw(167, {1});
  paint(0, kH - 2, 2, 2, kDepth, 0x123456);
  struct Row {
    uint32_t format;
    std::vector<std::pair<GLBuffer*, uint32_t>> reads;
  };
  const Row rows[] = {
      {2, {{&depth.buffer, 0x900}}},
      {1, {{&stencil.buffer, 0x200}}},
      {6, {{&colour.buffer, 1}, {&alphaBuf.buffer, 0xff0000}}},
      {7, {{&colour.buffer, 1}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.format);
    reads.clear();
    uint32_t out[4] = {};
    readPixels(0, 0, 1, 1, row.format, 5, out);
    EXPECT_EQ(reads, row.reads);
  }
  uint32_t z = 0;
  readPixels(0, 0, 1, 1, 2, 5, &z);
  EXPECT_EQ(z >> 8, 0x123456u);
  // A depth copy with the test off reads and writes the depth buffer by its selector.
  reads.clear();
  putSelectors.clear();
  rasterAt(8, kH - 1);
  copyPixels(0, 0, 1, 1, 2);
  EXPECT_EQ(reads, (std::vector<std::pair<GLBuffer*, uint32_t>>{{&depth.buffer, 0x900}}));
  EXPECT_EQ(putSelectors, std::vector<uint32_t>{0x900});
  EXPECT_EQ(pixel(8, kH - 1, kDepth), 0x123456u);
}

// Bitmap bits take the raster colour (not the current one) where they are set.
TEST_F(PixelPipeTest, BitmapDrawsTheRasterColourWhereBitsAreSet) {
  paint(0, 0, 40, 40, kColour, 0x000001);
  setf(104, {1.0f, 0.0f, 1.0f, 1.0f});
  setf(53, {0.0f, 1.0f, 0.0f, 1.0f});
  rasterAt(10, 20);
  // Two rows of ten bits, bottom row first, each padded to two bytes.
  const uint8_t bits[4] = {0xa0, 0x40, 0x01, 0x80};
  bitmap(10, 2, 2.0f, 1.0f, bits);
  const int32_t x0 = 8, y0 = 21;  // floor(raster - origin)
  for (int32_t j = 0; j < 2; ++j)
    for (int32_t i = 0; i < 10; ++i) {
      const bool on = (bits[j * 2 + i / 8] >> (7 - i % 8)) & 1;
      EXPECT_EQ(pixel(x0 + i, y0 - j), on ? 0xff00ffu : 0x000001u) << i << "," << j;
    }
}

}  // namespace
