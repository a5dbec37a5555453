// Host transfers of the core: image read-back, buffer surfaces and scratch buffers.
// A buffer is a view on one of the display driver's screen-wide surfaces; a read is the
// driver's own copy from that surface into a host bitmap over the caller's memory, with
// the surface's plane word switched to the plane the buffer lives in for the call.
#include <cstring>

#include "ddi.h"
#include "glserver.h"
#include "heap.h"
#include "qx2queue.h"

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
