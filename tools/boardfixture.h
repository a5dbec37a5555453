// What a program that drives the rendering core onto the emulated board without the
// request layer gives the core: buffer records on board planes and the host services.
#pragma once
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "3d/shared/ninternal.h"
#include "board/board.h"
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
// surfaces' words, the stencil word and the buffer surface (its scratch buffer); with a
// board, the read-back of its memory.
struct BoardServices {
  uint32_t width, height, temp2, temp3, stencilWord;
  GLBuffer* scratch;
  board::Board* board = nullptr;
  // Hands the board every word queued so far; by default the recording queue's words run
  // on the board and the queue starts again.
  void (*drain)(void* argument) = nullptr;
  void* drainArgument = nullptr;
  uint32_t pixelBytes = 4;  // of the colour surface, which the stencil plane shares
};
inline BoardServices gBoardServices{};

// The recording queue's words run on the board; the queue starts again, and the next GL
// reservation opens a packet of its own.
inline void runRecordedWords(board::Board& hw) {
  NRecordingQueue& q = zebRecordingQueue();
  hw.runWords(q.words, q.used);
  zebResetRecordingQueue();
  zebRecordingQueue().used2D = 1;
}

// Pixels of the buffer's plane once the board has drawn everything queued: rows of width
// elements, 4 bytes for depth and alpha, the colour surface's pixel size for colour and
// stencil; pixels off the screen read 0.
inline void boardGetImage(GLBuffer* buffer, uint32_t selector, int32_t x, int32_t y, int32_t width, int32_t height,
                          void* destination) {
  BoardServices& s = gBoardServices;
  if (!s.board || !buffer || !buffer->device || width <= 0 || height <= 0) return;
  if (s.drain) s.drain(s.drainArgument);
  else runRecordedWords(*s.board);
  s.board->waitIdle();
  const uint32_t bytes = (selector == 0x900 || (selector & 0xff0000)) ? 4 : s.pixelBytes;
  auto* out = static_cast<uint8_t*>(destination);
  std::memset(out, 0, size_t(width) * size_t(height) * bytes);
  const int64_t left = x > 0 ? x : 0, top = y > 0 ? y : 0;
  const int64_t right = int64_t(x) + width < int64_t(s.width) ? int64_t(x) + width : int64_t(s.width);
  const int64_t bottom = int64_t(y) + height < int64_t(s.height) ? int64_t(y) + height : int64_t(s.height);
  if (right <= left || bottom <= top) return;
  std::vector<uint32_t> cells(size_t(right - left) * size_t(bottom - top));
  s.board->readRegion(buffer->device->planeWord, int(left), int(top), int(right - left), int(bottom - top),
                      cells.data());
  for (int64_t r = top; r < bottom; ++r)
    for (int64_t c = left; c < right; ++c) {
      uint32_t v = cells[size_t((r - top) * (right - left) + (c - left))];
      std::memcpy(out + (size_t(r - y) * size_t(width) + size_t(c - x)) * bytes, &v, bytes);
    }
}

inline void installBoardServices(const BoardServices& s) {
  gBoardServices = s;
  nHostServices.getScreenWidth = [](void*) -> uint32_t { return gBoardServices.width; };
  nHostServices.getScreenHeight = [](void*) -> uint32_t { return gBoardServices.height; };
  nHostServices.getTempSurface2Word = [](void*) -> uint32_t { return gBoardServices.temp2; };
  nHostServices.getTempSurface3Word = [](void*) -> uint32_t { return gBoardServices.temp3; };
  nHostServices.tileWidth = [](void*) -> uint32_t { return 128; };
  nHostServices.getBufferSurface = [](GLBuffer*) -> GLBuffer* { return gBoardServices.scratch; };
  nHostServices.getStencilWord = [](void*) -> uint32_t { return gBoardServices.stencilWord; };
  if (s.board) nHostServices.getImage = boardGetImage;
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
