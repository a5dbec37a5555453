// Packet vertex layout and the chunked run of long primitives.
#include "ninternal.h"
#include "nmath.h"
#include "vtxkinds.h"

// The mask keeps kinds 2 to 28 and drops bits 0 and 1, which add no words to the vertex record.
uint32_t _NVertexRecordBytes(uint32_t mask) {
  return 4 * vtxRecordWords(mask & 0x1ffffffcu);
}

namespace {

// Points into the pipe itself, so a write through either member changes the pipe's own pointer or
// stride.
struct KindSlot {
  const uint8_t** slot;
  uint32_t* stride;
};

// Several kinds share a slot, such as 5 to 7 for the vertex colour or 12 and 21 for front ambient.
// Kinds 27 and 28 both fall to the edge flag.
KindSlot kindSlot(NPipe* pipe, uint32_t kind) {
  CommonPipeData& c = pipe->common;
  PipeColorRecord& f = c.front;
  PipeColorRecord& b = c.back;
  switch (kind) {
    case 2: case 3: case 4: return {&c.position, &c.positionStride};
    case 5: case 6: case 7: return {&f.perVertexColor, &f.perVertexStride};
    case 8: return {&c.normal, &c.normalStride};
    case 9: return {&c.perPrimitive, &c.perPrimitiveStride};
    case 10: return {&c.texCoord, &c.texCoordStride};
    case 11: return {&f.emission, &f.emissionStride};
    case 12: case 21: return {&f.ambient, &f.ambientStride};
    case 13: case 22: return {&f.diffuse, &f.diffuseStride};
    case 14: case 23: return {&f.specular, &f.specularStride};
    case 15: return {&f.shininess, &f.shininessStride};
    case 16: return {&b.emission, &b.emissionStride};
    case 17: case 24: return {&b.ambient, &b.ambientStride};
    case 18: case 25: return {&b.diffuse, &b.diffuseStride};
    case 19: case 26: return {&b.specular, &b.specularStride};
    case 20: return {&b.shininess, &b.shininessStride};
    default: return {&c.edgeFlag, &c.edgeFlagStride};
  }
}

}  // namespace

// Kinds a primitive lacks keep no earlier primitive's memory, which may be freed by now;
// the pipe's validation then gives them their current values.
void _NClearVertexSlots(NPipe* pipe) {
  for (uint32_t k = 2; k <= 28; ++k) {
    KindSlot s = kindSlot(pipe, k);
    *s.slot = nullptr;
    *s.stride = 0;
  }
  CommonPipeData& cpd = pipe->common;
  // Must follow the loop, which has just cleared this pointer as kind 9.
  cpd.perPrimitive = arenaBuffer<uint8_t>(AB_PERPRIM);
  cpd.givenNormal = nullptr;
  cpd.givenNormalStride = 0;
}

void _NSetupPacketLayout(NContext*, NPipe* pipe, uint32_t, uint32_t mask, const uint32_t* packet) {
  CommonPipeData& cpd = pipe->common;
  _NClearVertexSlots(pipe);
  cpd.entryCount = 0;
  uint32_t r = _NVertexRecordBytes(mask);
  cpd.perPacketWords = 0;
  cpd.perVertexWords = r / 4;
  cpd.entries[0].advance = 0;
  // Both kinds use the edge flag slot, so with both bits set only 28 is laid out.
  if (mask & (1u << 28)) mask &= ~(1u << 27);
  const uint8_t* a = reinterpret_cast<const uint8_t*>(packet);
  // Fields follow in ascending kind order. Each entry's advance is the size of the field before
  // it: if the first takes 3 words, entry 0 has 0 and entry 1 has 12. All strides are the full
  // record size.
  for (uint32_t k = 2; k <= 28; ++k) {
    if (!(mask & (1u << k))) continue;
    KindSlot s = kindSlot(pipe, k);
    *s.slot = a;
    cpd.entries[cpd.entryCount].slot = s.slot;
    ++cpd.entryCount;
    uint32_t size = 4 * vtxKinds[k].words;
    if (cpd.entryCount < 29) cpd.entries[cpd.entryCount].advance = size;
    *s.stride = r;
    a += size;
  }
}

namespace {

// Layout entries come first, with the per-primitive pointer in the element after them;
// advanceChunk relies on that order.
void saveChunkPointers(NPipe* pipe) {
  CommonPipeData& cpd = pipe->common;
  for (uint32_t i = 0; i < cpd.entryCount; ++i) nLib.chunkSaved[i] = *cpd.entries[i].slot;
  nLib.chunkSaved[cpd.entryCount] = cpd.perPrimitive;
}

void advanceChunk(NContext* c, NPipe* pipe, uint32_t step, uint32_t chunkPrimitives) {
  CommonPipeData& cpd = pipe->common;
  cpd.span.stippleStarted = 0;
  uint32_t n = cpd.entryCount;
  // Packet records share one stride; array entries carry their own.
  bool arrays = c->d.arrayPrimitive == 1;
  for (uint32_t i = 0; i < n; ++i) {
    // With a step of 254 and a 28-byte record each pointer moves 7112 bytes. The saved copy is the
    // running position, so changes the stages make to the slots do not add up.
    nLib.chunkSaved[i] += step * (arrays ? cpd.entries[i].advance : cpd.positionStride);
    *cpd.entries[i].slot = nLib.chunkSaved[i];
  }
  // Per-primitive data moves by primitives, not vertices. Without it the pointer returns to the
  // start of the arena buffer.
  if (cpd.mask & ((1u << 1) | (1u << 9))) {
    nLib.chunkSaved[n] += cpd.perPrimitiveStride * chunkPrimitives;
    cpd.perPrimitive = nLib.chunkSaved[n];
  } else {
    cpd.perPrimitive = arenaBuffer<uint8_t>(AB_PERPRIM);
  }
}

uint8_t* mutableSlot(const uint8_t* p) { return const_cast<uint8_t*>(p); }

// chunkA keeps the first vertex for the whole run; chunkB keeps the record currently overwritten,
// which at the start is that same vertex.
void saveFirstVertex(NPipe* pipe) {
  CommonPipeData& cpd = pipe->common;
  std::memcpy(nLib.chunkA, cpd.position, cpd.perVertexWords * 4u);
  std::memcpy(nLib.chunkB, cpd.position, cpd.perVertexWords * 4u);
}

// Call after advanceChunk, when position already points at the new chunk. It puts back the record
// overwritten last time, saves the one at the new start and writes V0 there. With an overlap of 2
// and a 256-vertex chunk, record 254 becomes V0 and the fan goes on with 255 and 256.
void carryChunkVerts(NPipe* pipe, uint32_t step) {
  CommonPipeData& cpd = pipe->common;
  uint32_t bytes = cpd.perVertexWords * 4u;
  uint8_t* p = mutableSlot(cpd.position);
  std::memcpy(p - step * cpd.positionStride, nLib.chunkB, bytes);
  std::memcpy(nLib.chunkB, p, bytes);
  std::memcpy(p, nLib.chunkA, bytes);
}

// Puts back the last overwritten record, so the packet ends with its original contents.
void restoreChunkVerts(NPipe* pipe) {
  CommonPipeData& cpd = pipe->common;
  std::memcpy(mutableSlot(cpd.position), nLib.chunkB, cpd.perVertexWords * 4u);
}

// An array polygon or fan is carried through the core's work rows: each chunk after
// the first gets V0 and then its own vertices, copied; the client's arrays are only read.
struct ArrayCarry {
  const uint8_t** slot;
  uint32_t* stride;
  const uint8_t* base;  // the client's array
  uint32_t clientStride;
  uint32_t bytes;       // one element
};

struct ArrayCarryList {
  ArrayCarry rows[kArrayCarryRows];
  uint32_t count;
};

// Sizes of one client element in bytes. Kind 5 stands for the whole colour slot, hence the test
// for kind 7, which takes 4 instead of 16.
uint32_t arrayElementBytes(const CommonPipeData& cpd, uint32_t kind) {
  switch (kind) {
    case 2: return (cpd.mask & 0x4) ? 8 : (cpd.mask & 0x10) ? 16 : 12;
    case 5: return (cpd.mask & (1u << 7)) ? 4 : 16;
    case 8: return 12;
    case 10: return 16;
  }
  return 4;
}

bool collectArrayCarry(NPipe* pipe, ArrayCarryList& list) {
  CommonPipeData& cpd = pipe->common;
  list.count = 0;
  for (uint32_t i = 0; i < cpd.entryCount; ++i) {
    // A zero advance means the same element serves all vertices, so it needs no carrying. Each
    // kind in the list below stands for its slot, for instance 2 for all positions.
    if (!cpd.entries[i].advance) continue;
    bool found = false;
    for (uint32_t kind : {2u, 5u, 8u, 10u, 27u}) {
      KindSlot s = kindSlot(pipe, kind);
      if (s.slot != cpd.entries[i].slot) continue;
      if (list.count == kArrayCarryRows) return false;
      list.rows[list.count++] = {s.slot, s.stride, *s.slot, *s.stride, arrayElementBytes(cpd, kind)};
      found = true;
      break;
    }
    if (!found) return false;
  }
  return true;
}

void carryArrayChunk(const ArrayCarryList& list, uint32_t start, uint32_t chunk) {
  for (uint32_t j = 0; j < list.count; ++j) {
    const ArrayCarry& a = list.rows[j];
    uint8_t* row = nLib.arrayCarry[j];
    std::memcpy(row, a.base, a.bytes);
    // Element 0 is V0, so copying starts at 1: with start 254, element 1 comes from client index
    // 255. The rows are tightly packed, hence the new stride.
    for (uint32_t v = 1; v < chunk; ++v)
      std::memcpy(row + size_t(v) * a.bytes, a.base + size_t(start + v) * a.clientStride, a.bytes);
    *a.slot = row;
    *a.stride = a.bytes;
  }
}

void restoreArrayCarry(const ArrayCarryList& list) {
  for (uint32_t j = 0; j < list.count; ++j) {
    *list.rows[j].slot = list.rows[j].base;
    *list.rows[j].stride = list.rows[j].clientStride;
  }
}

}  // namespace

void reportPendingHit(NContext* c) {
  NSelectRecord* s = c->d.selectRecord;
  // Applies only in selection mode with a changed record and a pending hit. The flags are cleared
  // below even without a callback.
  if (attrWord(c, 34) != 1 || !s || !s->changed || c->d.hitPending != 1) return;
  uint32_t shift = c->d.hitShift;
  if (s->callback) {
    // Widened to 64 bits before shifting, so the high bits are kept.
    float zmin = float(double(uint64_t(uint32_t(_NTruncToInt(c->d.hitMin))) << shift));
    float zmax = float(double(uint64_t(uint32_t(_NTruncToInt(c->d.hitMax))) << shift));
    s->callback(s->argument, s->names, s->depth, zmin, zmax);
  }
  c->d.hitPending = 0;
  s->changed = 0;
  c->d.hitMin = c->d.windowBox[5];
  c->d.hitMax = c->d.windowBox[4];
}


void _NvpRenderInChunks(NContext* c, NPipe* pipe) {
  CommonPipeData& cpd = pipe->common;
  NPipeStage& front = pipe->front;
  NPipeStage& back = pipe->back;
  uint32_t opcode = cpd.opcode;
  uint32_t total = cpd.packetVertexCount;
  uint32_t chunk = cpd.maximum;
  cpd.inChunk = 1;
  if (opcode != 66 && opcode != 69) {
    saveChunkPointers(pipe);
    for (;;) {
      // _NPrimitiveCount receives chunk by address and may change it, so the list entry and the
      // step use the value it leaves.
      if (opcode >= 66) cpd.primitiveCount = _NPrimitiveCount(c, opcode, &chunk);
      cpd.runVertexCount = chunk;
      cpd.primitiveList[0] = primEntry(primEntryType(cpd.primitiveList[0]), chunk);
      front.next[0](c, &front);
      uint32_t step = chunk - cpd.overlap;
      // With total 600, maximum 256, overlap 2 and minimum 3, the chunks are 256, 256 and 92
      // vertices. After the last, 92 is less than 90 + 3 and the loop ends.
      if (total < step + cpd.minimum) break;
      total -= step;
      advanceChunk(c, pipe, step, cpd.primitiveCount);
      chunk = std::min(cpd.maximum, total);
    }
  } else {
    // Opcodes 66 and 69 share the first vertex among all their triangles, so each later chunk must
    // start with V0 again.
    bool arrays = c->d.arrayPrimitive == 1;
    ArrayCarryList carry{};
    if (arrays && (chunk > kArrayCarryVertices || !collectArrayCarry(pipe, carry))) {
      _NDebugPrint("_NvpRenderInChunks: array polygon of %u vertices not drawn\n", total);
      cpd.inChunk = 0;
      return;
    }
    uint32_t savedMask = cpd.mask;
    uint32_t* ef = cpd.edgeFlags;
    if ((front.feature | back.feature) & 0x300000) {
      // Without flags from the caller each edge is made visible, and kind 27 is switched on for
      // the run; the saved mask takes it off again at the end.
      if (!(cpd.mask & (1u << 27))) {
        for (uint32_t i = 0; i < chunk; ++i)
          ef[i] = (cpd.mask & (1u << 28)) ? (ef[i] | 1u) : 1u;
        cpd.mask |= 1u << 27;
      }
      // The last vertex of the chunk gets bit 1 instead of bit 0, marking a seam and not a real
      // side.
      ef[chunk - 1] = (ef[chunk - 1] & ~1u) | 2u;
      for (NPipeStage* n : {&front, &back})
        if (n->feature & 0x300000) n->feature = (n->feature & ~0x300000u) | 0x200000u;
    }
    if (!arrays) saveFirstVertex(pipe);
    saveChunkPointers(pipe);
    uint32_t start = 0;
    for (;;) {
      cpd.primitiveCount = _NPrimitiveCount(c, opcode, &chunk);
      cpd.runVertexCount = chunk;
      cpd.primitiveList[0] = primEntry(primEntryType(cpd.primitiveList[0]), chunk);
      front.next[0](c, &front);
      cpd.runVertexCount = chunk;
      uint32_t step = chunk - cpd.overlap;
      if (total < step + cpd.minimum) break;
      total -= step;
      if (opcode == 66) {
        // From the second chunk on, the first and last edges are seams. The write at total - 1
        // comes last, so it wins when both name the same entry.
        ef[0] = 2;
        ef[chunk - 1] = 2;
        if (total <= 510) ef[total - 1] = 1;
      }
      // Has to precede the carrying: carryChunkVerts needs the moved position, and carryArrayChunk
      // then points the slots at the work rows.
      advanceChunk(c, pipe, step, cpd.primitiveCount);
      chunk = std::min(cpd.maximum, total);
      // Counted from the client's first vertex, because the array bases saved in carry do not
      // move.
      start += step;
      if (arrays)
        carryArrayChunk(carry, start, chunk);
      else
        carryChunkVerts(pipe, step);
    }
    if (arrays)
      restoreArrayCarry(carry);
    else
      restoreChunkVerts(pipe);
    cpd.mask = savedMask;
  }
  cpd.inChunk = 0;
  reportPendingHit(c);
}
