// libFuzzer target on the escape path: the whole stack once; every input a short
// sequence of escapes of a client process through the engine and steps of the
// device's life cycle against a window and context made for that input
// alone and deleted after it, the device back in its first mode.
// QX_FUZZ_LIFECYCLE=0 skips the life-cycle steps.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "escape_fuzz.h"
#include "glstack.h"

namespace {

constexpr ULONG kWidth = 1280, kHeight = 1024, kBpp = 32;

struct World {
  gltest::Stack stack{kWidth, kHeight, kBpp, false};
  engine::ProcessId process = 0;
  std::unique_ptr<engine::ProcessScope> scope;
  uint8_t* half = nullptr;
  uint8_t* tail = nullptr;
  uint8_t* ring = nullptr;
  bool lifeCycle = false;
  int16_t formatsOffered = 0;  // the server's one global an escape sets

  World() {
    process = engine::startProcess(false);
    scope = std::make_unique<engine::ProcessScope>(process);
    stack.start();
    formatsOffered = gGl.formatsOffered;
    half = static_cast<uint8_t*>(engine::clientAlloc(glproto::kHalfBytes));
    tail = static_cast<uint8_t*>(engine::clientAlloc(1 << 16));
    ring = static_cast<uint8_t*>(engine::clientAlloc(1 << 16));
    const char* l = std::getenv("QX_FUZZ_LIFECYCLE");
    lifeCycle = !(l && l[0] == '0');
  }
};

World& world() {
  static World* w = new World;
  return *w;
}

void deleteContext(engine::Hdc dc, uint32_t handle) {
  glproto::GLCommand del = gltest::Stack::cmd(glproto::GLCMD_DELETE_CONTEXT, handle);
  engine::extEscape(dc, glproto::kOpenGLCmd, glproto::kCmdBytesWord4, &del, 0, nullptr);
}

// One input's window, context and the contexts it made.
struct Case {
  World& w;
  gltest::Stack::Window window;
  uint32_t ctx = 0;
  std::vector<uint32_t> made;
  bool modeChanged = false;

  explicit Case(World& world) : w(world) {
    gGl.formatsOffered = w.formatsOffered;
    window = w.stack.glWindow(RECTL{100, 100, 164, 148});
    ctx = w.stack.boundContext(window);
  }
  ~Case() {
    for (uint32_t m : made) deleteContext(window.dc, m);
    if (ctx) deleteContext(window.dc, ctx);
    engine::releaseDC(window.dc);
    w.stack.display().destroyWindow(window.hwnd);
    // Back in the first mode, described once, as the next input's window needs it.
    if (modeChanged && !w.stack.restoreMode()) std::abort();
    gGl.formatsOffered = w.formatsOffered;
    engine::clearDebugLog();  // the engine keeps every message
  }

  void lifeCycle(uint8_t action) {
    gltest::Stack& s = w.stack;
    bool done = true;
    switch (action) {
      case kFuzzSurfaceCycle:
        done = s.reenableSurface();
        break;
      case kFuzzSameDepth:
      case kFuzzOtherDepth:
      case kFuzzBackToStart: {
        bool other = action == kFuzzOtherDepth;
        done = s.changeMode(other ? 1024 : kWidth, other ? 768 : kHeight, other ? 8 : kBpp);
        modeChanged = true;
        break;
      }
      default:
        break;
    }
    if (!done) {  // a harness fault, not the input's
      std::fprintf(stderr, "escape_fuzz: life-cycle step %u failed\n", unsigned(action));
      std::abort();
    }
  }

  void escape(const FuzzHeader& h, const uint8_t* body, size_t bytes) {
    if (bytes > glproto::kHalfBytes) bytes = glproto::kHalfBytes;
    std::memset(w.half, 0, glproto::kHalfBytes);
    std::memcpy(w.half, body, bytes);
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
    if (h.mode & 1) cmd.arg[0] = ctx;
    if (h.mode & 2) cmd.arg[1] = reinterpret_cast<uintptr_t>(w.half);
    if (h.mode & 8) cmd.arg[2] = reinterpret_cast<uintptr_t>(w.ring);
    // Sub-command 18's palette comes from the half's bytes.
    std::memcpy(cmd.palette, w.half, sizeof cmd.palette);
    ULONG in = h.inDelta >= sizeof cmd ? 0 : ULONG(sizeof cmd - h.inDelta);
    uint8_t out[1040];
    LONG r = engine::extEscape(window.dc, glproto::kOpenGLCmd, in, &cmd, sizeof out, out);
    // Contexts the input made go with it, so that the table never fills.
    if (r == 1 && (h.sub == glproto::GLCMD_CREATE_CONTEXT || h.sub == glproto::GLCMD_CREATE_LAYER_CONTEXT)) {
      uint32_t m;
      std::memcpy(&m, out, 4);
      made.push_back(m);
    }
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  World& w = world();
  Case c(w);
  size_t at = 0;
  for (unsigned step = 0; step < kFuzzSteps && at + sizeof(FuzzStep) <= size; ++step) {
    FuzzStep s;
    std::memcpy(&s, data + at, sizeof s);
    at += sizeof s;
    size_t bytes = std::min<size_t>({s.halfBytes, kFuzzHalfMax, size - at});
    const uint8_t* body = data + at;
    at += bytes;
    uint8_t action = s.action < kFuzzActions ? s.action : uint8_t(kFuzzEscape);
    if (action != kFuzzEscape) {
      if (w.lifeCycle) c.lifeCycle(action);
      continue;
    }
    c.escape(s.h, body, bytes);
  }
  return 0;
}
