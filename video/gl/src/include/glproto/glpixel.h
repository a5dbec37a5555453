// Pixel-rectangle facts both sides share: the format and type indexes, the DrawPixels
// query record the server writes into the client buffer, the image-size limit, where an
// image lands, and the zoom stepper that the server's fast paths and pipe stages and the
// client's band widening all walk.
#pragma once
#include <cstddef>
#include <cstdint>

#include "glcmd.h"

namespace glproto {

// GL pixel formats in formatIndex order (the GL format minus 0x1900).
struct PixelFormatRow {
  uint32_t format;
  uint32_t index;       // formatIndex
  uint32_t components;  // components of one pixel in client memory
  bool color;           // RED .. LUMINANCE_ALPHA
};
inline constexpr PixelFormatRow kPixelFormats[] = {
    {0x1900, 0, 1, false},  // COLOR_INDEX
    {0x1901, 1, 1, false},  // STENCIL_INDEX
    {0x1902, 2, 1, false},  // DEPTH_COMPONENT
    {0x1903, 3, 1, true},   // RED
    {0x1904, 4, 1, true},   // GREEN
    {0x1905, 5, 1, true},   // BLUE
    {0x1906, 6, 1, true},   // ALPHA
    {0x1907, 7, 3, true},   // RGB
    {0x1908, 8, 4, true},   // RGBA
    {0x1909, 9, 1, true},   // LUMINANCE
    {0x190A, 10, 2, true},  // LUMINANCE_ALPHA
};
inline constexpr uint32_t kPixelFormatCount = sizeof kPixelFormats / sizeof kPixelFormats[0];

constexpr uint32_t kFormatColorIndex = 0, kFormatStencilIndex = 1, kFormatDepthComponent = 2, kFormatRed = 3,
                   kFormatGreen = 4, kFormatBlue = 5, kFormatAlpha = 6, kFormatRGB = 7, kFormatRGBA = 8,
                   kFormatLuminance = 9, kFormatLuminanceAlpha = 10;

// GL component types in typeIndex order.
struct PixelTypeRow {
  uint32_t type;
  uint32_t index;         // typeIndex
  uint32_t elementBytes;  // 0: BITMAP, one bit per component
};
inline constexpr PixelTypeRow kPixelTypes[] = {
    {0x1401, 0, 1},  // UNSIGNED_BYTE
    {0x1400, 1, 1},  // BYTE
    {0x1A00, 2, 0},  // BITMAP
    {0x1403, 3, 2},  // UNSIGNED_SHORT
    {0x1402, 4, 2},  // SHORT
    {0x1405, 5, 4},  // UNSIGNED_INT
    {0x1404, 6, 4},  // INT
    {0x1406, 7, 4},  // FLOAT
};
inline constexpr uint32_t kPixelTypeCount = sizeof kPixelTypes / sizeof kPixelTypes[0];

constexpr uint32_t kTypeUnsignedByte = 0, kTypeByte = 1, kTypeBitmap = 2, kTypeUnsignedShort = 3, kTypeShort = 4,
                   kTypeUnsignedInt = 5, kTypeInt = 6, kTypeFloat = 7;

// The row of a GL format or type enum, or null.
constexpr const PixelFormatRow* pixelFormat(uint32_t format) {
  return format - 0x1900u < kPixelFormatCount ? &kPixelFormats[format - 0x1900u] : nullptr;
}
constexpr const PixelTypeRow* pixelType(uint32_t type) {
  for (const PixelTypeRow& r : kPixelTypes)
    if (r.type == type) return &r;
  return nullptr;
}

// Components per pixel of a DrawPixels image in its command: GL_RGB and GL_RGBA of
// one-byte types travel as 32-bit words 0x00RRGGBB and 0xAARRGGBB, top row first.
constexpr uint32_t drawPixelsComponents(const PixelFormatRow& f, const PixelTypeRow& t) {
  return (f.index == kFormatRGB || f.index == kFormatRGBA) && t.elementBytes == 1 ? 4 : f.components;
}
static_assert(drawPixelsComponents(kPixelFormats[kFormatRGB], kPixelTypes[kTypeByte]) == 4);
static_assert(drawPixelsComponents(kPixelFormats[kFormatRGB], kPixelTypes[kTypeFloat]) == 3);

// No image of a pixel command, packed or unpacked, may need more bytes than this.
constexpr uint64_t kMaxImageBytes = kLargeCommandLimit;

// Written by the server at the start of the client buffer for a DrawPixels query.
struct DrawPixelsInfo {
  uint32_t rasterValid;   // 0: 1 when the raster position is valid
  uint32_t renderMode;    // 4: 1 in render mode
  uint32_t feedbackMode;  // 8: 1 in feedback mode
  uint32_t directOk;      // 12: 1 when the image may take the direct path
  uint32_t isRGB;         // 16: 1 for RGB and RGBA
  uint32_t index4;        // 20: 1 for the 4-bit index case
  uint32_t zoomX;         // 24: float bits
  uint32_t zoomY;         // 28: float bits
};
static_assert(offsetof(DrawPixelsInfo, directOk) == 12);
static_assert(offsetof(DrawPixelsInfo, zoomY) == 28);
static_assert(sizeof(DrawPixelsInfo) == 32);

// Where an image lands: rasterX and rasterY are the raster position's window column and
// row (counted up from the drawable's bottom), truncated toward zero by the caller. The
// image's first column is on screen column bufferX + rasterX, its bottom row on screen
// row bufferY + bufferHeight - rasterY, and rows go up the screen from there.
constexpr int64_t imageScreenColumn(int32_t bufferX, int32_t rasterX) { return int64_t(bufferX) + rasterX; }
constexpr int64_t imageScreenBottomRow(int32_t bufferY, int32_t bufferHeight, int32_t rasterY) {
  return int64_t(bufferY) + bufferHeight - rasterY;
}

// Zoom by GL's pixel-centre rule, in 16.16 fixed point. With a positive zoom z, source
// element i covers the destination elements whose centres lie in [i z, (i + 1) z): zoom
// 2.5 copies elements 2, 3, 2, 3 times, zoom 0.5 keeps the 2nd, 4th, ... With a
// negative zoom the cover [(i + 1) z, i z) runs the other way from the start. `zoom16`
// is the zoom times 65536, truncated by the caller's helper.
struct ZoomStepper {
  int64_t step = 0x10000;  // |zoom| in 16.16
  int64_t acc = 0x7fff;    // centres to the start, in 16.16, biased to round as the rule does

  static constexpr ZoomStepper start(int32_t zoom16) {
    ZoomStepper s;
    s.step = zoom16 < 0 ? -int64_t(zoom16) : int64_t(zoom16);
    s.acc = zoom16 < 0 ? 0x8000 : 0x7fff;
    return s;
  }
  // Destination elements the next source element covers.
  constexpr int32_t next() {
    const int64_t before = acc >> 16;
    acc += step;
    return int32_t((acc >> 16) - before);
  }
  // Destination elements the next n source elements cover, stepping past them.
  constexpr int64_t skip(int64_t n) {
    const int64_t before = acc >> 16;
    acc += step * n;
    return (acc >> 16) - before;
  }
};

// Destination elements that n source elements cover from the start.
constexpr int64_t zoomedExtent(int32_t zoom16, int64_t n) { return ZoomStepper::start(zoom16).skip(n); }

// A pixel zoom in 16.16 for the stepper, truncated toward zero; NaN and zooms of 32768
// or more in size give INT32_MIN, as the core's truncation does.
constexpr int32_t zoom16(float zoom) {
  const float f = zoom * 65536.0f;
  if (!(f > -2147483904.0f && f < 2147483648.0f)) return INT32_MIN;
  return int32_t(f);
}

static_assert(zoomedExtent(0x28000, 1) == 2 && zoomedExtent(0x28000, 2) == 5 && zoomedExtent(0x28000, 4) == 10);
static_assert(zoomedExtent(0x8000, 1) == 0 && zoomedExtent(0x8000, 2) == 1);
static_assert(zoomedExtent(-0x10000, 7) == 7 && zoomedExtent(0x20000, 3) == 6);
static_assert(zoom16(1.5f) == 0x18000 && zoom16(-0.5f) == -0x8000 && zoom16(32768.0f) == INT32_MIN);

}  // namespace glproto
