#include "coreview.h"

#include <algorithm>

#include "3d/shared/ninternal.h"
#include "3d/shared/zebcore.h"
#include "system/qxl/qxwriter.h"

namespace gltest {

CoreLightsView coreLightsOf(const NContext* c) {
  const NDerivedState& d = c->d;
  return {d.lightCount,      d.lightEnableCount,      d.lights ? d.lights[0].w : nullptr,
          d.lightEnables,    d.clipPlaneCount,        d.clipPlaneEnableCount,
          d.clipPlanes ? d.clipPlanes[0] : nullptr,   d.clipPlaneEnables,
          d.anyClipPlane};
}

const uint32_t* coreBoardInfo(NContext* c) { return qxGetBoardInfo(c->currentBlock); }
bool coreTexHardwareCapable(NContext* c) { return _NTexHwCapable(c) != 0; }

bool coreTexel(const NContext* c, uint32_t level, int32_t i, int32_t j, float* rgba) {
  const NDerivedState& d = c->d;
  if (!d.texMemory || level >= d.texLevelCount || !(d.texBoundLevels >> level & 1)) return false;
  const int32_t row = std::max(1, d.texWidth0 >> level) + 2;
  const NTexel& t = d.texLevels[level][j * row + i];
  rgba[0] = t.r;
  rgba[1] = t.g;
  rgba[2] = t.b;
  rgba[3] = t.a;
  return true;
}

}  // namespace gltest
