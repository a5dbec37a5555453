// The board's one interpolation formula for per-vertex item registers. Coordinates
// are in 1/8 pixel; a value is evaluated at a pixel's sample (8X, 8Y). Coefficients
// are 64-bit integers, products 128-bit; the result is rounded half up and clamped
// to [0, max] (samples outside the item too).
#pragma once
#include <algorithm>
#include <cstdint>
#include <cstdlib>

namespace board {

// q, r with a = q d + r and 0 <= r < d; d > 0. In 64 bits when both fit, the same result.
inline void floorDivMod(__int128 a, __int128 d, __int128& q, __int128& r) {
  if (a == __int128(int64_t(a)) && d == __int128(int64_t(d))) {
    const int64_t a64 = int64_t(a), d64 = int64_t(d);
    int64_t q64 = a64 / d64, r64 = a64 % d64;
    if (r64 < 0) {
      --q64;
      r64 += d64;
    }
    q = q64;
    r = r64;
    return;
  }
  q = a / d;
  r = a % d;
  if (r < 0) {
    --q;
    r += d;
  }
}

// v0 + num / den, rounded half up and clamped to [0, max]; den > 0.
inline int64_t planeRound(int64_t v0, __int128 num, __int128 den, int64_t max) {
  const __int128 t = 2 * (num + __int128(v0) * den) + den, d = 2 * den;
  __int128 q, r;
  floorDivMod(t, d, q, r);
  return int64_t(std::clamp<__int128>(q, 0, max));
}

// A plane through three corners (x, y) with values v.
struct Plane {
  int64_t x0 = 0, y0 = 0, v0 = 0, ax = 0, ay = 0, den = 0;
  // For blocks: the divisor 2 |den|, and the quotient and remainder of one sample's step
  // (8 units) in x and in y.
  __int128 d = 0, qx = 0, rx = 0, qy = 0, ry = 0;
  Plane() = default;
  Plane(const int32_t x[3], const int32_t y[3], const int64_t v[3]) : x0(x[0]), y0(y[0]), v0(v[0]) {
    const int64_t dx1 = x[1] - x[0], dy1 = y[1] - y[0], dx2 = x[2] - x[0], dy2 = y[2] - y[0];
    den = dx1 * dy2 - dx2 * dy1;
    ax = (v[1] - v[0]) * dy2 - (v[2] - v[0]) * dy1;
    ay = (v[2] - v[0]) * dx1 - (v[1] - v[0]) * dx2;
    if (den == 0) return;
    const __int128 sign = den < 0 ? -1 : 1;
    d = 2 * sign * den;
    floorDivMod(16 * sign * ax, d, qx, rx);
    floorDivMod(16 * sign * ay, d, qy, ry);
  }
  // Corners on one line give the first corner's value everywhere.
  int64_t at(int64_t px, int64_t py, int64_t max) const {
    if (den == 0) return std::clamp<int64_t>(v0, 0, max);
    __int128 num = __int128(ax) * (px - x0) + __int128(ay) * (py - y0);
    __int128 d = den;
    if (d < 0) {
      num = -num;
      d = -d;
    }
    return planeRound(v0, num, d, max);
  }
  // Blocks of 4 x 2 samples, 8 apart, lane l at column l & 3 and row l >> 2, give
  // what at() gives each sample. A row of blocks is walked without dividing: the first
  // lane's quotient and remainder start with one division and step 4 samples right.
  struct Row {
    __int128 q = 0, r = 0;
  };
  void rowStart(int64_t px, int64_t py, Row& row) const {
    if (den == 0) return;
    const __int128 sign = den < 0 ? -1 : 1, e = d / 2;
    const __int128 t = 2 * (sign * (__int128(ax) * (px - x0) + __int128(ay) * (py - y0)) + __int128(v0) * e) + e;
    floorDivMod(t, d, row.q, row.r);
  }
  void rowNext(Row& row) const {
    if (den == 0) return;
    row.q += 4 * qx;
    row.r += 4 * rx;
    while (row.r >= d) {
      row.r -= d;
      ++row.q;
    }
  }
  void block(const Row& row, int64_t max, int64_t out[8]) const {
    if (den == 0) {
      std::fill(out, out + 8, std::clamp<int64_t>(v0, 0, max));
      return;
    }
    // The usual sizes step in 64 bits: each lane's remainder stays below d, so one
    // subtraction carries it.
    constexpr __int128 lim = __int128(1) << 40;
    auto small = [](__int128 v) { return v > -lim && v < lim; };
    if (small(d) && small(row.q) && small(qx) && small(qy)) {
      const int64_t D = int64_t(d), QX = int64_t(qx), RX = int64_t(rx);
      for (int j = 0; j < 2; ++j) {
        int64_t q = int64_t(row.q) + j * int64_t(qy), r = int64_t(row.r) + j * int64_t(ry);
        if (r >= D) {
          r -= D;
          ++q;
        }
        for (int i = 0; i < 4; ++i) {
          out[4 * j + i] = std::clamp<int64_t>(q, 0, max);
          q += QX;
          r += RX;
          if (r >= D) {
            r -= D;
            ++q;
          }
        }
      }
      return;
    }
    for (int l = 0; l < 8; ++l) {
      const int i = l & 3, j = l >> 2;
      __int128 q = row.q + i * qx + j * qy, r = row.r + i * rx + j * ry;
      while (r >= d) {
        r -= d;
        ++q;
      }
      out[l] = int64_t(std::clamp<__int128>(q, 0, max));
    }
  }
};

// A segment from (x0, y0) to (x1, y1) with values v0, v1 along its major axis (x when
// abs(dx) >= abs(dy)). With a half-width h > 0 and a third value v2 at minor offset h
// the plane folds at the centre line: v0 + t (v1 - v0) + (abs(d) / h) (v2 - v1).
struct LinePlane {
  int64_t m0 = 0, n0 = 0, M = 0, N = 0, v0 = 0, dv = 0, dw = 0, h = 0;
  bool xMajor = true;
  LinePlane() = default;
  LinePlane(int32_t x0, int32_t y0, int32_t x1, int32_t y1, int64_t a, int64_t b, int64_t c = 0,
            int32_t halfWidth = 0) {
    const int64_t dx = x1 - x0, dy = y1 - y0;
    xMajor = std::abs(dx) >= std::abs(dy);
    m0 = xMajor ? x0 : y0;
    n0 = xMajor ? y0 : x0;
    M = xMajor ? dx : dy;
    N = xMajor ? dy : dx;
    v0 = a;
    dv = b - a;
    dw = c - b;
    h = halfWidth;
  }
  int64_t at(int64_t px, int64_t py, int64_t max) const {
    if (M == 0) return std::clamp<int64_t>(v0, 0, max);
    const int64_t m = xMajor ? px : py, n = xMajor ? py : px;
    const int64_t S = M < 0 ? -M : M, along = M < 0 ? m0 - m : m - m0;
    if (h <= 0) return planeRound(v0, __int128(along) * dv, S, max);
    // d = dn / M: the sample's minor offset from the centre line.
    __int128 dn = __int128(n - n0) * M - __int128(N) * (m - m0);
    if (dn < 0) dn = -dn;
    return planeRound(v0, __int128(along) * dv * h + dn * dw, __int128(S) * h, max);
  }
};

}  // namespace board
