// The whole stack on the emulated board against Mesa's offscreen renderer: small lit,
// smooth, depth-tested triangles (about 16 pixels) at 1280 x 1024 in immediate mode and
// from a display list, in triangles per second; full-window flat and smooth
// depth-tested quads in pixels per second, also against memset bandwidth; the main
// job's scene per frame. Mesa runs in child processes: softpipe, llvmpipe on one
// thread (LP_NUM_THREADS=0) and llvmpipe on all threads. Then where the immediate-mode
// time goes: the client alone (a server that only walks the halves), the time inside
// the escapes (transport, server, core and its writes into the command queue), the
// board busy, and the board's tail after glFinish. Lit spheres of quad strips, smooth
// and flat, against the same spheres sent as triangle strips.
//   stack_bench [SECONDS]     (each figure from a run of at least SECONDS, default 1)
//   stack_bench --client-only SECONDS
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
#include "noop_server.h"
#include "stack_scene.h"
#include "stack_window.h"
#include "win32/host.h"
#include "zeb/zeb.h"

// Measures first and prints last: main brings up the board, display and process, runs the shared
// scenes through one window, takes the board down, then collects the child runs' figures and
// judges the targets. The GL work stays inside one block, where a finish lambda makes each timed
// loop wait for the board and adds that wait to a running total. Counter differences taken around
// the scenes tell whether anything was drawn, and that flag decides how the figures are marked.
// The client-only mode leaves before any of this and prints a key and value for the parent to
// parse.
extern "C" int qxGlSceneTimed(int frames, double* msPerFrame);

namespace {

using stackscene::seconds;

// Counts pixels, not bytes, so the result compares directly with the fill rates: 1000 rounds over
// 1,310,720 pixels in 0.5 s give about 2.6e9 pixels/s. The loop tests the time after a round, so
// even a zero budget gives one round.
double memsetPixelsPerSecond(double budget) {
  std::vector<uint32_t> buffer(size_t(stackscene::kWidth) * stackscene::kHeight);
  long rounds = 0;
  auto t0 = std::chrono::steady_clock::now();
  do {
    std::memset(buffer.data(), int(rounds & 0xFF), buffer.size() * 4);
    ++rounds;
  } while (seconds(t0) < budget);
  // The volatile read uses the buffer's contents, so the compiler can't drop the fills as dead
  // stores.
  volatile uint32_t sink = buffer[buffer.size() / 2];
  (void)sink;
  return double(rounds) * double(buffer.size()) / seconds(t0);
}

struct Window {
  HDC dc = nullptr;
  HGLRC rc = nullptr;
};

// The client and its worker against a server that only walks the halves.
int clientOnly(double budget) {
  // Fake DCs and the hook are in place before the first wgl call, so escapes made while the
  // context is created meet noopServer too.
  win32::useFakeDisplayDCs(true);
  win32::setEscapeHook(noopServer);
  HDC dc = win32::fakeDC(1);
  HGLRC rc = wglCreateContext(dc);
  if (!rc || !wglMakeCurrent(dc, rc)) return 1;
  stackscene::setUp();
  long frames = 0;
  auto t0 = std::chrono::steady_clock::now();
  do {
    stackscene::smallTriangles(int(frames++));
    // Finishing each frame keeps the cost of handing over its commands inside the timed loop.
    glFinish();
  } while (seconds(t0) < budget);
  // The parent reads pairs of a word and a number from this output and looks up "immediate"; other
  // text on stdout would break its parsing.
  std::printf("immediate %.6g\n", double(frames) * double(stackscene::kTrianglesPerFrame) / seconds(t0));
  return 0;
}

// One figure of ours against the three Mesa runs; `drawn` false marks a figure of the
// request path alone (nothing reached the board).
void row(const char* what, double ours, bool drawn, const std::map<std::string, double>* refs, const char* key,
         const char* unit, double scale) {
  // Only the printed rates are scaled; the ratio uses the raw values. With a scale of 1e6, ours at
  // 30e6 against 60e6 prints 30.000, 60.000 and 0.500.
  std::printf("  %-34s ours %10.3f%s", what, ours / scale, drawn ? " " : "*");
  // The order must match the refs array built in main.
  static const char* names[] = {"softpipe", "llvmpipe 1 thread", "llvmpipe all threads"};
  for (int i = 0; i < 3; ++i) {
    auto it = refs[i].find(key);
    // A figure the child did not report counts as 0, and its ratio prints as 0.000 instead of
    // dividing by zero.
    double ref = it == refs[i].end() ? 0.0 : it->second;
    std::printf(" | %s %10.3f (ours/it %.3f)", names[i], ref / scale, ref > 0 ? ours / ref : 0.0);
  }
  std::printf("  %s\n", unit);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--client-only") == 0) return clientOnly(std::atof(argv[2]));
  // A non-numeric argument parses as 0, which still runs each timed loop once because the loops
  // test the time at their end.
  const double budget = argc > 1 ? std::atof(argv[1]) : 1.0;

  board::Config cfg;
  cfg.logPackets = false;
  board::Board hw(cfg);
  auto image = engine::DriverImage::linked(DrvEnableDriver);
  if (!image) return 1;
  engine::Display display(*image, hw);
  if (!display.enable(engine::makeDevMode(stackscene::kWidth, stackscene::kHeight, 32))) return 1;
  engine::ProcessId process = engine::startProcess(false);
  stackscene::Rates ours;
  stackscene::SphereRates spheres;
  // These outlive the block below because the report is printed only after the context, process
  // and display are gone.
  double inEscapes = 0, boardTail = 0, boardBusy = 0, total = 0;
  long immediateFrames = 0;
  double sceneMs = 0;
  uint32_t pipes = 0, software = 0;
  double wideLineSeconds = 0, quadSeconds = 0;
  {
    engine::ProcessScope scope(process);
    win32::useDisplay(&display);
    Window w;
    if (!benchwindow::open(stackscene::kWidth, stackscene::kHeight, w.dc, w.rc)) {
      std::fprintf(stderr, "stack_bench: no window or context\n");
      return 1;
    }
    // Every rate passed through this lambda includes the board's drawing, not just the client's
    // return from glFinish. The extra wait accumulates in boardTail across all callers.
    auto finish = [&] {
      glFinish();
      auto t0 = std::chrono::steady_clock::now();
      while (!hw.idle()) std::this_thread::yield();
      boardTail += seconds(t0);
    };
    // Snapshots, so that pipes built while the window and context were set up are left out. The
    // differences are taken before the line and quad test and cover only measure and
    // measureSpheres.
    const uint32_t pipes0 = _NPrimitivePipeBuilds(), software0 = _NSoftwarePipeBuilds();
    ours = stackscene::measure(budget, finish);
    spheres = stackscene::measureSpheres(budget, finish);
    pipes = _NPrimitivePipeBuilds() - pipes0;
    software = _NSoftwarePipeBuilds() - software0;

    // One short line at glLineWidth(5e8) against one full-window quad, each to the board's end.
    {
      // The attribute stack restores the enables, line width and matrix mode but not the matrices
      // themselves, so the identity matrices loaded here last until the later setUp.
      glPushAttrib(GL_ALL_ATTRIB_BITS);
      glDisable(GL_LIGHTING);
      glDisable(GL_DEPTH_TEST);
      glMatrixMode(GL_PROJECTION);
      glLoadIdentity();
      glMatrixMode(GL_MODELVIEW);
      glLoadIdentity();
      // Returns mean seconds per draw, with the wait for the board included, over at least a
      // quarter of the budget. It takes a plain function pointer, so the lambdas passed to it
      // can't capture anything.
      auto timed = [&](void (*draw)()) {
        long n = 0;
        auto t0 = std::chrono::steady_clock::now();
        do {
          draw();
          finish();
          ++n;
        } while (seconds(t0) < budget / 4);
        return seconds(t0) / double(n);
      };
      glLineWidth(5e8f);
      // With identity matrices the window spans -1 to 1, so this line is 0.02 / 2 * 1280 = 12.8
      // pixels long; its cost comes from the width.
      wideLineSeconds = timed([] {
        glBegin(GL_LINES);
        glVertex2f(-0.01f, 0.0f);
        glVertex2f(0.01f, 0.0f);
        glEnd();
      });
      glLineWidth(1.0f);
      quadSeconds = timed([] {
        glBegin(GL_QUADS);
        glVertex2f(-1.0f, -1.0f);
        glVertex2f(1.0f, -1.0f);
        glVertex2f(1.0f, 1.0f);
        glVertex2f(-1.0f, 1.0f);
        glEnd();
      });
      glPopAttrib();
    }

    // Where the immediate-mode time goes: escapes timed by a hook, the board sampled.
    std::atomic<double> escapeSeconds{0};
    // Installed only now, so the rates above don't carry the cost of the timing. The escape's
    // result is passed back unchanged.
    win32::setEscapeHook([&](HDC dc, int esc, int cjIn, const void* in, int cjOut, void* out) {
      auto t0 = std::chrono::steady_clock::now();
      int r = win32::engineEscape(dc, esc, cjIn, in, cjOut, out);
      escapeSeconds = escapeSeconds + seconds(t0);
      return r;
    });
    std::atomic<bool> sampling{true};
    std::atomic<long> samples{0}, busy{0};
    // Estimates the busy share by polling about every 200 microseconds: 300 busy samples out of
    // 1000 give 0.3, printed as 30%.
    std::thread sampler([&] {
      while (sampling) {
        ++samples;
        if (!hw.idle()) ++busy;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    });
    // Brings back the pixel projection, lighting and depth test that the scene needs after the
    // line and quad test.
    stackscene::setUp();
    // Drops the waits gathered by the earlier runs, so the tail covers the same frames as total.
    boardTail = 0;
    auto t0 = std::chrono::steady_clock::now();
    do {
      glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
      stackscene::smallTriangles(int(immediateFrames++));
      finish();
    } while (seconds(t0) < budget);
    // Taken before the sampler is stopped, so its last sleep and the join don't count.
    total = seconds(t0);
    sampling = false;
    sampler.join();
    // The hook captures locals of this block by reference, so it must be gone before they are.
    win32::setEscapeHook(nullptr);
    inEscapes = escapeSeconds;
    boardBusy = samples ? double(busy) / double(samples) : 0.0;
    std::fflush(stdout);
    qxGlSceneTimed(8, &sceneMs);
    std::fflush(stdout);
    wglMakeCurrent(nullptr, nullptr);
    wglDeleteContext(w.rc);
    win32::exitThread();
  }
  win32::useDisplay(nullptr);
  engine::endProcess(process);
  // Counted before the display is taken down, so errors logged during teardown are not included.
  const size_t boardErrors = hw.errors().size();
  display.disableSurface();
  display.disablePDEV();

  // Index 2, llvmpipe on all threads, is the reference for the targets below.
  std::map<std::string, double> refs[3] = {
      benchwindow::childFigures("GALLIUM_DRIVER=softpipe", QX_STACK_BENCH_MESA, budget),
      benchwindow::childFigures("GALLIUM_DRIVER=llvmpipe LP_NUM_THREADS=0", QX_STACK_BENCH_MESA, budget),
      benchwindow::childFigures("GALLIUM_DRIVER=llvmpipe", QX_STACK_BENCH_MESA, budget),
  };
  std::map<std::string, double> client;
  {
    // If the child can't be started or prints nothing, the map stays empty and the client's rate
    // and time are reported as 0.
    std::string cmd = std::string(argv[0]) + " --client-only " + std::to_string(budget);
    FILE* f = popen(cmd.c_str(), "r");
    char key[64];
    double value;
    while (f && std::fscanf(f, "%63s %lf", key, &value) == 2) client[key] = value;
    if (f) pclose(f);
  }
  const double memsetRate = memsetPixelsPerSecond(budget);

  std::printf("stack_bench: 1280 x 1024 x 32, %ld triangles of 16 pixels a frame; %u hardware threads\n",
              stackscene::kTrianglesPerFrame, std::thread::hardware_concurrency());
  // No primitive pipe built means no primitive reached the core, so the rates are starred and the
  // targets are reported as missed without comparing them.
  const bool drawn = pipes > 0;
  row("small triangles, immediate mode", ours.immediate, drawn, refs, "immediate", "M triangles/s", 1e6);
  row("small triangles, display list", ours.list, drawn && ours.listKept, refs, "list", "M triangles/s", 1e6);
  row("full-window quads, flat", ours.flat, drawn, refs, "flat", "M pixels/s", 1e6);
  row("full-window quads, smooth", ours.smooth, drawn, refs, "smooth", "M pixels/s", 1e6);
  row("lit spheres, quad strips, smooth", spheres.quadSmooth, drawn, refs, "sphere_quad_smooth", "M triangles/s", 1e6);
  row("lit spheres, quad strips, flat", spheres.quadFlat, drawn, refs, "sphere_quad_flat", "M triangles/s", 1e6);
  row("lit spheres, triangle strips, smooth", spheres.triSmooth, drawn, refs, "sphere_tri_smooth", "M triangles/s",
      1e6);
  row("lit spheres, triangle strips, flat", spheres.triFlat, drawn, refs, "sphere_tri_flat", "M triangles/s", 1e6);
  std::printf("  %-34s ours %10.3f ms, one full-window quad %.3f ms: line/quad %.3f (target at most 1: %s)\n",
              "one short line at width 5e8", wideLineSeconds * 1e3, quadSeconds * 1e3,
              quadSeconds > 0 ? wideLineSeconds / quadSeconds : 0.0, wideLineSeconds <= quadSeconds ? "met" : "missed");
  std::printf("  %-34s ours %10.3f%s ms per frame (8 frames, 800 x 600)\n", "the main job's scene", sceneMs,
              drawn && ours.listKept ? " " : "*");
  if (!drawn || !ours.listKept)
    std::printf("  *: the request path alone, nothing drawn:%s%s%s\n",
                drawn ? "" : " no primitive reached the core (the server does not run Begin/End yet)",
                !drawn && !ours.listKept ? ";" : "", ours.listKept ? "" : " the server kept no display list");
  std::printf("  memset bandwidth %.1f M pixels/s: flat fill at %.3f%s of it, smooth at %.3f%s\n", memsetRate / 1e6,
              ours.flat / memsetRate, drawn ? "" : "*", ours.smooth / memsetRate, drawn ? "" : "*");
  const double llvmAll = refs[2].count("immediate") ? refs[2]["immediate"] : 0.0;
  // The fill target is half of this: against 700M pixels/s, ours at 400M passes the 350M mark and
  // prints 0.571.
  const double llvmFlat = refs[2].count("flat") ? refs[2]["flat"] : 0.0;
  if (pipes == 0)
    std::printf("  targets: missed, nothing is drawn yet (the figures marked * are not rendering rates)\n");
  else
    std::printf("  targets: small triangles at least llvmpipe on all threads: %s (%.3f); "
                "fill at least half of it: %s (%.3f)\n",
                ours.immediate >= llvmAll ? "met" : "missed", llvmAll > 0 ? ours.immediate / llvmAll : 0.0,
                ours.flat >= 0.5 * llvmFlat ? "met" : "missed", llvmFlat > 0 ? ours.flat / llvmFlat : 0.0);
  // Quad strips against the same spheres as triangle strips, each as a ratio to llvmpipe
  // on all threads.
  for (int flat = 0; flat < 2; ++flat) {
    const char* quadKey = flat ? "sphere_quad_flat" : "sphere_quad_smooth";
    const char* triKey = flat ? "sphere_tri_flat" : "sphere_tri_smooth";
    const double quadRef = refs[2].count(quadKey) ? refs[2][quadKey] : 0.0;
    const double triRef = refs[2].count(triKey) ? refs[2][triKey] : 0.0;
    // Each strip kind is divided by llvmpipe's rate for the same kind, so quad strips can meet the
    // target while slower in absolute terms: 30 against 60 gives 0.5, which beats 36 against 90 at
    // 0.4.
    const double quadRatio = quadRef > 0 ? (flat ? spheres.quadFlat : spheres.quadSmooth) / quadRef : 0.0;
    const double triRatio = triRef > 0 ? (flat ? spheres.triFlat : spheres.triSmooth) / triRef : 0.0;
    std::printf("  target: %s spheres as quad strips at least the triangle strips' ratio to llvmpipe on all threads: "
                "%s (%.3f against %.3f)\n",
                flat ? "flat" : "smooth", quadRatio >= triRatio ? "met" : "missed", quadRatio, triRatio);
  }
  const double clientRate = client.count("immediate") ? client["immediate"] : 0.0;
  // Estimates the client's share as the time it needs for the same triangles at its own rate. A
  // frame has 2 * 226 * 180 = 81,360 triangles, so 50 frames at 20.34M triangles/s take 0.2 s.
  const double clientSeconds = clientRate > 0 ? double(immediateFrames) * stackscene::kTrianglesPerFrame / clientRate : 0;
  std::printf("  immediate mode, %ld frames in %.3f s: client alone %.3f s (its own rate %.3f M triangles/s); "
              "inside the escapes (transport, server, core, queue writes) %.3f s; board busy %.0f%% of the run; "
              "board tail after glFinish %.3f s\n",
              immediateFrames, total, clientSeconds, clientRate / 1e6, inEscapes, 100.0 * boardBusy, boardTail);
  // The board's share becomes seconds by multiplying with total. The stages can overlap, so only
  // the largest is named; a tie goes to the client first, then to the escapes.
  const char* stage = clientSeconds >= inEscapes && clientSeconds >= boardBusy * total ? "the client"
                      : inEscapes >= boardBusy * total                                 ? "the escapes (server and core)"
                                                                                      : "the board";
  std::printf("  the most time: %s\n", stage);
  std::printf("  primitive pipes built in the runs: %u, of them for the software rasterisers: %u%s\n", pipes, software,
              pipes == 0 ? " (no primitive reached the core: the figures are the request path alone)"
              : software ? " (some primitives took the software path)" : "");
  if (boardErrors) std::printf("  the board logged %zu errors\n", boardErrors);
  // Missed targets and board errors are only printed; the exit status is 1 just for a failed
  // setup.
  return 0;
}
