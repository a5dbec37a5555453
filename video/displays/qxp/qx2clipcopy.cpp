// Clip front ends of the copy, upload, download and colour-pattern workers.
#include "qx2clip.h"
#include "qx2copy.h"
#include "qx2fill.h"

using qx2::eachPieceWithSource;
using qx2::forEachPiece;
using qx2::LIST_BATCH;

void qx2ColorPatternClipped(SURFOBJ* pso, CLIPOBJ* pco, RECTL* prclTrg, RealizedBrush* brush,
                            POINTL* pptlBrush, ULONG cls, ULONG rop4) {
  forEachPiece<LIST_BATCH>(pco, *prclTrg, CD_ANY,
                           [&](RECTL* r, ULONG n) { qx2ColorPattern(pso, r, n, brush, pptlBrush, cls, rop4); });
}

BOOL qx2UploadClipped(SURFOBJ* psoDst, SURFOBJ* psoSrc, CLIPOBJ* pco, RECTL* prclDst, POINTL* pptlSrc) {
  // Each piece brings its own source point: with the target's left at 10 and the source x at 100,
  // a piece whose left is 30 reads from x 120.
  eachPieceWithSource(pco, *prclDst, *pptlSrc, CD_ANY,
                      [&](RECTL* r, POINTL* p) { qx2UploadRect(psoDst, psoSrc, r, p); });
  // TRUE reports only that the walk ended: the worker returns nothing, and a clip that leaves no
  // piece also ends here.
  return TRUE;
}

BOOL qx2UploadRopClipped(SURFOBJ* psoDst, SURFOBJ* psoSrc, CLIPOBJ* pco, RECTL* prclDst,
                         POINTL* pptlSrc, ULONG rop4, ULONG cls) {
  eachPieceWithSource(pco, *prclDst, *pptlSrc, CD_ANY,
                      [&](RECTL* r, POINTL* p) { qx2UploadRop(psoDst, psoSrc, r, p, rop4, cls); });
  return TRUE;
}

BOOL qx2DownloadClipped(SURFOBJ* psoDst, SURFOBJ* psoSrc, CLIPOBJ* pco, RECTL* prclDst,
                        POINTL* pptlSrc) {
  // The clip and prclDst are in the host bitmap's coordinates here, while pptlSrc is on the board
  // surface.
  eachPieceWithSource(pco, *prclDst, *pptlSrc, CD_ANY,
                      [&](RECTL* r, POINTL* p) { qx2Download(psoDst, psoSrc, r, p); });
  return TRUE;
}

void qx2ScreenCopyClipped(SURFOBJ* psoDst, SURFOBJ* psoSrc, CLIPOBJ* pco, RECTL* prclDst,
                          POINTL* pptlSrc, ULONG rop4, ULONG cls) {
  // Pieces in the order that never reads a pixel already written: away from the source.
  ULONG direction = 0;
  // A copy from (0, 0) to (10, 5) sets both bits, giving 3, CD_LEFTUP: pieces at the right and
  // bottom go first.
  if (pptlSrc->x < prclDst->left) direction |= 1;  // leftward
  if (pptlSrc->y < prclDst->top) direction |= 2;   // upward
  static_assert(CD_RIGHTDOWN == 0 && CD_LEFTDOWN == 1 && CD_RIGHTUP == 2 && CD_LEFTUP == 3);
  // This orders whole pieces only; qx2ScreenCopy orders the bands inside each one itself.
  eachPieceWithSource(pco, *prclDst, *pptlSrc, direction,
                      [&](RECTL* r, POINTL* p) { qx2ScreenCopy(psoDst, psoSrc, r, p, rop4, cls); });
}
