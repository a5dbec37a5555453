// A buffer record on one plane of the emulated board, for programs that drive the
// rendering core onto the board without the request layer.
#pragma once
#include <cstdint>

#include "zeb/zeb.h"

struct PlaneBuffer {
  GLBufferDevice device{};
  GLBuffer buffer{};
  void init(uint32_t plane, uint32_t kind, uint32_t bits, int32_t width, int32_t height) {
    device = GLBufferDevice{};
    buffer = GLBuffer{};
    device.planeWord = plane;
    device.flagWord = 1;
    device.surfacePresent = 1;
    buffer.device = &device;
    buffer.storageKind = 5;
    buffer.kindCode = kind;
    buffer.bitsPerElement = bits;
    buffer.width = width;
    buffer.height = height;
  }
};
