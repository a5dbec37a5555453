// Context state and GL defaults: the attribute-group blocks come with the state work;
// here the core's defaults that the request layer owns.
#include "glserver.h"

int glInitContextState(ServerContext* ctx) {
  if (!ctx->attribs || !ctx->nctx) return 11;
  N_MakeCurrent(ctx->nctx);
  const VisualConfig* v = ctx->visual;
  // Stencil value mask (1 << stencil bits) - 1; index formats write every colour bit.
  uint32_t stencilFunc[3] = {7, 0, (1u << v->stencilBits) - 1};
  N_SetAttr(119, stencilFunc);
  N_SetAttrWord(135, (1u << v->stencilBits) - 1);
  if (!v->rgba) N_SetAttrWord(166, (1u << v->colorBits) - 1);
  N_SetAttrWord(88, v->rgba ? 0 : 1);
  uint32_t drawBuffer = v->doubleBuffered ? 0x4 : 0x1;
  N_SetAttrWord(168, drawBuffer);
  N_SetAttrWord(167, drawBuffer);
  return 0;
}

void glFreeContextState(ServerContext*) {}
