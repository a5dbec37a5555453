// GL hook slots: the defaults until the GL server starts, its lazy start, and the
// GL server's entry points that the display driver calls.
#pragma once
#include "driver.h"

// The GL server's enable function: installs its hooks into the device's slots and
// initialises the server; non-zero on success.
typedef ULONG (*PFN_glHookDriver)(ULONG version, PDEV* ppdev);
// Creates the server's buffer-list lock; its result is not used here.
typedef PVOID (*PFN_glCreateBufferLock)(ULONG a, ULONG b, ULONG c);

// Tells the running server that a device record was enabled or is being disabled.
typedef void (*PFN_glDeviceChange)(PDEV* ppdev);

// The GL server's entry points. The server linked into the image is registered from
// the start; tests may register another (null: none).
struct GlServerEntry {
  PFN_glHookDriver glHookDriver;
  PFN_glCreateBufferLock glCreateBufferLock;
  PFN_glDeviceChange glEnableDevice;
  PFN_glDeviceChange glDisableDevice;
};
extern const GlServerEntry gGlServerEntry;

// Registers the GL server's entry points (null: none) and forgets any earlier start.
void GlRegisterServer(const GlServerEntry* entry);
// For the surface enable and disable: a running server follows the device in force.
void GlDeviceEnabled(PDEV* ppdev);
void GlDeviceDisabled(PDEV* ppdev);
// TRUE once a start of the GL server succeeded.
BOOL GlServerStarted(void);

void GlInstallDefaultHooks(PDEV* ppdev);
ULONG GlDefaultCommand(SURFOBJ* pso, ULONG cjIn, PVOID pvIn, ULONG cjOut, PVOID pvOut);
ULONG GlDefaultGetInfo(SURFOBJ* pso, ULONG cjIn, PVOID pvIn, ULONG cjOut, PVOID pvOut);
BOOL GlDefaultSwapBuffers(SURFOBJ* pso, void* pwo);
BOOL GlDefaultSetPixelFormat(SURFOBJ* pso, LONG iPixelFormat, HANDLE hwnd);
LONG GlLazyStart(DHPDEV dhpdev, LONG iPixelFormat, ULONG cjpfd, void* ppfd);
