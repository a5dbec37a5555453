// Colour stages on hand-filled spans: what the next stage and the writer slots see.
#include <array>
#include <cmath>
#include <iterator>
#include <limits>

#include "3d/shared/colorstages.h"
#include "zeb_fixture.h"

namespace {

// One copy of the span as a successor stage or a writer slot was handed it.
struct SeenSpan {
  int calls = 0;
  int32_t length = 0;
  std::vector<float> red, green, blue, alpha;
  std::vector<uint32_t> packed;
  std::vector<uint8_t> mask;
};
// The records are globals because a stage is a plain function pointer with nowhere to carry a
// pointer to them. SetUp clears them, and tests that count calls in a loop clear them again before
// each call.
SeenSpan nextSaw;
SeenSpan writerSaw[8];

// Copies the arrays, since stages work on the span in place and a later fill() overwrites it. The
// call is counted even for an empty span, so a test can tell an empty call from none.
void keep(SeenSpan& seen, const NSpan& s) {
  ++seen.calls;
  seen.length = s.length;
  // A negative length would give assign() a reversed range, so it is treated as empty; seen.length
  // keeps the raw value.
  int n = std::max(s.length, 0);
  seen.red.assign(s.pRed, s.pRed + n);
  seen.green.assign(s.pGreen, s.pGreen + n);
  seen.blue.assign(s.pBlue, s.pBlue + n);
  seen.alpha.assign(s.pAlpha, s.pAlpha + n);
  seen.packed.assign(s.pPacked, s.pPacked + n);
  seen.mask.assign(s.pMask, s.pMask + n);
}
void nextStage(NContext*, NPipeStage* node) { keep(nextSaw, node->pCommonPipeData->span); }
// A writer gets no argument that tells its slot, so each slot has its own instantiation and its
// own record.
template <int Slot>
void writer(NContext*, NPipeStage* node) {
  keep(writerSaw[Slot], node->pCommonPipeData->span);
}

struct Rgba {
  float r, g, b, a;
};

// Runs one stage at a time: SetUp points every successor at nextStage, which records the span and
// returns, so the chain stops there. Tests call target() for the buffer format, fill() for the
// span, then the stage, and read nextSaw or the span itself.
class ColourStageTest : public ZebTest {
 protected:
  void SetUp() override {
    ZebTest::SetUp();
    nextSaw = {};
    for (SeenSpan& w : writerSaw) w = {};
    node = &ctx->pipes[0].front;
    span = &node->pCommonPipeData->span;
    for (NStageProc& p : node->next) p = nextStage;
    NStageProc writers[8] = {writer<0>, writer<1>, writer<2>, writer<3>,
                             writer<4>, writer<5>, writer<6>, writer<7>};
    std::copy(writers, writers + 8, node->spanWriterProcs);
  }
  void TearDown() override {
    // One test here installs its own stages; dropping them keeps them from reaching the next test.
    zebClearStageOverrides();
    ZebTest::TearDown();
  }
  // A draw buffer of this depth and colour format, validated, dither parameters included.
  void target(uint32_t bits, bool index, std::array<uint32_t, 3> maxima,
              std::array<uint32_t, 3> units) {
    buf = GLBuffer{};
    buf.kindCode = 0x1;
    buf.bitsPerElement = bits;
    buf.width = kFixtureWidth;
    buf.height = kFixtureHeight;
    GLBuffer* list[] = {&buf};
    N_SetBuffers(1, list);
    N_SetAttrWord(168, 1);
    N_SetAttrWord(88, index ? 1 : 0);
    uint32_t fmt[11] = {1, 0, 0, 0, 0, 0, 0, W(1), W(1), W(1), 0};
    std::copy(maxima.begin(), maxima.end(), fmt + 1);
    std::copy(units.begin(), units.end(), fmt + 4);
    N_SetAttr(109, fmt);
    _NValidate(ctx, ctx->d.dirty);
    _NValDither(ctx);
  }
  void rgb888() { target(32, false, {255, 255, 255}, {0x10000, 0x100, 1}); }
  // The units are place values: 32, 4 and 1 put red in bits 5-7, green in bits 2-4 and blue in
  // bits 0-1.
  void rgb332() { target(8, false, {7, 7, 3}, {32, 4, 1}); }
  // Fragment i takes src[i] and dst[i]; every fragment live unless a mask is given.
  void fill(std::initializer_list<Rgba> src, std::initializer_list<Rgba> dst = {},
            std::initializer_list<uint8_t> mask = {}) {
    // The source list alone sets the length. fill({}) therefore leaves an empty span, and a caller
    // that writes the arrays by hand must set the length afterwards.
    span->length = int32_t(src.size());
    int i = 0;
    for (const Rgba& c : src) {
      span->pRed[i] = c.r;
      span->pGreen[i] = c.g;
      span->pBlue[i] = c.b;
      span->pAlpha[i] = c.a;
      // Reset here and overridden below, so a mask from an earlier fill does not linger.
      // Destinations that are not given do keep their old values.
      span->pMask[i] = SPAN_LIVE;
      ++i;
    }
    i = 0;
    for (const Rgba& c : dst) {
      span->pDstRed[i] = c.r;
      span->pDstGreen[i] = c.g;
      span->pDstBlue[i] = c.b;
      span->pDstAlpha[i] = c.a;
      ++i;
    }
    i = 0;
    for (uint8_t m : mask) span->pMask[i++] = m;
  }
  void blendCodes(uint32_t source, uint32_t destination) {
    const uint32_t codes[2] = {source, destination};
    N_SetAttr(126, codes);
  }
  NPipeStage* node = nullptr;
  NSpan* span = nullptr;
  GLBuffer buf{};
};

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// GL's blend factors on colours in 0..1, source s and destination d.
using GLFactor = Rgba (*)(Rgba s, Rgba d);
// The code is the index into blendFactorProcs; gl works out the expected factor from colours in
// 0..1, independent of the buffer format.
struct FactorRow {
  const char* name;
  uint32_t code;
  GLFactor gl;
};
const FactorRow kFactorRows[] = {
    {"ZERO", 0, [](Rgba, Rgba) { return Rgba{0, 0, 0, 0}; }},
    {"ONE", 1, [](Rgba, Rgba) { return Rgba{1, 1, 1, 1}; }},
    {"DST_COLOR", 2, [](Rgba, Rgba d) { return d; }},
    {"ONE_MINUS_DST_COLOR", 3,
     [](Rgba, Rgba d) { return Rgba{1 - d.r, 1 - d.g, 1 - d.b, 1 - d.a}; }},
    {"SRC_ALPHA", 4, [](Rgba s, Rgba) { return Rgba{s.a, s.a, s.a, s.a}; }},
    {"ONE_MINUS_SRC_ALPHA", 5,
     [](Rgba s, Rgba) { return Rgba{1 - s.a, 1 - s.a, 1 - s.a, 1 - s.a}; }},
    {"DST_ALPHA", 6, [](Rgba, Rgba d) { return Rgba{d.a, d.a, d.a, d.a}; }},
    {"ONE_MINUS_DST_ALPHA", 7,
     [](Rgba, Rgba d) { return Rgba{1 - d.a, 1 - d.a, 1 - d.a, 1 - d.a}; }},
    {"SRC_ALPHA_SATURATE", 8,
     [](Rgba s, Rgba d) {
       // The alpha factor is 1 whatever f is, so saturate limits the colour channels alone.
       float f = std::min(s.a, 1 - d.a);
       return Rgba{f, f, f, 1};
     }},
    {"SRC_COLOR", 9, [](Rgba s, Rgba) { return s; }},
    {"ONE_MINUS_SRC_COLOR", 10,
     [](Rgba s, Rgba) { return Rgba{1 - s.r, 1 - s.g, 1 - s.b, 1 - s.a}; }},
};

}  // namespace

// Every factor code against GL's definition, on a 32-bit and a 3-3-2 buffer: source and
// destination colours both arrive in channel units.
TEST_F(ColourStageTest, BlendFactorsFollowGL) {
  struct Buffer {
    const char* name;
    bool small;
    float max[3];
  };
  const Buffer buffers[] = {{"888", false, {255, 255, 255}}, {"332", true, {7, 7, 3}}};
  const Rgba src[3] = {{0.2f, 0.4f, 0.8f, 0.25f}, {1, 0, 0.5f, 0.9f}, {0, 1, 1, 0.6f}};
  const Rgba dst[3] = {{1, 0, 0.5f, 0.75f}, {0.25f, 0.5f, 1, 0.2f}, {0, 0, 0, 1}};
  // Fails when the number of factor codes changes without a matching change to the table.
  ASSERT_EQ(std::size(kFactorRows), size_t(kBlendFactorCodes));
  for (const Buffer& b : buffers) {
    if (b.small)
      rgb332();
    else
      rgb888();
    // Colours are scaled to the buffer's maxima but alpha stays in 0..1: red 0.2 is 51 on the 888
    // buffer and 1.4 on the 332 one.
    auto units = [&](Rgba c) { return Rgba{c.r * b.max[0], c.g * b.max[1], c.b * b.max[2], c.a}; };
    fill({units(src[0]), units(src[1]), units(src[2])}, {units(dst[0]), units(dst[1]), units(dst[2])});
    for (const FactorRow& row : kFactorRows) {
      SCOPED_TRACE(std::string(b.name) + " " + row.name);
      float f[3][4] = {};
      blendFactorProcs[row.code](ctx, span, f);
      for (int i = 0; i < 3; ++i) {
        // The expected factor comes from the unscaled colours, so the proc has to bring colour
        // factors back to 0..1 to match: 51 / 255 = 0.2.
        Rgba want = row.gl(src[i], dst[i]);
        EXPECT_NEAR(f[i][0], want.r, 1e-6f);
        EXPECT_NEAR(f[i][1], want.g, 1e-6f);
        EXPECT_NEAR(f[i][2], want.b, 1e-6f);
        EXPECT_NEAR(f[i][3], want.a, 1e-6f);
      }
    }
  }
}

TEST_F(ColourStageTest, BlendMixesAndClamps) {
  struct Row {
    const char* name;
    uint32_t source, destination;
    Rgba src, dst, want;
  };
  // The alpha mix gives 200 * 0.25 + 100 * 0.75 = 125, with alpha 0.0625 + 0.75 = 0.8125. Saturate
  // has f = min(0.75, 1 - 0.5) = 0.5, so red is 50 + 20 = 70, while alpha 0.75 + 0.5 is held to 1.
  // A result that is not a number comes out as the maximum, not as zero.
  const Row rows[] = {
      {"one zero keeps the colour", 1, 0, {10, 20, 30, 0.4f}, {200, 200, 200, 1}, {10, 20, 30, 0.4f}},
      {"alpha mix", 4, 5, {200, 0, 0, 0.25f}, {100, 0, 0, 1}, {125, 0, 0, 0.8125f}},
      {"sum above the maximum", 1, 1, {200, 250, 0, 0.5f}, {100, 10, 0, 0.75f}, {255, 255, 0, 1}},
      {"negative alpha", 1, 0, {0, 0, 0, -0.1f}, {0, 0, 0, 1}, {0, 0, 0, 0}},
      {"negative colour", 1, 0, {-3, 0, 0, 0.5f}, {0, 0, 0, 1}, {0, 0, 0, 0.5f}},
      {"not a number", 1, 0, {kNaN, 0, 0, kNaN}, {0, 0, 0, 1}, {255, 0, 0, 1}},
      {"saturate", 8, 1, {100, 50, 0, 0.75f}, {20, 20, 20, 0.5f}, {70, 45, 20, 1}},
  };
  rgb888();
  blendCodes(1, 0);
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    blendCodes(r.source, r.destination);
    fill({r.src}, {r.dst});
    nextSaw = {};
    _NSpanBlend(ctx, node);
    ASSERT_EQ(nextSaw.calls, 1);
    EXPECT_FLOAT_EQ(nextSaw.red[0], r.want.r);
    EXPECT_FLOAT_EQ(nextSaw.green[0], r.want.g);
    EXPECT_FLOAT_EQ(nextSaw.blue[0], r.want.b);
    EXPECT_FLOAT_EQ(nextSaw.alpha[0], r.want.a);
  }
  // A negative zero result is left as it is.
  blendCodes(1, 0);
  // The destination is negative zero as well, because -0 + +0 is +0 and the sign would be lost in
  // the sum, before any clamp.
  fill({{-0.0f, 0, 0, 1}}, {{-0.0f, 0, 0, 1}});
  _NSpanBlend(ctx, node);
  EXPECT_TRUE(std::signbit(span->pRed[0]));
}

// Dead fragments keep their colours; a live one after them blends with its own factor entry.
TEST_F(ColourStageTest, BlendSkipsDeadFragments) {
  rgb888();
  blendCodes(4, 5);
  fill({{200, 200, 200, 0.5f}, {200, 200, 200, 0.5f}, {200, 0, 0, 0.25f}},
       {{100, 100, 100, 1}, {100, 100, 100, 1}, {100, 0, 0, 1}}, {SPAN_DEAD, SPAN_DEAD, SPAN_LIVE});
  _NSpanBlend(ctx, node);
  ASSERT_EQ(nextSaw.calls, 1);
  EXPECT_EQ(nextSaw.red[0], 200.0f);
  EXPECT_EQ(nextSaw.alpha[1], 0.5f);
  // 200 * 0.25 + 100 * 0.75 = 125. With the alpha of a dead fragment, 0.5, it would be 150.
  EXPECT_EQ(nextSaw.red[2], 125.0f);
  EXPECT_EQ(nextSaw.alpha[2], 0.25f * 0.25f + 0.75f);
}

// Every dither parameter row through the list and run forms of its mode, against the matrix
// formula at positions that wrap the matrix in both directions, negative ones included.
TEST_F(ColourStageTest, DitherFollowsTheMatrix) {
  struct Buffer {
    const char* name;
    uint32_t bits;
    bool index;
    std::array<uint32_t, 3> maxima, units;
  };
  const Buffer buffers[] = {
      {"332", 8, false, {7, 7, 3}, {32, 4, 1}},
      {"444", 12, false, {15, 15, 15}, {256, 16, 1}},
      {"index 8", 8, true, {255, 255, 255}, {1, 1, 1}},
      {"index 4", 4, true, {15, 15, 15}, {1, 1, 1}},
  };
  for (const Buffer& b : buffers) {
    target(b.bits, b.index, b.maxima, b.units);
    const NDitherRow* row = nullptr;
    for (const NDitherRow& r : ditherParamRows)
      if (r.colorIndex == b.index && r.bits == b.bits) row = &r;
    ASSERT_NE(row, nullptr);
    // The index forms dither red alone; green and blue must pass through them unchanged.
    int channels = b.index ? 1 : 3;
    for (bool run : {false, true}) {
      SCOPED_TRACE(std::string(b.name) + (run ? " run" : " list"));
      // Seventy fragments cover the 32 matrix columns more than twice, so the column wraps within
      // a run.
      constexpr int n = 70;
      span->length = n;
      for (int i = 0; i < n; ++i) {
        // A run takes its position from the first entry, and 9999 fills the entries it must not
        // use. The list form goes from x -200 to 283 and from y 300 to -45.
        span->pX[i] = run ? (i == 0 ? -37 : 9999) : i * 7 - 200;
        span->pY[i] = run ? (i == 0 ? 45 : 9999) : 300 - i * 5;
        // The fragments to be dithered carry SPAN_STENCIL_PASSED, so the stages have to accept
        // that as well as SPAN_LIVE. Fragment 3 is dead and must keep its colour.
        span->pMask[i] = i == 3 ? SPAN_DEAD : SPAN_STENCIL_PASSED;
        float* ch[3] = {span->pRed, span->pGreen, span->pBlue};
        for (int k = 0; k < 3; ++k) ch[k][i] = float(b.maxima[k]) * float(i % 11) / 10.0f;
      }
      // Saved first, because the stage dithers the span in place.
      std::vector<float> before[3] = {{span->pRed, span->pRed + n},
                                      {span->pGreen, span->pGreen + n},
                                      {span->pBlue, span->pBlue + n}};
      NStageProc proc = b.index ? (run ? _NSpanDitherIndexRun : _NSpanDitherIndexPoints)
                                : (run ? _NSpanDitherRun : _NSpanDitherPoints);
      nextSaw = {};
      proc(ctx, node);
      ASSERT_EQ(nextSaw.calls, 1);
      const std::vector<float>* after[3] = {&nextSaw.red, &nextSaw.green, &nextSaw.blue};
      for (int i = 0; i < n; ++i) {
        int x = run ? span->pX[0] + i : span->pX[i];
        int y = run ? span->pY[0] : span->pY[i];
        for (int k = 0; k < 3; ++k) {
          float in = before[k][i];
          float out = (*after[k])[i];
          if (k >= channels || i == 3) {
            EXPECT_EQ(out, in) << "fragment " << i << " channel " << k;
            continue;
          }
          // The row stores its scale as the bits of a float, and the product is cut to an integer
          // before the threshold is added.
          int32_t v = int32_t(in * asFloat(row->scale[k]));
          // The & 31 wraps negative positions too: x -37 is column 27. Green and blue look 8 and
          // 16 columns further on, so the channels of one pixel use different columns.
          int32_t t = int32_t(ditherMatrix[y & 31][(x + 8 * k) & 31] >> row->matrixShift[k]);
          int32_t want = (t + v - (v >> row->valueShift[k])) >> row->finalShift[k];
          EXPECT_EQ(out, float(want)) << "fragment " << i << " channel " << k;
          // These bounds do not use the parameter row, so they can catch a row that is wrong in
          // itself, which the formula above would simply follow.
          EXPECT_GE(out, std::floor(in) - 1) << "fragment " << i << " channel " << k;
          EXPECT_LE(out, std::ceil(in)) << "fragment " << i << " channel " << k;
        }
      }
    }
  }
}

TEST_F(ColourStageTest, DitherEdgeValues) {
  rgb332();
  // Red 7 stays 7 and 0 stays 0 under every threshold; 3.5 (V = 255) becomes 4 where the
  // threshold >> 1 reaches 32.
  for (int y = 0; y < 32; ++y) {
    fill({});
    // Three stretches of 32 pixels, so each input value meets every column of matrix row y once.
    span->length = 96;
    span->pX[0] = 0;
    span->pY[0] = y;
    for (int i = 0; i < 96; ++i) {
      span->pRed[i] = i < 32 ? 7.0f : i < 64 ? 0.0f : 3.5f;
      span->pGreen[i] = span->pBlue[i] = 0;
      span->pMask[i] = SPAN_LIVE;
    }
    _NSpanDitherRun(ctx, node);
    for (int i = 0; i < 96; ++i) {
      float want = i < 32 ? 7.0f : i < 64 ? 0.0f : (ditherMatrix[y][i & 31] >> 1) >= 32 ? 4.0f : 3.0f;
      ASSERT_EQ(span->pRed[i], want) << "x " << i << " y " << y;
    }
  }
  // The run's green column at x = 30 is 6: 3.5 in green dithers by threshold [y][6].
  for (int y = 0; y < 32; ++y) {
    fill({{0, 3.5f, 0, 1}});
    span->pX[0] = 30;
    span->pY[0] = y;
    _NSpanDitherRun(ctx, node);
    ASSERT_EQ(span->pGreen[0], (ditherMatrix[y][6] >> 1) >= 32 ? 4.0f : 3.0f) << "y " << y;
  }
}

// Pixels as the writers receive them: each channel rounded and held to its maximum, so a
// value past it never carries into the next channel.
TEST_F(ColourStageTest, PackHoldsEachChannel) {
  struct Row {
    const char* name;
    bool small;
    Rgba in;
    uint32_t want;
  };
  // Rounding alone would let values spill: green 255.6 becomes 256, which is the lowest red bit,
  // and 332 blue 3.6 becomes 4, the lowest green bit. Not a number packs as 0 here, whereas the
  // blend stage turns it into the maximum.
  const Row rows[] = {
      {"rounded", false, {255.0f, 128.4f, 0.6f, 1}, 0xff8001},
      {"green past 255", false, {0, 255.6f, 0, 1}, 0x00ff00},
      {"blue past 255", false, {0, 0, 300, 1}, 0x0000ff},
      {"negative", false, {-3, 0.2f, -0.4f, 1}, 0},
      {"not a number", false, {kNaN, 0, 0, 1}, 0},
      {"332 red past 7", true, {7.6f, 0, 0, 1}, 0xe0},
      {"332 blue past 3", true, {0, 0, 3.6f, 1}, 0x03},
      {"332 all full", true, {7, 7, 3, 1}, 0xff},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    if (r.small)
      rgb332();
    else
      rgb888();
    fill({r.in});
    span->pPacked[0] = 0xaaaaaaaa;
    nextSaw = {};
    (r.small ? _NSpanPackColor8 : _NSpanPackColor32)(ctx, node);
    ASSERT_EQ(nextSaw.calls, 1);
    // The byte form stores pixels one byte apart, so on a little-endian machine fragment 0 is the
    // low byte of the first word.
    uint32_t got = r.small ? (nextSaw.packed[0] & 0xff) : nextSaw.packed[0];
    EXPECT_EQ(got, r.want);
    // The byte form writes only its byte.
    if (r.small) {
      EXPECT_EQ(nextSaw.packed[0] & 0xffffff00, 0xaaaaaa00u);
    }
  }
}

// Colour index packs the index alone, rounded, in the buffer's index bits; dead fragments
// keep their entries.
TEST_F(ColourStageTest, PackIndexAlone) {
  target(8, true, {255, 255, 255}, {1, 1, 1});
  // Green 200 and blue 100 must not add to the index. An index of 300 is not held to 255 but
  // wraps, 300 & 0xff = 44, unlike the RGB channels above.
  fill({{5.4f, 200, 100, 1}, {9, 9, 9, 1}, {300, 0, 0, 1}}, {}, {SPAN_LIVE, SPAN_DEAD, SPAN_STENCIL_PASSED});
  span->pPacked[0] = 0;
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(span->pPacked);
  // Entry 1 belongs to the dead fragment; the marker shows whether it was written.
  reinterpret_cast<uint8_t*>(span->pPacked)[1] = 0x77;
  _NSpanPackColor8(ctx, node);
  EXPECT_EQ(bytes[0], 5);
  EXPECT_EQ(bytes[1], 0x77);
  EXPECT_EQ(bytes[2], 300 & 0xff);
  target(4, true, {15, 15, 15}, {1, 1, 1});
  // With four index bits 0x13 keeps its low bits, 3, and 14.6 rounds to 15.
  fill({{float(0x13), 15, 15, 1}, {14.6f, 0, 0, 1}});
  _NSpanPackColor8(ctx, node);
  EXPECT_EQ(bytes[0], 0x3);
  EXPECT_EQ(bytes[1], 0xf);
}

// Every logic op on 1- and 4-byte pixels against GL's truth tables (operation k gives bit
// (k >> (3 - (2s + d))) & 1 for source bit s and destination bit d); 16-18 add and subtract.
TEST_F(ColourStageTest, LogicOpsFollowTheirTruthTables) {
  struct Buffer {
    const char* name;
    uint32_t bits;
    uint32_t ones;
  };
  const Buffer buffers[] = {{"1 byte", 8, 0xff}, {"4 bytes", 32, 0xffffff}};
  const uint32_t sources[] = {0x000000, 0xffffff, 0x5a3c0f, 0x12c35a};
  const uint32_t destinations[] = {0x000000, 0xffffff, 0x66c3f0, 0xa5a5a5};
  // By the truth table rule operation 3 yields the source itself. Its slot holds the abort stage,
  // so the loop below must not call it.
  EXPECT_EQ(logicOpProcs[3], _NAbortStage);
  for (const Buffer& b : buffers) {
    target(b.bits, true, {255, 255, 255}, {1, 1, 1});
    for (int op = 0; op < 19; ++op) {
      if (op == 3) continue;
      SCOPED_TRACE(std::string(b.name) + " op " + std::to_string(op));
      int n = 0;
      fill({});
      for (uint32_t s : sources)
        for (uint32_t d : destinations) {
          if (b.bits == 8) {
            // Raw destination pixels sit in the storage of pDstRed. One-byte pixels are packed
            // tightly, pixel n at byte n; four-byte ones are copied as bits, so no float
            // conversion alters them.
            reinterpret_cast<uint8_t*>(span->pPacked)[n] = uint8_t(s);
            reinterpret_cast<uint8_t*>(span->pDstRed)[n] = uint8_t(d);
          } else {
            span->pPacked[n] = s;
            std::memcpy(&span->pDstRed[n], &d, 4);
          }
          span->pMask[n++] = SPAN_LIVE;
        }
      span->length = n;
      std::vector<uint32_t> packedBefore(span->pPacked, span->pPacked + n);
      nextSaw = {};
      logicOpProcs[op](ctx, node);
      ASSERT_EQ(nextSaw.calls, 1);
      // The result goes to the destination storage, and the source pixels must stay as they were.
      EXPECT_EQ(nextSaw.packed, packedBefore);
      n = 0;
      for (uint32_t s : sources)
        for (uint32_t d : destinations) {
          s &= b.ones;
          d &= b.ones;
          uint32_t want = 0;
          if (op < 16) {
            for (int bit = 0; bit < 24; ++bit) {
              uint32_t sb = (s >> bit) & 1, db = (d >> bit) & 1;
              // Take operation 6: for (s, d) = 00, 01, 10, 11 the shifts are 3, 2, 1 and 0, and
              // the low bits of the results are 0, 1, 1, 0, an exclusive or.
              want |= ((uint32_t(op) >> (3 - (2 * sb + db))) & 1) << bit;
            }
          } else {
            want = op == 16 ? s + d : op == 17 ? s - d : d - s;
          }
          uint32_t got;
          if (b.bits == 8)
            got = reinterpret_cast<const uint8_t*>(span->pDstRed)[n];
          else
            std::memcpy(&got, &span->pDstRed[n], 4);
          // Both sides are masked, so sums and differences count modulo the pixel size: 0 - 0xff
          // in one byte is 1.
          EXPECT_EQ(got & b.ones, want & b.ones) << std::hex << "s " << s << " d " << d;
          ++n;
        }
    }
  }
}

// Each write stage hands a non-empty span to its writer slot, then runs the next stage; an
// empty span reaches the next stage without a writer.
TEST_F(ColourStageTest, WriteStagesCallTheirSlot) {
  struct Row {
    const char* name;
    NStageProc stage;
    int slot;
  };
  const Row rows[] = {{"colour", _NSpanWriteColor, 1},
                      {"alpha", _NSpanWriteAlpha, 3},
                      {"depth", _NSpanWriteDepth, 5},
                      {"stencil", _NSpanWriteStencil, 7}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    for (int length : {0, 2}) {
      nextSaw = {};
      for (SeenSpan& w : writerSaw) w = {};
      fill({{1, 2, 3, 1}, {4, 5, 6, 1}});
      // fill() has just set the length to 2, so the case's own length must come after it.
      span->length = length;
      r.stage(ctx, node);
      EXPECT_EQ(nextSaw.calls, 1);
      // Looks at all eight slots, so a stage that calls a wrong or second writer is caught too.
      for (int slot = 0; slot < 8; ++slot)
        EXPECT_EQ(writerSaw[slot].calls, slot == r.slot && length > 0 ? 1 : 0) << "slot " << slot;
    }
  }
}

// A 3-3-2 blend through the stage table's blend and colour-write rows: destinations in
// channel units, the colour writer slot sees GL's blended pixel.
TEST_F(ColourStageTest, BlendedSpanReachesTheColourWriter) {
  rgb332();
  blendCodes(4, 5);
  // The installs come before _NResolveStageList, which copies the procs into node->next; a later
  // change to the table would not reach this chain.
  zebInstallStage(92, _NSpanPackColor8);
  zebInstallStage(kStageEnd, nextStage);
  const uint8_t list[] = {0, 89, 92, 95, kStageEnd};
  _NResolveStageList(ctx, node, 0, int(std::size(list)), list);
  // GL: (1, 0, 1) at alpha 0.5 over (1/7, 1, 0) gives (4/7, 1/2, 1/2), on 3-3-2 (4, 3.5, 1.5).
  fill({{7, 0, 3, 0.5f}, {7, 7, 3, 1}}, {{1, 7, 0, 1}, {0, 0, 0, 1}}, {SPAN_LIVE, SPAN_DEAD});
  reinterpret_cast<uint8_t*>(span->pPacked)[1] = 0x5c;
  // next[0] holds the first stage of the list, so this one call runs blend, pack and colour write
  // in turn and ends in nextStage.
  node->next[0](ctx, node);
  ASSERT_EQ(writerSaw[1].calls, 1);
  EXPECT_EQ(nextSaw.calls, 1);
  uint32_t bytes = writerSaw[1].packed[0];
  // 3.5 rounds to 4 and 1.5 to 2, giving 128 + 16 + 2 = 146. The next byte is the dead fragment's
  // and keeps its marker.
  EXPECT_EQ(bytes & 0xff, (4u << 5) | (4u << 2) | 2u);
  EXPECT_EQ((bytes >> 8) & 0xff, 0x5cu);
}
