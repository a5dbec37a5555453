// Records the software line and point rasterisers share with the wide-line stage.
#pragma once
#include "ninternal.h"

// What a line rasteriser keeps for the segment whose spans are running; the span set-up
// pointer names it while they run. Only the major axis is read by another stage.
struct NLineSetup {
  int32_t majorAxis;  // 0 x-major, 1 y-major
  int32_t dx, dy;     // extent in pixels
  float dz, dRed, dGreen, dBlue, dAlpha, dS, dT, dQ;  // per fragment or major step
};

// Fragment bounds of the current draw buffer and the clip rectangles, in the fragments'
// coordinates, maxima exclusive; empty (x0 >= x1) when nothing can be drawn.
struct NFragmentBox {
  int32_t x0, y0, x1, y1;
};
NFragmentBox _NDrawBufferBox(const NContext* c);
NFragmentBox _NClipBoundsBox(const NContext* c);
// Clip rectangle i made absolute and cut to the draw buffer.
NFragmentBox _NClipRectBox(const NContext* c, uint32_t i);

// 1/n for the fragment counts of a segment: the table up to its end, a division beyond.
inline float reciprocalOf(int32_t n) {
  return n <= 10272 ? reciprocalTable()[n] : 1.0f / float(n);
}
