// Clears: one area packet per buffer over the window's clip rectangles.
#include <algorithm>
#include <cstdint>

#include "3d/shared/nmath.h"
#include "qxrender.h"
#include "qxwriter.h"

using namespace qxhw;

namespace {

// Turns a clear request into area packets written into the current block's queue. N_Clear takes
// the mask in the order colour, depth, alpha, accumulation, stencil and works out a fill value and
// write mask for the buffers present. All but accumulation end in _NClearRects, which emits one
// packet with a rectangle per clip rectangle; depth goes through _NClearDepthRects, which may
// queue another packet first. The x, y, width and height arguments do not bound the main fill,
// whose area comes from clipRects.
constexpr uint32_t kAreaHeader = 0x440403;  // one surface word, one instruction, rgb0 per packet, areas
constexpr uint32_t kMoveRgb0 = 0x000C0404;  // MOVE rgb0 to the first pixmap

GLBuffer* slotBuffer(NContext* c, uint32_t slot) { return slot < 21 ? c->d.slots[slot].buffer : nullptr; }
bool hasSurface(const GLBuffer* b) { return b && b->device && b->device->surfacePresent; }

uint32_t* corners(uint32_t* p, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
  *p++ = cornerWord(x0, y0);
  *p++ = cornerWord(x1, y0);
  *p++ = cornerWord(x1, y1);
  *p++ = cornerWord(x0, y1);
  return p;
}

// The early return and the 64-bit shift cover every width: 24 gives 0xffffff, and 32 or more gives
// all ones.
uint32_t maxValue(uint32_t bits) { return bits >= 32 ? 0xffffffffu : uint32_t((uint64_t(1) << bits) - 1); }

// The write mask a clear of a buffer with these bits takes: 0 when nothing may be
// written, all ones when every bit may, else the mask itself.
uint32_t clearMask(uint32_t mask, uint32_t full) {
  // Bits outside the buffer are dropped before the comparison: 0xffffffff over 24 bits counts as
  // full and needs no mask word, while 0xff00 stays as it is.
  mask &= full;
  return mask == full ? 0xffffffffu : mask;
}
// Colour writes: the RGB mask (the index mask in colour-index mode, in the pixel's bits:
// the high four of a 4-bit pixel) over the buffer's colour bits.
uint32_t colorClearMask(NContext* c, const GLBuffer* b) {
  const uint32_t bits = b ? b->bitsPerElement : 32;
  if (colorIndexMode(c)) return clearMask(attrWord(c, 166), bits == 4 ? 0xf0u : std::min(maxValue(bits), 0xffu));
  return clearMask(attrWord(c, 132), bits >= 24 ? 0xffffffu : maxValue(bits));
}

}  // namespace

void _NClearRects(NContext* c, uint32_t slot, int32_t x, int32_t y, int32_t width, int32_t height,
                  uint32_t value, uint32_t writeMask) {
  GLBuffer* b = slotBuffer(c, slot);
  if ((x == 0 && y == 0 && width == 0 && height == 0) || !hasSurface(b)) return;
  NUcodeBlock* block = c->currentBlock;
  const uint32_t n = c->d.clipRectCount;
  const bool masked = writeMask != 0xffffffffu;
  // The size is in bytes: four leading words, four corner words per rectangle and one more word
  // for a mask. Three rectangles with a mask take 4 * 16 + 4 = 68 bytes, the 17 words written
  // below.
  uint32_t* p = qxQueueReserve(block, &block->openHeader, &block->itemCount, (n + 1) * 16 + (masked ? 4 : 0));
  *p++ = n << 24 | kAreaHeader | (masked ? PKT_WRITEMASK : 0);
  *p++ = qxPlaneWord(b);
  *p++ = kMoveRgb0 | (masked ? UI_WRITEMASK : 0);
  if (masked) {
    *p++ = writeMask;
    nLib.lastWriteMask = writeMask;
  }
  *p++ = value;
  const int32_t bx = b->xOrigin, by = b->yOrigin;
  NBufferSlot* ts = c->d.drawTargetCount ? c->d.drawTargets[c->d.currentDrawTarget & 3] : nullptr;
  GLBuffer* target = ts ? ts->buffer : nullptr;
  // This looks at the current draw target, not at the buffer being cleared.
  const bool fourBits = target && target->bitsPerElement == 4;
  const int32_t* vp = reinterpret_cast<const int32_t*>(attrPtr(c, 51));
  for (uint32_t i = 0; i < n; ++i) {
    int32_t x0 = c->d.clipRects[i][0] + bx, y0 = c->d.clipRects[i][1] + by;
    int32_t x1 = c->d.clipRects[i][2] + bx, y1 = c->d.clipRects[i][3] + by;
    if (fourBits) {
      // With bx = 10, vp[0] = 0 and vp[2] = 100, x0 is held to 9..111 and x1 to 9..112.
      x0 = std::min(std::max(x0, vp[0] + bx - 1), bx + vp[2] + 1);
      y0 = std::min(std::max(y0, vp[1] + by - 1), by + vp[3] + 1);
      x1 = std::max(std::min(x1, bx + vp[2] + 2), vp[0] + bx - 1);
      y1 = std::max(std::min(y1, by + vp[3] + 2), vp[1] + by - 1);
    }
    p = corners(p, x0, y0, x1, y1);
  }
  block->itemCount = 255;
}

void _NClearDepthRects(NContext* c, uint32_t slot, int32_t x, int32_t y, int32_t width,
                       int32_t height, uint32_t value) {
  GLBuffer* b = slotBuffer(c, slot);
  if ((x == 0 && y == 0 && width == 0 && height == 0) || !hasSurface(b)) return;
  GLBufferDevice* dev = b->device;
  if (dev->windowChanged) {
    // The flag is used up even when the conditions below skip the extra fill.
    dev->windowChanged = 0;
    if (dev->overlap == 0 && c->d.clipRectCount > 1) {
      const int32_t sw = nHostServices.getScreenWidth ? int32_t(nHostServices.getScreenWidth(dev->binding)) : 0;
      const int32_t sh = nHostServices.getScreenHeight ? int32_t(nHostServices.getScreenHeight(dev->binding)) : 0;
      auto bound = [](int32_t v, int32_t hi) { return std::min(std::max(v, 0), hi); };
      const int32_t bx = b->xOrigin, by = b->yOrigin;
      NUcodeBlock* block = c->currentBlock;
      // The low four bits of this fill always differ from those of the final value: 0xffffff when
      // they are zero there, otherwise 0.
      uint32_t* p = qxQueueReserve(block, &block->openHeader, &block->itemCount, 32);
      *p++ = 1u << 24 | kAreaHeader;
      *p++ = qxPlaneWord(b);
      *p++ = kMoveRgb0;
      *p++ = (value & 0xf) == 0 ? 0xffffffu : 0;
      corners(p, bound(x + bx, sw), bound(y + by, sh), bound(bx + width + 1, sw), bound(by + height + 1, sh));
    }
  }
  _NClearRects(c, slot, x, y, width, height, value);
}

void N_Clear(uint32_t mask, int32_t x, int32_t y, int32_t width, int32_t height, int32_t useClearValues,
             int32_t value) {
  NContext* c = nLib.currentNContext;
  if (!c) return;
  // The code below reads slots, clip rectangles and draw targets from c->d, so pending state has
  // to be resolved first.
  if (c->d.dirty) _NValidate(c, c->d.dirty);
  uint32_t v = uint32_t(value);
  if (mask & 0xf) {
    if (useClearValues == 1) {
      _NValColorMap(c);
      uint32_t packed[5] = {};
      if (c->d.colorHooks.packColors)
        c->d.colorHooks.packColors(c, 1, attrPtr(c, colorIndexMode(c) ? 170 : 169), packed);
      v = packed[0];
    }
    static constexpr uint32_t kColorSlots[4][2] = {{0x1, 0}, {0x2, 8}, {0x4, 1}, {0x8, 9}};
    for (const auto& s : kColorSlots) {
      GLBuffer* b = slotBuffer(c, s[1]);
      const uint32_t wm = colorClearMask(c, b);
      if ((mask & s[0]) && b && wm) _NClearRects(c, s[1], x, y, width, height, v, wm);
    }
  }
  if (mask & 0x900) {
    const float depth = attrFloat(c, 171);
    GLBuffer* db = slotBuffer(c, 4);
    const uint32_t top = maxValue(db ? db->bitsPerElement : 24);
    // The negated test sends NaN to 0 as well, and 1.0 bypasses the float product, which at 32
    // bits would round up past the largest uint32_t. At 16 bits a depth of 0.5 gives 65535 * 0.5 =
    // 32767.5 to convert.
    v = !(depth > 0.0f) ? 0 : depth >= 1.0f ? top : _NTruncToUint(float(top) * depth);
    if ((mask & 0x100) && db && attrWord(c, 134) != 0) _NClearDepthRects(c, 4, x, y, width, height, v);
  }
  if (mask & 0x1f0000) {
    GLBuffer* ab = c->d.drawCompanions[0] ? c->d.drawCompanions[0]->buffer : nullptr;
    if (useClearValues == 1 && ab)
      v = _NTruncToUint(float(maxValue(ab->bitsPerElement)) * attrFloat(c, 169, 3));
    static constexpr uint32_t kAlphaSlots[5][2] = {
        {0x10000, 2}, {0x20000, 14}, {0x80000, 15}, {0x40000, 3}, {0x100000, 16}};
    for (const auto& s : kAlphaSlots)
      if ((mask & s[0]) && slotBuffer(c, s[1]) && attrWord(c, 133) != 0) _NClearRects(c, s[1], x, y, width, height, v);
  }
  if ((mask & 0x400) && slotBuffer(c, 6)) _NClearAccumBuffer(mask);
  GLBuffer* sb = slotBuffer(c, 5);
  // At most eight stencil bits count, so a wider buffer is cleared without a mask once the low
  // eight mask bits are set.
  const uint32_t stencilMask = sb ? clearMask(attrWord(c, 135), maxValue(std::min(sb->bitsPerElement, 8u))) : 0;
  if ((mask & 0x200) && sb && stencilMask) {
    if (useClearValues == 1) v = attrWord(c, 172);
    _NClearRects(c, 5, x, y, width, height, v, stencilMask);
  }
}
