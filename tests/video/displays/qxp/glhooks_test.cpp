// GL hook slots: default answers before the GL server exists, and its lazy start,
// once per driver, with a stand-in enable function registered in the server's place.
#include <gtest/gtest.h>

#include "escape.h"
#include "fixture.h"
#include "glhooks.h"

namespace {

using qxtest::devMode;

// A stand-in GL server: its hooks answer fixed values; its enable function installs
// them first (as the server's does) and then succeeds or fails.
struct StandInServer {
  static inline unsigned hookCalls, lockCalls;
  static inline bool failStart;
  static ULONG command(SURFOBJ*, ULONG, PVOID, ULONG, PVOID) { return 0xC0; }
  static ULONG getInfo(SURFOBJ*, ULONG, PVOID, ULONG, PVOID) { return 0x1F; }
  static BOOL swap(SURFOBJ*, void*) { return TRUE; }
  static BOOL setPixelFormat(SURFOBJ*, LONG, HANDLE) { return TRUE; }
  // The index is part of the answer, so a test can tell which request reached the hook: asking for
  // 3 gives 103.
  static LONG describe(DHPDEV, LONG index, ULONG, void*) { return 100 + index; }
  static void shutdown(PDEV*) {}
  // Fills the slots before it reports its result, so a failing start returns with the hooks
  // already in place and the caller has to put the defaults back.
  static ULONG hookDriver(ULONG version, PDEV* ppdev) {
    ++hookCalls;
    EXPECT_EQ(version, 0x20000u);
    ppdev->glCommand = command;
    ppdev->glGetInfo = getInfo;
    ppdev->glSwapBuffers = swap;
    ppdev->glSetPixelFormat = setPixelFormat;
    ppdev->glDescribePixelFormat = describe;
    ppdev->glShutdown = shutdown;
    return failStart ? 0 : 1;
  }
  // The null result does not stop a start: the tests expect the hooks to answer afterwards and
  // look only at how often this was called.
  static PVOID createBufferLock(ULONG, ULONG, ULONG) {
    ++lockCalls;
    return nullptr;
  }
};

class GlHooks : public ::testing::Test {
 protected:
  // The counters and the failure switch are static and outlive a test, so each test resets them
  // and begins with no server registered.
  void SetUp() override {
    StandInServer::hookCalls = StandInServer::lockCalls = 0;
    StandInServer::failStart = false;
    GlRegisterServer(nullptr);
  }
  void TearDown() override { GlRegisterServer(&gGlServerEntry); }
  void registerStandIn() {
    // Static because registration is given its address, and the entry is used long after this
    // function has returned.
    static const GlServerEntry entry{StandInServer::hookDriver, StandInServer::createBufferLock, nullptr, nullptr};
    GlRegisterServer(&entry);
  }
  static SURFOBJ surfaceOf(const qxtest::Device& dev) {
    SURFOBJ so{};
    so.dhpdev = dev.dhpdev;
    return so;
  }
  // The answers of every entry that goes through the slots, the description last.
  struct Answers {
    ULONG command, getInfo;
    BOOL swap, setPixelFormat;
    LONG describe;
  };
  // A braced list is evaluated from left to right, so the four other entries are asked before the
  // description, the one call that can start the server. Their answers therefore show the state
  // before this call.
  static Answers ask(const qxtest::Device& dev) {
    SURFOBJ so = surfaceOf(dev);
    ULONG in[4] = {}, out[4] = {};
    return {DrvEscape(&so, OPENGL_CMD, sizeof in, in, sizeof out, out),
            DrvEscape(&so, OPENGL_GETINFO, sizeof in, in, sizeof out, out), DrvSwapBuffers(&so, nullptr),
            DrvSetPixelFormat(&so, 1, nullptr), DrvDescribePixelFormat(dev.dhpdev, 1, 0, nullptr)};
  }
  static void expectDefaults(const qxtest::Device& dev) {
    PDEV* p = dev.pdev();
    EXPECT_EQ(p->glCommand, GlDefaultCommand);
    EXPECT_EQ(p->glGetInfo, GlDefaultGetInfo);
    EXPECT_EQ(p->glSwapBuffers, GlDefaultSwapBuffers);
    EXPECT_EQ(p->glSetPixelFormat, GlDefaultSetPixelFormat);
    // The description slot differs from the others: it holds the lazy start, so a record in this
    // state can still start the server at its next description.
    EXPECT_EQ(p->glDescribePixelFormat, GlLazyStart);
  }
  static void expectAnswers(const Answers& a, const Answers& want) {
    EXPECT_EQ(a.command, want.command);
    EXPECT_EQ(a.getInfo, want.getInfo);
    EXPECT_EQ(a.swap, want.swap);
    EXPECT_EQ(a.setPixelFormat, want.setPixelFormat);
    EXPECT_EQ(a.describe, want.describe);
  }
  static constexpr Answers kDefaults{0, 0, FALSE, FALSE, 0};
  // The 101 is 100 plus the index 1 that ask() passes.
  static constexpr Answers kServer{0xC0, 0x1F, TRUE, TRUE, 101};

  board::Board hw;
};

TEST_F(GlHooks, DefaultsAnswerZeroWithoutAGlServer) {
  qxtest::Device dev(hw);
  ASSERT_TRUE(dev.enable(devMode(640, 480, 32)));
  expectDefaults(dev);
  expectAnswers(ask(dev), kDefaults);
  // Checked a second time because ask() included a description: without a server it must leave the
  // lazy start in its slot.
  expectDefaults(dev);
  EXPECT_FALSE(GlServerStarted());
}

TEST_F(GlHooks, NoStartBeforeTheGlBuffersExist) {
  registerStandIn();
  qxtest::Device dev(hw);
  // Only the PDEV is enabled here, not the surface, so the description has to answer 0 without
  // calling the enable function.
  ASSERT_TRUE(dev.enablePDEV(devMode(640, 480, 32)));
  EXPECT_EQ(DrvDescribePixelFormat(dev.dhpdev, 1, 0, nullptr), 0);
  EXPECT_EQ(StandInServer::hookCalls, 0u);
  expectDefaults(dev);
}

TEST_F(GlHooks, FirstDescriptionStartsTheServerOnce) {
  registerStandIn();
  qxtest::Device dev(hw);
  ASSERT_TRUE(dev.enable(devMode(640, 480, 32)));
  SURFOBJ so = surfaceOf(dev);
  EXPECT_FALSE(DrvSwapBuffers(&so, nullptr));  // not started by anything but a description
  EXPECT_EQ(DrvDescribePixelFormat(dev.dhpdev, 3, 0, nullptr), 103);
  EXPECT_EQ(DrvDescribePixelFormat(dev.dhpdev, 1, 0, nullptr), 101);
  expectAnswers(ask(dev), kServer);
  EXPECT_EQ(StandInServer::hookCalls, 1u);
  EXPECT_EQ(StandInServer::lockCalls, 1u);
  EXPECT_TRUE(GlServerStarted());
}

TEST_F(GlHooks, ALaterDeviceRecordGetsTheRunningServer) {
  registerStandIn();
  {
    qxtest::Device first(hw);
    ASSERT_TRUE(first.enable(devMode(640, 480, 32)));
    EXPECT_EQ(DrvDescribePixelFormat(first.dhpdev, 1, 0, nullptr), 101);
  }
  board::Board other;
  qxtest::Device second(other);
  ASSERT_TRUE(second.enable(devMode(800, 600, 32)));
  expectDefaults(second);  // a new record starts with the defaults
  // The first device is gone by now, yet its server still runs: the second record gets the hooks
  // while both call counts stay at 1.
  EXPECT_EQ(DrvDescribePixelFormat(second.dhpdev, 2, 0, nullptr), 102);
  expectAnswers(ask(second), kServer);
  EXPECT_EQ(StandInServer::hookCalls, 1u);
  EXPECT_EQ(StandInServer::lockCalls, 1u);
}

TEST_F(GlHooks, FailedStartLeavesTheDefaultsAndIsTriedAgain) {
  registerStandIn();
  StandInServer::failStart = true;
  qxtest::Device dev(hw);
  ASSERT_TRUE(dev.enable(devMode(640, 480, 32)));
  EXPECT_EQ(DrvDescribePixelFormat(dev.dhpdev, 1, 0, nullptr), 0);
  expectDefaults(dev);
  // The enable function had set this slot before it failed, so null shows that the failed start
  // was undone here too.
  EXPECT_EQ(dev.pdev()->glShutdown, nullptr);
  EXPECT_EQ(StandInServer::lockCalls, 0u);
  {
    SURFOBJ so = surfaceOf(dev);
    EXPECT_EQ(DrvEscape(&so, OPENGL_CMD, 0, nullptr, 0, nullptr), 0u);
  }
  StandInServer::failStart = false;
  EXPECT_EQ(DrvDescribePixelFormat(dev.dhpdev, 2, 0, nullptr), 102);
  expectAnswers(ask(dev), kServer);
  // One call for the failed start and one for the retry; the descriptions that ask() makes later
  // add none.
  EXPECT_EQ(StandInServer::hookCalls, 2u);
}

}  // namespace
