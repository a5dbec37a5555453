// Polygon renderers: the selector's choices, and the items the fill and polygon-mode
// members write for hand-made primitives (window vertices, colour records, run lists).
#include "3d/shared/stagetable.h"
#include "board/board.h"
#include "hw/qxregs.h"
#include "qxl_fixture.h"
#include "system/qxl/qxitems.h"
#include "system/qxl/qxpoly.h"
#include "system/qxl/qxwriter.h"

namespace {

using Words = std::vector<uint32_t>;

// Counts calls of the render-stage successor, which SetUp installs as countNext on both faces. A
// render member has to hand on exactly once even when it draws nothing, so several tests expect 1
// here.
int nextCalls = 0;
void countNext(NContext*, NPipeStage*) { ++nextCalls; }

// Sets position and depth and zeroes the other four fields, so a test's result cannot depend on
// them.
NWindowVertex wv(int32_t x, int32_t y, int32_t z = 0) { return NWindowVertex{x, y, z, 0, 0, 0, 0}; }
// Packs a corner as the item words hold it, y in the upper half and x in the lower. The mask keeps
// a negative x from spilling into y. The vertex (800, 400) gives 400 << 16 | 800 = 0x01900320.
uint32_t xy(const NWindowVertex& v) { return uint32_t(v.y) << 16 | (uint32_t(v.x) & 0xffff); }
// Gives every record index its own word, so a colour found in an item tells which record it was
// read from.
uint32_t colourOf(uint32_t i) { return 0xc0000000u + i; }
// One entry of a run list. The lists in these tests use type 2 for front-facing runs, 1 for
// back-facing ones and 4 for culled ones; the count is in triangles, except that a quad list
// counts quads.
uint32_t run(uint32_t type, uint32_t count) { return primEntry(type, count); }

// One packet cut out of the recording queue. The slot's prologue length includes the header, so
// lead holds one word less than the prologue, plus any extra per-packet words the caller asked
// for.
struct Packet {
  uint32_t header;
  Words lead;                 // prologue words after the header
  std::vector<Words> items;
};

class PolyTest : public QxlTest {
 protected:
  void SetUp() override {
    QxlTest::SetUp();
    nextCalls = 0;
    // Both faces share one CommonPipeData and point at each other, so a member called with the
    // front stage can also reach the back one.
    NPipe& p = ctx->pipes[8];
    for (NPipeStage* s : {&p.front, &p.back}) {
      s->pCommonPipeData = &p.common;
      s->frontNode = &p.front;
      s->backNode = &p.back;
      s->next[kStageRender] = countNext;
      s->feature = 0;
      s->flatShading = 0;
    }
    // Front-face sense and strip parity decide the corner order of the items. With both at zero a
    // front triangle (a, b, c) is listed as (a, c, b); tests that need another order set these
    // fields themselves.
    ctx->d.frontFace = 0;
    ctx->d.stripParity = 0;
    ctx->d.localViewer = 0;
    // Word 0 identifies the record and word 1 runs from 0 to 1.0 over 256 records: record 255 has
    // 1.0 and record 256 starts again at 0.
    for (uint32_t i = 0; i < kChunkEntries; ++i) {
      records[i][0] = colourOf(i);
      records[i][1] = W(float(i % 256) / 255.0f);
    }
  }
  NPipe& pipe() { return ctx->pipes[8]; }
  NPipeStage* face(bool back = false) { return back ? &pipe().back : &pipe().front; }

  // The primitive as the render function sees it.
  void prim(uint32_t op, std::vector<NWindowVertex> w, Words runs, Words strips = {}) {
    // The vertices, runs and lengths are kept in members because CommonPipeData stores bare
    // pointers to them, which stay good until the next call. The resize has to come before data()
    // is taken; it also pads with zero vertices, so an index past the listed ones still lands in
    // the array.
    vertices = std::move(w);
    vertices.resize(kChunkEntries);
    list = std::move(runs);
    // A zero entry ends the run list, so callers pass just the real runs.
    list.push_back(0);
    CommonPipeData& cpd = pipe().common;
    cpd.opcode = op;
    // Vertices to step from one primitive to the next: 3 for a triangle list (67), 4 for quads
    // (68), 2 for a quad strip (71) and 1 for fans, polygons and triangle strips.
    cpd.nextVertex = op == 67 ? 3 : op == 68 ? 4 : op == 71 ? 2 : 1;
    // The constants table starts at opcode 61, so a triangle list (67) reads entry 6. An opcode
    // below 61 would index before the table.
    cpd.overlap = chunkConstants[op - 61].overlap;
    cpd.primPipe = primPipe(ctx, op);
    cpd.windowVertices = vertices.data();
    cpd.packedColors = records;
    cpd.edgeFlags = flags;
    cpd.primitiveList = list.data();
    lengths = strips;
    cpd.stripCount = uint32_t(strips.size());
    cpd.stripLengths = lengths.data();
    // The run vertex count is the sum of the strip lengths. A test that needs the two to disagree
    // must overwrite the count after this call.
    uint32_t total = 0;
    for (uint32_t s : strips) total += s;
    cpd.runVertexCount = total;
  }
  // Picks and builds through the selector; returns the render function.
  NStageProc select(uint32_t mask, bool back = false) {
    // The mask goes both into the shared pipe data and to the selector as an argument, so the two
    // cannot differ.
    pipe().common.mask = mask;
    return _NValPolyPipeRenderFcn(ctx, face(back), mask);
  }
  // Packets in the recording queue, with lead words of the slot's prologue plus extra.
  std::vector<Packet> packets(const QxUcode& s, uint32_t itemWords, uint32_t extra = 0) const {
    // Walks the queue from its first word with one slot's prologue length and one item size. That
    // works only if all packets came from the same slot, so tests reset the queue before drawing,
    // and a draw that mixes slots has to be checked word by word.
    std::vector<Packet> out;
    const NRecordingQueue& q = zebRecordingQueue();
    uint32_t i = 0;
    const uint32_t lead = s.prologueLength + extra;
    while (i < q.used) {
      Packet p;
      p.header = q.words[i];
      // The header is already taken, so this copies lead - 1 words and then steps over the whole
      // prologue.
      p.lead.assign(q.words + i + 1, q.words + i + lead);
      i += lead;
      // The header's count drives the loop, and the second condition stops it at the end of the
      // queue. A header that promises more items than were written therefore yields a short list,
      // not a read past the recorded words.
      for (uint32_t k = 0; k < pktItems(p.header) && i + itemWords <= q.used; ++k, i += itemWords)
        p.items.emplace_back(q.words + i, q.words + i + itemWords);
      out.push_back(std::move(p));
      // A packet without items is still returned, but ends the walk.
      if (pktItems(p.header) == 0) break;
    }
    return out;
  }
  // Joins the items of all packets in queue order. Packet borders are lost, so tests about
  // splitting call packets() instead.
  std::vector<Words> allItems(const QxUcode& s, uint32_t itemWords, uint32_t extra = 0) const {
    std::vector<Words> all;
    for (const Packet& p : packets(s, itemWords, extra)) all.insert(all.end(), p.items.begin(), p.items.end());
    return all;
  }

  std::vector<NWindowVertex> vertices;
  Words list, lengths;
  uint32_t records[kChunkEntries][5] = {};
  // Edge flags start at zero. They matter to the tests that use feature 0x200000, which fill them
  // in before drawing.
  uint32_t flags[kChunkEntries] = {};
};

// ---- Selection ----

enum Setup : uint32_t {
  // Switches private to this table, combined with | in a row and turned into real state by the
  // test body. S_TEX raises just the texture feature bit; S_TEXBOARD adds a board able to take the
  // blend pass.
  S_DEPTH = 1, S_FLAT = 2, S_BLEND = 4, S_POINT = 8, S_LINE = 16, S_STIPPLE_LINE = 32,
  S_CI_SMOOTH_POLY = 64, S_TEX = 128, S_TEXBOARD = 256, S_MIPMAP = 512, S_STENCIL = 1024,
  S_RENDER_SELECT = 2048, S_DECAL = 4096, S_POLY_STIPPLE = 8192, S_TEXENV_BLEND = 16384, S_DRAW8 = 32768,
};

// A null fn comes with status -7 when software must draw, and with status 2 in selection mode,
// where nothing is to be drawn. The cls and dataAttr columns are compared only where fn is a
// direct render member; their zeros in the other rows are fillers. Status, fn and singleColor are
// checked for all rows.
struct PolySelectRow {
  const char* name;
  uint32_t opcode;
  uint32_t mask;
  uint32_t setup;
  float size;  // point size or line width
  int32_t status;
  NStageProc fn;
  uint32_t cls;       // class bits of the built header
  uint32_t dataAttr;  // built
  uint32_t singleColor;
};

class PolySelectTest : public PolyTest, public ::testing::WithParamInterface<PolySelectRow> {};

// Bit 0x4 of the last word is what _NTexHwCapable looks for. The array is static data because the
// hook returns a pointer to it.
const uint32_t kBoardInfoTex[5] = {0, 0, 0, 0, 0x4};
const uint32_t* texBoard(void*) { return kBoardInfoTex; }
uint32_t tile128(void*) { return 128; }
uint32_t backWord(void*) { return kExtraPlane3; }
// A board that takes the texture-blend pass: its transfers, and texturing validated on
// it with the given minification filter and environment.
void texPass(NContext* c, uint32_t minFilter, uint32_t env) {
  // Writes the filter and environment straight into the context, where validation would leave
  // them, and not into attributes 158 and 162. The transfer hooks have empty bodies, since callers
  // look at what the selector picks and builds and not at pixels.
  nHostServices.getBoardInfo = texBoard;
  nHostServices.getImage = [](GLBuffer*, uint32_t, int32_t, int32_t, int32_t, int32_t, void*) {};
  nHostServices.putImage = [](GLBuffer*, uint32_t, int32_t, int32_t, int32_t, int32_t, const void*) {};
  nHostServices.putBitmap = [](GLBuffer*, const int32_t*, const int32_t*, void*) {};
  nHostServices.copyBuffer = [](GLBuffer*, uint32_t, uint32_t, int32_t, int32_t, int32_t, int32_t, int32_t,
                                int32_t) {};
  nLib.texBlendPass = 1;
  c->d.texHardware = 1;
  c->d.texMinFilter = minFilter;
  c->d.textureWord = env;
}

// The order matters: hooks and attributes first, then the feature bits, then the primitive, and
// the selector last, because it reads all of them when it picks a function and builds the program.
TEST_P(PolySelectTest, StateToStatusFunctionAndProgram) {
  const PolySelectRow& r = GetParam();
  const uint32_t s = r.setup;
  nHostServices.tileWidth = tile128;
  nHostServices.getBackBufferWord = backWord;
  if (s & S_DEPTH) depthTest(1);
  // Attribute 83 is set in both cases, 1 for flat and 2 for smooth, so no row depends on the
  // fixture's default shading.
  if (s & S_FLAT) attr(83, {1});
  else attr(83, {2});
  if (s & S_BLEND) blend(4, 5);
  // Collects the feature bits of the row: 0x10000 point mode, 0x100000 line mode, 0x4000000 line
  // stipple, 0x400 texture, 0x800 stencil and 0x20000 polygon stipple. Point size and line width
  // share the row's size column.
  uint32_t f = 0;
  if (s & S_POINT) {
    f |= 0x10000;
    attrF(90, 0, r.size);
  }
  if (s & S_LINE) {
    f |= 0x100000;
    attrF(91, 0, r.size);
  }
  if (s & S_STIPPLE_LINE) f |= 0x4000000;
  if (s & S_CI_SMOOTH_POLY) {
    attr(101, {1});
    attr(88, {1});
  }
  if (s & S_TEX) f |= 0x400;
  if (s & S_TEXBOARD) texPass(ctx, s & S_MIPMAP ? 2u : 1u, s & S_DECAL ? 1u : s & S_TEXENV_BLEND ? 2u : 0u);
  if (s & S_DRAW8) color.buffer.bitsPerElement = 8;
  attr(158, {s & S_MIPMAP ? 2u : 1u});
  attr(162, {s & S_DECAL ? 1u : 0u});
  if (s & S_STENCIL) {
    f |= 0x800;
    stencil(7, 0, 0xff, 0, 0, 0);
  }
  if (s & S_POLY_STIPPLE) f |= 0x20000;
  if (s & S_RENDER_SELECT) attr(34, {1});
  // The bits go to the face and to the context's feature word, so both places agree when the
  // selector runs.
  face()->feature = f;
  ctx->d.feature[0] |= f;
  // Selection depends on opcode, mask and state, so the primitive has no vertices or runs of its
  // own, just padding and the terminator.
  prim(r.opcode, {}, {});
  NStageProc fn = select(r.mask);
  EXPECT_EQ(primPipe(ctx, r.opcode)->renderStatus, r.status);
  EXPECT_EQ(fn, r.fn);
  EXPECT_EQ(face()->singleColor, r.singleColor);
  // The texture-blend pass builds several programs and software rows build none to compare, so the
  // header class and dataAttr are read only for the direct members.
  if (r.fn && r.fn != _NRenderTexBlend) {
    EXPECT_EQ(slot()->header & 7, r.cls);
    EXPECT_EQ(slot()->dataAttr, r.dataAttr);
  }
  EXPECT_EQ(ctx->d.polygonStippleFlag, s & S_POLY_STIPPLE ? 1u : 0u);
}

// The colour bits of the vertex mask. With neither bit set the colour is constant, which lets a
// flat strip take singleColor 1 and a program without colour words in its items.
constexpr uint32_t kRGBA = 0x40, kRGB = 0x20, kNone = 0;

// Turning depth on adds 10 to dataAttr: smooth 2 becomes 12, blended 3 becomes 13, flat 5 becomes
// 15 and constant colour 8 becomes 18. The size rows sit on both sides of a limit: points change
// from class 0 to the area class 3 between 1.49 and 1.5, lines from thin class 1 to wide class 2
// between 1.4 and 1.41.
const PolySelectRow kSelectRows[] = {
    {"SmoothTriangles", 67, kRGB, 0, 0, 2, _NvpRenderXTListFillQXG, 3, 2, 0},
    {"SmoothTrianglesWithDepthTakeTriRuns", 67, kRGB, S_DEPTH, 0, 2, _NvpRenderTriRuns, 3, 12, 0},
    {"SmoothFanWithDepth", 69, kRGB, S_DEPTH, 0, 2, _NvpRenderTriRuns, 3, 12, 0},
    {"SmoothStripWithDepth", 70, kRGB, S_DEPTH, 0, 2, _NvpRenderTriStripRuns, 3, 12, 0},
    {"SmoothQuadStrip", 71, kRGB, 0, 0, 2, _NvpRenderXTStripListFillQX, 3, 2, 0},
    {"BlendedRGBAStripWithDepth", 71, kRGBA, S_DEPTH | S_BLEND, 0, 2, _NvpRenderStripFill13, 3, 13, 0},
    {"FlatStripWithDepth", 70, kRGB, S_DEPTH | S_FLAT, 0, 2, _NvpRenderStripFill15, 3, 15, 0},
    {"FlatStripConstantColourWithDepth", 70, kNone, S_DEPTH | S_FLAT, 0, 2, _NvpRenderStripFill18, 3, 18, 1},
    {"FlatPolygonColourPerPacket", 66, kRGB, S_FLAT, 0, 2, _NvpRenderXPgonFillQXG, 3, 8, 1},
    {"FlatTrianglesColourPerItem", 67, kRGB, S_FLAT, 0, 2, _NvpRenderXTListFillQXG, 3, 5, 0},
    {"FlatBlendedTrianglesAlphaPerItem", 67, kRGBA, S_FLAT | S_BLEND, 0, 2, _NvpRenderXTListFillQXG, 3, 6, 0},
    {"FlatQuads", 68, kRGB, S_FLAT, 0, 2, _NvpRenderXQListFillQXG, 3, 5, 0},
    {"PolygonStipple", 66, kRGB, S_POLY_STIPPLE, 0, 2, _NvpRenderXPgonFillQXG, 3, 2, 0},
    {"PointSize149IsPointClass", 67, kRGB, S_POINT, 1.49f, 2, _NvpRenderXListPoint, 0, 2, 0},
    {"PointSize15IsAreaClassPerItemColour", 67, kRGB, S_POINT, 1.5f, 2, _NvpRenderXListPoint, 3, 5, 0},
    {"StripPoints", 70, kRGB, S_POINT, 1.0f, 2, _NvpRenderXStripPoint, 0, 2, 0},
    {"LineWidth14IsThin", 66, kRGB, S_LINE, 1.4f, 2, _NvpRenderXPgonLine, 1, 2, 0},
    {"LineWidth141IsWide", 66, kRGB, S_LINE, 1.41f, 2, _NvpRenderXPgonLine, 2, 2, 0},
    {"QuadStripLines", 71, kRGB, S_LINE, 1.0f, 2, _NvpRenderXQStripLine, 1, 2, 0},
    {"FanLines", 69, kRGB, S_LINE, 1.0f, 2, _NvpRenderXTStripLineQXG, 1, 2, 0},
    {"StippledLinesGoToSoftware", 67, kRGB, S_LINE | S_STIPPLE_LINE, 1.0f, -7, nullptr, 0, 0, 0},
    {"SmoothPolygonInIndexModeGoesToSoftware", 67, kRGB, S_CI_SMOOTH_POLY, 0, -7, nullptr, 0, 0, 0},
    {"TextureWithoutBoardBitGoesToSoftware", 67, kRGB, S_TEX, 0, -7, nullptr, 0, 0, 0},
    {"TextureMipmapGoesToSoftware", 67, kRGB, S_TEX | S_TEXBOARD | S_MIPMAP, 0, -7, nullptr, 0, 0, 0},
    {"TextureWithStencilGoesToSoftware", 67, kRGB, S_TEX | S_TEXBOARD | S_STENCIL, 0, -7, nullptr, 0, 0, 0},
    {"TextureLinearTakesTheBlendPass", 67, kRGB, S_TEX | S_TEXBOARD, 0, 2, _NRenderTexBlend, 0, 0, 0},
    {"TextureDecalTakesTheBlendPass", 67, kRGB, S_TEX | S_TEXBOARD | S_DECAL, 0, 2, _NRenderTexBlend, 0, 0, 0},
    // Software texturing takes GL's blend environment, textured outlines and points, and
    // draw buffers whose pixels cannot carry two 8-bit coordinates.
    {"TextureBlendEnvironmentGoesToSoftware", 67, kRGB, S_TEX | S_TEXBOARD | S_TEXENV_BLEND, 0, -7, nullptr, 0, 0, 0},
    {"TexturedLineModeFacesGoToSoftware", 67, kRGB, S_TEX | S_TEXBOARD | S_LINE, 1, -7, nullptr, 0, 0, 0},
    {"TexturedPointModeFacesGoToSoftware", 67, kRGB, S_TEX | S_TEXBOARD | S_POINT, 1, -7, nullptr, 0, 0, 0},
    {"TextureOnAnEightBitBufferGoesToSoftware", 67, kRGB, S_TEX | S_TEXBOARD | S_DRAW8, 0, -7, nullptr, 0, 0, 0},
    {"SelectionModeReturnsNothingStatusTwo", 67, kRGB, S_RENDER_SELECT, 0, 2, nullptr, 0, 0, 0},
};
// The row name becomes the test name, so names must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(Rows, PolySelectTest, ::testing::ValuesIn(kSelectRows),
                         [](const auto& i) { return std::string(i.param.name); });

// The branch reads the filter and environment that validation keeps for the bound
// image's dimension (a 1-D image's here), not the 2-D attributes.
TEST_F(PolyTest, TextureBranchReadsTheBoundDimensionsFilterAndEnvironment) {
  nHostServices.tileWidth = tile128;
  nHostServices.getBackBufferWord = backWord;
  // The 2-D attributes stay at values that would allow the pass during the whole test. Filter 3
  // and then environment 2 in the context must each refuse it, and only the last call, with filter
  // 1 and environment 0, gets it.
  attr(158, {1});
  attr(162, {0});
  attr(163, {0});
  face()->feature = 0x400;
  ctx->d.feature[0] |= 0x400;
  prim(67, {}, {});
  texPass(ctx, 3, 0);
  EXPECT_EQ(select(kRGB), nullptr);
  texPass(ctx, 1, 2);
  EXPECT_EQ(select(kRGB), nullptr);
  texPass(ctx, 1, 0);
  EXPECT_EQ(select(kRGB), _NRenderTexBlend);
}

TEST_F(PolyTest, TextureBranchPutsBackBlendAlphaBufferAndSurfaceWord) {
  nHostServices.tileWidth = tile128;
  nHostServices.getBackBufferWord = backWord;
  texPass(ctx, 1, 0);
  // Blend factors 4 and 5 are recognisable values to read back. The selector may change blend
  // state, the alpha companion and the surface word while it builds the pass's programs, so the
  // checks below compare all of them after it returns.
  blend(4, 5);
  withAlphaBuffer();
  attr(158, {1});
  attr(162, {0});
  face()->feature = 0x400;
  ctx->d.feature[0] |= 0x400;
  const uint32_t featureBefore = ctx->d.feature[0];
  prim(67, {}, {});
  EXPECT_EQ(select(kRGB), _NRenderTexBlend);
  EXPECT_EQ(ctx->d.feature[0], featureBefore);
  EXPECT_EQ(attrWord(ctx, 126), 4u);
  EXPECT_EQ(attrPtr(ctx, 126)[1], 5u);
  EXPECT_EQ(ctx->d.drawCompanions[0], &ctx->d.slots[2]);
  EXPECT_EQ(color.device.planeWord, kColorPlane);
  // Coordinate and colour passes take z once per vertex.
  EXPECT_EQ(block()->ucode[0].header & 0xc000, 0xc000u);
  EXPECT_EQ(block()->ucode[1].header & 0xc000, 0xc000u);
}

// While the texture-blend pass draws nothing, a board that could take it leaves textured
// polygons to software texturing, with the blend kept on.
TEST_F(PolyTest, TexturedPolygonsTakeSoftwareWhileThePassIsOff) {
  nLib.texBlendPass = 0;
  nHostServices.tileWidth = tile128;
  nHostServices.getBackBufferWord = backWord;
  nHostServices.getBoardInfo = texBoard;
  // Shows that the board itself qualifies, so the null result further down can come only from the
  // switched-off pass.
  ASSERT_EQ(_NTexHwCapable(ctx), 1);
  blend(4, 5);
  attr(158, {1});
  attr(162, {0});
  face()->feature = 0x400;
  ctx->d.feature[0] |= 0x400;
  prim(67, {}, {});
  EXPECT_EQ(select(kRGB), nullptr);
  EXPECT_EQ(primPipe(ctx, 67)->renderStatus, -7);
}

// Changes one condition at a time: no board bit gives 0, the bit gives 1, a flagged buffer gives 0
// again, and after that is undone a tile width of 256 instead of 128 gives 0.
TEST_F(PolyTest, TexHwCapableNeedsBoardBitNoOverlayAndNarrowTiles) {
  nHostServices.tileWidth = tile128;
  EXPECT_EQ(_NTexHwCapable(ctx), 0);
  nHostServices.getBoardInfo = texBoard;
  EXPECT_EQ(_NTexHwCapable(ctx), 1);
  nHostServices.anyBufferFlagged = [] { return 1; };
  EXPECT_EQ(_NTexHwCapable(ctx), 0);
  nHostServices.anyBufferFlagged = [] { return 0; };
  nHostServices.tileWidth = [](void*) -> uint32_t { return 256; };
  EXPECT_EQ(_NTexHwCapable(ctx), 0);
}

// The formats the selector builds; the alpha-only ones (4, 7, 10 and their depth forms)
// are not built, and their programs would read no alpha.
TEST(PolyTables, TriangleItemWordsPerDataAttr) {
  // Entry 0 is a filler, as the loop starts at 1. An item is its colours, alphas and depths plus
  // four corners: dataAttr 2 has 3 + 4 = 7 words, 3 has 3 + 3 + 4 = 10, 5 has 1 + 4 = 5, and the
  // depth forms add three, so 13 has 13.
  const uint32_t expected[21] = {4, 4, 7, 10, 4, 5, 6, 4, 4, 4, 4, 7, 10, 13, 7, 8, 9, 7, 7, 7, 7};
  for (uint32_t a = 1; a <= 20; ++a) EXPECT_EQ(qxTriangleItemWords(a), expected[a]) << "dataAttr " << a;
}

// ---- Fill members ----

// Smooth colours without depth (dataAttr 2): colour triple then four corners.
Words smoothItem(const std::vector<NWindowVertex>& w, std::initializer_list<std::pair<uint32_t, uint32_t>> vc) {
  // Takes pairs of vertex index and record index, because the two part ways after a run break:
  // vertices are shared between runs while the records go on counting.
  Words out;
  for (auto [v, c] : vc) out.push_back(colourOf(c)), (void)v;
  for (auto [v, c] : vc) out.push_back(xy(w[v])), (void)c;
  // The third corner is repeated as the fourth: a triangle is sent as a four-cornered item with
  // two corners in one place.
  out.push_back(out.back());
  return out;
}

// A fan run of n triangles takes n + 2 records, so the runs of 1, 2 and 1 triangles take 3, 4 and
// 3, and the last one starts at record 7. Its triangle is V0, V4, V5: V4 and V5 use records 8 and
// 9, while the hub keeps record 0. A member that skipped the culled run's records would show
// colours 4 and 5 here.
TEST_F(PolyTest, FanCulledRunWritesNothingAndTheNextRunUsesItsEdgeVertex) {
  ASSERT_EQ(build(0xc003, 2), 1);
  const std::vector<NWindowVertex> w = {wv(400, 400), wv(800, 400), wv(800, 800), wv(400, 800),
                                        wv(0, 800), wv(0, 400)};
  prim(69, w, {run(2, 1), run(4, 2), run(2, 1)}, {6});
  zebResetRecordingQueue();
  _NvpRenderXPgonFillQXG(ctx, face());
  const auto items = allItems(*slot(), 7);
  // Runs: records 0-2 (V0-V2), 3-6 (V1-V4), 7-9 (V3-V5); s = 0 gives (a, c, b).
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0], smoothItem(w, {{0, 0}, {2, 2}, {1, 1}}));
  EXPECT_EQ(items[1], smoothItem(w, {{0, 0}, {5, 9}, {4, 8}}));
  EXPECT_EQ(packets(*slot(), 7).size(), 2u);  // one packet of its own per drawn run
  // A count of 255 means a full packet, so the next draw has to open a new one and cannot append
  // to this one.
  EXPECT_EQ(block()->itemCount, 255u);
  EXPECT_EQ(nextCalls, 1);
}

// Depth and colour per vertex (dataAttr 12): colours, depths, corners.
Words strip12Item(const std::vector<NWindowVertex>& w, std::initializer_list<std::pair<uint32_t, uint32_t>> vc) {
  // Ten words: three colours, three depths and four corners. All three groups follow the same
  // corner order, so one wrong order shows in each of them.
  Words out;
  for (auto [v, c] : vc) out.push_back(colourOf(c)), (void)v;
  for (auto [v, c] : vc) out.push_back(uint32_t(w[v].z)), (void)c;
  for (auto [v, c] : vc) out.push_back(xy(w[v])), (void)c;
  out.push_back(out.back());
  return out;
}

// Upper and lower points alternate 100 units apart, which makes neighbouring strip triangles turn
// opposite ways. Each vertex has its own depth, 1000 + i, so a swapped depth word is noticed.
std::vector<NWindowVertex> zigzag(uint32_t n) {
  std::vector<NWindowVertex> w;
  for (uint32_t i = 0; i < n; ++i) w.push_back(wv(int32_t(100 * i + 3), int32_t(i & 1 ? 500 : 101), int32_t(1000 + i)));
  return w;
}

TEST_F(PolyTest, StripOfFiveVerticesAlternatesForms) {
  depthTest(1);
  ASSERT_EQ(build(0xc003, 2), 1);
  ASSERT_EQ(slot()->dataAttr, 12u);
  ctx->d.frontFace = 1;  // even form first
  // An even parity other than zero: it gives the same forms as 0, yet the last check can tell a
  // restored value from one that was merely cleared.
  ctx->d.stripParity = 4;
  const auto w = zigzag(5);
  prim(70, w, {run(2, 3)}, {5});
  zebResetRecordingQueue();
  _NvpRenderTriStripRuns(ctx, face());
  const auto items = allItems(*slot(), 10);
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0], strip12Item(w, {{2, 2}, {0, 0}, {1, 1}}));
  EXPECT_EQ(items[1], strip12Item(w, {{3, 3}, {2, 2}, {1, 1}}));
  EXPECT_EQ(items[2], strip12Item(w, {{4, 4}, {2, 2}, {3, 3}}));
  EXPECT_EQ(ctx->d.stripParity, 4u);  // restored
}

TEST_F(PolyTest, StripSplitByCulledRunKeepsParity) {
  depthTest(1);
  ASSERT_EQ(build(0xc003, 2), 1);
  const auto w = zigzag(6);
  // The culled run still uses up four records and two steps of parity. The last triangle is V3,
  // V4, V5, the fourth of the strip, so its parity is 3 and its records are 7 to 9.
  prim(70, w, {run(2, 1), run(4, 2), run(2, 1)}, {6});
  zebResetRecordingQueue();
  _NvpRenderTriStripRuns(ctx, face());
  const auto items = allItems(*slot(), 10);
  ASSERT_EQ(items.size(), 2u);
  // Parity 0: odd form (c, b, a). The last run starts at V3 with parity 3: even form,
  // colours from its own records 7-9.
  EXPECT_EQ(items[0], strip12Item(w, {{2, 2}, {1, 1}, {0, 0}}));
  EXPECT_EQ(items[1], strip12Item(w, {{5, 9}, {3, 7}, {4, 8}}));
}

// A packet holds at most 255 items. With 200 already in it, 60 more would make 260, so a new
// packet opens, while 55 more make exactly 255 and still fit.
TEST_F(PolyTest, OpenPacketTakesARunOnlyWhenItFits) {
  struct Row {
    uint32_t triangles;
    bool newPacket;
  };
  for (Row r : {Row{60, true}, Row{55, false}}) {
    SCOPED_TRACE(r.triangles);
    ASSERT_EQ(build(0xc003, 2), 1);
    zebResetRecordingQueue();
    block()->itemCount = 0;
    // The 28 is the item size in bytes, seven words for dataAttr 2. The 200 items only have to be
    // counted in the header; their contents are not looked at.
    qxBeginItems(block(), slot(), 200, 28);
    qxEndItems(block(), 200);
    const uint32_t* firstHeader = block()->openHeader;
    std::vector<NWindowVertex> w;
    for (uint32_t i = 0; i < r.triangles; ++i)
      for (NWindowVertex v : {wv(0, 0), wv(80, 0), wv(0, 80)}) w.push_back(v);
    prim(67, w, {run(2, r.triangles)}, {3 * r.triangles});
    _NvpRenderXTListFillQXG(ctx, face());
    EXPECT_EQ(block()->openHeader != firstHeader, r.newPacket);
    EXPECT_EQ(pktItems(*block()->openHeader), r.newPacket ? r.triangles : 200 + r.triangles);
    // The item count is in the top byte of the header. Appending must change that byte alone, so
    // the lower 24 bits still equal the slot's.
    EXPECT_EQ(*block()->openHeader & 0xffffff, slot()->header & 0xffffff);
  }
}

TEST_F(PolyTest, GridRuleMovesTheLeadLast) {
  ASSERT_EQ(build(0xc003, 2), 1);
  struct Row {
    int32_t x;
    Words order;  // listed vertices
  };
  // Moving the first vertex from x = 64 to x = 65 changes the listed order from (2, 1, 0) to (0,
  // 2, 1). These are rotations of one another, so the triangle turns the same way in both and only
  // its leading corner differs.
  for (const Row& r : {Row{64, {2, 1, 0}}, Row{65, {0, 2, 1}}}) {
    SCOPED_TRACE(r.x);
    const std::vector<NWindowVertex> w = {wv(r.x, 32), wv(0, 100), wv(200, 0)};
    prim(67, w, {run(2, 1)}, {3});
    zebResetRecordingQueue();
    // Marks the open packet as full, so the triangle starts a packet of its own in the freshly
    // reset queue and the walk from word 0 finds its header.
    block()->itemCount = 255;
    _NvpRenderXTListFillQXG(ctx, face());
    const auto items = allItems(*slot(), 7);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0], smoothItem(w, {{r.order[0], r.order[0]}, {r.order[1], r.order[1]}, {r.order[2], r.order[2]}}));
  }
}

TEST_F(PolyTest, FlatQuadsTakeTheFourthColourForBothTriangles) {
  ASSERT_EQ(build(0xc003, 5), 1);
  const std::vector<NWindowVertex> w = {wv(0, 0), wv(80, 0), wv(80, 80), wv(0, 80)};
  prim(68, w, {run(2, 1)}, {4});
  zebResetRecordingQueue();
  _NvpRenderXQListFillQXG(ctx, face());
  const auto items = allItems(*slot(), 5);
  // One quad becomes two triangle items of five words, a colour and four corners. The colour is in
  // word 0 of both.
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0][0], colourOf(3));
  EXPECT_EQ(items[1][0], colourOf(3));
  EXPECT_EQ(block()->itemCount, 255u);
}

// A flat quad strip: both triangles of each quad take its last vertex's record, also in
// a run after a culled one (records of that run: the run's first vertex on).
TEST_F(PolyTest, FlatQuadStripTakesEachQuadsLastColourForBothTriangles) {
  ASSERT_EQ(build(0xc003, 5), 1);
  std::vector<NWindowVertex> w;
  for (int i = 0; i < 8; ++i) w.push_back(wv(160 * (i / 2) + 3, (i & 1) ? 400 : 8));
  // Quad-strip runs count triangles, so these are three runs of one quad. Each uses four records,
  // although neighbouring quads share two vertices.
  prim(71, w, {run(2, 2), run(4, 2), run(2, 2)}, {8});
  zebResetRecordingQueue();
  _NvpRenderXTStripListFillQX(ctx, face());
  const auto items = allItems(*slot(), 5);
  ASSERT_EQ(items.size(), 4u);
  // Records: quad 0 in 0-3, quad 1 (culled) in 4-7, quad 2 (V4-V7) in 8-11.
  const uint32_t want[4] = {3, 3, 11, 11};
  for (size_t k = 0; k < 4; ++k) EXPECT_EQ(items[k][0], colourOf(want[k])) << k;
}

TEST_F(PolyTest, StripFill18DrawsOnlyAboveTwiceTheStripCount) {
  depthTest(1);
  ASSERT_EQ(build(0xc003, 8), 1);
  ASSERT_EQ(slot()->dataAttr, 18u);
  for (uint32_t n : {4u, 5u}) {
    SCOPED_TRACE(n);
    zebResetRecordingQueue();
    block()->itemCount = 255;
    prim(70, zigzag(10), {run(2, n / 2 - 1 + n % 2), run(2, n / 2 - 1)}, {n / 2 + n % 2 + 1, n / 2 - 1 + 1});
    // The member draws only if the vertex count exceeds twice the strip count, since strips of two
    // vertices or fewer contain no triangle. With two strips, 4 vertices draw nothing and 5 do.
    // The count that prim() derived from the lengths is 5 or 6, so the lines below put the wanted
    // numbers in its place.
    pipe().common.runVertexCount = n;
    pipe().common.stripCount = 2;
    _NvpRenderStripFill18(ctx, face());
    EXPECT_EQ(zebRecordingQueue().used != 0, n > 4);
  }
}

TEST_F(PolyTest, BackFaceDrawsWithTheBackSlot) {
  ASSERT_EQ(build(0xc003, 2), 1);
  // The back slot gets dataAttr 5 while the front has 2. Items of five words with one colour can
  // therefore come only from the back program.
  ASSERT_EQ(qxg_ConstructQxUcode(block(), &block()->ucode[3], 0xc003, 0, 5), 1);
  const std::vector<NWindowVertex> w = {wv(0, 0), wv(80, 0), wv(0, 80)};
  prim(66, w, {run(1, 1)}, {3});
  zebResetRecordingQueue();
  _NvpRenderXPgonFillQXG(ctx, face(true));
  const auto ps = packets(block()->ucode[3], 5);
  ASSERT_EQ(ps.size(), 1u);
  EXPECT_EQ(ps[0].header, 1u << 24 | block()->ucode[3].header);
  EXPECT_EQ(ps[0].items.size(), 1u);
  // A back-facing run keeps (a, b, c): s = 1.
  EXPECT_EQ(ps[0].items[0], (Words{colourOf(2), xy(w[0]), xy(w[1]), xy(w[2]), xy(w[2])}));
}

TEST_F(PolyTest, UnservedDataAttrDrawsNothingAndSaysSo) {
  ASSERT_EQ(build(0xc003, 7), 1);
  prim(68, {wv(0, 0), wv(80, 0), wv(80, 80), wv(0, 80)}, {run(2, 1)}, {4});
  zebResetRecordingQueue();
  // The member's message is captured and dropped. What the test pins is that no word reaches the
  // queue and that the successor is still called.
  testing::internal::CaptureStdout();
  _NvpRenderXQListFillQXG(ctx, face());
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(zebRecordingQueue().used, 0u);
  EXPECT_EQ(nextCalls, 1);
}

// Window-space area term of a listed item's corners (the board takes positive ones).
int64_t itemArea(const Words& item, size_t firstCorner) {
  // The casts through int16_t bring back the sign of each packed half, and the sums are done in 64
  // bits. Corners (0, 0), (80, 0), (0, 80) give 80 * 80 - 0 = 6400, positive. firstCorner skips
  // the colours: 3 for dataAttr 2 and 1 for dataAttr 5.
  auto x = [&](size_t k) { return int64_t(int16_t(item[firstCorner + k] & 0xffff)); };
  auto y = [&](size_t k) { return int64_t(int16_t(item[firstCorner + k] >> 16)); };
  return (x(1) - x(0)) * (y(2) - y(0)) - (y(1) - y(0)) * (x(2) - x(0));
}

TEST_F(PolyTest, QuadStripTrianglesAreListedWithPositiveAreaEitherWayRound) {
  ASSERT_EQ(build(0xc003, 2), 1);
  // Clockwise and counter-clockwise strips, each given as front faces.
  for (bool flip : {false, true}) {
    SCOPED_TRACE(flip);
    std::vector<NWindowVertex> w;
    // flip swaps the upper and lower rails and so reverses the turn of every triangle, while the
    // run type stays 2. The member must order the corners by their real area and not by the run
    // type alone.
    for (int i = 0; i < 6; ++i) w.push_back(wv(160 * (i / 2) + 3, (i & 1) == flip ? 400 : 8));
    prim(71, w, {run(2, 4)}, {6});  // quad-strip runs count triangles
    zebResetRecordingQueue();
    block()->itemCount = 255;
    _NvpRenderXTStripListFillQX(ctx, face());
    const auto items = allItems(*slot(), 7);
    ASSERT_EQ(items.size(), 4u);
    for (const Words& it : items) EXPECT_GT(itemArea(it, 3), 0);
  }
}

// A quad closed at a pole (its last two vertices one point) keeps its class, but its
// half without area is not sent.
TEST_F(PolyTest, QuadStripTriangleWithoutAreaIsNotSent) {
  ASSERT_EQ(build(0xc003, 5), 1);
  // The second quad is V2 to V5 with V4 and V5 in one place. Its half V2, V3, V4 has area and its
  // half V3, V4, V5 has none, so three of the four triangles are sent.
  const std::vector<NWindowVertex> w = {wv(3, 8), wv(3, 400), wv(163, 8), wv(163, 400), wv(323, 200), wv(323, 200)};
  prim(71, w, {run(2, 4)}, {6});
  zebResetRecordingQueue();
  block()->itemCount = 255;
  _NvpRenderXTStripListFillQX(ctx, face());
  const auto items = allItems(*slot(), 5);
  ASSERT_EQ(items.size(), 3u);
  for (const Words& it : items) EXPECT_GT(itemArea(it, 1), 0);
  // The half that is sent does not contain V5, but a flat quad takes the record of its last vertex
  // all the same.
  EXPECT_EQ(items[2][0], colourOf(5));
  // The count has to match the items written, 3, and not the run's 4, or the packet would announce
  // an item that is not there.
  EXPECT_EQ(block()->itemCount, 3u);
}

// ---- Fill members on the board ----

// Every fill member, with every dataAttr the selector builds that it serves, draws its
// triangles on the board: the board parses every item, covers exactly the samples
// (8X, 8Y) inside the triangles GL splits the primitive into, and writes the colour and
// depth it was given.
class PolyBoardTest : public PolyTest {
 protected:
  void SetUp() override {
    PolyTest::SetUp();
    // A region's slot number is its place in this list, counted from 0, so the order must not
    // change. The register base is a byte offset, hence the division by 4.
    unsigned slot = 0;
    for (uint32_t region : {kColorPlane, kDepthPlane, kStencilPlane, kScratchPlane, kStipplePlane, kTemp2Plane,
                            kTemp3Plane, kMarkerPlane})
      hw.registers()[REG_SLOT_BASE / 4 + slot++] = region & 0x7FFF;
  }
  // Gives every combination fresh driver state and a zero nextCalls. The board object is not
  // rebuilt and keeps its pixels, and SetUp writes the numbered colours again, so the caller must
  // refill the records and both planes.
  void reset() {
    TearDown();
    SetUp();
  }
  board::Board hw;
};

struct Shape {
  uint32_t opcode;
  std::vector<NWindowVertex> v;
};

// GL's triangles of a primitive.
std::vector<std::array<uint32_t, 3>> glTriangles(const Shape& s) {
  // Strip triangles are listed in plain vertex order, so every second one turns the other way;
  // callers have to allow for that. Seven strip vertices give five triangles, eight quad-strip
  // vertices six.
  std::vector<std::array<uint32_t, 3>> t;
  const uint32_t n = uint32_t(s.v.size());
  if (s.opcode == 66 || s.opcode == 69)
    for (uint32_t i = 1; i + 1 < n; ++i) t.push_back({0, i, i + 1});
  if (s.opcode == 67)
    for (uint32_t i = 0; i + 2 < n; i += 3) t.push_back({i, i + 1, i + 2});
  if (s.opcode == 68)
    for (uint32_t i = 0; i + 3 < n; i += 4) t.push_back({i, i + 1, i + 2}), t.push_back({i, i + 2, i + 3});
  if (s.opcode == 70 || s.opcode == 71)
    for (uint32_t i = 0; i + 2 < n; ++i) t.push_back({i, i + 1, i + 2});
  return t;
}

// Positive on one side of the line a-b, negative on the other and zero on it. The products are
// formed in 64 bits. With c as the point it gives twice the signed area of the triangle, which is
// how area() uses it.
int64_t edge(const NWindowVertex& a, const NWindowVertex& b, int64_t x, int64_t y) {
  return int64_t(b.x - a.x) * (y - a.y) - int64_t(b.y - a.y) * (x - a.x);
}
int64_t area(const NWindowVertex& a, const NWindowVertex& b, const NWindowVertex& c) { return edge(a, b, c.x, c.y); }

// The run list the face culling writes, one run per face: front (2) when the window area
// is negative (counter-clockwise in GL), odd strip triangles the other way round.
Words faceRuns(const Shape& s) {
  Words runs;
  const auto tris = glTriangles(s);
  // Quads count one each; a quad strip's quad two triangles, of its first one's class.
  const uint32_t step = s.opcode == 68 || s.opcode == 71 ? 2 : 1;
  for (size_t k = 0; k < tris.size(); k += step) {
    // Only a triangle strip needs the odd correction. A quad strip is visited two triangles at a
    // time, so the one whose area is tested is at an even index.
    const bool odd = s.opcode == 70 && (k & 1);
    const bool front = (area(s.v[tris[k][0]], s.v[tris[k][1]], s.v[tris[k][2]]) < 0) != odd;
    runs.push_back(run(front ? 2 : 1, s.opcode == 71 ? 2 : 1));
  }
  return runs;
}

TEST_F(PolyBoardTest, EveryMemberAndDataAttrCoversTheSamplesInsideItsTriangles) {
  // All coordinates are below 1024, so the shapes fit the 128 by 128 pixels examined at 8 units
  // each. No vertex has a coordinate that is a multiple of 8, which keeps corners off the samples
  // and leaves few samples on edges.
  const std::vector<Shape> shapes = {
      {66, {wv(515, 93), wv(901, 163), wv(955, 811), wv(403, 987), wv(75, 603), wv(131, 211)}},
      {69, {wv(515, 93), wv(901, 163), wv(955, 811), wv(403, 987), wv(75, 603), wv(131, 211)}},
      {67, {wv(83, 91), wv(901, 163), wv(211, 877), wv(955, 403), wv(987, 1001), wv(523, 939)}},
      {68, {wv(83, 91), wv(475, 77), wv(491, 493), wv(69, 507), wv(555, 555), wv(571, 1003), wv(987, 979),
            wv(1003, 571)}},
      {70, {wv(83, 91), wv(75, 811), wv(313, 98), wv(305, 813), wv(543, 91), wv(535, 1011), wv(773, 99)}},
      {71, {wv(83, 91), wv(75, 811), wv(313, 98), wv(305, 813), wv(543, 91), wv(535, 1011), wv(773, 99),
            wv(781, 899)}},
  };
  const struct {
    QxFillId id;
    NStageProc fn;
  } members[] = {{QXF_PGON, _NvpRenderXPgonFillQXG},     {QXF_TLIST, _NvpRenderXTListFillQXG},
                 {QXF_QLIST, _NvpRenderXQListFillQXG},   {QXF_STRIP, _NvpRenderXTStripListFillQX},
                 {QXF_STRIP12, _NvpRenderTriStripRuns},  {QXF_STRIP13, _NvpRenderStripFill13},
                 {QXF_STRIP15, _NvpRenderStripFill15},   {QXF_STRIP18, _NvpRenderStripFill18},
                 {QXF_TRIRUNS, _NvpRenderTriRuns}};
  // One colour and one depth for all vertices, so a covered pixel has a single right value
  // wherever it lies. Both differ from the background values, so a missed pixel and a stray one
  // can be told apart.
  constexpr uint32_t kColour = 0x00c08040, kBackground = 0x00102030, kZ = 0x400000;
  for (uint32_t i = 0; i < kChunkEntries; ++i) {
    records[i][0] = kColour;
    records[i][1] = W(1.0f);
  }
  int drawn = 0;
  for (const Shape& shape : shapes)
    for (const auto& m : members) {
      const uint32_t op = shape.opcode;
      // List members take the opcodes they are written for, the triangle-run member takes 66 to
      // 69, and the remaining strip members take 70 and 71.
      const bool opcodeServed = m.id == QXF_PGON   ? op == 66 || op == 69
                                : m.id == QXF_TLIST ? op == 67
                                : m.id == QXF_QLIST ? op == 68
                                : m.id == QXF_TRIRUNS ? op <= 69
                                                      : op >= 70;
      if (!opcodeServed) continue;
      for (bool depth : {false, true})
        for (uint32_t base : {2u, 3u, 5u, 6u, 8u, 9u}) {
          reset();
          for (uint32_t i = 0; i < kChunkEntries; ++i) records[i][0] = kColour, records[i][1] = W(1.0f);
          if (depth) depthTest(7);
          ASSERT_EQ(build(0xc003, base), 1);
          const uint32_t attr = slot()->dataAttr;
          // The served word has one bit per dataAttr. The shift binds before the &, so this tests
          // bit attr. It comes after build() because the depth test turns base 2 into 12.
          if (!(kFillMembers[m.id].served >> attr & 1)) continue;
          SCOPED_TRACE(std::string(kFillMembers[m.id].name) + " opcode " + std::to_string(op) + " dataAttr " +
                       std::to_string(attr));
          std::vector<NWindowVertex> w = shape.v;
          for (NWindowVertex& v : w) v.z = kZ;
          prim(op, w, faceRuns(shape), {uint32_t(w.size())});
          // The board keeps its memory between combinations, so without this fill the pixels of
          // the previous member could pass for those of the current one.
          for (int y = 0; y < 128; ++y)
            for (int x = 0; x < 128; ++x) {
              hw.writePixel(kColorPlane, x, y, kBackground);
              hw.writePixel(kDepthPlane, x, y, 0xffffff);
            }
          // Clears what the log holds so far, so errors and unparsed words reported below belong
          // to this draw.
          hw.clearLog();
          zebResetRecordingQueue();
          block()->itemCount = 255;
          m.fn(ctx, face());
          const NRecordingQueue& q = zebRecordingQueue();
          hw.runWords(q.words, q.used);
          // The streamed part is evaluated only when the expectation fails, so an empty error list
          // is not indexed.
          EXPECT_TRUE(hw.errors().empty()) << hw.errors()[0];
          EXPECT_TRUE(hw.unparsed().empty());
          const auto tris = glTriangles(shape);
          int onEdge = 0, wrong = 0;
          for (int y = 0; y < 128; ++y)
            for (int x = 0; x < 128; ++x) {
              bool inside = false, edgeSample = false;
              for (const auto& t : tris) {
                const NWindowVertex &a = vertices[t[0]], &b = vertices[t[1]], &c = vertices[t[2]];
                // Multiplying by the sign of the area makes all three edge values positive inside,
                // whichever way the triangle turns.
                const int64_t sgn = area(a, b, c) > 0 ? 1 : -1;
                const int64_t e0 = sgn * edge(a, b, 8 * x, 8 * y), e1 = sgn * edge(b, c, 8 * x, 8 * y),
                              e2 = sgn * edge(c, a, 8 * x, 8 * y);
                if (e0 > 0 && e1 > 0 && e2 > 0) inside = true;
                // A sample on an edge depends on the board's tie rule, so it is kept apart. This
                // covers inner diagonals too: a sample on one is inside neither of the two
                // triangles that share it.
                if (e0 >= 0 && e1 >= 0 && e2 >= 0 && (e0 == 0 || e1 == 0 || e2 == 0)) edgeSample = true;
              }
              // The program's clip box: the clip rectangle at the draw buffer's origin.
              if (x < color.buffer.xOrigin || y < color.buffer.yOrigin) inside = edgeSample = false;
              // Edge samples are skipped but counted, and the limit of 8 below keeps that
              // exemption from hiding a real gap.
              if (edgeSample && !inside) {
                ++onEdge;
                continue;
              }
              const uint32_t got = hw.readPixel(kColorPlane, x, y) & 0xffffff;
              const uint32_t z = hw.readPixel(kDepthPlane, x, y) & 0xffffff;
              // Depth is compared only in the runs with the depth test on. An uncovered pixel must
              // still hold the fill depth 0xffffff.
              if (got != (inside ? kColour : kBackground) || (depth && z != (inside ? kZ : 0xffffffu))) {
                if (wrong++ < 3) ADD_FAILURE() << "pixel (" << x << ", " << y << ") " << std::hex << got << " z " << z;
              }
            }
          EXPECT_EQ(wrong, 0);
          EXPECT_LT(onEdge, 8);
          EXPECT_EQ(nextCalls, 1);
          ++drawn;
        }
    }
  // Guards against a pass in which every combination was skipped and nothing was tested.
  EXPECT_GT(drawn, 0);
}

// ---- Polygon-mode members ----

TEST_F(PolyTest, BackFaceInItsOwnModeDrawsItsRunsWithItsOwnFunctionAndSlot) {
  // Front faces as thin lines (slot 0), back faces filled (slot 3).
  ASSERT_EQ(build(0xc001, 2), 1);
  QxUcode& backSlot = block()->ucode[3];
  ASSERT_EQ(qxg_ConstructQxUcode(block(), &backSlot, 0xc003, 0, 2), 1);
  // With this state the front member also starts the back face's own function for the back-facing
  // runs, so the single call below has to produce both packets.
  ctx->d.faceState = 1;
  face()->feature = 0x100000;
  face()->renderFn = _NvpRenderXTListLine;
  face(true)->renderFn = _NvpRenderXTListFillQXG;
  const std::vector<NWindowVertex> w = {wv(0, 0), wv(800, 0), wv(0, 800), wv(80, 80), wv(880, 80), wv(80, 880)};
  prim(67, w, {run(2, 1), run(1, 1)}, {6});
  const Words listBefore = list;
  zebResetRecordingQueue();
  block()->itemCount = 255;
  _NvpRenderXTListLine(ctx, face());
  // The back face's function is called from within the front's and has the same successor
  // installed. It must not be called for both, or the rest of the pipe would run twice.
  EXPECT_EQ(nextCalls, 1);  // the front's successor, once
  EXPECT_EQ(list, listBefore);
  const NRecordingQueue& q = zebRecordingQueue();
  // Three edges of four words, two colours and two corners, follow the line prologue. The filled
  // triangle adds the back prologue and seven words, which accounts for the whole queue.
  const uint32_t lineWords = slot()->prologueLength + 3 * 4;
  ASSERT_EQ(q.used, lineWords + backSlot.prologueLength + 7);
  EXPECT_EQ(q.words[0], 3u << 24 | slot()->header);
  EXPECT_EQ(q.words[slot()->prologueLength], colourOf(0));
  EXPECT_EQ(q.words[lineWords], 1u << 24 | backSlot.header);
  // The back triangle: colours of records 3-5, corners of vertices 3-5.
  const Words item(q.words + lineWords + backSlot.prologueLength, q.words + q.used);
  // The back run keeps its corners in the order (a, b, c), and it starts at vertex and record 3
  // because the front triangle before it used three of each.
  EXPECT_EQ(item, (Words{colourOf(3), colourOf(4), colourOf(5), xy(w[3]), xy(w[4]), xy(w[5]), xy(w[5])}));
  EXPECT_EQ(block()->itemCount, 255u);
}

TEST_F(PolyTest, CulledFacesAreNeitherOutlinedNorDrawnAsPoints) {
  attr(83, {2});
  attrF(91, 0, 1.0f);
  attrF(90, 0, 1.0f);
  const std::vector<NWindowVertex> w = {wv(0, 0),   wv(80, 0),   wv(80, 80),  wv(0, 80),
                                        wv(160, 0), wv(240, 0), wv(240, 80), wv(160, 80)};
  // Expected item count and the vertex of the first item. Where the culled run comes first, the
  // first drawn vertex is 4 for quads and 3 for triangles, so a member that skips a run without
  // moving its vertex index is caught.
  struct Row {
    uint32_t opcode, mode;
    NStageProc fn;
    Words runs;
    uint32_t items, firstVertex;
  };
  for (const Row& r : {Row{68, 0x100000, _NvpRenderXQListLine, {run(4, 1), run(2, 1)}, 4, 4},
                       Row{68, 0x10000, _NvpRenderXListPoint, {run(2, 1), run(4, 1)}, 4, 0},
                       Row{67, 0x10000, _NvpRenderXListPoint, {run(4, 1), run(2, 1)}, 3, 3},
                       Row{66, 0x100000, _NvpRenderXPgonLine, {run(4, 6)}, 0, 0}}) {
    SCOPED_TRACE(r.opcode);
    face()->feature = r.mode;
    prim(r.opcode, r.opcode == 67 ? std::vector<NWindowVertex>(w.begin(), w.begin() + 6) : w, r.runs,
         {r.opcode == 67 ? 6u : 8u});
    ASSERT_EQ(select(kRGB), r.fn);
    zebResetRecordingQueue();
    r.fn(ctx, face());
    // A point item here is a colour and a position word; a line item is two colours and two
    // corners. That is why the position is looked up at word 1 for points and word 2 for lines.
    const auto items = allItems(*slot(), r.mode == 0x10000 ? 2 : 4);
    ASSERT_EQ(items.size(), r.items);
    if (r.items == 0) continue;
    const bool point = r.mode == 0x10000;
    EXPECT_EQ(items[0][point ? 1 : 2], point ? qxPointWord(w[r.firstVertex]) : xy(w[r.firstVertex]));
  }
}

TEST_F(PolyTest, OutlineDrawsFlaggedEdgesOnly) {
  attr(83, {2});
  face()->feature = 0x200000;  // edge-flag mode
  prim(66, {wv(0, 0), wv(800, 0), wv(800, 800), wv(0, 800)}, {run(2, 2)}, {4});
  attrF(91, 0, 1.0f);
  ASSERT_EQ(select(kRGB), _NvpRenderXPgonLine);
  struct Row {
    Words flags;
    Words starts;
  };
  for (const Row& r : {Row{{1, 0, 1, 0}, {0, 2}}, Row{{0, 0, 0, 0}, {}}, Row{{1, 1, 1, 1}, {0, 1, 2, 3}}}) {
    // The flag of vertex i belongs to the edge from i to i + 1, and the last vertex's flag to the
    // closing edge back to vertex 0. Flags {1, 0, 1, 0} thus leave the edges 0-1 and 2-3.
    for (uint32_t i = 0; i < 4; ++i) flags[i] = r.flags[i];
    zebResetRecordingQueue();
    nextCalls = 0;
    _NvpRenderXPgonLine(ctx, face());
    EXPECT_EQ(nextCalls, 1);
    const auto items = allItems(*slot(), 4);
    ASSERT_EQ(items.size(), r.starts.size());
    for (size_t k = 0; k < items.size(); ++k) {
      const uint32_t s = r.starts[k], e = (s + 1) % 4;
      // Smooth: start colour, end colour, start corner, end corner.
      EXPECT_EQ(items[k], (Words{colourOf(s), colourOf(e), xy(vertices[s]), xy(vertices[e])}));
    }
  }
}

TEST_F(PolyTest, LineWidthPicksThinOrWideItems) {
  struct Row {
    float width;
    uint32_t words;
    uint32_t widthWord;
  };
  // Width 1.4 is still thin: two corner words and no width. Width 1.41 is wide and adds a third
  // word with the value 4, and width 2.0 gives 8.
  for (Row r : {Row{1.4f, 2, 0}, Row{1.41f, 3, 4}, Row{2.0f, 3, 8}}) {
    SCOPED_TRACE(r.width);
    attrF(91, 0, r.width);
    face()->feature = 0x100000;
    attr(83, {1});
    prim(67, {wv(0, 0), wv(800, 0), wv(0, 800)}, {run(2, 1)}, {3});
    ASSERT_EQ(select(kNone), _NvpRenderXTListLine);
    ASSERT_EQ(slot()->dataAttr, 8u);  // colour once per packet
    zebResetRecordingQueue();
    block()->itemCount = 255;
    _NvpRenderXTListLine(ctx, face());
    // The constant colour is sent once per packet, after the prologue, so one extra lead word is
    // skipped before the first item.
    const auto items = allItems(*slot(), r.words, 1);
    ASSERT_EQ(items.size(), 3u);
    if (r.widthWord) {
      EXPECT_EQ(items[0][2], r.widthWord);
    }
    // The third item is the closing edge, from the last vertex back to the first.
    EXPECT_EQ(items[2][0], xy(vertices[2]));
    EXPECT_EQ(items[2][1], xy(vertices[0]));
  }
}

TEST_F(PolyTest, TriangleListLinesKeepEdgeFlagsAcrossACulledRun) {
  attr(83, {2});
  attrF(91, 0, 1.0f);
  face()->feature = 0x200000;
  std::vector<NWindowVertex> w;
  for (int t = 0; t < 3; ++t)
    for (NWindowVertex v : {wv(80 * t, 0), wv(80 * t + 40, 0), wv(80 * t, 40)}) w.push_back(v);
  prim(67, w, {run(2, 1), run(4, 1), run(2, 1)}, {9});
  ASSERT_EQ(select(kRGB), _NvpRenderXTListLine);
  // Flags are indexed by list vertex, so the zero at index 6 belongs to the third triangle
  // although the second is culled. The first triangle gives three edges, the culled one none and
  // the third two, five in all.
  const Words f = {1, 1, 1, 1, 1, 1, 0, 1, 1};  // third triangle's first edge off
  for (uint32_t i = 0; i < 9; ++i) flags[i] = f[i];
  zebResetRecordingQueue();
  block()->itemCount = 255;
  _NvpRenderXTListLine(ctx, face());
  const auto items = allItems(*slot(), 4);
  ASSERT_EQ(items.size(), 5u);
  EXPECT_EQ(items[3], (Words{colourOf(7), colourOf(8), xy(w[7]), xy(w[8])}));
  EXPECT_EQ(items[4], (Words{colourOf(8), colourOf(6), xy(w[8]), xy(w[6])}));
}

TEST_F(PolyTest, QuadStripOutlineSplitsAt255Items) {
  attr(83, {2});
  attrF(91, 0, 1.0f);
  face()->feature = 0x100000;
  std::vector<NWindowVertex> w;
  // 168 vertices make 83 quads, and four edges each make 332 items. The first packet takes 255,
  // which is 63 quads and three edges of the next, so a packet may end in the middle of a quad and
  // 77 items remain.
  for (int i = 0; i < 168; ++i) w.push_back(wv(8 * (i / 2), 80 * (i & 1)));
  prim(71, w, {run(2, 166)}, {168});
  ASSERT_EQ(select(kRGB), _NvpRenderXQStripLine);
  zebResetRecordingQueue();
  _NvpRenderXQStripLine(ctx, face());
  const auto ps = packets(*slot(), 4);
  ASSERT_EQ(ps.size(), 2u);
  EXPECT_EQ(ps[0].items.size(), 255u);
  EXPECT_EQ(ps[1].items.size(), 332u - 255u);
  // Quad 0: p0-p1, p1-p3, p3-p2, p2-p0.
  EXPECT_EQ(ps[0].items[1], (Words{colourOf(1), colourOf(3), xy(w[1]), xy(w[3])}));
}

// A quad strip's outline: each drawn quad's four boundary edges, no diagonal; a culled
// quad draws nothing and the quads after it keep their vertices and records.
TEST_F(PolyTest, QuadStripOutlineDrawsTheQuadsOfItsDrawnRuns) {
  attr(83, {2});
  attrF(91, 0, 1.0f);
  face()->feature = 0x100000;
  std::vector<NWindowVertex> w;
  for (int i = 0; i < 8; ++i) w.push_back(wv(80 * (i / 2), 80 * (i & 1)));
  // The runs use records 0-3, 4-7 and 8-11, while the last quad's vertices are V4 to V7. From
  // there on the record index is the vertex index plus 4, as the second half of the table shows.
  prim(71, w, {run(2, 2), run(4, 2), run(2, 2)}, {8});
  ASSERT_EQ(select(kRGB), _NvpRenderXQStripLine);
  zebResetRecordingQueue();
  _NvpRenderXQStripLine(ctx, face());
  const auto items = allItems(*slot(), 4);
  ASSERT_EQ(items.size(), 8u);
  // Smooth: start record, end record, start corner, end corner.
  const uint32_t edges[8][4] = {{0, 1, 0, 1},   {1, 3, 1, 3},   {3, 2, 3, 2},   {2, 0, 2, 0},
                                {4, 5, 8, 9}, {5, 7, 9, 11}, {7, 6, 11, 10}, {6, 4, 10, 8}};
  for (size_t k = 0; k < 8; ++k)
    EXPECT_EQ(items[k], (Words{colourOf(edges[k][2]), colourOf(edges[k][3]), xy(w[edges[k][0]]), xy(w[edges[k][1]])}))
        << k;
}

// Flat quad strip vertices as points: each takes the colour of the last drawn quad it
// belongs to; a culled quad gives none.
TEST_F(PolyTest, FlatQuadStripPointsTakeTheirLastDrawnQuadsColour) {
  attr(83, {1});
  attrF(90, 0, 1.0f);
  face()->feature = 0x10000;
  face()->flatShading = 1;
  std::vector<NWindowVertex> w;
  for (int i = 0; i < 10; ++i) w.push_back(wv(80 * (i / 2), 80 * (i & 1)));
  prim(71, w, {run(2, 4), run(4, 2), run(2, 2)}, {10});
  ASSERT_EQ(select(kRGB), _NvpRenderXStripPoint);
  zebResetRecordingQueue();
  _NvpRenderXStripPoint(ctx, face());
  const auto items = allItems(*slot(), 2);
  ASSERT_EQ(items.size(), 10u);
  // Records: quads 0-1 in 0-5, quad 2 (culled) in 6-9, quad 3 (V6-V9) in 10-13.
  const uint32_t want[10] = {3, 3, 5, 5, 5, 5, 13, 13, 13, 13};
  for (uint32_t v = 0; v < 10; ++v) EXPECT_EQ(items[v][0], colourOf(want[v])) << v;
}

TEST_F(PolyTest, PointWordsBySize) {
  struct Row {
    float size;
    Words words;  // item of a vertex at (84, 84), flat colour of the third vertex
  };
  // Four corners in order around a square with side s. Size 2 is 16 units at 8 units per pixel, so
  // a vertex at (84, 84) gives corners from (77, 76) to (93, 92).
  const auto square = [](int32_t x0, int32_t y0, int32_t s) {
    auto c = [](int32_t x, int32_t y) { return uint32_t(y) << 16 | uint32_t(x); };
    return Words{c(x0, y0), c(x0 + s, y0), c(x0 + s, y0 + s), c(x0, y0 + s)};
  };
  Words two = {colourOf(2)};
  for (uint32_t x : square(77, 76, 16)) two.push_back(x);
  // A size below one gives the same word as size 1.0, with x 81 and y 80 for the vertex at (84,
  // 84). Size 2.0 changes the item from two words to five, a colour and four corners.
  for (const Row& r : {Row{1.0f, {colourOf(2), 80u << 16 | 81u}}, Row{0.3f, {colourOf(2), 80u << 16 | 81u}},
                       Row{2.0f, two}}) {
    SCOPED_TRACE(r.size);
    attrF(90, 0, r.size);
    attr(83, {1});
    face()->feature = 0x10000;
    face()->flatShading = 1;
    // All three vertices are in one place, so the triangle has no area, yet its run is a drawn one
    // and each vertex must still give a point. Flat shading gives all three the colour of record
    // 2.
    prim(67, {wv(84, 84), wv(84, 84), wv(84, 84)}, {run(2, 1)}, {3});
    ASSERT_EQ(select(kRGB), _NvpRenderXListPoint);
    zebResetRecordingQueue();
    _NvpRenderXListPoint(ctx, face());
    const auto items = allItems(*slot(), uint32_t(r.words.size()));
    ASSERT_EQ(items.size(), 3u);
    for (const Words& it : items) EXPECT_EQ(it, r.words);
  }
}

}  // namespace
