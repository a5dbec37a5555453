// Boots the display driver on the emulated board, draws the desktop scene and saves
// the visible screen; with --software the engine draws the same scene on a host
// bitmap instead, which is saved.
//   qxrun [--out FILE] [--mode WxHxBPP] [--board maker|a1|a2] [--software]
//   qxrun --board-programs [--out FILE]: one rectangle per fragment state's program
//   qxrun --board-scene [--out FILE]: GL primitives through the core onto the board
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "board/board.h"
#include "boardprograms.h"
#include "boardscenerun.h"
#include "engine/host.h"
#include "gljob.h"
#include "glrun.h"
#include "png.h"
#include "scene.h"

namespace {

struct Options {
  // The default also stands for "no --out given": main compares against this very text to pick
  // another file name for the two board modes, so the two places must change together.
  std::string out = "out/screen.png";
  // parse reads these with %u straight into the fields, so they must stay as wide as an unsigned
  // int.
  ULONG width = 1280, height = 1024, bpp = 32;
  board::BoardKind kind = board::BoardKind::Maker;
  bool software = false;
  bool gl = false;
  // Reaches only runGlProgram, so it has no effect without --gl or together with --gl-requests.
  bool trace = false;
  bool handBuilt = false;
  bool programs = false;
  bool boardScene = false;
};

// Options may come in any order, and the last of a repeated one wins. False means usage is printed
// and nothing is drawn.
bool parse(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // An option that lacks its value fails the bounds test, matches no later branch and is refused
    // by the final else.
    if (a == "--out" && i + 1 < argc) {
      o.out = argv[++i];
    } else if (a == "--mode" && i + 1 < argc) {
      // All three numbers are required: 640x480x16 gives three conversions, while 640x480 gives
      // two and is refused.
      if (std::sscanf(argv[++i], "%ux%ux%u", &o.width, &o.height, &o.bpp) != 3) return false;
    } else if (a == "--board-programs") {
      o.programs = true;
    } else if (a == "--board-scene") {
      o.boardScene = true;
    } else if (a == "--software") {
      o.software = true;
    } else if (a == "--gl") {
      o.gl = true;
    } else if (a == "--trace") {
      o.trace = true;
    } else if (a == "--gl-requests") {
      // Hand-built requests are a kind of GL run, so this sets gl too; main tests gl first and
      // handBuilt only picks the job.
      o.gl = o.handBuilt = true;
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

// The scene through the driver's entry points, as the engine would call them.
unsigned drawOnBoard(engine::Display& display, board::Board& hw, ULONG format, const GDIINFO& gdi,
                     std::vector<uint32_t>& pixels) {
  const engine::DriverImage& image = display.image();
  using PFN_CreateBitmap = HBITMAP (*)(DHPDEV, SIZEL, ULONG);
  using PFN_DeleteBitmap = void (*)(DHSURF);
  scene::Painter p;
  // The lock is held for the whole scene and released once the last call has returned.
  p.target = EngLockSurface(display.screen());
  p.bitBlt = image.fn<scene::PFN_BitBlt>(INDEX_DrvBitBlt);
  p.copyBits = image.fn<scene::PFN_CopyBits>(INDEX_DrvCopyBits);
  p.textOut = image.fn<scene::PFN_TextOut>(INDEX_DrvTextOut);
  p.strokePath = image.fn<scene::PFN_StrokePath>(INDEX_DrvStrokePath);
  p.realize = image.fn<engine::PFN_DrvRealizeBrush>(INDEX_DrvRealizeBrush);
  auto create = image.fn<PFN_CreateBitmap>(INDEX_DrvCreateDeviceBitmap);
  auto remove = image.fn<PFN_DeleteBitmap>(INDEX_DrvDeleteDeviceBitmap);
  // Both lambdas capture locals by reference, so the painter must not be used after this function
  // returns.
  p.createBitmap = [&](LONG cx, LONG cy) -> SURFOBJ* {
    HBITMAP h = create(display.dhpdev(), SIZEL{cx, cy}, format);
    return h ? EngLockSurface(reinterpret_cast<HSURF>(h)) : nullptr;
  };
  p.deleteBitmap = [&](SURFOBJ* so) {
    // The driver's handle is read while the surface is still locked; after the unlock the object
    // may no longer be touched.
    DHSURF d = so->dhsurf;
    EngUnlockSurface(so);
    remove(d);
  };
  const unsigned failed = display.call("scene", [&] { return scene::draw(p); });
  EngUnlockSurface(p.target);
  while (!hw.idle()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // Read only after the board reports idle, or unfinished drawing would be absent from the
  // picture. A 16-bpp cell holds each colour's five bits in bits 2 to 6 of its byte, so 0x7C7C7C
  // packs to 0x7FFF. Bit 23 lands in bit 15, which toRgb masks off.
  hw.readRegion(0, 0, 0, int(gdi.ulHorzRes), int(gdi.ulVertRes), pixels.data());
  // Board cells back to pixel values: 16-bit pixels are kept spread to 8-8-8.
  for (uint32_t& c : pixels)
    c = format == BMF_16BPP ? ((c >> 8) & 0xFC00) | ((c >> 5) & 0x3E0) | ((c >> 2) & 0x1F) : c;
  return failed;
}

// The same scene by the engine's own drawing on a host bitmap.
unsigned drawSoftware(ULONG format, const GDIINFO& gdi, std::vector<uint32_t>& pixels) {
  // Same format and size as the driver's mode, so main can convert these pixels just as it does
  // the board's.
  engine::Bitmap host(format, LONG(gdi.ulHorzRes), LONG(gdi.ulVertRes));
  const unsigned failed = scene::draw(scene::softwarePainter(host));
  for (ULONG y = 0; y < gdi.ulVertRes; ++y)
    for (ULONG x = 0; x < gdi.ulHorzRes; ++x) pixels[size_t(y) * gdi.ulHorzRes + x] = host.pixel(LONG(x), LONG(y));
  return failed;
}

}  // namespace

// Exit status is 2 for bad arguments, 1 for a failed setup, a failed save, a board complaint or a
// GL failure, and 0 otherwise. Scene calls that did not draw are reported but leave the status
// alone.
int main(int argc, char** argv) {
  Options o;
  if (!parse(argc, argv, o)) {
    std::fprintf(stderr,
                 "usage: qxrun [--out FILE] [--mode WxHxBPP] [--board maker|a1|a2] [--software]\n"
                 "             [--gl [--trace]] [--gl-requests]\n"
                 "       qxrun --board-programs [--out FILE]\n"
                 "       qxrun --board-scene [--out FILE]\n");
    return 2;
  }
  if (o.programs) return runBoardPrograms(o.out == "out/screen.png" ? "out/programs.png" : o.out);
  if (o.boardScene) return runBoardScene(o.out == "out/screen.png" ? "out/scene.png" : o.out);
  auto start = std::chrono::steady_clock::now();
  board::Config cfg;
  cfg.kind = o.kind;
  cfg.logPackets = false;
  // Declared before the image and the display, so it is destroyed after both; the display keeps
  // working on it until then.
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
  // From here on sizes and depth come from what the driver reports, not from the options.
  const GDIINFO& gdi = display.gdiInfo();
  std::printf("qxrun: %s, mode %ux%u at %u bits per pixel, %u Hz\n", kindName(o.kind), gdi.ulHorzRes,
              gdi.ulVertRes, gdi.cBitsPixel, gdi.ulVRefresh);

  // The scene, on the screen through the driver or on a host bitmap by the engine;
  // then the image: the board's region 0, first plane, or the host bitmap; 8-bit
  // pixels through the DAC.
  const ULONG format = gdi.cBitsPixel == 8 ? BMF_8BPP : gdi.cBitsPixel == 16 ? BMF_16BPP : BMF_32BPP;
  std::vector<uint32_t> pixels(size_t(gdi.ulHorzRes) * gdi.ulVertRes);
  // The display is enabled even for the software picture, which takes its mode and, at 8 bpp, its
  // DAC colours from it.
  const unsigned failed = o.software ? drawSoftware(format, gdi, pixels) : drawOnBoard(display, hw, format, gdi, pixels);
  int glFailures = 0;
  // GL draws over the finished scene, so the screen is read a second time and replaces the pixels
  // taken before.
  if (o.gl && !o.software) {
    glFailures = o.handBuilt ? runGlJob(display) : runGlProgram(display, o.trace);
    while (!hw.idle()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    hw.readRegion(0, 0, 0, int(gdi.ulHorzRes), int(gdi.ulVertRes), pixels.data());
    for (uint32_t& c : pixels)
      c = format == BMF_16BPP ? ((c >> 8) & 0xFC00) | ((c >> 5) & 0x3E0) | ((c >> 2) & 0x1F) : c;
  }
  if (failed) std::fprintf(stderr, "qxrun: %u drawing calls of the scene were not drawn\n", failed);
  for (uint32_t& p : pixels) p = scene::toRgb(format, p, [&](ULONG i) { return hw.dacEntry(i); });
  // The surface goes before the device that owns it, the reverse of the order in which a display
  // driver is enabled.
  display.disableSurface();
  display.disablePDEV();

  std::filesystem::path out(o.out);
  // A bare file name has an empty parent path, for which there is no directory to create.
  if (out.has_parent_path()) std::filesystem::create_directories(out.parent_path());
  if (!writePng(o.out, gdi.ulHorzRes, gdi.ulVertRes, pixels)) {
    std::fprintf(stderr, "qxrun: cannot write %s\n", o.out.c_str());
    return 1;
  }
  // Asked for after the shutdown, so complaints raised while disabling the display are listed and
  // counted as well.
  for (const std::string& e : hw.errors()) std::fprintf(stderr, "qxrun: board: %s\n", e.c_str());
  for (const std::string& e : hw.unparsed()) std::fprintf(stderr, "qxrun: board: unparsed packet %s\n", e.c_str());
  double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  std::printf("qxrun: screen saved to %s (%.0f ms)\n", o.out.c_str(), ms);
  if (glFailures) std::fprintf(stderr, "qxrun: gl: %d steps did not answer as they should\n", glFailures);
  return hw.errors().empty() && hw.unparsed().empty() && glFailures == 0 ? 0 : 1;
}
