// Colour 8 x 8 pattern fill: the pattern is split into one run per colour, and each
// run is one masked pass that writes only the pixels of its colour.
#include <cstring>

#include "heap.h"
#include "hw/qxpacket.h"
#include "qx2copy.h"
#include "qx2queue.h"
#include "qx2rop.h"
#include "qx2work.h"

namespace {

// Paints rectangles with an 8 x 8 colour pattern. BuildColorRuns turns the pattern's pixels into
// 64-bit masks, one per colour, AlignColorRuns moves those masks to the pattern's origin, and
// qx2ColorPattern sends one packet per run for each batch of rectangles. The run table lives in
// the brush, while the aligned copies live in a work list for one call. Alignment reads
// brush->runs, so it has to follow the build.
constexpr ULONG RECTS_PER_PACKET = 128;
constexpr ULONG NO_OTHER = 0xFF000000;  // word 3 of a run without a second colour
constexpr ULONG PATTERN_HEADER = 0x00400043;
constexpr ULONG ONE_COLOUR = 0x400, TWO_COLOURS = 0x1400;
constexpr ULONG FINAL_SET = 0x00400400, FINAL_CLEAR = 0x01400400;

bool hasRun(const ColorRunTable* t, ULONG colour) {
  for (ULONG i = 0; i < t->count; ++i)
    if (t->entry[i].color == colour) return true;
  return false;
}

BYTE maskRow(const ColorRun& run, ULONG row) { return BYTE(run.mask[row >> 2] >> (8 * (row & 3))); }

BYTE rotateLeft(BYTE b, ULONG n) {
  n &= 7;
  return n ? BYTE((b << n) | (b >> (8 - n))) : b;
}

}  // namespace

// Appends the run of pixels[first] and returns the index of the next pixel whose colour has no run
// yet, or 64 at the end. Pixels before first must already have runs, which is why the search
// starts at first + 1.
ULONG AddColorRun(ColorRunTable* table, const ULONG* pixels, ULONG first) {
  ColorRun& run = table->entry[table->count++];
  const ULONG colour = pixels[first];
  run = {{0, 0}, colour, NO_OTHER};
  ULONG colours = 1;
  for (ULONG k = 0; k < 64; ++k) {
    if (pixels[k] == colour) {
      // Pixel k is bit k & 31 of word k >> 5: row 4, column 2 is k = 34, bit 2 of word 1.
      run.mask[k >> 5] |= 1u << (k & 31);
    } else if (run.other != pixels[k]) {
      run.other = pixels[k];
      // Counts changes of run.other, not distinct colours: a pattern A B C B ends at 4.
      ++colours;
    }
  }
  // A pattern of at most two colours is one run with the other colour beside it.
  if (table->count == 1 && colours <= 2) return 64;
  for (ULONG k = first + 1; k < 64; ++k)
    if (!hasRun(table, pixels[k])) return k;
  return 64;
}

void BuildColorRuns(RealizedBrush* brush, ULONG log2Bytes) {
  // At 16 bpp the pattern's pixels are 16-bit values; they are widened as at 8 bpp.
  ULONG pixels[64];
  for (ULONG k = 0; k < 64; ++k) {
    const BYTE* p = brush->pattern + (k << log2Bytes);
    // Cleared first, so a 1- or 2-byte pixel leaves the upper bytes zero and colours compare as
    // whole words.
    ULONG v = 0;
    std::memcpy(&v, p, 1u << log2Bytes);
    pixels[k] = v;
  }
  ColorRunTable* table = &brush->runTable;
  brush->runs = table;
  table->count = 0;
  for (ULONG k = 0; k < 64;) k = AddColorRun(table, pixels, k);
}

void AlignColorRuns(const RealizedBrush* brush, LONG originX, LONG originY, ColorRun* workList) {
  const ColorRunTable* table = brush->runs;
  const ULONG ox = ULONG(originX) & 7;
  for (ULONG i = 0; i < table->count; ++i) {
    const ColorRun& in = table->entry[i];
    ColorRun& out = workList[i];
    out = {{0, 0}, in.color, in.other};
    for (ULONG r = 0; r < 8; ++r) {
      // Row r takes pattern row (r - originY) & 7, and column 0 moves to column ox: with origin
      // (10, 3), row 3 shows pattern row 0 and bit 0 lands in bit 2.
      const BYTE row = rotateLeft(maskRow(in, ULONG(LONG(r) - originY) & 7), ox);
      out.mask[r >> 2] |= ULONG(row) << (8 * (r & 3));
    }
  }
}

void qx2ColorPattern(SURFOBJ* pso, RECTL* rects, ULONG n, RealizedBrush* brush, POINTL* pptlBrush,
                     ULONG cls, ULONG rop4) {
  if (!n) return;
  DeviceSurface* dsurf = dsurfOf(pso);
  PDEV* ppdev = dsurf->ppdev;
  HeapBlock* block = dsurf->block;
  CommandQueue* q = ppdev->queue;
  // A pattern has at most 64 runs, one per pixel, so the list is large enough for the worst case.
  auto* work = static_cast<ColorRun*>(EngAllocMem(0, 64 * sizeof(ColorRun), QX_POOL_TAG));
  if (!work) return;
  BuildColorRuns(brush, ppdev->log2Bytes);
  const LONG bx = pptlBrush ? pptlBrush->x : 0, by = pptlBrush ? pptlBrush->y : 0;
  AlignColorRuns(brush, block->x + bx, block->y + by, work);
  const ULONG runs = brush->runs->count;
  // A solid pattern takes this path too; its mask is all ones and leaves no clear bit for the
  // second colour.
  const bool twoColours = runs == 1;
  const ULONG consts = ((cls & ROPCLASS_ZERO) ? qx2::PKT_CONST_ZERO : 0) |
                       ((cls & ROPCLASS_ONES) ? qx2::PKT_CONST_ONES : 0);
  for (ULONG done = 0; done < n; done += RECTS_PER_PACKET) {
    // 300 rectangles go out as 128, 128 and 44; 128 still fits the count in the header's top eight
    // bits.
    const ULONG count = n - done < RECTS_PER_PACKET ? n - done : RECTS_PER_PACKET;
    for (ULONG i = 0; i < runs; ++i) {
      const ColorRun& run = work[i];
      auto* p = reinterpret_cast<ULONG*>(QueueReserve(q, 0, 0));
      ULONG* header = p++;
      *p++ = block->surfaceWord;
      ULONG words = BuildRopAluWords(q, p, rop4, qxhw::QXU_pix0, 0, qxhw::QXU_rgb0, FINAL_SET);
      // No words ends the fill: this packet is not committed, earlier ones stay queued, and the
      // work list is still freed.
      if (!words) goto done;
      p += words;
      if (twoColours) {
        const ULONG more = BuildRopAluWords(q, p, rop4, qxhw::QXU_pix0, 0, qxhw::QXU_rgb1, FINAL_CLEAR);
        p += more;
        words += more;
      }
      // Each row byte is doubled and the eight rows are written twice, which gives a 16 x 16 mask
      // in eight words: rows 0x81 and 0x0F make 0x0F0F8181.
      for (int copy = 0; copy < 2; ++copy)
        for (ULONG r = 0; r < 8; r += 2) {
          const ULONG even = maskRow(run, r), odd = maskRow(run, r + 1);
          *p++ = (even | even << 8) | (odd | odd << 8) << 16;
        }
      *p++ = qx2::colorWord(ppdev, run.color);
      if (twoColours) *p++ = qx2::colorWord(ppdev, run.other);
      if (consts & qx2::PKT_CONST_ZERO) *p++ = 0x00000000;
      if (consts & qx2::PKT_CONST_ONES) *p++ = 0x00FFFFFF;
      p = qx2::putRects(p, rects + done, count, block->x, block->y);
      *header = (count << 24) | (words << 18) | PATTERN_HEADER | (twoColours ? TWO_COLOURS : ONE_COLOUR) | consts;
      QueueCommit(q, 0, reinterpret_cast<BYTE*>(p), 0);
    }
  }
done:
  EngFreeMem(work);
}
