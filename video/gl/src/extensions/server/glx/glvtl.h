// Vertex-ring primitives: the render handler of X_GLrop_PrimitiveVTL.
#pragma once
#include "glserver.h"

int glExecPrimitiveVTL(ServerContext* ctx, const uint8_t* command, uint32_t bodyBytes);

// Where the handler draws (N_DrawArrayPrimitive; tests record here).
extern void (*gDrawArrayPrimitive)(const NDrawArrayDescriptor* descriptor);
