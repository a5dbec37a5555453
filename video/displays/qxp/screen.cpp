// Screen surface, board mapping and the surfaces that survive device records.
#include <cstring>
#include <initializer_list>

#include "ddi.h"
#include "dibitmap.h"
#include "glhooks.h"
#include "qx2fill.h"
#include "heap.h"
#include "pointer.h"
#include "qx2queue.h"

// Brings the screen surface up and down and switches the display mode. Enabling builds scratch
// memory, mapping, command queue, heap and screen record in that order, and a failure unwinds what
// already stands. The internal bitmaps and GL buffers can outlive a device record: their handles
// go to the miniport as a layout, and a later enable reuses them if its heap was adopted.
constexpr ULONG SCRATCH_BYTES = 8192;
constexpr FLONG SCREEN_HOOKS = 0x4FB;

void QueryBoardInfo(PDEV* ppdev) {
  Ioctl(ppdev->hDriver, qxhw::IOCTL_QX_BOARD_INFO, nullptr, 0, &ppdev->boardInfo, sizeof ppdev->boardInfo);
}

void SendSurfaceLayout(PDEV* ppdev) {
  SurfaceLayout l{};
  for (int i = 0; i < 4; ++i) l.internal[i] = ppdev->internal[i];
  for (int i = 0; i < GLBUF_COUNT; ++i) {
    const GlBufferEntry& e = ppdev->glBuffers.entry[i];
    // The stored entry has the surface word first while GlBufferEntry has it last, so saving and
    // restoring both name the fields in a different order.
    l.buffer[i] = {e.surfaceWord, e.hsurf, e.pso};
  }
  Ioctl(ppdev->hDriver, qxhw::IOCTL_QX_STORE_SURFACE_LAYOUT, &l, sizeof l, nullptr, 0);
}

void RestoreSurfaceLayout(PDEV* ppdev) {
  SurfaceLayout l{};
  // Ioctl returns 0 on success; after a failure the entries in ppdev stay as they were.
  if (Ioctl(ppdev->hDriver, qxhw::IOCTL_QX_FETCH_SURFACE_LAYOUT, nullptr, 0, &l, sizeof l) != 0) return;
  for (int i = 0; i < 4; ++i) ppdev->internal[i] = l.internal[i];
  for (int i = 0; i < GLBUF_COUNT; ++i) ppdev->glBuffers.entry[i] = {l.buffer[i].hsurf, l.buffer[i].pso, l.buffer[i].surfaceWord};
}

namespace {

// Unlocks and deletes the internal bitmaps and GL buffers and forgets them, here and
// in the layout the miniport keeps.
void deleteSurvivors(PDEV* ppdev) {
  // Only the back and depth entries own a GL surface. The alpha, stencil and overlay entries
  // repeat those handles or hold none, so listing them here would delete a surface twice.
  HSURF owned[6] = {ppdev->internal[0].hsurf, ppdev->internal[1].hsurf, ppdev->internal[2].hsurf,
                    ppdev->internal[3].hsurf, ppdev->glBuffers.entry[GLBUF_BACK].hsurf,
                    ppdev->glBuffers.entry[GLBUF_DEPTH].hsurf};
  SURFOBJ* locked[6] = {ppdev->internal[0].pso, ppdev->internal[1].pso, ppdev->internal[2].pso,
                        ppdev->internal[3].pso, ppdev->glBuffers.entry[GLBUF_BACK].pso,
                        ppdev->glBuffers.entry[GLBUF_DEPTH].pso};
  for (int i : {1, 2, 3, 0, 4, 5})
    if (locked[i]) EngUnlockSurface(locked[i]);
  // The long-held locks are gone by now. Each surface is locked once more just to find its
  // DeviceSurface, which decides between the heap's delete routine and the engine's.
  for (int i = 0; i < 6; ++i) {
    if (!owned[i]) continue;
    SURFOBJ* so = EngLockSurface(owned[i]);
    DeviceSurface* dsurf = so ? dsurfOf(so) : nullptr;
    if (so) EngUnlockSurface(so);
    if (dsurf)
      DeleteHeapBitmap(dsurf);
    else
      EngDeleteSurface(owned[i]);
  }
  std::memset(ppdev->internal, 0, sizeof ppdev->internal);
  std::memset(&ppdev->glBuffers, 0, sizeof ppdev->glBuffers);
  // Sends the cleared layout, so that a record restoring it finds a null internal[0].hsurf and
  // counts as a first enable.
  SendSurfaceLayout(ppdev);
}

void freeScreenRecord(PDEV* ppdev, DeviceSurface* screen) {
  if (!screen) return;
  if (screen->block) HeapFree(ppdev, screen->block);
  EngFreeMem(screen);
}

// Creates the internal bitmaps and the GL buffers of a first enable.
BOOL createSurvivors(PDEV* ppdev) {
  for (int i = 0; i < 4; ++i) {
    HSURF h = CreateInternalBitmap(ppdev, 0x2F);
    if (!h) return FALSE;
    SURFOBJ* so = EngLockSurface(h);
    // Each handle is stored in ppdev as soon as it exists, so that deleteSurvivors can release it
    // if a later step fails.
    ppdev->internal[i] = {h, so};
    DfbAssignFormat(dsurfOf(so), 0x4000);
  }
  POINTL origin{0, 0};
  HSURF back = CreateHeapBitmap(ppdev, ppdev->width, ppdev->height, ppdev->bitmapFormat, &origin, 0xAF, TRUE);
  if (!back) return FALSE;
  SURFOBJ* backSo = EngLockSurface(back);
  GlBufferSet& set = ppdev->glBuffers;
  set.entry[GLBUF_BACK] = {back, backSo, dsurfOf(backSo)->block->region->word};
  HSURF depth = CreateHeapBitmap(ppdev, ppdev->width, ppdev->height, BMF_32BPP, &origin, 0xAF, TRUE);
  if (!depth) return FALSE;
  SURFOBJ* depthSo = EngLockSurface(depth);
  set.entry[GLBUF_DEPTH] = {depth, depthSo, dsurfOf(depthSo)->block->region->word};
  PairBufferSlots(ppdev, dsurfOf(backSo), dsurfOf(depthSo));

  HeapBlock* backBlock = dsurfOf(backSo)->block;
  RECTL all{0, 0, ppdev->width, ppdev->height};
  // The back buffer is cleared twice, with its plain surface word and with bit 0x8000 set, the bit
  // that also sets the stencil and overlay words apart below. The plain word must be put back, or
  // later drawing would use the changed one.
  ULONG word = backBlock->surfaceWord;
  qx2SolidFill(backSo, 0xF0, 0, 0, &all, 1);
  backBlock->surfaceWord = word | 0x8000;
  qx2SolidFill(backSo, 0xF0, 0, 0, &all, 1);
  backBlock->surfaceWord = word;

  ULONG backWord = set.entry[GLBUF_BACK].surfaceWord, depthWord = set.entry[GLBUF_DEPTH].surfaceWord;
  // The remaining entries are further views of existing surfaces. Their pso is null because they
  // hold no lock of their own.
  set.entry[GLBUF_ALPHA] = {depth, nullptr, depthWord | 0x8000};
  set.entry[GLBUF_STENCIL] = {back, nullptr, backWord | 0x8000};
  // Reads the screen's block, so the screen record must be allocated before createSurvivors runs.
  set.entry[GLBUF_OVERLAY_FRONT] = {nullptr, nullptr, ppdev->screen->block->region->word | 0x8000};
  set.entry[GLBUF_OVERLAY_BACK] = {back, nullptr, backWord | 0x8000};
  return TRUE;
}

}  // namespace

HSURF DrvEnableSurface(DHPDEV dhpdev) {
  PDEV* ppdev = pdevOf(dhpdev);
  ppdev->scratch = static_cast<BYTE*>(EngAllocMem(0, SCRATCH_BYTES, QX_POOL_TAG));
  if (!ppdev->scratch) return nullptr;
  // The gotos skip the braced block below. Its braces are needed because C++ forbids a jump past
  // initialised variables into their scope.
  if (!SetModeAndMap(ppdev)) goto freeScratch;
  QueryBoardInfo(ppdev);
  if (!QueueCreate(ppdev)) goto freeScratch;
  if (!HeapInit(ppdev)) goto destroyQueue;
  {
    // A layout from the miniport names surfaces only while their heap survives.
    if (ppdev->internal[0].hsurf && !ppdev->heap->adopted) {
      // The handles are forgotten rather than deleted, and the cleared entries make this a first
      // enable.
      std::memset(ppdev->internal, 0, sizeof ppdev->internal);
      std::memset(&ppdev->glBuffers, 0, sizeof ppdev->glBuffers);
    }
    bool first = ppdev->internal[0].hsurf == nullptr;
    auto* screen = static_cast<DeviceSurface*>(EngAllocMem(FL_ZERO_MEMORY, sizeof(DeviceSurface), QX_POOL_TAG));
    ppdev->screen = screen;
    HSURF hsurf = nullptr;
    if (screen) {
      screen->magic = QX_SURFACE_MAGIC;
      screen->ppdev = ppdev;
      screen->width = ppdev->width;
      screen->height = ppdev->height;
      screen->boardBase = ppdev->boardBase;
      screen->block = HeapAllocAt(ppdev, SIZEL{ppdev->width, ppdev->height}, ppdev->bitmapFormat, POINTL{0, 0}, 0x6F);
    }
    if (screen && screen->block) {
      screen->block->owner = screen;
      DfbAssignFormat(screen, 0);
      // Surviving bitmaps are reused as they are; only a first enable creates them.
      if (!first || createSurvivors(ppdev)) {
        SendSurfaceLayout(ppdev);
        PointerInit(ppdev);
        hsurf = EngCreateDeviceSurface(reinterpret_cast<DHSURF>(screen), SIZEL{ppdev->width, ppdev->height},
                                       ppdev->bitmapFormat);
        if (hsurf && EngAssociateSurface(hsurf, ppdev->hdev, SCREEN_HOOKS)) {
          // Set only once everything has succeeded, because DrvDisableSurface takes a null
          // hsurfScreen to mean that there is nothing to undo.
          ppdev->hsurfScreen = hsurf;
          GlDeviceEnabled(ppdev);
          return hsurf;
        }
      }
    }
    if (hsurf) EngDeleteSurface(hsurf);
    // Only survivors made by this call are removed; those of an earlier record stay. This has to
    // come before HeapTeardown, since they occupy heap blocks.
    if (first) deleteSurvivors(ppdev);
    freeScreenRecord(ppdev, screen);
    ppdev->screen = nullptr;
    HeapTeardown(ppdev);
  }
// The labels fall through, so teardown runs in the reverse order of setup.
destroyQueue:
  QueueDestroy(ppdev);
freeScratch:
  EngFreeMem(ppdev->scratch);
  ppdev->scratch = nullptr;
  return nullptr;
}

void DrvDisableSurface(DHPDEV dhpdev) {
  PDEV* ppdev = pdevOf(dhpdev);
  // Only a surface this record enabled is disabled; the restored layout says nothing.
  if (!ppdev->hsurfScreen) return;
  GlDeviceDisabled(ppdev);
  QueueDestroy(ppdev);
  EngDeleteSurface(ppdev->hsurfScreen);
  ppdev->hsurfScreen = nullptr;
  freeScreenRecord(ppdev, ppdev->screen);
  ppdev->screen = nullptr;
  EngFreeMem(ppdev->scratch);
  ppdev->scratch = nullptr;
  // The result of UnmapBoard decides the fate of the survivors: on FALSE they and their stored
  // layout are left for a later record.
  if (UnmapBoard(ppdev)) deleteSurvivors(ppdev);
  HeapTeardown(ppdev);
}

BOOL DrvAssertMode(DHPDEV dhpdev, BOOL bEnable) {
  PDEV* ppdev = pdevOf(dhpdev);
  if (!bEnable) {
    CommandQueue* q = ppdev->queue;
    QueueReserve(q, 0, 0);
    // Waits for the queue before the reset, so that the device is not reset under commands still
    // running.
    QueueFlushAndWait(q, q->writePointer);
    return Ioctl(ppdev->hDriver, IOCTL_VIDEO_RESET_DEVICE, nullptr, 0, nullptr, 0) == 0;
  }
  if (!SetModeAndMap(ppdev)) return FALSE;
  PointerInit(ppdev);
  return TRUE;
}
