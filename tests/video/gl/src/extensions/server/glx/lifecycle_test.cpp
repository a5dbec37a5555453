// Start, contexts and the dispatch map: failures at every allocation leave nothing
// behind; contexts live and die with their process; the map's rows and defaults.
#include <gtest/gtest.h>

#include "coreview.h"
#include "ddi/wndobj.h"
#include "glhooks.h"
#include "glbegin.h"
#include "glstack.h"

namespace {

using namespace gltest;

constexpr uint32_t kCoreTag = EngTag('Z', 'E', 'B', '1');

// Every allocation of the start fails in turn; each failure leaves no GL memory and
// no arena, and the next description tries again.
TEST(GlStart, EveryFailedAllocationFreesAllAndAStartFollows) {
  if (GlServerStarted()) GTEST_SKIP() << "the server of this process has started already";
  Stack stack;
  size_t gl0 = engine::poolUsage(GL_POOL_TAG).liveBlocks, core0 = engine::poolUsage(kCoreTag).liveBlocks;
  unsigned failures = 0;
  // The core's arena and the screen record once each, then every GL heap allocation.
  for (uint32_t tag : {kCoreTag, QX_POOL_TAG, GL_POOL_TAG}) {
    unsigned last = tag == GL_POOL_TAG ? 64 : 1;
    for (unsigned n = 1; n <= last && !GlServerStarted(); ++n) {
      engine::clearFaults();
      engine::failNthWithTag(tag, n);
      LONG offered = stack.start();
      engine::clearFaults();
      if (GlServerStarted()) {
        EXPECT_EQ(offered, 4);
        break;
      }
      EXPECT_EQ(offered, 0) << n;
      ++failures;
      EXPECT_EQ(engine::poolUsage(GL_POOL_TAG).liveBlocks, gl0) << n;
      EXPECT_EQ(engine::poolUsage(kCoreTag).liveBlocks, core0) << n;
    }
    if (GlServerStarted()) break;
  }
  if (!GlServerStarted()) stack.start();
  EXPECT_GE(failures, 7u);  // arena, screen, five vectors, accumulation, visuals
  EXPECT_TRUE(GlServerStarted());
}

class GlContexts : public StackTest {};

TEST_F(GlContexts, EveryFailedAllocationOfCreationLeavesNothing) {
  size_t before = engine::poolUsage(GL_POOL_TAG).liveBlocks;
  uint32_t made = 0;
  for (unsigned n = 1; n < 64 && !made; ++n) {
    engine::failNthWithTag(GL_POOL_TAG, n);
    made = Stack::createContext(dc);
    engine::clearFaults();
    if (made) break;
    EXPECT_EQ(engine::poolUsage(GL_POOL_TAG).liveBlocks, before) << n;
    EXPECT_EQ(glLiveContexts(), 0u) << n;
    EXPECT_EQ(engine::processUsage(process).driverObjects, 0u) << n;
  }
  ASSERT_NE(made, 0u);
  GLCommand del = Stack::cmd(GLCMD_DELETE_CONTEXT, made);
  EXPECT_EQ(Stack::command(dc, del, kCmdBytesWord4), 1);
  EXPECT_EQ(engine::poolUsage(GL_POOL_TAG).liveBlocks, before);
}

// A driver object the engine refuses to delete keeps its context: the delete answers
// 0, the context still serves, and a later delete frees everything.
TEST_F(GlContexts, AFailedDriverObjectDeletionKeepsTheContext) {
  size_t before = engine::poolUsage(GL_POOL_TAG).liveBlocks;
  uint32_t ctx = Stack::createContext(dc);
  ASSERT_NE(ctx, 0u);
  GLCommand del = Stack::cmd(GLCMD_DELETE_CONTEXT, ctx);
  engine::failNth(engine::Fault::DeleteDriverObject, 1);
  EXPECT_EQ(Stack::command(dc, del, kCmdBytesWord4), 0);
  engine::clearFaults();
  EXPECT_EQ(glLiveContexts(), 1u);
  EXPECT_NE(glContextFromHandle(ctx), nullptr);
  EXPECT_EQ(engine::processUsage(process).driverObjects, 1u);
  EXPECT_EQ(Stack::command(dc, del, kCmdBytesWord4), 1);
  EXPECT_EQ(glLiveContexts(), 0u);
  EXPECT_EQ(engine::processUsage(process).driverObjects, 0u);
  EXPECT_EQ(engine::poolUsage(GL_POOL_TAG).liveBlocks, before);
}

TEST_F(GlContexts, ProcessExitDeletesItsContextsAndFreesTheirMemory) {
  {
    // The drawable-rectangle list's array, made at the first window, lives on.
    Stack::Window first = stack.glWindow(RECTL{0, 0, 50, 50});
    uint32_t warm = stack.boundContext(first);
    ASSERT_NE(warm, 0u);
    stack.display().destroyWindow(first.hwnd);
    GLCommand del = Stack::cmd(GLCMD_DELETE_CONTEXT, warm);
    ASSERT_EQ(Stack::command(dc, del, kCmdBytesWord4), 1);
  }
  size_t before = engine::poolUsage(GL_POOL_TAG).liveBlocks;
  uint32_t mine = Stack::createContext(dc);
  engine::ProcessId other = engine::startProcess(false);
  {
    engine::ProcessScope s(other);
    engine::Hdc odc = engine::getDisplayDC(stack.display());
    Stack::Window w = stack.glWindow(RECTL{10, 10, 200, 200});
    EXPECT_NE(stack.boundContext(w), 0u);
    EXPECT_NE(Stack::createContext(odc), 0u);
  }
  EXPECT_EQ(glLiveContexts(), 3u);
  engine::endProcess(other);
  EXPECT_EQ(glLiveContexts(), 1u);
  GLCommand del = Stack::cmd(GLCMD_DELETE_CONTEXT, mine);
  EXPECT_EQ(Stack::command(dc, del, kCmdBytesWord4), 1);
  EXPECT_EQ(engine::poolUsage(GL_POOL_TAG).liveBlocks, before);
}

// The life of a context on windows, as one scenario table.
TEST_F(GlContexts, BindReleaseRebindAndWindowLoss) {
  Stack::Window a = stack.glWindow(RECTL{10, 10, 200, 200}, 1);
  Stack::Window b = stack.glWindow(RECTL{300, 10, 500, 200}, 1);
  Stack::Window other = stack.glWindow(RECTL{600, 10, 800, 200}, 2);
  uint32_t ctx = Stack::createContext(a.dc, 1);
  ASSERT_NE(ctx, 0u);
  ServerContext* sc = glContextFromHandle(ctx);
  Half h = Stack::half();
  auto bind = [&](const Stack::Window& w) {
    GLCommand c = Stack::cmd(GLCMD_SET_CONTEXT, ctx);
    return Stack::command(w.dc, c, kCmdBytesWord5);
  };
  auto request = [&](const Stack::Window& w) {
    h.reset();
    h.single(108);  // Finish: its handler opens with the request check
    return Stack::send(w.dc, GLCMD_SINGLE, ctx, h);
  };
  // A single for an unbound context does nothing at all.
  EXPECT_EQ(request(a), 1);
  EXPECT_EQ(sc->drawable, nullptr);
  EXPECT_EQ(bind(other), 0);  // the window's format is not the context's
  EXPECT_EQ(sc->currentMark, nullptr);
  EXPECT_EQ(bind(a), 1);
  EXPECT_EQ(sc->currentMark, sc);
  ServerDrawable* da = static_cast<ServerDrawable*>(stack.display().windowObject(a.hwnd)->pvConsumer);
  EXPECT_EQ(sc->drawable, da);
  GLCommand rel = Stack::cmd(GLCMD_RELEASE_CONTEXT, ctx);
  EXPECT_EQ(Stack::command(a.dc, rel, kCmdBytesWord4), 1);
  EXPECT_EQ(sc->currentMark, nullptr);
  EXPECT_EQ(sc->drawable, da);  // the binding stays
  EXPECT_EQ(request(a), 1);
  EXPECT_EQ(sc->currentMark, sc);  // the request made it current again
  EXPECT_EQ(bind(b), 1);
  ServerDrawable* db = static_cast<ServerDrawable*>(stack.display().windowObject(b.hwnd)->pvConsumer);
  EXPECT_EQ(sc->drawable, db);
  EXPECT_EQ(da->contexts, nullptr);
  EXPECT_NE(db->contexts, nullptr);
  stack.display().destroyWindow(b.hwnd);  // the engine deletes the window object
  EXPECT_EQ(sc->drawable, nullptr);
  EXPECT_EQ(sc->activeBuffers, 0u);
  EXPECT_EQ(bind(a), 1);
  GLCommand del = Stack::cmd(GLCMD_DELETE_CONTEXT, ctx);
  EXPECT_EQ(Stack::command(a.dc, del, kCmdBytesWord4), 1);
  EXPECT_EQ(da->contexts, nullptr);
}

TEST_F(GlContexts, ShareListsOnceAndCopyContextMasks) {
  uint32_t a = Stack::createContext(dc), b = Stack::createContext(dc), c = Stack::createContext(dc);
  GLCommand share = Stack::cmd(GLCMD_SHARE_LISTS, a, b);
  EXPECT_EQ(Stack::command(dc, share, kCmdBytesWord5), 1);
  EXPECT_EQ(Stack::command(dc, share, kCmdBytesWord5), 0);  // b has a list space now
  EXPECT_EQ(glContextFromHandle(a)->lists, glContextFromHandle(b)->lists);
  EXPECT_EQ(glContextFromHandle(a)->lists->references, 2u);
  GLCommand copyBad = Stack::cmd(GLCMD_COPY_CONTEXT, a, c, 0x00100000);
  EXPECT_EQ(Stack::command(dc, copyBad, kCmdBytesWord6), 0);
  GLCommand copy = Stack::cmd(GLCMD_COPY_CONTEXT, a, c, 0x1040);
  EXPECT_EQ(Stack::command(dc, copy, kCmdBytesWord6), 1);
  EXPECT_EQ(glContextFromHandle(c)->dirty & 0x60, 0x60u);
  GLCommand del = Stack::cmd(GLCMD_DELETE_CONTEXT, a);
  EXPECT_EQ(Stack::command(dc, del, kCmdBytesWord4), 1);
  EXPECT_EQ(glContextFromHandle(b)->lists->references, 1u);
}

// The copy works on the source's rendering context and leaves the caller's current.
TEST_F(GlContexts, CopyContextLeavesTheCallersContextCurrent) {
  uint32_t a = Stack::createContext(dc), c = Stack::createContext(dc), d = Stack::createContext(dc);
  for (NContext* callers : {glContextFromHandle(d)->nctx, static_cast<NContext*>(nullptr)}) {
    N_MakeCurrent(callers);
    GLCommand copy = Stack::cmd(GLCMD_COPY_CONTEXT, a, c, 0x1040);
    EXPECT_EQ(Stack::command(dc, copy, kCmdBytesWord6), 1);
    EXPECT_EQ(N_CurrentContext(), callers);
  }
}

// The core reaches the device's board information, the window-overlap check and the
// packet continuation through the services the start installs.
TEST_F(GlContexts, TheCoreReachesTheBoardThroughItsServices) {
  Stack::Window a = stack.glWindow(RECTL{10, 10, 110, 110}), b = stack.glWindow(RECTL{60, 60, 160, 160});
  ServerContext* sa = glContextFromHandle(stack.boundContext(a));
  ASSERT_NE(stack.boundContext(b), 0u);
  ASSERT_NE(sa, nullptr);
  const uint32_t* info = coreBoardInfo(sa->nctx);
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(std::memcmp(info, stack.pdev()->boardInfo.word, sizeof stack.pdev()->boardInfo), 0);
  EXPECT_NE(info[4] & qxhw::BOARD_INFO_TEXBLEND, 0u);
  EXPECT_TRUE(coreTexHardwareCapable(sa->nctx));  // the maker's board: 128-pixel tiles, no overlay in use
  GLBufferDevice* device = sa->drawable->buffers->slots[SLOT_BACK_LEFT]->device;
  ASSERT_NE(device, nullptr);
  device->overlap = 0;
  nHostServices.checkBufferOverlap(device);
  EXPECT_EQ(device->overlap, 1u);  // the other window covers a corner
  EXPECT_EQ(nHostServices.packetBufferFull, &glPacketBufferFull);
}

// ---- The dispatch map ------------------------------------------------------------------
template <class Fn>
Fn rowHandler(Vector v, uint32_t op, Fn fallback) {
  Fn h = fallback;
  for (size_t i = 0; i < kDispatchRowCount; ++i) {
    const DispatchRow& r = kDispatchRows[i];
    if (r.vector == v && op >= r.first && op <= r.last) h = reinterpret_cast<Fn>(const_cast<void*>(r.handler));
  }
  return h;
}

TEST_F(GlContexts, EveryVectorEntryIsItsRowOrTheDefault) {
  for (uint32_t op = 0; op < kSingleOpcodes; ++op)
    EXPECT_EQ(gDispatch.single[op], rowHandler<SingleHandler>(Vector::Single, op, glBadSingle)) << op;
  for (uint32_t op = 0; op < kRenderOpcodes; ++op) {
    EXPECT_EQ(gDispatch.render[op], rowHandler<RenderHandler>(Vector::Render, op, glBadRender)) << op;
    EXPECT_EQ(gDispatch.inPrim[op], rowHandler<RenderHandler>(Vector::InPrim, op, glBadRender)) << op;
    EXPECT_EQ(gDispatch.compile[op], rowHandler<RenderHandler>(Vector::Compile, op, glCompileRenderOp)) << op;
    VertexHandler entry = glVertexEntry(op);
    EXPECT_EQ(gDispatch.vertex[op], entry ? entry : rowHandler<VertexHandler>(Vector::Vertex, op, glBadPacketCmd))
        << op;
  }
}

// What the map's text fixes, independent of the rows.
TEST_F(GlContexts, TheMapsFixedEntries) {
  struct Row {
    RenderHandler* vector;
    uint32_t first, last;
    RenderHandler want;
  };
  const Row rows[] = {
      {gDispatch.render, 0, 0, glBadRender},       {gDispatch.render, 23, 23, glBadRender},
      {gDispatch.render, 140, 140, glBadRender},   {gDispatch.render, 151, 154, glBadRender},
      {gDispatch.render, 156, 156, glBadRender},   {gDispatch.render, 158, 158, glBadRender},
      {gDispatch.render, 192, 1024, glBadRender},  {gDispatch.render, 1026, 4116, glBadRender},
      {gDispatch.render, 65, 76, glIgnoreRenderOp}, {gDispatch.inPrim, 4, 4, glBadRender},
      {gDispatch.inPrim, 77, 95, glBadRender},     {gDispatch.compile, 5, 22, glCompileRenderOp},
  };
  for (const Row& r : rows)
    for (uint32_t op = r.first; op <= r.last; ++op) EXPECT_EQ(r.vector[op], r.want) << op;
  const SingleHandler singles[][2] = {{gDispatch.single[105], glExecFeedbackBuffer},
                                      {gDispatch.single[106], glExecSelectBuffer},
                                      {gDispatch.single[107], glExecRenderMode},
                                      {gDispatch.single[108], glExecFinish},
                                      {gDispatch.single[142], glExecFlush},
                                      {gDispatch.single[255], glBadSingle},
                                      {gDispatch.single[100], glBadSingle}};
  for (const auto& s : singles) EXPECT_EQ(s[0], s[1]);
  EXPECT_EQ(gDispatch.vertex[0], glBadPacketCmd);
  EXPECT_EQ(gDispatch.vertex[23], glBadPacketCmd);
}

TEST_F(GlContexts, VertexOutsideBeginIsDroppedEvalCoordIsAnError) {
  Stack::Window w = stack.glWindow(RECTL{10, 10, 200, 200});
  uint32_t ctx = stack.boundContext(w);
  ServerContext* sc = glContextFromHandle(ctx);
  Half h = Stack::half();
  h.render(70, {0, 0, 0});  // Vertex3fv
  Stack::send(w.dc, GLCMD_RENDER_QUEUED, ctx, h);
  EXPECT_EQ(sc->firstError, 0u);
  h.reset();
  h.render(152, {0});  // EvalCoord1fv
  Stack::send(w.dc, GLCMD_RENDER_QUEUED, ctx, h);
  EXPECT_EQ(sc->firstError, GL_INVALID_OPERATION);
}

}  // namespace
