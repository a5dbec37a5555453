// Lighting state requests.
#pragma once
#include <cstdint>

#include "glserver.h"

// Declares the handlers that carry out light, light model, material and color material render
// requests, with separate entries for float and integer values and for single and vector
// parameters. They share one signature, so a caller can treat them all alike: the context first,
// then the request's bytes and the byte count of its body.
int glExecLightf(ServerContext* ctx, const uint8_t* command, uint32_t bodyBytes);
int glExecLightfv(ServerContext* ctx, const uint8_t* command, uint32_t bodyBytes);
int glExecLighti(ServerContext* ctx, const uint8_t* command, uint32_t bodyBytes);
int glExecLightiv(ServerContext* ctx, const uint8_t* command, uint32_t bodyBytes);
int glExecLightModelf(ServerContext* ctx, const uint8_t* command, uint32_t bodyBytes);
int glExecLightModelfv(ServerContext* ctx, const uint8_t* command, uint32_t bodyBytes);
int glExecLightModeli(ServerContext* ctx, const uint8_t* command, uint32_t bodyBytes);
int glExecLightModeliv(ServerContext* ctx, const uint8_t* command, uint32_t bodyBytes);
int glExecMaterialf(ServerContext* ctx, const uint8_t* command, uint32_t bodyBytes);
int glExecMaterialfv(ServerContext* ctx, const uint8_t* command, uint32_t bodyBytes);
int glExecMateriali(ServerContext* ctx, const uint8_t* command, uint32_t bodyBytes);
int glExecMaterialiv(ServerContext* ctx, const uint8_t* command, uint32_t bodyBytes);
int glExecColorMaterial(ServerContext* ctx, const uint8_t* command, uint32_t bodyBytes);
