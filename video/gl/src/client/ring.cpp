// The vertex ring: a context's block of per-vertex arrays that the server reads in
// place. glBegin opens a primitive at the write index, each vertex call fills its
// slot, and the primitive goes as one 20-byte request naming its run of slots (in
// copy mode the arrays travel inside the request). Long primitives are cut into
// pieces, and the write index wraps to slot 0 once the server has read past it.
#include <atomic>
#include <cstdio>

#include "glproto/glring.h"
#include "qxglclt.h"

namespace qxglclt {
namespace {

constexpr uint32_t kPoints = 0, kLines = 1, kLineLoop = 2, kLineStrip = 3, kTriangles = 4, kTriangleStrip = 5,
                   kTriangleFan = 6, kQuads = 7, kQuadStrip = 8;
constexpr uint32_t kCopyPieceVertices = 108;  // all attributes of a piece fit one half
constexpr uint32_t kHandOverVertices = 2000;
constexpr uint32_t kAttributeGroups[] = {kVtxColors, kVtxIndex, kVtxNormal, kVtxTexCoord, kVtxEdge};

constexpr uint16_t kBegin = apiEntry("glBegin")->opcode;
constexpr uint16_t kVtl = apiRequest("PrimitiveVTL")->opcode;

uint8_t* ringBase(ContextRecord* c) { return static_cast<uint8_t*>(c->ring); }
template <class T>
T* ringArray(ContextRecord* c, uint32_t offset, uint32_t slot, uint32_t elements) {
  return reinterpret_cast<T*>(ringBase(c) + offset) + size_t(slot) * elements;
}
uint32_t& flagsAt(ContextRecord* c, uint32_t slot) { return *ringArray<uint32_t>(c, kRingFlags, slot, 1); }
int32_t& stripAt(ContextRecord* c, uint32_t slot) { return *ringArray<int32_t>(c, kRingStrips, slot, 1); }

uint32_t consumedIndex(ContextRecord* c) {
  return std::atomic_ref<uint32_t>(*ringArray<uint32_t>(c, kRingConsumed, 0, 1)).load(std::memory_order_acquire);
}

// A slot's values of the groups its flags name (and of `also`).
VertexValues readSlot(ContextRecord* c, uint32_t s, uint32_t also = 0) {
  VertexValues v;
  v.flags = flagsAt(c, s) | also;
  std::memcpy(v.position, ringArray<float>(c, kRingPositions, s, 4), 16);
  if (v.flags & kVtxColors) std::memcpy(v.color, ringArray<float>(c, kRingColors, s, 4), 16);
  if (v.flags & kVtxIndex) v.index = *ringArray<float>(c, kRingIndexes, s, 1);
  if (v.flags & kVtxNormal) std::memcpy(v.normal, ringArray<float>(c, kRingNormals, s, 3), 12);
  if (v.flags & kVtxTexCoord) std::memcpy(v.texCoord, ringArray<float>(c, kRingTexCoords, s, 4), 16);
  if (v.flags & kVtxEdge) v.edge = *ringArray<uint32_t>(c, kRingEdgeFlags, s, 1);
  return v;
}

void writeSlot(ContextRecord* c, uint32_t s, const VertexValues& v) {
  flagsAt(c, s) = v.flags;
  std::memcpy(ringArray<float>(c, kRingPositions, s, 4), v.position, 16);
  if (v.flags & kVtxColors) std::memcpy(ringArray<float>(c, kRingColors, s, 4), v.color, 16);
  if (v.flags & kVtxIndex) *ringArray<float>(c, kRingIndexes, s, 1) = v.index;
  if (v.flags & kVtxNormal) std::memcpy(ringArray<float>(c, kRingNormals, s, 3), v.normal, 12);
  if (v.flags & kVtxTexCoord) std::memcpy(ringArray<float>(c, kRingTexCoords, s, 4), v.texCoord, 16);
  if (v.flags & kVtxEdge) *ringArray<uint32_t>(c, kRingEdgeFlags, s, 1) = v.edge;
}

// One attribute group from one record into another, its flag bits with it.
void takeGroup(VertexValues& to, const VertexValues& from, uint32_t group) {
  to.flags = (to.flags & ~group) | (from.flags & group);
  if (group == kVtxColors) std::memcpy(to.color, from.color, 16);
  if (group == kVtxIndex) to.index = from.index;
  if (group == kVtxNormal) std::memcpy(to.normal, from.normal, 12);
  if (group == kVtxTexCoord) std::memcpy(to.texCoord, from.texCoord, 16);
  if (group == kVtxEdge) to.edge = from.edge;
}

// The latest value of every attribute group given up to slot `upTo` (excluded) of the
// open piece, or before the piece began.
VertexValues latestBefore(ContextRecord* c, uint32_t upTo) {
  RingState& r = c->vtl;
  VertexValues v = r.pieceBase;
  for (uint32_t s = r.first; s < upTo; ++s) {
    uint32_t f = flagsAt(c, s);
    if (!(f & (kVtxAll & ~kVtxPositions))) continue;
    VertexValues x = readSlot(c, s);
    for (uint32_t g : kAttributeGroups)
      if (f & g) takeGroup(v, x, g);
  }
  return v;
}

bool isStripMode(uint32_t mode) { return mode == kLineStrip || mode == kTriangleStrip || mode == kQuadStrip; }

void writeSmall(ThreadRecord* t, uint16_t opcode, const void* body, uint32_t words) {
  uint32_t bytes = 4 + 4 * words;
  uint8_t* at = reserveRender(t, bytes);
  if (!at) return;
  putHeader(at, bytes, opcode);
  if (words) std::memcpy(at + 4, body, 4 * words);
}

// The float forms of the per-vertex commands.
void writeFloats(ThreadRecord* t, const char* name, const float* v, uint32_t n) {
  const ApiEntry* row = apiEntry(name);
  writeSmall(t, row->opcode, v, n);
}

// A slot's attributes, and its vertex, as render commands, in the batch's order.
void commandValues(ThreadRecord* t, const VertexValues& x, bool vertex) {
  if (x.flags & kVtxNormal) writeFloats(t, "glNormal3fv", x.normal, 3);
  if (x.flags & kVtxTexCoord) writeFloats(t, "glTexCoord4fv", x.texCoord, 4);
  if (x.flags & kVtxIndex) writeFloats(t, "glIndexfv", &x.index, 1);
  if (x.flags & kVtxEdge) {
    uint32_t e = x.edge & 0xFF;
    writeSmall(t, apiEntry("glEdgeFlagv")->opcode, &e, 1);
  }
  if (x.flags & kVtxRgba) writeFloats(t, "glColor4fv", x.color, 4);
  else if (x.flags & kVtxRgb) writeFloats(t, "glColor3fv", x.color, 3);
  if (!vertex) return;
  if (x.flags & kVtx4) writeFloats(t, "glVertex4fv", x.position, 4);
  else if (x.flags & kVtx3) writeFloats(t, "glVertex3fv", x.position, 3);
  else if (x.flags & kVtx2) writeFloats(t, "glVertex2fv", x.position, 2);
}

void waitSpace(ThreadRecord* t) {
  GLHalfHeader& h = header(t->half);
  if (h.writeOffset > h.dataStart) {
    flushRequestBuffer(t);
    t->context->vtl.queued = 0;
  }
  syncRenderThread(t);
}

// The request for `count` slots from `first` of the open primitive.
void writeRequest(ThreadRecord* t, uint32_t first, uint32_t count, uint32_t orFlags, uint32_t andFlags,
                  uint32_t strips) {
  ContextRecord* c = t->context;
  RingState& r = c->vtl;
  uint32_t mode = r.mode == kLineLoop ? kLineStrip : r.mode;
  if (!isStripMode(mode)) strips = 0;
  PrimitiveVTLRequest q{};
  q.opcode = kVtl;
  q.inPlace = r.inPlace;
  q.first = uint16_t(first);
  q.count = uint16_t(count);
  q.mode = uint16_t(mode | r.split);
  q.orFlags = uint16_t(orFlags);
  q.andFlags = uint16_t(andFlags);
  q.stripCount = uint16_t(strips);
  if (r.inPlace) {
    q.length = sizeof q;
    uint8_t* at = reserveRender(t, sizeof q);
    if (at) std::memcpy(at, &q, sizeof q);
    return;
  }
  DbgPrint("NOT USING SHARED MEMORY primsend: numStrips == %d\n", int(strips));
  const bool sharedFlags = orFlags == andFlags;
  uint32_t perVertex = 4 + (sharedFlags ? 0 : 1) + ((orFlags & kVtxColors) ? 4 : 0) + ((orFlags & kVtxIndex) ? 1 : 0) +
                       ((orFlags & kVtxNormal) ? 3 : 0) + ((orFlags & kVtxTexCoord) ? 4 : 0);
  uint32_t bytes = uint32_t(sizeof q) + 4 * (strips + count * perVertex);
  q.length = uint16_t(bytes);
  uint8_t* at = reserveRender(t, bytes);
  if (!at) return;
  std::memcpy(at, &q, sizeof q);
  uint8_t* p = at + sizeof q;
  auto put = [&](uint32_t offset, uint32_t element) {
    std::memcpy(p, ringBase(c) + offset + size_t(first) * element, size_t(count) * element);
    p += size_t(count) * element;
  };
  if (strips) {
    std::memcpy(p, ringArray<int32_t>(c, kRingStrips, first, 1), 4 * size_t(strips));
    p += 4 * size_t(strips);
  }
  if (!sharedFlags) put(kRingFlags, 4);
  put(kRingPositions, 16);
  if (orFlags & kVtxColors) put(kRingColors, 16);
  if (orFlags & kVtxIndex) put(kRingIndexes, 4);
  if (orFlags & kVtxNormal) put(kRingNormals, 12);
  if (orFlags & kVtxTexCoord) put(kRingTexCoords, 16);
}

void recordStrip(ContextRecord* c, int32_t length) {
  RingState& r = c->vtl;
  stripAt(c, r.first + r.strips) = length;
  r.strips += 1;
  *ringArray<uint32_t>(c, kRingStripCount, 0, 1) = r.strips;
}

// The open primitive's slots as render commands; the slots are given back and the
// primitive is closed.
void sendPendingAttributes(ThreadRecord* t) {
  ContextRecord* c = t->context;
  RingState& r = c->vtl;
  c->ringPrimitiveOpen = 0;
  for (uint32_t s = r.first; s < r.write; ++s) commandValues(t, readSlot(c, s), true);
  commandValues(t, readSlot(c, r.write), false);
  r.write = r.first;
  flagsAt(c, r.first) = 0;
  r.count = 0;
  r.strips = 0;
}

// After a request: the next primitive starts where 169 slots are free of unread ones
// (wrapping to slot 0 before the end), and a long run of queued vertices is handed over.
void makeRoom(ThreadRecord* t) {
  ContextRecord* c = t->context;
  RingState& r = c->vtl;
  bool waited = false;
  if (!r.inPlace) {
    r.write = r.first = 0;
  } else {
    if (r.first + kPrimitiveSlots > kRingSlots) {
      if (consumedIndex(c) > r.first) waitSpace(t);
      r.write = r.first = 0;
    }
    uint32_t consumed = consumedIndex(c);
    if (consumed > r.first && r.first + kPrimitiveSlots > consumed) {
      waitSpace(t);
      waited = true;
    }
  }
  if (!waited && r.queued >= kHandOverVertices) {
    flushRequestBuffer(t);
    r.queued = 0;
  }
}

void sendPrimitive(ThreadRecord* t) {
  ContextRecord* c = t->context;
  RingState& r = c->vtl;
  if (r.count == 0) {
    if (flagsAt(c, r.first)) sendPendingAttributes(t);
  } else {
    writeRequest(t, r.first, r.count, r.orFlags, r.andFlags, r.strips);
    r.queued += r.count;
    r.first = r.write;
    r.count = 0;
    if (flagsAt(c, r.first)) {
      sendPendingAttributes(t);
      flagsAt(c, r.first) = 0;
    }
    makeRoom(t);
  }
  r.split = 0;
  r.strips = 0;
}

// A full piece goes; the next one starts with the vertices the mode carries over.
void splitPrimitive(ThreadRecord* t) {
  ContextRecord* c = t->context;
  RingState& r = c->vtl;
  StripBatch& b = *t->batch;
  if (r.mode == kGlPolygon) {
    writeSmall(t, kBegin, &r.mode, 1);
    sendPendingAttributes(t);
    return;
  }
  uint32_t carried[4];
  uint32_t n = 0;
  uint32_t leaving = 0;  // vertices of the current strip that leave this piece
  switch (r.mode) {
    case kLineStrip:
    case kLineLoop:
      carried[n++] = r.write - 1;
      break;
    case kTriangleStrip:
    case kQuadStrip: {
      uint32_t v = uint32_t(b.vertexCount);
      if (v <= 3) {
        leaving = v;
        for (uint32_t i = v; i > 0; --i) carried[n++] = r.write - i;
      } else if (v % 2 == 0) {
        carried[n++] = r.write - 2;
        carried[n++] = r.write - 1;
      } else {
        leaving = 1;
        for (uint32_t i = 3; i > 0; --i) carried[n++] = r.write - i;
      }
      break;
    }
    case kTriangleFan:
      carried[n++] = r.first;
      carried[n++] = r.write - 1;
      break;
    default:
      break;
  }
  // Snapshots before the piece is handed over (the server fills the run in place),
  // each attribute the vertex lacks taken from the latest value given before it. A
  // group the piece carries that nothing before the vertex gave has the value of the
  // primitive's start, which only the server knows: in place it is read back from
  // the ring once the server has drawn the piece; in copy mode the primitive leaves
  // the ring here (the server still holds that value as its current one).
  VertexValues snap[4];
  uint32_t fromServer[4] = {};
  for (uint32_t i = 0; i < n; ++i) {
    snap[i] = readSlot(c, carried[i]);
    VertexValues before = latestBefore(c, carried[i]);
    for (uint32_t g : kAttributeGroups) {
      if (snap[i].flags & g) continue;
      if (before.flags & g) takeGroup(snap[i], before, g);
      else if (r.orFlags & g) fromServer[i] |= g;
    }
  }
  const bool askServer = (fromServer[0] | fromServer[1] | fromServer[2] | fromServer[3]) != 0;
  if (askServer && !r.inPlace) {
    if (isStripMode(r.mode)) r.strips -= 1;  // the current strip's length, recorded at the cut
    leaveRingPrimitive(t);
    return;
  }
  if (leaving) {
    r.count -= leaving;
    if (leaving == uint32_t(b.vertexCount)) r.strips -= 1;
    else stripAt(c, r.first + r.strips - 1) -= int32_t(leaving);
  }
  VertexValues base = latestBefore(c, n ? carried[0] : r.write);
  r.split |= kVtlContinued;
  sendPrimitive(t);
  if (askServer) {
    waitSpace(t);
    for (uint32_t i = 0; i < n; ++i) {
      VertexValues x = readSlot(c, carried[i], fromServer[i]);
      for (uint32_t g : kAttributeGroups)
        if (fromServer[i] & g) takeGroup(snap[i], x, g);
    }
  }
  r.split = kVtlContinues;
  r.count = 0;
  r.orFlags = 0;
  r.andFlags = kVtxAll;
  r.first = r.write;
  r.pieceBase = base;
  flagsAt(c, r.first) = 0;
  for (uint32_t i = 0; i < n; ++i) {
    writeSlot(c, r.write, snap[i]);
    r.orFlags |= snap[i].flags;
    r.andFlags &= snap[i].flags;
    r.count += 1;
    r.write += 1;
    flagsAt(c, r.write) = 0;
  }
}

void openPrimitive(ContextRecord* c, uint32_t mode) {
  RingState& r = c->vtl;
  r.first = r.write;
  r.mode = mode;
  r.split = 0;
  r.count = 0;
  r.strips = 0;
  r.orFlags = 0;
  r.andFlags = kVtxAll;
  r.pieceBase = VertexValues{};
  r.pieceBase.flags = 0;
  flagsAt(c, r.first) = 0;
  c->ringPrimitiveOpen = 1;
}

void ringVertex(ThreadRecord* t, uint32_t bit, const float* v) {
  ContextRecord* c = t->context;
  RingState& r = c->vtl;
  StripBatch& b = *t->batch;
  uint32_t w = r.write;
  uint32_t& f = flagsAt(c, w);
  f = (f & ~kVtxPositions) | bit;
  std::memcpy(ringArray<float>(c, kRingPositions, w, 4), v, 16);
  r.orFlags |= f;
  r.andFlags &= f;
  if (r.mode == kLineLoop && b.firstVertexPending) {
    r.loopFirst = readSlot(c, w);
    b.firstVertexPending = 0;
  }
  r.count += 1;
  r.write += 1;
  flagsAt(c, r.write) = 0;
  if (r.count >= r.pieceLimit) {
    if (isStripMode(r.mode) || r.mode == kLineLoop) recordStrip(c, b.vertexCount);
    splitPrimitive(t);
    if (c->ringPrimitiveOpen) b.vertexCount = int32_t(r.count);
  }
}

// The slot at the write index takes an attribute group's values.
void ringAttribute(ContextRecord* c, uint32_t bit, const float* v) {
  uint32_t w = c->vtl.write;
  uint32_t& f = flagsAt(c, w);
  f = (bit & kVtxColors ? (f & ~kVtxColors) : f) | bit;
  if (bit & kVtxColors) std::memcpy(ringArray<float>(c, kRingColors, w, 4), v, 16);
  if (bit == kVtxIndex) *ringArray<float>(c, kRingIndexes, w, 1) = v[0];
  if (bit == kVtxNormal) std::memcpy(ringArray<float>(c, kRingNormals, w, 3), v, 12);
  if (bit == kVtxTexCoord) std::memcpy(ringArray<float>(c, kRingTexCoords, w, 4), v, 16);
}

void entryAttribute(VertexValues& e, uint32_t bit, const float* v) {
  e.flags = (bit & kVtxColors ? (e.flags & ~kVtxColors) : e.flags) | bit;
  if (bit & kVtxColors) std::memcpy(e.color, v, 16);
  if (bit == kVtxIndex) e.index = v[0];
  if (bit == kVtxNormal) std::memcpy(e.normal, v, 12);
  if (bit == kVtxTexCoord) std::memcpy(e.texCoord, v, 16);
}

}  // namespace

// ---- The ring's set-up ----

void initPrimitiveBuffer(ContextRecord* ctx) {
  ctx->ringSetUp = 1;
  char value[100];
  if (GetEnvironmentVariableA("NOGLPRIMITIVE", value, sizeof value)) return;
  if (ctx->ring) return;
  RingState& r = ctx->vtl;
  r.inPlace = 0;
  if (!GetEnvironmentVariableA("NOGLSHAREDMEMORY", value, sizeof value)) {
    ctx->ring = LocalAlloc(LPTR, kRingBytes);
    if (ctx->ring) {
      *ringArray<uint32_t>(ctx, kRingConsumed, 0, 1) = kRingSlots;
      *ringArray<uint32_t>(ctx, kRingStripCount, 0, 1) = 0;
      r.inPlace = 1;
    }
  }
  if (!r.inPlace) ctx->ring = LocalAlloc(LPTR, kRingBytes);
  r.pieceLimit = r.inPlace ? kPieceVertices : kCopyPieceVertices;
  r.write = 0;
  ctx->ringPrimitiveOpen = 0;
}

void freePrimitiveBuffer(ContextRecord* ctx) {
  ctx->ringSetUp = 0;
  if (ctx->ring) LocalFree(ctx->ring);
  ctx->ring = nullptr;
  ctx->ringPrimitiveOpen = 0;
  ctx->vtl = RingState{};
}

// ---- Per-vertex calls ----

bool storeVertex(ThreadRecord* t, uint32_t bit, const float* v) {
  StripBatch& b = *t->batch;
  if (b.listing) {
    VertexValues& e = b.entries[b.vertexCount];
    e.flags = (e.flags & ~kVtxPositions) | bit;
    std::memcpy(e.position, v, 16);
    int32_t n = ++b.vertexCount;
    b.entries[n].flags = 0;
    if (n >= 5 || (n >= 2 && (e.flags & ~b.entries[n - 2].flags))) spillStripBatch(t);
    return true;
  }
  b.vertexCount += 1;
  if (!t->context->ringPrimitiveOpen) return false;
  ringVertex(t, bit, v);
  return true;
}

bool storeAttribute(ThreadRecord* t, uint32_t bit, const float* v) {
  StripBatch& b = *t->batch;
  if (b.listing) {
    entryAttribute(b.entries[b.vertexCount], bit, v);
    return true;
  }
  if (!t->context->ringPrimitiveOpen) return false;
  ringAttribute(t->context, bit, v);
  return true;
}

bool storeEdgeFlag(ThreadRecord* t, uint8_t flag) {
  StripBatch& b = *t->batch;
  if (b.listing) {
    VertexValues& e = b.entries[b.vertexCount];
    e.flags |= kVtxEdge;
    e.edge = flag;
    return true;
  }
  if (t->context->ringPrimitiveOpen) leaveRing(t);
  return false;
}

void giveValues(ThreadRecord* t, const VertexValues& x, bool vertex, bool edges) {
  auto give = [&](uint32_t bit, const float* v, const char* name, uint32_t n) {
    if (!storeAttribute(t, bit, v)) writeFloats(t, name, v, n);
  };
  if (x.flags & kVtxNormal) give(kVtxNormal, x.normal, "glNormal3fv", 3);
  if (x.flags & kVtxTexCoord) give(kVtxTexCoord, x.texCoord, "glTexCoord4fv", 4);
  if (x.flags & kVtxIndex) give(kVtxIndex, &x.index, "glIndexfv", 1);
  if (edges && (x.flags & kVtxEdge) && !storeEdgeFlag(t, uint8_t(x.edge))) {
    uint32_t e = x.edge & 0xFF;
    writeSmall(t, apiEntry("glEdgeFlagv")->opcode, &e, 1);
  }
  if (x.flags & kVtxRgba) give(kVtxRgba, x.color, "glColor4fv", 4);
  else if (x.flags & kVtxRgb) give(kVtxRgb, x.color, "glColor3fv", 3);
  if (!vertex) return;
  uint32_t size = x.flags & kVtxPositions;
  uint32_t bit = (size & kVtx4) ? kVtx4 : (size & kVtx3) ? kVtx3 : kVtx2;
  if (!storeVertex(t, bit, x.position))
    writeFloats(t, bit == kVtx4 ? "glVertex4fv" : bit == kVtx3 ? "glVertex3fv" : "glVertex2fv", x.position,
                bit == kVtx4 ? 4 : bit == kVtx3 ? 3 : 2);
}

// ---- Begin/End ----

void closeRingPrimitive(ThreadRecord* t) {
  sendPrimitive(t);
  t->context->ringPrimitiveOpen = 0;
}

bool openRingPrimitive(ThreadRecord* t, uint32_t mode) {
  ContextRecord* c = t->context;
  if (c->compilingList) return false;
  if (!c->ringSetUp) initPrimitiveBuffer(c);
  if (!c->ring) return false;
  openPrimitive(c, mode);
  return true;
}

void writeEnd(ThreadRecord* t) { writeSmall(t, apiEntry("glEnd")->opcode, nullptr, 0); }
void writeBegin(ThreadRecord* t, uint32_t mode) { writeSmall(t, kBegin, &mode, 1); }

void leaveRingPrimitive(ThreadRecord* t) {
  ContextRecord* c = t->context;
  RingState& r = c->vtl;
  // Finished strips of merged pairs go first, as their own request, so that the
  // render commands carry only the pair being built.
  uint32_t v = uint32_t(t->batch->vertexCount);
  if ((isStripMode(r.mode) || r.mode == kLineLoop) && r.strips > 0 && v <= r.count) {
    uint32_t pairStart = r.write - v;
    uint32_t orF = 0, andF = kVtxAll;
    for (uint32_t s = r.first; s < pairStart; ++s) {
      orF |= flagsAt(c, s);
      andF &= flagsAt(c, s);
    }
    bool sent = pairStart > r.first;
    if (sent) {
      writeRequest(t, r.first, pairStart - r.first, orF, andF, r.strips);
      r.queued += pairStart - r.first;
    }
    r.first = pairStart;
    r.count = v;
    r.strips = 0;
    writeBegin(t, r.mode);
    sendPendingAttributes(t);
    // The finished pairs moved the primitive's start: room for the next one.
    if (sent) makeRoom(t);
    return;
  }
  writeBegin(t, r.mode);
  sendPendingAttributes(t);
}

// At glEnd of a strip or loop pair in the ring: short strips are taken back out,
// loops closed, and the pair's length recorded.
void endRingPair(ThreadRecord* t, uint32_t mode) {
  ContextRecord* c = t->context;
  RingState& r = c->vtl;
  StripBatch& b = *t->batch;
  uint32_t v = uint32_t(b.vertexCount);
  if (v > r.count) v = r.count;
  if (isStripMode(mode)) {
    // A strip too short to draw is taken back out; so is the odd last vertex of a
    // quad strip, which belongs to no quad.
    uint32_t least = mode == kLineStrip ? 2 : mode == kTriangleStrip ? 3 : 4;
    uint32_t drop = v < least ? v : mode == kQuadStrip ? v % 2 : 0;
    if (v > drop) recordStrip(c, int32_t(v - drop));
    if (drop == 0) return;
    // What the removed vertices and the trailing slot gave stays, without a vertex.
    uint32_t start = r.write - drop;
    VertexValues keep;
    keep.flags = 0;
    for (uint32_t s = start; s <= r.write; ++s) {
      VertexValues x = readSlot(c, s);
      for (uint32_t g : kAttributeGroups)
        if (x.flags & g) takeGroup(keep, x, g);
    }
    r.write = start;
    r.count -= drop;
    writeSlot(c, r.write, keep);
    return;
  }
  // A line loop.
  if (v > 1) {
    VertexValues trailing = readSlot(c, r.write);
    VertexValues latest = latestBefore(c, r.write + 1);
    writeSlot(c, r.write, r.loopFirst);
    r.orFlags |= r.loopFirst.flags;
    r.andFlags &= r.loopFirst.flags;
    r.count += 1;
    r.write += 1;
    v += 1;
    // The closing copy leaves the current attributes at the latest values given.
    VertexValues after;
    after.flags = 0;
    for (uint32_t g : kAttributeGroups)
      if (((r.loopFirst.flags | trailing.flags) & g) && (latest.flags & g)) takeGroup(after, latest, g);
    writeSlot(c, r.write, after);
  }
  if (v) recordStrip(c, int32_t(v));
}

}  // namespace qxglclt
