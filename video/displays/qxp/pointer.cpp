// The hardware pointer: monochrome and colour shapes reduced to the DAC's three
// cursor colours, moves, show and hide.
#include "pointer.h"

#include "ddi.h"
#include "qx2queue.h"

namespace {

using namespace qxhw;

constexpr ULONG COLOUR_MASK = 0xFFFFFF;
constexpr ULONG MAX_HISTOGRAM = 256;

LONG maxOf(LONG a, LONG b) { return a > b ? a : b; }

void hide(PDEV* ppdev) { CursorEnable(ppdev, 0); }

// The DAC takes red first; pixels are 0x00RRGGBB.
ULONG swapRedBlue(ULONG c) { return (c & 0xFF) << 16 | (c & 0xFF00) | (c >> 16 & 0xFF); }

// One pixel of a colour shape: false when it is transparent, else its colour. The
// mask gives the shape; inside it and outside the colour bitmap the colour is black.
bool shapePixel(const SURFOBJ* mask, const SURFOBJ* color, LONG x, LONG y, ULONG* c) {
  if (x >= mask->sizlBitmap.cx || y >= mask->sizlBitmap.cy / 2) return false;
  const BYTE* maskRow = static_cast<const BYTE*>(mask->pvScan0) + y * mask->lDelta;
  bool m = (maskRow[x >> 3] >> (7 - (x & 7))) & 1;
  *c = 0;
  if (x < color->sizlBitmap.cx && y < color->sizlBitmap.cy) {
    const BYTE* row = static_cast<const BYTE*>(color->pvScan0) + y * color->lDelta;
    *c = reinterpret_cast<const ULONG*>(row)[x] & COLOUR_MASK;
  }
  if (m) {
    if (*c == COLOUR_MASK) *c = CURSOR_MONO_GREY;
    else if (*c == 0) return false;
  }
  return true;
}

bool colourShapeUsable(const SURFOBJ* color) {
  return color->iType == STYPE_BITMAP && color->iBitmapFormat == BMF_32BPP && color->pvScan0 &&
         color->sizlBitmap.cx > 0 && color->sizlBitmap.cy > 0 &&
         color->sizlBitmap.cx <= LONG(CURSOR_SIZE) && color->sizlBitmap.cy <= LONG(CURSOR_SIZE);
}

// Records the new shape's size and hot spot and moves the cursor to (x, y).
void placeShape(PDEV* ppdev, LONG width, LONG height, LONG xHot, LONG yHot, LONG x, LONG y) {
  PointerState& p = ppdev->pointer;
  p.width = SHORT(width);
  p.height = SHORT(height);
  p.xHot = SHORT(xHot);
  p.yHot = SHORT(yHot);
  p.lastX = p.lastY = -1;
  CursorMove(ppdev, x, y);
}

bool maskUsable(const SURFOBJ* mask) {
  return mask->iBitmapFormat == BMF_1BPP && mask->pvScan0 && mask->sizlBitmap.cx > 0 &&
         mask->sizlBitmap.cy > 1;
}

}  // namespace

BOOL PointerInit(PDEV* ppdev) {
  PointerState& p = ppdev->pointer;
  p.boardBase = ppdev->boardBaseCopy;
  p.xOffset = p.yOffset = 0;
  p.lastX = p.lastY = -1;
  CursorInit(ppdev);
  return TRUE;
}

CursorColourSet ReduceColourShape(const SURFOBJ* mask, const SURFOBJ* color, LONG width, LONG height,
                                  LONG rowBytes, BYTE* andPlane, BYTE* xorPlane) {
  struct Entry {
    ULONG colour;
    ULONG count;
  } seen[MAX_HISTOGRAM];
  ULONG known = 0;
  for (LONG y = 0; y < height; ++y) {
    for (LONG x = width - 1; x >= 0; --x) {
      ULONG c;
      if (!shapePixel(mask, color, x, y, &c)) continue;
      ULONG i = 0;
      while (i < known && seen[i].colour != c) ++i;
      if (i < known) {
        ++seen[i].count;
      } else if (known < MAX_HISTOGRAM) {
        seen[known++] = Entry{c, 1};
      }
    }
  }
  // The three most frequent colours; on equal counts the one seen later wins.
  ULONG pick[3];
  for (ULONG k = 0; k < 3; ++k) {
    if (k >= known) {
      pick[k] = known ? seen[0].colour : 0;
      continue;
    }
    ULONG best = 0;
    for (ULONG i = 1; i < known; ++i)
      if (seen[i].count >= seen[best].count) best = i;
    pick[k] = seen[best].colour;
    seen[best].count = 0;
  }
  for (int pass = 0; pass < 2; ++pass)
    for (int i = 0; i < 2; ++i)
      if (pick[i] > pick[i + 1]) {
        ULONG t = pick[i];
        pick[i] = pick[i + 1];
        pick[i + 1] = t;
      }
  // With two colours a < b the picks sort to (a, a, b) or (a, b, b); everything above
  // t1 shows in mid, so mid must be b or b would show as a.
  if (known == 2) pick[1] = pick[2];
  CursorColourSet set{pick[0], pick[1], pick[2]};
  ULONG t1 = known <= 1 ? COLOUR_MASK : (set.lo + set.mid) / 2;
  ULONG t2 = known == 2 ? COLOUR_MASK : (set.mid + set.hi) / 2;

  for (LONG i = 0; i < height * rowBytes; ++i) andPlane[i] = xorPlane[i] = 0;
  for (LONG y = 0; y < height; ++y) {
    for (LONG x = 0; x < width; ++x) {
      ULONG c;
      ULONG a, o;
      if (!shapePixel(mask, color, x, y, &c)) {
        a = 1, o = 0;
      } else if (c <= t1) {
        a = 0, o = 0;
      } else if (c <= t2) {
        a = 0, o = 1;
      } else {
        a = 1, o = 1;
      }
      BYTE bit = BYTE(0x80 >> (x & 7));
      if (a) andPlane[y * rowBytes + (x >> 3)] |= bit;
      if (o) xorPlane[y * rowBytes + (x >> 3)] |= bit;
    }
  }
  return set;
}

void DrvMovePointer(SURFOBJ* pso, LONG x, LONG y, RECTL*) {
  PDEV* ppdev = pdevOf(pso->dhpdev);
  gPointerFlushRequest = 1;
  if (x == -1) {
    hide(ppdev);
  } else {
    CursorMove(ppdev, x, y);
  }
}

ULONG DrvSetPointerShape(SURFOBJ* pso, SURFOBJ* psoMask, SURFOBJ* psoColor, XLATEOBJ*, LONG xHot,
                         LONG yHot, LONG x, LONG y, RECTL*, FLONG fl) {
  PDEV* ppdev = pdevOf(pso->dhpdev);
  if (fl & ~SPS_KNOWN_FLAGS) {
    hide(ppdev);
    return SPS_DECLINE;
  }
  if (!psoMask) {
    hide(ppdev);
    return SPS_ACCEPT_NOEXCLUDE;
  }
  LONG width = psoMask->sizlBitmap.cx;
  LONG height = psoMask->sizlBitmap.cy / 2;
  if (width > LONG(CURSOR_SIZE) || height > LONG(CURSOR_SIZE) || !maskUsable(psoMask)) {
    hide(ppdev);
    return SPS_DECLINE;
  }
  // Every refusal below hides the cursor too: the engine then draws the pointer.
  if (psoColor && !colourShapeUsable(psoColor)) {
    hide(ppdev);
    return SPS_DECLINE;
  }
  BYTE image[CURSOR_IMAGE_BYTES];
  if (psoColor) {
    // The planes cover both bitmaps, whichever is larger.
    width = maxOf(width, psoColor->sizlBitmap.cx);
    height = maxOf(height, psoColor->sizlBitmap.cy);
    LONG rowBytes = (width + 7) / 8;
    BYTE* planes = static_cast<BYTE*>(EngAllocMem(0, ULONG(2 * height * rowBytes), QX_POOL_TAG));
    if (!planes) {
      hide(ppdev);
      return SPS_DECLINE;
    }
    placeShape(ppdev, width, height, xHot, yHot, x, y);
    BYTE* andPlane = planes;
    BYTE* xorPlane = planes + height * rowBytes;
    CursorColourSet set = ReduceColourShape(psoMask, psoColor, width, height, rowBytes, andPlane, xorPlane);
    hide(ppdev);
    CursorColours(ppdev, swapRedBlue(set.mid), swapRedBlue(set.lo), swapRedBlue(set.hi));
    ConvertCursorMasks(andPlane, xorPlane, rowBytes, width, height, image);
    EngFreeMem(planes);
    CursorLoad(ppdev, image);
    return SPS_ACCEPT_NOEXCLUDE;
  }
  placeShape(ppdev, width, height, xHot, yHot, x, y);
  hide(ppdev);
  CursorColours(ppdev, CURSOR_MONO_WHITE, 0, CURSOR_MONO_GREY);
  const BYTE* andRows = static_cast<const BYTE*>(psoMask->pvScan0);
  ConvertCursorMasks(andRows, andRows + height * psoMask->lDelta, psoMask->lDelta, width, height, image);
  CursorLoad(ppdev, image);
  return SPS_ACCEPT_NOEXCLUDE;
}
