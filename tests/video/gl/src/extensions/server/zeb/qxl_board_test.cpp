// Built programs run on the board: each fragment state's program on one 4 x 2 block,
// one fragment per lane over its own buffer contents, against GL's definition
// written here (exact; blends within 1).
#include <algorithm>
#include <cmath>
#include <functional>

#include "board/board.h"
#include "hw/qxregs.h"
#include "qxl_fixture.h"

namespace {

constexpr uint32_t kStencil2nd = kStencilPlane | 0x8000;

// Per lane: the fragment and what the buffers hold before.
struct Lane {
  uint32_t colour = 0x204060, alpha = 0xFF, z = 0x800000;  // fragment
  uint32_t cd = 0x102030, ad = 0x80, zb = 0x400000, s = 0;  // colour, alpha, depth, stencil
};
using Lanes = std::array<Lane, 8>;

struct Result {
  uint32_t cd, ad, zb, s;
};

class QxlBoardTest : public QxlTest {
 public:
  void SetUp() override {
    QxlTest::SetUp();
    // The stencil in a second plane, as a back buffer's is.
    stencilBuf.init(kStencil2nd);
    unsigned slot = 0;
    for (uint32_t region : {kColorPlane, kExtraPlane1, kDepthPlane, kStencilPlane, kScratchPlane, kStipplePlane,
                            kTemp2Plane, kTemp3Plane, kMarkerPlane})
      hw.registers()[REG_SLOT_BASE / 4 + slot++] = region & 0x7FFF;
  }

  // Runs the program in slot 0 with each lane's fragment; returns each lane's buffers.
  std::array<Result, 8> run(const Lanes& lanes, uint32_t stencilRef = 0, uint32_t stencilMask = 0xFF) {
    const QxUcode& s = *slot();
    for (int l = 0; l < 8; ++l) {
      const int x = l & 3, y = l >> 2;
      hw.writePixel(kColorPlane, x, y, lanes[l].cd);
      hw.writePixel(kAlphaPlane, x, y, lanes[l].ad);
      hw.writePixel(kDepthPlane, x, y, lanes[l].zb);
      hw.writePixel(kStencil2nd, x, y, lanes[l].s);
      // The reference plane: mask in the first plane, reference AND mask in the second.
      hw.writePixel(kTemp2Plane, x, y, stencilMask);
      hw.writePixel(kTemp2Plane | 0x8000, x, y, stencilRef & stencilMask);
    }
    board::Board::BlockRun r;
    r.instructions = ins();
    r.surfaces = surfaces();
    const std::vector<uint32_t> constants = packetWords();
    size_t k = 0;
    for (uint32_t reg = 0; reg < 4; ++reg) {
      const uint32_t code = pktSource(s.header, reg);
      for (int l = 0; l < 8; ++l) {
        uint32_t v = 0;
        if (code == SRC_PACKET) {
          v = k < constants.size() ? constants[k] : 0;
        } else if (code) {
          v = reg == 0 ? lanes[l].colour : reg == 1 ? lanes[l].alpha * 0x010101u : reg == 2 ? lanes[l].z : 0;
        }
        r.items[size_t(l)][reg] = v;
      }
      if (code == SRC_PACKET) ++k;
    }
    hw.runBlock(r, 0, 0);
    std::array<Result, 8> out;
    for (int l = 0; l < 8; ++l) {
      const int x = l & 3, y = l >> 2;
      out[l] = {hw.readPixel(kColorPlane, x, y), hw.readPixel(kAlphaPlane, x, y) & 0xFF,
                hw.readPixel(kDepthPlane, x, y), hw.readPixel(kStencil2nd, x, y) & 0xFF};
    }
    return out;
  }

  // A fresh context and board buffers for the next row.
  void reset() {
    TearDown();
    SetUp();
  }

  board::Board hw;
};


const char* const kFunctions[] = {"NEVER", "LESS", "EQUAL", "LEQUAL", "GREATER", "NOTEQUAL", "GEQUAL", "ALWAYS"};

// Depth buffer values around the fragment's, and the ends of the range.
Lanes depthLanes(uint32_t z) {
  const uint32_t zb[8] = {0, 0x100, z - 1, z, z + 1, 0xFFFFFE, 0xFFFFFF, 0x400000};
  Lanes l;
  for (int i = 0; i < 8; ++i) {
    l[i].z = z;
    l[i].zb = zb[i] & 0xFFFFFF;
  }
  return l;
}

TEST_F(QxlBoardTest, DepthFunctions) {
  for (uint32_t f = 0; f < 8; ++f) {
    for (uint32_t z : {0x800000u, 0xFFFFFFu}) {
      SCOPED_TRACE(testing::Message() << kFunctions[f] << " z " << std::hex << z);
      reset();
      depthTest(f);
      ASSERT_EQ(build(0xc003, 2), 1);
      const Lanes lanes = depthLanes(z);
      const auto got = run(lanes);
      for (int l = 0; l < 8; ++l) {
        const bool pass = glCompare(f, lanes[l].z, lanes[l].zb);
        EXPECT_EQ(got[l].cd, pass ? lanes[l].colour : lanes[l].cd) << l;
        EXPECT_EQ(got[l].zb, pass ? lanes[l].z : lanes[l].zb) << l;
      }
    }
  }
}

// Alpha test against the reference as the board holds it (truncated to 8 bits), with
// and without a depth test after it.
TEST_F(QxlBoardTest, AlphaFunctions) {
  struct Ref {
    float ref;
    uint32_t ref8;
  } refs[] = {{0.5f, 127}, {1.0f, 255}, {0.0f, 0}};
  for (uint32_t f = 0; f < 8; ++f) {
    for (const Ref& r : refs) {
      for (bool withDepth : {false, true}) {
        SCOPED_TRACE(testing::Message() << kFunctions[f] << " ref " << r.ref << (withDepth ? " with depth" : ""));
        reset();
        alphaTest(f, r.ref);
        if (withDepth) depthTest(1);
        ASSERT_EQ(build(0xc003, 3), 1);
        const uint32_t alphas[8] = {0, 1, 0x7E, 0x7F, 0x80, 0xFE, 0xFF, 0x40};
        Lanes lanes;
        for (int l = 0; l < 8; ++l) {
          lanes[l].alpha = alphas[l];
          lanes[l].zb = l & 1 ? 0x900000 : 0x100000;  // odd lanes pass the depth test
        }
        const auto got = run(lanes);
        for (int l = 0; l < 8; ++l) {
          const bool pass = glCompare(f, alphas[l], r.ref8) && (!withDepth || (l & 1));
          EXPECT_EQ(got[l].cd, pass ? lanes[l].colour : lanes[l].cd) << l;
          if (withDepth) {
            EXPECT_EQ(got[l].zb, pass ? lanes[l].z : lanes[l].zb) << l;
          }
        }
      }
    }
  }
}

// Stencil functions and every operation on fail, depth fail and pass, with a depth
// test and with an earlier failing alpha test.
TEST_F(QxlBoardTest, StencilFunctionsAndOperations) {
  auto op = [](uint32_t o, uint32_t s, uint32_t ref) -> uint32_t {
    switch (o) {
      case 1: return 0;
      case 2: return ref;
      case 3: return (s + 1) & 0xFF;
      case 4: return (s - 1) & 0xFF;
      case 5: return ~s & 0xFF;
      default: return s;
    }
  };
  const uint32_t ref = 5, mask = 0xFF;
  const uint32_t stencils[8] = {4, 5, 6, 5, 0, 5, 9, 5};
  for (uint32_t f = 0; f < 8; ++f) {
    for (uint32_t o = 0; o < 6; ++o) {
      for (int which = 0; which < 3; ++which) {  // the operation on fail, depth fail, pass
        for (bool earlier : {false, true}) {
          SCOPED_TRACE(testing::Message() << kFunctions[f] << " op " << o << " on " << which
                                          << (earlier ? " after an alpha test" : ""));
          reset();
          const uint32_t ops[3] = {which == 0 ? o : 0, which == 2 ? o : 0, which == 1 ? o : 0};
          stencil(f, ref, mask, ops[0], ops[1], ops[2]);
          depthTest(1);
          if (earlier) alphaTest(4, 0.5f);
          if (build(0xc003, earlier ? 3 : 2) != 1) continue;  // states the board cannot draw
          Lanes lanes;
          for (int l = 0; l < 8; ++l) {
            lanes[l].s = stencils[l];
            lanes[l].zb = l < 4 ? 0x900000 : 0x100000;  // lanes 0-3 pass the depth test
            lanes[l].alpha = l == 1 || l == 6 ? 0x10 : 0xFF;  // lanes 1 and 6 fail the alpha test
          }
          const auto got = run(lanes, ref, mask);
          for (int l = 0; l < 8; ++l) {
            if (earlier && (l == 1 || l == 6)) {
              // A fragment the alpha test discards leaves every buffer.
              EXPECT_EQ(got[l].s, lanes[l].s) << l;
              EXPECT_EQ(got[l].cd, lanes[l].cd) << l;
              continue;
            }
            const bool sPass = glCompare(f, ref & mask, lanes[l].s & mask);
            const bool zPass = lanes[l].z < lanes[l].zb;
            const uint32_t chosen = !sPass ? ops[0] : !zPass ? ops[2] : ops[1];
            EXPECT_EQ(got[l].s, op(chosen, lanes[l].s, ref)) << l;
            EXPECT_EQ(got[l].cd, sPass && zPass ? lanes[l].colour : lanes[l].cd) << l;
          }
        }
      }
    }
  }
}

// Logic operations by the board's own row order: CLEAR, AND, AND_REVERSE, COPY,
// AND_INVERTED, NOOP, XOR, OR, NOR, EQUIV, INVERT, OR_REVERSE, COPY_INVERTED,
// OR_INVERTED, NAND, SET.
TEST_F(QxlBoardTest, LogicOps) {
  const std::function<uint32_t(uint32_t, uint32_t)> gl[16] = {
      [](uint32_t, uint32_t) { return 0u; },       [](uint32_t s, uint32_t d) { return s & d; },
      [](uint32_t s, uint32_t d) { return s & ~d; }, [](uint32_t s, uint32_t) { return s; },
      [](uint32_t s, uint32_t d) { return ~s & d; }, [](uint32_t, uint32_t d) { return d; },
      [](uint32_t s, uint32_t d) { return s ^ d; },  [](uint32_t s, uint32_t d) { return s | d; },
      [](uint32_t s, uint32_t d) { return ~(s | d); }, [](uint32_t s, uint32_t d) { return ~(s ^ d); },
      [](uint32_t, uint32_t d) { return ~d; },       [](uint32_t s, uint32_t d) { return s | ~d; },
      [](uint32_t s, uint32_t) { return ~s; },       [](uint32_t s, uint32_t d) { return ~s | d; },
      [](uint32_t s, uint32_t d) { return ~(s & d); }, [](uint32_t, uint32_t) { return ~0u; },
  };
  for (uint32_t lop = 0; lop < 16; ++lop) {
    for (bool withDepth : {false, true}) {
      SCOPED_TRACE(testing::Message() << "logic op " << lop << (withDepth ? " with depth" : ""));
      reset();
      attr(88, {1});  // colour index mode
      attr(128, {1});
      attr(129, {lop});
      attr(166, {0xffffff});
      if (withDepth) depthTest(1);
      if (build(0xc003, 2) != 1) {
        ADD_FAILURE() << "not built";
        continue;
      }
      Lanes lanes;
      const uint32_t src[8] = {0x0F0F0F, 0xFFFFFF, 0, 0x123456, 0xA5A5A5, 0x00FF00, 0x808080, 0x7F7F7F};
      const uint32_t dst[8] = {0x00FF0F, 0, 0xFFFFFF, 0x654321, 0x5A5A5A, 0xFF00FF, 0x010101, 0x808080};
      for (int l = 0; l < 8; ++l) {
        lanes[l].colour = src[l];
        lanes[l].cd = dst[l];
        lanes[l].zb = l & 1 ? 0x900000 : 0x100000;
      }
      const auto got = run(lanes);
      for (int l = 0; l < 8; ++l) {
        const bool pass = !withDepth || (l & 1);
        EXPECT_EQ(got[l].cd, pass ? gl[lop](src[l], dst[l]) & 0xFFFFFF : dst[l]) << l;
      }
    }
  }
}

// GL's blend factor for a channel, fractions of 1.
double factor(uint32_t f, double s, double d, double as, double ad) {
  switch (f) {
    case kZero: return 0;
    case kOne: return 1;
    case kDstColor: return d;
    case kOneMinusDstColor: return 1 - d;
    case kSrcAlpha: return as;
    case kOneMinusSrcAlpha: return 1 - as;
    case kDstAlpha: return ad;
    case kOneMinusDstAlpha: return 1 - ad;
    case kSrcAlphaSaturate: return std::min(as, 1 - ad);
    case kSrcColor: return s;
    default: return 1 - s;
  }
}

// Every factor pair of each colour table: colour only (alpha 1), with the fragment's
// alpha, with an alpha buffer; with and without a depth test before it.
TEST_F(QxlBoardTest, BlendPairs) {
  struct Table {
    const char* name;
    const QxBlendRow* rows;
    uint32_t dataAttr;
    bool alphaBuffer;
  } tables[] = {{"colour", qxblend::kBlendColorRows, 2, false},
                {"source alpha", qxblend::kBlendColorSrcAlphaRows, 3, false},
                {"alpha buffer", qxblend::kBlendColorDstAlphaRows, 3, true}};
  for (const Table& t : tables) {
    for (int i = 0; i < kBlendPairs; ++i) {
      for (bool withDepth : {false, true}) {
        const QxBlendRow& row = t.rows[i];
        SCOPED_TRACE(testing::Message() << t.name << " " << int(row.src) << "," << int(row.dst)
                                        << (withDepth ? " with depth" : ""));
        reset();
        blend(row.src, row.dst);
        if (t.alphaBuffer) withAlphaBuffer();
        if (withDepth) depthTest(1);
        if (build(0xc003, t.dataAttr) != 1) continue;  // saturate without an alpha buffer
        Lanes lanes;
        const uint32_t cs[8] = {0x204060, 0xFFFFFF, 0x000000, 0x80FF01, 0xC0C0C0, 0x102030, 0xFF0080, 0x7F7F7F};
        const uint32_t cd[8] = {0x102030, 0x808080, 0xFFFFFF, 0x80FF01, 0x404040, 0xF0E0D0, 0x00FF80, 0x818181};
        const uint32_t as[8] = {0x80, 0xFF, 0x00, 0x40, 0xC0, 0xFF, 0x20, 0x90};
        const uint32_t ad[8] = {0x80, 0x00, 0xFF, 0x40, 0x20, 0xF0, 0xFF, 0x90};  // lane 4: As > 1 - Ad
        for (int l = 0; l < 8; ++l) {
          lanes[l].colour = cs[l];
          lanes[l].cd = cd[l];
          lanes[l].alpha = as[l];
          lanes[l].ad = ad[l];
          lanes[l].zb = l & 1 ? 0x100000 : 0x900000;  // even lanes pass the depth test
        }
        const auto got = run(lanes);
        for (int l = 0; l < 8; ++l) {
          const bool pass = !withDepth || !(l & 1);
          const double a = t.dataAttr == 3 ? as[l] / 255.0 : 1.0;
          const double b = t.alphaBuffer ? ad[l] / 255.0 : 1.0;
          for (int ch = 0; ch < 3; ++ch) {
            const double s = ((cs[l] >> 8 * ch) & 0xFF) / 255.0, d = ((cd[l] >> 8 * ch) & 0xFF) / 255.0;
            const double v = std::clamp(s * factor(row.src, s, d, a, b) + d * factor(row.dst, s, d, a, b), 0.0, 1.0);
            const double want = pass ? v * 255.0 : double((cd[l] >> 8 * ch) & 0xFF);
            EXPECT_NEAR(double((got[l].cd >> 8 * ch) & 0xFF), want, 1.0) << "lane " << l << " channel " << ch;
          }
        }
      }
    }
  }
}

}  // namespace
