#include "coreview.h"

#include "3d/shared/zebcore.h"

namespace gltest {

CoreLightsView coreLightsOf(const NContext* c) {
  const NDerivedState& d = c->d;
  return {d.lightCount,      d.lightEnableCount,      d.lights ? d.lights[0].w : nullptr,
          d.lightEnables,    d.clipPlaneCount,        d.clipPlaneEnableCount,
          d.clipPlanes ? d.clipPlanes[0] : nullptr,   d.clipPlaneEnables,
          d.anyClipPlane};
}

}  // namespace gltest
