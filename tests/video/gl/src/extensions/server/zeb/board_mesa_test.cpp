// The main guard of the board renderers: every row of the board scene through the core,
// its selectors and renderers onto the emulated board, against Mesa's offscreen
// renderer with the same state. Kept deviations are data, each with its reason.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>

#include "board_reference.h"
#include "boardscene.h"

namespace {

using namespace boardscene;

// How a row is compared: pixel by pixel; smooth points by each point's summed intensity
// (within kSmoothTolerance of GL's); or not at all while the core lacks the software
// polygon rasteriser (the scene then draws the row's clear alone).
enum class Check { Pixels, SummedIntensity };
constexpr double kSmoothTolerance = 0.15;

struct Deviation {
  const char* row;  // a row name, or "" for every row
  const char* reason;
  std::function<void(boardref::Skip&, const Row&)> skip;
  int tolerance;             // colour, per channel
  bool lineDepthSlack = false;  // depth may differ by boardref::lineDepthSlack
  bool polygonDepthSlack = false;  // depth may differ by boardref::polygonDepthSlack
  Check check = Check::Pixels;
  // Summed intensity: the board's is this times GL's; Mesa's is left out where its discs
  // do not hold GL's area.
  double intensityScale = 1;
  bool mesaOffArea = false;
};

constexpr double kPi = 3.14159265358979;

// A row name of a deviation ending in '*' names every row it begins.
bool names(const Deviation& d, const Row& row) {
  const std::string want = d.row, name = row.name;
  if (want.empty()) return true;
  if (want.back() == '*') return name.compare(0, want.size() - 1, want, 0, want.size() - 1) == 0;
  return want == name;
}

void skipAll(boardref::Skip& s, const Row&) { s.assign(s.size(), 1); }

const Deviation kDeviations[] = {
    {"", "GL's diamond-exit ends against the board's sample rule at each segment end",
     [](boardref::Skip& s, const Row& r) { boardref::skipLineEnds(s, r, 0.0f); }, 1},
    {"", "minor-axis ties: softpipe's lines sit up to 0.3 pixel off the exact line, the board's on it",
     [](boardref::Skip& s, const Row& r) { boardref::skipLineEnds(s, r, 0.3f); }, 1},
    {"", "point edges: window positions are in 1/8 pixel; softpipe's size-1 points sit within 1/8 pixel "
         "of GL's, its wide-point squares up to 1/4 pixel right of and above GL's",
     [](boardref::Skip& s, const Row& r) { boardref::skipPointEdges(s, r, r.state.pointSize < 1.5f ? 0.126f : 0.26f); },
     0},
    {"wide lines, width 3", "softpipe draws wide lines as quads whose colour runs half a pixel ahead",
     [](boardref::Skip&, const Row&) {}, 3},
    {"perspective lines and points",
     "softpipe interpolates colour in perspective, the board linearly in window space (coverage "
     "only); the steep segment's window ends land within 1/8 pixel of softpipe's, so its ties widen; "
     "the board interpolates a line's depth along its major axis, GL and softpipe by the fragment's "
     "projection onto the segment: up to half a pixel's slope of depth apart",
     [](boardref::Skip& s, const Row& r) { boardref::skipLineEnds(s, r, 0.45f); }, 255, true},
    {"", "samples within 1/8 pixel of a polygon edge, and depth within an eighth of a pixel's slope: "
         "the board's vertices are on the 1/8 pixel grid",
     [](boardref::Skip& s, const Row& r) { boardref::skipPolygonEdges(s, r); }, 1, false, true},
    {"polygon mode points, size 3, flat",
     "flat points of fans and strips take the primitive's first colour (GL: each triangle's last "
     "vertex; a vertex shared by several triangles has several); coverage only",
     [](boardref::Skip&, const Row&) {}, 255},
    {"perspective polygons, smooth and depth-tested",
     "softpipe interpolates colour in perspective, the board linearly in window space (coverage only)",
     [](boardref::Skip&, const Row&) {}, 255},
    {"antialiased lines", "coverage is the board's ramp across the line, softpipe's its own", skipAll, 0},
    {"smooth points, *",
     "coverage scales red, green and blue as well as alpha: blended ONE, ONE_MINUS_SRC_ALPHA the "
     "board's points equal GL's alpha coverage blended SRC_ALPHA, ONE_MINUS_SRC_ALPHA; softpipe "
     "draws smooth points as discs of whole pixels: compared by summed intensity per point",
     skipAll, 0, false, false, Check::SummedIntensity},
    {"smooth points, size 1, blended",
     "the size-1 disc is the centre pixel alone (radius 0, no ramp): 4/pi of GL's area; softpipe "
     "draws it as 1 to 4 whole pixels, so Mesa is not held to GL's area",
     skipAll, 0, false, false, Check::SummedIntensity, 4 / kPi, true},
    {"smooth points, size 2, blended",
     "an even size draws the disc of the next odd size (radius size >> 1 about a pixel centre): "
     "(3/2)^2 of GL's area; softpipe's size-2 discs are 1 to 4 whole pixels",
     skipAll, 0, false, false, Check::SummedIntensity, 9.0 / 4, true},
    {"smooth points, size 3, blended", "softpipe's size-3 discs are 6 or 9 whole pixels (GL's area 7.07)",
     skipAll, 0, false, false, Check::SummedIntensity, 1, true},
    {"smooth points, size 4, blended", "an even size draws the disc of the next odd size: (5/4)^2 of GL's area",
     skipAll, 0, false, false, Check::SummedIntensity, 25.0 / 16},
    {"smooth points, size 6, blended", "an even size draws the disc of the next odd size: (7/6)^2 of GL's area",
     skipAll, 0, false, false, Check::SummedIntensity, 49.0 / 36},
    {"smooth points, size 8, blended", "an even size draws the disc of the next odd size: (9/8)^2 of GL's area",
     skipAll, 0, false, false, Check::SummedIntensity, 81.0 / 64},
    {"stippled lines, *",
     "the stipple phase is the distance along the major axis from the strip's first vertex in the "
     "board's coordinates (rows counted down): a segment running left, or up the window, takes the "
     "pattern backwards",
     [](boardref::Skip& s, const Row& r) {
       boardref::skipSegments(s, r, 1.5f, [](double x0, double y0, double x1, double y1) {
         const bool xMajor = std::fabs(y1 - y0) < std::fabs(x1 - x0);
         return xMajor ? x1 < x0 : y1 > y0;
       });
     },
     0},
    {"textured points, size 3, DECAL",
     "decal takes colour and alpha from the texture alone: over the top right texel (alpha 0.5) GL "
     "mixes in the fragment's colour, the board does not",
     [](boardref::Skip& s, const Row& r) {
       for (const Prim& p : r.prims)
         for (const Vertex& v : p.v) {
           if (v.s < 0.5f || v.t < 0.5f) continue;
           double x, y;
           boardref::windowOf(r, v, &x, &y);
           boardref::skipAround(s, float(x), float(y), 2.0f);
         }
     },
     0},
    {"textured lines, DECAL, width 2.5",
     "software wide lines truncate the width: 2 pixels across where GL covers 2 or 3; only the "
     "pixels on the line are compared",
     [](boardref::Skip& s, const Row& r) {
       boardref::Skip keep = boardref::noSkip();
       boardref::skipSegments(keep, r, 0.5f, [](double, double, double, double) { return true; });
       boardref::Skip wide = boardref::noSkip();
       boardref::skipSegments(wide, r, 2.0f, [](double, double, double, double) { return true; });
       for (size_t i = 0; i < s.size(); ++i) s[i] |= wide[i] && !keep[i];
     },
     0},
    {"textured lines, *",
     "texel edges: the board steps s and t per fragment from the segment's first pixel and maps "
     "them by (W - 1)s, GL samples each fragment's centre by floor(W s): where a coordinate "
     "crosses a texel edge a pixel may take either texel (2 x 2 NEAREST: the mappings agree "
     "elsewhere)",
     [](boardref::Skip& s, const Row& r) { boardref::skipTexelEdges(s, r, 1.0f + r.state.lineWidth / 2); }, 0},
    {"textured triangles, *",
     "texel edges: the software path maps s and t by (W - 1)s and steps them along each run, GL "
     "samples each fragment's centre by floor(W s): a pixel within a pixel of a texel edge may "
     "take either texel",
     [](boardref::Skip& s, const Row& r) { boardref::skipTriangleTexelEdges(s, r, 1.0f); }, 0},
};

class BoardReference : public testing::TestWithParam<size_t> {};

TEST_P(BoardReference, MatchesMesa) {
  const Row& row = rows()[GetParam()];
  Rig rig;
  std::string error;
  ASSERT_TRUE(rig.draw(row, nullptr, &error)) << error;
  const std::vector<uint32_t> board = rig.colour();
  std::vector<uint32_t> mesaDepth;
  const std::vector<uint32_t> mesa = boardref::mesaDraw(row, &mesaDepth);
  boardref::Skip skip = boardref::noSkip();
  int tolerance = 0;
  double depthTolerance = 1;
  for (const Deviation& d : kDeviations) {
    if (!names(d, row)) continue;
    d.skip(skip, row);
    tolerance = std::max(tolerance, d.tolerance);
    if (d.lineDepthSlack) depthTolerance = std::max(depthTolerance, boardref::lineDepthSlack(row) + 1);
    if (d.polygonDepthSlack) depthTolerance = std::max(depthTolerance, boardref::polygonDepthSlack(row) + 1);
  }
  Check check = Check::Pixels;
  double scale = 1;
  bool mesaOffArea = false;
  for (const Deviation& d : kDeviations) {
    if (!names(d, row)) continue;
    check = std::max(check, d.check);
    if (d.intensityScale != 1) scale = d.intensityScale;
    mesaOffArea |= d.mesaOffArea;
  }
  size_t faults = 0;
  if (check == Check::SummedIntensity) {
    const auto sums = boardref::summedIntensity(board, mesa, row);
    EXPECT_FALSE(sums.empty());
    const auto bad = boardref::intensityMismatches(sums, scale, kSmoothTolerance, !mesaOffArea);
    EXPECT_TRUE(bad.empty()) << row.name << ": " << boardref::describe(bad);
    faults += bad.size();
  }
  const auto m = boardref::compare(board, mesa, skip, tolerance);
  faults += m.size();
  if (const char* dir = std::getenv("QX_BOARDREF_DUMP"); dir && faults) {
    std::string n;
    for (const char* p = row.name; *p; ++p) n += std::isalnum(uint8_t(*p)) ? *p : '_';
    boardref::dump(dir, n, board, mesa);
  }
  EXPECT_TRUE(m.empty()) << row.name << ": " << boardref::describe(m);
  if (!row.state.depth) return;
  // Depth where both drew: the board's range ends 16 units short of the far value.
  const std::vector<uint32_t> depth = rig.depth();
  constexpr double kMax = 0xffffff;
  size_t compared = 0;
  for (size_t i = 0; i < depth.size(); ++i) {
    if (skip[i] || board[i] == board[0] || mesa[i] == mesa[0]) continue;
    const double want = std::round(double(mesaDepth[i]) * (kMax - 16) / kMax);
    EXPECT_LE(std::fabs(double(depth[i]) - want), depthTolerance)
        << row.name << ": depth at (" << i % kWidth << ", " << i / kWidth << ") board " << depth[i] << " mesa "
        << mesaDepth[i];
    ++compared;
  }
  EXPECT_GT(compared, 0u);
}

// Odd-size points on whole window coordinates lie clear of the half-pixel ties that the
// point-edge deviation skips: there softpipe's squares are GL's, pixel for pixel.
TEST(BoardReferencePoints, OddSizesOnWholePixelsMatchMesaExactly) {
  int seen = 0;
  for (const Row& row : rows()) {
    if (std::string(row.name).find("on whole pixels") == std::string::npos) continue;
    ++seen;
    Rig rig;
    std::string error;
    ASSERT_TRUE(rig.draw(row, nullptr, &error)) << error;
    const auto m = boardref::compare(rig.colour(), boardref::mesaDraw(row), boardref::noSkip(), 0);
    EXPECT_TRUE(m.empty()) << row.name << ": " << boardref::describe(m);
  }
  EXPECT_GT(seen, 0);
}

std::string rowName(const testing::TestParamInfo<size_t>& info) {
  std::string n;
  for (const char* p = rows()[info.param].name; *p; ++p) n += std::isalnum(uint8_t(*p)) ? *p : '_';
  return n;
}

INSTANTIATE_TEST_SUITE_P(Rows, BoardReference, testing::Range(size_t(0), rows().size()), rowName);

}  // namespace

// Aliased points and lines on the board and through the software rasterisers (debug flag
// 0x4): the same pixels, colours within the pack's rounding. The software rasteriser runs
// between the ends rounded to pixels, the board from the exact ends: the rows' line
// vertices move to pixel centres, and rows whose segments then meet a minor-axis tie (the
// line midway between two pixel centres) are left out.
bool meetsTie(const Vertex& a, const Vertex& b) {
  const int64_t dx = std::llabs(int64_t(std::floor(b.x)) - int64_t(std::floor(a.x)));
  const int64_t dy = std::llabs(int64_t(std::floor(b.y)) - int64_t(std::floor(a.y)));
  const int64_t major = std::max(dx, dy), minor = std::min(dx, dy);
  if (major == minor) return false;
  for (int64_t k = 0; k <= major; ++k)
    if ((2 * k * minor) % (2 * major) == major) return true;
  return false;
}

TEST(BoardAgainstSoftware, AliasedPointsAndLinesMatch) {
  int seen = 0;
  for (const Row& original : rows()) {
    bool aliased = !original.perspective && !original.state.lineSmooth && !original.state.pointSmooth &&
                   !original.state.texture;
    for (const Prim& p : original.prims) aliased = aliased && p.opcode < 66;
    if (!aliased) continue;
    Row row = original;
    bool tie = false;
    // Points of odd size go to pixel centres, of even size to pixel corners: their
    // squares' edges then lie midway between pixel centres.
    const bool even = (int(std::floor(row.state.pointSize + 0.5f)) & 1) == 0;
    for (Prim& p : row.prims) {
      const float at = p.opcode == 63 && even ? 0.0f : 0.5f;
      for (Vertex& v : p.v) v.x = std::floor(v.x) + at, v.y = std::floor(v.y) + at;
      if (p.opcode == 63) continue;
      const size_t step = p.opcode == 65 ? 2 : 1;
      for (size_t i = 0; i + 1 < p.v.size(); i += step) tie = tie || meetsTie(p.v[i], p.v[i + 1]);
    }
    if (tie) continue;
    ++seen;
    SCOPED_TRACE(row.name);
    Rig board, software;
    software.setDebugFlags(0x4);
    std::string error;
    ASSERT_TRUE(board.draw(row, nullptr, &error)) << error;
    ASSERT_TRUE(software.draw(row, nullptr, &error)) << error;
    const auto m = boardref::compare(board.colour(), software.colour(), boardref::noSkip(), 1);
    if (const char* dir = std::getenv("QX_BOARDREF_DUMP"); dir && !m.empty()) {
      std::string n = "software_";
      for (const char* p = row.name; *p; ++p) n += std::isalnum(uint8_t(*p)) ? *p : '_';
      boardref::dump(dir, n, board.colour(), software.colour());
    }
    EXPECT_TRUE(m.empty()) << row.name << ": " << boardref::describe(m);
  }
  EXPECT_GT(seen, 0);
}
