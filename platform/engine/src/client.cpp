// Client memory: the ranges each process may hand the driver (its user memory,
// its own allocations and registered ranges, driver memory mapped into it), the
// copies to and from them that check before they touch, and their end with the
// process.
#include <link.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <shared_mutex>
#include <vector>

#include "ddi/engmem.h"
#include "ddi/engproc.h"
#include "engine/probe.h"
#include "engine/process.h"
#include "state.h"

namespace engine {
namespace {

// One stretch of client memory; its kind decides who may remove it and whether endClientMemory
// frees it.
struct Range {
  size_t bytes;
  detail::RangeKind kind;
};

// The ranges of one process by start address. A multimap, since ranges may overlap or share a
// start, for instance when registered memory includes another range.
struct Ranges {
  std::multimap<uintptr_t, Range> byStart;
  // Grows when ranges are added but is not lowered when one is removed; it then costs some extra
  // search steps but stays a valid bound.
  size_t longest = 0;  // no range is longer: bounds the search back from an address
};

// The one lock serves all processes. Holding it shared from the check through the copy is what
// stops a range from being removed and freed in between.
struct ClientMemory {
  std::shared_mutex lock;  // copies share it; changes of the ranges take it alone
  std::map<ProcessId, Ranges> byProcess;
};

ClientMemory& memory() {
  static auto* m = new ClientMemory;
  return *m;
}

// True when [p, p + bytes) lies within one range of the process (lock held).
bool covered(ProcessId id, uintptr_t p, size_t bytes) {
  auto it = memory().byProcess.find(id);
  if (it == memory().byProcess.end()) return false;
  // Refuses a length that wraps past the end of the address space.
  if (p + bytes < p) return false;
  const Ranges& ranges = it->second;
  // upper_bound finds the first range starting after p, so stepping back visits the ranges
  // starting at or before p, nearest first. Adjacent ranges are not joined: a span crossing from
  // one to the next is refused.
  for (auto r = ranges.byStart.upper_bound(p); r != ranges.byStart.begin();) {
    --r;
    // Earlier ranges start even farther away, so once the gap reaches the longest length none of
    // them can contain p.
    if (p - r->first >= ranges.longest) break;
    // Compares by subtraction so that nothing overflows. With 0x100 bytes at 0x1000 and p =
    // 0x10F0, 0x10 bytes fit (0xF0 <= 0xF0) but 0x11 do not (0xF0 > 0xEF).
    if (bytes <= r->second.bytes && p - r->first <= r->second.bytes - bytes) return true;
  }
  return false;
}

// Byte and word copies with atomic accesses on the client side.
void loadFromClient(uint8_t* dst, const uint8_t* src, size_t n) {
  // Single bytes until the client address is a multiple of 8, as the word loads need: from 0x1005
  // three bytes lead to 0x1008. The client may write meanwhile, so the copy is not a snapshot of
  // one moment.
  while (n && (reinterpret_cast<uintptr_t>(src) & 7)) {
    *dst++ = __atomic_load_n(src++, __ATOMIC_RELAXED);
    --n;
  }
  for (; n >= 8; n -= 8, src += 8, dst += 8) {
    uint64_t w = __atomic_load_n(reinterpret_cast<const uint64_t*>(src), __ATOMIC_RELAXED);
    // The kernel side may be unaligned, so the word goes there through memcpy.
    std::memcpy(dst, &w, 8);
  }
  while (n--) *dst++ = __atomic_load_n(src++, __ATOMIC_RELAXED);
}

// The watched client word and how it was written (probe.h).
std::atomic<uintptr_t> watchedWord{0};
std::atomic<unsigned> wholeWrites{0}, piecewiseWrites{0};

void storeToClient(uint8_t* dst, const uint8_t* src, size_t n) {
  uintptr_t w = watchedWord.load(std::memory_order_relaxed), d = reinterpret_cast<uintptr_t>(dst);
  // Counts once per copy when [d, d + n) overlaps the four watched bytes. With the word at 0x1004,
  // a copy to 0x1000 counts from 5 bytes on, not at 4.
  if (w && d < w + 4 && w < d + n) piecewiseWrites.fetch_add(1, std::memory_order_relaxed);
  while (n && (reinterpret_cast<uintptr_t>(dst) & 7)) {
    __atomic_store_n(dst++, *src++, __ATOMIC_RELAXED);
    --n;
  }
  for (; n >= 8; n -= 8, src += 8, dst += 8) {
    uint64_t w;
    std::memcpy(&w, src, 8);
    __atomic_store_n(reinterpret_cast<uint64_t*>(dst), w, __ATOMIC_RELAXED);
  }
  while (n--) __atomic_store_n(dst++, *src++, __ATOMIC_RELAXED);
}

}  // namespace

namespace detail {

void addClientRange(ProcessId id, void* p, size_t bytes, RangeKind kind) {
  std::unique_lock g(memory().lock);
  Ranges& ranges = memory().byProcess[id];
  ranges.byStart.emplace(reinterpret_cast<uintptr_t>(p), Range{bytes, kind});
  ranges.longest = std::max(ranges.longest, bytes);
}

// Needs the exact start address and kind, and drops one match only; a range registered twice must
// be removed twice. It does not free the memory, which is left to the caller.
bool removeClientRange(ProcessId id, void* p, RangeKind kind) {
  std::unique_lock g(memory().lock);
  auto it = memory().byProcess.find(id);
  if (it == memory().byProcess.end()) return false;
  auto [a, b] = it->second.byStart.equal_range(reinterpret_cast<uintptr_t>(p));
  for (auto r = a; r != b; ++r)
    if (r->second.kind == kind) {
      it->second.byStart.erase(r);
      return true;
    }
  return false;
}

// Looks through every process because the caller has only the address, and reports the owner
// found. *owner is left untouched when it returns false.
bool removeUserBlock(void* p, ProcessId* owner) {
  std::unique_lock g(memory().lock);
  for (auto& [id, ranges] : memory().byProcess) {
    auto [a, b] = ranges.byStart.equal_range(reinterpret_cast<uintptr_t>(p));
    for (auto r = a; r != b; ++r)
      if (r->second.kind == RangeKind::User) {
        ranges.byStart.erase(r);
        *owner = id;
        return true;
      }
  }
  return false;
}

size_t countClientRanges(ProcessId id, RangeKind kind) {
  std::shared_lock g(memory().lock);
  auto it = memory().byProcess.find(id);
  if (it == memory().byProcess.end()) return 0;
  size_t n = 0;
  for (auto& [p, r] : it->second.byStart) n += r.kind == kind;
  return n;
}

void endClientMemory(ProcessId id) {
  std::multimap<uintptr_t, Range> ranges;
  {
    // Taking the lock alone waits for copies in progress. Once the entry is erased no new copy can
    // pass the check, so the memory can be released after the lock is dropped.
    std::unique_lock g(memory().lock);
    auto it = memory().byProcess.find(id);
    if (it == memory().byProcess.end()) return;
    ranges.swap(it->second.byStart);
    memory().byProcess.erase(it);
  }
  for (auto& [p, r] : ranges) {
    // User blocks go back through releaseUserBlock and clientAlloc memory through free. The other
    // kinds are only forgotten, as their memory is not held by this table.
    if (r.kind == RangeKind::User) releaseUserBlock(reinterpret_cast<void*>(p));
    if (r.kind == RangeKind::Alloc) std::free(reinterpret_cast<void*>(p));
  }
}

}  // namespace detail

void* clientAlloc(size_t bytes) {
  ProcessId id = currentProcess();
  if (bytes == 0 || !processAlive(id)) return nullptr;
  void* p = std::calloc(1, bytes);
  if (p) detail::addClientRange(id, p, bytes, detail::RangeKind::Alloc);
  return p;
}

bool clientFree(void* p) {
  // The range is removed before the memory is freed, so no copy can still be using it. A pointer
  // from another process, or one not made by clientAlloc, fails here and is not freed.
  if (!detail::removeClientRange(currentProcess(), p, detail::RangeKind::Alloc)) return false;
  std::free(p);
  return true;
}

bool registerClientRange(void* p, size_t bytes) {
  ProcessId id = currentProcess();
  if (!p || bytes == 0 || !processAlive(id)) return false;
  detail::addClientRange(id, p, bytes, detail::RangeKind::Registered);
  return true;
}

bool unregisterClientRange(void* p) {
  return detail::removeClientRange(currentProcess(), p, detail::RangeKind::Registered);
}

bool registerHostProgram() {
  ProcessId id = currentProcess();
  if (!processAlive(id)) return false;
  // The host's own image comes first; its segments that hold data (not code).
  struct Found {
    ProcessId id;
    bool any = false;
  } found{id};
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) {
        auto* f = static_cast<Found*>(data);
        for (int i = 0; i < info->dlpi_phnum; ++i) {
          const auto& h = info->dlpi_phdr[i];
          // Takes loaded segments without execute permission, read-only data among them. p_memsz
          // also covers zero-initialised data, which takes no room in the image file.
          if (h.p_type != PT_LOAD || (h.p_flags & PF_X) || h.p_memsz == 0) continue;
          detail::addClientRange(f->id, reinterpret_cast<void*>(info->dlpi_addr + h.p_vaddr), h.p_memsz,
                                 detail::RangeKind::Registered);
          f->any = true;
        }
        // A non-zero result ends the iteration after the first image, so shared libraries are not
        // registered.
        return 1;
      },
      &found);
  pthread_attr_t attr;
  // The stack is that of the calling thread alone; other threads of the program would have to call
  // this themselves.
  if (pthread_getattr_np(pthread_self(), &attr) == 0) {
    void* stack = nullptr;
    size_t bytes = 0;
    if (pthread_attr_getstack(&attr, &stack, &bytes) == 0 && stack && bytes) {
      detail::addClientRange(id, stack, bytes, detail::RangeKind::Registered);
      found.any = true;
    }
    pthread_attr_destroy(&attr);
  }
  return found.any;
}

void watchClientWord(const void* word) {
  // Zero means no word is watched, so passing null leaves the counts at zero and watching off.
  watchedWord.store(0, std::memory_order_relaxed);
  wholeWrites.store(0, std::memory_order_relaxed);
  piecewiseWrites.store(0, std::memory_order_relaxed);
  watchedWord.store(reinterpret_cast<uintptr_t>(word), std::memory_order_relaxed);
}

WordWrites watchedWordWrites() {
  return {wholeWrites.load(std::memory_order_relaxed), piecewiseWrites.load(std::memory_order_relaxed)};
}

}  // namespace engine

using engine::memory;

extern "C" {

BOOL EngCopyFromClient(PVOID pvKernel, const void* pvClient, SIZE_T bytes) {
  // An empty copy succeeds before either pointer is looked at, even when both are null.
  if (bytes == 0) return TRUE;
  if (!pvKernel) return FALSE;
  std::shared_lock g(memory().lock);
  // Checks the whole span before the first byte moves, so a refused copy leaves the destination
  // unchanged.
  if (!engine::covered(engine::currentProcess(), reinterpret_cast<uintptr_t>(pvClient), bytes))
    return FALSE;
  engine::loadFromClient(static_cast<uint8_t*>(pvKernel), static_cast<const uint8_t*>(pvClient),
                         bytes);
  return TRUE;
}

BOOL EngCopyToClient(PVOID pvClient, const void* pvKernel, SIZE_T bytes) {
  if (bytes == 0) return TRUE;
  if (!pvKernel) return FALSE;
  std::shared_lock g(memory().lock);
  if (!engine::covered(engine::currentProcess(), reinterpret_cast<uintptr_t>(pvClient), bytes))
    return FALSE;
  engine::storeToClient(static_cast<uint8_t*>(pvClient), static_cast<const uint8_t*>(pvKernel),
                        bytes);
  return TRUE;
}

BOOL EngLoadClientUlong(const void* pvClient, ULONG* pulValue) {
  auto p = reinterpret_cast<uintptr_t>(pvClient);
  // The value is loaded in one access, so it must be 4-byte aligned: an address ending in 2 is
  // refused. *pulValue is not written on failure.
  if (!pulValue || (p & 3)) return FALSE;
  std::shared_lock g(memory().lock);
  if (!engine::covered(engine::currentProcess(), p, 4)) return FALSE;
  *pulValue = __atomic_load_n(static_cast<const ULONG*>(pvClient), __ATOMIC_SEQ_CST);
  return TRUE;
}

BOOL EngStoreClientUlong(PVOID pvClient, ULONG ulValue) {
  auto p = reinterpret_cast<uintptr_t>(pvClient);
  if (p & 3) return FALSE;
  std::shared_lock g(memory().lock);
  if (!engine::covered(engine::currentProcess(), p, 4)) return FALSE;
  // Sequentially consistent, like the load in EngLoadClientUlong, so these word accesses have one
  // order that all threads agree on; the bulk copies are relaxed and give no such order.
  __atomic_store_n(static_cast<ULONG*>(pvClient), ulValue, __ATOMIC_SEQ_CST);
  if (p == engine::watchedWord.load(std::memory_order_relaxed))
    engine::wholeWrites.fetch_add(1, std::memory_order_relaxed);
  return TRUE;
}
}
