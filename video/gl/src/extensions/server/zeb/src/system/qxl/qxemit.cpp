// Expansion of operation tables: one place for the saturating add and the placeholder.
#include "qxemit.h"

#include <initializer_list>

using namespace qxhw;

QxBinding qxBind(std::initializer_list<uint32_t> args) {
  QxBinding b{};
  b.reg[qxrole::ZERO] = QXU_zero;
  b.reg[qxrole::ONES] = QXU_ones;
  b.reg[qxrole::PR0] = QXU_pr0;
  int i = qxrole::X1;
  for (uint32_t r : args)
    if (i < qxrole::kCount) b.reg[i++] = r;
  return b;
}

namespace {

// D = sat(A + B). Without the condition bit the carry replaces the condition and a
// conditional MOVE of ones clamps; with it the carry is ANDed into the condition.
bool emitSaturatingAdd(QxUcode* slot, uint32_t a, uint32_t b, uint32_t d, uint32_t t1,
                       uint32_t bits) {
  if (a == d || a == t1) _NDebugPrint("_qxuADD: assumptions violated %s %d\n", __FILE__, __LINE__);
  if (!(bits & UI_COND)) {
    qxAppend(slot, qxIns(UOP_ADDC, a, b, d, bits));
    qxAppend(slot, qxIns(UOP_MOVE, QXU_ones, 0, d, bits | UI_COND));
    return false;
  }
  uint32_t ca = a, cb = b;
  if (b == d || a == d) {
    qxAppend(slot, qxIns(UOP_MOVE, d, 0, t1, bits));
    if (b == d) cb = t1;
    if (a == d) ca = t1;
  }
  qxAppend(slot, qxIns(UOP_ADD, a, b, d, bits));
  qxAppend(slot, qxIns(UOP_ADDC, ca, cb, QXU_zero, bits | UI_COMBINE));
  qxAppend(slot, qxIns(UOP_MOVE, QXU_ones, 0, d, bits));
  return true;
}

}  // namespace

bool qxEmitOps(QxUcode* slot, const QxOp* ops, const QxBinding& bind, uint32_t bits,
               uint32_t t1) {
  bool conditionalSat = false;
  for (int i = 0; i < kSeqOps && ops[i].kind; ++i) {
    const QxOp& o = ops[i];
    uint32_t d = bind.reg[o.d], a = bind.reg[o.a];
    uint32_t b = o.b < qxrole::kCount ? bind.reg[o.b] : 0;
    switch (o.kind & 0xff00) {
      case QXK_OP:
        qxAppend(slot, qxIns(o.kind & 0xff, a, b, d, bits | o.bits));
        break;
      case QXK_SAT:
        conditionalSat = emitSaturatingAdd(slot, a, b, d, t1, bits | o.bits) || conditionalSat;
        break;
      case QXK_PLACE:
        if (slot->iCnt == 0) qxAppend(slot, qxIns(UOP_MOVE, QXU_pr0, 0, QXU_pr0));
        break;
    }
  }
  return conditionalSat;
}
