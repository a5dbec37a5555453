// Face culling: the primitive list rewritten as runs of front, back and skipped faces.
#include "ninternal.h"

namespace {

constexpr const char* kCullPath =
    "\\DDK\\src\\video\\gl\\src\\extensions\\server\\zeb\\src\\3d\\shared\\_NvpFaceCullCompoundPrim";

void objectPosition(const CommonPipeData& cpd, uint32_t v, float* out) {
  // Two-component positions have no z: it is 0.
  out[2] = 0.0f;
  std::memcpy(out, cpd.position + size_t(v) * cpd.positionStride, (cpd.mask & 0x4) ? 8 : 12);
}

// 128 bits: a vertex far outside the board (NaN gives INT32_MIN) overflows no product.
__int128 triangleArea(const NWindowVertex& a, const NWindowVertex& b, const NWindowVertex& c) {
  // Twice the signed area, of which callers use the sign. (0,0), (8,0), (0,8) gives 8 x 8 - 0 x 0
  // = 64, positive.
  return __int128(int64_t(b.x) - a.x) * (int64_t(c.y) - a.y) - __int128(int64_t(c.x) - a.x) * (int64_t(b.y) - a.y);
}

// Run builder: consecutive faces of one class form one run.
struct RunWriter {
  // Writes straight into the primitive list, one entry per run. The worst case is a class change
  // at each face, so the list needs room for one entry per face plus the final terminator.
  uint32_t* out;
  int32_t openClass = 0;
  uint32_t openCount = 0;
  bool open = false;
  NContext* c;
  // Type 2 marks front faces, 1 back faces and 4 faces to skip. Class 2 (no area or fully outside)
  // equals neither 1 nor -1, so it falls through to 4 whatever the culling state.
  uint32_t typeOf(int32_t cls) const {
    int32_t front = c->d.frontFace ? -1 : 1;
    if (cls == front) return c->d.frontCulled ? 4 : 2;
    if (cls == -front) return c->d.backCulled ? 4 : 1;
    return 4;
  }
  void add(int32_t cls) {
    if (open && cls == openClass) {
      ++openCount;
      return;
    }
    close();
    open = true;
    openClass = cls;
    openCount = 1;
  }
  // Called at the end of each strip as well as on a class change, so a run does not cross a strip
  // boundary. Closing twice writes nothing the second time.
  void close() {
    if (open) *out++ = primEntry(typeOf(openClass), openCount);
    open = false;
  }
};

}  // namespace

// The normal is the cross product of two successive edges and out[3] is normal . p0, so points of
// the plane satisfy normal . p - out[3] = 0. (0,0,1), (1,0,1), (0,1,1) gives normal (0,0,1) and 1.
void _NTrianglePlane(float* out, const float* p0, const float* p1, const float* p2) {
  float a[3] = {p1[0] - p0[0], p1[1] - p0[1], p1[2] - p0[2]};
  float b[3] = {p2[0] - p1[0], p2[1] - p1[1], p2[2] - p1[2]};
  out[0] = a[1] * b[2] - a[2] * b[1];
  out[1] = a[2] * b[0] - a[0] * b[2];
  out[2] = a[0] * b[1] - a[1] * b[0];
  out[3] = out[0] * p0[0] + out[1] * p0[1] + out[2] * p0[2];
}

// Orientation from object positions, for faces with a vertex outside the clip volume. The pointers
// must lie in cpd.windowVertices, because the indices come from their distance to its start, and
// the third vertex is taken to be the one after second. The result is -1 or 1, with zero and NaN
// giving 1.
int _NvpFaceOrientObject(NContext* c, NPipeStage* node, const NWindowVertex* first,
                         const NWindowVertex* second) {
  const CommonPipeData& cpd = *node->pCommonPipeData;
  uint32_t i0 = uint32_t(first - cpd.windowVertices), i1 = uint32_t(second - cpd.windowVertices);
  float p[3][3];
  objectPosition(cpd, i0, p[0]);
  objectPosition(cpd, i1, p[1]);
  objectPosition(cpd, i1 + 1, p[2]);
  float plane[4];
  _NTrianglePlane(plane, p[0], p[1], p[2]);
  const float* m = c->d.planeMatrix;
  // Computes one component of the transformed plane, as its sign is all that is needed. The last
  // term is subtracted because out[3] holds normal . p0 and not its negative.
  float v = plane[0] * m[2] + plane[1] * m[6] + plane[2] * m[10] - plane[3] * m[14];
  return v > 0.0f ? -1 : 1;
}

namespace {

// The class of quad strip quad (V(i), V(i+1), V(i+2), V(i+3)), whose outline runs
// V(i), V(i+1), V(i+3), V(i+2): as a quad of that order, -1, 1 or 2 (no area or wholly
// outside one plane). Its first triangle turns the way the quad does.
int32_t quadStripClass(NContext* c, NPipeStage* node, uint32_t i) {
  const CommonPipeData& cpd = *node->pCommonPipeData;
  const NWindowVertex* w = cpd.windowVertices;
  const uint32_t* codes = cpd.clipCodes;
  const uint32_t any = codes[i] | codes[i + 1] | codes[i + 2] | codes[i + 3];
  if (clipCodesOr == 0 || any == 0) {
    const NWindowVertex &p0 = w[i], &p1 = w[i + 1], &p2 = w[i + 3], &p3 = w[i + 2];
    // Cross product of the diagonals, so all four corners count. The outline (0,0), (8,0), (8,8),
    // (0,8) gives -64 - 64 = -128 and class -1, the class the triangle path gives the same turn.
    const int64_t a =
        (int64_t(p2.y) - p0.y) * (int64_t(p3.x) - p1.x) + (int64_t(p1.y) - p3.y) * (int64_t(p2.x) - p0.x);
    return a < 0 ? -1 : a > 0 ? 1 : 2;
  }
  if (codes[i] & codes[i + 1] & codes[i + 2] & codes[i + 3]) return 2;
  // Classes have the opposite sign to the orientation, hence the negation.
  return -_NvpFaceOrientObject(c, node, &w[i], &w[i + 1]);
}

}  // namespace

// Classifies the faces of each strip, replaces the primitive list with the resulting runs and
// calls the next stage. An opcode it does not handle goes on with its list untouched.
void _NvpFaceCullCompoundPrim(NContext* c, NPipeStage* node) {
  CommonPipeData& cpd = *node->pCommonPipeData;
  uint32_t opcode = cpd.opcode;
  const bool quadStrip = opcode == 71;
  if (opcode != 66 && opcode != 67 && opcode != 69 && opcode != 70 && !quadStrip) {
    _NDebugPrint("%s: UNSUPPORTED OPCODE: %d\n", kCullPath, opcode);
    node->next[10](c, node);
    return;
  }
  if (cpd.nextVertex != 1 && cpd.nextVertex != 3 && !quadStrip) {
    _NDebugPrint("UNKNOWN pCommonPipeData->nextVertex: %d (%s %d)\n", cpd.nextVertex, kCullPath, 104);
    return;
  }
  const NWindowVertex* w = cpd.windowVertices;
  const uint32_t* codes = cpd.clipCodes;
  RunWriter runs{cpd.primitiveList, 0, 0, false, c};
  uint32_t strips = cpd.stripCount ? cpd.stripCount : 1;
  uint32_t base = 0;
  // Holds 0 or -2, the form the class expression below works on. An odd stripParity starts the
  // first triangle of opcode 70 with the opposite turn.
  int32_t flip = (c->d.stripParity & 1) ? -2 : 0;
  for (uint32_t s = 0; s < strips; ++s) {
    uint32_t e = cpd.stripLengths[s];
    // Quads advance by two vertices: a strip of 6 gives quads at 0 and 2, which add four triangles
    // to the runs.
    if (quadStrip) {
      // Both triangles of a quad take the quad's class: runs count triangles.
      for (uint32_t k = 0; k + 3 < e; k += 2) {
        const int32_t cls = quadStripClass(c, node, base + k);
        runs.add(cls);
        runs.add(cls);
      }
      runs.close();
      base += e;
      continue;
    }
    // The test on e keeps the unsigned subtraction from wrapping for strips shorter than two
    // vertices.
    uint32_t faces = cpd.nextVertex == 1 ? (e >= 2 ? e - 2 : 0) : e / 3;
    for (uint32_t k = 0; k < faces; ++k) {
      uint32_t i0, i1;
      if (opcode == 67) {
        i0 = base + 3 * k;
        i1 = i0 + 1;
      } else if (opcode == 70) {
        i0 = base + k;
        i1 = i0 + 1;
      } else {
        // The remaining opcodes share the strip's first vertex: face k uses base, base + k + 1 and
        // base + k + 2.
        i0 = base;
        i1 = base + k + 1;
      }
      uint32_t i2 = i1 + 1;
      int32_t cls;
      uint32_t c0 = codes[i0], c1 = codes[i1], c2 = codes[i2];
      int32_t sign;
      // Window coordinates decide while no vertex has a clip code. A code bit common to all three
      // puts the face outside one plane, and mixed codes need the object-space test.
      if (clipCodesOr == 0 || (c0 | c1 | c2) == 0) {
        __int128 a = triangleArea(w[i0], w[i1], w[i2]);
        sign = a < 0 ? -1 : a > 0 ? 1 : 0;
      } else if (c0 & c1 & c2) {
        sign = 2;
      } else {
        sign = _NvpFaceOrientObject(c, node, &w[i0], &w[i1]);
      }
      // With fw 0 a negative sign gives 0 ^ 1 = 1 and a positive one ~0 = -1. With fw -2 the same
      // expressions give -1 and 1, which undoes the alternating turn of a strip.
      int32_t fw = opcode == 70 ? flip : 0;
      if (sign == 2 || sign == 0)
        cls = 2;
      else
        cls = sign < 0 ? (fw ^ 1) : ~fw;
      runs.add(cls);
      // Switches after each face, skipped ones included, because the turn depends on the position
      // in the strip.
      if (opcode == 70) flip = flip ? 0 : -2;
    }
    runs.close();
    base += e;
  }
  *runs.out = primEntry(0, 0);
  if (!(c->d.anyClipPlane && c->d.inverseValid)) c->d.stripParity = 0;
  node->next[10](c, node);
}

// One run entry counts whole quads here, not triangles. Vertices beyond a multiple of four form no
// face, but base still moves past them: a strip of 10 gives two quads and advances by 10.
void _NvpFaceCullQuads(NContext* c, NPipeStage* node) {
  CommonPipeData& cpd = *node->pCommonPipeData;
  const NWindowVertex* w = cpd.windowVertices;
  const uint32_t* codes = cpd.clipCodes;
  RunWriter runs{cpd.primitiveList, 0, 0, false, c};
  uint32_t strips = cpd.stripCount ? cpd.stripCount : 1;
  uint32_t base = 0;
  for (uint32_t s = 0; s < strips; ++s) {
    uint32_t e = cpd.stripLengths[s];
    for (uint32_t k = 0; k < e / 4; ++k) {
      uint32_t i = base + 4 * k;
      const NWindowVertex &v0 = w[i], &v1 = w[i + 1], &v2 = w[i + 2], &v3 = w[i + 3];
      uint32_t any = codes[i] | codes[i + 1] | codes[i + 2] | codes[i + 3];
      uint32_t all = codes[i] & codes[i + 1] & codes[i + 2] & codes[i + 3];
      int32_t cls;
      if (clipCodesOr == 0 || any == 0) {
        __int128 a = __int128(int64_t(v2.y) - v0.y) * (int64_t(v3.x) - v1.x) +
                     __int128(int64_t(v1.y) - v3.y) * (int64_t(v2.x) - v0.x);
        cls = a < 0 ? -1 : a > 0 ? 1 : 2;
      } else if (all) {
        cls = 2;
      } else {
        cls = -_NvpFaceOrientObject(c, node, &w[i], &w[i + 1]);
      }
      runs.add(cls);
    }
    runs.close();
    base += e;
  }
  *runs.out = primEntry(0, 0);
  c->d.stripParity = 0;
  node->next[10](c, node);
}
