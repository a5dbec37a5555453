// The miniport side: device I/O controls and test access.
#include <cstdio>
#include <cstring>

#include "hw/qxregs.h"
#include "state.h"

namespace board {

using namespace qxhw;

namespace {

constexpr ULONG MODE_COLOR = 0x1, MODE_GRAPHICS = 0x2, MODE_PALETTE_DRIVEN = 0x4;

VIDEO_MODE_INFORMATION makeMode(ULONG index, ULONG w, ULONG h, ULONG bpp) {
  VIDEO_MODE_INFORMATION m{};
  m.Length = sizeof(VIDEO_MODE_INFORMATION);
  m.ModeIndex = index;
  m.VisScreenWidth = w;
  m.VisScreenHeight = h;
  m.ScreenStride = w * bpp / 8;
  m.NumberOfPlanes = 1;
  m.BitsPerPlane = bpp;
  m.Frequency = 60;
  // A 19-inch tube: 360 mm wide, the height from the aspect ratio.
  m.XMillimeter = 360;
  m.YMillimeter = 360 * h / w;
  if (bpp == 8) {
    m.NumberRedBits = m.NumberGreenBits = m.NumberBlueBits = 6;
    m.AttributeFlags = MODE_COLOR | MODE_GRAPHICS | MODE_PALETTE_DRIVEN;
  } else {
    m.NumberRedBits = m.NumberGreenBits = m.NumberBlueBits = 8;
    m.RedMask = 0xFF0000;
    m.GreenMask = 0x00FF00;
    m.BlueMask = 0x0000FF;
    m.AttributeFlags = MODE_COLOR | MODE_GRAPHICS;
  }
  m.VideoMemoryBitmapWidth = w;
  m.VideoMemoryBitmapHeight = h;
  return m;
}

struct KindInfo {
  uint32_t model, boardId, tileWidth;
};
// kindInfo() indexes this table by the value of BoardKind, so the rows must keep the order of its
// enumerators.
constexpr KindInfo KINDS[] = {
    {0x350, BOARD_ID_MAKER, 128},  // Maker
    {0xA1, BOARD_ID_OEM, 128},     // OemA1
    {0xA2, BOARD_ID_OEM, 256},     // OemA2
};
const KindInfo& kindInfo(BoardKind k) { return KINDS[static_cast<int>(k)]; }

constexpr uint32_t REG_BOARD_CONFIG = 0x080004;
constexpr uint32_t BOARD_CONFIG_WIDE_TILES = 0x10000;

}  // namespace

std::vector<VIDEO_MODE_INFORMATION> defaultModes() {
  static constexpr ULONG SIZES[][2] = {{640, 480}, {800, 600}, {1024, 768}, {1280, 1024}};
  std::vector<VIDEO_MODE_INFORMATION> v;
  // The index is the list's size before the push, so it equals the entry's position: 640 x 480 at
  // 8 bits is 0, 1280 x 1024 at 32 bits is 7.
  for (auto& s : SIZES)
    for (ULONG bpp : {8u, 32u}) v.push_back(makeMode(ULONG(v.size()), s[0], s[1], bpp));
  return v;
}

unsigned tileWidth(BoardKind kind) { return kindInfo(kind).tileWidth; }

// tileW is worked out from cfg and tileShift from tileW, so the members must be declared in that
// order. The shift is the base-2 logarithm of the width: 7 for 128, 8 for 256.
Board::State::State(Config c)
    : cfg(std::move(c)), tileW(tileWidth(cfg.kind)), tileShift(tileW == 256 ? 8 : 7) {
  regs = std::make_unique<uint32_t[]>(REGISTER_WINDOW_BYTES / 4);
  // 256 tiles of tileW x 128 cells, four bytes a cell: 16 MB with narrow tiles, 32 MB with wide
  // ones. IOCTL_QX_BOARD_INFO reports the same product in KB.
  mem = std::make_unique<uint32_t[]>(size_t(256) * tileW * 128);
  transferMemory.resize(0x40000);
  if (tileW == 256) reg(REG_BOARD_CONFIG) |= BOARD_CONFIG_WIDE_TILES;
  for (unsigned i = 0; i < 256; ++i) reg(REG_SLOT_BASE + 4 * i) = 0x7FFF;
}

Board::Board(Config config) : s_(std::make_unique<State>(std::move(config))) {}

// A queue may still be set up here, so the control block's protection, which queueSetup() puts on
// in synchronous mode, is taken off before State and its memory go.
Board::~Board() {
  s_->stopThread();
  if (s_->cfg.synchronous && s_->queueExists) s_->protectControlBlock(false);
}

// An injected fault is answered before dispatch(), so the control itself has no effect. An
// exception, such as bad_alloc from the bus space, becomes ERR_BAD_STATE instead of reaching the
// caller. A failed call reports 0 bytes.
uint32_t Board::ioctl(uint32_t code, void* in, uint32_t inSize, void* out, uint32_t outSize,
                      uint32_t* returned) {
  uint32_t got = 0;
  uint32_t rc;
  try {
    rc = s_->injectedFault(code) ? ERR_INJECTED
                                 : s_->dispatch(code, in, inSize, out, outSize, &got);
  } catch (...) {
    rc = ERR_BAD_STATE;
  }
  if (returned) *returned = rc == 0 ? got : 0;
  return rc;
}

// Counts down the calls left for this code and fails the one that reaches zero, once: after
// failIoctl(code, 3) two calls pass, the third fails and the fourth passes again.
bool Board::State::injectedFault(uint32_t code) {
  std::lock_guard lock(faultMutex);
  auto it = faults.find(code);
  if (it == faults.end()) return false;
  if (--it->second > 0) return false;
  faults.erase(it);
  return true;
}

void Board::failIoctl(uint32_t code, unsigned nth) {
  std::lock_guard lock(s_->faultMutex);
  if (nth == 0) {
    s_->faults.erase(code);
  } else {
    s_->faults[code] = nth;
  }
}

uint32_t Board::State::dispatch(uint32_t code, void* in, uint32_t inSize, void* out,
                                uint32_t outSize, uint32_t* returned) {
  auto needOut = [&](size_t n) { return out != nullptr && outSize >= n; };
  auto needIn = [&](size_t n) { return in != nullptr && inSize >= n; };
  switch (code) {
    case IOCTL_VIDEO_QUERY_NUM_AVAIL_MODES: {
      if (!needOut(sizeof(VIDEO_NUM_MODES))) return ERR_BUFFER_TOO_SMALL;
      VIDEO_NUM_MODES n{ULONG(cfg.modes.size()), sizeof(VIDEO_MODE_INFORMATION)};
      std::memcpy(out, &n, sizeof n);
      *returned = sizeof n;
      return 0;
    }
    case IOCTL_VIDEO_QUERY_AVAIL_MODES: {
      size_t bytes = cfg.modes.size() * sizeof(VIDEO_MODE_INFORMATION);
      if (!needOut(bytes) || bytes == 0) return ERR_BUFFER_TOO_SMALL;
      std::memcpy(out, cfg.modes.data(), bytes);
      *returned = uint32_t(bytes);
      return 0;
    }
    case IOCTL_VIDEO_SET_CURRENT_MODE: {
      if (!needIn(4)) return ERR_INVALID_PARAMETER;
      uint32_t index;
      std::memcpy(&index, in, 4);
      for (auto& m : cfg.modes) {
        // An entry with Length 0 cannot be selected even if its index matches. The mode already
        // set stays when none fits.
        if (m.Length != 0 && m.ModeIndex == index) {
          mode = int(index);
          return 0;
        }
      }
      return ERR_INVALID_PARAMETER;
    }
    case IOCTL_VIDEO_RESET_DEVICE:
      mode = -1;
      return 0;
    case IOCTL_VIDEO_SET_COLOR_REGISTERS: {
      if (!needIn(4)) return ERR_INVALID_PARAMETER;
      auto* clut = static_cast<const VIDEO_CLUT*>(in);
      uint32_t n = clut->NumEntries, first = clut->FirstEntry;
      // The input is a 4-byte header and n entries of 4 bytes, so a full table takes 1028 bytes. A
      // run may end at entry 255 but not beyond: first = 250 allows n up to 6.
      if (n == 0 || first + n > 256 || inSize < 4 + 4 * n) return ERR_INVALID_PARAMETER;
      auto* e = static_cast<const uint8_t*>(in) + 4;
      for (uint32_t i = 0; i < n; ++i, e += 4)
        dac[first + i] = uint32_t(e[0]) << 16 | uint32_t(e[1]) << 8 | e[2];
      return 0;
    }
    case IOCTL_VIDEO_QUERY_PUBLIC_ACCESS_RANGES: {
      if (!needOut(sizeof(VIDEO_PUBLIC_ACCESS_RANGES))) return ERR_BUFFER_TOO_SMALL;
      VIDEO_PUBLIC_ACCESS_RANGES r{0, 0, regs.get()};
      std::memcpy(out, &r, sizeof r);
      mapped = true;
      *returned = sizeof r;
      return 0;
    }
    case IOCTL_VIDEO_FREE_PUBLIC_ACCESS_RANGES: {
      if (!needIn(sizeof(VIDEO_PUBLIC_ACCESS_RANGES))) return ERR_INVALID_PARAMETER;
      VIDEO_PUBLIC_ACCESS_RANGES r;
      std::memcpy(&r, in, sizeof r);
      if (!mapped || r.VirtualAddress != regs.get()) return ERR_INVALID_PARAMETER;
      if (cfg.keepMappingOnFree) return ERR_BAD_STATE;
      mapped = false;
      return 0;
    }
    case IOCTL_QX_QUEUE_SETUP:
      return queueSetup(out, outSize, returned);
    case IOCTL_QX_QUEUE_RELEASE:
      return queueRelease(in, inSize);
    case IOCTL_QX_BOARD_INFO: {
      if (!needOut(sizeof(BoardInfo))) return ERR_BUFFER_TOO_SMALL;
      const KindInfo& k = kindInfo(cfg.kind);
      BoardInfo info{{k.model, 0x0100, 256 * tileW * 128 * 4 / 1024, k.boardId,
                      BOARD_INFO_TEXBLEND}};
      std::memcpy(out, &info, sizeof info);
      *returned = sizeof info;
      return 0;
    }
    case IOCTL_QX_MAP_CLIENT_BUFFER: {
      if (!needIn(4) || !needOut(sizeof(void*))) return ERR_INVALID_PARAMETER;
      uint32_t word;
      std::memcpy(&word, in, 4);
      if (word != 0xFFFFFFFFu) return ERR_INVALID_PARAMETER;
      // The lock keeps queueRelease() from clearing dma between the test and the use. The pointer
      // given out lies inside the queue's buffer and dies with it.
      std::lock_guard lock(queueMutex);
      if (!queueExists) return ERR_BAD_STATE;
      void* staging = dma + DMA_GL_STAGING;
      std::memcpy(out, &staging, sizeof staging);
      *returned = sizeof staging;
      return 0;
    }
    case IOCTL_QX_QUEUE_START: {
      std::lock_guard lock(queueMutex);
      if (!queueExists) return ERR_BAD_STATE;
      if (!thread.joinable() && !cfg.synchronous) startThread();
      return 0;
    }
    case IOCTL_QX_QUEUE_WAIT:
      if (!needOut(4)) return ERR_BUFFER_TOO_SMALL;
      *returned = 4;
      return queueWait();
    case IOCTL_QX_STORE_SURFACE_LAYOUT:
      // The size must match exactly because the stored block is replaced whole; the depth region
      // is then derived from the new bytes.
      if (in == nullptr || inSize != SURFACE_LAYOUT_BYTES) return ERR_INVALID_PARAMETER;
      std::memcpy(layout.data(), in, SURFACE_LAYOUT_BYTES);
      storeDepthRegion();
      return 0;
    case IOCTL_QX_FETCH_SURFACE_LAYOUT:
      if (!needOut(SURFACE_LAYOUT_BYTES)) return ERR_BUFFER_TOO_SMALL;
      if (cfg.failLayoutFetch) return ERR_NOT_SUPPORTED;
      std::memcpy(out, layout.data(), SURFACE_LAYOUT_BYTES);
      *returned = SURFACE_LAYOUT_BYTES;
      return 0;
    default:
      return ERR_NOT_SUPPORTED;
  }
}

// Takes the depth region from the low 13 bits of one layout word, 0 meaning none: 0x2005 gives
// region 5, 0x2000 gives -1. The old region's entry is erased before the new one is set; the other
// way round, storing the same region again would lose its entry.
void Board::State::storeDepthRegion() {
  uint32_t word;
  std::memcpy(&word, layout.data() + SURFACE_LAYOUT_DEPTH_WORD, sizeof word);
  const int region = (word & 0x1FFF) ? int(word & 0x1FFF) : -1;
  std::lock_guard lock(memMutex);
  if (depthRegion >= 0) regionBytes.erase(uint32_t(depthRegion));
  depthRegion = region;
  if (region >= 0) regionBytes[uint32_t(region)] = 4;
}

uint32_t Board::State::queueSetup(void* out, uint32_t outSize, uint32_t* returned) {
  if (out == nullptr || outSize < sizeof(QueueSetupBlock)) return ERR_BUFFER_TOO_SMALL;
  uint32_t h = queueHalfSize(cfg.dmaSize);
  if (cfg.dmaSize < DMA_QUEUE || h == 0) return ERR_BAD_STATE;
  std::lock_guard lock(queueMutex);
  if (queueExists) return ERR_BAD_STATE;
  BusSpace::Mapping d = bus.allocate(cfg.dmaSize);
  BusSpace::Mapping c = bus.allocate(sizeof(QueueControlBlock));
  dma = static_cast<std::byte*>(d.host);
  dmaBus = d.bus;
  cb = static_cast<QueueControlBlock*>(c.host);
  cbBus = c.bus;
  store(cb->pingBus, cbBus + uint32_t(offsetof(QueueControlBlock, ping)));
  halfSize = h;
  for (int i = 0; i < 2; ++i) {
    // The halves lie back to back from DMA_QUEUE, the second h bytes after the first. halfStart
    // and halfEngine name the same place, as a host address and as an engine offset, so they must
    // move together.
    halfStart[i] = reinterpret_cast<uintptr_t>(dma) + DMA_QUEUE + i * h;
    halfEngine[i] = engineOffset(dmaBus + DMA_QUEUE + i * h);
    runPos[i] = halfStart[i];
    closed[i] = false;
  }
  lastHalf = 0;
  mayWriteLow = false;
  consumedAny = false;
  // Kept as well as returned: queueRelease() compares the caller's block with this copy.
  setup = QueueSetupBlock{1, dma, dmaBus, cfg.dmaSize, cb, 0};
  queueExists = true;
  if (cfg.synchronous) {
    stop = false;
    owedPing = false;
    protectControlBlock(true);
  }
  std::memcpy(out, &setup, sizeof setup);
  *returned = sizeof setup;
  return 0;
}

uint32_t Board::State::queueRelease(const void* in, uint32_t inSize) {
  if (in == nullptr || inSize < sizeof(QueueSetupBlock)) return ERR_INVALID_PARAMETER;
  QueueSetupBlock b;
  std::memcpy(&b, in, sizeof b);
  std::lock_guard lock(queueMutex);
  if (!queueExists || b.dmaVirtual != setup.dmaVirtual || b.dmaBus != setup.dmaBus ||
      b.dmaSize != setup.dmaSize || b.controlBlock != setup.controlBlock)
    return ERR_INVALID_PARAMETER;
  // The thread must end before the memory goes: release() frees the host buffers that dma and cb
  // point into. Clearing cb also tells watchdog() that there is no queue to print.
  stopThread();
  if (cfg.synchronous) protectControlBlock(false);
  bus.release(dmaBus);
  bus.release(cbBus);
  dma = nullptr;
  cb = nullptr;
  queueExists = false;
  return 0;
}

// The driver's wait on the board's wake-up, as on an event the board sets: it
// returns at the first wake-up after this thread's last return from it (at once
// when one came meanwhile, so that a wake-up between the driver's last look and
// this call is not lost), or after a millisecond.
uint32_t Board::State::queueWait() {
  // Kept per calling thread but shared by all boards, so seenBoard records whose wake count
  // seenWakes is. The first call for a different board skips the wait, as it has no earlier count
  // to compare.
  thread_local uint64_t seenBoard = 0, seenWakes = 0;
  std::unique_lock lock(waitMutex);
  // The driver calls this on every pass of a wait; a run of calls that sees the
  // board make no progress for too long is a hang.
  auto now = Clock::now();
  uint64_t p = progress.load();
  // The run restarts on progress or after a gap of more than 100 ms between calls: calls 1 ms
  // apart add up towards the limit, while a driver that was away for 150 ms starts afresh.
  if (p != waitSeen || now - lastWait > std::chrono::milliseconds(100)) {
    waitSeen = p;
    waitRunStart = now;
  }
  lastWait = now;
  if (now - waitRunStart > std::chrono::seconds(cfg.watchdogSeconds))
    watchdog("the driver has waited through the queue wait control without progress");
  lock.unlock();
  wakeBoard();
  lock.lock();
  if (seenBoard == serial) {
    // waiters goes up before the predicate reads wakes, while signal() raises wakes before it
    // reads waiters. So either the waiter sees the new count or signal() sees the waiter and
    // notifies.
    ++waiters;
    waitCv.wait_for(lock, std::chrono::milliseconds(1), [&] { return wakes.load() != seenWakes; });
    --waiters;
  }
  seenBoard = serial;
  seenWakes = wakes.load();
  return 0;
}

void Board::State::signal() {
  progress.fetch_add(1);
  wakes.fetch_add(1);
  // Taking and dropping waitMutex waits out a thread that has tested its predicate but is not yet
  // asleep; without it the notification could fall in that gap. With no waiters the mutex is not
  // touched.
  if (waiters.load() != 0) {
    { std::lock_guard lock(waitMutex); }
    waitCv.notify_all();
  }
}

void Board::State::watchdog(const char* what) {
  if (cb) {
    std::fprintf(stderr,
                 "board watchdog: %s for more than %u s; control block: ping 0x%08X "
                 "pingBus 0x%08X end %p submit 0x%08X pending %u mayWrite %u swapped %u; "
                 "engine words %u %u, status 0x%08X\n",
                 what, cfg.watchdogSeconds, load(cb->ping), load(cb->pingBus),
                 reinterpret_cast<void*>(load(cb->endPointer)), load(cb->submit),
                 load(cb->pending), load(cb->mayWrite), load(cb->swapped),
                 load(reg(REG_ENGINE_WORDS + halfEngine[0])),
                 load(reg(REG_ENGINE_WORDS + halfEngine[1])), load(reg(REG_ENGINE_STATUS)));
  } else {
    std::fprintf(stderr, "board watchdog: %s for more than %u s; no queue is set up\n", what,
                 cfg.watchdogSeconds);
  }
  std::fflush(stderr);
  std::abort();
}

void* Board::busToHost(uint32_t bus, size_t bytes) { return s_->bus.toHost(bus, bytes); }

// Returns a copy made under the lock, so the caller can walk it while the board goes on logging.
std::vector<Packet> Board::packets() {
  std::lock_guard lock(s_->logMutex);
  return s_->packets;
}
unsigned Board::handoffs() {
  std::lock_guard lock(s_->logMutex);
  return s_->handoffs;
}
unsigned Board::swaps() {
  std::lock_guard lock(s_->logMutex);
  return s_->swaps;
}
std::vector<std::string> Board::errors() {
  std::lock_guard lock(s_->logMutex);
  return s_->errors;
}
std::vector<std::string> Board::unparsed() {
  std::lock_guard lock(s_->logMutex);
  return s_->unparsed;
}
void Board::clearLog() {
  std::lock_guard lock(s_->logMutex);
  s_->packets.clear();
  s_->errors.clear();
  s_->unparsed.clear();
  s_->handoffs = s_->swaps = 0;
}

bool Board::idle() {
  std::lock_guard lock(s_->queueMutex);
  if (!s_->queueExists) return true;
  // The board raises running before it takes a submission: read the submission first,
  // so that one taken meanwhile is seen running.
  return !s_->newSubmission() && !s_->running.load();
}

void Board::waitIdle() {
  State& s = *s_;
  s.wakeBoard();
  // Short waits end sooner polling than through a wake-up.
  const auto until = Clock::now() + std::chrono::microseconds(100);
  while (Clock::now() < until) {
    if (idle()) return;
    std::this_thread::yield();
  }
  for (;;) {
    // Progress is read before the idle test: a signal() that comes after the read changes the
    // count, so the wait below ends at once instead of sleeping through it. The 1 ms limit covers
    // a board that goes idle without a signal.
    uint64_t p = s.progress.load();
    if (idle()) return;
    std::unique_lock lock(s.waitMutex);
    ++s.waiters;
    s.waitCv.wait_for(lock, std::chrono::milliseconds(1), [&] { return s.progress.load() != p; });
    --s.waiters;
  }
}

// With on set, returns once the board thread is parked, or when there is no thread or it is
// stopping, so it does not hang on a synchronous board. With on clear, it does not wait for the
// thread to resume.
void Board::hold(bool on) {
  State& s = *s_;
  {
    std::lock_guard lock(s.boardMutex);
    s.held = on;
  }
  s.boardCv.notify_all();
  if (!on) return;
  std::unique_lock lock(s.boardMutex);
  s.boardCv.wait(lock, [&] { return s.parked.load() || !s.thread.joinable() || s.stop.load(); });
}

uint32_t* Board::registers() { return s_->regs.get(); }
int Board::currentMode() { return s_->mode; }
uint32_t Board::dacEntry(unsigned i) { return i < 256 ? s_->dac[i] : 0; }

}  // namespace board
