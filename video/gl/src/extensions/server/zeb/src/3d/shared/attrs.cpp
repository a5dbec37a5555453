// Compare-and-store of state attributes and the matrix-stack operations.
#include "nmath.h"
#include "ninternal.h"

namespace {

constexpr uint32_t kLightingBits = NDIRTY_CURRENT_COLOR | NDIRTY_LIGHTING | NDIRTY_MATERIAL;

// Compares bit patterns, and is true when exactly one value is 1.0: going from 1.0 to 0.5 counts,
// from 0.5 to 0.25 does not.
bool crossesOne(uint32_t before, uint32_t after) {
  return (before == attrdef::ONE) != (after == attrdef::ONE);
}

// lastFace holds attributes 48, 49, 50 and 47, in that order.
bool faceStateAsSent(NContext* c) {
  return c->lastFace[0] == int32_t(attrWord(c, 48)) && c->lastFace[1] == int32_t(attrWord(c, 49)) &&
         c->lastFace[2] == int32_t(attrWord(c, 50)) && c->lastFace[3] == int32_t(attrWord(c, 47));
}

}  // namespace

void _NColorMaterialCopy(NContext* c) {
  if (attrWord(c, 77) != 1 || colorIndexMode(c)) return;
  static constexpr uint32_t kTargets[8] = {59, 60, 61, 62, 68, 69, 70, 71};
  // Bit i selects kTargets[i], so the default mode 0x66 copies the colour to attributes 60, 61, 69
  // and 70.
  uint32_t mode = attrWord(c, 78);
  for (int i = 0; i < 8; ++i)
    if (mode & (1u << i)) _NCopyWords(attrPtr(c, 53), attrPtr(c, kTargets[i]), 4);
}

// Returns the attribute's size in words even when nothing changed. The location packs the word
// count above a 16-bit byte offset.
uint32_t _NSetAttr(NContext* c, uint32_t id, uint32_t location, uint32_t mask, const void* data) {
  uint32_t size = location >> 16;
  uint32_t* dst = c->attr + (location & 0xffff) / 4;
  const uint32_t* src = static_cast<const uint32_t*>(data);
  bool alphaAttr = id == 53 || id == 61 || id == 70;
  uint32_t oldAlpha = alphaAttr ? dst[3] : 0;
  if (id == 34 && c->d.selectRecord) c->d.selectRecord->changed = 1;

  uint32_t k = 0;
  while (k < size && dst[k] == src[k]) ++k;
  // Identical data ends here, so a redundant set marks nothing dirty.
  if (k == size) return size;
  for (; k < size; ++k) dst[k] = src[k];

  // A change that brings the face state back to lastFace needs no validation, so a bit left
  // pending by an earlier change is dropped as well.
  if ((mask & NDIRTY_FACE) && faceStateAsSent(c)) {
    mask &= ~NDIRTY_FACE;
    c->d.dirty &= ~NDIRTY_FACE;
  }
  c->pixelPipeChange |= mask;
  bool alphaCrossed = alphaAttr && crossesOne(oldAlpha, dst[3]);
  // Recorded now because the lighting branch below may strip the current-colour bit from the mask.
  if (id == 53 && alphaCrossed) c->d.dirty |= mask;

  if (mask & NDIRTY_CURRENT_COLOR) {
    _NColorMaterialCopy(c);
    if ((c->d.dirty & 0x20420480u) || !c->d.colorHooks.packColors) {
      _NValLightProducts(c);
      c->d.dirty |= mask;
      return size;
    }
    const void* in = colorIndexMode(c) ? attrPtr(c, 54) : attrPtr(c, 53);
    c->d.colorHooks.packColors(c, 1, in, c->d.packedCurrentColor);
    if (c->currentBlock) c->currentBlock->itemCount = 255;
  }
  if (mask & kLightingBits) {
    // Normalize (46) and colour-material enable and mode (77, 78) choose stages as the
    // lighting words (79-86) do: their bits must reach validation.
    uint32_t off = (location & 0xffff) / 4;
    bool pipeChoice = (off >= attrWordOffset(77) && off < attrWordOffset(87)) || id == 46;
    bool diffuseCrossed = (id == 61 || id == 70) && alphaCrossed;
    if (!pipeChoice && !diffuseCrossed) {
      mask &= ~kLightingBits;
      _NValLightProducts(c);
      _NRasterPosPipeValidate(c);
    }
  }
  c->d.dirty |= mask;
  return size;
}

uint32_t _NStackAttrId(uint32_t operation) { return 30 + operation / 6; }

// Operation / 6 picks the stack and operation % 6 the action: 13 is a push on attribute 32.
// Returns the matrix words consumed, which is 0 for push and pop.
uint32_t _NSetSBStackAttr(NContext* c, uint32_t operation, uint32_t mask, const void* matrix) {
  if (operation >= 24) {
    _NDebugPrint("_NSetSBStackAttr: ERROR: invalid stack operation: %x\n", operation);
    _NAbort(c, nullptr);
    return 0;
  }
  uint32_t s = operation / 6;
  uint32_t k = operation % 6;
  if (s == 0) c->d.matrixChanged[2] = 1;
  if (s == 1 || s == 2) c->d.matrixChanged[3] = 1;
  uint32_t* stack = attrPtr(c, 30 + s);
  // Word 32 follows the two 16-word matrices and says which one is current.
  uint32_t& index = stack[32];
  float* m0 = reinterpret_cast<float*>(stack);
  float* top = m0 + 16 * (index & 1);
  float in[16];
  // Push and pop carry no matrix, so the pointer is not read for them.
  if (k != 1 && k != 2) std::memcpy(in, matrix, sizeof in);
  uint32_t used = 16;
  switch (k) {
    case 0:
      _NCopyMatrix(in, m0);
      index = 0;
      break;
    case 1:  // push: only from the bottom matrix
      if (index == 0) {
        _NCopyMatrix(top, m0 + 16);
        index = 1;
      }
      used = 0;
      break;
    case 2:  // pop: only from the top matrix
      if (index == 1) index = 0;
      used = 0;
      break;
    case 3:
      _NCopyMatrix(in, top);
      break;
    case 4: {
      float out[16];
      _NMultMatrix(top, in, out);
      _NCopyMatrix(out, top);
      break;
    }
    case 5:
      // Loads the upper matrix and makes it current, whichever one was current before.
      if (index == 0) index = 1;
      _NCopyMatrix(in, m0 + 16);
      break;
  }
  c->d.dirty |= mask;
  return used;
}
