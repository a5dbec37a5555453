/*
 * Binds small images through N_BindAttrMap and checks the return code, the converted texels and
 * the texture fields derived in the context. The order of calls matters: attributes that shape the
 * texels, such as border colour, pixel transfer and index maps, are set before the bind, while
 * fields for the texture stage are read after a validate. Cases of one table run in the same
 * context, so each inherits the attributes and the bound image of the case before it. Colours are
 * expected scaled to 0..255 and alpha in 0..1.
 */
#include <cmath>
#include <functional>

#include "tex_support.h"
#include "zeb_fixture.h"

namespace {

class TexBindTest : public ZebTest {
 protected:
  void SetUp() override {
    ZebTest::SetUp();
    // Works off what the fixture's setup left dirty, so that derived values such as the channel
    // maxima exist before a test binds its first image.
    _NValidate(ctx, ctx->d.dirty);
  }
  void validate() { _NValidate(ctx, ctx->d.dirty); }
};

// The tests below multiply expected colours by 255; if this one fails, their failures follow from
// it.
TEST_F(TexBindTest, ChannelMaximaOfTheFixtureAre255) {
  EXPECT_EQ(ctx->d.channelMax[0], 255.0f);
  EXPECT_EQ(ctx->d.channelMax[1], 255.0f);
  EXPECT_EQ(ctx->d.channelMax[2], 255.0f);
}

// A re-bind of an unchanged level 0 converts nothing; any change of the image converts it
// again. A texel overwritten between the binds shows which happened.
TEST_F(TexBindTest, UnchangedLevelZeroConvertsOnceAndEveryChangeAgain) {
  struct Case {
    const char* name;
    uint32_t type, size;
    std::function<void(TexLevelImage&)> change;
  };
  // The byte case flips one bit in the red of pixel (7, 20), deep inside the image. The format
  // case leaves the pixels alone and changes only the record; three components a pixel still fit
  // in the buffer made for four.
  const Case cases[] = {
      {"one pixel of a byte image", 0, 64, [](TexLevelImage& l) { l.pixels[4 * (64 * 20 + 7)] ^= 1; }},
      {"the last row of a float image", 7, 4,
       [](TexLevelImage& l) {
         // These last four bytes are the alpha of pixel (3, 3). The fill below put 5/13 there, so
         // 0.75 is a real change.
         float v = 0.75f;
         std::memcpy(&l.pixels[l.pixels.size() - 4], &v, 4);
       }},
      {"two pixels swapped", 0, 64,
       [](TexLevelImage& l) {
         // A swap leaves the sum of the bytes as it was, so a comparison that ignored position
         // would miss it.
         for (int k = 0; k < 4; ++k) std::swap(l.pixels[k], l.pixels[4 + k]);
       }},
      {"the format", 0, 64, [](TexLevelImage& l) { l.record.formatCode = 7; }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    TexLevelImage l = texLevelImage(1, k.size, k.size, k.type, 8);
    // Neighbouring pixels differ by 28 in each byte, which makes the swap above a real change.
    for (size_t i = 0; i < l.pixels.size(); ++i) l.pixels[i] = uint8_t(i * 7 + 3);
    // The byte pattern would form arbitrary floats, so a float image is refilled with values from
    // 0 to 12/13.
    if (k.type == 7)
      for (size_t i = 0; i < l.pixels.size(); i += 4) {
        float v = float(i % 13) / 13.0f;
        std::memcpy(&l.pixels[i], &v, 4);
      }
    ASSERT_EQ(l.bind(), 0);
    // Colours are clamped before scaling, so no conversion can produce -5. The reference outlives
    // the re-binds because the block is kept while the image still fits.
    NTexel& probe = ctx->d.texLevels[0][0];
    probe.r = -5.0f;
    EXPECT_EQ(l.bind(), 0);
    EXPECT_EQ(probe.r, -5.0f) << "converted again";
    k.change(l);
    EXPECT_EQ(l.bind(), 0);
    // The probe is texel (0, 0) even where the change lies in the last row, so a change anywhere
    // must convert the whole level.
    EXPECT_NE(probe.r, -5.0f) << "change missed";
  }
}

TEST_F(TexBindTest, BorderTexelsComeFromTheBorderColourOrTheImage) {
  const float border2D[4] = {0.25f, 0.5f, 0.75f, 1.0f};
  // Has to precede the bind, which writes the border texels.
  N_SetAttr(161, border2D);
  TexLevelImage plain = filledRGBA(64, 64, 0, 255, 0, 0);
  ASSERT_EQ(plain.bind(), 0);
  // 64 interior texels and one border texel on each side make 66.
  EXPECT_EQ(ctx->d.texMemory->image.width, 66u);
  EXPECT_EQ(ctx->d.texMemory->image.height, 66u);
  EXPECT_EQ(ctx->d.texMemory->image.border, 1u);
  // A level pointer addresses the first interior texel, so the border has negative offsets: (-1,
  // -1) lies at -1 * 66 - 1 = -67.
  for (int32_t j = -1; j <= 64; ++j)
    for (int32_t i = -1; i <= 64; ++i) {
      const NTexel& t = boundTexel(ctx, 0, i, j);
      bool edge = i < 0 || j < 0 || i == 64 || j == 64;
      if (edge) {
        // Border texels keep the colour as it was set, in 0..1 and with packed 0, unlike the
        // interior, which is scaled by 255.
        ASSERT_EQ(t.r, 0.25f) << i << "," << j;
        ASSERT_EQ(t.b, 0.75f);
        ASSERT_EQ(t.a, 1.0f);
        ASSERT_EQ(t.packed, 0u);
      } else {
        ASSERT_EQ(t.r, 255.0f) << i << "," << j;
        ASSERT_EQ(t.packed, 0xffff0000u);
      }
    }
  // A 4 x 4 level with its own border: the border texels are the image's outer ring.
  TexLevelImage framed = texLevelImage(1, 6, 6, 0, 8, 0, 1);
  // Red holds the pixel's position in the 6 x 6 image, so corner (-1, -1) reads 0 and corner (4,
  // 4) reads 5 * 6 + 5 = 35.
  for (uint32_t p = 0; p < 36; ++p) framed.pixels[4 * p] = uint8_t(p);
  ASSERT_EQ(framed.bind(), 0);
  EXPECT_EQ(ctx->d.texWidth0, 4);
  for (int32_t j = -1; j <= 4; ++j)
    for (int32_t i = -1; i <= 4; ++i) EXPECT_FLOAT_EQ(boundTexel(ctx, 0, i, j).r, float((j + 1) * 6 + i + 1));
  // A 1-D level's border lies at the two ends of its one row.
  TexLevelImage line = texLevelImage(0, 6, 1, 0, 8, 0, 1);
  // Pixels 10 and 15 are the two border ends, at i = -1 and i = 4. The height stays 1, with no
  // border taken off it.
  for (uint32_t p = 0; p < 6; ++p) line.pixels[4 * p] = uint8_t(10 + p);
  ASSERT_EQ(line.bind(), 0);
  EXPECT_EQ(ctx->d.texWidth0, 4);
  EXPECT_EQ(ctx->d.texHeight0, 1);
  for (int32_t i = -1; i <= 4; ++i) EXPECT_FLOAT_EQ(boundTexel(ctx, 0, i, 0).r, float(11 + i));
}

// Levels above 0 must be the next halving of level 0 (never below 1) and lie in its chain.
TEST_F(TexBindTest, LevelsMustContinueTheChainOfLevelZero) {
  struct Case {
    uint32_t w0, h0, level, w, h;
    int result;
  };
  // 8 x 2 continues as 4 x 1, 2 x 1 and 1 x 1, each side stopping at 1. 8 x 8 ends with level 3,
  // so level 4 is refused although 1 x 1 looks plausible. Levels 2 and 3 bind directly after level
  // 0, so gaps in between are allowed.
  const Case cases[] = {
      {64, 64, 1, 16, 16, -1}, {64, 64, 1, 32, 32, 0}, {8, 2, 1, 4, 1, 0}, {8, 2, 2, 2, 1, 0},
      {8, 2, 3, 1, 1, 0},      {8, 8, 4, 1, 1, -1},    {2, 8, 3, 1, 1, 0},
      {2, 8, 2, 1, 2, 0},      {1, 1, 1, 1, 1, -1},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << k.w0 << "x" << k.h0 << " level " << k.level << " " << k.w << "x" << k.h);
    TexLevelImage base = filledRGBA(k.w0, k.h0, 0, 1, 2, 3);
    ASSERT_EQ(base.bind(), 0);
    TexLevelImage next = filledRGBA(k.w, k.h, k.level, 1, 2, 3);
    EXPECT_EQ(next.bind(), k.result);
    // One bit per bound level. Level 1 was bound under 8 x 2 and must be clear again in the last
    // case, so a new level 0 may not leave old bits behind.
    EXPECT_EQ((ctx->d.texBoundLevels >> k.level) & 1, k.result == 0 ? 1u : 0u);
  }
  // Without a level 0 nothing above it binds; nor a level of another type.
  N_UnbindAttrMap();
  // 4 x 4 would suit level 1 of an 8 x 8 image, so only the absent level 0 can be the reason for
  // the refusal.
  TexLevelImage orphan = filledRGBA(4, 4, 1, 1, 2, 3);
  EXPECT_EQ(orphan.bind(), -1);
  TexLevelImage base = filledRGBA(8, 8, 0, 1, 2, 3);
  ASSERT_EQ(base.bind(), 0);
  // The size is right for level 1 of the 8 x 8 base; only the type differs.
  TexLevelImage other = texLevelImage(1, 4, 4, 7, 8, 1);
  EXPECT_EQ(other.bind(), -1);
}

// Each component type's reading and each colour format's channels, with the colour clamp.
TEST_F(TexBindTest, UnpackRowsConvertEveryTypeAndColourFormat) {
  struct Case {
    uint32_t type, format;
    std::vector<uint8_t> pixel;
    float r, g, b, a;  // 0..1
  };
  auto f32 = [](std::initializer_list<float> v) {
    std::vector<uint8_t> out(v.size() * 4);
    std::memcpy(out.data(), std::data(v), out.size());
    return out;
  };
  // Multi-byte values are stored low byte first: ff 7f is 32767, and 32767 / 65535 = 0.49999237.
  // Signed and float values below 0 become 0, and floats above 1 become 1. Channels the format
  // lacks read 0, except alpha, which reads 1.
  const Case cases[] = {
      {0, 8, {255, 0, 51, 255}, 1, 0, 0.2f, 1},
      {1, 8, {127, 0x80, 0, 127}, 1, 0, 0, 1},
      {3, 7, {0xff, 0xff, 0, 0, 0xff, 0x7f}, 1, 0, 0.49999237f, 1},
      {4, 9, {0xff, 0x7f}, 1, 1, 1, 1},
      {5, 6, {0xff, 0xff, 0xff, 0xff}, 0, 0, 0, 1},
      {6, 10, {0, 0, 0, 0x40, 0, 0, 0, 0xc0}, 0.5f, 0.5f, 0.5f, 0},
      {7, 8, f32({2.0f, 0.5f, -1.0f, 3.0f}), 1, 0.5f, 0, 1},
      {7, 3, f32({0.25f}), 0.25f, 0, 0, 1},
      {7, 4, f32({0.25f}), 0, 0.25f, 0, 1},
      {7, 5, f32({0.25f}), 0, 0, 0.25f, 1},
      {7, 6, f32({0.25f}), 0, 0, 0, 0.25f},
      {7, 10, f32({0.25f, 0.75f}), 0.25f, 0.25f, 0.25f, 0.75f},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << "type " << k.type << " format " << k.format);
    TexLevelImage l = texLevelImage(1, 1, 1, k.type, k.format);
    // Checks the case's byte count against the helper's size tables before its pixels replace the
    // zeroed ones.
    ASSERT_EQ(l.pixels.size(), k.pixel.size());
    l.pixels = k.pixel;
    ASSERT_EQ(l.bind(), 0);
    const NTexel& t = boundTexel(ctx, 0, 0, 0);
    EXPECT_FLOAT_EQ(t.r, k.r * 255.0f);
    EXPECT_FLOAT_EQ(t.g, k.g * 255.0f);
    EXPECT_FLOAT_EQ(t.b, k.b * 255.0f);
    EXPECT_FLOAT_EQ(t.a, k.a);
    // Alpha, red, green and blue from the top byte down, each cut to an integer: 0.5 * 255 = 127.5
    // packs as 127.
    EXPECT_EQ(t.packed, uint32_t(int32_t(k.a * 255.0f)) << 24 | uint32_t(int32_t(k.r * 255.0f)) << 16 |
                            uint32_t(int32_t(k.g * 255.0f)) << 8 | uint32_t(int32_t(k.b * 255.0f)));
  }
}

// GL's component counts: 1 luminance, 2 luminance and alpha, 3 RGB, 4 RGBA; alpha 1.0 where
// the count has none.
TEST_F(TexBindTest, ComponentCountDecidesTheTexelChannels) {
  struct Case {
    uint32_t components;
    float r, g, b, a;
  };
  // Luminance is the image's red, 51, copied to all three colours. The source alpha 102 / 255 =
  // 0.4 survives only with 2 or 4 components.
  const Case cases[] = {{1, 51, 51, 51, 1}, {2, 51, 51, 51, 0.4f}, {3, 51, 102, 153, 1}, {4, 51, 102, 153, 0.4f}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.components);
    TexLevelImage l = filledRGBA(2, 2, 0, 51, 102, 153, 102);
    l.record.components = k.components;
    ASSERT_EQ(l.bind(), 0);
    const NTexel& t = boundTexel(ctx, 0, 1, 1);
    EXPECT_FLOAT_EQ(t.r, k.r);
    EXPECT_FLOAT_EQ(t.g, k.g);
    EXPECT_FLOAT_EQ(t.b, k.b);
    EXPECT_FLOAT_EQ(t.a, k.a);
    EXPECT_EQ(_NTexComponents(ctx), k.components);
  }
}

// Scale, bias and the colour maps act on a texture image as on DrawPixels.
TEST_F(TexBindTest, PixelTransferAppliesToTheImage) {
  const float half = 0.5f, quarter = 0.25f, two = 2.0f;
  N_SetAttr(140, &half);     // red scale
  N_SetAttr(146, &quarter);  // green bias
  N_SetAttr(143, &two);      // alpha scale
  // Red becomes 1 * 0.5 * 255 = 127.5 and green (0 + 0.25) * 255 = 63.75. Alpha is 153 / 255 =
  // 0.6, doubled to 1.2 and clamped to 1.
  TexLevelImage l = filledRGBA(1, 1, 0, 255, 0, 255, 153);
  ASSERT_EQ(l.bind(), 0);
  const NTexel& t = boundTexel(ctx, 0, 0, 0);
  EXPECT_FLOAT_EQ(t.r, 127.5f);
  EXPECT_FLOAT_EQ(t.g, 63.75f);
  EXPECT_FLOAT_EQ(t.b, 255.0f);
  EXPECT_FLOAT_EQ(t.a, 1.0f);
  // Through the maps: red 1.0 * 0.5 picks entry (int)(3 * 0.5 + 0.5) = 2 of four.
  uint32_t red[4] = {W(0.0f), W(0.1f), W(0.2f), W(0.3f)};
  NPixelMapArg map{6, 4, red};
  N_SetPixelMaps(1, &map);
  N_SetAttrWord(136, 1);
  l.pixels[2] = 254;  // a changed image, converted again
  ASSERT_EQ(l.bind(), 0);
  EXPECT_FLOAT_EQ(boundTexel(ctx, 0, 0, 0).r, 0.2f * 255.0f);
}

TEST_F(TexBindTest, LevelBiasIsTheCrossoverOfLinearMagnification) {
  struct Case {
    uint32_t mag, min;
    float bias;
  };
  // Only magnification 1 together with minification 2 or 3 gives 0.5.
  const Case cases[] = {{1, 2, 0.5f}, {1, 3, 0.5f}, {1, 4, 0}, {1, 5, 0}, {0, 2, 0}, {0, 3, 0}, {1, 0, 0}};
  for (const Case& k : cases) {
    N_SetAttrWord(159, k.mag);
    N_SetAttrWord(158, k.min);
    // The filter values double as the fill colour, so each case has a different image and no bind
    // is passed over as unchanged.
    TexLevelImage l = filledRGBA(4, 4, 0, uint8_t(k.mag), uint8_t(k.min), 0);
    ASSERT_EQ(l.bind(), 0);
    EXPECT_EQ(ctx->d.texLevelBias, k.bias) << k.mag << " " << k.min;
    validate();
    // The bind sets the bias, and validation carries it over into the crossover.
    EXPECT_EQ(ctx->d.texCrossover, k.bias);
  }
}

// Stencil and depth images, and bitmaps of a colour format, leave no texture bound.
TEST_F(TexBindTest, ImagesWithoutColourLeaveNothingBound) {
  struct Case {
    const char* name;
    uint32_t type, format;
  };
  const Case cases[] = {{"stencil", 0, 1}, {"depth", 0, 2}, {"RGBA bitmap", 2, 8}, {"type 8", 8, 8}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // Messages pile up, so each case starts empty and has to produce its own.
    ZebSeams::messages.clear();
    N_SetAttrWord(152, 1);
    N_SetAttrWord(158, 0);
    TexLevelImage rgba = filledRGBA(4, 4, 0, 1, 2, 3);
    // A good image comes first, so the refused one has something to clear: feature bit 0x400 must
    // go from set to unset.
    ASSERT_EQ(rgba.bind(), 0);
    validate();
    EXPECT_TRUE(ctx->d.feature[0] & 0x400);
    // The helper looks the type up in a table of eight, so type 8 is built as type 0 and its real
    // code written into the record afterwards.
    TexLevelImage image = texLevelImage(1, 4, 4, k.type < 8 ? k.type : 0, k.format, 0, 0, 1);
    image.record.typeCode = k.type;
    EXPECT_EQ(image.bind(), -1);
    EXPECT_NE(ZebSeams::messages.find("unsupported format (N_BindAttrMap 115)\n"), std::string::npos);
    validate();
    EXPECT_FALSE(ctx->d.feature[0] & 0x400);
    EXPECT_EQ(_NTexComponents(ctx), 0u);
  }
}

// Colour indexes, bitmaps among them, take the index shift and offset and the index-to-colour maps.
TEST_F(TexBindTest, ColourIndexImagesBindThroughTheIndexMaps) {
  // The maps have 4, 2, 1 and 4 entries, and an index wraps at each map's own size. Index 13 reads
  // red[13 & 3] = red[1] = 0.25 and green[13 & 1] = green[1] = 0.6; the single blue entry answers
  // every index.
  const uint32_t red[4] = {W(0.0f), W(0.25f), W(0.5f), W(1.0f)};
  const uint32_t green[2] = {W(0.2f), W(0.6f)};
  const uint32_t blue[1] = {W(1.0f)};
  const uint32_t alpha[4] = {W(1.0f), W(0.5f), W(0.0f), W(0.5f)};
  const NPixelMapArg maps[4] = {{2, 4, red}, {3, 2, green}, {4, 1, blue}, {5, 4, alpha}};
  N_SetPixelMaps(4, maps);
  struct Case {
    const char* name;
    uint32_t type;
    std::vector<uint8_t> pixels;  // two texels
    int32_t shift, offset;
    uint32_t index[2];            // after shift and offset
  };
  // A positive shift goes left and a negative one right, with the offset added afterwards: 6
  // becomes (6 << 1) + 1 = 13, and the short 8 shifted by -2 becomes 2. Bitmap bits are read from
  // the top, so 0x40 gives 0, then 1.
  const Case cases[] = {
      {"bytes", 0, {1, 6}, 0, 0, {1, 6}},
      {"shifted and offset", 0, {1, 6}, 1, 1, {3, 13}},
      {"shorts shifted right", 3, {8, 0, 4, 0}, -2, 0, {2, 1}},
      {"bitmap", 2, {0x40}, 0, 0, {0, 1}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    N_SetAttrWord(138, uint32_t(k.shift));
    N_SetAttrWord(139, uint32_t(k.offset));
    TexLevelImage l = texLevelImage(1, 2, 1, k.type, 0);
    // bind() takes the vector's address when called, so the buffer may be replaced up to that
    // point. The two bitmap texels need just one byte.
    l.pixels = k.pixels;
    N_UnbindAttrMap();  // the same image under another transfer state
    ASSERT_EQ(l.bind(), 0);
    for (int32_t i = 0; i < 2; ++i) {
      const uint32_t j = k.index[i];
      const NTexel& t = boundTexel(ctx, 0, i, 0);
      EXPECT_FLOAT_EQ(t.r, asFloat(red[j & 3]) * 255.0f) << i;
      EXPECT_FLOAT_EQ(t.g, asFloat(green[j & 1]) * 255.0f) << i;
      EXPECT_FLOAT_EQ(t.b, 255.0f) << i;
      EXPECT_FLOAT_EQ(t.a, asFloat(alpha[j & 3])) << i;
    }
  }
}

// The parameters of the bound image's dimension, as the texture stage reads them.
TEST_F(TexBindTest, ParametersFollowTheBoundDimension) {
  struct Case {
    uint32_t is2D, components, mode, wrapS, wrapT;
    NStageProc env;
    uint32_t repeatS, repeatT;
    float borderAlpha;
  };
  // Wrap 0 means repeat and wrap 1 does not. For a 1-D image repeatT follows wrapS and ignores
  // wrapT: wrapS 1 with wrapT 0 expects 0 for both. Mode 1 picks its procedure by component count,
  // and border alpha is 1 where the count has no alpha.
  const Case cases[] = {
      {1, 4, 1, 0, 1, _NTexEnvDecal4, 1, 0, 0.5f}, {1, 3, 1, 1, 0, _NTexEnvDecal3, 0, 1, 1.0f},
      {1, 2, 0, 0, 0, _NTexEnvModulate, 1, 1, 0.5f}, {0, 1, 2, 1, 0, _NTexEnvBlend, 0, 0, 1.0f},
      {0, 4, 2, 0, 1, _NTexEnvBlend, 1, 1, 0.5f},
  };
  const float env[4] = {1.0f, 0.5f, 0.0f, 0.25f};
  const float border[4] = {0.2f, 0.4f, 0.6f, 0.5f};
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << "2D " << k.is2D << " components " << k.components);
    N_SetAttr(k.is2D ? 165 : 164, env);
    N_SetAttr(k.is2D ? 161 : 160, border);
    N_SetAttrWord(k.is2D ? 163 : 162, k.mode);
    N_SetAttrWord(k.is2D ? 154 : 153, k.wrapS);
    N_SetAttrWord(155, k.wrapT);
    // The two filters get different values, so a mix-up of minification and magnification shows in
    // the samplers.
    N_SetAttrWord(k.is2D ? 158 : 156, 4);
    N_SetAttrWord(k.is2D ? 159 : 157, 0);
    TexLevelImage l = filledRGBA(4, k.is2D ? 4 : 1, 0, 9, 9, 9, 9, k.is2D);
    l.record.components = k.components;
    ASSERT_EQ(l.bind(), 0);
    validate();
    const NDerivedState& d = ctx->d;
    EXPECT_EQ(d.texEnvProc, k.env);
    EXPECT_EQ(d.textureWord, k.mode);
    EXPECT_EQ(d.texRepeatS, k.repeatS);
    EXPECT_EQ(d.texRepeatT, k.repeatT);
    EXPECT_EQ(d.texMinFilter, 4u);
    EXPECT_EQ(d.texMagFilter, 0u);
    EXPECT_EQ(d.texMinSampler, _NTexSampleLinear);
    EXPECT_EQ(d.texMagSampler, _NTexSampleNearest);
    // The environment colour is scaled by 255 with its alpha left alone, while the border colour
    // below stays in 0..1.
    EXPECT_FLOAT_EQ(d.texEnvColor[0], 255.0f);
    EXPECT_FLOAT_EQ(d.texEnvColor[1], 127.5f);
    EXPECT_FLOAT_EQ(d.texEnvColor[3], 0.25f);
    // With one or two components the border's red, 0.2, serves as luminance and so appears in
    // green.
    EXPECT_FLOAT_EQ(d.texBorderColor[1], k.components <= 2 ? 0.2f : 0.4f);
    EXPECT_FLOAT_EQ(d.texBorderColor[3], k.borderAlpha);
  }
}

// The block stays while images fit; the context's destruction frees it.
TEST_F(TexBindTest, BlockIsReusedWhileImagesFit) {
  TexLevelImage big = filledRGBA(16, 16, 0, 1, 2, 3);
  ASSERT_EQ(big.bind(), 0);
  NTexMemory* block = ctx->d.texMemory;
  TexLevelImage small = filledRGBA(4, 8, 0, 4, 5, 6);
  ASSERT_EQ(small.bind(), 0);
  EXPECT_EQ(ctx->d.texMemory, block);
  // The longer side decides the count: 8, 4, 2, 1 makes four levels.
  EXPECT_EQ(ctx->d.texLevelCount, 4u);
  EXPECT_EQ(boundTexel(ctx, 0, 3, 7).r, 4.0f);
  // 32 x 2 has fewer texels than 16 x 16, yet it is wider than the block, so the allocated width
  // has to grow to 32.
  TexLevelImage wide = filledRGBA(32, 2, 0, 7, 8, 9);
  ASSERT_EQ(wide.bind(), 0);
  EXPECT_EQ(ctx->d.texAllocWidth, 32);
  EXPECT_EQ(ctx->d.texLevelCount, 6u);
  // Called directly because the context must still exist for its pointer and level bits to be read
  // afterwards.
  _NFreeTexMemory(ctx);
  EXPECT_EQ(ctx->d.texMemory, nullptr);
  EXPECT_EQ(ctx->d.texBoundLevels, 0u);
}

}  // namespace
