// One scene of small lit triangles, vertices per second three ways: through the vertex
// ring (the anchor), as render commands into packet buffers (NOGLPRIMITIVE) and replayed
// from a display list. Then commands per second through sub-command 12 for halves of
// Color3fv and Vertex3fv inside Begin, against the same vertex-buffer calls made directly.
#include <chrono>
#include <cstdio>
#include <vector>

#include "glproto/glring.h"
#include "glstack.h"

namespace {

using namespace glproto;
using gltest::Half;
using gltest::Stack;

constexpr uint32_t kPieces = 47;  // ring requests of 168 vertices: 2632 triangles
constexpr uint32_t kVertices = kPieces * kPieceVertices;

uint32_t bits(float f) {
  uint32_t v;
  std::memcpy(&v, &f, 4);
  return v;
}

double seconds(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

struct Vertex {
  float p[4];
  float n[3];
};

// Small triangles over the window, each lit from a normal of its own.
std::vector<Vertex> scene() {
  std::vector<Vertex> v(kVertices);
  for (uint32_t i = 0; i < kVertices; ++i) {
    uint32_t t = i / 3, c = i % 3;
    float x = -0.95f + 0.035f * float(t % 54), y = -0.95f + 0.038f * float(t / 54);
    v[i] = {{x + (c == 1 ? 0.03f : 0.0f), y + (c == 2 ? 0.03f : 0.0f), 0, 1},
            {0.3f * float(t % 3) - 0.3f, 0.2f * float(t % 5) - 0.4f, 1}};
  }
  return v;
}

struct Bench {
  Stack stack{1280, 1024, 32, false};
  engine::ProcessId process = engine::startProcess(false);
  engine::ProcessScope scope{process};
  Stack::Window w;
  uint32_t ctx = 0;
  Half h;

  bool start() {
    stack.start();
    w = stack.glWindow(RECTL{100, 100, 740, 580});
    ctx = stack.boundContext(w);
    h = Stack::half();
    return ctx != 0;
  }
  void send(uint32_t sub = GLCMD_RENDER_QUEUED, uintptr_t ring = 0) {
    GLCommand c = Stack::cmd(sub, ctx, reinterpret_cast<uintptr_t>(h.base), ring);
    Stack::command(w.dc, c, kCmdBytesWord6);
    h.reset();
  }
  void single(uint8_t op, const std::vector<uint32_t>& args = {}) {
    h.reset();
    h.single(op, args);
    Stack::send(w.dc, GLCMD_SINGLE, ctx, h);
    h.reset();
  }
  void finish() { single(108); }
  // Best of three passes of rounds calls of draw, in seconds per round.
  template <class F>
  double best(int rounds, F&& draw) {
    double b = 1e30;
    for (int pass = 0; pass < 3; ++pass) {
      auto t0 = std::chrono::steady_clock::now();
      for (int r = 0; r < rounds; ++r) draw();
      finish();
      double s = seconds(t0) / rounds;
      if (s < b) b = s;
    }
    return b;
  }
};

}  // namespace

int main() {
  Bench b;
  if (!b.start()) return 1;
  // Lighting with light 0.
  b.h.reset();
  b.h.render(139, {0x0B50});
  b.h.render(139, {0x4000});
  b.send();
  const std::vector<Vertex> vs = scene();

  // The ring: the scene in the ring's arrays, requests naming runs of its slots.
  auto* ring = static_cast<uint8_t*>(engine::clientAlloc(kRingBytes));
  for (uint32_t i = 0; i < kVertices; ++i) {
    std::memcpy(ring + kRingPositions + 16 * i, vs[i].p, 16);
    std::memcpy(ring + kRingNormals + 12 * i, vs[i].n, 12);
  }
  auto ringRound = [&] {
    b.h.reset();
    for (uint32_t k = 0; k < kPieces; ++k) {
      PrimitiveVTLRequest q{};
      q.length = sizeof q;
      q.opcode = 1025;
      q.inPlace = 1;
      q.first = uint16_t(k * kPieceVertices);
      q.count = uint16_t(kPieceVertices);
      q.mode = 4;
      q.orFlags = q.andFlags = uint16_t(kVtx3 | kVtxNormal);
      std::memcpy(b.h.base + b.h.header().writeOffset, &q, sizeof q);
      b.h.header().writeOffset += sizeof q;
    }
    b.send(GLCMD_RENDER_QUEUED, reinterpret_cast<uintptr_t>(ring));
  };
  double ringRate = kVertices / b.best(40, ringRound);

  // Render commands: Begin, Normal3fv and Vertex3fv per vertex, End, a half a piece.
  std::vector<std::vector<uint8_t>> halves;
  for (uint32_t k = 0; k < kPieces; ++k) {
    b.h.reset();
    b.h.render(4, {4});
    for (uint32_t i = k * kPieceVertices; i < (k + 1) * kPieceVertices; ++i) {
      b.h.render(30, {bits(vs[i].n[0]), bits(vs[i].n[1]), bits(vs[i].n[2])});
      b.h.render(70, {bits(vs[i].p[0]), bits(vs[i].p[1]), bits(vs[i].p[2])});
    }
    b.h.render(23);
    halves.emplace_back(b.h.base, b.h.base + b.h.header().writeOffset);
  }
  auto commandsRound = [&] {
    for (const std::vector<uint8_t>& half : halves) {
      std::memcpy(b.h.base, half.data(), half.size());
      b.send();
    }
  };
  double commandRate = kVertices / b.best(40, commandsRound);

  // The same commands compiled once into a list, then called.
  b.single(101, {1, 0x1300});
  commandsRound();
  b.single(102);
  const DisplayList* list = glFindList(glContextFromHandle(b.ctx)->lists, 1);
  if (!list || list->packets.count == 0) return 1;
  auto listRound = [&] {
    b.h.reset();
    b.h.render(1, {1});
    b.send();
  };
  double listRate = kVertices / b.best(40, listRound);

  std::printf("glx_prim_bench: %u lit triangles a round, the list in %u packet buffers\n", kVertices / 3,
              list->packets.count);
  std::printf("glx_prim_bench: ring             %.2f M vertices/s (anchor)\n", ringRate / 1e6);
  std::printf("glx_prim_bench: NOGLPRIMITIVE    %.2f M vertices/s, %.2f of the ring's\n", commandRate / 1e6,
              commandRate / ringRate);
  std::printf("glx_prim_bench: list replay      %.2f M vertices/s, %.2f of the ring's (target at least 1.00)\n",
              listRate / 1e6, listRate / ringRate);

  // Sub-command 12 inside Begin: halves of Color3fv and Vertex3fv against the same
  // vertex-buffer calls made directly. Points, lighting off.
  b.h.reset();
  b.h.render(138, {0x0B50});  // Disable
  b.h.render(4, {0});
  b.send();
  b.h.reset();
  uint32_t commands = 0;
  for (uint32_t i = 0; b.h.header().writeOffset + 16 <= b.h.header().limit; ++i, ++commands) {
    float a = float(i % 97) / 97.0f * 1.8f - 0.9f;
    b.h.render(i % 2 ? 70 : 8, {bits(a), bits(-a), bits(0.5f)});
  }
  std::vector<uint8_t> inBegin(b.h.base, b.h.base + b.h.header().writeOffset);
  const int rounds = 2000;
  double viaEscape = commands / b.best(rounds, [&] {
    std::memcpy(b.h.base, inBegin.data(), inBegin.size());
    GLCommand c = Stack::cmd(GLCMD_RENDER_QUEUED, b.ctx, reinterpret_cast<uintptr_t>(b.h.base));
    Stack::command(b.w.dc, c, kCmdBytesWord6);
  });
  ServerContext* sc = glContextFromHandle(b.ctx);
  N_MakeCurrent(sc->nctx);
  double direct = commands / b.best(rounds, [&] {
    const uint8_t* p = inBegin.data() + kHalfHeaderBytes;
    PrimitiveCapture* cap = sc->capture;
    for (uint32_t i = 0; i < commands; ++i, p += 16) {
      float f[3];
      std::memcpy(f, p + 4, 12);
      if (i % 2) {
        cap->splitFlag = uint32_t(N_VtxVertex3(cap->vertexBuffer, f[0], f[1], f[2]));
        glCaptureVertex(cap, f[0], f[1], f[2]);
      } else {
        N_VtxColor3(cap->vertexBuffer, f[0], f[1], f[2]);
      }
    }
  });
  std::printf("glx_prim_bench: %u commands per half inside Begin\n", commands);
  std::printf("glx_prim_bench: through sub-command 12: %.1f M commands/s\n", viaEscape / 1e6);
  std::printf("glx_prim_bench: direct N_Vtx calls:     %.1f M commands/s\n", direct / 1e6);
  std::printf("glx_prim_bench: ratio %.2f (target at least 0.50)\n", viaEscape / direct);
  return 0;
}
