// Boots the display driver on the emulated board and saves the visible screen.
//   qxrun [--out FILE] [--mode WxHxBPP] [--board maker|a1|a2]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "board/board.h"
#include "engine/host.h"
#include "png.h"

namespace {

struct Options {
  std::string out = "out/screen.png";
  ULONG width = 1280, height = 1024, bpp = 32;
  board::BoardKind kind = board::BoardKind::Maker;
};

bool parse(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--out" && i + 1 < argc) {
      o.out = argv[++i];
    } else if (a == "--mode" && i + 1 < argc) {
      if (std::sscanf(argv[++i], "%ux%ux%u", &o.width, &o.height, &o.bpp) != 3) return false;
    } else if (a == "--board" && i + 1 < argc) {
      std::string k = argv[++i];
      if (k == "maker") o.kind = board::BoardKind::Maker;
      else if (k == "a1") o.kind = board::BoardKind::OemA1;
      else if (k == "a2") o.kind = board::BoardKind::OemA2;
      else return false;
    } else {
      return false;
    }
  }
  return true;
}

const char* kindName(board::BoardKind k) {
  switch (k) {
    case board::BoardKind::OemA1: return "OEM board, 128-pixel tiles";
    case board::BoardKind::OemA2: return "OEM board, 256-pixel tiles";
    default: return "maker's board";
  }
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!parse(argc, argv, o)) {
    std::fprintf(stderr, "usage: qxrun [--out FILE] [--mode WxHxBPP] [--board maker|a1|a2]\n");
    return 2;
  }
  auto start = std::chrono::steady_clock::now();
  board::Config cfg;
  cfg.kind = o.kind;
  cfg.logPackets = false;
  board::Board hw(cfg);
  std::string error;
  auto image = engine::DriverImage::load(engine::defaultDriverPath(), &error);
  if (!image) {
    std::fprintf(stderr, "qxrun: cannot load the display driver: %s\n", error.c_str());
    return 1;
  }
  engine::Display display(*image, hw);
  if (!display.enable(engine::makeDevMode(o.width, o.height, o.bpp))) {
    std::fprintf(stderr, "qxrun: the driver refused mode %ux%u at %u bits per pixel\n", o.width, o.height, o.bpp);
    return 1;
  }
  const GDIINFO& gdi = display.gdiInfo();
  std::printf("qxrun: %s, mode %ux%u at %u bits per pixel, %u Hz\n", kindName(o.kind), gdi.ulHorzRes,
              gdi.ulVertRes, gdi.cBitsPixel, gdi.ulVRefresh);

  // The visible screen: region 0, first plane; at 8 bits per pixel through the DAC.
  std::vector<uint32_t> pixels(size_t(gdi.ulHorzRes) * gdi.ulVertRes);
  hw.readRegion(0, 0, 0, int(gdi.ulHorzRes), int(gdi.ulVertRes), pixels.data());
  if (gdi.cBitsPixel == 8)
    for (uint32_t& p : pixels) p = hw.dacEntry(p & 0xFF);
  display.disableSurface();
  display.disablePDEV();

  std::filesystem::path out(o.out);
  if (out.has_parent_path()) std::filesystem::create_directories(out.parent_path());
  if (!writePng(o.out, gdi.ulHorzRes, gdi.ulVertRes, pixels)) {
    std::fprintf(stderr, "qxrun: cannot write %s\n", o.out.c_str());
    return 1;
  }
  for (const std::string& e : hw.errors()) std::fprintf(stderr, "qxrun: board: %s\n", e.c_str());
  double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  std::printf("qxrun: screen saved to %s (%.0f ms)\n", o.out.c_str(), ms);
  return hw.errors().empty() ? 0 : 1;
}
