// Primitive capture: Begin ... End fed into the core's vertex buffer, which writes
// primitive packets into the context's pending packet buffer. A primitive that
// outgrows its packet (or changes its vertex layout) continues in a new one, carrying
// the vertices it still needs.
#include <cstring>

#include "glpacket.h"
#include "glserver.h"

namespace {

// Turns the vertices between Begin and End into primitive packets by driving the core's vertex
// buffer, which writes into the context's pending PacketBuffer. glBeginCapture opens a packet,
// glCaptureVertex follows each vertex and glEndCapture closes. In between, glPacketBufferFull can
// end one packet and start the next, copying over the vertices glDropCarry says are still needed.
// A null vertexBuffer in the PrimitiveCapture means nothing is open. Finished buffers are executed
// or compiled into a list; glCompileFallback instead rewrites an open primitive as ordinary
// requests.
constexpr uint32_t kModeLines = 1, kModeLoop = 2, kModeStrip = 3, kModeTriangles = 4, kModeTriStrip = 5,
                   kModeFan = 6, kModeQuads = 7, kModeQuadStrip = 8, kModePolygon = 9;
// Bit k of a record mask stands for attribute kind k: bits 2-4 are positions of two to four
// components, bits 5 and 6 the two colour forms. replaySaved sets bit 28 in a layout when some
// carried vertex lacks part of it.
constexpr uint32_t kChangeBit = 0x10000000, kColorBits = 0x60, kPositionBits = 0x1C;
constexpr uint32_t kSlackWords = kPacketSlack / 4;

uint32_t* packetEnd(PacketBuffer* b) { return b->words + kPacketBytes / 4; }

void setUsed(PrimitiveCapture* cap, uint32_t* end) {
  if (!end || !cap->packets) return;
  cap->write = end;
  cap->packets->used = uint32_t(end - cap->packets->words) * 4;
}

// The list of vertices carried over a split.
struct SavedList {
  uint32_t count;
  CapturedVertex* first;
  // Points at the link to fill next, which is first itself while the list is empty. A copied list
  // must therefore not be appended to; callers of saveTail read only first.
  CapturedVertex** tail;
};

void freeVertices(CapturedVertex* v) {
  while (v) {
    CapturedVertex* next = v->next;
    GLfree(v);
    v = next;
  }
}

// A record larger than the data array gives null, just like a failed allocation.
CapturedVertex* copyRecord(const uint32_t* data, uint32_t mask, uint32_t bytes) {
  if (!data || bytes > sizeof CapturedVertex::data) return nullptr;
  auto* v = static_cast<CapturedVertex*>(GLalloc(sizeof(CapturedVertex)));
  if (!v) return nullptr;
  v->mask = v->layout = mask;
  v->bytes = bytes;
  std::memcpy(v->data, data, bytes);
  v->next = nullptr;
  return v;
}

void append(SavedList& list, CapturedVertex* v) {
  if (!v) return;  // no memory: that vertex is not carried
  *list.tail = v;
  list.tail = &v->next;
  list.count += 1;
}

void saveVertex(SavedList& list, NVertexBuffer* vb, uint32_t n) {
  uint32_t mask = 0, bytes = 0;
  const uint32_t* data = N_VtxGetVertex(vb, n, &mask, &bytes);
  append(list, copyRecord(data, mask, bytes));
}

// Both count back from the newest vertex. Where carry exceeds drop, the difference is used by both
// packets, which keeps a strip connected.
struct DropCarry {
  uint32_t drop;
  uint32_t carry;
};

// Serves strips, fans and polygons. The closing packet keeps an even count, so the winding carries
// on unchanged. Seven vertices drop 1 and carry 3: six remain and the next packet begins with 5,
// 6, 7. With split the newest vertex must move too, so eight drop 2 and carry 4 instead of 0 and
// 2.
DropCarry stripRule(uint32_t n, bool split) {
  uint32_t p = n % 2;
  if (!split) return n < 4 ? DropCarry{n, n} : DropCarry{p, p + 2};
  return n <= 4 ? DropCarry{n, n} : DropCarry{2 - p, 4 - p};
}

}  // namespace

// How many vertices a closing packet drops and how many the next one carries, by mode,
// vertex count and split flag.
DropCarry glDropCarry(uint32_t mode, uint32_t n, bool split);
// With split the newest vertex is always dropped and carried. Eight vertices of triangles drop and
// carry 2 either way; nine drop none normally but 3 with split, since a triangle cannot straddle
// two packets. A line strip of five with split drops 1 and carries 2, so the new packet starts
// with 4, 5.
DropCarry glDropCarry(uint32_t mode, uint32_t n, bool split) {
  if (n == 0) return {0, 0};
  uint32_t r3 = n % 3, r4 = n % 4, p = n % 2;
  switch (mode) {
    case 0: return split ? DropCarry{1, 1} : DropCarry{0, 0};
    case kModeLines: return split ? (p ? DropCarry{1, 1} : DropCarry{2, 2}) : DropCarry{p, p};
    case kModeLoop:
    case kModeStrip:
      if (!split) return {n == 1 ? 1u : 0u, 1};
      return {n == 2 ? 2u : 1u, n == 1 ? 1u : 2u};
    case kModeTriangles: return split ? DropCarry{r3 ? r3 : 3, r3 ? r3 : 3} : DropCarry{r3, r3};
    case kModeQuads: return split ? DropCarry{r4 ? r4 : 4, r4 ? r4 : 4} : DropCarry{r4, r4};
    default: return stripRule(n, split);
  }
}

namespace {

// Copies the vertices the next packet needs; the fan's centre first.
SavedList saveTail(PrimitiveCapture* cap, uint32_t n, uint32_t* drop) {
  SavedList list{0, nullptr, nullptr};
  list.tail = &list.first;
  NVertexBuffer* vb = cap->vertexBuffer;
  DropCarry dc = glDropCarry(cap->mode, n, cap->splitFlag != 0);
  *drop = dc.drop;
  if (dc.carry) {
    // For a fan of 7 with carry 3, from is 5. Vertex 1 takes the first carried place, so the list
    // is 1, 6, 7. If from is already 1, the centre is in the range anyway.
    uint32_t from = n - dc.carry + 1;
    if ((cap->mode == kModeFan || cap->mode == kModePolygon) && from > 1) {
      saveVertex(list, vb, 1);
      from += 1;
    }
    for (uint32_t i = from; i <= n; ++i) saveVertex(list, vb, i);
  }
  // Attributes set since the last vertex belong to the one still to come, so they go at the end of
  // the list.
  uint32_t mask = 0, bytes = 0;
  if (const uint32_t* pending = N_VtxPendingAttrs(vb, &mask, &bytes)) {
    CapturedVertex* v = copyRecord(pending, mask, bytes);
    if (v) v->layout = 0;  // attributes only: no vertex follows them
    append(list, v);
  }
  return list;
}

using KindSetter = void (*)(NVertexBuffer* vb, const float* v);
// The vertex-buffer call of each attribute kind (5-26); kind 9 has none.
constexpr KindSetter kKindSetters[27] = {
    nullptr, nullptr, nullptr, nullptr, nullptr,
    [](NVertexBuffer* vb, const float* v) { N_VtxColor3(vb, v[0], v[1], v[2]); },
    [](NVertexBuffer* vb, const float* v) { N_VtxColor4(vb, v[0], v[1], v[2], v[3]); },
    [](NVertexBuffer* vb, const float* v) { N_VtxIndex(vb, v[0]); },
    [](NVertexBuffer* vb, const float* v) { N_VtxNormal(vb, v[0], v[1], v[2]); },
    nullptr,
    [](NVertexBuffer* vb, const float* v) { N_VtxTexCoord(vb, v[0], v[1], v[2], v[3]); },
    [](NVertexBuffer* vb, const float* v) { N_VtxFrontEmission(vb, v[0], v[1], v[2], v[3]); },
    [](NVertexBuffer* vb, const float* v) { N_VtxFrontAmbient(vb, v[0], v[1], v[2], v[3]); },
    [](NVertexBuffer* vb, const float* v) { N_VtxFrontDiffuse(vb, v[0], v[1], v[2], v[3]); },
    [](NVertexBuffer* vb, const float* v) { N_VtxFrontSpecular(vb, v[0], v[1], v[2], v[3]); },
    [](NVertexBuffer* vb, const float* v) { N_VtxFrontShininess(vb, v[0]); },
    [](NVertexBuffer* vb, const float* v) { N_VtxBackEmission(vb, v[0], v[1], v[2], v[3]); },
    [](NVertexBuffer* vb, const float* v) { N_VtxBackAmbient(vb, v[0], v[1], v[2], v[3]); },
    [](NVertexBuffer* vb, const float* v) { N_VtxBackDiffuse(vb, v[0], v[1], v[2], v[3]); },
    [](NVertexBuffer* vb, const float* v) { N_VtxBackSpecular(vb, v[0], v[1], v[2], v[3]); },
    [](NVertexBuffer* vb, const float* v) { N_VtxBackShininess(vb, v[0]); },
    [](NVertexBuffer* vb, const float* v) { N_VtxFrontAmbientIndex(vb, v[0]); },
    [](NVertexBuffer* vb, const float* v) { N_VtxFrontDiffuseIndex(vb, v[0]); },
    [](NVertexBuffer* vb, const float* v) { N_VtxFrontSpecularIndex(vb, v[0]); },
    [](NVertexBuffer* vb, const float* v) { N_VtxBackAmbientIndex(vb, v[0]); },
    [](NVertexBuffer* vb, const float* v) { N_VtxBackDiffuseIndex(vb, v[0]); },
    [](NVertexBuffer* vb, const float* v) { N_VtxBackSpecularIndex(vb, v[0]); },
};

// Attributes given after the last vertex, set again on the new packet's pending vertex.
void replayAttributes(NVertexBuffer* vb, const CapturedVertex* v) {
  for (uint32_t k = 5; k <= 27; ++k) {
    uint32_t b = 1u << k;
    uint32_t bytes = 0;
    const uint32_t* w = N_VtxRecordAttr(b, v->mask, v->data, &bytes);
    if (!w) continue;
    // Values a short record lacks default to 0, and the fourth to 1.
    float f[4] = {0, 0, 0, 1};
    std::memcpy(f, w, bytes < 16 ? bytes : 16);
    if (k == 27) N_VtxEdgeFlag(vb, w[0] & 0xff);
    else if (kKindSetters[k]) kKindSetters[k](vb, f);
  }
}

}  // namespace

void glReplayVertex(PrimitiveCapture* cap, const CapturedVertex* v, uint32_t e);
// Writes a saved record into the open packet under v->layout. The null test matters during a
// replay: an earlier vertex may have filled the packet and the split that followed may have
// failed.
void glReplayVertex(PrimitiveCapture* cap, const CapturedVertex* v, uint32_t e) {
  NVertexBuffer* vb = cap->vertexBuffer;
  if (!vb) return;
  uint32_t layoutKinds = v->layout & 0x1FFFFFFC & ~kChangeBit;
  uint32_t recordKinds = v->mask & 0x1FFFFFFC;
  if (layoutKinds != recordKinds) {
    // The kinds the layout wants and the record cannot supply. Position is left out, and a colour
    // in either form stands for the other.
    uint32_t lacks = layoutKinds & ~recordKinds & ~kPositionBits;
    if ((layoutKinds & kColorBits) && (recordKinds & kColorBits)) lacks &= ~kColorBits;
    N_VtxChangeMask(vb, lacks << 5);
  } else if (v->layout & kChangeBit) {
    // This vertex has all the kinds, but one replayed before it may have set a mask of lacking
    // ones.
    N_VtxChangeMask(vb, 0);
  }
  if (e) N_VtxEdgeFlag(vb, e);
  N_VtxCopyVertex(vb, v->data, v->mask, v->layout);
}

namespace {

// The carried vertices share one layout, so the union of their masks is reduced to the largest
// position size and the larger colour form. Masks 0x28 and 0x50 join to 0x78 and give 0x50. A
// saved loop vertex counts too, because glEndCapture replays it later.
void replaySaved(PrimitiveCapture* cap, CapturedVertex* saved, bool continuing) {
  uint32_t U = 0;
  for (CapturedVertex* v = saved; v; v = v->next)
    if (v->layout) U |= v->mask;
  bool loop = cap->mode == kModeLoop && cap->loopVertex;
  if (loop) U |= cap->loopVertex->mask;
  uint32_t L = (U & 0x10) ? 0x10 : (U & 0x8) ? 0x8 : (U & 0x4) ? 0x4 : 0;
  L |= (U & 0x40) ? 0x40 : (U & 0x20);
  L |= U & 0x1FFFFF80;
  L &= 0x1FFFFFFC;
  for (CapturedVertex* v = saved; v; v = v->next) {
    if (!v->layout) continue;
    bool lacksKind = (L & 0x1FFFFF80 & ~v->mask) != 0;
    bool lacksColor = (L & kColorBits) && !(v->mask & kColorBits);
    if (lacksKind || lacksColor) L |= kChangeBit;
  }
  bool first = true;
  for (CapturedVertex* v = saved; v; v = v->next) {
    if (!v->layout) {
      if (cap->vertexBuffer) replayAttributes(cap->vertexBuffer, v);
      continue;
    }
    uint32_t e = 0;
    // In a split polygon the edge from vertex 1 to the next carried vertex runs through the
    // inside, so vertex 1 gets flag 2, edge off. When the closed packet kept nothing, the polygon
    // is still whole and no flag is forced.
    if (continuing && cap->mode == kModePolygon) e = first ? 2 : 1;
    first = false;
    v->layout = L | (v->mask & 3);
    glReplayVertex(cap, v, e);
  }
  if (loop) cap->loopVertex->layout = L;
}

// fresh aims the capture at the start of the context's pending buffer, which must exist; otherwise
// the packet goes behind the last one. setMode is for a new Begin: a continuation leaves it off to
// keep the saved first vertex of a line loop.
uint32_t startPrimitive(ServerContext* ctx, PrimitiveCapture* cap, uint32_t mode, bool fresh, bool setMode) {
  if (fresh) {
    cap->context = ctx;
    cap->vertexBuffer = nullptr;
    cap->captureSlot = &ctx->capture;
    cap->pendingSlot = &ctx->pendingPackets;
    cap->packets = ctx->pendingPackets;
    cap->write = cap->packets->words;
    cap->end = packetEnd(cap->packets);
  }
  if (setMode) {
    cap->mode = mode;
    cap->splitFlag = 0;
    freeVertices(cap->loopVertex);
    cap->loopVertex = nullptr;
  }
  uint32_t space = uint32_t(cap->end - cap->write) * 4;
  cap->vertexBuffer = N_VtxBeginPacket(kModeRows[cap->mode].opcode, cap->write, space, glPacketBufferFull, cap,
                                       &cap->vertexBuffers);
  return cap->vertexBuffer ? 0 : kCaptureNoMemory;
}

// Hands the pending buffer on: executed now (kind 1) or appended to the list (kind 2).
void handOn(ServerContext* ctx, uint32_t kind) {
  if (kind == kPacketImmediate) flushPendingPrimitive(ctx);
  else flushPendingPrimitiveCompile(ctx);
}

}  // namespace

// capture and pending must be the context's own fields, because startPrimitive reads
// ctx->pendingPackets. An open primitive is closed before its buffer can be handed on, and a
// buffer of the other kind leaves before a new one is allocated. A failure keeps the capture
// object for the next Begin.
uint32_t glBeginCapture(ServerContext* ctx, PrimitiveCapture** capture, PacketBuffer** pending, uint32_t kind,
                        uint32_t mode) {
  bool fresh = false;
  if (!*capture) {
    auto* cap = static_cast<PrimitiveCapture*>(GLalloc(sizeof(PrimitiveCapture)));
    if (!cap) return kCaptureNoMemory;
    *cap = PrimitiveCapture{};
    *capture = cap;
    fresh = true;
  }
  PrimitiveCapture* cap = *capture;
  if (cap->vertexBuffer) glDropCapture(cap);
  // A primitive never continues a buffer of the other kind.
  if (*pending && (*pending)->kind != kind) handOn(ctx, (*pending)->kind);
  if (*pending && cap->packets != *pending) fresh = true;
  if (!*pending) {
    *pending = glAllocPacket(kind);
    if (!*pending) return kCaptureNoMemory;
    fresh = true;
  }
  return startPrimitive(ctx, cap, mode, fresh, true);
}

void glCaptureVertex(PrimitiveCapture* cap, float, float, float) {
  if (!cap || !cap->vertexBuffer) return;
  NVertexBuffer* vb = cap->vertexBuffer;
  // Saved before the split below, because afterwards a count of 1 can mean a carried vertex. The
  // loopVertex test keeps a later packet from replacing it.
  if (cap->mode == kModeLoop && !cap->loopVertex && N_VtxCount(vb) == 1) {
    uint32_t mask = 0, bytes = 0;
    const uint32_t* data = N_VtxGetVertex(vb, 1, &mask, &bytes);
    cap->loopVertex = copyRecord(data, mask, bytes);
  }
  if (cap->splitFlag) glPacketBufferFull(cap);
}

void glPacketBufferFull(void* argument) {
  auto* cap = static_cast<PrimitiveCapture*>(argument);
  if (!cap || !cap->vertexBuffer || !cap->packets) return;
  ServerContext* ctx = cap->context;
  NVertexBuffer* vb = cap->vertexBuffer;
  uint32_t n = N_VtxCount(vb);
  uint32_t drop = 0;
  // The tail is copied before the close because its records are read from the open vertex buffer.
  // splitFlag must still be set here, since it decides how much is dropped.
  SavedList saved = saveTail(cap, n, &drop);
  setUsed(cap, N_VtxClosePacket(vb, drop, 1, 0));
  cap->vertexBuffer = nullptr;
  uint32_t kind = cap->packets->kind;
  bool fresh = false;
  // With more than the slack left, the next packet goes into the same buffer.
  if (cap->write + kSlackWords >= cap->end) {
    handOn(ctx, kind);
    cap->packets = nullptr;
    *cap->pendingSlot = glAllocPacket(kind);
    if (!*cap->pendingSlot) {
      // The rest of the primitive is dropped; End finds nothing open.
      if (kind == kPacketList && ctx->compiling) ctx->compiling->outOfMemory = 1;
      glSetError(ctx, glRenderOpName(4), GL_OUT_OF_MEMORY);
      freeVertices(saved.first);
      return;
    }
    fresh = true;
  }
  if (startPrimitive(ctx, cap, cap->mode, fresh, false) == 0) {
    // Left set, this flag would make glCaptureVertex split again after each further vertex.
    cap->splitFlag = 0;
    replaySaved(cap, saved.first, drop < n);
  }
  freeVertices(saved.first);
}

uint32_t glEndCapture(PrimitiveCapture* cap) {
  if (!cap || !cap->vertexBuffer) return 0;
  uint32_t n = N_VtxCount(cap->vertexBuffer);
  uint32_t drop = n < kModeRows[cap->mode].minimum ? n : 0;
  // A loop is closed by giving its first vertex again: A, B, C becomes A, B, C, A.
  if (cap->mode == kModeLoop && drop == 0 && cap->loopVertex) glReplayVertex(cap, cap->loopVertex, 0);
  freeVertices(cap->loopVertex);
  cap->loopVertex = nullptr;
  // Closing the loop may have split the packet, and a failed split closes it for good.
  if (!cap->vertexBuffer) return 0;
  setUsed(cap, N_VtxClosePacket(cap->vertexBuffer, drop, 1, 1));
  cap->vertexBuffer = nullptr;
  // The primitive is closed either way; this value says the buffer's free room is down to the
  // slack.
  return cap->write + kSlackWords >= cap->end ? kCaptureNoMemory : 0;
}

// Abandons the open packet by closing it with all its vertices dropped. Packets already closed by
// a split stay, and the capture can be used again.
void glDropCapture(PrimitiveCapture* cap) {
  if (!cap) return;
  if (cap->vertexBuffer) {
    uint32_t n = N_VtxCount(cap->vertexBuffer);
    setUsed(cap, N_VtxClosePacket(cap->vertexBuffer, n, 0, 1));
  }
  cap->vertexBuffer = nullptr;
  freeVertices(cap->loopVertex);
  cap->loopVertex = nullptr;
}

void glFreeCapture(PrimitiveCapture* cap) {
  if (!cap) return;
  freeVertices(cap->loopVertex);
  N_FreeVertexBuffer(cap->vertexBuffers);
  GLfree(cap);
}

// The buffer is detached from the context and the capture before it is submitted, so the next
// Begin gets a new one. A failed submit frees it and a good one queues it, yet both return 0; -1
// means only a null context. A list buffer is left where it is.
int flushPendingPrimitive(ServerContext* ctx) {
  if (!ctx) return -1;
  PacketBuffer* b = ctx->pendingPackets;
  if (!b || b->kind != kPacketImmediate) return 0;
  if (ctx->capture && ctx->capture->packets == b) ctx->capture->packets = nullptr;
  ctx->pendingPackets = nullptr;
  if (glSubmitPacket(ctx, b) == -1) glFreePacket(ctx, b);
  else glQueuePacket(ctx, b);
  return 0;
}

int flushPendingPrimitiveCompile(ServerContext* ctx) {
  if (!ctx) return -1;
  return glCompilePacket(ctx);
}

// ---- Fallback to recorded requests ------------------------------------------------------------
namespace {

constexpr uint32_t kFront = 0x404, kBack = 0x405;
constexpr uint32_t kMaterialNames[5] = {0x1600, 0x1200, 0x1201, 0x1202, 0x1601};  // kinds 11-15 (16-20 back)
constexpr uint32_t kColorIndexes = 0x1603;

// Writes one command (when out is set) and returns its length.
uint32_t put(uint8_t* out, uint16_t opcode, const uint32_t* head, uint32_t headWords, const uint32_t* words,
             uint32_t count) {
  // The length includes the 4-byte header: a material command with face, name and four values
  // takes 4 + 4 * (2 + 4) = 28 bytes.
  uint32_t len = 4 + 4 * (headWords + count);
  if (out) {
    uint16_t l = uint16_t(len);
    std::memcpy(out, &l, 2);
    std::memcpy(out + 2, &opcode, 2);
    if (headWords) std::memcpy(out + 4, head, 4 * headWords);
    if (count) std::memcpy(out + 4 + 4 * headWords, words, 4 * count);
  }
  return len;
}

const uint32_t* attr(const CapturedVertex* v, uint32_t kind, uint32_t* words) {
  uint32_t bytes = 0;
  const uint32_t* w = N_VtxRecordAttr(1u << kind, v->mask, v->data, &bytes);
  *words = bytes / 4;
  return w;
}

// The commands of one saved record: its attributes, then its vertex (a record of
// attributes only has none). Lengths only when out is null.
uint32_t recordCommands(uint8_t* out, const CapturedVertex* v) {
  uint32_t at = 0, n = 0;
  // The measuring pass and the writing pass take the same path, so the size from the first fits
  // what the second writes.
  auto emit = [&](uint16_t opcode, const uint32_t* head, uint32_t headWords, const uint32_t* words, uint32_t count) {
    at += put(out ? out + at : nullptr, opcode, head, headWords, words, count);
  };
  if (const uint32_t* w = attr(v, 6, &n)) emit(16, nullptr, 0, w, 4);
  else if (const uint32_t* w3 = attr(v, 5, &n)) emit(8, nullptr, 0, w3, 3);
  if (const uint32_t* w = attr(v, 7, &n)) emit(25, nullptr, 0, w, 1);
  if (const uint32_t* w = attr(v, 8, &n)) emit(30, nullptr, 0, w, 3);
  if (const uint32_t* w = attr(v, 10, &n)) emit(62, nullptr, 0, w, 4);
  for (uint32_t face = 0; face < 2; ++face) {
    uint32_t f = face ? kBack : kFront;
    // Back kinds start five later: 11 + 5 * 1 + 2 = 18 is back diffuse. Shininess, m = 4, has a
    // single value.
    for (uint32_t m = 0; m < 5; ++m)
      if (const uint32_t* w = attr(v, 11 + 5 * face + m, &n)) {
        const uint32_t head[2] = {f, kMaterialNames[m]};
        emit(97, head, 2, w, m == 4 ? 1 : 4);
      }
    // Colour indexes go as one Materialfv of the three.
    uint32_t indexes[3] = {0, 0, 0};
    bool any = false;
    for (uint32_t k = 0; k < 3; ++k)
      if (const uint32_t* w = attr(v, 21 + 3 * face + k, &n)) {
        indexes[k] = w[0];
        any = true;
      }
    if (any) {
      const uint32_t head[2] = {f, kColorIndexes};
      emit(97, head, 2, indexes, 3);
    }
  }
  if (const uint32_t* w = attr(v, 27, &n)) {
    // A stored edge flag of 2 means off, as in replaySaved, so it is turned back into 0 or 1.
    const uint32_t flag = (w[0] & 0xFF) == 2 ? 0u : 1u;
    emit(22, nullptr, 0, &flag, 1);
  }
  if (v->layout) {
    if (const uint32_t* w = attr(v, 4, &n)) emit(74, nullptr, 0, w, 4);
    else if (const uint32_t* w3 = attr(v, 3, &n)) emit(70, nullptr, 0, w3, 3);
    else if (const uint32_t* w2 = attr(v, 2, &n)) emit(66, nullptr, 0, w2, 2);
  }
  return at;
}

}  // namespace

// Closes the capture and returns the unfinished rest of the primitive as a Begin followed by the
// carried records; vertices not dropped stay in the closed packet. The caller frees the block.
// Null with *bytes at 0 means nothing was open or memory ran out.
uint8_t* glCaptureToRequests(PrimitiveCapture* cap, uint32_t* bytes) {
  *bytes = 0;
  if (!cap || !cap->vertexBuffer) return nullptr;
  NVertexBuffer* vb = cap->vertexBuffer;
  uint32_t drop = 0;
  SavedList saved = saveTail(cap, N_VtxCount(vb), &drop);
  setUsed(cap, N_VtxClosePacket(vb, drop, 1, 0));
  cap->vertexBuffer = nullptr;
  freeVertices(cap->loopVertex);
  cap->loopVertex = nullptr;
  // Sized from the records: one with both faces' materials takes far more than a plain one.
  uint64_t total = 8;
  for (CapturedVertex* v = saved.first; v; v = v->next) total += recordCommands(nullptr, v);
  auto* block = static_cast<uint8_t*>(GLalloc(int64_t(total)));
  if (block) {
    const uint32_t mode = cap->mode;
    uint32_t at = put(block, 4, nullptr, 0, &mode, 1);
    for (CapturedVertex* v = saved.first; v; v = v->next) at += recordCommands(block + at, v);
    *bytes = at;
  }
  freeVertices(saved.first);
  return block;
}

// Switches a primitive being compiled from packets to requests, once: bit 4 of listMode stops a
// second pass. The open vertices are taken out first, then glCompilePacket deals with the pending
// packet, and only then are the requests compiled, which keeps the drawing order.
int glCompileFallback(ServerContext* ctx) {
  if (!ctx->insideBegin || (ctx->listMode & 4) || !ctx->compiling || !ctx->capture) return 0;
  uint32_t bytes = 0;
  uint8_t* block = glCaptureToRequests(ctx->capture, &bytes);
  glCompilePacket(ctx);
  ctx->listMode |= 4;
  ctx->currentVector = gDispatch.compile;
  if (!block) {
    // The carried vertices are lost, but the rest of the primitive still follows a Begin.
    ctx->compiling->outOfMemory = 1;
    // A Begin built by hand: length 8 in the low half and opcode 4 in the high half, 0x00040008,
    // then the mode.
    uint32_t begin[2] = {8u | 4u << 16, ctx->capture->mode};
    gDispatch.compile[4](ctx, reinterpret_cast<const uint8_t*>(begin), 4);
    glSetError(ctx, glRenderOpName(4), GL_OUT_OF_MEMORY);
    return 11;
  }
  // Each length counts its header, so the body is len - 4. put writes at least 4 bytes, so the
  // loop moves on.
  for (uint32_t at = 0; at + 4 <= bytes;) {
    uint32_t len = uint32_t(block[at] | block[at + 1] << 8);
    uint32_t opcode = uint32_t(block[at + 2] | block[at + 3] << 8);
    gDispatch.compile[opcode](ctx, block + at, len - 4);
    at += len;
  }
  GLfree(block);
  return 0;
}

// The vertices given before this request have to be in the list ahead of it, so the fallback runs
// first; outside Begin or after an earlier fallback it does nothing.
int glCompileEval(ServerContext* ctx, const uint8_t* command, uint32_t bodyBytes) {
  glCompileFallback(ctx);
  return glCompileRenderOp(ctx, command, bodyBytes);
}
