// Engine objects of text output and paths: strings of glyphs, fonts, paths in 28.4
// fixed point, clipped cosmetic lines and line attributes, with the services that
// enumerate them and the engine's own drawing of both.
#pragma once
#include "ddi/winobj.h"

// ---- Text -------------------------------------------------------------------------
typedef ULONG HGLYPH;
typedef WCHAR* LPWSTR;
typedef float FLOATL;

#define SO_FLAG_DEFAULT_PLACEMENT 0x00000001
#define SO_HORIZONTAL 0x00000002
#define SO_VERTICAL 0x00000004
#define SO_REVERSED 0x00000008
#define SO_ZERO_BEARINGS 0x00000010
#define SO_CHAR_INC_EQUAL_BM_BASE 0x00000020
#define SO_MAXEXT_EQUAL_BM_SIDE 0x00000040

// One glyph image: rows of (cx + 7) / 8 bytes, the leftmost pixel in the top bit.
struct GLYPHBITS {
  POINTL ptlOrigin;  // top-left of the image relative to the character origin
  SIZEL sizlBitmap;
  BYTE aj[1];
};
static_assert(offsetof(GLYPHBITS, sizlBitmap) == 8);
static_assert(offsetof(GLYPHBITS, aj) == 16);

struct PATHOBJ;
union GLYPHDEF {
  GLYPHBITS* pgb;
  PATHOBJ* ppo;
};

struct GLYPHPOS {
  HGLYPH hg;
  GLYPHDEF* pgdf;
  POINTL ptl;  // character origin on the surface
};

struct STROBJ {
  ULONG cGlyphs;
  FLONG flAccel;
  ULONG ulCharInc;  // fixed pitch: advance of every glyph; positions after the first follow it
  RECTL rclBkGround;
  GLYPHPOS* pgp;  // null: enumerate with STROBJ_bEnum
  LPWSTR pwszOrg;
};

#define FO_TYPE_RASTER 0x00000001
#define FO_TYPE_DEVICE 0x00000002
#define FO_TYPE_TRUETYPE 0x00000004

struct FONTOBJ {
  ULONG iUniq;
  ULONG iFace;
  ULONG cxMax;  // widest glyph image in pixels
  FLONG flFontType;
  ULONG_PTR iTTUniq;
  ULONG_PTR iFile;
  SIZEL sizLogResPpi;
  ULONG ulStyleSize;
  PVOID pvConsumer;
  PVOID pvProducer;
};

// ---- Paths --------------------------------------------------------------------------
#define PO_BEZIERS 0x00000001
#define PO_ELLIPSE 0x00000002
#define PO_ALL_INTEGERS 0x00000004

struct PATHOBJ {
  FLONG fl;
  ULONG cCurves;
};

#define PD_BEGINSUBPATH 0x00000001
#define PD_ENDSUBPATH 0x00000002
#define PD_RESETSTYLE 0x00000004
#define PD_CLOSEFIGURE 0x00000008
#define PD_BEZIERS 0x00000010

struct PATHDATA {
  FLONG flags;
  ULONG count;
  POINTFIX* pptfx;
};

// A run of pixels [iStart, iStop] of a clip line, counted from its first pixel.
struct RUN {
  LONG iStart;
  LONG iStop;
};

struct CLIPLINE {
  POINTFIX ptfxA;
  POINTFIX ptfxB;
  LONG lStyleState;  // style state at the line's first pixel
  ULONG c;
  RUN arun[1];
};
static_assert(offsetof(CLIPLINE, lStyleState) == 16);
static_assert(offsetof(CLIPLINE, arun) == 24);

// ---- Line attributes ------------------------------------------------------------------
union FLOAT_LONG {
  FLOATL e;
  LONG l;
};

#define LA_GEOMETRIC 0x00000001
#define LA_ALTERNATE 0x00000002
#define LA_STARTGAP 0x00000004
#define LA_STYLED 0x00000008

#define JOIN_ROUND 0
#define JOIN_BEVEL 1
#define JOIN_MITER 2
#define ENDCAP_ROUND 0
#define ENDCAP_SQUARE 1
#define ENDCAP_BUTT 2

struct LINEATTRS {
  FLONG fl;
  ULONG iJoin;
  ULONG iEndCap;
  FLOAT_LONG elWidth;
  FLOATL eMiterLimit;
  ULONG cstyle;
  FLOAT_LONG* pstyle;  // cosmetic lines: lengths in style steps, dash first
  FLOAT_LONG elStyleState;  // cosmetic lines: HIWORD whole steps, LOWORD the rest
};

extern "C" {
void STROBJ_vEnumStart(STROBJ* pstro);
// The next batch of glyphs into *pc and *ppgpos; TRUE while more follow.
BOOL STROBJ_bEnum(STROBJ* pstro, ULONG* pc, GLYPHPOS** ppgpos);

void PATHOBJ_vEnumStart(PATHOBJ* ppo);
// The next run of points of the path; TRUE while more follow.
BOOL PATHOBJ_bEnum(PATHOBJ* ppo, PATHDATA* ppd);
void PATHOBJ_vEnumStartClipLines(PATHOBJ* ppo, CLIPOBJ* pco, SURFOBJ* pso, LINEATTRS* pla);
// One line of the path with the runs of its pixels inside the clip region, as many
// runs as cb bytes hold; TRUE while more follow.
BOOL PATHOBJ_bEnumClipLines(PATHOBJ* ppo, ULONG cb, CLIPLINE* pcl);

// The engine's own text and cosmetic lines on engine-managed bitmaps.
BOOL EngTextOut(SURFOBJ* pso, STROBJ* pstro, FONTOBJ* pfo, CLIPOBJ* pco, RECTL* prclExtra,
                RECTL* prclOpaque, BRUSHOBJ* pboFore, BRUSHOBJ* pboOpaque, POINTL* pptlOrg,
                MIX mix);
BOOL EngStrokePath(SURFOBJ* pso, PATHOBJ* ppo, CLIPOBJ* pco, void* pxo, BRUSHOBJ* pbo,
                   POINTL* pptlBrushOrg, LINEATTRS* plineattrs, MIX mix);
}
