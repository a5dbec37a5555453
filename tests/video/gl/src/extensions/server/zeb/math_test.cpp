/*
 * Holds the core's shared math routines to fixed results. Square root, cosine and integer power
 * are compared as bit patterns through std::bit_cast, so a difference in the last place fails.
 * Matrix inversion is checked by multiplying back, and the vector and conversion routines by small
 * sums that can be done by hand. The tests share no state and can run in any order.
 */
#include <bit>

#include "3d/shared/nmath.h"
#include "zeb_fixture.h"

// Expected bits come from a float32 model of the same method (each step rounded to
// single precision), not from this code.
TEST(Math, SqrtBits) {
  // An input of zero gives the tiny positive 0x1d800000, which is 2 to the power -68, and not
  // zero, so a caller may not compare the root with 0.
  struct Case {
    float x;
    uint32_t bits;
  } cases[] = {
      {4.0f, 0x40000000}, {2.0f, 0x3fb504f3},        {0.0f, 0x1d800000},
      {0.25f, 0x3f000000}, {1e-10f, 0x3727c5ac},     {3.0f, 0x3fddb3d8},
      {100.0f, 0x41200000}, {12345.678f, 0x42de38e3}, {1e30f, 0x58635faa},
  };
  for (const Case& c : cases) EXPECT_EQ(std::bit_cast<uint32_t>(_NSqrt(c.x)), c.bits) << c.x;
}

// Very large arguments, such as 2.5e9 and 1.0e19, give exactly 1.
TEST(Math, CosBits) {
  struct Case {
    float x;
    uint32_t bits;
  } cases[] = {
      {0.0f, 0x3f800000},   {1.0f, 0x3f0a5141},  {3.1415927f, 0xbf800000}, {1.0e19f, 0x3f800000},
      {0.5f, 0x3f60a940},   {-2.0f, 0xbed51131}, {10.0f, 0xbf56cd66},      {100.0f, 0x3f5cc0dc},
      {1e-9f, 0x3f800000},  {2.5e9f, 0x3f800000},
  };
  for (const Case& c : cases) EXPECT_EQ(std::bit_cast<uint32_t>(_NCos(c.x)), c.bits) << c.x;
}

// An exponent of zero or below gives 1, so 3 to the power -2 is 1 here and not 1 / 9.
TEST(Math, PowIntBits) {
  struct Case {
    float x;
    int n;
    uint32_t bits;
  } cases[] = {
      {2.0f, 10, 0x44800000}, {1.5f, 0, 0x3f800000},   {0.9f, 7, 0x3ef4e351},
      {1.1f, 128, 0x484212b1}, {3.0f, -2, 0x3f800000}, {0.5f, 3, 0x3e000000},
  };
  for (const Case& c : cases) EXPECT_EQ(std::bit_cast<uint32_t>(_NPowInt(c.x, c.n)), c.bits);
}

TEST(Math, InvertMatrixStoresEveryRow) {
  const float m[16] = {2, 0, 0, 1, 0, 4, 0, 2, 0, 0, 8, 3, 0, 0, 1, 2};
  float inv[16];
  ASSERT_EQ(_NInvertMatrix(m, inv), 1);
  float prod[16];
  _NMultMatrix(m, inv, prod);
  // Indexes 0, 5, 10 and 15 are the diagonal.
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(prod[i], (i % 5 == 0) ? 1.0f : 0.0f, 1e-6f) << i;
  float id[16], out[16];
  _NIdentityMatrix(id);
  ASSERT_EQ(_NInvertMatrix(id, out), 1);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(out[i], id[i]);
  _NMultMatrix(m, id, out);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(out[i], m[i]);
}

TEST(Math, SingularMatrixReportsZero) {
  // The second column is zero, so no inverse exists.
  const float m[16] = {1, 0, 3, 4, 5, 0, 7, 8, 9, 0, 11, 12, 13, 0, 15, 16};
  float out[16];
  EXPECT_EQ(_NInvertMatrix(m, out), 0);
}

TEST(Math, VectorRoutines) {
  const float m[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  float v[4] = {1, 1, 1, 1};
  _NMatrixVec4(v, v, m);  // in place
  // Rows multiply the column vector: 1 + 2 + 3 + 4 = 10.
  EXPECT_EQ(v[0], 10.0f);
  EXPECT_EQ(v[3], 58.0f);
  const float r[3] = {1, 0, 2};
  float o[3];
  _NVec3TimesMatrix(r, o, m);
  // Here the vector is a row: 1 x 1 + 2 x 9 = 19.
  EXPECT_EQ(o[0], 19.0f);
  EXPECT_EQ(o[2], 25.0f);
  _NAffinePoint3(m, r, o);
  EXPECT_EQ(o[0], 1 + 6 + 4.0f);
  float pts[6] = {1, 0, 0, 0, 1, 0};
  float out[8];
  // The stride is in bytes, and the result points past the last point read; a count of zero gives
  // null.
  EXPECT_EQ(_NTransformPoints(pts, out, 2, m, 12), pts + 6);
  EXPECT_EQ(out[0], 1 + 4.0f);
  EXPECT_EQ(out[4], 2 + 4.0f);
  EXPECT_EQ(_NTransformPoints(pts, out, 0, m, 12), nullptr);
  float n[3] = {3, 0, 4};
  _NVec3Normalize(n);
  EXPECT_FLOAT_EQ(n[0], 0.6f);
  EXPECT_FLOAT_EQ(n[2], 0.8f);
}

// Halves round to the even neighbour; NaN and values out of range give INT32_MIN.
TEST(Math, Conversions) {
  struct Case {
    float x;
    int32_t trunc, round;
  } cases[] = {
      {2.5f, 2, 2},   {3.5f, 3, 4},   {-2.5f, -2, -2},   {-3.7f, -3, -4},
      {0.49999997f, 0, 0}, {1e10f, INT32_MIN, INT32_MIN}, {-1e10f, INT32_MIN, INT32_MIN},
      {std::bit_cast<float>(0x7fc00000u), INT32_MIN, INT32_MIN},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(_NTruncToInt(c.x), c.trunc) << c.x;
    EXPECT_EQ(_NRoundToInt(c.x), c.round) << c.x;
  }
}
