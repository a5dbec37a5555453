// The compiled pixel unit, on one thread and tile-parallel, against the reference
// interpreter: random programs over random items, compared on memory, lane
// registers and the error log.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "board/board.h"
#include "hw/qxpacket.h"
#include "hw/qxregs.h"

namespace board {
static void PrintTo(BoardKind kind, std::ostream* os) { *os << (kind == BoardKind::Maker ? "narrow tiles" : "wide tiles"); }
}  // namespace board

namespace {

using namespace qxhw;
using board::Board;
using board::BoardKind;
using board::Config;
using Words = std::vector<uint32_t>;

constexpr int WIDTH = 512, HEIGHT = 256;
// Region 0 with holes at screen tile (1, 1) and at the end of the first tile row,
// region 1 everywhere, a reserved region, and region 2 that has no slot.
constexpr uint32_t SURFACES[] = {0x0000, 0x8000, 0x0001, 0x8001, 0x4001, 0xC001, 0x0002};
constexpr uint32_t COMPARED[] = {0x0000, 0x8000, 0x0001, 0x8001, 0x4001, 0xC001};

uint32_t corner8(int x, int y) { return uint32_t(y) << 16 | (uint32_t(x) & 0xFFFF); }

Config config(BoardKind kind, bool compiled, unsigned threads, unsigned parallelBlocks = 2048) {
  Config c;
  c.kind = kind;
  c.compiledPixelUnit = compiled;
  c.pixelThreads = threads;
  c.pixelParallelBlocks = parallelBlocks;
  c.logPackets = false;
  return c;
}

void mapSlots(Board& b, BoardKind kind) {
  const unsigned tileW = board::tileWidth(kind);
  unsigned slot = 0;
  auto map = [&](uint32_t region, unsigned tx, unsigned ty) {
    b.registers()[REG_SLOT_BASE / 4 + slot++] = (region & 0x7FFF) | tx << 15 | ty << 21;
  };
  for (unsigned ty = 0; ty < HEIGHT / 128; ++ty)
    for (unsigned tx = 0; tx < WIDTH / tileW; ++tx) {
      if (!(tx == 1 && ty == 1) && !(tx == WIDTH / tileW - 1 && ty == 0)) map(0, tx * tileW / 128, ty);
      map(1, tx * tileW / 128, ty);
    }
  map(0x4001, 0, 0);
}

// Class 3 items of four jittered corners, convex or not, either way round.
constexpr uint32_t QUADRILATERALS = 0x10 | CLASS_AREAS;

struct Shape {
  const char* name;
  uint32_t cls;
  unsigned maxItems;
  int minSize, maxSize;
  unsigned packets;
  std::vector<Words> programs;  // packet n runs programs[n % size]; none: random programs
  bool clipped = false;         // every packet clipped, every instruction gated on the clip
};

void PrintTo(const Shape& s, std::ostream* os) { *os << s.name; }

const Shape SHAPES[] = {
    {"SmallRectangles", CLASS_AREAS, 8, 1, 16, 300, {}},
    {"Points", CLASS_POINTS, 40, 1, 1, 200, {}},
    {"Lines", CLASS_2D_LINES, 8, 1, 40, 300, {}},
    {"Glyphs", CLASS_GLYPHS, 8, 1, 24, 300, {}},
    {"ThinLines", CLASS_THIN_LINES, 8, 1, 40, 200, {}},
    {"WideLines", CLASS_WIDE_LINES, 8, 1, 40, 200, {}},
    {"Quadrilaterals", QUADRILATERALS, 8, 2, 40, 200, {}},
    // Enough blocks over enough tiles for the parallel phase.
    {"SpreadRectangles", CLASS_AREAS, 40, 24, 96, 60, {}},
    {"SpreadLines", CLASS_2D_LINES, 60, 100, 400, 60, {}},
    {"SpreadWideLines", CLASS_WIDE_LINES, 60, 100, 400, 60, {}},
    {"SpreadQuadrilaterals", QUADRILATERALS, 40, 24, 96, 60, {}},
    // Running a block twice would undo its XOR; the lane register ends as the last
    // block leaves it.
    {"XorFillAcrossTiles", CLASS_AREAS, 40, 24, 160, 60,
     {{makeInstruction(UOP_XOR, QXU_pix0, QXU_ones, QXU_pix0), makeInstruction(UOP_MOVE, QXU_pr0, 0, QXU_pix0),
       makeInstruction(UOP_ADD, QXU_pr1, QXU_pr0, QXU_pix1)}}},
    // Lane registers whose channels leave 0..255, then programs without channel
    // arithmetic that copy and partly overwrite them, then channel arithmetic on them.
    {"ChannelsAcrossPackets", CLASS_AREAS, 8, 1, 16, 200,
     {{makeInstruction(UOP_ADD, QXU_pr0, QXU_rgb1, QXU_rgb0), makeInstruction(UOP_SUB, QXU_pr1, QXU_rgb0, QXU_rgb1)},
      {makeInstruction(UOP_MOVE, QXU_pr1, 0, QXU_pr0, UI_CLIP)},
      {makeInstruction(UOP_XOR, QXU_pr0, QXU_rgb0, QXU_pr0, UI_MASKBIT)},
      {makeInstruction(UOP_MUL, QXU_pr0, QXU_rgb1, QXU_pr0), makeInstruction(UOP_ADDC, QXU_pix0, QXU_pix0, QXU_pr1),
       makeInstruction(UOP_MOVE, QXU_pix1, 0, QXU_ones, UI_COND),
       makeInstruction(UOP_MOVE, QXU_pix0, 0, QXU_pr0, UI_MASKBIT | UI_MASKINVERT)}}},
    // Lane registers that grow block by block past 16 bits within a packet, and past
    // 32 bits (channels wrap).
    {"AccumulatingChannels", CLASS_AREAS, 4, 24, 96, 24,
     {{makeInstruction(UOP_ADD, QXU_pr0, QXU_rgb0, QXU_pr0), makeInstruction(UOP_SUB, QXU_pr1, QXU_pix0, QXU_pr1),
       makeInstruction(UOP_ADD, QXU_pr1, QXU_pr1, QXU_pr1), makeInstruction(UOP_MUL, QXU_pix1, QXU_rgb1, QXU_pr0),
       makeInstruction(UOP_MUL, QXU_pr0, QXU_pr1, QXU_pr0, UI_CLIP), makeInstruction(UOP_ADD, QXU_pix0, QXU_pr1, QXU_pr0)}}},
    // Items thousands of pixels across, wide lines up to the largest half-width, each
    // walked only within its clip box.
    {"ClippedHugeRectangles", CLASS_AREAS, 8, 600, 3000, 60, {}, true},
    {"ClippedHugeQuadrilaterals", QUADRILATERALS, 8, 600, 3000, 60, {}, true},
    {"ClippedHugeWideLines", CLASS_WIDE_LINES, 8, 600, 3000, 60, {}, true},
};

// The words of a register with source code 3 in an item of a class: one value per
// vertex, and a third for a wide line's depth and coverage; 0 where the class
// has none.
unsigned vertexWords(uint32_t cls, uint32_t reg) {
  switch (cls & PKT_CLASS_MASK) {
    case CLASS_POINTS: return 1;
    case CLASS_THIN_LINES: return 2;
    case CLASS_WIDE_LINES: return reg >= 2 ? 3 : 2;
    case CLASS_AREAS: return 3;
    default: return 0;
  }
}

class Generator {
 public:
  explicit Generator(uint32_t seed) : rng_(seed) {}
  int range(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
  uint32_t word() { return uint32_t(rng_()); }
  bool chance(int percent) { return range(0, 99) < percent; }

  // A fill of a random rectangle of a surface with a random value.
  Words seed(uint32_t surface) {
    const int x = range(-8, WIDTH), y = range(-8, HEIGHT), w = range(1, 200), h = range(1, 120);
    return {makeHeader(1, 1, 1, SRC_PACKET, 0, CLASS_AREAS), surface,
            makeInstruction(UOP_MOVE, QXU_pix0, 0, QXU_rgb0), word(),
            corner8(8 * x, 8 * y), corner8(8 * (x + w), 8 * y), corner8(8 * (x + w), 8 * (y + h)),
            corner8(8 * x, 8 * (y + h))};
  }

  // Packet n of a shape. Half the random packets may run tile-parallel: their
  // programs write both lane registers first, they load every item register and
  // name no reserved region.
  Words packet(const Shape& s, unsigned n) {
    const bool twoD = s.cls == CLASS_AREAS || s.cls == CLASS_POINTS;
    const bool random = s.programs.empty(), parallel = random && chance(50);
    const unsigned surfaceWords = random ? unsigned(range(twoD ? 0 : 1, twoD ? 1 : 3)) : 1;
    const unsigned items = unsigned(range(1, int(s.maxItems)));
    uint32_t sources = 0;
    const bool perVertex = random && vertexWords(s.cls, 0) && chance(40);
    for (unsigned r = 0; r < 4; ++r) sources |= uint32_t(range(parallel ? 1 : 0, perVertex ? 3 : 2)) << (2 * r);
    uint32_t flags = 0;
    if (s.clipped || chance(40)) flags |= PKT_CLIP;
    if (chance(30)) flags |= PKT_PATTERN;
    if (chance(30)) flags |= PKT_ITEM_MASK;
    if (!twoD && chance(30)) flags |= PKT_WRITEMASK;
    Words ins = random ? program(2 * surfaceWords, parallel) : s.programs[n % s.programs.size()];
    if (s.clipped)
      for (uint32_t& i : ins) i |= UI_CLIP;
    Words w{makeHeader(items, surfaceWords, unsigned(ins.size()), sources, flags, s.cls & PKT_CLASS_MASK)};
    for (unsigned i = 0; i < surfaceWords; ++i) w.push_back(surface(parallel) | surface(parallel) << 16);
    w.insert(w.end(), ins.begin(), ins.end());
    if (flags & PKT_PATTERN)
      for (int i = 0; i < 8; ++i) w.push_back(word());
    if (flags & PKT_CLIP) {
      const int x = range(-16, WIDTH), y = range(-16, HEIGHT);
      w.push_back(corner8(x * 8 + range(0, 7), y * 8 + range(0, 7)));
      w.push_back(corner8((x + range(0, 300)) * 8 + range(0, 7), (y + range(0, 200)) * 8 + range(0, 7)));
    }
    if (flags & PKT_WRITEMASK) w.push_back(word());
    for (unsigned r = 0; r < 4; ++r)
      if ((sources >> (2 * r) & 3) == SRC_PACKET) w.push_back(value());
    for (unsigned n = 0; n < items; ++n) {
      if (flags & PKT_ITEM_MASK)
        for (int i = 0; i < 8; ++i) w.push_back(word());
      for (unsigned r = 0; r < 4; ++r) {
        if ((sources >> (2 * r) & 3) == SRC_ITEM) w.push_back(value());
        if ((sources >> (2 * r) & 3) == SRC_VERTEX)
          for (unsigned v = 0; v < vertexWords(s.cls, r); ++v) w.push_back(value());
      }
      item(s, w);
    }
    return w;
  }

 private:
  uint32_t surface(bool unreserved) {
    for (;;) {
      const uint32_t s = SURFACES[range(0, int(std::size(SURFACES)) - 1)];
      if (!unreserved || !(s & 0x4000)) return s;
    }
  }
  // Values that make comparisons go both ways and carries happen.
  uint32_t value() { return chance(30) ? uint32_t(range(0, 3)) * 0x00808080u : word(); }
  uint32_t reg(unsigned pixmaps) {
    for (;;) {
      const uint32_t r = uint32_t(range(0, 15));
      if (r == 2 || r == 3 || (r >= QXU_pix0 && r <= QXU_pix5 && r - QXU_pix0 >= pixmaps)) continue;
      return r;
    }
  }
  uint32_t flags() {
    uint32_t f = 0;
    for (uint32_t bit : {UI_COMBINE, UI_MASKBIT, UI_MASKINVERT, UI_WRITEMASK, UI_CLIP, UI_COND})
      if (chance(25)) f |= bit;
    return f;
  }
  // Programs that may run tile-parallel, and half the others, write both lane
  // registers first, unconditionally.
  Words program(unsigned pixmaps, bool parallel) {
    static constexpr uint32_t OPS[] = {UOP_AND,    UOP_OR,      UOP_XOR,   UOP_NOT,    UOP_MOVE,
                                       UOP_ADD,    UOP_SUB,     UOP_LESS,  UOP_LEQUAL, UOP_EQUAL,
                                       UOP_GEQUAL, UOP_GREATER, UOP_ADDC,  UOP_MUL,    UOP_SHL1,
                                       UOP_SLESS,  UOP_SLEQUAL, UOP_SEQUAL, UOP_SGEQUAL, UOP_SGREATER};
    Words p;
    if (parallel || chance(50)) {
      static constexpr uint32_t ALU[] = {UOP_AND, UOP_OR, UOP_XOR, UOP_NOT, UOP_MOVE, UOP_ADD, UOP_SUB, UOP_MUL};
      for (uint32_t d : {QXU_pr0, QXU_pr1}) {
        uint32_t a, b;
        do a = reg(pixmaps); while (a <= QXU_pr1);
        do b = reg(pixmaps); while (b <= QXU_pr1);
        p.push_back(makeInstruction(ALU[range(0, 7)], d, b, a, chance(30) ? UI_COMBINE | UI_WRITEMASK : 0));
      }
    }
    const int n = range(p.empty() ? 1 : 0, 15 - int(p.size()));
    for (int i = 0; i < n; ++i)
      p.push_back(makeInstruction(OPS[range(0, int(std::size(OPS)) - 1)], reg(pixmaps), reg(pixmaps),
                                  reg(pixmaps), flags()));
    return p;
  }
  void item(const Shape& s, Words& w) {
    const int x = range(-24, WIDTH + 8), y = range(-24, HEIGHT + 8);
    const int sx = range(s.minSize, s.maxSize), sy = range(s.minSize, s.maxSize);
    auto sub = [&] { return range(0, 7); };
    switch (s.cls) {
      case CLASS_POINTS: w.push_back(corner8(8 * x + sub(), 8 * y + sub())); break;
      case CLASS_AREAS: {
        const int l = 8 * x + sub(), t = 8 * y + sub(), r = l + 8 * sx + sub(), b = t + 8 * sy + sub();
        w.insert(w.end(), {corner8(l, t), corner8(r, t), corner8(r, b), corner8(l, b)});
        break;
      }
      case QUADRILATERALS: {
        const int l = 8 * x, t = 8 * y, r = l + 8 * sx, b = t + 8 * sy;
        auto j = [&](int v, int size) { return v + range(-4 * size, 4 * size); };
        w.insert(w.end(), {corner8(j(l, sx), j(t, sy)), corner8(j(r, sx), j(t, sy)), corner8(j(r, sx), j(b, sy)),
                           corner8(j(l, sx), j(b, sy))});
        break;
      }
      case CLASS_2D_LINES:
      case CLASS_THIN_LINES:
      case CLASS_WIDE_LINES:
        w.push_back(corner8(8 * x + sub(), 8 * y + sub()));
        w.push_back(corner8(8 * (x + range(-sx, sx)) + sub(), 8 * (y + range(-sy, sy) / 2) + sub()));
        if (s.cls == CLASS_WIDE_LINES)
          w.push_back(!s.clipped ? uint32_t(range(1, 40)) : chance(30) ? 0x7FFFFFFFu : (word() & 0x7FFFFFFF) | 1);
        break;
      default:  // glyphs
        w.push_back(corner8(8 * x + sub(), 8 * y + sub()));
        w.push_back(corner8(8 * (x + sx) + sub(), 0));
        w.push_back(uint32_t(4 * sy + sub()));
        break;
    }
  }

  std::mt19937 rng_;
};

using Param = std::tuple<Shape, BoardKind>;

class Differential : public ::testing::TestWithParam<Param> {};

TEST_P(Differential, CompiledAndParallelMatchTheInterpreter) {
  const auto& [shape, kind] = GetParam();
  struct Run {
    const char* name;
    Board b;
  };
  // The parallel board runs every packet it may on its threads, however small.
  Run runs[] = {{"interpreter", Board(config(kind, false, 1))},
                {"compiled", Board(config(kind, true, 1))},
                {"parallel", Board(config(kind, true, 4, 1))}};
  Generator g(uint32_t(std::hash<std::string>()(shape.name)) ^ unsigned(kind));
  std::vector<Words> seeds;
  for (uint32_t s : SURFACES)
    for (int i = 0; i < 40; ++i) seeds.push_back(g.seed(s));
  for (auto& r : runs) {
    mapSlots(r.b, kind);
    for (auto& s : seeds) ASSERT_TRUE(r.b.runPacket(s.data(), s.size()));
    r.b.clearLog();
  }
  std::vector<uint32_t> want(WIDTH * HEIGHT), got(WIDTH * HEIGHT);
  for (unsigned n = 0; n < shape.packets; ++n) {
    const Words p = g.packet(shape, n);
    for (auto& r : runs) ASSERT_TRUE(r.b.runPacket(p.data(), p.size())) << "packet " << n;
    const auto lanes = runs[0].b.laneRegisters();
    const auto errors = runs[0].b.errors();
    for (auto& r : runs) {
      ASSERT_EQ(r.b.laneRegisters(), lanes) << r.name << ", packet " << n;
      ASSERT_EQ(r.b.errors(), errors) << r.name << ", packet " << n;
    }
    if (n % 16 != 15 && n + 1 != shape.packets) continue;
    for (uint32_t s : COMPARED) {
      const int w = s & 0x4000 ? int(board::tileWidth(kind)) : WIDTH, h = s & 0x4000 ? 128 : HEIGHT;
      runs[0].b.readRegion(s, 0, 0, w, h, want.data());
      for (auto& r : runs) {
        r.b.readRegion(s, 0, 0, w, h, got.data());
        for (size_t i = 0; i < size_t(w) * h; ++i)
          ASSERT_EQ(got[i], want[i]) << r.name << ", surface " << s << " at (" << i % WIDTH << ", "
                                     << i / WIDTH << "), by packet " << n;
      }
    }
  }
}

// Copies between surfaces (a move of one surface into another at the same place)
// and copies within board memory through transfer memory (a board-to-memory
// transfer and the memory-to-board transfer that takes its rows back out), against
// the interpreter running every packet on its own: memory in both planes, transfer
// memory and the error log.
class Copies : public ::testing::TestWithParam<BoardKind> {};

TEST_P(Copies, RowCopiesMatchTheReference) {
  const BoardKind kind = GetParam();
  const int tileW = int(board::tileWidth(kind));
  // Regions 0 and 1 over 1024 x 512, region 0 with a hole at screen tile (1, 1);
  // reserved region 0x4001; region 3 takes transfer memory byte by byte to compare it.
  constexpr int W = 1024, H = 512, BYTES_W = 512, BYTES_H = 0x40000 / 512;
  constexpr uint32_t REGION0 = 0x0000, REGION1 = 0x0001, RESERVED = 0x4001, TOP = 0x8000, BYTES = 0x0003;
  auto mapAll = [&](Board& b) {
    unsigned slot = 0;
    auto map = [&](uint32_t region, int tx, int ty) {
      b.registers()[REG_SLOT_BASE / 4 + slot++] = region | uint32_t(tx * tileW / 128) << 15 | uint32_t(ty) << 21;
    };
    for (int ty = 0; ty < H / 128; ++ty)
      for (int tx = 0; tx < W / tileW; ++tx) {
        if (!(tx == 1 && ty == 1)) map(REGION0, tx, ty);
        map(REGION1, tx, ty);
      }
    for (int ty = 0; ty < BYTES_H / 128; ++ty)
      for (int tx = 0; tx < BYTES_W / tileW; ++tx) map(BYTES, tx, ty);
    map(RESERVED, 0, 0);
    b.setRegionPixelBytes(BYTES, 1);
  };
  struct Run {
    const char* name;
    Board b;
  };
  Config reference = config(kind, false, 1);
  reference.fastPaths = false;
  Run runs[] = {{"reference", Board(reference)},
                {"compiled", Board(config(kind, true, 1))},
                {"parallel", Board(config(kind, true, 4, 1))}};
  std::mt19937 rng(unsigned(kind) + 7);
  std::vector<uint32_t> first(size_t(W) * H), second(size_t(W) * H);
  for (auto& r : runs) mapAll(r.b);
  for (uint32_t region : {REGION0, REGION1, RESERVED}) {
    for (auto& v : first) v = uint32_t(rng());
    for (auto& v : second) v = uint32_t(rng());
    const int w = region == RESERVED ? tileW : W, h = region == RESERVED ? 128 : H;
    for (auto& r : runs)
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          r.b.writePixel(region, x, y, first[size_t(y) * W + x]);
          r.b.writePixel(region | TOP, x, y, second[size_t(y) * W + x]);
        }
  }

  auto rect = [](int x, int y, int w, int h) {
    return Words{corner8(8 * x, 8 * y), corner8(8 * (x + w), 8 * y), corner8(8 * (x + w), 8 * (y + h)),
                 corner8(8 * x, 8 * (y + h))};
  };
  // pixmap 1 := pixmap 0 over the rectangle.
  auto move = [&](uint32_t from, uint32_t to, int x, int y, int w, int h) {
    Words p{makeHeader(1, 1, 1, 0, 0, CLASS_AREAS), to << 16 | from, makeInstruction(UOP_MOVE, QXU_pix1, 0, QXU_pix0)};
    const Words c = rect(x, y, w, h);
    p.insert(p.end(), c.begin(), c.end());
    return p;
  };
  auto transfer = [](uint32_t cls, uint32_t surface, int x, int y, int w, int h, uint32_t word, uint32_t skip) {
    return Words{makeHeader(1, 1, 0, 0, 0, cls), surface, cornerWord(x, y), cornerWord(x + w, y + h),
                 word, XFER_BOARD_MEMORY, skip, 0};
  };
  // The rectangle at (sx, sy) of from through transfer memory to (dx, dy) of to.
  auto through = [&](uint32_t from, int sx, int sy, uint32_t to, int dx, int dy, int w, int h, uint32_t word = 1024,
                     uint32_t skip = 0) {
    Words p = transfer(CLASS_TO_HOST, from, sx, sy, w, h, word, skip);
    const Words q = transfer(CLASS_FROM_HOST, to, dx, dy, w, h, word, skip);
    p.insert(p.end(), q.begin(), q.end());
    return p;
  };
  const int t = tileW;
  // Each case is compared where it writes (round its destination rectangle in both
  // planes, a reserved region whole, and transfer memory after a transfer),
  // everything after the last.
  struct Case {
    const char* name;
    Words words;
    uint32_t to;
  } cases[] = {
      // Through transfer memory within one surface, overlapping each way.
      {"scroll down by 8 rows", through(REGION1, 40, 60, REGION1, 40, 68, 900, 50), REGION1},
      {"scroll up by 8 rows", through(REGION1, 40, 68, REGION1, 40, 60, 900, 50), REGION1},
      {"left within the same rows", through(REGION1, 100, 30, REGION1, 93, 30, 700, 40), REGION1},
      {"right within the same rows", through(REGION1, 93, 30, REGION1, 100, 30, 700, 40), REGION1},
      {"down and right", through(REGION1, 10, 10, REGION1, 17, 13, 300, 200), REGION1},
      {"up and left", through(REGION1, 17, 13, REGION1, 10, 10, 300, 200), REGION1},
      {"onto itself", through(REGION1, 5, 6, REGION1, 5, 6, 400, 100), REGION1},
      // Across tile edges at other offsets within the tile, apart and between surfaces.
      {"apart across tile edges", through(REGION1, t - 3, 125, REGION1, 2 * t + 5, 250, t + 9, 140), REGION1},
      {"between regions", through(REGION0, 3, 2, REGION1, t - 1, 127, 2 * t + 3, 131), REGION1},
      {"with a skip", through(REGION1, 7, 300, REGION0, 9, 3, 61, 40, 2048, 5), REGION0},
      // Signed skips: one memory row for every row, rows going back, rows sharing memory.
      {"a repeated row", through(REGION1, 7, 300, REGION0, 9, 3, 61, 40, 2048, uint32_t(-61)), REGION0},
      {"rows going back", through(REGION1, t - 9, 100, REGION0, 30, 5, 61, 40, 4096, uint32_t(-122)), REGION0},
      {"rows sharing memory", through(REGION1, 5, 120, REGION1, t + 3, 20, 64, 30, 1024, uint32_t(-40)), REGION1},
      {"rows going back past address 0", through(REGION1, 0, 0, REGION0, 0, 200, 10, 5, 4, uint32_t(-20)), REGION0},
      {"out of unmapped tiles", through(REGION0, t - 20, 100, REGION1, 0, 0, t + 40, 60), REGION1},
      // Taken one by one.
      {"into unmapped tiles", through(REGION1, 0, 0, REGION0, t - 20, 100, t + 40, 60), REGION0},
      {"off the top-left edge", through(REGION1, 10, 10, REGION1, -4, -2, 30, 20), REGION1},
      {"reserved source", through(RESERVED, 0, 0, REGION1, 33, 44, tileW, 128), REGION1},
      {"second plane", through(REGION1 | TOP, 0, 0, REGION1, 3, 3, 50, 50), REGION1},
      {"past the end of transfer memory", through(REGION1, 0, 0, REGION0, 0, 0, 600, 200), REGION0},
      {"to a different size", [&] {
         Words p = transfer(CLASS_TO_HOST, REGION1, 0, 0, 40, 30, 1024, 0);
         const Words q = transfer(CLASS_FROM_HOST, REGION0, 50, 50, 30, 40, 1024, 0);
         p.insert(p.end(), q.begin(), q.end());
         return p;
       }(),
       REGION0},
      // Moves between surfaces at the same place, each plane to each.
      {"first plane to first plane", move(REGION0, REGION1, t - 7, 120, 2 * t + 10, 30), REGION1},
      {"second plane to first plane", move(REGION0 | TOP, REGION1, 3, 5, t + 1, 129), REGION1},
      {"first plane to second plane", move(REGION1, REGION0 | TOP, t - 1, 126, 9, 4), REGION0 | TOP},
      {"second plane to second plane", move(REGION1 | TOP, REGION0 | TOP, 0, 0, 3 * t, 3), REGION0 | TOP},
      {"within one region, plane to plane", move(REGION1, REGION1 | TOP, 11, 12, 300, 170), REGION1 | TOP},
      {"out of unmapped tiles", move(REGION0, REGION1, t - 5, 120, 20, 20), REGION1},
      {"into unmapped tiles", move(REGION1, REGION0, t - 5, 120, 20, 20), REGION0},
      {"into a reserved region, wrapping", move(REGION1, RESERVED, 1, 2, 2 * t + 5, 260), RESERVED},
      {"out of a reserved region, wrapping", move(RESERVED | TOP, REGION1, 6, 6, 2 * t + 1, 200), REGION1},
      {"large, on the board workers", move(REGION0, REGION1, 0, 0, W, H), REGION1},
      {"large, into unmapped tiles", move(REGION1 | TOP, REGION0, 0, 0, W, H), REGION0},
  };
  std::vector<uint32_t> want(size_t(W) * H), got(size_t(W) * H);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const Words out = transfer(CLASS_FROM_HOST, BYTES, 0, 0, BYTES_W, BYTES_H, 0, 0);
    for (auto& r : runs) {
      r.b.clearLog();
      ASSERT_EQ(r.b.runWords(k.words.data(), k.words.size()), k.words.size() == 16 ? 2u : 1u) << r.name;
      if (k.words.size() == 16 || &k == &cases[std::size(cases) - 1]) {
        ASSERT_EQ(r.b.runWords(out.data(), out.size()), 1u);
      }
    }
    const auto errors = runs[0].b.errors();
    for (auto& r : runs) ASSERT_EQ(r.b.errors(), errors) << r.name;
    const bool transferred = k.words[0] == makeHeader(1, 1, 0, 0, 0, CLASS_TO_HOST);
    const bool last = &k == &cases[std::size(cases) - 1];
    std::vector<uint32_t> where{k.to & ~TOP, k.to | TOP};
    if (transferred) where.push_back(BYTES);
    if (last) where = {REGION0, REGION0 | TOP, REGION1, REGION1 | TOP, RESERVED, RESERVED | TOP, BYTES};
    // The destination rectangle and 16 pixels round it (corner words in 1/8 pixel).
    const uint32_t* c = &k.words[transferred ? 10 : 3];
    const int cx0 = int16_t(c[0] & 0xFFFF) / 8 - 16, cy0 = int16_t(c[0] >> 16) / 8 - 16;
    const int cx1 = int16_t(c[transferred ? 1 : 2] & 0xFFFF) / 8 + 16, cy1 = int16_t(c[transferred ? 1 : 2] >> 16) / 8 + 16;
    for (uint32_t s : where) {
      int x = 0, y = 0, w = s == BYTES ? BYTES_W : s & 0x4000 ? tileW : W, h = s == BYTES ? BYTES_H : s & 0x4000 ? 128 : H;
      if (!last && s != BYTES && !(s & 0x4000)) {
        x = std::max(0, cx0);
        y = std::max(0, cy0);
        w = std::min(W, cx1) - x;
        h = std::min(H, cy1) - y;
      }
      runs[0].b.readRegion(s, x, y, w, h, want.data());
      for (auto& r : runs) {
        r.b.readRegion(s, x, y, w, h, got.data());
        for (size_t i = 0; i < size_t(w) * h; ++i)
          ASSERT_EQ(got[i], want[i]) << r.name << ", surface " << s << " at (" << x + int(i % w) << ", "
                                     << y + int(i / w) << ")";
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, Copies, ::testing::Values(BoardKind::Maker, BoardKind::OemA2),
                         [](const auto& info) { return info.param == BoardKind::Maker ? "Narrow" : "Wide"; });

INSTANTIATE_TEST_SUITE_P(Shapes, Differential,
                         ::testing::Combine(::testing::ValuesIn(SHAPES),
                                            ::testing::Values(BoardKind::Maker, BoardKind::OemA2)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) +
                                  (std::get<1>(info.param) == BoardKind::Maker ? "Narrow" : "Wide");
                         });

}  // namespace
