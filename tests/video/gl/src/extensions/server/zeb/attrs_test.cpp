/*
 * Checks the context's attribute store: the tables that place each attribute and give its dirty
 * mask, and what N_SetAttr and N_GetAttr do with them. The fixture validates once so that a test
 * starts from settled state; several tests then zero ctx->d.dirty and read which bits the next
 * write raises. Ids below 24 are matrix operations, acting on four stacks kept as attributes 30 to
 * 33.
 */
#include "3d/shared/nmath.h"
#include "3d/shared/vtxkinds.h"
#include "zeb_fixture.h"

TEST(AttrTable, IdsArePackedInBlockOrder) {
  uint32_t word = 0;
  uint32_t id = kAttrFirst;
  for (const AttrRow& r : attrTable) {
    EXPECT_EQ(r.id, id++);
    // The high half is the size in words, the low half the byte offset: four words placed after
    // ten give 0x00040028.
    EXPECT_EQ(attrLocationTable[r.id], (uint32_t(r.words) << 16) | (word * 4)) << r.id;
    word += r.words;
  }
  EXPECT_EQ(id, kAttrLast + 1);
  EXPECT_EQ(word, kAttrBlockWords);
  for (uint32_t op = 0; op < 24; ++op) EXPECT_EQ(attrDirtyMaskTable[op], NDIRTY_MATRIX);
}

TEST(AttrTable, VertexKindsCarryToAttributesOfTheirSize) {
  for (uint32_t k = 5; k <= kKindEdge; ++k) {
    uint32_t id = vtxKinds[k].attrId;
    ASSERT_NE(id, 0u) << k;
    uint32_t words = vtxKinds[k].words + (k == 5 ? 1 : 0);
    EXPECT_EQ(attrWords(id), words) << k;
  }
  EXPECT_EQ(vtxRecordWords((1u << 27) | (1u << 28)), 1u);
}

class AttrTest : public ZebTest {
 protected:
  void SetUp() override {
    ZebTest::SetUp();
    _NValidate(ctx, ctx->d.dirty);
  }
};

TEST_F(AttrTest, UnchangedMarksNothingChangedMarksItsMask) {
  for (uint32_t id = kAttrFirst; id <= kAttrLast; ++id) {
    uint32_t words[33];
    N_GetAttr(id, words);
    ctx->d.dirty = 0;
    N_SetAttr(id, words);
    EXPECT_EQ(ctx->d.dirty, 0u) << id;
    words[0] ^= 0x00010000;  // away from every default, alpha untouched
    N_SetAttr(id, words);
    uint32_t mask = attrDirtyMaskTable[id];
    // Colour and material changes refresh their products at once; only attributes that
    // choose stages (colour material, lighting, shading) keep the lighting bits.
    bool stageChoice = (id >= 77 && id <= 86) || id == 46;
    uint32_t expected = stageChoice ? mask : mask & ~0x20000180u;
    EXPECT_EQ(ctx->d.dirty, expected) << id;
    // Flipping the same bit again restores the value, so the next id starts from the original
    // state.
    words[0] ^= 0x00010000;
    N_SetAttr(id, words);
    _NValidate(ctx, ctx->d.dirty);
  }
}

TEST_F(AttrTest, CurrentColourAlphaCrossingOneMarksIt) {
  const float red[4] = {1, 0, 0, 1}, green[4] = {0, 1, 0, 1}, half[4] = {0, 1, 0, 0.5f};
  N_SetAttr(53, red);
  ctx->d.dirty = 0;
  N_SetAttr(53, green);
  EXPECT_EQ(ctx->d.dirty, 0u);
  N_SetAttr(53, half);
  EXPECT_EQ(ctx->d.dirty, NDIRTY_CURRENT_COLOR);
}

// The bit can drop without a validate between the writes: 1 differs from the settled value and
// raises it, 2 matches and clears it.
TEST_F(AttrTest, FaceStateBackToLastSentClearsTheBit) {
  N_SetAttrWord(48, 1);
  EXPECT_TRUE(ctx->d.dirty & NDIRTY_FACE);
  N_SetAttrWord(48, 2);
  EXPECT_FALSE(ctx->d.dirty & NDIRTY_FACE);
}

TEST_F(AttrTest, ColourMaterialCopiesIntoNamedMaterials) {
  N_SetAttrWord(77, 1);
  // 0x66 has bits 1, 2, 5 and 6 set, and four materials take the colour; bit 0 is clear and
  // attribute 59 does not.
  N_SetAttrWord(78, 0x66);
  const float c[4] = {0.1f, 0.2f, 0.3f, 1.0f};
  N_SetAttr(53, c);
  for (uint32_t id : {60u, 61u, 69u, 70u}) EXPECT_EQ(std::memcmp(attrPtr(ctx, id), c, 16), 0) << id;
  EXPECT_NE(std::memcmp(attrPtr(ctx, 59), c, 16), 0);
}

TEST_F(AttrTest, ColourMaterialAndNormalizeTakeEffectAtOnce) {
  ctx->d.dirty = 0;
  N_SetAttrWord(77, 1);
  EXPECT_TRUE(ctx->d.dirty & NDIRTY_LIGHTING);
  ctx->d.dirty = 0;
  N_SetAttrWord(78, 0x11);
  EXPECT_TRUE(ctx->d.dirty & NDIRTY_LIGHTING);
  ctx->d.dirty = 0;
  N_SetAttrWord(46, 0);
  EXPECT_TRUE(ctx->d.dirty & NDIRTY_LIGHTING);
}

TEST_F(AttrTest, RefusedIdsChangeNothing) {
  uint32_t aborts = nLib.abortCount;
  uint32_t before[kAttrBlockWords];
  std::memcpy(before, ctx->attr, sizeof before);
  ctx->d.dirty = 0;
  const float m[16] = {};
  EXPECT_EQ(N_SetAttr(24, m), 0);
  EXPECT_EQ(N_SetAttr(174, m), 0);
  EXPECT_EQ(N_SetAttr(4000, m), 0);
  // Push and pop also return 0, so the count is what shows a refusal, one for each call.
  EXPECT_EQ(nLib.abortCount, aborts + 3);
  EXPECT_EQ(std::memcmp(before, ctx->attr, sizeof before), 0);
  EXPECT_EQ(ctx->d.dirty, 0u);
  uint32_t sink[4] = {7, 7, 7, 7};
  EXPECT_EQ(N_GetAttr(29, sink), -1);
  EXPECT_EQ(sink[0], 7u);
  EXPECT_EQ(N_GetAttr(200, sink), -1);
}

TEST_F(AttrTest, MatrixStackOperationsOnEveryStack) {
  const float a[16] = {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 1, 2, 3, 1};
  const float b[16] = {1, 0, 0, 5, 0, 1, 0, 6, 0, 0, 1, 7, 0, 0, 0, 1};
  for (uint32_t s = 0; s < 4; ++s) {
    // Six operations a stack: stack 2 owns ids 12 to 17, in the order load bottom, push, pop, load
    // top, multiply, push and load.
    uint32_t base = 6 * s;
    float* m0 = reinterpret_cast<float*>(attrPtr(ctx, 30 + s));
    uint32_t& index = attrPtr(ctx, 30 + s)[32];
    for (uint32_t& f : ctx->d.matrixChanged) f = 0;
    ctx->d.dirty = 0;
    EXPECT_EQ(N_SetAttr(base + 3, a), 16);  // load top
    EXPECT_EQ(std::memcmp(m0, a, 64), 0);
    EXPECT_EQ(ctx->d.dirty, NDIRTY_MATRIX);
    EXPECT_EQ(ctx->d.matrixChanged[2], s == 0 ? 1u : 0u) << s;
    EXPECT_EQ(ctx->d.matrixChanged[3], (s == 1 || s == 2) ? 1u : 0u) << s;
    // Push copies the top into slot 1, so the multiply changes only the copy and the pop finds a
    // again.
    EXPECT_EQ(N_SetAttr(base + 1, nullptr), 0);  // push
    EXPECT_EQ(index, 1u);
    EXPECT_EQ(std::memcmp(m0 + 16, a, 64), 0);
    EXPECT_EQ(N_SetAttr(base + 4, b), 16);  // multiply top
    float ab[16];
    // The operands do not commute, so this pins their order: as row-by-column products, a times b
    // starts 2, 0, 0, 10 and b times a starts 7, 10, 15, 5.
    _NMultMatrix(a, b, ab);
    EXPECT_EQ(std::memcmp(m0 + 16, ab, 64), 0);
    EXPECT_EQ(std::memcmp(stackTop(ctx, s), ab, 64), 0);
    EXPECT_EQ(N_SetAttr(base + 2, nullptr), 0);  // pop
    EXPECT_EQ(index, 0u);
    EXPECT_EQ(std::memcmp(stackTop(ctx, s), a, 64), 0);
    EXPECT_EQ(N_SetAttr(base + 5, b), 16);  // push and load
    EXPECT_EQ(index, 1u);
    EXPECT_EQ(std::memcmp(stackTop(ctx, s), b, 64), 0);
    // Runs while the index is 1, so it also shows that loading the bottom resets the index.
    EXPECT_EQ(N_SetAttr(base + 0, b), 16);  // load bottom
    EXPECT_EQ(index, 0u);
    EXPECT_EQ(std::memcmp(m0, b, 64), 0);
  }
}
