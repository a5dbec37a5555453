// Clip rectangles, user clip planes, lights and pixel maps of the current context.
#include "ninternal.h"
#include "nmath.h"

// Stores the caller's clip rectangles, clip planes, lights and pixel maps in the derived state of
// the current context, and the entry points do nothing when no context is current. The plane,
// light and enable arrays belong to the context and grow only when a call needs more room, while
// the clip list stays a pointer to memory owned elsewhere. Setting a whole array comes first,
// because the single-entry calls accept only an index below the count it stored. When attribute
// word 76 is 1, planes and light vectors pass through the modelview or its inverse on their way
// in.
void _NUnpackClipRects(const uint32_t* rectangles, int32_t (*out)[4], uint32_t count) {
  // Halves are signed 16-bit window coordinates.
  for (uint32_t i = 0; i < count; ++i) {
    // Each rectangle takes two words with the low half first: 0x0020fff0 unpacks to -16 and 32,
    // since the int16_t cast extends the sign.
    uint32_t a = rectangles[2 * i], b = rectangles[2 * i + 1];
    out[i][0] = int16_t(a & 0xffff);
    out[i][1] = int16_t(a >> 16);
    out[i][2] = int16_t(b & 0xffff);
    out[i][3] = int16_t(b >> 16);
  }
}

// The list is kept by pointer in clipList as well as unpacked, so the caller's array has to
// outlive its use there. A null array means one rectangle covering the drawable; an array with a
// count of zero or less means no rectangles.
void N_SetClipRects(int count, const uint32_t* rectangles) {
  NContext* c = nLib.currentNContext;
  if (!c) return;
  NDerivedState& d = c->d;
  const uint32_t* list = rectangles;
  uint32_t n = count < 0 ? 0 : uint32_t(count);
  if (!rectangles) {
    // Pending buffer changes are validated first, because the unpacking at the end reads the
    // contents of drawableRect.
    if (d.dirty & (NDIRTY_BUFFER_SLOTS | NDIRTY_BUFFERS)) {
      d.clipList[0] = d.drawableRect;
      _NValDrawBuffers(c);
    }
    list = d.drawableRect;
    n = 1;
  } else if (count < 1) {
    // n is still 0 here, so nothing is unpacked, and clipList merely gets an address inside the
    // context.
    list = d.drawableRect;
  }
  d.clipList[0] = d.clipList[1] = list;
  d.clipListWord = 0;
  d.dirty |= NDIRTY_CLIP_RECTS;
  // clipRects has a fixed size, so rectangles past kMaxClipRects are dropped from the unpacked
  // copy.
  if (n > uint32_t(kMaxClipRects)) n = kMaxClipRects;
  d.clipRectCount = n;
  _NUnpackClipRects(list, d.clipRects, n);
}

// Drops the list pointers without freeing, since the context does not own that memory.
void N_ResetClipRects() {
  NContext* c = nLib.currentNContext;
  if (!c) return;
  c->d.clipList[0] = c->d.clipList[1] = nullptr;
  c->d.clipRectCount = 0;
}

namespace {

// Makes the validated modelview and its inverse current for eye-space conversions.
void eyeSpaceMatrices(NContext* c) {
  // The order matters: the inverse has to be derived from a modelview that is already up to date.
  if (c->d.dirty & NDIRTY_MATRIX) _NValMatrices(c);
  if (c->d.matrixChanged[0]) _NRefreshInverseModelview(c);
}

// The plane is copied first, so out may be the same array as plane.
void planeToEye(const float* inverse, const float* plane, float* out) {
  // Transpose of the inverse times the plane.
  float p[4] = {plane[0], plane[1], plane[2], plane[3]};
  // For a modelview that moves z by 5, inverse[11] is -5, and the plane (0, 0, 1, 0) becomes (0,
  // 0, 1, -5), which is zero at z = 5.
  for (int i = 0; i < 4; ++i)
    out[i] = inverse[i] * p[0] + inverse[4 + i] * p[1] + inverse[8 + i] * p[2] + inverse[12 + i] * p[3];
}

// Old contents are lost on growth, because the block is freed before the new one is allocated. The
// caller must store the result: on failure it is null and the capacity is 0, so a later call tries
// again.
template <typename T>
T* regrow(T* old, uint32_t count, uint32_t* capacity) {
  if (count <= *capacity && old) return old;
  if (old) _Nfree(old);
  T* p = static_cast<T*>(_Nalloc(count * uint32_t(sizeof(T))));
  *capacity = p ? count : 0;
  return p;
}

}  // namespace

void N_SetClipPlanes(int count, const float* planes) {
  NContext* c = nLib.currentNContext;
  if (!c || count < 0) return;
  NDerivedState& d = c->d;
  d.clipPlaneCount = uint32_t(count);
  if (uint32_t(count) > d.clipPlaneCapacity)
    d.clipPlanes = regrow(d.clipPlanes, uint32_t(count), &d.clipPlaneCapacity);
  // Without storage the count must fall to 0, or N_ClipPlane would accept an index into a null
  // array.
  if (!d.clipPlanes) {
    d.clipPlaneCount = 0;
    return;
  }
  if (attrWord(c, 76) == 1) {
    eyeSpaceMatrices(c);
    for (int i = 0; i < count; ++i) planeToEye(d.inverseModelview, planes + 4 * i, d.clipPlanes[i]);
  } else {
    std::memcpy(d.clipPlanes, planes, size_t(count) * 16);
  }
  d.dirty |= NDIRTY_CLIP_PLANES;
}

// Replaces one plane, converting it whatever attribute word 76 says. It inverts the top of matrix
// stack 0 itself instead of using the cached inverse, and a singular matrix falls back to the
// identity, which stores the plane unchanged.
void N_ClipPlane(int index, const float* plane) {
  NContext* c = nLib.currentNContext;
  if (!c || index < 0 || uint32_t(index) >= c->d.clipPlaneCount) return;
  float inv[16];
  if (!_NInvertMatrix(stackTop(c, 0), inv)) _NIdentityMatrix(inv);
  planeToEye(inv, plane, c->d.clipPlanes[index]);
  c->d.dirty |= NDIRTY_CLIP_PLANES;
}

void N_EnableClipPlanes(int count, const uint32_t* flags) {
  NContext* c = nLib.currentNContext;
  if (!c || count < 0) return;
  NDerivedState& d = c->d;
  if (uint32_t(count) > d.clipPlaneEnableCapacity)
    d.clipPlaneEnables = regrow(d.clipPlaneEnables, uint32_t(count), &d.clipPlaneEnableCapacity);
  if (!d.clipPlaneEnables) {
    d.clipPlaneEnableCount = 0;
    return;
  }
  // Null flags enable nothing: the count becomes 0 and the array is kept.
  if (flags) std::memcpy(d.clipPlaneEnables, flags, size_t(count) * 4);
  d.clipPlaneEnableCount = flags ? uint32_t(count) : 0;
  bool any = false;
  for (uint32_t i = 0; i < d.clipPlaneEnableCount; ++i)
    if (d.clipPlaneEnables[i] == 1) any = true;
  // anyClipPlane sums up the array, counting only flags equal to exactly 1, and the dirty bit is
  // raised when that summary flips.
  if (uint32_t(any) != d.anyClipPlane) d.dirty |= NDIRTY_CLIP_PLANES;
  d.anyClipPlane = any;
}

void N_SetLights(int count, const uint32_t* records) {
  NContext* c = nLib.currentNContext;
  if (!c || count < 0) return;
  NDerivedState& d = c->d;
  if (uint32_t(count) > d.lightCapacity) {
    _Nfree(d.lights);
    _Nfree(d.lightDerived);
    d.lights = static_cast<NLightRecord*>(_Nalloc((count + 1) * uint32_t(sizeof(NLightRecord))));
    d.lightDerived = static_cast<NLightState*>(_Nalloc((count + 1) * uint32_t(sizeof(NLightState))));
    // The capacity counts only if both arrays exist, since they are indexed by the same light
    // number.
    d.lightCapacity = (d.lights && d.lightDerived) ? uint32_t(count) : 0;
  }
  // This holds only after a failed allocation, because a successful one has just made the capacity
  // equal to count.
  if (uint32_t(count) > d.lightCapacity) {
    d.lightCount = 0;
    return;
  }
  std::memcpy(d.lights, records, size_t(count) * sizeof(NLightRecord));
  d.lightCount = uint32_t(count);
  d.dirty |= NDIRTY_LIGHTS;
}

namespace {
// Maps a flag bit to a range of words that has the same position in the caller's record and in the
// stored light.
struct LightField {
  uint32_t flag;
  uint8_t first, words;
};
// The ranges cover words 0 to 24 without overlap; flag 0x20, for example, copies words 12 to 15.
constexpr LightField kLightFields[] = {
    {0x1, 0, 1},    {0x2, 1, 4},    {0x4, 5, 4},    {0x10, 9, 3},   {0x20, 12, 4}, {0x40, 16, 1},
    {0x80, 17, 1},  {0x100, 18, 1}, {0x200, 19, 1}, {0x400, 20, 1}, {0x8, 21, 4},
};
}  // namespace

void N_Light(uint32_t flags, int index, const uint32_t* record) {
  NContext* c = nLib.currentNContext;
  if (!c || index < 0 || uint32_t(index) >= c->d.lightCount) return;
  // Only the vectors under 0x10 and 0x20 need matrices, so other updates skip the validation.
  bool eye = attrWord(c, 76) == 1 && (flags & 0x30);
  if (eye) eyeSpaceMatrices(c);
  uint32_t* l = c->d.lights[index].w;
  for (const LightField& f : kLightFields)
    if (flags & f.flag) std::memcpy(l + f.first, record + f.first, f.words * 4u);
  if (attrWord(c, 76) == 1) {
    // Directions and positions go to eye space by the modelview (its upper 3 x 3 for
    // directions); only normals take the inverse transpose.
    float* fl = reinterpret_cast<float*>(l);
    const float* m = c->d.modelview;
    auto direction = [m](float* v) {
      float o[3];
      for (int i = 0; i < 3; ++i) o[i] = m[4 * i] * v[0] + m[4 * i + 1] * v[1] + m[4 * i + 2] * v[2];
      std::memcpy(v, o, sizeof o);
    };
    // Only vectors copied in this call are transformed; one stored earlier is already converted
    // and would be transformed twice.
    if (flags & 0x10) direction(fl + 9);
    if (flags & 0x20) {
      // Word 15 is w. With w zero the position is a direction, so translation must not apply, and
      // w itself stays 0.
      if (fl[15] != 0.0f)
        _NMatrixVec4(fl + 12, fl + 12, m);
      else
        direction(fl + 12);
    }
  }
  c->d.dirty |= NDIRTY_LIGHTS;
}

void N_EnableLights(int count, const uint32_t* flags) {
  NContext* c = nLib.currentNContext;
  if (!c) return;
  NDerivedState& d = c->d;
  if (flags && count > 0) {
    if (uint32_t(count) > d.lightEnableCapacity || !d.lightEnables) {
      if (d.lightEnables) _Nfree(d.lightEnables);
      d.lightEnables = static_cast<uint32_t*>(_Nalloc(uint32_t(count) * 4));
      d.lightEnableCapacity = d.lightEnables ? uint32_t(count) : 0;
    }
    if (!d.lightEnables) {
      d.lightEnableCount = 0;
    } else {
      std::memcpy(d.lightEnables, flags, size_t(count) * 4);
      d.lightEnableCount = uint32_t(count);
    }
  } else {
    // No array: nothing is enabled; the allocated array stays for the next call.
    d.lightEnableCount = 0;
  }
  d.dirty |= NDIRTY_LIGHTS;
}

// Hands back the stored vectors, after any conversion by N_Light, at the same word offsets; other
// words of the record are left alone.
void N_GetLightVectors(uint32_t flags, int index, uint32_t* record) {
  NContext* c = nLib.currentNContext;
  if (!c || index < 0 || uint32_t(index) >= c->d.lightCount) return;
  const uint32_t* l = c->d.lights[index].w;
  if (flags & 0x10) std::memcpy(record + 9, l + 9, 12);
  if (flags & 0x20) std::memcpy(record + 12, l + 12, 16);
}

void N_SetPixelMaps(int count, const NPixelMapArg* maps) {
  NContext* c = nLib.currentNContext;
  if (!c) return;
  NDerivedState& d = c->d;
  if (!d.pixelMaps) {
    d.pixelMaps = static_cast<NPixelMapBlock*>(_Nalloc(sizeof(NPixelMapBlock)));
    if (!d.pixelMaps) return;
    for (uint32_t i = 0; i < 10; ++i) {
      // Maps start with size 0 and zeroed values, so _NPixelStencilMap yields 0 until a map is
      // set.
      d.pixelMaps->entry[i] = {i, 0, static_cast<uint32_t*>(_Nalloc(32 * 4))};
      if (d.pixelMaps->entry[i].values) std::memset(d.pixelMaps->entry[i].values, 0, 32 * 4);
      d.pixelMapEntries[i] = &d.pixelMaps->entry[i];
    }
  }
  for (int i = 0; i < count; ++i) {
    if (maps[i].index >= 10) continue;
    NPixelMapEntry& e = d.pixelMaps->entry[maps[i].index];
    // Each map has room for 32 values, so a size of 40 is cut to 32.
    uint32_t size = maps[i].size > 32 ? 32 : maps[i].size;
    e.size = size;
    if (e.values) std::memcpy(e.values, maps[i].values, size * 4u);
  }
}
