// Test and tool access to the engine stand-in: pool accounting, fault injection,
// captured debug output. System code never includes this header.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace engine {

struct TagUsage {
  uint32_t tag = 0;
  size_t liveBlocks = 0;
  size_t liveBytes = 0;
};

// Live pool blocks (kernel pool and user memory) for one tag.
TagUsage poolUsage(uint32_t tag);
// Live pool blocks over all tags.
size_t poolLiveBlocks();

// Alloc counts pool allocations (EngAllocMem, EngAllocUserMem), driver objects and
// window objects; DeleteDriverObject counts EngDeleteDriverObj calls.
enum class Fault { Alloc, Semaphore, DeviceIoControl, Surface, DeleteDriverObject };

// Makes the nth call (1-based, counted from now) of that kind fail once; 0 disarms.
void failNth(Fault kind, unsigned n);
// Makes the nth pool allocation (EngAllocMem or EngAllocUserMem, 1-based, counted
// from now) with this tag fail once; 0 disarms. Other tags are not counted.
void failNthWithTag(uint32_t tag, unsigned n);
// Pool allocations with this tag since the last clearFaults.
unsigned tagCallCount(uint32_t tag);
// Clears every armed fault.
void clearFaults();
// Calls of that kind seen since the last clearFaults.
unsigned callCount(Fault kind);

// How one client word is written: whole, as one aligned 32-bit store
// (EngStoreClientUlong), or piecewise, by a copy that covers any of its bytes. One
// word is watched at a time; watching starts the counts again, null stops.
struct WordWrites {
  unsigned whole = 0;
  unsigned piecewise = 0;
};
void watchClientWord(const void* word);
WordWrites watchedWordWrites();

// Everything EngDebugPrint printed since the last clearDebugLog, in order.
std::string debugLog();
void clearDebugLog();
// Number of EngDebugBreak calls since the last clearDebugLog.
unsigned debugBreaks();
// Echo debug output to stderr as well (off by default; QX_ENGINE_VERBOSE=1 turns it on).
void setDebugEcho(bool on);

}  // namespace engine
