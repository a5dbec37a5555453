// GL hook slots. Until the GL server runs the defaults answer 0 or FALSE; the first
// pixel-format description after the GL buffers exist starts it.
#include "glhooks.h"

#include <atomic>

namespace {

// The six slots the GL server fills.
struct GlHookSet {
  PFN_GlEscape command;
  PFN_GlEscape getInfo;
  PFN_GlSwap swap;
  PFN_GlSetPixelFormat setPixelFormat;
  PFN_GlDescribePixelFormat describe;
  PFN_GlShutdown shutdown;
};

GlHookSet hooksOf(const PDEV* ppdev) {
  return {ppdev->glCommand, ppdev->glGetInfo, ppdev->glSwapBuffers, ppdev->glSetPixelFormat,
          ppdev->glDescribePixelFormat, ppdev->glShutdown};
}

void install(PDEV* ppdev, const GlHookSet& h) {
  ppdev->glCommand = h.command;
  ppdev->glGetInfo = h.getInfo;
  ppdev->glSwapBuffers = h.swap;
  ppdev->glSetPixelFormat = h.setPixelFormat;
  ppdev->glDescribePixelFormat = h.describe;
  ppdev->glShutdown = h.shutdown;
}

// The GL server is one per driver: started once, by whichever device asks first;
// later devices take the hooks it installed.
struct GlServer {
  const GlServerEntry* entry;
  BOOL started;
  GlHookSet hooks;
};
GlServer gServer = {&gGlServerEntry, FALSE, {}};

// Driver-wide: the per-device PixelFormatSemaphore does not keep two devices from
// starting the server at once. Made at first need.
std::atomic<HSEMAPHORE> gStartLock{nullptr};

HSEMAPHORE startLock() {
  HSEMAPHORE s = gStartLock.load();
  if (s) return s;
  HSEMAPHORE made = EngCreateSemaphore();
  if (!made) return nullptr;
  if (!gStartLock.compare_exchange_strong(s, made)) {
    EngDeleteSemaphore(made);
    return s;
  }
  return made;
}

// Starts the server on this device, or gives it the running server's hooks.
BOOL startServer(PDEV* ppdev) {
  if (gServer.started) {
    install(ppdev, gServer.hooks);
    return TRUE;
  }
  if (!gServer.entry || !gServer.entry->glHookDriver) return FALSE;
  GlHookSet before = hooksOf(ppdev);
  if (!gServer.entry->glHookDriver(QX_DRIVER_VERSION, ppdev)) {
    // The enable function writes the slots before it initialises the server: a
    // failed start must not leave them pointing at a server that is not there.
    install(ppdev, before);
    return FALSE;
  }
  gServer.hooks = hooksOf(ppdev);
  gServer.started = TRUE;
  if (gServer.entry->glCreateBufferLock) gServer.entry->glCreateBufferLock(0, 0, 0);
  return TRUE;
}

}  // namespace

void GlRegisterServer(const GlServerEntry* entry) { gServer = GlServer{entry, FALSE, {}}; }

void GlDeviceEnabled(PDEV* ppdev) {
  if (!gServer.started) return;
  if (gServer.entry->glEnableDevice) gServer.entry->glEnableDevice(ppdev);
}

void GlDeviceDisabled(PDEV* ppdev) {
  if (gServer.started && gServer.entry->glDisableDevice) gServer.entry->glDisableDevice(ppdev);
}

BOOL GlServerStarted(void) { return gServer.started; }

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

// Runs under the device's PixelFormatSemaphore (it is the default describe slot).
LONG GlLazyStart(DHPDEV dhpdev, LONG iPixelFormat, ULONG cjpfd, void* ppfd) {
  PDEV* ppdev = pdevOf(dhpdev);
  HSEMAPHORE lock = startLock();
  if (!lock) return 0;
  EngAcquireSemaphore(lock);
  BOOL ok = startServer(ppdev);
  EngReleaseSemaphore(lock);
  // A server that left the lazy start in the describe slot would bring us back here.
  if (!ok || ppdev->glDescribePixelFormat == GlLazyStart || !ppdev->glDescribePixelFormat) return 0;
  return ppdev->glDescribePixelFormat(dhpdev, iPixelFormat, cjpfd, ppfd);
}
