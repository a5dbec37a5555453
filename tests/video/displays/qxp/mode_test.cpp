// Mode choice and the mode list.
#include <gtest/gtest.h>

#include "engine/probe.h"
#include "fixture.h"

namespace {

using qxtest::devMode;

// Checks which video mode the driver takes from the board's list for a DEVMODEW request, what the
// device then reports about itself, and how DrvGetModes copies the list out. Lists are made with
// the helper here and put into a board::Config before the Board is built, since the driver reads
// them through that board. A case ends either in a chosen index and bitmap format or in a refusal.
// Refusals and DrvGetModes calls must leave the pool's live block count where it was.
VIDEO_MODE_INFORMATION mode(ULONG index, ULONG w, ULONG h, ULONG bpp, ULONG hz, ULONG length = sizeof(VIDEO_MODE_INFORMATION)) {
  VIDEO_MODE_INFORMATION m{};
  m.Length = length;
  m.ModeIndex = index;
  m.VisScreenWidth = w;
  m.VisScreenHeight = h;
  m.NumberOfPlanes = 1;
  m.BitsPerPlane = bpp;
  m.Frequency = hz;
  m.XMillimeter = 320;
  m.YMillimeter = 240;
  return m;
}

struct ModeCase {
  const char* name;
  // List order matters: where several entries fit the request, the expected choice depends on
  // which comes first or last.
  std::vector<VIDEO_MODE_INFORMATION> list;
  DEVMODEW request;
  // This is the entry's ModeIndex, not its position: ExactFrequency expects 2 from a list of two.
  int chosenIndex;  // -1: refused
  ULONG format;
};

class SelectModeTest : public ::testing::TestWithParam<ModeCase> {};

TEST_P(SelectModeTest, ChoosesTheListedMode) {
  const ModeCase& c = GetParam();
  board::Config cfg;
  cfg.modes = c.list;
  board::Board hw(cfg);
  qxtest::Device dev(hw);
  // Taken once the Device exists, so the later comparison covers just what enablePDEV allocates.
  size_t before = engine::poolUsage(qxtest::kPoolTag).liveBlocks;
  bool ok = dev.enablePDEV(c.request);
  // Must be an ASSERT: a wrong success or refusal has to stop here, before dev.pdev() is read.
  ASSERT_EQ(ok, c.chosenIndex >= 0);
  if (!ok) {
    EXPECT_EQ(engine::poolUsage(qxtest::kPoolTag).liveBlocks, before);
    return;
  }
  EXPECT_EQ(dev.pdev()->modeIndex, ULONG(c.chosenIndex));
  EXPECT_EQ(dev.pdev()->bitmapFormat, c.format);
}

// Only dmSize is set; width, height, depth and frequency stay zero, which the driver is expected
// to treat as no preference.
const DEVMODEW kEmpty = [] {
  DEVMODEW d{};
  d.dmSize = sizeof d;
  return d;
}();

// For a request of 72 Hz both 70 and 75 lie within ten percent; 75 is expected although 70 is
// nearer, so list order decides, not distance. A request of 60 against 75 is too far off and is
// refused. The lambda's names must be unique and alphanumeric for GoogleTest.
INSTANTIATE_TEST_SUITE_P(
    Modes, SelectModeTest,
    ::testing::Values(
        ModeCase{"FrequencyZeroTakesFirst",
                 {mode(0, 800, 600, 8, 60), mode(1, 1024, 768, 32, 60), mode(2, 1024, 768, 32, 75)},
                 devMode(1024, 768, 32, 0), 1, BMF_32BPP},
        ModeCase{"ExactFrequency",
                 {mode(1, 1024, 768, 32, 60), mode(2, 1024, 768, 32, 75)},
                 devMode(1024, 768, 32, 75), 2, BMF_32BPP},
        ModeCase{"LastWithinTenPercentWins",
                 {mode(3, 1280, 1024, 32, 70), mode(4, 1280, 1024, 32, 75)},
                 devMode(1280, 1024, 32, 72), 4, BMF_32BPP},
        ModeCase{"OutsideTheBandFails", {mode(5, 1280, 1024, 32, 75)}, devMode(1280, 1024, 32, 60), -1, 0},
        ModeCase{"EmptyRequestSkipsLengthZero",
                 {mode(6, 640, 480, 8, 60, 0), mode(7, 800, 600, 8, 60)}, kEmpty, 7, BMF_8BPP},
        ModeCase{"TwentyFourBitsIsThirtyTwo", {mode(8, 800, 600, 24, 60)}, devMode(800, 600, 24), 8, BMF_32BPP},
        ModeCase{"FifteenBitsIsSixteen", {mode(9, 800, 600, 15, 60)}, devMode(800, 600, 15), 9, BMF_16BPP},
        ModeCase{"NoSuchSize", {mode(10, 800, 600, 8, 60)}, devMode(1024, 768, 8), -1, 0},
        ModeCase{"NoModes", {}, devMode(800, 600, 8), -1, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SelectMode, CapabilitiesFollowTheMode) {
  struct Row {
    ULONG bpp, format, bits, colors, palRegs;
    bool colorDither;
  };
  const Row rows[] = {{8, BMF_8BPP, 8, 256, 256, true}, {32, BMF_32BPP, 32, 0xFFFFFFFF, 0, false}};
  for (const Row& r : rows) {
    board::Board hw;
    qxtest::Device dev(hw);
    ASSERT_TRUE(dev.enablePDEV(devMode(1024, 768, r.bpp)));
    EXPECT_EQ(dev.gdi.ulHorzRes, 1024u);
    EXPECT_EQ(dev.gdi.ulVertRes, 768u);
    EXPECT_EQ(dev.gdi.cBitsPixel, r.bits);
    EXPECT_EQ(dev.gdi.ulNumColors, r.colors);
    EXPECT_EQ(dev.gdi.ulNumPalReg, r.palRegs);
    // Integer division: 1024 * 254 = 260096, and 260096 / 2400 truncates to 108.
    EXPECT_EQ(dev.gdi.ulDevicePelsDPI, 1024u * 254 / 2400);
    EXPECT_EQ(dev.gdi.ulLogPixelsX, 96u);
    EXPECT_EQ(dev.gdi.ulVersion, 0x4002u);
    EXPECT_EQ(dev.devinfo.iDitherFormat, r.format);
    EXPECT_EQ((dev.devinfo.flGraphicsCaps & GCAPS_COLOR_DITHER) != 0, r.colorDither);
    EXPECT_NE(dev.devinfo.hpalDefault, nullptr);
    EXPECT_EQ(dev.devinfo.lfDefaultFont.lfHeight, 16);
    EXPECT_EQ(dev.devinfo.lfAnsiFixFont.lfFaceName[0], WCHAR('C'));
  }
}

TEST(DrvGetModes, CountsAndFillsRecords) {
  board::Config cfg;
  cfg.modes = {mode(0, 640, 480, 8, 60), mode(1, 800, 600, 8, 60, 0), mode(2, 800, 600, 32, 60),
               mode(3, 1024, 768, 32, 70), mode(4, 1280, 1024, 32, 60)};
  board::Board hw(cfg);
  size_t before = engine::poolUsage(qxtest::kPoolTag).liveBlocks;
  // A null buffer asks for the size needed: 5 entries x 220 bytes = 1100, so the Length-0 entry is
  // counted here although filling skips it.
  EXPECT_EQ(DrvGetModes(&hw, 0, nullptr), 1100u);
  DEVMODEW out[3]{};
  // 500 / 220 leaves room for two whole records, hence 440 bytes; the zeroed third record shows
  // any write past them.
  ULONG bytes = DrvGetModes(&hw, 500, out);
  EXPECT_EQ(bytes, 440u);
  EXPECT_EQ(out[0].dmPelsWidth, 640u);
  EXPECT_EQ(out[1].dmPelsWidth, 800u) << "the Length-0 entry is skipped";
  EXPECT_EQ(out[1].dmBitsPerPel, 32u);
  EXPECT_EQ(out[1].dmSize, sizeof(DEVMODEW));
  EXPECT_EQ(out[1].dmFields, 0x7C0000u);
  EXPECT_EQ(out[1].dmDeviceName[0], WCHAR('q'));
  EXPECT_EQ(out[2].dmPelsWidth, 0u) << "capacity was two records";
  EXPECT_EQ(engine::poolUsage(qxtest::kPoolTag).liveBlocks, before);
}

TEST(DrvGetModes, UnreadableListGivesZero) {
  board::Board hw;
  size_t before = engine::poolUsage(qxtest::kPoolTag).liveBlocks;
  // With the mode query failing, the call must return 0 despite a large enough buffer, and still
  // free what it allocated.
  hw.failIoctl(IOCTL_VIDEO_QUERY_AVAIL_MODES, 1);
  DEVMODEW out[8]{};
  EXPECT_EQ(DrvGetModes(&hw, sizeof out, out), 0u);
  EXPECT_EQ(engine::poolUsage(qxtest::kPoolTag).liveBlocks, before);
}

}  // namespace
