// The engine's own blits on host bitmaps: every ROP4 with pattern, source and mask,
// copies and nearest-neighbour stretches. Surfaces the processor cannot reach
// (the driver's screen and device bitmaps) are refused with FALSE.
#include <vector>

#include "draw_state.h"

namespace engine {
namespace {

struct Operand {
  bool used = false;
  const SURFOBJ* so = nullptr;
  POINTL origin{};  // operand point of the blit rectangle's top-left corner
};

// The target pixels whose source and mask points lie inside their bitmaps.
RECTL reachable(RECTL r, const RECTL& trg, const Operand& op) {
  if (!op.used) return r;
  RECTL ok{trg.left - op.origin.x, trg.top - op.origin.y,
           trg.left - op.origin.x + op.so->sizlBitmap.cx,
           trg.top - op.origin.y + op.so->sizlBitmap.cy};
  return rectAnd(r, ok);
}

// Translated source values of r, read before anything is written so that a source
// on the target itself is copied as it was.
std::vector<ULONG> snapshot(const Operand& src, XLATEOBJ* pxlo, const RECTL& r, const RECTL& trg) {
  std::vector<ULONG> v;
  if (!src.used || rectEmpty(r)) return v;
  v.reserve(size_t(r.right - r.left) * size_t(r.bottom - r.top));
  const PixelOps* ops = pixelOps(src.so->iBitmapFormat);
  for (LONG y = r.top; y < r.bottom; ++y) {
    const BYTE* row = scanLine(src.so, src.origin.y + y - trg.top);
    for (LONG x = r.left; x < r.right; ++x)
      v.push_back(translateValue(pxlo, ops->get(row, src.origin.x + x - trg.left)));
  }
  return v;
}

BOOL blit(SURFOBJ* trg, SURFOBJ* src, SURFOBJ* mask, CLIPOBJ* pco, XLATEOBJ* pxlo,
          const RECTL* prclTrg, const POINTL* pptlSrc, const POINTL* pptlMask, BRUSHOBJ* pbo,
          const POINTL* pptlBrush, ROP4 rop4) {
  if (!isHostBitmap(trg) || !prclTrg) return FALSE;
  BYTE fg = BYTE(rop4), bg = BYTE(rop4 >> 8);
  bool masked = fg != bg;

  Operand s, m;
  if (ropUsesSource(fg) || (masked && ropUsesSource(bg))) {
    if (!isHostBitmap(src) || !pptlSrc) return FALSE;
    s = {true, src, *pptlSrc};
  }
  PatternSampler pat(pbo, pptlBrush);
  if ((ropUsesPattern(fg) || (masked && ropUsesPattern(bg))) && !pat.ok()) return FALSE;
  // A ROP4 without a mask bitmap takes the brush's implicit mask.
  if (masked && mask) {
    if (!isHostBitmap(mask) || mask->iBitmapFormat != BMF_1BPP || !pptlMask) return FALSE;
    m = {true, mask, *pptlMask};
  }

  const RECTL t = *prclTrg;
  RECTL r = rectAnd(rectOrdered(t), surfaceBounds(trg));
  r = reachable(reachable(r, t, s), t, m);
  if (rectEmpty(r)) return TRUE;

  std::vector<ULONG> sv = snapshot(s, pxlo, r, t);
  const PixelOps* ops = pixelOps(trg->iBitmapFormat);
  const ULONG keep = valueMask(ops->bits);
  const LONG svw = r.right - r.left;
  for (const RECTL& piece : clipPieces(pco, r)) {
    for (LONG y = piece.top; y < piece.bottom; ++y) {
      BYTE* row = scanLine(trg, y);
      const BYTE* mrow = m.used ? scanLine(m.so, m.origin.y + y - t.top) : nullptr;
      for (LONG x = piece.left; x < piece.right; ++x) {
        bool fore = !masked || (mrow ? (mrow[(m.origin.x + x - t.left) >> 3] >>
                                            (7 - ((m.origin.x + x - t.left) & 7)) & 1)
                                     : pat.maskAt(x, y));
        BYTE rop = fore ? fg : bg;
        ULONG pv = ropUsesPattern(rop) ? pat.at(x, y) : 0;
        ULONG sval = s.used ? sv[size_t(y - r.top) * size_t(svw) + size_t(x - r.left)] : 0;
        ops->set(row, x, ropApply(rop, pv, sval, ops->get(row, x)) & keep);
      }
    }
  }
  return TRUE;
}

// Nearest source index of destination step i of n over a source run of len.
LONG nearest(LONG i, LONG n, LONG len) {
  return LONG((int64_t(2) * i + 1) * len / (int64_t(2) * n));
}

}  // namespace
}  // namespace engine

extern "C" {

BOOL EngBitBlt(SURFOBJ* psoTrg, SURFOBJ* psoSrc, SURFOBJ* psoMask, CLIPOBJ* pco, XLATEOBJ* pxlo,
               RECTL* prclTrg, POINTL* pptlSrc, POINTL* pptlMask, BRUSHOBJ* pbo, POINTL* pptlBrush,
               ROP4 rop4) {
  return engine::blit(psoTrg, psoSrc, psoMask, pco, pxlo, prclTrg, pptlSrc, pptlMask, pbo,
                      pptlBrush, rop4);
}

BOOL EngCopyBits(SURFOBJ* psoDst, SURFOBJ* psoSrc, CLIPOBJ* pco, XLATEOBJ* pxlo, RECTL* prclDst,
                 POINTL* pptlSrc) {
  return engine::blit(psoDst, psoSrc, nullptr, pco, pxlo, prclDst, pptlSrc, nullptr, nullptr,
                      nullptr, 0xCCCC);
}

// Every stretch mode samples the nearest source pixel (COLORONCOLOR); a rectangle
// given right to left or bottom to top mirrors the image. With a mask, pixels whose
// mask bit (sampled as the source) is 0 are left alone.
BOOL EngStretchBlt(SURFOBJ* psoDst, SURFOBJ* psoSrc, SURFOBJ* psoMask, CLIPOBJ* pco,
                   XLATEOBJ* pxlo, void*, POINTL*, RECTL* prclDst, RECTL* prclSrc,
                   POINTL* pptlMask, ULONG) {
  using namespace engine;
  if (!isHostBitmap(psoDst) || !isHostBitmap(psoSrc) || !prclDst || !prclSrc) return FALSE;
  if (psoMask && (!isHostBitmap(psoMask) || psoMask->iBitmapFormat != BMF_1BPP || !pptlMask))
    return FALSE;
  RECTL d = rectOrdered(*prclDst), sr = rectOrdered(*prclSrc);
  bool flipX = (prclDst->left > prclDst->right) != (prclSrc->left > prclSrc->right);
  bool flipY = (prclDst->top > prclDst->bottom) != (prclSrc->top > prclSrc->bottom);
  LONG dw = d.right - d.left, dh = d.bottom - d.top;
  LONG sw = sr.right - sr.left, sh = sr.bottom - sr.top;
  if (dw == 0 || dh == 0 || sw == 0 || sh == 0) return TRUE;
  RECTL r = rectAnd(d, surfaceBounds(psoDst));
  if (rectEmpty(r)) return TRUE;

  // Source point of every target column and row of r; -1 where it leaves the bitmap.
  std::vector<LONG> sxs, sys;
  for (LONG x = r.left; x < r.right; ++x) {
    LONG i = x - d.left;
    LONG sx = sr.left + nearest(flipX ? dw - 1 - i : i, dw, sw);
    sxs.push_back(sx >= 0 && sx < psoSrc->sizlBitmap.cx ? sx : -1);
  }
  for (LONG y = r.top; y < r.bottom; ++y) {
    LONG i = y - d.top;
    LONG sy = sr.top + nearest(flipY ? dh - 1 - i : i, dh, sh);
    sys.push_back(sy >= 0 && sy < psoSrc->sizlBitmap.cy ? sy : -1);
  }
  auto maskBit = [&](LONG sx, LONG sy) {
    if (!psoMask) return true;
    LONG mx = pptlMask->x + sx - sr.left, my = pptlMask->y + sy - sr.top;
    if (mx < 0 || my < 0 || mx >= psoMask->sizlBitmap.cx || my >= psoMask->sizlBitmap.cy)
      return false;
    return getPixel(psoMask, mx, my) != 0;
  };
  // Read everything first: the source may be the target.
  LONG w = r.right - r.left;
  std::vector<ULONG> sv(size_t(w) * size_t(r.bottom - r.top));
  std::vector<bool> take(sv.size());
  for (LONG j = 0; j < r.bottom - r.top; ++j)
    for (LONG i = 0; i < w; ++i) {
      LONG sx = sxs[size_t(i)], sy = sys[size_t(j)];
      size_t k = size_t(j) * size_t(w) + size_t(i);
      take[k] = sx >= 0 && sy >= 0 && maskBit(sx, sy);
      if (take[k]) sv[k] = translateValue(pxlo, getPixel(psoSrc, sx, sy));
    }
  const ULONG keep = valueMask(formatBits(psoDst->iBitmapFormat));
  for (const RECTL& piece : clipPieces(pco, r))
    for (LONG y = piece.top; y < piece.bottom; ++y)
      for (LONG x = piece.left; x < piece.right; ++x) {
        size_t k = size_t(y - r.top) * size_t(w) + size_t(x - r.left);
        if (take[k]) setPixel(psoDst, x, y, sv[k] & keep);
      }
  return TRUE;
}
}
