// Colour stages of the software path: blend, dither, pack, logic op and the write stages.
#include "colorstages.h"

#include <cassert>
#include <cstring>

#include "ninternal.h"
#include "nmath.h"

namespace {

NSpan& spanOf(NPipeStage* node) { return node->pCommonPipeData->span; }

// The stages take their loop bound from here, so a length beyond the span arrays stops in builds
// with assertions enabled.
int32_t spanLength(const NSpan& s) {
  assert(s.length >= 0 && s.length <= kSpanEntries);
  return s.length;
}

// Returns null when there are no draw targets; the mask keeps the index within four entries.
NBufferSlot* drawSlot(NContext* c) {
  return c->d.drawTargetCount ? c->d.drawTargets[c->d.currentDrawTarget & 3] : nullptr;
}

// Without a buffer the answer is 32, which makes the index mask in packSpan all ones.
uint32_t drawBitsOf(NContext* c) {
  NBufferSlot* s = drawSlot(c);
  return s && s->buffer ? s->buffer->bitsPerElement : 32;
}

// Factor codes take (r, g, b, a) per fragment from one of these forms.
template <typename Fn>
void fillFactors(const NSpan* s, float (*f)[4], Fn fn) {
  // Factors are computed for masked-off fragments too; _NSpanBlend skips those when it uses them.
  int32_t n = spanLength(*s);
  for (int32_t i = 0; i < n; ++i) fn(i, f[i]);
}

void setFactor(float* f, float r, float g, float b, float a) {
  f[0] = r;
  f[1] = g;
  f[2] = b;
  f[3] = a;
}

// NaN and results above the maximum become the maximum, negatives 0 (-0 stays).
float clampBlended(float v, float maximum) {
  if (!(v <= maximum)) return maximum;
  return v < 0.0f ? 0.0f : v;
}

// One channel to its integer in [0, maximum], rounded by adding one half and truncating.
uint32_t packChannel(float v, float maximum) {
  // Unlike clampBlended, this turns NaN into 0. With a maximum of 255, a value of 254.5 packs to
  // 255, and 255 itself becomes 255.5 and truncates back to 255, so the field cannot overflow.
  if (v > maximum)
    v = maximum;
  else if (!(v >= 0.0f))
    v = 0.0f;
  return uint32_t(_NTruncToInt(v + 0.5f));
}

// Run reads one start position and steps x by one per fragment; otherwise each fragment has its
// own x and y. With one channel only pRed is dithered, which holds the colour index.
template <bool Run, int Channels>
void ditherSpan(NContext* c, NPipeStage* node) {
  NSpan& s = spanOf(node);
  const NDerivedState& d = c->d;
  int32_t n = spanLength(s);
  float* channel[3] = {s.pRed, s.pGreen, s.pBlue};
  for (int k = 0; k < Channels; ++k) {
    float scale = d.ditherScale[k];
    uint32_t matrixShift = d.ditherShift[k];
    uint32_t valueShift = d.ditherBits[k];
    uint32_t finalShift = d.ditherShift2[k];
    // Each channel reads the matrix from its own column offset, so the thresholds at a pixel can
    // differ between channels.
    int32_t column = kDitherColumnOffset[k];
    float* v = channel[k];
    for (int32_t i = 0; i < n; ++i) {
      if (!s.pMask[i]) continue;
      int32_t x = Run ? s.pX[0] + i : s.pX[i];
      int32_t y = Run ? s.pY[0] : s.pY[i];
      int32_t value = _NTruncToInt(v[i] * scale);
      // Masking with 31 repeats the 32 by 32 pattern over the window and also wraps negative
      // coordinates into range.
      int32_t t = int32_t(ditherMatrix[y & 31][(x + column) & 31] >> matrixShift);
      // Subtracting the shifted value leaves headroom for the threshold. With valueShift 5,
      // finalShift 3 and thresholds 0 to 7, a value of 255 becomes 248 and gives 31 for every
      // threshold, where 255 + 7 would give 32. A value of 100 becomes 97 and gives 12 or 13.
      v[i] = float((t + value - (value >> valueShift)) >> finalShift);
    }
  }
  node->next[91](c, node);
}

// Colour index: the rounded index in the buffer's index bits. RGBA: each channel clamped
// to its maximum, so that no channel carries into the next.
template <bool Bytes>
void packSpan(NContext* c, NPipeStage* node) {
  NSpan& s = spanOf(node);
  const NDerivedState& d = c->d;
  int32_t n = spanLength(s);
  // The byte form uses the same array with fragment i in byte i, the layout logicOpStage reads for
  // one-byte pixels.
  uint8_t* bytes = reinterpret_cast<uint8_t*>(s.pPacked);
  bool index = colorIndexMode(c);
  uint32_t bits = drawBitsOf(c);
  // Shifting a 32-bit one by 32 is undefined, so full-width buffers get their mask directly; 8
  // bits give 0xff.
  uint32_t indexMask = bits >= 32 ? ~0u : (1u << bits) - 1;
  for (int32_t i = 0; i < n; ++i) {
    if (!s.pMask[i]) continue;
    uint32_t p;
    if (index) {
      // An index beyond the buffer's range wraps by the mask instead of being clamped as the RGBA
      // channels are.
      p = uint32_t(_NTruncToInt(s.pRed[i] + 0.5f)) & indexMask;
    } else {
      p = (packChannel(s.pGreen[i], d.channelMax[1]) << d.channelShift[1]) +
          (packChannel(s.pRed[i], d.channelMax[0]) << d.channelShift[0]) +
          (packChannel(s.pBlue[i], d.channelMax[2]) << d.channelShift[2]);
    }
    if (Bytes)
      bytes[i] = uint8_t(p);
    else
      s.pPacked[i] = p;
  }
  node->next[92](c, node);
}

// GL's logic operations, s the fragment's packed pixel, d the destination's; 16-18 add
// and subtract. ones is the pixel's SET value.
template <int Op>
uint32_t logicOp(uint32_t s, uint32_t d, uint32_t ones) {
  // Op is a template constant, so each instance in the table below does a single operation without
  // choosing per pixel.
  switch (Op) {
    case 0: return 0;
    case 1: return s & d;
    case 2: return s & ~d;
    case 3: return s;
    case 4: return ~s & d;
    case 5: return d;
    case 6: return s ^ d;
    case 7: return s | d;
    case 8: return ~(s | d);
    case 9: return ~(s ^ d);
    case 10: return ~d;
    case 11: return s | ~d;
    case 12: return ~s;
    case 13: return ~s | d;
    case 14: return ~(s & d);
    case 15: return ones;
    case 16: return s + d;
    case 17: return s - d;
    default: return d - s;
  }
}

// The destination array (pDstRed's) holds packed pixels and takes the result; pPacked,
// which the writers send, keeps the fragment's own colour.
template <int Op>
void logicOpStage(NContext* c, NPipeStage* node) {
  NSpan& s = spanOf(node);
  int32_t n = spanLength(s);
  NBufferSlot* slot = drawSlot(c);
  // Without a slot the size is 0, neither branch runs, and the span passes on unchanged.
  uint32_t bytesPerPixel = slot ? slot->bytesPerPixel : 0;
  if (bytesPerPixel == 1) {
    uint8_t* dst = reinterpret_cast<uint8_t*>(s.pDstRed);
    const uint8_t* src = reinterpret_cast<const uint8_t*>(s.pPacked);
    for (int32_t i = 0; i < n; ++i)
      if (s.pMask[i]) dst[i] = uint8_t(logicOp<Op>(src[i], dst[i], 0xff));
  } else if (bytesPerPixel == 4) {
    for (int32_t i = 0; i < n; ++i) {
      if (!s.pMask[i]) continue;
      uint32_t d;
      // The array is typed as float but holds packed pixels here, so memcpy moves the bits without
      // converting them.
      std::memcpy(&d, &s.pDstRed[i], 4);
      d = logicOp<Op>(s.pPacked[i], d, 0xffffff);
      std::memcpy(&s.pDstRed[i], &d, 4);
    }
  }
  node->next[93](c, node);
}

template <int Id, int Slot>
void writeStage(NContext* c, NPipeStage* node) {
  // An empty span skips the writer, but the next stage still runs, so the chain is not cut short.
  if (spanOf(node).length > 0) node->spanWriterProcs[Slot](c, node);
  node->next[Id](c, node);
}

}  // namespace

// Blend factors.
void _NBlendFactorZero(NContext*, const NSpan* s, float (*f)[4]) {
  fillFactors(s, f, [](int32_t, float* e) { setFactor(e, 0, 0, 0, 0); });
}
void _NBlendFactorOne(NContext*, const NSpan* s, float (*f)[4]) {
  fillFactors(s, f, [](int32_t, float* e) { setFactor(e, 1, 1, 1, 1); });
}
void _NBlendFactorDstColor(NContext* c, const NSpan* s, float (*f)[4]) {
  // Destination colours are in channel units, and the reciprocals bring them to the 0 to 1 range a
  // factor needs; alpha is there already.
  const float* r = c->d.channelRecip;
  fillFactors(s, f, [&](int32_t i, float* e) {
    setFactor(e, s->pDstRed[i] * r[0], s->pDstGreen[i] * r[1], s->pDstBlue[i] * r[2],
              s->pDstAlpha[i]);
  });
}
void _NBlendFactorOneMinusDstColor(NContext* c, const NSpan* s, float (*f)[4]) {
  const float* r = c->d.channelRecip;
  fillFactors(s, f, [&](int32_t i, float* e) {
    setFactor(e, 1.0f - s->pDstRed[i] * r[0], 1.0f - s->pDstGreen[i] * r[1],
              1.0f - s->pDstBlue[i] * r[2], 1.0f - s->pDstAlpha[i]);
  });
}
void _NBlendFactorSrcAlpha(NContext*, const NSpan* s, float (*f)[4]) {
  fillFactors(s, f, [&](int32_t i, float* e) {
    float a = s->pAlpha[i];
    setFactor(e, a, a, a, a);
  });
}
void _NBlendFactorOneMinusSrcAlpha(NContext*, const NSpan* s, float (*f)[4]) {
  fillFactors(s, f, [&](int32_t i, float* e) {
    float a = 1.0f - s->pAlpha[i];
    setFactor(e, a, a, a, a);
  });
}
void _NBlendFactorDstAlpha(NContext*, const NSpan* s, float (*f)[4]) {
  fillFactors(s, f, [&](int32_t i, float* e) {
    float a = s->pDstAlpha[i];
    setFactor(e, a, a, a, a);
  });
}
void _NBlendFactorOneMinusDstAlpha(NContext*, const NSpan* s, float (*f)[4]) {
  fillFactors(s, f, [&](int32_t i, float* e) {
    float a = 1.0f - s->pDstAlpha[i];
    setFactor(e, a, a, a, a);
  });
}
void _NBlendFactorSrcAlphaSaturate(NContext*, const NSpan* s, float (*f)[4]) {
  fillFactors(s, f, [&](int32_t i, float* e) {
    // The factor is the smaller of source alpha and the room left in the destination. Source alpha
    // 0.6 over destination alpha 0.7 gives about 0.3, while alpha's own factor stays 1.
    float room = 1.0f - s->pDstAlpha[i];
    float a = room < s->pAlpha[i] ? room : s->pAlpha[i];
    setFactor(e, a, a, a, 1.0f);
  });
}
void _NBlendFactorSrcColor(NContext* c, const NSpan* s, float (*f)[4]) {
  const float* r = c->d.channelRecip;
  fillFactors(s, f, [&](int32_t i, float* e) {
    setFactor(e, s->pRed[i] * r[0], s->pGreen[i] * r[1], s->pBlue[i] * r[2], s->pAlpha[i]);
  });
}
void _NBlendFactorOneMinusSrcColor(NContext* c, const NSpan* s, float (*f)[4]) {
  const float* r = c->d.channelRecip;
  fillFactors(s, f, [&](int32_t i, float* e) {
    setFactor(e, 1.0f - s->pRed[i] * r[0], 1.0f - s->pGreen[i] * r[1],
              1.0f - s->pBlue[i] * r[2], 1.0f - s->pAlpha[i]);
  });
}

// Source and destination colours are both in channel units; alpha in 0..1.
void _NSpanBlend(NContext* c, NPipeStage* node) {
  NSpan& s = spanOf(node);
  const uint32_t* codes = attrPtr(c, 126);
  // Codes outside the table must not index it, so a bad source code falls back to 1 and a bad
  // destination code to 0.
  uint32_t source = codes[0] < kBlendFactorCodes ? codes[0] : 1;
  uint32_t destination = codes[1] < kBlendFactorCodes ? codes[1] : 0;
  float (*fs)[4] = arenaBuffer<float[4]>(AB_BLEND1);
  float (*fd)[4] = arenaBuffer<float[4]>(AB_BLEND2);
  // Both factor arrays are filled before the loop, because factors may read the source colours
  // that the loop overwrites. Each needs its own buffer, as both are used together.
  blendFactorProcs[source](c, &s, fs);
  blendFactorProcs[destination](c, &s, fd);
  const float* maximum = c->d.channelMax;
  int32_t n = spanLength(s);
  for (int32_t i = 0; i < n; ++i) {
    if (!s.pMask[i]) continue;
    float r = s.pRed[i] * fs[i][0] + s.pDstRed[i] * fd[i][0];
    float g = s.pGreen[i] * fs[i][1] + s.pDstGreen[i] * fd[i][1];
    float b = s.pBlue[i] * fs[i][2] + s.pDstBlue[i] * fd[i][2];
    float a = s.pAlpha[i] * fs[i][3] + s.pDstAlpha[i] * fd[i][3];
    // The clamp keeps results in channel units for the later stages. Source red 200 and
    // destination red 100 with factors of 0.5 each give 150.
    s.pRed[i] = clampBlended(r, maximum[0]);
    s.pGreen[i] = clampBlended(g, maximum[1]);
    s.pBlue[i] = clampBlended(b, maximum[2]);
    s.pAlpha[i] = clampBlended(a, 1.0f);
  }
  node->next[89](c, node);
}

// Dither: x/y lists and runs, RGBA and colour index.
void _NSpanDitherPoints(NContext* c, NPipeStage* s) { ditherSpan<false, 3>(c, s); }
void _NSpanDitherRun(NContext* c, NPipeStage* s) { ditherSpan<true, 3>(c, s); }
// The colour index forms leave green and blue alone, since packSpan reads the index from pRed.
void _NSpanDitherIndexPoints(NContext* c, NPipeStage* s) { ditherSpan<false, 1>(c, s); }
void _NSpanDitherIndexRun(NContext* c, NPipeStage* s) { ditherSpan<true, 1>(c, s); }

// Pack: words for buffers of 9 bits and more, bytes below.
void _NSpanPackColor32(NContext* c, NPipeStage* s) { packSpan<false>(c, s); }
// The choice between words and bytes has to agree with the draw slot's bytesPerPixel, because
// logicOpStage decides from that how to read pPacked.
void _NSpanPackColor8(NContext* c, NPipeStage* s) { packSpan<true>(c, s); }

// Logic op by the validated operation 0-18; COPY is never listed.
constexpr NStageProc logicOpProcs[19] = {
    logicOpStage<0>,  logicOpStage<1>,  logicOpStage<2>,  _NAbortStage,     logicOpStage<4>,
    logicOpStage<5>,  logicOpStage<6>,  logicOpStage<7>,  logicOpStage<8>,  logicOpStage<9>,
    logicOpStage<10>, logicOpStage<11>, logicOpStage<12>, logicOpStage<13>, logicOpStage<14>,
    logicOpStage<15>, logicOpStage<16>, logicOpStage<17>, logicOpStage<18>};

// Write stages: the node's writer slot for a non-empty span, then the next stage.
void _NSpanWriteColor(NContext* c, NPipeStage* s) { writeStage<95, 1>(c, s); }
// The template arguments fix the position in next and the writer slot, while the writer itself is
// looked up in the node on each call.
void _NSpanWriteAlpha(NContext* c, NPipeStage* s) { writeStage<96, 3>(c, s); }
void _NSpanWriteDepth(NContext* c, NPipeStage* s) { writeStage<97, 5>(c, s); }
void _NSpanWriteStencil(NContext* c, NPipeStage* s) { writeStage<98, 7>(c, s); }
