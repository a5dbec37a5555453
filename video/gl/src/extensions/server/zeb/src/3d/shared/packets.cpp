// Packet interpreter: walks a buffer of packets and runs the handler of each opcode.
#include "packets.h"

#include <array>
#include <cinttypes>

#include "ninternal.h"
#include "stagetable.h"
#include "vtxkinds.h"

namespace {

constexpr PacketRow A{PacketKind::Abort, 0};
constexpr PacketRow Z{PacketKind::Nop, 0};

// Every opcode starts as Abort, so one that is not listed below is reported rather than skipped
// silently. The second field of a row agrees with the argument words runPacket returns for that
// kind; -1 marks a length that depends on the packet's contents.
constexpr std::array<PacketRow, kPacketOpcodes> buildPacketRows() {
  std::array<PacketRow, kPacketOpcodes> t{};
  for (auto& r : t) r = A;
  for (int op : {14, 15, 19, 27, 30, 31, 36, 37, 38, 39, 42, 43, 44, 45, 48, 49, 50, 52, 54, 55,
                 56, 57, 58, 59, 60})
    t[op] = Z;
  // Pointer arguments take one pointer-sized field (two words on 64-bit hosts).
  constexpr int8_t kPtr = sizeof(void*) / 4;
  t[16] = {PacketKind::GetAllAttrs, kPtr};
  t[17] = {PacketKind::GetAttr, int8_t(1 + kPtr)};
  t[18] = {PacketKind::Reserved2, 2};
  t[22] = {PacketKind::SetAllAttrs, kPtr};
  t[23] = {PacketKind::SetAttr, -1};
  t[24] = {PacketKind::CopyAttr, int8_t(1 + kPtr)};
  t[25] = {PacketKind::StackOp, -1};
  t[61] = {PacketKind::Reserved1, 1};
  t[62] = {PacketKind::RasterPos, 4};
  for (int op = 63; op <= 71; ++op) t[op] = {PacketKind::Primitive, -1};
  t[78] = {PacketKind::Accum, 2};
  t[79] = {PacketKind::ClearAccum, 1};
  return t;
}
constexpr std::array<PacketRow, kPacketOpcodes> kPacketRows = buildPacketRows();

template <typename T>
T* argPointer(const uint32_t* args, int i) {
  // Pointer arguments take two words on 64-bit hosts.
  uintptr_t v = 0;
  // Packet words are only 4-byte aligned, so a 64-bit pointer is copied out rather than read in
  // place.
  std::memcpy(&v, args + i, sizeof(uintptr_t));
  return reinterpret_cast<T*>(v);
}
constexpr uint32_t kPtrWords = sizeof(uintptr_t) / 4;

uint32_t packetAbort(NContext* c, uint32_t opcode, const uint32_t* args) {
  _NDebugPrint("_NPacketAbort: INVALID opcode: %d\n", opcode);
  _NDebugPrint("                       pBuf  : %" PRIxPTR "\n", reinterpret_cast<uintptr_t>(args));
  _NAbort(c, args);
  return 0;
}

// The range test must come first, since it guards the table index.
bool validAttrLocation(uint32_t id, uint32_t location) {
  return id >= kAttrFirst && id <= kAttrLast && location == attrLocationTable[id];
}

}  // namespace

const PacketRow* packetRows() { return kPacketRows.data(); }

uint32_t _NPrimitivePacket(NContext* c, uint32_t opcode, uint32_t* args);

// Returns the argument words consumed, without the opcode word. Each case has to report the right
// length even when it does nothing, because the walk finds the next packet from it.
static uint32_t runPacket(NContext* c, uint32_t opcode, uint32_t* args) {
  if (opcode >= kPacketOpcodes) return packetAbort(c, opcode, args);
  switch (kPacketRows[opcode].kind) {
    case PacketKind::Abort:
      return packetAbort(c, opcode, args);
    case PacketKind::Nop:
      return 0;
    case PacketKind::GetAllAttrs:
      _NCopyWords(c->attr, argPointer<uint32_t>(args, 0), kAttrBlockWords);
      return kPtrWords;
    case PacketKind::GetAttr: {
      uint32_t id = args[0];
      // An id out of range copies nothing, but the packet's length is known, so the walk can go
      // on.
      if (id >= kAttrFirst && id <= kAttrLast)
        _NCopyWords(attrPtr(c, id), argPointer<uint32_t>(args, 1), attrWords(id));
      return 1 + kPtrWords;
    }
    case PacketKind::Reserved2:
      _NAbort(c, args);
      return 2;
    case PacketKind::SetAllAttrs:
      _NCopyWords(argPointer<uint32_t>(args, 0), c->attr, kAttrBlockWords);
      // Marks everything dirty, so the next primitive packet validates before it draws.
      c->d.dirty = 0xffffffffu;
      return kPtrWords;
    case PacketKind::SetAttr: {
      uint32_t id = args[0], location = args[1];
      if (!validAttrLocation(id, location)) {
        // The length of a bad attribute packet is unknown: the rest cannot be parsed.
        _NDebugPrint("_NPktSetAttr: invalid attribute %d location %x\n", id, location);
        _NAbort(c, args);
        nLib.walkStopped = 1;
        return 2;
      }
      // Three fixed words (id, location and args[2]) precede the data, whose length _NSetAttr
      // returns.
      return 3 + _NSetAttr(c, id, location, args[2], args + 3);
    }
    case PacketKind::CopyAttr: {
      uint32_t id = args[0];
      if (id >= kAttrFirst && id <= kAttrLast)
        _NCopyWords(argPointer<uint32_t>(args, 1), attrPtr(c, id), attrWords(id));
      return 1 + kPtrWords;
    }
    case PacketKind::StackOp:
      // From 24 up the operation gets no data pointer and the walk ends here, so the returned
      // length no longer matters.
      if (args[0] >= 24) {
        _NSetSBStackAttr(c, args[0], args[2], nullptr);
        nLib.walkStopped = 1;
        return 3;
      }
      return 3 + _NSetSBStackAttr(c, args[0], args[2], args + 3);
    case PacketKind::Reserved1:
      _NAbort(c, args);
      return 1;
    case PacketKind::RasterPos: {
      float pos[4];
      std::memcpy(pos, args, sizeof pos);
      _NPktRasterPos(c, pos);
      return 4;
    }
    case PacketKind::Primitive:
      return _NPrimitivePacket(c, opcode, args);
    case PacketKind::Accum:
      _NAccumBuffer(int32_t(args[0]), asFloat(args[1]));
      return 2;
    case PacketKind::ClearAccum:
      _NClearAccumBuffer(args[0]);
      return 1;
  }
  return 0;
}

// count is in words and includes opcodes. Without a current context the buffer is ignored; the
// result is 0 either way.
int N_ExecutePackets(uint32_t* words, int count) {
  NContext* c = nLib.currentNContext;
  if (!c) return 0;
  c->d.arrayPrimitive = 0;
  nLib.walkStopped = 0;
  uint32_t* p = words;
  // A handler can end the walk through walkStopped, which is why it is cleared above. count is
  // signed, so a packet longer than the remainder takes it below zero and ends the loop.
  while (count > 0 && !nLib.walkStopped) {
    uint32_t opcode = *p;
    uint32_t n = runPacket(c, opcode, p + 1);
    // The extra one is the opcode word: a RasterPos packet returns 4 and the walk moves 5.
    p += n + 1;
    count -= int(n + 1);
  }
  return 0;
}

// Returns the number of primitives and, for some opcodes, trims *count to whole ones. With opcode
// 68, 10 vertices become 8 and give 2; with opcode 67, 7 become 6 and give 2, or 1 when attribute
// 76 is zero.
uint32_t _NPrimitiveCount(NContext* c, uint32_t opcode, uint32_t* count) {
  uint32_t n = *count;
  switch (opcode) {
    case 67:
      if (n <= 2) return 0;
      *count = n / 3 * 3;
      return attrWord(c, 76) ? n / 3 : 1;
    case 68:
      *count = n & ~3u;
      return n / 4;
    case 69:
    case 70:
      return n <= 2 ? 0 : n - 2;
    case 71:
      *count = n & ~1u;
      // Signed division makes a single vertex give 0 instead of a huge unsigned count.
      return uint32_t(int32_t(n - 2) / 2);
  }
  return 1;
}

uint32_t _NPacketWordCount(NContext* c, uint32_t opcode, uint32_t* count, CommonPipeData* common) {
  uint32_t n = *count;
  uint32_t p = common->perPacketWords;
  // Opcodes 64, 66 and 67 carry the per-packet words once; the others repeat them for each vertex.
  // The 3 stands for opcode, mask and vertex count.
  uint32_t base = (opcode == 64 || opcode == 66 || opcode == 67) ? p + 3 : p * n + 3;
  // Uses the count from before trimming, so leftover vertices are still stepped over. The -1
  // removes the opcode word: opcode 64 with 1 packet word, 3 words per vertex and 4 vertices gives
  // 4 + 12 - 1 = 15.
  common->wordsConsumed = base + common->perVertexWords * n - 1;
  if (opcode > 65) common->primitiveCount = _NPrimitiveCount(c, opcode, count);
  common->runVertexCount = *count;
  return *count;
}

void _NSwitchBlock(NContext* c, CommonPipeData* common) {
  if (c->currentBlock != common->block) {
    c->currentBlock = common->block;
    c->currentBlock->itemCount = 255;
  }
}

// Validates dirty state, picks the opcode's pipe and rebuilds it if its setup no longer fits, then
// points the pipe's attribute slots into the packet's own words and runs the stages. The packet
// memory must therefore stay unchanged until the draw returns.
uint32_t _NPrimitivePacket(NContext* c, uint32_t opcode, uint32_t* args) {
  uint32_t mask = args[0] & ~kPacketContinues;
  // Only a primitive's last packet makes its last vertex current: the vertices a split
  // carries on take what was current at the primitive's start.
  c->d.leaveCurrent = (args[0] & kPacketContinues) ? 1 : 0;
  uint32_t n = args[1];
  c->d.stripParity = 0;
  if (c->d.dirty) _NValidate(c, c->d.dirty);
  // Opcodes 63 to 71 map to the distinct slots 15 and 0 to 7.
  NPipe* pipe = &c->pipes[opcode & 15];
  c->d.currentPipe = pipe;
  CommonPipeData* common = &pipe->common;
  _NSwitchBlock(c, common);
  // Records without edge flags drawn with a false current one: the stages take flags
  // from one word (form 2); the records keep their own layout.
  uint32_t stages = mask;
  if (!(mask & (1u << 27)) && opcode > 65 && _NCurrentEdgeFlagHides(c)) stages |= 1u << 27;
  uint32_t form = stages != mask ? 2 : 1;
  // Setup is reused while form, opcode and mask all match, so a run of similar packets pays for it
  // once. A pipe that has accumulated is set up again.
  bool rebuild = common->builtForPacket != form || common->builtOpcode != opcode ||
                 common->builtMask != stages || primPipe(c, opcode)->accumulated != 0;
  if (rebuild) {
    // The layout takes the packet's real mask, because the records hold no flag that was only
    // added for the stages.
    _NSetupPacketLayout(c, pipe, opcode, mask, args);
    _NValPrimitivePipe(c, pipe, opcode, stages);
    common->built = 1;
    c->d.gatherMode = 0;
    common->builtForPacket = form;
  }
  // The word count depends on the packet's own vertex count: recompute it every time.
  _NPacketWordCount(c, opcode, &n, common);
  common->packetVertexCount = n;
  // Too few vertices draw nothing, yet the full length is returned so the walk stays in step.
  if (n < common->minimum) return common->wordsConsumed;
  uint32_t* list = common->primitiveList;
  list[0] = primEntry(2, n);
  list[1] = primEntry(0, 0);
  common->stripCount = 1;
  common->stripLengths = &common->runVertexCount;
  uint32_t used = mask;
  // Bit 28 takes the place of bit 27 when both are set, here and in walk below.
  if (used & (1u << 28)) used &= ~(1u << 27);
  // Colour index mode drops bits 5, 6, 12 to 14 and 17 to 19; otherwise bits 7 and 21 to 26 are
  // dropped.
  used &= colorIndexMode(c) ? 0xfff18f9fu : 0xf81fff7fu;
  const uint8_t* pos = reinterpret_cast<const uint8_t*>(args + 2);
  uint32_t e = 0;
  uint32_t walk = mask & 0x1ffffffcu;
  if (walk & (1u << 28)) walk &= ~(1u << 27);
  // Takes set bits from lowest to highest, in step with entries, so the entries must be in that
  // same order.
  for (uint32_t bits = walk; bits && e < common->entryCount; bits &= bits - 1, ++e) {
    uint32_t kind = std::countr_zero(bits);
    // Added even for an unused attribute, since later offsets build on it: advances of 0, 12 and 4
    // place three attributes at bytes 0, 12 and 16.
    pos += common->entries[e].advance;
    if (used & (1u << kind)) *common->entries[e].slot = pos;
  }
  if (form == 2) {
    common->edgeFlag = _NHiddenEdgeWord();
    // A zero stride makes every vertex read the same flag word.
    common->edgeFlagStride = 0;
  }
  _NTexBlendBeforeDraw(c, pipe, opcode);
  // Counts above the pipe's maximum are split into chunks instead of going through the front stage
  // in one run.
  if (n <= common->maximum)
    pipe->front.next[0](c, &pipe->front);
  else
    _NvpRenderInChunks(c, pipe);
  return common->wordsConsumed;
}
