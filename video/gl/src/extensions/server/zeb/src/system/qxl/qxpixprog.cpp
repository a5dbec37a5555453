// Program step of the pixel pipes: slot 0 of the pipe's board block for the writers, or
// the direct-write flag, and the destination repack by the drawable's pixel size.
#include "3d/shared/pixpipe.h"
#include "qxl.h"

namespace {

constexpr int kDepthSlot = 4;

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
  if (!qxg_ConstructQxUcode(block, &block->ucode[0], 0x8000, 0, dataAttr))
    _NDebugPrint("pixel pipe: qxg_ConstructQxUcode returned 0\n");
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
