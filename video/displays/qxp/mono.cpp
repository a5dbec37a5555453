// Two-colour workers: expansion of 1-bpp bitmaps through the per-item mask, and
// 8 x 8 two-colour patterns through the board's pattern registers.
#include "heap.h"
#include "hw/qxpacket.h"
#include "qx2fill.h"
#include "qx2queue.h"
#include "qx2rop.h"
#include "qx2work.h"

namespace {

constexpr ULONG MASK_ITEMS_PER_PACKET = 64;
constexpr ULONG MASK_ITEM_WORDS = 12;
constexpr ULONG PATTERN_RECTS_PER_PACKET = 128;
constexpr ULONG FINAL_BIT_SET = 0x00400400;    // surface 4 where the mask bit is 1
constexpr ULONG FINAL_BIT_CLEAR = 0x01400400;  // surface 4 where it is 0

ULONG rotr16(ULONG v, ULONG k) {
  k &= 15;
  return k ? ((v >> k) | (v << (16 - k))) & 0xFFFF : v;
}
ULONG rotl16(ULONG v, ULONG k) { return rotr16(v, 16 - (k & 15)); }

// The two programs of a two-colour packet at w; 0 words when either ROP3 cannot be
// expressed (the packet is then dropped).
ULONG twoPrograms(CommandQueue* q, ULONG* w, ULONG fgRop, ULONG bgRop) {
  ULONG nFg = BuildRopAluWords(q, w, fgRop, qxhw::QXU_pix0, qxhw::QXU_pr0, qxhw::QXU_rgb0, FINAL_BIT_SET);
  if (!nFg) return 0;
  ULONG nBg = BuildRopAluWords(q, w + nFg, bgRop, qxhw::QXU_pix0, qxhw::QXU_pr0, qxhw::QXU_rgb1, FINAL_BIT_CLEAR);
  if (!nBg) return 0;
  return nFg + nBg;
}

ULONG constantFlags(ULONG cls) {
  return (cls & ROPCLASS_ZERO ? qx2::PKT_CONST_ZERO : 0) | (cls & ROPCLASS_ONES ? qx2::PKT_CONST_ONES : 0);
}

ULONG* putConstants(ULONG* w, ULONG cls) {
  if (cls & ROPCLASS_ZERO) *w++ = 0x00000000;
  if (cls & ROPCLASS_ONES) *w++ = 0x00FFFFFF;
  return w;
}

// A mask packet being filled: the words before the items are kept so that a packet
// that runs full can be repeated.
struct MaskPacket {
  CommandQueue* q;
  ULONG* start;
  ULONG* w;
  ULONG prefixWords;
  ULONG items;
  ULONG header;

  void commit() {
    start[0] = items << 24 | header;
    QueueCommit(q, 0, reinterpret_cast<BYTE*>(w), 0);
  }
  // Room for one more item, continuing in a new packet after 64.
  ULONG* item() {
    if (items == MASK_ITEMS_PER_PACKET) {
      commit();
      ULONG* next = reinterpret_cast<ULONG*>(QueueReserve(q, 0, 0));
      for (ULONG i = 0; i < prefixWords; ++i) next[i] = start[i];
      start = next;
      w = next + prefixWords;
      items = 0;
    }
    ++items;
    ULONG* at = w;
    w += MASK_ITEM_WORDS;
    return at;
  }
};

}  // namespace

BOOL qx2SolidMask(SURFOBJ* pso, ULONG n, RECTL* rects, ULONG fgRop, ULONG bgRop, SURFOBJ* psoSrc,
                  POINTL* pptlSrc, RECTL* prclOrig, const ULONG* vector) {
  DeviceSurface* dsurf = dsurfOf(pso);
  PDEV* ppdev = dsurf->ppdev;
  if (ppdev->bitmapFormat == BMF_16BPP) {
    // The colour words would need the 5-5-5 spreading; the caller lets the engine draw.
    DebugPrint(0, "qx2SolidMask:qx2BitmapFormat==BMF_16BPP XXX SKIPPING\n");
    return FALSE;
  }
  ULONG cls = GetRopClass(fgRop);
  if ((fgRop & 0xFF) != (bgRop & 0xFF)) cls |= GetRopClass(bgRop);
  if (!n) return TRUE;

  const HeapBlock* block = dsurf->block;
  CommandQueue* q = ppdev->queue;
  MaskPacket pk{q, reinterpret_cast<ULONG*>(QueueReserve(q, 0, 0)), nullptr, 0, 0, 0};
  ULONG* w = pk.start;
  w[1] = block->surfaceWord;
  const ULONG alu = twoPrograms(q, w + 2, fgRop, bgRop);
  if (!alu) return TRUE;
  w += 2 + alu;
  // A source-less caller may have no translation: both colours are then 0.
  *w++ = vector ? vector[1] : 0;
  *w++ = vector ? vector[0] : 0;
  w = putConstants(w, cls);
  pk.w = w;
  pk.prefixWords = ULONG(w - pk.start);
  pk.header = alu << 18 | 0x00401483 | constantFlags(cls);
  pk.start[0] = pk.header;

  const LONG srcDx = pptlSrc->x - prclOrig->left, srcDy = pptlSrc->y - prclOrig->top;
  const ULONG rotation = ULONG(srcDx - block->x) & 15;
  const BYTE* bits = static_cast<const BYTE*>(psoSrc->pvScan0);
  const LONG delta = psoSrc->lDelta;
  const LONG rowBytes = delta < 0 ? -delta : delta;

  for (ULONG r = 0; r < n; ++r) {
    const RECTL& rc = rects[r];
    if (rc.right <= rc.left || rc.bottom <= rc.top) continue;
    for (LONG y = rc.top; y < rc.bottom; y += 16) {  // bands of 16 lines from the top
      const LONG lines = rc.bottom - y < 16 ? rc.bottom - y : 16;
      const LONG sy = y + srcDy;
      for (LONG x = rc.left; x < rc.right;) {
        const LONG sx = x + srcDx;
        const LONG left = rc.right - x;
        LONG cols = 16 - (sx & 15);
        if (cols > left) cols = left;
        ULONG* item = pk.item();
        for (ULONG i = 0; i < 8; ++i) item[i] = 0;
        const LONG byteOffset = (sx >> 4) * 2;  // the 16-pixel group's byte pair
        for (LONG k = 0; k < lines; ++k) {
          const BYTE* src = bits + ptrdiff_t(sy + k) * delta + byteOffset;
          // A row whose byte count is odd has no second byte in its last group.
          const BYTE second = byteOffset + 1 < rowBytes ? src[1] : 0;
          ULONG row = ULONG(BitReverseTable[second]) << 8 | BitReverseTable[src[0]];
          row = rotr16(row, rotation);
          const ULONG Y = ULONG(y + block->y + k) & 15;
          item[Y / 2] |= row << (16 * (Y & 1));
        }
        const RECTL piece{x, y, x + cols, y + lines};
        qx2::putRects(item + 8, &piece, 1, block->x, block->y);
        x += cols;
      }
    }
  }
  if (pk.items) pk.commit();
  return TRUE;
}

void qx2LoadMonoPattern(CommandQueue* q, const BYTE* pattern, LONG originX, LONG originY) {
  auto* w = reinterpret_cast<ULONG*>(QueueReserve(q, 0, 0));
  w[0] = 0x01040040;
  w[1] = 0x00000104;  // QXU_pr0 into QXU_pr1: the packet only loads the pattern words
  ULONG row[8];
  for (LONG y = 0; y < 8; ++y) {
    const ULONG b = BitReverseTable[pattern[2 * ((y - originY) & 7)]];  // leftmost pixel in bit 0
    row[y] = rotl16(b << 8 | b, ULONG(originX) & 7);
  }
  for (ULONG i = 0; i < 4; ++i) w[2 + i] = w[6 + i] = row[2 * i] | row[2 * i + 1] << 16;
  w[10] = 0;
  QueueCommit(q, 0, reinterpret_cast<BYTE*>(w + 11), 0);
}

void qx2MonoPattern(SURFOBJ* pso, RECTL* rects, ULONG n, RealizedBrush* brush, POINTL* pptlBrush,
                    ULONG cls, ULONG rop4) {
  DeviceSurface* dsurf = dsurfOf(pso);
  PDEV* ppdev = dsurf->ppdev;
  const HeapBlock* block = dsurf->block;
  CommandQueue* q = ppdev->queue;
  const LONG bx = pptlBrush ? pptlBrush->x : 0, by = pptlBrush ? pptlBrush->y : 0;  // none: origin 0
  qx2LoadMonoPattern(q, brush->pattern, block->x + bx, block->y + by);
  const ULONG consts = constantFlags(cls);
  while (n) {
    const ULONG count = n < PATTERN_RECTS_PER_PACKET ? n : PATTERN_RECTS_PER_PACKET;
    auto* p = reinterpret_cast<ULONG*>(QueueReserve(q, 0, 0));
    const ULONG alu = twoPrograms(q, p + 2, rop4 & 0xFF, (rop4 >> 8) & 0xFF);
    if (!alu) return;
    ULONG* w = p + 2 + alu;
    *w++ = qx2::colorWord(ppdev, brush->fgColor);
    *w++ = qx2::colorWord(ppdev, brush->bgColor);
    w = putConstants(w, cls);
    w = qx2::putRects(w, rects, count, block->x, block->y);
    p[0] = count << 24 | alu << 18 | 0x00401403 | consts;
    p[1] = block->surfaceWord;
    QueueCommit(q, 0, reinterpret_cast<BYTE*>(w), 0);
    rects += count;
    n -= count;
  }
}
