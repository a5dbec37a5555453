// Rasterisation state: culling, winding, fog, hints, lines, points, polygon modes,
// shading, clip planes, viewport and scissor box.
#include <bit>
#include <cstring>

#include "glrequest.h"
#include "glcodes.h"
#include "glgroups.h"
#include "glproto/glparams.h"
#include "glpixelstore.h"
#include "glrast.h"

using namespace glstate;

namespace {

using glrequest::f32;
using glrequest::fail;
using glrequest::i32;
using glrequest::u32;

// Answers code 16 without recording a GL error in the context, unlike fail().
int badLength(ServerContext* ctx, uint16_t opcode) {
  glDebugPrint("%s: BadLength\n", glRenderOpName(opcode));
  (void)ctx;
  return 16;
}

// A float greater than zero by its bit pattern.
bool positive(float f) { return int32_t(std::bit_cast<uint32_t>(f)) > 0; }

// Takes values already converted to float by fogRequest, so the four request forms share one
// switch. An error return leaves the fog attributes as they were.
uint32_t fogParam(ServerContext* ctx, uint32_t pname, const float* v, bool scalar) {
  flushFirst(ctx);
  switch (pname) {
    case 0x0B61: N_SetAttr(116, v); return 0;
    case 0x0B62: N_SetAttr(112, v); return 0;
    case 0x0B63: N_SetAttr(113, v); return 0;
    case 0x0B64: N_SetAttr(114, v); return 0;
    case 0x0B65: {
      uint32_t code;
      // The mode arrives as a float even from the integer forms and is truncated back to its enum:
      // GL_LINEAR, 9729, travels as 9729.0, which a float holds exactly.
      if (!glcodes::toCode(glcodes::kFogMode, uint32_t(_NTruncToInt(v[0])), &code)) return GL_INVALID_ENUM;
      N_SetAttrWord(111, code);
      return 0;
    }
    case 0x0B66:
      // A colour needs four components, so the single-value forms can't set it.
      if (scalar) return GL_INVALID_ENUM;
      N_SetAttr(115, v);
      return 0;
    default: return GL_INVALID_ENUM;
  }
}

int fogRequest(ServerContext* ctx, const uint8_t* command, uint32_t bodyBytes, uint16_t opcode, bool scalar,
               bool integers) {
  uint32_t pname = u32(command, 0);
  uint32_t n = scalar ? 1 : glproto::fogValues(pname);
  // The length is checked before the values are read and before fogParam runs, so a short vector
  // command changes no fog state.
  if (!scalar && n && !glproto::bodyHolds(bodyBytes, 1, n)) return badLength(ctx, opcode);
  float v[4] = {};
  for (uint32_t i = 0; i < (n ? n : 1) && i < 4; ++i) {
    if (!integers) v[i] = f32(command, 4 + 4 * i);
    else if (pname == 0x0B66 && !scalar) v[i] = glproto::signedToFloat(i32(command, 4 + 4 * i), glproto::kScaleInt);
    else v[i] = float(i32(command, 4 + 4 * i));
  }
  uint32_t e = fogParam(ctx, pname, v, scalar);
  return e ? fail(ctx, opcode, e) : 0;
}

// The modelview top in force, row-major.
const float* modelview(ServerContext* ctx) {
  static const float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  const MatrixState* m = ctx->serverOnly ? ctx->serverOnly->matrices : nullptr;
  // Stack 0 is the modelview, 16 floats to a matrix, so depth 2 is found at offset 32. The
  // identity stands in while the context has no matrix storage.
  return m && m->stacks[0] ? m->stacks[0] + 16 * m->depth[0] : kIdentity;
}

}  // namespace

// p'[j] = sum over i of p[i] Minv[i][j]; false when the modelview has no inverse.
bool glPlaneToEye(ServerContext* ctx, const float* plane, float* out) {
  float inv[16];
  // On failure `out` is untouched, which lets the caller choose a fallback. `plane` and `out` must
  // be separate arrays, since `out` is written while `plane` is still being read. Example: an
  // identity modelview with element 11 set to -5 has 5 there in its inverse, so plane (0, 0, 1, 0)
  // becomes (0, 0, 1, 5).
  if (!_NInvertMatrix(modelview(ctx), inv)) return false;
  for (int j = 0; j < 4; ++j)
    out[j] = plane[0] * inv[j] + plane[1] * inv[4 + j] + plane[2] * inv[8 + j] + plane[3] * inv[12 + j];
  return true;
}

int glExecClipPlane(ServerContext* ctx, const uint8_t* command, uint32_t) {
  flushFirst(ctx);
  // The plane name follows the four doubles. The subtraction is unsigned, so a name below
  // GL_CLIP_PLANE0 wraps to a huge value (0x2FFF gives 0xFFFFFFFF) and one comparison rejects both
  // sides of the range.
  uint32_t i = u32(command, 32) - 0x3000;
  if (i >= 6) return fail(ctx, 77, GL_INVALID_ENUM);
  float p[4];
  for (int k = 0; k < 4; ++k) {
    double d;
    // The doubles start 4 bytes into the command and need not be 8-byte aligned, hence the copy.
    std::memcpy(&d, command + 4 + 8 * k, 8);
    p[k] = float(d);
  }
  // The plane is stored in eye space, using the modelview in force now; later modelview changes
  // don't move it.
  auto* t = live<TransformGroup>(ctx, 0x1000);
  // A singular modelview keeps the plane as given.
  if (!glPlaneToEye(ctx, p, t->clipPlanes[i])) std::memcpy(t->clipPlanes[i], p, sizeof p);
  validateClipPlanes(ctx);
  return 0;
}

int glExecCullFace(ServerContext* ctx, const uint8_t* command, uint32_t) {
  flushFirst(ctx);
  uint32_t code;
  if (!glcodes::toCode(glcodes::kCull, u32(command, 0), &code)) return fail(ctx, 79, GL_INVALID_ENUM);
  N_SetAttrWord(50, code);
  return 0;
}

int glExecFogf(ServerContext* c, const uint8_t* m, uint32_t b) { return fogRequest(c, m, b, 80, true, false); }
int glExecFogfv(ServerContext* c, const uint8_t* m, uint32_t b) { return fogRequest(c, m, b, 81, false, false); }
int glExecFogi(ServerContext* c, const uint8_t* m, uint32_t b) { return fogRequest(c, m, b, 82, true, true); }
int glExecFogiv(ServerContext* c, const uint8_t* m, uint32_t b) { return fogRequest(c, m, b, 83, false, true); }

int glExecFrontFace(ServerContext* ctx, const uint8_t* command, uint32_t) {
  flushFirst(ctx);
  uint32_t mode = u32(command, 0);
  if (mode != 0x900 && mode != 0x901) return fail(ctx, 84, GL_INVALID_ENUM);
  // The core gets 1 for GL_CCW and 0 for GL_CW, while the polygon group keeps the GL enum itself.
  N_SetAttrWord(48, mode == 0x901 ? 1 : 0);
  live<PolygonGroup>(ctx, 0x8)->frontFace = mode;
  return 0;
}

int glExecHint(ServerContext* ctx, const uint8_t* command, uint32_t) {
  flushFirst(ctx);
  uint32_t target = u32(command, 0), mode = u32(command, 4);
  if (mode < 0x1100 || mode > 0x1102 || target < 0x0C50 || target > 0x0C54) return fail(ctx, 85, GL_INVALID_ENUM);
  // The five targets are consecutive enums, so GL_FOG_HINT (0x0C54) lands in entry 4. The range
  // test above is what keeps this index within 0 to 4.
  live<HintGroup>(ctx, 0x8000)->modes[target - 0x0C50] = mode;
  return 0;
}

int glExecLineStipple(ServerContext* ctx, const uint8_t* command, uint32_t) {
  flushFirst(ctx);
  int32_t factor = i32(command, 0);
  factor = factor < 1 ? 1 : factor > 255 ? 255 : factor;
  uint16_t pattern;
  // The 16-bit pattern sits at body byte 4, after the factor.
  std::memcpy(&pattern, command + 8, 2);
  auto* l = live<LineGroup>(ctx, 0x4);
  l->stippleRepeat = uint32_t(factor);
  // The pattern is repeated in both halves of the word: 0x00FF becomes 0x00FF00FF.
  l->stipplePattern = uint32_t(pattern) * 0x10001u;
  // While stippling is off the core is not told, and the line group alone carries the new values.
  if (enables(ctx)->word & EN_LINE_STIPPLE) {
    N_SetAttrWord(93, l->stippleRepeat);
    N_SetAttrWord(92, l->stipplePattern);
  }
  return 0;
}

int glExecLineWidth(ServerContext* ctx, const uint8_t* command, uint32_t) {
  flushFirst(ctx);
  float w = f32(command, 0);
  // Zero, negative zero and negative widths are refused, and the width in force stays.
  if (!positive(w)) return fail(ctx, 95, GL_INVALID_VALUE);
  N_SetAttr(91, &w);
  return 0;
}

int glExecPointSize(ServerContext* ctx, const uint8_t* command, uint32_t) {
  flushFirst(ctx);
  float s = f32(command, 0);
  if (!positive(s)) return fail(ctx, 100, GL_INVALID_VALUE);
  N_SetAttr(90, &s);
  return 0;
}

int glExecPolygonMode(ServerContext* ctx, const uint8_t* command, uint32_t) {
  flushFirst(ctx);
  uint32_t face = u32(command, 0), code;
  if (!glcodes::toCode(glcodes::kPolygonMode, u32(command, 4), &code)) return fail(ctx, 101, GL_INVALID_ENUM);
  // Both arguments are checked before the group is touched, so a bad face or mode changes neither
  // side.
  if (face != 0x404 && face != 0x405 && face != 0x408) return fail(ctx, 101, GL_INVALID_ENUM);
  auto* p = live<PolygonGroup>(ctx, 0x8);
  // Code 2 goes to the core as 3 while polygon stippling is enabled. The group keeps the plain
  // code, so the mode asked for isn't lost when stippling changes.
  uint32_t sent = code == 2 && (enables(ctx)->word & EN_POLYGON_STIPPLE) ? 3 : code;
  // Each test excludes the opposite face, so GL_FRONT_AND_BACK (0x408) passes both and sets both
  // sides.
  if (face != 0x405) {
    p->frontMode = code;
    N_SetAttrWord(96, sent);
  }
  if (face != 0x404) {
    p->backMode = code;
    N_SetAttrWord(97, sent);
  }
  return 0;
}

int glExecShadeModel(ServerContext* ctx, const uint8_t* command, uint32_t) {
  flushFirst(ctx);
  uint32_t code;
  if (!glcodes::toCode(glcodes::kShade, u32(command, 0), &code)) return fail(ctx, 104, GL_INVALID_ENUM);
  // One shade code feeds three core attributes, which must be changed together to stay in step.
  N_SetAttrWord(83, code);
  N_SetAttrWord(86, code);
  N_SetAttrWord(94, code);
  return 0;
}

int glExecScissor(ServerContext* ctx, const uint8_t* command, uint32_t) {
  flushFirst(ctx);
  int32_t w = i32(command, 8), h = i32(command, 12);
  // An empty box is legal, so zero sizes pass and only negative ones are errors.
  if (w < 0 || h < 0) return fail(ctx, 103, GL_INVALID_VALUE);
  auto* s = live<ScissorGroup>(ctx, 0x80000);
  s->x = i32(command, 0);
  s->y = i32(command, 4);
  s->width = w;
  s->height = h;
  s->unset = 0;
  // The clip depends on the box just while the test is enabled; otherwise the box is stored
  // without asking for validation.
  if (enables(ctx)->word & EN_SCISSOR_TEST) ctx->dirty |= 0x8;
  return 0;
}

int glExecViewport(ServerContext* ctx, const uint8_t* command, uint32_t) {
  flushFirst(ctx);
  int32_t x = i32(command, 0), y = i32(command, 4), w = i32(command, 8), h = i32(command, 12);
  if (w <= 0 || h <= 0) return fail(ctx, 191, GL_INVALID_VALUE);
  auto* v = live<ViewportGroup>(ctx, 0x800);
  v->x = x < 0 ? 0 : x;
  v->y = y < 0 ? 0 : y;
  // Larger sizes are cut to 2048 and not refused: 4000 is stored as 2048.
  v->width = w > 2048 ? 2048 : w;
  v->height = h > 2048 ? 2048 : h;
  v->unset = 0;
  // Unlike the scissor box, the viewport is in effect at all times, so the dirty bit is set
  // unconditionally.
  ctx->dirty |= 0x4;
  return 0;
}

int glExecPolygonStipple(ServerContext* ctx, const uint8_t* command, uint32_t bodyBytes) {
  flushFirst(ctx);
  constexpr uint32_t kHeader = sizeof(glproto::PixelStoreHeader);
  glproto::PixelStoreHeader header;
  std::memcpy(&header, command + 4, sizeof header);
  // glUnpackImage lays the bits out by the unpack record, so the request's own header must be
  // loaded there first.
  glSetUnpackFromRequest(ctx, &header);
  const void* image = nullptr;
  const uint32_t e = glUnpackImage(ctx, 32, 32, 0x1A00, 1, 0, command + 4 + kHeader, bodyBytes - kHeader, &image, 0);
  // kImageBeyondData is not a GL error and must be picked out before the general test, which would
  // record it as one.
  if (e == kImageBeyondData) return badLength(ctx, 102);
  if (e) return fail(ctx, 102, e);
  // A 32 by 32 bitmap is 32 rows of 4 bytes, 128 in all, which fills this array exactly. The copy
  // also gives the core aligned words when the image still lies in the command.
  uint32_t rows[32];
  std::memcpy(rows, image, sizeof rows);
  N_SetAttr(95, rows);
  // The unpacker returns the source pointer itself when no copy was needed; just a block of its
  // own may be freed.
  if (image != command + 4 + kHeader) GLfree(const_cast<void*>(image));
  return 0;
}
