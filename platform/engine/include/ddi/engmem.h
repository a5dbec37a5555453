// Graphics-engine services: pool memory, user memory, access to client memory and
// debug output.
#pragma once
#include <cstdarg>

#include "ddi/windef.h"

#define FL_ZERO_MEMORY 0x00000001

// Pool memory tagged with four characters in memory order, e.g. tag('K','3','5','0').
constexpr ULONG EngTag(char a, char b, char c, char d) {
  return ULONG(uint8_t(a)) | ULONG(uint8_t(b)) << 8 | ULONG(uint8_t(c)) << 16 |
         ULONG(uint8_t(d)) << 24;
}

extern "C" {
PVOID EngAllocMem(ULONG flags, ULONG bytes, ULONG tag);
void EngFreeMem(PVOID p);
// User memory belongs to the calling process and goes when that process ends.
PVOID EngAllocUserMem(SIZE_T bytes, ULONG tag);
void EngFreeUserMem(PVOID p);

// Client memory of the calling process: its user memory, the ranges its own code
// allocated, and driver memory mapped into it (EngMapUserMemory). The copies move
// bytes only when the whole client range lies in one such range; else they touch
// nothing and return FALSE (never a fault). bytes 0 copies nothing and returns
// TRUE; a null kernel-side pointer with bytes > 0 returns FALSE. Client bytes are
// read and written with atomic accesses, so a client thread may change them
// meanwhile (the copy then holds old or new bytes).
BOOL EngCopyFromClient(PVOID pvKernel, const void* pvClient, SIZE_T bytes);
BOOL EngCopyToClient(PVOID pvClient, const void* pvKernel, SIZE_T bytes);
// One aligned 32-bit client word, loaded or stored as one atomic access; FALSE
// (nothing done) when the word is unaligned or outside the caller's client memory.
BOOL EngLoadClientUlong(const void* pvClient, ULONG* pulValue);
BOOL EngStoreClientUlong(PVOID pvClient, ULONG ulValue);

// Prints prefix followed by the formatted message.
void EngDebugPrint(const char* prefix, const char* format, va_list args);
// Breaks into the debugger; the stand-in records the break and returns.
void EngDebugBreak(void);
}
