// Selection and feedback: the name stack, the selection stage (15), the feedback writer
// and the feedback stage (19).
#include <cstring>

#include "ninternal.h"
#include "nmath.h"
#include "runwalk.h"
#include "stagetable.h"

namespace {

// The GL feedback tokens 0x700 to 0x703, held as floats because the buffer takes nothing but
// floats.
constexpr float kPassThroughToken = 1792.0f;
constexpr float kPointToken = 1793.0f;
constexpr float kLineToken = 1794.0f;
constexpr float kPolygonToken = 1795.0f;

// Null both without a current context and for a context that has no record, so each name-stack
// call checks the result before touching it.
NSelectRecord* selectRecord() {
  NContext* c = nLib.currentNContext;
  return c ? c->d.selectRecord : nullptr;
}

// Attribute 37: size, type, count written, a word that notes a dropped value.
struct FeedbackState {
  // Points into the attribute itself, so count() and dropped() change attribute 37 in place and
  // last from one write to the next.
  uint32_t* words;
  int32_t size() const { return int32_t(words[0]); }
  uint32_t type() const { return words[1]; }
  uint32_t& count() const { return words[2]; }
  uint32_t& dropped() const { return words[3]; }
};

FeedbackState feedbackState(NContext* c) { return FeedbackState{attrPtr(c, 37)}; }

// The one writer of the feedback buffer: appends while room remains.
void feedbackWrite(NContext* c, float value) {
  FeedbackState f = feedbackState(c);
  auto* buffer = static_cast<float*>(c->d.feedbackBuffer);
  // Compared as signed 64-bit, so a negative size leaves no room at all. With size 4, the fifth
  // value is lost, count stays 4 and dropped stays set until N_BeginFeedback rewrites the words. A
  // null buffer drops values the same way.
  if (buffer && int64_t(f.count()) < int64_t(f.size())) {
    buffer[f.count()] = value;
    f.count() += 1;
  } else {
    f.dropped() = 1;
  }
}

// Whether the primitive in the pipe is all there: not a chunk, not a clipped piece.
bool wholePrimitive(const CommonPipeData& cpd) { return !cpd.inChunk && clipCodesOr == 0; }

// One GL polygon of a run: its vertex and colour-entry indices.
struct FeedbackPolygon {
  // add() does no bounds check; polygonRun adds three or four corners, which is all the arrays
  // hold.
  uint32_t n = 0;
  uint32_t vertex[4];
  uint32_t color[4];
  void add(uint32_t v, uint32_t e) {
    vertex[n] = v;
    color[n] = e;
    ++n;
  }
};

// Turns the drawn runs of one primitive into feedback records. run() picks points, lines or
// polygons by opcode, polygonRun() cuts a run into GL polygons, and each corner ends in
// _NvpFeedbackVertex.
class FeedbackStage {
 public:
  FeedbackStage(NContext* c, NPipeStage* node) : c_(c), node_(node), cpd_(*node->pCommonPipeData) {}

  void run() {
    uint32_t opcode = cpd_.opcode;
    forEachRun(cpd_, [&](const NRunStep& r) {
      // Skipped runs write nothing, but the walk has already stepped the indices past them, so
      // later runs still find their own vertices.
      if (r.type == 4 || r.n == 0) return;
      if (opcode == 63) {
        for (uint32_t j = 0; j < r.n; ++j) point(r.vertexIndex + j, r.colorIndex + j);
      } else if (opcode == 64) {
        // A strip of n vertices gives n - 1 lines; opcode 65 below steps by two, so an odd last
        // vertex gives none.
        for (uint32_t j = 0; j + 1 < r.n; ++j)
          line(r.vertexIndex + j, r.colorIndex + j, r.vertexIndex + j + 1, r.colorIndex + j + 1);
      } else if (opcode == 65) {
        for (uint32_t j = 0; j + 1 < r.n; j += 2)
          line(r.vertexIndex + j, r.colorIndex + j, r.vertexIndex + j + 1, r.colorIndex + j + 1);
      } else if (opcode >= 66 && opcode <= 71) {
        polygonRun(r);
      }
    });
  }

 private:
  // The polygons GL gives for a run of the primitive kind.
  void polygonRun(const NRunStep& r) {
    // Type 1 is a back-facing run. The mode is 0 for points, 1 for lines and 2 or more for whole
    // polygons.
    uint32_t mode = attrWord(c_, r.type == 1 ? 97 : 96);
    NPipeStage* face = r.type == 1 ? node_->backNode : node_->frontNode;
    bool flags = honoursEdgeFlags(face);
    uint32_t vi = r.vertexIndex, ci = r.colorIndex, n = r.n;
    switch (cpd_.opcode) {
      case 66:
        // A polygon that changes facing part-way goes back as the fan triangles of its runs.
        if (vi == 0) {
          wholePolygon(vi, ci, n, mode, flags);
          return;
        }
        [[fallthrough]];
      case 69:
        // The hub is vertex 0 whatever the run: one starting at vertex 2 gives 0, 3, 4 first. A
        // later run takes the hub's colour from entry 0, since its own entries begin at ci.
        for (uint32_t t = 0; t + 2 < n; ++t) {
          FeedbackPolygon p;
          p.add(0, vi == 0 ? ci : 0);
          p.add(vi + t + 1, ci + t + 1);
          p.add(vi + t + 2, ci + t + 2);
          polygon(p, mode, flags);
        }
        return;
      case 67:
        for (uint32_t t = 0; t + 2 < n; t += 3) {
          FeedbackPolygon p;
          for (uint32_t k = 0; k < 3; ++k) p.add(vi + t + k, ci + t + k);
          polygon(p, mode, flags);
        }
        return;
      case 70:
        for (uint32_t t = 0; t + 2 < n; ++t) {
          FeedbackPolygon p;
          // Parity comes from the vertex index, not from t, so a run starting at vertex 3 gives 4,
          // 3, 5 and keeps the strip's winding.
          bool odd = ((vi + t) & 1) != 0;
          p.add(vi + t + (odd ? 1 : 0), ci + t + (odd ? 1 : 0));
          p.add(vi + t + (odd ? 0 : 1), ci + t + (odd ? 0 : 1));
          p.add(vi + t + 2, ci + t + 2);
          polygon(p, mode, flags);
        }
        return;
      case 68:
        for (uint32_t t = 0; t + 3 < n; t += 4) {
          FeedbackPolygon p;
          for (uint32_t k = 0; k < 4; ++k) p.add(vi + t + k, ci + t + k);
          polygon(p, mode, flags);
        }
        return;
      case 71:
        // Quad strip: quad k is 2k, 2k+1, 2k+3, 2k+2.
        for (uint32_t t = 0; t + 3 < n; t += 2) {
          FeedbackPolygon p;
          for (uint32_t k : {0u, 1u, 3u, 2u}) p.add(vi + t + k, ci + t + k);
          polygon(p, mode, flags);
        }
        return;
    }
  }

  // Edge flags hold when the pipe carries them (a packet's own, or the ones the chunk
  // driver and the clip entry mark), for the kinds that take them and for pieces.
  bool honoursEdgeFlags(const NPipeStage* face) const {
    bool marked = (cpd_.mask & (1u << 27)) || (face->feature & 0x300000) == 0x200000;
    if (!marked) return false;
    // Opcodes 69 to 71 have no edge flags of their own as whole primitives; for them the flags
    // count in chunks and clipped pieces.
    uint32_t op = cpd_.opcode;
    return op == 66 || op == 67 || op == 68 || !wholePrimitive(cpd_);
  }

  bool edgeOn(uint32_t v, bool flags) const { return !flags || (cpd_.edgeFlags[v] & 1u); }

  // Filled mode writes one token, the corner count and the corners, and ignores edge flags.
  // Otherwise the flag of corner j decides both its point and the edge to the next corner, the
  // last edge closing back to the first.
  void wholePolygon(uint32_t vi, uint32_t ci, uint32_t n, uint32_t mode, bool flags) {
    if (mode >= 2) {
      feedbackWrite(c_, kPolygonToken);
      feedbackWrite(c_, float(n));
      for (uint32_t j = 0; j < n; ++j) vertex(vi + j, ci + j);
      return;
    }
    for (uint32_t j = 0; j < n; ++j) {
      uint32_t k = j + 1 == n ? 0 : j + 1;
      if (!edgeOn(vi + j, flags)) continue;
      if (mode == 0)
        point(vi + j, ci + j);
      else
        line(vi + j, ci + j, vi + k, ci + k);
    }
  }

  // As wholePolygon, but through the collected indices, because strip and fan corners are not
  // consecutive.
  void polygon(const FeedbackPolygon& p, uint32_t mode, bool flags) {
    if (mode >= 2) {
      feedbackWrite(c_, kPolygonToken);
      feedbackWrite(c_, float(p.n));
      for (uint32_t j = 0; j < p.n; ++j) vertex(p.vertex[j], p.color[j]);
      return;
    }
    for (uint32_t j = 0; j < p.n; ++j) {
      uint32_t k = j + 1 == p.n ? 0 : j + 1;
      if (!edgeOn(p.vertex[j], flags)) continue;
      if (mode == 0) {
        point(p.vertex[j], p.color[j]);
      } else {
        line(p.vertex[j], p.color[j], p.vertex[k], p.color[k]);
      }
    }
  }

  void point(uint32_t v, uint32_t e) {
    feedbackWrite(c_, kPointToken);
    vertex(v, e);
  }
  void line(uint32_t v0, uint32_t e0, uint32_t v1, uint32_t e1) {
    feedbackWrite(c_, kLineToken);
    vertex(v0, e0);
    vertex(v1, e1);
  }
  // Positions and texture coordinates use the vertex layout, colours the run-by-run colour layout,
  // so the two indices part as soon as runs overlap.
  void vertex(uint32_t v, uint32_t e) {
    _NvpFeedbackVertex(c_, cpd_.clipCoords[v], cpd_.vertexColors[e], cpd_.texCoords[v]);
  }

  NContext* c_;
  NPipeStage* node_;
  CommonPipeData& cpd_;
};

}  // namespace

// Each successful change to the stack sets changed; _NvpSelect gathers no depths while it is
// clear.
void N_InitNames() {
  if (NSelectRecord* s = selectRecord()) {
    s->depth = 0;
    s->changed = 1;
  }
}

// Returns 0 and leaves the stack as it was when there is no record or 1024 names are already held.
int N_PushName(uint32_t name) {
  NSelectRecord* s = selectRecord();
  if (!s || s->depth >= 1024) return 0;
  s->names[s->depth++] = name;
  s->changed = 1;
  return 1;
}

int N_PopName() {
  NSelectRecord* s = selectRecord();
  if (!s || s->depth == 0) return 0;
  s->depth -= 1;
  s->changed = 1;
  return 1;
}

// Replaces the top name, so an empty stack has nothing to load into and gives 0.
int N_LoadName(uint32_t name) {
  NSelectRecord* s = selectRecord();
  if (!s || s->depth == 0) return 0;
  s->names[s->depth - 1] = name;
  s->changed = 1;
  return 1;
}

int N_GetNameDepth() {
  NSelectRecord* s = selectRecord();
  return s ? int(s->depth) : 0;
}

void N_SetSelectCallback(NSelectCallback callback, void* argument) {
  NContext* c = nLib.currentNContext;
  NSelectRecord* s = c ? c->d.selectRecord : nullptr;
  if (!s) {
    _NAbort(reinterpret_cast<const void*>(callback), argument);
    return;
  }
  s->callback = callback;
  s->argument = argument;
}

void N_BeginFeedback(uint32_t* buffer, int32_t size, uint32_t type) {
  NContext* c = nLib.currentNContext;
  if (!c) return;
  c->d.feedbackBuffer = buffer;
  // Count and dropped start at zero. The buffer and these words are in place before attribute 34
  // switches feedback on.
  const uint32_t words[4] = {uint32_t(size), type, 0, 0};
  N_SetAttr(37, words);
  N_SetAttrWord(34, 2);
}

void N_EndFeedback(int32_t* result) {
  NContext* c = nLib.currentNContext;
  if (!c) return;
  // Queued primitives must write their values before the count is read.
  N_FlushQueue();
  FeedbackState f = feedbackState(c);
  // Any dropped value turns the result into -1, as GL reports an overflow, even though the first
  // values are in the buffer.
  if (result) *result = f.dropped() ? -1 : int32_t(f.count());
  N_SetAttrWord(34, 0);
}

void N_PassThrough(float value) {
  NContext* c = nLib.currentNContext;
  if (!c) return;
  // Flushed first so that the marker lands after the primitives issued before it.
  N_FlushQueue();
  feedbackWrite(c, kPassThroughToken);
  feedbackWrite(c, value);
}

void _NFeedbackWrite(NContext* c, float value) { feedbackWrite(c, value); }

// Writes 2 values for type 0, 3 for type 1, then in RGBA 7, 11 and 12 for types 2, 3 and 4; colour
// index mode has one colour value in place of four.
void _NvpFeedbackVertex(NContext* c, const float* clip, const float* color, const float* tex) {
  const NDerivedState& d = c->d;
  uint32_t type = feedbackState(c).type();
  float X = clip[0], Y = clip[1], Z = clip[2], W = clip[3];
  // The shift drops three fraction bits: a difference that converts to 83 gives pixel 10. Y is
  // subtracted from its origin, which flips the axis.
  int32_t x = _NTruncToInt(X / W - d.feedbackOriginX) >> 3;
  int32_t y = _NTruncToInt(d.feedbackOriginY - Y / W) >> 3;
  feedbackWrite(c, float(x));
  feedbackWrite(c, float(y));
  if (type == 0) return;
  GLBuffer* depth = d.slots[4].buffer;
  float units = depth ? d.depthMax : 16777215.0f;
  // Z / W is in depth-buffer units, so dividing by the largest depth gives 1.0 at the far end;
  // without a depth buffer the 24-bit maximum stands in.
  feedbackWrite(c, Z / (units * W));
  if (type == 4) feedbackWrite(c, W);
  if (type == 1) return;
  if (colorIndexMode(c)) {
    feedbackWrite(c, color[0]);
  } else {
    for (int i = 0; i < 4; ++i) feedbackWrite(c, color[i]);
  }
  if (type == 2) return;
  for (int i = 0; i < 4; ++i) feedbackWrite(c, tex[i]);
}

// Widens the context's hit range by Z / W of the vertices in drawn runs, then passes the primitive
// on whether or not anything was recorded.
void _NvpSelect(NContext* c, NPipeStage* node) {
  NSelectRecord* s = c->d.selectRecord;
  CommonPipeData& cpd = *node->pCommonPipeData;
  if (s && s->changed) {
    NDerivedState& d = c->d;
    bool any = false;
    forEachRun(cpd, [&](const NRunStep& r) {
      if (r.type == 4) return;
      for (uint32_t j = 0; j < r.n; ++j) {
        const float* v = cpd.clipCoords[r.vertexIndex + j];
        float z = v[2] / v[3];
        if (z < d.hitMin) d.hitMin = z;
        if (z > d.hitMax) d.hitMax = z;
        any = true;
      }
    });
    if (any) {
      d.hitPending = 1;
      // A chunk or clipped piece only leaves the hit pending, so the other pieces can still widen
      // the range before it is reported.
      if (wholePrimitive(cpd)) reportPendingHit(c);
    }
  }
  node->next[15](c, node);
}

void _NvpFeedback(NContext* c, NPipeStage* node) {
  FeedbackStage(c, node).run();
  node->next[19](c, node);
}
