// Graphics-engine services: pool memory, user memory and debug output.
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
PVOID EngAllocUserMem(SIZE_T bytes, ULONG tag);
void EngFreeUserMem(PVOID p);

// Prints prefix followed by the formatted message.
void EngDebugPrint(const char* prefix, const char* format, va_list args);
// Breaks into the debugger; the stand-in records the break and returns.
void EngDebugBreak(void);
}
