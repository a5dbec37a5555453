// The raster-operation compiler and the board-side 1-bit read-back.
#include "qx2rop.h"

#include <initializer_list>

#include "heap.h"
#include "hw/qxpacket.h"
#include "qx2queue.h"

// Per ROP3: bits 31-26 the use of D, S and P (two bits each), bits 25-24 a size code,
// then up to three 7-bit operation groups and a 3-bit fourth operation on two
// temporaries. Each entry evaluates to its own ROP3 with P 0xF0, S 0xCC, D 0xAA.
extern const ULONG RopClassTable[256] = {
    /* 0x00 */ 0x01000010, 0xAA000F32, 0xAA000CB6, 0x2A000036, 0xAA0004DE, 0x8A00005E, 0xAB000A3B, 0xAA000B39,
    /* 0x08 */ 0xAA000CB4, 0xAA000B3B, 0x8A000074, 0xAA000B3C, 0x2A000034, 0xAA000B6C, 0xAB000A3A, 0x08000048,
    /* 0x10 */ 0xAA0008BE, 0xA200003E, 0xAB000673, 0xAA000759, 0xAB000E33, 0xAA000F31, 0xFB2FC9BB, 0xFBCE48BB,
    /* 0x18 */ 0xBB011DB3, 0xBB0198BB, 0xEB006DED, 0xEB019E71, 0xBB0065BD, 0xBB009F34, 0xAA0009BA, 0xAA0023BA,
    /* 0x20 */ 0xAA000CCC, 0xAA001373, 0xA200006C, 0xAA00075C, 0xBB005DB3, 0xEB019CDB, 0xBB005DB7, 0xEB01796C,
    /* 0x28 */ 0xAA0030B3, 0xBFCC4DB3, 0xAA003231, 0xFB3B4AEC, 0xBB0059BA, 0xAA0009BD, 0xBB0118BA, 0xAB000AEC,
    /* 0x30 */ 0x2A00004C, 0xAA000774, 0xAB00065A, 0x20000028, 0xBB011CB3, 0xAF0198F4, 0xAF00D9F4, 0xAA0007DA,
    /* 0x38 */ 0xBB0065ED, 0xAF00D9DE, 0xAF0118DA, 0xAB0006F4, 0x28000033, 0xBB015D4B, 0xAF00A5F4, 0x2A000037,
    /* 0x40 */ 0xAA0008BC, 0xAA000F33, 0xBB0119BB, 0xBB0199B9, 0xA2000E30, 0xAA00334C, 0xBB005DB5, 0xBB01593C,
    /* 0x48 */ 0xAA0004F3, 0xEFDC4DB3, 0xEB005D73, 0xAA0009ED, 0xAA001259, 0xFB2F4ABC, 0xEB009E74, 0xAB000ABC,
    /* 0x50 */ 0x8A00005C, 0xAA000F34, 0xEB011CF3, 0xAF019A71, 0xAB000E32, 0x80000068, 0xAF00F9B4, 0xAA000FB2,
    /* 0x58 */ 0xEB013673, 0xBB00DDB7, 0x8800005B, 0xEB015D73, 0xAF0138B2, 0xAB000EB4, 0xEB009E73, 0x8A00005F,
    /* 0x60 */ 0xAA0008BB, 0xFBCE49BB, 0xBB005DCD, 0xBF4D88BB, 0xBB00593B, 0xEFB688BB, 0xA000003B, 0xBB01593B,
    /* 0x68 */ 0xFBCF89BB, 0xAB0209BB, 0xEF5D08BB, 0xFBEF49BB, 0xBF4D08BB, 0xBFF349BB, 0xEB009DF4, 0xAB000ABB,
    /* 0x70 */ 0xAA002239, 0xFB8E493E, 0xEB011CF2, 0xBB0348BB, 0xBB011CB2, 0xAB000ECC, 0xBB009DCC, 0xA200003F,
    /* 0x78 */ 0xAA0009B9, 0xFBEE89BB, 0xEB00B673, 0xAB0006F3, 0xBB009E33, 0xAB000EB3, 0xBB009DB3, 0xAA000FB1,
    /* 0x80 */ 0xAA000CB1, 0xBB019DB3, 0xAA003233, 0xBFAC8CB1, 0xAA001273, 0xEB0139BD, 0xFB2E8DB3, 0xAA0009BF,
    /* 0x88 */ 0xA0000039, 0xBB0135B5, 0xEB009CF4, 0xBB015939, 0xBB009CB4, 0xEB017939, 0xFB2E8AB9, 0xAB000AB9,
    /* 0x90 */ 0xAA00223B, 0xBB0135CD, 0xEF3C89BB, 0xEB00DDDD, 0xBF2C89BB, 0xBB00DDCD, 0xAA0009BB, 0xFB4F89BB,
    /* 0x98 */ 0xBB0135B2, 0xA200043B, 0xAF00F9B1, 0xEB015DF4, 0xAF00D9F1, 0xBB015DB4, 0xFB4E49BB, 0xAA000BBB,
    /* 0xA0 */ 0x88000059, 0xEB0139ED, 0xEB00ACEC, 0xAF015959, 0xEB0139BA, 0x8A00045B, 0xBB00D8BB, 0xAF01D973,
    /* 0xA8 */ 0xEB00ACB9, 0xAF00E6F3, 0x80000070, 0xAA000D36, 0xAF009A71, 0xEB0179B9, 0xAA000D34, 0x8A000075,
    /* 0xB0 */ 0xAA0008ED, 0xEB009F71, 0xFB3B496C, 0xAB0006D9, 0xAA0009BC, 0xEB01DD73, 0xFB5B09BB, 0xAA0007F3,
    /* 0xB8 */ 0xBB00A639, 0xEB015DF1, 0xAA000D4C, 0xA200006D, 0xBB009CB3, 0xBB015DB3, 0xAA000D33, 0xAA0032B1,
    /* 0xC0 */ 0x28000031, 0xBB0119BD, 0xBB0119BA, 0x2A000433, 0xBB0098BC, 0xAF016D31, 0xBF4C4A3B, 0xBB0159BC,
    /* 0xC8 */ 0xBB009CB1, 0xAA0005F6, 0xAF0098F4, 0xBB0159B9, 0x20000030, 0xAA0012DA, 0xAA000574, 0x2A000035,
    /* 0xD0 */ 0xAF0098DC, 0xBB015D31, 0xAA0009EC, 0xBB01D9BA, 0xFB2F493C, 0xAB000EB1, 0xBF4C4DB3, 0xAA000FB3,
    /* 0xD8 */ 0xEB00AE39, 0xBB015DB1, 0xAF0098F3, 0xBB01DDB3, 0xAA00055C, 0xA200003D, 0xAA000573, 0xAA0012F1,
    /* 0xE0 */ 0xAF00ACB1, 0xAA0009BE, 0xBB0098EC, 0xBB0159EC, 0xEB009E71, 0xEB0179BC, 0xBB0098BB, 0xBB0159BB,
    /* 0xE8 */ 0xFB4E48BA, 0xBFEDC9BB, 0xAA000D31, 0xEB00ED3E, 0xAA000559, 0xAA0012DB, 0xA000003A, 0xAB000ABA,
    /* 0xF0 */ 0x08000050, 0xAA0022BA, 0xAA00096C, 0x2A00004D, 0xAA00093C, 0x8A00005D, 0xAA00093B, 0xAA0022B9,
    /* 0xF8 */ 0xAA000939, 0xAA0022BB, 0x88000072, 0xAB0006F2, 0x28000032, 0xAB000EB2, 0xBB009D32, 0x02000018,
};

namespace {

constexpr ULONG rev8(ULONG b) {
  ULONG r = 0;
  for (int i = 0; i < 8; ++i)
    if (b & (1u << i)) r |= 0x80u >> i;
  return r;
}

// Bit i of a lane byte is group 7 - i of a lane; group g of lane j is pixel 4g + j,
// which 1-bpp bitmap order keeps at bit 8 * (p / 8) + 7 - p % 8 of a memory word.
constexpr ULONG spread(ULONG b) {
  constexpr ULONG place[8] = {27, 31, 19, 23, 11, 15, 3, 7};
  ULONG r = 0;
  for (int i = 0; i < 8; ++i)
    if (b & (1u << i)) r |= 1u << place[i];
  return r;
}

// The first k pixels of a 1-bpp memory word.
constexpr ULONG lead(ULONG k) {
  ULONG r = 0;
  for (ULONG p = 0; p < k; ++p) r |= 1u << (8 * (p / 8) + 7 - p % 8);
  return r;
}

}  // namespace

#define QX_T4(f, i) f(i), f(i + 1), f(i + 2), f(i + 3)
#define QX_T16(f, i) QX_T4(f, i), QX_T4(f, i + 4), QX_T4(f, i + 8), QX_T4(f, i + 12)
#define QX_T64(f, i) QX_T16(f, i), QX_T16(f, i + 16), QX_T16(f, i + 32), QX_T16(f, i + 48)
#define QX_T256(f) QX_T64(f, 0), QX_T64(f, 64), QX_T64(f, 128), QX_T64(f, 192)
#define QX_REV(i) BYTE(rev8(i))
#define QX_SPREAD(i) spread(i)
#define QX_LEAD(i) lead(i)
#define QX_TRAIL(i) ~lead(i)

extern const BYTE BitReverseTable[256] = {QX_T256(QX_REV)};
extern const ULONG ReadbackSpreadTable[256] = {QX_T256(QX_SPREAD)};
extern const ULONG LeadMaskTable[33] = {QX_T16(QX_LEAD, 0), QX_T16(QX_LEAD, 16), QX_LEAD(32)};
extern const ULONG TrailMaskTable[33] = {QX_T16(QX_TRAIL, 0), QX_T16(QX_TRAIL, 16), QX_TRAIL(32)};

#undef QX_T4
#undef QX_T16
#undef QX_T64
#undef QX_T256
#undef QX_REV
#undef QX_SPREAD
#undef QX_LEAD
#undef QX_TRAIL

ULONG GetRopClass(ULONG rop) {
  ULONG e = RopClassTable[rop & 0xFF];
  if (e >= 0x04000000) {
    ULONG k = 0;
    switch ((e >> 24) & 3) {
      case 0: k = 1; break;
      case 2: k = 2; break;
      case 3: k = (e >> 21) & 7 ? 4 : 3; break;
      default: break;
    }
    return (e >> 24) << 8 | k;
  }
  // Only the two constant ROP3s have small entries: 0x01 for 0x00, 0x02 for 0xFF.
  return e >> 24 == 0x01 ? (ROPCLASS_ZERO | 1) : (ROPCLASS_ONES | 1);
}

ULONG MixRop3(ULONG mix) {
  ULONG m = mix & 0xF ? mix & 0xF : 16;
  ULONG n = (m - 1) & 0xFF;
  return ((n & 0xC) * 0x14 + (n & 3) * 0x05) & 0xFF;
}

ULONG GetMixRopClass(ULONG mix) { return GetRopClass(MixRop3(mix)); }

namespace {

enum SlotState : BYTE { SLOT_FREE, SLOT_LIVE, SLOT_TAKEN };

// Two temporaries: slot i is register 1 - i.
struct Temps {
  SlotState state[2] = {SLOT_FREE, SLOT_FREE};
  int cur = 0;
  static ULONG reg(int slot) { return ULONG(1 - slot); }
  int firstFree() const { return state[0] == SLOT_FREE ? 0 : state[1] == SLOT_FREE ? 1 : -1; }
  void releaseTaken() {
    for (auto& s : state)
      if (s == SLOT_TAKEN) s = SLOT_FREE;
  }
};

}  // namespace

ULONG BuildRopAluWords(CommandQueue*, ULONG* out, ULONG rop, ULONG dReg, ULONG sReg, ULONG pReg,
                       ULONG final) {
  const ULONG e = RopClassTable[rop & 0xFF];
  ULONG groups[4];
  ULONG count = 0;
  for (ULONG shift : {0u, 7u, 14u}) {
    ULONG g = (e >> shift) & 0x7F;
    if (!g) break;
    groups[count++] = g;
  }
  if (count == 3 && ((e >> 21) & 7)) groups[count++] = (e >> 21) & 7;  // both operands temporaries

  const ULONG operand[4] = {0, sReg, pReg, dReg};
  Temps t;
  ULONG n = 0;
  for (ULONG i = 0; i < count; ++i) {
    const ULONG op = groups[i] & 7, h = (groups[i] >> 3) & 3, m = (groups[i] >> 5) & 3;
    const bool last = i + 1 == count;
    ULONG b = 0, a;
    if (op != 0) {
      if (h) {
        b = operand[h];
      } else {
        if (t.state[t.cur] != SLOT_LIVE) t.cur ^= 1;
        t.state[t.cur] = SLOT_TAKEN;
        b = Temps::reg(t.cur);
      }
    }
    if (m) {
      a = operand[m];
    } else if (t.state[t.cur] == SLOT_LIVE) {
      t.state[t.cur] = SLOT_TAKEN;
      a = Temps::reg(t.cur);
    } else if (t.state[t.cur ^ 1] == SLOT_LIVE) {
      t.cur ^= 1;
      t.state[t.cur] = SLOT_TAKEN;
      a = Temps::reg(t.cur);
    } else {
      a = 10 + (h & 1);  // constant 0 or all ones
    }
    ULONG dest = final;
    if (!last) {
      int f = t.firstFree();
      if (f < 0) return 0;
      t.cur = f;
      t.state[f] = SLOT_LIVE;
      dest = Temps::reg(f) << 8;
    }
    switch (op) {
      case 0:
        if (h == 0) return 0;
        out[n++] = a << 16 | (h == 1 ? qxhw::UOP_NOT : qxhw::UOP_MOVE) | dest;
        break;
      case 1:
      case 2:
      case 3:
        out[n++] = b << 12 | a << 16 | (op - 1) | dest;
        break;
      case 4:
      case 5: {  // (NOT h) AND / OR m
        ULONG o = b;
        if (b > 1) {
          if (!last) {
            o = Temps::reg(t.cur);
          } else {
            int f = t.firstFree();
            if (f < 0) return 0;
            o = Temps::reg(f);
          }
        }
        out[n++] = b << 16 | o << 8 | qxhw::UOP_NOT;
        out[n++] = o << 12 | a << 16 | (op == 4 ? qxhw::UOP_AND : qxhw::UOP_OR) | dest;
        break;
      }
      default: {  // 6, 7: NOT (h OR m), NOT (h AND m)
        ULONG r;
        if (last) {
          t.releaseTaken();
          int f = t.firstFree();
          if (f < 0) return 0;
          r = Temps::reg(f);
        } else {
          r = Temps::reg(t.cur);
        }
        out[n++] = b << 12 | r << 8 | a << 16 | (op == 6 ? qxhw::UOP_OR : qxhw::UOP_AND);
        out[n++] = r << 16 | qxhw::UOP_NOT | dest;
        break;
      }
    }
    t.releaseTaken();
  }
  return n;
}

ULONG BuildMixAluWords(CommandQueue* q, ULONG* out, ULONG mix, ULONG dReg, ULONG sReg, ULONG pReg,
                       ULONG final) {
  return BuildRopAluWords(q, out, MixRop3(mix), dReg, sReg, pReg, final);
}

// ---- Read-back -----------------------------------------------------------------

namespace {

constexpr ULONG RB_GROUPS_PER_ITEM = 24;
constexpr ULONG RB_ITEM_WORDS = 29;
constexpr ULONG RB_RESULT_BYTES = 32;
// The widest row one batch can hold: 800 words of 29-word items, three result words each.
constexpr ULONG RB_MAX_ROW_WORDS = 3 * (800 / RB_ITEM_WORDS);

ULONG bswap(ULONG v) { return __builtin_bswap32(v); }

ULONG comparisonValue(PDEV* ppdev, XLATEOBJ* pxlo) {
  if (!pxlo) return 0;
  const ULONG* vector = pxlo->pulXlate ? pxlo->pulXlate : XLATEOBJ_piVector(pxlo);
  if (!vector) return 0;
  if (ppdev->bitmapFormat == BMF_8BPP) {
    // No entry of 1: compare with index 0.
    for (ULONG i = 0; i < pxlo->cEntries; ++i)
      if (vector[i] == 1) return i;
    return 0;
  }
  return vector[0];
}

// Bits [pos, pos + 32) of a row held as big-endian values; bits outside it are 0.
ULONG bitsAt(const ULONG* row, LONG words, LONG pos) {
  LONG i = pos >> 5;
  ULONG sh = ULONG(pos & 31);
  auto at = [&](LONG k) { return k >= 0 && k < words ? row[k] : 0u; };
  return sh ? at(i) << sh | at(i + 1) >> (32 - sh) : at(i);
}

// One result row of a batch: items of four lane words, group 0 in the highest filled bit.
void convertRow(const ULONG* results, ULONG items, ULONG groups, LONG srcBit, LONG dstBit,
                LONG width, ULONG* out) {
  ULONG row[RB_MAX_ROW_WORDS];
  for (ULONG i = 0; i < items; ++i) {
    const ULONG* r = results + i * RB_RESULT_BYTES / 4;
    ULONG g = groups - i * RB_GROUPS_PER_ITEM;
    ULONG shift = g < RB_GROUPS_PER_ITEM ? RB_GROUPS_PER_ITEM - g : 0;
    ULONG lane[4] = {r[0] << shift, r[1] << shift, r[2] << shift, r[3] << shift};
    for (ULONG k = 0; k < 3; ++k) {
      ULONG s = 16 - 8 * k;  // byte 2, 1, 0
      ULONG word = ReadbackSpreadTable[(lane[0] >> s) & 0xFF] |
                   ReadbackSpreadTable[(lane[1] >> s) & 0xFF] >> 1 |
                   ReadbackSpreadTable[(lane[2] >> s) & 0xFF] >> 2 |
                   ReadbackSpreadTable[(lane[3] >> s) & 0xFF] >> 3;
      row[3 * i + k] = bswap(word);
    }
  }
  // Move the row from bit srcBit (x0 mod 4) to bit dstBit of the first word, keeping the
  // destination's bits before the first pixel and after the last. The right-hand mask
  // is taken from dstBit + width, whatever srcBit is.
  const LONG words = LONG(3 * items);
  const LONG outWords = (dstBit + width + 31) / 32;
  const LONG tail = dstBit + width - 32 * (outWords - 1);  // pixels used in the last word
  for (LONG k = 0; k < outWords; ++k) {
    ULONG v = bswap(bitsAt(row, words, srcBit - dstBit + 32 * k));
    ULONG keep = 0;
    if (k == 0) keep |= LeadMaskTable[dstBit];
    if (k == outWords - 1) keep |= TrailMaskTable[tail];
    out[k] = (out[k] & keep) | (v & ~keep);
  }
}

}  // namespace

void qx2ReadbackToHost(SURFOBJ* psoDst, SURFOBJ* psoSrc, XLATEOBJ* pxlo, RECTL* rect,
                       POINTL* pptlSrc, ULONG* out) {
  const LONG width = rect->right - rect->left, height = rect->bottom - rect->top;
  if (width <= 0 || height <= 0) return;
  DeviceSurface* dsurf = dsurfOf(psoSrc);
  PDEV* ppdev = dsurf->ppdev;
  CommandQueue* q = ppdev->queue;
  const HeapBlock* src = dsurf->block;
  const ULONG scratch = dsurfOf(ppdev->internal[1].pso)->block->surfaceWord;

  const LONG x0 = src->x + pptlSrc->x, y0 = src->y + pptlSrc->y;
  const LONG bx = x0 & ~3, by = y0 & ~1;
  const ULONG groups = ULONG(x0 + width - bx + 3) / 4;
  const ULONG pairs = ULONG(y0 + height - by + 1) / 2;
  const ULONG items = (groups + RB_GROUPS_PER_ITEM - 1) / RB_GROUPS_PER_ITEM;
  const ULONG perBatch = QueueReadbackBatch(q) / (RB_ITEM_WORDS * (groups / RB_GROUPS_PER_ITEM + 1));
  if (!perBatch || 3 * items > RB_MAX_ROW_WORDS) return;  // wider than any board surface

  // Compare value into rgb0, 1 into rgb1, temporary 0 cleared in every lane.
  auto* w = reinterpret_cast<ULONG*>(QueueReserve(q, 0, 0));
  *w++ = 0x01442800;
  *w++ = src->surfaceWord;
  *w++ = 0x000A0004;
  *w++ = comparisonValue(ppdev, pxlo);
  *w++ = 1;
  *w++ = qxhw::cornerWord(bx, by);
  QueueCommit(q, 0, reinterpret_cast<BYTE*>(w), 0);

  // The clip ends on whole 4 x 2 blocks: a lane whose pixel is clipped skips its shift,
  // which would move every earlier bit of that lane.
  const ULONG clipMin = qxhw::cornerWord(src->x, src->y);
  const ULONG clipMax = qxhw::cornerWord((src->x + dsurf->width + 3) & ~3, (src->y + dsurf->height + 1) & ~1);

  BYTE* dstRow = reinterpret_cast<BYTE*>(out);
  const LONG dstBit = rect->left & 31, srcBit = x0 & 3;
  for (ULONG pair = 0; pair < pairs;) {
    const ULONG n = perBatch < pairs - pair ? perBatch : pairs - pair;
    BYTE* base = QueueReserve(q, 0, 0);
    ULONG result = QueueBusAddress(q, base);
    w = reinterpret_cast<ULONG*>(base);
    for (ULONG p = 0; p < n; ++p) {
      const LONG py = by + 2 * LONG(pair + p);
      for (ULONG i = 0; i < items; ++i, result += RB_RESULT_BYTES) {
        const ULONG g = groups - i * RB_GROUPS_PER_ITEM < RB_GROUPS_PER_ITEM ? groups - i * RB_GROUPS_PER_ITEM
                                                                               : RB_GROUPS_PER_ITEM;
        const LONG ix = bx + LONG(4 * RB_GROUPS_PER_ITEM * i), ir = ix + LONG(4 * g);
        *w++ = 0x01540013;
        *w++ = scratch << 16 | (src->surfaceWord & 0xFFFF);
        *w++ = 0x040C4509;  // condition := pixel equals rgb0
        *w++ = 0x040A0504;  // scratch := 0
        *w++ = 0x0C0D0504;  // scratch := 1 where the condition holds
        *w++ = 0x0400000F;  // pr0 <<= 1
        *w++ = 0x04050001;  // pr0 |= scratch
        *w++ = clipMin;
        *w++ = clipMax;
        *w++ = qxhw::cornerWord(ix, py);
        *w++ = qxhw::cornerWord(ir, py);
        *w++ = qxhw::cornerWord(ir, py + 2);
        *w++ = qxhw::cornerWord(ix, py + 2);
        // Each lane's bits into a 4 x 2 block of the scratch, then temporary 0 cleared.
        *w++ = 0x01480003;
        *w++ = scratch;
        *w++ = 0x00000404;
        *w++ = 0x000A0004;
        *w++ = 0x00000000;
        *w++ = 0x00000020;
        *w++ = 0x00100020;
        *w++ = 0x00100000;
        // The block to host memory, over the packets already run.
        *w++ = 0x01400004;
        *w++ = scratch;
        *w++ = 0x00000000;
        *w++ = 0x00100020;
        *w++ = result >> 2;
        *w++ = qxhw::XFER_HOST_MEMORY;
        *w++ = 0;
        *w++ = 0;
      }
    }
    QueueFlushAndWait(q, reinterpret_cast<BYTE*>(w));
    const auto* results = reinterpret_cast<const ULONG*>(base);
    for (ULONG p = 0; p < n; ++p) {
      for (LONG r = 0; r < 2; ++r) {
        const LONG y = by + 2 * LONG(pair + p) + r;
        if (y < y0 || y >= y0 + height) continue;
        convertRow(results + p * items * RB_RESULT_BYTES / 4 + 4 * r, items, groups, srcBit, dstBit, width,
                   reinterpret_cast<ULONG*>(dstRow));
        dstRow += psoDst->lDelta;
      }
    }
    pair += n;
  }
}
