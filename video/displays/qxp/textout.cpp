// Text output: opaque rectangles, the choice of glyph renderer and the walk over
// clip rectangles and glyph batches.
#include "ddi.h"
#include "qx2fill.h"
#include "qx2rect.h"
#include "qx2text.h"
#include "qx2work.h"

namespace {

// Draws a string as background, glyphs and extra rectangles. TextOutDispatch either fills the
// whole opaque rectangle first and draws transparent glyphs, or fills only the frame around the
// text box and lets opaque glyph cells paint the inside. It picks one renderer for the string, and
// drawGlyphs runs it once per clip rectangle, with OpaqueCover recording what the cells leave
// bare. Fills take the raw colour, renderers the converted colour word.
constexpr ULONG ROP_PATCOPY = 0xF0;

// Laid out like the DDI's ENUMRECTS, a count followed by rectangles, so that CLIPOBJ_bEnum can
// write straight into it.
template <ULONG N>
struct RectBatch {
  ULONG c;
  RECTL arcl[N];
};

// In one-pass opaque text the glyph cells paint the background box. Where they leave
// part of it bare (glyphs without pixels, glyphs not as tall as the box, glyphs the
// renderer cannot place) the background is filled here, so no stale pixels remain.
struct OpaqueCover {
  SURFOBJ* pso;
  RECTL box;   // rclBkGround
  RECTL clip;  // the current clip rectangle
  ULONG color;
  LONG covered;  // cells are painted left of this column
  RECTL gaps[TEXT_CLIP_BATCH];
  ULONG n;

  void begin(const RECTL& c) {
    clip = c;
    covered = box.left;
    n = 0;
  }
  void add(LONG l, LONG t, LONG r, LONG b) {
    RECTL piece;
    const RECTL gap{l, t, r, b};
    if (!RectIntersect(&gap, &clip, &piece)) return;
    // A full list is sent before the next piece is stored, which keeps n within gaps.
    if (n == TEXT_CLIP_BATCH) flush();
    gaps[n++] = piece;
  }
  void glyphs(const GLYPHPOS* gp, ULONG count, ULONG pitch) {
    for (ULONG i = 0; i < count; ++i) {
      const GLYPHBITS* gb = gp[i].pgdf ? gp[i].pgdf->pgb : nullptr;
      // A glyph without pixels does not move covered, so its columns become part of the next gap
      // or of the one end() adds.
      if (!gb || gb->sizlBitmap.cx <= 0 || gb->sizlBitmap.cy <= 0) continue;
      // With a fixed pitch only the first position is read: from x = 100 and pitch 8, glyph 2 sits
      // at 116.
      const POINTL at = pitch ? POINTL{gp[0].ptl.x + LONG(i * pitch), gp[0].ptl.y} : gp[i].ptl;
      const LONG l = at.x + gb->ptlOrigin.x, t = at.y + gb->ptlOrigin.y;
      const LONG r = l + gb->sizlBitmap.cx, b = t + gb->sizlBitmap.cy;
      // With covered at 100 and a cell spanning 104 to 110, columns 100 to 103 are filled over the
      // full box height and covered becomes 110.
      if (l > covered) add(covered, box.top, l, box.bottom);
      if (t > box.top) add(l, box.top, r, t);
      if (b < box.bottom) add(l, b, r, box.bottom);
      if (r > covered) covered = r;
    }
  }
  void end() {
    // If no glyph had pixels, covered is still box.left and the whole box is filled.
    if (covered < box.right) add(covered, box.top, box.right, box.bottom);
    flush();
  }
  void flush() {
    if (n) qx2SolidFill(pso, ROP_PATCOPY, 0, color, gaps, n);
    n = 0;
  }
};

// The glyphs of one clip rectangle, batch by batch, to the renderer.
void drawGlyphs(SURFOBJ* pso, STROBJ* pstro, const RECTL& clip, PFN_GlyphRenderer render, ULONG fg,
                ULONG bg, BOOL opaque, OpaqueCover* cover) {
  // Every clip rectangle walks the whole string again, so the coverage starts afresh each time.
  if (cover) cover->begin(clip);
  if (pstro->pgp) {
    render(pso, &clip, pstro->pgp, pstro->cGlyphs, pstro->ulCharInc, fg, bg, opaque);
    if (cover) cover->glyphs(pstro->pgp, pstro->cGlyphs, pstro->ulCharInc);
  } else {
    // Without a ready glyph array the string is enumerated, and the restart is needed because the
    // previous clip rectangle ran it to its end.
    STROBJ_vEnumStart(pstro);
    BOOL more;
    do {
      ULONG count = 0;
      GLYPHPOS* batch = nullptr;
      more = STROBJ_bEnum(pstro, &count, &batch);
      if (count && batch) {
        render(pso, &clip, batch, count, pstro->ulCharInc, fg, bg, opaque);
        if (cover) cover->glyphs(batch, count, pstro->ulCharInc);
      }
    } while (more);
  }
  if (cover) cover->end();
}

}  // namespace

void TextOpaqueRects(SURFOBJ* pso, ULONG n, RECTL* rects, ULONG color, CLIPOBJ* pco) {
  if (n == 0) return;
  // RectListClip overwrites its list, so the rectangles are copied here before each clipping and
  // the originals stay intact for the next clip rectangle.
  RECTL pieces[4];
  if (pco->iDComplexity == DC_RECT) {
    if (n > 4) n = 4;
    for (ULONG i = 0; i < n; ++i) pieces[i] = rects[i];
    const ULONG k = RectListClip(&pco->rclBounds, pieces, n);
    if (k) qx2SolidFill(pso, ROP_PATCOPY, 0, color, pieces, k);
    return;
  }
  if (n > 4) n = 4;
  const LONG top = rects[0].top, bottom = rects[n - 1].bottom;
  // CD_RIGHTDOWN gives the top-to-bottom order on which the early return below depends.
  CLIPOBJ_cEnumStart(pco, FALSE, CT_RECTANGLES, CD_RIGHTDOWN, 0);
  BOOL more;
  do {
    RectBatch<TEXT_CLIP_BATCH> batch;
    batch.c = 0;
    more = CLIPOBJ_bEnum(pco, sizeof batch, reinterpret_cast<ULONG*>(&batch));
    const ULONG c = batch.c < TEXT_CLIP_BATCH ? batch.c : TEXT_CLIP_BATCH;
    for (ULONG i = 0; i < c; ++i) {
      const RECTL& cr = batch.arcl[i];
      // Bands come top to bottom: nothing further meets the rectangles.
      if (cr.top >= bottom) return;
      if (cr.bottom <= top) continue;
      for (ULONG j = 0; j < n; ++j) pieces[j] = rects[j];
      const ULONG k = RectListClip(&cr, pieces, n);
      if (k) qx2SolidFill(pso, ROP_PATCOPY, 0, color, pieces, k);
    }
  } while (more);
}

void TextOutDispatch(SURFOBJ* pso, STROBJ* pstro, FONTOBJ* pfo, CLIPOBJ* pco, RECTL* prclOpaque,
                     BRUSHOBJ* pboFore, BRUSHOBJ* pboOpaque) {
  PDEV* ppdev = dsurfOf(pso)->ppdev;
  // pco may be null, which counts as no clipping; code that reads pco must first rule out
  // DC_TRIVIAL.
  const ULONG clipKind = pco ? pco->iDComplexity : DC_TRIVIAL;
  const RECTL& bk = pstro->rclBkGround;
  // Colour words as the fills send them, so that text and fills agree in every mode.
  const ULONG fg = qx2::colorWord(ppdev, pboFore ? pboFore->iSolidColor : 0);
  const ULONG bgColor = pboOpaque ? pboOpaque->iSolidColor : 0;
  const ULONG bg = qx2::colorWord(ppdev, bgColor);
  BOOL opaque = FALSE;

  if (prclOpaque) {
    // All the flags must be set for one-pass text; if one is missing, the background is filled
    // first and the glyphs are drawn transparently.
    if ((pstro->flAccel & TEXT_OPAQUE_ACCEL) == TEXT_OPAQUE_ACCEL) {
      opaque = TRUE;
      const RECTL& o = *prclOpaque;
      RECTL parts[4];
      ULONG n = 0;
      auto part = [&](LONG l, LONG t, LONG r, LONG b) {
        if (l < r && t < b) parts[n++] = RECTL{l, t, r, b};
      };
      // For o = (0,0,100,20) and bk = (10,2,90,18) the parts are (0,0,100,2), (0,2,10,18),
      // (90,2,100,18) and (0,18,100,20). This order also gives TextOpaqueRects its top and bottom
      // from the first and last part.
      part(o.left, o.top, o.right, bk.top);
      part(o.left, bk.top, bk.left, bk.bottom);
      part(bk.right, bk.top, o.right, bk.bottom);
      part(o.left, bk.bottom, o.right, o.bottom);
      if (n) {
        if (clipKind == DC_TRIVIAL) {
          qx2SolidFill(pso, ROP_PATCOPY, 0, bgColor, parts, n);
        } else {
          TextOpaqueRects(pso, n, parts, bgColor, pco);
        }
      }
    } else {
      qx2SolidFillClipped(pso, pco, ROP_PATCOPY, 0, bgColor, prclOpaque);
    }
  }

  PFN_GlyphRenderer render;
  // Size is tested before clipping, so a box 17 pixels high goes to the large renderer even under
  // a complex clip.
  if (bk.bottom - bk.top > GLYPH_SMALL_LIMIT || (pfo && pfo->cxMax > ULONG(GLYPH_SMALL_LIMIT))) {
    render = qx2GlyphsLarge;
  } else if (clipKind == DC_COMPLEX) {
    render = qx2GlyphsClipped;
  } else if (pstro->ulCharInc) {
    render = qx2GlyphsMonospaced;
  } else {
    render = qx2GlyphsProportional;
  }

  // The clip, covered and n values are placeholders until begin() sets them for each clip
  // rectangle.
  OpaqueCover cover{pso, bk, bk, bgColor, 0, {}, 0};
  OpaqueCover* pcover = opaque ? &cover : nullptr;
  if (clipKind == DC_COMPLEX) {
    CLIPOBJ_cEnumStart(pco, FALSE, CT_RECTANGLES, CD_ANY, TEXT_CLIP_BATCH);
    BOOL more;
    do {
      RectBatch<TEXT_CLIP_BATCH> batch;
      batch.c = 0;
      more = CLIPOBJ_bEnum(pco, sizeof batch, reinterpret_cast<ULONG*>(&batch));
      const ULONG c = batch.c < TEXT_CLIP_BATCH ? batch.c : TEXT_CLIP_BATCH;
      // Cuts the clip rectangles to the text box and drops those that miss it, so the renderer
      // gets no empty clip.
      const ULONG k = RectListClip(&bk, batch.arcl, c);
      for (ULONG i = 0; i < k; ++i) drawGlyphs(pso, pstro, batch.arcl[i], render, fg, bg, opaque, pcover);
    } while (more);
  } else {
    RECTL clip = bk;
    // Returning here skips only the glyphs; DrvTextOut still draws its extra rectangles.
    if (clipKind == DC_RECT && !RectIntersect(&bk, &pco->rclBounds, &clip)) return;
    if (clip.left < clip.right && clip.top < clip.bottom)
      drawGlyphs(pso, pstro, clip, render, fg, bg, opaque, pcover);
  }
}

BOOL DrvTextOut(SURFOBJ* pso, STROBJ* pstro, FONTOBJ* pfo, CLIPOBJ* pco, RECTL* prclExtra, RECTL* prclOpaque,
                BRUSHOBJ* pboFore, BRUSHOBJ* pboOpaque, POINTL*, MIX) {
  TextOutDispatch(pso, pstro, pfo, pco, prclOpaque, pboFore, pboOpaque);
  // Underlines and strike-outs: rectangles in the foreground colour up to an all-zero one.
  for (RECTL* r = prclExtra; r && (r->left | r->top | r->right | r->bottom); ++r)
    qx2SolidFillClipped(pso, pco, ROP_PATCOPY, 0, pboFore ? pboFore->iSolidColor : 0, r);
  // TRUE tells the engine that the text is done, so it does not draw it itself.
  return TRUE;
}
