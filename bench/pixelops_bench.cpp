// The pixel operations through the whole stack on the emulated board (1280 x 1024 x 32)
// against Mesa's offscreen renderer in child processes (softpipe, llvmpipe on one
// thread with LP_NUM_THREADS=0, llvmpipe on all threads) and memcpy bandwidth:
// DrawPixels of a 1024 x 1024 RGBA UNSIGNED_BYTE image (unzoomed, zoom 2 from 512 x
// 512, RED_SCALE 0.5 on the pipe), ReadPixels of the same (RGBA bytes, RGB floats on the
// pipe), CopyPixels to 1024 x 512 (unzoomed, zoom 2), bitmap glyphs, one accumulation
// frame. Each of our rows that misses its target also says where its time goes: the
// client (outside the escapes), inside the escapes (request layer, core, transfer and
// the queue writes), the board busy (sampled) and its tail after glFinish.
//   pixelops_bench [SECONDS]     (each figure from a run of at least SECONDS, default 1)
#include <GL/gl.h>
#include <GL/wgl.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "board/board.h"
#include "ddi.h"
#include "engine/host.h"
#include "engine/process.h"
#include "pixelops_scene.h"
#include "stack_window.h"
#include "win32/host.h"

namespace {

using pixelscene::seconds;

double memcpyPixelsPerSecond(double budget) {
  const size_t pixels = size_t(pixelscene::kImage) * pixelscene::kImage;
  std::vector<uint32_t> from(pixels, 0x11223344u), to(pixels);
  long rounds = 0;
  auto t0 = std::chrono::steady_clock::now();
  do {
    from[size_t(rounds) % pixels] = uint32_t(rounds);
    std::memcpy(to.data(), from.data(), pixels * 4);
    ++rounds;
  } while (seconds(t0) < budget);
  volatile uint32_t sink = to[pixels / 2];
  (void)sink;
  return double(rounds) * double(pixels) / seconds(t0);
}

struct Ours {
  double rate = 0, total = 0, escapes = 0, tail = 0, boardBusy = 0;  // boardBusy: a share of total
  bool effect = false;
  GLenum error = GL_NO_ERROR;
};

const char* const kRefNames[] = {"softpipe", "llvmpipe 1 thread", "llvmpipe all threads"};

double ref(const std::map<std::string, double>& m, const char* key) {
  auto it = m.find(key);
  return it == m.end() ? 0.0 : it->second;
}

}  // namespace

int main(int argc, char** argv) {
  const double budget = argc > 1 ? std::atof(argv[1]) : 1.0;

  board::Config cfg;
  cfg.logPackets = false;
  board::Board hw(cfg);
  auto image = engine::DriverImage::linked(DrvEnableDriver);
  if (!image) return 1;
  engine::Display display(*image, hw);
  if (!display.enable(engine::makeDevMode(pixelscene::kWidth, pixelscene::kHeight, 32))) return 1;
  engine::ProcessId process = engine::startProcess(false);
  std::map<std::string, Ours> ours;
  GLint accumBits = 0;
  {
    engine::ProcessScope scope(process);
    win32::useDisplay(&display);
    HDC dc = nullptr;
    HGLRC rc = nullptr;
    if (!benchwindow::open(pixelscene::kWidth, pixelscene::kHeight, dc, rc, 64)) {
      std::fprintf(stderr, "pixelops_bench: no window or context\n");
      return 1;
    }
    glGetIntegerv(GL_ACCUM_RED_BITS, &accumBits);
    double escapeSeconds = 0, tailSeconds = 0;
    win32::setEscapeHook([&](HDC hdc, int esc, int cjIn, const void* in, int cjOut, void* out) {
      auto t0 = std::chrono::steady_clock::now();
      int r = win32::engineEscape(hdc, esc, cjIn, in, cjOut, out);
      escapeSeconds += seconds(t0);
      return r;
    });
    auto finish = [&] {
      glFinish();
      auto t0 = std::chrono::steady_clock::now();
      while (!hw.idle()) std::this_thread::yield();
      tailSeconds += seconds(t0);
    };
    pixelscene::setUp();
    finish();
    for (const pixelscene::Op& op : pixelscene::kOps) {
      Ours o;
      escapeSeconds = tailSeconds = 0;
      std::atomic<bool> sampling{true};
      std::atomic<long> samples{0}, busy{0};
      std::thread sampler([&] {
        while (sampling) {
          ++samples;
          if (!hw.idle()) ++busy;
          std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
      });
      auto t0 = std::chrono::steady_clock::now();
      o.rate = pixelscene::rate(op, budget, finish);
      o.total = seconds(t0);
      sampling = false;
      sampler.join();
      o.boardBusy = samples ? double(busy) / double(samples) : 0.0;
      o.escapes = escapeSeconds;
      o.tail = tailSeconds;
      o.error = glGetError();
      o.effect = pixelscene::effect(op, finish);
      ours[op.key] = o;
    }
    win32::setEscapeHook(nullptr);
    wglMakeCurrent(nullptr, nullptr);
    wglDeleteContext(rc);
    win32::exitThread();
  }
  win32::useDisplay(nullptr);
  engine::endProcess(process);
  const size_t boardErrors = hw.errors().size();
  display.disableSurface();
  display.disablePDEV();

  std::map<std::string, double> refs[3] = {
      benchwindow::childFigures("GALLIUM_DRIVER=softpipe DRAW_USE_LLVM=0", QX_PIXELOPS_BENCH_MESA, budget),
      benchwindow::childFigures("GALLIUM_DRIVER=llvmpipe LP_NUM_THREADS=0", QX_PIXELOPS_BENCH_MESA, budget),
      benchwindow::childFigures("GALLIUM_DRIVER=llvmpipe", QX_PIXELOPS_BENCH_MESA, budget),
  };
  const double memcpyRate = memcpyPixelsPerSecond(budget);

  std::printf("pixelops_bench: 1280 x 1024 x 32, %u hardware threads; memcpy %.1f M pixels/s (4 bytes each)\n",
              std::thread::hardware_concurrency(), memcpyRate / 1e6);
  for (const pixelscene::Op& op : pixelscene::kOps) {
    const Ours& o = ours[op.key];
    std::printf("  %-50s ours %10.3f%s", op.what, o.rate / op.scale, o.effect ? " " : "*");
    for (int i = 0; i < 3; ++i) {
      const double r = ref(refs[i], op.key);
      std::printf(" | %s %10.3f (ours/it %.3f)", kRefNames[i], r / op.scale, r > 0 ? o.rate / r : 0.0);
    }
    std::printf("  %s", op.unit);
    if (std::strcmp(op.unit, "M pixels/s") == 0) std::printf("; ours/memcpy %.3f", o.rate / memcpyRate);
    if (o.error != GL_NO_ERROR) std::printf("  (GL error 0x%x)", o.error);
    std::printf("\n");
  }
  bool allDone = true;
  for (const auto& [key, o] : ours) allDone = allDone && o.effect;
  if (!allDone) std::printf("  *: the operation drew or read nothing: its figure is not the path's rate\n");
  if (accumBits == 0) std::printf("  the window has no accumulation buffer: the accumulation row draws nothing\n");

  // Targets; where a row misses, the stage that takes its time.
  std::printf("  targets:\n");
  auto target = [&](const char* key, const char* what, double goal) {
    const Ours& o = ours[key];
    if (!o.effect) {
      std::printf("    %-10s %-58s not measured: nothing drawn or read\n", key, what);
      return;
    }
    const bool met = o.rate >= goal;
    std::printf("    %-10s %-58s %s (%.3f of it)", key, what, met ? "met" : "missed", goal > 0 ? o.rate / goal : 0.0);
    if (!met) {
      // The board runs beside the escapes; the time it is busy is counted as its own.
      const double client = o.total - o.escapes - o.tail, board = o.boardBusy * o.total;
      const double server = o.escapes > board ? o.escapes - board : 0.0;
      const char* stage = client >= server && client >= board ? "the client"
                          : server >= board ? "the server (request layer, core, transfer, queue writes)"
                                            : "the board";
      std::printf("; of %.3f s: client %.3f s, inside the escapes %.3f s, board busy %.3f s, board tail %.3f s: "
                  "most in %s",
                  o.total, client, o.escapes, board, o.tail, stage);
    }
    std::printf("\n");
  };
  for (const char* key : {"draw_fast", "read_fast"}) {
    target(key, "at least llvmpipe on one thread", ref(refs[1], key));
    target(key, "at least a quarter of memcpy bandwidth", memcpyRate / 4);
  }
  target("draw_zoom", "at least llvmpipe on one thread", ref(refs[1], "draw_zoom"));
  for (const char* key : {"copy_fast", "copy_zoom"}) target(key, "at least llvmpipe on all threads", ref(refs[2], key));
  for (const char* key : {"draw_pipe", "read_pipe"}) target(key, "pipe rows at least softpipe", ref(refs[0], key));
  if (boardErrors) std::printf("  the board logged %zu errors\n", boardErrors);
  return 0;
}
