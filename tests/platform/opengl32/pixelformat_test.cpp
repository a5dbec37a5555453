// ChoosePixelFormat on the booted machine at both depths: buffering, stereo and the
// pixel type as asked, the nearest bit counts (more rather than fewer), and the
// colour-index formats of an 8-bit screen, which the driver offers once asked.
// The server's header first: the system GL header's macros would rename its constants.
#include "glstack.h"

#include <gtest/gtest.h>
#include <windows.h>

#include "win32/host.h"

namespace {

struct Row {
  const char* name;
  ULONG bpp;
  DWORD flags;
  BYTE type, colour, alpha, depth, stencil;
  int format;  // the one chosen, 0 none
};

constexpr DWORD kWindow = PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL;
constexpr BYTE kRgba = PFD_TYPE_RGBA, kIndex = PFD_TYPE_COLORINDEX;

// True colour: 1 double, 2 single, 3 double with alpha, 4 single with alpha. 8 bits:
// 1 single, 2 double, 3 and 4 the same with alpha, then 5 single and 6 double colour
// index. Every format has 24 depth and 4 stencil bits.
const Row kRows[] = {
    {"SingleAskedGetsSingle", 32, kWindow, kRgba, 24, 0, 16, 0, 2},
    {"DoubleAskedGetsDouble", 32, kWindow | PFD_DOUBLEBUFFER, kRgba, 24, 0, 16, 0, 1},
    {"AlphaAskedGetsAlpha", 32, kWindow | PFD_DOUBLEBUFFER, kRgba, 24, 8, 16, 0, 3},
    {"SingleWithAlpha", 32, kWindow, kRgba, 32, 8, 24, 4, 4},
    {"MoreStencilThanAnyGetsTheMost", 32, kWindow | PFD_DOUBLEBUFFER, kRgba, 24, 0, 16, 8, 1},
    {"MoreDepthThanAnyGetsTheMost", 32, kWindow | PFD_DOUBLEBUFFER, kRgba, 24, 0, 32, 0, 1},
    {"FewerColourBitsGetTheNearestAbove", 32, kWindow, kRgba, 8, 0, 0, 0, 2},
    {"EitherBufferingGetsTheFirst", 32, kWindow | PFD_DOUBLEBUFFER_DONTCARE, kRgba, 24, 0, 16, 0, 1},
    {"StereoHasNoFormat", 32, kWindow | PFD_DOUBLEBUFFER | PFD_STEREO, kRgba, 24, 0, 16, 0, 0},
    {"StereoOrNot", 32, kWindow | PFD_DOUBLEBUFFER | PFD_STEREO | PFD_STEREO_DONTCARE, kRgba, 24, 0, 16, 0, 1},
    {"ColourIndexOnTrueColourHasNoFormat", 32, kWindow | PFD_DOUBLEBUFFER, kIndex, 8, 0, 16, 0, 0},
    {"ColourIndexDouble", 8, kWindow | PFD_DOUBLEBUFFER, kIndex, 8, 0, 16, 0, 6},
    {"ColourIndexSingle", 8, kWindow, kIndex, 8, 0, 16, 0, 5},
    {"RgbDoubleAtEightBits", 8, kWindow | PFD_DOUBLEBUFFER, kRgba, 24, 0, 16, 0, 2},
    {"RgbSingleAtEightBits", 8, kWindow, kRgba, 24, 0, 16, 0, 1},
};

void PrintTo(const Row& r, std::ostream* os) { *os << r.name; }

class ChoosePixelFormatOn : public ::testing::TestWithParam<Row> {};

TEST_P(ChoosePixelFormatOn, ChoosesAsWindowsDoes) {
  const Row& r = GetParam();
  gltest::Stack stack(1280, 1024, r.bpp);
  win32::useDisplay(&stack.display());
  engine::ProcessId process = engine::startProcess(false);
  {
    engine::ProcessScope scope(process);
    HWND hwnd = CreateWindowExA(0, "pf", "pf", WS_OVERLAPPEDWINDOW, 10, 10, 64, 64, nullptr, nullptr, nullptr, nullptr);
    HDC dc = GetDC(hwnd);
    ASSERT_NE(dc, nullptr);
    PIXELFORMATDESCRIPTOR want{};
    want.nSize = sizeof want;
    want.nVersion = 1;
    want.dwFlags = r.flags;
    want.iPixelType = r.type;
    want.cColorBits = r.colour;
    want.cAlphaBits = r.alpha;
    want.cDepthBits = r.depth;
    want.cStencilBits = r.stencil;
    int format = ChoosePixelFormat(dc, &want);
    EXPECT_EQ(format, r.format);
    if (format) {
      PIXELFORMATDESCRIPTOR got{};
      ASSERT_GT(DescribePixelFormat(dc, format, sizeof got, &got), 0);
      EXPECT_EQ(got.iPixelType, r.type);
      EXPECT_TRUE(SetPixelFormat(dc, format, &want));
    }
    ReleaseDC(hwnd, dc);
    DestroyWindow(hwnd);
  }
  engine::endProcess(process);
  win32::useDisplay(nullptr);
}

INSTANTIATE_TEST_SUITE_P(Requests, ChoosePixelFormatOn, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& i) { return std::string(i.param.name); });

}  // namespace
