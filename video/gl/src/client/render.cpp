// The encoders' common steps: reserving a render command in the current half.
#include "qxglclt.h"

namespace qxglclt {

uint8_t* reserveRender(ThreadRecord* t, uint32_t bytes) {
  if (!t || !t->half || !t->context) return nullptr;
  GLHalfHeader& h = header(t->half);
  uint32_t offset = h.writeOffset;
  h.writeOffset = offset + bytes;
  if (h.writeOffset > h.limit) return swapRequestBuffer(t, offset);
  return t->half + offset;
}

}  // namespace qxglclt
