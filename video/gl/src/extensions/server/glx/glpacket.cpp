// Packet buffers: allocation, the lists' vectors of them, submission and retirement.
#include "glpacket.h"

#include <cstring>

#include "glserver.h"

// Takes packet buffers from allocation to release. An immediate buffer waits in the context's
// retire list and is freed once its fence is done; a list buffer is recorded into a display list,
// whose vector frees it with the rest. The pending buffer can be named by both the context and the
// open capture, so the code here clears both pointers before it frees that buffer or hands it to a
// list.
PacketBuffer* glAllocPacket(uint32_t kind) {
  auto* b = static_cast<PacketBuffer*>(GLalloc(sizeof(PacketBuffer)));
  if (!b) return nullptr;
  b->used = 0;
  b->kind = kind;
  b->fence = 0;
  b->spare = 0;
  b->link = nullptr;
  return b;
}

uint32_t glLinkPacket(PacketVector* vector, PacketBuffer* buffer, uint32_t* index) {
  if (vector->count == vector->capacity) {
    uint64_t grown = vector->capacity ? uint64_t(vector->capacity) * 2 : 4;
    if (grown > 0x10000000u) return kCaptureNoMemory;
    // The old array is freed only after the new one is filled, so a failed allocation leaves the
    // vector as it was. Capacity goes 4, 8, 16 and so on.
    auto* items = static_cast<PacketBuffer**>(GLalloc(int64_t(grown * sizeof(PacketBuffer*))));
    if (!items) return kCaptureNoMemory;
    if (vector->count) std::memcpy(items, vector->items, vector->count * sizeof(PacketBuffer*));
    GLfree(vector->items);
    vector->items = items;
    vector->capacity = uint32_t(grown);
  }
  if (index) *index = vector->count;
  vector->items[vector->count++] = buffer;
  return 0;
}

PacketBuffer* glPacketAt(const PacketVector* vector, uint32_t index) {
  return index < vector->count ? vector->items[index] : nullptr;
}

void glFreePacketVector(PacketVector* vector) {
  for (uint32_t i = 0; i < vector->count; ++i) GLfree(vector->items[i]);
  GLfree(vector->items);
  *vector = PacketVector{};
}

int glSubmitPacket(ServerContext* ctx, PacketBuffer* buffer) {
  // A context bound to a window in a depth it has no format for draws nothing, as an
  // unbound one.
  if (ctx->drawable && !ctx->visual) {
    buffer->fence = 0;
    return 0;
  }
  if (ctx->dirty) glValidateDrawable(ctx);
  // used counts bytes: 40 make 10 words. An empty buffer is not passed to the core and gets fence
  // 0.
  uint32_t words = buffer->used / 4;
  int fence = words ? N_ExecutePackets(buffer->words, int(words)) : 0;
  buffer->fence = fence;
  return fence;
}

void glFreePacket(ServerContext*, PacketBuffer* buffer) {
  if (buffer && buffer->kind == kPacketImmediate) GLfree(buffer);
}

void glRetireDonePackets(ServerContext* ctx) {
  // Stops at the first fence not done, so buffers are released in the order glQueuePacket appended
  // them.
  while (ctx->retireList && N_PacketsDone(ctx->retireList->fence)) {
    PacketBuffer* done = ctx->retireList;
    ctx->retireList = done->link;
    glFreePacket(ctx, done);
  }
}

void glQueuePacket(ServerContext* ctx, PacketBuffer* buffer) {
  glRetireDonePackets(ctx);
  buffer->link = nullptr;
  PacketBuffer** tail = &ctx->retireList;
  while (*tail) tail = &(*tail)->link;
  *tail = buffer;
}

// Polls until the list is empty, so it returns only when all queued fences are done.
int glRetirePackets(ServerContext* ctx) {
  while (ctx->retireList) glRetireDonePackets(ctx);
  return 0;
}

void glDiscardPackets(ServerContext* ctx) {
  // A pending kind-2 buffer is not in its list yet: it goes too.
  if (ctx->capture) ctx->capture->packets = nullptr;
  GLfree(ctx->pendingPackets);
  ctx->pendingPackets = nullptr;
  while (PacketBuffer* b = ctx->retireList) {
    ctx->retireList = b->link;
    GLfree(b);
  }
}

void glDropHalfOpen(ServerContext* ctx) {
  // The capture is dropped first, while the buffer in which it closes its packet still exists.
  glDropCapture(ctx->capture);
  PacketBuffer* b = ctx->pendingPackets;
  if (b && b->kind == kPacketList) {
    if (ctx->capture && ctx->capture->packets == b) ctx->capture->packets = nullptr;
    ctx->pendingPackets = nullptr;
    GLfree(b);
  }
  glDropOpenList(ctx);
  ctx->insideBegin = 0;
  ctx->listMode = 0;
  ctx->currentVector = gDispatch.render;
}

int glFlushPacket(ServerContext* ctx) {
  PacketBuffer* b = ctx->pendingPackets;
  if (!b || ctx->insideBegin) return 0;
  // While a list is compiled and executed, its primitive waits in a kind-2 buffer:
  // reads and Finish must see it drawn.
  if (b->kind == kPacketList) return (ctx->listMode & 2) ? glCompilePacket(ctx) : 0;
  return flushPendingPrimitive(ctx);
}

int glCompilePacket(ServerContext* ctx) {
  PacketBuffer* b = ctx->pendingPackets;
  if (!b || ctx->listMode == 0 || !ctx->compiling) return 0;
  if (ctx->capture && ctx->capture->packets == b) ctx->capture->packets = nullptr;
  ctx->pendingPackets = nullptr;
  // On failure the buffer is still this function's to free; on success the list owns it, so
  // running it below must not release it.
  if (int r = glRecordPacket(ctx, b)) {
    GLfree(b);
    return r;
  }
  if (ctx->listMode & 2) glSubmitPacket(ctx, b);
  return 0;
}
