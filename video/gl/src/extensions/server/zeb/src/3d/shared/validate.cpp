// Lazy validation: derived state from dirty attributes, pipe hooks and rebuild bits.
#include <algorithm>

#include "colorstages.h"
#include "nmath.h"
#include "ninternal.h"

namespace {

// Widths of 24 and above share the 24-bit maximum, so a 32-bit buffer gives 0xffffff and the shift
// count stays below 24. An 8-bit buffer gives 255.
uint32_t bufferMax(uint32_t bits) { return bits >= 24 ? 0xffffffu : (1u << bits) - 1; }

GLBuffer* slotBuffer(NBufferSlot* s) { return s ? s->buffer : nullptr; }
// Tests drawTargetCount as well as the pointer: _NValDrawBuffers can fill drawTargets[0] while
// leaving the count at zero, and this then returns null. Callers must handle that null.
GLBuffer* drawTarget(NContext* c) {
  return c->d.drawTargetCount ? slotBuffer(c->d.drawTargets[c->d.currentDrawTarget & 3]) : nullptr;
}
// Unlike drawTarget this ignores drawTargetCount, so a companion can be found even when there is
// no current draw target.
GLBuffer* drawCompanion(NContext* c) {
  return slotBuffer(c->d.drawCompanions[c->d.currentDrawTarget & 3]);
}

// Compares bit patterns. Masking off the sign lets -0.0 pass as zero, while the last element must
// be exactly 1.0.
bool lastRowIdentity(const float* m) {
  return (asWord(m[12]) & 0x7fffffff) == 0 && (asWord(m[13]) & 0x7fffffff) == 0 &&
         (asWord(m[14]) & 0x7fffffff) == 0 && asWord(m[15]) == 0x3f800000;
}

// Expands along the first row, with the nine values given row by row.
float det3(float a, float b, float c, float d, float e, float f, float g, float h, float i) {
  return a * (e * i - f * h) - b * (d * i - f * g) + c * (d * h - e * g);
}

void installPrimValidate(NContext* c, uint32_t) {
  for (NPrimPipe& pp : c->d.primPipes) pp.validate = _NValPrimPipe;
}

// Operation 3 stands for no logic operation: it is used outside colour-index mode or when
// attribute 128 is off, and _NValFeatureBits likewise raises no logic bit for it.
void logicOpWord(NContext* c, uint32_t) {
  c->d.logicOp = (colorIndexMode(c) && attrWord(c, 128) != 0) ? attrWord(c, 129) : 3;
}

// Converts one flat colour from the front source, so colorSource[0] must be set before the call.
// Either hook may still be null, and its result is then left as it was.
void convertFlat(NContext* c, NPrimPipe* pp) {
  if (c->d.colorHooks.scaleColors) c->d.colorHooks.scaleColors(c, 1, pp->colorSource[0], pp->scaledFlat);
  if (c->d.colorHooks.packColors) c->d.colorHooks.packColors(c, 1, pp->colorSource[0], pp->packedFlat);
}

void colorSourcesToColor(NContext* c, NPrimPipe* pp) {
  pp->colorSource[0] = pp->colorSource[1] = reinterpret_cast<const uint8_t*>(attrPtr(c, 53));
}

// The order matters: _NRunPrimPipeValidate chooses its own colour sources, and the call after it
// points them back at attribute 53, which is therefore what convertFlat converts for lines.
void lineBegin(NContext* c, uint32_t opcode) {
  NPrimPipe* pp = primPipe(c, opcode);
  pp->accumulated = 0;
  c->d.lineStippleRestart[0] = 1;
  c->d.lineStippleRestart[1] = 0;
  c->d.lineStippleRestart[2] = 1;
  _NRunPrimPipeValidate(c, pp, 0);
  colorSourcesToColor(c, pp);
  convertFlat(c, pp);
  _NSetLineStippleProcs(c, pp, _NSpanLineStippleReset, _NSpanLineStipple);
}

void _NLineStripPipeBegin(NContext* c) {
  lineBegin(c, 64);
  if (attrWord(c, 100) && c->d.colorHooks.packColors)
    c->d.colorHooks.packColors(c, 1, attrPtr(c, 98), c->d.packedLineColor);
}
void _NLinesPipeBegin(NContext* c) { lineBegin(c, 65); }

// nextVertex and stepVertices describe how the primitive walks the vertex array. The step becomes
// bytes through the position stride: triangles step 3 vertices, so a 16-byte stride gives 48.
// Polygons and fans pass 0 and get no step.
void polyBegin(NContext* c, uint32_t opcode, uint32_t nextVertex, uint32_t stepVertices) {
  NPrimPipe* pp = primPipe(c, opcode);
  pp->accumulated = 0;
  if ((c->d.feature[0] | c->d.feature[1]) & 0x300000) _NLineStripPipePickLight(c);
  colorSourcesToColor(c, pp);
  CommonPipeData& cpd = c->d.currentPipe->common;
  cpd.nextVertex = nextVertex;
  cpd.primitiveByteStep = stepVertices * cpd.positionStride;
  // Here validation comes after colorSourcesToColor, so the source it picks from attributes 54 and
  // 53 is the one convertFlat uses.
  _NRunPrimPipeValidate(c, pp, 1);
  convertFlat(c, pp);
  _NSetPolygonStippleProcs(c, pp, nullptr, _NSpanPolygonStipple);
}

void _NPolygonPipeBegin(NContext* c) { polyBegin(c, 66, 1, 0); }
void _NTrianglesPipeBegin(NContext* c) { polyBegin(c, 67, 3, 3); }
void _NQuadsPipeBegin(NContext* c) { polyBegin(c, 68, 4, 4); }
void _NFanPipeBegin(NContext* c) { polyBegin(c, 69, 1, 0); }
void _NTriStripPipeBegin(NContext* c) { polyBegin(c, 70, 1, 1); }
void _NQuadStripPipeBegin(NContext* c) { polyBegin(c, 71, 2, 2); }

void _NRasterPosPipeBegin(NContext* c) {
  NPrimPipe* pp = primPipe(c, 62);
  pp->accumulated = 0;
  _NRunPrimPipeValidate(c, pp, 0);
}

// Resets the pipe's hooks and adds to its accumulated bits those changes that the pipe itself or
// its table row cares about. The bits pile up over several validations until the begin hook clears
// them.
void install(NContext* c, uint32_t opcode, void (*begin)(NContext*), uint32_t rowMask,
             uint32_t bits) {
  NPrimPipe* pp = primPipe(c, opcode);
  pp->begin = begin;
  pp->validate = _NValPrimPipe;
  pp->accumulated |= (pp->dirtyMask | rowMask) & bits;
}

// Texture-generation changes (0x8) choose the transform set: the pipes follow them.
constexpr uint32_t kLineRow = 0x2bdca193 | NDIRTY_TEXTURE_PARAMS;
constexpr uint32_t kPolyRow = 0x2bdce992 | NDIRTY_TEXTURE_PARAMS;
// The points row also follows lights, clip planes and clip rectangles.
constexpr uint32_t kPointRow = 0x29dcc993 | NDIRTY_TEXTURE_PARAMS | NDIRTY_LIGHTS | NDIRTY_CLIP_PLANES | NDIRTY_CLIP_RECTS;

void rowLineStrip(NContext* c, uint32_t bits) { install(c, 64, _NLineStripPipeBegin, kLineRow, bits); }
void rowPolys(NContext* c, uint32_t bits) {
  install(c, 66, _NPolygonPipeBegin, kPolyRow, bits);
  install(c, 70, _NTriStripPipeBegin, kPolyRow, bits);
  install(c, 71, _NQuadStripPipeBegin, kPolyRow, bits);
}
void rowLines(NContext* c, uint32_t bits) { install(c, 65, _NLinesPipeBegin, kLineRow, bits); }
void rowRasterPos(NContext* c, uint32_t bits) { install(c, 62, _NRasterPosPipeBegin, 3, bits); }
// The point pipe does not go through install: its hooks are left to _NPointPipeValidate, and just
// the accumulated bits are added here.
void rowPoints(NContext* c, uint32_t bits) {
  _NPointPipeValidate(c);
  NPrimPipe* pp = primPipe(c, 63);
  pp->accumulated |= (pp->dirtyMask | kPointRow) & bits;
}
void rowFanQuads(NContext* c, uint32_t) {
  install(c, 69, _NFanPipeBegin, 0, 0);
  install(c, 68, _NQuadsPipeBegin, 0, 0);
  primPipe(c, 69)->accumulated |= c->d.dirty;
  primPipe(c, 68)->accumulated |= c->d.dirty;
}
void rowRasterPosValidate(NContext* c, uint32_t) { _NRasterPosPipeValidate(c); }
void rowTriangles(NContext* c, uint32_t) {
  install(c, 67, _NTrianglesPipeBegin, 0, 0);
  primPipe(c, 67)->accumulated |= c->d.dirty;
}

// A row runs when the pending bits meet its mask. Its add bits join the pending set first, so they
// reach its own run function and every later row, but no earlier one.
struct ValRow {
  uint32_t mask;
  uint32_t add;
  void (*run)(NContext*, uint32_t bits);
};

// Validation steps in their fixed order. Texture state also reaches the window
// transform (the second transform set and its fog coefficients depend on it).
const ValRow kValRows[] = {
    {0x8800000, 0x40400080, [](NContext* c, uint32_t) { _NValDrawBuffers(c); }},
    {0xcdce18a, 0, [](NContext* c, uint32_t) { _NValFeatureBits(c); }},
    {0xa840021 | 0x400008, 0, [](NContext* c, uint32_t) { _NValViewport(c); }},
    {0x8800000, 0, [](NContext* c, uint32_t) { _NValReadBuffer(c); }},
    {0x48c80000, 0x40400080, [](NContext* c, uint32_t) { _NValDrawable(c); }},
    {0x40000020, 0, [](NContext* c, uint32_t) { _NValViewportClip(c); }},
    {0x8980000, 0, logicOpWord},
    {0x8900000, 0, [](NContext* c, uint32_t) { _NValWriteMasks(c); }},
    {0x1040111, 0, installPrimValidate},
    {0x20420480, 0, [](NContext* c, uint32_t) { _NValColorMap(c); }},
    {0x4400008, 0, [](NContext* c, uint32_t) { _NValTexture(c); _NValTexParams(c); }},
    {0x4010, 0, [](NContext* c, uint32_t) { _NValFaceState(c); }},
    // Light records feed the constant-material products.
    {NDIRTY_LIGHTS, 0, [](NContext* c, uint32_t) { _NValLightProducts(c); }},
    {0x80000, 0, [](NContext* c, uint32_t) { _NValStencil(c); _NValDither(c); }},
    {0xa840021 | 0x400008, 0, [](NContext* c, uint32_t) { _NValFogRange(c); }},
    {kLineRow, 0, rowLineStrip},
    {kPolyRow, 0, rowPolys},
    {kLineRow, 0, rowLines},
    {0x3, 0, rowRasterPos},
    {kPointRow, 0, rowPoints},
    {kPolyRow, 0, rowFanQuads},
    {0x20000000, 0, rowRasterPosValidate},
    {kPolyRow, 0, rowTriangles},
    {0x4000, 0, [](NContext* c, uint32_t) { _NValPolygonStipple(c); }},
};

}  // namespace

// Hands out the table with its row count and row size, so a caller can step through it without
// knowing the row type. The table is static and must not be freed.
const void* zebValidationRows(int* count, int* rowBytes) {
  *count = sizeof(kValRows) / sizeof(kValRows[0]);
  *rowBytes = sizeof(ValRow);
  return kValRows;
}
// The index is not checked: row must lie from 0 up to, but not including, the count reported by
// zebValidationRows.
uint32_t zebValidationRowMask(int row) { return kValRows[row].mask; }

// Walks the table once, from top to bottom, so a step must stand below every step whose result it
// reads. For example, dirty 0x800000 matches the draw-buffer row and grows to 0x40c00080; the
// viewport-clip row, with mask 0x40000020, then runs although the caller's bits alone would not
// have reached it.
void _NValidate(NContext* c, uint32_t dirty) {
  uint32_t bits = dirty;
  for (const ValRow& r : kValRows) {
    if (!(bits & r.mask)) continue;
    bits |= r.add;
    r.run(c, bits);
  }
  // Cleared after the loop because several steps read c->d.dirty directly, among them the fan,
  // quad and triangle rows and _NValColorMap.
  c->d.dirty = 0;
  c->d.polygonSmooth = attrWord(c, 101) ? 15 : 0;
  c->d.indexOr = c->d.polygonSmooth;
  GLBuffer* depth = c->d.slots[4].buffer;
  // The shift is what is left of 32 bits above the depth width: 16-bit depth gives 16, 24-bit
  // gives 8. Without a depth buffer the 24-bit value is used.
  c->d.hitShift = depth ? 32 - depth->bitsPerElement : 8;
}

// The colour source is set after the hook has run, so it overrides anything the hook stored. Both
// faces get the same pointer to the attribute words, not a copy of them.
void _NRunPrimPipeValidate(NContext* c, NPrimPipe* pp, uint32_t argument) {
  if (pp->validate) pp->validate(c, pp, argument);
  const uint8_t* src =
      reinterpret_cast<const uint8_t*>(attrWord(c, 88) ? attrPtr(c, 54) : attrPtr(c, 53));
  pp->colorSource[0] = pp->colorSource[1] = src;
}

// The object-space lighting choice comes first and the vertex procedures last; _NValMatrices
// refreshes the lighting choice, viewer and light positions in this same order.
void _NValPrimPipe(NContext* c, NPrimPipe* pp, uint32_t argument) {
  _NValObjectSpaceLighting(c);
  _NValViewerState(c);
  _NValLightPositions(c);
  _NValVertexProcs(c, pp, argument);
}

void _NRasterPosPipeValidate(NContext* c) {
  NPrimPipe* pp = primPipe(c, 62);
  pp->begin = _NRasterPosPipeBegin;
  pp->accumulated |= c->d.dirty;
}

// Turns attribute 168 into parallel lists of targets and companions, by way of a table of slot
// pairs. Code 3, for instance, names slots 0 and 8 with companions 2 and 14; if slot 8 holds no
// buffer, the count is 1.
void _NValDrawBuffers(NContext* c) {
  struct Pair {
    uint8_t target, companion;
  };
  static constexpr struct {
    uint32_t code;
    uint8_t n;
    Pair pairs[4];
  } kTargets[] = {
      {1, 1, {{0, 2}}},         {2, 1, {{8, 14}}},         {4, 1, {{1, 3}}},
      {8, 1, {{9, 15}}},        {3, 2, {{0, 2}, {8, 14}}}, {0xc, 2, {{1, 3}, {9, 15}}},
      {5, 2, {{0, 2}, {1, 3}}}, {10, 2, {{8, 14}, {9, 15}}},
      {0xff, 4, {{0, 2}, {8, 14}, {1, 3}, {9, 15}}},
  };
  NDerivedState& d = c->d;
  for (int i = 0; i < 4; ++i) d.drawTargets[i] = d.drawCompanions[i] = nullptr;
  uint32_t found = 0;
  uint32_t code = attrWord(c, 168);
  for (const auto& t : kTargets) {
    if (t.code != code) continue;
    for (int i = 0; i < t.n; ++i) {
      // The companion is stored at index found before the target advances it, which keeps both
      // lists in step. Swapping these two lines would pair each companion with the following
      // target.
      NBufferSlot* comp = &d.slots[t.pairs[i].companion];
      if (comp->buffer) d.drawCompanions[found] = comp;
      if (d.slots[t.pairs[i].target].buffer) d.drawTargets[found++] = &d.slots[t.pairs[i].target];
    }
  }
  // With no usable target, slots 1 and 3 still fill the first entries, but the count stays 0.
  // drawTarget then reports none, while _NValDrawable recognises this case by the address of slot
  // 1.
  if (found == 0) {
    if (d.slots[1].buffer) d.drawTargets[0] = &d.slots[1];
    if (d.slots[3].buffer) d.drawCompanions[0] = &d.slots[3];
  }
  d.drawTargetCount = found;
  GLBuffer* t0 = slotBuffer(d.drawTargets[0]);
  // A pointer comparison: it holds when the clip list is the drawable's own full rectangle, which
  // must then follow the buffer's size. Height goes in the upper half and width in the lower, so
  // 640 by 480 becomes 0x01e00280.
  if (found && t0 && d.clipList[0] == d.drawableRect) {
    d.drawableRect[0] = 0;
    d.drawableRect[1] = (uint32_t(t0->height) << 16) + uint32_t(t0->width);
    _NUnpackClipRects(d.drawableRect, d.clipRects, 1);
  }
  // Without a companion the previous alpha range stays in force. An 8-bit companion gives a
  // maximum of 255.
  if (GLBuffer* comp = drawCompanion(c)) {
    d.alphaMax = float(bufferMax(comp->bitsPerElement) );
    d.alphaRecip = 1.0f / d.alphaMax;
  }
}

// A code naming several buffers reads from one of them: 3 and 5 read slot 0, and 0xc reads slot 1.
// Codes not listed, or an empty slot, leave readBuffer null.
void _NValReadBuffer(NContext* c) {
  NDerivedState& d = c->d;
  d.readBuffer = nullptr;
  int slot = -1;
  switch (attrWord(c, 167)) {
    case 1: case 3: case 5: slot = 0; break;
    case 2: case 10: slot = 8; break;
    case 4: case 0xc: slot = 1; break;
    case 8: slot = 9; break;
    case 0x10: slot = 10; break;
    case 0x20: slot = 11; break;
    case 0x40: slot = 12; break;
    case 0x80: slot = 13; break;
  }
  if (slot >= 0 && d.slots[slot].buffer) d.readBuffer = &d.slots[slot];
}

// Each known mode has a bit of its own and other values give none. _NValFeatureBits calls this
// once for each face, since the mode is the part of the feature word that is worked out separately
// for the back.
static uint32_t polygonModeBits(uint32_t mode) {
  switch (mode) {
    case 0: return 0x10000;
    case 1: return 0x100000;
    case 3: return 0x20000;
    case 5: return 0x8000;
  }
  return 0;
}

// Builds one word of feature bits that later steps test instead of the attributes. Bits are added
// in dependency order, since several are set only if an earlier bit shows that the needed buffer
// exists. The current target must already be chosen, hence the draw-buffer row comes first.
void _NValFeatureBits(NContext* c) {
  NDerivedState& d = c->d;
  bool ci = colorIndexMode(c);
  uint32_t f = 0;
  GLBuffer* target = drawTarget(c);
  if (target && target->storageKind == 1) f |= 0x4;
  if (target && attrWord(c, 34) == 0) f |= 0x1;
  if ((f & 0x1) && attrWord(c, 110) == 1) f |= 0x2;
  GLBuffer* depth = d.slots[4].buffer;
  if (depth && attrWord(c, 123) == 2) f |= 0x10;
  if (depth && depth->storageKind == 1) f |= 0x40;
  if (attrWord(c, 76) == 1) {
    if (attrWord(c, 121) == 1) f |= 0x4000;
    if (attrWord(c, 125) == 1 && !ci) f |= 0x2000;
    if (attrWord(c, 34) == 0 && (f & 0x6000)) f |= 0x80;
    if (GLBuffer* comp = drawCompanion(c)) {
      f |= 0x8;
      if (comp->storageKind == 1) f |= 0x200;
    }
  }
  // Recorded even while texturing is off. _NValTexture reads texBound in a later row, so this must
  // be current by then.
  d.texBound = _NTexUsable(c) ? 1 : 0;
  if (attrWord(c, 152) == 1 && d.texBound && !ci) f |= 0x400;
  GLBuffer* stencil = d.slots[5].buffer;
  if (stencil && attrWord(c, 118) == 1) f |= 0x800;
  if (stencil && stencil->storageKind == 1) f |= 0x1000;
  f |= polygonModeBits(attrWord(c, 96));
  // Low 16 bits that are all ones leave this bit clear; any gap in them sets it.
  if ((attrWord(c, 92) & 0xffff) != 0xffff) f |= 0x4000000;
  if (attrWord(c, 99)) f |= 0x8000000;
  if (attrWord(c, 100)) f |= 0x10000000;
  // When attribute 76 is 1, a logic operation counts just in colour-index mode with attribute 128
  // on. Otherwise attribute 129 alone decides, with 3 meaning no operation.
  bool logic = attrWord(c, 76) == 1 ? (ci && attrWord(c, 128) == 1 && attrWord(c, 129) != 3)
                                    : attrWord(c, 129) != 3;
  if (logic) f |= 0x40000000;
  // Attribute 130 takes over from the individual write-mask bits: when it is 1, none of those
  // below is set.
  if (attrWord(c, 130) == 1) {
    f |= 0x80000000;
  } else {
    // Each closed mask is reported just when the feature bit for its buffer is present, so a
    // missing buffer adds no masking work.
    if (attrWord(c, 134) == 0 && (f & 0x10)) f |= 0x800000;
    if (attrWord(c, 133) == 0 && (f & 0x8)) f |= 0x1000000;
    if (attrWord(c, 135) == 0 && (f & 0x800)) f |= 0x2000000;
    if (f & 0x1) {
      bool partial;
      if (ci) {
        partial = attrWord(c, 166) != 0xff;
      } else {
        // Compares the mask only over bits the buffer holds. For an 8-bit target m is 0xff, so a
        // mask of 0xff is full, while for a 24-bit target the same mask is partial.
        uint32_t m = bufferMax(target ? target->bitsPerElement : 24);
        partial = (attrWord(c, 132) & m) != m;
      }
      if (partial) f |= 0x400000;
    }
  }
  d.feature[0] = f;
  // The back face shares every bit except those for the polygon mode, which are removed and set
  // again from attribute 97.
  d.feature[1] = (f & ~0x338000u) | polygonModeBits(attrWord(c, 97));
}

// Clears the stale flag and keeps the inversion's result in inverseValid. Callers test that before
// relying on the inverse.
void _NRefreshInverseModelview(NContext* c) {
  c->d.matrixChanged[0] = 0;
  c->d.inverseValid = _NInvertMatrix(c->d.modelview, c->d.inverseModelview);
}

// Compares bit patterns with the diagonal at indices 0, 5, 10 and 15. A -0.0 off the diagonal
// counts as a difference here, unlike in lastRowIdentity; that merely gives up the identity
// shortcut.
void _NValTexMatrixIdentity(NContext* c) {
  const float* t = stackTop(c, 3);
  bool id = true;
  for (int i = 0; i < 16; ++i) id = id && asWord(t[i]) == ((i % 5 == 0) ? 0x3f800000u : 0u);
  c->d.texMatrixIdentity = id ? 1 : 0;
}

// Rebuilds the matrices from the stack tops. Flags 2 and 3 of matrixChanged say that a source
// changed, and are consumed here; flag 0 passes the modelview change on to the inverse, which is
// refreshed only when needed.
void _NValMatrices(NContext* c) {
  NDerivedState& d = c->d;
  uint32_t objectSpace = d.objectSpaceLighting;
  if (d.matrixChanged[2]) {
    _NCopyMatrix(stackTop(c, 0), d.modelview);
    d.modelviewAffine = lastRowIdentity(d.modelview);
  }
  if (d.matrixChanged[3]) {
    _NMultMatrix(stackTop(c, 2), stackTop(c, 1), d.projection2);
    d.projectionAffine = lastRowIdentity(d.projection2);
  }
  // Rebuilt on every call because _NValViewport multiplies the window transform into composite
  // afterwards. The copy in nLib is taken now and so stays free of the window transform.
  _NMultMatrix(d.projection2, d.modelview, d.composite);
  d.compositeAffine = lastRowIdentity(d.composite);
  _NCopyMatrix(d.composite, nLib.composite);
  // Combined with OR so that an inverse refresh still pending from an earlier pass is not lost.
  d.matrixChanged[0] |= d.matrixChanged[2];
  d.matrixChanged[1] |= d.matrixChanged[3];
  d.matrixChanged[2] = d.matrixChanged[3] = 0;
  // The plane matrix takes the cofactors of the composite's third row.
  const float* m = d.composite;
  // For column i, the minor leaves out row 2 and column i, and the sign alternates starting with
  // plus. The results go down the third column of planeMatrix; its other elements are not touched
  // here.
  for (int i = 0; i < 4; ++i) {
    float minor[9];
    int n = 0;
    for (int r = 0; r < 4; ++r) {
      if (r == 2) continue;
      for (int col = 0; col < 4; ++col)
        if (col != i) minor[n++] = m[4 * r + col];
    }
    float det = det3(minor[0], minor[1], minor[2], minor[3], minor[4], minor[5], minor[6],
                     minor[7], minor[8]);
    d.planeMatrix[4 * i + 2] = (i % 2 == 0) ? det : -det;
  }
  _NValObjectSpaceLighting(c);
  // A switch between lighting spaces affects every primitive pipe, so all of them are marked as
  // fully changed, whatever the dirty bits said.
  if (d.objectSpaceLighting != objectSpace)
    for (NPrimPipe& pp : d.primPipes) pp.accumulated = 0xffffffffu;
  _NValTexMatrixIdentity(c);
  if (attrWord(c, 79) == 1) {
    _NValViewerState(c);
    if (!d.objectSpaceLighting) _NRefreshInverseModelview(c);
    _NValLightPositions(c);
  }
}

// Texturing on with some enabled coordinate generated in eye-linear or sphere-map mode.
static bool texGenNeedsEye(NContext* c) {
  if (attrWord(c, 152) != 1) return false;
  for (uint32_t i = 0; i < 4; ++i) {
    uint32_t mode = attrWord(c, 42 + i);
    if (attrWord(c, 38 + i) == 1 && (mode == 1 || mode == 2)) return true;
  }
  return false;
}

// User clip planes need an invertible modelview; if the inverse fails, only texture generation can
// still ask for the second set. Call it after _NValMatrices, which raises the flag that triggers
// the inverse refresh here.
bool _NSecondTransformSet(NContext* c) {
  if (c->d.anyClipPlane) {
    if (c->d.matrixChanged[0]) _NRefreshInverseModelview(c);
    if (c->d.inverseValid) return true;
  }
  return texGenNeedsEye(c);
}

// Builds the window transform in eighths of a pixel, with inclusive viewport edges. For edges 0,
// 0, 639, 479 at origin 0: sx is 5120, sy is -3840, ox is -4 and oy is 3836, so y runs from 3836
// at the bottom up to -4. The -4 is the half-pixel shift.
void _NValViewport(NContext* c) {
  NDerivedState& d = c->d;
  const int32_t* vp = reinterpret_cast<const int32_t*>(attrPtr(c, 51));
  GLBuffer* b = drawTarget(c);
  // 64 bits: a window origin or viewport far off the screen overflows nothing.
  int64_t bx = b ? b->xOrigin : 0, by = b ? b->yOrigin : 0;
  float sx = float((int64_t(vp[2]) - vp[0]) * 8 + 8);
  float sy = float((int64_t(vp[1]) - vp[3] - 1) * 8);
  float ox = float((bx + vp[0]) * 8 - 4);
  float oy = float((by + vp[3] + 1) * 8 - 4);
  GLBuffer* depth = d.slots[4].buffer;
  // A 32-bit depth is handled apart, since shifting a 32-bit one by 32 is undefined. A 16-bit
  // depth gives 65535.
  float zmax = depth ? float(depth->bitsPerElement >= 32 ? 0xffffffffu
                                                         : (1u << depth->bitsPerElement) - 1)
                     : float(0xffffff);
  d.depthFunction = attrWord(c, 124);
  float n = attrFloat(c, 52, 0), f = attrFloat(c, 52, 1);
  // Depth 0 maps to f and depth 1 to n, and the f end is then pulled 16 units towards n. With n 0,
  // f 1 and 24 bits, oz becomes 16777199 and sz its negative, so the range runs from 16777199 down
  // to 0.
  float sz = (n - f) * zmax;
  float oz = zmax * f;
  if (n <= f) {
    sz = sz + 16.0f;
    oz = oz - 16.0f;
  } else {
    sz = sz - 16.0f;
    oz = oz + 16.0f;
  }
  d.windowBox[0] = ox;
  d.windowBox[1] = ox + sx;
  d.windowBox[3] = oy;
  d.windowBox[2] = oy + sy;
  // Whichever way the depth range runs, entry 4 receives the smaller bound and entry 5 the larger.
  if (n <= f) {
    d.windowBox[4] = oz + sz;
    d.windowBox[5] = oz;
  } else {
    d.windowBox[4] = oz;
    d.windowBox[5] = oz + sz;
  }
  // Integer box: xmin, ymin, zmin, xmax, ymax, zmax.
  const int order[6] = {0, 2, 4, 1, 3, 5};
  for (int i = 0; i < 6; ++i) d.windowBoxInt[i] = _NTruncToInt(d.windowBox[order[i]]);
  // Deliberately crossed: the minimum starts at the largest depth and the maximum at the smallest,
  // so the range begins empty.
  d.hitMin = d.windowBox[5];
  d.hitMax = d.windowBox[4];
  // Feedback origin: the buffer's left edge and its bottom row, so that feedback x and y
  // are GL window coordinates.
  GLBuffer* height = b ? b : d.slots[0].buffer;
  d.feedbackOriginX = float(bx * 8 - 4);
  d.feedbackOriginY = float((by + (height ? int32_t(height->height) : 0)) * 8 - 4);
  // Elements are stored row by row, with the scales on the diagonal and the offsets in the fourth
  // column.
  float* w = d.window;
  _NIdentityMatrix(w);
  w[0] = sx;
  w[3] = ox;
  w[5] = sy;
  w[7] = oy;
  w[10] = sz;
  w[11] = oz;
  _NValMatrices(c);
  bool second = _NSecondTransformSet(c);
  // Here projection2 takes in the window transform and is no longer the plain projection. Setting
  // flag 3 makes the next _NValMatrices rebuild it from the stacks; otherwise the window would be
  // applied twice.
  if (second) {
    float t[16];
    _NMultMatrix(w, d.projection2, t);
    _NCopyMatrix(t, d.projection2);
    _NCopyMatrix(d.modelview, d.objectMatrix2);
    d.matrixChanged[3] = 1;
  }
  // Fog needs window times projection. When the second set is active projection2 already holds
  // that product, otherwise it is formed in a temporary and projection2 stays as it was.
  if (attrWord(c, 110) == 1) {
    const float* src = d.projection2;
    float t[16];
    if (!second) {
      _NMultMatrix(w, d.projection2, t);
      src = t;
    }
    d.fogInverseValid = _NInvertMatrix(src, d.fogMatrix);
    // These are the raw depth and w terms. _NValFogRange later replaces the first two with the
    // depths of the fog's start and end.
    if (attrWord(c, 111) == 2) {
      d.fog[0] = src[10];
      d.fog[1] = src[11];
      d.fog[2] = src[14];
      d.fog[3] = src[15];
    }
  }
  // Done last, because the fog product, the plane matrix and the copy in nLib all rely on matrices
  // without this step.
  float t[16];
  _NMultMatrix(w, d.composite, t);
  _NCopyMatrix(t, d.composite);
}

// Turns the fog start and end into window depths: each distance goes through the depth and w
// terms, followed by the divide. With terms 2, 10, -1, 0 and start 1, the depth is 10 - 2 = 8 over
// 1, so 8. It overwrites two of its inputs, so _NValViewport must have refreshed them first; both
// rows share a mask for that.
void _NValFogRange(NContext* c) {
  if (attrWord(c, 110) != 1 || attrWord(c, 111) != 2) return;
  float* fg = c->d.fog;
  float s = attrFloat(c, 113), e = attrFloat(c, 114);
  float b2 = fg[1] - e * fg[0];
  float a2 = fg[1] - s * fg[0];
  float e1 = fg[3] - s * fg[2];
  float e2 = fg[3] - e * fg[2];
  // A zero w leaves the undivided value in place instead of producing infinity.
  if (e1 != 0.0f) a2 = a2 / e1;
  if (e2 != 0.0f) b2 = b2 / e2;
  fg[0] = a2;
  fg[1] = b2;
}

// Clears viewportClip when the viewport equals the single clip rectangle exactly; any other
// rectangle count means clipping is needed. The viewport's inclusive edge gets one added to match
// the rectangle's exclusive one, so 639 becomes 640, in 64 bits to avoid overflow.
void _NValViewportClip(NContext* c) {
  NDerivedState& d = c->d;
  if (d.clipRectCount != 1) {
    d.viewportClip = 1;
    return;
  }
  const int32_t* vp = reinterpret_cast<const int32_t*>(attrPtr(c, 51));
  int64_t x0 = vp[0], y0 = vp[1], x1 = int64_t(vp[2]) + 1, y1 = int64_t(vp[3]) + 1;
  GLBuffer* b = drawTarget(c);
  if (b && b->storageKind == 5) {
    x0 += b->xOrigin;
    x1 += b->xOrigin;
    y0 += b->yOrigin;
    y1 += b->yOrigin;
  }
  const int32_t* r = d.clipRects[0];
  d.viewportClip = (x0 == r[0] && y0 == r[1] && x1 == r[2] && y1 == r[3]) ? 0 : 1;
}

// Each mask is stored with its complement, cut to the buffer's width: 0xf0 on an 8-bit target
// gives 0xf0 and 0x0f. For other storage kinds the colour masks keep their earlier values.
void _NValWriteMasks(NContext* c) {
  NDerivedState& d = c->d;
  GLBuffer* b = drawTarget(c);
  uint32_t mask = colorIndexMode(c) ? attrWord(c, 166) : attrWord(c, 132);
  if (b && b->storageKind == 1) {
    d.colorWrite = mask & 0xff;
    d.colorWriteNot = ~mask & 0xff;
  } else if (b && b->storageKind == 4) {
    d.colorWrite = mask & 0xffffff;
    d.colorWriteNot = ~mask & 0xffffff;
  }
  d.alphaWrite = attrWord(c, 133);
  d.alphaWriteNot = ~d.alphaWrite & 0xff;
  d.depthWrite = attrWord(c, 134);
  d.depthWriteNot = ~d.depthWrite;
  d.stencilWrite = attrWord(c, 135);
  d.stencilWriteNot = ~d.stencilWrite & 0xff;
}

// Chooses the colour conversion hooks and derives the channel layout from attribute 109. A channel
// with maximum 255 and unit 0x10000 gets shift 16, mask 0xffff0000 and pack scale 16711680, which
// is 255 times the unit.
void _NValColorMap(NContext* c) {
  NDerivedState& d = c->d;
  GLBuffer* b = drawTarget(c);
  uint32_t bits = b ? b->bitsPerElement : 32;
  NColorHooks& h = d.colorHooks;
  if (colorIndexMode(c)) {
    d.indexScale = attrFloat(c, 109, 7);
    d.indexMultiplier = attrFloat(c, 109, 7) * 65536.0f;
    d.colorIndexWord = 2;
    bool four = bits == 4;
    h.packVertexColors = four ? _NPackVertexColorsIndex4 : _NPackVertexColorsIndex;
    h.packColors = four ? _NPackColorsIndex4 : _NPackColorsIndex;
    h.scaleVertexColors = _NScaleVertexColorsIndex;
    h.scaleColors = _NScaleColorsIndex;
    h.unpackPixels = _NAbortStage;
    d.channelMax[0] = 1.0f;
  } else {
    const uint32_t* fmt = attrPtr(c, 109);
    for (int i = 0; i < 3; ++i) {
      uint32_t unit = fmt[4 + i];
      d.channelMax[i] = float(fmt[1 + i]);
      d.channelRecip[i] = 1.0f / d.channelMax[i];
      d.channelUnit[i] = float(unit);
      d.packScale[i] = d.channelMax[i] * d.channelUnit[i];
      // Counting trailing zeros of 0 gives 32, and the mask below cannot shift by that, so an
      // absent unit uses shift 0.
      d.channelShift[i] = unit ? std::countr_zero(unit) : 0;
      d.channelMask[i] = ~((1u << d.channelShift[i]) - 1);
    }
    d.colorIndexWord = 0;
    h.packVertexColors = _NPackVertexColorsRGBA;
    h.packColors = _NPackColorsRGBA;
    h.scaleVertexColors = _NScaleVertexColorsRGBA;
    h.scaleColors = _NScaleColorsRGBA;
    if (bits == 8) {
      h.unpackPixels = _NUnpackPixels8;
    } else if (bits >= 24) {
      h.unpackPixels = _NUnpackPixels32;
    } else {
      _NDebugPrint("_NValColorMap: 16 bits RGB not implemented\n");
      h.unpackPixels = _NNullProc;
    }
  }
  // The null test covers the first validation: the line-strip hook is installed by a later row, so
  // the packed colour is filled even if its dirty bit is clear.
  if ((d.dirty & NDIRTY_CURRENT_COLOR) || !primPipe(c, 64)->begin)
    h.packColors(c, 1, colorIndexMode(c) ? attrPtr(c, 54) : attrPtr(c, 53), d.packedCurrentColor);
}

// Copies the generation modes and planes, then decides between the hardware texture path and
// recording for a later blend pass. It relies on texBound and the feature bits from
// _NValFeatureBits.
void _NValTexture(NContext* c) {
  NDerivedState& d = c->d;
  for (int i = 0; i < 4; ++i) {
    const uint32_t* g = attrPtr(c, 42 + i);
    d.texGen[i].mode = g[0];
    std::memcpy(d.texGen[i].plane, g + 1, 16);
  }
  _NValTexMatrixIdentity(c);
  d.noTexGen = (attrWord(c, 38) != 1 && attrWord(c, 39) != 1 && attrWord(c, 40) != 1 &&
                attrWord(c, 41) != 1);
  // Eye-linear planes arrive in eye space (the request layer carries them there once).
  if (attrWord(c, 152) != 1) {
    // Recorded work has to be flushed before the flags are cleared, as they are what shows that
    // there is any.
    if (d.texHardware && d.texRecording) _NFlushTexBlendBuffer();
    d.texHardware = d.texRecording = 0;
    return;
  }
  if (!nLib.texBlendPass || !_NTexHwCapable(c)) {
    d.texHardware = d.texRecording = 0;
    return;
  }
  if (!d.texBound) {
    d.texHardware = d.texRecording = 0;
  } else {
    d.texHardware = 1;
    // The blend bit stays: the polygon selector takes it off for the coordinate pass
    // alone and blends textured faces in a pass of their own.
    bool blend = d.feature[0] & 0x2000;
    uint32_t draw = attrWord(c, 168);
    // Recording requires a draw code without its two low bits, attribute 123 equal to 2, and no
    // blending.
    d.texRecording = (!(draw & 0x3) && attrWord(c, 123) == 2 && !blend) ? 1 : 0;
    // The override is stored plus one: 0 keeps the choice above, 1 turns recording off and 2 turns
    // it on.
    if (nLib.texBlendForceRecording) d.texRecording = nLib.texBlendForceRecording - 1;
  }
  _NTexBlendReset(c, c->currentBlock);
}

// Derives filters, environment and wrap modes from the bound image. Without level 0 it returns
// early and the old values stay, apart from texGenEyeSpace, which depends on no image.
void _NValTexParams(NContext* c) {
  NDerivedState& d = c->d;
  d.texGenEyeSpace = texGenNeedsEye(c) ? 1 : 0;
  if (!d.texMemory || !(d.texBoundLevels & 1)) return;
  // The bound image's dimension chooses the 1-D or the 2-D attributes.
  const bool is2D = d.texMemory->image.is2D != 0;
  const uint32_t components = _NTexComponents(c);
  // Clamped to 5 so that an unexpected value still indexes the six-entry sampler table.
  d.texMinFilter = std::min<uint32_t>(attrWord(c, is2D ? 158 : 156), 5);
  d.texMagFilter = std::min<uint32_t>(attrWord(c, is2D ? 159 : 157), 5);
  d.texMinSampler = texSampleProcs[d.texMinFilter];
  d.texMagSampler = texSampleProcs[d.texMagFilter];
  if (!d.texSampler) d.texSampler = d.texMagSampler;
  const uint32_t mode = attrWord(c, is2D ? 163 : 162);
  d.textureWord = mode;
  // Decal of a four-component texture has its own procedure in entry 3. Modes above 2 fall back to
  // modulate.
  d.texEnvProc = mode == 1 && components == 4 ? texEnvProcs[3] : texEnvProcs[mode <= 2 ? mode : 0];
  const float* env = attrFloats(c, is2D ? 165 : 164);
  // Red, green and blue are scaled to the target's channel range, so _NValColorMap must have set
  // channelMax first. Alpha stays unscaled.
  for (int i = 0; i < 3; ++i) d.texEnvColor[i] = env[i] * d.channelMax[i];
  d.texEnvColor[3] = env[3];
  // The border colour as the texels hold it: luminance from red, alpha 1.0 without alpha.
  std::memcpy(d.texBorderColor, attrFloats(c, is2D ? 161 : 160), sizeof d.texBorderColor);
  if (components <= 2) d.texBorderColor[1] = d.texBorderColor[2] = d.texBorderColor[0];
  if (components == 1 || components == 3) d.texBorderColor[3] = 1.0f;
  d.texRepeatS = attrWord(c, is2D ? 154 : 153) == 0 ? 1 : 0;
  d.texRepeatT = is2D ? (attrWord(c, 155) == 0 ? 1 : 0) : d.texRepeatS;
  // With linear magnification and a minification filter of 2 or 3, the switch point moves to 0.5,
  // as OpenGL specifies; otherwise it is 0.
  d.texCrossover = d.texMagFilter == 1 && (d.texMinFilter == 2 || d.texMinFilter == 3) ? 0.5f : 0.0f;
}

// Works out face selection and culling, then saves in lastFace the four attribute values it was
// based on. Culling mode 3 drops both faces, 2 the front and 1 the back.
void _NValFaceState(NContext* c) {
  NDerivedState& d = c->d;
  bool twoSided = attrWord(c, 47) != 0;
  if (attrWord(c, 76) == 1)
    d.faceState = (attrWord(c, 97) != attrWord(c, 96) ? 0x1 : 0) | (twoSided ? 0x6 : 0);
  else
    d.faceState = twoSided ? 7 : 4;
  d.frontCulled = d.backCulled = 0;
  if (attrWord(c, 49)) {
    uint32_t mode = attrWord(c, 50);
    if (mode == 3) d.frontCulled = d.backCulled = 1;
    if (mode == 2) d.frontCulled = 1;
    if (mode == 1) d.backCulled = 1;
  }
  d.frontFace = attrWord(c, 48) == 0 ? 1 : 0;
  _NValLightProducts(c);
  c->lastFace[0] = int32_t(attrWord(c, 48));
  c->lastFace[1] = int32_t(attrWord(c, 49));
  c->lastFace[2] = int32_t(attrWord(c, 50));
  c->lastFace[3] = int32_t(attrWord(c, 47));
}

// Depends on feature bit 0x800, so it does nothing without a stencil buffer or with the test off.
// It fills the span operation table and queues a ten-word command.
void _NValStencil(NContext* c) {
  if (!(c->d.feature[0] & 0x800)) return;
  NStencilOpProc* table = arenaBuffer<NStencilOpProc>(AB_STENCILOPS);
  const uint32_t* ops = attrPtr(c, 120);
  // An operation number outside the table uses entry 0.
  auto op = [](uint32_t i) { return stencilOpProcs[i < 6 ? i : 0]; };
  table[0] = op(ops[0]);
  table[1] = _NStencilOpAbort;
  // Table entries 2 and 3 take the third and second attribute words, in that crossed order.
  table[2] = op(ops[2]);
  table[3] = op(ops[1]);
  NUcodeBlock* blk = c->currentBlock;
  uint32_t* p = qxQueueReserve(blk, &blk->openHeader, &blk->itemCount, 40);
  uint32_t s = nHostServices.getTempSurface2Word(blk->screen) & 0xffff;
  uint32_t tw = nHostServices.tileWidth(blk->screen), th = 128;
  const uint32_t* func = attrPtr(c, 119);
  // The reference value is cut with the same four-bit mask as the compare mask, so it has no bits
  // outside the compared ones.
  uint32_t valueMask = func[2] & 0xf;
  uint32_t words[10] = {0x1482803,
                        ((s | 0x8000) << 16) | s,
                        0xc0404,
                        0xd0504,
                        valueMask,
                        func[1] & valueMask,
                        0,
                        (tw & 0x1fff) << 3,
                        ((tw & 0x1fff) | (th << 16)) << 3,
                        th << 19};
  if (p) std::memcpy(p, words, sizeof words);
  blk->itemCount = 255;
}

// Looks for the row that matches both the colour mode and the target's width. If none matches, the
// previous dither settings remain.
void _NValDither(NContext* c) {
  GLBuffer* b = drawTarget(c);
  if (!b) return;
  for (const NDitherRow& r : ditherParamRows) {
    if (r.colorIndex != colorIndexMode(c) || r.bits != b->bitsPerElement) continue;
    for (int i = 0; i < 3; ++i) {
      c->d.ditherBits[i] = r.valueShift[i];
      c->d.ditherShift[i] = r.matrixShift[i];
      c->d.ditherShift2[i] = r.finalShift[i];
      c->d.ditherScale[i] = asFloat(r.scale[i]);
    }
  }
}

// Chooses how several clip rectangles are applied. Mode 0 means no special handling; modes 2 and 3
// also queue commands that draw the rectangles into a temporary surface or the depth plane.
void _NValDrawable(NContext* c) {
  NDerivedState& d = c->d;
  uint32_t entry = d.drawableClipMode;
  GLBuffer* b = drawTarget(c);
  uint32_t n = d.clipRectCount;
  uint32_t mode;
  uint32_t overlap = (b && b->device) ? b->device->overlap : 0;
  if (n < 2 || !b || (d.drawTargetCount < 2 && overlap == 0 && d.drawTargets[0] == &d.slots[1])) {
    mode = 0;
  } else if (nHostServices.anyBufferFlagged()) {
    mode = 1;
  } else if (attrWord(c, 123) == 2 && attrWord(c, 124) != 7 && overlap == 0) {
    // The depth plane can carry the clip just when the depth test is on, its function is not 7 and
    // the device reports no overlap.
    mode = 3;
  } else if (n < 9 || attrWord(c, 125) == 1 || attrWord(c, 118) == 1) {
    mode = 1;
  } else {
    mode = 2;
  }
  d.drawableClipMode = mode;
  if (mode == 2 || mode == 3) {
    void* binding = b->device ? b->device->binding : nullptr;
    int32_t sw = int32_t(nHostServices.getScreenWidth(binding));
    int32_t sh = int32_t(nHostServices.getScreenHeight(binding));
    int32_t x = b->xOrigin, y = b->yOrigin, w = b->width, h = b->height;
    if (x > sw || y > sh) return;
    bool empty = false;
    // Trims the window to the screen: x -10 with width 100 becomes x 0 with width 90. The y side
    // works alike.
    if (x < 0) { w += x; x = 0; }
    if (y < 0) { h += y; y = 0; }
    if (w < 0 || h < 0) empty = true;
    if (!empty) {
      int32_t right = std::min(x + w, sw), bottom = std::min(y + h, sh);
      // Packs a point in eighths of a pixel, y in the upper half and x in 13 bits below: (2, 1)
      // becomes 0x80010.
      auto corner = [](int32_t cx, int32_t cy) {
        return ((uint32_t(cy) << 16) | (uint32_t(cx) & 0x1fff)) << 3;
      };
      uint32_t win[4] = {corner(x, y), corner(right, y), corner(right, bottom), corner(x, bottom)};
      NUcodeBlock* blk = c->currentBlock;
      auto rectCorners = [&](uint32_t i, uint32_t* out) {
        const int32_t* r = d.clipRects[i];
        int32_t x0 = std::min(r[0] + b->xOrigin, sw), y0 = std::min(r[1] + b->yOrigin, sh);
        int32_t x1 = std::min(r[2] + b->xOrigin, sw), y1 = std::min(r[3] + b->yOrigin, sh);
        out[0] = corner(x0, y0);
        out[1] = corner(x1, y0);
        out[2] = corner(x1, y1);
        out[3] = corner(x0, y1);
      };
      // The number of rectangles written is capped, while space is reserved from the full count n,
      // so the reservation is at least large enough.
      uint32_t cnt = std::min<uint32_t>(n, kMaxClipRects);
      if (mode == 2) {
        // The five extra units of 16 bytes hold the two eight-word commands and the four-word
        // header; each rectangle adds one unit of four corners.
        uint32_t* p = qxQueueReserve(blk, &blk->openHeader, &blk->itemCount, (n + 5) * 16);
        uint32_t t = nHostServices.tileWidth(blk->screen), th = 128;
        uint32_t head[8] = {0x1440403, nHostServices.getTempSurface3Word(blk->screen), 0xc0404, 1, 0,
                            (t & 0x1fff) << 3, ((t & 0x1fff) | (th << 16)) << 3, th << 19};
        if (p) {
          std::memcpy(p, head, sizeof head);
          uint32_t second[8] = {0x1440403, 0x8000, 0x4c400, 0xfffffffe, win[0], win[1], win[2], win[3]};
          std::memcpy(p + 8, second, sizeof second);
          uint32_t* q = p + 16;
          q[0] = (cnt << 24) | 0x440403;
          q[1] = 0x8000;
          q[2] = 0x4c401;
          q[3] = 1;
          for (uint32_t i = 0; i < cnt; ++i) rectCorners(i, q + 4 + 4 * i);
        }
      } else if (GLBuffer* depth = d.slots[4].buffer) {
        uint32_t dw = depth->device ? depth->device->planeWord : 0;
        uint32_t* p = qxQueueReserve(blk, &blk->openHeader, &blk->itemCount, 32);
        if (p) {
          uint32_t w0[8] = {0x1440403, dw, 0x4c401, 1, win[0], win[1], win[2], win[3]};
          std::memcpy(p, w0, sizeof w0);
        }
        p = qxQueueReserve(blk, &blk->openHeader, &blk->itemCount, (n + 1) * 16);
        if (p) {
          p[0] = (cnt << 24) | 0x440403;
          p[1] = dw;
          p[2] = 0xc4400;
          p[3] = 0xfffffffe;
          for (uint32_t i = 0; i < cnt; ++i) rectCorners(i, p + 4 + 4 * i);
        }
        p = qxQueueReserve(blk, &blk->openHeader, &blk->itemCount, 44);
        if (p) {
          uint32_t v = asFloat(attrWord(c, 171)) > 0.0f ? 0 : 0xffffff;
          uint32_t w2[11] = {0x14c1403, dw, 0x4d000, 0xd013, 0x80c0404, v, 1,
                             win[0], win[1], win[2], win[3]};
          std::memcpy(p, w2, sizeof w2);
        }
      }
      blk->itemCount = 255;
    }
  }
  // A changed mode raises the material bit in c->d.dirty, where the fan, quad and triangle rows
  // later in the pass pick it up.
  if (mode != entry) d.dirty |= NDIRTY_MATERIAL;
}

// Does its work when either face uses polygon stipple. It reorders the pattern and queues commands
// that tile it over the scratch buffer, aligned to the window instead of the screen.
void _NValPolygonStipple(NContext* c) {
  NDerivedState& d = c->d;
  if (!((d.feature[0] | d.feature[1]) & 0x20000)) return;
  // Mirrors the bits of one byte: 0xb0 becomes 0x0d.
  auto rev = [](uint32_t b) {
    uint32_t r = 0;
    for (int i = 0; i < 8; ++i)
      if (b & (1u << i)) r |= 0x80u >> i;
    return r;
  };
  const uint32_t* pattern = attrPtr(c, 95);
  // OpenGL patterns start at the bottom row, so rows are taken in reverse to run downwards. Bytes
  // keep their places and only the bits within each are mirrored.
  for (int k = 0; k < 32; ++k) {
    uint8_t bytes[4];
    std::memcpy(bytes, &pattern[31 - k], 4);
    d.stippleRows[k] = rev(bytes[0]) | rev(bytes[1]) << 8 | rev(bytes[2]) << 16 | rev(bytes[3]) << 24;
  }
  GLBuffer* b = drawTarget(c);
  // Fetched once and reused by later validations.
  if (!d.scratchBuffer) d.scratchBuffer = nHostServices.getScratchBuffer(b);
  if (!d.scratchBuffer || !b) {
    d.stipplProgram = 0;
    return;
  }
  d.stipplProgram = 1;
  uint32_t cw = uint32_t(d.scratchBuffer->width) / 32, ch = uint32_t(d.scratchBuffer->height) / 32;
  NUcodeBlock* blk = c->currentBlock;
  // Each of the four passes writes 12 words plus four for every cell, which makes 64 bytes for
  // each cell and 192 fixed: the cell count plus three, times 64.
  uint32_t* p = qxQueueReserve(blk, &blk->openHeader, &blk->itemCount, (cw * ch + 3) * 64);
  if (!p) return;
  uint32_t a = uint32_t(b->xOrigin) & 31;
  // Aligns the pattern with the window's bottom edge. If that edge is at 484, yo is 28, so screen
  // row 483 uses row 31, which is the pattern's first row.
  uint32_t yo = 32 - ((uint32_t(b->yOrigin + b->height)) & 31);
  // Rotation by 0 is handled apart, since the right shift would otherwise be by 32, which is
  // undefined.
  auto rot = [a](uint32_t w) { return a ? (w << a) | (w >> (32 - a)) : w; };
  uint32_t plane = d.scratchBuffer->device ? d.scratchBuffer->device->planeWord : 0;
  // Every 32 by 32 cell is drawn as four 16 by 16 quarters, one per pass: upper left, lower left,
  // upper right, lower right.
  for (int k = 1; k <= 4; ++k) {
    *p++ = (cw * ch) << 24 | 0x480043;
    *p++ = plane;
    *p++ = 0x4b0404;
    *p++ = 0x14a0404;
    uint32_t base = yo + ((k == 2 || k == 4) ? 16 : 0);
    // Two rows share each word. The left quarters take the low halves of both rows and the right
    // quarters the high halves.
    for (uint32_t q = 0; q < 8; ++q) {
      uint32_t r0 = rot(d.stippleRows[(base + 2 * q) % 32]);
      uint32_t r1 = rot(d.stippleRows[(base + 2 * q + 1) % 32]);
      *p++ = (k <= 2) ? (r1 << 16) | (r0 & 0xffff) : (r1 & 0xffff0000u) | (r0 >> 16);
    }
    uint32_t dx = (k >= 3) ? 16 : 0, dy = (k == 2 || k == 4) ? 16 : 0;
    for (uint32_t j = 0; j < ch; ++j)
      for (uint32_t i = 0; i < cw; ++i) {
        uint32_t x0 = 32 * i + dx, x1 = x0 + 16, y0 = 32 * j + dy, y1 = y0 + 16;
        auto pt = [](uint32_t x, uint32_t y) { return (y << 16 | x) << 3; };
        *p++ = pt(x0, y0);
        *p++ = pt(x1, y0);
        *p++ = pt(x1, y1);
        *p++ = pt(x0, y1);
      }
  }
  blk->itemCount = 255;
}

// Brings up to date just the state that pixel operations need. It leaves the dirty word as it is,
// so the next full validation still sees the same changes. Draw buffers come first because the
// other two steps read the current target.
void _NValPixelOpState(NContext* c, NPipeStage*) {
  uint32_t dirty = c->d.dirty;
  if (dirty & 0x8800000) _NValDrawBuffers(c);
  if (dirty & 0x20420480) _NValColorMap(c);
  if (dirty & 0xcdce18a) _NValFeatureBits(c);
}
