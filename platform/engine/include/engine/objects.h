// The engine's own records behind the handles it gives the driver. For hosts and
// tests; system code never includes this header.
#pragma once
#include <cstdint>
#include <vector>

#include "ddi/winddi.h"

namespace engine {

struct Palette {
  ULONG mode = 0;
  std::vector<ULONG> colors;  // PAL_INDEXED entries
  FLONG red = 0, green = 0, blue = 0;
};

struct Surface {
  uint32_t magic = 0x46525553;  // "SURF"
  SURFOBJ so{};
  FLONG hooks = 0;
  bool associated = false;
  unsigned locks = 0;
  std::vector<uint8_t> bits;  // engine-managed bitmap memory
};

const Palette* paletteOf(HPALETTE h);
// The record behind a surface handle, or null for a handle the engine did not make.
Surface* surfaceOf(HSURF h);
// Live surfaces (device surfaces, device bitmaps and engine bitmaps).
size_t liveSurfaces();

}  // namespace engine
