// Drawable buffers: views on the screen-wide back and depth surfaces at the window's
// place, the shared accumulation block, the window's clip list and the swap.
#include <cstring>

#include "ddi.h"
#include "ddi/wndobj.h"
#include "glregion.h"
#include "glserver.h"
#include "heap.h"

// Gives a window its drawing buffers as records that point into screen-wide surfaces, keeps those
// records in place as the window moves, and copies back to front on a swap.
// glCreateDrawableBuffers makes the colour buffers at once; glCreateAncillaryBuffers adds the
// others when they are asked for. glBuildClipList stores window-relative boxes that
// glClampClipToScreen then trims, so the trimming runs second. The swap rectangle starts as the
// window's visible bounds and is widened by glClientDelta.
OverlayGlobals gOverlay = {};

namespace {

uint32_t screenPlane(SURFOBJ* pso) {
  DeviceSurface* ds = pso ? dsurfOf(pso) : nullptr;
  return ds && ds->block ? ds->block->surfaceWord : 0;
}

// Buffer origins add this to the window's rectangle; without a surface or block it is (0, 0).
POINTL surfaceOrigin(SURFOBJ* pso) {
  DeviceSurface* ds = pso ? dsurfOf(pso) : nullptr;
  return ds && ds->block ? POINTL{ds->block->x, ds->block->y} : POINTL{0, 0};
}

GLBufferDevice* newDevice(GLBuffer* buffer, SurfaceBinding* binding, int32_t x, int32_t y, uint32_t plane) {
  auto* d = static_cast<GLBufferDevice*>(GLalloc(sizeof(GLBufferDevice)));
  if (!d) return nullptr;
  *d = GLBufferDevice{};
  d->binding = binding;
  d->originX = x;
  d->originY = y;
  d->planeWord = plane;
  // The visible bounds, not the whole client rectangle: glSwapDrawable copies this area.
  const RECTL& b = binding->window->coClient.rclBounds;
  d->window[0] = b.left;
  d->window[1] = b.top;
  d->window[2] = b.right;
  d->window[3] = b.bottom;
  d->flagWord = 1;
  d->surfacePresent = 1;
  buffer->device = d;
  buffer->storageKind = 5;
  return d;
}

// The window's on-screen part, in screen pixels, maximum corner exclusive: the window
// cut to the screen on all four edges (empty: width or height 0).
struct ScreenPart {
  int32_t x, y, width, height;
};
// Works in 64 bits so that position plus size cannot overflow. On a screen 1280 wide, x = -10 with
// width 100 gives edges 0 and 90. A negative size counts as zero, and an empty result has its
// position zeroed too, so windows wholly off the screen compare equal.
ScreenPart onScreenPart(int64_t x, int64_t y, int64_t width, int64_t height) {
  const int64_t sw = gGl.geometry.width, sh = gGl.geometry.height;
  auto cut = [](int64_t v, int64_t hi) { return v < 0 ? 0 : v > hi ? hi : v; };
  const int64_t x0 = cut(x, sw), y0 = cut(y, sh);
  const int64_t x1 = cut(x + (width > 0 ? width : 0), sw), y1 = cut(y + (height > 0 ? height : 0), sh);
  if (x1 <= x0 || y1 <= y0) return {0, 0, 0, 0};
  return {int32_t(x0), int32_t(y0), int32_t(x1 - x0), int32_t(y1 - y0)};
}

// The accumulation buffer is the window's on-screen part of the shared screen-sized
// block: window pixel (i, j) is block pixel (x + i, y + j), rows a screen wide. Where
// windows overlap they share the pixels.
bool setAccum(GLBuffer* b) {
  if (!gGl.accum) {
    glDebugPrint("FAILED ACCUM ALLOC\n");
    return false;
  }
  // Takes the uncut window place from the buffer and writes the cut one back, so glCreateBuffer
  // has to fill in origin and size first.
  const ScreenPart part = onScreenPart(b->xOrigin, b->yOrigin, b->width, b->height);
  const uint64_t stride = uint64_t(gGl.geometry.width) * 8;
  b->xOrigin = part.x;
  b->yOrigin = part.y;
  b->width = part.width;
  b->height = part.height;
  // With a screen 1280 wide a row is 10240 bytes, so a part at (100, 50) starts 50 * 10240 + 100 *
  // 8 = 512800 bytes into the block. The buffer does not own this memory.
  b->memory = gGl.accum + uint64_t(part.y) * stride + uint64_t(part.x) * 8;
  b->bitsPerElement = 64;
  b->bytesPerPixel = 8;
  b->stride = uint32_t(stride);
  b->storageKind = 1;
  return true;
}

}  // namespace

// The kind's bits choose bit depth, plane and surface; the tests run in order and the first match
// wins. The result belongs to the caller. Null means no visual or device, an unknown kind, no
// accumulation block or no memory, and whatever was allocated here has been released.
GLBuffer* glCreateBuffer(DrawableBuffers* set, SURFOBJ* pso, const RECTL& rect, uint32_t kind) {
  PDEV* ppdev = pso ? pdevOf(pso->dhpdev) : nullptr;
  // A window whose format the screen in force lacks has no visual to make buffers of.
  if (!ppdev || !dsurfOf(pso) || !set->visual) return nullptr;
  auto* b = static_cast<GLBuffer*>(GLalloc(sizeof(GLBuffer)));
  if (!b) return nullptr;
  *b = GLBuffer{};
  b->kindCode = kind;
  b->width = rect.right - rect.left;
  b->height = rect.bottom - rect.top;
  POINTL o = surfaceOrigin(pso);
  b->xOrigin = o.x + rect.left;
  b->yOrigin = o.y + rect.top;
  const VisualConfig* v = set->visual;
  const GlBufferSet& gb = ppdev->glBuffers;
  uint32_t plane = 0;
  SURFOBJ* surface = nullptr;
  if (kind & 0x3) {
    b->bitsPerElement = v->colorBits;
    set->binding->backBuffer = gb.entry[GLBUF_BACK].pso;
    plane = v->layer == 1 ? gb.entry[GLBUF_OVERLAY_FRONT].surfaceWord : screenPlane(pso);
    surface = set->binding->screen;
  } else if (kind & 0xc) {
    b->bitsPerElement = v->colorBits;
    plane = v->layer == 1 ? gb.entry[GLBUF_OVERLAY_BACK].surfaceWord : gb.entry[GLBUF_BACK].surfaceWord;
    surface = set->binding->backBuffer ? set->binding->backBuffer : gb.entry[GLBUF_BACK].pso;
  } else if (kind & 0x900) {
    b->bitsPerElement = v->depthBits;
    plane = gb.entry[GLBUF_DEPTH].surfaceWord;
    surface = gb.entry[GLBUF_DEPTH].pso;
  } else if (kind & 0x200) {
    b->bitsPerElement = v->stencilBits;
    plane = gb.entry[GLBUF_STENCIL].surfaceWord;
    surface = gb.entry[GLBUF_BACK].pso;
  } else if (kind & 0xff0000) {
    b->bitsPerElement = v->alphaBits;
    plane = gb.entry[GLBUF_ALPHA].surfaceWord;
    surface = gb.entry[GLBUF_DEPTH].pso;
  } else if (kind & 0x400) {
    if (!setAccum(b)) {
      GLfree(b);
      return nullptr;
    }
    plane = 0xffff;
  } else {
    GLfree(b);
    return nullptr;
  }
  GLBufferDevice* d = newDevice(b, set->binding, b->xOrigin, b->yOrigin, plane);
  if (!d) {
    GLfree(b);
    return nullptr;
  }
  // newDevice has just set the kind to 5; the accumulation buffer lives in the shared block and
  // must go back to 1.
  if (kind & 0x400) b->storageKind = 1;
  d->surface = surface;
  return b;
}

// Frees the two records only. The pixels are in shared surfaces or the accumulation block and
// outlive the buffer.
void glDestroyBuffer(void*, GLBuffer* buffer) {
  if (!buffer) return;
  GLfree(buffer->device);
  GLfree(buffer);
}

// config needs room for six words. The second is 0, so this default makes glCreateDrawableBuffers
// create only the left pair.
int glInitBufferConfig(uint32_t* config) {
  const uint32_t words[6] = {1, 0, 1, 1, 1, 1};
  std::memcpy(config, words, sizeof words);
  return 1;
}

// The set owns its binding and buffers but only points at the window and visual, which must
// outlive it. It joins the buffer list last, once its colour buffers exist; a failure before that
// destroys what was made and returns null.
DrawableBuffers* glCreateDrawableBuffers(SURFOBJ* pso, WNDOBJ* window, const uint32_t* config,
                                         const VisualConfig* visual) {
  auto* set = static_cast<DrawableBuffers*>(GLalloc(sizeof(DrawableBuffers)));
  auto* binding = set ? static_cast<SurfaceBinding*>(GLalloc(sizeof(SurfaceBinding))) : nullptr;
  if (!binding) {
    GLfree(set);
    return nullptr;
  }
  *set = DrawableBuffers{};
  *binding = SurfaceBinding{gGl.descriptor, pso, nullptr, window};
  std::memcpy(set->config, config, sizeof set->config);
  set->binding = binding;
  set->visual = visual;
  // Front left comes first because creating it stores the back surface in the binding, where the
  // back buffer looks for it. The right pair follows only when config[1] is set.
  const uint32_t kinds[] = {0x1, 0x4, 0x2, 0x8};
  const DrawSlot slots[] = {SLOT_FRONT_LEFT, SLOT_BACK_LEFT, SLOT_FRONT_RIGHT, SLOT_BACK_RIGHT};
  for (int i = 0; i < (set->config[1] ? 4 : 2); ++i) {
    set->slots[slots[i]] = glCreateBuffer(set, pso, window->rclClient, kinds[i]);
    if (!set->slots[slots[i]]) {
      glDestroyDrawableBuffers(nullptr, set);
      return nullptr;
    }
  }
  _DAddToBufferList(set);
  return set;
}

// The set leaves the list before anything is freed, so the list does not point at released memory.
int glDestroyDrawableBuffers(void*, DrawableBuffers* set) {
  _DRemoveFromBufferList(set);
  const DrawSlot order[] = {SLOT_FRONT_RIGHT, SLOT_BACK_RIGHT, SLOT_DEPTH,  SLOT_ALPHA_FL,   SLOT_ALPHA_BL, SLOT_ALPHA_FR,
                              SLOT_ALPHA_BR,    SLOT_STENCIL,    SLOT_ACCUM,  SLOT_FRONT_LEFT, SLOT_BACK_LEFT};
  for (DrawSlot s : order) {
    glDestroyBuffer(nullptr, set->slots[s]);
    set->slots[s] = nullptr;
  }
  GLfree(set->binding);
  if (set->ownRegion) {
    glRegionFini(set->ownRegion);
    GLfree(set->ownRegion);
  }
  GLfree(set->clipArray);
  GLfree(set);
  return 1;
}

// Makes only what is asked for and still absent. It returns 1 even when a buffer could not be
// made; the slot then stays null and a later call with the same bit tries again.
int glCreateAncillaryBuffers(DrawableBuffers* set, uint32_t bits) {
  struct Ask {
    uint32_t asked, kind;
    DrawSlot slot;
  };
  const Ask asks[] = {{0x900, 0x100, SLOT_DEPTH},        {0x10000, 0x10000, SLOT_ALPHA_FL}, {0x40000, 0x40000, SLOT_ALPHA_BL},
                      {0x20000, 0x20000, SLOT_ALPHA_FR}, {0x80000, 0x80000, SLOT_ALPHA_BR}, {0x200, 0x200, SLOT_STENCIL},
                      {0x400, 0x400, SLOT_ACCUM}};
  for (const Ask& a : asks)
    if ((bits & a.asked) && !set->slots[a.slot])
      set->slots[a.slot] = glCreateBuffer(set, set->binding->screen, set->binding->window->rclClient, a.kind);
  return 1;
}

// The core caches the accumulation buffer's base and stride: every context bound to
// the window lets go of it before it moves or goes.
void glReleaseAccumOf(DrawableBuffers* set) {
  WNDOBJ* wo = set->binding ? set->binding->window : nullptr;
  auto* drawable = wo ? static_cast<ServerDrawable*>(wo->pvConsumer) : nullptr;
  if (!drawable) return;
  for (DrawableLink* l = drawable->contexts; l; l = l->next) {
    ServerContext* ctx = l->ctx;
    if (ctx->nctx && (ctx->activeBuffers & 0x400)) {
      N_MakeCurrent(ctx->nctx);
      N_ReleaseBuffers(0x400);
      ctx->activeBuffers &= ~0x400u;
    }
    // Marked on each context of the drawable, including those that held no accumulation buffer.
    ctx->dirty |= 0x1;
  }
}

// The window's accumulation buffer goes (the block stays); the next validation makes it
// again.
void glDropAccumBuffer(DrawableBuffers* set) {
  if (!set->slots[SLOT_ACCUM]) return;
  glReleaseAccumOf(set);
  glDestroyBuffer(nullptr, set->slots[SLOT_ACCUM]);
  set->slots[SLOT_ACCUM] = nullptr;
}

// Buffers follow the window; a resized accumulation buffer is made again.
void glUpdateBufferOrigins(DrawableBuffers* set, uint32_t bits) {
  // Uses the window's present rectangle, so the window must have its new place already. Only slots
  // chosen by bits change; the swap rectangle in device->window is left alone.
  const RECTL& r = set->binding->window->rclClient;
  POINTL o = surfaceOrigin(set->binding->screen);
  const DrawSlot follow[] = {SLOT_FRONT_LEFT, SLOT_BACK_LEFT, SLOT_DEPTH, SLOT_STENCIL, SLOT_ALPHA_FL, SLOT_ALPHA_BL};
  for (DrawSlot s : follow) {
    GLBuffer* b = set->slots[s];
    if (!b || !(bits & kSlotBits[s])) continue;
    b->xOrigin = o.x + r.left;
    b->yOrigin = o.y + r.top;
    b->width = r.right - r.left;
    b->height = r.bottom - r.top;
    if (b->device) {
      b->device->originX = b->xOrigin;
      b->device->originY = b->yOrigin;
    }
  }
  if (GLBuffer* a = set->slots[SLOT_ACCUM]; a && (bits & 0x400)) {
    // The on-screen part moved, changed or the screen's width did: the buffer is made
    // again over its new place in the block.
    const ScreenPart part = onScreenPart(int64_t(o.x) + r.left, int64_t(o.y) + r.top, int64_t(r.right) - r.left,
                                         int64_t(r.bottom) - r.top);
    // Compared after cutting, because that is how setAccum stored it. A window 100 wide moving
    // from x = -10 to -20 shrinks its part from 90 to 80 and loses the buffer; one that stays
    // wholly off the screen compares equal and keeps it.
    if (part.x != a->xOrigin || part.y != a->yOrigin || part.width != a->width || part.height != a->height ||
        a->stride != uint64_t(gGl.geometry.width) * 8)
      glDropAccumBuffer(set);
  }
  if ((bits & 0x4) && !set->slots[SLOT_BACK_LEFT])
    set->slots[SLOT_BACK_LEFT] = glCreateBuffer(set, set->binding->screen, r, 0x4);
  _DUpdateBufferList(set);
}

// Retargets the existing left colour buffers to another visual without making them again. visual
// must not be null. Without a device the bit depth still changes, but the planes stay as they
// were.
void glBindDrawableVisual(DrawableBuffers* set, SURFOBJ* pso, const VisualConfig* visual) {
  set->visual = visual;
  GLBuffer* fl = set->slots[SLOT_FRONT_LEFT];
  GLBuffer* bl = set->slots[SLOT_BACK_LEFT];
  PDEV* ppdev = pso ? pdevOf(pso->dhpdev) : nullptr;
  if (fl) fl->bitsPerElement = visual->colorBits;
  if (bl) bl->bitsPerElement = visual->colorBits;
  if (!ppdev) return;
  const GlBufferSet& gb = ppdev->glBuffers;
  if (visual->layer != 0) {
    if (fl && fl->device) fl->device->planeWord = gb.entry[GLBUF_OVERLAY_FRONT].surfaceWord;
    if (bl && bl->device) bl->device->planeWord = gb.entry[GLBUF_OVERLAY_BACK].surfaceWord;
    set->overlayInUse = 1;
    gOverlay.active = 1;
    gOverlay.screen = pso;
  } else {
    if (fl && fl->device) fl->device->planeWord = screenPlane(pso);
    if (bl && bl->device) bl->device->planeWord = gb.entry[GLBUF_BACK].surfaceWord;
  }
}

// ---- Clip list -----------------------------------------------------------------------
namespace {

// The array only grows and has room for at least 10 boxes of 8 bytes: 3 boxes allocate 80 bytes, a
// later 12 allocate 96. The old array is freed before the new one is requested, so a failure
// leaves an empty list with capacity 0 and the next call allocates again.
bool storeClip(DrawableBuffers* set, const GLBox* boxes, uint32_t count) {
  if (count > set->clipCapacity || !set->clipArray) {
    uint32_t capacity = count > 10 ? count : 10;
    GLfree(set->clipArray);
    set->clipArray = static_cast<uint32_t*>(GLalloc(int64_t(capacity) * 8));
    if (!set->clipArray) {
      glDebugPrint("Can't allocate space for storing GL clip list\n");
      set->clipCount = set->clipCapacity = 0;
      set->clipSerial = 0;
      return false;
    }
    set->clipCapacity = capacity;
  }
  if (count) std::memcpy(set->clipArray, boxes, size_t(count) * 8);
  set->clipCount = count;
  return true;
}

}  // namespace

int glBuildClipList(DrawableBuffers* set) {
  WNDOBJ* wo = set->binding->window;
  const RECTL& origin = wo->rclClient;
  const RECTL& bounds = wo->coClient.rclBounds;
  // A window with no visible part is not an error: it gets an empty list and the result is 1.
  if (bounds.right <= bounds.left || bounds.bottom <= bounds.top) return storeClip(set, nullptr, 0) ? 1 : 0;
  int32_t rects[4 * kMaxClipRects];
  uint32_t n = 0;
  if (wo->coClient.iDComplexity == DC_RECT || wo->coClient.iDComplexity == DC_TRIVIAL) {
    rects[0] = bounds.left, rects[1] = bounds.top, rects[2] = bounds.right, rects[3] = bounds.bottom;
    n = 1;
  } else {
    ULONG total = WNDOBJ_cEnumStart(wo, CT_RECTANGLES, CD_RIGHTDOWN, kMaxClipRects);
    if (total == 0xFFFFFFFFu) glDebugPrint("clip_limit exceeded\n");
    struct {
      ULONG c;
      RECTL r[kMaxClipRects];
    } e{};
    WNDOBJ_bEnum(wo, sizeof e, reinterpret_cast<ULONG*>(&e));
    for (uint32_t i = 0; i < e.c && i < kMaxClipRects; ++i, ++n) {
      rects[4 * n] = e.r[i].left, rects[4 * n + 1] = e.r[i].top;
      rects[4 * n + 2] = e.r[i].right, rects[4 * n + 3] = e.r[i].bottom;
    }
  }
  GLRegion region{};
  // Both outcomes return 0, but storing the empty list keeps boxes of an earlier window shape from
  // staying in use.
  if (!glRegionInitRects(&region, rects, n, origin.left, origin.top)) return storeClip(set, nullptr, 0) ? 0 : 0;
  // Intersecting can cut rectangles into more pieces, so the count is limited to kMaxClipRects
  // again when stored.
  if (set->ownRegion) glRegionIntersect(&region, set->ownRegion);
  uint32_t count = 0;
  const GLBox* boxes = glRegionBoxes(&region, &count);
  bool ok = storeClip(set, boxes, count > kMaxClipRects ? kMaxClipRects : count);
  glRegionFini(&region);
  return ok ? 1 : 0;
}

// On screens whose width or height is a whole number of tiles the last column and
// row are not drawn: the window's part of them is filled black and the list cut.
void glClampClipToScreen(DrawableBuffers* set) {
  const ScreenGeometry& g = gGl.geometry;
  WNDOBJ* wo = set->binding->window;
  const RECTL& c = wo->rclClient;
  if (c.right <= g.rightLimit && c.bottom <= g.bottomLimit) return;
  if (g.rightLimit == g.width && g.bottomLimit == g.height) return;
  // These are screen coordinates. If only one limit falls short of the screen, the other strip is
  // empty and skipped; coClient keeps the fill inside the window's visible part.
  RECTL strips[2] = {{g.rightLimit, c.top, g.width, c.bottom}, {c.left, g.bottomLimit, c.right, g.height}};
  for (RECTL& r : strips)
    if (r.right > r.left && r.bottom > r.top)
      DrvBitBlt(set->binding->screen, nullptr, nullptr, &wo->coClient, nullptr, &r, nullptr, nullptr, nullptr, nullptr, 0);
  auto* boxes = reinterpret_cast<GLBox*>(set->clipArray);
  // The boxes are relative to the client corner, so the limits are too: a right limit of 1279 and
  // a client left of 1000 give xMax 279. A box wholly past it ends as x1 = x2 = 279, empty but
  // still in the list.
  int32_t xMax = g.rightLimit - c.left, yMax = g.bottomLimit - c.top;
  for (uint32_t i = 0; i < set->clipCount; ++i) {
    if (boxes[i].x1 > xMax) boxes[i].x1 = int16_t(xMax);
    if (boxes[i].x2 > xMax) boxes[i].x2 = int16_t(xMax);
    if (boxes[i].y1 > yMax) boxes[i].y1 = int16_t(yMax);
    if (boxes[i].y2 > yMax) boxes[i].y2 = int16_t(yMax);
  }
}

int glSwapDrawable(DrawableBuffers* set) {
  _NFlushTexBlendBuffer();
  GLBuffer* back = set->slots[SLOT_BACK_LEFT];
  if (!back || !back->device || !back->device->surface || !set->binding->screen) return 1;
  const ScreenGeometry& g = gGl.geometry;
  // This can be larger than the part visible now, since glClientDelta only widens it; the coClient
  // clip in the copy cuts it down.
  RECTL r{back->device->window[0], back->device->window[1], back->device->window[2], back->device->window[3]};
  if (r.right > g.rightLimit) r.right = g.rightLimit;
  if (r.bottom > g.bottomLimit) r.bottom = g.bottomLimit;
  if (r.left < 0) r.left = 0;
  if (r.top < 0) r.top = 0;
  if (r.right <= r.left || r.bottom <= r.top) return 1;
  // Back buffer and screen share coordinates, so the source corner is the clamped destination
  // corner.
  POINTL source{r.left, r.top};
  DrvCopyBits(set->binding->screen, static_cast<SURFOBJ*>(back->device->surface), &set->binding->window->coClient,
              nullptr, &r, &source);
  return 1;
}

// Client delta: the swap rectangles grow by the window's new visible bounds.
void glClientDelta(WNDOBJ* wo) {
  glFillOverlayRect(wo);
  auto* drawable = static_cast<ServerDrawable*>(wo->pvConsumer);
  DrawableBuffers* set = drawable ? drawable->buffers : nullptr;
  if (!set) return;
  const RECTL& b = wo->coClient.rclBounds;
  // Edges only move outward: (100, 100, 300, 300) with new bounds (50, 120, 280, 400) becomes (50,
  // 100, 300, 400).
  for (DrawSlot s : {SLOT_DEPTH, SLOT_BACK_LEFT}) {
    GLBuffer* buf = set->slots[s];
    if (!buf || !buf->device) continue;
    int32_t* w = buf->device->window;
    if (b.left < w[0]) w[0] = b.left;
    if (b.top < w[1]) w[1] = b.top;
    if (b.right > w[2]) w[2] = b.right;
    if (b.bottom > w[3]) w[3] = b.bottom;
    buf->device->windowChanged = 1;
  }
  _DCheckBufferOverlap(set, 1);
}

// The overlay planes stand in for the screen's and the back buffer's for one swap.
int glSwapOverlay(DrawableBuffers* set) {
  if (!set->overlayInUse || !set->binding->screen) return 1;
  PDEV* ppdev = pdevOf(set->binding->screen->dhpdev);
  DeviceSurface* screen = dsurfOf(set->binding->screen);
  SURFOBJ* backSo = ppdev ? ppdev->glBuffers.entry[GLBUF_BACK].pso : nullptr;
  DeviceSurface* back = backSo ? dsurfOf(backSo) : nullptr;
  // The back surface is found through ppdev, so passing this test also proves ppdev is not null
  // for the lines below.
  if (!screen || !screen->block || !back || !back->block) return 1;
  ULONG screenWord = screen->block->surfaceWord, backWord = back->block->surfaceWord;
  // The words belong to the shared surfaces, so they are put back right after the swap; left in
  // place, screenPlane would give new front buffers the overlay's plane.
  screen->block->surfaceWord = ppdev->glBuffers.entry[GLBUF_OVERLAY_FRONT].surfaceWord;
  back->block->surfaceWord = ppdev->glBuffers.entry[GLBUF_OVERLAY_BACK].surfaceWord;
  glSwapDrawable(set);
  screen->block->surfaceWord = screenWord;
  back->block->surfaceWord = backWord;
  return 1;
}
