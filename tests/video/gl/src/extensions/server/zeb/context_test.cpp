/*
 * Checks the life of contexts and the state they hold: what creation clears, when N_MakeCurrent
 * really switches, which slots buffers land in and how stage lists turn into call chains. Tests
 * without the fixture start and end with _NResetLibrary around their own _NInitLibrary, so library
 * state does not pass between them and other tests.
 */
#include "zeb_fixture.h"

namespace {
// Fills each block with 0xab, so a field that creation does not set shows up as non-zero instead
// of being zero by luck.
void* garbageAlloc(uint32_t bytes) {
  void* p = std::malloc(bytes);
  std::memset(p, 0xab, bytes);
  return p;
}
void plainFree(void* p) { std::free(p); }

GLBuffer buffer(uint32_t code, uint32_t bits, int32_t width = 64) {
  GLBuffer b{};
  b.kindCode = code;
  b.bitsPerElement = bits;
  b.width = width;
  b.height = 32;
  b.storageKind = 5;
  return b;
}
}  // namespace

TEST(ContextCreation, EveryRecordStartsCleared) {
  _NResetLibrary();
  _NInitLibrary(garbageAlloc, plainFree);
  NContext* c = N_CreateContext();
  ASSERT_NE(c, nullptr);
  for (const NPipe& p : c->pipes) {
    EXPECT_EQ(p.front.fastTransformInhibit, 0u);
    EXPECT_EQ(p.back.singleColor, 0u);
    EXPECT_EQ(p.common.built, 0u);
    EXPECT_EQ(p.common.builtForPacket, 0u);
  }
  EXPECT_EQ(c->blocks[5].itemCount, 0u);
  EXPECT_EQ(c->d.dirty, 0xffffffffu);
  EXPECT_EQ(c->lastFace[2], -1);
  EXPECT_EQ(c->d.texBlendBox[1], 9999u);
  EXPECT_EQ(c->d.lightCapacity, 34u);
  EXPECT_EQ(c->d.clipPlaneCapacity, 6u);
  EXPECT_EQ(std::memcmp(c->attr, attrDefaultBlock, 420 * 4), 0);
  EXPECT_EQ(c->d.selectRecord->changed, 0u);
  N_DestroyContext(c);
  _NResetLibrary();
}

TEST_F(ZebTest, MakeCurrentSwitchesOnlyToAnotherContext) {
  NContext* other = N_CreateContext();
  // itemCount serves as a marker: a real switch sets it to 255, so the 7 survives when the context
  // was current already.
  ctx->currentBlock->itemCount = 7;
  EXPECT_EQ(N_MakeCurrent(ctx), ctx);
  EXPECT_EQ(ctx->currentBlock->itemCount, 7u);
  other->currentBlock->itemCount = 3;
  N_MakeCurrent(other);
  EXPECT_EQ(nLib.currentNContext, other);
  EXPECT_EQ(other->currentBlock->itemCount, 255u);
  N_MakeCurrent(ctx);
  EXPECT_EQ(ctx->currentBlock->itemCount, 255u);
  N_DestroyContext(other);
  EXPECT_EQ(nLib.currentNContext, ctx);
}

TEST(ContextCurrent, FirstMakeCurrentAfterStartSwitches) {
  _NResetLibrary();
  _NInitLibrary([](uint32_t n) { return std::malloc(n); }, plainFree);
  EXPECT_EQ(nLib.currentNContext, nullptr);
  NContext* c = N_CreateContext();
  c->currentBlock->itemCount = 1;
  N_MakeCurrent(c);
  // Creation does not make the context current, so this is a real switch even with no context
  // before it, and the 1 gives way to 255.
  EXPECT_EQ(c->currentBlock->itemCount, 255u);
  N_DestroyContext(c);
  EXPECT_EQ(nLib.currentNContext, nullptr);
  N_FlushQueue();  // no context: nothing happens
  _NResetLibrary();
}

TEST_F(ZebTest, BufferSlotsByKindCode) {
  unbindDrawBuffer();
  GLBuffer a = buffer(0x3, 32), b = buffer(0x3, 32), c = buffer(0x3, 32);
  GLBuffer depth = buffer(0x100, 24), accum = buffer(0x400, 64);
  GLBuffer* list[] = {&a, &b, &c, &depth, &accum};
  ctx->d.dirty = 0;
  N_SetBuffers(5, list);
  // Three buffers share code 0x3: the second ends up in slot 8 and the third in slot 0, so the
  // first is in neither.
  EXPECT_EQ(ctx->d.slots[0].buffer, &c);
  EXPECT_EQ(ctx->d.slots[8].buffer, &b);
  // A 24-bit depth buffer still takes 4 bytes per pixel, while its largest value is 2^24 - 1 =
  // 16777215.
  EXPECT_EQ(ctx->d.slots[4].bytesPerPixel, 4u);
  EXPECT_EQ(ctx->d.depthMax, 16777215.0f);
  EXPECT_EQ(ctx->d.slots[6].bytesPerPixel, 8u);
  EXPECT_EQ(ctx->d.slots[6].stride, 64u * 8);
  EXPECT_EQ(ctx->d.dirty, NDIRTY_BUFFER_SLOTS);
}

TEST_F(ZebTest, ReleaseBuffersClearsColourAndItsAlpha) {
  GLBuffer fl = buffer(0x1, 32), flA = buffer(0x10000, 8), frA = buffer(0x20000, 8);
  GLBuffer* list[] = {&fl, &flA, &frA};
  N_SetBuffers(3, list);
  ctx->d.dirty = 0;
  N_ReleaseBuffers(0x1);
  EXPECT_EQ(ctx->d.slots[0].buffer, nullptr);
  // Releasing 0x1 also empties slot 2, where the 0x10000 buffer goes; the 0x20000 buffer stays
  // until its own code is released.
  EXPECT_EQ(ctx->d.slots[2].buffer, nullptr);
  EXPECT_EQ(ctx->d.slots[14].buffer, &frA);
  EXPECT_EQ(ctx->d.dirty, NDIRTY_BUFFER_SLOTS);
  N_ReleaseBuffers(0x20000);
  EXPECT_EQ(ctx->d.slots[14].buffer, nullptr);
}

TEST_F(ZebTest, StageListResolution) {
  zebInstallStage(kStageRender, ZebSeams::recordStage);
  NPipeStage& node = ctx->pipes[3].front;
  const uint8_t empty[] = {0, 109};
  _NResolveStageList(ctx, &node, 0, 2, empty);
  EXPECT_EQ(node.next[0], _NNullProc);
  node.next[0](ctx, &node);  // runs nothing
  const uint8_t list[] = {0, 2, 23, 109};
  _NResolveStageList(ctx, &node, 0, 4, list);
  // next is indexed by stage id and holds the stage that follows: next[0] starts the list and
  // next[2] runs after stage 2. The closing 109 ends the list and is not counted as its last
  // stage.
  EXPECT_EQ(node.next[0], _NvpFillMissingAttrs);
  EXPECT_EQ(node.next[2], ZebSeams::recordStage);
  EXPECT_EQ(node.lastStageId, 23u);
  stageTable()[2] = _NNullProc;  // later table changes leave the resolved chain alone
  EXPECT_EQ(node.next[0], _NvpFillMissingAttrs);
  zebClearStageOverrides();
}

TEST(StageTable, EveryIdOnceAndUnfilledSlotsAbort) {
  int count = 0;
  const StageRow* rows = stageRows(&count);
  ASSERT_EQ(count, kStageIds);
  for (int i = 0; i < count; ++i) {
    EXPECT_EQ(rows[i].id, i);
    // Fixed rows carry their proc and the others carry none; after initialisation the table
    // entries of those others abort.
    EXPECT_EQ(rows[i].fill == StageFill::Fixed, rows[i].proc != nullptr) << i;
  }
  _NResetLibrary();
  _NInitLibrary([](uint32_t n) { return std::malloc(n); }, plainFree);
  for (int i = 0; i < count; ++i)
    EXPECT_EQ(stageTable()[i], rows[i].fill == StageFill::Fixed ? rows[i].proc : _NAbortStage) << i;
  _NResetLibrary();
}
