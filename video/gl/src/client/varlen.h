// The variable-length requests' shared pieces: values per control point of each map
// target, the map-point packers and the out-of-line send.
#pragma once
#include <cstdint>

namespace qxglclt {

struct ThreadRecord;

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

}  // namespace qxglclt
