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

constexpr uint32_t lightValues(uint32_t pname) {
  return (pname >= 0x1200 && pname <= 0x1203) ? 4 : pname == 0x1204 ? 3 : (pname >= 0x1205 && pname <= 0x1209) ? 1 : 0;
}
constexpr uint32_t lightModelValues(uint32_t pname) {
  return pname == 0x0B53 ? 4 : (pname == 0x0B51 || pname == 0x0B52) ? 1 : 0;
}
constexpr uint32_t materialValues(uint32_t pname) {
  switch (pname) {
    case 0x1200: case 0x1201: case 0x1202: case 0x1600: case 0x1602: return 4;
    case 0x1601: return 1;
    case 0x1603: return 3;
    default: return 0;
  }
}
constexpr uint32_t texParameterValues(uint32_t pname) {
  return pname == 0x1004 ? 4 : (pname >= 0x2800 && pname <= 0x2803) ? 1 : 0;
}
constexpr uint32_t texEnvValues(uint32_t pname) { return pname == 0x2201 ? 4 : pname == 0x2200 ? 1 : 0; }
constexpr uint32_t texGenValues(uint32_t pname) { return (pname == 0x2501 || pname == 0x2502) ? 4 : pname == 0x2500 ? 1 : 0; }

// Whether a vector command's body holds the values its name needs behind the words
// before them.
constexpr bool bodyHolds(uint32_t bodyBytes, uint32_t leadingWords, uint32_t values, uint32_t valueBytes = 4) {
  return uint64_t(bodyBytes) >= uint64_t(leadingWords) * 4 + uint64_t(values) * valueBytes;
}

}  // namespace glproto
