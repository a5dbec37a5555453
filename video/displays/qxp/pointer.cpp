// The hardware pointer.
#include "pointer.h"

#include "ddi.h"
#include "qx2queue.h"

BOOL PointerInit(PDEV* ppdev) {
  ppdev->pointer.boardBase = ppdev->boardBaseCopy;
  ppdev->pointer.xOffset = ppdev->pointer.yOffset = 0;
  ppdev->pointer.lastX = ppdev->pointer.lastY = -1;
  return TRUE;
}

void DrvMovePointer(SURFOBJ* pso, LONG x, LONG y, RECTL*) {
  PDEV* ppdev = pdevOf(pso->dhpdev);
  ppdev->pointer.lastX = x;
  ppdev->pointer.lastY = y;
  gPointerFlushRequest = 1;
}

// No cursor image yet: the engine draws the pointer itself.
ULONG DrvSetPointerShape(SURFOBJ*, SURFOBJ*, SURFOBJ*, XLATEOBJ*, LONG, LONG, LONG, LONG, RECTL*, FLONG) {
  return 1;  // declined
}
