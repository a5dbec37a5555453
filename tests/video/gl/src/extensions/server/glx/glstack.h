// The whole stack on the emulated board at 1280 x 1024 x 32, with the driver linked
// in, reached as a client would: processes, windows, DCs, escapes built from the
// shared records and the API table.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "board/board.h"
#include "ddi.h"
#include "engine/desktop.h"
#include "engine/host.h"
#include "engine/probe.h"
#include "engine/process.h"
#include "glproto/glapi.h"
#include "glproto/glcmd.h"
#include "glserver.h"

namespace gltest {

using namespace glproto;

// A request half in client memory of the calling process, with commands appended.
struct Half {
  uint8_t* base = nullptr;
  GLHalfHeader& header() { return *reinterpret_cast<GLHalfHeader*>(base); }
  void reset() {
    std::memset(base, 0, kHalfBytes);
    header().limit = kStandardLimit;
    header().dataStart = kHalfHeaderBytes;
    header().writeOffset = kHalfHeaderBytes;
  }
  // A render command of the request's minimum length (or the given body).
  void render(uint16_t opcode, const std::vector<uint32_t>& body = {}, int length = -1) {
    uint32_t words = body.empty() ? renderMinBody(opcode) / 4 : uint32_t(body.size());
    uint16_t len = length >= 0 ? uint16_t(length) : uint16_t(4 + words * 4);
    uint8_t* p = base + header().writeOffset;
    std::memcpy(p, &len, 2);
    std::memcpy(p + 2, &opcode, 2);
    for (uint32_t i = 0; i < words && i < body.size(); ++i) std::memcpy(p + 4 + 4 * i, &body[i], 4);
    header().writeOffset += len >= 4 ? ((len + 3u) & ~3u) : 4;
  }
  void single(uint8_t opcode, const std::vector<uint32_t>& args = {}) {
    uint8_t* p = base + header().dataStart;
    p[0] = 0;
    p[1] = opcode;
    for (size_t i = 0; i < args.size(); ++i) std::memcpy(p + 8 + 4 * i, &args[i], 4);
    header().writeOffset = header().dataStart + 8 + uint32_t(args.size()) * 4;
  }
  void large(uint32_t L, uint32_t opcode, uint64_t tail, uint32_t tailBytes) {
    uint8_t* p = base + header().dataStart;
    std::memcpy(p, &L, 4);
    std::memcpy(p + 4, &opcode, 4);
    header().writeOffset = header().dataStart + (L < kStandardLimit - 64 ? L : 8);
    setOutOfLineAddress(header(), tail);
    header().outOfLineSize = tailBytes;
  }
};

class Stack {
 public:
  explicit Stack(ULONG width = 1280, ULONG height = 1024, ULONG bpp = 32, bool logPackets = true);
  ~Stack();

  engine::Display& display() { return *display_; }
  PDEV* pdev() const { return reinterpret_cast<PDEV*>(display_->dhpdev()); }
  // Starts the GL server (the first description) and returns the offered count.
  LONG start();

  // Escapes through a DC as user-mode code makes them.
  static LONG command(engine::Hdc dc, const GLCommand& cmd, ULONG cjIn, void* out = nullptr, ULONG cjOut = 0) {
    return engine::extEscape(dc, kOpenGLCmd, cjIn, &cmd, cjOut, out);
  }
  static GLCommand cmd(uint32_t sub, uint64_t a = 0, uint64_t b = 0, uint64_t c = 0) {
    GLCommand g{};
    g.subCommand = sub;
    g.flags = GLCMD_FLAG_WNDOBJ | GLCMD_FLAG_XLATEOBJ;
    g.arg[0] = a;
    g.arg[1] = b;
    g.arg[2] = c;
    return g;
  }
  static uint32_t createContext(engine::Hdc dc, int32_t format = 1);

  // A window with a GL pixel format and its DC, made for the calling process.
  struct Window {
    HWND hwnd = nullptr;
    engine::Hdc dc = nullptr;
  };
  Window glWindow(const RECTL& rect, LONG format = 1);
  // A context of the calling process bound to the window.
  uint32_t boundContext(const Window& w, int32_t format = 1);

  // A half in the calling process's client memory.
  static Half half();
  static LONG send(engine::Hdc dc, uint32_t sub, uint32_t ctx, Half& h) {
    GLCommand c = cmd(sub, ctx, reinterpret_cast<uintptr_t>(h.base));
    return command(dc, c, kCmdBytesWord6);
  }

  // Screen pixels of a rectangle, from board memory.
  std::vector<uint32_t> screen(const RECTL& r);

  // The device's life cycle as the engine runs it around a mode change; false when
  // a step failed. Windows, DCs and contexts stay.
  // The screen surface disabled and enabled again.
  bool reenableSurface();
  // Surface and device record disabled, then a new device record and its surface in
  // the mode, described once (which gives the record the GL server's slots).
  bool changeMode(ULONG width, ULONG height, ULONG bpp);
  // Step `step % kDeviceSteps` of the life cycle: 0 the surface again, 1 the device
  // record again in the mode in force, 2 1024 x 768 x 8, 3 1024 x 768 x 32, 4 the
  // stack's own mode.
  static constexpr uint32_t kDeviceSteps = 5;
  bool deviceStep(uint32_t step);
  // The stack's own mode again when another one is in force.
  bool restoreMode();
  ULONG modeWidth() const { return width_; }
  ULONG modeHeight() const { return height_; }
  ULONG modeBpp() const { return bpp_; }

  board::Board hw;

 private:
  static board::Config config(bool logPackets) {
    board::Config c;
    c.logPackets = logPackets;
#ifdef QX_SYNCHRONOUS_BOARD
    c.synchronous = true;  // runs that must not depend on the board thread's timing
#endif
    return c;
  }
  std::unique_ptr<engine::DriverImage> image_;
  std::unique_ptr<engine::Display> display_;
  ULONG ownWidth_, ownHeight_, ownBpp_;  // the mode the stack was made in
  ULONG width_, height_, bpp_;           // the mode in force
};

// A started stack, a process of the test's own and the display's DC.
class StackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    process = engine::startProcess(false);
    scope = std::make_unique<engine::ProcessScope>(process);
    ASSERT_EQ(stack.start(), 4);
    dc = engine::getDisplayDC(stack.display());
  }
  void TearDown() override {
    scope.reset();
    engine::endProcess(process);
  }
  Stack stack;
  engine::ProcessId process = 0;
  std::unique_ptr<engine::ProcessScope> scope;
  engine::Hdc dc = nullptr;
};

// A render command: its opcode and body words.
struct Cmd {
  uint16_t opcode;
  std::vector<uint32_t> body;
};

// A started stack, a process of the test's own, one window with a context bound to it,
// and the half that carries its requests.
class RequestTest : public ::testing::Test {
 protected:
  static constexpr uint8_t kGetErrorSingle = 115;
  // Opens the window with a context of the pixel format; a test's SetUp calls it first.
  void open(const RECTL& rect, LONG format = 1) {
    process = engine::startProcess(false);
    scope = std::make_unique<engine::ProcessScope>(process);
    ASSERT_EQ(stack.start(), 4);
    w = stack.glWindow(rect, format);
    ctx = stack.boundContext(w, format);
    ASSERT_NE(ctx, 0u);
    h = Stack::half();
  }
  void TearDown() override {
    scope.reset();
    engine::endProcess(process);
  }
  void run(const std::vector<Cmd>& cmds) {
    h.reset();
    for (const Cmd& c : cmds) h.render(c.opcode, c.body);
    Stack::send(w.dc, GLCMD_RENDER_QUEUED, ctx, h);
  }
  // A single request; the reply and its data.
  GLReply single(uint8_t opcode, const std::vector<uint32_t>& args, std::vector<uint8_t>* data = nullptr) {
    h.reset();
    h.single(opcode, args);
    Stack::send(w.dc, GLCMD_SINGLE, ctx, h);
    GLReply r = h.header().reply;
    if (data) data->assign(h.base + 64, h.base + 64 + r.length * 4);
    return r;
  }
  uint32_t error() { return single(kGetErrorSingle, {}).retval; }
  Stack stack;
  engine::ProcessId process = 0;
  std::unique_ptr<engine::ProcessScope> scope;
  Stack::Window w;
  uint32_t ctx = 0;
  Half h;
};

}  // namespace gltest
