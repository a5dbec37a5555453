// Paths: cosmetic lines on the board; filled paths are left to the engine.
#include "ddi.h"
#include "ddi/wintext.h"
#include "heap.h"
#include "qx2line.h"
#include "qx2queue.h"
#include "qx2work.h"

namespace {

// Strokes paths as line segments on the board and declines path fills so that the engine does
// them. DrvStrokePath sets up one batch, one dash style and one clip description, then feeds
// segments from one of two sources: runs clipped by the engine for a complex clip, or the path's
// own points otherwise. Both sources share the style, so the dash position carries on from segment
// to segment. The batch is closed before the queue is drained, and the final dash state goes back
// to the caller.
constexpr ULONG CLIP_LINE_RUNS = 20;

// CLIPLINE ends in an array of one RUN, so the 19 that follow give the engine room for 20 runs in
// one record.
struct ClipLineBuffer {
  CLIPLINE line;
  RUN more[CLIP_LINE_RUNS - 1];
};

// Walks the path with PATHOBJ_bEnum: figures, style resets and closed figures.
void strokeByPath(PDEV* ppdev, PATHOBJ* ppo, LineStyle* style, LineBatch* batch,
                  const LineClip* clip, ULONG flags) {
  // Kept across PATHOBJ_bEnum calls, because one figure may arrive in several pieces and a piece
  // without PD_BEGINSUBPATH continues from last.
  POINTFIX start{0, 0}, last{0, 0};
  PATHOBJ_vEnumStart(ppo);
  BOOL more;
  do {
    PATHDATA pd{};
    more = PATHOBJ_bEnum(ppo, &pd);
    if (pd.count == 0 || !pd.pptfx) continue;
    const POINTFIX* pts = pd.pptfx;
    ULONG n = pd.count;
    if (pd.flags & PD_BEGINSUBPATH) {
      // The first point only opens the figure; the remaining n points are end points, so four
      // points give three segments.
      start = last = pts[0];
      ++pts;
      --n;
    }
    // The style is set up only when LINE_STYLED is given, so it is not touched without that flag.
    if ((pd.flags & PD_RESETSTYLE) && (flags & LINE_STYLED)) style->position = 0;
    if (n) {
      LineStrokeSegments(ppdev, last, pts, nullptr, n, style, batch, clip, StripRendererTable, flags);
      last = pts[n - 1];
    }
    // The closing edge runs from the last point back to the start, also when this piece brought no
    // further points.
    if (pd.flags & PD_CLOSEFIGURE) {
      LineStrokeSegments(ppdev, last, &start, nullptr, 1, style, batch, clip, StripRendererTable, flags);
      last = start;
    }
  } while (more);
}

}  // namespace

BOOL DrvStrokePath(SURFOBJ* pso, PATHOBJ* ppo, CLIPOBJ* pco, void*, BRUSHOBJ* pbo, POINTL*,
                   LINEATTRS* plineattrs, MIX mix) {
  // A mix that leaves the destination alone counts as success without touching the board.
  if ((mix & 0xF) == R2_NOP) return TRUE;
  DeviceSurface* dsurf = dsurfOf(pso);
  PDEV* ppdev = dsurf->ppdev;
  const HeapBlock* block = dsurf->block;

  LineBatch batch{};
  batch.color = qx2::colorWord(ppdev, pbo ? pbo->iSolidColor : 0);
  batch.mix = mix & 0xF;
  batch.pso = pso;
  batch.queue = ppdev->queue;
  batch.boardX = block->x;
  batch.boardY = block->y;

  LineStyle style;
  ULONG flags = 0;
  if (plineattrs) {
    LONG elements[LINE_STYLE_MAX];
    ULONG count = plineattrs->pstyle ? plineattrs->cstyle : 0;
    // Longer patterns are cut to the array's size, and a missing style array gives count 0.
    if (count > LINE_STYLE_MAX) count = LINE_STYLE_MAX;
    for (ULONG i = 0; i < count; ++i) elements[i] = plineattrs->pstyle[i].l;
    if (LineStyleInit(&style, (plineattrs->fl & LA_ALTERNATE) != 0, elements, count,
                      (plineattrs->fl & LA_STARTGAP) != 0, plineattrs->elStyleState.l))
      flags |= LINE_STYLED;
  }

  // Surface-relative bounds for the set-up; the board clips to the clip words.
  const RECTL surface{0, 0, dsurf->width, dsurf->height};
  RECTL clipRect = surface;
  // A null clip object is treated as no clipping. For a complex clip the rectangle stays the whole
  // surface, and the runs do the finer clipping.
  const ULONG complexity = pco ? pco->iDComplexity : DC_TRIVIAL;
  if (complexity == DC_RECT) {
    flags |= LINE_SIMPLE_CLIP;
    const RECTL& b = pco->rclBounds;
    // The set-up never goes beyond the surface, whatever the bounds say.
    clipRect = {b.left > 0 ? b.left : 0, b.top > 0 ? b.top : 0,
                b.right < surface.right ? b.right : surface.right,
                b.bottom < surface.bottom ? b.bottom : surface.bottom};
  }
  // Clip corners are sent in board coordinates, so the block's origin is added to the
  // surface-relative rectangle.
  batch.clipMin = qxhw::cornerWord(clipRect.left + block->x, clipRect.top + block->y);
  batch.clipMax = qxhw::cornerWord(clipRect.right + block->x, clipRect.bottom + block->y);
  const LineClip clip = LineClipForms(clipRect);

  if (complexity == DC_COMPLEX) {
    flags |= LINE_COMPLEX_CLIP;
    ClipLineBuffer buffer;
    PATHOBJ_vEnumStartClipLines(ppo, pco, pso, plineattrs);
    BOOL more;
    do {
      buffer.line.c = 0;
      more = PATHOBJ_bEnumClipLines(ppo, sizeof buffer, &buffer.line);
      const ULONG runs = buffer.line.c < CLIP_LINE_RUNS ? buffer.line.c : CLIP_LINE_RUNS;
      // An empty record is skipped, but the loop condition is still tested, so the enumeration
      // goes on if there is more.
      if (runs == 0) continue;
      if (flags & LINE_STYLED) {
        const ULONG state = ULONG(buffer.line.lStyleState);
        // The engine's state holds whole style units in the high word and a remainder in the low
        // word. With density 3, state 0x00020001 gives 1 + 3 * 2 = 7, wrapped at total2.
        style.position = LONG((state & 0xFFFF) + ULONG(style.density) * (state >> 16)) % style.total2;
      }
      static_assert(sizeof(RUN) == sizeof(LineRun));
      LineRun list[CLIP_LINE_RUNS];
      // The runs continue past the record's one-element array into the buffer.
      const auto* arun = reinterpret_cast<const RUN*>(reinterpret_cast<const BYTE*>(&buffer) +
                                                      offsetof(CLIPLINE, arun));
      for (ULONG i = 0; i < runs; ++i) list[i] = {arun[i].iStart, arun[i].iStop};
      LineStrokeSegments(ppdev, buffer.line.ptfxA, &buffer.line.ptfxB, list, runs, &style, &batch,
                         &clip, StripRendererTable, flags);
    } while (more);
  } else {
    strokeByPath(ppdev, ppo, &style, &batch, &clip, flags);
  }

  // Hands the dash position back so that a following stroke can continue the pattern.
  if ((flags & LINE_STYLED) && plineattrs) plineattrs->elStyleState.l = LineStyleState(&style);
  LineBatchClose(&batch);
  // The stroke is complete on the board before the engine goes on.
  CommandQueue* q = ppdev->queue;
  QueueFlushAndWait(q, QueueReserve(q, 0, 0));
  return TRUE;
}

// The board has no area fill for paths: the engine fills them.
BOOL DrvFillPath(SURFOBJ*, PATHOBJ*, CLIPOBJ*, BRUSHOBJ*, POINTL*, MIX, FLONG) { return FALSE; }

// Declines before anything is stroked, so the engine starts from an untouched surface.
BOOL DrvStrokeAndFillPath(SURFOBJ*, PATHOBJ*, CLIPOBJ*, void*, BRUSHOBJ*, LINEATTRS*, BRUSHOBJ*, POINTL*, MIX,
                          FLONG) {
  return FALSE;
}
