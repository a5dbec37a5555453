// Fixed-shape programs: the fragment writers' span program and the composite program
// of the texture-blend pass.
#include <cstring>

#include "qxl.h"
#include "qxtables.h"

using namespace qxhw;

namespace {

// Passes a null slot on as a null buffer, so callers can chain it over optional slots.
GLBuffer* slotBuffer(NBufferSlot* s) { return s ? s->buffer : nullptr; }
GLBuffer* indexTarget(NContext* c) {
  NDerivedState& d = c->d;
  return d.drawTargetCount ? slotBuffer(d.drawTargets[d.currentDrawTarget & 3]) : nullptr;
}
GLBuffer* indexCompanion(NContext* c) {
  return slotBuffer(c->d.drawCompanions[c->d.currentDrawTarget & 3]);
}

// Surfaces are packed two to a word, so three surfaces need two words. The pixmap rule gets the
// instruction to insert and must run before the instruction count enters the header. Callers store
// the returned word count in surfaceCount, so a second call on the same slot would halve it again.
uint32_t finishHeader(QxUcode* slot, uint32_t inserted) {
  uint32_t sw = (slot->surfaceCount + 1) / 2;
  slot->header |= (sw & 3) << PKT_SURFWORDS_SHIFT;
  qxFirstPixmapRule(slot, inserted);
  slot->header |= (slot->iCnt & 0xf) << PKT_ICNT_SHIFT;
  return sw;
}

}  // namespace

int qxg_ConstructQxSpanUcode(NUcodeBlock* block, QxUcode* slot, int withAlpha) {
  NContext* c = block->owner;
  NDerivedState& d = c->d;
  GLBuffer* target = indexTarget(c);
  bool forced = nLib.nDebugFlags & 8;
  // Without the debug bit, the program needs a target whose device has its flag word set.
  // Otherwise the slot is marked invalid and 0 is returned before anything is built.
  if (!forced && !(target && target->device && target->device->flagWord)) {
    slot->valid = 0;
    return 0;
  }
  std::memset(slot, 0, sizeof *slot);
  // The colour, and the alpha, once per item.
  slot->header = (SRC_ITEM | (withAlpha ? SRC_ITEM << 2 : 0)) << PKT_SRC_SHIFT;
  slot->dataAttr = withAlpha ? 6 : 5;
  uint32_t clipBit = 0;
  if (!forced) {
    // The clip rectangle is moved by the target's origin. Each corner is packed with y in the
    // upper half and then shifted by 3: x 10 and y 20 give 0x14000a, stored as 0xa00050.
    int32_t gx = target->xOrigin, gy = target->yOrigin;
    const int32_t* r = d.clipRects[0];
    slot->clipCount = 2;
    slot->header |= PKT_CLIP;
    // The whole x, no 13-bit field.
    slot->clip[0] = (uint32_t(r[1] + gy) << 16 | uint32_t(r[0] + gx)) << 3;
    slot->clip[1] = (uint32_t(r[3] + gy) << 16 | uint32_t(r[2] + gx)) << 3;
    clipBit = UI_CLIP;
  }
  uint32_t wmBit = 0;
  if (d.feature[0] & 0x400000) {
    // Colour index mode keeps its write mask in a different attribute from RGBA mode.
    uint32_t mask = colorIndexMode(c) ? attrWord(c, 166) : attrWord(c, 132);
    slot->writeMaskFlag = 1;
    slot->header |= PKT_WRITEMASK;
    slot->writeMask = mask;
    // Every packet of this program loads the mask (header bit 8): one record of it.
    if (mask != nLib.lastWriteMask) qxSendWriteMask(block, qxPlaneWord(target), mask);
    nLib.lastWriteMask = mask;
    wmBit = UI_WRITEMASK;
  }
  uint32_t cPix = QXU_pix0 + qxAddSurface(slot, qxPlaneWord(slotBuffer(d.drawTargets[0])));
  qxAppend(slot, qxIns(UOP_MOVE, QXU_rgb0, 0, cPix, wmBit | clipBit));
  if (withAlpha) {
    uint32_t aPix = QXU_pix0 + qxAddSurface(slot, qxPlaneWord(slotBuffer(d.drawCompanions[0])));
    // The alpha surface is registered in either case; a zero attribute 133 drops only the
    // instruction that would write it. The move has no write mask bit, because the mask applies to
    // colour.
    if (attrWord(c, 133) != 0) qxAppend(slot, qxIns(UOP_MOVE, QXU_rgb1, 0, aPix, clipBit));
  }
  // From here on surfaceCount holds surface words, not surfaces.
  slot->surfaceCount = finishHeader(slot, qxIns(UOP_MOVE, QXU_pix0, 0, QXU_pr0, clipBit));
  slot->valid = 1;
  return 1;
}

int qxg_ConstructQxTexBlendUcode(NUcodeBlock* block, QxUcode* slot) {
  NContext* c = block->owner;
  // Register allocation is tracked globally, so it must be reset before the first request for a
  // new program.
  qxResetRegisterResources();
  std::memset(slot, 0, sizeof *slot);
  qxGetScratchSurface(block, c);
  uint32_t cd = qxAllocRegisterResource(block, slot, QXT_ITEM, QXC_RGBA_UPDATE);
  uint32_t as = qxAllocRegisterResource(block, slot, QXT_ITEM | QXT_PREFER_Z, QXC_BLEND);
  // Only registers from QXU_rgb0 up have a source field in the header, two bits each: QXU_rgb0
  // uses the base shift and QXU_rgb1 the base plus 2.
  auto source = [slot](uint32_t reg) {
    if (reg >= QXU_rgb0) slot->header |= SRC_ITEM << (PKT_SRC_SHIFT + 2 * (reg - QXU_rgb0));
  };
  source(cd);
  source(as);
  bool alphaBuffer = c->d.feature[0] & 0x8;
  const uint32_t* factors = attrPtr(c, 126);
  uint32_t src = factors[0], dst = factors[1];
  uint32_t asPix = 0, factor = QXU_pr0;
  // Saturation takes the smaller of source alpha and one minus destination alpha, so the factor is
  // worked out from the alpha buffer before the colour blend.
  if (src == kSrcAlphaSaturate) {
    if (!alphaBuffer) {
      // The factor needs the alpha buffer: the pass draws in software instead.
      _NDebugPrint("YOWEE: alpha saturate with no alpha buf!\n");
      slot->valid = 0;
      return 0;
    }
    asPix = QXU_pix0 + qxAddSurface(slot, qxPlaneWord(indexCompanion(c)));
    qxAllocRegisterResource(block, slot, QXT_CC | QXT_NEW, QXC_RGBA_UPDATE);
    factor = qxAllocRegisterResource(block, slot, QXT_PIXEL | QXT_SCRATCH_ONLY, QXC_BLEND);
    uint32_t t = qxAllocRegisterResource(block, slot, QXT_PIXEL, QXC_BLEND);
    _qxuAlphaSaturate(slot, as, asPix, factor, t, 0);
    // Freed at once so that the two temporaries of the blend below can use the register again.
    qxFreeRegisterResource(t, QXC_BLEND);
  }
  uint32_t cPix = QXU_pix0 + qxAddSurface(slot, qxPlaneWord(indexTarget(c)));
  // The saturate case has already added this surface; adding it here as well would be redundant.
  if (src != kSrcAlphaSaturate && alphaBuffer)
    asPix = QXU_pix0 + qxAddSurface(slot, qxPlaneWord(indexCompanion(c)));
  uint32_t t0 = qxAllocRegisterResource(block, slot, QXT_PIXEL, QXC_BLEND);
  uint32_t t1 = qxAllocRegisterResource(block, slot, QXT_PIXEL, QXC_BLEND);
  _qxuBlendTex(slot, src, dst, cPix, as, cd, asPix, cPix, t0, t1, factor, 0);
  // Follows the colour blend, which also takes asPix as an operand.
  if (alphaBuffer) _qxuBlendAlphaBuffer(slot, src, dst, as, asPix, t0, t1, 0);
  uint32_t sw = finishHeader(slot, qxIns(UOP_MOVE, QXU_pix0, 0, QXU_pr0));
  // The header has two bits for the surface words, so more than 3 cannot be expressed. Failure is
  // caught before the prologue is filled.
  if (slot->iCnt > MAX_UCODE_INSTRUCTIONS || sw > 3 || nLib.qxRegs.buildFailed) {
    slot->valid = 0;
    return 0;
  }
  slot->surfaceCount = sw;
  // One header word plus surface words and instructions: 2 surface words and 6 instructions make
  // 9.
  slot->prologueLength = sw + slot->iCnt + 1;
  slot->perPacketPos = 0;
  uint32_t* p = slot->prologue;
  *p++ = slot->header;
  for (uint32_t i = 0; i < sw; ++i) *p++ = slot->surfaces[i];
  for (uint32_t i = 0; i < slot->iCnt; ++i) *p++ = slot->ins[i];
  if (nLib.ucodeDumpSwitch) qxDumpUcode(slot);
  // A full item count makes the next item start a new packet, since an open one belongs to the
  // previous program.
  block->itemCount = 255;
  slot->valid = 1;
  return 1;
}
