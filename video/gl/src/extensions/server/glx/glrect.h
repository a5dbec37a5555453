// Rectangles, bitmaps and the raster position.
#pragma once
#include <cstdint>

#include "glserver.h"

// Rect as a captured four-vertex polygon; 0 or 11 when the polygon could not be opened.
int glRectCommon(ServerContext* ctx, float x1, float y1, float x2, float y2);
// Each body is x1, y1, x2, y2 in the form's own type: 32 bytes of doubles, 16 of floats or
// integers, 8 of shorts. Integers are converted by value, not scaled.
int glExecRectdv(ServerContext* ctx, const uint8_t* command, uint32_t bodyBytes);
int glExecRectfv(ServerContext* ctx, const uint8_t* command, uint32_t bodyBytes);
int glExecRectiv(ServerContext* ctx, const uint8_t* command, uint32_t bodyBytes);
int glExecRectsv(ServerContext* ctx, const uint8_t* command, uint32_t bodyBytes);

// `bodyBytes` bounds the bitmap data behind the header and arguments. An empty bitmap still
// reaches the core, because it can move the raster position.
int glExecBitmap(ServerContext* ctx, const uint8_t* command, uint32_t bodyBytes);

// The body holds 2, 3 or 4 components, by the digit in the name. These handlers ignore `bodyBytes`
// and return 0, so the length must be settled before they run.
int glExecRasterPos2dv(ServerContext* ctx, const uint8_t* command, uint32_t bodyBytes);
int glExecRasterPos2fv(ServerContext* ctx, const uint8_t* command, uint32_t bodyBytes);
int glExecRasterPos2iv(ServerContext* ctx, const uint8_t* command, uint32_t bodyBytes);
int glExecRasterPos2sv(ServerContext* ctx, const uint8_t* command, uint32_t bodyBytes);
int glExecRasterPos3dv(ServerContext* ctx, const uint8_t* command, uint32_t bodyBytes);
int glExecRasterPos3fv(ServerContext* ctx, const uint8_t* command, uint32_t bodyBytes);
int glExecRasterPos3iv(ServerContext* ctx, const uint8_t* command, uint32_t bodyBytes);
int glExecRasterPos3sv(ServerContext* ctx, const uint8_t* command, uint32_t bodyBytes);
int glExecRasterPos4dv(ServerContext* ctx, const uint8_t* command, uint32_t bodyBytes);
int glExecRasterPos4fv(ServerContext* ctx, const uint8_t* command, uint32_t bodyBytes);
int glExecRasterPos4iv(ServerContext* ctx, const uint8_t* command, uint32_t bodyBytes);
int glExecRasterPos4sv(ServerContext* ctx, const uint8_t* command, uint32_t bodyBytes);
