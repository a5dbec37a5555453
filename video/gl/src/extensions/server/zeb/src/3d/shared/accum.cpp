// The accumulation buffer: host memory of two words a pixel, four 16-bit fields for
// values in [-1, 1], filled from the colour buffer through the image read-back and
// returned to it as point packets of the span program.
#include <algorithm>
#include <bit>
#include <cstring>

#include "ninternal.h"
#include "zeb/zebmath.h"
#include "system/qxl/qxl.h"

using namespace qxhw;

namespace {

constexpr int kAccumSlot = 6;
constexpr uint32_t kSelectColor = 0x3;
constexpr uint32_t kSelectAlpha = 0xff0000;
// Most pixels one packet carries; emitChunks splits longer rows.
constexpr int32_t kSpanChunk = 255;
// 1 / 65535 as the single-precision constant 0x37800080.
const float kFieldRecip = std::bit_cast<float>(0x37800080u);
constexpr float kByteRecip = 1.0f / 255.0f;

GLBuffer* slotBuffer(const NBufferSlot* s) { return s ? s->buffer : nullptr; }
GLBuffer* drawTarget(const NContext* c) {
  return c->d.drawTargetCount ? slotBuffer(c->d.drawTargets[c->d.currentDrawTarget & 3]) : nullptr;
}
GLBuffer* alphaOfDrawTarget(const NContext* c) {
  return slotBuffer(c->d.drawCompanions[c->d.currentDrawTarget & 3]);
}

// u = ((int)(v x 65535 + 65535)) >> 1 in 16 bits: values past [-1, 1] wrap.
uint32_t encode(float v) { return uint32_t(_NTruncToInt(v * 65535.0f + 65535.0f) >> 1) & 0xffff; }
// Maps 0 to -1 and 65535 to 1. Zero has no exact code: encode(0) gives 32767, which comes back as
// -1/65535.
float decode(uint32_t u) { return float(int32_t(2 * u) - 65535) * kFieldRecip; }

// The four fields of a pixel: red, green, blue, alpha.
void unpackFields(const uint32_t* p, float* v) {
  v[0] = decode(p[0] >> 16);
  v[1] = decode(p[0] & 0xffff);
  v[2] = decode(p[1] >> 16);
  v[3] = decode(p[1] & 0xffff);
}
// The low halves are ORed in unmasked, so each u must already fit 16 bits, as encode guarantees.
void packFields(uint32_t* p, const uint32_t* u) {
  p[0] = u[0] << 16 | u[1];
  p[1] = u[2] << 16 | u[3];
}

// Assembles the pixel byte by byte, lowest first, so the row needs no alignment for the element
// size.
uint32_t element(const uint8_t* row, int32_t i, uint32_t bytes) {
  const uint8_t* p = row + size_t(i) * bytes;
  switch (bytes) {
    case 1: return p[0];
    case 2: return uint32_t(p[0]) | uint32_t(p[1]) << 8;
    default:
      return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
  }
}
// Rounds up to the sizes element can read: 15 bits take 2 bytes, 24 take 4. A null buffer counts
// as 32 bits.
uint32_t elementBytes(const GLBuffer* b) {
  uint32_t bits = b ? b->bitsPerElement : 32;
  return bits <= 8 ? 1 : bits <= 16 ? 2 : 4;
}

// The part of the screen the operation covers, maximum corner exclusive: the window
// (origin ox, oy) cut to the screen on all four edges and to the accumulation buffer,
// which holds the window's on-screen part. Accumulation pixel (x, y) of the screen is at
// base + (y - ay) x stride + (x - ax) x 8.
struct Area {
  GLBuffer* accum;
  uint8_t* base;
  uint32_t stride;
  int32_t ox, oy;
  int32_t x0, y0, x1, y1;
  int32_t width() const { return x1 - x0; }
  uint32_t* pixel(int32_t x, int32_t y) const {
    // x and y are screen coordinates inside the area; a smaller one would wrap in size_t. With the
    // origin at (100, 50) and a stride of 1600, pixel (103, 52) is at 2 x 1600 + 3 x 8 = 3224.
    size_t at = size_t(y - accum->yOrigin) * stride + size_t(x - accum->xOrigin) * 8;
    return reinterpret_cast<uint32_t*>(base + at);
  }
};

// Returns false, leaving a untouched, when a buffer or its memory is absent or nothing overlaps. A
// window at x = -20, 100 wide, over an accumulation buffer at 0, 80 wide, gives x from 0 to 80 on
// a wide enough screen.
bool accumArea(NContext* c, const GLBuffer* window, Area& a) {
  const NBufferSlot& s = c->d.slots[kAccumSlot];
  GLBuffer* accum = s.buffer;
  if (!accum || !window || !s.base) return false;
  void* binding = window->device ? window->device->binding : nullptr;
  // Without the size service the screen counts as 0 wide, so the area is empty and the operation
  // does nothing.
  const int64_t sw =
      nHostServices.getScreenWidth ? int64_t(nHostServices.getScreenWidth(binding)) : 0;
  const int64_t sh =
      nHostServices.getScreenHeight ? int64_t(nHostServices.getScreenHeight(binding)) : 0;
  const int64_t x0 = std::max<int64_t>({window->xOrigin, 0, accum->xOrigin});
  const int64_t y0 = std::max<int64_t>({window->yOrigin, 0, accum->yOrigin});
  // Summed in 64 bits, since origin plus width could overflow 32.
  const int64_t x1 = std::min<int64_t>(
      {int64_t(window->xOrigin) + window->width, sw, int64_t(accum->xOrigin) + accum->width});
  const int64_t y1 = std::min<int64_t>(
      {int64_t(window->yOrigin) + window->height, sh, int64_t(accum->yOrigin) + accum->height});
  if (x1 <= x0 || y1 <= y0) return false;
  a = Area{accum, static_cast<uint8_t*>(s.base), s.stride, window->xOrigin, window->yOrigin,
           int32_t(x0), int32_t(y0), int32_t(x1), int32_t(y1)};
  return true;
}

// True when screen pixel (x, y) lies in a clip rectangle (window coordinates).
bool visible(NContext* c, const Area& a, bool inside, int32_t x, int32_t y) {
  // inside is the answer of wholeAreaVisible, taken once per operation; when true it spares the
  // rectangle search for each pixel.
  return inside || _NRectInClipRects(c, x - a.ox, y - a.oy, x - a.ox, y - a.oy);
}
bool wholeAreaVisible(NContext* c, const Area& a) {
  // The far corner goes in inclusive, hence the -1. An area covered only by several rectangles
  // together gives false, which merely leads to the test per pixel.
  return _NRectInClipRects(c, a.x0 - a.ox, a.y0 - a.oy, a.x1 - 1 - a.ox, a.y1 - 1 - a.oy) != 0;
}

// Everything queued so far reaches the board before its pixels are read; what follows
// goes in packets of its own.
void commitQueued(NContext* c) {
  if (NUcodeBlock* b = c->currentBlock) qxQueueSubmit(b, &b->openHeader, &b->itemCount);
  for (NUcodeBlock& b : c->blocks) b.itemCount = 255;
}

// One packet of the span program for n pixels from screen x (y fixed).
void emitSpan(NUcodeBlock* block, const QxUcode& program, int32_t x, int32_t y, int32_t n,
              const uint32_t* pixels, const uint8_t* alpha, bool bytes) {
  const uint32_t sw = program.surfaceCount;
  const uint32_t itemWords = alpha ? 3 : 2;
  // Counts the header word and every block copied below; it must change together with those
  // copies, or the reservation no longer matches what is written.
  const uint32_t lead =
      1 + sw + program.iCnt + program.clipCount + program.writeMaskFlag + program.constCount;
  uint32_t* p = qxQueueReserve(block, &block->openHeader, &block->itemCount,
                               4 * (lead + uint32_t(n) * itemWords));
  // Nothing has been written yet, so a failed reservation just drops this piece of the row.
  if (!p) return;
  *p++ = uint32_t(n) << PKT_ITEMS_SHIFT | (program.header & 0xffffff);
  for (uint32_t i = 0; i < sw; ++i) *p++ = program.surfaces[i];
  for (uint32_t i = 0; i < program.iCnt; ++i) *p++ = program.ins[i];
  for (uint32_t i = 0; i < program.clipCount; ++i) *p++ = program.clip[i];
  if (program.writeMaskFlag) *p++ = program.writeMask;
  for (uint32_t i = 0; i < program.constCount; ++i) *p++ = program.consts[i];
  // An item is the colour, the alpha if given, then the position. An 8-bit pixel is repeated in
  // three bytes, 0x5a as 0x5a5a5a. The position has y above x, shifted by 3: x = 5, y = 2 gives
  // 0x100028.
  for (int32_t i = 0; i < n; ++i) {
    *p++ = bytes ? (pixels[i] & 0xff) * 0x010101u : pixels[i];
    if (alpha) *p++ = uint32_t(alpha[i]) * 0x10101u;
    *p++ = (uint32_t(y) << 16 | (uint32_t(x + i) & 0x1fff)) << 3;
  }
  // Marks the packet full, as commitQueued does, so later items do not join it.
  block->itemCount = 255;
}

void emitChunks(NUcodeBlock* block, const QxUcode& program, int32_t x, int32_t y, int32_t n,
                const uint32_t* pixels, const uint8_t* alpha, bool bytes) {
  // A row of 600 pixels goes out as 255, 255 and 90; pixels and alpha advance in step with x.
  for (int32_t done = 0; done < n; done += kSpanChunk)
    emitSpan(block, program, x + done, y, std::min(kSpanChunk, n - done), pixels + done,
             alpha ? alpha + done : nullptr, bytes);
}

}  // namespace

// Tests whether one clip rectangle alone holds the box. x1 and y1 are inclusive while the
// rectangle's far edges are exclusive: {0, 0, 10, 10} accepts x1 = 9 but not 10. With no
// rectangles the answer is 0.
int _NRectInClipRects(NContext* c, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
  const NDerivedState& d = c->d;
  const uint32_t n = std::min<uint32_t>(d.clipRectCount, kMaxClipRects);
  for (uint32_t i = 0; i < n; ++i) {
    const int32_t* r = d.clipRects[i];
    if (r[0] <= x0 && x1 < r[2] && r[1] <= y0 && y1 < r[3]) return 1;
  }
  return 0;
}

void _NWriteSpanPixels(NContext* c, int32_t x, int32_t y, int32_t count, const uint32_t* pixels,
                       const uint8_t* alphaBytes) {
  NUcodeBlock* block = c->currentBlock;
  GLBuffer* read = slotBuffer(c->d.readBuffer);
  if (!block || !read || count <= 0) return;
  QxUcode program;
  if (!qxg_ConstructQxSpanUcode(block, &program, alphaBytes != nullptr)) return;
  // The caller passes window coordinates; the packets need screen coordinates.
  x += read->xOrigin;
  y += read->yOrigin;
  GLBuffer* target = drawTarget(c);
  const bool bytes = target && target->bitsPerElement <= 8;
  if (!program.clipCount) {
    emitChunks(block, program, x, y, count, pixels, alphaBytes, bytes);
    return;
  }
  // The program clips to one rectangle: the row goes once per clip rectangle it
  // crosses, each piece under its own rectangle.
  const int32_t gx = target ? target->xOrigin : 0, gy = target ? target->yOrigin : 0;
  // Clip rectangles are relative to the window, so the draw target's origin is added to each edge
  // before comparing with the row.
  const uint32_t n = std::min<uint32_t>(c->d.clipRectCount, kMaxClipRects);
  for (uint32_t k = 0; k < n; ++k) {
    const int32_t* r = c->d.clipRects[k];
    if (y < r[1] + gy || y >= r[3] + gy) continue;
    // A row at x = 100 of 50 pixels under a rectangle from 120 to 130 gives left 120, right 130
    // and skip 20, so each pixel keeps its place on the screen.
    const int32_t left = std::max(x, r[0] + gx), right = std::min(x + count, r[2] + gx);
    if (right <= left) continue;
    // The pixels lie on the screen: a minimum corner above or left of it is 0 there.
    const int32_t top = std::max(r[1] + gy, 0);
    // Both clip words use the layout of the item position. The program is a local copy, so it can
    // be patched again for the next rectangle.
    program.clip[0] = (uint32_t(top) << 16 | uint32_t(left)) << 3;
    program.clip[1] = (uint32_t(r[3] + gy) << 16 | uint32_t(right)) << 3;
    const int32_t skip = left - x;
    emitChunks(block, program, left, y, right - left, pixels + skip,
               alphaBytes ? alphaBytes + skip : nullptr, bytes);
  }
}

void _NAccumMem(int operation, float value) {
  NContext* c = nLib.currentNContext;
  if (!c || colorIndexMode(c)) return;
  // These calls come before the read buffer, draw targets and alpha mask are taken from the
  // derived state.
  _NValReadBuffer(c);
  _NValDrawBuffers(c);
  _NValFeatureBits(c);
  _NValWriteMasks(c);
  if (NPipe* p = c->d.currentPipe) p->front.feature = p->back.feature = c->d.feature[0];
  GLBuffer* read = slotBuffer(c->d.readBuffer);
  Area a;
  // The read buffer's window sets the area for all operations, even those that touch only the
  // accumulation buffer.
  if (!read || !accumArea(c, read, a)) return;
  const int32_t w = std::min<int32_t>(a.width(), 1280 * 1024);
  const bool inside = wholeAreaVisible(c, a);
  GLBuffer* alpha = alphaOfDrawTarget(c);
  // Colour format: channel maxima and units (attribute 109).
  const uint32_t* fmt = attrPtr(c, 109);
  uint32_t max[3], shift[3];
  float recip[3];
  for (int k = 0; k < 3; ++k) {
    max[k] = fmt[1 + k];
    // countr_zero(0) is 32, an undefined shift for a 32-bit pixel, so a channel without a unit
    // gets 0. A unit of 0x800 gives 11.
    shift[k] = fmt[4 + k] ? uint32_t(std::countr_zero(fmt[4 + k])) : 0;
    recip[k] = 1.0f / float(max[k]);
  }
  uint32_t* rowA = arenaBuffer<uint32_t>(AB_IMAGE_A);
  uint32_t* rowB = arenaBuffer<uint32_t>(AB_IMAGE_B);
  switch (operation) {
    case 0:
    case 1: {
      // Must precede getImage, or the read-back could miss drawing that is still queued.
      commitQueued(c);
      auto getImage = nHostServices.getImage;
      if (!getImage) return;
      const uint32_t bytes = elementBytes(read);
      // Bits 2 and 3 of the buffer code select the source; if neither is set, the general colour
      // selector is used.
      const uint32_t selector = (read->kindCode & 0xc) ? (read->kindCode & 0xc) : kSelectColor;
      for (int32_t y = a.y0; y < a.y1; ++y) {
        getImage(read, selector, a.x0, y, w, 1, rowA);
        // Alpha arrives as one 32-bit word a pixel, of which the low byte counts.
        if (alpha) getImage(alpha, kSelectAlpha, a.x0, y, w, 1, rowB);
        const uint8_t* row = reinterpret_cast<const uint8_t*>(rowA);
        for (int32_t i = 0; i < w; ++i) {
          if (!visible(c, a, inside, a.x0 + i, y)) continue;
          const uint32_t px = element(row, i, bytes);
          float t[4];
          // Scales the channel to [0, 1] before weighting: 31 of a maximum of 31, with a value of
          // 0.5, contributes 0.5.
          for (int k = 0; k < 3; ++k) t[k] = value * (float((px >> shift[k]) & max[k]) * recip[k]);
          t[3] = value * (alpha ? float(rowB[i] & 0xff) * kByteRecip : 0.0f);
          uint32_t* acc = a.pixel(a.x0 + i, y);
          uint32_t u[4];
          // Operation 1 replaces the stored fields; operation 0 adds to them.
          if (operation == 1) {
            for (int k = 0; k < 4; ++k) u[k] = encode(t[k]);
          } else {
            float old[4];
            unpackFields(acc, old);
            for (int k = 0; k < 4; ++k) u[k] = encode(old[k] + t[k]);
          }
          packFields(acc, u);
        }
      }
      break;
    }
    case 2: {
      GLBuffer* target = drawTarget(c);
      const uint32_t bufferMask = target && target->bitsPerElement <= 8 ? 0xffu : 0xffffffu;
      // The board keeps the colour outside the write mask; the row carries none of it.
      const uint32_t mask = attrWord(c, 132) & bufferMask;
      const uint32_t alphaMask = c->d.alphaWrite & 0xff;
      // The alpha scratch row is now used as packed bytes, the form _NWriteSpanPixels takes, not
      // as words.
      uint8_t* alphaBytes = alpha ? reinterpret_cast<uint8_t*>(rowB) : nullptr;
      for (int32_t y = a.y0; y < a.y1; ++y) {
        // Pixels outside the clip rectangles are skipped below but still lie in the row handed on,
        // so they must not hold the previous row's values.
        std::memset(rowA, 0, size_t(w) * 4);
        if (alphaBytes) std::memset(alphaBytes, 0, size_t(w));
        for (int32_t i = 0; i < w; ++i) {
          if (!visible(c, a, inside, a.x0 + i, y)) continue;
          float v[4];
          unpackFields(a.pixel(a.x0 + i, y), v);
          // Stored values may be negative; a colour buffer takes only [0, 1].
          for (float& f : v) f = std::clamp(f * value, 0.0f, 1.0f);
          uint32_t ch[3];
          // Colour is rounded and alpha truncated: 0.5 gives 16 of 31 for a channel, but 127 of
          // 255 for alpha.
          for (int k = 0; k < 3; ++k) ch[k] = uint32_t(_NTruncToInt(v[k] * float(max[k]) + 0.5f));
          rowA[i] = ((ch[1] << shift[1]) + (ch[2] << shift[2]) + (ch[0] << shift[0])) & mask;
          if (alphaBytes)
            alphaBytes[i] = uint8_t(uint32_t(_NTruncToInt(v[3] * 255.0f)) & alphaMask);
        }
        // The area's origin comes off here because _NWriteSpanPixels adds the read buffer's
        // origin, the same one, back on.
        _NWriteSpanPixels(c, a.x0 - a.ox, y - a.oy, w, rowA, alphaBytes);
      }
      break;
    }
    // Operations 3 and 4 rework the stored fields in place, with no read-back and no packets. The
    // product is clamped to [-1, 1] so that it cannot wrap in encode; the sum is passed on
    // unclamped.
    case 3:
    case 4:
      for (int32_t y = a.y0; y < a.y1; ++y)
        for (int32_t i = 0; i < w; ++i) {
          if (!visible(c, a, inside, a.x0 + i, y)) continue;
          uint32_t* acc = a.pixel(a.x0 + i, y);
          float v[4];
          unpackFields(acc, v);
          uint32_t u[4];
          for (int k = 0; k < 4; ++k)
            u[k] = encode(operation == 3 ? std::clamp(v[k] * value, -1.0f, 1.0f) : v[k] + value);
          packFields(acc, u);
        }
      break;
    default: break;
  }
}

void _NClearAccumMem() {
  NContext* c = nLib.currentNContext;
  if (!c) return;
  // The clip rectangles are the window's: its origin is the draw or read buffer's.
  GLBuffer* window = drawTarget(c);
  // Without a draw target or read buffer, the accumulation buffer stands in as its own window.
  if (!window) window = slotBuffer(c->d.readBuffer);
  if (!window) window = c->d.slots[kAccumSlot].buffer;
  Area a;
  if (!accumArea(c, window, a)) return;
  const float* colour = attrFloats(c, 173);
  uint32_t u[4];
  // The clear colour is encoded once and copied as the same 8 bytes to every visible pixel.
  for (int k = 0; k < 4; ++k) u[k] = encode(colour[k]);
  uint32_t pair[2];
  packFields(pair, u);
  const bool inside = wholeAreaVisible(c, a);
  for (int32_t y = a.y0; y < a.y1; ++y)
    for (int32_t x = a.x0; x < a.x1; ++x)
      if (visible(c, a, inside, x, y)) std::memcpy(a.pixel(x, y), pair, 8);
}

// Flushes pending texture blending first, even when no context is current, then hands the work to
// _NAccumMem. A buffer that is not in host memory is left alone.
void _NAccumBuffer(int operation, float value) {
  _NFlushTexBlendBuffer();
  NContext* c = nLib.currentNContext;
  if (!c) return;
  GLBuffer* accum = c->d.slots[kAccumSlot].buffer;
  if (!accum) {
    _NDebugPrint("_NAccumBuffer: null\n");
    return;
  }
  if (accum->storageKind == 1) _NAccumMem(operation, value);
}

// The argument is ignored: the clear colour comes from the context's state, and only a host-memory
// buffer is cleared.
void _NClearAccumBuffer(uint32_t) {
  NContext* c = nLib.currentNContext;
  if (!c) return;
  GLBuffer* accum = c->d.slots[kAccumSlot].buffer;
  if (!accum) {
    _NDebugPrint("_NClearAccumBuffer: null\n");
    return;
  }
  if (accum->storageKind == 1) _NClearAccumMem();
}
