// Client memory: what the copy services accept, how memory ends with its process,
// the order of a process's end, and pool faults by tag.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "ddi/engproc.h"
#include "engine/probe.h"
#include "engine/process.h"
#include "fake_driver.h"

namespace {

using faketest::drv;
using faketest::Rig;

// A tag of its own lets the tests count just their own pool blocks. The counts are exact, so a
// test must leave none behind under this tag.
constexpr ULONG kTag = EngTag('T', 'C', 'L', 'I');

TEST(ClientCopy, MovesBytesOnlyWithinOneOfTheCallersRanges) {
  engine::ProcessId a = engine::startProcess(false), b = engine::startProcess(false);
  uint8_t* user;
  uint8_t* own;
  uint8_t* mapped;
  // Static, so the memory itself stays valid after the process ends and a later refusal can only
  // come from the engine's records.
  static uint8_t registered[256], kernelArea[512];
  {
    // What is allocated, registered or mapped inside the scope belongs to process a, and the
    // copies are later judged by whichever process is current.
    engine::ProcessScope s(a);
    user = static_cast<uint8_t*>(EngAllocUserMem(128, kTag));
    own = static_cast<uint8_t*>(engine::clientAlloc(64));
    ASSERT_TRUE(engine::registerClientRange(registered, sizeof registered));
    mapped = static_cast<uint8_t*>(EngMapUserMemory(kernelArea, sizeof kernelArea));
  }
  uint8_t* otherUser;
  {
    engine::ProcessScope s(b);
    otherUser = static_cast<uint8_t*>(EngAllocUserMem(128, kTag));
  }
  ASSERT_TRUE(user && own && mapped && otherUser);

  // Rows sit on both sides of each limit: 200+56 ends exactly at the registered 256, 500+12 at the
  // mapped 512, while 100+29 passes the 128 of the user block by one. With SIZE_MAX bytes from
  // user+1 the end wraps round to user, so a plain comparison of end addresses would accept it.
  struct Row {
    const char* name;
    const uint8_t* client;
    size_t bytes;
    bool ok;
  } rows[] = {
      {"whole user block", user, 128, true},
      {"inside user block", user + 10, 100, true},
      {"last byte", user + 127, 1, true},
      {"straddles the end", user + 100, 29, false},
      {"starts before", user - 1, 2, false},
      {"client allocation", own, 64, true},
      {"past the allocation", own + 1, 64, false},
      {"registered range", registered + 200, 56, true},
      {"mapping", mapped + 500, 12, true},
      {"past the mapping", mapped + 500, 13, false},
      {"another process's block", otherUser, 16, false},
      {"address wraps", user + 1, SIZE_MAX, false},
      {"null client", nullptr, 4, false},
      {"nothing", nullptr, 0, true},
  };
  for (const Row& r : rows) {
    engine::ProcessScope s(a);
    uint8_t buf[600];
    std::memset(buf, 0x11, sizeof buf);
    // Limits the loop below, as one row asks for SIZE_MAX bytes.
    size_t n = std::min(r.bytes, sizeof buf);
    // Fills the client side directly through the pointer, which is possible only for rows whose
    // address is meant to be valid.
    if (r.ok && r.bytes) std::memset(const_cast<uint8_t*>(r.client), 0x77, r.bytes);
    EXPECT_EQ(EngCopyFromClient(buf, r.client, r.bytes), r.ok ? TRUE : FALSE) << r.name;
    // A refused copy must leave the destination wholly untouched, so the 0x11 filling has to
    // survive and no partial copy is allowed.
    for (size_t i = 0; i < n; ++i) ASSERT_EQ(buf[i], r.ok ? 0x77 : 0x11) << r.name << " byte " << i;
    std::memset(buf, 0x22, sizeof buf);
    EXPECT_EQ(EngCopyToClient(const_cast<uint8_t*>(r.client), buf, r.bytes), r.ok ? TRUE : FALSE) << r.name;
    // Client memory is looked at only for accepted rows; the others include null and addresses
    // outside any block.
    if (r.ok && r.bytes) {
      for (size_t i = 0; i < r.bytes; ++i) ASSERT_EQ(r.client[i], 0x22) << r.name << " byte " << i;
    }
  }
  {
    engine::ProcessScope s(a);
    uint8_t buf[4];
    EXPECT_FALSE(EngCopyFromClient(nullptr, user, 4));
    EXPECT_FALSE(EngCopyToClient(user, nullptr, 4));
    EXPECT_TRUE(EngCopyFromClient(buf, user, 0));
    // Another process's copy of the same addresses fails; b's own block works for b.
  }
  {
    engine::ProcessScope s(b);
    uint8_t buf[16];
    // The addresses are reachable from this thread, so it is ownership and not accessibility that
    // makes these fail.
    EXPECT_FALSE(EngCopyFromClient(buf, user, 16));
    EXPECT_FALSE(EngCopyFromClient(buf, mapped, 16));
    EXPECT_TRUE(EngCopyFromClient(buf, otherUser, 16));
  }
  EXPECT_EQ(engine::processUsage(a).userBlocks, 1u);
  // The clientAlloc block and the registered array both count as client ranges.
  EXPECT_EQ(engine::processUsage(a).clientRanges, 2u);
  EXPECT_EQ(engine::processUsage(a).mappings, 1u);

  engine::endProcess(a);
  EXPECT_EQ(engine::processUsage(a).userBlocks, 0u);
  EXPECT_EQ(engine::processUsage(a).clientRanges, 0u);
  EXPECT_EQ(engine::processUsage(a).mappings, 0u);
  {
    engine::ProcessScope s(a);  // a thread still running for the ended process
    uint8_t buf[16];
    // Only the static arrays are probed here, and not the user block, which went with the process.
    EXPECT_FALSE(EngCopyFromClient(buf, registered, 16));
    EXPECT_FALSE(EngCopyFromClient(buf, mapped, 16));
    EXPECT_FALSE(EngCopyToClient(registered, buf, 16));
    EXPECT_EQ(EngAllocUserMem(16, kTag), nullptr);
    EXPECT_EQ(engine::clientAlloc(16), nullptr);
  }
  EXPECT_EQ(engine::poolUsage(kTag).liveBlocks, 1u);  // b's block only
  engine::endProcess(b);
  EXPECT_EQ(engine::poolUsage(kTag).liveBlocks, 0u);
}

// A program built into the host hands the driver its static and stack arrays, as a
// program does on the system; heap memory stays outside, and the ranges go with the
// process.
TEST(ClientCopy, AHostProgramsStaticAndStackArraysAreItsUserMemory) {
  // 2100 words are 8400 bytes, so the array spans several 4 KB pages.
  static uint32_t names[2100];
  uint8_t onStack[64] = {};
  std::vector<uint8_t> onHeap(64);
  engine::ProcessId p = engine::startProcess(false), other = engine::startProcess(false);
  uint8_t buf[64];
  {
    engine::ProcessScope s(p);
    // Without registration even the program's own static data is refused.
    EXPECT_FALSE(EngCopyFromClient(buf, names, 64));
    ASSERT_TRUE(engine::registerHostProgram());
    // Words 2084 to 2099, the last 64 bytes of the array.
    EXPECT_TRUE(EngCopyFromClient(buf, names + 2084, 64));
    EXPECT_TRUE(EngCopyToClient(onStack, buf, sizeof onStack));
    EXPECT_FALSE(EngCopyFromClient(buf, onHeap.data(), onHeap.size()));
  }
  {
    engine::ProcessScope s(other);
    EXPECT_FALSE(EngCopyFromClient(buf, names, 64));
  }
  engine::endProcess(p);
  EXPECT_EQ(engine::processUsage(p).clientRanges, 0u);
  {
    engine::ProcessScope s(p);
    EXPECT_FALSE(EngCopyFromClient(buf, names, 64));
    // An ended process cannot get its ranges back by registering again.
    EXPECT_FALSE(engine::registerHostProgram());
  }
  engine::endProcess(other);
}

TEST(ClientCopy, WordsLoadAndStoreOnlyAlignedAndInRange) {
  engine::ProcessId p = engine::startProcess(false);
  engine::ProcessScope s(p);
  auto* block = static_cast<uint8_t*>(engine::clientAlloc(16));
  ASSERT_NE(block, nullptr);
  // Offset 2 lies inside the 16 bytes and fails on alignment alone; offset 16 is aligned and fails
  // on range alone.
  struct Row {
    const char* name;
    uint8_t* at;
    bool ok;
  } rows[] = {
      {"first word", block, true},
      {"last word", block + 12, true},
      {"unaligned", block + 2, false},
      {"past the end", block + 16, false},
      {"null", nullptr, false},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(EngStoreClientUlong(r.at, 0xA1B2C3D4u), r.ok ? TRUE : FALSE) << r.name;
    ULONG v = 0;
    EXPECT_EQ(EngLoadClientUlong(r.at, &v), r.ok ? TRUE : FALSE) << r.name;
    // A refused load leaves the caller's variable as it was, here 0.
    EXPECT_EQ(v, r.ok ? 0xA1B2C3D4u : 0u) << r.name;
  }
  EXPECT_TRUE(engine::clientFree(block));
  ULONG v;
  // After the free the pointer serves only as an address to look up, and the lookup has to fail.
  EXPECT_FALSE(EngLoadClientUlong(block, &v));
  engine::endProcess(p);
}

TEST(ClientCopy, CopiesRunBesideClientWritesAndStopAtTheProcessEnd) {
  engine::ProcessId p = engine::startProcess(false);
  static uint32_t shared[512];  // the client's memory; outlives the process
  {
    engine::ProcessScope s(p);
    ASSERT_TRUE(engine::registerClientRange(shared, sizeof shared));
  }
  std::atomic<bool> stop{false};
  std::atomic<int> copies{0};
  // Atomic stores keep the writer's own accesses well defined while the engine copies from the
  // same words.
  std::thread writer([&] {  // a client thread rewriting its buffer meanwhile
    for (uint32_t v = 0; !stop; ++v)
      for (auto& w : shared) __atomic_store_n(&w, v, __ATOMIC_RELAXED);
  });
  std::thread server([&] {
    engine::ProcessScope s(p);
    uint32_t copy[512];
    // Runs until one of the three services refuses, so the end of the process is the only thing
    // that stops this thread.
    while (EngCopyFromClient(copy, shared, sizeof shared) && EngCopyToClient(shared + 1, copy, 16) &&
           EngStoreClientUlong(shared, 7))
      ++copies;
  });
  while (copies < 50) std::this_thread::yield();
  // Called while the server is still looping, so the range may be withdrawn in the middle of a
  // copy.
  engine::endProcess(p);
  // Joined before the writer is stopped, so client writes go on through the whole end of the
  // process. If the range outlived the process, this join would not return.
  server.join();  // ends by itself: the range went with the process
  stop = true;
  writer.join();
  EXPECT_GE(copies, 50);
}

// Free procedure of the end-order test: records what holds when it runs.
std::vector<std::string>* gEvents;
// Global, like the event list, because the free procedure receives nothing but the driver object.
void* gUserBlock;
// Each event holds the object's name, whether the device lock is held, whether the process's user
// memory can still be copied from, and how many window notices came before it.
BOOL recordingFree(DRIVEROBJ* obj) {
  uint8_t b[8];
  gEvents->push_back(std::string("free ") + static_cast<const char*>(obj->pvObj) +
                     (faketest::deviceLocked() ? " locked" : " unlocked") +
                     (EngCopyFromClient(b, gUserBlock, sizeof b) ? " memory" : " no-memory") +
                     " after " + std::to_string(drv().notices.size()) + " notices");
  return TRUE;
}

TEST(ProcessEnd, DeletesWindowsThenFreesObjectsUnderTheLockThenMemory) {
  Rig rig;
  engine::Display& d = rig.dsp();
  engine::ProcessId p = engine::startProcess(false), q = engine::startProcess(false);
  std::vector<std::string> events;
  gEvents = &events;
  HWND qWindow, pWindow;
  {
    engine::ProcessScope s(q);
    qWindow = rig.glWindow({0, 0, 30, 30}, "Q");
  }
  {
    engine::ProcessScope s(p);
    pWindow = rig.glWindow({10, 10, 40, 40}, "P");
    gUserBlock = EngAllocUserMem(64, kTag);
    // Created in the order first, second; the expected events show them freed in reverse.
    ASSERT_NE(EngCreateDriverObj(const_cast<char*>("first"), recordingFree, d.hdev()), nullptr);
    ASSERT_NE(EngCreateDriverObj(const_cast<char*>("second"), recordingFree, d.hdev()), nullptr);
    // This DC is left unreleased on purpose, so that ending the process has to release it; the
    // count of live DCs then drops by one.
    ASSERT_NE(engine::getDC(d, qWindow), nullptr);
  }
  size_t dcs = engine::liveDCs();
  // Drops the notices from creating the windows, so the numbers in the events count only those of
  // the process's end.
  drv().notices.clear();
  engine::endProcess(p);
  EXPECT_EQ(rig.noticeLog(), "P:32 Q:1 Q:4 Q:2");
  for (const auto& n : drv().notices) EXPECT_TRUE(n.deviceLocked) << n.window;
  // Both objects see all four notices already sent, while user memory is still readable. This
  // fixes the order: windows, then driver objects, then memory.
  const std::vector<std::string> expected = {"free second locked memory after 4 notices",
                                             "free first locked memory after 4 notices"};
  EXPECT_EQ(events, expected);
  EXPECT_EQ(d.windows(), std::vector<HWND>{qWindow});
  EXPECT_EQ(engine::liveDCs(), dcs - 1);
  EXPECT_EQ(engine::poolUsage(kTag).liveBlocks, 0u);
  EXPECT_EQ(engine::processUsage(p).driverObjects, 0u);
  (void)pWindow;
  engine::endProcess(q);
  EXPECT_TRUE(d.windows().empty());
}

TEST(PoolFaults, FailTheNthAllocationOfOneTagOnly) {
  const ULONG ogl = EngTag('O', 'G', 'L', '1'), zeb = EngTag('Z', 'E', 'B', '1');
  struct Row {
    const char* name;
    // Which allocation of the tag fails, counted from 1; 0 arms nothing.
    unsigned n;
    std::vector<ULONG> tags;
    std::vector<bool> ok;
  } rows[] = {
      {"first of the tag", 1, {zeb, ogl, ogl}, {true, false, true}},
      {"second, other tags between", 2, {ogl, zeb, zeb, ogl, ogl}, {true, true, true, false, true}},
      {"disarmed", 0, {ogl, zeb}, {true, true}},
  };
  for (const Row& r : rows) {
    // Also sets the call counts back to zero, so each row counts from its own first allocation.
    engine::clearFaults();
    engine::failNthWithTag(ogl, r.n);
    for (size_t i = 0; i < r.tags.size(); ++i) {
      // Odd steps allocate user memory and even ones kernel memory, so a tag's count has to run
      // across both allocators. In the second row the failing call is step 3, the second with this
      // tag, and step 4 succeeds because the fault fires once.
      void* p = i % 2 ? EngAllocUserMem(16, r.tags[i]) : EngAllocMem(0, 16, r.tags[i]);
      EXPECT_EQ(p != nullptr, r.ok[i]) << r.name << " allocation " << i;
      if (p && i % 2) EngFreeUserMem(p);
      if (p && !(i % 2)) EngFreeMem(p);
    }
    unsigned oglCalls = 0;
    for (ULONG t : r.tags) oglCalls += t == ogl;
    // Failed allocations count as calls too: the first row expects 2 although only one of them
    // succeeded.
    EXPECT_EQ(engine::tagCallCount(ogl), oglCalls) << r.name;
  }
  engine::clearFaults();
  EXPECT_EQ(engine::tagCallCount(ogl), 0u);
}

}  // namespace
