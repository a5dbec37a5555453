// GL hook slots and their defaults until the GL server starts.
#pragma once
#include "driver.h"

void GlInstallDefaultHooks(PDEV* ppdev);
ULONG GlDefaultCommand(SURFOBJ* pso, ULONG cjIn, PVOID pvIn, ULONG cjOut, PVOID pvOut);
ULONG GlDefaultGetInfo(SURFOBJ* pso, ULONG cjIn, PVOID pvIn, ULONG cjOut, PVOID pvOut);
BOOL GlDefaultSwapBuffers(SURFOBJ* pso, void* pwo);
BOOL GlDefaultSetPixelFormat(SURFOBJ* pso, LONG iPixelFormat, HANDLE hwnd);
LONG GlLazyStart(DHPDEV dhpdev, LONG iPixelFormat, ULONG cjpfd, void* ppfd);
