/*
 * Sends hand-built vertex packets through N_ExecutePackets and checks how long runs are cut, which
 * vertices are repeated at a cut and how edge flags come out. The parameterised test reads the
 * runs recorded in ZebSeams::runs; the edge flag tests read the pipe picked by the opcode's low
 * four bits once the packet has finished. The last test uses no packet: it fills a pipe by hand
 * and records what _NBreakUpListOfStrips shows its callback for each strip.
 */
#include "zeb_fixture.h"

namespace {

struct ChunkCase {
  uint32_t opcode, n;
  std::vector<uint32_t> chunks;
  std::vector<float> firstX;  // x of each chunk's first vertex as the chain sees it
};

class ChunkTest : public ZebTest, public ::testing::WithParamInterface<ChunkCase> {};

}  // namespace

TEST_P(ChunkTest, RunsInOverlappingChunks) {
  const ChunkCase& t = GetParam();
  std::vector<uint32_t> w = {t.opcode, 0x8, t.n};
  // Three header words come first, then four floats per vertex, so the x of vertex v is word 3 + 4
  // * v. With v stored as x, a run's first position tells which vertex it began with.
  for (uint32_t v = 0; v < t.n; ++v) w.insert(w.end(), {W(float(v)), W(0), W(0), W(1)});
  N_ExecutePackets(w.data(), int(w.size()));
  ASSERT_EQ(ZebSeams::runs.size(), t.chunks.size());
  for (size_t i = 0; i < t.chunks.size(); ++i) {
    EXPECT_EQ(ZebSeams::runs[i].vertices, t.chunks[i]) << i;
    EXPECT_EQ(ZebSeams::runs[i].positions[0], t.firstX[i]) << i;
  }
  // Carried first vertices are restored afterwards.
  for (uint32_t v = 0; v < t.n; ++v) ASSERT_EQ(asFloat(w[3 + 4 * v]), float(v)) << v;
  EXPECT_EQ(ctx->pipes[t.opcode & 15].common.inChunk, 0u);
}

// Chunk sizes include the repeated vertices. Opcode 64 repeats one: 0..255, 255..510, 510..599.
// Opcode 66 repeats the first vertex and the last one sent, so its third chunk is vertex 0, vertex
// 333 and 334..399, 68 in all. Opcode 67 works in threes, and 336 + 162 = 498 leaves the last two
// of 500 undrawn.
INSTANTIATE_TEST_SUITE_P(
    EveryKind, ChunkTest,
    ::testing::Values(ChunkCase{63, 600, {255, 255, 90}, {0, 255, 510}},
                      ChunkCase{64, 600, {256, 256, 90}, {0, 255, 510}},
                      ChunkCase{65, 1100, {510, 510, 80}, {0, 510, 1020}},
                      ChunkCase{66, 400, {168, 168, 68}, {0, 0, 0}},
                      ChunkCase{67, 500, {168, 168, 162}, {0, 168, 336}},
                      ChunkCase{68, 400, {168, 168, 64}, {0, 168, 336}},
                      ChunkCase{69, 400, {168, 168, 68}, {0, 0, 0}},
                      ChunkCase{70, 400, {168, 168, 68}, {0, 166, 332}},
                      ChunkCase{71, 400, {168, 168, 68}, {0, 166, 332}}));

TEST_F(ZebTest, OutlinedPolygonMarksSeams) {
  N_SetAttrWord(96, 1);  // front polygon mode: lines
  N_SetAttrWord(97, 1);
  std::vector<uint32_t> w = {66, 0x8, 400};
  for (uint32_t v = 0; v < 400; ++v) w.insert(w.end(), {W(float(v)), W(0), W(0), W(1)});
  N_ExecutePackets(w.data(), int(w.size()));
  // The last chunk has 68 vertices, so entry 167 still holds what a full chunk wrote: its closing
  // edge is a seam and is marked 2, as is the edge leaving vertex 0.
  const uint32_t* ef = ctx->pipes[66 & 15].common.edgeFlags;
  EXPECT_EQ(ef[0], 2u);
  EXPECT_EQ(ef[167], 2u);
  EXPECT_EQ(ef[67], 1u);  // closing edge of the last chunk
  EXPECT_EQ(ctx->pipes[66 & 15].front.feature & 0x300000, 0x200000u);
}

// Change words hold the edge flags in their low byte; a vertex given none (before the
// primitive's first edge flag) takes the current flag, and the last flag given is current
// afterwards.
TEST_F(ZebTest, EdgeFlagNotGivenTakesTheCurrentOne) {
  struct Case {
    uint32_t current;
    uint32_t given[4];  // low bytes: 0 none, 1 true, 2 false
    uint32_t drawn[4];
    uint32_t after;
  } cases[] = {
      {0, {0, 0, 1, 2}, {2, 2, 1, 2}, 0},
      {1, {0, 0, 1, 2}, {1, 1, 1, 2}, 0},
      {0, {0, 0, 0, 0}, {2, 2, 2, 2}, 0},
      {1, {0, 0, 0, 0}, {1, 1, 1, 1}, 1},
  };
  N_SetAttrWord(96, 1);  // polygon mode: lines
  N_SetAttrWord(97, 1);
  const float corner[4][2] = {{0, 0}, {100, 0}, {100, 100}, {0, 100}};
  for (const Case& k : cases) {
    // Set anew for each case, since a packet can change it: the second case starts at 1 and leaves
    // 0.
    N_SetAttrWord(58, k.current);
    std::vector<uint32_t> w = {66, 0x8 | (1u << 27) | (1u << 28), 4};
    for (uint32_t v = 0; v < 4; ++v) w.insert(w.end(), {W(corner[v][0]), W(corner[v][1]), W(0), W(1), k.given[v]});
    N_ExecutePackets(w.data(), int(w.size()));
    const uint32_t* ef = ctx->pipes[66 & 15].common.edgeFlags;
    for (uint32_t v = 0; v < 4; ++v) EXPECT_EQ(ef[v] & 3, k.drawn[v]) << k.current << " " << v;
    EXPECT_EQ(ctx->attr[attrWordOffset(58)], k.after) << k.current;
  }
}

namespace {
struct StripCall {
  uint32_t vertices;
  const float* clip;
  uint32_t firstEntry;
};
std::vector<StripCall> stripCalls;
void recordStrip(NContext*, NPipeStage* node, uint32_t, uint32_t) {
  CommonPipeData& d = *node->pCommonPipeData;
  stripCalls.push_back({d.runVertexCount, d.clipCoords[0], d.primitiveList[0]});
}
}  // namespace

TEST_F(ZebTest, StripsGoOneAtATime) {
  NPipe& pipe = ctx->pipes[64 & 15];
  CommonPipeData& d = pipe.common;
  uint32_t lengths[3] = {4, 2, 5};
  d.opcode = 64;
  d.stripCount = 3;
  d.stripLengths = lengths;
  d.runVertexCount = 11;
  d.primitiveList[0] = primEntry(2, 11);
  d.primitiveList[1] = 0;
  float (*clip)[4] = d.clipCoords;
  stripCalls.clear();
  _NBreakUpListOfStrips(ctx, &pipe.front, recordStrip, 0, 0);
  ASSERT_EQ(stripCalls.size(), 3u);
  EXPECT_EQ(stripCalls[0].vertices, 4u);
  // The clip pointer moves on by the strips already done: 4, then 4 + 2 = 6. The first list entry
  // is rebuilt with the strip's own count, 5 instead of 11.
  EXPECT_EQ(stripCalls[1].clip, clip[4]);
  EXPECT_EQ(stripCalls[2].clip, clip[6]);
  EXPECT_EQ(primEntryCount(stripCalls[2].firstEntry), 5u);
  EXPECT_EQ(d.stripCount, 3u);
  EXPECT_EQ(d.stripLengths, lengths);
  EXPECT_EQ(d.clipCoords, clip);
  EXPECT_EQ(d.runVertexCount, 11u);
}
