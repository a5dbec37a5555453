// Pixel-store layouts: the unpacker and the packer against one model that places every
// element, and every bit of a bitmap, of a client image by GL's rules, one at a time.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/probe.h"
#include "glpixelstore.h"

namespace {

constexpr uint32_t kUByte = 0x1401, kUShort = 0x1403, kUInt = 0x1405, kFloat = 0x1406, kBitmap = 0x1A00;

// Alignment starts at 4, GL's own initial value, so a case that names no alignment gets rows
// padded to 4 bytes.
struct Store {
  uint8_t swap = 0, lsb = 0;
  int32_t rowLength = 0, skipRows = 0, skipPixels = 0, alignment = 4;
};

struct Case {
  std::string name;
  // `elementBytes` is 0 for bitmaps, whose sizes are worked out in bits.
  uint32_t type, components, elementBytes;
  int32_t width, height;
  Store store;
  bool tight;  // the client image is the tight one: no copy is made
};

// GL's placement: component c of pixel i in row j of the client image.
struct Model {
  // Held by reference, so the case must outlive its model.
  const Case& k;
  bool bitmap() const { return k.type == kBitmap; }
  int64_t alignment() const {
    const int32_t a = k.store.alignment;
    return a == 1 || a == 2 || a == 4 || a == 8 ? a : 1;  // any other counts as 1
  }
  // Bytes from one client row to the next: 3 RGB pixels are 9 bytes, or 12 at alignment 4. A row
  // length of 0 means the width. One below the width is taken as it is, which makes rows overlap.
  int64_t stride() const {
    const int64_t length = k.store.rowLength > 0 ? k.store.rowLength : k.width;
    const int64_t bytes = bitmap() ? (length * k.components + 7) / 8 : length * k.components * k.elementBytes;
    return (bytes + alignment() - 1) / alignment() * alignment();
  }
  // Counts components, or bits of a bitmap, from the start of the row, with no bound at the row
  // length. With length 2, alignment 1 and 3 skipped pixels of one byte, row 0 starts at byte 3,
  // among the bytes of row 1.
  int64_t index(int64_t i, int64_t c) const { return (k.store.skipPixels + i) * k.components + c; }
  int64_t byteOf(int64_t i, int64_t j, int64_t c) const {
    const int64_t row = (k.store.skipRows + j) * stride();
    return bitmap() ? row + index(i, c) / 8 : row + index(i, c) * k.elementBytes;
  }
  int bitOf(int64_t i, int64_t c) const {
    // The first pixel of a byte is bit 7, or bit 0 when the least significant bit comes first.
    const int64_t p = index(i, c) % 8;
    return int(k.store.lsb ? p : 7 - p);
  }
  // The client bytes up to the last element's.
  int64_t extent() const {
    // The last row counts no padding: 3 x 2 RGB bytes at alignment 4 end at 12 + 9 = 21, not 24.
    // This exact end is the shortest data the unpacker must accept.
    int64_t end = 0;
    forEach([&](int64_t i, int64_t j, int64_t c) {
      end = std::max(end, byteOf(i, j, c) + (bitmap() ? 1 : k.elementBytes));
    });
    return end;
  }
  // The tight image: rows of whole bytes for bitmaps, most significant bit first.
  int64_t tightRow() const {
    return bitmap() ? (int64_t(k.width) * k.components + 7) / 8 : int64_t(k.width) * k.components * k.elementBytes;
  }
  int64_t tightBytes() const { return tightRow() * k.height; }
  int64_t tightByte(int64_t i, int64_t j, int64_t c) const {
    const int64_t p = i * k.components + c;
    return j * tightRow() + (bitmap() ? p / 8 : p * k.elementBytes);
  }
  int tightBit(int64_t i, int64_t c) const { return int(7 - (i * k.components + c) % 8); }
  // Swapping reverses the bytes inside one element, so it means nothing for one-byte elements or
  // for bits.
  bool swapped() const { return k.store.swap && k.elementBytes > 1 && !bitmap(); }
  template <class F>
  void forEach(F f) const {
    // Goes row by row from the first. Where rows overlap, a later element lands on an earlier one,
    // so this order decides what pack() leaves there.
    for (int64_t j = 0; j < k.height; ++j)
      for (int64_t i = 0; i < k.width; ++i)
        for (int64_t c = 0; c < k.components; ++c) f(i, j, c);
  }

  std::vector<uint8_t> unpack(const std::vector<uint8_t>& client) const {
    // Starting from zeros matters: bits are ORed in, and the unused bits at the end of a bitmap
    // row must come out as 0.
    std::vector<uint8_t> out(size_t(tightBytes()), 0);
    forEach([&](int64_t i, int64_t j, int64_t c) {
      if (bitmap()) {
        const int bit = (client[size_t(byteOf(i, j, c))] >> bitOf(i, c)) & 1;
        out[size_t(tightByte(i, j, c))] |= uint8_t(bit << tightBit(i, c));
        return;
      }
      for (int64_t b = 0; b < k.elementBytes; ++b) {
        const int64_t from = swapped() ? k.elementBytes - 1 - b : b;
        out[size_t(tightByte(i, j, c) + b)] = client[size_t(byteOf(i, j, c) + from)];
      }
    });
    return out;
  }
  // The client bytes of a tight image, and which of their bits an element covers.
  void pack(const std::vector<uint8_t>& tight, size_t size, std::vector<uint8_t>* client,
            std::vector<uint8_t>* cover) const {
    // `size` is the length of the packer's block, which can be longer than the extent because it
    // may hold the last row's padding.
    client->assign(size, 0);
    cover->assign(size, 0);
    forEach([&](int64_t i, int64_t j, int64_t c) {
      if (bitmap()) {
        const int bit = (tight[size_t(tightByte(i, j, c))] >> tightBit(i, c)) & 1;
        uint8_t& d = (*client)[size_t(byteOf(i, j, c))];
        // The bit is cleared before it is set, so where rows overlap the later value replaces the
        // earlier one instead of being ORed with it.
        d = uint8_t((d & ~(1 << bitOf(i, c))) | (bit << bitOf(i, c)));
        (*cover)[size_t(byteOf(i, j, c))] |= uint8_t(1 << bitOf(i, c));
        return;
      }
      for (int64_t b = 0; b < k.elementBytes; ++b) {
        const int64_t to = swapped() ? k.elementBytes - 1 - b : b;
        (*client)[size_t(byteOf(i, j, c) + to)] = tight[size_t(tightByte(i, j, c) + b)];
        (*cover)[size_t(byteOf(i, j, c) + to)] = 0xFF;
      }
    });
  }
};

// `tight` is stated by hand and not worked out by the model, so the tests check the choice between
// copying and passing through separately. RGB bytes 3 wide need a copy at alignment 4 (9 padded to
// 12) but none at alignment 1.
Case colour(std::string name, uint32_t type, uint32_t components, uint32_t elementBytes, int32_t w, int32_t h,
            Store s, bool tight = false) {
  return {std::move(name), type, components, elementBytes, w, h, s, tight};
}

// The names become test names, which GoogleTest wants unique and free of punctuation. The loops at
// the end therefore build them from width, skip and bit order, for 10 * 5 * 2 = 100 further
// bitmaps.
std::vector<Case> cases() {
  std::vector<Case> v = {
      colour("rgbaTightAlign4", kUByte, 4, 1, 3, 2, {}, true),
      colour("rgbAlign4", kUByte, 3, 1, 3, 2, {}),
      colour("rgbAlign1", kUByte, 3, 1, 3, 2, {.alignment = 1}, true),
      colour("rgbAlign2", kUByte, 3, 1, 3, 3, {.alignment = 2}),
      colour("rgbAlign8", kUByte, 3, 1, 5, 3, {.alignment = 8}),
      colour("alignment3CountsAs1", kUByte, 3, 1, 3, 2, {.alignment = 3}, true),
      colour("rowLengthAndSkips", kUByte, 1, 1, 5, 3, {.rowLength = 9, .skipRows = 2, .skipPixels = 3}),
      colour("skipPixelsOnly", kUByte, 2, 1, 4, 2, {.skipPixels = 1, .alignment = 1}),
      colour("skipRowsOnly", kUByte, 1, 1, 4, 2, {.skipRows = 3}),
      colour("rowLengthBelowWidth", kUByte, 1, 1, 4, 3, {.rowLength = 2, .alignment = 1}),
      colour("rowPastTheRowLength", kUByte, 1, 1, 2, 3, {.rowLength = 2, .skipPixels = 3, .alignment = 1}),
      colour("ushortTight", kUShort, 2, 2, 3, 2, {.alignment = 2}, true),
      colour("ushortSwap", kUShort, 2, 2, 3, 2, {.swap = 1, .alignment = 2}),
      colour("ushortSwapSkips", kUShort, 1, 2, 3, 2, {.swap = 1, .rowLength = 5, .skipRows = 1, .skipPixels = 1,
                                                       .alignment = 8}),
      colour("uintSwap", kUInt, 1, 4, 4, 3, {.swap = 1}),
      colour("floatRgbRowLength", kFloat, 3, 4, 2, 2, {.rowLength = 3}),
      colour("ubyteSwapChangesNothing", kUByte, 2, 1, 3, 2, {.swap = 1, .alignment = 1}, true),
      colour("bitmapTightAlign1", kBitmap, 1, 0, 16, 3, {.alignment = 1}, true),
      colour("bitmapTightAlign4", kBitmap, 1, 0, 32, 2, {}, true),
      colour("bitmapRowsPadded", kBitmap, 1, 0, 10, 3, {}),
      colour("bitmapRowLengthSkipRows", kBitmap, 1, 0, 9, 2, {.rowLength = 30, .skipRows = 2, .alignment = 2}),
      colour("bitmapAlign8", kBitmap, 1, 0, 13, 2, {.skipPixels = 5, .alignment = 8}),
      colour("bitmapLsbTight", kBitmap, 1, 0, 16, 2, {.lsb = 1, .alignment = 1}),
      colour("bitmapRowPastTheRowLength", kBitmap, 1, 0, 6, 3, {.rowLength = 4, .skipPixels = 5, .alignment = 1}),
  };
  // Every bit offset, with rows that end inside, at and past a byte.
  for (int32_t skip = 0; skip <= 9; ++skip)
    for (int32_t width : {1, 7, 8, 10, 17})
      for (uint8_t lsb : {0, 1})
        v.push_back(colour("bitmapW" + std::to_string(width) + "Skip" + std::to_string(skip) + (lsb ? "Lsb" : "Msb"),
                           kBitmap, 1, 0, width, 2, {.lsb = lsb, .skipPixels = skip, .alignment = 1},
                           skip == 0 && !lsb));
  return v;
}

PixelStoreRecord recordOf(const Store& s) {
  return {s.swap, s.lsb, 0, 0, s.rowLength, s.skipRows, s.skipPixels, s.alignment};
}

std::vector<uint8_t> noise(size_t n, uint32_t seed) {
  // The seed is fixed, so a failing case gets the same bytes on every run.
  std::mt19937 g(seed);
  std::vector<uint8_t> v(n);
  for (uint8_t& b : v) b = uint8_t(g());
  return v;
}

// A context of its own with the server-only block that holds its pixel-store records.
class PixelStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ctx.reset(new ServerContext{});
    ctx->serverOnly = &block;
    // The block starts as zeros, and 0 is not GL's initial alignment, so each record is given 4.
    for (PixelStoreRecord& r : block.pixelStore) r.alignment = 4;
    // TearDown expects the same count of live blocks, so a test has to release every copy it is
    // given.
    before = engine::poolUsage(GL_POOL_TAG).liveBlocks;
  }
  void TearDown() override { EXPECT_EQ(engine::poolUsage(GL_POOL_TAG).liveBlocks, before); }
  uint32_t unpack(const Case& k, const std::vector<uint8_t>& src, uint64_t bytes, const void** image,
                  uint32_t force = 0) {
    // Record 0 is the unpack state and record 1 the pack state. It is written anew for each call
    // because the unpacker can change it.
    block.pixelStore[0] = recordOf(k.store);
    return glUnpackImage(ctx.get(), k.width, k.height, k.type, k.components, k.elementBytes, src.data(), bytes,
                         image, force);
  }
  static void release(const void* image, const void* source) {
    // Without a copy the image is the source itself, and freeing it would hand a vector's memory
    // to GLfree.
    if (image != source) GLfree(const_cast<void*>(image));
  }
  std::unique_ptr<ServerContext> ctx;
  ServerOnlyBlock block{};
  size_t before = 0;
};

class Layouts : public PixelStoreTest, public ::testing::WithParamInterface<Case> {};

TEST_P(Layouts, UnpackGivesTheModelsTightImageAndRefusesShortData) {
  const Case& k = GetParam();
  const Model m{k};
  std::vector<uint8_t> client = noise(size_t(m.extent()), 7);
  const std::vector<uint8_t> want = m.unpack(client);
  const void* image = nullptr;
  ASSERT_EQ(unpack(k, client, client.size(), &image), 0u);
  // Equal pointers mean that no copy was made.
  EXPECT_EQ(image == client.data(), k.tight);
  const auto* got = static_cast<const uint8_t*>(image);
  EXPECT_EQ(std::vector<uint8_t>(got, got + want.size()), want);
  release(image, client.data());
  // One byte short of the layout: refused, nothing made.
  image = nullptr;
  EXPECT_EQ(unpack(k, client, client.size() - 1, &image), kImageBeyondData);
  // A refusal leaves the source pointer here, not the null set above, so there is nothing to free.
  EXPECT_EQ(image, client.data());
}

TEST_P(Layouts, PackPutsEveryElementWhereTheModelDoesAndNothingElse) {
  const Case& k = GetParam();
  const Model m{k};
  // Bits past a bitmap row's end are noise too: they must not reach the client.
  const std::vector<uint8_t> tight = noise(size_t(m.tightBytes()), 11);
  block.pixelStore[1] = recordOf(k.store);
  const void* data = nullptr;
  uint32_t bytes = 0;
  // Bitmaps go to the packer with an element size of 1, whereas unpack() passes the case's 0.
  ASSERT_EQ(glPackImage(ctx.get(), k.width, k.height, k.type, k.components, m.bitmap() ? 1 : k.elementBytes,
                        tight.data(), &data, &bytes, 0),
            0u);
  EXPECT_EQ(data == tight.data(), k.tight);
  // The packer counts whole rows, so 3 x 2 RGB bytes at alignment 4 may take 24 bytes where the
  // extent is 21.
  ASSERT_GE(int64_t(bytes), m.extent()) << "the block holds every row";
  std::vector<uint8_t> want, cover;
  m.pack(tight, bytes, &want, &cover);
  const auto* got = static_cast<const uint8_t*>(data);
  for (uint32_t b = 0; b < bytes; ++b) {
    // Only the bits an element covers are compared with the model. In a copy the others must be 0,
    // but a tight image handed straight back keeps its noise past the row ends, so that check is
    // left out for it.
    EXPECT_EQ(got[b] & cover[b], want[b] & cover[b]) << "byte " << b;
    if (data != tight.data()) {
      EXPECT_EQ(got[b] & ~cover[b], 0) << "uncovered byte " << b;
    }
  }
  release(data, tight.data());
}

INSTANTIATE_TEST_SUITE_P(Cases, Layouts, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return info.param.name; });

// A 10 x 1 bitmap skipping 3 pixels takes source bits 3..12; the second byte keeps
// only its two high bits.
TEST_F(PixelStoreTest, ABitmapSkippingThreePixelsTakesBitsThreeToTwelve) {
  const Case k = colour("", kBitmap, 1, 0, 10, 1, {.skipPixels = 3, .alignment = 1});
  // From bit 3 on these read 1 0011 and 0101 1, which regrouped is 1001 1010 11.
  const std::vector<uint8_t> src = {0xB3, 0x5C};  // 1011 0011, 0101 1100
  const void* image = nullptr;
  ASSERT_EQ(unpack(k, src, src.size(), &image), 0u);
  const auto* got = static_cast<const uint8_t*>(image);
  EXPECT_EQ(got[0], 0x9A);  // 1001 1010
  EXPECT_EQ(got[1], 0xC0);  // 11
  release(image, src.data());
}

// Swapping one-byte elements changes nothing and clears the record's flag; an
// alignment outside 1, 2, 4, 8 is stored back as 1.
TEST_F(PixelStoreTest, RecordsAreMendedWhereTheyCannotApply) {
  // One row of 3 two-component pixels is 6 bytes, tight once the alignment counts as 1, so no copy
  // is made in spite of the swap flag.
  const std::vector<uint8_t> src = {1, 2, 3, 4, 5, 6};
  const void* image = nullptr;
  ASSERT_EQ(unpack(colour("", kUByte, 2, 1, 3, 1, {.swap = 1, .alignment = 3}), src, src.size(), &image), 0u);
  EXPECT_EQ(image, src.data());
  EXPECT_EQ(block.pixelStore[0].swapBytes, 0u);
  EXPECT_EQ(block.pixelStore[0].alignment, 1);
  block.pixelStore[1] = recordOf({.swap = 1, .alignment = 5});
  const void* data = nullptr;
  uint32_t bytes = 0;
  // Alignment 5 counts as 1, so two rows of 3 bytes are 6 bytes and the source itself is handed
  // back.
  ASSERT_EQ(glPackImage(ctx.get(), 3, 2, kUByte, 1, 1, src.data(), &data, &bytes, 0), 0u);
  EXPECT_EQ(data, src.data());
  EXPECT_EQ(bytes, 6u);
  EXPECT_EQ(block.pixelStore[1].swapBytes, 0u);
  EXPECT_EQ(block.pixelStore[1].alignment, 1);
}

// A forced copy of a tight image is a block of its bytes, a tight bitmap's row ends
// cleared.
TEST_F(PixelStoreTest, AForcedCopyIsABlockOfTheTightBytes) {
  // A row is 12 bits in 2 bytes, so the low 4 bits of each second byte are unused and 0xFF becomes
  // 0xF0 in the copy.
  const std::vector<uint8_t> src = {0xFF, 0xFF, 0x81, 0xFF};
  const void* image = nullptr;
  ASSERT_EQ(unpack(colour("", kBitmap, 1, 0, 12, 2, {.alignment = 1}), src, src.size(), &image, 1), 0u);
  ASSERT_NE(image, src.data());
  const auto* got = static_cast<const uint8_t*>(image);
  EXPECT_EQ(std::vector<uint8_t>(got, got + 4), (std::vector<uint8_t>{0xFF, 0xF0, 0x81, 0xF0}));
  release(image, src.data());
}

// Layouts past any image are refused before anything is read or allocated: sizes are
// 64-bit and saturate, skips before the data are refused.
TEST_F(PixelStoreTest, LayoutsPastAnyImageAreRefusedWithoutReading) {
  const std::vector<uint8_t> small(64, 0);
  // 2^15 x 2^17 one-byte pixels are 2^32 bytes, which is 0 in 32 bits and would seem to fit the 64
  // given. With all three values at their largest, rows about 2^35 bytes apart are skipped about
  // 2^31 times, which passes 64 bits.
  struct Row {
    const char* name;
    Case k;
    uint32_t result;
  } rows[] = {
      {"2^38 bytes", colour("", kUInt, 4, 4, 65536, 65537, {}), kImageBeyondData},
      {"skips at the end of 64 bits",
       colour("", kUInt, 4, 4, 1, 1, {.rowLength = 0x7FFFFFFF, .skipRows = 0x7FFFFFFF, .skipPixels = 0x7FFFFFFF}),
       kImageBeyondData},
      {"negative skip rows", colour("", kUByte, 1, 1, 1, 1, {.skipRows = -1}), kImageBeyondData},
      {"negative skip pixels", colour("", kBitmap, 1, 0, 1, 1, {.skipPixels = -9}), kImageBeyondData},
      {"2^32 bytes", colour("", kUByte, 1, 1, 1 << 15, 1 << 17, {.alignment = 1}),
       kImageBeyondData},
  };
  for (const Row& r : rows) {
    const void* image = nullptr;
    EXPECT_EQ(unpack(r.k, small, small.size(), &image), r.result) << r.name;
    EXPECT_EQ(image, small.data()) << r.name;
  }
  // Overlapping rows need little data but a tight image past the limit.
  std::vector<uint8_t> overlap((1 << 16) + (1 << 16), 0);
  // Rows 1 byte apart end at 65535 + 65536 = 131071, within the 131072 bytes given, so the data
  // check passes. The tight image would be 2^32 bytes, hence the out-of-memory result.
  const void* image = nullptr;
  EXPECT_EQ(unpack(colour("", kUByte, 1, 1, 1 << 16, 1 << 16, {.rowLength = 1, .alignment = 1}), overlap,
                   overlap.size(), &image),
            GL_OUT_OF_MEMORY);
  // A pack whose skipped rows pass the limit.
  block.pixelStore[1] = recordOf({.skipRows = 0x7FFFFFFF});
  const void* data = nullptr;
  // Starts at 7 so that the 0 found afterwards must have been written by the failing call. Rows of
  // 4 bytes after 2^31 - 1 skipped ones come to 2^33 bytes.
  uint32_t bytes = 7;
  EXPECT_EQ(glPackImage(ctx.get(), 4, 1, kUByte, 1, 1, small.data(), &data, &bytes, 0), GL_OUT_OF_MEMORY);
  EXPECT_EQ(bytes, 0u);
}

// 3 x 2 RGBA floats are 6 * 16 = 96 bytes, and 2^30 x 4 of them are 2^36, which needs the 64-bit
// result. A negative width gives 0. A format and type that do not exist count as 4 bytes a pixel,
// so 4 x 4 gives 64.
TEST(GlImageSize, IsTheTightImageOfAFormatAndType) {
  struct Row {
    int32_t width, height;
    uint32_t format, type;
    uint64_t bytes;
  } rows[] = {
      {3, 2, 0x1907, kUByte, 18},           {3, 2, 0x1908, kFloat, 96},
      {10, 3, 0x1900, kBitmap, 6},          {10, 3, 0x1907, kBitmap, 18},
      {5, 1, 0x190A, kUShort, 20},          {1 << 30, 4, 0x1908, kFloat, uint64_t(1) << 36},
      {-1, 4, 0x1908, kUByte, 0},           {4, 4, 0x1234, 0x1234, 64},
  };
  for (const Row& r : rows) EXPECT_EQ(glImageSize(r.width, r.height, r.format, r.type), r.bytes) << r.format;
}

}  // namespace
