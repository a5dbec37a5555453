// Texture levels for the binding and texturing tests: images the request layer would keep.
#pragma once
#include <cstring>
#include <vector>

#include "zeb_fixture.h"

// One level with its own pixels.
struct TexLevelImage {
  std::vector<uint8_t> pixels;
  NTexImage record{};
  int bind() {
    record.image = pixels.data();
    return N_BindAttrMap(&record);
  }
};

inline constexpr uint32_t kTypeBytes[8] = {1, 1, 0, 2, 2, 4, 4, 4};
inline constexpr uint32_t kFormatComponents[11] = {1, 1, 1, 1, 1, 1, 1, 3, 4, 1, 2};

// width and height include the border; pixels start zeroed.
inline TexLevelImage texLevelImage(uint32_t is2D, uint32_t width, uint32_t height, uint32_t type, uint32_t format,
                                   uint32_t level = 0, uint32_t border = 0, uint32_t components = 4) {
  TexLevelImage l;
  l.pixels.assign(size_t(width) * height * kFormatComponents[format] * (kTypeBytes[type] ? kTypeBytes[type] : 1), 0);
  l.record = NTexImage{nullptr, is2D, width, height, type, format, level, border, components, nullptr};
  return l;
}

// An RGBA byte level whose every pixel is (r, g, b, a).
inline TexLevelImage filledRGBA(uint32_t width, uint32_t height, uint32_t level, uint8_t r, uint8_t g, uint8_t b,
                                uint8_t a = 255, uint32_t is2D = 1) {
  TexLevelImage l = texLevelImage(is2D, width, height, 0, 8, level);
  for (size_t i = 0; i < l.pixels.size(); i += 4) {
    l.pixels[i] = r;
    l.pixels[i + 1] = g;
    l.pixels[i + 2] = b;
    l.pixels[i + 3] = a;
  }
  return l;
}

// Texel (i, j) of a bound level, counted from the first interior texel.
inline const NTexel& boundTexel(NContext* c, uint32_t level, int32_t i, int32_t j) {
  int32_t w = std::max(1, c->d.texWidth0 >> level);
  return c->d.texLevels[level][j * (w + 2) + i];
}
