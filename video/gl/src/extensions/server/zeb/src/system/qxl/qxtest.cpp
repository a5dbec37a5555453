// Test and logic-operation emitters: alpha, depth and stencil tests, stencil updates,
// colour-index logic operations and the alpha-saturate factor.
#include "qxemit.h"

using namespace qxhw;

namespace {

// Callers return straight after this, so a bad constant emits no words even if _NAbort comes back.
void stencilAbort(const char* who, const char* what) {
  _NDebugPrint("%s: XXXX***********************\n", who);
  _NDebugPrint("%s", what);
  _NAbort(nullptr, nullptr);
}

// The mask words leave T = stencil AND mask and V = reference AND mask, so the reference is the
// left operand of the row: for function 1 with reference 3, stencil 5 and mask 0xff the test is 3
// < 5, which passes.
void stencilTest(QxUcode* slot, const QxSeq* rows, const char* who, uint32_t function,
                 uint32_t s, uint32_t r, uint32_t m, uint32_t v, uint32_t t, uint32_t bits) {
  if (function > 7) {
    stencilAbort(who, "INVALID STENCIL COMPARISON SYMBOLIC CONSTANT\n");
    return;
  }
  QxBinding b = qxBind({s, r, m, v, t});
  qxEmitOps(slot, qxstencil::kMaskWords.ops, b, bits, t);
  qxEmitOps(slot, rows[function].ops, b, bits, t);
}

}  // namespace

void _qxuAlphaTest(QxUcode* slot, uint32_t function, uint32_t as, uint32_t ref, uint32_t t,
                   uint32_t bits) {
  if (function > 7) return;
  qxEmitOps(slot, qxalpha::kRows[function].ops, qxBind({as, ref, t}), bits, t);
}

void _qxuDepthTest(QxUcode* slot, uint32_t function, uint32_t z, uint32_t zb, uint32_t w,
                   uint32_t t, uint32_t bits) {
  if (function > 7) return;
  qxEmitOps(slot, qxdepth::kRows[function].ops, qxBind({z, zb, w, t}), bits, t);
}

// Relies on the order of the function codes: 7 minus a code is its complement, as with 1 (less)
// and 6 (greater or equal), or 2 (equal) and 5 (not equal).
void _qxuDepthNotTest(QxUcode* slot, uint32_t function, uint32_t z, uint32_t zb, uint32_t w,
                      uint32_t t, uint32_t bits) {
  if (function > 7) return;
  _qxuDepthTest(slot, 7 - function, z, zb, w, t, bits);
}

void _qxuStencilTest(QxUcode* slot, uint32_t function, uint32_t s, uint32_t r, uint32_t m,
                     uint32_t v, uint32_t t, uint32_t bits) {
  stencilTest(slot, qxstencil::kTestRows, "_qxuStencilTest", function, s, r, m, v, t, bits);
}

void _qxuStencilNotTest(QxUcode* slot, uint32_t function, uint32_t s, uint32_t r, uint32_t m,
                        uint32_t v, uint32_t t, uint32_t bits) {
  stencilTest(slot, qxstencil::kNotTestRows, "_qxuStencilNotTest", function, s, r, m, v, t, bits);
}

void _qxuStencilUpdate(QxUcode* slot, uint32_t operation, uint32_t r, uint32_t s, uint32_t x,
                       uint32_t bits) {
  if (operation > 5) {
    stencilAbort("_qxuStencilUpdate", "INVALID STENCIL UPDATE SYMBOLIC CONSTANT\n");
    return;
  }
  // Of the bound roles the update rows name only S, R and ONE, so 0 fills the gap and x, which
  // must hold 1, lands in the sixth role. Operation 0 has an empty row.
  QxBinding b = qxBind({s, r, 0, 0, 0, x});
  qxEmitOps(slot, qxstencil::kUpdateRows[operation].ops, b, bits, 0);
}

void _qxuLogicOp(QxUcode* slot, uint32_t operation, uint32_t cs, uint32_t cd, uint32_t t0,
                 uint32_t t1, uint32_t bits) {
  if (operation > 18) return;
  qxEmitOps(slot, qxlogic::kRows[operation].ops, qxBind({cs, cd, t0, t1}), bits, t1);
}

// ad serves as work space: it is saved in t, overwritten, copied to f and then restored from t. So
// t must be a register apart from both ad and f.
void _qxuAlphaSaturate(QxUcode* slot, uint32_t as, uint32_t ad, uint32_t f, uint32_t t,
                       uint32_t bits) {
  qxEmitOps(slot, qxsaturate::kWords.ops, qxBind({as, ad, f, t}), bits, t);
}
