/*
 * Takes a display device through the driver's entry points in pairs: the PDEV, then its surface,
 * and on destruction the surface before the PDEV. Each disable step clears its handle, so it can
 * be called by hand and run again from the destructor without a second driver call.
 */
#include "fixture.h"

#include "engine/host.h"

namespace qxtest {

DEVMODEW devMode(ULONG width, ULONG height, ULONG bpp, ULONG frequency) {
  return engine::makeDevMode(width, height, bpp, frequency);
}

Device::~Device() {
  disableSurface();
  disablePDEV();
}

bool Device::enablePDEV(const DEVMODEW& mode) {
  DEVMODEW dm = mode;
  HSURF patterns[18] = {};
  dhpdev = DrvEnablePDEV(&dm, nullptr, 18, patterns, sizeof gdi, reinterpret_cast<ULONG*>(&gdi), sizeof devinfo,
                         &devinfo, reinterpret_cast<HDEV>(this), nullptr, &hw);
  if (!dhpdev) return false;
  DrvCompletePDEV(dhpdev, reinterpret_cast<HDEV>(this));
  return true;
}

bool Device::enableSurface() {
  screen = DrvEnableSurface(dhpdev);
  return screen != nullptr;
}

void Device::disableSurface() {
  if (dhpdev && screen) DrvDisableSurface(dhpdev);
  screen = nullptr;
}

void Device::disablePDEV() {
  if (dhpdev) DrvDisablePDEV(dhpdev);
  dhpdev = nullptr;
}

}  // namespace qxtest
