// Emulated 32-bit bus space: host memory ranges with the bus addresses the board uses.
#pragma once
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

namespace board {

class BusSpace {
 public:
  struct Mapping {
    void* host;
    uint32_t bus;
  };
  // Zeroed, 4 KB aligned; throws std::bad_alloc when the bus space is exhausted.
  Mapping allocate(size_t bytes);
  void release(uint32_t bus);
  void* toHost(uint32_t bus, size_t bytes) const;

 private:
  struct Range {
    size_t bytes;
    std::unique_ptr<std::byte[]> mem;
    std::byte* host;
  };
  mutable std::mutex m_;
  std::map<uint32_t, Range> ranges_;
  uint64_t next_ = 0x01000000;
};

}  // namespace board
