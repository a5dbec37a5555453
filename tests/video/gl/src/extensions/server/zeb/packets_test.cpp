/*
 * Builds packet streams word by word, runs them through N_ExecutePackets and checks what reaches
 * the draw stage. PacketWriter appends primitive and attribute packets to one vector;
 * ZebSeams::runs then holds an entry for each primitive packet that drew, and ZebSeams::messages
 * the abort text. Packets lie end to end with no separators, so a wrong stride or count shows up
 * as wrong positions in the packet that follows. Many tests therefore give later packets a
 * distinct base number.
 */
#include "3d/shared/packets.h"
#include "zeb_fixture.h"

namespace {

// Writes primitive packets with position (kind 3) and RGBA colour (kind 6) records;
// x holds the vertex number.
struct PacketWriter {
  std::vector<uint32_t> w;
  // The mask must include 0x8, because the four position words are written whatever it says.
  // Optional records follow in ascending bit order: the default 0x48 gives 4 + 4 = 8 words a
  // vertex.
  void prim(uint32_t opcode, uint32_t n, uint32_t mask = 0x48, uint32_t base = 0) {
    w.insert(w.end(), {opcode, mask, n});
    for (uint32_t v = 0; v < n; ++v) {
      w.insert(w.end(), {W(float(base + v)), W(1), W(0), W(1)});
      if (mask & 0x40) w.insert(w.end(), {W(0.5f), W(0.25f), W(0), W(1)});
      if (mask & (1u << 7)) w.push_back(W(7));
      if (mask & (1u << 28)) w.push_back(0x1);
    }
  }
  void setAttr(uint32_t id, std::initializer_list<uint32_t> words) {
    w.insert(w.end(), {23u, id, attrLocationTable[id], attrDirtyMaskTable[id]});
    w.insert(w.end(), words);
  }
  // The words stay in w, so a second call replays the same stream.
  int run() { return N_ExecutePackets(w.data(), int(w.size())); }
};

}  // namespace

TEST(PacketTable, EveryOpcodeHasAHandlerKind) {
  const PacketRow* rows = packetRows();
  for (uint32_t op = 63; op <= 71; ++op) EXPECT_EQ(rows[op].kind, PacketKind::Primitive);
  EXPECT_EQ(rows[0].kind, PacketKind::Abort);
  EXPECT_EQ(rows[14].kind, PacketKind::Nop);
  EXPECT_EQ(rows[23].fixedArgs, -1);
  EXPECT_EQ(rows[62].fixedArgs, 4);
  EXPECT_EQ(rows[78].fixedArgs, 2);
}

TEST(PacketCounts, PrimitiveCountTable) {
  struct Case {
    uint32_t opcode, n, primitives, after;
  } cases[] = {
      {67, 7, 2, 6}, {67, 2, 0, 2}, {68, 9, 2, 8}, {69, 2, 0, 2}, {70, 5, 3, 5},
      {71, 7, 2, 6}, {63, 5, 1, 5}, {64, 5, 1, 5},
  };
  NContext c{};
  c.attr[attrWordOffset(76)] = 1;
  for (const Case& t : cases) {
    uint32_t n = t.n;
    EXPECT_EQ(_NPrimitiveCount(&c, t.opcode, &n), t.primitives) << t.opcode << " " << t.n;
    EXPECT_EQ(n, t.after);
  }
}

TEST_F(ZebTest, SameOpcodeAndMaskBuildsThePipeOnce) {
  PacketWriter p;
  p.prim(67, 3);
  p.prim(67, 3);
  p.prim(67, 6);
  uint32_t builds = nLib.pipeBuilds;
  EXPECT_EQ(p.run(), 0);
  // The vertex count is not part of what selects a pipe, so the six-vertex packet reuses it too.
  EXPECT_EQ(nLib.pipeBuilds, builds + 1);
  ASSERT_EQ(ZebSeams::runs.size(), 3u);
  EXPECT_EQ(ZebSeams::runs[2].primitives, 2u);
}

TEST_F(ZebTest, SevenThenSixTrianglesKeepTheBufferInStep) {
  PacketWriter p;
  // Six of the seven vertices are drawn, yet the seventh's words must still be skipped, or the
  // next packet would not start at 100.
  p.prim(67, 7, 0x48, 0);
  p.prim(67, 6, 0x48, 100);
  p.prim(63, 2, 0x48, 200);
  p.run();
  ASSERT_EQ(ZebSeams::runs.size(), 3u);
  EXPECT_EQ(ZebSeams::runs[0].vertices, 6u);
  EXPECT_EQ(ZebSeams::runs[0].primitives, 2u);
  EXPECT_EQ(ZebSeams::runs[1].vertices, 6u);
  EXPECT_EQ(ZebSeams::runs[1].positions[0], 100.0f);
  EXPECT_EQ(ZebSeams::runs[2].opcode, 63u);
  // Positions take four floats a vertex, so index 4 is the x of the second vertex, 200 + 1.
  EXPECT_EQ(ZebSeams::runs[2].positions[4], 201.0f);
  EXPECT_EQ(ZebSeams::runs[2].colors[0], 0.5f);
}

TEST_F(ZebTest, ShortStripsAreConsumedWithoutDrawing) {
  PacketWriter p;
  p.prim(69, 2);
  p.prim(70, 2);
  p.prim(64, 2, 0x48, 50);
  p.run();
  ASSERT_EQ(ZebSeams::runs.size(), 1u);
  EXPECT_EQ(ZebSeams::runs[0].positions[0], 50.0f);
}

TEST_F(ZebTest, StatePacketsBetweenPrimitivesApplyInOrder) {
  PacketWriter p;
  // Without colour records the colour comes from attribute 53, so the change must land between the
  // two draws.
  p.prim(65, 2, 0x8);
  p.setAttr(53, {W(0.1f), W(0.2f), W(0.3f), W(1)});
  p.prim(65, 2, 0x8);
  p.run();
  ASSERT_EQ(ZebSeams::runs.size(), 2u);
  EXPECT_EQ(ZebSeams::runs[0].colors[0], 1.0f);
  EXPECT_EQ(ZebSeams::runs[1].colors[0], 0.1f);
  EXPECT_EQ(ZebSeams::runs[1].colors[2], 0.3f);
}

TEST_F(ZebTest, ColourModeFiltersKinds) {
  PacketWriter p;
  p.prim(63, 2, 0x8 | 0x40 | 0x80);  // RGBA context: the index is skipped, colour taken
  p.run();
  ASSERT_EQ(ZebSeams::runs.size(), 1u);
  EXPECT_EQ(ZebSeams::runs[0].colors[0], 0.5f);
  EXPECT_EQ(ZebSeams::runs[0].positions[4], 1.0f);
  N_SetAttrWord(88, 1);  // colour index: the index is the colour
  ZebSeams::runs.clear();
  p.run();
  ASSERT_EQ(ZebSeams::runs.size(), 1u);
  EXPECT_EQ(ZebSeams::runs[0].colors[0], 7.0f);
}

TEST_F(ZebTest, ChangeWordCarriesTheEdgeFlag) {
  PacketWriter p;
  // Bit 28 adds one word to the four of position, and bit 27 adds none, hence 5 words a vertex.
  p.prim(66, 3, 0x8 | (1u << 27) | (1u << 28));
  p.prim(63, 1, 0x8, 9);
  p.run();
  ASSERT_EQ(ZebSeams::runs.size(), 2u);
  EXPECT_EQ(ctx->pipes[66 & 15].common.perVertexWords, 5u);
  EXPECT_EQ(ZebSeams::runs[1].positions[0], 9.0f);
}

TEST_F(ZebTest, InvalidOpcodesAbortAndTheWalkGoesOn) {
  // Each bad opcode is skipped as a single word, so the walk reaches 85 after the first abort.
  std::vector<uint32_t> w = {0, 14, 85, 14};
  uint32_t aborts = nLib.abortCount;
  N_ExecutePackets(w.data(), int(w.size()));
  EXPECT_EQ(nLib.abortCount, aborts + 2);
  EXPECT_NE(ZebSeams::messages.find("_NPacketAbort: INVALID opcode: 0\n"), std::string::npos);
  EXPECT_NE(ZebSeams::messages.find("                       pBuf  : "), std::string::npos);
  EXPECT_NE(ZebSeams::messages.find("_NPacketAbort: INVALID opcode: 85\n"), std::string::npos);
}

TEST_F(ZebTest, BadSetAttributePacketStopsTheWalk) {
  PacketWriter p;
  // The id names attribute 53 but the location is that of 54; the packet is refused, and 54 keeps
  // its value.
  p.w = {23, 53, attrLocationTable[54], 0, 0};
  p.prim(63, 1);
  p.w.insert(p.w.end(), {23, 200, 0, 0});
  p.run();
  EXPECT_TRUE(ZebSeams::runs.empty());
  EXPECT_EQ(attrFloat(ctx, 54), 1.0f);
}
