// The board's drawing: memory model, coverage, the pixel unit and transfers, each
// checked against expectations computed here from the packet's own fields.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "fake_driver.h"

namespace {

using namespace qxhw;
using board::Board;
using board::Config;
using boardtest::FakeDriver;
using Words = std::vector<uint32_t>;

// Exercises the emulated board by building command packets as vectors of 32-bit words, sending
// them through a fake driver and comparing the resulting pixels with a rule worked out in the
// test. The fixture owns board and driver, maps tiles by writing slot registers, and drains the
// driver after each batch so that board memory can be read straight afterwards. Drawing needs its
// tiles mapped first, since writes to unmapped places are dropped and logged. The comparison tests
// for the fast paths instead run the same packets with those paths on and off and require equal
// memory.
constexpr uint32_t SCREEN = 0, SCRATCH = 0x4001;

// Raw corner word from 1/8-pixel coordinates.
uint32_t corner8(int x, int y) { return uint32_t(y) << 16 | (uint32_t(x) & 0xFFFF); }

// Corners run clockwise from top left. corner8 puts y in the high half and masks x to 16 bits, so
// a negative x does not spill into y.
Words quad8(int l, int t, int r, int b) {
  return {corner8(l, t), corner8(r, t), corner8(r, b), corner8(l, b)};
}
// Whole pixels become eighths: quad(2, 2, 4, 3) gives corners from (16, 16) to (32, 24).
Words quad(int l, int t, int r, int b) { return quad8(8 * l, 8 * t, 8 * r, 8 * b); }

// Joins packet parts in order, so a header, a mask and corners can be written as separate brace
// lists.
Words cat(std::initializer_list<Words> parts) {
  Words w;
  for (auto& p : parts) w.insert(w.end(), p.begin(), p.end());
  return w;
}

// The order of the parts is the packet layout: header, surface, one instruction, its colour, then
// the corners. SRC_PACKET in the header goes with a colour carried in the packet. The corners are
// passed on untouched, so callers choose quad for pixels or quad8 for eighths.
Words fillRect(uint32_t surface, uint32_t colour, const Words& corners) {
  return cat({{makeHeader(1, 1, 1, SRC_PACKET, 0, CLASS_AREAS), surface,
               makeInstruction(UOP_MOVE, QXU_pix0, 0, QXU_rgb0), colour},
              corners});
}

// Sets the depth in every mode, so the result does not depend on which mode the fixture selects.
Config withMode(unsigned bpp) {
  Config c;
  for (auto& m : c.modes) m.BitsPerPlane = bpp;
  return c;
}

// The board is declared before the driver because the driver is constructed from it; swapping the
// two members would hand the driver a board not yet built.
struct Fixture {
  Board b;
  FakeDriver d;
  // Tile (0, 0) of SCREEN gets no call here: by mapTile's packing, a register word of 0 already
  // names region 0, tile (0, 0). Tile (1, 1) is not mapped, so a test drawing past x 127 and y 127
  // together has to add it.
  explicit Fixture(Config c = {}) : b(std::move(c)), d(b) {
    mapTile(1, SCREEN, 0, 1);
    mapTile(2, SCREEN, 1, 0);
    mapTile(9, SCRATCH, 0, 0);
    uint32_t mode = 0;
    b.ioctl(IOCTL_VIDEO_SET_CURRENT_MODE, &mode, 4, nullptr, 0, &mode);
  }
  // Packs the region into bits 0 to 14, the tile column from bit 15 and the row from bit 21, so a
  // column must stay below 64 or it runs into the row. Tile (0, 1) of region 0 becomes 0x200000.
  // The mask strips 0x8000, the bit that selects the second plane in a surface number. Dividing by
  // 4 turns the byte offset into a word index.
  void mapTile(unsigned slot, uint32_t region, unsigned tx, unsigned ty) {
    b.registers()[REG_SLOT_BASE / 4 + slot] = (region & 0x7FFF) | tx << 15 | ty << 21;
  }
  // Drains only after the last packet, so slot changes made between two calls fall between their
  // packets, while packets within one call all see the same slots.
  void run(const std::vector<Words>& packets) {
    for (auto& p : packets) d.write(p);
    d.drain();
  }
  // The processor's view of the staging area; stagingBus gives the same place as a bus address for
  // packets. Both must use the same offset, or a test would fill one place and transfer another.
  uint8_t* staging() { return static_cast<uint8_t*>(d.setup.dmaVirtual) + DMA_2D_STAGING; }
  uint32_t stagingBus() { return d.setup.dmaBus + DMA_2D_STAGING; }
  // Every pixel of the w x h window at (x, y) against want(X, Y).
  void expectWindow(uint32_t s, int x, int y, int w, int h, std::function<uint32_t(int, int)> want) {
    // ASSERT_EQ leaves only this function, at the first wrong pixel; the calling test carries on
    // with its next statement.
    for (int Y = y; Y < y + h; ++Y)
      for (int X = x; X < x + w; ++X) ASSERT_EQ(b.readPixel(s, X, Y), want(X, Y)) << X << "," << Y;
  }
};

TEST(BoardMemory, SlotsPlanesAndWrapping) {
  Fixture f;
  Board& b = f.b;
  // Planes share a cell.
  b.writePixel(SCREEN | 0x8000, 5, 6, 0x12);
  EXPECT_EQ(b.readPixel(SCREEN, 5, 6), 0u);
  // The second plane holds eight bits and reads back repeated in all three colour bytes, so 0x12
  // gives 0x121212.
  EXPECT_EQ(b.readPixel(SCREEN | 0x8000, 5, 6), 0x121212u);
  b.writePixel(SCREEN, 5, 6, 0xFFABCDEF);
  // The top byte 0xFF is dropped from the colour and, as the next check shows, does not leak into
  // the second plane.
  EXPECT_EQ(b.readPixel(SCREEN, 5, 6), 0xABCDEFu);
  EXPECT_EQ(b.readPixel(SCREEN | 0x8000, 5, 6), 0x121212u);
  // Tile (0, 1) of region 0 is slot 1; tile (0, 2) has no slot.
  b.writePixel(SCREEN, 3, 130, 7);
  EXPECT_EQ(b.readPixel(SCREEN, 3, 130), 7u);
  b.writePixel(SCREEN, 3, 260, 7);
  EXPECT_EQ(b.readPixel(SCREEN, 3, 260), 0u);
  // An ordinary region does not wrap: a negative coordinate reads 0, unlike in the reserved region
  // below.
  EXPECT_EQ(b.readPixel(SCREEN, -1, 0), 0u);
  // A reserved region wraps onto its one tile.
  b.writePixel(SCRATCH, 130, 129, 9);
  // With 128-pixel tiles, 130 wraps to 2 and 129 to 1; below, -126 and -127 reach the same cell by
  // adding 128.
  EXPECT_EQ(b.readPixel(SCRATCH, 2, 1), 9u);
  EXPECT_EQ(b.readPixel(SCRATCH, -126, -127), 9u);
  EXPECT_EQ(b.readPixel(SCREEN, 2, 1), 0u);
}

// Two slots naming one place: the first slot's tile is the one used, for regions
// and for reserved regions. A slot register rewritten between packets takes effect
// with the next packet.
TEST(BoardMemory, FirstSlotWinsAndSlotChangesTakeEffect) {
  Fixture f;
  Board& b = f.b;
  // Tile (2, 3) starts at pixel (256, 384), which is why the fills in region 5 use those
  // coordinates.
  f.mapTile(40, 5, 2, 3);
  f.mapTile(41, 5, 2, 3);
  f.mapTile(42, 0x4002, 0, 0);
  f.mapTile(43, 0x4002, 0, 0);
  f.run({fillRect(5, 0x111111, quad(256, 384, 260, 386)), fillRect(0x4002, 0x222222, quad(0, 0, 4, 2))});
  EXPECT_EQ(b.readPixel(5, 257, 385), 0x111111u);
  EXPECT_EQ(b.readPixel(0x4002, 1, 1), 0x222222u);
  // Unmapping slot 40 leaves slot 41, whose tile was never written.
  f.mapTile(40, 0x7FFF, 0, 0);
  // Pixels belong to the slot, not to the region: with slot 40 gone, the same coordinates show
  // slot 41's own memory.
  EXPECT_EQ(b.readPixel(5, 257, 385), 0u);
  f.run({fillRect(5, 0x333333, quad(256, 384, 258, 385))});
  EXPECT_EQ(b.readPixel(5, 256, 384), 0x333333u);
  // The second fill stops before x 258. Slot 40 holds 0x111111 at this pixel, so a 0 shows that
  // slot 41 is the one being read.
  EXPECT_EQ(b.readPixel(5, 258, 384), 0u);
  // Slot 40 back: its tile still holds the first fill.
  f.mapTile(40, 5, 2, 3);
  // Draws in the other region only, so that a packet runs after the slot change without touching
  // region 5.
  f.run({fillRect(0x4002, 0x444444, quad(2, 0, 3, 1))});
  EXPECT_EQ(b.readPixel(5, 257, 385), 0x111111u);
  // 0x333333 went into slot 41 and is hidden again now that the lower slot names the place.
  EXPECT_EQ(b.readPixel(5, 256, 384), 0x111111u);
  f.mapTile(42, 0x7FFF, 0, 0);
  EXPECT_EQ(b.readPixel(0x4002, 2, 0), 0u);  // slot 43's tile
  // The message after << is evaluated only when the check fails, so errors()[0] does not index an
  // empty list on success.
  EXPECT_TRUE(b.errors().empty()) << b.errors()[0];
}

TEST(BoardMemory, WideTiles) {
  Config c;
  c.kind = board::BoardKind::OemA2;
  Fixture f(c);
  // The register still counts columns in 128-pixel units, so column 2 is pixel 256, the start of
  // the second wide tile.
  f.mapTile(3, 1, 2, 0);  // region 1, tile x 1 (256-pixel units)
  f.b.writePixel(1, 300, 5, 4);
  EXPECT_EQ(f.b.readPixel(1, 300, 5), 4u);
  f.b.writePixel(1, 200, 5, 4);
  // x 200 lies in the first wide tile of region 1, which has no slot, so the write is dropped.
  EXPECT_EQ(f.b.readPixel(1, 200, 5), 0u);
  // 511 wraps to 255 at a width of 256; with 128-pixel tiles it would land at 127.
  f.b.writePixel(SCRATCH, 255 + 256, 0, 5);
  EXPECT_EQ(f.b.readPixel(SCRATCH, 255, 0), 5u);
}

TEST(Draw, UnmappedWritesAreDroppedAndLogged) {
  Fixture f;
  f.run({fillRect(7, 0x123456, quad(0, 0, 2, 2))});
  EXPECT_EQ(f.b.readPixel(7, 0, 0), 0u);
  // The four dropped pixels of the 2 x 2 fill share one log entry. The ASSERT guards the index on
  // the next line.
  ASSERT_EQ(f.b.errors().size(), 1u);
  EXPECT_NE(f.b.errors()[0].find("unmapped: 4 writes"), std::string::npos) << f.b.errors()[0];
}

// Rectangle edges in 1/8 pixel: left and top inclusive, right and bottom exclusive.
TEST(Draw, RectangleCoverage) {
  // A pixel is drawn when its top-left corner, at 8 * X and 8 * Y, lies in the rectangle. So {3,
  // 3, 13, 13} draws only pixel (1, 1), {8, 8, 9, 9} draws that same pixel though it is an eighth
  // wide, and {7, 0, 8, 8} draws nothing, since 8 is its excluded right edge.
  struct Case {
    int l, t, r, b;
  } cases[] = {{0, 0, 32, 16}, {3, 3, 13, 13}, {8, 8, 9, 9}, {7, 0, 8, 8}, {1, 1, 1, 40}, {20, 4, 70, 29}};
  for (auto& k : cases) {
    SCOPED_TRACE(testing::Message() << k.l << " " << k.t << " " << k.r << " " << k.b);
    Fixture f;
    f.run({fillRect(SCREEN, 0xC0FFEE, quad8(k.l, k.t, k.r, k.b))});
    // The window reaches beyond every case's right and bottom edges, so pixels drawn too far out
    // are caught as well.
    f.expectWindow(SCREEN, 0, 0, 12, 6, [&](int X, int Y) {
      return 8 * X >= k.l && 8 * X < k.r && 8 * Y >= k.t && 8 * Y < k.b ? 0xC0FFEEu : 0u;
    });
    EXPECT_TRUE(f.b.errors().empty());
  }
}

// Builds 16 rows of 16 bits, two rows to a word with the even row in the low half. Every row
// differs, so a row taken from the wrong place shows. Row 1 is 0x10842 ^ 0x0101 = 0x10943, cut to
// 0x0943.
Words testMask() {
  Words m(8);
  for (int r = 0; r < 16; ++r) {
    uint32_t row = (0x8421u << (r % 4)) ^ (r * 0x0101u);
    m[r / 2] |= (row & 0xFFFF) << (16 * (r % 2));
  }
  return m;
}
// Looks up by screen position modulo 16, not by distance from the item's corner, and the lowest
// bit is the leftmost pixel. (17, 1) uses word 0, bit 16 + 1 = 17, which is bit 1 of row 1.
bool maskBit(const Words& m, int X, int Y) { return (m[(Y & 15) / 2] >> ((Y & 1) * 16 + (X & 15))) & 1; }

TEST(Draw, TwoColourMaskAndPattern) {
  Fixture f;
  Words mask = testMask();
  const uint32_t fg = 0x00FF00, bg = 0x0000FF;
  // The two instructions have opposite mask conditions, so each covered pixel gets exactly one of
  // the two colours.
  const uint32_t programs[] = {makeInstruction(UOP_MOVE, QXU_pix0, 0, QXU_rgb0, UI_MASKBIT),
                               makeInstruction(UOP_MOVE, QXU_pix0, 0, QXU_rgb1, UI_MASKBIT | UI_MASKINVERT)};
  uint32_t sources = SRC_PACKET | SRC_PACKET << 2;
  // Mask item at (16, 0)-(32, 16); pattern load, then a fill at (0, 16)-(40, 22)
  // that selects its programs by the pattern register.
  Words maskPacket = cat({{makeHeader(1, 1, 2, sources, PKT_ITEM_MASK, CLASS_AREAS), SCREEN,
                           programs[0], programs[1], fg, bg},
                          mask, quad(16, 0, 32, 16)});
  Words load = cat({{makeHeader(1, 0, 1, 0, PKT_PATTERN, CLASS_POINTS),
                     makeInstruction(UOP_MOVE, QXU_pr1, 0, QXU_pr0)},
                    mask, {0}});
  // Carries no mask of its own, so it depends on the load packet having run before it.
  Words patternFill = cat({{makeHeader(1, 1, 2, sources, 0, CLASS_AREAS), SCREEN, programs[0],
                            programs[1], fg, bg},
                           quad(0, 16, 40, 22)});
  f.run({maskPacket, load, patternFill});
  f.expectWindow(SCREEN, 12, 0, 24, 16, [&](int X, int Y) {
    return X < 16 || X >= 32 ? 0u : maskBit(mask, X, Y) ? fg : bg;
  });
  // The fill is 40 pixels wide, so the 16-pixel pattern has to repeat; its row 16 shows pattern
  // row 0 again.
  f.expectWindow(SCREEN, 0, 16, 44, 8, [&](int X, int Y) {
    return X >= 40 || Y >= 22 ? 0u : maskBit(mask, X, Y) ? fg : bg;
  });
  EXPECT_TRUE(f.b.errors().empty());
}

TEST(Draw, GlyphClippedByTheClipWords) {
  Fixture f;
  Words mask = testMask();
  int left = 2, top = 1, width = 10, rows = 5;
  // A glyph is given by its centre line and half-height in eighths. Here the line is at 8 * 1 + 4
  // * 5 = 28 and the half-height is 20, so it spans 8 to 48, which is rows 1 to 5. Using 4 * rows
  // keeps odd heights exact.
  Words glyph = cat({{makeHeader(1, 1, 1, SRC_PACKET | SRC_PACKET << 2, PKT_ITEM_MASK | PKT_CLIP, CLASS_GLYPHS),
                      SCREEN, 0x044C0404, cornerWord(4, 0), cornerWord(20, 3), 0xFFFFFF, 0x333333},
                     mask,
                     {uint32_t((8 * top + 4 * rows) << 16) + 8 * uint32_t(left),
                      uint32_t((8 * top + 4 * rows) << 16) + 8 * uint32_t(left + width),
                      uint32_t(4 * rows)}});
  f.run({glyph});
  f.expectWindow(SCREEN, 0, 0, 16, 8, [&](int X, int Y) {
    bool in = X >= left && X < left + width && Y >= top && Y < top + rows;
    // Glyph and clip box overlap only in x 4 to 11 and y 1 to 2, so clipping on the left and at
    // the bottom is what gets tested.
    bool clip = X >= 4 && X < 20 && Y < 3;
    return in && clip && maskBit(mask, X, Y) ? 0xFFFFFFu : 0u;
  });
}

// Glyph words the driver never sends: a half-height of any size stays within the
// corner range (and, for the screen, the tile space); rows past the mapped tiles
// are dropped writes, and a glyph wholly outside draws nothing and is counted.
TEST(Draw, GlyphWordsAreBounded) {
  // Column 0 of the screen has two mapped tiles, hence 256 as the last row drawn. A half-height of
  // 0x10000 eighths is 8192 pixels each way, already more than 16-bit corners can express.
  // 0x80000000 is negative as a signed number and leaves no rows.
  struct Case {
    const char* name;
    int left;       // pixels
    uint32_t half;  // 1/8 pixel
    int lastRow;    // rows [0, lastRow) drawn in the window, 0 for none
    bool outside, unmapped;  // counted as outside, logged as unmapped writes
  } cases[] = {
      {"largest half-height", 2, 0x7FFFFFFF, 256, false, true},
      {"large half-height", 2, 1u << 28, 256, false, true},
      {"negative half-height", 2, 0x80000000, 0, false, false},
      {"all rows of the corner range", 2, 0x10000, 256, false, true},
      {"wholly left of the tile space", -40, 0x7FFFFFFF, 0, true, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Fixture f;
    Words mask = testMask();
    const int width = 10;
    // The clip words hold the smallest and largest signed 16-bit corners, so the clip box takes
    // nothing away and the bounds come from elsewhere.
    Words glyph = cat({{makeHeader(1, 1, 1, SRC_PACKET | SRC_PACKET << 2, PKT_ITEM_MASK | PKT_CLIP, CLASS_GLYPHS),
                        SCREEN, 0x044C0404, 0x80008000u, 0x7FFF7FFFu, 0xFFFFFF, 0x333333},
                       mask,
                       {corner8(8 * k.left, 32), corner8(8 * (k.left + width), 32), k.half}});
    f.run({glyph});
    // Four rows more than the mapped 256 are read, to show that nothing appears past the tiles.
    f.expectWindow(SCREEN, 0, 0, 16, 260, [&](int X, int Y) {
      bool in = X >= k.left && X < k.left + width && Y < k.lastRow;
      return in && maskBit(mask, X, Y) ? 0xFFFFFFu : 0u;
    });
    auto errors = f.b.errors();
    // Being outside is counted and not logged, while unmapped writes are logged; the negative
    // half-height must cause neither.
    EXPECT_EQ(f.b.itemsOutside(), k.outside ? 1u : 0u);
    ASSERT_EQ(errors.size(), k.unmapped ? 1u : 0u);
    if (k.unmapped) {
      EXPECT_NE(errors[0].find("unmapped:"), std::string::npos) << errors[0];
    }
  }
}

TEST(Draw, LineSegments) {
  struct Case {
    int x0, y0, x1, y1;
  } cases[] = {{10, 5, 20, 5}, {20, 5, 10, 5}, {3, 1, 3, 9}, {0, 0, 5, 5}, {9, 7, 4, 2}};
  for (auto& k : cases) {
    SCOPED_TRACE(testing::Message() << k.x0 << "," << k.y0 << " " << k.x1 << "," << k.y1);
    Fixture f;
    Words line = {makeHeader(1, 1, 1, SRC_PACKET, PKT_CLIP, CLASS_2D_LINES), SCREEN, 0x040C0404,
                  cornerWord(0, 0), cornerWord(64, 64), 0xABCDEF, cornerWord(k.x0, k.y0),
                  cornerWord(k.x1, k.y1)};
    f.run({line});
    // Stepping i below n leaves out the end pixel: (10, 5) to (20, 5) draws x 10 to 19, and the
    // reverse draws 20 down to 11. One step of sx and sy per pixel is right only for horizontal,
    // vertical and 45-degree lines, so a case with another slope needs a different expectation.
    int n = std::max(std::abs(k.x1 - k.x0), std::abs(k.y1 - k.y0));
    int sx = (k.x1 > k.x0) - (k.x1 < k.x0), sy = (k.y1 > k.y0) - (k.y1 < k.y0);
    f.expectWindow(SCREEN, 0, 0, 24, 12, [&](int X, int Y) {
      for (int i = 0; i < n; ++i)
        if (X == k.x0 + i * sx && Y == k.y0 + i * sy) return 0xABCDEFu;
      return 0u;
    });
  }
}

// For host memory, word is a bus address divided by 4, so the address must be a multiple of 4; for
// board memory the tests pass a plain offset. skip is a signed pixel count carried in an unsigned
// word.
Words xfer(uint32_t cls, uint32_t surface, int l, int t, int r, int b, uint32_t word, uint32_t kind,
           uint32_t skip = 0) {
  return {makeHeader(1, 1, 0, 0, 0, cls), surface, cornerWord(l, t), cornerWord(r, b), word, kind, skip, 0};
}

// Host memory at the region's pixel size, rows (width + skip) pixels apart.
TEST(Draw, TransfersAtEachPixelSize) {
  // toCell gives the colour a host pixel takes in board memory. At 16 bits the fields are 6, 5 and
  // 5 bits wide, so 0xFFFF becomes 0xFC7C7C. The last row shows that SCRATCH keeps four bytes a
  // pixel even in an 8-bit mode.
  struct Case {
    unsigned bpp;
    uint32_t surface;
    unsigned bytes;
    uint32_t (*toCell)(uint32_t);
  } cases[] = {
      {32, SCREEN, 4, [](uint32_t v) { return v & 0xFFFFFF; }},
      {8, SCREEN, 1, [](uint32_t v) { return v & 0xFF; }},
      {16, SCREEN, 2,
       [](uint32_t v) { return ((v & 0xFC00) << 8) | ((v & 0x3E0) << 5) | ((v & 0x1F) << 2); }},
      {8, SCRATCH, 4, [](uint32_t v) { return v & 0xFFFFFF; }},
  };
  for (auto& k : cases) {
    SCOPED_TRACE(testing::Message() << k.bpp << " bpp, surface " << k.surface);
    Fixture f(withMode(k.bpp));
    const int w = 5, h = 3, skip = 2;
    uint8_t* up = f.staging();
    // Fills 7 * 3 * 4 = 84 bytes, enough for the largest pixel size, with no byte value repeated,
    // so a shifted or misplaced pixel shows.
    for (int i = 0; i < (w + skip) * h * 4; ++i) up[i] = uint8_t(i * 37 + 11);
    auto hostPixel = [&](const uint8_t* base, int x, int y) {
      uint32_t v = 0;
      std::memcpy(&v, base + ((w + skip) * y + x) * k.bytes, k.bytes);
      return v;
    };
    // Marks the second plane inside the upload rectangle beforehand, to check later that the
    // transfer leaves it alone.
    f.b.writePixel(k.surface | 0x8000, 4, 3, 0x5A);
    // Up from the staging area, over to the board's transfer memory, down again
    // into the second staging half.
    uint32_t down = f.stagingBus() + 0x2000;
    // Each packet reads what the one before it wrote, so the order is fixed and an error in any
    // step reaches the final comparison.
    f.run({xfer(CLASS_FROM_HOST, k.surface, 3, 2, 3 + w, 2 + h, f.stagingBus() >> 2, XFER_HOST_MEMORY, skip),
           xfer(CLASS_TO_HOST, k.surface, 3, 2, 3 + w, 2 + h, 1024, XFER_BOARD_MEMORY),
           xfer(CLASS_FROM_HOST, k.surface, 20, 10, 20 + w, 10 + h, 1024, XFER_BOARD_MEMORY),
           xfer(CLASS_TO_HOST, k.surface, 20, 10, 20 + w, 10 + h, down >> 2, XFER_HOST_MEMORY, skip)});
    EXPECT_TRUE(f.b.errors().empty());
    f.expectWindow(k.surface, 2, 1, w + 2, h + 2, [&](int X, int Y) {
      bool in = X >= 3 && X < 3 + w && Y >= 2 && Y < 2 + h;
      return in ? k.toCell(hostPixel(up, X - 3, Y - 2)) : 0u;
    });
    EXPECT_EQ(f.b.readPixel(k.surface | 0x8000, 4, 3), 0x5A5A5Au);
    uint8_t* back = f.staging() + 0x2000;
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        // At 32 bits the top byte is lost in the cell and must come back as 0. At 16 bits the cell
        // keeps every field whole, so the original value is expected back.
        uint32_t want = k.toCell(hostPixel(up, x, y));
        if (k.bytes == 1) want &= 0xFF;
        if (k.bytes == 2) want = hostPixel(up, x, y);
        ASSERT_EQ(hostPixel(back, x, y), want) << x << "," << y;
      }
      if (y + 1 < h) {
        // Looks at the first byte after each row's last pixel, which the transfer must not write.
        // The last row is left out, having no row after it.
        EXPECT_EQ(back[((w + skip) * y + w) * k.bytes], 0) << "skipped pixels stay";
      }
    }
  }
}

// A signed skip: -width takes one memory row for every row, -2 x width walks the rows
// back from the last; a board-to-memory transfer onto one row leaves its last row.
TEST(Draw, SignedSkipsRepeatOrReverseTheRows) {
  for (unsigned bpp : {32u, 8u}) {
    SCOPED_TRACE(testing::Message() << bpp << " bpp");
    Fixture f(withMode(bpp));
    const unsigned bytes = bpp / 8;
    // Packets address words, so a row must begin on a multiple of 4 bytes: at 8 bits the last row
    // starts at 3 * 8 = 24.
    const int w = 8, h = 4;  // rows start on words at one byte a pixel too
    uint8_t* up = f.staging();
    for (int i = 0; i < w * h * 4; ++i) up[i] = uint8_t(i * 29 + 3);
    auto hostPixel = [&](const uint8_t* base, int x, int row) {
      uint32_t v = 0;
      std::memcpy(&v, base + (w * row + x) * int(bytes), bytes);
      return v & 0xFFFFFF;  // a cell's colour
    };
    const uint32_t bus = f.stagingBus(), lastRow = bus + uint32_t((h - 1) * w) * bytes;
    uint8_t* down = f.staging() + 0x2000;
    std::memset(down, 0, size_t(w) * 4);
    // The row step is width plus skip: -8 gives 0, which reads one row again and again, and -16
    // gives -8, which moves up a row each time. The third packet writes each row over the one
    // before.
    f.run({xfer(CLASS_FROM_HOST, SCREEN, 0, 0, w, h, bus >> 2, XFER_HOST_MEMORY, uint32_t(-w)),
           xfer(CLASS_FROM_HOST, SCREEN, 10, 0, 10 + w, h, lastRow >> 2, XFER_HOST_MEMORY, uint32_t(-2 * w)),
           xfer(CLASS_TO_HOST, SCREEN, 10, 0, 10 + w, h, (bus + 0x2000) >> 2, XFER_HOST_MEMORY, uint32_t(-w))});
    EXPECT_TRUE(f.b.errors().empty());
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        ASSERT_EQ(f.b.readPixel(SCREEN, x, y), hostPixel(up, x, 0)) << "repeated, " << x << "," << y;
        ASSERT_EQ(f.b.readPixel(SCREEN, 10 + x, y), hostPixel(up, x, h - 1 - y)) << "reversed, " << x << "," << y;
      }
    // The reversed copy's last row holds row 0 of the source, so that is what remains after the
    // repeated overwriting.
    for (int x = 0; x < w; ++x) EXPECT_EQ(hostPixel(down, x, 0), hostPixel(up, x, 0)) << "the last row down, " << x;
  }
}

// The 1-bit read-back program: per lane a compare, a shift and an OR of the
// result into QXU_pr0 for each group of four pixels, stored and sent to the host.
TEST(Draw, ReadbackProgramGathersOneBitPerPixel) {
  Fixture f;
  const uint32_t value = 0x00A0B0C0;
  const int x0 = 4, y0 = 2, groups = 3;
  // Pixels that must not match differ from value by one, so an inexact compare would be noticed.
  for (int y = y0; y < y0 + 2; ++y)
    for (int x = x0; x < x0 + 4 * groups; ++x)
      f.b.writePixel(SCREEN, x, y, (x * 7 + y * 3) % 5 == 0 ? value : value + 1);
  uint32_t result = f.stagingBus();
  Words setup = {0x01442800, SCREEN, 0x000A0004, value, 1, cornerWord(x0, y0)};
  Words item = cat({{0x01540013, SCRATCH << 16 | SCREEN, 0x040C4509, 0x040A0504, 0x0C0D0504,
                     0x0400000F, 0x04050001, cornerWord(0, 0), cornerWord(128, 128)},
                    quad(x0, y0, x0 + 4 * groups, y0 + 2)});
  Words store = {0x01480003, SCRATCH, 0x00000404, 0x000A0004, 0x00000000, 0x00000020, 0x00100020, 0x00100000};
  Words send = xfer(CLASS_TO_HOST, SCRATCH, 0, 0, 4, 2, result >> 2, XFER_HOST_MEMORY);
  f.run({setup, item, store, send});
  EXPECT_TRUE(f.b.errors().empty());
  // The 4 x 2 transfer from SCRATCH yields one word per lane and row, at four bytes a pixel.
  auto* words = reinterpret_cast<uint32_t*>(f.staging());
  for (int row = 0; row < 2; ++row) {
    for (int lane = 0; lane < 4; ++lane) {
      // The first group ends up in the highest bit. For lane 0 of the first row, x is 4, 8 and 12;
      // only 12 matches, so the word is 1.
      uint32_t want = 0;
      for (int g = 0; g < groups; ++g)
        if (f.b.readPixel(SCREEN, x0 + lane + 4 * g, y0 + row) == value) want |= 1u << (groups - 1 - g);
      EXPECT_EQ(words[row * 4 + lane], want) << row << " " << lane;
    }
  }
}

// The moves that skip the interpreter give the interpreter's pixels.
TEST(Draw, FastMovesMatchTheInterpreter) {
  // Runs identical packets on a fresh board and returns the pixels of both regions, so a stray
  // write to either one shows in the comparison.
  auto paint = [](bool fast) {
    Config c;
    c.fastPaths = fast;
    auto f = std::make_unique<Fixture>(c);
    f->mapTile(20, 2, 0, 0);
    Words colours = fillRect(SCREEN, 0x102030, quad8(5, 3, 77, 61));
    Words zero = {makeHeader(1, 1, 1, 0, 0, CLASS_AREAS), SCREEN, 0x000A0404, quad(2, 2, 4, 3)[0],
                  quad(2, 2, 4, 3)[1], quad(2, 2, 4, 3)[2], quad(2, 2, 4, 3)[3]};
    Words copy = cat({{makeHeader(1, 1, 1, 0, 0, CLASS_AREAS), 2u << 16 | SCREEN, 0x00040504},
                      quad(0, 0, 12, 9)});
    Words rop = cat({{makeHeader(1, 1, 1, 0, 0, CLASS_AREAS), 2u << 16 | SCREEN, 0x00045502},
                     quad(1, 1, 6, 4)});
    // The order matters: the fill supplies colours that the later packets work on, and their
    // rectangles overlap.
    f->run({colours, zero, copy, rop});
    std::vector<uint32_t> px(2 * 16 * 12);
    f->b.readRegion(SCREEN, 0, 0, 16, 12, px.data());
    f->b.readRegion(2, 0, 0, 16, 12, px.data() + 16 * 12);
    return px;
  };
  EXPECT_EQ(paint(true), paint(false));
}

// Screen-sized fills go a tile at a time on the board workers when every tile is
// mapped, and on the board thread with the dropped writes counted when one is not;
// the second plane stays as it was either way.
TEST(Draw, LargeFillsKeepTheRulesOnEveryPath) {
  struct Case {
    const char* name;
    bool holeAt3x2;  // leave tile (3, 2) unmapped
  } cases[] = {{"every tile mapped", false}, {"one tile unmapped", true}};
  constexpr uint32_t REGION = 3;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Fixture f;
    // 10 x 8 tiles of 128 pixels cover exactly 1280 x 1024.
    for (unsigned ty = 0; ty < 8; ++ty)
      for (unsigned tx = 0; tx < 10; ++tx)
        if (!(k.holeAt3x2 && tx == 3 && ty == 2)) f.mapTile(100 + ty * 10 + tx, REGION, tx, ty);
    // The x positions are all different (at most 63 * 19 = 1197), so no mark overwrites another.
    for (int i = 0; i < 64; ++i) f.b.writePixel(REGION | 0x8000, i * 19 % 1280, i * 37 % 1024, uint32_t(i + 1));
    // The rectangle stops just short of the outer edges, so border tiles are only partly covered.
    // The 0xFF on top of the colour must not reach the second plane.
    f.run({fillRect(REGION, 0xFF123456, quad(3, 2, 1279, 1023))});
    auto inHole = [&](int X, int Y) { return k.holeAt3x2 && X / 128 == 3 && Y / 128 == 2; };
    std::vector<uint32_t> px(size_t(1280) * 1024), top(size_t(1280) * 1024);
    f.b.readRegion(REGION, 0, 0, 1280, 1024, px.data());
    f.b.readRegion(REGION | 0x8000, 0, 0, 1280, 1024, top.data());
    std::vector<uint32_t> topWant(top.size(), 0);
    for (int i = 0; i < 64; ++i) topWant[size_t(i * 37 % 1024) * 1280 + i * 19 % 1280] = uint32_t(i + 1) * 0x010101u;
    for (int Y = 0; Y < 1024; ++Y)
      for (int X = 0; X < 1280; ++X) {
        const bool in = X >= 3 && X < 1279 && Y >= 2 && Y < 1023 && !inHole(X, Y);
        ASSERT_EQ(px[size_t(Y) * 1280 + X], in ? 0x123456u : 0u) << X << "," << Y;
        if (!inHole(X, Y)) {
          ASSERT_EQ(top[size_t(Y) * 1280 + X], topWant[size_t(Y) * 1280 + X]) << X << "," << Y;
        }
      }
    auto errors = f.b.errors();
    ASSERT_EQ(errors.size(), k.holeAt3x2 ? 1u : 0u);
    if (k.holeAt3x2) {
      // The hole lies wholly inside the fill: 128 * 128 = 16384 dropped writes, the first at (3 *
      // 128, 2 * 128).
      EXPECT_NE(errors[0].find("unmapped: 16384 writes to cells without a slot, first surface 0x0003 (384, 256)"), std::string::npos)
          << errors[0];
    }
  }
}

// Glyph moves gated by the mask, its inverse and the clip box, across tile edges:
// the fast path leaves memory as the interpreter does.
TEST(Draw, GatedGlyphsMatchTheInterpreter) {
  const uint32_t fore = makeInstruction(UOP_MOVE, QXU_pix0, 0, QXU_rgb0) | UI_MASKBIT | UI_CLIP;
  const uint32_t back = makeInstruction(UOP_MOVE, QXU_pix0, 0, QXU_rgb1) | UI_MASKBIT | UI_MASKINVERT;
  struct Case {
    const char* name;
    Words program;
    int left, top, right, bottom;  // pixels
    uint32_t clipMin, clipMax;
  } cases[] = {
      {"transparent across the tile corner", {fore}, 118, 121, 139, 135, corner8(0, 0), corner8(8 * 200, 8 * 200)},
      {"opaque, clipped inside", {fore, back}, 118, 121, 139, 135, corner8(8 * 121, 8 * 124),
       corner8(8 * 133, 8 * 131)},
      {"opaque, clipped off the first row", {back, fore}, 2, 3, 19, 12, corner8(0, 8 * 4), corner8(8 * 18, 8 * 30)},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    auto paint = [&](bool fast) {
      Config c;
      c.fastPaths = fast;
      auto f = std::make_unique<Fixture>(c);
      // The first two cases cross x 128 and y 128, so they need tile (1, 1), which the fixture
      // does not map.
      f->mapTile(3, SCREEN, 1, 1);
      const uint32_t n = uint32_t(k.program.size());
      // The instruction count in the header must equal the number of program words inserted below,
      // or the words after them would be misread.
      Words glyph = {makeHeader(1, 1, n, SRC_PACKET | SRC_PACKET << 2, PKT_ITEM_MASK | PKT_CLIP, CLASS_GLYPHS),
                     SCREEN};
      glyph.insert(glyph.end(), k.program.begin(), k.program.end());
      // Centre line and half-height again: rows 121 to 135 give 4 * 256 = 1024 and 4 * 14 = 56, so
      // the span is 968 to 1080 eighths.
      Words tail = cat({{k.clipMin, k.clipMax, 0xABCDEF, 0x123456}, testMask(),
                        {corner8(8 * k.left, 4 * (k.top + k.bottom)), corner8(8 * k.right, 4 * (k.top + k.bottom)),
                         uint32_t(4 * (k.bottom - k.top))}});
      glyph.insert(glyph.end(), tail.begin(), tail.end());
      // This mark lies under the first two glyphs, on the last row of its tile; the second plane
      // is read back below to compare it.
      f->b.writePixel(SCREEN | 0x8000, 125, 127, 0x77);
      f->run({fillRect(SCREEN, 0x010101, quad(0, 0, 160, 160)), glyph});
      // EXPECT is needed here, because ASSERT cannot be used in a function that returns a value.
      EXPECT_TRUE(f->b.errors().empty()) << f->b.errors()[0];
      std::vector<uint32_t> px(2 * 160 * 160);
      f->b.readRegion(SCREEN, 0, 0, 160, 160, px.data());
      f->b.readRegion(SCREEN | 0x8000, 0, 0, 160, 160, px.data() + 160 * 160);
      return px;
    };
    std::vector<uint32_t> fast = paint(true), slow = paint(false);
    EXPECT_EQ(fast, slow);
    // Two runs that both drew nothing would also be equal, so some foreground pixels must be
    // present.
    EXPECT_NE(std::count(fast.begin(), fast.end(), 0xABCDEFu), 0);
  }
}

}  // namespace
