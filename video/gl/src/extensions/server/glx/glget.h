// State queries: the Get parameter table, the value converter and the query buffers.
#pragma once
#include <bit>
#include <cstddef>
#include <cstdint>

#include "glgroups.h"
#include "glcodes.h"
#include "zeb/zeb.h"

namespace glget {

// Source types of an answer, named by GL enums.
enum Tag : uint32_t { TAG_BOOL = 0x1400, TAG_USHORT = 0x1403, TAG_INT = 0x1404, TAG_UINT = 0x1405,
                      // TAG_COLOR values are floats like TAG_FLOAT, but the two must stay apart
                      // because GL converts them differently for an integer query: a colour of 1.0
                      // becomes the largest positive integer, while a plain float of 1.0 becomes
                      // 1. Rows of kGetTable use the boolean, integer, unsigned, float and colour
                      // tags; none is tagged TAG_USHORT or TAG_DOUBLE, which elementBytes sizes as
                      // well.
                      TAG_FLOAT = 0x1406, TAG_COLOR = 0x1800, TAG_DOUBLE = 0x280C };

// The source decides how the row's a and b are read, so the same number means different things in
// different rows. Attr and Block count b in 32-bit words, while Visual puts a byte offset in a.
// EnableBit, Visual, Const and Special rows leave b at 0.
enum class Src : uint8_t {
  Attr,       // core attribute a, from word b
  Block,      // live group block of bit a, from word b
  EnableBit,  // bit a of the enable word
  Visual,     // VisualConfig word at byte offset a
  Const,      // kConstants[a ...]
  Special,    // computed: Special number a
};
// The decoder must match how the source word stores its state, as the boolean kinds disagree on
// the same word. A word of 2 is true for Eq2 and NonZero but false for Eq1, and 0x100 is true for
// NonZero but false for LowByte, whose low byte is 0. Low16 drops the upper half, so 0xABCD1234
// gives 0x1234. MatFace and MatParam both read attribute 78 and split one mask into two answers.
enum class Dec : uint8_t {
  None,       // the word as it is (a float for float and colour tags)
  LowByte,    // boolean: the low byte of the word, 0 or 1
  Eq1,        // boolean: word = 1
  Eq2,        // boolean: word = 2
  NonZero,    // boolean: word non-zero
  Low16,      // unsigned: the low 16 bits
  Code,       // enum through the row's code map
  Invert,     // boolean: word = 0
  MatFace,    // colour-material mask to its face
  MatParam,   // colour-material mask to its parameter
};
// These numbers go into a row's a when its source is Src::Special. The stack depth, matrix, pixel
// map size, unpack and pack rows span several names, so the index picks the item; the other
// specials have a span of 1 and get index 0. A special can still need decoding: the row for
// SP_POLYGON_MODE pairs it with Dec::Code and kPolygonMode.
enum Special : uint16_t {
  SP_LIST_MODE, SP_LIST_INDEX, SP_STACK_DEPTH, SP_MATRIX, SP_VIEWPORT,
  SP_SCISSOR, SP_ATTRIB_DEPTH, SP_RENDER_MODE, SP_PIXEL_MAP_SIZE, SP_UNPACK, SP_PACK, SP_NAME_DEPTH, SP_COLOR_MASK, SP_POLYGON_MODE, SP_GRID2, SP_GRID2_SEGMENTS, SP_RASTER_POS,
};

// One row answers a run of consecutive names. It says where the words come from, how many there
// are, how each is decoded and which type the decoded value has; conversion to the type the client
// asked for is a separate, later step.
struct GetRow {
  uint32_t pname;
  // The index is i = queried name - pname. For the row 0x0C60 with span 4, the name 0x0C62 gives i
  // = 2 and reads attribute 38 + 2 = 40. For the row 0x4000 with span 8, the name 0x4003 gives i =
  // 3 and reads the word three past the start of lights.
  uint8_t span;         // names pname .. pname + span - 1; index i steps a (Attr) or b (Block),
                        // and is a Special's argument
  Src src;
  // Holds an attribute number, a block bit, an enable bit, a byte offset, a kConstants index or a
  // Special number, as src says. For Block it is the bit itself, such as 0x2000, not its position.
  uint32_t a;
  // Counted in 32-bit words, not bytes. Rows 0x0B94, 0x0B96 and 0x0B95 share attribute 120 and
  // differ only here, with words 0, 1 and 2.
  uint16_t b;
  // Counts values, not bytes, so the size of a reply is this times the element size of the
  // requested type. The largest count in the table is 16, for the matrices.
  uint8_t count;        // values
  Tag tag;
  Dec dec;
  // Set in exactly the rows that use Dec::Code and null in the others. A new Dec::Code row must
  // name its map, because the default leaves it null.
  const glcodes::CodeMap* map = nullptr;
};

// Entries are raw 32-bit words, so floats are stored by their bit pattern and the row's tag tells
// how to read them. The bit_cast keeps the line width limit tied to kNLineWidthMax. Rows point
// here by position, so inserting an entry in the middle shifts the K_ numbers after it.
inline constexpr uint32_t kConstants[] = {
    0, std::bit_cast<uint32_t>(kNLineWidthMax),  // 0: the line width and point size range, 0.0 to 256.0
    0x3f800000,    // 2: 1.0
    64, 30, 8, 6, 512, 32, 16, 32, 1024, 2048, 2048, 0,
};
// Each number is the index of a value's first word in kConstants. K_RANGE and K_VIEWPORT start
// pairs, read by rows with a count of 2, which is why the numbering skips 1 and 13. K_RANGE is
// shared by the line width and point size rows, and K_STACK by three stack limits.
enum : uint16_t { K_RANGE = 0, K_GRANULARITY = 2, K_NESTING = 3, K_EVAL = 4, K_LIGHTS = 5, K_PLANES = 6, K_TEXTURE = 7,
                  K_PIXEL_MAP = 8, K_ATTRIB = 9, K_STACK = 10, K_NAMES = 11, K_VIEWPORT = 12, K_SUBPIXEL = 14 };

// Keeps the offset in bytes, as Src::Visual expects, unlike GLG_BLK below, which divides by 4.
// Mixing up the two helpers would compile but read the wrong word.
constexpr uint16_t vis(size_t byteOffset) { return uint16_t(byteOffset); }
// Turns a member's byte offset into a word index for b: a member at byte 8 becomes word 2. The
// division drops any remainder, so the member must start on a 4-byte boundary. It is a macro
// because offsetof needs the type and member names themselves, and it is undefined again after the
// table so that it does not leak into files that include this header.
#define GLG_BLK(T, member) uint16_t(offsetof(T, member) / 4)

// Rows run in ascending order of pname and their spans do not overlap, so a name belongs to at
// most one row; keep both properties when adding one. As an example, 0x0DD1 reads block 0x10000 at
// the start of grid1 plus 2, the word right after the two that 0x0DD0 returns. Some names share a
// source and differ only in decoding: 0x0C30 and 0x0C31 both read the rgba word, one inverted, so
// their answers are always opposite.
inline constexpr GetRow kGetTable[] = {
    {0x0B00, 1, Src::Attr, 53, 0, 4, TAG_COLOR, Dec::None},
    {0x0B01, 1, Src::Attr, 54, 0, 1, TAG_FLOAT, Dec::None},
    {0x0B02, 1, Src::Attr, 56, 0, 3, TAG_FLOAT, Dec::None},
    {0x0B03, 1, Src::Attr, 57, 0, 4, TAG_FLOAT, Dec::None},
    {0x0B04, 1, Src::Attr, 104, 0, 4, TAG_COLOR, Dec::None},
    {0x0B05, 1, Src::Attr, 105, 0, 1, TAG_FLOAT, Dec::None},
    {0x0B06, 1, Src::Attr, 106, 0, 4, TAG_FLOAT, Dec::None},
    {0x0B07, 1, Src::Special, SP_RASTER_POS, 0, 4, TAG_FLOAT, Dec::None},
    {0x0B08, 1, Src::Attr, 107, 0, 1, TAG_BOOL, Dec::LowByte},
    {0x0B09, 1, Src::Attr, 108, 0, 1, TAG_FLOAT, Dec::None},
    {0x0B10, 1, Src::Attr, 99, 0, 1, TAG_BOOL, Dec::LowByte},
    {0x0B11, 1, Src::Attr, 90, 0, 1, TAG_FLOAT, Dec::None},
    {0x0B12, 1, Src::Const, K_RANGE, 0, 2, TAG_FLOAT, Dec::None},
    {0x0B13, 1, Src::Const, K_GRANULARITY, 0, 1, TAG_FLOAT, Dec::None},
    {0x0B20, 1, Src::Attr, 100, 0, 1, TAG_BOOL, Dec::LowByte},
    {0x0B21, 1, Src::Attr, 91, 0, 1, TAG_FLOAT, Dec::None},
    {0x0B22, 1, Src::Const, K_RANGE, 0, 2, TAG_FLOAT, Dec::None},
    {0x0B23, 1, Src::Const, K_GRANULARITY, 0, 1, TAG_FLOAT, Dec::None},
    {0x0B24, 1, Src::EnableBit, glstate::EN_LINE_STIPPLE, 0, 1, TAG_BOOL, Dec::None},
    {0x0B25, 1, Src::Block, 0x4, GLG_BLK(LineGroup, stipplePattern), 1, TAG_UINT, Dec::Low16},
    {0x0B26, 1, Src::Block, 0x4, GLG_BLK(LineGroup, stippleRepeat), 1, TAG_INT, Dec::None},
    {0x0B30, 1, Src::Special, SP_LIST_MODE, 0, 1, TAG_INT, Dec::None},
    {0x0B31, 1, Src::Const, K_NESTING, 0, 1, TAG_INT, Dec::None},
    {0x0B32, 1, Src::Block, 0x20000, 0, 1, TAG_INT, Dec::None},
    {0x0B33, 1, Src::Special, SP_LIST_INDEX, 0, 1, TAG_INT, Dec::None},
    {0x0B40, 1, Src::Special, SP_POLYGON_MODE, 0, 2, TAG_INT, Dec::Code, &glcodes::kPolygonMode},
    {0x0B41, 1, Src::Attr, 101, 0, 1, TAG_BOOL, Dec::LowByte},
    {0x0B42, 1, Src::EnableBit, glstate::EN_POLYGON_STIPPLE, 0, 1, TAG_BOOL, Dec::None},
    {0x0B43, 1, Src::Attr, 58, 0, 1, TAG_BOOL, Dec::NonZero},
    {0x0B44, 1, Src::Attr, 49, 0, 1, TAG_BOOL, Dec::LowByte},
    {0x0B45, 1, Src::Attr, 50, 0, 1, TAG_INT, Dec::Code, &glcodes::kCull},
    {0x0B46, 1, Src::Block, 0x8, GLG_BLK(PolygonGroup, frontFace), 1, TAG_INT, Dec::None},
    {0x0B50, 1, Src::Attr, 79, 0, 1, TAG_BOOL, Dec::Eq1},
    {0x0B51, 1, Src::Attr, 80, 0, 1, TAG_BOOL, Dec::Eq1},
    {0x0B52, 1, Src::Attr, 47, 0, 1, TAG_BOOL, Dec::LowByte},
    {0x0B53, 1, Src::Attr, 87, 0, 4, TAG_COLOR, Dec::None},
    {0x0B54, 1, Src::Attr, 83, 0, 1, TAG_INT, Dec::Code, &glcodes::kShade},
    {0x0B55, 1, Src::Attr, 78, 0, 1, TAG_INT, Dec::MatFace},
    {0x0B56, 1, Src::Attr, 78, 0, 1, TAG_INT, Dec::MatParam},
    {0x0B57, 1, Src::Attr, 77, 0, 1, TAG_BOOL, Dec::LowByte},
    {0x0B60, 1, Src::Attr, 110, 0, 1, TAG_BOOL, Dec::LowByte},
    {0x0B61, 1, Src::Attr, 116, 0, 1, TAG_FLOAT, Dec::None},
    {0x0B62, 1, Src::Attr, 112, 0, 1, TAG_FLOAT, Dec::None},
    {0x0B63, 1, Src::Attr, 113, 0, 1, TAG_FLOAT, Dec::None},
    {0x0B64, 1, Src::Attr, 114, 0, 1, TAG_FLOAT, Dec::None},
    {0x0B65, 1, Src::Attr, 111, 0, 1, TAG_INT, Dec::Code, &glcodes::kFogMode},
    {0x0B66, 1, Src::Attr, 115, 0, 4, TAG_COLOR, Dec::None},
    {0x0B70, 1, Src::Attr, 52, 0, 2, TAG_FLOAT, Dec::None},
    {0x0B71, 1, Src::Attr, 123, 0, 1, TAG_BOOL, Dec::Eq2},
    {0x0B72, 1, Src::Attr, 134, 0, 1, TAG_BOOL, Dec::NonZero},
    {0x0B73, 1, Src::Attr, 171, 0, 1, TAG_FLOAT, Dec::None},
    {0x0B74, 1, Src::Attr, 124, 0, 1, TAG_INT, Dec::Code, &glcodes::kCompare},
    {0x0B80, 1, Src::Attr, 173, 0, 4, TAG_COLOR, Dec::None},
    {0x0B90, 1, Src::Attr, 118, 0, 1, TAG_BOOL, Dec::LowByte},
    {0x0B91, 1, Src::Attr, 172, 0, 1, TAG_INT, Dec::None},
    {0x0B92, 1, Src::Attr, 119, 0, 1, TAG_INT, Dec::Code, &glcodes::kCompare},
    {0x0B93, 1, Src::Attr, 119, 2, 1, TAG_INT, Dec::None},
    {0x0B94, 1, Src::Attr, 120, 0, 1, TAG_INT, Dec::Code, &glcodes::kStencilOp},
    {0x0B95, 1, Src::Attr, 120, 2, 1, TAG_INT, Dec::Code, &glcodes::kStencilOp},  // depth fail: word 2
    {0x0B96, 1, Src::Attr, 120, 1, 1, TAG_INT, Dec::Code, &glcodes::kStencilOp},  // depth pass: word 1
    {0x0B97, 1, Src::Attr, 119, 1, 1, TAG_INT, Dec::None},
    {0x0B98, 1, Src::Attr, 135, 0, 1, TAG_UINT, Dec::None},
    {0x0BA0, 1, Src::Block, 0x1000, GLG_BLK(TransformGroup, matrixMode), 1, TAG_INT, Dec::None},
    {0x0BA1, 1, Src::Attr, 46, 0, 1, TAG_BOOL, Dec::LowByte},
    {0x0BA2, 1, Src::Special, SP_VIEWPORT, 0, 4, TAG_INT, Dec::None},
    {0x0BA3, 3, Src::Special, SP_STACK_DEPTH, 0, 1, TAG_INT, Dec::None},
    {0x0BA6, 3, Src::Special, SP_MATRIX, 0, 16, TAG_FLOAT, Dec::None},
    {0x0BB0, 1, Src::Special, SP_ATTRIB_DEPTH, 0, 1, TAG_INT, Dec::None},
    {0x0BC0, 1, Src::Attr, 121, 0, 1, TAG_BOOL, Dec::LowByte},
    {0x0BC1, 1, Src::Attr, 122, 0, 1, TAG_INT, Dec::Code, &glcodes::kCompare},
    {0x0BC2, 1, Src::Attr, 122, 1, 1, TAG_FLOAT, Dec::None},
    {0x0BD0, 1, Src::Attr, 127, 0, 1, TAG_BOOL, Dec::LowByte},
    {0x0BE0, 1, Src::Attr, 126, 1, 1, TAG_INT, Dec::Code, &glcodes::kBlend},
    {0x0BE1, 1, Src::Attr, 126, 0, 1, TAG_INT, Dec::Code, &glcodes::kBlend},
    {0x0BE2, 1, Src::Attr, 125, 0, 1, TAG_BOOL, Dec::LowByte},
    {0x0BF0, 1, Src::Attr, 129, 0, 1, TAG_INT, Dec::Code, &glcodes::kLogicOp},
    {0x0BF1, 1, Src::Attr, 128, 0, 1, TAG_BOOL, Dec::LowByte},
    {0x0C00, 1, Src::Visual, vis(offsetof(VisualConfig, auxBuffers)), 0, 1, TAG_INT, Dec::None},
    {0x0C01, 1, Src::Block, 0x4000, GLG_BLK(ColorBufferGroup, drawBuffer), 1, TAG_INT, Dec::None},
    {0x0C02, 1, Src::Block, 0x20, GLG_BLK(PixelModeGroup, readBuffer), 1, TAG_INT, Dec::None},
    {0x0C10, 1, Src::Special, SP_SCISSOR, 0, 4, TAG_INT, Dec::None},
    {0x0C11, 1, Src::EnableBit, glstate::EN_SCISSOR_TEST, 0, 1, TAG_BOOL, Dec::None},
    {0x0C20, 1, Src::Attr, 170, 0, 1, TAG_FLOAT, Dec::None},
    {0x0C21, 1, Src::Attr, 166, 0, 1, TAG_UINT, Dec::None},
    {0x0C22, 1, Src::Attr, 169, 0, 4, TAG_COLOR, Dec::None},
    {0x0C23, 1, Src::Special, SP_COLOR_MASK, 0, 4, TAG_BOOL, Dec::None},
    {0x0C30, 1, Src::Visual, vis(offsetof(VisualConfig, rgba)), 0, 1, TAG_BOOL, Dec::Invert},
    {0x0C31, 1, Src::Visual, vis(offsetof(VisualConfig, rgba)), 0, 1, TAG_BOOL, Dec::NonZero},
    {0x0C32, 1, Src::Visual, vis(offsetof(VisualConfig, doubleBuffered)), 0, 1, TAG_BOOL, Dec::NonZero},
    {0x0C33, 1, Src::Visual, vis(offsetof(VisualConfig, stereo)), 0, 1, TAG_BOOL, Dec::NonZero},
    {0x0C40, 1, Src::Special, SP_RENDER_MODE, 0, 1, TAG_INT, Dec::None},
    {0x0C50, 5, Src::Block, 0x8000, 0, 1, TAG_INT, Dec::None},
    {0x0C60, 4, Src::Attr, 38, 0, 1, TAG_BOOL, Dec::Eq1},
    {0x0CB0, 10, Src::Special, SP_PIXEL_MAP_SIZE, 0, 1, TAG_INT, Dec::None},
    {0x0CF0, 6, Src::Special, SP_UNPACK, 0, 1, TAG_INT, Dec::None},
    {0x0D00, 6, Src::Special, SP_PACK, 0, 1, TAG_INT, Dec::None},
    {0x0D10, 1, Src::Attr, 136, 0, 1, TAG_BOOL, Dec::LowByte},
    {0x0D11, 1, Src::Attr, 137, 0, 1, TAG_BOOL, Dec::LowByte},
    {0x0D12, 1, Src::Attr, 138, 0, 1, TAG_INT, Dec::None},
    {0x0D13, 1, Src::Attr, 139, 0, 1, TAG_INT, Dec::None},
    {0x0D14, 1, Src::Attr, 140, 0, 1, TAG_FLOAT, Dec::None},
    {0x0D15, 1, Src::Attr, 145, 0, 1, TAG_FLOAT, Dec::None},
    {0x0D16, 1, Src::Attr, 150, 0, 1, TAG_FLOAT, Dec::None},
    {0x0D17, 1, Src::Attr, 151, 0, 1, TAG_FLOAT, Dec::None},
    {0x0D18, 1, Src::Attr, 141, 0, 1, TAG_FLOAT, Dec::None},
    {0x0D19, 1, Src::Attr, 146, 0, 1, TAG_FLOAT, Dec::None},
    {0x0D1A, 1, Src::Attr, 142, 0, 1, TAG_FLOAT, Dec::None},
    {0x0D1B, 1, Src::Attr, 147, 0, 1, TAG_FLOAT, Dec::None},
    {0x0D1C, 1, Src::Attr, 143, 0, 1, TAG_FLOAT, Dec::None},
    {0x0D1D, 1, Src::Attr, 148, 0, 1, TAG_FLOAT, Dec::None},
    {0x0D1E, 1, Src::Attr, 144, 0, 1, TAG_FLOAT, Dec::None},
    {0x0D1F, 1, Src::Attr, 149, 0, 1, TAG_FLOAT, Dec::None},
    {0x0D30, 1, Src::Const, K_EVAL, 0, 1, TAG_INT, Dec::None},
    {0x0D31, 1, Src::Const, K_LIGHTS, 0, 1, TAG_INT, Dec::None},
    {0x0D32, 1, Src::Const, K_PLANES, 0, 1, TAG_INT, Dec::None},
    {0x0D33, 1, Src::Const, K_TEXTURE, 0, 1, TAG_INT, Dec::None},
    {0x0D34, 1, Src::Const, K_PIXEL_MAP, 0, 1, TAG_INT, Dec::None},
    {0x0D35, 1, Src::Const, K_ATTRIB, 0, 1, TAG_INT, Dec::None},
    {0x0D36, 1, Src::Const, K_STACK, 0, 1, TAG_INT, Dec::None},
    {0x0D37, 1, Src::Const, K_NAMES, 0, 1, TAG_INT, Dec::None},
    {0x0D38, 1, Src::Const, K_STACK, 0, 1, TAG_INT, Dec::None},
    {0x0D39, 1, Src::Const, K_STACK, 0, 1, TAG_INT, Dec::None},
    {0x0D3A, 1, Src::Const, K_VIEWPORT, 0, 2, TAG_INT, Dec::None},
    {0x0D50, 1, Src::Const, K_SUBPIXEL, 0, 1, TAG_INT, Dec::None},
    {0x0D51, 1, Src::Visual, vis(offsetof(VisualConfig, colorBits)), 0, 1, TAG_INT, Dec::None},
    {0x0D52, 1, Src::Visual, vis(offsetof(VisualConfig, redBits)), 0, 1, TAG_INT, Dec::None},
    {0x0D53, 1, Src::Visual, vis(offsetof(VisualConfig, greenBits)), 0, 1, TAG_INT, Dec::None},
    {0x0D54, 1, Src::Visual, vis(offsetof(VisualConfig, blueBits)), 0, 1, TAG_INT, Dec::None},
    {0x0D55, 1, Src::Visual, vis(offsetof(VisualConfig, alphaBits)), 0, 1, TAG_INT, Dec::None},
    {0x0D56, 1, Src::Visual, vis(offsetof(VisualConfig, depthBits)), 0, 1, TAG_INT, Dec::None},
    {0x0D57, 1, Src::Visual, vis(offsetof(VisualConfig, stencilBits)), 0, 1, TAG_INT, Dec::None},
    {0x0D58, 1, Src::Visual, vis(offsetof(VisualConfig, accumRed)), 0, 1, TAG_INT, Dec::None},
    {0x0D59, 1, Src::Visual, vis(offsetof(VisualConfig, accumGreen)), 0, 1, TAG_INT, Dec::None},
    {0x0D5A, 1, Src::Visual, vis(offsetof(VisualConfig, accumBlue)), 0, 1, TAG_INT, Dec::None},
    {0x0D5B, 1, Src::Visual, vis(offsetof(VisualConfig, accumAlpha)), 0, 1, TAG_INT, Dec::None},
    {0x0D70, 1, Src::Special, SP_NAME_DEPTH, 0, 1, TAG_INT, Dec::None},
    {0x0D80, 1, Src::EnableBit, glstate::EN_AUTO_NORMAL, 0, 1, TAG_BOOL, Dec::None},
    {0x0D90, 9, Src::Block, 0x2000, GLG_BLK(EnableGroup, map1), 1, TAG_BOOL, Dec::LowByte},
    {0x0DB0, 9, Src::Block, 0x2000, GLG_BLK(EnableGroup, map2), 1, TAG_BOOL, Dec::LowByte},
    {0x0DD0, 1, Src::Block, 0x10000, GLG_BLK(EvalGroup, grid1), 2, TAG_FLOAT, Dec::None},
    {0x0DD1, 1, Src::Block, 0x10000, GLG_BLK(EvalGroup, grid1) + 2, 1, TAG_FLOAT, Dec::None},
    {0x0DD2, 1, Src::Special, SP_GRID2, 0, 4, TAG_FLOAT, Dec::None},
    {0x0DD3, 1, Src::Special, SP_GRID2_SEGMENTS, 0, 2, TAG_FLOAT, Dec::None},
    {0x0DE0, 1, Src::EnableBit, glstate::EN_TEXTURE_1D, 0, 1, TAG_BOOL, Dec::None},
    {0x0DE1, 1, Src::EnableBit, glstate::EN_TEXTURE_2D, 0, 1, TAG_BOOL, Dec::None},
    {0x3000, 6, Src::Block, 0x2000, GLG_BLK(EnableGroup, clipPlanes), 1, TAG_BOOL, Dec::LowByte},
    {0x4000, 8, Src::Block, 0x2000, GLG_BLK(EnableGroup, lights), 1, TAG_BOOL, Dec::LowByte},
};
#undef GLG_BLK
// Counts rows, not names: a row with a span above 1 covers several names, so the table answers
// more names than this number. It follows the table's size when rows are added.
constexpr size_t kGetRows = sizeof kGetTable / sizeof kGetTable[0];

// The row found may begin below the name asked for, so the caller has to subtract the row's pname
// to get the index. The name 0x0BA5, for example, lies in the row 0x0BA3 at index 2.
const GetRow* findGetRow(uint32_t pname);

// The query buffers: the value buffer a lookup fills and the buffer conversions write.
struct QueryBuffers {
  // Aligned to 8 so that it can hold doubles as well as words. The 256 bytes have room for 64
  // words, four times the 16 that the largest table row needs.
  alignas(8) uint8_t value[256];
  // Kept apart from value because conversion can widen the data: 16 floats take 64 bytes but
  // become 128 bytes as doubles, so writing over the source in place would destroy values not yet
  // read.
  alignas(8) uint8_t converted[256];
};
// One instance serves every context, so its contents last only until the next lookup or
// conversion. A reply built from it must be sent or copied before another query runs.
extern QueryBuffers gQuery;

// Element size of a requested type.
constexpr uint32_t elementBytes(uint32_t type) {
  // Types not named here fall through to 4 bytes, which covers the integer, unsigned, float and
  // colour tags. Four floats are 16 bytes of source; converted, they take 4 bytes as booleans, 16
  // as integers and 32 as doubles, so the destination must be sized for the requested type rather
  // than the source.
  return type == TAG_BOOL ? 1 : type == TAG_USHORT ? 2 : type == TAG_DOUBLE ? 8 : 4;
}
// Converts *bytes of source values into destination; *bytes becomes the written size.
void convertValues(uint32_t sourceTag, const void* source, uint32_t requested, void* destination, uint32_t* bytes);
// The answer of a Get name in the requested type: 0, GL_INVALID_ENUM or GL_INVALID_VALUE.
uint32_t getStateValue(ServerContext* ctx, uint32_t pname, uint32_t requested, const void** data, uint32_t* bytes);

}  // namespace glget

// The handlers from here down share one signature, so a single function pointer type can hold
// them. They are declared outside the glget namespace. These first four correspond to the
// requested types that elementBytes sizes at 1, 4, 4 and 8 bytes.
int glExecGetBooleanv(ServerContext* ctx, const uint8_t* request, uint32_t argBytes);
int glExecGetIntegerv(ServerContext* ctx, const uint8_t* request, uint32_t argBytes);
int glExecGetFloatv(ServerContext* ctx, const uint8_t* request, uint32_t argBytes);
int glExecGetDoublev(ServerContext* ctx, const uint8_t* request, uint32_t argBytes);
// A boolean tag in kGetTable does not by itself mark a name as a capability: 0x0B72, the depth
// write mask, and 0x0C32, the double buffer flag, are TAG_BOOL too, yet GL does not accept them
// for glIsEnabled.
int glExecIsEnabled(ServerContext* ctx, const uint8_t* request, uint32_t argBytes);
int glExecGetError(ServerContext* ctx, const uint8_t* request, uint32_t argBytes);
int glExecGetString(ServerContext* ctx, const uint8_t* request, uint32_t argBytes);
// A plane equation is four doubles, 32 bytes.
int glExecGetClipPlane(ServerContext* ctx, const uint8_t* request, uint32_t argBytes);
int glExecGetLightfv(ServerContext* ctx, const uint8_t* request, uint32_t argBytes);
// The integer form is more than a cast of the float one: GL scales light colours to the full
// integer range but rounds the position and the other parameters, the same split as between
// TAG_COLOR and TAG_FLOAT.
int glExecGetLightiv(ServerContext* ctx, const uint8_t* request, uint32_t argBytes);
int glExecGetMaterialfv(ServerContext* ctx, const uint8_t* request, uint32_t argBytes);
int glExecGetMaterialiv(ServerContext* ctx, const uint8_t* request, uint32_t argBytes);
// The three variants differ in the width of a coefficient: a plane of four takes 32 bytes as
// doubles and 16 as floats or integers.
int glExecGetTexGendv(ServerContext* ctx, const uint8_t* request, uint32_t argBytes);
int glExecGetTexGenfv(ServerContext* ctx, const uint8_t* request, uint32_t argBytes);
int glExecGetTexGeniv(ServerContext* ctx, const uint8_t* request, uint32_t argBytes);
int glExecGetTexEnvfv(ServerContext* ctx, const uint8_t* request, uint32_t argBytes);
int glExecGetTexEnviv(ServerContext* ctx, const uint8_t* request, uint32_t argBytes);
int glExecGetTexParameterfv(ServerContext* ctx, const uint8_t* request, uint32_t argBytes);
int glExecGetTexParameteriv(ServerContext* ctx, const uint8_t* request, uint32_t argBytes);
int glExecGetTexLevelParameterfv(ServerContext* ctx, const uint8_t* request, uint32_t argBytes);
int glExecGetTexLevelParameteriv(ServerContext* ctx, const uint8_t* request, uint32_t argBytes);
// The size depends on the stored image, not on a table row. At the K_TEXTURE limit of 512, an
// image of 512 by 512 with four one-byte components is 1 MB, far beyond what QueryBuffers can
// hold.
int glExecGetTexImage(ServerContext* ctx, const uint8_t* request, uint32_t argBytes);
// Control points vary in number with the map. At the K_EVAL limit of 30, a one-dimensional map
// with four components has 120 values, which is 960 bytes as doubles and 480 as floats, more than
// one array of QueryBuffers holds.
int glExecGetMapdv(ServerContext* ctx, const uint8_t* request, uint32_t argBytes);
int glExecGetMapfv(ServerContext* ctx, const uint8_t* request, uint32_t argBytes);
int glExecGetMapiv(ServerContext* ctx, const uint8_t* request, uint32_t argBytes);
// With the K_PIXEL_MAP limit of 32 entries, a full map takes 128 bytes as floats or unsigned
// integers and 64 as unsigned shorts.
int glExecGetPixelMapfv(ServerContext* ctx, const uint8_t* request, uint32_t argBytes);
int glExecGetPixelMapuiv(ServerContext* ctx, const uint8_t* request, uint32_t argBytes);
// The pattern is 32 by 32 bits, so it takes 128 bytes when tightly packed.
int glExecGetPolygonStipple(ServerContext* ctx, const uint8_t* request, uint32_t argBytes);
int glExecGetPixelMapusv(ServerContext* ctx, const uint8_t* request, uint32_t argBytes);
