// Shared by client and server: how many values a vector request carries for its
// parameter name, and the integer-to-float rules of colours and normals.
#pragma once
#include <bit>
#include <cstdint>

namespace glproto {

// Single-precision scale constants: 1/255, 1/65535 and 2^-32.
inline constexpr float kScaleByte = std::bit_cast<float>(0x3B808081u);
inline constexpr float kScaleShort = std::bit_cast<float>(0x37800080u);
inline constexpr float kScaleInt = std::bit_cast<float>(0x2F800000u);

// A signed component: (2c + 1) exact in 64 bits, one rounding to float, then x F.
constexpr float signedToFloat(int64_t c, float scale) { return float(2 * c + 1) * scale; }
// An unsigned component: c x F.
constexpr float unsignedToFloat(uint64_t c, float scale) { return float(c) * scale; }

// Values of a Fog, Light, LightModel, Material, TexParameter, TexEnv or TexGen vector
// request for its parameter name; 0 for a name the request does not take.
constexpr uint32_t fogValues(uint32_t pname) {
  return pname == 0x0B66 ? 4 : (pname >= 0x0B61 && pname <= 0x0B65) ? 1 : 0;
}

// Whether a vector command's body holds the values its name needs behind the words
// before them.
constexpr bool bodyHolds(uint32_t bodyBytes, uint32_t leadingWords, uint32_t values, uint32_t valueBytes = 4) {
  return uint64_t(bodyBytes) >= uint64_t(leadingWords) * 4 + uint64_t(values) * valueBytes;
}

}  // namespace glproto
