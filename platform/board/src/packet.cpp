/*
 * Turns a run of submitted words into offsets and sizes, so that the queue code can find each
 * section without decoding the header again. A cursor moves over the sections in their fixed
 * order, and each section present pushes the later ones back. Lengths are checked against the
 * submitted count before the words they cover are read. The two word-count functions supply the
 * per-class sizes from which an item's stride is built.
 */
#include "packet.h"

#include <cstdio>

#include "hw/qxpacket.h"

namespace board {

using namespace qxhw;

namespace {

constexpr uint32_t HEADER_RESERVED = 1u << 9 | 1u << 5;
constexpr uint32_t INSTRUCTION_RESERVED = 1u << 21 | 1u << 23 | 0xF0000000u;

bool validOpcode(uint32_t op) {
  return op <= UOP_MUL || op == UOP_SHL1 || (op >= UOP_SLESS && op <= UOP_SGREATER);
}

std::string hex(uint32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "0x%08X", v);
  return b;
}

}  // namespace

unsigned coordinateWords(uint32_t cls) {
  switch (cls) {
    case CLASS_POINTS: return 1;
    case CLASS_THIN_LINES: return 2;
    case CLASS_WIDE_LINES: return 3;
    case CLASS_AREAS: return 4;
    case CLASS_TO_HOST:
    case CLASS_FROM_HOST: return TRANSFER_ITEM_WORDS;
    case CLASS_2D_LINES: return 2;
    case CLASS_GLYPHS: return 3;
    default: return 0;
  }
}

unsigned vertexWords(uint32_t cls, uint32_t reg) {
  switch (cls) {
    case CLASS_POINTS: return 1;
    case CLASS_THIN_LINES: return 2;
    case CLASS_WIDE_LINES: return reg >= 2 ? 3 : 2;
    case CLASS_AREAS: return 3;
    default: return 0;
  }
}

ParseStatus parsePacket(const uint32_t* w, size_t avail, PacketLayout& p, std::string& why) {
  // The register sum below accumulates, and absent sections must read 0, so a reused layout has to
  // be cleared first.
  p = PacketLayout{};
  if (avail == 0) {
    why = "empty";
    return ParseStatus::Error;
  }
  uint32_t h = w[0];
  p.header = h;
  uint32_t cls = pktClass(h);
  if (h & HEADER_RESERVED) {
    why = "reserved header bits set";
    return ParseStatus::Error;
  }
  bool known = cls <= CLASS_FROM_HOST || cls == CLASS_2D_LINES || cls == CLASS_GLYPHS;
  if (!known) {
    why = "unknown class " + std::to_string(cls);
    return ParseStatus::Error;
  }
  p.items = pktItems(h);
  unsigned at = 1;
  p.surfaceWords = pktSurfaceWords(h);
  at += p.surfaceWords;
  p.instructionsAt = at;
  p.instructions = pktInstructions(h);
  at += p.instructions;
  // The loop below reads the instruction words, so their end must be checked here and not left to
  // the final total.
  if (at > avail) {
    why = "runs past the end pointer";
    return ParseStatus::Error;
  }
  // Each surface word backs two pixmap registers: with one word, offsets 0 and 1 from QXU_pix0
  // pass and 2 is refused.
  unsigned pixmaps = 2 * p.surfaceWords;
  for (unsigned i = 0; i < p.instructions; ++i) {
    uint32_t ins = w[p.instructionsAt + i];
    if (!validOpcode(insOpcode(ins)) || (ins & INSTRUCTION_RESERVED)) {
      why = "bad instruction " + hex(ins);
      return ParseStatus::Error;
    }
    for (uint32_t r : {insD(ins), insB(ins), insA(ins)}) {
      if (r == 2 || r == 3 || (r >= QXU_pix0 && r <= QXU_pix5 && r - QXU_pix0 >= pixmaps)) {
        why = "instruction " + hex(ins) + " names register " + std::to_string(r);
        return ParseStatus::Error;
      }
    }
  }
  if (h & PKT_PATTERN) {
    p.patternAt = at;
    at += 8;
  }
  if (h & PKT_CLIP) {
    p.clipAt = at;
    at += 2;
  }
  if (h & PKT_WRITEMASK) {
    p.writeMaskAt = at;
    at += 1;
  }
  p.perPacketAt = at;
  for (uint32_t r = 0; r < 4; ++r) {
    const uint32_t code = pktSource(h, r);
    if (code == SRC_PACKET) ++at;
    // Leaves before the total is set, so a caller cannot step over an Unparsed packet by its
    // length.
    if (code == SRC_VERTEX && !vertexWords(cls, r)) {
      why = "class " + std::to_string(cls) + " items with per-vertex registers";
      return ParseStatus::Unparsed;
    }
    p.regWords[r] = code == SRC_ITEM ? 1 : code == SRC_VERTEX ? vertexWords(cls, r) : 0;
    p.itemRegWords += p.regWords[r];
  }
  bool drawing = cls != CLASS_TO_HOST && cls != CLASS_FROM_HOST;
  // Transfer items carry no mask, even when the header bit is set.
  p.maskWords = (drawing && (h & PKT_ITEM_MASK)) ? 8 : 0;
  p.coordWords = coordinateWords(cls);
  p.itemWords = p.maskWords + p.itemRegWords + p.coordWords;
  p.itemsAt = at;
  // Two thin lines with one per-vertex register and no mask take 0 + 2 + 2 = 4 words each, 8 in
  // all.
  p.total = at + p.items * p.itemWords;
  if (p.total > avail) {
    why = "runs past the end pointer";
    return ParseStatus::Error;
  }
  if (cls == CLASS_TO_HOST || cls == CLASS_FROM_HOST) {
    for (unsigned i = 0; i < p.items; ++i) {
      // With no mask in transfers, skipping the register words lands on the transfer words.
      const uint32_t* item = w + p.itemsAt + i * p.itemWords + p.itemRegWords;
      if ((item[3] != XFER_HOST_MEMORY && item[3] != XFER_BOARD_MEMORY) || item[5] != 0) {
        why = "bad transfer item " + std::to_string(i);
        return ParseStatus::Error;
      }
    }
  }
  return ParseStatus::Ok;
}

}  // namespace board
