// The encoders' common steps and Begin/End. Without a vertex ring every glEnd is
// sent at once, so a deferred End never outlives the call that made it.
#include "qxglclt.h"

namespace qxglclt {

uint8_t* reserveRender(ThreadRecord* t, uint32_t bytes) {
  if (!t || !t->half || !t->context) return nullptr;
  GLHalfHeader& h = header(t->half);
  uint32_t offset = h.writeOffset;
  h.writeOffset = offset + bytes;
  if (h.writeOffset > h.limit) return swapRequestBuffer(t, offset);
  return t->half + offset;
}

namespace {
void writeSmall(ThreadRecord* t, uint16_t opcode, const uint32_t* body, uint32_t words) {
  uint32_t bytes = 4 + 4 * words;
  uint8_t* at = reserveRender(t, bytes);
  if (!at) return;
  putHeader(at, bytes, opcode);
  if (words) std::memcpy(at + 4, body, 4 * words);
}
constexpr uint16_t kBegin = apiEntry("glBegin")->opcode;
constexpr uint16_t kEnd = apiEntry("glEnd")->opcode;
}  // namespace

void endPendingPrimitive(ThreadRecord* t) {
  if (!t || !t->batch || !t->batch->pendingEnd) return;
  StripBatch& b = *t->batch;
  b.listing = 0;
  b.pendingEnd = 0;
  b.pairsMerged = 0;
  writeSmall(t, kEnd, nullptr, 0);
}

void sendBegin(ThreadRecord* t, uint32_t mode) {
  endPendingPrimitive(t);
  ContextRecord* ctx = t->context;
  if (ctx->ringPrimitiveOpen) {
    recordError(ctx, kGlInvalidOperation);
    return;
  }
  if (!ctx->compilingList && !ctx->ringSetUp) initPrimitiveBuffer(ctx);
  writeSmall(t, kBegin, &mode, 1);
}

namespace gl {

void glBegin(uint32_t mode) {
  ThreadRecord* t = threadRecord();
  if (!t || !t->batch || !t->context || !t->half) return;
  StripBatch& b = *t->batch;
  if (t->context->ringPrimitiveOpen) {  // checked before anything changes
    recordError(t->context, kGlInvalidOperation);
    return;
  }
  b.firstVertexPending = 1;
  if (b.pendingEnd) {
    if (mode == b.mode) {
      b.pendingEnd = 0;
      return;
    }
    endPendingPrimitive(t);
  }
  b.mode = mode;
  b.vertexCount = 0;
  ContextRecord* ctx = t->context;
  if (!ctx->compilingList && mode <= kGlPolygon) ctx->insidePrimitive = 1;
  // Fans and polygons are sent as they are until their collection is built; a
  // mode above GL_POLYGON goes to the server, which records GL_INVALID_ENUM.
  sendBegin(t, mode);
}

void glEnd() {
  ThreadRecord* t = threadRecord();
  if (!t || !t->batch || !t->context || !t->half) return;
  StripBatch& b = *t->batch;
  b.pairsMerged += 1;
  b.pendingEnd = 1;
  t->context->insidePrimitive = 0;
  endPendingPrimitive(t);
  b.vertexCount = 0;
}

}  // namespace gl
}  // namespace qxglclt
