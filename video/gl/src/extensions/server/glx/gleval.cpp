// The evaluators. Maps live in the evaluator group's records with their control points
// in the server-only block; an evaluation fills one array per map of its effective set
// (server-only block, k floats per point) before anything is emitted, and the values
// go out through the context's per-vertex entries, the vertex last.
#include "gleval.h"

#include <cmath>
#include <cstring>

#include "glgroups.h"
#include "glpacket.h"
#include "glrequest.h"
#include "glserveronly.h"

using glrequest::f32;
using glrequest::f64;
using glrequest::fail;
using glrequest::i32;
using glrequest::u32;

namespace gleval {

// One cache for u and one for v, shared by all maps and contexts. That works because a basis
// depends on nothing but the order and the normalised parameter, never on control points.
BasisCaches gBasis = {};

void resetBasisCaches() { gBasis = BasisCaches{}; }

// Reduces the enabled maps to those that take effect at a point. Bits follow the map index: 0
// colour, 1 index, 2 normal, 3 to 6 texture coordinates, 7 and 8 the vertices.
EvalSet effectiveSet(const EnableGroup& enables, bool twoD) {
  const uint32_t* words = twoD ? enables.map2 : enables.map1;
  EvalSet set;
  for (uint32_t i = 0; i < 9; ++i)
    if (words[i] == 1) set.maps |= 1u << i;
  // A four-component vertex map replaces the three-component one, so at most one vertex goes out
  // per point.
  if (set.maps & 1u << kVertex4) set.maps &= ~(1u << kVertex3);
  if (set.maps & 1u << 1) set.maps &= ~1u;  // index over colour
  for (int32_t t = 5; t > 3; --t)         // the highest of texture coordinates 1-3
    if (set.maps & 1u << t) {
      // Clears the lower texture maps down to bit 3: for t = 5 the mask is 32 - 8 = 24, bits 3 and
      // 4; for t = 4 it is 8, bit 3 alone.
      set.maps &= ~((1u << t) - (1u << 3));
      break;
    }
  if (twoD && (enables.word & glstate::EN_AUTO_NORMAL)) {
    // With automatic normals the application's normal map is ignored. The bit comes back as a
    // computed normal if a vertex map is there to derive it from; otherwise no normal is sent.
    set.maps &= ~(1u << kNormal);
    if (set.maps & (1u << kVertex3 | 1u << kVertex4)) {
      set.maps |= 1u << kNormal;
      set.computedNormals = true;
    }
  }
  return set;
}

}  // namespace gleval

using gleval::EvalSet;
using gleval::kMaps;

namespace {

EvalGroup* evalGroup(AttribGroupSet* set) { return reinterpret_cast<EvalGroup*>(glstate::block(set, 0x10000)); }
const EnableGroup* enableGroup(AttribGroupSet* set) {
  return reinterpret_cast<const EnableGroup*>(glstate::block(set, 0x2000));
}

// Bytes of n floats, or -1 past what the heap can hand out.
int64_t floatBytes(uint64_t n) { return n > (uint64_t(1) << 40) ? -1 : int64_t(n * 4); }

// Makes room for a map's control points. Slots 0 to 8 are the 1D maps and 9 to 17 the 2D ones. On
// null the record is unchanged, so the old map stays usable; on success the caller must still fill
// in order, domain and points.
EvalMap* storage(AttribGroupSet* set, int32_t slot, EvalMap& record, uint64_t floats) {
  ServerOnlyBlock* b = set ? set->serverOnly : nullptr;
  if (!b) return nullptr;
  float*& points = b->controlPoints[slot];
  int64_t bytes = floatBytes(floats);
  if (bytes < 0) return nullptr;
  // A failed reallocation hands back the old block, which keeps the old map.
  void* grown = points ? EngReallocMem(points, bytes) : GLalloc(bytes);
  if (!grown || grown == points) return nullptr;
  points = static_cast<float*>(grown);
  // The block and the record hold the same pointer, and both must be updated together, since the
  // evaluators read the points through the record.
  record.points = points;
  return &record;
}

// The pointer is cleared because emitPoint takes null to mean that the slot has nothing to send.
void freeEvaluated(ServerOnlyBlock* b, int32_t slot) {
  GLfree(b->evaluated[slot]);
  b->evaluated[slot] = nullptr;
}

// A fresh array of n points of k floats for the slot; false when it cannot be had.
bool evaluatedArray(ServerOnlyBlock* b, int32_t slot, uint64_t n, uint32_t k) {
  freeEvaluated(b, slot);
  // Bounding n first keeps n * k itself from wrapping before floatBytes sees it: 2^36 points of 4
  // floats are 2^38, well within its limit.
  int64_t bytes = n > (uint64_t(1) << 36) ? -1 : floatBytes(n * k);
  b->evaluated[slot] = bytes < 0 ? nullptr : static_cast<float*>(GLalloc(bytes));
  return b->evaluated[slot] != nullptr;
}

// The basis of one direction from its cache, computed alone when parameter or order differ.
const float* cachedBasis(gleval::BasisCache& c, int32_t order, float t) {
  // Written as a negated equality so that a NaN parameter never matches and is computed afresh.
  // The kind is not tested, because a basis made together with its derivative serves just as well
  // here.
  if (!(c.t == t && c.order == order)) {
    bernsteinBasis(order, t, c.basis);
    c.t = t;
    c.order = order;
    c.kind = 2;
  }
  return c.basis;
}

// Basis and derivative, reused only when they were computed together.
void cachedDeriv(gleval::BasisCache& c, int32_t order, float t) {
  // Kind 1 is required: after cachedBasis has filled the entry, the derivative array still belongs
  // to some earlier parameter.
  if (!(c.t == t && c.order == order && c.kind == 1)) {
    bernsteinBasisDeriv(order, t, c.basis, c.derivative);
    c.t = t;
    c.order = order;
    c.kind = 1;
  }
}

// One recurrence step: the n + 1 values of the next degree from the n in B.
void raiseDegree(float* B, int32_t n, float t, float s) {
  float carry = B[0] * t;
  B[0] = B[0] * s;
  for (int32_t j = 1; j < n; ++j) {
    float old = B[j];
    B[j] = carry + old * s;
    carry = old * t;
  }
  B[n] = carry;
}

// Emits point p of every map of the set, in map-index order.
void emitPoint(ServerContext* ctx, bool twoD, EvalSet set, uint64_t p) {
  ServerOnlyBlock* b = ctx->serverOnly;
  for (int32_t i = 0; i < 9; ++i) {
    if (!(set.maps & 1u << i)) continue;
    uint32_t k = kMaps[i].components;
    // The 2D arrays follow the nine 1D ones, the same slot numbering as in storage.
    const float* values = b->evaluated[(twoD ? 9 : 0) + i];
    if (!values) continue;
    ctx->vertexVector[kMaps[i].emitter](ctx->capture, reinterpret_cast<const uint8_t*>(values + p * k), k * 4);
  }
}

// Opens a captured primitive for a mesh; false (GL_OUT_OF_MEMORY recorded) on failure.
bool openMesh(ServerContext* ctx, uint16_t opcode, uint32_t mode) {
  if (glBeginCapture(ctx, &ctx->capture, &ctx->pendingPackets, kPacketImmediate, mode) == 0) return true;
  glSetError(ctx, glRenderOpName(opcode), GL_OUT_OF_MEMORY);
  return false;
}

// glEndCapture's result asks for a flush, which is done only if packets are actually pending.
void closeMesh(ServerContext* ctx) {
  uint32_t full = glEndCapture(ctx->capture);
  if (full && ctx->pendingPackets) glFlushPacket(ctx);
}

constexpr uint32_t GL_POINT = 0x1B00, GL_LINE = 0x1B01, GL_FILL = 0x1B02;
constexpr uint32_t kPoints = 0, kLineStrip = 3, kQuadStrip = 8;

// ---- Map requests ----------------------------------------------------------------------------------

struct Map1Args {
  uint32_t target;
  int32_t order;
  float u1, u2;
  const uint8_t* points;
  // True when the control points are 8-byte doubles, which are narrowed to float as they are
  // stored.
  bool doubles;
};

// All checks come before storage is touched, so a refused request leaves the old map in place.
// pointsAt is the body offset where the control points begin.
int map1(ServerContext* ctx, uint16_t opcode, const Map1Args& a, uint32_t bodyBytes, uint32_t pointsAt) {
  int32_t index = evalMap1Index(a.target);
  if (index < 0 || index > 8) return fail(ctx, opcode, GL_INVALID_ENUM);
  // The order limit bounds what the basis routines must later write, and distinct domain ends keep
  // the division in evalMap1Point from being by zero. A reversed domain, u1 above u2, is allowed.
  if (a.order < 1 || a.order > gleval::kMaxOrder || !(a.u1 != a.u2)) return fail(ctx, opcode, GL_INVALID_VALUE);
  uint32_t k = kMaps[index].components, size = a.doubles ? 8 : 4;
  // Computed in 64 bits so that it cannot wrap. Order 4 with 3 floats per point, starting at 16,
  // needs 16 + 4 * 3 * 4 = 64 bytes.
  if (bodyBytes < pointsAt + uint64_t(a.order) * k * size) return glrequest::badLength(opcode);
  EvalMap* record = evalMap1Storage(ctx->attribs, index, a.order);
  if (!record) return fail(ctx, opcode, GL_OUT_OF_MEMORY);
  // Values evaluated from the old control points no longer match the map, so they go as soon as
  // the new storage is secured.
  freeEvaluated(ctx->serverOnly, index);
  record->order[0] = uint32_t(a.order);
  record->domain[0] = a.u1;
  record->domain[1] = a.u2;
  for (uint32_t i = 0; i < uint32_t(a.order) * k; ++i)
    record->points[i] = a.doubles ? float(f64(a.points, 8 * i)) : f32(a.points, 4 * i);
  return 0;
}

struct Map2Args {
  uint32_t target;
  int32_t uorder, vorder;
  float u1, u2, v1, v2;
  const uint8_t* points;
  bool doubles;
};

// The two-direction counterpart of map1, with the same order of checks and the same promise that a
// refused request changes nothing.
int map2(ServerContext* ctx, uint16_t opcode, const Map2Args& a, uint32_t bodyBytes, uint32_t pointsAt) {
  int32_t index = evalMap2Index(a.target);
  if (index < 0 || index > 8) return fail(ctx, opcode, GL_INVALID_ENUM);
  if (a.uorder < 1 || a.uorder > gleval::kMaxOrder || a.vorder < 1 || a.vorder > gleval::kMaxOrder ||
      !(a.u1 != a.u2) || !(a.v1 != a.v2))
    return fail(ctx, opcode, GL_INVALID_VALUE);
  uint32_t k = kMaps[index].components, size = a.doubles ? 8 : 4;
  uint64_t n = uint64_t(a.uorder) * uint64_t(a.vorder) * k;
  if (bodyBytes < pointsAt + n * size) return glrequest::badLength(opcode);
  EvalMap* record = evalMap2Storage(ctx->attribs, index, a.uorder, a.vorder);
  if (!record) return fail(ctx, opcode, GL_OUT_OF_MEMORY);
  // 2D maps use the upper nine slots; index alone would free a 1D map's values.
  freeEvaluated(ctx->serverOnly, 9 + index);
  record->order[0] = uint32_t(a.uorder);
  record->order[1] = uint32_t(a.vorder);
  // Laid out as evalMap2Point reads it: the u ends in 0 and 1, the v ends in 2 and 3.
  const float domain[4] = {a.u1, a.u2, a.v1, a.v2};
  std::memcpy(record->domain, domain, sizeof domain);
  // Points are stored packed with v running fastest: point (i, j) starts at float (i * vorder + j)
  // * k.
  for (uint32_t i = 0; i < n; ++i) record->points[i] = a.doubles ? float(f64(a.points, 8 * i)) : f32(a.points, 4 * i);
  return 0;
}

// ---- Grid requests ---------------------------------------------------------------------------------

int grid1(ServerContext* ctx, uint16_t opcode, int32_t n, float u1, float u2) {
  // The segment count must be positive because evalMap1Grid and gridParameter divide by it.
  if (n <= 0) return fail(ctx, opcode, GL_INVALID_VALUE);
  // Evaluated 1D arrays may hold points of the old grid, so all nine are dropped.
  for (int32_t i = 0; i < 9; ++i) freeEvaluated(ctx->serverOnly, i);
  EvalGroup* e = evalGroup(ctx->attribs);
  e->grid1[0] = u1;
  e->grid1[1] = u2;
  e->grid1[2] = float(n);
  return 0;
}

int grid2(ServerContext* ctx, uint16_t opcode, int32_t un, float u1, float u2, int32_t vn, float v1, float v2) {
  if (un <= 0 || vn <= 0) return fail(ctx, opcode, GL_INVALID_VALUE);
  // Just the 2D slots; a new 2D grid does not affect the 1D arrays.
  for (int32_t i = 9; i < 18; ++i) freeEvaluated(ctx->serverOnly, i);
  // Start, end and segment count for u, then the same three for v, the layout that evalMap2Grid
  // and evalPoint2Exec index.
  const float g[6] = {u1, u2, float(un), v1, v2, float(vn)};
  std::memcpy(evalGroup(ctx->attribs)->grid2, g, sizeof g);
  return 0;
}

// A grid parameter: the end exactly at the last segment.
float gridParameter(int32_t i, float lo, float hi, float segments) {
  if (i == _NTruncToInt(segments)) return hi;
  return lo + float(i) * ((hi - lo) / segments);
}

}  // namespace

// ---- Indexes and storage ---------------------------------------------------------------------------

int32_t evalMap1Index(uint32_t target) { return int32_t(target - 0x0D90); }
int32_t evalMap2Index(uint32_t target) { return int32_t(target - 0x0DB0); }

// Sizes the slot for order points of the map's component count. Null means bad arguments, no
// evaluator group or no memory.
EvalMap* evalMap1Storage(AttribGroupSet* set, int32_t index, int32_t order) {
  if (index < 0 || index > 8 || order < 1) return nullptr;
  EvalGroup* e = evalGroup(set);
  return e ? storage(set, index, e->map1[index], uint64_t(order) * kMaps[index].components) : nullptr;
}

EvalMap* evalMap2Storage(AttribGroupSet* set, int32_t index, int32_t uorder, int32_t vorder) {
  if (index < 0 || index > 8 || uorder < 1 || vorder < 1) return nullptr;
  EvalGroup* e = evalGroup(set);
  // The product is taken in 64 bits, so two large orders cannot wrap into a small allocation.
  return e ? storage(set, 9 + index, e->map2[index], uint64_t(uorder) * uint64_t(vorder) * kMaps[index].components)
           : nullptr;
}

// ---- Arithmetic ------------------------------------------------------------------------------------

void bernsteinBasis(int32_t n, float t, float* B) {
  if (n <= 1) {
    B[0] = 1.0f;
    return;
  }
  float s = 1.0f - t;
  B[0] = s;
  B[1] = t;
  for (int32_t i = 2; i < n; ++i) raiseDegree(B, i, t, s);
}

// The constant factor n - 1 is left out of D: for n = 3 and t = 0.5 it gives {-0.5, 0, 0.5}, half
// the true slope. The normals built from it are normalised in evalCross3, so a positive scale has
// no effect there, but other uses would have to multiply it in.
void bernsteinBasisDeriv(int32_t n, float t, float* B, float* D) {
  float s = 1.0f - t;
  if (n <= 1) {
    B[0] = 1.0f;
    D[0] = 0.0f;
    return;
  }
  if (n == 2) {
    B[0] = s, B[1] = t;
    D[0] = -1.0f, D[1] = 1.0f;
    return;
  }
  // The derivative is made of differences of the basis one order lower, so that basis is computed
  // first.
  bernsteinBasis(n - 1, t, B);
  D[0] = -B[0];
  for (int32_t j = 1; j <= n - 2; ++j) D[j] = B[j - 1] - B[j];
  D[n - 1] = B[n - 2];
  // Must come after D is filled, as it overwrites the lower-order values in B with the full basis.
  raiseDegree(B, n - 1, t, s);
}

void evalMap1Point(float u, const EvalMap& r, float* out, const float* P) {
  // An empty domain returns without writing out, so the caller's buffer keeps what it held.
  if (r.domain[0] == r.domain[1]) return;
  // Maps the domain onto 0 to 1: u = 2.5 in a domain of 2 to 4 gives 0.25.
  float t = (u - r.domain[0]) / (r.domain[1] - r.domain[0]);
  int32_t order = int32_t(r.order[0]);
  const float* B = cachedBasis(gleval::gBasis.u, order, t);
  uint32_t k = r.components;
  for (uint32_t c = 0; c < k; ++c) {
    out[c] = 0.0f;
    // Components are interleaved, so the next control point for component c lies k floats on.
    for (int32_t j = 0; j < order; ++j) out[c] = B[j] * P[uint32_t(j) * k + c] + out[c];
  }
}

// Tensor-product evaluation: each row of control points is first blended along v, and the row sums
// are then blended along u.
void evalMap2Point(float u, float v, const EvalMap& r, float* out, const float* P) {
  if (r.domain[0] == r.domain[1] || r.domain[2] == r.domain[3]) return;
  float s = (u - r.domain[0]) / (r.domain[1] - r.domain[0]);
  float t = (v - r.domain[2]) / (r.domain[3] - r.domain[2]);
  int32_t uorder = int32_t(r.order[0]), vorder = int32_t(r.order[1]);
  // u and v need separate caches because both bases are in use at once. Along a mesh row v stays
  // the same, so its basis is computed once and then reused.
  const float* Bu = cachedBasis(gleval::gBasis.u, uorder, s);
  const float* Bv = cachedBasis(gleval::gBasis.v, vorder, t);
  uint32_t k = r.components;
  for (uint32_t c = 0; c < k; ++c) {
    out[c] = 0.0f;
    for (int32_t i = 0; i < uorder; ++i) {
      // A row holds vorder points of k floats, so rows are vorder * k floats apart and points
      // within one row are k apart.
      const float* row = P + uint32_t(i * vorder) * k + c;
      float sum = Bv[0] * row[0];
      for (int32_t j = 1; j < vorder; ++j) sum = sum + Bv[j] * row[uint32_t(j) * k];
      out[c] = Bu[i] * sum + out[c];
    }
  }
}

// Like evalMap2Point, but it also yields both tangents in the same pass. dU and dV need room for
// as many components as the map has, up to 4 for a homogeneous vertex.
void evalMap2PointDeriv(float u, float v, const EvalMap& r, float* out, float* dU, float* dV, const float* P) {
  if (r.domain[0] == r.domain[1] || r.domain[2] == r.domain[3]) return;
  float s = (u - r.domain[0]) / (r.domain[1] - r.domain[0]);
  float t = (v - r.domain[2]) / (r.domain[3] - r.domain[2]);
  int32_t uorder = int32_t(r.order[0]), vorder = int32_t(r.order[1]);
  gleval::BasisCache& cu = gleval::gBasis.u;
  gleval::BasisCache& cv = gleval::gBasis.v;
  cachedDeriv(cu, uorder, s);
  cachedDeriv(cv, vorder, t);
  uint32_t k = r.components;
  for (uint32_t c = 0; c < k; ++c) {
    // Cleared before the loop because all three results are accumulated across the u rows.
    out[c] = dU[c] = dV[c] = 0.0f;
    for (int32_t i = 0; i < uorder; ++i) {
      const float* row = P + uint32_t(i * vorder) * k + c;
      float sum = cv.basis[0] * row[0], dsum = cv.derivative[0] * row[0];
      for (int32_t j = 1; j < vorder; ++j) {
        sum = sum + cv.basis[j] * row[uint32_t(j) * k];
        dsum = dsum + cv.derivative[j] * row[uint32_t(j) * k];
      }
      out[c] = out[c] + cu.basis[i] * sum;
      // The u tangent takes the derivative along u and the plain blend along v; the v tangent
      // below does the reverse.
      dU[c] = dU[c] + cu.derivative[i] * sum;
      dV[c] = dV[c] + cu.basis[i] * dsum;
    }
  }
}

// Turns homogeneous tangents into those of the projected point by the quotient rule, x'w - xw'.
// The division by w squared is omitted, since it is positive and only the direction matters to the
// cross product. Entry 3 of each tangent is read throughout and must stay unmodified.
void evalVecSub2(const float* P, float* dU, float* dV) {
  for (int i = 0; i < 3; ++i) {
    dU[i] = dU[i] * P[3] - P[i] * dU[3];
    dV[i] = dV[i] * P[3] - P[i] * dV[3];
  }
}

void evalCross3(float* N, const float* A, const float* B) {
  // The product goes into a local array first, so N may be the same array as A or B.
  float n[3] = {A[1] * B[2] - B[1] * A[2], A[2] * B[0] - A[0] * B[2], A[0] * B[1] - A[1] * B[0]};
  float len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
  // Parallel or vanishing tangents give a zero normal instead of a division by zero.
  if (len > 0.0f) {
    float inv = 1.0f / len;
    for (int i = 0; i < 3; ++i) N[i] = n[i] * inv;
  } else {
    N[0] = N[1] = N[2] = 0.0f;
  }
}

// The caller must make sure that u1 and u2 differ.
float evalParamNormalize(float u, float u1, float u2) { return (u - u1) / (u2 - u1); }

uint32_t lowBitMask(int32_t n) {
  // 3 gives 7. The ends are handled separately, since shifting a 32-bit value by 32 is undefined.
  if (n <= 0) return 0;
  return n >= 32 ? 0xFFFFFFFFu : (1u << n) - 1;
}

// ---- Evaluation ------------------------------------------------------------------------------------

EvalSet evalMap1Grid(AttribGroupSet* set, uint32_t gridMode, float a, float b, bool* noMemory) {
  EvalGroup* e = evalGroup(set);
  ServerOnlyBlock* block = set ? set->serverOnly : nullptr;
  const EnableGroup* enables = enableGroup(set);
  // An empty set tells the caller that there is nothing to emit.
  if (!e || !block || !enables) return {};
  int64_t count = 1;
  // In mode 1, a and b are the first and last grid indexes; in the other mode a is the parameter
  // itself and a single point is evaluated.
  if (gridMode == 1) {
    // Both ends are included: indexes 0 to 10 give 11 points.
    count = _NTruncToInt(b - a + 1.0f);
    // Stored before the early return so that the mesh handler sees a count below 1 for a reversed
    // range and stops, rather than reading an older count.
    block->evaluatedCounts[0] = count;
    if (count < 1) return {};
  }
  EvalSet s = gleval::effectiveSet(*enables, false);
  float du = 0.0f, first = a;
  if (gridMode == 1) {
    du = (e->grid1[1] - e->grid1[0]) / e->grid1[2];
    // For a grid of 0 to 1 in 10 segments, index 3 starts at 3 * 0.1 + 0 = 0.3.
    first = a * du + e->grid1[0];
  }
  for (int32_t m = 0; m < 9; ++m) {
    if (!(s.maps & 1u << m)) continue;
    const EvalMap& r = e->map1[m];
    if (!evaluatedArray(block, m, uint64_t(count), r.components)) {
      // A map without memory leaves the set while the others are still evaluated; the flag lets a
      // mesh refuse the whole request.
      s.maps &= ~(1u << m);
      if (noMemory) *noMemory = true;
      continue;
    }
    float* out = block->evaluated[m];
    float u = first;
    for (int64_t p = 0; p < count; ++p, out += r.components) {
      evalMap1Point(u, r, out, r.points);
      u = u + du;
    }
  }
  return s;
}

EvalSet evalMap2Grid(AttribGroupSet* set, uint32_t gridMode, float a, float b, float c, float d, bool* noMemory) {
  EvalGroup* e = evalGroup(set);
  ServerOnlyBlock* block = set ? set->serverOnly : nullptr;
  const EnableGroup* enables = enableGroup(set);
  if (!e || !block || !enables) return {};
  int64_t countU = 1, countV = 1;
  // Here a and b are the first u and v indexes, c and d the last ones, so the counts pair a with c
  // and b with d.
  if (gridMode == 1) {
    countU = _NTruncToInt(c - a + 1.0f);
    countV = _NTruncToInt(d - b + 1.0f);
    block->evaluatedCounts[1] = countU;
    block->evaluatedCounts[2] = countV;
    if (countU < 1 || countV < 1) return {};
  }
  EvalSet s = gleval::effectiveSet(*enables, true);
  float du = 0.0f, dv = 0.0f, firstU = a, firstV = b;
  if (gridMode == 1) {
    const float* g = e->grid2;
    du = (g[1] - g[0]) / g[2];
    dv = (g[4] - g[3]) / g[5];
    firstU = a * du + g[0];
    firstV = b * dv + g[3];
  }
  // Widened before multiplying; evaluatedArray then refuses sizes it cannot handle.
  uint64_t n = uint64_t(countU) * uint64_t(countV);
  bool normalsMade = false;
  for (int32_t m = 0; m < 9; ++m) {
    // A computed normal has no map of its own to evaluate: its array is filled along with the
    // vertex map further down.
    if (!(s.maps & 1u << m) || (m == gleval::kNormal && s.computedNormals)) continue;
    const EvalMap& r = e->map2[m];
    if (!evaluatedArray(block, 9 + m, n, r.components)) {
      s.maps &= ~(1u << m);
      if (noMemory) *noMemory = true;
      continue;
    }
    bool normals = s.computedNormals && (m == gleval::kVertex3 || m == gleval::kVertex4);
    if (normals) {
      // Normals take the normal map's slot, three floats per point, so emitPoint sends them just
      // like evaluated ones.
      normalsMade = evaluatedArray(block, 9 + gleval::kNormal, n, 3);
      if (!normalsMade && noMemory) *noMemory = true;
    }
    float* out = block->evaluated[9 + m];
    float* normal = normalsMade && normals ? block->evaluated[9 + gleval::kNormal] : nullptr;
    float v = firstV;
    // v is the outer loop, so point (u, row) lands at row * countU + u, the index that
    // glExecEvalMesh2 uses.
    for (int64_t row = 0; row < countV; ++row) {
      float u = firstU;
      for (int64_t p = 0; p < countU; ++p, out += r.components) {
        if (normal) {
          // Four entries, because a homogeneous vertex map also writes the tangents of w.
          float dU[4], dV[4];
          evalMap2PointDeriv(u, v, r, out, dU, dV, r.points);
          // Only the four-component map needs the projection step; three-component tangents are
          // used as they come.
          if (m == gleval::kVertex4) evalVecSub2(out, dU, dV);
          evalCross3(normal, dU, dV);
          normal += 3;
        } else {
          evalMap2Point(u, v, r, out, r.points);
        }
        u = u + du;
      }
      v = v + dv;
    }
  }
  // If the vertex or normal array could not be had, the normal bit is withdrawn, or emitPoint
  // would look for values that were never computed.
  if (s.computedNormals && !normalsMade) {
    s.maps &= ~(1u << gleval::kNormal);
    s.computedNormals = false;
  }
  return s;
}

// Evaluates a single point in mode 0 and sends it from index 0 of the arrays just filled.
int evalCoord1Exec(ServerContext* ctx, float u) {
  EvalSet s = evalMap1Grid(ctx->attribs, 0, u, 0);
  emitPoint(ctx, false, s, 0);
  return 0;
}

int evalCoord2Exec(ServerContext* ctx, float u, float v) {
  EvalSet s = evalMap2Grid(ctx->attribs, 0, u, v);
  emitPoint(ctx, true, s, 0);
  return 0;
}

// Turns a grid index into a parameter and goes on as a coordinate request, so the last index hits
// the grid's end exactly.
int evalPoint1Exec(ServerContext* ctx, const uint8_t* command) {
  const float* g = evalGroup(ctx->attribs)->grid1;
  return evalCoord1Exec(ctx, gridParameter(i32(command, 0), g[0], g[1], g[2]));
}

int evalPoint2Exec(ServerContext* ctx, const uint8_t* command) {
  const float* g = evalGroup(ctx->attribs)->grid2;
  return evalCoord2Exec(ctx, gridParameter(i32(command, 0), g[0], g[1], g[2]),
                        gridParameter(i32(command, 4), g[3], g[4], g[5]));
}

// ---- Handlers --------------------------------------------------------------------------------------

int glExecMap1d(ServerContext* ctx, const uint8_t* command, uint32_t bodyBytes) {
  // The double form puts the two 8-byte domain ends first, then target and order; the points start
  // at 24.
  Map1Args a{u32(command, 16), i32(command, 20), float(f64(command, 0)), float(f64(command, 8)), command + 24, true};
  map1(ctx, 143, a, bodyBytes, 24);
  return 0;
}

int glExecMap1f(ServerContext* ctx, const uint8_t* command, uint32_t bodyBytes) {
  // The float form leads with the target, and the order follows the domain at 12.
  Map1Args a{u32(command, 0), i32(command, 12), f32(command, 4), f32(command, 8), command + 16, false};
  map1(ctx, 144, a, bodyBytes, 16);
  return 0;
}

int glExecMap2d(ServerContext* ctx, const uint8_t* command, uint32_t bodyBytes) {
  // Four doubles fill the first 32 bytes, then come target and both orders, with the points at 44.
  Map2Args a{u32(command, 32),           i32(command, 36),           i32(command, 40),
             float(f64(command, 0)),     float(f64(command, 8)),     float(f64(command, 16)),
             float(f64(command, 24)),    command + 44,               true};
  map2(ctx, 145, a, bodyBytes, 44);
  return 0;
}

int glExecMap2f(ServerContext* ctx, const uint8_t* command, uint32_t bodyBytes) {
  // Here each order follows its own domain pair, so uorder is at 12 and vorder at 24.
  Map2Args a{u32(command, 0),  i32(command, 12), i32(command, 24), f32(command, 4), f32(command, 8),
             f32(command, 16), f32(command, 20), command + 28,     false};
  map2(ctx, 146, a, bodyBytes, 28);
  return 0;
}

int glExecMapGrid1d(ServerContext* ctx, const uint8_t* command, uint32_t) {
  // The segment count comes after the doubles, at 16, whereas the float form below has it first.
  grid1(ctx, 147, i32(command, 16), float(f64(command, 0)), float(f64(command, 8)));
  return 0;
}

int glExecMapGrid1f(ServerContext* ctx, const uint8_t* command, uint32_t) {
  grid1(ctx, 148, i32(command, 0), f32(command, 4), f32(command, 8));
  return 0;
}

int glExecMapGrid2d(ServerContext* ctx, const uint8_t* command, uint32_t) {
  // Both counts sit together behind the four doubles, at 32 and 36.
  grid2(ctx, 149, i32(command, 32), float(f64(command, 0)), float(f64(command, 8)), i32(command, 36),
        float(f64(command, 16)), float(f64(command, 24)));
  return 0;
}

int glExecMapGrid2f(ServerContext* ctx, const uint8_t* command, uint32_t) {
  grid2(ctx, 150, i32(command, 0), f32(command, 4), f32(command, 8), i32(command, 12), f32(command, 16),
        f32(command, 20));
  return 0;
}

int glExecEvalMesh1(ServerContext* ctx, const uint8_t* command, uint32_t) {
  uint32_t mode = u32(command, 0);
  uint32_t primitive = mode == GL_POINT ? kPoints : kLineStrip;
  // Fill has no meaning for a curve, so it is refused along with unknown modes.
  if (mode != GL_POINT && mode != GL_LINE) return fail(ctx, 155, GL_INVALID_ENUM);
  bool noMemory = false;
  EvalSet s = evalMap1Grid(ctx->attribs, 1, float(i32(command, 4)), float(i32(command, 8)), &noMemory);
  // Tested before a primitive is opened, so running out of memory draws nothing rather than part
  // of the mesh.
  if (noMemory) return fail(ctx, 155, GL_OUT_OF_MEMORY);
  int64_t count = ctx->serverOnly->evaluatedCounts[0];
  if (count < 1 || s.maps == 0) return 0;
  // openMesh has already recorded the error, so the handler just stops with 11.
  if (!openMesh(ctx, 155, primitive)) return 11;
  for (int64_t p = 0; p < count; ++p) emitPoint(ctx, false, s, uint64_t(p));
  closeMesh(ctx);
  return 0;
}

int glExecEvalMesh2(ServerContext* ctx, const uint8_t* command, uint32_t) {
  uint32_t mode = u32(command, 0);
  if (mode != GL_POINT && mode != GL_LINE && mode != GL_FILL) return fail(ctx, 157, GL_INVALID_ENUM);
  bool noMemory = false;
  // The request carries u1, u2, v1, v2, while evalMap2Grid expects both starts and then both ends,
  // hence the crossed offsets.
  EvalSet s = evalMap2Grid(ctx->attribs, 1, float(i32(command, 4)), float(i32(command, 12)),
                           float(i32(command, 8)), float(i32(command, 16)), &noMemory);
  if (noMemory) return fail(ctx, 157, GL_OUT_OF_MEMORY);
  const uint64_t columns = uint64_t(ctx->serverOnly->evaluatedCounts[1]);
  const uint64_t rows = uint64_t(ctx->serverOnly->evaluatedCounts[2]);
  // Nothing evaluated: the empty primitives would draw nothing.
  if (ctx->serverOnly->evaluatedCounts[1] < 1 || ctx->serverOnly->evaluatedCounts[2] < 1 || s.maps == 0) return 0;
  // Relies on the row-by-row layout that evalMap2Grid writes.
  auto point = [&](uint64_t u, uint64_t r) { emitPoint(ctx, true, s, r * columns + u); };
  switch (mode) {
    case GL_POINT:
      if (!openMesh(ctx, 157, kPoints)) return 11;
      for (uint64_t r = 0; r < rows; ++r)
        for (uint64_t u = 0; u < columns; ++u) point(u, r);
      closeMesh(ctx);
      break;
    case GL_LINE:
      // One strip per row here and one per column in the next loop: 3 columns and 2 rows give 2
      // strips of 3 points and 3 strips of 2.
      for (uint64_t r = 0; r < rows; ++r) {
        if (!openMesh(ctx, 157, kLineStrip)) return 11;
        for (uint64_t u = 0; u < columns; ++u) point(u, r);
        closeMesh(ctx);
      }
      for (uint64_t u = 0; u < columns; ++u) {
        if (!openMesh(ctx, 157, kLineStrip)) return 11;
        for (uint64_t r = 0; r < rows; ++r) point(u, r);
        closeMesh(ctx);
      }
      break;
    default:
      // A quad strip joins neighbouring rows, so 3 rows of 4 points make 2 strips of 8 vertices,
      // and a single row makes none.
      for (uint64_t r = 0; r + 1 < rows; ++r) {
        if (!openMesh(ctx, 157, kQuadStrip)) return 11;
        for (uint64_t u = 0; u < columns; ++u) {
          // Points alternate between the two rows, the pairing a quad strip needs.
          point(u, r);
          point(u, r + 1);
        }
        closeMesh(ctx);
      }
      break;
  }
  return 0;
}

// Runs the evaluator commands by opcode, which is read low byte first from header bytes 2 and 3.
// Opcodes outside the six cases are ignored and return 0.
int glEvalInPrim(ServerContext* ctx, const uint8_t* command, uint32_t bodyBytes) {
  uint32_t opcode = uint32_t(command[2] | command[3] << 8);
  // The length is checked against the opcode's minimum before an operand is read from the body.
  if (bodyBytes < glproto::renderMinBody(opcode)) return glrequest::badLength(uint16_t(opcode));
  switch (opcode) {
    case 151: return evalCoord1Exec(ctx, float(f64(command, 0)));
    case 152: return evalCoord1Exec(ctx, f32(command, 0));
    case 153: return evalCoord2Exec(ctx, float(f64(command, 0)), float(f64(command, 8)));
    case 154: return evalCoord2Exec(ctx, f32(command, 0), f32(command, 4));
    case 156: return evalPoint1Exec(ctx, command);
    case 158: return evalPoint2Exec(ctx, command);
    default: return 0;
  }
}
