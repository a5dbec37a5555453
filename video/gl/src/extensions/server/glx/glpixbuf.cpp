// Host transfers of the core: image read-back and write, copies between a window's
// front and back surfaces, the staged upload, the coverage read-back, buffer surfaces
// and scratch buffers. A buffer is a view on one of the display driver's screen-wide
// surfaces; a transfer is the driver's own worker on that surface, with the surface's
// plane word switched to the plane the buffer lives in for the call.
#include <algorithm>
#include <cstring>

#include "ddi.h"
#include "ddi/wndobj.h"
#include "glregion.h"
#include "glserver.h"
#include "heap.h"
#include "qx2copy.h"
#include "qx2fill.h"
#include "qx2queue.h"
#include "qx2rop.h"

namespace {

SurfaceBinding* bindingOf(const GLBuffer* b) {
  return b && b->device ? static_cast<SurfaceBinding*>(b->device->binding) : nullptr;
}

uint32_t formatBytes(ULONG format) {
  switch (format) {
    case BMF_8BPP: return 1;
    case BMF_16BPP: return 2;
    case BMF_32BPP: return 4;
    default: return 0;
  }
}

// The plane word a transfer of these bits reads on the surface, or the surface's own.
ULONG planeWordFor(const PDEV* ppdev, const GLBuffer* b, uint32_t bits, ULONG own) {
  const GlBufferSet& gb = ppdev->glBuffers;
  if (bits & 0xff0000) return gb.entry[GLBUF_ALPHA].surfaceWord;
  if (bits & 0x200) return gb.entry[GLBUF_STENCIL].surfaceWord;
  if (b->bitsPerElement == 4)
    return (bits & 0xc) ? gb.entry[GLBUF_OVERLAY_BACK].surfaceWord : gb.entry[GLBUF_OVERLAY_FRONT].surfaceWord;
  return own;
}

// A scratch buffer over internal bitmap `which` of the screen's device, for the source
// buffer's window; null when the device or the bitmap is missing or memory is short.
GLBuffer* scratchOver(GLBuffer* source, int which, bool messages) {
  SurfaceBinding* binding = bindingOf(source);
  SURFOBJ* screen = binding ? binding->screen : nullptr;
  if (!screen) return nullptr;
  PDEV* ppdev = dsurfOf(screen) ? dsurfOf(screen)->ppdev : nullptr;
  if (!ppdev) {
    if (messages) glDebugPrint("ppdev == NULL pso=%x\n", uint32_t(uintptr_t(screen)));
    return nullptr;
  }
  const InternalBitmap& osm = ppdev->internal[which];
  if (!osm.hsurf) {
    if (messages) glDebugPrint("buffer->osm == NULL ppdev=%x\n", uint32_t(uintptr_t(ppdev)));
    return nullptr;
  }
  DeviceSurface* ds = osm.pso ? dsurfOf(osm.pso) : nullptr;
  if (!ds || !ds->block) {
    if (messages) {
      glDebugPrint("surfObj == NULL osm=%x\n", uint32_t(uintptr_t(osm.hsurf)));
      glDebugPrint("This is the CACHED psoTmpDevSurf\n");
    }
    return nullptr;
  }
  auto* b = static_cast<GLBuffer*>(GLalloc(sizeof(GLBuffer)));
  auto* d = b ? static_cast<GLBufferDevice*>(GLalloc(sizeof(GLBufferDevice))) : nullptr;
  if (!d) {
    GLfree(b);
    return nullptr;
  }
  const HeapBlock* block = ds->block;
  *b = GLBuffer{};
  *d = GLBufferDevice{};
  b->device = d;
  b->storageKind = 5;
  b->kindCode = 0x10;
  b->xOrigin = block->x;
  b->yOrigin = block->y;
  b->width = LONG(gGl.geometry.tileWidth);
  b->height = HEAP_TILE_HEIGHT;
  d->binding = binding;
  d->flagWord = 1;
  d->surfacePresent = 1;
  d->originX = block->x;
  d->originY = block->y;
  d->surface = osm.pso;
  return b;
}

// The surface a write or copy of these bits reaches: the screen for front bits, the
// back surface for back bits, the buffer's own for a depth, stencil or alpha plane.
SURFOBJ* targetSurface(GLBuffer* b, uint32_t bits) {
  SurfaceBinding* binding = bindingOf(b);
  if (!binding) return nullptr;
  if (bits & 0x3) return binding->screen;
  if (bits & 0xc) return binding->backBuffer;
  if (bits & 0xff0b00) return static_cast<SURFOBJ*>(b->device->surface);
  return nullptr;
}

// The pieces of (x0, y0)-(x1, y1) that the window's GL clip list (the scissor box
// included) leaves, in screen pixels, cut at the screen's right and bottom limits.
// Ordered so that a copy from dx, dy pixels away never reads a pixel an earlier piece
// wrote: against the direction of the move.
uint32_t clipPieces(const GLBuffer* b, int64_t x0, int64_t y0, int64_t x1, int64_t y1, RECTL* out,
                    int64_t dx = 0, int64_t dy = 0) {
  SurfaceBinding* binding = bindingOf(b);
  WNDOBJ* wo = binding ? binding->window : nullptr;
  auto* drawable = wo ? static_cast<ServerDrawable*>(wo->pvConsumer) : nullptr;
  const DrawableBuffers* set = drawable ? drawable->buffers : nullptr;
  if (!set || !set->clipArray) return 0;
  const ScreenGeometry& g = gGl.geometry;
  x0 = std::max<int64_t>(x0, 0);
  y0 = std::max<int64_t>(y0, 0);
  x1 = std::min<int64_t>(x1, g.rightLimit);
  y1 = std::min<int64_t>(y1, g.bottomLimit);
  const RECTL& c = wo->rclClient;
  const auto* boxes = reinterpret_cast<const GLBox*>(set->clipArray);
  uint32_t n = 0;
  for (uint32_t i = 0; i < set->clipCount && i < kMaxClipRects; ++i) {
    const int64_t l = std::max<int64_t>(x0, int64_t(c.left) + boxes[i].x1);
    const int64_t t = std::max<int64_t>(y0, int64_t(c.top) + boxes[i].y1);
    const int64_t r = std::min<int64_t>(x1, int64_t(c.left) + boxes[i].x2);
    const int64_t bo = std::min<int64_t>(y1, int64_t(c.top) + boxes[i].y2);
    if (r > l && bo > t) out[n++] = RECTL{LONG(l), LONG(t), LONG(r), LONG(bo)};
  }
  std::sort(out, out + n, [&](const RECTL& p, const RECTL& q) {
    if (p.top != q.top) return dy > 0 ? p.top > q.top : p.top < q.top;
    return dx > 0 ? p.left > q.left : p.left < q.left;
  });
  return n;
}

// Runs one transfer pass with the surface's plane word switched for the bits; nothing
// when the surface is missing or of a format no transfer takes (the message printed).
template <class Pass>
void withPlane(GLBuffer* b, uint32_t bits, SURFOBJ* surface, const char* name, Pass pass) {
  DeviceSurface* ds = surface ? dsurfOf(surface) : nullptr;
  if (!ds || !ds->block || !ds->ppdev) return;
  const uint32_t bytes = formatBytes(surface->iBitmapFormat);
  if (!bytes) {
    glDebugPrint("%s: iBitmapFormat %x is UNSUPPORTED\n", name, uint32_t(surface->iBitmapFormat));
    return;
  }
  HeapBlock* block = ds->block;
  const ULONG saved = block->surfaceWord;
  block->surfaceWord = planeWordFor(ds->ppdev, b, bits, saved);
  pass(ds->ppdev, bytes);
  block->surfaceWord = saved;
}

// The passes of a write: both surfaces, back first, when the bits name front and back;
// an overlay buffer's two planes both lie on the screen, so its first pass keeps every
// bit (the overlay-back plane) and its second clears the back bits.
template <class Pass>
void eachTarget(GLBuffer* b, uint32_t bits, Pass pass) {
  if (!(bits & 0x3) || !(bits & 0xc)) {
    pass(bits);
    return;
  }
  pass(b->bitsPerElement == 4 ? bits : bits & ~0x3u);
  pass(bits & ~0xcu);
}

void putPass(GLBuffer* b, uint32_t bits, int32_t x, int32_t y, int32_t width, int32_t height, const void* source) {
  SURFOBJ* surface = targetSurface(b, bits);
  withPlane(b, bits, surface, "_DPutImage", [&](PDEV*, uint32_t bytes) {
    RECTL pieces[kMaxClipRects];
    const uint32_t n = clipPieces(b, x, y, int64_t(x) + width, int64_t(y) + height, pieces);
    if (!n) return;
    const size_t pitch = size_t(width) * bytes;
    HSURF host = reinterpret_cast<HSURF>(EngCreateBitmap(SIZEL{width, height}, LONG(pitch), surface->iBitmapFormat,
                                                         BMF_TOPDOWN, const_cast<void*>(source)));
    SURFOBJ* hostSo = host ? EngLockSurface(host) : nullptr;
    for (uint32_t i = 0; hostSo && i < n; ++i) {
      POINTL from{pieces[i].left - x, pieces[i].top - y};
      DrvCopyBits(surface, hostSo, nullptr, nullptr, &pieces[i], &from);
    }
    if (hostSo) EngUnlockSurface(hostSo);
    if (host) EngDeleteSurface(host);
  });
}

// One pass of a staged write: each piece from its place in the half, rows width x 4
// bytes apart, or all from the half's first row when repeat is above 1.
void directPass(GLBuffer* b, uint32_t bits, int32_t x, int32_t y, int32_t width, int32_t rows, int32_t repeat,
                uint32_t half) {
  SURFOBJ* surface = targetSurface(b, bits);
  withPlane(b, bits, surface, "_DPutImageDirect", [&](PDEV* ppdev, uint32_t) {
    RECTL pieces[kMaxClipRects];
    const uint32_t n = clipPieces(b, x, y, int64_t(x) + width, int64_t(y) + int64_t(rows) * repeat, pieces);
    const uint64_t pitch = repeat == 1 ? uint64_t(width) * 4 : 0;
    const uint64_t base = uint64_t(ppdev->glStagingBus) + (half & 1) * (ppdev->glStagingSize / 2);
    for (uint32_t i = 0; i < n; ++i) {
      const uint64_t at = base + uint64_t(pieces[i].left - x) * 4 + uint64_t(pieces[i].top - y) * pitch;
      if (at <= 0xFFFFFFFFu) qx2UploadDmaClipped(surface, nullptr, &pieces[i], ULONG(pitch), ULONG(at));
    }
  });
}

void freeScratch(GLBuffer** buffer) {
  if (!buffer || !*buffer) return;
  GLfree((*buffer)->device);
  GLfree(*buffer);
  *buffer = nullptr;
}

}  // namespace

void _DGetImage(GLBuffer* buffer, uint32_t bits, int32_t x, int32_t y, int32_t width, int32_t height,
                void* destination) {
  if (!buffer || !buffer->device || !destination || width <= 0 || height <= 0) return;
  SurfaceBinding* binding = bindingOf(buffer);
  auto* surface = static_cast<SURFOBJ*>(buffer->device->surface);
  if ((bits & 0xc) && binding && binding->backBuffer) surface = binding->backBuffer;
  DeviceSurface* ds = surface ? dsurfOf(surface) : nullptr;
  if (!ds || !ds->block || !ds->ppdev) return;
  const uint32_t bytes = formatBytes(surface->iBitmapFormat);
  if (!bytes) {
    glDebugPrint("_DGetImage: iBitmapFormat %x is UNSUPPORTED\n", uint32_t(surface->iBitmapFormat));
    return;
  }
  PDEV* ppdev = ds->ppdev;
  // Everything queued so far is drawn before the pixels are read.
  if (CommandQueue* q = ppdev->queue) QueueFlushAndWait(q, q->writePointer);
  const size_t pitch = size_t(width) * bytes;
  std::memset(destination, 0, pitch * size_t(height));
  // The source cut to the screen; the pixels outside stay 0.
  const int64_t left = x > 0 ? x : 0, top = y > 0 ? y : 0;
  const int64_t right = int64_t(x) + width < ppdev->width ? int64_t(x) + width : ppdev->width;
  const int64_t bottom = int64_t(y) + height < ppdev->height ? int64_t(y) + height : ppdev->height;
  if (right <= left || bottom <= top) return;
  HSURF host = reinterpret_cast<HSURF>(
      EngCreateBitmap(SIZEL{width, height}, LONG(pitch), surface->iBitmapFormat, BMF_TOPDOWN, destination));
  SURFOBJ* hostSo = host ? EngLockSurface(host) : nullptr;
  if (hostSo) {
    HeapBlock* block = ds->block;
    const ULONG saved = block->surfaceWord;
    block->surfaceWord = planeWordFor(ppdev, buffer, bits, saved);
    RECTL piece{LONG(left - x), LONG(top - y), LONG(right - x), LONG(bottom - y)};
    POINTL source{LONG(left), LONG(top)};
    DrvCopyBits(hostSo, surface, nullptr, nullptr, &piece, &source);
    block->surfaceWord = saved;
    EngUnlockSurface(hostSo);
  }
  if (host) EngDeleteSurface(host);
}

GLBuffer* _DGetBufferSurface(GLBuffer* buffer) {
  GLBuffer* b = scratchOver(buffer, 0, true);
  if (!b) return nullptr;
  const DeviceSurface* ds = dsurfOf(static_cast<SURFOBJ*>(b->device->surface));
  b->bitsPerElement = 24;
  b->surfaceHandle = ds->block->hsurf;
  b->device->planeWord = ds->block->region ? ds->block->region->word : ds->block->surfaceWord;
  return b;
}

void _DFreeBufferSurface(GLBuffer** buffer) { freeScratch(buffer); }

void _DPutImage(GLBuffer* buffer, uint32_t bits, int32_t x, int32_t y, int32_t width, int32_t height,
                const void* source) {
  if (!buffer || !buffer->device || !source || width <= 0 || height <= 0) return;
  eachTarget(buffer, bits, [&](uint32_t pass) { putPass(buffer, pass, x, y, width, height, source); });
}

void _DPutImageDirect(GLBuffer* buffer, uint32_t bits, int32_t x, int32_t y, int32_t width, int32_t rows,
                      int32_t repeat, uint32_t half) {
  if (!buffer || !buffer->device || width <= 0 || rows <= 0 || repeat <= 0) return;
  SurfaceBinding* binding = bindingOf(buffer);
  PDEV* ppdev = binding && binding->screen ? pdevOf(binding->screen->dhpdev) : nullptr;
  CommandQueue* q = ppdev ? ppdev->queue : nullptr;
  if (!q) return;
  // The half may still be on its way to the board for an earlier write.
  QueueWaitIdle(q);
  eachTarget(buffer, bits, [&](uint32_t pass) { directPass(buffer, pass, x, y, width, rows, repeat, half); });
  QueueCommitFlush(q, q->writePointer);
}

void _DCopyBuffer(GLBuffer* buffer, uint32_t from, uint32_t to, int32_t x, int32_t y, int32_t width,
                  int32_t height, int32_t sourceX, int32_t sourceY) {
  if (!buffer || !buffer->device || width <= 0 || height <= 0) return;
  SurfaceBinding* binding = bindingOf(buffer);
  auto surfaceOf = [&](uint32_t bits) -> SURFOBJ* {
    if (!binding) return nullptr;
    return (bits & 0x3) ? binding->screen : (bits & 0xc) ? binding->backBuffer : nullptr;
  };
  SURFOBJ* source = surfaceOf(from);
  SURFOBJ* target = surfaceOf(to);
  if (!source || !target) return;
  RECTL pieces[kMaxClipRects];
  // Within one surface the pieces go against the move.
  const bool within = source == target;
  const uint32_t n = clipPieces(buffer, x, y, int64_t(x) + width, int64_t(y) + height, pieces,
                                within ? int64_t(x) - sourceX : 0, within ? int64_t(y) - sourceY : 0);
  for (uint32_t i = 0; i < n; ++i) {
    POINTL at{LONG(int64_t(sourceX) + pieces[i].left - x), LONG(int64_t(sourceY) + pieces[i].top - y)};
    DrvCopyBits(target, source, nullptr, nullptr, &pieces[i], &at);
  }
}

void _DPutBitmap(GLBuffer* buffer, const int32_t* rectangle, const int32_t* point, void* bitmap) {
  if (!buffer || !buffer->device || !rectangle || !point || !bitmap) return;
  auto* own = static_cast<SURFOBJ*>(buffer->device->surface);
  DeviceSurface* ds = own ? dsurfOf(own) : nullptr;
  PDEV* ppdev = ds ? ds->ppdev : nullptr;
  if (!ppdev) return;
  const int64_t w = int64_t(rectangle[2]) - rectangle[0], h = int64_t(rectangle[3]) - rectangle[1];
  if (w <= 0 || h <= 0) return;
  // Rows of w pixels from bit (left mod 32) of their first word, padded to whole words.
  // Every bit starts clear: pixels off the screen are not covered.
  const int64_t first = rectangle[0] & 31, words = (first + w + 31) / 32;
  auto* rows = static_cast<ULONG*>(bitmap);
  std::memset(rows, 0, size_t(words * 4 * h));
  SURFOBJ* back = ppdev->glBuffers.entry[GLBUF_BACK].pso;
  DeviceSurface* bs = back ? dsurfOf(back) : nullptr;
  if (!bs || !bs->block) {
    _NAbort(buffer, back);
    return;
  }
  const int64_t right = std::min<int64_t>(ppdev->width, bs->width);
  const int64_t bottom = std::min<int64_t>(ppdev->height, bs->height);
  const int64_t c0 = std::max<int64_t>(0, -int64_t(point[0])), r0 = std::max<int64_t>(0, -int64_t(point[1]));
  const int64_t c1 = std::min<int64_t>(w, right - point[0]), r1 = std::min<int64_t>(h, bottom - point[1]);
  if (c1 <= c0 || r1 <= r0) return;
  HeapBlock* block = bs->block;
  const ULONG savedWord = block->surfaceWord;
  const LONG savedDelta = back->lDelta;
  block->surfaceWord = ppdev->glBuffers.entry[GLBUF_STENCIL].surfaceWord;
  back->lDelta = LONG(words * 4);
  RECTL piece{LONG(first + c0), LONG(r0), LONG(first + c1), LONG(r1)};
  POINTL at{LONG(point[0] + c0), LONG(point[1] + r0)};
  qx2ReadbackToHost(back, back, nullptr, &piece, &at, rows + r0 * words + (first + c0) / 32);
  back->lDelta = savedDelta;
  block->surfaceWord = savedWord;
}

void* _DGetStagingArea(GLBuffer* buffer) {
  SurfaceBinding* binding = bindingOf(buffer);
  PDEV* ppdev = binding && binding->screen ? pdevOf(binding->screen->dhpdev) : nullptr;
  return ppdev ? ppdev->glStaging : nullptr;
}

GLBuffer* _DGetScratchBuffer(GLBuffer* buffer) {
  GLBuffer* b = scratchOver(buffer, 1, false);
  if (!b) return nullptr;
  const DeviceSurface* ds = dsurfOf(static_cast<SURFOBJ*>(b->device->surface));
  b->bitsPerElement = buffer->bitsPerElement;
  b->device->planeWord = ds->block->surfaceWord;
  int32_t* w = b->device->window;
  w[0] = b->xOrigin;
  w[1] = b->yOrigin;
  w[2] = b->xOrigin + buffer->width;
  w[3] = b->yOrigin + buffer->height;
  return b;
}

void _DFreeScratchBuffer(GLBuffer** buffer) { freeScratch(buffer); }
