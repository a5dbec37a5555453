// Line and point render-function selection and the item words of the renderers,
// against the board's item layout (the words each register and class take) and the
// recording queue.
#include <bit>
#include <functional>

#include "qxl_fixture.h"
#include "system/qxl/qxrender.h"

namespace {

using Words = std::vector<uint32_t>;

// Words of one item as the board reads them, from the packet header alone.
uint32_t boardItemWords(uint32_t header) {
  // The item count is worked out from the header bits alone, so it can disagree with the renderer
  // layouts it is compared to. A thin line with one vertex register takes 2 words for that
  // register and 2 for the coordinates, 4 in all; with an item register instead it takes 1 + 2 =
  // 3.
  const uint32_t cls = pktClass(header);
  // The stipple block comes first in an item and is 8 words long, whatever the class.
  uint32_t n = (header & PKT_ITEM_MASK) ? 8 : 0;
  for (uint32_t r = 0; r < 4; ++r) {
    const uint32_t code = pktSource(header, r);
    if (code == SRC_ITEM) n += 1;
    // A vertex register costs one word per value the class needs: 1 for points, 2 for thin lines,
    // 3 for areas. On wide lines the register number matters too, as registers 2 and 3 take 3
    // words but 0 and 1 take 2.
    if (code == SRC_VERTEX) n += cls == CLASS_POINTS ? 1 : cls == CLASS_THIN_LINES ? 2 : cls == CLASS_AREAS ? 3 : r >= 2 ? 3 : 2;
  }
  // The coordinate words close the item. For wide lines the third of them is the width, which is
  // why WidthTest can read it as the last word.
  return n + (cls == CLASS_POINTS ? 1 : cls == CLASS_THIN_LINES ? 2 : cls == CLASS_WIDE_LINES ? 3 : 4);
}
uint32_t boardPacketRegisters(uint32_t header) {
  uint32_t n = 0;
  // The comparison adds 0 or 1, so the result lies between 0 and 4. These words are sent once per
  // packet, which is why boardItemWords leaves them out.
  for (uint32_t r = 0; r < 4; ++r) n += pktSource(header, r) == SRC_PACKET;
  return n;
}

// The packets in the recording queue: header index and item words.
struct Packet {
  uint32_t header;
  // The words of all items of the packet, joined without separators; divide by
  // boardItemWords(header) to find where an item starts.
  Words items;
  Words perPacket;  // the code-1 register words
};
// Walks the queue by header alone: the header, its surface words and instructions, two clip words,
// one write-mask word, the per-packet words, then the items. Since lead is at least 1, the walk
// moves forward even over a packet with no items.
std::vector<Packet> packets() {
  const NRecordingQueue& q = zebRecordingQueue();
  std::vector<Packet> out;
  for (uint32_t i = 0; i < q.used;) {
    const uint32_t h = q.words[i];
    uint32_t lead = 1 + pktSurfaceWords(h) + pktInstructions(h) + ((h & PKT_CLIP) ? 2 : 0) + ((h & PKT_WRITEMASK) ? 1 : 0);
    const uint32_t pk = boardPacketRegisters(h);
    const uint32_t items = pktItems(h) * boardItemWords(h);
    // The end of the items is held to q.used, so a final packet that stops short yields fewer item
    // words than its header announces instead of reading past the recorded words.
    Packet p{h, Words(q.words + i + lead + pk, q.words + std::min(q.used, i + lead + pk + items)),
             Words(q.words + i + lead, q.words + i + lead + pk)};
    out.push_back(p);
    // The step relies on the announced sizes. A renderer that writes one word too many or too few
    // shifts every later header, so it usually shows up as a wrong packet count.
    i += lead + pk + items;
  }
  return out;
}

// Shared steps of the render tests. A test sets its state first, then calls select(), then
// vertices(), and last runs the returned function on the pipe. State set after select() comes too
// late to influence the choice.
class RenderTest : public QxlTest {
 public:
  void SetUp() override {
    QxlTest::SetUp();
    ctx->d.colorHooks.packColors = nullptr;
    // Smooth shading and no lighting, as the request layer starts a context.
    attr(94, {2});
    attr(79, {0});
  }
  // The low four bits of the opcode pick the pipe: 63 gives 15, 64 gives 0 and 65 gives 1. The
  // node lives inside ctx, so tests reach it again later as ctx->pipes[...].front. Only the fields
  // set here are touched, so vertex pointers already stored in the pipe survive.
  NPipeStage* node(uint32_t opcode) {
    NPipe& p = ctx->pipes[opcode & 15];
    p.common.opcode = opcode;
    p.common.primPipe = primPipe(ctx, opcode);
    p.front.pCommonPipeData = &p.common;
    p.front.feature = ctx->d.feature[0];
    p.front.next[23] = _NNullProc;
    return &p.front;
  }
  // Opcode 63 goes to the point selector and any other opcode to the line selector. The node has
  // to be wired before the call because the selector is handed it.
  NStageProc select(uint32_t opcode, uint32_t mask) {
    NPipeStage* n = node(opcode);
    ctx->currentBlock = block();
    return opcode == 63 ? _NValPointPipeRenderFcn(ctx, n, mask) : _NValPLinePipeRenderFcn(ctx, n, mask);
  }
  void lineStipple(uint32_t pattern, uint32_t repeat) {
    // Multiplying by 65537 copies the 16-bit pattern into both halves of the word: 0x0f0f becomes
    // 0x0f0f0f0f. A pattern wider than 16 bits would spill into the upper copy.
    attr(92, {pattern * 65537u});
    attr(93, {repeat});
    // Both line pipes get the procs, so a test may select opcode 64 or 65 after one call.
    _NSetLineStippleProcs(ctx, primPipe(ctx, 64), _NSpanLineStippleReset, _NSpanLineStipple);
    _NSetLineStippleProcs(ctx, primPipe(ctx, 65), _NSpanLineStippleReset, _NSpanLineStipple);
  }
  // Vertex data of the pipe: window vertices at (x, y) in 1/8 pixel, colour records.
  void vertices(uint32_t opcode, std::vector<std::array<int32_t, 3>> v, std::vector<uint32_t> strips = {}) {
    // The pipe is given pointers into win, colours and lengths, not copies. Those members must
    // stay unresized until the render function has run, and a second call replaces the data for
    // all pipes filled earlier.
    CommonPipeData& cpd = ctx->pipes[opcode & 15].common;
    win.assign(v.size(), NWindowVertex{});
    colours.assign(5 * v.size(), 0);
    for (size_t i = 0; i < v.size(); ++i) {
      win[i].x = v[i][0];
      win[i].y = v[i][1];
      win[i].z = v[i][2];
      // Each vertex gets its own colour word, 0xc0000 plus its index, so an expected item shows
      // directly which vertex supplied the colour. The next word of the record is the alpha, here
      // 0.5.
      colours[5 * i] = 0xc0000 + uint32_t(i);
      colours[5 * i + 1] = W(0.5f);
    }
    // Taken only after the vectors have been filled, because assign may move their storage.
    cpd.windowVertices = win.data();
    cpd.packedColors = reinterpret_cast<uint32_t(*)[5]>(colours.data());
    cpd.directColor = 0;
    cpd.runVertexCount = uint32_t(v.size());
    // Without explicit strips all vertices form one strip. Given lengths are used as they are and
    // should add up to the number of vertices.
    lengths = strips.empty() ? std::vector<uint32_t>{uint32_t(v.size())} : strips;
    cpd.stripCount = uint32_t(lengths.size());
    cpd.stripLengths = lengths.data();
  }
  std::vector<NWindowVertex> win;
  std::vector<uint32_t> colours;  // packed-colour records of 5 words
  std::vector<uint32_t> lengths;
};

// Colour bits of the selector mask. A mask of 0 means that no colour comes with the vertices, so
// the current colour is used and sent once per packet.
constexpr uint32_t kRGB = 0x20, kRGBA = 0x40;

// One case of the selectors: state runs on the fresh fixture, then opcode and mask are passed to
// select(). Status 2 means the board draws and -7 that software does.
struct SelectRow {
  const char* name;
  uint32_t opcode, mask;
  std::function<void(RenderTest&)> state;
  int32_t status;
  NStageProc fn;
  // Zero skips the slot checks. The software point rows still name format 5, so for them a valid
  // program is expected even though the board does not draw.
  uint32_t dataAttr;  // the program's, when the board draws
};

// The formats follow a pattern: 2 and 3 carry colour per vertex, 5 and 6 per item, 8 and 9 per
// packet, the second of each pair with alpha. A depth word adds 10, so flat-shaded lines with
// depth give 5 + 10 = 15. Points have a single vertex, so their vertex colours use the item
// formats.
const SelectRow kSelectRows[] = {
    {"StripPerVertex", 64, kRGB, [](RenderTest&) {}, 2, _NvpRenderLineStripsVtxColor, 2},
    {"StripFlat", 64, kRGB, [](RenderTest& t) { t.attr(94, {1}); }, 2, _NvpRenderLineStripsItemColor, 5},
    {"StripCurrentColour", 64, 0, [](RenderTest&) {}, 2, _NvpRenderLineStripsPktColor, 8},
    {"StripDepth", 64, kRGB, [](RenderTest& t) { t.depthTest(1); t.feature(0x10); }, 2, _NvpRenderLineStripsVtxColorZ, 12},
    {"StripWide", 64, kRGB, [](RenderTest& t) { t.attrF(91, 0, 1.5f); }, 2, _NvpRenderPLListGenQX, 2},
    {"StripStippled", 64, kRGB, [](RenderTest& t) { t.lineStipple(0x0f0f, 1); }, 2, _NvpRenderPLListGenQX, 2},
    {"StripBlendedRGBA", 64, kRGBA, [](RenderTest& t) { t.blend(kSrcAlpha, kOneMinusSrcAlpha); }, 2,
     _NvpRenderPLListGenQX, 3},
    {"StripRGBAWithoutBlendTakesNoAlpha", 64, kRGBA, [](RenderTest&) {}, 2, _NvpRenderLineStripsVtxColor, 2},
    {"StripCurrentAlphaBelowOne", 64, 0, [](RenderTest& t) { t.attrF(53, 3, 0.5f); }, 2, _NvpRenderPLListGenQX, 9},
    {"StripSmooth", 64, 0, [](RenderTest& t) { t.attr(100, {1}); }, 2, _NvpRenderWideLineStrips, 8},
    {"StripSmoothDepth", 64, 0, [](RenderTest& t) { t.attr(100, {1}); t.depthTest(1); t.feature(0x10); }, 2,
     _NvpRenderPLListGenQX, 18},
    {"LinesPerVertex", 65, kRGB, [](RenderTest&) {}, 2, _NvpRenderLinesVtxColor, 2},
    {"LinesFlatDepth", 65, kRGB, [](RenderTest& t) { t.attr(94, {1}); t.depthTest(3); t.feature(0x10); }, 2,
     _NvpRenderLinesItemColorZ, 15},
    {"LinesWide", 65, kRGB, [](RenderTest& t) { t.attrF(91, 0, 3.0f); }, 2, _NvpRenderLinesGenVtxColor, 2},
    {"LinesWideCurrentColour", 65, 0, [](RenderTest& t) { t.attrF(91, 0, 3.0f); }, 2, _NvpRenderLinesGenPktColor, 8},
    {"LinesStippledCurrentAlpha", 65, 0, [](RenderTest& t) { t.lineStipple(0x00ff, 1); t.attrF(53, 3, 0.25f); }, 2,
     _NvpRenderLinesGenPktColor, 9},
    {"LinesWideDepthCurrentAlpha", 65, 0,
     [](RenderTest& t) { t.attrF(91, 0, 2.0f); t.attrF(53, 3, 0.25f); t.depthTest(1); t.feature(0x10); }, 2,
     _NvpRenderLinesGenPktColorZ, 19},
    {"LinesSmoothCurrentColour", 65, 0, [](RenderTest& t) { t.attr(100, {1}); }, 2, _NvpRenderSmoothLinesPktColor, 8},
    {"LinesSmoothPerVertex", 65, kRGB, [](RenderTest& t) { t.attr(100, {1}); }, 2, _NvpRenderSmoothLinesVtxColor, 2},
    {"LinesSmoothWide", 65, kRGB, [](RenderTest& t) { t.attr(100, {1}); t.attrF(91, 0, 2.0f); }, 2,
     _NvpRenderSmoothLinesGen, 2},
    {"LinesSmoothStippleRepeat2StaysOnTheBoard", 65, 0, [](RenderTest& t) { t.attr(100, {1}); t.lineStipple(0x0f0f, 2); },
     2, _NvpRenderSmoothLinesGen, 8},
    // The states the board cannot draw go to the software rasterisers.
    {"StippleRepeat2GoesToSoftware", 65, kRGB, [](RenderTest& t) { t.lineStipple(0x0f0f, 2); }, -7, _NPipeRenderFcnError, 0},
    {"SmoothColourIndexGoesToSoftware", 64, 0, [](RenderTest& t) { t.attr(100, {1}); t.attr(88, {1}); }, -7,
     _NPipeRenderFcnError, 0},
    {"TexturedLinesGoToSoftware", 65, kRGB, [](RenderTest& t) { t.feature(0x400); }, -7, _NPipeRenderFcnError, 0},
    {"DebugFlagsSendToSoftware", 64, kRGB, [](RenderTest&) { nLib.nDebugFlags = 0x800; }, -7, _NPipeRenderFcnError, 0},
    {"FeedbackModeKeepsTheBoardStatus", 64, kRGB, [](RenderTest& t) { t.attr(34, {2}); }, 2, _NPipeRenderFcnError, 0},
    // Points.
    {"PointsPerVertex", 63, kRGB, [](RenderTest&) {}, 2, _NvpRenderPointsC, 5},
    {"PointsRGBA", 63, kRGBA, [](RenderTest&) {}, 2, _NvpRenderPointsCA, 6},
    {"PointsCurrentColour", 63, 0, [](RenderTest&) {}, 2, _NvpRenderPointsPktC, 8},
    {"PointsCurrentAlpha", 63, 0, [](RenderTest& t) { t.attr(76, {1}); t.attrF(53, 3, 0.5f); }, 2,
     _NvpRenderPointsPktCA, 9},
    {"PointsDepth", 63, kRGB, [](RenderTest& t) { t.depthTest(1); }, 2, _NvpRenderPointsCZ, 15},
    {"PointsRGBADepth", 63, kRGBA, [](RenderTest& t) { t.depthTest(1); }, 2, _NvpRenderPointsCAZ, 16},
    {"PointsCurrentAlphaDepth", 63, 0, [](RenderTest& t) { t.attr(76, {1}); t.attrF(53, 3, 0.5f); t.depthTest(1); },
     2, _NvpRenderPointsPktCAZ, 19},
    {"WidePointsRGBA", 63, kRGBA, [](RenderTest& t) { t.attrF(90, 0, 2.0f); }, 2, _NvpRenderWidePointsItem, 6},
    {"PointSize149", 63, kRGB, [](RenderTest& t) { t.attrF(90, 0, 1.49f); }, 2, _NvpRenderPointsC, 5},
    {"PointSize15IsWide", 63, kRGB, [](RenderTest& t) { t.attrF(90, 0, 1.5f); }, 2, _NvpRenderWidePointsItem, 5},
    {"WidePointsDepthCurrentColour", 63, 0, [](RenderTest& t) { t.attrF(90, 0, 4.0f); t.depthTest(1); }, 2,
     _NvpRenderWidePointsConstZ, 18},
    {"SmoothPointsGoToSoftware", 63, kRGBA, [](RenderTest& t) { t.attr(99, {1}); }, -7, _NNullProc, 5},
    {"TexturedPointsGoToSoftware", 63, kRGB, [](RenderTest& t) { t.feature(0x400); }, -7, _NNullProc, 5},
};

class SelectTest : public RenderTest, public testing::WithParamInterface<SelectRow> {};

TEST_P(SelectTest, StatusFunctionAndFormat) {
  const SelectRow& row = GetParam();
  row.state(*this);
  const NStageProc fn = select(row.opcode, row.mask);
  // The debug flags are global and one row sets them. They are cleared right after selection,
  // before any check can leave the test, so they do not reach the next one.
  nLib.nDebugFlags = 0;
  EXPECT_EQ(primPipe(ctx, row.opcode)->renderStatus, row.status);
  EXPECT_EQ(fn, row.fn);
  if (row.dataAttr) {
    // Stops the test here if no program was built, since the slot's format would then mean
    // nothing.
    ASSERT_TRUE(slot()->valid);
    EXPECT_EQ(slot()->dataAttr, row.dataAttr);
  }
}

// Every function the selector picks writes exactly the words the board reads for the
// program: registers by source code and class, coordinates, the stipple block; and the
// per-packet words the program reserves.
TEST_P(SelectTest, ItemWordsMatchTheProgram) {
  const SelectRow& row = GetParam();
  row.state(*this);
  const NStageProc fn = select(row.opcode, row.mask);
  nLib.nDebugFlags = 0;
  // Rows drawn in software have no item layout to compare. The feedback row needs the second
  // condition: its status is 2, yet its function is the error function.
  if (row.status != 2 || fn == _NPipeRenderFcnError) return;
  NPipeStage* n = &ctx->pipes[row.opcode & 15].front;
  QxItemLayout lay;
  uint32_t pkt[2];
  QxItemMode mode;
  // The layout is derived from the chosen function and the pipe without drawing anything. The
  // return value is the number of per-packet words, which must equal what the program format
  // reserves.
  const uint32_t npkt = row.opcode == 63 ? qxPointLayout(ctx, n, fn, &lay, pkt) : qxLineLayout(ctx, n, fn, &lay, pkt, &mode);
  EXPECT_EQ(lay.words(), boardItemWords(slot()->header));
  EXPECT_EQ(npkt, kDataAttrRows[slot()->dataAttr].perPacket);
}

// The row name becomes part of the test name, so it must be unique within the table and use only
// letters and digits.
INSTANTIATE_TEST_SUITE_P(Rows, SelectTest, testing::ValuesIn(kSelectRows),
                         [](const testing::TestParamInfo<SelectRow>& i) { return std::string(i.param.name); });

// A depth-, alpha- and INCR-tested wide strip takes its stencil one-register from a
// packet constant: no packet alpha may be added for it.
TEST_F(RenderTest, StencilOneRegisterTakesNoPacketAlpha) {
  depthTest(1);
  feature(0x10 | 0x800);
  alphaTest(4, 0.5f);
  stencil(7, 2, 3, 0, 3, 0);
  attrF(91, 0, 2.0f);
  const NStageProc fn = select(64, 0);
  ASSERT_EQ(fn, _NvpRenderPLListGenQX);
  EXPECT_EQ(pktSource(slot()->header, 1), SRC_PACKET);
  NPipeStage* n = &ctx->pipes[0].front;
  vertices(64, {{80, 80, 5}, {400, 160, 6}});
  fn(ctx, n);
  const auto p = packets();
  ASSERT_EQ(p.size(), 1u);
  EXPECT_EQ(pktItems(p[0].header), 1u);
  // packets() cuts the items by the header's own count, so this fails when the renderer wrote too
  // few words. Surplus words would have been taken for another packet and caught by the packet
  // count above.
  EXPECT_EQ(p[0].items.size(), boardItemWords(p[0].header));
  EXPECT_EQ(block()->itemCount, 255u);  // the general strips close their packet
}

TEST_F(RenderTest, SingleVertexStripsAreSkipped) {
  const NStageProc fn = select(64, kRGB);
  // The strip lengths 2, 1 and 3 cover vertices 0-1, 2 and 3-5. The middle strip makes no segment
  // but must still use up its vertex, or the last strip would start at vertex 2.
  vertices(64, {{0, 0, 0}, {80, 8, 0}, {160, 16, 0}, {240, 24, 0}, {320, 32, 0}, {400, 40, 0}}, {2, 1, 3});
  fn(ctx, &ctx->pipes[0].front);
  const auto p = packets();
  ASSERT_EQ(p.size(), 1u);
  // Items c0, c1, xy0, xy1: vertices (0, 1), (3, 4), (4, 5).
  EXPECT_EQ(p[0].items, (Words{0xc0000, 0xc0001, 0, 8u << 16 | 80, 0xc0003, 0xc0004, 24u << 16 | 240, 32u << 16 | 320,
                               0xc0004, 0xc0005, 32u << 16 | 320, 40u << 16 | 400}));
}

TEST_F(RenderTest, SeparateLinesDropAnOddLastVertex) {
  const NStageProc fn = select(65, kRGB);
  // Five vertices make the pairs (0, 1) and (2, 3); vertex 4 has no partner.
  vertices(65, {{0, 0, 0}, {80, 0, 0}, {0, 80, 0}, {80, 80, 0}, {40, 40, 0}});
  fn(ctx, &ctx->pipes[1].front);
  EXPECT_EQ(pktItems(packets().at(0).header), 2u);
}

TEST_F(RenderTest, FlatStripsColourEachSegmentByItsLastVertex) {
  attr(94, {1});
  const NStageProc fn = select(64, kRGB);
  vertices(64, {{0, 0, 0}, {80, 8, 0}, {160, 16, 0}});
  fn(ctx, &ctx->pipes[0].front);
  // Each item is one colour and two ends, 3 words. Segment 0-1 takes colour 1 and segment 1-2
  // takes colour 2, so colour 0 never appears.
  EXPECT_EQ(packets().at(0).items, (Words{0xc0001, 0, 8u << 16 | 80, 0xc0002, 8u << 16 | 80, 16u << 16 | 160}));
}

struct WidthRow {
  const char* name;
  uint32_t opcode;
  float width;
  bool smooth;
  // The values come to 4 for each pixel of the rounded width: 1.5 counts as 2 and gives 8, 3.0
  // gives 12. A smooth line of width 1 also gives 12, the same as a plain line of width 3.
  uint32_t widthWord;  // 0: none
};
class WidthTest : public RenderTest, public testing::WithParamInterface<WidthRow> {};
TEST_P(WidthTest, WidthWord) {
  const WidthRow& row = GetParam();
  attrF(91, 0, row.width);
  if (row.smooth) attr(100, {1});
  const NStageProc fn = select(row.opcode, 0);
  vertices(row.opcode, {{0, 0, 0}, {160, 24, 0}});
  fn(ctx, &ctx->pipes[row.opcode & 15].front);
  const auto p = packets();
  ASSERT_EQ(p.size(), 1u);
  if (row.widthWord == 0) {
    EXPECT_EQ(pktClass(p[0].header), CLASS_THIN_LINES);
    // The colour is a per-packet word here, so a thin item holds its two ends and nothing else.
    EXPECT_EQ(p[0].items.size(), 2u);
  } else {
    // Two vertices make one segment and so one item, whose last word is the width.
    EXPECT_EQ(p[0].items.back(), row.widthWord);
  }
}
INSTANTIATE_TEST_SUITE_P(Rows, WidthTest,
                         testing::Values(WidthRow{"ExactlyOneIsThin", 65, 1.0f, false, 0},
                                         WidthRow{"OneAndAHalf", 65, 1.5f, false, 8},
                                         WidthRow{"ThreeOnAStrip", 64, 3.0f, false, 12},
                                         WidthRow{"AntialiasedOne", 65, 1.0f, true, 12},
                                         WidthRow{"AntialiasedStripOne", 64, 1.0f, true, 12}),
                         [](const testing::TestParamInfo<WidthRow>& i) { return std::string(i.param.name); });

TEST_F(RenderTest, AntialiasedStripWithinOnePixelWritesNothing) {
  attr(100, {1});
  const NStageProc fn = select(64, 0);
  ASSERT_EQ(fn, _NvpRenderWideLineStrips);
  // Coordinates snap down to multiples of 8, so the first three vertices all become (80, 80) and
  // their two segments have no length. The last segment still starts at vertex 2, not at the first
  // vertex of the strip.
  vertices(64, {{80, 80, 0}, {81, 83, 0}, {87, 86, 0}, {200, 80, 0}});
  fn(ctx, &ctx->pipes[0].front);
  const auto p = packets();
  ASSERT_EQ(p.size(), 1u);
  EXPECT_EQ(pktItems(p[0].header), 1u);  // only the last segment leaves the pixel
  // Unlike the general strips, which leave 255 here, this renderer keeps its packet open with the
  // real item count.
  EXPECT_EQ(block()->itemCount, 1u);
  // (87, 86) snaps to (80, 80).
  EXPECT_EQ(p[0].items, (Words{255, 255, 0, 80u << 16 | 80, 80u << 16 | 200, 12}));
}

TEST_F(RenderTest, StippleBlocksFollowTheMajorAxis) {
  lineStipple(0x0005, 1);
  const NStageProc fn = select(65, 0);
  ASSERT_EQ(fn, _NvpRenderLinesGenPktColor);
  EXPECT_TRUE(slot()->header & PKT_ITEM_MASK);
  // With a stipple block in the item, each instruction of the program has to carry the mask bit,
  // so the test looks at all of them and reports the index of one that does not.
  for (uint32_t i = 0; i < slot()->iCnt; ++i) EXPECT_TRUE(slot()->ins[i] & UI_MASKBIT) << i;
  // The first line runs 160 across and 8 down, so x is its major axis; the second swaps the two,
  // so y is.
  vertices(65, {{0, 0, 0}, {160, 8, 0}, {0, 0, 0}, {8, 160, 0}});
  fn(ctx, &ctx->pipes[1].front);
  const auto p = packets();
  ASSERT_EQ(p.size(), 1u);
  const Words& w = p[0].items;
  // Two items of 10 words: 8 for the stipple block and 2 for the ends. The second block therefore
  // starts at w[10] and its ends are w[18] and w[19].
  ASSERT_EQ(w.size(), 20u);
  // Along x every row of the block is the same: the 16-bit pattern, held twice in each word.
  for (int k = 0; k < 8; ++k) EXPECT_EQ(w[k], 0x00050005u) << k;
  // y-major: half-word k all ones where bit k of the pattern is set (bits 0 and 2).
  EXPECT_EQ(w[10], 0x0000ffffu);
  // Each word holds two half-words, the lower-numbered one in the low half. Half-words 2 and 3 are
  // in w[11], and only bit 2 is set, so only the low half is filled.
  EXPECT_EQ(w[11], 0x0000ffffu);
  for (int k = 12; k < 18; ++k) EXPECT_EQ(w[k], 0u) << k;
}

TEST_F(RenderTest, LineStippleProcsFollowThePattern) {
  NPrimPipe* pp = primPipe(ctx, 65);
  for (uint32_t stored : {0xffffffffu, 0xffffu * 65537u}) {
    // Stored afresh on each pass because the call below cuts attribute 92 down to its low 16 bits.
    attr(92, {stored});
    // A pattern of all ones draws a solid line, so no stipple proc is returned or installed and
    // selection then treats the line as unstippled.
    EXPECT_EQ(_NSetLineStippleProcs(ctx, pp, _NSpanLineStippleReset, _NSpanLineStipple), nullptr);
    EXPECT_EQ(pp->stipple, nullptr);
    EXPECT_EQ(attrWord(ctx, 92), 0xffffu);
  }
  attr(92, {0x0f0fu * 65537u});
  EXPECT_EQ(_NSetLineStippleProcs(ctx, pp, _NSpanLineStippleReset, _NSpanLineStipple), &_NSpanLineStipple);
  EXPECT_EQ(pp->stippleReset, &_NSpanLineStippleReset);
  EXPECT_EQ(attrWord(ctx, 92), 0x0f0fu);
}

struct PointRow {
  const char* name;
  float size;
  int32_t x, y;
  // The complete item. Mask 0 puts the colour in the packet, so only coordinates remain: one word
  // for a single point, four corners for a wide one.
  Words items;
};
class PointWordsTest : public RenderTest, public testing::WithParamInterface<PointRow> {};
TEST_P(PointWordsTest, Words) {
  const PointRow& row = GetParam();
  attrF(90, 0, row.size);
  const NStageProc fn = select(63, 0);
  vertices(63, {{row.x, row.y, 0}});
  fn(ctx, &ctx->pipes[15].front);
  EXPECT_EQ(packets().at(0).items, row.items);
}
// Packs a position as the items hold it, y in the high half and x in the low half. Masking x keeps
// a negative value from spilling into y.
constexpr uint32_t C(int32_t x, int32_t y) { return uint32_t(y) << 16 | (uint32_t(x) & 0xffff); }
// Positions are in 1/8 pixel. Size 3 at 80 reaches 12 to each side, from 68 to 92. Size 2 at 80
// covers 16 units, but x runs from 80 to 96 while y runs from 72 to 88. Size 1.49 still gives the
// single point, and 1.5 gives the same square as 2.
INSTANTIATE_TEST_SUITE_P(
    Rows, PointWordsTest,
    testing::Values(PointRow{"SizeOne", 1.0f, 80, 80, {(76u << 16) | 77}},
                    PointRow{"Size149IsAPoint", 1.49f, 80, 80, {(76u << 16) | 77}},
                    PointRow{"Size3", 3.0f, 80, 80, {C(68, 68), C(92, 68), C(92, 92), C(68, 92)}},
                    PointRow{"Size2", 2.0f, 80, 80, {C(80, 72), C(96, 72), C(96, 88), C(80, 88)}},
                    // Rows 10-11, as GL draws it; y AND NOT 7 would give rows 9-10.
                    PointRow{"Size2OffTheGrid", 2.0f, 84, 84, {C(80, 80), C(96, 80), C(96, 96), C(80, 96)}},
                    PointRow{"Size15IsTwo", 1.5f, 80, 80, {C(80, 72), C(96, 72), C(96, 88), C(80, 88)}}),
    [](const testing::TestParamInfo<PointRow>& i) { return std::string(i.param.name); });

TEST_F(RenderTest, ThreeHundredPointsMakeTwoPackets) {
  const NStageProc fn = select(63, kRGB);
  std::vector<std::array<int32_t, 3>> v;
  for (int i = 0; i < 300; ++i) v.push_back({8 * i, 8, 0});
  vertices(63, v);
  fn(ctx, &ctx->pipes[15].front);
  const auto p = packets();
  ASSERT_EQ(p.size(), 2u);
  // The item count sits in the top byte of the header, so a packet holds at most 255 items and the
  // other 300 - 255 = 45 go into a second one.
  EXPECT_EQ(pktItems(p[0].header), 255u);
  EXPECT_EQ(pktItems(p[1].header), 45u);
  EXPECT_EQ(p[1].items.at(0), 0xc0000u + 255);  // colours follow the points
}

// Clears: the value each buffer gets and the area packet over the clip rectangles.
struct ClearRow {
  const char* name;
  float depth;
  uint32_t value;
};
class ClearDepthTest : public RenderTest, public testing::WithParamInterface<ClearRow> {};
TEST_P(ClearDepthTest, DepthValue) {
  // With 24 bits the largest depth is 16777215. Half of it is 8388607.5, and the expected 8388607
  // shows that the fraction is dropped. Values below 0 or above 1 are first brought into that
  // range.
  depth.buffer.bitsPerElement = 24;
  attrF(171, 0, GetParam().depth);
  N_Clear(0x100, 0, 0, 300, 200, 1, 0);
  const auto p = packets();
  ASSERT_EQ(p.size(), 1u);
  EXPECT_EQ(p[0].perPacket, Words{GetParam().value});
}
INSTANTIATE_TEST_SUITE_P(Rows, ClearDepthTest,
                         testing::Values(ClearRow{"Half", 0.5f, 8388607}, ClearRow{"Zero", 0.0f, 0},
                                         ClearRow{"Negative", -1.0f, 0}, ClearRow{"One", 1.0f, 16777215},
                                         ClearRow{"AboveOne", 2.0f, 16777215}),
                         [](const testing::TestParamInfo<ClearRow>& i) { return std::string(i.param.name); });

TEST_F(RenderTest, ClearCoversEachClipRectangle) {
  clipRects({{0, 0, 10, 20}, {30, 5, 40, 6}});
  ctx->d.dirty = 0;
  N_Clear(0x200, 0, 0, 300, 200, 1, 0);
  attr(172, {5});
  N_Clear(0x200, 0, 0, 300, 200, 1, 0);
  const auto p = packets();
  ASSERT_EQ(p.size(), 2u);
  // The top byte is the item count, one item for each clip rectangle. The second packet is the one
  // examined because attribute 172 was set to 5 only before the second clear.
  EXPECT_EQ(p[1].header, 2u << 24 | 0x440403);
  EXPECT_EQ(p[1].perPacket, Words{5});
  // An area item lists its corners in order around the rectangle. The right and bottom edges are
  // used as given, so the rectangle (30, 5, 40, 6) ends at 40 and 6.
  EXPECT_EQ(p[1].items, (Words{cornerWord(0, 0), cornerWord(10, 0), cornerWord(10, 20), cornerWord(0, 20),
                               cornerWord(30, 5), cornerWord(40, 5), cornerWord(40, 6), cornerWord(30, 6)}));
  EXPECT_EQ(block()->itemCount, 255u);
}

TEST_F(RenderTest, ClearWithoutClipRectanglesSendsAnEmptyPacket) {
  clipRects({});
  ctx->d.dirty = 0;
  N_Clear(0x200, 0, 0, 300, 200, 1, 0);
  const NRecordingQueue& q = zebRecordingQueue();
  // Four words are the whole packet up to and including the clear value; no item follows, and the
  // top byte of the header is 0.
  ASSERT_EQ(q.used, 4u);
  EXPECT_EQ(q.words[0], 0x440403u);
}

TEST_F(RenderTest, FirstDepthClearAfterAWindowChangeCoversTheWindow) {
  clipRects({{0, 0, 10, 20}, {30, 5, 40, 6}});
  ctx->d.dirty = 0;
  depth.device.windowChanged = 1;
  nHostServices.getScreenWidth = [](void*) -> uint32_t { return 1280; };
  nHostServices.getScreenHeight = [](void*) -> uint32_t { return 1024; };
  N_Clear(0x100, 0, 0, 50, 60, 1, 0);
  N_Clear(0x100, 0, 0, 50, 60, 1, 0);
  const auto p = packets();
  ASSERT_EQ(p.size(), 3u);  // the window, then the rectangles twice
  EXPECT_EQ(p[0].header, 0x1440403u);
  EXPECT_EQ(p[0].perPacket, Words{0xffffff});
  // The window packet ignores the clip rectangles and spans the rectangle passed to N_Clear, with
  // right and bottom edges one beyond the arguments: 50 and 60 become 51 and 61.
  EXPECT_EQ(p[0].items, (Words{cornerWord(0, 0), cornerWord(51, 0), cornerWord(51, 61), cornerWord(0, 61)}));
  EXPECT_EQ(pktItems(p[1].header), 2u);
  EXPECT_EQ(pktItems(p[2].header), 2u);
  // The first clear resets the flag, which is why the second one adds only the clip-rectangle
  // packet.
  EXPECT_EQ(depth.device.windowChanged, 0u);
}

}  // namespace

namespace {

// Every entry of the render tables that a selector can reach writes the words its
// program reads: each format the selector requests, with and without a z word.
struct TableRow {
  const char* name;
  // Indexed by the program's final format, so entries for depth lie 10 places after those without
  // it.
  const NStageProc* table;
  uint32_t opcode, flags;
  std::function<void(RenderTest&)> state;
  std::vector<uint32_t> requested;
};
// The plain line list has no alpha formats among its requests, while the general line list has
// them: lines with alpha are selected from the general table.
const TableRow kTableRows[] = {
    {"PolylineStrips", polylineStripRenderTable, 64, 0xc001, [](RenderTest&) {}, {2, 3, 5, 6, 8, 9}},
    {"LineList", lineListRenderTable, 65, 0xc001, [](RenderTest&) {}, {2, 5, 8}},
    {"LineListGen", lineListGenRenderTable, 65, 0x2000c002, [](RenderTest& t) { t.attrF(91, 0, 2.0f); },
     {2, 3, 5, 6, 8, 9}},
    {"Points", pointRenderTable, 63, 0x8000, [](RenderTest&) {}, {5, 6, 8, 9}},
    {"WidePoints", widePointRenderTable, 63, 0x2000b003, [](RenderTest& t) { t.attrF(90, 0, 3.0f); }, {5, 6, 8, 9}},
};
class RenderTableTest : public RenderTest, public testing::WithParamInterface<TableRow> {};

TEST_P(RenderTableTest, EveryEntryWritesTheProgramsWords) {
  const TableRow& row = GetParam();
  row.state(*this);
  withAlphaBuffer();
  // The pass without depth has to come first, because the depth state set in the second pass is
  // not undone.
  for (bool z : {false, true}) {
    if (z) {
      depthTest(1);
      feature(0x10);
    }
    for (uint32_t base : row.requested) {
      ctx->currentBlock = block();
      // The program is built directly from flags and format, bypassing the selector, so table
      // entries can be checked without finding a state that leads to each.
      ASSERT_TRUE(build(row.flags, base)) << base;
      const uint32_t w = slot()->dataAttr;
      EXPECT_EQ(w, base + (z ? 10 : 0));
      // The entry is looked up by the format the slot reports, not the one requested, since depth
      // moves it: a request for 5 with depth uses entry 15.
      const NStageProc fn = row.table[w];
      NPipeStage* n = node(row.opcode);
      QxItemLayout lay;
      uint32_t pkt[2];
      QxItemMode mode;
      const uint32_t npkt =
          row.opcode == 63 ? qxPointLayout(ctx, n, fn, &lay, pkt) : qxLineLayout(ctx, n, fn, &lay, pkt, &mode);
      EXPECT_EQ(lay.words(), boardItemWords(slot()->header)) << "dataAttr " << w;
      EXPECT_EQ(npkt, kDataAttrRows[w].perPacket) << "dataAttr " << w;
    }
  }
}
INSTANTIATE_TEST_SUITE_P(Tables, RenderTableTest, testing::ValuesIn(kTableRows),
                         [](const testing::TestParamInfo<TableRow>& i) { return std::string(i.param.name); });

// The self-contained smooth writer puts the packet colour and alpha where the program's
// registers take them, between the program's own constants (here the alpha-test
// reference), not after them.
TEST_F(RenderTest, SmoothLinesPacketWordsFollowTheRegisters) {
  alphaTest(4, 0.5f);
  attr(100, {1});
  ctx->currentBlock = block();
  ASSERT_TRUE(build(0x30002, 9));
  ASSERT_EQ(slot()->dataAttr, 9u);
  // At least one program constant is needed, or the order of constants and colour words could not
  // be told apart.
  ASSERT_GT(slot()->constCount, 0u);
  vertices(65, {{0, 0, 0}, {160, 24, 0}});
  colours[1] = W(0.5f);
  // node() is called after vertices() here, which works because it leaves the pipe's vertex
  // pointers alone.
  _NvpRenderSmoothLinesGen(ctx, node(65));
  const auto p = packets();
  ASSERT_EQ(p.size(), 1u);
  const uint32_t lead = 1 + pktSurfaceWords(p[0].header) + pktInstructions(p[0].header) +
                        ((p[0].header & PKT_CLIP) ? 2 : 0) + ((p[0].header & PKT_WRITEMASK) ? 1 : 0);
  // perPacketPos counts from the packet header, whereas perPacket starts after the lead words.
  // With a position of 7 and a lead of 5, the colour is at index 2.
  const uint32_t at = slot()->perPacketPos - lead;
  // Guards the two reads and the erase below, which need both the colour and the alpha word to
  // exist.
  ASSERT_GE(p[0].perPacket.size(), at + 2);
  EXPECT_EQ(p[0].perPacket[at], 0xc0000u);
  EXPECT_EQ(p[0].perPacket[at + 1], qxAlphaWord(0.5f));
  Words consts = p[0].perPacket;
  // With colour and alpha removed, the rest must equal the program's constants in their own order.
  // This catches a constant that was overwritten or moved.
  consts.erase(consts.begin() + at, consts.begin() + at + 2);
  EXPECT_EQ(consts, Words(slot()->consts, slot()->consts + slot()->constCount));
  EXPECT_EQ(p[0].items.size(), boardItemWords(p[0].header));
}

}  // namespace
