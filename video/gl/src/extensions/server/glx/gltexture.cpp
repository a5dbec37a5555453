// Texture state: parameters, environment and coordinate generation.
#include <bit>
#include <cstring>

#include "glrequest.h"
#include "glcodes.h"
#include "glgroups.h"
#include "glpixelstore.h"
#include "glproto/glparams.h"
#include "glproto/glpixel.h"
#include "glrast.h"
#include "gltexture.h"

using namespace glstate;

namespace {

using glrequest::badLength;
using glrequest::fail;
using glrequest::u32;

// Carries out texture requests and keeps the texture levels of a context. The glExec entries pass
// their opcode and value form to texParameter, texEnv, texGen or texImage, which check the fields,
// refuse bad ones through fail or badLength, and then send attributes or update stored records.
// Images are kept as one linked list of levels per target, reached through the server-only block.
// glTexUpdateBinding hands the core the list of the target in force, and boundTexTarget remembers
// which that was: 0 for none, 1 for 1-D, 2 for 2-D.
enum class Form : uint8_t { Float, FloatVector, Int, IntVector, Double, DoubleVector };
// A scalar form carries a single value, so the handlers refuse it for names that take four.
bool scalarForm(Form f) { return f == Form::Float || f == Form::Int || f == Form::Double; }
uint32_t valueBytes(Form f) { return f == Form::Double || f == Form::DoubleVector ? 8 : 4; }

// Reads n values starting at body offset "at" and turns them into floats. Integers are scaled by
// signedToFloat when they are colours and converted as they stand otherwise. It does no length
// check, so vector callers test the body first.
void values(const uint8_t* command, uint32_t at, uint32_t n, Form f, bool colour, float* out) {
  for (uint32_t i = 0; i < n; ++i) {
    if (f == Form::Double || f == Form::DoubleVector) {
      double d;
      // The added 4 steps over the command header: with at = 8, the second double is at byte 20.
      // memcpy is used because a double there need not be aligned.
      std::memcpy(&d, command + 4 + at + 8 * i, 8);
      out[i] = float(d);
      continue;
    }
    uint32_t w = u32(command, at + 4 * i);
    if (f == Form::Float || f == Form::FloatVector) out[i] = std::bit_cast<float>(w);
    else if (colour) out[i] = glproto::signedToFloat(int32_t(w), glproto::kScaleInt);
    else out[i] = float(int32_t(w));
  }
}

// The enumerant of a mode given as a value.
uint32_t modeOf(float v) { return uint32_t(_NTruncToInt(v)); }

// Nothing is set until the target, the name, the length and the mode have passed, so a refused
// command leaves the parameters as they were.
int texParameter(ServerContext* ctx, const uint8_t* command, uint32_t bodyBytes, uint16_t opcode, Form form) {
  flushFirst(ctx);
  uint32_t target = u32(command, 0), pname = u32(command, 4);
  uint32_t n = glproto::texParameterValues(pname);
  // A count of 0 marks a name that isn't accepted. The last test refuses a four-value name sent in
  // a scalar form.
  if ((target != 0x0DE0 && target != 0x0DE1) || !n || (n == 4 && scalarForm(form)))
    return fail(ctx, opcode, GL_INVALID_ENUM);
  if (!scalarForm(form) && !glproto::bodyHolds(bodyBytes, 2, n)) return badLength(opcode);
  float v[4];
  values(command, 8, n, form, n == 4, v);
  bool one = target == 0x0DE0;
  if (pname == 0x1004) {
    N_SetAttr(one ? 160 : 161, v);
    return 0;
  }
  uint32_t mode = modeOf(v[0]), code;
  bool ok;
  switch (pname) {
    // Magnification has no mipmap filters, so only 0x2600 and 0x2601 pass here, while 0x2801 takes
    // whatever kFilter can translate.
    case 0x2800: ok = (mode == 0x2600 || mode == 0x2601) && glcodes::toCode(glcodes::kFilter, mode, &code); break;
    case 0x2801: ok = glcodes::toCode(glcodes::kFilter, mode, &code); break;
    default: ok = glcodes::toCode(glcodes::kWrap, mode, &code); break;
  }
  if (!ok) return fail(ctx, opcode, GL_INVALID_ENUM);
  switch (pname) {
    case 0x2800: N_SetAttrWord(one ? 157 : 159, code); break;
    case 0x2801: N_SetAttrWord(one ? 156 : 158, code); break;
    case 0x2802: N_SetAttrWord(one ? 153 : 154, code); break;
    case 0x2803:
      if (!one) N_SetAttrWord(155, code);  // 1-D textures have no T wrap
      break;
  }
  return 0;
}

// The environment isn't kept per target, so each value is written to a pair of attributes, 164 and
// 165 or 162 and 163, which have to stay equal.
int texEnv(ServerContext* ctx, const uint8_t* command, uint32_t bodyBytes, uint16_t opcode, Form form) {
  flushFirst(ctx);
  uint32_t target = u32(command, 0), pname = u32(command, 4);
  uint32_t n = glproto::texEnvValues(pname);
  if (target != 0x2300 || !n || (n == 4 && scalarForm(form))) return fail(ctx, opcode, GL_INVALID_ENUM);
  if (!scalarForm(form) && !glproto::bodyHolds(bodyBytes, 2, n)) return badLength(opcode);
  float v[4];
  values(command, 8, n, form, n == 4, v);
  if (pname == 0x2201) {
    N_SetAttr(164, v);
    N_SetAttr(165, v);
    return 0;
  }
  uint32_t code;
  if (!glcodes::toCode(glcodes::kEnvMode, modeOf(v[0]), &code)) return fail(ctx, opcode, GL_INVALID_ENUM);
  N_SetAttrWord(162, code);
  N_SetAttrWord(163, code);
  return 0;
}

// Eye planes of a singular modelview.
constexpr float kEyeFallback[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}};

int texGen(ServerContext* ctx, const uint8_t* command, uint32_t bodyBytes, uint16_t opcode, Form form) {
  flushFirst(ctx);
  // The subtraction is unsigned, so one test of coord >= 4 catches both sides: 0x2001 gives 1,
  // while 0x1FFF wraps to 0xFFFFFFFF.
  uint32_t coord = u32(command, 0) - 0x2000, pname = u32(command, 4);
  uint32_t n = glproto::texGenValues(pname);
  if (coord >= 4 || !n || (n == 4 && scalarForm(form))) return fail(ctx, opcode, GL_INVALID_ENUM);
  // The value width matters here because of the double form: a plane takes 32 bytes as doubles and
  // 16 otherwise.
  if (!scalarForm(form) && !glproto::bodyHolds(bodyBytes, 2, n, valueBytes(form))) return badLength(opcode);
  float v[4];
  values(command, 8, n, form, false, v);
  // This is the held record itself, so what is written to it stays for later commands. The mode is
  // checked before r.mode changes.
  TexGenRecord& r = live<TextureGroup>(ctx, 0x40000)->texgen[coord];
  if (pname == 0x2500) {
    uint32_t mode = modeOf(v[0]), code;
    // Sphere mapping, 0x2402, exists for S and T only, so R and Q (2 and 3) are refused.
    if (!glcodes::toCode(glcodes::kTexGen, mode, &code) || (mode == 0x2402 && coord >= 2))
      return fail(ctx, opcode, GL_INVALID_ENUM);
    r.mode = mode;
  } else if (pname == 0x2501) {
    std::memcpy(r.objectPlane, v, sizeof v);
  } else if (!glPlaneToEye(ctx, v, r.eyePlane)) {
    // Without a usable eye plane the given one is dropped for a fixed plane per coordinate,
    // (1,0,0,0) for S for example.
    std::memcpy(r.eyePlane, kEyeFallback[coord], sizeof v);
  }
  sendTexGen(coord, r);
  return 0;
}

}  // namespace

// In these entries the number is the opcode reported with an error, and the form must match how
// that request encodes its values.
int glExecTexParameterf(ServerContext* c, const uint8_t* m, uint32_t b) { return texParameter(c, m, b, 105, Form::Float); }
int glExecTexParameterfv(ServerContext* c, const uint8_t* m, uint32_t b) {
  return texParameter(c, m, b, 106, Form::FloatVector);
}
int glExecTexParameteri(ServerContext* c, const uint8_t* m, uint32_t b) { return texParameter(c, m, b, 107, Form::Int); }
int glExecTexParameteriv(ServerContext* c, const uint8_t* m, uint32_t b) {
  return texParameter(c, m, b, 108, Form::IntVector);
}
int glExecTexEnvf(ServerContext* c, const uint8_t* m, uint32_t b) { return texEnv(c, m, b, 111, Form::Float); }
int glExecTexEnvfv(ServerContext* c, const uint8_t* m, uint32_t b) { return texEnv(c, m, b, 112, Form::FloatVector); }
int glExecTexEnvi(ServerContext* c, const uint8_t* m, uint32_t b) { return texEnv(c, m, b, 113, Form::Int); }
int glExecTexEnviv(ServerContext* c, const uint8_t* m, uint32_t b) { return texEnv(c, m, b, 114, Form::IntVector); }
int glExecTexGend(ServerContext* c, const uint8_t* m, uint32_t b) { return texGen(c, m, b, 115, Form::Double); }
int glExecTexGendv(ServerContext* c, const uint8_t* m, uint32_t b) { return texGen(c, m, b, 116, Form::DoubleVector); }
int glExecTexGenf(ServerContext* c, const uint8_t* m, uint32_t b) { return texGen(c, m, b, 117, Form::Float); }
int glExecTexGenfv(ServerContext* c, const uint8_t* m, uint32_t b) { return texGen(c, m, b, 118, Form::FloatVector); }
int glExecTexGeni(ServerContext* c, const uint8_t* m, uint32_t b) { return texGen(c, m, b, 119, Form::Int); }
int glExecTexGeniv(ServerContext* c, const uint8_t* m, uint32_t b) { return texGen(c, m, b, 120, Form::IntVector); }

// ---- Texture images ---------------------------------------------------------------------------------

namespace {

// The size without its borders must be 0 or a power of two up to 512: 66 with border 1 leaves 64,
// and 64 & 63 is 0. A negative result wraps to a huge unsigned number and fails the limit.
bool sizeOk(int32_t size, int32_t border) {
  uint32_t n = uint32_t(size - 2 * border);
  return n <= 512 && (n & (n - 1)) == 0;
}

// The record owns its image, so both go together. Callers must take next out of the record first.
void freeLevel(NTexImage* l) {
  GLfree(l->image);
  GLfree(l);
}

// 2-D wins when both targets are enabled. The result uses the numbering of boundTexTarget, which
// is target2D + 1.
uint32_t targetInForce(ServerContext* ctx) {
  uint32_t e = enables(ctx)->word;
  return e & EN_TEXTURE_2D ? 2 : e & EN_TEXTURE_1D ? 1 : 0;
}

// The arguments follow the pixel store header. Both commands have the same layout: the height slot
// at 16 is read only for 2-D, and border stays at 20.
int texImage(ServerContext* ctx, const uint8_t* command, uint32_t bodyBytes, uint16_t opcode, uint32_t dims) {
  flushFirst(ctx);
  constexpr uint32_t kArgs = sizeof(glproto::PixelStoreHeader);
  uint32_t target = u32(command, kArgs);
  int32_t level = int32_t(u32(command, kArgs + 4)), components = int32_t(u32(command, kArgs + 8));
  int32_t width = int32_t(u32(command, kArgs + 12));
  int32_t height = dims == 2 ? int32_t(u32(command, kArgs + 16)) : 1;
  int32_t border = int32_t(u32(command, kArgs + 20));
  uint32_t format = u32(command, kArgs + 24), type = u32(command, kArgs + 28);
  if (target != (dims == 2 ? 0x0DE1u : 0x0DE0u)) return fail(ctx, opcode, GL_INVALID_ENUM);
  // Level 9 is the last one a 512-texel image can have, since 512 halved nine times is 1.
  if (level < 0 || level > 9 || (border != 0 && border != 1)) return fail(ctx, opcode, GL_INVALID_VALUE);
  if (!sizeOk(width, border) || !sizeOk(height, border)) return fail(ctx, opcode, GL_INVALID_VALUE);
  // A texture holds colour indexes and colours, no stencil or depth.
  const glproto::PixelFormatRow* f = glproto::pixelFormat(format);
  if (!f || f->index == glproto::kFormatStencilIndex || f->index == glproto::kFormatDepthComponent)
    return fail(ctx, opcode, GL_INVALID_ENUM);
  if (components < 1 || components > 4) return fail(ctx, opcode, GL_INVALID_VALUE);
  const glproto::PixelTypeRow* t = glproto::pixelType(type);
  if (!t) return fail(ctx, opcode, GL_INVALID_ENUM);
  if (type == 0x1A00 && format != 0x1900) return fail(ctx, opcode, GL_INVALID_ENUM);
  ServerOnlyBlock* b = ctx->serverOnly;
  if (!b) return 0;
  glproto::PixelStoreHeader header;
  std::memcpy(&header, command + 4, sizeof header);
  // Must come before glUnpackImage, because the header describes how this command's pixels are
  // laid out.
  glSetUnpackFromRequest(ctx, &header);
  // The image is taken whole before anything changes: a command short of its layout
  // is refused.
  const uint8_t* pixels = command + 4 + kArgs + 32;
  const void* unpacked = nullptr;
  const uint32_t e = glUnpackImage(ctx, width, height, type, f->components, t->elementBytes, pixels,
                                   bodyBytes - (kArgs + 32), &unpacked, type != 0x1A00);
  if (e == kImageBeyondData) return badLength(opcode);
  if (e) return fail(ctx, opcode, e);
  const void* image = unpacked;
  if (type == 0x1A00) {
    // Bitmaps are kept a byte a texel.
    int64_t texels = int64_t(width) * height;
    // Asks for at least one byte, so that an empty image isn't taken for a failed allocation
    // below.
    auto* bytes = static_cast<uint8_t*>(GLalloc(texels > 0 ? texels : 1));
    if (bytes) {
      const auto* rows = static_cast<const uint8_t*>(unpacked);
      // Rows are padded to whole bytes, highest bit first. A width of 10 takes 2 bytes, and x = 9
      // is bit 6 of the second.
      uint32_t row = uint32_t(width + 7) / 8;
      for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) bytes[y * width + x] = (rows[y * row + x / 8] >> (7 - x % 8)) & 1;
    }
    // The unpacked pointer may be the command's own data, which isn't ours to free.
    if (unpacked != pixels) GLfree(const_cast<void*>(unpacked));
    image = bytes;
  }
  if (!image) return fail(ctx, opcode, GL_OUT_OF_MEMORY);
  uint32_t target2D = dims == 2 ? 1 : 0;
  // A reference to the list head, so assigning to chain changes the stored list.
  NTexImage*& chain = texLevels(b, target2D);
  // A new level 0 starts the texture over and drops all levels of its target. The core is unbound
  // first because it was handed the records about to be freed.
  if (level == 0) {
    if (b->boundTexTarget == target2D + 1) N_UnbindAttrMap();
    while (NTexImage* l = chain) {
      chain = l->next;
      freeLevel(l);
    }
  }
  auto* record = static_cast<NTexImage*>(GLalloc(sizeof(NTexImage)));
  if (!record) {
    GLfree(const_cast<void*>(image));
    return fail(ctx, opcode, GL_OUT_OF_MEMORY);
  }
  *record = NTexImage{const_cast<void*>(image), target2D, uint32_t(width), uint32_t(height),
                      type == 0x1A00 ? 0 : t->index, f->index, uint32_t(level), uint32_t(border),
                      uint32_t(components), nullptr};
  // A level already present is replaced in its place.
  NTexImage** at = &chain;
  while (*at && (*at)->level != uint32_t(level)) at = &(*at)->next;
  // The new record takes over the old one's place and next pointer, so a level number appears once
  // in the list. A new level goes at the end.
  if (*at) {
    NTexImage* old = *at;
    record->next = old->next;
    freeLevel(old);
  }
  *at = record;
  if (targetInForce(ctx) == target2D + 1) N_BindAttrMap(record);
  return 0;
}

}  // namespace

// Does nothing when the wanted target is already bound. Without a drawable it returns before
// touching boundTexTarget, so a later call still sees the difference.
void glTexUpdateBinding(ServerContext* ctx) {
  ServerOnlyBlock* b = ctx->serverOnly;
  if (!ctx->drawable || !b) return;
  uint32_t want = targetInForce(ctx);
  if (want == b->boundTexTarget) return;
  // The old levels are released before the new ones are bound, and the 0 stays if no target is
  // enabled.
  if (b->boundTexTarget) {
    N_UnbindAttrMap();
    b->boundTexTarget = 0;
  }
  if (!want) return;
  if (ctx->dirty & 0x1) glValidateDrawable(ctx);
  for (NTexImage* l = texLevels(b, want == 2); l; l = l->next) N_BindAttrMap(l);
  b->boundTexTarget = want;
}

// Has to run before glFreeContextState, which clears serverOnly and with it the way to the lists.
void glFreeTexLevels(ServerContext* ctx) {
  ServerOnlyBlock* b = ctx->serverOnly;
  if (!b) return;
  for (uint32_t t = 0; t < 2; ++t)
    while (NTexImage* l = texLevels(b, t)) {
      // The head moves on before its record is freed, so the list never starts at freed memory.
      texLevels(b, t) = l->next;
      freeLevel(l);
    }
}

// Negative levels are refused up front because stored levels are unsigned, and -1 would be
// compared as 0xFFFFFFFF.
const NTexImage* glFindTexLevel(ServerContext* ctx, uint32_t target2D, int32_t level) {
  const NTexImage* found = nullptr;
  if (!ctx->serverOnly || level < 0) return nullptr;
  for (const NTexImage* l = texLevels(ctx->serverOnly, target2D); l; l = l->next)
    if (l->level == uint32_t(level)) found = l;
  return found;
}

int glExecTexImage1D(ServerContext* c, const uint8_t* m, uint32_t b) { return texImage(c, m, b, 109, 1); }
int glExecTexImage2D(ServerContext* c, const uint8_t* m, uint32_t b) { return texImage(c, m, b, 110, 2); }
