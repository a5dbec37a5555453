// The request layer's capture, reached without its headers (they and the core's
// internal ones name some limits alike).
#pragma once
#include <cstdint>
#include <vector>

struct NContext;
struct NVertexBuffer;

namespace capture_glue {

// A bare context of the request layer on the core context, with the vertex entries.
void make(NContext* nctx);
void destroy();
// Runs one render command (Begin and End, or a per-vertex one inside Begin) as the
// in-Begin vector would; the reply code.
int command(uint16_t opcode, const std::vector<uint8_t>& body);
// Sets the split flag and closes the packet there as a full buffer would.
void split(uint32_t flag);
void flush();
uint32_t lastError();
NVertexBuffer* vertexBuffer();
// The open primitive's tail as render commands (the packet closed before it).
std::vector<uint8_t> toRequests();
// A per-vertex entry called on a capture of the given vertex buffer: its result.
int entry(NVertexBuffer* vb, uint16_t opcode, const std::vector<uint8_t>& body);

}  // namespace capture_glue
