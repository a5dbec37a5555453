/*
 * Judges a rendered image against its reference pixel by pixel and sorts the mismatches into
 * excused and differing. A pixel whose gap is too large is held against the rows of kDifferences
 * that apply to the program, and the first row that accepts it settles the matter. The helpers
 * measure colour gaps, the nearness of background and the light in a cell for those rows.
 */
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "differences.h"

namespace gallery {

namespace {

// Takes the largest gap of the three low bytes, not their sum, and ignores the top byte: 0x102030
// against 0x112530 gives 5.
int channelGap(uint32_t a, uint32_t b) {
  int gap = 0;
  for (int shift = 0; shift < 24; shift += 8)
    gap = std::max(gap, std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)));
  return gap;
}

// The smallest channel gap between a pixel of `a` and the pixels of `b` around it.
int nearestGap(const Image& a, const Image& b, int x, int y) {
  // Above the largest possible gap of 255, so the first neighbour inside the image replaces it.
  int best = 256;
  for (int dy = -1; dy <= 1; ++dy)
    for (int dx = -1; dx <= 1; ++dx) {
      int u = x + dx, v = y + dy;
      if (u < 0 || v < 0 || u >= b.width || v >= b.height) continue;
      best = std::min(best, channelGap(a.at(x, y), b.at(u, v)));
    }
  return best;
}

// The upper bounds are exclusive: a box of 0, 0, 8, 8 ends at pixel 7.
bool inBox(const int box[4], int x, int y) { return x >= box[0] && y >= box[1] && x < box[2] && y < box[3]; }

// Whether some pixel within a pixel of (x, y), in either image, has the background colour.
bool nearBackground(const Image& a, const Image& b, uint32_t background, int x, int y) {
  for (const Image* im : {&a, &b})
    for (int dy = -1; dy <= 1; ++dy)
      for (int dx = -1; dx <= 1; ++dx) {
        int u = x + dx, v = y + dy;
        if (u < 0 || v < 0 || u >= im->width || v >= im->height) continue;
        if (channelGap(im->at(u, v), background) <= kTolerance) return true;
      }
  return false;
}

// Intensity above the background, summed over the pixels of a cell.
long cellLight(const Image& im, uint32_t background, int x0, int y0, const int size[2]) {
  long sum = 0;
  for (int y = y0; y < std::min(y0 + size[1], im.height); ++y)
    for (int x = x0; x < std::min(x0 + size[0], im.width); ++x)
      for (int shift = 0; shift < 24; shift += 8)
        sum += std::abs(int((im.at(x, y) >> shift) & 0xFF) - int((background >> shift) & 0xFF));
  return sum;
}

// Whether the cell of a coverage row holding (x, y) gives the reference's light within
// the row's percentage.
bool sameLight(const Difference& d, const Image& ours, const Image& reference, uint32_t background, int x, int y) {
  // Checked first because the cell sizes are divisors below, and because x and y must not lie
  // before the box for the division to round towards its origin.
  if (d.cell[0] <= 0 || d.cell[1] <= 0 || !inBox(d.box, x, y)) return false;
  // Snaps to the start of the cell: with box[0] 10 and a cell 8 wide, x = 29 gives 10 + 19 / 8 * 8
  // = 26.
  const int x0 = d.box[0] + (x - d.box[0]) / d.cell[0] * d.cell[0];
  const int y0 = d.box[1] + (y - d.box[1]) / d.cell[1] * d.cell[1];
  const long a = cellLight(ours, background, x0, y0, d.cell), b = cellLight(reference, background, x0, y0, d.cell);
  // Kept in integers and without dividing by b: for b = 2000 and a tolerance of 5 the sums may
  // differ by 100, and for b = 0 they must be equal.
  return std::abs(a - b) * 100 <= long(d.tolerance) * b;
}

}  // namespace

// A row without a program list applies to all programs; otherwise the list is split at spaces and
// whole names are compared, so "lines" does not match "widelines".
bool applies(const Difference& d, std::string_view program) {
  if (!d.programs) return true;
  std::string_view names = d.programs;
  while (!names.empty()) {
    const size_t end = std::min(names.find(' '), names.size());
    if (names.substr(0, end) == program) return true;
    // Capped because the last name has no space after it, and removing more than is left would be
    // undefined.
    names.remove_prefix(std::min(end + 1, names.size()));
  }
  return false;
}

Verdict compare(std::string_view program, const Image& ours, const Image& reference, const Placement& where,
                Image* difference, Metric metric) {
  Verdict v;
  const int w = std::min(ours.width, reference.width), h = std::min(ours.height, reference.height);
  // The reference's pixel (0, 0) stands for the background, so the silhouette and coverage excuses
  // rely on a program leaving it undrawn.
  const uint32_t background = w > 0 && h > 0 ? reference.at(0, 0) : 0;
  if (difference) {
    difference->width = w;
    difference->height = h;
    difference->pixels.assign(size_t(w) * size_t(h), 0);
  }
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      ++v.pixels;
      // Searching both ways matters: where only the reference has a thin line, our pixel finds
      // background beside it, but the reference's pixel finds no line in ours.
      int gap = metric == Metric::Exact ? channelGap(ours.at(x, y), reference.at(x, y))
                                        : std::max(nearestGap(ours, reference, x, y), nearestGap(reference, ours, x, y));
      if (gap <= (metric == Metric::Exact ? 0 : kTolerance)) continue;
      bool excused = false;
      for (const Difference& d : kDifferences) {
        if (!applies(d, program)) continue;
        switch (d.excuse) {
          case Excuse::Tolerance:
          case Excuse::Rounding: excused = inBox(d.box, x, y) && gap <= d.tolerance; break;
          case Excuse::Everything: excused = inBox(d.box, x, y); break;
          case Excuse::Silhouette:
            excused = inBox(d.box, x, y) && gap <= d.tolerance && nearBackground(ours, reference, background, x, y);
            break;
          case Excuse::ScreenEdge:
            excused = where.x + x == where.screenWidth - 1 || where.y + y == where.screenHeight - 1;
            break;
          case Excuse::Coverage: excused = sameLight(d, ours, reference, background, x, y); break;
          case Excuse::Nothing: break;
        }
        // Without this stop a later row would overwrite excused with its own result.
        if (excused) break;
      }
      if (excused) ++v.excused;
      else ++v.differing;
      if (difference) difference->pixels[size_t(y) * size_t(w) + size_t(x)] = excused ? 0x808080 : 0xFF0000;
    }
  // Only the shared area was compared, so a size mismatch adds one difference to keep the verdict
  // from passing.
  if (ours.width != reference.width || ours.height != reference.height) v.differing += 1;
  return v;
}

}  // namespace gallery
