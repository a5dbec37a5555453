// Register allocator of the program builders, and the slot helpers they share.
#include <cstring>

#include "qxl.h"

using namespace qxhw;

namespace {

// Hands out the registers of one program under construction and fills the slot that holds its
// words. Claims are counted per resource in the global nLib.qxRegs, so qxResetRegisterResources
// has to run before each build and each claim needs one matching release. Running out sets
// buildFailed instead of stopping the builder. The slot helpers append instructions and pack
// surface ids; past the end of their arrays they store nothing but keep counting.
QxRegisterState& regs() { return nLib.qxRegs; }

// The scratch pixmap is not in this table because its register number depends on where its surface
// lands in the slot's list.
struct RegName {
  uint32_t reg;
  QxResource res;
  const char* name;
};
constexpr RegName kRegNames[] = {
    {QXU_pr0, QXR_PR0, "QXU_pr0"},   {QXU_pr1, QXR_PR1, "QXU_pr1"},
    {QXU_rgb0, QXR_RGB0, "QXU_rgb0"}, {QXU_rgb1, QXR_RGB1, "QXU_rgb1"},
    {QXU_z0, QXR_Z0, "QXU_z0"},      {QXU_z1, QXR_Z1, "QXU_z1"},
    {QXU_cc, QXR_CC, "QXU_cc"},
};

constexpr const char* kClaimantNames[] = {
    "alpha test stage", "stencil test stage", "depth test stage", "blend stage",
    "logicop stage", "stencil update stage", "depth update stage", "rgba update stage",
    "stipple test stage", "pixel ownership test stage",
};

// Only the first eight claimants are recorded, but count keeps rising so that a ninth claim still
// balances its release.
void claim(QxResourceRecord& r, uint32_t claimant) {
  if (r.count < 8) r.claimant[r.count] = claimant;
  ++r.count;
}

bool inUse(QxResource r) { return regs().res[r].count != 0; }

// The scratch pixmap: the context's scratch surface, listed once in the slot.
uint32_t takeScratchPixmap(NUcodeBlock* block, QxUcode* slot, uint32_t claimant) {
  QxRegisterState& s = regs();
  // The index outlives a release, so a later claim in the same build reuses the entry instead of
  // listing the surface twice. Entry 2, for example, is register QXU_pix0 + 2.
  if (s.scratchPixmapIndex < 0) {
    NContext* c = block ? block->owner : nullptr;
    GLBuffer* surface = c ? c->d.scratchSurface : nullptr;
    // Without a scratch surface the pixmap would name another buffer's plane.
    if (!surface) qxMarkBuildFailed(claimant, "scratch pixmap", &s.res[QXR_SCRATCH_PIXMAP]);
    s.scratchPixmapIndex = int32_t(qxAddSurface(slot, qxPlaneWord(surface)));
  }
  claim(s.res[QXR_SCRATCH_PIXMAP], claimant);
  return uint32_t(s.scratchPixmapIndex) + QXU_pix0;
}

bool pixelRegistersFull() {
  return inUse(QXR_SCRATCH_PIXMAP) && inUse(QXR_PR0) && inUse(QXR_PR1);
}

uint32_t takeFree(QxResource r, uint32_t reg, uint32_t claimant) {
  QxResourceRecord& rec = regs().res[r];
  if (rec.count == 0) {
    rec.claimant[0] = claimant;
    rec.count = 1;
  } else {
    claim(rec, claimant);
  }
  return reg;
}

}  // namespace

void qxResetRegisterResources() {
  QxRegisterState& s = regs();
  for (QxResourceRecord& r : s.res) r.count = 0;
  s.buildFailed = 0;
  // A negative index means "not listed yet", so the next scratch claim adds its surface to the new
  // slot.
  s.scratchPixmapIndex = -1;
  s.scratchCCIndex = -1;
}

// The claimant must be exactly one of the low ten bits: 8 is 1 << 3 and gives "blend stage", while
// 0 or 3 aborts.
const char* qxClaimantStageName(uint32_t claimant) {
  for (uint32_t i = 0; i < 10; ++i)
    if (claimant == 1u << i) return kClaimantNames[i];
  _NDebugPrint("qxAllocRegisterResource: ERROR: unknown claimant\n");
  _NAbort(nullptr, nullptr);
  return "unknown";
}

const char* qxRegisterName(uint32_t reg) {
  for (const RegName& n : kRegNames)
    if (n.reg == reg) return n.name;
  if (regs().scratchPixmapIndex >= 0 && reg == uint32_t(regs().scratchPixmapIndex) + QXU_pix0)
    return "scratch pixmap";
  return "unknown";
}

// The flag stays set until the next reset and the allocator carries on, so a returned register is
// no proof that the build succeeded.
void qxMarkBuildFailed(uint32_t, const char*, QxResourceRecord*) { regs().buildFailed = 1; }

void qxReportOverRelease(const char*) {}

uint32_t qxAllocRegisterResource(NUcodeBlock* block, QxUcode* slot, uint32_t regtype,
                                 uint32_t claimant) {
  QxRegisterState& s = regs();
  if (regtype & QXT_PIXEL) {
    if (pixelRegistersFull()) qxMarkBuildFailed(claimant, "pixel register", nullptr);
    if (regtype & QXT_SCRATCH_ONLY) return takeScratchPixmap(block, slot, claimant);
    if (!inUse(QXR_PR0)) return takeFree(QXR_PR0, QXU_pr0, claimant);
    if (inUse(QXR_PR1)) return takeScratchPixmap(block, slot, claimant);
    return takeFree(QXR_PR1, QXU_pr1, claimant);
  }
  if (regtype & QXT_CC) {
    QxResourceRecord& cc = s.res[QXR_CC];
    // Without QXT_NEW the caller combines with the live condition: it joins the same register,
    // which then needs one more release.
    if (!(regtype & QXT_NEW)) {
      if (cc.count == 0) _NDebugPrint("qxAllocRegisterResource: AND with uninit'd cc!\n");
      claim(cc, claimant);
      return QXU_cc;
    }
    if (cc.count == 0) return takeFree(QXR_CC, QXU_cc, claimant);
    // A second live condition is held as a mask in a pixel register.
    if (pixelRegistersFull()) {
      qxMarkBuildFailed(claimant, "QXU_cc", &cc);
      return 0;
    }
    // The check above guarantees that one of the three is free, so pr1 needs no test of its own.
    // The scratch pixmap goes first here, whereas plain pixel requests start with pr0.
    if (!inUse(QXR_SCRATCH_PIXMAP)) return takeScratchPixmap(block, slot, claimant);
    if (!inUse(QXR_PR0)) return takeFree(QXR_PR0, QXU_pr0, claimant);
    return takeFree(QXR_PR1, QXU_pr1, claimant);
  }
  if (regtype & QXT_ITEM) {
    if (inUse(QXR_RGB0) && inUse(QXR_RGB1) && inUse(QXR_Z0) && inUse(QXR_Z1))
      qxMarkBuildFailed(claimant, "item register", nullptr);
    struct Pick {
      QxResource res;
      uint32_t reg;
    };
    static constexpr Pick kPlain[4] = {
        {QXR_RGB0, QXU_rgb0}, {QXR_RGB1, QXU_rgb1}, {QXR_Z0, QXU_z0}, {QXR_Z1, QXU_z1}};
    static constexpr Pick kPreferZ[4] = {
        {QXR_Z0, QXU_z0}, {QXR_Z1, QXU_z1}, {QXR_RGB0, QXU_rgb0}, {QXR_RGB1, QXU_rgb1}};
    const Pick* order = (regtype & QXT_PREFER_Z) ? kPreferZ : kPlain;
    // Three tests suffice: the fourth choice is either free or, with all four in use, shared after
    // the failure was flagged.
    for (int i = 0; i < 3; ++i)
      if (!inUse(order[i].res)) return takeFree(order[i].res, order[i].reg, claimant);
    return takeFree(order[3].res, order[3].reg, claimant);
  }
  _NDebugPrint("qxAllocRegisterResource: ERROR: ");
  _NDebugPrint("unknown regtype: %x claimed by %s\n", regtype, qxClaimantStageName(claimant));
  _NAbort(nullptr, nullptr);
  return QXU_zero;
}

void qxFreeRegisterResource(uint32_t reg, uint32_t) {
  QxRegisterState& s = regs();
  QxResourceRecord* rec = nullptr;
  for (const RegName& n : kRegNames)
    if (n.reg == reg) rec = &s.res[n.res];
  if (!rec && s.scratchPixmapIndex >= 0 && reg == uint32_t(s.scratchPixmapIndex) + QXU_pix0)
    rec = &s.res[QXR_SCRATCH_PIXMAP];
  // A release without a claim is ignored, which keeps count from dropping below zero.
  if (!rec || rec->count == 0) {
    qxReportOverRelease(qxRegisterName(reg));
    return;
  }
  --rec->count;
}

// An existing scratch surface is kept. With no current draw target or buffer it stays null, which
// makes a later takeScratchPixmap fail the build.
void qxGetScratchSurface(NUcodeBlock*, NContext* c) {
  if (!c || c->d.scratchSurface) return;
  NDerivedState& d = c->d;
  NBufferSlot* target = d.drawTargetCount ? d.drawTargets[d.currentDrawTarget & 3] : nullptr;
  if (target && target->buffer) d.scratchSurface = nHostServices.getBufferSurface(target->buffer);
}

// Slot helpers.

uint32_t qxIns(uint32_t op, uint32_t a, uint32_t b, uint32_t d, uint32_t bits) {
  // makeInstruction takes the operands in reverse, destination first, and each register is cut to
  // four bits.
  return makeInstruction(op, d & 0xf, b & 0xf, a & 0xf, bits);
}

void qxAppend(QxUcode* slot, uint32_t word) {
  if (slot->iCnt < sizeof(slot->ins) / sizeof(slot->ins[0])) slot->ins[slot->iCnt] = word;
  ++slot->iCnt;
}

uint32_t qxAddSurface(QxUcode* slot, uint32_t id) {
  // An even index starts a fresh word and an odd one fills its upper half: ids 0x12 and 0x34 give
  // 0x00340012.
  uint32_t k = slot->surfaceCount++;
  if (k < 2 * sizeof(slot->surfaces) / sizeof(slot->surfaces[0])) {
    uint32_t& w = slot->surfaces[k / 2];
    if (k & 1)
      w = (w & 0xffff) | (id & 0xffff) << 16;
    else
      w = id & 0xffff;
  }
  return k;
}

uint32_t qxSurfaceId(const QxUcode* slot, uint32_t index) {
  return (slot->surfaces[index / 2] >> (16 * (index & 1))) & 0xffff;
}

uint32_t qxPlaneWord(const GLBuffer* buffer) {
  return buffer && buffer->device ? buffer->device->planeWord & 0xffff : 0;
}

void qxFirstPixmapRule(QxUcode* slot, uint32_t inserted) {
  uint32_t n = slot->iCnt < 48 ? slot->iCnt : 48;
  auto pix = [](uint32_t r) { return r >= QXU_pix0 && r <= QXU_pix5; };
  int found = -1;
  for (uint32_t i = 0; i < n && found < 0; ++i) {
    uint32_t w = slot->ins[i];
    uint32_t op = insOpcode(w);
    // MOVE and NOT do not read operand b, so a pixmap number in that field must not count as a
    // use.
    bool readsB = op != UOP_MOVE && op != UOP_NOT;
    if (pix(insA(w)))
      found = int(insA(w));
    else if (readsB && pix(insB(w)))
      found = int(insB(w));
    else if (pix(insD(w)))
      found = int(insD(w));
  }
  if (found < 0 || found == int(QXU_pix0)) return;
  // A full slot loses its last word to make room, yet iCnt still becomes 49, so the overflow stays
  // visible.
  if (n == 48) --n;
  std::memmove(slot->ins + 1, slot->ins, n * sizeof(uint32_t));
  slot->ins[0] = inserted;
  ++slot->iCnt;
}

void qxDumpUcode(const QxUcode* slot) {
  _NDebugPrint("dataAttr == %x ", slot->dataAttr);
  _NDebugPrint("%x ", slot->header);
  for (uint32_t i = 0; i < pktSurfaceWords(slot->header); ++i) _NDebugPrint("%x ", slot->surfaces[i]);
  for (uint32_t i = 0; i < slot->iCnt && i < 48; ++i) _NDebugPrint("%x ", slot->ins[i]);
  for (uint32_t i = 0; i < slot->clipCount && i < 2; ++i) _NDebugPrint("%x ", slot->clip[i]);
  if (slot->writeMaskFlag) _NDebugPrint("%x ", slot->writeMask);
  for (uint32_t i = 0; i < slot->constCount && i < 15; ++i) _NDebugPrint("%x ", slot->consts[i]);
  _NDebugPrint("\n");
}

void qxSendWriteMask(NUcodeBlock* block, uint32_t surfaceId, uint32_t mask) {
  uint32_t* p = qxQueueReserve(block, &block->openHeader, &block->itemCount, 20);
  if (p) {
    p[0] = makeHeader(1, 1, 1, 0, PKT_WRITEMASK, CLASS_POINTS);
    // The id is sign-extended from 16 bits, so 0x8001 is sent as 0xffff8001.
    p[1] = uint32_t(int32_t(int16_t(surfaceId & 0xffff)));
    p[2] = qxIns(UOP_MOVE, QXU_pix0, 0, QXU_pr0, UI_WRITEMASK);
    p[3] = mask;
    p[4] = 0;
  }
  nLib.lastWriteMask = mask;
}
