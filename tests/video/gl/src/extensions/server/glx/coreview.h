// The core's lights and clip planes of one context, read from its derived state, and
// what it learns of the board.
#pragma once
#include <cstdint>

struct NContext;

namespace gltest {

struct CoreLightsView {
  uint32_t lightCount, lightEnableCount;
  const uint32_t* lights;  // 25 words each
  const uint32_t* lightEnables;
  uint32_t planeCount, planeEnableCount;
  const float* planes;  // 4 floats each
  const uint32_t* planeEnables;
  uint32_t anyPlane;
};
CoreLightsView coreLightsOf(const NContext* c);

// The board information the core reads for the context, and whether it lets the
// context's textured faces use the texture-blend pass.
const uint32_t* coreBoardInfo(NContext* c);
bool coreTexHardwareCapable(NContext* c);
// Texel (i, j) of a bound texture level as red, green, blue, alpha; false when the level is
// not bound.
bool coreTexel(const NContext* c, uint32_t level, int32_t i, int32_t j, float* rgba);

// The destination colour (channel units) the core's read-back gives fragments at the
// screen places (x, y), n of them as an x/y list, after validation of the context.
void coreReadDestColor(NContext* c, const int32_t* x, const int32_t* y, int n, float (*rgb)[3]);

// The row stride and base the core keeps for buffer slot `slot` of the context.
uint32_t coreSlotStride(const NContext* c, int slot);
const void* coreSlotBase(const NContext* c, int slot);

}  // namespace gltest
