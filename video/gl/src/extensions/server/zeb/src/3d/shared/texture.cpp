// Software texturing: wrap, level of detail, samplers and environments.
#include <algorithm>
#include <cassert>
#include <cmath>

#include "ninternal.h"
#include "nmath.h"
#include "texture.h"
#include "zeb/zebmath.h"

namespace {

// Textures a span of fragments. A level-of-detail routine turns the texel footprint into lambda,
// from which the filter choice sets the sampler and one or two mipmap levels in NTexLevel. The
// span stage then divides by q where needed, wraps the coordinates, runs the sampler and the
// environment procedure, and passes the span on. Samplers overwrite the span's s, t and q with the
// texel's red, green and blue, so an environment procedure must run after sampling, and nothing
// later can read the coordinates.
struct Rgba {
  float r, g, b, a;
};

// One level as a lookup reads it: never more texels than the level holds.
struct LevelView {
  const NTexel* base;  // first interior texel
  int32_t row;         // texels per stored row, border included
  int32_t w, h;
};

int32_t levelSize(int32_t size0, int32_t level) { return level >= 31 ? 1 : std::max(1, size0 >> level); }

int32_t lastLevel(const NContext* c) { return std::max<int32_t>(0, int32_t(c->d.texLevelCount) - 1); }

LevelView levelView(const NContext* c, int32_t level, int32_t rowLength, int32_t rowCount) {
  const NDerivedState& d = c->d;
  level = std::clamp(level, 0, lastLevel(c));
  const int32_t b = int32_t(d.texMemory->image.border);
  const int32_t w = levelSize(d.texWidth0, level), h = levelSize(d.texHeight0, level);
  // Stored lengths include the border, so 66 gives 64 usable texels. The clamp keeps a stale or
  // oversized length inside the level, while the row stride comes from the level's real width.
  return {d.texLevels[level], w + 2, std::clamp(rowLength - 2 * b, 1, w), std::clamp(rowCount - 2 * b, 1, h)};
}

// A texel index from a float: NaN and values below 0 give 0, values of n - 1 and above n - 1.
int32_t limitIndex(float v, int32_t n) {
  // The negated test is what catches NaN. Both range tests come before the conversion, so only
  // values that fit are truncated.
  if (!(v >= 0.0f)) return 0;
  if (v >= float(n - 1)) return n - 1;
  return _NTruncToInt(v);
}

// A blend factor kept to [0, 1]; NaN gives 0.
float unitFraction(float f) {
  if (!(f >= 0.0f)) return 0.0f;
  return f > 1.0f ? 1.0f : f;
}

Rgba texel(const LevelView& v, int32_t i, int32_t j) {
  // The lookups limit their indexes to the interior first, so border texels are not read here.
  assert(i >= 0 && i < v.w && j >= 0 && j < v.h);
  const NTexel& t = v.base[j * v.row + i];
  return {t.r, t.g, t.b, t.a};
}

Rgba nearest(const LevelView& v, float s, float t) {
  // For 64 texels, s = 0.5 gives 63 * 0.5 + 0.5 = 32, and s = 1 gives 63.5, limited to 63.
  return texel(v, limitIndex(float(v.w - 1) * s + 0.5f, v.w), limitIndex(float(v.h - 1) * t + 0.5f, v.h));
}

// Truncating forms: without rounding (the two-level nearest filter) or from W x s (per fragment).
Rgba nearestTrunc(const LevelView& v, float s, float t) {
  // Without the rounding, s = 0.5 over 64 texels gives 31.5 and so texel 31.
  return texel(v, limitIndex(float(v.w - 1) * s, v.w), limitIndex(float(v.h - 1) * t, v.h));
}
Rgba nearestFragment(const LevelView& v, float s, float t) {
  return texel(v, limitIndex(float(v.w) * s, v.w), limitIndex(float(v.h) * t, v.h));
}

Rgba bilinear(const LevelView& v, float s, float t) {
  // For 64 texels, s = 0.25 gives u = 15.75: texel 15 weighs 0.25 and texel 16 weighs 0.75.
  const float u = float(v.w - 1) * s, w = float(v.h - 1) * t;
  const int32_t i = limitIndex(u, v.w), j = limitIndex(w, v.h);
  const float fx = unitFraction(u - float(i)), fy = unitFraction(w - float(j));
  // At the last column or row the neighbour is the texel itself, so repeating textures do not
  // blend across the seam.
  const int32_t i1 = i < v.w - 1 ? i + 1 : i, j1 = j < v.h - 1 ? j + 1 : j;
  const Rgba t00 = texel(v, i, j), t10 = texel(v, i1, j), t01 = texel(v, i, j1), t11 = texel(v, i1, j1);
  const float w00 = (1.0f - fx) * (1.0f - fy), w10 = fx * (1.0f - fy), w01 = (1.0f - fx) * fy, w11 = fx * fy;
  auto mix = [&](float Rgba::*ch) { return t00.*ch * w00 + t10.*ch * w10 + t01.*ch * w01 + t11.*ch * w11; };
  return {mix(&Rgba::r), mix(&Rgba::g), mix(&Rgba::b), mix(&Rgba::a)};
}

Rgba between(const Rgba& t1, const Rgba& t2, float f) {
  return {t1.r + (t2.r - t1.r) * f, t1.g + (t2.g - t1.g) * f, t1.b + (t2.b - t1.b) * f, t1.a + (t2.a - t1.a) * f};
}

// Lambda 2.3 gives about 0.3, the weight of the second level. Negative values give 0.
float lambdaFraction(float lambda) { return unitFraction(lambda - std::trunc(lambda)); }

LevelView first(const NContext* c, const NTexLevel* tl) { return levelView(c, tl->level, tl->rowLength, tl->rowCount); }
LevelView second(const NContext* c, const NTexLevel* tl) {
  return levelView(c, tl->level2, tl->rowLength2, tl->rowCount2);
}

void store(NSpan& sp, int32_t i, const Rgba& t) {
  sp.pS[i] = t.r;
  sp.pT[i] = t.g;
  sp.pQ[i] = t.b;
  sp.pTexAlpha[i] = t.a;
}

template <typename Lookup>
void sampleSpan(NContext* c, NPipeStage* node, Lookup lookup) {
  NSpan& sp = node->pCommonPipeData->span;
  assert(sp.length >= 0 && sp.length <= kSpanEntries);
  if (!c->d.texMemory) return;
  // Both coordinates are read before store overwrites the same entries, which lets the span be
  // sampled in place.
  for (int32_t i = 0; i < sp.length; ++i) store(sp, i, lookup(sp.pS[i], sp.pT[i]));
}

bool textureReady(const NContext* c) { return c->d.texMemory && c->d.texLevels && (c->d.texBoundLevels & 1); }

float wrap(float s, uint32_t repeat) {
  if (repeat) {
    // Exactly 1 stays 1 and so reaches the last texel instead of jumping back to the first.
    if (s == 1.0f) return s;
    // For s = -0.25 the result is -0.25 - trunc(-1.25) = 0.75, and -1 gives 1.
    return s >= 0.0f ? s - std::trunc(s) : s - std::trunc(s - 1.0f);
  }
  // NaN passes through both tests; limitIndex later turns it into index 0.
  if (s < 0.0f) return 0.0f;
  return s > 1.0f ? 1.0f : s;
}

// Four texels per pixel give level 2. Zero and NaN give 0, which avoids an infinite level.
float lambdaOf(float rho) { return rho > 0.0f ? std::log2(rho) : 0.0f; }

}  // namespace

void _NTexSampleNearest(NContext* c, NPipeStage* node, NTexLevel* tl) {
  if (!textureReady(c)) return;
  const LevelView v = first(c, tl);
  sampleSpan(c, node, [&](float s, float t) { return nearest(v, s, t); });
}

void _NTexSampleLinear(NContext* c, NPipeStage* node, NTexLevel* tl) {
  if (!textureReady(c)) return;
  const LevelView v = first(c, tl);
  sampleSpan(c, node, [&](float s, float t) { return bilinear(v, s, t); });
}

void _NTexSampleNearestMipLinear(NContext* c, NPipeStage* node, NTexLevel* tl) {
  if (!textureReady(c)) return;
  const LevelView v1 = first(c, tl), v2 = second(c, tl);
  // One lambda serves the whole span, so the fraction is worked out once.
  const float f = lambdaFraction(tl->lambda);
  sampleSpan(c, node,
             [&](float s, float t) { return between(nearestTrunc(v1, s, t), nearestTrunc(v2, s, t), f); });
}

void _NTexSampleLinearMipLinear(NContext* c, NPipeStage* node, NTexLevel* tl) {
  if (!textureReady(c)) return;
  const LevelView v1 = first(c, tl), v2 = second(c, tl);
  const float f = lambdaFraction(tl->lambda);
  sampleSpan(c, node, [&](float s, float t) { return between(bilinear(v1, s, t), bilinear(v2, s, t), f); });
}

void _NTexSampleFragments(NContext* c, NPipeStage* node, NTexLevel* tl) {
  if (!textureReady(c)) return;
  NSpan& sp = node->pCommonPipeData->span;
  assert(sp.length >= 0 && sp.length <= kSpanEntries);
  for (int32_t i = 0; i < sp.length; ++i) {
    // Here pQ holds the squared footprint left by _NSpanTexture, not q. Zero keeps the level of
    // the fragment before it.
    if (sp.pQ[i] != 0.0f) _NTexLevelOfDetailFragment(c, node, sp.pQ[i]);
    const float s = sp.pS[i], t = sp.pT[i];
    // The views are rebuilt for each fragment because the call above may have changed the filter
    // and levels in tl.
    const LevelView v1 = first(c, tl);
    Rgba out;
    // Filters 1 and 4 are bilinear in one level, 3 and 5 blend two levels, and the rest take the
    // nearest texel of one level.
    switch (tl->filter) {
      case 1: case 4: out = bilinear(v1, s, t); break;
      case 3: out = between(nearestFragment(v1, s, t), nearestFragment(second(c, tl), s, t), lambdaFraction(tl->lambda)); break;
      case 5: out = between(bilinear(v1, s, t), bilinear(second(c, tl), s, t), lambdaFraction(tl->lambda)); break;
      default: out = nearestFragment(v1, s, t); break;
    }
    store(sp, i, out);
  }
}

void _NTexSamplePacked(NContext* c, NPipeStage* node, NTexLevel* tl, uint32_t* out) {
  if (!textureReady(c)) return;
  NSpan& sp = node->pCommonPipeData->span;
  assert(sp.length >= 0 && sp.length <= kSpanEntries);
  const LevelView v = first(c, tl);
  for (int32_t n = 0; n < sp.length; ++n) {
    // Same rounding as nearest(), but the texel is read directly because Rgba has no packed word.
    // Unlike the other samplers, this leaves s, t and q as they were.
    const int32_t i = limitIndex(float(v.w - 1) * sp.pS[n] + 0.5f, v.w);
    const int32_t j = limitIndex(float(v.h - 1) * sp.pT[n] + 0.5f, v.h);
    const NTexel& t = v.base[j * v.row + i];
    out[n] = t.packed;
    sp.pTexAlpha[n] = t.a;
  }
}

void _NTexChooseFilter(NContext* c, NTexLevel* tl) {
  NDerivedState& d = c->d;
  if (!d.texMemory) return;
  const int32_t b2 = 2 * int32_t(d.texMemory->image.border);
  const int32_t m = lastLevel(c);
  const float lambda = tl->lambda;
  // Lengths are stored with the border added, since levelView subtracts it again.
  auto setLevel = [&](int32_t level) {
    tl->level = std::clamp(level, 0, m);
    tl->rowLength = levelSize(d.texWidth0, tl->level) + b2;
    tl->rowCount = levelSize(d.texHeight0, tl->level) + b2;
  };
  auto setLevel2 = [&](int32_t level) {
    tl->level2 = std::clamp(level, 0, m);
    tl->rowLength2 = levelSize(d.texWidth0, tl->level2) + b2;
    tl->rowCount2 = levelSize(d.texHeight0, tl->level2) + b2;
  };
  // At or below the crossover the texture is magnified, so level 0 is used whatever the
  // minification filter.
  if (lambda <= d.texCrossover) {
    tl->filter = d.texMagFilter;
    d.texSampler = d.texMagSampler;
    setLevel(0);
    return;
  }
  d.texSampler = d.texMinSampler;
  tl->filter = d.texMinFilter;
  switch (tl->filter) {
    case 2: case 4:
      if (lambda <= 0.5f) setLevel(0);
      else if (lambda > float(m) + 0.5f) setLevel(m);
      else setLevel(limitIndex(std::ceil(lambda - 0.5f), m + 1));
      break;
    case 3: case 5:
      // From the last level on, both levels are the last one. The negated test sends NaN here too.
      if (!(lambda < float(m))) {
        setLevel(m);
        setLevel2(m);
      } else {
        // The limit of m leaves room for the next level: lambda 2.3 selects levels 2 and 3.
        setLevel(limitIndex(lambda, m));
        setLevel2(tl->level + 1);
      }
      break;
    default: setLevel(0); break;
  }
}

void _NTexLevelOfDetailTriangle(NContext* c, NPipeStage* node) {
  CommonPipeData& cpd = *node->pCommonPipeData;
  const NSpanSetup* su = cpd.spanSetup;
  NTexLevel* tl = cpd.span.pTexLevel;
  if (!su || !tl) return;
  const float w0 = float(c->d.texWidth0), h0 = float(c->d.texHeight0);
  // Texels crossed per pixel step in x (ax, ay) and in y (bx, by); the longer one sets the level.
  // With a width of 64 and dsdx = 1/16, that is 4 texels and lambda 2.
  const float ax = w0 * su->dsdx, ay = h0 * su->dtdx, bx = w0 * su->dsdy, by = h0 * su->dtdy;
  const float rx = _NSqrt(ax * ax + ay * ay), ry = _NSqrt(bx * bx + by * by);
  tl->lambda = lambdaOf(rx >= ry ? rx : ry);
  _NTexChooseFilter(c, tl);
}

void _NTexLevelOfDetailLine(NContext* c, NTexLevel* tl, float dsdx, float dsdy, float dtdx, float dtdy, int32_t dx,
                            int32_t dy) {
  const float x = float(dx), y = float(dy);
  // Texels crossed along the whole line, divided below by its length. With width 64, dsdx = 1/32
  // and dx = 10, 20 texels over 10 pixels give lambda 1. A line of no length gets lambda 0.
  const float us = float(c->d.texWidth0) * (dsdx * x + dsdy * y);
  const float ut = float(c->d.texHeight0) * (dtdx * x + dtdy * y);
  const float numerator = us * us + ut * ut, extent = x * x + y * y;
  tl->lambda = numerator > 0.0f && extent > 0.0f ? lambdaOf(_NSqrt(numerator) / _NSqrt(extent)) : 0.0f;
  _NTexChooseFilter(c, tl);
}

void _NTexLevelOfDetailFragment(NContext* c, NPipeStage* node, float rhoSquared) {
  NTexLevel* tl = node->pCommonPipeData->span.pTexLevel;
  tl->lambda = rhoSquared > 0.0f ? lambdaOf(_NSqrt(rhoSquared)) : 0.0f;
  _NTexChooseFilter(c, tl);
}

void _NSpanTexture(NContext* c, NPipeStage* node) {
  CommonPipeData& cpd = *node->pCommonPipeData;
  NSpan& sp = cpd.span;
  NDerivedState& d = c->d;
  assert(sp.length >= 0 && sp.length <= kSpanEntries);
  if (textureReady(c)) {
    const int32_t n = sp.length;
    bool perFragment = false;
    if (!d.compositeAffine) {
      // A level per fragment is worked out only for the mipmapping filters 2 to 5, and needs the
      // gradients in the span setup.
      const NSpanSetup* su = cpd.spanSetup;
      // Polygon outlines and points keep the line's or point's level of detail.
      perFragment = su && cpd.opcode >= 66 && d.texMinFilter >= 2 && d.texMinFilter <= 5 &&
                    !(node->feature & (0x10000 | 0x100000 | 0x200000));
      const float w0 = float(d.texWidth0), h0 = float(d.texHeight0);
      for (int32_t i = 0; i < n; ++i) {
        const float q = sp.pQ[i];
        // Cannot be divided: s and t stay as they are, and the zero in pQ tells the fragment
        // sampler to keep its level.
        if (q == 0.0f) continue;
        const float k = 1.0f / q, s = sp.pS[i], t = sp.pT[i];
        sp.pS[i] = s * k;
        sp.pT[i] = t * k;
        if (!perFragment) continue;
        // Quotient rule for the gradients of s/q and t/q, using the undivided s and t. The signs
        // are reversed, which the squaring removes.
        const float g = k * k;
        const float ax = (s * su->dqdx - q * su->dsdx) * g * w0, ay = (t * su->dqdx - q * su->dtdx) * g * h0;
        const float bx = (s * su->dqdy - q * su->dsdy) * g * w0, by = (t * su->dqdy - q * su->dtdy) * g * h0;
        const float ex = ax * ax + ay * ay, ey = bx * bx + by * by;
        // Replaces q with the larger squared footprint; _NTexLevelOfDetailFragment takes the root.
        // With q = 1 and 4 texels per pixel, 16 is stored and lambda becomes 2.
        sp.pQ[i] = ex >= ey ? ex : ey;
      }
    }
    // Wrapping comes after the division, as it applies to s/q and t/q, and after the footprint, so
    // jumps at the seam do not affect the level.
    for (int32_t i = 0; i < n; ++i) {
      sp.pS[i] = wrap(sp.pS[i], d.texRepeatS);
      sp.pT[i] = wrap(sp.pT[i], d.texRepeatT);
    }
    // Otherwise the sampler chosen with the level serves the whole span, falling back to the
    // magnification one if none is set.
    if (perFragment) {
      _NTexSampleFragments(c, node, sp.pTexLevel);
    } else if (NTexSampleProc sampler = d.texSampler ? d.texSampler : d.texMagSampler) {
      sampler(c, node, sp.pTexLevel);
    }
    if (d.texEnvProc) d.texEnvProc(c, node);
  }
  // Runs even when no texture is ready, so the span goes on untextured.
  node->next[36](c, node);
}

void _NTexEnvModulate(NContext* c, NPipeStage* node) {
  NSpan& sp = node->pCommonPipeData->span;
  const float* rc = c->d.channelRecip;
  // Texel and fragment colours share one scale, so the product is scaled back: with a reciprocal
  // of 1/255, 200 * 127.5 gives 100. Alpha is a plain product.
  for (int32_t i = 0; i < sp.length; ++i) {
    sp.pRed[i] = sp.pRed[i] * sp.pS[i] * rc[0];
    sp.pGreen[i] = sp.pGreen[i] * sp.pT[i] * rc[1];
    sp.pBlue[i] = sp.pBlue[i] * sp.pQ[i] * rc[2];
    sp.pAlpha[i] = sp.pTexAlpha[i] * sp.pAlpha[i];
  }
}

void _NTexEnvDecal3(NContext*, NPipeStage* node) {
  NSpan& sp = node->pCommonPipeData->span;
  // The texel colour replaces the fragment's, while the fragment's alpha is kept.
  for (int32_t i = 0; i < sp.length; ++i) {
    sp.pRed[i] = sp.pS[i];
    sp.pGreen[i] = sp.pT[i];
    sp.pBlue[i] = sp.pQ[i];
  }
}

void _NTexEnvBlend(NContext* c, NPipeStage* node) {
  NSpan& sp = node->pCommonPipeData->span;
  const float* rc = c->d.channelRecip;
  const float* e = c->d.texEnvColor;
  // Each texel channel is the weight towards the environment colour: from 100 towards 200, a texel
  // of 127.5 at reciprocal 1/255 gives 150.
  for (int32_t i = 0; i < sp.length; ++i) {
    sp.pRed[i] = sp.pRed[i] + (e[0] - sp.pRed[i]) * sp.pS[i] * rc[0];
    sp.pGreen[i] = sp.pGreen[i] + (e[1] - sp.pGreen[i]) * sp.pT[i] * rc[1];
    sp.pBlue[i] = sp.pBlue[i] + (e[2] - sp.pBlue[i]) * sp.pQ[i] * rc[2];
    sp.pAlpha[i] = sp.pTexAlpha[i] * sp.pAlpha[i];
  }
}

void _NTexEnvDecal4(NContext*, NPipeStage* node) {
  NSpan& sp = node->pCommonPipeData->span;
  for (int32_t i = 0; i < sp.length; ++i) {
    // Texture alpha is the blend weight and needs no reciprocal: fragment 100, texel 200 and alpha
    // 0.25 give 125. It then replaces the fragment's alpha.
    const float ta = sp.pTexAlpha[i];
    sp.pRed[i] = sp.pRed[i] + (sp.pS[i] - sp.pRed[i]) * ta;
    sp.pGreen[i] = sp.pGreen[i] + (sp.pT[i] - sp.pGreen[i]) * ta;
    sp.pBlue[i] = sp.pBlue[i] + (sp.pQ[i] - sp.pBlue[i]) * ta;
    sp.pAlpha[i] = ta;
  }
}
