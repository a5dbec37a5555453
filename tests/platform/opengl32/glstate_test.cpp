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

// Runs two programs, one on our stack and one on the reference, and compares their output line by
// line. The first line of our output is parsed into a pixel format, from which a table of
// format-dependent rows computes what our stack must answer. A line with such a row must equal the
// computed answer. Every other line passes when it equals the reference, differs by a few ulps in
// a transformed value, or belongs to a listed row. Both tables are checked as well: a listed row
// that stops differing, or a format row that is never met, fails the test.
struct Listed {
  const char* name;
  const char* reason;
  const char* phase = nullptr;  // only in this phase; null: in every phase
};

// Answers that differ for this board's kept limits and choices, and requests not yet
// handled by the server.
constexpr Listed kListed[] = {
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
    {"GL_CURRENT_RASTER_POSITION",
     "its depth comes back from depth-buffer units, whose depth range ends 16 units short of the buffer's "
     "maximum (a raster depth of 0.5 reads back 0.4999995)"},
};

// The buffers of the context's pixel format, as glstate prints them first.
struct Format {
  unsigned flags = 0;
  int rgba = 0, colour = 0, depth = 0, stencil = 0, aux = 0;
  // Indexes 0 to 3 are red, green, blue and alpha in all three arrays; a shift is the position of
  // that component's lowest bit.
  int bits[4] = {}, shifts[4] = {}, accum[4] = {};
};

// Reads words of the form key=n or key=n,m into a map, then takes the fields from it. It returns
// false for another first word, a word without '=', or a needed key with the wrong count of
// numbers; f may then be partly filled. Keys that no field asks for are ignored.
bool parseFormat(const std::string& line, Format& f) {
  std::istringstream in(line);
  std::string word;
  if (!(in >> word) || word != "pixelformat") return false;
  std::map<std::string, std::vector<int>> v;
  while (in >> word) {
    size_t eq = word.find('=');
    if (eq == std::string::npos) return false;
    std::istringstream list(word.substr(eq + 1));
    std::string n;
    while (std::getline(list, n, ',')) v[word.substr(0, eq)].push_back(std::atoi(n.c_str()));
  }
  // Looking up an absent key creates an empty list, so a missing key and one with too many numbers
  // fail the same size test.
  auto one = [&](const char* k, int& out) {
    if (v[k].size() != 1) return false;
    out = v[k][0];
    return true;
  };
  // The two numbers are bit count and shift: red=8,16 gives bits[0] = 8 and shifts[0] = 16.
  auto pair = [&](const char* k, int i) {
    if (v[k].size() != 2) return false;
    f.bits[i] = v[k][0];
    f.shifts[i] = v[k][1];
    return true;
  };
  int flags = 0;
  if (!one("flags", flags) || !one("rgba", f.rgba) || !one("colour", f.colour) || !one("depth", f.depth) ||
      !one("stencil", f.stencil) || !one("aux", f.aux) || !pair("red", 0) || !pair("green", 1) ||
      !pair("blue", 2) || !pair("alpha", 3) || v["accum"].size() != 4)
    return false;
  f.flags = unsigned(flags);
  for (int i = 0; i < 4; ++i) f.accum[i] = v["accum"][i];
  return true;
}

// lowBitMask(4) is (1 << 4) - 1 = 15. Counts of 32 and above are answered apart because shifting a
// 32-bit value by 32 is undefined.
uint32_t lowBitMask(int n) { return n <= 0 ? 0 : n >= 32 ? ~0u : (1u << n) - 1; }

constexpr unsigned kDoubleBuffer = 0x1, kStereo = 0x2;  // pixel-format flags

// Answers that follow the pixel format: on our stack they must be what the format's
// record gives (from the reference's answer where the format only cuts it), whatever
// the reference's own buffers answer.
struct Visual {
  const char* name;
  const char* reason;
  // The reference argument is the number parsed from the reference's line; only the stencil masks
  // and the stencil reference use it.
  double (*expect)(const Format& f, double reference);
};

constexpr Visual kVisual[] = {
    {"GL_RGBA_MODE", "the RGBA flag", [](const Format& f, double) { return double(f.rgba != 0); }},
    {"GL_INDEX_MODE", "not the RGBA flag", [](const Format& f, double) { return double(f.rgba == 0); }},
    {"GL_DOUBLEBUFFER", "the double-buffer flag (the reference has one offscreen buffer)",
     [](const Format& f, double) { return double((f.flags & kDoubleBuffer) != 0); }},
    {"GL_STEREO", "the stereo flag", [](const Format& f, double) { return double((f.flags & kStereo) != 0); }},
    {"GL_AUX_BUFFERS", "the auxiliary buffers", [](const Format& f, double) { return double(f.aux); }},
    {"GL_INDEX_BITS", "the colour bits, in an RGBA format too", [](const Format& f, double) { return double(f.colour); }},
    {"GL_RED_BITS", "the red bits", [](const Format& f, double) { return double(f.bits[0]); }},
    {"GL_GREEN_BITS", "the green bits", [](const Format& f, double) { return double(f.bits[1]); }},
    {"GL_BLUE_BITS", "the blue bits", [](const Format& f, double) { return double(f.bits[2]); }},
    {"GL_ALPHA_BITS", "the alpha bits (none in the board's first format)",
     [](const Format& f, double) { return double(f.bits[3]); }},
    {"GL_DEPTH_BITS", "the depth bits", [](const Format& f, double) { return double(f.depth); }},
    {"GL_STENCIL_BITS", "the stencil bits (4 on the board)", [](const Format& f, double) { return double(f.stencil); }},
    {"GL_ACCUM_RED_BITS", "the accumulation bits", [](const Format& f, double) { return double(f.accum[0]); }},
    {"GL_ACCUM_GREEN_BITS", "the accumulation bits", [](const Format& f, double) { return double(f.accum[1]); }},
    {"GL_ACCUM_BLUE_BITS", "the accumulation bits", [](const Format& f, double) { return double(f.accum[2]); }},
    {"GL_ACCUM_ALPHA_BITS", "the accumulation bits", [](const Format& f, double) { return double(f.accum[3]); }},
    {"GL_DRAW_BUFFER", "the buffer of the format, kept as 0x402 when double-buffered (the script never sets it)",
     [](const Format& f, double) { return double((f.flags & kDoubleBuffer) ? 0x402 : 0x400); }},
    {"GL_READ_BUFFER", "the buffer of the format, kept as 0x402 when double-buffered (the script never sets it)",
     [](const Format& f, double) { return double((f.flags & kDoubleBuffer) ? 0x402 : 0x400); }},
    {"GL_INDEX_WRITEMASK", "index write masks in board bits: the red mask, else the colour bits' mask",
     [](const Format& f, double) {
       // With 8 red bits at shift 16 this is 0xFF << 16 = 0xFF0000; with no red bits and 8 colour
       // bits it is 0xFF.
       return double(f.bits[0] ? lowBitMask(f.bits[0]) << f.shifts[0] : lowBitMask(f.colour));
     }},
    {"GL_STENCIL_VALUE_MASK", "stencil masks cut to the stencil bits",
     [](const Format& f, double r) { return double(uint32_t(int64_t(r)) & lowBitMask(f.stencil)); }},
    {"GL_STENCIL_WRITEMASK", "stencil masks cut to the stencil bits",
     [](const Format& f, double r) { return double(uint32_t(int64_t(r)) & lowBitMask(f.stencil)); }},
    {"GL_STENCIL_REF", "the stencil reference cut to the stencil bits",
     [](const Format& f, double r) { return double(uint32_t(int64_t(r)) & lowBitMask(f.stencil)); }},
};

// Finds the format row for a "get" line and returns null for any other line, such as a phase line.
// The pointer goes into kVisual itself, so the test can use it as a map key for that row.
const Visual* visual(const std::string& line, const std::string& name) {
  if (line.rfind("get ", 0) != 0) return nullptr;
  for (const Visual& v : kVisual)
    if (name == v.name) return &v;
  return nullptr;
}

// The line our stack must print for a visual answer: the reference's line with its
// one value replaced.
std::string visualLine(const Visual& v, const Format& f, const std::string& ref) {
  std::istringstream in(ref);
  std::string get, name, value;
  in >> get >> name >> value;
  char b[64];
  // The value is rounded to float first and printed with nine significant digits, enough to tell
  // any two floats apart. A mask of 0xFFFFFFFF thus becomes 4.2949673e+09, and not its exact
  // integer.
  std::snprintf(b, sizeof b, "%.9g", double(float(v.expect(f, std::strtod(value.c_str(), nullptr)))));
  // An error suffix is carried over from the reference with its line end; without one the line end
  // is added here, since run() keeps it on every line.
  size_t error = ref.find(" error ");
  return get + " " + name + " " + b + (error == std::string::npos ? "\n" : ref.substr(error));
}

// Returns the program's output with the line ends kept. A pipe that cannot be opened gives an
// empty list, which the test refuses. A line longer than 1023 characters would come back as
// several entries.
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
  // Without a second space the rest of the line is taken, line end included, so a "phase x" line
  // yields "x" plus its newline.
  size_t a = line.find(' ');
  if (a == std::string::npos) return line;
  size_t b = line.find(' ', a + 1);
  return line.substr(a + 1, b == std::string::npos ? std::string::npos : b - a - 1);
}

// The phase argument is the whole phase line as printed, newline included, so a row's bare phase
// name is built up to that form before comparing.
const Listed* listed(const std::string& phase, const std::string& name) {
  for (const Listed& l : kListed)
    if (name == l.name && (!l.phase || phase == std::string("phase ") + l.phase + "\n")) return &l;
  return nullptr;
}

// Vectors and matrices that pass through a transformation may differ by a few ulps.
bool transformed(const std::string& line) {
  // The trailing spaces matter: "_MATRIX " matches GL_MODELVIEW_MATRIX followed by values, but not
  // GL_MATRIX_MODE.
  for (const char* k : {"clipplane ", "_MATRIX ", "GL_EYE_PLANE ", "GL_POSITION ", "GL_SPOT_DIRECTION "})
    if (line.find(k) != std::string::npos) return true;
  return false;
}

// Counts the representable floats between two values by mapping their bits to integers that rise
// with the value. Negative floats are mirrored below zero, so -0.0 and 0.0 both map to 0 and the
// smallest values on either side of zero are 2 apart. The 64-bit type keeps the difference from
// overflowing.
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
    // One line having more words than the other is a difference, however close the shared words
    // are.
    if (ga != gb) return false;
    if (!ga) return true;
    if (x == y) continue;
    char* ex = nullptr;
    char* ey = nullptr;
    float fx = std::strtof(x.c_str(), &ex), fy = std::strtof(y.c_str(), &ey);
    // Unequal words must both be numbers to their last character; a differing name or error word
    // stops the parse early and is refused.
    if (*ex || *ey || ulps(fx, fy) > 4) return false;
  }
}

TEST(GlState, OurStackAnswersAsTheReferenceButForTheListedRows) {
  std::vector<std::string> ours = run(GLSTATE_OURS), ref = run(GLSTATE_REFERENCE);
  ASSERT_FALSE(ref.empty());
  // Equal lengths are needed before the loop, which indexes both lists with the same i.
  ASSERT_EQ(ours.size(), ref.size());
  Format format;
  ASSERT_TRUE(parseFormat(ours[0], format)) << ours[0];
  ASSERT_EQ(ref[0].rfind("pixelformat ", 0), 0u) << ref[0];
  std::map<const Listed*, bool> seen;
  std::map<const Visual*, bool> checked;
  std::string phase;
  for (size_t i = 1; i < ref.size(); ++i) {
    if (ref[i].rfind("phase ", 0) == 0) phase = ref[i];
    std::string name = nameOf(ref[i]);
    // Differing names mean the two outputs are out of step, so the test stops instead of reporting
    // every later line.
    ASSERT_EQ(nameOf(ours[i]), name) << "line " << i;
    // This comes before the equality test: a format row must give the format's answer even where
    // our line happens to equal the reference.
    if (const Visual* v = visual(ref[i], name)) {
      checked[v] = true;
      EXPECT_EQ(ours[i], visualLine(*v, format, ref[i])) << phase << v->reason;
      continue;
    }
    if (ours[i] == ref[i]) continue;
    if (transformed(ref[i]) && closeEnough(ours[i], ref[i])) continue;
    if (const Listed* l = listed(phase, name)) {
      // Marked only when the line really differs, which is what lets the check after the loop find
      // stale rows.
      seen[l] = true;
      continue;
    }
    ADD_FAILURE() << phase << "ours " << ours[i] << "reference " << ref[i];
  }
  // A listed row that no longer differs is a stale row.
  for (const Listed& l : kListed) EXPECT_TRUE(seen[&l]) << l.name << " no longer differs";
  for (const Visual& v : kVisual) EXPECT_TRUE(checked[&v]) << v.name << " is no longer printed";
}

}  // namespace
