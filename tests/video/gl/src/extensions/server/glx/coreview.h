// The core's lights and clip planes of one context, read from its derived state.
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

}  // namespace gltest
