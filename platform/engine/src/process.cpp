// Processes: the calling process of each thread, driver objects released at process
// end, and per-process mappings of driver memory.
#include <algorithm>
#include <map>
#include <mutex>
#include <vector>

#include "ddi/engproc.h"
#include "engine/process.h"
#include "state.h"

namespace engine {
namespace {

// A driver's object with the process that was current at its creation; callFree makes that process
// current again, whichever one deletes the object.
struct DriverObject {
  DRIVEROBJ obj;
  ProcessId owner;
};

struct Process {
  bool privileged = false;
  // Set during teardown. alive() then reports the process as gone, so it gains no new driver
  // objects, although its record is still in the table.
  bool ending = false;
  std::vector<DriverObject*> objects;
};

struct Processes {
  std::mutex lock;
  std::map<ProcessId, Process> table{{kHostProcess, Process{}}};
  ProcessId next = 100;
};

Processes& processes() {
  static Processes* p = new Processes;
  return *p;
}

// Each thread starts in the host process; a new thread does not inherit the process of the thread
// that started it.
thread_local ProcessId tCurrent = kHostProcess;

// Runs the free procedure with the owner current.
BOOL callFree(DriverObject* d) {
  // An object without a free procedure counts as freed successfully.
  ProcessScope scope(d->owner);
  return d->obj.pFreeProc ? d->obj.pFreeProc(&d->obj) : TRUE;
}

// The process record when it is alive (lock held).
Process* alive(ProcessId id) {
  auto it = processes().table.find(id);
  return it == processes().table.end() || it->second.ending ? nullptr : &it->second;
}

}  // namespace

ProcessId startProcess(bool privileged) {
  auto& p = processes();
  std::lock_guard g(p.lock);
  ProcessId id = p.next++;
  p.table[id].privileged = privileged;
  return id;
}

bool processAlive(ProcessId id) {
  std::lock_guard g(processes().lock);
  return alive(id) != nullptr;
}

// Teardown runs in a fixed order: mark as ending, clear the devices, run the free procedures, drop
// client memory, erase the record. Free procedures therefore run while the process's memory ranges
// still exist. The table lock is not held across these steps, since a free procedure may call
// functions here that take the same non-recursive mutex.
void endProcess(ProcessId id) {
  auto& p = processes();
  {
    std::lock_guard g(p.lock);
    Process* proc = alive(id);
    if (!proc) return;
    proc->ending = id != kHostProcess;  // the host process lives on, emptied
  }
  detail::endProcessOnDevices(id);
  std::vector<DriverObject*> objects;
  {
    std::lock_guard g(p.lock);
    // Taking the whole list under the lock means that a free procedure calling EngDeleteDriverObj
    // on one of these objects finds no entry and gets FALSE, so nothing is deleted twice.
    objects.swap(p.table[id].objects);
  }
  // Newest first: objects created as A, B, C are freed as C, B, A.
  for (auto o = objects.rbegin(); o != objects.rend(); ++o) {
    // underDeviceLock takes a plain function pointer, so the lambda captures nothing and the
    // object travels as the argument.
    detail::underDeviceLock(
        (*o)->obj.hdev, [](void* d) { callFree(static_cast<DriverObject*>(d)); }, *o);
    delete *o;
  }
  detail::endClientMemory(id);
  std::lock_guard g(p.lock);
  if (id != kHostProcess) p.table.erase(id);
}

// Scopes nest: each one puts back the process it found, on the same thread.
ProcessScope::ProcessScope(ProcessId id) : previous_(tCurrent) { tCurrent = id; }
ProcessScope::~ProcessScope() { tCurrent = previous_; }

ProcessId currentProcess() { return tCurrent; }

ProcessUsage processUsage(ProcessId id) {
  ProcessUsage u;
  {
    auto& p = processes();
    std::lock_guard g(p.lock);
    auto it = p.table.find(id);
    if (it != p.table.end()) u.driverObjects = it->second.objects.size();
  }
  using detail::RangeKind;
  u.mappings = detail::countClientRanges(id, RangeKind::Mapping);
  u.userBlocks = detail::countClientRanges(id, RangeKind::User);
  u.clientRanges = detail::countClientRanges(id, RangeKind::Alloc) +
                   detail::countClientRanges(id, RangeKind::Registered);
  return u;
}

}  // namespace engine

using engine::DriverObject;
using engine::processes;

extern "C" {

HANDLE EngGetCurrentProcessId(void) {
  return reinterpret_cast<HANDLE>(uintptr_t(engine::tCurrent));
}

// A process that is no longer in the table counts as unprivileged.
BOOL EngIsCallerPrivileged(void) {
  auto& p = processes();
  std::lock_guard g(p.lock);
  auto it = p.table.find(engine::tCurrent);
  return it != p.table.end() && it->second.privileged;
}

HDRVOBJ EngCreateDriverObj(PVOID pvObj, FREEOBJPROC pFreeObjProc, HDEV hdev) {
  if (engine::detail::injectFault(engine::Fault::Alloc)) return nullptr;
  auto& p = processes();
  std::lock_guard g(p.lock);
  // The check and the push share one lock, so endProcess either finds the new object in the list
  // or has already made creation fail.
  engine::Process* proc = engine::alive(engine::tCurrent);
  if (!proc) return nullptr;  // the process has ended
  auto* d = new DriverObject{DRIVEROBJ{pvObj, pFreeObjProc, hdev, nullptr}, engine::tCurrent};
  proc->objects.push_back(d);
  return reinterpret_cast<HDRVOBJ>(d);
}

BOOL EngDeleteDriverObj(HDRVOBJ hdo, BOOL bCallBack, BOOL) {
  if (engine::detail::injectFault(engine::Fault::DeleteDriverObject)) return FALSE;
  auto* d = reinterpret_cast<DriverObject*>(hdo);
  auto& p = processes();
  {
    std::lock_guard g(p.lock);
    bool found = false;
    // Searches every process, because the caller need not be the owner. The handle is only
    // compared until it is found, so an unknown one is refused without being read.
    for (auto& [id, proc] : p.table) {
      auto it = std::find(proc.objects.begin(), proc.objects.end(), d);
      if (it != proc.objects.end()) {
        proc.objects.erase(it);
        found = true;
        break;
      }
    }
    if (!found) return FALSE;
  }
  // Runs after the lock is released, because the callback may enter these functions again.
  if (bCallBack) engine::callFree(d);
  delete d;
  return TRUE;
}

// The stand-in runs every process in one address space, so the process sees the
// memory at its driver address; the record is what makes the mapping exist for
// that process (and lets the copy services accept it).
PVOID EngMapUserMemory(PVOID pvKernel, ULONG cj) {
  if (!pvKernel || cj == 0 || !engine::processAlive(engine::tCurrent)) return nullptr;
  engine::detail::addClientRange(engine::tCurrent, pvKernel, cj, engine::detail::RangeKind::Mapping);
  return pvKernel;
}

// Removes only the calling process's mapping record; the memory itself stays as it is.
BOOL EngUnmapUserMemory(PVOID pvUser) {
  return engine::detail::removeClientRange(engine::tCurrent, pvUser,
                                           engine::detail::RangeKind::Mapping);
}
}
