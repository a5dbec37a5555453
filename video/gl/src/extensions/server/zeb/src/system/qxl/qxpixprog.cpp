// Program step of the pixel pipes: slot 0 of the pipe's board block for the writers, or
// the direct-write flag, and the destination repack by the drawable's pixel size.
#include <cstring>

#include "3d/shared/pixpipe.h"
#include "qxl.h"

using namespace qxhw;

namespace {

constexpr int kDepthSlot = 4, kStencilSlot = 5;

// Stencil pixels: each item's value moved into the stencil plane within the window's clip
// box (a loop over several rectangles sets each in turn), no test on the way.
int stencilProgram(NUcodeBlock* block, QxUcode* slot) {
  NContext* c = block->owner;
  NDerivedState& d = c->d;
  GLBuffer* stencil = d.slots[kStencilSlot].buffer;
  std::memset(slot, 0, sizeof *slot);
  if (!stencil) return 0;
  NBufferSlot* target = d.drawTargetCount ? d.drawTargets[d.currentDrawTarget & 3] : nullptr;
  const GLBuffer* frame = target && target->buffer ? target->buffer : stencil;
  slot->header = SRC_ITEM << PKT_SRC_SHIFT | PKT_CLIP;
  slot->dataAttr = 22;
  const int32_t* r = d.clipRects[0];
  const int64_t gx = frame->xOrigin, gy = frame->yOrigin;
  slot->clipCount = 2;
  slot->clip[0] = (uint32_t(r[1] + gy) << 16 | uint32_t(r[0] + gx)) << 3;
  slot->clip[1] = (uint32_t(r[3] + gy) << 16 | uint32_t(r[2] + gx)) << 3;
  const uint32_t sPix = QXU_pix0 + qxAddSurface(slot, qxPlaneWord(stencil));
  qxAppend(slot, qxIns(UOP_MOVE, QXU_rgb0, 0, sPix, UI_CLIP));
  const uint32_t sw = (slot->surfaceCount + 1) / 2;
  slot->header |= (sw & 3) << PKT_SURFWORDS_SHIFT;
  qxFirstPixmapRule(slot, qxIns(UOP_MOVE, QXU_pix0, 0, QXU_pr0, UI_CLIP));
  slot->header |= (slot->iCnt & 0xf) << PKT_ICNT_SHIFT;
  slot->surfaceCount = sw;
  uint32_t* p = slot->prologue;
  *p++ = slot->header;
  for (uint32_t i = 0; i < sw; ++i) *p++ = slot->surfaces[i];
  for (uint32_t i = 0; i < slot->iCnt; ++i) *p++ = slot->ins[i];
  *p++ = slot->clip[0];
  *p++ = slot->clip[1];
  slot->prologueLength = uint32_t(p - slot->prologue);
  slot->perPacketPos = 0;
  block->itemCount = 255;
  slot->valid = 1;
  return 1;
}

// The item format of the writers' program by the image format. Every RGBA pixel brings
// its alpha (1.0 after transfer for the formats without one): the alpha test, blend and
// alpha buffer take it, not the current colour's.
uint32_t dataAttrOf(NContext* c, uint32_t formatIndex) {
  switch (formatIndex) {
    case 1: return 22;  // stencil
    case 2: return 1;   // depth
    default: return colorIndexMode(c) ? 5 : 6;
  }
}

void destinationRepack(NContext* c, NPixelRequest* r) {
  r->dstRepackProc = _NNullProc;
  const GLBuffer* b = r->dstSlot ? r->dstSlot->buffer : nullptr;
  if (!b || r->writeKind != 3) return;
  const bool ci = colorIndexMode(c);
  if (b->bitsPerElement == 8) r->dstRepackProc = ci ? _NPixelDstIndex8 : _NPixelDstPack8;
  else if (b->bitsPerElement == 4) r->dstRepackProc = ci ? _NPixelDstIndex4 : _NPixelDstPack8;
}

void programStep(NContext* c, NPixelRequest* r, bool mayWriteDirect, uint32_t dataAttr) {
  NUcodeBlock* block = c->currentBlock;
  r->dstRepackProc = _NNullProc;
  if (!block) return;
  block->directWrite = 0;
  // Depth without the depth test goes straight into the depth buffer.
  if (mayWriteDirect && r->dstSlot == &c->d.slots[kDepthSlot] && attrWord(c, 123) != 2) {
    block->directWrite = 1;
    return;
  }
  c->d.alphaMax = 255.0f;
  c->d.alphaRecip = 1.0f / 255.0f;
  // Stencil values go into the stencil plane itself.
  const int built = dataAttr == 22 ? stencilProgram(block, &block->ucode[0])
                                   : qxg_ConstructQxUcode(block, &block->ucode[0], 0x8000, 0, dataAttr);
  if (!built) _NDebugPrint("pixel pipe: no program for data format %u\n", dataAttr);
  destinationRepack(c, r);
}

}  // namespace

void _NValDrawPixelsProgram(NContext* c, NPixelRequest* r) {
  programStep(c, r, true, dataAttrOf(c, r->formatIndex));
}

void _NValCopyPixelsProgram(NContext* c, NPixelRequest* r) {
  programStep(c, r, true, dataAttrOf(c, r->formatIndex));
  _NValReadPixelsRepack(c, r);
}

void _NValBitmapProgram(NContext* c, NPixelRequest* r) { programStep(c, r, false, 5); }
