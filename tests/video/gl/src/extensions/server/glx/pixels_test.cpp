// ReadPixels, DrawPixels, CopyPixels and the pixel-store requests through the whole
// server: what reaches the core's pixel operations (recorded at the handlers' door),
// the replies in the pack layout, the errors and the refused commands.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "glpixels.h"
#include "glproto/glpixel.h"
#include "glstack.h"

namespace {

using namespace gltest;

// The one-byte opcodes belong to single requests, sent one at a time through single(), which
// returns the reply. The two-byte opcodes below are render commands, which run() can send several
// to a batch.
constexpr uint8_t kNewList = 101, kEndList = 102, kSelectBuffer = 106, kRenderMode = 107, kPixelStoref = 109,
                  kPixelStorei = 110, kReadPixels = 111, kGetIntegerv = 117;
constexpr uint16_t kCallList = 1, kBegin = 4, kEnd = 23, kScissor = 103, kEnable = 139, kCopyPixels = 172,
                   kDrawPixels = 173;
constexpr uint32_t kCompile = 0x1300, kCompileAndExecute = 0x1301;
// Format values run on from 0x1900, so a format minus 0x1900 is the index the core is given:
// 0x1908 becomes 8. Types do not map that way, as 0x1A00 becomes 2, so the read test looks them up
// with glproto::pixelType.
constexpr uint32_t kColorIndex = 0x1900, kStencil = 0x1901, kDepth = 0x1902, kAlpha = 0x1906, kRGB = 0x1907,
                   kRGBA = 0x1908, kLuminance = 0x1909, kLuminanceAlpha = 0x190A;
constexpr uint32_t kByte = 0x1400, kUByte = 0x1401, kShort = 0x1402, kUShort = 0x1403, kInt = 0x1404,
                   kFloat = 0x1406, kBitmap = 0x1A00;

// A float argument travels as its bit pattern in a 32-bit word, so 1.0f is sent as 0x3F800000.
uint32_t F(float f) { return std::bit_cast<uint32_t>(f); }

// What the core's pixel operations were given.
struct Draw {
  // A band of 0 means the command carries its own image; a positive one is a probe or band, which
  // has no image here.
  int32_t width, height, rowOffset, band;
  uint32_t format, type;
  // Set from the pointer alone, so a test can tell a draw without an image from one whose image
  // has no bytes to copy.
  bool image;
  std::vector<uint8_t> bytes;  // the tight image
  // Taken during the call, because a later request may change the server's active buffers.
  uint32_t activeBuffers;
};
struct Read {
  int32_t x, y, width, height;
  uint32_t format, type;
  uint32_t activeBuffers;
  std::vector<uint32_t> clip;  // the clip rectangles in force
};
struct Copy {
  int32_t x, y, width, height;
  uint32_t kind, activeBuffers;
};
struct Recorder {
  std::vector<Draw> draws;
  std::vector<Read> reads;
  std::vector<Copy> copies;
  std::vector<uint8_t> fill;  // what a read writes at the start of its block
};
// The core entries are plain functions with no user argument, so what they see has to go into a
// global. Tests assign an empty Recorder before a step whose calls they count. That empties `fill`
// too, so `fill` must be set after the reset.
Recorder gRec;
// The recorders read the active buffers and the clip from this context. begin() sets it from the
// handle, so a fixture that binds another context must call begin() afterwards.
ServerContext* gServer = nullptr;

// Bytes of a tight image of format and type indexes; `words`: RGB and RGBA bytes as
// the 32-bit words a DrawPixels image carries.
uint64_t tightBytes(int32_t w, int32_t h, uint32_t format, uint32_t type, bool words = false) {
  // The element size is 0 for the bitmap type, which is what selects the bit arithmetic in the
  // last line.
  const uint32_t e = glproto::kPixelTypes[type].elementBytes;
  // In words form RGB (7) and RGBA (8) with one-byte elements both count 4 bytes a pixel, so 2 x 2
  // RGB bytes take 16 bytes instead of 12. RGB shorts keep their 3 elements.
  const uint32_t c = words && (format == 7 || format == 8) && e == 1 ? 4 : glproto::kPixelFormats[format].components;
  // This has to come before the conversions below: a negative size turned into uint64_t would be a
  // huge count.
  if (w <= 0 || h <= 0) return 0;
  // The products start from a uint64_t so that they are not formed in 32 bits. Bitmap rows round
  // up to whole bytes: 10 one-component pixels give (10 + 7) / 8 = 2 bytes a row.
  return e ? uint64_t(w) * h * c * e : uint64_t(h) * ((uint64_t(w) * c + 7) / 8);
}
std::vector<uint32_t> clipOf(ServerContext* s) {
  const DrawableBuffers* set = s->drawable->buffers;
  // Each rectangle is two words of the array, hence the count times 2. The words are copied so
  // that the clip of one request can be compared with that of a later one.
  return std::vector<uint32_t>(set->clipArray, set->clipArray + set->clipCount * 2);
}
int recRead(int32_t x, int32_t y, int32_t w, int32_t h, uint32_t format, uint32_t type, void* destination) {
  gRec.reads.push_back({x, y, w, h, format, type, gServer->activeBuffers, clipOf(gServer)});
  const uint64_t n = tightBytes(w, h, format, type);
  // Writes no more than the image holds and no more than `fill` has. With a short or empty `fill`
  // the rest of the block keeps what the handler put there, which ReadPixelsBlockStartsZeroed
  // depends on.
  const size_t filled = size_t(std::min<uint64_t>(n, gRec.fill.size()));
  if (filled) std::memcpy(destination, gRec.fill.data(), filled);
  return -1;
}
void recCopy(int32_t x, int32_t y, int32_t w, int32_t h, uint32_t kind) {
  gRec.copies.push_back({x, y, w, h, kind, gServer->activeBuffers});
}
void recDraw(int32_t w, int32_t h, int32_t rowOffset, int32_t band, uint32_t format, uint32_t type,
             const void* image) {
  Draw d{w, h, rowOffset, band, format, type, image != nullptr, {}, gServer->activeBuffers};
  // Only an image carried by the command is copied; for a nonzero band the pointer is noted but
  // not read. Copying inside the call keeps the record independent of how long the handler holds
  // its block.
  if (image && band == 0) {
    const auto* p = static_cast<const uint8_t*>(image);
    d.bytes.assign(p, p + tightBytes(w, h, format, type, true));
  }
  gRec.draws.push_back(d);
}

// A pixel-store header: swap and LSB-first bytes, the band number, then the words.
struct Store {
  // The tests name single members with designated initialisers, which C++20 accepts only in
  // declaration order, so reordering these breaks them. Alignment starts at 1 here, so images need
  // no row padding unless a test asks for it.
  uint8_t swap = 0, lsb = 0;
  int32_t rowLength = 0, skipRows = 0, skipPixels = 0, alignment = 1;
};

std::vector<uint32_t> words(const std::vector<uint8_t>& bytes) {
  // Rounds up to whole words filled with zeros: 6 bytes become 2 words whose last 2 bytes are 0. A
  // command can therefore be short of data only in steps of 4 bytes.
  std::vector<uint32_t> w((bytes.size() + 3) / 4, 0);
  if (!bytes.empty()) std::memcpy(w.data(), bytes.data(), bytes.size());
  return w;
}

// A DrawPixels command: band 0 carries its image.
Cmd drawPixels(int32_t w, int32_t h, uint32_t format, uint32_t type, const std::vector<uint8_t>& image,
               Store s = {}, int32_t rowOffset = 0, int32_t band = 0, int32_t headerBand = -2) {
  // Twelve words come before the image: 0 to 5 are the store header, then width 6, height 7, row
  // offset 8, band 9, format 10 and type 11. The band number stands in both parts. `headerBand`
  // makes them differ, and its default of -2 repeats `band`, which leaves -1 free as a value to
  // test.
  std::vector<uint32_t> body = {uint32_t(s.swap | s.lsb << 8), uint32_t(headerBand == -2 ? band : headerBand),
                                uint32_t(s.rowLength), uint32_t(s.skipRows), uint32_t(s.skipPixels),
                                uint32_t(s.alignment), uint32_t(w), uint32_t(h), uint32_t(rowOffset),
                                uint32_t(band), format, type};
  for (uint32_t word : words(image)) body.push_back(word);
  return {kDrawPixels, body};
}
Cmd band(int32_t count, int32_t rows, int32_t rowOffset, int32_t number, int32_t headerNumber = -2) {
  // No image words follow, so the body is exactly the 12 leading words, 48 bytes.
  return drawPixels(count, rows, kRGB, kUByte, {}, {}, rowOffset, number, headerNumber);
}

// Sends each test's requests through the server with the three core pixel entries replaced by
// recorders. The window and context are opened first, then begin() swaps the entries and finds the
// server context, and TearDown puts the entries back.
class GlPixels : public RequestTest {
 protected:
  // Format 2 gives a visual without alpha bits, which the read tests count on when they expect
  // alpha at its largest value.
  void SetUp() override { openWith(2); }
  void openWith(LONG format) {
    open(RECTL{100, 100, 300, 260}, format);
    begin();
  }
  // Recorders in the core's place for the server context bound now.
  void begin() {
    // Must be kept before the recorders go in, or TearDown would restore the recorders themselves.
    saved = gPixelCore;
    gPixelCore = {recRead, recCopy, recDraw};
    gRec = {};
    gServer = glContextFromHandle(ctx);
  }
  void TearDown() override {
    // Put back before the base class closes everything, so that closing runs against the real
    // entries and the next test starts with them.
    gPixelCore = saved;
    RequestTest::TearDown();
  }
  // ReadPixels; the reply, its data and the first error.
  GLReply read(int32_t x, int32_t y, int32_t w, int32_t h, uint32_t format, uint32_t type,
               std::vector<uint8_t>* data = nullptr, uint8_t swap = 0, uint8_t lsb = 0) {
    // Swap goes in the low byte and LSB first in the next one, as in word 0 of the DrawPixels
    // header.
    return single(kReadPixels, {uint32_t(x), uint32_t(y), uint32_t(w), uint32_t(h), format, type,
                                uint32_t(swap | lsb << 8)},
                  data);
  }
  // A single integer is answered in the reply's own value field, not in data after it.
  int32_t integer(uint32_t pname) { return int32_t(single(kGetIntegerv, {pname}).value[0]); }
  PixelCoreEntries saved{};
};

// ---- Pixel store -------------------------------------------------------------------------------

TEST_F(GlPixels, PixelStoreRequestsSetTheRecordsOrRecordTheirError) {
  // The rows run in order on one context and build on each other. `stored` is what must be read
  // back after the row, so a refused row names the value left from before: 3.4 rounds to 3, which
  // is no alignment, and the 2 set by the first row stays.
  struct Row {
    const char* name;
    uint8_t opcode;
    uint32_t pname, value;
    int32_t stored;  // read back through GetIntegerv
    uint32_t error;
  } rows[] = {
      {"float rounds up from .6", kPixelStoref, 0x0D05, F(1.6f), 2, 0},
      {"float 3.4 is 3, not an alignment", kPixelStoref, 0x0D05, F(3.4f), 2, GL_INVALID_VALUE},
      {"float -0.0 is 0", kPixelStoref, 0x0D03, F(-0.0f), 0, 0},
      {"float -0.4 rounds to 0", kPixelStoref, 0x0D04, F(-0.4f), 0, 0},
      {"float -1.6 is negative", kPixelStoref, 0x0D04, F(-1.6f), 0, GL_INVALID_VALUE},
      {"skip rows 7", kPixelStorei, 0x0CF3, 7, 7, 0},
      {"alignment 3", kPixelStorei, 0x0CF5, 3, 4, GL_INVALID_VALUE},
      {"alignment 8", kPixelStorei, 0x0CF5, 8, 8, 0},
      {"negative row length", kPixelStorei, 0x0D02, uint32_t(-1), 0, GL_INVALID_VALUE},
      {"swap flag from 5", kPixelStorei, 0x0D00, 5, 1, 0},
      {"LSB first from NaN", kPixelStoref, 0x0CF1, 0x7FC00000u, 1, 0},
      {"no such name", kPixelStorei, 0x0D06, 1, 0, GL_INVALID_ENUM},
  };
  for (const Row& r : rows) {
    single(r.opcode, {r.pname, r.value});
    EXPECT_EQ(error(), r.error) << r.name;
    // Querying a name that does not exist would record an error of its own, and the check after
    // the Begin and End below would then find that one first.
    if (r.pname != 0x0D06) {
      EXPECT_EQ(integer(r.pname), r.stored) << r.name;
    }
  }
  run({{kBegin, {0}}});
  // Refused between Begin and End, so the alignment stays at 2. The error is read only after End,
  // as GL does not allow GetError between the two.
  single(kPixelStorei, {0x0D05, 1});
  run({{kEnd, {}}});
  EXPECT_EQ(error(), GL_INVALID_OPERATION);
  EXPECT_EQ(integer(0x0D05), 2);
}

// ---- ReadPixels --------------------------------------------------------------------------------

// The reply is the tight image the core read, laid out by the pack state: rows to the
// alignment, row length and skips, swapped elements, a bit order of the request's.
TEST_F(GlPixels, ReadPixelsRepliesInThePackLayout) {
  // In the row with length 4, one skipped row, one skipped pixel and alignment 1, rows lie 4 bytes
  // apart. The first pixel goes to 1 * 4 + 1 = 5 and the second row to 9. The block counts the
  // skipped row and ends with a whole row, 12 bytes in all.
  struct Row {
    const char* name;
    std::vector<std::pair<uint32_t, uint32_t>> store;  // PixelStorei pname, value
    int32_t w, h;
    uint32_t format, type;
    uint8_t swap, lsb;
    // `fill` is the tight image, with bitmaps most significant bit first. 0x9A 0xC0 is 1001 1010
    // 11: LSB first it becomes 0x59 0x03, and behind 3 skipped pixels it is 0001 0011, 0101 1000,
    // or 0x13 0x58. The alphas 4 and 8 of the RGBA row come back as 0xFF because the visual has no
    // alpha bits.
    std::vector<uint8_t> fill, want;
  } rows[] = {
      {"rgb rows to 4 bytes", {}, 3, 2, kRGB, kUByte, 0, 0,
       {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18},
       {1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 0, 0, 10, 11, 12, 13, 14, 15, 16, 17, 18, 0, 0, 0}},
      {"rgba rows as read, alpha full", {}, 1, 2, kRGBA, kUByte, 0, 0, {1, 2, 3, 4, 5, 6, 7, 8},
       {1, 2, 3, 0xFF, 5, 6, 7, 0xFF}},
      {"row length and skips", {{0x0D02, 4}, {0x0D03, 1}, {0x0D04, 1}, {0x0D05, 1}}, 2, 2, kLuminance, kUByte, 0, 0,
       {1, 2, 3, 4}, {0, 0, 0, 0, 0, 1, 2, 0, 0, 3, 4, 0}},
      {"swapped shorts", {}, 2, 1, kLuminance, kUShort, 1, 0, {0x11, 0x22, 0x33, 0x44}, {0x22, 0x11, 0x44, 0x33}},
      {"swap leaves bytes", {}, 4, 1, kLuminance, kUByte, 1, 0, {1, 2, 3, 4}, {1, 2, 3, 4}},
      {"stencil bits LSB first", {}, 10, 1, kStencil, kBitmap, 0, 1, {0x9A, 0xC0}, {0x59, 0x03, 0, 0}},
      {"stencil bits at skip 3", {{0x0D04, 3}}, 10, 1, kStencil, kBitmap, 0, 0, {0x9A, 0xC0}, {0x13, 0x58, 0, 0}},
  };
  for (const Row& r : rows) {
    for (auto [pname, value] : r.store) single(kPixelStorei, {pname, value});
    gRec = {};
    gRec.fill = r.fill;
    std::vector<uint8_t> data;
    GLReply reply = read(3, 4, r.w, r.h, r.format, r.type, &data, r.swap, r.lsb);
    EXPECT_EQ(error(), 0u) << r.name;
    EXPECT_EQ(reply.type, 1u) << r.name;
    // The reply counts 4-byte words, so 24 wanted bytes are a length of 6.
    EXPECT_EQ(reply.length, (r.want.size() + 3) / 4) << r.name;
    // The length was checked just above, so resizing cannot hide a short reply.
    data.resize(r.want.size());
    EXPECT_EQ(data, r.want) << r.name;
    ASSERT_EQ(gRec.reads.size(), 1u) << r.name;
    const Read& got = gRec.reads[0];
    EXPECT_EQ(got.x, 3) << r.name;
    EXPECT_EQ(got.y, 4) << r.name;
    EXPECT_EQ(got.format, r.format - 0x1900) << r.name;
    EXPECT_EQ(got.type, glproto::pixelType(r.type)->index) << r.name;
    // The request's bytes stay in the pack record.
    EXPECT_EQ(integer(0x0D00), r.swap && r.type != kUByte ? 1 : 0) << r.name << ": one-byte elements clear it";
    EXPECT_EQ(integer(0x0D01), r.lsb) << r.name;
    // Back to alignment 4 and 0 for the others, so that no row inherits the layout of the one
    // before. Swap and bit order need no reset, since each read sends its own.
    for (auto [pname, value] : r.store) single(kPixelStorei, {pname, pname == 0x0D05 ? 4u : 0u});
  }
}

// A visual without alpha bits reads alpha at the type's largest value.
TEST_F(GlPixels, AlphaWithoutAlphaBitsReadsFull) {
  struct Row {
    const char* name;
    uint32_t format, type;
    // Nothing is set in `fill`, so the bytes other than alpha are 0. Full alpha is 0xFF for
    // unsigned bytes, 0x7F for signed ones, 0x7FFF for shorts, 0x7FFFFFFF for ints and 1.0f,
    // stored as 00 00 80 3F, for floats. Rows are padded to 4 bytes, so two signed alpha bytes are
    // followed by two zeros.
    std::vector<uint8_t> want;
  } rows[] = {
      {"rgba bytes", kRGBA, kUByte, {0, 0, 0, 0xFF, 0, 0, 0, 0xFF}},
      {"rgba floats", kRGBA, kFloat, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x80, 0x3F,
                                      0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x80, 0x3F}},
      {"luminance-alpha shorts", kLuminanceAlpha, kShort, {0, 0, 0xFF, 0x7F, 0, 0, 0xFF, 0x7F}},
      {"alpha ints", kAlpha, kInt, {0xFF, 0xFF, 0xFF, 0x7F, 0xFF, 0xFF, 0xFF, 0x7F}},
      {"alpha signed bytes", kAlpha, kByte, {0x7F, 0x7F, 0, 0}},
      {"rgb has no alpha", kRGB, kUByte, {0, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const Row& r : rows) {
    std::vector<uint8_t> data;
    read(0, 0, 2, 1, r.format, r.type, &data);
    EXPECT_EQ(error(), 0u) << r.name;
    data.resize(r.want.size());
    EXPECT_EQ(data, r.want) << r.name;
  }
}

// The same fixture on format 4, whose visual has alpha bits, so the alpha the core wrote must not
// be replaced.
class GlPixelsAlpha : public GlPixels {
 protected:
  void SetUp() override { openWith(4); }
};

TEST_F(GlPixelsAlpha, AlphaBitsReadAsTheCoreGaveThem) {
  gRec.fill = {1, 2, 3, 4};
  std::vector<uint8_t> data;
  read(0, 0, 1, 1, kRGBA, kUByte, &data);
  EXPECT_EQ(data, (std::vector<uint8_t>{1, 2, 3, 4}));
}

// Every error is recorded and still answered: a reply of no data, and the core not reached.
TEST_F(GlPixels, ReadPixelsErrorsAnswerAnEmptyReply) {
  // The two size rows fail at different scales. Nearly 2^62 pixels of 16 bytes come to almost
  // 2^66, more than 64 bits hold, so a wrapped product must not slip through. 4097 x 4097 RGBA
  // bytes are 67,141,636, just over the 67,108,864 of 4096 x 4096.
  struct Row {
    const char* name;
    int32_t w, h;
    uint32_t format, type, error;
  } rows[] = {
      {"colour index on an RGBA visual", 2, 2, kColorIndex, kUByte, GL_INVALID_OPERATION},
      {"negative width", -1, 2, kRGBA, kUByte, GL_INVALID_VALUE},
      {"negative height", 2, -1, kRGBA, kUByte, GL_INVALID_VALUE},
      {"no such format", 2, 2, 0x1234, kUByte, GL_INVALID_ENUM},
      {"no such type", 2, 2, kRGBA, 0x1407, GL_INVALID_ENUM},
      {"bitmap of colours", 8, 1, kRGB, kBitmap, GL_INVALID_ENUM},
      {"bitmap of depth", 8, 1, kDepth, kBitmap, GL_INVALID_ENUM},
      {"2^64 bytes", 0x7FFFFFFF, 0x7FFFFFFF, kRGBA, kFloat, GL_OUT_OF_MEMORY},
      {"past the image limit", 4097, 4097, kRGBA, kUByte, GL_OUT_OF_MEMORY},
  };
  for (const Row& r : rows) {
    gRec = {};
    std::vector<uint8_t> data;
    GLReply reply = read(0, 0, r.w, r.h, r.format, r.type, &data);
    EXPECT_EQ(reply.type, 1u) << r.name;
    EXPECT_EQ(reply.length, 0u) << r.name;
    EXPECT_EQ(error(), r.error) << r.name;
    EXPECT_TRUE(gRec.reads.empty()) << r.name;
  }
  run({{kBegin, {0}}});
  // The reply is taken between Begin and End, but the error is asked for only after End, where
  // GetError is allowed.
  GLReply inside = read(0, 0, 1, 1, kRGBA, kUByte);
  run({{kEnd, {}}});
  EXPECT_EQ(inside.type, 1u);
  EXPECT_EQ(inside.length, 0u);
  EXPECT_EQ(error(), GL_INVALID_OPERATION);
  // Height 0 is no error and no data.
  GLReply empty = read(0, 0, 5, 0, kRGBA, kUByte);
  EXPECT_EQ(empty.length, 0u);
  EXPECT_EQ(error(), 0u);
}

// Bytes the core does not write read as 0, never as what the heap held before.
TEST_F(GlPixels, ReadPixelsBlockStartsZeroed) {
  // 1024 bytes, the size of the tight image read below, so that the allocator may hand the block
  // freed here to that read.
  constexpr size_t kBytes = 16 * 16 * 4;
  void* used = GLalloc(kBytes);
  ASSERT_NE(used, nullptr);
  // 0xAB is neither of the two values the reply may hold, 0 and 0xFF, so any leftover byte would
  // show.
  std::memset(used, 0xAB, kBytes);
  GLfree(used);
  std::vector<uint8_t> data;
  // `fill` is empty, so the recorder writes nothing and the zeros must come from the server's
  // side.
  GLReply reply = read(0, 0, 16, 16, kRGBA, kUByte, &data);
  ASSERT_EQ(reply.length, kBytes / 4);
  std::vector<uint8_t> want(kBytes, 0);
  for (size_t i = 3; i < kBytes; i += 4) want[i] = 0xFF;  // alpha of a visual without it
  EXPECT_EQ(data, want);
}

// With the scissor on, the read takes the whole window's clip and the stencil or
// depth buffer it made active; the next request puts the scissor back.
TEST_F(GlPixels, ScissoredReadKeepsItsBufferAndTheWindowsClip) {
  // Read once before the scissor is enabled, to learn the clip of the whole window.
  read(0, 0, 1, 1, kRGBA, kUByte);
  ASSERT_EQ(gRec.reads.size(), 1u);
  const std::vector<uint32_t> window = gRec.reads[0].clip;
  run({{kEnable, {0x0C11}}, {kScissor, {2, 2, 5, 5}}});
  // `bits` is tested as a mask: 0x900 is two bits, and either of them satisfies the depth row.
  for (auto [format, type, bits] : {std::tuple{kStencil, kUByte, 0x200u}, std::tuple{kDepth, kFloat, 0x900u},
                                    std::tuple{kStencil, kBitmap, 0x200u}}) {
    gRec = {};
    read(0, 0, 4, 4, format, type);
    EXPECT_EQ(error(), 0u);
    ASSERT_EQ(gRec.reads.size(), 1u);
    EXPECT_NE(gRec.reads[0].activeBuffers & bits, 0u) << format;
    EXPECT_EQ(gRec.reads[0].clip, window) << format;
    EXPECT_NE(gServer->dirty & 0x8, 0u) << "the scissor clip waits for the next validation";
  }
  gRec = {};
  // A render command validates the state again. The clip is looked at after the run and must by
  // then differ from the window's.
  run({{kCopyPixels, {0, 0, 1, 1, 0x1800}}});
  ASSERT_EQ(gRec.copies.size(), 1u);
  EXPECT_NE(clipOf(gServer), window) << "the scissor is back";
}

// ---- DrawPixels --------------------------------------------------------------------------------

// The core gets the image unpacked to tight rows under the header's store state.
TEST_F(GlPixels, DrawPixelsGivesTheCoreTheTightImage) {
  // In the LSB-first bitmap, 0xCD and 0x3A give the pixels 1011 0011 and 0101 1100. Skipping 3 and
  // taking 10 leaves 1001 1010 11, which in tight rows, most significant bit first, is 0x9A 0xC0.
  struct Row {
    const char* name;
    Cmd cmd;
    uint32_t format, type;  // indexes
    // One-byte RGB keeps 4 bytes a pixel, the filler included, while RGB shorts stay at 6. In the
    // luminance row with length 3 and one skip each way, the first pixel is byte 1 * 3 + 1 = 4, so
    // the rows are 4 5 and, 3 bytes on, 7 8.
    std::vector<uint8_t> want;
    uint32_t buffer;        // an active-buffer bit the draw needs
  } rows[] = {
      {"rgba bytes", drawPixels(2, 1, kRGBA, kUByte, {1, 2, 3, 4, 5, 6, 7, 8}), 8, 0, {1, 2, 3, 4, 5, 6, 7, 8}, 0},
      {"rgb bytes as words", drawPixels(2, 2, kRGB, kByte, {1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 0, 10, 11, 12, 0}), 7, 1,
       {1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 0, 10, 11, 12, 0}, 0},
      {"rgb shorts as they are", drawPixels(1, 1, kRGB, kUShort, {1, 2, 3, 4, 5, 6}), 7, 3, {1, 2, 3, 4, 5, 6}, 0},
      {"luminance by row length and skips",
       drawPixels(2, 2, kLuminance, kUByte, {0, 1, 2, 3, 4, 5, 6, 7, 8},
                  {.rowLength = 3, .skipRows = 1, .skipPixels = 1}),
       9, 0, {4, 5, 7, 8}, 0},
      {"aligned rows", drawPixels(3, 2, kLuminance, kUByte, {1, 2, 3, 0, 4, 5, 6}, {.alignment = 4}), 9, 0,
       {1, 2, 3, 4, 5, 6}, 0},
      {"swapped shorts", drawPixels(2, 1, kLuminance, kUShort, {0x11, 0x22, 0x33, 0x44}, {.swap = 1}), 9, 3,
       {0x22, 0x11, 0x44, 0x33}, 0},
      {"index bits LSB first at skip 3",
       drawPixels(10, 1, kColorIndex, kBitmap, {0xCD, 0x3A}, {.lsb = 1, .skipPixels = 3}),
       0, 2, {0x9A, 0xC0}, 0},
      {"stencil bits", drawPixels(8, 1, kStencil, kBitmap, {0xA5}), 1, 2, {0xA5}, 0x200},
      {"depth floats", drawPixels(1, 1, kDepth, kFloat, {0, 0, 0x80, 0x3F}), 2, 7, {0, 0, 0x80, 0x3F}, 0x900},
  };
  for (const Row& r : rows) {
    gRec = {};
    run({r.cmd});
    EXPECT_EQ(error(), 0u) << r.name;
    ASSERT_EQ(gRec.draws.size(), 1u) << r.name;
    const Draw& d = gRec.draws[0];
    EXPECT_EQ(d.format, r.format) << r.name;
    EXPECT_EQ(d.type, r.type) << r.name;
    EXPECT_EQ(d.band, 0) << r.name;
    EXPECT_EQ(d.bytes, r.want) << r.name;
    // A mask of 0 could never pass the check below, so rows that need no particular buffer skip
    // it.
    if (r.buffer) {
      EXPECT_NE(d.activeBuffers & r.buffer, 0u) << r.name;
    }
  }
}

// Refused commands (BadLength, no GL error) and errors: nothing reaches the core.
TEST_F(GlPixels, DrawPixelsErrorsAndRefusalsReachNothing) {
  // 60 bytes would hold 4 x 4 RGB at 3 bytes a pixel (48) but not at the 4 it takes (64). Row
  // length 5 needs 3 * 5 + 4 = 19 bytes of 16, 13 skipped rows need 16 * 4 + 4 = 68 of 64, and
  // alignment 8 needs 8 + 3 = 11 of 4.
  const std::vector<uint8_t> image(64, 0x5A), sixteen(16, 0x5A);
  struct Row {
    const char* name;
    Cmd cmd;
    // A 0 marks a command refused for its length, which leaves no GL error, so for those rows the
    // empty draw list is the only sign.
    uint32_t error;
  } rows[] = {
      {"negative width", drawPixels(-1, 2, kRGBA, kUByte, image), GL_INVALID_VALUE},
      {"negative height", drawPixels(2, -3, kRGBA, kUByte, image), GL_INVALID_VALUE},
      {"bitmap of colours", drawPixels(8, 1, kRGBA, kBitmap, image), GL_INVALID_ENUM},
      {"bitmap of depth", drawPixels(8, 1, kDepth, kBitmap, image), GL_INVALID_ENUM},
      {"no such format", drawPixels(1, 1, 0x190B, kUByte, image), GL_INVALID_ENUM},
      {"no such type", drawPixels(1, 1, kRGBA, 0x1407, image), GL_INVALID_ENUM},
      {"a byte short", drawPixels(4, 4, kRGBA, kUByte, std::vector<uint8_t>(60, 1)), 0},
      {"rgb bytes short of their words", drawPixels(4, 4, kRGB, kUByte, std::vector<uint8_t>(60, 1)), 0},
      {"short of its row length", drawPixels(4, 4, kLuminance, kUByte, sixteen, {.rowLength = 5}), 0},
      {"short of its skipped rows", drawPixels(4, 4, kLuminance, kUByte, image, {.skipRows = 13}), 0},
      {"short of its alignment", drawPixels(3, 2, kLuminance, kUByte, {1, 2, 3, 4}, {.alignment = 8}), 0},
      {"a skip before the data", drawPixels(1, 1, kLuminance, kUByte, image, {.skipPixels = -1}), 0},
      {"2^62 pixels", drawPixels(0x7FFFFFFF, 0x7FFFFFFF, kRGBA, kFloat, image), 0},
  };
  for (const Row& r : rows) {
    gRec = {};
    run({r.cmd});
    EXPECT_EQ(error(), r.error) << r.name;
    EXPECT_TRUE(gRec.draws.empty()) << r.name;
  }
  // An empty image reaches the core (feedback writes its token) without an image.
  run({drawPixels(0, 5, kRGBA, kUByte, {})});
  // The last row emptied the recorder and added nothing, so the one draw is this command's.
  ASSERT_EQ(gRec.draws.size(), 1u);
  EXPECT_FALSE(gRec.draws[0].image);
}

// A probe or band names the client buffer: the core gets its numbers and no image, and
// only a band that fits one half of the buffer.
TEST_F(GlPixels, BandCommandsGiveTheCoreNoImageAndFitAHalf) {
  struct Row {
    const char* name;
    Cmd cmd;
    // The limit is 4096 pixels: 1024 * 4 and 4096 * 1 pass, while 4097 and 1024 * 5 = 5120 do not.
    // 0x40000000 * 4 is 2^32, which is 0 in 32 bits and would seem to fit, so that row catches a
    // product formed too narrowly.
    bool reaches;
  } rows[] = {
      {"probe", band(1, 1, 0, 1), true},
      {"band of one zoomed row", band(600, 2, 598, 2), true},
      {"band of a whole half", band(1024, 4, 0, 3), true},
      {"a row of a whole half", band(4096, 1, 7, 4), true},
      {"one pixel past a half", band(4097, 1, 0, 2), false},
      {"a row past a half", band(1024, 5, 0, 2), false},
      {"2^32 bytes", band(0x40000000, 4, 0, 2), false},
      {"negative row offset", band(10, 1, -1, 2), false},
      {"numbers that differ", band(10, 1, 0, 2, 3), false},
      {"a band number only in the header", band(10, 1, 0, 0, 2), false},
      {"negative band number", band(10, 1, 0, -1), false},
  };
  for (const Row& r : rows) {
    gRec = {};
    run({r.cmd});
    // Refused bands leave no GL error either; the number of draws is what tells the two outcomes
    // apart.
    EXPECT_EQ(error(), 0u) << r.name;
    ASSERT_EQ(gRec.draws.size(), r.reaches ? 1u : 0u) << r.name;
    if (!r.reaches) continue;
    const Draw& d = gRec.draws[0];
    EXPECT_FALSE(d.image) << r.name;
    // The indexes follow the word order of drawPixels: band 9, row offset 8, width 6.
    EXPECT_EQ(d.band, int32_t(r.cmd.body[9])) << r.name;
    EXPECT_EQ(d.rowOffset, int32_t(r.cmd.body[8])) << r.name;
    EXPECT_EQ(d.width, int32_t(r.cmd.body[6])) << r.name;
  }
}

// A probe or band, inline or as a large command, is never put in a list; an image
// DrawPixels is, and its replay draws it again.
TEST_F(GlPixels, BandCommandsAreNeverListed) {
  // Sends a band as a large command. Its length of 56 is an 8-byte head plus the 12 body words,
  // and the body is copied 8 bytes past the data start, behind that head.
  auto largeBand = [&](int32_t number) {
    h.reset();
    h.large(56, kDrawPixels, 0, 0);
    const std::vector<uint32_t> body = band(64, 1, 0, number).body;
    std::memcpy(h.base + h.header().dataStart + 8, body.data(), body.size() * 4);
    Stack::send(w.dc, GLCMD_RENDER_LARGE, ctx, h);
  };
  largeBand(2);
  ASSERT_EQ(gRec.draws.size(), 1u) << "a large band runs outside a list";
  for (uint32_t mode : {kCompile, kCompileAndExecute}) {
    gRec = {};
    // The second pass defines list 5 again, so its replay shows the second mode's list and not the
    // first's.
    single(kNewList, {5, mode});
    run({band(1, 1, 0, 1), band(64, 1, 0, 2), drawPixels(1, 1, kRGBA, kUByte, {1, 2, 3, 4})});
    largeBand(3);
    single(kEndList, {});
    EXPECT_EQ(error(), 0u) << mode;
    // Compiling alone draws nothing, and compile-and-execute draws only the image. The two inline
    // bands and the large one thus leave no draw while a list is open, as well as no entry in it.
    ASSERT_EQ(gRec.draws.size(), mode == kCompile ? 0u : 1u) << mode;
    gRec = {};
    run({{kCallList, {5}}});
    ASSERT_EQ(gRec.draws.size(), 1u) << mode << ": only the image DrawPixels was listed";
    EXPECT_EQ(gRec.draws[0].band, 0) << mode;
    EXPECT_EQ(gRec.draws[0].bytes, (std::vector<uint8_t>{1, 2, 3, 4})) << mode;
  }
}

// ---- The other unpack and pack callers ---------------------------------------------------------

std::vector<uint32_t> header(Store s) {
  // The same six leading words that drawPixels writes, with a band number of 0, for the other
  // commands that carry a store header.
  return {uint32_t(s.swap | s.lsb << 8), 0, uint32_t(s.rowLength), uint32_t(s.skipRows), uint32_t(s.skipPixels),
          uint32_t(s.alignment)};
}
std::vector<uint32_t> operator+(std::vector<uint32_t> a, const std::vector<uint32_t>& b) {
  // `a` is taken by value, so a sum grows a copy and leaves shared pieces unchanged.
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// PolygonStipple, TexImage and Bitmap unpack under their header's whole store state and
// refuse a layout their data do not hold, as DrawPixels does.
TEST_F(GlPixels, EveryUnpackerCallerTakesTheLayoutWithinItsData) {
  constexpr uint8_t kGetFloatv = 116, kGetPolygonStipple = 128, kGetTexImage = 135, kGetTexLevelParameteriv = 139;
  constexpr uint16_t kBitmapOp = 5, kPolygonStipple = 102, kTexImage2D = 110;
  auto stipple = [&] {
    std::vector<uint8_t> data;
    single(kGetPolygonStipple, {0}, &data);
    return data;
  };
  auto texWidth = [&] { return single(kGetTexLevelParameteriv, {0x0DE1, 0, 0x1000}).value[0]; };
  // The position may come as data or in the reply's value field. The reply's length decides which
  // is read, and x is the first 4 bytes of either.
  auto rasterX = [&] {
    std::vector<uint8_t> data;
    GLReply r = single(kGetFloatv, {0x0B07}, &data);
    float x;
    std::memcpy(&x, r.length ? data.data() : reinterpret_cast<const uint8_t*>(r.value), 4);
    return x;
  };
  std::vector<uint32_t> rows33(33);
  // Every byte of row i is i + 1, so no two rows look alike and a shift by one row is visible.
  for (uint32_t i = 0; i < 33; ++i) rows33[i] = 0x01010101u * (i + 1);
  const std::vector<uint32_t> rows32(rows33.begin(), rows33.begin() + 32);
  // A stipple one row down the data: rows 2..33.
  run({{kPolygonStipple, header({.skipRows = 1}) + rows33}});
  EXPECT_EQ(error(), 0u);
  std::vector<uint8_t> want(128);
  std::memcpy(want.data(), rows33.data() + 1, 128);
  EXPECT_EQ(stipple(), want);
  // The same skip over 32 rows of data is refused; the stipple stays.
  run({{kPolygonStipple, header({.skipRows = 1}) + rows32}});
  // One skipped row and 32 used ones need 33 * 4 = 132 bytes, and the command holds 128.
  EXPECT_EQ(stipple(), want);
  // LSB first: every byte's bits the other way round.
  run({{kPolygonStipple, header({.lsb = 1}) + std::vector<uint32_t>(32, 0x00000080u)}});
  // The word puts 0x80 in the first byte of each row, and its bits reversed are 0x01.
  EXPECT_EQ(stipple()[0], 0x01);

  // A 2 x 2 luminance texture of rows 4 texels apart.
  const std::vector<uint32_t> tex = {0x0DE1, 0, 1, 2, 2, 0, kLuminance, kUByte};
  // Two rows 4 bytes apart end at 4 + 2 = 6, so 8 bytes are enough. The texels are the first two
  // bytes of each word; the other two fall in the gap.
  run({{kTexImage2D, header({.rowLength = 4}) + tex + std::vector<uint32_t>{0x44332211u, 0x88776655u}}});
  EXPECT_EQ(error(), 0u);
  EXPECT_EQ(texWidth(), 2u);
  std::vector<uint8_t> texels;
  single(kGetTexImage, {0x0DE1, 0, kLuminance, kUByte, 0}, &texels);
  EXPECT_EQ(texels, (std::vector<uint8_t>{0x11, 0x22, 0, 0, 0x55, 0x66, 0, 0})) << "rows packed to 4 bytes";
  run({{kTexImage2D, header({.rowLength = 4}) + tex + std::vector<uint32_t>{0x44332211u}}});
  EXPECT_EQ(texWidth(), 2u) << "the short level is refused, the one before stays";
  // Width 4 differs from the 2 seen before, which shows that a good level still goes through after
  // a refused one.
  run({{kTexImage2D, header({.alignment = 1}) + std::vector<uint32_t>{0x0DE1, 0, 1, 4, 1, 0, kLuminance, kUByte,
                                                                       0x44332211u}}});
  EXPECT_EQ(texWidth(), 4u);

  // A bitmap that moves the raster position by 5 when it is drawn.
  auto bitmap = [&](Store s, std::vector<uint32_t> rows) {
    // The raster position moves only if the command is carried out, so it shows whether the bitmap
    // was refused. At row length 16, 4 rows of 8 pixels end at 3 * 2 + 1 = 7 bytes: one word is
    // too short and two are enough.
    return Cmd{kBitmapOp, header(s) + std::vector<uint32_t>{8, 4, F(0), F(0), F(5), F(0)} + rows};
  };
  const float x0 = rasterX();
  run({bitmap({.rowLength = 16}, {0xFFFFFFFFu})});
  EXPECT_EQ(rasterX(), x0) << "rows 2 bytes apart need 7 bytes";
  run({bitmap({.rowLength = 16}, {0xFFFFFFFFu, 0xFFFFFFFFu})});
  EXPECT_EQ(rasterX(), x0 + 5);
  EXPECT_EQ(error(), 0u);
}

// ---- CopyPixels --------------------------------------------------------------------------------

TEST_F(GlPixels, CopyPixelsChecksItsTypeAndNeedsItsBuffer) {
  struct Row {
    const char* name;
    std::vector<uint32_t> body;
    uint32_t error;
    // The kind is not the type minus 0x1800: stencil is 1 and depth 2, while their types are
    // 0x1802 and 0x1801.
    int32_t kind;  // -1: the core is not reached
    uint32_t buffer;
  } rows[] = {
      {"colour", {1, 2, 30, 40, 0x1800}, 0, 0, 0},
      {"depth", {1, 2, 30, 40, 0x1801}, 0, 2, 0x900},
      {"stencil", {1, 2, 30, 40, 0x1802}, 0, 1, 0x200},
      {"negative width", {1, 2, uint32_t(-30), 40, 0x1800}, GL_INVALID_VALUE, -1, 0},
      {"negative height", {1, 2, 30, uint32_t(-1), 0x1800}, GL_INVALID_VALUE, -1, 0},
      {"no such type", {1, 2, 30, 40, 0x1803}, GL_INVALID_ENUM, -1, 0},
  };
  for (const Row& r : rows) {
    gRec = {};
    run({{kCopyPixels, r.body}});
    EXPECT_EQ(error(), r.error) << r.name;
    ASSERT_EQ(gRec.copies.size(), r.kind < 0 ? 0u : 1u) << r.name;
    if (r.kind < 0) continue;
    const Copy& c = gRec.copies[0];
    EXPECT_EQ(c.kind, uint32_t(r.kind)) << r.name;
    EXPECT_EQ(c.x, 1) << r.name;
    EXPECT_EQ(c.y, 2) << r.name;
    EXPECT_EQ(c.width, 30) << r.name;
    EXPECT_EQ(c.height, 40) << r.name;
    if (r.buffer) {
      EXPECT_NE(c.activeBuffers & r.buffer, 0u) << r.name;
    }
  }
  // In selection nothing is copied; DrawPixels still reaches the core.
  gRec = {};
  // GL wants a selection buffer before select mode can be entered.
  single(kSelectBuffer, {16});
  single(kRenderMode, {GL_SELECT});
  run({{kCopyPixels, {0, 0, 10, 10, 0x1800}}, drawPixels(1, 1, kRGBA, kUByte, {1, 2, 3, 4})});
  single(kRenderMode, {GL_RENDER});
  EXPECT_EQ(error(), 0u);
  EXPECT_TRUE(gRec.copies.empty());
  EXPECT_EQ(gRec.draws.size(), 1u);
}

// On a visual without depth and stencil bits, the three requests refuse those formats.
TEST_F(GlPixels, DepthAndStencilNeedTheirBits) {
  // The context is pointed at a local copy of its visual, so the real pointer must be back before
  // this function returns. The checks in between are EXPECTs, which do not leave the function
  // early.
  const VisualConfig* real = gServer->visual;
  VisualConfig bare = *real;
  bare.depthBits = bare.stencilBits = 0;
  gServer->visual = &bare;
  struct Row {
    const char* name;
    Cmd cmd;
  } rows[] = {
      {"copy depth", {kCopyPixels, {0, 0, 10, 10, 0x1801}}},
      {"copy stencil", {kCopyPixels, {0, 0, 10, 10, 0x1802}}},
      {"draw depth", drawPixels(1, 1, kDepth, kFloat, {0, 0, 0, 0})},
      {"draw stencil", drawPixels(1, 1, kStencil, kUByte, {0})},
  };
  for (const Row& r : rows) {
    run({r.cmd});
    EXPECT_EQ(error(), GL_INVALID_OPERATION) << r.name;
  }
  // Unsigned bytes go with both formats, so only the missing bits can cause the error.
  for (uint32_t format : {kDepth, kStencil}) {
    GLReply reply = read(0, 0, 1, 1, format, kUByte);
    EXPECT_EQ(reply.length, 0u) << format;
    EXPECT_EQ(error(), GL_INVALID_OPERATION) << format;
  }
  gServer->visual = real;
  EXPECT_TRUE(gRec.copies.empty());
  EXPECT_TRUE(gRec.draws.empty());
  EXPECT_TRUE(gRec.reads.empty());
}

// ---- A colour-index visual ---------------------------------------------------------------------

class GlPixelsIndex : public GlPixels {
 protected:
  // Switches the display to 8 bits a pixel after the first window is open, then opens a second
  // window on a colour-index format. That replaces `w` and `ctx`, so begin() must come after it to
  // look up the new context. A failed ASSERT here keeps the test body from running.
  void SetUp() override {
    open(RECTL{100, 100, 300, 260}, 2);
    ASSERT_TRUE(stack.changeMode(1024, 768, 8));
    // The colour-index formats come after the four offered at first.
    GLCommand count = Stack::cmd(GLCMD_SET_FORMAT_COUNT, 6);
    // The count has to be raised to 6 before a window can ask for format 5.
    Stack::command(engine::getDisplayDC(stack.display()), count, kCmdBytesWord4);
    w = stack.glWindow(RECTL{50, 50, 250, 200}, 5);
    ctx = stack.boundContext(w, 5);
    ASSERT_NE(ctx, 0u);
    begin();
    ASSERT_FALSE(gServer->visual->rgba);
  }
};

// Drawing takes only index data of the formats tried here, but reading is not the mirror image:
// both index and RGBA reads work, whereas the RGBA visual refuses an index read.
TEST_F(GlPixelsIndex, ColourFormatsDrawOnlyOnRGBAndIndexesReadOnlyHere) {
  run({drawPixels(1, 1, kRGB, kUByte, {1, 2, 3, 0})});
  EXPECT_EQ(error(), GL_INVALID_OPERATION);
  run({drawPixels(1, 1, kLuminance, kUByte, {1, 0, 0, 0})});
  EXPECT_EQ(error(), GL_INVALID_OPERATION);
  EXPECT_TRUE(gRec.draws.empty());
  run({drawPixels(4, 1, kColorIndex, kUByte, {1, 2, 3, 4})});
  EXPECT_EQ(error(), 0u);
  ASSERT_EQ(gRec.draws.size(), 1u);
  gRec.fill = {9, 8, 7, 6};
  std::vector<uint8_t> data;
  read(0, 0, 4, 1, kColorIndex, kUByte, &data);
  EXPECT_EQ(error(), 0u);
  EXPECT_EQ(data, (std::vector<uint8_t>{9, 8, 7, 6}));
  read(0, 0, 1, 1, kRGBA, kUByte, &data);
  EXPECT_EQ(error(), 0u);
  // The recorder is not reset between the two reads, so both are counted.
  EXPECT_EQ(gRec.reads.size(), 2u);
}

}  // namespace
