/*
 * Checks the packing of colours into pixel values for RGB and colour-index buffers, then two
 * vertex colour stages run on hand-filled pipe data. target() binds a buffer, sets its format and
 * validates, and has to come before pack(), which goes through the hook in ctx->d.colorHooks.
 */
#include "zeb_fixture.h"

namespace {
class ColorTest : public ZebTest {
 protected:
  void target(uint32_t bits, bool ci, std::initializer_list<uint32_t> maxima,
              std::initializer_list<uint32_t> units) {
    buf = GLBuffer{};
    buf.kindCode = 0x1;
    buf.bitsPerElement = bits;
    buf.width = 16;
    GLBuffer* list[] = {&buf};
    N_SetBuffers(1, list);
    N_SetAttrWord(168, 1);
    N_SetAttrWord(88, ci ? 1 : 0);
    uint32_t fmt[11] = {1, 0, 0, 0, 0, 0, 0, W(1), W(1), W(1), 0};
    std::copy(maxima.begin(), maxima.end(), fmt + 1);
    std::copy(units.begin(), units.end(), fmt + 4);
    N_SetAttr(109, fmt);
    _NValidate(ctx, ctx->d.dirty);
  }
  uint32_t pack(float r, float g, float b, float a = 1.0f) {
    const float in[4] = {r, g, b, a};
    uint32_t out[5] = {};
    ctx->d.colorHooks.packColors(ctx, 1, in, out);
    return out[0];
  }
  // N_SetBuffers keeps the buffer's address, so the buffer must outlive target().
  GLBuffer buf;
};
}  // namespace

TEST_F(ColorTest, RgbaPacks) {
  target(32, false, {255, 255, 255}, {0x10000, 0x100, 1});
  // 0.5 * 255 = 127.5 is cut to 127 (0x7f), not rounded up.
  EXPECT_EQ(pack(1.0f, 0.5f, 0.0f), 0xff7f00u);
  target(8, false, {7, 7, 3}, {32, 4, 1});
  EXPECT_EQ(pack(1.0f, 0.0f, 0.0f), 224u);
  EXPECT_EQ(pack(0.0f, 0.0f, 1.0f), 3u);
}

TEST_F(ColorTest, ColourIndexPacks) {
  target(8, true, {255, 255, 255}, {1, 1, 1});
  EXPECT_EQ(pack(5.7f, 0, 0), 0x05050505u);
  N_SetAttrWord(101, 1);
  _NValidate(ctx, ctx->d.dirty);
  EXPECT_EQ(pack(5.7f, 0, 0), 0x0f0f0f0fu);
  N_SetAttrWord(101, 0);
  target(4, true, {15, 15, 15}, {1, 1, 1});
  // A 4-bit index keeps its low four bits, 0x13 & 15 = 3, and the 3 lands in the high half of each
  // byte.
  EXPECT_EQ(pack(float(0x13), 0, 0), 0x30303030u);
}

TEST_F(ColorTest, VertexStagesSkipCulledRuns) {
  target(32, false, {255, 255, 255}, {0x10000, 0x100, 1});
  NPipe& pipe = ctx->pipes[67 & 15];
  CommonPipeData& cpd = pipe.common;
  cpd.nextVertex = 3;
  // Three runs of one three-vertex primitive each: vertices 0-2, 3-5 and 6-8. The middle entry has
  // kind 4 and is passed over, so its 0xdead marker survives; one vertex of each run is checked.
  cpd.primitiveList[0] = primEntry(2, 1);
  cpd.primitiveList[1] = primEntry(4, 1);
  cpd.primitiveList[2] = primEntry(2, 1);
  cpd.primitiveList[3] = 0;
  for (int v = 0; v < 9; ++v) {
    const float c[4] = {1, 1, 1, 1};
    std::memcpy(cpd.vertexColors[v], c, 16);
    cpd.packedColors[v][0] = 0xdead;
  }
  pipe.front.next[28] = _NNullProc;
  _NPackVertexColorsRGBA(ctx, &pipe.front);
  EXPECT_EQ(cpd.packedColors[0][0], 0xffffffu);
  EXPECT_EQ(cpd.packedColors[4][0], 0xdeadu);
  EXPECT_EQ(cpd.packedColors[8][0], 0xffffffu);
  // Decal texturing scales every vertex colour to zero.
  ctx->d.feature[0] |= 0x400;
  N_SetAttrWord(162, 1);
  pipe.front.next[27] = _NNullProc;
  _NScaleVertexColorsRGBA(ctx, &pipe.front);
  // After this stage the entry holds four floats rather than one pixel, hence the 16-byte copy.
  float scaled[4];
  std::memcpy(scaled, cpd.packedColors[0], 16);
  EXPECT_EQ(scaled[0], 0.0f);
  EXPECT_EQ(scaled[3], 0.0f);
}
