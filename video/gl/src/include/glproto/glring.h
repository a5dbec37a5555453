// The vertex ring a client context shares with the server, and the request that names
// a run of its slots. Little-endian; fixed layouts on every build.
#pragma once
#include <cstddef>
#include <cstdint>

namespace glproto {

constexpr uint32_t kRingBytes = 0x94900;
constexpr uint32_t kRingSlots = 8000;
constexpr uint32_t kPieceVertices = 168;  // most vertices one request carries
constexpr uint32_t kPrimitiveSlots = 169; // a primitive's vertices and its trailing attributes

// Array offsets in the ring; vertex i of an array is at offset + i x element size.
constexpr uint32_t kRingConsumed = 0x0;     // u32, written by the server
constexpr uint32_t kRingStripCount = 0x1FC; // u32, the primitive being built
constexpr uint32_t kRingStrips = 0x200;     // i32
constexpr uint32_t kRingFlags = 0x7F00;     // u32
constexpr uint32_t kRingPositions = 0xFC00; // 4 floats
constexpr uint32_t kRingColors = 0x2F000;   // 4 floats
constexpr uint32_t kRingIndexes = 0x4E400;  // float
constexpr uint32_t kRingNormals = 0x56100;  // 3 floats
constexpr uint32_t kRingTexCoords = 0x6D800;// 4 floats
constexpr uint32_t kRingEdgeFlags = 0x8CC00;// u32, low byte
static_assert(kRingFlags == kRingStrips + kRingSlots * 4);
static_assert(kRingPositions == kRingFlags + kRingSlots * 4);
static_assert(kRingColors == kRingPositions + kRingSlots * 16);
static_assert(kRingIndexes == kRingColors + kRingSlots * 16);
static_assert(kRingNormals == kRingIndexes + kRingSlots * 4);
static_assert(kRingTexCoords == kRingNormals + kRingSlots * 12);
static_assert(kRingEdgeFlags == kRingTexCoords + kRingSlots * 16);
static_assert(kRingBytes == kRingEdgeFlags + kRingSlots * 4);

// Attribute flag bits of a slot (and of a request's OR and AND).
constexpr uint32_t kVtxEdge = 0x1;
constexpr uint32_t kVtx2 = 0x4, kVtx3 = 0x8, kVtx4 = 0x10, kVtxPositions = 0x1C;
constexpr uint32_t kVtxRgb = 0x20, kVtxRgba = 0x40, kVtxColors = 0x60;
constexpr uint32_t kVtxIndex = 0x80, kVtxNormal = 0x100, kVtxTexCoord = 0x400;
constexpr uint32_t kVtxAll = 0x5FD;

// Continuation bits of the mode word.
constexpr uint16_t kVtlContinues = 0x100;  // this piece continues the one before
constexpr uint16_t kVtlContinued = 0x200;  // another piece follows

struct PrimitiveVTLRequest {
  uint16_t length;      // 0: 20 in place; 20 + 4 x data words in copy mode
  uint16_t opcode;      // 2: 1025
  uint32_t inPlace;     // 4
  uint16_t first;       // 8
  uint16_t count;       // 10
  uint16_t mode;        // 12: GL mode | continuation bits
  uint16_t orFlags;     // 14
  uint16_t andFlags;    // 16
  uint16_t stripCount;  // 18
};
static_assert(sizeof(PrimitiveVTLRequest) == 20);
static_assert(offsetof(PrimitiveVTLRequest, inPlace) == 4);
static_assert(offsetof(PrimitiveVTLRequest, first) == 8);
static_assert(offsetof(PrimitiveVTLRequest, mode) == 12);
static_assert(offsetof(PrimitiveVTLRequest, stripCount) == 18);

}  // namespace glproto
