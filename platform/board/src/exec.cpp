// Packet execution: board memory, the pixel unit and transfers.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <unordered_map>

#include "board/plane.h"
#include "hw/qxpacket.h"
#include "hw/qxregs.h"
#include "state.h"

namespace board {

using namespace qxhw;

namespace {

constexpr uint32_t SLOT_EMPTY = 0x7FFF;
constexpr uint32_t RESERVED = 0x4000, SECOND_PLANE = 0x8000;
constexpr size_t TRANSFER_MEMORY_BYTES = 0x40000;
// Corner words in 1/8 pixel, and the pixels a lookup of an unreserved region accepts.
constexpr int64_t CORNER_MIN = -0x8000, CORNER_MAX = 0x7FFF;
constexpr int TILE_SPACE = 64 * 128;

int cornerX(uint32_t c) { return int16_t(c & 0xFFFF); }
int cornerY(uint32_t c) { return int16_t(c >> 16); }
// First pixel X with 8X >= v.
int firstPixel(int v) { return (v + 7) >> 3; }
// Cells from x to the end of its tile row (a reserved region wraps at the same places).
int tileRun(int x, int tileW) { return tileW - (x & (tileW - 1)); }

// Visits [x0, x1) x [y0, y1) a tile at a time: f(x, y, n, rows, c) for the rows
// [y, y + rows) of n side-by-side cells from (x, y); their rows lie tileW cells
// apart from c, which is null where no slot maps the tile.
template <class F>
void forEachTile(Board::State& s, uint32_t surface, int x0, int y0, int x1, int y1, F f) {
  for (int y = y0; y < y1;) {
    const int rows = std::min(y1 - y, 128 - (y & 127));
    for (int x = x0; x < x1;) {
      const int n = std::min(x1 - x, tileRun(x, int(s.tileW)));
      f(x, y, n, rows, s.cell(surface, x, y));
      x += n;
    }
    y += rows;
  }
}

// A copy through transfer memory goes in bands of about this many bytes.
constexpr size_t COPY_BAND_BYTES = 64 * 1024;

// From this many pixels on, a fill goes on the board workers (smaller ones gain
// less than waking them costs on a loaded machine).
constexpr int64_t PARALLEL_PIXELS = 512 * 1024;

// As forEachTile, on the board workers when the rectangle is large, its surface
// unreserved (every tile then has cells of its own) and every tile mapped, so that
// no write is dropped; f must touch only its tile's cells and memory of its own.
template <class F>
void forEachTileParallel(Board::State& s, uint32_t surface, int x0, int y0, int x1, int y1, F f) {
  struct Piece {
    int x, y, n, rows;
    uint32_t* c;
  };
  if ((surface & RESERVED) || int64_t(x1 - x0) * (y1 - y0) < PARALLEL_PIXELS) {
    forEachTile(s, surface, x0, y0, x1, y1, f);
    return;
  }
  std::vector<Piece> pieces;
  bool mapped = true;
  forEachTile(s, surface, x0, y0, x1, y1, [&](int x, int y, int n, int rows, uint32_t* c) {
    pieces.push_back({x, y, n, rows, c});
    mapped = mapped && c;
  });
  if (!mapped) {
    for (const Piece& p : pieces) f(p.x, p.y, p.n, p.rows, p.c);
    return;
  }
  s.parallel(int(pieces.size()), [&](int i) {
    const Piece& p = pieces[size_t(i)];
    f(p.x, p.y, p.n, p.rows, p.c);
  });
}

uint32_t spread555(uint32_t c) {
  return ((c & 0xFC00) << 8) | ((c & 0x3E0) << 5) | ((c & 0x1F) << 2);
}
uint32_t pack555(uint32_t v) {
  return ((v >> 8) & 0xFC00) | ((v >> 5) & 0x3E0) | ((v >> 2) & 0x1F);
}


// Rows of side-by-side first-plane cells, each keeping its second-plane byte; built
// for the wider vector unit too where the machine has one.
// (Not under ThreadSanitizer: its runtime is not up when the clones are resolved.)
#if defined(__SANITIZE_THREAD__)
#define QX_ROW_CLONES
#else
#define QX_ROW_CLONES __attribute__((target_clones("avx2", "default")))
#endif
QX_ROW_CLONES void fillRow(uint32_t* c, int n, uint32_t v24) {
  for (int k = 0; k < n; ++k) c[k] = (c[k] & 0xFF000000u) | v24;
}
QX_ROW_CLONES void rowToMemory(const uint32_t* c, int n, uint8_t* out) {
  for (int k = 0; k < n; ++k) {
    const uint32_t v = c[k] & 0xFFFFFFu;
    std::memcpy(out + 4 * k, &v, 4);
  }
}
QX_ROW_CLONES void rowFromMemory(uint32_t* c, int n, const uint8_t* in) {
  for (int k = 0; k < n; ++k) {
    uint32_t v;
    std::memcpy(&v, in + 4 * k, 4);
    c[k] = (c[k] & 0xFF000000u) | (v & 0xFFFFFFu);
  }
}
// Rows of cells taking another row's plane cell for cell (from and to: the second
// plane when true): a cell's new value depends on its own source cell alone, so the
// two rows may be one.
QX_ROW_CLONES void copyRow(uint32_t* d, const uint32_t* s, int n, bool from, bool to) {
  if (!from && !to) {
    for (int k = 0; k < n; ++k) d[k] = (d[k] & 0xFF000000u) | (s[k] & 0xFFFFFFu);
  } else if (from && !to) {
    for (int k = 0; k < n; ++k) d[k] = (d[k] & 0xFF000000u) | (s[k] >> 24) * 0x010101u;
  } else if (!from) {
    for (int k = 0; k < n; ++k) d[k] = (d[k] & 0xFFFFFFu) | s[k] << 24;
  } else {
    for (int k = 0; k < n; ++k) d[k] = (d[k] & 0xFFFFFFu) | (s[k] & 0xFF000000u);
  }
}
#undef QX_ROW_CLONES

// One axis of a line's pixels: pixel i lies trunc((2 i d + sign(d) steps) /
// (2 steps)) from the start (rounded to nearest, halves away from the start),
// stepped without a division; |d| <= steps.
struct LineAxis {
  int sign, q = 0;
  int64_t acc, inc, den;
  LineAxis(int d, int steps)
      : sign(d < 0 ? -1 : 1), acc(steps), inc(2 * int64_t(d < 0 ? -d : d)), den(2 * int64_t(steps)) {}
  int offset() const { return sign * q; }
  void step() {
    acc += inc;
    if (acc >= den) {
      acc -= den;
      ++q;
    }
  }
};

}  // namespace

struct Board::State::Workers {
  std::vector<std::thread> threads;
  std::mutex m;
  std::condition_variable start, finished;
  std::atomic<uint64_t> generation{0};
  const std::function<void(int)>* job = nullptr;
  int count = 0, next = 0, done = 0;
  bool stop = false;

  // Takes items of the current job until none is left; called with m held.
  void work(std::unique_lock<std::mutex>& lock) {
    while (next < count) {
      const int i = next++;
      lock.unlock();
      (*job)(i);
      lock.lock();
      if (++done == count) finished.notify_all();
    }
  }
  void loop() {
    uint64_t seen = 0;
    for (;;) {
      // Kept warm for a while after a job: the next one often follows at once.
      const auto until = Clock::now() + std::chrono::microseconds(300);
      while (generation.load() == seen && Clock::now() < until) std::this_thread::yield();
      std::unique_lock lock(m);
      start.wait(lock, [&] { return stop || generation.load() != seen; });
      if (stop) return;
      seen = generation.load();
      work(lock);
    }
  }
  explicit Workers(unsigned n) {
    for (unsigned i = 0; i < n; ++i) threads.emplace_back([this] { loop(); });
  }
  ~Workers() {
    {
      std::lock_guard lock(m);
      stop = true;
    }
    start.notify_all();
    for (auto& t : threads) t.join();
  }
};

void Board::State::WorkersDeleter::operator()(Workers* w) const { delete w; }

void Board::State::parallel(int n, const std::function<void(int)>& f) {
  if (!workers) {
    const unsigned cores = std::thread::hardware_concurrency();
    workers.reset(new Workers(std::clamp(cores, 2u, 8u) - 1));
  }
  Workers& w = *workers;
  std::unique_lock lock(w.m);
  w.job = &f;
  w.count = n;
  w.next = 0;
  w.done = 0;
  w.generation.fetch_add(1);
  w.start.notify_all();
  w.work(lock);
  w.finished.wait(lock, [&] { return w.done == w.count; });
  w.job = nullptr;
}

struct Board::State::Program {
  const uint32_t* ins;
  unsigned count;
  uint32_t surface[6];
  unsigned surfaces;
  const uint32_t* mask;  // item mask or the pattern register
};

// Rebuilds the tile tables only when a slot register changed since the last look.
void Board::State::loadSlots() {
  const uint32_t* slots = &reg(REG_SLOT_BASE);
  if (slotsValid && std::memcmp(slotCopy.data(), slots, sizeof slotCopy) == 0) return;
  std::memcpy(slotCopy.data(), slots, sizeof slotCopy);
  slotsValid = true;
  cachedKey = ~0u;
  if (!regionIndex) {
    regionIndex = std::make_unique<int16_t[]>(0x8000);
    reservedTile = std::make_unique<int16_t[]>(0x8000);
  }
  std::fill_n(regionIndex.get(), 0x8000, int16_t(-1));
  std::fill_n(reservedTile.get(), 0x8000, int16_t(-1));
  regionTiles.clear();
  for (int i = 0; i < 256; ++i) {
    uint32_t v = slotCopy[i];
    uint32_t id = v & 0x7FFF;
    if (id == SLOT_EMPTY) continue;
    // The first slot naming a place wins.
    if (id & RESERVED) {
      if (reservedTile[id] < 0) reservedTile[id] = int16_t(i);
      continue;
    }
    if (regionIndex[id] < 0) {
      regionIndex[id] = int16_t(regionTiles.size());
      regionTiles.emplace_back();
      regionTiles.back().fill(-1);
    }
    int16_t& t = regionTiles[regionIndex[id]][((v >> 21) & 63) * 64 + ((v >> 15) & 63)];
    if (t < 0) t = int16_t(i);
  }
}

uint32_t* Board::State::cell(uint32_t surface, int x, int y) {
  uint32_t id = surface & 0x7FFF;
  int tile;
  int cx, cy;
  if (id & RESERVED) {
    tile = reservedTile[id];
    if (tile < 0) return nullptr;
    // Tile sizes are powers of two: the masks wrap negative coordinates too.
    cx = x & int(tileW - 1);
    cy = y & 127;
  } else {
    if (x < 0 || y < 0) return nullptr;
    uint32_t tx = (uint32_t(x) >> tileShift) << (tileShift - 7), ty = uint32_t(y) >> 7;
    if (tx >= 64 || ty >= 64) return nullptr;
    uint32_t key = id | tx << 15 | ty << 21;
    if (key != cachedKey) {
      // Neighbouring pixels share a tile: one lookup per run of them.
      int r = regionIndex[id];
      cachedKey = key;
      cachedTile = r < 0 ? -1 : regionTiles[r][ty * 64 + tx];
    }
    if (cachedTile < 0) return nullptr;
    tile = cachedTile;
    cx = x & int(tileW - 1);
    cy = y & 127;
  }
  return &mem[(size_t(tile) << (tileShift + 7)) + (size_t(cy) << tileShift) + size_t(cx)];
}

uint32_t Board::State::readCell(uint32_t surface, int x, int y) {
  uint32_t* c = cell(surface, x, y);
  if (!c) return 0;
  if (surface & SECOND_PLANE) return (*c >> 24) * 0x010101u;
  return *c & 0xFFFFFF;
}

void Board::State::writeCell(uint32_t surface, int x, int y, uint32_t v) {
  uint32_t* c = cell(surface, x, y);
  if (!c) {
    if (dropped++ == 0) {
      droppedX = x;
      droppedY = y;
      droppedSurface = surface;
    }
    return;
  }
  if (surface & SECOND_PLANE) {
    *c = (*c & 0xFFFFFF) | (v & 0xFF) << 24;
  } else {
    *c = (*c & 0xFF000000) | (v & 0xFFFFFF);
  }
}

unsigned Board::State::pixelBytes(uint32_t surface) {
  auto it = regionBytes.find(surface & 0x1FFF);
  if (it != regionBytes.end()) return it->second;
  if (surface & RESERVED) return 4;
  int m = mode.load();
  for (auto& e : cfg.modes) {
    if (e.Length != 0 && int(e.ModeIndex) == m) {
      unsigned bpp = e.NumberOfPlanes * e.BitsPerPlane;
      return bpp >= 24 ? 4 : bpp >= 15 ? 2 : 1;
    }
  }
  return 4;
}

// One 4 x 2 block: every lane runs the program; covered (bit = lane) says which
// lanes may write surfaces.
inline void Board::State::runBlock(const Program& prog, int bx, int by, unsigned covered) {
  if (pixelActive) return pixelBlock(*pixel, *this, bx, by, covered, prog.mask);
  interpretBlock(prog, bx, by, covered);
}

// The reference interpreter: each lane runs the whole program in turn.
void Board::State::interpretBlock(const Program& prog, int bx, int by, unsigned covered) {
  using Ch = Channels;
  auto unpack = unpackChannels;
  auto pack = packChannels;
  bool clipOk[8];
  for (int l = 0; l < 8; ++l) {
    int X = bx + (l & 3), Y = by + (l >> 2);
    clipOk[l] = 8 * X >= cornerX(clipMin) && 8 * X < cornerX(clipMax) &&
                8 * Y >= cornerY(clipMin) && 8 * Y < cornerY(clipMax);
  }
  for (int l = 0; l < 8; ++l) {
    int X = bx + (l & 3), Y = by + (l >> 2);
    Ch* reg = laneCh[l];
    // The packed words are the registers' other view; follow them where they changed.
    for (int r = 0; r < 2; ++r)
      if (pack(reg[r]) != lane[l][r]) reg[r] = unpack(lane[l][r]);
    bool cond[4] = {true, true, true, true};
    auto word = [&](uint32_t r) -> uint32_t {
      switch (r) {
        case QXU_pr0:
        case QXU_pr1: return pack(reg[r]);
        case QXU_zero: return 0;
        case QXU_ones: return ~0u;
        case QXU_rgb0:
        case QXU_rgb1:
        case QXU_z0:
        case QXU_z1: return laneItem[l][r - QXU_rgb0];
        default: return readCell(prog.surface[r - QXU_pix0], X, Y);
      }
    };
    auto value = [&](uint32_t r, bool arithmetic) -> Ch {
      if (r <= QXU_pr1) return reg[r];
      uint32_t w = word(r);
      // Coverage and texel alpha: a z register's byte 0 in every channel.
      if (arithmetic && (r == QXU_z0 || r == QXU_z1)) w = (w & 0xFF) * 0x01010101u;
      return unpack(w);
    };
    // Stores v into d in the channels of en, through the write mask with bit 25.
    auto store = [&](uint32_t ins, uint32_t d, const Ch& v, const bool en[4]) {
      if (d <= QXU_pr1) {
        for (int ch = 0; ch < 4; ++ch)
          if (en[ch]) reg[d].c[ch] = v.c[ch];
        lane[l][d] = pack(reg[d]);
        return;
      }
      if (d < QXU_pix0 || d > QXU_pix5 || !((covered >> l) & 1)) return;
      const uint32_t s = prog.surface[d - QXU_pix0];
      uint32_t result = pack(v);
      const bool all = en[0] && en[1] && en[2] && en[3];
      if (!all || (ins & UI_WRITEMASK)) {
        const uint32_t old = readCell(s, X, Y);
        uint32_t keep = 0;
        for (int ch = 0; ch < 4; ++ch)
          if (!en[ch]) keep |= 0xFFu << (8 * ch);
        if (ins & UI_WRITEMASK) keep |= ~writeMask;
        result = (old & keep) | (result & ~keep);
      }
      writeCell(s, X, Y, result);
      // The constants and the item registers are not written.
    };
    for (unsigned i = 0; i < prog.count; ++i) {
      uint32_t ins = prog.ins[i];
      if ((ins & UI_CLIP) && !clipOk[l]) continue;
      if (ins & UI_MASKBIT) {
        bool bit = (prog.mask[(Y & 15) / 2] >> ((Y & 1) * 16 + (X & 15))) & 1;
        if (ins & UI_MASKINVERT) bit = !bit;
        if (!bit) continue;
      }
      const uint32_t op = insOpcode(ins), d = insD(ins), ra = insA(ins), rb = insB(ins);
      const bool combine = ins & UI_COMBINE;
      bool cmp = true, compareOp = true;
      switch (op) {
        case UOP_LESS:
        case UOP_SLESS: cmp = (word(ra) & 0xFFFFFF) < (word(rb) & 0xFFFFFF); break;
        case UOP_LEQUAL:
        case UOP_SLEQUAL: cmp = (word(ra) & 0xFFFFFF) <= (word(rb) & 0xFFFFFF); break;
        case UOP_EQUAL:
        case UOP_SEQUAL: cmp = (word(ra) & 0xFFFFFF) == (word(rb) & 0xFFFFFF); break;
        case UOP_GEQUAL:
        case UOP_SGEQUAL: cmp = (word(ra) & 0xFFFFFF) >= (word(rb) & 0xFFFFFF); break;
        case UOP_GREATER:
        case UOP_SGREATER: cmp = (word(ra) & 0xFFFFFF) > (word(rb) & 0xFFFFFF); break;
        default: compareOp = false; break;
      }
      if (compareOp) {
        // Every channel alike, whatever bit 27 says; A goes to D where the result holds.
        bool any = false;
        for (bool& c : cond) any |= c = combine ? c && cmp : cmp;
        const bool all[4] = {true, true, true, true};
        if (any) store(ins, d, value(ra, false), all);
        continue;
      }
      bool en[4];
      bool anyEnabled = false;
      for (int ch = 0; ch < 4; ++ch) anyEnabled |= en[ch] = !(ins & UI_COND) || cond[ch];
      const bool arithmetic = op == UOP_ADD || op == UOP_SUB || op == UOP_MUL || op == UOP_ADDC;
      const Ch a = value(ra, arithmetic), b = value(rb, arithmetic);
      Ch r{};
      switch (op) {
        case UOP_AND: r = unpack(pack(a) & pack(b)); break;
        case UOP_OR: r = unpack(pack(a) | pack(b)); break;
        case UOP_XOR: r = unpack(pack(a) ^ pack(b)); break;
        case UOP_NOT: r = unpack(~pack(a)); break;
        case UOP_MOVE: r = a; break;
        case UOP_SHL1: r = unpack(pack(a) << 1); break;
        // Channels wrap at 32 bits.
        case UOP_ADD:
        case UOP_ADDC:
          for (int ch = 0; ch < 4; ++ch) r.c[ch] = int32_t(uint32_t(a.c[ch]) + uint32_t(b.c[ch]));
          break;
        case UOP_SUB:
          for (int ch = 0; ch < 4; ++ch) r.c[ch] = int32_t(uint32_t(a.c[ch]) - uint32_t(b.c[ch]));
          break;
        case UOP_MUL:
          for (int ch = 0; ch < 4; ++ch) {
            const int64_t t = int64_t(a.c[ch]) * b.c[ch] + 127;
            r.c[ch] = int32_t(t >= 0 ? t / 255 : -((-t + 254) / 255));
          }
          break;
        default: continue;
      }
      if (op == UOP_ADDC) {
        // The carry out of each channel it acts on sets that channel's condition.
        for (int ch = 0; ch < 4; ++ch)
          if (en[ch]) cond[ch] = (combine ? cond[ch] : true) && r.c[ch] > 0xFF;
      }
      if (anyEnabled) store(ins, d, r, en);
    }
  }
}

// A single unconditional MOVE of a colour, a constant or a surface into a surface
// leaves the lane registers alone: each covered pixel just takes its value.
bool Board::State::fastMove(const Program& prog, int x0, int y0, int x1, int y1) {
  if (!cfg.fastPaths || prog.count != 1) return false;
  uint32_t ins = prog.ins[0];
  uint32_t a = insA(ins), d = insD(ins);
  if (insOpcode(ins) != UOP_MOVE || (ins & 0xFFF00000u) || d < QXU_pix0 || d > QXU_pix5)
    return false;
  uint32_t ds = prog.surface[d - QXU_pix0];
  if (a >= QXU_pix0 && a <= QXU_pix5) {
    copySurface(ds, prog.surface[a - QXU_pix0], x0, y0, x1, y1);
    return true;
  }
  if (a < QXU_zero) return false;
  const uint32_t v = a == QXU_zero ? 0 : a == QXU_ones ? ~0u : itemReg[a - QXU_rgb0];
  if (ds & SECOND_PLANE) {
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) writeCell(ds, x, y, v);
    return true;
  }
  const uint32_t v24 = v & 0xFFFFFFu;
  forEachTileParallel(*this, ds, x0, y0, x1, y1, [&](int x, int y, int n, int rows, uint32_t* c) {
    if (!c) {
      for (int j = 0; j < rows; ++j)
        for (int k = 0; k < n; ++k) writeCell(ds, x + k, y + j, v);
      return;
    }
    for (int j = 0; j < rows; ++j, c += tileW) fillRow(c, n, v24);
  });
  return true;
}

// ds takes ss's pixels over [x0, x1) x [y0, y1), each from the same place. Both
// surfaces break into tile rows at the same places, so a tile at a time each row of
// cells takes its source row's; a reserved destination that wraps sees its cells
// written in the same order as pixel by pixel (the last pixel on a cell wins).
void Board::State::copySurface(uint32_t ds, uint32_t ss, int x0, int y0, int x1, int y1) {
  struct Piece {
    int x, y, n, rows;
    uint32_t *d, *s;
  };
  std::vector<Piece> pieces;
  bool mapped = true;
  forEachTile(*this, ds, x0, y0, x1, y1, [&](int x, int y, int n, int rows, uint32_t* c) {
    pieces.push_back({x, y, n, rows, c, nullptr});
    mapped = mapped && c;
  });
  for (Piece& p : pieces) p.s = cell(ss, p.x, p.y);
  const bool from = ss & SECOND_PLANE, to = ds & SECOND_PLANE;
  auto copy = [&](const Piece& p) {
    if (!p.d) {
      for (int j = 0; j < p.rows; ++j)
        for (int k = 0; k < p.n; ++k) writeCell(ds, p.x + k, p.y + j, p.s ? readCell(ss, p.x + k, p.y + j) : 0);
      return;
    }
    uint32_t* d = p.d;
    const uint32_t* c = p.s;
    for (int j = 0; j < p.rows; ++j, d += tileW) {
      if (c) {
        copyRow(d, c, p.n, from, to);
        c += tileW;
      } else if (to) {
        for (int k = 0; k < p.n; ++k) d[k] &= 0xFFFFFFu;
      } else {
        fillRow(d, p.n, 0);
      }
    }
  };
  // On the board workers as a large fill goes: every destination tile its own.
  if (mapped && !(ds & RESERVED) && int64_t(x1 - x0) * (y1 - y0) >= PARALLEL_PIXELS) {
    parallel(int(pieces.size()), [&](int i) { copy(pieces[size_t(i)]); });
    return;
  }
  for (const Piece& p : pieces) copy(p);
}

// Glyph and copy-pen line programs: one or two moves of a packet value into a surface,
// gated only by the clip box and the item mask. They leave the lane registers alone,
// so each pixel the item covers just takes the values of the moves whose gates pass.
bool Board::State::gatedMoves(const Program& prog) {
  if (!cfg.fastPaths || prog.count == 0 || prog.count > 2) return false;
  for (unsigned i = 0; i < prog.count; ++i) {
    uint32_t ins = prog.ins[i], a = insA(ins), d = insD(ins);
    if (insOpcode(ins) != UOP_MOVE || d < QXU_pix0 || d > QXU_pix5 || a < QXU_zero) return false;
    if (ins & ~(0xFFFFFu | UI_CLIP | UI_MASKBIT | UI_MASKINVERT)) return false;
    if ((ins & UI_MASKINVERT) && !(ins & UI_MASKBIT)) return false;
  }
  return true;
}

void Board::State::gatedPixel(const Program& prog, int X, int Y) {
  const bool inClip = 8 * X >= cornerX(clipMin) && 8 * X < cornerX(clipMax) && 8 * Y >= cornerY(clipMin) &&
                      8 * Y < cornerY(clipMax);
  for (unsigned i = 0; i < prog.count; ++i) {
    uint32_t ins = prog.ins[i];
    if ((ins & UI_CLIP) && !inClip) continue;
    if (ins & UI_MASKBIT) {
      bool bit = (prog.mask[(Y & 15) / 2] >> ((Y & 1) * 16 + (X & 15))) & 1;
      if (ins & UI_MASKINVERT) bit = !bit;
      if (!bit) continue;
    }
    uint32_t a = insA(ins);
    uint32_t v = a == QXU_zero ? 0 : a == QXU_ones ? ~0u : itemReg[a - QXU_rgb0];
    writeCell(prog.surface[insD(ins) - QXU_pix0], X, Y, v);
  }
}

// [x0, x1) x [y0, y1) under a gated program. Where every move writes the first
// plane of one surface and every tile is mapped, a tile at a time: each move
// overwrites the low bytes with its value, so running the moves one after the other
// over a row leaves each pixel as running them pixel by pixel does.
void Board::State::gatedRect(const Program& prog, int x0, int y0, int x1, int y1) {
  const uint32_t d = insD(prog.ins[0]);
  const uint32_t surface = prog.surface[d - QXU_pix0];
  bool fast = !(surface & SECOND_PLANE);
  for (unsigned i = 1; i < prog.count; ++i) fast = fast && insD(prog.ins[i]) == d;
  if (fast) forEachTile(*this, surface, x0, y0, x1, y1, [&](int, int, int, int, uint32_t* c) { fast = fast && c; });
  if (!fast) {
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) gatedPixel(prog, x, y);
    return;
  }
  const int clipX0 = firstPixel(cornerX(clipMin)), clipX1 = firstPixel(cornerX(clipMax));
  const int clipY0 = firstPixel(cornerY(clipMin)), clipY1 = firstPixel(cornerY(clipMax));
  uint32_t value[2];
  bool clipped[2], masked[2], inverted[2];
  for (unsigned i = 0; i < prog.count; ++i) {
    const uint32_t ins = prog.ins[i], a = insA(ins);
    value[i] = (a == QXU_zero ? 0 : a == QXU_ones ? ~0u : itemReg[a - QXU_rgb0]) & 0xFFFFFF;
    clipped[i] = ins & UI_CLIP;
    masked[i] = ins & UI_MASKBIT;
    inverted[i] = ins & UI_MASKINVERT;
  }
  forEachTile(*this, surface, x0, y0, x1, y1, [&](int x, int y, int n, int rows, uint32_t* c) {
    for (int Y = y; Y < y + rows; ++Y, c += tileW) {
      const bool rowIn = Y >= clipY0 && Y < clipY1;
      const uint32_t rowMask = (prog.mask[(Y & 15) / 2] >> ((Y & 1) * 16)) & 0xFFFF;
      for (unsigned i = 0; i < prog.count; ++i) {
        int from = x, to = x + n;
        if (clipped[i]) {
          if (!rowIn) continue;
          from = std::max(from, clipX0);
          to = std::min(to, clipX1);
        }
        const uint32_t bits = masked[i] ? (inverted[i] ? ~rowMask : rowMask) : ~0u;
        for (int X = from; X < to; ++X)
          if ((bits >> (X & 15)) & 1) c[X - x] = (c[X - x] & 0xFF000000) | value[i];
      }
    }
  });
}

void Board::State::transfer(const PacketLayout& p, const uint32_t* w, const uint32_t* item) {
  uint32_t surface = p.surfaceWords ? w[1] & 0xFFFF : 0;
  int x0 = firstPixel(cornerX(item[0])), y0 = firstPixel(cornerY(item[0]));
  int x1 = firstPixel(cornerX(item[1])), y1 = firstPixel(cornerY(item[1]));
  if (x1 <= x0 || y1 <= y0) return;
  unsigned bytes = pixelBytes(surface);
  // The skip is signed: rows may repeat (pitch 0) or go back through memory.
  const size_t width = size_t(x1 - x0);
  const int64_t pitch = (int64_t(width) + int32_t(item[4])) * bytes, last = pitch * (y1 - y0 - 1);
  const int64_t low = std::min<int64_t>(0, last);
  const size_t total = size_t(std::max<int64_t>(0, last) - low) + width * bytes;
  const int64_t start = int64_t(item[2]) * 4 + low;  // the lowest byte any row reaches
  uint8_t* memory = nullptr;
  if (start < 0) {
  } else if (item[3] == XFER_HOST_MEMORY) {
    if (start <= 0xFFFFFFFF) memory = static_cast<uint8_t*>(bus.toHost(uint32_t(start), total));
  } else if (size_t(start) + total <= TRANSFER_MEMORY_BYTES) {
    memory = transferMemory.data() + size_t(start);
  }
  if (memory) memory -= low;  // row 0
  if (!memory) {
    char b[128];
    std::snprintf(b, sizeof b, "transfer: %zu bytes at word address 0x%08X (kind 0x%08X) are not mapped",
                  total, item[2], item[3]);
    logError(b);
    return;
  }
  const bool toHost = pktClass(p.header) == CLASS_TO_HOST;
  // Rows that share memory take a board-to-memory transfer row by row, top to bottom:
  // each word is the last row's to reach it.
  const bool overlapping = pitch != 0 && uint64_t(pitch < 0 ? -pitch : pitch) < width * bytes;
  if (bytes == 4 && !(surface & SECOND_PLANE) && !(toHost && overlapping)) {
    // 32-bit first-plane pixels: a tile at a time, whole rows of side-by-side cells.
    forEachTile(*this, surface, x0, y0, x1, y1, [&](int x, int y, int n, int rows, uint32_t* c) {
      for (int j = 0; j < rows; ++j) {
        uint8_t* row = memory + pitch * (y + j - y0) + size_t(x - x0) * 4;
        if (!c && toHost) {
          std::memset(row, 0, size_t(n) * 4);
        } else if (!c) {
          for (int k = 0; k < n; ++k) {
            uint32_t v;
            std::memcpy(&v, row + 4 * k, 4);
            writeCell(surface, x + k, y + j, v);
          }
        } else if (toHost) {
          rowToMemory(c + size_t(j) * tileW, n, row);
        } else {
          rowFromMemory(c + size_t(j) * tileW, n, row);
        }
      }
    });
    return;
  }
  for (int y = y0; y < y1; ++y) {
    uint8_t* row = memory + pitch * (y - y0);
    for (int x = x0; x < x1; ++x, row += bytes) {
      if (toHost) {
        uint32_t v = readCell(surface, x, y);
        if (bytes == 2) v = pack555(v);
        std::memcpy(row, &v, bytes);
      } else {
        uint32_t v = 0;
        std::memcpy(&v, row, bytes);
        writeCell(surface, x, y, bytes == 2 ? spread555(v) : v);
      }
    }
  }
}

// The packet at w (avail words from it are submitted), or it and the next one: a
// board-to-memory transfer into transfer memory followed by a memory-to-board
// transfer of the same rows back out of it (a copy within board memory, as the
// driver sends it) run together. Returns the words run.
size_t Board::State::executeRun(const PacketLayout& p, const uint32_t* w, size_t avail, unsigned half) {
  PacketLayout q;
  std::string why;
  const uint32_t* v = w + p.total;
  if (!cfg.fastPaths || p.header != makeHeader(1, 1, 0, 0, 0, CLASS_TO_HOST) || avail <= p.total ||
      v[0] != makeHeader(1, 1, 0, 0, 0, CLASS_FROM_HOST) ||
      parsePacket(v, avail - p.total, q, why) != ParseStatus::Ok || !copyThroughTransfer(w + p.itemsAt, v + q.itemsAt, w[1], v[1])) {
    execute(p, w);
    return p.total;
  }
  if (cfg.logPackets) {
    std::lock_guard lock(logMutex);
    packets.push_back(Packet{std::vector<uint32_t>(v, v + q.total), half});
  }
  return p.total + q.total;
}

// The two transfers' items: 32-bit first-plane pixels of unreserved regions, the
// same size, skip and place in transfer memory, every destination tile mapped. A
// band of rows at a time, each band through transfer memory on its way, the bands
// in the order that reads every source row before a write reaches it: memory and
// board end as running the two transfers one after the other leaves them. False
// when the two are not such a pair (nothing is run then).
bool Board::State::copyThroughTransfer(const uint32_t* from, const uint32_t* to, uint32_t fromSurface, uint32_t toSurface) {
  const uint32_t ss = fromSurface & 0xFFFF, ds = toSurface & 0xFFFF;
  const int sx = firstPixel(cornerX(from[0])), sy = firstPixel(cornerY(from[0]));
  const int dx = firstPixel(cornerX(to[0])), dy = firstPixel(cornerY(to[0]));
  const int w = firstPixel(cornerX(from[1])) - sx, h = firstPixel(cornerY(from[1])) - sy;
  if (w <= 0 || h <= 0 || firstPixel(cornerX(to[1])) - dx != w || firstPixel(cornerY(to[1])) - dy != h) return false;
  if (from[2] != to[2] || from[3] != XFER_BOARD_MEMORY || to[3] != XFER_BOARD_MEMORY || from[4] != to[4] ||
      int32_t(from[4]) < 0)
    return false;
  if (((ss | ds) & (RESERVED | SECOND_PLANE)) || pixelBytes(ss) != 4 || pixelBytes(ds) != 4) return false;
  const size_t pitch = (size_t(w) + from[4]) * 4;
  if (size_t(from[2]) * 4 + pitch * size_t(h - 1) + size_t(w) * 4 > TRANSFER_MEMORY_BYTES) return false;
  std::lock_guard lock(memMutex);
  loadSlots();
  bool mapped = true;
  forEachTile(*this, ds, dx, dy, dx + w, dy + h, [&](int, int, int, int, uint32_t* c) { mapped = mapped && c; });
  if (!mapped) return false;
  // As running the two packets leaves the pixel unit: no block runs.
  if (cfg.compiledPixelUnit) {
    if (!pixel) pixel = makePixelUnit(cfg.pixelThreads, cfg.pixelParallelBlocks);
    const uint32_t surfaces[6] = {ss, fromSurface >> 16};
    pixelBegin(*pixel, *this, makeHeader(1, 1, 0, 0, 0, CLASS_TO_HOST), nullptr, 0, surfaces);
    pixelFinish(*pixel, *this);
  }
  uint8_t* memory = transferMemory.data() + size_t(from[2]) * 4;
  const bool upwards = ss == ds && dy > sy;
  // Bands of rows small enough to stay in the cache between the two, a tile at a
  // time as each transfer goes; every band read whole before it is written.
  const int band = int(std::max<size_t>(1, COPY_BAND_BYTES / (size_t(w) * 4)));
  for (int done = 0; done < h; done += band) {
    const int rows = std::min(band, h - done), j0 = upwards ? h - done - rows : done;
    forEachTile(*this, ss, sx, sy + j0, sx + w, sy + j0 + rows, [&](int x, int y, int n, int tileRows, uint32_t* c) {
      for (int j = 0; j < tileRows; ++j) {
        uint8_t* row = memory + pitch * size_t(y + j - sy) + size_t(x - sx) * 4;
        if (c) {
          rowToMemory(c + size_t(j) * tileW, n, row);
        } else {
          std::memset(row, 0, size_t(n) * 4);
        }
      }
    });
    forEachTile(*this, ds, dx, dy + j0, dx + w, dy + j0 + rows, [&](int x, int y, int n, int tileRows, uint32_t* c) {
      for (int j = 0; j < tileRows; ++j)
        rowFromMemory(c + size_t(j) * tileW, n, memory + pitch * size_t(y + j - dy) + size_t(x - dx) * 4);
    });
  }
  return true;
}

namespace {

int64_t floorDiv(int64_t a, int64_t b) { return a / b - ((a % b) < 0); }  // b > 0
int64_t ceilDiv(int64_t a, int64_t b) { return -floorDiv(-a, b); }

}  // namespace

void Board::State::loadItemRegisters(uint32_t r, uint32_t v) {
  itemReg[r] = v;
  for (auto& l : laneItem) l[r] = v;
  itemVaries[r] = false;
}

// The per-vertex registers of one item: their words and planes.
struct Board::State::Interp {
  uint32_t cls = 0;
  unsigned regs = 0;  // bit r: register r has source code 3
  const uint32_t* words[4] = {};
  Plane tri[4][4];        // class 3: per register, per channel (z: channel 0)
  Plane::Row row[4][4];   // class 3: the block being drawn in the row walked
  LinePlane line[4][4];   // classes 1 and 2
};

// Each lane's per-vertex registers at its sample, covered or not; then the block.
void Board::State::runInterpolated(const Program& prog, const Interp& in, int bx, int by, unsigned covered) {
  for (uint32_t r = 0; r < 4; ++r) {
    if (!((in.regs >> r) & 1)) continue;
    // Areas from their row walk; points and lines sample by sample.
    if (in.cls == CLASS_AREAS) {
      int64_t v[8];
      uint32_t lane[8] = {};
      const int channels = r >= 2 ? 1 : 4;
      for (int ch = 0; ch < channels; ++ch) {
        in.tri[r][ch].block(in.row[r][ch], r >= 2 ? 0xFFFFFFFF : 255, v);
        for (int l = 0; l < 8; ++l) lane[l] |= uint32_t(v[l]) << (8 * ch);
      }
      for (int l = 0; l < 8; ++l) laneItem[l][r] = lane[l];
      continue;
    }
    for (int l = 0; l < 8; ++l) {
      const int64_t px = 8 * int64_t(bx + (l & 3)), py = 8 * int64_t(by + (l >> 2));
      uint32_t v = 0;
      if (in.cls == CLASS_POINTS) {
        v = in.words[r][0];
      } else if (r >= 2) {
        // Depth, coverage: one unsigned value.
        v = uint32_t(in.line[r][0].at(px, py, 0xFFFFFFFF));
      } else {
        for (int ch = 0; ch < 4; ++ch) v |= uint32_t(in.line[r][ch].at(px, py, 255)) << (8 * ch);
      }
      laneItem[l][r] = v;
    }
  }
  runBlock(prog, bx, by, covered);
}

void Board::State::ItemBounds::limit(int64_t l, int64_t t, int64_t r, int64_t b) {
  x0 = std::max(x0, l);
  y0 = std::max(y0, t);
  x1 = std::min(x1, r);
  y1 = std::min(y1, b);
}

unsigned Board::State::ItemBounds::edgeLanes(int64_t bx, int64_t by) const {
  // Columns lo to hi - 1 of the block's four.
  const int64_t lo = std::clamp<int64_t>(x0 - bx, 0, 4), hi = std::clamp<int64_t>(x1 - bx, 0, 4);
  const unsigned columns = hi > lo ? (1u << hi) - (1u << lo) : 0;
  return (by >= y0 && by < y1 ? columns : 0) | (by + 1 >= y0 && by + 1 < y1 ? columns << 4 : 0);
}

Board::State::ItemBounds Board::State::itemBounds(const Program& prog, bool tileSpaceOnly) const {
  ItemBounds b;
  if (tileSpaceOnly) {
    b.tileSpace = true;
    b.limit(0, 0, TILE_SPACE, TILE_SPACE);
  }
  b.clip = prog.count > 0;
  for (unsigned i = 0; i < prog.count; ++i) b.clip = b.clip && (prog.ins[i] & UI_CLIP);
  if (b.clip)
    b.limit(firstPixel(cornerX(clipMin)), firstPixel(cornerY(clipMin)), firstPixel(cornerX(clipMax)),
            firstPixel(cornerY(clipMax)));
  return b;
}

// Points, lines and areas of any shape: the covered pixels within the bounds, then
// every touched block with the item's per-vertex registers evaluated in each lane.
void Board::State::glItem(const Program& prog, Interp& in, const uint32_t* c, const ItemBounds& bounds) {
  auto inTileSpace = [](int64_t X, int64_t Y) { return X >= 0 && Y >= 0 && X < TILE_SPACE && Y < TILE_SPACE; };
  if (in.cls == CLASS_POINTS) {
    // The sample at or below and right of the point.
    const int X = firstPixel(cornerX(c[0])), Y = firstPixel(cornerY(c[0]));
    if (bounds.tileSpace && !inTileSpace(X, Y)) {
      outsideItems.fetch_add(1);
      return;
    }
    if (!bounds.holds(X, Y)) return;
    ++diag.itemBlocks;
    runInterpolated(prog, in, X & ~3, Y & ~1, 1u << ((X & 3) | (Y & 1) << 2));
    return;
  }
  if (in.cls == CLASS_THIN_LINES || in.cls == CLASS_WIDE_LINES) {
    const int32_t xs = cornerX(c[0]), ys = cornerY(c[0]), xe = cornerX(c[1]), ye = cornerY(c[1]);
    const int64_t dx = xe - xs, dy = ye - ys;
    const int64_t h = in.cls == CLASS_WIDE_LINES ? int64_t(int32_t(c[2])) : 0;
    if ((dx == 0 && dy == 0) || (in.cls == CLASS_WIDE_LINES && h <= 0)) return;
    for (uint32_t r = 0; r < 4; ++r) {
      if (!((in.regs >> r) & 1)) continue;
      const uint32_t* v = in.words[r];
      if (r >= 2) {
        in.line[r][0] = in.cls == CLASS_WIDE_LINES ? LinePlane(xs, ys, xe, ye, v[0], v[1], v[2], int32_t(h))
                                                   : LinePlane(xs, ys, xe, ye, v[0], v[1]);
      } else {
        for (int ch = 0; ch < 4; ++ch)
          in.line[r][ch] = LinePlane(xs, ys, xe, ye, (v[0] >> (8 * ch)) & 0xFF, (v[1] >> (8 * ch)) & 0xFF);
      }
    }
    const bool xMajor = std::abs(dx) >= std::abs(dy);
    const int64_t m0 = xMajor ? xs : ys, n0 = xMajor ? ys : xs, M = xMajor ? dx : dy, N = xMajor ? dy : dx;
    // Major columns from the start sample, included, towards the end, excluded; only
    // those within the bounds, and in each only the minor samples within them.
    const int64_t step = M > 0 ? 1 : -1;
    const int64_t majorLo = xMajor ? bounds.x0 : bounds.y0, majorHi = xMajor ? bounds.x1 : bounds.y1;
    const int64_t minorLo = xMajor ? bounds.y0 : bounds.x0, minorHi = xMajor ? bounds.y1 : bounds.x1;
    int64_t first = M > 0 ? ceilDiv(m0, 8) : floorDiv(m0, 8);
    int64_t last = M > 0 ? ceilDiv(m0 + M, 8) : floorDiv(m0 + M, 8);  // excluded
    if (M > 0) {
      first = std::max(first, majorLo);
      last = std::max(first, std::min(last, majorHi));
    } else {
      first = std::min(first, majorHi - 1);
      last = std::min(first, std::max(last, majorLo - 1));
    }
    std::vector<std::pair<uint64_t, unsigned>> blocks;
    std::unordered_map<uint64_t, size_t> index;
    for (int64_t K = first; K != last; K += step) {
      // The centre line's minor position at sample 8K: num / den in 1/8 pixel.
      int64_t num = n0 * M + N * (8 * K - m0), den = M;
      if (den < 0) {
        num = -num;
        den = -den;
      }
      int64_t lo, hi;
      if (in.cls == CLASS_THIN_LINES) {
        lo = ceilDiv(num - 4 * den, 8 * den);  // the nearest, ties to the smaller
        hi = lo + 1;
      } else {
        lo = ceilDiv(num - h * den, 8 * den);  // samples in [line - h, line + h)
        hi = ceilDiv(num + h * den, 8 * den);
      }
      lo = std::max(lo, minorLo);
      hi = std::min(hi, minorHi);
      for (int64_t L = lo; L < hi; ++L) {
        const int64_t X = xMajor ? K : L, Y = xMajor ? L : K;
        const uint64_t key = uint64_t(uint32_t(X & ~3)) << 32 | uint32_t(Y & ~1);
        auto [it, added] = index.try_emplace(key, blocks.size());
        if (added) blocks.emplace_back(key, 0);
        blocks[it->second].second |= 1u << ((X & 3) | (Y & 1) << 2);
      }
    }
    diag.itemBlocks += blocks.size();
    for (const auto& [key, covered] : blocks)
      runInterpolated(prog, in, int32_t(uint32_t(key >> 32)), int32_t(uint32_t(key)), covered);
    return;
  }
  // A convex quadrilateral: positive area in the order (l, t), (r, t), (r, b), (l, b).
  int64_t X[4], Y[4];
  for (int i = 0; i < 4; ++i) {
    X[i] = cornerX(c[i]);
    Y[i] = cornerY(c[i]);
  }
  int64_t area2 = 0;
  bool turnsBack = false;
  for (int i = 0; i < 4; ++i) {
    const int j = (i + 1) & 3, k = (i + 2) & 3;
    area2 += X[i] * Y[j] - X[j] * Y[i];
    turnsBack = turnsBack || (X[j] - X[i]) * (Y[k] - Y[j]) - (Y[j] - Y[i]) * (X[k] - X[j]) < 0;
  }
  if (area2 <= 0) {
    ++(area2 == 0 ? diag.zeroArea : diag.negativeArea);
    return;
  }
  if (turnsBack) ++diag.nonConvex;
  for (uint32_t r = 0; r < 4; ++r) {
    if (!((in.regs >> r) & 1)) continue;
    const uint32_t* v = in.words[r];
    const int32_t cx[3] = {int32_t(X[0]), int32_t(X[1]), int32_t(X[2])};
    const int32_t cy[3] = {int32_t(Y[0]), int32_t(Y[1]), int32_t(Y[2])};
    if (r >= 2) {
      const int64_t z[3] = {v[0], v[1], v[2]};
      in.tri[r][0] = Plane(cx, cy, z);
    } else {
      for (int ch = 0; ch < 4; ++ch) {
        const int64_t b[3] = {(v[0] >> (8 * ch)) & 0xFF, (v[1] >> (8 * ch)) & 0xFF, (v[2] >> (8 * ch)) & 0xFF};
        in.tri[r][ch] = Plane(cx, cy, b);
      }
    }
  }
  // Inside every edge; on an edge only when it is a top edge (runs right) or a left
  // edge (runs up). Corners given twice make no edge.
  struct Edge {
    int64_t x, y, dx, dy;
    bool include;
  };
  Edge edges[4];
  int n = 0;
  int64_t minX = X[0], maxX = X[0], minY = Y[0], maxY = Y[0];
  for (int i = 0; i < 4; ++i) {
    const int j = (i + 1) & 3;
    minX = std::min(minX, X[i]);
    maxX = std::max(maxX, X[i]);
    minY = std::min(minY, Y[i]);
    maxY = std::max(maxY, Y[i]);
    const int64_t ex = X[j] - X[i], ey = Y[j] - Y[i];
    if (ex == 0 && ey == 0) continue;
    edges[n++] = {X[i], Y[i], ex, ey, (ey == 0 && ex > 0) || ey < 0};
  }
  int64_t x0 = ceilDiv(minX, 8), x1 = floorDiv(maxX, 8) + 1, y0 = ceilDiv(minY, 8), y1 = floorDiv(maxY, 8) + 1;
  if (bounds.tileSpace &&
      (std::max<int64_t>(x0, 0) >= std::min<int64_t>(x1, TILE_SPACE) ||
       std::max<int64_t>(y0, 0) >= std::min<int64_t>(y1, TILE_SPACE))) {
    outsideItems.fetch_add(1);
    return;
  }
  // A sample inside every edge lies within [x0, x1) x [y0, y1): only an item that
  // reaches past the clip box has lanes the clip box takes away.
  const bool acrossClip = bounds.clip && (x0 < bounds.x0 || y0 < bounds.y0 || x1 > bounds.x1 || y1 > bounds.y1);
  x0 = std::max(x0, bounds.x0);
  y0 = std::max(y0, bounds.y0);
  x1 = std::min(x1, bounds.x1);
  y1 = std::min(y1, bounds.y1);
  if (x1 <= x0 || y1 <= y0) return;
  // Each row's planes start at its first covered block and step from block to block.
  auto planes = [&](auto&& fn) {
    for (uint32_t r = 0; r < 4; ++r)
      if ((in.regs >> r) & 1)
        for (int ch = 0; ch < (r >= 2 ? 1 : 4); ++ch) fn(in.tri[r][ch], in.row[r][ch]);
  };
  uint64_t blocks = 0;
  for (int64_t by = y0 & ~1; by < y1; by += 2) {
    int64_t walked = INT64_MIN;  // the block the row's planes stand at
    for (int64_t bx = x0 & ~3; bx < x1; bx += 4) {
      // Each edge's function at the first lane, then a step per column and per row.
      unsigned covered = acrossClip ? bounds.lanes(bx, by) : 0xFF;
      for (int e = 0; e < n && covered; ++e) {
        const Edge& g = edges[e];
        const int64_t v0 = g.dx * (8 * by - g.y) - g.dy * (8 * bx - g.x), sx = -8 * g.dy, sy = 8 * g.dx;
        unsigned inside = 0;
        for (int l = 0; l < 8; ++l) {
          const int64_t v = v0 + (l & 3) * sx + (l >> 2) * sy;
          if (v > 0 || (v == 0 && g.include)) inside |= 1u << l;
        }
        covered &= inside;
      }
      if (!covered) continue;
      ++blocks;
      if (walked == INT64_MIN) {
        planes([&](const Plane& p, Plane::Row& row) { p.rowStart(8 * bx, 8 * by, row); });
      } else {
        for (int64_t k = walked; k < bx; k += 4) planes([](const Plane& p, Plane::Row& row) { p.rowNext(row); });
      }
      walked = bx;
      runInterpolated(prog, in, int(bx), int(by), covered);
    }
  }
  diag.itemBlocks += blocks;
}

void Board::State::execute(const PacketLayout& p, const uint32_t* w) {
  std::lock_guard lock(memMutex);
  loadSlots();
  dropped = 0;
  uint32_t h = p.header, cls = pktClass(h);
  if (h & PKT_PATTERN) std::memcpy(pattern, w + p.patternAt, sizeof pattern);
  if (h & PKT_CLIP) {
    clipMin = w[p.clipAt];
    clipMax = w[p.clipAt + 1];
  }
  if (h & PKT_WRITEMASK) writeMask = w[p.writeMaskAt];
  unsigned k = p.perPacketAt;
  bool vertexRegs = false;
  for (uint32_t r = 0; r < 4; ++r) {
    if (pktSource(h, r) == SRC_PACKET) loadItemRegisters(r, w[k++]);
    vertexRegs = vertexRegs || pktSource(h, r) == SRC_VERTEX;
  }

  Program prog{w + p.instructionsAt, p.instructions, {}, 2 * p.surfaceWords, pattern};
  for (unsigned i = 0; i < prog.surfaces; ++i) prog.surface[i] = (w[1 + i / 2] >> (16 * (i % 2))) & 0xFFFF;

  // The fast paths read item registers that hold one value in every lane.
  bool uniform = !vertexRegs;
  for (unsigned i = 0; i < prog.count; ++i)
    for (uint32_t r : {insA(prog.ins[i]), insB(prog.ins[i])})
      uniform = uniform && !(r >= QXU_rgb0 && itemVaries[r - QXU_rgb0]);
  const bool gated = uniform && (cls == CLASS_2D_LINES || cls == CLASS_GLYPHS) && gatedMoves(prog);
  // Items of a program that writes no lane register, names no reserved region and
  // loads no register per vertex are bounded by the tile space; the others run
  // every block they touch.
  bool tileSpaceOnly = !vertexRegs;
  for (unsigned i = 0; i < prog.count; ++i) tileSpaceOnly = tileSpaceOnly && insD(prog.ins[i]) > QXU_pr1;
  for (unsigned i = 0; i < prog.surfaces; ++i) tileSpaceOnly = tileSpaceOnly && !(prog.surface[i] & RESERVED);
  // Items of a program whose every instruction gates on the clip box are bounded by
  // it as well, before any walk.
  const ItemBounds bounds = itemBounds(prog, tileSpaceOnly);
  // The compiled pixel unit takes every block that would reach runBlock.
  if (cfg.compiledPixelUnit && !pixel) pixel = makePixelUnit(cfg.pixelThreads, cfg.pixelParallelBlocks);
  pixelActive = cfg.compiledPixelUnit;
  if (pixelActive) pixelBegin(*pixel, *this, h, prog.ins, prog.count, prog.surface);
  // One record for the packet's items: an item builds the planes of its own registers
  // before it reads them.
  Interp in;
  for (unsigned n = 0; n < p.items; ++n) {
    const uint32_t* item = w + p.itemsAt + n * p.itemWords;
    if (p.maskWords) prog.mask = item;
    unsigned j = p.maskWords;
    in.cls = cls;
    in.regs = 0;
    std::fill(std::begin(in.words), std::end(in.words), nullptr);
    for (uint32_t r = 0; r < 4; ++r) {
      if (pktSource(h, r) == SRC_ITEM) loadItemRegisters(r, item[j]);
      if (pktSource(h, r) == SRC_VERTEX) {
        in.words[r] = item + j;
        in.regs |= 1u << r;
        itemVaries[r] = true;
      }
      j += p.regWords[r];
    }
    const uint32_t* c = item + p.maskWords + p.itemRegWords;
    if (cls == CLASS_TO_HOST || cls == CLASS_FROM_HOST) {
      transfer(p, w, c);
      continue;
    }
    if (cls == CLASS_AREAS) {
      // Axis-aligned rectangles in the order (l, t), (r, t), (r, b), (l, b) without
      // per-vertex registers take the rectangle paths.
      const bool rect = !vertexRegs && cornerX(c[0]) == cornerX(c[3]) && cornerX(c[1]) == cornerX(c[2]) &&
                        cornerY(c[0]) == cornerY(c[1]) && cornerY(c[2]) == cornerY(c[3]) &&
                        cornerX(c[1]) > cornerX(c[0]) && cornerY(c[3]) > cornerY(c[0]);
      if (!rect) {
        glItem(prog, in, c, bounds);
        continue;
      }
    }
    if (cls == CLASS_POINTS || cls == CLASS_THIN_LINES || cls == CLASS_WIDE_LINES) {
      glItem(prog, in, c, bounds);
      continue;
    }
    if (cls == CLASS_2D_LINES) {
      // Pixels from the start up to, not including, the end; blocks in the order
      // the line meets them.
      int sx = cornerX(c[0]) >> 3, sy = cornerY(c[0]) >> 3;
      int dx = (cornerX(c[1]) >> 3) - sx, dy = (cornerY(c[1]) >> 3) - sy;
      int steps = std::max(std::abs(dx), std::abs(dy));
      if (gated && (dx == 0 || dy == 0 || std::abs(dx) == std::abs(dy))) {
        // Horizontal, vertical and diagonal runs hit whole pixels at every step.
        const int ix = dx > 0 ? 1 : dx < 0 ? -1 : 0, iy = dy > 0 ? 1 : dy < 0 ? -1 : 0;
        if (iy == 0 && steps) {
          gatedRect(prog, ix > 0 ? sx : sx - steps + 1, sy, ix > 0 ? sx + steps : sx + 1, sy + 1);
        } else {
          for (int i = 0; i < steps; ++i) gatedPixel(prog, sx + i * ix, sy + i * iy);
        }
        continue;
      }
      int bx = 0, by = 0;
      unsigned covered = 0;
      LineAxis ax(dx, steps), ay(dy, steps);
      for (int i = 0; i < steps; ++i, ax.step(), ay.step()) {
        const int x = sx + ax.offset(), y = sy + ay.offset();
        if (gated) {
          gatedPixel(prog, x, y);
          continue;
        }
        if (covered && ((x & ~3) != bx || (y & ~1) != by)) {
          runBlock(prog, bx, by, covered);
          covered = 0;
        }
        bx = x & ~3;
        by = y & ~1;
        covered |= 1u << ((x & 3) | (y & 1) << 2);
      }
      if (covered) runBlock(prog, bx, by, covered);
      continue;
    }
    int x0, y0, x1, y1;  // covered pixels [x0, x1) x [y0, y1)
    if (cls == CLASS_GLYPHS) {
      // The half-height is a whole word: in 64 bits, then within the corner range.
      const int64_t yc = cornerY(c[0]), half = int32_t(c[2]);
      x0 = firstPixel(cornerX(c[0]));
      x1 = firstPixel(cornerX(c[1]));
      y0 = firstPixel(int(std::clamp<int64_t>(yc - half, CORNER_MIN, CORNER_MAX)));
      y1 = firstPixel(int(std::clamp<int64_t>(yc + half, CORNER_MIN, CORNER_MAX)));
    } else {
      int minX = cornerX(c[0]), maxX = minX, minY = cornerY(c[0]), maxY = minY;
      for (int i = 1; i < 4; ++i) {
        minX = std::min(minX, cornerX(c[i]));
        maxX = std::max(maxX, cornerX(c[i]));
        minY = std::min(minY, cornerY(c[i]));
        maxY = std::max(maxY, cornerY(c[i]));
      }
      x0 = firstPixel(minX);
      x1 = firstPixel(maxX);
      y0 = firstPixel(minY);
      y1 = firstPixel(maxY);
    }
    if (x1 <= x0 || y1 <= y0) continue;
    if (tileSpaceOnly) {
      // Outside the tile space every read gives 0 and every write is dropped.
      x0 = std::max(x0, 0);
      y0 = std::max(y0, 0);
      x1 = std::min(x1, TILE_SPACE);
      y1 = std::min(y1, TILE_SPACE);
      if (x1 <= x0 || y1 <= y0) {
        outsideItems.fetch_add(1);
        continue;
      }
    }
    if (bounds.clip) {
      x0 = int(std::max<int64_t>(x0, bounds.x0));
      y0 = int(std::max<int64_t>(y0, bounds.y0));
      x1 = int(std::min<int64_t>(x1, bounds.x1));
      y1 = int(std::min<int64_t>(y1, bounds.y1));
      if (x1 <= x0 || y1 <= y0) continue;
    }
    if (cls == CLASS_AREAS && !p.maskWords && uniform && fastMove(prog, x0, y0, x1, y1)) continue;
    if (gated) {
      gatedRect(prog, x0, y0, x1, y1);
      continue;
    }
    if (pixelActive) {
      pixelRect(*pixel, *this, x0, y0, x1, y1, prog.mask);
      continue;
    }
    for (int by = y0 & ~1; by < y1; by += 2) {
      for (int bx = x0 & ~3; bx < x1; bx += 4) {
        unsigned covered = 0;
        for (int l = 0; l < 8; ++l) {
          int X = bx + (l & 3), Y = by + (l >> 2);
          if (X >= x0 && X < x1 && Y >= y0 && Y < y1) covered |= 1u << l;
        }
        runBlock(prog, bx, by, covered);
      }
    }
  }
  if (pixelActive) pixelFinish(*pixel, *this);
  pixelActive = false;
  if (dropped) {
    char b[128];
    std::snprintf(b, sizeof b,
                  "unmapped: %llu writes to cells without a slot, first surface 0x%04X (%d, %d)",
                  static_cast<unsigned long long>(dropped), droppedSurface, droppedX, droppedY);
    logError(b);
  }
}

uint32_t Board::readPixel(uint32_t surfaceWord, int x, int y) {
  std::lock_guard lock(s_->memMutex);
  s_->loadSlots();
  return s_->readCell(surfaceWord, x, y);
}

void Board::writePixel(uint32_t surfaceWord, int x, int y, uint32_t value) {
  std::lock_guard lock(s_->memMutex);
  s_->loadSlots();
  s_->writeCell(surfaceWord, x, y, value);
}

void Board::readRegion(uint32_t surfaceWord, int x, int y, int w, int h, uint32_t* out) {
  std::lock_guard lock(s_->memMutex);
  s_->loadSlots();
  for (int j = 0; j < h; ++j)
    for (int i = 0; i < w; ++i) out[size_t(j) * w + i] = s_->readCell(surfaceWord, x + i, y + j);
}

bool Board::runPacket(const uint32_t* words, size_t count) {
  PacketLayout p;
  std::string why;
  if (parsePacket(words, count, p, why) != ParseStatus::Ok) return false;
  s_->execute(p, words);
  return true;
}

std::array<uint32_t, 16> Board::laneRegisters() {
  std::lock_guard lock(s_->memMutex);
  std::array<uint32_t, 16> r;
  for (unsigned l = 0; l < 8; ++l) {
    r[2 * l] = s_->lane[l][0];
    r[2 * l + 1] = s_->lane[l][1];
  }
  return r;
}

uint64_t Board::itemsOutside() { return s_->outsideItems.load(); }

Board::Diagnostics Board::diagnostics() {
  std::lock_guard lock(s_->memMutex);
  return s_->diag;
}

void Board::runBlock(const BlockRun& run, int bx, int by) {
  std::lock_guard lock(s_->memMutex);
  s_->loadSlots();
  State::Program prog{run.instructions.data(), unsigned(std::min<size_t>(run.instructions.size(), 15)), {},
                      unsigned(std::min<size_t>(run.surfaces.size(), 6)), s_->pattern};
  for (unsigned i = 0; i < prog.surfaces; ++i) prog.surface[i] = run.surfaces[i] & 0xFFFF;
  for (int l = 0; l < 8; ++l)
    for (int r = 0; r < 4; ++r) s_->laneItem[l][r] = run.items[size_t(l)][size_t(r)];
  for (bool& v : s_->itemVaries) v = true;
  if (s_->cfg.compiledPixelUnit) {
    // As a packet whose item registers all vary per lane.
    if (!s_->pixel) s_->pixel = makePixelUnit(s_->cfg.pixelThreads, s_->cfg.pixelParallelBlocks);
    const uint32_t header = makeHeader(1, 0, prog.count, 0xFF, 0, CLASS_AREAS);
    pixelBegin(*s_->pixel, *s_, header, prog.ins, prog.count, prog.surface);
    s_->pixelActive = true;
  }
  s_->runBlock(prog, bx & ~3, by & ~1, run.covered & 0xFF);
  if (s_->pixelActive) pixelFinish(*s_->pixel, *s_);
  s_->pixelActive = false;
}

void Board::setWriteMask(uint32_t mask) {
  std::lock_guard lock(s_->memMutex);
  s_->writeMask = mask;
}

void Board::setRegionPixelBytes(uint32_t region, unsigned bytes) {
  std::lock_guard lock(s_->memMutex);
  if (bytes == 0) {
    s_->regionBytes.erase(region & 0x1FFF);
  } else {
    s_->regionBytes[region & 0x1FFF] = bytes;
  }
}

}  // namespace board
