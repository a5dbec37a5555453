// Fills, two-colour mask expansion and two-colour patterns: the packets they send,
// and their pixels on the board against the engine's own drawing of the same call.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>

#include "board2d.h"
#include "engine/probe.h"
#include "hw/qxpacket.h"
#include "qx2copy.h"
#include "qx2fill.h"
#include "qx2rop.h"

namespace {

using qxhw::cornerWord;
using qxtest::Board2D;
using Words = std::vector<uint32_t>;

// Lists the corners clockwise from the top left. The right and bottom edges go in as they stand,
// with no one subtracted. kR {1, 2, 5, 7} gives (1,2), (5,2), (5,7), (1,7), and dx and dy shift
// all four alike.
Words corners(const RECTL& r, LONG dx = 0, LONG dy = 0) {
  return {cornerWord(r.left + dx, r.top + dy), cornerWord(r.right + dx, r.top + dy),
          cornerWord(r.right + dx, r.bottom + dy), cornerWord(r.left + dx, r.bottom + dy)};
}
Words cat(std::initializer_list<Words> parts) {
  Words w;
  for (auto& p : parts) w.insert(w.end(), p.begin(), p.end());
  return w;
}

// Board pixels of r equal to the host bitmap's, under the mode's pixel mask.
void expectSame(Board2D& b, SURFOBJ* target, const engine::Bitmap& host, RECTL r) {
  auto v = b.pixels(target, r);
  // At 8 bpp only the palette index counts. Otherwise the top byte is masked off, because the
  // noise in the host bitmap fills it too and it carries no colour.
  const ULONG mask = b.pdev()->bitmapFormat == BMF_8BPP ? 0xFF : 0xFFFFFF;
  EXPECT_EQ(engine::diffBits(host, r, v.data(), mask), "");
  // A failed ASSERT leaves only this helper, so the calling test carries on. The front() call runs
  // only on failure, when the list has an entry.
  ASSERT_TRUE(b.hw.errors().empty()) << b.hw.errors().front();
}

// ---- Solid fill packets ---------------------------------------------------------------

struct FillPacketCase {
  const char* name;
  ULONG bpp;
  ULONG rop, flags, color;
  std::vector<RECTL> rects;
  // Expected packets given the target's surface word.
  std::function<std::vector<Words>(ULONG sw)> want;
};
// GoogleTest finds this overload by argument type and prints the case name in failure messages
// instead of the raw bytes of the struct.
void PrintTo(const FillPacketCase& c, std::ostream* os) { *os << c.name; }

class FillPackets : public ::testing::TestWithParam<FillPacketCase> {};

TEST_P(FillPackets, AreTheFixedWords) {
  const FillPacketCase& c = GetParam();
  Board2D b(c.bpp);
  ASSERT_TRUE(b.ok);
  // The parameter is const and the call takes a pointer to modifiable rectangles, so it gets a
  // copy. With an empty list the count is zero and the pointer must not be read.
  std::vector<RECTL> rects = c.rects;
  qx2SolidFill(b.screen, c.rop, c.flags, c.color, rects.data(), ULONG(rects.size()));
  // The surface word is known only once the board exists, so the expectation is a function of it
  // and not a constant.
  EXPECT_EQ(b.log(), c.want(Board2D::block(b.screen)->surfaceWord));
}

// All four values differ, as do width (4) and height (5), so a swapped edge or axis changes the
// expected words.
const RECTL kR{1, 2, 5, 7};

// In these packets the top byte of the first word is the rectangle count, followed by the surface
// word, the ROP program, the colour words and four corner words a rectangle. Flag 0x40 marks a ROP
// that gives all zeros and 0x80 one that gives all ones. With both set (0xC0) the expected packet
// equals the Blackness one.
INSTANTIATE_TEST_SUITE_P(
    Cases, FillPackets,
    ::testing::Values(
        FillPacketCase{"Blackness", 32, 0x00, 0x40, 0, {kR},
                       [](ULONG sw) { return std::vector<Words>{cat({{0x01444403, sw, 0x000E0404, 0, 0}, corners(kR)})}; }},
        FillPacketCase{"Whiteness", 32, 0xFF, 0x80, 0xFFFFFF, {kR},
                       [](ULONG sw) {
                         return std::vector<Words>{cat({{0x01450403, sw, 0x000F0404, 0xFFFFFF, 0x00FFFFFF}, corners(kR)})};
                       }},
        FillPacketCase{"ZeroConstantWinsOverAllOnes", 32, 0x00, 0xC0, 0, {kR},
                       [](ULONG sw) { return std::vector<Words>{cat({{0x01444403, sw, 0x000E0404, 0, 0}, corners(kR)})}; }},
        FillPacketCase{"PatCopyUsesOnlyTheLowByte", 32, 0xAAF0, 0, 0x123456, {kR},
                       [](ULONG sw) { return std::vector<Words>{cat({{0x01440403, sw, 0x000C0404, 0x123456}, corners(kR)})}; }},
        FillPacketCase{"CompiledRop", 32, 0x5A, 0, 0x123456, {kR},
                       [](ULONG sw) { return std::vector<Words>{cat({{0x01440403, sw, 0x000C4402, 0x123456}, corners(kR)})}; }},
        FillPacketCase{"CompiledRopOfTwoWords", 32, 0x50, 0, 7, {kR},
                       [](ULONG sw) {
                         // This ROP needs two program words, so the colour comes one word later
                         // than in the one-word cases. A reader of the packet cannot assume a
                         // fixed colour position.
                         return std::vector<Words>{cat({{0x01480403, sw, 0x00040103, 0x000C1400, 7}, corners(kR)})};
                       }},
        FillPacketCase{"SixteenBitColourIsSpread", 16, 0xF0, 0, 0x7FFF, {kR},
                       [](ULONG sw) { return std::vector<Words>{cat({{0x01440403, sw, 0x000C0404, 0x7C7C7C}, corners(kR)})}; }},
        FillPacketCase{"NoRectanglesNoPacket", 32, 0xF0, 0, 1, {}, [](ULONG) { return std::vector<Words>{}; }},
        FillPacketCase{"OneHundredTwentyNineRectanglesTwoPackets", 32, 0xF0, 0, 9,
                       std::vector<RECTL>(129, RECTL{3, 4, 6, 8}),
                       [](ULONG sw) {
                         // A packet holds at most 128 rectangles, so 129 split into 128 (0x80) and
                         // 1 (0x01). The second packet repeats the surface, program and colour
                         // words, as nothing is carried over from the first.
                         Words first = {0x80440403, sw, 0x000C0404, 9}, second = {0x01440403, sw, 0x000C0404, 9};
                         for (int i = 0; i < 128; ++i) first = cat({first, corners(RECTL{3, 4, 6, 8})});
                         second = cat({second, corners(RECTL{3, 4, 6, 8})});
                         return std::vector<Words>{first, second};
                       }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FillPackets, DeviceBitmapCornersAreMovedToItsBoardPosition) {
  Board2D b;
  ASSERT_TRUE(b.ok);
  SURFOBJ* so = b.placed(90, 40, POINTL{13, 490});
  ASSERT_NE(so, nullptr);
  const HeapBlock* blk = Board2D::block(so);
  RECTL r = kR;
  qx2SolidFill(so, 0xF0, 0, 3, &r, 1);
  // The rectangle is relative to the bitmap while the packet wants board coordinates. With the
  // block at (13, 490), the corner (1, 2) becomes (14, 492). The offset is taken from the block
  // itself, so the check follows wherever the bitmap really lies.
  EXPECT_EQ(b.log(), std::vector<Words>{cat({{0x01440403, blk->surfaceWord, 0x000C0404, 3}, corners(kR, blk->x, blk->y)})});
  Board2D::release(so);
}

// ---- Solid fill pixels -------------------------------------------------------------------

// Every ROP3 that does not read a source, on noise, against the engine's blit with a
// solid brush; through the clip front end with clips of every kind.
struct FillClipCase {
  const char* name;
  int clip;  // 0 none, 1 trivial, 2 one rectangle, 3 a region, 4 a region of many pieces
  size_t packetsPerRop;  // 0: one a batch of 49 clip rectangles
};
void PrintTo(const FillClipCase& c, std::ostream* os) { *os << c.name; }

class FillPixels : public ::testing::TestWithParam<FillClipCase> {};

// Only the trivial clip uses bounds; the other kinds have fixed shapes whatever the target. Kind 0
// falls to the default, and callers then pass a null CLIPOBJ instead of the empty object returned
// here.
engine::Clip makeClip(int kind, RECTL bounds) {
  switch (kind) {
    case 1: return engine::trivialClip(bounds);
    case 2: return engine::rectClip(RECTL{2, 3, 40, 17});
    case 3: return engine::regionClip({{0, 0, 10, 6}, {12, 8, 30, 20}, {50, 0, 60, 4}, {5, 15, 9, 19}}, true);
    case 4: {
      std::vector<RECTL> v;
      // Each piece is one pixel wide and two high, on a diagonal that starts again every 20
      // columns: i = 21 gives {21, 1, 22, 3}. Neighbours start on different rows, so they cannot
      // merge into one wide rectangle.
      for (LONG i = 0; i < 60; ++i) v.push_back(RECTL{i, i % 20, i + 1, i % 20 + 2});
      return engine::regionClip(v, true);
    }
    default: return engine::Clip();
  }
}

TEST_P(FillPixels, MatchTheEngine) {
  const FillClipCase& c = GetParam();
  Board2D b;
  ASSERT_TRUE(b.ok);
  // The targets below end at row 22 and at column 60 or 61, inside this area. The comparison
  // covers the whole area, so drawing past the target's right or bottom edge shows up as well.
  const RECTL area{0, 0, 64, 24};
  engine::Bitmap host(BMF_32BPP, area.right, area.bottom);
  host.fillNoise(11);
  b.load(b.screen, host);
  engine::Clip clip = makeClip(c.clip, area);
  CLIPOBJ* pco = c.clip ? clip.get() : nullptr;
  ULONG rops = 0;
  for (ULONG rop = 0; rop < 256; ++rop) {
    if (engine::ropUsesSource(BYTE(rop))) continue;
    ++rops;
    // Gives each ROP its own 24-bit colour; the unsigned product wraps harmlessly. ROP 1 gives
    // 0x3779B1.
    const ULONG color = (rop * 0x9E3779B1u) & 0xFFFFFF;
    // The edges move with the ROP so that several alignments are covered: ROP 0x00 gives {0, 0,
    // 61, 22} and ROP 0x05 gives {2, 0, 60, 22}.
    RECTL trg{LONG(rop % 3), 0, 61 - LONG(rop % 2), 22};
    const ULONG flags = GetRopClass(rop) & 0xFF;
    // Cleared for each ROP, because the count below must cover this one call only.
    b.hw.clearLog();
    qx2SolidFillClipped(b.screen, pco, rop, flags, color, &trg);
    // Rounds up to whole batches of 49: 49 clip rectangles need one packet, 50 need two. Pieces
    // are counted from the clip as the engine holds it, not from the list it was built from.
    ASSERT_EQ(b.log().size(), c.packetsPerRop ? c.packetsPerRop : (clip.rects().size() + 48) / 49) << rop;
    engine::Brush brush = engine::solidBrush(color);
    RECTL hostTrg = trg;
    // Both halves of the ROP4 are equal because there is no mask to choose between them.
    ASSERT_TRUE(EngBitBlt(host, nullptr, nullptr, pco, nullptr, &hostTrg, nullptr, nullptr, brush, nullptr,
                          rop << 8 | rop));
    SCOPED_TRACE(rop);
    // Neither picture is reloaded between ROPs, so each one draws on the result of the last. A
    // single wrong pixel can therefore make later ROPs fail too, and the first reported ROP is the
    // one to look at.
    expectSame(b, b.screen, host, area);
  }
  // A ROP3 is a truth table of eight bits over pattern, source and destination. Ignoring the
  // source leaves four free bits, hence 2^4 = 16 ROPs. The count guards against the filter above
  // skipping too many.
  EXPECT_EQ(rops, 16u);
}

INSTANTIATE_TEST_SUITE_P(Clips, FillPixels,
                         ::testing::Values(FillClipCase{"NoClip", 0, 1}, FillClipCase{"Trivial", 1, 1},
                                           FillClipCase{"OneRectangle", 2, 1}, FillClipCase{"Region", 3, 1},
                                           FillClipCase{"RegionInBatches", 4, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FillClip, EmptyIntersectionDrawsNothing) {
  Board2D b;
  ASSERT_TRUE(b.ok);
  RECTL trg{10, 10, 20, 20};
  for (int kind = 0; kind < 2; ++kind) {
    // The bounding box of this region, {0, 0, 30, 30}, covers the target although neither piece
    // touches it. Comparing bounds alone is not enough to find the intersection empty.
    engine::Clip clip = kind ? engine::regionClip({{0, 0, 5, 5}, {25, 0, 30, 30}}, true)
                             : engine::rectClip(RECTL{30, 30, 40, 40});
    qx2SolidFillClipped(b.screen, clip, 0xF0, 0, 1, &trg);
    // Brush and origin are null here, so emptiness must be settled before either is used. The log
    // must also stay free of a pattern load, which the unclipped worker sends even for zero
    // rectangles.
    qx2MonoPatternClipped(b.screen, clip, &trg, nullptr, nullptr, 0, 0xF0F0);
  }
  EXPECT_TRUE(b.log().empty());
}

// ---- Mask expansion -------------------------------------------------------------------------

// A 1-bpp bitmap of noise.
engine::Bitmap monoNoise(LONG cx, LONG cy, uint32_t seed) {
  engine::Bitmap m(BMF_1BPP, cx, cy);
  m.fillNoise(seed);
  return m;
}

TEST(MaskPackets, SeventeenSquareFromAnAlignedSourceIsFourItems) {
  Board2D b;
  ASSERT_TRUE(b.ok);
  engine::Bitmap mask = monoNoise(64, 40, 3);
  RECTL trg{20, 9, 37, 26};
  POINTL src{16, 2};
  const ULONG vector[2] = {0x111111, 0x222222};
  // The target is passed twice: first as the list of one rectangle to draw, then as the whole
  // target whose corner matches the source point.
  ASSERT_TRUE(qx2SolidMask(b.screen, 1, &trg, 0xF0, 0xF0, mask, &src, &trg, vector));
  auto log = b.log();
  ASSERT_EQ(log.size(), 1u);
  const Words& p = log[0];
  const ULONG sw = Board2D::block(b.screen)->surfaceWord;
  // Six words of state, then twelve an item: eight for 16 x 16 mask bits (256 bits) and four
  // corners.
  ASSERT_EQ(p.size(), 6u + 4 * 12);
  // The colour for mask bit 1 goes first, so the two entries of the vector appear in reverse
  // order.
  EXPECT_EQ(Words(p.begin(), p.begin() + 6), (Words{0x04481483, sw, 0x004C0404, 0x014D0404, 0x222222, 0x111111}));
  // The 17 x 17 target is cut into tiles of at most 16 x 16, row by row from the left. Columns
  // split at 36 and rows at 25, which leaves strips one pixel wide or high.
  const RECTL items[4] = {{20, 9, 36, 25}, {36, 9, 37, 25}, {20, 25, 36, 26}, {36, 25, 37, 26}};
  for (int i = 0; i < 4; ++i)
    EXPECT_EQ(Words(p.begin() + 6 + 12 * i + 8, p.begin() + 6 + 12 * (i + 1)), corners(items[i])) << i;
}

TEST(MaskPackets, MoreThanSixtyFourItemsContinueInARepeatedPacket) {
  Board2D b;
  ASSERT_TRUE(b.ok);
  engine::Bitmap mask = monoNoise(96, 240, 4);
  RECTL trg{0, 0, 80, 224};  // 5 x 14 items
  POINTL src{0, 0};
  const ULONG vector[2] = {1, 2};
  ASSERT_TRUE(qx2SolidMask(b.screen, 1, &trg, 0x5A, 0xAA, mask, &src, &trg, vector));
  auto log = b.log();
  ASSERT_EQ(log.size(), 2u);
  // 80 / 16 = 5 columns and 224 / 16 = 14 rows make 70 items: 64 in the first packet and 6 in the
  // second.
  EXPECT_EQ(log[0][0] >> 24, 64u);
  EXPECT_EQ(log[1][0] >> 24, 6u);
  EXPECT_EQ(log[0][0] & 0xFFFFFF, log[1][0] & 0xFFFFFF);
  // Working the state length back from the six items of the second packet keeps this test
  // independent of how many program words the two ROPs need.
  const size_t prefix = log[1].size() - 6 * 12;
  EXPECT_EQ(log[0].size(), prefix + 64 * 12);
  EXPECT_EQ(Words(log[0].begin() + 1, log[0].begin() + long(prefix)), Words(log[1].begin() + 1, log[1].begin() + long(prefix)));
}

TEST(MaskPackets, SixteenBitModeRefusesAndDrawsNothing) {
  Board2D b(16);
  ASSERT_TRUE(b.ok);
  engine::Bitmap mask = monoNoise(32, 32, 5);
  RECTL trg{0, 0, 20, 20};
  POINTL src{0, 0};
  const ULONG vector[2] = {1, 2};
  // Emptied first so that the message found below can only come from this call.
  engine::clearDebugLog();
  EXPECT_FALSE(qx2SolidMaskClipped(b.screen, nullptr, 0xF0, 0xF0, mask, &src, &trg, vector));
  EXPECT_TRUE(b.log().empty());
  EXPECT_NE(engine::debugLog().find("qx2SolidMask:qx2BitmapFormat==BMF_16BPP XXX SKIPPING\n"), std::string::npos);
}

TEST(MaskPackets, WithoutATranslationVectorBothColoursAreZero) {
  Board2D b;
  ASSERT_TRUE(b.ok);
  engine::Bitmap mask = monoNoise(32, 32, 6);
  RECTL trg{0, 0, 8, 8};
  POINTL src{0, 0};
  // ROPs 0x55 and 0xAA use the destination alone, so no colour is needed. The packet still carries
  // both colour words, and they must be a defined zero.
  ASSERT_TRUE(qx2SolidMask(b.screen, 1, &trg, 0x55, 0xAA, mask, &src, &trg, nullptr));
  auto log = b.log();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0][4], 0u);  // after header, surface word and one word per program
  EXPECT_EQ(log[0][5], 0u);
}

// A 1-bpp source of one byte a row (no engine bitmap has that pitch): its last row has
// no second byte, which the expansion must not read.
TEST(MaskPixels, SourceRowsOfOneByte) {
  Board2D b;
  ASSERT_TRUE(b.ok);
  const LONG rows = 20;
  std::vector<BYTE> bits(rows);
  // Varies the rows so that a misplaced row is noticed: row 0 is 0x5A and row 1 is 0x5A ^ 0x25 =
  // 0x7F.
  for (LONG y = 0; y < rows; ++y) bits[size_t(y)] = BYTE(0x5A ^ (y * 37));
  SURFOBJ mono{};
  mono.sizlBitmap = SIZEL{8, rows};
  mono.iBitmapFormat = BMF_1BPP;
  mono.pvScan0 = bits.data();
  // With a pitch of 1 the last row is byte 19 of a 20-byte vector. Fetching 16 bits for that row
  // would run past the end of the allocation.
  mono.lDelta = 1;
  RECTL trg{10, 4, 18, 4 + rows};
  POINTL src{0, 0};
  const ULONG vector[2] = {0x000111, 0x999000};
  ASSERT_TRUE(qx2SolidMaskClipped(b.screen, nullptr, 0xF0, 0xF0, &mono, &src, &trg, vector));
  auto px = b.pixels(b.screen, trg);
  for (LONG y = 0; y < rows; ++y)
    for (LONG x = 0; x < 8; ++x)
      ASSERT_EQ(px[size_t(8 * y + x)], (bits[size_t(y)] >> (7 - x)) & 1 ? 0x999000u : 0x000111u) << x << "," << y;
}

// Masked drawing against the engine: the colour expansion of a 1-bpp copy (both
// programs PATCOPY, colours from the translation) and masked ROP4s whose pattern is
// a solid brush (both colours the brush's).
struct MaskCase {
  const char* name;
  ULONG bpp;
  bool deviceBitmap;
  RECTL trg;
  POINTL src;
  ULONG rop4;  // 0xF0F0: a 1-bpp copy through the translation
  ULONG color;
  int clip;
};
void PrintTo(const MaskCase& c, std::ostream* os) { *os << c.name; }

class MaskPixels : public ::testing::TestWithParam<MaskCase> {};

TEST_P(MaskPixels, MatchTheEngine) {
  const MaskCase& c = GetParam();
  Board2D b(c.bpp);
  ASSERT_TRUE(b.ok);
  const ULONG fmt = b.pdev()->bitmapFormat;
  SURFOBJ* target = b.screen;
  if (c.deviceBitmap) {
    target = b.placed(97, 66, POINTL{21, 499});
    ASSERT_NE(target, nullptr);
  }
  const RECTL area{0, 0, 96, 64};
  engine::Bitmap host(fmt, area.right, area.bottom);
  host.fillNoise(21);
  b.load(target, host);
  // Larger than the 96 x 64 area so that the source offsets of the cases stay inside it. The
  // farthest reach is column 95 and row 78.
  engine::Bitmap mask = monoNoise(120, 90, 22);
  engine::Clip clip = makeClip(c.clip, area);
  CLIPOBJ* pco = c.clip ? clip.get() : nullptr;
  RECTL trg = c.trg;
  POINTL src = c.src;
  const ULONG bg = fmt == BMF_8BPP ? 0x17 : 0x00ABCDEF, fg = fmt == BMF_8BPP ? 0xE2 : 0x00135799;
  if (c.rop4 == 0xF0F0) {
    // Entry 0 colours the clear mask bits and entry 1 the set ones, the same order as the engine's
    // translation below.
    const ULONG vector[2] = {bg, fg};
    ASSERT_TRUE(qx2SolidMaskClipped(target, pco, 0xF0, 0xF0, mask, &src, &trg, vector));
    engine::Xlate xlate = engine::vectorXlate({bg, fg});
    ASSERT_TRUE(EngCopyBits(host, mask, pco, xlate, &trg, &src));
  } else {
    // Without a pattern there is no colour to give: no vector at all.
    const ULONG vector[2] = {c.color, c.color};
    const bool pattern = engine::ropUsesPattern(BYTE(c.rop4)) || engine::ropUsesPattern(BYTE(c.rop4 >> 8));
    // The low byte of the ROP4 applies where the mask is 1 and the high byte where it is 0. With
    // 0xAAF0, set bits paint the brush (0xF0) and clear bits keep the destination (0xAA).
    ASSERT_TRUE(qx2SolidMaskClipped(target, pco, c.rop4 & 0xFF, c.rop4 >> 8, mask, &src, &trg,
                                    pattern ? vector : nullptr));
    engine::Brush brush = engine::solidBrush(c.color);
    ASSERT_TRUE(EngBitBlt(host, nullptr, mask, pco, nullptr, &trg, nullptr, &src, brush, nullptr, c.rop4));
  }
  expectSame(b, target, host, area);
  if (c.deviceBitmap) Board2D::release(target);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MaskPixels,
    ::testing::Values(MaskCase{"CopyAligned", 32, false, {0, 0, 48, 32}, {16, 0}, 0xF0F0, 0, 0},
                      MaskCase{"CopyUnalignedSourceAndTarget", 32, false, {3, 5, 70, 41}, {5, 9}, 0xF0F0, 0, 0},
                      MaskCase{"CopyClippedToARegion", 32, false, {1, 0, 63, 30}, {27, 3}, 0xF0F0, 0, 3},
                      MaskCase{"CopyOnADeviceBitmap", 32, true, {2, 1, 90, 60}, {7, 13}, 0xF0F0, 0, 0},
                      MaskCase{"CopyEightBit", 8, false, {6, 2, 60, 50}, {1, 30}, 0xF0F0, 0, 2},
                      MaskCase{"TransparentPattern", 32, false, {4, 4, 50, 40}, {9, 9}, 0xAAF0, 0x00FF8000, 0},
                      MaskCase{"TwoRopsOfPatternAndDestination", 32, false, {0, 3, 77, 35}, {3, 0}, 0x5A0F, 0x00C0C0C0, 3},
                      MaskCase{"DestinationOnlyWithoutColour", 32, true, {5, 6, 80, 50}, {0, 1}, 0x55AA, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Two-colour patterns -------------------------------------------------------------------

constexpr BYTE kPatternRows[8] = {0x80, 0x41, 0x22, 0x13, 0x0F, 0xF0, 0xAA, 0x5C};

RealizedBrush monoBrush(ULONG fg, ULONG bg) {
  RealizedBrush rb{};
  rb.flags = RBRUSH_MONO;
  rb.fgColor = fg;
  rb.bgColor = bg;
  // Each 8-pixel row is stored twice side by side to fill a row of 16: r = 1 puts 0x41 in bytes 2
  // and 3. Only eight rows are stored, and the load repeats them downwards.
  for (int r = 0; r < 8; ++r) rb.pattern[2 * r] = rb.pattern[2 * r + 1] = kPatternRows[r];
  return rb;
}

TEST(PatternPackets, LoadPutsTheOriginsRowAndColumnAtBoardZero) {
  Board2D b;
  ASSERT_TRUE(b.ok);
  RealizedBrush rb = monoBrush(1, 0);
  qx2LoadMonoPattern(b.q(), rb.pattern, 3, 5);
  auto log = b.log();
  ASSERT_EQ(log.size(), 1u);
  const Words& w = log[0];
  // Two leading words, eight words of pattern bits at two rows a word, and a closing zero.
  ASSERT_EQ(w.size(), 11u);
  EXPECT_EQ(w[0], 0x01040040u);
  EXPECT_EQ(w[1], 0x00000104u);
  EXPECT_EQ(w[10], 0u);
  for (int Y = 0; Y < 16; ++Y)
    for (int X = 0; X < 16; ++X) {
      // Even rows take the low half of a word and odd rows the high half, with the leftmost pixel
      // in the lowest bit. X = 4, Y = 3 is bit 20 of w[3].
      const bool got = (w[2 + Y / 2] >> (16 * (Y & 1) + X)) & 1;
      // The brush bytes have their leftmost pixel in the highest bit, the reverse of the packet.
      // Masking with 7 also wraps negative differences: Y = 0 gives (0 - 5) & 7 = 3, so board row
      // 0 shows pattern row 3.
      const bool want = (kPatternRows[(Y - 5) & 7] >> (7 - ((X - 3) & 7))) & 1;
      ASSERT_EQ(got, want) << X << "," << Y;
    }
}

TEST(PatternPackets, FillAfterTheLoad) {
  Board2D b;
  ASSERT_TRUE(b.ok);
  RealizedBrush rb = monoBrush(0x010203, 0x040506);
  RECTL r = kR;
  POINTL org{0, 0};
  qx2MonoPattern(b.screen, &r, 1, &rb, &org, GetRopClass(0xF0), 0xF0F0);
  // With a count of zero the pattern is still loaded but no fill follows, which is why the log
  // holds three packets and not four.
  qx2MonoPattern(b.screen, &r, 0, &rb, &org, GetRopClass(0xF0), 0xF0F0);
  auto log = b.log();
  ASSERT_EQ(log.size(), 3u) << "load, fill, and a load for no rectangles";
  const ULONG sw = Board2D::block(b.screen)->surfaceWord;
  EXPECT_EQ(log[1], cat({{0x01481403, sw, 0x004C0404, 0x014D0404, 0x010203, 0x040506}, corners(kR)}));
  EXPECT_EQ(log[2][0], 0x01040040u);
}

struct PatternCase {
  const char* name;
  bool deviceBitmap;
  RECTL trg;
  POINTL origin;
  ULONG rop3;
  int clip;
};
void PrintTo(const PatternCase& c, std::ostream* os) { *os << c.name; }

class PatternPixels : public ::testing::TestWithParam<PatternCase> {};

TEST_P(PatternPixels, MatchTheEngine) {
  const PatternCase& c = GetParam();
  Board2D b;
  ASSERT_TRUE(b.ok);
  SURFOBJ* target = b.screen;
  if (c.deviceBitmap) {
    target = b.placed(97, 66, POINTL{21, 499});
    ASSERT_NE(target, nullptr);
  }
  const RECTL area{0, 0, 96, 64};
  engine::Bitmap host(BMF_32BPP, area.right, area.bottom);
  host.fillNoise(31);
  b.load(target, host);
  const ULONG fg = 0x00FFEE01, bg = 0x00102030;
  RealizedBrush rb = monoBrush(fg, bg);
  std::vector<ULONG> px(64);
  // The engine's brush takes one value a pixel, so the same row bytes are unpacked from the
  // highest bit down. Index 1 then translates to the foreground and 0 to the background, as in the
  // realized brush.
  for (int i = 0; i < 64; ++i) px[size_t(i)] = (kPatternRows[i / 8] >> (7 - i % 8)) & 1;
  engine::BrushOptions opts;
  opts.hasXlate = true;
  opts.xlate = {bg, fg};
  engine::Brush brush = engine::patternBrush(BMF_1BPP, 8, 8, px, opts);
  engine::Clip clip = makeClip(c.clip, area);
  CLIPOBJ* pco = c.clip ? clip.get() : nullptr;
  RECTL trg = c.trg;
  POINTL org = c.origin;
  const ULONG rop4 = c.rop3 << 8 | c.rop3;
  qx2MonoPatternClipped(target, pco, &trg, &rb, &org, GetRopClass(c.rop3), rop4);
  ASSERT_TRUE(EngBitBlt(host, nullptr, nullptr, pco, nullptr, &trg, nullptr, nullptr, brush, &org, rop4));
  expectSame(b, target, host, area);
  if (c.deviceBitmap) Board2D::release(target);
}

// ROPs 0x5A, 0xA0 and 0xAF combine the pattern with the destination, so they depend on the loaded
// noise, while 0xF0 shows the pattern alone. The origins include a negative one to exercise the
// wrap in the pattern phase.
INSTANTIATE_TEST_SUITE_P(
    Cases, PatternPixels,
    ::testing::Values(PatternCase{"PatCopy", false, {0, 0, 40, 24}, {0, 0}, 0xF0, 0},
                      PatternCase{"OriginThreeFive", false, {5, 2, 61, 37}, {3, 5}, 0xF0, 0},
                      PatternCase{"NegativeOrigin", false, {1, 1, 33, 50}, {-2, 9}, 0x5A, 3},
                      PatternCase{"OnADeviceBitmap", true, {0, 3, 90, 60}, {6, 1}, 0xA0, 0},
                      PatternCase{"NotPatternOrDestination", false, {8, 8, 88, 56}, {1, 7}, 0xAF, 2}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Clip front ends of the copies -------------------------------------------------------------

// A clip of 64 separate squares: two enumeration batches.
engine::Clip gridClip() {
  std::vector<RECTL> v;
  for (LONG y = 0; y < 8; ++y)
    for (LONG x = 0; x < 8; ++x) v.push_back(RECTL{8 * x + 1, 8 * y, 8 * x + 7, 8 * y + 6});
  return engine::regionClip(v, true);
}

struct CopyFrontCase {
  const char* name;
  int kind;  // 0 screen copy, 1 upload, 2 upload with a ROP, 3 download
  LONG dx, dy;  // source point minus target corner
};
void PrintTo(const CopyFrontCase& c, std::ostream* os) { *os << c.name; }

class CopyFrontEnds : public ::testing::TestWithParam<CopyFrontCase> {};

// Every clip piece reaches the worker with the source point moved along, and screen
// copies enumerate away from their source, so overlapping copies read no pixel twice.
TEST_P(CopyFrontEnds, MatchTheEngineThroughAClipOfManyPieces) {
  const CopyFrontCase& c = GetParam();
  Board2D b;
  ASSERT_TRUE(b.ok);
  const RECTL area{0, 0, 80, 72};
  engine::Bitmap screen(BMF_32BPP, area.right, area.bottom);
  screen.fillNoise(51);
  for (LONG y = 0; y < area.bottom; ++y)
    for (LONG x = 0; x < area.right; ++x) screen.setPixel(x, y, screen.pixel(x, y) & 0xFFFFFF);
  b.load(b.screen, screen);
  engine::Bitmap host(BMF_32BPP, area.right, area.bottom);
  host.fillNoise(52);
  engine::Clip clip = gridClip();
  // The left edge cuts through the first column of squares, which span 1 to 7, so pieces must be
  // trimmed to the target. For the offsets in the cases the source rectangle stays within the 80 x
  // 72 area.
  RECTL trg{4, 3, 68, 66};
  POINTL src{trg.left + c.dx, trg.top + c.dy};
  const ULONG cls = GetRopClass(0x66) << 16 | GetRopClass(0x66);
  switch (c.kind) {
    case 0:
      // Piece order matters here. With dx = -3 the square starting at column 9 reads from column
      // 6, which its left neighbour also writes, so the right square has to be drawn first. The
      // engine's copy works on a single bitmap and handles the same overlap.
      qx2ScreenCopyClipped(b.screen, b.screen, clip, &trg, &src, 0xCC, 0);
      ASSERT_TRUE(EngCopyBits(screen, screen, clip, nullptr, &trg, &src));
      break;
    case 1:
      EXPECT_TRUE(qx2UploadClipped(b.screen, host, clip, &trg, &src));
      ASSERT_TRUE(EngCopyBits(screen, host, clip, nullptr, &trg, &src));
      break;
    case 2:
      EXPECT_TRUE(qx2UploadRopClipped(b.screen, host, clip, &trg, &src, 0x6666, cls));
      ASSERT_TRUE(EngBitBlt(screen, host, nullptr, clip, nullptr, &trg, &src, nullptr, nullptr, nullptr, 0x6666));
      break;
    default: {
      // The clone is taken before the download so that both bitmaps start from the same noise and
      // pixels outside the clip must agree too. The result lies in host memory, so this case
      // compares there and returns before the check of the board.
      engine::Bitmap want = host.clone();
      EXPECT_TRUE(qx2DownloadClipped(host, b.screen, clip, &trg, &src));
      ASSERT_TRUE(EngCopyBits(want, screen, clip, nullptr, &trg, &src));
      b.drain();
      EXPECT_EQ(engine::diffBits(host, want, area, 0xFFFFFF), "");
      return;
    }
  }
  expectSame(b, b.screen, screen, area);
}

INSTANTIATE_TEST_SUITE_P(Cases, CopyFrontEnds,
                         ::testing::Values(CopyFrontCase{"ScreenCopyRightDown", 0, -3, -3},
                                           CopyFrontCase{"ScreenCopyLeftDown", 0, 3, -3},
                                           CopyFrontCase{"ScreenCopyRightUp", 0, -3, 3},
                                           CopyFrontCase{"ScreenCopyLeftUp", 0, 3, 3},
                                           CopyFrontCase{"Upload", 1, -4, 5},
                                           CopyFrontCase{"UploadWithRop", 2, 9, -3},
                                           CopyFrontCase{"Download", 3, 7, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Top bytes -------------------------------------------------------------------------------

TEST(ClearTopBytes, OnlyTheFourthByteOfPixelsInTheRectangle) {
  engine::Bitmap bm(BMF_32BPP, 20, 10);
  bm.fillNoise(41);
  engine::Bitmap before = bm.clone();
  RECTL r{3, 2, 17, 9};
  ClearTopBytes(bm, &r);
  for (LONG y = 0; y < 10; ++y)
    for (LONG x = 0; x < 20; ++x) {
      // Right and bottom are exclusive: columns 3 to 16 and rows 2 to 8 lose their top byte. The
      // bitmap is larger on every side, so the loop also proves that pixels around the rectangle
      // keep all 32 bits.
      const bool inside = x >= r.left && x < r.right && y >= r.top && y < r.bottom;
      ASSERT_EQ(bm.pixel(x, y), inside ? before.pixel(x, y) & 0x00FFFFFF : before.pixel(x, y)) << x << "," << y;
    }
}

}  // namespace
