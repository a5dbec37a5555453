// Text output: glyph packets and items, the choice of renderer, opaque rectangles,
// and the board's pixels against the engine's own text drawing of the same string.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "dibitmap.h"
#include "engine/draw.h"
#include "board2d.h"
#include "fixture.h"
#include "heap.h"
#include "qx2queue.h"
#include "ddi.h"
#include "ddi/wintext.h"
#include "hw/qxpacket.h"
#include "qx2fill.h"
#include "qx2text.h"

namespace {

using qxhw::cornerWord;
using Words = std::vector<uint32_t>;

using qxtest::Board2D;

// Both colours leave the top byte zero, which suits the comparisons below that mask pixels with
// 0xFFFFFF.
constexpr ULONG kFore = 0x00F0E010, kBack = 0x00203040;
constexpr ULONG kCells = TEXT_OPAQUE_ACCEL | SO_HORIZONTAL;

// A window of the screen with a host mirror, both painted with the same stripes.
struct TextRig {
  // The stripes are three pixels wide, so the width has to stay a multiple of 3 for them to cover
  // the window.
  static constexpr LONG kW = 240, kH = 120;
  Board2D b;
  engine::Bitmap host{BMF_32BPP, kW, kH};
  engine::Brush fore = engine::solidBrush(kFore), back = engine::solidBrush(kBack);

  // A constructor cannot use a fatal assertion, so it returns early on a board that failed to
  // start. Each test must therefore assert b.ok before it draws.
  TextRig() {
    if (!b.ok) return;
    for (LONG i = 0; i < kW / 3; ++i) {
      // The multiplier is odd, so the 80 stripe colours remain distinct after the cut to 24 bits.
      // A background that varies shows pixels that were wrongly painted or left out.
      const ULONG color = 0x00FFFFFF & (0x9E3779B9u * ULONG(i + 1));
      RECTL r{3 * i, 0, 3 * i + 3, kH};
      qx2SolidFill(b.screen, 0xF0, 0, color, &r, 1);
      for (LONG y = 0; y < kH; ++y)
        for (LONG x = r.left; x < r.right; ++x) host.setPixel(x, y, color);
    }
    // The stripes' own fills have to be finished and out of the log, because the packet tests
    // index the log from 0.
    b.drain();
    b.hw.clearLog();
  }
  // The same call on both; opaque gives the opaque rectangle.
  void draw(const engine::Text& t, CLIPOBJ* pco, RECTL* opaque) {
    // A failed assertion returns from this function alone, not from the test. The engine's call is
    // then skipped, so expectSame would also report the difference.
    ASSERT_TRUE(DrvTextOut(b.screen, t, t.font(), pco, nullptr, opaque, fore, back, nullptr, 0x0D0D));
    ASSERT_TRUE(EngTextOut(host, t, t.font(), pco, nullptr, opaque, fore, back, nullptr, 0x0D0D));
  }
  void expectSame() {
    auto v = b.pixels(b.screen, {0, 0, kW, kH});
    // diffBits answers with a description of what differs, and an empty string means equality. The
    // mask leaves the unused top byte out.
    EXPECT_EQ(engine::diffBits(host, {0, 0, kW, kH}, v.data(), 0xFFFFFF), "");
    EXPECT_TRUE(b.hw.errors().empty());
  }
  std::vector<Words> glyphPackets() {
    std::vector<Words> out;
    for (auto& w : b.log())
      if (qxhw::pktClass(w[0]) == qxhw::CLASS_GLYPHS) out.push_back(w);
    return out;
  }
  size_t fillPackets() {
    size_t n = 0;
    for (auto& w : b.log()) n += qxhw::pktClass(w[0]) == qxhw::CLASS_AREAS;
    return n;
  }
};

// A glyph of cx x cy with every pixel set where (x + y) % period != 0.
engine::GlyphImage block(POINTL ptl, POINTL origin, LONG cx, LONG cy, LONG period = 3) {
  engine::GlyphImage g;
  g.ptl = ptl;
  g.origin = origin;
  g.cx = cx;
  g.cy = cy;
  // Rows are padded to whole bytes: a width of 10 takes 2. A width of 0 gives a stride of 0 and no
  // image bytes, which is how the blank glyphs below are made.
  const LONG stride = (cx + 7) / 8;
  g.rows.assign(size_t(stride * cy), 0);
  // The leftmost pixel goes into bit 0x80. With period 3 diagonal gaps appear in the block, so an
  // image shifted by one pixel does not look the same.
  for (LONG y = 0; y < cy; ++y)
    for (LONG x = 0; x < cx; ++x)
      if ((x + y) % period) g.rows[size_t(y * stride + x / 8)] |= BYTE(0x80 >> (x & 7));
  return g;
}

// ---- Against the engine ---------------------------------------------------------------

enum class ClipKind { None, Rect, Complex };
enum class Fill { Transparent, OpaqueBox, OpaqueWider };

struct TextCase {
  const char* text;
  engine::TextOptions opts;
  ClipKind clip;
  Fill fill;
  POINTL at;
};
// The two name arrays are indexed by the enum values and must keep the order of the enumerators.
void PrintTo(const TextCase& c, std::ostream* os) {
  static const char* clips[] = {"unclipped", "rect clip", "complex clip"};
  static const char* fills[] = {"transparent", "opaque box", "opaque wider"};
  *os << '"' << c.text << "\" scale " << c.opts.scale << (c.opts.monospaced ? " fixed" : " proportional")
      << (c.opts.cellGlyphs ? " cells" : " ink") << " batch " << c.opts.enumBatch << ", " << clips[int(c.clip)]
      << ", " << fills[int(c.fill)];
}

// The None clip covers the window, but the tests pass a null CLIPOBJ for that kind and do not use
// it.
engine::Clip makeClip(ClipKind k) {
  switch (k) {
    case ClipKind::None: return engine::trivialClip({0, 0, TextRig::kW, TextRig::kH});
    case ClipKind::Rect: return engine::rectClip({17, 13, 201, 71});
    case ClipKind::Complex:
      // The last rectangle is just two pixels wide, so it cuts through glyphs instead of holding
      // them whole.
      return engine::regionClip({{3, 2, 60, 40}, {70, 10, 130, 30}, {20, 45, 110, 100}, {125, 35, 235, 117},
                                 {61, 20, 63, 60}},
                                true);
  }
  // This is reached just for a value outside the enum; it gives the function a result on every
  // path.
  return engine::trivialClip({0, 0, 1, 1});
}

class TextAgainstEngine : public ::testing::TestWithParam<TextCase> {};

TEST_P(TextAgainstEngine, SamePixels) {
  const TextCase& c = GetParam();
  TextRig rig;
  ASSERT_TRUE(rig.b.ok);
  engine::Text t = engine::makeText(c.text, c.at, c.opts);
  engine::Clip clip = makeClip(c.clip);
  RECTL box = t->rclBkGround;
  // The wider box sticks out by 3, 2, 5 and 4 pixels, a different amount on each side, so the
  // opaque area is more than the cells and mixed-up sides would show.
  RECTL wider{box.left - 3, box.top - 2, box.right + 5, box.bottom + 4};
  RECTL* opaque = c.fill == Fill::Transparent ? nullptr : c.fill == Fill::OpaqueBox ? &box : &wider;
  rig.draw(t, c.clip == ClipKind::None ? nullptr : clip.get(), opaque);
  rig.expectSame();
}

// The nested loops give 3 * 2 * 2 * 3 * 3 = 108 cases, the large glyphs 8 more and the batches 4,
// together 120.
std::vector<TextCase> textCases() {
  std::vector<TextCase> v;
  const char* strings[] = {"HELLO, WORLD! 0123", "A-B:C;D?E.F", "  IJ  1 L  "};
  for (const char* s : strings)
    for (bool mono : {false, true})
      for (bool cells : {true, false})
        for (ClipKind k : {ClipKind::None, ClipKind::Rect, ClipKind::Complex})
          for (Fill f : {Fill::Transparent, Fill::OpaqueBox, Fill::OpaqueWider}) {
            engine::TextOptions o;
            o.monospaced = mono;
            o.cellGlyphs = cells;
            v.push_back({s, o, k, f, {9, 30}});
          }
  // Large glyphs (16 x 16 tiles), glyph batches from STROBJ_bEnum, odd positions.
  for (LONG scale : {2, 3})
    for (ClipKind k : {ClipKind::None, ClipKind::Complex})
      for (Fill f : {Fill::Transparent, Fill::OpaqueBox}) {
        engine::TextOptions o;
        o.scale = scale;
        // Scale 2 stays proportional and scale 3 is monospaced, so both spacings are tried with
        // large glyphs without doubling the cases. The batch sizes below are split in the same
        // way.
        o.monospaced = scale == 3;
        v.push_back({"QX7 WM", o, k, f, {5, 40}});
      }
  for (ULONG batch : {1u, 4u}) {
    engine::TextOptions o;
    o.enumBatch = batch;
    o.monospaced = batch == 4;
    v.push_back({"BATCHED GLYPHS 42", o, ClipKind::Complex, Fill::OpaqueBox, {13, 27}});
    v.push_back({"BATCHED GLYPHS 42", o, ClipKind::None, Fill::Transparent, {13, 27}});
  }
  return v;
}
INSTANTIATE_TEST_SUITE_P(Strings, TextAgainstEngine, ::testing::ValuesIn(textCases()));

// Strings the small font cannot make: glyphs given one by one.
struct GlyphCase {
  // Glyph positions and image origins are given freely here. A pitch of 0 goes with glyphs whose
  // advance is not fixed, and opaque asks for the box to be painted in the background colour.
  const char* name;
  std::vector<engine::GlyphImage> glyphs;
  RECTL box;
  FLONG accel;
  ULONG pitch;
  bool opaque;
};
void PrintTo(const GlyphCase& c, std::ostream* os) { *os << c.name; }

std::vector<GlyphCase> glyphCases() {
  std::vector<GlyphCase> v;
  // Fixed pitch, each glyph with its own image offset (a low dot, a raised bar).
  v.push_back({"fixed pitch with own offsets",
               {block({20, 50}, {0, -9}, 7, 9), block({28, 50}, {1, -2}, 4, 2), block({36, 50}, {0, -12}, 6, 4),
                block({44, 50}, {2, -8}, 5, 8)},
               {20, 38, 52, 52}, SO_HORIZONTAL, 8, false});
  // The same leading three glyphs as above, with the box ending at 36 + 8 = 44. The accel flags do
  // not promise that the cells tile the box, although the text is opaque.
  v.push_back({"fixed pitch with own offsets, opaque",
               {block({20, 50}, {0, -9}, 7, 9), block({28, 50}, {1, -2}, 4, 2), block({36, 50}, {0, -12}, 6, 4)},
               {20, 38, 44, 52}, SO_HORIZONTAL, 8, true});
  // One-pass opaque text whose blank has no image: its cell is painted too.
  v.push_back({"cells with an empty glyph",
               {block({30, 60}, {0, -10}, 6, 12), block({36, 60}, {0, -10}, 0, 0), block({42, 60}, {0, -10}, 6, 12),
                block({48, 60}, {0, -10}, 7, 12)},
               {30, 50, 55, 62}, kCells, 0, true});
  // The blank has width 0 but a fixed pitch of 6, so its cell from 36 to 42 must come from the
  // pitch.
  v.push_back({"fixed cells with an empty glyph",
               {block({30, 60}, {0, -10}, 6, 12), block({36, 60}, {0, -10}, 6, 0), block({42, 60}, {0, -10}, 6, 12)},
               {30, 50, 48, 62}, kCells, 6, true});
  // Narrow pairs that may not merge: different tops, a gap wider than a pair.
  v.push_back({"pairs that do not merge",
               {block({10, 40}, {0, -8}, 5, 8), block({15, 40}, {0, -7}, 5, 8), block({22, 40}, {0, -8}, 5, 8),
                block({34, 40}, {0, -8}, 5, 8), block({37, 40}, {0, -8}, 4, 8)},
               {10, 32, 41, 41}, SO_HORIZONTAL, 0, false});
  // A glyph wider than the font claims goes to tiles.
  v.push_back({"wide glyph in a small string",
               {block({10, 40}, {0, -8}, 5, 8), block({16, 40}, {0, -8}, 21, 8, 4), block({38, 40}, {0, -8}, 5, 8)},
               {10, 32, 43, 40}, SO_HORIZONTAL, 0, false});
  // Glyphs across the surface's left and top edges.
  v.push_back({"off the surface's edge",
               {block({-3, 5}, {0, -8}, 9, 10), block({6, 5}, {0, -8}, 9, 10)}, {0, 0, 15, 7}, SO_HORIZONTAL, 0,
               false});
  return v;
}

class GlyphsAgainstEngine : public ::testing::TestWithParam<GlyphCase> {};

TEST_P(GlyphsAgainstEngine, SamePixels) {
  const GlyphCase& c = GetParam();
  // Each clip gets a new rig. Pixels left over from the unclipped drawing would otherwise hide
  // glyph parts that are missing in the clipped one.
  for (ClipKind k : {ClipKind::None, ClipKind::Complex}) {
    TextRig rig;
    ASSERT_TRUE(rig.b.ok);
    engine::Text t = engine::makeGlyphText(c.glyphs, c.box, c.accel, c.pitch);
    engine::Clip clip = makeClip(k);
    // The drawing calls take a RECTL that is not const, so they get a copy of the case's box.
    RECTL box = c.box;
    rig.draw(t, k == ClipKind::None ? nullptr : clip.get(), c.opaque ? &box : nullptr);
    rig.expectSame();
  }
}
INSTANTIATE_TEST_SUITE_P(Glyphs, GlyphsAgainstEngine, ::testing::ValuesIn(glyphCases()));

TEST(TextExtras, UnderlinesAndStrikeOutsAreDrawnInsideTheClip) {
  for (ClipKind k : {ClipKind::None, ClipKind::Complex}) {
    TextRig rig;
    ASSERT_TRUE(rig.b.ok);
    engine::Text t = engine::makeText("UNDER", {20, 40});
    // The list of extra rectangles ends with the empty one. The second starts left of the text and
    // ends at 52, beyond the first.
    RECTL extra[] = {{20, 41, 50, 42}, {18, 36, 52, 37}, {0, 0, 0, 0}};
    engine::Clip clip = makeClip(k);
    CLIPOBJ* pco = k == ClipKind::None ? nullptr : clip.get();
    ASSERT_TRUE(DrvTextOut(rig.b.screen, t, t.font(), pco, extra, nullptr, rig.fore, rig.back, nullptr, 0x0D0D));
    ASSERT_TRUE(EngTextOut(rig.host, t, t.font(), pco, extra, nullptr, rig.fore, rig.back, nullptr, 0x0D0D));
    rig.expectSame();
  }
}

// In 16-bpp modes glyphs take the colour that fills of the same colour give.
TEST(TextColours, GlyphsAndFillsAgreeAt16Bpp) {
  Board2D b(16);
  ASSERT_TRUE(b.ok);
  const ULONG c = 0x5A6B;
  RECTL r{0, 0, 4, 4};
  qx2SolidFill(b.screen, 0xF0, 0, c, &r, 1);
  // With period 99 just the glyph's top left pixel is clear. The image's top is 10 - 4 = 6, so
  // pixel (11, 7) checked below is glyph pixel (1, 1), which is set.
  engine::Text t = engine::makeGlyphText({block({10, 10}, {0, -4}, 4, 4, 99)}, {10, 6, 14, 10}, SO_HORIZONTAL);
  engine::Brush fore = engine::solidBrush(c);
  ASSERT_TRUE(DrvTextOut(b.screen, t, t.font(), nullptr, nullptr, nullptr, fore, nullptr, nullptr, 0x0D0D));
  auto v = b.pixels(b.screen, {0, 0, 16, 16});
  EXPECT_EQ(v[size_t(7 * 16 + 11)], v[0]);
}

// ---- Packets -----------------------------------------------------------------------------

TEST(TextPackets, OneOpaquePassWhenTheCellsTileTheBox) {
  TextRig rig;
  ASSERT_TRUE(rig.b.ok);
  engine::Text t = engine::makeText("TILE", {20, 40});
  // The test means something just when the string promises that its cells tile the box, so that is
  // asserted before the drawing.
  ASSERT_EQ(t->flAccel & TEXT_OPAQUE_ACCEL, TEXT_OPAQUE_ACCEL);
  RECTL box = t->rclBkGround;
  rig.draw(t, nullptr, &box);
  auto log = rig.b.log();
  ASSERT_FALSE(log.empty());
  // No area packet may appear: the glyph pass itself paints the background box.
  for (auto& w : log) EXPECT_EQ(qxhw::pktClass(w[0]), qxhw::CLASS_GLYPHS);
  const Words& p = log[0];
  const ULONG sw = Board2D::block(rig.b.screen)->surfaceWord;
  // Header, surface, both programs, clip words of the box, the two colours.
  EXPECT_EQ(p[0] & 0x00FFFFFF, GLYPH_HEADER_OPAQUE);
  EXPECT_EQ(p[1], sw);
  EXPECT_EQ(p[2], GLYPH_FOREGROUND);
  EXPECT_EQ(p[3], GLYPH_BACKGROUND);
  EXPECT_EQ(p[4], cornerWord(box.left, box.top));
  EXPECT_EQ(p[5], cornerWord(box.right, box.bottom));
  EXPECT_EQ(p[6], kFore);
  EXPECT_EQ(p[7], kBack);
  // The header's top byte counts the items, which is why it was masked off above. The length
  // follows from it: eight leading words, then GLYPH_ITEM_WORDS for each item.
  EXPECT_EQ(p.size(), 8 + (p[0] >> 24) * GLYPH_ITEM_WORDS);
  rig.expectSame();
}

TEST(TextPackets, OpaqueWithoutCellsFillsFirstThenDrawsTransparently) {
  TextRig rig;
  ASSERT_TRUE(rig.b.ok);
  engine::TextOptions o;
  // Ink-sized images leave gaps in the box, so the glyph pass cannot paint the whole background
  // and a fill has to come before it.
  o.cellGlyphs = false;
  engine::Text t = engine::makeText("INK", {20, 40}, o);
  RECTL box = t->rclBkGround;
  rig.draw(t, nullptr, &box);
  auto log = rig.b.log();
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(qxhw::pktClass(log[0][0]), qxhw::CLASS_AREAS);
  EXPECT_EQ(log[1][0] & 0x00FFFFFF, GLYPH_HEADER_TRANSPARENT);
  EXPECT_EQ(log[1][3], cornerWord(box.left, box.top));  // one program: clip words follow it
  rig.expectSame();
}

TEST(TextPackets, NarrowNeighboursShareOneItem) {
  TextRig rig;
  ASSERT_TRUE(rig.b.ok);
  // The first glyph ends at 16, where the second begins, and both have the same top and height.
  // Those are the conditions under which a pair goes out as one image.
  engine::Text t = engine::makeGlyphText({block({10, 40}, {0, -8}, 6, 8), block({16, 40}, {0, -8}, 6, 8)},
                                         {10, 32, 22, 40}, SO_HORIZONTAL);
  rig.draw(t, nullptr, nullptr);
  auto packets = rig.glyphPackets();
  ASSERT_EQ(packets.size(), 1u);
  ASSERT_EQ(packets[0][0] >> 24, 1u);
  // In a transparent packet the first item starts at word 7. Its words 8 and 9 are the left and
  // right ends of the middle line in eighths of a pixel: y is 8 * 32 + 4 * 8 = 288, which is row
  // 36, and x runs from 80 to 176. Word 10 is half the height, 32.
  const uint32_t* item = packets[0].data() + 7;
  EXPECT_EQ(item[8], ULONG(8 * 32 + 4 * 8) << 16 | 8 * 10);
  EXPECT_EQ(item[9], ULONG(8 * 32 + 4 * 8) << 16 | 8 * 22);  // 12 pixels wide
  EXPECT_EQ(item[10], 4u * 8);
  rig.expectSame();
}

TEST(TextPackets, TallGlyphsBecomeTiles) {
  TextRig rig;
  ASSERT_TRUE(rig.b.ok);
  engine::Text t = engine::makeGlyphText({block({30, 70}, {0, -20}, 20, 20)}, {30, 50, 50, 70}, SO_HORIZONTAL);
  rig.draw(t, nullptr, nullptr);
  auto packets = rig.glyphPackets();
  ASSERT_EQ(packets.size(), 1u);
  ASSERT_EQ(packets[0][0] >> 24, 4u);
  // 20 splits into 16 + 4 in both directions, and the tiles go row by row from the top left.
  struct Tile {
    LONG x, top, w, h;
  } want[] = {{30, 50, 16, 16}, {46, 50, 4, 16}, {30, 66, 16, 4}, {46, 66, 4, 4}};
  for (int i = 0; i < 4; ++i) {
    // Items are 11 words long. The third tile, for example, has y = 8 * 66 + 4 * 4 = 544 and runs
    // from x = 240 to 368.
    const uint32_t* item = packets[0].data() + 7 + 11 * i;
    const Tile& w = want[i];
    EXPECT_EQ(item[8], ULONG(8 * w.top + 4 * w.h) << 16 | ULONG(8 * w.x)) << i;
    EXPECT_EQ(item[9], ULONG(8 * w.top + 4 * w.h) << 16 | ULONG(8 * (w.x + w.w))) << i;
  }
  rig.expectSame();
}

TEST(TextPackets, SixtyFiveGlyphsTakeTwoPackets) {
  TextRig rig;
  ASSERT_TRUE(rig.b.ok);
  std::vector<engine::GlyphImage> glyphs;
  // Neighbours in the list have different tops, which keeps them from merging, so 65 glyphs stay
  // 65 items: one full packet of 64 and one more.
  for (LONG i = 0; i < 65; ++i) glyphs.push_back(block({2 + 3 * i, 20 + (i % 5) * 20}, {0, -9}, 10, 9));
  engine::Text t = engine::makeGlyphText(glyphs, {2, 11, 206, 111}, SO_HORIZONTAL);
  rig.draw(t, nullptr, nullptr);
  auto packets = rig.glyphPackets();
  ASSERT_EQ(packets.size(), 2u);
  EXPECT_EQ(packets[0][0] >> 24, 64u);
  EXPECT_EQ(packets[1][0] >> 24, 1u);
  rig.expectSame();
}

TEST(TextPackets, EachComplexClipRectangleGetsItsOwnPackets) {
  TextRig rig;
  ASSERT_TRUE(rig.b.ok);
  engine::TextOptions o;
  // Batches of three mean that the string is enumerated in several steps, and one rectangle may
  // then need more than one packet. That is why repeated clip words are folded together below.
  o.enumBatch = 3;
  engine::Text t = engine::makeText("THREE RECTS", {10, 40}, o);
  const std::vector<RECTL> rects = {{10, 30, 30, 42}, {40, 33, 60, 42}, {70, 30, 80, 36}};
  engine::Clip clip = engine::regionClip(rects, true);
  rig.draw(t, clip, nullptr);
  std::vector<Words> packets = rig.glyphPackets();
  // Every clip rectangle appears as the clip words of its packets, in order.
  std::vector<uint32_t> seen;
  for (auto& p : packets)
    if (seen.empty() || seen.back() != p[3]) seen.push_back(p[3]);
  std::vector<uint32_t> want;
  const RECTL& bk = t->rclBkGround;
  // The packets carry the clip rectangle cut to the text's background rectangle. Just the upper
  // left corner is compared, which is word 3 when there is one program.
  for (auto& r : clip.rects()) want.push_back(cornerWord(std::max(r.left, bk.left), std::max(r.top, bk.top)));
  EXPECT_EQ(seen, want);
  rig.expectSame();
}

TEST(TextOpaqueRects, FillOnlyThePartsInsideTheClip) {
  TextRig rig;
  ASSERT_TRUE(rig.b.ok);
  // The four rectangles form a frame around the hole from (30, 20) to (70, 40), which must stay
  // unpainted. The clip's third rectangle touches none of them and must add nothing.
  RECTL rects[] = {{10, 10, 90, 20}, {10, 20, 30, 40}, {70, 20, 90, 40}, {10, 40, 90, 50}};
  engine::Clip clip = engine::regionClip({{0, 0, 40, 15}, {50, 25, 100, 45}, {20, 60, 30, 70}}, true);
  TextOpaqueRects(rig.b.screen, 4, rects, kBack, clip);
  auto v = rig.b.pixels(rig.b.screen, {0, 0, 100, 80});
  for (LONG y = 0; y < 80; ++y)
    for (LONG x = 0; x < 100; ++x) {
      bool inRect = false, inClip = false;
      for (auto& r : rects) inRect |= x >= r.left && x < r.right && y >= r.top && y < r.bottom;
      for (auto& r : clip.rects()) inClip |= x >= r.left && x < r.right && y >= r.top && y < r.bottom;
      // A pixel counts as painted when it has kBack's colour, so this relies on no stripe in the
      // window having that colour already.
      const bool painted = (v[size_t(y * 100 + x)] & 0xFFFFFF) == kBack;
      EXPECT_EQ(painted, inRect && inClip) << x << "," << y;
    }
}

}  // namespace
