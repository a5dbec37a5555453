// Solid fills and the top-byte clear of host bitmaps.
#include "heap.h"
#include "hw/qxpacket.h"
#include "qx2fill.h"
#include "qx2queue.h"
#include "qx2rop.h"
#include "qx2work.h"

namespace {

// The count goes into the packet header from bit 24 up, which leaves it eight bits, so a limit
// above 255 would lose high bits.
constexpr ULONG FILL_RECTS_PER_PACKET = 128;

// The ROP3s the fill serves with one move instead of the compiler's words.
ULONG fixedFillWord(ULONG rop3) {
  switch (rop3) {
    case 0xF0: return qxhw::makeInstruction(qxhw::UOP_MOVE, qxhw::QXU_pix0, 0, qxhw::QXU_rgb0);
    case 0x00: return qxhw::makeInstruction(qxhw::UOP_MOVE, qxhw::QXU_pix0, 0, qxhw::QXU_z0);
    case 0xFF: return qxhw::makeInstruction(qxhw::UOP_MOVE, qxhw::QXU_pix0, 0, qxhw::QXU_z1);
    // Zero tells the caller that no single move fits and the ROP must be compiled.
    default: return 0;
  }
}

}  // namespace

void qx2SolidFill(SURFOBJ* pso, ULONG rop, ULONG constFlags, ULONG color, RECTL* rects, ULONG n) {
  DeviceSurface* dsurf = dsurfOf(pso);
  const HeapBlock* block = dsurf->block;
  PDEV* ppdev = dsurf->ppdev;
  CommandQueue* q = ppdev->queue;
  const ULONG rop3 = rop & 0xFF;
  // One constant at most: the zero constant wins.
  const ULONG constant = constFlags & ROPCLASS_ZERO ? qx2::PKT_CONST_ZERO
                         : constFlags & ROPCLASS_ONES ? qx2::PKT_CONST_ONES
                                                      : 0;
  // Each pass sends one complete packet: 300 rectangles go out as 128, 128 and 44.
  while (n) {
    const ULONG count = n < FILL_RECTS_PER_PACKET ? n : FILL_RECTS_PER_PACKET;
    auto* p = reinterpret_cast<ULONG*>(QueueReserve(q, 0, 0));
    // The two header words are filled in last, because the first needs the ALU word count.
    ULONG* w = p + 2;
    ULONG alu = 1;
    if (ULONG fixed = fixedFillWord(rop3)) {
      *w = fixed;
    } else {
      alu = BuildRopAluWords(q, w, rop3, qxhw::QXU_pix0, qxhw::QXU_pr0, qxhw::QXU_rgb0, 0x400);
      if (!alu) return;
    }
    w += alu;
    *w++ = qx2::colorWord(ppdev, color);
    if (constant) *w++ = constant == qx2::PKT_CONST_ZERO ? 0x00000000 : 0x00FFFFFF;
    w = qx2::putRects(w, rects, count, block->x, block->y);
    // Three rectangles with a one-word fill and no constant give 0x03440403.
    p[0] = count << 24 | alu << 18 | 0x00400403 | constant;
    p[1] = block->surfaceWord;
    QueueCommit(q, 0, reinterpret_cast<BYTE*>(w), 0);
    rects += count;
    n -= count;
  }
}

// Expects 32-bit pixels; right and bottom are exclusive, so an empty rectangle changes nothing.
void ClearTopBytes(SURFOBJ* pso, RECTL* rect) {
  for (LONG y = rect->top; y < rect->bottom; ++y) {
    // Widening y first keeps the offset signed and pointer-sized, so a negative lDelta (bottom-up
    // bitmap) works.
    auto* row = reinterpret_cast<ULONG*>(static_cast<BYTE*>(pso->pvScan0) + ptrdiff_t(y) * pso->lDelta);
    for (LONG x = rect->left; x < rect->right; ++x) row[x] &= 0x00FFFFFF;
  }
}
