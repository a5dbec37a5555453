// Rect as a four-vertex polygon, Bitmap and the twelve RasterPos forms.
#include <cstring>

#include "glgroups.h"
#include "glpacket.h"
#include "glpixelstore.h"
#include "glrect.h"
#include "glrequest.h"

namespace {

using glrequest::f32;
using glrequest::f64;
using glrequest::fail;
using glrequest::i32;
using glrequest::u32;

constexpr uint16_t kBitmap = 5;
// kPolygon is GL_POLYGON and kBitmapType is GL_BITMAP; kVertex2fv is an index into the context's
// vertex vector.
constexpr uint32_t kPolygon = 9, kVertex2fv = 66, kBitmapType = 0x1A00;

int16_t i16(const uint8_t* command, uint32_t at) {
  int16_t v;
  std::memcpy(&v, command + 4 + at, 2);
  return v;
}

// The position of the request being run; read by the core during the call only.
float gRasterPos[4];

// Validation comes after the flush and is skipped when no dirty bit is set. Bitmap and RasterPos
// need it because the core uses the current clip and transform at once.
void flushAndValidate(ServerContext* ctx) {
  glstate::flushFirst(ctx);
  if (ctx->dirty) glValidateDrawable(ctx);
}

// N is deduced from the array. The defaults z = 0 and w = 1 go in first and are overwritten by the
// components given: (5, 7) becomes (5, 7, 0, 1), and (5, 7, 2) becomes (5, 7, 2, 1).
template <int N>
int rasterPos(ServerContext* ctx, const float (&v)[N]) {
  flushAndValidate(ctx);
  gRasterPos[0] = v[0];
  gRasterPos[1] = v[1];
  gRasterPos[2] = 0.0f;
  gRasterPos[3] = 1.0f;
  for (int i = 2; i < N; ++i) gRasterPos[i] = v[i];
  N_RasterPos(gRasterPos);
  return 0;
}

// The N values of a command of doubles, floats, i32 or i16, converted by value.
template <int N>
int rasterPosD(ServerContext* c, const uint8_t* m) {
  float v[N];
  for (int i = 0; i < N; ++i) v[i] = float(f64(m, 8 * uint32_t(i)));
  return rasterPos(c, v);
}
template <int N>
int rasterPosF(ServerContext* c, const uint8_t* m) {
  float v[N];
  for (int i = 0; i < N; ++i) v[i] = f32(m, 4 * uint32_t(i));
  return rasterPos(c, v);
}
template <int N>
int rasterPosI(ServerContext* c, const uint8_t* m) {
  float v[N];
  for (int i = 0; i < N; ++i) v[i] = float(i32(m, 4 * uint32_t(i)));
  return rasterPos(c, v);
}
template <int N>
int rasterPosS(ServerContext* c, const uint8_t* m) {
  float v[N];
  // Shorts are packed 2 bytes apart, so three of them lie at body bytes 0, 2 and 4.
  for (int i = 0; i < N; ++i) v[i] = float(i16(m, 2 * uint32_t(i)));
  return rasterPos(c, v);
}

}  // namespace

int glRectCommon(ServerContext* ctx, float x1, float y1, float x2, float y2) {
  // A nonzero answer means no capture was opened, so no vertex may be sent and glEndCapture must
  // not run.
  if (glBeginCapture(ctx, &ctx->capture, &ctx->pendingPackets, kPacketImmediate, kPolygon)) {
    glSetError(ctx, "glRect**", GL_OUT_OF_MEMORY);
    return 11;
  }
  // The corners go round the rectangle: (1, 1) to (3, 2) gives (1, 1), (3, 1), (3, 2), (1, 2).
  // Swapping one pair of coordinates reverses the winding, and with it which face is seen.
  const float corners[4][2] = {{x1, y1}, {x2, y1}, {x2, y2}, {x1, y2}};
  VertexHandler vertex = ctx->vertexVector[kVertex2fv];
  for (const auto& corner : corners) {
    // The vertex handler expects a command body, so each corner is passed as the 8 bytes a
    // Vertex2fv would carry.
    uint8_t body[8];
    std::memcpy(body, corner, sizeof body);
    vertex(ctx->capture, body, sizeof body);
  }
  // A pending packet is sent now only if glEndCapture answers nonzero; otherwise it stays pending.
  if (glEndCapture(ctx->capture) && ctx->pendingPackets) glFlushPacket(ctx);
  return 0;
}

int glExecRectdv(ServerContext* c, const uint8_t* m, uint32_t) {
  // Doubles are narrowed to float, since the shared routine captures float vertices.
  return glRectCommon(c, float(f64(m, 0)), float(f64(m, 8)), float(f64(m, 16)), float(f64(m, 24)));
}
int glExecRectfv(ServerContext* c, const uint8_t* m, uint32_t) {
  return glRectCommon(c, f32(m, 0), f32(m, 4), f32(m, 8), f32(m, 12));
}
int glExecRectiv(ServerContext* c, const uint8_t* m, uint32_t) {
  return glRectCommon(c, float(i32(m, 0)), float(i32(m, 4)), float(i32(m, 8)), float(i32(m, 12)));
}
int glExecRectsv(ServerContext* c, const uint8_t* m, uint32_t) {
  return glRectCommon(c, float(i16(m, 0)), float(i16(m, 2)), float(i16(m, 4)), float(i16(m, 6)));
}

// A bitmap with nothing to draw (empty, or in selection) still moves a valid raster
// position: the core gets it without bits.
int glExecBitmap(ServerContext* ctx, const uint8_t* command, uint32_t bodyBytes) {
  // The pixel-store header comes first, then six argument words (24 bytes), then the bits; hence
  // the offsets from kArgs below.
  constexpr uint32_t kArgs = sizeof(glproto::PixelStoreHeader);
  int32_t width = i32(command, kArgs), height = i32(command, kArgs + 4);
  // Origin and move are handed on as raw 32-bit words, with no numeric conversion here.
  uint32_t xorig = u32(command, kArgs + 8), yorig = u32(command, kArgs + 12);
  uint32_t xmove = u32(command, kArgs + 16), ymove = u32(command, kArgs + 20);
  // Negative sizes are refused before anything is flushed or the unpack record is changed.
  if (width < 0 || height < 0) return fail(ctx, kBitmap, GL_INVALID_VALUE);
  flushAndValidate(ctx);
  glproto::PixelStoreHeader header;
  std::memcpy(&header, command + 4, sizeof header);
  glSetUnpackFromRequest(ctx, &header);
  if (width == 0 || height == 0 || ctx->renderMode == GL_SELECT) {
    N_DrawBitmap(0, 0, xorig, yorig, xmove, ymove, nullptr);
    return 0;
  }
  const uint8_t* data = command + 4 + kArgs + 24;
  const void* image = nullptr;
  const uint32_t e = glUnpackImage(ctx, width, height, kBitmapType, 1, 0, data, bodyBytes - (kArgs + 24), &image, 0);
  // This answer shares the return value with GL errors but isn't one, so it is tested first and
  // reported as a bad length.
  if (e == kImageBeyondData) return glrequest::badLength(kBitmap);
  if (e) return fail(ctx, kBitmap, e);
  N_DrawBitmap(width, height, xorig, yorig, xmove, ymove, static_cast<const uint8_t*>(image));
  // The block is freed after the draw, and only when the unpacker allocated one; otherwise `image`
  // still points into the command.
  if (image != data) GLfree(const_cast<void*>(image));
  return 0;
}

// The digit selects N and the letter the reader for the body's number type. Missing components are
// filled in by rasterPos.
int glExecRasterPos2dv(ServerContext* c, const uint8_t* m, uint32_t) { return rasterPosD<2>(c, m); }
int glExecRasterPos2fv(ServerContext* c, const uint8_t* m, uint32_t) { return rasterPosF<2>(c, m); }
int glExecRasterPos2iv(ServerContext* c, const uint8_t* m, uint32_t) { return rasterPosI<2>(c, m); }
int glExecRasterPos2sv(ServerContext* c, const uint8_t* m, uint32_t) { return rasterPosS<2>(c, m); }
int glExecRasterPos3dv(ServerContext* c, const uint8_t* m, uint32_t) { return rasterPosD<3>(c, m); }
int glExecRasterPos3fv(ServerContext* c, const uint8_t* m, uint32_t) { return rasterPosF<3>(c, m); }
int glExecRasterPos3iv(ServerContext* c, const uint8_t* m, uint32_t) { return rasterPosI<3>(c, m); }
int glExecRasterPos3sv(ServerContext* c, const uint8_t* m, uint32_t) { return rasterPosS<3>(c, m); }
int glExecRasterPos4dv(ServerContext* c, const uint8_t* m, uint32_t) { return rasterPosD<4>(c, m); }
int glExecRasterPos4fv(ServerContext* c, const uint8_t* m, uint32_t) { return rasterPosF<4>(c, m); }
int glExecRasterPos4iv(ServerContext* c, const uint8_t* m, uint32_t) { return rasterPosI<4>(c, m); }
int glExecRasterPos4sv(ServerContext* c, const uint8_t* m, uint32_t) { return rasterPosS<4>(c, m); }
