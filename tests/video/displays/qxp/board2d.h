// A display device on the board with its screen surface locked, for the 2-D worker
// tests: packets straight into the queue, the board's packet log, board pixels.
#pragma once
#include <cstring>
#include <vector>

#include "engine/draw.h"
#include "dibitmap.h"
#include "fixture.h"
#include "heap.h"
#include "qx2queue.h"

namespace qxtest {

// The board's modes at another depth (16 bpp as 5-5-5).
inline board::Config modesAt(ULONG bpp) {
  board::Config c;
  for (auto& m : c.modes) {
    m.BitsPerPlane = bpp;
    m.ScreenStride = m.VisScreenWidth * bpp / 8;
    if (bpp == 16) {
      m.RedMask = 0x7C00;
      m.GreenMask = 0x03E0;
      m.BlueMask = 0x001F;
      m.NumberRedBits = m.NumberGreenBits = m.NumberBlueBits = 5;
    }
  }
  return c;
}

// A device on the board with its screen surface locked.
struct Board2D {
  explicit Board2D(ULONG bpp = 32) : hw(modesAt(bpp)), dev(hw) {
    ok = dev.enable(devMode(640, 480, bpp));
    if (!ok) return;
    screen = EngLockSurface(dev.screen);
    drain();
    hw.clearLog();
  }
  ~Board2D() {
    if (screen) EngUnlockSurface(screen);
  }
  PDEV* pdev() const { return dev.pdev(); }
  CommandQueue* q() const { return pdev()->queue; }
  void drain() { QueueFlushAndWait(q(), QueueReserve(q(), 0, 0)); }
  static const HeapBlock* block(SURFOBJ* s) { return dsurfOf(s)->block; }
  void put(const std::vector<ULONG>& words) {
    BYTE* p = QueueReserve(q(), 0, 0);
    std::memcpy(p, words.data(), words.size() * 4);
    QueueCommit(q(), 0, p + words.size() * 4, 0);
  }
  std::vector<std::vector<uint32_t>> log() {
    drain();
    std::vector<std::vector<uint32_t>> out;
    for (auto& p : hw.packets()) out.push_back(p.words);
    return out;
  }

  // A device bitmap of the screen's format at a board position of the test's choice
  // (positions off 16-pixel boundaries reach the workers' alignment paths).
  SURFOBJ* placed(LONG w, LONG h, POINTL at) {
    HSURF hs = CreateHeapBitmap(pdev(), w, h, pdev()->bitmapFormat, &at, HEAP_AT, TRUE);
    return hs ? EngLockSurface(hs) : nullptr;
  }
  static void release(SURFOBJ* so) {
    DeviceSurface* d = dsurfOf(so);
    EngUnlockSurface(so);
    DeleteHeapBitmap(d);
  }
  // Board pixels of s inside r (surface coordinates), row after row.
  std::vector<uint32_t> pixels(SURFOBJ* s, RECTL r) {
    drain();
    const HeapBlock* b = block(s);
    std::vector<uint32_t> v(size_t((r.right - r.left) * (r.bottom - r.top)));
    hw.readRegion(b->surfaceWord, b->x + r.left, b->y + r.top, r.right - r.left, r.bottom - r.top, v.data());
    return v;
  }
  // The host bitmap's pixels into s from (0, 0) on.
  void load(SURFOBJ* s, const engine::Bitmap& from) {
    const HeapBlock* b = block(s);
    const RECTL r = from.bounds();
    for (LONG y = r.top; y < r.bottom; ++y)
      for (LONG x = r.left; x < r.right; ++x) hw.writePixel(b->surfaceWord, b->x + x, b->y + y, from.pixel(x, y));
  }

  board::Board hw;
  qxtest::Device dev;
  bool ok = false;
  SURFOBJ* screen = nullptr;
};

}  // namespace qxtest
