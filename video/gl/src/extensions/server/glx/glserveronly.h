// The server-only block of a context (no GL group): matrix stacks, evaluator control
// points, pixel maps and pixel-store records (the stacks' record is in glattrib.h).
#pragma once
#include <cstdint>

#include "glserver.h"

struct PixelMapRecord {
  uint32_t map, size;
  uint32_t* values;
};

struct ServerOnlyBlock {
  uint32_t clipCount, clipCapacity;
  uint32_t* clipArray;
  MatrixState* matrices;
  void* chains[2];
  float* controlPoints[18];
  float* evaluated[18];       // values of the last evaluation per map, 1-D maps first
  int64_t evaluatedCounts[3]; // 1-D points; 2-D points per row, rows
  PixelMapRecord pixelMaps[10];
  uint32_t pixelStore[2][7];  // unpack, pack: swap, lsb first, row length, skip rows, skip pixels, -, alignment
  uint32_t boundTexTarget;    // texture levels the core holds: 0 none, 1 1-D, 2 2-D
};

// The level chains of the two targets hang in the server-only block's chains.
inline NTexImage*& texLevels(ServerOnlyBlock* b, uint32_t target2D) {
  return reinterpret_cast<NTexImage*&>(b->chains[target2D ? 1 : 0]);
}
