// The software path's fragment writers: the pixel packets they send for hand-filled
// spans, and what those packets leave in board memory against GL's per-fragment rules.
#include <cmath>
#include <functional>

#include "3d/shared/stagetable.h"
#include "board/board.h"
#include "hw/qxregs.h"
#include "qxl_fixture.h"
#include "system/qxl/qxfragment.h"

namespace {

using Words = std::vector<uint32_t>;

struct Frag {
  int32_t x, y;
  uint32_t packed;
  float alpha;
  uint32_t z;
  uint8_t mask;
  uint8_t stencil;
};

constexpr uint32_t kFirstIns = 0x00040404;   // the first pixmap, read first
constexpr uint32_t kColorMove = 0x000c0404;  // rgb0 into the colour surface
constexpr uint32_t kAlphaMove = 0x000d0904;  // rgb1 into the alpha surface
constexpr uint32_t kSecondMove = 0x00040504;  // the first buffer's result into the second
constexpr uint32_t kZ0 = QXU_z0, kRgb0 = QXU_rgb0;
constexpr uint32_t kColorPix = 4, kSecondPix = 5, kDepthPix = 6, kScratchPix = 7, kAlphaPix = 9;

class FragmentTest : public QxlTest {
 public:
  void SetUp() override {
    QxlTest::SetUp();
    feature(0x1);  // colour writes
    ctx->currentBlock = block();
  }
  NPipeStage* node() { return &ctx->pipes[0].front; }
  NSpan& span() { return ctx->pipes[0].common.span; }

  // Every fragment at its own position (run = false) or a run from the first one's.
  void fill(const std::vector<Frag>& frags, bool bytes = false) {
    NSpan& s = span();
    s.length = int32_t(frags.size());
    for (size_t i = 0; i < frags.size(); ++i) {
      const Frag& f = frags[i];
      s.pX[i] = f.x;
      s.pY[i] = f.y;
      if (bytes)
        reinterpret_cast<uint8_t*>(s.pPacked)[i] = uint8_t(f.packed);
      else
        s.pPacked[i] = f.packed;
      s.pAlpha[i] = f.alpha;
      s.pZ[i] = f.z;
      s.pMask[i] = f.mask;
      s.pStencilOut[i] = f.stencil;
    }
  }
  std::vector<Frag> row(int n, uint8_t mask = SPAN_LIVE) {
    std::vector<Frag> out;
    for (int i = 0; i < n; ++i)
      out.push_back({10 + i, 20, 0x100000u + uint32_t(i), 0.5f, 0x1000u + uint32_t(i), mask, uint8_t(i)});
    return out;
  }
  void alphaBuffer() {
    withAlphaBuffer();
    feature(0x80);
  }
  Words queued() const {
    const NRecordingQueue& q = zebRecordingQueue();
    return Words(q.words, q.words + q.used);
  }
};

uint32_t corner(int32_t x, int32_t y) { return cornerWord(x, y); }
uint32_t header(uint32_t items, uint32_t icnt, uint32_t sources) {
  return makeHeader(items, 3, icnt, sources, 0, CLASS_POINTS);
}
constexpr uint32_t kColorSrc = SRC_ITEM, kAlphaSrc = SRC_ITEM << 2, kDepthSrc = SRC_ITEM << 4;

// Mask bytes 1, 2, 0x0f and 0x0a: the colour writers send fragments 0 and 2 (bit 0
// set), the stencil writers all four; each item in its writer's form.
TEST_F(FragmentTest, ItemsTakeTheLiveFragmentsInTheirWritersForm) {
  struct Row {
    const char* name;
    NStageProc writer;
    bool run, bytes;
    std::function<uint32_t(uint32_t)> colour, alpha;  // of the packed value, of alpha x 255
  };
  const auto rep = [](uint32_t v) { return (v & 0xff) * 0x010101u; };
  const Row rows[] = {
      {"List4", _NPutFragmentList4, false, true, [](uint32_t v) { return (v & 0xff) << 4; },
       [](uint32_t a) { return a << 4; }},
      {"List8", _NPutFragmentList8, false, true, rep, rep},
      {"ListAny", _NPutFragmentListAny, false, false, [](uint32_t v) { return v; }, rep},
      {"Span8", _NPutFragmentSpan8, true, true, rep, rep},
  };
  const std::vector<Frag> frags = {{3, 4, 0x4a, 0.5f, 0x123456, 1, 7},
                                   {5, 6, 0x4b, 0.25f, 0x222222, 2, 8},
                                   {0x2000 + 8, 9, 0x4c, 1.0f, 0x333333, 0x0f, 9},
                                   {11, 12, 0x4d, 0.0f, 0x444444, 0x0a, 10}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    TearDown();
    SetUp();
    alphaBuffer();
    feature(0x10);
    attr(124, {3});
    fill(frags, r.bytes);
    r.writer(ctx, node());
    const auto pos = [&](int i) {
      // A run's fragment i sits at the first one's x + i; x keeps 13 bits.
      return r.run ? corner(frags[0].x + i, frags[0].y) : corner(frags[size_t(i)].x, frags[size_t(i)].y);
    };
    const uint32_t z = makeInstruction(UOP_SLEQUAL, kDepthPix, kDepthPix, kZ0, UI_COND);
    const Words want = {header(2, 4, kColorSrc | kAlphaSrc | kDepthSrc),
                        kColorPlane,
                        kDepthPlane,
                        kAlphaPlane << 16,
                        kFirstIns,
                        z,
                        kColorMove | UI_COND,
                        kAlphaMove | UI_COND,
                        r.colour(0x4a), r.alpha(127), 0x123456, pos(0),
                        r.colour(0x4c), r.alpha(255), 0x333333, pos(2)};
    EXPECT_EQ(queued(), want);
    EXPECT_EQ(block()->itemCount, 255u);
  }
  EXPECT_EQ(corner(0x2000 + 8, 9), corner(8, 9));

  for (NStageProc writer : {_NPutPixelList, _NPutPixelSpan}) {
    TearDown();
    SetUp();
    fill(frags);
    writer(ctx, node());
    const bool run = writer == _NPutPixelSpan;
    Words want = {makeHeader(4, 1, 1, SRC_ITEM, 0, CLASS_POINTS), kStencilPlane, kColorMove};
    for (int i = 0; i < 4; ++i) {
      want.push_back(frags[size_t(i)].stencil);
      want.push_back(run ? corner(frags[0].x + i, frags[0].y) : corner(frags[size_t(i)].x, frags[size_t(i)].y));
    }
    EXPECT_EQ(queued(), want);
  }
}

TEST_F(FragmentTest, NothingLiveSendsNothing) {
  fill(row(5, SPAN_DEAD));
  for (NStageProc w : {_NPutFragmentList4, _NPutFragmentList8, _NPutFragmentListAny, _NPutFragmentSpan8,
                       _NPutFragmentSpanAny, _NPutPixelList, _NPutPixelSpan})
    w(ctx, node());
  span().length = 0;
  _NPutFragmentListAny(ctx, node());
  EXPECT_EQ(zebRecordingQueue().used, 0u);
}

// 300 live fragments: packets of 255 and 45 items, fragments in span order.
TEST_F(FragmentTest, ThreeHundredFragmentsGoInPacketsOf255And45) {
  ASSERT_EQ(build(0x8000, 5), 1);  // the span program of the pixel stages
  const uint32_t lead = slot()->prologueLength;
  struct Row {
    NStageProc writer;
    uint32_t headerWords, itemWords;
  } rows[] = {{_NPutFragmentListAny, 6, 2}, {_NPutPixelList, 3, 2}, {_NPutFragmentSpanAny, lead, 2}};
  for (const Row& r : rows) {
    zebResetRecordingQueue();
    block()->itemCount = 255;
    std::vector<Frag> frags = row(301);
    frags[7].mask = SPAN_DEAD;
    fill(frags);
    r.writer(ctx, node());
    const Words q = queued();
    ASSERT_EQ(q.size(), 2 * r.headerWords + 300 * r.itemWords);
    const size_t second = r.headerWords + 255 * r.itemWords;
    EXPECT_EQ(pktItems(q[0]), 255u);
    EXPECT_EQ(pktItems(q[second]), 45u);
    EXPECT_EQ(q[second + r.headerWords], r.writer == _NPutPixelList ? 256u & 0xff : frags[256].packed);
    EXPECT_EQ(q.back(), corner(10 + 300, 20));
  }
}

// GL's depth mask is all or nothing: with depth writes off the test stores into the
// scratch surface, and no mask packet is needed for it.
TEST_F(FragmentTest, DepthWritesOffTestIntoTheScratchSurfaceWithoutAMaskPacket) {
  feature(0x10 | 0x800000);
  attr(124, {1});
  fill(row(1));
  _NPutFragmentListAny(ctx, node());
  const Words want = {header(1, 3, kColorSrc | kDepthSrc),
                      kColorPlane,
                      kDepthPlane | kScratchPlane << 16,
                      0,
                      kFirstIns,
                      makeInstruction(UOP_SLESS, kScratchPix, kDepthPix, kZ0, UI_COND),
                      kColorMove | UI_COND,
                      0x100000,
                      0x1000,
                      corner(10, 20)};
  EXPECT_EQ(queued(), want);
}

// The mask packet loads the colour write mask into pr0 and counts the one instruction
// it carries, whatever else is masked; the largest program stays within 15 words.
TEST_F(FragmentTest, MaskPacketAndTheLargestPrograms) {
  struct Row {
    const char* name;
    bool ci;
    uint32_t depthFunction, logicOp;
    uint32_t icnt;
  } rows[] = {
      {"RGBA, NOTEQUAL", false, 5, 3, 1 + 3 + 3 + 1 + 0},
      {"index, NOTEQUAL, OR_INVERTED", true, 5, 13, 1 + 3 + 1 + 2 + 3 + 1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    TearDown();
    SetUp();
    drawBuffers(2);
    alphaBuffer();
    feature(0x10 | 0x400000 | 0x800000 | 0x1000000);
    attr(124, {r.depthFunction});
    attr(132, {0x00ff0f});
    if (r.ci) {
      attr(88, {1});
      attr(128, {1});
      attr(129, {r.logicOp});
      attr(166, {0x3c});
      color.buffer.bitsPerElement = 8;
    }
    fill(row(1), r.ci);
    (r.ci ? _NPutFragmentList8 : _NPutFragmentListAny)(ctx, node());
    const Words q = queued();
    ASSERT_GE(q.size(), 5u);
    const uint32_t mask = r.ci ? 0x3c3c3c : 0x00ff0f;
    EXPECT_EQ(Words(q.begin(), q.begin() + 5),
              (Words{makeHeader(1, 1, 1, SRC_PACKET, 0, CLASS_POINTS), 0, 0x000c0004, mask, 0}));
    ASSERT_GT(q.size(), 5u);
    EXPECT_EQ(pktInstructions(q[5]), r.icnt);
    EXPECT_LE(r.icnt, MAX_UCODE_INSTRUCTIONS);
    // Alpha writes off: no alpha word and no alpha instruction.
    EXPECT_EQ(pktSource(q[5], 1), 0u);
    EXPECT_EQ(q[6], kColorPlane | kExtraPlane1 << 16);
    EXPECT_EQ(q[7], kDepthPlane | kScratchPlane << 16);
    EXPECT_EQ(q.size(), 5 + 4 + r.icnt + 3);
  }
}

TEST_F(FragmentTest, NothingIsSentWhenTheDepthTestNeverPassesOrNoScratchSurface) {
  feature(0x10);
  attr(124, {0});
  fill(row(3));
  _NPutFragmentListAny(ctx, node());
  EXPECT_EQ(zebRecordingQueue().used, 0u);

  TearDown();
  SetUp();
  nHostServices.getBufferSurface = [](GLBuffer*) -> GLBuffer* { return nullptr; };
  feature(0x400000);
  attr(132, {0xff});
  fill(row(3));
  _NPutFragmentListAny(ctx, node());
  EXPECT_EQ(zebRecordingQueue().used, 5u);  // the mask packet alone
}

// The span writer sends through the pipe's own program: its prologue once per packet,
// items behind an open packet of it, the header's count patched.
TEST_F(FragmentTest, SpanWriterAppendsToThePipesProgram) {
  alphaBuffer();
  ASSERT_EQ(build(0x8000, 6), 1);
  const uint32_t lead = slot()->prologueLength;
  zebResetRecordingQueue();
  block()->itemCount = 255;
  std::vector<Frag> frags = row(3);
  frags[1].mask = SPAN_DEPTH_FAILED;
  frags[2].alpha = 2.0f;  // 510: the low byte
  fill(frags);
  _NPutFragmentSpanAny(ctx, node());
  _NPutFragmentSpanAny(ctx, node());
  const Words q = queued();
  ASSERT_EQ(q.size(), lead + 4 * 3);
  EXPECT_EQ(q[0], 4u << 24 | slot()->header);
  EXPECT_EQ(Words(q.begin() + lead, q.begin() + lead + 6),
            (Words{0x100000, 127 * 0x010101u, corner(10, 20), 0x100002, 0xfe * 0x010101u, corner(12, 20)}));
  EXPECT_EQ(block()->itemCount, 4u);
}

// A flat colour and alpha go once per packet: the first vertex's packed colour and the
// current alpha x 255, truncated (NaN gives 0).
TEST_F(FragmentTest, SpanWriterGivesFlatValuesPerPacket) {
  for (float a : {0.5f, std::nanf("")}) {
    SCOPED_TRACE(a);
    TearDown();
    SetUp();
    ASSERT_EQ(build(0x8000, 9), 1);
    ASSERT_EQ(pktSource(slot()->header, 0), SRC_PACKET);
    ASSERT_EQ(pktSource(slot()->header, 1), SRC_PACKET);
    ctx->pipes[0].common.packedColors[0][0] = 0x00c0ffee;
    attrF(53, 3, a);
    zebResetRecordingQueue();
    block()->itemCount = 255;
    fill(row(2));
    _NPutFragmentSpanAny(ctx, node());
    const Words q = queued();
    const uint32_t at = slot()->perPacketPos, lead = slot()->prologueLength + 2;
    ASSERT_EQ(q.size(), lead + 2);
    EXPECT_EQ(q[at], 0x00c0ffeeu);
    EXPECT_EQ(q[at + 1], std::isnan(a) ? 0u : 127 * 0x010101u);
    EXPECT_EQ(Words(q.begin() + lead, q.end()), (Words{corner(10, 20), corner(11, 20)}));
  }
}

// Stage 21 draws once per draw buffer, each time with that buffer's surface in place of
// the first one's in every valid program of the node's group, and puts it back.
TEST_F(FragmentTest, EachDrawBufferGetsThePrimitiveThroughEveryValidProgram) {
  static std::vector<Words> seen;
  seen.clear();
  static NUcodeBlock* b;
  b = block();
  const auto record = [](NContext*, NPipeStage* n) {
    const uint32_t base = n == n->backNode ? 3 : 0;
    Words w;
    for (uint32_t s = base; s < base + 3; ++s) {
      w.push_back(b->ucode[s].surfaces[0]);
      w.push_back(b->ucode[s].prologue[1]);
    }
    w.push_back(b->itemCount);
    seen.push_back(w);
    b->itemCount = 7;  // a packet left open
  };
  drawBuffers(3);
  for (bool back : {false, true}) {
    SCOPED_TRACE(back ? "back" : "front");
    seen.clear();
    const uint32_t base = back ? 3 : 0;
    for (uint32_t s = 0; s < 6; ++s) {
      QxUcode& u = block()->ucode[s];
      u = QxUcode{};
      u.valid = s != base + 1;  // the middle slot of each group is empty
      u.surfaceCount = 1;
      u.surfaces[0] = u.prologue[1] = kDepthPlane | kColorPlane << 16;
    }
    NPipeStage* n = back ? &ctx->pipes[0].back : node();
    const uint8_t list[] = {0, 21, 23, kStageEnd};
    zebInstallStage(23, record);
    _NResolveStageList(ctx, n, 0, 4, list);
    zebClearStageOverrides();
    block()->itemCount = 255;
    n->next[0](ctx, n);
    const uint32_t orig = kDepthPlane | kColorPlane << 16;
    const auto with = [](uint32_t id) { return kDepthPlane | id << 16; };
    ASSERT_EQ(seen.size(), 3u);
    for (uint32_t k = 0; k < 3; ++k) {
      const uint32_t id = k == 0 ? orig : with(k == 1 ? kExtraPlane1 : kExtraPlane2);
      const Words want = {id, id, orig, orig, id, id, 255u};
      EXPECT_EQ(seen[k], want) << k;
    }
    for (uint32_t s = 0; s < 6; ++s) {
      EXPECT_EQ(block()->ucode[s].surfaces[0], orig);
      EXPECT_EQ(block()->ucode[s].prologue[1], orig);
    }
    EXPECT_EQ(block()->itemCount, 255u);
  }
}

// ---- On the board ----

constexpr uint32_t kStencil2nd = kStencilPlane | 0x8000;


// GL's logic operations, s the fragment's index, d the buffer's.
uint32_t glLogic(uint32_t op, uint32_t s, uint32_t d) {
  switch (op) {
    case 0: return 0;
    case 1: return s & d;
    case 2: return s & ~d;
    case 3: return s;
    case 4: return ~s & d;
    case 5: return d;
    case 6: return s ^ d;
    case 7: return s | d;
    case 8: return ~(s | d);
    case 9: return ~(s ^ d);
    case 10: return ~d;
    case 11: return s | ~d;
    case 12: return ~s;
    case 13: return ~s | d;
    case 14: return ~(s & d);
    default: return ~0u;
  }
}

class FragmentBoardTest : public FragmentTest {
 public:
  void SetUp() override {
    FragmentTest::SetUp();
    stencilBuf.init(kStencil2nd);
    unsigned s = 0;
    for (uint32_t region : {kColorPlane, kExtraPlane1, kDepthPlane, kStencilPlane, kScratchPlane, kStipplePlane})
      hw.registers()[REG_SLOT_BASE / 4 + s++] = region & 0x7FFF;
  }
  void run() {
    hw.clearLog();
    const NRecordingQueue& q = zebRecordingQueue();
    hw.runWords(q.words, q.used);
    EXPECT_TRUE(hw.errors().empty()) << hw.errors()[0];
    EXPECT_TRUE(hw.unparsed().empty());
  }
  board::Board hw;
};

// Depth function x depth mask x colour and alpha write masks x one or two draw buffers,
// in RGBA and in colour index with logic operations: each fragment over its own buffer
// contents, the stored values against GL's rules. The stipple pattern in the scratch
// buffer is never touched.
TEST_F(FragmentBoardTest, FragmentsMeetGLsPerFragmentRules) {
  constexpr uint32_t z = 0x800000;
  const uint32_t zbs[8] = {0, 0x100, z - 1, z, z + 1, 0xFFFFFE, 0xFFFFFF, 0x400000};
  struct Mode {
    bool ci;
    uint32_t op;
  };
  const Mode modes[] = {{false, 3}, {true, 3}, {true, 6}, {true, 4}, {true, 8}, {true, 13}, {true, 10}};
  int rows = 0;
  for (const Mode& m : modes)
    for (uint32_t f = 0; f < 8; ++f)
      for (bool depthWrites : {true, false})
        for (bool colourMasked : {false, true})
          for (bool alphaWrites : {true, false})
            for (uint32_t buffers : {1u, 2u}) {
              if (m.ci && !alphaWrites) continue;
              SCOPED_TRACE(testing::Message() << (m.ci ? "index op " : "RGBA op ") << m.op << " depth " << f
                                              << (depthWrites ? "" : " writes off")
                                              << (colourMasked ? " colour masked" : "")
                                              << (alphaWrites ? "" : " alpha off") << " buffers " << buffers);
              TearDown();
              SetUp();
              ++rows;
              feature(0x10 | (depthWrites ? 0 : 0x800000) | (colourMasked ? 0x400000 : 0));
              attr(124, {f});
              drawBuffers(buffers);
              uint32_t mask = 0xffffff;
              if (m.ci) {
                attr(88, {1});
                attr(128, {1});
                attr(129, {m.op});
                color.buffer.bitsPerElement = 8;
                if (colourMasked) attr(166, {0x5a});
                mask = colourMasked ? 0x5a5a5a : 0xffffff;
              } else {
                alphaBuffer();
                if (!alphaWrites) feature(0x1000000);
                if (colourMasked) attr(132, {0x0ff0f0});
                mask = colourMasked ? 0x0ff0f0 : 0xffffff;
              }
              std::vector<Frag> frags;
              for (int l = 0; l < 8; ++l) {
                const uint32_t src = m.ci ? 0x36u + uint32_t(l) : 0x9abcdeu + 0x010101u * uint32_t(l);
                frags.push_back({l, 3, src, 0.25f * float(l & 3), z, SPAN_LIVE, 0});
                const uint32_t dst = m.ci ? (0xc3u - uint32_t(l)) * 0x010101u : 0x123456u;
                hw.writePixel(kColorPlane, l, 3, dst);
                hw.writePixel(kExtraPlane1, l, 3, dst);
                hw.writePixel(kAlphaPlane, l, 3, 0x40);
                hw.writePixel(kDepthPlane, l, 3, zbs[l]);
                hw.writePixel(kScratchPlane, l, 3, 0x777777);
                hw.writePixel(kStipplePlane, l, 3, 0xa5a5a5);
              }
              fill(frags, m.ci);
              (m.ci ? _NPutFragmentList8 : _NPutFragmentListAny)(ctx, node());
              run();
              for (int l = 0; l < 8; ++l) {
                const uint32_t dst = m.ci ? (0xc3u - uint32_t(l)) * 0x010101u : 0x123456u;
                const uint32_t src = m.ci ? frags[size_t(l)].packed * 0x010101u : frags[size_t(l)].packed;
                const bool pass = glCompare(f, z, zbs[l]);
                const uint32_t value = glLogic(m.ci ? m.op : 3, src, dst) & 0xffffff;
                const uint32_t colour = pass ? (value & mask) | (dst & ~mask & 0xffffff) : dst;
                const uint32_t alpha = pass && !m.ci && alphaWrites ? uint32_t(0.25f * float(l & 3) * 255.0f) : 0x40;
                EXPECT_EQ(hw.readPixel(kColorPlane, l, 3), colour) << l;
                EXPECT_EQ(hw.readPixel(kExtraPlane1, l, 3), buffers == 2 ? colour : dst) << l;
                EXPECT_EQ(hw.readPixel(kAlphaPlane, l, 3) & 0xff, alpha) << l;
                EXPECT_EQ(hw.readPixel(kDepthPlane, l, 3), pass && depthWrites ? z : zbs[l]) << l;
                EXPECT_EQ(hw.readPixel(kStipplePlane, l, 3), 0xa5a5a5u) << l;
              }
            }
  EXPECT_GT(rows, 0);
}

// A draw buffer in host memory takes no colour from the board: the packet names no
// colour surface and writes none, the depth test still runs.
TEST_F(FragmentBoardTest, WithoutAColourSurfaceOnlyDepthIsStored) {
  feature(0x4 | 0x10);
  attr(124, {1});
  std::vector<Frag> frags = row(2);
  for (Frag& f : frags) f.x -= 10, f.y = 0, f.z = 0x500000;
  hw.writePixel(kDepthPlane, 0, 0, 0x600000);
  hw.writePixel(kDepthPlane, 1, 0, 0x400000);
  fill(frags);
  _NPutFragmentListAny(ctx, node());
  ASSERT_GT(zebRecordingQueue().used, 4u);
  EXPECT_EQ(zebRecordingQueue().words[1], 0u);
  run();
  EXPECT_EQ(hw.readPixel(kDepthPlane, 0, 0), 0x500000u);
  EXPECT_EQ(hw.readPixel(kDepthPlane, 1, 0), 0x400000u);
}

TEST_F(FragmentBoardTest, StencilValuesLandInTheStencilBuffer) {
  std::vector<Frag> frags = row(6, SPAN_STENCIL_PASSED);
  frags[2].mask = SPAN_STENCIL_FAILED;
  frags[4].mask = SPAN_DEAD;
  for (Frag& f : frags) f.y = 1, f.x -= 10, f.stencil = uint8_t(0x30 + f.x);
  for (int x = 0; x < 6; ++x) hw.writePixel(kStencil2nd, x, 1, 0x0f);
  fill(frags);
  _NPutPixelSpan(ctx, node());
  run();
  for (int x = 0; x < 6; ++x) EXPECT_EQ(hw.readPixel(kStencil2nd, x, 1) & 0xff, x == 4 ? 0x0fu : 0x30u + uint32_t(x)) << x;
}

}  // namespace
