// The DAC's cursor. The driver reaches the DAC through four access registers in the
// register window (select an address, then write its data), so the DAC must see
// every store, not only the last value: the page that holds those registers is kept
// inaccessible, and each store to it faults, runs once with the page open
// (single-stepped), and is then handed to the DAC. x86-64 only.
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "board/board.h"
#include "hw/qxdac.h"
#include "trap.h"

#if !defined(__x86_64__)
#error "the DAC's store trap is written for x86-64"
#endif

namespace board {

using namespace qxhw;

struct Dac {
  uint32_t* regs = nullptr;
  uintptr_t page = 0;
  size_t pageBytes = 0;

  std::atomic_flag lock = ATOMIC_FLAG_INIT;  // the state below; taken inside the trap
  uint16_t address = 0;
  unsigned component = 0;
  uint8_t control[256] = {};
  uint32_t window = 0, position = 0;
  uint8_t ram[CURSOR_IMAGE_BYTES] = {};
  uint8_t colours[3][3] = {};
  uint64_t writes = 0;

  void acquire() {
    while (lock.test_and_set(std::memory_order_acquire)) {
    }
  }
  void release() { lock.clear(std::memory_order_release); }
  void store(uint32_t offset, unsigned width, uint32_t value);
};

// One store of width bytes to the register at offset.
void Dac::store(uint32_t offset, unsigned width, uint32_t value) {
  if (offset < REG_DAC_ADDRESS_LOW || offset >= REG_DAC_ADDRESS_LOW + DAC_REGISTER_BYTES) return;
  if (width < 4) value &= (1u << (8 * width)) - 1;
  acquire();
  ++writes;
  uint8_t byte = uint8_t(value);
  switch (offset) {
    case REG_DAC_ADDRESS_LOW:
      address = uint16_t((address & 0xFF00) | byte);
      component = 0;
      break;
    case REG_DAC_ADDRESS_HIGH:
      address = uint16_t((address & 0x00FF) | byte << 8);
      component = 0;
      break;
    case REG_DAC_DATA:
      if (address == DAC_CURSOR_WINDOW) {
        window = value;
      } else if (address == DAC_CURSOR_POSITION) {
        position = value;
      } else if (address >= DAC_CURSOR_RAM && address < DAC_CURSOR_RAM + CURSOR_IMAGE_BYTES) {
        ram[address - DAC_CURSOR_RAM] = byte;
        ++address;  // cursor RAM writes advance the address
      } else if (address < 256) {
        control[address] = byte;
      }
      break;
    case REG_DAC_COLOUR:
      if (address >= DAC_CURSOR_COLOURS && address < DAC_CURSOR_COLOURS + 3)
        colours[address - DAC_CURSOR_COLOURS][component] = byte;
      if (++component == 3) {
        component = 0;
        ++address;
      }
      break;
    default:
      break;
  }
  release();
}

namespace {

constexpr unsigned MAX_DACS = 64;
std::atomic<Dac*> gDacs[MAX_DACS];

struct sigaction gOldSegv, gOldTrap;

// The store being single-stepped: one at a time over all threads.
std::atomic<long> gStepThread{0};
Dac* gStepDac = nullptr;
uintptr_t gStepAddress = 0;
unsigned gStepWidth = 0;

long threadId() { return syscall(SYS_gettid); }

Dac* dacAt(uintptr_t a) {
  for (auto& slot : gDacs) {
    Dac* d = slot.load(std::memory_order_acquire);
    if (d && a >= d->page && a < d->page + d->pageBytes) return d;
  }
  return nullptr;
}

// Width of the store the instruction at rip makes (mov r/m, reg or imm, and setcc
// r/m8, which compilers use for a stored flag); 0 for anything else, which then runs
// without reaching the DAC (reads see memory).
unsigned storeWidth(const uint8_t* p) {
  bool opsize16 = false, rexW = false;
  for (;; ++p) {
    uint8_t b = *p;
    if (b == 0x66) {
      opsize16 = true;
    } else if (b == 0x67 || b == 0xF0 || b == 0xF2 || b == 0xF3 || b == 0x2E || b == 0x36 ||
               b == 0x3E || b == 0x26 || b == 0x64 || b == 0x65) {
    } else {
      break;
    }
  }
  if ((*p & 0xF0) == 0x40) rexW = (*p++ & 0x08) != 0;
  if (p[0] == 0x0F && (p[1] & 0xF0) == 0x90) return 1;
  switch (*p) {
    case 0x88:
    case 0xC6:
      return 1;
    case 0x89:
    case 0xC7:
      return rexW ? 8 : opsize16 ? 2 : 4;
    default:
      return 0;
  }
}


void onFault(int sig, siginfo_t* si, void* ctx) {
  auto a = reinterpret_cast<uintptr_t>(si->si_addr);
  Dac* d = dacAt(a);
  if (!d) return chainSignal(gOldSegv, sig, si, ctx);
  long self = threadId();
  long none = 0;
  while (!gStepThread.compare_exchange_weak(none, self)) none = 0;
  auto* uc = static_cast<ucontext_t*>(ctx);
  gStepDac = d;
  gStepAddress = a;
  gStepWidth = storeWidth(reinterpret_cast<const uint8_t*>(uc->uc_mcontext.gregs[REG_RIP]));
  mprotect(reinterpret_cast<void*>(d->page), d->pageBytes, PROT_READ | PROT_WRITE);
  uc->uc_mcontext.gregs[REG_EFL] |= TRAP_FLAG;
}

void onTrap(int sig, siginfo_t* si, void* ctx) {
  if (gStepThread.load() != threadId()) return chainSignal(gOldTrap, sig, si, ctx);
  auto* uc = static_cast<ucontext_t*>(ctx);
  uc->uc_mcontext.gregs[REG_EFL] &= ~TRAP_FLAG;
  Dac* d = gStepDac;
  if (gStepWidth) {
    uint32_t value = 0;
    std::memcpy(&value, reinterpret_cast<const void*>(gStepAddress), gStepWidth < 4 ? gStepWidth : 4);
    d->store(uint32_t(gStepAddress - reinterpret_cast<uintptr_t>(d->regs)), gStepWidth, value);
  }
  mprotect(reinterpret_cast<void*>(d->page), d->pageBytes, PROT_NONE);
  gStepDac = nullptr;
  gStepThread.store(0);
}

void installTrap() {
  struct sigaction sa {};
  sa.sa_sigaction = onFault;
  sa.sa_flags = SA_SIGINFO;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGSEGV, &sa, &gOldSegv);
  struct sigaction st {};
  st.sa_sigaction = onTrap;
  st.sa_flags = SA_SIGINFO;
  sigemptyset(&st.sa_mask);
  sigaction(SIGTRAP, &st, &gOldTrap);
}

}  // namespace

Dac* Board::attachDac(uint32_t* registers) {
  static std::once_flag once;
  std::call_once(once, installTrap);
  auto* d = new Dac;
  d->regs = registers;
  uintptr_t ps = uintptr_t(sysconf(_SC_PAGESIZE));
  uintptr_t first = reinterpret_cast<uintptr_t>(registers) + REG_DAC_ADDRESS_LOW;
  uintptr_t last = first + DAC_REGISTER_BYTES - 1;
  d->page = first & ~(ps - 1);
  d->pageBytes = (last & ~(ps - 1)) + ps - d->page;
  for (auto& slot : gDacs) {
    Dac* empty = nullptr;
    if (slot.compare_exchange_strong(empty, d)) {
      if (mprotect(reinterpret_cast<void*>(d->page), d->pageBytes, PROT_NONE) != 0) {
        std::perror("board: cannot protect the DAC registers");
        std::abort();
      }
      return d;
    }
  }
  std::fprintf(stderr, "board: more than %u boards at once\n", MAX_DACS);
  std::abort();
}

void DacDeleter::operator()(Dac* d) const {
  for (auto& slot : gDacs) {
    Dac* mine = d;
    if (slot.compare_exchange_strong(mine, nullptr)) break;
  }
  // The register window is freed after us: open the page again first.
  mprotect(reinterpret_cast<void*>(d->page), d->pageBytes, PROT_READ | PROT_WRITE);
  delete d;
}

Cursor Board::cursor() {
  Cursor c;
  dac_->acquire();
  c.enabled = dac_->control[DAC_CURSOR_COMMAND] & 1;
  c.x = int16_t(dac_->position & 0xFFFF);
  c.y = int16_t(dac_->position >> 16);
  for (int i = 0; i < 3; ++i)
    c.colour[i] = uint32_t(dac_->colours[i][0]) << 16 | uint32_t(dac_->colours[i][1]) << 8 | dac_->colours[i][2];
  std::memcpy(c.image.data(), dac_->ram, sizeof dac_->ram);
  dac_->release();
  return c;
}

uint32_t Board::dacRegister(uint16_t address) {
  dac_->acquire();
  uint32_t v = address == DAC_CURSOR_WINDOW     ? dac_->window
               : address == DAC_CURSOR_POSITION ? dac_->position
               : address < 256                  ? dac_->control[address]
                                                : 0;
  dac_->release();
  return v;
}

uint64_t Board::dacWrites() {
  dac_->acquire();
  uint64_t n = dac_->writes;
  dac_->release();
  return n;
}

void Cursor::overlay(uint32_t* pixels, int width, int height, ptrdiff_t stride) const {
  if (!enabled) return;
  for (unsigned cy = 0; cy < CURSOR_SIZE; ++cy) {
    int y = this->y + int(cy);
    if (y < 0 || y >= height) continue;
    for (unsigned cx = 0; cx < CURSOR_SIZE; ++cx) {
      int x = this->x + int(cx);
      unsigned k = code(cx, cy);
      if (x < 0 || x >= width || k == 0) continue;
      pixels[y * stride + x] = colour[k - 1];
    }
  }
}

}  // namespace board
