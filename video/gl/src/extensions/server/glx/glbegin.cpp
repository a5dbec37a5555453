// Begin and End, and the VertexDispatch entries that convert each per-vertex command
// and store it in the capture's vertex buffer.
#include "glbegin.h"

#include <cstring>
#include <utility>

#include "gleval.h"
#include "glpacket.h"
#include "glproto/glcolor.h"
#include "glproto/glparams.h"
#include "glrequest.h"

using namespace glbegin;

namespace {

// Captures the vertices of a Begin/End pair and stores each per-vertex command in the capture's
// vertex buffer. Begin opens a capture and switches the context's dispatch vector; until End,
// vertex commands go through glExecInPrim to a handler made for their opcode, which converts the
// values and writes them to the buffer. End closes the capture, puts the dispatch vector back and
// passes on the pending packet if it is full. Handlers return GL error enums as plain results, and
// glExecInPrim records them on the context.
constexpr uint32_t GL_FRONT = 0x404, GL_BACK = 0x405, GL_FRONT_AND_BACK = 0x408;
constexpr uint32_t GL_AMBIENT = 0x1200, GL_DIFFUSE = 0x1201, GL_SPECULAR = 0x1202, GL_EMISSION = 0x1600,
                   GL_SHININESS = 0x1601, GL_AMBIENT_AND_DIFFUSE = 0x1602, GL_COLOR_INDEXES = 0x1603;

// One value of the body; colours and normals (scaled) map integers to [-1, 1] or [0, 1].
float value(Type t, const uint8_t* body, uint32_t i, bool scaled) {
  using namespace glproto;
  // Values are copied out with memcpy, so the body needs no alignment. Float and Double ignore the
  // scaled flag, since only integers are mapped to a range.
  switch (t) {
    case Type::Byte: {
      int8_t c = int8_t(body[i]);
      return scaled ? signedToFloat(c, kScaleByte) : float(c);
    }
    case Type::UByte: return scaled ? unsignedToFloat(body[i], kScaleByte) : float(body[i]);
    case Type::Short: {
      int16_t c;
      std::memcpy(&c, body + 2 * i, 2);
      return scaled ? signedToFloat(c, kScaleShort) : float(c);
    }
    case Type::UShort: {
      uint16_t c;
      std::memcpy(&c, body + 2 * i, 2);
      return scaled ? unsignedToFloat(c, kScaleShort) : float(c);
    }
    case Type::Int: {
      int32_t c;
      std::memcpy(&c, body + 4 * i, 4);
      return scaled ? signedToFloat(c, kScaleInt) : float(c);
    }
    case Type::UInt: {
      uint32_t c;
      std::memcpy(&c, body + 4 * i, 4);
      return scaled ? unsignedToFloat(c, kScaleInt) : float(c);
    }
    case Type::Float: {
      float f;
      std::memcpy(&f, body + 4 * i, 4);
      return f;
    }
    case Type::Double: {
      double d;
      std::memcpy(&d, body + 8 * i, 8);
      return colorFromDouble(d);
    }
    case Type::None: break;
  }
  return 0.0f;
}

// The split result of storing the vertex has to be in the capture before glCaptureVertex runs.
// Only x, y and z are passed on; a two-component vertex has z = 0 from the caller's defaults.
void vertexDone(PrimitiveCapture* cap, int split, const float* v) {
  cap->splitFlag = uint32_t(split);
  glCaptureVertex(cap, v[0], v[1], v[2]);
}

// Shininess and colour indexes are left out, so their integer values are converted without
// scaling.
bool isColorName(uint32_t pname) {
  return pname == GL_EMISSION || pname == GL_AMBIENT || pname == GL_DIFFUSE || pname == GL_SPECULAR ||
         pname == GL_AMBIENT_AND_DIFFUSE;
}

int material(PrimitiveCapture* cap, const VertexForm& f, const uint8_t* body, uint32_t bodyBytes, uint16_t opcode) {
  uint32_t face, pname;
  std::memcpy(&face, body, 4);
  std::memcpy(&pname, body + 4, 4);
  float v[4] = {0, 0, 0, 0};
  if (!f.vector) {
    // The scalar form carries one value after face and pname; the final 1 makes
    // glPrimMaterialCommon refuse any name but GL_SHININESS.
    v[0] = value(f.type, body + 8, 0, false);
    return glPrimMaterialCommon(cap, face, pname, v, 1);
  }
  uint32_t n = glproto::materialValues(pname);
  // The value count depends on pname, which comes from the request, so the length is checked
  // before the values are read.
  if (!glproto::bodyHolds(bodyBytes, 2, n)) return glrequest::badLength(opcode);
  // An integer colour is a fraction of the full range, so the largest int becomes 1.0, while an
  // integer shininess of 64 stays 64.0.
  bool scaled = f.type == Type::Int && isColorName(pname);
  for (uint32_t i = 0; i < n; ++i) v[i] = value(f.type, body + 8, i, scaled);
  return glPrimMaterialCommon(cap, face, pname, v, 0);
}

// One instance per opcode, with its form fixed at compile time. A null capture is accepted and
// does nothing.
template <uint32_t Op>
int vertexEntry(PrimitiveCapture* cap, const uint8_t* body, uint32_t bodyBytes) {
  constexpr VertexForm f = kForms[Op];
  if (!cap) return 0;
  if constexpr (f.attr == Attr::Material) {
    return material(cap, f, body, bodyBytes, uint16_t(Op));
  } else {
    NVertexBuffer* vb = cap->vertexBuffer;
    constexpr bool scaled = f.attr == Attr::Color || f.attr == Attr::Normal;
    // Components the command leaves out keep the GL defaults: a two-component texture coordinate
    // (0.5, 0.25) is stored as (0.5, 0.25, 0, 1).
    float v[4] = {0, 0, 0, 1};
    for (uint32_t i = 0; i < f.components; ++i) v[i] = value(f.type, body, i, scaled);
    switch (f.attr) {
      case Attr::Color:
        if (f.components == 3) N_VtxColor3(vb, v[0], v[1], v[2]);
        else N_VtxColor4(vb, v[0], v[1], v[2], v[3]);
        break;
      // The flag is tested as a raw byte, and the buffer takes 1 for set and 2 for clear, so 0 is
      // not a way to say false.
      case Attr::EdgeFlag: N_VtxEdgeFlag(vb, body[0] ? 1 : 2); break;
      case Attr::Index: N_VtxIndex(vb, v[0]); break;
      case Attr::Normal: N_VtxNormal(vb, v[0], v[1], v[2]); break;
      case Attr::TexCoord: N_VtxTexCoord(vb, v[0], v[1], v[2], v[3]); break;
      case Attr::Vertex:
        if (f.components == 2) vertexDone(cap, N_VtxVertex2(vb, v[0], v[1]), v);
        else if (f.components == 3) vertexDone(cap, N_VtxVertex3(vb, v[0], v[1], v[2]), v);
        else vertexDone(cap, N_VtxVertex4(vb, v[0], v[1], v[2], v[3]), v);
        break;
      default: break;
    }
    return 0;
  }
}

template <size_t... Op>
constexpr std::array<VertexHandler, kFormOpcodes> buildEntries(std::index_sequence<Op...>) {
  // Opcodes without a vertex form get a null entry, so the table can be indexed directly by
  // opcode.
  return {{(kForms[Op].attr == Attr::None ? nullptr : &vertexEntry<uint32_t(Op)>)...}};
}
constexpr std::array<VertexHandler, kFormOpcodes> kEntries = buildEntries(std::make_index_sequence<kFormOpcodes>());

// The opcode is the little-endian half-word at byte 2 of the command header: bytes 0x8E, 0x00 give
// 142.
uint32_t opcodeOf(const uint8_t* command) { return uint32_t(command[2] | command[3] << 8); }

}  // namespace

// Null means that the opcode is beyond the table or is no per-vertex command.
VertexHandler glVertexEntry(uint32_t opcode) { return opcode < kFormOpcodes ? kEntries[opcode] : nullptr; }

// Returns 0 or GL_INVALID_ENUM and leaves recording the error to the caller. Both checks come
// before the first store, so a refused command changes nothing in the buffer. Colour names read
// four values from v, GL_COLOR_INDEXES three and GL_SHININESS one.
int glPrimMaterialCommon(PrimitiveCapture* cap, uint32_t face, uint32_t pname, const float* v, uint32_t scalar) {
  if (face != GL_FRONT && face != GL_BACK && face != GL_FRONT_AND_BACK) return GL_INVALID_ENUM;
  // GL_FRONT_AND_BACK differs from both single faces, so it sets both flags.
  bool front = face != GL_BACK, back = face != GL_FRONT;
  bool known = pname == GL_AMBIENT || pname == GL_DIFFUSE || pname == GL_AMBIENT_AND_DIFFUSE ||
               pname == GL_SPECULAR || pname == GL_EMISSION || pname == GL_SHININESS || pname == GL_COLOR_INDEXES;
  if (!known || (scalar && pname != GL_SHININESS)) return GL_INVALID_ENUM;
  NVertexBuffer* vb = cap->vertexBuffer;
  switch (pname) {
    case GL_AMBIENT:
    case GL_DIFFUSE:
    case GL_AMBIENT_AND_DIFFUSE:
      // GL_AMBIENT_AND_DIFFUSE passes both tests and stores the same colour twice.
      if (pname != GL_DIFFUSE) {
        if (front) N_VtxFrontAmbient(vb, v[0], v[1], v[2], v[3]);
        if (back) N_VtxBackAmbient(vb, v[0], v[1], v[2], v[3]);
      }
      if (pname != GL_AMBIENT) {
        if (front) N_VtxFrontDiffuse(vb, v[0], v[1], v[2], v[3]);
        if (back) N_VtxBackDiffuse(vb, v[0], v[1], v[2], v[3]);
      }
      break;
    case GL_SPECULAR:
      if (front) N_VtxFrontSpecular(vb, v[0], v[1], v[2], v[3]);
      if (back) N_VtxBackSpecular(vb, v[0], v[1], v[2], v[3]);
      break;
    case GL_EMISSION:
      if (front) N_VtxFrontEmission(vb, v[0], v[1], v[2], v[3]);
      if (back) N_VtxBackEmission(vb, v[0], v[1], v[2], v[3]);
      break;
    case GL_SHININESS:
      if (front) N_VtxFrontShininess(vb, v[0]);
      if (back) N_VtxBackShininess(vb, v[0]);
      break;
    // The name check above leaves only GL_COLOR_INDEXES here, with its values in the order
    // ambient, diffuse, specular.
    default:
      if (front) {
        N_VtxFrontAmbientIndex(vb, v[0]);
        N_VtxFrontDiffuseIndex(vb, v[1]);
        N_VtxFrontSpecularIndex(vb, v[2]);
      }
      if (back) {
        N_VtxBackAmbientIndex(vb, v[0]);
        N_VtxBackDiffuseIndex(vb, v[1]);
        N_VtxBackSpecularIndex(vb, v[2]);
      }
      break;
  }
  return 0;
}

int glOpenPrimitive(ServerContext* ctx, const uint8_t* command, uint32_t, uint32_t kind) {
  uint32_t mode = glrequest::u32(command, 0);
  // Primitive modes run from GL_POINTS (0) to GL_POLYGON (9).
  if (mode > 9) return glrequest::fail(ctx, 4, GL_INVALID_ENUM);
  if (glBeginCapture(ctx, &ctx->capture, &ctx->pendingPackets, kind, mode))
    return glrequest::fail(ctx, 4, GL_OUT_OF_MEMORY);
  // Set only once the capture is open, so a failed Begin leaves the context outside a primitive
  // with its old dispatch vector.
  ctx->insideBegin = 1;
  ctx->currentVector = gDispatch.inPrim;
  return 0;
}

int glExecBegin(ServerContext* ctx, const uint8_t* command, uint32_t bodyBytes) {
  return glOpenPrimitive(ctx, command, bodyBytes, kPacketImmediate);
}

int glExecEnd(ServerContext* ctx, const uint8_t*, uint32_t) {
  uint32_t full = glEndCapture(ctx->capture);
  // Commands after End are compiled or executed again, depending on whether a display list is
  // being built.
  ctx->currentVector = ctx->listMode ? gDispatch.compile : gDispatch.render;
  ctx->insideBegin = 0;
  PacketBuffer* b = ctx->pendingPackets;
  // A packet with room left stays pending, so later primitives can join it; a full one goes to the
  // list or to the core according to its kind.
  if (full && b) {
    if (b->kind == kPacketList) glCompilePacket(ctx);
    else glFlushPacket(ctx);
  }
  return 0;
}

int glExecInPrim(ServerContext* ctx, const uint8_t* command, uint32_t bodyBytes) {
  uint32_t opcode = opcodeOf(command);
  int r = ctx->vertexVector[opcode](ctx->capture, command + 4, bodyBytes);
  // GL error enums start at 0x500 (GL_INVALID_ENUM), so a smaller result is no GL error and is
  // returned as it is.
  if (r < 0x500) return r;
  glSetError(ctx, glRenderOpName(opcode), uint32_t(r));
  return glErrorResult(uint32_t(r));
}

int glExecEvalInPrim(ServerContext* ctx, const uint8_t* command, uint32_t bodyBytes) {
  // While a list is being built the evaluator command is compiled into it; otherwise it is
  // evaluated at once.
  if (ctx->listMode) return glCompileEval(ctx, command, bodyBytes);
  return glEvalInPrim(ctx, command, bodyBytes);
}
