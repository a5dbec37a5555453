// Pixel formats, set pixel format, swap and the overlay palette.
#include <cstring>

#include "ddi/wndobj.h"
#include "glserver.h"

namespace {
ServerDrawable* drawableOf(WNDOBJ* wo) { return wo ? static_cast<ServerDrawable*>(wo->pvConsumer) : nullptr; }
bool screenReady() { return gGl.screen && gGl.screen->pdev; }
// Both descriptor layouts a record can hold keep their flags word at byte 4, so one reader serves
// the main and the overlay record. Callers test bit 0, the double-buffer flag in both layouts.
uint32_t flagsOf(const PixelFormatRecord* r) {
  uint32_t f;
  std::memcpy(&f, r->descriptor + 4, 4);
  return f;
}
}  // namespace

// Format indices start at 1. The count of offered formats is returned on success and on a bad
// index alike, so a caller can't tell a refusal from the result; on a refusal the descriptor stays
// unwritten.
LONG __glDrvDescribePixelFormat(DHPDEV, LONG format, ULONG bytes, void* descriptor) {
  LONG offered = gGl.formatsOffered;
  if (format < 1 || format > offered) {
    glDebugPrint("DrvDescribePixelFormat: format index invalid\n");
    return offered;
  }
  if (descriptor) std::memcpy(descriptor, glFormatRecord(format, 0)->descriptor, bytes < 40 ? bytes : 40);
  return offered;
}

// The offered count is held between 0 and the descriptor's formats per layer: with 20 per layer,
// 30 gives 20 and -1 gives 0. Without a descriptor it is 0, and the range checks here then refuse
// each format index.
void glSetFormatCount(int32_t count) {
  int16_t perLayer = gGl.descriptor ? gGl.descriptor->formatsPerLayer : 0;
  gGl.formatsOffered = count <= 0 ? 0 : int16_t(count < perLayer ? count : perLayer);
}

int __glDrvDescribeLayerPlane(int32_t format, int32_t layer, uint32_t bytes, void* out) {
  const PixelFormatRecord* r = (layer == 0 || layer == 1) ? glFormatRecord(format, uint32_t(layer)) : nullptr;
  if (!out || format < 1 || format > gGl.formatsOffered || !r) {
    glDebugPrint("__glDrvDescribeLayerPlane: format index invalid\n");
    return 0;
  }
  // Layer plane descriptors are 32 bytes and are padded to 40 in the record; the padding is not
  // copied.
  std::memcpy(out, r->descriptor, bytes < 32 ? bytes : 32);
  return 1;
}

BOOL glDrvSetPixelFormat(SURFOBJ* pso, LONG format, HANDLE hwnd) {
  if (format < 1 || format > gGl.formatsOffered || !screenReady()) return FALSE;
  // The drawable is allocated before the window, so a failed EngCreateWnd leaves just this one
  // block to give back.
  ServerDrawable* drawable = glAllocDrawable();
  if (!drawable) {
    glDebugPrint("could not allocate drawable\n");
    return FALSE;
  }
  WNDOBJ* window = EngCreateWnd(pso, hwnd, glWindowCallback, WO_RGN_CLIENT_DELTA | WO_RGN_CLIENT | WO_RGN_SURFACE_DELTA,
                                int(format));
  if (!window) {
    glFreeDrawable(drawable);
    return FALSE;
  }
  // The fields are filled before the drawable is attached as the window's consumer, because
  // drawableOf hands it out from then on.
  drawable->device = pdevOf(pso->dhpdev);
  drawable->hdev = pso->hdev;
  drawable->pixelFormat = format;
  drawable->layer = 0;
  WNDOBJ_vSetConsumer(window, drawable);
  return TRUE;
}

BOOL glDrvSwapBuffers(SURFOBJ* pso, void* pwo) { return __wglSwapBuffers(pso, static_cast<WNDOBJ*>(pwo), 3); }

int __wglSwapBuffers(SURFOBJ* pso, WNDOBJ* window, uint32_t planes) {
  ServerDrawable* drawable = drawableOf(window);
  if (!drawable) {
    glDebugPrint("__wglSwapBuffers: invalid window\n");
    return 0;
  }
  DrawableBuffers* set = drawable->buffers;
  // A window without buffers has nothing to exchange, which counts as success and not as a failed
  // swap.
  if (!set) return 1;
  if (!screenReady()) return 0;
  // The swap procedures receive just the buffer set, so its binding must name this call's surface
  // and window first.
  set->binding->screen = pso;
  set->binding->window = window;
  const PixelFormatRecord* main = glFormatRecord(drawable->pixelFormat, 0);
  if (!main) return 1;
  bool doubleBuffered = flagsOf(main) & 1;
  if ((planes & 1) && drawable->layer == 0) {
    if (!doubleBuffered || !set->slots[SLOT_BACK_LEFT]) return 1;
    kBufferProcs.swap(set);
  }
  // The overlay plane of a format is double-buffered exactly when its main plane is.
  if ((planes & 2) && doubleBuffered) glSwapOverlay(set);
  return 1;
}

namespace {
// A double-buffered overlay has 16 palette entries; a single-buffered one, or a format without an
// overlay record, gets 256.
int paletteLimit(ServerDrawable* d) {
  const PixelFormatRecord* r = glFormatRecord(d->pixelFormat, 1);
  return r && (flagsOf(r) & 1) ? 16 : 256;
}
bool paletteRange(WNDOBJ* window, int32_t layer, int32_t first, int32_t count, ServerDrawable** drawable) {
  *drawable = drawableOf(window);
  if (!*drawable || layer != 1) return false;
  int32_t limit = paletteLimit(*drawable);
  // Comparing count with limit - first avoids the overflow that first + count could have. With
  // limit 16 and first 10, count may be at most 6; first 16 passes with count 0 alone.
  return first >= 0 && first <= limit && count >= 0 && count <= limit - first;
}
}  // namespace

// Changes the stored palette and not the board, which glRealizeLayerPalette loads. A count of 0
// returns 0, the same answer as a refusal.
int glSetLayerPaletteEntries(WNDOBJ* window, int32_t layer, int32_t first, int32_t count, const uint32_t* entries) {
  ServerDrawable* d;
  if (!paletteRange(window, layer, first, count, &d)) return 0;
  std::memcpy(d->palette + first, entries, size_t(count) * 4);
  return count;
}

int glGetLayerPaletteEntries(WNDOBJ* window, int32_t layer, int32_t first, int32_t count, uint32_t* out) {
  ServerDrawable* d;
  if (!paletteRange(window, layer, first, count, &d)) return 0;
  std::memcpy(out, d->palette + first, size_t(count) * 4);
  return count;
}

int glRealizeLayerPalette(WNDOBJ* window, int32_t layer, int32_t realize) {
  ServerDrawable* d = drawableOf(window);
  if (layer != 1 || !d) return 0;
  if (realize == 0) return 1;
  PDEV* ppdev = d->device;
  if (!ppdev || !ppdev->boardBase) return 0;
  // The two setup writes and the 48 data bytes form one sequence on shared registers, so the
  // semaphore is held across all of them.
  EngAcquireSemaphore(ppdev->dacSemaphore);
  volatile uint8_t* board = ppdev->boardBase;
  board[0x701000] = 0;
  board[0x701004] = 0x41;
  for (int i = 0; i < 16; ++i) {
    // Low byte first: 0x00332211 goes out as 0x11, 0x22, 0x33, and the top byte is dropped. The
    // three writes hit one address, so the pointer must stay volatile or the compiler could merge
    // them.
    board[0x70100C] = uint8_t(d->palette[i]);
    board[0x70100C] = uint8_t(d->palette[i] >> 8);
    board[0x70100C] = uint8_t(d->palette[i] >> 16);
  }
  EngReleaseSemaphore(ppdev->dacSemaphore);
  return 1;
}
