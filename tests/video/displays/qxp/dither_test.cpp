// Dithering: over every 24-bit colour, the pattern is made of the colours the entries
// name in their counts and averages to the requested colour; monochrome patterns
// grow by nesting and stay spread over the rows.
#include <gtest/gtest.h>

#include <bit>
#include <cstdlib>
#include <initializer_list>

#include "ddi.h"
#include "dither.h"

namespace {

// The 16 fixed colours by palette index: the half-intensity cube (128 a channel),
// light grey, and the full-intensity cube (255 a channel).
struct Rgb {
  int r, g, b;
};
bool fixedColour(BYTE index, Rgb* out) {
  if (index < 7) {
    *out = {index & 1 ? 128 : 0, index & 2 ? 128 : 0, index & 4 ? 128 : 0};
  } else if (index == 7) {
    *out = {192, 192, 192};
  } else if (index == 248) {
    *out = {128, 128, 128};
  } else if (index > 248) {
    const int v = index - 248;
    *out = {v & 1 ? 255 : 0, v & 2 ? 255 : 0, v & 4 ? 255 : 0};
  } else {
    return false;
  }
  return true;
}

ULONG rgbOf(int r, int g, int b) { return ULONG(r) | ULONG(g) << 8 | ULONG(b) << 16; }

// Colour of each vertex of the dither cube.
Rgb vertexColour(ULONG v) {
  Rgb c{};
  fixedColour(DitherVertexIndex[v & 15], &c);
  return c;
}

// Every colour: one to four entries of positive counts adding up to 64, whose fixed
// colours average to the colour (channels are quantised to steps of four). Plain
// checks in the loop: sixteen million colours.
TEST(Dither, EveryColourAveragesToItselfFromTheFixedColours) {
  Rgb vertex[16];
  for (ULONG v = 0; v < 16; ++v) vertex[v] = vertexColour(v);
  DitherEntry entries[4];
  ULONG bad = 0, firstBad = 0;
  for (ULONG rgb = 0; rgb < 0x1000000; ++rgb) {
    DitherEntry* end = ComputeDitherEntries(rgb, entries);
    const long n = end - entries;
    bool ok = n >= 1 && n <= 4;
    ULONG total = 0;
    int sum[3] = {};
    for (long i = 0; ok && i < n; ++i) {
      ok = entries[i].count > 0 && entries[i].vertex < 16;
      total += entries[i].count;
      const Rgb& c = vertex[entries[i].vertex & 15];
      sum[0] += int(entries[i].count) * c.r;
      sum[1] += int(entries[i].count) * c.g;
      sum[2] += int(entries[i].count) * c.b;
    }
    const int want[3] = {int(rgb & 0xFF), int((rgb >> 8) & 0xFF), int(rgb >> 16)};
    ok = ok && total == 64;
    for (int k = 0; k < 3; ++k) ok = ok && std::abs(sum[k] - 64 * want[k]) <= 64 * 5;
    if (!ok && !bad++) firstBad = rgb;
  }
  EXPECT_EQ(bad, 0u) << "first colour 0x" << std::hex << firstBad;
}

// The pattern holds each entry's colour exactly its count times (colours on a grid of
// every channel value in steps of three, ends included).
TEST(Dither, PatternHoldsTheEntriesColours) {
  BYTE pattern[64];
  DitherEntry entries[4];
  ULONG bad = 0, firstBad = 0;
  for (int r = 0; r < 256; r += 3)
    for (int g = 0; g < 256; g += 3)
      for (int b = 0; b < 256; b += 3) {
        const ULONG rgb = rgbOf(r, g, b);
        DitherEntry* end = ComputeDitherEntries(rgb, entries);
        int counts[256] = {};
        for (DitherEntry* e = entries; e < end; ++e) counts[DitherVertexIndex[e->vertex & 15]] += int(e->count);
        bool ok = DrvDitherColor(nullptr, 0, rgb, reinterpret_cast<ULONG*>(pattern)) == DITHER_BY_DRIVER;
        for (BYTE px : pattern) --counts[px];
        for (int i = 0; i < 256; ++i) ok = ok && counts[i] == 0;
        if (!ok && !bad++) firstBad = rgb;
      }
  EXPECT_EQ(bad, 0u) << "first colour 0x" << std::hex << firstBad;
}

TEST(Dither, CornersAndGreyAreSolid) {
  struct Case {
    ULONG rgb;
    ULONG vertex;
    BYTE index;
  };
  for (const Case& c : {Case{0x000000, 0, 0}, Case{0xFFFFFF, 15, 255}, Case{0x808080, 7, 248}}) {
    DitherEntry e[4];
    ASSERT_EQ(ComputeDitherEntries(c.rgb, e) - e, 1);
    EXPECT_EQ(e[0].count, 64u);
    EXPECT_EQ(e[0].vertex, c.vertex);
    BYTE pattern[64];
    DrvDitherColor(nullptr, 0, c.rgb, reinterpret_cast<ULONG*>(pattern));
    for (BYTE px : pattern) ASSERT_EQ(px, c.index) << std::hex << c.rgb;
  }
}

// An ordered dither of k pixels: every 4 x 4 quarter holds k / 4 of them when k is a
// multiple of 4, every 2 x 2 block k / 16 when k is a multiple of 16.
void expectSpread(const bool (&on)[64], int k, ULONG rgb) {
  for (int cell : {4, 2}) {
    const int cells = (8 / cell) * (8 / cell);
    if (k % cells) continue;
    for (int cy = 0; cy < 8; cy += cell)
      for (int cx = 0; cx < 8; cx += cell) {
        int n = 0;
        for (int y = cy; y < cy + cell; ++y)
          for (int x = cx; x < cx + cell; ++x) n += on[8 * y + x];
        EXPECT_EQ(n, k / cells) << std::hex << rgb << std::dec << " cell " << cell << " at " << cx << "," << cy;
      }
  }
}

// The minority colour of a two-colour dither is spread over the pattern.
TEST(Dither, MinorityColourIsSpread) {
  for (int v = 0; v < 256; ++v) {
    for (ULONG rgb : {rgbOf(v, 0, 0), rgbOf(0, v, v), rgbOf(v, v, v), rgbOf(255, v, 0)}) {
      DitherEntry e[4];
      if (ComputeDitherEntries(rgb, e) - e != 2) continue;
      const int minority = int(e[0].count < e[1].count ? e[0].count : e[1].count);
      const BYTE index = DitherVertexIndex[e[0].count < e[1].count ? e[0].vertex : e[1].vertex];
      BYTE pattern[64];
      DrvDitherColor(nullptr, 0, rgb, reinterpret_cast<ULONG*>(pattern));
      bool on[64];
      for (int i = 0; i < 64; ++i) on[i] = pattern[i] == index;
      expectSpread(on, minority, rgb);
    }
  }
}

TEST(Dither, MonochromeFollowsLuminanceAndNests) {
  ULONG previous[8] = {};
  int previousBits = 0;
  // Greys in increasing luminance: each pattern holds all bits of the darker one.
  for (int v = 0; v < 256; ++v) {
    ULONG rows[8];
    ASSERT_EQ(DrvDitherColor(nullptr, DITHER_MONOCHROME, rgbOf(v, v, v), rows), DITHER_BY_DRIVER);
    int bits = 0;
    for (int i = 0; i < 8; ++i) {
      ASSERT_EQ(rows[i] & ~0xFFu, 0u) << "pixels only in the low byte";
      ASSERT_EQ(rows[i] & previous[i], previous[i]) << v;
      bits += std::popcount(rows[i]);
      previous[i] = rows[i];
    }
    ASSERT_GE(bits, previousBits);
    ASSERT_LE(std::abs(bits * 4 - v), 4) << v;
    bool on[64];
    for (int i = 0; i < 64; ++i) on[i] = (rows[i / 8] >> (7 - i % 8)) & 1;
    expectSpread(on, bits, rgbOf(v, v, v));
    previousBits = bits;
  }
  ULONG rows[8];
  DrvDitherColor(nullptr, DITHER_MONOCHROME, 0xFFFFFF, rows);
  for (ULONG row : rows) EXPECT_EQ(row, 0xFFu);
  DrvDitherColor(nullptr, DITHER_MONOCHROME, 0x000000, rows);
  for (ULONG row : rows) EXPECT_EQ(row, 0u);
  DrvDitherColor(nullptr, DITHER_MONOCHROME, 0x808080, rows);
  int bits = 0;
  for (ULONG row : rows) bits += std::popcount(row);
  EXPECT_EQ(bits, 32);
}

}  // namespace
