// Single requests: the calls that return something or must be synchronous.
#include <initializer_list>
#include <type_traits>

#include "entries.h"
#include "qxglclt.h"
#include "sizes.h"
#include "varlen.h"

#include "glproto/glpixel.h"

namespace qxglclt {

// Sends one request and waits for its answer. Each early return leaves ok false, so callers test
// ok before they read the data. On success r.data points into the current half or into
// call.outOfLine, neither of which r owns: copy it before the next request is written or the block
// is freed.
SingleResult sendSingle(ThreadRecord* t, const SingleCall& call) {
  SingleResult r;
  if (!t || !t->half || !t->context) return r;
  endPendingPrimitive(t);
  flushRequestBuffer(t);
  // Read the half only after the flush: flushing queued commands hands this half to the worker and
  // moves t->half to the other one. The flush also leaves writeOffset at dataStart, so the single
  // starts where the server will look.
  uint8_t* half = t->half;
  GLHalfHeader& h = header(half);
  uint32_t length = kSingleHeaderBytes + 4 * call.argWords;
  // The subtraction keeps the test free of overflow on the offset side. A request that does not
  // fit is dropped before anything is written.
  if (length > h.limit - h.dataStart) return r;
  uint8_t* at = half + h.dataStart;
  at[0] = 0;
  at[1] = call.opcode;
  uint16_t len16 = uint16_t(length);
  std::memcpy(at + 2, &len16, 2);
  std::memset(at + 4, 0, 4);
  if (call.argWords) std::memcpy(at + 8, call.args, 4 * call.argWords);
  // sendSingleRequest puts a zero word at writeOffset to end the request, then sets writeOffset
  // back to dataStart. It must therefore be advanced here, past the last argument.
  h.writeOffset = h.dataStart + length;
  // A refused escape or a request that writes no reply must not leave the last
  // reply readable.
  h.error = 0;
  h.reply.type = 0;
  h.placement = 0;
  setOutOfLineAddress(h, reinterpret_cast<uintptr_t>(call.outOfLine));
  h.outOfLineSize = call.outOfLine ? call.outOfLineBytes : 0;
  int result = sendSingleRequest(t);
  r.reply = h.reply;
  // The type was zeroed before the send, so 1 here means that a reply was really written by this
  // request. The raw reply is copied out even when ok stays false.
  if (result <= 0 || h.error != 0 || r.reply.type != 1) return r;
  // The reply length counts 4-byte words. In 32 bits a length of 0x40000000 would give 0 bytes and
  // pass the bounds checks below; in 64 bits it gives 4294967296 and fails them.
  uint64_t bytes = uint64_t(r.reply.length) * 4;
  // Placement 1 means the data went to the caller's block, so the block's size bounds it.
  // Otherwise it lies in the half from dataStart on, over the request just sent, and the half's
  // span bounds it.
  if (h.placement == 1) {
    if (!call.outOfLine || bytes > call.outOfLineBytes) return r;
    r.data = static_cast<const uint8_t*>(call.outOfLine);
  } else {
    if (h.dataStart + bytes > uint64_t(halfSpan(h.limit))) return r;
    r.data = half + h.dataStart;
  }
  r.dataBytes = uint32_t(bytes);
  r.ok = true;
  return r;
}

namespace {

// The name must be one that apiEntry knows, as its result is used directly.
constexpr uint8_t op(const char* name) { return uint8_t(apiEntry(name)->opcode); }

ContextRecord* current(ThreadRecord* t) { return t && t->half ? t->context : nullptr; }

// Steps 1 and 2 of every single: the context, or null when the call must stop.
ContextRecord* enter(ThreadRecord* t, bool insideAllowed = false) {
  ContextRecord* ctx = current(t);
  if (!ctx) return nullptr;
  // This runs before the Begin/End test and also when the call is then refused.
  endPendingPrimitive(t);
  if (!insideAllowed && insideRingPair(t)) {
    recordError(ctx, kGlInvalidOperation);
    return nullptr;
  }
  return ctx;
}

// Each argument becomes one 32-bit word, so a 64-bit value does not fit through here. The array
// has one spare element so that a call with no words still has a valid array; argWords leaves the
// spare out.
template <class... W>
SingleResult single(ThreadRecord* t, const char* name, W... words) {
  uint32_t args[sizeof...(W) + 1] = {uint32_t(words)...};
  return sendSingle(t, SingleCall{op(name), args, uint32_t(sizeof...(W))});
}

// Values of a query: n = 1 in the reply's value, else n values in the data; at most
// capacity values are written, and nothing when the reply is not sound or too big.
template <class T>
void copyValues(const SingleResult& r, T* out, uint32_t capacity) {
  if (!r.ok || !out) return;
  uint32_t n = r.reply.count;
  // A count above capacity writes nothing at all rather than a cut-off part. With capacity 0,
  // which an unknown parameter name gives, no reply can write.
  if (n == 0 || n > capacity) return;
  if (n == 1) {
    std::memcpy(out, r.reply.value, sizeof(T));
    return;
  }
  // The server's count is checked against the bytes that arrived: 4 doubles need 32 bytes, so a
  // reply of 16 bytes leaves out untouched.
  if (uint64_t(n) * sizeof(T) > r.dataBytes) return;
  std::memcpy(out, r.data, size_t(n) * sizeof(T));
}

// The request goes out even when capacity is 0, so the server still sees an unknown name; only the
// copy is suppressed.
template <class T>
void getValues(const char* name, uint32_t a, uint32_t pname, T* out, uint32_t capacity) {
  ThreadRecord* t = threadRecord();
  if (!enter(t)) return;
  copyValues(single(t, name, a, pname), out, capacity);
}

// A level query has one value, so capacity 1 limits copyValues to the value carried in the reply
// itself.
template <class T>
void getLevel(const char* name, uint32_t target, int32_t level, uint32_t pname, T* out) {
  ThreadRecord* t = threadRecord();
  if (!enter(t)) return;
  copyValues(single(t, name, target, uint32_t(level), pname), out, 1);
}

// The pixel-store state lives in the client.
bool pixelStore(const ContextRecord& c, uint32_t pname, int32_t& value) {
  // A false return leaves value unchanged and means that the name is not a pixel-store one.
  // getState then asks elsewhere, while setPixelStore takes it as an invalid name.
  switch (pname) {
    case 0x0CF0: value = c.unpackSwapBytes; return true;
    case 0x0CF1: value = c.unpackLsbFirst; return true;
    case 0x0CF2: value = c.unpackRowLength; return true;
    case 0x0CF3: value = c.unpackSkipRows; return true;
    case 0x0CF4: value = c.unpackSkipPixels; return true;
    case 0x0CF5: value = c.unpackAlignment; return true;
    case 0x0D00: value = c.packSwapBytes; return true;
    case 0x0D01: value = c.packLsbFirst; return true;
    case 0x0D02: value = c.packRowLength; return true;
    case 0x0D03: value = c.packSkipRows; return true;
    case 0x0D04: value = c.packSkipPixels; return true;
    case 0x0D05: value = c.packAlignment; return true;
  }
  return false;
}

constexpr uint32_t kColorIndex = 0x1900;
constexpr uint32_t kPolygonMode = 0x0B40, kDepthTest = 0x0B71, kDrawBufferName = 0x0C01;
// The most values a state query may write; a 4 x 4 matrix uses all 16. A reply with a larger count
// is dropped whole.
constexpr uint32_t kMaxGetValues = 16;

// A plain cast to GLboolean would keep the low byte only and turn 256 into false, hence the test
// against zero.
template <class T>
T asType(int64_t v) {
  if constexpr (std::is_same_v<T, GLboolean>) return v != 0 ? GL_TRUE : GL_FALSE;
  else return T(v);
}

// glGet*v: the client's own answers first, then the server.
template <class T>
void getState(const char* name, uint32_t pname, T* out, bool mirrorAnswers, bool drawBuffer) {
  ThreadRecord* t = threadRecord();
  ContextRecord* ctx = enter(t);
  if (!ctx || !out) return;
  int32_t v = 0;
  // Pixel-store names must be caught before the request, because their current values are held in
  // the context record.
  if (pixelStore(*ctx, pname, v)) {
    out[0] = asType<T>(v);
    return;
  }
  if (mirrorAnswers) {
    // Bits 0x02 and 0x04 must both be set, since two values are returned. With only 0x02 set, the
    // mask gives 0x02, not 0x06, and the server is asked for both.
    if (pname == kPolygonMode && (ctx->mirror & 0x06) == 0x06) {
      out[0] = asType<T>(ctx->frontPolygonMode);
      out[1] = asType<T>(ctx->backPolygonMode);
      return;
    }
    // Bit 0x01 says whether the depth-test state is known and bit 0x40 holds the state. A clear
    // 0x40 means disabled only while 0x01 is set.
    if (pname == kDepthTest && (ctx->mirror & 0x01)) {
      out[0] = asType<T>((ctx->mirror & 0x40) ? 1 : 0);
      return;
    }
    // Only glGetIntegerv passes drawBuffer as true; the boolean query goes to the server for this
    // name.
    if (drawBuffer && pname == kDrawBufferName && (ctx->mirror & 0x20)) {
      out[0] = asType<T>(ctx->drawBuffer);
      return;
    }
  }
  // Reached for names the client does not hold and for mirrored ones whose known bits are clear.
  copyValues(single(t, name, pname), out, kMaxGetValues);
}

// Failure and a true zero look the same to the caller: both give 0. With lowByte set, only the low
// 8 bits of the return value count, so 0x0100 reads as 0.
template <class R>
R returning(const char* name, uint32_t arg, bool lowByte) {
  ThreadRecord* t = threadRecord();
  if (!enter(t)) return R(0);
  SingleResult r = single(t, name, arg);
  if (!r.ok) return R(0);
  return lowByte ? R(r.reply.retval & 0xFF) : R(r.reply.retval);
}

// The reply is ignored, but sendSingle still waits for the worker and the escape, so earlier
// queued commands have been handed over before this returns.
void voidSingle(const char* name) {
  ThreadRecord* t = threadRecord();
  if (!enter(t)) return;
  single(t, name);
}

// The position in this array is also the index into the context's strings, so the two must keep
// the same order.
constexpr uint32_t kStringNames[4] = {GL_VENDOR, GL_RENDERER, GL_VERSION, GL_EXTENSIONS};

// GL's strings are static: each string the server answers is kept once, for the life
// of the library, and every context hands out that copy.
constexpr uint32_t kStringStoreBytes = 4096;
// The strings lie end to end, each with its zero byte, and used counts those zeros too. Entries
// are not moved or removed, which is why a pointer into text stays good after the lock is
// released.
struct StringStore {
  CRITICAL_SECTION lock{};
  uint32_t used = 0;
  char text[kStringStoreBytes] = {};
};
StringStore stringStore;

// The kept copy of the text up to its first zero byte (at most n bytes); null when the
// store is full.
const char* keepString(const uint8_t* text, uint32_t n) {
  // The length is bounded by n, so text without a zero byte is not read past its end.
  size_t length = strnlen(reinterpret_cast<const char*>(text), n);
  StringStore& st = stringStore;
  EnterCriticalSection(&st.lock);
  const char* kept = nullptr;
  // Steps from string to string by length plus one. After "ab" and "cde", used is 7 and the second
  // string starts at 3. An equal string is shared, so several contexts with the same answers take
  // the space once.
  for (uint32_t at = 0; at < st.used && !kept; at += uint32_t(std::strlen(st.text + at)) + 1)
    if (std::strlen(st.text + at) == length && std::memcmp(st.text + at, text, length) == 0) kept = st.text + at;
  // The extra byte is for the closing zero; a string that would not fit with it is refused and the
  // store stays as it was.
  if (!kept && st.used + length + 1 <= kStringStoreBytes) {
    std::memcpy(st.text + st.used, text, length);
    st.text[st.used + length] = 0;
    kept = st.text + st.used;
    st.used += uint32_t(length) + 1;
  }
  LeaveCriticalSection(&st.lock);
  return kept;
}

// value for the integer names, truth for the boolean ones.
void setPixelStore(uint32_t pname, int64_t value, bool truth) {
  ThreadRecord* t = threadRecord();
  ContextRecord* c = enter(t);
  if (!c) return;
  // Boolean names take truth instead of value: 0.25 through glPixelStoref counts as true although
  // it rounds to 0.
  bool isBool = pname == 0x0CF0 || pname == 0x0CF1 || pname == 0x0D00 || pname == 0x0D01;
  bool isAlign = pname == 0x0CF5 || pname == 0x0D05;
  int32_t dummy;
  // Called only to test the name; the value it reads is discarded. The name is checked before the
  // value, so a bad name with a bad value records the enum error.
  if (!pixelStore(*c, pname, dummy)) {
    recordError(c, kGlInvalidEnum);
    return;
  }
  int64_t v = isBool ? (truth ? 1 : 0) : value;
  // Alignments must be 1, 2, 4 or 8, while the other names accept zero and up. A refused value
  // leaves the state unchanged.
  if (isAlign ? (v != 1 && v != 2 && v != 4 && v != 8) : v < 0) {
    recordError(c, kGlInvalidValue);
    return;
  }
  // Nothing is lost here, as both callers pass values that already fit in 32 signed bits.
  int32_t i = int32_t(v);
  switch (pname) {
    case 0x0CF0: c->unpackSwapBytes = uint8_t(i); break;
    case 0x0CF1: c->unpackLsbFirst = uint8_t(i); break;
    case 0x0CF2: c->unpackRowLength = i; break;
    case 0x0CF3: c->unpackSkipRows = i; break;
    case 0x0CF4: c->unpackSkipPixels = i; break;
    case 0x0CF5: c->unpackAlignment = i; break;
    case 0x0D00: c->packSwapBytes = uint8_t(i); break;
    case 0x0D01: c->packLsbFirst = uint8_t(i); break;
    case 0x0D02: c->packRowLength = i; break;
    case 0x0D03: c->packSkipRows = i; break;
    case 0x0D04: c->packSkipPixels = i; break;
    case 0x0D05: c->packAlignment = i; break;
  }
}

}  // namespace

// Must run before the first glGetString that reaches keepString, which enters this lock.
void initStringStore() { InitializeCriticalSection(&stringStore.lock); }
// Only once no thread can still be in keepString. The text itself is static storage and is not
// freed.
void stopStringStore() { DeleteCriticalSection(&stringStore.lock); }

namespace gl {

GLenum glGetError() {
  ThreadRecord* t = threadRecord();
  ContextRecord* ctx = enter(t);
  if (!ctx) return 0;
  // A client-side error is returned and cleared first, without a request. An error held by the
  // server stays there until a later call finds clientError zero.
  if (ctx->clientError) {
    GLenum e = ctx->clientError;
    ctx->clientError = 0;
    return e;
  }
  SingleResult r = single(t, "glGetError");
  return r.ok ? GLenum(r.reply.retval) : 0;
}

const GLubyte* glGetString(GLenum name) {
  ThreadRecord* t = threadRecord();
  ContextRecord* ctx = enter(t);
  if (!ctx) return nullptr;
  int slot = -1;
  for (int i = 0; i < 4; ++i)
    if (kStringNames[i] == name) slot = i;
  // Names outside the four are refused here, so the server is not asked about them.
  if (slot < 0) {
    recordError(ctx, kGlInvalidEnum);
    return nullptr;
  }
  // After the first success the context answers by itself, with the same pointer each time.
  if (ctx->strings[slot]) return reinterpret_cast<const GLubyte*>(ctx->strings[slot]);
  SingleResult r = single(t, "glGetString", name);
  // The count is used as a byte length, so it must lie within the data received before keepString
  // reads it.
  if (!r.ok || r.reply.count > r.dataBytes) return nullptr;
  // Strings end in zero whatever the server sent.
  const char* kept = keepString(r.data, r.reply.count);
  if (!kept) {
    recordError(ctx, kGlOutOfMemory);
    return nullptr;
  }
  // Set only on success; after a failure the next call asks the server again.
  ctx->strings[slot] = kept;
  return reinterpret_cast<const GLubyte*>(kept);
}

void glGetBooleanv(GLenum pname, GLboolean* out) { getState("glGetBooleanv", pname, out, true, false); }
void glGetIntegerv(GLenum pname, GLint* out) { getState("glGetIntegerv", pname, out, true, true); }
void glGetFloatv(GLenum pname, GLfloat* out) { getState("glGetFloatv", pname, out, false, false); }
void glGetDoublev(GLenum pname, GLdouble* out) { getState("glGetDoublev", pname, out, false, false); }

GLboolean glIsEnabled(GLenum cap) { return returning<GLboolean>("glIsEnabled", cap, true); }
GLboolean glIsList(GLuint list) { return returning<GLboolean>("glIsList", list, true); }
// A negative range travels as its bit pattern, -1 as 0xFFFFFFFF. The list name needs all 32 bits
// of the return value, unlike the two boolean calls.
GLuint glGenLists(GLsizei range) { return returning<GLuint>("glGenLists", uint32_t(range), false); }

void glNewList(GLuint list, GLenum mode) {
  ThreadRecord* t = threadRecord();
  ContextRecord* ctx = enter(t);
  if (!ctx) return;
  // sendSingle flushes first, so commands issued before this call reach the server before the list
  // opens.
  single(t, "glNewList", list, mode);
  ctx->compilingList = 1;
}

void glEndList() {
  ThreadRecord* t = threadRecord();
  ContextRecord* ctx = enter(t);
  if (!ctx) return;
  // The same flush sends the queued commands that belong to the list before it is closed.
  single(t, "glEndList");
  ctx->compilingList = 0;
}

void glDeleteLists(GLuint list, GLsizei range) {
  ThreadRecord* t = threadRecord();
  if (!enter(t)) return;
  // Queued calls that still use these lists are flushed ahead of the deletion.
  single(t, "glDeleteLists", list, uint32_t(range));
}

void glFinish() { voidSingle("glFinish"); }
void glFlush() { voidSingle("glFlush"); }

// Integer names take the float rounded half up (param + 0.5 truncated toward zero);
// NaN and values past 32 bits are refused as negative ones are.
void glPixelStoref(GLenum pname, GLfloat param) {
  const float r = param + 0.5f;
  // 2.5 gives 3 and -3 gives -2, which setPixelStore refuses. Floats next to -2^31 are 256 apart
  // below it, so the lower bound admits exactly -2147483648 and up. NaN fails both comparisons and
  // becomes -1; without the test the cast to int32_t would be undefined.
  const int64_t v = r > -2147483904.0f && r < 2147483648.0f ? int64_t(int32_t(r)) : -1;
  // Truth comes from the unrounded parameter, for the boolean names.
  setPixelStore(pname, v, param != 0.0f);
}
void glPixelStorei(GLenum pname, GLint param) { setPixelStore(pname, param, param != 0); }

// In this group the capacity comes from the parameter name: 0x1204 allows 3 floats, 0x1200 allows
// 4. The caller's array needs room for that many.
void glGetLightfv(GLenum l, GLenum p, GLfloat* o) { getValues("glGetLightfv", l, p, o, lightParamCount(p)); }
void glGetLightiv(GLenum l, GLenum p, GLint* o) { getValues("glGetLightiv", l, p, o, lightParamCount(p)); }
void glGetMaterialfv(GLenum f, GLenum p, GLfloat* o) { getValues("glGetMaterialfv", f, p, o, materialParamCount(p)); }
void glGetMaterialiv(GLenum f, GLenum p, GLint* o) { getValues("glGetMaterialiv", f, p, o, materialParamCount(p)); }
void glGetTexEnvfv(GLenum t, GLenum p, GLfloat* o) { getValues("glGetTexEnvfv", t, p, o, texEnvParamCount(p)); }
void glGetTexEnviv(GLenum t, GLenum p, GLint* o) { getValues("glGetTexEnviv", t, p, o, texEnvParamCount(p)); }
void glGetTexGendv(GLenum c, GLenum p, GLdouble* o) { getValues("glGetTexGendv", c, p, o, texGenParamCount(p)); }
void glGetTexGenfv(GLenum c, GLenum p, GLfloat* o) { getValues("glGetTexGenfv", c, p, o, texGenParamCount(p)); }
void glGetTexGeniv(GLenum c, GLenum p, GLint* o) { getValues("glGetTexGeniv", c, p, o, texGenParamCount(p)); }
void glGetTexParameterfv(GLenum t, GLenum p, GLfloat* o) {
  getValues("glGetTexParameterfv", t, p, o, texParameterCount(p));
}
void glGetTexParameteriv(GLenum t, GLenum p, GLint* o) {
  getValues("glGetTexParameteriv", t, p, o, texParameterCount(p));
}
void glGetTexLevelParameterfv(GLenum t, GLint l, GLenum p, GLfloat* o) {
  getLevel("glGetTexLevelParameterfv", t, l, p, o);
}
void glGetTexLevelParameteriv(GLenum t, GLint l, GLenum p, GLint* o) {
  getLevel("glGetTexLevelParameteriv", t, l, p, o);
}

// Answered inside Begin/End too.
void glGetClipPlane(GLenum plane, GLdouble* equation) {
  ThreadRecord* t = threadRecord();
  // The true lets the call pass inside a Begin/End pair; a pending primitive is ended all the
  // same.
  if (!enter(t, true) || !equation) return;
  SingleResult r = single(t, "glGetClipPlane", plane);
  // A plane is four doubles, 32 bytes or 8 reply words. A reply of another length leaves equation
  // untouched.
  if (r.ok && r.reply.length == 8 && r.dataBytes >= 32) std::memcpy(equation, r.data, 32);
}

namespace {
// The largest map of the server's limits: a 2-D map of order 30, four doubles a
// point; pixel maps hold 32 entries.
constexpr uint32_t kMapBlockBytes = 30 * 30 * 4 * 8;
// Sized for 4-byte entries, 128 bytes in all; GLushort entries need only half of it.
constexpr uint32_t kPixelMapBlockBytes = 32 * 4;

// Queries whose data may be too large for the half: they name a client block.
template <class T>
void getThroughBlock(const char* name, std::initializer_list<uint32_t> words, T* out, uint32_t blockBytes) {
  ThreadRecord* t = threadRecord();
  ContextRecord* ctx = enter(t);
  if (!ctx || !out) return;
  // The server writes to this block and not to the caller's array, whose size is unknown here.
  void* block = LocalAlloc(LMEM_FIXED, blockBytes);
  if (!block) {
    recordError(ctx, kGlOutOfMemory);
    return;
  }
  // Room for four words; the callers pass one or two.
  uint32_t args[4] = {};
  uint32_t n = 0;
  for (uint32_t w : words) args[n++] = w;
  SingleResult r = sendSingle(t, SingleCall{op(name), args, n, block, blockBytes});
  // Data in the block was already checked against blockBytes by sendSingle. Otherwise the answer
  // is in the half or in the reply's value, and copyValues takes it with the block's size as
  // capacity: 28800 bytes are 3600 doubles.
  if (r.ok && r.data == block)
    std::memcpy(out, block, r.dataBytes);
  else
    copyValues(r, out, blockBytes / uint32_t(sizeof(T)));
  // Freed only after the copy, as r.data may point into it.
  LocalFree(block);
}
}  // namespace

void glGetMapdv(GLenum target, GLenum query, GLdouble* v) {
  getThroughBlock("glGetMapdv", {target, query}, v, kMapBlockBytes);
}
void glGetMapfv(GLenum target, GLenum query, GLfloat* v) {
  getThroughBlock("glGetMapfv", {target, query}, v, kMapBlockBytes);
}
void glGetMapiv(GLenum target, GLenum query, GLint* v) {
  getThroughBlock("glGetMapiv", {target, query}, v, kMapBlockBytes);
}
void glGetPixelMapfv(GLenum map, GLfloat* v) { getThroughBlock("glGetPixelMapfv", {map}, v, kPixelMapBlockBytes); }
void glGetPixelMapuiv(GLenum map, GLuint* v) { getThroughBlock("glGetPixelMapuiv", {map}, v, kPixelMapBlockBytes); }
void glGetPixelMapusv(GLenum map, GLushort* v) { getThroughBlock("glGetPixelMapusv", {map}, v, kPixelMapBlockBytes); }

// The 32 x 32 stipple, spread under the pack state.
void glGetPolygonStipple(GLubyte* mask) {
  ThreadRecord* t = threadRecord();
  ContextRecord* ctx = enter(t);
  if (!ctx || !mask) return;
  SingleResult r = single(t, "glGetPolygonStipple", 0u);
  // 32 rows of 32 bits are 128 bytes, or 32 reply words. This is small enough to come back in the
  // half, so no block is named.
  if (r.ok && r.reply.length == 32 && r.dataBytes >= 128) unpackReplyBitmap(*ctx, 32, 32, kColorIndex, r.data, mask);
}

void glFeedbackBuffer(GLsizei size, GLenum type, GLfloat* buffer) {
  ThreadRecord* t = threadRecord();
  ContextRecord* ctx = enter(t);
  if (!ctx) return;
  // Only the size and type travel. The pointer stays in the context, and glRenderMode writes
  // through it later, so the caller's buffer must live until then.
  single(t, "glFeedbackBuffer", uint32_t(size), type);
  ctx->feedbackBuffer = buffer;
  ctx->feedbackSize = size;
}

void glSelectBuffer(GLsizei size, GLuint* buffer) {
  ThreadRecord* t = threadRecord();
  ContextRecord* ctx = enter(t);
  if (!ctx) return;
  single(t, "glSelectBuffer", uint32_t(size));
  // Kept for glRenderMode, which treats a null buffer or a size of 0 or less as no buffer.
  ctx->selectBuffer = buffer;
  ctx->selectSize = size;
}

// Feedback and selection results land in a client block the size of the caller's
// buffer, and are copied into that buffer when the mode changes.
GLint glRenderMode(GLenum mode) {
  ThreadRecord* t = threadRecord();
  ContextRecord* ctx = enter(t);
  if (!ctx) return 0;
  void* target = nullptr;
  int32_t values = 0;
  // The results belong to the mode being left, so the buffer is chosen by the context's current
  // mode, not by the new one.
  if (ctx->renderMode == kGlFeedback) target = ctx->feedbackBuffer, values = ctx->feedbackSize;
  if (ctx->renderMode == kGlSelect) target = ctx->selectBuffer, values = ctx->selectSize;
  // A size of 0x40000000 values would wrap to 0 bytes in 32 bits.
  uint64_t bytes = target && values > 0 ? uint64_t(values) * 4 : 0;
  // Above this limit no block is offered and no results are copied, but the mode change is still
  // requested.
  if (bytes > kLargeCommandLimit) bytes = 0;
  void* block = bytes ? LocalAlloc(LMEM_FIXED, size_t(bytes)) : nullptr;
  if (bytes && !block) {
    recordError(ctx, kGlOutOfMemory);
    // Running out of memory loses the results only; the request below still goes out without a
    // block.
    bytes = 0;
  }
  uint32_t arg = mode;
  SingleResult r = sendSingle(t, SingleCall{op("glRenderMode"), &arg, 1, block, uint32_t(bytes)});
  GLint result = 0;
  if (r.ok) {
    result = GLint(r.reply.retval);
    // The reply's value names the mode now in force. If it differs from the one asked for, the
    // change was refused, and both the client's mode and the caller's buffer stay as they are.
    if (r.reply.value[0] == mode) {
      uint64_t n = r.reply.count;
      // The count must fit both the caller's buffer and the data received, or nothing is copied.
      if (target && bytes && n * 4 <= bytes && n * 4 <= r.dataBytes) std::memcpy(target, r.data, size_t(n) * 4);
      ctx->renderMode = mode;
    }
  }
  if (block) LocalFree(block);
  return result;
}

namespace {
// The image request with its block for the reply; the reply spread into the caller's
// pixels under the pack state when it holds the whole image. False when nothing could
// be sent.
bool imageRequest(ThreadRecord* t, ContextRecord* ctx, const char* name, const uint32_t* args, uint32_t words,
                  int64_t width, int64_t height, uint32_t format, uint32_t type, void* pixels) {
  const uint64_t size = replyImageSize(format, type, width, height);
  // Also catches the UINT64_MAX that replyImageSize gives when the product overflows, before the
  // size is narrowed for the allocation.
  if (size > glproto::kMaxImageBytes) {
    recordError(ctx, kGlOutOfMemory);
    return false;
  }
  void* block = size ? LocalAlloc(LMEM_FIXED, size_t(size)) : nullptr;
  if (size && !block) {
    recordError(ctx, kGlOutOfMemory);
    return false;
  }
  // A size of 0 still sends the request, without a block, so the server can judge the arguments.
  SingleResult r = sendSingle(t, SingleCall{op(name), args, words, block, uint32_t(size)});
  // All or nothing: a reply shorter than the whole image leaves the caller's pixels untouched.
  if (size && pixels && r.ok && r.reply.length && r.dataBytes >= size) {
    auto* out = static_cast<uint8_t*>(pixels);
    if (type == kBitmapType) unpackReplyBitmap(*ctx, uint64_t(width), uint64_t(height), format, r.data, out);
    else unpackReplyImage(*ctx, uint64_t(width), uint64_t(height), format, type, r.data, out);
  }
  // r.data may point into the block, so it is freed after the unpacking.
  if (block) LocalFree(block);
  return true;
}
}  // namespace

void glReadPixels(GLint x, GLint y, GLsizei width, GLsizei height, GLenum format, GLenum type, GLvoid* pixels) {
  ThreadRecord* t = threadRecord();
  ContextRecord* ctx = enter(t);
  if (!ctx) return;
  // A negative size travels as given (the server records the error); only the reply
  // size takes it as 0.
  uint32_t args[7] = {uint32_t(x), uint32_t(y), uint32_t(width), uint32_t(height), format, type,
                      uint32_t(ctx->packSwapBytes)};
  // Pixels are laid out by the client's pack state, so only the byte-swap flag of that state
  // travels, as the seventh word.
  imageRequest(t, ctx, "glReadPixels", args, 7, width, height, format, type, pixels);
}

void glGetTexImage(GLenum target, GLint level, GLenum format, GLenum type, GLvoid* pixels) {
  ThreadRecord* t = threadRecord();
  ContextRecord* ctx = enter(t);
  if (!ctx) return;
  // Targets other than GL_TEXTURE_2D keep height 1. Width starts at 0 so that a failed query
  // leaves an empty image.
  GLint width = 0, height = 1;
  glGetTexLevelParameteriv(target, level, GL_TEXTURE_WIDTH, &width);
  if (target == GL_TEXTURE_2D) {
    // Cleared so that a failed height query gives size 0 and not a one-row image.
    height = 0;
    glGetTexLevelParameteriv(target, level, GL_TEXTURE_HEIGHT, &height);
  }
  // A zero size, as after a failed level query, ends the call without an image request.
  if (replyImageSize(format, type, width, height) == 0) return;
  uint32_t args[5] = {target, uint32_t(level), format, type, uint32_t(ctx->packSwapBytes)};
  imageRequest(t, ctx, "glGetTexImage", args, 5, width, height, format, type, pixels);
}

}  // namespace gl
}  // namespace qxglclt
