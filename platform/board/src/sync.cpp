// The synchronous board's store trap on the control block (see board.h): the page is
// read-only; a store into it faults, runs once with the page open (single-stepped),
// and the board's turn then runs on the storing thread before the page closes again.
// Traps that are not ours go on to the handlers installed before (the DAC's). x86-64.
#include <signal.h>
#include <sys/mman.h>
#include <ucontext.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "state.h"
#include "trap.h"

#if !defined(__x86_64__)
#error "the synchronous board's store trap is written for x86-64"
#endif

namespace board {

namespace {

constexpr unsigned MAX_BOARDS = 16;
constexpr uintptr_t PAGE = 4096;
std::atomic<Board::State*> gBoards[MAX_BOARDS];
struct sigaction gOldSegv, gOldTrap;
// The board whose page this thread is stepping a store into.
thread_local Board::State* tStepping = nullptr;

uintptr_t pageOf(const Board::State* s) { return reinterpret_cast<uintptr_t>(s->cb) & ~(PAGE - 1); }

Board::State* boardAt(uintptr_t a) {
  for (auto& slot : gBoards) {
    Board::State* s = slot.load(std::memory_order_acquire);
    if (s && s->cb && a >= pageOf(s) && a < pageOf(s) + PAGE) return s;
  }
  return nullptr;
}


void openPage(const Board::State* s, bool open) {
  if (mprotect(reinterpret_cast<void*>(pageOf(s)), PAGE, open ? PROT_READ | PROT_WRITE : PROT_READ) != 0) {
    std::perror("board: cannot protect the control block");
    std::abort();
  }
}

void onFault(int sig, siginfo_t* si, void* ctx) {
  Board::State* s = boardAt(reinterpret_cast<uintptr_t>(si->si_addr));
  if (!s || tStepping) return chainSignal(gOldSegv, sig, si, ctx);
  tStepping = s;
  openPage(s, true);
  static_cast<ucontext_t*>(ctx)->uc_mcontext.gregs[REG_EFL] |= TRAP_FLAG;
}

// Deferred signals are off for this handler: the board's turn may step the DAC's
// stores, whose traps come here first.
void onTrap(int sig, siginfo_t* si, void* ctx) {
  Board::State* s = tStepping;
  if (!s) return chainSignal(gOldTrap, sig, si, ctx);
  static_cast<ucontext_t*>(ctx)->uc_mcontext.gregs[REG_EFL] &= ~TRAP_FLAG;
  tStepping = nullptr;
  s->syncRun();
  openPage(s, false);
}

void installTrap() {
  struct sigaction sa {};
  sa.sa_sigaction = onFault;
  sa.sa_flags = SA_SIGINFO | SA_NODEFER;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGSEGV, &sa, &gOldSegv);
  struct sigaction st {};
  st.sa_sigaction = onTrap;
  st.sa_flags = SA_SIGINFO | SA_NODEFER;
  sigemptyset(&st.sa_mask);
  sigaction(SIGTRAP, &st, &gOldTrap);
}

}  // namespace

void Board::State::protectControlBlock(bool on) {
  static std::once_flag once;
  std::call_once(once, installTrap);
  if (!on) {
    openPage(this, true);
    for (auto& slot : gBoards) {
      Board::State* mine = this;
      if (slot.compare_exchange_strong(mine, nullptr)) break;
    }
    return;
  }
  for (auto& slot : gBoards) {
    Board::State* empty = nullptr;
    if (slot.compare_exchange_strong(empty, this)) {
      openPage(this, false);
      return;
    }
  }
  std::fprintf(stderr, "board: more than %u synchronous boards at once\n", MAX_BOARDS);
  std::abort();
}

}  // namespace board
