// The main program constructor: per-fragment state of a context into one board program
// with its packet prologue.
#include <algorithm>
#include <cstring>

#include "3d/shared/nmath.h"
#include "qxl.h"
#include "qxtables.h"

using namespace qxhw;

namespace {

// kCond makes an instruction act just where the current condition holds; kCombine ANDs a
// comparison's result into that condition instead of replacing it. Most steps below depend on this
// pair.
constexpr uint32_t kClip = UI_CLIP;
constexpr uint32_t kCond = UI_COND;
constexpr uint32_t kCombine = UI_COMBINE;

// What one build records beside the slot: item-register sources and constants.
struct ItemPlan {
  // Indexed by register minus QXU_rgb0, so slot 0 is rgb0 and slot 3 is z1. An entry reaches the
  // prologue when the register's source is SRC_PACKET and its perPacket role is 0.
  uint32_t constant[4];
  uint8_t hasConstant[4];
  uint8_t perPacket[4];  // 1: the colour word, 2: the alpha word, supplied per packet
};

struct Build {
  NUcodeBlock* block;
  QxUcode* slot;
  NContext* c;
  ItemPlan items;
};

// Rewrites the two-bit source field of one item register in the header; the old code is cleared
// first, so a later call replaces an earlier one. The third register (index 2) has its field at
// PKT_SRC_SHIFT + 4. Registers outside rgb0..z1, such as QXU_zero, are ignored, and code must fit
// in two bits.
void setSource(Build& b, uint32_t reg, uint32_t code) {
  if (reg < QXU_rgb0 || reg > QXU_z1) return;
  uint32_t shift = PKT_SRC_SHIFT + 2 * (reg - QXU_rgb0);
  b.slot->header = (b.slot->header & ~(3u << shift)) | code << shift;
}

// The value is just recorded here; finishPrologue places it once the lengths of the words before
// it are known.
void setConstant(Build& b, uint32_t reg, uint32_t value) {
  if (reg < QXU_rgb0 || reg > QXU_z1) return;
  setSource(b, reg, SRC_PACKET);
  b.items.constant[reg - QXU_rgb0] = value;
  b.items.hasConstant[reg - QXU_rgb0] = 1;
}

// Marks a register whose word changes from packet to packet. finishPrologue leaves a zero in its
// place and records the position in perPacketPos.
void setPerPacket(Build& b, uint32_t reg, uint8_t role) {
  if (reg < QXU_rgb0 || reg > QXU_z1) return;
  setSource(b, reg, SRC_PACKET);
  b.items.perPacket[reg - QXU_rgb0] = role;
}

uint32_t pixmap(uint32_t index) { return QXU_pix0 + index; }

uint32_t alloc(Build& b, uint32_t regtype, uint32_t claimant) {
  return qxAllocRegisterResource(b.block, b.slot, regtype, claimant);
}
// The first test of a program takes a new condition; a later one asks for the condition shared
// with the tests before it.
uint32_t allocCondition(Build& b, bool earlier, uint32_t claimant) {
  return alloc(b, QXT_CC | (earlier ? QXT_COMBINE : QXT_NEW), claimant);
}

// A fraction 0..1 as the byte it stands for in each colour channel.
uint32_t channelConstant(float f) {
  // The multiplication copies one byte into three: 0.2 gives 51, which is 0x33, and so 0x333333.
  return (uint32_t(_NTruncToInt(f * 255.0f)) & 0xff) * 0x010101u;
}

// The sign bit is masked off, so -0.0 counts as zero too.
bool isZero(float f) { return (asWord(f) & 0x7fffffffu) == 0; }

GLBuffer* slotBuffer(NBufferSlot* s) { return s ? s->buffer : nullptr; }

// Clip words of the packet.
void clipWords(Build& b, bool viewportClip) {
  NDerivedState& d = b.c->d;
  // Without a draw target the buffer stays null, and the origin and size below fall back to 0. The
  // mask keeps the index within 0..3.
  GLBuffer* target = d.drawTargetCount ? slotBuffer(d.drawTargets[d.currentDrawTarget & 3]) : nullptr;
  void* binding = target && target->device ? target->device->binding : nullptr;
  int64_t W = int64_t(nHostServices.getScreenWidth(binding)) - 1;
  int64_t H = int64_t(nHostServices.getScreenHeight(binding)) - 1;
  // 64 bits: a window origin or viewport far off the screen overflows nothing; the
  // words keep the low bits, as they did.
  int64_t gx = target ? target->xOrigin : 0, gy = target ? target->yOrigin : 0;
  // Attribute 51 is read as x0, y0, x1, y1 relative to the window, with the far corner inclusive:
  // that is why 1 is added to vp[2] and vp[3] below.
  const int32_t* vp = reinterpret_cast<const int32_t*>(attrPtr(b.c, 51));
  // With one clip rectangle (or none) that rectangle is the window's clip box.
  int64_t box[4] = {0, 0, target ? target->width : 0, target ? target->height : 0};
  if (d.clipRectCount >= 1) std::copy(d.clipRects[0], d.clipRects[0] + 4, box);
  auto corner = [](int64_t x, int64_t y) { return cornerWord(int32_t(x), int32_t(y)); };
  QxUcode* s = b.slot;
  if (d.clipRectCount > 1 && viewportClip) {
    // Screen coordinates: the draw buffer's origin added, nothing left of or above 0.
    auto clamp0 = [](int64_t v) { return std::max<int64_t>(v, 0); };
    s->clip[0] = corner(clamp0(vp[0] + gx), clamp0(vp[1] + gy));
    s->clip[1] = corner(clamp0(std::min(vp[2] + gx + 1, W)), clamp0(std::min(vp[3] + gy + 1, H)));
  } else if (d.clipRectCount > 1) {
    // Two corner words cannot describe several rectangles, so the program's own clip is just the
    // screen.
    s->clip[0] = 0;
    s->clip[1] = corner(W, H);
  } else if (viewportClip) {
    // Intersects viewport, clip box and screen edge. With gx = 100, vp x from 10 to 99 and a box
    // from 30 to 80, x0 is max(110, 130) = 130 and x1 is min(200, W, 180) = 180 on a wide enough
    // screen.
    int64_t x0 = std::max(vp[0] + gx, box[0] + gx), y0 = std::max(vp[1] + gy, box[1] + gy);
    int64_t x1 = std::min({vp[2] + gx + 1, W, box[2] + gx});
    int64_t y1 = std::min({vp[3] + gy + 1, H, box[3] + gy});
    s->clip[0] = corner(x0, y0);
    s->clip[1] = corner(x1, y1);
  } else {
    // The window's clip box keeps its whole x: no 13-bit field.
    s->clip[0] = (uint32_t(box[1] + gy) << 16 | uint32_t(box[0] + gx)) << 3;
    // Packs x from bit 3 and y from bit 19: x = 10, y = 20 gives 0xA00050.
    s->clip[1] = (uint32_t(box[3] + gy) << 16 | uint32_t(box[2] + gx)) << 3;
  }
  // Each path above fills both words, so the count is fixed, and the header bit announces them.
  s->clipCount = 2;
  s->header |= PKT_CLIP;
}

// Per-packet words and constants go in register-number order, which is how the board
// reads them; the words the render function supplies must come as one run.
bool finishPrologue(Build& b, uint32_t finalDataAttr) {
  QxUcode* s = b.slot;
  // Read back from the header, so the caller must have stored the surface word count there before
  // this call.
  uint32_t sw = pktSurfaceWords(s->header);
  // Number of words ahead of the register words: header, surfaces, instructions, clip and write
  // mask. It must match the copying order at the end of this function.
  uint32_t lead = 1 + sw + s->iCnt + s->clipCount + s->writeMaskFlag;
  uint32_t words[4];
  uint32_t n = 0, firstPacket = 0, packetWords = 0;
  bool runOpen = false, runClosed = false;
  s->constCount = 0;
  for (uint32_t r = 0; r < 4; ++r) {
    if (pktSource(s->header, r) != SRC_PACKET) continue;
    if (b.items.perPacket[r]) {
      // A constant between two per-packet words splits the run, and the build fails. For example,
      // rgb0 per packet, rgb1 constant and z0 per packet is refused.
      if (runClosed) return false;
      if (!runOpen) firstPacket = n;
      runOpen = true;
      ++packetWords;
      words[n++] = 0;
    } else {
      if (runOpen) runClosed = true;
      s->consts[s->constCount++] = b.items.constant[r];
      words[n++] = b.items.constant[r];
    }
  }
  // The renderers supply as many words as the data row says, so a program that expects another
  // number is refused.
  uint32_t wanted = kDataAttrRows[finalDataAttr].perPacket;
  if (packetWords != wanted) return false;
  // Per-packet words are not counted here, although zeros for them are stored in the prologue.
  // With 2 surface words, 5 instructions, 2 clip words, no mask, and one constant before one
  // per-packet word, lead is 10, perPacketPos is 11 and the length is 11.
  s->prologueLength = s->clipCount + s->constCount + s->writeMaskFlag + sw + s->iCnt + 1;
  s->perPacketPos = lead + firstPacket;
  uint32_t* p = s->prologue;
  *p++ = s->header;
  for (uint32_t i = 0; i < sw; ++i) *p++ = s->surfaces[i];
  for (uint32_t i = 0; i < s->iCnt; ++i) *p++ = s->ins[i];
  for (uint32_t i = 0; i < s->clipCount; ++i) *p++ = s->clip[i];
  if (s->writeMaskFlag) *p++ = s->writeMask;
  for (uint32_t i = 0; i < n; ++i) *p++ = words[i];
  return true;
}

}  // namespace

// Builds the program in the order of the fragment tests: ownership, stipple, alpha, stencil,
// depth, marker, then colour. Each test narrows one running condition, and the writes after it
// depend on that condition. Returns 1 with slot->valid set, or 0 with it clear when the state
// cannot draw or does not fit the board's limits. The write mask may already have been sent to the
// board by the time a build fails.
int qxg_ConstructQxUcode(NUcodeBlock* block, QxUcode* slot, uint32_t flags, uint32_t modifier,
                         uint32_t dataAttr) {
  NContext* c = block->owner;
  NDerivedState& d = c->d;
  Build b{block, slot, c, {}};

  // 1. Decode and predicates.
  bool perVertexZ = (flags & 0xc000) == 0xc000;
  // The top three flag bits are requests to this function. They are read before the mask below
  // strips them.
  bool viewportClip = flags & 0x20000000;
  bool markerTest = flags & 0x40000000;
  bool markerClear = flags & 0x80000000;
  flags &= 0x1fffffff;
  block->slotIndex = 0;
  // Must come before the first allocation, since the register records live in nLib and are shared
  // between builds.
  qxResetRegisterResources();
  modifier &= 0x7fffffff;
  // Cleared ahead of the checks, so the early returns leave the slot marked as not usable.
  slot->valid = 0;
  if (dataAttr >= 24) return 0;
  const QxDataAttrRow& fmt = kDataAttrRows[dataAttr];
  uint32_t feature = d.feature[0];
  bool ci = colorIndexMode(c);
  // Rows 21 to 23 are pixel operations: blending, coverage and the alpha, stencil, depth and
  // stipple stages are switched off for them.
  bool pixelOp = dataAttr >= 21;
  bool colorWrite = fmt.colorCode != 0;
  bool blend = !pixelOp && (feature & 0x2000) && colorWrite && !ci;
  bool depth = !pixelOp && attrWord(c, 123) == 2;
  bool stipple = !pixelOp && d.polygonStippleFlag;
  uint32_t cls = flags & 7;
  bool coverage = !pixelOp && attrWord(c, 100) && colorWrite && (cls == 2 || cls == 6 || cls == 7);
  bool hasAlpha = fmt.alphaCode != 0;
  const uint32_t* alphaFn = attrPtr(c, 122);
  // Function 7 lets every fragment pass, so the test would cost instructions for nothing.
  bool alphaTest = attrWord(c, 121) == 1 && !ci && !pixelOp && alphaFn[0] != 7;
  bool ownership = d.drawableClipMode == 2;
  const uint32_t* stFn = attrPtr(c, 119);
  const uint32_t* stOps = attrPtr(c, 120);
  uint32_t stFunction = stFn[0];
  bool stencil = false, failUpd = false, passUpd = false, zfailUpd = false;
  if (!pixelOp && attrWord(c, 118) == 1) {
    // This feature bit bars stencil writes. Operation 0 keeps the stored value, so it counts as no
    // update.
    bool writable = !(feature & 0x2000000);
    failUpd = stOps[0] && writable;
    passUpd = stOps[1] && writable;
    zfailUpd = stOps[2] && writable;
    if (stFunction != 0 && stFunction != 7 && stFn[2] == 0) {
      // LESS, GREATER and NOTEQUAL cannot hold for 0 against 0. No fragment could pass, and no
      // program is built.
      if (stFunction == 1 || stFunction == 4 || stFunction == 5) return 0;
      stFunction = 7;  // 0 op 0 with EQUAL, LEQUAL or GEQUAL always passes
    }
    // With ALWAYS the stage is needed just for its updates; without them it is left out.
    stencil = stFunction == 0 || stFunction != 7 || passUpd || zfailUpd;
    // ALWAYS never fails: its fail operation never applies, and the fail path would hold
    // a second condition in the scratch pixmap.
    if (stFunction == 7) failUpd = false;
  }
  // Without a depth test nothing fails on depth. Clearing this first also keeps updateBeforeDepth
  // false, and step 11 does the pass update.
  if (!depth) zfailUpd = false;
  // The same operation on depth pass and depth fail is one update after the stencil test.
  const bool updateBeforeDepth = passUpd && zfailUpd && stOps[1] == stOps[2];
  GLBuffer* alphaBufferBuf = slotBuffer(d.drawCompanions[0]);
  bool alphaBuffer = alphaBufferBuf && !ci && !pixelOp;
  bool alphaWrites = !(feature & 0x1000000);
  NBufferSlot* indexTarget = d.drawTargetCount ? d.drawTargets[d.currentDrawTarget & 3] : nullptr;

  // 2. Write mask: one record of the board's mask, nLib.lastWriteMask.
  uint32_t maskValue = ci ? attrWord(c, 166) : attrWord(c, 132);
  // With feature bit 0x400000 the mask travels inside the program: wmBit marks the colour
  // instructions and maskWord goes into the slot. Otherwise the mask is sent to the board now, if
  // it differs from the last one.
  uint32_t wmBit = 0;
  uint32_t maskWord = 0;
  if ((feature & 0x400000) && !pixelOp) {
    wmBit = UI_WRITEMASK;
    maskWord = maskValue;
    if (colorWrite && maskValue != nLib.lastWriteMask)
      qxSendWriteMask(block, qxPlaneWord(slotBuffer(indexTarget)), maskValue);
  } else if (!(feature & 0x400000)) {
    if (maskValue != nLib.lastWriteMask)
      qxSendWriteMask(block, qxPlaneWord(slotBuffer(indexTarget)), maskValue);
    // Recorded so that a following build with the same mask sends nothing.
    nLib.lastWriteMask = maskValue;
  }

  // 3. Slot set-up.
  std::memset(slot, 0, sizeof *slot);
  // Keeps flag bits 0 to 3, 6 and 7. The memset wiped the slot, so header, row and mask must be
  // stored after it.
  slot->header = flags & 0xcf;
  slot->dataAttr = dataAttr;
  slot->writeMask = maskWord;
  qxGetScratchSurface(block, c);
  uint32_t finalDataAttr = dataAttr;
  // Moves a row from 1..10 to its counterpart in 11..20. Steps 9 and 10 may both call it: 3
  // becomes 13, and the second call leaves 13 alone.
  auto withZ = [&] {
    if (finalDataAttr >= 1 && finalDataAttr <= 10) finalDataAttr += 10;
  };

  // 4. Clip words.
  clipWords(b, viewportClip);

  const uint32_t base = kClip | modifier;
  // True once some test has set the condition. From then on comparisons combine with it and writes
  // depend on it. The lambda reads E when called, so E must be set after a test's own
  // instructions.
  bool E = false;
  auto cmpBits = [&] { return E ? kCombine : 0u; };
  uint32_t zReg = 0, colorReg = 0;
  uint32_t extraPix[4];
  uint32_t extraCount = 0;
  uint32_t sPix = 0, mPix = 0, rfPix = 0, one = 0;
  uint32_t alphaReg = QXU_ones;
  bool alphaAllocated = false;

  // The loop runs once. It gives a failed allocation a break to the common tail, where buildFailed
  // is checked.
  do {
    // 5. Early registers and the further draw buffers.
    if (perVertexZ || depth) zReg = alloc(b, QXT_ITEM | QXT_PREFER_Z, QXC_DEPTH_TEST);
    if (colorWrite) {
      colorReg = alloc(b, QXT_ITEM, QXC_RGBA_UPDATE);
      // Starts at 1 because step 14 adds target 0 as cPix; at most three further buffers fit.
      for (uint32_t i = 1; i < d.drawTargetCount && i < 4; ++i)
        extraPix[extraCount++] = pixmap(qxAddSurface(slot, qxPlaneWord(slotBuffer(d.drawTargets[i]))));
    }

    // 6. Pixel ownership.
    if (ownership) {
      uint32_t a = pixmap(qxAddSurface(slot, 0x8000));
      uint32_t m = pixmap(qxAddSurface(slot, nHostServices.getTempSurface3Word(block->screen)));
      alloc(b, QXT_CC | QXT_NEW, QXC_OWNERSHIP_TEST);
      uint32_t r = alloc(b, QXT_PIXEL, QXC_OWNERSHIP_TEST);
      // A pixel passes where the two surfaces share a set bit: the AND is then above zero. This is
      // the first test, so its comparison has no kCombine.
      qxAppend(slot, qxIns(UOP_AND, a, m, r, base));
      qxAppend(slot, qxIns(UOP_SGREATER, r, QXU_zero, r, base));
      qxFreeRegisterResource(r, QXC_OWNERSHIP_TEST);
      E = true;
    }

    // 7. Polygon stipple.
    if (stipple) {
      uint32_t s = pixmap(qxAddSurface(slot, qxPlaneWord(d.scratchBuffer)));
      allocCondition(b, E, QXC_STIPPLE_TEST);
      uint32_t r = alloc(b, QXT_PIXEL, QXC_STIPPLE_TEST);
      // Passes where the pattern surface holds a value above zero.
      qxAppend(slot, qxIns(UOP_SLESS, QXU_zero, s, r, base | kCond | cmpBits()));
      qxFreeRegisterResource(r, QXC_STIPPLE_TEST);
      E = true;
    }

    // 8. Alpha test.
    if (alphaTest) {
      uint32_t a = alloc(b, QXT_ITEM, QXC_ALPHA_TEST);
      uint32_t f = alloc(b, QXT_ITEM, QXC_ALPHA_TEST);
      allocCondition(b, E, QXC_ALPHA_TEST);
      if (fmt.alphaCode == SRC_PACKET) {
        setPerPacket(b, a, 2);
      } else if (fmt.alphaCode) {
        setSource(b, a, fmt.alphaCode);
      } else {
        // The data carries no alpha here, so the fourth component of attribute 53 stands in for
        // it.
        float cur = attrFloat(c, 53, 3);
        if (isZero(cur) || cur == 1.0f) {
          // 0 and 1 exist as fixed registers. Using them gives the item register back and saves a
          // constant word in the prologue.
          qxFreeRegisterResource(a, QXC_ALPHA_TEST);
          a = isZero(cur) ? QXU_zero : QXU_ones;
        } else {
          setConstant(b, a, channelConstant(cur));
        }
      }
      float ref = asFloat(alphaFn[1]);
      if (isZero(ref) || ref == 1.0f) {
        qxFreeRegisterResource(f, QXC_ALPHA_TEST);
        f = isZero(ref) ? QXU_zero : QXU_ones;
      } else {
        setConstant(b, f, channelConstant(ref));
      }
      uint32_t t = alloc(b, QXT_PIXEL, QXC_ALPHA_TEST);
      _qxuAlphaTest(slot, alphaFn[0], a, f, t, base | kCond | cmpBits());
      qxFreeRegisterResource(t, QXC_ALPHA_TEST);
      // The alpha register stays allocated so that step 14 can reuse it without loading the same
      // alpha into a second register.
      alphaReg = a;
      alphaAllocated = true;
      E = true;
    }

    // 9. Stencil test and its fail update.
    if (stencil) {
      GLBuffer* sb = d.slots[5].buffer;
      uint32_t maskPlane = nHostServices.getTempSurface2Word(block->screen) & 0xffff;
      sPix = pixmap(qxAddSurface(slot, qxPlaneWord(sb)));
      mPix = pixmap(qxAddSurface(slot, maskPlane));
      // The reference plane lies 0x8000 beyond the mask plane, wrapped to 16 bits: 0x9000 gives
      // 0x1000. Step 17 writes this same plane.
      rfPix = pixmap(qxAddSurface(slot, (maskPlane + 0x8000) & 0xffff));
      allocCondition(b, E, QXC_STENCIL_TEST);
      uint32_t v = alloc(b, QXT_PIXEL, QXC_STENCIL_TEST);
      uint32_t t = alloc(b, QXT_PIXEL, QXC_STENCIL_TEST);
      // Operations 3 and 4 need a register holding 1 to step the stored value.
      auto counts = [](bool on, uint32_t op) { return on && (op == 3 || op == 4); };
      if (counts(failUpd, stOps[0]) || counts(passUpd, stOps[1]) || counts(zfailUpd, stOps[2])) {
        // The planes hold the 4-bit mask and the masked reference.
        uint32_t mask = stFn[2] & 0xf, ref = stFn[1] & mask;
        // A plane that already holds 1 saves a register and a constant. Mask 3 with reference 5
        // gives 5 & 3 = 1, so the reference plane serves.
        if (mask == 1) {
          one = mPix;
        } else if (ref == 1) {
          one = rfPix;
        } else {
          one = alloc(b, QXT_ITEM | QXT_PREFER_Z, QXC_STENCIL_TEST);
          setConstant(b, one, 1);
        }
      }
      if (!failUpd) {
        _qxuStencilTest(slot, stFunction, sPix, rfPix, mPix, v, t, base | (E ? kCombine | kCond : 0));
      } else if (E) {
        // A fail update after earlier tests needs two separate results. c1 saves which pixels
        // passed so far, as zero everywhere and then ones where the condition holds.
        uint32_t c1 = alloc(b, QXT_CC | QXT_NEW, QXC_STENCIL_TEST);
        qxAppend(slot, qxIns(UOP_MOVE, QXU_zero, 0, c1, base));
        qxAppend(slot, qxIns(UOP_MOVE, QXU_ones, 0, c1, base | kCond));
        _qxuStencilNotTest(slot, stFunction, sPix, rfPix, mPix, v, t, base | kCond);
        // c2 saves which pixels fail the stencil test, since the next comparisons overwrite the
        // condition.
        uint32_t c2 = alloc(b, QXT_CC | QXT_NEW, QXC_STENCIL_TEST);
        qxAppend(slot, qxIns(UOP_MOVE, QXU_zero, 0, c2, base));
        qxAppend(slot, qxIns(UOP_MOVE, QXU_ones, 0, c2, base | kCond));
        // Passed before but failing stencil: just these pixels take the fail operation.
        qxAppend(slot, qxIns(UOP_AND, c2, c1, v, base));
        qxAppend(slot, qxIns(UOP_GREATER, v, QXU_zero, v, base));
        _qxuStencilUpdate(slot, stOps[0], rfPix, sPix, one, base | kCond);
        // The reverse selection, passed before and passing stencil, becomes the condition for the
        // later steps. A pixel that failed has c2 all ones, so its NOT is 0 and it drops out.
        qxAppend(slot, qxIns(UOP_NOT, c2, 0, v, base));
        qxAppend(slot, qxIns(UOP_AND, v, c1, v, base));
        qxAppend(slot, qxIns(UOP_GREATER, v, QXU_zero, v, base));
        qxFreeRegisterResource(c1, QXC_STENCIL_TEST);
        qxFreeRegisterResource(c2, QXC_STENCIL_TEST);
      } else {
        _qxuStencilNotTest(slot, stFunction, sPix, rfPix, mPix, v, t, base);
        bool equal = stFunction == 2;
        uint32_t x = v;
        // For function 2 the value left in v is compared with zero directly. Other functions need
        // the fail result saved as ones or zero, because the update follows before the condition
        // is turned round.
        if (!equal) {
          x = alloc(b, QXT_CC | QXT_NEW, QXC_STENCIL_TEST);
          qxAppend(slot, qxIns(UOP_MOVE, QXU_zero, 0, x, base));
          qxAppend(slot, qxIns(UOP_MOVE, QXU_ones, 0, x, base | kCond));
        }
        _qxuStencilUpdate(slot, stOps[0], rfPix, sPix, one, base | kCond);
        qxAppend(slot, qxIns(UOP_SEQUAL, x, QXU_zero, v, base));
        if (!equal) qxFreeRegisterResource(x, QXC_STENCIL_TEST);
      }
      if (updateBeforeDepth) {
        _qxuStencilUpdate(slot, stOps[1], rfPix, sPix, one, base | kCond);
        // Cleared so that steps 10 and 11 do not apply the same update again.
        passUpd = zfailUpd = false;
      }
      if (perVertexZ) {
        setSource(b, zReg, SRC_VERTEX);
        withZ();
      }
      qxFreeRegisterResource(v, QXC_STENCIL_TEST);
      qxFreeRegisterResource(t, QXC_STENCIL_TEST);
      E = true;
    }

    // 10. Depth test, with the stencil depth-fail update.
    if (depth) {
      // The marker pass draws with function 2, EQUAL, whatever depth function the context has set.
      uint32_t function = markerTest ? 2 : attrWord(c, 124);
      uint32_t t = alloc(b, QXT_PIXEL, QXC_DEPTH_TEST);
      uint32_t saved = 0;
      bool failPath = E && zfailUpd;
      if (failPath) {
        saved = alloc(b, QXT_CC | QXT_NEW, QXC_STENCIL_UPDATE);
        qxAppend(slot, qxIns(UOP_MOVE, QXU_zero, 0, saved, base));
        qxAppend(slot, qxIns(UOP_MOVE, QXU_ones, 0, saved, base | kCond));
      }
      uint32_t zPix = pixmap(qxAddSurface(slot, qxPlaneWord(d.slots[4].buffer)));
      allocCondition(b, E, QXC_DEPTH_TEST);
      if (perVertexZ) {
        // Depth interpolated over the triangle has to sit in z0 or z1; another register fails the
        // build.
        if (zReg != QXU_z0 && zReg != QXU_z1) {
          qxMarkBuildFailed(QXC_DEPTH_TEST, qxRegisterName(zReg), nullptr);
          break;
        }
        setSource(b, zReg, SRC_VERTEX);
      } else {
        // 0x8000 without 0x4000 means one depth per item. With neither form there is no depth to
        // test, so the build is refused.
        if (!(flags & 0x8000)) {
          slot->valid = 0;
          return 0;
        }
        setSource(b, zReg, SRC_ITEM);
      }
      withZ();
      bool scratchW = feature & 0x800000;
      // With feature bit 0x800000 a scratch register takes the place of the depth surface as w,
      // and it is freed right after the test.
      uint32_t w = scratchW ? alloc(b, QXT_PIXEL, QXC_DEPTH_TEST) : zPix;
      if (failPath) {
        // The fail update runs before the real test, while the depth surface still holds the old
        // values. The condition is then rebuilt from saved, because the inverted test has narrowed
        // it to the failing pixels.
        _qxuDepthNotTest(slot, function, zReg, zPix, t, t, kCombine | base | kCond);
        _qxuStencilUpdate(slot, stOps[2], rfPix, sPix, one, base | kCond);
        qxAppend(slot, qxIns(UOP_SEQUAL, saved, QXU_ones, t, base));
        qxFreeRegisterResource(saved, QXC_STENCIL_UPDATE);
      }
      _qxuDepthTest(slot, function, zReg, zPix, w, t, base | kCond | cmpBits());
      if (scratchW) qxFreeRegisterResource(w, QXC_DEPTH_TEST);
      qxFreeRegisterResource(t, QXC_DEPTH_TEST);
      E = true;
    }

    // 11. Stencil depth-pass update.
    if (stencil && passUpd) _qxuStencilUpdate(slot, stOps[1], rfPix, sPix, one, base | kCond);

    // 12. Marker test of the texture-blend pass: draw only where the marker bit is clear.
    if (markerTest) {
      allocCondition(b, E, QXC_BLEND);
      uint32_t p = alloc(b, QXT_PIXEL, QXC_BLEND);
      uint32_t i = alloc(b, QXT_ITEM | QXT_PREFER_Z, QXC_BLEND);
      setConstant(b, i, 1);
      uint32_t x = pixmap(qxAddSurface(slot, nHostServices.getStencilWord(block->screen) & 0xffff));
      // Looks at bit 0 of the marker: a stored 2 gives 0 and passes, a stored 3 gives 1 and is
      // rejected.
      qxAppend(slot, qxIns(UOP_AND, x, i, p));
      qxAppend(slot, qxIns(UOP_SEQUAL, p, QXU_zero, p, cmpBits()));
      qxFreeRegisterResource(p, QXC_BLEND);
      E = true;
    }

    // 13. Marker clear.
    if (markerClear) {
      uint32_t x = pixmap(qxAddSurface(slot, nHostServices.getStencilWord(block->screen) & 0xffff));
      // With none of these five tests on, the marker is cleared over the whole primitive.
      bool anyTest = ownership || stipple || alphaTest || stencil || depth;
      qxAppend(slot, qxIns(UOP_MOVE, QXU_zero, 0, x, base | (anyTest ? kCond : 0)));
    }

    // No test follows, so the condition bit is fixed for the remaining writes.
    const uint32_t cond = E ? kCond : 0;
    uint32_t cPix = 0, asPix = 0, coverReg = 0, factor = QXU_pr0;
    bool asAdded = false;
    // 14. Colour destination, source alpha and the alpha-saturate factor.
    if (colorWrite) {
      cPix = pixmap(qxAddSurface(slot, qxPlaneWord(slotBuffer(d.drawTargets[0]))));
      if (fmt.colorCode == SRC_PACKET)
        setPerPacket(b, colorReg, 1);
      else
        setSource(b, colorReg, fmt.colorCode);
      if (coverage) {
        // Coverage varies over the primitive, so it needs a register other than rgb0 and rgb1;
        // getting one of those fails the build.
        coverReg = alloc(b, QXT_ITEM | QXT_PREFER_Z, QXC_BLEND);
        setSource(b, coverReg, SRC_VERTEX);
        if (coverReg == QXU_rgb0 || coverReg == QXU_rgb1) {
          qxMarkBuildFailed(QXC_BLEND, qxRegisterName(coverReg), nullptr);
          break;
        }
      }
      if (!hasAlpha) {
        // Data without alpha counts as fully opaque, even if the alpha test used the context's
        // alpha.
        alphaReg = QXU_ones;
      } else if (!alphaAllocated) {
        alphaReg = alloc(b, QXT_ITEM, QXC_BLEND);
        if (fmt.alphaCode == SRC_PACKET)
          setPerPacket(b, alphaReg, 2);
        else
          setSource(b, alphaReg, fmt.alphaCode);
      }
      const uint32_t* factors = attrPtr(c, 126);
      if (factors[0] == kSrcAlphaSaturate && alphaBuffer && blend) {
        asPix = pixmap(qxAddSurface(slot, qxPlaneWord(alphaBufferBuf)));
        asAdded = true;
        // The saved condition sits in a pixel register, never where the factor goes.
        uint32_t q = 0;
        if (E) {
          q = alloc(b, QXT_PIXEL, QXC_BLEND);
          qxAppend(slot, qxIns(UOP_MOVE, QXU_zero, 0, q, modifier));
          qxAppend(slot, qxIns(UOP_MOVE, QXU_ones, 0, q, modifier | kCond));
        }
        factor = alloc(b, QXT_PIXEL | QXT_SCRATCH_ONLY, QXC_BLEND);
        uint32_t t = alloc(b, QXT_PIXEL, QXC_BLEND);
        _qxuAlphaSaturate(slot, alphaReg, asPix, factor, t, base);
        if (E) {
          // The factor computation may leave another condition behind, so the saved one is
          // compared with zero to bring it back.
          qxAppend(slot, qxIns(UOP_SGREATER, q, QXU_zero, t, modifier | kCond));
          qxFreeRegisterResource(q, QXC_BLEND);
        }
        qxFreeRegisterResource(t, QXC_BLEND);
      }
      if (alphaBuffer && !asAdded) asPix = pixmap(qxAddSurface(slot, qxPlaneWord(alphaBufferBuf)));

      // 15. Colour computation.
      const uint32_t colorBits = base | cond | wmBit;
      if (blend) {
        uint32_t src = factors[0], dst = factors[1];
        // Coverage replaces source alpha in the colour blend; the alpha buffer below is still
        // blended with alphaReg.
        uint32_t blendAlpha = coverage ? coverReg : alphaReg;
        bool alphaBlend = alphaBuffer && alphaWrites;
        QxBlendTable table = alphaBuffer ? QXB_DST_ALPHA
                             : (!hasAlpha && !coverage) ? QXB_COLOR : QXB_SRC_ALPHA;
        // A conditional saturating add leaves the condition ANDed with its carry: keep
        // the condition for the conditional words that follow it.
        bool colorSat = E && qxBlendSaturates(table, src, dst) && (alphaBlend || extraCount);
        // Matters just when further draw buffers follow, since their copies are the remaining
        // users of the condition.
        bool alphaSat = E && alphaBlend && qxBlendSaturates(QXB_ALPHA_BUFFER, src, dst) && extraCount;
        uint32_t q = 0;
        if (colorSat || alphaSat) {
          q = alloc(b, QXT_PIXEL, QXC_BLEND);
          qxAppend(slot, qxIns(UOP_MOVE, QXU_zero, 0, q, modifier));
          qxAppend(slot, qxIns(UOP_MOVE, QXU_ones, 0, q, modifier | kCond));
        }
        auto restore = [&] { qxAppend(slot, qxIns(UOP_SGREATER, q, QXU_zero, q, modifier | kCond)); };
        uint32_t t0 = alloc(b, QXT_PIXEL, QXC_BLEND);
        uint32_t t1 = alloc(b, QXT_PIXEL, QXC_BLEND);
        if (table == QXB_COLOR)
          _qxuBlendColor(slot, src, dst, colorReg, cPix, t0, t1, colorBits);
        else if (table == QXB_SRC_ALPHA)
          _qxuBlendColorSrcAlpha(slot, src, dst, colorReg, blendAlpha, cPix, t0, t1, colorBits);
        else
          _qxuBlendColorDstAlpha(slot, src, dst, colorReg, blendAlpha, cPix, asPix, t0, t1, factor,
                                 colorBits);
        if (colorSat) restore();
        if (alphaBlend) {
          _qxuBlendAlphaBuffer(slot, src, dst, alphaReg, asPix, t0, t1, base | cond);
          if (alphaSat) restore();
        }
        if (colorSat || alphaSat) qxFreeRegisterResource(q, QXC_BLEND);
        qxFreeRegisterResource(t0, QXC_BLEND);
        qxFreeRegisterResource(t1, QXC_BLEND);
      } else if (coverage) {
        uint32_t t0 = alloc(b, QXT_PIXEL, QXC_BLEND);
        uint32_t t1 = alloc(b, QXT_PIXEL, QXC_BLEND);
        // Mixes by coverage: destination - destination * coverage + colour * coverage. Colour 200
        // over 100 at half coverage gives 100 - 50 + 100 = 150. cPix is written last because the
        // earlier steps still read it.
        qxAppend(slot, qxIns(UOP_MUL, coverReg, cPix, t0, colorBits));
        qxAppend(slot, qxIns(UOP_SUB, cPix, t0, t0, colorBits));
        qxAppend(slot, qxIns(UOP_MUL, colorReg, coverReg, t1, colorBits));
        qxAppend(slot, qxIns(UOP_ADD, t0, t1, cPix, colorBits));
        qxFreeRegisterResource(t0, QXC_BLEND);
        qxFreeRegisterResource(t1, QXC_BLEND);
      } else if (ci) {
        uint32_t t0 = alloc(b, QXT_PIXEL, QXC_LOGICOP);
        uint32_t t1 = alloc(b, QXT_PIXEL, QXC_LOGICOP);
        // Colour index drawing goes through the logic operation even when attribute 128 is off;
        // operation 3 is then used.
        uint32_t op = attrWord(c, 128) == 1 ? attrWord(c, 129) : 3;
        _qxuLogicOp(slot, op, colorReg, cPix, t0, t1, colorBits);
        qxFreeRegisterResource(t0, QXC_LOGICOP);
        qxFreeRegisterResource(t1, QXC_LOGICOP);
      } else {
        qxAppend(slot, qxIns(UOP_MOVE, colorReg, 0, cPix, colorBits));
        if (alphaBuffer && alphaWrites) qxAppend(slot, qxIns(UOP_MOVE, alphaReg, 0, asPix, base | cond));
      }

      // 16. Further draw buffers take the result.
      for (uint32_t i = 0; i < extraCount; ++i)
        qxAppend(slot, qxIns(UOP_MOVE, cPix, 0, extraPix[i], base | cond));
    }

    // 17. Reference-plane write of the pixel operations.
    if (pixelOp) {
      uint32_t r = alloc(b, QXT_ITEM | QXT_PREFER_Z, QXC_STENCIL_UPDATE);
      // SRC_PACKET here means the context's stencil reference, which is known now and becomes a
      // prologue constant rather than a per-packet word.
      if (fmt.refCode == SRC_PACKET)
        setConstant(b, r, stFn[1]);
      else
        setSource(b, r, fmt.refCode);
      uint32_t plane = (nHostServices.getTempSurface2Word(block->screen) + 0x8000) & 0xffff;
      uint32_t rp = pixmap(qxAddSurface(slot, plane));
      qxAppend(slot, qxIns(UOP_MOVE, r, 0, rp, base));
    }
  } while (false);

  // 19-21. Header, first-pixmap rule and the limits.
  uint32_t sw = (slot->surfaceCount + 1) / 2;
  // Surfaces are packed two to a word, so 3 surfaces need 2 words. The field has two bits; a
  // larger count is refused below.
  slot->header |= (sw & 3) << PKT_SURFWORDS_SHIFT;
  qxFirstPixmapRule(slot, qxIns(UOP_MOVE, QXU_pix0, 0, QXU_pr0, kClip));
  // Stored after the first-pixmap rule, which works on the instruction list, so the header gets
  // the final count.
  slot->header |= (slot->iCnt & 0xf) << PKT_ICNT_SHIFT;
  slot->dataAttr = finalDataAttr;
  if (slot->iCnt > MAX_UCODE_INSTRUCTIONS || sw > 3 || nLib.qxRegs.buildFailed) {
    slot->valid = 0;
    return 0;
  }
  // From here on surfaceCount counts words, not surfaces.
  slot->surfaceCount = sw;

  // 22. Lengths and the ready prologue.
  if (!finishPrologue(b, finalDataAttr)) {
    slot->valid = 0;
    return 0;
  }

  // 23.
  if (nLib.ucodeDumpSwitch) qxDumpUcode(slot);
  // The same value that the fill renderers leave behind after self-contained packets.
  block->itemCount = 255;
  slot->valid = 1;
  return 1;
}
