// The board's side of the queue protocol, driven by a minimal driver.
#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <thread>

#include "fake_driver.h"

namespace {

using board::Board;
using board::Config;
using boardtest::FakeDriver;
using boardtest::ld;
using boardtest::st;
using Words = std::vector<uint32_t>;

Words fill(uint32_t colour, int x0, int y0, int x1, int y1) {
  return {qxhw::makeHeader(1, 1, 1, qxhw::SRC_PACKET, 0, qxhw::CLASS_AREAS), 0,
          qxhw::makeInstruction(qxhw::UOP_MOVE, qxhw::QXU_pix0, 0, qxhw::QXU_rgb0), colour,
          qxhw::cornerWord(x0, y0), qxhw::cornerWord(x1, y0), qxhw::cornerWord(x1, y1),
          qxhw::cornerWord(x0, y1)};
}

bool contains(const std::vector<std::string>& v, const std::string& what) {
  for (auto& s : v)
    if (s.find(what) != std::string::npos) return true;
  return false;
}

template <class F>
bool eventually(F f, int ms = 5000) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!f()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  return true;
}

TEST(Queue, PacketsRunInOrderThroughBothHalves) {
  Board b;
  FakeDriver d(b);
  std::vector<board::Packet> want;
  for (unsigned round = 0; round < 3; ++round) {
    for (uint32_t i = 0; i < 3; ++i) {
      Words p = fill(round * 10 + i, 0, 0, 4, 2);
      d.put(p);
      want.push_back({p, round % 2});
    }
    d.drain();
    EXPECT_EQ(ld(d.cb->ping), 0u);
    EXPECT_EQ(ld(d.engineWord(0)), 0u);
    EXPECT_EQ(ld(d.engineWord(1)), 0u);
  }
  auto got = b.packets();
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(got[i].words, want[i].words);
    EXPECT_EQ(got[i].half, want[i].half);
  }
  EXPECT_EQ(b.handoffs(), 3u);
  EXPECT_EQ(b.swaps(), 0u);
  EXPECT_TRUE(b.errors().empty());
  EXPECT_EQ(b.registers()[qxhw::REG_ENGINE_STATUS / 4] & qxhw::ENGINE_STATUS_BUSY, 0u);
}

// A packet the board cannot read is logged; the rest of its submission is skipped
// but the hand-off that closes it still runs, and the next half works again.
TEST(Queue, BadPacketsAreLoggedAndSkipped) {
  using namespace qxhw;
  struct Case {
    const char* name;
    Words words;
    const char* error;  // null: logged as unparsed, not as an error
  } cases[] = {
      {"unknown class", {makeHeader(1, 1, 0, 0, 0, 6), 0, 0}, "unknown class"},
      {"past the end", {makeHeader(255, 1, 0, 0, 0, CLASS_AREAS), 0}, "past the end"},
      {"reserved header bit", {makeHeader(1, 1, 0, 0, 1u << 9, CLASS_AREAS), 0, 0, 0, 0, 0},
       "reserved header"},
      {"unknown opcode", {makeHeader(1, 1, 1, 0, 0, CLASS_AREAS), 0, 0x000A040E, 0, 0, 0, 0},
       "bad instruction"},
      {"unused register", {makeHeader(1, 1, 1, 0, 0, CLASS_AREAS), 0, 0x000A0204, 0, 0, 0, 0},
       "register 2"},
      {"surface not named", {makeHeader(1, 0, 1, 0, 0, CLASS_POINTS), 0x000A0404, 0}, "register 4"},
      {"bad memory kind", {makeHeader(1, 1, 0, 0, 0, CLASS_FROM_HOST), 0, 0, 0x80008, 0, 0x20000, 0, 0},
       "bad transfer"},
      {"per-vertex 2-D line", {makeHeader(1, 1, 0, 3, 0, CLASS_2D_LINES), 0, 0, 0, 0}, nullptr},
      {"per-vertex glyph", {makeHeader(1, 1, 0, 3 << 4, 0, CLASS_GLYPHS), 0, 0, 0, 0, 0}, nullptr},
  };
  for (auto& k : cases) {
    SCOPED_TRACE(k.name);
    Board b;
    FakeDriver d(b);
    Words good = fill(7, 0, 0, 1, 1);
    d.write(good);
    d.write(k.words);
    d.write(fill(8, 0, 0, 1, 1));
    d.drain();  // one submission, closed by the hand-off
    d.put(good);
    d.drain();
    auto got = b.packets();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1].half, 1u);
    EXPECT_EQ(b.handoffs(), 2u);
    if (k.error) {
      ASSERT_EQ(b.errors().size(), 1u);
      EXPECT_TRUE(contains(b.errors(), k.error)) << b.errors()[0];
      EXPECT_TRUE(contains(b.errors(), "offset 0x20:"));  // after the 8-word fill
    } else {
      EXPECT_TRUE(b.errors().empty());
      EXPECT_EQ(b.unparsed().size(), 1u);
    }
  }
}

TEST(Queue, BadHandoffPaddingIsLogged) {
  Board b;
  FakeDriver d(b);
  d.acquire();
  d.handoffWords(d.wp);
  d.wp[11] = 0x12345678;
  st(d.cb->endPointer, reinterpret_cast<uintptr_t>(d.wp + 12));
  st(d.cb->submit, d.submitWord(0));
  st(d.cb->pending, 1u);
  st(d.cb->ping, 0xFF000000u);
  EXPECT_TRUE(eventually([&] { return ld(d.cb->ping) == 0; }));
  EXPECT_TRUE(contains(b.errors(), "padding"));
}

// The ping comes only once the driver has armed the word; until then the engine
// stays busy, though the half itself was fetched and is free again, and may-write
// is high (the driver may need it on its way to the arm), whether or not the
// miniport takes halves.
TEST(Queue, PingWaitsForTheArm) {
  for (auto policy : {board::SwapPolicy::Never, board::SwapPolicy::Always}) {
    SCOPED_TRACE(policy == board::SwapPolicy::Never ? "never takes halves" : "takes halves");
    Config c;
    c.swap = policy;
    Board b(c);
    FakeDriver d(b);
    d.acquire();
    std::memcpy(d.wp, fill(1, 0, 0, 1, 1).data(), 8 * 4);
    d.handoffWords(d.wp + 8);
    st(d.cb->endPointer, reinterpret_cast<uintptr_t>(d.wp + 20));
    st(d.cb->submit, d.submitWord(0));
    st(d.cb->pending, 1u);
    uint32_t& status = b.registers()[qxhw::REG_ENGINE_STATUS / 4];
    ASSERT_TRUE(eventually([&] { return (ld(status) & qxhw::ENGINE_STATUS_BUSY) != 0; }));
    // Busy, the board has lowered may-write; it raises it once it waits for the arm,
    // however long a loaded machine takes it to get there, and then waits on.
    EXPECT_TRUE(eventually([&] { return ld(d.cb->mayWrite) == 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(ld(d.engineWord(0)), 0u);
    EXPECT_NE(ld(status) & qxhw::ENGINE_STATUS_BUSY, 0u);
    EXPECT_EQ(ld(d.cb->mayWrite), 1u);
    EXPECT_EQ(b.handoffs(), 0u);
    EXPECT_EQ(ld(d.cb->ping), 0u);
    EXPECT_FALSE(b.idle());
    st(d.cb->ping, 0xFF000000u);
    EXPECT_TRUE(eventually([&] { return ld(d.cb->ping) == 0 && b.idle(); }));
    EXPECT_EQ(b.handoffs(), 1u);
    EXPECT_EQ(b.swaps(), 0u);
    EXPECT_EQ(b.packets().size(), 1u);
    EXPECT_EQ(ld(d.engineWord(0)), 0u);
    EXPECT_EQ(ld(d.cb->mayWrite), 1u);
  }
}

// The driver switched halves after writing a hand-off that the board never saw
// submitted: the old half runs to its hand-off before the new one.
TEST(Queue, MissedHandoffRunsBeforeTheNextHalf) {
  Board b;
  FakeDriver d(b);
  Words first = fill(1, 0, 0, 1, 1), second = fill(2, 0, 0, 1, 1), third = fill(3, 0, 0, 1, 1);
  d.put(first);
  ASSERT_TRUE(eventually([&] { return b.idle() && b.packets().size() == 1; }));
  d.acquire();
  std::memcpy(d.wp, second.data(), second.size() * 4);
  d.wp += second.size();
  d.handoffWords(d.wp);
  st(d.cb->ping, 0xFF000000u);
  d.switchHalf();
  d.put(third);
  ASSERT_TRUE(eventually([&] { return b.idle() && b.packets().size() == 3; }));
  auto got = b.packets();
  EXPECT_EQ(got[1].words, second);
  EXPECT_EQ(got[2].words, third);
  EXPECT_EQ(got[2].half, 1u);
  EXPECT_EQ(ld(d.cb->ping), 0u);
  EXPECT_TRUE(b.errors().empty());
}

// The driver filled and handed off the first half and wrote on in the second before
// the board first looked: the board starts in the first half, so both run in order.
TEST(Queue, FirstHalfHandedOffBeforeTheBoardLooks) {
  Board b;
  FakeDriver d(b);
  b.hold(true);
  Words first = fill(1, 0, 0, 1, 1), second = fill(2, 0, 0, 1, 1);
  d.put(first);
  d.flush();
  d.put(second);
  b.hold(false);
  d.drain();
  auto got = b.packets();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].words, first);
  EXPECT_EQ(got[0].half, 0u);
  EXPECT_EQ(got[1].words, second);
  EXPECT_EQ(got[1].half, 1u);
  EXPECT_EQ(b.handoffs(), 2u);
  EXPECT_TRUE(b.errors().empty()) << b.errors()[0];
}

// A whole round of the second half went by unseen and the new round of the first
// half ends where the last one did. The board runs the unseen round, then the new
// one up to its hand-off, each packet once; waiting there for the driver's arm it
// keeps may-write high, so a driver that needs may-write first can still go on.
TEST(Queue, MissedRoundRunsOnceAndWaitsWithMayWriteHigh) {
  Board b;
  FakeDriver d(b);
  Words a = fill(1, 0, 0, 1, 1), bw = fill(2, 0, 0, 2, 1), c = fill(3, 0, 0, 3, 1);
  d.put(a);
  d.flush();
  ASSERT_TRUE(eventually([&] { return b.handoffs() == 1 && b.idle(); }));
  b.hold(true);
  d.put(bw);
  d.flush();  // arms for the second half's hand-off
  d.acquire();
  std::memcpy(d.wp, c.data(), c.size() * 4);  // as long as the first round's packet
  d.wp += c.size();
  d.handoffWords(d.wp);
  d.wp += qxhw::HANDOFF_WORDS;
  d.submit();
  b.hold(false);
  uint32_t& status = b.registers()[qxhw::REG_ENGINE_STATUS / 4];
  ASSERT_TRUE(eventually([&] { return b.handoffs() == 2 && ld(d.cb->ping) == 0; }));
  // Now at the new round's hand-off, which the driver has not armed.
  EXPECT_TRUE(eventually([&] { return ld(d.cb->mayWrite) == 1u; }));
  EXPECT_NE(ld(status) & qxhw::ENGINE_STATUS_BUSY, 0u);
  d.acquire();
  st(d.cb->ping, 0xFF000000u);
  ASSERT_TRUE(eventually([&] { return b.handoffs() == 3 && b.idle(); }));
  auto got = b.packets();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].words, a);
  EXPECT_EQ(got[1].words, bw);
  EXPECT_EQ(got[1].half, 1u);
  EXPECT_EQ(got[2].words, c);
  EXPECT_EQ(got[2].half, 0u);
  EXPECT_TRUE(b.errors().empty()) << b.errors()[0];
}

// The driver stores the end pointer, then the submit word. Held up between the two
// on the first submission in a new half, it leaves a pair that names the old half
// with an end pointer in the new one; however long that lasts, and whether or not
// it lowered pending after the hand-off (a flush inside a reservation writes on with
// pending 1), the board takes it for no submission and runs nothing twice.
TEST(Queue, SubmissionTornBetweenItsTwoWordsWaitsForTheSubmitWord) {
  struct Case {
    const char* name;
    bool boardSawHandoff;  // the board ran the first half's hand-off before the tear
    bool lowersPending;    // the driver lowered pending before writing the new half
  } cases[] = {{"after a hand-off the board ran", true, true},
               {"after a hand-off the board has not seen", false, true},
               {"pending still 1, after a hand-off the board ran", true, false},
               {"pending still 1, after a hand-off the board has not seen", false, false}};
  for (auto policy : {board::SwapPolicy::Never, board::SwapPolicy::Always})
    for (auto& k : cases) {
      SCOPED_TRACE(k.name);
      SCOPED_TRACE(policy == board::SwapPolicy::Never ? "never takes halves" : "takes halves");
      Config c;
      c.swap = policy;
      Board b(c);
      FakeDriver d(b);
      Words first = fill(1, 0, 0, 1, 1), second = fill(2, 0, 0, 2, 1);
      if (!k.boardSawHandoff) b.hold(true);
      d.write(first);
      d.flush();
      if (k.boardSawHandoff) {
        ASSERT_TRUE(eventually([&] { return b.handoffs() == 1 && b.idle(); }));
      }
      if (k.lowersPending) {
        d.write(second);
      } else {
        std::memcpy(d.wp, second.data(), second.size() * 4);
        d.wp += second.size();
      }
      st(d.cb->endPointer, reinterpret_cast<uintptr_t>(d.wp));
      b.hold(false);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      st(d.cb->submit, d.submitWord(d.cur));
      st(d.cb->pending, 1u);
      d.drain();
      EXPECT_TRUE(b.errors().empty()) << b.errors()[0];
      auto got = b.packets();
      ASSERT_EQ(got.size(), 2u);
      EXPECT_EQ(got[0].words, first);
      EXPECT_EQ(got[0].half, 0u);
      EXPECT_EQ(got[1].words, second);
      EXPECT_EQ(got[1].half, 1u);
      EXPECT_EQ(ld(d.cb->ping), 0u);
    }
}

// A long random stream across thousands of half switches while other threads load
// every core: every packet runs once, in order, and nothing waits forever.
class QueueStress : public ::testing::TestWithParam<board::SwapPolicy> {};

TEST_P(QueueStress, RandomStreamUnderLoadRunsEveryPacketOnceInOrder) {
  Config c;
  c.swap = GetParam();
  c.dmaSize = 0xC000 + 2 * 0x1000;  // 4 KB halves: full halves switch too
  Board b(c);
  std::atomic<bool> done{false};
  std::vector<std::thread> load;
  for (unsigned i = 0; i < std::max(2u, std::thread::hardware_concurrency()); ++i)
    load.emplace_back([&] {
      volatile uint64_t sink = 0;
      while (!done.load(std::memory_order_relaxed)) sink = sink + 1;
    });
  std::vector<Words> sent;
  {
    FakeDriver d(b);
    std::mt19937 rng(77);
    unsigned switches = 0;
    for (uint32_t i = 0; switches < 3000; ++i) {
      Words p = fill(i, 0, 0, 1 + int(rng() % 8), 1 + int(rng() % 4));
      if (rng() % 3 == 0) p.insert(p.end(), 0);  // a packet of another length
      if (p.size() == 9) p = Words(p.begin(), p.end() - 1);
      uintptr_t used = reinterpret_cast<uintptr_t>(d.wp) - d.halfStart[d.cur];
      if (used + (p.size() + qxhw::HANDOFF_WORDS) * 4 > d.halfSize) {
        d.flush();
        ++switches;
      }
      int cur = d.cur;
      unsigned action = rng() % 8;
      if (action == 0) {
        d.write(p);  // submitted with the next one
      } else {
        d.put(p);
      }
      sent.push_back(p);
      if (d.cur != cur) ++switches;  // the miniport took the half
      if (action == 1) {
        d.flush();
        ++switches;
      } else if (action == 2 && rng() % 16 == 0) {
        b.waitIdle();  // a pause: a miniport that takes halves gets its chance
      }
    }
    d.drain();
    done = true;
  }
  for (auto& t : load) t.join();
  EXPECT_TRUE(b.errors().empty()) << b.errors()[0];
  auto got = b.packets();
  ASSERT_EQ(got.size(), sent.size());
  for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i].words, sent[i]) << "packet " << i;
  if (GetParam() == board::SwapPolicy::Always) {
    EXPECT_GT(b.swaps(), 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(Swap, QueueStress,
                         ::testing::Values(board::SwapPolicy::Never, board::SwapPolicy::Always),
                         [](const auto& info) {
                           return info.param == board::SwapPolicy::Never ? "Never" : "Always";
                         });

TEST(Queue, AlwaysSwapTakesEveryHalfWithoutHandoff) {
  Config c;
  c.swap = board::SwapPolicy::Always;
  Board b(c);
  FakeDriver d(b);
  for (uint32_t i = 0; i < 4; ++i) {
    d.put(fill(i, 0, 0, 1, 1));
    ASSERT_TRUE(eventually([&] { return b.idle(); }));
  }
  d.write(fill(9, 0, 0, 1, 1));
  d.drain();
  auto got = b.packets();
  ASSERT_EQ(got.size(), 5u);
  for (unsigned i = 0; i < 5; ++i) EXPECT_EQ(got[i].half, i % 2) << i;
  EXPECT_EQ(b.swaps(), 4u);  // the last half ended in a hand-off
  EXPECT_EQ(b.handoffs(), 1u);
  EXPECT_TRUE(b.errors().empty());
}

TEST(Queue, ProtocolFaultsAreLogged) {
  struct Case {
    const char* name;
    uint32_t submitXor;
    intptr_t endDelta;  // from the half start
  } cases[] = {
      {"unknown half", 0x40, 32},
      {"end outside the half", 0, -4},
      {"end not aligned", 0, 30},
  };
  for (auto& k : cases) {
    SCOPED_TRACE(k.name);
    Board b;
    FakeDriver d(b);
    d.acquire();
    st(d.cb->endPointer, d.halfStart[0] + k.endDelta);
    st(d.cb->submit, d.submitWord(0) ^ k.submitXor);
    st(d.cb->pending, 1u);
    ASSERT_TRUE(eventually([&] { return b.idle(); }));
    EXPECT_TRUE(contains(b.errors(), "protocol")) << k.name;
    EXPECT_TRUE(b.packets().empty());
    EXPECT_EQ(ld(d.cb->mayWrite), 1u);
  }
}

TEST(QueueDeathTest, WatchdogEndsAHang) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Config c;
  c.watchdogSeconds = 1;
  // The driver never arms the ping word.
  EXPECT_DEATH(
      {
        Board b(c);
        FakeDriver d(b);
        d.acquire();
        d.handoffWords(d.wp);
        st(d.cb->endPointer, reinterpret_cast<uintptr_t>(d.wp + 12));
        st(d.cb->submit, d.submitWord(0));
        st(d.cb->pending, 1u);
        std::this_thread::sleep_for(std::chrono::seconds(5));
      },
      "board watchdog: .*arm the ping word.*pending 1 mayWrite 1");
  // The queue was never started: the driver's wait for may-write never ends.
  EXPECT_DEATH(
      {
        Board b(c);
        FakeDriver d(b, false);
        st(d.cb->mayWrite, 0u);
        d.acquire();
      },
      "board watchdog: .*queue wait control");
}

}  // namespace
