/*
 * Maps parameter names to value counts through small constant tables, and computes byte sizes for
 * list-name arrays and images. Both image functions take the component count and element width
 * from the glproto tables, round each row up and then multiply by the height. The results serve as
 * copy capacities and allocation sizes, so 0 means nothing to carry and UINT64_MAX is a size meant
 * to fail a limit check.
 */
#include "sizes.h"

#include <cstddef>

#include "glproto/glpixel.h"

namespace qxglclt {
namespace {

struct Count {
  uint32_t pname;
  uint32_t values;
};

// A linear search; N comes from the array, so a table can grow without other changes. The 0 for an
// unknown name makes copyValues write nothing.
template <size_t N>
uint32_t lookup(const Count (&rows)[N], uint32_t pname) {
  for (const Count& r : rows)
    if (r.pname == pname) return r.values;
  return 0;
}

// GL 1.0 names.
constexpr Count kFog[] = {{0x0B61, 1}, {0x0B62, 1}, {0x0B63, 1}, {0x0B64, 1}, {0x0B65, 1}, {0x0B66, 4}};
constexpr Count kLight[] = {{0x1200, 4}, {0x1201, 4}, {0x1202, 4}, {0x1203, 4}, {0x1204, 3}, {0x1205, 1},
                            {0x1206, 1}, {0x1207, 1}, {0x1208, 1}, {0x1209, 1}};
constexpr Count kLightModel[] = {{0x0B51, 1}, {0x0B52, 1}, {0x0B53, 4}};
constexpr Count kMaterial[] = {{0x1200, 4}, {0x1201, 4}, {0x1202, 4}, {0x1600, 4}, {0x1602, 4}, {0x1601, 1},
                               {0x1603, 3}};
constexpr Count kTexParameter[] = {{0x1004, 4}, {0x2800, 1}, {0x2801, 1}, {0x2802, 1}, {0x2803, 1}};
constexpr Count kTexEnv[] = {{0x2200, 1}, {0x2201, 4}};
constexpr Count kTexGen[] = {{0x2500, 1}, {0x2501, 4}, {0x2502, 4}};

}  // namespace

uint32_t fogParamCount(uint32_t pname) { return lookup(kFog, pname); }
uint32_t lightParamCount(uint32_t pname) { return lookup(kLight, pname); }
uint32_t lightModelParamCount(uint32_t pname) { return lookup(kLightModel, pname); }
uint32_t materialParamCount(uint32_t pname) { return lookup(kMaterial, pname); }
uint32_t texParameterCount(uint32_t pname) { return lookup(kTexParameter, pname); }
uint32_t texEnvParamCount(uint32_t pname) { return lookup(kTexEnv, pname); }
uint32_t texGenParamCount(uint32_t pname) { return lookup(kTexGen, pname); }

uint64_t callListsBytes(int64_t n, uint32_t type) {
  // Tested before the cast, which would turn -1 into a huge count.
  if (n < 0) return 0;
  uint64_t count = uint64_t(n);
  switch (type) {
    case 0x1400: case 0x1401: return count;                           // byte, unsigned byte
    case 0x1402: case 0x1403: case 0x1407: return 2 * count;          // short, unsigned short, 2 bytes
    case 0x1408: return 3 * count;                                    // 3 bytes
    case 0x1404: case 0x1405: case 0x1406: case 0x1409: return 4 * count;  // int, uint, float, 4 bytes
  }
  return 0;
}

uint32_t formatComponents(uint32_t format) {
  const glproto::PixelFormatRow* r = glproto::pixelFormat(format);
  return r ? r->components : 0;
}

uint32_t typeBytes(uint32_t type) {
  const glproto::PixelTypeRow* r = glproto::pixelType(type);
  return r ? r->elementBytes : 0;
}

uint64_t replyImageSize(uint32_t format, uint32_t type, int64_t width, int64_t height) {
  const uint64_t w = width > 0 ? uint64_t(width) : 0, h = height > 0 ? uint64_t(height) : 0;
  const uint64_t c = formatComponents(format);
  // The type is looked up by itself because typeBytes gives 0 both for GL_BITMAP and for an
  // unknown type.
  if (c == 0 || !glproto::pixelType(type)) return 0;
  uint64_t row;
  if (type == kBitmapType) {
    if (format != 0x1900 && format != 0x1901) return 0;  // colour and stencil indexes only
    row = (w + 7) / 8;
  } else {
    row = w * c * typeBytes(type);
  }
  // Three GL_RGB pixels of one byte each are 9 bytes, padded to 12, so two rows take 24. A bitmap
  // row of 10 pixels is 2 bytes, padded to 4.
  row = (row + 3) & ~uint64_t(3);
  // Dividing tests the product without computing it; row is checked first to avoid dividing by
  // zero.
  if (row && h > UINT64_MAX / row) return UINT64_MAX;
  return row * h;
}

uint64_t imageBytes(uint32_t alignment, int64_t width, int64_t height, uint32_t format, uint32_t type) {
  // Alignment 0 must leave here, as the rounding below divides by it.
  if (width <= 0 || height <= 0 || alignment == 0) return 0;
  const uint64_t c = formatComponents(format), b = typeBytes(type), w = uint64_t(width);
  uint64_t row;
  // Three GL_RGB pixels of one-byte values reserve 12 bytes here, not 9.
  if (type == kBitmapType) row = (w + 7) / 8 * c;
  else row = w * b * (format == 0x1907 && b == 1 ? 4 : c);
  // Division works for alignments that are not powers of two as well: 10 bytes at alignment 4
  // become 13 / 4 * 4 = 12.
  row = (row + alignment - 1) / alignment * alignment;
  // Beyond 64 bits (2^31 x 2^31 x 16): the largest size, which no request can carry.
  if (row && uint64_t(height) > UINT64_MAX / row) return UINT64_MAX;
  return row * uint64_t(height);
}

}  // namespace qxglclt
