// The off-screen heap and device bitmaps.
#include <gtest/gtest.h>

#include <random>

#include "dibitmap.h"
#include "fixture.h"
#include "heap.h"
#include "hw/qxregs.h"

namespace {

using qxtest::devMode;

struct HeapFixture : ::testing::Test {
  // Called from the test body and not from SetUp, so that each test picks its board and depth. A
  // fatal failure in here returns only from start(), not from the test.
  void start(board::BoardKind kind = board::BoardKind::Maker, ULONG bpp = 32) {
    board::Config cfg;
    cfg.kind = kind;
    cfg.logPackets = false;
    hw = std::make_unique<board::Board>(cfg);
    dev = std::make_unique<qxtest::Device>(*hw);
    ASSERT_TRUE(dev->enable(devMode(640, 480, bpp)));
    p = dev->pdev();
  }
  ULONG freeSlots() const { return p->heap->freeSlots; }
  // The block is used after the surface is unlocked, so callers must not touch it once they have
  // deleted the bitmap.
  static HeapBlock* blockOf(HSURF h) {
    SURFOBJ* so = EngLockSurface(h);
    HeapBlock* b = dsurfOf(so)->block;
    EngUnlockSurface(so);
    return b;
  }
  // The device holds a reference to the board and its destructor calls the driver, so the board is
  // declared first and thereby destroyed last.
  std::unique_ptr<board::Board> hw;
  std::unique_ptr<qxtest::Device> dev;
  PDEV* p = nullptr;
};

TEST_F(HeapFixture, ScreenTakesTheWholeScreenAreaOfRegionZero) {
  start();
  HeapBlock* s = p->screen->block;
  EXPECT_EQ(s->region, &p->heap->regions[0]);
  // The mode is only 640 by 480, but the block is expected to cover 1280 by 1024.
  EXPECT_EQ((std::array{s->x, s->y, s->width, s->height}), (std::array{0, 0, 1280, 1024}));
}

TEST_F(HeapFixture, DeviceBitmapGetsAMarginAndAtMostEightPixelsSlack) {
  start();
  HSURF h = reinterpret_cast<HSURF>(DrvCreateDeviceBitmap(dev->dhpdev, SIZEL{100, 50}, BMF_32BPP));
  ASSERT_NE(h, nullptr);
  HeapBlock* b = blockOf(h);
  // For 100 by 50 the margin makes 101 by 51, and up to eight pixels of slack allow 109 by 59.
  EXPECT_GE(b->width, 101);
  EXPECT_LE(b->width, 109);
  EXPECT_GE(b->height, 51);
  EXPECT_LE(b->height, 59);
  EXPECT_FALSE(b->region->word & REGION_RESERVED) << "device bitmaps stay out of reserved regions";
  DrvDeleteDeviceBitmap(reinterpret_cast<DHSURF>(b->owner));
}

TEST_F(HeapFixture, DeviceBitmapAcceptance) {
  start();
  struct Row {
    LONG cx, cy;
    ULONG format;
    bool accepted;
  };
  // The rows sit on both sides of the limits: 64 by 64 is refused, one more pixel on either side
  // passes if the other side has at least 2, and 400 by 300 is refused where 400 by 301 passes.
  // The last row has a format other than the device's 32 bits.
  const Row rows[] = {{64, 64, BMF_32BPP, false}, {65, 2, BMF_32BPP, true},  {65, 1, BMF_32BPP, false},
                      {400, 300, BMF_32BPP, false}, {184, 170, BMF_32BPP, false}, {400, 301, BMF_32BPP, true},
                      {2, 65, BMF_32BPP, true},    {200, 200, BMF_8BPP, false}};
  for (const Row& r : rows) {
    HBITMAP h = DrvCreateDeviceBitmap(dev->dhpdev, SIZEL{r.cx, r.cy}, r.format);
    EXPECT_EQ(h != nullptr, r.accepted) << r.cx << " x " << r.cy;
    if (h) DrvDeleteDeviceBitmap(reinterpret_cast<DHSURF>(blockOf(reinterpret_cast<HSURF>(h))->owner));
  }
}

TEST_F(HeapFixture, FreeingTheOnlyBlockReleasesTheRegionButKeepsItsSlots) {
  start();
  ULONG before = freeSlots();
  // A format no region has yet, so that the request opens a reserved region.
  HeapBlock* b = HeapAlloc(p, SIZEL{200, 100}, BMF_16BPP, HEAP_RESERVE);
  ASSERT_NE(b, nullptr);
  HeapRegion* r = b->region;
  EXPECT_TRUE(r->word & REGION_RESERVED);
  // The block is the first in its region; with tiles of 128 pixels, a width of 200 needs columns 0
  // and 1 and a height of 100 one row, so two slots go.
  EXPECT_EQ(freeSlots(), before - 2);
  HeapFree(p, b);
  EXPECT_EQ(r->root, nullptr);
  EXPECT_EQ(r->word & ~0x1FFFu, 0u);
  EXPECT_EQ(freeSlots(), before - 2) << "tiles keep their slots";
  EXPECT_GE(FindSlot(p, r, 0, 0), 0);
}

TEST_F(HeapFixture, SecondBlockInAMappedTileNeedsNoSlot) {
  start();
  HeapBlock* a = HeapAlloc(p, SIZEL{40, 40}, BMF_32BPP, HEAP_EXACT);
  ASSERT_NE(a, nullptr);
  // Counted after the first block, so that only the cost of the second one is measured.
  ULONG slots = freeSlots();
  HeapBlock* b = HeapAlloc(p, SIZEL{40, 40}, BMF_32BPP, HEAP_EXACT);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->region, a->region);
  EXPECT_EQ(freeSlots(), slots);
  HeapFree(p, b);
  HeapFree(p, a);
}

TEST_F(HeapFixture, WideTilesCountColumnsByTheirWidth) {
  start(board::BoardKind::OemA2);
  EXPECT_EQ(p->heapTileWidth, 256u);
  ULONG before = freeSlots();
  // The block covers x 200 to 499, which crosses the tile edge at 256.
  HeapBlock* b = HeapAllocAt(p, SIZEL{300, 100}, BMF_32BPP, POINTL{200, 0}, HEAP_AT | HEAP_EXACT);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->x, 200);
  EXPECT_EQ(before - freeSlots(), 2u) << "columns 0 and 1";
  EXPECT_GE(FindSlot(p, b->region, 256, 0), 0);
  // With 256-pixel tiles the slot register still counts x in 128-pixel units.
  LONG slot = FindSlot(p, b->region, 256, 0);
  ULONG reg = hw->registers()[(qxhw::REG_SLOT_BASE >> 2) + slot];
  // Column 1 starts at x 256, and 256 / 128 is 2.
  EXPECT_EQ((reg >> 15) & 63, 2u);
  HeapFree(p, b);
}

TEST_F(HeapFixture, LargestRequestFitsOnlyAFreshRegion) {
  start(board::BoardKind::OemA2);
  EXPECT_EQ(HeapAlloc(p, SIZEL{1793, 10}, BMF_32BPP, HEAP_EXACT), nullptr);
  EXPECT_EQ(HeapAlloc(p, SIZEL{10, 1793}, BMF_32BPP, HEAP_EXACT), nullptr);
  // Small in itself, but from x 1700 it would reach 1800, further than the width of 1793 refused
  // above.
  EXPECT_EQ(HeapAllocAt(p, SIZEL{100, 100}, BMF_32BPP, POINTL{1700, 0}, HEAP_AT | HEAP_EXACT), nullptr);
}

TEST_F(HeapFixture, FullHeapRefusesUntilBitmapsAreDeleted) {
  start();
  std::vector<HSURF> live;
  for (;;) {
    HBITMAP h = DrvCreateDeviceBitmap(dev->dhpdev, SIZEL{500, 400}, BMF_32BPP);
    if (!h) break;
    live.push_back(reinterpret_cast<HSURF>(h));
    // Ends the test if the heap never refuses, since the loop has no other bound.
    ASSERT_LT(live.size(), 300u);
  }
  ASSERT_FALSE(live.empty());
  // Asks again to show that a refused request has not made room by itself.
  EXPECT_EQ(DrvCreateDeviceBitmap(dev->dhpdev, SIZEL{500, 400}, BMF_32BPP), nullptr);
  DrvDeleteDeviceBitmap(reinterpret_cast<DHSURF>(blockOf(live.back())->owner));
  live.pop_back();
  HBITMAP again = DrvCreateDeviceBitmap(dev->dhpdev, SIZEL{500, 400}, BMF_32BPP);
  EXPECT_NE(again, nullptr);
  if (again) live.push_back(reinterpret_cast<HSURF>(again));
  for (HSURF h : live) DrvDeleteDeviceBitmap(reinterpret_cast<DHSURF>(blockOf(h)->owner));
}

// Random allocations and frees: live blocks never overlap within a region, every tile
// of a live block is mapped for its region, and the registers mirror the slot table.
TEST_F(HeapFixture, RandomSequencesKeepTheHeapConsistent) {
  for (auto kind : {board::BoardKind::Maker, board::BoardKind::OemA2}) {
    start(kind);
    // The fixed seed repeats the same sequence, so a reported step number can be reached again.
    std::mt19937 rng(7);
    std::vector<HeapBlock*> live;
    for (int step = 0; step < 600; ++step) {
      // Frees about one time in three, and whenever more than 40 blocks are live, which keeps the
      // pairwise check below affordable.
      if (!live.empty() && (rng() % 3 == 0 || live.size() > 40)) {
        size_t i = rng() % live.size();
        HeapFree(p, live[i]);
        live.erase(live.begin() + i);
      } else {
        SIZEL s{LONG(1 + rng() % 400), LONG(1 + rng() % 300)};
        ULONG flags = rng() % 4 == 0 ? HEAP_EXACT : 0;
        if (HeapBlock* b = HeapAlloc(p, s, BMF_32BPP, flags)) {
          b->flags |= 1;  // a caller's low bits
          live.push_back(b);
          EXPECT_GE(b->width, s.cx);
          EXPECT_GE(b->height, s.cy);
        }
      }
      for (size_t i = 0; i < live.size(); ++i) {
        HeapBlock* a = live[i];
        ASSERT_TRUE(a->flags & BLOCK_IN_USE);
        for (size_t j = i + 1; j < live.size(); ++j) {
          HeapBlock* b = live[j];
          if (a->region != b->region) continue;
          // Edges are half-open, so blocks may touch: one covering x 0 to 39 and one starting at
          // 40 are apart.
          bool apart = a->x + a->width <= b->x || b->x + b->width <= a->x || a->y + a->height <= b->y ||
                       b->y + b->height <= a->y;
          ASSERT_TRUE(apart) << "step " << step;
        }
        LONG tw = a->region->tileWidth;
        // Walks each tile the block touches, from the one holding its corner. With 256-pixel
        // tiles, x 200 and width 300 give columns 0 and 1.
        for (LONG ty = a->y / 128; ty * 128 < a->y + a->height; ++ty)
          for (LONG tx = a->x / tw; tx * tw < a->x + a->width; ++tx)
            ASSERT_GE(FindSlot(p, a->region, tx * tw, ty * 128), 0) << "step " << step;
      }
    }
    for (ULONG i = 0; i < HEAP_SLOTS; ++i)
      EXPECT_EQ(hw->registers()[(qxhw::REG_SLOT_BASE >> 2) + i], SlotRegisterValue(p->heap->slots[i])) << i;
    for (HeapBlock* b : live) HeapFree(p, b);
    // The next start() replaces the board while the old device would still refer to it, so the
    // device goes first.
    dev.reset();
  }
}

TEST_F(HeapFixture, PairedBuffersShareTileRows) {
  start();
  HeapBlock* back = dsurfOf(p->glBuffers.entry[GLBUF_BACK].pso)->block;
  HeapBlock* depth = dsurfOf(p->glBuffers.entry[GLBUF_DEPTH].pso)->block;
  for (LONG y = 0; y < 480; y += 128)
    for (LONG x = 0; x < 640; x += 128) {
      LONG b = FindSlot(p, back->region, x, y), d = FindSlot(p, depth->region, x, y);
      ASSERT_GE(b, 0);
      ASSERT_GE(d, 0);
      // A pair takes either slots on opposite sides of 128, or an even slot for the back buffer
      // with the next odd one for depth, such as 6 and 7.
      EXPECT_TRUE((b >= 128 && d < 128) || (b % 2 == 0 && d == b + 1)) << b << " " << d;
    }
}

}  // namespace
