// Small helpers shared by the 2-D packet writers.
#pragma once
#include "driver.h"
#include "hw/qxpacket.h"

namespace qx2 {

// Header bits of the two constant words (source code 1 for z0 and z1).
constexpr ULONG PKT_CONST_ZERO = 0x4000;
constexpr ULONG PKT_CONST_ONES = 0x10000;

// A colour as a packet carries it: 5-5-5 colours spread to the board's 8-8-8.
inline ULONG colorWord(const PDEV* ppdev, ULONG c) {
  if (ppdev->bitmapFormat != BMF_16BPP) return c;
  return ((c & 0xFC00) << 8) | ((c & 0x3E0) << 5) | ((c & 0x1F) << 2);
}

// Four corner words a rectangle, moved by the surface's board position.
inline ULONG* putRects(ULONG* w, const RECTL* rects, ULONG n, LONG dx, LONG dy) {
  for (ULONG i = 0; i < n; ++i) {
    const LONG l = rects[i].left + dx, t = rects[i].top + dy, r = rects[i].right + dx, b = rects[i].bottom + dy;
    *w++ = qxhw::cornerWord(l, t);
    *w++ = qxhw::cornerWord(r, t);
    *w++ = qxhw::cornerWord(r, b);
    *w++ = qxhw::cornerWord(l, b);
  }
  return w;
}

}  // namespace qx2
