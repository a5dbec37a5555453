// The evaluators through the whole stack on the emulated board against Mesa's offscreen
// renderer: a lit bicubic patch at 1280 x 1024 as EvalMesh2 GL_FILL on a 64 x 64 grid
// with GL_AUTO_NORMAL, in evaluated vertices per second, against the same quad strips
// sent as glNormal3f and glVertex3f through the vertex ring (the anchor). Mesa runs in
// child processes: softpipe and llvmpipe on one thread (LP_NUM_THREADS=0). Then where
// each run's time goes: inside the escapes (server, core) or outside them (client).
//   eval_bench [SECONDS]     (each figure from a run of at least SECONDS, default 1)
#include <GL/gl.h>
#include <GL/wgl.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>

#include "board/board.h"
#include "ddi.h"
#include "engine/host.h"
#include "engine/process.h"
#include "eval_scene.h"
#include "stack_window.h"
#include "win32/host.h"

namespace {

using evalscene::seconds;


}  // namespace

int main(int argc, char** argv) {
  const double budget = argc > 1 ? std::atof(argv[1]) : 1.0;
  board::Config cfg;
  cfg.logPackets = false;
  board::Board hw(cfg);
  auto image = engine::DriverImage::linked(DrvEnableDriver);
  if (!image) return 1;
  engine::Display display(*image, hw);
  if (!display.enable(engine::makeDevMode(evalscene::kWidth, evalscene::kHeight, 32))) return 1;
  engine::ProcessId process = engine::startProcess(false);
  evalscene::Rates ours;
  // Seconds inside the escapes and in all, per run (mesh, strips).
  double inEscapes[2] = {}, total[2] = {};
  {
    engine::ProcessScope scope(process);
    win32::useDisplay(&display);
    HDC dc = nullptr;
    HGLRC rc = nullptr;
    if (!benchwindow::open(evalscene::kWidth, evalscene::kHeight, dc, rc)) {
      std::fprintf(stderr, "eval_bench: no window or context\n");
      return 1;
    }
    auto finish = [&] {
      glFinish();
      while (!hw.idle()) std::this_thread::yield();
    };
    ours = evalscene::measure(budget, finish);
    // Where the time goes: the escapes timed by a hook.
    std::atomic<double> escapeSeconds{0};
    win32::setEscapeHook([&](HDC d, int esc, int cjIn, const void* in, int cjOut, void* out) {
      auto t0 = std::chrono::steady_clock::now();
      int r = win32::engineEscape(d, esc, cjIn, in, cjOut, out);
      escapeSeconds = escapeSeconds + seconds(t0);
      return r;
    });
    const evalscene::Points pts = evalscene::evaluate();
    for (int pass = 0; pass < 2; ++pass) {
      escapeSeconds = 0;
      auto t0 = std::chrono::steady_clock::now();
      do {
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        for (int k = 0; k < 10; ++k) {
          if (pass) evalscene::strips(pts);
          else glEvalMesh2(GL_FILL, 0, evalscene::kGrid, 0, evalscene::kGrid);
        }
        finish();
      } while (seconds(t0) < budget);
      total[pass] = seconds(t0);
      inEscapes[pass] = escapeSeconds;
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

  std::map<std::string, double> refs[2] = {benchwindow::childFigures("GALLIUM_DRIVER=softpipe DRAW_USE_LLVM=0", QX_EVAL_BENCH_MESA, budget),
                                           benchwindow::childFigures("GALLIUM_DRIVER=llvmpipe LP_NUM_THREADS=0", QX_EVAL_BENCH_MESA, budget)};
  static const char* names[] = {"softpipe", "llvmpipe 1 thread"};
  std::printf("eval_bench: 1280 x 1024 x 32, a lit bicubic patch on a 64 x 64 grid, %ld vertices a mesh\n",
              evalscene::kVerticesPerMesh);
  auto row = [&](const char* what, double value, const char* key) {
    std::printf("  %-40s ours %8.3f", what, value / 1e6);
    for (int i = 0; i < 2; ++i) {
      double ref = refs[i].count(key) ? refs[i][key] : 0.0;
      std::printf(" | %s %8.3f (ours/it %.3f)", names[i], ref / 1e6, ref > 0 ? value / ref : 0.0);
    }
    std::printf("  M vertices/s\n");
  };
  row("EvalMesh2 GL_FILL, GL_AUTO_NORMAL", ours.mesh, "mesh");
  row("quad strips, Normal3f + Vertex3f (ring)", ours.strips, "strips");
  const double ratio = ours.strips > 0 ? ours.mesh / ours.strips : 0.0;
  std::printf("  target: EvalMesh2 at least the ring's rate: %s (%.3f)\n", ratio >= 1.0 ? "met" : "missed", ratio);
  static const char* runs[] = {"EvalMesh2", "quad strips"};
  for (int pass = 0; pass < 2; ++pass)
    std::printf("  %s: %.3f s, inside the escapes (server, core) %.3f s, outside them (client) %.3f s\n", runs[pass],
                total[pass], inEscapes[pass], total[pass] - inEscapes[pass]);
  if (boardErrors) std::printf("  the board logged %zu errors\n", boardErrors);
  return 0;
}
