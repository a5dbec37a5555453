/*
 * Builds clip regions of 16-bit pixman boxes from 32-bit coordinates, intersects them in place and
 * lends out their boxes. An init function has to run before the other calls use a region, and
 * glRegionFini comes last.
 */
#include "glregion.h"


static_assert(sizeof(pixman_box16_t) == sizeof(GLBox));

namespace {
int16_t clamp16(int64_t v) { return int16_t(v < -32768 ? -32768 : v > 32767 ? 32767 : v); }
}  // namespace

bool glRegionInitRects(GLRegion* r, const int32_t* rects, uint32_t count, int32_t dx, int32_t dy) {
  pixman_box16_t boxes[kGLRegionMaxRects];
  int n = 0;
  for (uint32_t i = 0; i < count && i < kGLRegionMaxRects; ++i) {
    const int32_t* q = rects + 4 * i;
    pixman_box16_t b{clamp16(int64_t(q[0]) - dx), clamp16(int64_t(q[1]) - dy), clamp16(int64_t(q[2]) - dx),
                     clamp16(int64_t(q[3]) - dy)};
    // Clamping can flatten a box: x from 40000 to 50000 becomes 32767 to 32767 and is dropped
    // here.
    if (b.x1 < b.x2 && b.y1 < b.y2) boxes[n++] = b;
  }
  return pixman_region_init_rects(&r->region, boxes, n) != 0;
}

void glRegionInitBox(GLRegion* r, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  int16_t a = clamp16(x1), b = clamp16(y1), c = clamp16(x2), d = clamp16(y2);
  // An inverted box becomes an empty one; otherwise the unsigned width below would wrap to a huge
  // value.
  if (c < a) c = a;
  if (d < b) d = b;
  pixman_region_init_rect(&r->region, a, b, unsigned(c - a), unsigned(d - b));
}

bool glRegionIntersect(GLRegion* r, const GLRegion* with) {
  return pixman_region_intersect(&r->region, &r->region, const_cast<pixman_region16_t*>(&with->region)) != 0;
}

const GLBox* glRegionBoxes(const GLRegion* r, uint32_t* count) {
  int n = 0;
  const pixman_box16_t* b = pixman_region_rectangles(const_cast<pixman_region16_t*>(&r->region), &n);
  *count = n > 0 ? uint32_t(n) : 0;
  // The boxes belong to the region, so the pointer must not outlive a change to it.
  return reinterpret_cast<const GLBox*>(b);
}

void glRegionFini(GLRegion* r) { pixman_region_fini(&r->region); }
