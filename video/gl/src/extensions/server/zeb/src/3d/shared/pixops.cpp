// The pixel-rectangle entry points: DrawPixels (with its query and the client's bands),
// ReadPixels, CopyPixels and Bitmap. Each moves whole rows through the request layer's
// image services when nothing but the copy is asked for, and runs the pixel pipe
// otherwise.
#include "pixops.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "glproto/glpixel.h"
#include "pixpipe.h"
#include "pixtransfer.h"
#include "system/qxl/qxl.h"
#include "system/qxl/qxwriter.h"
#include "zeb/zebmath.h"

using namespace glproto;

namespace {

// Fragment work the fast rows cannot do: depth test, alpha matters, texture, stencil,
// blend, alpha test, stippled fill, logic op.
constexpr uint32_t kFragmentWork = 0x40026c90;
// Writes the fast rows would not mask: partial colour mask, alpha writes off, masks unknown.
constexpr uint32_t kMaskedWrites = 0x400000 | 0x1000000 | 0x80000000;
constexpr uint32_t kSelectDepth = 0x900, kSelectStencil = 0x200, kSelectAlpha = 0xff0000;
constexpr uint32_t kDrawPixelToken = 0x705, kCopyPixelToken = 0x706, kBitmapToken = 0x704;
constexpr int64_t kStagingHalfBytes = 16384;
// The whole screen range in 1/8 pixel: what a pipe path may touch.
constexpr int32_t kTouchedAll = 10240;
constexpr uint32_t kScratchWords = 1280 * 1024;
// Columns of one read into the scratch rows.
constexpr int32_t kReadPiece = 65536;

GLBuffer* bufferOf(const NBufferSlot* s) { return s ? s->buffer : nullptr; }
GLBuffer* firstDrawBuffer(const NContext* c) { return c->d.drawTargetCount ? bufferOf(c->d.drawTargets[0]) : nullptr; }
GLBuffer* currentDrawBuffer(const NContext* c) {
  return c->d.drawTargetCount ? bufferOf(c->d.drawTargets[c->d.currentDrawTarget & 3]) : nullptr;
}
GLBuffer* readBuffer(const NContext* c) { return bufferOf(c->d.readBuffer); }
// The alpha slot of the read buffer's colour slot (front-left 2, front-right 14,
// back-left 3, back-right 15), or null.
NBufferSlot* readAlphaSlot(NContext* c) {
  const NBufferSlot* r = c->d.readBuffer;
  if (!r) return nullptr;
  int alpha = -1;
  switch (r - c->d.slots) {
    case 0:
      alpha = 2;
      break;
    case 8:
      alpha = 14;
      break;
    case 1:
      alpha = 3;
      break;
    case 9:
      alpha = 15;
      break;
  }
  return alpha >= 0 && c->d.slots[alpha].buffer ? &c->d.slots[alpha] : nullptr;
}

uint32_t* scratchA() { return arenaBuffer<uint32_t>(AB_IMAGE_A); }
uint32_t* scratchB() { return arenaBuffer<uint32_t>(AB_IMAGE_B); }

bool rasterValid(const NContext* c) { return attrWord(c, 107) != 0; }
uint32_t renderMode(const NContext* c) { return attrWord(c, 34); }
float zoomX(const NContext* c) { return attrFloat(c, 150); }
float zoomY(const NContext* c) { return attrFloat(c, 151); }

bool transferIsIdentity(const NContext* c) {
  for (uint32_t id = 136; id <= 139; ++id)
    if (attrWord(c, id) != 0) return false;
  for (uint32_t id = 140; id <= 144; ++id)
    if (attrFloat(c, id) != 1.0f) return false;
  for (uint32_t id = 145; id <= 149; ++id)
    if (attrFloat(c, id) != 0.0f) return false;
  return true;
}
bool positiveFinite(float z) { return std::isfinite(z) && z > 0.0f; }
// Zoom below 2^15: the 16.16 steps stay in range.
bool zoomFits(float z) { return positiveFinite(z) && z < 32768.0f; }
bool index4(const GLBuffer* b, uint32_t format, uint32_t type) {
  return b && b->bitsPerElement == 4 && type == kTypeUnsignedByte && format == kFormatColorIndex;
}
bool rgbBytes(uint32_t format, uint32_t type) {
  return (format == kFormatRGB || format == kFormatRGBA) && type == kTypeUnsignedByte;
}
bool is32(const GLBuffer* b) { return b && b->bitsPerElement == 32; }
uint32_t elementBytes(const GLBuffer* b) {
  const uint32_t bits = b ? b->bitsPerElement : 32;
  return bits <= 8 ? 1 : bits <= 16 ? 2 : 4;
}

int64_t screenWidth(const GLBuffer* b) {
  void* binding = b && b->device ? b->device->binding : nullptr;
  return nHostServices.getScreenWidth ? int64_t(nHostServices.getScreenWidth(binding)) : 0;
}
int64_t screenHeight(const GLBuffer* b) {
  void* binding = b && b->device ? b->device->binding : nullptr;
  return nHostServices.getScreenHeight ? int64_t(nHostServices.getScreenHeight(binding)) : 0;
}

int32_t clampInt(int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

// Widens the device's touched-area box (1/8 pixel) over [x0, x1) x [y0, y1).
void widenTouched(GLBuffer* b, int64_t x0, int64_t y0, int64_t x1, int64_t y1) {
  if (!b || !b->device) return;
  int32_t* t = b->device->touched;
  t[0] = std::min(t[0], clampInt(x0 * 8));
  t[1] = std::min(t[1], clampInt(y0 * 8));
  t[2] = std::max(t[2], clampInt(x1 * 8));
  t[3] = std::max(t[3], clampInt(y1 * 8));
}
void touchAll(GLBuffer* b) {
  if (!b || !b->device) return;
  int32_t* t = b->device->touched;
  t[0] = t[1] = 0;
  t[2] = t[3] = kTouchedAll;
}

// Placement of the raster position on the screen: the image's first column and its
// bottom row.
struct Placement {
  int64_t x0, y0;
};
Placement place(const NContext* c, const GLBuffer* b) {
  const int32_t rx = _NTruncToInt(attrFloat(c, 102, 0)), ry = _NTruncToInt(attrFloat(c, 102, 1));
  return {imageScreenColumn(b->xOrigin, rx), imageScreenBottomRow(b->yOrigin, b->height, ry)};
}

void validateIfDirty(NContext* c) {
  if (c->d.dirty) _NValidate(c, c->d.dirty);
}

// Copies the rectangle just drawn into the other colour buffer when two are drawn.
void copyToSecondBuffer(NContext* c, GLBuffer* b, int64_t x, int64_t y, int64_t w, int64_t h) {
  if (c->d.drawTargetCount < 2 || !nHostServices.copyBuffer || w <= 0 || h <= 0) return;
  const bool front = (attrWord(c, 168) & 0x3) != 0;
  nHostServices.copyBuffer(b, front ? 3 : 12, front ? 12 : 3, clampInt(x), clampInt(y), clampInt(w), clampInt(h),
                           clampInt(x), clampInt(y));
}

// One output row of the zoomed fast paths: each source pixel as many times as the
// stepper gives, masked, at most cap pixels. Returns the pixels written.
int64_t zoomRow(const uint32_t* src, int32_t width, int32_t zx16, uint32_t mask, uint32_t* out, int64_t cap) {
  ZoomStepper sx = ZoomStepper::start(zx16);
  int64_t n = 0;
  for (int32_t i = 0; i < width && n < cap; ++i)
    for (int32_t k = sx.next(); k > 0 && n < cap; --k) out[n++] = src[i] & mask;
  return n;
}

// Output columns a row may usefully fill from screen column x0.
int64_t rowCap(const GLBuffer* b, int64_t x0) {
  const int64_t w = screenWidth(b);
  const int64_t limit = w > 0 ? w - x0 : int64_t(kScratchWords);
  return std::clamp<int64_t>(limit, 0, kScratchWords);
}

// Writes source rows (bottom first: row(i) for i = 0 .. rows - 1) zoomed upward from
// screen row y0. Returns the row above the last row written.
template <typename RowFn>
int64_t putZoomedRows(GLBuffer* b, uint32_t code, int64_t x0, int64_t y0, int32_t width, int32_t rows, float zx,
                      float zy, uint32_t mask, RowFn row, int64_t* widest) {
  const int32_t zx16 = _NPixelZoom16(zx), zy16 = _NPixelZoom16(zy);
  ZoomStepper sy = ZoomStepper::start(zy16);
  const int64_t cap = rowCap(b, x0);
  uint32_t* out = scratchB();
  int64_t at = y0;
  for (int32_t i = 0; i < rows && at >= 0; ++i) {
    int32_t reps = sy.next();
    if (reps <= 0) continue;
    const uint32_t* src = row(i);
    const int64_t n = zx16 == 0x10000 && !mask ? std::min<int64_t>(width, cap)
                                               : zoomRow(src, width, zx16, mask ? mask : ~0u, out, cap);
    const uint32_t* data = zx16 == 0x10000 && !mask ? src : out;
    *widest = std::max(*widest, n);
    for (; reps > 0 && at >= 0; --reps, --at)
      if (n > 0) nHostServices.putImage(b, code, clampInt(x0), clampInt(at), int32_t(n), 1, data);
  }
  return at;
}

void drawPixelsFast(NContext* c, int32_t width, int32_t height, int32_t rowOffset, int32_t mode, uint32_t format,
                    uint32_t type, const void* data) {
  GLBuffer* b = firstDrawBuffer(c);
  const uint32_t code = attrWord(c, 168);
  const Placement p = place(c, b);
  const float zx = zoomX(c), zy = zoomY(c);
  int64_t x1 = p.x0 + width, top = p.y0 - height + 1;
  if (mode >= 2) {
    // A band of board-order rows in half (mode & 1) of the staging area.
    const bool oneToOne = _NTruncToInt(zy) == 1;
    const int64_t v = p.y0 - int64_t(rowOffset) - height + 1;
    if (v < INT32_MIN || v > INT32_MAX || !nHostServices.putImageDirect) return;
    const int64_t rows = oneToOne ? height : 1;
    nHostServices.putImageDirect(b, code, int32_t(p.x0), int32_t(v), width, int32_t(rows), oneToOne ? 1 : height,
                                 uint32_t(mode));
    top = v;
    x1 = p.x0 + width;
    widenTouched(b, p.x0, top, x1, v + height);
    copyToSecondBuffer(c, b, p.x0, top, width, height);
    return;
  }
  widenTouched(b, p.x0, top, x1, p.y0 + 1);
  const auto* words = static_cast<const uint32_t*>(data);
  if (index4(b, format, type)) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    uint32_t* out = scratchA();
    const int64_t n = std::min<int64_t>(width, rowCap(b, p.x0));
    for (int32_t i = 0; i < height && n > 0 && p.y0 - i >= 0; ++i) {
      const uint8_t* src = bytes + size_t(i) * size_t(width);
      for (int64_t k = 0; k < n; ++k) out[k] = uint32_t(int32_t(int8_t(src[k])));
      nHostServices.putImage(b, code, clampInt(p.x0), clampInt(p.y0 - i), int32_t(n), 1, out);
    }
  } else if (zx == 1.0f && zy == 1.0f) {
    nHostServices.putImage(b, code, clampInt(p.x0), clampInt(top), width, height, data);
  } else {
    int64_t widest = 0;
    const int64_t above = putZoomedRows(
        b, code, p.x0, p.y0, width, height, zx, zy, 0xffffff,
        [&](int32_t i) { return words + size_t(height - 1 - i) * size_t(width); }, &widest);
    top = above + 1;
    x1 = p.x0 + widest;
  }
  widenTouched(b, p.x0, top, x1, p.y0 + 1);
  copyToSecondBuffer(c, b, p.x0, top, x1 - p.x0, p.y0 + 1 - top);
}

NPixelRequest* request(NContext* c) {
  if (!c->pixelRequest) c->pixelRequest = &c->pixelRequestBlock;
  return c->pixelRequest;
}

// A depth value in a 32-bit integer type's range, as the pack gives it.
uint32_t depthWord(const NContext* c, uint32_t v, uint32_t type) {
  const float d = std::clamp(float(v & 0xffffff) * c->d.depthRecip, 0.0f, 1.0f);
  const float x = d * asFloat(pixelTypeRows[type].packMax);
  if (type == kTypeUnsignedInt) return _NTruncToUint(x);
  return x >= 2147483648.0f ? 0x7fffffffu : uint32_t(_NTruncToInt(x));
}

uint32_t element(const uint8_t* row, int64_t i, uint32_t bytes) {
  const uint8_t* p = row + size_t(i) * bytes;
  uint32_t v = 0;
  std::memcpy(&v, p, bytes);
  return v;
}

// One row of 32-bit colour words as R, G, B, A bytes; A is 0xff without alpha words.
void rgbaRow(const uint8_t* in, const uint32_t* alpha, uint8_t* out, int32_t n) {
  for (int32_t i = 0; i < n; ++i) {
    uint32_t v;
    std::memcpy(&v, in + size_t(i) * 4, 4);
    const uint32_t a = alpha ? alpha[i] & 0xff : 0xff;
    const uint32_t w = ((v >> 16) & 0xff) | (v & 0xff00) | ((v & 0xff) << 16) | (a << 24);
    std::memcpy(out + size_t(i) * 4, &w, 4);
  }
}

// The ReadPixels fast path: rows of the rectangle, bottom first, in raw bytes or words.
int readPixelsFast(NContext* c, int32_t x, int32_t y, int32_t width, int32_t height, uint32_t format, uint32_t type,
                   uint8_t* dest) {
  GLBuffer* colour = readBuffer(c);
  GLBuffer* source = colour;
  uint32_t selector = attrWord(c, 167);
  NBufferSlot* alphaSlot = readAlphaSlot(c);
  switch (format) {
    case kFormatStencilIndex:
      source = c->d.slots[5].buffer, selector = kSelectStencil;
      break;
    case kFormatDepthComponent:
      source = c->d.slots[4].buffer, selector = kSelectDepth;
      break;
    case kFormatAlpha:
      source = bufferOf(alphaSlot), selector = kSelectAlpha;
      break;
    case kFormatColorIndex:
    case kFormatRGB:
    case kFormatRGBA:
      break;
    default:
      _NDebugPrint("XXX unknown fast path format in read pixels\n");
      _NAbort(nullptr, nullptr);
      return -1;
  }
  const uint32_t outBytes = format == kFormatRGB              ? 3
                            : format == kFormatRGBA           ? 4
                            : format == kFormatDepthComponent ? 4
                                                              : 1;
  const size_t outRow = size_t(width) * outBytes;
  if (format == kFormatAlpha && !source) {
    std::memset(dest, 0xff, outRow * size_t(height));
    return -1;
  }
  // Depth and alpha come as words, colour and stencil at the colour surface's size.
  const uint32_t bytes = (selector == kSelectDepth || selector == kSelectAlpha) ? 4
                         : colour                                               ? elementBytes(colour)
                                                                                : elementBytes(firstDrawBuffer(c));
  GLBuffer* alpha = format == kFormatRGBA ? bufferOf(alphaSlot) : nullptr;
  // Pieces of columns and bands of rows that fit the scratch rows, from the bottom of the
  // rectangle up.
  const GLBuffer* window = colour ? colour : source;
  const int64_t bottom = int64_t(window->yOrigin) + window->height - y - 1;
  for (int32_t c0 = 0; c0 < width; c0 += kReadPiece) {
    const int32_t cw = std::min(kReadPiece, width - c0);
    const int32_t band = int32_t(kScratchWords / uint32_t(cw));
    const int32_t sx = clampInt(int64_t(x) + window->xOrigin + c0);
    for (int32_t done = 0; done < height;) {
      const int32_t n = std::min(band, height - done);
      const int32_t sy = clampInt(bottom - done - (n - 1));
      auto* a = reinterpret_cast<uint8_t*>(scratchA());
      nHostServices.getImage(source, selector, sx, sy, cw, n, a);
      if (alpha) nHostServices.getImage(alpha, kSelectAlpha, sx, sy, cw, n, scratchB());
      for (int32_t r = 0; r < n; ++r) {
        // Output row done + r is the band's row n - 1 - r.
        const uint8_t* in = a + size_t(n - 1 - r) * size_t(cw) * bytes;
        const uint32_t* inAlpha = scratchB() + size_t(n - 1 - r) * size_t(cw);
        uint8_t* out = dest + size_t(done + r) * outRow + size_t(c0) * outBytes;
        if (bytes == 4 && format == kFormatRGBA) {
          rgbaRow(in, alpha ? inAlpha : nullptr, out, cw);
          continue;
        }
        for (int32_t i = 0; i < cw; ++i) {
          const uint32_t v = element(in, i, bytes);
          switch (format) {
            case kFormatRGB:
            case kFormatRGBA:
              *out++ = uint8_t(v >> 16);
              *out++ = uint8_t(v >> 8);
              *out++ = uint8_t(v);
              if (format == kFormatRGBA) *out++ = alpha ? uint8_t(inAlpha[i]) : 0xff;
              break;
            case kFormatDepthComponent: {
              const uint32_t w = depthWord(c, v, type);
              std::memcpy(out, &w, 4);
              out += 4;
              break;
            }
            default:
              *out++ = uint8_t(v);
              break;
          }
        }
      }
      done += n;
    }
  }
  return -1;
}

// Copies the rectangle with zoom: source rows from the bottom up through the scratch
// rows, each zoomed and written upward from the destination's bottom row. Returns the
// row above the last row written and the widest row.
void copyZoomed(GLBuffer* src, GLBuffer* dst, uint32_t srcKind, uint32_t dstKind, int64_t sx, int64_t st, int32_t width,
                int32_t height, int64_t dx, int64_t db, float zx, float zy, int64_t* above, int64_t* widest) {
  uint32_t* a = scratchA();
  // Columns past the scratch rows' width reach no screen but at a zoom below 1/1000.
  width = std::min<int32_t>(width, int32_t(kScratchWords));
  const int32_t band = int32_t(std::min<int64_t>(height, std::max<int64_t>(1, kScratchWords / uint32_t(width))));
  // The whole rectangle in one read when it fits, so an overlapping copy reads the
  // source as it was.
  int32_t loaded = -1;  // first source row (from the bottom) held in the scratch rows
  const int64_t sb = st + height - 1;
  *above = putZoomedRows(
      dst, dstKind, dx, db, width, height, zx, zy, 0,
      [&](int32_t i) -> const uint32_t* {
        if (loaded < 0 || i >= loaded + band) {
          loaded = i;
          const int32_t n = std::min(band, height - i);
          nHostServices.getImage(src, srcKind, clampInt(sx), clampInt(sb - i - (n - 1)), width, n, a);
        }
        const int32_t n = std::min(band, height - loaded);
        return a + size_t(n - 1 - (i - loaded)) * size_t(width);
      },
      widest);
}

bool overlayFyiShown = false;

// Colour constant of Bitmap's points: the raster colour (or index) as the draw
// buffer's pixel.
uint32_t bitmapPixel(NContext* c) {
  _NValColorMap(c);
  uint32_t packed[5] = {};
  if (c->d.colorHooks.packColors) c->d.colorHooks.packColors(c, 1, attrPtr(c, colorIndexMode(c) ? 105 : 104), packed);
  return packed[0];
}

void moveRaster(NContext* c, float xmove, float ymove) {
  float raster[3];
  std::memcpy(raster, attrPtr(c, 102), 8);
  std::memcpy(raster + 2, attrPtr(c, 103), 4);
  raster[0] += xmove;
  raster[1] += ymove;
  raster[2] += ymove;
  std::memcpy(attrPtr(c, 102), raster, 8);
  std::memcpy(attrPtr(c, 103), raster + 2, 4);
}

constexpr uint32_t kBitmapHeader = 0x440410, kBitmapHeader2 = 0x480410;
constexpr uint32_t kBitmapMove = 0x040C0404, kBitmapMove2 = 0x040C0504;

// Points packets of one Bitmap: the prologue, then up to 255 point words a packet.
struct PointPackets {
  NContext* c = nullptr;
  uint32_t prologue[8] = {};
  uint32_t lead = 0;
  uint32_t clipIndex = 0;
  bool replicate = false;
  uint32_t points[255] = {};
  uint32_t n = 0;
  void add(uint32_t word) {
    points[n++] = word;
    if (n == 255) flush();
  }
  void flush() {
    if (n == 0) return;
    NUcodeBlock* block = c->currentBlock;
    const uint32_t bytes = (lead + n) * 4;
    uint32_t* p = qxQueueReserve(block, &block->openHeader, &block->itemCount, bytes);
    if (p) {
      std::memcpy(p, prologue, lead * 4);
      p[0] |= n << 24;
      std::memcpy(p + lead, points, n * 4);
      if (replicate) _NReplicatePerClipRect(c, p, clipIndex, bytes);
    }
    block->itemCount = 255;
    n = 0;
  }
};

// The pixel pipe over an image in GL's layout, bottom row first.
void drawByPipe(NContext* c, int32_t width, int32_t height, uint32_t format, uint32_t type, const void* data) {
  NPixelRequest* r = request(c);
  float temp[4] = {};
  r->cols = r->pixelCount = width;
  r->rows = height;
  r->formatIndex = format;
  r->typeIndex = type;
  r->pClient = static_cast<const uint8_t*>(data);
  r->pRow = scratchA();
  r->pTemp = temp;
  r->tempStride = 0;
  r->spanStride = 1;
  _NRunPixelPipe(c, r, kOpDrawPixels, 0);
  r->pTemp = nullptr;
}

// RGB and RGBA images of byte types come as board-order words, top row first. The pipe
// takes a copy in GL's layout (the image itself stays as it is, so a listed image draws
// the same every time), in bands of rows that fit the scratch rows, each band placed
// where the rows below it end.
void drawBoardOrderByPipe(NContext* c, int32_t width, int32_t height, uint32_t format, uint32_t type,
                          const uint32_t* words) {
  const uint32_t bytes = format == kFormatRGBA ? 4 : 3;
  // Columns past the scratch rows' width reach no screen but at a zoom below 1/1000.
  const int32_t cols = int32_t(std::min<int64_t>(width, int64_t(kScratchWords) * 4 / bytes));
  const int32_t band = int32_t(std::max<int64_t>(1, int64_t(kScratchWords) * 4 / (int64_t(cols) * bytes)));
  auto* out = reinterpret_cast<uint8_t*>(scratchB());
  const float ry = attrFloat(c, 102, 1);
  const int32_t zy16 = _NPixelZoom16(zoomY(c));
  for (int32_t r0 = 0; r0 < height; r0 += band) {
    const int32_t n = std::min(band, height - r0);
    uint8_t* p = out;
    for (int32_t j = 0; j < n; ++j) {
      const uint32_t* src = words + size_t(height - 1 - (r0 + j)) * size_t(width);
      for (int32_t i = 0; i < cols; ++i) {
        const uint32_t v = src[i];
        *p++ = uint8_t(v >> 16);
        *p++ = uint8_t(v >> 8);
        *p++ = uint8_t(v);
        if (bytes == 4) *p++ = uint8_t(v >> 24);
      }
    }
    const int64_t below = ZoomStepper::start(zy16).skip(r0);
    const float at = ry + float(zy16 < 0 ? -below : below);
    std::memcpy(attrPtr(c, 102) + 1, &at, 4);
    drawByPipe(c, cols, n, format, type, out);
  }
  std::memcpy(attrPtr(c, 102) + 1, &ry, 4);
}

void bitmapFast(NContext* c, int32_t width, int32_t height, float xorig, float yorig, const uint8_t* data) {
  GLBuffer* b = currentDrawBuffer(c);
  const int64_t rowBytes = (int64_t(width) + 7) / 8;
  // Bottom-left pixel at floor(raster - origin).
  const int64_t col = _NTruncToInt(std::floor(attrFloat(c, 102, 0) - xorig));
  const int64_t row = _NTruncToInt(std::floor(attrFloat(c, 102, 1) - yorig));
  int64_t yb = int64_t(b->yOrigin) + b->height - row;
  if (yb < 0) return;
  const int64_t H = screenHeight(b), W = screenWidth(b);
  int64_t rows = height, skipRows = 0;
  if (yb >= H) {
    skipRows = yb - H + 1;
    rows -= skipRows;
    yb = H - 1;
  }
  rows = std::min(rows, yb + 1);
  if (rows <= 0) return;
  int64_t xl = col + b->xOrigin, cols = width, skip = 0;
  if (xl >= W) return;
  if (xl < 0) {
    skip = -xl;
    cols -= skip;
    xl = 0;
  }
  if (cols <= 0) return;
  cols = std::min(cols, W - xl);
  if (c->d.clipRectCount == 0) return;

  PointPackets pk;
  pk.c = c;
  const bool two = c->d.drawTargetCount == 2;
  GLBuffer* second = two ? bufferOf(c->d.drawTargets[1]) : nullptr;
  uint32_t* w = pk.prologue;
  *w++ = two ? kBitmapHeader2 : kBitmapHeader;
  *w++ = qxPlaneWord(firstDrawBuffer(c)) | (second ? qxPlaneWord(second) << 16 : 0);
  *w++ = kBitmapMove;
  if (two) *w++ = kBitmapMove2;
  pk.clipIndex = uint32_t(w - pk.prologue);
  if (c->d.clipRectCount == 1) {
    const int32_t* r = c->d.clipRects[0];
    *w++ = qxhw::cornerWord(r[0] + b->xOrigin, r[1] + b->yOrigin);
    *w++ = qxhw::cornerWord(r[2] + b->xOrigin, r[3] + b->yOrigin);
  } else {
    *w++ = 0;
    *w++ = 0;
    pk.replicate = true;
  }
  *w++ = bitmapPixel(c);
  pk.lead = uint32_t(w - pk.prologue);

  const uint8_t* bits = data + size_t(skipRows) * size_t(rowBytes);
  for (int64_t r = 0; r < rows; ++r, bits += rowBytes) {
    const int64_t y = yb - r;
    for (int64_t i = 0; i < cols; ++i) {
      const int64_t bit = skip + i;
      if (bits[bit >> 3] & (0x80 >> (bit & 7))) pk.add(qxhw::cornerWord(int32_t(xl + i), int32_t(y)));
    }
  }
  pk.flush();
}

}  // namespace

bool _NPixelFastPath(NContext* c, NPixelOp op, uint32_t format, uint32_t type) {
  const uint32_t feature = c->d.feature[0];
  const bool fragments = (feature & (kFragmentWork | kMaskedWrites)) == 0;
  const float zx = zoomX(c), zy = zoomY(c);
  switch (op) {
    case NPixelOp::Draw: {
      GLBuffer* b = firstDrawBuffer(c);
      if (!b || !nHostServices.putImage || !transferIsIdentity(c) || !fragments) return false;
      if (!zoomFits(zx) || !zoomFits(zy)) return false;
      // Index rows are written as they are: no zoom.
      if (index4(b, format, type)) return zx == 1.0f && zy == 1.0f;
      // The fast rows carry no alpha to an alpha buffer.
      return rgbBytes(format, type) && is32(b) && !c->d.drawCompanions[0];
    }
    case NPixelOp::Read: {
      if (!nHostServices.getImage || !transferIsIdentity(c)) return false;
      GLBuffer* r = readBuffer(c);
      switch (format) {
        case kFormatRGB:
        case kFormatRGBA:
        case kFormatAlpha:
          return type == kTypeUnsignedByte && is32(r);
        case kFormatColorIndex:
          return index4(r, format, type);
        case kFormatStencilIndex:
          return type == kTypeUnsignedByte && c->d.slots[5].buffer != nullptr;
        case kFormatDepthComponent:
          return (type == kTypeUnsignedInt || type == kTypeInt) && c->d.slots[4].buffer != nullptr;
        default:
          return false;
      }
    }
    case NPixelOp::Copy: {
      // format: the copy type, 0 colour.
      GLBuffer* b = firstDrawBuffer(c);
      if (format != 0 || !transferIsIdentity(c) || !fragments) return false;
      if (!nHostServices.copyBuffer || !nHostServices.getImage || !nHostServices.putImage) return false;
      return zoomFits(zx) && zoomFits(zy) && is32(b) && is32(readBuffer(c)) && !c->d.drawCompanions[0];
    }
    case NPixelOp::Bitmap: {
      // Bitmaps take no pixel transfer: only the colour map sends them to the pipe.
      GLBuffer* b = currentDrawBuffer(c);
      if (attrWord(c, 136) != 0 || !fragments || !is32(b)) return false;
      return positiveFinite(zx) && positiveFinite(zy) && _NTruncToInt(zx) == 1 && _NTruncToInt(zy) == 1;
    }
  }
  return false;
}

void _NFeedbackRasterVertex(NContext* c) {
  const uint32_t* fb = attrPtr(c, 37);
  if (int64_t(fb[0]) - int64_t(fb[2]) <= 0) return;
  const uint32_t type = fb[1];
  GLBuffer* b = currentDrawBuffer(c);
  const float bx = b ? float(b->xOrigin) : 0.0f, by = b ? float(b->yOrigin) : 0.0f;
  const float bh = b ? float(b->height) : 0.0f;
  // The raster position as a window vertex in 1/8 pixel, y down, pixel centres at -4;
  // its row counts from 1 at the window's bottom row.
  const float wx = (attrFloat(c, 102, 0) + bx) * 8.0f - 4.0f;
  const float wy = (by + bh - attrFloat(c, 102, 1) + 1.0f) * 8.0f - 4.0f;
  _NFeedbackWrite(c, float(_NTruncToInt(wx - c->d.feedbackOriginX) >> 3));
  _NFeedbackWrite(c, float(_NTruncToInt(c->d.feedbackOriginY - wy) >> 3));
  if (type == 0) return;
  const float units = c->d.slots[4].buffer ? c->d.depthMax : 16777215.0f;
  _NFeedbackWrite(c, attrFloat(c, 102, 2) / units);
  if (type == 4) _NFeedbackWrite(c, attrFloat(c, 102, 3));
  if (type == 1) return;
  if (colorIndexMode(c)) {
    _NFeedbackWrite(c, attrFloat(c, 105));
  } else {
    for (uint32_t i = 0; i < 4; ++i) _NFeedbackWrite(c, attrFloat(c, 104, i));
  }
  if (type == 2) return;
  for (uint32_t i = 0; i < 4; ++i) _NFeedbackWrite(c, attrFloat(c, 106, i));
}

void _NFeedbackPixelToken(NContext* c, uint32_t token) {
  const uint32_t* fb = attrPtr(c, 37);
  if (int64_t(fb[2]) < int64_t(fb[0])) _NFeedbackWrite(c, float(token));
  _NFeedbackRasterVertex(c);
}

void _NReplicatePerClipRect(NContext* c, uint32_t* packet, uint32_t clipWordIndex, uint32_t packetBytes) {
  GLBuffer* b = currentDrawBuffer(c);
  const int64_t bx = b ? b->xOrigin : 0, by = b ? b->yOrigin : 0;
  const int64_t W = screenWidth(b), H = screenHeight(b);
  NUcodeBlock* block = c->currentBlock;
  uint32_t* p = packet;
  bool filled = false;
  for (uint32_t i = 0; i < c->d.clipRectCount && p; ++i) {
    const int32_t* r = c->d.clipRects[i];
    const int64_t m = r[0] + bx, t = r[1] + by;
    if (!(W >= m && H >= t)) continue;
    if (filled) {
      uint32_t* copy = qxQueueReserve(block, &block->openHeader, &block->itemCount, packetBytes);
      if (!copy) break;
      std::memcpy(copy, p, packetBytes);
      p = copy;
    }
    p[clipWordIndex] = qxhw::cornerWord(int32_t(std::max<int64_t>(m, 0)), int32_t(std::max<int64_t>(t, 0)));
    p[clipWordIndex + 1] =
        qxhw::cornerWord(int32_t(std::min<int64_t>(W, r[2] + bx)), int32_t(std::min<int64_t>(H, r[3] + by)));
    filled = true;
  }
  // No rectangle on the screen: an empty clip box.
  if (!filled && packet) packet[clipWordIndex] = packet[clipWordIndex + 1] = 0;
  block->itemCount = 255;
}

void N_DrawPixels(int32_t width, int32_t height, int32_t rowOffset, int32_t mode, uint32_t format, uint32_t type,
                  const void* data) {
  NContext* c = nLib.currentNContext;
  if (!c) return;
  _NFlushTexBlendBuffer();
  if (mode == 1) {
    validateIfDirty(c);
    if (c->currentBlock) qxQueueDrain(c->currentBlock);
    // The record is written whatever the draw buffer, so the client never reads an old one.
    GLBuffer* b = firstDrawBuffer(c);
    GLBuffer* any = b ? b : readBuffer(c);
    void* area = any && nHostServices.getStagingArea ? nHostServices.getStagingArea(any) : nullptr;
    if (!area) return;
    const float zx = zoomX(c), zy = zoomY(c);
    const bool small = (height < 256 || width < 256) && zx == 1.0f && zy == 1.0f;
    DrawPixelsInfo info{};
    info.rasterValid = rasterValid(c) ? 1 : 0;
    info.renderMode = renderMode(c) == 0 ? 1 : 0;
    info.feedbackMode = renderMode(c) == 2 ? 1 : 0;
    info.directOk = !small && _NPixelFastPath(c, NPixelOp::Draw, format, type) ? 1 : 0;
    info.isRGB = format == kFormatRGB || format == kFormatRGBA ? 1 : 0;
    info.index4 = index4(b, format, type) ? 1 : 0;
    info.zoomX = asWord(zx);
    info.zoomY = asWord(zy);
    std::memcpy(area, &info, sizeof info);
    return;
  }
  if (!rasterValid(c)) return;
  if (renderMode(c) != 0) {
    if (renderMode(c) == 2) _NFeedbackPixelToken(c, kDrawPixelToken);
    return;
  }
  if (width <= 0 || height <= 0) return;
  validateIfDirty(c);
  const bool fast = _NPixelFastPath(c, NPixelOp::Draw, format, type);
  if (mode >= 2) {
    // Bands come only for the direct path, whole within their half of the staging area.
    const int64_t rows = _NTruncToInt(zoomY(c)) == 1 ? height : 1;
    if (!fast || rowOffset < 0 || int64_t(width) * 4 * rows > kStagingHalfBytes) return;
    drawPixelsFast(c, width, height, rowOffset, mode, format, type, data);
    return;
  }
  if (!data) return;
  if (fast) {
    drawPixelsFast(c, width, height, 0, mode, format, type, data);
    return;
  }
  touchAll(firstDrawBuffer(c));
  if ((format == kFormatRGB || format == kFormatRGBA) && (type == kTypeUnsignedByte || type == kTypeByte))
    drawBoardOrderByPipe(c, width, height, format, type, static_cast<const uint32_t*>(data));
  else
    drawByPipe(c, width, height, format, type, data);
}

int N_ReadPixels(int32_t x, int32_t y, int32_t width, int32_t height, uint32_t format, uint32_t type, void* dest) {
  NContext* c = nLib.currentNContext;
  if (!c) return -1;
  _NFlushTexBlendBuffer();
  // The clip list is not needed for reading; every dirty bit stays for the next drawing.
  const uint32_t dirty = c->d.dirty;
  if (dirty & ~NDIRTY_CLIP_RECTS) {
    _NValidate(c, dirty & ~NDIRTY_CLIP_RECTS);
    c->d.dirty |= dirty;
  }
  if (width <= 0 || height <= 0 || !dest) return -1;
  if (_NPixelFastPath(c, NPixelOp::Read, format, type))
    return readPixelsFast(c, x, y, width, height, format, type, static_cast<uint8_t*>(dest));
  NPixelRequest* r = request(c);
  r->srcX = x;
  r->srcY = y;
  r->readWidth = width;
  r->readHeight = height;
  r->formatIndex = format;
  r->typeIndex = type;
  r->pClient = static_cast<const uint8_t*>(dest);
  _NRunPixelPipe(c, r, kOpReadPixels, 0);
  return -1;
}

void N_CopyPixels(int32_t x, int32_t y, int32_t width, int32_t height, uint32_t copyType) {
  NContext* c = nLib.currentNContext;
  if (!c) return;
  _NFlushTexBlendBuffer();
  if (!rasterValid(c)) return;
  if (renderMode(c) != 0) {
    if (renderMode(c) == 2) _NFeedbackPixelToken(c, kCopyPixelToken);
    return;
  }
  if (width <= 0 || height <= 0) return;
  validateIfDirty(c);
  GLBuffer* dst = firstDrawBuffer(c);
  if (!_NPixelFastPath(c, NPixelOp::Copy, copyType, 0)) {
    touchAll(dst);
    NPixelRequest* r = request(c);
    r->srcX = x;
    r->srcY = y;
    r->readWidth = r->cols = r->pixelCount = width;
    r->readHeight = r->rows = height;
    r->copyType = int32_t(copyType);
    r->spanStride = 1;
    _NRunPixelPipe(c, r, kOpCopyPixels, 0);
    return;
  }
  GLBuffer* src = readBuffer(c);
  const int64_t bx = dst->xOrigin, by = dst->yOrigin, bh = dst->height;
  const int64_t sx = int64_t(x) + bx, sb = by - y + bh - 1, st = sb - (height - 1);
  const Placement p = place(c, dst);
  const int64_t dx = p.x0, db = p.y0, dt = db - (height - 1);
  const float zx = zoomX(c), zy = zoomY(c);
  int64_t above = dt - 1, widest = width;
  if (zx == 1.0f && zy == 1.0f) {
    if ((src->kindCode & 0x3) && (dst->kindCode & 0xc) && nHostServices.overlayInUse &&
        nHostServices.overlayInUse(dst)) {
      if (!overlayFyiShown) _NDebugPrint("fyi: OVERLAY app. does copypixels front->back\n");
      overlayFyiShown = true;
      return;
    }
    nHostServices.copyBuffer(dst, src->kindCode, dst->kindCode, clampInt(dx), clampInt(dt), width, height, clampInt(sx),
                             clampInt(st));
  } else {
    widest = 0;
    copyZoomed(src, dst, src->kindCode, dst->kindCode, sx, st, width, height, dx, db, zx, zy, &above, &widest);
  }
  // The first draw buffer's kind names one buffer: the rectangle goes into the other too.
  copyToSecondBuffer(c, dst, dx, above + 1, widest, db - above);
  if (dst->device) {
    int32_t* t = dst->device->touched;
    t[0] = clampInt(std::min(dx, sx) * 8);
    t[1] = clampInt(std::min(above + 1, st) * 8);
    t[2] = clampInt((std::max(dx, sx) + widest) * 8);
    t[3] = clampInt((std::max(db, sb) + 1) * 8);
  }
}

void N_DrawBitmap(int32_t width, int32_t height, uint32_t xorigWord, uint32_t yorigWord, uint32_t xmoveWord,
                  uint32_t ymoveWord, const uint8_t* data) {
  NContext* c = nLib.currentNContext;
  if (!c) return;
  _NFlushTexBlendBuffer();
  if (!rasterValid(c)) return;
  const float xorig = asFloat(xorigWord), yorig = asFloat(yorigWord);
  const float xmove = asFloat(xmoveWord), ymove = asFloat(ymoveWord);
  // From here on the raster position moves however the bitmap ends.
  if (renderMode(c) != 0) {
    if (renderMode(c) == 2) _NFeedbackPixelToken(c, kBitmapToken);
    moveRaster(c, xmove, ymove);
    return;
  }
  validateIfDirty(c);
  if (width > 0 && height > 0 && data && c->d.clipRectCount != 0) {
    if (c->d.drawTargetCount > 2) {
      _NDebugPrint("N_DrawBitmap: can't handle %d multiDraws!\n", int(c->d.drawTargetCount));
    } else if (_NPixelFastPath(c, NPixelOp::Bitmap, kFormatColorIndex, kTypeBitmap)) {
      bitmapFast(c, width, height, xorig, yorig, data);
    } else if (firstDrawBuffer(c)) {
      NPixelRequest* r = request(c);
      r->cols = r->pixelCount = width;
      r->rows = height;
      r->formatIndex = kFormatColorIndex;
      r->typeIndex = kTypeBitmap;
      r->pClient = data;
      r->xorig = xorig;
      r->yorig = yorig;
      r->xmove = xmove;
      r->ymove = ymove;
      r->spanStride = 1;
      _NRunPixelPipe(c, r, kOpBitmap, 0);
    }
  }
  moveRaster(c, xmove, ymove);
}
