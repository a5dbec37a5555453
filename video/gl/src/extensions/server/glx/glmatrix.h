// Matrix requests and the matrix stacks.
#pragma once
#include <cstdint>

#include "glserver.h"

// Makes the stack of the mode current; 0 for a mode that names none.
int glSelectMatrixStack(ServerContext* ctx, uint32_t mode);
// Sends the top of a stack (0 modelview, 1 projection, 2 texture) to the core.
void glLoadMatrixTop(ServerContext* ctx, uint32_t stack);

int glExecFrustum(ServerContext* ctx, const uint8_t* command, uint32_t bodyBytes);
int glExecLoadIdentity(ServerContext* ctx, const uint8_t* command, uint32_t bodyBytes);
int glExecLoadMatrixf(ServerContext* ctx, const uint8_t* command, uint32_t bodyBytes);
int glExecLoadMatrixd(ServerContext* ctx, const uint8_t* command, uint32_t bodyBytes);
int glExecMatrixMode(ServerContext* ctx, const uint8_t* command, uint32_t bodyBytes);
int glExecMultMatrixf(ServerContext* ctx, const uint8_t* command, uint32_t bodyBytes);
int glExecMultMatrixd(ServerContext* ctx, const uint8_t* command, uint32_t bodyBytes);
int glExecOrtho(ServerContext* ctx, const uint8_t* command, uint32_t bodyBytes);
int glExecPopMatrix(ServerContext* ctx, const uint8_t* command, uint32_t bodyBytes);
int glExecPushMatrix(ServerContext* ctx, const uint8_t* command, uint32_t bodyBytes);
int glExecRotated(ServerContext* ctx, const uint8_t* command, uint32_t bodyBytes);
int glExecRotatef(ServerContext* ctx, const uint8_t* command, uint32_t bodyBytes);
int glExecScaled(ServerContext* ctx, const uint8_t* command, uint32_t bodyBytes);
int glExecScalef(ServerContext* ctx, const uint8_t* command, uint32_t bodyBytes);
int glExecTranslated(ServerContext* ctx, const uint8_t* command, uint32_t bodyBytes);
int glExecTranslatef(ServerContext* ctx, const uint8_t* command, uint32_t bodyBytes);
