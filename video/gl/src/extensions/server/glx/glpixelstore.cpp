// The pixel paths' unpack and pack entries, in their least form: images cross from the
// client tightly packed (alignment 1, MSB first, no skips), so unpacking and packing
// copy whole rows. The pixel-store work replaces them.
#include <cstring>

#include "glpixelstore.h"
#include "glserveronly.h"

namespace {

uint64_t imageBytes(int32_t width, int32_t height, uint32_t type, uint32_t components, uint32_t elementBytes) {
  if (width <= 0 || height <= 0) return 0;
  if (type == 0x1A00) return uint64_t(height) * ((uint64_t(width) * components + 7) / 8);
  return uint64_t(width) * uint64_t(height) * components * elementBytes;
}

}  // namespace

uint64_t glImageBytes(int32_t width, int32_t height, uint32_t type, uint32_t components, uint32_t elementBytes) {
  return imageBytes(width, height, type, components, elementBytes);
}

void glSetUnpackFromRequest(ServerContext* ctx, const glproto::PixelStoreHeader* header) {
  if (!ctx->serverOnly) return;
  uint32_t* u = ctx->serverOnly->pixelStore[0];
  u[0] = header->swapBytes;
  u[1] = header->lsbFirst;
  u[2] = header->rowLength;
  u[3] = header->skipRows;
  u[4] = header->skipPixels;
  u[6] = header->alignment;
}

uint32_t glUnpackImage(ServerContext*, int32_t width, int32_t height, uint32_t type, uint32_t components,
                       uint32_t elementBytes, const void* data, const void** image, uint32_t copy) {
  *image = data;
  if (!copy) return 0;
  uint64_t bytes = imageBytes(width, height, type, components, elementBytes);
  void* block = GLalloc(int64_t(bytes ? bytes : 1));
  if (!block) return GL_OUT_OF_MEMORY;
  std::memcpy(block, data, size_t(bytes));
  *image = block;
  return 0;
}

uint32_t glPackImage(ServerContext*, int32_t width, int32_t height, uint32_t type, uint32_t components,
                     uint32_t elementBytes, const void* source, const void** data, uint32_t* bytes, uint32_t) {
  *data = source;
  *bytes = uint32_t(imageBytes(width, height, type, components, elementBytes));
  return 0;
}
