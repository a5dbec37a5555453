// A small desktop scene: fills, patterns, a masked blit, copies within the screen and
// through an off-screen bitmap, uploads and a download, text and cosmetic lines. It draws through
// whatever entry points it is given: the display driver's on its screen, or the
// engine's own software drawing on a host bitmap. Both must give the same pixels.
#pragma once
#include <functional>

#include "ddi/winobj.h"
#include "ddi/wintext.h"
#include "engine/draw.h"

namespace scene {

using PFN_BitBlt = BOOL (*)(SURFOBJ*, SURFOBJ*, SURFOBJ*, CLIPOBJ*, XLATEOBJ*, RECTL*, POINTL*, POINTL*,
                            BRUSHOBJ*, POINTL*, ROP4);
using PFN_CopyBits = BOOL (*)(SURFOBJ*, SURFOBJ*, CLIPOBJ*, XLATEOBJ*, RECTL*, POINTL*);
using PFN_TextOut = BOOL (*)(SURFOBJ*, STROBJ*, FONTOBJ*, CLIPOBJ*, RECTL*, RECTL*, BRUSHOBJ*, BRUSHOBJ*,
                             POINTL*, MIX);
using PFN_StrokePath = BOOL (*)(SURFOBJ*, PATHOBJ*, CLIPOBJ*, void*, BRUSHOBJ*, POINTL*, LINEATTRS*, MIX);

struct Painter {
  SURFOBJ* target = nullptr;  // the screen, or a host bitmap of the screen's format
  PFN_BitBlt bitBlt = nullptr;
  PFN_CopyBits copyBits = nullptr;
  PFN_TextOut textOut = nullptr;
  PFN_StrokePath strokePath = nullptr;
  engine::PFN_DrvRealizeBrush realize = nullptr;  // the driver's brush realisation, if any
  // An off-screen bitmap of the target's format and its release.
  std::function<SURFOBJ*(LONG cx, LONG cy)> createBitmap;
  std::function<void(SURFOBJ*)> deleteBitmap;
};

// The engine's own drawing on a host bitmap.
Painter softwarePainter(SURFOBJ* target);

// Draws the scene over the whole target; returns the number of calls that did not draw.
unsigned draw(const Painter& painter);

// A target pixel as 0x00RRGGBB for the image (8-bpp pixels go through palette).
uint32_t toRgb(ULONG format, ULONG value, const std::function<uint32_t(ULONG)>& palette);

}  // namespace scene
