// Fragment stages of the software path: clip, stipple, alpha, stencil and depth tests, interpolation.
#include <algorithm>
#include <cassert>

#include "ninternal.h"

namespace {

NSpan& spanOf(NPipeStage* node) { return node->pCommonPipeData->span; }

// A fragment count that stays inside the span arrays.
int32_t spanEntries(int32_t n) {
  assert(n >= 0 && n <= kSpanEntries);
  return std::clamp<int32_t>(n, 0, kSpanEntries);
}

GLBuffer* currentDrawBuffer(const NContext* c) {
  const NDerivedState& d = c->d;
  if (!d.drawTargetCount) return nullptr;
  NBufferSlot* s = d.drawTargets[d.currentDrawTarget & 3];
  return s ? s->buffer : nullptr;
}

GLBuffer* currentAlphaBuffer(const NContext* c) {
  NBufferSlot* s = c->d.drawCompanions[c->d.currentDrawTarget & 3];
  return s ? s->buffer : nullptr;
}

// Comparison of the eight test functions, NEVER .. ALWAYS: true when a passes against b.
template <int Function, typename T>
constexpr bool passes(T a, T b) {
  switch (Function) {
    case 0: return false;
    case 1: return a < b;
    case 2: return a == b;
    case 3: return a <= b;
    case 4: return a > b;
    case 5: return a != b;
    case 6: return a >= b;
    default: return true;
  }
}

// Clip rectangle in frame-buffer pixels, maximum corner exclusive.
struct ClipBox {
  int32_t x0, y0, x1, y1;
  bool holds(int32_t x, int32_t y) const { return x >= x0 && x < x1 && y >= y0 && y < y1; }
};

// The context's clip rectangles made absolute: x is the low half of its word taken unsigned,
// y the signed high half, both moved by the draw buffer's origin.
int clipBoxes(const NContext* c, ClipBox* out) {
  const NDerivedState& d = c->d;
  GLBuffer* b = currentDrawBuffer(c);
  int32_t ox = b ? b->xOrigin : 0, oy = b ? b->yOrigin : 0;
  int n = int(std::min<uint32_t>(d.clipRectCount, kMaxClipRects));
  for (int i = 0; i < n; ++i) {
    const int32_t* r = d.clipRects[i];
    out[i] = {int32_t(uint16_t(r[0])) + ox, r[1] + oy, int32_t(uint16_t(r[2])) + ox, r[3] + oy};
  }
  return n;
}

// Lowers length to one past the last live fragment; false when none is left.
bool trimDead(NSpan& s) {
  int32_t n = spanEntries(s.length);
  while (n > 0 && s.pMask[n - 1] == SPAN_DEAD) --n;
  s.length = n;
  return n > 0;
}

template <int Function>
void alphaTest(NContext* c, NPipeStage* node) {
  if (Function != 7) {
    NSpan& s = spanOf(node);
    int32_t n = spanEntries(s.length);
    float ref = attrFloat(c, 122, 1);
    for (int32_t i = 0; i < n; ++i)
      if (s.pMask[i] && !passes<Function>(s.pAlpha[i], ref)) s.pMask[i] = SPAN_DEAD;
  }
  node->next[85](c, node);
}

template <int Function>
void depthTest(NContext* c, NPipeStage* node) {
  if (Function != 7) {
    NSpan& s = spanOf(node);
    int32_t n = spanEntries(s.length);
    for (int32_t i = 0; i < n; ++i)
      if (!passes<Function>(s.pZ[i], s.pDstZ[i])) s.pMask[i] &= 0xfa;
  }
  node->next[88](c, node);
}

// Non-zero when the stencil test fails: both sides under the value mask, compared unsigned.
template <int Function>
uint32_t stencilFails(uint32_t ref, uint32_t stencil, uint32_t mask) {
  return passes<Function>(ref & mask & 0xff, stencil & mask & 0xff) ? 0 : 1;
}

// The stencil operations: the new value goes in under the write mask, the bits outside it
// keep the destination's.
void storeMasked(uint8_t* out, uint32_t d, uint32_t v, uint32_t m) {
  *out = uint8_t((d & ~m) | (v & m));
}
void stencilKeep(uint8_t* out, const uint8_t* dst, uint32_t, uint32_t) { *out = *dst; }
void stencilZero(uint8_t* out, const uint8_t* dst, uint32_t m, uint32_t) {
  storeMasked(out, *dst, 0, m);
}
// The stencil test left the reference in the output.
void stencilReplace(uint8_t* out, const uint8_t* dst, uint32_t m, uint32_t) {
  storeMasked(out, *dst, *out, m);
}
void stencilIncr(uint8_t* out, const uint8_t* dst, uint32_t m, uint32_t top) {
  uint32_t d = *dst;
  storeMasked(out, d, d >= top ? top : d + 1, m);
}
void stencilDecr(uint8_t* out, const uint8_t* dst, uint32_t m, uint32_t) {
  uint32_t d = *dst;
  storeMasked(out, d, d == 0 ? 0 : d - 1, m);
}
void stencilInvert(uint8_t* out, const uint8_t* dst, uint32_t m, uint32_t top) {
  uint32_t d = *dst;
  storeMasked(out, d, ~d & top, m);
}

// Largest value of the stencil buffer: 2^bits - 1, at most a byte.
uint32_t stencilTop(const NContext* c) {
  GLBuffer* b = c->d.slots[5].buffer;
  uint32_t bits = b ? b->bitsPerElement : 8;
  return bits == 0 || bits >= 8 ? 0xffu : (1u << bits) - 1;
}

// Fills n entries with start, start + step, ... by repeated single-precision additions,
// from the last entry backwards when reverse is set.
void fillStepped(float* out, int32_t n, bool reverse, float start, float step) {
  float v = start;
  if (reverse) {
    for (int32_t k = n - 1; k >= 0; --k) {
      out[k] = v;
      v += step;
    }
  } else {
    for (int32_t k = 0; k < n; ++k) {
      out[k] = v;
      v += step;
    }
  }
}

// The set-up of the primitive whose span is running, and the count its fills cover.
const NSpanSetup* runningSetup(NPipeStage* node, int32_t* count) {
  const NSpanSetup* setup = node->pCommonPipeData->spanSetup;
  assert(setup);
  *count = setup ? spanEntries(setup->count) : 0;
  return setup;
}

}  // namespace

// Clip of a horizontal run: fragment i at (pX[0] + i, pY[0]).
void _NSpanClipRun(NContext* c, NPipeStage* node) {
  NSpan& s = spanOf(node);
  int32_t n = spanEntries(s.length);
  if (n == 0) return;
  ClipBox boxes[kMaxClipRects], candidates[kMaxClipRects];
  int count = clipBoxes(c, boxes), k = 0;
  int32_t y = s.pY[0], x0 = s.pX[0], xl = x0 + n - 1;
  for (int r = 0; r < count; ++r) {
    const ClipBox& b = boxes[r];
    if (y < b.y0 || y >= b.y1) continue;
    if (x0 >= b.x0 && xl < b.x1) {
      node->next[83](c, node);
      return;
    }
    if (b.x0 <= xl && b.x1 > x0) candidates[k++] = b;
  }
  if (k == 0) return;
  for (int32_t i = 0; i < n; ++i) {
    if (!s.pMask[i]) continue;
    int32_t x = x0 + i;
    bool inside = false;
    for (int r = 0; r < k && !inside; ++r) inside = x >= candidates[r].x0 && x < candidates[r].x1;
    if (!inside) s.pMask[i] = SPAN_DEAD;
  }
  if (trimDead(s)) node->next[83](c, node);
}

// Clip of an x/y list: every fragment at its own (pX[i], pY[i]).
void _NSpanClipPoints(NContext* c, NPipeStage* node) {
  NSpan& s = spanOf(node);
  int32_t n = spanEntries(s.length);
  if (n == 0) return;
  ClipBox boxes[kMaxClipRects], candidates[kMaxClipRects];
  int count = clipBoxes(c, boxes), k = 0;
  int32_t xf = s.pX[0], yf = s.pY[0], xe = s.pX[n - 1], ye = s.pY[n - 1];
  int32_t ylo = std::min(yf, ye), yhi = std::max(yf, ye);
  int32_t xlo = std::min(xf, xe), xhi = std::max(xf, xe);
  for (int r = 0; r < count; ++r) {
    const ClipBox& b = boxes[r];
    if (b.holds(xf, yf) && b.holds(xe, ye)) {
      node->next[83](c, node);
      return;
    }
    if (b.y0 > yhi || ylo >= b.y1) continue;
    bool bothRows = yf >= b.y0 && yf < b.y1 && ye >= b.y0 && ye < b.y1;
    if (bothRows && (b.x0 > xhi || xlo >= b.x1)) continue;
    candidates[k++] = b;
  }
  if (k == 0) return;
  for (int32_t i = 0; i < n; ++i) {
    if (!s.pMask[i]) continue;
    bool inside = false;
    for (int r = 0; r < k && !inside; ++r) inside = candidates[r].holds(s.pX[i], s.pY[i]);
    if (!inside) s.pMask[i] = SPAN_DEAD;
  }
  if (trimDead(s)) node->next[83](c, node);
}

// The 32 x 32 pattern (row 0 at the bottom, most significant bit leftmost) anchored to the
// draw buffer's window, as GL and the board's pattern place it.
void _NSpanPolygonStipple(NContext* c, NPipeStage* node) {
  NSpan& s = spanOf(node);
  int32_t n = spanEntries(s.length);
  if (n > 0) {
    GLBuffer* b = currentDrawBuffer(c);
    uint32_t x0 = uint32_t(s.pX[0]), row = uint32_t(s.pY[0]) & 31;
    if (attrWord(c, 76) == 1) {
      uint32_t ox = b ? uint32_t(b->xOrigin) : 0;
      uint32_t bottom = b ? uint32_t(b->yOrigin) + uint32_t(b->height) - 1 : 0;
      x0 -= ox;
      row = (bottom - uint32_t(s.pY[0])) & 31;
    }
    uint8_t bytes[4];
    std::memcpy(bytes, attrPtr(c, 95) + row, 4);
    for (int32_t i = 0; i < n; ++i) {
      uint32_t x = x0 + uint32_t(i);
      if (s.pMask[i] && !((bytes[(x & 31) >> 3] >> (7 - (x & 7))) & 1)) s.pMask[i] = SPAN_DEAD;
    }
  }
  node->next[84](c, node);
}

void _NSpanAlphaTestNever(NContext* c, NPipeStage* node) { alphaTest<0>(c, node); }
void _NSpanAlphaTestLess(NContext* c, NPipeStage* node) { alphaTest<1>(c, node); }
void _NSpanAlphaTestEqual(NContext* c, NPipeStage* node) { alphaTest<2>(c, node); }
void _NSpanAlphaTestLequal(NContext* c, NPipeStage* node) { alphaTest<3>(c, node); }
void _NSpanAlphaTestGreater(NContext* c, NPipeStage* node) { alphaTest<4>(c, node); }
void _NSpanAlphaTestNotequal(NContext* c, NPipeStage* node) { alphaTest<5>(c, node); }
void _NSpanAlphaTestGequal(NContext* c, NPipeStage* node) { alphaTest<6>(c, node); }
void _NSpanAlphaTestAlways(NContext* c, NPipeStage* node) { alphaTest<7>(c, node); }
extern constexpr NStageProc alphaTestProcs[8] = {
    _NSpanAlphaTestNever,   _NSpanAlphaTestLess,     _NSpanAlphaTestEqual,
    _NSpanAlphaTestLequal,  _NSpanAlphaTestGreater,  _NSpanAlphaTestNotequal,
    _NSpanAlphaTestGequal,  _NSpanAlphaTestAlways};

void _NSpanDepthTestNever(NContext* c, NPipeStage* node) { depthTest<0>(c, node); }
void _NSpanDepthTestLess(NContext* c, NPipeStage* node) { depthTest<1>(c, node); }
void _NSpanDepthTestEqual(NContext* c, NPipeStage* node) { depthTest<2>(c, node); }
void _NSpanDepthTestLequal(NContext* c, NPipeStage* node) { depthTest<3>(c, node); }
void _NSpanDepthTestGreater(NContext* c, NPipeStage* node) { depthTest<4>(c, node); }
void _NSpanDepthTestNotequal(NContext* c, NPipeStage* node) { depthTest<5>(c, node); }
void _NSpanDepthTestGequal(NContext* c, NPipeStage* node) { depthTest<6>(c, node); }
void _NSpanDepthTestAlways(NContext* c, NPipeStage* node) { depthTest<7>(c, node); }
extern constexpr NStageProc depthTestProcs[8] = {
    _NSpanDepthTestNever,   _NSpanDepthTestLess,     _NSpanDepthTestEqual,
    _NSpanDepthTestLequal,  _NSpanDepthTestGreater,  _NSpanDepthTestNotequal,
    _NSpanDepthTestGequal,  _NSpanDepthTestAlways};

extern constexpr NStencilFuncProc stencilFuncProcs[8] = {
    stencilFails<0>, stencilFails<1>, stencilFails<2>, stencilFails<3>,
    stencilFails<4>, stencilFails<5>, stencilFails<6>, stencilFails<7>};
// By the request layer's operation index: KEEP, ZERO, REPLACE, INCR, DECR, INVERT.
extern constexpr NStencilOpProc stencilOpProcs[6] = {stencilKeep, stencilZero, stencilReplace,
                                                     stencilIncr, stencilDecr, stencilInvert};

// No mask code selects the operation table's second entry.
void _NStencilOpAbort(uint8_t* out, const uint8_t* dst, uint32_t, uint32_t) { _NAbort(out, dst); }

void _NSpanStencilTest(NContext* c, NPipeStage* node) {
  NSpan& s = spanOf(node);
  int32_t n = spanEntries(s.length);
  const uint32_t* func = attrPtr(c, 119);
  if (func[0] >= 8) {
    _NAbort(c, node);
    return;
  }
  NStencilFuncProc fails = stencilFuncProcs[func[0]];
  uint8_t ref = uint8_t(func[1]);
  for (int32_t i = 0; i < n; ++i) {
    if (!s.pMask[i]) continue;
    s.pStencilOut[i] = ref;
    s.pMask[i] = fails(ref, s.pDstStencil[i], func[2]) ? uint8_t(SPAN_STENCIL_FAILED)
                                                      : uint8_t(s.pMask[i] | SPAN_STENCIL_PASSED);
  }
  node->next[86](c, node);
}

// Every fragment takes the operation its mask code selects: stencil failed (and dead), depth
// failed, depth passed.
void _NSpanStencilUpdate(NContext* c, NPipeStage* node) {
  NSpan& s = spanOf(node);
  int32_t n = spanEntries(s.length);
  const NStencilOpProc* op = arenaBuffer<NStencilOpProc>(AB_STENCILOPS);
  uint32_t writeMask = attrWord(c, 135) & 0xff, top = stencilTop(c);
  for (int32_t i = 0; i < n; ++i) {
    assert(s.pMask[i] < 0x10);
    op[(s.pMask[i] >> 2) & 3](&s.pStencilOut[i], &s.pDstStencil[i], writeMask, top);
  }
  node->next[87](c, node);
}

void _NSpanInterpAlpha(NContext* c, NPipeStage* node) {
  int32_t n;
  if (const NSpanSetup* setup = runningSetup(node, &n))
    fillStepped(spanOf(node).pAlpha, n, setup->reverse != 0, setup->startA, setup->dAdx);
  node->next[77](c, node);
}

void _NSpanFlatAlpha(NContext* c, NPipeStage* node) {
  NSpan& s = spanOf(node);
  int32_t n = spanEntries(s.length);
  float a = node->pCommonPipeData->vertexColors[0][3];
  std::fill(s.pAlpha, s.pAlpha + n, a);
  node->next[77](c, node);
}

void _NSpanInterpTexST(NContext* c, NPipeStage* node) {
  int32_t n;
  if (const NSpanSetup* setup = runningSetup(node, &n)) {
    NSpan& s = spanOf(node);
    fillStepped(s.pS, n, setup->reverse != 0, setup->startS, setup->dsdx);
    fillStepped(s.pT, n, setup->reverse != 0, setup->startT, setup->dtdx);
  }
  node->next[80](c, node);
}

void _NSpanInterpTexQ(NContext* c, NPipeStage* node) {
  int32_t n;
  if (const NSpanSetup* setup = runningSetup(node, &n))
    fillStepped(spanOf(node).pQ, n, setup->reverse != 0, setup->startQ, setup->dqdx);
  node->next[81](c, node);
}

// Destination values the later stages use, under each fragment of a point or line list. Colour is read only for a blend or a logic op,
// alpha only for a blend: nothing else reads them.
void _NSpanReadDest(NContext* c, NPipeStage* node) {
  NSpan& s = spanOf(node);
  if (s.length > 0) {
    uint32_t f = node->feature;
    const NDerivedState& d = c->d;
    if ((f & 0x1) && (f & (0x2000 | 0x40000000))) _NReadDestColor(c, &s);
    if ((f & 0x10) && d.slots[4].buffer) _NReadDestDepth(c, &s);
    if ((f & 0x8) && (f & 0x2000) && currentAlphaBuffer(c)) _NReadDestAlpha(c, &s);
    if ((f & 0x800) && d.slots[5].buffer) _NReadDestStencil(c, &s);
  }
  node->next[72](c, node);
}

// Destination depth under a pixel operation's row.
void _NSpanReadDestDepth(NContext* c, NPipeStage* node) {
  NSpan& s = spanOf(node);
  if (s.length > 0 && c->d.slots[4].buffer) _NReadDestDepth(c, &s, true);
  node->next[74](c, node);
}

// One row of a CopyPixels request through its conversion.
void _NPixelCallOpStage(NContext* c, NPipeStage* node) {
  if (NPixelRequest* r = c->pixelRequest; r && r->pixelProc) r->pixelProc(c, node);
  node->next[104](c, node);
}
