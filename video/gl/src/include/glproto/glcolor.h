// Colour components of the glColor forms as floats, bit for bit the same on both sides:
// signed types as (2c + 1) x F, unsigned ones as c x F, each integer product formed
// exactly and rounded to float once before the multiplication by F.
#pragma once
#include <cstdint>
#include <limits>

namespace glproto {

constexpr float kColorByteScale = 8421505.0f / 2147483648.0f;   // 0x808081 x 2^-31
constexpr float kColorShortScale = 65537.0f / 4294967296.0f;    // 0x10001 x 2^-32
constexpr float kColorIntScale = 1.0f / 4294967296.0f;          // 2^-32

constexpr float colorFromByte(int8_t c) { return float(2 * int64_t(c) + 1) * kColorByteScale; }
constexpr float colorFromShort(int16_t c) { return float(2 * int64_t(c) + 1) * kColorShortScale; }
constexpr float colorFromInt(int32_t c) { return float(2 * int64_t(c) + 1) * kColorIntScale; }
constexpr float colorFromUByte(uint8_t c) { return float(c) * kColorByteScale; }
constexpr float colorFromUShort(uint16_t c) { return float(c) * kColorShortScale; }
constexpr float colorFromUInt(uint32_t c) { return float(c) * kColorIntScale; }
// Doubles round to the nearest float; beyond the float range they become infinities.
constexpr float colorFromDouble(double c) {
  if (c != c) return std::numeric_limits<float>::quiet_NaN();
  if (c > double(std::numeric_limits<float>::max())) return std::numeric_limits<float>::infinity();
  if (c < -double(std::numeric_limits<float>::max())) return -std::numeric_limits<float>::infinity();
  return float(c);
}

}  // namespace glproto
