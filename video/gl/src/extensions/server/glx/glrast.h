// Rasterisation and fragment state requests.
#pragma once
#include <cstdint>

#include "glserver.h"

// The plane taken to eye space by the inverse of the modelview in force.
bool glPlaneToEye(ServerContext* ctx, const float* plane, float* out);

// The handlers share the RenderHandler signature: `command` points at the 4-byte command header
// and `bodyBytes` counts what follows it. Those defined in glrast.cpp return 0 or a reply code.
// This body is four doubles, then the plane name at byte 32.
int glExecClipPlane(ServerContext* ctx, const uint8_t* command, uint32_t bodyBytes);
int glExecCullFace(ServerContext* ctx, const uint8_t* command, uint32_t bodyBytes);
// Body: the parameter name, then one value in the scalar forms or as many as the parameter has in
// the vector forms. GL_FOG_COLOR is accepted by the vector forms alone.
int glExecFogf(ServerContext* ctx, const uint8_t* command, uint32_t bodyBytes);
int glExecFogfv(ServerContext* ctx, const uint8_t* command, uint32_t bodyBytes);
int glExecFogi(ServerContext* ctx, const uint8_t* command, uint32_t bodyBytes);
int glExecFogiv(ServerContext* ctx, const uint8_t* command, uint32_t bodyBytes);
// Takes GL_CW or GL_CCW; another value is GL_INVALID_ENUM and leaves the winding unchanged.
int glExecFrontFace(ServerContext* ctx, const uint8_t* command, uint32_t bodyBytes);
// Records the mode in the hint group without sending an attribute to the core.
int glExecHint(ServerContext* ctx, const uint8_t* command, uint32_t bodyBytes);
// Body: a 32-bit factor, then the 16-bit pattern at byte 4.
int glExecLineStipple(ServerContext* ctx, const uint8_t* command, uint32_t bodyBytes);
int glExecLineWidth(ServerContext* ctx, const uint8_t* command, uint32_t bodyBytes);
int glExecPointSize(ServerContext* ctx, const uint8_t* command, uint32_t bodyBytes);
// Body: the face, then the mode. What reaches the core also depends on whether polygon stippling
// is enabled at the time of the call.
int glExecPolygonMode(ServerContext* ctx, const uint8_t* command, uint32_t bodyBytes);
int glExecShadeModel(ServerContext* ctx, const uint8_t* command, uint32_t bodyBytes);
// Body: a pixel-store header, then the bitmap's data. `bodyBytes` matters here, since it bounds
// how much image data may be read.
int glExecPolygonStipple(ServerContext* ctx, const uint8_t* command, uint32_t bodyBytes);
// Scissor and viewport bodies are alike: x, y, width and height as 32-bit integers. Zero sizes
// pass for the scissor box but are GL_INVALID_VALUE for the viewport.
int glExecScissor(ServerContext* ctx, const uint8_t* command, uint32_t bodyBytes);
int glExecViewport(ServerContext* ctx, const uint8_t* command, uint32_t bodyBytes);

// These share the same signature as well, so they fit the render dispatch vector without adapters.
int glExecAlphaFunc(ServerContext* ctx, const uint8_t* command, uint32_t bodyBytes);
int glExecBlendFunc(ServerContext* ctx, const uint8_t* command, uint32_t bodyBytes);
int glExecLogicOp(ServerContext* ctx, const uint8_t* command, uint32_t bodyBytes);
int glExecStencilFunc(ServerContext* ctx, const uint8_t* command, uint32_t bodyBytes);
int glExecStencilOp(ServerContext* ctx, const uint8_t* command, uint32_t bodyBytes);
int glExecDepthFunc(ServerContext* ctx, const uint8_t* command, uint32_t bodyBytes);
int glExecPixelZoom(ServerContext* ctx, const uint8_t* command, uint32_t bodyBytes);
int glExecPixelTransferf(ServerContext* ctx, const uint8_t* command, uint32_t bodyBytes);
int glExecPixelTransferi(ServerContext* ctx, const uint8_t* command, uint32_t bodyBytes);
int glExecPixelMapfv(ServerContext* ctx, const uint8_t* command, uint32_t bodyBytes);
int glExecPixelMapuiv(ServerContext* ctx, const uint8_t* command, uint32_t bodyBytes);
int glExecPixelMapusv(ServerContext* ctx, const uint8_t* command, uint32_t bodyBytes);
int glExecReadBuffer(ServerContext* ctx, const uint8_t* command, uint32_t bodyBytes);
int glExecDepthRange(ServerContext* ctx, const uint8_t* command, uint32_t bodyBytes);
int glExecClear(ServerContext* ctx, const uint8_t* command, uint32_t bodyBytes);
int glExecAccum(ServerContext* ctx, const uint8_t* command, uint32_t bodyBytes);
int glExecDrawBuffer(ServerContext* ctx, const uint8_t* command, uint32_t bodyBytes);
int glExecClearAccum(ServerContext* ctx, const uint8_t* command, uint32_t bodyBytes);
int glExecClearIndex(ServerContext* ctx, const uint8_t* command, uint32_t bodyBytes);
int glExecClearColor(ServerContext* ctx, const uint8_t* command, uint32_t bodyBytes);
int glExecClearStencil(ServerContext* ctx, const uint8_t* command, uint32_t bodyBytes);
int glExecClearDepth(ServerContext* ctx, const uint8_t* command, uint32_t bodyBytes);
int glExecStencilMask(ServerContext* ctx, const uint8_t* command, uint32_t bodyBytes);
int glExecColorMask(ServerContext* ctx, const uint8_t* command, uint32_t bodyBytes);
int glExecDepthMask(ServerContext* ctx, const uint8_t* command, uint32_t bodyBytes);
int glExecIndexMask(ServerContext* ctx, const uint8_t* command, uint32_t bodyBytes);
