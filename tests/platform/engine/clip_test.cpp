// Clip objects: the region kept as disjoint rectangles and its enumeration.
#include <gtest/gtest.h>

#include <set>
#include <tuple>

#include "engine/draw.h"

namespace {

using engine::Clip;
using Rects = std::vector<RECTL>;

bool covers(const Rects& rs, LONG x, LONG y) {
  for (const RECTL& r : rs)
    if (x >= r.left && x < r.right && y >= r.top && y < r.bottom) return true;
  return false;
}

// Overlapping, touching and separate rectangles: several bands of several spans.
const Rects kScattered = {{2, 2, 10, 6},   {6, 4, 14, 9},   {20, 0, 24, 12},
                          {0, 10, 5, 14},  {8, 10, 12, 14}, {12, 10, 16, 14},
                          {30, 3, 31, 4}};

Rects enumerateAll(CLIPOBJ* pco, ULONG dir, size_t room, ULONG* batches = nullptr) {
  struct {
    ULONG c;
    RECTL arcl[64];
  } buf;
  CLIPOBJ_cEnumStart(pco, FALSE, CT_RECTANGLES, dir, 0);
  Rects out;
  ULONG n = 0;
  BOOL more;
  do {
    more = CLIPOBJ_bEnum(pco, ULONG(sizeof(ULONG) + room * sizeof(RECTL)),
                         reinterpret_cast<ULONG*>(&buf));
    EXPECT_LE(buf.c, room);
    out.insert(out.end(), buf.arcl, buf.arcl + buf.c);
    ++n;
  } while (more && n < 1000);
  if (batches) *batches = n;
  return out;
}

TEST(ClipRegion, KeepsTheUnionAsDisjointRectangles) {
  Clip c = engine::regionClip(kScattered);
  EXPECT_EQ(c->iDComplexity, DC_COMPLEX);
  const Rects& rs = c.rects();
  for (LONG y = -1; y < 16; ++y)
    for (LONG x = -1; x < 33; ++x) {
      int hits = 0;
      for (const RECTL& r : rs) hits += x >= r.left && x < r.right && y >= r.top && y < r.bottom;
      EXPECT_EQ(hits, covers(kScattered, x, y) ? 1 : 0) << x << "," << y;
    }
  EXPECT_EQ(c->rclBounds.left, 0);
  EXPECT_EQ(c->rclBounds.top, 0);
  EXPECT_EQ(c->rclBounds.right, 31);
  EXPECT_EQ(c->rclBounds.bottom, 14);
  // Touching spans of one band merge: [8,12) and [12,16) are one rectangle.
  bool merged = false;
  for (const RECTL& r : rs) merged |= r.left == 8 && r.right == 16 && r.top == 10;
  EXPECT_TRUE(merged);
}

TEST(ClipRegion, ComplexityFollowsTheUnion) {
  struct Case {
    Rects rects;
    bool keepComplex;
    BYTE want;
  } cases[] = {
      {{{0, 0, 4, 4}, {0, 4, 4, 8}}, false, DC_RECT},  // two halves of one rectangle
      {{{0, 0, 4, 4}, {1, 1, 3, 3}}, false, DC_RECT},  // one inside the other
      {{{0, 0, 4, 4}}, true, DC_COMPLEX},
      {{{0, 0, 4, 4}, {5, 0, 6, 4}}, false, DC_COMPLEX},
      {{}, false, DC_RECT},
  };
  for (const Case& k : cases) {
    Clip c = engine::regionClip(k.rects, k.keepComplex);
    EXPECT_EQ(c->iDComplexity, k.want) << k.rects.size();
  }
}

// Each direction gives the order an overlapping copy needs: bands in the vertical
// direction asked, spans of a band in the horizontal direction asked.
TEST(ClipEnum, DirectionsOrderBandsAndSpans) {
  Clip c = engine::regionClip(kScattered);
  struct Dir {
    ULONG dir;
    bool down, right;
  } dirs[] = {{CD_RIGHTDOWN, true, true}, {CD_LEFTDOWN, true, false},
              {CD_RIGHTUP, false, true},  {CD_LEFTUP, false, false},
              {CD_ANY, true, true}};
  auto key = [](const RECTL& r) { return std::make_tuple(r.left, r.top, r.right, r.bottom); };
  std::set<std::tuple<LONG, LONG, LONG, LONG>> all;
  for (const RECTL& r : c.rects()) all.insert(key(r));
  for (const Dir& d : dirs) {
    Rects got = enumerateAll(c, d.dir, 64);
    std::set<std::tuple<LONG, LONG, LONG, LONG>> seen;
    for (const RECTL& r : got) seen.insert(key(r));
    EXPECT_EQ(seen, all) << d.dir;
    EXPECT_EQ(got.size(), all.size());
    for (size_t i = 1; i < got.size(); ++i) {
      const RECTL &a = got[i - 1], &b = got[i];
      if (a.top == b.top)
        EXPECT_EQ(b.left > a.left, d.right) << "direction " << d.dir << " at " << i;
      else
        EXPECT_EQ(b.top > a.top, d.down) << "direction " << d.dir << " at " << i;
    }
  }
}

TEST(ClipEnum, BatchesFollowTheBufferSize) {
  Clip c = engine::regionClip(kScattered);
  size_t total = c.rects().size();
  for (size_t room : {size_t(1), size_t(3), total, size_t(50)}) {
    ULONG batches = 0;
    Rects got = enumerateAll(c, CD_RIGHTDOWN, room, &batches);
    EXPECT_EQ(got.size(), total) << room;
    EXPECT_EQ(batches, (total + room - 1) / room) << room;
  }
  // No room for one rectangle: nothing, and the walk ends instead of spinning.
  ULONG buf[4] = {99, 0, 0, 0};
  CLIPOBJ_cEnumStart(c, FALSE, CT_RECTANGLES, CD_ANY, 0);
  EXPECT_FALSE(CLIPOBJ_bEnum(c, sizeof(ULONG) + sizeof(RECTL) - 1, buf));
  EXPECT_EQ(buf[0], 0u);
}

// A complex region with no rectangle: the count is 0 and a walk gives nothing.
TEST(ClipEnum, EmptyComplexRegionEnumeratesNothing) {
  Clip c = engine::regionClip({}, true);
  for (ULONG dir : {ULONG(CD_ANY), ULONG(CD_RIGHTDOWN), ULONG(CD_LEFTUP)}) {
    EXPECT_EQ(CLIPOBJ_cEnumStart(c, FALSE, CT_RECTANGLES, dir, 0), 0u) << dir;
    ULONG buf[1 + 4 * 4] = {99};
    EXPECT_FALSE(CLIPOBJ_bEnum(c, sizeof buf, buf)) << dir;
    EXPECT_EQ(buf[0], 0u) << dir;
  }
}

TEST(ClipEnum, CountAnswersTheLimit) {
  Clip c = engine::regionClip(kScattered);
  ULONG n = ULONG(c.rects().size());
  EXPECT_EQ(CLIPOBJ_cEnumStart(c, FALSE, CT_RECTANGLES, CD_ANY, n), n);
  EXPECT_EQ(CLIPOBJ_cEnumStart(c, FALSE, CT_RECTANGLES, CD_ANY, n - 1), 0xFFFFFFFFu);
  EXPECT_EQ(CLIPOBJ_cEnumStart(c, FALSE, CT_RECTANGLES, CD_ANY, 0), n);
}

// Single-rectangle clips, the engine's own and a record built by hand, give their
// bounds as the one rectangle.
TEST(ClipEnum, SimpleClipsGiveTheirBounds) {
  Clip rect = engine::rectClip({3, 4, 9, 10});
  Clip trivial = engine::trivialClip({0, 0, 640, 480});
  CLIPOBJ loose{};
  loose.iDComplexity = DC_RECT;
  loose.rclBounds = {-5, 1, 7, 2};
  for (CLIPOBJ* pco : {rect.get(), trivial.get(), &loose}) {
    EXPECT_EQ(CLIPOBJ_cEnumStart(pco, FALSE, CT_RECTANGLES, CD_LEFTUP, 50), 1u);
    Rects got = enumerateAll(pco, CD_LEFTUP, 10);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].left, pco->rclBounds.left);
    EXPECT_EQ(got[0].bottom, pco->rclBounds.bottom);
  }
}

}  // namespace
