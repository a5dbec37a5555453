// The compiled pixel unit: resolved operations over the 8 lanes of a block, and
// tile-parallel execution of a packet's blocks.
#include "compiled.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "hw/qxpacket.h"
#include "state.h"

namespace board {

using namespace qxhw;

namespace {

constexpr uint32_t RESERVED = 0x4000, SECOND_PLANE = 0x8000;

int cornerX(uint32_t c) { return int16_t(c & 0xFFFF); }
int cornerY(uint32_t c) { return int16_t(c >> 16); }
int firstPixel(int v) { return (v + 7) >> 3; }

enum Kind : uint8_t { K_AND, K_OR, K_XOR, K_NOT, K_MOVE, K_ADD, K_SUB, K_LT, K_LE, K_EQ, K_GE, K_GT, K_ADDC, K_MUL, K_SHL1 };

// What each opcode does: its kind, whether it reads B, whether it is a comparison
// and whether it stores (a first-form comparison writes nothing).
struct OpcodeInfo {
  uint32_t opcode;
  Kind kind;
  bool readsB, compare, store;
};
constexpr OpcodeInfo OPCODES[] = {
    {UOP_AND, K_AND, true, false, true},      {UOP_OR, K_OR, true, false, true},
    {UOP_XOR, K_XOR, true, false, true},      {UOP_NOT, K_NOT, false, false, true},
    {UOP_MOVE, K_MOVE, false, false, true},   {UOP_ADD, K_ADD, true, false, true},
    {UOP_SUB, K_SUB, true, false, true},      {UOP_LESS, K_LT, true, true, false},
    {UOP_LEQUAL, K_LE, true, true, false},    {UOP_EQUAL, K_EQ, true, true, false},
    {UOP_GEQUAL, K_GE, true, true, false},    {UOP_GREATER, K_GT, true, true, false},
    {UOP_ADDC, K_ADDC, true, false, true},    {UOP_MUL, K_MUL, true, false, true},
    {UOP_SHL1, K_SHL1, false, false, true},   {UOP_SLESS, K_LT, true, true, true},
    {UOP_SLEQUAL, K_LE, true, true, true},    {UOP_SEQUAL, K_EQ, true, true, true},
    {UOP_SGEQUAL, K_GE, true, true, true},    {UOP_SGREATER, K_GT, true, true, true},
};
const OpcodeInfo* opcodeInfo(uint32_t op) {
  for (auto& o : OPCODES)
    if (o.opcode == op) return &o;
  return nullptr;
}

// Gates of an operation.
constexpr uint8_t G_CLIP = 1, G_COND = 2, G_MASK = 4, G_MASKINV = 8;
enum Dest : uint8_t { D_NONE, D_LANE, D_SURFACE };

struct Op {
  Kind kind;
  uint8_t a, b, d;  // register-file rows; d also names the lane register
  uint8_t gates;
  uint8_t index;  // instruction number, for the order of dropped writes
  Dest dest;
  bool compare, store, combine, writeMask;
  uint8_t surface;  // d - pixmap 0
  uint8_t refresh;  // surfaces read from the cell this operation writes
};

// Rows of the register file: the register numbers (2 and 3 read 0).
constexpr unsigned ROWS = 16, ROW_PIX = QXU_pix0, ROW_ITEM = QXU_rgb0;

struct Compiled {
  Op ops[MAX_UCODE_INSTRUCTIONS];
  unsigned count = 0;
  uint32_t surface[6] = {};
  uint8_t read = 0, used = 0;  // surfaces read, surfaces read or written
  bool anyClip = false, anyMask = false, writesLane = false, parallel = false;
  int clipX0 = 0, clipX1 = 0, clipY0 = 0, clipY1 = 0;
  uint32_t writeMask = ~0u;
  unsigned tileW = 128, tileShift = 7;
};

// A block kept for the parallel phase.
struct Rec {
  int bx, by;
  uint32_t item;
  uint32_t covered;
};
struct Item {
  uint32_t reg[4];
  const uint32_t* mask;
};

// One thread's registers, tile cache and dropped writes.
struct alignas(64) Context {
  uint32_t r[ROWS][8] = {};
  int tx = INT_MIN, ty = INT_MIN;
  uint32_t* tile[6] = {};
  uint32_t item[4] = {};
  bool itemValid = false;
  uint64_t dropped = 0, first = ~uint64_t(0);
  int firstX = 0, firstY = 0;
  uint32_t firstSurface = 0;

  Context() { std::fill(std::begin(r[QXU_ones]), std::end(r[QXU_ones]), ~0u); }
  void reset() {
    tx = ty = INT_MIN;
    itemValid = false;
    dropped = 0;
    first = ~uint64_t(0);
  }
  void setItem(const uint32_t reg[4]) {
    if (itemValid && std::equal(reg, reg + 4, item)) return;
    std::copy(reg, reg + 4, item);
    itemValid = true;
    for (unsigned k = 0; k < 4; ++k) std::fill(std::begin(r[ROW_ITEM + k]), std::end(r[ROW_ITEM + k]), reg[k]);
  }
};

uint32_t plane(uint32_t cell, uint32_t surface) {
  return (surface & SECOND_PLANE) ? (cell >> 24) * 0x010101u : cell & 0xFFFFFFu;
}

// The physical tile holding screen tile (tx, ty) of surface, as cell() finds it.
uint32_t* tileOf(Board::State& s, uint32_t surface, int tx, int ty) {
  const uint32_t id = surface & 0x7FFF;
  int tile;
  if (id & RESERVED) {
    auto it = s.reservedTile.find(id);
    if (it == s.reservedTile.end()) return nullptr;
    tile = it->second;
  } else {
    if (tx < 0 || ty < 0) return nullptr;
    const uint32_t ptx = uint32_t(tx) * (s.tileW / 128);
    if (ptx >= 64 || ty >= 64) return nullptr;
    auto it = s.slotTile.find(id | ptx << 15 | uint32_t(ty) << 21);
    if (it == s.slotTile.end()) return nullptr;
    tile = it->second;
  }
  return s.mem.get() + size_t(tile) * s.tileW * 128;
}

template <class F>
inline void each(uint32_t* out, const uint32_t* a, const uint32_t* b, F f) {
  for (int l = 0; l < 8; ++l) out[l] = f(a[l], b[l]);
}
template <class F>
inline unsigned test(const uint32_t* a, const uint32_t* b, F f) {
  unsigned t = 0;
  for (int l = 0; l < 8; ++l) t |= unsigned(f(a[l], b[l])) << l;
  return t;
}

uint32_t mulChannels(uint32_t a, uint32_t b) {
  uint32_t r = 0;
  for (int s = 0; s < 32; s += 8) r |= (((a >> s & 0xFF) * (b >> s & 0xFF) + 127) / 255 & 0xFF) << s;
  return r;
}
uint32_t addChannels(uint32_t a, uint32_t b) {
  // Per-channel sum modulo 256: add without the carries across channel edges.
  return ((a & 0x7F7F7F7Fu) + (b & 0x7F7F7F7Fu)) ^ ((a ^ b) & 0x80808080u);
}
bool carryChannels(uint32_t a, uint32_t b) {
  for (int s = 0; s < 32; s += 8)
    if ((a >> s & 0xFF) + (b >> s & 0xFF) > 0xFF) return true;
  return false;
}

// Runs the program on the block at (bx, by); seq is the block's place in the packet.
void runBlock(const Compiled& c, Context& x, Board::State& s, int bx, int by, unsigned covered,
              const uint32_t* mask, uint64_t seq) {
  const unsigned W = c.tileW;
  const int tx = bx >> c.tileShift, ty = by >> 7;
  if (tx != x.tx || ty != x.ty) {
    x.tx = tx;
    x.ty = ty;
    for (unsigned k = 0; k < 6; ++k) x.tile[k] = (c.used >> k & 1) ? tileOf(s, c.surface[k], tx, ty) : nullptr;
  }
  const size_t offset = size_t(by & 127) * W + size_t(bx & int(W - 1));
  uint32_t* cells[6];
  for (unsigned k = 0; k < 6; ++k) cells[k] = x.tile[k] ? x.tile[k] + offset : nullptr;
  for (unsigned k = 0; k < 6; ++k) {
    if (!(c.read >> k & 1)) continue;
    uint32_t* row = x.r[ROW_PIX + k];
    if (!cells[k]) {
      std::fill(row, row + 8, 0u);
      continue;
    }
    const uint32_t* p = cells[k];
    if (c.surface[k] & SECOND_PLANE) {
      for (int l = 0; l < 4; ++l) row[l] = (p[l] >> 24) * 0x010101u;
      for (int l = 0; l < 4; ++l) row[4 + l] = (p[W + l] >> 24) * 0x010101u;
    } else {
      for (int l = 0; l < 4; ++l) row[l] = p[l] & 0xFFFFFFu;
      for (int l = 0; l < 4; ++l) row[4 + l] = p[W + l] & 0xFFFFFFu;
    }
  }
  unsigned clip = 0xFF, bits = 0;
  if (c.anyClip) {
    unsigned cols = 0;
    for (int k = 0; k < 4; ++k) cols |= unsigned(bx + k >= c.clipX0 && bx + k < c.clipX1) << k;
    clip = ((by >= c.clipY0 && by < c.clipY1) ? cols : 0) |
           ((by + 1 >= c.clipY0 && by + 1 < c.clipY1) ? cols << 4 : 0);
  }
  if (c.anyMask) {
    const uint32_t m = mask[(by & 15) / 2];
    const unsigned sh = unsigned(bx & 15);
    bits = ((m >> sh) & 0xF) | ((m >> (16 + sh)) & 0xF) << 4;
  }
  unsigned cond = 0xFF;
  uint32_t res[8];
  for (unsigned i = 0; i < c.count; ++i) {
    const Op& op = c.ops[i];
    unsigned act = 0xFF;
    if (op.gates) {
      if (op.gates & G_CLIP) act &= clip;
      if (op.gates & G_COND) act &= cond;
      if (op.gates & G_MASK) act &= (op.gates & G_MASKINV) ? ~bits : bits;
      act &= 0xFF;
      if (!act) continue;
    }
    const uint32_t *A = x.r[op.a], *B = x.r[op.b];
    const uint32_t* value = res;
    unsigned write = act;
    if (op.compare) {
      unsigned t = 0;
      switch (op.kind) {
        case K_LT: t = test(A, B, [](uint32_t a, uint32_t b) { return a < b; }); break;
        case K_LE: t = test(A, B, [](uint32_t a, uint32_t b) { return a <= b; }); break;
        case K_EQ: t = test(A, B, [](uint32_t a, uint32_t b) { return a == b; }); break;
        case K_GE: t = test(A, B, [](uint32_t a, uint32_t b) { return a >= b; }); break;
        default: t = test(A, B, [](uint32_t a, uint32_t b) { return a > b; }); break;
      }
      cond = (cond & ~act) | ((op.combine ? cond & t : t) & act);
      write = op.store ? act & t : 0;
      value = A;
    } else {
      switch (op.kind) {
        case K_AND: each(res, A, B, [](uint32_t a, uint32_t b) { return a & b; }); break;
        case K_OR: each(res, A, B, [](uint32_t a, uint32_t b) { return a | b; }); break;
        case K_XOR: each(res, A, B, [](uint32_t a, uint32_t b) { return a ^ b; }); break;
        case K_NOT: each(res, A, B, [](uint32_t a, uint32_t) { return ~a; }); break;
        case K_MOVE: value = A; break;
        case K_ADD: each(res, A, B, [](uint32_t a, uint32_t b) { return a + b; }); break;
        case K_SUB: each(res, A, B, [](uint32_t a, uint32_t b) { return a - b; }); break;
        case K_ADDC: {
          const unsigned t = test(A, B, carryChannels);
          cond = (cond & ~act) | ((op.combine ? cond & t : t) & act);
          each(res, A, B, addChannels);
          break;
        }
        case K_MUL: each(res, A, B, mulChannels); break;
        default: each(res, A, B, [](uint32_t a, uint32_t) { return a << 1; }); break;
      }
    }
    if (!write) continue;
    if (op.dest == D_LANE) {
      uint32_t* d = x.r[op.d];
      if (write == 0xFF) {
        std::memmove(d, value, sizeof res);
      } else {
        for (int l = 0; l < 8; ++l)
          if (write >> l & 1) d[l] = value[l];
      }
      continue;
    }
    if (op.dest != D_SURFACE) continue;
    write &= covered;
    if (!write) continue;
    uint32_t* p = cells[op.surface];
    const uint32_t surface = c.surface[op.surface];
    if (!p) {
      x.dropped += unsigned(std::popcount(write));
      const unsigned l = unsigned(std::countr_zero(write));
      const uint64_t order = seq * 128 + l * 16 + op.index;
      if (order < x.first) {
        x.first = order;
        x.firstX = bx + int(l & 3);
        x.firstY = by + int(l >> 2);
        x.firstSurface = surface;
      }
      continue;
    }
    const bool second = surface & SECOND_PLANE;
    if (write == 0xFF && !op.writeMask && !second && !op.refresh) {
      for (int l = 0; l < 4; ++l) p[l] = (p[l] & 0xFF000000u) | (value[l] & 0xFFFFFFu);
      for (int l = 0; l < 4; ++l) p[W + l] = (p[W + l] & 0xFF000000u) | (value[4 + l] & 0xFFFFFFu);
      continue;
    }
    for (unsigned l = 0; l < 8; ++l) {
      if (!(write >> l & 1)) continue;
      uint32_t* q = p + (l & 3) + (l >> 2) * W;
      uint32_t v = value[l];
      if (op.writeMask) v = (plane(*q, surface) & ~c.writeMask) | (v & c.writeMask);
      *q = second ? (*q & 0xFFFFFFu) | (v & 0xFF) << 24 : (*q & 0xFF000000u) | (v & 0xFFFFFFu);
      for (unsigned j = 0; j < 6; ++j)
        if (op.refresh >> j & 1) x.r[ROW_PIX + j][l] = plane(*q, c.surface[j]);
    }
  }
}

// Board threads that help run a packet; the caller is participant 0.
class Pool {
 public:
  explicit Pool(unsigned workers) {
    for (unsigned i = 1; i <= workers; ++i) threads_.emplace_back([this, i] { work(i); });
  }
  ~Pool() {
    {
      std::lock_guard lock(m_);
      quit_ = true;
    }
    wake_.notify_all();
    for (auto& t : threads_) t.join();
  }
  unsigned size() const { return unsigned(threads_.size()) + 1; }
  // Runs fn(arg, i) on participants 0 to n - 1 and returns when all are done.
  void run(unsigned n, void (*fn)(void*, unsigned), void* arg) {
    {
      std::lock_guard lock(m_);
      fn_ = fn;
      arg_ = arg;
      want_ = n - 1;
      running_ = n - 1;
      generation_.fetch_add(1, std::memory_order_release);
    }
    wake_.notify_all();
    fn(arg, 0);
    std::unique_lock lock(m_);
    done_.wait(lock, [&] { return running_ == 0; });
  }

 private:
  void work(unsigned i) {
    uint64_t seen = 0;
    for (;;) {
      // Stay awake a little while between packets: they tend to come in runs.
      const auto until = Clock::now() + std::chrono::microseconds(200);
      for (unsigned k = 0; generation_.load(std::memory_order_acquire) == seen; ++k) {
        if ((k & 63) == 63 && Clock::now() > until) break;
        std::this_thread::yield();
      }
      std::unique_lock lock(m_);
      wake_.wait(lock, [&] { return quit_ || generation_.load() != seen; });
      if (quit_) return;
      seen = generation_.load();
      if (i > want_) continue;
      auto fn = fn_;
      void* arg = arg_;
      lock.unlock();
      fn(arg, i);
      lock.lock();
      if (--running_ == 0) done_.notify_one();
    }
  }

  std::vector<std::thread> threads_;
  std::mutex m_;
  std::condition_variable wake_, done_;
  std::atomic<uint64_t> generation_{0};
  unsigned want_ = 0, running_ = 0;
  bool quit_ = false;
  void (*fn_)(void*, unsigned) = nullptr;
  void* arg_ = nullptr;
};

// Blocks below this many stay on the calling thread.
constexpr size_t PARALLEL_BLOCKS = 512;
constexpr unsigned OUTSIDE = 64 * 64;  // the bin of blocks outside the tile space

}  // namespace

struct PixelUnit {
  unsigned threads;
  Compiled c;
  Context main;
  uint64_t seq = 0;
  bool keep = false;  // blocks are kept for the parallel phase
  std::vector<Rec> recs;
  std::vector<Item> items;
  std::unique_ptr<Pool> pool;
  std::vector<Context> helpers;
  // Binning.
  std::vector<int> binOf = std::vector<int>(OUTSIDE + 1, -1);
  std::vector<unsigned> binTiles, binStart, order;
  std::atomic<unsigned> nextBin{0};
  Board::State* state = nullptr;
};

void PixelUnitDeleter::operator()(PixelUnit* unit) const { delete unit; }

PixelUnitPtr makePixelUnit(unsigned threads) {
  PixelUnitPtr u(new PixelUnit);
  u->threads = threads ? threads : std::max(1u, std::thread::hardware_concurrency());
  return u;
}

void pixelBegin(PixelUnit& u, Board::State& s, uint32_t header, const uint32_t* ins, unsigned count,
                const uint32_t* surfaces) {
  Compiled& c = u.c;
  c = Compiled{};
  c.tileW = s.tileW;
  c.tileShift = s.tileW == 256 ? 8 : 7;
  std::copy(surfaces, surfaces + 6, c.surface);
  c.clipX0 = firstPixel(cornerX(s.clipMin));
  c.clipX1 = firstPixel(cornerX(s.clipMax));
  c.clipY0 = firstPixel(cornerY(s.clipMin));
  c.clipY1 = firstPixel(cornerY(s.clipMax));
  c.writeMask = s.writeMask;

  // Lane registers: untouched, read first, written first by an ungated unconditional
  // write, or written first otherwise.
  enum Use { UNTOUCHED, READ, WRITTEN, GATED };
  Use use[2] = {UNTOUCHED, UNTOUCHED};
  bool staleItem = false, reservedWrite = false;
  auto reads = [&](uint32_t r) {
    if (r <= QXU_pr1 && use[r] == UNTOUCHED) use[r] = READ;
    if (r >= QXU_rgb0 && pktSource(header, r - QXU_rgb0) == SRC_NONE) staleItem = true;
    if (r >= QXU_pix0 && r <= QXU_pix5) c.read |= uint8_t(1u << (r - QXU_pix0));
  };
  for (unsigned i = 0; i < count; ++i) {
    const uint32_t w = ins[i];
    const OpcodeInfo* info = opcodeInfo(insOpcode(w));
    if (!info) continue;  // writes nothing, changes nothing
    Op op{};
    op.kind = info->kind;
    op.a = uint8_t(insA(w));
    op.b = uint8_t(info->readsB ? insB(w) : QXU_zero);
    op.d = uint8_t(insD(w));
    op.index = uint8_t(i);
    op.compare = info->compare;
    op.store = info->store;
    op.combine = w & UI_COMBINE;
    op.writeMask = w & UI_WRITEMASK;
    op.gates = uint8_t(((w & UI_CLIP) ? G_CLIP : 0) | ((w & UI_COND) ? G_COND : 0) |
                       ((w & UI_MASKBIT) ? G_MASK | ((w & UI_MASKINVERT) ? G_MASKINV : 0) : 0));
    reads(op.a);
    if (info->readsB) reads(op.b);
    if (info->store && op.d <= QXU_pr1) {
      op.dest = D_LANE;
      c.writesLane = true;
      if (use[op.d] == UNTOUCHED) use[op.d] = (op.gates == 0 && !op.compare) ? WRITTEN : GATED;
    } else if (info->store && op.d >= QXU_pix0 && op.d <= QXU_pix5) {
      op.dest = D_SURFACE;
      op.surface = uint8_t(op.d - QXU_pix0);
      c.used |= uint8_t(1u << op.surface);
      if (c.surface[op.surface] & RESERVED) reservedWrite = true;
    }
    c.anyClip = c.anyClip || (op.gates & G_CLIP);
    c.anyMask = c.anyMask || (op.gates & G_MASK);
    c.ops[c.count++] = op;
  }
  // Surfaces that share a written cell see the write in their rows.
  for (unsigned i = 0; i < c.count; ++i) {
    Op& op = c.ops[i];
    if (op.dest != D_SURFACE) continue;
    for (unsigned j = 0; j < 6; ++j)
      if ((c.read >> j & 1) && (c.surface[j] & 0x7FFF) == (c.surface[op.surface] & 0x7FFF))
        op.refresh |= uint8_t(1u << j);
  }
  c.used |= c.read;
  c.parallel = u.threads > 1 && !staleItem && !reservedWrite && use[0] != READ && use[0] != GATED &&
               use[1] != READ && use[1] != GATED;

  u.main.reset();
  for (unsigned l = 0; l < 8; ++l) {
    u.main.r[QXU_pr0][l] = s.lane[l][0];
    u.main.r[QXU_pr1][l] = s.lane[l][1];
  }
  u.seq = 0;
  u.keep = c.parallel;
  u.recs.clear();
  u.items.clear();
}

void pixelBlock(PixelUnit& u, Board::State& s, int bx, int by, unsigned covered, const uint32_t* mask) {
  if (u.keep) {
    if (u.items.empty() || u.items.back().mask != mask ||
        !std::equal(s.itemReg, s.itemReg + 4, u.items.back().reg)) {
      Item it{};
      std::copy(s.itemReg, s.itemReg + 4, it.reg);
      it.mask = mask;
      u.items.push_back(it);
    }
    u.recs.push_back(Rec{bx, by, uint32_t(u.items.size() - 1), covered});
    return;
  }
  u.main.setItem(s.itemReg);
  runBlock(u.c, u.main, s, bx, by, covered, mask, u.seq++);
}

namespace {

void runRec(PixelUnit& u, Context& x, size_t i) {
  const Rec& r = u.recs[i];
  const Item& it = u.items[r.item];
  x.setItem(it.reg);
  runBlock(u.c, x, *u.state, r.bx, r.by, r.covered, it.mask, i);
}

void helper(void* arg, unsigned i) {
  PixelUnit& u = *static_cast<PixelUnit*>(arg);
  Context& x = u.helpers[i];
  x.reset();
  for (unsigned b; (b = u.nextBin.fetch_add(1, std::memory_order_relaxed)) < u.binTiles.size();)
    for (unsigned j = u.binStart[b]; j < u.binStart[b + 1]; ++j) runRec(u, x, u.order[j]);
}

void merge(Context& into, const Context& from) {
  into.dropped += from.dropped;
  if (from.first < into.first) {
    into.first = from.first;
    into.firstX = from.firstX;
    into.firstY = from.firstY;
    into.firstSurface = from.firstSurface;
  }
}

// The kept blocks: binned by screen tile and run in parallel, each tile's blocks in
// packet order. Blocks of different tiles touch different cells (reserved regions,
// which wrap onto one tile, are only read here). A program that writes a lane
// register writes it first for every lane, so the registers end as the last block
// leaves them: that block runs alone afterwards.
void runKept(PixelUnit& u, Board::State& s) {
  const size_t n = u.recs.size();
  const size_t parallel = u.c.writesLane ? n - 1 : n;
  u.binTiles.clear();
  std::vector<unsigned> count;
  std::vector<unsigned> tileOfRec(parallel);
  for (size_t i = 0; i < parallel; ++i) {
    const int tx = u.recs[i].bx >> u.c.tileShift, ty = u.recs[i].by >> 7;
    const unsigned t = tx >= 0 && tx < 64 && ty >= 0 && ty < 64 ? unsigned(ty * 64 + tx) : OUTSIDE;
    tileOfRec[i] = t;
    if (u.binOf[t] < 0) {
      u.binOf[t] = int(u.binTiles.size());
      u.binTiles.push_back(t);
      count.push_back(0);
    }
    ++count[size_t(u.binOf[t])];
  }
  const bool spread = u.binTiles.size() >= 2 && parallel >= PARALLEL_BLOCKS;
  if (spread) {
    u.binStart.assign(u.binTiles.size() + 1, 0);
    for (size_t b = 0; b < count.size(); ++b) u.binStart[b + 1] = u.binStart[b] + count[b];
    std::vector<unsigned> fill(u.binStart.begin(), u.binStart.end() - 1);
    u.order.resize(parallel);
    for (size_t i = 0; i < parallel; ++i) u.order[fill[size_t(u.binOf[tileOfRec[i]])]++] = unsigned(i);
    if (!u.pool) {
      u.pool = std::make_unique<Pool>(u.threads - 1);
      u.helpers.resize(u.threads);
    }
    u.state = &s;
    u.nextBin.store(0);
    const unsigned participants = unsigned(std::min<size_t>(u.threads, u.binTiles.size()));
    u.pool->run(participants, helper, &u);
    for (unsigned i = 0; i < participants; ++i) merge(u.main, u.helpers[i]);
  }
  for (unsigned t : u.binTiles) u.binOf[t] = -1;
  u.state = &s;
  for (size_t i = spread ? parallel : 0; i < n; ++i) runRec(u, u.main, i);
}

}  // namespace

void pixelFinish(PixelUnit& u, Board::State& s) {
  if (u.keep && !u.recs.empty()) runKept(u, s);
  for (unsigned l = 0; l < 8; ++l) {
    s.lane[l][0] = u.main.r[QXU_pr0][l];
    s.lane[l][1] = u.main.r[QXU_pr1][l];
  }
  if (u.main.dropped) {
    if (s.dropped == 0) {
      s.droppedX = u.main.firstX;
      s.droppedY = u.main.firstY;
      s.droppedSurface = u.main.firstSurface;
    }
    s.dropped += u.main.dropped;
  }
  u.main.reset();
}

}  // namespace board
