// Temporary engine services for linking while the engine stand-in is not built.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "ddi/engmem.h"
#include "engine/probe.h"

namespace {
std::string g_log;
unsigned g_breaks = 0;
// Number of the EngAllocMem call that is to fail, counted from 1; 0 means no failure is armed.
unsigned g_failAt = 0;
unsigned g_allocCalls = 0;
}  // namespace

extern "C" {
PVOID EngAllocMem(ULONG flags, ULONG bytes, ULONG) {
  ++g_allocCalls;
  // The counter is raised before this test, so after failNth(f, 2) the first call succeeds and the
  // second returns null. Clearing g_failAt makes the failure happen once.
  if (g_failAt && g_allocCalls == g_failAt) {
    g_failAt = 0;
    return nullptr;
  }
  return (flags & FL_ZERO_MEMORY) ? calloc(1, bytes) : malloc(bytes);
}
void EngFreeMem(PVOID p) { free(p); }
PVOID EngAllocUserMem(SIZE_T bytes, ULONG) { return calloc(1, bytes); }
void EngFreeUserMem(PVOID p) { free(p); }
void EngDebugPrint(const char* prefix, const char* format, va_list args) {
  char buf[1024];
  // Messages longer than 1023 characters are cut to fit the buffer.
  vsnprintf(buf, sizeof buf, format, args);
  g_log += prefix;
  g_log += buf;
}
void EngDebugBreak(void) { ++g_breaks; }
}

namespace engine {
TagUsage poolUsage(uint32_t tag) { return {tag, 0, 0}; }
size_t poolLiveBlocks() { return 0; }
void failNth(Fault, unsigned n) {
  // Restarting the count makes n relative to this call, not to the allocations made before it.
  g_allocCalls = 0;
  g_failAt = n;
}
void clearFaults() { g_failAt = 0; }
unsigned callCount(Fault) { return g_allocCalls; }
std::string debugLog() { return g_log; }
void clearDebugLog() {
  g_log.clear();
  g_breaks = 0;
}
unsigned debugBreaks() { return g_breaks; }
void setDebugEcho(bool) {}
}  // namespace engine
