// What a program that drives the rendering core onto the emulated board without the
// request layer gives the core: buffer records on board planes and the host services.
#pragma once
#include <cstdint>
#include <initializer_list>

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

// The host services such a program answers: the screen, the tile width, the temporary
// surfaces' words, the stencil word and the buffer surface (its scratch buffer).
struct BoardServices {
  uint32_t width, height, temp2, temp3, stencilWord;
  GLBuffer* scratch;
};
inline BoardServices gBoardServices{};

inline void installBoardServices(const BoardServices& s) {
  gBoardServices = s;
  nHostServices.getScreenWidth = [](void*) -> uint32_t { return gBoardServices.width; };
  nHostServices.getScreenHeight = [](void*) -> uint32_t { return gBoardServices.height; };
  nHostServices.getTempSurface2Word = [](void*) -> uint32_t { return gBoardServices.temp2; };
  nHostServices.getTempSurface3Word = [](void*) -> uint32_t { return gBoardServices.temp3; };
  nHostServices.tileWidth = [](void*) -> uint32_t { return 128; };
  nHostServices.getBufferSurface = [](GLBuffer*) -> GLBuffer* { return gBoardServices.scratch; };
  nHostServices.getStencilWord = [](void*) -> uint32_t { return gBoardServices.stencilWord; };
}

// Sets a core attribute from its words, or from floats (at most 16).
inline void setw(uint32_t id, std::initializer_list<uint32_t> v) {
  uint32_t w[16];
  size_t i = 0;
  for (uint32_t x : v) w[i++] = x;
  N_SetAttr(id, w);
}
inline void setf(uint32_t id, std::initializer_list<float> v) {
  float w[16];
  size_t i = 0;
  for (float x : v) w[i++] = x;
  N_SetAttr(id, w);
}
