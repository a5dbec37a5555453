/*
 * Runs single fragment stages directly on a hand-filled span and checks what they leave behind.
 * The fixture validates the context, then a test sets attributes or clip rectangles, fills
 * positions, masks and values, and calls run, which hooks captureStage in as the next stage. That
 * stage copies the span's length and mask into the shared `seen`, where a count of 0 calls means
 * the span was dropped. Values such as stencil, alpha or texture coordinates are read from the
 * span itself afterwards. The stencil operation tests add a stencil buffer and can chain the test
 * stage to the update stage.
 */
#include "zeb_fixture.h"

#include <algorithm>
#include <array>

namespace {

// What the stage after the one under test saw.
struct Seen {
  int calls = 0;
  // Starts at -1 so that a stage that was never reached differs from one that got an empty span.
  int32_t length = -1;
  std::vector<uint8_t> mask;
};
Seen seen;

void captureStage(NContext*, NPipeStage* node) {
  const NSpan& s = node->pCommonPipeData->span;
  ++seen.calls;
  seen.length = s.length;
  // The clamp keeps the copy within kSpanEntries and turns a negative length into an empty mask,
  // while seen.length above keeps the raw value for the test to check.
  seen.mask.assign(s.pMask, s.pMask + std::clamp<int32_t>(s.length, 0, kSpanEntries));
}

// Packs a corner with y in the high half and x in the low half. The mask keeps the sign bits of a
// negative x out of y: x = -16 becomes 0xfff0, which reads back unsigned as 65520.
uint32_t rectWord(int32_t x, int32_t y) { return (uint32_t(y) << 16) | (uint32_t(x) & 0xffff); }

// Base of the stage tests. `node` and `span` point into pipe 0 itself, so tests write stage inputs
// and read stage outputs in place, without copies.
class FragStageTest : public ZebTest {
 protected:
  void SetUp() override {
    ZebTest::SetUp();
    _NValidate(ctx, ctx->d.dirty);
    node = &ctx->pipes[0].front;
    span = &node->pCommonPipeData->span;
    seen = Seen{};
  }
  // Runs stage `proc` of id `id` on the span as filled, the capture stage after it.
  void run(int id, NStageProc proc) {
    // Cleared for each run, so seen.calls counts this run alone and a dropped span leaves it at 0.
    seen = Seen{};
    // A stage hands on through the `next` entry of its own id. When stages are chained, `id` must
    // therefore be that of the last one, while `proc` is the first.
    node->next[id] = captureStage;
    proc(ctx, node);
  }
  // A horizontal run of n live fragments from (x, y).
  void fillRun(int32_t x, int32_t y, int32_t n) {
    // Only entry 0 of the positions is written: fragment i of a run lies at x + i on the same row.
    // Entries from n on keep their old values, which some tests use to catch writes past the end.
    span->pX[0] = x;
    span->pY[0] = y;
    span->length = n;
    std::fill(span->pMask, span->pMask + n, SPAN_LIVE);
  }
  // An x/y list of live fragments.
  void fillList(const std::vector<std::pair<int32_t, int32_t>>& xy) {
    // Unlike fillRun, each fragment has its own x and y here, as the points variant of the clip
    // stage needs.
    span->length = int32_t(xy.size());
    for (size_t i = 0; i < xy.size(); ++i) {
      span->pX[i] = xy[i].first;
      span->pY[i] = xy[i].second;
      span->pMask[i] = SPAN_LIVE;
    }
  }
  // Clip rectangles as x0, y0, x1, y1 relative to the draw buffer.
  void setClips(const std::vector<std::array<int32_t, 4>>& rects) {
    clipWords.clear();
    for (const auto& r : rects) {
      clipWords.push_back(rectWord(r[0], r[1]));
      clipWords.push_back(rectWord(r[2], r[3]));
    }
    // data() of an empty vector may be null, so an empty list passes a real pointer along with its
    // count of 0.
    static const uint32_t kNone[2] = {0, 0};
    N_SetClipRects(int(rects.size()), rects.empty() ? kNone : clipWords.data());
  }
  void moveWindow(int32_t x, int32_t y) {
    drawBuffer.xOrigin = x;
    drawBuffer.yOrigin = y;
  }
  NPipeStage* node = nullptr;
  NSpan* span = nullptr;
  std::vector<uint32_t> clipWords;
};

std::vector<uint8_t> bytes(std::initializer_list<int> v) { return {v.begin(), v.end()}; }

// --- clip ----------------------------------------------------------------------------------

struct ClipCase {
  const char* name;
  std::vector<std::array<int32_t, 4>> rects;
  std::array<int32_t, 2> origin;
  int32_t x, y, n;
  std::vector<int> deadBefore;  // fragments already dead on entry
  // 0 when the stage drops the span, in which case `mask` is not compared. Otherwise the size of
  // `mask` is also the expected span length.
  int calls;
  std::vector<uint8_t> mask;    // what the next stage sees
};

TEST_F(FragStageTest, ClipRunLayouts) {
  // Maximum corners are exclusive: with rectangles ending at 12 and starting at 14, a run from 10
  // keeps 10, 11, 14 and 15. Dead fragments at the end shorten the span, including one dead on
  // entry, but leading ones stay, since dropping them would move the start. With the origin at
  // 100, 50 the rectangle covers columns 100 to 102, so of 99 to 103 the first is dead and the
  // last is trimmed, leaving length 4.
  const ClipCase cases[] = {
      {"inside one rectangle, mask untouched", {{0, 0, 640, 480}}, {0, 0}, 10, 5, 4, {1, 2}, 1,
       bytes({1, 0, 0, 1})},
      {"two rectangles side by side, gap dies", {{0, 0, 12, 10}, {14, 0, 30, 10}}, {0, 0}, 10, 5,
       6, {}, 1, bytes({1, 1, 0, 0, 1, 1})},
      {"last three clipped: length lowered", {{0, 0, 13, 10}}, {0, 0}, 10, 5, 6, {}, 1,
       bytes({1, 1, 1})},
      {"dead inside, clipped after: trimmed to the last live", {{0, 0, 14, 10}}, {0, 0}, 10, 5,
       6, {3}, 1, bytes({1, 1, 1})},
      {"all clipped: dropped", {{0, 0, 5, 10}}, {0, 0}, 10, 5, 4, {}, 0, {}},
      {"rectangle on other rows only: dropped", {{0, 6, 640, 480}}, {0, 0}, 10, 5, 4, {}, 0, {}},
      {"empty clip list: dropped", {}, {0, 0}, 10, 5, 4, {}, 0, {}},
      {"leading clipped fragments stay in the span", {{12, 0, 640, 480}}, {0, 0}, 10, 5, 4, {},
       1, bytes({0, 0, 1, 1})},
      {"rectangles relative to the window origin", {{0, 0, 3, 2}}, {100, 50}, 99, 51, 5, {}, 1,
       bytes({0, 1, 1, 1})},
      {"row below the rectangle's exclusive bottom", {{0, 0, 640, 51}}, {0, 0}, 10, 51, 2, {}, 0,
       {}},
      {"x is the word's low half unsigned", {{-16, 0, 640, 480}}, {0, 0}, 0, 5, 2, {}, 0, {}},
  };
  for (const ClipCase& k : cases) {
    SCOPED_TRACE(k.name);
    moveWindow(k.origin[0], k.origin[1]);
    setClips(k.rects);
    fillRun(k.x, k.y, k.n);
    // Must follow fillRun, which marks the whole run live.
    for (int d : k.deadBefore) span->pMask[d] = SPAN_DEAD;
    run(83, _NSpanClipRun);
    EXPECT_EQ(seen.calls, k.calls);
    if (k.calls) {
      EXPECT_EQ(seen.length, int32_t(k.mask.size()));
      EXPECT_EQ(seen.mask, k.mask);
    }
  }
}

struct ListCase {
  const char* name;
  std::vector<std::array<int32_t, 4>> rects;
  std::vector<std::pair<int32_t, int32_t>> xy;
  int calls;
  std::vector<uint8_t> mask;
};

TEST_F(FragStageTest, ClipListLayouts) {
  // Each point is tested by its own x and y. In the gap case (6, 6) lies outside both rectangles,
  // one ending before column 6 and the other starting at 7. In the stacked case (3, 9) belongs to
  // the upper rectangle and (3, 10) to the lower, so no row is lost where they meet.
  const ListCase cases[] = {
      {"line inside", {{0, 0, 640, 480}}, {{5, 5}, {6, 6}, {7, 7}}, 1, bytes({1, 1, 1})},
      {"line across a gap", {{0, 0, 6, 20}, {7, 0, 20, 20}}, {{4, 4}, {5, 5}, {6, 6}, {7, 7}}, 1,
       bytes({1, 1, 0, 1})},
      {"diagonal leaving at its end: trimmed", {{0, 0, 6, 6}}, {{4, 4}, {5, 5}, {6, 6}, {7, 7}},
       1, bytes({1, 1})},
      {"vertical line over two stacked rectangles", {{0, 0, 640, 10}, {0, 10, 640, 20}},
       {{3, 8}, {3, 9}, {3, 10}, {3, 11}}, 1, bytes({1, 1, 1, 1})},
      {"rows inside, columns apart: no candidate", {{20, 0, 640, 480}}, {{4, 4}, {5, 4}}, 0, {}},
      {"single point outside", {{0, 0, 10, 10}}, {{10, 3}}, 0, {}},
      {"single point on the minimum corner", {{2, 3, 10, 10}}, {{2, 3}}, 1, bytes({1})},
  };
  for (const ListCase& k : cases) {
    SCOPED_TRACE(k.name);
    setClips(k.rects);
    fillList(k.xy);
    // The points variant hands on through the same entry, 83, as the run variant.
    run(83, _NSpanClipPoints);
    EXPECT_EQ(seen.calls, k.calls);
    if (k.calls) {
      // The captured mask is as long as the span, so this comparison checks the trimming too.
      EXPECT_EQ(seen.mask, k.mask);
    }
  }
}

// --- alpha, depth and stencil functions ------------------------------------------------------

// GL's functions NEVER .. ALWAYS: does the incoming value pass when it lies below, equal to and
// above what it is compared with?
constexpr bool kPasses[8][3] = {
    {false, false, false}, {true, false, false}, {false, true, false}, {true, true, false},
    {false, false, true},  {true, false, true},  {false, true, true},  {true, true, true},
};
const char* const kFunctionNames[8] = {"NEVER",   "LESS",     "EQUAL",  "LEQUAL",
                                       "GREATER", "NOTEQUAL", "GEQUAL", "ALWAYS"};

TEST_F(FragStageTest, AlphaTestFunctions) {
  const uint32_t ref[2] = {0, W(0.5f)};
  for (int f = 0; f < 8; ++f) {
    SCOPED_TRACE(kFunctionNames[f]);
    // The first word is the function index, the second the reference 0.5. The alphas 0.25, 0.5 and
    // 0.75 below match the three columns of kPasses.
    uint32_t words[2] = {uint32_t(f), ref[1]};
    N_SetAttr(122, words);
    fillRun(0, 0, 4);
    const float alpha[4] = {0.25f, 0.5f, 0.75f, 0.5f};
    std::copy(alpha, alpha + 4, span->pAlpha);
    // Its alpha equals the reference, so EQUAL or ALWAYS would pass it if the stage ignored the
    // incoming mask.
    span->pMask[3] = SPAN_DEAD;
    run(85, alphaTestProcs[f]);
    ASSERT_EQ(seen.calls, 1);  // NEVER clears the mask but still runs the next stage
    for (int i = 0; i < 3; ++i) EXPECT_EQ(seen.mask[i], kPasses[f][i] ? 1 : 0) << i;
    EXPECT_EQ(seen.mask[3], 0);
  }
}

TEST_F(FragStageTest, DepthTestFunctions) {
  // Unsigned comparison: 0x800000 lies above 0x7fffff.
  const uint32_t z[3] = {0x7ffffe, 0x7fffff, 0x800000};
  for (int f = 0; f < 8; ++f) {
    SCOPED_TRACE(kFunctionNames[f]);
    fillRun(0, 0, 9);
    // Nine fragments combine the three depths with three incoming mask codes: 0 to 2 passed the
    // stencil test, 3 to 5 are plain live, 6 to 8 failed the stencil test.
    for (int i = 0; i < 9; ++i) {
      span->pZ[i] = z[i % 3];
      span->pDstZ[i] = 0x7fffff;
      span->pMask[i] = i < 3 ? SPAN_STENCIL_PASSED : i < 6 ? SPAN_LIVE : SPAN_STENCIL_FAILED;
    }
    run(88, depthTestProcs[f]);
    ASSERT_EQ(seen.calls, 1);
    for (int i = 0; i < 3; ++i) {
      bool pass = kPasses[f][i];
      // A depth failure after a stencil pass gets its own code, because the stencil update picks
      // its operation by that code. A plain live fragment just dies, and one that failed the
      // stencil test keeps its code whatever its depth.
      EXPECT_EQ(seen.mask[i], pass ? SPAN_STENCIL_PASSED : SPAN_DEPTH_FAILED) << i;
      EXPECT_EQ(seen.mask[i + 3], pass ? SPAN_LIVE : SPAN_DEAD) << i;
      EXPECT_EQ(seen.mask[i + 6], SPAN_STENCIL_FAILED) << i;
    }
  }
}

TEST_F(FragStageTest, StencilTestFunctions) {
  // The reference 5 below, equal to and above the stored 6, 5, 4.
  for (int f = 0; f < 8; ++f) {
    SCOPED_TRACE(kFunctionNames[f]);
    // Function, reference and value mask, in that order.
    const uint32_t func[3] = {uint32_t(f), 5, 0xf};
    N_SetAttr(119, func);
    fillRun(0, 0, 4);
    const uint8_t stored[4] = {6, 5, 4, 0};
    std::copy(stored, stored + 4, span->pDstStencil);
    // A marker that differs from the reference shows which entries the stage writes.
    std::fill(span->pStencilOut, span->pStencilOut + 4, 0xee);
    span->pMask[3] = SPAN_DEAD;
    run(86, _NSpanStencilTest);
    ASSERT_EQ(seen.calls, 1);
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(seen.mask[i], kPasses[f][i] ? SPAN_STENCIL_PASSED : SPAN_STENCIL_FAILED) << i;
      // The test stage writes the reference to the output whether the fragment passes or fails.
      EXPECT_EQ(span->pStencilOut[i], 5) << i;
    }
    EXPECT_EQ(seen.mask[3], SPAN_DEAD);
    EXPECT_EQ(span->pStencilOut[3], 0xee);  // dead fragments are not preset
  }
}

TEST_F(FragStageTest, StencilValueMaskAppliesToBothSides) {
  const uint32_t func[3] = {2, 3, 0x3};  // EQUAL, reference 3, value mask 3
  N_SetAttr(119, func);
  fillRun(0, 0, 3);
  const uint8_t stored[3] = {7, 0xb, 6};
  std::copy(stored, stored + 3, span->pDstStencil);
  run(86, _NSpanStencilTest);
  // Under mask 3 the stored 7 and 0xb both become 3 and equal the reference, while 6 becomes 2 and
  // fails. The literal codes also pin the values of the stencil-passed and stencil-failed marks.
  EXPECT_EQ(seen.mask, bytes({0x0f, 0x0f, 2}));
}

// --- stencil operations ---------------------------------------------------------------------

class StencilOpTest : public FragStageTest {
 protected:
  void SetUp() override {
    FragStageTest::SetUp();
    stencil.kindCode = 0x200;
    stencil.bitsPerElement = 4;
    GLBuffer* list[] = {&stencil};
    N_SetBuffers(1, list);
    N_SetAttrWord(118, 1);
  }
  // Validates the operations (stencil-fail, depth-fail, depth-pass) into the table.
  void setOps(uint32_t fail, uint32_t depthFail, uint32_t depthPass, uint32_t writeMask) {
    // The attribute takes the depth-pass operation before the depth-fail one, the reverse of this
    // function's parameters.
    const uint32_t ops[3] = {fail, depthPass, depthFail};
    N_SetAttr(120, ops);
    N_SetAttrWord(135, writeMask);
    // The fragment bit is added so that the operations are validated whatever bits are pending.
    // Calling a stage directly does not validate.
    _NValidate(ctx, ctx->d.dirty | NDIRTY_FRAGMENT);
  }
  GLBuffer stencil{};
};

TEST_F(StencilOpTest, OperationsOnAFourBitStencil) {
  // Destinations 0, 14, 15, each under write masks 0xf, 0x5 and 0; the reference is 9.
  struct Row {
    const char* name;
    uint32_t op;
    // Indexed 3 * destination + mask. Bits outside the write mask keep the destination: INVERT of
    // 14 gives 1, so under mask 0x5 the result is (14 & 0xa) | (1 & 0x5) = 0xb.
    uint8_t out[9];
  };
  const Row rows[] = {
      {"KEEP", 0, {0x0, 0x0, 0x0, 0xe, 0xe, 0xe, 0xf, 0xf, 0xf}},
      {"ZERO", 1, {0x0, 0x0, 0x0, 0x0, 0xa, 0xe, 0x0, 0xa, 0xf}},
      {"REPLACE", 2, {0x9, 0x1, 0x0, 0x9, 0xb, 0xe, 0x9, 0xb, 0xf}},
      {"INCR saturates", 3, {0x1, 0x1, 0x0, 0xf, 0xf, 0xe, 0xf, 0xf, 0xf}},
      {"DECR", 4, {0x0, 0x0, 0x0, 0xd, 0xf, 0xe, 0xe, 0xe, 0xf}},
      {"INVERT", 5, {0xf, 0x5, 0x0, 0x1, 0xb, 0xe, 0x0, 0xa, 0xf}},
  };
  const uint8_t dst[3] = {0, 14, 15};
  const uint32_t masks[3] = {0xf, 0x5, 0};
  const uint32_t func[3] = {7, 9, 0xf};  // ALWAYS: every fragment takes the depth-pass operation
  N_SetAttr(119, func);
  for (const Row& r : rows) {
    for (int m = 0; m < 3; ++m) {
      SCOPED_TRACE(testing::Message() << r.name << " write mask " << masks[m]);
      setOps(0, 0, r.op, masks[m]);
      fillRun(0, 0, 3);
      std::copy(dst, dst + 3, span->pDstStencil);
      // The test stage, id 86, hands on to the update, whose own entry 87 gets the capture stage
      // from run. Each value therefore passes through both stages before it is checked.
      node->next[86] = _NSpanStencilUpdate;
      run(87, _NSpanStencilTest);
      ASSERT_EQ(seen.calls, 1);
      for (int d = 0; d < 3; ++d)
        EXPECT_EQ(span->pStencilOut[d], r.out[3 * d + m]) << "destination " << int(dst[d]);
    }
  }
}

TEST_F(StencilOpTest, EightBitEdges) {
  // Has to precede setOps, so that its validation sees the new stencil depth.
  stencil.bitsPerElement = 8;
  struct Row {
    const char* name;
    uint32_t op, mask;
    uint8_t dst, out;
  } rows[] = {
      {"INCR on 255 gives the write mask", 3, 0xff, 255, 0xff},
      {"DECR on 0 gives 0", 4, 0xff, 0, 0},
      {"INVERT under 0x0f", 5, 0x0f, 0x05, 0x0a},
      {"INCR carries through 0x0f", 3, 0xff, 0x0f, 0x10},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    setOps(0, 0, r.op, r.mask);
    fillRun(0, 0, 1);
    // The update runs alone here, so the code the test stage would leave is written by hand.
    // INVERT of 0x05 then gives 0xfa, of which the mask 0x0f lets 0x0a through.
    span->pMask[0] = SPAN_STENCIL_PASSED;
    span->pDstStencil[0] = r.dst;
    run(87, _NSpanStencilUpdate);
    EXPECT_EQ(span->pStencilOut[0], r.out);
  }
}

TEST_F(StencilOpTest, MaskCodeChoosesTheOperation) {
  setOps(1, 5, 3, 0xf);  // fail ZERO, depth-fail INVERT, depth-pass INCR
  const uint8_t codes[5] = {SPAN_DEAD, SPAN_LIVE, SPAN_STENCIL_FAILED, SPAN_DEPTH_FAILED,
                            SPAN_STENCIL_PASSED};
  fillRun(0, 0, 5);
  std::copy(codes, codes + 5, span->pMask);
  // All five start from 5, so only the mask code can make the results differ: ZERO gives 0 for the
  // stencil failure, INVERT gives 5 ^ 0xf = 10 for the depth failure, and INCR gives 6 for the
  // pass.
  std::fill(span->pDstStencil, span->pDstStencil + 5, 5);
  run(87, _NSpanStencilUpdate);
  ASSERT_EQ(seen.calls, 1);
  EXPECT_EQ(std::vector<uint8_t>(span->pStencilOut, span->pStencilOut + 5),
            bytes({0, 0, 0, 10, 6}));
  // None of the five codes, DEAD and LIVE included, may count as an abort.
  EXPECT_EQ(nLib.abortCount, 0u);
}

TEST_F(StencilOpTest, FailedFragmentTakesTheFailOperation) {
  // LESS, reference 3, mask 0xf: a stored 5 passes, a stored 3 fails; INCR on fail, KEEP on pass.
  const uint32_t func[3] = {1, 3, 0xf};
  N_SetAttr(119, func);
  setOps(3, 0, 0, 0xf);
  fillRun(0, 0, 2);
  span->pDstStencil[0] = 5;
  span->pDstStencil[1] = 3;
  node->next[86] = _NSpanStencilUpdate;
  run(87, _NSpanStencilTest);
  EXPECT_EQ(seen.mask, bytes({SPAN_STENCIL_PASSED, SPAN_STENCIL_FAILED}));
  // KEEP has to bring back the stored 5, although the test stage has put the reference 3 in this
  // entry.
  EXPECT_EQ(span->pStencilOut[0], 5);
  EXPECT_EQ(span->pStencilOut[1], 4);
}

TEST_F(StencilOpTest, FixedRowsRunTestAndUpdateInAList) {
  const uint32_t func[3] = {1, 3, 0xf};  // LESS, reference 3
  N_SetAttr(119, func);
  setOps(4, 0, 3, 0xf);  // DECR on fail, INCR on pass
  const uint8_t list[] = {0, 86, 87, kStageEnd};
  // Fills the `next` entries from the list instead of through run. The chain is then entered at
  // next[0], and as no capture stage is hooked in, the results are read from the span.
  _NResolveStageList(ctx, node, 0, 4, list);
  fillRun(0, 0, 2);
  span->pDstStencil[0] = 5;
  span->pDstStencil[1] = 3;
  node->next[0](ctx, node);
  // The reference 3 is less than the stored 5, so that fragment passes and is raised to 6. It is
  // not less than 3, so the other fails and is lowered to 2.
  EXPECT_EQ(span->pStencilOut[0], 6);
  EXPECT_EQ(span->pStencilOut[1], 2);
}

// --- interpolation --------------------------------------------------------------------------

TEST_F(FragStageTest, InterpolationForwardsAndReversed) {
  NSpanSetup setup{};
  // The interpolation stages take their start values and steps from this record, so it has to be
  // in place before the first run.
  node->pCommonPipeData->spanSetup = &setup;
  setup.count = 4;
  setup.dAdx = 0.25f;
  setup.dsdx = 1.0f;
  setup.dtdx = -2.0f;
  setup.dqdx = 0.5f;
  setup.startA = 0.0f;
  setup.startS = 10.0f;
  setup.startT = 0.0f;
  setup.startQ = 1.0f;
  struct Stage {
    int id;
    NStageProc proc;
  } stages[] = {{77, _NSpanInterpAlpha}, {80, _NSpanInterpTexST}, {81, _NSpanInterpTexQ}};
  for (int reverse : {0, 1}) {
    SCOPED_TRACE(reverse ? "reversed" : "forwards");
    setup.reverse = reverse;
    fillRun(0, 0, 4);
    // Entries past the count stay as they were.
    span->pAlpha[4] = span->pS[4] = span->pT[4] = span->pQ[4] = -7.0f;
    // Each stage fills its own arrays, so all three can run on one span before anything is
    // compared.
    for (const Stage& s : stages) {
      run(s.id, s.proc);
      EXPECT_EQ(seen.calls, 1);
    }
    for (int k = 0; k < 4; ++k) {
      int e = reverse ? 3 - k : k;  // entry of the k-th fragment in traversal order
      // Reversed, the start value lands in entry 3 and entry 0 gets the last one, 0.75. Exact
      // comparison works because these starts and steps have no rounding error in binary.
      EXPECT_EQ(span->pAlpha[e], 0.25f * float(k)) << k;
      EXPECT_EQ(span->pS[e], 10.0f + float(k)) << k;
      EXPECT_EQ(span->pT[e], -2.0f * float(k)) << k;
      EXPECT_EQ(span->pQ[e], 1.0f + 0.5f * float(k)) << k;
    }
    EXPECT_EQ(span->pAlpha[4], -7.0f);
    EXPECT_EQ(span->pS[4], -7.0f);
    EXPECT_EQ(span->pT[4], -7.0f);
    EXPECT_EQ(span->pQ[4], -7.0f);
  }
}

TEST_F(FragStageTest, InterpolationAccumulatesOverAFullSpan) {
  NSpanSetup setup{};
  node->pCommonPipeData->spanSetup = &setup;
  setup.count = kSpanEntries;
  setup.startA = 0.1f;
  setup.dAdx = 0.1f;
  fillRun(0, 0, kSpanEntries);
  run(77, _NSpanInterpAlpha);
  float a = 0.1f;
  bool differsFromProduct = false;
  for (int k = 0; k < kSpanEntries; ++k) {
    // Compared exactly with a running sum, so the stage has to add the step once per fragment.
    // Computing start + k x step would round differently.
    ASSERT_EQ(span->pAlpha[k], a) << k;
    // Records that the two ways of computing really differ somewhere in the span; without that,
    // the loop could not tell them apart.
    differsFromProduct |= a != 0.1f + float(k) * 0.1f;
    a += 0.1f;
  }
  EXPECT_TRUE(differsFromProduct);  // the sum is not start + k x step
}

TEST_F(FragStageTest, FlatAlphaFromTheFirstColourEntry) {
  // Component 3 of a colour is its alpha. The second entry gets another value so that reading the
  // wrong vertex shows.
  node->pCommonPipeData->vertexColors[0][3] = 0.375f;
  node->pCommonPipeData->vertexColors[1][3] = 0.875f;
  fillRun(0, 0, 5);
  span->pAlpha[5] = -1.0f;
  run(77, _NSpanFlatAlpha);
  EXPECT_EQ(seen.calls, 1);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(span->pAlpha[i], 0.375f) << i;
  EXPECT_EQ(span->pAlpha[5], -1.0f);
}

// --- polygon stipple -------------------------------------------------------------------------

TEST_F(FragStageTest, PolygonStippleAnchoredToTheWindow) {
  // Pattern row r has only column r set: window pixel (wx, wy) is drawn when wx % 32 == wy % 32.
  uint32_t rows[32];
  for (int r = 0; r < 32; ++r) {
    uint8_t b[4] = {0, 0, 0, 0};
    // Columns run from the top bit of the first byte: row 10 sets 0x20 in byte 1. Copying the
    // bytes into the word keeps this layout on any byte order.
    b[r >> 3] = uint8_t(0x80 >> (r & 7));
    std::memcpy(&rows[r], b, 4);
  }
  N_SetAttr(95, rows);
  struct Case {
    const char* name;
    int32_t originX, originY;
  } cases[] = {{"window at the screen origin", 0, 0}, {"window off the 32-pixel grid", 13, 7}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    moveWindow(k.originX, k.originY);
    // Row 40 lies beyond the 32 pattern rows, so it also checks that the pattern repeats
    // vertically, as row 8.
    for (int32_t wy : {5, 40}) {
      // Window rows count up from the bottom; screen rows grow downward.
      int32_t sy = k.originY + kFixtureHeight - 1 - wy;
      // Starting at the window's left edge makes fragment i window column i, and 64 of them cover
      // the pattern twice.
      fillRun(k.originX, sy, 64);
      // Row 40 would draw columns 8 and 40. Killing fragment 40 leaves only column 8, which is why
      // `drawn` below compares wx without wrapping it.
      span->pMask[32 + wy % 32] = SPAN_DEAD;  // a dead fragment stays dead
      run(84, _NSpanPolygonStipple);
      ASSERT_EQ(seen.calls, 1);
      for (int32_t wx = 0; wx < 64; ++wx) {
        bool drawn = wx == wy % 32;
        EXPECT_EQ(seen.mask[wx], drawn ? 1 : 0) << "window " << wx << ", " << wy;
      }
    }
  }
}

// --- destination reads and the request operation ----------------------------------------------

TEST_F(FragStageTest, ReadDestWithoutAlphaBufferKeepsAlphaOne) {
  node->feature = 0x1 | 0x8 | 0x2000;
  fillRun(0, 0, 8);
  run(72, _NSpanReadDest);
  EXPECT_EQ(seen.calls, 1);
  // Checks the whole array and not just the 8 fragments of the span.
  for (int i = 0; i < kSpanEntries; ++i) ASSERT_EQ(span->pDstAlpha[i], 1.0f) << i;
  // Even an empty span has to be handed on, exactly once.
  span->length = 0;
  run(74, _NSpanReadDestDepth);
  EXPECT_EQ(seen.calls, 1);
}

NPipeStage* opNode = nullptr;
int opCalls = 0;
void rowConversion(NContext*, NPipeStage* node) {
  opNode = node;
  // Adds 1 when called before the capture stage and 100 when called after it, so a total of 1
  // proves both a single call and the right order. This relies on run having cleared `seen`.
  opCalls += seen.calls == 0 ? 1 : 100;  // runs before the next stage
}

TEST_F(FragStageTest, RequestOperationRunsThePixelProcFirst) {
  ctx->pixelRequest->pixelProc = rowConversion;
  run(104, _NPixelCallOpStage);
  EXPECT_EQ(opCalls, 1);
  EXPECT_EQ(opNode, node);
  EXPECT_EQ(seen.calls, 1);
}

}  // namespace
