// The procedure table: one entry per slot, from the rows of the API table. A render
// row whose fixed length its prototype fills (scalars, or vectors of the scalar
// form's values) gets the generic encoder; handwritten entries take their slots;
// every other slot is a placeholder that does nothing until its encoder is built.
#include <initializer_list>
#include <tuple>
#include <type_traits>

#include "entries.h"
#include "glproto/glcolor.h"
#include "glproto/glparams.h"
#include "qxglclt.h"
#include "sizes.h"

namespace qxglclt {
namespace {

template <class F>
struct Sig;
template <class R, class... A>
struct Sig<R(A...)> {
  static constexpr size_t arity = sizeof...(A);
  // A call without arguments counts as all scalar, because an empty fold over && is true.
  static constexpr bool allScalar = (!std::is_pointer_v<A> && ...);
};

#define QX_ARITY(name) Sig<decltype(::name)>::arity,
#define QX_SCALAR(name) Sig<decltype(::name)>::allScalar,
// Both arrays are indexed with the result of apiSlot, so QX_GL_SLOTS must list the names in slot
// order; kProcTable is expanded from the same list.
constexpr size_t kArity[] = {QX_GL_SLOTS(QX_ARITY)};
constexpr bool kAllScalar[] = {QX_GL_SLOTS(QX_SCALAR)};
#undef QX_ARITY
#undef QX_SCALAR

// The slot of the scalar form of a vector form ("glColor3bv" -> "glColor3b").
constexpr int scalarSibling(std::string_view name) {
  if (name.size() < 2 || name.back() != 'v') return -1;
  int s = apiSlot(name.substr(0, name.size() - 1));
  // The sibling must take no pointers itself, because its arity is then the number of values the
  // vector form points to. With -1 the count has to come from the row's fixed length instead.
  return s >= 0 && kAllScalar[s] ? s : -1;
}

template <class T>
using Pointee = std::remove_cv_t<std::remove_pointer_t<T>>;

template <class T>
constexpr size_t elementBytes() {
  if constexpr (std::is_pointer_v<T>) {
    // A void pointer has no element size; the 0 makes Generic::count come out as 0, and a row with
    // such a pointer is then not usable.
    if constexpr (std::is_void_v<Pointee<T>>) return 0;
    else return sizeof(Pointee<T>);
  } else {
    return sizeof(T);
  }
}

// How a render row meets an open primitive: per-vertex values the batch and the
// ring carry, calls that leave the ring, and calls GL forbids inside Begin/End.
enum class Vertexwise { None, Color, Edge, Index, Normal, TexCoord, Vertex, Leaves, Forbidden };
// Forbidden is what remains after the ranges, so a render row below 1024 that fits none of them,
// such as opcode 23, is refused while a ring primitive is open. A new row that is legal inside
// Begin/End needs its own range here. None means that vertexwiseStep lets the call through
// untouched.
constexpr Vertexwise vertexwise(const ApiEntry* row) {
  uint32_t op = row->opcode;
  if (row->kind != ApiKind::Render || op >= 1024) return Vertexwise::None;
  if (op >= 6 && op <= 21) return Vertexwise::Color;
  if (op == 22) return Vertexwise::Edge;
  if (op >= 24 && op <= 27) return Vertexwise::Index;
  if (op >= 28 && op <= 32) return Vertexwise::Normal;
  if (op >= 49 && op <= 64) return Vertexwise::TexCoord;
  if (op >= 65 && op <= 76) return Vertexwise::Vertex;
  if (op == 1 || op == 2 || (op >= 96 && op <= 99) || (op >= 151 && op <= 158)) return Vertexwise::Leaves;
  return Vertexwise::Forbidden;
}
// Attribute calls leave a deferred End pending; by opcode, since ColorMask,
// ColorMaterial and IndexMask share the names' beginnings and must end it.
constexpr bool isAttribute(const ApiEntry* row) {
  // Edge and TexCoord are not in this set, so fn ends a pending primitive before it handles those
  // calls.
  Vertexwise k = vertexwise(row);
  return k == Vertexwise::Color || k == Vertexwise::Index || k == Vertexwise::Normal || k == Vertexwise::Vertex;
}
// The ring's flag bit of a per-vertex row.
constexpr uint32_t vertexwiseBit(const ApiEntry* row) {
  uint32_t op = row->opcode;
  switch (vertexwise(row)) {
    // The flag also tells how many components were given: colour opcodes 6 to 13 set kVtxRgb and
    // 14 to 21 kVtxRgba, while vertex opcodes 65 to 68, 69 to 72 and 73 to 76 stand for two, three
    // and four coordinates.
    case Vertexwise::Color: return op <= 13 ? kVtxRgb : kVtxRgba;
    case Vertexwise::Index: return kVtxIndex;
    case Vertexwise::Normal: return kVtxNormal;
    case Vertexwise::TexCoord: return kVtxTexCoord;
    case Vertexwise::Vertex: return op <= 68 ? kVtx2 : op <= 72 ? kVtx3 : kVtx4;
    default: return 0;
  }
}

// A component as the batch and the ring store it.
template <Vertexwise K, class T>
float storedValue(T c) {
  // Floating-point input is handled alike for every kind; only integers depend on K, since colours
  // and normals are converted by a scale and the rest keep their number.
  if constexpr (std::is_same_v<T, double>) {
    return colorFromDouble(c);
  } else if constexpr (std::is_same_v<T, float>) {
    return c;
  } else if constexpr (K == Vertexwise::Color) {
    if constexpr (std::is_same_v<T, int8_t>) return colorFromByte(c);
    else if constexpr (std::is_same_v<T, int16_t>) return colorFromShort(c);
    else if constexpr (std::is_same_v<T, int32_t>) return colorFromInt(c);
    else if constexpr (std::is_same_v<T, uint8_t>) return colorFromUByte(c);
    else if constexpr (std::is_same_v<T, uint16_t>) return colorFromUShort(c);
    else return colorFromUInt(uint32_t(c));
  } else if constexpr (K == Vertexwise::Normal) {
    if constexpr (std::is_same_v<T, int8_t>) return signedToFloat(c, kScaleByte);
    else if constexpr (std::is_same_v<T, int16_t>) return signedToFloat(c, kScaleShort);
    else return signedToFloat(int64_t(c), kScaleInt);
  } else {
    // A vertex coordinate of 5 becomes 5.0. Integers beyond 24 significant bits can be rounded
    // here.
    return float(c);  // indexes, texture coordinates and vertices by value
  }
}

template <size_t S, class F>
struct Generic;

// Derives the encoding of one slot at compile time from its prototype and the fixed length of its
// row. The constants lead up to usable, which decides whether fn really encodes; entry reads it
// when it fills the table, and the handwritten functions reach fn through QX_GENERIC.
template <size_t S, class R, class... A>
struct Generic<S, R(A...)> {
  static constexpr const ApiEntry* row = apiEntry(kSlotNames[S]);
  static constexpr size_t pointers = ((std::is_pointer_v<A> ? 1 : 0) + ... + 0);
  static constexpr size_t scalarBytes = ((std::is_pointer_v<A> ? 0 : sizeof(A)) + ... + 0);
  // Element sizes are powers of two, so the OR equals each of them only when they all agree: 4 and
  // 4 give 4, but 4 and 8 give 12, which matches neither and makes sameElements false.
  static constexpr size_t elem = ((std::is_pointer_v<A> ? elementBytes<A>() : 0) | ... | 0);
  static constexpr bool sameElements = ((!std::is_pointer_v<A> || elementBytes<A>() == elem) && ...);
  static constexpr size_t body = row->fixedBytes - kRenderHeaderBytes;
  static constexpr size_t count = [] {
    if constexpr (pointers == 0 || elem == 0 || !sameElements) {
      return size_t(0);
    } else {
      int sib = scalarSibling(kSlotNames[S]);
      // When all arguments are pointers, the scalar form tells the number of values and the
      // pointers share them evenly. glRectdv has two pointers and glRectd four scalars, so each
      // pointer carries 2; glColor3bv has one pointer and carries 3. An uneven split gives 0,
      // which rules the row out.
      if (pointers == sizeof...(A) && sib >= 0)
        return kArity[sib] % pointers == 0 ? kArity[sib] / pointers : 0;
      // Otherwise a single pointer takes whatever the scalars leave of the body, if that is a
      // whole number of elements: a 64-byte body and a float pointer alone give 16 values.
      if (pointers == 1 && body > scalarBytes && (body - scalarBytes) % elem == 0) return (body - scalarBytes) / elem;
      return size_t(0);
    }
  }();
  static constexpr size_t payload = scalarBytes + pointers * count * elem;
  // The derived payload, rounded up to a multiple of four, must match the length in the row
  // exactly. This guards against a wrong count, since fn later writes precisely these bytes into a
  // reservation of fixedBytes.
  static constexpr bool usable = row->kind == ApiKind::Render && std::is_void_v<R> &&
                                 (pointers == 0 || count > 0) && ((payload + 3) & ~size_t(3)) == body;

  // Eight-byte values first, then the others, each in call order.
  template <class T>
  static void put(uint8_t*& p, const T& v, bool eight) {
    // Called twice for each argument, once per value of eight, and writes only in the pass that
    // matches its size. The pointer p is advanced by reference, so the order of the calls is the
    // layout of the command.
    if constexpr (std::is_pointer_v<T>) {
      if constexpr (!std::is_void_v<Pointee<T>>) {
        if ((sizeof(Pointee<T>) == 8) == eight) {
          std::memcpy(p, v, count * sizeof(Pointee<T>));
          p += count * sizeof(Pointee<T>);
        }
      }
    } else {
      if ((sizeof(T) == 8) == eight) {
        std::memcpy(p, &v, sizeof(T));
        p += sizeof(T);
      }
    }
  }

  static constexpr Vertexwise kind = vertexwise(row);

  template <class T>
  static void take(float* v, uint32_t& i, const T& x) {
    // Appends to v and stops at four components, so v cannot overflow whatever count is.
    if constexpr (std::is_pointer_v<T>) {
      if constexpr (!std::is_void_v<Pointee<T>>)
        for (size_t j = 0; j < count && i < 4; ++j) v[i++] = storedValue<kind>(Pointee<T>(x[j]));
    } else {
      if (i < 4) v[i++] = storedValue<kind>(x);
    }
  }
  template <class T>
  static uint8_t firstByte(const T& x) {
    if constexpr (std::is_pointer_v<T>) return uint8_t(x[0]);
    else return uint8_t(x);
  }

  // Inside a primitive: stored, leaving the ring or refused; true when nothing more
  // is to be sent.
  static bool vertexwiseStep(ThreadRecord* t, A... a) {
    if constexpr (kind == Vertexwise::Edge) {
      uint8_t flag = 0;
      ((flag = firstByte(a)), ...);
      return storeEdgeFlag(t, flag);
    } else if constexpr (kind == Vertexwise::Leaves) {
      // False lets fn go on and send the call as an ordinary command, now that the ring primitive
      // has been left.
      leaveRing(t);
      return false;
    } else if constexpr (kind == Vertexwise::Forbidden) {
      // Outside a ring primitive this is false and the call is sent as usual; inside one the error
      // is recorded and nothing is sent.
      return refusedInsideRing(t);
    } else if constexpr (kind == Vertexwise::None) {
      return false;
    } else {
      // Components that the call leaves out keep these defaults: a two-component texture
      // coordinate becomes (s, t, 0, 1) and a three-component colour gets alpha 1. Normals and
      // indexes have no such fourth component, so it is cleared below.
      float v[4] = {0, 0, 0, 1};
      if constexpr (kind == Vertexwise::Normal || kind == Vertexwise::Index) v[3] = 0;
      uint32_t i = 0;
      (take(v, i, a), ...);
      if constexpr (kind == Vertexwise::Vertex) return storeVertex(t, vertexwiseBit(row), v);
      else return storeAttribute(t, vertexwiseBit(row), v);
    }
  }

  static R fn(A... a) {
    if constexpr (usable) {
      ThreadRecord* t = threadRecord();
      if (!t || !t->context || !t->half) return;
      // Must come before the step below and before the reservation, so that the deferred End
      // precedes this command in the stream. Attribute calls skip it, which lets a following
      // glBegin of the same mode still join the open primitive.
      if constexpr (!isAttribute(row)) endPendingPrimitive(t);
      if (t->batch && vertexwiseStep(t, a...)) return;
      uint8_t* at = reserveRender(t, row->fixedBytes);
      // Without room the call is dropped; nothing has been written yet.
      if (!at) return;
      putHeader(at, row->fixedBytes, row->opcode);
      // Two passes give the eight-byte-first layout. For glTexGend the double takes bytes 0 to 7
      // of the body, and the two enums follow at 8 and 12, although they come first in the call.
      uint8_t* p = at + kRenderHeaderBytes;
      (put(p, a, true), ...);
      (put(p, a, false), ...);
      // Clears the padding, so that no stale buffer bytes are sent: glColor3b writes three bytes
      // and this clears the fourth.
      std::memset(p, 0, size_t(at + row->fixedBytes - p));
    } else {
      ((void)a, ...);
      // Keeps fn valid for every prototype; for an unusable row it does nothing and returns a zero
      // value.
      return R();
    }
  }
};

// Handwritten entries take their slot.
template <size_t S>
struct Hand {
  static constexpr bool present = false;
};
#define QX_HAND(name)                                     \
  template <>                                             \
  struct Hand<size_t(apiSlot(#name))> {                   \
    static constexpr bool present = true;                 \
    static constexpr auto fn = &gl::name;                 \
  };
QX_HANDWRITTEN(QX_HAND)
#undef QX_HAND

template <size_t S, class F>
struct Placeholder;
template <size_t S, class R, class... A>
struct Placeholder<S, R(A...)> {
  static R fn(A...) { return R(); }
};

template <size_t S>
constexpr bool kNotGeneric = false;
#define QX_NG(name) template <> constexpr bool kNotGeneric<size_t(apiSlot(#name))> = true;
QX_NOT_GENERIC(QX_NG)
#undef QX_NG

template <size_t S, class F>
PROC entry() {
  // The order is a priority: a handwritten function wins even where the generic encoder would fit,
  // as for glPointSize, which itself calls that encoder through QX_GENERIC.
  if constexpr (Hand<S>::present) {
    static_assert(std::is_same_v<decltype(Hand<S>::fn), F* const>, "handwritten entry with another prototype");
    return toProc(Hand<S>::fn);
  } else if constexpr (!kNotGeneric<S> && Generic<S, F>::usable) {
    return toProc(&Generic<S, F>::fn);
  } else {
    return toProc(&Placeholder<S, F>::fn);
  }
}

}  // namespace

void forgetMirror(ContextRecord* c) {
  // Clears the known flags only. kDepthOn (0x40) lies outside the mask and keeps its old value,
  // which means nothing while kKnownDepth is clear.
  c->mirror &= uint8_t(~0x3F);
  c->pushedAttribBits = 0;
}

namespace gl {

template <class F>
struct Call;
// Recovers the argument types from the system prototype, so that a handwritten function can run
// the generic encoder of its own slot, with its checks and its ending of the pending primitive.
template <class R, class... A>
struct Call<R(A...)> {
  template <size_t S>
  static R generic(A... a) {
    return Generic<S, R(A...)>::fn(a...);
  }
};
#define QX_GENERIC(name, ...) Call<decltype(::name)>::generic<size_t(apiSlot(#name))>(__VA_ARGS__)

// A parameter name and as many values as it carries: the fixed words, then the values.
template <class T>
void pnameVector(const char* name, std::initializer_list<uint32_t> words, uint32_t count, const T* values) {
  const ApiEntry* row = apiEntry(name);
  ThreadRecord* t = threadRecord();
  if (!t || !t->context || !t->half) return;
  endPendingPrimitive(t);
  if (t->batch) {
    // Material changes are legal between glBegin and glEnd, so they leave the ring and are sent;
    // the other calls routed here are not, and are refused with an error.
    if (std::string_view(name).substr(0, 10) == "glMaterial") leaveRing(t);
    else if (refusedInsideRing(t)) return;
  }
  // A null vector still sends the command, with its fixed words and no values.
  if (!values) count = 0;
  // The fixed length of the row covers the header and the words, and the values come on top: four
  // floats add 16 bytes. The words given by the caller must therefore fill that fixed part
  // exactly.
  uint32_t bytes = row->fixedBytes + count * uint32_t(sizeof(T));
  uint8_t* at = reserveRender(t, bytes);
  if (!at) return;
  putHeader(at, bytes, row->opcode);
  uint8_t* p = at + kRenderHeaderBytes;
  for (uint32_t w : words) {
    std::memcpy(p, &w, 4);
    p += 4;
  }
  // Values follow the words even when they are doubles, as for glTexGendv; the eight-byte-first
  // rule of Generic::put does not apply here.
  if (count) std::memcpy(p, values, count * sizeof(T));
}

void glFogfv(GLenum p, const GLfloat* v) { pnameVector("glFogfv", {p}, fogParamCount(p), v); }
void glFogiv(GLenum p, const GLint* v) { pnameVector("glFogiv", {p}, fogParamCount(p), v); }
void glLightfv(GLenum l, GLenum p, const GLfloat* v) { pnameVector("glLightfv", {l, p}, lightParamCount(p), v); }
void glLightiv(GLenum l, GLenum p, const GLint* v) { pnameVector("glLightiv", {l, p}, lightParamCount(p), v); }
void glLightModelfv(GLenum p, const GLfloat* v) {
  pnameVector("glLightModelfv", {p}, lightModelParamCount(p), v);
}
void glLightModeliv(GLenum p, const GLint* v) { pnameVector("glLightModeliv", {p}, lightModelParamCount(p), v); }
void glMaterialfv(GLenum f, GLenum p, const GLfloat* v) {
  pnameVector("glMaterialfv", {f, p}, materialParamCount(p), v);
}
void glMaterialiv(GLenum f, GLenum p, const GLint* v) {
  pnameVector("glMaterialiv", {f, p}, materialParamCount(p), v);
}
void glTexParameterfv(GLenum t, GLenum p, const GLfloat* v) {
  pnameVector("glTexParameterfv", {t, p}, texParameterCount(p), v);
}
void glTexParameteriv(GLenum t, GLenum p, const GLint* v) {
  pnameVector("glTexParameteriv", {t, p}, texParameterCount(p), v);
}
void glTexEnvfv(GLenum t, GLenum p, const GLfloat* v) { pnameVector("glTexEnvfv", {t, p}, texEnvParamCount(p), v); }
void glTexEnviv(GLenum t, GLenum p, const GLint* v) { pnameVector("glTexEnviv", {t, p}, texEnvParamCount(p), v); }
void glTexGendv(GLenum c, GLenum p, const GLdouble* v) {
  pnameVector("glTexGendv", {c, p}, texGenParamCount(p), v);
}
void glTexGenfv(GLenum c, GLenum p, const GLfloat* v) { pnameVector("glTexGenfv", {c, p}, texGenParamCount(p), v); }
void glTexGeniv(GLenum c, GLenum p, const GLint* v) { pnameVector("glTexGeniv", {c, p}, texGenParamCount(p), v); }

// The mirror of server state (polygon modes, depth test, clear colour, point size)
// follows only calls the server runs at once, outside Begin/End; while a list is
// compiled or inside Begin/End (which the server judges) the value becomes unknown.
namespace {
ContextRecord* mirrorContext() {
  ThreadRecord* t = threadRecord();
  return t && t->half ? t->context : nullptr;
}
// Asked after a call has been sent: true means that the caller may store the new value. Otherwise
// the known bits are cleared, because the old value may no longer hold and the new one is not
// certain.
bool mirrorFollows(ContextRecord* c, uint8_t known) {
  if (c->compilingList || c->insidePrimitive) {
    c->mirror &= uint8_t(~known);
    return false;
  }
  return true;
}
// Asked before sending: true only when the mirrored value is current, so that an equal call can be
// dropped.
bool mirrorFilters(const ContextRecord* c, uint8_t known) {
  return !c->compilingList && !c->insidePrimitive && (c->mirror & known);
}
constexpr uint8_t kKnownDepth = 0x01, kKnownFront = 0x02, kKnownBack = 0x04, kKnownClearColor = 0x08,
                  kKnownPointSize = 0x10, kDepthOn = 0x40;
}  // namespace

void glPolygonMode(GLenum face, GLenum mode) {
  QX_GENERIC(glPolygonMode, face, mode);
  ContextRecord* c = mirrorContext();
  if (!c) return;
  // Any face other than the two single ones touches both flags, so a doubtful call inside a list
  // or primitive makes both modes unknown.
  uint8_t known = face == GL_FRONT ? kKnownFront : face == GL_BACK ? kKnownBack : uint8_t(kKnownFront | kKnownBack);
  if (!mirrorFollows(c, known)) return;
  // A face or mode the server refuses leaves its state as it was.
  bool faceOk = face == GL_FRONT || face == GL_BACK || face == GL_FRONT_AND_BACK;
  // The three polygon modes are consecutive enums, so the range test accepts just point, line and
  // fill.
  if (!faceOk || mode < GL_POINT || mode > GL_FILL) return;
  if (known & kKnownFront) c->frontPolygonMode = mode;
  if (known & kKnownBack) c->backPolygonMode = mode;
  c->mirror |= known;
}

void glPointSize(GLfloat size) {
  ContextRecord* c = mirrorContext();
  if (!c) return;
  // Returning before the encoder also leaves a deferred End pending, so a redundant call does not
  // split a batch.
  if (mirrorFilters(c, kKnownPointSize) && c->pointSize == size) return;
  QX_GENERIC(glPointSize, size);
  if (!mirrorFollows(c, kKnownPointSize)) return;
  // The server refuses zero and negative sizes and keeps its old one, so the mirror stays as it
  // was too. NaN also fails this test.
  if (size > 0.0f) {
    c->pointSize = size;
    c->mirror |= kKnownPointSize;
  }
}

void glClearColor(GLclampf r, GLclampf g, GLclampf b, GLclampf a) {
  ContextRecord* c = mirrorContext();
  if (!c) return;
  const float v[4] = {r, g, b, a};
  if (mirrorFilters(c, kKnownClearColor) && c->clearColor[0] == r && c->clearColor[1] == g &&
      c->clearColor[2] == b && c->clearColor[3] == a)
    return;
  QX_GENERIC(glClearColor, r, g, b, a);
  if (!mirrorFollows(c, kKnownClearColor)) return;
  // Keeps the arguments as given, not clamped to 0..1, so that repeating the same call compares
  // equal.
  std::memcpy(c->clearColor, v, sizeof v);
  c->mirror |= kKnownClearColor;
}

namespace {
void followDepthTest(GLenum cap, bool on) {
  ContextRecord* c = mirrorContext();
  // The capability is tested before mirrorFollows, which has a side effect: enabling something
  // else inside a list must not make the depth test unknown.
  if (!c || cap != GL_DEPTH_TEST || !mirrorFollows(c, kKnownDepth)) return;
  c->mirror = uint8_t(on ? (c->mirror | kDepthOn) : (c->mirror & ~kDepthOn)) | kKnownDepth;
}
}  // namespace

void glEnable(GLenum cap) {
  QX_GENERIC(glEnable, cap);
  followDepthTest(cap, true);
}

void glDisable(GLenum cap) {
  QX_GENERIC(glDisable, cap);
  followDepthTest(cap, false);
}

void glPushAttrib(GLbitfield mask) {
  QX_GENERIC(glPushAttrib, mask);
  ThreadRecord* t = threadRecord();
  // Masks of nested pushes accumulate until forgetMirror clears them.
  if (t && t->context && t->half) t->context->pushedAttribBits |= mask;
}

// A pop restores whatever its push saved, nested or not, enables included; a list
// may set anything: both forget the mirror.
void glPopAttrib() {
  QX_GENERIC(glPopAttrib);
  if (ContextRecord* c = mirrorContext()) forgetMirror(c);
}

void glCallList(GLuint list) {
  QX_GENERIC(glCallList, list);
  if (ContextRecord* c = mirrorContext()) forgetMirror(c);
}

}  // namespace gl

// Each slot's entry with the prototype of the system header.
#define QX_SLOT_ENTRY(name) entry<size_t(apiSlot(#name)), decltype(::name)>(),
// Shared by all contexts and threads; DrvSetContext returns its address.
const GLClientProcTable kProcTable = {uint32_t(kSlots), {QX_GL_SLOTS(QX_SLOT_ENTRY)}};
#undef QX_SLOT_ENTRY

}  // namespace qxglclt
