// A window object's visible region as the clip of the driver's blits on the board:
// the board's pixels against the engine's own drawing with the same clip object.
#include <gtest/gtest.h>

#include "board/board.h"
#include "ddi.h"
#include "ddi/wndobj.h"
#include "engine/draw.h"
#include "engine/host.h"
#include "heap.h"
#include "qx2queue.h"

namespace {

// Draws through the driver onto a simulated board and through the engine onto a bitmap, using the
// same window object's clip for both, and compares all pixels. WindowRig owns both sides;
// boardPixels drains the driver's queue before reading, and diff names the first pixel that
// differs. The test must give both sides the same background first, since the comparison covers
// the whole screen and not just what was drawn.
void noNotices(WNDOBJ*, FLONG) {}

struct WindowRig {
  WindowRig() {
    image = engine::DriverImage::linked(&DrvEnableDriver);
    display = std::make_unique<engine::Display>(*image, hw);
    ok = display->enable(engine::makeDevMode(640, 480, 32));
    // After a failed enable, screen stays null, which the destructor accepts; the test has to
    // check ok before drawing.
    if (!ok) return;
    screen = EngLockSurface(display->screen());
    mirror = engine::Bitmap(BMF_32BPP, 640, 480);
  }
  ~WindowRig() {
    if (screen) EngUnlockSurface(screen);
  }
  PDEV* pdev() const { return reinterpret_cast<PDEV*>(display->dhpdev()); }
  std::vector<uint32_t> boardPixels() {
    // Drawing may still be queued; without the wait the read could return pixels from before it.
    display->call("drain", [&] { QueueFlushAndWait(pdev()->queue, QueueReserve(pdev()->queue, 0, 0)); });
    const HeapBlock* b = dsurfOf(screen)->block;
    std::vector<uint32_t> v(640 * 480);
    hw.readRegion(b->surfaceWord, b->x, b->y, 640, 480, v.data());
    return v;
  }
  std::string diff() {
    std::vector<uint32_t> px = boardPixels();
    for (LONG y = 0; y < 480; ++y)
      for (LONG x = 0; x < 640; ++x) {
        // The top byte of a pixel is not part of the colour and is masked off on both sides.
        uint32_t want = mirror.pixel(x, y) & 0xFFFFFF, got = px[size_t(y * 640 + x)] & 0xFFFFFF;
        if (want != got)
          return "pixel " + std::to_string(x) + "," + std::to_string(y) + ": board " + std::to_string(got) +
                 ", engine " + std::to_string(want);
      }
    return "";
  }

  // Members are destroyed in reverse order, so the display goes before the image and the board it
  // uses.
  board::Board hw;
  std::unique_ptr<engine::DriverImage> image;
  std::unique_ptr<engine::Display> display;
  bool ok = false;
  SURFOBJ* screen = nullptr;
  engine::Bitmap mirror;
};

TEST(WindowClip, DriverBlitsAndCopiesStayInTheVisibleRegion) {
  WindowRig rig;
  ASSERT_TRUE(rig.ok);
  engine::Display& d = *rig.display;
  HWND gl = d.createWindow({100, 80, 400, 300});
  // The four later windows lie on top and cut the right side, the lower left corner, a hole inside
  // and the top edge of the first one.
  d.createWindow({250, 150, 500, 250});
  d.createWindow({50, 250, 150, 400});
  d.createWindow({120, 100, 140, 120});
  d.createWindow({300, 60, 330, 90});
  WNDOBJ* wo = d.call("EngCreateWnd", [&] { return EngCreateWnd(rig.screen, gl, noNotices, 7, 1); });
  ASSERT_NE(wo, nullptr);
  ASSERT_EQ(wo->coClient.iDComplexity, DC_COMPLEX);
  ASSERT_EQ(wo->coClient.iFComplexity, FC_COMPLEX);

  // The whole screen one colour on both sides.
  RECTL all{0, 0, 640, 480};
  engine::Brush ground = engine::solidBrush(0x203040);
  ASSERT_TRUE(d.call("fill", [&] {
    return DrvBitBlt(rig.screen, nullptr, nullptr, nullptr, nullptr, &all, nullptr, nullptr, ground.get(),
                     nullptr, 0xF0F0);
  }));
  rig.mirror.fill(0x203040);
  ASSERT_EQ(rig.diff(), "");

  struct Row {
    const char* name;
    RECTL target;
    ROP4 rop;
  } fills[] = {
      {"solid fill of the window", {100, 80, 400, 300}, 0xF0F0},
      {"inverting a band across it", {0, 140, 640, 200}, 0x5555},
      {"black over the whole screen", {0, 0, 640, 480}, 0x0000},
  };
  engine::Brush paint = engine::solidBrush(0xC08010);
  for (const Row& r : fills) {
    // A fresh copy per row, since the calls take a pointer to a rectangle that is not const.
    RECTL t = r.target;
    ASSERT_TRUE(d.call("blt", [&] {
      return DrvBitBlt(rig.screen, nullptr, nullptr, &wo->coClient, nullptr, &t, nullptr, nullptr,
                       paint.get(), nullptr, r.rop);
    })) << r.name;
    ASSERT_TRUE(EngBitBlt(rig.mirror, nullptr, nullptr, &wo->coClient, nullptr, &t, nullptr, nullptr,
                          paint.get(), nullptr, r.rop))
        << r.name;
    EXPECT_EQ(rig.diff(), "") << r.name;
  }

  engine::Bitmap source(BMF_32BPP, 640, 480);
  // Noise makes a copy taken from a wrong offset visible, which one flat colour would hide.
  source.fillNoise(9);
  // Reaches 10 pixels past the window on each side, so the clip has to do the trimming.
  RECTL t{90, 70, 410, 310};
  POINTL from{5, 7};
  ASSERT_TRUE(d.call("copy", [&] {
    return DrvCopyBits(rig.screen, source, &wo->coClient, nullptr, &t, &from);
  }));
  ASSERT_TRUE(EngCopyBits(rig.mirror, source, &wo->coClient, nullptr, &t, &from));
  EXPECT_EQ(rig.diff(), "");

  // What changed is exactly the visible region: the oracle of the window model.
  std::vector<uint32_t> px = rig.boardPixels();
  std::vector<RECTL> vis = d.visibleRegion(gl);
  for (LONG y = 0; y < 480; y += 3)
    for (LONG x = 0; x < 640; x += 3) {
      bool inside = false;
      for (const RECTL& r : vis) inside |= x >= r.left && x < r.right && y >= r.top && y < r.bottom;
      uint32_t v = px[size_t(y * 640 + x)] & 0xFFFFFF;
      // Outside the region the background has survived every operation. Inside, the copy came
      // last: target (100,80) holds source pixel (15,17), from 100 + 5 - 90 and 80 + 7 - 70.
      if (!inside)
        ASSERT_EQ(v, 0x203040u) << x << "," << y;
      else
        ASSERT_EQ(v, source.pixel(x + 5 - 90, y + 7 - 70) & 0xFFFFFF) << x << "," << y;
    }
}

}  // namespace
