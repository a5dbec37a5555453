// The board's pixel unit: Mpixels/s of the reference interpreter and of the compiled
// executor, on one thread and on all, for a depth-tested shading program and a
// depth-tested blending program over small rectangles and over large items spread
// across the screen's tiles.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <thread>
#include <vector>

#include "board/board.h"
#include "hw/qxpacket.h"
#include "hw/qxregs.h"

namespace {

using namespace qxhw;
using Words = std::vector<uint32_t>;

constexpr int WIDTH = 1024, HEIGHT = 768;
constexpr uint32_t COLOUR = 0x0000, DEPTH = 0x0001;
// rgb0 per item (colour), rgb1 per packet (intensity or alpha), z0 per item (depth),
// z1 per packet (ambient colour or channel mask).
constexpr uint32_t SOURCES = SRC_ITEM | SRC_PACKET << 2 | SRC_ITEM << 4 | SRC_PACKET << 6;
constexpr uint32_t GATES = UI_CLIP | UI_COND;

// Depth test and shade: where the item's depth is below the stored depth, store the
// depth and the colour times the intensity plus the ambient colour.
const Words SHADE = {
    makeInstruction(UOP_LESS, QXU_zero, QXU_pix1, QXU_z0, GATES),   // condition: z0 < depth
    makeInstruction(UOP_MOVE, QXU_pix1, 0, QXU_z0, GATES),          // depth = z0
    makeInstruction(UOP_MUL, QXU_pr0, QXU_rgb1, QXU_rgb0),          // pr0 = colour x intensity
    makeInstruction(UOP_ADD, QXU_pr0, QXU_z1, QXU_pr0),             // pr0 += ambient
    makeInstruction(UOP_MOVE, QXU_pix0, 0, QXU_pr0, GATES),         // colour = pr0
};
// Depth test and blend: where the depth test passes, store the depth and
// colour x alpha + destination x (1 - alpha), alpha replicated in every channel.
const Words BLEND = {
    makeInstruction(UOP_LESS, QXU_zero, QXU_pix1, QXU_z0, GATES),   // condition: z0 < depth
    makeInstruction(UOP_MOVE, QXU_pix1, 0, QXU_z0, GATES),          // depth = z0
    makeInstruction(UOP_MUL, QXU_pr0, QXU_rgb1, QXU_rgb0),          // pr0 = colour x alpha
    makeInstruction(UOP_XOR, QXU_pr1, QXU_ones, QXU_rgb1),          // pr1 = 1 - alpha
    makeInstruction(UOP_MUL, QXU_pr1, QXU_pr1, QXU_pix0),           // pr1 = destination x (1 - alpha)
    makeInstruction(UOP_ADD, QXU_pr0, QXU_pr1, QXU_pr0),            // pr0 += pr1
    makeInstruction(UOP_AND, QXU_pr0, QXU_z1, QXU_pr0),             // keep the colour channels
    makeInstruction(UOP_MOVE, QXU_pix0, 0, QXU_pr0, GATES),         // colour = pr0
};

uint32_t corner(int x, int y) { return cornerWord(x, y); }

struct Workload {
  const char* name;
  std::vector<Words> packets;
  double pixels = 0;  // covered pixels over all packets
};

// Packets of rectangles (x, y, w, h) under program.
Workload build(const char* name, const Words& program, uint32_t perPacket1,
               const std::vector<std::vector<int>>& rects, unsigned perPacket) {
  Workload w{name, {}, 0};
  std::mt19937 rng(7);
  for (size_t at = 0; at < rects.size(); at += perPacket) {
    const unsigned items = unsigned(std::min<size_t>(perPacket, rects.size() - at));
    Words p{makeHeader(items, 1, unsigned(program.size()), SOURCES, PKT_CLIP, CLASS_AREAS),
            COLOUR | DEPTH << 16};
    p.insert(p.end(), program.begin(), program.end());
    p.push_back(corner(0, 0));
    p.push_back(corner(WIDTH, HEIGHT));
    p.push_back(0x00C0C0C0);   // rgb1
    p.push_back(perPacket1);   // z1
    for (unsigned i = 0; i < items; ++i) {
      const auto& r = rects[at + i];
      p.push_back(rng() & 0xFFFFFF);         // rgb0
      p.push_back(rng() % 0x1000000);        // z0
      p.insert(p.end(), {corner(r[0], r[1]), corner(r[0] + r[2], r[1]), corner(r[0] + r[2], r[1] + r[3]),
                         corner(r[0], r[1] + r[3])});
      w.pixels += double(r[2]) * r[3];
    }
    w.packets.push_back(std::move(p));
  }
  return w;
}

// A 256 x 256 patch of 16 x 16 rectangles in screen order, as a mesh is drawn,
// over and over at new depths.
std::vector<std::vector<int>> smallRectangles() {
  std::vector<std::vector<int>> r;
  for (int i = 0; i < 255 * 16; ++i) {
    const int k = i % 256;
    r.push_back({(k % 16) * 16, (k / 16) * 16, 16, 16});
  }
  return r;
}
// 24 items a packet of 200 x 150 at spread places: every packet touches more than
// 15 of the screen's 48 tiles.
std::vector<std::vector<int>> spreadItems() {
  std::mt19937 rng(2);
  std::vector<std::vector<int>> r;
  for (int i = 0; i < 24 * 8; ++i) {
    const int cell = i % 24;
    r.push_back({(cell % 6) * 170 + int(rng() % 8), (cell / 6) * 190 + int(rng() % 8), 200, 150});
  }
  return r;
}

board::Config config(bool compiled, unsigned threads) {
  board::Config c;
  c.compiledPixelUnit = compiled;
  c.pixelThreads = threads;
  c.logPackets = false;
  return c;
}

double mpixelsPerSecond(const board::Config& cfg, const Workload& w) {
  board::Board b(cfg);
  unsigned slot = 0;
  for (unsigned ty = 0; ty < HEIGHT / 128; ++ty)
    for (unsigned tx = 0; tx < WIDTH / 128; ++tx)
      for (uint32_t region : {COLOUR, DEPTH}) b.registers()[REG_SLOT_BASE / 4 + slot++] = region | tx << 15 | ty << 21;
  using Clock = std::chrono::steady_clock;
  // The best of several rounds: the machine may be shared.
  double best = 0;
  for (int round = 0; round < 5; ++round) {
    double pixels = 0, seconds = 0;
    const auto start = Clock::now();
    do {
      for (auto& p : w.packets) b.runPacket(p.data(), p.size());
      pixels += w.pixels;
      seconds = std::chrono::duration<double>(Clock::now() - start).count();
    } while (seconds < 0.1);
    best = std::max(best, pixels / seconds / 1e6);
  }
  return best;
}

}  // namespace

int main() {
  const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
  std::printf("pixel unit, Mpixels/s; all threads = %u\n", threads);
  std::printf("%-34s %12s %12s %12s\n", "program / items", "interpreter", "1 thread", "all threads");
  const Workload loads[] = {
      build("5-instruction shade, 16 x 16", SHADE, 0x00202020, smallRectangles(), 255),
      build("5-instruction shade, spread", SHADE, 0x00202020, spreadItems(), 24),
      build("8-instruction blend, 16 x 16", BLEND, 0x00FFFFFF, smallRectangles(), 255),
      build("8-instruction blend, spread", BLEND, 0x00FFFFFF, spreadItems(), 24),
  };
  for (const auto& w : loads) {
    const double interp = mpixelsPerSecond(config(false, 1), w);
    const double one = mpixelsPerSecond(config(true, 1), w);
    const double all = mpixelsPerSecond(config(true, threads), w);
    std::printf("%-34s %12.1f %12.1f %12.1f   (x%.1f, x%.1f)\n", w.name, interp, one, all, one / interp,
                all / interp);
  }
  return 0;
}
