#include "coreview.h"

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

}  // namespace gltest
