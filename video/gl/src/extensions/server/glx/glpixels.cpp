// ReadPixels, DrawPixels and CopyPixels: their checks, the ancillary buffers they need,
// the images they unpack and pack, and the core's pixel operations behind them.
#include <bit>
#include <cstring>
#include <type_traits>

#include "escape.h"
#include "glgroups.h"
#include "glpixels.h"
#include "glpixelstore.h"
#include "glproto/glpixel.h"
#include "glrequest.h"

PixelCoreEntries gPixelCore = {N_ReadPixels, N_CopyPixels, N_DrawPixels};

namespace {

using glproto::PixelFormatRow;
using glproto::PixelTypeRow;
using glrequest::fail;
using glrequest::i32;
using glrequest::u32;

constexpr uint8_t kReadPixels = 111;
constexpr uint16_t kCopyPixels = 172, kDrawPixels = 173;
constexpr uint32_t kStencilBits = 0x200, kDepthBits = 0x100, kDepthHeld = 0x900;

// DrawPixels body: the pixel-store header, then these words, then the image.
constexpr uint32_t kHeaderBytes = sizeof(glproto::PixelStoreHeader);
constexpr uint32_t kWidthAt = kHeaderBytes, kHeightAt = kHeaderBytes + 4, kRowOffsetAt = kHeaderBytes + 8,
                   kBandAt = kHeaderBytes + 12, kFormatAt = kHeaderBytes + 16, kTypeAt = kHeaderBytes + 20,
                   kImageAt = kHeaderBytes + 24;
constexpr uint32_t kBandNumberAt = offsetof(glproto::PixelStoreHeader, reserved);
// A band of 32-bit pixels fills at most one half of the client buffer.
constexpr uint64_t kBandBytes = CLIENT_BUF_SIZE / 2;

// A pixel rectangle's format and type, checked against the visual.
struct PixelKind {
  const PixelFormatRow* format = nullptr;
  const PixelTypeRow* type = nullptr;
  uint32_t buffers = 0;  // the ancillary buffer the operation needs
};

// 0 or the GL error. Drawing takes colour formats only on an RGBA visual, reading
// takes colour indexes only on a colour-index one; bitmaps are indexes or stencil.
uint32_t pixelKind(const ServerContext* ctx, uint32_t format, uint32_t type, bool draw, PixelKind* k) {
  k->format = glproto::pixelFormat(format);
  if (!k->format) return GL_INVALID_ENUM;
  const VisualConfig* v = ctx->visual;
  if (!v) return GL_INVALID_OPERATION;
  switch (k->format->index) {
    case glproto::kFormatColorIndex:
      if (!draw && v->rgba) return GL_INVALID_OPERATION;
      break;
    case glproto::kFormatStencilIndex:
      if (!v->stencilBits) return GL_INVALID_OPERATION;
      k->buffers = kStencilBits;
      break;
    case glproto::kFormatDepthComponent:
      if (!v->depthBits) return GL_INVALID_OPERATION;
      k->buffers = kDepthBits;
      break;
    default:
      if (draw && !v->rgba) return GL_INVALID_OPERATION;
      break;
  }
  k->type = glproto::pixelType(type);
  if (!k->type) return GL_INVALID_ENUM;
  if (k->type->index == glproto::kTypeBitmap && k->format->index != glproto::kFormatColorIndex &&
      k->format->index != glproto::kFormatStencilIndex)
    return GL_INVALID_ENUM;
  return 0;
}

// Makes the stencil or depth buffer an operation needs active, unless it is.
void holdBuffers(ServerContext* ctx, uint32_t buffers) {
  if (!buffers) return;
  const uint32_t held = buffers == kDepthBits ? kDepthHeld : buffers;
  if (ctx->activeBuffers & held) return;
  ctx->dirty |= 0x1;
  glValidateDrawable(ctx, buffers);
}

void flushAndValidate(ServerContext* ctx) {
  glstate::flushFirst(ctx);
  if (ctx->dirty) glValidateDrawable(ctx);
}

// The largest value of a component type, where a visual without alpha reads alpha.
void fillAlpha(uint8_t* block, uint64_t pixels, uint32_t components, uint32_t slot, uint32_t typeIndex) {
  const uint32_t e = glproto::kPixelTypes[typeIndex].elementBytes;
  uint32_t value = 0xFF;
  switch (typeIndex) {
    case glproto::kTypeByte: value = 0x7F; break;
    case glproto::kTypeUnsignedShort: value = 0xFFFF; break;
    case glproto::kTypeShort: value = 0x7FFF; break;
    case glproto::kTypeUnsignedInt: value = 0xFFFFFFFF; break;
    case glproto::kTypeInt: value = 0x7FFFFFFF; break;
    case glproto::kTypeFloat: value = std::bit_cast<uint32_t>(1.0f); break;
    default: break;
  }
  // Little-endian: the low e bytes of the word are the element.
  auto fill = [&](auto size) {
    constexpr uint32_t n = decltype(size)::value;
    for (uint64_t k = 0; k < pixels; ++k) std::memcpy(block + (k * components + slot) * n, &value, n);
  };
  switch (e) {
    case 1: fill(std::integral_constant<uint32_t, 1>{}); break;
    case 2: fill(std::integral_constant<uint32_t, 2>{}); break;
    case 4: fill(std::integral_constant<uint32_t, 4>{}); break;
    default:
      for (uint64_t k = 0; k < pixels; ++k) std::memcpy(block + (k * components + slot) * e, &value, e);
  }
}

}  // namespace

bool glNeverListed(uint32_t opcode, const uint8_t* body, uint64_t bodyBytes) {
  if (opcode != kDrawPixels || bodyBytes < kBandAt + 4) return false;
  uint32_t header, field;
  std::memcpy(&header, body + kBandNumberAt, 4);
  std::memcpy(&field, body + kBandAt, 4);
  return header != 0 || field != 0;
}

int glExecReadPixels(ServerContext* ctx, const uint8_t* request, uint32_t) {
  if (int r = glCheckContextTag(ctx)) return r;
  int32_t x, y, width, height;
  uint32_t format, type;
  std::memcpy(&x, request + 8, 4);
  std::memcpy(&y, request + 12, 4);
  std::memcpy(&width, request + 16, 4);
  std::memcpy(&height, request + 20, 4);
  std::memcpy(&format, request + 24, 4);
  std::memcpy(&type, request + 28, 4);
  uint32_t error = 0;
  uint8_t* block = nullptr;
  const void* data = nullptr;
  uint32_t bytes = 0;
  PixelKind k;
  if (ctx->insideBegin) {
    error = GL_INVALID_OPERATION;
  } else {
    flushAndValidate(ctx);
    if (width < 0 || height < 0) error = GL_INVALID_VALUE;
  }
  if (!error && ctx->serverOnly) {
    ctx->serverOnly->pixelStore[1].swapBytes = request[32];
    ctx->serverOnly->pixelStore[1].lsbFirst = request[33];
  }
  if (!error) error = pixelKind(ctx, format, type, false, &k);
  uint64_t need = 0;
  if (!error) {
    need = glImageBytes(width, height, type, k.format->components, k.type->elementBytes);
    if (need > glproto::kMaxImageBytes) error = GL_OUT_OF_MEMORY;
  }
  if (!error) {
    block = static_cast<uint8_t*>(GLalloc(int64_t(need ? need : 1)));
    if (!block) error = GL_OUT_OF_MEMORY;
  }
  if (!error) {
    std::memset(block, 0, size_t(need ? need : 1));
    holdBuffers(ctx, k.buffers);
    // The read is not cut by the scissor box; the next validation puts it back.
    const ValidationView view = glValidationView(ctx);
    DrawableBuffers* set = ctx->drawable ? ctx->drawable->buffers : nullptr;
    if (set && view.scissorTest && !view.scissorUnset) {
      kBufferProcs.setRegion(set, nullptr);
      ctx->dirty |= 0x1;
      glValidateDrawable(ctx, k.buffers);
      ctx->dirty |= 0x8;
    }
    glstate::waitTicket(gPixelCore.readPixels(x, y, width, height, k.format->index, k.type->index, block));
    static constexpr int8_t kAlphaSlot[glproto::kPixelFormatCount] = {-1, -1, -1, -1, -1, -1, 0, -1, 3, -1, 1};
    const int8_t slot = kAlphaSlot[k.format->index];
    if (slot >= 0 && ctx->visual->alphaBits == 0)
      fillAlpha(block, uint64_t(width) * uint64_t(height), k.format->components, uint32_t(slot), k.type->index);
    error = glPackImage(ctx, width, height, type, k.format->components, k.type->elementBytes, block, &data, &bytes, 0);
    if (error) data = nullptr, bytes = 0;
  }
  if (error) glSetError(ctx, glRequestName(kReadPixels), error);
  glproto::GLReply reply{};
  reply.type = 1;
  reply.length = (bytes + 3) / 4;
  glSendReply(ctx, &reply, sizeof reply, data, bytes);
  if (data && data != block) GLfree(const_cast<void*>(data));
  GLfree(block);
  return error ? glErrorResult(error) : 0;
}

int glExecCopyPixels(ServerContext* ctx, const uint8_t* command, uint32_t) {
  flushAndValidate(ctx);
  const int32_t x = i32(command, 0), y = i32(command, 4), width = i32(command, 8), height = i32(command, 12);
  const uint32_t type = u32(command, 16);
  if (width < 0 || height < 0) return fail(ctx, kCopyPixels, GL_INVALID_VALUE);
  uint32_t kind, buffers = 0;
  switch (type) {
    case 0x1800: kind = 0; break;  // GL_COLOR
    case 0x1801:                   // GL_DEPTH
      if (!ctx->visual || !ctx->visual->depthBits) return fail(ctx, kCopyPixels, GL_INVALID_OPERATION);
      kind = 2, buffers = kDepthBits;
      break;
    case 0x1802:  // GL_STENCIL
      if (!ctx->visual || !ctx->visual->stencilBits) return fail(ctx, kCopyPixels, GL_INVALID_OPERATION);
      kind = 1, buffers = kStencilBits;
      break;
    default: return fail(ctx, kCopyPixels, GL_INVALID_ENUM);
  }
  holdBuffers(ctx, buffers);
  if (ctx->renderMode != GL_SELECT) gPixelCore.copyPixels(x, y, width, height, kind);
  return 0;
}

// Band 0 carries its image. A probe (1) or band (2 and up) names the client buffer: it
// gives the core no image, and its band of 32-bit pixels fits one half of the buffer.
int glExecDrawPixels(ServerContext* ctx, const uint8_t* command, uint32_t bodyBytes) {
  flushAndValidate(ctx);
  glproto::PixelStoreHeader header;
  std::memcpy(&header, command + 4, sizeof header);
  const int32_t width = i32(command, kWidthAt), height = i32(command, kHeightAt);
  const int32_t rowOffset = i32(command, kRowOffsetAt), band = i32(command, kBandAt);
  const uint32_t format = u32(command, kFormatAt), type = u32(command, kTypeAt);
  // Both places of the band number agree, or the command is malformed.
  if (int32_t(header.reserved) != band || band < 0) return glrequest::badLength(kDrawPixels);
  glSetUnpackFromRequest(ctx, &header);
  if (width < 0 || height < 0) return fail(ctx, kDrawPixels, GL_INVALID_VALUE);
  PixelKind k;
  if (uint32_t e = pixelKind(ctx, format, type, true, &k)) return fail(ctx, kDrawPixels, e);
  if (band != 0) {
    if (rowOffset < 0 || uint64_t(width) * 4 * uint64_t(height) > kBandBytes) return glrequest::badLength(kDrawPixels);
    holdBuffers(ctx, k.buffers);
    gPixelCore.drawPixels(width, height, rowOffset, band, k.format->index, k.type->index, nullptr);
    return 0;
  }
  // The layout counts the pixels as they travel (RGB and RGBA bytes as words).
  const uint8_t* data = command + 4 + kImageAt;
  const void* image = nullptr;
  const uint32_t e = glUnpackImage(ctx, width, height, type, glproto::drawPixelsComponents(*k.format, *k.type),
                                   k.type->elementBytes, data, bodyBytes > kImageAt ? bodyBytes - kImageAt : 0,
                                   &image, 0);
  if (e == kImageBeyondData) return glrequest::badLength(kDrawPixels);
  if (e) return fail(ctx, kDrawPixels, e);
  holdBuffers(ctx, k.buffers);
  gPixelCore.drawPixels(width, height, rowOffset, 0, k.format->index, k.type->index,
                        width && height ? image : nullptr);
  if (image != data) GLfree(const_cast<void*>(image));
  return 0;
}
