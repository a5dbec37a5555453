// Instruction sequences of the stage and blend emitters, as data: each operation names
// its operands by role; an emitter binds the roles to registers and writes the words.
#pragma once
#include <cstdint>

#include "hw/qxpacket.h"

// Operand roles. The first three are fixed registers; X1-X7 are the emitter's arguments.
namespace qxrole {
constexpr uint8_t ZERO = 0, ONES = 1, PR0 = 2, X1 = 3, X2 = 4, X3 = 5, X4 = 6, X5 = 7, X6 = 8,
                  X7 = 9;
constexpr int kCount = 10;
}  // namespace qxrole

// One operation: a board opcode, or one of the pseudo-operations that the emitter
// expands (the saturating add, the empty-program placeholder). kind 0 ends a sequence.
struct QxOp {
  uint16_t kind;
  uint8_t d, a, b;
  uint32_t bits;  // bits of this word beyond the caller's
};
constexpr uint16_t QXK_OP = 0x100;     // | board opcode
constexpr uint16_t QXK_SAT = 0x200;    // D = sat(A + B)
constexpr uint16_t QXK_PLACE = 0x300;  // MOVE pr0 to pr0 when the program is still empty

constexpr QxOp qxOp(uint32_t op, uint8_t d, uint8_t a, uint8_t b = qxrole::ZERO, uint32_t bits = 0) {
  return QxOp{uint16_t(QXK_OP | op), d, a, b, bits};
}
// Comparisons, written as OP A, B -> D.
constexpr QxOp qxCmp(uint32_t op, uint8_t a, uint8_t b, uint8_t d, uint32_t bits = 0) {
  return QxOp{uint16_t(QXK_OP | op), d, a, b, bits};
}
// MOVE and NOT read A only; B is written as 0.
constexpr QxOp qxMove(uint8_t d, uint8_t a, uint32_t bits = 0) {
  return QxOp{uint16_t(QXK_OP | qxhw::UOP_MOVE), d, a, 0xff, bits};
}
constexpr QxOp qxNot(uint8_t d, uint8_t a) {
  return QxOp{uint16_t(QXK_OP | qxhw::UOP_NOT), d, a, 0xff, 0};
}

constexpr int kSeqOps = 5;
struct QxSeq {
  QxOp ops[kSeqOps];
};

// Alpha test by function: roles X1 source alpha, X2 reference, X3 scratch.
namespace qxalpha {
using namespace qxrole;
constexpr uint8_t AS = X1, REF = X2, T = X3;
inline constexpr QxSeq kRows[8] = {
    {{qxCmp(qxhw::UOP_EQUAL, ZERO, ONES, T)}},
    {{qxCmp(qxhw::UOP_LESS, AS, REF, T)}},
    {{qxCmp(qxhw::UOP_EQUAL, AS, REF, T)}},
    {{qxCmp(qxhw::UOP_LEQUAL, AS, REF, T)}},
    {{qxCmp(qxhw::UOP_GREATER, AS, REF, T)}},
    {{qxOp(qxhw::UOP_XOR, T, AS, REF), qxCmp(qxhw::UOP_GREATER, T, ZERO, T)}},
    {{qxCmp(qxhw::UOP_GEQUAL, AS, REF, T)}},
    {{qxCmp(qxhw::UOP_EQUAL, ZERO, ZERO, T)}},
};
}  // namespace qxalpha

// Depth test by function (store form: where it passes, Z goes into W): roles X1 fragment
// z, X2 depth pixmap, X3 destination, X4 scratch. NEVER compares the two constants, so
// it fails whatever the depth buffer holds.
namespace qxdepth {
using namespace qxrole;
constexpr uint8_t Z = X1, ZB = X2, W = X3, T = X4;
inline constexpr QxSeq kRows[8] = {
    {{qxMove(T, ZB), qxCmp(qxhw::UOP_SEQUAL, ZERO, ONES, T)}},
    {{qxCmp(qxhw::UOP_SLESS, Z, ZB, W)}},
    {{qxCmp(qxhw::UOP_SEQUAL, Z, ZB, W)}},
    {{qxCmp(qxhw::UOP_SLEQUAL, Z, ZB, W)}},
    {{qxCmp(qxhw::UOP_SGREATER, Z, ZB, W)}},
    {{qxOp(qxhw::UOP_XOR, T, Z, ZB), qxCmp(qxhw::UOP_SGREATER, T, ZERO, T), qxMove(W, Z)}},
    {{qxCmp(qxhw::UOP_SGEQUAL, Z, ZB, W)}},
    {{qxCmp(qxhw::UOP_SEQUAL, Z, Z, W)}},
};
}  // namespace qxdepth

// Stencil test and its complement by function, after the two masking words: roles X1
// stencil pixmap, X2 reference plane, X3 mask plane, X4 and X5 registers V and T, X6
// the register that holds 1 (updates).
namespace qxstencil {
using namespace qxrole;
constexpr uint8_t S = X1, R = X2, M = X3, V = X4, T = X5, ONE = X6;
inline constexpr QxSeq kMaskWords = {{qxOp(qxhw::UOP_AND, T, S, M), qxOp(qxhw::UOP_AND, V, R, M)}};
inline constexpr QxSeq kTestRows[8] = {
    {{qxCmp(qxhw::UOP_SEQUAL, ZERO, ONES, V)}},
    {{qxCmp(qxhw::UOP_SLESS, V, T, V)}},
    {{qxCmp(qxhw::UOP_SEQUAL, V, T, V)}},
    {{qxCmp(qxhw::UOP_SLEQUAL, V, T, V)}},
    {{qxCmp(qxhw::UOP_SGREATER, V, T, V)}},
    {{qxOp(qxhw::UOP_XOR, V, V, T), qxCmp(qxhw::UOP_SGREATER, V, ZERO, T)}},
    {{qxCmp(qxhw::UOP_SGEQUAL, V, T, V)}},
    {{qxCmp(qxhw::UOP_SEQUAL, ONES, ONES, V)}},
};
inline constexpr QxSeq kNotTestRows[8] = {
    {{qxCmp(qxhw::UOP_SEQUAL, ONES, ONES, V)}},
    {{qxCmp(qxhw::UOP_SGEQUAL, V, T, V)}},
    {{qxOp(qxhw::UOP_XOR, V, V, T), qxCmp(qxhw::UOP_SGREATER, V, ZERO, T)}},
    {{qxCmp(qxhw::UOP_SGREATER, V, T, V)}},
    {{qxCmp(qxhw::UOP_SLEQUAL, V, T, V)}},
    {{qxCmp(qxhw::UOP_SEQUAL, V, T, V)}},
    {{qxCmp(qxhw::UOP_SLESS, V, T, V)}},
    {{qxCmp(qxhw::UOP_SEQUAL, ZERO, ONES, V)}},
};
inline constexpr QxSeq kUpdateRows[6] = {
    {{}},
    {{qxMove(S, ZERO)}},
    {{qxMove(S, R)}},
    {{qxOp(qxhw::UOP_ADD, S, S, ONE)}},
    {{qxOp(qxhw::UOP_SUB, S, S, ONE)}},
    {{qxNot(S, S)}},
};
}  // namespace qxstencil

// Logic operations: roles X1 source colour, X2 destination pixmap, X3 and X4 scratch.
namespace qxlogic {
using namespace qxrole;
constexpr uint8_t CS = X1, CD = X2, T0 = X3, T1 = X4;
constexpr uint32_t C = qxhw::UI_COND;
inline constexpr QxSeq kRows[19] = {
    {{qxMove(CD, ZERO)}},
    {{qxOp(qxhw::UOP_AND, CD, CS, CD)}},
    {{qxNot(T0, CD), qxOp(qxhw::UOP_AND, CD, CS, T0)}},
    {{qxMove(CD, CS)}},
    {{qxNot(T0, CS), qxOp(qxhw::UOP_AND, CD, CD, T0)}},
    {{qxMove(CD, CD)}},
    {{qxOp(qxhw::UOP_XOR, CD, CS, CD)}},
    {{qxOp(qxhw::UOP_OR, CD, CS, CD)}},
    {{qxOp(qxhw::UOP_OR, T0, CS, CD), qxNot(CD, T0)}},
    {{qxOp(qxhw::UOP_XOR, T0, CS, CD), qxNot(CD, T0)}},
    {{qxNot(CD, CD)}},
    {{qxNot(T0, CD), qxOp(qxhw::UOP_OR, CD, CS, T0)}},
    {{qxNot(CD, CS)}},
    {{qxNot(T0, CS), qxOp(qxhw::UOP_OR, CD, CD, T0)}},
    {{qxOp(qxhw::UOP_AND, T0, CS, CD), qxNot(CD, T0)}},
    {{qxMove(CD, ONES)}},
    {{QxOp{QXK_SAT, CD, CS, CD, 0}}},
    {{qxOp(qxhw::UOP_SUB, CD, CS, CD), qxCmp(qxhw::UOP_GREATER, CD, CS, T0, C),
      qxMove(CD, ZERO, C)}},
    {{qxNot(T1, CS), qxOp(qxhw::UOP_SUB, CD, T1, CD), qxCmp(qxhw::UOP_GREATER, CD, T1, T0, C),
      qxMove(CD, ZERO, C)}},
};
}  // namespace qxlogic

// Alpha-saturate factor F = min(As, 1 - Ad): roles X1 source alpha, X2 alpha pixmap, X3
// factor, X4 scratch.
namespace qxsaturate {
using namespace qxrole;
constexpr uint8_t AS = X1, AD = X2, F = X3, T = X4;
inline constexpr QxSeq kWords = {{qxMove(T, AD), qxOp(qxhw::UOP_SUB, AD, ONES, AD),
                                  qxCmp(qxhw::UOP_LESS, AS, AD, AD, qxhw::UI_COND),
                                  qxMove(F, AD), qxMove(AD, T)}};
}  // namespace qxsaturate

// Blend factor codes.
enum QxBlendFactor : uint8_t {
  kZero = 0, kOne = 1, kDstColor = 2, kOneMinusDstColor = 3, kSrcAlpha = 4,
  kOneMinusSrcAlpha = 5, kDstAlpha = 6, kOneMinusDstAlpha = 7, kSrcAlphaSaturate = 8,
  kSrcColor = 9, kOneMinusSrcColor = 10,
};
constexpr int kBlendPairs = 72;  // nine source factors by eight destination factors

// One factor pair's sequence: roles Cs source colour, Cd colour buffer, As source alpha,
// Ad alpha buffer, F saturate factor, T0 and T1 scratch. The composite program's table
// puts its buffer in the role of Cs and the saved destination colour in Cd.
struct QxBlendRow {
  uint8_t src, dst;
  QxOp ops[kSeqOps];
};

namespace qxblend {
using namespace qxrole;
constexpr uint8_t Cs = X1, Cd = X2, As = X3, Ad = X4, F = X5, T0 = X6, T1 = X7;
constexpr QxOp QXO_MUL(uint8_t d, uint8_t a, uint8_t b) { return qxOp(qxhw::UOP_MUL, d, a, b); }
constexpr QxOp QXO_ADD(uint8_t d, uint8_t a, uint8_t b) { return qxOp(qxhw::UOP_ADD, d, a, b); }
constexpr QxOp QXO_SUB(uint8_t d, uint8_t a, uint8_t b) { return qxOp(qxhw::UOP_SUB, d, a, b); }
constexpr QxOp QXO_MOVE(uint8_t d, uint8_t a) { return qxMove(d, a); }
constexpr QxOp QXO_SAT(uint8_t d, uint8_t a, uint8_t b) { return QxOp{QXK_SAT, d, a, b, 0}; }
constexpr QxOp QXO_PLACE() { return QxOp{QXK_PLACE, 0, 0, 0, 0}; }

#include "qxblendrows.inc"

static_assert(sizeof(kBlendColorRows) / sizeof(QxBlendRow) == kBlendPairs);
static_assert(sizeof(kBlendColorSrcAlphaRows) / sizeof(QxBlendRow) == kBlendPairs);
static_assert(sizeof(kBlendColorDstAlphaRows) / sizeof(QxBlendRow) == kBlendPairs);
static_assert(sizeof(kBlendAlphaBufferRows) / sizeof(QxBlendRow) == kBlendPairs);
static_assert(sizeof(kBlendTexRows) / sizeof(QxBlendRow) == kBlendPairs);
}  // namespace qxblend

// Vertex-data formats: what the render function feeds for each dataAttr value.
struct QxDataAttrRow {
  uint8_t colorCode;    // source code of the colour register, 0: no colour write
  uint8_t alphaCode;    // source code of a separate alpha word, 0: none
  uint8_t zWord;        // a z word comes with the colour
  uint8_t perPacket;    // words the render function supplies per packet
  uint8_t refCode;      // pixel operations: source code of the reference-plane value
};
inline constexpr QxDataAttrRow kDataAttrRows[24] = {
    {0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}, {3, 0, 0, 0, 0}, {3, 3, 0, 0, 0}, {0, 0, 0, 0, 0},
    {2, 0, 0, 0, 0}, {2, 2, 0, 0, 0}, {0, 0, 0, 0, 0}, {1, 0, 0, 1, 0}, {1, 1, 0, 2, 0},
    {0, 0, 0, 0, 0}, {0, 0, 1, 0, 0}, {3, 0, 1, 0, 0}, {3, 3, 1, 0, 0}, {0, 0, 1, 0, 0},
    {2, 0, 1, 0, 0}, {2, 2, 1, 0, 0}, {0, 0, 1, 0, 0}, {1, 0, 1, 1, 0}, {1, 1, 1, 2, 0},
    {0, 0, 1, 0, 0}, {0, 0, 0, 0, 3}, {0, 0, 0, 0, 2}, {0, 0, 0, 0, 1},
};
