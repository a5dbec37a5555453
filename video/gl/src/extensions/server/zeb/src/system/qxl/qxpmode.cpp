// Polygon faces drawn as lines or points: edges become line-class items, vertices point
// or square items, all through the shared item writer.
#include <algorithm>

#include "3d/shared/nmath.h"
#include "3d/shared/runwalk.h"
#include "qxitems.h"
#include "qxpoly.h"

namespace {

// Sized for quad strips, the densest case here: a run of n vertices has at most (n - 2) / 2 quads
// of four edges, so 2n - 4 items.
constexpr uint32_t kMaxItems = 4 * kChunkEntries;

// A node that serves as both front and back counts as front, which makes faceOf take slot 0.
bool isBackFace(const NPipeStage* face) { return face->backNode == face && face->frontNode != face; }
// Both bits of the field are compared, so a field with both set does not turn edge flags on.
bool edgeFlagMode(const NPipeStage* face) { return (face->feature & 0x300000) == 0x200000; }

// What one draw needs from its program slot, filled by faceOf. The packet words in pp stand colour
// first, then alpha, with ppn counting those present.
struct Face {
  NUcodeBlock* block;
  const QxUcode* slot;
  uint8_t groups;
  bool wide;      // line items of the wide-line class
  bool area;      // point items as squares
  uint32_t pp[2];
  uint32_t ppn;
};

Face faceOf(NContext* c, NPipeStage* face) {
  Face f{};
  f.block = c->currentBlock;
  // Back faces have their own program in slot 3; everything else uses slot 0.
  f.slot = &f.block->ucode[isBackFace(face) ? 3 : 0];
  const uint32_t a = f.slot->dataAttr;
  // A format above 20 has no groups, so its items carry just position and, for wide lines, width.
  f.groups = a <= 20 ? kPolyItemGroups[a] : 0;
  // The low three bits of the header hold the primitive class, so layout and program cannot
  // disagree about wide lines or squares.
  f.wide = (f.slot->header & 7) == 2;
  f.area = (f.slot->header & 7) == 3;
  const CommonPipeData& cpd = *face->pCommonPipeData;
  if (f.groups & QXG_PACKET_COLOR) f.pp[f.ppn++] = cpd.packedColors[0][0];
  if (f.groups & QXG_PACKET_ALPHA) f.pp[f.ppn++] = qxAlphaWord(asFloat(cpd.packedColors[0][1]));
  return f;
}

// Words are added in a fixed order: item values, vertex pairs, z, positions, width. A wide line
// with vertex colour and depth becomes COLOR0, COLOR1, Z0, Z1, Z1, XY0, XY1, WIDTH.
QxItemLayout lineLayout(const Face& f) {
  QxItemLayout lay;
  if (f.groups & QXG_ITEM_COLOR) lay.add(QXW_COLOR1);
  if (f.groups & QXG_ITEM_ALPHA) lay.add(QXW_ALPHA1);
  if (f.groups & QXG_VERTEX_COLOR) {
    lay.add(QXW_COLOR0);
    lay.add(QXW_COLOR1);
  }
  if (f.groups & QXG_VERTEX_ALPHA) {
    lay.add(QXW_ALPHA0);
    lay.add(QXW_ALPHA1);
  }
  if (f.groups & QXG_DEPTH) {
    lay.add(QXW_Z0);
    lay.add(QXW_Z1);
    // The wide class takes a third z value, and the second end's is repeated for it.
    if (f.wide) lay.add(QXW_Z1);
  }
  lay.add(QXW_XY0);
  lay.add(QXW_XY1);
  if (f.wide) lay.add(QXW_WIDTH);
  return lay;
}

// A point has a single vertex, so item and vertex colours share one word. points() stores the same
// record for both ends, which makes COLOR0 right in either case.
QxItemLayout pointLayout(const Face& f) {
  QxItemLayout lay;
  if (f.groups & (QXG_ITEM_COLOR | QXG_VERTEX_COLOR)) lay.add(QXW_COLOR0);
  if (f.groups & (QXG_ITEM_ALPHA | QXG_VERTEX_ALPHA)) lay.add(QXW_ALPHA0);
  if (f.groups & QXG_DEPTH) lay.add(QXW_Z0);
  lay.add(f.area ? QXW_VERTEX_SQUARE : QXW_POINT);
  return lay;
}

QxItemSource sourceOf(NContext* c, const CommonPipeData& cpd) {
  QxItemSource s;
  s.vertices = cpd.windowVertices;
  s.colors = cpd.packedColors;
  // The width is rounded to a whole number and multiplied by four, so 2.6 gives 12; the point size
  // is rounded the same way but not scaled.
  s.width = uint32_t(_NTruncToInt(qxLineWidth(c) + 0.5f)) * 4;
  s.pointSize = _NTruncToInt(attrFloat(c, 90) + 0.5f);
  return s;
}

// Writes items 255 at a time: packets of their own, or behind the open packet.
void emit(const Face& f, const QxItemLayout& lay, const QxItemSource& src, const QxItemRef* refs,
          uint32_t n, bool self) {
  // 600 items go out as 255, 255 and 90. With n at zero nothing is written.
  for (uint32_t i = 0; i < n; i += 255) {
    const uint32_t k = n - i < 255 ? n - i : 255;
    qxWriteItems(f.block, f.slot, lay, src, refs + i, k, self ? QXI_SELF : QXI_OPEN,
                 f.ppn ? f.pp : nullptr, f.ppn);
  }
}

// Colour record of each vertex when the records are laid out per run: the run's
// vertices take the run's records; the centre of a polygon or fan keeps the first.
void recordsByRun(const CommonPipeData& cpd, uint16_t* rec, uint32_t vertices) {
  // Starts with each vertex using the record of its own number; opcodes 67 and 68 keep that as it
  // is.
  for (uint32_t v = 0; v < vertices; ++v) rec[v] = uint16_t(v);
  if (cpd.opcode == 67 || cpd.opcode == 68) return;
  forEachRun(cpd, [&](const NRunStep& r) {
    // A run starting at vertex 4 and record 6 gives vertex 5 record 7. The bound on the vertex
    // keeps long runs inside the caller's array.
    for (uint32_t j = 0; j < r.n; ++j)
      if (r.vertexIndex + j < vertices) rec[r.vertexIndex + j] = uint16_t(r.colorIndex + j);
  });
  // Has to come after the walk, since a run covering vertex 0 may have given it another record.
  rec[0] = 0;
}

// Vertices of the runs that are drawn (not skipped): culled faces are not outlined
// and their vertices not drawn as points. A fan's centre belongs to every run.
void drawnVertices(const CommonPipeData& cpd, bool* out, uint32_t vertices) {
  for (uint32_t v = 0; v < vertices; ++v) out[v] = false;
  bool any = false;
  forEachRun(cpd, [&](const NRunStep& r) {
    // Type 4 marks a skipped run. It clears nothing, so a vertex shared with a drawn run stays
    // marked whichever comes first.
    if (r.type == 4) return;
    any = true;
    for (uint32_t j = 0; j < r.n && r.vertexIndex + j < vertices; ++j) out[r.vertexIndex + j] = true;
  });
  if (any && (cpd.opcode == 66 || cpd.opcode == 69)) out[0] = true;
}

// An edge is drawn when the low two bits of its flag are exactly 1. Outside edge flag mode the
// flag array is not read at all.
bool drawn(const CommonPipeData& cpd, bool flags, uint32_t i) { return !flags || (cpd.edgeFlags[i] & 3) == 1; }

// With an item colour both ends get the flat record, so the COLOR1 or ALPHA1 word of the line
// layout finds it.
QxItemRef seg(uint32_t v0, uint32_t v1, uint32_t c0, uint32_t c1, uint32_t flat, bool itemColour) {
  if (itemColour) c0 = c1 = flat;
  return {{uint16_t(v0), uint16_t(v1)}, {uint16_t(c0), uint16_t(c1)}};
}

// Limiting the count to a chunk keeps the fixed arrays of the renderers below large enough.
uint32_t vertexCount(const CommonPipeData& cpd) {
  return cpd.runVertexCount < kChunkEntries ? cpd.runVertexCount : kChunkEntries;
}

void stripLinesOne(NContext* c, NPipeStage* face, uint32_t, uint32_t);

}  // namespace

void _NvpRenderXPgonLine(NContext* c, NPipeStage* face) {
  if (qxDrawFacesApart(c, face, _NvpRenderXPgonLine)) return;
  CommonPipeData& cpd = *face->pCommonPipeData;
  const uint32_t n = vertexCount(cpd);
  bool live[kChunkEntries];
  drawnVertices(cpd, live, n);
  // The polygon is outlined or skipped as a whole by its first vertex. The count is tested first
  // because live holds nothing when there are no vertices.
  if (n >= 2 && live[0]) {
    const Face f = faceOf(c, face);
    const bool flags = edgeFlagMode(face), item = f.groups & (QXG_ITEM_COLOR | QXG_ITEM_ALPHA);
    uint16_t rec[kChunkEntries];
    recordsByRun(cpd, rec, n);
    QxItemRef refs[kChunkEntries];
    uint32_t k = 0;
    for (uint32_t i = 0; i < n; ++i) {
      // The modulo closes the outline: with five vertices the last edge is 4-0.
      const uint32_t j = (i + 1) % n;
      // Record 0 is the flat colour of the whole polygon.
      if (drawn(cpd, flags, i)) refs[k++] = seg(i, j, rec[i], rec[j], 0, item);
    }
    emit(f, lineLayout(f), sourceOf(c, cpd), refs, k, true);
  }
  face->next[kStageRender](c, face);
}

void _NvpRenderXTListLine(NContext* c, NPipeStage* face) {
  if (qxDrawFacesApart(c, face, _NvpRenderXTListLine)) return;
  CommonPipeData& cpd = *face->pCommonPipeData;
  if (cpd.stripCount > 1) {
    // Several strips are drawn piece by piece through stripLinesOne, which does not call the next
    // stage, so that call is made once, after all of them.
    _NBreakUpListOfStrips(c, face, stripLinesOne, 0, 0);
    face->next[kStageRender](c, face);
    return;
  }
  if (vertexCount(cpd) >= 3) {
    const Face f = faceOf(c, face);
    const bool flags = edgeFlagMode(face), item = f.groups & (QXG_ITEM_COLOR | QXG_ITEM_ALPHA);
    const QxItemLayout lay = lineLayout(f);
    const QxItemSource src = sourceOf(c, cpd);
    forEachRun(cpd, [&](const NRunStep& r) {
      if (r.type == 4) return;
      QxItemRef refs[kChunkEntries];
      uint32_t k = 0;
      // Vertices left over after the last full triangle are ignored: a run of 7 gives triangles at
      // 0 and 3.
      for (uint32_t t = 0; t + 3 <= r.n; t += 3) {
        const uint32_t v = r.vertexIndex + t, cc = r.colorIndex + t;
        for (uint32_t e = 0; e < 3; ++e) {
          const uint32_t e1 = (e + 1) % 3;
          // The edge flag is the one of the edge's starting vertex, and the flat colour comes from
          // the triangle's third vertex.
          if (drawn(cpd, flags, v + e)) refs[k++] = seg(v + e, v + e1, cc + e, cc + e1, cc + 2, item);
        }
      }
      // Each run is written on its own behind the open packet, so refs has to hold one run at a
      // time.
      emit(f, lay, src, refs, k, false);
    });
  }
  face->next[kStageRender](c, face);
}

void _NvpRenderXQListLine(NContext* c, NPipeStage* face) {
  if (qxDrawFacesApart(c, face, _NvpRenderXQListLine)) return;
  CommonPipeData& cpd = *face->pCommonPipeData;
  const uint32_t n = vertexCount(cpd);
  bool live[kChunkEntries];
  drawnVertices(cpd, live, n);
  if (n >= 4) {
    const Face f = faceOf(c, face);
    const bool flags = edgeFlagMode(face), item = f.groups & (QXG_ITEM_COLOR | QXG_ITEM_ALPHA);
    QxItemRef refs[kChunkEntries];
    uint32_t k = 0;
    // Ten vertices give quads at 0 and 4, and the last two are ignored. A quad's first vertex
    // decides whether it is drawn.
    for (uint32_t q = 0; q + 4 <= n; q += 4)
      for (uint32_t e = 0; e < 4 && live[q]; ++e) {
        const uint32_t e1 = (e + 1) % 4;
        // Vertex numbers serve as record numbers here, and the fourth vertex gives the flat
        // colour: quad 4 to 7 uses record 7.
        if (drawn(cpd, flags, q + e)) refs[k++] = seg(q + e, q + e1, q + e, q + e1, q + 3, item);
      }
    emit(f, lineLayout(f), sourceOf(c, cpd), refs, k, true);
  }
  face->next[kStageRender](c, face);
}

void _NvpRenderXTStripLineQXG(NContext* c, NPipeStage* face) {
  if (qxDrawFacesApart(c, face, _NvpRenderXTStripLineQXG)) return;
  CommonPipeData& cpd = *face->pCommonPipeData;
  if (cpd.stripCount > 1) {
    _NBreakUpListOfStrips(c, face, stripLinesOne, 0, 0);
    face->next[kStageRender](c, face);
    return;
  }
  stripLinesOne(c, face, 0, 0);
  face->next[kStageRender](c, face);
}

namespace {

// One strip of a fan, strip or fan-ordered piece as line items; no successor call.
void stripLinesOne(NContext* c, NPipeStage* face, uint32_t, uint32_t) {
  CommonPipeData& cpd = *face->pCommonPipeData;
  if (vertexCount(cpd) < 2) return;
  const Face f = faceOf(c, face);
  constexpr uint32_t kServed = qxDataAttrSet({2, 3, 5, 6, 8, 9, 12, 13, 15, 16, 18, 19});
  const uint32_t attr = f.slot->dataAttr;
  // The range test must come first, as it keeps the shift within the 32-bit set. An unserved
  // format such as 4 is reported and draws nothing.
  if (attr > 20 || !(kServed >> attr & 1)) {
    _NDebugPrint("_NvpRenderXTStripLineQXG: %d mode not supported\n", int(attr));
    return;
  }
  // Opcodes other than 70 and 71 are walked as fans around vertex 0.
  const bool fan = cpd.opcode != 70 && cpd.opcode != 71;
  const bool flags = edgeFlagMode(face), item = f.groups & (QXG_ITEM_COLOR | QXG_ITEM_ALPHA);
  const QxItemLayout lay = lineLayout(f);
  const QxItemSource src = sourceOf(c, cpd);
  // Runs of a strip piece count triangles; a list piece is one fan-ordered run.
  uint32_t flag = 0;
  forEachRun(cpd, [&](const NRunStep& r) {
    const uint32_t tris = r.n >= 2 ? r.n - 2 : 0;
    if (r.type == 4) {
      flag += 2 * tris;
      return;
    }
    // A run gives one opening edge and two more per triangle, which sets this size.
    QxItemRef refs[2 * kChunkEntries + 1];
    uint32_t k = 0;
    const uint32_t vi = r.vertexIndex, ci = r.colorIndex;
    const uint32_t a0 = fan ? 0 : vi, ca0 = fan ? 0 : ci;
    // The opening edge takes the flat colour of the first triangle's third vertex. A run of two
    // vertices has no triangle, so its second vertex is used.
    const uint32_t firstFlat = ci + (tris ? 2 : 1);
    if (drawn(cpd, flags, flag)) refs[k++] = seg(a0, vi + 1, ca0, ci + 1, firstFlat, item);
    ++flag;
    // Each triangle adds its two new edges, the remaining one having been handled before it. Four
    // strip vertices give 0-1, then 1-2 and 2-0, then 2-3 and 3-1; in a fan the last is 3-0.
    for (uint32_t t = 0; t < tris; ++t) {
      const uint32_t b = vi + 1 + t, cv = vi + 2 + t, a = fan ? 0 : vi + t;
      const uint32_t cb = ci + 1 + t, cc = ci + 2 + t, ca = fan ? 0 : ci + t;
      if (drawn(cpd, flags, flag)) refs[k++] = seg(b, cv, cb, cc, cc, item);
      ++flag;
      if (drawn(cpd, flags, flag)) refs[k++] = seg(cv, a, cc, ca, cc, item);
      ++flag;
    }
    emit(f, lay, src, refs, k, false);
  });
}

}  // namespace

void _NvpRenderXQStripLine(NContext* c, NPipeStage* face) {
  if (qxDrawFacesApart(c, face, _NvpRenderXQStripLine)) return;
  CommonPipeData& cpd = *face->pCommonPipeData;
  if (vertexCount(cpd) >= 4) {
    const Face f = faceOf(c, face);
    const bool flags = edgeFlagMode(face), item = f.groups & (QXG_ITEM_COLOR | QXG_ITEM_ALPHA);
    QxItemRef refs[kMaxItems];
    uint32_t k = 0;
    // Each quad's boundary: p0-p1, p1-p3, p3-p2, p2-p0; culled runs are not outlined.
    forEachRun(cpd, [&](const NRunStep& r) {
      if (r.type == 4) return;
      // Quads advance by two vertices, and an odd last vertex is ignored. The edge between two
      // neighbouring quads belongs to both outlines and so can be sent twice.
      for (uint32_t j = 0; j + 3 < r.n; j += 2) {
        const uint32_t order[5] = {0, 1, 3, 2, 0};
        for (int e = 0; e < 4; ++e) {
          const uint32_t s0 = j + order[e], s1 = j + order[e + 1];
          if (drawn(cpd, flags, r.vertexIndex + s0))
            refs[k++] = seg(r.vertexIndex + s0, r.vertexIndex + s1, r.colorIndex + s0, r.colorIndex + s1,
                            r.colorIndex + j + 3, item);
        }
      }
    });
    emit(f, lineLayout(f), sourceOf(c, cpd), refs, k, true);
  }
  face->next[kStageRender](c, face);
}

namespace {

void points(NContext* c, NPipeStage* face, bool strip) {
  CommonPipeData& cpd = *face->pCommonPipeData;
  const uint32_t n = vertexCount(cpd);
  if (n == 0) return;
  const Face f = faceOf(c, face);
  const bool flags = edgeFlagMode(face);
  const bool flat = face->flatShading != 0;
  uint16_t rec[kChunkEntries];
  recordsByRun(cpd, rec, n);
  bool live[kChunkEntries];
  drawnVertices(cpd, live, n);
  // A flat quad strip's vertex takes the colour of the last drawn quad it belongs to.
  const bool quadStrip = cpd.opcode == 71;
  uint16_t quadRec[kChunkEntries];
  // Starting from the plain records leaves a usable colour for vertices that no drawn quad covers.
  std::copy(rec, rec + n, quadRec);
  if (flat && quadStrip)
    forEachRun(cpd, [&](const NRunStep& r) {
      if (r.type == 4) return;
      // Later quads overwrite earlier ones: in a run of six starting at record 0, vertices 0 and 1
      // take record 3 and vertices 2 to 5 take record 5.
      for (uint32_t j = 0; j + 3 < r.n; j += 2)
        for (uint32_t i = 0; i < 4 && r.vertexIndex + j + i < n; ++i)
          quadRec[r.vertexIndex + j + i] = uint16_t(r.colorIndex + j + 3);
    });
  QxItemRef refs[kChunkEntries];
  uint32_t k = 0;
  for (uint32_t v = 0; v < n; ++v) {
    if (!live[v] || !drawn(cpd, flags, v)) continue;
    uint32_t r = rec[v];
    // Flat points take the colour of their primitive's last vertex in lists: vertex 4 of a
    // triangle list uses record 5, vertex 5 of a quad list record 7. Strips other than quad
    // strips, and opcode 66, use record 0.
    if (flat) {
      if (quadStrip) r = quadRec[v];
      else if (strip || cpd.opcode == 66) r = 0;
      else if (cpd.opcode == 67) r = 3 * (v / 3) + 2;
      else r = 4 * (v / 4) + 3;
    }
    // Both ends name the same vertex and record, because the item writer takes pairs.
    refs[k++] = {{uint16_t(v), uint16_t(v)}, {uint16_t(r), uint16_t(r)}};
  }
  emit(f, pointLayout(f), sourceOf(c, cpd), refs, k, true);
}

}  // namespace

void _NvpRenderXListPoint(NContext* c, NPipeStage* face) {
  if (qxDrawFacesApart(c, face, _NvpRenderXListPoint)) return;
  points(c, face, false);
  face->next[kStageRender](c, face);
}

// Differs from the list version just in the strip argument, which matters for flat colours alone.
void _NvpRenderXStripPoint(NContext* c, NPipeStage* face) {
  if (qxDrawFacesApart(c, face, _NvpRenderXStripPoint)) return;
  points(c, face, true);
  face->next[kStageRender](c, face);
}
