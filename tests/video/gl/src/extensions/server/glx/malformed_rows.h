// Malformed primitive, list and pixel commands: the rows of the server's table test, and seeds
// of the escape fuzz target (each row's commands as one render half).
#pragma once
#include <bit>
#include <cstdint>
#include <vector>

namespace malformed {

// Holds one render command before it is packed. The body's byte count is stored nowhere; it
// follows from the number of words, so a row makes a command short simply by listing fewer words.
// For example, {70, {f(0.5f)}} carries one coordinate where vertex() writes three.
struct Command {
  uint16_t opcode;
  // Raw 32-bit words in wire order. Floats go through f(), negative integers are written as their
  // unsigned bit pattern, and a double takes two words, low word first: 0, 0x3FF00000 is 1.0.
  std::vector<uint32_t> body;
};

struct Row {
  const char* name;
  // The mode can change the expected error: Begin of mode 10 expects none under kCompile but
  // kInvalidEnum under kCompileAndExecute, while a nested Begin expects kInvalidOperation even
  // when only compiled.
  uint32_t listMode;  // 0, or the NewList mode the commands are compiled in (EndList after)
  // Sent in order. Each row that has a Begin finishes with an End, so that no row leaves a
  // primitive open behind it.
  std::vector<Command> commands;
  // The first error matters because one bad command can make later ones fail too: after a Begin
  // refused for mode 10, the End has no open primitive and is an error of its own. Bodies that are
  // too short expect 0 here, not kInvalidValue.
  uint32_t error;     // the first GL error recorded (0: none, the command refused)
};

// Copies the bits without converting the value, so f(1) is 0x3F800000, not 1.
inline uint32_t f(float v) { return std::bit_cast<uint32_t>(v); }
// The mode is not checked, which lets rows pass 10 or 0xFFFFFFFF (-1).
inline Command begin(uint32_t mode) { return {4, {mode}}; }
inline Command vertex(float x) { return {70, {f(x), f(0.5f), f(0)}}; }
inline Command end() { return {23, {}}; }
// A Bitmap of the tight pixel-store header, moving (1, 1), then its rows.
inline Command bitmap(uint32_t width, uint32_t height, std::vector<uint32_t> rows) {
  // Twelve fixed words come first: width and height are words 6 and 7, and the last two are the
  // move as floats.
  std::vector<uint32_t> body = {0, 0, 0, 0, 0, 1, width, height, 0, 0, f(1), f(1)};
  // The rows are not measured against width and height, so the two may disagree. bitmap(32, 3,
  // ...) needs one word per row, three in all, and the row that gives two is short by one.
  body.insert(body.end(), rows.begin(), rows.end());
  return {5, body};
}

// A DrawPixels of the tight pixel-store header, the band number in both its places
// (`headerBand` apart), then its image words.
inline Command drawPixels(uint32_t width, uint32_t height, uint32_t format, uint32_t type, std::vector<uint32_t> image,
                          uint32_t band = 0, uint32_t rowOffset = 0, uint32_t headerBand = 0xFFFFFFFF,
                          uint32_t skipRows = 0) {
  // The band number goes into words 1 and 9. A headerBand of 0xFFFFFFFF means "same as band", so a
  // row that only wants skipRows must still spell out that default. With band 2 and headerBand 3,
  // word 1 is 3 and word 9 is 2; with band 0xFFFFFFFF and no headerBand, both words are
  // 0xFFFFFFFF.
  std::vector<uint32_t> body = {0, headerBand == 0xFFFFFFFF ? band : headerBand, 0, skipRows, 0, 1, width, height,
                                rowOffset, band, format, type};
  // The band and probe rows pass no image, so their body ends after the twelve fixed words. As in
  // bitmap(), the size is not checked: a 4 by 4 RGBA image of bytes needs 16 words and one row
  // passes 15.
  body.insert(body.end(), image.begin(), image.end());
  return {173, body};
}
// The source corner is always (0, 0). Valid types are 0x1800 to 0x1802, which is why a row uses
// 0x1803.
inline Command copyPixels(uint32_t width, uint32_t height, uint32_t type) { return {172, {0, 0, width, height, type}}; }

constexpr uint32_t kRGB = 0x1907, kRGBA = 0x1908, kUByte = 0x1401, kFloat = 0x1406, kBitmapType = 0x1A00;
constexpr uint32_t kCompile = 0x1300, kCompileAndExecute = 0x1301;
// One more error, 0x505 (out of memory), is written as a literal in the row whose mesh spans 2^30
// by 2^30 points.
constexpr uint32_t kInvalidEnum = 0x500, kInvalidValue = 0x501, kInvalidOperation = 0x502;
constexpr uint32_t kFront = 0x404, kAmbient = 0x1200;

// Several sizes are picked so that 32-bit arithmetic would wrap: 0x40000000 by 4 pixels is 2^32,
// which truncates to 0 and would look like an empty image. Others miss by a little: nine one-byte
// names in CallLists need nine bytes, but one word holds four. Rows that enable a map with 139
// disable it again with 138, so the enable does not carry over into later rows.
inline const std::vector<Row> kRows = {
    {"Begin mode 10", 0, {begin(10), vertex(0), end()}, kInvalidEnum},
    {"Begin mode -1", 0, {begin(0xFFFFFFFF), vertex(0), end()}, kInvalidEnum},
    {"nested Begin", 0, {begin(4), vertex(0), begin(4), vertex(0.5f), vertex(1), end()}, kInvalidOperation},
    {"stray End", 0, {end()}, kInvalidOperation},
    {"short vertex body", 0, {begin(0), {70, {f(0.5f)}}, end()}, 0},
    {"empty vertex body", 0, {begin(0), {66, {}}, end()}, 0},
    {"short material body", 0, {begin(4), {97, {kFront, kAmbient, f(1)}}, vertex(0), end()}, 0},
    {"material of no face", 0, {begin(4), {97, {0x406, kAmbient, f(1), f(1), f(1), f(1)}}, end()}, kInvalidEnum},
    {"Materialf of a vector name", 0, {begin(4), {96, {kFront, kAmbient, f(1)}}, end()}, kInvalidEnum},
    {"server opcode inside Begin", 0, {begin(4), {1024, {0, 0}}, {1039, {0, 0, 0, 0}}, vertex(0), end()},
     kInvalidOperation},
    {"compiled Begin mode 10", kCompile, {begin(10), vertex(0), end()}, 0},
    {"compiled and executed Begin mode 10", kCompileAndExecute, {begin(10), vertex(0), end()}, kInvalidEnum},
    {"compiled nested Begin", kCompile, {begin(4), vertex(0), begin(5), vertex(1), end()}, kInvalidOperation},
    {"compiled stray End", kCompileAndExecute, {vertex(0), end()}, kInvalidOperation},
    {"short server opcode", 0, {{1024, {0}}}, 0},
    {"server opcodes while compiling", kCompile, {{1024, {0, 0}}, {1025, {0, 0, 0, 0}}, {1039, {0, 0, 0, 0}}, {4116, {}}},
     kInvalidOperation},
    {"server opcode in a compiled Begin", kCompile, {begin(1), {1024, {7, 0}}, vertex(0), vertex(1), end()},
     kInvalidOperation},
    {"CallLists n < 0", 0, {{2, {0xFFFFFFFF, 0x1401, 0}}}, kInvalidValue},
    {"CallLists n past the body", 0, {{2, {9, 0x1401, 0x01010101}}}, kInvalidValue},
    {"CallLists bad type", 0, {{2, {1, 0x1300, 1}}}, kInvalidEnum},
    {"CallLists NaN name", 0, {{2, {1, 0x1406, 0x7FC00000}}}, 0},
    {"EvalCoord1fv inside a compiled Begin", kCompileAndExecute, {begin(9), vertex(0), vertex(1), {152, {f(0.5f)}},
                                                               vertex(0.5f), end()}, 0},
    {"short EvalCoord1fv inside a compiled Begin", kCompile, {begin(9), vertex(0), {152, {}}, end()}, 0},
    {"CallList inside a compiled Begin", kCompileAndExecute, {begin(4), {1, {77}}, vertex(0), end()}, 0},
    {"Map1d bad target", 0, {{143, {0, 0, 0, 0x3FF00000, 0x0D99, 1, 0, 0}}}, kInvalidEnum},
    {"Map1d huge order", 0, {{143, {0, 0, 0, 0x3FF00000, 0x0D97, 0x7FFFFFFF, 0, 0}}}, kInvalidValue},
    {"Map1d short of its points", 0, {{143, {0, 0, 0, 0x3FF00000, 0x0D97, 2, 0, 0, 0, 0}}}, 0},
    {"Map2f huge orders", 0, {{146, {0x0DB7, f(0), f(1), 0x40000000, f(0), f(1), 0x40000000}}}, kInvalidValue},
    {"Map2f NaN domain", 0, {{146, {0x0DB7, 0x7FC00000, f(1), 1, f(0), 0x7FC00000, 1, f(1), f(2), f(3)}},
                            {139, {0x0DB7}}, {157, {0x1B02, 0, 2, 0, 2}}, {138, {0x0DB7}}}, 0},
    {"Map2d empty domain", 0, {{145, {0, 0, 0, 0x3FF00000, 0, 0x3FF00000, 0, 0x3FF00000, 0x0DB7, 1, 1, 0, 0, 0, 0, 0, 0}}},
     kInvalidValue},
    {"MapGrid1f n 0", 0, {{148, {0, f(0), f(1)}}}, kInvalidValue},
    {"MapGrid2f vn -1", 0, {{150, {2, f(0), f(1), 0xFFFFFFFF, f(0), f(1)}}}, kInvalidValue},
    {"EvalMesh1 fill", 0, {{155, {0x1B02, 0, 4}}}, kInvalidEnum},
    {"EvalMesh2 huge indices", 0, {{157, {0x1B02, 0x80000000, 0x7FFFFFFF, 0x80000000, 0x7FFFFFFF}}}, 0},
    {"EvalMesh2 of 2^60 points", 0, {{139, {0x0DB7}}, {157, {0x1B01, 0, 0x3FFFFFFF, 0, 0x3FFFFFFF}}, {138, {0x0DB7}}},
     0x505},
    {"EvalMesh2 inside Begin", 0, {begin(0), {157, {0x1B02, 0, 1, 0, 1}}, end()}, kInvalidOperation},
    {"Rectfv inside Begin", 0, {begin(9), {46, {f(0), f(0), f(1), f(1)}}, vertex(0), end()}, kInvalidOperation},
    {"RasterPos2fv inside Begin", 0, {begin(0), {34, {f(0), f(0)}}, end()}, kInvalidOperation},
    {"Bitmap width -1", 0, {bitmap(0xFFFFFFFF, 1, {0})}, kInvalidValue},
    {"Bitmap of 2^62 bits", 0, {bitmap(0x7FFFFFFF, 0x7FFFFFFF, {0})}, 0},
    {"Bitmap short of its rows", 0, {bitmap(32, 3, {0xFFFFFFFF, 0xFFFFFFFF})}, 0},
    {"compiled and executed Bitmap height -1", kCompileAndExecute, {bitmap(8, 0xFFFFFFFF, {0})}, kInvalidValue},
    {"DrawPixels width -1", 0, {drawPixels(0xFFFFFFFF, 1, kRGBA, kUByte, {0})}, kInvalidValue},
    {"DrawPixels bitmap of RGBA", 0, {drawPixels(8, 1, kRGBA, kBitmapType, {0xFF})}, kInvalidEnum},
    {"DrawPixels of 2^62 pixels", 0, {drawPixels(0x7FFFFFFF, 0x7FFFFFFF, kRGBA, kFloat, {0})}, 0},
    {"DrawPixels short of its image", 0, {drawPixels(4, 4, kRGBA, kUByte, std::vector<uint32_t>(15, 0))}, 0},
    {"DrawPixels skipping rows past its image", 0, {drawPixels(1, 1, kRGBA, kUByte, {0}, 0, 0, 0xFFFFFFFF, 1)}, 0},
    {"DrawPixels skipping rows before its image", 0,
     {drawPixels(1, 1, kRGBA, kUByte, {0}, 0, 0, 0xFFFFFFFF, 0x80000000)}, 0},
    {"DrawPixels inside Begin", 0, {begin(0), drawPixels(1, 1, kRGBA, kUByte, {0}), end()}, kInvalidOperation},
    {"DrawPixels probe past a half", 0, {drawPixels(4097, 1, kRGB, kUByte, {}, 1)}, 0},
    {"DrawPixels band of 2^32 bytes", 0, {drawPixels(0x40000000, 4, kRGB, kUByte, {}, 2)}, 0},
    {"DrawPixels band of a negative row offset", 0, {drawPixels(16, 1, kRGB, kUByte, {}, 2, 0xFFFFFFFF)}, 0},
    {"DrawPixels band numbers that differ", 0, {drawPixels(16, 1, kRGB, kUByte, {}, 2, 0, 3)}, 0},
    {"DrawPixels band number -1", 0, {drawPixels(16, 1, kRGB, kUByte, {}, 0xFFFFFFFF)}, 0},
    {"compiled DrawPixels band", kCompile, {drawPixels(16, 1, kRGB, kUByte, {}, 2)}, 0},
    {"compiled and executed DrawPixels probe", kCompileAndExecute, {drawPixels(1, 1, kRGB, kUByte, {}, 1)}, 0},
    {"CopyPixels height -1", 0, {copyPixels(1, 0xFFFFFFFF, 0x1800)}, kInvalidValue},
    {"CopyPixels of no type", 0, {copyPixels(1, 1, 0x1803)}, kInvalidEnum},
};

}  // namespace malformed
