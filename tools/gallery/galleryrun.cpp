// Runs the gallery: each program on our stack (the whole stack on the emulated board)
// and on the reference, compared; the images side by side with their difference in
// DIR, and an HTML index. Ours is read as the reference is, from the program's own
// buffer: a single RGBA window by glReadPixels of its front buffer after the swap;
// colour index and two windows from the board's screen memory (--screen: every
// program from screen memory).
//   gallery [--out DIR] [--screen] [NAME...] | --list
// One name runs in this process; none (every program) or several run each in a child.
// Each program prints one line:
//   gallery: NAME pixels=N differ=D excused=E errors=B unparsed=U pipes=P software=S steps=F path=W readback=R
// (P primitive pipes built, S of them for the software rasterisers; F steps that did
// not answer, GL errors included; W 1 when the program must reach the software
// rasterisers, 0 when every primitive must stay on the board; R the pixels where
// glReadPixels and the screen memory disagree, every pixel when glReadPixels left an
// error, -1 when the program is read from screen memory alone).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "board/board.h"
#include "ddi.h"
#include "differences.h"
#include "engine/desktop.h"
#include "engine/host.h"
#include "engine/process.h"
#include "gallery.h"
#include "glproto/glcmd.h"
#include "tools/png.h"
#include "tools/scene.h"
#include "win32/host.h"
#include "zeb/zeb.h"

extern "C" int galleryRunOurs(const GalleryProgram* p, unsigned char* readback, int* readError);

namespace {

using gallery::Image;

struct Box {
  int x0, y0, x1, y1;
};

Box bounds(const GalleryProgram& p) {
  Box b{1 << 20, 1 << 20, 0, 0};
  for (int w = 0; w < p.windows; ++w) {
    b.x0 = std::min(b.x0, p.window[w].x);
    b.y0 = std::min(b.y0, p.window[w].y);
    b.x1 = std::max(b.x1, p.window[w].x + GALLERY_WIDTH);
    b.y1 = std::max(b.y1, p.window[w].y + GALLERY_HEIGHT);
  }
  return b;
}

bool readReference(const GalleryProgram& p, const std::string& file, std::vector<Image>& windows) {
  std::string cmd = std::string("ASAN_OPTIONS=detect_leaks=0 GALLIUM_DRIVER=softpipe ") + QX_GALLERY_REFERENCE +
                    " " + p.name + " '" + file + "'";
  if (std::system(cmd.c_str()) != 0) return false;
  std::ifstream in(file, std::ios::binary);
  for (int w = 0; w < p.windows; ++w) {
    std::vector<unsigned char> bytes(size_t(GALLERY_WIDTH) * GALLERY_HEIGHT * 4);
    if (!in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(bytes.size()))) return false;
    Image im;
    im.width = GALLERY_WIDTH;
    im.height = GALLERY_HEIGHT;
    for (size_t i = 0; i < bytes.size(); i += 4)
      im.pixels.push_back(uint32_t(bytes[i]) << 16 | uint32_t(bytes[i + 1]) << 8 | bytes[i + 2]);
    windows.push_back(std::move(im));
  }
  return true;
}

void panel(Image& sheet, const Image& im, int left) {
  for (int y = 0; y < im.height; ++y)
    for (int x = 0; x < im.width; ++x) sheet.pixels[size_t(y) * size_t(sheet.width) + size_t(left + x)] = im.at(x, y);
}

int runOne(const GalleryProgram& p, const std::string& dir, bool screenOnly) {
  const ULONG bpp = p.mode == GALLERY_INDEX ? 8 : 32;
  board::Config cfg;
  cfg.logPackets = false;
  cfg.kind = p.board == GALLERY_BOARD_A2 ? board::BoardKind::OemA2
             : p.board == GALLERY_BOARD_A1 ? board::BoardKind::OemA1
                                           : board::BoardKind::Maker;
  board::Board hw(cfg);
  auto image = engine::DriverImage::linked(DrvEnableDriver);
  if (!image) return 1;
  engine::Display display(*image, hw);
  if (!display.enable(engine::makeDevMode(1280, 1024, bpp))) {
    std::fprintf(stderr, "gallery: mode 1280x1024x%u refused\n", bpp);
    return 1;
  }
  const uint32_t softwareBefore = _NSoftwarePipeBuilds(), pipesBefore = _NPrimitivePipeBuilds();
  engine::ProcessId process = engine::startProcess(false);
  int steps;
  // Bottom row first, 4 bytes a pixel, as glReadPixels gives them.
  const bool readByGl = p.windows == 1 && p.mode == GALLERY_RGBA;
  std::vector<unsigned char> readback(readByGl ? size_t(GALLERY_WIDTH) * GALLERY_HEIGHT * 4 : 0);
  int readError = 0;
  {
    engine::ProcessScope scope(process);
    engine::registerHostProgram();
    win32::useDisplay(&display);
    // ChoosePixelFormat asks the driver for the colour-index formats of the 8-bit screen.
    steps = galleryRunOurs(&p, readByGl ? readback.data() : nullptr, &readError);
    win32::exitThread();
  }
  const uint32_t software = _NSoftwarePipeBuilds() - softwareBefore;
  const uint32_t pipes = _NPrimitivePipeBuilds() - pipesBefore;
  while (!hw.idle()) std::this_thread::sleep_for(std::chrono::milliseconds(1));

  // Ours: the windows' box from the screen. The reference: each window composed on
  // the box in order, ours kept where no window lies.
  const Box b = bounds(p);
  const ULONG format = bpp == 8 ? BMF_8BPP : BMF_32BPP;
  // Indexes through one false-colour palette on both sides, each index its own colour
  // (the DAC holds 6-bit values and leaves most entries unloaded).
  auto palette = [](ULONG i) -> uint32_t {
    i &= 0xFF;
    return ((i * 37u) & 0xFF) << 16 | ((i * 91u + 40u) & 0xFF) << 8 | ((i * 173u + 80u) & 0xFF);
  };
  Image ours;
  ours.width = b.x1 - b.x0;
  ours.height = b.y1 - b.y0;
  ours.pixels.resize(size_t(ours.width) * size_t(ours.height));
  hw.readRegion(0, b.x0, b.y0, ours.width, ours.height, ours.pixels.data());
  for (uint32_t& c : ours.pixels) c = scene::toRgb(format, c, palette) & 0xFFFFFF;
  long readDiffers = -1;
  if (readByGl) {
    readDiffers = 0;
    for (int y = 0; y < GALLERY_HEIGHT; ++y)
      for (int x = 0; x < GALLERY_WIDTH; ++x) {
        const unsigned char* q = &readback[(size_t(GALLERY_HEIGHT - 1 - y) * GALLERY_WIDTH + size_t(x)) * 4];
        const uint32_t c = uint32_t(q[0]) << 16 | uint32_t(q[1]) << 8 | q[2];
        uint32_t& screen = ours.pixels[size_t(y) * size_t(ours.width) + size_t(x)];
        if (readError || c != screen) ++readDiffers;
        if (!screenOnly) screen = c;
      }
  }
  Image reference = ours;
  std::vector<Image> windows;
  const std::string raw = dir + "/" + p.name + ".raw";
  const bool referenced = readReference(p, raw, windows);
  std::filesystem::remove(raw);
  if (referenced)
    for (int w = 0; w < p.windows; ++w)
      for (int y = 0; y < GALLERY_HEIGHT; ++y)
        for (int x = 0; x < GALLERY_WIDTH; ++x) {
          uint32_t c = windows[size_t(w)].at(x, y);
          if (p.mode == GALLERY_INDEX) c = palette(c >> 16);
          const int u = p.window[w].x - b.x0 + x, v = p.window[w].y - b.y0 + y;
          reference.pixels[size_t(v) * size_t(reference.width) + size_t(u)] = c;
        }
  Image difference;
  gallery::Verdict v =
      gallery::compare(p.name, ours, reference, {b.x0, b.y0, 1280, 1024}, &difference,
                       p.metric == GALLERY_EXACT ? gallery::Metric::Exact : gallery::Metric::Neighbourhood);
  if (!referenced) v.differing = v.pixels;

  Image sheet;
  sheet.width = 3 * ours.width + 16;
  sheet.height = ours.height;
  sheet.pixels.assign(size_t(sheet.width) * size_t(sheet.height), 0x404040);
  panel(sheet, ours, 0);
  panel(sheet, reference, ours.width + 8);
  panel(sheet, difference, 2 * ours.width + 16);
  writePng(dir + "/" + p.name + ".png", uint32_t(sheet.width), uint32_t(sheet.height), sheet.pixels);

  win32::useDisplay(nullptr);
  engine::endProcess(process);
  const size_t errors = hw.errors().size(), unparsed = hw.unparsed().size();
  for (const std::string& e : hw.errors()) std::fprintf(stderr, "gallery: %s: board: %s\n", p.name, e.c_str());
  for (const std::string& e : hw.unparsed()) std::fprintf(stderr, "gallery: %s: board: unparsed %s\n", p.name, e.c_str());
  display.disableSurface();
  display.disablePDEV();
  std::printf(
      "gallery: %s pixels=%ld differ=%ld excused=%ld errors=%zu unparsed=%zu pipes=%u software=%u steps=%d path=%d "
      "readback=%ld\n",
      p.name, v.pixels, v.differing, v.excused, errors, unparsed, pipes, software, steps, p.path, readDiffers);
  std::fflush(stdout);
  const bool pathRight = p.path == GALLERY_SOFTWARE ? software > 0 : software == 0;
  return v.differing == 0 && errors == 0 && unparsed == 0 && pipes > 0 && pathRight && steps == 0 && referenced ? 0 : 1;
}

void writeIndex(const std::string& dir, const std::vector<std::string>& lines) {
  std::ofstream html(dir + "/index.html");
  html << "<!doctype html>\n<html><head><meta charset=\"utf-8\"><title>GL gallery</title>\n"
          "<style>body{font-family:sans-serif;background:#222;color:#ddd}img{image-rendering:pixelated;"
          "width:784px}td{padding:6px;vertical-align:top}.bad{color:#f66}.good{color:#6f6}</style></head><body>\n"
          "<h1>GL gallery</h1><p>Each row: ours (read back by glReadPixels, or from the board's screen "
          "memory), the reference, and their difference (red: differs, grey: an intended difference).</p>\n<table>\n";
  for (int i = 0; galleryPrograms[i]; ++i) {
    const GalleryProgram& p = *galleryPrograms[i];
    std::string result = "not run";
    for (const std::string& l : lines)
      if (l.rfind(std::string("gallery: ") + p.name + " ", 0) == 0) result = l.substr(9);
    const bool software = p.path == GALLERY_SOFTWARE;
    const bool good = result.find(" differ=0 ") != std::string::npos &&
                      (result.find(" software=0 ") != std::string::npos) != software &&
                      result.find(" pipes=0 ") == std::string::npos && result.find(" steps=0 ") != std::string::npos;
    html << "<tr><td><b>" << p.name << "</b><br>" << p.feature << "<br><span class=\"" << (good ? "good" : "bad")
         << "\">" << result << "</span></td><td><img src=\"" << p.name << ".png\"></td></tr>\n";
  }
  html << "</table></body></html>\n";
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir = "out/gallery";
  std::vector<std::string> names;
  bool screenOnly = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--out" && i + 1 < argc) dir = argv[++i];
    else if (a == "--screen") screenOnly = true;
    else if (a == "--list") {
      for (int k = 0; galleryPrograms[k]; ++k) std::printf("%s\n", galleryPrograms[k]->name);
      return 0;
    }
    else if (galleryFind(a.c_str())) names.push_back(a);
    else {
      std::fprintf(stderr, "usage: gallery [--out DIR] [--screen] [NAME...] | --list\n");
      return 2;
    }
  }
  std::filesystem::create_directories(dir);
  if (names.size() == 1) return runOne(*galleryFind(names[0].c_str()), dir, screenOnly);
  if (names.empty())
    for (int i = 0; galleryPrograms[i]; ++i) names.push_back(galleryPrograms[i]->name);
  std::vector<std::string> lines;
  int failed = 0;
  for (const std::string& n : names) {
    std::string cmd = std::string(argv[0]) + " --out '" + dir + "' " + (screenOnly ? "--screen " : "") + n;
    FILE* f = popen(cmd.c_str(), "r");
    if (!f) return 1;
    char buf[512];
    bool said = false;
    while (std::fgets(buf, sizeof buf, f)) {
      std::string l(buf);
      if (!l.empty() && l.back() == '\n') l.pop_back();
      std::printf("%s\n", l.c_str());
      if (l.rfind("gallery: " + n + " ", 0) == 0) {
        lines.push_back(l);
        said = true;
      }
    }
    if (pclose(f) != 0) ++failed;
    if (!said) lines.push_back("gallery: " + n + " did not finish");
  }
  writeIndex(dir, lines);
  std::printf("gallery: %zu programs, %d differ or fail; index in %s/index.html\n", names.size(), failed, dir.c_str());
  return failed ? 1 : 0;
}
