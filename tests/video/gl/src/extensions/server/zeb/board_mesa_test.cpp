// The main guard of the board renderers: every row of the board scene through the core,
// its selectors and renderers onto the emulated board, against Mesa's offscreen
// renderer with the same state. Kept deviations are data, each with its reason.
#include <gtest/gtest.h>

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
  int tolerance;  // colour, per channel
};

void skipAll(boardref::Skip& s, const Row&) { s.assign(s.size(), 1); }

const Deviation kDeviations[] = {
    {"", "GL's diamond-exit ends against the board's sample rule at each segment end",
     [](boardref::Skip& s, const Row& r) { boardref::skipLineEnds(s, r, 0.0f); }, 1},
    {"", "minor-axis ties: softpipe's lines sit up to 0.3 pixel off the exact line, the board's on it",
     [](boardref::Skip& s, const Row& r) { boardref::skipLineEnds(s, r, 0.3f); }, 1},
    {"wide lines, width 3", "softpipe draws wide lines as quads whose colour runs half a pixel ahead",
     [](boardref::Skip&, const Row&) {}, 3},
    {"perspective lines and points",
     "softpipe interpolates colour in perspective, the board linearly in window space (coverage "
     "only); the "
     "steep segment's window ends land within 1/8 pixel of softpipe's, so its ties widen",
     [](boardref::Skip& s, const Row& r) { boardref::skipLineEnds(s, r, 0.45f); }, 255},
    {"", "samples within 1/8 pixel of a polygon edge: the board's vertices are on the 1/8 pixel grid",
     [](boardref::Skip& s, const Row& r) { boardref::skipPolygonEdges(s, r); }, 1},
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
  const std::vector<uint32_t> mesa = boardref::mesaDraw(row);
  boardref::Skip skip = boardref::noSkip();
  int tolerance = 0;
  for (const Deviation& d : kDeviations) {
    if (*d.row && std::string(d.row) != row.name) continue;
    d.skip(skip, row);
    tolerance = std::max(tolerance, d.tolerance);
  }
  const auto m = boardref::compare(board, mesa, skip, tolerance);
  if (const char* dir = std::getenv("QX_BOARDREF_DUMP"); dir && !m.empty()) {
    std::string n;
    for (const char* p = row.name; *p; ++p) n += std::isalnum(uint8_t(*p)) ? *p : '_';
    boardref::dump(dir, n, board, mesa);
  }
  EXPECT_TRUE(m.empty()) << row.name << ": " << boardref::describe(m);
}

std::string rowName(const testing::TestParamInfo<size_t>& info) {
  std::string n;
  for (const char* p = rows()[info.param].name; *p; ++p) n += std::isalnum(uint8_t(*p)) ? *p : '_';
  return n;
}

INSTANTIATE_TEST_SUITE_P(Rows, BoardReference, testing::Range(size_t(0), rows().size()), rowName);

}  // namespace
