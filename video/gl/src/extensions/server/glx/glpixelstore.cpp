// The pixel-store state (PixelStoref and PixelStorei, the unpack record a pixel command
// loads from its header) and the unpacker and packer that lay images out by it. Sizes
// are 64-bit and saturate, so a layout past any image the limit allows is seen as such.
#include <bit>
#include <cstring>

#include "glgroups.h"
#include "glpixelstore.h"
#include "glproto/glpixel.h"

namespace {

constexpr uint32_t kBitmapType = 0x1A00;
constexpr uint32_t kUnpackNames = 0x0CF0, kPackNames = 0x0D00, kNamesPerRecord = 6;

// The bit tables of the bitmap paths: the reversal of a byte's bit order, and masks of
// the n most and least significant bits (n = 0..8).
struct BitTables {
  uint8_t reverse[256];
  uint8_t high[9];
  uint8_t low[9];
};
constexpr BitTables makeBitTables() {
  BitTables t{};
  for (uint32_t b = 0; b < 256; ++b) {
    uint32_t r = 0;
    for (uint32_t i = 0; i < 8; ++i) r |= ((b >> i) & 1) << (7 - i);
    t.reverse[b] = uint8_t(r);
  }
  for (uint32_t n = 0; n <= 8; ++n) {
    t.high[n] = uint8_t(0xFF00u >> n);
    t.low[n] = uint8_t((1u << n) - 1);
  }
  return t;
}
constexpr BitTables kBits = makeBitTables();
static_assert(kBits.reverse[0x01] == 0x80 && kBits.reverse[0xC4] == 0x23);
static_assert(kBits.high[3] == 0xE0 && kBits.low[3] == 0x07 && kBits.high[8] == 0xFF && kBits.low[0] == 0);

constexpr uint64_t kSaturated = UINT64_MAX;
uint64_t mul(uint64_t a, uint64_t b) {
  uint64_t r;
  return __builtin_mul_overflow(a, b, &r) ? kSaturated : r;
}
uint64_t add(uint64_t a, uint64_t b) {
  uint64_t r;
  return __builtin_add_overflow(a, b, &r) ? kSaturated : r;
}
uint64_t roundUp(uint64_t v, uint64_t alignment) {
  uint64_t r = add(v, alignment - 1);
  return r == kSaturated ? r : r / alignment * alignment;
}

// The GL defaults, for a context without its server-only block.
constexpr PixelStoreRecord kDefaultStore = {0, 0, 0, 0, 0, 0, 0, 4};

PixelStoreRecord& storeOf(ServerContext* ctx, uint32_t which, PixelStoreRecord& fallback) {
  return ctx && ctx->serverOnly ? ctx->serverOnly->pixelStore[which] : fallback;
}

// Where the rows of an image lie in a block laid out by a pixel-store record.
struct Layout {
  uint64_t stride;    // bytes from one row to the next
  uint64_t start;     // the first row's first byte
  uint32_t shift;     // bitmaps: bits of that byte before the row's first pixel
  uint64_t rowBytes;  // bytes a row touches from its first byte
  uint64_t tight;     // bytes of a tight row
  uint64_t extent;    // bytes from the block's start to the end of the last row
  bool tightAlready;  // the block is the tight image
};

// Negative skips count as 0 (the caller refuses them where they matter). An alignment
// outside 1, 2, 4, 8 is stored back as 1.
Layout layoutOf(PixelStoreRecord& r, int32_t width, int32_t height, bool bitmap, uint32_t components,
                uint32_t elementBytes) {
  if (r.alignment != 1 && r.alignment != 2 && r.alignment != 4 && r.alignment != 8) r.alignment = 1;
  const uint64_t w = width > 0 ? uint64_t(width) : 0, h = height > 0 ? uint64_t(height) : 0;
  const uint64_t rowLength = r.rowLength > 0 ? uint64_t(r.rowLength) : w;
  const uint64_t skipRows = r.skipRows > 0 ? uint64_t(r.skipRows) : 0;
  const uint64_t skipPixels = r.skipPixels > 0 ? uint64_t(r.skipPixels) : 0;
  const uint64_t n = w * components;
  Layout l{};
  if (bitmap) {
    l.stride = roundUp((rowLength * components + 7) / 8, uint64_t(r.alignment));
    const uint64_t bitOffset = skipPixels * components;
    l.shift = uint32_t(bitOffset % 8);
    l.start = add(mul(skipRows, l.stride), bitOffset / 8);
    l.tight = (n + 7) / 8;
    l.rowBytes = (l.shift + n + 7) / 8;
  } else {
    l.stride = roundUp(mul(rowLength, uint64_t(components) * elementBytes), uint64_t(r.alignment));
    l.start = add(mul(skipRows, l.stride), mul(skipPixels, uint64_t(components) * elementBytes));
    l.tight = n * elementBytes;
    l.rowBytes = l.tight;
  }
  l.extent = w && h ? add(add(l.start, mul(h - 1, l.stride)), l.rowBytes) : 0;
  l.tightAlready = l.start == 0 && l.shift == 0 && l.stride == l.tight;
  return l;
}

void reverseElement(uint8_t* d, const uint8_t* s, uint32_t bytes) {
  for (uint32_t i = 0; i < bytes; ++i) d[i] = s[bytes - 1 - i];
}

}  // namespace

uint64_t glImageBytes(int32_t width, int32_t height, uint32_t type, uint32_t components, uint32_t elementBytes) {
  if (width <= 0 || height <= 0) return 0;
  if (type == kBitmapType) return uint64_t(height) * ((uint64_t(width) * components + 7) / 8);
  return uint64_t(width) * uint64_t(height) * components * elementBytes;
}

uint64_t glImageSize(int32_t width, int32_t height, uint32_t format, uint32_t type) {
  if (width <= 0 || height <= 0) return 0;
  const glproto::PixelFormatRow* f = glproto::pixelFormat(format);
  const glproto::PixelTypeRow* t = glproto::pixelType(type);
  const uint64_t components = f ? f->components : 1;
  const uint64_t element = t ? t->elementBytes : 4;
  const uint64_t row = element == 0 ? (uint64_t(width) + 7) / 8 : uint64_t(width) * element;
  return uint64_t(height) * row * components;
}

int32_t glPixelStoreValue(const PixelStoreRecord& r, uint32_t index) {
  switch (index) {
    case 0: return r.swapBytes;
    case 1: return r.lsbFirst;
    case 2: return r.rowLength;
    case 3: return r.skipRows;
    case 4: return r.skipPixels;
    default: return r.alignment;
  }
}

uint32_t glPixelStoreParam(ServerContext* ctx, uint32_t pname, int32_t value) {
  uint32_t which;
  if (pname - kUnpackNames < kNamesPerRecord) which = 0;
  else if (pname - kPackNames < kNamesPerRecord) which = 1;
  else return GL_INVALID_ENUM;
  const uint32_t index = pname - (which ? kPackNames : kUnpackNames);
  if (index >= 2 && index <= 4 && value < 0) return GL_INVALID_VALUE;
  if (index == 5 && value != 1 && value != 2 && value != 4 && value != 8) return GL_INVALID_VALUE;
  if (!ctx->serverOnly) return 0;
  PixelStoreRecord& r = ctx->serverOnly->pixelStore[which];
  switch (index) {
    case 0: r.swapBytes = value != 0; break;
    case 1: r.lsbFirst = value != 0; break;
    case 2: r.rowLength = value; break;
    case 3: r.skipRows = value; break;
    case 4: r.skipPixels = value; break;
    default: r.alignment = value; break;
  }
  return 0;
}

void glSetUnpackFromRequest(ServerContext* ctx, const glproto::PixelStoreHeader* header) {
  if (ctx->serverOnly) std::memcpy(&ctx->serverOnly->pixelStore[0], header, sizeof *header);
}

void glSetPackState(ServerContext* ctx, const glproto::PixelStoreHeader* words) {
  if (ctx->serverOnly) std::memcpy(&ctx->serverOnly->pixelStore[1], words, sizeof *words);
}

uint32_t glUnpackImage(ServerContext* ctx, int32_t width, int32_t height, uint32_t type, uint32_t components,
                       uint32_t elementBytes, const void* source, uint64_t sourceBytes, const void** image,
                       uint32_t forceCopy) {
  *image = source;
  PixelStoreRecord fallback = kDefaultStore;
  PixelStoreRecord& u = storeOf(ctx, 0, fallback);
  const bool bitmap = type == kBitmapType;
  if (!bitmap && elementBytes == 1) u.swapBytes = 0;
  // A skip before the data would read before the command.
  if (u.skipRows < 0 || u.skipPixels < 0) return kImageBeyondData;
  const Layout l = layoutOf(u, width, height, bitmap, components, elementBytes);
  if (l.extent > sourceBytes) return kImageBeyondData;
  const uint64_t h = height > 0 ? uint64_t(height) : 0;
  const uint64_t n = width > 0 ? uint64_t(width) * components : 0;
  const uint64_t total = mul(l.tight, h);
  const bool swap = !bitmap && u.swapBytes && elementBytes > 1;
  const bool lsb = bitmap && u.lsbFirst;
  const bool copy = !l.tightAlready || swap || lsb;
  auto* src = static_cast<const uint8_t*>(source);
  auto maskRowEnds = [&](uint8_t* rows) {
    if (!bitmap || n % 8 == 0) return;
    for (uint64_t r = 0; r < h; ++r) rows[r * l.tight + l.tight - 1] &= kBits.high[n % 8];
  };
  if (!copy && !forceCopy) {
    if (total) maskRowEnds(const_cast<uint8_t*>(src));
    return 0;
  }
  if (total > glproto::kMaxImageBytes) return GL_OUT_OF_MEMORY;
  auto* out = static_cast<uint8_t*>(GLalloc(int64_t(total ? total : 1)));
  if (!out) return GL_OUT_OF_MEMORY;
  *image = out;
  if (!total) return 0;
  if (!copy) {
    std::memcpy(out, src, size_t(total));
    maskRowEnds(out);
  } else if (bitmap) {
    for (uint64_t r = 0; r < h; ++r) {
      const uint8_t* s = src + l.start + r * l.stride;
      uint8_t* d = out + r * l.tight;
      auto in = [&](uint64_t k) { return uint32_t(lsb ? kBits.reverse[s[k]] : s[k]); };
      for (uint64_t k = 0; k < l.tight; ++k) {
        const uint32_t left = n - 8 * k < 8 ? uint32_t(n - 8 * k) : 8;
        uint32_t v = in(k) << l.shift;
        // The next byte only while the row has bits there.
        if (l.shift + left > 8) v |= in(k + 1) >> (8 - l.shift);
        d[k] = uint8_t(v) & kBits.high[left];
      }
    }
  } else if (swap) {
    for (uint64_t r = 0; r < h; ++r) {
      const uint8_t* s = src + l.start + r * l.stride;
      uint8_t* d = out + r * l.tight;
      for (uint64_t i = 0; i < n; ++i) reverseElement(d + i * elementBytes, s + i * elementBytes, elementBytes);
    }
  } else {
    for (uint64_t r = 0; r < h; ++r) std::memcpy(out + r * l.tight, src + l.start + r * l.stride, size_t(l.tight));
  }
  return 0;
}

uint32_t glPackImage(ServerContext* ctx, int32_t width, int32_t height, uint32_t type, uint32_t components,
                     uint32_t elementBytes, const void* source, const void** data, uint32_t* bytes,
                     uint32_t forceCopy) {
  *data = source;
  *bytes = 0;
  PixelStoreRecord fallback = kDefaultStore;
  PixelStoreRecord& p = storeOf(ctx, 1, fallback);
  const bool bitmap = type == kBitmapType;
  if (!bitmap && elementBytes == 1) p.swapBytes = 0;
  const Layout l = layoutOf(p, width, height, bitmap, components, elementBytes);
  if (width <= 0 || height <= 0) return 0;
  const uint64_t h = uint64_t(height), n = uint64_t(width) * components;
  const bool swap = !bitmap && p.swapBytes && elementBytes > 1;
  const bool lsb = bitmap && p.lsbFirst;
  if (l.tightAlready && !swap && !lsb && !forceCopy) {
    if (l.extent > glproto::kMaxImageBytes) return GL_OUT_OF_MEMORY;
    *bytes = uint32_t(l.extent);
    return 0;
  }
  // Room for the skipped rows and for a last row that runs past the row length.
  const uint64_t skipRows = p.skipRows > 0 ? uint64_t(p.skipRows) : 0;
  uint64_t size = mul(l.stride, add(h, skipRows));
  if (size < l.extent) size = l.extent;
  if (size > glproto::kMaxImageBytes) return GL_OUT_OF_MEMORY;
  auto* out = static_cast<uint8_t*>(GLalloc(int64_t(size)));
  if (!out) return GL_OUT_OF_MEMORY;
  std::memset(out, 0, size_t(size));
  const auto* src = static_cast<const uint8_t*>(source);
  for (uint64_t r = 0; r < h; ++r) {
    const uint8_t* s = src + r * l.tight;
    uint8_t* d = out + l.start + r * l.stride;
    if (bitmap) {
      for (uint64_t k = 0; k < l.tight; ++k) {
        const uint32_t left = n - 8 * k < 8 ? uint32_t(n - 8 * k) : 8;
        const uint8_t m = kBits.high[left], b = s[k] & m;
        d[k] = uint8_t((d[k] & ~(m >> l.shift)) | (b >> l.shift));
        if (l.shift + left > 8) {
          const uint8_t m2 = uint8_t(m << (8 - l.shift));
          d[k + 1] = uint8_t((d[k + 1] & ~m2) | uint8_t(b << (8 - l.shift)));
        }
      }
    } else if (swap) {
      for (uint64_t i = 0; i < n; ++i) reverseElement(d + i * elementBytes, s + i * elementBytes, elementBytes);
    } else {
      std::memcpy(d, s, size_t(l.tight));
    }
  }
  // Rows may share bytes, so the bit order turns once the whole block is written.
  if (lsb)
    for (uint64_t i = 0; i < size; ++i) out[i] = kBits.reverse[out[i]];
  *data = out;
  *bytes = uint32_t(size);
  return 0;
}

namespace {

// PixelStoref and PixelStorei: the single-request prologue, then the parameter.
int pixelStoreRequest(ServerContext* ctx, const uint8_t* request, uint8_t opcode, bool isFloat) {
  if (int r = glCheckContextTag(ctx)) return r;
  if (ctx->insideBegin) {
    glSetError(ctx, glRequestName(opcode), GL_INVALID_OPERATION);
    return 10;
  }
  glstate::flushFirst(ctx);
  uint32_t pname, raw;
  std::memcpy(&pname, request + 8, 4);
  std::memcpy(&raw, request + 12, 4);
  int32_t value = int32_t(raw);
  if (isFloat) {
    const float f = std::bit_cast<float>(raw);
    value = f == 0.0f ? 0 : _NTruncToInt(f + 0.5f);
  }
  if (uint32_t e = glPixelStoreParam(ctx, pname, value)) {
    glSetError(ctx, glRequestName(opcode), e);
    return glErrorResult(e);
  }
  return 0;
}

}  // namespace

int glExecPixelStoref(ServerContext* ctx, const uint8_t* request, uint32_t) {
  return pixelStoreRequest(ctx, request, 109, true);
}
int glExecPixelStorei(ServerContext* ctx, const uint8_t* request, uint32_t) {
  return pixelStoreRequest(ctx, request, 110, false);
}
