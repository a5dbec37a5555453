// Colour components of the glColor forms as floats, bit for bit the same on both sides:
// signed types as (2c + 1) x F, unsigned ones as c x F, each integer product formed
// exactly and rounded to float once before the multiplication by F.
#pragma once
#include <cstdint>
#include <limits>

#include "glparams.h"

namespace glproto {

// The glColor forms of the one shared rule (glparams.h), which the server's decoders use.
constexpr float colorFromByte(int8_t c) { return signedToFloat(c, kScaleByte); }
constexpr float colorFromShort(int16_t c) { return signedToFloat(c, kScaleShort); }
constexpr float colorFromInt(int32_t c) { return signedToFloat(c, kScaleInt); }
constexpr float colorFromUByte(uint8_t c) { return unsignedToFloat(c, kScaleByte); }
constexpr float colorFromUShort(uint16_t c) { return unsignedToFloat(c, kScaleShort); }
constexpr float colorFromUInt(uint32_t c) { return unsignedToFloat(c, kScaleInt); }
static_assert(kScaleByte == 8421505.0f / 2147483648.0f && kScaleShort == 65537.0f / 4294967296.0f &&
              kScaleInt == 1.0f / 4294967296.0f);
// Doubles round to the nearest float; beyond the float range they become infinities.
constexpr float colorFromDouble(double c) {
  if (c != c) return std::numeric_limits<float>::quiet_NaN();
  if (c > double(std::numeric_limits<float>::max())) return std::numeric_limits<float>::infinity();
  if (c < -double(std::numeric_limits<float>::max())) return -std::numeric_limits<float>::infinity();
  return float(c);
}

}  // namespace glproto
