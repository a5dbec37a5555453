// Drawables: the server's record of a window with a GL pixel format, binding contexts
// to it, the window callback, and the validation that opens every request.
#include <cstring>
#include <new>

#include "ddi/wndobj.h"
#include "glregion.h"
#include "glserver.h"

namespace {

int lockNoOp(void*) { return 1; }
int setRegion(DrawableBuffers* set, GLRegion* region) {
  if (set->ownRegion) {
    glRegionFini(set->ownRegion);
    GLfree(set->ownRegion);
  }
  set->ownRegion = region;
  set->spare = 0;
  set->clipSerial = 0;
  return 1;
}
int resizeDrawable(DrawableBuffers* set, uint32_t bits, uint32_t, uint32_t, uint32_t* out) {
  glUpdateBufferOrigins(set, bits);
  glCreateAncillaryBuffers(set, bits);
  WNDOBJ* wo = set->binding->window;
  uint32_t changed = 0;
  if (wo->coClient.iUniq != set->clipSerial || set->clipSerial == 0) {
    if (glBuildClipList(set)) {
      glClampClipToScreen(set);
      set->clipSerial = wo->coClient.iUniq;
    }
    changed = 1;
  }
  if (out) out[0] = changed;
  return 1;
}
void surfaceDelta(void*, WNDOBJ*) {}

bool screenReady() { return gGl.screen && gGl.screen->pdev; }

ServerDrawable* drawableOf(WNDOBJ* wo) { return wo ? static_cast<ServerDrawable*>(wo->pvConsumer) : nullptr; }

// The buffers a context of this visual holds in the core.
uint32_t wantedBuffers(const VisualConfig* v) {
  uint32_t bits = 0x1;
  if (v->doubleBuffered) bits |= 0x4;
  if (v->depthBits) bits |= 0x100;
  if (v->stencilBits) bits |= 0x200;
  if (v->accumRed | v->accumGreen | v->accumBlue | v->accumAlpha) bits |= 0x400;
  return bits;
}

PDEV* gDeltaDevice = nullptr;

}  // namespace

const BufferProcs kBufferProcs = {glCreateBuffer,        glDestroyBuffer, glCreateDrawableBuffers, glDestroyDrawableBuffers,
                                  setRegion,             glInitBufferConfig, glCreateAncillaryBuffers, resizeDrawable,
                                  lockNoOp,              lockNoOp,        glSwapDrawable,          glClientDelta,
                                  surfaceDelta};

ServerDrawable* glAllocDrawable() {
  void* raw = GLalloc(sizeof(ServerDrawable));
  return raw ? new (raw) ServerDrawable{} : nullptr;
}

void glFreeDrawable(ServerDrawable* drawable) {
  while (DrawableLink* link = drawable->contexts) {
    glUnbindContext(link->ctx);
    drawable->contexts = link->next;
    GLfree(link);
  }
  if (drawable->buffers) kBufferProcs.destroySet(drawable->device, drawable->buffers);
  drawable->buffers = nullptr;
  GLfree(drawable);
}

static int linkContext(ServerDrawable* drawable, ServerContext* ctx) {
  ctx->activeBuffers = 0;
  auto* link = static_cast<DrawableLink*>(GLalloc(sizeof(DrawableLink)));
  if (!link) return -1;
  *link = DrawableLink{drawable->contexts, ctx};
  drawable->contexts = link;
  return 0;
}

static void releaseActive(ServerContext* ctx) {
  if (ctx->activeBuffers && ctx->nctx) {
    N_MakeCurrent(ctx->nctx);
    N_ReleaseBuffers(ctx->activeBuffers);
  }
  ctx->activeBuffers = 0;
}

void glUnlinkContext(ServerContext* ctx) {
  ServerDrawable* drawable = ctx->drawable;
  if (drawable) {
    for (DrawableLink** p = &drawable->contexts; *p; p = &(*p)->next) {
      if ((*p)->ctx != ctx) continue;
      DrawableLink* gone = *p;
      *p = gone->next;
      GLfree(gone);
      break;
    }
  }
  releaseActive(ctx);
  ctx->drawable = nullptr;
  ctx->currentMark = nullptr;
}

void glUnbindContext(ServerContext* ctx) {
  if (ctx->nctx) N_MakeCurrent(ctx->nctx);
  if (ctx->currentMark) {
    glFinishContext(ctx);
    ctx->currentMark = nullptr;
  }
  releaseActive(ctx);
  ctx->drawable = nullptr;
}

int __glDrvSetContext(ServerContext* ctx, SURFOBJ* pso, WNDOBJ* window) {
  ctx->currentMark = ctx;
  ServerDrawable* drawable = drawableOf(window);
  if (!drawable || !ctx->visual || uint32_t(drawable->pixelFormat) != ctx->visual->format) {
    glDebugPrint("__glDrvSetContext: dc does not match rc\n");
    ctx->currentMark = nullptr;
    return 0;
  }
  N_MakeCurrent(ctx->nctx);
  if (!drawable->buffers) {
    uint32_t config[6];
    kBufferProcs.initConfig(config);
    drawable->buffers = kBufferProcs.createSet(pso, window, config, ctx->visual);
    if (!drawable->buffers) {
      ctx->currentMark = nullptr;
      return 0;
    }
    glBindDrawableVisual(drawable->buffers, pso, ctx->visual);
  } else if (ctx->visual->layer != drawable->layer) {
    uint32_t drawBuffer = 0;
    N_GetAttr(168, &drawBuffer);
    N_SetAttrWord(168, drawBuffer);
    ctx->dirty = 0xFFFFFFFFu;
    glBindDrawableVisual(drawable->buffers, pso, ctx->visual);
  }
  drawable->layer = ctx->visual->layer;
  if (ctx->drawable && ctx->drawable != drawable) {
    // Pending work of the old window is finished before the context leaves it.
    glFinishContext(ctx);
    glUnlinkContext(ctx);
    ctx->currentMark = ctx;
  }
  if (ctx->drawable != drawable) {
    if (linkContext(drawable, ctx) != 0) {
      ctx->currentMark = nullptr;
      return 0;
    }
    ctx->drawable = drawable;
    ctx->firstValidation = 1;
  }
  // No half-open compile or capture survives a bind.
  ctx->currentVector = gDispatch.render;
  ctx->insideBegin = 0;
  ctx->listMode = 0;
  ctx->compiling = nullptr;
  return 1;
}

void glUpdateDrawableSurface(SURFOBJ* pso, WNDOBJ* window, void*) {
  ServerDrawable* drawable = drawableOf(window);
  if (!drawable || !drawable->buffers || !drawable->buffers->binding) return;
  drawable->buffers->binding->screen = pso;
  drawable->buffers->binding->window = window;
}

void glMakeCurrentValidate(ServerContext* ctx) {
  N_MakeCurrent(ctx->nctx);
  ServerDrawable* drawable = ctx->drawable;
  DrawableBuffers* set = drawable ? drawable->buffers : nullptr;
  if (!set || !screenReady()) return;
  if (ctx->firstValidation) {
    ctx->dirty |= 0x1 | 0x4 | 0x8;
    ctx->firstValidation = 0;
  }
  uint32_t bits = wantedBuffers(ctx->visual);
  uint32_t out[3] = {};
  kBufferProcs.validate(set, bits, 0, 0, out);
  N_MakeCurrent(ctx->nctx);
  if (out[0]) ctx->dirty |= 0x8;
  if (ctx->dirty & 0x1) {
    for (int s = 0; s < SLOT_COUNT; ++s) {
      if (!set->slots[s] || !(bits & kSlotBits[s])) continue;
      N_SetBuffers(1, &set->slots[s]);
      ctx->activeBuffers |= kSlotBits[s];
    }
  }
  if (ctx->dirty & 0x8) {
    // An empty list is a list of none, never the core's default rectangle.
    static const uint32_t kNone[2] = {};
    N_SetClipRects(int(set->clipCount), set->clipArray ? set->clipArray : kNone);
  }
  ctx->dirty &= ~(0x1u | 0x8u);
}

void glWindowCallback(WNDOBJ* window, FLONG notice) {
  ServerDrawable* drawable = drawableOf(window);
  if (!drawable) return;
  switch (notice) {
    case WOC_RGN_CLIENT_DELTA:
      gDeltaDevice = drawable->device;
      kBufferProcs.clientDelta(window);
      break;
    case WOC_RGN_CLIENT:
      for (DrawableLink* l = drawable->contexts; l; l = l->next) l->ctx->firstValidation = 1;
      break;
    case WOC_RGN_SURFACE_DELTA: kBufferProcs.surfaceDelta(gDeltaDevice, window); break;
    case WOC_DELETE:
      WNDOBJ_vSetConsumer(window, nullptr);
      glFreeDrawable(drawable);
      break;
    default: break;
  }
}
