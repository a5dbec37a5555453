// The engine's side of a display driver: loads the driver image, runs its start-up
// order and serialises every call into a device. For tools and tests.
#pragma once
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ddi/winddi.h"
#include "engine/miniport.h"

struct WNDOBJ;

namespace engine {

// A driver image loaded with dlopen and entered only through DrvEnableDriver and the
// table it returns.
class DriverImage {
 public:
  // Null when the image cannot be loaded or refuses to enable; *error says why.
  static std::unique_ptr<DriverImage> load(const std::string& path, std::string* error = nullptr);
  // The driver linked into the calling program (e.g. qxp_core), entered through
  // its DrvEnableDriver; null when that refuses.
  using PFN_DrvEnableDriver = BOOL (*)(ULONG, ULONG, DRVENABLEDATA*);
  static std::unique_ptr<DriverImage> linked(PFN_DrvEnableDriver enable);
  ~DriverImage();
  DriverImage(const DriverImage&) = delete;
  DriverImage& operator=(const DriverImage&) = delete;

  // The entry the driver registered for a DDI index, or null.
  PFN entry(ULONG index) const;
  template <class Fn>
  Fn fn(ULONG index) const { return reinterpret_cast<Fn>(entry(index)); }
  const DRVENABLEDATA& enableData() const { return data_; }
  // An exported symbol of a loaded image; null for a linked driver.
  void* symbol(const char* name) const;

 private:
  DriverImage() = default;
  void* handle_ = nullptr;
  DRVENABLEDATA data_{};
};

// Path of the display driver image built with the project.
std::string defaultDriverPath();

// Watchdog for calls that must return: aborts the process with a clear message when
// the scope lives longer than the limit (QX_WATCHDOG_SECONDS, default 30).
class WatchdogScope {
 public:
  explicit WatchdogScope(const char* what);
  ~WatchdogScope();
  WatchdogScope(const WatchdogScope&) = delete;
  WatchdogScope& operator=(const WatchdogScope&) = delete;

 private:
  unsigned id_;
};

struct Desktop;

// One display device: PDEV and screen surface, every call under the device lock;
// its desktop of windows, whose changes reach the drivers' window objects as
// notices under the same lock. The engine finds the device of an HDEV (the
// device of a driver object, of a surface) while the Display lives. Tests that
// link the driver build it on DriverImage::linked(DrvEnableDriver).
class Display {
 public:
  Display(const DriverImage& image, Miniport& miniport);
  ~Display();  // deletes the remaining windows, then disables what is still enabled

  // DrvEnablePDEV and DrvCompletePDEV.
  bool enablePDEV(const DEVMODEW& mode);
  // DrvEnableSurface.
  bool enableSurface();
  bool assertMode(bool enable);
  void disableSurface();
  void disablePDEV();
  // enablePDEV + enableSurface.
  bool enable(const DEVMODEW& mode) { return enablePDEV(mode) && enableSurface(); }

  DHPDEV dhpdev() const { return dhpdev_; }
  HSURF screen() const { return screen_; }
  HDEV hdev() const { return reinterpret_cast<HDEV>(const_cast<Display*>(this)); }
  const GDIINFO& gdiInfo() const { return gdi_; }
  const DEVINFO& devInfo() const { return devinfo_; }
  const DriverImage& image() const { return image_; }
  Miniport& miniport() const { return miniport_; }

  // Runs f under the device lock and the call watchdog.
  template <class F>
  auto call(const char* what, F&& f) {
    std::lock_guard g(lock_);
    WatchdogScope w(what);
    return f();
  }
  std::recursive_mutex& lock() { return lock_; }
  // The Display of an HDEV it handed out, or null.
  static Display* of(HDEV hdev);

  // ---- Windows (all under the device lock) ----
  // Rectangles are in screen pixels, right and bottom exclusive; a window's client
  // area is its whole rectangle and may leave the screen. A new window belongs to
  // the calling process and goes on top; null when that process has ended. A move or
  // resize whose far edge would leave the LONG range is refused (false).
  HWND createWindow(const RECTL& rect);
  bool setWindowRect(HWND hwnd, const RECTL& rect);
  bool moveWindow(HWND hwnd, LONG left, LONG top);
  bool resizeWindow(HWND hwnd, LONG width, LONG height);
  bool raiseWindow(HWND hwnd);
  // Sends the window object's delete notice, then the other windows' changes.
  bool destroyWindow(HWND hwnd);
  // Windows top first.
  std::vector<HWND> windows();
  // The visible part of the window's client area (screen-clipped, without the
  // windows above it) in bands top to bottom, left to right; empty for no window.
  std::vector<RECTL> visibleRegion(HWND hwnd);
  RECTL windowRect(HWND hwnd);
  // The window's window object (EngCreateWnd), or null.
  WNDOBJ* windowObject(HWND hwnd);
  // The pixel format set through a DC, or 0.
  LONG pixelFormat(HWND hwnd);
  // Size the visible regions are clipped to: the screen surface's, else the mode's.
  SIZEL screenSize() const;

  Desktop& desktop() const { return *desktop_; }

 private:
  const DriverImage& image_;
  Miniport& miniport_;
  std::recursive_mutex lock_;
  std::unique_ptr<Desktop> desktop_;
  DHPDEV dhpdev_ = nullptr;
  HSURF screen_ = nullptr;
  GDIINFO gdi_{};
  DEVINFO devinfo_{};
};

// A DEVMODEW asking for a mode (all zero = the driver's first mode).
DEVMODEW makeDevMode(ULONG width, ULONG height, ULONG bpp, ULONG frequency = 0);

}  // namespace engine
