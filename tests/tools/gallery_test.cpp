// The gallery on our stack against the reference: each program's image matches but for
// the intended differences, the board logs no error and no unparsed packet, and every
// primitive goes to the board's renderers (none to the software rasterisers), or, for the
// programs of the software path, some reach the software rasterisers. A check
// that needs work not yet on this branch is skipped with what it waits for, and fails
// once it passes, so that the row of kMissing is removed when that work lands.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "differences.h"

namespace {

enum Feature : unsigned {
  kCapture = 1,        // Begin, End and per-vertex requests run by the server
  kLists = 2,          // display lists kept and replayed by the server
  kPolygons = 4,       // the board's polygon selector and fill and polygon-mode renderers
  kStipplePlane = 8,   // the stipple pattern in the board's scratch buffer, which the stipple test reads
  kSoftware = 16,      // the software rasterisers, span stages and fragment writers
  kTexImage = 32,      // glTexImage1D and glTexImage2D sent by the client and bound by the core
  kSoftPolygons = 64,  // the software polygon rasteriser
  kDrawPixels = 128,   // glDrawPixels from the client through the server's fast paths and pixel pipes
  kReadPixels = 256,   // glReadPixels answered under the pack state (also the gallery's read of ours)
  kCopyPixels = 512,   // glCopyPixels
  kBitmap = 1024,      // glBitmap's bits drawn
  kPipeBytes = 2048,   // one-byte RGB and RGBA images on the pixel pipe (transfer, maps, BYTE)
  kStencilPixels = 4096,  // stencil images drawn and copied into the stencil planes
  kZoomBands = 8192,   // zoomed images in bands, and negative zooms
};

// What is not on this branch yet; remove a row when its work lands.
struct Missing {
  Feature feature;
  const char* waitsFor;
};
constexpr std::array<Missing, 0> kMissing{};

// What each program draws with. Its image and board path need all of it; the points
// and lines renderers and the clear are on the branch.
struct Needs {
  const char* program;
  unsigned features;
  unsigned pathFeatures = 0;  // what reaching its path needs, when not all of `features`
};
constexpr unsigned kFill = kCapture | kPolygons;
constexpr Needs kNeeds[] = {
    {"points", kCapture},     {"lines", kCapture},        {"widelines", kCapture},
    {"polygons", kFill},      {"polymodes", kFill},       {"polystipple", kFill | kStipplePlane},
    {"shading", kFill},       {"depth", kFill},           {"lights", kFill},
    {"materials", kFill},     {"fog", kFill},             {"blend", kFill},
    {"alphatest", kFill},     {"stencil", kFill},         {"scissor", kFill},
    {"clipplanes", kFill},    {"clipping", kFill},        {"lists", kFill | kLists},  {"quadrics", kFill},
    {"colorindex", kFill},    {"twowindows", kFill},      {"quadstrips", kFill},
    {"evaluators", kFill},
    {"picking", kFill},
    {"feedback", kFill},
    {"edgeflags", kFill | kLists},
    {"rect", kFill | kLists},
    // Untextured, their polygons stay on the board.
    {"texture", kFill | kSoftware | kSoftPolygons | kTexImage, kFill | kTexImage},
    {"mipmap", kFill | kSoftware | kSoftPolygons | kTexImage, kFill | kTexImage},
    // Through the texture pass; the blend environment's cell takes software texturing.
    {"texturefront", kFill | kSoftware | kSoftPolygons | kTexImage, kFill | kTexImage},
    {"textureback", kFill | kSoftware | kSoftPolygons | kTexImage, kFill | kTexImage},
    {"texfloor", kFill | kTexImage, kFill | kTexImage},
    {"texblend", kFill | kTexImage},
    {"texlines", kCapture | kSoftware | kTexImage, kCapture},
    {"smoothpoints", kCapture | kSoftware, kCapture},
    {"stipple", kFill | kSoftware | kSoftPolygons, kFill},
    {"faces", kFill | kSoftware | kSoftPolygons, kFill},
    {"accum", kFill},
    {"drawpixels", kFill | kDrawPixels | kPipeBytes | kStencilPixels},
    {"pixelzoom", kFill | kDrawPixels | kPipeBytes | kZoomBands},
    {"readpixels", kFill | kDrawPixels | kReadPixels},
    {"copypixels", kFill | kDrawPixels | kCopyPixels | kStencilPixels},
    {"bitmap", kFill | kBitmap},
};
// The main job's scene: lit objects in display lists.
constexpr unsigned kSceneNeeds = kFill | kLists;

unsigned needs(const std::string& program) {
  for (const Needs& n : kNeeds)
    if (program == n.program) return n.features;
  return 0;
}

// The programs whose primitives must reach the software rasterisers.
bool softwarePath(const std::string& program) { return (needs(program) & kSoftware) != 0; }

// What a program needs to reach the path it must take.
unsigned pathNeeds(const std::string& program) {
  for (const Needs& n : kNeeds)
    if (program == n.program) return n.pathFeatures ? n.pathFeatures : n.features;
  return 0;
}

// What of `features` is missing, as text; empty when all of it is on the branch.
std::string waitsFor(unsigned features) {
  std::string w;
  for (const Missing& m : kMissing)
    if (features & m.feature) w += (w.empty() ? "" : "; ") + std::string(m.waitsFor);
  return w;
}

// A check of work that may not be here yet: skipped while it waits and fails, failed
// once it passes while still listed as waiting.
void expectOnceLanded(unsigned features, bool passes, const std::string& what) {
  const std::string w = waitsFor(features);
  if (w.empty()) {
    EXPECT_TRUE(passes) << what;
  } else if (passes) {
    ADD_FAILURE() << what << ": now passes, remove the rows of kMissing that are on the branch: " << w;
  } else {
    GTEST_SKIP() << "waits for " << w << " (" << what << ")";
  }
}

std::vector<std::string> lines(const std::string& command) {
  std::vector<std::string> out;
  FILE* f = popen(command.c_str(), "r");
  if (!f) return out;
  char buf[512];
  while (std::fgets(buf, sizeof buf, f)) {
    std::string l(buf);
    if (!l.empty() && l.back() == '\n') l.pop_back();
    out.push_back(l);
  }
  pclose(f);
  return out;
}

// "gallery: NAME k=v k=v ..." -> the values by key.
std::map<std::string, long> fields(const std::string& line) {
  std::map<std::string, long> f;
  std::istringstream in(line);
  std::string word;
  while (in >> word) {
    size_t eq = word.find('=');
    if (eq != std::string::npos) f[word.substr(0, eq)] = std::stol(word.substr(eq + 1));
  }
  return f;
}

class Gallery : public testing::TestWithParam<std::string> {
 protected:
  // The program's run, once a process (ctest runs each check in a process of its own,
  // each into a directory of its own).
  const std::map<std::string, long>* result(const char* directory) {
    static std::map<std::string, std::map<std::string, long>> runs;
    auto it = runs.find(GetParam());
    if (it == runs.end()) {
      std::map<std::string, long> r;
      // Ours from screen memory until glReadPixels can read it.
      const std::string command = std::string(GALLERY) + " --out " + GALLERY_OUT + "/" + directory +
                                  (waitsFor(kReadPixels).empty() ? " " : " --screen ") + GetParam();
      for (const std::string& l : lines(command + " 2>&1")) {
        std::cout << l << "\n";
        if (l.rfind("gallery: " + GetParam() + " pixels=", 0) == 0) r = fields(l);
      }
      it = runs.emplace(GetParam(), r).first;
    }
    return it->second.empty() ? nullptr : &it->second;
  }
};

TEST_P(Gallery, MatchesTheReferenceButForTheIntendedDifferences) {
  const auto* r = result("images");
  ASSERT_NE(r, nullptr) << GetParam() << " did not finish";
  std::ostringstream what;
  what << r->at("differ") << " of " << r->at("pixels") << " pixels differ, " << r->at("steps")
       << " steps failed (images in " << GALLERY_OUT << ")";
  expectOnceLanded(needs(GetParam()), r->at("differ") == 0 && r->at("steps") == 0, GetParam() + ": " + what.str());
}

TEST_P(Gallery, BoardLogsNoErrorAndNoUnparsedPacket) {
  const auto* r = result("board");
  ASSERT_NE(r, nullptr) << GetParam() << " did not finish";
  std::ostringstream what;
  what << r->at("errors") << " errors, " << r->at("unparsed") << " unparsed packets";
  EXPECT_TRUE(r->at("errors") == 0 && r->at("unparsed") == 0) << GetParam() << ": " << what.str();
}

TEST_P(Gallery, EveryPrimitiveGoesToTheBoard) {
  const auto* r = result("path");
  ASSERT_NE(r, nullptr) << GetParam() << " did not finish";
  std::ostringstream what;
  what << r->at("pipes") << " primitive pipes built, " << r->at("software") << " for the software rasterisers";
  if (softwarePath(GetParam())) {
    expectOnceLanded(pathNeeds(GetParam()), r->at("pipes") > 0 && r->at("software") > 0,
                     GetParam() + " reaches the software rasterisers: " + what.str());
    return;
  }
  // Never a primitive for the software rasterisers; primitives reach the core once
  // captured, and the polygon selector's placeholder answers "software" until built.
  const bool polygonsPending = (needs(GetParam()) & kPolygons) != 0 && !waitsFor(kPolygons).empty();
  EXPECT_TRUE(r->at("software") == 0 || polygonsPending) << GetParam() << ": " << what.str();
  expectOnceLanded(needs(GetParam()) & kFill, r->at("pipes") > 0 && r->at("software") == 0,
                   GetParam() + ": " + what.str());
}

// glReadPixels of a single RGBA window's front buffer gives the pixels of the board's
// screen memory under the window.
TEST_P(Gallery, ReadPixelsAgreesWithTheScreenMemory) {
  const auto* r = result("readback");
  ASSERT_NE(r, nullptr) << GetParam() << " did not finish";
  if (r->at("readback") < 0) GTEST_SKIP() << GetParam() << " is read from the screen memory alone";
  std::ostringstream what;
  what << r->at("readback") << " of " << r->at("pixels") << " pixels read by glReadPixels differ from the screen";
  expectOnceLanded(kReadPixels, r->at("readback") == 0, GetParam() + ": " + what.str());
}

// The main job: the GL scene runs with every step answered and draws over the desktop
// (its image differs from the desktop scene alone); the desktop scene through the driver
// is byte for byte the engine's software drawing of it.
bool sameFile(const std::string& a, const std::string& b) {
  std::ifstream x(a, std::ios::binary), y(b, std::ios::binary);
  std::string p((std::istreambuf_iterator<char>(x)), {}), q((std::istreambuf_iterator<char>(y)), {});
  return x && y && !p.empty() && p == q;
}

TEST(MainJob, DesktopSceneIsTheSoftwareDrawingByteForByte) {
  const std::string dir = std::string(GALLERY_OUT) + "/mainjob";
  ASSERT_EQ(std::system((std::string(QXRUN) + " --desktop --out " + dir + "/desktop.png >/dev/null").c_str()), 0);
  ASSERT_EQ(std::system((std::string(QXRUN) + " --software --out " + dir + "/software.png >/dev/null").c_str()), 0);
  EXPECT_TRUE(sameFile(dir + "/desktop.png", dir + "/software.png"));
}

TEST(MainJob, GlSceneAnswersEveryStepAndDraws) {
  const std::string dir = std::string(GALLERY_OUT) + "/mainjob";
  const int scene = std::system((std::string(QXRUN) + " --frames 2 --out " + dir + "/scene.png >/dev/null").c_str());
  ASSERT_EQ(std::system((std::string(QXRUN) + " --desktop --out " + dir + "/plain.png >/dev/null").c_str()), 0);
  expectOnceLanded(kSceneNeeds, scene == 0 && !sameFile(dir + "/scene.png", dir + "/plain.png"),
                   "the GL scene answers every step and draws over the desktop");
}

// The tables name programs of the gallery, whole names only.
TEST(GalleryTables, NameProgramsOfTheGallery) {
  const std::vector<std::string> programs = lines(std::string(GALLERY) + " --list");
  ASSERT_FALSE(programs.empty());
  auto known = [&](const std::string& name) {
    for (const std::string& p : programs)
      if (p == name) return true;
    return false;
  };
  for (const Needs& n : kNeeds) EXPECT_TRUE(known(n.program)) << n.program;
  for (const gallery::Difference& d : gallery::kDifferences) {
    if (!d.programs) continue;
    std::istringstream names(d.programs);
    std::string name;
    while (names >> name) EXPECT_TRUE(known(name)) << name << " in the row: " << d.reason;
  }
}

INSTANTIATE_TEST_SUITE_P(Programs, Gallery, testing::ValuesIn(lines(std::string(GALLERY) + " --list")),
                         [](const testing::TestParamInfo<std::string>& i) { return i.param; });

}  // namespace
