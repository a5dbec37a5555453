// The engine's own text output on host bitmaps: the opaque rectangle, the glyphs in
// the foreground mix, and the extra rectangles (underlines, strike-outs).
#include <vector>

#include "draw_state.h"

namespace engine {
namespace {

// Every glyph of the string, through pgp or the enumeration.
std::vector<GLYPHPOS> allGlyphs(STROBJ* pstro) {
  if (pstro->pgp) return std::vector<GLYPHPOS>(pstro->pgp, pstro->pgp + pstro->cGlyphs);
  std::vector<GLYPHPOS> out;
  STROBJ_vEnumStart(pstro);
  ULONG c = 0;
  GLYPHPOS* gp = nullptr;
  BOOL more;
  do {
    more = STROBJ_bEnum(pstro, &c, &gp);
    if (gp) out.insert(out.end(), gp, gp + c);
  } while (more && c);
  STROBJ_vEnumStart(pstro);
  return out;
}

void paintRect(SURFOBJ* pso, const std::vector<RECTL>& pieces, const RECTL& r, BYTE rop,
               const PatternSampler& brush) {
  const PixelOps* ops = pixelOps(pso->iBitmapFormat);
  const ULONG keep = valueMask(ops->bits);
  for (const RECTL& piece : pieces) {
    RECTL a = rectAnd(piece, rectOrdered(r));
    for (LONG y = a.top; y < a.bottom; ++y) {
      BYTE* row = scanLine(pso, y);
      for (LONG x = a.left; x < a.right; ++x)
        ops->set(row, x, ropApply(rop, brush.at(x, y), 0, ops->get(row, x)) & keep);
    }
  }
}

}  // namespace
}  // namespace engine

extern "C" {

// Fixed-pitch strings place glyph i at the first glyph's origin plus i advances
// (along y for vertical strings, backwards when reversed). The mix's foreground code
// draws glyph pixels and the extra rectangles; the opaque rectangle is copied.
BOOL EngTextOut(SURFOBJ* pso, STROBJ* pstro, FONTOBJ*, CLIPOBJ* pco, RECTL* prclExtra,
                RECTL* prclOpaque, BRUSHOBJ* pboFore, BRUSHOBJ* pboOpaque, POINTL* pptlOrg,
                MIX mix) {
  using namespace engine;
  if (!isHostBitmap(pso) || !pstro) return FALSE;
  PatternSampler fore(pboFore, pptlOrg), back(pboOpaque, pptlOrg);
  BYTE rop = mixToRop3(mix ? mix : R2_COPYPEN);
  if (!fore.ok() && ropUsesPattern(rop)) return FALSE;
  if (prclOpaque && !back.ok()) return FALSE;
  const std::vector<RECTL> pieces = clipPieces(pco, surfaceBounds(pso));

  if (prclOpaque) paintRect(pso, pieces, *prclOpaque, 0xF0, back);

  const PixelOps* ops = pixelOps(pso->iBitmapFormat);
  const ULONG keep = valueMask(ops->bits);
  std::vector<GLYPHPOS> glyphs = allGlyphs(pstro);
  LONG step = LONG(pstro->ulCharInc) * ((pstro->flAccel & SO_REVERSED) ? -1 : 1);
  bool vertical = (pstro->flAccel & SO_VERTICAL) != 0;
  for (size_t i = 0; i < glyphs.size(); ++i) {
    const GLYPHPOS& g = glyphs[i];
    const GLYPHBITS* gb = g.pgdf ? g.pgdf->pgb : nullptr;
    if (!gb || gb->sizlBitmap.cx <= 0 || gb->sizlBitmap.cy <= 0) continue;
    POINTL p = g.ptl;
    if (step && i > 0) {
      p = glyphs[0].ptl;
      (vertical ? p.y : p.x) += step * LONG(i);
    }
    LONG x0 = p.x + gb->ptlOrigin.x, y0 = p.y + gb->ptlOrigin.y;
    LONG rowBytes = (gb->sizlBitmap.cx + 7) / 8;
    const BYTE* bits = reinterpret_cast<const BYTE*>(gb) + offsetof(GLYPHBITS, aj);
    for (LONG gy = 0; gy < gb->sizlBitmap.cy; ++gy) {
      const BYTE* src = bits + size_t(gy) * size_t(rowBytes);
      for (LONG gx = 0; gx < gb->sizlBitmap.cx; ++gx) {
        if (!(src[gx >> 3] >> (7 - (gx & 7)) & 1)) continue;
        LONG x = x0 + gx, y = y0 + gy;
        if (!inPieces(pieces, x, y)) continue;
        BYTE* row = scanLine(pso, y);
        ops->set(row, x, ropApply(rop, fore.at(x, y), 0, ops->get(row, x)) & keep);
      }
    }
  }

  // The extra rectangles end with an all-zero one.
  for (RECTL* r = prclExtra; r && (r->left | r->top | r->right | r->bottom); ++r)
    paintRect(pso, pieces, *r, rop, fore);
  return TRUE;
}
}
