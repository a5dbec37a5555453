// The engine's blits on host bitmaps, checked pixel by pixel against the meaning of
// each operand: named raster operations, masks, brush origins, translation, clips,
// overlapping copies and stretches.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "engine/draw.h"
#include "engine/probe.h"

namespace {

using engine::Bitmap;

// The overlap test runs over these. At 1 bpp its shifts of 3, 5, 6 and 7 pixels move data by bits
// inside a byte, which whole-pixel formats do not exercise.
constexpr ULONG kFormats[] = {BMF_1BPP, BMF_8BPP, BMF_16BPP, BMF_32BPP};

// All-ones value of one pixel: 0x1 at 1 bpp, 0xFF at 8 bpp. A format of 32 bits takes its own
// branch because shifting a 32-bit 1 by 32 is undefined in C++.
ULONG maskOf(ULONG format) {
  ULONG bits = engine::formatBits(format);
  return bits >= 32 ? 0xFFFFFFFFu : (1u << bits) - 1;
}

// ROP3s with their meaning written out.
struct NamedRop {
  // Bit (P<<2 | S<<1 | D) of the code is the result for that combination of operand bits. For
  // 0xB8, bit 6 (P=1, S=1, D=0) is 0 and bit 4 (P=1, S=0, D=0) is 1, which agrees with S?D:P.
  BYTE rop;
  const char* name;
  // Works on all 32 bits at once, so a result with a complement in it has bits set above the
  // pixel's depth. Callers cut it down with maskOf before comparing.
  std::function<ULONG(ULONG p, ULONG s, ULONG d)> f;
};
const NamedRop kNamed[] = {
    {0x00, "0", [](ULONG, ULONG, ULONG) { return 0u; }},
    {0xFF, "1", [](ULONG, ULONG, ULONG) { return ~0u; }},
    {0xCC, "S", [](ULONG, ULONG s, ULONG) { return s; }},
    {0xF0, "P", [](ULONG p, ULONG, ULONG) { return p; }},
    {0xAA, "D", [](ULONG, ULONG, ULONG d) { return d; }},
    {0x55, "~D", [](ULONG, ULONG, ULONG d) { return ~d; }},
    {0x33, "~S", [](ULONG, ULONG s, ULONG) { return ~s; }},
    {0x0F, "~P", [](ULONG p, ULONG, ULONG) { return ~p; }},
    {0x5A, "P^D", [](ULONG p, ULONG, ULONG d) { return p ^ d; }},
    {0x66, "S^D", [](ULONG, ULONG s, ULONG d) { return s ^ d; }},
    {0x88, "S&D", [](ULONG, ULONG s, ULONG d) { return s & d; }},
    {0xEE, "S|D", [](ULONG, ULONG s, ULONG d) { return s | d; }},
    {0xC0, "P&S", [](ULONG p, ULONG s, ULONG) { return p & s; }},
    {0xBB, "~S|D", [](ULONG, ULONG s, ULONG d) { return ~s | d; }},
    {0xB8, "S?D:P", [](ULONG p, ULONG s, ULONG d) { return (s & d) | (~s & p); }},
    {0xE2, "S?P:D", [](ULONG p, ULONG s, ULONG d) { return (s & p) | (~s & d); }},
};
// Codes passed here must be listed in kNamed: one that is not yields the first entry, the constant
// 0, and the caller then blits with that entry's code.
const NamedRop& named(BYTE rop) {
  for (const NamedRop& n : kNamed)
    if (n.rop == rop) return n;
  return kNamed[0];
}

// Every ROP3 evaluated on the operands whose bits enumerate the truth table
// (P 0xF0, S 0xCC, D 0xAA) gives its own code.
TEST(Rop3, EveryCodeIsItsTruthTable) {
  // One destination pixel per code, so pixel x ends up holding the result of ROP3 number x.
  Bitmap dst(BMF_8BPP, 256, 1), src(BMF_8BPP, 1, 1);
  src.setPixel(0, 0, 0xCC);
  engine::Brush p = engine::solidBrush(0xF0);
  POINTL at{0, 0};
  for (LONG rop = 0; rop < 256; ++rop) {
    dst.setPixel(rop, 0, 0xAA);
    RECTL r{rop, 0, rop + 1, 1};
    // The code sits in both the foreground and the background byte, so the result does not depend
    // on any mask. Worked for 0xB8: where S=0xCC is 1 take D (0xCC & 0xAA = 0x88), elsewhere take
    // P (0x33 & 0xF0 = 0x30), together 0xB8.
    ASSERT_TRUE(EngBitBlt(dst, src, nullptr, nullptr, nullptr, &r, &at, nullptr, p, nullptr,
                          ROP4(rop | rop << 8)));
  }
  // Compared only after all the blits, so one that spilled into a pixel finished earlier would
  // show up as well.
  for (LONG rop = 0; rop < 256; ++rop) EXPECT_EQ(dst.pixel(rop, 0), ULONG(rop)) << rop;
}

struct FormatCase {
  ULONG format;
  // Row order handed to the bitmaps; the pixel coordinates used in the checks are the same for
  // both orders.
  bool topDown;
};
class BltFormats : public testing::TestWithParam<FormatCase> {};

TEST_P(BltFormats, NamedRopsActOnEveryBit) {
  const auto [format, topDown] = GetParam();
  const ULONG keep = maskOf(format);
  Bitmap src(format, 21, 7, topDown), orig(format, 30, 12, topDown);
  src.fillNoise(1);
  orig.fillNoise(2);
  // Cut to the format so the brush colour is a value a pixel can hold: 1 at 1 bpp, 0x71 at 8 bpp.
  const ULONG colour = 0x9A5C3E71u & keep;
  engine::Brush p = engine::solidBrush(colour);
  RECTL r{5, 3, 23, 10};  // 18 x 7, odd bit offsets at 1 bpp
  // With 18 x 7 pixels to copy, the source is read in columns 2 to 19 and rows 0 to 6, which stays
  // inside its 21 x 7 pixels.
  POINTL at{2, 0};
  for (const NamedRop& n : kNamed) {
    // Each operation starts from the same untouched destination, so the D operand can be read back
    // from orig.
    Bitmap dst = orig.clone();
    ASSERT_TRUE(EngBitBlt(dst, src, nullptr, nullptr, nullptr, &r, &at, nullptr, p, nullptr,
                          ROP4(n.rop | n.rop << 8)));
    // The walk covers the whole bitmap and not just the rectangle, so pixels written outside it
    // fail too.
    for (LONG y = 0; y < 12; ++y)
      for (LONG x = 0; x < 30; ++x) {
        bool in = x >= r.left && x < r.right && y >= r.top && y < r.bottom;
        ULONG d = orig.pixel(x, y);
        // Destination (5,3) pairs with source (2,0). The source is read only when the pixel is
        // inside the rectangle; outside it the computed coordinates could leave the source bitmap.
        ULONG want = in ? n.f(colour, src.pixel(at.x + x - r.left, at.y + y - r.top), d) & keep : d;
        ASSERT_EQ(dst.pixel(x, y), want) << n.name << " at " << x << "," << y;
      }
  }
}

// The foreground ROP3 where the mask bit is 1, the background ROP3 where it is 0;
// the mask is read from its own origin.
TEST_P(BltFormats, Rop4SplitsOnTheMask) {
  const auto [format, topDown] = GetParam();
  const ULONG keep = maskOf(format);
  Bitmap src(format, 20, 20, topDown), orig(format, 24, 16, topDown), mask(BMF_1BPP, 40, 12);
  src.fillNoise(3);
  orig.fillNoise(4);
  mask.fillNoise(5);
  const ULONG colour = 0x1234ABCDu & keep;
  engine::Brush p = engine::solidBrush(colour);
  // Foreground first, background second. The pair 0xCC/0xAA appears in both orders, so an engine
  // that swapped the two halves or inverted the mask would fail.
  const BYTE pairs[][2] = {{0xCC, 0xAA}, {0xAA, 0xCC}, {0xF0, 0x55}, {0x66, 0x00}, {0xB8, 0xFF}};
  RECTL r{3, 2, 22, 13};
  // The rectangle is 19 x 11. From (1,4) it reads source columns 1 to 19, up to the last one; from
  // (13,1) it reads mask columns 13 to 31 and rows 1 to 11, again up to the last row. The two
  // origins differ so that using one in place of the other is noticed.
  POINTL at{1, 4}, mo{13, 1};
  for (const auto& pr : pairs) {
    const NamedRop &fg = named(pr[0]), &bg = named(pr[1]);
    Bitmap dst = orig.clone();
    // The foreground code goes in the low byte and the background code in the high byte: 0xCC over
    // 0xAA becomes 0xAACC, which copies the source where the mask is 1 and keeps the destination
    // where it is 0.
    ASSERT_TRUE(EngBitBlt(dst, src, mask, nullptr, nullptr, &r, &at, &mo, p, nullptr,
                          ROP4(fg.rop | bg.rop << 8)));
    for (LONG y = r.top; y < r.bottom; ++y)
      for (LONG x = r.left; x < r.right; ++x) {
        bool bit = mask.pixel(mo.x + x - r.left, mo.y + y - r.top) != 0;
        ULONG s = src.pixel(at.x + x - r.left, at.y + y - r.top), d = orig.pixel(x, y);
        ULONG want = (bit ? fg.f(colour, s, d) : bg.f(colour, s, d)) & keep;
        ASSERT_EQ(dst.pixel(x, y), want) << fg.name << "/" << bg.name << " at " << x << "," << y;
      }
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, BltFormats,
                         testing::Values(FormatCase{BMF_1BPP, true}, FormatCase{BMF_8BPP, true},
                                         FormatCase{BMF_16BPP, true}, FormatCase{BMF_32BPP, true},
                                         FormatCase{BMF_8BPP, false},
                                         FormatCase{BMF_32BPP, false}));

// The values 1, 4, 7 up to 190 are all different, so a pattern shifted by even one pixel is
// caught, and all fit in 8 bits, so they can be stored at 8 bpp and used as indexes into a
// 256-entry vector.
std::array<ULONG, 64> distinctPattern() {
  std::array<ULONG, 64> px;
  for (ULONG i = 0; i < 64; ++i) px[i] = i * 3 + 1;
  return px;
}

// Pattern pixel ((x - ox) & 7, (y - oy) & 7) at every target pixel, through the
// brush's translation.
TEST(PatternBrush, OriginPlacesThePattern) {
  const auto px = distinctPattern();
  std::vector<ULONG> vec(256);
  for (ULONG i = 0; i < 256; ++i) vec[i] = i * 0x010101u;
  // The origins include negative ones and ones past the pattern's size. Only their value modulo 8
  // matters: (-1,-9) places the pattern like (7,7), and (13,2) like (5,2).
  struct Case {
    ULONG format;
    bool xlate;
    POINTL origin;
  } cases[] = {{BMF_8BPP, false, {0, 0}},  {BMF_8BPP, false, {3, 5}},
               {BMF_32BPP, true, {-1, -9}}, {BMF_32BPP, true, {13, 2}},
               {BMF_16BPP, false, {7, 7}}};
  for (const Case& k : cases) {
    engine::BrushOptions o;
    // The vector is supplied in every case; this flag decides whether it applies. Without it the
    // pattern values are expected unchanged in the target, even when the target is 16 bpp.
    o.hasXlate = k.xlate;
    o.xlate = vec;
    engine::Brush b = engine::patternBrush8x8(BMF_8BPP, px, o);
    Bitmap dst(k.format, 40, 30);
    RECTL r{5, 4, 30, 21};
    POINTL org = k.origin;
    // 0xF0F0 is P in both halves, so neither a source bitmap nor a source origin is needed.
    ASSERT_TRUE(EngBitBlt(dst, nullptr, nullptr, nullptr, nullptr, &r, nullptr, nullptr, b, &org,
                          0xF0F0));
    for (LONG y = r.top; y < r.bottom; ++y)
      for (LONG x = r.left; x < r.right; ++x) {
        // Masking with 7 also wraps negative differences into 0 to 7: x=5 with origin 13 gives -8,
        // hence pattern column 0.
        ULONG v = px[size_t(((y - org.y) & 7) * 8 + ((x - org.x) & 7))];
        ASSERT_EQ(dst.pixel(x, y), k.xlate ? vec[v] : v)
            << "origin " << org.x << "," << org.y << " at " << x << "," << y;
      }
  }
}

// A ROP4 without a mask bitmap takes the brush's own mask: the bits of a 1-bpp
// pattern (transparent pattern) or the mask given with the brush.
TEST(PatternBrush, ImplicitMaskOfTheBrush) {
  std::array<ULONG, 64> bits;
  // The integer division makes an irregular pattern: row 0 is 0,0,0,1,1,1,0,0 and row 1 is
  // 0,1,1,1,0,0,0,1. Reading it mirrored or with rows exchanged therefore gives a different
  // picture.
  for (ULONG i = 0; i < 64; ++i) bits[i] = (i * 7 / 3) & 1;
  engine::BrushOptions mono;
  mono.hasXlate = true;
  mono.xlate = {0x00111111, 0x00EEEEEE};
  engine::Brush monoBrush = engine::patternBrush8x8(BMF_1BPP, bits, mono);

  engine::BrushOptions masked;
  // One byte per pattern row with the leftmost pixel in the high bit, as the lambda below reads
  // it: 0xF0 in row 0 makes columns 0 to 3 foreground and 4 to 7 background.
  masked.mask = {0xF0, 0x0F, 0xFF, 0x00, 0xAA, 0x55, 0x81, 0x7E};
  engine::Brush colourBrush = engine::patternBrush8x8(BMF_32BPP, distinctPattern(), masked);

  // For each brush, fore tells whether the brush's own mask selects a pixel and pattern gives the
  // translated colour expected there. For the 1-bpp brush both come from the same bits.
  struct Case {
    engine::Brush* brush;
    std::function<bool(LONG, LONG)> fore;
    std::function<ULONG(LONG, LONG)> pattern;
  } cases[] = {
      {&monoBrush, [&](LONG x, LONG y) { return bits[size_t((y & 7) * 8 + (x & 7))] != 0; },
       [&](LONG x, LONG y) { return mono.xlate[bits[size_t((y & 7) * 8 + (x & 7))]]; }},
      {&colourBrush,
       [&](LONG x, LONG y) { return (masked.mask[size_t(y & 7)] >> (7 - (x & 7)) & 1) != 0; },
       [&](LONG x, LONG y) { return distinctPattern()[size_t((y & 7) * 8 + (x & 7))]; }},
  };
  for (const Case& k : cases) {
    Bitmap dst(BMF_32BPP, 20, 12);
    dst.fillNoise(9);
    Bitmap orig = dst.clone();
    RECTL r{1, 1, 19, 11};
    POINTL org{0, 0};
    // The mask argument is null, and 0xAAF0 has different halves: the pattern is drawn where the
    // brush's mask is 1 and the destination stays where it is 0. That is why the noise in dst is
    // saved first.
    ASSERT_TRUE(EngBitBlt(dst, nullptr, nullptr, nullptr, nullptr, &r, nullptr, nullptr, *k.brush,
                          &org, 0xAAF0));
    for (LONG y = r.top; y < r.bottom; ++y)
      for (LONG x = r.left; x < r.right; ++x)
        ASSERT_EQ(dst.pixel(x, y), k.fore(x, y) ? k.pattern(x, y) : orig.pixel(x, y))
            << x << "," << y;
  }
}

// Source values through the translation: 1-bpp sources expand through entries 0
// and 1; trivial objects and lazily built vectors translate as the vector says.
TEST(Translate, SourcesGoThroughTheVector) {
  std::vector<ULONG> v16(16), v256(256);
  for (ULONG i = 0; i < 16; ++i) v16[i] = 0x00100000u * i + 7;
  // A falling ramp from 0xFFFFFF at 0 to 0 at 255, so an index passed through untranslated does
  // not pass for a translated one.
  for (ULONG i = 0; i < 256; ++i) v256[i] = 0x00FFFFFFu - i * 0x00010101u;
  struct Case {
    ULONG srcFormat;
    engine::Xlate xlate;
    std::function<ULONG(ULONG)> want;
  } cases[] = {
      {BMF_1BPP, engine::vectorXlate({0x00123456, 0x00ABCDEF}),
       [](ULONG s) { return s ? 0x00ABCDEFu : 0x00123456u; }},
      {BMF_4BPP, engine::vectorXlate(v16), [&](ULONG s) { return v16[s]; }},
      {BMF_8BPP, engine::vectorXlate(v256, {.lazyVector = true}), [&](ULONG s) { return v256[s]; }},
      {BMF_8BPP, engine::trivialXlate(), [](ULONG s) { return s; }},
      {BMF_1BPP, engine::Xlate(), [](ULONG s) { return s; }},
  };
  for (Case& k : cases) {
    // The source is bottom-up and 37 pixels wide, so at 1 and 4 bpp each row ends in the middle of
    // a byte.
    Bitmap src(k.srcFormat, 37, 9, false), dst(BMF_32BPP, 40, 10);
    src.fillNoise(k.srcFormat);
    // The 37 x 9 rectangle covers the whole source, moved by (2,1), which is the offset taken off
    // again in the check.
    RECTL r{2, 1, 39, 10};
    POINTL at{0, 0};
    ASSERT_TRUE(EngCopyBits(dst, src, nullptr, k.xlate, &r, &at));
    for (LONG y = r.top; y < r.bottom; ++y)
      for (LONG x = r.left; x < r.right; ++x)
        ASSERT_EQ(dst.pixel(x, y), k.want(src.pixel(x - 2, y - 1)))
            << "format " << k.srcFormat << " at " << x << "," << y;
  }
  engine::Xlate lazy = engine::vectorXlate(v16, {.lazyVector = true});
  // This has to be checked before XLATEOBJ_piVector is called, since that call is what brings the
  // vector into being.
  EXPECT_EQ(lazy->pulXlate, nullptr);
  ULONG* vec = XLATEOBJ_piVector(lazy);
  ASSERT_NE(vec, nullptr);
  EXPECT_EQ(vec[5], v16[5]);
  engine::Xlate trivial = engine::trivialXlate();
  // A trivial translation still yields a vector on request, and it is the identity: entry 1 is 1.
  ASSERT_NE(XLATEOBJ_piVector(trivial), nullptr);
  EXPECT_EQ(XLATEOBJ_piVector(trivial)[1], 1u);
}

// A copy inside one bitmap reads the source as it was before the copy, whatever the
// direction and whatever clip pieces it is cut into.
TEST(CopyBits, OverlapOnOneBitmap) {
  // Distances from source to target, covering both signs on each axis and moves along one axis
  // alone. Moving right or down needs the far pixels copied first, and moving left or up the near
  // ones, or the copy reads pixels it has already overwritten.
  const POINTL shifts[] = {{3, 2}, {-3, -2}, {5, 0}, {0, -4}, {-7, 6}, {6, -5}};
  // The last two rectangles share columns 25 to 29 of rows 12 to 19. What is expected there is
  // still a single copy of the original pixels.
  engine::Clip complex = engine::regionClip({{0, 0, 20, 9}, {25, 0, 40, 30}, {4, 12, 30, 20}});
  for (ULONG format : kFormats)
    for (const POINTL& d : shifts)
      for (CLIPOBJ* pco : {static_cast<CLIPOBJ*>(nullptr), complex.get()}) {
        Bitmap bm(format, 40, 30);
        bm.fillNoise(11);
        Bitmap orig = bm.clone();
        // Placed so that every shift keeps the source inside the 40 x 30 bitmap: the extremes are
        // column 2 on the left (shift 6) and column 38 on the right (shift -7).
        RECTL r{8, 8, 32, 24};
        POINTL src{r.left - d.x, r.top - d.y};
        ASSERT_TRUE(EngCopyBits(bm, bm, pco, nullptr, &r, &src));
        for (LONG y = 0; y < 30; ++y)
          for (LONG x = 0; x < 40; ++x) {
            // The clip spelled out by hand. Limits that coincide with the bitmap's own edges are
            // left out, such as the right and bottom of the second rectangle.
            bool in = x >= r.left && x < r.right && y >= r.top && y < r.bottom &&
                      (!pco || (x < 20 && y < 9) || (x >= 25) || (x >= 4 && x < 30 && y >= 12 && y < 20));
            ULONG want = in ? orig.pixel(x - d.x, y - d.y) : orig.pixel(x, y);
            ASSERT_EQ(bm.pixel(x, y), want)
                << "format " << format << " shift " << d.x << "," << d.y << (pco ? " clipped" : "")
                << " at " << x << "," << y;
          }
      }
}

// Nearest-neighbour stretch: destination step i of n over a source run of len takes
// source pixel floor((i + 0.5) * len / n); a reversed rectangle mirrors.
TEST(StretchBlt, NearestSourcePixel) {
  struct Case {
    // Edges may be given in reverse order; the order is what asks for mirroring.
    RECTL dst, src;
  } cases[] = {
      {{0, 0, 14, 9}, {1, 1, 6, 4}},    // magnify by 2.8 x 3
      {{2, 1, 5, 3}, {0, 0, 9, 7}},     // shrink
      {{14, 0, 0, 9}, {1, 1, 6, 4}},    // mirrored left to right
      {{0, 9, 14, 0}, {6, 1, 1, 4}},    // mirrored both ways
  };
  for (const Case& k : cases) {
    Bitmap src(BMF_8BPP, 10, 8), dst(BMF_8BPP, 16, 12);
    src.fillNoise(13);
    // A known background, so that the corner checked last, which lies outside all four
    // destinations, shows whether the stretch ran over.
    dst.fill(0xEE);
    RECTL d = k.dst, s = k.src;
    ASSERT_TRUE(EngStretchBlt(dst, src, nullptr, nullptr, nullptr, nullptr, nullptr, &d, &s,
                              nullptr, COLORONCOLOR));
    LONG dl = std::min(d.left, d.right), dt = std::min(d.top, d.bottom);
    LONG dw = std::abs(d.right - d.left), dh = std::abs(d.bottom - d.top);
    LONG sl = std::min(s.left, s.right), st = std::min(s.top, s.bottom);
    LONG sw = std::abs(s.right - s.left), sh = std::abs(s.bottom - s.top);
    // An axis is mirrored only if exactly one of the two rectangles is reversed on it. In the last
    // case the destination is reversed vertically and the source horizontally, so both axes flip.
    bool fx = (d.left > d.right) != (s.left > s.right), fy = (d.top > d.bottom) != (s.top > s.bottom);
    for (LONG j = 0; j < dh; ++j)
      for (LONG i = 0; i < dw; ++i) {
        LONG ii = fx ? dw - 1 - i : i, jj = fy ? dh - 1 - j : j;
        // For 5 source pixels over 14, step 2 gives 2.5*5/14 = 0.89 and takes pixel 0, while step
        // 3 gives 1.25 and takes pixel 1. Shrinking 9 to 3 picks pixels 1, 4 and 7, the middles of
        // each group of three.
        LONG sx = sl + LONG(std::floor((ii + 0.5) * sw / dw));
        LONG sy = st + LONG(std::floor((jj + 0.5) * sh / dh));
        ASSERT_EQ(dst.pixel(dl + i, dt + j), src.pixel(sx, sy)) << i << "," << j;
      }
    EXPECT_EQ(dst.pixel(15, 11), 0xEEu);
  }
}

// Surfaces the processor cannot reach, and brushes the engine cannot draw with, are
// refused rather than drawn wrongly.
TEST(EngineDrawing, RefusesWhatItCannotDraw) {
  Bitmap host(BMF_32BPP, 8, 8);
  // Everything but type, size and format stays zero, including the pointers to the bits, so only a
  // refusal based on the type keeps the engine from using them.
  SURFOBJ device{};
  device.iType = STYPE_DEVICE;
  device.sizlBitmap = {8, 8};
  device.iBitmapFormat = BMF_32BPP;
  engine::Brush dither = engine::ditherBrush(0x808080);
  engine::Brush solid = engine::solidBrush(1);
  RECTL r{0, 0, 4, 4};
  POINTL at{0, 0};
  struct Case {
    const char* what;
    SURFOBJ *trg, *src;
    BRUSHOBJ* brush;
    // The codes are chosen to need the operand in question: 0x66 combines S with D and 0x5A
    // combines P with D, so neither can be drawn once that operand is null.
    ROP4 rop;
  } cases[] = {
      {"device target", &device, host, solid, 0xF0F0},
      {"device source", host, &device, nullptr, 0xCCCC},
      {"no source", host, nullptr, nullptr, 0x6666},
      {"no brush", host, nullptr, nullptr, 0x5A5A},
      {"dither brush without pattern", host, nullptr, dither, 0xF0F0},
  };
  for (const Case& k : cases)
    EXPECT_FALSE(EngBitBlt(k.trg, k.src, nullptr, nullptr, nullptr, &r, &at, nullptr, k.brush,
                           nullptr, k.rop))
        << k.what;
  EXPECT_FALSE(EngCopyBits(host, &device, nullptr, nullptr, &r, &at));
  EXPECT_FALSE(EngCopyBits(&device, host, nullptr, nullptr, &r, &at));
}

// ---- Realisation -------------------------------------------------------------------
struct RealizeLog {
  // Counts callbacks, so the test can tell a cached answer from a repeated realisation.
  unsigned calls = 0;
  SURFOBJ* target = nullptr;
  SURFOBJ* pattern = nullptr;
  XLATEOBJ* xlate = nullptr;
  ULONG hatch = 0;
  // The two switches steer fakeRealize: whether it allocates a block, and what it returns. They
  // are independent, so success without a block can be simulated.
  bool allocate = true;
  BOOL result = TRUE;
};
// Global because the callback's signature has no room for a test context.
RealizeLog gLog;

BOOL fakeRealize(BRUSHOBJ* pbo, SURFOBJ* target, SURFOBJ* pattern, SURFOBJ*, XLATEOBJ* xlo,
                 ULONG hatch) {
  ++gLog.calls;
  gLog.target = target;
  gLog.pattern = pattern;
  gLog.xlate = xlo;
  gLog.hatch = hatch;
  if (gLog.allocate) {
    auto* p = static_cast<ULONG*>(BRUSHOBJ_pvAllocRbrush(pbo, 64));
    // Leaves pattern pixel (1,0) in the block, so the test can recognise the block and see that
    // the pattern's contents arrived. This reads the pattern surface, so allocate must be off when
    // no pattern is passed.
    if (p) p[0] = engine::getPixel(pattern, 1, 0);
  }
  return gLog.result;
}

TEST(Realize, FirstUseCallsTheDriverOnce) {
  struct Case {
    const char* what;
    bool allocate;
    BOOL result;
    bool realised;
  } cases[] = {{"accepted", true, TRUE, true},
               {"refused", true, FALSE, false},
               {"accepted without a block", false, TRUE, false}};
  Bitmap target(BMF_8BPP, 4, 4);
  // Taken before any brush exists; each case has to bring the pool back to this count.
  size_t before = engine::poolLiveBlocks();
  for (const Case& k : cases) {
    // The reset also restores both switches to their defaults, so it must come before they are
    // set.
    gLog = {};
    gLog.allocate = k.allocate;
    gLog.result = k.result;
    engine::BrushOptions o;
    o.realize = fakeRealize;
    o.target = target;
    o.hatch = 3;
    o.hasXlate = true;
    o.xlate = std::vector<ULONG>(64, 9);
    {
      // The brush lives in an inner block so that it is destroyed, and its realisation freed,
      // before the pool is counted.
      engine::Brush b = engine::patternBrush8x8(BMF_8BPP, distinctPattern(), o);
      void* first = BRUSHOBJ_pvGetRbrush(b);
      void* again = BRUSHOBJ_pvGetRbrush(b);
      // One call for two requests, in the failing cases as well: a refusal is remembered and not
      // tried again.
      EXPECT_EQ(gLog.calls, 1u) << k.what;
      EXPECT_EQ(first != nullptr, k.realised) << k.what;
      EXPECT_EQ(again, first) << k.what;
      EXPECT_EQ(b->pvRbrush, first) << k.what;
      EXPECT_EQ(gLog.target, target.get());
      ASSERT_NE(gLog.pattern, nullptr);
      EXPECT_EQ(gLog.pattern->sizlBitmap.cx, 8);
      EXPECT_EQ(gLog.pattern->iBitmapFormat, ULONG(BMF_8BPP));
      ASSERT_NE(gLog.xlate, nullptr);
      EXPECT_EQ(gLog.xlate->pulXlate[0], 9u);
      EXPECT_EQ(gLog.hatch, 3u);
      if (first) {
        // Pattern pixel 1 is 1*3 + 1 = 4.
        EXPECT_EQ(static_cast<ULONG*>(first)[0], distinctPattern()[1]);
      }
    }
    // The refused case matters here too: the callback had already allocated a block before
    // returning FALSE.
    EXPECT_EQ(engine::poolLiveBlocks(), before) << k.what << ": realisation block leaked";
  }
  // Solid brushes are not realised; dither brushes pass the colour in iHatch.
  gLog = {};
  engine::Brush solid = engine::solidBrush(4);
  EXPECT_EQ(BRUSHOBJ_pvGetRbrush(solid), nullptr);
  EXPECT_EQ(gLog.calls, 0u);
  engine::BrushOptions o;
  o.realize = fakeRealize;
  o.target = target;
  // A dither brush comes with a null pattern, which fakeRealize would otherwise read a pixel from.
  gLog.allocate = false;
  engine::Brush dither = engine::ditherBrush(0x102030, o);
  BRUSHOBJ_pvGetRbrush(dither);
  EXPECT_EQ(gLog.hatch, RB_DITHERCOLOR | 0x102030u);
  EXPECT_EQ(gLog.pattern, nullptr);
}

}  // namespace
