// The gallery's comparison: the 3 x 3 neighbourhood within the tolerance, or the exact
// metric of the pixel programs, the rows of intended differences each limited to its
// programs, box and tolerance, and the difference image.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>

#include "differences.h"

namespace {

using gallery::Image;

constexpr uint32_t kGrey = 0x606060, kWhite = 0xF0F0F0;
constexpr int kSize = 128;

Image flat(uint32_t colour, int width = kSize, int height = kSize) {
  Image im;
  im.width = width;
  im.height = height;
  im.pixels.assign(size_t(width) * size_t(height), colour);
  return im;
}

// A white square [left, left + 20) x [40, 60) on grey.
Image square(int left) {
  Image im = flat(kGrey);
  for (int y = 40; y < 60; ++y)
    for (int x = left; x < left + 20; ++x) im.pixels[size_t(y) * kSize + size_t(x)] = kWhite;
  return im;
}

Image withPixel(Image im, int x, int y, uint32_t colour) {
  im.pixels[size_t(y) * size_t(im.width) + size_t(x)] = colour;
  return im;
}

uint32_t grey(int level) { return uint32_t(level) * 0x010101u; }

// A grey-100 square [30, 50) x [40, 60) on black, the background of the top-left corner.
Image onBlack() {
  Image im = flat(0);
  for (int y = 40; y < 60; ++y)
    for (int x = 30; x < 50; ++x) im.pixels[size_t(y) * kSize + size_t(x)] = grey(100);
  return im;
}

constexpr gallery::Placement kInside{40, 40, 1280, 1024};

struct Case {
  const char* name;
  const char* program;
  Image ours, reference;
  gallery::Placement where;
  long differing, excused;
  gallery::Metric metric = gallery::Metric::Neighbourhood;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class Compare : public testing::TestWithParam<Case> {};

TEST_P(Compare, CountsWhatDiffersAndWhatIsExcused) {
  const Case& c = GetParam();
  gallery::Verdict v = gallery::compare(c.program, c.ours, c.reference, c.where, nullptr, c.metric);
  EXPECT_EQ(v.differing, c.differing);
  EXPECT_EQ(v.excused, c.excused);
  EXPECT_EQ(v.pixels, long(std::min(c.ours.width, c.reference.width)) * std::min(c.ours.height, c.reference.height));
}

const Case kCases[] = {
    {"Identical", "points", square(30), square(30), kInside, 0, 0},
    {"EdgeMovedOnePixel", "points", square(30), square(31), kInside, 0, 0},
    // Columns 30, 31, 50 and 51 have no match within a pixel, but for the four corners
    // of 31 and 50, whose neighbourhood reaches the grey above or below the square.
    {"EdgeMovedTwoPixels", "points", square(30), square(32), kInside, 76, 0},
    {"WithinTheTolerance", "points", flat(grey(100)), withPixel(flat(grey(100)), 9, 9, grey(108)), kInside, 0, 0},
    {"BeyondTheTolerance", "points", flat(grey(100)), withPixel(flat(grey(100)), 9, 9, grey(109)), kInside, 1, 0},
    {"RampRowExcusesItsPrograms", "shading", flat(grey(100)), withPixel(flat(grey(100)), 9, 9, grey(112)), kInside, 0,
     1},
    {"RampRowLeavesFlatPrograms", "depth", flat(grey(100)), withPixel(flat(grey(100)), 9, 9, grey(112)), kInside, 1,
     0},
    {"RampRowUpToItsTolerance", "shading", flat(grey(100)), withPixel(flat(grey(100)), 9, 9, grey(113)), kInside, 1,
     0},
    // The perspective row (16) above the ramp row (12).
    // Inside an object (the background, the reference's top-left colour, is elsewhere), so
    // that quadrics' silhouette row does not apply.
    {"ProgramRowUpToItsTolerance", "quadrics", withPixel(flat(grey(100)), 0, 0, grey(0)),
     withPixel(withPixel(flat(grey(100)), 0, 0, grey(0)), 9, 9, grey(116)), kInside, 0, 1},
    {"ProgramRowNotBeyond", "quadrics", withPixel(flat(grey(100)), 0, 0, grey(0)),
     withPixel(withPixel(flat(grey(100)), 0, 0, grey(0)), 9, 9, grey(117)), kInside, 1, 0},
    {"StippleExcusesNothing", "polystipple", flat(grey(0)), withPixel(flat(grey(0)), 9, 20, grey(255)), kInside, 1,
     0},
    // The silhouette row: only pixels next to the background, up to its tolerance.
    {"SilhouetteExcusesTheEdge", "quadrics", withPixel(onBlack(), 30, 45, grey(120)), onBlack(), kInside, 0, 1},
    {"SilhouetteUpToItsTolerance", "quadrics", withPixel(onBlack(), 30, 45, grey(125)), onBlack(), kInside, 1, 0},
    {"SilhouetteNotInside", "quadrics", withPixel(onBlack(), 40, 45, grey(120)), onBlack(), kInside, 1, 0},
    {"SilhouetteOnlyItsPrograms", "depth", withPixel(onBlack(), 30, 45, grey(120)), onBlack(), kInside, 1, 0},
    // The window's last column is the screen's.
    {"ScreenEdgeExcused", "points", flat(grey(0)), withPixel(flat(grey(0)), kSize - 1, 9, grey(255)),
     {1280 - kSize, 40, 1280, 1024}, 0, 1},
    {"ScreenEdgeOnlyThere", "points", flat(grey(0)), withPixel(flat(grey(0)), kSize - 1, 9, grey(255)), kInside, 1,
     0},
    {"SizesDiffer", "points", flat(grey(0)), flat(grey(0), kSize, kSize - 1), kInside, 1, 0},
    // The exact metric: no neighbourhood and no tolerance; the rounding rows within their
    // box and tolerance.
    {"ExactIdentical", "bitmap", square(30), square(30), kInside, 0, 0, gallery::Metric::Exact},
    {"ExactEdgeMovedOnePixel", "bitmap", square(30), square(31), kInside, 40, 0, gallery::Metric::Exact},
    {"ExactOneLevelOff", "bitmap", flat(grey(100)), withPixel(flat(grey(100)), 9, 9, grey(101)), kInside, 1, 0,
     gallery::Metric::Exact},
    {"ExactRoundingRowInItsBox", "copypixels", flat(grey(100)), withPixel(flat(grey(100)), 40, 80, grey(101)),
     kInside, 0, 1, gallery::Metric::Exact},
    {"ExactRoundingRowUpToItsTolerance", "copypixels", flat(grey(100)),
     withPixel(flat(grey(100)), 40, 80, grey(102)), kInside, 1, 0, gallery::Metric::Exact},
    {"ExactRoundingRowNotOutsideItsBox", "copypixels", flat(grey(100)),
     withPixel(flat(grey(100)), 9, 9, grey(101)), kInside, 1, 0, gallery::Metric::Exact},
};

INSTANTIATE_TEST_SUITE_P(Cases, Compare, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

TEST(CompareImage, RedWhereItDiffersGreyWhereExcusedBlackElsewhere) {
  Image ours = withPixel(withPixel(flat(grey(100)), 3, 3, grey(112)), 9, 9, grey(200));
  Image difference;
  gallery::compare("shading", ours, flat(grey(100)), kInside, &difference);
  ASSERT_EQ(difference.width, kSize);
  ASSERT_EQ(difference.height, kSize);
  EXPECT_EQ(difference.at(3, 3), 0x808080u);
  EXPECT_EQ(difference.at(9, 9), 0xFF0000u);
  EXPECT_EQ(difference.at(20, 20), 0u);
}

TEST(Differences, RowsAreWellFormed) {
  for (const gallery::Difference& d : gallery::kDifferences) {
    SCOPED_TRACE(d.reason);
    EXPECT_GT(std::string(d.reason).size(), 0u);
    if (d.excuse == gallery::Excuse::Tolerance || d.excuse == gallery::Excuse::Silhouette) {
      EXPECT_GT(d.tolerance, gallery::kTolerance);
    }
    if (d.excuse == gallery::Excuse::Rounding) {
      EXPECT_GE(d.tolerance, 1);
      EXPECT_LE(d.tolerance, gallery::kTolerance);
    }
    if (d.excuse == gallery::Excuse::Tolerance || d.excuse == gallery::Excuse::Everything ||
        d.excuse == gallery::Excuse::Silhouette || d.excuse == gallery::Excuse::Rounding) {
      EXPECT_LT(d.box[0], d.box[2]);
      EXPECT_LT(d.box[1], d.box[3]);
    }
  }
}

TEST(Differences, ProgramListsMatchWholeNames) {
  const gallery::Difference d{"fog lines", "", gallery::Excuse::Nothing, {0, 0, 0, 0}, 0};
  EXPECT_TRUE(gallery::applies(d, "fog"));
  EXPECT_TRUE(gallery::applies(d, "lines"));
  EXPECT_FALSE(gallery::applies(d, "widelines"));
  EXPECT_FALSE(gallery::applies(d, "fo"));
  EXPECT_FALSE(gallery::applies(d, ""));
}

}  // namespace
