// The gallery on our stack against the reference: each program's image matches but for
// the intended differences, the board logs no error and no unparsed packet, and no
// primitive takes the software path. Checks that wait for work not merged yet are
// rows below: skipped with their reason, and failed once they pass.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

enum class Check { Matches, BoardQuiet, BoardPath };

struct Waiting {
  const char* program;  // null: every program
  Check check;
  const char* waitsFor;
};

constexpr const char* kCapture = "Begin/End on the server (capture, issue 15)";
constexpr const char* kLinesPoints = "Begin/End capture and the board's clear, point and line renderers (h13a)";
constexpr const char* kPolygons = "Begin/End capture, the board's clear and polygon renderers (h13a, h13b)";

constexpr Waiting kWaiting[] = {
    {nullptr, Check::BoardPath, kCapture},
    {"points", Check::Matches, kLinesPoints},
    {"lines", Check::Matches, kLinesPoints},
    {"widelines", Check::Matches, kLinesPoints},
    {"polygons", Check::Matches, kPolygons},
    {"polymodes", Check::Matches, kPolygons},
    {"polystipple", Check::Matches, "the client's glPolygonStipple encoder and the polygon renderer (h13b)"},
    {"shading", Check::Matches, kPolygons},
    {"depth", Check::Matches, kPolygons},
    {"lights", Check::Matches, kPolygons},
    {"materials", Check::Matches, kPolygons},
    {"fog", Check::Matches, kPolygons},
    {"blend", Check::Matches, kPolygons},
    {"alphatest", Check::Matches, kPolygons},
    {"stencil", Check::Matches, kPolygons},
    {"scissor", Check::Matches, kPolygons},
    {"clipplanes", Check::Matches, kPolygons},
    {"lists", Check::Matches, "display lists (h15b) and the polygon renderer (h13b)"},
    {"quadrics", Check::Matches, kPolygons},
    {"colorindex", Check::Matches, kPolygons},
    {"twowindows", Check::Matches, kPolygons},
};

const Waiting* waiting(const std::string& program, Check check) {
  for (const Waiting& w : kWaiting)
    if (w.check == check && (!w.program || program == w.program)) return &w;
  return nullptr;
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
      const std::string command = std::string(GALLERY) + " --out " + GALLERY_OUT + "/" + directory + " " + GetParam();
      for (const std::string& l : lines(command + " 2>&1")) {
        std::cout << l << "\n";
        if (l.rfind("gallery: " + GetParam() + " pixels=", 0) == 0) r = fields(l);
      }
      it = runs.emplace(GetParam(), r).first;
    }
    return it->second.empty() ? nullptr : &it->second;
  }

  void expect(Check check, bool passes, const std::string& what) {
    if (const Waiting* w = waiting(GetParam(), check)) {
      if (passes) ADD_FAILURE() << GetParam() << " now passes (" << what << "): remove its row waiting for " << w->waitsFor;
      else GTEST_SKIP() << "waits for " << w->waitsFor << " (" << what << ")";
      return;
    }
    EXPECT_TRUE(passes) << GetParam() << ": " << what;
  }
};

TEST_P(Gallery, MatchesTheReferenceButForTheIntendedDifferences) {
  const auto* r = result("images");
  ASSERT_NE(r, nullptr) << GetParam() << " did not finish";
  std::ostringstream what;
  what << r->at("differ") << " of " << r->at("pixels") << " pixels differ, " << r->at("steps")
       << " steps failed (images in " << GALLERY_OUT << ")";
  expect(Check::Matches, r->at("differ") == 0 && r->at("steps") == 0, what.str());
}

TEST_P(Gallery, BoardLogsNoErrorAndNoUnparsedPacket) {
  const auto* r = result("board");
  ASSERT_NE(r, nullptr) << GetParam() << " did not finish";
  std::ostringstream what;
  what << r->at("errors") << " errors, " << r->at("unparsed") << " unparsed packets";
  expect(Check::BoardQuiet, r->at("errors") == 0 && r->at("unparsed") == 0, what.str());
}

TEST_P(Gallery, EveryPrimitiveGoesToTheBoard) {
  const auto* r = result("path");
  ASSERT_NE(r, nullptr) << GetParam() << " did not finish";
  std::ostringstream what;
  what << r->at("pipes") << " primitive pipes built, " << r->at("software") << " for the software rasterisers";
  expect(Check::BoardPath, r->at("pipes") > 0 && r->at("software") == 0, what.str());
}

// The main job: the GL scene runs with every step answered and draws over the desktop
// (its image differs from the desktop scene alone); the desktop scene through the driver
// is byte for byte the engine's software drawing of it.
constexpr const char* kSceneWaitsFor = "Begin/End capture (issue 15), display lists (h15b) and the board renderers";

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
  const bool passes = scene == 0 && !sameFile(dir + "/scene.png", dir + "/plain.png");
  if (passes) ADD_FAILURE() << "the GL scene now draws: remove the wait for " << kSceneWaitsFor;
  else GTEST_SKIP() << "waits for " << kSceneWaitsFor;
}

INSTANTIATE_TEST_SUITE_P(Programs, Gallery, testing::ValuesIn(lines(std::string(GALLERY) + " --list")),
                         [](const testing::TestParamInfo<std::string>& i) { return i.param; });

}  // namespace
