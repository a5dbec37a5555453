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
// board, the reads, writes and copies of its memory and a staging area of the
// device's size.
struct BoardServices {
  uint32_t width, height, temp2, temp3, stencilWord;
  GLBuffer* scratch;
  board::Board* board = nullptr;
  // Hands the board every word queued so far; by default the recording queue's words run
  // on the board and the queue starts again.
  void (*drain)(void* argument) = nullptr;
  void* drainArgument = nullptr;
  uint32_t pixelBytes = 4;  // of the colour surface, which the stencil plane shares
  // The window's front and back buffers, whose planes the copies' bits name; without
  // them a copy stays in the plane of the buffer it is given.
  const GLBuffer* front = nullptr;
  const GLBuffer* back = nullptr;
};
inline BoardServices gBoardServices{};
inline constexpr uint32_t kBoardStagingBytes = 32768;  // two halves
alignas(4) inline uint8_t gBoardStaging[kBoardStagingBytes];

// The recording queue's words run on the board; the queue starts again, and the next GL
// reservation opens a packet of its own.
inline void runRecordedWords(board::Board& hw) {
  NRecordingQueue& q = zebRecordingQueue();
  hw.runWords(q.words, q.used);
  zebResetRecordingQueue();
  zebRecordingQueue().used2D = 1;
}

// Every word queued so far drawn by the board.
inline void boardDrain() {
  BoardServices& s = gBoardServices;
  if (s.drain) s.drain(s.drainArgument);
  else runRecordedWords(*s.board);
  s.board->waitIdle();
}

// Elements of a selector: 4 bytes for depth and alpha, the colour surface's pixel size
// for colour and stencil.
inline uint32_t boardElementBytes(uint32_t selector) {
  return (selector == 0x900 || (selector & 0xff0000)) ? 4 : gBoardServices.pixelBytes;
}

// The part of (x, y, width, height) on the screen: left, top, right, bottom.
struct BoardCut {
  int64_t left, top, right, bottom;
  bool empty() const { return right <= left || bottom <= top; }
};
inline BoardCut boardCut(int32_t x, int32_t y, int32_t width, int32_t height) {
  const BoardServices& s = gBoardServices;
  const int64_t right = int64_t(x) + width < int64_t(s.width) ? int64_t(x) + width : int64_t(s.width);
  const int64_t bottom = int64_t(y) + height < int64_t(s.height) ? int64_t(y) + height : int64_t(s.height);
  return {x > 0 ? x : 0, y > 0 ? y : 0, right, bottom};
}

// The plane's pixels of (x, y, width, height) once the board has drawn everything
// queued, rows of width elements of bytes each; pixels off the screen read 0.
inline void boardReadRows(uint32_t plane, uint32_t bytes, int32_t x, int32_t y, int32_t width, int32_t height,
                          void* destination) {
  BoardServices& s = gBoardServices;
  boardDrain();
  auto* out = static_cast<uint8_t*>(destination);
  std::memset(out, 0, size_t(width) * size_t(height) * bytes);
  const BoardCut c = boardCut(x, y, width, height);
  if (c.empty()) return;
  const size_t w = size_t(c.right - c.left);
  std::vector<uint32_t> cells(w * size_t(c.bottom - c.top));
  s.board->readRegion(plane, int(c.left), int(c.top), int(w), int(c.bottom - c.top), cells.data());
  for (int64_t r = c.top; r < c.bottom; ++r)
    for (int64_t k = c.left; k < c.right; ++k)
      std::memcpy(out + (size_t(r - y) * size_t(width) + size_t(k - x)) * bytes,
                  &cells[size_t(r - c.top) * w + size_t(k - c.left)], bytes);
}

// Rows of width elements, the first at source and each next pitch bytes on, into the
// plane at (x, y) once the board has drawn everything queued; pixels off the screen
// are left out.
inline void boardWriteRows(uint32_t plane, uint32_t bytes, int32_t x, int32_t y, int32_t width, int32_t height,
                           const uint8_t* source, size_t pitch) {
  boardDrain();
  const BoardCut c = boardCut(x, y, width, height);
  for (int64_t r = c.top; r < c.bottom; ++r)
    for (int64_t k = c.left; k < c.right; ++k) {
      uint32_t v = 0;
      std::memcpy(&v, source + size_t(r - y) * pitch + size_t(k - x) * bytes, bytes);
      gBoardServices.board->writePixel(plane, int(k), int(r), v);
    }
}

// The transfers over the buffer's own plane.
inline void boardGetImage(GLBuffer* buffer, uint32_t selector, int32_t x, int32_t y, int32_t width, int32_t height,
                          void* destination) {
  if (!gBoardServices.board || !buffer || !buffer->device || width <= 0 || height <= 0) return;
  boardReadRows(buffer->device->planeWord, boardElementBytes(selector), x, y, width, height, destination);
}

inline void boardPutImage(GLBuffer* buffer, uint32_t selector, int32_t x, int32_t y, int32_t width, int32_t height,
                          const void* source) {
  if (!gBoardServices.board || !buffer || !buffer->device || !source || width <= 0 || height <= 0) return;
  const uint32_t bytes = boardElementBytes(selector);
  boardWriteRows(buffer->device->planeWord, bytes, x, y, width, height, static_cast<const uint8_t*>(source),
                 size_t(width) * bytes);
}

inline void* boardGetStagingArea(GLBuffer*) { return gBoardStaging; }

// Rows of the staging area's half at (x, y), 4 bytes a pixel: rows one after the other,
// or with repeat above 1 the half's first row, rows x repeat times.
inline void boardPutImageDirect(GLBuffer* buffer, uint32_t, int32_t x, int32_t y, int32_t width, int32_t rows,
                                int32_t repeat, uint32_t half) {
  if (!gBoardServices.board || !buffer || !buffer->device || width <= 0 || rows <= 0 || repeat <= 0) return;
  const size_t pitch = repeat == 1 ? size_t(width) * 4 : 0;
  const int64_t height = int64_t(rows) * repeat;
  const size_t need = pitch ? size_t(height) * pitch : size_t(width) * 4;
  if (need > kBoardStagingBytes / 2 || height > INT32_MAX) return;
  boardWriteRows(buffer->device->planeWord, 4, x, y, width, int32_t(height),
                 gBoardStaging + (half & 1) * (kBoardStagingBytes / 2), pitch);
}

// The rectangle at (sourceX, sourceY) of the plane the from bits name to (x, y) of the
// one the to bits name, read whole before it is written.
inline void boardCopyBuffer(GLBuffer* buffer, uint32_t from, uint32_t to, int32_t x, int32_t y, int32_t width,
                            int32_t height, int32_t sourceX, int32_t sourceY) {
  const BoardServices& s = gBoardServices;
  if (!s.board || !buffer || !buffer->device || width <= 0 || height <= 0) return;
  auto planeOf = [&](uint32_t bits) {
    const GLBuffer* b = (bits & 0x3) && s.front ? s.front : (bits & 0xc) && s.back ? s.back : buffer;
    return b->device->planeWord;
  };
  const uint32_t bytes = s.pixelBytes;
  const BoardCut c = boardCut(x, y, width, height);
  if (c.empty()) return;
  const int32_t w = int32_t(c.right - c.left), h = int32_t(c.bottom - c.top);
  std::vector<uint8_t> rows(size_t(w) * size_t(h) * bytes);
  boardReadRows(planeOf(from), bytes, int32_t(sourceX + (c.left - x)), int32_t(sourceY + (c.top - y)), w, h,
                rows.data());
  boardWriteRows(planeOf(to), bytes, int32_t(c.left), int32_t(c.top), w, h, rows.data(), size_t(w) * bytes);
}

// The coverage read of the stencil plane (the stencil word's) from point on, a bit a
// pixel (bit 7 of a byte the leftmost), 1 where the plane holds 0: rows of right - left
// pixels from bit (left mod 32) of their first word, padded to whole words; bits of
// pixels off the screen are 0.
inline void boardPutBitmap(GLBuffer*, const int32_t* rectangle, const int32_t* point, void* bitmap) {
  BoardServices& s = gBoardServices;
  if (!s.board || !rectangle || !point || !bitmap) return;
  const int64_t w = int64_t(rectangle[2]) - rectangle[0], h = int64_t(rectangle[3]) - rectangle[1];
  if (w <= 0 || h <= 0) return;
  const int64_t first = rectangle[0] & 31, pitch = 4 * ((first + w + 31) / 32);
  auto* out = static_cast<uint8_t*>(bitmap);
  std::memset(out, 0, size_t(pitch * h));
  boardDrain();
  for (int64_t r = 0; r < h; ++r)
    for (int64_t c = 0; c < w; ++c) {
      const int64_t x = point[0] + c, y = point[1] + r;
      if (x < 0 || y < 0 || x >= int64_t(s.width) || y >= int64_t(s.height)) continue;
      if (s.board->readPixel(s.stencilWord, int(x), int(y)) & 0xff) continue;
      const int64_t p = first + c;
      out[size_t(r * pitch + p / 8)] |= uint8_t(0x80 >> (p % 8));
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
  if (!s.board) return;
  nHostServices.getImage = boardGetImage;
  nHostServices.putImage = boardPutImage;
  nHostServices.copyBuffer = boardCopyBuffer;
  nHostServices.getStagingArea = boardGetStagingArea;
  nHostServices.putImageDirect = boardPutImageDirect;
  nHostServices.putBitmap = boardPutBitmap;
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
