/*
 * Hands out page-aligned host buffers under 32-bit bus addresses that only climb, so an address
 * stays unused after release() and toHost() then finds nothing there.
 */
#include "bus.h"

#include <cstring>
#include <new>

namespace board {

namespace {
constexpr uint64_t PAGE = 4096;
}

BusSpace::Mapping BusSpace::allocate(size_t bytes) {
  std::lock_guard lock(m_);
  uint64_t span = (bytes + PAGE - 1) / PAGE * PAGE;
  if (bytes == 0 || next_ + span > 0xFFFFF000u) throw std::bad_alloc();
  Range r;
  r.bytes = bytes;
  r.mem = std::make_unique<std::byte[]>(span + PAGE);  // value-initialised: zeroed
  auto addr = reinterpret_cast<uintptr_t>(r.mem.get());
  r.host = r.mem.get() + ((PAGE - addr % PAGE) % PAGE);
  uint32_t bus = uint32_t(next_);
  next_ += span + PAGE;  // a hole after each range catches overruns
  Mapping m{r.host, bus};
  ranges_.emplace(bus, std::move(r));
  return m;
}

void BusSpace::release(uint32_t bus) {
  std::lock_guard lock(m_);
  ranges_.erase(bus);
}

void* BusSpace::toHost(uint32_t bus, size_t bytes) const {
  std::lock_guard lock(m_);
  // upper_bound gives the first range above bus, so the one before it is the only candidate;
  // reaching past its requested bytes, even inside its last page, gives null.
  auto it = ranges_.upper_bound(bus);
  if (it == ranges_.begin()) return nullptr;
  --it;
  uint64_t off = uint64_t(bus) - it->first;
  if (off + bytes > it->second.bytes) return nullptr;
  return it->second.host + off;
}

}  // namespace board
