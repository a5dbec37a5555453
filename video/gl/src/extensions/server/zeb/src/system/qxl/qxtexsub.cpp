// Texture-blend subdivision: triangles cut until no edge is longer than the limit, and
// the emitters that turn each piece into an area item of the coordinate or colour pass.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "3d/shared/nmath.h"
#include "qxtexblend.h"
#include "qxwriter.h"

namespace {

// Cuts triangles into pieces whose edges stay within nLib.texBlendEdgeLimit and hands the pieces
// to the emitter's emit function. Both entry points run one recursion: subdivide asks
// texBlendSplitEdges which edges to cut, splitOne or splitTwo builds smaller triangles around
// midpoints and recurses, and an uncut piece goes to e->emit. The emit functions write a piece as
// an item into a command packet or a recording block. The recursion reads the edge length stored
// in each corner, so callers must fill it first. Colour has no part in the cuts, so two walks over
// the same corners yield the same pieces.
int32_t span(const TexBlendVertex& a, const TexBlendVertex& b) {
  const int64_t dx = std::llabs(int64_t(b.x) - a.x), dy = std::llabs(int64_t(b.y) - a.y);
  return int32_t(std::min<int64_t>(std::max(dx, dy), INT32_MAX));
}

// Sums in 64 bits so that large coordinates cannot overflow. The shift rounds down, also below
// zero: -3 and 0 give -2.
int32_t half(int32_t a, int32_t b) { return int32_t((int64_t(a) + b) >> 1); }
uint32_t halfU(uint32_t a, uint32_t b) { return uint32_t((uint64_t(a) + b) >> 1); }

// Weights s and t by q: s = 0 at q = 1 and s = 1 at q = 3 meet at s = 3 / 4 = 0.75 with q = 2, not
// at 0.5. The result starts as a copy of a, edge included, so the caller must set edge; with
// perspective set, the colours stay those of a too.
TexBlendVertex midpoint(const TexBlendVertex& a, const TexBlendVertex& b, bool perspective) {
  TexBlendVertex m = a;
  m.x = half(a.x, b.x);
  m.y = half(a.y, b.y);
  m.z = halfU(a.z, b.z);
  // Both walks carry the coordinates, which decide the repeat cuts, so that the colour
  // pass cuts a face into the coordinate pass's pieces and meets its depth.
  const float Q = a.q + b.q;
  // A zero weight sum takes 2^31 instead of a reciprocal, which would be infinite.
  const float r = Q == 0.0f ? 2147483648.0f : 1.0f / Q;
  const float sa = a.s * a.q, sb = b.s * b.q;
  const float ta = a.t * a.q, tb = b.t * b.q;
  m.s = (sa + sb) * r;
  m.t = (ta + tb) * r;
  m.q = Q * 0.5f;
  if (!perspective) {
    m.red = halfU(a.red, b.red);
    m.green = halfU(a.green, b.green);
    m.blue = halfU(a.blue, b.blue);
    m.alpha = halfU(a.alpha, b.alpha);
  }
  return m;
}

// A repeated coordinate whose piece still leaves [0, 2] after the shift (2.0 encodes as 254).
bool leavesRepeat(float a, float b, float c) {
  const float lo = std::min({a, b, c}), hi = std::max({a, b, c});
  const float shift = texBlendRepeatShift(lo, hi);
  // A range of 0.5 to 2.5 gets shift 0 and ends past 2, so it must be cut; 3.2 to 4.1 moves by -3
  // to 0.2 to 1.1 and fits.
  return lo + shift < 0.0f || hi + shift > 2.0f;
}

// The pieces of a coordinate pass must keep their repeated coordinates within one byte:
// such a piece is cut further, down to about one pixel.
bool mustCutForRepeat(const TexBlendEmitter* e, const TexBlendVertex* const c[3]) {
  const NDerivedState& d = e->ctx->d;
  // This bound ends the repeat cuts: a piece of at most 8 units goes out even if its coordinates
  // still leave the range, and code() then clamps them.
  if (std::max({c[0]->edge, c[1]->edge, c[2]->edge}) <= 8) return false;
  if (d.texRepeatS && leavesRepeat(c[0]->s, c[1]->s, c[2]->s)) return true;
  return d.texRepeatT && leavesRepeat(c[0]->t, c[1]->t, c[2]->t);
}

void subdivide(TexBlendEmitter* e, const TexBlendVertex* c0, const TexBlendVertex* c1, const TexBlendVertex* c2,
               bool perspective);

// Splits the edge from corner k to the next corner alone.
void splitOne(TexBlendEmitter* e, const TexBlendVertex* const c[3], int k, bool perspective) {
  const TexBlendVertex &a = *c[k], &b = *c[(k + 1) % 3], &cc = *c[(k + 2) % 3];
  // Both halves take half the stored length, rounded down, rather than a measured one: 17 gives 8
  // twice.
  const int32_t halfLength = a.edge >> 1;
  TexBlendVertex m = midpoint(a, b, perspective);
  // The corners are copied because edge depends on the piece: cc starts a different edge in each
  // of the two. The orders a, m, cc and m, b, cc keep the winding, so e->orientation holds for
  // both.
  TexBlendVertex a1 = a, c1 = cc;
  a1.edge = halfLength;
  m.edge = span(m, cc);
  subdivide(e, &a1, &m, &c1, perspective);
  TexBlendVertex m2 = m, b2 = b, c2 = cc;
  m2.edge = halfLength;
  c2.edge = span(cc, m);
  subdivide(e, &m2, &b2, &c2, perspective);
}

// Splits the edges from P to S and from S to N, S being corner k + 1.
void splitTwo(TexBlendEmitter* e, const TexBlendVertex* const c[3], int k, bool perspective) {
  const TexBlendVertex &p = *c[k], &s = *c[(k + 1) % 3], &n = *c[(k + 2) % 3];
  const int32_t hPS = p.edge >> 1, hSN = s.edge >> 1;
  // Cutting off the triangle mi, s, mo leaves the four-sided p, mi, mo, n, which the diagonal from
  // p to mo divides into the other two pieces.
  const TexBlendVertex mi = midpoint(p, s, perspective), mo = midpoint(s, n, perspective);
  {
    TexBlendVertex a = mi, b = s, cc = mo;
    a.edge = hPS;
    b.edge = hSN;
    cc.edge = span(mo, mi);
    subdivide(e, &a, &b, &cc, perspective);
  }
  {
    // n keeps its stored edge, since the side from n to p is not cut.
    TexBlendVertex a = p, b = mo, cc = n;
    a.edge = span(p, mo);
    b.edge = hSN;
    subdivide(e, &a, &b, &cc, perspective);
  }
  {
    TexBlendVertex a = p, b = mi, cc = mo;
    a.edge = hPS;
    b.edge = span(mi, mo);
    cc.edge = span(mo, p);
    subdivide(e, &a, &b, &cc, perspective);
  }
}

// New corners live on the stack of the split functions, so an emit function must finish with its
// corner pointers before it returns.
void subdivide(TexBlendEmitter* e, const TexBlendVertex* c0, const TexBlendVertex* c1, const TexBlendVertex* c2,
               bool perspective) {
  const TexBlendVertex* const c[3] = {c0, c1, c2};
  const int32_t L0 = c0->edge, L1 = c1->edge, L2 = c2->edge;
  const uint32_t split = texBlendSplitEdges(L0, L1, L2, nLib.texBlendEdgeLimit);
  switch (split) {
    case 0:
      // The lengths are within the limit here, but a repeated coordinate may still force a cut.
      // The longest edge is then split, the earliest corner winning a tie.
      if (mustCutForRepeat(e, c)) {
        splitOne(e, c, L0 >= L1 && L0 >= L2 ? 0 : L1 >= L2 ? 1 : 2, perspective);
        return;
      }
      e->emit(e, c0, c1, c2);
      return;
    case 1: splitOne(e, c, 0, perspective); return;
    case 2: splitOne(e, c, 1, perspective); return;
    case 4: splitOne(e, c, 2, perspective); return;
    // Two edges: the pair by the corner before the one they share.
    case 3: splitTwo(e, c, 0, perspective); return;
    case 6: splitTwo(e, c, 1, perspective); return;
    // texBlendSplitEdges has no result 7, so what arrives here is 5: edges 2 and 0, which share
    // corner 0.
    default: splitTwo(e, c, 2, perspective); return;
  }
}

}  // namespace

uint32_t texBlendSplitEdges(int32_t L0, int32_t L1, int32_t L2, uint32_t limit) {
  // Widening the limit keeps the comparison with the signed lengths signed.
  const int64_t lim = limit;
  const uint32_t longEdges = (L0 > lim ? 1u : 0u) | (L1 > lim ? 2u : 0u) | (L2 > lim ? 4u : 0u);
  if (longEdges != 7) return longEdges;
  // With three long edges, the longest is cut alone if it exceeds about 53/128 of the perimeter;
  // otherwise the two longest are cut. Over a limit of 20, lengths 30, 40, 60 give l = 53 < 60 and
  // result 4, while 40, 50, 60 give l = 62 and result 6.
  const int64_t l = ((int64_t(L0) + L1 + L2) * 53) >> 7;
  if (L0 < L1 && L1 < L2) return l < L2 ? 4 : 6;
  if (L0 < L1) return l < L1 ? 2 : L0 < L2 ? 6 : 3;
  if (L0 < L2) return l < L2 ? 4 : 5;
  return l < L0 ? 1 : L1 < L2 ? 5 : 3;
}

namespace {

// Coordinates of a piece ready to encode: shifted into [0, 2) (repeat) or clamped to
// [0, 1].
void adjust(float v[3], uint32_t repeat) {
  // One shift for the three corners preserves the differences between them.
  if (repeat) {
    const float shift = texBlendRepeatShift(std::min({v[0], v[1], v[2]}), std::max({v[0], v[1], v[2]}));
    for (int i = 0; i < 3; ++i) v[i] += shift;
    return;
  }
  // A NaN fails the first comparison and becomes 0.
  for (int i = 0; i < 3; ++i) v[i] = v[i] > 0.0f ? (v[i] > 1.0f ? 1.0f : v[i]) : 0.0f;
}

// A repeated coordinate has 127 steps per unit, so 1.5 gives 190 and 2.0 gives 254; a clamped one
// spreads 0 to 1 over 255 steps.
uint32_t code(float v, uint32_t repeat) {
  const float k = repeat ? 127.0f : 255.0f;
  const int32_t top = repeat ? 254 : 255;
  return uint32_t(std::clamp(_NTruncToInt(k * v), 0, top));
}

// x is masked because the sign bits of a negative value would spill into y: x = -8, y = 16 gives
// 0x0010fff8.
uint32_t corner(const TexBlendVertex& v) { return uint32_t(v.y) << 16 | (uint32_t(v.x) & 0xffff); }
// Halving leaves fraction bits below a colour's field: 0x010000 and 0x020000 average to 0x018000.
// They carry on through later cuts and are masked off only here.
uint32_t colorWord(const TexBlendVertex& v) {
  return (v.red & 0xff0000) | (v.green & 0xff00) | (v.blue & 0xff);
}

// The colour item of a triangle in listing order.
uint32_t* colorItem(uint32_t* out, const TexBlendVertex* const c[3], const uint32_t order[3], uint32_t words) {
  // Colours, optional alphas, depths and corners come in threes, and the last corner is repeated,
  // which makes 10 words, or 13 with alpha. The caller must have room for them.
  for (int k = 0; k < 3; ++k) *out++ = colorWord(*c[order[k]]);
  if (words == 13)
    for (int k = 0; k < 3; ++k) *out++ = c[order[k]]->alpha;
  for (int k = 0; k < 3; ++k) *out++ = c[order[k]]->z;
  for (int k = 0; k < 3; ++k) *out++ = corner(*c[order[k]]);
  *out = out[-1];
  return out + 1;
}

}  // namespace

float texBlendRepeatShift(float lo, float hi) {
  const int32_t i = _NTruncToInt(lo);
  const int32_t u = _NTruncToInt(hi) == i ? 1 : 0;
  return i < 0 ? float(u - i + 1) : -float(i - u);
}

uint32_t texBlendCoordColor(float s, float t, uint32_t repeatS, uint32_t repeatT) {
  return code(s, repeatS) << 8 | code(t, repeatT) << 16;
}

void texBlendListing(const TexBlendVertex* const c[3], uint32_t orientation, uint32_t out[3]) {
  const TexBlendVertex &l = *c[0], &p = *c[1], &q = *c[2];
  bool grid = false;
  // True for a first corner on a multiple of 4 pixels in x and 2 in y; it must also lie strictly
  // between the other two in both directions to count as grid.
  if ((l.x & 0x1f) == 0 && (l.y & 0xf) == 0) {
    const bool inX = (p.x > l.x && q.x < l.x) || (q.x > l.x && p.x < l.x);
    const bool inY = (p.y > l.y && q.y < l.y) || (q.y > l.y && p.y < l.y);
    grid = inX && inY;
  }
  if (grid) {
    // This rotates the other listing, so the first corner comes last while the winding stays the
    // same.
    out[0] = orientation ? 1 : 2;
    out[1] = orientation ? 2 : 1;
    out[2] = 0;
  } else {
    out[0] = 0;
    out[1] = orientation ? 1 : 2;
    out[2] = orientation ? 2 : 1;
  }
}

// Coordinate walk: midpoints interpolate s, t and q but leave the colours alone.
void _NSubdivideTexTriangle(TexBlendEmitter* e, const TexBlendVertex* c0, const TexBlendVertex* c1,
                            const TexBlendVertex* c2) {
  subdivide(e, c0, c1, c2, true);
}

// Colour walk: midpoints interpolate the colours and alpha as well as the coordinates.
void _NSubdivideTriangle(TexBlendEmitter* e, const TexBlendVertex* c0, const TexBlendVertex* c1,
                         const TexBlendVertex* c2) {
  subdivide(e, c0, c1, c2, false);
}

void _NTexBlendEmitCoordTriangle(TexBlendEmitter* e, const TexBlendVertex* c0, const TexBlendVertex* c1,
                                 const TexBlendVertex* c2) {
  const NDerivedState& d = e->ctx->d;
  // Works on copies, because the shift belongs to this piece and the corners are const.
  float s[3] = {c0->s, c1->s, c2->s}, t[3] = {c0->t, c1->t, c2->t};
  adjust(s, d.texRepeatS);
  adjust(t, d.texRepeatT);
  const TexBlendVertex* const c[3] = {c0, c1, c2};
  uint32_t order[3];
  texBlendListing(c, e->orientation, order);
  // 40 bytes are the ten words written below: three coordinate colours, three depths, three
  // corners and the last corner again.
  uint32_t* out = qxBeginItems(e->block, e->coordSlot, 1, 40);
  for (int k = 0; k < 3; ++k) *out++ = texBlendCoordColor(s[order[k]], t[order[k]], d.texRepeatS, d.texRepeatT);
  for (int k = 0; k < 3; ++k) *out++ = c[order[k]]->z;
  for (int k = 0; k < 3; ++k) *out++ = corner(*c[order[k]]);
  *out = out[-1];
  qxEndItems(e->block, 1);
}

void _NTexBlendEmitTriangle(TexBlendEmitter* e, const TexBlendVertex* c0, const TexBlendVertex* c1,
                            const TexBlendVertex* c2) {
  const TexBlendVertex* const c[3] = {c0, c1, c2};
  uint32_t order[3];
  texBlendListing(c, e->orientation, order);
  // itemBytes must cover the itemWords that colorItem writes.
  uint32_t* out = qxBeginItems(e->block, e->colorSlot, 1, e->itemBytes);
  colorItem(out, c, order, e->itemWords);
  qxEndItems(e->block, 1);
}

bool texBlendNextBlock(NContext* c) {
  NDerivedState& d = c->d;
  uint32_t** starts = texBlendBlockStarts();
  uint32_t** ends = texBlendBlockEnds();
  // Notes how far the current block is filled before anything can fail, so the end is recorded
  // even when false is returned.
  ends[nLib.texBlendIndex] = d.texWritePointer;
  if (nLib.texBlendIndex + 1 >= nLib.texBlendBlockLimit) {
    _NDebugPrint("overflowed TexBlendBuffer, punting\n");
    return false;
  }
  const uint32_t next = nLib.texBlendIndex + 1;
  // A block allocated earlier stays in the table and is used again. The index and pointers change
  // only once the block exists, so a failed allocation leaves them as they were.
  if (!starts[next]) starts[next] = static_cast<uint32_t*>(_Nalloc(kTexBlendBlockBytes));
  if (!starts[next]) return false;
  nLib.texBlendIndex = next;
  d.texBlockStart = d.texWritePointer = starts[next];
  d.texBlockLimit = d.texBlockStart + kTexBlendBlockUse / 4;
  return true;
}

void _NTexBlendRecordTriangle(TexBlendEmitter* e, const TexBlendVertex* c0, const TexBlendVertex* c1,
                              const TexBlendVertex* c2) {
  NDerivedState& d = e->ctx->d;
  TexBlendRecording& r = *e->recording;
  const QxUcode* slot = e->colorSlot;
  // The cap matches the 32 words that the room test below sets aside for a prologue.
  const uint32_t prologue = std::min<uint32_t>(slot->prologueLength, 32);
  if (!d.texWritePointer) return;
  // Room is tested for an item plus a full prologue, 13 + 32 = 45 words at most, whether or not a
  // new packet is due.
  if (d.texWritePointer + e->itemWords + 32 >= d.texBlockLimit && d.texWritePointer != d.texBlockStart) {
    // The pass makes room before it records; a block that still runs out drops the item.
    if (!texBlendNextBlock(e->ctx)) return;
    r.itemCount = 255;
  }
  // The count has eight header bits, so 255 means both full and not open; either way a new packet
  // starts with the prologue and a count of 0.
  if (r.itemCount >= 255) {
    r.header = d.texWritePointer;
    r.itemCount = 0;
    std::memcpy(d.texWritePointer, slot->prologue, 4 * prologue);
    d.texWritePointer += prologue;
  }
  const TexBlendVertex* const c[3] = {c0, c1, c2};
  uint32_t order[3];
  texBlendListing(c, e->orientation, order);
  d.texWritePointer = colorItem(d.texWritePointer, c, order, e->itemWords);
  // The header is rewritten after each item, so the recorded packet is complete whenever recording
  // stops.
  ++r.itemCount;
  *r.header = r.itemCount << 24 | (*r.header & 0xffffff);
}
