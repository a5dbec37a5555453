// Texture-blend subdivision and the emitters' coordinate encoding and listing.
#include <algorithm>
#include <cmath>
#include <vector>

#include "system/qxl/qxtexblend.h"
#include "zeb_fixture.h"

namespace {

struct Piece {
  TexBlendVertex v[3];
};
std::vector<Piece> gPieces;

void keepPiece(TexBlendEmitter*, const TexBlendVertex* a, const TexBlendVertex* b, const TexBlendVertex* c) {
  gPieces.push_back({{*a, *b, *c}});
}

class TexSubTest : public ZebTest {
 protected:
  void SetUp() override {
    ZebTest::SetUp();
    gPieces.clear();
    nLib.texBlendEdgeLimit = 120;
    e.ctx = ctx;
    e.emit = keepPiece;
  }
  TexBlendVertex at(int32_t x, int32_t y, float s = 0, float t = 0, float q = 1) {
    TexBlendVertex v{};
    v.x = x;
    v.y = y;
    v.s = s;
    v.t = t;
    v.q = q;
    return v;
  }
  static int32_t len(const TexBlendVertex& a, const TexBlendVertex& b) {
    return std::max(std::abs(b.x - a.x), std::abs(b.y - a.y));
  }
  TexBlendEmitter e{};
};

// The cut of one level by the edge lengths (limit 120).
TEST(TexSubSplit, EdgeLengthsChooseTheSplitEdges) {
  struct Case {
    int32_t L0, L1, L2;
    uint32_t edges;
  } cases[] = {
      {300, 290, 280, 0x3},   // l = 360, not below 300: edges 0 and 1
      {1000, 130, 130, 0x1},  // l = 521: edge 0 alone
      {100, 100, 130, 0x4},   // only edge 2 is long
      {130, 100, 130, 0x5},   // two long edges are both cut
      {100, 100, 120, 0x0},   // the limit itself is not long
      {200, 300, 400, 0x4},   // l = 372: edge 2 alone
      {280, 290, 300, 0x6},   // l = 360, not below 300: edges 1 and 2
      {130, 140, 400, 0x4},   // l = 277: edge 2 alone
  };
  for (const Case& k : cases)
    EXPECT_EQ(texBlendSplitEdges(k.L0, k.L1, k.L2, 120), k.edges) << k.L0 << " " << k.L1 << " " << k.L2;
}

double area(const TexBlendVertex& a, const TexBlendVertex& b, const TexBlendVertex& c) {
  return (double(b.x) - a.x) * (double(c.y) - a.y) - (double(b.y) - a.y) * (double(c.x) - a.x);
}

// The pieces of a large triangle keep every edge within the limit, turn as the triangle
// does, and cover it exactly; the corners' edge words come back unchanged.
TEST_F(TexSubTest, PiecesStayWithinTheLimitAndCoverTheTriangle) {
  TexBlendVertex c0 = at(0, 0), c1 = at(2400, 160), c2 = at(300, 1800);
  c0.edge = len(c0, c1), c1.edge = len(c1, c2), c2.edge = len(c2, c0);
  const TexBlendVertex k0 = c0, k1 = c1, k2 = c2;
  _NSubdivideTriangle(&e, &c0, &c1, &c2);
  ASSERT_GT(gPieces.size(), 1u);
  double sum = 0;
  for (const Piece& p : gPieces) {
    for (int k = 0; k < 3; ++k) {
      // Halved edges keep half the length, which the midpoint's rounding may pass by a little.
      EXPECT_LE(len(p.v[k], p.v[(k + 1) % 3]), 124);
      EXPECT_LE(p.v[k].edge, 120);
    }
    const double a = area(p.v[0], p.v[1], p.v[2]);
    EXPECT_GT(a, 0.0);
    sum += a;
  }
  EXPECT_NEAR(sum, area(c0, c1, c2), area(c0, c1, c2) * 1e-3);
  EXPECT_EQ(c0.edge, k0.edge);
  EXPECT_EQ(c1.edge, k1.edge);
  EXPECT_EQ(c2.edge, k2.edge);
}

// Midpoints of the coordinate pass weight s and t by q; two corners at q = 0 give 0.
TEST_F(TexSubTest, PerspectiveMidpointsWeightByQ) {
  struct Case {
    float s0, q0, s1, q1, s, q;
  } cases[] = {
      {0.0f, 1.0f, 1.0f, 1.0f, 0.5f, 1.0f},
      {0.0f, 1.0f, 1.0f, 0.25f, 0.2f, 0.625f},
      {0.75f, 0.0f, 0.5f, 0.0f, 0.0f, 0.0f},
  };
  for (const Case& k : cases) {
    gPieces.clear();
    ctx->d.texRepeatS = ctx->d.texRepeatT = 0;
    TexBlendVertex a = at(0, 0, k.s0, k.s0, k.q0), b = at(200, 0, k.s1, k.s1, k.q1), c = at(100, 10);
    a.edge = 200, b.edge = len(b, c), c.edge = len(c, a);
    _NSubdivideTexTriangle(&e, &a, &b, &c);
    ASSERT_EQ(gPieces.size(), 2u);
    const TexBlendVertex& m = gPieces[0].v[1];
    EXPECT_EQ(m.x, 100);
    EXPECT_FLOAT_EQ(m.s, k.s);
    EXPECT_FLOAT_EQ(m.t, k.s);
    EXPECT_FLOAT_EQ(m.q, k.q);
  }
}

// The coordinate colour: s in bits 8-15, t in 16-23, 127 steps a repeat in [0, 2) after
// the shift, 255 steps clamped to [0, 1]; every code within its byte.
TEST(TexSubEncoding, RepeatShiftAndClampEncodeWithinTheirBytes) {
  struct Case {
    float s[3];
    uint32_t repeat;
    uint32_t code[3];
  } cases[] = {
      {{0.25f, 0.5f, 0.75f}, 1, {158, 190, 222}},    // moved to 1.25, 1.5, 1.75
      {{-1.5f, -1.2f, -1.25f}, 1, {190, 228, 222}},  // plus 3: 1.5, 1.8, 1.75
      {{-0.5f, 0.25f, 0.5f}, 1, {63, 158, 190}},     // plus 1: 0.5, 1.25, 1.5
      {{2.5f, 3.0f, 3.5f}, 1, {63, 127, 190}},       // minus 2
      {{1.5f, -0.2f, 1.0f}, 0, {255, 0, 255}},
      {{-0.0f, 0.5f, 1.0f}, 0, {0, 127, 255}},
  };
  for (const Case& k : cases) {
    const float lo = std::min({k.s[0], k.s[1], k.s[2]}), hi = std::max({k.s[0], k.s[1], k.s[2]});
    const float shift = k.repeat ? texBlendRepeatShift(lo, hi) : 0.0f;
    for (int i = 0; i < 3; ++i) {
      float v = k.s[i] + shift;
      if (!k.repeat) v = v > 0.0f ? std::min(v, 1.0f) : 0.0f;
      EXPECT_EQ(texBlendCoordColor(v, 0.0f, k.repeat, 0), k.code[i] << 8) << k.s[i];
      EXPECT_EQ(texBlendCoordColor(0.0f, v, 0, k.repeat), k.code[i] << 16) << k.s[i];
    }
  }
  // Out of range values stay in their byte.
  EXPECT_EQ(texBlendCoordColor(2.6f, -0.4f, 1, 1), 254u << 8);
  EXPECT_EQ(texBlendCoordColor(-3.0f, 7.0f, 0, 0), 255u << 16);
}

// A repeated piece that spans more than the byte's two repeats, or starts below 0 after
// the shift, is cut until each piece fits, down to about a pixel: every piece the
// coordinate pass emits then encodes its corners in [0, 2).
TEST_F(TexSubTest, RepeatedPiecesThatLeaveTheirByteAreCut) {
  struct Case {
    float s0, s1, s2;
  } cases[] = {
      {-0.5f, 1.5f, 0.5f},   // truncation toward zero shifts nothing
      {0.0f, 9.0f, 0.0f},    // nine repeats
      {-4.0f, 4.0f, 0.0f},
  };
  ctx->d.texRepeatS = 1;
  ctx->d.texRepeatT = 0;
  nLib.texBlendEdgeLimit = 0x10000;
  for (const Case& k : cases) {
    gPieces.clear();
    TexBlendVertex a = at(0, 0, k.s0), b = at(800, 0, k.s1), c = at(0, 800, k.s2);
    a.edge = 800, b.edge = 800, c.edge = 800;
    _NSubdivideTexTriangle(&e, &a, &b, &c);
    ASSERT_GT(gPieces.size(), 1u) << k.s1;
    for (const Piece& p : gPieces) {
      const float lo = std::min({p.v[0].s, p.v[1].s, p.v[2].s}), hi = std::max({p.v[0].s, p.v[1].s, p.v[2].s});
      const float shift = texBlendRepeatShift(lo, hi);
      EXPECT_GE(lo + shift, 0.0f);
      EXPECT_LE(hi + shift, 2.0f);
    }
  }
  // A piece within one repeat is emitted whole.
  gPieces.clear();
  TexBlendVertex a = at(0, 0, 0.1f), b = at(800, 0, 0.9f), c = at(0, 800, 0.5f);
  a.edge = b.edge = c.edge = 800;
  _NSubdivideTexTriangle(&e, &a, &b, &c);
  EXPECT_EQ(gPieces.size(), 1u);
}

// The listing: a first corner on the 4 x 2 grid strictly inside the other two in both
// axes goes last; otherwise it leads; the orientation flag picks the winding.
TEST(TexSubListing, GridRuleAndOrientation) {
  struct Case {
    int32_t x;
    uint32_t orientation;
    uint32_t order[3];
  } cases[] = {
      {64, 1, {1, 2, 0}},
      {64, 0, {2, 1, 0}},
      {65, 1, {0, 1, 2}},
      {65, 0, {0, 2, 1}},
  };
  for (const Case& k : cases) {
    TexBlendVertex a{}, b{}, c{};
    a.x = k.x, a.y = 32;
    b.x = 0, b.y = 0;
    c.x = 200, c.y = 100;
    const TexBlendVertex* const v[3] = {&a, &b, &c};
    uint32_t order[3];
    texBlendListing(v, k.orientation, order);
    EXPECT_EQ(order[0], k.order[0]) << k.x << " " << k.orientation;
    EXPECT_EQ(order[1], k.order[1]);
    EXPECT_EQ(order[2], k.order[2]);
  }
}

}  // namespace
