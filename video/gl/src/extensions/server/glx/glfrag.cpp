// Fragment, pixel-transfer and frame-buffer control state.
#include <bit>
#include <cmath>
#include <cstring>

#include "glrequest.h"
#include "glcodes.h"
#include "gleval.h"
#include "glgroups.h"
#include "ddi/wndobj.h"
#include "glrast.h"
#include "glserveronly.h"

using namespace glstate;

namespace {

using glrequest::f32;
using glrequest::f64;
using glrequest::fail;
using glrequest::u32;

// Into [lo, 1]: not below 1 or not a number gives 1, not above lo gives lo.
float clampTo(float v, float lo) {
  // The negated test catches NaN, which compares false with everything; written as v >= 1.0f it
  // would drop to the next line and come back as lo.
  if (!(v < 1.0f)) return 1.0f;
  return v > lo ? v : lo;
}

uint32_t roundHalfAway(float v) {
  float r = v < 0.0f ? v - 0.5f : v + 0.5f;
  return uint32_t(_NTruncToInt(r));
}

// Buffer bits of a draw or read buffer enum; 0 when the visual cannot give it.
uint32_t bufferBits(const VisualConfig* v, uint32_t mode, bool draw) {
  // Bits 0x1 and 0x2 are front left and right, 0x4 and 0x8 back left and right, and auxiliary
  // buffers start at 0x10. A draw enum may name several buffers at once, while a read picks a
  // single one: 0x404 (GL_FRONT) on a stereo visual gives 0x3 for drawing but 0x1 for reading.
  bool st = v->stereo, db = v->doubleBuffered;
  switch (mode) {
    case 0x400: return 0x1;
    case 0x401: return st ? 0x2 : 0;
    case 0x402: return db ? 0x4 : 0;
    case 0x403: return st && db ? 0x8 : 0;
    case 0x404: return draw && st ? 0x3 : 0x1;
    case 0x405: return db ? (draw && st ? 0xC : 0x4) : 0;
    case 0x406: return draw && db ? 0x5 : 0x1;
    case 0x407: return st ? (draw && db ? 0xA : 0x2) : 0;
    case 0x408: return draw ? ((st ? 0x3 : 0x1) | (db ? (st ? 0xC : 0x4) : 0)) : 0;
    case 0x409: case 0x40A: case 0x40B: case 0x40C:
      // The third auxiliary buffer, 0x40B, needs auxBuffers of at least 3 and gives 0x10 << 2,
      // that is 0x40.
      return v->auxBuffers > mode - 0x409 ? 0x10u << (mode - 0x409) : 0;
    default: return 0;
  }
}

// Shared by the float and integer commands. It returns the GL error instead of raising it, so that
// each caller reports it under its own opcode.
uint32_t pixelTransfer(uint32_t pname, float value) {
  uint32_t id, w;
  switch (pname) {
    case 0x0D10: case 0x0D11:
      id = 136 + (pname - 0x0D10);
      w = value != 0.0f ? 1 : 0;  // non-zero is GL_TRUE
      break;
    case 0x0D12: case 0x0D13:
      id = 138 + (pname - 0x0D12);
      w = roundHalfAway(value);
      break;
    case 0x0D14: id = 140; break;
    case 0x0D18: id = 141; break;
    case 0x0D1A: id = 142; break;
    case 0x0D1C: id = 143; break;
    case 0x0D1E: id = 144; break;
    case 0x0D15: id = 145; break;
    case 0x0D19: id = 146; break;
    case 0x0D1B: id = 147; break;
    case 0x0D1D: id = 148; break;
    case 0x0D1F: id = 149; break;
    default: return GL_INVALID_ENUM;
  }
  // The switch leaves w unset for the ids from 140 up, which carry the float's raw bits; ids 136
  // to 139 already hold an integer word and must not be overwritten here.
  if (id >= 140) w = std::bit_cast<uint32_t>(value);
  N_SetAttrWord(id, w);
  return 0;
}

}  // namespace

// Like the other handlers here, it flushes queued work before the state changes, and returns on a
// bad enum before any attribute is written.
int glExecAlphaFunc(ServerContext* ctx, const uint8_t* command, uint32_t) {
  flushFirst(ctx);
  uint32_t w[2];
  if (!glcodes::toCode(glcodes::kCompare, u32(command, 0), &w[0])) return fail(ctx, 159, GL_INVALID_ENUM);
  float ref = clampTo(f32(command, 4), 0.0f);
  std::memcpy(&w[1], &ref, 4);
  N_SetAttr(122, w);
  return 0;
}

int glExecBlendFunc(ServerContext* ctx, const uint8_t* command, uint32_t) {
  flushFirst(ctx);
  uint32_t s = u32(command, 0), d = u32(command, 4), w[2];
  // One code table serves both factors, so the enums legal on one side only are turned away by
  // hand: source colour factors as a source, destination colour factors and GL_SRC_ALPHA_SATURATE
  // as a destination.
  bool sourceOk = s != 0x300 && s != 0x301 && glcodes::toCode(glcodes::kBlend, s, &w[0]);
  bool destOk = d != 0x306 && d != 0x307 && d != 0x308 && glcodes::toCode(glcodes::kBlend, d, &w[1]);
  if (!sourceOk || !destOk) return fail(ctx, 160, GL_INVALID_ENUM);
  N_SetAttr(126, w);
  return 0;
}

int glExecLogicOp(ServerContext* ctx, const uint8_t* command, uint32_t) {
  flushFirst(ctx);
  uint32_t code;
  if (!glcodes::toCode(glcodes::kLogicOp, u32(command, 0), &code)) return fail(ctx, 161, GL_INVALID_ENUM);
  N_SetAttrWord(129, code);
  return 0;
}

int glExecStencilFunc(ServerContext* ctx, const uint8_t* command, uint32_t) {
  flushFirst(ctx);
  uint32_t w[3];
  if (!glcodes::toCode(glcodes::kCompare, u32(command, 0), &w[0])) return fail(ctx, 162, GL_INVALID_ENUM);
  uint32_t full = lowBitMask(int32_t(ctx->visual->stencilBits));
  int32_t ref = int32_t(u32(command, 4));
  // The sign is tested before the unsigned cast, since -1 would otherwise turn into 0xFFFFFFFF and
  // clamp to full. With 8 stencil bits full is 255, so -3 gives 0 and 300 gives 255.
  w[1] = ref < 0 ? 0 : uint32_t(ref) > full ? full : uint32_t(ref);
  w[2] = u32(command, 8) & full;
  N_SetAttr(119, w);
  return 0;
}

int glExecStencilOp(ServerContext* ctx, const uint8_t* command, uint32_t) {
  flushFirst(ctx);
  // The trailing underscore keeps this variable from hiding the fail() function that the error
  // return below calls.
  uint32_t fail_, zfail, zpass;
  if (!glcodes::toCode(glcodes::kStencilOp, u32(command, 0), &fail_) ||
      !glcodes::toCode(glcodes::kStencilOp, u32(command, 4), &zfail) ||
      !glcodes::toCode(glcodes::kStencilOp, u32(command, 8), &zpass))
    return fail(ctx, 163, GL_INVALID_ENUM);
  // The command carries zfail before zpass, but attribute 120 takes zpass first, so the last two
  // words trade places.
  const uint32_t w[3] = {fail_, zpass, zfail};
  N_SetAttr(120, w);
  return 0;
}

int glExecDepthFunc(ServerContext* ctx, const uint8_t* command, uint32_t) {
  flushFirst(ctx);
  uint32_t code;
  if (!glcodes::toCode(glcodes::kCompare, u32(command, 0), &code)) return fail(ctx, 164, GL_INVALID_ENUM);
  N_SetAttrWord(124, code);
  return 0;
}

int glExecDepthRange(ServerContext* ctx, const uint8_t* command, uint32_t) {
  flushFirst(ctx);
  const float r[2] = {clampTo(float(f64(command, 0)), 0.0f), clampTo(float(f64(command, 8)), 0.0f)};
  N_SetAttr(52, r);
  // The range lives both in attribute 52 and in the viewport group; the two must be changed
  // together or they disagree.
  std::memcpy(live<ViewportGroup>(ctx, 0x800)->depthRange, r, sizeof r);
  return 0;
}

int glExecPixelZoom(ServerContext* ctx, const uint8_t* command, uint32_t) {
  flushFirst(ctx);
  float x = f32(command, 0), y = f32(command, 4);
  N_SetAttr(150, &x);
  N_SetAttr(151, &y);
  return 0;
}

int glExecPixelTransferf(ServerContext* ctx, const uint8_t* command, uint32_t) {
  flushFirst(ctx);
  uint32_t e = pixelTransfer(u32(command, 0), f32(command, 4));
  return e ? fail(ctx, 166, e) : 0;
}

int glExecPixelTransferi(ServerContext* ctx, const uint8_t* command, uint32_t) {
  flushFirst(ctx);
  // The integer goes through float to share one path, so magnitudes above 2^24 may lose low bits:
  // 16777217 arrives as 16777216.
  uint32_t e = pixelTransfer(u32(command, 0), float(int32_t(u32(command, 4))));
  return e ? fail(ctx, 167, e) : 0;
}

int glExecReadBuffer(ServerContext* ctx, const uint8_t* command, uint32_t) {
  flushFirst(ctx);
  uint32_t mode = u32(command, 0);
  uint32_t bits = mode == 0x408 ? 0 : bufferBits(ctx->visual, mode, false);
  if (!bits) return fail(ctx, 171, GL_INVALID_OPERATION);
  auto* p = live<PixelModeGroup>(ctx, 0x20);
  // Compared before readBits is overwritten. Going from GL_FRONT_LEFT to GL_FRONT keeps the bits
  // at 0x1, so nothing is marked dirty, yet the new enum is still recorded below.
  if (bits != p->readBits) ctx->dirty |= 0x1 | 0x8;
  p->readBits = bits;
  p->readBuffer = mode;
  N_SetAttrWord(167, bits);
  return 0;
}

int glExecDrawBuffer(ServerContext* ctx, const uint8_t* command, uint32_t) {
  flushFirst(ctx);
  uint32_t mode = u32(command, 0);
  // Mode 0 is GL_NONE, a valid request for no buffer at all, and has to be told apart from the 0
  // with which bufferBits refuses a mode.
  uint32_t bits = mode == 0 ? 0 : bufferBits(ctx->visual, mode, true);
  if (mode != 0 && !bits) return fail(ctx, 126, GL_INVALID_OPERATION);
  auto* c = live<ColorBufferGroup>(ctx, 0x4000);
  if (bits != c->drawBits) ctx->dirty |= 0x1 | 0x8;
  c->drawBits = bits;
  c->drawBuffer = mode;
  N_SetAttrWord(168, bits);
  return 0;
}

int glExecClearAccum(ServerContext* ctx, const uint8_t* command, uint32_t) {
  flushFirst(ctx);
  float v[4];
  // Accumulation values are signed, hence the lower bound of -1 where the colour clear uses 0.
  for (uint32_t i = 0; i < 4; ++i) v[i] = clampTo(f32(command, 4 * i), -1.0f);
  N_SetAttr(173, v);
  return 0;
}

int glExecClearIndex(ServerContext* ctx, const uint8_t* command, uint32_t) {
  flushFirst(ctx);
  float v = f32(command, 0);
  N_SetAttr(170, &v);
  return 0;
}

int glExecClearColor(ServerContext* ctx, const uint8_t* command, uint32_t) {
  flushFirst(ctx);
  float v[4];
  for (uint32_t i = 0; i < 4; ++i) v[i] = clampTo(f32(command, 4 * i), 0.0f);
  N_SetAttr(169, v);
  return 0;
}

int glExecClearStencil(ServerContext* ctx, const uint8_t* command, uint32_t) {
  flushFirst(ctx);
  N_SetAttrWord(172, u32(command, 0));
  return 0;
}

int glExecClearDepth(ServerContext* ctx, const uint8_t* command, uint32_t) {
  flushFirst(ctx);
  float v = clampTo(float(f64(command, 0)), 0.0f);
  N_SetAttr(171, &v);
  return 0;
}

int glExecStencilMask(ServerContext* ctx, const uint8_t* command, uint32_t) {
  flushFirst(ctx);
  N_SetAttrWord(135, u32(command, 0) & lowBitMask(int32_t(ctx->visual->stencilBits)));
  return 0;
}

int glExecColorMask(ServerContext* ctx, const uint8_t* command, uint32_t) {
  flushFirst(ctx);
  uint8_t f[4];
  std::memcpy(f, command + 4, 4);
  auto* c = live<ColorBufferGroup>(ctx, 0x4000);
  // The four flags are kept as 0 or 1 for the colour mask query. They could not be recovered from
  // the plane masks: a visual without alpha bits gets alpha mask 0 whichever way the flag is set.
  for (int i = 0; i < 4; ++i) c->writeMaskFlags[i] = f[i] ? 1 : 0;
  const PixelFormatRecord* r = ctx->visual->record;
  // With masks 0xF800, 0x07E0 and 0x001F and flags 1, 0, 1 the result is 0xF81F. A visual without
  // a format record gets 0.
  uint32_t mask = r ? (f[0] ? r->redMask : 0) | (f[1] ? r->greenMask : 0) | (f[2] ? r->blueMask : 0) : 0;
  N_SetAttrWord(132, mask);
  N_SetAttrWord(133, f[3] ? lowBitMask(int32_t(ctx->visual->alphaBits)) : 0);
  return 0;
}

int glExecDepthMask(ServerContext* ctx, const uint8_t* command, uint32_t) {
  flushFirst(ctx);
  N_SetAttrWord(134, command[4] ? lowBitMask(int32_t(ctx->visual->depthBits)) : 0);
  return 0;
}

int glExecIndexMask(ServerContext* ctx, const uint8_t* command, uint32_t) {
  flushFirst(ctx);
  uint32_t mask = u32(command, 0);
  const VisualConfig* v = ctx->visual;
  const PixelFormatRecord* r = v->record;
  if (mask) {
    // Four-bit visuals take the index in the upper half of the byte: 0x5 becomes 0x50 before the
    // AND below.
    if (v->colorBits == 4) mask <<= 4;
    // Formats without a red mask take every colour bit, as the default does.
    mask &= r && r->redMask ? r->redMask : lowBitMask(int32_t(v->colorBits));
  }
  N_SetAttrWord(166, mask);
  return 0;
}

namespace {

// Tells pixelMap how wide each element is and how its raw bits become a map value.
enum class MapValues : uint8_t { Float, UInt, UShort };

int pixelMap(ServerContext* ctx, const uint8_t* command, uint32_t bodyBytes, uint16_t opcode, MapValues kind) {
  // The subtraction is unsigned, so a name below 0x0C70 wraps to a huge number and fails the same
  // range test as one above the last map.
  uint32_t map = u32(command, 0) - 0x0C70;
  int32_t size = int32_t(u32(command, 4));
  uint32_t elementBytes = kind == MapValues::UShort ? 2 : 4;
  if (map >= 10) return fail(ctx, opcode, GL_INVALID_ENUM);
  if (size < 0 || size > 32) return fail(ctx, opcode, GL_INVALID_VALUE);
  bool indexed = map <= 5;  // I_TO_I, S_TO_S, I_TO_R, I_TO_G, I_TO_B, I_TO_A
  // Power-of-two test: 8 & 7 is 0 and passes, 12 & 11 is 8 and fails. Size 0 passes too and is
  // dealt with below.
  if (indexed && (size & (size - 1))) return fail(ctx, opcode, GL_INVALID_VALUE);
  if (uint64_t(bodyBytes) < 8 + uint64_t(size) * elementBytes) {
    glDebugPrint("%s: BadLength\n", glRenderOpName(opcode));
    return 16;
  }
  flushFirst(ctx);
  if (!ctx->serverOnly) return 0;
  PixelMapRecord& r = ctx->serverOnly->pixelMaps[map];
  // An empty map is stored as one entry holding 0, so the record and the core get at least one
  // value.
  uint32_t n = size ? uint32_t(size) : 1;
  // The record owns its array and reuses it while the entry count stays the same. If the
  // allocation fails the old array is already gone, so size goes to 0 and lookupPixelMap sees no
  // map.
  if (n != r.size || !r.values) {
    GLfree(r.values);
    r.values = static_cast<uint32_t*>(GLalloc(int64_t(n) * 4));
    if (!r.values) {
      r.size = 0;
      return fail(ctx, opcode, GL_OUT_OF_MEMORY);
    }
  }
  r.map = map;
  r.size = n;
  // Six maps are indexed by integers, but only the first two also yield integers; the other eight
  // hold floats.
  bool integers = map <= 1;
  const uint8_t* v = command + 12;
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t w = 0;
    if (size == 0) {
      r.values[i] = 0;
      continue;
    }
    if (kind == MapValues::UShort) {
      uint16_t c;
      std::memcpy(&c, v + 2 * i, 2);
      w = c;
    } else {
      std::memcpy(&w, v + 4 * i, 4);
    }
    float f;
    if (integers) {
      r.values[i] = kind == MapValues::Float ? roundHalfAway(std::bit_cast<float>(w)) : w;
      continue;
    }
    if (kind == MapValues::Float) f = std::bit_cast<float>(w);
    else if (kind == MapValues::UShort) f = float(w) / 65535.0f;
    else f = float(double(w) / 4294967295.0);
    std::memcpy(&r.values[i], &f, 4);
  }
  // The argument points at the record's own array, not at a copy.
  NPixelMapArg arg{r.map, r.size, r.values};
  N_SetPixelMaps(1, &arg);
  return 0;
}

}  // namespace

int glExecPixelMapfv(ServerContext* c, const uint8_t* m, uint32_t b) { return pixelMap(c, m, b, 168, MapValues::Float); }
int glExecPixelMapuiv(ServerContext* c, const uint8_t* m, uint32_t b) { return pixelMap(c, m, b, 169, MapValues::UInt); }
int glExecPixelMapusv(ServerContext* c, const uint8_t* m, uint32_t b) {
  return pixelMap(c, m, b, 170, MapValues::UShort);
}

int glExecClear(ServerContext* ctx, const uint8_t* command, uint32_t) {
  // In selection or feedback mode the command ends here, before its mask is even looked at.
  if (ctx->renderMode != GL_RENDER) return 0;
  flushFirst(ctx);
  uint32_t mask = u32(command, 0);
  if (mask & ~0x4700u) return fail(ctx, 127, GL_INVALID_OPERATION);
  uint32_t bits = 0;
  if (mask & 0x4000) bits |= live<ColorBufferGroup>(ctx, 0x4000)->drawBits;
  struct Ancillary {
    uint32_t request, bits, held;
  };
  // GL and the core number these buffers differently: GL's accumulation bit 0x200 becomes 0x400
  // and its stencil bit 0x400 becomes 0x200, while depth stays 0x100. Depth counts as held when
  // either bit of 0x900 is active.
  for (Ancillary a : {Ancillary{0x200, 0x400, 0x400}, Ancillary{0x400, 0x200, 0x200}, Ancillary{0x100, 0x100, 0x900}}) {
    if (!(mask & a.request)) continue;
    bits |= a.bits;
    if (!(ctx->activeBuffers & a.held)) ctx->dirty |= 0x1;
  }
  ctx->dirty |= 0x8;
  gOverlayClear = 1;  // an overlay window's clear is clipped to the overlay-clear box
  // The cleared buffers become active even while no test uses them: a depth buffer
  // cleared before the depth test is enabled must be there to clear.
  glValidateDrawable(ctx, bits);
  // The flag is global and covers the validation call alone, so it is lowered again before the
  // clear itself.
  gOverlayClear = 0;
  // Read after validation, so that buffers activated by it are included in a colour clear.
  if (mask & 0x4000) bits |= ctx->activeBuffers & 0xFF0000u;
  const RECTL* r = nullptr;
  if (ctx->drawable && ctx->drawable->buffers && ctx->drawable->buffers->binding &&
      ctx->drawable->buffers->binding->window)
    r = &ctx->drawable->buffers->binding->window->rclClient;
  // With no window bound the clear covers a rectangle of 0 by 0.
  int32_t w = r ? r->right - r->left : 0, h = r ? r->bottom - r->top : 0;
  N_Clear(bits, 0, 0, w, h, 1, 0);
  return 0;
}

int glExecAccum(ServerContext* ctx, const uint8_t* command, uint32_t) {
  uint32_t op = u32(command, 0);
  if (op < 0x100 || op > 0x104) return fail(ctx, 137, GL_INVALID_ENUM);
  flushFirst(ctx);
  // An accumulation buffer that is not active yet marks the context dirty, which makes the next
  // line validate the drawable before the core works on it.
  if (!(ctx->activeBuffers & 0x400)) ctx->dirty |= 0x1;
  if (ctx->dirty) glValidateDrawable(ctx);
  // The core numbers the operations from 0, so 0x100 to 0x104 become 0 to 4.
  N_Accum(int(op - 0x100), f32(command, 4));
  return 0;
}
