// Request execution: the client half is copied into the context, checked there and
// executed from the copy; results go back through the copy service.
#include <cstring>

#include "ddi/engmem.h"
#include "glpixels.h"
#include "glserver.h"

using glproto::GLHalfHeader;
using glproto::GLReply;

namespace {

GLHalfHeader& headerOf(ServerContext* ctx) { return *reinterpret_cast<GLHalfHeader*>(ctx->half); }

// The copy through memcpy lets callers read a word at any alignment; the bytes are taken in the
// host's order.
uint32_t load32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

float loadFloat(const uint8_t* p) {
  float v;
  std::memcpy(&v, p, 4);
  return v;
}

// The in-Begin fast path: attribute and vertex commands straight into the capture's
// vertex buffer.
bool fastPath(ServerContext* ctx, uint16_t opcode, const uint8_t* body) {
  // Without an open capture every opcode is declined and the caller goes through the handler
  // table. The body length is not known here, so callers must already have made sure that the
  // floats an opcode needs are present.
  PrimitiveCapture* cap = ctx->capture;
  if (!cap) return false;
  NVertexBuffer* vb = cap->vertexBuffer;
  auto f = [&](int i) { return loadFloat(body + 4 * i); };
  switch (opcode) {
    case 8: N_VtxColor3(vb, f(0), f(1), f(2)); return true;
    case 16: N_VtxColor4(vb, f(0), f(1), f(2), f(3)); return true;
    case 25: N_VtxIndex(vb, f(0)); return true;
    case 30: N_VtxNormal(vb, f(0), f(1), f(2)); return true;
    // Missing coordinates take the GL defaults: s alone becomes (s, 0, 0, 1), and s, t becomes (s,
    // t, 0, 1).
    case 50: N_VtxTexCoord(vb, f(0), 0.0f, 0.0f, 1.0f); return true;
    case 54: N_VtxTexCoord(vb, f(0), f(1), 0.0f, 1.0f); return true;
    case 58: N_VtxTexCoord(vb, f(0), f(1), f(2), 1.0f); return true;
    case 62: N_VtxTexCoord(vb, f(0), f(1), f(2), f(3)); return true;
    // A vertex goes two ways: into the vertex buffer, whose result is kept as the split flag, and
    // then to the capture as a position. The flag is stored first, so glCaptureVertex runs with
    // the value for this vertex. A two-component vertex is captured with z = 0; the w of a
    // four-component one reaches only the vertex buffer.
    case 66:
      cap->splitFlag = N_VtxVertex2(vb, f(0), f(1));
      glCaptureVertex(cap, f(0), f(1), 0.0f);
      return true;
    case 70:
      cap->splitFlag = N_VtxVertex3(vb, f(0), f(1), f(2));
      glCaptureVertex(cap, f(0), f(1), f(2));
      return true;
    case 74:
      cap->splitFlag = N_VtxVertex4(vb, f(0), f(1), f(2), f(3));
      glCaptureVertex(cap, f(0), f(1), f(2));
      return true;
    default: return false;
  }
}

void verbose(const char* request, const char* what) {
  if (gGlVerbose) glDebugPrint("GL error: %s : %s\n", request, what);
}

}  // namespace

// Takes the client half in two copies: the header alone to learn its limit, then the whole span.
// *writable is false only when the header could not be read, and callers then give up without
// writing an error word. Any other failure returns an error with *writable true.
uint32_t glTakeHalf(ServerContext* ctx, bool* writable) {
  GLHalfHeader first{};
  // Cleared for each request, so giveBack never returns the data length of an earlier one.
  ctx->replyDataBytes = 0;
  *writable = glCopyFromUser(&first, ctx->requestBuffer, sizeof first) != 0;
  if (!*writable) return glproto::kErrorBadParameter;
  // The limit is bounded before halfSpan turns it into a copy length, since that many bytes land
  // in the fixed-size ctx->half.
  if (first.limit > glproto::kMaxLimit) return glproto::kErrorBadParameter;
  uint32_t span = glproto::halfSpan(first.limit);
  if (!glCopyFromUser(ctx->half, ctx->requestBuffer, span)) return glproto::kErrorBadParameter;
  // The header was copied a second time with the span, so its fields may differ from those in
  // first. From here on only this copy counts.
  const GLHalfHeader& h = headerOf(ctx);
  // Only the copy is checked and run; the client may rewrite its half meanwhile.
  bool aligned = (h.limit | h.dataStart | h.writeOffset) % 4 == 0;
  // Establishes header size <= dataStart <= writeOffset <= limit <= first.limit. Later code
  // subtracts these offsets unsigned without checking again, and the last comparison keeps a limit
  // that grew between the two copies from reaching past the bytes really copied.
  if (!aligned || h.dataStart < glproto::kHalfHeaderBytes || h.dataStart > h.writeOffset ||
      h.writeOffset > h.limit || h.limit > first.limit)
    return glproto::kErrorBadParameter;
  // Whatever lies behind the written commands, including leftovers of an earlier request, becomes
  // zero, so a read beyond writeOffset within the half finds no stale data.
  std::memset(ctx->half + h.writeOffset, 0, sizeof ctx->half - h.writeOffset);
  return 0;
}

// The error word, reply, placement and in-half reply data back into the client half.
static void giveBack(ServerContext* ctx, bool single) {
  // For render requests only the error word returns; single requests add the reply and, if
  // glSendReply put data into the half, that data too. The data sits at dataStart, where the
  // request itself was.
  const GLHalfHeader& h = headerOf(ctx);
  uint64_t base = ctx->requestBuffer;
  glCopyToUser(base + offsetof(GLHalfHeader, error), &h.error, 4);
  if (!single) return;
  // The 4 extra bytes carry the placement word along with the reply, so the two must stay adjacent
  // in GLHalfHeader.
  glCopyToUser(base + offsetof(GLHalfHeader, reply), &h.reply, sizeof h.reply + 4);
  if (ctx->replyDataBytes) glCopyToUser(base + h.dataStart, ctx->half + h.dataStart, ctx->replyDataBytes);
}

// Writes an error word into the client half without a usable copy.
static void giveError(ServerContext* ctx, uint32_t error) {
  glCopyToUser(ctx->requestBuffer + offsetof(GLHalfHeader, error), &error, 4);
}

static int execCommands(ServerContext* ctx, const uint8_t* commands, uint32_t length);

// Returns 0 only when the client half could not be read at all; every other outcome, a rejected
// half included, returns 1.
int glRenderEscape(ServerContext* ctx) {
  bool writable = false;
  uint32_t e = glTakeHalf(ctx, &writable);
  if (!writable) return 0;
  if (e) {
    giveError(ctx, e);
    return 1;
  }
  const GLHalfHeader& h = headerOf(ctx);
  glExecRender(ctx, ctx->half + h.dataStart, h.writeOffset - h.dataStart);
  return 1;
}

// The tag check comes before the drawable is touched. The buffers are then locked once around the
// whole batch, not per command, and unlocked on the error results of execCommands as well.
int glExecRender(ServerContext* ctx, const uint8_t* commands, uint32_t length) {
  int r = glCheckContextTag(ctx);
  if (r) return r;
  DrawableBuffers* set = ctx->drawable->buffers;
  kBufferProcs.lock(set);
  r = execCommands(ctx, commands, length);
  kBufferProcs.unlock(set);
  return r;
}

// Walks the packed commands, each a 16-bit length that includes its 4-byte header, a 16-bit opcode
// and the body. A malformed command ends the walk with 6 or 16, but those before it have already
// run.
static int execCommands(ServerContext* ctx, const uint8_t* commands, uint32_t length) {
  uint32_t remaining = length;
  const uint8_t* p = commands;
  while (remaining > 0) {
    // With fewer than 4 bytes left no header is read; the length stays 0 and the next test stops
    // the loop.
    uint32_t len = remaining >= 4 ? uint32_t(p[0] | p[1] << 8) : 0;
    uint16_t opcode = remaining >= 4 ? uint16_t(p[2] | p[3] << 8) : 0;
    // A length below 4 has to stop here: 0 would never advance, and len - 4 below would wrap. With
    // 12 bytes remaining, lengths 4, 8 and 12 pass, while 10 and 16 do not.
    if (len < 4 || len % 4 || len > remaining) break;
    if (opcode >= glproto::kRenderOpcodes) {
      verbose("X_GLXRender", "GLXBadRenderRequest");
      return 6;
    }
    // This minimum is what allows fastPath and the handlers to read their fixed arguments without
    // checking the length first.
    if (len - 4 < glproto::renderMinBody(opcode)) break;
    // The vector is read again for each command, so a handler that switches it takes effect from
    // the next command of the same batch.
    if (ctx->currentVector != gDispatch.inPrim || !fastPath(ctx, opcode, p + 4))
      ctx->currentVector[opcode](ctx, p, len - 4);
    remaining -= len;
    p += len;
  }
  if (remaining == 0) return 0;
  verbose("X_GLXRender", "BadLength");
  return 16;
}

// Runs or records one command whose inline part is in the half and whose remaining T bytes lie at
// a separate client address. Both parts are joined into one block first, so handlers see a
// contiguous body.
int glRenderLargeEscape(ServerContext* ctx) {
  bool writable = false;
  uint32_t e = glTakeHalf(ctx, &writable);
  if (!writable) return 0;
  if (e) {
    giveError(ctx, e);
    return 1;
  }
  GLHalfHeader& h = headerOf(ctx);
  int tag = glCheckContextTag(ctx);
  if (tag) {
    h.error = uint32_t(tag);
    giveBack(ctx, false);
    return 1;
  }
  const uint8_t* command = ctx->half + h.dataStart;
  uint64_t room = h.writeOffset - h.dataStart;
  // L counts the 8-byte header of length and opcode words plus the inline body; it is widened to
  // 64 bits for the sums with T below.
  uint64_t L = room >= 8 ? load32(command) : 0;
  uint32_t opcode = room >= 8 ? load32(command + 4) : 0;
  uint64_t T = h.outOfLineSize;
  uint64_t tail = glproto::outOfLineAddress(h);
  uint32_t error = 0;
  // The order matters: L >= 8 is settled before L - 8 is computed, and T is bounded before it is
  // added. The opcode is also limited here because it indexes the handler table directly.
  if (L < 8 || L > room || opcode >= glproto::kRenderOpcodes || (T && !tail))
    error = glproto::kErrorBadParameter;
  else if (T > glproto::kLargeCommandLimit)
    error = glproto::kErrorNoMemory;
  else if (L - 8 + T < glproto::renderMinBody(opcode))
    error = glproto::kErrorBadParameter;
  if (error) {
    h.error = error;
    giveBack(ctx, false);
    return 1;
  }
  // Inside a captured primitive a large command goes where its inline form goes.
  if (ctx->listMode == 0 || ctx->currentVector != gDispatch.compile) {
    // The block drops the length word, which puts the body at offset 4 as in a small command. With
    // L = 16 and T = 100 it has 112 bytes: 12 inline, then the tail at offset 12, and the handler
    // is given a body of 108.
    auto* block = static_cast<uint8_t*>(GLalloc(int64_t(L - 4 + T)));
    if (!block) {
      error = glproto::kErrorNoMemory;
    } else {
      std::memcpy(block, command + 4, L - 4);
      if (T && !glCopyFromUser(block + L - 4, tail, T)) {
        error = glproto::kErrorBadParameter;
      } else {
        // The lock is taken only once the client's bytes are in the block, so no user copy happens
        // while the buffers are held.
        kBufferProcs.lock(ctx->drawable->buffers);
        ctx->currentVector[opcode](ctx, block, uint32_t(L - 8 + T));
        kBufferProcs.unlock(ctx->drawable->buffers);
      }
      GLfree(block);
    }
  } else {
    // A recorded command keeps both header words, so its data is L + T bytes: opcode at offset 4,
    // body at 8, tail at L.
    auto* record = static_cast<ListChunk*>(GLalloc(sizeof(ListChunk)));
    auto* data = record ? static_cast<uint8_t*>(GLalloc(int64_t(L + T))) : nullptr;
    if (!data) {
      GLfree(record);
      error = glproto::kErrorNoMemory;
      // Marking the list makes later appends to it fail too, so it cannot go on with this command
      // silently absent.
      if (ctx->compiling) ctx->compiling->outOfMemory = 1;
    } else {
      *record = ListChunk{uint32_t(L + T), uint32_t(L + T), 1, {0, 0}, data, nullptr};
      std::memcpy(data, command, L);
      if (T && !glCopyFromUser(data + L, tail, T)) {
        GLfree(data);
        GLfree(record);
        error = glproto::kErrorBadParameter;
      } else {
        // A record still parked here was not claimed by glCompileLargeOp, which leaves it in place
        // when it returns 1; it is released before the new one takes the slot.
        GLfree(ctx->largeRecord ? ctx->largeRecord->data : nullptr);
        GLfree(ctx->largeRecord);
        ctx->largeRecord = record;
        kBufferProcs.lock(ctx->drawable->buffers);
        glCompileLargeOp(ctx);
        kBufferProcs.unlock(ctx->drawable->buffers);
      }
    }
  }
  if (error) h.error = error;
  giveBack(ctx, false);
  return 1;
}

int glSingleEscape(ServerContext* ctx) {
  bool writable = false;
  uint32_t e = glTakeHalf(ctx, &writable);
  if (!writable) return 0;
  GLHalfHeader& h = headerOf(ctx);
  if (!e) {
    // Reply and placement start at zero, so a handler that sends no reply returns an empty one,
    // not the bytes the client had there.
    h.reply = GLReply{};
    h.placement = 0;
    uint32_t room = h.writeOffset - h.dataStart;
    uint8_t* request = ctx->half + h.dataStart;
    const glproto::OpInfo* info = room >= 8 ? glproto::singleOp(request[1]) : nullptr;
    // The minimum body is counted behind the 8-byte request header, and room < 8 is tested first
    // so that room - 8 cannot wrap.
    if (room < 8 || (info && room - 8 < info->minBody)) {
      e = glproto::kErrorBadParameter;
    } else {
      // The word at offset 4 is replaced by this context's own handle, so handlers do not see the
      // value the client put there.
      std::memcpy(request + 4, &ctx->handle, 4);
      gDispatch.single[request[1]](ctx, request, room - 8);
    }
  }
  if (e) {
    giveError(ctx, e);
    return 1;
  }
  giveBack(ctx, true);
  return 1;
}

// Stores the reply in the context's copy; giveBack later carries it to the client. Data that fits
// goes into the half at dataStart with placement 0, otherwise straight to the client's out-of-line
// buffer with placement 1. The in-half form overwrites the request, so a handler must read its
// arguments before calling this.
int glSendReply(ServerContext* ctx, const GLReply* reply, uint32_t replyBytes, const void* data, uint32_t dataBytes) {
  GLHalfHeader& h = headerOf(ctx);
  if (replyBytes > sizeof(GLReply)) {
    h.error = glproto::kErrorBadParameter;
    return 1;
  }
  h.reply = GLReply{};
  std::memcpy(&h.reply, reply, replyBytes);
  h.placement = 0;
  if (!data || dataBytes == 0) return 1;
  if (uint64_t(h.dataStart) + dataBytes <= glproto::halfSpan(h.limit)) {
    std::memcpy(ctx->half + h.dataStart, data, dataBytes);
    ctx->replyDataBytes = dataBytes;
    return 1;
  }
  // The client's announced size is the upper bound; larger data is not cut short but answered with
  // an error.
  if (dataBytes > h.outOfLineSize || !glCopyToUser(glproto::outOfLineAddress(h), data, dataBytes))
    h.error = glproto::kErrorBadParameter;
  h.placement = 1;
  return 1;
}

// ---- Display-list recording -----------------------------------------------------------
namespace {

// Gives back the unused end of a chunk that will take no more records: one of 1024 bytes with 600
// used shrinks to 600. Only the data may move; the ListChunk stays put, so list->tail and next
// pointers remain valid.
void trim(ListChunk* chunk) {
  if (chunk->capacity <= chunk->used) return;
  void* smaller = EngReallocMem(chunk->data, chunk->used);
  chunk->data = static_cast<uint8_t*>(smaller);
  chunk->capacity = chunk->used;
}

ListChunk* newChunk(uint32_t bytes) {
  auto* c = static_cast<ListChunk*>(GLalloc(sizeof(ListChunk)));
  if (!c) return nullptr;
  *c = ListChunk{};
  c->data = static_cast<uint8_t*>(GLalloc(bytes));
  if (!c->data) {
    GLfree(c);
    return nullptr;
  }
  c->capacity = bytes;
  return c;
}

// The request handlers for commands outside or inside Begin while executing.
RenderHandler* executeVector(ServerContext* ctx) { return ctx->insideBegin ? gDispatch.inPrim : gDispatch.render; }

// Opcodes from 1024 up are the server's own records and packet forms; a client may
// not place them in a list.
bool isServerOnly(uint32_t opcode) { return opcode >= 1024; }

}  // namespace

// Copies a record of L bytes to the end of the list, so the caller keeps its own buffer. tail
// holds the address of the pointer to the last chunk, either list->chunks or the previous chunk's
// next, and is null while the list is empty.
int glAppendListRecord(ServerContext* ctx, const uint8_t* record, uint32_t L) {
  DisplayList* list = ctx->compiling;
  // A list that ran out of heap records nothing more: EndList drops it.
  if (list->outOfMemory) return 11;
  ListChunk* last = list->tail ? *list->tail : nullptr;
  // A large chunk holds a single command and is never extended. The comparison is >=, so with 1000
  // bytes used a 24-byte record already opens a new chunk, while one of 20 still fits.
  if (!last || last->large || last->used + L >= last->capacity) {
    // A record over 1024 bytes gets a chunk of exactly its size, which it fills; the next record
    // then starts another.
    ListChunk* fresh = newChunk(L > 1024 ? L : 1024);
    if (!fresh) {
      list->outOfMemory = 1;
      return 11;
    }
    if (last) {
      trim(last);
      last->next = fresh;
      list->tail = &last->next;
    } else {
      list->chunks = fresh;
      list->tail = &list->chunks;
    }
    last = fresh;
  }
  std::memcpy(last->data + last->used, record, L);
  last->used += L;
  return 0;
}

void glExecuteCompiled(ServerContext* ctx, RenderHandler* vector, uint32_t opcode, const uint8_t* command,
                       uint32_t bodyBytes) {
  // With list mode 0 and the executing vector a called list runs once, unrecorded.
  uint32_t mode = ctx->listMode;
  // The vector is put back afterwards even if the handler changed it, so recording continues after
  // a Begin. That is why callers choose the vector for each command from insideBegin.
  RenderHandler* current = ctx->currentVector;
  ctx->listMode = 0;
  ctx->currentVector = vector;
  vector[opcode](ctx, command, bodyBytes);
  // Outside Begin nothing stays pending after the call, so executed packets do not mix with those
  // the list gathers.
  if (ctx->pendingPackets && !ctx->insideBegin) glFlushPacket(ctx);
  ctx->listMode = mode;
  ctx->currentVector = current;
}

// Records one small command and, in compile-and-execute mode (bit 2 of listMode), runs it as well.
// Recording comes first; if it fails the command is not executed either.
int glCompileRenderOp(ServerContext* ctx, const uint8_t* command, uint32_t) {
  if (ctx->listMode == 0 || !ctx->compiling) return 1;
  uint32_t L = uint32_t(command[0] | command[1] << 8);
  uint32_t opcode = uint32_t(command[2] | command[3] << 8);
  if (isServerOnly(opcode)) {
    glSetError(ctx, glRenderOpName(opcode), GL_INVALID_OPERATION);
    return 10;
  }
  if (glNeverListed(opcode, command + 4, L - 4)) return 0;
  // Packets gathered so far belong before this command, so they are written to the list first.
  if (ctx->pendingPackets) glCompilePacket(ctx);
  if (glAppendListRecord(ctx, command, L)) {
    glSetError(ctx, glRenderOpName(opcode), GL_OUT_OF_MEMORY);
    return 11;
  }
  // A fallback primitive is executed once, at its End.
  if ((ctx->listMode & 2) && !(ctx->listMode & 4)) glExecuteCompiled(ctx, executeVector(ctx), opcode, command, L - 4);
  return 0;
}

// Takes over ctx->largeRecord: it either becomes a chunk of the list without being copied, or is
// freed on the way out. Only the early return of 1 leaves it with the context.
int glCompileLargeOp(ServerContext* ctx) {
  ListChunk* record = ctx->largeRecord;
  if (ctx->listMode == 0 || !ctx->compiling || !record) return 1;
  uint32_t opcode = load32(record->data + 4);
  // Detached before anything else, so the context holds no second pointer to a record that is
  // about to be freed or owned by the list.
  ctx->largeRecord = nullptr;
  if (glNeverListed(opcode, record->data + 8, record->used - 8)) {
    GLfree(record->data);
    GLfree(record);
    return 0;
  }
  if (isServerOnly(opcode)) {
    GLfree(record->data);
    GLfree(record);
    glSetError(ctx, glRenderOpName(opcode), GL_INVALID_OPERATION);
    return 10;
  }
  // The pending packet buffer comes first in the list.
  if (ctx->pendingPackets) glCompilePacket(ctx);
  DisplayList* list = ctx->compiling;
  if (list->outOfMemory) {
    GLfree(record->data);
    GLfree(record);
    glSetError(ctx, glRenderOpName(opcode), GL_OUT_OF_MEMORY);
    return 11;
  }
  ListChunk* last = list->tail ? *list->tail : nullptr;
  if (!last) {
    list->chunks = record;
    list->tail = &list->chunks;
  } else {
    // The former last chunk takes no more records once a large one follows, so its spare room is
    // released.
    trim(last);
    last->next = record;
    list->tail = &last->next;
  }
  // The pointer skips the length word, so the body is at offset 4 as handlers expect; used - 8
  // leaves out both header words.
  if ((ctx->listMode & 2) && !(ctx->listMode & 4))
    glExecuteCompiled(ctx, executeVector(ctx), opcode, record->data + 4, record->used - 8);
  return 0;
}

// Sends a single command the way execCommands does, but without its length and opcode checks; the
// caller must pass a known opcode and a complete body.
int glDispatchCommand(ServerContext* ctx, const uint8_t* command, uint32_t bodyBytes) {
  uint16_t opcode = uint16_t(command[2] | command[3] << 8);
  if (ctx->currentVector == gDispatch.inPrim && fastPath(ctx, opcode, command + 4)) return 0;
  return ctx->currentVector[opcode](ctx, command, bodyBytes);
}

// ---- Flush, Finish, feedback and selection -------------------------------------------------
int glFinishContext(ServerContext* ctx) {
  glFlushPacket(ctx);
  glRetirePackets(ctx);
  N_FlushQueue();
  return 0;
}

// Unlike Finish, this sends no reply and does not wait for the board.
int glExecFlush(ServerContext* ctx, const uint8_t*, uint32_t) {
  int r = glCheckContextTag(ctx);
  if (r) return r;
  if (ctx->insideBegin) {
    glSetError(ctx, glRequestName(142), GL_INVALID_OPERATION);
    return 10;
  }
  if (ctx->pendingPackets) glFlushPacket(ctx);
  glFinishContext(ctx);
  return 0;
}

int glExecFinish(ServerContext* ctx, const uint8_t*, uint32_t) {
  int r = glCheckContextTag(ctx);
  if (r) return r;
  if (ctx->insideBegin) {
    glSetError(ctx, glRequestName(108), GL_INVALID_OPERATION);
    return 10;
  }
  glFinishContext(ctx);
  // Finish answers once the board has drawn everything: what the queue holds is handed
  // over and the board's idle awaited.
  if (void* q = nQueueServices.queue) nQueueServices.flushAndWait(q, nQueueServices.writePointer(q));
  GLReply reply{};
  reply.type = 1;
  glSendReply(ctx, &reply, sizeof reply, nullptr, 0);
  return 0;
}

namespace {

// (Re)sizes a feedback or select buffer to size words; false on failure, when the
// size is not representable too.
bool sizeBuffer(uint32_t** buffer, int32_t size) {
  // Computed in 64 bits: the largest size, 2147483647 words, is over 8 GB and would wrap in 32.
  int64_t bytes = int64_t(size) * 4;
  if (!*buffer) {
    *buffer = static_cast<uint32_t*>(GLalloc(bytes));
    return *buffer != nullptr;
  }
  // The allocation's size is read from the heap header just in front of the block. An unchanged
  // size must return here, because below an unmoved pointer counts as failure.
  if (uint64_t(bytes) == reinterpret_cast<GLHeapHeader*>(*buffer)[-1].size) return true;
  void* old = *buffer;
  *buffer = static_cast<uint32_t*>(EngReallocMem(old, bytes));
  return *buffer != old;
}

}  // namespace

// Checks run before any state changes, so a rejected request leaves the old buffer, size and type
// in force.
int glExecFeedbackBuffer(ServerContext* ctx, const uint8_t* request, uint32_t) {
  int r = glCheckContextTag(ctx);
  if (r) return r;
  const char* name = glRequestName(105);
  int32_t size = int32_t(load32(request + 8));
  uint32_t type = load32(request + 12);
  if (ctx->insideBegin) return glSetError(ctx, name, GL_INVALID_OPERATION), 10;
  if (type < 0x600 || type > 0x604) return glSetError(ctx, name, GL_INVALID_ENUM), 2;
  if (size < 0) return glSetError(ctx, name, GL_INVALID_VALUE), 2;
  // While feedback is active the buffer's address has been handed to N_BeginFeedback, so it must
  // not be moved or resized.
  if (ctx->renderMode == GL_FEEDBACK) return glSetError(ctx, name, GL_INVALID_OPERATION), 10;
  glFlushPacket(ctx);
  if (!sizeBuffer(&ctx->feedbackBuffer, size)) {
    // With the size at 0 no later code relies on room that could not be had.
    ctx->feedbackSize = 0;
    return glSetError(ctx, name, GL_OUT_OF_MEMORY), 11;
  }
  ctx->feedbackSize = size;
  ctx->feedbackType = type;
  return 0;
}

int glExecSelectBuffer(ServerContext* ctx, const uint8_t* request, uint32_t) {
  int r = glCheckContextTag(ctx);
  if (r) return r;
  const char* name = glRequestName(106);
  int32_t size = int32_t(load32(request + 8));
  if (size < 0) return glSetError(ctx, name, GL_INVALID_VALUE), 2;
  // In select mode glSelectHitCallback writes into this buffer, so it has to stay where it is
  // until the mode is left.
  if (ctx->insideBegin || ctx->renderMode == GL_SELECT) return glSetError(ctx, name, GL_INVALID_OPERATION), 10;
  glFlushPacket(ctx);
  if (!sizeBuffer(&ctx->selectBuffer, size)) {
    ctx->selectSize = 0;
    return glSetError(ctx, name, GL_OUT_OF_MEMORY), 11;
  }
  ctx->selectSize = size;
  return 0;
}

static int32_t feedbackCount() {
  int32_t n = 0;
  N_EndFeedback(&n);
  return n;
}

// A negative count tells the client that the buffer overflowed: 3 hits with overflow are returned
// as -3.
static int32_t selectHitCount(ServerContext* ctx) { return ctx->selectOverflow ? -ctx->selectHits : ctx->selectHits; }

static int enterSelectMode(ServerContext* ctx) {
  if (!ctx->selectBuffer) return glSetError(ctx, glRequestName(107), GL_INVALID_OPERATION), 10;
  // Hits and write position restart from zero, so the results of a previous selection must already
  // have been sent.
  ctx->selectOverflow = ctx->selectHits = ctx->selectWrite = 0;
  N_InitNames();
  N_SetAttrWord(34, 1);
  N_SetSelectCallback(glSelectHitCallback, ctx);
  return 0;
}

int glExecRenderMode(ServerContext* ctx, const uint8_t* request, uint32_t) {
  int r = glCheckContextTag(ctx);
  if (r) return r;
  if (ctx->insideBegin) return glSetError(ctx, glRequestName(107), GL_INVALID_OPERATION), 10;
  glFlushPacket(ctx);
  // Read before any reply is sent, since reply data may overwrite the request in the half.
  uint32_t mode = load32(request + 8);
  GLReply reply{};
  reply.type = 1;
  reply.value[0] = ctx->renderMode;
  uint32_t error = 0;
  // Entering feedback or selection needs its buffer beforehand. On failure the current mode goes
  // on undisturbed: its results are not collected, and the reply names the old mode.
  if (mode == GL_FEEDBACK && !ctx->feedbackBuffer) error = GL_INVALID_OPERATION;
  else if (mode == GL_SELECT && !ctx->selectBuffer) error = GL_INVALID_OPERATION;
  else if (mode != GL_RENDER && mode != GL_FEEDBACK && mode != GL_SELECT) error = GL_INVALID_ENUM;
  if (error) {
    // As in GL, the first error stays until it is fetched; later ones do not replace it.
    if (ctx->firstError == 0) ctx->firstError = error;
    glSendReply(ctx, &reply, sizeof reply, nullptr, 0);
    return 0;
  }
  reply.value[0] = mode;
  if (ctx->renderMode == GL_RENDER) {
    glSendReply(ctx, &reply, sizeof reply, nullptr, 0);
  } else if (ctx->renderMode == GL_FEEDBACK) {
    int32_t n = feedbackCount();
    // A negative count means the buffer overflowed, so all of it is returned. With a size of 100,
    // a count of 37 sends 148 bytes and -1 sends 400, while retval keeps the raw count.
    uint32_t words = n < 0 ? uint32_t(ctx->feedbackSize) : uint32_t(n);
    reply.retval = uint32_t(n);
    reply.count = reply.length = words;
    glSendReply(ctx, &reply, sizeof reply, ctx->feedbackBuffer, words * 4);
  } else {
    reply.retval = uint32_t(selectHitCount(ctx));
    reply.count = reply.length = uint32_t(ctx->selectWrite);
    glSendReply(ctx, &reply, sizeof reply, ctx->selectBuffer, uint32_t(ctx->selectWrite) * 4);
  }
  // The mode changes only after the old mode's results are sent. Going from select to select
  // depends on this, since enterSelectMode resets selectWrite.
  ctx->renderMode = mode;
  // The type was checked to lie in 0x600 to 0x604, so N_BeginFeedback receives 0 to 4.
  if (mode == GL_RENDER) N_SetAttrWord(34, 0);
  else if (mode == GL_FEEDBACK) N_BeginFeedback(ctx->feedbackBuffer, ctx->feedbackSize, ctx->feedbackType - 0x600);
  else return enterSelectMode(ctx);
  return 0;
}

int glSelectHitCallback(void* argument, const uint32_t* names, int32_t nameCount, float zMin, float zMax) {
  auto* ctx = static_cast<ServerContext*>(argument);
  // No negative count is copied: the record then carries no names.
  uint32_t count = nameCount > 0 ? uint32_t(nameCount) : 0;
  // Words still free. Every hit is counted, including those that arrive when this is 0.
  int64_t room = int64_t(ctx->selectSize) - ctx->selectWrite;
  ctx->selectHits += 1;
  uint32_t record[3] = {count, _NTruncToUint(zMin), _NTruncToUint(zMax)};
  uint32_t* out = ctx->selectBuffer + ctx->selectWrite;
  if (int64_t(count) + 3 <= room) {
    std::memcpy(out, record, sizeof record);
    if (count) std::memcpy(out + 3, names, count * 4);
    ctx->selectWrite += int32_t(count + 3);
    return 0;
  }
  ctx->selectOverflow = 1;
  // The record is cut at the end of the buffer. With size 10, 8 words written and 2 names, 5 words
  // are wanted and 2 fit: the count and zMin are stored. As room is below count + 3 here, names is
  // not read past its end.
  for (int64_t i = 0; i < room; ++i) out[i] = i < 3 ? record[i] : names[i - 3];
  // The buffer now counts as full, so later hits find no room and write nothing.
  ctx->selectWrite = ctx->selectSize;
  return 0;
}
