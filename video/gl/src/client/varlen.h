// The variable-length requests' shared pieces: values per control point of each map
// target, the map-point packers, the out-of-line send, and the image helpers of the
// pixel commands and image replies.
#pragma once
#include <cstdint>

namespace qxglclt {

struct ThreadRecord;
struct ContextRecord;

struct MapTarget {
  uint32_t target;
  uint32_t components;
};
// GL_MAP1_* then GL_MAP2_*: colour, index, normal, texture coordinates 1-4, vertex 3 and 4.
inline constexpr MapTarget kMapTargets[] = {
    {0x0D90, 4}, {0x0D91, 1}, {0x0D92, 3}, {0x0D93, 1}, {0x0D94, 2}, {0x0D95, 3}, {0x0D96, 4}, {0x0D97, 3}, {0x0D98, 4},
    {0x0DB0, 4}, {0x0DB1, 1}, {0x0DB2, 3}, {0x0DB3, 1}, {0x0DB4, 2}, {0x0DB5, 3}, {0x0DB6, 4}, {0x0DB7, 3}, {0x0DB8, 4},
};
// Values per control point; 0 for any other target.
uint32_t mapTargetComponents(uint32_t target);

// The caller's points, strides counted in values, into dense order (u outer, v inner).
void copyMap1Floats(uint32_t k, int64_t order, int64_t stride, const float* source, float* destination);
void copyMap1Doubles(uint32_t k, int64_t order, int64_t stride, const double* source, double* destination);
void copyMap2Floats(uint32_t k, int64_t uorder, int64_t vorder, int64_t ustride, int64_t vstride, const float* source,
                    float* destination);
void copyMap2Doubles(uint32_t k, int64_t uorder, int64_t vorder, int64_t ustride, int64_t vstride,
                     const double* source, double* destination);

// Names block and size (0 without a block) as the half's out-of-line part and sends
// the large command written at the data start; the escape's result. The block is the
// client's own LocalAlloc memory, which the server may read.
int sendLargeBlock(ThreadRecord* t, const void* block, uint64_t size);
// The same for the application's data: copied into a block first, since the server
// reads only the client's registered memory (an application's static, stack or heap
// array is none) and the copy cannot change while the request runs. Without memory
// for the copy it records GL_OUT_OF_MEMORY and sends nothing.
int sendLargeData(ThreadRecord* t, const void* data, uint64_t size);

// Flags bit 0 of the pack step: one-byte RGB and RGBA images as 32-bit pixels
// (0x00RRGGBB, 0xAARRGGBB), top row first, as DrawPixels carries them.
constexpr uint32_t kPackPixelWords = 1;

// Bytes between two rows of a client image under the unpack state (row length or
// width, rounded up to the alignment); 1 for GL_BITMAP, which it does not handle.
uint64_t getImageWidthBytes(const ContextRecord& c, int64_t width, uint32_t format, uint32_t type);
// An image reply (rows padded to 4 bytes) into the caller's memory under the pack
// state; bytes outside the image are left as they are. The bitmap form takes GL_BITMAP
// replies (rows MSB first) and keeps the destination bits around the image.
void unpackReplyImage(const ContextRecord& c, uint64_t width, uint64_t height, uint32_t format, uint32_t type,
                      const uint8_t* reply, uint8_t* destination);
void unpackReplyBitmap(const ContextRecord& c, uint64_t width, uint64_t height, uint32_t format,
                       const uint8_t* reply, uint8_t* destination);
// One DrawPixels band command (band 1: the probe) at the data start, no image, sent at
// once; nonzero when the server took it without an error.
int sendDrawPixelsChunk(ThreadRecord* t, uint32_t count, uint32_t rows, uint32_t rowOffset, uint32_t format,
                        uint32_t type, uint32_t band);

}  // namespace qxglclt
