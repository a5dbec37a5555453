/*
 * Converts floats to integers, approximates a few scalar functions, and works on vectors and 4x4
 * matrices held as plain float arrays. Matrices are stored row by row and mostly multiply column
 * vectors, so an affine translation sits in elements 3, 7 and 11. Nothing here keeps state, so
 * calls need no set order. The transform routines copy each input vector before writing, whereas
 * the matrix product and row products write while still reading their inputs.
 */
#include "nmath.h"

#include <bit>
#include <cmath>
#include <cstring>

// The negated test also sends NaN to INT32_MIN. The lower bound is the next float below -2^31, so
// -2^31 itself still converts.
int32_t _NTruncToInt(float x) {
  if (!(x > -2147483904.0f && x < 2147483648.0f)) return INT32_MIN;
  return static_cast<int32_t>(x);
}

// Negatives, fractions below one and NaN all fail the first test and give 0; large values
// saturate.
uint32_t _NTruncToUint(float x) {
  if (!(x >= 1.0f)) return 0;
  if (x >= 4294967296.0f) return 0xFFFFFFFFu;
  return static_cast<uint32_t>(x);
}

// Rounds to nearest with ties to even: 2.5 stays 2, 3.5 becomes 4, and -1.5 becomes -2.
int32_t _NRoundToInt(float x) {
  if (!(x > -2147483904.0f && x < 2147483648.0f)) return INT32_MIN;
  float t = std::trunc(x);
  float frac = x - t;  // exact
  int32_t i = static_cast<int32_t>(t);
  if (frac > 0.5f || (frac == 0.5f && (i & 1))) return i + 1;
  if (frac < -0.5f || (frac == -0.5f && (i & 1))) return i - 1;
  return i;
}

// Halving the exponent gives a first guess, which four Newton steps refine: for 4 the guess is 1,
// then 2.5, 2.05 and so on towards 2.
float _NSqrt(float x) {
  int32_t bits = std::bit_cast<int32_t>(x);
  int32_t t = (bits & 0x7f000000) - 0x40000000;
  t >>= 1;
  int32_t g = ((t + 0x3f800000) & 0x7f800000) + (bits & 0x007fffff);
  float c = std::bit_cast<float>(g);
  for (int i = 0; i < 4; ++i) c = (x / c + c) * 0.5f;
  return c;
}

float _NInvSqrt(float x) { return 1.0f / std::sqrt(x); }

// Counts the angle in quarter turns. The nearest whole count n picks the sine polynomial when odd
// and the cosine one when even, and bit 1 flips the sign: for pi, n is 2 and r about 0, giving -1.
float _NCos(float x) {
  float a = std::fabs(x) * 0.63661975f;
  if (a <= 3.7252903e-9f) return 1.0f;
  if (std::bit_cast<uint32_t>(a) > 0x4e800000u) {
    // NaN has a larger bit pattern than this limit, so it returns 1 too.
    if (std::bit_cast<uint32_t>(a) > 0x5d5e0b6bu) return 1.0f;
    float s = a * 9.3132257e-10f;  // 2^-30
    // Dropping multiples of 2^30 quarter turns keeps whole periods out and the integer conversion
    // in range.
    a = (s - std::trunc(s)) * 1073741824.0f;
  }
  int32_t n = _NTruncToInt(a + 0.5f);
  float r = static_cast<float>(n) - a;
  float d = r * r;
  float y;
  if (n & 1) {
    y = r * (((((((-6.688035e-10f * d + 5.6921728e-8f) * d - 3.5988433e-6f) * d +
                 0.00016044118f) * d - 0.004681754f) * d + 0.079692625f) * d - 0.6459641f) * d +
             1.5707964f);
  } else {
    y = (((((((6.565963e-11f * d - 6.3866032e-9f) * d + 4.7108747e-7f) * d - 0.000025202042f) *
               d + 0.00091926026f) * d - 0.02086348f) * d + 0.2536695f) * d - 1.2337005f) * d +
        1.0f;
  }
  if (n & 2) y = -y;
  return y;
}

// Square and multiply: n = 5 takes x, squares twice, then multiplies to x^5. Zero or negative n
// gives 1.
float _NPowInt(float x, int n) {
  float b = 1.0f;
  while (n > 0) {
    if (n & 1) {
      b = b * x;
      n -= 1;
    } else {
      x = x * x;
      n /= 2;
    }
  }
  return b;
}

void _NCopyMatrix(const float* source, float* destination) {
  std::memcpy(destination, source, 16 * sizeof(float));
}

void _NIdentityMatrix(float* m) {
  for (int i = 0; i < 16; ++i) m[i] = (i % 5 == 0) ? 1.0f : 0.0f;
}

// out must not overlap a or b, whose elements are still read after the first store.
void _NMultMatrix(const float* a, const float* b, float* out) {
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      float s = a[4 * i] * b[j];
      for (int k = 1; k < 4; ++k) s = s + a[4 * i + k] * b[4 * k + j];
      out[4 * i + j] = s;
    }
}

// Solves one column of the inverse per pass by elimination against a unit vector. Returns 0 when a
// pivot column is all zero.
int _NInvertMatrix(const float* m, float* result) {
  // Solved into a local matrix: a singular input leaves the caller's output untouched.
  float out[16];
  for (int c = 0; c < 4; ++c) {
    float a[4][5];
    for (int r = 0; r < 4; ++r) {
      for (int j = 0; j < 4; ++j) a[r][j] = m[4 * r + j];
      a[r][4] = (r == c) ? 1.0f : 0.0f;
    }
    for (int k = 0; k < 4; ++k) {
      int p = k;
      float best = std::fabs(a[k][k]);
      // Taking the largest remaining pivot limits rounding error and avoids dividing by a zero on
      // the diagonal.
      for (int r = k + 1; r < 4; ++r)
        if (std::fabs(a[r][k]) > best) {
          best = std::fabs(a[r][k]);
          p = r;
        }
      if (best == 0.0f) return 0;
      if (p != k)
        for (int j = k; j < 5; ++j) {
          float t = a[k][j];
          a[k][j] = a[p][j];
          a[p][j] = t;
        }
      for (int r = k + 1; r < 4; ++r) {
        float f = -a[r][k] / a[k][k];
        a[r][k] = 0.0f;
        for (int j = k + 1; j < 5; ++j) a[r][j] = a[r][j] + f * a[k][j];
      }
    }
    if (a[3][3] == 0.0f) return 0;
    float x[4];
    x[3] = a[3][4] / a[3][3];
    out[12 + c] = x[3];
    // Runs upwards because each unknown needs those below it.
    for (int i = 2; i >= 0; --i) {
      float s = a[i][4];
      for (int j = i + 1; j < 4; ++j) s = s - a[i][j] * x[j];
      x[i] = s / a[i][i];
      out[4 * i + c] = x[i];
    }
  }
  std::memcpy(result, out, sizeof out);
  return 1;
}

void _NMatrixVec4(const float* v, float* out, const float* m) {
  float v0 = v[0], v1 = v[1], v2 = v[2], v3 = v[3];
  for (int i = 0; i < 4; ++i)
    out[i] = m[4 * i] * v0 + m[4 * i + 1] * v1 + m[4 * i + 2] * v2 + m[4 * i + 3] * v3;
}

// Treats v as a row vector and uses only the upper 3x3, so translation has no effect.
void _NVec3TimesMatrix(const float* v, float* out, const float* m) {
  float v0 = v[0], v1 = v[1], v2 = v[2];
  for (int j = 0; j < 3; ++j) out[j] = v0 * m[j] + v1 * m[4 + j] + v2 * m[8 + j];
}

void _NAffinePoint3(const float* m, const float* v, float* out) {
  float v0 = v[0], v1 = v[1], v2 = v[2];
  for (int i = 0; i < 3; ++i)
    out[i] = m[4 * i] * v0 + m[4 * i + 1] * v1 + m[4 * i + 2] * v2 + m[4 * i + 3];
}

// Each point is extended with w = 1. Returns the address one stride past the last point read, or
// null when count is not positive.
const void* _NTransformPoints(const void* points, float* out, int count, const float* m,
                              uint32_t stride) {
  if (count <= 0) return nullptr;
  const uint8_t* p = static_cast<const uint8_t*>(points);
  for (int n = 0; n < count; ++n, p += stride, out += 4) {
    float v[3];
    // The byte stride need not keep points aligned for float, hence the copy.
    std::memcpy(v, p, sizeof v);
    for (int i = 0; i < 4; ++i)
      out[i] = m[4 * i] * v[0] + m[4 * i + 1] * v[1] + m[4 * i + 2] * v[2] + m[4 * i + 3];
  }
  return p;
}

// Dot products of the first three elements of each row with rows 0 to 2; every fourth output
// element is left unwritten.
void _NMatrixRowGram(const float* m, float* out) {
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 3; ++j)
      out[4 * i + j] = m[4 * i] * m[4 * j] + m[4 * i + 1] * m[4 * j + 1] + m[4 * i + 2] * m[4 * j + 2];
}

void _NVec3Scale(float s, const float* v, float* out) {
  out[0] = s * v[0];
  out[1] = s * v[1];
  out[2] = s * v[2];
}

// The vector must not be zero: the scale would be infinite and the result NaN.
void _NVec3Normalize(float* v) {
  float s = _NInvSqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  v[0] = v[0] * s;
  v[1] = v[1] * s;
  v[2] = v[2] * s;
}
