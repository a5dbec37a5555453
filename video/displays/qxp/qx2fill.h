// Board fills, two-colour mask expansion, two-colour patterns, and the clip front
// ends of every 2-D worker.
#pragma once
#include "ddi/winobj.h"
#include "driver.h"

struct CommandQueue;

// Colour runs of a colour pattern: one entry per colour, filled by the colour-pattern
// fill.
struct ColorRun {
  ULONG mask[2];  // rows 0-3 and rows 4-7, bit (row * 8 + column)
  ULONG color;
  ULONG other;    // the other colour of a two-colour pattern, else 0xFF000000
};
struct ColorRunTable {
  ColorRun entry[64];
  ULONG count;
};
static_assert(sizeof(ColorRun) == 16);
static_assert(sizeof(ColorRunTable) == 64 * 16 + 4);

// RealizedBrush flags.
constexpr ULONG RBRUSH_COLOR = 0;
constexpr ULONG RBRUSH_MONO = 0x1;    // two-colour pattern from a 1-bpp pattern
constexpr ULONG RBRUSH_DITHER = 0x2;  // dithered colour
constexpr ULONG RBRUSH_PATTERN_BYTES = 8 * (8 << 2);  // the largest pattern: 8 x 8 at 32 bpp

// The driver's realisation of a brush (one block from BRUSHOBJ_pvAllocRbrush).
struct RealizedBrush {
  ULONG flags;
  ULONG fgColor;         // pattern bit 1 of a two-colour brush
  ULONG bgColor;         // pattern bit 0
  ColorRunTable* runs;   // null until the first colour-pattern fill
  BYTE pattern[RBRUSH_PATTERN_BYTES];  // two-colour: 8 row bytes, each twice
  ColorRunTable runTable;
};

// Solid fill of n surface-relative rectangles; only the low byte of rop is used.
// constFlags is a class word: bit 6 adds the zero constant, bit 7 the all-ones constant.
void qx2SolidFill(SURFOBJ* pso, ULONG rop, ULONG constFlags, ULONG color, RECTL* rects, ULONG n);

// Two-colour expansion of the 1-bpp host bitmap psoSrc into n rectangles: 1 bits run
// fgRop with colour vector[1], 0 bits bgRop with vector[0]. The source pixel of target
// (x, y) is pptlSrc + (x, y) - prclOrig's top-left. A null vector gives colour 0 for both.
// Returns FALSE, drawing nothing, in modes where the board cannot expand (16 bpp).
BOOL qx2SolidMask(SURFOBJ* pso, ULONG n, RECTL* rects, ULONG fgRop, ULONG bgRop,
                  SURFOBJ* psoSrc, POINTL* pptlSrc, RECTL* prclOrig, const ULONG* vector);

// Loads the board's pattern registers with a two-colour pattern (16 bytes, each row
// twice) aligned to a board origin.
void qx2LoadMonoPattern(CommandQueue* q, const BYTE* pattern, LONG originX, LONG originY);

// Two-colour pattern fill: low byte of rop4 where the pattern bit is 1 (foreground
// colour), high byte where it is 0 (background colour).
void qx2MonoPattern(SURFOBJ* pso, RECTL* rects, ULONG n, RealizedBrush* brush,
                    POINTL* pptlBrush, ULONG cls, ULONG rop4);

// Sets byte 3 of every 32-bit pixel of rect in a host bitmap to 0.
void ClearTopBytes(SURFOBJ* pso, RECTL* rect);

// Clip front ends: pco may be null; the worker sees only the parts of the target
// rectangle inside the clip, with source points moved along.
void qx2SolidFillClipped(SURFOBJ* pso, CLIPOBJ* pco, ULONG rop, ULONG constFlags, ULONG color,
                         RECTL* prclTrg);
// FALSE (nothing drawn) where qx2SolidMask cannot draw; the caller lets the engine draw.
BOOL qx2SolidMaskClipped(SURFOBJ* pso, CLIPOBJ* pco, ULONG fgRop, ULONG bgRop, SURFOBJ* psoMask,
                         POINTL* pptlMask, RECTL* prclTrg, const ULONG* vector);
void qx2MonoPatternClipped(SURFOBJ* pso, CLIPOBJ* pco, RECTL* prclTrg, RealizedBrush* brush,
                           POINTL* pptlBrush, ULONG cls, ULONG rop4);
void qx2ColorPatternClipped(SURFOBJ* pso, CLIPOBJ* pco, RECTL* prclTrg, RealizedBrush* brush,
                            POINTL* pptlBrush, ULONG cls, ULONG rop4);
BOOL qx2UploadClipped(SURFOBJ* psoDst, SURFOBJ* psoSrc, CLIPOBJ* pco, RECTL* prclDst,
                      POINTL* pptlSrc);
BOOL qx2UploadRopClipped(SURFOBJ* psoDst, SURFOBJ* psoSrc, CLIPOBJ* pco, RECTL* prclDst,
                         POINTL* pptlSrc, ULONG rop4, ULONG cls);
BOOL qx2DownloadClipped(SURFOBJ* psoDst, SURFOBJ* psoSrc, CLIPOBJ* pco, RECTL* prclDst,
                        POINTL* pptlSrc);
void qx2ScreenCopyClipped(SURFOBJ* psoDst, SURFOBJ* psoSrc, CLIPOBJ* pco, RECTL* prclDst,
                          POINTL* pptlSrc, ULONG rop4, ULONG cls);
// Defined beside qx2UploadDma.
BOOL qx2UploadDmaClipped(SURFOBJ* pso, CLIPOBJ* pco, RECTL* rect, ULONG stride, ULONG busAddress);
