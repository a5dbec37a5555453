// Software point rasterisers.
#include <algorithm>

#include "lines.h"
#include "nmath.h"
#include "runwalk.h"

namespace {

// Turns each point vertex of the pipe's runs into fragments for the render stage. The three entry
// points at the end fix the kind of point; the shared walker finds the point's square, cuts it to
// each clip rectangle and splits its rows into runs that fit a span. The one span in the common
// pipe data is refilled for every run, so a run must be handed on before the next is filled.
enum class PointKind { Aliased, Smooth, SmoothIndex };

struct PointCall {
  NContext* c;
  NPipeStage* node;
  CommonPipeData& cpd;
  NSpan& span;
  bool texture;
  // Gives entry j the vertex's own colour, depth and texture coordinates, so a point is flat. It
  // also sets the mask back to live, clearing a dead mark left by an earlier run.
  void fill(int32_t j, const NWindowVertex& v, const float* color, const float* tex) {
    span.pRed[j] = color[0];
    span.pGreen[j] = color[1];
    span.pBlue[j] = color[2];
    span.pAlpha[j] = color[3];
    span.pZ[j] = uint32_t(v.z);
    span.pMask[j] = SPAN_LIVE;
    if (texture) {
      span.pS[j] = tex[0];
      span.pT[j] = tex[1];
      span.pQ[j] = 1.0f;
    }
  }
  void emit() { node->next[kStageRender](c, node); }
};

// Rows ys..ye of columns xs..xe, in runs of at most a span's entries; row(x0, y, n) fills
// the first n entries and the run is handed on.
template <typename F>
void eachRun(PointCall& k, int32_t xs, int32_t xe, int32_t ys, int32_t ye, F row) {
  for (int32_t y = ys; y <= ye; ++y)
    for (int32_t x = xs; x <= xe; x += kSpanEntries) {
      int32_t n = std::min(xe - x + 1, kSpanEntries);
      k.span.length = n;
      // Only entry 0 gets a position; entry j lies at x + j on the same row.
      k.span.pX[0] = x;
      k.span.pY[0] = y;
      row(x, y, n);
      k.emit();
    }
}

void rasterPoints(NContext* c, NPipeStage* node, PointKind kind) {
  CommonPipeData& cpd = *node->pCommonPipeData;
  PointCall k{c, node, cpd, cpd.span, (node->feature & 0x400) != 0};
  // A point wider than the coordinate range covers all of it: the corners stay in range.
  int32_t size = _NTruncToInt(std::min(attrFloat(c, 90) + 0.5f, float(1 << 20)));
  if (k.texture) {
    nLib.texLevel.lambda = 0.0f;
    _NTexChooseFilter(c, &nLib.texLevel);  // lambda 0 magnifies: level 0
  }
  // With no rectangles, wide and smooth points emit nothing, while the one-pixel aliased path does
  // not look at them.
  uint32_t rects = std::min<uint32_t>(c->d.clipRectCount, kMaxClipRects);
  forEachRun(cpd, [&](const NRunStep& r) {
    if (r.type == 4) return;
    for (uint32_t i = 0; i < r.n && r.vertexIndex + i < kChunkEntries; ++i) {
      const NWindowVertex& v = cpd.windowVertices[r.vertexIndex + i];
      uint32_t record = node->singleColor ? 0 : r.colorIndex + i;
      const float* color = reinterpret_cast<const float*>(cpd.packedColors[record]);
      const float* tex = cpd.texCoords[r.vertexIndex + i];
      if (kind == PointKind::Aliased && size <= 1) {
        // Clipping is left to the clip stage.
        k.span.length = 1;
        // Window coordinates are in 1/8 pixel, so adding 4 rounds to the nearest pixel: 20 (2.5
        // pixels) gives 3.
        k.span.pX[0] = (v.x + 4) >> 3;
        k.span.pY[0] = (v.y + 4) >> 3;
        k.fill(0, v, color, tex);
        k.emit();
        continue;
      }
      int32_t s = std::max(size, 1);
      int32_t cx, cy;
      if (s & 1) {
        cx = (v.x + 4) >> 3;
        cy = (v.y + 4) >> 3;
      } else {
        // An even square has its middle between two pixels. With x = 20 and s = 4, cx is 3 and the
        // columns are 1 to 4, centred on 2.5.
        cx = (v.x + 8) >> 3;
        cy = (v.y + 8) >> 3;
      }
      int32_t x0 = cx - (s >> 1), y0 = cy - (s >> 1);
      // Smooth points: the disc of the whole square, 2r + 1 pixels about (x0 + r, y0 + r),
      // whatever the rectangles cut of it.
      int32_t radius = s >> 1;
      int32_t x1 = kind == PointKind::Aliased ? x0 + s - 1 : x0 + 2 * radius;
      int32_t y1 = kind == PointKind::Aliased ? y0 + s - 1 : y0 + 2 * radius;
      float rf = float(radius);
      for (uint32_t q = 0; q < rects; ++q) {
        NFragmentBox b = _NClipRectBox(c, q);
        int32_t xs = std::max(x0, b.x0), xe = std::min(x1, b.x1 - 1);
        int32_t ys = std::max(y0, b.y0), ye = std::min(y1, b.y1 - 1);
        if (xs > xe || ys > ye) continue;
        eachRun(k, xs, xe, ys, ye, [&](int32_t x, int32_t y, int32_t n) {
          float dy = float(y - (y0 + radius));
          for (int32_t j = 0; j < n; ++j) {
            k.fill(j, v, color, tex);
            if (kind == PointKind::Aliased) continue;
            float dx = float(x + j - (x0 + radius));
            float d2 = dx * dx + dy * dy;
            // d2 times its inverse root is the distance; the centre pixel is kept away from the
            // inverse root of zero.
            float d = d2 > 0.0f ? d2 * _NInvSqrt(d2) : 0.0f;
            float cover = 1.0f;
            if (d > rf) {
              // Coverage falls from 1 to 0 over the pixel beyond the radius. Size 3 has radius 1,
              // so a corner at distance 1.414 gets 0.586.
              cover = 1.0f - (d - rf);
              if (!(cover > 0.0f && cover < 1.0f)) {
                // A dead entry keeps its place, because later positions count from the run's
                // start.
                k.span.pMask[j] = SPAN_DEAD;
                continue;
              }
            }
            if (kind == PointKind::SmoothIndex) {
              // The index rises by up to 15 with coverage; full coverage adds 15.
              k.span.pRed[j] = color[0] + 15.0f * cover;
              continue;
            }
            if (cover < 1.0f) {
              k.span.pRed[j] *= cover;
              k.span.pGreen[j] *= cover;
              k.span.pBlue[j] *= cover;
              k.span.pAlpha[j] *= cover;
            }
          }
        });
      }
    }
  });
}

}  // namespace

void _NRasterPoint(NContext* c, NPipeStage* s) { rasterPoints(c, s, PointKind::Aliased); }
void _NRasterPointSmooth(NContext* c, NPipeStage* s) { rasterPoints(c, s, PointKind::Smooth); }
void _NRasterPointSmoothIndex(NContext* c, NPipeStage* s) {
  rasterPoints(c, s, PointKind::SmoothIndex);
}
