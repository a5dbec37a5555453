// Lighting state: lights, the light model, materials and colour material.
#include <bit>
#include <cstring>

#include "glrequest.h"
#include "glgroups.h"
#include "gllight.h"
#include "glproto/glparams.h"

using namespace glstate;

namespace {

using glrequest::badLength;
using glrequest::fail;
using glrequest::u32;

// Negative by the bit pattern; -0.0 is not.
bool negative(uint32_t bits) { return (bits & 0x80000000u) && bits != 0x80000000u; }
// For non-negative floats the bit patterns sort in the same order as the values, so an integer
// compare is enough. A NaN with a clear sign bit lies above every finite limit and is therefore
// refused.
bool above(uint32_t bits, uint32_t limit) { return int32_t(bits) > int32_t(limit); }

enum class Form : uint8_t { Float, FloatVector, Int, IntVector };
bool scalarForm(Form f) { return f == Form::Float || f == Form::Int; }

// The values of a request as floats: integer colours by (2c + 1) x 2^-32, others by value.
void values(const uint8_t* command, uint32_t at, uint32_t n, Form f, bool colour, float* out) {
  // Integer colours are scaled, so 0x7FFFFFFF becomes about 1.0, while an integer exponent of 64
  // simply becomes 64.0. The float forms are copied bit for bit whether or not the value is a
  // colour.
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t w = u32(command, at + 4 * i);
    if (f == Form::Float || f == Form::FloatVector) out[i] = std::bit_cast<float>(w);
    else if (colour) out[i] = glproto::signedToFloat(int32_t(w), glproto::kScaleInt);
    else out[i] = float(int32_t(w));
  }
}

// first and words locate the value inside the light's record, counted in 32-bit words; mask tells
// N_Light which part changed.
struct LightParam {
  uint32_t pname;
  uint8_t first, words;
  uint16_t mask;
  bool vectorOnly, colour;
};
// The rows cover record words 1 to 24 with no overlap, though not in record order: 0x1202 sits
// last, at words 21 to 24. Position 0x1203 and spot direction 0x1204 need a vector form but are
// not colours, so their integers are taken by value.
constexpr LightParam kLightParams[] = {
    {0x1200, 1, 4, 0x002, true, true},    {0x1201, 5, 4, 0x004, true, true},   {0x1202, 21, 4, 0x008, true, true},
    {0x1203, 12, 4, 0x020, true, false},  {0x1204, 9, 3, 0x010, true, false},  {0x1205, 16, 1, 0x040, false, false},
    {0x1206, 17, 1, 0x080, false, false}, {0x1207, 18, 1, 0x100, false, false}, {0x1208, 19, 1, 0x200, false, false},
    {0x1209, 20, 1, 0x400, false, false},
};

int lightRequest(ServerContext* ctx, const uint8_t* command, uint32_t bodyBytes, uint16_t opcode, Form form) {
  flushFirst(ctx);
  // The subtraction is unsigned, so a light name below 0x4000 wraps to a large number and the
  // single test i >= 8 catches names on both sides of the range.
  uint32_t i = u32(command, 0) - 0x4000, pname = u32(command, 4);
  const LightParam* p = nullptr;
  for (const LightParam& q : kLightParams) p = q.pname == pname ? &q : p;
  if (i >= 8 || !p || (p->vectorOnly && scalarForm(form))) return fail(ctx, opcode, GL_INVALID_ENUM);
  // Only the vector forms have a value count that depends on pname, so the length can be checked
  // only once the row is known, and before any value is read.
  if (!scalarForm(form) && !glproto::bodyHolds(bodyBytes, 2, p->words)) return badLength(opcode);
  float v[4];
  values(command, 8, p->words, form, p->colour, v);
  uint32_t bits = std::bit_cast<uint32_t>(v[0]);
  bool bad = false;
  switch (pname) {
    // The limit is the bit pattern of 128.0, which is itself allowed.
    case 0x1205: bad = negative(bits) || above(bits, 0x43000000u); break;
    // Accepts exactly 180.0 (0x43340000) or 0 to 90.0 (0x42B40000); 120.0, for example, is
    // refused.
    case 0x1206: bad = bits != 0x43340000u && (negative(bits) || above(bits, 0x42B40000u)); break;
    case 0x1207: case 0x1208: case 0x1209: bad = negative(bits); break;
    default: break;
  }
  if (bad) return fail(ctx, opcode, GL_INVALID_VALUE);
  auto* g = live<LightingGroup>(ctx, 0x40);
  auto* record = reinterpret_cast<uint32_t*>(&g->lights[i]);
  // N_Light is given the whole record, so the new words have to be in place before the call. All
  // checks are done by now, which means a refused request leaves the record as it was.
  std::memcpy(record + p->first, v, size_t(p->words) * 4);
  if (ctx->dirty & 0x40) validateLights(ctx);
  N_Light(p->mask, int(i), record);
  // 0x30 joins the mask bits of position (0x20) and spot direction (0x10); other parameters stop
  // after N_Light.
  if (p->mask & 0x30) N_GetLightVectors(p->mask, int(i), record);
  return 0;
}

int lightModelRequest(ServerContext* ctx, const uint8_t* command, uint32_t bodyBytes, uint16_t opcode, Form form) {
  flushFirst(ctx);
  uint32_t pname = u32(command, 0);
  uint32_t n = glproto::lightModelValues(pname);
  // A count of 0 marks an unknown pname, and a count of 4 is the ambient colour, which a scalar
  // form can't carry.
  if (!n || (n == 4 && scalarForm(form))) return fail(ctx, opcode, GL_INVALID_ENUM);
  if (!scalarForm(form) && !glproto::bodyHolds(bodyBytes, 1, n)) return badLength(opcode);
  float v[4];
  values(command, 4, n, form, n == 4, v);
  // The two switches are encoded differently: attribute 80 takes 2 for off and 1 for on, while 47
  // takes 0 and 1. Any non-zero value means on, and -0.0 is off.
  if (pname == 0x0B53) N_SetAttr(87, v);
  else if (pname == 0x0B51) N_SetAttrWord(80, v[0] == 0.0f ? 2 : 1);
  else N_SetAttrWord(47, v[0] == 0.0f ? 0 : 1);
  return 0;
}

int materialRequest(ServerContext* ctx, const uint8_t* command, uint32_t bodyBytes, uint16_t opcode, Form form) {
  flushFirst(ctx);
  uint32_t face = u32(command, 0), pname = u32(command, 4);
  uint32_t n = glproto::materialValues(pname);
  // Shininess (0x1601) is the only single-valued material parameter, so it is the only one the
  // scalar forms accept.
  if (!n || (scalarForm(form) && pname != 0x1601)) return fail(ctx, opcode, GL_INVALID_ENUM);
  if (face != 0x404 && face != 0x405 && face != 0x408) return fail(ctx, opcode, GL_INVALID_ENUM);
  if (!scalarForm(form) && !glproto::bodyHolds(bodyBytes, 2, n)) return badLength(opcode);
  float v[4];
  values(command, 8, n, form, n == 4, v);
  uint32_t bits = std::bit_cast<uint32_t>(v[0]);
  if (pname == 0x1601 && (negative(bits) || above(bits, 0x43000000u))) return fail(ctx, opcode, GL_INVALID_VALUE);
  // 59 is the first front attribute and 68 the first back one; face 0x408 goes through both. For
  // face 0x405 with 0x1602 the front pass is skipped and the back pass sets 69 and 70, the back
  // ambient and diffuse colours. The offsets have to stay in step with the ids in kLightingFields.
  for (uint32_t base : {59u, 68u}) {
    if ((base == 59 && face == 0x405) || (base == 68 && face == 0x404)) continue;
    switch (pname) {
      case 0x1600: N_SetAttr(base, v); break;
      case 0x1200: N_SetAttr(base + 1, v); break;
      case 0x1201: N_SetAttr(base + 2, v); break;
      case 0x1202: N_SetAttr(base + 3, v); break;
      case 0x1601: N_SetAttr(base + 4, v); break;
      case 0x1602:
        N_SetAttr(base + 1, v);
        N_SetAttr(base + 2, v);
        break;
      case 0x1603:
        // The three colour indexes are separate attributes, so each call starts one float further
        // on: the front ones go to 64, 65 and 66.
        for (uint32_t k = 0; k < 3; ++k) N_SetAttr(base + 5 + k, v + k);
        break;
    }
  }
  return 0;
}

}  // namespace

// The number passed by each of these wrappers is the opcode reported when the request fails; the
// form decides how the values are read and whether the body length is checked.
int glExecLightf(ServerContext* c, const uint8_t* m, uint32_t b) { return lightRequest(c, m, b, 86, Form::Float); }
int glExecLightfv(ServerContext* c, const uint8_t* m, uint32_t b) { return lightRequest(c, m, b, 87, Form::FloatVector); }
int glExecLighti(ServerContext* c, const uint8_t* m, uint32_t b) { return lightRequest(c, m, b, 88, Form::Int); }
int glExecLightiv(ServerContext* c, const uint8_t* m, uint32_t b) { return lightRequest(c, m, b, 89, Form::IntVector); }
int glExecLightModelf(ServerContext* c, const uint8_t* m, uint32_t b) {
  return lightModelRequest(c, m, b, 90, Form::Float);
}
int glExecLightModelfv(ServerContext* c, const uint8_t* m, uint32_t b) {
  return lightModelRequest(c, m, b, 91, Form::FloatVector);
}
int glExecLightModeli(ServerContext* c, const uint8_t* m, uint32_t b) { return lightModelRequest(c, m, b, 92, Form::Int); }
int glExecLightModeliv(ServerContext* c, const uint8_t* m, uint32_t b) {
  return lightModelRequest(c, m, b, 93, Form::IntVector);
}
int glExecMaterialf(ServerContext* c, const uint8_t* m, uint32_t b) { return materialRequest(c, m, b, 96, Form::Float); }
int glExecMaterialfv(ServerContext* c, const uint8_t* m, uint32_t b) {
  return materialRequest(c, m, b, 97, Form::FloatVector);
}
int glExecMateriali(ServerContext* c, const uint8_t* m, uint32_t b) { return materialRequest(c, m, b, 98, Form::Int); }
int glExecMaterialiv(ServerContext* c, const uint8_t* m, uint32_t b) {
  return materialRequest(c, m, b, 99, Form::IntVector);
}

int glExecColorMaterial(ServerContext* ctx, const uint8_t* command, uint32_t) {
  flushFirst(ctx);
  uint32_t face = u32(command, 0), mode = u32(command, 4), m;
  if (face != 0x404 && face != 0x405 && face != 0x408) return fail(ctx, 78, GL_INVALID_ENUM);
  switch (mode) {
    case 0x1600: m = 0x01; break;
    case 0x1200: m = 0x02; break;
    case 0x1201: m = 0x04; break;
    case 0x1202: m = 0x08; break;
    case 0x1602: m = 0x06; break;
    default: return fail(ctx, 78, GL_INVALID_ENUM);
  }
  // Front bits take the low four bits and back bits the next four. Ambient and diffuse together on
  // both faces give 0x06 | 0x60 = 0x66.
  uint32_t mask = face == 0x404 ? m : face == 0x405 ? m << 4 : m | m << 4;
  N_SetAttrWord(78, mask);
  return 0;
}
