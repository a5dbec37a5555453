// The screen configuration by depth, the overlay palette, and several client
// processes at once.
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include "ddi/wndobj.h"
#include "glstack.h"

namespace {

using namespace gltest;

struct ProcessFixture {
  explicit ProcessFixture(Stack& s) : stack(s) {
    process = engine::startProcess(false);
    scope = std::make_unique<engine::ProcessScope>(process);
  }
  ~ProcessFixture() {
    scope.reset();
    engine::endProcess(process);
  }
  Stack& stack;
  engine::ProcessId process = 0;
  std::unique_ptr<engine::ProcessScope> scope;
};

// An 8-bit screen offers four of its six main-plane formats and no overlay; a later
// true-colour device brings the overlay formats back.
TEST(GlScreen, DescriptorFollowsTheDepthOfTheDeviceInForce) {
  {
    Stack stack(1024, 768, 8);
    ProcessFixture p(stack);
    ASSERT_EQ(stack.start(), 4);
    engine::Hdc dc = engine::getDisplayDC(stack.display());
    EXPECT_NE(Stack::createContext(dc, 4), 0u);
    GLCommand layer = Stack::cmd(GLCMD_CREATE_LAYER_CONTEXT, 0, 1, 1);
    uint32_t h = 0;
    EXPECT_EQ(Stack::command(dc, layer, kCmdBytesWord6, &h, 4), 0);
    GLCommand count = Stack::cmd(GLCMD_SET_FORMAT_COUNT, 9);
    Stack::command(dc, count, kCmdBytesWord4);
    EXPECT_EQ(engine::describePixelFormat(dc, 1, 0, nullptr), 6);
    const VisualConfig* ci = glGetVisualConfig(5, 0);
    ASSERT_NE(ci, nullptr);
    EXPECT_EQ(ci->rgba, 0u);
    EXPECT_EQ(glGetVisualConfig(1, 1), nullptr);
    EXPECT_EQ(gGl.geometry.rightLimit, 1023);  // 1024 is a whole number of tiles
  }
  Stack stack;
  ProcessFixture p(stack);
  stack.start();
  engine::Hdc dc = engine::getDisplayDC(stack.display());
  GLCommand layer = Stack::cmd(GLCMD_CREATE_LAYER_CONTEXT, 0, 3, 5);
  uint32_t h = 0;
  EXPECT_EQ(Stack::command(dc, layer, kCmdBytesWord6, &h, 4), 1);
  const VisualConfig* overlay = glGetVisualConfig(3, 1);
  EXPECT_EQ(glGetVisualConfig(3, 5), overlay);
  EXPECT_EQ(overlay->rgba, 0u);
  EXPECT_EQ(overlay->colorBits, 4u);
  EXPECT_EQ(overlay->depthBits + overlay->stencilBits + overlay->accumRed, 0u);
  EXPECT_EQ(overlay->layer, 1u);
  EXPECT_EQ(gGl.geometry.width, 1280);
  EXPECT_EQ(gGl.screen->pdev, stack.pdev());
}

TEST(GlPalette, RangesAndRealisation) {
  Stack stack;
  ProcessFixture p(stack);
  stack.start();
  Stack::Window w = stack.glWindow(RECTL{10, 10, 100, 100}, 1);  // double-buffered: 16 entries
  struct Row {
    int32_t layer, first, count;
    LONG result;
  };
  const Row rows[] = {{1, 10, 6, 6}, {1, 10, 7, 0}, {1, 0, 16, 16}, {1, 16, 0, 0 /* count 0 */},
                      {1, -1, 2, 0}, {1, 2, -1, 0}, {0, 0, 4, 0},   {1, 17, 0, 0}};
  for (const Row& r : rows) {
    GLCommand set = Stack::cmd(GLCMD_SET_LAYER_PALETTE, uint32_t(r.layer), uint32_t(r.first), uint32_t(r.count));
    for (uint32_t i = 0; i < 256; ++i) set.palette[i] = 0x010203u * (i + 1);
    EXPECT_EQ(Stack::command(w.dc, set, kCmdBytesPalette), r.result) << r.first << " " << r.count;
  }
  uint32_t out[260] = {};
  GLCommand get = Stack::cmd(GLCMD_GET_LAYER_PALETTE, 1, 10, 6);
  EXPECT_EQ(Stack::command(w.dc, get, kCmdBytesWord6, out, 1040), 6);
  EXPECT_EQ(out[4], 0x010203u * 11);  // entries 0-15 were set last, entry i from word i
  GLCommand realize = Stack::cmd(GLCMD_REALIZE_LAYER_PALETTE, 1, 1);
  EXPECT_EQ(Stack::command(w.dc, realize, kCmdBytesWord5), 1);
  GLCommand noWindow = Stack::cmd(GLCMD_REALIZE_LAYER_PALETTE, 1, 1);
  engine::Hdc screen = engine::getDisplayDC(stack.display());
  EXPECT_EQ(Stack::command(screen, noWindow, kCmdBytesWord5), 0);
}

// Several client processes send requests at once; one of them ends meanwhile.
TEST(GlThreads, ProcessesInParallelAndAnExitDuringRequests) {
  Stack stack;
  { ProcessFixture p(stack); stack.start(); }
  std::atomic<int> executed{0};
  static std::atomic<int>* counter;
  counter = &executed;
  RenderHandler saved = gDispatch.render[8];
  gDispatch.render[8] = [](ServerContext*, const uint8_t*, uint32_t) {
    counter->fetch_add(1, std::memory_order_relaxed);
    return 0;
  };
  constexpr int kProcesses = 3;
  std::vector<engine::ProcessId> ids;
  for (int i = 0; i < kProcesses; ++i) ids.push_back(engine::startProcess(false));
  std::vector<std::thread> clients;
  for (int i = 0; i < kProcesses; ++i) {
    clients.emplace_back([&, i] {
      engine::ProcessScope scope(ids[i]);
      Stack::Window w;
      try {
        w = stack.glWindow(RECTL{20 + 200 * i, 20, 180 + 200 * i, 180});
      } catch (const std::runtime_error&) {
        // The process that ends may end before its window has a pixel format; the
        // others keep theirs.
        if (i != 0) ADD_FAILURE() << "process " << i << " got no pixel format";
        return;
      }
      uint32_t ctx = stack.boundContext(w);
      if (!ctx) return;
      Half h = Stack::half();
      for (int k = 0; k < 50; ++k) h.render(8, {1, 2, 3});
      for (int round = 0; round < 40; ++round) {
        if (Stack::send(w.dc, GLCMD_RENDER_QUEUED, ctx, h) != 1) break;  // its process ended
      }
    });
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  engine::endProcess(ids[0]);
  for (auto& t : clients) t.join();
  for (int i = 1; i < kProcesses; ++i) engine::endProcess(ids[i]);
  gDispatch.render[8] = saved;
  EXPECT_GE(executed.load(), 2 * 40 * 50);
  EXPECT_EQ(glLiveContexts(), 0u);
}

}  // namespace

namespace {

using namespace gltest;

// The screen record follows the device: gone while its surface is disabled, rewritten
// at the next enable; contexts live on and work again.
TEST(GlScreen, DisabledDeviceLeavesContextsAndComesBack) {
  Stack stack;
  ProcessFixture p(stack);
  stack.start();
  Stack::Window w = stack.glWindow(RECTL{10, 10, 200, 200});
  uint32_t ctx = stack.boundContext(w);
  ASSERT_NE(ctx, 0u);
  EXPECT_EQ(nQueueServices.queue, static_cast<void*>(stack.pdev()->queue));  // the core writes into the device's queue
  stack.display().disableSurface();
  EXPECT_EQ(gGl.screen->pdev, nullptr);
  EXPECT_NE(nQueueServices.queue, static_cast<void*>(stack.pdev()->queue));  // back to the recording queue
  EXPECT_EQ(gGl.accum != nullptr, true);
  EXPECT_EQ(glLiveContexts(), 1u);
  ASSERT_TRUE(stack.display().enableSurface());
  EXPECT_EQ(gGl.screen->pdev, stack.pdev());
  EXPECT_EQ(nQueueServices.queue, static_cast<void*>(stack.pdev()->queue));
  Half h = Stack::half();
  h.render(8, {1, 2, 3});
  EXPECT_EQ(Stack::send(w.dc, GLCMD_RENDER_QUEUED, ctx, h), 1);
  EXPECT_EQ(h.header().error, 0u);
  EXPECT_EQ(engine::swapBuffers(w.dc), 1);
}

}  // namespace
