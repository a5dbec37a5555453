// The store traps' common part (the DAC's registers, the synchronous board's control
// block): a signal the trap does not claim goes to the handler installed before it.
#pragma once

#include <signal.h>
#include <ucontext.h>

namespace board {

inline void chainSignal(const struct sigaction& old, int sig, siginfo_t* si, void* ctx) {
  if (old.sa_flags & SA_SIGINFO) {
    old.sa_sigaction(sig, si, ctx);
  } else if (old.sa_handler != SIG_IGN && old.sa_handler != SIG_DFL) {
    old.sa_handler(sig);
  } else {
    // The default action: fault again without us.
    signal(sig, SIG_DFL);
    if (sig == SIGTRAP) raise(sig);
  }
}

// The x86-64 flags register's single-step bit.
constexpr greg_t TRAP_FLAG = 0x100;

}  // namespace board
