// The hardware pointer: shapes, moves and the DAC's cursor registers.
#pragma once
#include "driver.h"
#include "hw/qxdac.h"

// Results of DrvSetPointerShape.
constexpr ULONG SPS_DECLINE = 1;  // the engine draws the pointer itself
constexpr ULONG SPS_ACCEPT_NOEXCLUDE = 2;
// Flag bits DrvSetPointerShape understands.
constexpr FLONG SPS_KNOWN_FLAGS = 0x0F;

// Monochrome shapes: colour 1 grey, colour 2 black, colour 3 white.
constexpr ULONG CURSOR_MONO_GREY = 0x808080;
constexpr ULONG CURSOR_MONO_WHITE = 0xFFFFFF;

BOOL PointerInit(PDEV* ppdev);

// DAC sequences; each holds DacSemaphore for its whole series of writes.
void CursorEnable(PDEV* ppdev, ULONG show);
void CursorMove(PDEV* ppdev, LONG x, LONG y);
// Writes c3, c2, c1 to cursor colours 1, 2, 3, each as its bits 0-7, 8-15, 16-23.
void CursorColours(PDEV* ppdev, ULONG c1, ULONG c2, ULONG c3);
// Loads the 1,024-byte image and shows the cursor.
void CursorLoad(PDEV* ppdev, const BYTE* image);
void CursorInit(PDEV* ppdev);

// Builds the cursor image from a width x height shape (at most 64 x 64) given as
// AND and XOR rows, stride bytes apart (negative for bottom-up bitmaps). Bits past
// the width in a row's last byte are transparent.
void ConvertCursorMasks(const BYTE* andBits, const BYTE* xorBits, LONG stride, LONG width,
                        LONG height, BYTE image[qxhw::CURSOR_IMAGE_BYTES]);

// Reduces a 32-bit colour shape to three colours: the AND and XOR planes it writes
// (rowBytes apart, height rows each) and the colours lo <= mid <= hi.
struct CursorColourSet {
  ULONG lo, mid, hi;
};
CursorColourSet ReduceColourShape(const SURFOBJ* psoMask, const SURFOBJ* psoColor, LONG width,
                                  LONG height, LONG rowBytes, BYTE* andPlane, BYTE* xorPlane);
