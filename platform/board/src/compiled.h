// The pixel unit's compiled executor. At the start of a packet the program is
// decoded once into resolved operations; each 4 x 2 block then runs them over its
// 8 lanes together, with one cell lookup per surface per block (a block never
// straddles a tile), and blocks side by side in a tile run as one span when the
// program reads no lane register before writing it. The interpreter in exec.cpp stays the reference: both follow
// the board model in board.h and leave the same memory, lane registers and log.
//
// Programs without channel arithmetic run on the packed words. The others run the
// channel steps: four channels per lane on 16 bits where the ranges of the values,
// worked out at the packet's start from the lane registers as they are, never
// leave 16 bits and every MUL multiplies values of 0..255; else on 32 bits.
//
// Blocks come from the classes' coverage in exec.cpp together with the item they
// belong to (its item registers and mask). A class with per-fragment item values
// adds its coverage there and fills the item rows per lane; the executor stays one.
//
// Tile-parallel execution: when the program allows it, the packet's blocks are
// kept, binned by screen tile and run on a pool of board threads, each tile's
// blocks in packet order (see runKept and runKeptRects in compiled.cpp).
#pragma once
#include <cstdint>
#include <memory>

#include "board/board.h"

namespace board {

struct PixelUnit;
struct PixelUnitDeleter {
  void operator()(PixelUnit* unit) const;
};
using PixelUnitPtr = std::unique_ptr<PixelUnit, PixelUnitDeleter>;

// threads: how many threads may run one packet (the caller among them); 0 is one
// per hardware thread, at least 2 and at most 8. Packets of fewer than
// parallelBlocks blocks stay on the calling thread.
PixelUnitPtr makePixelUnit(unsigned threads, unsigned parallelBlocks);

// The packet's program, its surfaces (six words, unused ones 0) and header; the
// clip box, write mask and item registers are read from the board state as they are
// when the packet starts.
void pixelBegin(PixelUnit& unit, Board::State& s, uint32_t header, const uint32_t* ins,
                unsigned count, const uint32_t* surfaces);
// One block that the current item touches: its item registers are the board's now,
// mask is its item mask or the pattern register.
void pixelBlock(PixelUnit& unit, Board::State& s, int bx, int by, unsigned covered,
                const uint32_t* mask);
// The blocks of an item that covers the rectangle [x0, x1) x [y0, y1), as the
// block loop of exec.cpp would give them.
void pixelRect(PixelUnit& unit, Board::State& s, int x0, int y0, int x1, int y1, const uint32_t* mask);
// Runs what is left of the packet and hands back the lane registers and the log.
void pixelFinish(PixelUnit& unit, Board::State& s);

}  // namespace board
