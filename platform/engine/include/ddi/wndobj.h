// Window objects: the engine's view of a window that a driver tracks (a window
// with a pixel format), its visible client region as a clip object, and the
// notices the engine sends when the window changes.
#pragma once
#include "ddi/winobj.h"

// What the driver asks to hear about (EngCreateWnd fl).
#define WO_RGN_CLIENT_DELTA 0x00000001
#define WO_RGN_CLIENT 0x00000002
#define WO_RGN_SURFACE_DELTA 0x00000004
#define WO_RGN_SURFACE 0x00000008
#define WO_RGN_UPDATE_ALL 0x00000010
#define WO_RGN_WINDOW 0x00000020

// Notices (the callback's fl). For a window that moved, was resized or whose
// visible part changed the engine sends, one right after the other with no other
// window's notice between them, CLIENT_DELTA, SURFACE_DELTA and CLIENT (those the
// driver asked for); DELETE once when the window goes. Nothing is sent before the
// driver has set the consumer.
#define WOC_RGN_CLIENT_DELTA 0x00000001
#define WOC_RGN_CLIENT 0x00000002
#define WOC_RGN_SURFACE_DELTA 0x00000004
#define WOC_RGN_SURFACE 0x00000008
#define WOC_CHANGED 0x00000010
#define WOC_DELETE 0x00000020

// coClient is the visible part of the client area in screen pixels (clipped to the
// screen and to the windows above); its iUniq changes whenever that region or
// rclClient changes. It is never DC_TRIVIAL: DC_RECT for one rectangle or none
// (empty bounds), else DC_COMPLEX with FC_RECT4 up to four rectangles, FC_COMPLEX
// above. Drivers enumerate it like any clip object.
struct WNDOBJ {
  CLIPOBJ coClient;
  PVOID pvConsumer;   // the driver's record, set with WNDOBJ_vSetConsumer
  RECTL rclClient;    // the client rectangle in screen pixels (may leave the screen)
  SURFOBJ* psoOwner;  // the surface given to EngCreateWnd
};
// A window object is passed wherever a clip object goes.
static_assert(offsetof(WNDOBJ, coClient) == 0);

typedef void (*WNDOBJCHANGEPROC)(WNDOBJ* pwo, FLONG fl);

extern "C" {
// The window object of hwnd on the surface's device, or null (no such window, or
// it has a window object already). The engine deletes it with the window.
WNDOBJ* EngCreateWnd(SURFOBJ* pso, HWND hwnd, WNDOBJCHANGEPROC pfn, FLONG fl, int iPixelFormat);
void WNDOBJ_vSetConsumer(WNDOBJ* pwo, PVOID pvConsumer);
// CLIPOBJ_cEnumStart and CLIPOBJ_bEnum on coClient.
ULONG WNDOBJ_cEnumStart(WNDOBJ* pwo, ULONG iType, ULONG iDirection, ULONG cLimit);
BOOL WNDOBJ_bEnum(WNDOBJ* pwo, ULONG cj, ULONG* pul);
}
