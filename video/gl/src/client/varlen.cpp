// Requests whose array the caller sizes: CallLists, the evaluator maps and the pixel
// maps. Inline when the whole command fits in a half, else a large command whose
// array travels out of line, sent at once from this thread. Also the image commands
// (polygon stipple, bitmap, texture images, DrawPixels), whose images are unpacked
// here under the unpack state and sent tightly packed, inline or out of line, and
// large DrawPixels images in bands through the client buffer; and the unpacking of
// image replies under the pack state.
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>

#include "entries.h"
#include "qxglclt.h"
#include "sizes.h"
#include "varlen.h"

#include "glproto/glpixel.h"

namespace qxglclt {

uint32_t mapTargetComponents(uint32_t target) {
  for (const MapTarget& m : kMapTargets)
    if (m.target == target) return m.components;
  return 0;
}

namespace {

template <class T>
void copyMap1(uint32_t k, int64_t order, int64_t stride, const T* source, T* destination) {
  if (stride == int64_t(k)) {
    std::memcpy(destination, source, size_t(order) * k * sizeof(T));
    return;
  }
  for (int64_t i = 0; i < order; ++i) std::memcpy(destination + i * k, source + i * stride, k * sizeof(T));
}

template <class T>
void copyMap2(uint32_t k, int64_t uorder, int64_t vorder, int64_t ustride, int64_t vstride, const T* source,
              T* destination) {
  if (vstride == int64_t(k) && ustride == vorder * k) {
    std::memcpy(destination, source, size_t(uorder * vorder) * k * sizeof(T));
    return;
  }
  for (int64_t i = 0; i < uorder; ++i)
    for (int64_t j = 0; j < vorder; ++j) {
      std::memcpy(destination, source + i * ustride + j * vstride, k * sizeof(T));
      destination += k;
    }
}

}  // namespace

void copyMap1Floats(uint32_t k, int64_t order, int64_t stride, const float* source, float* destination) {
  copyMap1(k, order, stride, source, destination);
}
void copyMap1Doubles(uint32_t k, int64_t order, int64_t stride, const double* source, double* destination) {
  copyMap1(k, order, stride, source, destination);
}
void copyMap2Floats(uint32_t k, int64_t uorder, int64_t vorder, int64_t ustride, int64_t vstride, const float* source,
                    float* destination) {
  copyMap2(k, uorder, vorder, ustride, vstride, source, destination);
}
void copyMap2Doubles(uint32_t k, int64_t uorder, int64_t vorder, int64_t ustride, int64_t vstride,
                     const double* source, double* destination) {
  copyMap2(k, uorder, vorder, ustride, vstride, source, destination);
}

int sendLargeBlock(ThreadRecord* t, const void* block, uint64_t size) {
  GLHalfHeader& h = header(t->half);
  setOutOfLineAddress(h, block ? reinterpret_cast<uintptr_t>(block) : 0);
  h.outOfLineSize = block ? uint32_t(size) : 0;
  int r = sendLargeRequest(t);
  setOutOfLineAddress(h, 0);
  h.outOfLineSize = 0;
  return r;
}

int sendLargeData(ThreadRecord* t, const void* data, uint64_t size) {
  if (!data || size == 0) return sendLargeBlock(t, nullptr, 0);
  void* block = LocalAlloc(LMEM_FIXED, SIZE_T(size));
  if (!block) {
    recordError(t->context, kGlOutOfMemory);
    GLHalfHeader& h = header(t->half);
    h.writeOffset = h.dataStart;
    return 0;
  }
  std::memcpy(block, data, size_t(size));
  int r = sendLargeBlock(t, block, size);
  LocalFree(block);
  return r;
}

namespace {

// The steps every entry takes first; the thread when it has a half to write into.
ThreadRecord* enter() {
  ThreadRecord* t = threadRecord();
  if (!t) return nullptr;
  endPendingPrimitive(t);
  return t->half && t->context ? t : nullptr;
}

void put32(uint8_t*& p, uint32_t v) {
  std::memcpy(p, &v, 4);
  p += 4;
}
template <class T>
void putValue(uint8_t*& p, T v) {
  std::memcpy(p, &v, sizeof v);
  p += sizeof v;
}

// The fixed part of a command: its fields as bytes, in protocol order.
struct Fixed {
  uint8_t bytes[56];
  uint32_t size = 0;
  template <class T>
  Fixed& add(T v) {
    std::memcpy(bytes + size, &v, sizeof v);
    size += sizeof v;
    return *this;
  }
};

// Writes an inline command: header, fixed fields, then `fill` writes the variable part.
template <class Fill>
void sendInline(ThreadRecord* t, uint16_t opcode, const Fixed& f, uint64_t total, Fill fill) {
  uint8_t* at = reserveRender(t, uint32_t(total));
  if (!at) return;
  putHeader(at, uint32_t(total), opcode);
  std::memcpy(at + kRenderHeaderBytes, f.bytes, f.size);
  fill(at + kRenderHeaderBytes + f.size);
}

// The large form's in-half part at the data start: L, opcode, the fixed fields.
void writeLargeHeader(ThreadRecord* t, uint16_t opcode, const Fixed& f) {
  GLHalfHeader& h = header(t->half);
  uint8_t* at = swapRequestBuffer(t, h.writeOffset);
  GLHalfHeader& now = header(t->half);
  uint32_t L = 8 + f.size;
  now.writeOffset = now.dataStart + L;
  uint8_t* p = at;
  put32(p, L);
  put32(p, opcode);
  std::memcpy(p, f.bytes, f.size);
}

// The map encoders' common path: inline when it fits, else out of line, the caller's
// points as they are when dense, or packed into a temporary block.
template <class T, class Pack>
void sendMap(ThreadRecord* t, uint16_t opcode, const Fixed& f, uint64_t valueCount, bool dense, const T* points,
             Pack pack) {
  ContextRecord* ctx = t->context;
  uint64_t d = valueCount * sizeof(T);
  if (d > kLargeCommandLimit) {
    recordError(ctx, kGlInvalidValue);
    return;
  }
  uint64_t total = kRenderHeaderBytes + f.size + d;
  if (total <= ctx->largestInline) {
    sendInline(t, opcode, f, total, [&](uint8_t* p) { pack(reinterpret_cast<T*>(p)); });
    return;
  }
  writeLargeHeader(t, opcode, f);
  if (dense) {
    sendLargeData(t, points, d);
    return;
  }
  auto* block = static_cast<T*>(LocalAlloc(LMEM_FIXED, SIZE_T(d)));
  if (!block) {
    recordError(ctx, kGlOutOfMemory);
    GLHalfHeader& h = header(t->half);
    h.writeOffset = h.dataStart;
    return;
  }
  pack(block);
  sendLargeBlock(t, block, d);
  LocalFree(block);
}

template <class T>
void map1(uint16_t opcode, uint32_t target, T u1, T u2, int32_t stride, int32_t order, const T* points) {
  ThreadRecord* t = enter();
  if (!t) return;
  ContextRecord* ctx = t->context;
  uint32_t k = mapTargetComponents(target);
  if (k == 0) return recordError(ctx, kGlInvalidEnum);
  if (stride < int32_t(k) || order < 1) return recordError(ctx, kGlInvalidValue);
  if (ctx->ringPrimitiveOpen) return recordError(ctx, kGlInvalidOperation);
  Fixed f;
  if constexpr (sizeof(T) == 8) f.add(u1).add(u2).add(target).add(uint32_t(order));
  else f.add(target).add(u1).add(u2).add(uint32_t(order));
  sendMap(t, opcode, f, uint64_t(order) * k, stride == int32_t(k), points,
          [&](T* to) { copyMap1(k, order, stride, points, to); });
}

template <class T>
void map2(uint16_t opcode, uint32_t target, T u1, T u2, int32_t ustride, int32_t uorder, T v1, T v2, int32_t vstride,
          int32_t vorder, const T* points) {
  ThreadRecord* t = enter();
  if (!t) return;
  ContextRecord* ctx = t->context;
  uint32_t k = mapTargetComponents(target);
  if (k == 0) return recordError(ctx, kGlInvalidEnum);
  if (vstride < int32_t(k) || ustride < int32_t(k) || vorder < 1 || uorder < 1)
    return recordError(ctx, kGlInvalidValue);
  if (ctx->ringPrimitiveOpen) return recordError(ctx, kGlInvalidOperation);
  Fixed f;
  if constexpr (sizeof(T) == 8)
    f.add(u1).add(u2).add(v1).add(v2).add(target).add(uint32_t(uorder)).add(uint32_t(vorder));
  else
    f.add(target).add(u1).add(u2).add(uint32_t(uorder)).add(v1).add(v2).add(uint32_t(vorder));
  bool dense = vstride == int32_t(k) && int64_t(ustride) == int64_t(vorder) * k;
  sendMap(t, opcode, f, uint64_t(uorder) * uint64_t(vorder) * k, dense, points,
          [&](T* to) { copyMap2(k, uorder, vorder, ustride, vstride, points, to); });
}

template <class T>
void pixelMap(uint16_t opcode, uint32_t map, int32_t mapsize, const T* values) {
  ThreadRecord* t = enter();
  if (!t) return;
  ContextRecord* ctx = t->context;
  if (mapsize < 0) return recordError(ctx, kGlInvalidValue);
  if (ctx->ringPrimitiveOpen) return recordError(ctx, kGlInvalidOperation);
  uint64_t d = uint64_t(mapsize) * sizeof(T);
  if (d > kLargeCommandLimit) return recordError(ctx, kGlInvalidValue);
  Fixed f;
  f.add(map).add(uint32_t(mapsize));
  uint64_t total = (kRenderHeaderBytes + f.size + d + 3) & ~uint64_t(3);
  if (total <= ctx->largestInline) {
    sendInline(t, opcode, f, total, [&](uint8_t* p) {
      if (d) std::memcpy(p, values, size_t(d));
    });
    return;
  }
  writeLargeHeader(t, opcode, f);
  sendLargeData(t, values, d);
}

constexpr uint16_t op(const char* name) { return apiEntry(name)->opcode; }
constexpr uint16_t kDrawPixelsOp = op("glDrawPixels");

constexpr std::array<uint8_t, 256> kReversedBits = [] {
  std::array<uint8_t, 256> r{};
  for (unsigned v = 0; v < 256; ++v)
    for (unsigned i = 0; i < 8; ++i)
      if (v & (1u << i)) r[v] |= uint8_t(0x80u >> i);
  return r;
}();

constexpr uint32_t kColorIndex = 0x1900, kRGB = 0x1907, kRGBA = 0x1908, kUnsignedByte = 0x1401;

uint64_t alignUp(uint64_t v, uint32_t alignment) { return (v + alignment - 1) / alignment * alignment; }

// One direction's pixel-store state: how a client image is laid out in memory.
struct Layout {
  bool swapBytes = false, lsbFirst = false;
  uint64_t rowLength = 0, skipRows = 0, skipPixels = 0;
  uint32_t alignment = 1;
};
uint64_t notNegative(int32_t v) { return v > 0 ? uint64_t(v) : 0; }
uint32_t soundAlignment(int32_t a) { return a == 2 || a == 4 || a == 8 ? uint32_t(a) : 1; }
Layout unpackLayout(const ContextRecord& c) {
  return {c.unpackSwapBytes != 0, c.unpackLsbFirst != 0, notNegative(c.unpackRowLength),
          notNegative(c.unpackSkipRows), notNegative(c.unpackSkipPixels), soundAlignment(c.unpackAlignment)};
}
Layout packLayout(const ContextRecord& c) {
  return {c.packSwapBytes != 0, c.packLsbFirst != 0, notNegative(c.packRowLength),
          notNegative(c.packSkipRows), notNegative(c.packSkipPixels), soundAlignment(c.packAlignment)};
}

// Bytes between two rows of a client image: the row length (or width) in groups,
// rounded up to the alignment; GL_BITMAP rows of whole bytes.
uint64_t rowDistance(const Layout& l, uint64_t width, uint64_t group) {
  return alignUp((l.rowLength ? l.rowLength : width) * group, l.alignment);
}
uint64_t bitmapRowDistance(const Layout& l, uint64_t width, uint64_t components) {
  return alignUp(((l.rowLength ? l.rowLength : width) * components + 7) / 8, l.alignment);
}

// A GL_BITMAP image of width x components bits a row, read under the layout, written
// as dense MSB-first rows; the bits past a row's end are cleared.
void packBitmap(const Layout& l, uint64_t width, uint64_t height, uint32_t components, const uint8_t* source,
                uint8_t* destination) {
  const uint64_t bits = width * components, out = (bits + 7) / 8;
  if (out == 0) return;
  const uint64_t distance = bitmapRowDistance(l, width, components);
  const uint64_t skipBits = l.skipPixels * components;
  const uint32_t p = uint32_t(skipBits % 8);
  const uint8_t* row = source + l.skipRows * distance + skipBits / 8;
  auto byte = [&](uint64_t i) { return l.lsbFirst ? kReversedBits[row[i]] : row[i]; };
  for (uint64_t y = 0; y < height; ++y, row += distance, destination += out) {
    for (uint64_t i = 0; i < out; ++i) {
      uint32_t b = byte(i);
      if (p) {
        b = (b & (0xFFu >> p)) << p;
        if (bits - 8 * i > 8 - p) b |= (byte(i + 1) & (0xFFu << (8 - p)) & 0xFFu) >> (8 - p);
      }
      destination[i] = uint8_t(b);
    }
    destination[out - 1] &= uint8_t(0xFFu << (8 - (bits - 8 * (out - 1))));
  }
}

// A client image of a type other than GL_BITMAP, read under the layout, written
// densely: swapped bytes of each value, or (flags bit 0, one-byte RGB and RGBA) 32-bit
// pixels 0xAARRGGBB top row first, or the rows as they are.
void packImage(const Layout& l, uint64_t width, uint64_t height, uint32_t format, uint32_t type,
               const uint8_t* source, uint8_t* destination, uint32_t flags) {
  const uint64_t components = formatComponents(format), bytes = typeBytes(type), group = components * bytes;
  const uint64_t rowBytes = width * group;
  if (rowBytes == 0 || height == 0) return;
  const bool swap = l.swapBytes && bytes > 1;
  const uint64_t distance = rowDistance(l, width, group);
  const uint8_t* first = source + l.skipRows * distance + l.skipPixels * group;
  if (swap) {
    for (uint64_t y = 0; y < height; ++y) {
      const uint8_t* in = first + y * distance;
      for (uint64_t v = 0; v < width * components; ++v, in += bytes)
        for (uint64_t k = 0; k < bytes; ++k) *destination++ = in[bytes - 1 - k];
    }
    return;
  }
  if (bytes == 1 && (flags & kPackPixelWords) && (format == kRGB || format == kRGBA)) {
    const bool rgba = format == kRGBA;
    for (uint64_t y = height; y-- > 0;) {
      const uint8_t* in = first + y * distance;
      if (rgba) {
        // R, G, B, A bytes: the word's red and blue bytes trade places.
        for (uint64_t x = 0; x < width; ++x) {
          uint32_t v;
          std::memcpy(&v, in + 4 * x, 4);
          const uint32_t w = (v & 0xFF00FF00u) | (v & 0xFFu) << 16 | (v >> 16 & 0xFFu);
          std::memcpy(destination + 4 * x, &w, 4);
        }
        destination += 4 * width;
        continue;
      }
      for (uint64_t x = 0; x < width; ++x, in += group) {
        uint32_t w = uint32_t(in[0]) << 16 | uint32_t(in[1]) << 8 | in[2];
        if (rgba) w |= uint32_t(in[3]) << 24;
        put32(destination, w);
      }
    }
    return;
  }
  if (distance == rowBytes) {
    std::memcpy(destination, first, size_t(rowBytes * height));
    return;
  }
  for (uint64_t y = 0; y < height; ++y) std::memcpy(destination + y * rowBytes, first + y * distance, size_t(rowBytes));
}

// The tight pixel-store header every image command opens with; band names a
// DrawPixels band (0: the image is in the command).
glproto::PixelStoreHeader tightStore(uint32_t band = 0) {
  glproto::PixelStoreHeader store{};
  store.reserved = band;
  store.alignment = 1;
  return store;
}

// The pack step of every image command: the image into destination (none without a
// source: it stays zero), and the tight pixel-store header when asked for.
void packImageForRequest(const ContextRecord& c, uint64_t width, uint64_t height, uint32_t format, uint32_t type,
                         const void* source, uint8_t* destination, uint8_t* header, uint32_t flags) {
  if (source && destination) {
    const auto* in = static_cast<const uint8_t*>(source);
    if (type == kBitmapType) packBitmap(unpackLayout(c), width, height, formatComponents(format), in, destination);
    else packImage(unpackLayout(c), width, height, format, type, in, destination, flags);
  }
  if (header) {
    const glproto::PixelStoreHeader store = tightStore();
    std::memcpy(header, &store, sizeof store);
  }
}

// The image of a large command whose in-half part the caller wrote at the data start:
// packed into a zeroed block of the client's and sent out of line. Without the block
// (or past what an image may need) GL_OUT_OF_MEMORY, the in-half part withdrawn,
// nothing sent.
void sendLargeImage(ThreadRecord* t, uint64_t bytes, uint64_t width, uint64_t height, uint32_t format, uint32_t type,
                    const void* source, uint32_t headerOffset, uint32_t flags) {
  const uint64_t size = bytes <= glproto::kMaxImageBytes ? (bytes + 3) & ~uint64_t(3) : 0;
  void* block = size ? LocalAlloc(LMEM_FIXED, SIZE_T(size)) : nullptr;
  GLHalfHeader& h = header(t->half);
  if (!block) {
    recordError(t->context, kGlOutOfMemory);
    h.writeOffset = h.dataStart;
    return;
  }
  std::memset(block, 0, size_t(size));
  packImageForRequest(*t->context, width, height, format, type, source, static_cast<uint8_t*>(block),
                      t->half + h.dataStart + headerOffset, flags);
  sendLargeBlock(t, block, size);
  LocalFree(block);
}

// An image command whose fixed fields (opening with the pixel-store header slot) are
// in f, inline with the image packed after them; false when it outgrows the half.
bool sendImageInline(ThreadRecord* t, uint16_t opcode, const Fixed& f, uint64_t d, uint64_t w, uint64_t h,
                     uint32_t format, uint32_t type, const void* pixels, uint32_t flags) {
  ContextRecord* ctx = t->context;
  const uint64_t fixedPart = kRenderHeaderBytes + f.size;
  const uint64_t total = d > glproto::kMaxImageBytes ? UINT64_MAX : (fixedPart + d + 3) & ~uint64_t(3);
  if (total > ctx->largestInline) return false;
  sendInline(t, opcode, f, total, [&](uint8_t* image) {
    std::memset(image, 0, size_t(total - fixedPart));
    packImageForRequest(*ctx, w, h, format, type, d ? pixels : nullptr, image, image - f.size, flags);
  });
  return true;
}

// The large form: the fixed fields at the data start, the image out of line.
void sendImageLarge(ThreadRecord* t, uint16_t opcode, const Fixed& f, uint64_t d, uint64_t w, uint64_t h,
                    uint32_t format, uint32_t type, const void* pixels, uint32_t flags) {
  writeLargeHeader(t, opcode, f);
  sendLargeImage(t, d, w, h, format, type, pixels, 8, flags);
}

void sendImage(ThreadRecord* t, uint16_t opcode, const Fixed& f, uint64_t d, uint64_t w, uint64_t h, uint32_t format,
               uint32_t type, const void* pixels) {
  if (!sendImageInline(t, opcode, f, d, w, h, format, type, pixels, 0))
    sendImageLarge(t, opcode, f, d, w, h, format, type, pixels, 0);
}

// glTexImage1D and glTexImage2D: the pixel-store header, the fixed fields, then the
// image tightly packed; out of line when the command outgrows the half.
void texImage(uint16_t opcode, uint32_t target, int32_t level, int32_t components, int32_t width, int32_t height,
              int32_t border, uint32_t format, uint32_t type, const void* pixels) {
  ThreadRecord* t = enter();
  if (!t) return;
  ContextRecord* ctx = t->context;
  const uint64_t d = imageBytes(uint32_t(ctx->unpackAlignment), width, height, format, type);
  const uint64_t w = width > 0 ? uint64_t(width) : 0, h = height > 0 ? uint64_t(height) : 0;
  if (refusedInsideRing(t)) return;
  constexpr uint32_t kStore = uint32_t(sizeof(glproto::PixelStoreHeader));
  Fixed f;
  f.size = kStore;
  std::memset(f.bytes, 0, kStore);
  f.add(target).add(uint32_t(level)).add(uint32_t(components)).add(uint32_t(width)).add(uint32_t(height));
  f.add(uint32_t(border)).add(format).add(type);
  sendImage(t, opcode, f, d, w, h, format, type, pixels);
}

// ---- DrawPixels ----

// The fixed fields of a DrawPixels command: the pixel-store header naming the band,
// width (or a band's pixels a row), height (or its rows), row offset, band, format, type.
Fixed drawPixelsFields(uint32_t band, uint32_t width, uint32_t height, uint32_t rowOffset, uint32_t format,
                       uint32_t type) {
  Fixed f;
  const glproto::PixelStoreHeader store = tightStore(band);
  std::memcpy(f.bytes, &store, sizeof store);
  f.size = uint32_t(sizeof store);
  f.add(width).add(height).add(rowOffset).add(band).add(format).add(type);
  return f;
}

constexpr uint32_t kProbeBand = 1, kFirstBand = 2;

// What the banded transfer does after the probe.
enum class BandPlan { Nothing, Fallback, Bands };

// The record is used only when the probe came back without error and the record is
// one a server wrote: flags of 0 or 1, finite zooms, for this image's kind of format,
// with zooms the bands can widen by.
BandPlan planBands(bool answered, const glproto::DrawPixelsInfo& info, bool colour, int32_t& zx, int32_t& zy) {
  if (!answered) return BandPlan::Fallback;
  const uint32_t flags[] = {info.rasterValid, info.renderMode, info.feedbackMode,
                            info.directOk,    info.isRGB,      info.index4};
  for (uint32_t f : flags)
    if (f > 1) return BandPlan::Fallback;
  const float fx = std::bit_cast<float>(info.zoomX), fy = std::bit_cast<float>(info.zoomY);
  if (!std::isfinite(fx) || !std::isfinite(fy)) return BandPlan::Fallback;
  if (!info.rasterValid) return BandPlan::Nothing;
  if (!info.renderMode || !info.directOk || info.isRGB != uint32_t(colour)) return BandPlan::Fallback;
  if (!colour && !info.index4) return BandPlan::Fallback;
  zx = glproto::zoom16(fx);
  zy = glproto::zoom16(fy);
  return zx > 0 && zy > 0 ? BandPlan::Bands : BandPlan::Fallback;
}

// The most columns whose zoomed row fits in widest pixels.
int64_t croppedWidth(int32_t zx, int64_t width, int64_t widest) {
  if (glproto::zoomedExtent(zx, width) <= widest) return width;
  int64_t lo = 0, hi = width;  // extent(lo) fits, extent(hi) does not
  while (hi - lo > 1) {
    const int64_t mid = lo + (hi - lo) / 2;
    (glproto::zoomedExtent(zx, mid) <= widest ? lo : hi) = mid;
  }
  return lo;
}

// The bands themselves: each source row, top row first, packed through the pack step,
// widened by zoom x into 32-bit pixels in a half of the client buffer and sent as one
// band command naming the half. When zoom y lies in [1, 2) rows (and their extra
// copies) gather in a half; otherwise each band holds one row that the server draws
// as many times as the band has rows (zoom y's cover, in bands whose rows would fit in
// a half). False when no column fits in a half.
bool sendBands(ThreadRecord* t, const ClientBuffer& cb, int64_t width, int64_t height, uint32_t format,
               const uint8_t* pixels, int32_t zx, int32_t zy) {
  ContextRecord* ctx = t->context;
  const bool colour = format != kColorIndex;
  const int64_t halfBytes = cb.size / 2;
  const int64_t widest = int64_t(cb.size / 8) - (colour ? 1 : 2);
  const int64_t w = croppedWidth(zx, width, widest);
  if (w <= 0) return false;
  const int64_t count = glproto::zoomedExtent(zx, w), rowBytes = 4 * count;
  const int64_t T = glproto::zoomedExtent(zy, height);
  if (count == 0 || T == 0) return true;
  auto* packed = static_cast<uint8_t*>(LocalAlloc(LMEM_FIXED, SIZE_T(4 * w)));
  if (!packed) {
    recordError(ctx, kGlOutOfMemory);
    return true;
  }
  // The caller's layout for addressing; each row is packed as an image of its own.
  const Layout l = unpackLayout(*ctx);
  Layout row{};
  const uint64_t group = formatComponents(format);
  const uint64_t distance = getImageWidthBytes(*ctx, width, format, kUnsignedByte);
  const uint8_t* first = pixels + l.skipRows * distance + l.skipPixels * group;

  uint32_t band = kFirstBand;
  int64_t sent = 0, kept = 0, space = 0;
  uint8_t* at = nullptr;
  auto open = [&] {
    at = cb.address + (band % 2) * halfBytes;
    space = halfBytes;
  };
  auto send = [&](int64_t rows) {
    sendDrawPixelsChunk(t, uint32_t(count), uint32_t(rows), uint32_t(T - sent - rows), format, kUnsignedByte, band);
    sent += rows;
    ++band;
    space = 0;
  };
  auto widen = [&](uint8_t* out) {
    glproto::ZoomStepper xs = glproto::ZoomStepper::start(zx);
    for (int64_t x = 0; x < w; ++x) {
      uint32_t p;
      if (colour) std::memcpy(&p, packed + 4 * x, 4), p &= 0x00FFFFFF;
      else p = packed[x];
      for (int32_t n = xs.next(); n > 0; --n) put32(out, p);
    }
  };
  const bool oneToOne = zy >> 16 == 1;
  for (int64_t y = height; y-- > 0;) {
    // Source row y (counted from the bottom) covers the output rows its zoom gives.
    const int64_t reps = glproto::zoomedExtent(zy, y + 1) - glproto::zoomedExtent(zy, y);
    if (reps <= 0) continue;
    packImage(row, uint64_t(w), 1, format, kUnsignedByte, first + uint64_t(y) * distance, packed, kPackPixelWords);
    if (!oneToOne) {
      // The row drawn reps times, in bands whose rows would all fit in a half.
      for (int64_t left = reps; left > 0;) {
        const int64_t n = std::min(left, std::max<int64_t>(1, halfBytes / rowBytes));
        open();
        widen(at);
        send(n);
        left -= n;
      }
      continue;
    }
    for (int64_t i = 0; i < reps; ++i) {
      if (space < rowBytes) {
        if (kept) send(kept);
        kept = 0;
        open();
      }
      if (i > 0 && kept > 0) std::memcpy(at, at - rowBytes, size_t(rowBytes));
      else widen(at);
      at += rowBytes;
      space -= rowBytes;
      ++kept;
    }
    // Room for the next source row and its copy, or the band goes.
    if (space < 2 * rowBytes) {
      send(kept);
      kept = 0;
    }
  }
  if (kept) send(kept);
  LocalFree(packed);
  return true;
}

// A DrawPixels image that does not fit in a half, through the client buffer under the
// system-wide mutex when the probe allows it, else as one large command.
void drawPixelsBanded(ThreadRecord* t, const Fixed& large, int64_t width, int64_t height, uint32_t format,
                      uint32_t type, const void* pixels, uint64_t d) {
  const ClientBuffer cb = clientBuffer();
  const bool colour = format == kRGB || format == kRGBA;
  const uint64_t w = uint64_t(width), h = height > 0 ? uint64_t(height) : 0;
  auto fallback = [&] { sendImageLarge(t, kDrawPixelsOp, large, d, w, h, format, type, pixels, kPackPixelWords); };
  if (type != kUnsignedByte || !(colour || format == kColorIndex) || !pixels || h == 0 || !cb.address || !cb.mutex ||
      cb.size < sizeof(glproto::DrawPixelsInfo) * 8)
    return fallback();
  WaitForSingleObject(cb.mutex, INFINITE);
  // A sentinel no server writes: a probe that writes no record leaves it there.
  std::memset(cb.address, 0xFF, sizeof(glproto::DrawPixelsInfo));
  const bool answered = sendDrawPixelsChunk(t, 1, 1, 0, format, type, kProbeBand);
  glproto::DrawPixelsInfo info;
  std::memcpy(&info, cb.address, sizeof info);
  int32_t zx = 0, zy = 0;
  switch (planBands(answered, info, colour, zx, zy)) {
    case BandPlan::Nothing: break;
    case BandPlan::Fallback: fallback(); break;
    case BandPlan::Bands:
      if (!sendBands(t, cb, width, int64_t(h), format, static_cast<const uint8_t*>(pixels), zx, zy)) fallback();
      break;
  }
  ReleaseMutex(cb.mutex);
}

}  // namespace

uint64_t getImageWidthBytes(const ContextRecord& c, int64_t width, uint32_t format, uint32_t type) {
  if (type == kBitmapType) {
    DbgPrint("getImageWidthBytes error: does not handle BITMAP format\n");
    return 1;
  }
  const uint64_t w = width > 0 ? uint64_t(width) : 0;
  return rowDistance(unpackLayout(c), w, uint64_t(formatComponents(format)) * typeBytes(type));
}

void unpackReplyImage(const ContextRecord& c, uint64_t width, uint64_t height, uint32_t format, uint32_t type,
                      const uint8_t* reply, uint8_t* destination) {
  const Layout l = packLayout(c);
  const uint64_t group = uint64_t(formatComponents(format)) * typeBytes(type), rowBytes = width * group;
  if (rowBytes == 0 || height == 0) return;
  const uint64_t replyRow = alignUp(rowBytes, 4), distance = rowDistance(l, width, group);
  uint8_t* first = destination + l.skipRows * distance + l.skipPixels * group;
  if (distance == replyRow && rowBytes == replyRow) {
    std::memcpy(first, reply, size_t(rowBytes * height));
    return;
  }
  for (uint64_t y = 0; y < height; ++y) std::memcpy(first + y * distance, reply + y * replyRow, size_t(rowBytes));
}

void unpackReplyBitmap(const ContextRecord& c, uint64_t width, uint64_t height, uint32_t format,
                       const uint8_t* reply, uint8_t* destination) {
  const Layout l = packLayout(c);
  const uint64_t components = formatComponents(format), bits = width * components;
  if (bits == 0 || height == 0) return;
  const uint64_t inRow = (bits + 7) / 8, replyRow = alignUp(inRow, 4);
  const uint64_t distance = bitmapRowDistance(l, width, components);
  const uint64_t skipBits = l.skipPixels * components;
  const uint32_t p = uint32_t(skipBits % 8);
  const uint64_t touched = (p + bits + 7) / 8;
  uint8_t* row = destination + l.skipRows * distance + skipBits / 8;
  for (uint64_t y = 0; y < height; ++y, row += distance, reply += replyRow) {
    for (uint64_t j = 0; j < touched; ++j) {
      // Image bits 8j - p .. 8j - p + 7 land in byte j, MSB first.
      uint32_t v = 0, mask = 0;
      if (j < inRow) v |= uint32_t(reply[j]) >> p;
      if (p && j > 0) v |= (uint32_t(reply[j - 1]) << (8 - p)) & 0xFF;
      for (uint32_t k = 0; k < 8; ++k) {
        const int64_t at = int64_t(8 * j + k) - p;
        if (at >= 0 && uint64_t(at) < bits) mask |= 0x80u >> k;
      }
      uint32_t old = l.lsbFirst ? kReversedBits[row[j]] : row[j];
      const uint8_t merged = uint8_t((old & ~mask) | (v & mask));
      row[j] = l.lsbFirst ? kReversedBits[merged] : merged;
    }
  }
}

int sendDrawPixelsChunk(ThreadRecord* t, uint32_t count, uint32_t rows, uint32_t rowOffset, uint32_t format,
                        uint32_t type, uint32_t band) {
  endPendingPrimitive(t);
  if (!t->half || !t->context) return 0;
  writeLargeHeader(t, kDrawPixelsOp, drawPixelsFields(band, count, rows, rowOffset, format, type));
  GLHalfHeader& h = header(t->half);
  h.error = 0;
  const int r = sendLargeBlock(t, nullptr, 0);
  return r > 0 && header(t->half).error == 0;
}

namespace gl {

void glCallLists(GLsizei n, GLenum type, const GLvoid* lists) {
  ThreadRecord* t = enter();
  if (!t) return;
  ContextRecord* ctx = t->context;
  uint64_t s = callListsBytes(n, type);
  if (s > kLargeCommandLimit) return recordError(ctx, kGlOutOfMemory);
  if (!lists) s = 0;
  Fixed f;
  f.add(uint32_t(n)).add(uint32_t(type));
  uint64_t total = (kRenderHeaderBytes + f.size + s + 3) & ~uint64_t(3);
  if (total <= ctx->largestInline) {
    sendInline(t, op("glCallLists"), f, total, [&](uint8_t* p) {
      if (s) std::memcpy(p, lists, size_t(s));
    });
  } else {
    writeLargeHeader(t, op("glCallLists"), f);
    sendLargeData(t, lists, s);
  }
  forgetMirror(ctx);
}

// The 32 x 32 mask, always inline: a pixel-store header of the tight layout, then the
// rows as packed (the alignment's padding reserved and zero).
void glPolygonStipple(const GLubyte* mask) {
  ThreadRecord* t = enter();
  if (!t) return;
  ContextRecord* ctx = t->context;
  const uint32_t header = uint32_t(sizeof(glproto::PixelStoreHeader));
  const uint32_t image = uint32_t(32 * alignUp(4, uint32_t(ctx->unpackAlignment)));
  const uint32_t total = kRenderHeaderBytes + header + image;
  if (refusedInsideRing(t) || !mask) return;
  uint8_t* at = reserveRender(t, total);
  if (!at) return;
  putHeader(at, total, op("glPolygonStipple"));
  const glproto::PixelStoreHeader store = tightStore();
  std::memcpy(at + kRenderHeaderBytes, &store, header);
  uint8_t* rows = at + kRenderHeaderBytes + header;
  std::memset(rows, 0, image);
  packBitmap(unpackLayout(*ctx), 32, 32, 1, mask, rows);
}

// The bitmap as a GL_COLOR_INDEX GL_BITMAP image after the six arguments.
void glBitmap(GLsizei width, GLsizei height, GLfloat xorig, GLfloat yorig, GLfloat xmove, GLfloat ymove,
              const GLubyte* bitmap) {
  ThreadRecord* t = enter();
  if (!t) return;
  const uint64_t d = imageBytes(uint32_t(t->context->unpackAlignment), width, height, kColorIndex, kBitmapType);
  const uint64_t w = width > 0 ? uint64_t(width) : 0, h = height > 0 ? uint64_t(height) : 0;
  if (refusedInsideRing(t)) return;
  constexpr uint32_t kStore = uint32_t(sizeof(glproto::PixelStoreHeader));
  Fixed f;
  f.size = kStore;
  std::memset(f.bytes, 0, kStore);
  f.add(int32_t(width)).add(int32_t(height)).add(xorig).add(yorig).add(xmove).add(ymove);
  sendImage(t, op("glBitmap"), f, d, w, h, kColorIndex, kBitmapType, bitmap);
}

// Inline with the image packed as the server draws it (one-byte RGB and RGBA as 32-bit
// pixels, top row first); larger images in bands through the client buffer outside
// list compilation, else as one large command.
void glDrawPixels(GLsizei width, GLsizei height, GLenum format, GLenum type, const GLvoid* pixels) {
  ThreadRecord* t = enter();
  if (!t) return;
  ContextRecord* ctx = t->context;
  const uint64_t d = imageBytes(uint32_t(ctx->unpackAlignment), width, height, format, type);
  const uint64_t w = width > 0 ? uint64_t(width) : 0, h = height > 0 ? uint64_t(height) : 0;
  if (refusedInsideRing(t)) return;
  const Fixed f = drawPixelsFields(0, uint32_t(width), uint32_t(height), 0, format, type);
  if (sendImageInline(t, kDrawPixelsOp, f, d, w, h, format, type, pixels, kPackPixelWords)) return;
  if (width > 0 && d <= glproto::kMaxImageBytes && !ctx->compilingList && clientBuffer().address)
    drawPixelsBanded(t, f, width, height, format, type, pixels, d);
  else
    sendImageLarge(t, kDrawPixelsOp, f, d, w, h, format, type, pixels, kPackPixelWords);
}

void glTexImage1D(GLenum target, GLint level, GLint components, GLsizei width, GLint border, GLenum format,
                  GLenum type, const GLvoid* pixels) {
  texImage(op("glTexImage1D"), target, level, components, width, 1, border, format, type, pixels);
}
void glTexImage2D(GLenum target, GLint level, GLint components, GLsizei width, GLsizei height, GLint border,
                  GLenum format, GLenum type, const GLvoid* pixels) {
  texImage(op("glTexImage2D"), target, level, components, width, height, border, format, type, pixels);
}

void glMap1d(GLenum target, GLdouble u1, GLdouble u2, GLint stride, GLint order, const GLdouble* points) {
  map1(op("glMap1d"), target, u1, u2, stride, order, points);
}
void glMap1f(GLenum target, GLfloat u1, GLfloat u2, GLint stride, GLint order, const GLfloat* points) {
  map1(op("glMap1f"), target, u1, u2, stride, order, points);
}
void glMap2d(GLenum target, GLdouble u1, GLdouble u2, GLint ustride, GLint uorder, GLdouble v1, GLdouble v2,
             GLint vstride, GLint vorder, const GLdouble* points) {
  map2(op("glMap2d"), target, u1, u2, ustride, uorder, v1, v2, vstride, vorder, points);
}
void glMap2f(GLenum target, GLfloat u1, GLfloat u2, GLint ustride, GLint uorder, GLfloat v1, GLfloat v2,
             GLint vstride, GLint vorder, const GLfloat* points) {
  map2(op("glMap2f"), target, u1, u2, ustride, uorder, v1, v2, vstride, vorder, points);
}
void glPixelMapfv(GLenum map, GLint mapsize, const GLfloat* values) {
  pixelMap(op("glPixelMapfv"), map, mapsize, values);
}
void glPixelMapuiv(GLenum map, GLint mapsize, const GLuint* values) {
  pixelMap(op("glPixelMapuiv"), map, mapsize, values);
}
void glPixelMapusv(GLenum map, GLint mapsize, const GLushort* values) {
  pixelMap(op("glPixelMapusv"), map, mapsize, values);
}

}  // namespace gl
}  // namespace qxglclt
