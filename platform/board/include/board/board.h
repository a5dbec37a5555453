// Stand-in for the board and its video miniport: answers the miniport's device
// I/O controls and runs the command queue on a thread of its own, as the board's
// command processor would.
//
// Queue: the board thread reads the control block (every word through
// std::atomic_ref) and keeps, per half, a run position and whether the half is
// closed (a hand-off ended it, or the miniport took it). It starts in the first
// half, as the driver does, with nothing taken.
//  1. Look: the ping word first, then the submit word and end pointer. The driver
//     stores the end pointer before the submit word, so the first submission in a
//     new half passes through a pair of the old half's word and an end pointer in
//     the new half, for as long as the driver is held up between the two stores
//     (pending says nothing then: a flush inside a reservation leaves it 1). Such a
//     pair, an end pointer past the start of the half the word does not name, is no
//     submission yet; any other pair whose end pointer is not in its half is a
//     protocol fault, logged. A pair that differs from the last one taken is a new
//     submission. An armed ping with the
//     same pair and the last half closed is a missed round: the driver went
//     through a whole round of the other half unseen and came back to the same end
//     pointer (it arms only after it submitted the hand-off, so reading the ping
//     first never mistakes a fresh submission for one). Else the board polls for a
//     while after its last work, then naps in short steps; the wait control and
//     the test controls wake it.
//  2. Take (when the miniport takes halves, a submission seen with pending 0 is
//     first given up to 5 ms for pending to rise): the busy bit goes up and
//     may-write down; pending read now says whether
//     the driver is writing (it lowers pending before it reads may-write). The
//     pair is read again as in 1; caught between the driver's next two stores, it
//     is left for a later look.
//     - In the other half than the last: the old half, unless closed, first runs to
//       its hand-off (the driver switched after one the board never saw submitted);
//       the new half starts from its start.
//     - In the last half, closed (or a missed round): the other half runs from its
//       start to its hand-off, then this half starts from its start again.
//     Then the half runs from its run position to the end pointer.
//  3. Run: the engine word of the half goes to 1 while the words are fetched, then
//     to 0; from then on the run works on its copy. May-write rises at once, and the
//     driver writes on while the board draws, unless the miniport may still take
//     the half (it takes halves, and pending was 1): then may-write stays low until
//     the run ends and, when no hand-off ended it and may-write never rose, the
//     half is closed and swapped set to 1 before may-write rises.
//  4. Hand-off: a board-to-host transfer onto the ping word. The board writes 0
//     there once the driver has armed the word (low byte unlike high byte); while it
//     waits for the arm may-write is high, so that a driver that needs may-write on
//     its way to the arm can go on. The half is closed and starts again from its
//     start. Every packet is run once, in order; nothing is run again.
//  5. The busy bit drops after the last packet of the submission has run, and
//     every waiter of the wait control is woken.
//
// Synchronous (Config::synchronous, for runs that must not depend on timing): there is
// no board thread. The control block's page is read-only to the driver; each store
// into it faults, runs once with the page open (single-stepped), and then, still on the
// driver's thread, the board looks as in 1 and takes and runs every submission it
// finds, to the end. A hand-off met before the driver has armed the ping pings at the
// driver's arm. So whatever the driver reads of the control block and the registers,
// the board has already done all that was submitted; no wait of the driver's spins.
//
// Board memory: 256 physical tiles of (tile width x 128) 32-bit cells. Slot
// register i (board base + 0xC0000 + 4i) maps physical tile i: bits 0-14 the
// region word & 0x7FFF, bits 15-20 tile x in 128-pixel units, bits 21-26 tile y;
// 0x7FFF is empty. A surface word names a region (bits 0-12); a reserved region
// (bit 14) wraps onto its one tile: pixel (x, y) is cell (x mod tile width,
// y mod 128). Bit 15 selects the second plane. A cell holds the first plane in bits
// 0-23 and the second plane in bits 24-31: a first-plane write keeps bits 24-31 and
// a first-plane read does not see them; a second-plane read gives the byte copied
// into bytes 0-2, a second-plane write stores byte 0. A cell with no slot reads 0
// and drops writes (logged). When two slots name one place, the first one wins.
//
// Coordinates: corner words carry y in bits 31-16 and x in bits 15-0, signed, in
// 1/8 pixel. Pixel (X, Y) is sampled at (8X, 8Y), top-left rule: rectangle, glyph
// and transfer right and bottom edges and the clip maximum are exclusive.
//
// Pixel unit: a packet's program runs for each 4 x 2 block (x mod 4, y mod 2) that
// an item touches, once per lane; each of the 8 lanes keeps QXU_pr0 and QXU_pr1
// across fragments, items and packets, as do the pattern, clip and write-mask
// registers. Every lane of a touched block runs register writes; only covered lanes
// write surfaces. Bit 26 gates on the clip box, bit 22 (24 inverted) on bit (X & 15)
// of half-word (Y & 15) of the item mask (header bit 7: an 8-word block first in
// every item, any drawing class) or else the pattern register (header bit 6).
//
// Item registers hold a value per lane: source code 1 (the per-packet words, in
// register order) and code 2 load every lane alike, code 3 is evaluated in every
// lane of a touched block at its sample (8X, 8Y), covered or not, code 0 keeps each
// lane's value. Item words: the mask block, then per register in register order one
// word (code 2) or its code-3 words (class 0 one; class 1 two; class 2 two for rgb0
// and rgb1, three for z0 and z1; class 3 three), then the coordinates. Items run in
// order; a packet may have 0 items. Code 3 in classes 4, 5, 9 and 10 is unparsed.
//
// Interpolation (board/plane.h, the one formula): plane coefficients in 64-bit
// integers from the item's corners, evaluated at (8X, 8Y), rounded half up and
// clamped, extrapolated lanes too: rgb0 and rgb1 per 8-bit channel to 0..255, z0
// and z1 as one unsigned value to 0..0xFFFFFFFF. Lines along the major axis; class 3
// through its first three corners (on one line: the first corner's value).
//
// Classes, corners in 1/8 pixel:
//  - 0 points: one corner; the pixel ((x + 7) >> 3, (y + 7) >> 3).
//  - 1 thin lines: start, end. x-major when abs(dx) >= abs(dy); one pixel per major
//    column (row) whose sample lies from the start, included, towards the end,
//    excluded, whichever way the segment runs: the one nearest the line, ties to the
//    smaller.
//  - 2 wide lines: start, end, half-width h. Class 1's major columns; in each the
//    samples in [line - h, line + h). The third z word is the value at minor offset
//    h: z = v0 + t (v1 - v0) + (abs(d) / h) (v2 - v1), flat across for depth, a ramp
//    to the edges for coverage.
//  - 3 areas: four corners of a convex quadrilateral, top-left rule (a sample on an
//    edge is inside when the edge runs right or up). The order (l, t), (r, t), (r, b),
//    (l, b) has positive area; area <= 0 draws nothing. Zero and negative areas and
//    quadrilaterals that turn back are counted (diagnostics()), not logged. A corner
//    given twice makes no edge.
//  - 9 2-D lines: start and end in whole pixels, up to the end, excluded.
//  - 10 glyphs: left-centre, right-centre and half-height.
//
// Arithmetic: registers hold four signed channels. Logic operations, the shift and
// surface stores use the packed word (each channel & 0xFF; stores wrap); 0x0F
// shifts the whole 32-bit word left by one. ADD and SUB act per channel, unclamped
// in registers; MUL gives round(a x b / 255) per channel; ADDC adds per channel and
// its carry (sum > 255) sets that channel's condition. A z-register operand of ADD,
// SUB, MUL and ADDC gives its byte 0 to every channel. QXU_ones is 0xFFFFFFFF.
// Comparisons (both forms) compare bits 0-23 of both operands, unsigned, set every
// channel of the condition alike, replacing it or ANDing into it (bit 20) in every
// lane whatever bit 27 says, and store A into D where the new condition holds.
// The condition is per lane and channel, true at the start of every lane's run;
// bit 27 limits a word to the channels whose condition holds. Header bit 8 loads a
// persistent write mask; bit 25 on a surface store keeps the old bits outside it.
// Items are bounded before they run: coordinates (a glyph's centre plus or minus
// its half-height word, in 64 bits) within the corner range; for a program that
// writes no lane register and names no reserved region, also within the tile space
// (0 to 64 tiles of 128 pixels each way), outside of which every read gives 0 and
// every write is dropped. Such an item wholly outside draws nothing and is counted
// (itemsOutside); the others run every block they touch, for its register writes.
// An item of a program whose every instruction gates on the clip box covers only its
// pixels within the clip box (as a program bounded by the tile space does within the
// tile space), and touches only the blocks of those: no block outside is walked.
// A dropped write is logged as the lowest (block, lane, instruction) that made one.
// The lane interpreter is the reference; the compiled executor (compiledPixelUnit)
// leaves the same memory, lane registers and log for every class and program, on
// several threads when blocks of different screen tiles cannot meet (see
// src/compiled.h).
//
// Transfers (classes 4 and 5) move rectangles between board memory and host or
// board transfer memory (byte address = word address x 4, below 0x40000) at the
// region's pixel size: reserved regions 4 bytes, others the current mode's (1, 2
// or 4 bytes; 2-byte pixels are 5-5-5 spread to 8-8-8 on the board), unless
// setRegionPixelBytes says otherwise; the depth buffer's region, as the stored surface
// layout names it, moves 4 bytes a pixel in every mode.
// Rows in memory are (width + skip) pixels apart; the skip word is signed: -width
// gives every row the same memory row, below that the rows go back through memory.
// Where rows share memory, a board-to-memory transfer leaves each word as the last
// row (top to bottom) to reach it wrote it. Memory below address 0 is not mapped.
//
// Bus space: host memory that the board reaches by 32-bit bus addresses (the DMA
// buffer and the control block), 4 KB aligned from 0x01000000, with a free page
// between ranges.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ddi/video.h"
#include "engine/miniport.h"
#include "hw/qxdac.h"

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
  bool fastPaths = true;           // plain colour and surface moves skip the interpreter
  bool compiledPixelUnit = true;   // false: every block through the reference interpreter
  unsigned pixelThreads = 0;       // threads that may run one packet, 0: up to 8
  unsigned pixelParallelBlocks = 2048;  // packets of fewer blocks run on one thread
  // No board thread: every store of the driver's into the control block runs, before
  // the driver goes on, what it submitted (see Synchronous above). x86-64 only.
  bool synchronous = false;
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

// The DAC's hardware cursor as the driver loaded it (see cursor.cpp: the DAC's
// access registers trap every store, as the real DAC sees each write).
struct Cursor {
  bool enabled = false;
  int x = 0, y = 0;         // screen position of the image's top-left pixel
  uint32_t colour[3] = {};  // cursor colours 1-3, 0x00RRGGBB
  std::array<uint8_t, qxhw::CURSOR_IMAGE_BYTES> image{};
  unsigned code(unsigned px, unsigned py) const { return qxhw::cursorCode(image.data(), px, py); }
  // Draws the cursor, when enabled, over a 0x00RRGGBB image (stride in pixels).
  void overlay(uint32_t* pixels, int width, int height, ptrdiff_t stride) const;
};
struct Dac;
struct DacDeleter {
  void operator()(Dac* dac) const;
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
  void waitIdle();  // until idle(), woken by the board
  // Holds the board thread back before its next look at the control block (returns
  // once it is parked there), or lets it go on.
  void hold(bool on);
  uint32_t* registers();
  int currentMode();  // mode index of the last SET_CURRENT_MODE, -1 after reset
  uint32_t dacEntry(unsigned i);  // 0x00RRGGBB as loaded
  Cursor cursor();
  uint32_t dacRegister(uint16_t address);  // last value written at a DAC control address
  uint64_t dacWrites();                    // stores to the DAC's access registers

  // Board memory through the slot registers, as a packet naming surfaceWord sees it
  // (bit 15 selects the second plane). Unmapped cells read 0 and drop writes.
  uint32_t readPixel(uint32_t surfaceWord, int x, int y);
  void writePixel(uint32_t surfaceWord, int x, int y, uint32_t value);
  // The plane of (x, y, w, h) into out, w values a row.
  void readRegion(uint32_t surfaceWord, int x, int y, int w, int h, uint32_t* out);
  // Items that lay wholly outside the tile space of the regions they name.
  uint64_t itemsOutside();
  // Items that drew nothing or broke the quadrilateral rule, since the board started.
  struct Diagnostics {
    uint64_t zeroArea = 0, negativeArea = 0, nonConvex = 0;
    uint64_t itemBlocks = 0;  // blocks run for points, lines and areas that are not rectangles
  };
  Diagnostics diagnostics();
  // Runs one program on the 4 x 2 block at (bx, by) (multiples of 4 and 2) with the
  // board's clip, write mask and lane registers, as a packet's item would.
  struct BlockRun {
    std::vector<uint32_t> instructions;  // at most 15
    std::vector<uint32_t> surfaces;      // pixmap 0, 1, ...: surface words, at most 6
    std::array<std::array<uint32_t, 4>, 8> items{};  // per lane: rgb0, rgb1, z0, z1
    unsigned covered = 0xFF;                          // bit l: lane l (x & 3 | (y & 1) << 2)
  };
  void runBlock(const BlockRun& run, int bx, int by);
  // Runs the packets in words[0, count) one after the other, as a submission of the
  // queue would (logged alike; a packet the board cannot read ends the run). Returns
  // the packets run.
  size_t runWords(const uint32_t* words, size_t count);
  void setWriteMask(uint32_t mask);

  // Pixel size of a region in host memory for transfers; 0 restores the default.
  void setRegionPixelBytes(uint32_t region, unsigned bytes);
  // Runs one packet of count words at once on the calling thread, as the board
  // thread would (hand-offs aside); false when it does not parse.
  bool runPacket(const uint32_t* words, size_t count);
  // The lane registers: QXU_pr0 of lane l at [2l], QXU_pr1 at [2l + 1].
  std::array<uint32_t, 16> laneRegisters();

  struct State;

 private:
  std::unique_ptr<State> s_;
  static Dac* attachDac(uint32_t* registers);
  std::unique_ptr<Dac, DacDeleter> dac_{attachDac(registers())};  // goes before s_
};

}  // namespace board
