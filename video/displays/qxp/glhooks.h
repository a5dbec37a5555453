// GL hook slots: the defaults until the GL server starts, its lazy start, and the
// GL server's entry points that the display driver calls.
#pragma once
#include "driver.h"

// The GL server's enable function: installs its hooks into the device's slots and
// initialises the server; non-zero on success.
typedef ULONG (*PFN_glHookDriver)(ULONG version, PDEV* ppdev);
// Creates the server's buffer-list lock; its result is not used here.
typedef PVOID (*PFN_glCreateBufferLock)(ULONG a, ULONG b, ULONG c);

// Filled by the GL server when it is part of the image (GlRegisterServer at image
// start); until then both are null and no GL pixel formats exist.
struct GlServerEntry {
  PFN_glHookDriver glHookDriver;
  PFN_glCreateBufferLock glCreateBufferLock;
};

// Registers the GL server's entry points (null: none) and forgets any earlier start.
void GlRegisterServer(const GlServerEntry* entry);
// TRUE once a start of the GL server succeeded.
BOOL GlServerStarted(void);

void GlInstallDefaultHooks(PDEV* ppdev);
ULONG GlDefaultCommand(SURFOBJ* pso, ULONG cjIn, PVOID pvIn, ULONG cjOut, PVOID pvOut);
ULONG GlDefaultGetInfo(SURFOBJ* pso, ULONG cjIn, PVOID pvIn, ULONG cjOut, PVOID pvOut);
BOOL GlDefaultSwapBuffers(SURFOBJ* pso, void* pwo);
BOOL GlDefaultSetPixelFormat(SURFOBJ* pso, LONG iPixelFormat, HANDLE hwnd);
LONG GlLazyStart(DHPDEV dhpdev, LONG iPixelFormat, ULONG cjpfd, void* ppfd);
