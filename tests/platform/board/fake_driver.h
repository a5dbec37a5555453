// The driver's side of the queue protocol, as small as the board tests need it.
#pragma once
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "board/board.h"
#include "hw/qxioctl.h"
#include "hw/qxpacket.h"
#include "hw/qxregs.h"

namespace boardtest {

// Plays the driver against a simulated board: packet words go into one half of a shared DMA queue
// and are published through the control block. The constructor must set up the queue first; then
// put, or write followed by submit, fills the current half, flush hands it off and moves to the
// other, and drain also waits until the board is idle. The control block and registers are polled
// while the board works, so they are accessed through atomic loads and stores.
template <class T>
T ld(T& w) {
  return std::atomic_ref<T>(w).load();
}
template <class T>
void st(T& w, T v) {
  std::atomic_ref<T>(w).store(v);
}

struct FakeDriver {
  board::Board& b;
  qxhw::QueueSetupBlock setup{};
  qxhw::QueueControlBlock* cb = nullptr;
  uintptr_t halfStart[2] = {};
  uint32_t halfSize = 0;
  int cur = 0;
  uint32_t* wp = nullptr;

  explicit FakeDriver(board::Board& board, bool start = true) : b(board) {
    uint32_t got = 0;
    EXPECT_EQ(b.ioctl(qxhw::IOCTL_QX_QUEUE_SETUP, nullptr, 0, &setup, sizeof setup, &got), 0u);
    cb = static_cast<qxhw::QueueControlBlock*>(setup.controlBlock);
    halfSize = qxhw::queueHalfSize(setup.dmaSize);
    for (int i = 0; i < 2; ++i)
      halfStart[i] = reinterpret_cast<uintptr_t>(setup.dmaVirtual) + qxhw::DMA_QUEUE + i * halfSize;
    wp = reinterpret_cast<uint32_t*>(halfStart[0]);
    // These values are in place before the queue starts; mayWrite at 1 lets the first acquire pass
    // without waiting.
    st(cb->ping, 0u);
    st(cb->pending, 0u);
    st(cb->mayWrite, 1u);
    st(cb->swapped, 0u);
    b.registers()[qxhw::REG_SLOT_BASE / 4] = 0;  // region 0, tile (0, 0)
    if (start) {
      EXPECT_EQ(b.ioctl(qxhw::IOCTL_QX_QUEUE_START, nullptr, 0, nullptr, 0, &got), 0u);
    }
  }
  ~FakeDriver() {
    uint32_t got;
    b.ioctl(qxhw::IOCTL_QX_QUEUE_RELEASE, &setup, sizeof setup, nullptr, 0, &got);
  }

  void miniportWait() {
    uint32_t word, got;
    b.ioctl(qxhw::IOCTL_QX_QUEUE_WAIT, nullptr, 0, &word, 4, &got);
  }
  // Valid only for pointers into the DMA area, since the result is the pointer's offset from
  // dmaVirtual added to dmaBus.
  uint32_t bus(const void* p) const {
    return setup.dmaBus + uint32_t(reinterpret_cast<uintptr_t>(p) -
                                   reinterpret_cast<uintptr_t>(setup.dmaVirtual));
  }
  uint32_t submitWord(int half) const {
    return qxhw::engineOffset(bus(reinterpret_cast<void*>(halfStart[half]))) | qxhw::REG_ENGINE_WORDS;
  }
  uint32_t& engineWord(int half) {
    return b.registers()[(qxhw::REG_ENGINE_WORDS +
                          qxhw::engineOffset(bus(reinterpret_cast<void*>(halfStart[half])))) / 4];
  }
  void switchHalf() {
    cur ^= 1;
    wp = reinterpret_cast<uint32_t*>(halfStart[cur]);
  }
  // Call before using wp: a reported swap moves it to the start of the other half.
  void acquire() {
    st(cb->pending, 0u);
    while (ld(cb->mayWrite) == 0) miniportWait();
    if (ld(cb->swapped) != 0) {
      switchHalf();
      st(cb->swapped, 0u);
    }
  }
  void submit() {
    if (reinterpret_cast<uintptr_t>(wp) == halfStart[cur]) return;
    st(cb->endPointer, reinterpret_cast<uintptr_t>(wp));
    st(cb->submit, submitWord(cur));
    // Stored last, so whoever sees pending set also finds the matching end pointer and submit
    // word.
    st(cb->pending, 1u);
  }
  // Writes words at the write pointer without submitting them.
  void write(const std::vector<uint32_t>& words) {
    acquire();
    std::memcpy(wp, words.data(), words.size() * 4);
    wp += words.size();
  }
  // One reservation: acquire, write the words, submit.
  void put(const std::vector<uint32_t>& words) {
    write(words);
    submit();
  }
  void handoffWords(uint32_t* at) {
    const uint32_t h[12] = {qxhw::HANDOFF_HEADER, 0, 0, 0x00080008, ld(cb->pingBus) >> 2,
                            qxhw::XFER_HOST_MEMORY, 0, 0, 0, 0, 0, qxhw::HANDOFF_PAD};
    std::memcpy(at, h, sizeof h);
  }
  // Waits until the low and top bytes of ping agree: 0 passes, while 0xFF000000 blocks until the
  // word changes.
  void waitPing() {
    while ((ld(cb->ping) & 0xFF) != ld(cb->ping) >> 24) std::this_thread::yield();
  }
  // Hands the current half off: the hand-off travels with the submission.
  void flush() {
    acquire();
    if (reinterpret_cast<uintptr_t>(wp) == halfStart[cur]) return;
    handoffWords(wp);
    // wp itself stays put, because switchHalf resets it below.
    uint32_t* end = wp + qxhw::HANDOFF_WORDS;
    st(cb->endPointer, reinterpret_cast<uintptr_t>(end));
    st(cb->submit, submitWord(cur));
    st(cb->pending, 1u);
    waitPing();
    // Overwritten only after waitPing has seen the previous value answered; the new value makes
    // the next waitPing block.
    st(cb->ping, 0xFF000000u);
    while (ld(engineWord(cur)) != 0) miniportWait();
    switchHalf();
  }
  void waitIdle() {
    waitPing();
    while (ld(b.registers()[qxhw::REG_ENGINE_STATUS / 4]) & qxhw::ENGINE_STATUS_BUSY)
      std::this_thread::yield();
  }
  // Everything submitted so far has run.
  void drain() {
    flush();
    waitIdle();
    while (!b.idle()) std::this_thread::yield();
  }
};

}  // namespace boardtest
