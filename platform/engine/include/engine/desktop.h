// User-mode side of a display device, for tests and the Win32 stand-in: device
// contexts of windows and of the whole display, and the one entry through which
// user-mode code reaches the driver's escape, pixel-format and swap entry points.
// Windows themselves are made and changed through engine::Display (engine/host.h).
// System code never includes this header.
#pragma once
#include <cstddef>

#include "ddi/engesc.h"
#include "ddi/windef.h"

namespace engine {

class Display;

// A device context; null is none.
using Hdc = struct HdcTag*;

// A DC of a window (of any process) or of the whole display (hwnd null), owned by
// the calling process until released or until that process ends. Null when the
// window does not exist or the process has ended.
Hdc getDC(Display& display, HWND hwnd);
inline Hdc getDisplayDC(Display& display) { return getDC(display, nullptr); }
bool releaseDC(Hdc hdc);

enum class DcOp { Escape, DescribePixelFormat, SetPixelFormat, SwapBuffers };

// One call into the driver through a DC. Escape: DrvEscape(iEsc, in, out); the
// engine passes copies of the caller's buffers (input cjIn bytes, output cjOut
// bytes, copied back after the call) and the caller's cjIn. DescribePixelFormat:
// DrvDescribePixelFormat(format, cjOut, out). SetPixelFormat: DrvSetPixelFormat of
// the DC's window (refused for the display DC and for a window that has a pixel
// format already). SwapBuffers: DrvSwapBuffers with the window's window object.
struct DcCall {
  DcOp op = DcOp::Escape;
  LONG iEsc = 0;
  LONG format = 0;
  ULONG cjIn = 0;
  const void* pvIn = nullptr;
  ULONG cjOut = 0;
  void* pvOut = nullptr;
};

// Runs the call under the device lock for the calling process; the driver's
// result, or 0 when the DC is not valid, its window is gone, the calling process
// has ended, the device has no screen surface or the call is refused.
LONG dcCall(Hdc hdc, const DcCall& call);

inline LONG extEscape(Hdc hdc, LONG iEsc, ULONG cjIn, const void* pvIn, ULONG cjOut, void* pvOut) {
  return dcCall(hdc, DcCall{DcOp::Escape, iEsc, 0, cjIn, pvIn, cjOut, pvOut});
}
inline LONG describePixelFormat(Hdc hdc, LONG format, ULONG cj, void* ppfd) {
  return dcCall(hdc, DcCall{DcOp::DescribePixelFormat, 0, format, 0, nullptr, cj, ppfd});
}
inline LONG setPixelFormat(Hdc hdc, LONG format) {
  return dcCall(hdc, DcCall{DcOp::SetPixelFormat, 0, format, 0, nullptr, 0, nullptr});
}
inline LONG swapBuffers(Hdc hdc) { return dcCall(hdc, DcCall{DcOp::SwapBuffers}); }

// DCs not yet released (all processes).
size_t liveDCs();

}  // namespace engine
