// Polygon render-function selection: builds the face's programs and picks its render
// function, or sends the face to software.
#include <cstring>

#include "3d/shared/nmath.h"
#include "3d/shared/runwalk.h"
#include "qxpoly.h"
#include "qxwriter.h"

namespace {

// A node that serves both sides has itself as front node too and does not count as a back face, so
// it uses the front program slots.
bool isBackFace(const NPipeStage* face) { return face->backNode == face && face->frontNode != face; }

// Decides whether programs must carry an alpha word. The constant alphas are compared with exactly
// 1, the value that makes the word unnecessary.
bool alphaNeeded(NContext* c, uint32_t mask) {
  const NDerivedState& d = c->d;
  // With mask bit 0x40, alpha matters if something consumes it: an alpha companion buffer,
  // blending, or attribute 121. Factors 1 and 0 store the source unchanged, so that blend alone
  // does not ask for alpha.
  if (mask & 0x40) {
    const uint32_t* f = attrPtr(c, 126);
    if (d.drawCompanions[0] || ((d.feature[0] & 0x2000) && !(f[0] == 1 && f[1] == 0)) ||
        attrWord(c, 121))
      return true;
  }
  if (!(mask & 0x21) && attrFloat(c, 53, 3) != 1.0f) return true;
  // The second constant alpha, attribute 61, counts only while attribute 79 is on.
  return attrWord(c, 79) && attrFloat(c, 61, 3) != 1.0f;
}

// Gives null when the target count is zero or a link to the buffer is absent; callers test the
// result before touching the device.
GLBufferDevice* firstDrawDevice(NContext* c) {
  const NDerivedState& d = c->d;
  if (!d.drawTargetCount || !d.drawTargets[0] || !d.drawTargets[0]->buffer) return nullptr;
  return d.drawTargets[0]->buffer->device;
}

// The texture-blend branch: its programs in the face's three slots.
NStageProc textureBranch(NContext* c, NUcodeBlock* b, QxUcode* slots, NPrimPipe* pp, uint32_t faceFeature) {
  NDerivedState& d = c->d;
  // The filter and environment of the bound image's dimension, as validation keeps them.
  const uint32_t minFilter = d.texMinFilter, env = d.textureWord;
  auto fail = [&] {
    pp->renderStatus = -7;
    return NStageProc(nullptr);
  };
  if (!nLib.texBlendPass || !d.texHardware || !_NTexHwCapable(c) || minFilter > 1) return fail();
  // This limit is global and is set before the remaining tests, so it changes even when a later
  // test sends the face to software.
  nLib.texBlendEdgeLimit = d.compositeAffine && d.noTexGen ? 0x10000 : 120;
  if (d.feature[0] & 0x800) return fail();
  // Filled faces only: textured points and outlines, the blend environment (the vertex
  // alpha would stand for the environment colour) and draw buffers of fewer than 32 bits
  // (two 8-bit coordinates a pixel) take software texturing.
  if ((faceFeature & 0x310000) || env == 2) return fail();
  GLBufferDevice* target = firstDrawDevice(c);
  const GLBuffer* targetBuffer = d.drawTargets[0] ? d.drawTargets[0]->buffer : nullptr;
  if (!target || !targetBuffer || targetBuffer->bitsPerElement < 32) return fail();
  if (!nHostServices.getImage || !nHostServices.putImage || !nHostServices.putBitmap ||
      !nHostServices.copyBuffer)
    return fail();
  // Two passes, coordinates and then colour, unless the environment is 1. That one needs only the
  // coordinate pass, but an image of four components goes to software.
  uint32_t passes = 2;
  if (env == 1) {
    if (_NTexComponents(c) == 4) return fail();
    passes = 1;
  }
  const uint32_t feature = d.feature[0];
  const bool blendOnEntry = feature & 0x2000;
  // Coordinate pass into the back buffer.
  d.feature[0] &= ~0x2000u;
  GLBufferDevice* dev = firstDrawDevice(c);
  const uint32_t plane = dev ? dev->planeWord : 0;
  // The device's plane word is swapped only for the build, so that the program addresses the back
  // buffer. It is put back before the result is tested, which keeps a failed build from leaving
  // the device changed.
  if (dev && nHostServices.getBackBufferWord) dev->planeWord = nHostServices.getBackBufferWord(b->screen);
  const int coords = qxg_ConstructQxUcode(b, &slots[0], kTexCoordUcodeFlags, 0, 2);
  if (dev) dev->planeWord = plane;
  d.feature[0] = feature;
  if (!coords) return fail();
  slots[0].header |= 0xc000;
  // The header bits are set twice because the first prologue word repeats the header.
  slots[0].prologue[0] |= 0xc000;
  if (passes == 2) {
    uint32_t* f = attrPtr(c, 126);
    const uint32_t src = f[0], dst = f[1];
    const uint32_t cur = d.currentDrawTarget & 3;
    // The companion buffer is detached and the blend factors are replaced for this build alone.
    // All of them, and the feature word, are restored before the result is tested, so that later
    // validation sees the application's state.
    NBufferSlot* alpha = d.drawCompanions[cur];
    d.feature[0] |= 0x2000;
    d.drawCompanions[cur] = nullptr;
    f[0] = env == 2 ? 3 : 0;
    f[1] = env == 2 ? 4 : 9;
    const int colour = qxg_ConstructQxUcode(b, &slots[1], kTexColorUcodeFlags, 0, env == 2 ? 3 : 2);
    f[0] = src;
    f[1] = dst;
    d.drawCompanions[cur] = alpha;
    d.feature[0] = feature;
    if (!colour) return fail();
    slots[1].header |= 0xc000;
    slots[1].prologue[0] |= 0xc000;
  }
  // The third slot's composite program is built only if blending was on at entry; otherwise the
  // slot is left alone.
  if (blendOnEntry && !qxg_ConstructQxTexBlendUcode(b, &slots[2])) return fail();
  return _NRenderTexBlend;
}

}  // namespace

// Answers 1 only if the board information has bit 0x4 in word 4, no buffer is flagged and the
// tiles are not 256 wide. A host without the anyBufferFlagged service is treated as having no
// flagged buffer.
int _NTexHwCapable(NContext* c) {
  NUcodeBlock* b = c->currentBlock;
  const uint32_t* info = qxGetBoardInfo(b);
  if (!info || !(info[4] & 0x4)) return 0;
  if (nHostServices.anyBufferFlagged && nHostServices.anyBufferFlagged()) return 0;
  return qxIsTileWidth256(b) ? 0 : 1;
}

// Chooses the vertex-data format from shading, alpha and mask, builds the program, then picks the
// function from what was built. A null result with status -7 sends the face to software.
NStageProc _NValPolyPipeRenderFcn(NContext* c, NPipeStage* face, uint32_t mask) {
  CommonPipeData& cpd = *face->pCommonPipeData;
  NPrimPipe* pp = cpd.primPipe;
  pp->renderStatus = 2;
  face->renderFn = nullptr;
  // This early exit returns null but leaves the status at 2, which distinguishes it from the
  // software case.
  if (attrWord(c, 34) != 0) {
    face->singleColor = 0;
    return nullptr;
  }
  NUcodeBlock* b = c->currentBlock;
  // Each face has three consecutive slots, front at 0 and back at 3, enough for the texture
  // branch's three programs. The two faces can thus keep different programs at the same time.
  QxUcode* slots = &b->ucode[isBackFace(face) ? 3 : 0];
  const bool flat = (isBackFace(face) && attrWord(c, 47) ? attrWord(c, 86) : attrWord(c, 83)) == 1;
  const bool alpha = alphaNeeded(c, mask);
  const uint32_t feature = face->feature;
  c->d.polygonStippleFlag = feature & 0x20000 ? 1 : 0;
  const uint32_t op = cpd.opcode;
  uint32_t attr;
  // Smooth shading takes colour per vertex (2), flat shading per packet (8) or per item (5);
  // adding 1 includes alpha. Flat opcode 67 with mask 0x20 and alpha needed gives 6, while a flat
  // opcode 66 stays per packet whatever the mask.
  if (!flat) attr = alpha ? 3 : 2;
  else if (op == 66 || !(mask & 0x1e1)) attr = alpha ? 9 : 8;
  else attr = alpha ? 6 : 5;

  NStageProc fn = nullptr;
  auto build = [&](uint32_t flags, uint32_t dataAttr) {
    return qxg_ConstructQxUcode(b, &slots[0], flags, 0, dataAttr) != 0;
  };
  const uint32_t index = op >= 66 && op <= 71 ? op - 66 : 0;
  // The order of the tests is the priority: texture blending, then point mode, then line mode,
  // then fill.
  if (feature & 0x400) {
    fn = textureBranch(c, b, slots, pp, feature);
  } else if (feature & 0x10000) {
    const int32_t n = _NTruncToInt(attrFloat(c, 90) + 0.5f);
    bool ok;
    // An area point has a single vertex, so the per-vertex formats 2 and 3 become the per-item
    // formats 5 and 6.
    if (n >= 2) ok = build(kAreaPointUcodeFlags, attr == 2 ? 5 : attr == 3 ? 6 : attr);
    else ok = build(kPointUcodeFlags, attr);
    if (ok) fn = pgonPointRenderTable[index];
    else pp->renderStatus = -7;
  } else if (feature & 0x300000) {
    if ((feature & 0x4000000) || (attrWord(c, 100) && colorIndexMode(c))) {
      // The software path still gets a per-item program for its writers; fn stays null and the
      // status says software even when the build succeeds.
      build(kPointUcodeFlags, alpha ? 6 : 5);
      pp->renderStatus = -7;
    } else if (build(attrFloat(c, 91) > 1.4f ? kWideLineUcodeFlags : kThinLineUcodeFlags, attr)) {
      fn = pgonLineRenderTable[index];
    } else {
      pp->renderStatus = -7;
    }
  } else if (attrWord(c, 101) && colorIndexMode(c)) {
    build(kPointUcodeFlags, alpha ? 6 : 5);
    pp->renderStatus = -7;
  } else if (build(kFillUcodeFlags, attr)) {
    // Read back from the slot because the builder can change the format: the requests above go no
    // higher than 9, yet the tables look for 12 to 18. Opcode 67 with a built 12 takes
    // _NvpRenderTriRuns.
    const uint32_t built = slots[0].dataAttr;
    if (op <= 69) {
      fn = built == 12 ? kPgonFillTable[index].special : kPgonFillTable[index].general;
    } else {
      fn = _NvpRenderXTStripListFillQX;
      for (const QxStripChoice& s : kStripFillTable)
        if (s.dataAttr == built) fn = s.render;
    }
  } else {
    pp->renderStatus = -7;
  }
  face->renderFn = fn;
  const uint32_t held = slots[0].dataAttr;
  const bool perPacket = held == 8 || held == 9 || held == 10 || held == 18 || held == 19 || held == 20;
  // A single colour needs one of the per-packet formats, and a local viewer rules it out.
  face->singleColor = perPacket && !c->d.localViewer ? 1 : 0;
  return fn;
}

bool qxDrawFacesApart(NContext* c, NPipeStage* face, NStageProc self) {
  NFaceRuns runs(c, face);
  if (!runs.apart) return false;
  NPipeStage* back = face->backNode;
  // One pass per face, each starting a packet of its own: the open packet is the other
  // program's.
  auto pass = [&](uint32_t type, NPipeStage* node, NStageProc fn) {
    runs.keep(type);
    // A render function ends by calling its successor. The null procedure stands in during the
    // pass, so that the rest of the pipe runs once after both faces and not once per face.
    const NStageProc next = node->next[kStageRender];
    node->next[kStageRender] = _NNullProc;
    c->currentBlock->itemCount = 255;
    fn(c, node);
    c->currentBlock->itemCount = 255;
    node->next[kStageRender] = next;
  };
  // The front pass may change the strip parity; the back pass walks the same primitive and must
  // start from the same value.
  const uint32_t parity = c->d.stripParity;
  pass(2, face, self);
  c->d.stripParity = parity;
  if (back->renderFn) {
    pass(1, back, back->renderFn);
  } else {
    // A back face on the software path: its runs through its own chain.
    runs.keep(1);
    _NDrawFaceRuns(c, back);
  }
  // The hidden runs come back before the successor stage, which has to see the whole primitive.
  runs.restore();
  face->next[kStageRender](c, face);
  return true;
}
