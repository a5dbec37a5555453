// Texture state requests.
#pragma once
#include <cstdint>

#include "glserver.h"

// Declares the texture commands and the calls that look after stored levels and their binding.
// Each glExec function takes a command that starts with its 4-byte header, and bodyBytes counts
// only what follows that header. They return 0 once a command has been accepted, and otherwise the
// result of the error report.
int glExecTexParameterf(ServerContext* ctx, const uint8_t* command, uint32_t bodyBytes);
int glExecTexParameterfv(ServerContext* ctx, const uint8_t* command, uint32_t bodyBytes);
int glExecTexParameteri(ServerContext* ctx, const uint8_t* command, uint32_t bodyBytes);
int glExecTexParameteriv(ServerContext* ctx, const uint8_t* command, uint32_t bodyBytes);
int glExecTexEnvf(ServerContext* ctx, const uint8_t* command, uint32_t bodyBytes);
int glExecTexEnvfv(ServerContext* ctx, const uint8_t* command, uint32_t bodyBytes);
int glExecTexEnvi(ServerContext* ctx, const uint8_t* command, uint32_t bodyBytes);
int glExecTexEnviv(ServerContext* ctx, const uint8_t* command, uint32_t bodyBytes);
// Only coordinate generation has double forms; their values are 8 bytes wide and are narrowed to
// float.
int glExecTexGend(ServerContext* ctx, const uint8_t* command, uint32_t bodyBytes);
int glExecTexGendv(ServerContext* ctx, const uint8_t* command, uint32_t bodyBytes);
int glExecTexGenf(ServerContext* ctx, const uint8_t* command, uint32_t bodyBytes);
int glExecTexGenfv(ServerContext* ctx, const uint8_t* command, uint32_t bodyBytes);
int glExecTexGeni(ServerContext* ctx, const uint8_t* command, uint32_t bodyBytes);
int glExecTexGeniv(ServerContext* ctx, const uint8_t* command, uint32_t bodyBytes);
int glExecTexImage1D(ServerContext* ctx, const uint8_t* command, uint32_t bodyBytes);
int glExecTexImage2D(ServerContext* ctx, const uint8_t* command, uint32_t bodyBytes);
// Hands the core the levels of the target in force when it changed.
void glTexUpdateBinding(ServerContext* ctx);
// Call it while serverOnly is still set, since with a null block it returns without freeing.
void glFreeTexLevels(ServerContext* ctx);
// The level record of a target (0 1-D, 1 2-D), or null.
const NTexImage* glFindTexLevel(ServerContext* ctx, uint32_t target2D, int32_t level);
