// The pixel-store state of a context and the routines that lay images out by it:
// unpacking images from requests into tight rows, packing tight images into replies.
#pragma once
#include <cstdint>

#include "glserver.h"
#include "glserveronly.h"

// glUnpackImage's answer when the layout reaches past the data the command carries:
// the command is refused (BadLength). Not a GL error.
constexpr uint32_t kImageBeyondData = 1;

// Bytes of a tightly packed image (GL_BITMAP rows to whole bytes); 0 when empty.
uint64_t glImageBytes(int32_t width, int32_t height, uint32_t type, uint32_t components, uint32_t elementBytes);
// Bytes of a tight image of a GL format and type (bitmaps: whole bytes per component row).
uint64_t glImageSize(int32_t width, int32_t height, uint32_t format, uint32_t type);

// The value of a record's field by its place among the pixel-store names (swap, LSB
// first, row length, skip rows, skip pixels, alignment).
int32_t glPixelStoreValue(const PixelStoreRecord& record, uint32_t index);
// Sets one GL_UNPACK_ or GL_PACK_ parameter; 0 or a GL error.
uint32_t glPixelStoreParam(ServerContext* ctx, uint32_t pname, int32_t value);
void glSetUnpackFromRequest(ServerContext* ctx, const glproto::PixelStoreHeader* header);
void glSetPackState(ServerContext* ctx, const glproto::PixelStoreHeader* words);

// The image of `sourceBytes` bytes at `source`, laid out by the unpack record, as tight
// rows: the source itself when it already is and no copy is forced (a bitmap's bits past
// its row ends are then cleared in place), else a GLalloc block. 0, GL_OUT_OF_MEMORY, or
// kImageBeyondData.
uint32_t glUnpackImage(ServerContext* ctx, int32_t width, int32_t height, uint32_t type, uint32_t components,
                       uint32_t elementBytes, const void* source, uint64_t sourceBytes, const void** image,
                       uint32_t forceCopy);
// The tight image at `source` laid out by the pack record: the source itself when the
// layout is tight and no copy is forced, else a zeroed GLalloc block holding every
// row. 0 or GL_OUT_OF_MEMORY.
uint32_t glPackImage(ServerContext* ctx, int32_t width, int32_t height, uint32_t type, uint32_t components,
                     uint32_t elementBytes, const void* source, const void** data, uint32_t* bytes,
                     uint32_t forceCopy);

int glExecPixelStoref(ServerContext* ctx, const uint8_t* request, uint32_t bodyBytes);
int glExecPixelStorei(ServerContext* ctx, const uint8_t* request, uint32_t bodyBytes);
