// GL hook slots. Until the GL server exists the defaults answer 0 or FALSE.
#include "glhooks.h"

void GlInstallDefaultHooks(PDEV* ppdev) {
  ppdev->glCommand = GlDefaultCommand;
  ppdev->glGetInfo = GlDefaultGetInfo;
  ppdev->glSetPixelFormat = GlDefaultSetPixelFormat;
  ppdev->glDescribePixelFormat = GlLazyStart;
  ppdev->glSwapBuffers = GlDefaultSwapBuffers;
}

ULONG GlDefaultCommand(SURFOBJ*, ULONG, PVOID, ULONG, PVOID) { return 0; }
ULONG GlDefaultGetInfo(SURFOBJ*, ULONG, PVOID, ULONG, PVOID) { return 0; }
BOOL GlDefaultSwapBuffers(SURFOBJ*, void*) { return FALSE; }
BOOL GlDefaultSetPixelFormat(SURFOBJ*, LONG, HANDLE) { return FALSE; }
// The GL server is not part of this build yet: no pixel formats.
LONG GlLazyStart(DHPDEV, LONG, ULONG, void*) { return 0; }
