// Lighting and colour material: light validation, the stage-13 colour procedures
// and the stage-35 material redirections.
#include <cmath>

#include "ninternal.h"
#include "nmath.h"
#include "runwalk.h"

const float specularRampTable[33] = {
    0.000000f, 1.000000f, 1.316228f, 1.679602f, 2.056397f, 2.438742f, 2.823902f,
    3.210681f, 3.598477f, 3.986953f, 4.375905f, 4.765203f, 5.154763f, 5.544523f,
    5.934440f, 6.324484f, 6.714630f, 7.104861f, 7.495162f, 7.885522f, 8.275933f,
    8.666388f, 9.056879f, 9.447403f, 9.837955f, 10.228533f, 10.619132f, 11.009751f,
    11.400388f, 11.791040f, 12.181707f, 12.572387f, 12.963078f,
};

namespace {

// Masks off the sign bit so that -0.0 counts as zero too; a light position with w of -0.0 is then
// still directional.
bool zeroSignless(float f) { return (asWord(f) & 0x7fffffffu) == 0; }
// Maps shininess to the 33 ramp entries in steps of 2: 10 gives entry 5, 64 gives 32, and larger
// values stay at 32. The clamp keeps the table read in bounds.
uint32_t rampIndex(float shininess) {
  int32_t k = _NTruncToInt(0.5f * shininess);
  return k < 0 ? 0 : k > 32 ? 32 : uint32_t(k);
}
float dot3(const float* a, const float* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// Call this before reading d.inverseModelview, which may be stale while matrixChanged[0] is set.
void refreshInverse(NContext* c) {
  if (c->d.matrixChanged[0]) _NRefreshInverseModelview(c);
}

// Material of one vertex, per component (RGB); alpha from the diffuse material.
struct Material {
  // These point into the material streams and own nothing. They are set up afresh for each vertex,
  // because any property may have a stride of its own.
  const float* emission;
  const float* ambient;
  const float* diffuse;
  const float* specular;
  float shininess;
};

// Constant-material values of one face.
struct FaceConst {
  // The three product arrays are indexed by a light's position in the enabledLights list, not by
  // its light number.
  const float* scene;
  const float (*ambient)[4];
  const float (*diffuse)[4];
  const float (*specular)[4];
  uint32_t rampIndex;
};

// The Const forms take ready-made products from FaceConst, the others multiply light by material
// per vertex. Simple and General follow the same branches in lightVertex, which tests each light
// itself; GeneralConst alone has a different path.
enum class LightProc { Simple, General, SimpleConst, GeneralConst };

// A private copy of the vertex, so that flipping the normal for a back face leaves the source
// array untouched.
struct VertexInput {
  float P[3];
  float N[3];
};

// Lights one vertex into out (R, G, B, alpha).
void lightVertex(NContext* c, LightProc proc, const VertexInput& v, const Material* m,
                 const FaceConst* k, float alpha, float* out) {
  const NDerivedState& d = c->d;
  bool constant = proc == LightProc::SimpleConst || proc == LightProc::GeneralConst;
  uint32_t ri = constant ? k->rampIndex : rampIndex(m->shininess);
  // The specular power is replaced by a straight line y = a * x + b with b = 1 - a, so y is 1 at x
  // = 1 whatever the slope. Shininess 10 gives a = 2.438742 and b = -1.438742; x = 0.75 then
  // yields about 0.39, and y reaches zero near x = 0.59. Shininess 0 gives a = 0, a constant 1.
  float a = specularRampTable[ri], b = 1.0f - a;
  float H[3];
  float Vl[3] = {d.viewer[0] - v.P[0], d.viewer[1] - v.P[1], d.viewer[2] - v.P[2]};
  if (!d.localViewer) {
    // H is the unit viewer direction halved. For a unit reflection R, 0.5 + dot3(H, R) then maps a
    // cosine of -1..1 onto 0..1, the input range of the ramp line.
    std::memcpy(H, d.halfViewer, sizeof H);
  } else {
    float r = _NInvSqrt(dot3(Vl, Vl));
    for (int i = 0; i < 3; ++i) H[i] = 0.5f * Vl[i] * r;
  }
  float col[3];
  for (int i = 0; i < 3; ++i)
    col[i] = constant ? k->scene[i] : m->emission[i] + d.modelAmbient[i] * m->ambient[i];
  const float* N = v.N;
  uint32_t li = 0;
  for (const NLightState* L = d.enabledLights; L; L = L->next, ++li) {
    float La[3], Ld[3], Ls[3];
    for (int i = 0; i < 3; ++i) {
      La[i] = constant ? k->ambient[li][i] : L->ambient[i] * m->ambient[i];
      Ld[i] = constant ? k->diffuse[li][i] : L->diffuse[i] * m->diffuse[i];
      Ls[i] = constant ? k->specular[li][i] : L->specular[i] * m->specular[i];
    }
    const float* Q = L->position;
    bool directional = zeroSignless(Q[3]);
    // A negative cutoffCosine marks a light without a cone. With a zero w as well, neither
    // distance nor angle matters, and the shorter path below can use Q directly as the unit
    // direction to the light.
    bool simple = directional && L->cutoffCosine < 0.0f;
    if (proc != LightProc::GeneralConst && simple) {
      for (int i = 0; i < 3; ++i) col[i] = col[i] + La[i];
      float dd = dot3(N, Q);
      if (dd > 0.0f) {
        for (int i = 0; i < 3; ++i) col[i] = col[i] + dd * Ld[i];
        float R[3] = {2.0f * dd * N[0] - Q[0], 2.0f * dd * N[1] - Q[1], 2.0f * dd * N[2] - Q[2]};
        float x = 0.5f + dot3(H, R);
        float y = a * x + b;
        if (x > 0.0f && y > 0.0f)
          for (int i = 0; i < 3; ++i) col[i] = col[i] + y * Ls[i];
      }
      continue;
    }
    float VP[3];
    float att = 1.0f;
    if (directional) {
      std::memcpy(VP, Q, sizeof VP);
    } else {
      float D[3] = {Q[0] - v.P[0], Q[1] - v.P[1], Q[2] - v.P[2]};
      // The constant-material form drops a light behind the surface before anything else.
      if (proc == LightProc::GeneralConst && !(dot3(N, D) > 0.0f)) continue;
      float r = _NInvSqrt(dot3(D, D));
      if (!(L->attenuationSwitch < 0.0f)) {
        // Here r is one over the distance, and att equals 1 / (k0 + k1 * d + k2 * d * d) without
        // computing d. For d = 2 and factors 1, 0.5, 0.25: r = 0.5, den = 0.75 and att = 0.25 /
        // 0.75 = 1/3. A negative switch means no attenuation and leaves att at 1.
        float den = L->attenuationSwitch * r * r + L->attenuation[1] * r + L->attenuation[2];
        if (den == 0.0f) continue;
        att = r * r / den;
      }
      for (int i = 0; i < 3; ++i) VP[i] = r * D[i];
    }
    float dd = dot3(N, VP);
    // This repeats the facing test for directional lights, which skip the one above. In this form
    // a light behind the surface adds nothing at all, while the other forms still add its ambient
    // term.
    if (proc == LightProc::GeneralConst && !(dd > 0.0f)) continue;
    float T[3] = {La[0], La[1], La[2]};
    if (!(L->cutoffCosine < 0.0f)) {
      // Validation has turned spotDirection round to point back at the light, so it compares
      // directly with VP. Outside the cone the whole light is dropped, including its ambient part.
      float s = dot3(L->spotDirection, VP);
      if (s < L->cutoffCosine) continue;
      att = att * _NPowInt(s, _NTruncToInt(L->spotExponent));
    }
    if (dd > 0.0f) {
      for (int i = 0; i < 3; ++i) T[i] = T[i] + dd * Ld[i];
      float R[3] = {2.0f * dd * N[0] - VP[0], 2.0f * dd * N[1] - VP[1], 2.0f * dd * N[2] - VP[2]};
      if (proc == LightProc::GeneralConst) {
        // V need not be of unit length: dividing by its length below normalises the local viewer
        // vector and also cancels the half in halfViewer. The result feeds the same ramp line, but
        // here a reflection pointing away from the viewer (X <= 0) gives no highlight.
        const float* V = d.localViewer ? Vl : d.halfViewer;
        float X = dot3(R, V);
        if (X > 0.0f) {
          float y = a * (0.5f * X * _NInvSqrt(dot3(V, V)) + 0.5f) + b;
          if (y > 0.0f)
            for (int i = 0; i < 3; ++i) T[i] = T[i] + y * Ls[i];
        }
      } else {
        float x = 0.5f + dot3(H, R);
        float y = a * x + b;
        if (x > 0.0f && y > 0.0f)
          for (int i = 0; i < 3; ++i) T[i] = T[i] + y * Ls[i];
      }
    }
    // Attenuation and the spot factor scale the light's ambient, diffuse and specular parts
    // together. The sum may exceed 1 here; lightRuns clamps it after all runs are done.
    for (int i = 0; i < 3; ++i) col[i] = col[i] + att * T[i];
  }
  out[0] = col[0];
  out[1] = col[1];
  out[2] = col[2];
  out[3] = alpha;
}

// A stride of 0 returns the same element for any index, which lets one constant value stand in for
// a per-vertex array.
const float* at(const uint8_t* base, uint32_t stride, uint32_t index) {
  return reinterpret_cast<const float*>(base + size_t(stride) * index);
}

// The run walk shared by the lighting procedures.
void lightRuns(NContext* c, NPipeStage* node, LightProc proc) {
  CommonPipeData& cpd = *node->pCommonPipeData;
  bool object = c->d.objectSpaceLighting != 0;
  // Positions, normals, viewer and lights must share one space. The objectSpaceLighting flag that
  // moved the viewer and lights therefore also selects the raw input arrays here; otherwise the
  // eye-space results of the earlier stages are read.
  const uint8_t* pos = object ? cpd.position : reinterpret_cast<const uint8_t*>(cpd.eyeCoords);
  uint32_t posStride = object ? cpd.positionStride : 16;
  const uint8_t* nrm = object ? cpd.normal : reinterpret_cast<const uint8_t*>(cpd.eyeNormals);
  // The same stride steps the input normals and the eye normals, so the stage that fills
  // eyeNormals has to keep the input's spacing.
  uint32_t nrmStride = cpd.normalStride;
  bool single = node->singleColor != 0;
  forEachRun(cpd, [&](const NRunStep& r) {
    if (r.type == 4 || r.n == 0) return;
    bool front = r.type == 2;
    NPipeStage* face = front ? node->frontNode : node->backNode;
    const PipeColorRecord& rec = *face->color;
    // Back faces can share the front's normals, so they are lit with the normal reversed when
    // backLighting is 1.
    bool negate = !front && node->backNode->backLighting == 1;
    FaceConst k{static_cast<const float*>(rec.sceneColor),
                static_cast<const float(*)[4]>(rec.ambientProducts),
                static_cast<const float(*)[4]>(rec.diffuseProducts),
                static_cast<const float(*)[4]>(rec.specularProducts),
                rec.specularIndex ? *static_cast<const uint32_t*>(rec.specularIndex) : 0};
    auto lightOne = [&](uint32_t vi, float* out) {
      VertexInput in;
      std::memcpy(in.P, at(pos, posStride, vi), 12);
      std::memcpy(in.N, at(nrm, nrmStride, vi), 12);
      if (negate)
        for (float& f : in.N) f = -f;
      // Built for the constant forms as well: shininess is read here and alpha comes from the
      // diffuse material, so these pointers must be valid in every form.
      Material m{at(rec.emission, rec.emissionStride, vi), at(rec.ambient, rec.ambientStride, vi),
                 at(rec.diffuse, rec.diffuseStride, vi), at(rec.specular, rec.specularStride, vi),
                 *at(rec.shininess, rec.shininessStride, vi)};
      lightVertex(c, proc, in, &m, &k, m.diffuse[3], out);
    };
    // With a single colour, one light sum serves the run and its 16 bytes are copied to each
    // colour slot.
    if (single) {
      // The provoking vertex: V0 for a polygon, the run's last vertex otherwise.
      uint32_t vi = cpd.opcode == 66 ? 0 : r.vertexIndex + r.n - 1;
      float col[4];
      lightOne(vi, col);
      for (uint32_t j = 0; j < r.n; ++j) std::memcpy(cpd.vertexColors[r.colorIndex + j], col, 16);
      return;
    }
    for (uint32_t j = 0; j < r.n; ++j) lightOne(r.vertexIndex + j, cpd.vertexColors[r.colorIndex + j]);
  });
  // The last run visited sets total, so this relies on runs being laid out in rising colorIndex
  // order. One clamp then covers the colours from 0 to the end of that run, before the next stage
  // reads them.
  uint32_t total = 0;
  forEachRun(cpd, [&](const NRunStep& r) { total = r.colorIndex + r.n; });
  if (total) _NClampColors(cpd.vertexColors, total);
  node->next[13](c, node);
}

void indexCopy(NContext* c, NPipeStage* node) {
  CommonPipeData& cpd = *node->pCommonPipeData;
  const PipeColorRecord& rec = *node->color;
  const uint8_t* src = rec.colorInUse ? *rec.colorInUse : nullptr;
  forEachRun(cpd, [&](const NRunStep& r) {
    if (r.type == 4 || !src) return;
    for (uint32_t j = 0; j < r.n; ++j) {
      float* o = cpd.vertexColors[r.colorIndex + j];
      // A colour index is one 4-byte value, kept in the first component with the other three
      // cleared. It is not clamped, as an index may well be above 1.
      std::memcpy(o, at(src, rec.strideInUse, r.vertexIndex + j), 4);
      o[1] = o[2] = o[3] = 0.0f;
    }
  });
  node->next[13](c, node);
}

float clampAlpha(float a) {
  uint32_t w = asWord(a);
  if (w == 0x80000000u) return a;
  if (a > 1.0f) return 1.0f;
  if (a < 0.0f) return 0.0f;
  return a;
}

}  // namespace

// Compares float bits as unsigned integers, so one test catches values above 1.0 (0x3f800000) and
// anything with the sign bit set. 1.5 is 0x3fc00000 and becomes 1; -0.25 is 0xbe800000 and becomes
// 0; 0.5 is 0x3f000000 and stays. Alpha is left alone.
void _NClampColors(float (*e)[4], uint32_t count) {
  for (uint32_t i = 0; i < count; ++i)
    for (int k = 0; k < 3; ++k) {
      uint32_t w = asWord(e[i][k]);
      if (w > 0x3f800000u) e[i][k] = (w & 0x80000000u) ? 0.0f : 1.0f;
    }
}

void _NvpLightSimple(NContext* c, NPipeStage* s) { lightRuns(c, s, LightProc::Simple); }
void _NvpLightGeneral(NContext* c, NPipeStage* s) { lightRuns(c, s, LightProc::General); }
void _NvpLightSimpleConst(NContext* c, NPipeStage* s) { lightRuns(c, s, LightProc::SimpleConst); }
void _NvpLightGeneralConst(NContext* c, NPipeStage* s) { lightRuns(c, s, LightProc::GeneralConst); }
void _NvpLightIndexForward(NContext* c, NPipeStage* s) { indexCopy(c, s); }
void _NvpIndexCopy(NContext* c, NPipeStage* s) { indexCopy(c, s); }

void _NvpColorCopy(NContext* c, NPipeStage* node) {
  CommonPipeData& cpd = *node->pCommonPipeData;
  const PipeColorRecord& rec = *node->color;
  const uint8_t* src = rec.colorInUse ? *rec.colorInUse : nullptr;
  bool rgba = (cpd.mask & (1u << 6)) != 0;
  float currentAlpha = attrFloat(c, 53, 3);
  forEachRun(cpd, [&](const NRunStep& r) {
    if (!src) return;
    for (uint32_t j = 0; j < r.n; ++j) {
      const float* in = at(src, rec.strideInUse, r.vertexIndex + j);
      float* o = cpd.vertexColors[r.colorIndex + j];
      o[0] = in[0];
      o[1] = in[1];
      o[2] = in[2];
      // Without mask bit 6 the input's fourth component is not used, and alpha comes from the
      // current colour attribute instead. _NClampColors skips alpha, hence the separate clamp for
      // input alpha.
      o[3] = rgba ? clampAlpha(in[3]) : currentAlpha;
    }
    _NClampColors(cpd.vertexColors + r.colorIndex, r.n);
  });
  node->next[13](c, node);
}

// Colour material: the named properties read the colour in use.
namespace {
// Attribute 78 holds the front face's properties in bits 0-3 and the back face's in bits 4-7; bits
// limits the change to what the calling procedure handles. With mode 0x60 and bits 0x6, the front
// is untouched and the back's ambient and diffuse are redirected. The stride moves with the
// pointer, so a per-vertex colour becomes a per-vertex material.
void pointAtColor(NContext* c, NPipeStage* node, uint32_t bits) {
  uint32_t mode = attrWord(c, 78);
  auto apply = [&](PipeColorRecord& r, uint32_t faceBits) {
    const uint8_t* p = r.colorInUse ? *r.colorInUse : nullptr;
    uint32_t stride = r.strideInUse;
    if (faceBits & 0x1) { r.emission = p; r.emissionStride = stride; }
    if (faceBits & 0x2) { r.ambient = p; r.ambientStride = stride; }
    if (faceBits & 0x4) { r.diffuse = p; r.diffuseStride = stride; }
    if (faceBits & 0x8) { r.specular = p; r.specularStride = stride; }
  };
  if (mode & bits) apply(*node->frontNode->color, bits & mode);
  if (mode & (bits << 4)) apply(*node->backNode->color, (mode >> 4) & bits);
  node->next[35](c, node);
}
}  // namespace

void emissionColMatProc(NContext* c, NPipeStage* s) { pointAtColor(c, s, 0x1); }
void ambientColMatProc(NContext* c, NPipeStage* s) { pointAtColor(c, s, 0x2); }
void diffuseColMatProc(NContext* c, NPipeStage* s) { pointAtColor(c, s, 0x4); }
void ambDiffColMatProc(NContext* c, NPipeStage* s) { pointAtColor(c, s, 0x6); }
void specularColMatProc(NContext* c, NPipeStage* s) { pointAtColor(c, s, 0x8); }
void fakeColMatProc(NContext* c, NPipeStage* s) {
  _NDebugPrint("XXXXXXX fakeColMatProc: shouldn't get here\n");
  _NAbort(c, s);
}

// The case values are the same property bits pointAtColor takes, so 6 is ambient (2) plus diffuse
// (4). Zero leaves stage table entry 35 as it was; an unlisted combination installs the aborting
// procedure.
void _NValColorMaterial(NContext*, NPipeStage* node) {
  NStageProc p;
  switch (node->colorMaterial) {
    case 0: return;
    case 1: p = emissionColMatProc; break;
    case 2: p = ambientColMatProc; break;
    case 4: p = diffuseColMatProc; break;
    case 6: p = ambDiffColMatProc; break;
    case 8: p = specularColMatProc; break;
    default: p = fakeColMatProc; break;
  }
  stageTable()[35] = p;
}

// Validation.
int _NRowsOrthogonal(const float* g) {
  // The tolerance is relative, so a uniform scale does not affect the verdict: with g[0] = 4,
  // off-diagonal terms up to 0.04 pass.
  float t = 0.01f * std::fabs(g[0]);
  for (int idx : {1, 2, 4, 6, 8, 9})
    if (g[idx] < -t || g[idx] > t) return 0;
  return 1;
}

int _NRowsEqualLength(const float* g) {
  float t = 0.01f * std::fabs(g[0]);
  return (std::fabs(g[0] - g[5]) <= t && std::fabs(g[5] - g[10]) <= t) ? 1 : 0;
}

// Starts from yes and withdraws it on any obstacle. Object-space lighting keeps angles right only
// if the modelview is affine with orthogonal rows of equal length, that is, a rotation or
// reflection with one uniform scale. Run this before the viewer and light validation, which both
// read the flag.
void _NValObjectSpaceLighting(NContext* c) {
  NDerivedState& d = c->d;
  d.objectSpaceLighting = 1;
  uint32_t mask = d.currentPipe ? d.currentPipe->common.mask : 0;
  if (mask & 0x10) {
    d.compositeAffine = 0;
    d.objectSpaceLighting = 0;
  } else if (mask & 0x4) {
    d.objectSpaceLighting = 0;
  }
  if (attrWord(c, 79) != 1) d.objectSpaceLighting = 0;
  if (!d.objectSpaceLighting) return;
  float T[16], G[16];
  _NCopyMatrix(stackTop(c, 0), T);
  if (!d.modelviewAffine) {
    d.objectSpaceLighting = 0;
    return;
  }
  _NMatrixRowGram(T, G);
  if (!_NRowsOrthogonal(G) || !_NRowsEqualLength(G)) {
    d.objectSpaceLighting = 0;
    return;
  }
  float q = G[0];
  uint32_t w = asWord(q);
  // The two bit patterns are 0.99 and 1.01; a squared scale between them is taken as exactly 1.
  // Otherwise q / sqrt(q) gives the scale itself, so q = 4 yields 2.
  d.modelviewScale = (w > 0x3f7d70a4u && w < 0x3f8147aeu) ? 1.0f : q * _NInvSqrt(q);
}

// Gives the eye-space viewer: the direction (0, 0, 1, 0) when the attribute is 2, otherwise the
// point (0, 0, 0, 1) at the eye, with localFlag telling which.
void _NValViewer(NContext*, float* viewer, uint32_t* localFlag, uint32_t localViewerAttr) {
  bool infinite = localViewerAttr == 2;
  viewer[0] = viewer[1] = 0.0f;
  viewer[2] = infinite ? 1.0f : 0.0f;
  viewer[3] = infinite ? 0.0f : 1.0f;
  *localFlag = infinite ? 0 : 1;
}

void _NViewerToObjectSpace(NContext* c, float* viewer, uint32_t localFlag) {
  NDerivedState& d = c->d;
  float v[3];
  if (localFlag) {
    if (d.matrixChanged[0]) {
      d.matrixChanged[0] = 0;
      d.inverseValid = _NInvertMatrix(d.modelview, d.inverseModelview);
    }
    _NAffinePoint3(d.inverseModelview, viewer, v);
  } else {
    // A direction needs no inverse here. With orthogonal rows of equal length the transpose
    // matches the inverse apart from scale, and the normalise removes that scale.
    _NVec3TimesMatrix(viewer, v, d.modelview);
    _NVec3Normalize(v);
  }
  std::memcpy(viewer, v, sizeof v);
}

void _NValViewerState(NContext* c) {
  NDerivedState& d = c->d;
  _NValViewer(c, d.viewer, &d.localViewer, attrWord(c, 80));
  if (d.objectSpaceLighting) _NViewerToObjectSpace(c, d.viewer, d.localViewer);
  for (int i = 0; i < 3; ++i) d.halfViewer[i] = 0.5f * d.viewer[i];
}

void _NValLightPositions(NContext* c) {
  NDerivedState& d = c->d;
  d.enabledLights = nullptr;
  std::memcpy(d.modelAmbient, attrPtr(c, 87), 16);
  d.allLightsSimple = 1;
  if (!d.lightDerived || !d.lights) return;
  uint32_t n = std::min(d.lightCount, d.lightEnableCount);
  n = std::min(n, d.lightCapacity);
  // Appending through tail keeps the list in light-number order, while slot packs the enabled
  // lights without gaps in lightDerived.
  NLightState** tail = &d.enabledLights;
  uint32_t slot = 0;
  for (uint32_t i = 0; i < n; ++i) {
    if (!d.lightEnables || d.lightEnables[i] == 0) continue;
    NLightState& L = d.lightDerived[slot++];
    // Copies the whole record over the fields starting at type, so those fields must keep the
    // layout of NLightRecord.
    std::memcpy(&L.type, d.lights[i].w, sizeof(NLightRecord));
    L.next = nullptr;
    float k0 = L.attenuation[0];
    bool unit = asWord(k0) == 0x3f800000u && zeroSignless(L.attenuation[1]) &&
                zeroSignless(L.attenuation[2]);
    // Factors 1, 0, 0 never change the result, so they are marked with -1 and lightVertex skips
    // the division. Otherwise the switch carries the constant factor itself.
    L.attenuationSwitch = unit ? -1.0f : k0;
    if (asWord(L.cutoffCosine) == asWord(180.0f)) {
      L.cutoffCosine = -1.0f;
    } else {
      float sd[3];
      // The direction is reversed to point at the light, as lightVertex compares it with the
      // vertex-to-light vector. The cutoff changes from degrees to a cosine, so 60 becomes about
      // 0.5; the 180 case above uses -1 to mean no cone.
      _NVec3Scale(-1.0f, L.spotDirection, sd);
      _NVec3Normalize(sd);
      std::memcpy(L.spotDirection, sd, sizeof sd);
      L.cutoffCosine = _NCos(L.cutoffCosine * 0.017453292f);
      d.allLightsSimple = 0;
    }
    if (zeroSignless(L.position[3]))
      _NVec3Normalize(L.position);
    else
      d.allLightsSimple = 0;
    if (L.type != 1) {
      if (d.objectSpaceLighting == 1) {
        float s = d.modelviewScale;
        // Distances will be measured in object space, where they are shorter by the scale s. With
        // s = 2, an eye distance of 6 is 3 there, and k1 * 2 * 3 and k2 * 4 * 9 match the original
        // k1 * 6 and k2 * 36.
        L.attenuation[1] = L.attenuation[1] * s;
        L.attenuation[2] = L.attenuation[2] * s * s;
      }
      *tail = &L;
      tail = &L.next;
    }
  }
  if (d.objectSpaceLighting) {
    for (NLightState* L = d.enabledLights; L; L = L->next) {
      if (L->type != 1 && L->type != 3) {
        float v[3];
        _NVec3TimesMatrix(L->spotDirection, v, d.modelview);
        _NVec3Normalize(v);
        std::memcpy(L->spotDirection, v, sizeof v);
      }
      if (L->type != 2 && L->type != 1) {
        if (zeroSignless(L->position[3])) {
          float v[3];
          _NVec3TimesMatrix(L->position, v, d.modelview);
          _NVec3Normalize(v);
          std::memcpy(L->position, v, sizeof v);
        } else {
          refreshInverse(c);
          float v[4];
          _NMatrixVec4(L->position, v, d.inverseModelview);
          // lightVertex subtracts the vertex from x, y, z without dividing by w, so w has to be 1:
          // (4, 2, 6, 2) becomes (2, 1, 3, 1). A zero w is left alone, as the division would give
          // infinities.
          if (!zeroSignless(v[3]) && asWord(v[3]) != 0x3f800000u) {
            float r = 1.0f / v[3];
            v[0] = v[0] * r;
            v[1] = v[1] * r;
            v[2] = v[2] * r;
            v[3] = 1.0f;
            _NDebugPrint("model space light pos.w not equal to 1.0f\n");
          }
          std::memcpy(L->position, v, sizeof v);
        }
      }
    }
  }
  // Comes last because the products are built from the finished list.
  if (d.dirty & NDIRTY_LIGHTS) _NValLightProducts(c);
}

void _NValLightProducts(NContext* c) {
  NDerivedState& d = c->d;
  struct Face {
    bool skip;
    uint32_t shininess, ambient, emission, diffuse, specular;
  } faces[2] = {
      {d.frontCulled && attrWord(c, 47) != 0, 63, 60, 59, 61, 62},
      {d.backCulled != 0, 72, 69, 68, 70, 71},
  };
  // A culled face is skipped and keeps its old values. For the rest, the scene colour gathers what
  // no light affects: model ambient 0.2 times material ambient 0.5 plus emission 0.1 gives 0.2.
  for (int f = 0; f < 2; ++f) {
    const Face& F = faces[f];
    if (F.skip) continue;
    d.specularIndex[f] = rampIndex(attrFloat(c, F.shininess));
    const float* am = attrFloats(c, F.ambient);
    const float* em = attrFloats(c, F.emission);
    const float* dm = attrFloats(c, F.diffuse);
    const float* sm = attrFloats(c, F.specular);
    const float* ma = attrFloats(c, 87);
    for (int i = 0; i < 3; ++i) d.sceneColor[f][i] = ma[i] * am[i] + em[i];
    uint32_t li = 0;
    for (const NLightState* L = d.enabledLights; L && li < 34; L = L->next, ++li)
      for (int i = 0; i < 3; ++i) {
        d.ambientProducts[f][li][i] = L->ambient[i] * am[i];
        d.diffuseProducts[f][li][i] = L->diffuse[i] * dm[i];
        d.specularProducts[f][li][i] = L->specular[i] * sm[i];
      }
  }
}

void _NValPickLightProc(NContext* c, NPrimPipe* pp) {
  NStageProc p;
  if (attrWord(c, 79) == 1) {
    if (attrWord(c, 88) != 0) {
      p = _NvpLightIndexForward;
    } else {
      // Both colour and material must be constant over the primitive, since precomputed products
      // cannot follow a value that changes per vertex. allLightsSimple must already be set by
      // _NValLightPositions.
      bool constant = pp->colorConstant == 1 && pp->materialConstant == 1;
      if (c->d.allLightsSimple == 1)
        p = constant ? _NvpLightSimpleConst : _NvpLightSimple;
      else
        p = constant ? _NvpLightGeneralConst : _NvpLightGeneral;
    }
  } else {
    p = colorIndexMode(c) ? _NvpIndexCopy : _NvpColorCopy;
  }
  // Compared before the assignment below replaces the old procedure. A switch to a constant form
  // rebuilds the products, which lightVertex does not read in the per-vertex forms.
  bool changed = pp->frontColorProc != p;
  pp->frontColorProc = pp->backColorProc = p;
  if (changed && (p == _NvpLightSimpleConst || p == _NvpLightGeneralConst)) _NValLightProducts(c);
}

void _NValLightingXformProcs(NContext* c) {
  NDerivedState& d = c->d;
  bool normalize = attrWord(c, 46) == 1;
  if (!d.objectSpaceLighting) {
    refreshInverse(c);
    // lightRuns reads eye coordinates and eye normals in this mode, so both stages get a
    // procedure. The object-space branch needs neither transform, and at most renormalises the
    // input normals.
    d.stage7Proc = _NvpXformEye3;
    d.stage8Proc = (attrWord(c, 76) == 1 && !normalize) ? _NvpXformNormals : _NvpXformNormalsUnit;
  } else {
    d.stage7Proc = nullptr;
    // Packet and array primitives alike are renormalised.
    if (attrWord(c, 76) == 1 && normalize) {
      refreshInverse(c);
      d.stage8Proc = _NvpRenormalizeNormals;
    } else {
      d.stage8Proc = nullptr;
    }
  }
}

void _NValVertexProcs(NContext* c, NPrimPipe* pp, uint32_t) {
  _NValPickLightProc(c, pp);
  if (attrWord(c, 79) == 1) {
    _NValLightingXformProcs(c);
  } else {
    c->d.stage7Proc = nullptr;
    c->d.stage8Proc = nullptr;
  }
  // Any enabled coordinate generated from eye coordinates needs them.
  for (uint32_t i = 0; i < 4; ++i) {
    uint32_t mode = attrWord(c, 42 + i);
    // This loop has to follow the lighting choice, which may have set stage 7 to null. Lighting
    // itself is unaffected, because lightRuns chooses its positions by objectSpaceLighting and not
    // by this stage.
    if (attrWord(c, 38 + i) == 1 && (mode == 1 || mode == 2)) c->d.stage7Proc = _NvpXformEye3;
  }
}
