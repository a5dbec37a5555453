// Rectangle routines of the 2-D code.
#include "qx2rect.h"

// Intersects rectangles whose right and bottom edges are exclusive, so two that only touch count
// as empty, and clips whole lists in place.
BOOL RectIntersect(const RECTL* a, const RECTL* b, RECTL* out) {
  out->left = a->left > b->left ? a->left : b->left;
  out->top = a->top > b->top ? a->top : b->top;
  out->right = a->right < b->right ? a->right : b->right;
  out->bottom = a->bottom < b->bottom ? a->bottom : b->bottom;
  return out->left < out->right && out->top < out->bottom;
}

ULONG RectListClip(const RECTL* clip, RECTL* list, ULONG n) {
  ULONG kept = 0;
  for (ULONG i = 0; i < n; ++i) {
    RECTL r;
    // kept never runs ahead of i, so a survivor cannot overwrite an entry still to be read.
    if (RectIntersect(clip, &list[i], &r)) list[kept++] = r;
  }
  return kept;
}

BOOL RectIntersectOrClear(RECTL* out, const RECTL* a, const RECTL* b) {
  if (RectIntersect(a, b, out)) return TRUE;
  *out = RECTL{0, 0, 0, 0};
  return FALSE;
}
