// Shared state of the engine stand-in.
#pragma once
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "ddi/wndobj.h"
#include "engine/probe.h"
#include "engine/process.h"

namespace engine::detail {

// True when the armed fault of this kind fires on this call.
bool injectFault(Fault kind);
// Counts a pool allocation with this tag; true when an armed tag fault fires.
bool injectTagFault(uint32_t tag);

// A fresh unique number for a clip object (never 0).
ULONG nextClipUniq();

// ---- Client memory ----
enum class RangeKind { User, Alloc, Registered, Mapping };
void addClientRange(ProcessId id, void* p, size_t bytes, RangeKind kind);
bool removeClientRange(ProcessId id, void* p, RangeKind kind);
// Removes the user block at p from whichever process holds it.
bool removeUserBlock(void* p, ProcessId* owner);
size_t countClientRanges(ProcessId id, RangeKind kind);
// Frees the process's user blocks and client allocations; drops every range.
void endClientMemory(ProcessId id);
// Gives a user block back to the pool (its range already removed).
void releaseUserBlock(void* p);

// ---- Devices ----
// Deletes the process's windows and DCs on every device.
void endProcessOnDevices(ProcessId id);
// Runs f under the lock of the device of hdev when the engine knows it, else bare.
void underDeviceLock(HDEV hdev, void (*f)(void*), void* arg);

}  // namespace engine::detail
