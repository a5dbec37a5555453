// The clip walk shared by the 2-D workers' front ends: the parts of a target rectangle
// inside a clip object, in batches as the enumeration gives them.
#pragma once
#include "ddi/winobj.h"
#include "driver.h"
#include "qx2rect.h"

namespace qx2 {

constexpr ULONG LIST_BATCH = 49;  // rectangles a list worker gets from one enumeration step
constexpr ULONG ONE_BATCH = 50;   // rectangles of one step for the one-a-call workers

template <ULONG N>
struct ClipBatch {
  ULONG c;
  RECTL arcl[N];
};

// Calls visit(rects, n) with the non-empty parts of target inside pco: once for a
// trivial or rectangular clip, per enumeration batch of N for a complex one.
template <ULONG N, class Visit>
void forEachPiece(CLIPOBJ* pco, const RECTL& target, ULONG direction, Visit visit) {
  if (!pco || pco->iDComplexity == DC_TRIVIAL) {
    RECTL r = target;
    if (r.left < r.right && r.top < r.bottom) visit(&r, 1u);
    return;
  }
  if (pco->iDComplexity == DC_RECT) {
    RECTL r;
    if (RectIntersectOrClear(&r, &target, &pco->rclBounds)) visit(&r, 1u);
    return;
  }
  CLIPOBJ_cEnumStart(pco, FALSE, CT_RECTANGLES, direction, ONE_BATCH);
  BOOL more;
  do {
    ClipBatch<N> batch;
    batch.c = 0;
    more = CLIPOBJ_bEnum(pco, sizeof batch, reinterpret_cast<ULONG*>(&batch));
    ULONG n = RectListClip(&target, batch.arcl, batch.c < N ? batch.c : N);
    if (n) visit(batch.arcl, n);
  } while (more);
}

// One worker call per piece, with the source point moved as the piece's corner.
template <class Worker>
void eachPieceWithSource(CLIPOBJ* pco, const RECTL& target, const POINTL& src, ULONG direction,
                         Worker worker) {
  forEachPiece<ONE_BATCH>(pco, target, direction, [&](RECTL* rects, ULONG n) {
    for (ULONG i = 0; i < n; ++i) {
      POINTL p{src.x + rects[i].left - target.left, src.y + rects[i].top - target.top};
      worker(&rects[i], &p);
    }
  });
}

}  // namespace qx2
