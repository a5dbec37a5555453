// The pixel-rectangle requests: ReadPixels (single), DrawPixels and CopyPixels (render).
#pragma once
#include <cstdint>

#include "glserver.h"

// The core's pixel operations as the handlers reach them; a test may put recorders in
// their place.
struct PixelCoreEntries {
  int (*readPixels)(int32_t x, int32_t y, int32_t width, int32_t height, uint32_t format, uint32_t type,
                    void* destination);
  void (*copyPixels)(int32_t x, int32_t y, int32_t width, int32_t height, uint32_t kind);
  void (*drawPixels)(int32_t width, int32_t height, int32_t rowOffset, int32_t band, uint32_t format, uint32_t type,
                     const void* image);
};
extern PixelCoreEntries gPixelCore;

// True for a command that no display list holds: a DrawPixels probe or band, which
// names the client buffer rather than carrying its image. `body` follows the header.
bool glNeverListed(uint32_t opcode, const uint8_t* body, uint64_t bodyBytes);

int glExecReadPixels(ServerContext* ctx, const uint8_t* request, uint32_t argBytes);
int glExecCopyPixels(ServerContext* ctx, const uint8_t* command, uint32_t bodyBytes);
int glExecDrawPixels(ServerContext* ctx, const uint8_t* command, uint32_t bodyBytes);
