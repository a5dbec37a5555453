// Clip front ends of the fill, mask and two-colour pattern workers.
#include "qx2clip.h"

#include "qx2fill.h"

using qx2::forEachPiece;
using qx2::LIST_BATCH;

// A complex clip gives one worker call per batch of at most 49 rectangles; an empty intersection
// gives none.
void qx2SolidFillClipped(SURFOBJ* pso, CLIPOBJ* pco, ULONG rop, ULONG constFlags, ULONG color,
                         RECTL* prclTrg) {
  forEachPiece<LIST_BATCH>(pco, *prclTrg, CD_ANY,
                           [&](RECTL* r, ULONG n) { qx2SolidFill(pso, rop, constFlags, color, r, n); });
}

BOOL qx2SolidMaskClipped(SURFOBJ* pso, CLIPOBJ* pco, ULONG fgRop, ULONG bgRop, SURFOBJ* psoMask,
                         POINTL* pptlMask, RECTL* prclTrg, const ULONG* vector) {
  // The mode check comes first so that a refusal leaves nothing drawn.
  if (!qx2SolidMask(pso, 0, nullptr, fgRop, bgRop, psoMask, pptlMask, prclTrg, vector)) return FALSE;
  // The result can be ignored: the call above already passed the same rops and vector.
  forEachPiece<LIST_BATCH>(pco, *prclTrg, CD_ANY, [&](RECTL* r, ULONG n) {
    // prclTrg stays the whole target beside the unmoved pptlMask, so the two match in every batch.
    qx2SolidMask(pso, n, r, fgRop, bgRop, psoMask, pptlMask, prclTrg, vector);
  });
  return TRUE;
}

void qx2MonoPatternClipped(SURFOBJ* pso, CLIPOBJ* pco, RECTL* prclTrg, RealizedBrush* brush,
                           POINTL* pptlBrush, ULONG cls, ULONG rop4) {
  // pptlBrush is passed unmoved, so every batch works from the same pattern origin.
  forEachPiece<LIST_BATCH>(pco, *prclTrg, CD_ANY,
                           [&](RECTL* r, ULONG n) { qx2MonoPattern(pso, r, n, brush, pptlBrush, cls, rop4); });
}
