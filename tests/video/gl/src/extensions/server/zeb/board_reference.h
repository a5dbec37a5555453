// Reference pictures for the board scene: each row drawn by Mesa's offscreen renderer
// (softpipe) with the same state, and a comparison that skips the pixels a row's kept
// deviations name.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "boardscene.h"

namespace boardref {

// The row on Mesa, as 0x00RRGGBB with the first row at the top (the board's order);
// its 24-bit depth buffer in the same order when depth is given.
std::vector<uint32_t> mesaDraw(const boardscene::Row& row, std::vector<uint32_t>* depth = nullptr);

// Pixels left out of a comparison (1 = skip), kWidth x kHeight.
using Skip = std::vector<uint8_t>;
Skip noSkip();
// Line pixels where the two rasterisers may rightly differ: the pixels around each
// segment's ends (GL's diamond-exit rule against the board's sample rule, and the ends
// of wide lines), and the columns (rows) where the line runs within tie of the midway
// between two pixel centres.
void skipLineEnds(Skip& skip, const boardscene::Row& row, float tie = 0.2f);
// Polygon pixels whose centre lies within d of an edge of one of the triangles that GL
// draws (the board's vertices sit on the 1/8 pixel grid, GL's do not).
void skipPolygonEdges(Skip& skip, const boardscene::Row& row, float d = 0.125f);
// Pixels within d of the line segments of a row (line primitives) for which keep(x0, y0,
// x1, y1) holds, in GL's window coordinates.
void skipSegments(Skip& skip, const boardscene::Row& row, float d,
                  bool (*keep)(double x0, double y0, double x1, double y1));
// Pixels within d of where a textured line's s or t crosses a texel edge of the row's
// texture (multiples of 1 / width, 1 / height).
void skipTexelEdges(Skip& skip, const boardscene::Row& row, float d);
void skipTriangleTexelEdges(Skip& skip, const boardscene::Row& row, float d);
// Point pixels whose centres lie within d of an edge of GL's square: window positions
// come in 1/8 pixel, and softpipe moves its squares by 1/8 pixel.
void skipPointEdges(Skip& skip, const boardscene::Row& row, float d);
// Every pixel within distance d of a window-space point, for rows whose differences sit
// at known places.
void skipAround(Skip& skip, float xw, float yw, float d);
// Window position (GL's, y up) of an object-space vertex of a row, and its depth in
// [0, 1] when zw is given.
void windowOf(const boardscene::Row& row, const boardscene::Vertex& v, double* xw, double* yw,
              double* zw = nullptr);
// The most that a line's depth at a fragment may differ between interpolation along the
// major axis and by projection onto the segment (half a pixel off the line), in 24-bit
// depth units.
double lineDepthSlack(const boardscene::Row& row);
// How far a polygon's depth may move when its vertices move to the 1/8 pixel grid: an
// eighth of a pixel's worth of the steepest triangle's depth slope, in depth units.
double polygonDepthSlack(const boardscene::Row& row);

struct Mismatch {
  int x, y;
  uint32_t board, mesa;
};
// Pixels whose channels differ by more than tolerance, or of which one is background and
// the other not, outside skip.
std::vector<Mismatch> compare(const std::vector<uint32_t>& board, const std::vector<uint32_t>& mesa,
                              const Skip& skip, int tolerance);
// Smooth points compared by what they add to the background: per point, the sum over the
// pixels around it of every channel's distance from the background, on the board and on
// Mesa, and GL's: the disc's area (pi size^2 / 4) times the point colour's distance. The
// points of a row lie apart from one another and are opaque.
struct PointIntensity {
  double x, y;  // window position, GL's (y up)
  double board, mesa, gl;
};
std::vector<PointIntensity> summedIntensity(const std::vector<uint32_t>& board, const std::vector<uint32_t>& mesa,
                                            const boardscene::Row& row);
// The points whose board sum is not within the fraction tolerance of scale times GL's, or,
// with mesaToo, whose Mesa sum is not within it of GL's.
std::vector<PointIntensity> intensityMismatches(const std::vector<PointIntensity>& sums, double scale,
                                                double tolerance, bool mesaToo);
std::string describe(const std::vector<PointIntensity>& m, size_t first = 8);
// Writes the two pictures as PPM files into dir.
void dump(const std::string& dir, const std::string& name, const std::vector<uint32_t>& board,
          const std::vector<uint32_t>& mesa);
std::string describe(const std::vector<Mismatch>& m, size_t first = 8);

}  // namespace boardref
