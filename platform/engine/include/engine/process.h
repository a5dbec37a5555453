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
// Ends a process: calls the free procedure of each of its driver objects (newest
// first) with the process current, then drops its remaining mappings. Call it when
// no driver call is running for the devices those objects belong to; the engine
// serialises the callbacks with the device's other calls.
void endProcess(ProcessId id);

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
  size_t mappings = 0;  // EngMapUserMemory not yet unmapped
};
ProcessUsage processUsage(ProcessId id);

// Images loaded with EngLoadImage and not yet unloaded.
size_t loadedImages();

}  // namespace engine
