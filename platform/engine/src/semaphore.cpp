/*
 * Wraps a recursive mutex in a handle that is the object's address. Each acquire needs its own
 * release on the same thread.
 */
#include <mutex>

#include "ddi/winddi.h"
#include "state.h"

namespace {
struct Semaphore {
  std::recursive_mutex m;  // engine semaphores may be re-acquired by their owner
};
}  // namespace

extern "C" {

HSEMAPHORE EngCreateSemaphore(void) {
  if (engine::detail::injectFault(engine::Fault::Semaphore)) return nullptr;
  return reinterpret_cast<HSEMAPHORE>(new Semaphore);
}

void EngAcquireSemaphore(HSEMAPHORE h) { reinterpret_cast<Semaphore*>(h)->m.lock(); }

void EngReleaseSemaphore(HSEMAPHORE h) { reinterpret_cast<Semaphore*>(h)->m.unlock(); }

// No thread may still hold the mutex when it is destroyed.
void EngDeleteSemaphore(HSEMAPHORE h) { delete reinterpret_cast<Semaphore*>(h); }
}
