// Texture binding: converted images and their mipmap levels.
#include <algorithm>

#include "ninternal.h"
#include "pixtransfer.h"
#include "texture.h"
#include "zeb/zebmath.h"

namespace {

// Converts client images into the mipmap levels of one software texture, held in a single block
// with a one-texel border round each level. Binding level 0 sizes or reuses the block, records the
// base image and drops the other levels; a higher level is then accepted only if it matches that
// base, so level 0 must come first. The bits of texBoundLevels record which levels hold converted
// texels, and the usability test reads them together with the minification filter. Binding and
// unbinding act on the library's current context.
int32_t levelSize(int32_t size0, uint32_t level) { return level >= 31 ? 1 : std::max(1, size0 >> level); }

// The bound chain's levels: every halving of the larger side down to 1.
uint32_t chainLevels(int32_t w, int32_t h) {
  // bit_floor keeps only the highest set bit, so a 100x30 image gets as many levels as a 64x64
  // one.
  return uint32_t(_NLowestBitNumber(std::bit_floor(uint32_t(std::max(w, h)))));
}

// Position-sensitive over the record's first nine words and every byte of the image.
uint64_t imageHash(const NTexImage* image, uint64_t bytes) {
  // FNV-1a's 64-bit constants and xor-then-multiply order, fed 32-bit words instead of bytes.
  uint64_t h = 0xcbf29ce484222325u;
  auto mix = [&h](uint32_t w) {
    h ^= w;
    h *= 0x100000001b3u;
  };
  // The address counts too, so equal pixels at another address are converted again.
  uint64_t address = reinterpret_cast<uintptr_t>(image->image);
  mix(uint32_t(address));
  mix(uint32_t(address >> 32));
  for (uint32_t w : {image->is2D, image->width, image->height, image->typeCode, image->formatCode, image->level,
                     image->border, image->components})
    mix(w);
  const auto* p = static_cast<const uint8_t*>(image->image);
  uint64_t words = bytes / 4;
  for (uint64_t i = 0; i < words; ++i) {
    uint32_t w;
    std::memcpy(&w, p + 4 * i, 4);
    mix(w);
  }
  // The 0x100 marker keeps a leftover byte 5 (0x105) distinct from a whole word 5.
  for (uint64_t i = words * 4; i < bytes; ++i) mix(0x100u | p[i]);
  return h;
}

uint32_t packTexel(const NContext* c, float red, float green, float blue, float alpha) {
  // Values are truncated and masked, not clamped: 255.9 packs as 255 but 256 as 0. Colours must
  // arrive scaled to 0..255, alpha as 0..1.
  auto byte = [](float v) { return uint32_t(_NTruncToInt(v)) & 0xff; };
  return byte(alpha * c->d.alphaMax) << 24 | byte(red) << 16 | byte(green) << 8 | byte(blue);
}

void markLevel(NContext* c, uint32_t level, bool bound) {
  // Shifting a 32-bit mask by 32 or more is undefined.
  if (level >= 32) return;
  if (bound)
    c->d.texBoundLevels |= 1u << level;
  else
    c->d.texBoundLevels &= ~(1u << level);
  c->d.dirty |= NDIRTY_TEXTURE_IMAGE;
}

// GL's internal component count: 1 luminance, 2 luminance and alpha, 3 RGB, 4 RGBA.
void applyComponents(NContext* c, NTexel* t, uint32_t count, uint32_t components) {
  // With one component, (200, 10, 20, 0.5) becomes (200, 200, 200, 1). The packed word is rebuilt
  // to match, using the alphaMax that the caller has set.
  if (components >= 4) return;
  for (uint32_t i = 0; i < count; ++i) {
    if (components <= 2) t[i].g = t[i].b = t[i].r;
    if (components != 2) t[i].a = 1.0f;
    t[i].packed = packTexel(c, t[i].r, t[i].g, t[i].b, t[i].a);
  }
}

}  // namespace

void _NAllocTexMemory(NContext* c, uint32_t, int32_t width, int32_t height) {
  // The old block goes first, so after a failed allocation texAllocated is 0, which is how the
  // caller notices.
  _NFreeTexMemory(c);
  const uint32_t levels = chainLevels(width, height);
  uint64_t texels = 0;
  // The + 2 is the border on both sides. A 4x2 image has levels 4x2, 2x1 and 1x1, taking 24 + 12 +
  // 9 = 45 texels.
  for (uint32_t l = 0; l < levels; ++l)
    texels += uint64_t(levelSize(width, l) + 2) * uint64_t(levelSize(height, l) + 2);
  const uint64_t bytes = sizeof(NTexMemory) + levels * sizeof(NTexel*) + texels * sizeof(NTexel);
  // The sum is kept in 64 bits because the allocator's size argument is 32 bits wide.
  if (bytes > 0xffffffffu) return;
  auto* block = static_cast<NTexMemory*>(_NallocU(uint32_t(bytes)));
  if (!block) return;
  *block = NTexMemory{};
  // Header, level pointers and texels share one allocation, so one _NfreeU releases them all.
  block->levels = reinterpret_cast<NTexel**>(block + 1);
  NTexel* t = reinterpret_cast<NTexel*>(block->levels + levels);
  for (uint32_t l = 0; l < levels; ++l) {
    const int32_t w = levelSize(width, l), h = levelSize(height, l);
    // Points at the first interior texel, past one border row and one border column (offset 7 when
    // w is 4), so index -1 is valid in both directions.
    block->levels[l] = t + (w + 2 + 1);
    t += (w + 2) * (h + 2);
  }
  NDerivedState& d = c->d;
  d.texMemory = block;
  d.texLevels = block->levels;
  d.texAllocLevels = levels;
  d.texLevelCount = levels;
  d.texAllocWidth = width;
  d.texAllocHeight = height;
  d.texBoundLevels = 0;
  d.texAllocated = 1;
}

void _NFreeTexMemory(NContext* c) {
  NDerivedState& d = c->d;
  if (!d.texAllocated) return;
  _NTexBlendRelease(c);
  _NfreeU(d.texMemory);
  d.texMemory = nullptr;
  d.texLevels = nullptr;
  d.texLevelCount = d.texAllocLevels = 0;
  d.texAllocWidth = d.texAllocHeight = 0;
  d.texBoundLevels = 0;
  d.texAllocated = 0;
  d.dirty |= NDIRTY_TEXTURE_IMAGE;
}

void _NTexFillBorder(NContext* c, int32_t width, int32_t height, NTexel* first) {
  // Reads is2D from the block's own image record, which must therefore be filled in before this
  // call.
  const float* colour = attrFloats(c, c->d.texMemory->image.is2D ? 161 : 160);
  const NTexel border{colour[0], colour[1], colour[2], colour[3], 0};
  const int32_t row = width + 2;
  // Starts at the corner texel (-1, -1); the side columns and the bottom row are reached from the
  // same origin.
  NTexel* top = first - row - 1;
  for (int32_t i = 0; i < row; ++i) top[i] = border;
  for (int32_t j = 0; j < height; ++j) {
    first[j * row - 1] = border;
    first[j * row + width] = border;
  }
  NTexel* bottom = first + height * row - 1;
  for (int32_t i = 0; i < row; ++i) bottom[i] = border;
}

bool _NTexUsable(const NContext* c) {
  const NDerivedState& d = c->d;
  if (!d.texMemory || !(d.texBoundLevels & 1)) return false;
  uint32_t minFilter = attrWord(c, d.texMemory->image.is2D ? 158 : 156);
  // These filters read level 0 only, so an incomplete chain does not matter.
  if (minFilter < 2) return true;
  // Four levels need mask 0xF. A count of 32 is handled apart because 1u << 32 is undefined.
  uint32_t all = d.texLevelCount >= 32 ? ~0u : (1u << d.texLevelCount) - 1;
  return (d.texBoundLevels & all) == all;
}

uint32_t _NTexComponents(NContext* c) {
  return c->d.texMemory && (c->d.texBoundLevels & 1) ? c->d.texMemory->image.components : 0;
}

void N_UnbindAttrMap() {
  // The request layer's levels change as a whole: what the block holds is no longer theirs.
  if (NContext* c = nLib.currentNContext) {
    // The block stays allocated for reuse, but with bit 0 clear the checksum shortcut cannot skip
    // the next level 0 conversion.
    c->d.texBoundLevels = 0;
    c->d.dirty |= NDIRTY_TEXTURE_IMAGE;
  }
}

int N_BindAttrMap(const NTexImage* image) {
  NContext* c = nLib.currentNContext;
  if (!c || !image || !image->image) return -1;
  NDerivedState& d = c->d;
  const uint32_t border = image->border ? 1 : 0;
  // A 1-D level has its border at the ends of its one row only.
  const uint32_t borderRows = image->is2D ? border : 0;
  // The client's width includes its border: 66 with a border means 64 interior texels.
  const int32_t w = int32_t(image->width) - 2 * int32_t(border);
  const int32_t h = int32_t(image->height) - 2 * int32_t(borderRows);
  if (w <= 0 || h <= 0) return -1;
  const uint32_t level = image->level;
  // Colour formats, and colour indexes (bitmaps too) through the index-to-colour maps.
  const bool index = image->formatCode == 0;
  if ((!index && (image->formatCode < 3 || image->formatCode > 10)) || image->typeCode > 7 ||
      (image->typeCode == 2 && !index)) {
    _NDebugPrint("unsupported format (%s %d)\n", "N_BindAttrMap", 115);
    // A refused level also loses its bit, so texels from an earlier bind no longer count as this
    // level.
    markLevel(c, level, false);
    return -1;
  }
  if (level > 0) {
    const NTexImage* base = d.texMemory ? &d.texMemory->image : nullptr;
    // Over a 64x16 base, level 3 must be 8x2 and level 5 must be 2x1, with the base's type, format
    // and components.
    if (!base || !(d.texBoundLevels & 1) || level >= d.texLevelCount || w != levelSize(d.texWidth0, level) ||
        h != levelSize(d.texHeight0, level) || image->typeCode != base->typeCode ||
        image->formatCode != base->formatCode || image->components != base->components) {
      markLevel(c, level, false);
      return -1;
    }
  }
  bool allocated = false;
  // A block that is large enough both ways is reused: one allocated for 64x64 also takes 32x64.
  if (level == 0 && (!d.texAllocated || d.texAllocWidth < w || d.texAllocHeight < h)) {
    _NAllocTexMemory(c, border, w, h);
    if (!d.texAllocated) return -1;
    allocated = true;
  }
  const uint64_t rowBytes = _NPixelRowBytes(image->formatCode, image->typeCode, image->width);
  const uint64_t hash = imageHash(image, rowBytes * image->height);
  // Rebinding an unchanged base stops here and so keeps the higher levels already bound.
  if (level == 0 && !allocated && (d.texBoundLevels & 1) && d.texChecksumLevel == 0 && hash == d.texChecksum)
    return 0;
  _NTexBlendRelease(c);
  NTexMemory* block = d.texMemory;
  if (level == 0) {
    d.texChecksum = hash;
    d.texChecksumLevel = 0;
    const uint32_t mag = attrWord(c, image->is2D ? 159 : 157), min = attrWord(c, image->is2D ? 158 : 156);
    d.texLevelBias = mag == 1 && (min == 2 || min == 3) ? 0.5f : 0.0f;
    block->image = *image;
    block->image.next = nullptr;
    // The record describes the stored layout, not the client's: a borderless 64x64 image is
    // recorded as 66x66 with border 1.
    block->image.border = 1;
    block->image.width = uint32_t(w + 2);
    block->image.height = uint32_t(h + 2);
    d.texWidth0 = w;
    d.texHeight0 = h;
    d.texLevelCount = chainLevels(w, h);
    // Levels of the previous texture stop counting here; level 0 gets its bit back only after
    // conversion.
    d.texBoundLevels = 0;
  }
  // Channel maxima as validation leaves them; alpha packs to a byte.
  _NValPixelOpState(c, nullptr);
  const float alphaMax = d.alphaMax;
  d.alphaMax = 255.0f;
  NTexel* first = block->levels[level];
  const int32_t row = w + 2;
  // Must precede the row loop, so that an image with its own border overwrites the border colour.
  _NTexFillBorder(c, w, h, first);
  uint32_t* scratch = arenaBuffer<uint32_t>(AB_IMAGE_A);
  float temp[4];
  NPixelRequest r{};
  if (index)
    r.drawConvertProc.index = _NPixelIndexToRGBA;
  else
    r.drawConvertProc.color = attrWord(c, 136) == 1 ? _NPixelTransferMapRGBA : _NPixelTransferRGBA;
  r.pClient = static_cast<const uint8_t*>(image->image);
  r.pRow = scratch;
  r.pTemp = temp;
  r.pixelCount = int32_t(image->width);
  r.formatIndex = image->formatCode;
  r.typeIndex = image->typeCode;
  r.tempStride = 0;
  // A texel is five 32-bit fields (r, g, b, a, packed), so a step of 5 writes each channel in
  // place.
  r.spanStride = 5;
  // A 2-D image with a border runs from row -1 to row h. The loop never moves pClient; advancing
  // it is left to the unpack procedure.
  for (int32_t j = -int32_t(borderRows); j < h + int32_t(borderRows); ++j) {
    NTexel* dst = first + j * row - int32_t(border);
    r.pSpanRed = &dst->r;
    r.pSpanGreen = &dst->g;
    r.pSpanBlue = &dst->b;
    r.pSpanAlpha = &dst->a;
    pixelUnpackProcs[image->formatCode](c, &r);
    for (uint32_t i = 0; i < image->width; ++i) dst[i].packed = scratch[i];
    applyComponents(c, dst, image->width, image->components);
  }
  d.alphaMax = alphaMax;
  markLevel(c, level, true);
  return 0;
}
