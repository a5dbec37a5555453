// The engine's processes, for hosts and tests: each driver call runs for the
// current process of its thread. System code never includes this header.
#pragma once
#include <cstddef>
#include <cstdint>

namespace engine {

using ProcessId = uint32_t;

// Threads outside any ProcessScope call for the host process: id 1, unprivileged.
constexpr ProcessId kHostProcess = 1;

ProcessId startProcess(bool privileged);
// Ends a process, in this order: refuses its further calls; deletes its windows
// (delete notices, and the notices of the windows they uncover) and its DCs on
// every device, under each device's lock; calls the free procedure of each of its
// driver objects (newest first) with the process current, under the lock of the
// object's device when the engine knows it; then frees its user memory and client
// allocations and drops its registered ranges and mappings. Safe while other
// threads call into the devices.
void endProcess(ProcessId id);
// False for a process that has ended or is ending (and for ids never started).
bool processAlive(ProcessId id);

// The calling thread runs driver calls for id while the scope lives.
class ProcessScope {
 public:
  explicit ProcessScope(ProcessId id);
  ~ProcessScope();
  ProcessScope(const ProcessScope&) = delete;
  ProcessScope& operator=(const ProcessScope&) = delete;

 private:
  ProcessId previous_;
};

ProcessId currentProcess();

struct ProcessUsage {
  size_t driverObjects = 0;
  size_t mappings = 0;     // EngMapUserMemory not yet unmapped
  size_t userBlocks = 0;   // EngAllocUserMem not yet freed
  size_t clientRanges = 0; // clientAlloc and registerClientRange still held
};
ProcessUsage processUsage(ProcessId id);

// Client memory the calling process's own code holds (what a client driver
// allocates, e.g. its request buffers): the engine's copy services accept it as
// that process's memory. clientAlloc gives zeroed memory the engine frees at
// process end (null when the process has ended or bytes is 0); clientFree gives it
// back earlier. registerClientRange declares memory the caller owns (dropped, not
// freed, at process end).
void* clientAlloc(size_t bytes);
bool clientFree(void* p);
bool registerClientRange(void* p, size_t bytes);
bool unregisterClientRange(void* p);
// The calling thread runs a program built into the host: the data of the host's own
// image (the program's static arrays, and with them everything else linked in) and the
// thread's stack become the current process's user memory, as a program's arrays are
// on the system; dropped at process end. Memory the program takes with malloc is not
// included. False when the process has ended or nothing was found.
bool registerHostProgram();

// Images loaded with EngLoadImage and not yet unloaded.
size_t loadedImages();

}  // namespace engine
