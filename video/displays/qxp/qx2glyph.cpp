// Glyph packets and the four glyph renderers.
#include "heap.h"
#include "hw/qxpacket.h"
#include "qx2queue.h"
#include "qx2rop.h"
#include "qx2text.h"

namespace {

constexpr LONG GLYPH_PAIR_LIMIT = 8;  // glyphs at most this wide share an item in pairs

// Board coordinates the small renderers can place (the corner words keep 13 bits of x).
bool onBoard(LONG x, LONG y) {
  if (x >= 0 && x <= 2047 && y >= 0 && y <= 2047) return true;
  const LONG ax = x < 0 ? -x : x, ay = y < 0 ? -y : y;
  return ax + 16 < 2048 && ay + 16 < 2048;
}

// Where glyph i of a batch goes on the board: proportional text places every glyph at
// its own origin, fixed-pitch text steps the first glyph's origin by the pitch. Each
// glyph's image offset is its own.
struct Placement {
  GLYPHPOS* glyphs;
  LONG boardX, boardY;
  ULONG pitch;  // 0: proportional

  // FALSE for glyphs without pixels.
  BOOL place(ULONG i, GlyphImage* g) const {
    const GLYPHBITS* gb = glyphs[i].pgdf ? glyphs[i].pgdf->pgb : nullptr;
    if (!gb || gb->sizlBitmap.cx <= 0 || gb->sizlBitmap.cy <= 0) return FALSE;
    const POINTL at = pitch ? POINTL{glyphs[0].ptl.x + LONG(i * pitch), glyphs[0].ptl.y} : glyphs[i].ptl;
    g->rows = gb->aj;
    g->cx = gb->sizlBitmap.cx;
    g->cy = gb->sizlBitmap.cy;
    g->x = boardX + at.x + gb->ptlOrigin.x;
    g->y = boardY + at.y + gb->ptlOrigin.y;
    return TRUE;
  }
};

// 16 x 16 tiles of the part of g inside clip (board coordinates).
void largeGlyph(GlyphPacket* gp, const GlyphImage& g, const RECTL& clip) {
  const LONG top = g.y > clip.top ? g.y : clip.top;
  const LONG bottom = g.y + g.cy < clip.bottom ? g.y + g.cy : clip.bottom;
  LONG left = g.x;
  if (clip.left > g.x) left += (clip.left - g.x) / 16 * 16;
  const LONG right = g.x + g.cx < clip.right ? g.x + g.cx : clip.right;
  if (top >= bottom || left >= right) return;
  for (LONG band = top; band < bottom; band += 16) {
    const LONG rows = bottom - band < 16 ? bottom - band : 16;
    for (LONG x = left; x < right; x += 16) {
      const LONG width = right - x < 16 ? right - x : 16;
      ULONG* item = GlyphPacketItem(gp);
      GlyphItemWords(item, x, band, rows, width,
                     [&](LONG r) { return GlyphRowBits(g, band - g.y + r, x - g.x); });
    }
  }
}

// The three small renderers: one item a glyph or a pair of narrow glyphs; cutRows
// keeps only the rows inside the clip rectangle and skips glyphs outside it.
void smallGlyphs(SURFOBJ* pso, const RECTL* clip, GLYPHPOS* glyphs, ULONG count, ULONG pitch,
                 ULONG fg, ULONG bg, BOOL opaque, bool cutRows) {
  const HeapBlock* block = dsurfOf(pso)->block;
  GlyphPacket gp;
  GlyphPacketInit(&gp, pso, *clip, fg, bg, opaque);
  const RECTL bc{clip->left + block->x, clip->top + block->y, clip->right + block->x,
                 clip->bottom + block->y};
  const Placement where{glyphs, block->x, block->y, pitch};
  auto usable = [&](ULONG i, GlyphImage* g) {
    if (!where.place(i, g)) return false;
    if (cutRows) return g->x < bc.right && g->x + g->cx > bc.left && g->y < bc.bottom && g->y + g->cy > bc.top;
    return onBoard(g->x, g->y);
  };
  ULONG i = 0;
  while (i < count) {
    GlyphImage g;
    if (!usable(i, &g)) {
      ++i;
      continue;
    }
    // A glyph beyond one tile (a font that claims less) is tiled rather than cut.
    if (g.cx > GLYPH_SMALL_LIMIT || g.cy > GLYPH_SMALL_LIMIT) {
      largeGlyph(&gp, g, bc);
      ++i;
      continue;
    }
    LONG top = g.y, rows = g.cy;
    if (cutRows) {
      if (top < bc.top) {
        rows -= bc.top - top;
        top = bc.top;
      }
      if (top + rows > bc.bottom) rows = bc.bottom - top;
    }
    GlyphImage n;
    if (g.cx <= GLYPH_PAIR_LIMIT && i + 1 < count && usable(i + 1, &n) && n.cx <= GLYPH_PAIR_LIMIT &&
        n.cy == g.cy && n.y == g.y && n.x >= g.x + g.cx && n.x - g.x <= GLYPH_PAIR_LIMIT) {
      const LONG offset = n.x - g.x;
      GlyphItemWords(GlyphPacketItem(&gp), g.x, top, rows, offset + n.cx, [&](LONG r) {
        const LONG row = top - g.y + r;
        return GlyphRowBits(n, row, 0) << offset | GlyphRowBits(g, row, 0);
      });
      i += 2;
      continue;
    }
    GlyphItemWords(GlyphPacketItem(&gp), g.x, top, rows, g.cx,
                   [&](LONG r) { return GlyphRowBits(g, top - g.y + r, 0); });
    ++i;
  }
  GlyphPacketFlush(&gp);
}

}  // namespace

void GlyphPacketInit(GlyphPacket* gp, SURFOBJ* pso, const RECTL& clip, ULONG fg, ULONG bg, BOOL opaque) {
  const DeviceSurface* ds = dsurfOf(pso);
  const HeapBlock* block = ds->block;
  gp->queue = ds->ppdev->queue;
  gp->surfaceWord = block->surfaceWord;
  gp->clipMin = qxhw::cornerWord(clip.left + block->x, clip.top + block->y);
  gp->clipMax = qxhw::cornerWord(clip.right + block->x, clip.bottom + block->y);
  gp->foreground = fg;
  gp->background = bg;
  gp->opaque = opaque;
  gp->header = nullptr;
  gp->write = nullptr;
  gp->items = 0;
}

ULONG* GlyphPacketItem(GlyphPacket* gp) {
  if (gp->header && gp->items == GLYPH_ITEMS_PER_PACKET) GlyphPacketFlush(gp);
  if (!gp->header) {
    auto* p = reinterpret_cast<ULONG*>(QueueReserve(gp->queue, 0, 0));
    ULONG* w = p + 1;
    *w++ = gp->surfaceWord;
    *w++ = GLYPH_FOREGROUND;
    if (gp->opaque) *w++ = GLYPH_BACKGROUND;
    *w++ = gp->clipMin;
    *w++ = gp->clipMax;
    *w++ = gp->foreground;
    *w++ = gp->background;
    gp->header = p;
    gp->write = w;
    gp->items = 0;
  }
  ULONG* item = gp->write;
  gp->write += GLYPH_ITEM_WORDS;
  ++gp->items;
  return item;
}

void GlyphPacketFlush(GlyphPacket* gp) {
  if (gp->header && gp->items) {
    *gp->header = gp->items << 24 | (gp->opaque ? GLYPH_HEADER_OPAQUE : GLYPH_HEADER_TRANSPARENT);
    QueueCommit(gp->queue, 0, reinterpret_cast<BYTE*>(gp->write), 0);
  }
  gp->header = nullptr;
  gp->write = nullptr;
  gp->items = 0;
}

ULONG GlyphRowBits(const GlyphImage& g, LONG row, LONG col) {
  const LONG stride = (g.cx + 7) / 8;
  const BYTE* p = g.rows + row * stride + col / 8;
  const LONG left = g.cx - col;  // pixels of this row from col on
  ULONG bits = BitReverseTable[p[0]];
  if (left > 8) bits |= ULONG(BitReverseTable[p[1]]) << 8;
  if (left < 16) bits &= (1u << left) - 1;
  return bits;
}

void qx2GlyphsProportional(SURFOBJ* pso, const RECTL* clip, GLYPHPOS* glyphs, ULONG count, ULONG,
                           ULONG fg, ULONG bg, BOOL opaque) {
  smallGlyphs(pso, clip, glyphs, count, 0, fg, bg, opaque, false);
}

void qx2GlyphsMonospaced(SURFOBJ* pso, const RECTL* clip, GLYPHPOS* glyphs, ULONG count, ULONG ulCharInc,
                         ULONG fg, ULONG bg, BOOL opaque) {
  smallGlyphs(pso, clip, glyphs, count, ulCharInc, fg, bg, opaque, false);
}

void qx2GlyphsClipped(SURFOBJ* pso, const RECTL* clip, GLYPHPOS* glyphs, ULONG count, ULONG ulCharInc,
                      ULONG fg, ULONG bg, BOOL opaque) {
  smallGlyphs(pso, clip, glyphs, count, ulCharInc, fg, bg, opaque, true);
}

void qx2GlyphsLarge(SURFOBJ* pso, const RECTL* clip, GLYPHPOS* glyphs, ULONG count, ULONG ulCharInc,
                    ULONG fg, ULONG bg, BOOL opaque) {
  const HeapBlock* block = dsurfOf(pso)->block;
  GlyphPacket gp;
  GlyphPacketInit(&gp, pso, *clip, fg, bg, opaque);
  const RECTL bc{clip->left + block->x, clip->top + block->y, clip->right + block->x,
                 clip->bottom + block->y};
  const Placement where{glyphs, block->x, block->y, ulCharInc};
  for (ULONG i = 0; i < count; ++i) {
    GlyphImage g;
    if (where.place(i, &g)) largeGlyph(&gp, g, bc);
  }
  GlyphPacketFlush(&gp);
}
