// The fill renderers: one run walk over the face-cull run list that turns each drawn
// run into area-class triangle items, with a member record for what differs.
#include <cstring>

#include "3d/shared/runwalk.h"
#include "qxitems.h"
#include "qxpoly.h"
#include "qxwriter.h"

namespace {

bool isBackFace(const NPipeStage* face) { return face->backNode == face && face->frontNode != face; }

struct Corner {
  int32_t x, y;
};

// Where a triangle's words come from: window vertices and colour records.
struct Tri {
  uint32_t v[3];
  uint32_t col[3];
  uint32_t itemCol;
};

// The grid rule: the lead on a 4 x 2 pixel grid point strictly inside both ranges of
// the other two.
bool gridLead(const NWindowVertex& l, const NWindowVertex& p, const NWindowVertex& q) {
  if ((l.x & 0x1f) != 0 || (l.y & 0xf) != 0) return false;
  const bool inX = (p.x > l.x && q.x < l.x) || (q.x > l.x && p.x < l.x);
  const bool inY = (p.y > l.y && q.y < l.y) || (q.y > l.y && p.y < l.y);
  return inX && inY;
}

struct Writer {
  const NWindowVertex* w;
  const uint32_t (*rec)[5];
  uint8_t groups;

  uint32_t* item(uint32_t* out, const Tri& t, const uint32_t order[3]) const {
    if (groups & QXG_ITEM_COLOR) *out++ = rec[t.itemCol][0];
    if (groups & QXG_ITEM_ALPHA) *out++ = qxAlphaWord(asFloat(rec[t.itemCol][1]));
    if (groups & QXG_VERTEX_COLOR)
      for (int k = 0; k < 3; ++k) *out++ = rec[t.col[order[k]]][0];
    if (groups & QXG_VERTEX_ALPHA)
      for (int k = 0; k < 3; ++k) *out++ = qxAlphaWord(asFloat(rec[t.col[order[k]]][1]));
    if (groups & QXG_DEPTH)
      for (int k = 0; k < 3; ++k) *out++ = uint32_t(w[t.v[order[k]]].z);
    for (int k = 0; k < 3; ++k) *out++ = qxXYWord(w[t.v[order[k]]]);
    *out = out[-1];
    return out + 1;
  }
};

// The listing of one triangle (positions 0 a, 1 b, 2 c) by the member's rules.
void listing(const QxFillMember& m, const NWindowVertex* w, const Tri& t, bool keep, uint32_t out[3]) {
  if (m.lead == QXF_ENDS_WITH_C) {
    out[0] = keep ? 0 : 1;
    out[1] = keep ? 1 : 0;
    out[2] = 2;
    return;
  }
  // Cyclic order: (a, b, c) or (a, c, b).
  const uint32_t cyc[3] = {0, keep ? 1u : 2u, keep ? 2u : 1u};
  uint32_t start = 0;
  if (m.lead == QXF_NEWEST) start = keep ? 2 : 1;  // position of c in the cycle
  uint32_t seq[3] = {cyc[start], cyc[(start + 1) % 3], cyc[(start + 2) % 3]};
  if (m.grid && gridLead(w[t.v[seq[0]]], w[t.v[seq[1]]], w[t.v[seq[2]]])) {
    out[0] = seq[1];
    out[1] = seq[2];
    out[2] = seq[0];
    return;
  }
  out[0] = seq[0];
  out[1] = seq[1];
  out[2] = seq[2];
}

void fillWalk(NContext* c, NPipeStage* face, QxFillId id, NStageProc self) {
  if (qxDrawFacesApart(c, face, self)) return;
  const QxFillMember& m = kFillMembers[id];
  CommonPipeData& cpd = *face->pCommonPipeData;
  const uint32_t op = cpd.opcode;
  const bool strip = op == 70 || op == 71;
  const bool fan = op == 66 || op == 69;
  const uint32_t entryParity = c->d.stripParity;
  auto done = [&] {
    if (!m.parity0) c->d.stripParity = entryParity;
    face->next[kStageRender](c, face);
  };
  // Nothing to draw.
  if (cpd.runVertexCount == 0 || (strip && cpd.stripCount == 0) ||
      (op == 67 && (cpd.stripCount == 0 || cpd.runVertexCount < 3))) {
    done();
    return;
  }
  if (id == QXF_STRIP18 && cpd.runVertexCount <= 2 * cpd.stripCount) {
    done();
    return;
  }
  // Clipped triangles arrive as fan-ordered strips: one strip at a time as polygons.
  if ((id == QXF_TLIST || (id == QXF_TRIRUNS && op == 67)) && cpd.stripCount > 1) {
    _NBreakUpListOfStrips(
        c, face,
        [](NContext* cc, NPipeStage* f, uint32_t, uint32_t) {
          CommonPipeData& d = *f->pCommonPipeData;
          const uint32_t saved = d.opcode, savedNext = d.nextVertex;
          NStageProc next = f->next[kStageRender];
          f->next[kStageRender] = _NNullProc;
          d.opcode = 66;
          d.nextVertex = 1;
          _NvpRenderXPgonFillQXG(cc, f);
          d.opcode = saved;
          d.nextVertex = savedNext;
          f->next[kStageRender] = next;
        },
        0, 0);
    face->next[kStageRender](c, face);
    return;
  }
  NUcodeBlock* block = c->currentBlock;
  const QxUcode* slot = &block->ucode[isBackFace(face) ? 3 : 0];
  const uint32_t attr = slot->dataAttr;
  if (attr > 20 || !(m.served >> attr & 1)) {
    if (m.unknown) _NDebugPrint(m.unknown, attr);
    if (id == QXF_TLIST) _NAbort(c, nullptr);
    if (id != QXF_STRIP) face->next[kStageRender](c, face);
    return;
  }
  if (m.parity0) c->d.stripParity = 0;
  const Writer wr{cpd.windowVertices, cpd.packedColors, kPolyItemGroups[attr]};
  const uint32_t itemWords = qxTriangleItemWords(attr);
  const uint8_t g = wr.groups;
  const uint32_t frontCW = c->d.frontFace & 1;

  uint32_t parity = c->d.stripParity;
  uint32_t prevVertex = 0, prevN = 0, prevCount = 0;
  bool first = true;
  forEachRun(cpd, [&](const NRunStep& r) {
    uint32_t count;  // triangles of the run
    if (op == 67) count = r.n / 3;
    else if (op == 68) count = 2 * (r.n / 4);
    else count = r.n >= 2 ? r.n - 2 : 0;
    if (!first) parity = (r.vertexIndex == prevVertex + prevN) ? 0 : parity + prevCount;
    first = false;
    prevVertex = r.vertexIndex;
    prevN = r.n;
    prevCount = count;
    if (r.type == 4 || count == 0) return;
    // A quad strip's triangle without area (the half of a quad that a pole closes) is
    // not sent: the quad keeps its class, so no skipped run leaves it out as it does a
    // triangle strip's.
    auto noArea = [&](uint32_t k) {
      const NWindowVertex* v = wr.w + r.vertexIndex + k;
      const NWindowVertex &a = v[0], &b = v[1], &cv = v[2];
      return (int64_t(b.x) - a.x) * (int64_t(cv.y) - a.y) == (int64_t(b.y) - a.y) * (int64_t(cv.x) - a.x);
    };
    uint32_t items = count;
    if (op == 71)
      for (uint32_t k = 0; k < count; ++k) items -= noArea(k) ? 1 : 0;
    if (items == 0) return;
    // Packet words.
    uint32_t pp[2];
    uint32_t ppn = 0;
    if (g & (QXG_PACKET_COLOR | QXG_PACKET_ALPHA)) {
      uint32_t cr = 0, ar = 0;
      if (op == 67) cr = r.colorIndex;
      else if (op == 68) cr = ar = r.colorIndex + 3;
      else if (strip && id != QXF_STRIP18) cr = ar = r.colorIndex;
      if (g & QXG_PACKET_COLOR) pp[ppn++] = cpd.packedColors[cr][0];
      if (g & QXG_PACKET_ALPHA && id != QXF_STRIP18)
        pp[ppn++] = qxAlphaWord(asFloat(cpd.packedColors[ar][1]));
    }
    uint32_t* out;
    if (m.selfContained) {
      out = qxBeginSelfPacket(block, slot, items, itemWords, pp, ppn);
    } else {
      out = qxBeginItems(block, slot, items, 4 * itemWords, ppn ? pp : nullptr, ppn);
    }
    const bool back = r.type == 1;
    for (uint32_t k = 0; k < count; ++k) {
      if (op == 71 && items < count && noArea(k)) continue;
      Tri t;
      if (fan) {
        const uint32_t e = r.vertexIndex + 1 + k;
        t = {{0, e, e + 1}, {0, r.colorIndex + 1 + k, r.colorIndex + 2 + k}, r.colorIndex + 2 + k};
      } else if (op == 67) {
        const uint32_t v = r.vertexIndex + 3 * k, cc = r.colorIndex + 3 * k;
        t = {{v, v + 1, v + 2}, {cc, cc + 1, cc + 2}, cc + 2};
      } else if (op == 68) {
        const uint32_t q = k / 2, v = r.vertexIndex + 4 * q, cc = r.colorIndex + 4 * q;
        if (k & 1) t = {{v, v + 2, v + 3}, {cc, cc + 2, cc + 3}, cc + 3};
        else t = {{v, v + 1, v + 2}, {cc, cc + 1, cc + 2}, cc + 3};
      } else {
        const uint32_t v = r.vertexIndex + k, cc = r.colorIndex + k;
        // A quad strip's quad takes the colour of its last vertex for both triangles.
        t = {{v, v + 1, v + 2}, {cc, cc + 1, cc + 2}, op == 71 ? r.colorIndex + (k & ~1u) + 3 : cc + 2};
      }
      bool keep;
      // A quad strip's runs give each quad's class, but the two triangles of a quad
      // that is not flat need not turn as the quad does: each is ordered by its own area.
      if (m.order == QXF_BY_AREA || op == 71) {
        const NWindowVertex &a = wr.w[t.v[0]], &b = wr.w[t.v[1]], &cv = wr.w[t.v[2]];
        // 128 bits: a vertex far outside the board (NaN gives INT32_MIN) overflows nothing.
        const __int128 area = __int128(int64_t(b.x) - a.x) * (int64_t(cv.y) - a.y) -
                              __int128(int64_t(b.y) - a.y) * (int64_t(cv.x) - a.x);
        keep = area > 0;
      } else {
        const uint32_t p = strip ? ((parity + k) & 1) : 0;
        keep = ((back ? 1u : 0u) ^ frontCW ^ p) != 0;
      }
      uint32_t order[3];
      listing(m, wr.w, t, keep, order);
      out = wr.item(out, t, order);
    }
    if (!m.selfContained) qxEndItems(block, items);
  });
  if (m.selfContained) block->itemCount = 255;
  done();
}

}  // namespace

void _NvpRenderXPgonFillQXG(NContext* c, NPipeStage* f) { fillWalk(c, f, QXF_PGON, _NvpRenderXPgonFillQXG); }
void _NvpRenderXTListFillQXG(NContext* c, NPipeStage* f) { fillWalk(c, f, QXF_TLIST, _NvpRenderXTListFillQXG); }
void _NvpRenderXQListFillQXG(NContext* c, NPipeStage* f) { fillWalk(c, f, QXF_QLIST, _NvpRenderXQListFillQXG); }
void _NvpRenderXTStripListFillQX(NContext* c, NPipeStage* f) { fillWalk(c, f, QXF_STRIP, _NvpRenderXTStripListFillQX); }
void _NvpRenderTriStripRuns(NContext* c, NPipeStage* f) { fillWalk(c, f, QXF_STRIP12, _NvpRenderTriStripRuns); }
void _NvpRenderStripFill13(NContext* c, NPipeStage* f) { fillWalk(c, f, QXF_STRIP13, _NvpRenderStripFill13); }
void _NvpRenderStripFill15(NContext* c, NPipeStage* f) { fillWalk(c, f, QXF_STRIP15, _NvpRenderStripFill15); }
void _NvpRenderStripFill18(NContext* c, NPipeStage* f) { fillWalk(c, f, QXF_STRIP18, _NvpRenderStripFill18); }
void _NvpRenderTriRuns(NContext* c, NPipeStage* f) { fillWalk(c, f, QXF_TRIRUNS, _NvpRenderTriRuns); }
