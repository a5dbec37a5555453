// Writes the fuzz target's seeds from the API table and the escape's sub-commands:
// one render half per render request at its minimum length, one single half per
// single request, a large command, every sub-command with a handle, the malformed
// rows, and sequences: the device's life cycle around drawing, hostile viewports and
// vertices, nested lists, user clip planes after edge flags.
// With a second directory it also writes there the sequences that trip faults known
// at the time of writing (deeply nested lists).
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "escape_fuzz.h"
#include "malformed_rows.h"
#include "glproto/glapi.h"
#include "glproto/glcmd.h"

using namespace glproto;

namespace {

std::vector<uint8_t> emptyHalf(uint32_t used) {
  std::vector<uint8_t> half(kHalfHeaderBytes + used, 0);
  GLHalfHeader hh{};
  hh.limit = kStandardLimit;
  hh.dataStart = kHalfHeaderBytes;
  hh.writeOffset = kHalfHeaderBytes + used;
  std::memcpy(half.data(), &hh, sizeof hh);
  return half;
}

uint32_t bits(float f) {
  uint32_t u;
  std::memcpy(&u, &f, 4);
  return u;
}

// One input: steps appended in order.
struct Seed {
  std::vector<uint8_t> bytes;
  void step(const FuzzHeader& h, const std::vector<uint8_t>& half, uint8_t action = kFuzzEscape) {
    FuzzStep s{h, uint16_t(half.size()), action, 0};
    const auto* p = reinterpret_cast<const uint8_t*>(&s);
    bytes.insert(bytes.end(), p, p + sizeof s);
    bytes.insert(bytes.end(), half.begin(), half.end());
  }
  void action(uint8_t a) { step(FuzzHeader{}, {}, a); }
  // Render commands, one half.
  struct Cmd {
    uint16_t opcode;
    std::vector<uint32_t> body;
  };
  void render(const std::vector<Cmd>& cmds) {
    std::vector<uint8_t> c;
    for (const Cmd& k : cmds) {
      uint16_t l = uint16_t(4 + 4 * k.body.size());
      size_t at = c.size();
      c.resize(at + l);
      std::memcpy(c.data() + at, &l, 2);
      std::memcpy(c.data() + at + 2, &k.opcode, 2);
      if (!k.body.empty()) std::memcpy(c.data() + at + 4, k.body.data(), 4 * k.body.size());
    }
    std::vector<uint8_t> half = emptyHalf(uint32_t(c.size()));
    std::memcpy(half.data() + kHalfHeaderBytes, c.data(), c.size());
    step(FuzzHeader{GLCMD_RENDER_QUEUED, 3, 0, {0, 0, 0}, 0}, half);
  }
  void single(uint8_t opcode, const std::vector<uint32_t>& args = {}) {
    std::vector<uint8_t> half = emptyHalf(8 + 4 * uint32_t(args.size()));
    half[kHalfHeaderBytes + 1] = opcode;
    if (!args.empty()) std::memcpy(half.data() + kHalfHeaderBytes + 8, args.data(), 4 * args.size());
    step(FuzzHeader{GLCMD_SINGLE, 3, 0, {0, 0, 0}, 0}, half);
  }
};

constexpr uint16_t kCallList = 1, kBegin = 4, kEdgeFlag = 22, kEnd = 23, kVertex2f = 66, kClipPlane = 77,
                   kPolygonMode = 101, kClear = 127, kEnable = 139, kViewport = 191;
constexpr uint8_t kNewList = 101, kEndList = 102, kFinish = 108;
constexpr uint32_t kCompile = 0x1300, kColorBit = 0x4000, kClipPlane0 = 0x3000, kFrontAndBack = 0x0408,
                   kLine = 0x1B01, kTriangles = 4, kPolygon = 9;

std::vector<Seed::Cmd> triangles(float hx, float hy, uint32_t mode, int n) {
  std::vector<Seed::Cmd> c = {{kBegin, {mode}}};
  for (int i = 0; i < n; ++i) {
    float x = i % 3 == 0 ? hx : 0.5f - 0.01f * float(i), y = i % 3 == 0 ? hy : (i % 3 == 1 ? -0.5f : 0.5f);
    c.push_back({kVertex2f, {bits(x), bits(y)}});
  }
  c.push_back({kEnd, {}});
  return c;
}

std::vector<uint32_t> planeBody(double a, double b, double c, double d, uint32_t plane) {
  std::vector<uint32_t> w(9);
  const double p[4] = {a, b, c, d};
  std::memcpy(w.data(), p, 32);
  w[8] = plane;
  return w;
}

// List i calls list i - 1 twice: 2^depth calls.
void nestedLists(Seed& s, uint32_t depth) {
  for (uint32_t i = 1; i <= depth; ++i) {
    s.single(kNewList, {i, kCompile});
    if (i == 1)
      s.render(triangles(0.1f, 0.1f, kTriangles, 3));
    else
      s.render({{kCallList, {i - 1}}, {kCallList, {i - 1}}});
    s.single(kEndList);
  }
  s.render({{kCallList, {depth}}});
  s.single(kFinish);
}

int n = 0;
void write(const std::string& dir, const Seed& s) {
  std::string path = dir + "/seed" + std::to_string(n++);
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return;
  std::fwrite(s.bytes.data(), 1, s.bytes.size(), f);
  std::fclose(f);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  std::string dir = argv[1];
  for (const ApiEntry& e : kApi) {
    bool single = e.kind != ApiKind::Render;
    uint32_t len = e.fixedBytes;
    std::vector<uint8_t> half = emptyHalf(len);
    uint8_t* cmd = half.data() + kHalfHeaderBytes;
    if (single) {
      cmd[1] = uint8_t(e.opcode);
    } else {
      uint16_t l = uint16_t(len), op = e.opcode;
      std::memcpy(cmd, &l, 2);
      std::memcpy(cmd + 2, &op, 2);
    }
    Seed s;
    s.step(FuzzHeader{uint8_t(single ? GLCMD_SINGLE : GLCMD_RENDER_QUEUED), 3, 0, {0, 0, 0}, 0}, half);
    write(dir, s);
  }
  {
    std::vector<uint8_t> large = emptyHalf(16);
    uint32_t L = 16, op = 2;
    std::memcpy(large.data() + 64, &L, 4);
    std::memcpy(large.data() + 68, &op, 4);
    Seed s;
    s.step(FuzzHeader{GLCMD_RENDER_LARGE, 7, 0, {0, 0, 0}, 5}, large);
    write(dir, s);
  }
  // The malformed primitive and list rows, each row's commands as one render half.
  for (const malformed::Row& row : malformed::kRows) {
    Seed s;
    std::vector<Seed::Cmd> cmds;
    for (const malformed::Command& c : row.commands) cmds.push_back({c.opcode, c.body});
    s.render(cmds);
    write(dir, s);
  }
  for (uint32_t sub = 0; sub <= 20; ++sub) {
    Seed s;
    s.step(FuzzHeader{uint8_t(sub), 1, 0, {1, 1, 1}, 0}, emptyHalf(0));
    write(dir, s);
  }
  // The device's life cycle with a bound context and a live window, drawing around it.
  for (uint8_t a : {kFuzzSurfaceCycle, kFuzzSameDepth, kFuzzOtherDepth}) {
    Seed s;
    s.render({{kClear, {kColorBit}}});
    s.action(a);
    s.render({{kClear, {kColorBit}}});
    s.render(triangles(0.2f, 0.3f, kTriangles, 3));
    if (a == kFuzzOtherDepth) s.action(kFuzzBackToStart);
    s.single(kFinish);
    write(dir, s);
  }
  // Hostile viewports and vertices.
  constexpr float kNaN = std::numeric_limits<float>::quiet_NaN(), kInf = std::numeric_limits<float>::infinity();
  const int32_t kMax = std::numeric_limits<int32_t>::max();
  const int32_t viewports[][4] = {{0, 0, kMax, kMax}, {kMax, kMax, 2048, 2048}, {-5, -7, 4000, 300}};
  const float vertices[][2] = {{kNaN, kNaN}, {kInf, -kInf}, {3e38f, -3e38f}};
  for (const auto& v : viewports)
    for (const auto& p : vertices) {
      Seed s;
      std::vector<Seed::Cmd> c = {{kViewport, {uint32_t(v[0]), uint32_t(v[1]), uint32_t(v[2]), uint32_t(v[3])}}};
      for (const Seed::Cmd& k : triangles(p[0], p[1], kTriangles, 6)) c.push_back(k);
      for (const Seed::Cmd& k : triangles(p[0], p[1], kPolygon, 5)) c.push_back(k);
      s.render(c);
      s.single(kFinish);
      write(dir, s);
    }
  // Nested lists, shallow.
  {
    Seed s;
    nestedLists(s, 6);
    write(dir, s);
  }
  // A user clip plane; a primitive with edge flags, then long ones without.
  for (uint32_t mode : {kTriangles, kPolygon}) {
    Seed s;
    s.render({{kClipPlane, planeBody(1, 0, 0, 0, kClipPlane0)}, {kEnable, {kClipPlane0}},
              {kPolygonMode, {kFrontAndBack, kLine}}, {kBegin, {kTriangles}}, {kEdgeFlag, {0}},
              {kVertex2f, {bits(-0.5f), bits(-0.5f)}}, {kVertex2f, {bits(0.5f), bits(-0.5f)}},
              {kVertex2f, {bits(0.5f), bits(0.5f)}}, {kEnd, {}}});
    s.single(kFinish);
    s.render(triangles(-0.7f, 0.2f, mode, 300));
    s.single(kFinish);
    write(dir, s);
  }
  std::printf("%d seeds\n", n);
  if (argc >= 3) {
    // Deeply nested lists: 2^20 calls.
    Seed s;
    nestedLists(s, 20);
    write(argv[2], s);
    std::printf("1 seed of known faults\n");
  }
  return 0;
}
