// Command writer: open packets, fresh prologues, per-packet words and the board's write
// mask, against the core's recording queue.
#include "qxl_fixture.h"
#include "system/qxl/qxwriter.h"

namespace {

using Words = std::vector<uint32_t>;
constexpr uint32_t kItemBytes = 16;

class WriterTest : public QxlTest {
 protected:
  void SetUp() override {
    QxlTest::SetUp();
    ASSERT_EQ(build(0xc003, 2), 1);
    zebResetRecordingQueue();
  }
  // Writes a run of n items of four words each; returns where they went.
  uint32_t* run(uint32_t n, const QxUcode* s = nullptr) {
    uint32_t* p = qxBeginItems(block(), s ? s : slot(), n, kItemBytes);
    for (uint32_t i = 0; i < 4 * n; ++i) p[i] = 0xa0000000u + i;
    qxEndItems(block(), n);
    return p;
  }
  NRecordingQueue& q() { return zebRecordingQueue(); }
  uint32_t headerItems() const { return pktItems(*ctx->blocks[0].openHeader); }
};

TEST_F(WriterTest, FreshBlockStartsAPacket) {
  block()->itemCount = 0;
  uint32_t* p = run(3);
  const QxUcode& s = *slot();
  EXPECT_EQ(block()->openHeader, q().words);
  EXPECT_EQ(p, q().words + s.prologueLength);
  EXPECT_EQ(Words(q().words + 1, q().words + s.prologueLength),
            Words(s.prologue + 1, s.prologue + s.prologueLength));
  EXPECT_EQ(q().words[0], (3u << 24) | s.header);
  EXPECT_EQ(block()->itemCount, 3u);
}

struct RunRow {
  const char* name;
  void (*between)(WriterTest&);
  uint32_t second;
  bool newPacket;
  uint32_t finalCount;
};

class WriterRunTest : public WriterTest, public ::testing::WithParamInterface<RunRow> {};

TEST_P(WriterRunTest, OpensAPacketOnlyWhenNeeded) {
  const RunRow& row = GetParam();
  run(250);
  row.between(*this);
  uint32_t before = q().used;
  uint32_t* p = run(row.second);
  EXPECT_EQ(block()->itemCount, row.finalCount);
  EXPECT_EQ(headerItems(), row.finalCount);
  // A new packet's prologue sits directly before its items.
  if (row.newPacket) {
    EXPECT_EQ(p, block()->openHeader + slot()->prologueLength);
  } else {
    EXPECT_EQ(p, q().words + before);
  }
}

const RunRow kRunRows[] = {
    {"FiveMoreFillThePacket", [](WriterTest&) {}, 5, false, 255},
    {"SixMoreStartAnother", [](WriterTest&) {}, 6, true, 6},
    {"AfterSelfContainedPacket",
     [](WriterTest& t) { qxSendWriteMask(t.block(), kColorPlane, 0xffffff); }, 1, true, 1},
    {"AfterTwoDDrawing", [](WriterTest&) { zebRecordingQueue().used2D = 1; }, 1, true, 1},
    {"AfterHalfFlush", [](WriterTest&) { zebRecordingQueue().used = 8100; }, 1, true, 1},
};
INSTANTIATE_TEST_SUITE_P(Runs, WriterRunTest, ::testing::ValuesIn(kRunRows),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(WriterTest, SubmitKeepsTheOpenPacketUnlessTheHalfGoes) {
  run(4);
  qxQueueSubmit(block(), &block()->openHeader, &block()->itemCount);
  EXPECT_EQ(block()->itemCount, 4u);
  EXPECT_EQ(q().submits, 1u);
  EXPECT_EQ(q().flushes, 0u);
  q().used = 8180;  // the next reservation hands the half over
  qxQueueSubmit(block(), &block()->openHeader, &block()->itemCount);
  EXPECT_EQ(block()->itemCount, 0u);
  EXPECT_EQ(q().flushes, 1u);
  EXPECT_EQ(block()->openHeader, q().words);
}

TEST_F(WriterTest, FlushEntrySubmitsTheCurrentBlock) {
  run(2);
  N_FlushQueue();
  EXPECT_EQ(q().submits, 1u);
  EXPECT_EQ(block()->itemCount, 2u);
}

TEST_F(WriterTest, PerPacketWordsGoIntoTheNewPrologue) {
  ASSERT_EQ(build(0x8003, 9), 1);
  const QxUcode& s = *slot();
  ASSERT_EQ(s.perPacketPos, s.prologueLength);  // no constants after the two words
  const uint32_t words[2] = {0x00123456, 0x00808080};
  uint32_t* p = qxBeginItems(block(), slot(), 1, kItemBytes, words, 2);
  qxEndItems(block(), 1);
  EXPECT_EQ(p, q().words + s.prologueLength + 2);
  EXPECT_EQ(q().words[s.perPacketPos], 0x00123456u);
  EXPECT_EQ(q().words[s.perPacketPos + 1], 0x00808080u);
  EXPECT_EQ(q().words[0], (1u << 24) | s.header);
}

// A program that writes through the board's mask reloads it before its packets when
// another writer loaded a different one; the reload also closes the open packet.
TEST_F(WriterTest, MaskedProgramReloadsTheBoardMask) {
  feature(0x400000);
  attr(132, {0x00ff00});
  ASSERT_EQ(build(0x8003, 2), 1);
  run(2);
  QxUcode span{};
  attr(132, {0x0000ff});
  ASSERT_EQ(qxg_ConstructQxSpanUcode(block(), &span, 0), 1);
  ASSERT_EQ(nLib.lastWriteMask, 0x0000ffu);
  uint32_t before = q().used;
  run(1);
  // The reload, then a new prologue.
  const uint32_t* w = q().words + before;
  EXPECT_EQ(Words(w, w + 5), (Words{0x1440100, kColorPlane, 0x2040004, 0x00ff00, 0}));
  EXPECT_EQ(block()->openHeader, w + 5);
  EXPECT_EQ(nLib.lastWriteMask, 0x00ff00u);
  EXPECT_EQ(block()->itemCount, 1u);
  // Unchanged mask: no reload, the packet stays open.
  run(1);
  EXPECT_EQ(block()->itemCount, 2u);
}

TEST_F(WriterTest, DrainHandsOverAndWaits) {
  run(1);
  qxQueueDrain(block());
  EXPECT_EQ(q().drains, 1u);
  EXPECT_EQ(q().flushes, 1u);
}

// The queue the request layer installs is the one every call reaches and caches.
TEST_F(WriterTest, InstalledQueueIsUsed) {
  static uint32_t buffer[64];
  static int reservations = 0;
  reservations = 0;
  NQueueServices s = nQueueServices;
  s.queue = buffer;
  s.reserveBytes = [](void* queue, uint32_t, uint32_t, uint8_t**, uint32_t*) -> uint8_t* {
    ++reservations;
    return static_cast<uint8_t*>(queue);
  };
  nQueueServices = s;
  uint32_t* p = qxQueueReserve(block(), &block()->openHeader, &block()->itemCount, 8);
  EXPECT_EQ(p, buffer);
  EXPECT_EQ(block()->queue, static_cast<void*>(buffer));
  EXPECT_EQ(block()->itemCount, 255u);
  EXPECT_EQ(reservations, 1);
}

TEST_F(WriterTest, BoardServices) {
  EXPECT_EQ(qxIsTileWidth256(block()), 0u);
  nHostServices.tileWidth = [](void*) -> uint32_t { return 256; };
  EXPECT_EQ(qxIsTileWidth256(block()), 1u);
  EXPECT_NE(qxGetBoardInfo(block()), nullptr);
}

}  // namespace
