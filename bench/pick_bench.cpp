// Selection and feedback through the whole stack on the emulated board at 1280 x 1024:
// a scene of 10,000 named small triangles picked in GL_SELECT and fed back in
// GL_3D_COLOR, in primitives per second, against drawing the same scene in GL_RENDER
// (the anchor), with where each run's time goes: inside the escapes (server, core) or
// outside them (client).
//   pick_bench [SECONDS]     (each figure from a run of at least SECONDS, default 1)
#include <GL/gl.h>
#include <GL/wgl.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "board/board.h"
#include "ddi.h"
#include "engine/host.h"
#include "engine/process.h"
#include "stack_window.h"
#include "win32/host.h"

namespace {

constexpr int kWidth = 1280, kHeight = 1024, kColumns = 100, kRows = 100;
constexpr long kTriangles = long(kColumns) * kRows;
// A hit record per triangle; a GL_3D_COLOR polygon token, count and three vertices.
constexpr size_t kSelectWords = size_t(kTriangles) * 4, kFeedbackValues = size_t(kTriangles) * (2 + 3 * 7);

double seconds(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Each triangle under its own name, a few pixels across, the names ignored in GL_RENDER.
void scene() {
  for (int r = 0; r < kRows; ++r)
    for (int c = 0; c < kColumns; ++c) {
      float x = 6.3f + 12.0f * float(c), y = 5.6f + 10.0f * float(r);
      glLoadName(GLuint(r * kColumns + c));
      glBegin(GL_TRIANGLES);
      glColor3f(1.0f, float(c) / kColumns, float(r) / kRows);
      glVertex3f(x, y, 0.25f);
      glVertex3f(x + 4.0f, y, 0.0f);
      glVertex3f(x, y + 4.0f, -0.25f);
      glEnd();
    }
}

enum Run { kRender, kSelect, kFeedback, kRuns };
const char* const kRunNames[kRuns] = {"GL_RENDER (anchor)", "GL_SELECT", "GL_FEEDBACK GL_3D_COLOR"};

}  // namespace

int main(int argc, char** argv) {
  const double budget = argc > 1 ? std::atof(argv[1]) : 1.0;
  board::Config cfg;
  cfg.logPackets = false;
  board::Board hw(cfg);
  auto image = engine::DriverImage::linked(DrvEnableDriver);
  if (!image) return 1;
  engine::Display display(*image, hw);
  if (!display.enable(engine::makeDevMode(kWidth, kHeight, 32))) return 1;
  engine::ProcessId process = engine::startProcess(false);
  double rate[kRuns] = {}, total[kRuns] = {}, inEscapes[kRuns] = {};
  long answered[kRuns] = {};
  {
    engine::ProcessScope scope(process);
    win32::useDisplay(&display);
    HDC dc = nullptr;
    HGLRC rc = nullptr;
    if (!benchwindow::open(kWidth, kHeight, dc, rc)) {
      std::fprintf(stderr, "pick_bench: no window or context\n");
      return 1;
    }
    glViewport(0, 0, kWidth, kHeight);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(0, kWidth, 0, kHeight, -1, 1);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    std::vector<GLuint> selectBuffer(kSelectWords);
    std::vector<GLfloat> feedbackBuffer(kFeedbackValues);
    std::atomic<double> escapeSeconds{0};
    win32::setEscapeHook([&](HDC d, int esc, int cjIn, const void* in, int cjOut, void* out) {
      auto t0 = std::chrono::steady_clock::now();
      int r = win32::engineEscape(d, esc, cjIn, in, cjOut, out);
      escapeSeconds = escapeSeconds + seconds(t0);
      return r;
    });
    // One frame of a run; its answer: hits, feedback values, or 0 when drawn.
    auto frame = [&](Run run) -> long {
      if (run == kRender) {
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glInitNames();
        glPushName(0);
        scene();
        glFinish();
        while (!hw.idle()) std::this_thread::yield();
        return 0;
      }
      if (run == kSelect) glSelectBuffer(GLsizei(kSelectWords), selectBuffer.data());
      else glFeedbackBuffer(GLsizei(kFeedbackValues), GL_3D_COLOR, feedbackBuffer.data());
      glRenderMode(run == kSelect ? GL_SELECT : GL_FEEDBACK);
      glInitNames();
      glPushName(0);
      scene();
      return glRenderMode(GL_RENDER);
    };
    for (int run = 0; run < kRuns; ++run) {
      answered[run] = frame(Run(run));
      escapeSeconds = 0;
      long frames = 0;
      auto t0 = std::chrono::steady_clock::now();
      do {
        frame(Run(run));
        ++frames;
      } while (seconds(t0) < budget);
      total[run] = seconds(t0);
      inEscapes[run] = escapeSeconds;
      rate[run] = double(frames) * double(kTriangles) / total[run];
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

  std::printf("pick_bench: 1280 x 1024 x 32, %ld named triangles a frame\n", kTriangles);
  for (int run = 0; run < kRuns; ++run) {
    std::printf("  %-26s %8.3f M primitives/s", kRunNames[run], rate[run] / 1e6);
    if (run != kRender)
      std::printf("  ratio to GL_RENDER %.3f (%s), answered %ld", rate[kRender] > 0 ? rate[run] / rate[kRender] : 0.0,
                  rate[run] >= rate[kRender] ? "target met" : "target missed", answered[run]);
    std::printf("\n");
  }
  for (int run = 0; run < kRuns; ++run)
    std::printf("  %s: %.3f s, inside the escapes (server, core) %.3f s, outside them (client) %.3f s\n",
                kRunNames[run], total[run], inEscapes[run], total[run] - inEscapes[run]);
  if (boardErrors) std::printf("  the board logged %zu errors\n", boardErrors);
  return 0;
}
