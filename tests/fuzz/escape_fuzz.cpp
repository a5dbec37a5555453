// libFuzzer target on the escape path: the whole stack once, then every input as one
// escape of a client process through the engine, against a bound context.
#include <cstring>
#include <memory>

#include "escape_fuzz.h"
#include "glstack.h"

namespace {

struct World {
  gltest::Stack stack{1280, 1024, 32, false};
  engine::ProcessId process = 0;
  std::unique_ptr<engine::ProcessScope> scope;
  gltest::Stack::Window window;
  uint32_t ctx = 0;
  uint8_t* half = nullptr;
  uint8_t* tail = nullptr;
  uint8_t* ring = nullptr;

  World() {
    process = engine::startProcess(false);
    scope = std::make_unique<engine::ProcessScope>(process);
    stack.start();
    window = stack.glWindow(RECTL{100, 100, 164, 148});
    half = static_cast<uint8_t*>(engine::clientAlloc(glproto::kHalfBytes));
    tail = static_cast<uint8_t*>(engine::clientAlloc(1 << 16));
    ring = static_cast<uint8_t*>(engine::clientAlloc(1 << 16));
  }
  void ensureContext() {
    if (ctx && glContextFromHandle(ctx)) return;
    ctx = stack.boundContext(window);
  }
};

World& world() {
  static World* w = new World;
  return *w;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < sizeof(FuzzHeader)) return 0;
  World& w = world();
  engine::clearDebugLog();  // the engine keeps every message
  w.ensureContext();
  FuzzHeader h;
  std::memcpy(&h, data, sizeof h);
  size_t body = size - sizeof h;
  if (body > glproto::kHalfBytes) body = glproto::kHalfBytes;
  std::memset(w.half, 0, glproto::kHalfBytes);
  std::memcpy(w.half, data + sizeof h, body);
  auto& header = *reinterpret_cast<glproto::GLHalfHeader*>(w.half);
  if (h.mode & 4) {
    glproto::setOutOfLineAddress(header, reinterpret_cast<uintptr_t>(w.tail));
    header.outOfLineSize = h.tailBytes;
  }
  // Feedback and select buffers may be asked of any size up to 4 GiB, which the pool
  // stand-in would give: the run keeps them to 16 MiB.
  uint32_t ds = header.dataStart;
  if (ds <= glproto::kHalfBytes - 12 && (w.half[ds + 1] == 105 || w.half[ds + 1] == 106)) {
    uint32_t words;
    std::memcpy(&words, w.half + ds + 8, 4);
    if (int32_t(words) > (1 << 22)) words = 1 << 22;
    std::memcpy(w.half + ds + 8, &words, 4);
  }
  glproto::GLCommand cmd = gltest::Stack::cmd(h.sub, h.args[0], h.args[1], h.args[2]);
  if (h.mode & 1) cmd.arg[0] = w.ctx;
  if (h.mode & 2) cmd.arg[1] = reinterpret_cast<uintptr_t>(w.half);
  if (h.mode & 8) cmd.arg[2] = reinterpret_cast<uintptr_t>(w.ring);
  // Sub-command 18's palette comes from the half's bytes.
  std::memcpy(cmd.palette, w.half, sizeof cmd.palette);
  ULONG in = h.inDelta >= sizeof cmd ? 0 : ULONG(sizeof cmd - h.inDelta);
  uint8_t out[1040];
  LONG r = engine::extEscape(w.window.dc, glproto::kOpenGLCmd, in, &cmd, sizeof out, out);
  // A client may ask for feedback and select buffers of up to 4 GiB, which the context
  // keeps: a fresh context drops them, so the run stays within its memory.
  if (ServerContext* sc = glContextFromHandle(w.ctx); sc && (sc->feedbackSize > (1 << 22) || sc->selectSize > (1 << 22))) {
    glproto::GLCommand del = gltest::Stack::cmd(glproto::GLCMD_DELETE_CONTEXT, w.ctx);
    engine::extEscape(w.window.dc, glproto::kOpenGLCmd, glproto::kCmdBytesWord4, &del, 0, nullptr);
    w.ctx = 0;
  }
  // Contexts the input made go again, so that the table never fills.
  if (r == 1 && (h.sub == glproto::GLCMD_CREATE_CONTEXT || h.sub == glproto::GLCMD_CREATE_LAYER_CONTEXT)) {
    uint32_t made;
    std::memcpy(&made, out, 4);
    glproto::GLCommand del = gltest::Stack::cmd(glproto::GLCMD_DELETE_CONTEXT, made);
    engine::extEscape(w.window.dc, glproto::kOpenGLCmd, glproto::kCmdBytesWord4, &del, 0, nullptr);
  }
  return 0;
}
