// Board blits against pixman on the same machine: solid fills and screen-to-screen
// copies at 1280 x 1024 x 32, whole requests through DrvBitBlt until the board is
// idle, in Mpixels per second.
//   blit_bench [seconds per figure [only rows whose kind and name contain this]]
#include <pixman.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "board/board.h"
#include "engine/draw.h"
#include "engine/host.h"

namespace {

constexpr LONG W = 1280, H = 1024;

struct Shape {
  const char* name;
  RECTL dst;
  POINTL src;     // copies only
  double target;  // the ratio to pixman aimed at
};

// The same rectangles for both: the whole screen, a large window, many small ones.
const Shape kFills[] = {
    {"full screen", {0, 0, W, H}, {}, 1.0},
    {"640 x 480", {100, 100, 740, 580}, {}, 1.0},
    {"64 x 64", {300, 200, 364, 264}, {}, 0.25},
};
const Shape kCopies[] = {
    {"640 x 512 apart", {640, 512, 1280, 1024}, {0, 0}, 0.5},
    {"1200 x 900 scroll by 8 lines", {40, 68, 1240, 968}, {40, 60}, 0.5},
    {"64 x 64", {700, 300, 764, 364}, {100, 100}, 0.25},
};

double pixelsOf(const RECTL& r) { return double(r.right - r.left) * double(r.bottom - r.top); }

// Mpixels per second of step over at least seconds, each round of rounds calls closed by finish.
double rate(double pixels, double seconds, const std::function<void()>& step, const std::function<void()>& finish) {
  using clock = std::chrono::steady_clock;
  step();
  finish();
  unsigned n = 0;
  auto start = clock::now();
  double elapsed = 0;
  do {
    for (int i = 0; i < 16; ++i, ++n) step();
    finish();
    elapsed = std::chrono::duration<double>(clock::now() - start).count();
  } while (elapsed < seconds);
  return pixels * n / elapsed / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 0.5;
  const std::string only = argc > 2 ? argv[2] : "";
  auto skip = [&](const char* kind, const char* name) {
    return !only.empty() && (std::string(kind) + " " + name).find(only) == std::string::npos;
  };
  board::Config cfg;
  cfg.logPackets = false;
  board::Board hw(cfg);
  std::string error;
  auto image = engine::DriverImage::load(engine::defaultDriverPath(), &error);
  if (!image) {
    std::fprintf(stderr, "blit_bench: cannot load the display driver: %s\n", error.c_str());
    return 1;
  }
  engine::Display display(*image, hw);
  if (!display.enable(engine::makeDevMode(W, H, 32))) {
    std::fprintf(stderr, "blit_bench: the driver refused 1280 x 1024 x 32\n");
    return 1;
  }
  using PFN_BitBlt = BOOL (*)(SURFOBJ*, SURFOBJ*, SURFOBJ*, CLIPOBJ*, XLATEOBJ*, RECTL*, POINTL*, POINTL*,
                              BRUSHOBJ*, POINTL*, ROP4);
  auto bitBlt = image->fn<PFN_BitBlt>(INDEX_DrvBitBlt);
  SURFOBJ* screen = EngLockSurface(display.screen());
  engine::Brush brush = engine::solidBrush(0x336699);
  // Waits for the board on its wake-up.
  auto idle = [&] {
    hw.waitIdle();
  };

  std::vector<uint32_t> bits(size_t(W) * H, 0x11223344);
  pixman_image_t* img = pixman_image_create_bits(PIXMAN_x8r8g8b8, W, H, bits.data(), W * 4);
  const int stride = W;  // in 32-bit words

  std::printf("blit_bench: 1280 x 1024 x 32, %.2f s a figure; Mpixels/s, board through DrvBitBlt vs pixman\n",
              seconds);
  std::printf("%-8s %-30s %12s %12s %8s %8s\n", "", "rectangle", "board", "pixman", "ratio", "target");
  unsigned missed = 0;
  for (const Shape& s : kFills) {
    if (skip("fill", s.name)) continue;
    RECTL r = s.dst;
    POINTL org{0, 0};
    double board = rate(pixelsOf(r), seconds, [&] {
      RECTL rr = r;
      bitBlt(screen, nullptr, nullptr, nullptr, nullptr, &rr, nullptr, nullptr, brush, &org, 0xF0F0);
    }, idle);
    double pix = rate(pixelsOf(r), seconds, [&] {
      pixman_fill(bits.data(), stride, 32, r.left, r.top, r.right - r.left, r.bottom - r.top, 0x336699);
    }, [] {});
    missed += board / pix < s.target;
    std::printf("%-8s %-30s %12.1f %12.1f %8.2f %8.2f\n", "fill", s.name, board, pix, board / pix, s.target);
  }
  for (const Shape& s : kCopies) {
    if (skip("copy", s.name)) continue;
    RECTL r = s.dst;
    POINTL from = s.src;
    double board = rate(pixelsOf(r), seconds, [&] {
      RECTL rr = r;
      POINTL ff = from;
      bitBlt(screen, screen, nullptr, nullptr, nullptr, &rr, &ff, nullptr, nullptr, nullptr, 0xCCCC);
    }, idle);
    // pixman copies overlapping rows correctly only going up; the scroll is done as
    // the engine would, from the bottom band up, one band of 8 lines at a time.
    double pix = rate(pixelsOf(r), seconds, [&] {
      const int w = r.right - r.left, h = r.bottom - r.top, dy = r.top - from.y;
      if (dy > 0 && r.left == from.x) {
        for (int end = h; end > 0; end -= dy) {
          const int top = std::max(0, end - dy);
          pixman_blt(bits.data(), bits.data(), stride, stride, 32, 32, from.x, from.y + top, r.left, r.top + top, w,
                     end - top);
        }
        return;
      }
      pixman_blt(bits.data(), bits.data(), stride, stride, 32, 32, from.x, from.y, r.left, r.top, w, h);
    }, [] {});
    missed += board / pix < s.target;
    std::printf("%-8s %-30s %12.1f %12.1f %8.2f %8.2f\n", "copy", s.name, board, pix, board / pix, s.target);
  }
  std::printf("blit_bench: %u rows below their target\n", missed);
  pixman_image_unref(img);
  EngUnlockSurface(screen);
  return 0;
}
