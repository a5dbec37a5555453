// Pixel transfer: unpack and pack rows, the draw and read conversions and the CopyPixels
// rows, against a written-out model of GL's conversions.
#include <cmath>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "3d/shared/pixtransfer.h"
#include "zeb_fixture.h"

namespace {

// Checks the pixel row procs of pixtransfer.h one row at a time. A PixelRow holds client bytes,
// spans and packed pixels; a test installs a conversion in its request, runs an unpack, pack or
// copy proc and compares the buffers with literal values or with modelUnpack and modelPack. Scale,
// bias, shift, offset and maps live in the context, so a table-driven test must set what its cases
// change before each run. The conversion has to be installed before the row proc is called. The
// round-trip test at the end of the chain feeds the model's frame buffer, not the unpack's output,
// to the pack.
constexpr int kRow = 16;
constexpr uint32_t kUByte = 0, kByte = 1, kBitmap = 2, kUShort = 3, kShort = 4, kUInt = 5, kInt = 6, kFloat = 7;
constexpr uint32_t kIndex = 0, kStencil = 1, kDepth = 2, kRed = 3, kGreen = 4, kBlue = 5, kAlpha = 6, kRGB = 7,
                   kRGBA = 8, kLuminance = 9, kLuminanceAlpha = 10;
// Indexed by type. BITMAP is 0 because its pixels are single bits, so code that steps through
// client memory must treat it apart: nine BITMAP pixels take (9 + 7) / 8 = 2 bytes, not 9 x 0.
constexpr uint32_t kTypeBytes[8] = {1, 1, 0, 2, 2, 4, 4, 4};
constexpr uint32_t kComponents[11] = {1, 1, 1, 1, 1, 1, 1, 3, 4, 1, 2};
// Divisor on unpack and multiplier on pack. The signed types use their largest positive value, so
// BYTE -128 becomes -128 / 127, a little below -1, and needs the clamp that follows.
constexpr double kTypeMax[8] = {255, 127, 1, 65535, 32767, 4294967295.0, 2147483647.0, 1};
// Bits an index or stencil value keeps in each type. The signed types lose their sign bit: 0xC8 as
// BYTE becomes 0xC8 & 0x7F = 0x48. FLOAT has a full mask here, and the round-trip model handles it
// in a branch of its own.
constexpr uint32_t kTypeMask[8] = {0xFF, 0x7F, 1, 0xFFFF, 0x7FFF, 0xFFFFFFFF, 0x7FFFFFFF, 0xFFFFFFFF};
const char* const kTypeNames[8] = {"UNSIGNED_BYTE", "BYTE", "BITMAP", "UNSIGNED_SHORT",
                                   "SHORT", "UNSIGNED_INT", "INT", "FLOAT"};
const char* const kFormatNames[11] = {"COLOR_INDEX", "STENCIL_INDEX", "DEPTH_COMPONENT", "RED", "GREEN", "BLUE",
                                      "ALPHA", "RGB", "RGBA", "LUMINANCE", "LUMINANCE_ALPHA"};

// Client components of one type as bytes; raw is the integer value, or the float for FLOAT.
void putComponent(std::vector<uint8_t>& out, uint32_t type, double raw) {
  uint8_t b[4];
  switch (type) {
    case kUByte: b[0] = uint8_t(raw); break;
    case kByte: b[0] = uint8_t(int8_t(raw)); break;
    case kUShort: { uint16_t v = uint16_t(raw); std::memcpy(b, &v, 2); break; }
    case kShort: { int16_t v = int16_t(raw); std::memcpy(b, &v, 2); break; }
    case kUInt: { uint32_t v = uint32_t(raw); std::memcpy(b, &v, 4); break; }
    case kInt: { int32_t v = int32_t(raw); std::memcpy(b, &v, 4); break; }
    default: { float v = float(raw); std::memcpy(b, &v, 4); break; }
  }
  out.insert(out.end(), b, b + kTypeBytes[type]);
}

// Inverse of putComponent. The memcpy avoids any alignment demand on p, and the cast through
// int8_t restores the sign, so byte 0xC8 reads as -56. A double holds each 32-bit integer exactly,
// which lets callers compare without rounding.
double getComponent(const uint8_t* p, uint32_t type) {
  switch (type) {
    case kUByte: return *p;
    case kByte: return int8_t(*p);
    case kUShort: { uint16_t v; std::memcpy(&v, p, 2); return v; }
    case kShort: { int16_t v; std::memcpy(&v, p, 2); return v; }
    case kUInt: { uint32_t v; std::memcpy(&v, p, 4); return v; }
    case kInt: { int32_t v; std::memcpy(&v, p, 4); return v; }
    default: { float v; std::memcpy(&v, p, 4); return v; }
  }
}

// A client component's value: c / (2^n - 1) unsigned, c / (2^(n-1) - 1) signed (c x 2^-31 for
// INT is the same in single precision), FLOAT as stored.
double modelUnpack(uint32_t type, double raw) { return type == kFloat ? raw : raw / kTypeMax[type]; }
// Both comparisons fail for NaN, so NaN would pass through unchanged; the model is given ordinary
// numbers only, and the NaN case has its expected value written out.
double clamp01(double v) { return v < 0 ? 0 : v > 1 ? 1 : v; }
// A clamped value packed into a type: times the maximum, truncated (FLOAT: the value).
double modelPack(uint32_t type, double v) {
  return type == kFloat ? clamp01(v) : std::floor(clamp01(v) * kTypeMax[type]);
}

// One row of spans, packed pixels and client bytes behind a request.
struct PixelRow {
  float red[kRow]{}, green[kRow]{}, blue[kRow]{}, alpha[kRow]{};
  uint32_t z[kRow]{};
  uint8_t stencil[kRow]{};
  uint32_t row[kRow]{};
  float temp[4]{};
  std::vector<uint8_t> client;
  NPixelRequest r{};
  NPipeStage node{};

  // Sets the identity of the row and its buffers but no conversion; the test picks drawConvertProc
  // or readConvertProc itself. The stage node reaches the same request through perOperation, which
  // is what the copy procs are given.
  PixelRow(uint32_t format, uint32_t type, int32_t n) {
    r.formatIndex = format;
    r.typeIndex = type;
    r.pixelCount = r.readWidth = n;
    r.pRow = row;
    r.pSpanRed = red;
    r.pSpanGreen = green;
    r.pSpanBlue = blue;
    r.pSpanAlpha = alpha;
    r.pSpanZ = z;
    r.pSpanStencil = stencil;
    r.pTemp = temp;
    r.spanStride = 1;
    // Masks for 8-bit indices. A test of a wider index replaces dstMax after construction.
    r.dstMax = r.srcMax = 0xFF;
    node.perOperation = &r;
  }
  // Runs the unpack table over the client bytes; returns the bytes it took.
  size_t unpack(NContext* c) {
    r.pClient = client.data();
    pixelUnpackProcs[r.formatIndex](c, &r);
    return size_t(r.pClient - client.data());
  }
  // Runs the pack table into a fresh client row of the given size; returns the bytes it wrote.
  size_t pack(NContext* c, size_t bytes) {
    client.assign(bytes + 8, 0xEE);
    r.pClient = client.data();
    pixelPackProcs[r.formatIndex](c, &r);
    return size_t(r.pClient - client.data());
  }
};

// Alpha in the top byte, then red, green and blue: (20, 30, 40, 77) gives 0x4D141E28. Each
// argument must be at most 255, or its upper bits spill into the neighbouring channel.
uint32_t boardPixel(uint32_t r, uint32_t g, uint32_t b, uint32_t a) { return a << 24 | r << 16 | g << 8 | b; }

class PixelTransferTest : public ZebTest {
 protected:
  void SetUp() override {
    ZebTest::SetUp();
    // Validation comes before the assignments below, so nothing it stores can replace the values
    // the tests calculate with.
    _NValidate(ctx, ctx->d.dirty);
    // As the pixel program step leaves them: alpha in bytes, an alpha buffer, 16-bit depth.
    ctx->d.alphaMax = 255.0f;
    // Each reciprocal must stay in step with its maximum. A test that changes depthMax has to
    // change depthRecip too, since depth goes in by one and comes out by the other.
    ctx->d.alphaRecip = 1.0f / 255.0f;
    ctx->d.feature[0] |= 0x8;
    ctx->d.depthMax = 65535.0f;
    ctx->d.depthRecip = 1.0f / 65535.0f;
  }
  void setFloat(uint32_t id, float v) { N_SetAttr(id, &v); }
  // Points the context's map at entries of the test's own (the transfer only reads them).
  void setMap(uint32_t index, std::vector<uint32_t> values) {
    maps.push_back(std::move(values));
    entries.push_back(NPixelMapEntry{index, uint32_t(maps.back().size()), maps.back().data()});
    ctx->d.pixelMapEntries[index] = &entries.back();
  }
  // A deque, not a vector: push_back on a deque leaves existing elements where they are, and the
  // context keeps a pointer to an entry. Both containers belong to the fixture so that the maps
  // last through the whole test.
  std::deque<std::vector<uint32_t>> maps;
  std::deque<NPixelMapEntry> entries;
};

// Transfer state of one case: scale and bias by channel, index shift and offset.
struct Transfer {
  float scale[5] = {1, 1, 1, 1, 1};  // red, green, blue, alpha, depth
  float bias[5] = {0, 0, 0, 0, 0};
  int32_t shift = 0, offset = 0;
};

// Each type's reading and factor, through the colour draw conversion without maps.
TEST_F(PixelTransferTest, ColourUnpackReadsEachTypeWithItsFactorAndClamps) {
  struct Case {
    const char* name;
    uint32_t type;
    double raw;
    float red;  // of the span, in channel units
  };
  // The expected span is clamp(raw / maximum) x 255. UNSIGNED_INT 2147483648 is half of its range
  // and gives 127.5, which shows that the span keeps the fraction. NaN has to come out as 1, so
  // the order of the clamp's comparisons matters.
  const Case cases[] = {
      {"UNSIGNED_BYTE 255 is exactly 1", kUByte, 255, 255.0f},
      {"UNSIGNED_BYTE 51", kUByte, 51, 51.0f},
      {"BYTE 127 is exactly 1", kByte, 127, 255.0f},
      {"BYTE -128 clamps to 0", kByte, -128, 0.0f},
      {"UNSIGNED_SHORT 65535", kUShort, 65535, 255.0f},
      {"SHORT 32767", kShort, 32767, 255.0f},
      {"SHORT -32768 clamps to 0", kShort, -32768, 0.0f},
      {"UNSIGNED_INT all bits", kUInt, 4294967295.0, 255.0f},
      {"UNSIGNED_INT half", kUInt, 2147483648.0, 127.5f},
      {"INT largest", kInt, 2147483647.0, 255.0f},
      {"INT half", kInt, 1073741824.0, 127.5f},
      {"FLOAT above 1 clamps", kFloat, 2.0, 255.0f},
      {"FLOAT NaN clamps to 1", kFloat, std::nan(""), 255.0f},
      {"FLOAT negative clamps", kFloat, -0.25, 0.0f},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    PixelRow p(kRed, k.type, 1);
    putComponent(p.client, k.type, k.raw);
    p.r.drawConvertProc.color = _NPixelTransferRGBA;
    EXPECT_EQ(p.unpack(ctx), kTypeBytes[k.type]);
    EXPECT_FLOAT_EQ(p.red[0], k.red);
    // RED supplies one component; the missing green is 0 and the missing alpha 1. Alpha stays in
    // 0..1 in the span while red is in units of 255.
    EXPECT_EQ(p.green[0], 0.0f);
    EXPECT_EQ(p.alpha[0], 1.0f);
  }
  // BYTE -128 before the clamp is about -1.008.
  PixelRow p(kRGBA, kByte, 1);
  for (double v : {-128.0, 127.0, 0.0, 1.0}) putComponent(p.client, kByte, v);
  // A conversion that stores red as it arrives, without scale or clamp, so the value handed over
  // by the unpack itself can be seen. It has no captures and can therefore serve as a plain
  // function pointer.
  p.r.drawConvertProc.color = [](NContext*, const float* rgba, float* r, float*, float*, float*, uint32_t*) {
    *r = rgba[0];
  };
  p.unpack(ctx);
  EXPECT_FLOAT_EQ(p.red[0], -128.0f / 127.0f);
}

// Scale, bias and clamp per channel, the channel maxima and the packed pixel.
TEST_F(PixelTransferTest, ColourDrawConversionScalesBiasesClampsAndPacks) {
  struct Case {
    const char* name;
    Transfer t;
    float in[4];
    float out[4];  // span red, green, blue in channel units, alpha in 0..1
    uint32_t packed;
  };
  // The packed pixel truncates what the span keeps: 127.5 becomes 0x7F and 63.75 becomes 0x3F. For
  // the first case (2, 0.5, -1, 3) clamps to (1, 0.5, 0, 1), and the packed word is alpha FF, red
  // FF, green 7F, blue 00. The numbers are exact in binary, so the test can compare floats for
  // equality.
  const Case cases[] = {
      {"FLOAT pixel (2, 0.5, -1, 3)", {}, {2.0f, 0.5f, -1.0f, 3.0f}, {255, 127.5f, 0, 1}, 0xFFFF7F00},
      {"red scale 0.5", {{0.5f, 1, 1, 1, 1}, {}}, {1, 1, 1, 1}, {127.5f, 255, 255, 1}, 0xFF7FFFFF},
      {"green bias 0.25", {{1, 1, 1, 1, 1}, {0, 0.25f, 0, 0, 0}}, {0, 0, 0, 0}, {0, 63.75f, 0, 0}, 0x00003F00},
      {"alpha scale 2 clamps", {{1, 1, 1, 2, 1}, {}}, {0, 0, 0, 0.75f}, {0, 0, 0, 1}, 0xFF000000},
      {"negative bias clamps", {{1, 1, 1, 1, 1}, {-1, -1, -1, -1, 0}}, {0.5f, 1, 1, 1}, {0, 0, 0, 0}, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // Sets the four channels for each case, including those at their default, because the context
    // would otherwise carry the previous case's scale and bias into this one.
    for (uint32_t ch = 0; ch < 4; ++ch) {
      setFloat(140 + ch, k.t.scale[ch]);
      setFloat(145 + ch, k.t.bias[ch]);
    }
    float out[4];
    uint32_t packed = 0;
    _NPixelTransferRGBA(ctx, k.in, &out[0], &out[1], &out[2], &out[3], &packed);
    for (uint32_t ch = 0; ch < 4; ++ch) EXPECT_EQ(out[ch], k.out[ch]) << ch;
    EXPECT_EQ(packed, k.packed);
  }
}

// A colour map of n entries takes entry (int)((n - 1) x c + 0.5), on both sides.
TEST_F(PixelTransferTest, ColourMapsIndexByTheRoundedComponent) {
  std::vector<uint32_t> ramp(256);
  // Entry i holds i / 1000, so the result names the entry that was used: 0.128 means entry 128.
  // The values also differ from the identity, so a skipped lookup would show.
  for (uint32_t i = 0; i < 256; ++i) ramp[i] = W(float(i) / 1000.0f);
  setMap(6, ramp);
  setMap(7, {W(0.0f), W(1.0f)});
  setMap(8, {W(0.5f)});
  setMap(9, {W(0.0f), W(0.1f), W(0.2f), W(0.3f)});
  struct Case {
    const char* name;
    float redBias;
    float in[4];
    float out[4];  // 0..1 before the channel maxima
  };
  // The four maps have 256, 2, 1 and 4 entries. Red 0.5 gives 255 x 0.5 + 0.5 = 128; green 0.49
  // gives 0.99 and takes entry 0, while 0.51 gives 1.01 and takes entry 1. Blue has a single entry
  // and yields 0.5 for any input. Alpha 0.5 gives 3 x 0.5 + 0.5 = 2. With a bias of 1 red would be
  // 1.5, but the clamp comes before the lookup and leads to entry 255.
  const Case cases[] = {
      {"c = 0.5 takes entry 128 of 256", 0, {0.5f, 0.49f, 0.9f, 0.5f}, {0.128f, 0, 0.5f, 0.2f}},
      {"green 0.51 rounds to entry 1", 0, {0, 0.51f, 0, 1}, {0, 1, 0.5f, 0.3f}},
      {"a biased red clamps to the last entry", 1.0f, {0.5f, 0, 0, 0}, {0.255f, 0, 0.5f, 0}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    setFloat(145, k.redBias);
    float out[4];
    uint32_t packed;
    _NPixelTransferMapRGBA(ctx, k.in, &out[0], &out[1], &out[2], &out[3], &packed);
    EXPECT_FLOAT_EQ(out[0], k.out[0] * 255.0f);
    EXPECT_FLOAT_EQ(out[1], k.out[1] * 255.0f);
    EXPECT_FLOAT_EQ(out[2], k.out[2] * 255.0f);
    EXPECT_FLOAT_EQ(out[3], k.out[3]);
    // The read side: the frame-buffer pixel through scale, bias, clamp and the same maps.
    const uint32_t pixel = boardPixel(uint32_t(k.in[0] * 255.0f + 0.5f), uint32_t(k.in[1] * 255.0f + 0.5f),
                                      uint32_t(k.in[2] * 255.0f + 0.5f), uint32_t(k.in[3] * 255.0f + 0.5f));
    // -1 is outside the range of the results, so a channel the proc failed to write would be
    // noticed.
    float read[4] = {-1, -1, -1, -1};
    _NPixelReadMapRGBA(ctx, &pixel, read);
    for (uint32_t ch = 0; ch < 4; ++ch) EXPECT_FLOAT_EQ(read[ch], k.out[ch]) << ch;
  }
}

// Index draw conversions: masked by type on unpack, shifted, offset, masked or mapped.
TEST_F(PixelTransferTest, IndexUnpackShiftsOffsetsAndMasksOrMaps) {
  std::vector<uint32_t> identity(32);
  // Despite the name, entry i holds 100 + i, which tells a looked-up value from an index passed
  // through.
  for (uint32_t i = 0; i < 32; ++i) identity[i] = 100 + i;
  setMap(0, identity);
  setMap(2, {W(0.0f), W(0.25f), W(0.5f), W(1.0f)});
  setMap(3, {W(1.0f)});
  setMap(4, {W(0.0f), W(0.2f)});
  setMap(5, {W(0.5f), W(1.0f)});
  struct Case {
    const char* name;
    NPixelIndexProc convert;
    uint32_t type;
    double raw;
    int32_t shift, offset;
    uint32_t mask;
    float red, green, blue, alpha;
    uint32_t packed;
  };
  // A positive shift goes left and a negative one right, before the offset: 13 >> 2 is 3, plus 1
  // is 4. Maps take the index modulo their size, unlike colour maps: 35 & 31 = 3 gives 103. Index
  // 7 picks entries 3, 0, 1 and 1 of the four colour maps. The packed word repeats the index in
  // its four bytes. For 0x7FFFFFFF the expected all-ones word matches OR-ing copies shifted by 0,
  // 8, 16 and 24, not a multiplication by 0x01010101.
  const Case cases[] = {
      {"BYTE 0xC8 masks to 0x48", _NPixelIndexShift, kByte, 0xC8 - 256, 0, 0, 0xFF, 72, 0, 0, 0, 0x48484848},
      {"UNSIGNED_SHORT to the buffer's bits", _NPixelIndexShift, kUShort, 0x1234, 0, 0, 0xFF, 0x34, 0, 0, 0,
       0x34343434},
      {"shift -2 offset 1: 13 gives 4", _NPixelIndexShift, kUByte, 13, -2, 1, 0xFF, 4, 0, 0, 0, 0x04040404},
      {"shift 3", _NPixelIndexShift, kUByte, 5, 3, 0, 0xFF, 40, 0, 0, 0, 0x28282828},
      {"FLOAT truncates", _NPixelIndexShift, kFloat, 7.9, 0, 0, 0xFF, 7, 0, 0, 0, 0x07070707},
      {"INT masks the sign", _NPixelIndexShift, kInt, -1, 0, 0, 0xFFFFFFFF, float(0x7FFFFFFF), 0, 0, 0,
       0xFFFFFFFF},
      {"through I to I", _NPixelIndexMap, kUByte, 35, 0, 0, 0xFF, 103, 0, 0, 0, 0x67676767},
      {"I to I after shift and offset", _NPixelIndexMap, kUByte, 4, 1, 2, 0xFF, 110, 0, 0, 0, 0x6E6E6E6E},
      {"to RGBA through the I to R, G, B, A maps", _NPixelIndexToRGBA, kUByte, 7, 0, 0, 0xFF, 255, 255, 51, 1.0f,
       0xFFFFFF33},
      {"to RGBA after the offset", _NPixelIndexToRGBA, kUByte, 7, 0, 1, 0xFF, 0, 255, 0, 0.5f, 0x7F00FF00},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    N_SetAttrWord(138, uint32_t(k.shift));
    N_SetAttrWord(139, uint32_t(k.offset));
    PixelRow p(kIndex, k.type, 1);
    putComponent(p.client, k.type, k.raw);
    p.r.drawConvertProc.index = k.convert;
    // The mask of the destination's index bits, applied to the shifted result: UNSIGNED_SHORT
    // 0x1234 becomes 0x34. The INT case needs the full mask to keep its 31 bits.
    p.r.dstMax = int32_t(k.mask);
    EXPECT_EQ(p.unpack(ctx), kTypeBytes[k.type]);
    EXPECT_EQ(p.red[0], k.red);
    EXPECT_EQ(p.green[0], k.green);
    EXPECT_EQ(p.blue[0], k.blue);
    EXPECT_EQ(p.alpha[0], k.alpha);
    EXPECT_EQ(p.row[0], k.packed);
  }
}

// Frame-buffer pixels to client values: scale and bias of the read side, alpha 1 without an
// alpha buffer, the colour-index maps, and the pack clamp and sum.
TEST_F(PixelTransferTest, ColourPackClampsSumsLuminanceAndSaturates) {
  setMap(2, {W(0.25f), W(0.5f)});
  setMap(3, {W(1.0f)});
  setMap(4, {W(0.0f), W(0.75f)});
  setMap(5, {W(0.5f)});
  struct Case {
    const char* name;
    uint32_t format, type;
    NPixelReadColorProc read;
    Transfer t;
    bool alphaBuffer;
    uint32_t pixel;
    std::vector<double> out;
  };
  const uint32_t half = boardPixel(0x80, 0x80, 0x80, 0x80);
  const uint32_t full = 0xFFFFFFFF;
  // Luminance is the sum of red, green and blue, not an average: 20 + 30 + 40 = 90, and three
  // times 128 / 255 is clamped to 1. The 32-bit types need saturation because their maximum rounds
  // up to a power of two in single precision, which no longer fits the type. Without an alpha
  // buffer alpha reads as 1 but is still scaled, so 0.5 gives 127. Index 3 wraps to entry 1 in the
  // maps of two entries.
  const Case cases[] = {
      {"LUMINANCE of (0.5, 0.5, 0.5) sums to 1", kLuminance, kUByte, _NPixelReadRGB, {}, true, half, {255}},
      {"LUMINANCE_ALPHA", kLuminanceAlpha, kUByte, _NPixelReadRGBA, {}, true, boardPixel(20, 30, 40, 77), {90, 77}},
      {"1.0 as UNSIGNED_INT saturates", kRed, kUInt, _NPixelReadRed, {}, true, full, {4294967295.0}},
      {"1.0 as INT saturates", kRed, kInt, _NPixelReadRed, {}, true, full, {2147483647.0}},
      {"1.0 as UNSIGNED_SHORT", kGreen, kUShort, _NPixelReadGreen, {}, true, full, {65535}},
      {"1.0 as SHORT", kBlue, kShort, _NPixelReadBlue, {}, true, full, {32767}},
      {"1.0 as BYTE", kRGB, kByte, _NPixelReadRGB, {}, true, full, {127, 127, 127}},
      {"packs truncate", kRed, kUShort, _NPixelReadRed, {}, true, boardPixel(1, 0, 0, 0), {257}},
      {"FLOAT keeps the clamped value", kRGBA, kFloat, _NPixelReadRGBA, {{2, 1, 1, 1, 1}, {0, -1, 0, 0, 0}}, true,
       boardPixel(0xCC, 0xFF, 0, 0x33), {1.0, 0.0, 0.0, 0.2}},
      {"scale and bias, then clamp", kRGB, kUByte, _NPixelReadRGB, {{0.5f, 1, 1, 1, 1}, {0, 0.5f, 0, 0, 0}}, true,
       full, {127, 255, 255}},
      {"alpha 1 without an alpha buffer", kAlpha, kUByte, _NPixelReadAlpha, {{1, 1, 1, 0.5f, 1}, {}}, false, 0,
       {127}},
      {"alpha from its bits", kAlpha, kUByte, _NPixelReadAlpha, {}, true, boardPixel(0, 0, 0, 0x40), {64}},
      {"colour index through I to R, G, B, A", kRGBA, kUByte, _NPixelReadIndexRGBA, {}, true, 3,
       {127, 255, 191, 127}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    for (uint32_t ch = 0; ch < 4; ++ch) {
      setFloat(140 + ch, k.t.scale[ch]);
      setFloat(145 + ch, k.t.bias[ch]);
    }
    // The feature bit stays in the context, so each case sets or clears it explicitly instead of
    // relying on SetUp.
    if (k.alphaBuffer)
      ctx->d.feature[0] |= 0x8;
    else
      ctx->d.feature[0] &= ~0x8u;
    PixelRow p(k.format, k.type, 1);
    p.row[0] = k.pixel;
    p.r.readConvertProc.color = k.read;
    const size_t bytes = kComponents[k.format] * kTypeBytes[k.type];
    ASSERT_EQ(p.pack(ctx, bytes), bytes);
    // Checks the case table itself before the loop below indexes k.out by component.
    ASSERT_EQ(k.out.size(), kComponents[k.format]);
    for (uint32_t i = 0; i < kComponents[k.format]; ++i)
      EXPECT_FLOAT_EQ(float(getComponent(&p.client[i * kTypeBytes[k.type]], k.type)), float(k.out[i])) << i;
    EXPECT_EQ(p.client[bytes], 0xEE);
  }
}

// Index and stencil packs: the read word masked by type, the read conversion, the result
// masked by type; FLOAT stores the converted value, BITMAP one bit each.
TEST_F(PixelTransferTest, IndexAndStencilPacksMaskByType) {
  setMap(0, {10, 11, 12, 13});
  setMap(1, {200, 201});
  struct Case {
    const char* name;
    uint32_t format, type;
    bool map;
    int32_t shift, offset;
    std::vector<uint32_t> stored;
    std::vector<double> out;
  };
  // Integer types mask after the conversion: 0x90 << 1 plus 3 is 0x123, stored as 0x23, while
  // FLOAT keeps 0x90 << 2 = 576. BITMAP takes the lowest bit of each value, first pixel in the top
  // bit, so 1, 2, 3, 0, 1, 1, 1, 1 gives 10101111 = 0xAF and the ninth pixel starts a new byte,
  // 0x80. With the S to S map, 4 + 1 = 5 wraps to entry 1 and gives 201; without a map the stencil
  // ignores shift and offset.
  const Case cases[] = {
      {"index as BYTE drops bit 7", kIndex, kByte, false, 0, 0, {0xC8}, {0x48}},
      {"index as UNSIGNED_BYTE after shift and offset", kIndex, kUByte, false, 1, 3, {0x90}, {0x23}},
      {"index as FLOAT keeps the shifted value", kIndex, kFloat, false, 2, 0, {0x90}, {576}},
      {"index as UNSIGNED_INT", kIndex, kUInt, false, 0, 0, {0x12345}, {0x12345}},
      {"index through I to I", kIndex, kUShort, true, 0, 0, {6}, {12}},
      {"index as BITMAP", kIndex, kBitmap, false, 0, 0, {1, 2, 3, 0, 1, 1, 1, 1, 1}, {0xAF, 0x80}},
      {"stencil as SHORT", kStencil, kShort, false, 0, 0, {0x1FF}, {0x1FF}},
      {"stencil shift and offset only with the map", kStencil, kUByte, false, 4, 1, {0x3}, {0x3}},
      {"stencil through S to S", kStencil, kUByte, true, 0, 1, {0x4}, {201}},
      {"stencil as FLOAT", kStencil, kFloat, false, 0, 0, {0xFE}, {254}},
      {"stencil as BITMAP", kStencil, kBitmap, false, 0, 0, {0, 1, 0, 1}, {0x50}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    N_SetAttrWord(138, uint32_t(k.shift));
    N_SetAttrWord(139, uint32_t(k.offset));
    const int32_t n = int32_t(k.stored.size());
    PixelRow p(k.format, k.type, n);
    std::copy(k.stored.begin(), k.stored.end(), p.row);
    if (k.format == kIndex)
      p.r.readConvertProc.index = k.map ? _NPixelIndexMap : _NPixelIndexShift;
    else
      p.r.readConvertProc.stencil = k.map ? _NPixelStencilMap : _NPixelStencilMask;
    const size_t bytes = k.type == kBitmap ? size_t(n + 7) / 8 : size_t(n) * kTypeBytes[k.type];
    ASSERT_EQ(p.pack(ctx, bytes), bytes);
    // BITMAP has no size per component, so its output is compared byte by byte.
    const uint32_t stride = k.type == kBitmap ? 1 : kTypeBytes[k.type];
    for (size_t i = 0; i < k.out.size(); ++i)
      EXPECT_DOUBLE_EQ(k.type == kBitmap ? p.client[i] : getComponent(&p.client[i * stride], k.type), k.out[i]) << i;
  }
}

// Depth: scale, bias and clamp on the way in, the reciprocal maximum, scale and bias on the
// way out, clamped and stored by type, the 32-bit types saturated.
TEST_F(PixelTransferTest, DepthInAndOutScaleBiasClampAndSaturate) {
  struct Case {
    const char* name;
    float scale, bias, depthMax;
    uint32_t type;
    double raw;
    uint32_t z;
    double packed;  // z read back as the same type
  };
  // Scale and bias act once in each direction here, so 1.0 with scale 0.5 is stored as 32767 and
  // read back as 0.5 x 32767 / 65535. A bias of 2 clamps to the maximum both times. The float
  // nearest to 4294967295 is 2^32, one more than a 32-bit depth can hold, hence the saturated
  // cases.
  const Case cases[] = {
      {"UNSIGNED_SHORT into 16 bits", 1, 0, 65535, kUShort, 65535, 65535, 65535},
      {"FLOAT half", 1, 0, 65535, kFloat, 0.5, 32767, 32767.0 / 65535.0},
      {"scale 0.5 on both sides", 0.5f, 0, 65535, kFloat, 1.0, 32767, 0.5 * 32767.0 / 65535.0},
      {"bias clamps", 1, 2, 65535, kUInt, 0, 65535, 4294967295.0},
      {"negative clamps to 0", 1, 0, 65535, kByte, -100, 0, 0},
      {"1.0 into 32 bits saturates", 1, 0, 4294967295.0f, kUInt, 4294967295.0, 0xFFFFFFFF, 4294967295.0},
      {"1.0 as INT saturates", 1, 0, 4294967295.0f, kInt, 2147483647.0, 0xFFFFFFFF, 2147483647.0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    setFloat(144, k.scale);
    setFloat(149, k.bias);
    ctx->d.depthMax = k.depthMax;
    ctx->d.depthRecip = 1.0f / k.depthMax;
    PixelRow p(kDepth, k.type, 1);
    putComponent(p.client, k.type, k.raw);
    p.r.drawConvertProc.depth = _NPixelDepthIn;
    EXPECT_EQ(p.unpack(ctx), kTypeBytes[k.type]);
    EXPECT_EQ(p.z[0], k.z);
    // The unpack leaves the depth in the span and in the packed row; the pack below reads it from
    // the row, so no copy is needed between the two.
    EXPECT_EQ(p.row[0], k.z);
    p.r.readConvertProc.depth = _NPixelDepthOut;
    ASSERT_EQ(p.pack(ctx, kTypeBytes[k.type]), kTypeBytes[k.type]);
    if (k.type == kFloat)
      EXPECT_FLOAT_EQ(float(getComponent(p.client.data(), k.type)), float(k.packed));
    else
      EXPECT_EQ(getComponent(p.client.data(), k.type), k.packed);
  }
}

// Unknown types, and BITMAP with a colour format or depth, convert nothing and take no bytes.
TEST_F(PixelTransferTest, RowsOfNoTypeConvertNothing) {
  struct Case {
    uint32_t format, type;
  };
  const Case cases[] = {{kRGBA, kBitmap}, {kRed, kBitmap}, {kDepth, kBitmap}, {kRGBA, 8}, {kIndex, 8},
                        {kStencil, 9}, {kDepth, 8}, {kLuminance, 200}};
  for (const Case& k : cases) {
    // Prints the type as a number because some cases use types beyond the end of kTypeNames.
    SCOPED_TRACE(testing::Message() << kFormatNames[k.format] << " type " << k.type);
    PixelRow p(k.format, k.type, 4);
    p.client.assign(64, 0x55);
    // A recognisable word that must survive the unpack, just as the 0xEE filling must survive the
    // pack. The returned byte count alone would not show a stray write.
    p.row[0] = 0x12345678;
    p.r.drawConvertProc.color = _NPixelTransferRGBA;
    p.r.readConvertProc.color = _NPixelReadRGBA;
    if (k.format < 3) p.r.drawConvertProc.index = _NPixelIndexShift;
    EXPECT_EQ(p.unpack(ctx), 0u);
    EXPECT_EQ(p.row[0], 0x12345678u);
    EXPECT_EQ(p.pack(ctx, 16), 0u);
    EXPECT_EQ(p.client[0], 0xEE);
  }
  // The proc tables have a null entry right after the eleven formats.
  EXPECT_EQ(pixelUnpackProcs[11], nullptr);
  EXPECT_EQ(pixelPackProcs[11], nullptr);
}

// Client values of each type for the round trips: 0, the largest, and values whose
// frame-buffer byte lies well inside a step.
std::vector<double> roundTripValues(uint32_t type, bool index) {
  if (index) {
    switch (type) {
      case kUByte: return {0, 255, 0x48, 7};
      case kByte: return {0, 127, -56, 5};
      case kBitmap: return {1, 0, 1, 1, 0, 0, 1, 0, 1, 1};
      case kUShort: return {0, 0x1234, 0xFF, 9};
      case kShort: return {0, 0x7FFF, -2, 0x100};
      case kUInt: return {0, 0xFFFFFFFF, 0x80000001, 3};
      case kInt: return {0, 2147483647, -1, 77};
      default: return {0, 2.7, 300, 255};
    }
  }
  switch (type) {
    case kUByte: return {0, 255, 51, 200, 128, 1};
    case kByte: return {0, 127, -128, 64, 100, -1};
    case kUShort: return {0, 65535, 32768, 12000};
    case kShort: return {0, 32767, -32768, 16384, 1000};
    case kUInt: return {0, 4294967295.0, 2147483648.0, 1073741824.0, 2600000000.0};
    case kInt: return {0, 2147483647.0, -2147483648.0, 1073741824.0, 600000000.0};
    default: return {0, 1, 0.25, 2, -1, 0.7};
  }
}

// Every format and type drawn into a small frame buffer and read back: the unpack's pixels
// and the pack's client values against the model.
TEST_F(PixelTransferTest, EveryFormatAndTypeRoundTripsThroughTheFrameBuffer) {
  for (uint32_t format = 0; format < 11; ++format) {
    for (uint32_t type = 0; type < 8; ++type) {
      const bool indexLike = format <= kStencil;
      // BITMAP exists here for index and stencil only; the other formats take no bytes for it,
      // which RowsOfNoTypeConvertNothing covers.
      if (type == kBitmap && !indexLike) continue;
      SCOPED_TRACE(testing::Message() << kFormatNames[format] << " " << kTypeNames[type]);
      const std::vector<double> values = roundTripValues(type, indexLike);
      const uint32_t comps = kComponents[format];
      const int32_t n = type == kBitmap ? int32_t(values.size()) : 4;
      PixelRow p(format, type, n);
      std::vector<double> raw;
      for (int32_t i = 0; i < n * int32_t(comps); ++i) raw.push_back(values[size_t(i) % values.size()]);
      if (type == kBitmap) {
        p.client.assign(size_t(n + 7) / 8, 0);
        // The first pixel goes into the top bit, so 1, 0, 1, 1, 0, 0, 1, 0 becomes 0xB2. The bytes
        // must start at 0 because the bits are OR-ed in.
        for (int32_t i = 0; i < n; ++i) p.client[size_t(i) / 8] |= uint8_t(int(raw[size_t(i)]) << (7 - i % 8));
      } else {
        for (double v : raw) putComponent(p.client, type, v);
      }
      const size_t bytes = p.client.size();
      // The model frame buffer: 8-bit channels and index, 16-bit depth.
      std::vector<uint32_t> frame(static_cast<size_t>(n));
      std::vector<double> back;  // client values read back
      for (int32_t i = 0; i < n; ++i) {
        const double* c = &raw[size_t(i) * comps];
        if (indexLike) {
          // Goes through a signed integer because converting a negative double straight to
          // unsigned is undefined. SHORT -2 becomes 0xFFFFFFFE, masked to 0x7FFE, and the 8-bit
          // frame buffer keeps 0xFE. FLOAT is truncated without a type mask: 300 is 0x12C and
          // leaves 0x2C.
          const uint32_t v = type == kFloat ? uint32_t(int32_t(c[0])) : uint32_t(int64_t(c[0])) & kTypeMask[type];
          frame[size_t(i)] = v & 0xFF;
          back.push_back(type == kFloat ? double(v & 0xFF) : double(v & 0xFF & kTypeMask[type]));
        } else if (format == kDepth) {
          frame[size_t(i)] = uint32_t(std::floor(clamp01(modelUnpack(type, c[0])) * 65535.0));
          back.push_back(modelPack(type, frame[size_t(i)] / 65535.0));
        } else {
          // Starts from the values of absent components, black with alpha 1; a negative source
          // entry leaves them in place.
          double rgba[4] = {0, 0, 0, 1};
          const int8_t* source = pixelFormatRows[format].source;
          for (int ch = 0; ch < 4; ++ch)
            if (source[ch] >= 0) rgba[ch] = modelUnpack(type, c[source[ch]]);
          uint32_t b[4];
          for (int ch = 0; ch < 4; ++ch) b[ch] = uint32_t(std::floor(clamp01(rgba[ch]) * 255.0));
          frame[size_t(i)] = boardPixel(b[0], b[1], b[2], b[3]);
          const double f[4] = {b[0] / 255.0, b[1] / 255.0, b[2] / 255.0, b[3] / 255.0};
          switch (format) {
            // RED to ALPHA are consecutive format numbers, so format - kRed is the channel's place
            // in f. Renumbering the formats would break this.
            case kRed: case kGreen: case kBlue: case kAlpha: back.push_back(modelPack(type, f[format - kRed])); break;
            case kLuminance: back.push_back(modelPack(type, f[0] + f[1] + f[2])); break;
            case kLuminanceAlpha:
              back.push_back(modelPack(type, f[0] + f[1] + f[2]));
              back.push_back(modelPack(type, f[3]));
              break;
            default:
              for (uint32_t ch = 0; ch < comps; ++ch) back.push_back(modelPack(type, f[ch]));
          }
        }
      }
      if (format == kIndex) p.r.drawConvertProc.index = _NPixelIndexShift;
      else if (format == kStencil) p.r.drawConvertProc.stencil = _NPixelStencilMask;
      else if (format == kDepth) p.r.drawConvertProc.depth = _NPixelDepthIn;
      else p.r.drawConvertProc.color = _NPixelTransferRGBA;
      ASSERT_EQ(p.unpack(ctx), bytes);
      for (int32_t i = 0; i < n; ++i) {
        const uint32_t want = frame[size_t(i)];
        // The index is repeated in the four bytes; want is at most 0xFF, so the multiplication has
        // no carries. Depth may differ by 1 because a single-precision product just below an
        // integer truncates to the one before.
        if (format == kIndex) EXPECT_EQ(p.row[i], want * 0x01010101u) << i;
        else if (format == kStencil) EXPECT_EQ(p.stencil[i], want) << i;
        else if (format == kDepth) EXPECT_NEAR(double(p.z[i]), double(want), 1.0) << i;
        else EXPECT_EQ(p.row[i], want) << std::hex << i;
      }
      // Read back what the frame buffer holds.
      for (int32_t i = 0; i < n; ++i) p.row[i] = frame[size_t(i)];
      if (format == kIndex) p.r.readConvertProc.index = _NPixelIndexShift;
      else if (format == kStencil) p.r.readConvertProc.stencil = _NPixelStencilMask;
      else if (format == kDepth) p.r.readConvertProc.depth = _NPixelDepthOut;
      else p.r.readConvertProc.color = pixelReadColorProcs[0][format];
      ASSERT_EQ(p.pack(ctx, bytes), bytes);
      for (size_t i = 0; i < back.size(); ++i) {
        if (type == kBitmap) {
          EXPECT_EQ(p.client[i / 8] >> (7 - i % 8) & 1, uint32_t(back[i]) & 1) << i;
          continue;
        }
        const double got = getComponent(&p.client[i * kTypeBytes[type]], type), want = back[i];
        // Exact at 0 and at the largest value; elsewhere within the float product's rounding.
        const bool end = want == 0 || want == kTypeMax[type] || indexLike;
        // Allows one step of truncation plus a relative error for the 32-bit types. Byte 127 as
        // UNSIGNED_INT is 2139062143, and the tolerance is about 1 + 1020; for UNSIGNED_BYTE it
        // stays practically 1.
        const double tolerance = end ? 0 : type == kFloat ? 1e-6 : 1 + want * std::ldexp(1.0, -21);
        EXPECT_NEAR(got, want, tolerance) << i;
      }
      EXPECT_EQ(p.client[bytes], 0xEE);
    }
  }
}

// CopyPixels converts on the way in only: the read pixel is taken as stored, the draw
// conversion applies scale, bias, shift, offset and maps once.
TEST_F(PixelTransferTest, CopyPixelsAppliesTheTransferOnce) {
  setMap(0, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15});
  setMap(1, {0, 10, 20, 30, 40, 50, 60, 70});
  setMap(6, {W(0.0f), W(0.25f), W(0.5f), W(1.0f)});
  struct Case {
    const char* name;
    uint32_t copyType;
    NStageProc proc;
    bool map;
    Transfer t;
    uint32_t stored;
    uint32_t written;
  };
  // Most numbers differ if the transfer ran twice: red 1.0 with scale 0.5 gives 0x7F once but 0x3F
  // twice, index 3 gives 3 x 2 + 1 = 7 but 15 twice, and depth 65535 gives 32767 but 16383 twice.
  // For the stencil, 3 + 2 = 5 selects entry 5 of eight, which is 50.
  const Case cases[] = {
      {"red scale 0.5 gives 0.5", 0, _NCopyPixelRGBA, false, {{0.5f, 1, 1, 1, 1}, {}}, 0xFFFFFFFF, 0xFF7FFFFF},
      {"blue bias 0.25 added once", 0, _NCopyPixelRGBA, false, {{1, 1, 1, 1, 1}, {0, 0, 0.25f, 0, 0}},
       boardPixel(0, 0, 0x40, 0xFF), boardPixel(0, 0, 0x7F, 0xFF)},
      {"R to R looked up once", 0, _NCopyPixelRGBA, true, {}, boardPixel(0x80, 0, 0, 0),
       boardPixel(0x7F, 0, 0, 0)},
      {"index shift 1 shifts once", 0, _NCopyPixelIndex, false, {{}, {}, 1, 1}, 3, 0x07070707},
      {"I to I after one shift", 0, _NCopyPixelIndex, true, {{}, {}, 1, 0}, 5, 0x0A0A0A0A},
      {"stencil offset once", 1, _NCopyPixelStencil, true, {{}, {}, 0, 2}, 3, 50},
      {"depth scale 0.5 once", 2, _NCopyPixelDepth, false, {{1, 1, 1, 1, 0.5f}, {}}, 65535, 32767},
      {"depth bias once", 2, _NCopyPixelDepth, false, {{1, 1, 1, 1, 1}, {0, 0, 0, 0, 0.25f}}, 0, 16383},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    for (uint32_t ch = 0; ch < 5; ++ch) {
      setFloat(140 + ch, k.t.scale[ch]);
      setFloat(145 + ch, k.t.bias[ch]);
    }
    N_SetAttrWord(138, uint32_t(k.t.shift));
    N_SetAttrWord(139, uint32_t(k.t.offset));
    PixelRow p(k.copyType == 0 ? kRGBA : k.copyType == 1 ? kStencil : kDepth, 0, 1);
    // 0 copies colour or colour index, 1 stencil and 2 depth; the same number decides below which
    // span is checked beside the row.
    p.r.copyType = int32_t(k.copyType);
    p.r.srcMax = p.r.dstMax = 0xFF;
    p.row[0] = k.stored;
    if (k.proc == _NCopyPixelRGBA) {
      p.r.drawConvertProc.color = k.map ? _NPixelTransferMapRGBA : _NPixelTransferRGBA;
      // The read conversion is installed as well, although the copy is expected to leave it alone.
      // If a copy proc did call it, the transfer would be applied a second time and the written
      // value would change.
      p.r.readConvertProc.color = k.map ? _NPixelReadMapRGBA : _NPixelReadRGBA;
    } else if (k.proc == _NCopyPixelIndex) {
      p.r.drawConvertProc.index = p.r.readConvertProc.index = k.map ? _NPixelIndexMap : _NPixelIndexShift;
    } else if (k.proc == _NCopyPixelStencil) {
      p.r.drawConvertProc.stencil = p.r.readConvertProc.stencil = k.map ? _NPixelStencilMap : _NPixelStencilMask;
    } else {
      p.r.drawConvertProc.depth = _NPixelDepthIn;
      p.r.readConvertProc.depth = _NPixelDepthOut;
    }
    k.proc(ctx, &p.node);
    EXPECT_EQ(p.row[0], k.written) << std::hex << p.row[0];
    if (k.copyType == 1) {
      EXPECT_EQ(p.stencil[0], k.written);
    } else if (k.copyType == 2) {
      EXPECT_EQ(p.z[0], k.written);
    }
  }
}

// Without transfer a copy writes what it read: every channel value, and every 16-bit depth.
TEST_F(PixelTransferTest, CopyPixelsWithoutTransferKeepsEveryValue) {
  // No read conversion is installed, since a copy takes the pixel as stored. Going to 0..1 and
  // back truncates, so a product slightly too small would turn a byte b into b - 1; that is why
  // each of the 256 values is tried, with the same value in the four channels.
  PixelRow colour(kRGBA, 0, kRow);
  colour.r.drawConvertProc.color = _NPixelTransferRGBA;
  for (uint32_t start = 0; start < 256; start += kRow) {
    for (uint32_t i = 0; i < kRow; ++i) colour.row[i] = (start + i) * 0x01010101u;
    _NCopyPixelRGBA(ctx, &colour.node);
    for (uint32_t i = 0; i < kRow; ++i) ASSERT_EQ(colour.row[i], (start + i) * 0x01010101u) << start + i;
  }
  PixelRow depth(kDepth, 0, kRow);
  depth.r.drawConvertProc.depth = _NPixelDepthIn;
  // Covers the 65536 depths in 4096 rows of 16. The fixture sets the depth maximum to 65535, so
  // each stored depth must come back from the multiplication unchanged.
  for (uint32_t start = 0; start < 65536; start += kRow) {
    for (uint32_t i = 0; i < kRow; ++i) depth.row[i] = start + i;
    _NCopyPixelDepth(ctx, &depth.node);
    for (uint32_t i = 0; i < kRow; ++i) ASSERT_EQ(depth.z[i], start + i);
  }
}

// DrawPixels images of one-byte RGB(A) types in the board's pixel order unpack as the same
// image in GL's order does; RGB takes alpha 1 whatever its fourth byte.
TEST_F(PixelTransferTest, BoardOrderImagesUnpackAsTheirGLOrder) {
  struct Case {
    const char* name;
    uint32_t format, type;
    NPixelRowProc board;
  };
  const Case cases[] = {{"RGBA UNSIGNED_BYTE", kRGBA, kUByte, _NUnpackBoardRGBA},
                        {"RGBA BYTE", kRGBA, kByte, _NUnpackBoardRGBA},
                        {"RGB UNSIGNED_BYTE", kRGB, kUByte, _NUnpackBoardRGB},
                        {"RGB BYTE", kRGB, kByte, _NUnpackBoardRGB}};
  // The same bytes serve both types: 200 is a large UNSIGNED_BYTE but -56 as BYTE, which clamps to
  // 0. The values 0x7F, 0x80 and 0xFF lie at the edges of the signed range.
  const uint8_t gl[3][4] = {{200, 100, 50, 25}, {0x7F, 0x80, 0, 0xFF}, {1, 2, 3, 4}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    PixelRow ours(k.format, k.type, 3), theirs(k.format, k.type, 3);
    for (const uint8_t* px : gl) {
      // Bytes in memory run blue, green, red, alpha. An RGB image still has four bytes per pixel,
      // with 0 in the last, so a proc that took that byte as alpha would give 0 instead of 1.
      // Three pixels therefore take 12 bytes in either format, while the GL-order RGB row has 9.
      ours.client.insert(ours.client.end(), {px[2], px[1], px[0], uint8_t(k.format == kRGBA ? px[3] : 0)});
      theirs.client.insert(theirs.client.end(), px, px + kComponents[k.format]);
    }
    ours.r.drawConvertProc.color = theirs.r.drawConvertProc.color = _NPixelTransferRGBA;
    ours.r.pClient = ours.client.data();
    // Called directly because unpack() would choose the proc for GL's order by the format index;
    // pClient has to be set by hand for the same reason.
    k.board(ctx, &ours.r);
    EXPECT_EQ(ours.r.pClient - ours.client.data(), 12);
    theirs.unpack(ctx);
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(ours.row[i], theirs.row[i]) << i;
      EXPECT_EQ(ours.red[i], theirs.red[i]) << i;
      EXPECT_EQ(ours.alpha[i], theirs.alpha[i]) << i;
    }
  }
  // A type wider than one byte is not converted by the board-order proc, which must leave the
  // client pointer where it was.
  PixelRow shorts(kRGBA, kUShort, 1);
  shorts.client.assign(8, 0xFF);
  shorts.r.pClient = shorts.client.data();
  _NUnpackBoardRGBA(ctx, &shorts.r);
  EXPECT_EQ(shorts.r.pClient, shorts.client.data());
}

// A request of a pipe's own node, with a temporary per pixel and a span stride of 5 (the
// texel layout of texture binding).
TEST_F(PixelTransferTest, UnpackFollowsTheSpanAndTemporaryStrides) {
  PixelRow p(kRGB, kUByte, 3);
  for (uint8_t v : {10, 20, 30, 40, 50, 60, 70, 80, 90}) p.client.push_back(v);
  // Five floats per pixel: red, green, blue, alpha and one the unpack must not touch. The four
  // span pointers start at neighbouring floats of the first pixel and advance by 5 together.
  float spans[3][5] = {};
  float temps[3][4] = {};
  p.r.pSpanRed = &spans[0][0];
  p.r.pSpanGreen = &spans[0][1];
  p.r.pSpanBlue = &spans[0][2];
  p.r.pSpanAlpha = &spans[0][3];
  p.r.spanStride = 5;
  p.r.pTemp = &temps[0][0];
  // Counts pixels of four floats, so pixel i uses temps[i].
  p.r.tempStride = 1;
  p.r.drawConvertProc.color = _NPixelTransferRGBA;
  EXPECT_EQ(p.unpack(ctx), 9u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_FLOAT_EQ(spans[i][0], float(10 + 30 * i)) << i;
    EXPECT_FLOAT_EQ(spans[i][2], float(30 + 30 * i)) << i;
    EXPECT_EQ(spans[i][3], 1.0f) << i;
    EXPECT_EQ(spans[i][4], 0.0f) << i;
    // The temporary holds the component before the channel maximum is applied: the second pixel is
    // 40, 50, 60, its span red is 40 and its temporary green 50 / 255. The packed row is not
    // affected by the span stride and holds 0xFF28323C for that pixel.
    EXPECT_FLOAT_EQ(temps[i][1], float(20 + 30 * i) / 255.0f) << i;
    EXPECT_EQ(p.row[i], boardPixel(10 + 30 * i, 20 + 30 * i, 30 + 30 * i, 255)) << i;
  }
}

}  // namespace
