#include <array>
#include <mutex>

#include "state.h"

namespace engine {
namespace {

struct FaultState {
  std::mutex lock;
  std::array<unsigned, 4> armed{};  // calls to go before the fault; 0 = none
  std::array<unsigned, 4> calls{};
};

FaultState& faults() {
  static FaultState s;
  return s;
}

}  // namespace

void failNth(Fault kind, unsigned n) {
  std::lock_guard g(faults().lock);
  faults().armed[size_t(kind)] = n;
}

void clearFaults() {
  std::lock_guard g(faults().lock);
  faults().armed.fill(0);
  faults().calls.fill(0);
}

unsigned callCount(Fault kind) {
  std::lock_guard g(faults().lock);
  return faults().calls[size_t(kind)];
}

namespace detail {

bool injectFault(Fault kind) {
  std::lock_guard g(faults().lock);
  auto& s = faults();
  ++s.calls[size_t(kind)];
  unsigned& a = s.armed[size_t(kind)];
  if (a == 0) return false;
  return --a == 0;
}

}  // namespace detail
}  // namespace engine
