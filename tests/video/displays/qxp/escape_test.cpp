// Escapes: private codes, escape-extension images with per-process references, the
// board information block and the ClientBuf mapping.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ddi/engimage.h"
#include "engine/probe.h"
#include "engine/process.h"
#include "escape.h"
#include "fixture.h"

namespace {

using qxtest::devMode;

// Sends escape codes to DrvEscape and DrvDrawEscape as different simulated processes and checks
// the answers together with the state they leave on the device record. That state is the extension
// list, the per-process client list, the escape word and the board information. A ProcessScope
// decides who the caller is, and so who owns a reference or a mapping. The fixture enables the
// device and takes baseline counts first; at the end it closes the processes and expects both
// lists to be empty and the counts to be back at the baseline.
const WCHAR* wide(const char16_t* s) { return reinterpret_cast<const WCHAR*>(s); }

// A test image's own count of unload callbacks, read through a handle of our own.
struct ImageProbe {
  // This handle keeps the image loaded after the driver lets go of it, so the counter can still be
  // read. A probe is local to a test body and is gone before TearDown compares the image count.
  explicit ImageProbe(const char16_t* name) : handle(EngLoadImage(wide(name))) {}
  ~ImageProbe() { EngUnloadImage(handle); }
  ULONG unloads() const {
    auto f = reinterpret_cast<ULONG (*)()>(EngFindImageProcAddress(handle, "QxTestUnloadCalls"));
    // If the export cannot be found the result is ~0u, which matches neither the 0 nor the 1 that
    // tests expect.
    return f ? f() : ~0u;
  }
  HANDLE handle;
};

// Supplies an enabled 8 bpp device, a SURFOBJ that carries nothing but its dhpdev, and short
// wrappers for the escape calls. The baselines are taken after enable, so the device's own blocks
// are not counted as leaks.
class EscapeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dev.enable(devMode(640, 480, 8)));
    so.dhpdev = dev.dhpdev;
    imagesBefore = engine::loadedImages();
    blocksBefore = engine::poolUsage(qxtest::kPoolTag).liveBlocks;
  }
  void TearDown() override {
    // Ending a process releases whatever it still holds, so this comes before the checks. A test
    // may have ended one of these processes already, in which case its id is passed a second time.
    for (engine::ProcessId p : processes) engine::endProcess(p);
    EXPECT_EQ(dev.pdev()->extensions, nullptr);
    EXPECT_EQ(dev.pdev()->escapeClients, nullptr);
    EXPECT_EQ(engine::loadedImages(), imagesBefore);
    EXPECT_EQ(engine::poolUsage(qxtest::kPoolTag).liveBlocks, blocksBefore);
  }

  // Each process is recorded so that TearDown can end it. Starting one does not make it the
  // caller; that takes a ProcessScope.
  engine::ProcessId process(bool privileged = false) {
    processes.push_back(engine::startProcess(privileged));
    return processes.back();
  }

  // DrvEscape takes each size before its pointer, the reverse of this helper's order.
  ULONG esc(LONG code, const void* in, ULONG cjIn, void* out = nullptr, ULONG cjOut = 0) {
    return DrvEscape(&so, ULONG(code), cjIn, const_cast<void*>(in), cjOut, out);
  }
  // The length includes the terminator, which the driver must find within the input: "qxescext" is
  // sent as 9 bytes.
  ULONG load(const char* name) { return esc(ESCAPE_LOAD_EXTENSION, name, ULONG(std::strlen(name) + 1)); }
  ULONG unload(const char* name) { return esc(ESCAPE_UNLOAD_EXTENSION, name, ULONG(std::strlen(name) + 1)); }
  ULONG query(LONG code) { return esc(QUERYESCSUPPORT, &code, 4); }
  ULONG queryDraw(LONG code) { return DrvDrawEscape(&so, QUERYESCSUPPORT, nullptr, nullptr, 4, &code); }
  ULONG draw(LONG code) { return DrvDrawEscape(&so, ULONG(code), nullptr, nullptr, 0, nullptr); }

  board::Board hw;
  // Declared after hw because members are destroyed in reverse order, so the device is disabled
  // while the board still exists.
  qxtest::Device dev{hw};
  SURFOBJ so{};
  std::vector<engine::ProcessId> processes;
  size_t imagesBefore = 0, blocksBefore = 0;
};

TEST_F(EscapeTest, QueryEscSupportAnswersByCode) {
  engine::ProcessScope scope(process());
  ASSERT_EQ(load("qxescext"), 1u);
  struct Row {
    LONG code;
    ULONG escape, drawEscape;
  };
  const Row rows[] = {
      {ESCAPE_MAP_CLIENT_BUF, 1, 0}, {ESCAPE_BOARD_INFO, 1, 0}, {ESCAPE_WORD, 1, 0},
      {ESCAPE_UNLOAD_EXTENSION, 1, 0}, {ESCAPE_LOAD_EXTENSION, 1, 0}, {LONG(OPENGL_CMD), 1, 1},
      {LONG(OPENGL_GETINFO), 1, 1},
      {ESCAPE_PRESENT, 0, 0},  // answers 1 when called, but is not announced
      {ESCAPE_GL_SHUTDOWN, 0, 0},  // no GL image recorded
      {LONG(QUERYESCSUPPORT), 0, 0}, {0x4003, 0, 0},  // an extension's code
      {12345, 0, 0},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(query(r.code), r.escape) << r.code;
    EXPECT_EQ(queryDraw(r.code), r.drawEscape) << r.code;
  }
  LONG code = LONG(OPENGL_CMD);
  // The code to look up is a four-byte LONG, so three bytes or a null pointer must answer 0 even
  // for a supported code.
  EXPECT_EQ(esc(QUERYESCSUPPORT, &code, 3), 0u);
  EXPECT_EQ(esc(QUERYESCSUPPORT, nullptr, 4), 0u);
  EXPECT_EQ(DrvDrawEscape(&so, QUERYESCSUPPORT, nullptr, nullptr, 3, &code), 0u);
  EXPECT_EQ(unload("qxescext"), 1u);
}

TEST_F(EscapeTest, PlainCodes) {
  EXPECT_EQ(esc(ESCAPE_PRESENT, nullptr, 0), 1u);
  EXPECT_EQ(esc(ESCAPE_GL_SHUTDOWN, nullptr, 0), 1u);
  EXPECT_EQ(esc(0x4003, nullptr, 0), 0u);   // no extension holds it
  EXPECT_EQ(draw(0x4003), ULONG(-1));
}

TEST_F(EscapeTest, WordIsReadAndReplaced) {
  struct Row {
    ULONG cjIn;
    bool withInput;
    ULONG value, answer, after;
  };
  // The rows build on each other, since each call answers the word held before it. The first
  // stores 5 and answers 0, the middle ones read 5 and change nothing, and the last answers 5
  // while storing 0xDEADBEEF.
  const Row rows[] = {
      {4, true, 5, 0, 5}, {0, false, 0, 5, 5}, {3, true, 9, 5, 5},  // too short: only reads
      {4, false, 0, 5, 5}, {8, true, 0xDEADBEEF, 5, 0xDEADBEEF},
  };
  for (const Row& r : rows) {
    ULONG in[2] = {r.value, 0};
    EXPECT_EQ(esc(ESCAPE_WORD, r.withInput ? in : nullptr, r.cjIn), r.answer) << r.cjIn;
    EXPECT_EQ(dev.pdev()->escapeWord, r.after) << r.cjIn;
  }
}

TEST_F(EscapeTest, BoardInfoReadsForAnyoneAndChangesOnlyForPrivilegedCallers) {
  qxhw::BoardInfo fromBoard{};
  // Asks the board directly, which gives a reference that does not depend on the driver's copy.
  ASSERT_EQ(hw.ioctl(qxhw::IOCTL_QX_BOARD_INFO, nullptr, 0, &fromBoard, sizeof fromBoard, nullptr), 0u);
  // Word 0 is 2, the value that also marks a request as a write, so the stored block keeps it as
  // data.
  const qxhw::BoardInfo replacement{{2, 0x11, 0x22, qxhw::BOARD_ID_OEM, 0}};
  struct Row {
    const char* what;
    bool privileged;
    ULONG word0, cjIn, cjOut;
    bool nullIn, nullOut;
    ULONG answer;
    bool replaced;
  };
  const Row rows[] = {
      {"read", false, 0, 20, 20, false, false, 1, false},
      {"short input", false, 0, 19, 20, false, false, 0, false},
      {"short output", false, 0, 20, 19, false, false, 0, false},
      {"no input", false, 0, 20, 20, true, false, 0, false},
      {"no output", false, 0, 20, 20, false, true, 0, false},
      {"unprivileged write", false, 2, 20, 20, false, false, 0, false},
      {"privileged short write", true, 2, 20, 16, false, false, 0, false},
      {"privileged write", true, 2, 20, 20, false, false, 1, true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    // Restores the board's block for every row, so that no row depends on an earlier write.
    dev.pdev()->boardInfo = fromBoard;
    engine::ProcessScope scope(process(r.privileged));
    qxhw::BoardInfo in = replacement;
    in.word[0] = r.word0;
    qxhw::BoardInfo out{{0xEEEEEEEE, 0xEEEEEEEE, 0xEEEEEEEE, 0xEEEEEEEE, 0xEEEEEEEE}};
    EXPECT_EQ(esc(ESCAPE_BOARD_INFO, r.nullIn ? nullptr : &in, r.cjIn, r.nullOut ? nullptr : &out, r.cjOut),
              r.answer);
    const qxhw::BoardInfo& expect = r.replaced ? replacement : fromBoard;
    EXPECT_EQ(std::memcmp(&dev.pdev()->boardInfo, &expect, sizeof expect), 0);
    // The output is compared only for successful reads; after a write just the stored block is
    // checked.
    if (r.answer && !r.replaced) {
      EXPECT_EQ(std::memcmp(&out, &fromBoard, sizeof out), 0);
    }
  }
  // What a privileged write put there reads back, word 0 = 2 included.
  engine::ProcessScope scope(process());
  // The loop's last row left the replacement in place. Word 0 is 0 here, so an unprivileged
  // process may read it.
  ULONG query[5] = {};
  qxhw::BoardInfo out{};
  EXPECT_EQ(esc(ESCAPE_BOARD_INFO, query, 20, &out, 20), 1u);
  EXPECT_EQ(std::memcmp(&out, &replacement, sizeof out), 0);
}

TEST_F(EscapeTest, ClientBufMapsOncePerProcessAndGoesWithIt) {
  ClientBufInfo info{};
  ULONG pid = 0;
  struct Row {
    const char* what;
    ULONG cjIn, cjOut;
    bool nullIn, nullOut;
  };
  const Row bad[] = {
      {"short input", 3, sizeof info, false, false}, {"short output", 4, sizeof info - 1, false, false},
      {"no input", 4, sizeof info, true, false},     {"no output", 4, sizeof info, false, true},
  };
  engine::ProcessId a = process(), b = process();
  {
    engine::ProcessScope scope(a);
    for (const Row& r : bad) {
      EXPECT_EQ(esc(ESCAPE_MAP_CLIENT_BUF, r.nullIn ? nullptr : &pid, r.cjIn, r.nullOut ? nullptr : &info, r.cjOut),
                0u)
          << r.what;
      // A refused call must leave neither a mapping nor a process record behind.
      EXPECT_EQ(engine::processUsage(a).mappings, 0u) << r.what;
      EXPECT_EQ(engine::processUsage(a).driverObjects, 0u) << r.what;
    }
    // Repeated calls succeed with the same address and size, yet the process still has one
    // mapping.
    for (int call = 0; call < 3; ++call) {
      ASSERT_EQ(esc(ESCAPE_MAP_CLIENT_BUF, &pid, 4, &info, sizeof info), 1u);
      EXPECT_EQ(info.address, dev.pdev()->glStaging);
      EXPECT_EQ(info.size, 0x8000u);
      EXPECT_EQ(engine::processUsage(a).mappings, 1u);
    }
  }
  {
    engine::ProcessScope scope(b);
    ASSERT_EQ(esc(ESCAPE_MAP_CLIENT_BUF, &pid, 4, &info, sizeof info), 1u);
    EXPECT_EQ(engine::processUsage(b).mappings, 1u);
  }
  // Process a ends while b is still mapped, which shows that cleanup goes by owner.
  engine::endProcess(a);
  EXPECT_EQ(engine::processUsage(b).mappings, 1u);
  ASSERT_NE(dev.pdev()->escapeClients, nullptr);
  EXPECT_EQ(dev.pdev()->escapeClients->next, nullptr);  // only b's record is left
}

TEST(ClientBuf, RefusedWithoutAStagingArea) {
  board::Board hw;
  qxtest::Device dev(hw);
  // Only the PDEV is enabled, not the surface, so there is no staging area to map and no client
  // record may be created.
  ASSERT_TRUE(dev.enablePDEV(devMode(640, 480, 8)));
  SURFOBJ so{};
  so.dhpdev = dev.dhpdev;
  ULONG pid = 0;
  ClientBufInfo info{};
  EXPECT_EQ(DrvEscape(&so, ULONG(ESCAPE_MAP_CLIENT_BUF), 4, &pid, sizeof info, &info), 0u);
  EXPECT_EQ(dev.pdev()->escapeClients, nullptr);
}

TEST_F(EscapeTest, LoadRefusesEveryNameOutsideTheKnownImages) {
  engine::ProcessId p = process();
  engine::ProcessScope scope(p);
  // Starts with a known name but is 68 characters long, so cutting it short could turn it into
  // something else that looks valid.
  const std::string longName = "qxescext" + std::string(60, 'x');
  struct Row {
    const char* what;
    const char* name;
    ULONG cjIn;
  };
  // Apart from the first and last rows, cjIn is the length plus the terminator. The first row
  // passes 8 for the eight letters of "qxescext", so the zero lies just outside the input.
  const Row rows[] = {
      {"no terminator within the input", "qxescext", 8},
      {"empty", "", 1},
      {"unknown", "nosuchimage", 12},
      {"a path", "/tmp/libqxescext.so", 20},
      {"a relative path", "../ext/qxescext", 16},
      {"other case", "QXESCEXT", 9},
      {"longer than a converted name", longName.c_str(), ULONG(longName.size() + 1)},
      {"entry point refuses", "qxescrefuse", 12},
      {"no entry point", "qxescnoentry", 13},
      {"no input", nullptr, 9},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(esc(ESCAPE_LOAD_EXTENSION, r.name, r.cjIn), 0u) << r.what;
    EXPECT_EQ(dev.pdev()->extensions, nullptr) << r.what;
    EXPECT_EQ(engine::loadedImages(), imagesBefore) << r.what;
    EXPECT_EQ(engine::processUsage(p).driverObjects, 0u) << r.what;
    // The same input must fail to unload as well, since the refused load left no reference to
    // drop.
    EXPECT_EQ(esc(ESCAPE_UNLOAD_EXTENSION, r.name, r.cjIn), 0u) << r.what;
  }
}

TEST_F(EscapeTest, EveryFailureOfALoadLeavesNothingBehind) {
  engine::ProcessId p = process();
  engine::ProcessScope scope(p);
  // Fails the first allocation of a load, then the second and so on, until a load gets through.
  // The same process makes every attempt, so anything left by a failed one would show in the
  // counts.
  for (unsigned n = 1;; ++n) {
    SCOPED_TRACE(testing::Message() << "allocation " << n);
    engine::clearFaults();
    engine::failNth(engine::Fault::Alloc, n);
    ULONG r = load("qxescext");
    // Cleared before the unload, so that a fault not yet used up cannot disturb it.
    engine::clearFaults();
    if (r == 1) {
      EXPECT_EQ(unload("qxescext"), 1u);
      break;
    }
    EXPECT_EQ(r, 0u);
    EXPECT_EQ(dev.pdev()->extensions, nullptr);
    EXPECT_EQ(engine::loadedImages(), imagesBefore);
    EXPECT_EQ(engine::processUsage(p).driverObjects, 0u);
    EXPECT_EQ(engine::poolUsage(qxtest::kPoolTag).liveBlocks, blocksBefore);
    ASSERT_LT(n, 100u);
  }
}

TEST_F(EscapeTest, LoadedImageAnswersItsRangeAndCountsReferences) {
  ImageProbe probe(u"qxescext");
  engine::ProcessScope scope(process());
  EXPECT_EQ(load("qxescext"), 1u);
  // A load of an image already in the list answers -2 instead of 1 but still takes a reference, so
  // the count reaches 3 after these calls.
  EXPECT_EQ(load("qxescext"), ULONG(-2));
  EXPECT_EQ(load("qxescext"), ULONG(-2));
  EscapeExtension* node = dev.pdev()->extensions;
  ASSERT_NE(node, nullptr);
  EXPECT_STREQ(node->name, "qxescext");
  EXPECT_EQ(node->references, 3u);
  EXPECT_EQ(node->first, 0x4000);
  EXPECT_EQ(node->last, 0x400F);

  struct Row {
    LONG code;
    ULONG escape, drawEscape;
  };
  // Both ends of the range belong to the image, and the codes next to it do not. An unclaimed code
  // answers 0 from DrvEscape but -1 from DrvDrawEscape. The image's escape callback writes its
  // input plus one, so 41 gives 42, while out stays 0 when no image is called.
  const Row rows[] = {
      {0x4000, 0xA4000, 0xA8000}, {0x400F, 0xA400F, 0xA800F}, {0x3FFF, 0, ULONG(-1)}, {0x4010, 0, ULONG(-1)},
  };
  for (const Row& r : rows) {
    ULONG in = 41, out = 0;
    EXPECT_EQ(esc(r.code, &in, 4, &out, 4), r.escape) << r.code;
    EXPECT_EQ(out, r.escape ? 42u : 0u) << r.code;
    EXPECT_EQ(draw(r.code), r.drawEscape) << r.code;
  }

  // Two of three unloads only count down; the third calls the unload callback.
  EXPECT_EQ(unload("qxescext"), 1u);
  EXPECT_EQ(unload("qxescext"), 1u);
  // One reference remains, so the image must still answer its codes.
  EXPECT_EQ(esc(0x4000, nullptr, 0), 0xA4000u);
  EXPECT_EQ(probe.unloads(), 0u);
  EXPECT_EQ(unload("qxescext"), 1u);
  EXPECT_EQ(probe.unloads(), 1u);
  EXPECT_EQ(dev.pdev()->extensions, nullptr);
  EXPECT_EQ(esc(0x4000, nullptr, 0), 0u);
  EXPECT_EQ(unload("qxescext"), 0u);
}

TEST_F(EscapeTest, AProcessDropsOnlyTheReferencesItTook) {
  ImageProbe probe(u"qxescext");
  engine::ProcessId a = process(), b = process();
  {
    engine::ProcessScope scope(a);
    ASSERT_EQ(load("qxescext"), 1u);
  }
  {
    engine::ProcessScope scope(b);
    EXPECT_EQ(unload("qxescext"), 0u);  // b holds nothing
    ASSERT_EQ(load("qxescext2"), 1u);
    EXPECT_EQ(unload("qxescext"), 0u);  // b holds references, but not to this image
    EXPECT_EQ(unload("qxescext2"), 1u);
    // Process b holds no reference to this image, yet its code is answered: references decide who
    // may unload, not who may call.
    EXPECT_EQ(esc(0x4001, nullptr, 0), 0xA4001u);
    // The answer is -2 although this is b's first load of the image, because a's reference already
    // keeps it in the list.
    EXPECT_EQ(load("qxescext"), ULONG(-2));
  }
  {
    engine::ProcessScope scope(a);
    EXPECT_EQ(unload("qxescext"), 1u);
    EXPECT_EQ(unload("qxescext"), 0u);  // a's only reference is gone
  }
  EXPECT_EQ(esc(0x4001, nullptr, 0), 0xA4001u);  // b still uses it
  EXPECT_EQ(probe.unloads(), 0u);
  // After a's unload, b's reference is the last one, so ending b must bring the unload callback.
  engine::endProcess(b);  // b ends without unloading
  EXPECT_EQ(probe.unloads(), 1u);
  EXPECT_EQ(dev.pdev()->extensions, nullptr);
}

TEST_F(EscapeTest, LastLoadedImageTakesOverlappingCodes) {
  engine::ProcessScope scope(process());
  struct Row {
    LONG code;
    ULONG firstThenSecond, secondThenFirst, drawFirstThenSecond;
  };
  // Code 0x4003 belongs to one image only, so load order does not matter. Both claim 0x4008:
  // loading qxescext2 last gives 0xB4008, loading it first gives 0xA4008. Drawing with 0x4008 then
  // answers -1, so the search stops at the newest match and does not fall back to the older
  // image's draw callback.
  const Row rows[] = {
      {0x4003, 0xA4003, 0xA4003, 0xA8003},
      {0x4008, 0xB4008, 0xA4008, ULONG(-1)},  // the second image has no draw callback
      {0x4010, 0xB4010, 0xB4010, ULONG(-1)},
  };
  for (int order = 0; order < 2; ++order) {
    const char* first = order == 0 ? "qxescext" : "qxescext2";
    const char* second = order == 0 ? "qxescext2" : "qxescext";
    ASSERT_EQ(load(first), 1u);
    ASSERT_EQ(load(second), 1u);
    for (const Row& r : rows) {
      EXPECT_EQ(esc(r.code, nullptr, 0), order == 0 ? r.firstThenSecond : r.secondThenFirst) << r.code;
      if (order == 0) {
        EXPECT_EQ(draw(r.code), r.drawFirstThenSecond) << r.code;
      }
    }
    // The images are released in load order, so the older one leaves the list while the newer one
    // is still in it.
    EXPECT_EQ(unload(first), 1u);
    EXPECT_EQ(unload(second), 1u);
  }
}

TEST_F(EscapeTest, ImageWithoutAnEscapeCallbackAnswersMinusOne) {
  engine::ProcessScope scope(process());
  ASSERT_EQ(load("qxescdraw"), 1u);
  EXPECT_EQ(esc(-0x250, nullptr, 0), ULONG(-1));
  // The low twelve bits of -0x250 are 0xDB0, so the expected answer is 0xD8DB0.
  EXPECT_EQ(draw(-0x250), 0xD8000u | (ULONG(-0x250) & 0xFFF));
  EXPECT_EQ(esc(ESCAPE_WORD, nullptr, 0), 0u);  // private codes stay the driver's
  EXPECT_EQ(unload("qxescdraw"), 1u);
}

TEST_F(EscapeTest, DisablingTheDeviceReleasesEveryProcessRecord) {
  ImageProbe probe(u"qxescext");
  engine::ProcessId a = process(), b = process();
  ULONG pid = 0;
  ClientBufInfo info{};
  for (engine::ProcessId p : {a, b}) {
    engine::ProcessScope scope(p);
    ASSERT_NE(load("qxescext"), 0u);
    ASSERT_EQ(esc(ESCAPE_MAP_CLIENT_BUF, &pid, 4, &info, sizeof info), 1u);
  }
  // Called while both processes are alive and hold a reference and a mapping each. The image is
  // unloaded once, not once per process, and TearDown later ends processes whose records are
  // already gone.
  EscapeDisableDevice(dev.pdev());
  EXPECT_EQ(probe.unloads(), 1u);
  for (engine::ProcessId p : {a, b}) {
    EXPECT_EQ(engine::processUsage(p).mappings, 0u);
    EXPECT_EQ(engine::processUsage(p).driverObjects, 0u);
  }
}

TEST_F(EscapeTest, GlShutdownUnloadsARecordedGlImage) {
  // Static because a lambda that is stored as a plain function pointer cannot capture a local. It
  // is reset below since a static keeps its value if the test runs again in the same program.
  static PDEV* shutDown;
  shutDown = nullptr;
  PDEV* ppdev = dev.pdev();
  // The image is put straight on the device record and not in the extension list, so no process
  // holds a reference to it.
  ppdev->glImage = reinterpret_cast<HMODULE>(EngLoadImage(wide(u"qxescext")));
  ASSERT_NE(ppdev->glImage, nullptr);
  ppdev->glShutdown = [](PDEV* p) { shutDown = p; };
  // Nulled so that the OPENGL_CMD call further down depends on shutdown having put a handler back.
  ppdev->glCommand = nullptr;
  ppdev->glDescribePixelFormat = nullptr;
  // Support for this code follows glImage: both queries answer 1 while an image is recorded, and
  // the query after shutdown answers 0.
  EXPECT_EQ(query(ESCAPE_GL_SHUTDOWN), 1u);
  EXPECT_EQ(queryDraw(ESCAPE_GL_SHUTDOWN), 1u);
  EXPECT_EQ(esc(ESCAPE_GL_SHUTDOWN, nullptr, 0), 1u);
  EXPECT_EQ(shutDown, ppdev);
  EXPECT_EQ(ppdev->glImage, nullptr);
  EXPECT_EQ(engine::loadedImages(), imagesBefore);
  EXPECT_EQ(esc(LONG(OPENGL_CMD), nullptr, 0), 0u);  // defaults are back
  EXPECT_EQ(query(ESCAPE_GL_SHUTDOWN), 0u);
  // Takes the test's own callback off the record before the device is disabled.
  ppdev->glShutdown = nullptr;
}

}  // namespace
