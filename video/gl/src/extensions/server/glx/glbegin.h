// Begin, End and the per-vertex requests inside them.
#pragma once
#include <array>
#include <cstdint>
#include <string_view>

#include "glproto/glapi.h"
#include "glserver.h"

namespace glbegin {

using Attr = glproto::VertexAttr;
enum class Type : uint8_t { None, Byte, UByte, Short, UShort, Int, UInt, Float, Double };

// What a per-vertex request carries, read from its request name ("Color3ubv").
struct VertexForm {
  Attr attr = Attr::None;
  uint8_t components = 0;
  Type type = Type::None;
  bool vector = true;  // Materialf and Materiali carry one value
};

constexpr Type typeOf(std::string_view t) {
  if (t == "b") return Type::Byte;
  if (t == "ub") return Type::UByte;
  if (t == "s") return Type::Short;
  if (t == "us") return Type::UShort;
  if (t == "i") return Type::Int;
  if (t == "ui") return Type::UInt;
  if (t == "f") return Type::Float;
  if (t == "d") return Type::Double;
  return Type::None;
}

// The form of a row of the API table: its attribute column, the components and type
// from the rest of its request name.
constexpr VertexForm formOf(Attr attr, std::string_view request) {
  constexpr std::string_view prefixes[] = {"", "Color", "EdgeFlag", "Index", "Normal", "TexCoord", "Vertex",
                                           "Material"};
  std::string_view prefix = prefixes[size_t(attr)];
  if (attr == Attr::None || !request.starts_with(prefix)) return {};
  std::string_view rest = request.substr(prefix.size());
  VertexForm form;
  form.attr = attr;
  if (attr == Attr::EdgeFlag) {
    if (rest != "v") return {};
    form.components = 1;
    form.type = Type::UByte;
    return form;
  }
  if (attr == Attr::Material) {
    form.vector = rest.ends_with("v");
    if (form.vector) rest.remove_suffix(1);
    form.type = typeOf(rest);
    return form.type == Type::Float || form.type == Type::Int ? form : VertexForm{};
  }
  form.components = 1;
  if (!rest.empty() && rest[0] >= '1' && rest[0] <= '4') {
    form.components = uint8_t(rest[0] - '0');
    rest.remove_prefix(1);
  }
  if (!rest.ends_with("v")) return {};
  rest.remove_suffix(1);
  form.type = typeOf(rest);
  return form.type == Type::None ? VertexForm{} : form;
}

constexpr uint32_t kFormOpcodes = 100;
constexpr std::array<VertexForm, kFormOpcodes> buildForms() {
  std::array<VertexForm, kFormOpcodes> forms{};
  for (const glproto::ApiEntry& e : glproto::kApi)
    if (e.kind == glproto::ApiKind::Render && e.opcode < kFormOpcodes && e.attr != Attr::None)
      forms[e.opcode] = formOf(e.attr, e.request);
  return forms;
}
// The per-vertex request forms by render opcode, from the API table.
inline constexpr std::array<VertexForm, kFormOpcodes> kForms = buildForms();

// Bytes of one value of the type on the wire.
constexpr uint32_t typeBytes(Type t) {
  switch (t) {
    case Type::Byte: case Type::UByte: return 1;
    case Type::Short: case Type::UShort: return 2;
    case Type::Double: return 8;
    case Type::None: return 0;
    default: return 4;
  }
}

// The opcodes the render loop hands straight to the vertex buffer inside Begin.
inline constexpr uint16_t kFastOpcodes[] = {8, 16, 25, 30, 50, 54, 58, 62, 66, 70, 74};

}  // namespace glbegin

// The VertexDispatch entry of an opcode, or null when it has none.
VertexHandler glVertexEntry(uint32_t opcode);
int glPrimMaterialCommon(PrimitiveCapture* capture, uint32_t face, uint32_t pname, const float* values,
                         uint32_t scalar);
// Opens a captured primitive of the command's mode into a buffer of the kind and
// switches to InPrimDispatch; the reply code.
int glOpenPrimitive(ServerContext* ctx, const uint8_t* command, uint32_t bodyBytes, uint32_t kind);
int glExecBegin(ServerContext* ctx, const uint8_t* command, uint32_t bodyBytes);
int glExecEnd(ServerContext* ctx, const uint8_t* command, uint32_t bodyBytes);
int glExecInPrim(ServerContext* ctx, const uint8_t* command, uint32_t bodyBytes);
// EvalCoord and EvalPoint inside Begin: while compiling the primitive falls back to
// recorded requests; executed they evaluate the enabled maps.
int glExecEvalInPrim(ServerContext* ctx, const uint8_t* command, uint32_t bodyBytes);
