// Stand-in for the board and its video miniport: answers the miniport's device
// I/O controls and runs the command queue on a thread of its own, as the board's
// command processor would.
//
// Queue: the board polls the control block (every word through std::atomic_ref).
// When pending is 1 with a submission it has not taken yet it lowers may-write,
// re-checks pending (the driver lowers it before it reads may-write), runs the
// packets of the named half from where that half stopped up to the end pointer,
// and raises may-write again. A board-to-host transfer onto the ping word is the
// hand-off: the board waits until everything before it has run and the driver has
// armed the ping word, writes 0 there and starts that half again from its start.
// The first submission in a half after a submission in the other half also starts
// that half from its start (the driver has switched halves).
//
// Bus space: host memory that the board reaches by 32-bit bus addresses (the DMA
// buffer and the control block), 4 KB aligned from 0x01000000, with a free page
// between ranges.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ddi/video.h"
#include "engine/miniport.h"

namespace board {

enum class BoardKind { Maker, OemA1, OemA2 };

// Always: the miniport takes every submitted half that does not end in a hand-off.
enum class SwapPolicy { Never, Always };

// 640x480, 800x600, 1024x768 and 1280x1024, each at 8 and at 32 bits per pixel, 60 Hz.
std::vector<VIDEO_MODE_INFORMATION> defaultModes();

struct Config {
  BoardKind kind = BoardKind::Maker;
  std::vector<VIDEO_MODE_INFORMATION> modes = defaultModes();
  uint32_t dmaSize = 0xC000 + 2 * 0x10000;
  SwapPolicy swap = SwapPolicy::Never;
  unsigned watchdogSeconds = 10;
  bool keepMappingOnFree = false;  // FREE_PUBLIC_ACCESS_RANGES fails: the mapping stays
  bool failLayoutFetch = false;    // fetch surface layout fails instead of giving zeros
  bool logPackets = true;          // keep every packet for packets()
};

// Board information words, per kind:
//   word 0: model (0x350 maker, 0xA1, 0xA2); word 1: revision 0x0100;
//   word 2: board memory in KB; word 3: board id (1 maker, 7 OEM);
//   word 4: capability bits, bit 2 the texture-blend pass.
// Register 0x80004 bits 16-17: 0 for 128-pixel tiles (maker, OEM A1),
// 1 for 256-pixel tiles (OEM A2).
constexpr uint32_t BOARD_ID_MAKER = 1;
unsigned tileWidth(BoardKind kind);

// Error codes of ioctl().
constexpr uint32_t ERR_INVALID_PARAMETER = 87;
constexpr uint32_t ERR_BUFFER_TOO_SMALL = 122;
constexpr uint32_t ERR_NOT_SUPPORTED = 50;
constexpr uint32_t ERR_BAD_STATE = 21;  // e.g. no queue, mapping kept
constexpr uint32_t ERR_INJECTED = 31;

struct Packet {
  std::vector<uint32_t> words;
  unsigned half;  // 0 or 1
};

class Board : public engine::Miniport {
 public:
  explicit Board(Config config = {});
  ~Board() override;
  Board(const Board&) = delete;
  Board& operator=(const Board&) = delete;

  uint32_t ioctl(uint32_t code, void* in, uint32_t inSize, void* out, uint32_t outSize,
                 uint32_t* returned) override;

  // The nth call of code from now on (1 = the next one) fails once.
  void failIoctl(uint32_t code, unsigned nth);

  // Host address of [bus, bus + bytes), or null when that is not inside one range.
  void* busToHost(uint32_t bus, size_t bytes);

  // Test access. The log holds every parsed packet but hand-offs, in execution order.
  std::vector<Packet> packets();
  unsigned handoffs();
  unsigned swaps();
  std::vector<std::string> errors();    // parse errors and protocol faults
  std::vector<std::string> unparsed();  // packets whose item layout the board does not know
  void clearLog();
  bool idle();  // nothing pending that the board has not taken, nothing running
  uint32_t* registers();
  int currentMode();  // mode index of the last SET_CURRENT_MODE, -1 after reset
  uint32_t dacEntry(unsigned i);  // 0x00RRGGBB as loaded

  struct State;

 private:
  std::unique_ptr<State> s_;
};

}  // namespace board
