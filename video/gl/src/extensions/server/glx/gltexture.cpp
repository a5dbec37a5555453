// Texture state: parameters, environment and coordinate generation.
#include <bit>
#include <cstring>

#include "glcodes.h"
#include "glgroups.h"
#include "glproto/glparams.h"
#include "glrast.h"
#include "gltexture.h"

using namespace glstate;

namespace {

uint32_t u32(const uint8_t* command, uint32_t at) {
  uint32_t w;
  std::memcpy(&w, command + 4 + at, 4);
  return w;
}

int fail(ServerContext* ctx, uint16_t opcode, uint32_t error) {
  glSetError(ctx, glRenderOpName(opcode), error);
  return glErrorResult(error);
}

int badLength(uint16_t opcode) {
  glDebugPrint("%s: BadLength\n", glRenderOpName(opcode));
  return 16;
}

enum class Form : uint8_t { Float, FloatVector, Int, IntVector, Double, DoubleVector };
bool scalarForm(Form f) { return f == Form::Float || f == Form::Int || f == Form::Double; }
uint32_t valueBytes(Form f) { return f == Form::Double || f == Form::DoubleVector ? 8 : 4; }

void values(const uint8_t* command, uint32_t at, uint32_t n, Form f, bool colour, float* out) {
  for (uint32_t i = 0; i < n; ++i) {
    if (f == Form::Double || f == Form::DoubleVector) {
      double d;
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

int texParameter(ServerContext* ctx, const uint8_t* command, uint32_t bodyBytes, uint16_t opcode, Form form) {
  flushFirst(ctx);
  uint32_t target = u32(command, 0), pname = u32(command, 4);
  uint32_t n = glproto::texParameterValues(pname);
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
  uint32_t coord = u32(command, 0) - 0x2000, pname = u32(command, 4);
  uint32_t n = glproto::texGenValues(pname);
  if (coord >= 4 || !n || (n == 4 && scalarForm(form))) return fail(ctx, opcode, GL_INVALID_ENUM);
  if (!scalarForm(form) && !glproto::bodyHolds(bodyBytes, 2, n, valueBytes(form))) return badLength(opcode);
  float v[4];
  values(command, 8, n, form, false, v);
  TexGenRecord& r = live<TextureGroup>(ctx, 0x40000)->texgen[coord];
  if (pname == 0x2500) {
    uint32_t mode = modeOf(v[0]), code;
    if (!glcodes::toCode(glcodes::kTexGen, mode, &code) || (mode == 0x2402 && coord >= 2))
      return fail(ctx, opcode, GL_INVALID_ENUM);
    r.mode = mode;
  } else if (pname == 0x2501) {
    std::memcpy(r.objectPlane, v, sizeof v);
  } else if (!glPlaneToEye(ctx, v, r.eyePlane)) {
    std::memcpy(r.eyePlane, kEyeFallback[coord], sizeof v);
  }
  sendTexGen(coord, r);
  return 0;
}

}  // namespace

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
