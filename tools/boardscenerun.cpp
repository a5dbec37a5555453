// qxrun --board-scene: every row of the board scene drawn through the rendering core onto
// the emulated board; prints each row's packets and saves the rows as one image.
#include "boardscenerun.h"

#include <cstdio>
#include <filesystem>
#include <vector>

#include "boardscene.h"
#include "png.h"

// Draws the rows one after another on a single rig, dumps the packet words of each, and tiles the
// colour planes four across into one picture. A row that fails is counted but still copied into
// its tile, so one bad row does not stop the rest. The status is 0 only when no row failed and the
// file could be written.
int runBoardScene(const std::string& out) {
  using namespace boardscene;
  const std::vector<Row>& rows = boardscene::rows();
  constexpr int kColumns = 4;
  // Rounds up so that a partly filled last line keeps its space: 5 rows give 8 / 4 = 2 lines.
  const int gridRows = int(rows.size() + kColumns - 1) / kColumns;
  const int width = kColumns * kWidth, height = gridRows * kHeight;
  std::vector<uint32_t> image(size_t(width) * height, 0);
  Rig rig;
  int failed = 0;
  for (size_t i = 0; i < rows.size(); ++i) {
    std::vector<uint32_t> packets;
    std::string error;
    const bool ok = rig.draw(rows[i], &packets, &error);
    std::printf("%s: %zu words\n", rows[i].name, packets.size());
    for (size_t k = 0; k < packets.size(); ++k)
      std::printf("%s%08x", k % 8 == 0 ? (k ? "\n  " : "  ") : " ", packets[k]);
    std::printf("\n");
    if (!ok) {
      std::fprintf(stderr, "qxrun: %s: %s", rows[i].name, error.c_str());
      ++failed;
    }
    // Read before the next draw replaces the planes; row 5 lands at ox 256, oy 128.
    const std::vector<uint32_t> c = rig.colour();
    const int ox = int(i % kColumns) * kWidth, oy = int(i / kColumns) * kHeight;
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) image[size_t(oy + y) * width + ox + x] = c[size_t(y) * kWidth + x];
  }
  const std::filesystem::path path(out);
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  if (!writePng(out, unsigned(width), unsigned(height), image)) {
    std::fprintf(stderr, "qxrun: cannot write %s\n", out.c_str());
    return 1;
  }
  std::printf("qxrun: %zu scene rows drawn, %d with board errors; image saved to %s\n", rows.size(), failed,
              out.c_str());
  return failed == 0 ? 0 : 1;
}
