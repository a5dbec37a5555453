// Debug output captured for tests.
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include "ddi/engmem.h"
#include "state.h"

namespace engine {
namespace {

// Collects the engine's debug output in one process-wide record so that tests can read it back.
// Prints append to a string and breaks only bump a counter; neither stops the program. One mutex
// guards the string, the counter and the echo switch, which starts from an environment variable
// and can be changed later. Clearing resets text and counter but leaves the switch alone.
struct DebugState {
  std::mutex lock;
  std::string log;
  unsigned breaks = 0;
  bool echo = [] {
    const char* v = std::getenv("QX_ENGINE_VERBOSE");
    return v && *v && *v != '0';
  }();
};

DebugState& dbg() {
  static DebugState* s = new DebugState;
  return *s;
}

}  // namespace

std::string debugLog() {
  std::lock_guard g(dbg().lock);
  return dbg().log;
}

void clearDebugLog() {
  std::lock_guard g(dbg().lock);
  dbg().log.clear();
  dbg().breaks = 0;
}

unsigned debugBreaks() {
  std::lock_guard g(dbg().lock);
  return dbg().breaks;
}

void setDebugEcho(bool on) {
  std::lock_guard g(dbg().lock);
  dbg().echo = on;
}

}  // namespace engine

extern "C" {

void EngDebugPrint(const char* prefix, const char* format, va_list args) {
  char buf[2048];
  std::vsnprintf(buf, sizeof buf, format, args);
  std::string line = std::string(prefix ? prefix : "") + buf;
  std::lock_guard g(engine::dbg().lock);
  engine::dbg().log += line;
  if (engine::dbg().echo) std::fputs(line.c_str(), stderr);
}

void EngDebugBreak(void) {
  std::lock_guard g(engine::dbg().lock);
  ++engine::dbg().breaks;
  if (engine::dbg().echo) std::fputs("engine: debug break\n", stderr);
}
}
