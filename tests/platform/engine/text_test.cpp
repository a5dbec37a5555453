// The engine's text output: glyph images of the built-in font, transparent and
// opaque strings, clipping, extra rectangles and fixed-pitch placement.
#include <gtest/gtest.h>

#include <functional>

#include "engine/draw.h"

namespace {

using engine::Bitmap;

// Rows of 'H' and 'I' in the built-in 5 x 7 font, bit 4 the leftmost pixel.
constexpr BYTE kH[7] = {0x11, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11};
constexpr BYTE kI[7] = {0x0E, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E};

// Ink of "HI" at origin (ox, oy) at a scale: H in the first cell, I one blank
// column after H's ink (proportional) or 6 cells along (fixed pitch).
bool inkHI(LONG x, LONG y, LONG ox, LONG oy, LONG k, bool mono) {
  LONG top = oy - 7 * k;
  if (y < top || y >= top + 7 * k) return false;
  LONG r = (y - top) / k;
  LONG c = (x - ox) / k;
  if (x >= ox && c < 5) return kH[r] >> (4 - c) & 1;
  // I's ink is columns 1-3 of its cell; proportional cells start at the ink.
  LONG iStart = mono ? ox + 6 * k + k : ox + 6 * k;
  LONG ci = (x - iStart) / k;
  if (x >= iStart && ci < 3) return kI[r] >> (3 - ci) & 1;
  return false;
}

TEST(Font, CellGlyphsTileTheBackground) {
  for (LONG scale : {1, 2, 3}) {
    engine::Text t = engine::makeText("A1 .W", {7, 30}, {.scale = scale});
    EXPECT_EQ(t->flAccel & 0x71u, 0x71u);
    const RECTL& bk = t->rclBkGround;
    EXPECT_EQ(bk.top, 30 - 8 * scale);
    EXPECT_EQ(bk.bottom, 30 + scale);
    LONG x = bk.left;
    for (const GLYPHPOS& g : t.glyphs()) {
      const GLYPHBITS* gb = g.pgdf->pgb;
      EXPECT_EQ(g.ptl.x + gb->ptlOrigin.x, x);
      EXPECT_EQ(g.ptl.y + gb->ptlOrigin.y, bk.top);
      EXPECT_EQ(gb->sizlBitmap.cy, bk.bottom - bk.top);
      x += gb->sizlBitmap.cx;
      EXPECT_LE(ULONG(gb->sizlBitmap.cx), t.font()->cxMax);
    }
    EXPECT_EQ(x, bk.right);
  }
  // Trimmed images: the blank has none.
  engine::Text ink = engine::makeText("A B", {0, 10}, {.cellGlyphs = false});
  EXPECT_EQ(ink->flAccel & SO_ZERO_BEARINGS, 0u);
  EXPECT_EQ(ink.glyphs()[1].pgdf->pgb->sizlBitmap.cx, 0);
}

// Transparent text draws the ink in the foreground colour and nothing else, the
// same through pgp and through batches of the enumeration, at every scale and pitch.
TEST(TextOut, TransparentInk) {
  struct Case {
    LONG scale;
    bool mono, cells;
    ULONG batch;
  } cases[] = {{1, false, true, 0}, {1, true, true, 1}, {2, false, false, 0},
               {3, true, false, 1}, {2, true, true, 0}};
  for (const Case& k : cases) {
    engine::Text t = engine::makeText(
        "HI", {4, 30}, {.scale = k.scale, .monospaced = k.mono, .cellGlyphs = k.cells,
                        .enumBatch = k.batch});
    Bitmap bm(BMF_8BPP, 50, 40);
    bm.fill(7);
    engine::Brush fore = engine::solidBrush(200);
    ASSERT_TRUE(EngTextOut(bm, t, t.font(), nullptr, nullptr, nullptr, fore, nullptr, nullptr,
                           R2_COPYPEN));
    for (LONG y = 0; y < 40; ++y)
      for (LONG x = 0; x < 50; ++x)
        ASSERT_EQ(bm.pixel(x, y), inkHI(x, y, 4, 30, k.scale, k.mono) ? 200u : 7u)
            << "scale " << k.scale << (k.mono ? " mono" : "") << " at " << x << "," << y;
  }
}

// Opaque text: the opaque rectangle in the background colour under the ink, the
// extra rectangles in the foreground colour, everything inside the clip region only.
TEST(TextOut, OpaqueExtraAndClip) {
  engine::Text t = engine::makeText("HI", {4, 12});
  std::vector<RECTL> pieces = {{0, 0, 7, 40}, {9, 6, 30, 11}};
  engine::Clip clips[] = {engine::Clip(), engine::regionClip(pieces)};
  for (engine::Clip& clip : clips) {
    Bitmap bm(BMF_32BPP, 30, 20);
    bm.fill(0x010101);
    engine::Brush fore = engine::solidBrush(0xFF0000), back = engine::solidBrush(0x00FF00);
    RECTL opaque{2, 2, 20, 15};
    RECTL extra[] = {{4, 13, 15, 14}, {0, 0, 0, 0}};
    ASSERT_TRUE(EngTextOut(bm, t, t.font(), clip, extra, &opaque, fore, back, nullptr, R2_COPYPEN));
    for (LONG y = 0; y < 20; ++y)
      for (LONG x = 0; x < 30; ++x) {
        bool visible = !clip.get();
        for (const RECTL& r : pieces)
          visible |= clip.get() && x >= r.left && x < r.right && y >= r.top && y < r.bottom;
        ULONG want = 0x010101;
        if (visible && x >= 2 && x < 20 && y >= 2 && y < 15) want = 0x00FF00;
        if (visible && inkHI(x, y, 4, 12, 1, false)) want = 0xFF0000;
        if (visible && y == 13 && x >= 4 && x < 15) want = 0xFF0000;
        ASSERT_EQ(bm.pixel(x, y), want) << (clip.get() ? "clipped " : "") << x << "," << y;
      }
  }
}

TEST(TextOut, EnumerationBatches) {
  engine::Text t = engine::makeText("ABCDEFG", {0, 10}, {.enumBatch = 3});
  EXPECT_EQ(t->pgp, nullptr);
  std::vector<ULONG> sizes;
  std::vector<BOOL> more;
  STROBJ_vEnumStart(t);
  ULONG c;
  GLYPHPOS* gp;
  for (int i = 0; i < 3; ++i) {
    more.push_back(STROBJ_bEnum(t, &c, &gp));
    sizes.push_back(c);
  }
  EXPECT_EQ(sizes, (std::vector<ULONG>{3, 3, 1}));
  EXPECT_EQ(more, (std::vector<BOOL>{TRUE, TRUE, FALSE}));
  STROBJ_vEnumStart(t);
  STROBJ_bEnum(t, &c, &gp);
  EXPECT_EQ(gp[0].hg, HGLYPH('A'));
}

}  // namespace
