// Board fills.
#pragma once
#include "driver.h"

// Fills count rectangles (surface-relative) of a board surface with one ROP3 of a
// solid colour. Returns FALSE when the ROP3 is not one the fill can express.
BOOL qx2SolidFill(SURFOBJ* pso, ULONG rop3, ULONG classWord, ULONG color, ULONG count, const RECTL* rects);
