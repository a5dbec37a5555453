// Surfaces, device bitmaps and engine-managed bitmaps.
#include <cstring>
#include <mutex>
#include <set>

#include "ddi/winddi.h"
#include "engine/host.h"
#include "engine/objects.h"
#include "state.h"

namespace engine {
namespace {

// The mutex and the set are never destroyed, so surfaces can still be looked up while static
// destructors run.
std::mutex& surfLock() {
  static std::mutex* m = new std::mutex;
  return *m;
}
// The live surfaces; callers hold surfLock() while they use the set.
std::set<Surface*>& surfaces() {
  static std::set<Surface*>* s = new std::set<Surface*>;
  return *s;
}

// Makes the surface findable. Its address becomes the handle, which is also kept in the SURFOBJ so
// that EngUnlockSurface can get back from there.
HSURF track(Surface* s) {
  std::lock_guard g(surfLock());
  surfaces().insert(s);
  s->so.hsurf = reinterpret_cast<HSURF>(s);
  return s->so.hsurf;
}

// Sets no pixel pointer, only the driver's handle and the shape. The result is not live until the
// caller passes it to track().
Surface* makeDevice(DHSURF dhsurf, SIZEL sizl, ULONG format, USHORT type) {
  if (detail::injectFault(Fault::Surface)) return nullptr;
  auto* s = new Surface;
  s->so.dhsurf = dhsurf;
  s->so.sizlBitmap = sizl;
  s->so.iBitmapFormat = format;
  s->so.iType = type;
  return s;
}

ULONG bitsPerPixel(ULONG format) {
  switch (format) {
    case BMF_1BPP: return 1;
    case BMF_4BPP: return 4;
    case BMF_8BPP: return 8;
    case BMF_16BPP: return 16;
    case BMF_24BPP: return 24;
    case BMF_32BPP: return 32;
    // Zero marks a format without a fixed pixel size here, and EngCreateBitmap refuses it.
    default: return 0;
  }
}

}  // namespace

// The handle is only compared with live addresses, so a stale or foreign one gives null without
// being dereferenced.
Surface* surfaceOf(HSURF h) {
  std::lock_guard g(surfLock());
  auto* s = reinterpret_cast<Surface*>(h);
  return surfaces().count(s) ? s : nullptr;
}

size_t liveSurfaces() {
  std::lock_guard g(surfLock());
  return surfaces().size();
}

}  // namespace engine

using engine::Surface;

extern "C" {

HSURF EngCreateDeviceSurface(DHSURF dhsurf, SIZEL sizl, ULONG format) {
  Surface* s = engine::makeDevice(dhsurf, sizl, format, STYPE_DEVICE);
  return s ? engine::track(s) : nullptr;
}

HBITMAP EngCreateDeviceBitmap(DHSURF dhsurf, SIZEL sizl, ULONG format) {
  Surface* s = engine::makeDevice(dhsurf, sizl, format, STYPE_DEVBITMAP);
  return s ? reinterpret_cast<HBITMAP>(engine::track(s)) : nullptr;
}

HBITMAP EngCreateBitmap(SIZEL sizl, LONG lWidth, ULONG format, FLONG fl, PVOID pvBits) {
  ULONG bpp = engine::bitsPerPixel(format);
  if (bpp == 0 || sizl.cx <= 0 || sizl.cy <= 0) return nullptr;
  if (engine::detail::injectFault(engine::Fault::Surface)) return nullptr;
  auto* s = new Surface;
  // lWidth is a row length in bytes; zero asks for rows padded to 32 bits. At 24 bpp, 10 pixels
  // are 240 bits, (240 + 31) / 32 gives 8 words, so 32 bytes.
  LONG stride = lWidth ? lWidth : LONG(((sizl.cx * bpp + 31) / 32) * 4);
  // Without caller memory the pixels are zeroed and live in the surface object itself.
  if (!pvBits) {
    s->bits.assign(size_t(stride) * sizl.cy, 0);
    pvBits = s->bits.data();
  }
  s->so.sizlBitmap = sizl;
  s->so.iBitmapFormat = format;
  s->so.iType = STYPE_BITMAP;
  s->so.fjBitmap = USHORT(fl);
  s->so.cjBits = ULONG(stride) * ULONG(sizl.cy);
  s->so.pvBits = pvBits;
  if (fl & BMF_TOPDOWN) {
    s->so.pvScan0 = pvBits;
    s->so.lDelta = stride;
  } else {
    // Bottom-up: the top row is last in memory. With a stride of 32 and 4 rows, pvScan0 is pvBits
    // + 96 and lDelta is -32.
    s->so.pvScan0 = static_cast<uint8_t*>(pvBits) + size_t(stride) * (sizl.cy - 1);
    s->so.lDelta = -stride;
  }
  return reinterpret_cast<HBITMAP>(engine::track(s));
}

BOOL EngAssociateSurface(HSURF hsurf, HDEV hdev, FLONG flHooks) {
  Surface* s = engine::surfaceOf(hsurf);
  // An unknown handle returns before the fault point, so it does not use up an armed fault.
  if (!s || engine::detail::injectFault(engine::Fault::Surface)) return FALSE;
  s->so.hdev = hdev;
  // A surface of a device the engine runs carries that device's PDEV, as the
  // engine gives every associated surface.
  if (engine::Display* d = engine::Display::of(hdev)) s->so.dhpdev = d->dhpdev();
  s->hooks = flHooks;
  s->associated = true;
  return TRUE;
}

BOOL EngDeleteSurface(HSURF hsurf) {
  Surface* s = engine::surfaceOf(hsurf);
  if (!s) return FALSE;
  {
    std::lock_guard g(engine::surfLock());
    engine::surfaces().erase(s);
  }
  delete s;
  return TRUE;
}

SURFOBJ* EngLockSurface(HSURF hsurf) {
  Surface* s = engine::surfaceOf(hsurf);
  if (!s) return nullptr;
  ++s->locks;
  return &s->so;
}

void EngUnlockSurface(SURFOBJ* pso) {
  if (!pso) return;
  Surface* s = engine::surfaceOf(pso->hsurf);
  // The test for a nonzero count keeps an extra unlock from taking it below zero.
  if (s && s->locks) --s->locks;
}
}
