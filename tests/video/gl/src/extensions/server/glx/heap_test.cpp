// GL heap, request names, error recording and the floating-point state.
#include <gtest/gtest.h>

#include <cfenv>
#include <cstring>

#include "engine/probe.h"
#include "glserver.h"

namespace {

// The zero-size request must yield a real block that counts in the pool and needs its own GLfree.
// Usage is compared with a count taken at the start, so blocks that earlier tests left alive don't
// matter.
TEST(GlHeap, BlocksCarryTheirKindAndFreeOnce) {
  engine::clearDebugLog();
  size_t before = engine::poolUsage(GL_POOL_TAG).liveBlocks;
  void* zero = GLalloc(0);
  void* user = GLallocu(24);
  ASSERT_NE(zero, nullptr);
  ASSERT_NE(user, nullptr);
  EXPECT_TRUE(glIsHeapBlock(zero));
  EXPECT_TRUE(glIsUserBlock(user));
  EXPECT_EQ(engine::poolUsage(GL_POOL_TAG).liveBlocks, before + 2);
  GLfree(zero);
  GLfree(user);
  EXPECT_EQ(engine::poolUsage(GL_POOL_TAG).liveBlocks, before);
  EXPECT_EQ(engine::debugBreaks(), 0u);
}

TEST(GlHeap, RefusesSizesOutsideThirtyTwoBits) {
  // 0xFFFFFFF1 fits in 32 bits by itself and is refused all the same, so the accepted range ends
  // below 2^32 - 1. The cast to int64_t comes before the + 1, which keeps the sum out of 32-bit
  // arithmetic.
  for (int64_t size : {int64_t(-1), int64_t(0x100000000), int64_t(0xFFFFFFF0) + 1, INT64_MAX}) {
    EXPECT_EQ(GLalloc(size), nullptr) << size;
    EXPECT_EQ(GLallocu(size), nullptr) << size;
  }
}

TEST(GlHeap, ReallocationKeepsKindAndContents) {
  struct Row {
    bool user;
    int64_t from, to;
  };
  // Each kind of block is both shrunk and grown. Only the first min(from, to) bytes are defined
  // afterwards: 16 to 8 checks 8 bytes, and 12 to 40 checks 12.
  for (Row r : {Row{false, 16, 8}, Row{false, 8, 64}, Row{true, 12, 40}, Row{true, 40, 3}}) {
    auto* p = static_cast<uint8_t*>(r.user ? GLallocu(r.from) : GLalloc(r.from));
    ASSERT_NE(p, nullptr);
    for (int64_t i = 0; i < r.from; ++i) p[i] = uint8_t(i + 1);
    auto* q = static_cast<uint8_t*>(EngReallocMem(p, r.to));
    // A changed pointer is required even when shrinking. It also proves that the call succeeded,
    // because a failed reallocation hands back p. From here on p is gone and only q is freed.
    ASSERT_NE(q, p);
    EXPECT_EQ(r.user ? glIsUserBlock(q) : glIsHeapBlock(q), true);
    for (int64_t i = 0; i < std::min(r.from, r.to); ++i) EXPECT_EQ(q[i], uint8_t(i + 1));
    GLfree(q);
  }
}

TEST(GlHeap, FailedReallocationReturnsTheOldBlock) {
  auto* p = static_cast<uint32_t*>(GLalloc(8));
  p[0] = 0x1234;
  // Armed after GLalloc, so that the allocation made inside EngReallocMem is the one that fails.
  engine::failNthWithTag(GL_POOL_TAG, 1);
  // Failure is not reported as null: the caller gets the old pointer, still owns it and has to
  // free it.
  EXPECT_EQ(EngReallocMem(p, 64), p);
  engine::clearFaults();
  EXPECT_EQ(p[0], 0x1234u);
  EXPECT_TRUE(glIsHeapBlock(p));
  GLfree(p);
}

TEST(GlHeap, OverwrittenHeaderIsReportedAndFreesNothing) {
  engine::clearDebugLog();
  size_t live = engine::poolLiveBlocks();
  auto* raw = static_cast<uint8_t*>(GLalloc(4));
  // The header lies directly in front of the bytes the caller gets, so one GLHeapHeader back from
  // the block reaches it.
  GLHeapHeader* h = reinterpret_cast<GLHeapHeader*>(raw) - 1;
  h->magic2 = 0;
  GLfree(raw);
  EXPECT_EQ(engine::debugBreaks(), 1u);
  EXPECT_NE(engine::debugLog().find("GLfree: "), std::string::npos);
  EXPECT_EQ(engine::poolLiveBlocks(), live + 1);
  // With the mark put back, the second GLfree accepts the block. Without this line the test would
  // leak it.
  h->magic2 = GL_HEAP_KERNEL2;
  GLfree(raw);
}

// render picks the lookup function, since requests and render commands number separately: code 1
// is X_GLXRender in one and X_GLrop_CallList in the other.
struct NameRow {
  bool render;
  int32_t code;
  const char* name;
};
const NameRow kNames[] = {
    {false, 115, "X_GLsop_GetError"}, {false, 142, "X_GLsop_Flush"},       {false, 1, "X_GLXRender"},
    {false, 262, "X_GLXFreePrimSegmentVTL"}, {false, 143, "Key Unknown 0x0000008F"},
    {true, 1, "X_GLrop_CallList"},    {true, 191, "X_GLrop_Viewport"},     {true, 1025, "X_GLrop_PrimitiveVTL"},
    {true, 1039, "X_GLrop_DispatchPacketsVTL"}, {true, 140, "Key Unknown 0x0000008C"},
    {true, 1040, "Key Unknown 0x00000410"},
};
TEST(GlNames, ComeFromTheApiTable) {
  for (const NameRow& r : kNames)
    EXPECT_STREQ(r.render ? glRenderOpName(r.code) : glRequestName(r.code), r.name) << r.code;
  const char* first = glRenderOpName(140);
  // The second lookup rewrites the text that first points to: 5000 is 0x1388, so the name for 140
  // is lost. A caller must use or copy an unknown name before asking for another.
  glRenderOpName(5000);
  EXPECT_STREQ(first, "Key Unknown 0x00001388");  // one shared buffer
}

TEST(GlErrors, FirstErrorStaysAndResultsFollowTheTable) {
  // This is bare heap memory with no constructor run, so firstError has to be cleared by hand
  // before it can be tested.
  ServerContext* ctx = static_cast<ServerContext*>(GLalloc(sizeof(ServerContext)));
  ctx->firstError = 0;
  EXPECT_EQ(glSetError(ctx, "a", GL_INVALID_VALUE), 0);
  EXPECT_EQ(glSetError(ctx, "b", GL_OUT_OF_MEMORY), 0);
  EXPECT_EQ(ctx->firstError, GL_INVALID_VALUE);
  EXPECT_EQ(glSetError(nullptr, "c", GL_INVALID_ENUM), 0);
  GLfree(ctx);
  struct Row {
    uint32_t error;
    int result;
  };
  // 0x506 and 0 share the result 8, which shows what codes outside 0x500 to 0x505 get.
  for (Row r : {Row{0x500, 2}, Row{0x501, 2}, Row{0x502, 10}, Row{0x503, 10}, Row{0x504, 10}, Row{0x505, 11},
                Row{0x506, 8}, Row{0, 8}})
    EXPECT_EQ(glErrorResult(r.error), r.result) << r.error;
}

#if defined(__x86_64__)
uint16_t x87() {
  uint16_t cw;
  __asm__ volatile("fnstcw %0" : "=m"(cw));
  return cw;
}
uint32_t mxcsr() {
  uint32_t m;
  __asm__ volatile("stmxcsr %0" : "=m"(m));
  return m;
}
void load(uint16_t cw, uint32_t m) {
  __asm__ volatile("fldcw %0" : : "m"(cw));
  __asm__ volatile("ldmxcsr %0" : : "m"(m));
}

// Exceptions masked, flags clear, rounding kept, no flush-to-zero or denormals-are-zero
// while a request runs; both control words back exactly afterwards.
TEST(GlFpState, RequestStateAndExactRestore) {
  struct Row {
    uint16_t cw;
    uint32_t mxcsr;
  };
  // The rows vary rounding, x87 precision, masks and sticky flags. 0x0272 leaves three x87
  // exceptions unmasked, and 0x9FA1 has flush-to-zero and two flags set.
  const Row rows[] = {{0x037F, 0x1F80}, {0x0F7F, 0x7F80}, {0x0272, 0x9FA1}, {0x0C7F, 0x3F85}};
  uint16_t cw0 = x87();
  uint32_t m0 = mxcsr();
  for (Row r : rows) {
    load(r.cw, r.mxcsr);
    GLFPState saved = glSetFPControl();
    // 0x0CC0 keeps the rounding field and bits 6 and 7, 0x3F masks all six exceptions, and the
    // precision field becomes zero. For example, 0x0272 gives 0x0040 | 0x3F = 0x007F.
    EXPECT_EQ(x87(), uint16_t((r.cw & 0x0CC0) | 0x3F));
    uint32_t m = mxcsr();
    EXPECT_EQ(m & 0x1F80u, 0x1F80u);
    EXPECT_EQ(m & 0x6000u, r.mxcsr & 0x6000u);
    // 0x803F covers flush-to-zero and the six sticky flags, so the 0x8021 in 0x9FA1 has to be gone
    // here and back after the restore.
    EXPECT_EQ(m & 0x803Fu, 0u);
    glRestoreFPControl(saved);
    EXPECT_EQ(x87(), r.cw);
    EXPECT_EQ(mxcsr(), r.mxcsr);
  }
  // The control words belong to the thread, so later tests would otherwise run with the last row's
  // rounding.
  load(cw0, m0);
}
#endif

}  // namespace
