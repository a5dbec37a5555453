// X_GLrop_PrimitiveVTL: a run of the client's vertex ring (or, in copy mode, arrays
// inside the request) drawn as one array primitive.
//
// The ring is client memory that the application thread may write at any time, so
// the run is checked first, then copied in through the copy service; the copy is
// filled, checked and drawn, and only the filled attributes and the consumed index
// go back to the ring. The client reads the consumed index with one 32-bit load, so it
// is written with one aligned 32-bit store.
#include "glvtl.h"

#include <cstring>

#include "ddi/engmem.h"
#include "glproto/glring.h"

using namespace glproto;

void (*gDrawArrayPrimitive)(const NDrawArrayDescriptor* descriptor) = N_DrawArrayPrimitive;

namespace {

constexpr uint32_t kModeLoop = 2, kModeLineStrip = 3, kModeTriangleStrip = 5, kModeFan = 6, kModeQuadStrip = 8,
                   kModePolygon = 9;
constexpr uint32_t kOpcodes[10] = {63, 65, 64, 64, 67, 70, 69, 68, 71, 66};
constexpr uint32_t kEdgeKind = 0x8000000;

// One piece and the slot past it, as the server works on it.
struct Run {
  uint32_t strips[kPieceVertices];
  uint32_t flags[kPieceVertices + 1];
  float positions[kPieceVertices + 1][4];
  float colors[kPieceVertices + 1][4];
  float indexes[kPieceVertices + 1];
  float normals[kPieceVertices + 1][3];
  float texCoords[kPieceVertices + 1][4];
  uint32_t edges[kPieceVertices + 1];
};

struct Array {
  uint32_t ringOffset;
  uint32_t element;  // bytes
  uint32_t bit;      // flag bits that carry it (0: always)
  size_t runOffset;
};
// In ring order; positions are always present.
constexpr Array kArrays[] = {
    {kRingFlags, 4, 0, offsetof(Run, flags)},
    {kRingPositions, 16, 0, offsetof(Run, positions)},
    {kRingColors, 16, kVtxColors, offsetof(Run, colors)},
    {kRingIndexes, 4, kVtxIndex, offsetof(Run, indexes)},
    {kRingNormals, 12, kVtxNormal, offsetof(Run, normals)},
    {kRingTexCoords, 16, kVtxTexCoord, offsetof(Run, texCoords)},
    {kRingEdgeFlags, 4, kVtxEdge, offsetof(Run, edges)},
};

bool carries(const Array& a, uint32_t orFlags, bool sharedFlags) {
  if (a.ringOffset == kRingFlags) return !sharedFlags;
  return a.bit == 0 || (orFlags & a.bit) != 0;
}

uint8_t* runArray(Run& r, const Array& a) { return reinterpret_cast<uint8_t*>(&r) + a.runOffset; }

// The core's current attributes, for vertices that lack them.
struct Current {
  float color[4] = {1, 1, 1, 1};
  float index = 1;
  float normal[3] = {0, 0, 1};
  float texCoord[4] = {0, 0, 0, 1};
  uint32_t edge = 1;
};
Current currentAttributes() {
  Current c;
  N_GetAttr(53, c.color);
  N_GetAttr(54, &c.index);
  N_GetAttr(56, c.normal);
  N_GetAttr(57, c.texCoord);
  N_GetAttr(58, &c.edge);
  return c;
}

// A vertex of the run into saved slot 1 or 2; attributes the mask lacks from the core.
void saveVertex(ServerContext* ctx, const Run& r, uint32_t i, uint32_t slot, uint32_t mask, const Current& c) {
  SavedVertex& s = ctx->saved[slot - 1];
  s.mask = mask;
  float* w = reinterpret_cast<float*>(s.words);
  std::memcpy(w, r.positions[i], 16);
  std::memcpy(w + 4, (mask & kVtxColors) ? r.colors[i] : c.color, 16);
  w[8] = (mask & kVtxIndex) ? r.indexes[i] : c.index;
  std::memcpy(w + 9, (mask & kVtxNormal) ? r.normals[i] : c.normal, 12);
  std::memcpy(w + 12, (mask & kVtxTexCoord) ? r.texCoords[i] : c.texCoord, 16);
  s.words[16] = (mask & kVtxEdge) ? r.edges[i] : c.edge;
}

void restoreVertex(const ServerContext* ctx, Run& r, uint32_t i, uint32_t slot, uint32_t mask, bool sharedFlags) {
  const SavedVertex& s = ctx->saved[slot - 1];
  const float* w = reinterpret_cast<const float*>(s.words);
  std::memcpy(r.positions[i], w, 16);
  if (mask & kVtxColors) std::memcpy(r.colors[i], w + 4, 16);
  if (mask & kVtxIndex) r.indexes[i] = w[8];
  if (mask & kVtxNormal) std::memcpy(r.normals[i], w + 9, 12);
  if (mask & kVtxTexCoord) std::memcpy(r.texCoords[i], w + 12, 16);
  if (mask & kVtxEdge) r.edges[i] = s.words[16];
  if (!sharedFlags) r.flags[i] = mask;
}

// Attributes some vertices carry and others lack: from the vertex before, or for
// vertex 0 from the core.
template <size_t N, class T>
void fillFrom(T (&array)[kPieceVertices + 1][N], const uint32_t* flags, uint32_t bits, uint32_t count,
              const T* current) {
  for (uint32_t v = 0; v < count; ++v)
    if (!(flags[v] & bits)) std::memcpy(array[v], v == 0 ? current : array[v - 1], sizeof(T) * N);
}
template <class T>
void fillFrom(T (&array)[kPieceVertices + 1], const uint32_t* flags, uint32_t bits, uint32_t count, T current) {
  for (uint32_t v = 0; v < count; ++v)
    if (!(flags[v] & bits)) array[v] = v == 0 ? current : array[v - 1];
}

bool isStripMode(uint32_t mode) {
  return mode == kModeLineStrip || mode == kModeTriangleStrip || mode == kModeQuadStrip;
}

}  // namespace

int glExecPrimitiveVTL(ServerContext* ctx, const uint8_t* command, uint32_t bodyBytes) {
  PrimitiveVTLRequest q;
  if (bodyBytes + kRenderHeaderBytes < sizeof q) return 6;
  std::memcpy(&q, command, sizeof q);
  const bool inPlace = q.inPlace != 0;
  const uint64_t ring = inPlace ? ctx->ringAddress : 0;
  const uint32_t split = q.mode & 0x300u, mode = q.mode & 0xFCFFu;
  const uint32_t first = q.first, count = q.count, strips = q.stripCount;
  const uint32_t orFlags = q.orFlags, andFlags = q.andFlags;
  const bool sharedFlags = orFlags == andFlags;
  const bool closeLoop = mode == kModeLoop && split == 0;

  // Every check before any write: a refused request draws nothing and, in place,
  // still reports the run as consumed.
  if (inPlace && !ring) return 6;
  auto refuse = [&] {
    if (inPlace) EngStoreClientUlong(reinterpret_cast<void*>(uintptr_t(ring + kRingConsumed)), first + count);
    return 6;
  };
  if (mode > 9 || count > kPieceVertices || first + count > kRingSlots) return refuse();
  if (mode == kModeLoop && (split & kVtlContinued)) {
    glDebugMessage("glExecPrimitiveVTL: GL_LINE_LOOP!!\n");
    return refuse();
  }
  if (closeLoop && first + count >= kRingSlots) return refuse();
  // Only the ring's attribute bits, AND within OR, and a position on every run: the
  // core reads the arrays the mask names.
  if ((orFlags & ~kVtxAll) || (andFlags & ~orFlags) || (count && !(orFlags & kVtxPositions))) return refuse();
  if (strips > count || (inPlace && first + strips > kRingSlots)) return refuse();

  static Run r;  // executions of one device are serialised by the engine
  std::memset(&r, 0, sizeof r);
  if (inPlace) {
    if (strips && !glCopyFromUser(r.strips, ring + kRingStrips + uint64_t(first) * 4, uint64_t(strips) * 4))
      return refuse();
    for (const Array& a : kArrays)
      if (carries(a, orFlags, sharedFlags) &&
          !glCopyFromUser(runArray(r, a), ring + a.ringOffset + uint64_t(first) * a.element,
                          uint64_t(count) * a.element))
        return refuse();
  } else {
    glDebugMessage("going thru NON shared mem clause in server\n");
    if (orFlags & kVtxEdge) return 6;  // copy mode carries no edge flags
    const uint8_t* p = command + sizeof q;
    const uint8_t* end = command + kRenderHeaderBytes + bodyBytes;
    auto take = [&](void* to, uint64_t bytes) {
      if (bytes > uint64_t(end - p)) return false;
      std::memcpy(to, p, size_t(bytes));
      p += bytes;
      return true;
    };
    if (!take(r.strips, uint64_t(strips) * 4)) return 6;
    for (const Array& a : kArrays)
      if (a.ringOffset != kRingEdgeFlags && carries(a, orFlags, sharedFlags) &&
          !take(runArray(r, a), uint64_t(count) * a.element))
        return 6;
  }
  if (isStripMode(mode)) {
    uint64_t sum = 0;
    for (uint32_t k = 0; k < strips; ++k) {
      if (int32_t(r.strips[k]) <= 0) return refuse();
      sum += r.strips[k];
    }
    if (strips && sum != count) return refuse();
  } else if (strips) {
    return refuse();
  }

  if (ctx->dirty) glValidateDrawable(ctx);
  if (ctx->pendingPackets) glFlushPacket(ctx);

  const Current cur = currentAttributes();
  uint32_t mask = orFlags;
  NDrawArrayDescriptor d{};
  d.opcode = kOpcodes[mode];
  d.vertexCount = count;
  d.stripCount = strips;
  d.andMask = andFlags;
  d.spareFlag = orFlags;
  if (sharedFlags) {
    for (uint32_t v = 0; v <= count; ++v) r.flags[v] = orFlags;
  }

  // Continued pieces start with what the earlier pieces left.
  if (split & kVtlContinues) {
    if (mode == kModeLoop && split == kVtlContinues && count > 0) {
      restoreVertex(ctx, r, count - 1, 1, mask, sharedFlags);
    } else if ((mode == kModeFan || mode == kModePolygon) && count >= 2) {
      restoreVertex(ctx, r, 0, 1, mask, sharedFlags);
      restoreVertex(ctx, r, 1, 2, mask, sharedFlags);
    }
  }

  const uint32_t varying = orFlags & ~andFlags;
  uint32_t filled = 0;  // arrays written here
  if (varying & kVtxPositions) {
    uint32_t widest = (orFlags & kVtx4) ? kVtx4 : (orFlags & kVtx3) ? kVtx3 : kVtx2;
    mask = (mask & ~kVtxPositions) | widest;
  }
  if (varying & kVtxColors) {
    mask = (mask & ~kVtxColors) | ((orFlags & kVtxRgba) ? kVtxRgba : kVtxRgb);
    fillFrom(r.colors, r.flags, kVtxColors, count, cur.color);
    filled |= kVtxColors;
  }
  if (varying & kVtxIndex) {
    fillFrom(r.indexes, r.flags, kVtxIndex, count, cur.index);
    filled |= kVtxIndex;
  }
  if (varying & kVtxNormal) {
    fillFrom(r.normals, r.flags, kVtxNormal, count, cur.normal);
    filled |= kVtxNormal;
  }
  if (varying & kVtxTexCoord) {
    fillFrom(r.texCoords, r.flags, kVtxTexCoord, count, cur.texCoord);
    filled |= kVtxTexCoord;
  }
  if (varying & kVtxEdge) {
    fillFrom(r.edges, r.flags, kVtxEdge, count, cur.edge);
    filled |= kVtxEdge;
  }

  bool pastRun = false;
  if (closeLoop && count > 0 && (r.flags[0] & mask) != mask) {
    saveVertex(ctx, r, 0, 1, mask, cur);
    restoreVertex(ctx, r, count, 1, mask, sharedFlags);
    pastRun = true;
  }
  if ((split & kVtlContinued) && (mode == kModeFan || mode == kModePolygon) && count > 0) {
    if (split == kVtlContinued) saveVertex(ctx, r, 0, 1, mask, cur);
    saveVertex(ctx, r, count - 1, 2, mask, cur);
  }

  if (!inPlace && pastRun) return 6;  // copy mode has no slot past the run
  d.mask = (mask & kVtxEdge) ? ((mask & ~kVtxEdge) | kEdgeKind) : mask;
  d.stripLengths = r.strips;
  d.flags = sharedFlags ? &d.spareFlag : r.flags;
  d.flagStride = sharedFlags ? 0 : 4;
  d.positions = &r.positions[0][0];
  d.positionStride = 16;
  d.colors = &r.colors[0][0];
  d.colorStride = 16;
  d.indexes = r.indexes;
  d.indexStride = 4;
  d.normals = &r.normals[0][0];
  d.normalStride = 12;
  d.texCoords = &r.texCoords[0][0];
  d.texCoordStride = 16;
  d.edgeFlags = r.edges;
  d.edgeFlagStride = 4;
  gDrawArrayPrimitive(&d);

  if (inPlace) {
    // The fills, a restored vertex and the loop's closing slot go back to the ring.
    bool restored = (split & kVtlContinues) != 0;
    uint32_t slots = count + (pastRun ? 1 : 0);
    for (const Array& a : kArrays) {
      if (a.ringOffset == kRingPositions ? !(restored || pastRun)
                                         : a.ringOffset == kRingFlags ? (sharedFlags || !(restored || pastRun))
                                                                      : !((filled | ((restored || pastRun) ? mask : 0)) & a.bit))
        continue;
      glCopyToUser(ring + a.ringOffset + uint64_t(first) * a.element, runArray(r, a), uint64_t(slots) * a.element);
    }
    EngStoreClientUlong(reinterpret_cast<void*>(uintptr_t(ring + kRingConsumed)), first + count);
  }
  return 0;
}
