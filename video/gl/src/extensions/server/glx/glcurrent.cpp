// Current-attribute requests outside Begin and End: one handler reads a table row
// per opcode (attribute, wire type, components, conversion).
#include <cstring>

#include "glcurrent.h"
#include "glgroups.h"
#include "glproto/glparams.h"

namespace glcurrent {

namespace {

// Decodes a current-attribute request and hands the result to the native layer, driven by a table
// row looked up by opcode. The handler finds the row, then calls component once for each value
// carried, which reads it in its wire type and returns a float, scaled where the row or the type
// asks for it. Edge flags skip that path and go through as a raw byte.
float component(const CurrentRow& r, const uint8_t* body, uint32_t i) {
  bool scaled = r.scaled;
  switch (r.type) {
    case Wire::Byte: {
      int8_t c = int8_t(body[i]);
      return glproto::signedToFloat(c, glproto::kScaleByte);
    }
    case Wire::UByte: return glproto::unsignedToFloat(body[i], glproto::kScaleByte);
    case Wire::Short: {
      int16_t c;
      // memcpy reads the value without needing body to be aligned for its type, here and in the
      // wider cases.
      std::memcpy(&c, body + 2 * i, 2);
      return scaled ? glproto::signedToFloat(c, glproto::kScaleShort) : float(c);
    }
    case Wire::UShort: {
      uint16_t c;
      std::memcpy(&c, body + 2 * i, 2);
      return glproto::unsignedToFloat(c, glproto::kScaleShort);
    }
    case Wire::Int: {
      int32_t c;
      std::memcpy(&c, body + 4 * i, 4);
      return scaled ? glproto::signedToFloat(c, glproto::kScaleInt) : float(c);
    }
    case Wire::UInt: {
      uint32_t c;
      std::memcpy(&c, body + 4 * i, 4);
      return glproto::unsignedToFloat(c, glproto::kScaleInt);
    }
    case Wire::Float: {
      float f;
      std::memcpy(&f, body + 4 * i, 4);
      return f;
    }
    case Wire::Double: {
      double d;
      std::memcpy(&d, body + 8 * i, 8);
      return float(d);
    }
  }
  return 0.0f;
}

}  // namespace

// Null for an opcode without a row, such as 23; the handler then returns 0 and sets nothing.
const CurrentRow* currentRow(uint32_t opcode) {
  for (const CurrentRow& r : kCurrentRows)
    if (r.opcode == opcode) return &r;
  return nullptr;
}

}  // namespace glcurrent

int glExecCurrentAttribute(ServerContext* ctx, const uint8_t* command, uint32_t) {
  glstate::flushFirst(ctx);
  uint16_t opcode;
  std::memcpy(&opcode, command + 2, 2);
  const glcurrent::CurrentRow* r = glcurrent::currentRow(opcode);
  if (!r) return 0;
  const uint8_t* body = command + 4;
  if (r->attribute == 58) {
    N_SetAttrWord(58, body[0]);
    return 0;
  }
  // Components the request does not carry: texture q and colour alpha 1, others 0.
  float v[4] = {0, 0, 0, 1};
  if (r->attribute == 53) v[3] = 1.0f;
  // Only the carried components are overwritten: opcode 54 brings two floats s and t, so v ends as
  // {s, t, 0, 1}.
  for (uint32_t i = 0; i < r->count; ++i) v[i] = glcurrent::component(*r, body, i);
  N_SetAttr(r->attribute, v);
  return 0;
}
