// Unpacking images from requests and packing them into replies.
#pragma once
#include <cstdint>

#include "glserver.h"

// Bytes of a tightly packed image (GL_BITMAP rows to whole bytes); 0 when empty.
uint64_t glImageBytes(int32_t width, int32_t height, uint32_t type, uint32_t components, uint32_t elementBytes);
void glSetUnpackFromRequest(ServerContext* ctx, const glproto::PixelStoreHeader* header);
// The image in the request (copy 0) or a GLalloc copy; 0 or GL_OUT_OF_MEMORY.
uint32_t glUnpackImage(ServerContext* ctx, int32_t width, int32_t height, uint32_t type, uint32_t components,
                       uint32_t elementBytes, const void* data, const void** image, uint32_t copy);
// The reply bytes of an image: the source itself or a GLalloc block.
uint32_t glPackImage(ServerContext* ctx, int32_t width, int32_t height, uint32_t type, uint32_t components,
                     uint32_t elementBytes, const void* source, const void** data, uint32_t* bytes, uint32_t flags);
