// Program construction: whole programs for fragment states, their prologues, and the
// states the board cannot draw.
#include "qxl_fixture.h"

namespace {

using Words = std::vector<uint32_t>;
// Plane registers follow the order of the surface list: P4 reads and writes the first surface, P5
// the second, and so on up to P9 for a sixth. The same plane can therefore sit in another register
// from row to row, as the colour plane does.
constexpr uint32_t pr0 = QXU_pr0, pr1 = QXU_pr1, P4 = 4, P5 = 5, P6 = 6, P7 = 7, P8 = 8, P9 = 9;
constexpr uint32_t Z = QXU_zero, O = QXU_ones, rgb0 = QXU_rgb0, rgb1 = QXU_rgb1, z0 = QXU_z0,
                   z1 = QXU_z1;
// C27 makes a store depend on the condition left by the last compare. C20 ANDs a compare into that
// condition instead of replacing it, so a later test must carry C20 or it would let through
// fragments that an earlier test rejected.
constexpr uint32_t K = UI_CLIP, C27 = UI_COND, C20 = UI_COMBINE, WM = UI_WRITEMASK;
// Expected as the first instruction in each successful row with more than one draw buffer. It
// counts towards the instruction total in the header.
constexpr uint32_t kInsertedMove = 0x4040004;

// Each item register has a two-bit source field in the header, counted upward from rgb0, so
// src(rgb1, 3) puts 3 two bits above PKT_SRC_SHIFT. The register must not lie below rgb0, or the
// unsigned subtraction wraps.
uint32_t src(uint32_t reg, uint32_t code) { return code << (PKT_SRC_SHIFT + 2 * (reg - QXU_rgb0)); }

// One build and what it must leave in the slot. Rows that expect failure stop at result and leave
// the later fields at their defaults, because the test returns before it compares them.
struct ProgramRow {
  const char* name;
  // Applied to the fixture before the build. It is a plain function pointer, so the lambdas in the
  // table cannot capture anything and must reach all state through their argument.
  void (*state)(QxlTest&);
  uint32_t flags;
  uint32_t dataAttr;
  int result;
  // The build may replace the layout it was asked for. Rows that take z0 per item or per vertex
  // end 10 higher, for example 2 becomes 12 and 5 becomes 15; the others keep the requested
  // number.
  uint32_t finalDataAttr = 0;
  // Operands read source, source, destination, so I(UOP_MOVE, rgb0, 0, P5) writes the colour to
  // the plane in P5.
  Words ins = {};
  Words surfaces = {};
  // Code 1 means the register is loaded once per packet, 2 once per item and 3 once per vertex.
  uint32_t sources = 0;       // item-register source codes in the header
  Words packetWords = {};     // per-packet words and constants of the prologue
};

const ProgramRow kProgramRows[] = {
    {"NoStateOneMove", [](QxlTest&) {}, 0xc003, 2, 1, 2, {0x040c0404}, {kColorPlane},
     src(rgb0, 3)},
    {"DepthLessPerVertexZ", [](QxlTest& t) { t.depthTest(1); }, 0xc003, 2, 1, 12,
     {I(UOP_SLESS, z0, P4, P4, K | C27), I(UOP_MOVE, rgb0, 0, P5, K | C27)},
     {kDepthPlane, kColorPlane}, src(rgb0, 3) | src(z0, 3)},
    {"DepthPerItemZ", [](QxlTest& t) { t.depthTest(3); }, 0x8003, 5, 1, 15,
     {I(UOP_SLEQUAL, z0, P4, P4, K | C27), I(UOP_MOVE, rgb0, 0, P5, K | C27)},
     {kDepthPlane, kColorPlane}, src(rgb0, 2) | src(z0, 2)},
    {"DepthWithoutItemZFails", [](QxlTest& t) { t.depthTest(1); }, 0x0003, 2, 0},
    {"DepthWritesOffTestsIntoScratch",
     [](QxlTest& t) {
       // The compare still reads P4 but stores into pr1, so the depth plane keeps its contents
       // while the condition is set as usual.
       t.depthTest(1);
       t.feature(0x800000);
     },
     0xc003, 2, 1, 12,
     {I(UOP_SLESS, z0, P4, pr1, K | C27), I(UOP_MOVE, rgb0, 0, P5, K | C27)},
     {kDepthPlane, kColorPlane}, src(rgb0, 3) | src(z0, 3)},
    {"AlphaGreaterHalfThenDepth",
     [](QxlTest& t) {
       // The reference 0.5 becomes the byte 127, repeated in three channels as 0x7f7f7f, and is
       // loaded into z1 per packet. The depth compare that follows carries C20 so that it can pass
       // only where alpha passed.
       t.alphaTest(4, 0.5f);
       t.depthTest(1);
     },
     0xc003, 3, 1, 13,
     {I(UOP_GREATER, rgb1, z1, pr0, K | C27), I(UOP_SLESS, z0, P4, P4, K | C27 | C20),
      I(UOP_MOVE, rgb0, 0, P5, K | C27)},
     {kDepthPlane, kColorPlane}, src(rgb0, 3) | src(rgb1, 3) | src(z0, 3) | src(z1, 1),
     {0x7f7f7f}},
    {"AlphaCurrentAlphaOneUsesOnes",
     [](QxlTest& t) {
       // Reference and current alpha are both 1.0, so both operands come from QXU_ones. No item
       // register is spent and no constant is expected in the packet.
       t.alphaTest(1, 1.0f);
       t.attrF(53, 3, 1.0f);
     },
     0x8003, 2, 1, 2, {I(UOP_LESS, O, O, pr0, K | C27), I(UOP_MOVE, rgb0, 0, P4, K | C27)},
     {kColorPlane}, src(rgb0, 3)},
    {"AlphaAlwaysDropsTheStage", [](QxlTest& t) { t.alphaTest(7, 0.5f); }, 0x8003, 2, 1, 2,
     {0x040c0404}, {kColorPlane}, src(rgb0, 3)},
    {"StencilMaskZeroLessFails", [](QxlTest& t) { t.stencil(1, 1, 0, 0, 0, 0); }, 0xc003, 2, 0},
    {"StencilMaskZeroEqualAsAlways", [](QxlTest& t) { t.stencil(2, 1, 0, 0, 0, 0); }, 0x8003, 2,
     1, 2, {0x040c0404}, {kColorPlane}, src(rgb0, 3)},
    {"StencilAlwaysWithoutUpdatesNoStage", [](QxlTest& t) { t.stencil(7, 1, 0xf, 0, 0, 0); },
     0x8003, 2, 1, 2, {0x040c0404}, {kColorPlane}, src(rgb0, 3)},
    {"StencilEqualReplaceOnPass", [](QxlTest& t) { t.stencil(2, 1, 0xf, 0, 2, 0); }, 0x8003, 2,
     1, 2,
     {I(UOP_AND, P4, P5, pr1, K), I(UOP_AND, P6, P5, pr0, K), I(UOP_SEQUAL, pr0, pr1, pr0, K),
      I(UOP_MOVE, P6, 0, P4, K | C27), I(UOP_MOVE, rgb0, 0, P7, K | C27)},
     {kStencilPlane, kTemp2Plane, kTemp2Plane + 0x8000, kColorPlane}, src(rgb0, 3)},
    {"StencilFailUpdateWithoutEarlierTest",
     [](QxlTest& t) { t.stencil(1, 1, 0xf, 1, 0, 0); }, 0x8003, 2, 1, 2,
     {I(UOP_AND, P4, P5, pr1, K), I(UOP_AND, P6, P5, pr0, K), I(UOP_SGEQUAL, pr0, pr1, pr0, K),
      I(UOP_MOVE, Z, 0, P7, K), I(UOP_MOVE, O, 0, P7, K | C27), I(UOP_MOVE, Z, 0, P4, K | C27),
      I(UOP_SEQUAL, P7, Z, pr0, K), I(UOP_MOVE, rgb0, 0, P8, K | C27)},
     {kStencilPlane, kTemp2Plane, kTemp2Plane + 0x8000, kScratchPlane, kColorPlane},
     src(rgb0, 3)},
    {"ThreeDrawBuffersCopyAfterFirstPixmapMove", [](QxlTest& t) { t.drawBuffers(3); }, 0x8003,
     2, 1, 2,
     {kInsertedMove, I(UOP_MOVE, rgb0, 0, P6, K), I(UOP_MOVE, P6, 0, P4, K),
      I(UOP_MOVE, P6, 0, P5, K)},
     {kExtraPlane1, kExtraPlane2, kColorPlane}, src(rgb0, 3)},
    {"SevenSurfacesFail",
     [](QxlTest& t) {
       // Three extra colour planes, two planes for the ownership test, the depth plane and the
       // colour plane make seven. SixSurfacesFillThreeWords has the same state without depth and
       // builds.
       t.drawBuffers(4);
       t.ctx->d.drawableClipMode = 2;
       t.depthTest(1);
     },
     0xc003, 2, 0},
    {"BlendSrcAlphaPerPacketColour",
     [](QxlTest& t) { t.blend(kSrcAlpha, kOneMinusSrcAlpha); }, 0x8003, 9, 1, 9,
     {I(UOP_MOVE, P4, 0, pr0, K), I(UOP_SUB, rgb0, pr0, pr1, K), I(UOP_MUL, rgb1, pr1, pr1, K),
      I(UOP_ADD, pr0, pr1, P4, K)},
     {kColorPlane}, src(rgb0, 1) | src(rgb1, 1), {0, 0}},
    {"LogicOpXorInColourIndex",
     [](QxlTest& t) {
       // The XOR takes the plane as an operand and stores back into it, so one instruction both
       // combines and writes, with no separate move.
       t.attr(88, {1});
       t.attr(128, {1});
       t.attr(129, {6});
       t.attr(166, {0xff});
       nLib.lastWriteMask = 0xff;
     },
     0x8003, 5, 1, 5, {I(UOP_XOR, rgb0, P4, P4, K)}, {kColorPlane}, src(rgb0, 2)},
    {"ColourWriteMaskInForce",
     [](QxlTest& t) {
       // This is the one row that sets this feature bit, and the one whose final move carries
       // UI_WRITEMASK.
       t.feature(0x400000);
       t.attr(132, {0xff00ff});
     },
     0x8003, 2, 1, 2, {I(UOP_MOVE, rgb0, 0, P4, K | WM)}, {kColorPlane}, src(rgb0, 3)},
    {"OwnershipFirst", [](QxlTest& t) { t.ctx->d.drawableClipMode = 2; }, 0x8003, 2, 1, 2,
     {I(UOP_AND, P4, P5, pr0, K), I(UOP_SGREATER, pr0, Z, pr0, K), I(UOP_MOVE, rgb0, 0, P6, K | C27)},
     {0x8000, kTemp3Plane, kColorPlane}, src(rgb0, 3)},
    {"MarkerTestDrawsWhereClear", [](QxlTest&) {}, 0x4000c003, 2, 1, 2,
     {I(UOP_AND, P4, z1, pr0), I(UOP_SEQUAL, pr0, Z, pr0),
      I(UOP_MOVE, rgb0, 0, P5, K | C27)},
     {kMarkerPlane, kColorPlane}, src(rgb0, 3) | src(z1, 1), {1}},
    {"MarkerClearAfterTests", [](QxlTest& t) { t.depthTest(1); }, 0x8000c003, 2, 1, 12,
     {I(UOP_SLESS, z0, P4, P4, K | C27), I(UOP_MOVE, Z, 0, P5, K | C27),
      I(UOP_MOVE, rgb0, 0, P6, K | C27)},
     {kDepthPlane, kMarkerPlane, kColorPlane}, src(rgb0, 3) | src(z0, 3)},
    {"ReferencePlaneWritePerPacket",
     [](QxlTest& t) { t.stencil(7, 5, 0xf, 0, 0, 0); }, 0x8000, 23, 1, 23,
     {I(UOP_MOVE, z0, 0, P4, K)}, {kTemp2Plane + 0x8000}, src(z0, 1), {5}},
    // A conditional saturating add ANDs its carry into the condition: the condition is
    // saved and restored so that the copy reaches every passing fragment.
    {"SaturatingBlendAfterTestKeepsCondition",
     [](QxlTest& t) {
       // The add overwrites P6, so the old colour is first copied to P7. The ADDC then repeats the
       // sum into the zero register just for its carry, and the next move sets overflowing
       // fragments to ones: 200 + 100 passes 255 and ends at 255.
       t.depthTest(1);
       t.blend(kOne, kOne);
       // The second buffer adds a copy after the blend. That copy needs the depth test's
       // condition, which by then has been narrowed to the overflowing fragments, hence the save
       // in pr0 before the add and the compare that restores it.
       t.drawBuffers(2);
     },
     0xc003, 2, 1, 12,
     {kInsertedMove, I(UOP_SLESS, z0, P5, P5, K | C27), I(UOP_MOVE, Z, 0, pr0),
      I(UOP_MOVE, O, 0, pr0, C27), I(UOP_MOVE, P6, 0, P7, K | C27), I(UOP_ADD, rgb0, P6, P6, K | C27),
      I(UOP_ADDC, rgb0, P7, Z, K | C27 | C20), I(UOP_MOVE, O, 0, P6, K | C27),
      I(UOP_SGREATER, pr0, Z, pr0, C27), I(UOP_MOVE, P6, 0, P4, K | C27)},
     {kExtraPlane1, kDepthPlane, kColorPlane, kScratchPlane}, src(rgb0, 3) | src(z0, 3)},
    {"SaturatingBlendWithNothingAfterNoSave",
     [](QxlTest& t) {
       // With one draw buffer no step after the carry needs the depth condition, so pr0 is not
       // spent on a save. The old colour fits in pr1 and no scratch plane joins the surface list.
       t.depthTest(1);
       t.blend(kOne, kOne);
     },
     0xc003, 2, 1, 12,
     {I(UOP_SLESS, z0, P4, P4, K | C27), I(UOP_MOVE, P5, 0, pr1, K | C27),
      I(UOP_ADD, rgb0, P5, P5, K | C27), I(UOP_ADDC, rgb0, pr1, Z, K | C27 | C20),
      I(UOP_MOVE, O, 0, P5, K | C27)},
     {kDepthPlane, kColorPlane}, src(rgb0, 3) | src(z0, 3)},
    {"LongBlendsAfterTestTooMany",
     [](QxlTest& t) {
       // The same blend builds without the depth test. With it, the condition would have to
       // outlive the colour's carry, because the alpha plane is blended after the colour.
       t.depthTest(1);
       t.withAlphaBuffer();
       t.blend(kOneMinusSrcAlpha, kOneMinusSrcAlpha);
     },
     0xc003, 3, 0},
    {"LongBlendsWithoutTestFit",
     [](QxlTest& t) {
       t.withAlphaBuffer();
       // The colour sum can exceed one: with source alpha 0 it is source plus destination, so it
       // gets a carry step and a clamp. The alpha sum is (As + Ad)(1 - As), at most 1 - As
       // squared, so a plain ADD is enough there.
       t.blend(kOneMinusSrcAlpha, kOneMinusSrcAlpha);
     },
     0x8003, 3, 1, 3,
     {I(UOP_MUL, rgb1, rgb0, pr0, K), I(UOP_SUB, rgb0, pr0, pr0, K), I(UOP_MUL, P4, rgb1, pr1, K),
      I(UOP_SUB, P4, pr1, pr1, K), I(UOP_ADDC, pr0, pr1, P4, K), I(UOP_MOVE, O, 0, P4, K | C27),
      I(UOP_MUL, rgb1, rgb1, pr0, K), I(UOP_SUB, rgb1, pr0, pr0, K), I(UOP_MUL, P5, rgb1, pr1, K),
      I(UOP_SUB, P5, pr1, pr1, K), I(UOP_ADD, pr0, pr1, P5, K)},
     {kColorPlane, kAlphaPlane}, src(rgb0, 3) | src(rgb1, 3)},
    // Depth fail updates the stencil where the earlier tests passed and depth failed,
    // then the condition goes back to the earlier tests' for the depth test itself.
    {"StencilDepthFailIncrement",
     [](QxlTest& t) {
       // The last three arguments are the updates for stencil fail, depth pass and depth fail, and
       // 3 means increment. Here just the depth-fail update is set.
       t.stencil(7, 0, 0xf, 0, 0, 3);
       // The inverse compare must come before the SLESS that stores the new depth. In the other
       // order, fragments that had just passed would compare equal to their own stored depth and
       // be incremented too.
       t.depthTest(1);
     },
     0xc003, 2, 1, 12,
     {I(UOP_AND, P4, P5, pr1, K), I(UOP_AND, P6, P5, pr0, K), I(UOP_SEQUAL, O, O, pr0, K),
      I(UOP_MOVE, Z, 0, P7, K), I(UOP_MOVE, O, 0, P7, K | C27),
      I(UOP_SGEQUAL, z0, P8, pr0, K | C27 | C20), I(UOP_ADD, P4, z1, P4, K | C27),
      I(UOP_SEQUAL, P7, O, pr0, K), I(UOP_SLESS, z0, P8, P8, K | C27 | C20),
      I(UOP_MOVE, rgb0, 0, P9, K | C27)},
     {kStencilPlane, kTemp2Plane, kTemp2Plane + 0x8000, kScratchPlane, kDepthPlane, kColorPlane},
     src(rgb0, 3) | src(z0, 3) | src(z1, 1), {1}},
    // The usual idiom, ALWAYS with REPLACE on every outcome: ALWAYS never fails, and the
    // same update on depth pass and fail is one update after the stencil test; neither
    // needs a saved condition in the scratch pixmap.
    {"StencilAlwaysReplaceEveryOutcome", [](QxlTest& t) { t.stencil(7, 1, 1, 2, 2, 2); }, 0xc003, 2, 1, 12,
     {I(UOP_AND, P4, P5, pr1, K), I(UOP_AND, P6, P5, pr0, K), I(UOP_SEQUAL, O, O, pr0, K),
      I(UOP_MOVE, P6, 0, P4, K | C27), I(UOP_MOVE, rgb0, 0, P7, K | C27)},
     {kStencilPlane, kTemp2Plane, kTemp2Plane + 0x8000, kColorPlane}, src(rgb0, 3) | src(z0, 3)},
    {"StencilAlwaysReplaceEveryOutcomeWithDepth",
     [](QxlTest& t) {
       t.stencil(7, 1, 1, 2, 2, 2);
       t.depthTest(1);
     },
     0xc003, 2, 1, 12,
     {I(UOP_AND, P4, P5, pr1, K), I(UOP_AND, P6, P5, pr0, K), I(UOP_SEQUAL, O, O, pr0, K),
      I(UOP_MOVE, P6, 0, P4, K | C27), I(UOP_SLESS, z0, P7, P7, K | C27 | C20),
      I(UOP_MOVE, rgb0, 0, P8, K | C27)},
     {kStencilPlane, kTemp2Plane, kTemp2Plane + 0x8000, kDepthPlane, kColorPlane}, src(rgb0, 3) | src(z0, 3)},
    // A fail update after an earlier test needs two saved conditions beside V and T.
    {"StencilFailUpdateAfterTestTooManyRegisters",
     [](QxlTest& t) {
       // The stencil state is that of StencilFailUpdateWithoutEarlierTest, which builds; the alpha
       // test ahead of it makes the difference.
       t.alphaTest(4, 0.5f);
       t.stencil(1, 1, 0xf, 1, 0, 0);
     },
     0x8003, 3, 0},
    {"PerPacketColourWithItemDepth", [](QxlTest& t) { t.depthTest(1); }, 0x8003, 8, 1, 18,
     {I(UOP_SLESS, z0, P4, P4, K | C27), I(UOP_MOVE, rgb0, 0, P5, K | C27)},
     {kDepthPlane, kColorPlane}, src(rgb0, 1) | src(z0, 2), {0}},
    // Antialiased lines weight the colour by the coverage that comes per vertex.
    {"CoverageWithoutBlend", [](QxlTest& t) { t.attr(100, {1}); }, 0xc002, 2, 1, 2,
     {I(UOP_MUL, z1, P4, pr0, K), I(UOP_SUB, P4, pr0, pr0, K), I(UOP_MUL, rgb0, z1, pr1, K),
      I(UOP_ADD, pr0, pr1, P4, K)},
     {kColorPlane}, src(rgb0, 3) | src(z1, 3)},
    {"CoverageIsTheBlendAlpha",
     [](QxlTest& t) {
       // The blend is computed as P4 + z1 * (rgb0 - P4), which needs one multiply instead of two.
       // With 200 over 100 at half coverage the steps give 100, 50 and 150.
       t.attr(100, {1});
       t.blend(kSrcAlpha, kOneMinusSrcAlpha);
     },
     0xc002, 2, 1, 2,
     {I(UOP_MOVE, P4, 0, pr0, K), I(UOP_SUB, rgb0, pr0, pr1, K), I(UOP_MUL, z1, pr1, pr1, K),
      I(UOP_ADD, pr0, pr1, P4, K)},
     {kColorPlane}, src(rgb0, 3) | src(z1, 3)},
    {"CoverageOnlyForWideLineClasses", [](QxlTest& t) { t.attr(100, {1}); }, 0xc001, 2, 1, 2,
     {0x040c0404}, {kColorPlane}, src(rgb0, 3)},
    {"CoverageInColourRegisterFails",
     [](QxlTest& t) {
       // Depth needs z0, and with reference 0 and mask 0xf no stencil plane holds 1, so the
       // increment wants a constant register as well. The coverage then cannot have z1, where the
       // coverage rows that build keep it.
       t.attr(100, {1});
       t.depthTest(1);
       t.stencil(7, 0, 0xf, 0, 3, 0);
     },
     0xc002, 2, 0},
    {"FifteenInstructionsFit",
     [](QxlTest& t) {
       // The total is the inserted move, eleven blend instructions and three copies, exactly 15.
       // The count has four header bits below the surface word count, so 15 is also the largest
       // value it can hold.
       t.drawBuffers(4);
       t.withAlphaBuffer();
       t.blend(kOneMinusSrcAlpha, kOneMinusSrcAlpha);
     },
     0x8003, 3, 1, 3,
     {kInsertedMove, I(UOP_MUL, rgb1, rgb0, pr0, K), I(UOP_SUB, rgb0, pr0, pr0, K),
      I(UOP_MUL, P7, rgb1, pr1, K), I(UOP_SUB, P7, pr1, pr1, K), I(UOP_ADDC, pr0, pr1, P7, K),
      I(UOP_MOVE, O, 0, P7, K | C27), I(UOP_MUL, rgb1, rgb1, pr0, K), I(UOP_SUB, rgb1, pr0, pr0, K),
      I(UOP_MUL, P8, rgb1, pr1, K), I(UOP_SUB, P8, pr1, pr1, K), I(UOP_ADD, pr0, pr1, P8, K),
      I(UOP_MOVE, P7, 0, P4, K), I(UOP_MOVE, P7, 0, P5, K), I(UOP_MOVE, P7, 0, P6, K)},
     {kExtraPlane1, kExtraPlane2, kExtraPlane3, kColorPlane, kAlphaPlane},
     src(rgb0, 3) | src(rgb1, 3)},
    {"SixSurfacesFillThreeWords",
     [](QxlTest& t) {
       // Ownership is tested first, then the colour goes to P9 and is copied to P4, P5 and P6. The
       // copies keep C27, so fragments outside the drawable stay untouched in every buffer.
       t.drawBuffers(4);
       t.ctx->d.drawableClipMode = 2;
     },
     0x8003, 2, 1, 2,
     {kInsertedMove, I(UOP_AND, P7, P8, pr0, K), I(UOP_SGREATER, pr0, Z, pr0, K),
      I(UOP_MOVE, rgb0, 0, P9, K | C27), I(UOP_MOVE, P9, 0, P4, K | C27),
      I(UOP_MOVE, P9, 0, P5, K | C27), I(UOP_MOVE, P9, 0, P6, K | C27)},
     {kExtraPlane1, kExtraPlane2, kExtraPlane3, 0x8000, kTemp3Plane, kColorPlane}, src(rgb0, 3)},
};

class ProgramTest : public QxlTest, public ::testing::WithParamInterface<ProgramRow> {};

TEST_P(ProgramTest, Words) {
  const ProgramRow& row = GetParam();
  // State has to be in place before the build, which reads it to choose the program.
  row.state(*this);
  ASSERT_EQ(build(row.flags, row.dataAttr), row.result);
  const QxUcode& s = *slot();
  // A failed build must also leave the slot marked invalid, so this is checked before the early
  // return.
  EXPECT_EQ(s.valid, uint32_t(row.result));
  if (!row.result) return;
  EXPECT_EQ(block()->itemCount, 255u);
  EXPECT_EQ(s.dataAttr, row.finalDataAttr);
  EXPECT_EQ(ins(), row.ins);
  EXPECT_EQ(surfaces(), row.surfaces);
  // Two surface ids share a word and an odd last one takes a word to itself, so five surfaces need
  // three words.
  uint32_t sw = uint32_t(row.surfaces.size() + 1) / 2;
  // Of the flags, the bits in 0xcf reach the header. For NoStateOneMove that is 3, with PKT_CLIP,
  // source code 3 for rgb0, one surface word and one instruction, giving 0x440c13, the value
  // DumpPrintsTheProgram looks for.
  EXPECT_EQ(s.header, (row.flags & 0xcf) | PKT_CLIP | row.sources | sw << 22 |
                          uint32_t(row.ins.size()) << 18);
  EXPECT_EQ(packetWords(), row.packetWords);
  // The prologue: header, surface words, instructions, the two clip words.
  EXPECT_EQ(s.prologue[0], s.header);
  EXPECT_EQ(Words(s.prologue + 1 + sw, s.prologue + 1 + sw + s.iCnt), row.ins);
  EXPECT_EQ(s.prologue[1 + sw + s.iCnt], s.clip[0]);
  // NoStateOneMove takes one word each for header, surfaces and instruction plus two clip words,
  // five before any constants.
  EXPECT_EQ(s.prologueLength, 1 + sw + s.iCnt + 2 + s.constCount);
}

// Row names become test names, so they must be unique and contain just letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(States, ProgramTest, ::testing::ValuesIn(kProgramRows),
                         [](const auto& info) { return std::string(info.param.name); });

// Stippled lines: header bit 7 from the flags, the modifier (bit 31 dropped) on every
// stage word.
TEST_F(QxlTest, StippledLineModifier) {
  depthTest(1);
  // 0xc081 masked with 0xcf leaves 0x81: bit 7 for the item mask and class 1, both checked below.
  ASSERT_EQ(build(0xc081, 2, 0x80400000), 1);
  EXPECT_EQ(ins(), (Words{I(UOP_SLESS, z0, P4, P4, K | C27 | UI_MASKBIT),
                          I(UOP_MOVE, rgb0, 0, P5, K | C27 | UI_MASKBIT)}));
  EXPECT_TRUE(slot()->header & PKT_ITEM_MASK);
  EXPECT_EQ(pktClass(slot()->header), 1u);
}

// Alpha test = 1.0 with current alpha 1.0, depth and stencil INCR: the alpha reference and
// the stencil's 1 both become constants, written in the order the board reads them.
TEST_F(QxlTest, ConstantsInRegisterOrder) {
  alphaTest(4, 0.5f);
  attrF(53, 3, 1.0f);
  depthTest(1);
  // Reference 0 and mask 0xf leave no stencil plane holding 1, which forces the increment to use a
  // constant.
  stencil(7, 0, 0xf, 0, 3, 0);
  ASSERT_EQ(build(0xc003, 2), 1);
  const QxUcode& s = *slot();
  // A took rgb1 and was released for QXU_ones; F sits in z1; the stencil's 1 in rgb1.
  EXPECT_EQ(pktSource(s.header, 1), SRC_PACKET);
  EXPECT_EQ(pktSource(s.header, 3), SRC_PACKET);
  EXPECT_EQ(ins()[0], I(UOP_GREATER, O, z1, pr0, K | C27));
  // The alpha reference is used by the first instruction yet comes second here, because z1 lies
  // above rgb1 in the register order.
  EXPECT_EQ(packetWords(), (Words{1, 0x7f7f7f}));
  EXPECT_NE(std::find(ins().begin(), ins().end(), I(UOP_ADD, P4, rgb1, P4, K | C27)), ins().end());
}

// The stencil increment adds a register that holds 1: the mask plane when the mask is 1,
// the reference plane when reference AND mask is 1, else a constant.
struct OneRow {
  const char* name;
  uint32_t ref, mask;
  uint32_t reg;  // P5 mask plane, P6 reference plane, z1 the constant
};
class StencilOneTest : public QxlTest, public ::testing::WithParamInterface<OneRow> {};
TEST_P(StencilOneTest, IncrementAddsOne) {
  const OneRow& row = GetParam();
  stencil(7, row.ref, row.mask, 0, 3, 0);
  ASSERT_EQ(build(0xc003, 2), 1);
  EXPECT_NE(std::find(ins().begin(), ins().end(), I(UOP_ADD, P4, row.reg, P4, K | C27)), ins().end());
  // When a plane supplies the 1, no constant may be sent at all.
  EXPECT_EQ(packetWords(), row.reg == z1 ? Words{1} : Words{});
}
const OneRow kOneRows[] = {
    {"MaskOne", 3, 1, P5},
    {"MaskedReferenceOne", 3, 5, P6},
    {"ReferenceOneMaskedAway", 1, 2, z1},
    {"NeitherOne", 2, 3, z1},
};
INSTANTIATE_TEST_SUITE_P(Planes, StencilOneTest, ::testing::ValuesIn(kOneRows),
                         [](const auto& info) { return std::string(info.param.name); });

// Alpha saturate after an earlier test: the saved condition Q and the factor F live in
// different registers, and the restore compares Q against zero.
TEST_F(QxlTest, AlphaSaturateSavedConditionApartFromFactor) {
  // The stipple test comes first and supplies the condition that has to be saved.
  ctx->d.polygonStippleFlag = 1;
  withAlphaBuffer();
  blend(kSrcAlphaSaturate, kZero);
  ASSERT_EQ(build(0xc003, 3), 1);
  // The factor is the smaller of As and 1 - Ad: with As 200 and Ad 100 it is 155. It is worked out
  // in the alpha plane P6, so Ad is parked in pr1 and put back without a condition, or rejected
  // fragments would lose their alpha. The factor waits in P7 while pr0 holds the saved condition
  // untouched.
  Words expected = {
      I(UOP_SLESS, Z, P4, pr0, K | C27),
      I(UOP_MOVE, Z, 0, pr0), I(UOP_MOVE, O, 0, pr0, C27),
      I(UOP_MOVE, P6, 0, pr1, K), I(UOP_SUB, O, P6, P6, K), I(UOP_LESS, rgb1, P6, P6, K | C27),
      I(UOP_MOVE, P6, 0, P7, K), I(UOP_MOVE, pr1, 0, P6, K),
      I(UOP_SGREATER, pr0, Z, pr1, C27),
      I(UOP_MUL, rgb0, P7, P5, K | C27),
      I(UOP_MOVE, rgb1, 0, P6, K | C27),
  };
  EXPECT_EQ(ins(), expected);
  EXPECT_EQ(surfaces(), (Words{kStipplePlane, kColorPlane, kAlphaPlane, kScratchPlane}));
}

// Clip words for several rectangles and the viewport: screen coordinates, never negative.
struct ClipRow {
  const char* name;
  // Left, top, right and bottom relative to the draw buffer. The expected maximum is one past the
  // offset right and bottom: 100 and 50 give 16 + 100 + 1 = 117 and 8 + 50 + 1 = 59.
  int32_t vp[4];
  uint32_t rects;
  // Bit 29 brings the viewport into the clip. Without it, SeveralRectsWholeScreen ignores the same
  // viewport that bounds the first row.
  uint32_t flags;
  uint32_t min, max;
};
class ClipTest : public QxlTest, public ::testing::WithParamInterface<ClipRow> {};
TEST_P(ClipTest, Words) {
  const ClipRow& row = GetParam();
  // Negative coordinates travel as their unsigned bit patterns and must be read back as signed for
  // the clamp to zero to work.
  attr(51, {uint32_t(row.vp[0]), uint32_t(row.vp[1]), uint32_t(row.vp[2]), uint32_t(row.vp[3])});
  // Two clip words can describe one rectangle, so with several the expected words come from the
  // viewport or the whole screen and not from these.
  if (row.rects == 2) clipRects({{0, 0, 100, 50}, {100, 0, 300, 200}});
  // A single rectangle is intersected with the viewport. In ViewportOneRect the left edge is the
  // rectangle's 26 and the right edge the viewport's 117.
  if (row.rects == 1) clipRects({{10, 20, 200, 150}});
  ASSERT_EQ(build(row.flags, 2), 1);
  EXPECT_EQ(slot()->clip[0], row.min);
  EXPECT_EQ(slot()->clip[1], row.max);
}
// The fixture's draw buffer sits at (16, 8) on a 1280 x 1024 screen.
const ClipRow kClipRows[] = {
    {"ViewportSeveralRectsOrigin", {10, 5, 100, 50}, 2, 0x20008003, cornerWord(26, 13),
     cornerWord(117, 59)},
    {"ViewportSeveralRectsNegativeClamped", {-40, -30, -20, 2000}, 2, 0x20008003, cornerWord(0, 0),
     cornerWord(0, 1023)},
    {"SeveralRectsWholeScreen", {10, 5, 100, 50}, 2, 0x8003, 0, cornerWord(1279, 1023)},
    {"ViewportOneRect", {0, 0, 100, 300}, 1, 0x20008003, cornerWord(26, 28), cornerWord(117, 158)},
    // The x field keeps 13 bits: 8191 survives, 8192 wraps to 0.
    {"ViewportX8191Survives", {8175, 0, 9000, 10}, 2, 0x20008003, (8u << 16 | 8191u) << 3,
     cornerWord(1279, 19)},
    {"ViewportX8192Wraps", {8176, 0, 9000, 10}, 2, 0x20008003, (8u << 16) << 3,
     cornerWord(1279, 19)},
    {"OneRectNoMask", {0, 0, 100, 300}, 1, 0x8003, (28u << 16 | 26u) << 3, (158u << 16 | 216u) << 3},
};
INSTANTIATE_TEST_SUITE_P(Clips, ClipTest, ::testing::ValuesIn(kClipRows),
                         [](const auto& info) { return std::string(info.param.name); });

// One record of the board's write mask: every packet that loads it updates the record.
TEST_F(QxlTest, WriteMaskOneRecord) {
  feature(0x400000);
  attr(132, {0x00ff00});
  ASSERT_EQ(build(0x8003, 2), 1);
  EXPECT_EQ(writeMaskPackets(), 1u);
  EXPECT_EQ(nLib.lastWriteMask, 0x00ff00u);
  ASSERT_EQ(build(0x8003, 2), 1);
  EXPECT_EQ(writeMaskPackets(), 1u);  // unchanged: nothing sent
  // The span program loads another mask; the next build must load its own again.
  attr(132, {0x0000ff});
  ASSERT_EQ(qxg_ConstructQxSpanUcode(block(), &scratchSlot, 0), 1);
  EXPECT_EQ(writeMaskPackets(), 2u);
  EXPECT_EQ(nLib.lastWriteMask, 0x0000ffu);
  EXPECT_EQ(scratchSlot.writeMaskFlag, 1u);
  EXPECT_EQ(scratchSlot.writeMask, 0x0000ffu);
  EXPECT_TRUE(scratchSlot.header & PKT_WRITEMASK);
  // This is the mask of the first two builds. Had the span program's load gone unrecorded, the
  // record would still match, no packet would be sent and the board would draw with 0x0000ff.
  attr(132, {0x00ff00});
  ASSERT_EQ(build(0x8003, 2), 1);
  EXPECT_EQ(writeMaskPackets(), 3u);
  EXPECT_EQ(nLib.lastWriteMask, 0x00ff00u);
}

TEST_F(QxlTest, WriteMaskPacketWords) {
  // The top bit of the 16-bit value is set on purpose, so that the expected word 0xffff8123 shows
  // the sign extension.
  color.device.planeWord = 0x8123;
  attr(132, {0x123456});
  ASSERT_EQ(build(0x8003, 2), 1);
  const NRecordingQueue& q = zebRecordingQueue();
  // Asserted before the comparison because the next line reads five words from the queue.
  ASSERT_EQ(q.used, 5u);
  EXPECT_EQ(Words(q.words, q.words + 5), (Words{0x1440100, 0xffff8123, 0x2040004, 0x123456, 0}));
}

// With mask 0 both sides of the compare are 0 and greater cannot hold, so the build is refused.
// The refusal must come before the mask is queued, or a program that is not used would still
// change the board's write mask.
TEST_F(QxlTest, StencilMaskZeroFailsBeforeTheWriteMask) {
  attr(132, {0x123456});
  stencil(4, 1, 0, 0, 0, 0);
  EXPECT_EQ(build(0xc003, 2), 0);
  EXPECT_EQ(zebRecordingQueue().used, 0u);
}

TEST_F(QxlTest, DumpPrintsTheProgram) {
  nLib.ucodeDumpSwitch = 1;
  ASSERT_EQ(build(0xc003, 2), 1);
  // The dump prints header, surface word and instruction in hex without leading zeros, so the move
  // 0x040c0404 appears as 40c0404.
  EXPECT_NE(ZebSeams::messages.find("dataAttr == 2 440c13 101 40c0404 "), std::string::npos)
      << ZebSeams::messages;
}

// Span and composite programs.
TEST_F(QxlTest, SpanProgramWithoutAlpha) {
  ASSERT_EQ(qxg_ConstructQxSpanUcode(block(), &scratchSlot, 0), 1);
  EXPECT_EQ(scratchSlot.header, 0x440810u);
  EXPECT_EQ(scratchSlot.iCnt, 1u);
  EXPECT_EQ(scratchSlot.ins[0], 0x040c0404u);
  EXPECT_EQ(scratchSlot.surfaces[0], uint32_t(kColorPlane));
  EXPECT_EQ(scratchSlot.dataAttr, 5u);
  EXPECT_EQ(scratchSlot.clip[0], (8u << 16 | 16u) << 3);
  // The maximum is the origin plus the buffer's size, 16 + 300 and 8 + 200.
  EXPECT_EQ(scratchSlot.clip[1], (208u << 16 | 316u) << 3);
}

TEST_F(QxlTest, SpanProgramWithAlpha) {
  withAlphaBuffer();
  attr(133, {0xff});
  ASSERT_EQ(qxg_ConstructQxSpanUcode(block(), &scratchSlot, 1), 1);
  // Compared with the program without alpha, the instruction count goes from 1 to 2 and rgb1 gains
  // source code 2. The surface word count stays at 1 because both ids fit in one word.
  EXPECT_EQ(scratchSlot.header, 0x482810u);
  EXPECT_EQ(scratchSlot.ins[1], I(UOP_MOVE, rgb1, 0, P5, K));
  // The first surface id occupies the low half of the word and the second the high half.
  EXPECT_EQ(scratchSlot.surfaces[0], uint32_t(kColorPlane | kAlphaPlane << 16));
}

TEST_F(QxlTest, SpanProgramNeedsTheDevicePart) {
  color.device.flagWord = 0;
  EXPECT_EQ(qxg_ConstructQxSpanUcode(block(), &scratchSlot, 0), 0);
  // With this debug bit set the span program builds even though the device flag word is zero.
  nLib.nDebugFlags = 8;
  ASSERT_EQ(qxg_ConstructQxSpanUcode(block(), &scratchSlot, 0), 1);
  EXPECT_EQ(scratchSlot.ins[0], 0x000c0404u);  // no clip words, no clip bit
}

struct CompositeRow {
  const char* name;
  // Source and destination blend factors, passed to the build as attribute 126.
  uint8_t src, dst;
  bool alphaBuffer;
  int result;
  Words surfaces = {};
  uint32_t iCnt = 0;
};
class CompositeTest : public QxlTest, public ::testing::WithParamInterface<CompositeRow> {};
TEST_P(CompositeTest, Program) {
  const CompositeRow& row = GetParam();
  if (row.alphaBuffer) withAlphaBuffer();
  attr(126, {row.src, row.dst});
  QxUcode& s = ctx->blocks[0].ucode[2];
  ASSERT_EQ(qxg_ConstructQxTexBlendUcode(block(), &s), row.result);
  if (!row.result) {
    // Alpha saturate needs the destination alpha, so without an alpha buffer the build must refuse
    // and report it.
    EXPECT_NE(ZebSeams::messages.find("YOWEE: alpha saturate with no alpha buf!\n"), std::string::npos);
    return;
  }
  uint32_t sw = uint32_t(row.surfaces.size() + 1) / 2;
  EXPECT_EQ(s.iCnt, row.iCnt);
  // Unlike the fragment programs, this header has no PKT_CLIP, and the length below leaves out the
  // two clip words. SaturateOneWithAlphaBuffer has 1 + 2 + 10 = 13 words.
  EXPECT_EQ(s.header, sw << 22 | row.iCnt << 18 | src(rgb0, 2) | src(z0, 2));
  Words ids;
  for (uint32_t i = 0; i < row.surfaces.size(); ++i) ids.push_back(qxSurfaceId(&s, i));
  EXPECT_EQ(ids, row.surfaces);
  EXPECT_EQ(s.prologueLength, 1 + sw + row.iCnt);
  EXPECT_EQ(s.perPacketPos, 0u);
  EXPECT_EQ(block()->itemCount, 255u);
}
const CompositeRow kCompositeRows[] = {
    {"SrcAlphaOneMinusSrcAlpha", kSrcAlpha, kOneMinusSrcAlpha, false, 1, {kColorPlane}, 5},
    {"SaturateOneWithAlphaBuffer", kSrcAlphaSaturate, kOne, true, 1,
     {kAlphaPlane, kScratchPlane, kColorPlane}, 10},
    {"SaturateWithoutAlphaBufferFails", kSrcAlphaSaturate, kOne, false, 0},
};
INSTANTIATE_TEST_SUITE_P(Composite, CompositeTest, ::testing::ValuesIn(kCompositeRows),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
