// Window clip regions on pixman's 16-bit rectangle regions: boxes {x1, y1, x2, y2},
// x2 and y2 exclusive, in band order.
#pragma once
#include <cstdint>

#include <pixman.h>

struct GLBox {
  int16_t x1, y1, x2, y2;
};
static_assert(sizeof(GLBox) == 8);

struct GLRegion {
  pixman_region16_t region;
};

constexpr uint32_t kGLRegionMaxRects = 200;

// At most kGLRegionMaxRects rectangles given as {left, top, right, bottom} in 32 bits, moved by (-dx, -dy) and
// cut to 16 bits. False when pixman could not allocate.
bool glRegionInitRects(GLRegion* r, const int32_t* rects, uint32_t count, int32_t dx, int32_t dy);
void glRegionInitBox(GLRegion* r, int32_t x1, int32_t y1, int32_t x2, int32_t y2);
// r := r intersected with with; false on allocation failure.
bool glRegionIntersect(GLRegion* r, const GLRegion* with);
const GLBox* glRegionBoxes(const GLRegion* r, uint32_t* count);
void glRegionFini(GLRegion* r);
