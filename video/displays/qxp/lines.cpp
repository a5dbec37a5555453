// Paths and cosmetic lines. Decline until the board paths exist.
#include "ddi.h"

BOOL DrvStrokePath(SURFOBJ*, PATHOBJ*, CLIPOBJ*, void*, BRUSHOBJ*, POINTL*, LINEATTRS*, MIX) { return FALSE; }

BOOL DrvFillPath(SURFOBJ*, PATHOBJ*, CLIPOBJ*, BRUSHOBJ*, POINTL*, MIX, FLONG) { return FALSE; }

BOOL DrvStrokeAndFillPath(SURFOBJ*, PATHOBJ*, CLIPOBJ*, void*, BRUSHOBJ*, LINEATTRS*, BRUSHOBJ*, POINTL*, MIX,
                          FLONG) {
  return FALSE;
}
