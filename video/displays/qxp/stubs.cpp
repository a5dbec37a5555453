// Entry points whose board paths are not in this build: they decline, so that the
// engine draws or answers itself.
#include "ddi.h"

// Declines drawing, brush and escape calls by returning FALSE or 0 without reading the arguments.
// The pixel format and buffer swap calls do real work instead: they find the PDEV and pass their
// arguments on through function pointers kept there, which must be set before the first such call.
BOOL DrvBitBlt(SURFOBJ*, SURFOBJ*, SURFOBJ*, CLIPOBJ*, XLATEOBJ*, RECTL*, POINTL*, POINTL*, BRUSHOBJ*,
               POINTL*, ROP4) {
  return FALSE;
}
BOOL DrvCopyBits(SURFOBJ*, SURFOBJ*, CLIPOBJ*, XLATEOBJ*, RECTL*, POINTL*) { return FALSE; }
BOOL DrvStretchBlt(SURFOBJ*, SURFOBJ*, SURFOBJ*, CLIPOBJ*, XLATEOBJ*, COLORADJUSTMENT*, POINTL*, RECTL*,
                   RECTL*, POINTL*, ULONG) {
  return FALSE;
}
BOOL DrvPaint(SURFOBJ*, CLIPOBJ*, BRUSHOBJ*, POINTL*, MIX) { return FALSE; }
BOOL DrvRealizeBrush(BRUSHOBJ*, SURFOBJ*, SURFOBJ*, SURFOBJ*, XLATEOBJ*, ULONG) { return FALSE; }
// 0 is DCR_SOLID in the DDI, which has the engine use a solid colour instead of a dither pattern.
ULONG DrvDitherColor(DHPDEV, ULONG, ULONG, ULONG*) { return 0; }
BOOL DrvTextOut(SURFOBJ*, STROBJ*, FONTOBJ*, CLIPOBJ*, RECTL*, RECTL*, BRUSHOBJ*, BRUSHOBJ*, POINTL*, MIX) {
  return FALSE;
}
BOOL DrvStrokePath(SURFOBJ*, PATHOBJ*, CLIPOBJ*, void*, BRUSHOBJ*, POINTL*, LINEATTRS*, MIX) { return FALSE; }
BOOL DrvFillPath(SURFOBJ*, PATHOBJ*, CLIPOBJ*, BRUSHOBJ*, POINTL*, MIX, FLONG) { return FALSE; }
BOOL DrvStrokeAndFillPath(SURFOBJ*, PATHOBJ*, CLIPOBJ*, void*, BRUSHOBJ*, LINEATTRS*, BRUSHOBJ*, POINTL*, MIX,
                          FLONG) {
  return FALSE;
}
BOOL DrvSetPixelFormat(SURFOBJ* pso, LONG iPixelFormat, HANDLE hwnd) {
  return pdevOf(pso->dhpdev)->glSetPixelFormat(pso, iPixelFormat, hwnd);
}
LONG DrvDescribePixelFormat(DHPDEV dhpdev, LONG iPixelFormat, ULONG cjpfd, void* ppfd) {
  PDEV* ppdev = pdevOf(dhpdev);
  // Lets one describe call run at a time. The result is kept in n so that the semaphore is
  // released before returning.
  EngAcquireSemaphore(ppdev->pixelFormatSemaphore);
  LONG n = ppdev->glDescribePixelFormat(dhpdev, iPixelFormat, cjpfd, ppfd);
  EngReleaseSemaphore(ppdev->pixelFormatSemaphore);
  return n;
}
BOOL DrvSwapBuffers(SURFOBJ* pso, WNDOBJ* pwo) { return pdevOf(pso->dhpdev)->glSwapBuffers(pso, pwo); }
// 0 also answers QUERYESCSUPPORT, telling callers that an escape is not supported.
ULONG DrvEscape(SURFOBJ*, ULONG, ULONG, PVOID, ULONG, PVOID) { return 0; }
ULONG DrvDrawEscape(SURFOBJ*, ULONG, CLIPOBJ*, RECTL*, ULONG, PVOID) { return 0; }
