// Vertex transform and window mapping: clip and window coordinates with view-volume
// codes, eye coordinates, normals, texture coordinates, and the refresh stages.
#include <cmath>

#include "hw/qxpacket.h"
#include "ninternal.h"
#include "nmath.h"
#include "runwalk.h"

// Vertex stages that run over one batch described by the CommonPipeData a node points to, fill its
// per-vertex arrays, and hand on through a slot of the node's next table. Window stages turn
// positions into clip coordinates, window integers and six-bit outside codes, and leave the OR and
// AND of those codes in these two globals before the next stage runs. Eye, normal and texture
// stages fill eyeCoords, eyeNormals and texCoords; texture generation reads eyeCoords, and the
// texture matrix rewrites texCoords in place, so the stages filling those arrays must come first.
// Stages that redirect a shared pointer or stride do so only around the next call and then put it
// back. The last part repeats rendering per clip rectangle and replays the final vertex to the
// fetch stages.
uint32_t clipCodesOr = 0;
uint32_t clipCodesAnd = 0;

namespace {

// Masking off the sign bit makes plus and minus zero both count as zero; denormals do not.
bool isZero(float f) { return (asWord(f) & 0x7fffffffu) == 0; }

// Reads a position of the given size (2, 3 or 4 components); missing z is 0, w is 1.
void readPosition(const uint8_t* p, int size, float* v) {
  // The defaults go in before the copy, so a size of 2 keeps z = 0 and w = 1, a size of 3 keeps
  // only w, and a size of 4 overwrites both.
  v[2] = 0.0f;
  v[3] = 1.0f;
  std::memcpy(v, p, size_t(size) * 4);
}

// Bit 0x4 is tested first and wins over 0x10; with neither set the position has three components.
int positionSize(uint32_t mask) { return (mask & 0x4) ? 2 : (mask & 0x10) ? 4 : 3; }

// Each output is the dot product of four consecutive matrix words with v. The input is read again
// after o[0] is written, so o and v must not overlap.
void mat4(const float* m, const float* v, float* o) {
  for (int i = 0; i < 4; ++i) o[i] = m[4 * i] * v[0] + m[4 * i + 1] * v[1] + m[4 * i + 2] * v[2] + m[4 * i + 3] * v[3];
}

void storeWindow(NWindowVertex& w, const float* clip) {
  // A zero w gives a factor of 0, so the window position becomes 0, 0, 0 instead of a division by
  // zero. Otherwise clip (8, 4, 2, 2) gives inv 0.5 and window 4, 2, 1.
  float inv = isZero(clip[3]) ? 0.0f : 1.0f / clip[3];
  w.x = _NTruncToInt(clip[0] * inv);
  w.y = _NTruncToInt(clip[1] * inv);
  w.z = _NTruncToInt(clip[2] * inv);
}

// Clip coordinates from matrix m applied to each position; window integers and codes.
void generalWindow(NContext* c, NPipeStage* node, const float* m, int size, bool affine) {
  CommonPipeData& cpd = *node->pCommonPipeData;
  // 63 has all six plane bits set, the neutral start for an AND. Codes 1 and 5 end as OR 5 (some
  // vertex is outside) and AND 1 (all vertices are outside plane 1). An empty run leaves 0 and 63.
  uint32_t orCodes = 0, andCodes = 63;
  const uint8_t* p = cpd.position;
  for (uint32_t v = 0; v < cpd.runVertexCount; ++v, p += cpd.positionStride) {
    float in[4];
    readPosition(p, size, in);
    float* clip = cpd.clipCoords[v];
    mat4(m, in, clip);
    storeWindow(cpd.windowVertices[v], clip);
    uint32_t code = affine ? _NClipCodeAffine(c, clip) : _NClipCodeProjective(c, clip);
    cpd.clipCodes[v] = code;
    orCodes |= code;
    andCodes &= code;
  }
  // The totals are stored only after the whole run, and the callers invoke next[6] afterwards, so
  // the next stage sees finished values.
  clipCodesOr = orCodes;
  clipCodesAnd = andCodes;
}

// The integer box holds the three minimums and then the three maximums, unlike windowBox, which
// alternates minimum and maximum per axis. Both bounds are inclusive.
bool insideBox(const int32_t* box, const NWindowVertex& w) {
  return box[0] <= w.x && w.x <= box[3] && box[1] <= w.y && w.y <= box[4] && box[2] <= w.z &&
         w.z <= box[5];
}

void eyeStage(NContext* c, NPipeStage* node, const float* m, int size, bool divide) {
  CommonPipeData& cpd = *node->pCommonPipeData;
  const uint8_t* p = cpd.position;
  for (uint32_t v = 0; v < cpd.runVertexCount; ++v, p += cpd.positionStride) {
    float in[4];
    readPosition(p, size, in);
    float* e = cpd.eyeCoords[v];
    mat4(m, in, e);
    // With divide the eye position is scaled to w = 1; without it the w from the matrix stays in
    // e[3].
    if (divide) {
      float w = e[3];
      e[0] = e[0] / w;
      e[1] = e[1] / w;
      e[2] = e[2] / w;
      e[3] = 1.0f;
    }
  }
  (void)c;
}

// Multiplies by the transpose of what mat4 would apply. Used with the inverse modelview this is
// the inverse transpose, which keeps normals perpendicular under uneven scaling: if the modelview
// doubles x, N[0] is 0.5 and a normal x of 1 becomes 0.5.
void normalTimes(const float* n, const float* N, float* o) {
  o[0] = n[0] * N[0] + n[1] * N[4] + n[2] * N[8];
  o[1] = n[0] * N[1] + n[1] * N[5] + n[2] * N[9];
  o[2] = n[0] * N[2] + n[1] * N[6] + n[2] * N[10];
}

// Bit 0x100 or an opcode below 67 means one normal per vertex; otherwise one normal per primitive
// is enough.
uint32_t normalCount(const CommonPipeData& cpd) {
  return ((cpd.mask & 0x100) || cpd.opcode < 67) ? cpd.runVertexCount : cpd.primitiveCount;
}

void xformNormals(NContext* c, NPipeStage* node, bool unit) {
  CommonPipeData& cpd = *node->pCommonPipeData;
  // The refresh has to come before the matrix is read below, or normals would use the inverse of
  // an earlier modelview.
  if (c->d.matrixChanged[0]) _NRefreshInverseModelview(c);
  const float* N = c->d.inverseModelview;
  const uint8_t* p = cpd.normal;
  // The clamp keeps writes to eyeNormals within kChunkEntries.
  uint32_t n = std::min<uint32_t>(normalCount(cpd), kChunkEntries);
  for (uint32_t v = 0; v < n; ++v, p += cpd.normalStride) {
    float in[3];
    std::memcpy(in, p, 12);
    float* o = cpd.eyeNormals[v];
    normalTimes(in, N, o);
    if (unit) {
      // Scaling by the reciprocal root of the squared length gives unit length: (0, 3, 4) has 25,
      // so the factor is 0.2 and the result (0, 0.6, 0.8).
      float s = _NInvSqrt(o[0] * o[0] + o[1] * o[1] + o[2] * o[2]);
      o[0] = o[0] * s;
      o[1] = o[1] * s;
      o[2] = o[2] * s;
    }
  }
  // next[8] sees the stride of the packed results, 12 bytes per normal, or 0 when the run carries
  // no normals of its own. With object-space lighting the source stride stays in force. The saved
  // value returns afterwards because later stages still step through the source.
  uint32_t saved = cpd.normalStride;
  bool keep = c->d.objectSpaceLighting != 0;
  if (!keep) cpd.normalStride = (cpd.mask & 0x100) ? 12 : 0;
  node->next[8](c, node);
  cpd.normalStride = saved;
}

const uint8_t* texSource(NContext* c, const CommonPipeData& cpd, uint32_t* stride) {
  // Without texture coordinates in the run, the current value in attribute 57 serves them all:
  // stride 0 makes the caller's loop read the same four floats for each vertex.
  if (cpd.mask & 0x400) {
    *stride = cpd.texCoordStride;
    return cpd.texCoord;
  }
  *stride = 0;
  return reinterpret_cast<const uint8_t*>(attrPtr(c, 57));
}

float dot4(const float* a, const float* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2] + a[3] * b[3]; }

}  // namespace

// Compares against the box multiplied by W, so no division is needed and a point exactly on a
// plane counts as inside. With b[1] = 640, W = 2 and X = 1300, 1300 - 1280 is above 0 and sets bit
// 2. With a negative W and b[0] < b[1], at least one x bit is set, so such points never pass as
// inside.
uint32_t _NClipCodeProjective(const NContext* c, const float* clip) {
  const float* b = c->d.windowBox;
  float X = clip[0], Y = clip[1], Z = clip[2], W = clip[3];
  // W = 0 has no window position, so the vertex counts as outside all six planes.
  if (isZero(W)) return 63;
  uint32_t code = 0;
  if (b[0] * W - X > 0.0f) code |= 1;
  if (X - b[1] * W > 0.0f) code |= 2;
  if (b[2] * W - Y > 0.0f) code |= 4;
  if (Y - b[3] * W > 0.0f) code |= 8;
  if (b[4] * W - Z > 0.0f) code |= 16;
  if (Z - b[5] * W > 0.0f) code |= 32;
  return code;
}

// Same bit order as the projective test but with W taken as 1; clip[3] is not read.
uint32_t _NClipCodeAffine(const NContext* c, const float* clip) {
  const float* b = c->d.windowBox;
  float X = clip[0], Y = clip[1], Z = clip[2];
  uint32_t code = 0;
  if (b[0] - X > 0.0f) code |= 1;
  if (X - b[1] > 0.0f) code |= 2;
  if (b[2] - Y > 0.0f) code |= 4;
  if (Y - b[3] > 0.0f) code |= 8;
  if (b[4] - Z > 0.0f) code |= 16;
  if (Z - b[5] > 0.0f) code |= 32;
  return code;
}

// The position size is fixed by the entry point and not taken from the mask, so the stage selected
// must match the positions bound.
void _NvpXformWindowClip(NContext* c, NPipeStage* s) {
  generalWindow(c, s, c->d.composite, 3, false);
  s->next[6](c, s);
}
void _NvpXformWindowClipAffine(NContext* c, NPipeStage* s) {
  generalWindow(c, s, c->d.composite, 3, true);
  s->next[6](c, s);
}
void _NvpXformWindowClip2(NContext* c, NPipeStage* s) {
  generalWindow(c, s, c->d.composite, 2, false);
  s->next[6](c, s);
}
void _NvpXformWindowClip4(NContext* c, NPipeStage* s) {
  generalWindow(c, s, c->d.composite, 4, false);
  s->next[6](c, s);
}

// Fallback of the projective fast path: general codes, and the float quotients too.
void _NvpXformWindowGeneral(NContext* c, NPipeStage* s) {
  CommonPipeData& cpd = *s->pCommonPipeData;
  const float* m = c->d.composite;
  uint32_t orCodes = 0, andCodes = 63;
  const uint8_t* p = cpd.position;
  for (uint32_t v = 0; v < cpd.runVertexCount; ++v, p += cpd.positionStride) {
    float in[4];
    readPosition(p, 3, in);
    float* clip = cpd.clipCoords[v];
    mat4(m, in, clip);
    float inv = asWord(clip[3]) == 0 ? 0.0f : 1.0f / clip[3];
    NWindowVertex& w = cpd.windowVertices[v];
    // The float quotients are kept beside the integers, and the integers are made from those same
    // floats so the two agree.
    w.fx = clip[0] * inv;
    w.fy = clip[1] * inv;
    w.fz = clip[2] * inv;
    w.x = _NTruncToInt(w.fx);
    w.y = _NTruncToInt(w.fy);
    w.z = _NTruncToInt(w.fz);
    uint32_t code = _NClipCodeProjective(c, clip);
    cpd.clipCodes[v] = code;
    orCodes |= code;
    andCodes &= code;
  }
  clipCodesOr = orCodes;
  clipCodesAnd = andCodes;
}

// Fallback of the affine fast path: codes against the integer box taken as floats.
void _NvpXformWindowAffine(NContext* c, NPipeStage* s) {
  CommonPipeData& cpd = *s->pCommonPipeData;
  const float* m = c->d.composite;
  const int32_t* ib = c->d.windowBoxInt;
  float box[6];
  // Converted once before the loop; the order stays three minimums, then three maximums, hence the
  // pairs 0 and 3, 1 and 4, 2 and 5 below.
  for (int i = 0; i < 6; ++i) box[i] = float(ib[i]);
  uint32_t orCodes = 0, andCodes = 63;
  const uint8_t* p = cpd.position;
  for (uint32_t v = 0; v < cpd.runVertexCount; ++v, p += cpd.positionStride) {
    float in[4];
    readPosition(p, 3, in);
    float* clip = cpd.clipCoords[v];
    mat4(m, in, clip);
    // Forced to exactly 1 so that a later reader of clip w, such as the texture matrix, gets 1 / W
    // = 1.
    clip[3] = 1.0f;
    NWindowVertex& w = cpd.windowVertices[v];
    w.x = _NTruncToInt(clip[0]);
    w.y = _NTruncToInt(clip[1]);
    w.z = _NTruncToInt(clip[2]);
    uint32_t code = 0;
    if (box[0] > clip[0]) code |= 1;
    // The negated form also catches NaN, for which any comparison is false: a vertex with NaN in
    // all three coordinates gets 2 + 8 + 32 = 42 instead of passing as inside.
    if (!(box[3] >= clip[0])) code |= 2;
    if (box[1] > clip[1]) code |= 4;
    if (!(box[4] >= clip[1])) code |= 8;
    if (box[2] > clip[2]) code |= 16;
    if (!(box[5] >= clip[2])) code |= 32;
    cpd.clipCodes[v] = code;
    orCodes |= code;
    andCodes &= code;
  }
  clipCodesOr = orCodes;
  clipCodesAnd = andCodes;
}

namespace {
// One pass storing and testing integers; on the first vertex outside, the fallback.
void fastWindow(NContext* c, NPipeStage* s, bool projective) {
  // Bets that the whole run is inside the box. When that holds, only window integers and the two
  // totals are written; clipCoords and clipCodes keep their earlier contents, so later stages must
  // not rely on them when the totals are 0.
  CommonPipeData& cpd = *s->pCommonPipeData;
  const float* m = c->d.composite;
  const int32_t* box = c->d.windowBoxInt;
  const uint8_t* p = cpd.position;
  for (uint32_t v = 0; v < cpd.runVertexCount; ++v, p += cpd.positionStride) {
    float in[3];
    std::memcpy(in, p, 12);
    // Positions have three components here with w taken as 1, which is why the fourth matrix
    // column is simply added.
    float X = m[0] * in[0] + m[1] * in[1] + m[2] * in[2] + m[3];
    float Y = m[4] * in[0] + m[5] * in[1] + m[6] * in[2] + m[7];
    float Z = m[8] * in[0] + m[9] * in[1] + m[10] * in[2] + m[11];
    NWindowVertex& w = cpd.windowVertices[v];
    if (projective) {
      float W = m[12] * in[0] + m[13] * in[1] + m[14] * in[2] + m[15];
      X = X / W;
      Y = Y / W;
      Z = Z / W;
    }
    w.x = _NTruncToInt(X);
    w.y = _NTruncToInt(Y);
    w.z = _NTruncToInt(Z);
    // The fallback starts over at vertex 0, because the vertices already passed have no clip
    // coordinates or codes yet. It does not call on itself, so next[6] is called here and the
    // return prevents a second call.
    if (!insideBox(box, w)) {
      if (projective)
        _NvpXformWindowGeneral(c, s);
      else
        _NvpXformWindowAffine(c, s);
      s->next[6](c, s);
      return;
    }
  }
  // Each vertex passed, so no outside bit exists. An empty run also ends here with both totals 0.
  clipCodesOr = 0;
  clipCodesAnd = 0;
  s->next[6](c, s);
}
}  // namespace

void _NvpXformWindowFast(NContext* c, NPipeStage* s) { fastWindow(c, s, false); }
void _NvpXformWindowFastProj(NContext* c, NPipeStage* s) { fastWindow(c, s, true); }

void _NvpXformEye2(NContext* c, NPipeStage* s) {
  eyeStage(c, s, c->d.modelview, 2, true);
  s->next[7](c, s);
}
void _NvpXformEye3(NContext* c, NPipeStage* s) {
  eyeStage(c, s, c->d.modelview, 3, true);
  s->next[7](c, s);
}
// Four-component positions keep their own w, so the eye result is not divided.
void _NvpXformEye4(NContext* c, NPipeStage* s) {
  eyeStage(c, s, c->d.modelview, 4, false);
  s->next[7](c, s);
}
void _NvpXformEyeClip2(NContext* c, NPipeStage* s) {
  eyeStage(c, s, c->d.objectMatrix2, 2, false);
  s->next[30](c, s);
}
void _NvpXformEyeClip3(NContext* c, NPipeStage* s) {
  eyeStage(c, s, c->d.objectMatrix2, 3, true);
  s->next[30](c, s);
}
void _NvpXformEyeClip4(NContext* c, NPipeStage* s) {
  eyeStage(c, s, c->d.objectMatrix2, 4, false);
  s->next[30](c, s);
}

// Starts from eyeCoords instead of the source positions, so a stage that fills them must have run
// for this batch.
void _NvpXformEyeToWindow(NContext* c, NPipeStage* s) {
  CommonPipeData& cpd = *s->pCommonPipeData;
  const float* m = c->d.projection2;
  uint32_t orCodes = 0, andCodes = 63;
  for (uint32_t v = 0; v < cpd.runVertexCount; ++v) {
    float* clip = cpd.clipCoords[v];
    mat4(m, cpd.eyeCoords[v], clip);
    storeWindow(cpd.windowVertices[v], clip);
    uint32_t code = _NClipCodeProjective(c, clip);
    cpd.clipCodes[v] = code;
    orCodes |= code;
    andCodes &= code;
  }
  clipCodesOr = orCodes;
  clipCodesAnd = andCodes;
  s->next[32](c, s);
}

void _NvpXformNormals(NContext* c, NPipeStage* s) { xformNormals(c, s, false); }
void _NvpXformNormalsUnit(NContext* c, NPipeStage* s) { xformNormals(c, s, true); }

// Object normals to unit length outside the 0.9 < L < 1.1 window of squared lengths.
void _NvpRenormalizeNormals(NContext* c, NPipeStage* s) {
  // No matrix is applied: eyeNormals ends up holding object-space normals of about unit length,
  // and the next stage reads them as if they were the source.
  CommonPipeData& cpd = *s->pCommonPipeData;
  auto one = [&](uint32_t v) {
    // Indices come from the run list as well as from a plain count, so the bound is checked for
    // each write.
    if (v >= kChunkEntries) return;
    float n[3];
    std::memcpy(n, cpd.normal + size_t(v) * cpd.normalStride, 12);
    float L = n[0] * n[0] + n[1] * n[1] + n[2] * n[2];
    float* o = cpd.eyeNormals[v];
    // The window is on the squared length, so lengths from about 0.95 to 1.05 are copied
    // unchanged. (0, 0, 1.04) has L = 1.0816 and is copied; (0, 0, 2) has L = 4 and is scaled by
    // 0.5.
    if (L > 0.9f && L < 1.1f) {
      std::memcpy(o, n, 12);
    } else {
      float r = _NInvSqrt(L);
      o[0] = n[0] * r;
      o[1] = n[1] * r;
      o[2] = n[2] * r;
    }
  };
  // A single shared normal is worked out once and then copied to each slot, because the stride
  // becomes 12 below and later stages will index it per vertex.
  if (cpd.normalStride == 0) {
    one(0);
    for (uint32_t v = 1; v < cpd.runVertexCount && v < kChunkEntries; ++v)
      std::memcpy(cpd.eyeNormals[v], cpd.eyeNormals[0], 12);
  } else {
    // Results go to the slot of their own vertex index, so they stay lined up with the other
    // per-vertex arrays whatever order the runs come in.
    forEachRun(cpd, [&](const NRunStep& r) {
      if (r.type == 4) return;
      for (uint32_t k = 0; k < r.n; ++k) one(r.vertexIndex + k);
    });
  }
  const uint8_t* savedNormal = cpd.normal;
  uint32_t savedStride = cpd.normalStride;
  // While next[8] runs, normal points to the unit copies and givenNormal to the caller's
  // originals. givenNormal is cleared afterwards, so a non-null value means the substitution is in
  // force.
  cpd.givenNormal = savedNormal;
  cpd.givenNormalStride = savedStride;
  cpd.normal = reinterpret_cast<const uint8_t*>(cpd.eyeNormals);
  cpd.normalStride = 12;
  s->next[8](c, s);
  cpd.normal = savedNormal;
  cpd.normalStride = savedStride;
  cpd.givenNormal = nullptr;
}

// Copies 16 bytes per vertex, so the source must hold four floats for each.
void _NvpTexCoordCopy(NContext* c, NPipeStage* s) {
  CommonPipeData& cpd = *s->pCommonPipeData;
  uint32_t stride;
  const uint8_t* src = texSource(c, cpd, &stride);
  for (uint32_t v = 0; v < cpd.runVertexCount && v < kChunkEntries; ++v, src += stride)
    std::memcpy(cpd.texCoords[v], src, 16);
  s->next[33](c, s);
}

// Each coordinate follows its own enable and mode; one not generated is copied.
void _NvpTexGen(NContext* c, NPipeStage* s) {
  CommonPipeData& cpd = *s->pCommonPipeData;
  uint32_t stride;
  const uint8_t* src = texSource(c, cpd, &stride);
  int size = positionSize(cpd.mask);
  bool sphere = false;
  // Only the first two coordinates can ask for the sphere map, and only when both enabled and in
  // mode 2. The normal work and the inverse matrix refresh are skipped otherwise.
  for (int i = 0; i < 2; ++i)
    if (attrWord(c, 38 + i) == 1 && attrWord(c, 42 + i) == 2) sphere = true;
  if (sphere && c->d.matrixChanged[0]) _NRefreshInverseModelview(c);
  const uint8_t* p = cpd.position;
  const uint8_t* np = cpd.normal;
  uint32_t n = std::min<uint32_t>(cpd.runVertexCount, kChunkEntries);
  for (uint32_t v = 0; v < n; ++v, src += stride, p += cpd.positionStride, np += cpd.normalStride) {
    float* out = cpd.texCoords[v];
    float in[4];
    std::memcpy(in, src, 16);
    float obj[4];
    readPosition(p, size, obj);
    const float* eye = cpd.eyeCoords[v];
    // This centre value stands when the reflection is exactly (0, 0, -1), where q is 0 and the
    // division below has no result.
    float sphereST[2] = {0.5f, 0.5f};
    if (sphere) {
      float nn[3], en[3];
      std::memcpy(nn, np, 12);
      normalTimes(nn, c->d.inverseModelview, en);
      float* dst = cpd.eyeNormals[v];
      std::memcpy(dst, en, 12);
      float lu = _NSqrt(eye[0] * eye[0] + eye[1] * eye[1] + eye[2] * eye[2]);
      float ln = _NSqrt(en[0] * en[0] + en[1] * en[1] + en[2] * en[2]);
      float u[3] = {eye[0] / lu, eye[1] / lu, eye[2] / lu};
      float m3[3] = {en[0] / ln, en[1] / ln, en[2] / ln};
      float d = m3[0] * u[0] + m3[1] * u[1] + m3[2] * u[2];
      // Reflects the unit eye vector about the unit normal. For u = (0, 0, -1) and a normal of
      // (0.707, 0, 0.707), d is -0.707 and r is (1, 0, 0); then q = 2, m = 2.83 and s = 1 / 2.83 +
      // 0.5, about 0.85.
      float r[3] = {u[0] - 2.0f * d * m3[0], u[1] - 2.0f * d * m3[1], u[2] - 2.0f * d * m3[2]};
      float q = r[0] * r[0] + r[1] * r[1] + (r[2] + 1.0f) * (r[2] + 1.0f);
      if (q != 0.0f) {
        float m = 2.0f * _NSqrt(q);
        sphereST[0] = r[0] / m + 0.5f;
        sphereST[1] = r[1] / m + 0.5f;
      }
    }
    for (int i = 0; i < 4; ++i) {
      if (attrWord(c, 38 + uint32_t(i)) != 1) {
        out[i] = in[i];
        continue;
      }
      // The mode comes from the derived copy, while the sphere test above reads attribute 42 + i.
      // The two must agree, or mode 2 here would return 0.5 without any reflection having been
      // computed.
      const NTexGenCopy& g = c->d.texGen[i];
      switch (g.mode) {
        case 0: out[i] = dot4(g.plane, obj); break;
        // Needs eyeCoords of this batch, as does the sphere map, so an eye stage has to come
        // first.
        case 1: out[i] = dot4(g.plane, eye); break;
        // The sphere map yields only two values; the third and fourth coordinates pass through.
        case 2: out[i] = i < 2 ? sphereST[i] : in[i]; break;
        default: out[i] = in[i]; break;
      }
    }
  }
  s->next[33](c, s);
}

namespace {
void texMatrix(NContext* c, NPipeStage* s, bool affine) {
  CommonPipeData& cpd = *s->pCommonPipeData;
  const float* T = stackTop(c, 3);
  uint32_t n = std::min<uint32_t>(cpd.runVertexCount, kChunkEntries);
  bool feedback = attrWord(c, 34) == 2;
  for (uint32_t v = 0; v < n; ++v) {
    float* t = cpd.texCoords[v];
    // The result overwrites t, so the inputs are copied first; otherwise the second row would see
    // the new t[0].
    float in[4] = {t[0], t[1], t[2], t[3]};
    t[0] = T[0] * in[0] + T[1] * in[1] + T[2] * in[2] + T[3] * in[3];
    t[1] = T[4] * in[0] + T[5] * in[1] + T[6] * in[2] + T[7] * in[3];
    if (feedback) {
      // Feedback returns all four coordinates, not the rasterisers' 1 / W.
      t[2] = T[8] * in[0] + T[9] * in[1] + T[10] * in[2] + T[11] * in[3];
      t[3] = T[12] * in[0] + T[13] * in[1] + T[14] * in[2] + T[15] * in[3];
    } else if (affine) {
      t[3] = 1.0f;
    } else {
      float W = cpd.clipCoords[v][3];
      t[3] = asWord(W) == 0 ? 10000.0f : 1.0f / W;
    }
  }
  s->next[9](c, s);
}
}  // namespace

void _NvpTexMatrixAffine(NContext* c, NPipeStage* s) { texMatrix(c, s, true); }
void _NvpTexMatrix(NContext* c, NPipeStage* s) { texMatrix(c, s, false); }

namespace {

// Points, lines and outline or point-mode polygons wider than a pixel are cut to the
// viewport, which the view volume alone does not bound.
bool wideForViewport(NContext* c, const NPipeStage* s) {
  uint32_t opcode = s->pCommonPipeData->opcode;
  bool widePoints = attrFloat(c, 90, 0) > 1.0f, wideLines = attrFloat(c, 91, 0) > 1.0f;
  if (opcode == 63) return widePoints;
  if (opcode == 64 || opcode == 65) return wideLines;
  if (opcode < 66) return false;
  // The line bit is tested before the point bit, so lines decide when both are set.
  if (s->feature & 0x300000) return wideLines;
  if (s->feature & 0x10000) return widePoints;
  return false;
}

// Packs the low 16 bits of each coordinate, y above x, then shifts by 3: x = 2, y = 1 gives
// 0x10002 << 3 = 0x80010. The top three bits of y fall off the end, and negative values keep only
// their low bits.
uint32_t screenCorner(int32_t x, int32_t y) {
  return ((uint32_t(x) & 0xffffu) | (uint32_t(y) & 0xffffu) << 16) << 3;
}

// The corner words go into every program of the node's group that clips, and into its
// ready prologue behind the header, surface words and instructions.
void storeClipCorners(NUcodeBlock* block, const NPipeStage* s, uint32_t lo, uint32_t hi) {
  if (!block) return;
  // Programs lie in groups of three, and the second group belongs to the back node, which counts
  // only for polygon opcodes.
  bool back = s == s->backNode && s->pCommonPipeData->opcode >= 66;
  QxUcode* group = block->ucode + (back ? 3 : 0);
  for (int i = 0; i < 3; ++i) {
    QxUcode& u = group[i];
    if (!u.valid || u.clipCount != 2) continue;
    u.clip[0] = lo;
    u.clip[1] = hi;
    // The corners follow one header word, the surface words and the instructions: with 2 surface
    // words and 8 instruction words they go to 11 and 12. The check below writes them only if both
    // fit in the first 32 words.
    uint32_t at = 1 + qxhw::pktSurfaceWords(u.header) + u.iCnt;
    if (at + 1 < 32) {
      u.prologue[at] = lo;
      u.prologue[at + 1] = hi;
    }
  }
}

}  // namespace

// Each clip rectangle in turn: the board programs take its corners, then the
// render function runs and the next rectangle starts a new packet.
void _NvpEachClipRect(NContext* c, NPipeStage* s) {
  NDerivedState& d = c->d;
  // With no clip rectangles the loop does not run and nothing is rendered.
  uint32_t n = std::min<uint32_t>(d.clipRectCount, kMaxClipRects);
  NBufferSlot* slot = d.drawTargetCount ? d.drawTargets[d.currentDrawTarget & 3] : nullptr;
  GLBuffer* target = slot ? slot->buffer : nullptr;
  // 64 bits: a window origin far off the screen overflows nothing; the words keep the
  // low bits, as they did.
  int64_t gx = target ? target->xOrigin : 0, gy = target ? target->yOrigin : 0;
  const int32_t* vp = reinterpret_cast<const int32_t*>(attrPtr(c, 51));
  bool wide = wideForViewport(c, s);
  for (uint32_t i = 0; i < n; ++i) {
    const int32_t* r = d.clipRects[i];
    int64_t x0 = r[0] + gx, y0 = r[1] + gy, x1 = r[2] + gx, y1 = r[3] + gy;
    if (wide) {
      // The rectangle's maximum corner is exclusive, the viewport's inclusive.
      x0 = std::max(x0, vp[0] + gx);
      y0 = std::max(y0, vp[1] + gy);
      // Adding 1 turns the inclusive edge into an exclusive one: a viewport maximum of 99 with an
      // origin of 10 limits x1 to 110.
      x1 = std::min(x1, vp[2] + gx + 1);
      y1 = std::min(y1, vp[3] + gy + 1);
    }
    // The corners must be stored before next[22], since that call renders with the programs just
    // patched.
    storeClipCorners(c->currentBlock, s, screenCorner(int32_t(x0), int32_t(y0)),
                     screenCorner(int32_t(x1), int32_t(y1)));
    s->next[22](c, s);
    if (c->currentBlock) c->currentBlock->itemCount = 255;
  }
}

// The fetch stages read the last vertex's record of the packet.
void _NvpFetchLastVertex(NContext* c, NPipeStage* s) {
  if (c->d.leaveCurrent) return;
  CommonPipeData& cpd = *s->pCommonPipeData;
  const uint8_t* saved = cpd.fetchRead;
  // An empty run is treated as one vertex, so n - 1 cannot wrap around and the first record is
  // read.
  uint32_t n = cpd.runVertexCount ? cpd.runVertexCount : 1;
  // Steps to the final record, for example 4 * 32 = 128 bytes on for five vertices of stride 32.
  // fetchRead is redirected only for the call and restored after it.
  cpd.fetchRead = cpd.position + size_t(cpd.positionStride) * (n - 1);
  s->next[37](c, s);
  cpd.fetchRead = saved;
}
