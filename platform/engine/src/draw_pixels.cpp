// Pixel access on host bitmaps, the host bitmap helper and pixel comparisons.
#include <cstdio>
#include <cstring>

#include "draw_state.h"

namespace engine {
namespace {

// Reads and writes single pixels of host bitmaps in their packed formats, and builds on that an
// owning bitmap and a text report of differences. A format number selects a getter and setter pair
// from one table; the pair works on a scan line and checks no bounds. getPixel and setPixel add
// the surface and range checks, and filling, cloning and comparing go through pixel access one
// pixel at a time.
ULONG get1(const BYTE* row, LONG x) { return row[x >> 3] >> (7 - (x & 7)) & 1; }
void set1(BYTE* row, LONG x, ULONG v) {
  // The leftmost pixel is the top bit: x = 10 lands in byte 1 under bit 0x20.
  BYTE bit = BYTE(0x80 >> (x & 7));
  row[x >> 3] = BYTE((row[x >> 3] & ~bit) | ((v & 1) ? bit : 0));
}
ULONG get4(const BYTE* row, LONG x) { return (x & 1) ? row[x >> 1] & 0xF : row[x >> 1] >> 4; }
void set4(BYTE* row, LONG x, ULONG v) {
  BYTE& b = row[x >> 1];
  // Even x is the high nibble; the other pixel of the byte is kept.
  b = (x & 1) ? BYTE((b & 0xF0) | (v & 0xF)) : BYTE((b & 0x0F) | (v & 0xF) << 4);
}
ULONG get8(const BYTE* row, LONG x) { return row[x]; }
void set8(BYTE* row, LONG x, ULONG v) { row[x] = BYTE(v); }
ULONG get16(const BYTE* row, LONG x) {
  uint16_t v;
  // memcpy because a row pointer need not be aligned for a 16-bit load.
  std::memcpy(&v, row + 2 * x, 2);
  return v;
}
void set16(BYTE* row, LONG x, ULONG v) {
  uint16_t w = uint16_t(v);
  std::memcpy(row + 2 * x, &w, 2);
}
ULONG get24(const BYTE* row, LONG x) {
  const BYTE* p = row + 3 * x;
  return ULONG(p[0]) | ULONG(p[1]) << 8 | ULONG(p[2]) << 16;
}
void set24(BYTE* row, LONG x, ULONG v) {
  BYTE* p = row + 3 * x;
  // Three single-byte writes, lowest byte first, so the next pixel's first byte is not touched.
  p[0] = BYTE(v);
  p[1] = BYTE(v >> 8);
  p[2] = BYTE(v >> 16);
}
ULONG get32(const BYTE* row, LONG x) {
  uint32_t v;
  std::memcpy(&v, row + 4 * x, 4);
  return v;
}
void set32(BYTE* row, LONG x, ULONG v) { std::memcpy(row + 4 * x, &v, 4); }

// Indexed by BMF_ format.
constexpr PixelOps kPixelOps[] = {
    {0, nullptr, nullptr}, {1, get1, set1},    {4, get4, set4},    {8, get8, set8},
    {16, get16, set16},    {24, get24, set24}, {32, get32, set32},
};

bool inside(const SURFOBJ* pso, LONG x, LONG y) {
  return x >= 0 && y >= 0 && x < pso->sizlBitmap.cx && y < pso->sizlBitmap.cy;
}

}  // namespace

const PixelOps* pixelOps(ULONG format) {
  // Format 0 has a table entry without functions, so it gives null just like a number past the
  // end.
  if (format >= sizeof(kPixelOps) / sizeof(kPixelOps[0]) || !kPixelOps[format].get) return nullptr;
  return &kPixelOps[format];
}

ULONG formatBits(ULONG format) {
  const PixelOps* ops = pixelOps(format);
  return ops ? ops->bits : 0;
}

// Once this holds, pixelOps for the surface's format is not null and may be used unchecked.
bool isHostBitmap(const SURFOBJ* pso) {
  return pso && pso->iType == STYPE_BITMAP && pso->pvScan0 && pixelOps(pso->iBitmapFormat) &&
         pso->sizlBitmap.cx > 0 && pso->sizlBitmap.cy > 0;
}

ULONG getPixel(const SURFOBJ* pso, LONG x, LONG y) {
  // Outside the bitmap the result is 0, which a caller cannot tell from a stored 0.
  if (!isHostBitmap(pso) || !inside(pso, x, y)) return 0;
  return pixelOps(pso->iBitmapFormat)->get(scanLine(pso, y), x);
}

void setPixel(SURFOBJ* pso, LONG x, LONG y, ULONG value) {
  if (!isHostBitmap(pso) || !inside(pso, x, y)) return;
  pixelOps(pso->iBitmapFormat)->set(scanLine(pso, y), x, value);
}

// ---- Bitmap ---------------------------------------------------------------------------
Bitmap::Bitmap(ULONG format, LONG cx, LONG cy, bool topDown) {
  HBITMAP h = EngCreateBitmap(SIZEL{cx, cy}, 0, format, topDown ? BMF_TOPDOWN : 0, nullptr);
  if (!h) return;
  hsurf_ = reinterpret_cast<HSURF>(h);
  so_ = EngLockSurface(hsurf_);
  if (!so_) {
    // A surface that cannot be locked is deleted at once, so the handle and the pointer are either
    // both set or both null.
    EngDeleteSurface(hsurf_);
    hsurf_ = nullptr;
  }
}

Bitmap::~Bitmap() {
  // The lock is released before the surface it refers to is deleted.
  if (so_) EngUnlockSurface(so_);
  if (hsurf_) EngDeleteSurface(hsurf_);
}

Bitmap::Bitmap(Bitmap&& o) noexcept : hsurf_(o.hsurf_), so_(o.so_) {
  // The source is emptied so that its destructor does not release the same surface again.
  o.hsurf_ = nullptr;
  o.so_ = nullptr;
}

Bitmap& Bitmap::operator=(Bitmap&& o) noexcept {
  if (this != &o) {
    if (so_) EngUnlockSurface(so_);
    if (hsurf_) EngDeleteSurface(hsurf_);
    hsurf_ = o.hsurf_;
    so_ = o.so_;
    o.hsurf_ = nullptr;
    o.so_ = nullptr;
  }
  return *this;
}

RECTL Bitmap::bounds() const {
  return so_ ? surfaceBounds(so_) : RECTL{0, 0, 0, 0};
}

void Bitmap::fill(ULONG value) {
  if (!so_) return;
  for (LONG y = 0; y < so_->sizlBitmap.cy; ++y)
    for (LONG x = 0; x < so_->sizlBitmap.cx; ++x) setPixel(x, y, value);
}

void Bitmap::fillNoise(uint32_t seed) {
  if (!so_) return;
  // Seed 0 still gives a non-zero state; xorshift would stay at zero forever.
  uint32_t s = seed * 2654435761u + 0x9E3779B9u;
  for (LONG y = 0; y < so_->sizlBitmap.cy; ++y)
    for (LONG x = 0; x < so_->sizlBitmap.cx; ++x) {
      s ^= s << 13;
      s ^= s >> 17;
      s ^= s << 5;
      // The setter keeps the low bits that fit the format, so the same seed and size repeat the
      // same picture.
      setPixel(x, y, s);
    }
}

Bitmap Bitmap::clone() const {
  if (!so_) return Bitmap();
  // A positive lDelta means top-down rows, so the copy keeps the row order.
  Bitmap b(so_->iBitmapFormat, so_->sizlBitmap.cx, so_->sizlBitmap.cy, so_->lDelta > 0);
  for (LONG y = 0; y < so_->sizlBitmap.cy; ++y)
    for (LONG x = 0; x < so_->sizlBitmap.cx; ++x) b.setPixel(x, y, pixel(x, y));
  return b;
}

// ---- Comparisons ---------------------------------------------------------------------------
namespace {

template <class Value>
std::string compare(const RECTL& r, ULONG mask, Value&& value) {
  size_t bad = 0;
  char first[96] = "";
  for (LONG y = r.top; y < r.bottom; ++y)
    for (LONG x = r.left; x < r.right; ++x) {
      auto [a, b] = value(x, y);
      if (((a ^ b) & mask) == 0) continue;
      // Every mismatch is counted, but only the first in row order is described.
      if (bad++ == 0)
        std::snprintf(first, sizeof first, "first at (%d, %d): 0x%08X vs 0x%08X", int(x), int(y),
                      unsigned(a & mask), unsigned(b & mask));
    }
  if (!bad) return {};
  return std::to_string(bad) + " pixels differ, " + first;
}

}  // namespace

std::string diffBits(const SURFOBJ* a, const SURFOBJ* b, RECTL r, ULONG mask) {
  if (!isHostBitmap(a) || !isHostBitmap(b)) return "not host bitmaps";
  // Only the area common to both surfaces is compared; if there is none, the result is empty, as
  // for equal pixels.
  r = rectAnd(rectAnd(r, surfaceBounds(a)), surfaceBounds(b));
  return compare(r, mask, [&](LONG x, LONG y) {
    return std::pair<ULONG, ULONG>(getPixel(a, x, y), getPixel(b, x, y));
  });
}

std::string diffBits(const SURFOBJ* a, RECTL r, const uint32_t* values, ULONG mask) {
  if (!isHostBitmap(a)) return "not a host bitmap";
  if (rectEmpty(r)) return {};
  LONG w = r.right - r.left;
  return compare(r, mask, [&](LONG x, LONG y) {
    // values is packed by r's own width, not the surface's: for r = {2, 1, 5, 3}, pixel (3, 2) is
    // entry 1 * 3 + 1 = 4. r is not clipped, so positions off the surface compare as 0.
    ULONG v = values[size_t(y - r.top) * size_t(w) + size_t(x - r.left)];
    return std::pair<ULONG, ULONG>(getPixel(a, x, y), v);
  });
}

}  // namespace engine
