// Rectangle routines of the 2-D code. Rectangles are exclusive at right and bottom.
#pragma once
#include "driver.h"

// out := a ∩ b; TRUE when out is not empty.
BOOL RectIntersect(const RECTL* a, const RECTL* b, RECTL* out);
// Replaces list[0..n) by the non-empty intersections with clip, packed at the front
// in their order; returns their number.
ULONG RectListClip(const RECTL* clip, RECTL* list, ULONG n);
// out := a ∩ b; an empty result is all zeros and gives FALSE.
BOOL RectIntersectOrClear(RECTL* out, const RECTL* a, const RECTL* b);
