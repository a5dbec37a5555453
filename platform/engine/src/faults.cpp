/*
 * Counts the calls that reach the engine's fault points and makes one chosen later call fail. The
 * arming functions store a countdown per fault kind or per pool tag; the two detail functions
 * count each call and step its countdown. All counters share one mutex, and clearFaults resets
 * both call counts and countdowns.
 */
#include <array>
#include <map>
#include <mutex>

#include "state.h"

namespace engine {
namespace {

struct FaultState {
  std::mutex lock;
  std::array<unsigned, 5> armed{};  // calls to go before the fault; 0 = none
  std::array<unsigned, 5> calls{};
  std::map<uint32_t, unsigned> tagArmed;  // by pool tag, as armed above
  std::map<uint32_t, unsigned> tagCalls;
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

void failNthWithTag(uint32_t tag, unsigned n) {
  std::lock_guard g(faults().lock);
  faults().tagArmed[tag] = n;
}

unsigned tagCallCount(uint32_t tag) {
  std::lock_guard g(faults().lock);
  auto it = faults().tagCalls.find(tag);
  return it == faults().tagCalls.end() ? 0 : it->second;
}

void clearFaults() {
  std::lock_guard g(faults().lock);
  faults().armed.fill(0);
  faults().calls.fill(0);
  faults().tagArmed.clear();
  faults().tagCalls.clear();
}

unsigned callCount(Fault kind) {
  std::lock_guard g(faults().lock);
  return faults().calls[size_t(kind)];
}

namespace detail {

// With n armed as 3 the countdown goes 2, 1, 0: two calls return false, the third returns true,
// and later ones return false because 0 means unarmed.
bool injectFault(Fault kind) {
  std::lock_guard g(faults().lock);
  auto& s = faults();
  ++s.calls[size_t(kind)];
  unsigned& a = s.armed[size_t(kind)];
  if (a == 0) return false;
  return --a == 0;
}

bool injectTagFault(uint32_t tag) {
  std::lock_guard g(faults().lock);
  auto& s = faults();
  ++s.tagCalls[tag];
  auto it = s.tagArmed.find(tag);
  if (it == s.tagArmed.end() || it->second == 0) return false;
  return --it->second == 0;
}

}  // namespace detail
}  // namespace engine
