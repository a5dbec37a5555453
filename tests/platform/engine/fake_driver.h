// A small display driver linked into the engine tests: a host-bitmap screen, and
// escape, pixel-format and swap entry points that record what the engine passed
// them. Its window callback records the notices with the consumer's label.
#pragma once
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ddi/wndobj.h"
#include "engine/desktop.h"
#include "engine/host.h"

namespace faketest {

struct Notice {
  std::string window;  // the consumer's label
  FLONG fl;
  bool deviceLocked;  // another thread could not take the device lock meanwhile
};

struct Escape {
  ULONG iEsc = 0, cjIn = 0, cjOut = 0;
  std::vector<uint8_t> in;  // max(cjIn, GLCommand size) bytes for OPENGL_CMD, else cjIn
};

struct Driver {
  engine::Display* display = nullptr;
  SIZEL size{64, 48};
  HDEV hdev = nullptr;
  HSURF screen = nullptr;
  std::vector<Notice> notices;
  std::vector<Escape> escapes;
  std::vector<std::pair<HANDLE, LONG>> setFormats;
  std::vector<WNDOBJ*> swaps;
  std::vector<WNDOBJ*> created;  // window objects made by set pixel format
  bool setConsumer = true;        // set pixel format sets a consumer
  FLONG notify = WO_RGN_CLIENT_DELTA | WO_RGN_CLIENT | WO_RGN_SURFACE_DELTA;
  std::atomic<int> inside{0}, overlaps{0};  // entries running at once
  std::vector<std::unique_ptr<std::string>> labels;
};

inline Driver& drv() {
  static Driver d;
  return d;
}

// True when another thread cannot take the device lock now.
inline bool deviceLocked() {
  bool taken = false;
  std::thread t([&] {
    if (drv().display->lock().try_lock()) {
      taken = true;
      drv().display->lock().unlock();
    }
  });
  t.join();
  return !taken;
}

struct Entered {
  Entered() {
    if (drv().inside++ != 0) ++drv().overlaps;
  }
  ~Entered() { --drv().inside; }
};

inline void windowCallback(WNDOBJ* pwo, FLONG fl) {
  Entered e;
  auto* label = static_cast<std::string*>(pwo->pvConsumer);
  drv().notices.push_back(Notice{label ? *label : "?", fl, deviceLocked()});
}

// Gives a window object the consumer label name (a window made through the fake
// set pixel format, or any other).
inline void label(WNDOBJ* wo, const std::string& name) {
  drv().labels.push_back(std::make_unique<std::string>(name));
  WNDOBJ_vSetConsumer(wo, drv().labels.back().get());
}

inline DHPDEV enablePDEV(DEVMODEW* dm, WCHAR*, ULONG, HSURF*, ULONG, ULONG* caps, ULONG, DEVINFO*,
                         HDEV hdev, WCHAR*, HANDLE) {
  auto* gi = reinterpret_cast<GDIINFO*>(caps);
  if (dm->dmPelsWidth) drv().size = SIZEL{LONG(dm->dmPelsWidth), LONG(dm->dmPelsHeight)};
  gi->ulHorzRes = ULONG(drv().size.cx);
  gi->ulVertRes = ULONG(drv().size.cy);
  drv().hdev = hdev;
  return reinterpret_cast<DHPDEV>(&drv());
}
inline void completePDEV(DHPDEV, HDEV) {}
inline void disablePDEV(DHPDEV) {}
inline HSURF enableSurface(DHPDEV) {
  HSURF h = reinterpret_cast<HSURF>(EngCreateBitmap(drv().size, 0, BMF_32BPP, BMF_TOPDOWN, nullptr));
  EngAssociateSurface(h, drv().hdev, 0);
  drv().screen = h;
  return h;
}
inline void disableSurface(DHPDEV) {
  EngDeleteSurface(drv().screen);
  drv().screen = nullptr;
}
inline ULONG escape(SURFOBJ*, ULONG iEsc, ULONG cjIn, PVOID pvIn, ULONG cjOut, PVOID pvOut) {
  Entered e;
  Escape rec{iEsc, cjIn, cjOut, {}};
  size_t seen = iEsc == engine::kOpenGLCommand ? std::max<size_t>(cjIn, engine::kGLCommandBytes) : cjIn;
  if (pvIn) rec.in.assign(static_cast<uint8_t*>(pvIn), static_cast<uint8_t*>(pvIn) + seen);
  for (ULONG i = 0; i < cjOut; ++i) static_cast<uint8_t*>(pvOut)[i] = uint8_t(0x5A ^ i);
  drv().escapes.push_back(std::move(rec));
  return 7;
}
inline LONG describe(DHPDEV, LONG format, ULONG cj, void* out) {
  if (out) std::memset(out, int(format), cj);
  return 4;
}
inline BOOL setPixelFormat(SURFOBJ* pso, LONG format, HANDLE hwnd) {
  Entered e;
  drv().setFormats.emplace_back(hwnd, format);
  WNDOBJ* wo = EngCreateWnd(pso, hwnd, windowCallback, drv().notify, format);
  if (!wo) return FALSE;
  drv().created.push_back(wo);
  if (drv().setConsumer) label(wo, "w" + std::to_string(drv().created.size()));
  return TRUE;
}
inline BOOL swap(SURFOBJ*, WNDOBJ* wo) {
  drv().swaps.push_back(wo);
  return TRUE;
}

inline BOOL enableDriver(ULONG, ULONG, DRVENABLEDATA* d) {
  static DRVFN table[] = {
      {INDEX_DrvEnablePDEV, reinterpret_cast<PFN>(&enablePDEV)},
      {INDEX_DrvCompletePDEV, reinterpret_cast<PFN>(&completePDEV)},
      {INDEX_DrvDisablePDEV, reinterpret_cast<PFN>(&disablePDEV)},
      {INDEX_DrvEnableSurface, reinterpret_cast<PFN>(&enableSurface)},
      {INDEX_DrvDisableSurface, reinterpret_cast<PFN>(&disableSurface)},
      {INDEX_DrvEscape, reinterpret_cast<PFN>(&escape)},
      {INDEX_DrvDescribePixelFormat, reinterpret_cast<PFN>(&describe)},
      {INDEX_DrvSetPixelFormat, reinterpret_cast<PFN>(&setPixelFormat)},
      {INDEX_DrvSwapBuffers, reinterpret_cast<PFN>(&swap)},
  };
  d->iDriverVersion = DDI_DRIVER_VERSION_NT4;
  d->c = sizeof table / sizeof table[0];
  d->pdrvfn = table;
  return TRUE;
}

struct NoMiniport : engine::Miniport {
  uint32_t ioctl(uint32_t, void*, uint32_t, void*, uint32_t, uint32_t*) override { return 1; }
};

// The fake driver on a Display of the given size.
struct Rig {
  explicit Rig(LONG width = 64, LONG height = 48) {
    Driver& d = drv();
    d.notices.clear();
    d.escapes.clear();
    d.setFormats.clear();
    d.swaps.clear();
    d.created.clear();
    d.setConsumer = true;
    d.notify = WO_RGN_CLIENT_DELTA | WO_RGN_CLIENT | WO_RGN_SURFACE_DELTA;
    d.overlaps = 0;
    image = engine::DriverImage::linked(&enableDriver);
    display = std::make_unique<engine::Display>(*image, miniport);
    d.display = display.get();
    ok = display->enable(engine::makeDevMode(ULONG(width), ULONG(height), 32));
  }
  ~Rig() {
    display.reset();
    drv().display = nullptr;
  }
  engine::Display& dsp() { return *display; }
  // A window with a window object whose consumer is labelled name.
  HWND glWindow(const RECTL& r, const std::string& name) {
    HWND h = display->createWindow(r);
    engine::Hdc dc = engine::getDC(*display, h);
    drv().setConsumer = false;
    EXPECT_EQ(engine::setPixelFormat(dc, 1), 1);
    drv().setConsumer = true;
    engine::releaseDC(dc);
    label(display->windowObject(h), name);
    return h;
  }
  std::string noticeLog() const {
    std::string s;
    for (const Notice& n : drv().notices) {
      if (!s.empty()) s += ' ';
      s += n.window + ":" + std::to_string(n.fl);
    }
    return s;
  }

  NoMiniport miniport;
  std::unique_ptr<engine::DriverImage> image;
  std::unique_ptr<engine::Display> display;
  bool ok = false;
};

}  // namespace faketest
