// The state script on our stack against the same script on Mesa's offscreen library:
// every line must match but for the rows listed here, each with its reason.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Listed {
  const char* name;
  const char* reason;
  const char* phase = nullptr;  // only in this phase; null: in every phase
};

// Answers that follow the pixel format or this board's kept limits, and requests not
// yet handled by the server.
constexpr Listed kListed[] = {
    {"GL_ALPHA_BITS", "visual: the pixel format has no alpha planes"},
    {"GL_STENCIL_BITS", "visual: 4 stencil bits on the board"},
    {"GL_STENCIL_VALUE_MASK", "stencil masks cut to the stencil bits"},
    {"GL_STENCIL_WRITEMASK", "stencil masks cut to the stencil bits"},
    {"GL_INDEX_BITS", "visual: index bits of the board's format"},
    {"GL_INDEX_WRITEMASK", "index write masks in board bits"},
    {"GL_DOUBLEBUFFER", "visual: a double-buffered format against a single offscreen buffer"},
    {"GL_DRAW_BUFFER", "visual: GL_BACK on a double-buffered format"},
    {"GL_READ_BUFFER", "visual: GL_BACK on a double-buffered format"},
    {"GL_SUBPIXEL_BITS", "kept: 0 subpixel bits"},
    {"GL_LINE_WIDTH_GRANULARITY", "kept limits"},
    {"GL_LINE_WIDTH_RANGE", "kept limits"},
    {"GL_POINT_SIZE_GRANULARITY", "kept limits"},
    {"GL_POINT_SIZE_RANGE", "kept limits"},
    {"GL_MAX_CLIP_PLANES", "kept limits"},
    {"GL_MAX_NAME_STACK_DEPTH", "kept limits"},
    {"GL_MAX_PIXEL_MAP_TABLE", "kept limits"},
    {"GL_MAX_TEXTURE_SIZE", "kept limits"},
    {"GL_MAX_TEXTURE_STACK_DEPTH", "kept limits"},
    {"GL_MAX_VIEWPORT_DIMS", "kept limits"},
    {"GL_MAP2_GRID_DOMAIN", "not yet handled: the server drops evaluator grid requests"},
    {"GL_MAP2_GRID_SEGMENTS", "not yet handled: the server drops evaluator grid requests"},
};

std::vector<std::string> run(const char* program) {
  std::vector<std::string> lines;
  FILE* f = popen(program, "r");
  if (!f) return lines;
  char buf[1024];
  while (fgets(buf, sizeof buf, f)) lines.emplace_back(buf);
  pclose(f);
  return lines;
}

// The second word of a line ("get GL_X ..." -> "GL_X").
std::string nameOf(const std::string& line) {
  size_t a = line.find(' ');
  if (a == std::string::npos) return line;
  size_t b = line.find(' ', a + 1);
  return line.substr(a + 1, b == std::string::npos ? std::string::npos : b - a - 1);
}

const Listed* listed(const std::string& phase, const std::string& name) {
  for (const Listed& l : kListed)
    if (name == l.name && (!l.phase || phase == std::string("phase ") + l.phase + "\n")) return &l;
  return nullptr;
}

// Vectors and matrices that pass through a transformation may differ by a few ulps.
bool transformed(const std::string& line) {
  for (const char* k : {"clipplane ", "_MATRIX ", "GL_EYE_PLANE ", "GL_POSITION ", "GL_SPOT_DIRECTION "})
    if (line.find(k) != std::string::npos) return true;
  return false;
}

int64_t ulps(float a, float b) {
  auto key = [](float f) {
    int32_t i = std::bit_cast<int32_t>(f);
    return i < 0 ? int64_t(INT32_MIN) - i : int64_t(i);
  };
  int64_t d = key(a) - key(b);
  return d < 0 ? -d : d;
}

bool closeEnough(const std::string& ours, const std::string& ref) {
  std::istringstream a(ours), b(ref);
  std::string x, y;
  while (true) {
    bool ga = bool(a >> x), gb = bool(b >> y);
    if (ga != gb) return false;
    if (!ga) return true;
    if (x == y) continue;
    char* ex = nullptr;
    char* ey = nullptr;
    float fx = std::strtof(x.c_str(), &ex), fy = std::strtof(y.c_str(), &ey);
    if (*ex || *ey || ulps(fx, fy) > 4) return false;
  }
}

TEST(GlState, OurStackAnswersAsTheReferenceButForTheListedRows) {
  std::vector<std::string> ours = run(GLSTATE_OURS), ref = run(GLSTATE_REFERENCE);
  ASSERT_FALSE(ref.empty());
  ASSERT_EQ(ours.size(), ref.size());
  std::map<const Listed*, bool> seen;
  std::string phase;
  for (size_t i = 0; i < ref.size(); ++i) {
    if (ref[i].rfind("phase ", 0) == 0) phase = ref[i];
    std::string name = nameOf(ref[i]);
    ASSERT_EQ(nameOf(ours[i]), name) << "line " << i;
    if (ours[i] == ref[i]) continue;
    if (transformed(ref[i]) && closeEnough(ours[i], ref[i])) continue;
    if (const Listed* l = listed(phase, name)) {
      seen[l] = true;
      continue;
    }
    ADD_FAILURE() << phase << "ours " << ours[i] << "reference " << ref[i];
  }
  // A listed row that no longer differs is a stale row.
  for (const Listed& l : kListed) EXPECT_TRUE(seen[&l]) << l.name << " no longer differs";
}

}  // namespace
