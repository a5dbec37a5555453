// Colour dithering: the colour's place in the cube of the 16 fixed colours picks up to
// four of them, spread over an ordered 8 x 8 matrix.
#include "dither.h"

#include "ddi.h"

// Approximates a colour with a small mix of the 16 fixed palette colours. ComputeDitherEntries
// sorts the three channels, picks a region of the colour cube and returns up to four pixel counts;
// FillDitherPattern spreads those counts over the 8 x 8 pattern, using this table to turn a vertex
// number into a palette index. FillMonoDitherPattern works apart from them and turns luminance
// into a number of set bits. DrvDitherColor chooses between the two paths by mode.
extern const BYTE DitherVertexIndex[16] = {0, 1, 2, 3, 4, 5, 6, 248, 7, 249, 250, 251, 252, 253, 254, 255};

namespace {

// Vertex rows by channel order (the sort code of ComputeDitherEntries).
constexpr BYTE kSubspace[8][16] = {
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
    {0, 2, 1, 3, 4, 6, 5, 7, 8, 10, 9, 11, 12, 14, 13, 15},
    {0, 1, 4, 5, 2, 3, 6, 7, 8, 9, 12, 13, 10, 11, 14, 15},
    {0, 4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15},
    {0, 4, 2, 6, 1, 5, 3, 7, 8, 12, 10, 14, 9, 13, 11, 15},
    {0, 2, 4, 6, 1, 3, 5, 7, 8, 10, 12, 14, 9, 11, 13, 15},
    {0, 4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15},
    {0, 1, 4, 5, 2, 3, 6, 7, 8, 9, 12, 13, 10, 11, 14, 15},
};

// Pattern byte (row * 8 + column) of the k-th pixel.
constexpr BYTE kColorOrder[64] = {
    0,  36, 4,  32, 18, 54, 22, 50, 2,  38, 6,  34, 16, 52, 20, 48, 9,  45, 13, 41, 27, 63,
    31, 59, 11, 47, 15, 43, 25, 61, 29, 57, 1,  37, 5,  33, 19, 55, 23, 51, 3,  39, 7,  35,
    17, 53, 21, 49, 8,  44, 12, 40, 26, 62, 30, 58, 10, 46, 14, 42, 24, 60, 28, 56,
};

// Row and bit of the k-th set bit of a monochrome pattern.
constexpr BYTE kMonoRow[64] = {
    0, 4, 0, 4, 2, 6, 2, 6, 0, 4, 0, 4, 2, 6, 2, 6, 1, 5, 1, 5, 3, 7, 3, 7, 1, 5, 1, 5, 3, 7, 3, 7,
    0, 4, 0, 4, 2, 6, 2, 6, 0, 4, 0, 4, 2, 6, 2, 6, 1, 5, 1, 5, 3, 7, 3, 7, 1, 5, 1, 5, 3, 7, 3, 7,
};
// Indexed by the same k as kMonoRow, so the two tables must change together.
constexpr BYTE kMonoBit[64] = {
    0x80, 0x08, 0x08, 0x80, 0x20, 0x02, 0x02, 0x20, 0x20, 0x02, 0x02, 0x20, 0x80, 0x08, 0x08, 0x80,
    0x40, 0x04, 0x04, 0x40, 0x10, 0x01, 0x01, 0x10, 0x10, 0x01, 0x01, 0x10, 0x40, 0x04, 0x04, 0x40,
    0x40, 0x04, 0x04, 0x40, 0x10, 0x01, 0x01, 0x10, 0x10, 0x01, 0x01, 0x10, 0x40, 0x04, 0x04, 0x40,
    0x80, 0x08, 0x08, 0x80, 0x20, 0x02, 0x02, 0x20, 0x20, 0x02, 0x02, 0x20, 0x80, 0x08, 0x08, 0x80,
};

// A zero count leaves no entry, so the list may be shorter than four and later entries move up.
DitherEntry* emit(DitherEntry* out, LONG count, ULONG vertex) {
  if (count != 0) *out++ = {ULONG(count), vertex};
  return out;
}

}  // namespace

DitherEntry* ComputeDitherEntries(ULONG rgb, DitherEntry* out) {
  LONG hi = LONG(rgb & 0xFF), mid = LONG((rgb >> 8) & 0xFF), lo = LONG((rgb >> 16) & 0xFF);
  ULONG code = 0;
  auto swap = [](LONG& a, LONG& b) {
    LONG t = a;
    a = b;
    b = t;
  };
  // Red, green and blue enter as hi, mid and lo. Three conditional swaps leave lo <= mid <= hi,
  // and code records which swaps were made, so that the matching vertex row undoes the sorting.
  if (lo > hi) {
    swap(lo, hi);
    code = 4;
  }
  if (lo > mid) {
    swap(lo, mid);
    code |= 2;
  }
  if (mid > hi) {
    swap(mid, hi);
    code |= 1;
  }
  const BYTE* V = kSubspace[code];
  // Scales each channel to 0-64: 0 gives 0, 128 gives 32 and 255 gives 64.
  const LONG M = (hi + 1) / 4, m = (mid + 1) / 4, n = (lo + 1) / 4;
  // The four counts of each branch add up to 64. Red 64, green 128, blue 192 sort to M = 48, m =
  // 32, n = 16 and take the inner else: the counts are 0, 32, 16 and 16, and the zero is dropped.
  if (mid + hi > 256) {
    if (hi + lo > 256) {
      out = emit(out, 2 * (64 - M), V[7]);
      out = emit(out, 64 - (m - n) - (n + M - 64) - 2 * (64 - M), V[9]);
      out = emit(out, m - n, V[11]);
      out = emit(out, n + M - 64, V[15]);
    } else {
      out = emit(out, 64 - (M - m) - (m + M - 64) - 2 * n, V[3]);
      out = emit(out, 2 * n, V[7]);
      out = emit(out, M - m, V[9]);
      out = emit(out, m + M - 64, V[11]);
    }
  } else if (hi > 128) {
    out = emit(out, 2 * (64 - m - M), V[1]);
    out = emit(out, 64 - 2 * n - (2 * M - 64) - 2 * (64 - m - M), V[3]);
    out = emit(out, 2 * n, V[7]);
    out = emit(out, 2 * M - 64, V[9]);
  } else {
    out = emit(out, 2 * (32 - M), V[0]);
    out = emit(out, 2 * (M - m), V[1]);
    out = emit(out, 64 - 2 * n - 2 * (M - m) - 2 * (32 - M), V[3]);
    out = emit(out, 2 * n, V[7]);
  }
  return out;
}

void FillDitherPattern(BYTE* pattern, const DitherEntry* entries, const DitherEntry* end, ULONG count) {
  if (count == 0 || entries == end) return;
  // The background fills the whole pattern; ties go to a fixed preference per count.
  ULONG background = 0;
  if (count == 2) {
    // A tie keeps the first entry.
    background = entries[1].count > entries[0].count ? 1 : 0;
  } else if (count >= 3) {
    static constexpr BYTE pref3[3] = {1, 2, 0};
    static constexpr BYTE pref4[4] = {2, 3, 1, 0};
    const BYTE* pref = count == 3 ? pref3 : pref4;
    background = pref[0];
    // Strictly greater, so a tie keeps the earlier preference. For counts 32, 16, 16 the start is
    // entry 1, entry 2 only ties, and entry 0 wins.
    for (ULONG i = 1; i < count && i < 4; ++i)
      if (entries[pref[i]].count > entries[background].count) background = pref[i];
  }
  const BYTE fill = DitherVertexIndex[entries[background].vertex & 15];
  for (ULONG i = 0; i < 64; ++i) pattern[i] = fill;
  ULONG k = 0;
  for (ULONG i = 0; i < count && entries + i < end; ++i) {
    const ULONG c = entries[i].count;
    if (i != background) {
      const BYTE index = DitherVertexIndex[entries[i].vertex & 15];
      for (ULONG j = 0; j < c && k + j < 64; ++j) pattern[kColorOrder[k + j]] = index;
    }
    // The background's share of the order is passed over as well, so with counts 32, 16, 16 the
    // last two entries take slots 32-47 and 48-63.
    k += c;
  }
}

void FillMonoDitherPattern(ULONG rgb, ULONG* rows) {
  for (ULONG i = 0; i < 8; ++i) rows[i] = 0;
  const ULONG r = rgb & 0xFF, g = (rgb >> 8) & 0xFF, b = (rgb >> 16) & 0xFF;
  // The weights add up to 256, so white gives 255 and sets all 64 bits, while black gives 0 and
  // sets none.
  const ULONG y = (77 * r + 151 * g + 28 * b) / 256;
  for (ULONG k = (y + 1) / 4; k-- > 0;) rows[kMonoRow[k]] |= kMonoBit[k];
}

ULONG DrvDitherColor(DHPDEV, ULONG iMode, ULONG rgb, ULONG* pul) {
  if (iMode == DITHER_MONOCHROME) {
    FillMonoDitherPattern(rgb, pul);
  } else {
    // Each branch of ComputeDitherEntries emits at most four entries, so this is enough room.
    DitherEntry entries[4];
    DitherEntry* end = ComputeDitherEntries(rgb, entries);
    FillDitherPattern(reinterpret_cast<BYTE*>(pul), entries, end, ULONG(end - entries));
  }
  return DITHER_BY_DRIVER;
}
