// A display device on the emulated board, driven straight through the entry points.
#pragma once
#include <memory>

#include "board/board.h"
#include "ddi.h"

namespace qxtest {

constexpr ULONG kPoolTag = QX_POOL_TAG;

DEVMODEW devMode(ULONG width, ULONG height, ULONG bpp, ULONG frequency = 0);

struct Device {
  explicit Device(board::Board& b) : hw(b) {}
  ~Device();

  // DrvEnablePDEV + DrvCompletePDEV; false when the driver refused.
  bool enablePDEV(const DEVMODEW& dm);
  bool enableSurface();
  bool enable(const DEVMODEW& dm) { return enablePDEV(dm) && enableSurface(); }
  void disableSurface();
  void disablePDEV();

  PDEV* pdev() const { return reinterpret_cast<PDEV*>(dhpdev); }

  board::Board& hw;
  DHPDEV dhpdev = nullptr;
  HSURF screen = nullptr;
  GDIINFO gdi{};
  DEVINFO devinfo{};
};

}  // namespace qxtest
