// Blit entry points: each call is looked at once and handed to one board worker or
// back to the engine's own drawing. Nothing here writes a packet.
#include <cstring>

#include "ddi.h"
#include "dither.h"
#include "qx2copy.h"
#include "qx2fill.h"
#include "qx2rop.h"

// Run-length source formats, which the engine expands itself.
constexpr ULONG FORMAT_4RLE = 7;
constexpr ULONG FORMAT_8RLE = 8;
constexpr ULONG NOT_SOLID = 0xFFFFFFFF;

// The ROP3 of each four-bit R2 mix code (R2_WHITE 16 is index 0).
constexpr BYTE MixToRop3Table[16] = {0xFF, 0x00, 0x05, 0x0A, 0x0F, 0x50, 0x55, 0x5A,
                                     0x5F, 0xA0, 0xA5, 0xAA, 0xAF, 0xF0, 0xF5, 0xFA};

namespace {

bool onBoard(const SURFOBJ* pso) { return pso->iType != STYPE_BITMAP; }
PDEV* deviceOf(SURFOBJ* pso) { return dsurfOf(pso)->ppdev; }

// The board takes colours as they are only from an RGB source on a true-colour device.
bool blitTranslationAllowed(const XLATEOBJ* pxlo, const PDEV* ppdev) {
  return !pxlo || (pxlo->iSrcType == PAL_BGR && ppdev->paletteMode == PAL_BGR);
}
bool copyTranslationAllowed(const XLATEOBJ* pxlo, const PDEV* ppdev) {
  return !pxlo || (pxlo->flXlate & XO_TRIVIAL) || blitTranslationAllowed(pxlo, ppdev);
}

// The two colours of a 1-bpp source: entries 0 and 1 of the translation, or the
// values as they are without an object.
void monoColours(XLATEOBJ* pxlo, ULONG out[2]) {
  out[0] = 0;
  out[1] = 1;
  if (!pxlo) return;
  const ULONG* v = pxlo->pulXlate ? pxlo->pulXlate : XLATEOBJ_piVector(pxlo);
  if (v) {
    out[0] = v[0];
    out[1] = v[1];
  }
}

void solidFill(SURFOBJ* pso, CLIPOBJ* pco, ULONG rop, ULONG constFlags, ULONG colour, RECTL* prcl) {
  if (pco)
    qx2SolidFillClipped(pso, pco, rop, constFlags, colour, prcl);
  else
    qx2SolidFill(pso, rop, constFlags, colour, prcl, 1);
}

// A host bitmap of the board device's format (or of the given one), locked while it lives.
struct TempBitmap {
  HSURF hsurf = nullptr;
  SURFOBJ* pso = nullptr;
  TempBitmap(PDEV* ppdev, LONG w, LONG h) : TempBitmap(ppdev, w, h, ppdev->bitmapFormat) {}
  TempBitmap(PDEV*, LONG w, LONG h, ULONG format) {
    const ULONG log2 = format == BMF_32BPP ? 2 : format == BMF_16BPP ? 1 : 0;
    hsurf = reinterpret_cast<HSURF>(EngCreateBitmap(SIZEL{w, h}, w << log2, format, 0, nullptr));
    if (hsurf) pso = EngLockSurface(hsurf);
  }
  ~TempBitmap() {
    if (pso) EngUnlockSurface(pso);
    if (hsurf) EngDeleteSurface(hsurf);
  }
  TempBitmap(const TempBitmap&) = delete;
  TempBitmap& operator=(const TempBitmap&) = delete;
};

bool realTranslation(const XLATEOBJ* pxlo) { return pxlo && !(pxlo->flXlate & XO_TRIVIAL); }

BOOL CopyBitsThroughTemp(SURFOBJ* psoDst, SURFOBJ* psoSrc, CLIPOBJ* pco, XLATEOBJ* pxlo, RECTL* prclDst,
                         POINTL* pptlSrc) {
  const LONG w = prclDst->right - prclDst->left, h = prclDst->bottom - prclDst->top;
  if (w <= 0 || h <= 0) return TRUE;
  const bool srcBoard = onBoard(psoSrc), dstBoard = onBoard(psoDst);
  if (!srcBoard && !dstBoard) return FALSE;
  PDEV* ppdev = deviceOf(srcBoard ? psoSrc : psoDst);
  // A download writes the pixels of its source's format, an upload reads its target's.
  TempBitmap temp(ppdev, w, h, BoardSurfaceFormat(srcBoard ? psoSrc : psoDst));
  if (!temp.pso) return FALSE;
  RECTL local{0, 0, w, h};
  POINTL origin{0, 0};
  if (!srcBoard) {
    // Run-length bitmaps may leave pixels untouched: start from the target's pixels.
    const ULONG f = psoSrc->iBitmapFormat;
    if (f == FORMAT_4RLE || f == FORMAT_8RLE) {
      POINTL at{prclDst->left, prclDst->top};
      qx2DownloadClipped(temp.pso, psoDst, nullptr, &local, &at);
    }
    if (!EngCopyBits(temp.pso, psoSrc, nullptr, pxlo, &local, pptlSrc)) return FALSE;
    return qx2UploadClipped(psoDst, temp.pso, pco, prclDst, &origin);
  }
  if (!qx2DownloadClipped(temp.pso, psoSrc, nullptr, &local, pptlSrc)) return FALSE;
  if (!dstBoard) {
    if (ppdev->bitmapFormat == BMF_32BPP) ClearTopBytes(temp.pso, &local);
    return EngCopyBits(psoDst, temp.pso, pco, pxlo, prclDst, &origin);
  }
  if (!realTranslation(pxlo)) return qx2UploadClipped(psoDst, temp.pso, pco, prclDst, &origin);
  // Board to board with a real translation: the colours are translated on the way.
  TempBitmap translated(ppdev, w, h);
  if (!translated.pso) return FALSE;
  if (!EngCopyBits(translated.pso, temp.pso, nullptr, pxlo, &local, &origin)) return FALSE;
  return qx2UploadClipped(psoDst, translated.pso, pco, prclDst, &origin);
}

// The dither of an RGB colour (red in the low byte) as an 8 x 8 pattern of the screen's
// format. The palette's dither serves 8-bpp modes; the true-colour modes, which do
// not announce dithering, get the colour itself.
void RealizeDitherBrush(const PDEV* ppdev, RealizedBrush* rb, ULONG rgb) {
  const ULONG r = rgb & 0xFF, g = (rgb >> 8) & 0xFF, b = (rgb >> 16) & 0xFF;
  rb->flags = RBRUSH_DITHER;
  rb->runs = nullptr;
  if (ppdev->bitmapFormat == BMF_8BPP) {
    DitherEntry entries[4];
    DitherEntry* end = ComputeDitherEntries(rgb, entries);
    FillDitherPattern(rb->pattern, entries, end, ULONG(end - entries));
    return;
  }
  if (ppdev->bitmapFormat == BMF_16BPP) {
    const USHORT c = USHORT((r >> 3) << 10 | (g >> 3) << 5 | (b >> 3));
    for (ULONG k = 0; k < 64; ++k) std::memcpy(rb->pattern + 2 * k, &c, 2);
    return;
  }
  const ULONG c = r << 16 | g << 8 | b;
  for (ULONG k = 0; k < 64; ++k) std::memcpy(rb->pattern + 4 * k, &c, 4);
}

}  // namespace

BOOL DrvBitBlt(SURFOBJ* psoTrg, SURFOBJ* psoSrc, SURFOBJ* psoMask, CLIPOBJ* pco, XLATEOBJ* pxlo,
               RECTL* prclTrg, POINTL* pptlSrc, POINTL* pptlMask, BRUSHOBJ* pbo, POINTL* pptlBrush,
               ROP4 rop4) {
  auto engine = [&] {
    return EngBitBlt(psoTrg, psoSrc, psoMask, pco, pxlo, prclTrg, pptlSrc, pptlMask, pbo, pptlBrush, rop4);
  };
  if (onBoard(psoTrg)) {
    if (rop4 == 0xF0F0 && pbo && pbo->iSolidColor != NOT_SOLID) {
      solidFill(psoTrg, pco, 0xF0, 0, pbo->iSolidColor, prclTrg);
      return TRUE;
    }
    if (rop4 == 0x0000) {
      solidFill(psoTrg, pco, 0x00, ROPCLASS_ZERO, 0, prclTrg);
      return TRUE;
    }
    if (rop4 == 0xFFFF) {
      solidFill(psoTrg, pco, 0xFF, ROPCLASS_ONES, 0xFFFFFF, prclTrg);
      return TRUE;
    }
  }
  if (rop4 == 0xCCCC) return DrvCopyBits(psoTrg, psoSrc, pco, pxlo, prclTrg, pptlSrc);

  const ULONG low = rop4 & 0xFF, high = (rop4 >> 8) & 0xFF;
  const ULONG lowClass = GetRopClass(low);
  const ULONG cls = high != low ? lowClass | GetRopClass(high) : lowClass;
  if (!onBoard(psoTrg)) return engine();

  PDEV* ppdev = deviceOf(psoTrg);
  const bool usesSource = cls & ROPCLASS_SOURCE, usesPattern = cls & ROPCLASS_PATTERN;
  if (usesPattern && !pbo) return engine();

  if (high != low && psoMask) {
    if (usesSource || (usesPattern && pbo->iSolidColor != 0) || !pptlMask) return engine();
    // Without a source the mask's two colours are the brush's (P), never a translation.
    const ULONG colour = usesPattern ? pbo->iSolidColor : 0;
    const ULONG vector[2] = {colour, colour};
    if (!qx2SolidMaskClipped(psoTrg, pco, low, high, psoMask, pptlMask, prclTrg, vector)) return engine();
    return TRUE;
  }

  if (usesSource) {
    if (!psoSrc || !pptlSrc || !blitTranslationAllowed(pxlo, ppdev)) return engine();
    const ULONG passed = (cls << 16) | lowClass;
    if (!onBoard(psoSrc)) {
      if (psoSrc->iBitmapFormat != ppdev->bitmapFormat || usesPattern) return engine();
      qx2UploadRopClipped(psoTrg, psoSrc, pco, prclTrg, pptlSrc, rop4, passed);
      return TRUE;
    }
    if (usesPattern && pbo->iSolidColor != 0) return engine();
    qx2ScreenCopyClipped(psoTrg, psoSrc, pco, prclTrg, pptlSrc, rop4, passed);
    return TRUE;
  }

  if (usesPattern && pbo->iSolidColor == NOT_SOLID) {
    if (!blitTranslationAllowed(pxlo, ppdev)) return engine();
    auto* rb = static_cast<RealizedBrush*>(pbo->pvRbrush ? pbo->pvRbrush : BRUSHOBJ_pvGetRbrush(pbo));
    if (!rb) return engine();
    if (rb->flags & RBRUSH_MONO) {
      if (high == low && rb->fgColor == rb->bgColor)
        qx2SolidFillClipped(psoTrg, pco, rop4, lowClass, rb->fgColor, prclTrg);
      else
        qx2MonoPatternClipped(psoTrg, pco, prclTrg, rb, pptlBrush, cls, rop4);
    } else {
      qx2ColorPatternClipped(psoTrg, pco, prclTrg, rb, pptlBrush, cls, rop4);
    }
    return TRUE;
  }

  qx2SolidFillClipped(psoTrg, pco, rop4, lowClass, pbo ? pbo->iSolidColor : 0, prclTrg);
  return TRUE;
}

BOOL DrvCopyBits(SURFOBJ* psoDst, SURFOBJ* psoSrc, CLIPOBJ* pco, XLATEOBJ* pxlo, RECTL* prclDst,
                 POINTL* pptlSrc) {
  const bool srcBoard = onBoard(psoSrc), dstBoard = onBoard(psoDst);
  if (!srcBoard && !dstBoard) return EngCopyBits(psoDst, psoSrc, pco, pxlo, prclDst, pptlSrc);
  PDEV* ppdev = deviceOf(srcBoard ? psoSrc : psoDst);
  const bool allowed = copyTranslationAllowed(pxlo, ppdev);
  const ULONG screen = ppdev->bitmapFormat;

  if (!srcBoard) {
    const ULONG f = psoSrc->iBitmapFormat;
    if (f == BMF_1BPP) {
      // The board cannot expand at 16 bpp; the temporary bitmap does it there.
      ULONG vector[2];
      monoColours(pxlo, vector);
      if (screen != BMF_16BPP &&
          qx2SolidMaskClipped(psoDst, pco, 0xF0, 0xF0, psoSrc, pptlSrc, prclDst, vector))
        return TRUE;
      return CopyBitsThroughTemp(psoDst, psoSrc, pco, pxlo, prclDst, pptlSrc);
    }
    // Rows go up as they are (or unpacked from 24 bits at 32 bpp): only sources whose
    // pixels have the board surface's size (the screen's, 32 bits for the depth
    // buffer); the rest are converted through the temporary.
    const ULONG board = BoardSurfaceFormat(psoDst);
    const bool direct = f == board || (f == BMF_24BPP && board == BMF_32BPP);
    if (direct && allowed) return qx2UploadClipped(psoDst, psoSrc, pco, prclDst, pptlSrc);
    return CopyBitsThroughTemp(psoDst, psoSrc, pco, pxlo, prclDst, pptlSrc);
  }

  if (!dstBoard) {
    if (psoDst->iBitmapFormat == BoardSurfaceFormat(psoSrc) && allowed)
      return qx2DownloadClipped(psoDst, psoSrc, pco, prclDst, pptlSrc);
    return CopyBitsThroughTemp(psoDst, psoSrc, pco, pxlo, prclDst, pptlSrc);
  }

  if (allowed) {
    qx2ScreenCopyClipped(psoDst, psoSrc, pco, prclDst, pptlSrc, 0xCC, 0);
    return TRUE;
  }
  return CopyBitsThroughTemp(psoDst, psoSrc, pco, pxlo, prclDst, pptlSrc);
}

BOOL DrvStretchBlt(SURFOBJ* psoDst, SURFOBJ* psoSrc, SURFOBJ* psoMask, CLIPOBJ* pco, XLATEOBJ* pxlo,
                   COLORADJUSTMENT* pca, POINTL* pptlHTOrg, RECTL* prclDst, RECTL* prclSrc, POINTL* pptlMask,
                   ULONG iMode) {
  return EngStretchBlt(psoDst, psoSrc, psoMask, pco, pxlo, pca, pptlHTOrg, prclDst, prclSrc, pptlMask, iMode);
}

BOOL DrvPaint(SURFOBJ* pso, CLIPOBJ* pco, BRUSHOBJ* pbo, POINTL* pptlBrushOrg, MIX mix) {
  if (!pco) return FALSE;
  const ROP4 rop4 = ROP4(MixToRop3Table[(mix >> 8) & 0xF]) << 8 | MixToRop3Table[mix & 0xF];
  return DrvBitBlt(pso, nullptr, nullptr, pco, nullptr, &pco->rclBounds, nullptr, nullptr, pbo, pptlBrushOrg,
                   rop4);
}

BOOL DrvRealizeBrush(BRUSHOBJ* pbo, SURFOBJ* psoTarget, SURFOBJ* psoPattern, SURFOBJ*, XLATEOBJ* pxlo,
                     ULONG iHatch) {
  if (!psoTarget || !onBoard(psoTarget)) return FALSE;
  PDEV* ppdev = deviceOf(psoTarget);
  if (iHatch & RB_DITHERCOLOR) {
    auto* rb = static_cast<RealizedBrush*>(BRUSHOBJ_pvAllocRbrush(pbo, sizeof(RealizedBrush)));
    if (!rb) return FALSE;
    RealizeDitherBrush(ppdev, rb, iHatch & 0xFFFFFF);
    return TRUE;
  }
  if (!psoPattern || psoPattern->sizlBitmap.cx != 8 || psoPattern->sizlBitmap.cy != 8) return FALSE;
  const ULONG f = psoPattern->iBitmapFormat, screen = ppdev->bitmapFormat;
  if (f != BMF_1BPP && f != screen && !(f == BMF_4BPP && screen == BMF_8BPP)) return FALSE;
  const bool translate = realTranslation(pxlo);
  if (f == screen && translate && screen != BMF_8BPP) return FALSE;
  auto* rb = static_cast<RealizedBrush*>(BRUSHOBJ_pvAllocRbrush(pbo, sizeof(RealizedBrush)));
  if (!rb) return FALSE;
  rb->flags = RBRUSH_COLOR;
  rb->runs = nullptr;
  const ULONG* vector = translate ? (pxlo->pulXlate ? pxlo->pulXlate : XLATEOBJ_piVector(pxlo)) : nullptr;
  auto lookup = [&](ULONG v) { return vector ? vector[v] : v; };
  auto row = [&](LONG y) {
    return static_cast<const BYTE*>(psoPattern->pvScan0) + intptr_t(y) * psoPattern->lDelta;
  };
  const ULONG rowBytes = 8u << ppdev->log2Bytes;
  for (LONG y = 0; y < 8; ++y) {
    const BYTE* in = row(y);
    BYTE* out = rb->pattern + y * rowBytes;
    if (f == BMF_1BPP) {
      rb->pattern[2 * y] = rb->pattern[2 * y + 1] = in[0];
    } else if (f == BMF_4BPP) {
      for (ULONG x = 0; x < 8; ++x) out[x] = BYTE(lookup((x & 1) ? in[x / 2] & 0xF : in[x / 2] >> 4));
    } else if (vector) {
      for (ULONG x = 0; x < 8; ++x) out[x] = BYTE(lookup(in[x]));
    } else {
      std::memcpy(out, in, rowBytes);
    }
  }
  if (f == BMF_1BPP) {
    ULONG colours[2];
    monoColours(pxlo, colours);
    rb->flags |= RBRUSH_MONO;
    rb->fgColor = colours[1];
    rb->bgColor = colours[0];
  }
  return TRUE;
}
