// Differential blits: one device on the board whose screen window and device bitmap
// each have a host mirror. A call goes through the driver on the board surfaces and
// through the engine's own drawing on the mirrors; the pixels must then agree.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "board2d.h"
#include "ddi.h"
#include "engine/draw.h"
#include "fixture.h"
#include "heap.h"
#include "hw/qxpacket.h"
#include "qx2queue.h"

namespace qxtest {

// The board's modes at another depth, without the packet log.
inline board::Config boardAt(ULONG bpp) {
  board::Config c = modesAt(bpp);
  c.logPackets = false;
  return c;
}

inline ULONG formatOfBpp(ULONG bpp) { return bpp == 8 ? BMF_8BPP : bpp == 16 ? BMF_16BPP : BMF_32BPP; }

// A board surface and its host mirror.
struct Mirrored {
  SURFOBJ* so = nullptr;
  engine::Bitmap host;
};

struct BlitRig {
  static constexpr LONG kWindowW = 200, kWindowH = 160;
  static constexpr LONG kBitmapW = 80, kBitmapH = 48;

  // The screen's mirror covers (0, 0, windowW, windowH).
  explicit BlitRig(ULONG bpp, bool logPackets = false, LONG windowW = kWindowW, LONG windowH = kWindowH)
      : bpp(bpp), format(formatOfBpp(bpp)) {
    board::Config c = boardAt(bpp);
    c.logPackets = logPackets;
    hw = std::make_unique<board::Board>(c);
    dev = std::make_unique<Device>(*hw);
    ok = dev->enable(devMode(640, 480, bpp));
    if (!ok) return;
    screen.so = EngLockSurface(dev->screen);
    screen.host = engine::Bitmap(format, windowW, windowH);
    dib = DrvCreateDeviceBitmap(dev->dhpdev, SIZEL{kBitmapW, kBitmapH}, format);
    if (!dib) {
      ok = false;
      return;
    }
    bitmap.so = EngLockSurface(reinterpret_cast<HSURF>(dib));
    bitmap.host = engine::Bitmap(format, kBitmapW, kBitmapH);
  }
  ~BlitRig() {
    DHSURF dh = bitmap.so ? bitmap.so->dhsurf : nullptr;
    if (bitmap.so) EngUnlockSurface(bitmap.so);
    if (dh) DrvDeleteDeviceBitmap(dh);
    if (screen.so) EngUnlockSurface(screen.so);
  }

  // Pixel bits the board keeps and the engine compares (the board's first plane
  // holds 24 bits).
  ULONG valueMask() const { return bpp == 8 ? 0xFF : bpp == 16 ? 0x7FFF : 0xFFFFFF; }

  // Host pixel value as a board cell and back.
  ULONG toCell(ULONG v) const {
    if (bpp != 16) return v & valueMask();
    return ((v & 0xFC00) << 8) | ((v & 0x3E0) << 5) | ((v & 0x1F) << 2);
  }
  ULONG fromCell(ULONG c) const {
    if (bpp == 8) return c & 0xFF;
    if (bpp == 16) return ((c >> 8) & 0xFC00) | ((c >> 5) & 0x3E0) | ((c >> 2) & 0x1F);
    return c & 0xFFFFFF;
  }

  void drain() { QueueFlushAndWait(dev->pdev()->queue, QueueReserve(dev->pdev()->queue, 0, 0)); }

  // Noise into a mirror and the same values onto the board, through transfers of the
  // test's own from the GL staging area.
  void seed(Mirrored& m, uint32_t s) {
    m.host.fillNoise(s);
    const RECTL r = m.host.bounds();
    for (LONG y = r.top; y < r.bottom; ++y)
      for (LONG x = r.left; x < r.right; ++x) m.host.setPixel(x, y, m.host.pixel(x, y) & valueMask());
    load(m);
  }
  void load(Mirrored& m) {
    PDEV* p = dev->pdev();
    const HeapBlock* b = dsurfOf(m.so)->block;
    const RECTL r = m.host.bounds();
    const LONG rowBytes = r.right * LONG(bpp / 8);
    const LONG rows = LONG(p->glStagingSize) / rowBytes;
    for (LONG y0 = 0; y0 < r.bottom; y0 += rows) {
      const LONG n = std::min(rows, r.bottom - y0);
      for (LONG y = 0; y < n; ++y)
        std::memcpy(p->glStaging + y * rowBytes,
                    static_cast<BYTE*>(m.host->pvScan0) + (y0 + y) * m.host->lDelta, size_t(rowBytes));
      const std::vector<ULONG> words = {0x01400005, b->surfaceWord, qxhw::cornerWord(b->x, b->y + y0),
                                        qxhw::cornerWord(b->x + r.right, b->y + y0 + n), p->glStagingBus >> 2,
                                        qxhw::XFER_HOST_MEMORY, 0, 0};
      BYTE* at = QueueReserve(p->queue, 0, 0);
      std::memcpy(at, words.data(), words.size() * 4);
      QueueCommit(p->queue, 0, at + words.size() * 4, 0);
      drain();
    }
  }
  void seedAll(uint32_t s) {
    seed(screen, s);
    seed(bitmap, s * 7 + 1);
  }

  // Empty when the board surface equals its mirror (under the value mask).
  std::string diff(Mirrored& m) {
    drain();
    const HeapBlock* b = dsurfOf(m.so)->block;
    const RECTL r = m.host.bounds();
    std::vector<uint32_t> v(size_t(r.right) * size_t(r.bottom));
    hw->readRegion(b->surfaceWord, b->x, b->y, r.right, r.bottom, v.data());
    for (uint32_t& c : v) c = fromCell(c);
    return engine::diffBits(m.host, r, v.data(), valueMask());
  }
  std::string diffAll() {
    std::string a = diff(screen), b = diff(bitmap);
    if (a.empty() && b.empty()) return {};
    return (a.empty() ? "" : "screen: " + a + " ") + (b.empty() ? "" : "device bitmap: " + b);
  }

  // The mirror of a board surface, or the surface itself for a host bitmap.
  SURFOBJ* mirror(SURFOBJ* s) {
    if (s == screen.so) return screen.host;
    if (s == bitmap.so) return bitmap.host;
    return s;
  }

  ULONG bpp, format;
  std::unique_ptr<board::Board> hw;
  std::unique_ptr<Device> dev;
  bool ok = false;
  Mirrored screen, bitmap;
  HBITMAP dib = nullptr;
};

enum class Clip { None, Trivial, Rect, Complex };
enum class Xl { None, Trivial, Bgr, Vector };

// A 256-entry translation into values of mask's bits.
inline std::vector<ULONG> testVector(ULONG mask) {
  std::vector<ULONG> v(256);
  for (ULONG i = 0; i < 256; ++i) v[i] = (i * 2654435761u >> 5) & mask;
  return v;
}

// Clip shapes around a target rectangle: one rectangle inside it, or several that
// cover parts of it and reach outside.
inline engine::Clip makeClip(Clip kind, const RECTL& r) {
  switch (kind) {
    case Clip::Trivial: return engine::trivialClip(r);
    case Clip::Rect: return engine::rectClip({r.left + 3, r.top + 2, r.right - 4, r.bottom - 3});
    case Clip::Complex:
      return engine::regionClip({{r.left - 2, r.top, r.left + 9, r.bottom + 3},
                                 {r.left + 13, r.top + 4, r.right - 2, r.top + 12},
                                 {r.left + 20, r.top + 15, r.right + 5, r.bottom - 1},
                                 {r.left + 11, r.bottom - 6, r.left + 30, r.bottom - 2}},
                                true);
    case Clip::None: break;
  }
  return {};
}

inline engine::Xlate makeXlate(Xl kind, ULONG mask) {
  switch (kind) {
    case Xl::Trivial: return engine::trivialXlate();
    case Xl::Bgr: return engine::vectorXlate({}, {PAL_BGR});
    case Xl::Vector: return engine::vectorXlate(testVector(mask));
    case Xl::None: break;
  }
  return {};
}

}  // namespace qxtest
