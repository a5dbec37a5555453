// The picking and feedback program on our stack against the same program on Mesa's
// offscreen library: hit records and token streams must match but for the kept
// differences listed here, each with its reason.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The differences this stack keeps. Each row names what it covers; a row that no
// longer applies anywhere is stale.
enum Kept {
  kHitDepth,
  kWholePixels,
  kLineReset,
  kPolygonRecords,
  kSelectOverflow,
  kUnfilledOrder
};

struct KeptRow {
  // The key under which Comparison::used records that the difference occurred. The test fails for
  // a row that no section sets.
  Kept row;
  const char* reason;
};

// A row here only documents a difference. The tolerance itself lives in the Comparison method that
// sets used for that row, so adding or removing a row means changing both places.
constexpr KeptRow kKept[] = {
    {kHitDepth, "hit depths are trunc(window z) << 8 with the range ending 16 units short of the far value: "
                "within 18 << 8 of the reference's"},
    {kWholePixels, "feedback x and y are whole pixels: within one pixel of the reference's"},
    {kLineReset, "no GL_LINE_RESET_TOKEN: the reference's reset tokens read as GL_LINE_TOKEN"},
    {kPolygonRecords,
     "one record per GL polygon and quad, where the reference gives triangles: ours split into the fan "
     "(v[k], v[k+1], v[last]) and each triangle compared as a set of vertices; the record counts follow"},
    {kSelectOverflow, "an overflowing select buffer returns the negated hit count, the reference -1"},
    {kUnfilledOrder,
     "polygons drawn as lines or points go back from their first vertex, the reference's from the last: "
     "the records of the scenes below compared as a set"},
};

// The scenes of polygons drawn as lines or points.
constexpr const char* kUnfilledScenes[] = {"feedback linetriangle", "feedback linestrip",
                                          "feedback pointpolygon", "feedback backlines"};

// Scenes our stack still answers wrongly or not yet; each must keep differing until it
// is mended.
struct OpenRow {
  // Matched as a prefix, so "feedback line" would cover both "feedback linetriangle" and "feedback
  // linestrip".
  const char* section;  // a section header's leading words
  const char* fault;
};

// While this is empty, open() returns null for every section and each failure is reported.
constexpr std::array<OpenRow, 0> kOpen{};

// If the program cannot be started the result is empty. The test's checks on the number of
// sections turn that into a failure.
std::vector<std::string> run(const char* program) {
  std::vector<std::string> lines;
  FILE* f = popen(program, "r");
  if (!f) return lines;
  char buf[1024];
  while (fgets(buf, sizeof buf, f)) {
    std::string s(buf);
    // The last line may end without a newline, so it is tested for before being removed.
    if (!s.empty() && s.back() == '\n') s.pop_back();
    lines.push_back(s);
  }
  pclose(f);
  return lines;
}

std::vector<std::string> words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> w;
  std::string s;
  while (in >> s) w.push_back(s);
  return w;
}

// Searching backwards from position 0 can match only at the very start, so the rest of the string
// is not scanned.
bool startsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// A record: its token or hit line and the vertices that follow it.
struct Record {
  std::string line;
  std::vector<std::vector<double>> vertices;
};

struct Section {
  std::string header;
  std::vector<Record> records;
};

// A header line opens a section, a vertex line joins the latest record, and any other line starts
// a new record.
std::vector<Section> sections(const std::vector<std::string>& lines) {
  std::vector<Section> out;
  for (const std::string& l : lines) {
    if (startsWith(l, "select ") || startsWith(l, "feedback ")) {
      out.push_back({l, {}});
    } else if (out.empty()) {
      // Output ahead of the first header goes into a section with an empty header, so it is still
      // compared instead of being dropped.
      out.push_back({"", {}});
      out.back().records.push_back({l, {}});
    } else if (startsWith(l, "vertex ") && !out.back().records.empty()) {
      std::vector<double> v;
      std::vector<std::string> w = words(l);
      // Word 0 is "vertex" itself; the numbers start at 1.
      for (size_t i = 1; i < w.size(); ++i) v.push_back(std::strtod(w[i].c_str(), nullptr));
      out.back().records.back().vertices.push_back(v);
    } else {
      out.back().records.push_back({l, {}});
    }
  }
  return out;
}

// The section's name: its header up to the count or result.
std::string sectionName(const std::string& header) {
  // Leaving out the counts lets two sections pair up by name even when their results differ;
  // Comparison::header() judges those.
  std::string name;
  for (const std::string& w : words(header)) {
    if (w == "hits" || w == "count" || w == "returns") break;
    name += (name.empty() ? "" : " ") + w;
  }
  return name;
}

// Failures are collected so that the caller can discard them, for an open scene or for a trial
// match between two records. used tells which kept differences were needed along the way.
class Comparison {
 public:
  std::map<Kept, bool> used;
  std::vector<std::string> failures;

  // Our section against the reference's; a failure is noted, not reported.
  void section(const Section& ours, const Section& ref) {
    header(ours.header, ref.header);
    // Our polygons are split before the sizes are compared, since one quad of ours stands for two
    // triangles of the reference.
    std::vector<Record> a = normalise(ours.records), b = ref.records;
    for (Record& r : b)
      if (r.line == "token LINE_RESET") {
        r.line = "token LINE";
        used[kLineReset] = true;
      }
    if (a.size() != b.size()) {
      fail("records: ours " + std::to_string(a.size()) + ", reference " + std::to_string(b.size()));
      // With unequal counts, pairing by index would only add misleading failures after the first
      // gap.
      return;
    }
    if (!unfilled(ours.header)) {
      for (size_t i = 0; i < a.size(); ++i) record(a[i], b[i]);
      return;
    }
    // Each reference record can be taken once, so a record we emit twice needs two equals in the
    // reference.
    std::vector<bool> taken(b.size());
    for (size_t i = 0; i < a.size(); ++i) {
      bool found = false;
      for (size_t j = 0; j < b.size() && !found; ++j) {
        if (taken[j]) continue;
        // A fresh object for each candidate keeps the failures of a mismatch, and the rows it
        // touched, out of this comparison. Only the rows of the accepted match are merged.
        Comparison one;
        one.record(a[i], b[j]);
        if (one.failures.empty()) {
          found = taken[j] = true;
          if (j != i) used[kUnfilledOrder] = true;
          for (auto [row, on] : one.used) used[row] = used[row] || on;
        }
      }
      if (!found) fail(a[i].line + ": our record " + std::to_string(i) + " has no match in the reference's");
    }
  }

 private:
  void fail(const std::string& what) { failures.push_back(what); }

  static bool unfilled(const std::string& header) {
    for (const char* scene : kUnfilledScenes)
      if (startsWith(header, scene)) return true;
    return false;
  }

  void header(const std::string& ours, const std::string& ref) {
    if (ours == ref) return;
    std::vector<std::string> a = words(ours), b = words(ref);
    if (a.size() != b.size()) return fail("ours " + ours + "\nreference " + ref);
    for (size_t i = 0; i < a.size(); ++i) {
      if (a[i] == b[i]) continue;
      // A differing count is accepted whatever its value, because section() compares the number of
      // records after the polygons are split.
      bool count = i > 0 && a[i - 1] == "count";
      // Ours -3 against -1 passes as an overflow; ours 3 against -1 fails, since a positive result
      // means we saw no overflow.
      bool overflow = i > 0 && a[i - 1] == "returns" && a[0] == "select" && b[i] == "-1" &&
                      std::atoi(a[i].c_str()) < -1;
      if (count) used[kPolygonRecords] = true;
      else if (overflow) used[kSelectOverflow] = true;
      else return fail("ours " + ours + "\nreference " + ref);
    }
  }

  // Our polygons of more than three vertices as the fan triangles the reference gives.
  std::vector<Record> normalise(const std::vector<Record>& in) {
    std::vector<Record> out;
    for (const Record& r : in) {
      size_t n = r.vertices.size();
      if (!startsWith(r.line, "token POLYGON") || n <= 3) {
        out.push_back(r);
        continue;
      }
      used[kPolygonRecords] = true;
      // Five vertices give three triangles, (0,1,4), (1,2,4) and (2,3,4); a quad gives (0,1,3) and
      // (1,2,3).
      for (size_t k = 0; k + 2 < n; ++k)
        out.push_back({"token POLYGON 3", {r.vertices[k], r.vertices[k + 1], r.vertices[n - 1]}});
    }
    return out;
  }

  void record(const Record& a, const Record& b) {
    if (startsWith(a.line, "hit ") && startsWith(b.line, "hit ")) return hit(a.line, b.line);
    // A hit paired with a token also ends here, as their lines differ.
    if (a.line != b.line || a.vertices.size() != b.vertices.size())
      return fail("ours " + a.line + ", reference " + b.line);
    bool set = startsWith(a.line, "token POLYGON");
    std::vector<bool> taken(b.vertices.size());
    for (size_t i = 0; i < a.vertices.size(); ++i) {
      bool found = false;
      // For a polygon every reference vertex not yet taken is a candidate, so starting vertex and
      // winding are not compared. For other tokens the range is just j = i, which keeps the order
      // strict.
      for (size_t j = set ? 0 : i; j < (set ? b.vertices.size() : i + 1) && !found; ++j)
        if (!taken[j] && vertex(a.vertices[i], b.vertices[j])) found = taken[j] = true;
      if (!found) return fail(a.line + ": our vertex " + std::to_string(i) + " has no match in the reference's");
    }
  }

  // x and y within a pixel, the rest within 1e-5 relative.
  bool vertex(const std::vector<double>& a, const std::vector<double>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
      double d = std::fabs(a[i] - b[i]);
      if (i < 2) {
        // Ours 12 against 12.75 passes, 13 against 12 fails, and 12.5 fails against anything
        // because ours must be whole.
        if (d >= 1.0 || a[i] != std::floor(a[i])) return false;
        if (d != 0) used[kWholePixels] = true;
      } else if (d > 1e-5 * std::fabs(b[i]) && d > 1e-6) {
        return false;
      }
    }
    return true;
  }

  // "hit n depth zmin zmax names ...": names exact, depths within the quantisation.
  void hit(const std::string& ours, const std::string& ref) {
    std::vector<std::string> a = words(ours), b = words(ref);
    // Six words are the five fields up to zmax and the word "names", so a hit with an empty name
    // stack still qualifies.
    if (a.size() != b.size() || a.size() < 6) return fail("ours " + ours + ", reference " + ref);
    for (size_t i = 0; i < a.size(); ++i) {
      if (i == 3 || i == 4) {
        // Depths are parsed as 64-bit values, as an unsigned 32-bit depth can exceed the range of
        // int.
        long long d = std::llabs(std::atoll(a[i].c_str()) - std::atoll(b[i].c_str()));
        // The limit is 4608: a difference of exactly that passes, 4609 fails.
        if (d > (18ll << 8)) return fail("depth: ours " + ours + ", reference " + ref);
        if (d) used[kHitDepth] = true;
      } else if (a[i] != b[i]) {
        return fail("ours " + ours + ", reference " + ref);
      }
    }
  }
};

// The first matching row wins. The pointer returned serves as the key in the test's stillOpen map,
// so it must point into kOpen and not at a copy.
const OpenRow* open(const std::string& name) {
  for (const OpenRow& o : kOpen)
    if (startsWith(name, o.section)) return &o;
  return nullptr;
}

TEST(GlPick, HitsAndFeedbackMatchTheReferenceButForTheKeptRows) {
  std::vector<Section> ours = sections(run(GLPICK_OURS)), ref = sections(run(GLPICK_REFERENCE));
  ASSERT_FALSE(ref.empty());
  ASSERT_EQ(ours.size(), ref.size());
  Comparison all;
  std::map<const OpenRow*, bool> stillOpen;
  for (size_t i = 0; i < ref.size(); ++i) {
    std::string name = sectionName(ref[i].header);
    // Sections are paired by position, so a differing name means the outputs are out of step and
    // later comparisons would be meaningless.
    ASSERT_EQ(sectionName(ours[i].header), name) << "section " << i;
    Comparison one;
    one.section(ours[i], ref[i]);
    if (const OpenRow* o = open(name)) {
      if (!one.failures.empty()) stillOpen[o] = true;
      // An open scene's failures are not reported, and its used rows do not count towards keeping
      // a kept row alive.
      continue;
    }
    for (const std::string& f : one.failures) ADD_FAILURE() << name << ": " << f;
    for (auto [row, on] : one.used) all.used[row] = all.used[row] || on;
  }
  for (const KeptRow& k : kKept) EXPECT_TRUE(all.used[k.row]) << k.reason << ": no longer differs";
  // One differing section is enough to keep a row open. A row whose prefix matches no section
  // fails here too.
  for (const OpenRow& o : kOpen) EXPECT_TRUE(stillOpen[&o]) << o.section << ": " << o.fault << " is mended";
}

}  // namespace
