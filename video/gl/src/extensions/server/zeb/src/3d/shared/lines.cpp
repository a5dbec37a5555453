// Software line rasterisers, line stipple and wide lines.
#include <algorithm>
#include <cassert>
#include <cmath>

#include "lines.h"
#include "nmath.h"

namespace {

// Turns strips of window vertices into spans of fragments, either one pixel or three weighted
// pixels per major step, and hands each span to the next stage through the node's procedure table.
// A rasteriser walks the strips, steps position, colour, depth and texture along each segment, and
// flushes at the segment's end, because the set-up record the span points to describes one segment
// only. The wide-line stage reads the major axis from that record and replays the span once per
// pixel of width, while the stipple stages keep their count and rotated pattern in the span
// between calls. The expanded pattern, the carried stipple origin and the wide-line save area are
// file-wide, so two draws must not interleave.
const GLBuffer* currentDrawBuffer(const NContext* c) {
  const NDerivedState& d = c->d;
  if (!d.drawTargetCount) return nullptr;
  const NBufferSlot* s = d.drawTargets[d.currentDrawTarget & 3];
  return s ? s->buffer : nullptr;
}

// The result may be inverted when the boxes do not overlap; empty() tests for that, so nothing is
// clamped here. For example, x ranges 0..10 and 20..30 meet as 20..10.
NFragmentBox meet(NFragmentBox a, NFragmentBox b) {
  return {std::max(a.x0, b.x0), std::max(a.y0, b.y0), std::min(a.x1, b.x1), std::min(a.y1, b.y1)};
}

bool empty(const NFragmentBox& b) { return b.x0 >= b.x1 || b.y0 >= b.y1; }

// Fragments of one line span, flushed to the next stage when full or at the segment's end.
struct LineSpanOut {
  NContext* c;
  NPipeStage* node;
  NSpan& span;
  int32_t n = 0;
  // The next stage may rewrite the span arrays, so the entries count as consumed once it returns
  // and filling starts again at 0.
  void flush() {
    if (n == 0) return;
    span.length = n;
    node->next[kStageRender](c, node);
    n = 0;
  }
};

// The expanded line-stipple pattern: byte k is bit k / repeat of the pattern.
struct StipplePattern {
  uint8_t bytes[16 * 255];
  int32_t length = 0;  // 0: no stipple
  void expand(uint32_t pattern, uint32_t repeat) {
    // The clamp keeps the length within the 16 * 255 bytes of the array and keeps the division
    // below from being by zero.
    repeat = std::clamp<uint32_t>(repeat, 1, 255);
    length = int32_t(16 * repeat);
    for (int32_t k = 0; k < length; ++k)
      bytes[k] = uint8_t((pattern >> (uint32_t(k) / repeat)) & 1);
  }
  // The remainder of a negative distance is negative in C++, so it is moved up by one period: with
  // a repeat of 2 the length is 32, and distance -1 reads byte 31. Negative distances occur
  // whenever a strip runs left of or above its first vertex.
  uint8_t at(int32_t distance) const {
    if (length == 0) return SPAN_LIVE;
    int32_t k = distance % length;
    return bytes[k < 0 ? k + length : k];
  }
};
StipplePattern linePattern;

// Line stipple the rasterisers apply: on the line pipes only, since polygon outlines are
// stippled by the stipple stage counting along the outline.
void preparePattern(NContext* c, const CommonPipeData& cpd) {
  bool active = (cpd.opcode == 64 || cpd.opcode == 65) && cpd.primPipe && cpd.primPipe->stipple;
  if (active)
    linePattern.expand(attrWord(c, 92) & 0xffff, attrWord(c, 93));
  else
    linePattern.length = 0;
}

// With a single colour, every vertex shares record 0, so callers may pass any vertex number and
// differences between vertices come out as zero.
const float* colorRecord(const CommonPipeData& cpd, const NPipeStage* node, uint32_t v) {
  return reinterpret_cast<const float*>(cpd.packedColors[node->singleColor ? 0 : v]);
}

// Passes of a wide line: the width truncated, no wider than the core draws any line.
int32_t widePasses(const NContext* c) {
  float w = std::min(attrFloat(c, 91), kNLineWidthMax);
  return std::max(_NTruncToInt(w), 1);
}

// The farthest a wide-line pass moves a fragment across the major axis. It must agree with the
// offsets in _NSpanWideLine: width 5 gives 2, and width 1.5 truncates to one pass and gives 0.
int32_t wideMargin(const NContext* c) { return attrFloat(c, 91) > 1.0f ? widePasses(c) >> 1 : 0; }

// Window coordinates are in eighths of a pixel, and this rounds to the nearest pixel with halves
// going up: 11 gives 1, 12 gives 2. The shift rounds down for negative values too, so -4 gives 0
// and -5 gives -1.
int32_t pixelOf(int32_t eighths) { return (eighths + 4) >> 3; }

// Points the span set-up word at the rasteriser's record for the duration of a call.
struct SetupScope {
  CommonPipeData& cpd;
  NSpanSetup* saved;
  // The record is a local of the rasteriser, so the old pointer has to come back on every way out,
  // early returns included; otherwise the pipe data would point into a dead stack frame.
  SetupScope(CommonPipeData& d, NLineSetup* s) : cpd(d), saved(d.spanSetup) {
    d.spanSetup = reinterpret_cast<NSpanSetup*>(s);
  }
  ~SetupScope() { cpd.spanSetup = saved; }
};

// Stipple origin of the last strip drawn, for a line strip the next chunk continues.
int32_t carriedOrigin[2];

// Calls segment(a, b, ox, oy) for every segment of every strip, (ox, oy) the pixel of the
// strip's first vertex, where the stipple pattern starts. A line strip continued from the
// previous chunk keeps the origin it had there.
template <typename F>
void eachStripSegment(CommonPipeData& cpd, F segment) {
  // Read before the next line sets the flag. A zero flag on a line strip means the pattern carries
  // on from the previous chunk; it is used up here, so a later call starts afresh unless the flag
  // is cleared again.
  bool continued = cpd.opcode == 64 && !cpd.span.stippleStarted;
  if (cpd.opcode == 64) cpd.span.stippleStarted = 1;
  uint32_t strips = cpd.stripCount, total = std::min<uint32_t>(cpd.runVertexCount, kChunkEntries);
  if (strips == 0 || total <= strips) return;
  uint32_t first = 0;
  for (uint32_t s = 0; s < strips && first < total; ++s) {
    uint32_t m = cpd.stripLengths ? cpd.stripLengths[s] : total;
    // A strip length is cut to the vertices left in the chunk, so a segment never reads past them.
    m = std::min(m, total - first);
    if (!(s == 0 && continued)) {
      carriedOrigin[0] = pixelOf(cpd.windowVertices[first].x);
      carriedOrigin[1] = pixelOf(cpd.windowVertices[first].y);
    }
    for (uint32_t i = 1; i < m; ++i)
      segment(first + i - 1, first + i, carriedOrigin[0], carriedOrigin[1]);
    first += m;
  }
}

// Flat and Depth take colour record 0 for the whole call. Flat also leaves the depth step at 0, so
// every fragment of a segment has the depth of its first vertex.
enum class Aliased { Flat, Depth, Interp };

void rasterAliased(NContext* c, NPipeStage* node, Aliased kind) {
  CommonPipeData& cpd = *node->pCommonPipeData;
  NSpan& sp = cpd.span;
  uint32_t f = node->feature;
  NLineSetup setup{};
  SetupScope scope(cpd, &setup);
  preparePattern(c, cpd);
  NFragmentBox bounds = _NClipBoundsBox(c);
  if (empty(bounds)) return;
  int32_t margin = wideMargin(c);
  bool interp = kind == Aliased::Interp;
  bool depth = kind == Aliased::Depth || (interp && (f & 0x10));
  bool texture = interp && (f & 0x400);
  bool perspective = !c->d.compositeAffine;
  bool flat = node->flatShading != 0;
  bool varying = interp && !flat && (f & 0x2);
  bool stepAlpha = varying && (f & 0x88);
  bool edgeMode = (f & 0x300000) == 0x200000;
  LineSpanOut out{c, node, sp};
  const float* callColor = colorRecord(cpd, node, 0);

  eachStripSegment(cpd, [&](uint32_t a, uint32_t b, int32_t ox, int32_t oy) {
    // In this mode a segment is drawn only if the low two bits of its first vertex's edge word are
    // exactly 1.
    if (edgeMode && (cpd.edgeFlags[a] & 3) != 1) return;
    const NWindowVertex& A = cpd.windowVertices[a];
    const NWindowVertex& B = cpd.windowVertices[b];
    int32_t x = pixelOf(A.x), y = pixelOf(A.y);
    int32_t dx = pixelOf(B.x) - x, dy = pixelOf(B.y) - y;
    int32_t sx = dx >= 0 ? 1 : -1, sy = dy >= 0 ? 1 : -1;
    int32_t adx = std::abs(dx), ady = std::abs(dy);
    // Equal extents count as y-major here, whereas rasterSmooth treats them as x-major.
    bool yMajor = !(ady < adx);
    // The walk starts on A's pixel and stops one short of B's, so a vertex shared by two segments
    // is not drawn twice. A segment that starts and ends in one pixel still yields one fragment,
    // and the minimum of 1 keeps the reciprocal defined.
    int32_t n = std::max(std::max(adx, ady), 1);
    setup.majorAxis = yMajor ? 1 : 0;
    setup.dx = dx;
    setup.dy = dy;
    float inv = reciprocalOf(n);

    // Attributes of fragment 0 and their steps.
    const float* ca = interp ? colorRecord(cpd, node, flat ? b : a) : callColor;
    float col[4] = {ca[0], ca[1], ca[2], ca[3]};
    float dcol[4] = {0, 0, 0, 0};
    if (varying) {
      const float* cb = colorRecord(cpd, node, b);
      for (int k = 0; k < (stepAlpha ? 4 : 3); ++k) dcol[k] = (cb[k] - ca[k]) * inv;
    }
    uint32_t z = uint32_t(A.z);
    int32_t dz = 0;
    // Depths are unsigned 32-bit values, so the difference is taken in 64 bits to keep its sign.
    // From 1000 to 990 over 4 fragments the step is -2.5, truncated to -2, giving 1000, 998, 996,
    // 994. Adding a negative step as unsigned works by wrap-around.
    if (depth) dz = _NTruncToInt(inv * float(int64_t(uint32_t(B.z)) - int64_t(uint32_t(A.z))));
    float tex[3] = {0, 0, 0}, dtex[3] = {0, 0, 0};
    if (texture) {
      const float* ta = cpd.texCoords[a];
      const float* tb = cpd.texCoords[b];
      tex[0] = ta[0];
      tex[1] = ta[1];
      dtex[0] = (tb[0] - ta[0]) * inv;
      dtex[1] = (tb[1] - ta[1]) * inv;
      if (perspective) {
        tex[2] = ta[3];
        dtex[2] = (tb[3] - ta[3]) * inv;
      }
      float along = yMajor ? 0.0f : 1.0f, across = yMajor ? 1.0f : 0.0f;
      // The steps follow the direction of travel; the sign turns them into changes per pixel
      // towards increasing x or y, which is how the derivatives are passed on.
      float s = float(yMajor ? sy : sx);
      _NTexLevelOfDetailLine(c, &nLib.texLevel, dtex[0] * s * along, dtex[0] * s * across,
                             dtex[1] * s * along, dtex[1] * s * across, dx, dy);
    }
    setup.dz = float(dz);
    setup.dRed = dcol[0];
    setup.dGreen = dcol[1];
    setup.dBlue = dcol[2];
    setup.dAlpha = dcol[3];
    setup.dS = dtex[0];
    setup.dT = dtex[1];
    setup.dQ = dtex[2];

    // The fragments that can reach the buffer: the minor axis widened by the wide-line
    // passes' offsets.
    NFragmentBox box = bounds;
    (yMajor ? box.x0 : box.y0) -= margin;
    (yMajor ? box.x1 : box.y1) += margin;
    int32_t major2 = 2 * (yMajor ? ady : adx), minor2 = 2 * (yMajor ? adx : ady);
    // The extra -1 for a negative minor direction makes exact halves round towards the larger
    // coordinate whichever way the line runs. For dx 4, dy 2 the error starts at 0 and y goes 0,
    // 1, 1, 2; for dy -2 it starts at -1 and y goes 0, 0, -1, -1.
    int32_t e = minor2 - (yMajor ? ady : adx) - ((yMajor ? dx : dy) < 0 ? 1 : 0);
    bool entered = false;
    for (int32_t i = 0; i < n; ++i) {
      if (i > 0) {
        if (yMajor) {
          y += sy;
          if (e >= 0) {
            x += sx;
            e -= major2;
          }
        } else {
          x += sx;
          if (e >= 0) {
            y += sy;
            e -= major2;
          }
        }
        e += minor2;
        // Attributes advance for fragments outside the box as well, so that the first one inside
        // already has its correct values.
        for (int k = 0; k < 4; ++k) col[k] += dcol[k];
        z += uint32_t(dz);
        for (int k = 0; k < 3; ++k) tex[k] += dtex[k];
      }
      if (x < box.x0 || x >= box.x1 || y < box.y0 || y >= box.y1) {
        if (entered) break;  // both coordinates move one way: nothing further is inside
        continue;
      }
      entered = true;
      if (out.n == kSpanEntries) out.flush();
      int32_t j = out.n++;
      sp.pX[j] = x;
      sp.pY[j] = y;
      // The pattern is indexed by distance from the strip's origin along the major axis, not by a
      // running count, so skipped fragments outside the box do not shift it.
      sp.pMask[j] = linePattern.at(yMajor ? y - oy : x - ox);
      sp.pRed[j] = col[0];
      sp.pGreen[j] = col[1];
      sp.pBlue[j] = col[2];
      sp.pAlpha[j] = col[3];
      sp.pZ[j] = z;
      if (texture) {
        sp.pS[j] = tex[0];
        sp.pT[j] = tex[1];
        sp.pQ[j] = tex[2];
      }
    }
    // Flushing here, while the set-up record still describes this segment, keeps fragments of two
    // segments with different major axes out of one span.
    out.flush();
  });
}

// RGB weights the three colour channels and leaves alpha whole, RGBA weights alpha too, and Index
// puts the coverage in the low four bits of the colour index.
enum class Smooth { RGB, RGBA, Index };

// Antialiased segments: three weighted fragments across the line per major step.
void rasterSmooth(NContext* c, NPipeStage* node, Smooth kind) {
  CommonPipeData& cpd = *node->pCommonPipeData;
  NSpan& sp = cpd.span;
  uint32_t f = node->feature;
  NLineSetup setup{};
  SetupScope scope(cpd, &setup);
  preparePattern(c, cpd);
  NFragmentBox bounds = _NClipBoundsBox(c);
  if (empty(bounds)) return;
  // One more than the wide-line margin, because each step also writes the pixels on either side of
  // the centre one.
  int32_t margin = wideMargin(c) + 1;
  bool flat = node->flatShading != 0;
  bool own = (f & 0x2) || (cpd.mask & 0xe0);
  bool varying = own && !flat && (f & 0x2);
  bool resetStipple = cpd.opcode == 65 && cpd.primPipe && cpd.primPipe->stipple;
  // Spans are cut only between whole groups of three, since the stipple stage counts in threes
  // from the start of the span.
  constexpr int32_t kSteps = kSpanEntries / 3;
  LineSpanOut out{c, node, sp};

  eachStripSegment(cpd, [&](uint32_t a, uint32_t b, int32_t ox, int32_t oy) {
    // Each separate line starts its pattern again, so the count left in the span by the previous
    // line is dropped first.
    if (resetStipple) _NResetLineStipple(c, node);
    const NWindowVertex& A = cpd.windowVertices[a];
    const NWindowVertex& B = cpd.windowVertices[b];
    float dx = float(B.x - A.x), dy = float(B.y - A.y);
    // Beyond this point the major extent is not zero, which the divisions by dM rely on.
    if (dx == 0.0f && dy == 0.0f) return;
    bool yMajor = std::fabs(dx) < std::fabs(dy);
    float mA = float(yMajor ? A.y : A.x), mB = float(yMajor ? B.y : B.x);
    float nA = float(yMajor ? A.x : A.y);
    float dM = mB - mA, dN = yMajor ? dx : dy;
    int32_t P = (_NTruncToInt(mA + 0.5f) + 4) >> 3;
    int32_t mdir, count;
    if (dM >= 0.0f) {
      mdir = 1;
      // Counts from the pixel nearest A up to the last pixel centre not beyond B. From 0 to 20
      // eighths this gives (21 + 7) >> 3 = 3 steps, pixels 0, 1 and 2.
      count = ((_NTruncToInt(mB + 1.0f) + 7) >> 3) - P;
    } else {
      mdir = -1;
      // Running down, the pixel that B's coordinate rounds down to is left out: from 20 to 0
      // eighths P is 3 and the count is 3, pixels 3, 2 and 1.
      count = P - (_NTruncToInt(mB) >> 3);
    }
    if (count < 1) return;
    setup.majorAxis = yMajor ? 1 : 0;
    setup.dx = pixelOf(B.x) - pixelOf(A.x);
    setup.dy = pixelOf(B.y) - pixelOf(A.y);
    float ratio = dN / dM;
    float lead = 8.0f * float(P) - mA;  // from A to the first major pixel's centre
    float nPos = nA + ratio * lead;
    int32_t dir, Q;
    float frac;
    // In both branches frac is the line's offset from the centre of pixel Q, in pixels and
    // measured in the direction of minor travel. The loop can therefore add the unsigned slope and
    // test against +0.5 for either direction.
    if (dN >= 0.0f) {
      dir = 1;
      Q = _NTruncToInt(nPos + 4.0f) >> 3;
      frac = (nPos - 8.0f * float(Q)) / 8.0f;
    } else {
      dir = -1;
      Q = (_NTruncToInt(nPos - 4.0f + 1.0f) + 7) >> 3;
      frac = (8.0f * float(Q) - nPos) / 8.0f;
    }
    float slope = std::fabs(ratio);
    float absM = std::fabs(dM);
    // The fraction of the segment at which the first pixel centre lies. It is negative when that
    // centre falls before A: from 2 to 22 eighths P is 0, lead is -2 and start is -0.1, so
    // attributes are extrapolated slightly.
    float start = lead / dM, perStep = 8.0f / absM;

    const float* ca = colorRecord(cpd, node, own ? (flat ? b : a) : 0);
    float col[4] = {ca[0], ca[1], ca[2], ca[3]}, dcol[4] = {0, 0, 0, 0};
    float lo = ca[0], hi = ca[0];
    if (varying) {
      const float* cb = colorRecord(cpd, node, b);
      for (int k = 0; k < 4; ++k) {
        col[k] = ca[k] + (cb[k] - ca[k]) * start;
        dcol[k] = (cb[k] - ca[k]) * perStep;
      }
      lo = std::min(ca[0], cb[0]);
      hi = std::max(ca[0], cb[0]);
    }
    float zDelta = float(int64_t(uint32_t(B.z)) - int64_t(uint32_t(A.z)));
    float z = float(_NTruncToUint(float(uint32_t(A.z)) + zDelta * start + 0.5f));
    float dz = zDelta * perStep;
    setup.dz = dz;
    setup.dRed = dcol[0];
    setup.dGreen = dcol[1];
    setup.dBlue = dcol[2];
    setup.dAlpha = dcol[3];

    int32_t originMajor = yMajor ? oy : ox;
    int32_t lo0 = yMajor ? bounds.y0 : bounds.x0, hi0 = yMajor ? bounds.y1 : bounds.x1;
    int32_t lo1 = (yMajor ? bounds.x0 : bounds.y0) - margin;
    int32_t hi1 = (yMajor ? bounds.x1 : bounds.y1) + margin;
    bool entered = false;
    int32_t steps = 0;
    for (int32_t i = 0; i < count; ++i) {
      if (i > 0) {
        frac += slope;
        if (frac >= 0.5f) {
          // Moving to the next minor pixel puts the line on its near side: with slope 0.5, a frac
          // of 0 becomes 0.5 and then -0.5 relative to the new Q.
          frac -= 1.0f;
          Q += dir;
        }
        P += mdir;
        for (int k = 0; k < 4; ++k) col[k] += dcol[k];
        z += dz;
      }
      if (P < lo0 || P >= hi0 || Q < lo1 || Q >= hi1) {
        if (entered) break;
        continue;
      }
      entered = true;
      if (steps == kSteps) {
        out.flush();
        steps = 0;
      }
      ++steps;
      uint8_t live = linePattern.at(P - originMajor);
      // Weights for the pixels at Q - dir, Q and Q + dir. On the centre they are 1/3, 1 and 1/3;
      // at frac -0.5 they are 2/3, 2/3 and 0, so the weight moves to the side the line is on.
      float w[3] = {1.0f / 3.0f - 2.0f * frac / 3.0f, 1.0f - 2.0f * std::fabs(frac) / 3.0f,
                    1.0f / 3.0f + 2.0f * frac / 3.0f};
      // The same profile in sixteenths for colour index: frac 0 gives 5, 15 and 5, and frac 0.25
      // gives 3, 13 and 8.
      int32_t level[3] = {_NTruncToInt(5.5f - 10.0f * frac),
                          _NTruncToInt(15.5f - 10.0f * std::fabs(frac)),
                          _NTruncToInt(5.5f + 10.0f * frac)};
      float base = 0.0f;
      if (kind == Smooth::Index)
        base = float(_NTruncToInt(std::clamp(col[0], lo, hi)) & ~15);
      uint32_t zw = _NTruncToUint(z);
      for (int k = 0; k < 3; ++k) {
        int32_t j = out.n++;
        int32_t minor = Q + (k - 1) * dir;
        sp.pX[j] = yMajor ? minor : P;
        sp.pY[j] = yMajor ? P : minor;
        sp.pMask[j] = live;
        sp.pZ[j] = zw;
        if (kind == Smooth::Index) {
          sp.pRed[j] = base + float(std::clamp(level[k], 0, 15));
          continue;
        }
        sp.pRed[j] = w[k] * col[0];
        sp.pGreen[j] = w[k] * col[1];
        sp.pBlue[j] = w[k] * col[2];
        sp.pAlpha[j] = kind == Smooth::RGBA ? w[k] * col[3] : col[3];
      }
    }
    out.flush();
  });
}

// The span arrays a wide line's passes restore: what the stages after it rewrite.
struct WideLineSave {
  float red[kSpanEntries], green[kSpanEntries], blue[kSpanEntries], alpha[kSpanEntries];
  float s[kSpanEntries], t[kSpanEntries], q[kSpanEntries];
  uint32_t z[kSpanEntries];
  int32_t minor[kSpanEntries];
  uint8_t mask[kSpanEntries];
};
WideLineSave wideSave;

// Copies raw bytes, so T must be trivially copyable and the two arrays must not overlap.
template <typename T>
void copyEntries(const T* from, T* to, int32_t n) {
  std::memcpy(to, from, size_t(n) * sizeof(T));
}

}  // namespace

NFragmentBox _NDrawBufferBox(const NContext* c) {
  const GLBuffer* b = currentDrawBuffer(c);
  if (!b) return {0, 0, 0, 0};
  return {b->xOrigin, b->yOrigin, b->xOrigin + b->width, b->yOrigin + b->height};
}

NFragmentBox _NClipRectBox(const NContext* c, uint32_t i) {
  const GLBuffer* b = currentDrawBuffer(c);
  if (!b) return {0, 0, 0, 0};
  const int32_t* r = c->d.clipRects[i];
  // Clip rectangles are stored relative to the buffer, and its origin makes them comparable with
  // fragment coordinates. The index is not checked here, so the caller must keep it in range.
  NFragmentBox rect{r[0] + b->xOrigin, r[1] + b->yOrigin, r[2] + b->xOrigin, r[3] + b->yOrigin};
  return meet(rect, _NDrawBufferBox(c));
}

NFragmentBox _NClipBoundsBox(const NContext* c) {
  NFragmentBox u{0, 0, 0, 0};
  uint32_t n = std::min<uint32_t>(c->d.clipRectCount, kMaxClipRects);
  bool any = false;
  for (uint32_t i = 0; i < n; ++i) {
    NFragmentBox r = _NClipRectBox(c, i);
    // Empty rectangles are skipped, and the first non-empty one replaces the zero box instead of
    // being joined to it. Otherwise a lone rectangle spanning 100..200 would grow to 0..200.
    if (empty(r)) continue;
    u = any ? NFragmentBox{std::min(u.x0, r.x0), std::min(u.y0, r.y0), std::max(u.x1, r.x1),
                           std::max(u.y1, r.y1)}
            : r;
    any = true;
  }
  return u;
}

void _NRasterLineFlat(NContext* c, NPipeStage* s) { rasterAliased(c, s, Aliased::Flat); }
void _NRasterLineDepth(NContext* c, NPipeStage* s) { rasterAliased(c, s, Aliased::Depth); }
void _NRasterLineInterp(NContext* c, NPipeStage* s) { rasterAliased(c, s, Aliased::Interp); }
void _NRasterLineSmooth(NContext* c, NPipeStage* s) { rasterSmooth(c, s, Smooth::RGB); }
void _NRasterLineSmoothAlpha(NContext* c, NPipeStage* s) { rasterSmooth(c, s, Smooth::RGBA); }
void _NRasterLineSmoothIndex(NContext* c, NPipeStage* s) { rasterSmooth(c, s, Smooth::Index); }

// Separate lines: the kept rasteriser draws each vertex pair as a strip of two.
void _NSplitLineList(NContext* c, NPipeStage* node) {
  CommonPipeData& cpd = *node->pCommonPipeData;
  uint32_t total = std::min<uint32_t>(cpd.runVertexCount, kChunkEntries);
  if (total < 2) return;
  NStageProc raster = c->d.lineRasteriser;
  if (!raster) return;
  uint32_t* lengths = cpd.stripLengths;
  NWindowVertex* window = cpd.windowVertices;
  uint32_t(*colors)[5] = cpd.packedColors;
  float(*tex)[4] = cpd.texCoords;
  uint32_t* edges = cpd.edgeFlags;
  uint32_t two = 2;
  cpd.runVertexCount = 2;
  cpd.stripCount = 1;
  cpd.stripLengths = &two;
  // With a single colour the pairs all share record 0, so the colour pointer must stay where it
  // is.
  uint32_t colorStep = node->singleColor ? 0 : 2;
  // The rasteriser numbers vertices from the start of the arrays, so moving the base pointers by
  // two presents each pair as vertices 0 and 1. An odd last vertex is ignored.
  for (uint32_t i = 0; i + 1 < total; i += 2) {
    raster(c, node);
    cpd.windowVertices += 2;
    cpd.packedColors += colorStep;
    cpd.texCoords += 2;
    cpd.edgeFlags += 2;
  }
  cpd.runVertexCount = total;
  // The length pointer refers to a local and the array pointers have moved past their starts, so
  // they are put back before returning.
  cpd.stripLengths = lengths;
  cpd.windowVertices = window;
  cpd.packedColors = colors;
  cpd.texCoords = tex;
  cpd.edgeFlags = edges;
}

void _NResetLineStipple(NContext* c, NPipeStage* node) {
  NSpan& sp = node->pCommonPipeData->span;
  sp.stippleCount = 0;
  sp.stipplePattern = attrWord(c, 92) & 0xffff;
  sp.stippleRepeat = int32_t(attrWord(c, 93));
}

void _NSpanLineStippleReset(NContext* c, NPipeStage* node) {
  NSpan& sp = node->pCommonPipeData->span;
  // A zero flag lets the count and pattern run on from the previous chunk for this one call;
  // setting it makes the next call start the pattern again.
  if (sp.stippleStarted)
    _NResetLineStipple(c, node);
  else
    sp.stippleStarted = 1;
  node->next[25](c, node);
}

void _NSpanLineStipple(NContext* c, NPipeStage* node) {
  NSpan& sp = node->pCommonPipeData->span;
  int32_t count = sp.stippleCount, repeat = std::max(sp.stippleRepeat, 1);
  uint32_t p = sp.stipplePattern & 0xffff;
  auto advance = [&] {
    if (++count >= repeat) {
      count = 0;
      // Rotates the 16-bit pattern right by one, so bit 0 is the current bit and returns after
      // sixteen turns: 0x0001 becomes 0x8000.
      p = ((p & 1) << 15) | (p >> 1);
    }
  };
  int32_t n = std::clamp(sp.length, 0, kSpanEntries);
  // Antialiased spans hold three fragments per major step, and all three share one pattern bit and
  // advance the count once.
  if (node->feature & 0x10000000) {
    for (int32_t g = 0; g < n; g += 3) {
      if (!(p & 1))
        for (int32_t k = g; k < std::min(g + 3, n); ++k) sp.pMask[k] = SPAN_DEAD;
      advance();
    }
  } else {
    for (int32_t i = 0; i < n; ++i) {
      // Fragments are only ever killed here, so one that an earlier stage rejected stays dead.
      if (!(p & 1)) sp.pMask[i] = SPAN_DEAD;
      advance();
    }
  }
  // Stored before the next stage runs, so the following span of the line continues where this one
  // ended.
  sp.stippleCount = count;
  sp.stipplePattern = p;
  node->next[84](c, node);
}

// Wide lines: the span again for every pixel of the width, moved across the major axis;
// every pass starts from what the rasteriser filled.
void _NSpanWideLine(NContext* c, NPipeStage* node) {
  CommonPipeData& cpd = *node->pCommonPipeData;
  NSpan& sp = cpd.span;
  int32_t w = widePasses(c);
  int32_t h = w >> 1;
  int32_t n = std::clamp(sp.length, 0, kSpanEntries);
  const NLineSetup* setup = reinterpret_cast<const NLineSetup*>(cpd.spanSetup);
  bool yMajor = setup && setup->majorAxis == 1;
  if (n == 0) {
    node->next[26](c, node);
    return;
  }
  // The passes cover the width from one side to the other. Width 4 gives offsets 2, 1, 0, -1 for a
  // y-major line and -2, -1, 0, 1 for an x-major one, so an even width has its extra pixel on the
  // side of the first pass.
  int32_t offset = yMajor ? h : -h, step = yMajor ? -1 : 1;
  WideLineSave& v = wideSave;
  int32_t* minor = yMajor ? sp.pX : sp.pY;
  copyEntries(sp.pRed, v.red, n);
  copyEntries(sp.pGreen, v.green, n);
  copyEntries(sp.pBlue, v.blue, n);
  copyEntries(sp.pAlpha, v.alpha, n);
  copyEntries(sp.pS, v.s, n);
  copyEntries(sp.pT, v.t, n);
  copyEntries(sp.pQ, v.q, n);
  copyEntries(sp.pZ, v.z, n);
  copyEntries(minor, v.minor, n);
  copyEntries(sp.pMask, v.mask, n);
  // A stipple stage run within a pass advances this state, so each pass is given the same starting
  // point. After the last pass the state has advanced by one span, not by the width.
  int32_t count = sp.stippleCount;
  uint32_t pattern = sp.stipplePattern;
  for (int32_t pass = 0; pass < w; ++pass, offset += step) {
    if (pass > 0) {
      sp.length = n;
      sp.stippleCount = count;
      sp.stipplePattern = pattern;
      copyEntries(v.red, sp.pRed, n);
      copyEntries(v.green, sp.pGreen, n);
      copyEntries(v.blue, sp.pBlue, n);
      copyEntries(v.alpha, sp.pAlpha, n);
      copyEntries(v.s, sp.pS, n);
      copyEntries(v.t, sp.pT, n);
      copyEntries(v.q, sp.pQ, n);
      copyEntries(v.z, sp.pZ, n);
      // Without this, a fragment killed in one pass would stay missing from the later ones.
      copyEntries(v.mask, sp.pMask, n);
    }
    // The offset is added to the saved coordinate rather than the current one, so it does not
    // build up over the passes. The major coordinate is neither saved nor restored, so the later
    // stages must leave it unchanged.
    for (int32_t i = 0; i < n; ++i) minor[i] = v.minor[i] + offset;
    node->next[26](c, node);
  }
}
