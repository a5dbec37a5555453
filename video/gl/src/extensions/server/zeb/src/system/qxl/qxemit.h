// Expansion of the emitters' operation tables into instruction words.
#pragma once
#include <initializer_list>

#include "qxl.h"
#include "qxtables.h"

// Registers bound to the roles of one emitter call; ZERO, ONES and PR0 are filled in.
struct QxBinding {
  uint32_t reg[qxrole::kCount];
};
QxBinding qxBind(std::initializer_list<uint32_t> args);

// Appends the words of ops (up to kSeqOps, ending at kind 0) with bits ORed into each;
// t1 is the scratch that the conditional saturating add copies its destination into.
// Returns true when a saturating add was written in its conditional form.
bool qxEmitOps(QxUcode* slot, const QxOp* ops, const QxBinding& b, uint32_t bits, uint32_t t1);
