// Pixel-format and swap entry points: through the GL hook slots.
#include "ddi.h"

BOOL DrvSetPixelFormat(SURFOBJ* pso, LONG iPixelFormat, HANDLE hwnd) {
  return pdevOf(pso->dhpdev)->glSetPixelFormat(pso, iPixelFormat, hwnd);
}

LONG DrvDescribePixelFormat(DHPDEV dhpdev, LONG iPixelFormat, ULONG cjpfd, void* ppfd) {
  PDEV* ppdev = pdevOf(dhpdev);
  EngAcquireSemaphore(ppdev->pixelFormatSemaphore);
  LONG n = ppdev->glDescribePixelFormat(dhpdev, iPixelFormat, cjpfd, ppfd);
  EngReleaseSemaphore(ppdev->pixelFormatSemaphore);
  return n;
}

BOOL DrvSwapBuffers(SURFOBJ* pso, WNDOBJ* pwo) { return pdevOf(pso->dhpdev)->glSwapBuffers(pso, pwo); }
