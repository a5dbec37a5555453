// The raster-operation compiler run on the board against the truth table of every
// ROP3, its class words and mix codes, and the board-side 1-bit read-back.
#include <gtest/gtest.h>

#include <ostream>
#include <random>
#include <vector>

#include "board2d.h"
#include "engine/draw.h"
#include "heap.h"
#include "hw/qxpacket.h"
#include "qx2queue.h"
#include "qx2rop.h"

namespace {

using qxtest::Board2D;

// Both sides work from the truth table alone: the class word's three operand bits must agree with
// the engine's dependency tests for each of the 256 codes. Adding 0xAB00 leaves the low byte
// unchanged, so the whole class word has to stay equal.
TEST(RopClass, OperandBitsFollowTheTruthTable) {
  for (ULONG rop = 0; rop < 256; ++rop) {
    SCOPED_TRACE(rop);
    ULONG cls = GetRopClass(rop);
    EXPECT_EQ((cls & ROPCLASS_SOURCE) != 0, engine::ropUsesSource(BYTE(rop)));
    EXPECT_EQ((cls & ROPCLASS_PATTERN) != 0, engine::ropUsesPattern(BYTE(rop)));
    EXPECT_EQ((cls & ROPCLASS_DEST) != 0, engine::ropUsesDest(BYTE(rop)));
    EXPECT_EQ(GetRopClass(rop | 0xAB00), cls) << "only the low byte counts";
  }
  // The two constant operations depend on no operand, so the three bits tested above are clear in
  // both. Their class words still differ, and code that tells the two constants apart would break
  // if either value moved.
  EXPECT_EQ(GetRopClass(0x00), 0x0041u);
  EXPECT_EQ(GetRopClass(0xFF), 0x0081u);
}

TEST(RopClass, MixCodesNameTheirRop3) {
  // Indexed by mix - 1. No entry depends on the source: S is bit 1 of the truth-table index, so
  // bits that differ just in S are equal. 0x05, for example, sets bits 0 and 2, which are both P =
  // 0, D = 0.
  const BYTE want[16] = {0x00, 0x05, 0x0A, 0x0F, 0x50, 0x55, 0x5A, 0x5F,
                         0xA0, 0xA5, 0xAA, 0xAF, 0xF0, 0xF5, 0xFA, 0xFF};
  // Mixes start at 1. The masked form changes just the last one, where 16 & 0xF is 0 and must
  // still give 0xFF.
  for (ULONG mix = 1; mix <= 16; ++mix) {
    SCOPED_TRACE(mix);
    EXPECT_EQ(MixRop3(mix), want[mix - 1]);
    EXPECT_EQ(MixRop3(mix & 0xF), want[mix - 1]) << "16 given as its low four bits";
    EXPECT_EQ(GetMixRopClass(mix), GetRopClass(want[mix - 1]));
    ULONG a[8], b[8];
    // The mix entry point has to produce the same program as the ROP3 it stands for, given the
    // same registers and final word. The lengths are asserted first, because the loop reads both
    // arrays up to na.
    ULONG na = BuildMixAluWords(nullptr, a, mix, 5, 4, 10, 0x500);
    ULONG nb = BuildRopAluWords(nullptr, b, want[mix - 1], 5, 4, 10, 0x500);
    ASSERT_EQ(na, nb);
    for (ULONG i = 0; i < na; ++i) EXPECT_EQ(a[i], b[i]);
  }
}

// Words the board-to-board copies and the fills are known to send.
TEST(RopCompiler, KnownPrograms) {
  // The last program word carries the bits of final: 0x500 puts 5 into bits 8 to 11. Earlier words
  // of a longer program name another register there, as 0x00045101 does before 0x00010503.
  struct Case {
    ULONG rop, d, s, p, final;
    std::vector<ULONG> words;
  };
  // The one-word rows explain the longer ones. 0x44 is S & ~D: 0x00040104 copies register 4 to 1
  // as row 0xCC copies, 0x00050003 puts the complement of register 5 into 0 as row 0x33 does, and
  // 0x00010500 ANDs registers 1 and 0 into 5.
  const Case cases[] = {
      {0xCC, 5, 4, 10, 0x500, {0x00040504}},
      {0x66, 5, 4, 10, 0x500, {0x00045502}},
      {0x88, 5, 4, 10, 0x500, {0x00045500}},
      {0xEE, 5, 4, 10, 0x500, {0x00045501}},
      {0x33, 5, 4, 10, 0x500, {0x00040503}},
      {0x55, 5, 4, 10, 0x500, {0x00050503}},
      {0x00, 5, 4, 10, 0x500, {0x000A0504}},
      {0xFF, 5, 4, 10, 0x500, {0x000B0504}},
      {0x11, 5, 4, 10, 0x500, {0x00045101, 0x00010503}},
      {0xBB, 5, 4, 10, 0x500, {0x00040103, 0x00051501}},
      {0x44, 5, 4, 10, 0x500, {0x00040104, 0x00050003, 0x00010500}},
      {0xB8, 5, 4, 10, 0x500, {0x00045100, 0x00040003, 0x000A0000, 0x00010501}},
      {0x5A, 4, 0, 12, 0x400, {0x000C4402}},
      {0x0F, 4, 0, 12, 0x400, {0x000C0403}},
      {0x50, 4, 0, 12, 0x400, {0x00040103, 0x000C1400}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rop);
    ULONG out[8] = {};
    ULONG n = BuildRopAluWords(nullptr, out, c.rop, c.d, c.s, c.p, c.final);
    // A wrong length has to stop the test here, since the loop below indexes c.words with n.
    ASSERT_EQ(n, c.words.size());
    for (ULONG i = 0; i < n; ++i) EXPECT_EQ(out[i], c.words[i]) << i;
  }
}

// Every ROP3 compiled with D, S and P in distinct registers and run by the board's
// pixel unit on random operands gives the ROP3's truth table on every bit.
TEST(RopCompiler, EveryRop3OnTheBoardMatchesItsTruthTable) {
  Board2D b;
  ASSERT_TRUE(b.ok);
  // S is read from a second surface, so writing a block's destination pixels leaves its source
  // operands alone.
  SURFOBJ* srcSo = b.pdev()->internal[2].pso;
  const ULONG dWord = Board2D::block(b.screen)->surfaceWord, sWord = Board2D::block(srcSo)->surfaceWord;
  // The fixed seed gives the same operands on each run, so a failing rop and pixel can be
  // reproduced.
  std::mt19937 rng(7);
  // Each rop owns a block of 4 x 2 pixels, 32 blocks to a row and 8 rows, 128 x 16 pixels
  // together. Rop 33 lies at (4, 2). Separate blocks keep one operation's result out of another's
  // operands.
  constexpr int W = 4, H = 2;
  // The operands are kept here because the board overwrites D; the expected values are worked out
  // from these copies afterwards.
  std::vector<ULONG> d(256 * W * H), s(256 * W * H), p(256);
  for (ULONG rop = 0; rop < 256; ++rop) {
    const int x0 = W * int(rop % 32), y0 = H * int(rop / 32);
    p[rop] = rng() & 0xFFFFFF;
    for (int i = 0; i < W * H; ++i) {
      d[rop * W * H + i] = rng() & 0xFFFFFF;
      s[rop * W * H + i] = rng() & 0xFFFFFF;
      b.hw.writePixel(dWord, x0 + i % W, y0 + i / W, d[rop * W * H + i]);
      b.hw.writePixel(sWord, x0 + i % W, y0 + i / W, s[rop * W * H + i]);
    }
    // The header needs the program's length n, so its place is held with 0 and filled in below.
    // The surface word has the destination in the high half and the source in the low half.
    std::vector<ULONG> words = {0, dWord << 16 | sWord};
    ULONG alu[8];
    ULONG n = BuildRopAluWords(nullptr, alu, rop, qxhw::QXU_pix1, qxhw::QXU_pix0, qxhw::QXU_rgb0, 0x500);
    // The length is checked before the packet is built. The upper bound of 7 also keeps the
    // program within the eight words of alu.
    ASSERT_GE(n, 1u) << rop;
    ASSERT_LE(n, 7u) << rop;
    words[0] = qxhw::makeHeader(1, 1, n, qxhw::SRC_PACKET, 0, qxhw::CLASS_AREAS);
    words.insert(words.end(), alu, alu + n);
    // The order within the packet matters: header, surfaces, the n program words, the pattern
    // colour, then the corners.
    words.push_back(p[rop]);
    // The corners go round from the top left, with right and bottom exclusive: rop 0 names (0, 0),
    // (4, 0), (4, 2) and (0, 2) and so covers x 0 to 3 and y 0 to 1.
    for (auto [x, y] : {std::pair{x0, y0}, {x0 + W, y0}, {x0 + W, y0 + H}, {x0, y0 + H}})
      words.push_back(qxhw::cornerWord(x, y));
    b.put(words);
  }
  // The queue is drained before errors and pixels are looked at, so that the results of the last
  // packets are included.
  b.drain();
  ASSERT_TRUE(b.hw.errors().empty()) << b.hw.errors().front();
  for (ULONG rop = 0; rop < 256; ++rop) {
    const int x0 = W * int(rop % 32), y0 = H * int(rop / 32);
    for (int i = 0; i < W * H; ++i) {
      // ropApply takes pattern, source, destination in that order. The operands have 24 bits, and
      // the mask drops the byte above them, which a complementing operation may set.
      ULONG want = engine::ropApply(BYTE(rop), p[rop], s[rop * W * H + i], d[rop * W * H + i]) & 0xFFFFFF;
      ASSERT_EQ(b.hw.readPixel(dWord, x0 + i % W, y0 + i / W), want) << "rop " << rop << " pixel " << i;
    }
  }
}

// ---- Read-back ----------------------------------------------------------------------

struct ReadbackCase {
  const char* name;
  ULONG bpp;
  bool deviceBitmap;  // read a device bitmap away from board position (0, 0)
  LONG srcX, srcY, width, height;
  LONG dstLeft;  // rect.left: its value mod 32 is the first pixel's bit
  int xlate;     // 0 none, 1 value through entry 0, 2 8-bpp index whose entry is 1
};
// GoogleTest finds this overload by argument lookup and prints the case's name in place of the raw
// bytes of the struct.
void PrintTo(const ReadbackCase& c, std::ostream* os) { *os << c.name; }

class Readback : public ::testing::TestWithParam<ReadbackCase> {};

// Each bit of the host buffer is checked: inside the rectangle against the board pixel it came
// from, outside it against the buffer's earlier contents.
TEST_P(Readback, GivesOneBitPerPixelEqualToTheValue) {
  const ReadbackCase& c = GetParam();
  Board2D b(c.bpp);
  ASSERT_TRUE(b.ok);
  SURFOBJ* src = b.screen;
  if (c.deviceBitmap) {
    // The bitmap's block does not begin at the board's origin, so leaving out blk->x or blk->y
    // would read other pixels.
    src = b.placed(100, 70, POINTL{37, 501});
    ASSERT_NE(src, nullptr);
  }
  const HeapBlock* blk = Board2D::block(src);
  const ULONG mask = c.bpp == 8 ? 0xFF : 0xFFFFFF;
  ULONG value = 0;
  engine::Xlate xlate;
  XLATEOBJ* pxlo = nullptr;
  if (c.xlate == 1) {
    value = 0x00C0FFEE & mask;
    xlate = engine::vectorXlate({value, 5, 6});
    pxlo = xlate.get();
  } else if (c.xlate == 2) {
    // Entries 3 and 4 are both 1; the pixel value that must give a set bit is the first of them,
    // 3.
    value = 3;
    xlate = engine::vectorXlate({0, 0, 7, 1, 1, 0});
    pxlo = xlate.get();
  }
  // The plane around the rectangle: the value at random places, near misses elsewhere.
  std::mt19937 rng(unsigned(c.srcX * 131 + c.srcY * 7 + c.width));
  for (LONG y = c.srcY - 2; y < c.srcY + c.height + 2; ++y)
    for (LONG x = c.srcX - 4; x < c.srcX + c.width + 4; ++x) {
      if (x < 0 || y < 0 || x >= dsurfOf(src)->width || y >= dsurfOf(src)->height) continue;
      // About a third of the pixels hold the value. The others differ from it in a single bit, so
      // that a comparison that ignores a bit position can be caught.
      ULONG v = rng() % 3 == 0 ? value : (value ^ (1u << (rng() % (c.bpp == 8 ? 8 : 24))));
      b.hw.writePixel(blk->surfaceWord, blk->x + x, blk->y + y, v);
    }
  // A host 1-bpp destination filled with a pattern that must survive around the row.
  const LONG pitch = ((c.dstLeft % 32 + c.width + 31) / 32 + 1) * 4;
  // A row takes its bits rounded up to 32-bit words plus one spare word: for dstLeft 62 and width
  // 70, (30 + 70 + 31) / 32 + 1 = 5 words, 20 bytes. The spare word shows writes past the row's
  // end.
  std::vector<BYTE> host(size_t(pitch * c.height), 0xA5);
  const std::vector<BYTE> before = host;
  SURFOBJ dst{};
  dst.lDelta = pitch;
  RECTL rect{c.dstLeft, 0, c.dstLeft + c.width, c.height};
  POINTL pt{c.srcX, c.srcY};
  ULONG* out = reinterpret_cast<ULONG*>(host.data());
  qx2ReadbackToHost(&dst, src, pxlo, &rect, &pt, out);
  ASSERT_TRUE(b.hw.errors().empty()) << b.hw.errors().front();

  // out addresses the word that holds the first pixel, so whole words of dstLeft do not count
  // here: 62 leaves bit 30 of the buffer's first word.
  const LONG first = c.dstLeft % 32;
  for (LONG y = 0; y < c.height; ++y)
    for (LONG bit = 0; bit < pitch * 8; ++bit) {
      // In a 1-bpp row the leftmost pixel is the highest bit of its byte.
      const BYTE m = BYTE(0x80 >> (bit % 8));
      const size_t at = size_t(y * pitch + bit / 8);
      bool want;
      if (bit >= first && bit < first + c.width)
        want = (b.hw.readPixel(blk->surfaceWord, blk->x + c.srcX + bit - first, blk->y + c.srcY + y) & mask) == value;
      else
        want = (before[at] & m) != 0;
      ASSERT_EQ((host[at] & m) != 0, want) << "row " << y << " bit " << bit;
    }
  if (c.deviceBitmap) Board2D::release(src);
}

// The edge case ends exactly at the screen's limits: 597 + 43 = 640 and 470 + 10 = 480.
INSTANTIATE_TEST_SUITE_P(
    Cases, Readback,
    ::testing::Values(
        ReadbackCase{"Aligned", 32, false, 0, 0, 16, 4, 0, 1},
        ReadbackCase{"OddFirstRow", 32, false, 8, 3, 12, 4, 0, 1},
        ReadbackCase{"OddLastRow", 32, false, 8, 2, 12, 5, 0, 1},
        ReadbackCase{"ThirtyThreeFromAMultipleOfFour", 32, false, 8, 6, 33, 2, 0, 1},
        ReadbackCase{"SourceAndTargetOffsetsDiffer", 32, false, 9, 1, 40, 3, 5, 1},
        ReadbackCase{"CrossesDestinationWords", 32, false, 3, 1, 70, 2, 62, 1},
        ReadbackCase{"SeveralItemsARow", 32, false, 1, 0, 230, 3, 0, 1},
        ReadbackCase{"SeveralBatches", 32, false, 20, 10, 13, 130, 7, 1},
        ReadbackCase{"ReachesTheScreensRightAndBottomEdges", 32, false, 597, 470, 43, 10, 0, 1},
        ReadbackCase{"NoTranslationComparesWithZero", 32, false, 4, 4, 20, 2, 0, 0},
        ReadbackCase{"DeviceBitmap", 32, true, 6, 5, 50, 9, 3, 1},
        ReadbackCase{"EightBitIndexWhoseEntryIsOne", 8, false, 2, 2, 37, 3, 1, 2}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ReadbackPackets, SetUpAndFirstItem) {
  Board2D b;
  ASSERT_TRUE(b.ok);
  const ULONG sw = Board2D::block(b.screen)->surfaceWord;
  const ULONG scratch = Board2D::block(b.pdev()->internal[1].pso)->surfaceWord;
  engine::Xlate xlate = engine::vectorXlate({0x123456});
  std::vector<BYTE> host(64);
  SURFOBJ dst{};
  dst.lDelta = 8;
  RECTL rect{0, 0, 30, 2};
  // Neither 6 nor 3 lies on a boundary of the 4 x 2 groups, so the first item starts at (4, 2). It
  // ends at 6 + 30 = 36, and source row 4 is outside it.
  POINTL pt{6, 3};
  qx2ReadbackToHost(&dst, b.screen, xlate, &rect, &pt, reinterpret_cast<ULONG*>(host.data()));
  auto log = b.log();
  ASSERT_GE(log.size(), 4u);
  using qxhw::cornerWord;
  EXPECT_EQ(log[0], (std::vector<uint32_t>{0x01442800, sw, 0x000A0004, 0x123456, 1, cornerWord(4, 2)}));
  // Pixels 4..35 of rows 2..3: eight groups in one item.
  EXPECT_EQ(log[1], (std::vector<uint32_t>{0x01540013, scratch << 16 | sw, 0x040C4509, 0x040A0504, 0x0C0D0504,
                                           0x0400000F, 0x04050001, cornerWord(0, 0), cornerWord(640, 480),
                                           cornerWord(4, 2), cornerWord(36, 2), cornerWord(36, 4),
                                           cornerWord(4, 4)}));
  EXPECT_EQ(log[2], (std::vector<uint32_t>{0x01480003, scratch, 0x00000404, 0x000A0004, 0x00000000, 0x00000020,
                                           0x00100020, 0x00100000}));
  // Of the fourth packet just its length, header and memory-type word are fixed; the other words
  // are left open.
  ASSERT_EQ(log[3].size(), 8u);
  EXPECT_EQ(log[3][0], 0x01400004u);
  EXPECT_EQ(log[3][5], qxhw::XFER_HOST_MEMORY);
}

}  // namespace
