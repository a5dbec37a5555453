// 8 x 8 dither patterns of an RGB colour over the palette's 16 fixed colours.
#pragma once
#include "driver.h"

constexpr ULONG DITHER_MONOCHROME = 2;  // DrvDitherColor mode: a 1-bit pattern
constexpr ULONG DITHER_BY_DRIVER = 1;   // DrvDitherColor result: the driver made the pattern

// count pixels of fixed colour vertex (0-15); the entries of a colour add up to 64.
struct DitherEntry {
  ULONG count;
  ULONG vertex;
};
static_assert(sizeof(DitherEntry) == 8);

// Palette index of each colour vertex.
extern const BYTE DitherVertexIndex[16];

// The entries of rgb (red in the low byte) into out; returns the end of those written
// (at most four).
DitherEntry* ComputeDitherEntries(ULONG rgb, DitherEntry* out);
// 64 palette indexes, row by row, from count entries.
void FillDitherPattern(BYTE* pattern, const DitherEntry* entries, const DitherEntry* end, ULONG count);
// Eight row words, the row's pixels in the low byte (bit 7 leftmost).
void FillMonoDitherPattern(ULONG rgb, ULONG* rows);
