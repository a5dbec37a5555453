/*
 * Builds vertex packets in a word array owned by the test and checks which word each value lands
 * in. A packet is an opcode, a kind mask and a vertex count, followed from word 3 by records of
 * one layout. Attribute setters stage values, a vertex call writes a record with them, and later
 * vertices carry whatever is not given again. The first vertex fixes the layout, and closing the
 * packet turns attributes given after the last vertex into separate packets behind it.
 */
#include <algorithm>
#include <iterator>

#include "3d/shared/vtxbuffer.h"
#include "3d/shared/vtxkinds.h"
#include "zeb_fixture.h"

namespace {

struct Capture {
  int calls = 0;
};
// The buffer code hands back the pointer given to N_VtxBeginPacket, here the fixture's cap, so the
// count covers every packet of one test.
void onFull(void* arg) { ++static_cast<Capture*>(arg)->calls; }

class VtxTest : public ZebTest {
 protected:
  void TearDown() override {
    // The ring outlives single packets and is freed once, before the base fixture is torn down.
    // Packets a test left open need no closing first.
    N_FreeVertexBuffer(ring);
    ZebTest::TearDown();
  }
  // Space is in bytes, not words: the default is 4096 * 4 = 16384. Each call starts again at
  // buf[0], so a new packet overwrites the one before it.
  NVertexBuffer* begin(uint32_t opcode = 67, uint32_t space = sizeof(buf)) {
    return N_VtxBeginPacket(opcode, buf, space, onFull, &cap, &ring);
  }
  float f(uint32_t i) const { return asFloat(buf[i]); }
  uint32_t buf[4096] = {};
  NVertexRing* ring = nullptr;
  Capture cap;
};

}  // namespace

TEST_F(VtxTest, BeginNeedsMoreThan576Bytes) {
  // 576 bytes are 144 words, and exactly that much is refused with one callback and a null result.
  // 580 bytes give 145 words, the unit capacity is held in. The count and vertex calls accept that
  // null and return 0.
  EXPECT_EQ(begin(67, 576), nullptr);
  EXPECT_EQ(cap.calls, 1);
  NVertexBuffer* vb = begin(67, 580);
  ASSERT_NE(vb, nullptr);
  EXPECT_EQ(vb->capacity, 145u);
  EXPECT_EQ(buf[0], 67u);
  EXPECT_EQ(N_VtxCount(nullptr), 0u);
  EXPECT_EQ(N_VtxVertex3(nullptr, 1, 2, 3), 0);
}

TEST_F(VtxTest, RingReusesRecordsInTurn) {
  NVertexBuffer* first = begin();
  // The first call and these 63 use up 64 records, so the 65th begin returns the first again. A
  // pointer kept across 64 begins therefore names a newer packet.
  for (int i = 0; i < 63; ++i) begin();
  EXPECT_EQ(begin(), first);
}

TEST_F(VtxTest, LaterVerticesCarryTheColour) {
  NVertexBuffer* vb = begin();
  N_VtxColor4(vb, 0.5f, 0.25f, 1.0f, 0.75f);
  EXPECT_EQ(N_VtxVertex2(vb, 1, 2), 0);
  EXPECT_EQ(N_VtxVertex2(vb, 3, 4), 0);
  uint32_t* end = N_VtxClosePacket(vb, 0, 1, 1);
  // 0x44 is bit 2 for the two-component position and bit 6 for the four-component colour. Each
  // takes 4 words, so a record has 8 and the packet ends at 3 + 16 = 19.
  EXPECT_EQ(buf[1], 0x44u);
  EXPECT_EQ(buf[2], 2u);
  EXPECT_EQ(end, buf + 3 + 2 * 8);
  // Record: position (x, y, 0, 1) then colour.
  const float second[8] = {3, 4, 0, 1, 0.5f, 0.25f, 1.0f, 0.75f};
  // The second record starts at 3 + 8 = 11. Its colour was never set again, so it comes from the
  // first vertex.
  for (int i = 0; i < 8; ++i) EXPECT_EQ(f(11 + i), second[i]) << i;
}

TEST_F(VtxTest, NewKindAfterFirstVertexReportsLayoutChange) {
  NVertexBuffer* vb = begin();
  EXPECT_EQ(N_VtxVertex2(vb, 1, 2), 0);
  N_VtxColor4(vb, 1, 0, 0, 1);
  // The return value 1 says the vertex did not fit the layout. The packet's mask stays 0x4, while
  // the new vertex is kept with its own mask 0x44 and can still be fetched, so a caller can move
  // it to another packet.
  EXPECT_EQ(N_VtxVertex2(vb, 3, 4), 1);
  EXPECT_EQ(vb->layoutMask, 0x4u);
  uint32_t mask = 0, bytes = 0;
  uint32_t* v2 = N_VtxGetVertex(vb, 2, &mask, &bytes);
  EXPECT_EQ(mask, 0x44u);
  EXPECT_EQ(bytes, 32u);
  EXPECT_EQ(asFloat(v2[0]), 3.0f);
  EXPECT_EQ(asFloat(v2[4]), 1.0f);
  // Vertices are numbered from 1, so 3 is past the end of two; the mask is cleared along with the
  // null result.
  EXPECT_EQ(N_VtxGetVertex(vb, 3, &mask, &bytes), nullptr);
  EXPECT_EQ(mask, 0u);
}

TEST_F(VtxTest, Colour3IntoAColour4Layout) {
  NVertexBuffer* vb = begin();
  N_VtxColor4(vb, 1, 1, 1, 0.5f);
  N_VtxVertex3(vb, 0, 0, 0);
  N_VtxColor3(vb, 0.25f, 0.5f, 0.75f);
  // Three components fit the existing four-component field, so no layout change is reported. Alpha
  // becomes 1, not the 0.5 of the earlier colour.
  EXPECT_EQ(N_VtxVertex3(vb, 1, 1, 1), 0);
  uint32_t mask, bytes;
  uint32_t* v2 = N_VtxGetVertex(vb, 2, &mask, &bytes);
  EXPECT_EQ(mask, 0x48u);
  EXPECT_EQ(asFloat(v2[7]), 1.0f);
  EXPECT_EQ(asFloat(v2[4]), 0.25f);
}

TEST_F(VtxTest, EveryKindLandsInItsField) {
  // first is the leading word of the stored value. The edge flag is kept as an integer, hence
  // asFloat(1) for its bit pattern, and 0x101 shows that only the low byte is stored.
  struct Setter {
    uint32_t kind;
    void (*set)(NVertexBuffer*);
    float first;
  } setters[] = {
      {5, [](NVertexBuffer* v) { N_VtxColor3(v, 0.1f, 0.2f, 0.3f); }, 0.1f},
      {6, [](NVertexBuffer* v) { N_VtxColor4(v, 0.1f, 0.2f, 0.3f, 0.4f); }, 0.1f},
      {7, [](NVertexBuffer* v) { N_VtxIndex(v, 9.0f); }, 9.0f},
      {8, [](NVertexBuffer* v) { N_VtxNormal(v, 0, 3, 4); }, 0.0f},
      {10, [](NVertexBuffer* v) { N_VtxTexCoord(v, 0.5f, 1, 0, 1); }, 0.5f},
      {11, [](NVertexBuffer* v) { N_VtxFrontEmission(v, 0.7f, 0, 0, 1); }, 0.7f},
      {12, [](NVertexBuffer* v) { N_VtxFrontAmbient(v, 0.7f, 0, 0, 1); }, 0.7f},
      {13, [](NVertexBuffer* v) { N_VtxFrontDiffuse(v, 0.7f, 0, 0, 1); }, 0.7f},
      {14, [](NVertexBuffer* v) { N_VtxFrontSpecular(v, 0.7f, 0, 0, 1); }, 0.7f},
      {15, [](NVertexBuffer* v) { N_VtxFrontShininess(v, 30.0f); }, 30.0f},
      {16, [](NVertexBuffer* v) { N_VtxBackEmission(v, 0.7f, 0, 0, 1); }, 0.7f},
      {17, [](NVertexBuffer* v) { N_VtxBackAmbient(v, 0.7f, 0, 0, 1); }, 0.7f},
      {18, [](NVertexBuffer* v) { N_VtxBackDiffuse(v, 0.7f, 0, 0, 1); }, 0.7f},
      {19, [](NVertexBuffer* v) { N_VtxBackSpecular(v, 0.7f, 0, 0, 1); }, 0.7f},
      {20, [](NVertexBuffer* v) { N_VtxBackShininess(v, 30.0f); }, 30.0f},
      {21, [](NVertexBuffer* v) { N_VtxFrontAmbientIndex(v, 3.0f); }, 3.0f},
      {22, [](NVertexBuffer* v) { N_VtxFrontDiffuseIndex(v, 3.0f); }, 3.0f},
      {23, [](NVertexBuffer* v) { N_VtxFrontSpecularIndex(v, 3.0f); }, 3.0f},
      {24, [](NVertexBuffer* v) { N_VtxBackAmbientIndex(v, 3.0f); }, 3.0f},
      {25, [](NVertexBuffer* v) { N_VtxBackDiffuseIndex(v, 3.0f); }, 3.0f},
      {26, [](NVertexBuffer* v) { N_VtxBackSpecularIndex(v, 3.0f); }, 3.0f},
      {27, [](NVertexBuffer* v) { N_VtxEdgeFlag(v, 0x101); }, asFloat(1)},
  };
  for (const Setter& s : setters) {
    NVertexBuffer* vb = begin();
    N_VtxNormal(vb, 1, 0, 0);  // a kind ahead of most, so offsets are exercised
    s.set(vb);
    N_VtxVertex3(vb, 1, 2, 3);
    // Setting the same kind before both vertices keeps the layout equal, so the second vertex must
    // return 0. The normal is not repeated and is carried, except for kind 8, which replaces it.
    s.set(vb);
    EXPECT_EQ(N_VtxVertex3(vb, 4, 5, 6), 0) << s.kind;
    uint32_t mask, bytes;
    const uint32_t* rec = N_VtxGetVertex(vb, 2, &mask, &bytes);
    ASSERT_EQ(mask, (1u << 3) | (1u << 8) | (1u << s.kind)) << s.kind;
    EXPECT_EQ(bytes, 4 * vtxRecordWords(mask));
    uint32_t fieldBytes;
    const uint32_t* field = N_VtxRecordAttr(1u << s.kind, mask, rec, &fieldBytes);
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(fieldBytes, 4u * vtxKinds[s.kind].words);
    // Compared as raw words, so the integer edge flag and the float values go through the same
    // check.
    EXPECT_EQ(field[0], asWord(s.first)) << s.kind;
    EXPECT_EQ(asFloat(rec[0]), 4.0f);
    EXPECT_EQ(N_VtxRecordAttr(1u << 9, mask, rec, &fieldBytes), nullptr);
  }
}

TEST_F(VtxTest, EdgeFlagAndChangeWordShareOneWord) {
  NVertexBuffer* vb = begin();
  N_VtxEdgeFlag(vb, 1);
  N_VtxChangeMask(vb, 0x2000);
  N_VtxVertex3(vb, 0, 0, 0);
  N_VtxClosePacket(vb, 0, 0, 0);
  EXPECT_EQ(buf[1] & ((1u << 27) | (1u << 28)), (1u << 27) | (1u << 28));
  // 0x2000 >> 5 is 0x100, the normal's bit, so the change mask alone gives the record a normal
  // field of 3 words. With 4 for position and 1 for the shared word that makes 8, not 9, though
  // bits 27 and 28 are both set.
  EXPECT_EQ(vtxRecordWords(buf[1]), 5u + vtxRecordWords(0x2000u >> 5));
  EXPECT_EQ(buf[3 + 4 + vtxRecordWords(0x2000u >> 5)], 0x2001u);
}

// The shared word holds only this vertex's change word and the last edge flag given, over
// memory that held other data before; a flag after the last vertex becomes current as
// GL's false.
TEST_F(VtxTest, SharedEdgeWordKeepsNoStaleBits) {
  std::fill(std::begin(buf), std::end(buf), 0xCDCDCDCDu);
  NVertexBuffer* vb = begin();
  N_VtxEdgeFlag(vb, 2);
  N_VtxChangeMask(vb, 0x2000);
  N_VtxVertex3(vb, 0, 0, 0);
  N_VtxChangeMask(vb, 0);  // no flag given: the last one holds
  N_VtxVertex3(vb, 1, 0, 0);
  N_VtxChangeMask(vb, 0);
  N_VtxEdgeFlag(vb, 1);
  N_VtxVertex3(vb, 2, 0, 0);
  N_VtxEdgeFlag(vb, 2);  // after the last vertex
  uint32_t* end = N_VtxClosePacket(vb, 0, 1, 1);
  // 4 + 3 + 1 = 8 words, which puts the shared words at buf[10], buf[18] and buf[26] and the
  // trailing attribute packet at buf[27].
  const uint32_t words = 4 + vtxRecordWords(0x2000u >> 5) + 1;  // position, normal, shared word
  const uint32_t want[3] = {0x2002u, 0x2u, 0x1u};
  for (uint32_t v = 0; v < 3; ++v) EXPECT_EQ(buf[3 + v * words + words - 1], want[v]) << v;
  const uint32_t* p = buf + 3 + 3 * words;
  ASSERT_EQ(p[0], 23u);
  EXPECT_EQ(p[1], 58u);
  EXPECT_EQ(p[4], 0u);
  EXPECT_EQ(end, p + 5);
}

// A vertex that gives an edge flag but no change word carries the last change word with
// its own flag in the low byte; one that gives neither carries both.
TEST_F(VtxTest, CarriedChangeWordKeepsTheVertexsOwnEdgeFlag) {
  NVertexBuffer* vb = begin();
  N_VtxChangeMask(vb, 0x2000);
  N_VtxEdgeFlag(vb, 2);
  N_VtxVertex3(vb, 0, 0, 0);
  // Leaving out the change mask carries 0x2000 on, giving 0x2001; an explicit mask of 0 would have
  // cleared it.
  N_VtxEdgeFlag(vb, 1);
  N_VtxVertex3(vb, 1, 0, 0);
  N_VtxVertex3(vb, 2, 0, 0);
  N_VtxClosePacket(vb, 0, 1, 1);
  const uint32_t words = 4 + vtxRecordWords(0x2000u >> 5) + 1;
  const uint32_t want[3] = {0x2002u, 0x2001u, 0x2001u};
  for (uint32_t v = 0; v < 3; ++v) EXPECT_EQ(buf[3 + v * words + words - 1], want[v]) << v;
}

TEST_F(VtxTest, DroppedPrimitiveBecomesAttributePackets) {
  NVertexBuffer* vb = begin();
  N_VtxColor4(vb, 0.1f, 0.2f, 0.3f, 0.4f);
  N_VtxNormal(vb, 0, 0, 1);
  N_VtxVertex3(vb, 0, 0, 0);
  N_VtxVertex3(vb, 1, 0, 0);
  // The 2 matches the two vertices recorded, and no primitive is left. Their colour and normal
  // must still become current, so they are written out over the packet's start.
  uint32_t* end = N_VtxClosePacket(vb, 2, 1, 1);
  // No primitive packet: a colour packet and a normal packet at the packet's start.
  EXPECT_EQ(buf[0], 23u);
  // An attribute packet has four header words: 23, the id, its location and its dirty mask. The
  // colour fills words 0 to 7 and the normal 8 to 14, so its z is at 14.
  EXPECT_EQ(buf[1], 53u);
  EXPECT_EQ(buf[2], attrLocationTable[53]);
  EXPECT_EQ(buf[3], attrDirtyMaskTable[53]);
  EXPECT_EQ(f(4), 0.1f);
  EXPECT_EQ(f(7), 0.4f);
  EXPECT_EQ(buf[8], 23u);
  EXPECT_EQ(buf[9], 56u);
  EXPECT_EQ(f(14), 1.0f);
  EXPECT_EQ(end, buf + 15);
}

TEST_F(VtxTest, AttributeAfterLastVertexFollowsThePacket) {
  NVertexBuffer* vb = begin();
  N_VtxVertex3(vb, 0, 0, 0);
  N_VtxColor3(vb, 0.5f, 0.5f, 0.5f);
  uint32_t mask = 0, bytes = 0;
  // A colour with no vertex after it stays pending as 3 floats, 12 bytes. It does not alter the
  // packet's mask, which remains position only.
  EXPECT_NE(N_VtxPendingAttrs(vb, &mask, &bytes), nullptr);
  EXPECT_EQ(mask, 1u << 5);
  EXPECT_EQ(bytes, 12u);
  uint32_t* end = N_VtxClosePacket(vb, 0, 1, 1);
  ASSERT_EQ(buf[1], 0x8u);
  ASSERT_EQ(buf[2], 1u);
  const uint32_t* p = buf + 7;
  EXPECT_EQ(p[0], 23u);
  EXPECT_EQ(p[1], 53u);
  EXPECT_EQ(asFloat(p[4]), 0.5f);
  EXPECT_EQ(asFloat(p[7]), 1.0f);  // alpha added
  EXPECT_EQ(end, p + 8);
}

TEST_F(VtxTest, FullCallbackAtThe144WordReserve) {
  // Position-only records take 4 words: after k vertices the write offset is 3 + 4k.
  const uint32_t k = 10;
  // With k = 10 the space is 3 + 40 + 144 = 187 words. After ten vertices the offset is 43 and 43
  // + 144 just fits; the eleventh moves it to 47, and 191 exceeds the space.
  NVertexBuffer* vb = begin(67, 4 * (3 + 4 * k + 144));
  for (uint32_t i = 0; i < k; ++i) N_VtxVertex3(vb, float(i), 0, 0);
  EXPECT_EQ(cap.calls, 0);
  N_VtxVertex3(vb, 99, 0, 0);
  EXPECT_EQ(cap.calls, 1);
}

TEST_F(VtxTest, CopyVertexReplaysASavedVertex) {
  NVertexBuffer* vb = begin();
  N_VtxColor4(vb, 0.1f, 0.2f, 0.3f, 0.4f);
  N_VtxVertex3(vb, 7, 8, 9);
  uint32_t mask, bytes;
  uint32_t* v1 = N_VtxGetVertex(vb, 1, &mask, &bytes);
  uint32_t saved[16];
  // Copied out first, since the record lies in buf and the replay must not depend on that packet.
  // Its 8 words fit in the 16 of saved.
  std::memcpy(saved, v1, bytes);
  uint32_t other[4096] = {};
  NVertexBuffer* nb = N_VtxBeginPacket(67, other, sizeof other, onFull, &cap, &ring);
  EXPECT_EQ(N_VtxCopyVertex(nb, saved, mask, mask), 0);
  EXPECT_EQ(N_VtxCount(nb), 1u);
  EXPECT_EQ(std::memcmp(other + 3, saved, bytes), 0);
  // A 2-D position into a 3-D layout takes the larger kind.
  uint32_t pos2[4] = {asWord(1), asWord(2), 0, asWord(1)};
  // The second record starts at 3 + 8 = 11 with its position, and the colour follows at 15. The
  // source mask lacks colour, so that field is filled from the vertex before.
  EXPECT_EQ(N_VtxCopyVertex(nb, pos2, 1u << 2, 1u << 2), 0);
  EXPECT_EQ(asFloat(other[3 + 8]), 1.0f);
  EXPECT_EQ(asFloat(other[3 + 12]), 0.1f);  // colour carried
}
