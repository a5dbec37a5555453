/*
 * Creates and frees palettes whose handle is the object's own address, so each handle may be
 * deleted only once.
 */
#include <vector>

#include "ddi/winddi.h"
#include "engine/objects.h"
#include "state.h"

extern "C" {

HPALETTE EngCreatePalette(ULONG iMode, ULONG cColors, ULONG* pulColors, FLONG flRed,
                          FLONG flGreen, FLONG flBlue) {
  if (engine::detail::injectFault(engine::Fault::Alloc)) return nullptr;
  auto* p = new engine::Palette;
  p->mode = iMode;
  // The colours are copied, and pulColors is read for indexed palettes only; other modes may pass
  // null.
  if (iMode & PAL_INDEXED) p->colors.assign(pulColors, pulColors + cColors);
  p->red = flRed;
  p->green = flGreen;
  p->blue = flBlue;
  return reinterpret_cast<HPALETTE>(p);
}

BOOL EngDeletePalette(HPALETTE h) {
  if (!h) return FALSE;
  delete reinterpret_cast<engine::Palette*>(h);
  return TRUE;
}
}

namespace engine {
const Palette* paletteOf(HPALETTE h) { return reinterpret_cast<const Palette*>(h); }
}  // namespace engine
