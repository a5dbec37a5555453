// Drawables: the server's record of a window with a GL pixel format, binding contexts
// to it, the window callback, and the validation that opens every request.
#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>

#include "ddi/wndobj.h"
#include "glregion.h"
#include "glserver.h"

namespace {

// Takes ownership of the region and frees the one before; null leaves the window without a region
// of its own. Clearing the serial makes the next resizeDrawable rebuild the clip list.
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
  // The clip list is rebuilt when the window's client region has a new serial or when setRegion
  // has cleared the stored one. If building fails the old serial stays, so the next validation
  // tries again; the change is reported to the caller either way.
  if (wo->coClient.iUniq != set->clipSerial || set->clipSerial == 0) {
    if (glBuildClipList(set)) {
      glClampClipToScreen(set);
      set->clipSerial = wo->coClient.iUniq;
    }
    changed = 1;
  }
  if (out) out[0] = changed;
  _DCheckBufferOverlap(set, int(changed));
  return 1;
}
void surfaceDelta(void*, WNDOBJ* wo) { glFillOverlayRect(wo); }

bool screenReady() { return gGl.screen && gGl.screen->pdev; }

ServerDrawable* drawableOf(WNDOBJ* wo) { return wo ? static_cast<ServerDrawable*>(wo->pvConsumer) : nullptr; }

PDEV* gDeltaDevice = nullptr;

// Every drawable, so that a device record made again reaches them all.
ServerDrawable* gDrawables = nullptr;
std::mutex gDrawableLock;

// Calls f with the lock held. The mutex is not recursive, so f must not allocate or free a
// drawable.
template <class F>
void forEachDrawable(F f) {
  std::lock_guard<std::mutex> g(gDrawableLock);
  for (ServerDrawable* d = gDrawables; d; d = d->next) f(d);
}

}  // namespace

uint32_t gOverlayClear = 0;

int glLockDrawable(void*) { return 1; }
int glUnlockDrawable(void*) { return 1; }

// The entries are matched by position, so their order has to follow the members of BufferProcs.
const BufferProcs kBufferProcs = {glCreateBuffer,        glDestroyBuffer, glCreateDrawableBuffers, glDestroyDrawableBuffers,
                                  setRegion,             glInitBufferConfig, glCreateAncillaryBuffers, resizeDrawable,
                                  glLockDrawable,        glUnlockDrawable, glSwapDrawable,          glClientDelta,
                                  surfaceDelta};

ServerDrawable* glAllocDrawable() {
  void* raw = GLalloc(sizeof(ServerDrawable));
  if (!raw) return nullptr;
  auto* d = new (raw) ServerDrawable{};
  std::lock_guard<std::mutex> g(gDrawableLock);
  d->next = gDrawables;
  gDrawables = d;
  return d;
}

// Leaves the global list first, so a walk over the drawables can no longer reach this one. The
// contexts are unbound before the buffers are destroyed, because unbinding finishes their drawing
// and releases the buffers they hold.
void glFreeDrawable(ServerDrawable* drawable) {
  {
    std::lock_guard<std::mutex> g(gDrawableLock);
    for (ServerDrawable** p = &gDrawables; *p; p = &(*p)->next)
      if (*p == drawable) {
        *p = drawable->next;
        break;
      }
  }
  while (DrawableLink* link = drawable->contexts) {
    // glUnbindContext leaves the link in place, and this loop removes and frees it.
    // glUnlinkContext would free the link itself and leave this loop with a dangling pointer.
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

// N_ReleaseBuffers takes no context and acts on the current one, so the context is made current
// first.
static void releaseActive(ServerContext* ctx) {
  if (ctx->activeBuffers && ctx->nctx) {
    N_MakeCurrent(ctx->nctx);
    N_ReleaseBuffers(ctx->activeBuffers);
  }
  ctx->activeBuffers = 0;
}

// Detaches a context from its drawable and frees the link between them. Pending drawing is not
// finished here; a caller that needs it finished does so first, as __glDrvSetContext does.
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

// Binds a context to a window's drawable and returns 1, or 0 with the mark cleared. The pixel
// formats have to match. The drawable's buffers are created at the first bind and shared by later
// ones.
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
    // Changing the layer rebinds the visual of buffers that already exist, so every validation
    // step is marked to run again.
    ctx->dirty = 0xFFFFFFFFu;
    glBindDrawableVisual(drawable->buffers, pso, ctx->visual);
  }
  drawable->layer = ctx->visual->layer;
  // No half-open compile or capture survives a bind; the open list's name stays
  // reserved. A pending kind-1 buffer still runs on the drawable it was drawn for.
  glDropHalfOpen(ctx);
  if (ctx->drawable && ctx->drawable != drawable) {
    // Pending work of the old window is finished before the context leaves it.
    glFinishContext(ctx);
    glUnlinkContext(ctx);
    // glUnlinkContext cleared the mark, so it is set again for the new binding.
    ctx->currentMark = ctx;
  }
  if (ctx->drawable != drawable) {
    if (linkContext(drawable, ctx) != 0) {
      ctx->currentMark = nullptr;
      return 0;
    }
    ctx->drawable = drawable;
    // Makes glMakeCurrentValidate mark the buffers and the window transform dirty, since both
    // depend on the new window.
    ctx->firstValidation = 1;
  }
  return 1;
}

void glUpdateDrawableSurface(SURFOBJ* pso, WNDOBJ* window, void*) {
  ServerDrawable* drawable = drawableOf(window);
  if (!drawable || !drawable->buffers || !drawable->buffers->binding) return;
  drawable->buffers->binding->screen = pso;
  drawable->buffers->binding->window = window;
}

void glMatMult4x4(const float* a, const float* b, float* out) {
  // The product is built in a local array, so out may be the same matrix as a or b.
  float r[16];
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j)
      r[4 * i + j] = a[4 * i] * b[j] + a[4 * i + 1] * b[4 + j] + a[4 * i + 2] * b[8 + j] + a[4 * i + 3] * b[12 + j];
  std::memcpy(out, r, sizeof r);
}

namespace {

// Read by rows, this takes x and y from -1..1 to 0..1, and z from -1..1 to 1..0, so depth is
// reversed: with w at 1, z = -1 gives 1 and z = 1 gives 0.
constexpr float kWindowMatrix[16] = {0.5f, 0, 0, 0.5f, 0, 0.5f, 0, 0.5f, 0, 0, -0.5f, 0.5f, 0, 0, 0, 1};

DrawableBuffers* setOf(ServerContext* ctx) { return ctx->drawable ? ctx->drawable->buffers : nullptr; }

void installClip(DrawableBuffers* set) {
  // An empty list is a list of none, never the core's default rectangle.
  static const uint32_t kNone[2] = {};
  N_SetClipRects(int(set->clipCount), set->clipArray ? set->clipArray : kNone);
}

void validateBuffers(ServerContext* ctx, DrawableBuffers* set, uint32_t extra) {
  if (ctx->activeBuffers) {
    N_ResetClipRects();
    N_ReleaseBuffers(ctx->activeBuffers);
    ctx->activeBuffers = 0;
  }
  const ValidationView st = glValidationView(ctx);
  const VisualConfig* v = ctx->visual;
  // Collects the buffers this context needs as slot bits. A mono visual without alpha, drawing to
  // and reading from the front with no depth or stencil test and nothing extra, gives 0x400, 0x1
  // and 0x4, which is 0x405; the depth test makes it 0xD05.
  uint32_t bits = extra | 0x400;
  if (st.depthTest) bits |= 0x900;
  if (st.stencilTest) bits |= 0x200;
  uint32_t named = st.drawBits | st.readBits;
  auto front = [&] {
    bits |= 0x1 | (v->alphaBits ? 0x10000 : 0);
    if (v->stereo) bits |= 0x2 | (v->alphaBits ? 0x20000 : 0);
  };
  auto back = [&] {
    bits |= 0x4 | (v->alphaBits ? 0x40000 : 0);
    if (v->stereo) bits |= 0x8 | (v->alphaBits ? 0x80000 : 0);
  };
  if (named & 0x3) front();
  if (named & 0xc) back();
  // The back buffer is included even when neither drawing nor reading names it.
  if (!(bits & 0x4)) back();
  ctx->activeBuffers = bits;
  uint32_t out[3] = {};
  kBufferProcs.validate(set, bits, 0, 0, out);
  N_MakeCurrent(ctx->nctx);
  const DrawSlot order[] = {SLOT_FRONT_LEFT, SLOT_FRONT_RIGHT, SLOT_BACK_LEFT, SLOT_BACK_RIGHT, SLOT_ALPHA_FL, SLOT_ALPHA_BL,
                            SLOT_ALPHA_FR,   SLOT_ALPHA_BR,    SLOT_STENCIL,   SLOT_ACCUM,      SLOT_DEPTH};
  // Only slots that hold a buffer reach the core.
  for (DrawSlot s : order)
    if ((bits & kSlotBits[s]) && set->slots[s]) N_SetBuffers(1, &set->slots[s]);
  installClip(set);
  ctx->dirty &= ~0x1u;
}

void validateClip(ServerContext* ctx, DrawableBuffers* set) {
  const ValidationView st = glValidationView(ctx);
  GLRegion* region = nullptr;
  const RECTL& c = set->binding->window->rclClient;
  int64_t W = int64_t(c.right) - c.left, H = int64_t(c.bottom) - c.top;
  // The box is cut to the window before it becomes a 16-bit region.
  auto cut = [](int64_t v, int64_t hi) { return int32_t(v < 0 ? 0 : v > hi ? hi : v); };
  if (ctx->visual->layer != 0 && !st.scissorTest && gOverlayClear) {
    // Clearing an overlay window touches only the fixed box of the screen's size.
    const bool wide = gGl.geometry.width > 1024;
    int64_t x0 = wide ? 131 : 105, y0 = H - (wide ? 958 : 714);
    int64_t x1 = wide ? 1149 : 918, y1 = H - (wide ? 90 : 68);
    region = static_cast<GLRegion*>(GLalloc(sizeof(GLRegion)));
    if (region) glRegionInitBox(region, cut(x0, W), cut(y0, H), cut(x1, W), cut(y1, H));
  } else if (st.scissorTest && !st.scissorUnset) {
    // GL counts the scissor from the bottom edge and the region from the top. In a window 600
    // high, a scissor at 10, 20 of size 100 by 50 covers x 10..110 and y 530..580.
    int64_t x0 = st.scissor[0], y0 = H - int64_t(st.scissor[1]) - st.scissor[3];
    int64_t x1 = x0 + st.scissor[2], y1 = H - int64_t(st.scissor[1]);
    region = static_cast<GLRegion*>(GLalloc(sizeof(GLRegion)));
    if (region) glRegionInitBox(region, cut(x0, W), cut(y0, H), cut(x1, W), cut(y1, H));
  }
  kBufferProcs.setRegion(set, region);
  // A new region changes the clip list, so the buffer step is marked to run. glValidateDrawable
  // calls it after this one, in the same pass.
  ctx->dirty = (ctx->dirty | 0x1) & ~0x8u;
}

void validateWindowTransform(ServerContext* ctx, DrawableBuffers* set) {
  const ValidationView st = glValidationView(ctx);
  const RECTL& c = set->binding->window->rclClient;
  int64_t W = int64_t(c.right) - c.left, H = int64_t(c.bottom) - c.top;
  int64_t v[4];
  if (st.viewportUnset) {
    // The rectangle has inclusive corners with y counted from the top. For a window 600 high, a
    // viewport at 10, 20 of size 100 by 50 becomes 10, 530, 109, 579.
    v[0] = 0, v[1] = 0, v[2] = W - 1, v[3] = H - 1;
  } else {
    v[0] = st.viewport[0];
    v[1] = H - st.viewport[1] - st.viewport[3];
    v[2] = int64_t(st.viewport[0]) + st.viewport[2] - 1;
    v[3] = H - st.viewport[1] - 1;
  }
  // A corner far past any screen the board can address is drawn as one at the limit:
  // nothing of either is seen, and the core's 1/8-pixel arithmetic stays in range.
  constexpr int64_t kCornerLimit = int64_t(1) << 24;
  int32_t r[4];
  for (int i = 0; i < 4; ++i) r[i] = int32_t(std::clamp(v[i], -kCornerLimit, kCornerLimit));
  std::memcpy(ctx->windowMatrix, kWindowMatrix, sizeof kWindowMatrix);
  // A viewport of no width or height puts the second corner before the first, and nothing is sent
  // for it.
  if (r[2] >= r[0] && r[3] >= r[1]) {
    if (ctx->renderMode == GL_RENDER) N_SetAttrWord(34, 0);
    else if (ctx->renderMode == GL_FEEDBACK) N_SetAttrWord(34, 2);
    else if (ctx->renderMode == GL_SELECT) N_SetAttrWord(34, 1);
    N_SetAttr(51, r);
    float projection[16];
    glMatMult4x4(ctx->windowMatrix, st.projection, projection);
    N_SetAttr(15, projection);
  }
  ctx->dirty &= ~0x4u;
}

void validateColorFormat(ServerContext* ctx) {
  const VisualConfig* v = ctx->visual;
  const PixelFormatRecord* r = v->record;
  const float one = 1.0f;
  uint32_t oneWord;
  std::memcpy(&oneWord, &one, 4);
  // The block mixes integers with floats passed as their bit patterns. An 8-bit red channel at
  // shift 16 gives a maximum of 255 and a factor of 65536. Masking the shifts with 31 keeps them
  // within the width of the word.
  uint32_t block[11] = {1,
                        (1u << v->redBits) - 1,
                        (1u << v->greenBits) - 1,
                        (1u << v->blueBits) - 1,
                        1u << (r->redShift & 31),
                        1u << (r->greenShift & 31),
                        1u << (r->blueShift & 31),
                        oneWord,
                        oneWord,
                        oneWord,
                        0};
  N_SetAttr(109, block);
  ctx->dirty &= ~0x10u;
}

}  // namespace

// Makes the context current and brings its state up to date with the window. The region, buffer
// and window transform steps are left marked for glValidateDrawable.
void glMakeCurrentValidate(ServerContext* ctx) {
  N_MakeCurrent(ctx->nctx);
  DrawableBuffers* set = setOf(ctx);
  if (!set || !screenReady()) return;
  if (ctx->firstValidation) {
    ctx->firstValidation = 0;
    ctx->dirty |= 0x1 | 0x4;
  }
  uint32_t out[3] = {};
  kBufferProcs.validate(set, ctx->activeBuffers, 0, 0, out);
  N_MakeCurrent(ctx->nctx);
  // When the buffer step is still due it installs the clip list itself, so here a changed list is
  // installed only if that step is not coming.
  if (out[0] && !(ctx->dirty & 0x1)) installClip(set);
  if (ctx->dirty & 0x40) glValidateLightTransform(ctx);
  if (ctx->dirty & 0x20) glValidateClipTransform(ctx);
  if (ctx->dirty & 0x10) validateColorFormat(ctx);
}

void glValidateDrawable(ServerContext* ctx, uint32_t extraBuffers) {
  DrawableBuffers* set = setOf(ctx);
  if (!set || !screenReady()) return;
  N_MakeCurrent(ctx->nctx);
  // The order matters: a new region marks the buffer step dirty, and that step rebuilds and
  // installs the clip list.
  if (ctx->dirty & 0x8) validateClip(ctx, set);
  if (ctx->dirty & 0x1) validateBuffers(ctx, set, extraBuffers);
  if (ctx->dirty & 0x4) validateWindowTransform(ctx, set);
}

void glWindowCallback(WNDOBJ* window, FLONG notice) {
  ServerDrawable* drawable = drawableOf(window);
  if (!drawable) return;
  switch (notice) {
    case WOC_RGN_CLIENT_DELTA:
      // The surface notice below uses the device remembered here.
      gDeltaDevice = drawable->device;
      kBufferProcs.clientDelta(window);
      break;
    case WOC_RGN_CLIENT:
      // A changed client area makes each bound context validate its buffers and window transform
      // again.
      for (DrawableLink* l = drawable->contexts; l; l = l->next) l->ctx->firstValidation = 1;
      break;
    case WOC_RGN_SURFACE_DELTA: kBufferProcs.surfaceDelta(gDeltaDevice, window); break;
    case WOC_DELETE:
      // The window lets go of the drawable before it is freed, so a later notice finds no consumer
      // and returns.
      WNDOBJ_vSetConsumer(window, nullptr);
      glFreeDrawable(drawable);
      break;
    default: break;
  }
}

void glDrawablesFollowDevice(HDEV hdev, PDEV* ppdev, SURFOBJ* screen) {
  forEachDrawable([&](ServerDrawable* d) {
    if (d->hdev != hdev) return;
    // Set before the buffer test, so a window that has no buffers yet still gets the new device
    // for when they are made.
    d->device = ppdev;
    DrawableBuffers* set = d->buffers;
    if (!set || !set->binding) return;
    set->binding->descriptor = gGl.descriptor;
    set->binding->screen = screen;
    if (screen && set->overlayInUse) gOverlay.screen = screen;
  });
}

void glRepointWindowVisuals() {
  forEachDrawable([](ServerDrawable* d) {
    DrawableBuffers* set = d->buffers;
    if (!set) return;
    set->visual = glGetVisualConfig(d->pixelFormat, d->layer);
    if (!set->visual) return;
    for (DrawSlot s : {SLOT_FRONT_LEFT, SLOT_BACK_LEFT, SLOT_FRONT_RIGHT, SLOT_BACK_RIGHT})
      if (GLBuffer* b = set->slots[s]) b->bitsPerElement = set->visual->colorBits;
  });
}

void glDropWindowAccumBuffers() {
  forEachDrawable([](ServerDrawable* d) {
    if (d->buffers) glDropAccumBuffer(d->buffers);
  });
}
