// The item writer shared by the line, point and polygon-mode renderers.
#include "qxitems.h"

#include <cstring>

#include "3d/shared/nmath.h"
#include "qxwriter.h"

// Scales by 255 and copies the low byte into the three low bytes of the word: 0.5 gives 127, so
// 0x7f7f7f. Values outside 0..1 wrap instead of clamping; 2.0 gives 510, stored as 0xfe.
uint32_t qxAlphaWord(float alpha) {
  uint32_t a = uint32_t(_NTruncToInt(alpha * 255.0f)) & 0xff;
  return a * 0x010101u;
}

// Coordinates are in 1/8 pixel. An odd size snaps the centre to the nearest multiple of 8, with
// ties going up in x and down in y: s = 1 at (20, 20) centres on (24, 16), giving x 20..28 and y
// 12..20.
void qxSquareWords(const NWindowVertex& v, int32_t s, uint32_t* out) {
  int32_t cx, cy;
  if (s & 1) {
    // The tie at a whole y goes to the row above on the board's y-down axis, as GL's.
    cx = (v.x + 4) & ~7;
    cy = (v.y + 3) & ~7;
  } else {
    // (y + 7) rounds up as x does: y & ~7 would put the square a row above GL's.
    cx = (v.x + 8) & ~7;
    cy = (v.y + 7) & ~7;
  }
  // 64 bits: a vertex far outside the board gives corners that wrap as the fields do.
  const int64_t h = 4 * int64_t(s);
  // The mask keeps the sign bits of a negative x out of the y half: x = -4 is stored as 0xfffc.
  auto corner = [](int64_t x, int64_t y) { return uint32_t(y) << 16 | (uint32_t(x) & 0xffff); };
  out[0] = corner(cx - h, cy - h);
  out[1] = corner(cx + h, cy - h);
  out[2] = corner(cx + h, cy + h);
  out[3] = corner(cx - h, cy + h);
}

// For n = 1 the first corner is (x - 3, y - 4), the same offset qxPointWord applies.
void qxVertexSquareWords(const NWindowVertex& v, int32_t n, uint32_t* out) {
  const int64_t s = 8 * int64_t(n);
  const int64_t x0 = v.x - (s / 2 - 1), y0 = v.y - s / 2;
  auto corner = [](int64_t x, int64_t y) { return uint32_t(y) << 16 | (uint32_t(x) & 0xffff); };
  out[0] = corner(x0, y0);
  out[1] = corner(x0 + s, y0);
  out[2] = corner(x0 + s, y0 + s);
  out[3] = corner(x0, y0 + s);
}

// Both outputs need room for 8 words. Pattern 0x0005 gives 0x00050005 in each x-major word;
// y-major words 0 and 1 become 0x0000ffff and the rest 0.
void qxStippleBlocks(uint32_t pattern, uint32_t* xMajor, uint32_t* yMajor) {
  const uint32_t p = pattern & 0xffff;
  for (int k = 0; k < 8; ++k) {
    xMajor[k] = p | p << 16;
    const uint32_t lo = (p >> (2 * k)) & 1 ? 0xffffu : 0;
    const uint32_t hi = (p >> (2 * k + 1)) & 1 ? 0xffffu : 0;
    yMajor[k] = lo | hi << 16;
  }
}

namespace {

// Emits words in spec order and returns the position after them. The advance per kind must match
// QxItemLayout::words(), which sizes the reservation. Both v[] indices are looked up whatever the
// layout, so one-vertex items need a valid v[1] too.
uint32_t* writeItem(uint32_t* out, const QxItemLayout& lay, const QxItemSource& src,
                    const QxItemRef& r, const uint32_t* xBlock, const uint32_t* yBlock) {
  const NWindowVertex& v0 = src.vertices[r.v[0]];
  const NWindowVertex& v1 = src.vertices[r.v[1]];
  for (uint32_t i = 0; i < lay.count; ++i) {
    const QxWordSpec& s = lay.spec[i];
    switch (s.kind) {
      case QXW_CONST: *out++ = s.value; break;
      case QXW_STIPPLE: {
        // Widened to 64 bits because the difference of two 32-bit coordinates can overflow.
        const int64_t dx = int64_t(v1.x) - v0.x, dy = int64_t(v1.y) - v0.y;
        const bool xMajor = (dx < 0 ? -dx : dx) >= (dy < 0 ? -dy : dy);
        std::memcpy(out, xMajor ? xBlock : yBlock, 32);
        out += 8;
        break;
      }
      case QXW_COLOR0: *out++ = src.colors[r.c[0]][0]; break;
      case QXW_COLOR1: *out++ = src.colors[r.c[1]][0]; break;
      // Word 1 of a colour record holds the alpha as float bits, not as an integer.
      case QXW_ALPHA0: *out++ = qxAlphaWord(asFloat(src.colors[r.c[0]][1])); break;
      case QXW_ALPHA1: *out++ = qxAlphaWord(asFloat(src.colors[r.c[1]][1])); break;
      case QXW_Z0: *out++ = uint32_t(v0.z); break;
      case QXW_Z1: *out++ = uint32_t(v1.z); break;
      case QXW_XY0: *out++ = qxXYWord(v0); break;
      case QXW_XY1: *out++ = qxXYWord(v1); break;
      case QXW_XY0_SNAP: *out++ = qxXYWord(v0) & 0xfff8fff8u; break;
      case QXW_XY1_SNAP: *out++ = qxXYWord(v1) & 0xfff8fff8u; break;
      case QXW_WIDTH: *out++ = src.width; break;
      case QXW_POINT: *out++ = qxPointWord(v0); break;
      case QXW_SQUARE:
        qxSquareWords(v0, src.pointSize, out);
        out += 4;
        break;
      case QXW_VERTEX_SQUARE:
        qxVertexSquareWords(v0, src.pointSize, out);
        out += 4;
        break;
    }
  }
  return out;
}

}  // namespace

// Writes at most 255 items per call, so a caller with more must advance by the return value: 300
// items take calls of 255 and 45.
uint32_t qxWriteItems(NUcodeBlock* block, const QxUcode* slot, const QxItemLayout& layout,
                      const QxItemSource& source, const QxItemRef* items, uint32_t n,
                      QxItemMode mode, const uint32_t* perPacket, uint32_t perPacketCount) {
  // Returns before the mode is looked at, so an empty QXI_CLOSE call leaves an open packet open.
  if (n == 0) return 0;
  if (n > 255) n = 255;
  const uint32_t w = layout.words();
  uint32_t xBlock[8], yBlock[8];
  qxStippleBlocks(source.stipple, xBlock, yBlock);
  if (mode == QXI_SELF) {
    uint32_t* out = qxBeginSelfPacket(block, slot, n, w, perPacket, perPacketCount);
    for (uint32_t i = 0; i < n; ++i) out = writeItem(out, layout, source, items[i], xBlock, yBlock);
    block->itemCount = 255;
    return n;
  }
  // The item size goes in bytes here, but in words to qxBeginSelfPacket.
  uint32_t* out = qxBeginItems(block, slot, n, 4 * w, perPacket, perPacketCount);
  for (uint32_t i = 0; i < n; ++i) out = writeItem(out, layout, source, items[i], xBlock, yBlock);
  qxEndItems(block, n);
  // A count of 255 marks the packet full, so later items start a new one.
  if (mode == QXI_CLOSE) block->itemCount = 255;
  return n;
}
