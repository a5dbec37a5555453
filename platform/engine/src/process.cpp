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

struct DriverObject {
  DRIVEROBJ obj;
  ProcessId owner;
};

// One mapping of driver memory into a process. The stand-in runs every process in
// one address space, so the process sees the memory at its driver address; the
// record is what makes the mapping exist for that process.
struct Mapping {
  void* kernel;
  void* user;
  ULONG bytes;
};

struct Process {
  bool privileged = false;
  std::vector<DriverObject*> objects;
  std::vector<Mapping> mappings;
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

thread_local ProcessId tCurrent = kHostProcess;

// Runs the free procedure with the owner current.
BOOL callFree(DriverObject* d) {
  ProcessScope scope(d->owner);
  return d->obj.pFreeProc ? d->obj.pFreeProc(&d->obj) : TRUE;
}

}  // namespace

ProcessId startProcess(bool privileged) {
  auto& p = processes();
  std::lock_guard g(p.lock);
  ProcessId id = p.next++;
  p.table[id].privileged = privileged;
  return id;
}

void endProcess(ProcessId id) {
  auto& p = processes();
  std::vector<DriverObject*> objects;
  {
    std::lock_guard g(p.lock);
    auto it = p.table.find(id);
    if (it == p.table.end()) return;
    objects.swap(it->second.objects);
  }
  for (auto o = objects.rbegin(); o != objects.rend(); ++o) {
    callFree(*o);
    delete *o;
  }
  std::lock_guard g(p.lock);
  if (id == kHostProcess) {
    p.table[id].mappings.clear();
  } else {
    p.table.erase(id);
  }
}

ProcessScope::ProcessScope(ProcessId id) : previous_(tCurrent) { tCurrent = id; }
ProcessScope::~ProcessScope() { tCurrent = previous_; }

ProcessId currentProcess() { return tCurrent; }

ProcessUsage processUsage(ProcessId id) {
  auto& p = processes();
  std::lock_guard g(p.lock);
  ProcessUsage u;
  auto it = p.table.find(id);
  if (it != p.table.end()) {
    u.driverObjects = it->second.objects.size();
    u.mappings = it->second.mappings.size();
  }
  return u;
}

}  // namespace engine

using engine::DriverObject;
using engine::processes;

extern "C" {

HANDLE EngGetCurrentProcessId(void) {
  return reinterpret_cast<HANDLE>(uintptr_t(engine::tCurrent));
}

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
  auto it = p.table.find(engine::tCurrent);
  if (it == p.table.end()) return nullptr;  // the process has ended
  auto* d = new DriverObject{DRIVEROBJ{pvObj, pFreeObjProc, hdev, nullptr}, engine::tCurrent};
  it->second.objects.push_back(d);
  return reinterpret_cast<HDRVOBJ>(d);
}

BOOL EngDeleteDriverObj(HDRVOBJ hdo, BOOL bCallBack, BOOL) {
  auto* d = reinterpret_cast<DriverObject*>(hdo);
  auto& p = processes();
  {
    std::lock_guard g(p.lock);
    bool found = false;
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
  if (bCallBack) engine::callFree(d);
  delete d;
  return TRUE;
}

PVOID EngMapUserMemory(PVOID pvKernel, ULONG cj) {
  if (!pvKernel || cj == 0) return nullptr;
  auto& p = processes();
  std::lock_guard g(p.lock);
  auto it = p.table.find(engine::tCurrent);
  if (it == p.table.end()) return nullptr;
  it->second.mappings.push_back(engine::Mapping{pvKernel, pvKernel, cj});
  return pvKernel;
}

BOOL EngUnmapUserMemory(PVOID pvUser) {
  auto& p = processes();
  std::lock_guard g(p.lock);
  auto it = p.table.find(engine::tCurrent);
  if (it == p.table.end()) return FALSE;
  auto& m = it->second.mappings;
  auto at = std::find_if(m.begin(), m.end(), [&](const engine::Mapping& x) { return x.user == pvUser; });
  if (at == m.end()) return FALSE;
  m.erase(at);
  return TRUE;
}
}
