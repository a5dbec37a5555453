// State calls per second through the whole stack (opengl32, the client's encoders,
// halves and worker, the escapes, the GL server), per object PushMatrix, Translatef,
// Rotatef, Materialfv, Color3f, PopMatrix; and GetFloatv round trips per second. The
// same loops built on Mesa's offscreen library (STATE_BENCH_OSMESA) give the
// reference, which this program runs and divides by.
#ifdef STATE_BENCH_OSMESA
#include <GL/osmesa.h>
#else
#include <windows.h>
#include <GL/wgl.h>
#endif
#include <GL/gl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

constexpr int kObjects = 100000;  // per pass: six calls each
constexpr int kQueries = 50000;   // per pass
constexpr int kPasses = 3;

double seconds(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

volatile float sink = 0;

struct Figures {
  double calls = 0, queries = 0;  // per second, best pass
};

// glFinish closes each pass: the server has run every call before the clock stops.
Figures measure() {
  Figures f;
  double best = 1e30;
  for (int pass = 0; pass < kPasses; ++pass) {
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < kObjects; ++i) {
      const float a = float(i % 89);
      const GLfloat diffuse[4] = {a / 89, 0.5f, 0.25f, 1};
      glPushMatrix();
      glTranslatef(a, 1, -a);
      glRotatef(a * 3, 0, 1, 0);
      glMaterialfv(GL_FRONT, GL_DIFFUSE, diffuse);
      glColor3f(a / 89, 1 - a / 89, 0.5f);
      glPopMatrix();
    }
    glFinish();
    best = std::min(best, seconds(t0));
  }
  f.calls = 6.0 * kObjects / best;
  best = 1e30;
  for (int pass = 0; pass < kPasses; ++pass) {
    GLfloat v[16];
    auto t0 = std::chrono::steady_clock::now();
    for (int q = 0; q < kQueries; ++q) {
      glGetFloatv(q % 2 ? GL_MODELVIEW_MATRIX : GL_CURRENT_COLOR, v);
      sink = sink + v[0];
    }
    best = std::min(best, seconds(t0));
  }
  f.queries = kQueries / best;
  return f;
}

}  // namespace

#ifdef STATE_BENCH_OSMESA
int main() {
  OSMesaContext c = OSMesaCreateContextExt(OSMESA_RGBA, 24, 8, 16, nullptr);
  std::vector<unsigned char> buffer(64 * 64 * 4);
  if (!c || !OSMesaMakeCurrent(c, buffer.data(), GL_UNSIGNED_BYTE, 64, 64)) {
    std::fprintf(stderr, "state_bench_reference: no context\n");
    return 1;
  }
  Figures f = measure();
  std::printf("%.6e %.6e\n", f.calls, f.queries);
  OSMesaDestroyContext(c);
  return 0;
}
#else
namespace {

bool reference(Figures& r) {
  FILE* p = popen("ASAN_OPTIONS=detect_leaks=0 " STATE_BENCH_REFERENCE, "r");
  if (!p) return false;
  bool ok = std::fscanf(p, "%lf %lf", &r.calls, &r.queries) == 2;
  return pclose(p) == 0 && ok && r.calls > 0 && r.queries > 0;
}

}  // namespace

int main() {
  HWND hwnd = CreateWindowExA(0, "qxstate", "state bench", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 64, 64,
                              nullptr, nullptr, nullptr, nullptr);
  HDC hdc = hwnd ? GetDC(hwnd) : nullptr;
  PIXELFORMATDESCRIPTOR pfd{};
  pfd.nSize = sizeof pfd;
  pfd.nVersion = 1;
  pfd.dwFlags = PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL | PFD_DOUBLEBUFFER;
  pfd.iPixelType = PFD_TYPE_RGBA;
  pfd.cColorBits = 24;
  pfd.cDepthBits = 24;
  int format = hdc ? ChoosePixelFormat(hdc, &pfd) : 0;
  HGLRC rc = format && SetPixelFormat(hdc, format, &pfd) ? wglCreateContext(hdc) : nullptr;
  if (!rc || !wglMakeCurrent(hdc, rc)) {
    std::fprintf(stderr, "state_bench: no context\n");
    return 1;
  }
  Figures ours = measure();
  wglMakeCurrent(nullptr, nullptr);
  wglDeleteContext(rc);

  std::printf("state_bench: per object PushMatrix, Translatef, Rotatef, Materialfv, Color3f, PopMatrix\n");
  Figures ref;
  if (!reference(ref)) {
    std::printf("state_bench: state calls: %.2f M/s (reference: not measured)\n", ours.calls / 1e6);
    std::printf("state_bench: GetFloatv round trips: %.3f M/s (reference: not measured)\n", ours.queries / 1e6);
    return 0;
  }
  std::printf("state_bench: state calls: %.2f M/s, reference %.2f M/s, ratio %.3f\n", ours.calls / 1e6,
              ref.calls / 1e6, ours.calls / ref.calls);
  std::printf("state_bench: GetFloatv round trips: %.3f M/s, reference %.3f M/s, ratio %.4f\n",
              ours.queries / 1e6, ref.queries / 1e6, ours.queries / ref.queries);
  return 0;
}
#endif
