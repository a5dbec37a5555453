// How many values a parameter name carries, and the byte sizes of name arrays and
// of images the server returns. Pure functions; unknown names give 0.
#pragma once
#include <cstdint>

namespace qxglclt {

constexpr uint32_t kBitmapType = 0x1A00;  // GL_BITMAP

uint32_t fogParamCount(uint32_t pname);
uint32_t lightParamCount(uint32_t pname);
uint32_t lightModelParamCount(uint32_t pname);
uint32_t materialParamCount(uint32_t pname);
uint32_t texParameterCount(uint32_t pname);
uint32_t texEnvParamCount(uint32_t pname);
uint32_t texGenParamCount(uint32_t pname);
// Bytes of n list names of a type; 0 for negative n or an unknown type.
uint64_t callListsBytes(int64_t n, uint32_t type);
// Bytes of an image as the server returns it: rows padded to 4 bytes. Negative
// sizes count as 0; UINT64_MAX past 64 bits.
uint64_t replyImageSize(uint32_t format, uint32_t type, int64_t width, int64_t height);
// Values a pixel of the format has, bytes of one value of the type (0 for GL_BITMAP).
uint32_t formatComponents(uint32_t format);
uint32_t typeBytes(uint32_t type);
// Bytes an image reserves in a request, rows rounded up to the alignment: GL_BITMAP rows
// of whole bytes per component, GL_RGB of one-byte values as four values a pixel. 0 when
// width or height is not positive or the format or type is unknown; UINT64_MAX past 64 bits.
uint64_t imageBytes(uint32_t alignment, int64_t width, int64_t height, uint32_t format, uint32_t type);

}  // namespace qxglclt
