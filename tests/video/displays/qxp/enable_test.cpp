// Device and surface lifecycle: failure paths, cycles and surfaces that survive.
#include <gtest/gtest.h>

#include "engine/objects.h"
#include "engine/probe.h"
#include "fixture.h"
#include "heap.h"
#include "qx2queue.h"

namespace {

using qxtest::devMode;
using qxtest::kPoolTag;

// Takes device records through enable, mode changes and disable on a simulated board and checks
// what remains afterwards. Leaks show as a difference in live pool blocks or live surfaces taken
// before and after a record's life. The board is declared ahead of the device in each test, so the
// record is torn down while its board still exists. Where two records follow each other on one
// board, the inner scope ends the first before the second starts.
size_t liveDriverBlocks() { return engine::poolUsage(kPoolTag).liveBlocks; }

// Every failure of the nth allocation, semaphore or device I/O control during enable
// leaves nothing behind once what did succeed is disabled.
TEST(Enable, EveryFailurePathReleasesWhatItCreated) {
  for (engine::Fault kind : {engine::Fault::Alloc, engine::Fault::Semaphore, engine::Fault::DeviceIoControl,
                             engine::Fault::Surface}) {
    // The loop stops at the first n for which enable succeeds. If three calls of a kind each make
    // enable fail, n runs 1, 2, 3 and ends at 4, with a new board every time.
    for (unsigned n = 1;; ++n) {
      SCOPED_TRACE(testing::Message() << "fault " << int(kind) << " at call " << n);
      board::Board hw;
      size_t surfacesBefore = engine::liveSurfaces();
      size_t blocksBefore = liveDriverBlocks();
      bool ok;
      {
        // The inner scope destroys the device before the counts are compared, so a partly enabled
        // record has already been disabled by then.
        qxtest::Device dev(hw);
        engine::clearFaults();
        engine::failNth(kind, n);
        ok = dev.enable(devMode(640, 480, 8));
        // Cleared before the device goes out of scope, so a fault that has not fired yet cannot
        // hit the disable path.
        engine::clearFaults();
      }
      EXPECT_EQ(liveDriverBlocks(), blocksBefore);
      EXPECT_EQ(engine::liveSurfaces(), surfacesBefore);
      if (ok) break;
      // Keeps a driver that never enables from looping forever.
      ASSERT_LT(n, 2000u);
    }
  }
}

TEST(Enable, DisableSurfaceOfANeverEnabledRecordDoesNothing) {
  board::Board hw;
  {
    qxtest::Device first(hw);
    ASSERT_TRUE(first.enable(devMode(640, 480, 8)));
  }
  qxtest::Device dev(hw);
  ASSERT_TRUE(dev.enablePDEV(devMode(640, 480, 8)));
  // Only the PDEV was enabled, so there is no surface or queue to take down and the call has to
  // cope with that.
  DrvDisableSurface(dev.dhpdev);
  EXPECT_EQ(dev.pdev()->queue, nullptr);
}

TEST(Enable, BackBufferBothPlanesClearedDepthNot) {
  board::Board hw;
  qxtest::Device dev(hw);
  ASSERT_TRUE(dev.enable(devMode(640, 480, 32)));
  CommandQueue* q = dev.pdev()->queue;
  // Commands may still be waiting in the queue; the packets are complete only after the flush and
  // wait.
  QueueFlushAndWait(q, QueueReserve(q, 0, 0));
  ULONG back = dev.pdev()->glBuffers.entry[GLBUF_BACK].surfaceWord;
  ULONG depth = dev.pdev()->glBuffers.entry[GLBUF_DEPTH].surfaceWord;
  std::vector<uint32_t> targets;
  // Packets with 3 in the low four bits of word 0 carry their target in word 1. The comparison
  // wants exactly two, in order, so a clear of the depth buffer would show as an extra target.
  for (const board::Packet& p : hw.packets())
    if ((p.words[0] & 0xF) == 3) targets.push_back(p.words[1]);
  EXPECT_EQ(targets, (std::vector<uint32_t>{back, back | 0x8000}));
  EXPECT_NE(back, depth);
  EXPECT_EQ(dev.pdev()->glBuffers.entry[GLBUF_STENCIL].surfaceWord, back | 0x8000);
  EXPECT_EQ(dev.pdev()->glBuffers.entry[GLBUF_ALPHA].surfaceWord, depth | 0x8000);
  EXPECT_EQ(dev.pdev()->glBuffers.entry[GLBUF_OVERLAY_FRONT].surfaceWord, 0x8000u);
}

TEST(Enable, AssertAndEnableCyclesReleaseEverything) {
  board::Board hw;
  for (int round = 0; round < 3; ++round) {
    qxtest::Device dev(hw);
    ASSERT_TRUE(dev.enable(devMode(800, 600, 32)));
    EXPECT_TRUE(DrvAssertMode(dev.dhpdev, FALSE));
    EXPECT_EQ(hw.currentMode(), -1) << "leaving the device resets it";
    EXPECT_TRUE(DrvAssertMode(dev.dhpdev, TRUE));
    EXPECT_GE(hw.currentMode(), 0);
    EXPECT_NE(DrvCreateDeviceBitmap(dev.dhpdev, SIZEL{100, 50}, BMF_32BPP), nullptr);
  }
  EXPECT_TRUE(hw.errors().empty()) << hw.errors().front();
}

// A miniport that keeps the mapping keeps the internal bitmaps and GL buffers for the
// next device record, which must find them whole.
TEST(Enable, SurvivingSurfacesServeTheNextRecord) {
  board::Config cfg;
  cfg.keepMappingOnFree = true;
  board::Board hw(cfg);
  HSURF internal0, back;
  ULONG backWord;
  {
    qxtest::Device first(hw);
    ASSERT_TRUE(first.enable(devMode(1024, 768, 32)));
    internal0 = first.pdev()->internal[0].hsurf;
    back = first.pdev()->glBuffers.entry[GLBUF_BACK].hsurf;
    backWord = first.pdev()->glBuffers.entry[GLBUF_BACK].surfaceWord;
  }
  // Taken after the first record is gone, so it counts just the surfaces that outlived it.
  size_t surfaces = engine::liveSurfaces();
  qxtest::Device second(hw);
  ASSERT_TRUE(second.enable(devMode(1024, 768, 32)));
  PDEV* p = second.pdev();
  EXPECT_EQ(p->internal[0].hsurf, internal0);
  EXPECT_EQ(p->glBuffers.entry[GLBUF_BACK].hsurf, back);
  EXPECT_EQ(p->glBuffers.entry[GLBUF_BACK].surfaceWord, backWord);
  EXPECT_EQ(engine::liveSurfaces(), surfaces + 1) << "only the screen is new";
  for (const InternalBitmap& ib : p->internal) EXPECT_EQ(dsurfOf(ib.pso)->ppdev, p);
  // A device bitmap after the second enable gets mapped tiles of its own.
  HBITMAP bm = DrvCreateDeviceBitmap(second.dhpdev, SIZEL{300, 200}, BMF_32BPP);
  ASSERT_NE(bm, nullptr);
  SURFOBJ* so = EngLockSurface(reinterpret_cast<HSURF>(bm));
  HeapBlock* block = dsurfOf(so)->block;
  EXPECT_GE(FindSlot(p, block->region, 0, 0), 0);
  for (const InternalBitmap& ib : p->internal) EXPECT_NE(dsurfOf(ib.pso)->block->region, block->region);
  EngUnlockSurface(so);
  DrvDeleteDeviceBitmap(reinterpret_cast<DHSURF>(dsurfOf(so)));
}

TEST(Enable, ReleasedMappingForgetsTheLayout) {
  board::Board hw;
  {
    qxtest::Device first(hw);
    ASSERT_TRUE(first.enable(devMode(640, 480, 32)));
  }
  // The default board configuration does not keep the mapping, unlike the test above, so the
  // handles must be null until enableSurface creates new ones.
  qxtest::Device second(hw);
  ASSERT_TRUE(second.enablePDEV(devMode(640, 480, 32)));
  EXPECT_EQ(second.pdev()->internal[0].hsurf, nullptr) << "the miniport was told the surfaces are gone";
  ASSERT_TRUE(second.enableSurface());
  EXPECT_NE(second.pdev()->internal[0].hsurf, nullptr);
}

}  // namespace
