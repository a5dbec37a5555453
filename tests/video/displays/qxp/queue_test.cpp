// The command queue against the board: edge cases of reservation and hand-off, and
// long streams that must reach the board complete and in order.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <algorithm>
#include <random>
#include <thread>

#include "fixture.h"
#include "hw/qxpacket.h"
#include "qx2queue.h"
#include "zeb/zeb.h"

namespace {

using qxtest::devMode;

// A fill packet of n one-pixel rectangles on the screen, tagged by its colour.
std::vector<uint32_t> fillPacket(uint32_t n, uint32_t colour) {
  std::vector<uint32_t> w = {(n << 24) | (1u << 18) | 0x00400403, 0, 0x000C0404, colour};
  for (uint32_t i = 0; i < n; ++i) {
    int32_t x = int32_t(i % 64), y = int32_t(i / 64);
    for (auto [cx, cy] : {std::pair{x, y}, {x + 1, y}, {x + 1, y + 1}, {x, y + 1}}) w.push_back(qxhw::cornerWord(cx, cy));
  }
  return w;
}

BYTE* put(BYTE* at, const std::vector<uint32_t>& words) {
  std::memcpy(at, words.data(), words.size() * 4);
  return at + words.size() * 4;
}

struct QueueFixture : ::testing::Test {
  void start(board::Config cfg = {}) {
    hw = std::make_unique<board::Board>(cfg);
    dev = std::make_unique<qxtest::Device>(*hw);
    ASSERT_TRUE(dev->enable(devMode(640, 480, 32)));
    q = dev->pdev()->queue;
    QueueFlushAndWait(q, QueueReserve(q, 0, 0));
    hw->clearLog();
  }
  void TearDown() override {
    dev.reset();
    if (hw) {
      EXPECT_TRUE(hw->errors().empty()) << hw->errors().front();
    }
  }
  // A 2-D packet through QueueReserve and QueueCommit.
  void commit2D(const std::vector<uint32_t>& words) {
    BYTE* p = QueueReserve(q, 0, 0);
    QueueCommit(q, 0, put(p, words), 0);
    written.push_back(words);
  }
  std::vector<std::vector<uint32_t>> logged() {
    std::vector<std::vector<uint32_t>> out;
    for (auto& p : hw->packets()) out.push_back(p.words);
    return out;
  }
  std::unique_ptr<board::Board> hw;
  std::unique_ptr<qxtest::Device> dev;
  CommandQueue* q = nullptr;
  std::vector<std::vector<uint32_t>> written;
};

// The core's queue table runs on the device's queue once installed: a GL reservation
// (prologue and plain) reaches the board, and null puts the recording queue back.
TEST_F(QueueFixture, InstalledGlServicesReachTheBoard) {
  start();
  QueueInstallGlServices(q);
  ASSERT_EQ(nQueueServices.queue, q);
  const std::vector<uint32_t> fill = fillPacket(1, 0x123456);
  struct Prologue {
    static uint32_t write(void* words, uint8_t* at, void*, void*) {
      auto& w = *static_cast<const std::vector<uint32_t>*>(words);
      std::memcpy(at, w.data(), 16);  // header, surface word, instruction, colour
      return 16;
    }
  };
  uint8_t* p = nQueueServices.reserveWith(q, ~0u, 16, const_cast<std::vector<uint32_t>*>(&fill), nullptr,
                                          nullptr, 1, Prologue::write);
  std::memcpy(p, fill.data() + 4, 16);
  uint8_t* packet = nullptr;
  uint32_t count = 255;
  const std::vector<uint32_t> second = fillPacket(2, 0x654321);
  p = nQueueServices.reserveBytes(q, ~0u, uint32_t(second.size() * 4), &packet, &count);
  std::memcpy(p, second.data(), second.size() * 4);
  nQueueServices.flushAndWait(q, nQueueServices.writePointer(q));
  EXPECT_EQ(hw->readPixel(0, 0, 0), 0x654321u);
  EXPECT_EQ(hw->readPixel(0, 1, 0), 0x654321u);
  EXPECT_EQ(hw->readPixel(0, 2, 0), 0u);
  EXPECT_EQ(logged().size(), 2u);
  QueueInstallGlServices(nullptr);
  EXPECT_NE(nQueueServices.queue, static_cast<void*>(q));
}

TEST_F(QueueFixture, FlushOfAnEmptyHalfDoesNothing) {
  start();
  BYTE* half = q->halfStart;
  unsigned handoffs = hw->handoffs();
  QueueFlush(q, q->writePointer);
  EXPECT_EQ(q->halfStart, half);
  EXPECT_EQ(hw->handoffs(), handoffs);
}

TEST_F(QueueFixture, ReserveBytesAfterA2DPacketRewritesItsOutputsOnce) {
  start();
  commit2D(fillPacket(1, 1));
  BYTE* packet = reinterpret_cast<BYTE*>(uintptr_t(1));
  ULONG count = 7;
  std::vector<uint32_t> gl = fillPacket(1, 2);
  BYTE* at = QueueReserveBytes(q, 0, ULONG(gl.size() * 4), &packet, &count);
  EXPECT_EQ(packet, at);
  EXPECT_EQ(count, 0u);
  put(at, gl);
  packet = nullptr;
  count = 9;
  put(QueueReserveBytes(q, 0, ULONG(gl.size() * 4), &packet, &count), gl);
  EXPECT_EQ(packet, nullptr);
  EXPECT_EQ(count, 9u);
}

ULONG countingPrologue(void* a1, BYTE* at, void*, void*) {
  ++*static_cast<int*>(a1);
  std::vector<uint32_t> w = fillPacket(1, 0x77);
  std::memcpy(at, w.data(), w.size() * 4);
  return ULONG(w.size() * 4);
}

TEST_F(QueueFixture, ReserveWithCallsThePrologueOnlyWhenThePacketIsGone) {
  start();
  commit2D(fillPacket(1, 1));
  int calls = 0;
  std::vector<uint32_t> gl = fillPacket(2, 3);
  const ULONG n = ULONG(gl.size() * 4);
  put(QueueReserveWith(q, 0, n, &calls, nullptr, nullptr, 0, countingPrologue), gl);
  EXPECT_EQ(calls, 1) << "a 2-D packet came between";
  put(QueueReserveWith(q, 0, n, &calls, nullptr, nullptr, 0, countingPrologue), gl);
  EXPECT_EQ(calls, 1) << "force 0 in mid-half";
  put(QueueReserveWith(q, 0, n, &calls, nullptr, nullptr, 1, countingPrologue), gl);
  EXPECT_EQ(calls, 2);
  QueueFlushAndWait(q, q->writePointer);
}

TEST_F(QueueFixture, PointerFlushThenCommitHandsOffFirst) {
  start();
  unsigned handoffs = hw->handoffs();
  gPointerFlushRequest = 1;
  commit2D(fillPacket(1, 5));
  EXPECT_EQ(gPointerFlushRequest, 0u);
  EXPECT_EQ(q->writePointer, q->halfStart) << "the new half stays empty";
  QueueWaitIdle(q);
  EXPECT_EQ(hw->handoffs(), handoffs + 1);
  EXPECT_EQ(logged(), written);
}

// A reservation right after a flush lowers pending before the board may have seen
// the hand-off; an idle wait then still ends.
TEST_F(QueueFixture, IdleWaitAfterFlushThenReserveEnds) {
  start();
  for (uint32_t i = 0; i < 200; ++i) {
    BYTE* p = QueueReserve(q, 0, 0);
    std::vector<uint32_t> w = fillPacket(1 + i % 50, i);
    QueueCommitFlush(q, put(p, w));
    written.push_back(w);
    QueueReserve(q, 0, 0);
    QueueWaitIdle(q);
  }
  EXPECT_EQ(logged(), written);
}

TEST_F(QueueFixture, SubmitWithNothingWrittenLeavesTheControlBlock) {
  start();
  // The board writes the block from its thread: copy it word by word, atomically.
  auto copy = [&] {
    std::vector<uint32_t> words(sizeof(qxhw::QueueControlBlock) / 4);
    auto* at = reinterpret_cast<uint32_t*>(q->control);
    for (size_t i = 0; i < words.size(); ++i) words[i] = std::atomic_ref<uint32_t>(at[i]).load();
    return words;
  };
  std::vector<uint32_t> before = copy();
  QueueSync(dev->pdev(), QUEUE_SYNC_SUBMIT, "test", 0);
  EXPECT_EQ(copy(), before);
}

// Random 2-D and GL-style packets through small halves, with and without the
// miniport taking halves on its own; what the board ran equals what was written.
class QueueStream : public QueueFixture, public ::testing::WithParamInterface<board::SwapPolicy> {};

TEST_P(QueueStream, LongStreamArrivesCompleteAndInOrder) {
  board::Config cfg;
  cfg.dmaSize = 0xC000 + 2 * 0x2000;  // 8 KB halves
  cfg.swap = GetParam();
  start(cfg);
  std::mt19937 rng(1234);
  BYTE* packet = nullptr;
  ULONG count = 0;
  for (uint32_t i = 0; i < 3000; ++i) {
    uint32_t kind = rng() % 3;
    if (kind == 0) {
      // The largest 2-D packet fits its 3,780 bytes.
      commit2D(fillPacket(1 + rng() % 117, i));
    } else {
      std::vector<uint32_t> w = fillPacket(1 + rng() % 60, i);
      put(QueueReserveBytes(q, 0, ULONG(w.size() * 4), &packet, &count), w);
      written.push_back(w);
      if (kind == 2) QueueCommit(q, 0, q->writePointer, 0);
    }
    // Now and then the driver pauses after a submit, so that a miniport that takes
    // halves gets the chance whatever the machine's load.
    if (i % 100 == 99) {
      QueueCommit(q, 0, q->writePointer, 0);
      while (!hw->idle()) std::this_thread::yield();
    }
  }
  QueueFlushAndWait(q, q->writePointer);
  EXPECT_GT(hw->handoffs() + hw->swaps(), 100u) << "the stream crossed many half switches";
  if (GetParam() == board::SwapPolicy::Always) {
    EXPECT_GT(hw->swaps(), 0u);
  }
  auto got = logged();
  ASSERT_EQ(got.size(), written.size());
  for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], written[i]) << "packet " << i;
}

INSTANTIATE_TEST_SUITE_P(Swap, QueueStream, ::testing::Values(board::SwapPolicy::Never, board::SwapPolicy::Always));

// A synchronous board has run each submission when the driver's store returns: after
// every commit it is idle and has run all that was written, in order, across many
// half switches, with no thread of its own.
TEST_F(QueueFixture, SynchronousBoardHasRunEachSubmissionAtOnce) {
#if defined(__SANITIZE_THREAD__)
  // The board's turn runs inside the store trap's signal handler, where
  // ThreadSanitizer holds signals back; the mode serves the fuzz build.
  GTEST_SKIP() << "not under ThreadSanitizer";
#endif
  board::Config cfg;
  cfg.dmaSize = 0xC000 + 2 * 0x2000;  // 8 KB halves
  cfg.synchronous = true;
  start(cfg);
  std::mt19937 rng(99);
  BYTE* packet = nullptr;
  ULONG count = 0;
  for (uint32_t i = 0; i < 1500; ++i) {
    if (rng() % 2) {
      commit2D(fillPacket(1 + rng() % 117, i));
    } else {
      std::vector<uint32_t> w = fillPacket(1 + rng() % 60, i);
      put(QueueReserveBytes(q, 0, ULONG(w.size() * 4), &packet, &count), w);
      written.push_back(w);
      QueueCommit(q, 0, q->writePointer, 0);
    }
    ASSERT_TRUE(hw->idle()) << "commit " << i;
    if (i % 50 == 0) {
      ASSERT_EQ(logged().size(), written.size()) << "commit " << i;
    }
  }
  QueueFlushAndWait(q, q->writePointer);
  EXPECT_GT(hw->handoffs(), 50u) << "the stream crossed many half switches";
  EXPECT_EQ(logged(), written);
}

// Reservations that leave exactly the hand-off's room, or less, at the end of a half.
TEST_F(QueueFixture, NearFullHalvesKeepRoomForTheHandoff) {
  board::Config cfg;
  cfg.dmaSize = 0xC000 + 2 * 0x2000;
  start(cfg);
  for (ULONG spare = 0; spare < 64; spare += 4) {
    // Fill the half up to 708 + 48 + spare bytes before its end with one GL run.
    ULONG used = ULONG(q->writePointer - q->halfStart);
    ULONG room = q->halfSize - used - QUEUE_PROLOGUE_SLACK - QUEUE_HANDOFF_BYTES - spare;
    BYTE* packet = nullptr;
    ULONG count = 0;
    // One reservation of whole packets of at most 200 rectangles each.
    std::vector<uint32_t> run;
    for (ULONG left = room / 16 * 16; left >= 32;) {
      ULONG items = std::min<ULONG>((left - 16) / 16, 200);
      std::vector<uint32_t> w = fillPacket(items, spare);
      written.push_back(w);
      run.insert(run.end(), w.begin(), w.end());
      left -= ULONG(w.size() * 4);
    }
    if (!run.empty()) put(QueueReserveBytes(q, 0, ULONG(run.size() * 4), &packet, &count), run);
    std::vector<uint32_t> w = fillPacket(40, spare + 1);
    put(QueueReserveBytes(q, 0, ULONG(w.size() * 4), &packet, &count), w);
    written.push_back(w);
  }
  QueueFlushAndWait(q, q->writePointer);
  EXPECT_EQ(logged(), written);
}

}  // namespace
