// Board command packets: the packet header and the pixel-unit instruction word.
// One definition for the 2-D driver, the GL renderers and the board.
#pragma once
#include <cstdint>

namespace qxhw {

// QxPacketHeader fields.
constexpr uint32_t PKT_ITEMS_SHIFT = 24;       // bits 31-24: item count
constexpr uint32_t PKT_SURFWORDS_SHIFT = 22;   // bits 23-22: surface words
constexpr uint32_t PKT_ICNT_SHIFT = 18;        // bits 21-18: instruction count
constexpr uint32_t PKT_SRC_SHIFT = 10;         // bits 17-10: 2-bit source code per item register
constexpr uint32_t PKT_WRITEMASK = 1u << 8;    // a write-mask word follows the clip words
constexpr uint32_t PKT_ITEM_MASK = 1u << 7;    // each item opens with a 16 x 16 mask block (8 words)
constexpr uint32_t PKT_PATTERN = 1u << 6;      // 2-D: eight pattern words follow the instructions
constexpr uint32_t PKT_CLIP = 1u << 4;         // two clip words follow the instructions
constexpr uint32_t PKT_CLASS_MASK = 0xF;

constexpr uint32_t MAX_UCODE_INSTRUCTIONS = 15;
constexpr uint32_t MAX_ITEMS = 255;

enum PrimClass : uint32_t {
  CLASS_POINTS = 0,
  CLASS_THIN_LINES = 1,
  CLASS_WIDE_LINES = 2,
  CLASS_AREAS = 3,
  CLASS_TO_HOST = 4,
  CLASS_FROM_HOST = 5,
  CLASS_2D_LINES = 9,
  CLASS_GLYPHS = 10,
};

// Item-register source codes.
enum SourceCode : uint32_t { SRC_NONE = 0, SRC_PACKET = 1, SRC_ITEM = 2, SRC_VERTEX = 3 };

constexpr uint32_t pktItems(uint32_t h) { return h >> PKT_ITEMS_SHIFT; }
constexpr uint32_t pktSurfaceWords(uint32_t h) { return (h >> PKT_SURFWORDS_SHIFT) & 3; }
constexpr uint32_t pktInstructions(uint32_t h) { return (h >> PKT_ICNT_SHIFT) & 0xF; }
// Source code of item register r (0 rgb0, 1 rgb1, 2 z0, 3 z1).
constexpr uint32_t pktSource(uint32_t h, uint32_t r) { return (h >> (PKT_SRC_SHIFT + 2 * r)) & 3; }
constexpr uint32_t pktClass(uint32_t h) { return h & PKT_CLASS_MASK; }

constexpr uint32_t makeHeader(uint32_t items, uint32_t surfaceWords, uint32_t icnt,
                              uint32_t sources, uint32_t flags, uint32_t cls) {
  return items << PKT_ITEMS_SHIFT | surfaceWords << PKT_SURFWORDS_SHIFT |
         icnt << PKT_ICNT_SHIFT | sources << PKT_SRC_SHIFT | flags | cls;
}

// QxUcodeInstruction fields.
enum QxUcodeOpcode : uint32_t {
  UOP_AND = 0, UOP_OR = 1, UOP_XOR = 2, UOP_NOT = 3, UOP_MOVE = 4, UOP_ADD = 5, UOP_SUB = 6,
  UOP_LESS = 7, UOP_LEQUAL = 8, UOP_EQUAL = 9, UOP_GEQUAL = 0xA, UOP_GREATER = 0xB,
  UOP_ADDC = 0xC, UOP_MUL = 0xD, UOP_SHL1 = 0xF,
  UOP_SLESS = 0x11, UOP_SLEQUAL = 0x12, UOP_SEQUAL = 0x13, UOP_SGEQUAL = 0x14, UOP_SGREATER = 0x15,
};

constexpr uint32_t UI_COMBINE = 1u << 20;     // AND a comparison into the condition
constexpr uint32_t UI_MASKBIT = 1u << 22;     // only where the mask/pattern bit is 1 (2-D), stipple (GL)
constexpr uint32_t UI_MASKINVERT = 1u << 24;  // with bit 22: only where the bit is 0
constexpr uint32_t UI_WRITEMASK = 1u << 25;   // the write goes through the write mask
constexpr uint32_t UI_CLIP = 1u << 26;        // only inside the clip box
constexpr uint32_t UI_COND = 1u << 27;        // only where the condition holds

// Registers.
enum QxuRegister : uint32_t {
  QXU_pr0 = 0, QXU_pr1 = 1, QXU_pix0 = 4, QXU_pix1 = 5, QXU_pix5 = 9,
  QXU_zero = 0xA, QXU_ones = 0xB, QXU_rgb0 = 0xC, QXU_rgb1 = 0xD, QXU_z0 = 0xE, QXU_z1 = 0xF,
};

constexpr uint32_t makeInstruction(uint32_t op, uint32_t d, uint32_t b, uint32_t a,
                                   uint32_t flags = 0) {
  return op | d << 8 | b << 12 | a << 16 | flags;
}
constexpr uint32_t insOpcode(uint32_t w) { return w & 0xFF; }
constexpr uint32_t insD(uint32_t w) { return (w >> 8) & 0xF; }
constexpr uint32_t insB(uint32_t w) { return (w >> 12) & 0xF; }
constexpr uint32_t insA(uint32_t w) { return (w >> 16) & 0xF; }

// Corner word of a board pixel position, in 1/8 pixel.
constexpr uint32_t cornerWord(int32_t x, int32_t y) {
  return ((uint32_t(y) << 16) | (uint32_t(x) & 0x1FFF)) << 3;
}

// The queue hand-off: a one-pixel board-to-host transfer onto the ping word, padded
// to 12 words.
constexpr uint32_t HANDOFF_WORDS = 12;
constexpr uint32_t HANDOFF_HEADER = 0x01400004;
constexpr uint32_t HANDOFF_PAD = 0xDEADDEAD;

// Transfer items (classes 4 and 5): corner, corner, memory word address, memory kind,
// skip, 0.
constexpr uint32_t TRANSFER_ITEM_WORDS = 6;
constexpr uint32_t XFER_HOST_MEMORY = 0x00030000;
constexpr uint32_t XFER_BOARD_MEMORY = 0x00010000;

}  // namespace qxhw
