// Engine objects that drawing calls pass to the driver: clip, brush and colour
// translation, and the engine's own drawing that the driver falls back on.
#pragma once
#include "ddi/winddi.h"

// ---- Clip objects ---------------------------------------------------------------
#define DC_TRIVIAL 0
#define DC_RECT 1
#define DC_COMPLEX 3

#define FC_RECT 1
#define FC_RECT4 2
#define FC_COMPLEX 3

#define TC_RECTANGLES 4

#define OC_BANK_CLIP 1

#define CT_RECTANGLES 0

#define CD_RIGHTDOWN 0
#define CD_LEFTDOWN 1
#define CD_RIGHTUP 2
#define CD_LEFTUP 3
#define CD_ANY 4

struct CLIPOBJ {
  ULONG iUniq;
  RECTL rclBounds;
  BYTE iDComplexity;
  BYTE iFComplexity;
  BYTE iMode;
  BYTE fjOptions;
};

// What CLIPOBJ_bEnum fills: a count and that many rectangles.
struct ENUMRECTS {
  ULONG c;
  RECTL arcl[1];
};

// ---- Brushes --------------------------------------------------------------------
struct BRUSHOBJ {
  ULONG iSolidColor;  // 0xFFFFFFFF: not solid, realise through DrvRealizeBrush
  PVOID pvRbrush;
  FLONG flColorType;
};

// iHatch of DrvRealizeBrush: bit 31 asks for a dither of the RGB colour in bits 0-23.
#define RB_DITHERCOLOR 0x80000000u

// ---- Colour translation ---------------------------------------------------------
#define XO_TRIVIAL 0x00000001
#define XO_TABLE 0x00000002
#define XO_TO_MONO 0x00000004

struct XLATEOBJ {
  ULONG iUniq;
  FLONG flXlate;
  USHORT iSrcType;  // PAL_ values, or 0 when given by the palettes
  USHORT iDstType;
  ULONG cEntries;
  ULONG* pulXlate;
};

// ---- Mixes and raster operations --------------------------------------------------
#define R2_BLACK 1
#define R2_NOTMERGEPEN 2
#define R2_MASKNOTPEN 3
#define R2_NOTCOPYPEN 4
#define R2_MASKPENNOT 5
#define R2_NOT 6
#define R2_XORPEN 7
#define R2_NOTMASKPEN 8
#define R2_MASKPEN 9
#define R2_NOTXORPEN 10
#define R2_NOP 11
#define R2_MERGENOTPEN 12
#define R2_COPYPEN 13
#define R2_MERGEPENNOT 14
#define R2_MERGEPEN 15
#define R2_WHITE 16

// BLTOFXOK and the like are not needed; stretch modes:
#define BLACKONWHITE 1
#define COLORONCOLOR 3
#define HALFTONE 4

extern "C" {
ULONG CLIPOBJ_cEnumStart(CLIPOBJ* pco, BOOL bAll, ULONG iType, ULONG iDirection, ULONG cLimit);
BOOL CLIPOBJ_bEnum(CLIPOBJ* pco, ULONG cj, ULONG* pul);

PVOID BRUSHOBJ_pvAllocRbrush(BRUSHOBJ* pbo, ULONG cj);
PVOID BRUSHOBJ_pvGetRbrush(BRUSHOBJ* pbo);

// The translation vector; an identity vector for a trivial object without one.
ULONG* XLATEOBJ_piVector(XLATEOBJ* pxlo);
// One colour through the object (unchanged when trivial or out of the vector's range).
ULONG XLATEOBJ_iXlate(XLATEOBJ* pxlo, ULONG iColor);

// The engine's own drawing on engine-managed bitmaps (and, through the driver's
// hooks, on its surfaces).
BOOL EngBitBlt(SURFOBJ* psoTrg, SURFOBJ* psoSrc, SURFOBJ* psoMask, CLIPOBJ* pco, XLATEOBJ* pxlo,
               RECTL* prclTrg, POINTL* pptlSrc, POINTL* pptlMask, BRUSHOBJ* pbo, POINTL* pptlBrush,
               ROP4 rop4);
BOOL EngCopyBits(SURFOBJ* psoDst, SURFOBJ* psoSrc, CLIPOBJ* pco, XLATEOBJ* pxlo, RECTL* prclDst,
                 POINTL* pptlSrc);
BOOL EngStretchBlt(SURFOBJ* psoDst, SURFOBJ* psoSrc, SURFOBJ* psoMask, CLIPOBJ* pco,
                   XLATEOBJ* pxlo, void* pca, POINTL* pptlHTOrg, RECTL* prclDst, RECTL* prclSrc,
                   POINTL* pptlMask, ULONG iMode);
}
