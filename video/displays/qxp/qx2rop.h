// Raster operations for the board's ALU, and the board-side read-back of a plane
// into a 1-bit-per-pixel host bitmap.
#pragma once
#include "ddi/winobj.h"
#include "driver.h"

struct CommandQueue;

// One entry per ROP3: operand use, size code and the operation groups the compiler
// turns into instruction words.
extern const ULONG RopClassTable[256];

// Class word bits the workers and the entry points read.
constexpr ULONG ROPCLASS_ZERO = 0x0040;     // needs the zero constant word (z0)
constexpr ULONG ROPCLASS_ONES = 0x0080;     // needs the all-ones constant word (z1)
constexpr ULONG ROPCLASS_PATTERN = 0x0800;  // reads P
constexpr ULONG ROPCLASS_SOURCE = 0x2000;   // reads S
constexpr ULONG ROPCLASS_DEST = 0x8000;     // reads D

// Class word of the low byte of rop.
ULONG GetRopClass(ULONG rop);
// The ROP3 of an R2 mix code (1-16, or its low four bits).
ULONG MixRop3(ULONG mix);
// Class word of an R2 mix code.
ULONG GetMixRopClass(ULONG mix);

// Writes the instruction words of the ROP3 in the low byte of rop at out and returns
// their number (at most 7); 0 when the ROP3 cannot be expressed. final is or'ed into
// the last word and carries its destination register (bits 8-11) and write flags.
// The queue is not used.
ULONG BuildRopAluWords(CommandQueue* q, ULONG* out, ULONG rop, ULONG dReg, ULONG sReg,
                       ULONG pReg, ULONG final);
// The same for an R2 mix code.
ULONG BuildMixAluWords(CommandQueue* q, ULONG* out, ULONG mix, ULONG dReg, ULONG sReg,
                       ULONG pReg, ULONG final);

// Reads rect's width x height pixels of board surface psoSrc from pptlSrc on and writes
// 1 where a pixel equals the comparison value (taken from pxlo), 0 elsewhere. out is the
// first result word of the first row; the first pixel goes to bit rect.left mod 32 in
// bitmap order; rows are psoDst->lDelta bytes apart. Waits for the board.
void qx2ReadbackToHost(SURFOBJ* psoDst, SURFOBJ* psoSrc, XLATEOBJ* pxlo, RECTL* rect,
                       POINTL* pptlSrc, ULONG* out);

// Tables shared by the read-back and the mask expansion.
extern const BYTE BitReverseTable[256];     // bit i to bit 7 - i
extern const ULONG ReadbackSpreadTable[256];  // bit i of a lane byte to its place among 32 pixels
extern const ULONG LeadMaskTable[33];        // first k pixels of a 1-bpp word, bitmap order
extern const ULONG TrailMaskTable[33];       // all but the first k pixels
