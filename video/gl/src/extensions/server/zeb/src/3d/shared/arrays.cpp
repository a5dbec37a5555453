// Vertex arrays: the gather list, the array entry points and the attribute-fetch
// stages that leave the last vertex's attributes current.
#include "ninternal.h"
#include "nmath.h"
#include "stagetable.h"
#include "vtxkinds.h"

namespace {

// Describes one gathered array and the two pipe fields that receive it. Keeping those fields as
// byte offsets lets storeEntry and runArrays treat all kinds alike, with no switch on the kind.
struct GatherEntry {
  const uint8_t* source;  // 0
  uint32_t stride;        // 8: bytes
  uint32_t pointerSlot;   // 12: CommonPipeData offset of the pointer slot
  uint32_t strideSlot;    // 16: offset of the stride slot
  uint32_t elementBytes;  // 20
  uint32_t kind;          // 24
};
static_assert(sizeof(GatherEntry) == 32 && offsetof(GatherEntry, pointerSlot) == 12);

// There is one list for the whole program, refilled for each primitive: a reset, then addEntry
// calls, then runArrays. A primitive must be finished with it before the next one is gathered.
struct GatherList {
  uint32_t opcode;               // 0: 62-71
  uint32_t vertexCount;          // 4
  uint32_t stripCount;           // 8: 0 = one strip of all vertices
  const uint32_t* stripLengths;  // 16
  uint32_t mask;                 // 24: kinds the entries supply
  uint32_t entryCount;           // 28: at most 32
  GatherEntry entries[32];       // 32
};
static_assert(offsetof(GatherList, stripLengths) == 16 && offsetof(GatherList, entries) == 32);

GatherList gatherList;

struct SlotPair {
  uint32_t pointer, stride;
};

// Kinds 2 to 4 share the position slots and kinds 5 to 7 the front colour slots, so only one kind
// of each group can be in effect in a run; a second store would replace the first. Kinds without a
// case fall through to the edge-flag slots, so a new kind with slots of its own needs a case here.
SlotPair kindSlots(uint32_t kind) {
  switch (kind) {
    case 2: case 3: case 4:
      return {offsetof(CommonPipeData, position), offsetof(CommonPipeData, positionStride)};
    case 5: case 6: case 7:
      return {offsetof(CommonPipeData, front) + offsetof(PipeColorRecord, perVertexColor),
              offsetof(CommonPipeData, front) + offsetof(PipeColorRecord, perVertexStride)};
    case 8: return {offsetof(CommonPipeData, normal), offsetof(CommonPipeData, normalStride)};
    case 10: return {offsetof(CommonPipeData, texCoord), offsetof(CommonPipeData, texCoordStride)};
  }
  return {offsetof(CommonPipeData, edgeFlag), offsetof(CommonPipeData, edgeFlagStride)};
}

// A full list drops the entry and leaves its mask bit unset. The kind must stay below 32 for the
// shift.
void addEntry(uint32_t kind, const void* source, uint32_t stride, uint32_t element) {
  if (gatherList.entryCount >= 32) return;
  SlotPair s = kindSlots(kind);
  gatherList.entries[gatherList.entryCount++] = {static_cast<const uint8_t*>(source), stride,
                                                 s.pointer, s.stride, element, kind};
  gatherList.mask |= 1u << kind;
}

// Only the pointer and stride are copied, so the caller's array has to stay valid until the run
// ends.
void storeEntry(CommonPipeData& cpd, const GatherEntry& e) {
  uint8_t* base = reinterpret_cast<uint8_t*>(&cpd);
  std::memcpy(base + e.pointerSlot, &e.source, sizeof e.source);
  std::memcpy(base + e.strideSlot, &e.stride, 4);
}

// Colour-index mode drops kinds 5, 6, 12 to 14 and 17 to 19; RGBA mode drops kinds 7 and 21 to 26.
// For example, mask 0xa4 (kinds 2, 5 and 7) becomes 0x84 in colour-index mode and 0x24 in RGBA
// mode.
uint32_t filterByColorMode(NContext* c, uint32_t mask) {
  return mask & (colorIndexMode(c) ? ~((1u << 5) | (1u << 6) | 0x7000u | 0xe0000u)
                                   : ~((1u << 7) | 0x7e00000u));
}

void fetchUndrawnColor(NContext* c, const NDrawArrayDescriptor* a, uint32_t count);

// Counts, run list and strips of an array primitive, then the pipe as needed.
bool runArrays(NContext* c, NPipe* pipe, uint32_t opcode, uint32_t mask, bool changed) {
  CommonPipeData& cpd = pipe->common;
  uint32_t n = gatherList.vertexCount;
  // n goes in by address, so the counts below use whatever the call leaves in it, which need not
  // be the gathered vertexCount.
  if (opcode > 65) cpd.primitiveCount = _NPrimitiveCount(c, opcode, &n);
  else cpd.primitiveCount = 1;
  cpd.runVertexCount = n;
  cpd.packetVertexCount = n;
  cpd.primitiveList[0] = primEntry(2, n);
  cpd.primitiveList[1] = primEntry(0, 0);
  // Both the count and the lengths are needed; if either is missing, the vertices form a single
  // strip.
  if (gatherList.stripCount && gatherList.stripLengths) {
    cpd.stripCount = gatherList.stripCount;
    cpd.stripLengths = const_cast<uint32_t*>(gatherList.stripLengths);
  } else {
    cpd.stripCount = 1;
    // This points at the field and not at a copy of n, so the single strip's length follows the
    // run count when that is changed later.
    cpd.stripLengths = &cpd.runVertexCount;
  }
  c->d.arrayPrimitive = 1;
  // Chunks step every array by its own stride.
  cpd.entryCount = 0;
  for (uint32_t i = 0; i < gatherList.entryCount && i < 29; ++i) {
    const GatherEntry& e = gatherList.entries[i];
    // Callers store only the kinds in the mask, so the slots of the others hold nothing from this
    // list and must not be stepped.
    if (!(mask & (1u << e.kind))) continue;
    uint8_t* base = reinterpret_cast<uint8_t*>(&cpd);
    // The address of the pipe's slot is recorded, not the array pointer, so stepping an entry
    // moves the very pointer the stages read. An entry with stride 0 stays on its one element.
    cpd.entries[cpd.entryCount++] = {reinterpret_cast<const uint8_t**>(base + e.pointerSlot), e.stride};
  }
  // Array primitives rebuild on every call (the state they see is not tracked per kind).
  (void)changed;
  {
    _NValPrimitivePipe(c, pipe, opcode, mask);
    cpd.built = 1;
    cpd.builtForPacket = 0;
  }
  cpd.packetVertexCount = n;
  // Below the minimum no stage runs, and the false result makes N_DrawArrayPrimitive leave the
  // undrawn colour alone too.
  if (n < cpd.minimum) return false;
  _NTexBlendBeforeDraw(c, pipe, opcode);
  // A count equal to the maximum still goes through in one pass; one vertex more takes the chunked
  // path.
  if (n <= cpd.maximum)
    pipe->front.next[0](c, &pipe->front);
  else
    _NvpRenderInChunks(c, pipe);
  return true;
}

// The low four bits give each opcode from 62 to 71 a pipe of its own: 62 uses pipe 14, 63 uses 15,
// 64 wraps to 0 and 71 uses 7.
NPipe* enterPipe(NContext* c, uint32_t opcode) {
  NPipe* pipe = &c->pipes[opcode & 15];
  c->d.currentPipe = pipe;
  _NSwitchBlock(c, &pipe->common);
  return pipe;
}

}  // namespace

// Gathers the descriptor's arrays, validates pending state, writes the arrays that the colour mode
// keeps into the pipe and runs it. Opcode 62 is refused because raster positions come through
// _NRunGather. A refused call returns before the gather list is touched.
void N_DrawArrayPrimitive(const NDrawArrayDescriptor* a) {
  NContext* c = nLib.currentNContext;
  if (!c || !a || a->opcode < 63 || a->opcode > 71) return;
  gatherList.opcode = a->opcode;
  gatherList.vertexCount = a->vertexCount;
  gatherList.stripCount = a->stripCount;
  gatherList.stripLengths = a->stripLengths;
  gatherList.mask = 0;
  gatherList.entryCount = 0;
  uint32_t mask = a->mask;
  // The lowest position bit wins, and kind 4 is assumed when neither bit 2 nor bit 3 is set.
  uint32_t posKind = (mask & 0x4) ? 2 : (mask & 0x8) ? 3 : 4;
  addEntry(posKind, a->positions, a->positionStride, a->positionStride);
  constexpr uint32_t kColorKinds = (1u << 5) | (1u << 6), kIndexKind = 1u << 7;
  // The colour entry is the one the colour mode draws; the other kind only becomes current.
  bool indexDrawn = (mask & kIndexKind) && (!(mask & kColorKinds) || colorIndexMode(c));
  // Bits 0 to 4 hold nothing beyond positions, so a position-only mask skips all the optional
  // arrays.
  if (mask & ~0x1fu) {
    // If kinds 5 and 7 are both given, colour-index mode gathers 7 and RGBA mode gathers 5. If
    // only kind 7 is given it is gathered in either mode, and in RGBA mode filterByColorMode keeps
    // it out of the pipe.
    if (indexDrawn)
      addEntry(7, a->indexes, 4, 4);
    else if (mask & kColorKinds)
      addEntry((mask & (1u << 6)) ? 6 : 5, a->colors, 16, 16);
    if (mask & (1u << 8)) addEntry(8, a->normals, a->normalStride, a->normalStride);
    if (mask & (1u << 10)) addEntry(10, a->texCoords, a->texCoordStride, a->texCoordStride);
    if (mask & (1u << 27)) addEntry(27, a->edgeFlags, a->edgeFlagStride, a->edgeFlagStride);
  }
  gatherList.mask = mask;
  c->d.gatherMode = 1;
  c->d.stripParity = 0;
  NPipe* pipe = enterPipe(c, a->opcode);
  if (c->d.dirty) _NValidate(c, c->d.dirty);
  // Without an edge-flag array, a current flag that hides edges is supplied as a one-word array.
  // Its stride of 0 makes every vertex read the same word, and the mask bit lets the entry pass
  // the filter below.
  if (!(mask & (1u << 27)) && a->opcode > 65 && _NCurrentEdgeFlagHides(c)) {
    addEntry(27, _NHiddenEdgeWord(), 0, 4);
    mask |= 1u << 27;
  }
  CommonPipeData& cpd = pipe->common;
  uint32_t used = filterByColorMode(c, mask);
  // Clearing has to come before the stores, or it would undo them.
  _NClearVertexSlots(pipe);
  for (uint32_t i = 0; i < gatherList.entryCount; ++i)
    if (used & (1u << gatherList.entries[i].kind)) storeEntry(cpd, gatherList.entries[i]);
  bool changed = cpd.builtOpcode != a->opcode || cpd.builtMask != used;
  // The whole primitive's count: chunks leave the run count at the last chunk's.
  if (runArrays(c, pipe, a->opcode, used, changed)) fetchUndrawnColor(c, a, cpd.packetVertexCount);
}

// Starts a list by hand; _NRegisterGatherAttr4 and then _NRunGather must follow in that order.
// With no current context the list is still reset, and only gatherMode is skipped.
void _NGatherBegin(uint32_t opcode, uint32_t count) {
  gatherList.opcode = opcode;
  gatherList.vertexCount = count;
  gatherList.mask = 0;
  gatherList.entryCount = 0;
  gatherList.stripCount = 0;
  gatherList.stripLengths = nullptr;
  if (NContext* c = nLib.currentNContext) c->d.gatherMode = 1;
}

// Registers a position of four floats, hence the 16 bytes.
void _NRegisterGatherAttr4(const void* source, uint32_t stride) { addEntry(4, source, stride, 16); }

void _NRunGather() {
  NContext* c = nLib.currentNContext;
  if (!c) return;
  uint32_t unfiltered = gatherList.mask;
  // Kinds 27 and 28 share the edge-flag slots, so 28 takes precedence when both are present.
  if (unfiltered & (1u << 28)) unfiltered &= ~(1u << 27);
  uint32_t used = filterByColorMode(c, unfiltered);
  NPipe* pipe = enterPipe(c, gatherList.opcode);
  CommonPipeData& cpd = pipe->common;
  bool changed = cpd.builtOpcode != gatherList.opcode || cpd.builtMask != used;
  if (c->d.dirty) _NValidate(c, c->d.dirty);
  _NClearVertexSlots(pipe);
  for (uint32_t i = 0; i < gatherList.entryCount; ++i)
    if (used & (1u << gatherList.entries[i].kind)) storeEntry(cpd, gatherList.entries[i]);
  runArrays(c, pipe, gatherList.opcode, used, changed);
}

// Runs a one-vertex primitive with opcode 62. The position must hold four floats, and stride 0 is
// enough because no second vertex is read.
void N_RasterPos(const float* position) {
  if (!nLib.currentNContext || !position) return;
  _NGatherBegin(62, 1);
  _NRegisterGatherAttr4(position, 0);
  _NRunGather();
}

// The raster-position packet runs the same one-vertex primitive.
void _NPktRasterPos(NContext* c, const float* position) {
  (void)c;
  N_RasterPos(position);
}

// Fetch stages. Packet forms read the last vertex's record, array forms the last
// element of their array; both write the attribute block without dirty bits.
namespace {

// Keeps bits 2 to 28, and lets kind 28 stand in for 27 as _NRunGather does. packetField redirects
// a request for kind 27 in the same way.
uint32_t recordMask(const CommonPipeData& cpd) {
  uint32_t m = cpd.mask & 0x1ffffffcu;
  if (m & (1u << 28)) m &= ~(1u << 27);
  return m;
}

// fetchRead is treated as the address of the record's position, so a field is found by its
// distance from there. The distance is signed because a field may lie before the position: compact
// offsets 0 and 3 give -3 words, or -12 bytes.
const uint8_t* packetField(const CommonPipeData& cpd, uint32_t kind) {
  uint32_t m = recordMask(cpd);
  uint32_t pos = (m & 0x4) ? 2 : (m & 0x8) ? 3 : 4;
  if (kind == 27 && (m & (1u << 28))) kind = 28;
  int32_t words = int32_t(vtxCompactOffset(m, kind)) - int32_t(vtxCompactOffset(m, pos));
  return cpd.fetchRead + 4 * words;
}

// An empty run gives element 0, where a plain subtraction would wrap to 0xffffffff.
uint32_t lastIndex(const CommonPipeData& cpd) {
  return cpd.runVertexCount ? cpd.runVertexCount - 1 : 0;
}

// An RGB source has only three floats to read, so alpha is set to 1.0 here. The colour-material
// copy comes last because it reads attribute 53, which has just been written.
void copyColor(NContext* c, const uint8_t* src, bool rgb) {
  uint32_t* dst = attrPtr(c, 53);
  std::memcpy(dst, src, rgb ? 12 : 16);
  if (rgb) dst[3] = asWord(1.0f);
  if (attrWord(c, 77) == 1 && !colorIndexMode(c)) _NColorMaterialCopy(c);
}

// The colour kind the colour mode does not draw (RGBA in colour-index mode, the index
// in RGBA mode) has no fetch stage; its last element becomes current here, as a packet's
// record would make it.
void fetchUndrawnColor(NContext* c, const NDrawArrayDescriptor* a, uint32_t count) {
  // A count of 0 has no last element, and count - 1 would wrap.
  if (count == 0) return;
  size_t last = count - 1;
  bool ci = colorIndexMode(c);
  // Colours step by 16 bytes even for kind 5, whose fourth word is then ignored. With a count of 3
  // the last colour is read at byte 32.
  if (ci && (a->mask & ((1u << 5) | (1u << 6))) && a->colors)
    copyColor(c, reinterpret_cast<const uint8_t*>(a->colors) + 16 * last, !(a->mask & (1u << 6)));
  if (!ci && (a->mask & (1u << 7)) && a->indexes) std::memcpy(attrPtr(c, 54), a->indexes + last, 4);
}

}  // namespace

// Each fetch stage stores its attribute and then calls the next stage through slot 33 + kind, so
// kind 5 uses 38 and kind 27 uses 60. The array form of a stage uses the same slot as its packet
// form, and a stage that skipped the call would cut off the rest of the chain.
void _NvpFetchColor3(NContext* c, NPipeStage* s) {
  copyColor(c, packetField(*s->pCommonPipeData, 5), true);
  s->next[38](c, s);
}
void _NvpFetchColor4(NContext* c, NPipeStage* s) {
  copyColor(c, packetField(*s->pCommonPipeData, 6), false);
  s->next[39](c, s);
}
void _NvpFetchIndex(NContext* c, NPipeStage* s) {
  std::memcpy(attrPtr(c, 54), packetField(*s->pCommonPipeData, 7), 4);
  s->next[40](c, s);
}
void _NvpFetchNormal(NContext* c, NPipeStage* s) {
  std::memcpy(attrPtr(c, 56), packetField(*s->pCommonPipeData, 8), 12);
  s->next[41](c, s);
}
void _NvpFetchTexCoord(NContext* c, NPipeStage* s) {
  std::memcpy(attrPtr(c, 57), packetField(*s->pCommonPipeData, 10), 16);
  s->next[43](c, s);
}
// With kind 28, low bits of 1 or 3 set the flag, 2 clears it and 0 leaves it as it was. Without
// kind 28, bit 0 is stored as it stands.
void _NvpFetchEdgeFlag(NContext* c, NPipeStage* s) {
  const CommonPipeData& cpd = *s->pCommonPipeData;
  uint32_t w;
  // Without a stride the flag is the one word standing for the current flag.
  std::memcpy(&w, cpd.edgeFlagStride ? packetField(cpd, 27) : cpd.edgeFlag, 4);
  // A change word whose low byte names no flag: the vertex took the current one.
  if (!(cpd.mask & (1u << 28)) || (w & 3)) *attrPtr(c, 58) = w & 1;
  s->next[60](c, s);
}

// Handles kinds 11 to 26, taking the target attribute and its size from vtxKinds. The next slots
// run from 44 for kind 11 to 59 for kind 26, just below the edge flag's 60.
template <int Kind>
void _NvpFetchMaterial(NContext* c, NPipeStage* s) {
  constexpr uint32_t kAttr = vtxKinds[Kind].attrId;
  std::memcpy(attrPtr(c, kAttr), packetField(*s->pCommonPipeData, Kind), 4u * vtxKinds[Kind].words);
  s->next[44 + Kind - 11](c, s);
}
// The template body is visible only in this source file, so other files can link only to the kinds
// instantiated here.
template void _NvpFetchMaterial<11>(NContext*, NPipeStage*);
template void _NvpFetchMaterial<12>(NContext*, NPipeStage*);
template void _NvpFetchMaterial<13>(NContext*, NPipeStage*);
template void _NvpFetchMaterial<14>(NContext*, NPipeStage*);
template void _NvpFetchMaterial<15>(NContext*, NPipeStage*);
template void _NvpFetchMaterial<16>(NContext*, NPipeStage*);
template void _NvpFetchMaterial<17>(NContext*, NPipeStage*);
template void _NvpFetchMaterial<18>(NContext*, NPipeStage*);
template void _NvpFetchMaterial<19>(NContext*, NPipeStage*);
template void _NvpFetchMaterial<20>(NContext*, NPipeStage*);
template void _NvpFetchMaterial<21>(NContext*, NPipeStage*);
template void _NvpFetchMaterial<22>(NContext*, NPipeStage*);
template void _NvpFetchMaterial<23>(NContext*, NPipeStage*);
template void _NvpFetchMaterial<24>(NContext*, NPipeStage*);
template void _NvpFetchMaterial<25>(NContext*, NPipeStage*);
template void _NvpFetchMaterial<26>(NContext*, NPipeStage*);

// The last element lies at stride times last index: stride 16 and a run of 4 give byte 48.
// Widening to size_t keeps a large product from overflowing 32 bits.
void _NvpFetchArrayColor3(NContext* c, NPipeStage* s) {
  CommonPipeData& cpd = *s->pCommonPipeData;
  copyColor(c, cpd.front.perVertexColor + size_t(cpd.front.perVertexStride) * lastIndex(cpd), true);
  s->next[38](c, s);
}
void _NvpFetchArrayColor4(NContext* c, NPipeStage* s) {
  CommonPipeData& cpd = *s->pCommonPipeData;
  copyColor(c, cpd.front.perVertexColor + size_t(cpd.front.perVertexStride) * lastIndex(cpd), false);
  s->next[39](c, s);
}
// The index is read through the front colour slots, where kindSlots places kind 7.
void _NvpFetchArrayIndex(NContext* c, NPipeStage* s) {
  CommonPipeData& cpd = *s->pCommonPipeData;
  std::memcpy(attrPtr(c, 54), cpd.front.perVertexColor + size_t(cpd.front.perVertexStride) * lastIndex(cpd), 4);
  s->next[40](c, s);
}
void _NvpFetchArrayNormal(NContext* c, NPipeStage* s) {
  CommonPipeData& cpd = *s->pCommonPipeData;
  // A given normal array takes precedence over the gathered one, and its pointer and stride must
  // be chosen together.
  const uint8_t* normals = cpd.givenNormal ? cpd.givenNormal : cpd.normal;
  uint32_t stride = cpd.givenNormal ? cpd.givenNormalStride : cpd.normalStride;
  std::memcpy(attrPtr(c, 56), normals + size_t(stride) * lastIndex(cpd), 12);
  s->next[41](c, s);
}
void _NvpFetchArrayTexCoord(NContext* c, NPipeStage* s) {
  CommonPipeData& cpd = *s->pCommonPipeData;
  std::memcpy(attrPtr(c, 57), cpd.texCoord + size_t(cpd.texCoordStride) * lastIndex(cpd), 16);
  s->next[43](c, s);
}
// Also serves the stride 0 entry for a hidden current flag, since any index then lands on the same
// word.
void _NvpFetchArrayEdgeFlag(NContext* c, NPipeStage* s) {
  CommonPipeData& cpd = *s->pCommonPipeData;
  uint32_t w;
  std::memcpy(&w, cpd.edgeFlag + size_t(cpd.edgeFlagStride) * lastIndex(cpd), 4);
  *attrPtr(c, 58) = w & 1;
  s->next[60](c, s);
}
