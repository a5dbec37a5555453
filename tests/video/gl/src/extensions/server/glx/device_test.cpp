// The device's life cycle under live GL windows and bound contexts: the surface
// disabled and enabled again, the device record made again in the same mode, at
// another size and at another depth and back. Windows and contexts live on; a
// context whose pixel format the screen in force does not have answers as an
// unbound one; afterwards each context clears, draws, asks for strings, swaps,
// closes its window and is deleted. Also the server stopped and started under a live
// window, and client processes sending requests through the whole cycle.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "ddi/wndobj.h"
#include "glstack.h"

namespace {

using namespace gltest;

uint16_t renderOpcode(const char* request) { return apiRequest(request)->opcode; }
uint8_t singleOpcode(const char* request) { return uint8_t(apiRequest(request)->opcode); }
uint32_t word(float f) {
  uint32_t w;
  std::memcpy(&w, &f, 4);
  return w;
}

constexpr uint32_t kColorBit = 0x4000, kDepthBit = 0x100, kAccumBit = 0x200, kStencilBit = 0x400;
constexpr uint32_t kStencilTest = 0x0B90;
constexpr uint32_t kTriangles = 4;

struct Mode {
  ULONG width, height, bpp;
};

struct Scenario {
  const char* name;
  std::vector<Mode> modes;  // one device record after another; {0, 0, 0}: the surface alone again
};

const Scenario kScenarios[] = {
    {"surfaceAgain", {{0, 0, 0}}},
    {"surfaceTwice", {{0, 0, 0}, {0, 0, 0}}},
    {"sameMode", {{1280, 1024, 32}}},
    {"otherSize", {{1024, 768, 32}}},
    {"otherDepthAndBack", {{1024, 768, 8}, {1280, 1024, 32}}},
    {"otherDepthSurfaceAndBack", {{1024, 768, 8}, {0, 0, 0}, {1280, 1024, 32}}},
    {"otherDepthAtOtherSize", {{1024, 768, 8}, {1024, 768, 32}}},
};

void PrintTo(const Scenario& s, std::ostream* os) { *os << s.name; }

struct GlWindow {
  Stack::Window window;
  uint32_t ctx = 0;
  uint32_t layer = 0;  // the context's layer
};

class DeviceTest : public StackTest {
 protected:
  void SetUp() override {
    StackTest::SetUp();
    h = Stack::half();
    // The drawable-rectangle list's array, made at the first window, lives on.
    Stack::Window warm = stack.glWindow(RECTL{0, 0, 40, 40});
    uint32_t ctx = stack.boundContext(warm);
    ASSERT_NE(ctx, 0u);
    clear(warm, ctx, 0, 0, 0);
    stack.display().destroyWindow(warm.hwnd);
    deleteContext(ctx);
    glBlocks = engine::poolUsage(GL_POOL_TAG).liveBlocks;
  }

  // A window with a context bound: double-buffered (format 1), single-buffered (2), or
  // the overlay of format 1.
  GlWindow open(const RECTL& r, int32_t format, uint32_t layer = 0) {
    GlWindow w;
    w.window = stack.glWindow(r, format);
    w.layer = layer;
    if (layer) {
      GLCommand c = Stack::cmd(GLCMD_CREATE_LAYER_CONTEXT, 0, uint32_t(format), layer);
      if (Stack::command(w.window.dc, c, kCmdBytesWord6, &w.ctx, 4) != 1) w.ctx = 0;
      GLCommand bind = Stack::cmd(GLCMD_SET_CONTEXT, w.ctx);
      if (w.ctx && Stack::command(w.window.dc, bind, kCmdBytesWord5) != 1) w.ctx = 0;
    } else {
      w.ctx = stack.boundContext(w.window, format);
    }
    return w;
  }
  LONG bind(const Stack::Window& w, uint32_t ctx) {
    GLCommand c = Stack::cmd(GLCMD_SET_CONTEXT, ctx);
    return Stack::command(w.dc, c, kCmdBytesWord5);
  }
  // Clears colour, depth and accumulation to the colour and draws a triangle of its
  // complement over the window's middle.
  void clear(const Stack::Window& w, uint32_t ctx, float r, float g, float b) {
    h.reset();
    h.render(renderOpcode("ClearColor"), {word(r), word(g), word(b), word(1)});
    h.render(renderOpcode("Clear"), {kColorBit | kDepthBit | kAccumBit});
    h.render(renderOpcode("Begin"), {kTriangles});
    h.render(renderOpcode("Color3fv"), {word(1 - r), word(1 - g), word(1 - b)});
    h.render(renderOpcode("Vertex2fv"), {word(-1), word(-1)});
    h.render(renderOpcode("Vertex2fv"), {word(1), word(-1)});
    h.render(renderOpcode("Vertex2fv"), {word(0), word(1)});
    h.render(renderOpcode("End"));
    Stack::send(w.dc, GLCMD_RENDER_QUEUED, ctx, h);
    h.reset();
    h.single(singleOpcode("Finish"));
    Stack::send(w.dc, GLCMD_SINGLE, ctx, h);
  }
  // The vendor string, or empty when no reply came.
  std::string vendor(const Stack::Window& w, uint32_t ctx) {
    h.reset();
    h.single(singleOpcode("GetString"), {0x1F00});
    Stack::send(w.dc, GLCMD_SINGLE, ctx, h);
    if (h.header().reply.type != 1 || h.header().reply.count == 0) return {};
    return std::string(reinterpret_cast<const char*>(h.base + h.header().dataStart));
  }
  uint32_t error(const Stack::Window& w, uint32_t ctx) {
    h.reset();
    h.single(singleOpcode("GetError"));
    Stack::send(w.dc, GLCMD_SINGLE, ctx, h);
    return h.header().reply.retval;
  }
  // The error word a large command leaves.
  uint32_t largeError(const Stack::Window& w, uint32_t ctx) {
    h.reset();
    h.large(24, renderOpcode("ClearColor"), 0, 0);
    Stack::send(w.dc, GLCMD_RENDER_LARGE, ctx, h);
    return h.header().error;
  }
  LONG realize(const Stack::Window& w) {
    GLCommand c = Stack::cmd(GLCMD_REALIZE_LAYER_PALETTE, 1, 1);
    return Stack::command(w.dc, c, kCmdBytesWord5);
  }
  // Through the display's DC: the window's may be gone.
  LONG deleteContext(uint32_t ctx) {
    GLCommand c = Stack::cmd(GLCMD_DELETE_CONTEXT, ctx);
    return Stack::command(dc, c, kCmdBytesWord4);
  }
  // Screen pixels at the window's top-left corner and its middle.
  std::pair<uint32_t, uint32_t> corners(const Stack::Window& w) {
    RECTL r = stack.display().windowRect(w.hwnd);
    LONG mx = (r.left + r.right) / 2, my = (r.top + r.bottom) / 2;
    uint32_t corner = stack.screen(RECTL{r.left + 2, r.top + 2, r.left + 3, r.top + 3})[0];
    uint32_t middle = stack.screen(RECTL{mx, my, mx + 1, my + 1})[0];
    return {corner & 0xFFFFFF, middle & 0xFFFFFF};
  }
  // Everything a bound context of the screen's depth does, and what an RGBA one draws.
  void serve(const GlWindow& w, const char* when) {
    SCOPED_TRACE(when);
    // First through the display's DC, which names no window: the buffers keep the
    // surface they were bound to.
    h.reset();
    h.single(singleOpcode("Finish"));
    Stack::send(dc, GLCMD_SINGLE, w.ctx, h);
    clear(w.window, w.ctx, 1, 0, 0);
    EXPECT_EQ(error(w.window, w.ctx), 0u);
    EXPECT_FALSE(vendor(w.window, w.ctx).empty());
    EXPECT_EQ(largeError(w.window, w.ctx), 0u);
    EXPECT_EQ(engine::swapBuffers(w.window.dc), 1);
    if (stack.modeBpp() == 32 && w.layer == 0) {
      auto [corner, middle] = corners(w.window);
      EXPECT_EQ(corner, 0xFF0000u);
      EXPECT_EQ(middle, 0x00FFFFu);
    }
  }
  // A context whose pixel format the screen in force lacks: nothing runs, nothing
  // answers, a large command gets the unbound context's error word.
  void refuse(const GlWindow& w, const char* when) {
    SCOPED_TRACE(when);
    auto before = corners(w.window);
    clear(w.window, w.ctx, 0, 1, 0);
    EXPECT_EQ(corners(w.window), before);
    EXPECT_TRUE(vendor(w.window, w.ctx).empty());
    EXPECT_EQ(largeError(w.window, w.ctx), 0xFFFFFFFFu);
    EXPECT_EQ(bind(w.window, w.ctx), 0);
    EXPECT_EQ(engine::swapBuffers(w.window.dc), 1);
  }

  Half h;
  size_t glBlocks = 0;
};

class GlDeviceLife : public DeviceTest, public ::testing::WithParamInterface<Scenario> {};

TEST_P(GlDeviceLife, WindowsAndContextsLiveOn) {
  const Scenario& s = GetParam();
  GlWindow doubled = open(RECTL{10, 10, 210, 170}, 1);
  GlWindow single = open(RECTL{300, 10, 500, 200}, 2);
  GlWindow overlay = open(RECTL{550, 10, 700, 150}, 1, 1);
  ASSERT_NE(doubled.ctx, 0u);
  ASSERT_NE(single.ctx, 0u);
  ASSERT_NE(overlay.ctx, 0u);
  // Every window's buffers made, the accumulation buffer among them.
  for (const GlWindow* w : {&doubled, &single, &overlay}) clear(w->window, w->ctx, 0, 0, 1);
  EXPECT_EQ(realize(overlay.window), 1);

  uint32_t depth8Ctx = 0;
  for (const Mode& m : s.modes) {
    bool ok = m.bpp ? stack.changeMode(m.width, m.height, m.bpp) : stack.reenableSurface();
    ASSERT_TRUE(ok) << s.name;
    if (stack.modeBpp() == 8) {
      // The true-colour contexts cannot serve; the windows take contexts of this depth.
      for (const GlWindow* w : {&doubled, &single, &overlay}) refuse(*w, "at 8 bits");
      EXPECT_EQ(realize(overlay.window), 1);
      if (!depth8Ctx) {
        depth8Ctx = stack.boundContext(doubled.window, 1);
        ASSERT_NE(depth8Ctx, 0u);
      } else {
        EXPECT_EQ(bind(doubled.window, depth8Ctx), 1);
      }
      clear(doubled.window, depth8Ctx, 1, 0, 0);
      EXPECT_EQ(error(doubled.window, depth8Ctx), 0u);
      EXPECT_FALSE(vendor(doubled.window, depth8Ctx).empty());
      EXPECT_EQ(engine::swapBuffers(doubled.window.dc), 1);
    } else {
      serve(doubled, "double-buffered");
      serve(single, "single-buffered");
      serve(overlay, "overlay");
      EXPECT_EQ(realize(overlay.window), 1);
      if (depth8Ctx) {
        GlWindow w8{doubled.window, depth8Ctx, 0};
        refuse(w8, "8-bit context at 32 bits");
      }
    }
  }

  // The windows go with their contexts bound; then the contexts.
  for (const GlWindow* w : {&doubled, &single, &overlay}) stack.display().destroyWindow(w->window.hwnd);
  for (const GlWindow* w : {&doubled, &single, &overlay}) {
    EXPECT_EQ(glContextFromHandle(w->ctx)->drawable, nullptr);
    EXPECT_EQ(deleteContext(w->ctx), 1);
  }
  if (depth8Ctx) {
    EXPECT_EQ(deleteContext(depth8Ctx), 1);
  }
  EXPECT_EQ(glLiveContexts(), 0u);
  EXPECT_EQ(engine::poolUsage(GL_POOL_TAG).liveBlocks, glBlocks);
}

INSTANTIATE_TEST_SUITE_P(Cycles, GlDeviceLife, ::testing::ValuesIn(kScenarios),
                         [](const ::testing::TestParamInfo<Scenario>& i) { return std::string(i.param.name); });

// The server stopped under a live window and started again: the window's buffers
// leave the visuals and the accumulation block that go, and a context of the new
// start draws in them.
class GlServerStop : public DeviceTest {};

TEST_F(GlServerStop, AWindowOutlivesAStopAndAStart) {
  GlWindow w = open(RECTL{10, 10, 210, 170}, 1);
  ASSERT_NE(w.ctx, 0u);
  clear(w.window, w.ctx, 0, 0, 1);
  DriverExit();
  EXPECT_EQ(glLiveContexts(), 0u);
  ASSERT_TRUE(DriverInit(stack.pdev()));
  w.ctx = stack.boundContext(w.window, 1);
  ASSERT_NE(w.ctx, 0u);
  // A buffer the window did not have yet is made from the new start's visual.
  h.reset();
  h.render(renderOpcode("Enable"), {kStencilTest});
  h.render(renderOpcode("Clear"), {kStencilBit});
  Stack::send(w.window.dc, GLCMD_RENDER_QUEUED, w.ctx, h);
  serve(w, "after the new start");
  stack.display().destroyWindow(w.window.hwnd);
  EXPECT_EQ(deleteContext(w.ctx), 1);
}

// A primitive the context still holds when the depth changes under it: the context,
// which the new depth has no format for, drops it when it is deleted there.
TEST_F(DeviceTest, APendingPrimitiveOfAContextTheDepthLacksIsDropped) {
  GlWindow w = open(RECTL{10, 10, 210, 170}, 1);
  ASSERT_NE(w.ctx, 0u);
  clear(w.window, w.ctx, 0, 0, 1);
  h.reset();
  h.render(renderOpcode("Begin"), {kTriangles});
  h.render(renderOpcode("Vertex2fv"), {word(-1), word(-1)});
  h.render(renderOpcode("Vertex2fv"), {word(1), word(-1)});
  h.render(renderOpcode("Vertex2fv"), {word(0), word(1)});
  h.render(renderOpcode("End"));
  Stack::send(w.window.dc, GLCMD_RENDER_QUEUED, w.ctx, h);
  ASSERT_TRUE(stack.changeMode(1024, 768, 8));
  EXPECT_EQ(deleteContext(w.ctx), 1);
  stack.display().destroyWindow(w.window.hwnd);
  EXPECT_EQ(glLiveContexts(), 0u);
  ASSERT_TRUE(stack.restoreMode());
}

// Client processes send requests while the device goes through its life cycle;
// afterwards each one's context serves as before.
TEST(GlThreads, RequestsAcrossTheDeviceLifeCycle) {
  Stack stack;
  engine::ProcessId main = engine::startProcess(false);
  auto mainScope = std::make_unique<engine::ProcessScope>(main);
  ASSERT_EQ(stack.start(), 4);
  constexpr int kClients = 2;
  std::vector<engine::ProcessId> ids;
  for (int i = 0; i < kClients; ++i) ids.push_back(engine::startProcess(false));
  std::atomic<bool> cycling{true};
  std::atomic<int> ready{0}, served{0};
  std::vector<std::thread> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.emplace_back([&, i] {
      engine::ProcessScope scope(ids[i]);
      Stack::Window w = stack.glWindow(RECTL{20 + 300 * i, 20, 220 + 300 * i, 180});
      uint32_t ctx = stack.boundContext(w);
      ready.fetch_add(1);
      if (!ctx) return;
      Half h = Stack::half();
      while (cycling.load()) {
        h.reset();
        h.render(renderOpcode("Clear"), {kColorBit | kDepthBit | kAccumBit});
        for (int k = 0; k < 20; ++k) h.render(renderOpcode("Color3fv"), {word(1), word(0), word(0)});
        Stack::send(w.dc, GLCMD_RENDER_QUEUED, ctx, h);
        h.reset();
        h.single(singleOpcode("GetString"), {0x1F01});
        Stack::send(w.dc, GLCMD_SINGLE, ctx, h);
        engine::swapBuffers(w.dc);
      }
      h.reset();
      h.single(singleOpcode("GetString"), {0x1F00});
      Stack::send(w.dc, GLCMD_SINGLE, ctx, h);
      if (h.header().reply.type == 1 && h.header().reply.count > 1) served.fetch_add(1);
      GLCommand del = Stack::cmd(GLCMD_DELETE_CONTEXT, ctx);
      Stack::command(w.dc, del, kCmdBytesWord4);
      stack.display().destroyWindow(w.hwnd);
    });
  }
  while (ready.load() < kClients) std::this_thread::yield();
  for (uint32_t step : {0u, 1u, 2u, 4u, 0u, 3u, 4u}) {
    EXPECT_TRUE(stack.deviceStep(step)) << step;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  cycling.store(false);
  for (auto& t : clients) t.join();
  EXPECT_EQ(served.load(), kClients);
  for (engine::ProcessId id : ids) engine::endProcess(id);
  EXPECT_EQ(glLiveContexts(), 0u);
  mainScope.reset();
  engine::endProcess(main);
}

}  // namespace
