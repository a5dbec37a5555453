// Colour conversion hooks: scale to channel units or pack into pixel values.
#include "ninternal.h"
#include "nmath.h"
#include "runwalk.h"

namespace {

// Calls convert(first entry, vertices) for every run of the primitive list that is drawn.
template <typename F>
void forEachDrawnRun(const CommonPipeData& cpd, F convert) {
  // Runs of type 4 are skipped, so their entries in the output array keep what they held.
  forEachRun(cpd, [&](const NRunStep& r) {
    if (r.type != 4) convert(r.colorIndex, r.n);
  });
}

// Scales each colour, rounds it and masks it into one packed word, with alpha carried separately
// in the second output word. Strides count elements, not bytes.
void packRGBA(NContext* c, uint32_t count, const float* in, uint32_t inStride, uint32_t* out,
              uint32_t outStride) {
  const NDerivedState& d = c->d;
  float* scratch = arenaBuffer<float>(AB_RGBAPACK);
  // 516 vertices at four floats each use 2064 floats of scratch, so longer inputs go through in
  // pieces of that size.
  const uint32_t chunk = 2064 / 4;
  for (uint32_t done = 0; done < count; done += chunk) {
    uint32_t n = std::min(chunk, count - done);
    for (uint32_t i = 0; i < n; ++i) {
      const float* s = in + (done + i) * inStride;
      scratch[4 * i] = s[0] * d.packScale[0];
      scratch[4 * i + 1] = s[1] * d.packScale[1];
      scratch[4 * i + 2] = s[2] * d.packScale[2];
    }
    int32_t rounded[3 * chunk];
    _NRoundColors(scratch, rounded, n, 4, 3);
    for (uint32_t i = 0; i < n; ++i) {
      uint32_t* o = out + (done + i) * outStride;
      const float* s = in + (done + i) * inStride;
      // The mask drops the bits below a channel's field after rounding. With a scale of 63488 and
      // a mask of 0xf800, red 0.5 gives 0x7c00 and keeps 0x7800, which is 15 in a five-bit field.
      // Fields that do not overlap can be added without carries.
      o[0] = (uint32_t(rounded[3 * i]) & d.channelMask[0]) +
             (uint32_t(rounded[3 * i + 1]) & d.channelMask[1]) +
             (uint32_t(rounded[3 * i + 2]) & d.channelMask[2]);
      // Alpha keeps its float bits, unscaled, although the output array is made of integers.
      std::memcpy(&o[1], &s[3], 4);
    }
  }
}

// Writes only the first word of each output entry, looked up in the byte table from the truncated
// index with orValue merged in.
void packIndex(NContext* c, uint32_t count, const float* in, uint32_t inStride, uint32_t* out,
               uint32_t outStride, bool four, uint32_t orValue) {
  const uint32_t* rep = byteReplicateTable();
  (void)c;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t v = uint32_t(_NTruncToInt(in[i * inStride])) | orValue;
    // For a v of 0x1b3 the table index is 0xb3, or 0x30 in the four-bit form, where the low nibble
    // moves to the upper half of the byte.
    out[i * outStride] = four ? rep[(v & 0xf) * 16] : rep[v & 0xff];
  }
}

// Red, green and blue go to channel units while alpha stays as it came, which is the form
// _NSpanBlend works on.
void scaleRGBA(NContext* c, uint32_t count, const float* in, uint32_t inStride, float* out,
               uint32_t outStride, bool zero) {
  const NDerivedState& d = c->d;
  for (uint32_t i = 0; i < count; ++i) {
    const float* s = in + i * inStride;
    float* o = out + i * outStride;
    // The zero form clears alpha too and never reads the input colour.
    if (zero) {
      o[0] = o[1] = o[2] = o[3] = 0.0f;
      continue;
    }
    o[0] = s[0] * d.channelMax[0];
    o[1] = s[1] * d.channelMax[1];
    o[2] = s[2] * d.channelMax[2];
    o[3] = s[3];
  }
}

float* vertexIn(CommonPipeData& cpd, uint32_t v) { return cpd.vertexColors[v]; }
uint32_t* vertexOut(CommonPipeData& cpd, uint32_t v) { return cpd.packedColors[v]; }

}  // namespace

void _NRoundColors(const float* in, int32_t* out, uint32_t count, uint32_t inStride,
                   uint32_t outStride) {
  for (uint32_t i = 0; i < count; ++i)
    for (int k = 0; k < 3; ++k) out[i * outStride + k] = _NRoundToInt(in[i * inStride + k]);
}

// The hooks share one layout: four floats per input colour and five words per output colour, the
// last of which is not written here.
void _NPackColorsRGBA(NContext* c, uint32_t count, const void* in, void* out) {
  packRGBA(c, count, static_cast<const float*>(in), 4, static_cast<uint32_t*>(out), 5);
}

// Compares addresses, not values: the clear index is recognised only when the caller passes the
// attribute's own storage, and it then goes without the indexOr bits.
static bool isClearIndex(NContext* c, const void* in) { return in == attrPtr(c, 170); }

void _NPackColorsIndex(NContext* c, uint32_t count, const void* in, void* out) {
  packIndex(c, count, static_cast<const float*>(in), 4, static_cast<uint32_t*>(out), 5, false,
            isClearIndex(c, in) ? 0 : c->d.indexOr);
}

void _NPackColorsIndex4(NContext* c, uint32_t count, const void* in, void* out) {
  packIndex(c, count, static_cast<const float*>(in), 4, static_cast<uint32_t*>(out), 5, true,
            isClearIndex(c, in) ? 0 : c->d.indexOr);
}

void _NScaleColorsRGBA(NContext* c, uint32_t count, const void* in, void* out) {
  scaleRGBA(c, count, static_cast<const float*>(in), 4, static_cast<float*>(out), 5, false);
}

void _NScaleColorsIndex(NContext* c, uint32_t count, const void* in, void* out) {
  const float* s = static_cast<const float*>(in);
  float* o = static_cast<float*>(out);
  // The index sits in the first component, so the other three are ignored.
  for (uint32_t i = 0; i < count; ++i) o[5 * i] = s[4 * i] * c->d.indexScale;
}

void _NPackVertexColorsRGBA(NContext* c, NPipeStage* node) {
  CommonPipeData& cpd = *node->pCommonPipeData;
  forEachDrawnRun(cpd, [&](uint32_t v, uint32_t n) { packRGBA(c, n, vertexIn(cpd, v), 4, vertexOut(cpd, v), 5); });
  // The pack stages continue through slot 28 and the scale stages below through slot 27.
  node->next[28](c, node);
}

void _NPackVertexColorsIndex(NContext* c, NPipeStage* node) {
  CommonPipeData& cpd = *node->pCommonPipeData;
  forEachDrawnRun(cpd, [&](uint32_t v, uint32_t n) {
    packIndex(c, n, vertexIn(cpd, v), 4, vertexOut(cpd, v), 5, false, c->d.indexOr);
  });
  node->next[28](c, node);
}

void _NPackVertexColorsIndex4(NContext* c, NPipeStage* node) {
  CommonPipeData& cpd = *node->pCommonPipeData;
  forEachDrawnRun(cpd, [&](uint32_t v, uint32_t n) {
    packIndex(c, n, vertexIn(cpd, v), 4, vertexOut(cpd, v), 5, true, c->d.indexOr);
  });
  node->next[28](c, node);
}

void _NScaleVertexColorsRGBA(NContext* c, NPipeStage* node) {
  CommonPipeData& cpd = *node->pCommonPipeData;
  // Both the feature bit and the attribute must be set; vertex colours are then written as zeros
  // instead of being scaled.
  bool zero = (c->d.feature[0] & 0x400) && attrWord(c, 162) == 1;
  forEachDrawnRun(cpd, [&](uint32_t v, uint32_t n) {
    scaleRGBA(c, n, vertexIn(cpd, v), 4, reinterpret_cast<float*>(vertexOut(cpd, v)), 5, zero);
  });
  node->next[27](c, node);
}

void _NScaleVertexColorsIndex(NContext* c, NPipeStage* node) {
  CommonPipeData& cpd = *node->pCommonPipeData;
  forEachDrawnRun(cpd, [&](uint32_t v, uint32_t n) {
    // The strides of 4 and 5 built into this function match the vertex arrays, so it serves for
    // runs as well.
    _NScaleColorsIndex(c, n, vertexIn(cpd, v) , vertexOut(cpd, v));
  });
  node->next[27](c, node);
}

void _NDestroyContextNoOp() {}

void _NPixelStencilMask(uint32_t* value, const NPixelMapEntry*, int32_t, int32_t, uint32_t mask) {
  *value &= mask;
}

void _NPixelStencilMap(uint32_t* value, const NPixelMapEntry* map, int32_t shift, int32_t offset,
                       uint32_t) {
  int32_t v = int32_t(*value);
  // A negative shift moves right and keeps the sign; it is negated because shifting by a negative
  // amount is undefined.
  v = shift >= 0 ? int32_t(uint32_t(v) << shift) : v >> -shift;
  // The mask wraps the index correctly only when the size is a power of two. With value 52, shift
  // -2, offset 1 and size 16, the index is 13 + 1 = 14. A size of 0 counts as 1 and selects the
  // first entry.
  uint32_t size = map->size ? map->size : 1;
  *value = map->values[uint32_t(v + offset) & (size - 1)];
}
