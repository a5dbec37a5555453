// Device contexts and the user-mode entry into the driver: how escape buffers are
// marshalled, and which calls the engine refuses before the driver sees them.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "ddi/engproc.h"
#include "engine/process.h"
#include "fake_driver.h"

namespace {

using faketest::drv;
using faketest::Rig;

// Runs the device-context calls against a fake driver that records what reaches it. Each test
// builds its own Rig, takes a DC for a window or for the display, calls the engine through it, and
// then compares the return value with the lists kept by drv(). Those lists are shared state, so a
// test clears or measures them just before the calls it judges. A call that is delivered gives the
// driver's answer, while a refused one gives 0 and must leave the lists as they were. The later
// tests end the owning or calling process, once while another thread is still inside escapes.
void* slotAt(const std::vector<uint8_t>& b, size_t off) {
  void* p = nullptr;
  std::memcpy(&p, b.data() + off, sizeof p);
  return p;
}

enum class DcKind { Display, PlainWindow, GlWindow };

// A GL command reaches the driver as a copy, padded with zeros to at least kGLCommandBytes, with
// two pointers filled in. With cjIn 4 the driver sees four 0xAB bytes and then zeros, apart from
// the slots. Other escapes arrive byte for byte at their own length.
TEST(DcEscape, MarshalsBuffersAndFillsTheWindowAndTranslateSlots) {
  struct Row {
    const char* name;
    DcKind dc;
    LONG iEsc;
    ULONG cjIn, cjOut;
  } rows[] = {
      {"GL command on a GL window", DcKind::GlWindow, LONG(engine::kOpenGLCommand), 48, 16},
      {"short GL command", DcKind::GlWindow, LONG(engine::kOpenGLCommand), 4, 0},
      {"empty GL command", DcKind::GlWindow, LONG(engine::kOpenGLCommand), 0, 4},
      {"GL command of the full size", DcKind::GlWindow, LONG(engine::kOpenGLCommand), 1072, 8},
      {"GL command beyond the size", DcKind::GlWindow, LONG(engine::kOpenGLCommand), 2000, 532},
      {"GL command on a window without object", DcKind::PlainWindow, LONG(engine::kOpenGLCommand), 48, 0},
      {"GL command on the display", DcKind::Display, LONG(engine::kOpenGLCommand), 48, 16},
      {"other escape", DcKind::GlWindow, -16, 32, 16},
      {"other escape, nothing in", DcKind::Display, 0x1101, 0, 532},
  };
  for (const Row& r : rows) {
    Rig rig;
    HWND gl = rig.glWindow({0, 0, 20, 20}, "G");
    HWND plain = rig.dsp().createWindow({30, 0, 40, 10});
    engine::Hdc dc = r.dc == DcKind::Display ? engine::getDisplayDC(rig.dsp())
                     : engine::getDC(rig.dsp(), r.dc == DcKind::GlWindow ? gl : plain);
    ASSERT_NE(dc, nullptr) << r.name;
    // The patterns tell the sources apart: 0xAB is the caller's input, 0 is padding, and 0xEE is
    // output the driver never wrote. The expected output starts 0x5A, 0x5B, 0x58.
    std::vector<uint8_t> in(r.cjIn, 0xAB), out(r.cjOut, 0xEE);
    const std::vector<uint8_t> inBefore = in;
    drv().escapes.clear();
    EXPECT_EQ(engine::extEscape(dc, r.iEsc, r.cjIn, in.data(), r.cjOut, out.data()), 7) << r.name;
    ASSERT_EQ(drv().escapes.size(), 1u) << r.name;
    const faketest::Escape& e = drv().escapes[0];
    // The driver takes the code unsigned, so -16 must arrive as 0xFFFFFFF0.
    EXPECT_EQ(e.iEsc, ULONG(r.iEsc)) << r.name;
    // The recorded lengths stay the caller's own even where the buffer behind them was padded.
    EXPECT_EQ(e.cjIn, r.cjIn) << r.name;
    EXPECT_EQ(e.cjOut, r.cjOut) << r.name;
    // The pointers have to go into the engine's copy; written in place they would show up here.
    EXPECT_EQ(in, inBefore) << r.name << ": the caller's input changed";
    for (ULONG i = 0; i < r.cjOut; ++i) ASSERT_EQ(out[i], uint8_t(0x5A ^ i)) << r.name << " output " << i;

    bool gl_cmd = ULONG(r.iEsc) == engine::kOpenGLCommand;
    ASSERT_EQ(e.in.size(), gl_cmd ? std::max<size_t>(r.cjIn, engine::kGLCommandBytes) : r.cjIn) << r.name;
    for (size_t i = 0; i < e.in.size(); ++i) {
      // The bytes from the window slot to the end of the translate slot hold engine pointers, even
      // where the caller's 0xAB bytes covered them, so they are left out here and checked below.
      bool slot = gl_cmd && i >= engine::kGLCommandWindowSlot && i < engine::kGLCommandTranslateSlot + 8;
      if (slot) continue;
      ASSERT_EQ(e.in[i], i < r.cjIn ? 0xAB : 0) << r.name << " input byte " << i;
    }
    if (gl_cmd) {
      void* window = slotAt(e.in, engine::kGLCommandWindowSlot);
      auto* xlate = static_cast<XLATEOBJ*>(slotAt(e.in, engine::kGLCommandTranslateSlot));
      // Only a window that has a window object fills this slot. A plain window and the display
      // give null, yet the command is still delivered with a translation.
      EXPECT_EQ(window, r.dc == DcKind::GlWindow ? rig.dsp().windowObject(gl) : nullptr) << r.name;
      ASSERT_NE(xlate, nullptr) << r.name;
      EXPECT_TRUE(xlate->flXlate & XO_TRIVIAL) << r.name;
    }
    engine::releaseDC(dc);
  }
}

TEST(DcCalls, PixelFormatsAreSetOnceAndOnlyOnWindows) {
  Rig rig;
  engine::Display& d = rig.dsp();
  HWND w = d.createWindow({0, 0, 10, 10});
  engine::Hdc dc = engine::getDC(d, w), screen = engine::getDisplayDC(d);

  uint8_t pfd[40] = {};
  // The last byte of the 40-byte buffer carries the format number asked for, which shows that the
  // full size got through. The call with no buffer still returns 4.
  EXPECT_EQ(engine::describePixelFormat(dc, 3, sizeof pfd, pfd), 4);
  EXPECT_EQ(pfd[39], 3);
  EXPECT_EQ(engine::describePixelFormat(screen, 1, 0, nullptr), 4);

  EXPECT_EQ(engine::setPixelFormat(screen, 1), 0);
  EXPECT_TRUE(drv().setFormats.empty());
  EXPECT_EQ(engine::setPixelFormat(dc, 2), 1);
  EXPECT_EQ(d.pixelFormat(w), 2);
  EXPECT_EQ(engine::setPixelFormat(dc, 2), 0);  // a second format is refused
  // Asking for a different format is refused just like a repeat, and the driver's list shows that
  // only the first request reached it.
  EXPECT_EQ(engine::setPixelFormat(dc, 3), 0);
  EXPECT_EQ(drv().setFormats.size(), 1u);
  ASSERT_EQ(drv().setFormats[0].first, w);

  EXPECT_EQ(engine::swapBuffers(dc), 1);
  EXPECT_EQ(engine::swapBuffers(screen), 0);
  ASSERT_EQ(drv().swaps.size(), 1u);
  // The driver is given the window object, not the window handle, and the swap on the display DC
  // leaves no entry.
  EXPECT_EQ(drv().swaps[0], d.windowObject(w));
  engine::releaseDC(dc);
  engine::releaseDC(screen);
}

// Every row makes the DC unusable for a different reason, and then all four calls must return 0
// without the driver recording an escape or a format.
TEST(DcCalls, RefusedWithoutCallingTheDriver) {
  struct Row {
    const char* name;
    std::function<engine::Hdc(Rig&, engine::ProcessId)> setUp;  // the DC to call with
  } rows[] = {
      {"released DC", [](Rig& r, engine::ProcessId) {
         engine::Hdc dc = engine::getDisplayDC(r.dsp());
         engine::releaseDC(dc);
         return dc;
       }},
      {"window destroyed", [](Rig& r, engine::ProcessId) {
         HWND w = r.dsp().createWindow({0, 0, 5, 5});
         engine::Hdc dc = engine::getDC(r.dsp(), w);
         r.dsp().destroyWindow(w);
         return dc;
       }},
      {"owner ended", [](Rig& r, engine::ProcessId p) {
         engine::Hdc dc;
         {
           // The scope makes p the owner of the DC. It closes before p ends, so the calls later
           // come from a live process holding a dead process's DC.
           engine::ProcessScope s(p);
           dc = engine::getDisplayDC(r.dsp());
         }
         engine::endProcess(p);
         return dc;
       }},
      {"caller ended", [](Rig& r, engine::ProcessId p) {
         // Here the DC belongs to the host process and stays valid; it is the calling process that
         // has ended.
         engine::Hdc dc = engine::getDisplayDC(r.dsp());
         engine::endProcess(p);
         return dc;
       }},
      {"surface disabled", [](Rig& r, engine::ProcessId) {
         engine::Hdc dc = engine::getDisplayDC(r.dsp());
         r.dsp().disableSurface();
         return dc;
       }},
  };
  for (const Row& r : rows) {
    Rig rig;
    engine::ProcessId p = engine::startProcess(false);
    engine::Hdc dc = r.setUp(rig, p);
    uint8_t in[48] = {}, out[8] = {};
    drv().escapes.clear();
    size_t formats = drv().setFormats.size();
    {
      // Only the "caller ended" row makes its calls as p; the others call as the host, so that the
      // DC alone is the reason for the refusal.
      engine::ProcessScope s(std::string(r.name) == "caller ended" ? p : engine::kHostProcess);
      EXPECT_EQ(engine::extEscape(dc, LONG(engine::kOpenGLCommand), sizeof in, in, sizeof out, out), 0)
          << r.name;
      EXPECT_EQ(engine::describePixelFormat(dc, 1, 0, nullptr), 0) << r.name;
      EXPECT_EQ(engine::setPixelFormat(dc, 1), 0) << r.name;
      EXPECT_EQ(engine::swapBuffers(dc), 0) << r.name;
    }
    EXPECT_TRUE(drv().escapes.empty()) << r.name;
    EXPECT_EQ(drv().setFormats.size(), formats) << r.name;
    // For some rows this is a second release or a second end of p, so both have to accept being
    // repeated.
    engine::releaseDC(dc);
    engine::endProcess(p);
  }
  EXPECT_EQ(engine::liveDCs(), 0u);
}

// Free procedure of the process-exit test: counts runs that met an escape inside.
BOOL freeBesideEscapes(DRIVEROBJ*) {
  faketest::Entered e;
  return TRUE;
}

TEST(DcCalls, ProcessEndDuringEscapesWaitsForTheDeviceAndStopsTheCalls) {
  Rig rig;
  engine::Display& d = rig.dsp();
  engine::ProcessId p = engine::startProcess(false);
  std::atomic<int> answered{0};
  std::atomic<bool> refused{false};
  std::thread client([&] {
    engine::ProcessScope s(p);
    // These eight objects give the process end free procedures to run while the client may still
    // be inside an escape.
    for (int i = 0; i < 8; ++i) EngCreateDriverObj(nullptr, freeBesideEscapes, d.hdev());
    engine::Hdc dc = engine::getDisplayDC(d);
    uint8_t in[64] = {}, out[8];
    while (engine::extEscape(dc, LONG(engine::kOpenGLCommand), sizeof in, in, sizeof out, out) == 7) ++answered;
    refused = true;  // the DC went with the process, or the process ended
  });
  while (answered < 20) std::this_thread::yield();
  // Waiting for 20 answers first makes the end fall into a running stream of escapes instead of
  // before it.
  engine::endProcess(p);
  // The client leaves its loop only when an escape no longer returns 7, so a join that returns
  // already means the calls were stopped.
  client.join();
  EXPECT_TRUE(refused);
  EXPECT_EQ(drv().overlaps, 0);  // no free procedure ran beside an escape
  EXPECT_EQ(engine::processUsage(p).driverObjects, 0u);
}

TEST(DcCalls, ProcessesGetNoWindowsOrDCsAfterTheirEnd) {
  Rig rig;
  engine::ProcessId p = engine::startProcess(false);
  engine::endProcess(p);
  engine::ProcessScope s(p);
  EXPECT_EQ(rig.dsp().createWindow({0, 0, 5, 5}), nullptr);
  EXPECT_EQ(engine::getDisplayDC(rig.dsp()), nullptr);
}

}  // namespace
