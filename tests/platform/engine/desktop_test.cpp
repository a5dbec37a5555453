// Windows on a device's desktop: visible regions against a pixel oracle, the
// window objects' clip regions and their enumeration, and the notices drivers get.
#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "engine/process.h"
#include "fake_driver.h"

namespace {

using faketest::drv;
using faketest::Rig;
using Rects = std::vector<RECTL>;

// Tests the window model by comparing the engine's visible regions with a map of the topmost
// window at each pixel, worked out by brute force. checkDesktop does this for every window and
// also holds each window object's clip record against the same region; the random test calls it
// after each operation. The notice tests run one operation at a time and compare the log the fake
// driver collected, so they clear set-up notices first where these could get in. The rest covers
// walks through a region in batches, the rules for creating window objects, and several processes
// calling at once.
bool inRect(const RECTL& r, LONG x, LONG y) {
  return x >= r.left && x < r.right && y >= r.top && y < r.bottom;
}

// For every screen pixel the topmost window that holds it, by brute force.
std::vector<HWND> topmostOracle(engine::Display& d, SIZEL screen) {
  // One entry per pixel in row order, null where no window lies: on a screen 64 wide, pixel (3,2)
  // is entry 2 * 64 + 3 = 131.
  std::vector<HWND> owner(size_t(screen.cx * screen.cy), nullptr);
  std::vector<std::pair<HWND, RECTL>> windows;
  for (HWND h : d.windows()) windows.emplace_back(h, d.windowRect(h));  // top first
  for (LONG y = 0; y < screen.cy; ++y)
    for (LONG x = 0; x < screen.cx; ++x)
      for (auto& [h, r] : windows)
        if (inRect(r, x, y)) {
          owner[size_t(y * screen.cx + x)] = h;
          break;
        }
  return owner;
}

// Restarts the walk and joins its batches. The size passed is 4 bytes for the count plus 16 per
// rectangle, so room must not exceed the 400 that buf holds.
Rects enumerate(WNDOBJ* wo, ULONG room) {
  struct {
    ULONG c;
    RECTL arcl[400];
  } buf;
  Rects out;
  WNDOBJ_cEnumStart(wo, CT_RECTANGLES, CD_RIGHTDOWN, 0);
  // The limit ends the loop even if the walk keeps reporting more.
  for (int guard = 0; guard < 1000; ++guard) {
    BOOL more = WNDOBJ_bEnum(wo, ULONG(4 + 16 * room), reinterpret_cast<ULONG*>(&buf));
    EXPECT_LE(buf.c, room);
    // The last batch comes with a FALSE return and can still hold rectangles, so it is added
    // before the result is tested.
    out.insert(out.end(), buf.arcl, buf.arcl + buf.c);
    if (!more) break;
  }
  return out;
}

// Order matters here: the same rectangles in another sequence do not count as equal.
bool same(const Rects& a, const Rects& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i].left != b[i].left || a[i].top != b[i].top || a[i].right != b[i].right ||
        a[i].bottom != b[i].bottom)
      return false;
  return true;
}

// Checks every window's region against the oracle, and each window object's clip
// record against its window's region.
void checkDesktop(engine::Display& d, const std::string& where) {
  SIZEL screen = d.screenSize();
  std::vector<HWND> owner = topmostOracle(d, screen);
  for (HWND h : d.windows()) {
    Rects vis = d.visibleRegion(h);
    // Counting hits instead of marking pixels exposes overlaps: a pixel held by two rectangles
    // gives 2 where 1 is required.
    std::vector<int> hits(owner.size(), 0);
    for (const RECTL& r : vis)
      for (LONG y = std::max(r.top, LONG(0)); y < std::min(r.bottom, LONG(screen.cy)); ++y)
        for (LONG x = std::max(r.left, LONG(0)); x < std::min(r.right, LONG(screen.cx)); ++x)
          ++hits[size_t(y * screen.cx + x)];
    // The hit loop clips to the screen and so cannot see what sticks out. On a 64 by 48 screen,
    // {40,30,70,48} gives 24 * 18 = 432 hits but an area of 30 * 18 = 540, and the comparison
    // below fails.
    size_t area = 0;
    for (const RECTL& r : vis) area += size_t(r.right - r.left) * size_t(r.bottom - r.top);
    size_t expected = 0;
    for (size_t i = 0; i < owner.size(); ++i) {
      expected += owner[i] == h;
      ASSERT_EQ(hits[i], owner[i] == h ? 1 : 0)
          << where << ": window " << h << " pixel " << i % size_t(screen.cx) << "," << i / size_t(screen.cx);
    }
    ASSERT_EQ(area, expected) << where << ": rectangles outside the screen";
    for (size_t i = 1; i < vis.size(); ++i)  // bands top to bottom, left to right
      ASSERT_TRUE(vis[i - 1].top < vis[i].top ||
                  (vis[i - 1].top == vis[i].top && vis[i - 1].right <= vis[i].left))
          << where;
    WNDOBJ* wo = d.windowObject(h);
    // Only windows that were given a window object have a clip record to check.
    if (!wo) continue;
    RECTL wr = d.windowRect(h);
    // rclClient is the whole window rectangle, not cut by other windows or by the screen edge.
    EXPECT_TRUE(same({wo->rclClient}, {wr})) << where;
    // A room of three makes larger regions come in several batches, so resuming the walk is tested
    // too.
    EXPECT_TRUE(same(enumerate(wo, 3), vis)) << where;
    const CLIPOBJ& co = wo->coClient;
    EXPECT_NE(co.iUniq, 0u);
    // An empty region counts as a rectangle, like a region of one. Two to four rectangles are
    // DC_COMPLEX with FC_RECT4, and from five on FC_COMPLEX.
    EXPECT_EQ(co.iDComplexity, vis.size() <= 1 ? DC_RECT : DC_COMPLEX) << where;
    EXPECT_EQ(co.iFComplexity, vis.size() <= 1 ? FC_RECT : vis.size() <= 4 ? FC_RECT4 : FC_COMPLEX)
        << where;
    if (vis.empty()) {
      EXPECT_TRUE(co.rclBounds.left >= co.rclBounds.right || co.rclBounds.top >= co.rclBounds.bottom);
    } else {
      // The bounds must be the tightest box around the visible parts, which can be smaller than
      // the window.
      RECTL box = vis[0];
      for (const RECTL& r : vis)
        box = {std::min(box.left, r.left), std::min(box.top, r.top), std::max(box.right, r.right),
               std::max(box.bottom, r.bottom)};
      EXPECT_TRUE(same({co.rclBounds}, {box})) << where;
    }
  }
}

TEST(Desktop, VisibleRegionsFollowRandomWindowOperations) {
  // Fixed seeds repeat the same operations for a given library, and the failure text names seed,
  // step and operation.
  for (uint32_t seed : {1u, 2u, 3u, 4u}) {
    Rig rig;
    ASSERT_TRUE(rig.ok);
    engine::Display& d = rig.dsp();
    std::mt19937 rng(seed);
    auto coord = [&](LONG lo, LONG hi) { return LONG(std::uniform_int_distribution<int>(lo, hi)(rng)); };
    auto randomRect = [&] {
      // Positions may be negative and sizes may be 0, so windows that stick out and empty windows
      // both occur.
      LONG x = coord(-12, 60), y = coord(-12, 44);
      return RECTL{x, y, x + coord(0, 30), y + coord(0, 24)};
    };
    std::vector<HWND> live;
    // These five get window objects, so their clip records are checked; windows created in the
    // loop have none.
    for (int i = 0; i < 5; ++i) live.push_back(rig.glWindow(randomRect(), "g" + std::to_string(i)));
    for (int step = 0; step < 60; ++step) {
      int op = coord(0, 5);
      HWND h = live.empty() ? nullptr : live[size_t(coord(0, LONG(live.size()) - 1))];
      std::string what = "seed " + std::to_string(seed) + " step " + std::to_string(step) + " op " +
                         std::to_string(op);
      if (op == 0 || !h) {
        live.push_back(d.createWindow(randomRect()));
      } else if (op == 1) {
        d.moveWindow(h, coord(-20, 60), coord(-20, 44));
      } else if (op == 2) {
        d.resizeWindow(h, coord(0, 40), coord(0, 30));
      } else if (op == 3) {
        d.raiseWindow(h);
      } else if (op == 4 && live.size() > 2) {
        // With two windows or fewer, operation 4 falls through to the last branch instead, so
        // destruction never empties the desktop.
        d.destroyWindow(h);
        live.erase(std::find(live.begin(), live.end(), h));
      } else {
        d.setWindowRect(h, randomRect());
      }
      checkDesktop(d, what);
      // A failed ASSERT returns only from checkDesktop, so the test has to stop itself here.
      if (HasFatalFailure()) return;
    }
  }
}

TEST(Desktop, UniqueNumberChangesExactlyWhenTheRegionOrRectangleDoes) {
  Rig rig;
  engine::Display& d = rig.dsp();
  HWND g = rig.glWindow({10, 10, 30, 30}, "G");
  HWND other = d.createWindow({40, 40, 50, 50});
  WNDOBJ* wo = d.windowObject(g);
  ULONG u = wo->coClient.iUniq;
  // The other window goes to (45,40)-(55,50), clear of G's right and bottom edges at 30.
  d.moveWindow(other, 45, 40);  // does not touch G
  EXPECT_EQ(wo->coClient.iUniq, u);
  // At (25,25)-(35,35) the other window, created later and so on top, hides G's corner from
  // (25,25) to (30,30).
  d.moveWindow(other, 25, 25);  // covers a corner
  EXPECT_NE(wo->coClient.iUniq, u);
  u = wo->coClient.iUniq;
  d.setWindowRect(g, {10, 10, 30, 30});  // the same rectangle
  EXPECT_EQ(wo->coClient.iUniq, u);
  // A shift by one pixel is enough for a new number.
  d.moveWindow(g, 11, 10);
  EXPECT_NE(wo->coClient.iUniq, u);
}

TEST(Desktop, RegionsFollowTheScreenSizeOfEachEnable) {
  Rig rig(64, 48);
  engine::Display& d = rig.dsp();
  HWND w = rig.glWindow({40, 30, 100, 90}, "W");
  EXPECT_TRUE(same(d.visibleRegion(w), {{40, 30, 64, 48}}));
  // The surface is disabled before the device, and the window and its object must outlive both.
  d.disableSurface();
  d.disablePDEV();
  drv().notices.clear();
  ASSERT_TRUE(d.enable(engine::makeDevMode(80, 60, 32)));
  // The same window rectangle is cut at the new edges, 80 and 60, without the window having been
  // moved.
  EXPECT_TRUE(same(d.visibleRegion(w), {{40, 30, 80, 60}}));
  EXPECT_TRUE(same(enumerate(d.windowObject(w), 4), {{40, 30, 80, 60}}));
  EXPECT_EQ(rig.noticeLog(), "W:1 W:4 W:2");
}

// ---- Notices ----------------------------------------------------------------------------
struct NoticeCase {
  const char* name;
  // Receives the handles of G, H and the cover, and does only the step whose notices are compared.
  std::function<void(Rig&, HWND g, HWND h, HWND cover)> op;
  const char* expected;  // label:notice, in order
};

// G (12,10)-(32,26) and H (40,10)-(60,26) have window objects with consumers; cover
// (0,30)-(64,40) has none and is on top. Each notice group is 1, 4, 2.
const NoticeCase kNoticeCases[] = {
    {"move G", [](Rig& r, HWND g, HWND, HWND) { r.dsp().moveWindow(g, 14, 12); }, "G:1 G:4 G:2"},
    {"resize G", [](Rig& r, HWND g, HWND, HWND) { r.dsp().resizeWindow(g, 10, 10); }, "G:1 G:4 G:2"},
    {"same rectangle", [](Rig& r, HWND g, HWND, HWND) { r.dsp().setWindowRect(g, {12, 10, 32, 26}); }, ""},
    {"cover part of G", [](Rig& r, HWND, HWND, HWND c) { r.dsp().moveWindow(c, -40, 20); }, "G:1 G:4 G:2"},
    {"cover G and H", [](Rig& r, HWND, HWND, HWND c) { r.dsp().moveWindow(c, 0, 16); },
     "H:1 H:4 H:2 G:1 G:4 G:2"},  // top first
    {"move the cover elsewhere", [](Rig& r, HWND, HWND, HWND c) { r.dsp().moveWindow(c, 0, 34); }, ""},
    {"new window over H", [](Rig& r, HWND, HWND, HWND) { r.dsp().createWindow({50, 0, 70, 12}); }, "H:1 H:4 H:2"},
    {"new window elsewhere", [](Rig& r, HWND, HWND, HWND) { r.dsp().createWindow({0, 0, 5, 5}); }, ""},
    {"raise H over G", [](Rig& r, HWND g, HWND h, HWND) {
       // Within one operation the top window reports first: the move gives H then G, and the raise
       // puts G on top, so it gives G then H.
       r.dsp().moveWindow(h, 20, 10);  // H is above G already: G loses its right part
       r.dsp().raiseWindow(g);         // now G covers H's left part
     }, "H:1 H:4 H:2 G:1 G:4 G:2 G:1 G:4 G:2 H:1 H:4 H:2"},
    {"destroy G", [](Rig& r, HWND g, HWND, HWND) { r.dsp().destroyWindow(g); }, "G:32"},
    {"destroy G, then move where it was", [](Rig& r, HWND g, HWND h, HWND) {
       r.dsp().destroyWindow(g);
       // Destroying the same handle again must do nothing, so G:32 appears once.
       r.dsp().destroyWindow(g);
       r.dsp().moveWindow(h, 12, 10);
     }, "G:32 H:1 H:4 H:2"},
    {"destroy the window over G", [](Rig& r, HWND, HWND, HWND) {
       HWND top = r.dsp().createWindow({0, 0, 20, 20});
       // Creating this window already cut G's corner and sent notices; clearing them leaves those
       // from uncovering it.
       drv().notices.clear();
       r.dsp().destroyWindow(top);
     }, "G:1 G:4 G:2"},
    {"move G off the screen", [](Rig& r, HWND g, HWND, HWND) { r.dsp().moveWindow(g, 80, 10); }, "G:1 G:4 G:2"},
};

TEST(DesktopNotices, ComeInOrderUnderTheDeviceLock) {
  for (const NoticeCase& c : kNoticeCases) {
    Rig rig;
    HWND g = rig.glWindow({12, 10, 32, 26}, "G");
    HWND h = rig.glWindow({40, 10, 60, 26}, "H");
    // Created last, the cover lies above G and H, as the cases expect.
    HWND cover = rig.dsp().createWindow({0, 30, 64, 40});
    drv().notices.clear();
    c.op(rig, g, h, cover);
    EXPECT_EQ(rig.noticeLog(), c.expected) << c.name;
    for (const auto& n : drv().notices) EXPECT_TRUE(n.deviceLocked) << c.name;
  }
}

// The destroy notice, 32, comes to any window with a consumer, even if only WO_RGN_CLIENT was
// asked for. Without a consumer even that one is not sent.
TEST(DesktopNotices, OnlyThoseAskedForAndNoneBeforeTheConsumer) {
  struct Row {
    const char* name;
    FLONG notify;
    bool consumer;
    const char* expected;
  } rows[] = {
      {"all three, with consumer", WO_RGN_CLIENT_DELTA | WO_RGN_CLIENT | WO_RGN_SURFACE_DELTA, true,
       "w1:1 w1:4 w1:2 w1:32"},
      {"client only", WO_RGN_CLIENT, true, "w1:2 w1:32"},
      {"no consumer set", WO_RGN_CLIENT_DELTA | WO_RGN_CLIENT | WO_RGN_SURFACE_DELTA, false, ""},
  };
  for (const Row& r : rows) {
    Rig rig;
    // Both settings must be in place before the pixel format is set, because that is when the
    // driver makes its window object.
    drv().notify = r.notify;
    drv().setConsumer = r.consumer;
    HWND w = rig.dsp().createWindow({0, 0, 20, 20});
    engine::Hdc dc = engine::getDC(rig.dsp(), w);
    ASSERT_EQ(engine::setPixelFormat(dc, 2), 1) << r.name;
    EXPECT_EQ(rig.noticeLog(), "") << r.name;  // setting the format sends nothing
    rig.dsp().moveWindow(w, 5, 5);
    rig.dsp().destroyWindow(w);
    EXPECT_EQ(rig.noticeLog(), r.expected) << r.name;
    engine::releaseDC(dc);
  }
}

TEST(DesktopNotices, DeletedWindowsOfTheDeviceGoWithTheDisplay) {
  {
    Rig rig;
    rig.glWindow({0, 0, 10, 10}, "G");
    rig.glWindow({5, 5, 20, 20}, "H");
    // Leaves only what the Rig's teardown sends at the closing brace. The log lives in drv(), so
    // it can be read after the Rig is gone.
    drv().notices.clear();
  }
  std::string log;
  for (const auto& n : drv().notices) log += n.window + ":" + std::to_string(n.fl) + " ";
  EXPECT_EQ(log, "H:32 G:32 ");
}

// ---- Enumeration ---------------------------------------------------------------------
TEST(WindowObject, EnumeratesWithLimitsAndBatches) {
  Rig rig;
  engine::Display& d = rig.dsp();
  HWND w = rig.glWindow({0, 0, 40, 40}, "W");
  // Small windows above it cut its region into many rectangles.
  for (LONG i = 0; i < 5; ++i) d.createWindow({4 + 7 * i, 3 + 7 * i, 8 + 7 * i, 6 + 7 * i});
  WNDOBJ* wo = d.windowObject(w);
  const Rects vis = d.visibleRegion(w);
  const ULONG n = ULONG(vis.size());
  // The five windows step down the diagonal without sharing a row. In full-height bands that makes
  // 6 whole strips and 5 split in two, 16 rectangles.
  ASSERT_GT(n, 10u);
  EXPECT_EQ(wo->coClient.iFComplexity, FC_COMPLEX);

  struct Limit {
    // A limit of 0 means none. A count equal to the limit is still given; one above it gives
    // 0xFFFFFFFF.
    ULONG limit, expected;
  } limits[] = {{0, n}, {n - 1, 0xFFFFFFFFu}, {n, n}, {n + 5, n}, {1, 0xFFFFFFFFu}};
  for (const Limit& l : limits)
    EXPECT_EQ(WNDOBJ_cEnumStart(wo, CT_RECTANGLES, CD_RIGHTDOWN, l.limit), l.expected) << l.limit;

  for (ULONG room : {1u, 4u, n - 1, n, n + 3}) EXPECT_TRUE(same(enumerate(wo, room), vis)) << room;

  // One call with room for n rectangles returns them all and says nothing follows;
  // a buffer without room for one gives none.
  struct {
    ULONG c;
    RECTL arcl[400];
  } buf;
  WNDOBJ_cEnumStart(wo, CT_RECTANGLES, CD_RIGHTDOWN, 200);
  EXPECT_FALSE(WNDOBJ_bEnum(wo, 4 + 16 * n, reinterpret_cast<ULONG*>(&buf)));
  EXPECT_EQ(buf.c, n);
  WNDOBJ_cEnumStart(wo, CT_RECTANGLES, CD_RIGHTDOWN, 0);
  // 19 bytes is one short of the count plus one rectangle, 4 + 16. FALSE lets a caller's loop end
  // instead of repeating an empty batch.
  EXPECT_FALSE(WNDOBJ_bEnum(wo, 19, reinterpret_cast<ULONG*>(&buf)));
  EXPECT_EQ(buf.c, 0u);
}

TEST(WindowObject, OnePerWindowAndOnlyForWindowsOfTheDevice) {
  Rig rig;
  engine::Display& d = rig.dsp();
  HWND w = d.createWindow({0, 0, 10, 10});
  SURFOBJ* pso = EngLockSurface(d.screen());
  WNDOBJ* wo = EngCreateWnd(pso, w, faketest::windowCallback, 7, 1);
  ASSERT_NE(wo, nullptr);
  EXPECT_EQ(wo->psoOwner, pso);
  EXPECT_EQ(d.windowObject(w), wo);
  // A window takes one object only. An unknown handle and a destroyed window are refused with null
  // as well.
  EXPECT_EQ(EngCreateWnd(pso, w, faketest::windowCallback, 7, 1), nullptr);
  EXPECT_EQ(EngCreateWnd(pso, reinterpret_cast<HWND>(uintptr_t(0x1234)), faketest::windowCallback, 7, 1),
            nullptr);
  d.destroyWindow(w);
  EXPECT_EQ(EngCreateWnd(pso, w, faketest::windowCallback, 7, 1), nullptr);
  EngUnlockSurface(pso);
}

// ---- Serialisation ---------------------------------------------------------------------
TEST(Desktop, ProcessesCallingAtOnceAreSerialisedByTheDeviceLock) {
  Rig rig;
  engine::Display& d = rig.dsp();
  HWND g = rig.glWindow({0, 0, 30, 30}, "G");
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t)
    threads.emplace_back([&, t] {
      engine::ProcessId p = engine::startProcess(false);
      engine::ProcessScope scope(p);
      // Thread 0 uses G's DC and thread 1 one taken without a window, so escapes from two kinds of
      // DC compete with the moves of thread 2.
      engine::Hdc dc = engine::getDC(d, t == 0 ? g : nullptr);
      uint8_t in[64] = {}, out[16];
      for (int i = 0; i < 200; ++i) {
        if (t == 2)
          d.moveWindow(g, i % 20, 0);
        else
          EXPECT_EQ(engine::extEscape(dc, LONG(engine::kOpenGLCommand), sizeof in, in, sizeof out, out), 7);
      }
      engine::releaseDC(dc);
      engine::endProcess(p);
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(drv().overlaps, 0);
  // Two threads send 200 escapes each; a lost or repeated one would change the total.
  EXPECT_EQ(drv().escapes.size(), 400u);
}

}  // namespace
