// State calls per second through the escape path and the request handlers: per object
// PushMatrix, Translatef, Rotatef, Materialfv, Color3fv, PopMatrix; and GetFloatv round
// trips per second. state_bench runs the same calls through the whole stack against
// the reference library.
#include <bit>
#include <chrono>
#include <cstdio>

#include "glstack.h"

namespace {

double seconds(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}
uint32_t F(float f) { return std::bit_cast<uint32_t>(f); }

}  // namespace

int main() {
  gltest::Stack stack{1280, 1024, 32, false};
  engine::ProcessId process = engine::startProcess(false);
  engine::ProcessScope scope(process);
  stack.start();
  gltest::Stack::Window w = stack.glWindow(RECTL{100, 100, 500, 400});
  uint32_t ctx = stack.boundContext(w);
  if (!ctx) return 1;
  gltest::Half h = gltest::Stack::half();
  uint32_t objects = 0;
  // One object: 4 + 4 + 16 + 20 + 28 + 16 + 4 bytes.
  while (h.header().writeOffset + 96 <= h.header().limit) {
    float a = float(objects % 89);
    h.render(184);
    h.render(190, {F(a), F(1), F(-a)});
    h.render(186, {F(a * 3), F(0), F(1), F(0)});
    h.render(97, {0x404, 0x1201, F(a / 89), F(0.5f), F(0.25f), F(1)});
    h.render(8, {F(a / 89), F(1 - a / 89), F(0.5f)});
    h.render(183);
    ++objects;
  }
  const int rounds = 2000;
  double best = 1e30;
  for (int pass = 0; pass < 3; ++pass) {
    auto t0 = std::chrono::steady_clock::now();
    for (int r = 0; r < rounds; ++r) gltest::Stack::send(w.dc, glproto::GLCMD_RENDER_QUEUED, ctx, h);
    best = std::min(best, seconds(t0));
  }
  double calls = double(objects) * 6 * rounds / best;

  const int queries = 200000;
  double bestQuery = 1e30;
  for (int pass = 0; pass < 3; ++pass) {
    auto t0 = std::chrono::steady_clock::now();
    for (int q = 0; q < queries; ++q) {
      h.reset();
      h.single(116, {q % 2 ? 0x0BA6u : 0x0B00u});
      gltest::Stack::send(w.dc, glproto::GLCMD_SINGLE, ctx, h);
    }
    bestQuery = std::min(bestQuery, seconds(t0));
  }
  std::printf("glx_state_bench: %u objects per half\n", objects);
  std::printf("glx_state_bench: state calls: %.2f M/s\n", calls / 1e6);
  std::printf("glx_state_bench: GetFloatv round trips: %.2f M/s\n", queries / bestQuery / 1e6);
  return 0;
}
