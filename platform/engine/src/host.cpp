/*
 * Loads a display driver, runs its enable and disable entry points, and aborts the program when a
 * watched call takes too long. DriverImage obtains the driver's function table, and Display looks
 * entries up in it by index. The PDEV must exist before the surface is enabled, and the teardown
 * calls clear the stored handles so that a repeat does nothing. WatchdogScope objects enter
 * themselves in a shared table that a background thread scans.
 */
#include "engine/host.h"

#include <dlfcn.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <thread>

namespace engine {

using PFN_DrvEnableDriver = BOOL (*)(ULONG, ULONG, DRVENABLEDATA*);
using PFN_DrvEnablePDEV = DHPDEV (*)(DEVMODEW*, WCHAR*, ULONG, HSURF*, ULONG, ULONG*, ULONG,
                                     DEVINFO*, HDEV, WCHAR*, HANDLE);
using PFN_DrvCompletePDEV = void (*)(DHPDEV, HDEV);
using PFN_DrvDisablePDEV = void (*)(DHPDEV);
using PFN_DrvEnableSurface = HSURF (*)(DHPDEV);
using PFN_DrvDisableSurface = void (*)(DHPDEV);
using PFN_DrvAssertMode = BOOL (*)(DHPDEV, BOOL);

std::unique_ptr<DriverImage> DriverImage::load(const std::string& path, std::string* error) {
  std::unique_ptr<DriverImage> img(new DriverImage);
  // RTLD_NOW makes unresolved symbols fail here instead of at a first call later. From here on, an
  // early return destroys img, and its destructor closes the library.
  img->handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!img->handle_) {
    if (error) *error = dlerror();
    return nullptr;
  }
  auto enable = reinterpret_cast<PFN_DrvEnableDriver>(dlsym(img->handle_, "DrvEnableDriver"));
  if (!enable) {
    if (error) *error = "no DrvEnableDriver";
    return nullptr;
  }
  if (!enable(DDI_DRIVER_VERSION_NT4, sizeof(DRVENABLEDATA), &img->data_)) {
    if (error) *error = "DrvEnableDriver failed";
    return nullptr;
  }
  return img;
}

// For an entry point already in the program. No library handle is set, which is why the destructor
// and symbol() test for one.
std::unique_ptr<DriverImage> DriverImage::linked(PFN_DrvEnableDriver enable) {
  std::unique_ptr<DriverImage> img(new DriverImage);
  if (!enable || !enable(DDI_DRIVER_VERSION_NT4, sizeof(DRVENABLEDATA), &img->data_)) return nullptr;
  return img;
}

DriverImage::~DriverImage() {
  if (handle_) dlclose(handle_);
}

// Linear search; the first entry with the index wins, and an index the driver did not list gives
// null.
PFN DriverImage::entry(ULONG index) const {
  for (ULONG i = 0; i < data_.c; ++i)
    if (data_.pdrvfn[i].iFunc == index) return data_.pdrvfn[i].pfn;
  return nullptr;
}

void* DriverImage::symbol(const char* name) const {
  return handle_ ? dlsym(handle_, name) : nullptr;
}

std::string defaultDriverPath() {
  if (const char* p = std::getenv("QXP_DRIVER")) return p;
#ifdef QX_DRIVER_PATH
  return QX_DRIVER_PATH;
#else
  return "libqxp.so";
#endif
}

// ---- Watchdog -------------------------------------------------------------------
namespace {

struct Watchdog {
  std::mutex lock;
  std::condition_variable cv;
  std::map<unsigned, std::pair<const char*, std::chrono::steady_clock::time_point>> live;
  unsigned next = 1;
  // A limit of 0 switches the check in run() off; atoi also gives 0 for text that does not start
  // with a number.
  unsigned limit = [] {
    const char* v = std::getenv("QX_WATCHDOG_SECONDS");
    return v ? unsigned(std::atoi(v)) : 30u;
  }();
  std::thread thread;

  Watchdog() {
    // Started in the constructor body, after every member is initialised, because run() uses the
    // lock and the table at once.
    thread = std::thread([this] { run(); });
    thread.detach();
  }
  void run() {
    std::unique_lock g(lock);
    for (;;) {
      // The wait gives up the lock, so scopes can enter and leave between scans. With a limit of
      // 30, an overdue call is noticed at the first scan after 30 s, normally within about 250 ms.
      cv.wait_for(g, std::chrono::milliseconds(250));
      auto now = std::chrono::steady_clock::now();
      for (auto& [id, v] : live)
        if (limit && now - v.second > std::chrono::seconds(limit)) {
          std::fprintf(stderr, "engine watchdog: %s has not returned after %u s\n", v.first, limit);
          std::fflush(stderr);
          std::abort();
        }
    }
  }
};

Watchdog& watchdog() {
  // Never deleted, because the detached thread uses it until the program exits.
  static Watchdog* w = new Watchdog;
  return *w;
}

}  // namespace

WatchdogScope::WatchdogScope(const char* what) {
  auto& w = watchdog();
  std::lock_guard g(w.lock);
  id_ = w.next++;
  // Only the pointer is stored, so the text must outlive the scope.
  w.live[id_] = {what, std::chrono::steady_clock::now()};
}

WatchdogScope::~WatchdogScope() {
  auto& w = watchdog();
  std::lock_guard g(w.lock);
  w.live.erase(id_);
}

// ---- Display --------------------------------------------------------------------
// The constructor and destructor are with the desktop (desktop.cpp), which also
// recomputes the windows' regions.
void updateDesktop(Display& display);

bool Display::enablePDEV(const DEVMODEW& mode) {
  return call("DrvEnablePDEV", [&] {
    // The driver takes a non-const mode, so it gets a copy and the caller's stays unchanged.
    DEVMODEW dm = mode;
    HSURF patterns[18] = {};
    // Both structures are cleared so that fields the driver leaves alone hold zero and not values
    // from an earlier enable.
    gdi_ = GDIINFO{};
    devinfo_ = DEVINFO{};
    dhpdev_ = image_.fn<PFN_DrvEnablePDEV>(INDEX_DrvEnablePDEV)(
        &dm, nullptr, 18, patterns, sizeof(GDIINFO), reinterpret_cast<ULONG*>(&gdi_),
        sizeof(DEVINFO), &devinfo_, hdev(), nullptr, miniportHandle(&miniport_));
    if (!dhpdev_) return false;
    image_.fn<PFN_DrvCompletePDEV>(INDEX_DrvCompletePDEV)(dhpdev_, hdev());
    return true;
  });
}

bool Display::enableSurface() {
  return call("DrvEnableSurface", [&] {
    if (!dhpdev_) return false;
    screen_ = image_.fn<PFN_DrvEnableSurface>(INDEX_DrvEnableSurface)(dhpdev_);
    if (screen_) updateDesktop(*this);  // the screen may have another size now
    return screen_ != nullptr;
  });
}

bool Display::assertMode(bool enable) {
  return call("DrvAssertMode", [&] {
    return image_.fn<PFN_DrvAssertMode>(INDEX_DrvAssertMode)(dhpdev_, enable ? TRUE : FALSE) != 0;
  });
}

void Display::disableSurface() {
  call("DrvDisableSurface", [&] {
    if (!dhpdev_ || !screen_) return;
    image_.fn<PFN_DrvDisableSurface>(INDEX_DrvDisableSurface)(dhpdev_);
    screen_ = nullptr;
  });
}

void Display::disablePDEV() {
  call("DrvDisablePDEV", [&] {
    // Clearing the handle below makes a second call do nothing, and enableSurface then refuses
    // until enablePDEV has succeeded again.
    if (!dhpdev_) return;
    image_.fn<PFN_DrvDisablePDEV>(INDEX_DrvDisablePDEV)(dhpdev_);
    dhpdev_ = nullptr;
  });
}

DEVMODEW makeDevMode(ULONG width, ULONG height, ULONG bpp, ULONG frequency) {
  DEVMODEW dm{};
  dm.dmSize = sizeof(DEVMODEW);
  dm.dmPelsWidth = width;
  dm.dmPelsHeight = height;
  dm.dmBitsPerPel = bpp;
  dm.dmDisplayFrequency = frequency;
  dm.dmLogPixels = 96;
  return dm;
}

}  // namespace engine
