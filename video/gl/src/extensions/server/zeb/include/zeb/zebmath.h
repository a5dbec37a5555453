// The rendering core's conversions and matrix inverse, and the sizes of its state
// attributes, for the request layer.
#pragma once
#include <cstdint>

// Truncation toward zero; NaN and values outside the int32 range give INT32_MIN,
// as the x87 integer-indefinite value does.
int32_t _NTruncToInt(float x);
// Truncation toward zero into 32 unsigned bits: NaN and values below 1 give 0,
// values of 2^32 and above give 0xFFFFFFFF.
uint32_t _NTruncToUint(float x);
// Round to nearest, ties to even, independent of the rounding mode in force;
// NaN and out-of-range values give INT32_MIN.
int32_t _NRoundToInt(float x);
// Inverse of a row-major 4x4 matrix; 0 when it has none.
int _NInvertMatrix(const float* m, float* out);
// 32-bit words of state attribute id (30-173); 0 for any other id.
uint32_t N_AttrWords(uint32_t id);
