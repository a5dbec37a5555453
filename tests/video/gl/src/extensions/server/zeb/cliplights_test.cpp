/*
 * Checks the context state left by the calls that set clip rectangles, clip planes, lights and
 * pixel maps. The tests pass small packed arrays and then read ctx->d directly, covering counts
 * beyond a limit, empty or null lists and tables that grow. Two of them zero ctx->d.dirty first,
 * so that the bits they compare come from the call under test.
 */
#include "zeb_fixture.h"

TEST_F(ZebTest, ClipRectangleLists) {
  uint32_t list[80];
  for (int i = 0; i < 40; ++i) {
    // Each corner is one word, x in the low half and y in the high half. Of the 40 rectangles 32
    // are kept, so the last is i = 31 and its fourth value is 31 + 3 = 34.
    list[2 * i] = uint32_t(i) | uint32_t(i + 1) << 16;
    list[2 * i + 1] = uint32_t(i + 2) | uint32_t(i + 3) << 16;
  }
  N_SetClipRects(40, list);
  EXPECT_EQ(ctx->d.clipRectCount, 32u);
  EXPECT_EQ(ctx->d.clipRects[31][3], 34);
  N_SetClipRects(0, list);
  EXPECT_EQ(ctx->d.clipList[0], ctx->d.drawableRect);
  EXPECT_EQ(ctx->d.clipRectCount, 0u);
  N_SetClipRects(5, nullptr);
  EXPECT_EQ(ctx->d.clipRectCount, 1u);
  const uint32_t one[2] = {16u | 32u << 16, 48u | 64u << 16};
  int32_t out[1][4];
  _NUnpackClipRects(one, out, 1);
  EXPECT_EQ(out[0][0], 16);
  EXPECT_EQ(out[0][1], 32);
  EXPECT_EQ(out[0][2], 48);
  EXPECT_EQ(out[0][3], 64);
  // The halves are signed 16-bit numbers: 0xfff0 is 65520 - 65536 = -16.
  const uint32_t negative[2] = {0xfff0u, 0};
  _NUnpackClipRects(negative, out, 1);
  EXPECT_EQ(out[0][0], -16);
  ctx->d.dirty = 0;
  N_ResetClipRects();
  EXPECT_EQ(ctx->d.clipRectCount, 0u);
  EXPECT_EQ(ctx->d.dirty, 0u);
}

TEST_F(ZebTest, PlanesAndLightsInEyeSpaceWithIdentityModelview) {
  const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  loadMatrix(0, identity);
  const float planes[8] = {1, 2, 3, 4, 0, 1, 0, -2};
  N_SetClipPlanes(2, planes);
  EXPECT_EQ(std::memcmp(ctx->d.clipPlanes, planes, sizeof planes), 0);
  EXPECT_TRUE(ctx->d.dirty & NDIRTY_CLIP_PLANES);
  // A light takes 25 words, with the direction in words 9 to 11 and the position in 12 to 15. The
  // 28 bytes compared below are those seven words.
  uint32_t lights[2 * 25] = {};
  float dir[3] = {0, 0, -1}, pos[4] = {1, 2, 3, 1};
  std::memcpy(lights + 9, dir, 12);
  std::memcpy(lights + 12, pos, 16);
  N_SetLights(2, lights);
  N_Light(0x30, 0, lights);
  uint32_t back[25] = {};
  N_GetLightVectors(0x30, 0, back);
  EXPECT_EQ(std::memcmp(back + 9, lights + 9, 28), 0);
  N_Light(0x30, 5, lights);  // outside the count: ignored
  N_ClipPlane(9, planes);
}

TEST_F(ZebTest, PlanesFollowTheModelviewInverse) {
  const float m[16] = {1, 0, 0, 5, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};  // translate x by 5
  N_SetAttr(3, m);
  const float plane[4] = {1, 0, 0, 0};  // x = 0 in object space is x = 5 in eye space
  N_SetClipPlanes(1, plane);
  // Planes go through the inverse matrix: object x is eye x - 5, so the plane becomes (1, 0, 0,
  // -5). Using the matrix itself would give +5.
  EXPECT_EQ(ctx->d.clipPlanes[0][0], 1.0f);
  EXPECT_EQ(ctx->d.clipPlanes[0][3], -5.0f);
}

TEST_F(ZebTest, ClipPlaneEnables) {
  struct Case {
    std::vector<uint32_t> flags;
    uint32_t any, dirty;
  } cases[] = {
      {{1, 0, 0}, 1, NDIRTY_CLIP_PLANES},
      {{1, 1, 0}, 1, 0},
      {{0, 1, 0}, 1, 0},
      {{0, 0, 0}, 0, NDIRTY_CLIP_PLANES},
  };
  // The rows must run in order on one context: the dirty bit is raised when the any-plane flag
  // changes, not when a second plane is switched while one stays on.
  for (const Case& c : cases) {
    ctx->d.dirty = 0;
    N_EnableClipPlanes(int(c.flags.size()), c.flags.data());
    EXPECT_EQ(ctx->d.anyClipPlane, c.any);
    EXPECT_EQ(ctx->d.dirty, c.dirty);
  }
}

TEST_F(ZebTest, PixelMapsCreatedOnFirstUse) {
  const uint32_t values[4] = {1, 2, 3, 4};
  const NPixelMapArg maps[2] = {{3, 4, values}, {9, 2, values}};
  N_SetPixelMaps(2, maps);
  ASSERT_NE(ctx->d.pixelMaps, nullptr);
  EXPECT_EQ(ctx->d.pixelMapEntries[3]->size, 4u);
  EXPECT_EQ(ctx->d.pixelMapEntries[3]->values[3], 4u);
  EXPECT_EQ(ctx->d.pixelMapEntries[9]->values[1], 2u);
  EXPECT_EQ(ctx->d.pixelMapEntries[0]->size, 0u);
}

TEST_F(ZebTest, LightTablesGrow) {
  // Forty is more than the 34 lights a new context has room for, so the table must grow; the
  // enable flags have a capacity of their own.
  std::vector<uint32_t> lights(40 * 25, 0);
  lights[39 * 25] = 77;
  N_SetLights(40, lights.data());
  EXPECT_EQ(ctx->d.lightCapacity, 40u);
  EXPECT_EQ(ctx->d.lights[39].w[0], 77u);
  std::vector<uint32_t> on(40, 1);
  N_EnableLights(40, on.data());
  EXPECT_EQ(ctx->d.lightEnableCapacity, 40u);
}
