// The compiled pixel unit: resolved operations over the 8 lanes of a block, and
// tile-parallel execution of a packet's blocks.
#include "compiled.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <climits>
#include <cstring>
#include <thread>
#include <vector>

#include <immintrin.h>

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
// and whether it stores (both comparison forms store A where they hold).
struct OpcodeInfo {
  uint32_t opcode;
  Kind kind;
  bool readsB, compare, store;
};
constexpr OpcodeInfo OPCODES[] = {
    {UOP_AND, K_AND, true, false, true},      {UOP_OR, K_OR, true, false, true},
    {UOP_XOR, K_XOR, true, false, true},      {UOP_NOT, K_NOT, false, false, true},
    {UOP_MOVE, K_MOVE, false, false, true},   {UOP_ADD, K_ADD, true, false, true},
    {UOP_SUB, K_SUB, true, false, true},      {UOP_LESS, K_LT, true, true, true},
    {UOP_LEQUAL, K_LE, true, true, true},    {UOP_EQUAL, K_EQ, true, true, true},
    {UOP_GEQUAL, K_GE, true, true, true},    {UOP_GREATER, K_GT, true, true, true},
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

// Four lanes: a block row. Lanes 0-3 are the block's first row, 4-7 its second.
typedef uint32_t V4 __attribute__((vector_size(16)));
typedef uint16_t H8 __attribute__((vector_size(16)));
constexpr V4 ZERO4 = {0, 0, 0, 0}, ONES4 = {~0u, ~0u, ~0u, ~0u};
constexpr V4 LOW24 = {0xFFFFFFu, 0xFFFFFFu, 0xFFFFFFu, 0xFFFFFFu};  // the bits comparisons see
constexpr V4 lanes4(unsigned bits) {
  return V4{bits & 1 ? ~0u : 0, bits & 2 ? ~0u : 0, bits & 4 ? ~0u : 0, bits & 8 ? ~0u : 0};
}
constexpr V4 LANES4[16] = {lanes4(0),  lanes4(1),  lanes4(2),  lanes4(3), lanes4(4),  lanes4(5),
                           lanes4(6),  lanes4(7),  lanes4(8),  lanes4(9), lanes4(10), lanes4(11),
                           lanes4(12), lanes4(13), lanes4(14), lanes4(15)};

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
  // Resolved: the step that runs it, and its gates and plane as lane masks.
  uint16_t form;
  uint8_t aStep, bStep;  // 1 for rows that hold a value per block
  uint8_t aFrom, bFrom;  // channel steps: where an operand's channels come from (From)
  bool invariant;        // both operands hold one value for every block of a span
  V4 noClip, noCond, noMask, maskInvert, combineMask;
  V4 keep;         // the cell bits a write keeps
  unsigned shift;  // where the value goes in the cell
};

// Rows of the register file: the register numbers (2 and 3 read 0).
constexpr unsigned ROWS = 16, ROW_PIX = QXU_pix0, ROW_ITEM = QXU_rgb0;

// An operand of a channel step: a lane register's channels, a word's bytes, or a z
// register's byte 0 in every channel (an arithmetic operand).
enum From : uint8_t { F_LANE, F_WORD, F_BYTE0 };

struct Compiled {
  Op ops[MAX_UCODE_INSTRUCTIONS];
  unsigned count = 0;
  uint32_t surface[6] = {};
  uint8_t read = 0, used = 0;  // surfaces read, surfaces read or written
  bool anyClip = false, anyMask = false, writesLane = false, parallel = false, spans = false;
  // The program runs in the channel steps: it uses channel arithmetic, or touches a
  // lane register whose channels are more than its packed word.
  bool channels = false;
  // Every channel value it can make, in as many blocks as a packet runs, fits in 16
  // bits and every MUL multiplies values of 0..255: the channel steps run on 16-bit
  // channels.
  bool narrow = false;
  bool laneCond = false;  // no ADDC: the condition is alike in a lane's channels
  uint8_t lanesWritten = 0;  // lane registers the program writes
  uint8_t usedList[6] = {}, readList[6] = {};
  unsigned usedCount = 0, readCount = 0;
  int clipX0 = 0, clipX1 = 0, clipY0 = 0, clipY1 = 0;
  uint32_t writeMask = ~0u;
  unsigned tileW = 128, tileShift = 7;
};

// A block kept for the parallel phase.
// A run of blocks kept for the parallel phase: n blocks side by side in one tile,
// of one item, with one coverage, the first at place seq in the packet.
struct Rec {
  int bx, by;
  uint32_t seq;
  uint16_t n, item;
};
struct Item {
  uint32_t reg[8][4];  // per lane
  const uint32_t* mask;
};
// An item that covers the rectangle [x0, x1) x [y0, y1): its blocks in rows, the
// first at place seq in the packet.
struct RectRec {
  int x0, y0, x1, y1;
  uint64_t seq;
  uint32_t item;
};

// Blocks side by side in one tile row that may run together (see runSpan).
constexpr unsigned SPAN = 32;

// Four lanes' channels on 16 bits: lanes 0 and 1, then lanes 2 and 3, channel 0 first.
typedef int16_t W8 __attribute__((vector_size(16)));
struct N2 {
  W8 p[2];
};

// One thread's registers, tile cache and dropped writes.
struct alignas(64) Context {
  // Rows of the lane registers and surfaces hold one block pair per block of the
  // span; the constant and item rows use the first only.
  V4 r[ROWS][SPAN][2];
  // The channel steps' lane registers: per block pair, four signed channels.
  V4 q[2][SPAN][2][4];
  N2 q16[2][SPAN][2];  // the same in narrow programs
  int tx = INT_MIN, ty = INT_MIN;
  uint32_t* tile[6] = {};
  uint32_t item[8][4] = {};
  bool itemValid = false;
  uint64_t dropped = 0, first = ~uint64_t(0);
  int firstX = 0, firstY = 0;
  uint32_t firstSurface = 0;

  Context() {
    for (auto& row : r)
      for (auto& b : row) b[0] = b[1] = ZERO4;
    for (auto& row : q)
      for (auto& b : row)
        for (auto& h : b)
          for (V4& ch : h) ch = ZERO4;
    for (auto& row : q16)
      for (auto& b : row) b[0] = b[1] = N2{};
    r[QXU_ones][0][0] = r[QXU_ones][0][1] = ONES4;
  }
  void reset() {
    tx = ty = INT_MIN;
    itemValid = false;
    dropped = 0;
    first = ~uint64_t(0);
  }
  // The item registers of lane l at reg[l].
  void setItem(const uint32_t (*reg)[4]) {
    if (itemValid && std::memcmp(reg, item, sizeof item) == 0) return;
    std::memcpy(item, reg, sizeof item);
    itemValid = true;
    for (unsigned k = 0; k < 4; ++k)
      for (unsigned l = 0; l < 8; ++l) r[ROW_ITEM + k][0][l >> 2][l & 3] = reg[l][k];
  }
  uint32_t lane(unsigned row, unsigned l) const { return r[row][0][l >> 2][l & 3]; }
  void setLane(unsigned row, unsigned l, uint32_t v) { r[row][0][l >> 2][l & 3] = v; }
  int32_t channel(unsigned row, unsigned l, unsigned ch) const { return int32_t(q[row][0][l >> 2][ch][l & 3]); }
  void setChannel(unsigned row, unsigned l, unsigned ch, int32_t v) { q[row][0][l >> 2][ch][l & 3] = uint32_t(v); }
  int32_t channel16(unsigned row, unsigned l, unsigned ch) const {
    return q16[row][0][l >> 2].p[(l >> 1) & 1][4 * (l & 1) + ch];
  }
  void setChannel16(unsigned row, unsigned l, unsigned ch, int32_t v) {
    q16[row][0][l >> 2].p[(l >> 1) & 1][4 * (l & 1) + ch] = int16_t(v);
  }
};

// The physical tile holding screen tile (tx, ty) of surface, as cell() finds it.
uint32_t* tileOf(Board::State& s, uint32_t surface, int tx, int ty) {
  const uint32_t id = surface & 0x7FFF;
  int tile;
  if (id & RESERVED) {
    tile = s.reservedTile[id];
  } else {
    if (tx < 0 || ty < 0) return nullptr;
    const uint32_t ptx = uint32_t(tx) * (s.tileW / 128);
    if (ptx >= 64 || ty >= 64) return nullptr;
    const int r = s.regionIndex[id];
    tile = r < 0 ? -1 : s.regionTiles[size_t(r)][size_t(ty) * 64 + ptx];
  }
  return tile < 0 ? nullptr : s.mem.get() + size_t(tile) * s.tileW * 128;
}

V4 planeOf(V4 cells, uint32_t surface) {
  return (surface & SECOND_PLANE) ? (cells >> 24) * 0x010101u : cells & 0xFFFFFFu;
}
V4 load4(const uint32_t* p) {
  V4 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
void store4(uint32_t* p, V4 v) { std::memcpy(p, &v, sizeof v); }

unsigned mask4(V4 m) { return unsigned(_mm_movemask_ps(__m128(m))); }

// Four lanes' channels and packed words.
typedef int32_t S4 __attribute__((vector_size(16)));
struct C4 {
  V4 ch[4];
};
inline V4 pack4(const C4& v) {
  return (v.ch[0] & 0xFFu) | (v.ch[1] & 0xFFu) << 8 | (v.ch[2] & 0xFFu) << 16 | v.ch[3] << 24;
}
inline C4 unpack4(V4 w) { return C4{{w & 0xFFu, (w >> 8) & 0xFFu, (w >> 16) & 0xFFu, w >> 24}}; }
// Per channel floor((a x b + 127) / 255) of signed channels, kept to 32 bits.
[[gnu::noinline]] V4 mulWide(V4 a, V4 b) {
  V4 r;
  for (int i = 0; i < 4; ++i) {
    const int64_t t = int64_t(int32_t(a[i])) * int32_t(b[i]) + 127;
    r[i] = uint32_t(int32_t(t >= 0 ? t / 255 : -((-t + 254) / 255)));
  }
  return r;
}
inline V4 mulCh(V4 a, V4 b) {
  // Both in 0..255: the product and its rounding fit in 16 bits.
  if (mask4(V4(((a | b) >> 8) != 0u)) == 0) {
    const H8 n = H8(a) * H8(b) + H8{} + 128;
    return V4((n + (n >> 8)) >> 8);
  }
  return mulWide(a, b);
}

// The blocks being run: n side by side from (bx, by), in one tile.
// Block j is at column j % cols, row j / cols of them, its place in the packet seq
// plus rowStride a row.
struct Span {
  const Compiled& c;
  Context& x;
  int bx, by;
  unsigned n, cols;
  uint64_t seq, rowStride;
  uint32_t* cells[6];
  // Filled for the first n blocks only.
  uint32_t off[SPAN];  // cells from the first block's
  int xs[SPAN], ys[SPAN];  // the blocks' corners
  V4 clip[SPAN][2], bits[SPAN][2], cover[SPAN][2], cond[SPAN][2];
  C4 cond4[SPAN][2];  // the channel steps' condition
  N2 cond16[SPAN][2];  // the narrow steps'

  Span(const Compiled& c, Context& x, int bx, int by, unsigned n, unsigned cols, uint64_t seq, uint64_t rowStride)
      : c(c), x(x), bx(bx), by(by), n(n), cols(cols), seq(seq), rowStride(rowStride) {}
  int blockX(unsigned j) const { return xs[j]; }
  int blockY(unsigned j) const { return ys[j]; }
  uint64_t blockSeq(unsigned j) const { return seq + (j / cols) * rowStride + j % cols; }
};

[[gnu::noinline]] void dropped(Context& x, uint64_t seq, int bx, int by, const Op& op, uint32_t surface,
                               unsigned w) {
  x.dropped += unsigned(std::popcount(w));
  const unsigned l = unsigned(std::countr_zero(w));
  const uint64_t order = seq * 128 + l * 16 + op.index;
  if (order < x.first) {
    x.first = order;
    x.firstX = bx + int(l & 3);
    x.firstY = by + int(l >> 2);
    x.firstSurface = surface;
  }
}

template <Kind K>
inline V4 compute(V4 a, V4 b) {
  if constexpr (K == K_AND) return a & b;
  if constexpr (K == K_OR) return a | b;
  if constexpr (K == K_XOR) return a ^ b;
  if constexpr (K == K_NOT) return ~a;
  if constexpr (K == K_MOVE || K == K_LT || K == K_LE || K == K_EQ || K == K_GE || K == K_GT) return a;
  if constexpr (K == K_SHL1) return a << 1;
}
template <Kind K>
inline V4 condition(V4 a, V4 b) {
  if constexpr (K == K_LT) return V4((a & LOW24) < (b & LOW24));
  if constexpr (K == K_LE) return V4((a & LOW24) <= (b & LOW24));
  if constexpr (K == K_EQ) return V4((a & LOW24) == (b & LOW24));
  if constexpr (K == K_GE) return V4((a & LOW24) >= (b & LOW24));
  if constexpr (K == K_GT) return V4((a & LOW24) > (b & LOW24));
  return ZERO4;
}

// One operation over the 8 lanes of each block: its gates, its result, the
// condition it sets and the write it makes.
// Gating of a step: none, the clip box and the condition (the common one), or any.
enum Gating : unsigned { UNGATED, CLIP_COND, ANY_GATES };

template <Kind K, Dest D, Gating G>
[[gnu::noinline]] void step(Span& k, const Op& op) {
  constexpr bool Gated = G != UNGATED;
  constexpr bool COMPARE = K == K_LT || K == K_LE || K == K_EQ || K == K_GE || K == K_GT;
  constexpr bool SETS = COMPARE;
  static_assert(K != K_ADD && K != K_SUB && K != K_MUL && K != K_ADDC, "channel arithmetic runs in stepCh");
  V4(*r)[SPAN][2] = k.x.r;
  const Compiled& c = k.c;
  for (unsigned j = 0; j < k.n; ++j) {
    V4 res[2], write[2];
    const V4 *A = r[op.a][j * op.aStep], *B = r[op.b][j * op.bStep];
    for (int h = 0; h < 2; ++h) {
      // A comparison sets the condition whatever bit 27 says.
      V4 act = ONES4;
      if constexpr (G == CLIP_COND) act = COMPARE ? k.clip[j][h] : k.clip[j][h] & k.cond[j][h];
      if constexpr (G == ANY_GATES)
        act = (k.clip[j][h] | op.noClip) & (COMPARE ? ONES4 : k.cond[j][h] | op.noCond) &
              ((k.bits[j][h] ^ op.maskInvert) | op.noMask);
      res[h] = compute<K>(A[h], B[h]);
      write[h] = act;
      if constexpr (SETS) {
        V4& cond = k.cond[j][h];
        const V4 t = condition<K>(A[h], B[h]);
        cond = (cond & ~act) | (t & (cond | ~op.combineMask) & act);
        if constexpr (COMPARE) write[h] = act & cond;  // A goes to D where the new condition holds
      }
    }
    if constexpr (D == D_LANE) {
      V4* d = r[op.d][j];
      for (int h = 0; h < 2; ++h) d[h] = Gated || COMPARE ? (res[h] & write[h]) | (d[h] & ~write[h]) : res[h];
    }
    if constexpr (D == D_SURFACE) {
      const unsigned w = mask4(write[0] & k.cover[j][0]) | mask4(write[1] & k.cover[j][1]) << 4;
      if (!w) continue;
      if (!k.cells[op.surface]) {
        dropped(k.x, k.blockSeq(j), k.blockX(j), k.blockY(j), op, c.surface[op.surface], w);
        continue;
      }
      uint32_t* p = k.cells[op.surface] + k.off[j];
      for (int h = 0; h < 2; ++h) {
        const unsigned wh = w >> (4 * h) & 0xF;
        if (!wh) continue;
        uint32_t* q = p + h * c.tileW;
        const V4 old = load4(q);
        V4 v = res[h];
        if (op.writeMask) v = (planeOf(old, c.surface[op.surface]) & ~c.writeMask) | (v & c.writeMask);
        V4 now = (old & op.keep) | ((v << op.shift) & ~op.keep);
        if (wh != 0xF) now = (now & LANES4[wh]) | (old & ~LANES4[wh]);
        store4(q, now);
        for (unsigned i = 0; op.refresh >> i; ++i)
          if (op.refresh >> i & 1) r[ROW_PIX + i][j][h] = planeOf(now, c.surface[i]);
      }
    }
  }
}

// One operation of a program in the channel steps: lane registers and the condition
// hold four signed channels per lane; logic operations, comparisons and stores use
// the packed words.
template <Kind K, Dest D, Gating G>
[[gnu::noinline]] void stepCh(Span& k, const Op& op) {
  constexpr bool COMPARE = K == K_LT || K == K_LE || K == K_EQ || K == K_GE || K == K_GT;
  constexpr bool LOGIC = K == K_AND || K == K_OR || K == K_XOR || K == K_NOT || K == K_SHL1;
  V4(*r)[SPAN][2] = k.x.r;
  const Compiled& c = k.c;
  auto chans = [&](uint8_t from, uint8_t row, unsigned j, unsigned step, int h) {
    if (from == F_LANE) return C4{{k.x.q[row][j][h][0], k.x.q[row][j][h][1], k.x.q[row][j][h][2], k.x.q[row][j][h][3]}};
    const V4 w = r[row][j * step][h];
    if (from == F_BYTE0) {
      const V4 b = w & 0xFFu;
      return C4{{b, b, b, b}};
    }
    return unpack4(w);
  };
  auto word = [&](uint8_t row, unsigned j, unsigned step, int h) {
    return row <= QXU_pr1 ? pack4(C4{{k.x.q[row][j][h][0], k.x.q[row][j][h][1], k.x.q[row][j][h][2],
                                      k.x.q[row][j][h][3]}})
                          : r[row][j * step][h];
  };
  for (unsigned j = 0; j < k.n; ++j) {
    C4 res[2] = {}, en[2];
    V4 resW[2] = {ZERO4, ZERO4};
    bool haveWord = false;
    for (int h = 0; h < 2; ++h) {
      V4 act = ONES4;
      if constexpr (G == CLIP_COND) act = k.clip[j][h];
      if constexpr (G == ANY_GATES) act = (k.clip[j][h] | op.noClip) & ((k.bits[j][h] ^ op.maskInvert) | op.noMask);
      C4& cond = k.cond4[j][h];
      if constexpr (COMPARE) {
        // Every channel alike, whatever bit 27 says; A goes to D where it holds.
        const V4 t = condition<K>(word(op.a, j, op.aStep, h), word(op.b, j, op.bStep, h));
        V4 any = ZERO4;
        for (int ch = 0; ch < 4; ++ch) {
          cond.ch[ch] = (cond.ch[ch] & ~act) | (t & (cond.ch[ch] | ~op.combineMask) & act);
          any |= cond.ch[ch];
        }
        for (V4& e : en[h].ch) e = act & any;
      } else {
        V4 gate = ONES4;
        if constexpr (G == CLIP_COND) gate = ZERO4;
        if constexpr (G == ANY_GATES) gate = op.noCond;
        for (int ch = 0; ch < 4; ++ch) en[h].ch[ch] = G == UNGATED ? ONES4 : act & (cond.ch[ch] | gate);
      }
      if constexpr (LOGIC) {
        resW[h] = compute<K>(word(op.a, j, op.aStep, h), word(op.b, j, op.bStep, h));
        haveWord = true;
      } else if constexpr (K == K_MOVE || COMPARE) {
        if (op.aFrom == F_LANE) {
          res[h] = chans(F_LANE, op.a, j, op.aStep, h);
        } else {
          resW[h] = r[op.a][j * op.aStep][h];
          haveWord = true;
        }
      } else {
        const C4 a = chans(op.aFrom, op.a, j, op.aStep, h), b = chans(op.bFrom, op.b, j, op.bStep, h);
        for (int ch = 0; ch < 4; ++ch) {
          if constexpr (K == K_ADD || K == K_ADDC) res[h].ch[ch] = a.ch[ch] + b.ch[ch];
          if constexpr (K == K_SUB) res[h].ch[ch] = a.ch[ch] - b.ch[ch];
          if constexpr (K == K_MUL) res[h].ch[ch] = mulCh(a.ch[ch], b.ch[ch]);
        }
        if constexpr (K == K_ADDC) {
          // The carry out of each channel it acts on sets that channel's condition.
          for (int ch = 0; ch < 4; ++ch) {
            const V4 carry = V4(S4(res[h].ch[ch]) > 0xFF), e = en[h].ch[ch];
            cond.ch[ch] = (cond.ch[ch] & ~e) | (carry & (cond.ch[ch] | ~op.combineMask) & e);
          }
        }
      }
    }
    if constexpr (D == D_LANE) {
      for (int h = 0; h < 2; ++h) {
        if (haveWord) res[h] = unpack4(resW[h]);
        V4* d = k.x.q[op.d][j][h];
        for (int ch = 0; ch < 4; ++ch) d[ch] = (res[h].ch[ch] & en[h].ch[ch]) | (d[ch] & ~en[h].ch[ch]);
      }
    }
    if constexpr (D == D_SURFACE) {
      V4 lanes[2];
      for (int h = 0; h < 2; ++h)
        lanes[h] = (en[h].ch[0] | en[h].ch[1] | en[h].ch[2] | en[h].ch[3]) & k.cover[j][h];
      const unsigned w = mask4(lanes[0]) | mask4(lanes[1]) << 4;
      if (!w) continue;
      if (!k.cells[op.surface]) {
        dropped(k.x, k.blockSeq(j), k.blockX(j), k.blockY(j), op, c.surface[op.surface], w);
        continue;
      }
      uint32_t* p = k.cells[op.surface] + k.off[j];
      for (int h = 0; h < 2; ++h) {
        const unsigned wh = w >> (4 * h) & 0xF;
        if (!wh) continue;
        uint32_t* q = p + h * c.tileW;
        const V4 old = load4(q);
        const V4 v = haveWord ? resW[h] : pack4(res[h]);
        // The bytes of the channels it acts on, through the write mask with bit 25.
        V4 bytes = (en[h].ch[0] & 0xFFu) | (en[h].ch[1] & 0xFF00u) | (en[h].ch[2] & 0xFF0000u) |
                   (en[h].ch[3] & 0xFF000000u);
        if (op.writeMask) bytes &= c.writeMask;
        const V4 merged = (planeOf(old, c.surface[op.surface]) & ~bytes) | (v & bytes);
        V4 now = (old & op.keep) | ((merged << op.shift) & ~op.keep);
        if (wh != 0xF) now = (now & LANES4[wh]) | (old & ~LANES4[wh]);
        store4(q, now);
        for (unsigned i = 0; op.refresh >> i; ++i)
          if (op.refresh >> i & 1) r[ROW_PIX + i][j][h] = planeOf(now, c.surface[i]);
      }
    }
  }
}

// Conversions between packed words and 16-bit channels, and lane masks.
inline N2 widen(V4 w) {
  const __m128i x = __m128i(w), z = _mm_setzero_si128();
  return N2{{W8(_mm_unpacklo_epi8(x, z)), W8(_mm_unpackhi_epi8(x, z))}};
}
inline V4 packN(const N2& v) {
  const W8 m = W8{} + 0xFF;
  return V4(_mm_packus_epi16(__m128i(v.p[0] & m), __m128i(v.p[1] & m)));
}
// A mask per lane to each of its channels.
inline N2 spread(V4 m) {
  const __m128i x = __m128i(m);
  return N2{{W8(_mm_unpacklo_epi32(x, x)), W8(_mm_unpackhi_epi32(x, x))}};
}
// A z register's byte 0 in every channel.
inline N2 byte0(V4 w) {
  V4 b = w & 0xFFu;
  return spread(b | b << 16);
}
// A mask per channel to the bytes of the packed word.
inline V4 byteMask(const N2& m) { return V4(_mm_packs_epi16(__m128i(m.p[0]), __m128i(m.p[1]))); }
// round(a x b / 255) of channels in 0..255.
inline W8 mulN(W8 a, W8 b) {
  const H8 n = H8(a) * H8(b) + 128;
  return W8((n + (n >> 8)) >> 8);
}

// One operation of a narrow program: the channel steps on 16-bit channels; L: the
// condition held per lane (no ADDC in the program).
template <Kind K, Dest D, Gating G, bool L>
[[gnu::noinline]] void stepN(Span& k, const Op& op) {
  constexpr bool COMPARE = K == K_LT || K == K_LE || K == K_EQ || K == K_GE || K == K_GT;
  constexpr bool LOGIC = K == K_AND || K == K_OR || K == K_XOR || K == K_NOT || K == K_SHL1;
  V4(*r)[SPAN][2] = k.x.r;
  N2(*q)[SPAN][2] = k.x.q16;
  const Compiled& c = k.c;
  auto chans = [&](uint8_t from, uint8_t row, unsigned j, unsigned step, int h) {
    if (from == F_LANE) return q[row][j][h];
    const V4 w = r[row][j * step][h];
    return from == F_BYTE0 ? byte0(w) : widen(w);
  };
  auto word = [&](uint8_t row, unsigned j, unsigned step, int h) {
    return row <= QXU_pr1 ? packN(q[row][j][h]) : r[row][j * step][h];
  };
  const N2 combine = spread(op.combineMask);
  N2 same[2] = {};  // an invariant operation's result
  // Arithmetic operands that hold one value for every block of the span.
  constexpr bool ARITH = K == K_ADD || K == K_SUB || K == K_MUL || K == K_ADDC;
  N2 aSame[2] = {}, bSame[2] = {};
  if constexpr (ARITH)
    for (int h = 0; h < 2; ++h) {
      if (!op.aStep) aSame[h] = chans(op.aFrom, op.a, 0, 0, h);
      if (!op.bStep) bSame[h] = chans(op.bFrom, op.b, 0, 0, h);
    }
  for (unsigned j = 0; j < k.n; ++j) {
    N2 res[2] = {}, en[2];
    V4 resW[2] = {ZERO4, ZERO4}, laneEn[2] = {ONES4, ONES4};
    bool haveWord = false;
    for (int h = 0; h < 2; ++h) {
      V4 act = ONES4;
      if constexpr (G == CLIP_COND) act = k.clip[j][h];
      if constexpr (G == ANY_GATES) act = (k.clip[j][h] | op.noClip) & ((k.bits[j][h] ^ op.maskInvert) | op.noMask);
      N2& cond = k.cond16[j][h];
      if constexpr (L) {
        V4& lc = k.cond[j][h];
        if constexpr (COMPARE) {
          const V4 t = condition<K>(word(op.a, j, op.aStep, h), word(op.b, j, op.bStep, h));
          lc = (lc & ~act) | (t & (lc | ~op.combineMask) & act);
          laneEn[h] = act & lc;
        } else if constexpr (G != UNGATED) {
          laneEn[h] = act & (lc | (G == CLIP_COND ? ZERO4 : op.noCond));
        }
        if constexpr (D == D_LANE) en[h] = spread(laneEn[h]);
      } else if constexpr (COMPARE) {
        // Every channel alike, whatever bit 27 says; A goes to D where it holds.
        const N2 t = spread(condition<K>(word(op.a, j, op.aStep, h), word(op.b, j, op.bStep, h))), a = spread(act);
        for (int p = 0; p < 2; ++p)
          cond.p[p] = (cond.p[p] & ~a.p[p]) | (t.p[p] & (cond.p[p] | ~combine.p[p]) & a.p[p]);
        en[h] = spread(act & V4(byteMask(cond) != 0u));
      } else if constexpr (G == UNGATED) {
        en[h].p[0] = en[h].p[1] = W8{} - 1;
      } else {
        const N2 a = spread(act), gate = spread(G == CLIP_COND ? ZERO4 : op.noCond);
        for (int p = 0; p < 2; ++p) en[h].p[p] = a.p[p] & (cond.p[p] | gate.p[p]);
      }
      if constexpr (LOGIC) {
        resW[h] = compute<K>(word(op.a, j, op.aStep, h), word(op.b, j, op.bStep, h));
        haveWord = true;
      } else if constexpr (K == K_MOVE || COMPARE) {
        if (op.aFrom == F_LANE) {
          res[h] = q[op.a][j][h];
        } else {
          resW[h] = r[op.a][j * op.aStep][h];
          haveWord = true;
        }
      } else {
        if (j == 0 || !op.invariant) {
          const N2 a = op.aStep ? chans(op.aFrom, op.a, j, 1, h) : aSame[h];
          const N2 b = op.bStep ? chans(op.bFrom, op.b, j, 1, h) : bSame[h];
          for (int p = 0; p < 2; ++p) {
            if constexpr (K == K_ADD || K == K_ADDC) res[h].p[p] = a.p[p] + b.p[p];
            if constexpr (K == K_SUB) res[h].p[p] = a.p[p] - b.p[p];
            if constexpr (K == K_MUL) res[h].p[p] = mulN(a.p[p], b.p[p]);
          }
          same[h] = res[h];
        } else {
          res[h] = same[h];
        }
        if constexpr (K == K_ADDC && !L) {
          // The carry out of each channel it acts on sets that channel's condition.
          for (int p = 0; p < 2; ++p) {
            const W8 carry = W8(res[h].p[p] > 0xFF), e = en[h].p[p];
            cond.p[p] = (cond.p[p] & ~e) | (carry & (cond.p[p] | ~combine.p[p]) & e);
          }
        }
      }
    }
    if constexpr (D == D_LANE) {
      for (int h = 0; h < 2; ++h) {
        if (haveWord) res[h] = widen(resW[h]);
        N2& d = q[op.d][j][h];
        if constexpr (G == UNGATED && !COMPARE) {
          d = res[h];
        } else {
          for (int p = 0; p < 2; ++p) d.p[p] = (res[h].p[p] & en[h].p[p]) | (d.p[p] & ~en[h].p[p]);
        }
      }
    }
    if constexpr (D == D_SURFACE) {
      V4 bytes0, bytes1;
      unsigned w;
      if constexpr (L) {
        bytes0 = bytes1 = ONES4;
        w = mask4(laneEn[0] & k.cover[j][0]) | mask4(laneEn[1] & k.cover[j][1]) << 4;
      } else {
        bytes0 = byteMask(en[0]);
        bytes1 = byteMask(en[1]);
        w = mask4(V4(bytes0 != 0u) & k.cover[j][0]) | mask4(V4(bytes1 != 0u) & k.cover[j][1]) << 4;
      }
      if (!w) continue;
      if (!k.cells[op.surface]) {
        dropped(k.x, k.blockSeq(j), k.blockX(j), k.blockY(j), op, c.surface[op.surface], w);
        continue;
      }
      uint32_t* p = k.cells[op.surface] + k.off[j];
      for (int h = 0; h < 2; ++h) {
        const unsigned wh = w >> (4 * h) & 0xF;
        if (!wh) continue;
        uint32_t* cell = p + h * c.tileW;
        const V4 old = load4(cell);
        const V4 v = haveWord ? resW[h] : packN(res[h]);
        // The bytes of the channels it acts on, through the write mask with bit 25;
        // with the condition per lane, every byte but for the write mask.
        V4 merged = v;
        if (!L || op.writeMask) {
          V4 bytes = h ? bytes1 : bytes0;
          if (op.writeMask) bytes &= c.writeMask;
          merged = (planeOf(old, c.surface[op.surface]) & ~bytes) | (v & bytes);
        }
        V4 now = (old & op.keep) | ((merged << op.shift) & ~op.keep);
        if (wh != 0xF) now = (now & LANES4[wh]) | (old & ~LANES4[wh]);
        store4(cell, now);
        for (unsigned i = 0; op.refresh >> i; ++i)
          if (op.refresh >> i & 1) r[ROW_PIX + i][j][h] = planeOf(now, c.surface[i]);
      }
    }
  }
}

// The specialised step of an operation: kind, destination and whether it is gated.
constexpr unsigned form(unsigned kind, unsigned dest, Gating g) { return (kind * 3 + dest) * 3 + g; }
#define QX_FORM(K, D, G) \
  case form(K, D, G): step<K, D, G>(k, op); break;
#define QX_GATINGS(K, D) QX_FORM(K, D, UNGATED) QX_FORM(K, D, CLIP_COND) QX_FORM(K, D, ANY_GATES)
#define QX_FORMS(K) QX_GATINGS(K, D_NONE) QX_GATINGS(K, D_LANE) QX_GATINGS(K, D_SURFACE)
#define QX_CH_FORM(K, D, G) \
  case form(K, D, G): stepCh<K, D, G>(k, op); break;
#define QX_CH_GATINGS(K, D) QX_CH_FORM(K, D, UNGATED) QX_CH_FORM(K, D, CLIP_COND) QX_CH_FORM(K, D, ANY_GATES)
#define QX_CH_FORMS(K) QX_CH_GATINGS(K, D_NONE) QX_CH_GATINGS(K, D_LANE) QX_CH_GATINGS(K, D_SURFACE)
#define QX_N_FORM(K, D, G)     \
  case form(K, D, G):          \
    if (c.laneCond) {          \
      stepN<K, D, G, true>(k, op);  \
    } else {                   \
      stepN<K, D, G, false>(k, op); \
    }                          \
    break;
#define QX_N_GATINGS(K, D) QX_N_FORM(K, D, UNGATED) QX_N_FORM(K, D, CLIP_COND) QX_N_FORM(K, D, ANY_GATES)
#define QX_N_FORMS(K) QX_N_GATINGS(K, D_NONE) QX_N_GATINGS(K, D_LANE) QX_N_GATINGS(K, D_SURFACE)

// Runs the program on n blocks of one tile from (bx, by), cols side by side a row
// (see Span), covered[j] the lanes of block j inside the item; seq is the first
// block's place in the packet, rowStride the places from a row to the next. Several
// blocks run together only when no lane register is read before the program writes
// it: each block then has its own, and the last one's stay.
void runSpan(const Compiled& c, Context& x, Board::State& s, int bx, int by, unsigned n, unsigned cols,
             uint64_t rowStride, const uint8_t* covered, const uint32_t* mask, uint64_t seq) {
  const unsigned W = c.tileW;
  const int tx = bx >> c.tileShift, ty = by >> 7;
  if (tx != x.tx || ty != x.ty) {
    x.tx = tx;
    x.ty = ty;
    for (unsigned k = 0; k < 6; ++k) x.tile[k] = (c.used >> k & 1) ? tileOf(s, c.surface[k], tx, ty) : nullptr;
  }
  Span k(c, x, bx, by, n, cols, seq, rowStride);
  for (unsigned j = 0, col = 0, row = 0; j < n; ++j) {
    k.off[j] = row * 2 * W + 4 * col;
    k.xs[j] = bx + 4 * int(col);
    k.ys[j] = by + 2 * int(row);
    if (++col == cols) {
      col = 0;
      ++row;
    }
  }
  const size_t offset = size_t(by & 127) * W + size_t(bx & int(W - 1));
  for (unsigned j = 0; j < c.usedCount; ++j) {
    const unsigned i = c.usedList[j];
    k.cells[i] = x.tile[i] ? x.tile[i] + offset : nullptr;
  }
  for (unsigned q = 0; q < c.readCount; ++q) {
    const unsigned i = c.readList[q];
    const uint32_t* p = k.cells[i];
    const uint32_t surface = c.surface[i];
    for (unsigned j = 0; j < n; ++j) {
      V4* row = x.r[ROW_PIX + i][j];
      if (!p) {
        row[0] = row[1] = ZERO4;
      } else {
        row[0] = planeOf(load4(p + k.off[j]), surface);
        row[1] = planeOf(load4(p + k.off[j] + W), surface);
      }
    }
  }
  for (unsigned j = 0; j < n; ++j) {
    const int b = k.blockX(j), y = k.blockY(j);
    const bool row0 = y >= c.clipY0 && y < c.clipY1, row1 = y + 1 >= c.clipY0 && y + 1 < c.clipY1;
    const uint32_t m = c.anyMask ? mask[(y & 15) / 2] : 0;
    k.cover[j][0] = LANES4[covered[j] & 0xF];
    k.cover[j][1] = LANES4[covered[j] >> 4 & 0xF];
    k.cond[j][0] = k.cond[j][1] = ONES4;
    if (c.narrow) {
      if (!c.laneCond)
        for (N2& h : k.cond16[j]) h.p[0] = h.p[1] = W8{} - 1;
    } else if (c.channels) {
      for (auto& h : k.cond4[j])
        for (V4& ch : h.ch) ch = ONES4;
    }
    unsigned cols = 0xF;
    if (b < c.clipX0 || b + 4 > c.clipX1) {
      const int lo = std::clamp(c.clipX0 - b, 0, 4), hi = std::clamp(c.clipX1 - b, 0, 4);
      cols = ((1u << hi) - 1) & ~((1u << lo) - 1);
    }
    k.clip[j][0] = LANES4[row0 ? cols : 0];
    k.clip[j][1] = LANES4[row1 ? cols : 0];
    if (c.anyMask) {
      const unsigned sh = unsigned(b & 15);
      k.bits[j][0] = LANES4[(m >> sh) & 0xF];
      k.bits[j][1] = LANES4[(m >> (16 + sh)) & 0xF];
    } else {
      k.bits[j][0] = k.bits[j][1] = ZERO4;
    }
  }
  if (c.narrow) {
    for (unsigned i = 0; i < c.count; ++i) {
      const Op& op = c.ops[i];
      switch (op.form) {
        QX_N_FORMS(K_AND) QX_N_FORMS(K_OR) QX_N_FORMS(K_XOR) QX_N_FORMS(K_NOT) QX_N_FORMS(K_MOVE)
        QX_N_FORMS(K_ADD) QX_N_FORMS(K_SUB) QX_N_FORMS(K_LT) QX_N_FORMS(K_LE) QX_N_FORMS(K_EQ)
        QX_N_FORMS(K_GE) QX_N_FORMS(K_GT) QX_N_FORMS(K_ADDC) QX_N_FORMS(K_MUL) QX_N_FORMS(K_SHL1)
        default: break;
      }
    }
  } else if (c.channels) {
    for (unsigned i = 0; i < c.count; ++i) {
      const Op& op = c.ops[i];
      switch (op.form) {
        QX_CH_FORMS(K_AND) QX_CH_FORMS(K_OR) QX_CH_FORMS(K_XOR) QX_CH_FORMS(K_NOT) QX_CH_FORMS(K_MOVE)
        QX_CH_FORMS(K_ADD) QX_CH_FORMS(K_SUB) QX_CH_FORMS(K_LT) QX_CH_FORMS(K_LE) QX_CH_FORMS(K_EQ)
        QX_CH_FORMS(K_GE) QX_CH_FORMS(K_GT) QX_CH_FORMS(K_ADDC) QX_CH_FORMS(K_MUL) QX_CH_FORMS(K_SHL1)
        default: break;
      }
    }
  } else {
    // Without channel arithmetic every lane's channels are its word's bytes.
    for (unsigned i = 0; i < c.count; ++i) {
      const Op& op = c.ops[i];
      switch (op.form) {
        QX_FORMS(K_AND) QX_FORMS(K_OR) QX_FORMS(K_XOR) QX_FORMS(K_NOT) QX_FORMS(K_MOVE)
        QX_FORMS(K_LT) QX_FORMS(K_LE) QX_FORMS(K_EQ) QX_FORMS(K_GE) QX_FORMS(K_GT) QX_FORMS(K_SHL1)
        default: break;
      }
    }
  }
  if (n > 1)
    for (unsigned row : {QXU_pr0, QXU_pr1}) {
      if (!(c.lanesWritten >> row & 1)) continue;
      x.r[row][0][0] = x.r[row][n - 1][0];
      x.r[row][0][1] = x.r[row][n - 1][1];
      if (c.narrow)
        for (int h = 0; h < 2; ++h) x.q16[row][0][h] = x.q16[row][n - 1][h];
      else if (c.channels)
        for (int h = 0; h < 2; ++h)
          for (int ch = 0; ch < 4; ++ch) x.q[row][0][h][ch] = x.q[row][n - 1][h][ch];
    }
}

void runBlock(const Compiled& c, Context& x, Board::State& s, int bx, int by, unsigned covered,
              const uint32_t* mask, uint64_t seq) {
  const uint8_t cover = uint8_t(covered);
  runSpan(c, x, s, bx, by, 1, 1, 0, &cover, mask, seq);
}

// Board threads that help run a packet; the caller is participant 0. Only the
// threads a packet needs are woken; they stay awake a little while between packets.
// A slot's word is 4 x generation plus its state: posted, taken by its thread, or
// withdrawn by the caller because the thread had not started when the caller ran
// out of work (on a loaded machine it may not run for milliseconds).
class Pool {
 public:
  explicit Pool(unsigned workers) : slots_(new Slot[workers + 1]) {
    for (unsigned i = 1; i <= workers; ++i) threads_.emplace_back([this, i] { work(i); });
  }
  ~Pool() {
    quit_.store(true);
    for (unsigned i = 1; i <= threads_.size(); ++i) {
      slots_[i].go.store(~uint64_t(0), std::memory_order_release);
      slots_[i].go.notify_one();
    }
    for (auto& t : threads_) t.join();
  }
  // Runs fn(arg, i) on participant 0 and on those of 1 to n - 1 that start before
  // participant 0 is done, and returns when all that started are done. fn must leave
  // no work to a participant that does not start.
  void run(unsigned n, void (*fn)(void*, unsigned), void* arg) {
    fn_ = fn;
    arg_ = arg;
    ++generation_;
    const uint64_t posted = generation_ * 4;
    remaining_.store(n - 1, std::memory_order_relaxed);
    for (unsigned i = 1; i < n; ++i) {
      slots_[i].go.store(posted, std::memory_order_release);
      slots_[i].go.notify_one();
    }
    fn(arg, 0);
    for (unsigned i = 1; i < n; ++i) {
      uint64_t v = posted;
      if (slots_[i].go.compare_exchange_strong(v, posted + WITHDRAWN, std::memory_order_acq_rel))
        remaining_.fetch_sub(1, std::memory_order_relaxed);
    }
    spin([&] { return remaining_.load(std::memory_order_acquire) == 0; });
    for (unsigned v; (v = remaining_.load(std::memory_order_acquire)) != 0;) remaining_.wait(v);
  }

 private:
  struct alignas(64) Slot {
    std::atomic<uint64_t> go{0};
  };
  template <class F>
  static void spin(F done) {
    const auto until = Clock::now() + std::chrono::microseconds(50);
    for (unsigned k = 0; !done(); ++k) {
      if ((k & 63) == 63 && Clock::now() > until) return;
      _mm_pause();
    }
  }
  static constexpr uint64_t TAKEN = 1, WITHDRAWN = 2;
  void work(unsigned i) {
    std::atomic<uint64_t>& go = slots_[i].go;
    uint64_t seen = 0;
    for (;;) {
      spin([&] { return go.load(std::memory_order_acquire) != seen; });
      uint64_t g;
      while ((g = go.load(std::memory_order_acquire)) == seen) go.wait(seen);
      if (quit_.load()) return;
      seen = g;
      if (g & 3) continue;  // withdrawn
      if (!go.compare_exchange_strong(g, g + TAKEN, std::memory_order_acq_rel)) {
        seen = g;
        continue;
      }
      seen = g + TAKEN;
      fn_(arg_, i);
      if (remaining_.fetch_sub(1, std::memory_order_acq_rel) == 1) remaining_.notify_one();
    }
  }

  std::unique_ptr<Slot[]> slots_;
  std::vector<std::thread> threads_;
  std::atomic<unsigned> remaining_{0};
  std::atomic<bool> quit_{false};
  uint64_t generation_ = 0;
  void (*fn_)(void*, unsigned) = nullptr;
  void* arg_ = nullptr;
};

constexpr unsigned OUTSIDE = 64 * 64;  // the bin of blocks outside the tile space

}  // namespace

struct PixelUnit {
  unsigned threads;
  uint64_t parallelBlocks;  // fewer blocks stay on the calling thread: waking helpers costs more
  Compiled c;
  Context main;
  uint64_t seq = 0;
  bool keep = false;  // blocks are kept for the parallel phase
  std::vector<Rec> recs;
  std::vector<uint8_t> covered;  // per run
  std::vector<Item> items;
  std::vector<RectRec> rects;
  uint64_t skipSeq = ~uint64_t(0);  // the block the parallel phase leaves out
  size_t lastRun = ~size_t(0);  // a run whose last block the parallel phase leaves out
  unsigned lastRunBlocks = 0;
  std::unique_ptr<Pool> pool;
  std::vector<Context> helpers;
  // Binning.
  std::vector<int> binOf = std::vector<int>(OUTSIDE + 1, -1);
  std::vector<unsigned> binTiles, binStart, order, count, tileOfRec, fill;
  std::unique_ptr<std::atomic<uint8_t>[]> claimed{new std::atomic<uint8_t>[OUTSIDE + 1]};
  unsigned participants = 1;
  Board::State* state = nullptr;
};

void PixelUnitDeleter::operator()(PixelUnit* unit) const { delete unit; }

PixelUnitPtr makePixelUnit(unsigned threads, unsigned parallelBlocks) {
  PixelUnitPtr u(new PixelUnit);
  u->parallelBlocks = parallelBlocks;
  // By default as many as the board's fill workers: every board of a test run has
  // its own.
  u->threads = threads ? threads : std::clamp(std::thread::hardware_concurrency(), 2u, 8u);
  return u;
}

namespace {

// Whether every channel value of the program stays within 16 bits and every MUL
// multiplies values of 0..255, from the lane registers as they are, through any
// number of blocks: the lane registers' ranges at a block's start widened by those
// at its end until they settle. Values other than the lane registers' are 0..255.
bool narrowChannels(const Compiled& c, const Board::State& s, uint8_t touched) {
  struct Range {
    int64_t lo, hi;
    bool operator==(const Range&) const = default;
  };
  auto join = [](Range a, Range b) { return Range{std::min(a.lo, b.lo), std::max(a.hi, b.hi)}; };
  Range first[2] = {{0, 0}, {0, 0}};
  for (unsigned r = 0; r < 2; ++r) {
    if (!(touched >> r & 1)) continue;
    first[r] = {INT64_MAX, INT64_MIN};
    for (const auto& l : s.laneCh)
      for (int32_t v : l[r].c) first[r] = join(first[r], Range{v, v});
  }
  Range start[2] = {first[0], first[1]};
  for (int round = 0; round < 4; ++round) {
    Range reg[2] = {start[0], start[1]};
    for (unsigned i = 0; i < c.count; ++i) {
      const Op& op = c.ops[i];
      auto in = [&](uint8_t r) { return r <= QXU_pr1 ? reg[r] : Range{0, 255}; };
      const Range a = in(op.a), b = in(op.b);
      Range v{0, 255};  // logic operations and the shift: a packed word's bytes
      switch (op.kind) {
        case K_MOVE:
        case K_LT:
        case K_LE:
        case K_EQ:
        case K_GE:
        case K_GT: v = a; break;
        case K_ADD:
        case K_ADDC: v = {a.lo + b.lo, a.hi + b.hi}; break;
        case K_SUB: v = {a.lo - b.hi, a.hi - b.lo}; break;
        case K_MUL:
          if (a.lo < 0 || a.hi > 255 || b.lo < 0 || b.hi > 255) return false;
          break;
        default: break;
      }
      if (v.lo < INT16_MIN || v.hi > INT16_MAX) return false;
      if (op.dest == D_LANE) reg[op.d] = op.gates || op.compare ? join(reg[op.d], v) : v;
    }
    const Range next[2] = {join(first[0], reg[0]), join(first[1], reg[1])};
    if (next[0] == start[0] && next[1] == start[1]) return true;
    start[0] = next[0];
    start[1] = next[1];
  }
  return false;
}

}  // namespace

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
  c.laneCond = true;

  // Lane registers: untouched, read first, written first by an ungated unconditional
  // write, or written first otherwise.
  enum Use { UNTOUCHED, READ, WRITTEN, GATED };
  Use use[2] = {UNTOUCHED, UNTOUCHED};
  bool staleItem = false, reservedWrite = false;
  uint8_t touched = 0;  // lane registers read or written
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
      c.lanesWritten |= uint8_t(1u << op.d);
      if (use[op.d] == UNTOUCHED) use[op.d] = (op.gates == 0 && !op.compare) ? WRITTEN : GATED;
    } else if (info->store && op.d >= QXU_pix0 && op.d <= QXU_pix5) {
      op.dest = D_SURFACE;
      op.surface = uint8_t(op.d - QXU_pix0);
      c.used |= uint8_t(1u << op.surface);
      if (c.surface[op.surface] & RESERVED) reservedWrite = true;
    }
    op.noClip = (op.gates & G_CLIP) ? ZERO4 : ONES4;
    op.noCond = (op.gates & G_COND) ? ZERO4 : ONES4;
    op.noMask = (op.gates & G_MASK) ? ZERO4 : ONES4;
    op.maskInvert = (op.gates & G_MASKINV) ? ONES4 : ZERO4;
    op.combineMask = op.combine ? ONES4 : ZERO4;
    const bool second = op.dest == D_SURFACE && (c.surface[op.surface] & SECOND_PLANE);
    op.keep = V4{} + (second ? 0x00FFFFFFu : 0xFF000000u);
    op.shift = second ? 24 : 0;
    const Gating gating = op.gates == 0 ? UNGATED : op.gates == (G_CLIP | G_COND) ? CLIP_COND : ANY_GATES;
    op.form = uint16_t(form(op.kind, op.dest, gating));
    auto perBlock = [](uint32_t r) { return uint8_t(r <= QXU_pr1 || (r >= QXU_pix0 && r <= QXU_pix5)); };
    op.aStep = perBlock(op.a);
    op.bStep = perBlock(op.b);
    op.invariant = !op.aStep && !op.bStep;
    const bool arithmetic = op.kind == K_ADD || op.kind == K_SUB || op.kind == K_MUL || op.kind == K_ADDC;
    auto from = [&](uint32_t r) {
      return uint8_t(r <= QXU_pr1 ? F_LANE : arithmetic && (r == QXU_z0 || r == QXU_z1) ? F_BYTE0 : F_WORD);
    };
    op.aFrom = from(op.a);
    op.bFrom = from(op.b);
    c.channels = c.channels || arithmetic;
    c.laneCond = c.laneCond && op.kind != K_ADDC;
    for (uint32_t r : {uint32_t(op.a), info->readsB ? uint32_t(op.b) : uint32_t(QXU_zero), uint32_t(op.d)})
      if (r <= QXU_pr1) touched |= uint8_t(1u << r);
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
  for (uint8_t i = 0; i < 6; ++i) {
    if (c.used >> i & 1) c.usedList[c.usedCount++] = i;
    if (c.read >> i & 1) c.readList[c.readCount++] = i;
  }
  c.spans = use[0] != READ && use[0] != GATED && use[1] != READ && use[1] != GATED;
  c.parallel = u.threads > 1 && !staleItem && !reservedWrite && use[0] != READ && use[0] != GATED &&
               use[1] != READ && use[1] != GATED;

  // A lane register's channels follow its word where the word changed; a register
  // whose channels are more than its word's bytes needs the channel steps.
  for (unsigned l = 0; l < 8; ++l)
    for (unsigned r = 0; r < 2; ++r) {
      if (packChannels(s.laneCh[l][r]) != s.lane[l][r]) s.laneCh[l][r] = unpackChannels(s.lane[l][r]);
      if (!(touched >> r & 1)) continue;
      for (int32_t v : s.laneCh[l][r].c) c.channels = c.channels || v < 0 || v > 0xFF;
    }
  c.narrow = c.channels && narrowChannels(c, s, touched);
  u.main.reset();
  for (unsigned l = 0; l < 8; ++l) {
    u.main.setLane(QXU_pr0, l, s.lane[l][0]);
    u.main.setLane(QXU_pr1, l, s.lane[l][1]);
    for (unsigned r = 0; r < 2; ++r)
      for (unsigned ch = 0; ch < 4; ++ch) {
        if (c.narrow) {
          u.main.setChannel16(r, l, ch, s.laneCh[l][r].c[ch]);
        } else {
          u.main.setChannel(r, l, ch, s.laneCh[l][r].c[ch]);
        }
      }
  }
  u.seq = 0;
  u.keep = c.parallel;
  u.recs.clear();
  u.covered.clear();
  u.items.clear();
  u.rects.clear();
}

namespace {

// The index of the current item among the kept ones.
uint16_t keptItem(PixelUnit& u, Board::State& s, const uint32_t* mask) {
  if (u.items.empty() || u.items.back().mask != mask ||
      std::memcmp(u.items.back().reg, s.laneItem, sizeof s.laneItem) != 0) {
    Item it{};
    std::memcpy(it.reg, s.laneItem, sizeof it.reg);
    it.mask = mask;
    u.items.push_back(it);
  }
  return uint16_t(u.items.size() - 1);
}

// Blocks of the rectangle item r whose corners lie in [cx0, cx1) x [cy0, cy1) (block
// aligned), in packet order, but for the block at place skip.
void runRect(const Compiled& c, Context& x, Board::State& s, const RectRec& r, const uint32_t* mask,
             int cx0, int cy0, int cx1, int cy1, uint64_t skip) {
  const int bx0 = r.x0 & ~3, by0 = r.y0 & ~1;
  const uint64_t cols = uint64_t(r.x1 - bx0 + 3) / 4;
  const int xa = std::max(bx0, cx0), xb = std::min(r.x1, cx1);
  const unsigned most = c.spans ? SPAN : 1;
  uint8_t covered[SPAN];
  auto cover = [&](int b, bool row0, bool row1) {
    unsigned m = 0xF;
    if (b < r.x0 || b + 4 > r.x1) {
      const int lo = std::clamp(r.x0 - b, 0, 4), hi = std::clamp(r.x1 - b, 0, 4);
      m = ((1u << hi) - 1) & ~((1u << lo) - 1);
    }
    return uint8_t((row0 ? m : 0) | (row1 ? m << 4 : 0));
  };
  // Where the part lies in one tile column, rows of its blocks run together: in
  // packet order, as one span is, and no two of them meet in a cell.
  const bool oneColumn = xa < xb && (xa >> c.tileShift) == ((xb - 1) >> c.tileShift);
  const unsigned w = oneColumn ? unsigned((xb - xa + 3) / 4) : SPAN;
  const unsigned rowsMost = c.spans && 2 * w <= SPAN ? SPAN / w : 1;
  const int yb = std::min(r.y1, cy1);
  for (int by = std::max(by0, cy0); by < yb; by += 2) {
    const bool row0 = by >= r.y0, row1 = by + 1 < r.y1;
    const uint64_t rowSeq = r.seq + uint64_t((by - by0) / 2) * cols;
    if (rowsMost > 1) {
      unsigned rows = 0;
      const int tileRowEnd = (by | 127) + 1;
      for (int y = by; y < yb && y < tileRowEnd && rows < rowsMost; y += 2, ++rows) {
        const uint64_t first = r.seq + uint64_t((y - by0) / 2) * cols + uint64_t(xa - bx0) / 4;
        if (skip >= first && skip < first + w) break;
        for (unsigned i = 0; i < w; ++i) covered[rows * w + i] = cover(xa + 4 * int(i), y >= r.y0, y + 1 < r.y1);
      }
      if (rows > 0) {
        runSpan(c, x, s, xa, by, rows * w, w, cols, covered, mask, rowSeq + uint64_t(xa - bx0) / 4);
        by += 2 * int(rows - 1);
        continue;
      }
    }
    for (int bx = xa; bx < xb;) {
      // Up to the end of the tile, of the span, or the block to leave out.
      unsigned n = 0;
      const int tileEnd = (bx | int(c.tileW - 1)) + 1;
      for (int b = bx; b < xb && b < tileEnd && n < most; b += 4, ++n) {
        if (rowSeq + uint64_t(b - bx0) / 4 == skip) break;
        covered[n] = cover(b, row0, row1);
      }
      if (n == 0) {  // the block to leave out
        bx += 4;
        continue;
      }
      runSpan(c, x, s, bx, by, n, n, 0, covered, mask, rowSeq + uint64_t(bx - bx0) / 4);
      bx += 4 * int(n);
    }
  }
}

}  // namespace

void pixelBlock(PixelUnit& u, Board::State& s, int bx, int by, unsigned covered, const uint32_t* mask) {
  if (u.keep) {
    const uint16_t item = keptItem(u, s, mask);
    if (!u.recs.empty()) {
      Rec& r = u.recs.back();
      if (r.by == by && r.bx + 4 * r.n == bx && r.item == item && u.covered.back() == covered &&
          (bx & int(u.c.tileW - 1)) != 0 && r.n < 0xFFFF) {
        ++r.n;
        ++u.seq;
        return;
      }
    }
    u.recs.push_back(Rec{bx, by, uint32_t(u.seq++), 1, item});
    u.covered.push_back(uint8_t(covered));
    return;
  }
  u.main.setItem(s.laneItem);
  runBlock(u.c, u.main, s, bx, by, covered, mask, u.seq++);
}

void pixelRect(PixelUnit& u, Board::State& s, int x0, int y0, int x1, int y1, const uint32_t* mask) {
  const RectRec r{x0, y0, x1, y1, u.seq, 0};
  u.seq += uint64_t((x1 - (x0 & ~3) + 3) / 4) * uint64_t((y1 - (y0 & ~1) + 1) / 2);
  if (u.keep) {
    u.rects.push_back(r);
    u.rects.back().item = keptItem(u, s, mask);
    return;
  }
  u.main.setItem(s.laneItem);
  runRect(u.c, u.main, s, r, mask, INT_MIN, INT_MIN, INT_MAX, INT_MAX, ~uint64_t(0));
}

namespace {

// Blocks first to first + n - 1 of run i.
void runRec(PixelUnit& u, Context& x, size_t i, unsigned first, unsigned n) {
  const Rec& r = u.recs[i];
  const Item& it = u.items[r.item];
  x.setItem(it.reg);
  for (unsigned j = first; j < first + n; ++j)
    runBlock(u.c, x, *u.state, r.bx + 4 * int(j), r.by, u.covered[i], it.mask, r.seq + j);
}
void runRec(PixelUnit& u, Context& x, size_t i) { runRec(u, x, i, 0, u.recs[i].n); }

// Participant i takes the tiles it took in the packets before (their cells are in
// its cache), then whatever bins are left.
void helper(void* arg, unsigned i) {
  PixelUnit& u = *static_cast<PixelUnit*>(arg);
  Context& x = u.helpers[i];
  const size_t bins = u.binTiles.size();
  auto take = [&](size_t b) {
    if (u.claimed[b].exchange(1, std::memory_order_relaxed)) return;
    if (!u.rects.empty()) {
      const int tx = int(u.binTiles[b] % 64), ty = int(u.binTiles[b] / 64), w = int(u.c.tileW);
      for (unsigned j = u.binStart[b]; j < u.binStart[b + 1]; ++j) {
        const RectRec& r = u.rects[u.order[j]];
        const Item& it = u.items[r.item];
        x.setItem(it.reg);
        runRect(u.c, x, *u.state, r, it.mask, tx * w, ty * 128, tx * w + w, ty * 128 + 128, u.skipSeq);
      }
      return;
    }
    for (unsigned j = u.binStart[b]; j < u.binStart[b + 1]; ++j) {
      const unsigned r = u.order[j];
      runRec(u, x, r, 0, r == u.lastRun ? u.lastRunBlocks : u.recs[r].n);
    }
  };
  for (size_t b = 0; b < bins; ++b)
    if (u.binTiles[b] % u.participants == i) take(b);
  for (size_t b = 0; b < bins; ++b) take((b + i * bins / u.participants) % bins);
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
  // With a lane register written, the last block stays out of the parallel phase.
  const bool last = u.c.writesLane;
  const size_t parallel = last && u.recs.back().n == 1 ? n - 1 : n;
  const unsigned lastRunBlocks = last && parallel == n ? u.recs.back().n - 1u : ~0u;
  u.binTiles.clear();
  u.count.clear();
  u.tileOfRec.resize(parallel);
  for (size_t i = 0; i < parallel; ++i) {
    const int tx = u.recs[i].bx >> u.c.tileShift, ty = u.recs[i].by >> 7;
    const unsigned t = tx >= 0 && tx < 64 && ty >= 0 && ty < 64 ? unsigned(ty * 64 + tx) : OUTSIDE;
    u.tileOfRec[i] = t;
    if (u.binOf[t] < 0) {
      u.binOf[t] = int(u.binTiles.size());
      u.binTiles.push_back(t);
      u.count.push_back(0);
    }
    ++u.count[size_t(u.binOf[t])];
  }
  u.state = &s;
  const bool spread = u.binTiles.size() >= 2 && u.seq >= u.parallelBlocks;
  if (spread) {
    u.binStart.assign(u.binTiles.size() + 1, 0);
    for (size_t b = 0; b < u.count.size(); ++b) u.binStart[b + 1] = u.binStart[b] + u.count[b];
    u.fill.assign(u.binStart.begin(), u.binStart.end() - 1);
    u.order.resize(parallel);
    for (size_t i = 0; i < parallel; ++i) u.order[u.fill[size_t(u.binOf[u.tileOfRec[i]])]++] = unsigned(i);
    if (!u.pool) {
      u.pool = std::make_unique<Pool>(u.threads - 1);
      u.helpers.resize(u.threads);
    }
    u.lastRun = last && parallel == n ? n - 1 : ~size_t(0);
    u.lastRunBlocks = lastRunBlocks;
    for (size_t b = 0; b < u.binTiles.size(); ++b) u.claimed[b].store(0, std::memory_order_relaxed);
    u.participants = unsigned(std::min<size_t>(u.threads, u.binTiles.size()));
    for (unsigned i = 0; i < u.participants; ++i) u.helpers[i].reset();
    u.pool->run(u.participants, helper, &u);
    for (unsigned i = 0; i < u.participants; ++i) merge(u.main, u.helpers[i]);
  }
  for (unsigned t : u.binTiles) u.binOf[t] = -1;
  if (!spread) {
    for (size_t i = 0; i < n; ++i) runRec(u, u.main, i);
  } else if (parallel < n) {
    runRec(u, u.main, n - 1);
  } else if (last) {
    runRec(u, u.main, n - 1, lastRunBlocks, 1);
  }
}

// Kept rectangles: each goes to the bins of the tiles it overlaps. Rectangles that
// reach outside the tile space keep the packet on this thread.
void runKeptRects(PixelUnit& u, Board::State& s) {
  const int w = int(u.c.tileW);
  u.state = &s;
  u.binTiles.clear();
  u.count.clear();
  bool inside = u.seq >= u.parallelBlocks;
  for (const RectRec& r : u.rects) inside = inside && r.x0 >= 0 && r.y0 >= 0 && r.x1 <= 64 * w && r.y1 <= 64 * 128;
  auto tiles = [&](const RectRec& r, auto f) {
    for (int ty = r.y0 >> 7; ty <= (r.y1 - 1) >> 7; ++ty)
      for (int tx = r.x0 >> u.c.tileShift; tx <= (r.x1 - 1) >> u.c.tileShift; ++tx) f(unsigned(ty * 64 + tx));
  };
  if (inside) {
    size_t entries = 0;
    for (const RectRec& r : u.rects)
      tiles(r, [&](unsigned t) {
        if (u.binOf[t] < 0) {
          u.binOf[t] = int(u.binTiles.size());
          u.binTiles.push_back(t);
          u.count.push_back(0);
        }
        ++u.count[size_t(u.binOf[t])];
        ++entries;
      });
    inside = u.binTiles.size() >= 2;
    if (inside) {
      u.binStart.assign(u.binTiles.size() + 1, 0);
      for (size_t b = 0; b < u.count.size(); ++b) u.binStart[b + 1] = u.binStart[b] + u.count[b];
      u.fill.assign(u.binStart.begin(), u.binStart.end() - 1);
      u.order.resize(entries);
      for (size_t i = 0; i < u.rects.size(); ++i)
        tiles(u.rects[i], [&](unsigned t) { u.order[u.fill[size_t(u.binOf[t])]++] = unsigned(i); });
      if (!u.pool) {
        u.pool = std::make_unique<Pool>(u.threads - 1);
        u.helpers.resize(u.threads);
      }
      u.skipSeq = u.c.writesLane ? u.seq - 1 : ~uint64_t(0);
      for (size_t b = 0; b < u.binTiles.size(); ++b) u.claimed[b].store(0, std::memory_order_relaxed);
      u.participants = unsigned(std::min<size_t>(u.threads, u.binTiles.size()));
      for (unsigned i = 0; i < u.participants; ++i) u.helpers[i].reset();
      u.pool->run(u.participants, helper, &u);
      for (unsigned i = 0; i < u.participants; ++i) merge(u.main, u.helpers[i]);
    }
    for (unsigned t : u.binTiles) u.binOf[t] = -1;
  }
  if (!inside) {
    for (const RectRec& r : u.rects) {
      const Item& it = u.items[r.item];
      u.main.setItem(it.reg);
      runRect(u.c, u.main, s, r, it.mask, INT_MIN, INT_MIN, INT_MAX, INT_MAX, ~uint64_t(0));
    }
  } else if (u.c.writesLane) {
    // The packet's last block: the last rectangle's bottom right one.
    const RectRec& r = u.rects.back();
    const Item& it = u.items[r.item];
    const int bx = (r.x1 - 1) & ~3, by = (r.y1 - 1) & ~1;
    u.main.setItem(it.reg);
    runRect(u.c, u.main, s, r, it.mask, bx, by, bx + 4, by + 2, ~uint64_t(0));
  }
}

}  // namespace

void pixelFinish(PixelUnit& u, Board::State& s) {
  if (u.keep && !u.rects.empty()) runKeptRects(u, s);
  if (u.keep && !u.recs.empty()) runKept(u, s);
  for (unsigned l = 0; l < 8; ++l) {
    for (unsigned r = 0; r < 2; ++r) {
      if (u.c.channels) {
        for (unsigned ch = 0; ch < 4; ++ch)
          s.laneCh[l][r].c[ch] = u.c.narrow ? u.main.channel16(r, l, ch) : u.main.channel(r, l, ch);
        s.lane[l][r] = packChannels(s.laneCh[l][r]);
      } else {
        // Every value the packed steps write is its word's bytes.
        s.lane[l][r] = u.main.lane(r, l);
        if (u.c.lanesWritten >> r & 1) s.laneCh[l][r] = unpackChannels(s.lane[l][r]);
      }
    }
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
