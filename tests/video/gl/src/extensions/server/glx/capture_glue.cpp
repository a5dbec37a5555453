/*
 * Drives a request-layer context directly, so that a caller can feed it render commands one at a
 * time. make builds the zeroed context and its table of vertex entries, and must come first;
 * command, split, flush and toRequests then work on that one shared context until destroy releases
 * it. entry does not use it, and calls a vertex entry on a temporary capture instead.
 */
#include "capture_glue.h"

#include <array>
#include <cstring>

#include "glbegin.h"
#include "glpacket.h"

namespace capture_glue {

namespace {
ServerContext* gl = nullptr;
std::array<VertexHandler, glbegin::kFormOpcodes> vector{};
}  // namespace

void make(NContext* nctx) {
  gl = static_cast<ServerContext*>(::operator new(sizeof(ServerContext)));
  std::memset(static_cast<void*>(gl), 0, sizeof(ServerContext));
  gl->nctx = nctx;
  for (uint32_t op = 0; op < vector.size(); ++op) vector[op] = glVertexEntry(op);
  gl->vertexVector = vector.data();
}

void destroy() {
  glDiscardPackets(gl);
  glFreeCapture(gl->capture);
  ::operator delete(gl);
  gl = nullptr;
}

int command(uint16_t opcode, const std::vector<uint8_t>& body) {
  // The stored length counts the four header bytes, the handlers' byte count does not: a 12-byte
  // body is stored as 16 and passed as 12.
  std::vector<uint8_t> c(4 + body.size());
  uint16_t len = uint16_t(c.size());
  std::memcpy(c.data(), &len, 2);
  std::memcpy(c.data() + 2, &opcode, 2);
  if (!body.empty()) std::memcpy(c.data() + 4, body.data(), body.size());
  uint32_t bytes = uint32_t(body.size());
  if (opcode == 4) return glExecBegin(gl, c.data(), bytes);
  if (opcode == 23) return glExecEnd(gl, c.data(), bytes);
  return glExecInPrim(gl, c.data(), bytes);
}

void split(uint32_t flag) {
  gl->capture->splitFlag = flag;
  glPacketBufferFull(gl->capture);
}

void flush() { glFlushPacket(gl); }
uint32_t lastError() { return gl->firstError; }
NVertexBuffer* vertexBuffer() { return gl->capture ? gl->capture->vertexBuffer : nullptr; }

std::vector<uint8_t> toRequests() {
  uint32_t bytes = 0;
  uint8_t* block = glCaptureToRequests(gl->capture, &bytes);
  std::vector<uint8_t> out(block, block + (block ? bytes : 0));
  GLfree(block);
  // Leaves the open Begin without an End.
  gl->insideBegin = 0;
  return out;
}

int entry(NVertexBuffer* vb, uint16_t opcode, const std::vector<uint8_t>& body) {
  PrimitiveCapture cap{};
  cap.vertexBuffer = vb;
  return glVertexEntry(opcode)(&cap, body.data(), uint32_t(body.size()));
}

}  // namespace capture_glue
