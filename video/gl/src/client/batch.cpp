// Begin/End batching. glEnd is deferred so that following pairs of the same mode
// join the open primitive; fans and polygons of up to four vertices are collected
// and given again as triangles and quads that can join their neighbours.
#include "qxglclt.h"

namespace qxglclt {
namespace {

constexpr uint32_t kLines = 1, kLineLoop = 2, kLineStrip = 3, kTriangles = 4, kTriangleStrip = 5, kTriangleFan = 6,
                   kQuads = 7, kQuadStrip = 8;
constexpr uint32_t kGaveUp = 0xFFFF;
constexpr int32_t kMostPairs = 20;

// Each collected vertex takes the latest value of every attribute given before it
// in the pair, so that a vertex given again out of order keeps its own.
void carryForward(VertexValues* e, int32_t n, bool edges) {
  constexpr uint32_t kGroups[] = {kVtxColors, kVtxIndex, kVtxNormal, kVtxTexCoord};
  for (int32_t i = 0; i < n; ++i) {
    if (!edges) e[i].flags &= ~kVtxEdge;
    if (i == 0) continue;
    const VertexValues& p = e[i - 1];
    VertexValues& x = e[i];
    for (uint32_t g : kGroups) {
      if ((x.flags & g) || !(p.flags & g)) continue;
      x.flags |= p.flags & g;
      if (g == kVtxColors) std::memcpy(x.color, p.color, 16);
      if (g == kVtxIndex) x.index = p.index;
      if (g == kVtxNormal) std::memcpy(x.normal, p.normal, 12);
      if (g == kVtxTexCoord) std::memcpy(x.texCoord, p.texCoord, 16);
    }
    if (edges && !(x.flags & kVtxEdge) && (p.flags & kVtxEdge)) {
      x.flags |= kVtxEdge;
      x.edge = p.edge;
    }
  }
}

void sendBegin(ThreadRecord* t, uint32_t mode) {
  endPendingPrimitive(t);
  ContextRecord* ctx = t->context;
  if (ctx->ringPrimitiveOpen) {
    recordError(ctx, kGlInvalidOperation);
    return;
  }
  if (openRingPrimitive(t, mode)) return;
  writeBegin(t, mode);
}

// The collected pair given again as triangles (a fan, a polygon of three) or a quad.
void listStripBatch(ThreadRecord* t) {
  StripBatch& b = *t->batch;
  b.listing = 0;
  const bool fan = b.mode == kTriangleFan;
  const int32_t n = b.vertexCount;
  // A polygon of three goes as a triangle (as a quad, feedback would give its first
  // vertex twice); a primitive of the other kind is closed first.
  const uint32_t kind = fan || n == 3 ? kTriangles : kQuads;
  if (!b.beginNotSent && n >= 3 && b.sentMode != kind) {
    b.pendingEnd = 1;
    endPendingPrimitive(t);
    b.pairsMerged = 1;
    b.beginNotSent = 1;
  }
  if (b.beginNotSent) {
    b.beginNotSent = 0;
    b.sentMode = kind;
    sendBegin(t, kind);
  }
  VertexValues e[6];
  std::memcpy(e, b.entries, sizeof e);
  carryForward(e, n, !fan);
  auto V = [&](int i) { giveValues(t, e[i], true, !fan); };
  auto A = [&](int i) { giveValues(t, e[i], false, !fan); };
  if (fan) {
    if (n >= 3) {
      for (int i = 2; i < n; ++i) V(0), V(i - 1), V(i);
    } else {
      for (int i = 0; i < n; ++i) A(i);
    }
  } else if (n == 4) {
    A(0), V(1), V(2), V(3), V(0), A(1), A(2), A(3);
  } else if (n == 3) {
    A(0), V(1), V(2), V(0), A(1), A(2);
  } else {
    for (int i = 0; i < n; ++i) A(i);
  }
  A(n);
  b.vertexCount = n;
  if (b.mode != kGaveUp) b.listing = 1;
}

}  // namespace

void endPendingPrimitive(ThreadRecord* t) {
  if (!t || !t->batch || !t->batch->pendingEnd || !t->context) return;
  StripBatch& b = *t->batch;
  b.pendingEnd = 0;
  b.pairsMerged = 0;
  if (b.listing) {
    listStripBatch(t);
    b.listing = 0;
  }
  if (t->context->ringPrimitiveOpen) closeRingPrimitive(t);
  else writeEnd(t);
}

void spillStripBatch(ThreadRecord* t) {
  StripBatch& b = *t->batch;
  b.listing = 0;
  if (!b.beginNotSent) {
    b.pendingEnd = 1;
    endPendingPrimitive(t);
  }
  sendBegin(t, b.mode);
  b.beginNotSent = 0;
  const int32_t n = b.vertexCount;
  VertexValues e[6];
  std::memcpy(e, b.entries, sizeof e);
  const bool fan = b.mode == kTriangleFan;
  b.mode = kGaveUp;
  b.vertexCount = 0;
  for (int32_t i = 0; i < n; ++i) giveValues(t, e[i], true, !fan);
  giveValues(t, e[n], false, !fan);
}

void leaveRing(ThreadRecord* t) {
  if (t->batch->listing) spillStripBatch(t);
  if (t->context->ringPrimitiveOpen) leaveRingPrimitive(t);
}

bool insideRingPair(ThreadRecord* t) {
  // A pair still being collected is inside Begin/End too: given up, it opens its
  // ring primitive (or, without a ring, sends its Begin for the server to judge).
  if (t->batch && t->batch->listing && !t->batch->pendingEnd) spillStripBatch(t);
  return t->context->ringPrimitiveOpen != 0;
}

bool refusedInsideRing(ThreadRecord* t) {
  if (!insideRingPair(t)) return false;
  recordError(t->context, kGlInvalidOperation);
  return true;
}

namespace gl {

void glBegin(uint32_t mode) {
  ThreadRecord* t = threadRecord();
  if (!t || !t->batch || !t->context || !t->half) return;
  StripBatch& b = *t->batch;
  ContextRecord* ctx = t->context;
  // Inside a pair: a collection is given up (so that the server sees the pair), and
  // with a ring primitive open the Begin is refused before anything changes.
  if (b.listing && !b.pendingEnd) spillStripBatch(t);
  if (ctx->ringPrimitiveOpen && !b.pendingEnd) {
    recordError(ctx, kGlInvalidOperation);
    return;
  }
  b.firstVertexPending = 1;
  if (!ctx->compilingList && mode <= kGlPolygon) ctx->insidePrimitive = 1;
  if (b.pendingEnd) {
    if (mode == b.mode && mode <= kGlPolygon) {
      b.pendingEnd = 0;
      return;
    }
    endPendingPrimitive(t);
  }
  b.mode = mode;
  b.vertexCount = 0;
  if (mode > kGlPolygon) {
    // The server records GL_INVALID_ENUM.
    b.listing = 0;
    writeBegin(t, mode);
    return;
  }
  if (mode == kTriangleFan || mode == kGlPolygon) {
    b.listing = 1;
    b.entries[0].flags = 0;
    b.beginNotSent = 1;
    return;
  }
  b.listing = 0;
  sendBegin(t, mode);
}

void glEnd() {
  ThreadRecord* t = threadRecord();
  if (!t || !t->batch || !t->context || !t->half) return;
  StripBatch& b = *t->batch;
  ContextRecord* ctx = t->context;
  // No pair is open: the server records the stray End.
  if (b.pendingEnd) {
    endPendingPrimitive(t);
    writeEnd(t);
    return;
  }
  b.pairsMerged += 1;
  ctx->insidePrimitive = 0;
  if (b.listing) {
    listStripBatch(t);
    b.vertexCount = 0;
    b.entries[0].flags = 0;
    b.pendingEnd = 1;
    if (b.pairsMerged < kMostPairs) return;
    b.listing = 0;
    endPendingPrimitive(t);
    return;
  }
  b.pendingEnd = 1;
  bool now = !ctx->ringPrimitiveOpen;
  const int32_t v = b.vertexCount;
  if (!now) {
    switch (b.mode) {
      case kLines: now = v % 2 != 0; break;
      case kTriangles: now = v % 3 != 0; break;
      case kQuads: now = v % 4 != 0; break;
      case kLineStrip:
      case kTriangleStrip:
      case kQuadStrip:
      case kLineLoop: endRingPair(t, b.mode); break;
      default: break;
    }
  }
  if (b.pairsMerged >= kMostPairs) now = true;
  if (now) endPendingPrimitive(t);
  b.vertexCount = 0;
}

}  // namespace gl
}  // namespace qxglclt
