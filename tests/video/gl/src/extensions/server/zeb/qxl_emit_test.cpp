// Stage and blend emitters: the words of the cases that matter, and the invariants of
// their tables.
#include <set>

#include "qxl_fixture.h"

namespace {

using Words = std::vector<uint32_t>;
// Operand numbers handed to the emitters. The expected words are written I(op, a, b, d, bits),
// both sources before the destination, and I() puts them in the order makeInstruction takes.
constexpr uint32_t pr0 = QXU_pr0, pr1 = QXU_pr1, P4 = 4, P5 = 5, P6 = 6, P7 = 7;
constexpr uint32_t Z = QXU_zero, O = QXU_ones, rgb0 = QXU_rgb0, rgb1 = QXU_rgb1, z0 = QXU_z0;
// C27 goes in as an emitter's last argument when its words must depend on an earlier test, and
// then shows up in the words it emits. It also appears in rows that pass 0: the word after a carry
// or compare, such as the move of ones that clamps a sum, is conditional by itself.
constexpr uint32_t C27 = UI_COND, C20 = UI_COMBINE;

// One emitter call and all it may leave behind: the words, the logged text and, through that text,
// the abort count.
struct EmitRow {
  const char* name;
  // A plain function pointer, so a row's lambda can't capture; operands have to be constants or
  // literals.
  void (*emit)(QxUcode*);
  // The complete program, not a prefix. An empty list demands that nothing was emitted.
  Words words;
  // Text that has to occur in the log. Starting it with INVALID also demands one abort; null
  // demands that the saturating add logged no warning.
  const char* message = nullptr;
};

// NOTEQUAL has no single-word form here: XOR leaves zero only for equal values, and the next word
// asks whether that is greater than zero. Values 5 and 6 give 3, which passes; 5 and 5 give 0,
// which fails. A saturating add under a condition first copies the destination to pr1, because the
// plain add overwrites P4 and the carry word still needs the old value. The carry word writes to
// Z, so just its outcome counts, and the last word then moves ones into P4.
const EmitRow kEmitRows[] = {
    {"AlphaAlwaysCompareZeroWithZero", [](QxUcode* s) { _qxuAlphaTest(s, 7, rgb1, z0, pr0, 0); },
     {0x000aa009}},
    {"AlphaNeverComparesConstants", [](QxUcode* s) { _qxuAlphaTest(s, 0, rgb1, z0, pr0, 0); },
     {I(UOP_EQUAL, Z, O, pr0)}},
    {"AlphaNotEqualXorThenGreater", [](QxUcode* s) { _qxuAlphaTest(s, 5, rgb1, z0, pr1, 0); },
     {I(UOP_XOR, rgb1, z0, pr1), I(UOP_GREATER, pr1, Z, pr1)}},
    {"AlphaOutOfRangeEmitsNothing", [](QxUcode* s) { _qxuAlphaTest(s, 8, rgb1, z0, pr1, 0); }, {}},
    {"DepthLessOneStoreWord", [](QxUcode* s) { _qxuDepthTest(s, 1, z0, P5, P5, pr0, C27); },
     {I(UOP_SLESS, z0, P5, P5, C27)}},
    // NEVER compares two constants: a depth buffer of all ones cannot make it pass.
    {"DepthNeverComparesConstants", [](QxUcode* s) { _qxuDepthTest(s, 0, z0, P5, P5, pr0, 0); },
     {I(UOP_MOVE, P5, 0, pr0), I(UOP_SEQUAL, Z, O, pr0)}},
    {"DepthNotEqualThreeWords", [](QxUcode* s) { _qxuDepthTest(s, 5, z0, P5, pr1, pr0, C27); },
     {I(UOP_XOR, z0, P5, pr0, C27), I(UOP_SGREATER, pr0, Z, pr0, C27), I(UOP_MOVE, z0, 0, pr1, C27)}},
    {"DepthAlwaysStoresWhole", [](QxUcode* s) { _qxuDepthTest(s, 7, z0, P5, P5, pr0, 0); },
     {I(UOP_SEQUAL, z0, z0, P5)}},
    {"DepthNotLessIsGequal", [](QxUcode* s) { _qxuDepthNotTest(s, 1, z0, P5, pr0, pr0, 0); },
     {I(UOP_SGEQUAL, z0, P5, pr0)}},
    {"DepthNotNeverIsAlways", [](QxUcode* s) { _qxuDepthNotTest(s, 0, z0, P5, pr0, pr0, 0); },
     {I(UOP_SEQUAL, z0, z0, pr0)}},
    {"StencilLessMasksThenCompares",
     [](QxUcode* s) { _qxuStencilTest(s, 1, P4, P6, P5, pr0, pr1, 0); },
     {I(UOP_AND, P4, P5, pr1), I(UOP_AND, P6, P5, pr0), I(UOP_SLESS, pr0, pr1, pr0)}},
    {"StencilNotEqualLeavesDifference",
     [](QxUcode* s) { _qxuStencilTest(s, 5, P4, P6, P5, pr0, pr1, 0); },
     {I(UOP_AND, P4, P5, pr1), I(UOP_AND, P6, P5, pr0), I(UOP_XOR, pr0, pr1, pr0),
      I(UOP_SGREATER, pr0, Z, pr1)}},
    {"StencilNotAlwaysNeverPasses",
     [](QxUcode* s) { _qxuStencilNotTest(s, 7, P4, P6, P5, pr0, pr1, 0); },
     {I(UOP_AND, P4, P5, pr1), I(UOP_AND, P6, P5, pr0), I(UOP_SEQUAL, Z, O, pr0)}},
    {"StencilBadFunctionAborts", [](QxUcode* s) { _qxuStencilTest(s, 8, P4, P6, P5, pr0, pr1, 0); },
     {}, "INVALID STENCIL COMPARISON SYMBOLIC CONSTANT\n"},
    {"StencilKeepNoWord", [](QxUcode* s) { _qxuStencilUpdate(s, 0, P6, P4, z0, 0); }, {}},
    {"StencilIncrementAddsOne", [](QxUcode* s) { _qxuStencilUpdate(s, 3, P6, P4, z0, C27); },
     {I(UOP_ADD, P4, z0, P4, C27)}},
    {"StencilReplaceStoresReference", [](QxUcode* s) { _qxuStencilUpdate(s, 2, P6, P4, z0, 0); },
     {I(UOP_MOVE, P6, 0, P4)}},
    {"StencilBadUpdateAborts", [](QxUcode* s) { _qxuStencilUpdate(s, 6, P6, P4, z0, 0); }, {},
     "INVALID STENCIL UPDATE SYMBOLIC CONSTANT\n"},
    {"LogicNoopStillOneWord", [](QxUcode* s) { _qxuLogicOp(s, 5, rgb0, P4, pr0, pr1, 0); },
     {I(UOP_MOVE, P4, 0, P4)}},
    {"LogicNandTwoWords", [](QxUcode* s) { _qxuLogicOp(s, 14, rgb0, P4, pr0, pr1, 0); },
     {I(UOP_AND, rgb0, P4, pr0), I(UOP_NOT, pr0, 0, P4)}},
    {"LogicSaturatingAddConditional", [](QxUcode* s) { _qxuLogicOp(s, 16, rgb0, P4, pr0, pr1, C27); },
     {I(UOP_MOVE, P4, 0, pr1, C27), I(UOP_ADD, rgb0, P4, P4, C27),
      I(UOP_ADDC, rgb0, pr1, Z, C27 | C20), I(UOP_MOVE, O, 0, P4, C27)}},
    {"LogicSaturatingAddChecksOperands",
     [](QxUcode* s) { _qxuLogicOp(s, 16, P4, P4, pr0, pr1, 0); },
     {I(UOP_ADDC, P4, P4, P4), I(UOP_MOVE, O, 0, P4, C27)}, "_qxuADD: assumptions violated"},
    {"LogicClampedSubtract", [](QxUcode* s) { _qxuLogicOp(s, 17, rgb0, P4, pr0, pr1, 0); },
     {I(UOP_SUB, rgb0, P4, P4), I(UOP_GREATER, P4, rgb0, pr0, C27), I(UOP_MOVE, Z, 0, P4, C27)}},
    {"LogicAbove18Nothing", [](QxUcode* s) { _qxuLogicOp(s, 19, rgb0, P4, pr0, pr1, 0); }, {}},
    {"AlphaSaturateFactor", [](QxUcode* s) { _qxuAlphaSaturate(s, rgb1, P5, P6, pr1, 0); },
     {I(UOP_MOVE, P5, 0, pr1), I(UOP_SUB, O, P5, P5), I(UOP_LESS, rgb1, P5, P5, C27),
      I(UOP_MOVE, P5, 0, P6), I(UOP_MOVE, pr1, 0, P5)}},
    // Blends.
    {"BlendZeroOneFirstIsPlaceholder",
     [](QxUcode* s) { _qxuBlendColor(s, kZero, kOne, rgb0, P4, pr0, pr1, UI_CLIP); }, {0x00000004}},
    {"BlendZeroOneAfterWordsNothing",
     [](QxUcode* s) {
       // Puts one word in the program first, so the blend no longer starts it. The same call on an
       // empty program, in the row above, has to leave the placeholder word 4; here it must add
       // nothing.
       qxAppend(s, 0x12345678);
       _qxuBlendColor(s, kZero, kOne, rgb0, P4, pr0, pr1, UI_CLIP);
     },
     {0x12345678}},
    {"BlendOneOneCarryThenClamp",
     [](QxUcode* s) { _qxuBlendColor(s, kOne, kOne, rgb0, P4, pr0, pr1, 0); },
     {I(UOP_ADDC, rgb0, P4, P4), I(UOP_MOVE, O, 0, P4, C27)}},
    {"BlendOneOneAfterTestCopiesFirst",
     [](QxUcode* s) { _qxuBlendColor(s, kOne, kOne, rgb0, P4, pr0, pr1, C27); },
     {I(UOP_MOVE, P4, 0, pr1, C27), I(UOP_ADD, rgb0, P4, P4, C27),
      I(UOP_ADDC, rgb0, pr1, Z, C27 | C20), I(UOP_MOVE, O, 0, P4, C27)}},
    {"BlendOneSrcColorAfterTestNoCopy",
     [](QxUcode* s) { _qxuBlendColor(s, kOne, kSrcColor, rgb0, P4, pr0, pr1, C27); },
     {I(UOP_MUL, rgb0, P4, pr0, C27), I(UOP_ADD, pr0, rgb0, P4, C27),
      I(UOP_ADDC, pr0, rgb0, Z, C27 | C20), I(UOP_MOVE, O, 0, P4, C27)}},
    {"BlendDstColorSrcColorDoubles",
     [](QxUcode* s) { _qxuBlendColor(s, kDstColor, kSrcColor, rgb0, P4, pr0, pr1, 0); },
     {I(UOP_MUL, rgb0, P4, pr0), I(UOP_ADDC, pr0, pr0, P4), I(UOP_MOVE, O, 0, P4, C27)}},
    {"BlendSrcAlphaOneMinusSrcAlphaNoClamp",
     [](QxUcode* s) { _qxuBlendColorSrcAlpha(s, kSrcAlpha, kOneMinusSrcAlpha, rgb0, rgb1, P4, pr0, pr1, 0); },
     {I(UOP_MOVE, P4, 0, pr0), I(UOP_SUB, rgb0, pr0, pr1), I(UOP_MUL, rgb1, pr1, pr1),
      I(UOP_ADD, pr0, pr1, P4)}},
    {"BlendSaturateReadsFactor",
     [](QxUcode* s) { _qxuBlendColorDstAlpha(s, kSrcAlphaSaturate, kZero, rgb0, rgb1, P4, P5, pr0, pr1, P6, 0); },
     {I(UOP_MUL, rgb0, P6, P4)}},
    {"BlendAlphaBufferSaturateOne",
     [](QxUcode* s) { _qxuBlendAlphaBuffer(s, kSrcAlphaSaturate, kOne, rgb1, P5, pr0, pr1, 0); },
     {I(UOP_ADDC, rgb1, P5, P5), I(UOP_MOVE, O, 0, P5, C27)}},
    {"TexOneZeroKeepsBuffer",
     [](QxUcode* s) { _qxuBlendTex(s, kOne, kZero, P4, z0, rgb0, 0, P4, pr0, pr1, pr0, 0); },
     {I(UOP_MOVE, P4, 0, P4)}},
    {"TexDstAlphaZeroTwoWords",
     [](QxUcode* s) { _qxuBlendTex(s, kDstAlpha, kZero, P4, z0, rgb0, P5, P4, pr0, pr1, pr0, 0); },
     {I(UOP_MOVE, rgb0, 0, pr0), I(UOP_MUL, P4, P5, P4)}},
    {"TexOneOneWarnsAndEmits",
     [](QxUcode* s) { _qxuBlendTex(s, kOne, kOne, P4, z0, rgb0, 0, P4, pr0, pr1, pr0, 0); },
     {I(UOP_ADDC, P4, rgb0, P4), I(UOP_MOVE, O, 0, P4, C27)}, "_qxuADD: assumptions violated"},
};

class EmitTest : public QxlTest, public ::testing::WithParamInterface<EmitRow> {};

// Runs one row's emitter on a program of its own, then checks words, log and aborts. The context's
// own programs are not used.
TEST_P(EmitTest, Words) {
  const EmitRow& row = GetParam();
  // Zeroed, so iCnt starts at 0 and the emitter sees an empty program, which the placeholder row
  // depends on.
  QxUcode s{};
  // Taken before the call because the check below is on the difference, not on the total.
  uint32_t aborts = nLib.abortCount;
  row.emit(&s);
  EXPECT_EQ(Words(s.ins, s.ins + s.iCnt), row.words);
  if (row.message) {
    EXPECT_NE(ZebSeams::messages.find(row.message), std::string::npos) << ZebSeams::messages;
  } else {
    // Looks just for the adder's warning; an unexpected abort in such a row is caught by the count
    // below.
    EXPECT_EQ(ZebSeams::messages.find("_qxuADD"), std::string::npos) << ZebSeams::messages;
  }
  // The adder's warning is not an abort: those rows still expect their words and an unchanged
  // count.
  bool aborting = row.message && std::string(row.message).find("INVALID") == 0;
  EXPECT_EQ(nLib.abortCount, aborts + (aborting ? 1 : 0));
}

// The row name becomes part of the test's name, so it has to be unique and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Emitters, EmitTest, ::testing::ValuesIn(kEmitRows),
                         [](const auto& info) { return std::string(info.param.name); });

// Every table holds each legal factor pair once, and only saturating adds and plain
// words write outside the scratch registers into the destination it blends.
struct TableRow {
  const char* name;
  const QxBlendRow* rows;
  // The role the finished blend ends up in: Cd for the colour tables, Ad for the alpha buffer, Cs
  // for tex.
  uint8_t destination;
  std::set<uint8_t> reads;  // the roles its emitter binds to real operands
};

// Checks the tables as data, without running an emitter. Legal codes plus no repeats amount to
// full coverage when kBlendPairs equals the 9 x 8 = 72 pairs of the two sets below.
TEST(QxlBlendTables, EveryLegalPairOnceEndingInItsDestination) {
  using namespace qxblend;
  // F is missing from the alphaBuffer reads because the saturate factor acts as one there:
  // BlendAlphaBufferSaturateOne above expects a plain saturating add of rgb1 and P5.
  const TableRow tables[] = {
      {"color", kBlendColorRows, Cd, {ZERO, Cs, Cd, T0, T1}},
      {"srcAlpha", kBlendColorSrcAlphaRows, Cd, {ZERO, Cs, Cd, As, T0, T1}},
      {"dstAlpha", kBlendColorDstAlphaRows, Cd, {ZERO, Cs, Cd, As, Ad, F, T0, T1}},
      {"alphaBuffer", kBlendAlphaBufferRows, Ad, {ZERO, As, Ad, T0, T1}},
      {"tex", kBlendTexRows, Cs, {ZERO, Cs, Cd, As, Ad, F, T0, T1}},
  };
  const std::set<uint8_t> sources = {0, 1, 2, 3, 4, 5, 6, 7, 8};
  // Codes 2, 3 and 8 are legal as a source only, 9 and 10 as a destination only.
  const std::set<uint8_t> destinations = {0, 1, 4, 5, 6, 7, 9, 10};
  for (const TableRow& t : tables) {
    // Fresh for each table, since the same pair recurs from one table to the next.
    std::set<std::pair<uint8_t, uint8_t>> seen;
    for (int i = 0; i < kBlendPairs; ++i) {
      const QxBlendRow& r = t.rows[i];
      SCOPED_TRACE(std::string(t.name) + " row " + std::to_string(i));
      EXPECT_TRUE(sources.count(r.src));
      EXPECT_TRUE(destinations.count(r.dst));
      EXPECT_TRUE(seen.insert({r.src, r.dst}).second);
      // Counts the operations in use. A zero kind ends the list, but a row that fills all kSeqOps
      // entries has no such end, hence the bound.
      int n = 0;
      while (n < kSeqOps && r.ops[n].kind) ++n;
      // Stops the test instead of going on, because ops[n - 1] below would index before the array
      // for an empty row.
      ASSERT_GT(n, 0);
      for (int k = 0; k < n; ++k) {
        const QxOp& o = r.ops[k];
        // Words write the destination or a scratch register, never a source.
        if (o.kind != QXK_PLACE) {
          EXPECT_TRUE(o.d == t.destination || o.d == T0 || o.d == T1) << "op " << k;
        }
        if (o.kind != QXK_PLACE) {
          EXPECT_TRUE(t.reads.count(o.a)) << "op " << k << " reads role " << int(o.a);
          // 0xff marks an operation without a second operand, so it is no role to look up.
          if (o.b != 0xff) {
            EXPECT_TRUE(t.reads.count(o.b)) << "op " << k << " reads " << int(o.b);
          }
        }
        // Only the saturate rows read the saturate factor.
        if (o.a == F || o.b == F) {
          EXPECT_EQ(r.src, kSrcAlphaSaturate);
        }
        // A saturating add is the last word of its row.
        if (o.kind == QXK_SAT) {
          // The emit rows show a saturating add closing with a conditional move of ones into its
          // result; a later operation would work on, or replace, the clamped value.
          EXPECT_EQ(k, n - 1);
        }
      }
      // The last word writes the destination, except the rows that only touch T0.
      const QxOp& last = r.ops[n - 1];
      if (last.kind != QXK_PLACE && last.d != t.destination) {
        // A lone write to T0 is accepted, but a row of two or more operations may not leave its
        // result in scratch.
        EXPECT_TRUE(last.d == T0 && n == 1) << "last writes " << int(last.d);
      }
    }
  }
}

}  // namespace
