// Clipping: the view-volume gate with its clip entries, and the user clip planes.
#include <algorithm>
#include <cmath>

#include "ninternal.h"
#include "nmath.h"
#include "runwalk.h"

namespace {

// One vertex while it is cut against the view volume.
struct ClipVert {
  float clip[4];
  float color[4];
  float tex[4];
  uint32_t flag;
};

constexpr int kPieceMax = 32;

// Pieces handed to the rest of the pipe: the arena projection arrays (first halves)
// and a window-vertex array of their own, so the primitive's arrays stay intact.
struct PieceArrays {
  float (*clip)[4];
  float (*color)[4];
  float (*tex)[4];
  uint32_t* flags;
};
PieceArrays pieceArrays() {
  return {arenaBuffer<float[4]>(AB_PROJ1), arenaBuffer<float[4]>(AB_PROJ2),
          arenaBuffer<float[4]>(AB_PROJ3), arenaBuffer<uint32_t>(AB_PROJ4)};
}
NWindowVertex pieceWindow[kChunkEntries];
uint32_t pieceList[kChunkEntries + 4];
uint32_t pieceCodes[kChunkEntries];

float planeDistance(const NContext* c, uint32_t bit, const float* v) {
  const float* b = c->d.windowBox;
  float W = v[3];
  switch (bit) {
    case 1: return W * b[0] - v[0];
    case 2: return v[0] - W * b[1];
    case 4: return W * b[2] - v[1];
    case 8: return v[1] - W * b[3];
    case 16: return W * b[4] - v[2];
  }
  return v[2] - W * b[5];
}

float planeBound(const NContext* c, uint32_t bit) {
  const float* b = c->d.windowBox;
  switch (bit) {
    case 1: return b[0];
    case 2: return b[1];
    case 4: return b[2];
    case 8: return b[3];
    case 16: return b[4];
  }
  return b[5];
}

int planeAxis(uint32_t bit) { return bit <= 2 ? 0 : bit <= 8 ? 1 : 2; }

bool texturing(const NPipeStage* node) { return (node->feature & 0x400) != 0; }

// Intersection from inside a towards outside b on one plane.
ClipVert interpolate(NContext* c, NPipeStage* node, const ClipVert& a, const ClipVert& b,
                     float da, float db, uint32_t bit, const float* provoking) {
  float t = da / (da - db);
  if (!(t >= 0.0f)) t = 0.0f;
  if (t > 1.0f) t = 1.0f;
  ClipVert r = a;
  float W = a.clip[3] + t * (b.clip[3] - a.clip[3]);
  int axis = planeAxis(bit);
  for (int i = 0; i < 3; ++i)
    r.clip[i] = i == axis ? planeBound(c, bit) * W : a.clip[i] + t * (b.clip[i] - a.clip[i]);
  r.clip[3] = W;
  if (attrWord(c, 34) == 2) {
    // Feedback returns the coordinates themselves.
    for (int i = 0; i < 4; ++i) r.tex[i] = a.tex[i] + t * (b.tex[i] - a.tex[i]);
  } else if (texturing(node)) {
    r.tex[0] = a.tex[0] + t * (b.tex[0] - a.tex[0]);
    r.tex[1] = a.tex[1] + t * (b.tex[1] - a.tex[1]);
    r.tex[3] = asWord(W) == 0 ? 10000.0f : 1.0f / W;
  }
  if (node->flatShading && provoking) {
    std::memcpy(r.color, provoking, 16);
  } else {
    for (int i = 0; i < 4; ++i) r.color[i] = a.color[i] + t * (b.color[i] - a.color[i]);
  }
  return r;
}

// Sutherland-Hodgman against the planes of codes; returns the vertex count left.
int clipPolygonVolume(NContext* c, NPipeStage* node, ClipVert* v, int n, uint32_t codes,
                      const float* provoking) {
  ClipVert tmp[kPieceMax];
  ClipVert* in = v;
  ClipVert* out = tmp;
  bool outline = (node->feature & 0x300000) != 0;
  for (uint32_t bit = 1; bit <= 32; bit <<= 1) {
    if (!(codes & bit)) continue;
    int m = 0;
    bool lastKept = false;
    for (int k = 0; k < n && m < kPieceMax - 1; ++k) {
      const ClipVert& P = in[(k + n - 1) % n];
      const ClipVert& C = in[k];
      float dp = planeDistance(c, bit, P.clip), dc = planeDistance(c, bit, C.clip);
      if (!(dp > 0.0f)) {
        if (k == 0) lastKept = true;
        out[m++] = P;
        if (dc > 0.0f) {
          ClipVert I = interpolate(c, node, P, C, dp, dc, bit, provoking);
          I.flag = outline ? 1u : ((P.flag & ~0x55u) | 0x2u);
          out[m++] = I;
        }
      } else if (!(dc > 0.0f)) {
        ClipVert I = interpolate(c, node, C, P, dc, dp, bit, provoking);
        I.flag = P.flag;
        out[m++] = I;
      }
    }
    // The walk appends P before C: rotate so the list starts where the input did.
    if (lastKept && m > 1) std::rotate(out, out + 1, out + m);
    n = m;
    if (n < 3) return n;
    std::swap(in, out);
  }
  if (in != v)
    for (int k = 0; k < n; ++k) v[k] = in[k];
  // Flat: every piece takes the provoking colour, whichever of its vertices the
  // renderer reads, as the uncut primitive does.
  if (node->flatShading && provoking)
    for (int k = 0; k < n; ++k) std::memcpy(v[k].color, provoking, 16);
  return n;
}

void project(const NContext* c, const float* clip, NWindowVertex& w) {
  if (c->d.compositeAffine) {
    w.x = _NTruncToInt(clip[0]);
    w.y = _NTruncToInt(clip[1]);
    w.z = _NTruncToInt(clip[2]);
    return;
  }
  float inv = (asWord(clip[3]) & 0x7fffffffu) == 0 ? 0.0f : 1.0f / clip[3];
  w.x = _NTruncToInt(clip[0] * inv);
  w.y = _NTruncToInt(clip[1] * inv);
  w.z = _NTruncToInt(clip[2] * inv);
}

// The pipe's arrays while a piece runs, saved and put back around it.
struct Saved {
  CommonPipeData cpd;
  uint32_t parity;
};

// The pipe's arrays pointed at a piece of n vertices, one strip of its own.
void setPiece(NContext* c, CommonPipeData& cpd, const ClipVert* v, int n) {
  PieceArrays a = pieceArrays();
  for (int k = 0; k < n; ++k) {
    std::memcpy(a.clip[k], v[k].clip, 16);
    std::memcpy(a.color[k], v[k].color, 16);
    std::memcpy(a.tex[k], v[k].tex, 16);
    a.flags[k] = v[k].flag;
    project(c, v[k].clip, pieceWindow[k]);
    pieceCodes[k] = 0;
  }
  cpd.clipCoords = a.clip;
  cpd.vertexColors = a.color;
  cpd.texCoords = a.tex;
  cpd.edgeFlags = a.flags;
  cpd.windowVertices = pieceWindow;
  cpd.clipCodes = pieceCodes;
  cpd.runVertexCount = uint32_t(n);
  cpd.stripCount = 1;
  cpd.stripLengths = &cpd.runVertexCount;
}

void runPiece(NContext* c, NPipeStage* node, const ClipVert* v, int n, uint32_t type,
              uint32_t count, uint32_t opcodeCount) {
  CommonPipeData& cpd = *node->pCommonPipeData;
  CommonPipeData saved = cpd;
  setPiece(c, cpd, v, n);
  cpd.primitiveCount = opcodeCount;
  pieceList[0] = primEntry(type, count);
  pieceList[1] = primEntry(0, 0);
  cpd.primitiveList = pieceList;
  node->next[14](c, node);
  cpd = saved;
}

// A clipped polygon as a fan of triangles, its internal edges marked.
void drawClippedFan(NContext* c, NPipeStage* node, const ClipVert* v, int n, uint32_t type) {
  for (int k = 0; k + 2 < n; ++k) {
    ClipVert t[3] = {v[0], v[k + 1], v[k + 2]};
    if (n > 3) {
      if (k > 0) t[0].flag = (t[0].flag & ~0x3u) | 0x2u;
      if (k < n - 3) t[2].flag = (t[2].flag & ~0x1u) | 0x2u;
    }
    runPiece(c, node, t, 3, type, 1, 1);
  }
}

// A quad-strip run counts triangles, two per quad; a quads run counts quads.
uint32_t quadPieceCount(bool quadStrip) { return quadStrip ? 2 : 1; }

void drawClippedQuads(NContext* c, NPipeStage* node, const ClipVert* v, int n, uint32_t type,
                      bool quadStrip) {
  int quads = ((n - 2) >> 1) + (n & 1);
  for (int j = 0; j < quads; ++j) {
    int i1 = 2 * j + 1, i2 = 2 * j + 2, i3 = std::min(2 * j + 3, n - 1);
    ClipVert q[4] = {v[0], v[i1], v[i2], v[i3]};
    if (j > 0) q[0].flag = (q[0].flag & ~0x3u) | 0x2u;
    if (j < quads - 1) q[3].flag = (q[3].flag & ~0x1u) | 0x2u;
    // Quad-strip pieces go on in strip order, filled or outlined.
    if (quadStrip) std::swap(q[2], q[3]);
    runPiece(c, node, q, 4, type, quadPieceCount(quadStrip), 1);
  }
}

ClipVert loadVertex(const CommonPipeData& cpd, uint32_t vi, uint32_t ci) {
  ClipVert r{};
  std::memcpy(r.clip, cpd.clipCoords[vi], 16);
  std::memcpy(r.color, cpd.vertexColors[ci], 16);
  std::memcpy(r.tex, cpd.texCoords[vi], 16);
  r.flag = cpd.edgeFlags[vi];
  return r;
}

// Segment end B (outside) moved onto the volume towards A.
ClipVert clipSegmentEnd(NContext* c, NPipeStage* node, const ClipVert& A, const ClipVert& B,
                        const float* provoking) {
  ClipVert end = B;
  for (uint32_t bit = 1; bit <= 32; bit <<= 1) {
    if (!(planeDistance(c, bit, end.clip) > 0.0f)) continue;
    float da = planeDistance(c, bit, A.clip), db = planeDistance(c, bit, B.clip);
    end = interpolate(c, node, A, B, da, db, bit, provoking);
  }
  return end;
}

uint32_t codeOf(NContext* c, const ClipVert& v) { return _NClipCodeProjective(c, v.clip); }

bool outlineEdges(const NPipeStage* node) { return (node->feature & 0x300000) != 0; }

// Outline polygons are drawn from the edge-flag array while their pieces run: a face in
// line mode without flags of its own gets flags of 1 and the edge-flag mode.
struct EdgeFlagMode {
  NPipeStage* nodes[2];
  uint32_t saved[2];
  explicit EdgeFlagMode(NPipeStage* node) {
    CommonPipeData& cpd = *node->pCommonPipeData;
    nodes[0] = node->frontNode;
    nodes[1] = node->backNode;
    bool fill = false;
    for (int i = 0; i < 2; ++i) {
      saved[i] = nodes[i]->feature;
      if ((saved[i] & 0x300000) == 0x100000) {
        nodes[i]->feature = (saved[i] & ~0x300000u) | 0x200000u;
        fill = true;
      }
    }
    if (fill && !(cpd.mask & (1u << 27)))
      for (uint32_t v = 0; v < std::min<uint32_t>(cpd.runVertexCount, 510); ++v) cpd.edgeFlags[v] = 1;
  }
  ~EdgeFlagMode() {
    for (int i = 0; i < 2; ++i) nodes[i]->feature = saved[i];
  }
};

}  // namespace

// A raster position outside the view volume: its store stage marks it invalid when
// drawing; selection and feedback leave out the stages between, so it is marked here.
static void rasterPosOutside(NContext* c, NPipeStage* node) {
  if (attrWord(c, 34) == 0)
    node->next[14](c, node);
  else
    *attrPtr(c, 107) = 0;
}

// Clip entries.
void _NvpClipPoints(NContext* c, NPipeStage* node, uint32_t) {
  CommonPipeData& cpd = *node->pCommonPipeData;
  if (cpd.opcode == 62) {
    rasterPosOutside(c, node);
    return;
  }
  uint32_t n = cpd.runVertexCount;
  CommonPipeData saved = cpd;
  uint32_t v = 0;
  while (v < n) {
    while (v < n && cpd.clipCodes[v] != 0) ++v;
    uint32_t first = v;
    while (v < n && saved.clipCodes[v] == 0) ++v;
    if (v == first) break;
    cpd = saved;
    cpd.clipCoords += first;
    cpd.windowVertices += first;
    cpd.vertexColors += first;
    cpd.texCoords += first;
    cpd.clipCodes += first;
    cpd.runVertexCount = v - first;
    pieceList[0] = primEntry(2, v - first);
    pieceList[1] = 0;
    cpd.primitiveList = pieceList;
    node->next[14](c, node);
  }
  cpd = saved;
}

void _NvpClipLines(NContext* c, NPipeStage* node, uint32_t) {
  CommonPipeData& cpd = *node->pCommonPipeData;
  ClipVert* out = static_cast<ClipVert*>(nullptr);
  static ClipVert kept[kChunkEntries];
  out = kept;
  int m = 0;
  uint32_t n = cpd.runVertexCount & ~1u;
  for (uint32_t k = 0; k + 1 < n + 1 && k + 1 < cpd.runVertexCount + 1 && k < n; k += 2) {
    ClipVert a = loadVertex(cpd, k, k), b = loadVertex(cpd, k + 1, k + 1);
    uint32_t ca = cpd.clipCodes[k], cb = cpd.clipCodes[k + 1];
    const float* prov = cpd.vertexColors[k + 1];
    if (!ca && !cb) {
      out[m++] = a;
      out[m++] = b;
    } else if (!ca) {
      out[m++] = a;
      out[m++] = clipSegmentEnd(c, node, a, b, prov);
    } else if (!cb) {
      out[m++] = clipSegmentEnd(c, node, b, a, prov);
      out[m++] = b;
    } else if (!(ca & cb)) {
      ClipVert b2 = clipSegmentEnd(c, node, a, b, prov);
      if (codeOf(c, b2) == 0) {
        ClipVert a2 = clipSegmentEnd(c, node, b, a, prov);
        out[m++] = b2;
        out[m++] = a2;
      }
    }
  }
  if (m == 0) return;
  CommonPipeData saved = cpd;
  setPiece(c, cpd, out, m);
  pieceList[0] = primEntry(2, uint32_t(m));
  pieceList[1] = 0;
  cpd.primitiveList = pieceList;
  node->next[14](c, node);
  cpd = saved;
}

void _NvpClipLineStrip(NContext* c, NPipeStage* node, uint32_t) {
  CommonPipeData& cpd = *node->pCommonPipeData;
  static ClipVert piece[kChunkEntries + 2];
  CommonPipeData saved = cpd;
  int m = 0;
  auto flush = [&]() {
    if (m >= 2) {
      setPiece(c, cpd, piece, m);
      pieceList[0] = primEntry(2, uint32_t(m));
      pieceList[1] = 0;
      cpd.primitiveList = pieceList;
      node->next[14](c, node);
      cpd = saved;
    }
    m = 0;
  };
  uint32_t n = saved.runVertexCount;
  for (uint32_t v = 0; v < n; ++v) {
    ClipVert cur = loadVertex(saved, v, v);
    uint32_t code = saved.clipCodes[v];
    const float* prov = saved.vertexColors[v];
    if (v == 0) {
      if (!code) piece[m++] = cur;
      continue;
    }
    ClipVert prev = loadVertex(saved, v - 1, v - 1);
    uint32_t pcode = saved.clipCodes[v - 1];
    if (!code) {
      if (pcode) piece[m++] = clipSegmentEnd(c, node, cur, prev, prov);
      piece[m++] = cur;
    } else if (!pcode) {
      piece[m++] = clipSegmentEnd(c, node, prev, cur, prov);
      flush();
    } else if (!(code & pcode)) {
      ClipVert b2 = clipSegmentEnd(c, node, prev, cur, prov);
      if (codeOf(c, b2) == 0) {
        ClipVert a2 = clipSegmentEnd(c, node, cur, prev, prov);
        piece[m++] = a2;
        piece[m++] = b2;
        flush();
      }
    }
    if (m >= kChunkEntries) flush();
  }
  flush();
}

namespace {
// Fan triangles of a polygon or fan, each drawn as its own 3-vertex primitive.
void clipFanTriangles(NContext* c, NPipeStage* node, uint32_t codes) {
  CommonPipeData& cpd = *node->pCommonPipeData;
  bool outline = outlineEdges(node);
  EdgeFlagMode mode(node);
  bool polygon = cpd.opcode == 66;
  uint32_t nv = cpd.runVertexCount;
  uint32_t t = 0;  // fan triangle index
  CommonPipeData saved = cpd;
  forEachRun(saved, [&](const NRunStep& r) {
    uint32_t tris = r.n >= 2 ? r.n - 2 : 0;
    for (uint32_t j = 0; j < tris; ++j, ++t) {
      if (r.type == 4) continue;
      uint32_t i1 = t + 1, i2 = t + 2;
      uint32_t col1 = r.colorIndex + (i1 - r.vertexIndex), col2 = r.colorIndex + (i2 - r.vertexIndex);
      ClipVert v[kPieceMax];
      v[0] = loadVertex(saved, 0, 0);
      v[1] = loadVertex(saved, i1, col1);
      v[2] = loadVertex(saved, i2, col2);
      if (outline && polygon) {
        // Edge flags of the polygon: its diagonals are internal, cut or not; a fan's
        // triangles keep every edge.
        if (t > 0) v[0].flag = (v[0].flag & ~0x3u) | 0x2u;
        if (t + 3 < nv) v[2].flag = (v[2].flag & ~0x1u) | 0x2u;
      }
      const float* prov = polygon ? saved.vertexColors[0] : saved.vertexColors[col2];
      uint32_t c0 = saved.clipCodes[0], c1 = saved.clipCodes[i1], c2 = saved.clipCodes[i2];
      if ((c0 | c1 | c2) == 0) {
        runPiece(c, node, v, 3, r.type, 1, 1);
        continue;
      }
      if (c0 & c1 & c2) continue;
      int n = clipPolygonVolume(c, node, v, 3, codes, prov);
      if (n >= 3) drawClippedFan(c, node, v, n, r.type);
    }
  });
  cpd = saved;
}

// Triangles and strips: inside triangles go on in gathered runs, cut ones alone.
void clipTriangleRuns(NContext* c, NPipeStage* node, bool strip) {
  CommonPipeData& cpd = *node->pCommonPipeData;
  EdgeFlagMode mode(node);
  CommonPipeData saved = cpd;
  uint32_t parity = c->d.stripParity;
  static uint32_t gathered[kChunkEntries + 2];
  int entries = 0;
  uint32_t startVertex = 0, startColor = 0, tris = 0, spanVertices = 0;
  uint32_t triBefore = 0;
  auto flush = [&]() {
    if (entries == 0) return;
    gathered[entries] = primEntry(0, 0);
    cpd = saved;
    cpd.clipCoords += startVertex;
    cpd.windowVertices += startVertex;
    cpd.texCoords += startVertex;
    cpd.edgeFlags += startVertex;
    cpd.clipCodes += startVertex;
    cpd.vertexColors += startColor;
    cpd.primitiveList = gathered;
    cpd.runVertexCount = spanVertices;
    cpd.primitiveCount = tris;
    cpd.stripCount = 1;
    cpd.stripLengths = &cpd.runVertexCount;
    c->d.stripParity = parity + triBefore;
    node->next[14](c, node);
    cpd = saved;
    entries = 0;
    tris = 0;
  };
  uint32_t triIndex = 0;
  forEachRun(saved, [&](const NRunStep& r) {
    uint32_t count = strip ? (r.n >= 2 ? r.n - 2 : 0) : r.n / 3;
    for (uint32_t j = 0; j < count; ++j, ++triIndex) {
      uint32_t v0 = strip ? r.vertexIndex + j : r.vertexIndex + 3 * j;
      uint32_t k0 = strip ? r.colorIndex + j : r.colorIndex + 3 * j;
      uint32_t c0 = saved.clipCodes[v0], c1 = saved.clipCodes[v0 + 1], c2 = saved.clipCodes[v0 + 2];
      bool inside = r.type == 4 || (c0 | c1 | c2) == 0;
      if (inside) {
        if (entries == 0) {
          startVertex = v0;
          startColor = k0;
          triBefore = triIndex;
          spanVertices = 0;
        }
        if (entries > 0 && primEntryType(gathered[entries - 1]) == r.type && j > 0)
          gathered[entries - 1] = primEntry(r.type, uint32_t(primEntryCount(gathered[entries - 1])) + 1);
        else
          gathered[entries++] = primEntry(r.type, 1);
        ++tris;
        spanVertices = strip ? (v0 + 3 - startVertex) : 3 * tris;
        continue;
      }
      flush();
      if (c0 & c1 & c2) continue;
      ClipVert v[kPieceMax] = {loadVertex(saved, v0, k0), loadVertex(saved, v0 + 1, k0 + 1),
                               loadVertex(saved, v0 + 2, k0 + 2)};
      int n = clipPolygonVolume(c, node, v, 3, c0 | c1 | c2, saved.vertexColors[k0 + 2]);
      c->d.stripParity = parity + triIndex;
      if (n >= 3) drawClippedFan(c, node, v, n, r.type);
    }
    // A run's colour entries do not continue into the next run's: gather anew.
    flush();
  });
  c->d.stripParity = parity;
  cpd = saved;
}

void clipQuadRuns(NContext* c, NPipeStage* node, uint32_t codes, bool quadStrip) {
  CommonPipeData& cpd = *node->pCommonPipeData;
  EdgeFlagMode mode(node);
  CommonPipeData saved = cpd;
  auto quad = [&](uint32_t i, uint32_t ci, uint32_t type, bool swapLoad) {
    uint32_t idx[4] = {i, i + 1, i + 2, i + 3};
    if (swapLoad) std::swap(idx[2], idx[3]);
    uint32_t all = 63, any = 0;
    ClipVert v[kPieceMax];
    for (int k = 0; k < 4; ++k) {
      all &= saved.clipCodes[idx[k]];
      any |= saved.clipCodes[idx[k]];
      v[k] = loadVertex(saved, idx[k], ci + (idx[k] - i));
    }
    if (all) return;
    if (!any) {
      if (swapLoad) std::swap(v[2], v[3]);
      runPiece(c, node, v, 4, type, quadPieceCount(quadStrip), 1);
      return;
    }
    const float* prov = saved.vertexColors[ci + 3];
    int n = clipPolygonVolume(c, node, v, 4, quadStrip ? codes : any, prov);
    // Every piece of a flat quad-strip quad takes the quad's colour, wherever the cut
    // puts its last vertex.
    if (quadStrip && node->flatShading)
      for (int k = 0; k < n; ++k) std::memcpy(v[k].color, prov, 16);
    if (n >= 3) drawClippedQuads(c, node, v, n, type, quadStrip);
  };
  if (quadStrip) {
    forEachRun(saved, [&](const NRunStep& r) {
      if (r.type == 4) return;
      for (uint32_t j = 0; j + 3 < r.n; j += 2) quad(r.vertexIndex + j, r.colorIndex + j, r.type, true);
    });
  } else {
    forEachRun(saved, [&](const NRunStep& r) {
      if (r.type == 4) return;
      for (uint32_t j = 0; j + 3 < r.n + 0 && j < r.n; j += 4)
        quad(r.vertexIndex + j, r.colorIndex + j, r.type, false);
    });
  }
  cpd = saved;
}
}  // namespace

void _NvpClipPolygon(NContext* c, NPipeStage* node, uint32_t codes) { clipFanTriangles(c, node, codes); }
void _NvpClipTriangles(NContext* c, NPipeStage* node, uint32_t) { clipTriangleRuns(c, node, false); }
void _NvpClipTriStrip(NContext* c, NPipeStage* node, uint32_t) { clipTriangleRuns(c, node, true); }
void _NvpClipQuads(NContext* c, NPipeStage* node, uint32_t codes) { clipQuadRuns(c, node, codes, false); }
void _NvpClipQuadStrip(NContext* c, NPipeStage* node, uint32_t codes) {
  clipQuadRuns(c, node, codes, true);
}

namespace {
// The end hook: the fetch stages run once per primitive, after all its pieces.
struct FetchHold {
  NPipeStage* nodes[2];
  NStageProc saved[2];
  uint32_t link;
  bool held = false;
  void hold(NPipeStage* node) {
    link = node->fetchLink;
    if (link >= kStageIds || link == 14 || link == 31) return;
    nodes[0] = node->frontNode;
    nodes[1] = node->backNode;
    for (int i = 0; i < 2; ++i) {
      saved[i] = nodes[i]->next[link];
      nodes[i]->next[link] = _NNullProc;
    }
    held = true;
  }
  void release() {
    if (!held) return;
    for (int i = 0; i < 2; ++i) nodes[i]->next[link] = saved[i];
    held = false;
  }
};

void runEndHook(NContext* c, NPipeStage* node) {
  CommonPipeData& cpd = *node->pCommonPipeData;
  if (cpd.firstFetch) cpd.firstFetch(c, node);
}

void clipOneStrip(NContext* c, NPipeStage* node, uint32_t codes, uint32_t) {
  node->pCommonPipeData->primPipe->clipEntry(c, node, codes);
}
void clipStripProc(NContext* c, NPipeStage* node, uint32_t codes, uint32_t b) {
  clipOneStrip(c, node, codes, b);
}
}  // namespace

void _NvpClipGate(NContext* c, NPipeStage* node) {
  CommonPipeData& cpd = *node->pCommonPipeData;
  if (clipCodesOr == 0) {
    node->next[14](c, node);
    return;
  }
  bool owner = cpd.endHookHeld == 0;
  if (clipCodesAnd != 0) {
    if (cpd.opcode == 62) rasterPosOutside(c, node);
    if (owner) runEndHook(c, node);
    return;
  }
  FetchHold hold;
  if (owner) hold.hold(node);
  uint32_t codes = clipCodesOr;
  NPrimPipe* pp = cpd.primPipe;
  if (pp && pp->clipEntry) {
    if (cpd.opcode == 67 || cpd.opcode == 70)
      pp->clipEntry(c, node, codes);
    else if (cpd.stripCount > 1)
      _NBreakUpListOfStrips(c, node, clipStripProc, codes, 0);
    else
      pp->clipEntry(c, node, codes);
  }
  if (attrWord(c, 34) == 1 && !cpd.inChunk) reportPendingHit(c);
  hold.release();
  clipCodesOr = codes;
  if (owner) runEndHook(c, node);
}

void _NTransposeMatrix(float* m) {
  for (int i = 0; i < 4; ++i)
    for (int j = i + 1; j < 4; ++j) std::swap(m[4 * i + j], m[4 * j + i]);
}

// User clip planes, in eye space.
namespace {

struct UVert {
  float eye[4];
  float tex[4];
  float pos[4];
  float color[4];
  float normal[3];
  uint32_t flag;
  float dist[6];
  uint32_t code;
};

constexpr float kPointInside = -1e-6f;
constexpr float kLineInside = -0.001f;

uint32_t planeCodes(NContext* c, const float* eye, float* dist, float inside) {
  NDerivedState& d = c->d;
  uint32_t code = 0;
  uint32_t n = std::min(d.clipPlaneCount, d.clipPlaneEnableCount);
  for (uint32_t i = 0; i < n && i < 6; ++i) {
    if (d.clipPlaneEnables[i] != 1) {
      dist[i] = 0.0f;
      continue;
    }
    const float* p = d.clipPlanes[i];
    float s = p[0] * eye[0] + p[1] * eye[1] + p[2] * eye[2] + p[3] * eye[3];
    if (s >= inside) {
      dist[i] = s;
    } else {
      dist[i] = -s;
      code |= 1u << i;
    }
  }
  return code;
}

bool lineKind(uint32_t opcode) { return opcode == 64 || opcode == 65; }

UVert loadU(NContext* c, const CommonPipeData& cpd, uint32_t v, const uint32_t* codes,
            float (*dist)[6]) {
  UVert u{};
  std::memcpy(u.eye, cpd.eyeCoords[v], 16);
  std::memcpy(u.tex, cpd.texCoords[v], 16);
  u.pos[2] = 0.0f;
  u.pos[3] = 1.0f;
  uint32_t posBytes = (cpd.mask & 0x4) ? 8 : (cpd.mask & 0x10) ? 16 : 12;
  std::memcpy(u.pos, cpd.position + size_t(cpd.positionStride) * v, posBytes);
  const PipeColorRecord& r = cpd.front;
  const uint8_t* col = r.colorInUse ? *r.colorInUse : nullptr;
  if (col) std::memcpy(u.color, col + size_t(r.strideInUse) * v, colorIndexMode(c) ? 4 : 16);
  std::memcpy(u.normal, cpd.normal + size_t(cpd.normalStride) * v, 12);
  u.flag = 1;
  if (cpd.edgeFlag && (cpd.edgeFlagStride || cpd.edgeFlag == _NHiddenEdgeWord())) u.flag = _NVertexEdgeWord(c, cpd, v);
  std::memcpy(u.dist, dist[v], sizeof u.dist);
  u.code = codes[v];
  return u;
}

UVert interpolateU(NContext* c, const UVert& a, const UVert& b, float t, float inside) {
  UVert r = a;
  for (int i = 0; i < 4; ++i) {
    r.eye[i] = a.eye[i] + t * (b.eye[i] - a.eye[i]);
    r.tex[i] = a.tex[i] + t * (b.tex[i] - a.tex[i]);
    r.pos[i] = a.pos[i] + t * (b.pos[i] - a.pos[i]);
    r.color[i] = a.color[i] + t * (b.color[i] - a.color[i]);
  }
  for (int i = 0; i < 3; ++i) r.normal[i] = a.normal[i] + t * (b.normal[i] - a.normal[i]);
  r.code = planeCodes(c, r.eye, r.dist, inside);
  return r;
}

float intersectT(float da, float db) {
  float s = da + db;
  if (!(s != 0.0f)) return 1.0f;
  float t = da / s;
  if (!(t <= 1.0f)) return 1.0f;
  if (t < 0.0f) return 0.0f;
  return t;
}

// Sutherland-Hodgman on the user planes of codes; in outline modes the edge along a
// plane is a boundary edge, as in the view-volume walk.
int clipPolygonPlanes(NContext* c, UVert* v, int n, uint32_t codes, bool outline) {
  UVert tmp[kPieceMax];
  UVert* in = v;
  UVert* out = tmp;
  for (uint32_t i = 0; i < 6; ++i) {
    if (!(codes & (1u << i))) continue;
    int m = 0;
    for (int k = 0; k < n && m < kPieceMax - 1; ++k) {
      const UVert& cur = in[k];
      const UVert& nxt = in[(k + 1) % n];
      bool ci = !(cur.code & (1u << i)), ni = !(nxt.code & (1u << i));
      if (ci) out[m++] = cur;
      if (ci != ni) {
        const UVert& ins = ci ? cur : nxt;
        const UVert& outs = ci ? nxt : cur;
        UVert I = interpolateU(c, ins, outs, intersectT(ins.dist[i], outs.dist[i]), kPointInside);
        I.flag = !ci ? cur.flag : outline ? 1u : ((cur.flag & ~0x55u) | 0x2u);
        out[m++] = I;
      }
    }
    n = m;
    if (n < 3) return n;
    std::swap(in, out);
  }
  if (in != v)
    for (int k = 0; k < n; ++k) v[k] = in[k];
  return n;
}

// Piece arrays of the user-plane pass.
struct UPiece {
  float eye[kPieceMax * 16][4];
  float tex[kPieceMax * 16][4];
  float pos[kPieceMax * 16][4];
  float color[kPieceMax * 16][4];
  float normal[kPieceMax * 16][3];
  uint32_t flags[kPieceMax * 16];
};
UPiece upiece;
uint32_t upieceList[kPieceMax * 16 + 2];

void runUPiece(NContext* c, NPipeStage* node, const UVert* v, int n, uint32_t opcodeOverride) {
  CommonPipeData& cpd = *node->pCommonPipeData;
  bool ci = colorIndexMode(c);
  for (int k = 0; k < n; ++k) {
    std::memcpy(upiece.eye[k], v[k].eye, 16);
    std::memcpy(upiece.tex[k], v[k].tex, 16);
    std::memcpy(upiece.pos[k], v[k].pos, 16);
    std::memcpy(upiece.color[k], v[k].color, 16);
    std::memcpy(upiece.normal[k], v[k].normal, 12);
    upiece.flags[k] = v[k].flag;
  }
  CommonPipeData saved = cpd;
  cpd.eyeCoords = upiece.eye;
  cpd.texCoords = upiece.tex;
  cpd.position = reinterpret_cast<const uint8_t*>(upiece.pos);
  cpd.positionStride = 16;
  if (cpd.front.colorInUse == &cpd.front.perVertexColor) {
    cpd.front.perVertexColor = reinterpret_cast<const uint8_t*>(upiece.color);
    cpd.front.perVertexStride = 16;
    cpd.front.strideInUse = 16;
    cpd.back.perVertexColor = cpd.front.perVertexColor;
    cpd.back.perVertexStride = 16;
    if (cpd.back.colorInUse == &cpd.back.perVertexColor) cpd.back.strideInUse = 16;
  }
  (void)ci;
  if (cpd.normalStride) {
    cpd.normal = reinterpret_cast<const uint8_t*>(upiece.normal);
    cpd.normalStride = 12;
  }
  cpd.edgeFlag = reinterpret_cast<const uint8_t*>(upiece.flags);
  cpd.edgeFlagStride = 4;
  cpd.edgeFlags = upiece.flags;
  cpd.runVertexCount = uint32_t(n);
  uint32_t opcode = opcodeOverride ? opcodeOverride : cpd.opcode;
  uint32_t prims = 1;
  if (opcode == 63 || opcode == 64 || opcode == 65 || opcode == 62) {
    upieceList[0] = primEntry(2, uint32_t(n));
  } else if (opcode == 68 || opcode == 71) {
    upieceList[0] = primEntry(2, quadPieceCount(opcode == 71));
  } else {
    upieceList[0] = primEntry(2, 1);
    if (opcode == 66) upieceList[0] = primEntry(2, uint32_t(n - 2));
  }
  upieceList[1] = 0;
  cpd.primitiveList = upieceList;
  cpd.primitiveCount = prims;
  cpd.stripCount = 1;
  cpd.stripLengths = &cpd.runVertexCount;
  node->next[31](c, node);
  cpd = saved;
}

// Flat: a cut primitive's vertices take its provoking vertex's colour and normal, so
// that whichever vertex of a piece the renderer reads, it colours as the uncut one.
void flatten(const NPipeStage* node, UVert* v, int n, const UVert& provoking) {
  if (!node->flatShading) return;
  for (int k = 0; k < n; ++k) {
    std::memcpy(v[k].color, provoking.color, sizeof v[k].color);
    std::memcpy(v[k].normal, provoking.normal, sizeof v[k].normal);
  }
}

void userDrawFan(NContext* c, NPipeStage* node, const UVert* v, int n) {
  for (int k = 0; k + 2 < n; ++k) {
    UVert t[3] = {v[0], v[k + 1], v[k + 2]};
    if (n > 3) {
      if (k > 0) t[0].flag = (t[0].flag & ~0x3u) | 0x2u;
      if (k < n - 3) t[2].flag = (t[2].flag & ~0x1u) | 0x2u;
    }
    runUPiece(c, node, t, 3, 0);
  }
}

void userDrawQuads(NContext* c, NPipeStage* node, const UVert* v, int n, bool quadStrip) {
  int quads = ((n - 2) >> 1) + (n & 1);
  for (int j = 0; j < quads; ++j) {
    UVert q[4] = {v[0], v[2 * j + 1], v[2 * j + 2], v[std::min(2 * j + 3, n - 1)]};
    if (j > 0) q[0].flag = (q[0].flag & ~0x3u) | 0x2u;
    if (j < quads - 1) q[3].flag = (q[3].flag & ~0x1u) | 0x2u;
    if (quadStrip) std::swap(q[2], q[3]);
    runUPiece(c, node, q, 4, 0);
  }
}

}  // namespace

void _NUserClipPoints(NContext* c, NPipeStage* node, uint32_t* codes, float (*)[6]) {
  CommonPipeData& cpd = *node->pCommonPipeData;
  CommonPipeData saved = cpd;
  uint32_t n = cpd.runVertexCount, v = 0;
  while (v < n) {
    while (v < n && codes[v] != 0) ++v;
    uint32_t first = v;
    while (v < n && codes[v] == 0) ++v;
    if (v == first) break;
    cpd = saved;
    cpd.eyeCoords += first;
    cpd.texCoords += first;
    cpd.position += size_t(cpd.positionStride) * first;
    cpd.normal += size_t(cpd.normalStride) * first;
    if (cpd.front.colorInUse == &cpd.front.perVertexColor) {
      cpd.front.perVertexColor += size_t(cpd.front.perVertexStride) * first;
      cpd.back.perVertexColor = cpd.front.perVertexColor;
    }
    cpd.runVertexCount = v - first;
    upieceList[0] = primEntry(2, v - first);
    upieceList[1] = 0;
    cpd.primitiveList = upieceList;
    node->next[31](c, node);
  }
  cpd = saved;
}

void _NUserClipLines(NContext* c, NPipeStage* node, uint32_t* codes, float (*dist)[6]) {
  CommonPipeData& cpd = *node->pCommonPipeData;
  CommonPipeData saved = cpd;
  bool strip = cpd.opcode == 64;
  static UVert kept[kChunkEntries + 2];
  int m = 0;
  auto flush = [&]() {
    if (m >= 2) {
      for (int k = 0; k < m; k += kPieceMax * 16) {
        int len = std::min(m - k, kPieceMax * 16);
        runUPiece(c, node, kept + k, len, 0);
      }
    }
    m = 0;
  };
  auto boundary = [&](const UVert& ins, const UVert& outs) {
    for (uint32_t i = 0; i < 6; ++i) {
      if (!(outs.code & (1u << i))) continue;
      UVert p = interpolateU(c, ins, outs, intersectT(ins.dist[i], outs.dist[i]), kLineInside);
      if (p.code == 0) return p;
    }
    return ins;
  };
  uint32_t n = saved.runVertexCount;
  auto load = [&](uint32_t v) {
    UVert u = loadU(c, saved, v, codes, dist);
    u.code = planeCodes(c, u.eye, u.dist, kLineInside);
    return u;
  };
  if (strip) {
    UVert prev{};
    for (uint32_t v = 0; v < n; ++v) {
      UVert cur = load(v);
      if (v > 0) {
        bool pin = prev.code == 0, cin = cur.code == 0;
        if (cin && !pin) kept[m++] = boundary(cur, prev);
        if (cin) kept[m++] = cur;
        if (!cin && pin) {
          kept[m++] = boundary(prev, cur);
          flush();
        }
      } else if (cur.code == 0) {
        kept[m++] = cur;
      }
      prev = cur;
      if (m >= kChunkEntries) flush();
    }
    flush();
  } else {
    for (uint32_t v = 0; v + 1 < n; v += 2) {
      UVert a = load(v), b = load(v + 1);
      if (a.code && b.code) continue;
      kept[m++] = a.code ? boundary(b, a) : a;
      kept[m++] = b.code ? boundary(a, b) : b;
      if (m >= kPieceMax * 16) flush();
    }
    flush();
  }
  cpd = saved;
}

namespace {
void userTriangles(NContext* c, NPipeStage* node, uint32_t* codes, float (*dist)[6], bool fan,
                   bool polygon) {
  CommonPipeData& cpd = *node->pCommonPipeData;
  EdgeFlagMode mode(node);
  CommonPipeData saved = cpd;
  uint32_t n = saved.runVertexCount;
  uint32_t parity = c->d.stripParity;
  bool strip = saved.opcode == 70;
  bool outline = (node->feature & 0x300000) != 0;
  uint32_t step = (fan || strip) ? 1 : 3;
  uint32_t tris = (fan || strip) ? (n >= 2 ? n - 2 : 0) : n / 3;
  for (uint32_t t = 0; t < tris; ++t) {
    uint32_t i0 = fan ? 0 : t * step, i1 = fan ? t + 1 : i0 + 1, i2 = fan ? t + 2 : i0 + 2;
    uint32_t all = codes[i0] & codes[i1] & codes[i2];
    uint32_t any = codes[i0] | codes[i1] | codes[i2];
    c->d.stripParity = parity + t;
    if (all) continue;
    UVert v[kPieceMax] = {loadU(c, saved, i0, codes, dist), loadU(c, saved, i1, codes, dist),
                          loadU(c, saved, i2, codes, dist)};
    if (polygon && outline) {
      if (t > 0) v[0].flag = (v[0].flag & ~0x3u) | 0x2u;
      if (t + 3 < n) v[2].flag = (v[2].flag & ~0x1u) | 0x2u;
    }
    if (!any && !fan) {
      runUPiece(c, node, v, 3, 0);
      continue;
    }
    const UVert provoking = v[polygon ? 0 : 2];
    int m = any ? clipPolygonPlanes(c, v, 3, any, outline) : 3;
    if (m < 3) continue;
    flatten(node, v, m, provoking);
    if (polygon)
      runUPiece(c, node, v, m, 66);
    else
      userDrawFan(c, node, v, m);
  }
  c->d.stripParity = parity;
  cpd = saved;
}

void userQuads(NContext* c, NPipeStage* node, uint32_t* codes, float (*dist)[6], bool quadStrip) {
  CommonPipeData& cpd = *node->pCommonPipeData;
  CommonPipeData saved = cpd;
  uint32_t n = saved.runVertexCount;
  uint32_t step = quadStrip ? 2 : 4;
  for (uint32_t i = 0; i + 3 < n; i += step) {
    uint32_t idx[4] = {i, i + 1, i + 2, i + 3};
    if (quadStrip) std::swap(idx[2], idx[3]);
    uint32_t all = 63, any = 0;
    UVert v[kPieceMax];
    for (int k = 0; k < 4; ++k) {
      all &= codes[idx[k]];
      any |= codes[idx[k]];
      v[k] = loadU(c, saved, idx[k], codes, dist);
    }
    if (all) continue;
    if (!any) {
      if (quadStrip) std::swap(v[2], v[3]);
      runUPiece(c, node, v, 4, 0);
      continue;
    }
    const UVert provoking = v[quadStrip ? 2 : 3];
    int m = clipPolygonPlanes(c, v, 4, any, outlineEdges(node));
    if (m < 3) continue;
    flatten(node, v, m, provoking);
    userDrawQuads(c, node, v, m, quadStrip);
  }
  cpd = saved;
}
}  // namespace

void _NUserClipTriangles(NContext* c, NPipeStage* node, uint32_t* codes, float (*dist)[6]) {
  userTriangles(c, node, codes, dist, false, false);
}
void _NUserClipFan(NContext* c, NPipeStage* node, uint32_t* codes, float (*dist)[6]) {
  userTriangles(c, node, codes, dist, true, false);
}
void _NUserClipPolygon(NContext* c, NPipeStage* node, uint32_t* codes, float (*dist)[6]) {
  userTriangles(c, node, codes, dist, true, true);
}
void _NUserClipQuads(NContext* c, NPipeStage* node, uint32_t* codes, float (*dist)[6]) {
  userQuads(c, node, codes, dist, false);
}
void _NUserClipQuadStrip(NContext* c, NPipeStage* node, uint32_t* codes, float (*dist)[6]) {
  userQuads(c, node, codes, dist, true);
}

void _NvpUserClip(NContext* c, NPipeStage* node) {
  CommonPipeData& cpd = *node->pCommonPipeData;
  // Distances and codes of the chunk live in the arena block: nothing is allocated here.
  auto* dist = arenaBuffer<float[6]>(AB_CLIPPLANE_SCRATCH);
  auto* codes = reinterpret_cast<uint32_t*>(dist + kChunkEntries);
  uint32_t n = std::min<uint32_t>(cpd.runVertexCount, kChunkEntries);
  float inside = lineKind(cpd.opcode) ? kLineInside : kPointInside;
  uint32_t orCodes = 0, andCodes = 0x3f;
  for (uint32_t v = 0; v < n; ++v) {
    codes[v] = planeCodes(c, cpd.eyeCoords[v], dist[v], inside);
    orCodes |= codes[v];
    andCodes &= codes[v];
  }
  if (n == 0) andCodes = 0;
  if (andCodes != 0) {
    if (cpd.opcode == 62) *attrPtr(c, 107) = 0;
    if (!cpd.endHookHeld && cpd.firstFetch) cpd.firstFetch(c, node);
    return;
  }
  if (orCodes == 0) {
    node->next[31](c, node);
    return;
  }
  bool owner = cpd.endHookHeld == 0;
  FetchHold hold;
  if (owner) {
    hold.hold(node);
    cpd.endHookHeld = 1;
  }
  NPrimPipe* pp = cpd.primPipe;
  if (cpd.opcode == 62) *attrPtr(c, 107) = 0;
  if (pp && pp->userClip) {
    if (cpd.stripCount > 1) {
      CommonPipeData saved = cpd;
      uint32_t first = 0;
      for (uint32_t s = 0; s < saved.stripCount; ++s) {
        uint32_t len = saved.stripLengths[s];
        cpd = saved;
        cpd.endHookHeld = 1;
        cpd.eyeCoords += first;
        cpd.texCoords += first;
        cpd.position += size_t(cpd.positionStride) * first;
        cpd.normal += size_t(cpd.normalStride) * first;
        if (cpd.edgeFlag) cpd.edgeFlag += size_t(cpd.edgeFlagStride) * first;
        if (cpd.front.colorInUse == &cpd.front.perVertexColor) {
          cpd.front.perVertexColor += size_t(cpd.front.perVertexStride) * first;
          cpd.back.perVertexColor = cpd.front.perVertexColor;
        }
        cpd.runVertexCount = len;
        cpd.stripCount = 1;
        cpd.stripLengths = &cpd.runVertexCount;
        pp->userClip(c, node, codes + first, dist + first);
        first += len;
      }
      cpd = saved;
    } else {
      pp->userClip(c, node, codes, dist);
    }
  }
  hold.release();
  if (owner) {
    cpd.endHookHeld = 0;
    if (cpd.firstFetch) cpd.firstFetch(c, node);
  }
}
