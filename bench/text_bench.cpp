// Text and cosmetic-line throughput: glyphs and segments a second through DrvTextOut
// and DrvStrokePath on the emulated board (until the board has drawn them) against
// EngTextOut and EngStrokePath on a host bitmap, on the same strings and paths.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "board/board.h"
#include "ddi.h"
#include "ddi/wintext.h"
#include "engine/draw.h"
#include "engine/host.h"
#include "qx2queue.h"

namespace {

double seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

// The best of three runs, after one to warm up.
template <class F>
double timed(F f) {
  f();
  // Larger than any real duration, so the first timed run always replaces it.
  double best = 1e30;
  for (int i = 0; i < 3; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    best = std::min(best, seconds(std::chrono::steady_clock::now() - t0));
  }
  return best;
}

// Brings the driver up on an emulated board and takes it down again. Each step runs only if the
// one before succeeded, so a null so tells the caller that start-up failed somewhere, and the
// destructor undoes just the steps that were reached.
struct Screen {
  // Declared first so that it is destroyed last: the destructor's driver calls still need the
  // board.
  board::Board hw;
  DHPDEV dhpdev = nullptr;
  HSURF hsurf = nullptr;
  SURFOBJ* so = nullptr;

  static board::Config config() {
    board::Config c;
    // By default the board keeps every packet it runs, which would cost time and memory inside the
    // measured loops.
    c.logPackets = false;
    return c;
  }
  Screen() : hw(config()) {
    DEVMODEW dm = engine::makeDevMode(1024, 768, 32);
    HSURF patterns[18] = {};
    GDIINFO gdi{};
    DEVINFO devinfo{};
    dhpdev = DrvEnablePDEV(&dm, nullptr, 18, patterns, sizeof gdi, reinterpret_cast<ULONG*>(&gdi), sizeof devinfo,
                           &devinfo, reinterpret_cast<HDEV>(this), nullptr, &hw);
    if (!dhpdev) return;
    DrvCompletePDEV(dhpdev, reinterpret_cast<HDEV>(this));
    hsurf = DrvEnableSurface(dhpdev);
    if (hsurf) so = EngLockSurface(hsurf);
  }
  ~Screen() {
    if (so) EngUnlockSurface(so);
    if (hsurf) DrvDisableSurface(dhpdev);
    if (dhpdev) DrvDisablePDEV(dhpdev);
  }
  // Waits for the board to work off the queue. Without it a timed run would end once the commands
  // were queued, not drawn.
  void finish() {
    CommandQueue* q = reinterpret_cast<PDEV*>(dhpdev)->queue;
    QueueFlushAndWait(q, QueueReserve(q, 0, 0));
  }
};

// board and engine are seconds for the same n items, so the speed ratio is engine over board and
// above 1 means the board is faster: 20000 items in 0.01 s against 0.02 s print 2000000/s,
// 1000000/s and 2.00.
void report(const char* what, const char* unit, double n, double board, double engine) {
  std::printf("%-34s board %10.0f %s/s   engine %10.0f %s/s   board/engine %.2f\n", what, n / board, unit,
              n / engine, unit, engine / board);
}

void textFigures(Screen& s, engine::Bitmap& host) {
  const std::string line = "THE QUICK BROWN FOX JUMPS OVER THE LAZY DOG 0123456789 ";
  struct Row {
    const char* name;
    engine::TextOptions opts;
    bool opaque;
  } rows[] = {
      {"text proportional transparent", {}, false},
      {"text proportional opaque", {}, true},
      {"text monospaced opaque", {1, true, true, 0}, true},
      {"text large (scale 2) transparent", {2, false, true, 0}, false},
  };
  engine::Brush fore = engine::solidBrush(0x00FFFFFF), back = engine::solidBrush(0x00000080);
  for (const Row& r : rows) {
    std::vector<engine::Text> strings;
    const LONG cellH = 9 * r.opts.scale;
    // Fills the screen height with lines one cell apart: scale 1 gives y = 9 to 747, 83 strings,
    // and scale 2 gives y = 18 to 738, 41 strings.
    for (LONG y = cellH; y + cellH < 760; y += cellH) strings.push_back(engine::makeText(line, {4, y}, r.opts));
    double glyphs = 0;
    for (auto& t : strings) glyphs += t->cGlyphs;
    const int rounds = r.opts.scale > 1 ? 4 : 8;
    auto run = [&](SURFOBJ* so, auto fn) {
      for (int k = 0; k < rounds; ++k)
        for (auto& t : strings) {
          // A null rectangle asks for glyphs alone; otherwise the string's own background box is
          // filled too.
          RECTL box = t->rclBkGround;
          fn(so, t, r.opaque ? &box : nullptr);
        }
    };
    const double board = timed([&] {
      run(s.so, [&](SURFOBJ* so, engine::Text& t, RECTL* o) {
        DrvTextOut(so, t, t.font(), nullptr, nullptr, o, fore, back, nullptr, 0x0D0D);
      });
      s.finish();
    });
    const double eng = timed([&] {
      run(host, [&](SURFOBJ* so, engine::Text& t, RECTL* o) {
        EngTextOut(so, t, t.font(), nullptr, nullptr, o, fore, back, nullptr, 0x0D0D);
      });
    });
    report(r.name, "glyphs", glyphs * rounds, board, eng);
  }
}

void lineFigures(Screen& s, engine::Bitmap& host) {
  struct Row {
    const char* name;
    bool whole;  // whole-pixel end points
    bool axis;   // horizontal and vertical only
    int style;   // 0 solid, 1 dashed
    LONG length;
  } rows[] = {
      {"lines axis-aligned whole pixels", true, true, 0, 200},
      {"lines any slope, 28.4", false, false, 0, 200},
      {"lines any slope, short", false, false, 0, 12},
      {"lines any slope, dashed", false, false, 1, 200},
  };
  engine::Brush ink = engine::solidBrush(0x00FF8000);
  for (const Row& r : rows) {
    // Reseeded for every row, so runs repeat exactly and rows of equal length draw the same random
    // steps.
    uint32_t seed = 5;
    auto next = [&] {
      seed = seed * 1664525u + 1013904223u;
      // The low bits of such a generator repeat after short periods, so they are dropped.
      return seed >> 8;
    };
    engine::Figure fig;
    const int segments = 20000;
    // Path coordinates are 28.4 fixed point, 16 units a pixel; this starts at pixel (500, 380).
    LONG x = 16 * 500, y = 16 * 380;
    fig.points.push_back({x, y});
    for (int i = 0; i < segments; ++i) {
      // Each step is up to length pixels either way: for length 200, a value modulo 6400 less 3200
      // gives -3200 to 3199 units.
      LONG dx = LONG(next() % (32 * r.length)) - 16 * r.length, dy = LONG(next() % (32 * r.length)) - 16 * r.length;
      // Odd segments lose dx and run vertically, even ones lose dy and run horizontally.
      if (r.axis) (i & 1 ? dx : dy) = 0;
      // Clamping keeps the walk on the 1024 x 768 surface; a step that pushes against an edge gets
      // shorter, possibly down to nothing.
      x = std::min(std::max(x + dx, 16 * 2), 16 * 1020);
      y = std::min(std::max(y + dy, 16 * 2), 16 * 764);
      if (r.whole) {
        // Clears the fraction, so 8007 becomes 8000, pixel 500. The rounded point is also where
        // the next segment starts.
        x &= ~15;
        y &= ~15;
      }
      fig.points.push_back({x, y});
    }
    engine::Path path = engine::makePath({fig});
    // Each side strokes with its own attributes, so nothing one call may leave in them reaches the
    // other.
    engine::LineStyle a = r.style ? engine::styledLine({3, 1, 1, 1}) : engine::solidLine();
    engine::LineStyle b = r.style ? engine::styledLine({3, 1, 1, 1}) : engine::solidLine();
    const double board = timed([&] {
      DrvStrokePath(s.so, path, nullptr, nullptr, ink, nullptr, a, R2_COPYPEN);
      s.finish();  // until the board has drawn them
    });
    const double eng = timed([&] { EngStrokePath(host, path, nullptr, nullptr, ink, nullptr, b, R2_COPYPEN); });
    report(r.name, "segments", segments, board, eng);
  }
}

}  // namespace

int main() {
  Screen s;
  if (!s.so) {
    std::printf("the board did not start\n");
    return 1;
  }
  // Same size and depth as the board's mode, so both sides draw the same coordinates into 32-bit
  // pixels.
  engine::Bitmap host(BMF_32BPP, 1024, 768);
  textFigures(s, host);
  lineFigures(s, host);
  return 0;
}
