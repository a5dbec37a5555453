// The board's state, shared by the miniport side and the board thread.
#pragma once
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "board/board.h"
#include "bus.h"
#include "compiled.h"
#include "hw/qxioctl.h"
#include "packet.h"

namespace board {

template <class T>
T load(T& word) {
  return std::atomic_ref<T>(word).load();
}
template <class T>
void store(T& word, T value) {
  std::atomic_ref<T>(word).store(value);
}

using Clock = std::chrono::steady_clock;

struct Board::State {
  explicit State(Config c);

  Config cfg;
  unsigned tileW;
  unsigned tileShift;  // tileW = 1 << tileShift
  std::unique_ptr<uint32_t[]> regs;
  uint32_t& reg(uint32_t offset) { return regs[offset / 4]; }

  // Miniport.
  bool mapped = false;
  std::atomic<int> mode{-1};
  std::array<uint32_t, 256> dac{};
  std::array<uint8_t, qxhw::SURFACE_LAYOUT_BYTES> layout{};
  std::mutex faultMutex;
  std::map<uint32_t, unsigned> faults;  // code -> calls left before the failing one
  BusSpace bus;

  uint32_t dispatch(uint32_t code, void* in, uint32_t inSize, void* out, uint32_t outSize,
                    uint32_t* returned);
  bool injectedFault(uint32_t code);
  uint32_t queueSetup(void* out, uint32_t outSize, uint32_t* returned);
  uint32_t queueRelease(const void* in, uint32_t inSize);
  uint32_t queueWait();

  // Queue: set up by IOCTL_QX_QUEUE_SETUP, owned by the miniport side; the board
  // thread runs between queue start and release.
  std::mutex queueMutex;  // queue creation and teardown
  bool queueExists = false;
  qxhw::QueueSetupBlock setup{};
  uint32_t dmaBus = 0, cbBus = 0;
  std::byte* dma = nullptr;
  qxhw::QueueControlBlock* cb = nullptr;
  uint32_t halfSize = 0;
  uintptr_t halfStart[2] = {};
  uint32_t halfEngine[2] = {};  // engine offsets
  std::thread thread;
  std::atomic<bool> stop{false};

  // Board thread only.
  uintptr_t runPos[2] = {};
  // The words of the run in progress, fetched from the queue half before they run.
  std::vector<uint32_t> fetched;
  uintptr_t fetchDelta = 0;
  const uint32_t* fetchedAt(uintptr_t queueAddress) const {
    return reinterpret_cast<const uint32_t*>(queueAddress + fetchDelta);
  }
  bool closed[2] = {};  // a hand-off ended the half, or the miniport took it
  int lastHalf = 0;     // the driver starts in the first half
  bool mayWriteLow = false;
  std::atomic<bool> running{false};
  std::atomic<bool> consumedAny{false};
  std::atomic<uint32_t> lastSubmit{0};
  std::atomic<uintptr_t> lastEnd{0};

  void startThread();
  void stopThread();
  void boardLoop();
  int namedHalf(uint32_t submit) const;
  bool readSubmission(uint32_t& submit, uintptr_t& end) const;
  bool isNew(uint32_t submit, uintptr_t end) const;
  bool newSubmission() const;
  void takeSubmission(bool newRound);
  void runSubmission(bool newRound, bool mayTake);
  void lowerMayWrite();
  void raiseMayWrite();
  bool runHalf(int h, uintptr_t end, bool toHandoff);
  void runEngine(int h, uintptr_t end, bool toHandoff, bool mayTake = false);
  bool isPing(const PacketLayout& p, const uint32_t* w) const;
  bool handoffAt(const uint32_t* w, uintptr_t limit) const;
  void handoff(int h, const uint32_t* w, uintptr_t at, uintptr_t end);
  // Synchronous boards (sync.cpp): the control block read-only to the driver, and
  // what runs after each of its stores; a hand-off's ping owed until the driver arms.
  bool owedPing = false;
  void protectControlBlock(bool on);
  void syncRun();
  void execute(const PacketLayout& p, const uint32_t* w);
  size_t executeRun(const PacketLayout& p, const uint32_t* w, size_t avail, unsigned half);
  bool copyThroughTransfer(const uint32_t* from, const uint32_t* to, uint32_t fromSurface, uint32_t toSurface);
  [[noreturn]] void watchdog(const char* what);

  // The board thread's naps, and the test hold that parks it before its next look.
  std::mutex boardMutex;
  std::condition_variable boardCv;
  std::atomic<bool> napping{false}, held{false}, parked{false};
  void idleWait(Clock::time_point lastWork);
  void parkIfHeld();
  void wakeBoard();

  // Waits: the board signals progress and wakes whoever waits for it.
  std::mutex waitMutex;
  std::condition_variable waitCv;
  std::atomic<uint64_t> progress{0};
  std::atomic<uint64_t> wakes{0};  // signals, for the driver's waits
  std::atomic<unsigned> waiters{0};
  const uint64_t serial = newSerial();  // tells boards apart in a thread's last wait
  static uint64_t newSerial() {
    static std::atomic<uint64_t> last{0};
    return last.fetch_add(1) + 1;
  }
  void signal();
  Clock::time_point waitRunStart{}, lastWait{};
  uint64_t waitSeen = ~uint64_t(0);

  // Board memory and the pixel unit (board thread, or tests under memMutex).
  std::mutex memMutex;
  std::unique_ptr<uint32_t[]> mem;
  std::vector<uint8_t> transferMemory;
  std::map<uint32_t, unsigned> regionBytes;
  // The depth buffer's region as the stored surface layout names it, -1 for none:
  // its transfers move 32-bit pixels.
  int depthRegion = -1;
  void storeDepthRegion();
  // The slot registers as last read, and the tables built from them: per region
  // word & 0x7FFF an index into regionTiles (-1 none), there per 128-pixel tile
  // (ty * 64 + tx) its physical tile (-1 none); a reserved region's one tile.
  std::array<uint32_t, 256> slotCopy{};
  bool slotsValid = false;
  std::unique_ptr<int16_t[]> regionIndex;  // 0x8000 entries
  std::vector<std::array<int16_t, 64 * 64>> regionTiles;
  std::unique_ptr<int16_t[]> reservedTile;  // 0x8000 entries
  uint32_t cachedKey = ~0u;
  int cachedTile = -1;
  uint32_t lane[8][2] = {};
  uint32_t itemReg[4] = {};  // as the last packet or item loaded them alike in every lane
  // Per lane: the item registers, and pr0 and pr1 as four signed channels (lane holds
  // them packed).
  uint32_t laneItem[8][4] = {};
  bool itemVaries[4] = {};  // laneItem differs between lanes: code 3 loaded it last
  struct Channels {
    int32_t c[4];
  };
  Channels laneCh[8][2] = {};
  Board::Diagnostics diag;
  uint32_t pattern[8] = {};
  uint32_t clipMin = 0x80008000u, clipMax = 0x7FFF7FFFu, writeMask = ~0u;
  uint64_t dropped = 0;
  std::atomic<uint64_t> outsideItems{0};  // items wholly outside the tile space
  int droppedX = 0, droppedY = 0;
  uint32_t droppedSurface = 0;
  PixelUnitPtr pixel;  // the compiled pixel unit, made at the first packet that needs it
  bool pixelActive = false;  // it runs the current packet's blocks

  void loadSlots();
  uint32_t* cell(uint32_t surface, int x, int y);
  uint32_t readCell(uint32_t surface, int x, int y);
  void writeCell(uint32_t surface, int x, int y, uint32_t v);
  unsigned pixelBytes(uint32_t surface);
  struct Program;
  void runBlock(const Program& prog, int bx, int by, unsigned covered);
  void interpretBlock(const Program& prog, int bx, int by, unsigned covered);
  void loadItemRegisters(uint32_t r, uint32_t v);
  struct Interp;
  void runInterpolated(const Program& prog, const Interp& in, int bx, int by, unsigned covered);
  // The pixels a packet's items may cover, [x0, x1) x [y0, y1): the tile space for a
  // program bounded by it, the clip box for one that gates every instruction on it.
  struct ItemBounds {
    bool tileSpace = false, clip = false;
    int64_t x0 = -(int64_t(1) << 40), y0 = -(int64_t(1) << 40), x1 = int64_t(1) << 40, y1 = int64_t(1) << 40;
    void limit(int64_t l, int64_t t, int64_t r, int64_t b);
    bool holds(int64_t X, int64_t Y) const { return X >= x0 && X < x1 && Y >= y0 && Y < y1; }
    // The lanes of block (bx, by) within the bounds: all of them but in a block across
    // an edge of the bounds.
    unsigned lanes(int64_t bx, int64_t by) const {
      return bx >= x0 && bx + 4 <= x1 && by >= y0 && by + 2 <= y1 ? 0xFF : edgeLanes(bx, by);
    }
    unsigned edgeLanes(int64_t bx, int64_t by) const;
  };
  ItemBounds itemBounds(const Program& prog, bool tileSpaceOnly) const;
  void glItem(const Program& prog, Interp& in, const uint32_t* c, const ItemBounds& bounds);
  bool fastMove(const Program& prog, int x0, int y0, int x1, int y1);
  void copySurface(uint32_t ds, uint32_t ss, int x0, int y0, int x1, int y1);
  bool gatedMoves(const Program& prog);
  void gatedPixel(const Program& prog, int x, int y);
  void gatedRect(const Program& prog, int x0, int y0, int x1, int y1);
  void transfer(const PacketLayout& p, const uint32_t* w, const uint32_t* item);

  // Board workers: large fills and transfers go a tile at a time on them. A job
  // calls f(i) once for each i in [0, n), the board thread taking part.
  struct Workers;
  struct WorkersDeleter {
    void operator()(Workers* w) const;
  };
  std::unique_ptr<Workers, WorkersDeleter> workers;
  void parallel(int n, const std::function<void(int)>& f);

  // Log.
  std::mutex logMutex;
  std::vector<Packet> packets;
  unsigned handoffs = 0, swaps = 0;
  std::vector<std::string> errors, unparsed;
  void logError(std::string s);
  std::string describe(int h, uintptr_t at, const uint32_t* w, size_t words);
};

// A register's two views: four signed channels, and the packed word (each channel's
// low byte).
inline uint32_t packChannels(const Board::State::Channels& v) {
  return uint32_t(v.c[0] & 0xFF) | uint32_t(v.c[1] & 0xFF) << 8 | uint32_t(v.c[2] & 0xFF) << 16 |
         uint32_t(v.c[3] & 0xFF) << 24;
}
inline Board::State::Channels unpackChannels(uint32_t w) {
  return {{int32_t(w & 0xFF), int32_t((w >> 8) & 0xFF), int32_t((w >> 16) & 0xFF), int32_t(w >> 24)}};
}

}  // namespace board
