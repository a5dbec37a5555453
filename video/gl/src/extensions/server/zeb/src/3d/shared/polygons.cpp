// Software polygon decomposition and the triangle rasteriser.
#include <algorithm>
#include <cstring>

#include "nmath.h"
#include "ninternal.h"
#include "runwalk.h"

namespace {

constexpr int32_t kReciprocalEntries = 10272;
// Window coordinates (1/8 pixel) past which a triangle is not rasterised.
constexpr int64_t kFarWindow = int64_t(1) << 20;

bool texturing(const NPipeStage* node) { return (node->feature & 0x400) != 0; }
bool varyingColor(const NPipeStage* node) { return (node->feature & 0x2) != 0; }

const float* colorRecord(const CommonPipeData& cpd, uint32_t i) {
  return reinterpret_cast<const float*>(cpd.packedColors[cpd.directColor ? 0 : i]);
}

// Without texturing every vertex reads the first entry, set to (1, 1, 1, 1).
void settleTexture(NPipeStage* node) {
  if (texturing(node)) return;
  float* t = node->pCommonPipeData->texCoords[0];
  t[0] = t[1] = t[2] = t[3] = 1.0f;
}

// Colour record of each vertex when the records are laid out per run: the run's
// vertices take the run's records; the centre of a polygon or fan keeps the first.
void recordsByRun(const CommonPipeData& cpd, uint32_t* rec, uint32_t vertices) {
  for (uint32_t v = 0; v < vertices; ++v) rec[v] = v;
  if (cpd.opcode == 67 || cpd.opcode == 68) return;
  forEachRun(cpd, [&](const NRunStep& r) {
    for (uint32_t j = 0; j < r.n; ++j)
      if (r.vertexIndex + j < vertices) rec[r.vertexIndex + j] = r.colorIndex + j;
  });
  rec[0] = 0;
}

uint32_t chunkVertices(const CommonPipeData& cpd) {
  return cpd.runVertexCount < kChunkEntries ? cpd.runVertexCount : kChunkEntries;
}

// The set-up word points at a procedure's own record while it runs.
struct SetupScope {
  CommonPipeData& cpd;
  NSpanSetup* saved;
  SetupScope(CommonPipeData& d, NSpanSetup* own) : cpd(d), saved(d.spanSetup) { d.spanSetup = own; }
  ~SetupScope() { cpd.spanSetup = saved; }
};

// Filled faces: the triangles of the primitive, each through stage 63.
struct Filler {
  NContext* c;
  NPipeStage* node;
  CommonPipeData& cpd;
  NSpanSetup setup{};
  bool tex, vary;

  Filler(NContext* context, NPipeStage* n)
      : c(context), node(n), cpd(*n->pCommonPipeData), tex(texturing(n)), vary(varyingColor(n)) {}

  void describe(int k, uint32_t v, uint32_t col) {
    NSpanSetup::Vertex& d = setup.vertex[k];
    d.window = &cpd.windowVertices[v];
    d.color = colorRecord(cpd, col);
    const float* t = cpd.texCoords[tex ? v : 0];
    d.sq = t[0] * t[3];
    d.tq = t[1] * t[3];
    d.q = t[3];
  }
  void triangle(uint32_t v0, uint32_t v1, uint32_t v2, uint32_t c0, uint32_t c1, uint32_t c2,
                uint32_t flat) {
    if (!vary) c0 = c1 = c2 = flat;
    describe(0, v0, c0);
    describe(1, v1, c1);
    describe(2, v2, c2);
    node->next[61](c, node);
  }

  void run() {
    SetupScope scope(cpd, &setup);
    settleTexture(node);
    const uint32_t op = cpd.opcode;
    forEachRun(cpd, [&](const NRunStep& r) {
      if (r.type == 4) return;
      const uint32_t v = r.vertexIndex, cc = r.colorIndex;
      switch (op) {
        case 67:
          for (uint32_t k = 0; k + 3 <= r.n; k += 3)
            triangle(v + k, v + k + 1, v + k + 2, cc + k, cc + k + 1, cc + k + 2, cc + k + 2);
          break;
        case 68:
          for (uint32_t k = 0; k + 4 <= r.n; k += 4) {
            triangle(v + k, v + k + 1, v + k + 2, cc + k, cc + k + 1, cc + k + 2, cc + k + 3);
            triangle(v + k, v + k + 2, v + k + 3, cc + k, cc + k + 2, cc + k + 3, cc + k + 3);
          }
          break;
        case 70:
        case 71:
          for (uint32_t k = 0; k + 2 < r.n; ++k) {
            // A quad strip's quad takes the colour of its last vertex for both triangles.
            const uint32_t flat = op == 71 ? cc + (k & ~1u) + 3 : cc + k + 2;
            triangle(v + k, v + k + 1, v + k + 2, cc + k, cc + k + 1, cc + k + 2, flat);
          }
          break;
        default:
          for (uint32_t k = 0; k + 2 < r.n; ++k) {
            const uint32_t e = v + 1 + k;
            triangle(0, e, e + 1, 0, cc + 1 + k, cc + 2 + k, op == 66 ? 0 : cc + 2 + k);
          }
          break;
      }
    });
  }
};

void fillStrip(NContext* c, NPipeStage* node, uint32_t, uint32_t) { Filler(c, node).run(); }

// A clipped triangle list comes as fan-ordered strips: one polygon a strip.
void fillStripAsPolygon(NContext* c, NPipeStage* node, uint32_t, uint32_t) {
  CommonPipeData& cpd = *node->pCommonPipeData;
  const uint32_t op = cpd.opcode, next = cpd.nextVertex;
  cpd.opcode = 66;
  cpd.nextVertex = 1;
  Filler(c, node).run();
  cpd.opcode = op;
  cpd.nextVertex = next;
}

void fillBody(NContext* c, NPipeStage* node) {
  CommonPipeData& cpd = *node->pCommonPipeData;
  if (cpd.stripCount > 1) {
    _NBreakUpListOfStrips(c, node, cpd.opcode == 67 ? fillStripAsPolygon : fillStrip, 0, 0);
    return;
  }
  Filler(c, node).run();
}

// Faces drawn as lines: line strips through the successor of stage 61.
struct Outliner {
  NContext* c;
  NPipeStage* node;
  CommonPipeData& cpd;
  bool tex, flat;
  uint32_t flags[kChunkEntries];
  uint32_t rec[kChunkEntries];
  uint32_t stripEntry = 0;
  uint32_t list[2];

  Outliner(NContext* context, NPipeStage* n, bool flatShaded)
      : c(context), node(n), cpd(*n->pCommonPipeData), tex(texturing(n)), flat(flatShaded) {}

  // Sends vertices v[0..n-1] as one strip, copied into the scratch arrays.
  void strip(const uint32_t* v, uint32_t n, uint32_t flatRecord) {
    if (n < 2) return;
    auto* win = arenaBuffer<NWindowVertex>(AB_UNFILLED1);
    auto* col = arenaBuffer<uint32_t[5]>(AB_UNFILLED2);
    auto* tc = arenaBuffer<float[4]>(AB_UNFILLED3);
    auto* edge = arenaBuffer<uint32_t>(AB_UNFILLED4);
    // Only what the strip changes is put back: the span's stipple count runs on.
    NWindowVertex* const windowVertices = cpd.windowVertices;
    uint32_t (*const packedColors)[5] = cpd.packedColors;
    float (*const texCoords)[4] = cpd.texCoords;
    uint32_t* const edgeFlags = cpd.edgeFlags;
    uint32_t* const stripLengths = cpd.stripLengths;
    uint32_t* const primitiveList = cpd.primitiveList;
    const uint32_t directColor = cpd.directColor, count = cpd.runVertexCount, strips = cpd.stripCount;
    for (uint32_t k = 0; k < n; ++k) {
      win[k] = windowVertices[v[k]];
      std::memcpy(col[k], packedColors[directColor ? 0 : flat ? flatRecord : rec[v[k]]], 20);
      std::memcpy(tc[k], texCoords[tex ? v[k] : 0], 16);
      edge[k] = 1;
    }
    cpd.windowVertices = win;
    cpd.packedColors = col;
    cpd.texCoords = tc;
    cpd.edgeFlags = edge;
    cpd.directColor = 0;
    cpd.runVertexCount = n;
    cpd.stripCount = 1;
    cpd.stripLengths = &cpd.runVertexCount;
    list[0] = primEntry(2, n - 1);
    list[1] = primEntry(0, 0);
    cpd.primitiveList = list;
    node->next[61](c, node);
    cpd.windowVertices = windowVertices;
    cpd.packedColors = packedColors;
    cpd.texCoords = texCoords;
    cpd.edgeFlags = edgeFlags;
    cpd.directColor = directColor;
    cpd.runVertexCount = count;
    cpd.stripCount = strips;
    cpd.stripLengths = stripLengths;
    cpd.primitiveList = primitiveList;
  }

  // A polygon, triangle or quad of vertices first..first+n-1 (vertex 0 and on for a
  // polygon): the runs of flagged vertices, then the closing edge.
  void outline(const uint32_t* v, uint32_t n, uint32_t flatRecord) {
    uint32_t k = 0;
    while (k < n) {
      if (flags[v[k]] != 1) {
        ++k;
        continue;
      }
      uint32_t e = k;
      while (e + 1 < n && flags[v[e]] == 1) ++e;
      // Vertices k..e: every one but possibly the last starts a drawn edge.
      strip(v + k, e - k + 1, flatRecord);
      k = e + 1;
    }
    if (n >= 2 && flags[v[n - 1]] == 1) {
      const uint32_t closing[2] = {v[n - 1], v[0]};
      strip(closing, 2, flatRecord);
    }
  }

  void run() {
    const uint32_t n = chunkVertices(cpd);
    if (!tex && n) {
      float* t = cpd.texCoords[0];
      t[0] = t[1] = t[2] = t[3] = 1.0f;
    }
    _NGetEdgeFlags(c, node, flags, (node->feature >> 20) & 3);
    recordsByRun(cpd, rec, n);
    const uint32_t op = cpd.opcode;
    bool polygonDrawn = false;
    forEachRun(cpd, [&](const NRunStep& r) {
      if (r.type == 4) return;
      const uint32_t v0 = r.vertexIndex;
      uint32_t idx[kChunkEntries];
      switch (op) {
        case 66:
          polygonDrawn = true;
          break;
        case 67:
          for (uint32_t k = 0; k + 3 <= r.n; k += 3) {
            for (uint32_t j = 0; j < 3; ++j) idx[j] = v0 + k + j;
            outline(idx, 3, rec[v0 + k + 2]);
          }
          break;
        case 68:
          for (uint32_t k = 0; k + 4 <= r.n; k += 4) {
            for (uint32_t j = 0; j < 4; ++j) idx[j] = v0 + k + j;
            outline(idx, 4, rec[v0 + k + 3]);
          }
          break;
        case 69:
        case 70:
          // Edge flags apply to polygons, triangles and quads only: every edge is drawn.
          for (uint32_t k = 0; k + 2 < r.n; ++k) {
            const uint32_t a = op == 69 ? 0 : v0 + k, b = op == 69 ? v0 + 1 + k : v0 + k + 1,
                           d = b + 1;
            const uint32_t loop[4] = {a, b, d, a};
            strip(loop, 4, rec[d]);
          }
          break;
        case 71:
          // Each quad's boundary, not the diagonal between its triangles.
          for (uint32_t k = 0; k + 4 <= r.n; k += 2) {
            const uint32_t q = v0 + k;
            const uint32_t loop[5] = {q, q + 1, q + 3, q + 2, q};
            strip(loop, 5, rec[q + 3]);
          }
          break;
        default:
          _NDebugPrint("yowee: unhandled opcode: %d\n", op);
          break;
      }
    });
    if (polygonDrawn) {
      uint32_t idx[kChunkEntries];
      for (uint32_t j = 0; j < n; ++j) idx[j] = j;
      outline(idx, n, 0);
    }
  }
};

void outlineStrip(NContext* c, NPipeStage* node, uint32_t flat, uint32_t) {
  Outliner(c, node, flat != 0).run();
}

void outlineBody(NContext* c, NPipeStage* node, bool flat) {
  CommonPipeData& cpd = *node->pCommonPipeData;
  if (cpd.stripCount > 1) {
    _NBreakUpListOfStrips(c, node, outlineStrip, flat ? 1 : 0, 0);
    return;
  }
  Outliner(c, node, flat).run();
}

// Faces drawn apart with a software front face: the front's runs through this chain,
// then the back's through the back node's own chain, its end hook held.
bool drawFacesApart(NContext* c, NPipeStage* node, void (*body)(NContext*, NPipeStage*, bool),
                    bool flat) {
  NFaceRuns runs(c, node);
  if (!runs.apart) return false;
  const uint32_t parity = c->d.stripParity;
  runs.keep(2);
  body(c, node, flat);
  c->d.stripParity = parity;
  runs.keep(1);
  _NDrawFaceRuns(c, node->backNode);
  runs.restore();
  return true;
}

void fillEntry(NContext* c, NPipeStage* node, bool) { fillBody(c, node); }
void outlineEntry(NContext* c, NPipeStage* node, bool flat) { outlineBody(c, node, flat); }

// Slope in 1/8 pixel per 1/8 pixel: the reciprocal table up to its size, division beyond.
float slope(int32_t dx, int32_t dy) {
  if (dy <= 0) return 0.0f;
  const float r = dy <= kReciprocalEntries ? reciprocalTable()[dy] : 1.0f / float(dy);
  return float(dx) * r;
}

int32_t fixed16(float eighths) { return _NTruncToInt(eighths * 8192.0f); }
int32_t ceilPixel(int32_t x) { return int32_t((int64_t(x) + 0xffff) >> 16); }
int32_t floorPixelBelow(int32_t x) { return int32_t((int64_t(x) - 1) >> 16); }

// Where runs may fall: the draw buffer and the clip rectangles' bounds, in screen pixels.
struct Bounds {
  int32_t x0, y0, x1, y1;  // x1, y1 exclusive
  bool empty() const { return x0 >= x1 || y0 >= y1; }
};
Bounds spanBounds(NContext* c) {
  const NDerivedState& d = c->d;
  const GLBuffer* b = nullptr;
  if (d.drawTargetCount) {
    const NBufferSlot* s = d.drawTargets[d.currentDrawTarget & 3];
    b = s ? s->buffer : nullptr;
  }
  if (!b || d.clipRectCount == 0) return {0, 0, 0, 0};
  int32_t rx0 = INT32_MAX, ry0 = INT32_MAX, rx1 = INT32_MIN, ry1 = INT32_MIN;
  const uint32_t rects = std::min<uint32_t>(d.clipRectCount, kMaxClipRects);
  for (uint32_t i = 0; i < rects; ++i) {
    const int32_t* r = d.clipRects[i];
    rx0 = std::min(rx0, r[0]);
    ry0 = std::min(ry0, r[1]);
    rx1 = std::max(rx1, r[2]);
    ry1 = std::max(ry1, r[3]);
  }
  Bounds out;
  out.x0 = b->xOrigin + std::max(0, rx0);
  out.y0 = b->yOrigin + std::max(0, ry0);
  out.x1 = b->xOrigin + std::min(b->width, rx1);
  out.y1 = b->yOrigin + std::min(b->height, ry1);
  return out;
}

// Destinations the run's stages read: colour for a blend or a logic op, alpha for a
// blend, stencil for its test. Depth is tested on the board: no stage reads it.
bool readsColor(uint32_t f) { return (f & 0x1) && (f & (0x2000 | 0x40000000)); }
bool readsAlpha(NContext* c, uint32_t f) {
  return (f & 0x8) && (f & 0x2000) && c->d.drawCompanions[c->d.currentDrawTarget & 3];
}
bool readsStencil(NContext* c, uint32_t f) { return (f & 0x800) && c->d.slots[5].buffer; }
void readDestinations(NContext* c, NPipeStage* node) {
  const uint32_t f = node->feature;
  NSpan& span = node->pCommonPipeData->span;
  if (readsColor(f)) _NReadDestColor(c, &span, true);
  if (readsAlpha(c, f)) _NReadDestAlpha(c, &span, true);
  if (readsStencil(c, f)) _NReadDestStencil(c, &span, true);
}

// Values interpolated over a triangle: R, G, B, z, A, s x q, t x q, q.
enum { VR, VG, VB, VZ, VA, VS, VT, VQ, kValues };

}  // namespace

void _NGetEdgeFlags(NContext*, NPipeStage* node, uint32_t* out, uint32_t kind) {
  const CommonPipeData& cpd = *node->pCommonPipeData;
  const uint32_t n = chunkVertices(cpd);
  for (uint32_t v = 0; v < n; ++v) out[v] = kind == 2 ? (cpd.edgeFlags[v] & 3) : kind == 1 ? 1 : 0;
}

void _NSetPolygonStippleProcs(NContext* c, NPrimPipe* pp, NStageProc, NStageProc polygonStipple) {
  const uint32_t front = attrWord(c, 96), back = attrWord(c, 97);
  pp->stipple = front == 3 || back == 3 ? polygonStipple : nullptr;
  pp->stippleReset = nullptr;
  if (attrWord(c, 76) == 1 && (front == 1 || back == 1) && (attrWord(c, 92) & 0xffff) != 0xffff) {
    pp->stipple = _NSpanLineStipple;
    pp->stippleReset = _NSpanLineStippleReset;
  }
}

void _NDrawFaceRuns(NContext* c, NPipeStage* node) {
  const uint32_t link = node->fetchLink;
  NStageProc held = nullptr;
  if (link < uint32_t(kStageIds)) {
    held = node->next[link];
    node->next[link] = _NNullProc;
  }
  // The open packet is the other face's program's: this face starts its own.
  if (c->currentBlock) c->currentBlock->itemCount = 255;
  node->next[14](c, node);
  if (c->currentBlock) c->currentBlock->itemCount = 255;
  if (link < uint32_t(kStageIds)) node->next[link] = held;
}

void _NRenderStripList(NContext* c, NPipeStage* node) {
  if (drawFacesApart(c, node, fillEntry, false)) return;
  fillBody(c, node);
}
void _NRenderFanList(NContext* c, NPipeStage* node) {
  if (drawFacesApart(c, node, fillEntry, false)) return;
  fillBody(c, node);
}
void _NRenderTriList(NContext* c, NPipeStage* node) {
  c->d.stripParity = 0;
  if (drawFacesApart(c, node, fillEntry, false)) return;
  fillBody(c, node);
}
void _NRenderQuadList(NContext* c, NPipeStage* node) {
  c->d.stripParity = 0;
  if (drawFacesApart(c, node, fillEntry, false)) return;
  fillBody(c, node);
}
void _NRenderUnfilledPrimList(NContext* c, NPipeStage* node) {
  if (drawFacesApart(c, node, outlineEntry, false)) return;
  outlineBody(c, node, false);
}
void _NRenderUnfilledPrimListFlat(NContext* c, NPipeStage* node) {
  if (drawFacesApart(c, node, outlineEntry, true)) return;
  outlineBody(c, node, true);
}

void _NRasterTriangle(NContext* c, NPipeStage* node) {
  CommonPipeData& cpd = *node->pCommonPipeData;
  NSpanSetup& su = *cpd.spanSetup;
  NSpan& span = cpd.span;
  const uint32_t f = node->feature;
  const bool vary = (f & 0x2) != 0, alpha = (f & 0x80) != 0, tex = (f & 0x400) != 0;
  const bool perspective = tex && !c->d.compositeAffine;

  // A top, B middle, C bottom (y grows downwards).
  const NSpanSetup::Vertex* s[3] = {&su.vertex[0], &su.vertex[1], &su.vertex[2]};
  std::stable_sort(s, s + 3, [](const NSpanSetup::Vertex* p, const NSpanSetup::Vertex* q) {
    return p->window->y < q->window->y;
  });
  const int32_t xA = s[0]->window->x, yA = s[0]->window->y;
  const int32_t xB = s[1]->window->x, yB = s[1]->window->y;
  const int32_t xC = s[2]->window->x, yC = s[2]->window->y;
  if (yC <= yA) return;
  // Far beyond any viewport (the clipper leaves none such): not drawn.
  for (const NSpanSetup::Vertex* d : s)
    if (std::abs(int64_t(d->window->x)) > kFarWindow || std::abs(int64_t(d->window->y)) > kFarWindow) return;
  const Bounds bounds = spanBounds(c);
  if (bounds.empty()) return;

  const float dAC = slope(xC - xA, yC - yA), dAB = slope(xB - xA, yB - yA), dBC = slope(xC - xB, yC - yB);
  // 64 bits: single precision cancels on thin triangles.
  const int64_t area = int64_t(xA) * yB - int64_t(xB) * yA + int64_t(xB) * yC - int64_t(xC) * yB +
                       int64_t(xC) * yA - int64_t(xA) * yC;
  const float inv = area != 0 ? 1.0f / float(area) : 1.0f;

  const int32_t rA = int32_t((int64_t(yA) + 7) >> 3);
  su.part[0].lastRow = int32_t(((int64_t(yB) + 7) >> 3) - 1);
  su.part[1].lastRow = int32_t((int64_t(yC) - 1) >> 3);
  const int32_t py = 8 * rA - yA;
  su.longX = fixed16(float(xA) + float(py) * dAC);
  su.longStep = _NTruncToInt(dAC * 65536.0f);
  su.part[0].shortX = fixed16(float(xA) + float(py) * dAB);
  su.part[0].shortStep = _NTruncToInt(dAB * 65536.0f);
  const int32_t rB = su.part[0].lastRow + 1;
  su.part[1].shortX = fixed16(float(xB) + float(8 * rB - yB) * dBC);
  su.part[1].shortStep = _NTruncToInt(dBC * 65536.0f);

  const bool longLeft = float(xA) + float(yB - yA) * dAC <= float(xB);
  su.reverse = longLeft ? 0 : 1;
  auto longPixel = [&](int32_t x) { return longLeft ? ceilPixel(x) : floorPixelBelow(x); };
  auto shortPixel = [&](int32_t x) { return longLeft ? floorPixelBelow(x) : ceilPixel(x); };

  // Gradients per 1/8 pixel, start values on the long edge of the first row.
  float vA[kValues], vB[kValues], vC[kValues];
  bool used[kValues] = {true, true, true, true, alpha, tex, tex, perspective};
  auto load = [&](float* v, const NSpanSetup::Vertex* d) {
    v[VR] = d->color[0];
    v[VG] = d->color[1];
    v[VB] = d->color[2];
    v[VA] = d->color[3];
    v[VZ] = float(d->window->z);
    v[VS] = d->sq;
    v[VT] = d->tq;
    v[VQ] = d->q;
  };
  load(vA, s[0]);
  load(vB, s[1]);
  load(vC, s[2]);
  const int32_t longFirst = longPixel(su.longX);
  const float px = float(8 * longFirst - xA);
  float dx[kValues] = {}, dy[kValues] = {}, start[kValues] = {}, basic[kValues] = {}, carry[kValues] = {};
  const int32_t m = _NTruncToInt(dAC);
  const float sgn = dAC >= 0.0f ? 1.0f : -1.0f;
  for (int i = 0; i < kValues; ++i) {
    if (!used[i]) continue;
    // Colours that do not vary keep the triangle's one colour exactly.
    if (!vary && (i == VR || i == VG || i == VB || (i == VA && !(f & 0x100)))) {
      start[i] = vA[i];
      continue;
    }
    dx[i] = inv * (float(yB - yC) * vA[i] + float(yC - yA) * vB[i] + float(yA - yB) * vC[i]);
    dy[i] = inv * (float(xC - xB) * vA[i] + float(xA - xC) * vB[i] + float(xB - xA) * vC[i]);
    start[i] = vA[i] + px * dx[i] + float(py) * dy[i];
    dx[i] *= 8.0f;
    dy[i] *= 8.0f;
    basic[i] = dy[i] + dx[i] * float(m);
    carry[i] = basic[i] + sgn * dx[i];
  }
  const float way = longLeft ? 1.0f : -1.0f;
  su.dAdx = dx[VA] * way;
  su.dsdx = dx[VS] * way;
  su.dtdx = dx[VT] * way;
  su.dqdx = dx[VQ] * way;
  su.dsdy = dy[VS];
  su.dtdy = dy[VT];
  su.dqdy = dy[VQ];
  if (tex) {
    su.startS = start[VS];
    su.startT = start[VT];
    su.startQ = start[VQ];
    _NTexLevelOfDetailTriangle(c, node);
  }

  int32_t longX = su.longX, longPix = longFirst;
  int part = su.part[0].lastRow >= rA ? 0 : 1;
  int32_t shortX = part == 0 ? su.part[0].shortX : su.part[1].shortX;
  const int32_t lastRow = std::min(su.part[1].lastRow, bounds.y1 - 1);
  // Pieces of a span, no longer than a read-back row when destinations are read.
  const int32_t piece = readsColor(f) || readsAlpha(c, f) || readsStencil(c, f)
                            ? std::min(kSpanEntries, kReadbackEntries)
                            : kSpanEntries;
  float* const red = span.pRed;
  float* const green = span.pGreen;
  float* const blue = span.pBlue;
  uint32_t* const zs = span.pZ;
  for (int32_t r = rA; r <= lastRow; ++r) {
    if (part == 0 && r > su.part[0].lastRow) {
      part = 1;
      shortX = su.part[1].shortX;
    }
    const int32_t shortPix = shortPixel(shortX);
    const int32_t n = longLeft ? shortPix - longPix + 1 : longPix - shortPix + 1;
    if (n > 0 && r >= bounds.y0) {
      // The run from the long edge inwards, cut to the bounds at both ends.
      const int32_t step = longLeft ? 1 : -1;
      int32_t near = longPix, far = longPix + step * (n - 1);
      float run[kValues];
      std::copy(start, start + kValues, run);
      float rowA = start[VA], rowS = start[VS], rowT = start[VT], rowQ = start[VQ];
      int32_t lo = longLeft ? near : far, hi = longLeft ? far : near;
      lo = std::max(lo, bounds.x0);
      hi = std::min(hi, bounds.x1 - 1);
      if (lo <= hi) {
        const int32_t first = longLeft ? lo : hi;  // the kept fragment nearest the long edge
        // Fragments skipped at the long edge step every value by repeated additions.
        for (int32_t p = near; p != first; p += step) {
          for (int i = 0; i < kValues; ++i) run[i] += dx[i] * way;
          rowA += su.dAdx;
          rowS += su.dsdx;
          rowT += su.dtdx;
          rowQ += su.dqdx;
        }
        int32_t left = hi - lo + 1;
        int32_t at = first;
        while (left > 0) {
          const int32_t k = std::min<int32_t>(left, piece);
          // Entry j of the piece is at the long-edge end when j = 0 (reverse: j = k - 1).
          for (int32_t j = 0; j < k; ++j) {
            const int32_t e = longLeft ? j : k - 1 - j;
            red[e] = run[VR];
            green[e] = run[VG];
            blue[e] = run[VB];
            zs[e] = _NTruncToUint(run[VZ]);
            for (int i = 0; i < kValues; ++i) run[i] += dx[i] * way;
          }
          const int32_t x0 = longLeft ? at : at - (k - 1);
          span.pX[0] = x0;
          span.pY[0] = r;
          span.length = k;
          std::memset(span.pMask, SPAN_LIVE, size_t(k));
          su.count = k;
          su.spanX = at;
          su.spanOffset = longLeft ? 0 : 1 - k;
          su.startA = rowA;
          su.startS = rowS;
          su.startT = rowT;
          su.startQ = rowQ;
          readDestinations(c, node);
          node->next[63](c, node);
          for (int32_t j = 0; j < k; ++j) {
            rowA += su.dAdx;
            rowS += su.dsdx;
            rowT += su.dtdx;
            rowQ += su.dqdx;
          }
          at += step * k;
          left -= k;
        }
      }
    }
    // Next row: the edges, then the start values by the long edge's whole-pixel move.
    longX += su.longStep;
    shortX += part == 0 ? su.part[0].shortStep : su.part[1].shortStep;
    const int32_t moved = longPixel(longX);
    const float* inc = moved - longPix == m ? basic : carry;
    for (int i = 0; i < kValues; ++i) start[i] += inc[i];
    longPix = moved;
  }
}
