/*
 * Runs Win32 calls on threads, thread-local slots, mutexes, environment, local memory, windows and
 * debug output, and compares their results with the values expected of Win32. The win32 and engine
 * helpers set up or observe what the API alone does not show. The thread tests hand a new thread a
 * pointer to a local of the test, so they wait for that thread to end before the local goes out of
 * scope; that wait also makes the plain fields readable without a lock. Process-wide state, such
 * as environment overrides and slots, is put back by the test that changes it.
 */
#include <windows.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>

#include "engine/host.h"
#include "engine/process.h"
#include "win32/host.h"

namespace {

DWORD waitForResume(LPVOID p) {
  auto* ran = static_cast<std::atomic<int>*>(p);
  ++*ran;
  return 7;
}

TEST(Win32Threads, ResumeCountsAsWin32Does) {
  std::atomic<int> ran{0};
  HANDLE h = CreateThread(nullptr, 0, waitForResume, &ran, CREATE_SUSPENDED, nullptr);
  ASSERT_NE(h, nullptr);
  // Gives a thread that wrongly started time to show itself in the count.
  Sleep(20);
  EXPECT_EQ(ran.load(), 0);
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeThread(h, &code));
  EXPECT_EQ(code, DWORD(STILL_ACTIVE));
  // ResumeThread returns the suspend count from before the call: 1 here, which lets the thread
  // run, and 0 once nothing is suspended.
  EXPECT_EQ(ResumeThread(h), 1u);
  EXPECT_EQ(WaitForSingleObject(h, 10000), DWORD(WAIT_OBJECT_0));
  EXPECT_EQ(ran.load(), 1);
  EXPECT_TRUE(GetExitCodeThread(h, &code));
  EXPECT_EQ(code, 7u);
  EXPECT_EQ(ResumeThread(h), 0u);  // not suspended: nothing banked
  EXPECT_TRUE(CloseHandle(h));
  EXPECT_EQ(ResumeThread(h), 0xFFFFFFFFu);
}

// The stage goes from 0 (spin) to 1 (may suspend itself) to 2 (was resumed). The 99 cannot pass
// for the expected count of 0 if the thread never stores one.
struct SelfSuspend {
  std::atomic<int> stage{0};
  DWORD previous = 99;
};

TEST(Win32Threads, AnEarlyResumeIsNotBanked) {
  SelfSuspend s;
  HANDLE h = CreateThread(
      nullptr, 0,
      [](LPVOID p) -> DWORD {
        auto* s = static_cast<SelfSuspend*>(p);
        while (s->stage.load() == 0) Sleep(0);
        s->previous = SuspendThread(GetCurrentThread());
        s->stage = 2;
        return 0;
      },
      &s, 0, nullptr);
  EXPECT_EQ(ResumeThread(h), 0u);  // before the suspend: lost
  s.stage = 1;
  // Had the early resume been banked, the suspend would return at once and the stage would reach 2
  // within this time.
  Sleep(50);
  EXPECT_EQ(s.stage.load(), 1);  // still suspended
  // The thread may still be short of its SuspendThread, where a resume returns 0 and is lost, so
  // this repeats until one finds it suspended.
  DWORD r;
  while ((r = ResumeThread(h)) == 0) Sleep(0);
  EXPECT_EQ(r, 1u);
  EXPECT_EQ(WaitForSingleObject(h, 10000), DWORD(WAIT_OBJECT_0));
  EXPECT_EQ(s.previous, 0u);
  CloseHandle(h);
}

TEST(Win32Threads, NewThreadsRunInTheCreatorsProcess) {
  engine::ProcessId p = engine::startProcess(false);
  engine::ProcessId seen = 0;
  {
    // The scope must enclose CreateThread, as the new thread takes the process current at that
    // call. The thread has ended before endProcess runs.
    engine::ProcessScope scope(p);
    HANDLE h = CreateThread(
        nullptr, 0,
        [](LPVOID out) -> DWORD {
          *static_cast<engine::ProcessId*>(out) = engine::currentProcess();
          return 0;
        },
        &seen, 0, nullptr);
    WaitForSingleObject(h, INFINITE);
    CloseHandle(h);
  }
  EXPECT_EQ(seen, p);
  engine::endProcess(p);
}

TEST(Win32Tls, SlotsArePerThread) {
  DWORD slot = TlsAlloc();
  ASSERT_NE(slot, TLS_OUT_OF_INDEXES);
  int mine = 1;
  EXPECT_TRUE(TlsSetValue(slot, &mine));
  struct Arg {
    DWORD slot;
    void* seen;
  } arg{slot, &mine};
  // The argument starts out holding the address of mine, so a null afterwards shows that the
  // thread really read an empty slot.
  HANDLE h = CreateThread(
      nullptr, 0,
      [](LPVOID p) -> DWORD {
        auto* a = static_cast<Arg*>(p);
        a->seen = TlsGetValue(a->slot);
        return 0;
      },
      &arg, 0, nullptr);
  WaitForSingleObject(h, INFINITE);
  CloseHandle(h);
  EXPECT_EQ(arg.seen, nullptr);
  EXPECT_EQ(TlsGetValue(slot), &mine);
  EXPECT_TRUE(TlsFree(slot));
  EXPECT_FALSE(TlsFree(slot));
  std::vector<DWORD> all;
  // Takes slots until none is left, then gives them all back so that later users find some.
  for (DWORD s; (s = TlsAlloc()) != TLS_OUT_OF_INDEXES;) all.push_back(s);
  EXPECT_LE(all.size(), size_t(TLS_MINIMUM_AVAILABLE));
  for (DWORD s : all) TlsFree(s);
}

TEST(Win32Sync, NamedMutexesAreShared) {
  HANDLE a = CreateMutexA(nullptr, TRUE, "qxTestMutex");
  // Opens the mutex made above, still owned by this thread.
  HANDLE b = CreateMutexA(nullptr, FALSE, "qxTestMutex");
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  struct Arg {
    HANDLE m;
    DWORD wait;
  } arg{b, 0};
  // The wait needs another thread, because an owner's own wait on its mutex succeeds at once.
  HANDLE h = CreateThread(
      nullptr, 0,
      [](LPVOID p) -> DWORD {
        auto* a = static_cast<Arg*>(p);
        a->wait = WaitForSingleObject(a->m, 20);
        return 0;
      },
      &arg, 0, nullptr);
  WaitForSingleObject(h, INFINITE);
  CloseHandle(h);
  EXPECT_EQ(arg.wait, DWORD(WAIT_TIMEOUT));  // owned here
  EXPECT_TRUE(ReleaseMutex(a));
  EXPECT_FALSE(ReleaseMutex(a));
  // Taking it through the second handle after a release through the first shows both name one
  // mutex.
  EXPECT_EQ(WaitForSingleObject(b, 0), DWORD(WAIT_OBJECT_0));
  EXPECT_TRUE(ReleaseMutex(b));
  CloseHandle(a);
  CloseHandle(b);
}

TEST(Win32Environment, OverridesComeFirst) {
  char buf[16];
  // The result is the length without the terminator when the text fits, else the size needed with
  // it: "abcdef" in 4 bytes gives 6 + 1 = 7.
  struct Row {
    const char* name;
    const char* value;  // null: hidden
    DWORD size;
    DWORD want;
    const char* text;
  } rows[] = {
      {"QX_TEST_A", "abc", sizeof buf, 3, "abc"},
      {"QX_TEST_B", "abcdef", 4, 7, nullptr},  // too small: the size needed
      {"PATH", nullptr, sizeof buf, 0, nullptr},
  };
  for (const Row& r : rows) {
    win32::setEnvironment(r.name, r.value);
    std::memset(buf, 0, sizeof buf);
    EXPECT_EQ(GetEnvironmentVariableA(r.name, buf, r.size), r.want) << r.name;
    if (r.text) {
      EXPECT_STREQ(buf, r.text) << r.name;
    }
  }
  win32::clearEnvironment();
  EXPECT_EQ(GetEnvironmentVariableA("QX_TEST_A", buf, sizeof buf), 0u);
}

TEST(Win32Memory, LocalBlocksAreZeroedClientMemoryAndFailOnRequest) {
  size_t live = win32::liveLocalBlocks();
  auto* p = static_cast<uint8_t*>(LocalAlloc(LMEM_FIXED, 64));
  ASSERT_NE(p, nullptr);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(p[i], 0);
  EXPECT_EQ(win32::liveLocalBlocks(), live + 1);
  // Counted from here, the second allocation fails, and only that one: the third succeeds.
  win32::failLocalAlloc(2);
  void* ok = LocalAlloc(LPTR, 8);
  void* failed = LocalAlloc(LPTR, 8);
  void* after = LocalAlloc(LPTR, 8);
  EXPECT_NE(ok, nullptr);
  EXPECT_EQ(failed, nullptr);
  EXPECT_NE(after, nullptr);
  for (void* q : {static_cast<void*>(p), ok, after}) EXPECT_EQ(LocalFree(q), nullptr);
  EXPECT_EQ(win32::liveLocalBlocks(), live);
}

// A window whose far edge would leave the coordinate range is not made, moved or
// resized: the call fails and the window keeps its rectangle.
TEST(Win32Windows, FarEdgesBeyondTheCoordinateRangeAreRefused) {
  // The near edge is in range, but adding the width of 64 passes INT32_MAX by 54.
  constexpr int kNearMax = INT32_MAX - 10;
  EXPECT_EQ(CreateWindowExA(0, "w", "w", 0, kNearMax, 10, 64, 64, nullptr, nullptr, nullptr, nullptr), nullptr);
  EXPECT_EQ(CreateWindowExA(0, "w", "w", 0, 10, kNearMax, 64, 64, nullptr, nullptr, nullptr, nullptr), nullptr);
  HWND h = CreateWindowExA(0, "w", "w", 0, 10, 20, 64, 48, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(h, nullptr);
  struct Row {
    const char* name;
    int x, y, cx, cy;
    UINT flags;
  } rows[] = {
      {"moved right", kNearMax, 20, 0, 0, SWP_NOSIZE | SWP_NOZORDER},
      {"moved down", 10, kNearMax, 0, 0, SWP_NOSIZE | SWP_NOZORDER},
      {"widened", 0, 0, INT32_MAX, 48, SWP_NOMOVE | SWP_NOZORDER},
      {"heightened", 0, 0, 64, INT32_MAX, SWP_NOMOVE | SWP_NOZORDER},
  };
  for (const Row& r : rows) {
    // The window made at (10, 20) with size 64 x 48 must keep right 10 + 64 = 74 and bottom 20 +
    // 48 = 68 after each refusal.
    EXPECT_FALSE(SetWindowPos(h, HWND_TOP, r.x, r.y, r.cx, r.cy, r.flags)) << r.name;
    RECTL now = win32::display().windowRect(h);
    EXPECT_EQ(now.left, 10) << r.name;
    EXPECT_EQ(now.top, 20) << r.name;
    EXPECT_EQ(now.right, 74) << r.name;
    EXPECT_EQ(now.bottom, 68) << r.name;
  }
  // A move within range still works after the refusals and keeps the width: 30 + 64 = 94.
  EXPECT_TRUE(SetWindowPos(h, HWND_TOP, 30, 40, 0, 0, SWP_NOSIZE | SWP_NOZORDER));
  EXPECT_EQ(win32::display().windowRect(h).right, 94);
  EXPECT_TRUE(DestroyWindow(h));
}

TEST(Win32Debug, DbgPrintIsCaptured) {
  // The whole captured text is compared below, so earlier output has to go first.
  win32::clearDebugOutput();
  DbgPrint("NOT USING SHARED MEMORY primsend: numStrips == %d\n", 3);
  EXPECT_EQ(win32::debugOutput(), "NOT USING SHARED MEMORY primsend: numStrips == 3\n");
}

}  // namespace
