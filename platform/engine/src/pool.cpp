// Pool and user memory with per-tag accounting.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <unordered_map>

#include "ddi/engmem.h"
#include "engine/process.h"
#include "state.h"

namespace engine {
namespace {

struct Block {
  uint32_t tag;
  size_t bytes;
  bool user;
};

struct Pool {
  std::mutex lock;
  std::unordered_map<void*, Block> live;
};

Pool& pool() {
  static Pool* p = new Pool;  // outlives static destructors of clients
  return *p;
}

void* allocate(size_t bytes, uint32_t tag, bool zero, bool user) {
  if (bytes == 0) return nullptr;
  bool tagFault = detail::injectTagFault(tag);
  if (detail::injectFault(Fault::Alloc) || tagFault) return nullptr;
  void* p = zero ? std::calloc(1, bytes) : std::malloc(bytes);
  if (!p) return nullptr;
  if (!zero) std::memset(p, 0xCD, bytes);  // make reads of uninitialised pool memory visible
  std::lock_guard g(pool().lock);
  pool().live[p] = Block{tag, bytes, user};
  return p;
}

void release(void* p, bool user) {
  if (!p) return;
  {
    std::lock_guard g(pool().lock);
    auto it = pool().live.find(p);
    if (it == pool().live.end() || it->second.user != user) {
      std::fprintf(stderr, "engine: free of a block the pool did not hand out: %p\n", p);
      std::abort();
    }
    pool().live.erase(it);
  }
  std::free(p);
}

}  // namespace

namespace detail {
void releaseUserBlock(void* p) { release(p, true); }
}  // namespace detail

TagUsage poolUsage(uint32_t tag) {
  std::lock_guard g(pool().lock);
  TagUsage u;
  u.tag = tag;
  for (auto& [p, b] : pool().live)
    if (b.tag == tag) {
      ++u.liveBlocks;
      u.liveBytes += b.bytes;
    }
  return u;
}

size_t poolLiveBlocks() {
  std::lock_guard g(pool().lock);
  return pool().live.size();
}

}  // namespace engine

extern "C" {

PVOID EngAllocMem(ULONG flags, ULONG bytes, ULONG tag) {
  return engine::allocate(bytes, tag, (flags & FL_ZERO_MEMORY) != 0, false);
}

void EngFreeMem(PVOID p) { engine::release(p, false); }

PVOID EngAllocUserMem(SIZE_T bytes, ULONG tag) {
  engine::ProcessId owner = engine::currentProcess();
  if (!engine::processAlive(owner)) return nullptr;
  void* p = engine::allocate(bytes, tag, true, true);
  if (p) engine::detail::addClientRange(owner, p, bytes, engine::detail::RangeKind::User);
  return p;
}

// A block of a process that has ended is already gone; freeing it again is the
// driver's fault and stops the program like any foreign free.
void EngFreeUserMem(PVOID p) {
  if (!p) return;
  engine::ProcessId owner;
  if (!engine::detail::removeUserBlock(p, &owner)) {
    std::fprintf(stderr, "engine: EngFreeUserMem of a block that is not live user memory: %p\n", p);
    std::abort();
  }
  engine::release(p, true);
}
}
