// Pixel-format and swap entry points: through the GL hook slots.
#include "ddi.h"

BOOL DrvSetPixelFormat(SURFOBJ* pso, LONG iPixelFormat, HANDLE hwnd) {
  return pdevOf(pso->dhpdev)->glSetPixelFormat(pso, iPixelFormat, hwnd);
}

LONG DrvDescribePixelFormat(DHPDEV dhpdev, LONG iPixelFormat, ULONG cjpfd, void* ppfd) {
  PDEV* ppdev = pdevOf(dhpdev);
  // No GL formats before the GL buffers exist; the GL server is not started then.
  if (!ppdev->glBuffers.entry[GLBUF_DEPTH].hsurf) return 0;
  EngAcquireSemaphore(ppdev->pixelFormatSemaphore);
  LONG n = ppdev->glDescribePixelFormat(dhpdev, iPixelFormat, cjpfd, ppfd);
  EngReleaseSemaphore(ppdev->pixelFormatSemaphore);
  return n;
}

BOOL DrvSwapBuffers(SURFOBJ* pso, WNDOBJ* pwo) { return pdevOf(pso->dhpdev)->glSwapBuffers(pso, pwo); }
