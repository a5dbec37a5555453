// Coloured vertices per second (glColor3f + glVertex3f inside GL_TRIANGLES) through
// opengl32, the client's encoders, its request halves and worker, into a server that
// walks each half's commands and does nothing else; against the same calls storing
// into arrays through functions that are not inlined.
#include <GL/gl.h>
#include <GL/wgl.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "glproto/glcmd.h"
#include "noop_server.h"
#include "win32/host.h"

namespace {

struct Arrays {
  std::vector<float> colours, positions;
  float colour[3] = {};
};
Arrays arrays;

__attribute__((noinline)) void storeColor(float r, float g, float b) {
  arrays.colour[0] = r;
  arrays.colour[1] = g;
  arrays.colour[2] = b;
}
__attribute__((noinline)) void storeVertex(float x, float y, float z) {
  arrays.colours.insert(arrays.colours.end(), arrays.colour, arrays.colour + 3);
  const float p[3] = {x, y, z};
  arrays.positions.insert(arrays.positions.end(), p, p + 3);
}

double seconds(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main() {
  win32::useFakeDisplayDCs(true);
  win32::setEscapeHook(noopServer);
  HDC dc = win32::fakeDC(1);
  HGLRC rc = wglCreateContext(dc);
  if (!rc || !wglMakeCurrent(dc, rc)) {
    std::fprintf(stderr, "client_bench: no context\n");
    return 1;
  }
  constexpr int kTriangles = 2'000'000;
  auto t0 = std::chrono::steady_clock::now();
  glBegin(GL_TRIANGLES);
  for (int i = 0; i < kTriangles * 3; ++i) {
    glColor3f(float(i & 255) / 255.0f, 0.5f, 0.25f);
    glVertex3f(float(i), float(i + 1), 0.0f);
  }
  glEnd();
  glFinish();
  double client = seconds(t0);

  arrays.colours.reserve(size_t(kTriangles) * 9);
  arrays.positions.reserve(size_t(kTriangles) * 9);
  t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < kTriangles * 3; ++i) {
    storeColor(float(i & 255) / 255.0f, 0.5f, 0.25f);
    storeVertex(float(i), float(i + 1), 0.0f);
  }
  double direct = seconds(t0);

  double vClient = kTriangles * 3 / client, vDirect = kTriangles * 3 / direct;
  std::printf("client_bench: through opengl32, encoders, halves and worker: %.2f M coloured vertices/s\n",
              vClient / 1e6);
  std::printf("client_bench: stored into arrays directly:               %.2f M coloured vertices/s\n",
              vDirect / 1e6);
  std::printf("client_bench: ratio %.3f (commands walked by the server: %u)\n", vClient / vDirect, walked);
  wglMakeCurrent(nullptr, nullptr);
  wglDeleteContext(rc);
  return 0;
}
