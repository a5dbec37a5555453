// Commands per second through sub-command 12: halves full of Color3fv and Normal3fv
// outside Begin, whose handlers here set the current colour and normal in the core,
// against the same N_SetAttr calls made directly.
#include <chrono>
#include <cstdio>

#include "glstack.h"

namespace {

// The three floats start after the command's four-byte head. The fourth stays 1.0, since the
// attribute is passed as four floats.
int color3fv(ServerContext*, const uint8_t* command, uint32_t) {
  float v[4] = {0, 0, 0, 1.0f};
  std::memcpy(v, command + 4, 12);
  N_SetAttr(53, v);
  return 0;
}
// Passes a pointer into the command itself, without the copy the colour needs for its fourth
// float.
int normal3fv(ServerContext*, const uint8_t* command, uint32_t) {
  N_SetAttr(56, command + 4);
  return 0;
}

double seconds(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main() {
  gltest::Stack stack{1280, 1024, 32, false};
  engine::ProcessId process = engine::startProcess(false);
  engine::ProcessScope scope(process);
  stack.start();
  gltest::Stack::Window w = stack.glWindow(RECTL{100, 100, 500, 400});
  uint32_t ctx = stack.boundContext(w);
  if (!ctx) return 1;
  // Installed before the first half is sent. The indices are the opcodes the fill loop below
  // writes.
  gDispatch.render[8] = color3fv;
  gDispatch.render[30] = normal3fv;
  gltest::Half h = gltest::Stack::half();
  // A full half: alternating colours and normals that change every command.
  uint32_t commands = 0;
  // Each command takes 16 bytes, four of head and twelve of floats, so filling stops once fewer
  // than 16 remain. Even i writes a colour, odd i a normal.
  for (uint32_t i = 0; h.header().writeOffset + 16 <= h.header().limit; ++i, ++commands) {
    float a = float(i % 97) / 97.0f, b = 1.0f - a;
    // The floats travel as raw 32-bit words, so their bits are copied rather than their values
    // converted.
    uint32_t wa, wb;
    std::memcpy(&wa, &a, 4);
    std::memcpy(&wb, &b, 4);
    h.render(i % 2 ? 30 : 8, {wa, wb, wa});
  }
  const int rounds = 4000;
  // Starts far above any real time so the first pass replaces it. Keeping the fastest of three
  // passes drops those slowed by other work on the machine.
  double best = 1e30;
  for (int pass = 0; pass < 3; ++pass) {
    auto t0 = std::chrono::steady_clock::now();
    // The half is filled once and sent again each round, so building commands costs nothing here.
    for (int r = 0; r < rounds; ++r) gltest::Stack::send(w.dc, glproto::GLCMD_RENDER_QUEUED, ctx, h);
    double s = seconds(t0);
    if (s < best) best = s;
  }
  double viaEscape = double(commands) * rounds / best;

  ServerContext* sc = glContextFromHandle(ctx);
  // N_SetAttr takes no context argument, so the core's context is made current on this thread
  // before the direct calls.
  N_MakeCurrent(sc->nctx);
  double bestDirect = 1e30;
  // Skips the half's header. From here the walk steps 16 bytes a command and relies on the same
  // even and odd order as the fill loop.
  const uint8_t* first = h.base + h.header().dataStart;
  for (int pass = 0; pass < 3; ++pass) {
    auto t0 = std::chrono::steady_clock::now();
    for (int r = 0; r < rounds; ++r) {
      const uint8_t* p = first;
      for (uint32_t i = 0; i < commands; ++i, p += 16) {
        // Does the same work as the two handlers, colour copy included, so the ratio shows the
        // cost of the path to them.
        if (i % 2) N_SetAttr(56, p + 4);
        else {
          float v[4] = {0, 0, 0, 1.0f};
          std::memcpy(v, p + 4, 12);
          N_SetAttr(53, v);
        }
      }
    }
    double s = seconds(t0);
    if (s < bestDirect) bestDirect = s;
  }
  double direct = double(commands) * rounds / bestDirect;
  std::printf("glx_request_bench: %u commands per half\n", commands);
  std::printf("glx_request_bench: through sub-command 12: %.1f M commands/s\n", viaEscape / 1e6);
  std::printf("glx_request_bench: direct N_SetAttr:       %.1f M commands/s\n", direct / 1e6);
  std::printf("glx_request_bench: ratio %.2f (target at least 0.50)\n", viaEscape / direct);
  return 0;
}
