// Packet execution: board memory, the pixel unit and transfers.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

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

uint32_t channels(uint32_t a, uint32_t b, uint32_t (*f)(uint32_t, uint32_t)) {
  uint32_t r = 0;
  for (int s = 0; s < 32; s += 8) r |= (f((a >> s) & 0xFF, (b >> s) & 0xFF) & 0xFF) << s;
  return r;
}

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
void Board::State::runBlock(const Program& prog, int bx, int by, unsigned covered) {
  bool clipOk[8];
  for (int l = 0; l < 8; ++l) {
    int X = bx + (l & 3), Y = by + (l >> 2);
    clipOk[l] = 8 * X >= cornerX(clipMin) && 8 * X < cornerX(clipMax) &&
                8 * Y >= cornerY(clipMin) && 8 * Y < cornerY(clipMax);
  }
  for (int l = 0; l < 8; ++l) {
    int X = bx + (l & 3), Y = by + (l >> 2);
    bool cond = true;
    auto read = [&](uint32_t r) -> uint32_t {
      switch (r) {
        case QXU_pr0:
        case QXU_pr1: return lane[l][r];
        case QXU_zero: return 0;
        case QXU_ones: return ~0u;
        case QXU_rgb0:
        case QXU_rgb1:
        case QXU_z0:
        case QXU_z1: return itemReg[r - QXU_rgb0];
        default: return readCell(prog.surface[r - QXU_pix0], X, Y);
      }
    };
    for (unsigned i = 0; i < prog.count; ++i) {
      uint32_t ins = prog.ins[i];
      if ((ins & UI_CLIP) && !clipOk[l]) continue;
      if ((ins & UI_COND) && !cond) continue;
      if (ins & UI_MASKBIT) {
        bool bit = (prog.mask[(Y & 15) / 2] >> ((Y & 1) * 16 + (X & 15))) & 1;
        if (ins & UI_MASKINVERT) bit = !bit;
        if (!bit) continue;
      }
      uint32_t op = insOpcode(ins), d = insD(ins);
      uint32_t a = read(insA(ins)), b = read(insB(ins));
      uint32_t result = 0;
      bool write = true;
      auto compare = [&](bool r, bool storeForm) {
        cond = (ins & UI_COMBINE) ? cond && r : r;
        write = storeForm && r;
        result = a;
      };
      switch (op) {
        case UOP_AND: result = a & b; break;
        case UOP_OR: result = a | b; break;
        case UOP_XOR: result = a ^ b; break;
        case UOP_NOT: result = ~a; break;
        case UOP_MOVE: result = a; break;
        case UOP_ADD: result = a + b; break;
        case UOP_SUB: result = a - b; break;
        case UOP_LESS: compare(a < b, false); break;
        case UOP_LEQUAL: compare(a <= b, false); break;
        case UOP_EQUAL: compare(a == b, false); break;
        case UOP_GEQUAL: compare(a >= b, false); break;
        case UOP_GREATER: compare(a > b, false); break;
        case UOP_SLESS: compare(a < b, true); break;
        case UOP_SLEQUAL: compare(a <= b, true); break;
        case UOP_SEQUAL: compare(a == b, true); break;
        case UOP_SGEQUAL: compare(a >= b, true); break;
        case UOP_SGREATER: compare(a > b, true); break;
        case UOP_ADDC: {
          bool carry = false;
          for (int s = 0; s < 32; s += 8) carry |= ((a >> s) & 0xFF) + ((b >> s) & 0xFF) > 0xFF;
          result = channels(a, b, [](uint32_t x, uint32_t y) { return x + y; });
          cond = (ins & UI_COMBINE) ? cond && carry : carry;
          break;
        }
        case UOP_MUL:
          result = channels(a, b, [](uint32_t x, uint32_t y) { return (x * y + 127) / 255; });
          break;
        case UOP_SHL1: result = a << 1; break;
        default: write = false; break;
      }
      if (!write) continue;
      if (d <= QXU_pr1) {
        lane[l][d] = result;
      } else if (d >= QXU_pix0 && d <= QXU_pix5 && ((covered >> l) & 1)) {
        uint32_t s = prog.surface[d - QXU_pix0];
        if (ins & UI_WRITEMASK) result = (readCell(s, X, Y) & ~writeMask) | (result & writeMask);
        writeCell(s, X, Y, result);
      }
      // The constants and the item registers are not written.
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
    uint32_t ss = prog.surface[a - QXU_pix0];
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) writeCell(ds, x, y, readCell(ss, x, y));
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
    for (int j = 0; j < rows; ++j, c += tileW)
      for (int k = 0; k < n; ++k) c[k] = (c[k] & 0xFF000000u) | v24;
  });
  return true;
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
  size_t width = size_t(x1 - x0), pitch = (width + item[4]) * bytes;
  size_t total = pitch * size_t(y1 - y0 - 1) + width * bytes;
  uint8_t* memory = nullptr;
  if (item[3] == XFER_HOST_MEMORY) {
    memory = static_cast<uint8_t*>(bus.toHost(item[2] << 2, total));
  } else if (size_t(item[2]) * 4 + total <= TRANSFER_MEMORY_BYTES) {
    memory = transferMemory.data() + size_t(item[2]) * 4;
  }
  if (!memory) {
    char b[128];
    std::snprintf(b, sizeof b, "transfer: %zu bytes at word address 0x%08X (kind 0x%08X) are not mapped",
                  total, item[2], item[3]);
    logError(b);
    return;
  }
  const bool toHost = pktClass(p.header) == CLASS_TO_HOST;
  if (bytes == 4 && !(surface & SECOND_PLANE)) {
    // 32-bit first-plane pixels: a tile at a time, whole rows of side-by-side cells.
    forEachTile(*this, surface, x0, y0, x1, y1, [&](int x, int y, int n, int rows, uint32_t* c) {
      for (int j = 0; j < rows; ++j) {
        uint8_t* row = memory + pitch * size_t(y + j - y0) + size_t(x - x0) * 4;
        if (!c && toHost) {
          std::memset(row, 0, size_t(n) * 4);
        } else if (!c) {
          for (int k = 0; k < n; ++k) {
            uint32_t v;
            std::memcpy(&v, row + 4 * k, 4);
            writeCell(surface, x + k, y + j, v);
          }
        } else if (toHost) {
          const uint32_t* from = c + size_t(j) * tileW;
          for (int k = 0; k < n; ++k) {
            const uint32_t v = from[k] & 0xFFFFFFu;
            std::memcpy(row + 4 * k, &v, 4);
          }
        } else {
          uint32_t* to = c + size_t(j) * tileW;
          for (int k = 0; k < n; ++k) {
            uint32_t v;
            std::memcpy(&v, row + 4 * k, 4);
            to[k] = (to[k] & 0xFF000000u) | (v & 0xFFFFFFu);
          }
        }
      }
    });
    return;
  }
  for (int y = y0; y < y1; ++y) {
    uint8_t* row = memory + pitch * size_t(y - y0);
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
  for (uint32_t r = 0; r < 4; ++r)
    if (pktSource(h, r) == SRC_PACKET) itemReg[r] = w[k++];

  Program prog{w + p.instructionsAt, p.instructions, {}, 2 * p.surfaceWords, pattern};
  for (unsigned i = 0; i < prog.surfaces; ++i) prog.surface[i] = (w[1 + i / 2] >> (16 * (i % 2))) & 0xFFFF;

  const bool gated = (cls == CLASS_2D_LINES || cls == CLASS_GLYPHS) && gatedMoves(prog);
  // Items of a program that writes no lane register and names no reserved region
  // are bounded by the tile space; the others run every block they touch.
  bool tileSpaceOnly = true;
  for (unsigned i = 0; i < prog.count; ++i) tileSpaceOnly = tileSpaceOnly && insD(prog.ins[i]) > QXU_pr1;
  for (unsigned i = 0; i < prog.surfaces; ++i) tileSpaceOnly = tileSpaceOnly && !(prog.surface[i] & RESERVED);
  for (unsigned n = 0; n < p.items; ++n) {
    const uint32_t* item = w + p.itemsAt + n * p.itemWords;
    if (p.maskWords) prog.mask = item;
    unsigned j = p.maskWords;
    for (uint32_t r = 0; r < 4; ++r)
      if (pktSource(h, r) == SRC_ITEM) itemReg[r] = item[j++];
    const uint32_t* c = item + p.maskWords + p.itemRegWords;
    if (cls == CLASS_TO_HOST || cls == CLASS_FROM_HOST) {
      transfer(p, w, c);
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
      for (int i = 0; i < steps; ++i) {
        // Rounded to nearest, halves away from the start.
        int x = sx + (2 * i * dx + (dx < 0 ? -steps : steps)) / (2 * steps);
        int y = sy + (2 * i * dy + (dy < 0 ? -steps : steps)) / (2 * steps);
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
    if (cls == CLASS_POINTS) {
      x0 = cornerX(c[0]) >> 3;
      y0 = cornerY(c[0]) >> 3;
      x1 = x0 + 1;
      y1 = y0 + 1;
    } else if (cls == CLASS_GLYPHS) {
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
    if (cls == CLASS_AREAS && !p.maskWords && fastMove(prog, x0, y0, x1, y1)) continue;
    if (gated) {
      gatedRect(prog, x0, y0, x1, y1);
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

uint64_t Board::itemsOutside() { return s_->outsideItems.load(); }

void Board::setRegionPixelBytes(uint32_t region, unsigned bytes) {
  std::lock_guard lock(s_->memMutex);
  if (bytes == 0) {
    s_->regionBytes.erase(region & 0x1FFF);
  } else {
    s_->regionBytes[region & 0x1FFF] = bytes;
  }
}

}  // namespace board
