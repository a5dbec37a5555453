// Solid fills.
#include "fill.h"

#include "heap.h"
#include "hw/qxpacket.h"
#include "qx2queue.h"

namespace {

constexpr ULONG FILL_RECTS_PER_PACKET = 128;

// The single ALU word of the ROP3s the fill serves without the raster-operation compiler.
ULONG fillAluWord(ULONG rop3) {
  switch (rop3) {
    case 0xF0: return qxhw::makeInstruction(qxhw::UOP_MOVE, qxhw::QXU_pix0, 0, qxhw::QXU_rgb0);
    case 0x00: return qxhw::makeInstruction(qxhw::UOP_MOVE, qxhw::QXU_pix0, 0, qxhw::QXU_z0);
    case 0xFF: return qxhw::makeInstruction(qxhw::UOP_MOVE, qxhw::QXU_pix0, 0, qxhw::QXU_z1);
    default: return 0;
  }
}

}  // namespace

BOOL qx2SolidFill(SURFOBJ* pso, ULONG rop3, ULONG, ULONG color, ULONG count, const RECTL* rects) {
  ULONG alu = fillAluWord(rop3);
  if (!alu) return FALSE;
  DeviceSurface* dsurf = dsurfOf(pso);
  HeapBlock* block = dsurf->block;
  CommandQueue* q = dsurf->ppdev->queue;
  ULONG constant = rop3 == 0x00 ? 0x4000 : rop3 == 0xFF ? 0x10000 : 0;
  while (count) {
    ULONG n = count < FILL_RECTS_PER_PACKET ? count : FILL_RECTS_PER_PACKET;
    auto* w = reinterpret_cast<uint32_t*>(QueueReserve(q, 0, 0));
    *w++ = (n << 24) | (1u << 18) | 0x00400403 | constant;
    *w++ = block->surfaceWord;
    *w++ = alu;
    *w++ = color;
    if (constant) *w++ = constant == 0x4000 ? 0x00000000 : 0x00FFFFFF;
    for (ULONG i = 0; i < n; ++i, ++rects) {
      LONG l = rects->left + block->x, t = rects->top + block->y;
      LONG r = rects->right + block->x, b = rects->bottom + block->y;
      *w++ = qxhw::cornerWord(l, t);
      *w++ = qxhw::cornerWord(r, t);
      *w++ = qxhw::cornerWord(r, b);
      *w++ = qxhw::cornerWord(l, b);
    }
    QueueCommit(q, 0, reinterpret_cast<BYTE*>(w), 0);
    count -= n;
  }
  return TRUE;
}
