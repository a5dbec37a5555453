// The board's GL classes and pixel-unit arithmetic: coverage per class against
// oracles written here, interpolated registers, channel arithmetic and the
// condition through the block entry, and fixed packets of the GL side.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <set>
#include <string>

#include "board/plane.h"
#include "fake_driver.h"

namespace {

using namespace qxhw;
using board::Board;
using boardtest::FakeDriver;
using Words = std::vector<uint32_t>;

constexpr uint32_t SCREEN = 0, DEPTH = 3, SCRATCH = 0x4001;

uint32_t corner8(int x, int y) { return uint32_t(y) << 16 | (uint32_t(x) & 0xFFFF); }

Words cat(std::initializer_list<Words> parts) {
  Words w;
  for (auto& p : parts) w.insert(w.end(), p.begin(), p.end());
  return w;
}

struct Fixture {
  Board b;
  FakeDriver d;
  Fixture() : d(b) {
    map(1, SCREEN, 0, 0);
    map(2, DEPTH, 0, 0);
    map(9, SCRATCH, 0, 0);
    uint32_t mode = 0;
    b.ioctl(IOCTL_VIDEO_SET_CURRENT_MODE, &mode, 4, nullptr, 0, &mode);
  }
  void map(unsigned slot, uint32_t region, unsigned tx, unsigned ty) {
    b.registers()[REG_SLOT_BASE / 4 + slot] = (region & 0x7FFF) | tx << 15 | ty << 21;
  }
  void run(const std::vector<Words>& packets) {
    for (auto& p : packets) d.write(p);
    d.drain();
    EXPECT_TRUE(b.errors().empty()) << b.errors().front();
    EXPECT_TRUE(b.unparsed().empty()) << b.unparsed().front();
  }
  std::set<std::pair<int, int>> drawn(uint32_t s, int w, int h) {
    std::set<std::pair<int, int>> out;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        if (b.readPixel(s, x, y)) out.insert({x, y});
    return out;
  }
};

// MOVE rgb0 -> pix0 over items of class cls with rgb0 from the packet.
Words movePacket(uint32_t cls, unsigned items, uint32_t colour, const Words& coords) {
  return cat({{makeHeader(items, 1, 1, SRC_PACKET, 0, cls), SCREEN, makeInstruction(UOP_MOVE, QXU_pix0, 0, QXU_rgb0),
               colour},
              coords});
}

// Points land on ((x + 7) >> 3, (y + 7) >> 3) from any sub-position.
TEST(GlClasses, PointsAtSubPositions) {
  const std::pair<int, int> subs[] = {{0, 0}, {1, 0}, {7, 0}, {0, 7}, {4, 4}, {7, 7}, {1, 6}, {3, 5}};
  for (auto [fx, fy] : subs) {
    SCOPED_TRACE(testing::Message() << fx << "," << fy);
    Fixture f;
    f.run({movePacket(CLASS_POINTS, 1, 0x112233, {corner8(8 * 10 + fx, 8 * 5 + fy)})});
    std::set<std::pair<int, int>> want = {{10 + (fx > 0), 5 + (fy > 0)}};
    EXPECT_EQ(f.drawn(SCREEN, 24, 12), want);
  }
}

// The line's minor position at major sample 8K, in pixels, from doubles.
double minorAt(double m0, double n0, double m1, double n1, double m) { return n0 + (n1 - n0) * (m - m0) / (m1 - m0); }

// Major columns whose sample lies from the start, included, towards the end, excluded.
std::vector<int> majorColumns(int m0, int m1) {
  std::vector<int> out;
  for (int K = -64; K < 64; ++K) {
    const int s = 8 * K;
    if (m1 > m0 ? s >= m0 && s < m1 : s <= m0 && s > m1) out.push_back(K);
  }
  return out;
}

struct LineCase {
  const char* name;
  int x0, y0, x1, y1;  // 1/8 pixel
};
const LineCase kLines[] = {
    {"E shallow", 10, 20, 110, 60},  {"E steep", 20, 10, 60, 110},   {"W shallow", 110, 60, 10, 20},
    {"W steep", 60, 110, 20, 10},    {"NE shallow", 10, 90, 110, 50}, {"NE steep", 30, 110, 70, 10},
    {"SW shallow", 110, 50, 10, 90}, {"SW steep", 70, 10, 30, 110},   {"horizontal", 3, 40, 77, 40},
    {"vertical", 40, 77, 40, 3},     {"diagonal", 0, 0, 64, 64},      {"fraction ends", 13, 13, 91, 45},
};

TEST(GlClasses, ThinLinesInEveryOctant) {
  for (const LineCase& k : kLines) {
    SCOPED_TRACE(k.name);
    Fixture f;
    f.run({movePacket(CLASS_THIN_LINES, 1, 0x0000FF, {corner8(k.x0, k.y0), corner8(k.x1, k.y1)})});
    const bool xMajor = std::abs(k.x1 - k.x0) >= std::abs(k.y1 - k.y0);
    const int m0 = xMajor ? k.x0 : k.y0, m1 = xMajor ? k.x1 : k.y1, n0 = xMajor ? k.y0 : k.x0,
              n1 = xMajor ? k.y1 : k.x1;
    std::set<std::pair<int, int>> want;
    for (int K : majorColumns(m0, m1)) {
      const double c = minorAt(m0, n0, m1, n1, 8.0 * K) / 8.0;
      const int L = int(std::ceil(c - 0.5));  // nearest, ties to the smaller
      want.insert(xMajor ? std::pair{K, L} : std::pair{L, K});
    }
    EXPECT_EQ(f.drawn(SCREEN, 24, 24), want);
  }
}

// Wide lines: per major column the samples in [line - h, line + h); the coverage in
// z1 (255 at both ends, 0 at minor offset h) falls to 0 towards both edges.
TEST(GlClasses, WideLinesWithCoverage) {
  for (int h : {8, 12}) {
    for (LineCase k : kLines) {
      // Away from the surface's edges.
      k.x0 += 40, k.y0 += 40, k.x1 += 40, k.y1 += 40;
      SCOPED_TRACE(testing::Message() << k.name << " h " << h);
      Fixture f;
      // pix0 := rgb0 AND each channel's coverage (coverage gives its byte to every channel).
      Words p = {makeHeader(1, 1, 2, SRC_PACKET | SRC_VERTEX << 6, 0, CLASS_WIDE_LINES), SCREEN,
                 makeInstruction(UOP_MUL, QXU_pr0, QXU_z1, QXU_rgb0), makeInstruction(UOP_MOVE, QXU_pix0, 0, QXU_pr0),
                 0x00FFFFFF, 255, 255, 0, corner8(k.x0, k.y0), corner8(k.x1, k.y1), uint32_t(h)};
      f.run({p});
      const bool xMajor = std::abs(k.x1 - k.x0) >= std::abs(k.y1 - k.y0);
      const int m0 = xMajor ? k.x0 : k.y0, m1 = xMajor ? k.x1 : k.y1, n0 = xMajor ? k.y0 : k.x0,
                n1 = xMajor ? k.y1 : k.x1;
      std::set<std::pair<int, int>> covered;
      for (int K : majorColumns(m0, m1)) {
        const double c = minorAt(m0, n0, m1, n1, 8.0 * K);
        for (int L = -64; L < 64; ++L) {
          if (8.0 * L < c - h || 8.0 * L >= c + h) continue;
          const int X = xMajor ? K : L, Y = xMajor ? L : K;
          covered.insert({X, Y});
          // Coverage: 255 (1 - |d| / h), the distance measured across the major axis.
          const double cov = 255.0 * (1.0 - std::abs(8.0 * L - c) / h);
          const uint32_t got = f.b.readPixel(SCREEN, X, Y) & 0xFF;
          EXPECT_NEAR(double(got), cov, 1.0) << X << "," << Y;
        }
      }
      std::set<std::pair<int, int>> drawnOrCovered = f.drawn(SCREEN, 24, 24);
      for (auto& px : drawnOrCovered) EXPECT_TRUE(covered.count(px)) << px.first << "," << px.second;
    }
  }
}

// Depth across a wide line is flat: the third z word repeats the end's.
TEST(GlClasses, WideLineDepthIsFlatAcross) {
  Fixture f;
  Words p = {makeHeader(1, 1, 1, SRC_VERTEX << 4, 0, CLASS_WIDE_LINES), SCREEN,
             makeInstruction(UOP_MOVE, QXU_pix0, 0, QXU_z0), 0x100, 0x900, 0x900,
             corner8(16, 40), corner8(144, 40), 16};
  f.run({p});
  for (int x = 2; x < 18; ++x) {
    const uint32_t want = uint32_t(board::LinePlane(16, 40, 144, 40, 0x100, 0x900).at(8 * x, 40, 0xFFFFFFFF));
    for (int y = 3; y < 7; ++y) EXPECT_EQ(f.b.readPixel(SCREEN, x, y), want) << x << "," << y;
  }
}

// Two halves of a square split on its diagonal (corners given twice) touch each
// pixel once: top-left ties go to exactly one of them. Counted by ADD 1.
TEST(GlClasses, TopLeftTiesDrawOnce) {
  struct Case {
    const char* name;
    int l, t, r, b;
  } cases[] = {{"whole", 16, 8, 72, 56}, {"fractional", 13, 5, 61, 43}};  // 1/8 pixel
  for (auto& k : cases) {
    SCOPED_TRACE(k.name);
    Fixture f;
    auto tri = [&](int ax, int ay, int bx, int by, int cx, int cy) {
      return Words{corner8(ax, ay), corner8(bx, by), corner8(cx, cy), corner8(cx, cy)};
    };
    const int L = k.l, T = k.t, R = k.r, B = k.b;
    Words add = {makeHeader(2, 1, 1, SRC_PACKET, 0, CLASS_AREAS), SCREEN,
                 makeInstruction(UOP_ADD, QXU_pix0, QXU_rgb0, QXU_pix0), 1};
    f.run({cat({add, tri(L, T, R, T, R, B), tri(L, T, R, B, L, B)})});
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x) {
        const bool inside = 8 * x >= L && 8 * x < R && 8 * y >= T && 8 * y < B;
        EXPECT_EQ(f.b.readPixel(SCREEN, x, y), inside ? 1u : 0u) << x << "," << y;
      }
  }
}

// Area <= 0 draws nothing and is counted; 0-item packets are legal and still load
// their write mask.
TEST(GlClasses, EmptyAreasAndEmptyPackets) {
  Fixture f;
  const Words reversed = {corner8(8, 8), corner8(8, 40), corner8(40, 40), corner8(40, 8)};
  const Words flat = {corner8(8, 8), corner8(40, 8), corner8(40, 8), corner8(8, 8)};
  Words zeroItems = {makeHeader(0, 1, 1, 0, PKT_WRITEMASK, CLASS_POINTS), SCREEN,
                     makeInstruction(UOP_MOVE, QXU_pr0, 0, QXU_pix0), 0x0000FF};
  Words masked = {makeHeader(1, 1, 1, SRC_PACKET, 0, CLASS_POINTS), SCREEN,
                  makeInstruction(UOP_MOVE, QXU_pix0, 0, QXU_rgb0, UI_WRITEMASK), 0x123456, corner8(80, 8)};
  f.b.writePixel(SCREEN, 10, 1, 0xABCDEF);
  f.run({movePacket(CLASS_AREAS, 1, 0x777777, reversed), movePacket(CLASS_AREAS, 1, 0x777777, flat), zeroItems,
         masked});
  EXPECT_TRUE(f.drawn(SCREEN, 8, 8).empty());
  EXPECT_EQ(f.b.diagnostics().negativeArea, 1u);
  EXPECT_EQ(f.b.diagnostics().zeroArea, 1u);
  EXPECT_EQ(f.b.readPixel(SCREEN, 10, 1), 0xABCD56u);
  EXPECT_EQ(f.b.packets().size(), 4u);
}

// Smooth areas: each pixel's value from the plane through the first three corners,
// per channel for rgb, whole for z.
TEST(GlClasses, AreasInterpolateThroughTheFirstThreeCorners) {
  Fixture f;
  const int32_t X[3] = {8, 120, 120}, Y[3] = {8, 8, 72};
  const uint32_t rgb[3] = {0x10FF00, 0x2000FF, 0x80FF80}, z[3] = {0x10, 0xFFFFF0, 0x800000};
  Words p = {makeHeader(1, 2, 2, SRC_VERTEX | SRC_VERTEX << 4, 0, CLASS_AREAS), SCREEN, DEPTH,
             makeInstruction(UOP_MOVE, QXU_pix0, 0, QXU_rgb0), makeInstruction(UOP_MOVE, QXU_pix0 + 2, 0, QXU_z0),
             rgb[0], rgb[1], rgb[2], z[0], z[1], z[2], corner8(8, 8), corner8(120, 8), corner8(120, 72), corner8(8, 72)};
  f.run({p});
  for (int y = 1; y < 9; ++y)
    for (int x = 1; x < 15; ++x) {
      uint32_t want = 0;
      for (int ch = 0; ch < 3; ++ch) {
        const int64_t v[3] = {(rgb[0] >> 8 * ch) & 0xFF, (rgb[1] >> 8 * ch) & 0xFF, (rgb[2] >> 8 * ch) & 0xFF};
        want |= uint32_t(board::Plane(X, Y, v).at(8 * x, 8 * y, 255)) << 8 * ch;
      }
      EXPECT_EQ(f.b.readPixel(SCREEN, x, y), want) << x << "," << y;
      const int64_t zv[3] = {z[0], z[1], z[2]};
      EXPECT_EQ(f.b.readPixel(DEPTH, x, y), uint32_t(board::Plane(X, Y, zv).at(8 * x, 8 * y, 0xFFFFFFFF)) & 0xFFFFFF);
    }
}

// The formula itself: exact at the corners, half up, clamped outside.
TEST(GlClasses, PlaneFormula) {
  const int32_t X[3] = {0, 80, 0}, Y[3] = {0, 0, 80};
  const int64_t v[3] = {0, 255, 0};
  board::Plane p(X, Y, v);
  EXPECT_EQ(p.at(0, 0, 255), 0);
  EXPECT_EQ(p.at(80, 0, 255), 255);
  EXPECT_EQ(p.at(160, 0, 255), 255);  // extrapolated: clamped
  EXPECT_EQ(p.at(-80, 0, 255), 0);
  const int64_t w[3] = {0, 1, 0};
  board::Plane half(X, Y, w);
  EXPECT_EQ(half.at(40, 0, 255), 1);  // 0.5 rounds up
  EXPECT_EQ(half.at(39, 0, 255), 0);
  board::LinePlane fold(0, 0, 80, 0, 255, 255, 0, 16);
  EXPECT_EQ(fold.at(40, 0, 255), 255);
  EXPECT_EQ(fold.at(40, 8, 255), 128);  // 127.5 up
  EXPECT_EQ(fold.at(40, -16, 255), 0);
}

// A row of blocks stepped from one division equals the formula at each sample:
// either winding, corners on one line, full-range depths, far corners, samples outside,
// and planes whose steps need more than 64 bits.
TEST(GlClasses, PlaneBlockIsThePerSampleFormula) {
  struct Row {
    const char* name;
    int32_t x[3], y[3];
    int64_t v[3], max;
  } rows[] = {
      {"colour, counter-clockwise", {3, 805, 11}, {-5, 40, 613}, {0, 255, 17}, 255},
      {"colour, clockwise", {3, 11, 805}, {-5, 613, 40}, {200, 3, 255}, 255},
      {"depth, full range", {0, 4000, 17}, {0, 9, 3999}, {0, 0xFFFFFFFF, 0x7FFFFFFF}, 0xFFFFFFFF},
      {"thin sliver", {0, 32760, 32761}, {0, 1, 2}, {0, 255, 128}, 255},
      {"far corners", {-262144, 262144, 0}, {-262144, -262140, 262144}, {255, 0, 77}, 255},
      {"corners on one line", {0, 80, 160}, {0, 80, 160}, {9, 100, 200}, 255},
      // Beyond the 64-bit steps: a steep depth far from its corners, and a huge divisor.
      {"steep depth", {0, 1, 0}, {0, 0, 1}, {0, 0xFFFFFFFF, 7}, 0xFFFFFFFF},
      {"huge corners", {-(1 << 28), 1 << 28, 0}, {-(1 << 28), -(1 << 28) + 5, 1 << 28}, {0, 0xFFFFFFFF, 99},
       0xFFFFFFFF},
  };
  uint64_t seed = 0x2545F4914F6CDD1Dull;
  auto next = [&seed] {
    seed ^= seed << 13;
    seed ^= seed >> 7;
    seed ^= seed << 17;
    return seed;
  };
  for (const Row& row : rows) {
    board::Plane p(row.x, row.y, row.v);
    // Rows of blocks walked from a random start, as the executor walks an item.
    for (int k = 0; k < 100; ++k) {
      const int64_t px = 8 * (int64_t(next() % 2048) - 1024), py = 8 * (int64_t(next() % 2048) - 1024);
      board::Plane::Row walk;
      p.rowStart(px, py, walk);
      for (int b = 0; b < 8; ++b, p.rowNext(walk)) {
        int64_t got[8];
        p.block(walk, row.max, got);
        const int64_t bx = px + 32 * b;
        for (int l = 0; l < 8; ++l)
          ASSERT_EQ(got[l], p.at(bx + 8 * (l & 3), py + 8 * (l >> 2), row.max))
              << row.name << " block at " << bx << ", " << py << " lane " << l;
      }
    }
  }
}

// One block through the public entry: pixel (X, Y) of surface SCREEN holds in[l]
// before, and want[l] after; items per lane.
struct BlockCase {
  const char* name;
  Words program;
  uint32_t before;                  // every lane's pixel of pix0
  std::array<uint32_t, 4> items;    // rgb0, rgb1, z0, z1 in every lane
  uint32_t after;
  uint32_t writeMask = ~0u;
};

uint32_t ins(uint32_t op, uint32_t d, uint32_t b, uint32_t a, uint32_t flags = 0) {
  return makeInstruction(op, d, b, a, flags);
}

const BlockCase kBlock[] = {
    {"ADD wraps on store", {ins(UOP_ADD, QXU_pix0, QXU_rgb0, QXU_pix0)}, 0x80F010, {0x00201001}, 0xA00011},
    {"ADD unclamped in a register, SUB back",
     {ins(UOP_ADD, QXU_pr0, QXU_rgb0, QXU_pix0), ins(UOP_SUB, QXU_pr0, QXU_rgb1, QXU_pr0),
      ins(UOP_MOVE, QXU_pix0, 0, QXU_pr0)},
     0x80F010, {0x00202020, 0x00404040}, 0x60D0F0},
    {"SUB below zero then ADD back", {ins(UOP_SUB, QXU_pr0, QXU_rgb0, QXU_pix0), ins(UOP_ADD, QXU_pix0, QXU_rgb0, QXU_pr0)},
     0x102030, {0x404040}, 0x102030},
    {"MUL rounds", {ins(UOP_MUL, QXU_pix0, QXU_rgb0, QXU_pix0)}, 0xFF8001, {0x80FF80}, 0x808001},
    {"MUL by the z register's byte 0", {ins(UOP_MUL, QXU_pix0, QXU_z1, QXU_pix0)}, 0xFF80FF, {0, 0, 0, 0x12345680},
     0x804080},
    {"ADDC saturates the channels that carry",
     {ins(UOP_ADDC, QXU_pix0, QXU_rgb0, QXU_pix0), ins(UOP_MOVE, QXU_pix0, 0, QXU_ones, UI_COND)}, 0xF01080,
     {0x20F080}, 0xFFFFFF},
    {"ADDC without carry leaves the sum", {ins(UOP_ADDC, QXU_pix0, QXU_rgb0, QXU_pix0), ins(UOP_MOVE, QXU_pix0, 0, QXU_ones, UI_COND)},
     0x101010, {0x010203}, 0x111213},
    {"ADDC per channel", {ins(UOP_ADDC, QXU_pr0, QXU_rgb0, QXU_pix0), ins(UOP_MOVE, QXU_pr0, 0, QXU_ones, UI_COND),
                          ins(UOP_MOVE, QXU_pix0, 0, QXU_pr0)},
     0xF01080, {0x20F010}, 0xFFFF90},
    {"comparisons take 24 bits: ones equals a full pixel",
     {ins(UOP_EQUAL, QXU_zero, QXU_ones, QXU_pix0), ins(UOP_MOVE, QXU_pix0, 0, QXU_rgb0, UI_COND)}, 0xFFFFFF,
     {0x123456}, 0x123456},
    {"store form stores A where it holds", {ins(UOP_SLESS, QXU_pix0, QXU_pix0, QXU_z0)}, 0x800000, {0, 0, 0x7FFFFF}, 0x7FFFFF},
    {"store form keeps D where it fails", {ins(UOP_SLESS, QXU_pix0, QXU_pix0, QXU_z0)}, 0x800000, {0, 0, 0x800001}, 0x800000},
    {"first form stores too: min of A and B", {ins(UOP_LESS, QXU_pix0, QXU_pix0, QXU_rgb0)}, 0x300000, {0x200000}, 0x200000},
    {"NEVER: zero equals ones fails over 0xFFFFFF",
     {ins(UOP_SEQUAL, QXU_pr0, QXU_ones, QXU_zero, UI_COND), ins(UOP_MOVE, QXU_pix0, 0, QXU_rgb0, UI_COND)},
     0xFFFFFF, {0x123456}, 0xFFFFFF},
    {"AND into the condition", {ins(UOP_LESS, QXU_zero, QXU_rgb1, QXU_rgb0), ins(UOP_GREATER, QXU_zero, QXU_rgb1, QXU_rgb0, UI_COMBINE),
                                ins(UOP_MOVE, QXU_pix0, 0, QXU_zero, UI_COND)},
     0x111111, {1, 2}, 0x111111},
    {"replace the condition", {ins(UOP_LESS, QXU_zero, QXU_rgb1, QXU_rgb0), ins(UOP_LESS, QXU_zero, QXU_rgb0, QXU_rgb1),
                               ins(UOP_MOVE, QXU_pix0, 0, QXU_zero, UI_COND)},
     0x111111, {2, 1}, 0},
    {"shift is a whole word", {ins(UOP_MOVE, QXU_pr0, 0, QXU_rgb0), ins(UOP_SHL1, QXU_pr0, 0, QXU_pr0),
                               ins(UOP_SHL1, QXU_pr0, 0, QXU_pr0), ins(UOP_MOVE, QXU_pix0, 0, QXU_pr0)},
     0, {0x00C08040}, 0x020100},
    {"logic ops on the packed word", {ins(UOP_ADD, QXU_pr0, QXU_rgb0, QXU_rgb0), ins(UOP_XOR, QXU_pix0, QXU_rgb1, QXU_pr0)},
     0, {0x00808080, 0x000000FF}, 0x0000FF},
    {"write mask keeps the old bits", {ins(UOP_MOVE, QXU_pix0, 0, QXU_rgb0, UI_WRITEMASK)}, 0xABCDEF, {0x123456}, 0xAB34EF,
     0x00FF00},
    {"NOT", {ins(UOP_NOT, QXU_pix0, 0, QXU_pix0)}, 0x0F0F0F, {}, 0xF0F0F0},
};

TEST(GlPixelUnit, BlockPrograms) {
  for (const BlockCase& k : kBlock) {
    SCOPED_TRACE(k.name);
    Fixture f;
    for (int l = 0; l < 8; ++l) f.b.writePixel(SCREEN, 4 + (l & 3), 2 + (l >> 2), k.before);
    Board::BlockRun run;
    run.instructions = k.program;
    run.surfaces = {SCREEN};
    for (auto& lane : run.items) lane = k.items;
    f.b.setWriteMask(k.writeMask);
    f.b.runBlock(run, 4, 2);
    for (int l = 0; l < 8; ++l) EXPECT_EQ(f.b.readPixel(SCREEN, 4 + (l & 3), 2 + (l >> 2)), k.after) << l;
  }
}

// Uncovered lanes run register writes but store nothing; lanes keep their own values.
TEST(GlPixelUnit, LanesAndCoverage) {
  Fixture f;
  Board::BlockRun run;
  run.instructions = {ins(UOP_MOVE, QXU_pr1, 0, QXU_rgb0)};
  run.surfaces = {SCREEN};
  for (int l = 0; l < 8; ++l) run.items[size_t(l)] = {uint32_t(0x10 + l)};
  run.covered = 0;
  f.b.runBlock(run, 0, 0);
  Board::BlockRun store;
  store.instructions = {ins(UOP_MOVE, QXU_pix0, 0, QXU_pr1)};
  store.surfaces = {SCREEN};
  store.covered = 0x0F;
  f.b.runBlock(store, 8, 4);
  for (int l = 0; l < 8; ++l)
    EXPECT_EQ(f.b.readPixel(SCREEN, 8 + (l & 3), 4 + (l >> 2)), l < 4 ? uint32_t(0x10 + l) : 0u) << l;
}

// Packets of the GL side, words as written by their writers.
TEST(GlPackets, WriteMaskThenAMaskedMove) {
  Fixture f;
  f.b.writePixel(SCREEN, 3, 0, 0x445566);
  // writeMaskPacket: MOVE pix0 -> pr0 write-masked, the mask, one point at 0, 0.
  Words mask = {0x1440100, 0x0000, 0x2040004, 0x00F0F0, 0};
  Words move = {0x01440403, SCREEN, makeInstruction(UOP_MOVE, QXU_pix0, 0, QXU_rgb0, UI_WRITEMASK), 0xABCDEF,
                corner8(24, 0), corner8(32, 0), corner8(32, 8), corner8(24, 8)};
  f.run({mask, move});
  EXPECT_EQ(f.b.readPixel(SCREEN, 3, 0), (0x445566 & ~0x00F0F0u) | (0xABCDEF & 0x00F0F0u));
  EXPECT_EQ(f.b.readPixel(SCREEN, 0, 0), 0u);  // the mask packet's point stores nothing
}

TEST(GlPackets, AreaFill) {
  Fixture f;
  // count << 24 | 0x440403; surface; MOVE rgb0 -> pix0; the colour; corners per rectangle.
  Words fill = {2u << 24 | 0x440403, SCREEN, 0xc0404, 0x00A0B0C0,
                corner8(0, 0), corner8(16, 0), corner8(16, 8), corner8(0, 8),
                corner8(32, 16), corner8(40, 16), corner8(40, 32), corner8(32, 32)};
  f.run({fill});
  std::set<std::pair<int, int>> want = {{0, 0}, {1, 0}, {4, 2}, {4, 3}};
  EXPECT_EQ(f.drawn(SCREEN, 8, 8), want);
  EXPECT_EQ(f.b.readPixel(SCREEN, 4, 3), 0xA0B0C0u);
}

// The overlay fill's words AND the overlay byte with 0x0F.
TEST(GlPackets, OverlayFillAndsTheOverlayByte) {
  Fixture f;
  const uint32_t overlay = SCREEN | 0x8000;
  f.b.writePixel(overlay, 1, 1, 0xAB);
  f.b.writePixel(SCREEN, 1, 1, 0x123456);
  Words fill = {0x01440403, overlay, 0x0004C400, 0x0000000F,
                cornerWord(0, 0), cornerWord(4, 0), cornerWord(4, 4), cornerWord(0, 4)};
  f.run({fill});
  EXPECT_EQ(f.b.readPixel(overlay, 1, 1), 0x0B0B0Bu);
  EXPECT_EQ(f.b.readPixel(SCREEN, 1, 1), 0x123456u);
}

// The colour-mask packet loads pr0 in every lane; the masked colour words then keep
// the pixel's bits outside the mask (scratch pixmaps 3 and 4).
TEST(GlPackets, ColourMaskThenMaskedColourWords) {
  Fixture f;
  const uint32_t mask = 0x0FF00F, colour = 0xABCDEF, old = 0x123456;
  f.b.writePixel(SCREEN, 5, 3, old);
  Words maskPacket = {(1u | 0x50) << 18 | 0x400, 0, 0x000c0004, mask, 0};
  Words words = {makeHeader(1, 3, 4, SRC_ITEM, 0, CLASS_POINTS), SCREEN, SCRATCH << 16, SCRATCH + 1,
                 0x0000c700, 0x00000803, 0x00084400, 0x00074401, colour, cornerWord(5, 3)};
  f.map(10, SCRATCH + 1, 0, 0);
  f.run({maskPacket, words});
  EXPECT_EQ(f.b.readPixel(SCREEN, 5, 3), (old & ~mask & 0xFFFFFF) | (colour & mask));
}

// The stencil writer: per item the stencil byte into the stencil plane by points.
TEST(GlPackets, StencilWriter) {
  Fixture f;
  const uint32_t stencil = SCREEN | 0x8000;
  Words p = {2u << 24 | 0x440800, stencil, 0x000c0404, 0x5A, cornerWord(2, 1), 0xC3, cornerWord(3, 1)};
  f.run({p});
  EXPECT_EQ(f.b.readPixel(stencil, 2, 1), 0x5A5A5Au);
  EXPECT_EQ(f.b.readPixel(stencil, 3, 1), 0xC3C3C3u);
  EXPECT_EQ(f.b.readPixel(SCREEN, 2, 1), 0u);
}

// A stippled thin line: header bit 7 puts the mask block first in the item, and
// bit 22 draws where its bit is set.
TEST(GlPackets, StippledLineMaskBlock) {
  Fixture f;
  Words p = {makeHeader(1, 1, 1, SRC_PACKET, PKT_ITEM_MASK, CLASS_THIN_LINES), SCREEN,
             makeInstruction(UOP_MOVE, QXU_pix0, 0, QXU_rgb0, UI_MASKBIT), 0x00FF00};
  for (int i = 0; i < 8; ++i) p.push_back(0x55555555u);  // every other x in every row
  p.push_back(corner8(0, 16));
  p.push_back(corner8(96, 16));
  f.run({p});
  for (int x = 0; x < 12; ++x) EXPECT_EQ(f.b.readPixel(SCREEN, x, 2), x % 2 == 0 ? 0x00FF00u : 0u) << x;
}

// The stencil reference plane: a tile-sized rectangle of the wrapped temporary
// surface takes the mask in its first plane and the masked reference in its second.
TEST(GlPackets, StencilReferencePlane) {
  Fixture f;
  const uint32_t temp = SCRATCH, tw = 128, th = 128, mask = 0x0F, ref = 0x35;
  Words p = {0x1482803, (temp | 0x8000) << 16 | temp, 0xc0404, 0xd0504, mask, ref & mask, 0,
             (tw & 0x1fff) << 3, ((tw & 0x1fff) | (th << 16)) << 3, th << 19};
  f.run({p});
  for (auto [x, y] : {std::pair{0, 0}, {127, 127}, {300, 5}}) {
    EXPECT_EQ(f.b.readPixel(temp, x, y), mask) << x << "," << y;  // wraps: every pixel
    EXPECT_EQ(f.b.readPixel(temp | 0x8000, x, y), (ref & mask) * 0x010101u) << x << "," << y;
  }
}

// Drawable mode 2: the ownership mask plane filled with 1, the window's id bit
// cleared, set again inside each clip rectangle; the ownership stage then draws only
// there.
TEST(GlPackets, PixelOwnership) {
  Fixture f;
  const uint32_t idPlane = 0x8000, ownMask = SCRATCH, tw = 128, th = 128;
  f.b.writePixel(idPlane, 1, 1, 0xFF);  // bits of other windows stay
  Words maskFill = {0x1440403, ownMask, 0xc0404, 1, 0, (tw & 0x1fff) << 3, ((tw & 0x1fff) | (th << 16)) << 3, th << 19};
  Words window = {0x1440403, idPlane, 0x4c400, 0xfffffffe, cornerWord(0, 0), cornerWord(12, 0), cornerWord(12, 8),
                  cornerWord(0, 8)};
  Words clips = {2u << 24 | 0x440403, idPlane, 0x4c401, 1,
                 cornerWord(1, 1), cornerWord(4, 1), cornerWord(4, 3), cornerWord(1, 3),
                 cornerWord(6, 4), cornerWord(10, 4), cornerWord(10, 7), cornerWord(6, 7)};
  // AND R = id plane AND ownership mask (clip bit); SGREATER R > 0; the colour where it holds.
  Words draw = {makeHeader(1, 2, 3, SRC_PACKET, 0, CLASS_AREAS), idPlane | ownMask << 16, SCREEN,
                makeInstruction(UOP_AND, QXU_pr0, QXU_pix1, QXU_pix0, UI_CLIP),
                makeInstruction(UOP_SGREATER, QXU_pr0, QXU_zero, QXU_pr0, UI_CLIP | UI_COND),
                makeInstruction(UOP_MOVE, QXU_pix0 + 2, 0, QXU_rgb0, UI_CLIP | UI_COND), 0x00C0FF,
                cornerWord(0, 0), cornerWord(12, 0), cornerWord(12, 8), cornerWord(0, 8)};
  f.run({maskFill, window, clips, draw});
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 12; ++x) {
      const bool inside = (x >= 1 && x < 4 && y >= 1 && y < 3) || (x >= 6 && x < 10 && y >= 4 && y < 7);
      EXPECT_EQ(f.b.readPixel(SCREEN, x, y), inside ? 0x00C0FFu : 0u) << x << "," << y;
    }
  EXPECT_EQ(f.b.readPixel(idPlane, 1, 1), 0xFFFFFFu);  // 0xFE, then bit 0 set again
}

}  // namespace

namespace {

// Items of a program gated on the clip box walk only the blocks within it, however far
// they reach: smooth triangles of a 2048-pixel viewport and a wide line of the largest
// half-width over a 64 x 48 window, each drawn exactly over the window, and over a clip
// box inside it whose edges cut blocks.
TEST(GlClasses, ClippedItemsWalkOnlyTheirClip) {
  constexpr int W = 64, H = 48;
  constexpr unsigned kItems = 8;
  constexpr uint64_t kClipBlocks = (W / 4) * (H / 2);
  const uint32_t gatedMove = makeInstruction(UOP_MOVE, QXU_pix0, 0, QXU_rgb0, UI_CLIP);
  struct Row {
    const char* name;
    uint32_t cls;
    Words item;  // rgb0 per vertex, then the coordinates
  };
  const Row rows[] = {
      {"triangles",
       CLASS_AREAS,
       {0x102030, 0x405060, 0x708090, corner8(-8 * 1000, -8 * 1000), corner8(8 * 3000, -8 * 1000),
        corner8(-8 * 1000, 8 * 3000), corner8(-8 * 1000, 8 * 3000)}},
      {"wide line", CLASS_WIDE_LINES, {0x102030, 0x405060, corner8(-8 * 1000, 8 * 20), corner8(8 * 1000, 8 * 30), 0x7FFFFFFF}},
  };
  struct Clip {
    int x0, y0, x1, y1;
  };
  const Clip clips[] = {{0, 0, W, H}, {3, 1, W - 3, H - 1}};
  for (const Clip& k : clips)
    for (const Row& r : rows) {
      SCOPED_TRACE(std::string(r.name) + " in a clip box from x " + std::to_string(k.x0));
      Fixture f;
      Words p = {makeHeader(kItems, 1, 1, SRC_VERTEX, PKT_CLIP, r.cls), SCREEN, gatedMove,
                 corner8(8 * k.x0, 8 * k.y0), corner8(8 * k.x1, 8 * k.y1)};
      for (unsigned i = 0; i < kItems; ++i) p.insert(p.end(), r.item.begin(), r.item.end());
      f.run({p});
      EXPECT_LE(f.b.diagnostics().itemBlocks, kItems * kClipBlocks);
      std::set<std::pair<int, int>> want;
      for (int y = k.y0; y < k.y1; ++y)
        for (int x = k.x0; x < k.x1; ++x) want.insert({x, y});
      EXPECT_EQ(f.drawn(SCREEN, 2 * W, 2 * H), want);
    }
}

}  // namespace
