// glTexImage1D and glTexImage2D: the image unpacked on the client under every unpack
// state (byte swapping, row length, skips, alignments 1 to 8) and sent tightly packed
// after a tight pixel-store header, inline or as a large command out of line; the
// reserved sizes, bitmaps, sizes past 32 bits, and the client's errors.
#include <bit>
#include <functional>

#include "seam.h"
#include "sizes.h"

namespace clienttest {
namespace {

class TexImage : public ContextTest {
 protected:
  // One image command as sent: inline (length, body) or large (L, fields, tail).
  struct Sent {
    bool large;
    uint16_t opcode;
    uint32_t length;
    std::vector<uint8_t> fields;  // from the pixel-store header to the type
    std::vector<uint8_t> image;   // inline: what follows the fields; large: the tail
  };
  std::vector<Sent> sent() {
    CALL(table, glFinish)();
    std::vector<Sent> out;
    for (const Escape& e : seam.take()) {
      for (const RenderCmd& c : e.renders) {
        Sent s{false, c.opcode, uint32_t(c.body.size() + 4), {}, {}};
        size_t n = c.body.size() < 56 ? c.body.size() : 56;
        s.fields.assign(c.body.begin(), c.body.begin() + long(n));
        s.image.assign(c.body.begin() + long(n), c.body.end());
        out.push_back(s);
      }
      if (e.sub != GLCMD_RENDER_LARGE || e.inHalf.size() < 8) continue;
      uint32_t L, op;
      std::memcpy(&L, e.inHalf.data(), 4);
      std::memcpy(&op, e.inHalf.data() + 4, 4);
      out.push_back({true, uint16_t(op), L, std::vector<uint8_t>(e.inHalf.begin() + 8, e.inHalf.end()), e.tail});
    }
    return out;
  }
  void store(GLenum pname, int v) { CALL(table, glPixelStorei)(pname, v); }
};

uint32_t word(const std::vector<uint8_t>& b, size_t at) {
  uint32_t w = 0;
  std::memcpy(&w, b.data() + at, 4);
  return w;
}

// The fields after the tight pixel-store header (swap 0, LSB first 0, no row length or
// skips, alignment 1): target, level, components, width, height, border, format, type.
std::vector<uint32_t> fieldWords(const std::vector<uint8_t>& f) {
  std::vector<uint32_t> w;
  for (size_t at = 0; at + 4 <= f.size(); at += 4) w.push_back(word(f, at));
  return w;
}
const std::vector<uint32_t> kTightStore = {0, 0, 0, 0, 0, 1};
std::vector<uint32_t> storeWords(const std::vector<uint8_t>& f) {
  std::vector<uint32_t> w = fieldWords(f);
  w.resize(6);
  return w;
}

// GL's unpacking, value by value: value k of pixel (x, y) lies at
// skip rows x row distance + (skip pixels + x) x group + y x row distance + k x bytes,
// the row distance being the row length (or width) in groups rounded up to the alignment.
std::vector<uint8_t> unpacked(const std::vector<uint8_t>& source, int width, int height, int components, int bytes,
                              int alignment, int rowLength, int skipRows, int skipPixels, bool swap) {
  const int group = components * bytes;
  const int distance = ((rowLength > 0 ? rowLength : width) * group + alignment - 1) / alignment * alignment;
  std::vector<uint8_t> out;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      for (int k = 0; k < components; ++k) {
        const size_t at = size_t((skipRows + y) * distance + (skipPixels + x) * group + k * bytes);
        for (int i = 0; i < bytes; ++i) out.push_back(source[at + size_t(swap ? bytes - 1 - i : i)]);
      }
  return out;
}

std::vector<uint8_t> pattern(size_t n) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = uint8_t(i * 29u + (i >> 8) * 7u + 3u);
  return v;
}

// Every type under every unpack state, inline: the command reserves the image's
// aligned rows (GL_RGB of bytes four values a pixel) and carries it densely.
TEST_F(TexImage, TheImageIsUnpackedUnderTheUnpackState) {
  struct Type {
    const char* name;
    GLenum format, type;
    int components, bytes;
  } types[] = {
      {"RGB bytes", GL_RGB, GL_UNSIGNED_BYTE, 3, 1},      {"luminance bytes", GL_LUMINANCE, GL_BYTE, 1, 1},
      {"LA shorts", GL_LUMINANCE_ALPHA, GL_SHORT, 2, 2},  {"RGBA ushorts", GL_RGBA, GL_UNSIGNED_SHORT, 4, 2},
      {"alpha ints", GL_ALPHA, GL_INT, 1, 4},             {"RGB uints", GL_RGB, GL_UNSIGNED_INT, 3, 4},
      {"RGBA floats", GL_RGBA, GL_FLOAT, 4, 4},
  };
  struct State {
    const char* name;
    int alignment, rowLength, skipRows, skipPixels;
    bool swap;
  } states[] = {
      {"alignment 1", 1, 0, 0, 0, false}, {"alignment 2", 2, 0, 0, 0, false}, {"alignment 4", 4, 0, 0, 0, false},
      {"alignment 8", 8, 0, 0, 0, false}, {"swap", 4, 0, 0, 0, true},         {"row length", 1, 11, 0, 0, false},
      {"skips", 2, 0, 2, 3, false},       {"all of it", 8, 9, 1, 2, true},
  };
  const int width = 5, height = 3;
  const std::vector<uint8_t> source = pattern(4096);
  for (const Type& t : types)
    for (const State& s : states) {
      SCOPED_TRACE(std::string(t.name) + ", " + s.name);
      store(GL_UNPACK_ALIGNMENT, s.alignment);
      store(GL_UNPACK_ROW_LENGTH, s.rowLength);
      store(GL_UNPACK_SKIP_ROWS, s.skipRows);
      store(GL_UNPACK_SKIP_PIXELS, s.skipPixels);
      store(GL_UNPACK_SWAP_BYTES, s.swap);
      CALL(table, glTexImage2D)(GL_TEXTURE_2D, 2, 3, width, height, 0, t.format, t.type, source.data());
      std::vector<Sent> out = sent();
      ASSERT_EQ(out.size(), 1u);
      EXPECT_FALSE(out[0].large);
      EXPECT_EQ(out[0].opcode, 110);
      const int stored = (t.format == GL_RGB && t.bytes == 1) ? 4 : t.components;
      const int row = (width * stored * t.bytes + s.alignment - 1) / s.alignment * s.alignment;
      EXPECT_EQ(out[0].length, uint32_t(60 + (row * height + 3) / 4 * 4));
      EXPECT_EQ(fieldWords(out[0].fields),
                (std::vector<uint32_t>{0, 0, 0, 0, 0, 1, GL_TEXTURE_2D, 2, 3, width, height, 0, t.format, t.type}));
      std::vector<uint8_t> want = unpacked(source, width, height, t.components, t.bytes, s.alignment, s.rowLength,
                                           s.skipRows, s.skipPixels, s.swap && t.bytes > 1);
      ASSERT_GE(out[0].image.size(), want.size());
      EXPECT_EQ(std::vector<uint8_t>(out[0].image.begin(), out[0].image.begin() + long(want.size())), want);
      for (size_t i = want.size(); i < out[0].image.size(); ++i) ASSERT_EQ(out[0].image[i], 0) << "byte " << i;
    }
}

// Past the half: a large command of L = 64 whose tail is the image. A 64 x 64 RGB
// image of bytes reserves 16,384 bytes, of which the first 12,288 hold its values;
// the unpack state applies there too, and to a 1-D image.
TEST_F(TexImage, LargeImagesTravelOutOfLine) {
  const std::vector<uint8_t> source = pattern(200000);
  CALL(table, glTexImage2D)(GL_TEXTURE_2D, 0, 3, 64, 64, 0, GL_RGB, GL_UNSIGNED_BYTE, source.data());
  std::vector<Sent> out = sent();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_TRUE(out[0].large);
  EXPECT_EQ(out[0].opcode, 110);
  EXPECT_EQ(out[0].length, 64u);
  EXPECT_EQ(fieldWords(out[0].fields),
            (std::vector<uint32_t>{0, 0, 0, 0, 0, 1, GL_TEXTURE_2D, 0, 3, 64, 64, 0, GL_RGB, GL_UNSIGNED_BYTE}));
  ASSERT_EQ(out[0].image.size(), 16384u);
  std::vector<uint8_t> want = unpacked(source, 64, 64, 3, 1, 4, 0, 0, 0, false);
  EXPECT_EQ(std::vector<uint8_t>(out[0].image.begin(), out[0].image.begin() + 12288), want);

  store(GL_UNPACK_ALIGNMENT, 8);
  store(GL_UNPACK_ROW_LENGTH, 70);
  store(GL_UNPACK_SKIP_ROWS, 3);
  store(GL_UNPACK_SKIP_PIXELS, 5);
  store(GL_UNPACK_SWAP_BYTES, 1);
  CALL(table, glTexImage2D)(GL_TEXTURE_2D, 1, 4, 32, 32, 0, GL_RGBA, GL_UNSIGNED_SHORT, source.data());
  out = sent();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_TRUE(out[0].large);
  want = unpacked(source, 32, 32, 4, 2, 8, 70, 3, 5, true);
  ASSERT_EQ(out[0].image.size(), want.size());
  EXPECT_EQ(out[0].image, want);
  EXPECT_EQ(storeWords(out[0].fields), kTightStore);

  store(GL_UNPACK_SWAP_BYTES, 0);
  CALL(table, glTexImage1D)(GL_TEXTURE_1D, 0, 1, 9000, 0, GL_LUMINANCE, GL_UNSIGNED_BYTE, source.data());
  out = sent();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_TRUE(out[0].large);
  EXPECT_EQ(out[0].opcode, 109);
  EXPECT_EQ(fieldWords(out[0].fields),
            (std::vector<uint32_t>{0, 0, 0, 0, 0, 1, GL_TEXTURE_1D, 0, 1, 9000, 1, 0, GL_LUMINANCE, GL_UNSIGNED_BYTE}));
  want = unpacked(source, 9000, 1, 1, 1, 8, 70, 3, 5, false);
  ASSERT_EQ(out[0].image.size(), 9000u);
  EXPECT_EQ(out[0].image, want);
}

// The largest inline command and the next size up, for both commands.
TEST_F(TexImage, InlineUpToTheLargestCommand) {
  const std::vector<uint8_t> source = pattern(20000);
  store(GL_UNPACK_ALIGNMENT, 1);
  // 60 + 8060 = 8120, the half's largest inline command.
  CALL(table, glTexImage1D)(GL_TEXTURE_1D, 0, 1, 8060, 0, GL_ALPHA, GL_UNSIGNED_BYTE, source.data());
  CALL(table, glTexImage1D)(GL_TEXTURE_1D, 0, 1, 8061, 0, GL_ALPHA, GL_UNSIGNED_BYTE, source.data());
  CALL(table, glTexImage2D)(GL_TEXTURE_2D, 0, 1, 2015, 4, 0, GL_ALPHA, GL_UNSIGNED_BYTE, source.data());
  CALL(table, glTexImage2D)(GL_TEXTURE_2D, 0, 1, 2016, 4, 0, GL_ALPHA, GL_UNSIGNED_BYTE, source.data());
  std::vector<Sent> out = sent();
  ASSERT_EQ(out.size(), 4u);
  EXPECT_FALSE(out[0].large);
  EXPECT_EQ(out[0].length, 8120u);
  EXPECT_TRUE(out[1].large);
  EXPECT_EQ(out[1].image.size(), 8064u);  // rounded up to a word
  EXPECT_FALSE(out[2].large);
  EXPECT_EQ(out[2].length, 8120u);
  EXPECT_TRUE(out[3].large);
  EXPECT_EQ(std::vector<uint8_t>(out[1].image.begin(), out[1].image.begin() + 8061),
            std::vector<uint8_t>(source.begin(), source.begin() + 8061));
}

// GL_BITMAP images go through the bitmap packer: rows of whole bytes, MSB first, the
// bits past each row cleared; LSB first and skips within a byte as GL reads them.
TEST_F(TexImage, BitmapsArePackedToWholeBytes) {
  const std::vector<uint8_t> source = pattern(256);
  store(GL_UNPACK_LSB_FIRST, 1);
  store(GL_UNPACK_SKIP_PIXELS, 3);
  CALL(table, glTexImage2D)(GL_TEXTURE_2D, 0, 1, 9, 3, 0, GL_COLOR_INDEX, GL_BITMAP, source.data());
  std::vector<Sent> out = sent();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].length, 60u + 3 * 4);  // rows of 2 bytes reserved at alignment 4
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 16; ++x) {
      const int bit = 3 + x;
      const bool want = x < 9 && ((source[size_t(y * 4 + bit / 8)] >> (bit % 8)) & 1);
      const bool got = (out[0].image[size_t(y * 2 + x / 8)] >> (7 - x % 8)) & 1;
      ASSERT_EQ(got, want) << x << ", " << y;
    }
}

// glBitmap: the six arguments after the tight header, then the bitmap. 9 x 9 with LSB
// first at alignment 4 is an 88-byte command holding two dense bytes a row, reversed
// to MSB first, the low 7 bits of the second cleared; a bitmap past the half goes out
// of line with L = 56, and a negative size goes without image for the server to judge.
TEST_F(TexImage, BitmapCommandsCarryTheirBitsMsbFirst) {
  std::vector<uint8_t> source = pattern(4096);
  store(GL_UNPACK_LSB_FIRST, 1);
  CALL(table, glBitmap)(9, 9, 1.5f, -2.0f, 10.0f, 0.25f, source.data());
  std::vector<Sent> out = sent();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_FALSE(out[0].large);
  EXPECT_EQ(out[0].opcode, 5);
  EXPECT_EQ(out[0].length, 88u);
  std::vector<uint8_t> body = out[0].fields;
  body.insert(body.end(), out[0].image.begin(), out[0].image.end());
  std::vector<uint32_t> words = fieldWords(body);
  words.resize(12);
  EXPECT_EQ(words, (std::vector<uint32_t>{0, 0, 0, 0, 0, 1, 9, 9, std::bit_cast<uint32_t>(1.5f),
                                          std::bit_cast<uint32_t>(-2.0f), std::bit_cast<uint32_t>(10.0f),
                                          std::bit_cast<uint32_t>(0.25f)}));
  auto reversed = [](uint8_t v) {
    uint8_t r = 0;
    for (int i = 0; i < 8; ++i) r = uint8_t(r | (((v >> i) & 1) << (7 - i)));
    return r;
  };
  for (size_t y = 0; y < 9; ++y) {
    EXPECT_EQ(body[48 + 2 * y], reversed(source[4 * y])) << y;
    EXPECT_EQ(body[49 + 2 * y], reversed(source[4 * y + 1]) & 0x80) << y;
  }
  for (size_t i = 48 + 18; i < body.size(); ++i) EXPECT_EQ(body[i], 0) << i;
  store(GL_UNPACK_LSB_FIRST, 0);

  std::vector<uint8_t> big = pattern(128 * 1024);
  CALL(table, glBitmap)(1024, 1000, 0, 0, 1, 0, big.data());
  out = sent();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_TRUE(out[0].large);
  EXPECT_EQ(out[0].opcode, 5);
  EXPECT_EQ(out[0].length, 56u);
  EXPECT_EQ(storeWords(out[0].fields), kTightStore);
  EXPECT_EQ(fieldWords(out[0].fields)[6], 1024u);
  ASSERT_EQ(out[0].image.size(), 128000u);
  EXPECT_EQ(out[0].image, std::vector<uint8_t>(big.begin(), big.begin() + 128000));

  CALL(table, glBitmap)(-3, 4, 0, 0, 0, 0, source.data());
  out = sent();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].length, 52u);
  EXPECT_EQ(int32_t(fieldWords(out[0].fields)[6]), -3);
}

// Nothing to unpack: an empty or unknown image goes as the fixed part alone, with its
// pixel-store header, for the server to judge; no source is read.
TEST_F(TexImage, EmptyAndUnknownImagesGoWithoutImage) {
  struct Row {
    const char* name;
    int width, height;
    GLenum format, type;
  } rows[] = {{"width 0", 0, 4, GL_RGB, GL_UNSIGNED_BYTE},
              {"negative height", 4, -2, GL_RGB, GL_UNSIGNED_BYTE},
              {"unknown format", 4, 4, 0x1234, GL_UNSIGNED_BYTE},
              {"unknown type", 4, 4, GL_RGB, 0x1410}};
  for (const Row& r : rows) {
    CALL(table, glTexImage2D)(GL_TEXTURE_2D, 0, 3, r.width, r.height, 0, r.format, r.type, nullptr);
    std::vector<Sent> out = sent();
    ASSERT_EQ(out.size(), 1u) << r.name;
    EXPECT_EQ(out[0].length, 60u) << r.name;
    EXPECT_EQ(storeWords(out[0].fields), kTightStore) << r.name;
    EXPECT_EQ(error(), GLenum(GL_NO_ERROR)) << r.name;
  }
}

// The client's errors: inside Begin/End, a block that cannot be made, and sizes whose
// 32-bit product wraps (2^31 x 2^31 x 16 bytes): GL_OUT_OF_MEMORY, nothing of the image
// sent, and the commands around it arrive as they were.
TEST_F(TexImage, ErrorsSendNothing) {
  const std::vector<uint8_t> source = pattern(20000);
  CALL(table, glBegin)(GL_TRIANGLES);
  CALL(table, glVertex2f)(0, 0);
  CALL(table, glTexImage2D)(GL_TEXTURE_2D, 0, 3, 2, 2, 0, GL_RGB, GL_UNSIGNED_BYTE, source.data());
  CALL(table, glEnd)();
  for (const Sent& s : sent()) EXPECT_NE(s.opcode, 110u);
  EXPECT_EQ(error(), GLenum(GL_INVALID_OPERATION));

  struct Row {
    const char* name;
    std::function<void()> call;
  } rows[] = {
      {"no block", [&] {
         win32::failLocalAlloc(1);
         CALL(table, glTexImage2D)(GL_TEXTURE_2D, 0, 3, 64, 64, 0, GL_RGB, GL_UNSIGNED_BYTE, source.data());
         win32::failLocalAlloc(0);
       }},
      {"2^66 bytes", [&] {
         CALL(table, glTexImage2D)(GL_TEXTURE_2D, 0, 4, 0x7fffffff, 0x7fffffff, 0, GL_RGBA, GL_FLOAT, source.data());
       }},
      {"2^32 bytes", [&] {
         CALL(table, glTexImage2D)(GL_TEXTURE_2D, 0, 4, 0x10000, 0x4000, 0, GL_RGBA, GL_UNSIGNED_BYTE, source.data());
       }},
  };
  for (const Row& r : rows) {
    CALL(table, glPointSize)(3);
    r.call();
    CALL(table, glPointSize)(4);
    std::vector<Sent> out = sent();
    ASSERT_EQ(out.size(), 2u) << r.name;
    EXPECT_EQ(out[0].opcode, 100u) << r.name;
    EXPECT_EQ(out[1].opcode, 100u) << r.name;
    EXPECT_EQ(error(), GLenum(GL_OUT_OF_MEMORY)) << r.name;
  }
}

// The reserved sizes of the image commands.
TEST(ImageBytes, RowsOfTheAlignmentAndFourBytesForRgbBytes) {
  struct Row {
    uint32_t alignment;
    int64_t width, height;
    uint32_t format, type;
    uint64_t bytes;
  } rows[] = {
      {4, 64, 64, GL_RGB, GL_UNSIGNED_BYTE, 16384},  {1, 3, 2, GL_RGB, GL_SHORT, 36},
      {4, 3, 2, GL_RGB, GL_SHORT, 40},              {8, 3, 2, GL_LUMINANCE, GL_UNSIGNED_BYTE, 16},
      {2, 3, 3, GL_LUMINANCE_ALPHA, GL_BYTE, 18},    {4, 32, 32, GL_COLOR_INDEX, GL_BITMAP, 128},
      {8, 32, 32, GL_COLOR_INDEX, GL_BITMAP, 256},   {4, 9, 9, GL_COLOR_INDEX, GL_BITMAP, 36},
      {1, 9, 1, GL_RGB, GL_BITMAP, 6},               {4, 0, 5, GL_RGBA, GL_FLOAT, 0},
      {4, 5, -1, GL_RGBA, GL_FLOAT, 0},              {4, 2, 2, 0x1234, GL_FLOAT, 0},
      {4, 0x7fffffff, 0x7fffffff, GL_RGBA, GL_FLOAT, UINT64_MAX},
      {1, 0x10000, 0x10000, GL_RGBA, GL_UNSIGNED_BYTE, uint64_t(1) << 34},
  };
  for (const Row& r : rows)
    EXPECT_EQ(qxglclt::imageBytes(r.alignment, r.width, r.height, r.format, r.type), r.bytes)
        << r.width << " x " << r.height << " format " << std::hex << r.format << " type " << r.type;
}

}  // namespace
}  // namespace clienttest
