/*
 * Gives tests plain values from a context. The light, plane, texel and slot readers only look at
 * derived state as it stands, so it must be up to date already; the colour read-back alone makes
 * the context current and validates it first. The pointers handed out lead into the context's own
 * arrays and are not copies.
 */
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

void coreReadDestColor(NContext* c, const int32_t* x, const int32_t* y, int n, float (*rgb)[3]) {
  N_MakeCurrent(c);
  _NValidate(c, c->d.dirty);
  NSpan* span = &c->pipes[0].common.span;
  span->length = n;
  // The places go into the span's own arrays, so n must not exceed what those hold.
  for (int i = 0; i < n; ++i) span->pX[i] = x[i], span->pY[i] = y[i];
  _NReadDestColor(c, span);
  for (int i = 0; i < n; ++i) {
    rgb[i][0] = span->pDstRed[i];
    rgb[i][1] = span->pDstGreen[i];
    rgb[i][2] = span->pDstBlue[i];
  }
}

bool coreTexel(const NContext* c, uint32_t level, int32_t i, int32_t j, float* rgba) {
  const NDerivedState& d = c->d;
  if (!d.texMemory || level >= d.texLevelCount || !(d.texBoundLevels >> level & 1)) return false;
  // A row holds two entries more than the level's width: width 8 at level 2 gives 2 + 2 = 4, so
  // texel (1, 3) is entry 13.
  const int32_t row = std::max(1, d.texWidth0 >> level) + 2;
  const NTexel& t = d.texLevels[level][j * row + i];
  rgba[0] = t.r;
  rgba[1] = t.g;
  rgba[2] = t.b;
  rgba[3] = t.a;
  return true;
}

uint32_t coreSlotStride(const NContext* c, int slot) { return c->d.slots[slot].stride; }
const void* coreSlotBase(const NContext* c, int slot) { return c->d.slots[slot].base; }

}  // namespace gltest
