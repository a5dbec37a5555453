// Matrix requests on the context's three stacks; the core gets the new top of the
// stack a request changed (the projection through the window transform).
#include <cmath>
#include <cstring>

#include "glrequest.h"
#include "glgroups.h"
#include "glmatrix.h"

using namespace glstate;

namespace {

using glrequest::f32;
using glrequest::f64;
using glrequest::fail;

// Carries out matrix requests on three stacks of 4x4 float matrices. They are held row by row for
// column vectors, so a translation sits in elements 3, 7 and 11, while matrices in a request come
// column by column and are transposed on the way in. A request calls flushFirst before it touches
// a stack, and when the value of the top changes, glLoadMatrixTop hands it to the core.
constexpr float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

MatrixState* state(ServerContext* ctx) { return ctx->serverOnly ? ctx->serverOnly->matrices : nullptr; }

// Modes 0x1700 to 0x1702 become stacks 0 to 2. This relies on glSelectMatrixStack, which refuses
// other modes before storing one.
uint32_t stackOf(const MatrixState* m) { return m->mode - 0x1700; }
float* top(MatrixState* m) { return m->stacks[stackOf(m)] + 16 * m->depth[stackOf(m)]; }

}  // namespace

void glLoadMatrixTop(ServerContext* ctx, uint32_t stack) {
  MatrixState* m = state(ctx);
  if (!m || !m->stacks[stack]) return;
  const float* t = m->stacks[stack] + 16 * m->depth[stack];
  // The stack keeps the plain projection; the window matrix is applied to a copy at each send, so
  // after windowMatrix changes this has to be called again for stack 1.
  if (stack == 1) {
    float wp[16];
    glMatMult4x4(ctx->windowMatrix, t, wp);
    N_SetAttr(15, wp);
  } else {
    N_SetAttr(stack == 0 ? 3 : 21, t);
  }
}

int glSelectMatrixStack(ServerContext* ctx, uint32_t mode) {
  MatrixState* m = state(ctx);
  if (!m || mode < 0x1700 || mode > 0x1702) return 0;
  m->mode = mode;
  return 1;
}

namespace {

// current := current x M, then the core gets the new top.
int multiply(ServerContext* ctx, const float* M) {
  flushFirst(ctx);
  MatrixState* m = state(ctx);
  if (!m) return 0;
  float* t = top(m);
  // The result lands on its own left factor, so glMatMult4x4 has to cope with output and first
  // input being the same array.
  glMatMult4x4(t, M, t);
  glLoadMatrixTop(ctx, stackOf(m));
  return 0;
}

void transposed(const float* columnMajor, float* rowMajor) {
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) rowMajor[4 * i + j] = columnMajor[4 * j + i];
}

int frustumOrOrtho(ServerContext* ctx, const uint8_t* command, uint16_t opcode, bool frustum) {
  flushFirst(ctx);
  double l = f64(command, 0), r = f64(command, 8), b = f64(command, 16), t = f64(command, 24);
  double n = f64(command, 32), f = f64(command, 40);
  double rl = r - l, tb = t - b, fn = f - n;
  // Each difference is a divisor below, so a zero is refused before the stack changes.
  if (rl == 0.0 || tb == 0.0 || fn == 0.0) return fail(ctx, opcode, GL_INVALID_VALUE);
  float M[16] = {};
  // With l = b = -1, r = t = 1, n = 1 and f = 3, M[10] is -2 and M[11] is -3. A point at z = -1
  // gets z -1 and w 1, one at z = -3 gets 3 and 3, so after the divide near and far land on -1 and
  // 1.
  if (frustum) {
    M[0] = float(2 * n / rl);
    M[2] = float((r + l) / rl);
    M[5] = float(2 * n / tb);
    M[6] = float((t + b) / tb);
    M[10] = float(-(f + n) / fn);
    M[11] = float(-2 * f * n / fn);
    M[14] = -1.0f;
  } else {
    M[0] = float(2 / rl);
    M[3] = float(-(r + l) / rl);
    M[5] = float(2 / tb);
    M[7] = float(-(t + b) / tb);
    M[10] = float(-2 / fn);
    M[11] = float(-(f + n) / fn);
    M[15] = 1.0f;
  }
  return multiply(ctx, M);
}

int rotate(ServerContext* ctx, float angle, float x, float y, float z) {
  float len = std::sqrt(x * x + y * y + z * z);
  if (len > 0.0f) {
    x /= len;
    y /= len;
    z /= len;
  } else {
    // A zero axis cannot be normalised; leaving it zero avoids the division.
    x = y = z = 0.0f;
  }
  // Degrees to radians: 90 about z gives s = 1 and c close to 0, so M[1] is -1, M[4] is 1 and the
  // x axis turns to y.
  float a = angle * 0.017453292f;
  float s = std::sin(a), c = std::cos(a), k = 1.0f - c;
  const float M[16] = {x * x + (1 - x * x) * c, x * y * k - z * s,       x * z * k + y * s,       0,
                       x * y * k + z * s,       y * y + (1 - y * y) * c, y * z * k - x * s,       0,
                       x * z * k - y * s,       y * z * k + x * s,       z * z + (1 - z * z) * c, 0,
                       0,                       0,                       0,                       1};
  return multiply(ctx, M);
}

int scale(ServerContext* ctx, float x, float y, float z) {
  const float M[16] = {x, 0, 0, 0, 0, y, 0, 0, 0, 0, z, 0, 0, 0, 0, 1};
  return multiply(ctx, M);
}

int translate(ServerContext* ctx, float x, float y, float z) {
  const float M[16] = {1, 0, 0, x, 0, 1, 0, y, 0, 0, 1, z, 0, 0, 0, 1};
  return multiply(ctx, M);
}

}  // namespace

int glExecFrustum(ServerContext* c, const uint8_t* m, uint32_t) { return frustumOrOrtho(c, m, 175, true); }
int glExecOrtho(ServerContext* c, const uint8_t* m, uint32_t) { return frustumOrOrtho(c, m, 182, false); }

int glExecLoadIdentity(ServerContext* ctx, const uint8_t*, uint32_t) {
  flushFirst(ctx);
  MatrixState* m = state(ctx);
  if (!m) return 0;
  std::memcpy(top(m), kIdentity, sizeof kIdentity);
  glLoadMatrixTop(ctx, stackOf(m));
  return 0;
}

int glExecLoadMatrixf(ServerContext* ctx, const uint8_t* command, uint32_t) {
  flushFirst(ctx);
  MatrixState* m = state(ctx);
  if (!m) return 0;
  // The local copy gives transposed a source apart from its target and does not depend on the
  // command's alignment.
  float body[16];
  std::memcpy(body, command + 4, sizeof body);
  transposed(body, top(m));
  glLoadMatrixTop(ctx, stackOf(m));
  return 0;
}

int glExecLoadMatrixd(ServerContext* ctx, const uint8_t* command, uint32_t) {
  flushFirst(ctx);
  MatrixState* m = state(ctx);
  if (!m) return 0;
  float body[16];
  for (uint32_t i = 0; i < 16; ++i) body[i] = float(f64(command, 8 * i));
  transposed(body, top(m));
  glLoadMatrixTop(ctx, stackOf(m));
  return 0;
}

int glExecMultMatrixf(ServerContext* ctx, const uint8_t* command, uint32_t) {
  float body[16], M[16];
  std::memcpy(body, command + 4, sizeof body);
  transposed(body, M);
  return multiply(ctx, M);
}

int glExecMultMatrixd(ServerContext* ctx, const uint8_t* command, uint32_t) {
  float body[16], M[16];
  for (uint32_t i = 0; i < 16; ++i) body[i] = float(f64(command, 8 * i));
  transposed(body, M);
  return multiply(ctx, M);
}

int glExecMatrixMode(ServerContext* ctx, const uint8_t* command, uint32_t) {
  flushFirst(ctx);
  uint32_t mode;
  std::memcpy(&mode, command + 4, 4);
  if (!glSelectMatrixStack(ctx, mode)) return fail(ctx, 179, GL_INVALID_ENUM);
  // The mode is kept twice, in the matrix state that stackOf reads and in the transform group; a
  // refused mode changes neither.
  live<TransformGroup>(ctx, 0x1000)->matrixMode = mode;
  return 0;
}

int glExecPushMatrix(ServerContext* ctx, const uint8_t*, uint32_t) {
  flushFirst(ctx);
  MatrixState* m = state(ctx);
  if (!m) return 0;
  uint32_t s = stackOf(m);
  // Depth runs from 0 to 31, which makes 32 matrices a stack.
  if (m->depth[s] >= 31) return fail(ctx, 184, GL_STACK_OVERFLOW);
  // Taken before the depth rises, since top follows the depth. Nothing is sent to the core,
  // because the copy equals the previous top.
  float* old = top(m);
  m->depth[s] += 1;
  std::memcpy(top(m), old, 64);
  return 0;
}

int glExecPopMatrix(ServerContext* ctx, const uint8_t*, uint32_t) {
  flushFirst(ctx);
  MatrixState* m = state(ctx);
  if (!m) return 0;
  uint32_t s = stackOf(m);
  // Depth 0 is the bottom matrix and cannot be popped.
  if (m->depth[s] <= 0) return fail(ctx, 183, GL_STACK_UNDERFLOW);
  m->depth[s] -= 1;
  glLoadMatrixTop(ctx, s);
  return 0;
}

int glExecRotated(ServerContext* c, const uint8_t* m, uint32_t) {
  flushFirst(c);
  return rotate(c, float(f64(m, 0)), float(f64(m, 8)), float(f64(m, 16)), float(f64(m, 24)));
}
int glExecRotatef(ServerContext* c, const uint8_t* m, uint32_t) {
  flushFirst(c);
  return rotate(c, f32(m, 0), f32(m, 4), f32(m, 8), f32(m, 12));
}
// No flushFirst here, as multiply calls it before the stack changes.
int glExecScaled(ServerContext* c, const uint8_t* m, uint32_t) {
  return scale(c, float(f64(m, 0)), float(f64(m, 8)), float(f64(m, 16)));
}
int glExecScalef(ServerContext* c, const uint8_t* m, uint32_t) { return scale(c, f32(m, 0), f32(m, 4), f32(m, 8)); }
int glExecTranslated(ServerContext* c, const uint8_t* m, uint32_t) {
  return translate(c, float(f64(m, 0)), float(f64(m, 8)), float(f64(m, 16)));
}
int glExecTranslatef(ServerContext* c, const uint8_t* m, uint32_t) {
  return translate(c, f32(m, 0), f32(m, 4), f32(m, 8));
}
