// State queries: GetError, GetString, the GetXv family and IsEnabled, and the
// per-object queries of clip planes, lights, materials, texture and pixel maps.
#include "glget.h"

#include <bit>
#include <cstring>

#include "ddi/wndobj.h"
#include "glproto/glparams.h"
#include "glpixelstore.h"
#include "gltexture.h"
#include "hw/qxioctl.h"

namespace glget {

// One set of buffers shared by the queries here. Lookups return pointers into it, so a reply has
// to be sent before another query fills it again.
QueryBuffers gQuery;

// Binary search over the half-open range [lo, hi). A row answers for pname up to pname + span - 1,
// so the table must be sorted by pname and its spans must not overlap. A name that falls in a gap
// ends with lo == hi and gives null.
const GetRow* findGetRow(uint32_t pname) {
  size_t lo = 0, hi = kGetRows;
  while (lo < hi) {
    size_t mid = (lo + hi) / 2;
    const GetRow& r = kGetTable[mid];
    if (pname < r.pname) hi = mid;
    else if (pname >= r.pname + r.span) lo = mid + 1;
    else return &r;
  }
  return nullptr;
}

namespace {

float asFloat(uint32_t w) { return std::bit_cast<float>(w); }

// Spreads [-1, 1] linearly over the 32-bit range: 0.5 gives 1073741824. The ends are handled first
// because 1.0 times 2^31 is one more than INT32_MAX.
int32_t colorToInt(float c) {
  if (c >= 1.0f) return INT32_MAX;
  if (c <= -1.0f) return INT32_MIN;
  return _NTruncToInt(c * 2147483648.0f);
}

template <class T>
void put(void* d, uint32_t i, T v) {
  // i counts elements of T, not bytes, and the copy puts no alignment demand on the destination.
  std::memcpy(static_cast<uint8_t*>(d) + i * sizeof(T), &v, sizeof(T));
}

}  // namespace

// On entry bytes is the size of the source, on return the size of the result: four floats asked
// for as doubles come in as 16 and go out as 32. Source and destination must not overlap, since a
// wider result would overwrite source values before they are read; that is why the value and
// conversion buffers are separate.
void convertValues(uint32_t sourceTag, const void* source, uint32_t requested, void* destination, uint32_t* bytes) {
  // Booleans are stored one byte each, values of the other tags in four, so both the count and the
  // read below depend on the tag.
  uint32_t n = sourceTag == TAG_BOOL ? *bytes : *bytes / 4;
  const auto* s8 = static_cast<const uint8_t*>(source);
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t w = 0;
    if (sourceTag == TAG_BOOL) w = s8[i];
    else std::memcpy(&w, s8 + 4 * i, 4);
    float f = asFloat(w);
    bool isFloat = sourceTag == TAG_FLOAT || sourceTag == TAG_COLOR;
    switch (requested) {
      case TAG_BOOL: put<uint8_t>(destination, i, isFloat ? (f != 0.0f ? 1 : 0) : (w ? 1 : 0)); break;
      case TAG_INT:
        // Colours are scaled while plain floats are truncated: 0.5 gives 1073741824 when tagged as
        // a colour and 0 when tagged as a float.
        if (sourceTag == TAG_COLOR) put<int32_t>(destination, i, colorToInt(f));
        else if (sourceTag == TAG_FLOAT) put<int32_t>(destination, i, _NTruncToInt(f));
        else put<uint32_t>(destination, i, w);
        break;
      case TAG_UINT: put<uint32_t>(destination, i, sourceTag == TAG_FLOAT ? _NTruncToUint(f) : w); break;
      case TAG_FLOAT:
        put<float>(destination, i,
                   isFloat ? f : sourceTag == TAG_INT ? float(int32_t(w)) : float(w));
        break;
      case TAG_DOUBLE:
        put<double>(destination, i,
                    isFloat ? double(f) : sourceTag == TAG_INT ? double(int32_t(w)) : double(w));
        break;
      case TAG_USHORT:
        put<uint16_t>(destination, i, uint16_t(sourceTag == TAG_FLOAT ? _NTruncToUint(f) : w));
        break;
      default: break;
    }
  }
  *bytes = n * elementBytes(requested);
}

namespace {

// The low four bits belong to the front face and the next four to the back: 0x66 gives
// GL_FRONT_AND_BACK, 0x06 GL_FRONT and 0x60 GL_BACK.
uint32_t materialFace(uint32_t m) {
  if (m & 0x0F) return (m & 0xF0) ? 0x408 : 0x404;
  return 0x405;
}
uint32_t materialParam(uint32_t m) {
  // The property is taken from the front bits when there are some, otherwise from the back bits:
  // 0x60 shifts down to 6, which is ambient and diffuse.
  uint32_t f = (m & 0x0F) ? (m & 0x0F) : (m >> 4);
  switch (f) {
    case 1: return 0x1600;  // GL_EMISSION
    case 2: return 0x1200;  // GL_AMBIENT
    case 4: return 0x1201;  // GL_DIFFUSE
    case 6: return 0x1602;  // GL_AMBIENT_AND_DIFFUSE
    default: return 0x1202; // GL_SPECULAR
  }
}

// Works on one word at a time; getStateValue runs it over each word a row gathered. The tests
// yield 0 or 1, and Dec::LowByte ignores the upper bits, so 0x100 counts as 0.
uint32_t decode(const GetRow& r, uint32_t w) {
  switch (r.dec) {
    case Dec::None: return w;
    case Dec::LowByte: return (w & 0xFF) ? 1 : 0;
    case Dec::Eq1: return w == 1;
    case Dec::Eq2: return w == 2;
    case Dec::NonZero: return w != 0;
    case Dec::Invert: return w == 0;
    case Dec::Low16: return w & 0xFFFF;
    case Dec::Code: return glcodes::toEnum(*r.map, w);
    case Dec::MatFace: return materialFace(w);
    case Dec::MatParam: return materialParam(w);
  }
  return w;
}

const RECTL* clientRect(ServerContext* ctx) {
  ServerDrawable* d = ctx->drawable;
  // Each link from drawable to window may be missing, and a null result makes the viewport and
  // scissor answers report a size of 0.
  if (!d || !d->buffers || !d->buffers->binding || !d->buffers->binding->window) return nullptr;
  return &d->buffers->binding->window->rclClient;
}

// The top matrix of a stack in column order.
void matrixAnswer(ServerContext* ctx, uint32_t stack, uint32_t* out) {
  const MatrixState* ms = ctx->serverOnly ? ctx->serverOnly->matrices : nullptr;
  static const float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  // depth is the index of the top matrix, not a count, and a matrix takes 16 floats: depth 2
  // starts at float 32. The identity stands in while there is no stack.
  const float* m = ms && ms->stacks[stack] ? ms->stacks[stack] + 16 * ms->depth[stack] : kIdentity;
  // Transposes on the way out: answer word 1 comes from stored element 4, and word 4 from stored
  // element 1.
  for (uint32_t i = 0; i < 16; ++i) std::memcpy(out + i, &m[(i % 4) * 4 + i / 4], 4);
}

// Writes raw words to out and returns how many. A return of 0 means there is no answer, which
// answer() later turns into GL_INVALID_VALUE. arg is the offset of the queried name within its
// row's span, so one row can serve a run of stacks or pixel maps.
uint32_t special(ServerContext* ctx, uint16_t which, uint32_t arg, uint32_t* out) {
  ServerOnlyBlock* s = ctx->serverOnly;
  switch (which) {
    case SP_LIST_MODE: out[0] = ctx->listMode; return 1;
    case SP_LIST_INDEX: out[0] = ctx->compiling ? ctx->compiling->name : 0; return 1;
    // The stored depth counts from 0 while GL counts the current matrix too, hence the + 1, and 1
    // when there are no stacks.
    case SP_STACK_DEPTH: out[0] = s && s->matrices ? uint32_t(s->matrices->depth[arg] + 1) : 1; return 1;
    case SP_MATRIX: matrixAnswer(ctx, arg, out); return 16;
    case SP_VIEWPORT:
    case SP_SCISSOR: {
      const int32_t* box;
      uint32_t unset;
      if (which == SP_VIEWPORT) {
        auto* v = glstate::live<ViewportGroup>(ctx, 0x800);
        box = &v->x;
        unset = v->unset;
      } else {
        auto* v = glstate::live<ScissorGroup>(ctx, 0x80000);
        box = &v->x;
        unset = v->unset;
      }
      // Until the program sets a box, the answer is the whole client area at the time of the
      // query, so it follows the window as it is resized.
      if (unset) {
        const RECTL* r = clientRect(ctx);
        out[0] = out[1] = 0;
        out[2] = r ? uint32_t(r->right - r->left) : 0;
        out[3] = r ? uint32_t(r->bottom - r->top) : 0;
      } else {
        // Copies x and the three words after it, so both groups must keep their box as four
        // consecutive 32-bit fields.
        std::memcpy(out, box, 16);
      }
      return 4;
    }
    case SP_ATTRIB_DEPTH: out[0] = uint32_t(ctx->attribs->depth); return 1;
    case SP_RENDER_MODE: out[0] = ctx->renderMode; return 1;
    case SP_PIXEL_MAP_SIZE: out[0] = s ? s->pixelMaps[arg].size : 0; return 1;
    case SP_UNPACK:
    case SP_PACK: {
      if (!s) return 0;
      // Entry 0 of pixelStore is the unpack state and entry 1 the pack state.
      out[0] = uint32_t(glPixelStoreValue(s->pixelStore[which == SP_UNPACK ? 0 : 1], arg));
      return 1;
    }
    case SP_NAME_DEPTH: out[0] = uint32_t(N_GetNameDepth()); return 1;
    case SP_POLYGON_MODE:
      // N_GetAttr hands back a ticket, and the words in out are used only after waitTicket has
      // returned.
      glstate::waitTicket(N_GetAttr(96, out));
      glstate::waitTicket(N_GetAttr(97, out + 1));
      return 2;
    case SP_GRID2: {
      auto* e = glstate::live<EvalGroup>(ctx, 0x10000);
      const float* g = e->grid2;
      // grid2 holds two groups of three, each a start, an end and a segment count. This query
      // picks elements 0, 1, 3 and 4; the segment query below takes 2 and 5.
      const float v[4] = {g[0], g[1], g[3], g[4]};
      std::memcpy(out, v, 16);
      return 4;
    }
    case SP_GRID2_SEGMENTS: {
      auto* e = glstate::live<EvalGroup>(ctx, 0x10000);
      const float v[2] = {e->grid2[2], e->grid2[5]};
      std::memcpy(out, v, 8);
      return 2;
    }
    case SP_RASTER_POS: {
      // The core keeps the row counted from 1 at the window's bottom and the depth in
      // depth-buffer units; GL answers window coordinates with the depth in [0, 1].
      uint32_t all[40] = {};
      // The attribute is read into a scratch array, of which only the first four words, the
      // position, are used.
      glstate::waitTicket(N_GetAttr(102, all));
      float p[4];
      std::memcpy(p, all, 16);
      const uint32_t bits = ctx->visual ? ctx->visual->depthBits : 0;
      // The largest value a depth buffer of that width can hold: 65535 for 16 bits, 16777215 for
      // 24. A visual with no depth bits is treated as 24-bit, which also keeps the division below
      // from being by zero.
      const float units = bits >= 32 ? 4294967295.0f : bits ? float((uint64_t(1) << bits) - 1) : 16777215.0f;
      // Turns the row counted from 1 into one counted from 0: the bottom row, kept as 1, is
      // answered as 0.
      p[1] -= 1.0f;
      p[2] /= units;
      std::memcpy(out, p, 16);
      return 4;
    }
    case SP_COLOR_MASK: {
      auto* c = glstate::live<ColorBufferGroup>(ctx, 0x4000);
      for (uint32_t i = 0; i < 4; ++i) out[i] = c->writeMaskFlags[i] ? 1 : 0;
      return 4;
    }
    default: return 0;
  }
}

// Words of a row before decoding; the number written.
uint32_t gather(ServerContext* ctx, const GetRow& r, uint32_t i, uint32_t* w) {
  // The source decides what the row's a and b mean, and how the offset i of the name within its
  // span is used. The words written must fit the caller's array of 40.
  switch (r.src) {
    case Src::Attr: {
      uint32_t all[40] = {};
      // Here i selects the attribute, so neighbouring names read neighbouring attribute ids, and b
      // skips words inside it. b + count has to stay within the 40 words of scratch.
      glstate::waitTicket(N_GetAttr(r.a + i, all));
      std::memcpy(w, all + r.b, size_t(r.count) * 4);
      return r.count;
    }
    case Src::Block: {
      const uint32_t* b = glstate::block(ctx->attribs, r.a);
      // A state block that does not exist reads as zeros instead of failing the query.
      if (!b) {
        std::memset(w, 0, size_t(r.count) * 4);
        return r.count;
      }
      // Here i moves the word offset inside one block, unlike the attribute case, where it changes
      // the id.
      std::memcpy(w, b + r.b + i, size_t(r.count) * 4);
      return r.count;
    }
    case Src::EnableBit: w[0] = (glstate::enables(ctx)->word & r.a) ? 1 : 0; return 1;
    case Src::Visual: {
      const auto* v = reinterpret_cast<const uint8_t*>(ctx->visual);
      // a is a byte offset into the visual's configuration, so a row may name only 32-bit fields
      // there.
      std::memcpy(w, v + r.a, 4);
      return 1;
    }
    case Src::Const: std::memcpy(w, kConstants + r.a, size_t(r.count) * 4); return r.count;
    case Src::Special: return special(ctx, r.a, i, w);
  }
  return 0;
}

}  // namespace

// Answers values of one tag in the requested type (the value buffer, or the conversion
// buffer when a conversion is needed).
uint32_t answer(uint32_t tag, uint32_t sourceBytes, uint32_t requested, const void** data, uint32_t* bytes) {
  // An empty answer comes from a special value that could not be given, and is reported as an
  // error rather than as an empty reply.
  if (sourceBytes == 0) return GL_INVALID_VALUE;
  // Colours are already stored as floats, so a float request takes them as they are; the tag
  // matters only where other types scale.
  if (tag == requested || (tag == TAG_COLOR && requested == TAG_FLOAT)) {
    *data = gQuery.value;
    *bytes = sourceBytes;
    return 0;
  }
  uint32_t n = sourceBytes;
  // n goes in as the source size and comes back as the converted size.
  convertValues(tag, gQuery.value, requested, gQuery.converted, &n);
  *data = gQuery.converted;
  *bytes = n;
  return 0;
}

// Finds the row, gathers its raw words, decodes them, packs them into the value buffer by tag and
// lets answer() convert them. On success data points into the shared buffers, so the caller must
// not free it.
uint32_t getStateValue(ServerContext* ctx, uint32_t pname, uint32_t requested, const void** data, uint32_t* bytes) {
  *data = nullptr;
  *bytes = 0;
  const GetRow* r = findGetRow(pname);
  if (!r) return GL_INVALID_ENUM;
  uint32_t w[40] = {};
  uint32_t n = gather(ctx, *r, pname - r->pname, w);
  for (uint32_t k = 0; k < n; ++k) w[k] = decode(*r, w[k]);
  uint32_t sourceBytes;
  if (r->tag == TAG_BOOL) {
    // Packed to one byte each because convertValues and the reply step through booleans by the
    // byte: four colour mask flags take 4 bytes, not 16.
    for (uint32_t k = 0; k < n; ++k) gQuery.value[k] = uint8_t(w[k] ? 1 : 0);
    sourceBytes = n;
  } else {
    std::memcpy(gQuery.value, w, size_t(n) * 4);
    sourceBytes = n * 4;
  }
  return answer(r->tag, sourceBytes, requested, data, bytes);
}

}  // namespace glget

using namespace glget;

namespace {

uint32_t arg(const uint8_t* request, uint32_t at) {
  uint32_t w;
  std::memcpy(&w, request + at, 4);
  return w;
}

// Opening of every query: bound context, not inside Begin/End, packets run.
int prologue(ServerContext* ctx, uint8_t opcode) {
  int r = glCheckContextTag(ctx);
  if (r) return r;
  // The GL error is recorded and the non-zero result makes the callers return at once, so no reply
  // is sent for such a query.
  if (ctx->insideBegin) {
    glSetError(ctx, glRequestName(opcode), GL_INVALID_OPERATION);
    return 10;
  }
  // Queued commands have to run first, or the answer would show state from before them.
  glstate::flushFirst(ctx);
  return 0;
}

// Records the error under the request's name for a later GetError, and returns the result that
// ends the request.
int failQuery(ServerContext* ctx, uint8_t opcode, uint32_t error) {
  glSetError(ctx, glRequestName(opcode), error);
  return glErrorResult(error);
}

// Reply of the GetXv family.
void replyValues(ServerContext* ctx, uint32_t requested, const void* data, uint32_t bytes) {
  uint32_t e = elementBytes(requested);
  glproto::GLReply reply{};
  reply.type = 1;
  // Several values follow the reply header, with length counting 4-byte units rounded up: three
  // booleans give count 3 and length 1, four floats count 4 and length 4. A single value, at most
  // a double, travels inside the header with length 0.
  if (bytes > e) {
    reply.count = bytes / e;
    reply.length = (bytes + 3) / 4;
    glSendReply(ctx, &reply, sizeof reply, data, bytes);
    return;
  }
  std::memcpy(reply.value, data, bytes);
  reply.count = 1;
  glSendReply(ctx, &reply, sizeof reply, nullptr, 0);
}

using Lookup = uint32_t (*)(ServerContext* ctx, const uint8_t* request, uint32_t requested, const void** data,
                            uint32_t* bytes);

// Common path of the typed queries: the prologue, one lookup that finds and converts the values,
// then the reply. The opcode is read from the request, so several request types can share it and
// still report errors under their own names.
int query(ServerContext* ctx, const uint8_t* request, uint32_t requested, Lookup lookup) {
  uint8_t opcode = request[1];
  if (int r = prologue(ctx, opcode)) return r;
  const void* data = nullptr;
  uint32_t bytes = 0;
  if (uint32_t error = lookup(ctx, request, requested, &data, &bytes)) return failQuery(ctx, opcode, error);
  replyValues(ctx, requested, data, bytes);
  return 0;
}

uint32_t lookupState(ServerContext* ctx, const uint8_t* request, uint32_t requested, const void** data,
                     uint32_t* bytes) {
  return getStateValue(ctx, arg(request, 8), requested, data, bytes);
}

// Values placed in the value buffer by a per-object lookup.
uint32_t fromValues(uint32_t tag, const void* values, uint32_t count, uint32_t requested, const void** data,
                    uint32_t* bytes) {
  // count is in 4-byte words whatever the tag, so this serves integers, floats and colours but not
  // packed booleans.
  std::memcpy(gQuery.value, values, size_t(count) * 4);
  return answer(tag, count * 4, requested, data, bytes);
}

uint32_t lookupLight(ServerContext* ctx, const uint8_t* request, uint32_t requested, const void** data,
                     uint32_t* bytes) {
  // Unsigned subtraction again: names below GL_LIGHT0 wrap to large numbers and fail the test for
  // eight lights.
  uint32_t light = arg(request, 8) - 0x4000, pname = arg(request, 12);
  if (light >= 8) return GL_INVALID_ENUM;
  auto* g = glstate::live<LightingGroup>(ctx, 0x40);
  const LightRecord& l = g->lights[light];
  // A copy of the first 25 words of the light. The core writes its vectors into this copy, so the
  // live record stays untouched.
  uint32_t record[25];
  std::memcpy(record, &l, sizeof record);
  switch (pname) {
    case 0x1200: return fromValues(TAG_COLOR, l.ambient, 4, requested, data, bytes);
    case 0x1201: return fromValues(TAG_COLOR, l.diffuse, 4, requested, data, bytes);
    case 0x1202: return fromValues(TAG_COLOR, l.specular, 4, requested, data, bytes);
    case 0x1203:  // GL_POSITION, eye coordinates from the core
      N_GetLightVectors(0x20, int(light), record);
      // In the copy the spot direction takes words 9 to 11, the position 12 to 15, and the five
      // single values start at 16.
      return fromValues(TAG_FLOAT, record + 12, 4, requested, data, bytes);
    case 0x1204:  // GL_SPOT_DIRECTION
      N_GetLightVectors(0x10, int(light), record);
      return fromValues(TAG_FLOAT, record + 9, 3, requested, data, bytes);
    case 0x1205: case 0x1206: case 0x1207: case 0x1208: case 0x1209:
      // The names run in the same order as the words: 0x1207 (constant attenuation) reads word 16
      // + 2.
      return fromValues(TAG_FLOAT, record + 16 + (pname - 0x1205), 1, requested, data, bytes);
    default: return GL_INVALID_ENUM;
  }
}

uint32_t lookupMaterial(ServerContext*, const uint8_t* request, uint32_t requested, const void** data,
                        uint32_t* bytes) {
  uint32_t face = arg(request, 8), pname = arg(request, 12);
  if (face != 0x404 && face != 0x405) return GL_INVALID_ENUM;
  // Both faces keep their attributes in the same order from their own base: diffuse is 61 for the
  // front and 70 for the back.
  uint32_t base = face == 0x404 ? 59 : 68;
  uint32_t id, tag = TAG_COLOR, count = 4;
  switch (pname) {
    case 0x1600: id = base; break;      // GL_EMISSION
    case 0x1200: id = base + 1; break;  // GL_AMBIENT
    case 0x1201: id = base + 2; break;  // GL_DIFFUSE
    case 0x1202: id = base + 3; break;  // GL_SPECULAR
    // Tagged as a plain float so that an integer query truncates it, 32.0 giving 32, instead of
    // scaling it like a colour.
    case 0x1601: id = base + 4, tag = TAG_FLOAT, count = 1; break;
    case 0x1603: {                      // GL_COLOR_INDEXES
      uint32_t v[3];
      // The three indexes are separate attributes following the shininess, 64 to 66 for the front
      // face.
      for (uint32_t i = 0; i < 3; ++i) glstate::waitTicket(N_GetAttr(base + 5 + i, v + i));
      return fromValues(TAG_FLOAT, v, 3, requested, data, bytes);
    }
    default: return GL_INVALID_ENUM;
  }
  uint32_t v[4];
  glstate::waitTicket(N_GetAttr(id, v));
  return fromValues(tag, v, count, requested, data, bytes);
}

uint32_t lookupTexGen(ServerContext* ctx, const uint8_t* request, uint32_t requested, const void** data,
                      uint32_t* bytes) {
  // Names 0x2000 to 0x2003 stand for S, T, R and Q and become indexes 0 to 3.
  uint32_t coord = arg(request, 8) - 0x2000, pname = arg(request, 12);
  if (coord >= 4) return GL_INVALID_ENUM;
  const TexGenRecord& g = glstate::live<TextureGroup>(ctx, 0x40000)->texgen[coord];
  switch (pname) {
    case 0x2500: return fromValues(TAG_INT, &g.mode, 1, requested, data, bytes);  // GL_TEXTURE_GEN_MODE
    case 0x2501: return fromValues(TAG_FLOAT, g.objectPlane, 4, requested, data, bytes);
    case 0x2502: return fromValues(TAG_FLOAT, g.eyePlane, 4, requested, data, bytes);
    default: return GL_INVALID_ENUM;
  }
}

uint32_t lookupTexEnv(ServerContext*, const uint8_t* request, uint32_t requested, const void** data,
                      uint32_t* bytes) {
  if (arg(request, 8) != 0x2300) return GL_INVALID_ENUM;
  uint32_t v[4];
  switch (arg(request, 12)) {
    case 0x2200:  // GL_TEXTURE_ENV_MODE
      glstate::waitTicket(N_GetAttr(162, v));
      // The core stores its own code, which has to be turned back into the GL enum before it goes
      // to the client.
      v[0] = glcodes::toEnum(glcodes::kEnvMode, v[0]);
      return fromValues(TAG_INT, v, 1, requested, data, bytes);
    case 0x2201:
      glstate::waitTicket(N_GetAttr(164, v));
      return fromValues(TAG_COLOR, v, 4, requested, data, bytes);
    default: return GL_INVALID_ENUM;
  }
}

uint32_t lookupTexParameter(ServerContext*, const uint8_t* request, uint32_t requested, const void** data,
                            uint32_t* bytes) {
  uint32_t target = arg(request, 8);
  if (target != 0x0DE0 && target != 0x0DE1) return GL_INVALID_ENUM;
  bool one = target == 0x0DE0;
  uint32_t v[4];
  // Reads one attribute and answers it as a GL enum, using v as its scratch space.
  auto code = [&](uint32_t id, const glcodes::CodeMap& m) {
    glstate::waitTicket(N_GetAttr(id, v));
    // For the wrap map any non-zero code is folded to 1 before the lookup; filter codes go through
    // unchanged.
    v[0] = glcodes::toEnum(m, v[0] ? (&m == &glcodes::kWrap ? 1 : v[0]) : 0);
    return fromValues(TAG_INT, v, 1, requested, data, bytes);
  };
  switch (arg(request, 12)) {
    case 0x1004:  // GL_TEXTURE_BORDER_COLOR
      glstate::waitTicket(N_GetAttr(one ? 160 : 161, v));
      return fromValues(TAG_COLOR, v, 4, requested, data, bytes);
    case 0x2800: return code(one ? 157 : 159, glcodes::kFilter);
    case 0x2801: return code(one ? 156 : 158, glcodes::kFilter);
    case 0x2802: return code(one ? 153 : 154, glcodes::kWrap);
    // Attribute 155 is read for either target, whereas the S direction has one attribute for 1D
    // and another for 2D.
    case 0x2803: return code(155, glcodes::kWrap);
    default: return GL_INVALID_ENUM;
  }
}

uint32_t lookupPixelMap(ServerContext* ctx, const uint8_t* request, uint32_t requested, const void** data,
                        uint32_t* bytes) {
  uint32_t map = arg(request, 8) - 0x0C70;
  if (map >= 10) return GL_INVALID_ENUM;
  if (!ctx->serverOnly) return GL_INVALID_VALUE;
  const PixelMapRecord& m = ctx->serverOnly->pixelMaps[map];
  if (m.size == 0 || !m.values) return GL_INVALID_VALUE;
  // The shared buffer bounds what can be answered, so a map that would not fit is refused before
  // the copy.
  if (m.size * 4 > sizeof gQuery.value) return GL_INVALID_VALUE;
  bool integers = map == 0 || map == 1;
  std::memcpy(gQuery.value, m.values, size_t(m.size) * 4);
  // Handled here because the general conversion would truncate these floats, making 0.5 a 0.
  // Scaled for ushort, 0.5 becomes 32767.5 and is answered as 32767.
  if (!integers && (requested == TAG_UINT || requested == TAG_USHORT)) {
    // Float maps scale to the integer range, clamped.
    float scale = requested == TAG_UINT ? 4294967295.0f : 65535.0f;
    for (uint32_t i = 0; i < m.size; ++i) {
      float f;
      std::memcpy(&f, gQuery.value + 4 * i, 4);
      f = f < 0.0f ? 0.0f : f > 1.0f ? 1.0f : f;
      uint32_t u = _NTruncToUint(f * scale);
      if (requested == TAG_UINT) put<uint32_t>(gQuery.converted, i, u);
      else put<uint16_t>(gQuery.converted, i, uint16_t(u));
    }
    *data = gQuery.converted;
    *bytes = m.size * elementBytes(requested);
    return 0;
  }
  // The integer maps hold plain integers and are never scaled; an unsigned request gets them with
  // their bits unchanged.
  return answer(integers ? TAG_INT : TAG_FLOAT, m.size * 4, requested, data, bytes);
}

uint32_t lookupTexLevel(ServerContext* ctx, const uint8_t* request, uint32_t requested, const void** data,
                        uint32_t* bytes) {
  uint32_t target = arg(request, 8), pname = arg(request, 16);
  int32_t level = int32_t(arg(request, 12));
  if (target != 0x0DE0 && target != 0x0DE1) return GL_INVALID_ENUM;
  if (level < 0) return GL_INVALID_VALUE;
  // A level that was never defined is not an error: its width, height and border are answered as 0
  // and its components as 1.
  const NTexImage* l = glFindTexLevel(ctx, target == 0x0DE1, level);
  uint32_t v;
  switch (pname) {
    case 0x1000: v = l ? l->width : 0; break;       // GL_TEXTURE_WIDTH
    case 0x1001: v = l ? l->height : 0; break;      // GL_TEXTURE_HEIGHT
    case 0x1003: v = l ? l->components : 1; break;  // GL_TEXTURE_COMPONENTS
    case 0x1005: v = l ? l->border : 0; break;      // GL_TEXTURE_BORDER
    default: return GL_INVALID_ENUM;
  }
  return fromValues(TAG_INT, &v, 1, requested, data, bytes);
}

constexpr const char kVersion[] = "961206";

}  // namespace

// The entry points of a family differ only in the requested tag and the lookup; the client's data
// type is settled here and nowhere later.
int glExecGetBooleanv(ServerContext* c, const uint8_t* r, uint32_t) { return query(c, r, TAG_BOOL, lookupState); }
int glExecGetIntegerv(ServerContext* c, const uint8_t* r, uint32_t) { return query(c, r, TAG_INT, lookupState); }
int glExecGetFloatv(ServerContext* c, const uint8_t* r, uint32_t) { return query(c, r, TAG_FLOAT, lookupState); }
int glExecGetDoublev(ServerContext* c, const uint8_t* r, uint32_t) { return query(c, r, TAG_DOUBLE, lookupState); }
int glExecGetLightfv(ServerContext* c, const uint8_t* r, uint32_t) { return query(c, r, TAG_FLOAT, lookupLight); }
int glExecGetLightiv(ServerContext* c, const uint8_t* r, uint32_t) { return query(c, r, TAG_INT, lookupLight); }
int glExecGetMaterialfv(ServerContext* c, const uint8_t* r, uint32_t) { return query(c, r, TAG_FLOAT, lookupMaterial); }
int glExecGetMaterialiv(ServerContext* c, const uint8_t* r, uint32_t) { return query(c, r, TAG_INT, lookupMaterial); }
int glExecGetTexGendv(ServerContext* c, const uint8_t* r, uint32_t) { return query(c, r, TAG_DOUBLE, lookupTexGen); }
int glExecGetTexGenfv(ServerContext* c, const uint8_t* r, uint32_t) { return query(c, r, TAG_FLOAT, lookupTexGen); }
int glExecGetTexGeniv(ServerContext* c, const uint8_t* r, uint32_t) { return query(c, r, TAG_INT, lookupTexGen); }
int glExecGetTexEnvfv(ServerContext* c, const uint8_t* r, uint32_t) { return query(c, r, TAG_FLOAT, lookupTexEnv); }
int glExecGetTexEnviv(ServerContext* c, const uint8_t* r, uint32_t) { return query(c, r, TAG_INT, lookupTexEnv); }
int glExecGetTexParameterfv(ServerContext* c, const uint8_t* r, uint32_t) {
  return query(c, r, TAG_FLOAT, lookupTexParameter);
}
int glExecGetTexParameteriv(ServerContext* c, const uint8_t* r, uint32_t) {
  return query(c, r, TAG_INT, lookupTexParameter);
}
int glExecGetPixelMapfv(ServerContext* c, const uint8_t* r, uint32_t) { return query(c, r, TAG_FLOAT, lookupPixelMap); }
int glExecGetPixelMapuiv(ServerContext* c, const uint8_t* r, uint32_t) { return query(c, r, TAG_UINT, lookupPixelMap); }
int glExecGetPixelMapusv(ServerContext* c, const uint8_t* r, uint32_t) {
  return query(c, r, TAG_USHORT, lookupPixelMap);
}

int glExecGetTexLevelParameterfv(ServerContext* c, const uint8_t* r, uint32_t) {
  return query(c, r, TAG_FLOAT, lookupTexLevel);
}
int glExecGetTexLevelParameteriv(ServerContext* c, const uint8_t* r, uint32_t) {
  return query(c, r, TAG_INT, lookupTexLevel);
}

int glExecIsEnabled(ServerContext* ctx, const uint8_t* request, uint32_t) {
  if (int r = prologue(ctx, 140)) return r;
  const void* data = nullptr;
  uint32_t bytes = 0;
  if (uint32_t error = getStateValue(ctx, arg(request, 8), TAG_BOOL, &data, &bytes)) return failQuery(ctx, 140, error);
  glproto::GLReply reply{};
  reply.type = 1;
  // Goes through the same table as GetBooleanv, so any name known there is answered, not just
  // enables. A single result is returned in retval; several follow the header as bytes.
  if (bytes == 1) {
    reply.retval = *static_cast<const uint8_t*>(data);
    reply.count = 1;
    glSendReply(ctx, &reply, sizeof reply, nullptr, 0);
  } else {
    reply.count = bytes;
    reply.length = (bytes + 3) / 4;
    glSendReply(ctx, &reply, sizeof reply, data, bytes);
  }
  return 0;
}

// Does not use the common prologue, because inside Begin/End this request must still send a reply,
// with 0 as its value.
int glExecGetError(ServerContext* ctx, const uint8_t*, uint32_t) {
  int r = glCheckContextTag(ctx);
  if (r) return r;
  glproto::GLReply reply{};
  reply.type = 1;
  if (ctx->insideBegin) {
    // Only the first error is kept until it is fetched, so one already pending is not replaced.
    if (ctx->firstError == 0) ctx->firstError = GL_INVALID_OPERATION;
    glSendReply(ctx, &reply, sizeof reply, nullptr, 0);
    return 0;
  }
  glstate::flushFirst(ctx);
  // Read after the flush, since the commands run by it may record an error themselves, and reset
  // only once the reply has been sent.
  reply.retval = ctx->firstError;
  glSendReply(ctx, &reply, sizeof reply, nullptr, 0);
  ctx->firstError = 0;
  return 0;
}

int glExecGetString(ServerContext* ctx, const uint8_t* request, uint32_t) {
  if (int r = prologue(ctx, 129)) return r;
  uint32_t boardId = 0;
  // Without a drawable or its device the id stays 0 and is compared below like any other.
  if (ctx->drawable && ctx->drawable->device) boardId = ctx->drawable->device->boardInfo.word[3];
  const char* s;
  switch (arg(request, 8)) {
    case 0x1F00: s = boardId == qxhw::BOARD_ID_OEM ? "Vantrell" : "kelvara"; break;
    case 0x1F01:
      // The tile width is tested first and outranks the board id.
      s = gGl.geometry.tileWidth > 128 ? "Qorn-A2" : boardId == qxhw::BOARD_ID_OEM ? "Qorn-A1" : "Model K350";
      break;
    case 0x1F02: s = kVersion; break;
    case 0x1F03: s = ""; break;
    default: return failQuery(ctx, 129, GL_INVALID_ENUM);
  }
  // The terminating zero is counted and sent: a string of six characters gives count 7 and length
  // 2.
  uint32_t bytes = uint32_t(std::strlen(s)) + 1;
  glproto::GLReply reply{};
  reply.type = 1;
  reply.count = bytes;
  reply.length = (bytes + 3) / 4;
  glSendReply(ctx, &reply, sizeof reply, s, bytes);
  return 0;
}

int glExecGetClipPlane(ServerContext* ctx, const uint8_t* request, uint32_t) {
  if (int r = prologue(ctx, 113)) return r;
  uint32_t plane = arg(request, 8) - 0x3000;
  if (plane >= 6) return failQuery(ctx, 113, GL_INVALID_ENUM);
  const float* p = glstate::live<TransformGroup>(ctx, 0x1000)->clipPlanes[plane];
  // Widened from the stored floats because this query has only a double form.
  double d[4] = {p[0], p[1], p[2], p[3]};
  std::memcpy(gQuery.value, d, sizeof d);
  glproto::GLReply reply{};
  reply.type = 1;
  // Four doubles are 32 bytes, which makes 8 units of 4.
  reply.length = 8;
  glSendReply(ctx, &reply, sizeof reply, gQuery.value, sizeof d);
  return 0;
}

int glExecGetPolygonStipple(ServerContext* ctx, const uint8_t* request, uint32_t) {
  if (int r = prologue(ctx, 128)) return r;
  // The bit order comes with the request and is put into the pack state before glPackImage lays
  // out the image; it stays there afterwards.
  if (ctx->serverOnly) ctx->serverOnly->pixelStore[1].lsbFirst = request[8];
  glstate::waitTicket(N_GetAttr(95, gQuery.value));
  const void* data = nullptr;
  uint32_t bytes = 0;
  if (uint32_t e = glPackImage(ctx, 32, 32, 0x1A00, 1, 1, gQuery.value, &data, &bytes, 0)) return failQuery(ctx, 128, e);
  glproto::GLReply reply{};
  reply.type = 1;
  reply.length = (bytes + 3) / 4;
  glSendReply(ctx, &reply, sizeof reply, data, bytes);
  // glPackImage may hand back its input or a new block. Only a new block may be freed, since the
  // input here is the static query buffer.
  if (data != gQuery.value) GLfree(const_cast<void*>(data));
  return 0;
}

// ---- GetTexImage: the stored level converted to the requested format and type -----------------------

namespace {

// Components of a stored format code.
uint32_t storedComponents(uint32_t formatCode) {
  // RGB, RGBA and luminance with alpha have several components; the other format codes have one.
  return formatCode == 7 ? 3 : formatCode == 8 ? 4 : formatCode == 10 ? 2 : 1;
}
uint32_t storedElementBytes(uint32_t typeCode) {
  // Must agree with the widths readComponent reads for the same codes, because the texel offsets
  // are computed from it.
  return typeCode <= 2 ? 1 : typeCode <= 4 ? 2 : 4;
}

// Brings a stored element to a float, integers normalised and floats as they are. The wider types
// are copied out bytewise, so the image needs no particular alignment.
float readComponent(const uint8_t* p, uint32_t typeCode) {
  switch (typeCode) {
    case 0: case 2: return glproto::unsignedToFloat(p[0], glproto::kScaleByte);
    case 1: return glproto::signedToFloat(int8_t(p[0]), glproto::kScaleByte);
    case 3: {
      uint16_t v;
      std::memcpy(&v, p, 2);
      return glproto::unsignedToFloat(v, glproto::kScaleShort);
    }
    case 4: {
      int16_t v;
      std::memcpy(&v, p, 2);
      return glproto::signedToFloat(v, glproto::kScaleShort);
    }
    case 5: {
      uint32_t v;
      std::memcpy(&v, p, 4);
      return glproto::unsignedToFloat(v, glproto::kScaleInt);
    }
    case 6: {
      int32_t v;
      std::memcpy(&v, p, 4);
      return glproto::signedToFloat(v, glproto::kScaleInt);
    }
    default: {
      float v;
      std::memcpy(&v, p, 4);
      return v;
    }
  }
}

void writeComponent(uint8_t* p, uint32_t type, float f) {
  // Unsigned types are clamped to [0, 1] through c and signed ones to [-1, 1] through s; a float
  // request gets f itself, unclamped.
  float c = f < 0.0f ? 0.0f : f > 1.0f ? 1.0f : f;
  float s = f < -1.0f ? -1.0f : f > 1.0f ? 1.0f : f;
  switch (type) {
    case 0x1401: p[0] = uint8_t(_NRoundToInt(c * 255.0f)); break;
    // The signed mapping is lopsided so that both ends of the type are reached: 1.0 gives (255 -
    // 1) / 2 = 127 and -1.0 gives (-255 - 1) / 2 = -128.
    case 0x1400: p[0] = uint8_t(int8_t(_NRoundToInt((s * 255.0f - 1.0f) * 0.5f))); break;
    case 0x1403: {
      uint16_t v = uint16_t(_NRoundToInt(c * 65535.0f));
      std::memcpy(p, &v, 2);
      break;
    }
    case 0x1402: {
      int16_t v = int16_t(_NRoundToInt((s * 65535.0f - 1.0f) * 0.5f));
      std::memcpy(p, &v, 2);
      break;
    }
    case 0x1405: {
      // Done in double because a float cannot hold 4294967295: 1.0 becomes 4294967295.5 and
      // truncates to the largest value.
      uint32_t v = uint32_t(double(c) * 4294967295.0 + 0.5);
      std::memcpy(p, &v, 4);
      break;
    }
    case 0x1404: {
      double d = (double(s) * 4294967295.0 - 1.0) * 0.5;
      // The cast truncates towards zero, so half is added away from zero to round: -1.0 ends at
      // -2147483648 and 1.0 at 2147483647.
      int32_t v = int32_t(d < 0 ? d - 0.5 : d + 0.5);
      std::memcpy(p, &v, 4);
      break;
    }
    default: std::memcpy(p, &f, 4); break;
  }
}

// RGBA of a stored texel.
void texelRgba(const float* c, uint32_t formatCode, float* rgba) {
  // Starts from opaque black, so channels the stored format lacks read as 0 and a missing alpha as
  // 1.
  rgba[0] = rgba[1] = rgba[2] = 0.0f;
  rgba[3] = 1.0f;
  switch (formatCode) {
    case 3: rgba[0] = c[0]; break;
    case 4: rgba[1] = c[0]; break;
    case 5: rgba[2] = c[0]; break;
    case 6: rgba[3] = c[0]; break;
    case 7: rgba[0] = c[0], rgba[1] = c[1], rgba[2] = c[2]; break;
    case 8: rgba[0] = c[0], rgba[1] = c[1], rgba[2] = c[2], rgba[3] = c[3]; break;
    case 10: rgba[0] = rgba[1] = rgba[2] = c[0], rgba[3] = c[1]; break;
    default: rgba[0] = rgba[1] = rgba[2] = c[0]; break;  // luminance, colour index
  }
}

// Describes an output format by the RGBA channels it takes. Only the first count entries of from
// are read. Luminance is taken from red alone, not from a sum of the three colours.
struct RequestFormat {
  uint32_t format;
  uint8_t count;
  int8_t from[4];  // RGBA component of each output component
};
constexpr RequestFormat kRequestFormats[] = {
    {0x1903, 1, {0}},          {0x1904, 1, {1}},          {0x1905, 1, {2}},
    {0x1906, 1, {3}},          {0x1907, 3, {0, 1, 2}},    {0x1908, 4, {0, 1, 2, 3}},
    {0x1909, 1, {0}},          {0x190A, 2, {0, 3}},
};

}  // namespace

int glExecGetTexImage(ServerContext* ctx, const uint8_t* request, uint32_t) {
  if (int r = prologue(ctx, 135)) return r;
  uint32_t target = arg(request, 8), format = arg(request, 16), type = arg(request, 20);
  int32_t level = int32_t(arg(request, 12));
  if (target != 0x0DE0 && target != 0x0DE1) return failQuery(ctx, 135, GL_INVALID_ENUM);
  if (level < 0) return failQuery(ctx, 135, GL_INVALID_VALUE);
  const NTexImage* l = glFindTexLevel(ctx, target == 0x0DE1, level);
  // Set before glPackImage, which lays out the reply by the pack state.
  if (ctx->serverOnly) ctx->serverOnly->pixelStore[1].swapBytes = request[24];
  const RequestFormat* f = nullptr;
  for (const RequestFormat& r : kRequestFormats) f = r.format == format ? &r : f;
  if (!f) return failQuery(ctx, 135, GL_INVALID_ENUM);  // GL_COLOR_INDEX included
  if (type < 0x1400 || type > 0x1406) return failQuery(ctx, 135, GL_INVALID_ENUM);
  uint32_t out = type <= 0x1401 ? 1 : type <= 0x1403 ? 2 : 4;
  glproto::GLReply reply{};
  reply.type = 1;
  // An undefined level gets a successful reply without data. The test comes after the format and
  // type checks, so bad enums are still reported for it.
  if (!l) {
    glSendReply(ctx, &reply, sizeof reply, nullptr, 0);
    return 0;
  }
  uint64_t texels = uint64_t(l->width) * l->height;
  uint32_t sc = storedComponents(l->formatCode), se = storedElementBytes(l->typeCode);
  uint64_t bytes = texels * f->count * out;
  // At least one byte is asked for, so that an empty level is not mistaken for a failed
  // allocation.
  auto* data = static_cast<uint8_t*>(GLalloc(int64_t(bytes ? bytes : 1)));
  if (!data) return failQuery(ctx, 135, GL_OUT_OF_MEMORY);
  const auto* src = static_cast<const uint8_t*>(l->image);
  for (uint64_t t = 0; t < texels; ++t) {
    float c[4] = {}, rgba[4];
    // Stored texels are packed without row padding. For three 16-bit components, component 1 of
    // texel 2 lies at byte (2 * 3 + 1) * 2 = 14.
    for (uint32_t k = 0; k < sc; ++k) c[k] = readComponent(src + (t * sc + k) * se, l->typeCode);
    texelRgba(c, l->formatCode, rgba);
    for (uint32_t k = 0; k < f->count; ++k) writeComponent(data + (t * f->count + k) * out, type, rgba[f->from[k]]);
  }
  // Laid out by the pack state, as every image reply is.
  const void* packed = nullptr;
  uint32_t packedBytes = 0;
  if (uint32_t e = glPackImage(ctx, int32_t(l->width), int32_t(l->height), type, f->count, out, data, &packed,
                               &packedBytes, 0)) {
    GLfree(data);
    return failQuery(ctx, 135, e);
  }
  reply.value[0] = l->width;
  reply.value[1] = l->height;
  reply.length = (packedBytes + 3) / 4;
  glSendReply(ctx, &reply, sizeof reply, packed, packedBytes);
  // Both blocks are released only after the reply is sent. packed may be data itself, which must
  // then be freed just once.
  if (packed != data) GLfree(const_cast<void*>(packed));
  GLfree(data);
  return 0;
}

// ---- GetMap: the evaluator map records ------------------------------------------------------------------

static int getMap(ServerContext* ctx, const uint8_t* request, uint32_t requested) {
  uint8_t opcode = request[1];
  if (int r = prologue(ctx, opcode)) return r;
  uint32_t target = arg(request, 8), query = arg(request, 12);
  // The nine 1D targets start at 0x0D90 and the nine 2D ones at 0x0DB0. Names between the two runs
  // give an index of 9 or more, and names below them wrap, so one test refuses both.
  bool two = target >= 0x0DB0;
  uint32_t index = target - (two ? 0x0DB0 : 0x0D90);
  if (index >= 9) return failQuery(ctx, opcode, GL_INVALID_ENUM);
  const EvalMap& m = two ? glstate::live<EvalGroup>(ctx, 0x10000)->map2[index]
                         : glstate::live<EvalGroup>(ctx, 0x10000)->map1[index];
  uint32_t tag, n;
  const void* source;
  uint32_t order[2] = {m.order[0], m.order[1]};
  // block and converted stay null unless the shared buffers are too small; whatever is allocated
  // must be released on each way out after it.
  void* block = nullptr;
  switch (query) {
    case 0x0A00: {  // GL_COEFF
      // Counted in 64 bits so that the size test sees the true product. A 2D map with 4 components
      // and orders 4 and 3 has 48 values, or 192 bytes.
      uint64_t count = uint64_t(m.components) * m.order[0] * (two ? m.order[1] : 1);
      uint64_t bytes = count * 4;
      if (bytes > 0xFFFFFFFFu) return failQuery(ctx, opcode, GL_OUT_OF_MEMORY);
      float* values = reinterpret_cast<float*>(gQuery.value);
      if (bytes > sizeof gQuery.value) {
        block = GLalloc(int64_t(bytes));
        if (!block) return failQuery(ctx, opcode, GL_OUT_OF_MEMORY);
        values = static_cast<float*>(block);
      }
      // A map without control points is answered with zeros of the right count.
      if (m.points) std::memcpy(values, m.points, size_t(bytes));
      else std::memset(values, 0, size_t(bytes));
      tag = TAG_FLOAT, n = uint32_t(count), source = values;
      break;
    }
    case 0x0A01: tag = TAG_INT, n = two ? 2 : 1, source = order; break;
    // Points straight at the live map record, each direction contributing its two limits; it is
    // read before the request ends.
    case 0x0A02: tag = TAG_FLOAT, n = two ? 4 : 2, source = m.domain; break;
    default: return failQuery(ctx, opcode, GL_INVALID_ENUM);
  }
  const void* data = source;
  uint32_t bytes = n * 4;
  void* converted = nullptr;
  // The conversion is done here rather than through answer(), which knows only the fixed buffers,
  // while coefficients may need a larger block for the result as well.
  if (requested != tag) {
    uint64_t out = uint64_t(n) * elementBytes(requested);
    void* dst = gQuery.converted;
    if (out > sizeof gQuery.converted) {
      converted = GLalloc(int64_t(out));
      if (!converted) {
        // The coefficient block may already exist at this point and would leak if only the failed
        // conversion were handled.
        GLfree(block);
        return failQuery(ctx, opcode, GL_OUT_OF_MEMORY);
      }
      dst = converted;
    }
    convertValues(tag, source, requested, dst, &bytes);
    data = dst;
  }
  // Sent before the two frees, because data may point into either block.
  replyValues(ctx, requested, data, bytes);
  GLfree(converted);
  GLfree(block);
  return 0;
}

// Coefficients and domains are tagged as floats, so the integer form truncates them, while orders
// are integers and are widened for the float forms.
int glExecGetMapdv(ServerContext* c, const uint8_t* r, uint32_t) { return getMap(c, r, TAG_DOUBLE); }
int glExecGetMapfv(ServerContext* c, const uint8_t* r, uint32_t) { return getMap(c, r, TAG_FLOAT); }
int glExecGetMapiv(ServerContext* c, const uint8_t* r, uint32_t) { return getMap(c, r, TAG_INT); }
