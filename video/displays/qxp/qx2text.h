// Text on board surfaces: glyph packets, the four glyph renderers and the opaque
// rectangles of a string.
#pragma once
#include "ddi/wintext.h"
#include "driver.h"

struct CommandQueue;

constexpr ULONG GLYPH_ITEMS_PER_PACKET = 64;
constexpr ULONG GLYPH_ITEM_WORDS = 11;
constexpr ULONG GLYPH_HEADER_TRANSPARENT = 0x0044149A;
constexpr ULONG GLYPH_HEADER_OPAQUE = 0x0048149A;
constexpr ULONG GLYPH_FOREGROUND = 0x044C0404;  // rgb0 into surface 4 where the mask bit is 1
constexpr ULONG GLYPH_BACKGROUND = 0x054D0404;  // rgb1 into surface 4 where it is 0
constexpr ULONG TEXT_OPAQUE_ACCEL = SO_FLAG_DEFAULT_PLACEMENT | SO_ZERO_BEARINGS |
                                    SO_CHAR_INC_EQUAL_BM_BASE | SO_MAXEXT_EQUAL_BM_SIDE;
constexpr LONG GLYPH_SMALL_LIMIT = 16;  // taller strings or wider fonts use 16 x 16 tiles
constexpr ULONG TEXT_CLIP_BATCH = 50;

// The glyph packet being filled: the words every packet repeats and the open packet.
struct GlyphPacket {
  CommandQueue* queue;
  ULONG surfaceWord;
  ULONG clipMin, clipMax;
  ULONG foreground, background;
  BOOL opaque;
  ULONG* header;  // null while no packet is open
  ULONG* write;
  ULONG items;
};

// Opens the packet state for one clip rectangle (surface-relative) of a surface.
void GlyphPacketInit(GlyphPacket* gp, SURFOBJ* pso, const RECTL& clip, ULONG fg, ULONG bg, BOOL opaque);
// Room for one item: opens a packet when none is open, commits a full one first.
ULONG* GlyphPacketItem(GlyphPacket* gp);
// Commits the open packet when it holds items.
void GlyphPacketFlush(GlyphPacket* gp);

// One glyph image placed on the board.
struct GlyphImage {
  const BYTE* rows;  // (cx + 7) / 8 bytes a row
  LONG cx, cy;
  LONG x, y;  // board position of its top-left pixel
};

// The 16-pixel mask row of a glyph row from column col on (col a multiple of 8),
// leftmost pixel in bit 0, pixels at and beyond cx cleared.
ULONG GlyphRowBits(const GlyphImage& g, LONG row, LONG col);
// Writes one item: rows [row, row + count) of the mask of width pixels at board
// (x, top); rowBits gives each row's bits from the item's left edge on.
template <class RowBits>
void GlyphItemWords(ULONG* item, LONG x, LONG top, LONG count, LONG width, RowBits rowBits) {
  for (ULONG i = 0; i < 8; ++i) item[i] = 0;
  const ULONG rot = ULONG(x) & 15;
  for (LONG r = 0; r < count; ++r) {
    ULONG bits = rowBits(r) & 0xFFFF;
    bits = (bits << rot | bits >> (16 - rot)) & 0xFFFF;
    const ULONG line = ULONG(top + r) & 15;
    item[line >> 1] |= bits << (16 * (line & 1));
  }
  item[8] = (ULONG(8 * top + 4 * count) << 16) + 8 * (ULONG(x) & 0x1FFF);
  item[9] = (ULONG(8 * top + 4 * count) << 16) + 8 * (ULONG(x + width) & 0x1FFF);
  item[10] = ULONG(4 * count);
}

// The renderers: clip is surface-relative, glyphs are the batch's positions.
typedef void (*PFN_GlyphRenderer)(SURFOBJ* pso, const RECTL* clip, GLYPHPOS* glyphs, ULONG count,
                                  ULONG ulCharInc, ULONG fg, ULONG bg, BOOL opaque);
void qx2GlyphsProportional(SURFOBJ* pso, const RECTL* clip, GLYPHPOS* glyphs, ULONG count,
                           ULONG ulCharInc, ULONG fg, ULONG bg, BOOL opaque);
void qx2GlyphsMonospaced(SURFOBJ* pso, const RECTL* clip, GLYPHPOS* glyphs, ULONG count,
                         ULONG ulCharInc, ULONG fg, ULONG bg, BOOL opaque);
void qx2GlyphsClipped(SURFOBJ* pso, const RECTL* clip, GLYPHPOS* glyphs, ULONG count,
                      ULONG ulCharInc, ULONG fg, ULONG bg, BOOL opaque);
void qx2GlyphsLarge(SURFOBJ* pso, const RECTL* clip, GLYPHPOS* glyphs, ULONG count,
                    ULONG ulCharInc, ULONG fg, ULONG bg, BOOL opaque);

// Fills n rectangles (top to bottom) inside a DC_RECT or DC_COMPLEX clip.
void TextOpaqueRects(SURFOBJ* pso, ULONG n, RECTL* rects, ULONG color, CLIPOBJ* pco);
void TextOutDispatch(SURFOBJ* pso, STROBJ* pstro, FONTOBJ* pfo, CLIPOBJ* pco, RECTL* prclOpaque,
                     BRUSHOBJ* pboFore, BRUSHOBJ* pboOpaque);
