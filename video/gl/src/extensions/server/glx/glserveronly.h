// The server-only block of a context (no GL group): matrix stacks, evaluator control
// points, pixel maps and pixel-store records (the stacks' record is in glattrib.h).
#pragma once
#include <cstddef>
#include <cstdint>

#include "glserver.h"

struct PixelMapRecord {
  uint32_t map, size;
  uint32_t* values;
};

// A pixel-store record, laid out as the PixelStoreHeader of a request so that a header
// copies over the unpack record whole.
struct PixelStoreRecord {
  uint8_t swapBytes;   // 0
  uint8_t lsbFirst;    // 1
  uint16_t pad;        // 2
  uint32_t reserved;   // 4: copied from a header, never read
  int32_t rowLength;   // 8: 0 or less: the image width
  int32_t skipRows;    // 12
  int32_t skipPixels;  // 16
  int32_t alignment;   // 20: 1, 2, 4 or 8
};
static_assert(sizeof(PixelStoreRecord) == sizeof(glproto::PixelStoreHeader));
static_assert(offsetof(PixelStoreRecord, rowLength) == offsetof(glproto::PixelStoreHeader, rowLength));
static_assert(offsetof(PixelStoreRecord, alignment) == offsetof(glproto::PixelStoreHeader, alignment));

struct ServerOnlyBlock {
  uint32_t clipCount, clipCapacity;
  uint32_t* clipArray;
  MatrixState* matrices;
  void* chains[2];
  float* controlPoints[18];
  float* evaluated[18];       // values of the last evaluation per map, 1-D maps first
  int64_t evaluatedCounts[3]; // 1-D points; 2-D points per row, rows
  PixelMapRecord pixelMaps[10];
  PixelStoreRecord pixelStore[2];  // unpack, pack
  uint32_t boundTexTarget;    // texture levels the core holds: 0 none, 1 1-D, 2 2-D
};

// The level chains of the two targets hang in the server-only block's chains.
inline NTexImage*& texLevels(ServerOnlyBlock* b, uint32_t target2D) {
  return reinterpret_cast<NTexImage*&>(b->chains[target2D ? 1 : 0]);
}
