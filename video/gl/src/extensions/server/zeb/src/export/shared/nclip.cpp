// Clip planes given in eye space: stored as they are, whatever modelview is in force.
#include <cstring>

#include "../../3d/shared/ninternal.h"

void N_SetEyeClipPlanes(int count, const float* planes) {
  NContext* c = nLib.currentNContext;
  if (!c || count < 0) return;
  NDerivedState& d = c->d;
  if (uint32_t(count) > d.clipPlaneCapacity || !d.clipPlanes) {
    if (d.clipPlanes) _Nfree(d.clipPlanes);
    d.clipPlanes = static_cast<float(*)[4]>(_Nalloc(uint32_t(count ? count : 1) * 16u));
    d.clipPlaneCapacity = d.clipPlanes ? uint32_t(count ? count : 1) : 0;
  }
  if (!d.clipPlanes) {
    d.clipPlaneCount = 0;
    return;
  }
  d.clipPlaneCount = uint32_t(count);
  std::memcpy(d.clipPlanes, planes, size_t(count) * 16);
  d.dirty |= NDIRTY_CLIP_PLANES;
}
