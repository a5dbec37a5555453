// The main guard of the board renderers: every row of the board scene through the core,
// its selectors and renderers onto the emulated board, against Mesa's offscreen
// renderer with the same state. Kept deviations are data, each with its reason.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>

#include "board_reference.h"
#include "boardscene.h"

namespace {

using namespace boardscene;

struct Deviation {
  const char* row;  // a row name, or "" for every row
  const char* reason;
  std::function<void(boardref::Skip&, const Row&)> skip;
  int tolerance;             // colour, per channel
  bool lineDepthSlack = false;  // depth may differ by boardref::lineDepthSlack
  bool polygonDepthSlack = false;  // depth may differ by boardref::polygonDepthSlack
};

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
    if (*d.row && std::string(d.row) != row.name) continue;
    d.skip(skip, row);
    tolerance = std::max(tolerance, d.tolerance);
    if (d.lineDepthSlack) depthTolerance = std::max(depthTolerance, boardref::lineDepthSlack(row) + 1);
    if (d.polygonDepthSlack) depthTolerance = std::max(depthTolerance, boardref::polygonDepthSlack(row) + 1);
  }
  const auto m = boardref::compare(board, mesa, skip, tolerance);
  if (const char* dir = std::getenv("QX_BOARDREF_DUMP"); dir && !m.empty()) {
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
