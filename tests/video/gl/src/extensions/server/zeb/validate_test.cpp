/*
 * Drives _NValidate with chosen dirty bits and attribute values, then checks the derived state it
 * leaves in ctx->d. Most tests set attributes or bind buffers first, validate second and read
 * results last, since the derived fields are brought up to date by that call. SetUp validates
 * once, so a test starts with the initial dirty state already handled and the accumulated words at
 * zero.
 */
#include "3d/shared/nmath.h"
#include "zeb_fixture.h"

namespace {
class ValidateTest : public ZebTest {
 protected:
  void SetUp() override {
    ZebTest::SetUp();
    _NValidate(ctx, ctx->d.dirty);
    for (NPrimPipe& pp : ctx->d.primPipes) pp.accumulated = 0;
  }
  // Returns the pipes touched since accumulated was last zeroed, one bit per index. The shift
  // count reduces to i, so pipe 3 gives 0x8; index 0 is skipped.
  uint32_t rebuilt() const {
    uint32_t set = 0;
    for (uint32_t i = 1; i < kPrimPipes; ++i)
      if (ctx->d.primPipes[i].accumulated) set |= 1u << (61 + i - 61);
    return set;
  }
};
// Primitive kinds by NPrimPipe index: 1 raster position, 2 points, 3 line strip, 4 lines,
// 5-10 the polygon kinds.
constexpr uint32_t kRaster = 1u << 1, kPoints = 1u << 2, kLineKinds = (1u << 3) | (1u << 4);
// Bits 5 to 10: 0x20 + 0x40 + 0x80 + 0x100 + 0x200 + 0x400 = 0x7e0.
constexpr uint32_t kPolyKinds = 0x7e0;
}  // namespace

TEST_F(ValidateTest, RowsRebuildExactlyTheirPipes) {
  struct Case {
    uint32_t dirty;
    uint32_t pipes;
  } cases[] = {
      {NDIRTY_MATRIX, kRaster | kPoints | kLineKinds},  // polygon chains read matrices as they run
      {NDIRTY_POINT, kPoints | kPolyKinds},
      {NDIRTY_POLYGON, kPoints | kPolyKinds},
      {NDIRTY_LIGHTS, kPoints | kLineKinds | kPolyKinds},
      {NDIRTY_CLIP_PLANES, kPoints | kLineKinds | kPolyKinds},
  };
  for (const Case& c : cases) {
    // Accumulated bits outlive a validation, so without this reset a case would also report the
    // pipes of the cases before it.
    for (NPrimPipe& pp : ctx->d.primPipes) pp.accumulated = 0;
    ctx->d.dirty = c.dirty;
    _NValidate(ctx, c.dirty);
    EXPECT_EQ(rebuilt(), c.pipes) << std::hex << c.dirty;
    EXPECT_EQ(ctx->d.dirty, 0u);
  }
}

TEST_F(ValidateTest, PointsPipeKeepsEarlierBits) {
  ctx->d.dirty = NDIRTY_POINT;
  _NValidate(ctx, NDIRTY_POINT);
  // The second validation carries a different bit; pipe 2 must add to its accumulated word, not
  // replace it.
  ctx->d.dirty = NDIRTY_CLIP_RECTS;
  _NValidate(ctx, NDIRTY_CLIP_RECTS);
  EXPECT_TRUE(ctx->d.primPipes[2].accumulated & NDIRTY_POINT);
}

TEST_F(ValidateTest, EnablingLightsTakesEffect) {
  const uint32_t on[2] = {1, 0};
  // Starting from zero proves that the call itself raises NDIRTY_LIGHTS, even with a count of 0
  // and a null list.
  ctx->d.dirty = 0;
  N_EnableLights(0, nullptr);
  EXPECT_TRUE(ctx->d.dirty & NDIRTY_LIGHTS);
  N_EnableLights(2, on);
  EXPECT_EQ(ctx->d.lightEnableCount, 2u);
  EXPECT_EQ(ctx->d.lightEnables[0], 1u);
}

TEST_F(ValidateTest, TextureMatrixIdentityFollowsMatrixChanges) {
  EXPECT_EQ(ctx->d.texMatrixIdentity, 1u);
  float t[16];
  _NIdentityMatrix(t);
  t[3] = 0.5f;
  N_SetAttr(21, t);  // load top of the texture stack
  _NValidate(ctx, ctx->d.dirty);
  EXPECT_EQ(ctx->d.texMatrixIdentity, 0u);
}

TEST_F(ValidateTest, LinearFogWithTexgenTakesAllFourCoefficients) {
  float p[16];
  _NIdentityMatrix(p);
  p[14] = -1.0f;
  p[15] = 0.0f;
  N_SetAttr(15, p);
  N_SetAttrWord(110, 1);
  N_SetAttrWord(111, 2);
  N_SetAttrWord(152, 1);
  N_SetAttrWord(38, 1);
  _NValidate(ctx, ctx->d.dirty);
  EXPECT_EQ(ctx->d.fog[2], ctx->d.projection2[14]);
  EXPECT_EQ(ctx->d.fog[3], ctx->d.projection2[15]);
}

TEST_F(ValidateTest, ViewportWindowTransform) {
  GLBuffer depth{};
  depth.kindCode = 0x100;
  depth.bitsPerElement = 24;
  GLBuffer* list[] = {&depth};
  N_SetBuffers(1, list);
  const float range[2] = {0.0f, 1.0f};
  N_SetAttr(52, range);
  _NValidate(ctx, ctx->d.dirty);
  // The scale and offset are exact opposites: z = 0 gives 16777215 - 16 = 16777199, and z = 1
  // gives 0.
  EXPECT_EQ(ctx->d.window[11], 16777215.0f - 16);
  EXPECT_EQ(ctx->d.window[10], -16777215.0f + 16);
  EXPECT_EQ(ctx->d.window[0], 512.0f * 8 + 8);
  EXPECT_EQ(ctx->d.hitShift, 8u);
}

TEST_F(ValidateTest, DrawBufferTargets) {
  unbindDrawBuffer();
  GLBuffer right{}, rightAlpha{}, back{};
  right.kindCode = 0x2;
  rightAlpha.kindCode = 0x20000;
  back.kindCode = 0x4;
  GLBuffer* list[] = {&right, &rightAlpha, &back};
  N_SetBuffers(3, list);
  N_SetAttrWord(168, 3);
  _NValidate(ctx, ctx->d.dirty);
  EXPECT_EQ(ctx->d.drawTargetCount, 1u);
  EXPECT_EQ(ctx->d.drawTargets[0], &ctx->d.slots[8]);
  EXPECT_EQ(ctx->d.drawCompanions[0], &ctx->d.slots[14]);
  // With no targets the count is 0, but drawTargets[0] still points at slot 1, so readers must go
  // by the count and not by a null pointer.
  N_SetAttrWord(168, 0);
  _NValidate(ctx, ctx->d.dirty);
  EXPECT_EQ(ctx->d.drawTargetCount, 0u);
  EXPECT_EQ(ctx->d.drawTargets[0], &ctx->d.slots[1]);
}

TEST_F(ValidateTest, FaceStateAndCulling) {
  struct Case {
    // Mode 3 culls both faces, 2 the front and 1 the back; with enable at 0 the mode has no
    // effect.
    uint32_t enable, mode, front, back;
  } cases[] = {{1, 3, 1, 1}, {1, 2, 1, 0}, {1, 1, 0, 1}, {0, 3, 0, 0}};
  for (const Case& c : cases) {
    N_SetAttrWord(49, c.enable);
    N_SetAttrWord(50, c.mode);
    _NValidate(ctx, ctx->d.dirty | NDIRTY_FACE);
    EXPECT_EQ(ctx->d.frontCulled, c.front);
    EXPECT_EQ(ctx->d.backCulled, c.back);
  }
}

TEST_F(ValidateTest, StencilPacketOnTheQueue) {
  GLBuffer stencil{};
  stencil.kindCode = 0x200;
  GLBuffer* list[] = {&stencil};
  N_SetBuffers(1, list);
  N_SetAttrWord(118, 1);
  const uint32_t func[3] = {2, 0x13, 0xff};
  N_SetAttr(119, func);
  // Emptied after the setters and just before validation, so the ten words counted are those
  // validation queues and words[0] is their start.
  zebResetRecordingQueue();
  _NValidate(ctx, ctx->d.dirty);
  NRecordingQueue& q = zebRecordingQueue();
  ASSERT_EQ(q.used, 10u);
  EXPECT_EQ(q.words[0], 0x1482803u);
  EXPECT_EQ(q.words[4], 0xfu);
  EXPECT_EQ(q.words[5], 0x3u);
  EXPECT_EQ(ctx->currentBlock->itemCount, 255u);
}
