// Cosmetic lines: line packets, the line set-up and the strip renderers.
#include "qx2line.h"

#include "heap.h"
#include "hw/qxpacket.h"
#include "qx2queue.h"
#include "qx2rop.h"
#include "qx2work.h"

constexpr ULONG BAD_ROUND = 0xBAADF00D;  // exchanged slope-one lines do not exist
const ULONG LineRoundTable[8] = {
    LINE_X_ROUND_DOWN | LINE_Y_ROUND_DOWN,  // plain
    LINE_X_ROUND_DOWN | LINE_Y_ROUND_DOWN,  // exchanged
    LINE_X_ROUND_DOWN,                      // mirrored
    LINE_Y_ROUND_DOWN,                      // mirrored, exchanged
    LINE_Y_ROUND_DOWN,                      // slope one
    BAD_ROUND,
    LINE_X_ROUND_DOWN,  // slope one, mirrored
    BAD_ROUND,
};

namespace {

constexpr ULONG LINE_HEADER = 0x00400419;  // one surface word, rgb0 per packet, clip words, class 9
constexpr ULONG LINE_FINAL = 0x04000400;   // last instruction: surface 4, inside the clip box

int64_t floorDiv(int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }
int64_t ceilDiv(int64_t a, int64_t b) { return -floorDiv(-a, b); }

// Nearest pixel of a 28.4 coordinate; down at exact halves when asked.
int64_t roundFix(int64_t v, bool down) { return floorDiv(v + 8 - (down ? 1 : 0), 16); }

// Strictly outside the closed diamond of pixel (c, r).
bool outsideDiamond(int64_t x, int64_t y, int64_t c, int64_t r) {
  const int64_t dx = x - 16 * c, dy = y - 16 * r;
  return (dx < 0 ? -dx : dx) + (dy < 0 ? -dy : dy) > 8;
}

// ---- Style walk ---------------------------------------------------------------------

// Places the walk at unit u of the style in forward or reverse order.
void styleSeek(LineStyle* s, bool reverse, int64_t u) {
  u %= s->total2;
  if (u < 0) u += s->total2;
  if (reverse) u = s->total2 - 1 - u;
  s->array = reverse ? s->reverse : s->forward;
  // The reverse order begins with the forward order's last element of the second round.
  s->mask = reverse ? ~s->startMask : s->startMask;
  if (u >= s->total) {
    u -= s->total;
    if (s->count & 1) s->mask = ~s->mask;
  }
  for (ULONG i = 0; i < s->count; ++i) {
    if (u < s->array[i]) {
      s->current = i;
      s->left = LONG(s->array[i] - u);
      return;
    }
    u -= s->array[i];
    s->mask = ~s->mask;
  }
  s->current = 0;  // not reached: u < total
  s->left = s->array[0];
}

void styleNext(LineStyle* s) {
  do {
    s->current = s->current + 1 == s->count ? 0 : s->current + 1;
    s->left = s->array[s->current];
    s->mask = ~s->mask;
  } while (s->left == 0);
}

// ---- Strip renderers ------------------------------------------------------------------

inline LONG minorSign(const StripRecord* s) { return s->flags & LINE_FLIP_V ? -1 : 1; }

void stripsHorizontal(LineBatch* b, StripRecord* s, LineStyle*) {
  const LONG sy = minorSign(s);
  for (ULONG i = 0; i < s->count; ++i) {
    LineSegment(b, s->x, s->y, s->x + s->len[i], s->y);
    s->x += s->len[i];
    s->y += sy;
  }
}

void stripsVertical(LineBatch* b, StripRecord* s, LineStyle*) {
  const LONG sy = minorSign(s);
  for (ULONG i = 0; i < s->count; ++i) {
    LineSegment(b, s->x, s->y, s->x, s->y + sy * s->len[i]);
    s->y += sy * s->len[i];
    s->x += 1;
  }
}

void stripsDiagonalX(LineBatch* b, StripRecord* s, LineStyle*) {
  const LONG sy = minorSign(s);
  for (ULONG i = 0; i < s->count; ++i) {
    const LONG n = s->len[i];
    LineSegment(b, s->x, s->y, s->x + n, s->y + sy * n);
    s->x += n;
    s->y += sy * (n - 1);
  }
}

void stripsDiagonalY(LineBatch* b, StripRecord* s, LineStyle*) {
  const LONG sy = minorSign(s);
  for (ULONG i = 0; i < s->count; ++i) {
    const LONG n = s->len[i];
    LineSegment(b, s->x, s->y, s->x + n, s->y + sy * n);
    s->x += n - 1;
    s->y += sy * n;
  }
}

// One strip of n pixels from (x, y) in steps (dx, dy), split into dashes and gaps.
void styledRun(LineBatch* b, LineStyle* st, LONG x, LONG y, LONG dx, LONG dy, LONG n) {
  LONG pos = 0;
  while (pos < n) {
    const LONG k = st->left < n - pos ? st->left : n - pos;
    if (st->mask == 0) LineSegment(b, x + pos * dx, y + pos * dy, x + (pos + k) * dx, y + (pos + k) * dy);
    pos += k;
    st->left -= k;
    if (st->left == 0) styleNext(st);
  }
}

void stripsStyledHorizontal(LineBatch* b, StripRecord* s, LineStyle* st) {
  const LONG sy = minorSign(s);
  for (ULONG i = 0; i < s->count; ++i) {
    styledRun(b, st, s->x, s->y, 1, 0, s->len[i]);
    s->x += s->len[i];
    s->y += sy;
  }
}

void stripsStyledVertical(LineBatch* b, StripRecord* s, LineStyle* st) {
  const LONG sy = minorSign(s);
  for (ULONG i = 0; i < s->count; ++i) {
    styledRun(b, st, s->x, s->y, 0, sy, s->len[i]);
    s->y += sy * s->len[i];
    s->x += 1;
  }
}

// Strips of normalised columns [a, b) of span into the renderer.
void emitStrips(LineBatch* batch, const LineSpan& sp, int64_t a, int64_t b, LineStyle* style,
                PFN_StripRenderer render) {
  StripRecord s;
  s.count = 0;
  s.flags = sp.flags;
  int64_t r = LineMinorAt(sp, LONG(a));
  int64_t rem = sp.num + a * sp.step - r * sp.den;  // 0 <= rem < den
  // Back to surface coordinates, then to the board.
  const bool mirrored = sp.flags & LINE_FLIP_V;
  const int64_t major = mirrored && (sp.flags & LINE_FLIP_D) ? -a : a;
  const int64_t minor = mirrored && !(sp.flags & LINE_FLIP_D) ? -r : r;
  if (sp.flags & LINE_FLIP_D) {
    s.x = LONG(minor) + batch->boardX;
    s.y = LONG(major) + batch->boardY;
  } else {
    s.x = LONG(major) + batch->boardX;
    s.y = LONG(minor) + batch->boardY;
  }
  const bool diagonal = sp.flags & LINE_DIAGONAL;
  const int64_t other = sp.den - sp.step;  // diagonal: the minor delta dM - dm
  for (int64_t c = a; c < b;) {
    int64_t n;
    if (!diagonal) {
      // Columns that share the minor pixel, then one step up.
      n = sp.step ? 1 + (sp.den - 1 - rem) / sp.step : b - c;
      if (n < b - c) rem += n * sp.step - sp.den;
    } else {
      // Diagonal steps, then one step along the major axis only.
      n = other ? rem / other + 1 : b - c;
      if (n < b - c) rem += sp.step - (n - 1) * other;
    }
    if (n > b - c) n = b - c;
    s.len[s.count++] = LONG(n);
    c += n;
    if (s.count == LINE_STRIPS) {
      render(batch, &s, style);
      s.count = 0;
    }
  }
  if (s.count) render(batch, &s, style);
}

}  // namespace

const PFN_StripRenderer StripRendererTable[8] = {
    stripsHorizontal, stripsVertical, stripsDiagonalX, stripsDiagonalY,
    stripsStyledHorizontal, stripsStyledVertical, nullptr, nullptr,
};

LineClip LineClipForms(const RECTL& r) {
  LineClip c;
  c.r[LINE_CLIP_PLAIN] = r;
  c.r[LINE_CLIP_EXCHANGED] = {r.top, r.left, r.bottom, r.right};
  c.r[LINE_CLIP_MIRRORED] = {r.left, 1 - r.bottom, r.right, 1 - r.top};
  c.r[LINE_CLIP_BOTH] = {1 - r.bottom, r.left, 1 - r.top, r.right};
  return c;
}

BOOL LineStyleInit(LineStyle* s, BOOL alternate, const LONG* elements, ULONG count, BOOL startGap,
                   LONG stateWord) {
  const ULONG state = ULONG(stateWord);
  if (alternate) {
    s->forward[0] = s->reverse[0] = 1;
    s->count = 1;
    s->density = 1;
    s->total = 1;
    s->startMask = 0;
    s->position = LONG(state >> 16);
  } else {
    if (!elements || count == 0) return FALSE;
    // Longer styles keep their first elements.
    if (count > LINE_STYLE_MAX) count = LINE_STYLE_MAX;
    int64_t total = 0;
    for (ULONG i = 0; i < count; ++i) {
      const int64_t e = elements[i] > 0 && elements[i] < 0x10000 ? 3 * int64_t(elements[i]) : 0;
      s->forward[i] = s->reverse[count - 1 - i] = LONG(e);
      total += e;
    }
    // A style without length would never leave its first element: draw it solid.
    if (total == 0) return FALSE;
    s->count = count;
    s->density = 3;
    s->total = LONG(total);
    s->startMask = startGap ? ~0u : 0u;
    s->position = LONG(state & 0xFFFF) + 3 * LONG(state >> 16);
  }
  s->total2 = 2 * s->total;
  s->position %= s->total2;
  s->array = s->forward;
  s->current = 0;
  s->left = s->forward[0];
  s->mask = s->startMask;
  return TRUE;
}

LONG LineStyleState(const LineStyle* s) {
  LONG p = s->position % s->total2;
  if (p < 0) p += s->total2;
  return LONG(ULONG(p / s->density) << 16 | ULONG(p % s->density));
}

BOOL LineBatchOpen(LineBatch* b) {
  if (b->write) return TRUE;
  auto* p = reinterpret_cast<ULONG*>(QueueReserve(b->queue, 0, 0));
  ULONG* w = p + 2;
  const ULONG n = BuildMixAluWords(b->queue, w, b->mix, qxhw::QXU_pix0, qxhw::QXU_pr0,
                                   qxhw::QXU_rgb0, LINE_FINAL);
  if (!n) return FALSE;
  w += n;
  *w++ = b->clipMin;
  *w++ = b->clipMax;
  *w++ = b->color;
  const ULONG cls = GetMixRopClass(b->mix);
  ULONG constant = 0;
  if (cls & ROPCLASS_ZERO) {
    constant = qx2::PKT_CONST_ZERO;
    *w++ = 0x00000000;
  } else if (cls & ROPCLASS_ONES) {
    constant = qx2::PKT_CONST_ONES;
    *w++ = 0x00FFFFFF;
  }
  p[0] = n << 18 | LINE_HEADER | constant;
  p[1] = dsurfOf(b->pso)->block->surfaceWord;
  b->header = p;
  b->write = w;
  b->count = 0;
  return TRUE;
}

void LineBatchClose(LineBatch* b) {
  if (b->write && b->count) {
    *b->header |= b->count << 24;
    QueueCommit(b->queue, 0, reinterpret_cast<BYTE*>(b->write), 0);
    ++b->packets;
  }
  b->write = nullptr;
  b->count = 0;
}

void LineSegment(LineBatch* b, LONG x0, LONG y0, LONG x1, LONG y1) {
  if (b->write && b->count == LINE_SEGMENTS_PER_PACKET) LineBatchClose(b);
  if (!b->write && !LineBatchOpen(b)) return;
  b->write[0] = qxhw::cornerWord(x0, y0);
  b->write[1] = qxhw::cornerWord(x1, y1);
  b->write += 2;
  ++b->count;
}

BOOL LineNormalise(LONG x0, LONG y0, LONG x1, LONG y1, LineSpan* sp) {
  int64_t X0 = x0, Y0 = y0, X1 = x1, Y1 = y1;
  ULONG flags = 0;
  if (X1 < X0) {
    int64_t t = X0; X0 = X1; X1 = t;
    t = Y0; Y0 = Y1; Y1 = t;
    flags |= LINE_REVERSED;
  }
  if (Y1 < Y0) {
    Y0 = -Y0;
    Y1 = -Y1;
    flags |= LINE_FLIP_V;
  }
  int64_t dM = X1 - X0, dm = Y1 - Y0;
  if (dm > dM) {
    int64_t t = X0; X0 = Y0; Y0 = t;
    t = X1; X1 = Y1; Y1 = t;
    t = dM; dM = dm; dm = t;
    flags |= LINE_FLIP_D | LINE_FLIP_D2;
  } else if (dm == dM) {
    flags |= LINE_SLOPE_ONE;
  }
  flags |= LineRoundTable[(flags >> 2) & 7];
  sp->flags = flags;
  sp->first = sp->last = 0;
  if (dM == 0) return FALSE;
  const bool xDown = flags & LINE_X_ROUND_DOWN;
  // Minor pixel of column c: the nearest to the line's y there, halves settled by the flag.
  sp->den = 16 * dM;
  sp->step = 16 * dm;
  sp->num = Y0 * dM - X0 * dm + 8 * dM - (flags & LINE_Y_ROUND_DOWN ? 1 : 0);
  // A pixel is drawn when the segment leaves its diamond in its own direction: the
  // first and last columns move by one where an end point lies beyond the diamond of
  // its nearest column.
  const int64_t c0 = roundFix(X0, xDown), c1 = roundFix(X1, xDown);
  const bool out0 = outsideDiamond(X0, Y0, c0, LineMinorAt(*sp, LONG(c0)));
  const bool out1 = outsideDiamond(X1, Y1, c1, LineMinorAt(*sp, LONG(c1)));
  if (!(flags & LINE_REVERSED)) {
    sp->first = LONG(c0 + (X0 > 16 * c0 && out0 ? 1 : 0));
    sp->last = LONG(c1 + (X1 > 16 * c1 && out1 ? 1 : 0));
  } else {
    sp->first = LONG(c0 + (X0 < 16 * c0 && out0 ? 0 : 1));
    sp->last = LONG(c1 + (X1 < 16 * c1 && out1 ? 0 : 1));
  }
  return sp->first < sp->last;
}

void LineSetup(PDEV*, LONG x0, LONG x1, LONG y0, LONG y1, const LineRun* runs, ULONG runCount,
               LineStyle* style, LineBatch* batch, const LineClip* clip, const PFN_StripRenderer* table,
               ULONG flags) {
  if (x0 <= -LINE_FIX_LIMIT || x0 >= LINE_FIX_LIMIT || x1 <= -LINE_FIX_LIMIT || x1 >= LINE_FIX_LIMIT ||
      y0 <= -LINE_FIX_LIMIT || y0 >= LINE_FIX_LIMIT || y1 <= -LINE_FIX_LIMIT || y1 >= LINE_FIX_LIMIT)
    return;
  LineSpan sp;
  if (!LineNormalise(x0, y0, x1, y1, &sp)) return;
  sp.flags |= flags;
  const bool styled = flags & LINE_STYLED;
  if (!styled && sp.den < 2 * sp.step) sp.flags |= LINE_DIAGONAL;
  const PFN_StripRenderer render = table[(sp.flags & 3) + (styled ? 4 : 0)];
  const bool reversed = sp.flags & LINE_REVERSED;
  const int64_t count = sp.last - sp.first;

  // The clip rectangle of this orientation limits the columns.
  const ULONG form = (sp.flags & LINE_FLIP_V ? 2 : 0) + (sp.flags & LINE_FLIP_D ? 1 : 0);
  const RECTL& cr = clip->r[form];
  auto section = [&](int64_t a, int64_t b) {
    if (a < cr.left) a = cr.left;
    if (b > cr.right) b = cr.right;
    if (sp.step == 0) {
      const LONG r = LineMinorAt(sp, LONG(sp.first));
      if (r < cr.top || r >= cr.bottom) return;
    } else {
      const int64_t lo = ceilDiv(int64_t(cr.top) * sp.den - sp.num, sp.step);
      const int64_t hi = ceilDiv(int64_t(cr.bottom) * sp.den - sp.num, sp.step);
      if (a < lo) a = lo;
      if (b > hi) b = hi;
    }
    if (a >= b) return;
    if (styled) {
      // Style units count from the segment's first pixel in its own direction.
      const int64_t k = reversed ? sp.last - 1 - a : a - sp.first;
      styleSeek(style, reversed, int64_t(style->position) + k);
    }
    emitStrips(batch, sp, a, b, style, render);
  };
  if (flags & LINE_COMPLEX_CLIP) {
    for (ULONG i = 0; i < runCount; ++i) {
      if (reversed) {
        section(sp.last - 1 - int64_t(runs[i].iStop), sp.last - int64_t(runs[i].iStart));
      } else {
        section(sp.first + int64_t(runs[i].iStart), sp.first + int64_t(runs[i].iStop) + 1);
      }
    }
  } else {
    section(sp.first, sp.last);
  }
  if (styled) style->position = LONG((int64_t(style->position) + count) % style->total2);
}

void LineStrokeSegments(PDEV* ppdev, POINTFIX first, const POINTFIX* points, const LineRun* runs,
                        ULONG count, LineStyle* style, LineBatch* batch, const LineClip* clip,
                        const PFN_StripRenderer* table, ULONG flags) {
  if (!LineBatchOpen(batch)) return;
  if (flags & LINE_COMPLEX_CLIP) {
    LineSetup(ppdev, first.x, points[0].x, first.y, points[0].y, runs, count, style, batch, clip,
              table, flags);
    return;
  }
  POINTFIX prev = first;
  for (ULONG i = 0; i < count; ++i) {
    const POINTFIX p = points[i];
    const int64_t bx0 = prev.x + 16 * int64_t(batch->boardX), by0 = prev.y + 16 * int64_t(batch->boardY);
    const int64_t bx1 = p.x + 16 * int64_t(batch->boardX), by1 = p.y + 16 * int64_t(batch->boardY);
    auto onBoard = [](int64_t v) { return (v & 15) == 0 && v >= -2048 * 16 && v <= 2047 * 16; };
    if (!(flags & LINE_STYLED) && (bx0 == bx1 || by0 == by1) && onBoard(bx0) && onBoard(by0) &&
        onBoard(bx1) && onBoard(by1)) {
      // Whole-pixel axis-aligned segments go to the board as they are.
      if (bx0 != bx1 || by0 != by1) LineSegment(batch, LONG(bx0 >> 4), LONG(by0 >> 4), LONG(bx1 >> 4), LONG(by1 >> 4));
    } else {
      LineSetup(ppdev, prev.x, p.x, prev.y, p.y, nullptr, 0, style, batch, clip, table, flags);
    }
    prev = p;
  }
}
