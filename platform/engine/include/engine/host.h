// The engine's side of a display driver: loads the driver image, runs its start-up
// order and serialises every call into a device. For tools and tests.
#pragma once
#include <memory>
#include <mutex>
#include <string>

#include "ddi/winddi.h"
#include "engine/miniport.h"

namespace engine {

// A driver image loaded with dlopen and entered only through DrvEnableDriver and the
// table it returns.
class DriverImage {
 public:
  // Null when the image cannot be loaded or refuses to enable; *error says why.
  static std::unique_ptr<DriverImage> load(const std::string& path, std::string* error = nullptr);
  ~DriverImage();
  DriverImage(const DriverImage&) = delete;
  DriverImage& operator=(const DriverImage&) = delete;

  // The entry the driver registered for a DDI index, or null.
  PFN entry(ULONG index) const;
  template <class Fn>
  Fn fn(ULONG index) const { return reinterpret_cast<Fn>(entry(index)); }
  const DRVENABLEDATA& enableData() const { return data_; }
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

// One display device: PDEV and screen surface, every call under the device lock.
class Display {
 public:
  Display(const DriverImage& image, Miniport& miniport);
  ~Display();  // disables what is still enabled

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

 private:
  const DriverImage& image_;
  Miniport& miniport_;
  std::recursive_mutex lock_;
  DHPDEV dhpdev_ = nullptr;
  HSURF screen_ = nullptr;
  GDIINFO gdi_{};
  DEVINFO devinfo_{};
};

// A DEVMODEW asking for a mode (all zero = the driver's first mode).
DEVMODEW makeDevMode(ULONG width, ULONG height, ULONG bpp, ULONG frequency = 0);

}  // namespace engine
