#include <cmath>
#include <limits>

#include "tex_support.h"
#include "zeb_fixture.h"

namespace {

int stageCalls = 0;
void nextStage(NContext*, NPipeStage*) { ++stageCalls; }

class TextureTest : public ZebTest {
 protected:
  void SetUp() override {
    ZebTest::SetUp();
    N_SetAttrWord(152, 1);
    node = &ctx->pipes[0].front;
    node->next[36] = nextStage;
    cpd = node->pCommonPipeData;
    cpd->opcode = 67;
    cpd->spanSetup = &setup;
    stageCalls = 0;
  }
  // Filters and wrap of the 2-D texture, then validation.
  void params(uint32_t min, uint32_t mag, uint32_t wrap = 0) {
    N_SetAttrWord(158, min);
    N_SetAttrWord(159, mag);
    N_SetAttrWord(154, wrap);
    N_SetAttrWord(155, wrap);
    validate();
  }
  void validate() { _NValidate(ctx, ctx->d.dirty); }
  // A luminance level whose texel (i, j) has red i + 8 j (or the given value everywhere).
  static TexLevelImage ramp(uint32_t w, uint32_t h, uint32_t level = 0, int value = -1) {
    TexLevelImage l = texLevelImage(1, w, h, 0, 9, level, 0, 1);
    for (uint32_t j = 0; j < h; ++j)
      for (uint32_t i = 0; i < w; ++i) l.pixels[j * w + i] = uint8_t(value >= 0 ? value : int(i + 8 * j));
    return l;
  }
  void span(std::initializer_list<float> s, float t = 0.0f, float q = 1.0f) {
    NSpan& sp = cpd->span;
    sp.length = int32_t(s.size());
    int32_t i = 0;
    for (float v : s) {
      sp.pS[i] = v;
      sp.pT[i] = t;
      sp.pQ[i] = q;
      sp.pRed[i] = sp.pGreen[i] = sp.pBlue[i] = 255.0f;
      sp.pAlpha[i] = 1.0f;
      ++i;
    }
  }
  // The texel red each fragment got (the ramp's texel number).
  float texelRed(int32_t i) const { return cpd->span.pS[i]; }
  void run() { _NSpanTexture(ctx, node); }
  // The triangle's level of detail from the set-up gradients (none: magnification).
  void primitiveLevel() { _NTexLevelOfDetailTriangle(ctx, node); }

  NPipeStage* node = nullptr;
  CommonPipeData* cpd = nullptr;
  NSpanSetup setup{};
};

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// REPEAT keeps the fraction (1.0 stays 1.0), CLAMP limits to [0, 1]; an 8-texel row under the
// nearest sampler shows where each s lands: column trunc(7 s + 0.5).
TEST_F(TextureTest, WrapModesBringCoordinatesIntoTheUnitRange) {
  TexLevelImage l = ramp(8, 1);
  ASSERT_EQ(l.bind(), 0);
  struct Case {
    uint32_t wrap;
    float s;
    float column;
  };
  const Case cases[] = {{0, 1.25f, 2}, {0, -0.25f, 5}, {0, 2.0f, 0}, {0, 1.0f, 7}, {0, 0.5f, 4},
                        {1, -0.5f, 0}, {1, 1.5f, 7},   {1, 0.25f, 2}};
  for (const Case& k : cases) {
    params(0, 0, k.wrap);
    ctx->d.compositeAffine = 1;
    primitiveLevel();
    span({k.s});
    run();
    EXPECT_FLOAT_EQ(texelRed(0), k.column) << "wrap " << k.wrap << " s " << k.s;
  }
  EXPECT_EQ(stageCalls, int(std::size(cases)));
}

TEST_F(TextureTest, PerspectiveDividesByQUnlessTheCompositeIsAffine) {
  TexLevelImage l = ramp(8, 1);
  ASSERT_EQ(l.bind(), 0);
  params(0, 0, 1);
  ctx->d.compositeAffine = 0;
  primitiveLevel();
  span({0.25f, 0.5f}, 0.0f, 2.0f);
  cpd->span.pQ[1] = -0.0f;  // q of zero: s stays as interpolated
  run();
  EXPECT_FLOAT_EQ(texelRed(0), 1.0f);  // s = 0.125
  EXPECT_FLOAT_EQ(texelRed(1), 4.0f);
  ctx->d.compositeAffine = 1;
  span({0.25f}, 0.0f, 2.0f);
  run();
  EXPECT_FLOAT_EQ(texelRed(0), 2.0f);
}

// The per-primitive nearest rounds (W - 1) s, the per-fragment one truncates W s.
TEST_F(TextureTest, NearestSamplersOfBothForms) {
  TexLevelImage l = ramp(8, 1);
  ASSERT_EQ(l.bind(), 0);
  params(0, 0);
  NTexLevel& tl = nLib.texLevel;
  tl.lambda = 0.0f;
  _NTexChooseFilter(ctx, &tl);
  struct Case {
    float s, nearest, fragment;
  };
  for (const Case& k : {Case{0.5f, 4, 4}, Case{0.99f, 7, 7}, Case{0.6f, 4, 4}, Case{0.1f, 1, 0}}) {
    span({k.s});
    _NTexSampleNearest(ctx, node, &tl);
    EXPECT_FLOAT_EQ(texelRed(0), k.nearest) << k.s;
    span({k.s}, 0.0f, 0.0f);
    _NTexSampleFragments(ctx, node, &tl);
    EXPECT_FLOAT_EQ(texelRed(0), k.fragment) << k.s;
  }
}

TEST_F(TextureTest, LinearSamplersWeighTheirNeighbours) {
  TexLevelImage base = texLevelImage(1, 2, 2, 0, 9, 0, 0, 1);
  base.pixels = {0, 100, 200, 255};
  ASSERT_EQ(base.bind(), 0);
  TexLevelImage top = ramp(1, 1, 1, 50);
  ASSERT_EQ(top.bind(), 0);
  params(5, 1);
  NTexLevel& tl = nLib.texLevel;
  struct Case {
    float s, t, lambda, red;
  };
  const Case cases[] = {
      {0.5f, 0.0f, 0.0f, 50.0f},     {0.25f, 0.0f, 0.0f, 25.0f}, {1.0f, 1.0f, 0.0f, 255.0f},
      {0.5f, 0.5f, 0.0f, 138.75f},   {0.0f, 0.0f, 0.4f, 20.0f},  {1.0f, 0.0f, 0.5f, 75.0f},
      {0.5f, 0.5f, 1.0f, 50.0f},
  };
  for (const Case& k : cases) {
    tl.lambda = k.lambda;
    _NTexChooseFilter(ctx, &tl);
    span({k.s}, k.t);
    ctx->d.texSampler(ctx, node, &tl);
    EXPECT_FLOAT_EQ(texelRed(0), k.red) << k.s << "," << k.t << " lambda " << k.lambda;
  }
  // Nearest in each of the two levels, without rounding.
  params(3, 0);
  tl.lambda = 0.25f;
  _NTexChooseFilter(ctx, &tl);
  EXPECT_EQ(ctx->d.texSampler, _NTexSampleNearestMipLinear);
  span({0.9f}, 0.9f);
  ctx->d.texSampler(ctx, node, &tl);
  EXPECT_FLOAT_EQ(texelRed(0), 0.0f + (50.0f - 0.0f) * 0.25f);
}

// Level, row sizes, filter and sampler from lambda, on an 8 x 2 chain (m = 3).
TEST_F(TextureTest, ChooseFilterPicksLevelsAndSampler) {
  uint32_t sizes[4][2] = {{8, 2}, {4, 1}, {2, 1}, {1, 1}};
  for (uint32_t k = 0; k < 4; ++k) {
    TexLevelImage l = ramp(sizes[k][0], sizes[k][1], k, int(10 * k));
    ASSERT_EQ(l.bind(), 0);
  }
  struct Case {
    uint32_t min, mag;
    float lambda;
    uint32_t filter;
    int32_t level, rowLength, rowCount, level2, rowLength2;
    NTexSampleProc sampler;
  };
  const Case cases[] = {
      {3, 1, 0.4f, 1, 0, 10, 4, -1, 0, _NTexSampleLinear},
      {5, 1, 0.4f, 5, 0, 10, 4, 1, 6, _NTexSampleLinearMipLinear},
      {3, 1, 0.6f, 3, 0, 10, 4, 1, 6, _NTexSampleNearestMipLinear},
      {2, 0, 5.0f, 2, 3, 3, 3, -1, 0, _NTexSampleNearest},
      {2, 0, 1.0f, 2, 1, 6, 3, -1, 0, _NTexSampleNearest},
      {2, 0, 2.6f, 2, 3, 3, 3, -1, 0, _NTexSampleNearest},
      {4, 0, 0.5f, 4, 0, 10, 4, -1, 0, _NTexSampleLinear},
      {3, 0, 3.0f, 3, 3, 3, 3, 3, 3, _NTexSampleNearestMipLinear},
      {3, 0, 1.5f, 3, 1, 6, 3, 2, 4, _NTexSampleNearestMipLinear},
      {1, 0, 4.0f, 1, 0, 10, 4, -1, 0, _NTexSampleLinear},
      {0, 1, -2.0f, 1, 0, 10, 4, -1, 0, _NTexSampleLinear},
      // NaN and huge values stay inside the level table.
      {2, 0, kNaN, 2, 0, 10, 4, -1, 0, _NTexSampleNearest},
      {5, 0, kNaN, 5, 3, 3, 3, 3, 3, _NTexSampleLinearMipLinear},
      {4, 0, 1e30f, 4, 3, 3, 3, -1, 0, _NTexSampleLinear},
      {5, 0, kInf, 5, 3, 3, 3, 3, 3, _NTexSampleLinearMipLinear},
  };
  NTexLevel& tl = nLib.texLevel;
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << "min " << k.min << " mag " << k.mag << " lambda " << k.lambda);
    params(k.min, k.mag);
    tl = NTexLevel{};
    tl.level2 = -1;
    tl.lambda = k.lambda;
    _NTexChooseFilter(ctx, &tl);
    EXPECT_EQ(tl.filter, k.filter);
    EXPECT_EQ(tl.level, k.level);
    EXPECT_EQ(tl.rowLength, k.rowLength);
    EXPECT_EQ(tl.rowCount, k.rowCount);
    EXPECT_EQ(tl.level2, k.level2);
    if (k.level2 >= 0) {
      EXPECT_EQ(tl.rowLength2, k.rowLength2);
    }
    EXPECT_EQ(ctx->d.texSampler, k.sampler);
  }
}

// lambda = log2(rho) of the texel-space scale; rho of zero (or NaN) gives 0.
TEST_F(TextureTest, LevelOfDetailOfTrianglesLinesAndFragments) {
  uint32_t sizes[4] = {8, 4, 2, 1};
  for (uint32_t k = 0; k < 4; ++k) {
    TexLevelImage l = ramp(sizes[k], sizes[k], k);
    ASSERT_EQ(l.bind(), 0);
  }
  params(5, 0);
  NTexLevel& tl = nLib.texLevel;
  struct Tri {
    float dsdx, dsdy, dtdx, dtdy, lambda;
  };
  for (const Tri& k : {Tri{0.25f, 0, 0, 0.5f, 2.0f}, Tri{0.5f, 0, 0, 0.25f, 2.0f}, Tri{0.125f, 0, 0, 0, 0.0f},
                       Tri{0.0f, 0.0f, 0.0f, 0.0f, -1.0f}, Tri{kNaN, 0, 0, 0, -1.0f}}) {
    setup = NSpanSetup{};
    setup.dsdx = k.dsdx;
    setup.dsdy = k.dsdy;
    setup.dtdx = k.dtdx;
    setup.dtdy = k.dtdy;
    _NTexLevelOfDetailTriangle(ctx, node);
    if (k.lambda < 0)
      EXPECT_LT(tl.lambda, -60.0f);  // the y scale, by the core's square root of 0: about 3.4e-21
    else
      EXPECT_NEAR(tl.lambda, k.lambda, 1e-5f) << k.dsdx << " " << k.dtdy;
  }
  struct Line {
    float dsdx, dsdy, dtdx, dtdy;
    int32_t dx, dy;
    float lambda;
  };
  for (const Line& k : {Line{0.25f, 0, 0, 0, 10, 0, 1.0f}, Line{0, 0.5f, 0, 0, 0, -7, 2.0f},
                        Line{0.25f, 0, 0, 0.25f, 3, 4, 1.0f}, Line{0, 0, 0, 0, 5, 5, 0.0f},
                        Line{1, 1, 1, 1, 0, 0, 0.0f}}) {
    _NTexLevelOfDetailLine(ctx, &tl, k.dsdx, k.dsdy, k.dtdx, k.dtdy, k.dx, k.dy);
    EXPECT_NEAR(tl.lambda, k.lambda, 1e-5f) << k.dx << "," << k.dy;
  }
  for (float rho2 : {16.0f, 4.0f}) {
    _NTexLevelOfDetailFragment(ctx, node, rho2);
    EXPECT_NEAR(tl.lambda, 0.5f * std::log2(rho2), 1e-5f);
    EXPECT_EQ(tl.level, int32_t(tl.lambda));
    EXPECT_EQ(tl.level2, tl.level + 1);
  }
}

// The texture-blend pass reads the nearest texel's packed word and its alpha.
TEST_F(TextureTest, PackedLookupGivesTheTexelWord) {
  TexLevelImage l = filledRGBA(2, 1, 0, 0x11, 0x22, 0x33, 0xff);
  l.pixels[4] = 0x44;
  l.pixels[7] = 0;
  ASSERT_EQ(l.bind(), 0);
  params(0, 0);
  primitiveLevel();
  uint32_t words[2] = {};
  span({0.0f, 1.0f});
  _NTexSamplePacked(ctx, node, &nLib.texLevel, words);
  EXPECT_EQ(words[0], 0xff112233u);
  EXPECT_EQ(words[1], 0x00442233u);
  EXPECT_EQ(cpd->span.pTexAlpha[0], 1.0f);
  EXPECT_EQ(cpd->span.pTexAlpha[1], 0.0f);
}

// r, g, b, a the fragment, tr .. ta the texel, on 8-bit channels.
TEST_F(TextureTest, EnvironmentsCombineFragmentAndTexel) {
  const float env[4] = {1.0f, 0.0f, 0.5f, 1.0f};
  N_SetAttr(165, env);
  TexLevelImage l = ramp(2, 2);
  ASSERT_EQ(l.bind(), 0);
  params(0, 0);
  struct Case {
    NStageProc proc;
    float r, a, tr, ta;
    float outR, outA;
  };
  const Case cases[] = {
      {_NTexEnvModulate, 255, 0.5f, 255, 0.5f, 255, 0.25f}, {_NTexEnvModulate, 255, 1, 128, 1, 128, 1},
      {_NTexEnvDecal3, 10, 0.5f, 200, 0.25f, 200, 0.5f},     {_NTexEnvDecal4, 10, 0.5f, 200, 0, 10, 0},
      {_NTexEnvDecal4, 10, 0.5f, 200, 1, 200, 1},            {_NTexEnvDecal4, 10, 0.5f, 210, 0.5f, 110, 0.5f},
      {_NTexEnvBlend, 55, 0.5f, 51, 0.5f, 95, 0.25f},        {_NTexEnvBlend, 55, 1, 0, 1, 55, 1},
  };
  for (const Case& k : cases) {
    NSpan& sp = cpd->span;
    sp.length = 1;
    sp.pRed[0] = k.r;
    sp.pGreen[0] = 100;
    sp.pAlpha[0] = k.a;
    sp.pS[0] = k.tr;
    sp.pT[0] = 0;
    sp.pQ[0] = 0;
    sp.pTexAlpha[0] = k.ta;
    k.proc(ctx, node);
    EXPECT_FLOAT_EQ(sp.pRed[0], k.outR) << &k - cases;
    EXPECT_FLOAT_EQ(sp.pAlpha[0], k.outA) << &k - cases;
  }
}

// Coordinates and lambdas that are NaN, infinite or far outside the texture (q near 0, s of
// 1e10) read texels of the level and levels of the chain, under every filter.
TEST_F(TextureTest, NaNAndHugeCoordinatesStayInsideTheTexture) {
  uint32_t sizes[3] = {4, 2, 1};
  for (uint32_t k = 0; k < 3; ++k) {
    TexLevelImage l = ramp(sizes[k], sizes[k], k, int(100 + 10 * k));
    ASSERT_EQ(l.bind(), 0);
  }
  const float odd[] = {kNaN, kInf, -kInf, 1e10f, -1e10f, 3e38f, -3e38f, 0.5f};
  setup.dsdx = kNaN;
  setup.dtdy = 1e30f;
  setup.dqdx = kInf;
  for (uint32_t wrap = 0; wrap < 2; ++wrap)
    for (uint32_t filter = 0; filter < 6; ++filter)
      for (uint32_t affine = 0; affine < 2; ++affine) {
        SCOPED_TRACE(testing::Message() << "wrap " << wrap << " filter " << filter << " affine " << affine);
        params(filter, filter & 1);
        ctx->d.compositeAffine = affine;
        nLib.texLevel.lambda = kNaN;
        _NTexChooseFilter(ctx, &nLib.texLevel);
        NSpan& sp = cpd->span;
        sp.length = 0;
        for (float s : odd)
          for (float t : odd)
            for (float q : {1.0f, 1e-38f, kNaN}) {
              int32_t i = sp.length++;
              sp.pS[i] = s;
              sp.pT[i] = t;
              sp.pQ[i] = q;
            }
        run();
        for (int32_t i = 0; i < sp.length; ++i) {
          ASSERT_GE(sp.pS[i], 0.0f) << i;  // also false for NaN
          ASSERT_LE(sp.pS[i], 255.0f) << i;
        }
      }
  for (float rho2 : {kNaN, kInf, 1e38f, -1.0f}) {
    _NTexLevelOfDetailFragment(ctx, node, rho2);
    EXPECT_GE(nLib.texLevel.level, 0);
    EXPECT_LE(nLib.texLevel.level, 2);
  }
}

// Polygons with a mipmap minification filter and perspective take lambda per fragment from
// the set-up gradients; points and polygon outlines keep the choice their rasteriser made.
TEST_F(TextureTest, PerFragmentLevelOfDetailOnlyForFilledPolygons) {
  uint32_t sizes[3] = {4, 2, 1};
  for (uint32_t k = 0; k < 3; ++k) {
    TexLevelImage l = ramp(sizes[k], sizes[k], k, int(10 + 10 * k));
    ASSERT_EQ(l.bind(), 0);
  }
  params(2, 0);
  ctx->d.compositeAffine = 0;
  setup = NSpanSetup{};
  setup.dsdx = 0.5f;  // two texels a pixel on level 0: lambda 1
  struct Case {
    uint32_t opcode, feature;
    float red;
  };
  for (const Case& k : {Case{67, 0, 20}, Case{66, 0, 20}, Case{63, 0, 10}, Case{67, 0x100000, 10},
                        Case{67, 0x10000, 10}}) {
    nLib.texLevel.lambda = 0.0f;
    _NTexChooseFilter(ctx, &nLib.texLevel);
    cpd->opcode = k.opcode;
    node->feature = k.feature;
    span({0.5f, 0.25f});
    run();
    EXPECT_FLOAT_EQ(texelRed(0), k.red) << k.opcode << " " << k.feature;
    EXPECT_FLOAT_EQ(texelRed(1), k.red);
  }
}

// A mipmap filter needs every level of the chain; GL 1.0 draws untextured without them, and
// without a level 0 under any filter.
TEST_F(TextureTest, IncompleteChainsLeaveTheTextureOff) {
  auto textured = [&] {
    validate();
    return (ctx->d.feature[0] & 0x400) != 0;
  };
  TexLevelImage level0 = ramp(8, 2);
  TexLevelImage level1 = ramp(4, 1, 1), level2 = ramp(2, 1, 2), level3 = ramp(1, 1, 3);
  ASSERT_EQ(level0.bind(), 0);
  params(0, 0);
  EXPECT_TRUE(textured());
  params(2, 0);
  EXPECT_FALSE(textured());
  ASSERT_EQ(level1.bind(), 0);
  ASSERT_EQ(level2.bind(), 0);
  EXPECT_FALSE(textured());
  ASSERT_EQ(level3.bind(), 0);
  EXPECT_TRUE(textured());
  // A new level 0 makes the levels behind it leftovers of the old chain.
  level0.pixels[3] = 99;
  ASSERT_EQ(level0.bind(), 0);
  EXPECT_FALSE(textured());
  for (TexLevelImage* l : {&level1, &level2, &level3}) ASSERT_EQ(l->bind(), 0);
  EXPECT_TRUE(textured());
  // A level refused later takes its place out of the chain.
  TexLevelImage wrong = ramp(2, 2, 2);
  EXPECT_EQ(wrong.bind(), -1);
  EXPECT_FALSE(textured());
  // A smaller level 0 in the same block: the old levels are not its chain.
  ASSERT_EQ(level2.bind(), 0);
  TexLevelImage small = ramp(2, 2);
  ASSERT_EQ(small.bind(), 0);
  EXPECT_FALSE(textured());
  // The request layer drops its levels: nothing stays bound.
  ASSERT_EQ(level0.bind(), 0);
  params(0, 0);
  EXPECT_TRUE(textured());
  N_UnbindAttrMap();
  EXPECT_FALSE(textured());
}

}  // namespace
