// Board workers that move pixels between surfaces: board-to-board copies, uploads
// from host bitmaps, downloads into host bitmaps, the GL layer's staged upload, and
// the colour 8 x 8 pattern fill. Rectangles are in destination coordinates, points
// in source coordinates; every worker writes whole packets and reports nothing.
#pragma once
#include "driver.h"
#include "qx2fill.h"

// Board-to-board copy; SRCCOPY when the low byte of rop4 is 0xCC, else the ROP copy.
void qx2ScreenCopy(SURFOBJ* psoDst, SURFOBJ* psoSrc, RECTL* rect, POINTL* pptlSrc, ULONG rop4,
                   ULONG cls);
void qx2ScreenCopyRop(SURFOBJ* psoDst, SURFOBJ* psoSrc, RECTL* rect, POINTL* pptlSrc, ULONG rop4,
                      ULONG cls);
// One ALU packet combining src into dst at the same board position (x, y, w, h).
void qx2RopInPlace(DeviceSurface* dst, DeviceSurface* src, LONG x, LONG y, LONG w, LONG h, ULONG rop,
                   ULONG cls);

// Host bitmap to board surface: qx2Upload24 for 24-bpp sources, else qx2Upload (rows
// in the screen's pixel size).
void qx2UploadRect(SURFOBJ* psoDst, SURFOBJ* psoSrc, RECTL* rect, POINTL* pptlSrc);
void qx2Upload(SURFOBJ* psoDst, SURFOBJ* psoSrc, RECTL* rect, POINTL* pptlSrc);
void qx2Upload24(SURFOBJ* psoDst, SURFOBJ* psoSrc, RECTL* rect, POINTL* pptlSrc);
// Host bitmap in the screen's format combined into a board surface by a ROP3.
void qx2UploadRop(SURFOBJ* psoDst, SURFOBJ* psoSrc, RECTL* rect, POINTL* pptlSrc, ULONG rop4,
                  ULONG cls);
// Board surface psoSrc into the host bitmap psoDst, pixels of the source's format.
void qx2Download(SURFOBJ* psoDst, SURFOBJ* psoSrc, RECTL* rect, POINTL* pptlSrc);
// The pixel format of a board surface: its region's (the screen's for all but the
// depth buffer and the internal bitmaps, which hold 32-bit pixels).
ULONG BoardSurfaceFormat(SURFOBJ* pso);
// An image in the GL staging area (rows stride bytes apart; stride 0: one row for every
// row) to rect of a board surface. Images that do not lie wholly inside the staging
// area are refused.
void qx2UploadDma(SURFOBJ* pso, RECTL* rect, ULONG stride, ULONG busAddress);

// out[i] := 0x00RRGGBB of the i-th 24-bit pixel; TRUE when all equal the first.
BOOL Unpack24Row(ULONG* out, const BYTE* src, ULONG count);

// Colour 8 x 8 pattern fill: one masked pass per colour of the pattern.
void qx2ColorPattern(SURFOBJ* pso, RECTL* rects, ULONG n, RealizedBrush* brush, POINTL* pptlBrush,
                     ULONG cls, ULONG rop4);
// Rebuilds the brush's colour-run table from its pattern (pixels of 1 << log2Bytes bytes).
void BuildColorRuns(RealizedBrush* brush, ULONG log2Bytes);
// Adds the run of pixels[first]'s colour to the table; returns the next pixel whose
// colour has no run yet, or 64 when every pixel is covered.
ULONG AddColorRun(ColorRunTable* table, const ULONG* pixels, ULONG first);
// The table's runs with their masks aligned to a board origin, into workList.
void AlignColorRuns(const RealizedBrush* brush, LONG originX, LONG originY, ColorRun* workList);
