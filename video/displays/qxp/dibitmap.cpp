// Device bitmaps in board memory.
#include "dibitmap.h"

#include "ddi.h"
#include "heap.h"

// Creates and deletes bitmaps that live in board memory. CreateHeapBitmap ties together a heap
// block for the pixels, a DeviceSurface record that serves as the engine's dhsurf, and the engine
// surface. Block and record point at each other, so DeleteHeapBitmap can start from the record
// alone.
constexpr FLONG DEVICE_BITMAP_HOOKS = 0x44FB;

HSURF CreateHeapBitmap(PDEV* ppdev, LONG width, LONG height, ULONG format, const POINTL* position,
                       ULONG flags, BOOL assignFormat) {
  if ((format != BMF_8BPP && format != BMF_16BPP && format != BMF_32BPP) || width <= 0 || height <= 0)
    return nullptr;
  SIZEL size{width, height};
  // HEAP_AT without a position falls back to ordinary placement.
  HeapBlock* block = (flags & HEAP_AT) && position ? HeapAllocAt(ppdev, size, format, *position, flags)
                                                   : HeapAlloc(ppdev, size, format, flags);
  if (!block) return nullptr;
  auto* dsurf = static_cast<DeviceSurface*>(EngAllocMem(FL_ZERO_MEMORY, sizeof(DeviceSurface), QX_POOL_TAG));
  HBITMAP hbm = dsurf ? EngCreateDeviceBitmap(reinterpret_cast<DHSURF>(dsurf), size, format) : nullptr;
  HSURF hsurf = reinterpret_cast<HSURF>(hbm);
  if (!hsurf || !EngAssociateSurface(hsurf, ppdev->hdev, DEVICE_BITMAP_HOOKS)) {
    // The record and the surface may each be missing at this point, but the block exists and has
    // to go back to the heap.
    if (hsurf) EngDeleteSurface(hsurf);
    if (dsurf) EngFreeMem(dsurf);
    HeapFree(ppdev, block);
    return nullptr;
  }
  block->owner = dsurf;
  block->hsurf = hsurf;
  dsurf->ppdev = ppdev;
  dsurf->width = width;
  dsurf->height = height;
  dsurf->block = block;
  if (assignFormat) DfbAssignFormat(dsurf, 0);
  return hsurf;
}

HSURF CreateInternalBitmap(PDEV* ppdev, ULONG flags) {
  POINTL origin{0, 0};
  return CreateHeapBitmap(ppdev, 128, 128, BMF_32BPP, &origin, flags | HEAP_RESERVE, FALSE);
}

void DeleteHeapBitmap(DeviceSurface* dsurf) {
  HeapBlock* block = dsurf->block;
  // The surface handle is read from the block and ppdev from the record, so the block goes after
  // the surface and the record goes last.
  EngDeleteSurface(block->hsurf);
  HeapFree(dsurf->ppdev, block);
  EngFreeMem(dsurf);
}

HBITMAP DrvCreateDeviceBitmap(DHPDEV dhpdev, SIZEL sizl, ULONG iFormat) {
  PDEV* ppdev = pdevOf(dhpdev);
  // One side above 64 is enough: 65 x 10 passes this test, 64 x 64 does not.
  if (!(sizl.cx > 64 || sizl.cy > 64)) return nullptr;
  if ((sizl.cx == 400 && sizl.cy == 300) || (sizl.cx == 184 && sizl.cy == 170)) return nullptr;
  if (sizl.cx <= 1 || sizl.cy <= 1 || iFormat != ppdev->bitmapFormat) return nullptr;
  return reinterpret_cast<HBITMAP>(CreateHeapBitmap(ppdev, sizl.cx, sizl.cy, iFormat, nullptr, 0, TRUE));
}

void DrvDeleteDeviceBitmap(DHSURF dhsurf) { DeleteHeapBitmap(reinterpret_cast<DeviceSurface*>(dhsurf)); }
