// Writes the fuzz target's seeds from the API table and the escape's sub-commands:
// one render half per render request at its minimum length, one single half per
// single request, a large command, and every sub-command with a handle.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "escape_fuzz.h"
#include "malformed_rows.h"
#include "glproto/glapi.h"
#include "glproto/glcmd.h"

using namespace glproto;

namespace {

void write(const std::string& dir, int n, const FuzzHeader& h, const std::vector<uint8_t>& half) {
  std::string path = dir + "/seed" + std::to_string(n);
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return;
  std::fwrite(&h, sizeof h, 1, f);
  std::fwrite(half.data(), 1, half.size(), f);
  std::fclose(f);
}

std::vector<uint8_t> emptyHalf(uint32_t used) {
  std::vector<uint8_t> half(kHalfHeaderBytes + used, 0);
  GLHalfHeader hh{};
  hh.limit = kStandardLimit;
  hh.dataStart = kHalfHeaderBytes;
  hh.writeOffset = kHalfHeaderBytes + used;
  std::memcpy(half.data(), &hh, sizeof hh);
  return half;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  std::string dir = argv[1];
  int n = 0;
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
    FuzzHeader h{uint8_t(single ? GLCMD_SINGLE : GLCMD_RENDER_QUEUED), 3, 0, {0, 0, 0}, 0};
    write(dir, n++, h, half);
  }
  std::vector<uint8_t> large = emptyHalf(16);
  uint32_t L = 16, op = 2;
  std::memcpy(large.data() + 64, &L, 4);
  std::memcpy(large.data() + 68, &op, 4);
  write(dir, n++, FuzzHeader{GLCMD_RENDER_LARGE, 7, 0, {0, 0, 0}, 5}, large);
  // The malformed primitive and list rows, each row's commands as one render half.
  for (const malformed::Row& row : malformed::kRows) {
    std::vector<uint8_t> cmds;
    for (const malformed::Command& c : row.commands) {
      uint16_t l = uint16_t(4 + 4 * c.body.size()), op = c.opcode;
      size_t at = cmds.size();
      cmds.resize(at + l);
      std::memcpy(cmds.data() + at, &l, 2);
      std::memcpy(cmds.data() + at + 2, &op, 2);
      if (!c.body.empty()) std::memcpy(cmds.data() + at + 4, c.body.data(), 4 * c.body.size());
    }
    std::vector<uint8_t> half = emptyHalf(uint32_t(cmds.size()));
    std::memcpy(half.data() + kHalfHeaderBytes, cmds.data(), cmds.size());
    write(dir, n++, FuzzHeader{GLCMD_RENDER_QUEUED, 3, 0, {0, 0, 0}, 0}, half);
  }
  for (uint32_t sub = 0; sub <= 20; ++sub) write(dir, n++, FuzzHeader{uint8_t(sub), 1, 0, {1, 1, 1}, 0}, emptyHalf(0));
  std::printf("%d seeds\n", n);
  return 0;
}
