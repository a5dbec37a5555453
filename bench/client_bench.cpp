// Coloured vertices per second (glColor3f + glVertex3f inside GL_TRIANGLES) through
// opengl32, the client's Begin/End batch and vertex ring, its request halves and
// worker, and the server's vertex-ring handler into a core that draws nothing;
// against the same calls storing into arrays through functions that are not inlined.
// The server's header first: the system GL header's macros would rename its constants.
#include "glstack.h"
#include "glvtl.h"

#include <GL/gl.h>
#include <GL/wgl.h>

#include <chrono>
#include <cstdio>
#include <vector>

#include "win32/host.h"

namespace {

// Incremented only by the hook below. The run compares it with three vertices per triangle at the
// end, so a batch lost on the way changes the exit status.
uint64_t drawnVertices = 0;
void drawNothing(const NDrawArrayDescriptor* d) { drawnVertices += d->vertexCount; }

// The colour member plays the part of GL's current colour: it is set on its own and copied out
// with every vertex that follows.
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
// Appends three floats to each array, so colours and positions stay in step, index for index.
// noinline keeps a real call per vertex, as the GL side has.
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
  gltest::Stack stack{1280, 1024, 32, false};
  if (stack.start() <= 0) return 1;
  win32::useDisplay(&stack.display());
  engine::ProcessId process = engine::startProcess(false);
  int status = 0;
  {
    // The block ends the scope before endProcess is called on the same process.
    engine::ProcessScope scope(process);
    HWND hwnd = CreateWindowExA(0, "b", "b", WS_OVERLAPPEDWINDOW, 100, 100, 200, 150, nullptr, nullptr, nullptr,
                                nullptr);
    HDC dc = GetDC(hwnd);
    PIXELFORMATDESCRIPTOR pfd{};
    pfd.nSize = sizeof pfd;
    pfd.nVersion = 1;
    pfd.dwFlags = PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL | PFD_DOUBLEBUFFER;
    int format = ChoosePixelFormat(dc, &pfd);
    // Stays null when no format was found or it could not be set, so the single test below covers
    // every failure.
    HGLRC rc = format > 0 && SetPixelFormat(dc, format, &pfd) ? wglCreateContext(dc) : nullptr;
    if (!rc || !wglMakeCurrent(dc, rc)) {
      std::fprintf(stderr, "client_bench: no context\n");
      return 1;
    }
    // Swapped in once the context is current and put back after the timed part, so the core's own
    // drawing never enters the figure.
    gDrawArrayPrimitive = drawNothing;
    constexpr int kTriangles = 1'000'000;
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < kTriangles; ++i) {
      glBegin(GL_TRIANGLES);
      for (int k = 0; k < 3; ++k) {
        // Running vertex number. The low ten bits give x, the next ten y, the low eight the red
        // level: i = 400, k = 1 gives v = 1201, so x = 177, y = 1 and red 177/255.
        int v = 3 * i + k;
        glColor3f(float(v & 255) / 255.0f, 0.5f, 0.25f);
        glVertex3f(float(v & 1023), float((v >> 10) & 1023), 0.0f);
      }
      glEnd();
    }
    // Inside the timed span, because calls still queued when the loop ends have to be paid for and
    // counted too.
    glFinish();
    double client = seconds(t0);
    gDrawArrayPrimitive = N_DrawArrayPrimitive;

    // Nine floats a triangle, three vertices of three components, reserved before the clock starts
    // so that no insert has to reallocate.
    arrays.colours.reserve(size_t(kTriangles) * 9);
    arrays.positions.reserve(size_t(kTriangles) * 9);
    t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < kTriangles; ++i) {
      for (int k = 0; k < 3; ++k) {
        int v = 3 * i + k;
        storeColor(float(v & 255) / 255.0f, 0.5f, 0.25f);
        storeVertex(float(v & 1023), float((v >> 10) & 1023), 0.0f);
      }
    }
    double direct = seconds(t0);

    // Three million vertices over the elapsed seconds: 0.1 s would give 30 M/s.
    double vClient = kTriangles * 3 / client, vDirect = kTriangles * 3 / direct;
    std::printf("client_bench: opengl32, ring, worker and the server's ring handler: %.2f M coloured vertices/s\n",
                vClient / 1e6);
    std::printf("client_bench: stored into arrays directly:                         %.2f M coloured vertices/s\n",
                vDirect / 1e6);
    std::printf("client_bench: ratio %.3f (target 0.200; vertices the server handed to the core: %llu of %d)\n",
                vClient / vDirect, static_cast<unsigned long long>(drawnVertices), kTriangles * 3);
    // A wrong count marks the run as failed but still goes through the teardown below.
    if (drawnVertices != uint64_t(kTriangles) * 3) status = 1;
    // The context is unbound before it is deleted, and the window's DC is released after both.
    wglMakeCurrent(nullptr, nullptr);
    wglDeleteContext(rc);
    ReleaseDC(hwnd, dc);
    win32::exitThread();
  }
  engine::endProcess(process);
  win32::useDisplay(nullptr);
  return status;
}
