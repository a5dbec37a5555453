// Packet buffers and the primitive capture that fills them: primitives sent as render
// commands are gathered by the core's vertex buffer into packets of its packet stream,
// which run at once (kind 1) or belong to a display list (kind 2).
#pragma once
#include <cstddef>
#include <cstdint>

#include "zeb/zeb.h"

struct ServerContext;

constexpr uint32_t kPacketBytes = 4096;
// A buffer is handed on when fewer than this many bytes would remain behind its end.
constexpr uint32_t kPacketSlack = 1088;
constexpr uint32_t kPacketImmediate = 1, kPacketList = 2;
constexpr uint32_t kCaptureNoMemory = 1285;

// Server memory: the client never sees or changes what the interpreter runs.
struct PacketBuffer {
  uint32_t used;                     // 0: bytes of packets in words
  uint32_t kind;                     // 4: kPacketImmediate or kPacketList
  int32_t fence;                     // 8: returned when it was submitted (0 before)
  uint32_t spare;                    // 12
  PacketBuffer* link;                // 16: next in the context's retire list
  uint32_t words[kPacketBytes / 4];  // 24: packets, one after another
};
static_assert(offsetof(PacketBuffer, used) == 0 && offsetof(PacketBuffer, kind) == 4);
static_assert(offsetof(PacketBuffer, fence) == 8 && offsetof(PacketBuffer, link) == 16);
static_assert(offsetof(PacketBuffer, words) == 24 && sizeof(PacketBuffer) == 24 + kPacketBytes);

// The packet buffers a display list owns; its records name them by index.
struct PacketVector {
  uint32_t count;
  uint32_t capacity;
  PacketBuffer** items;
};

// An empty buffer of the kind, or null.
PacketBuffer* glAllocPacket(uint32_t kind);
// Appends the buffer to the vector; 0, or 1285 when out of memory (the buffer stays the
// caller's).
uint32_t glLinkPacket(PacketVector* vector, PacketBuffer* buffer, uint32_t* index);
// The buffer at index, or null when the vector has none there.
PacketBuffer* glPacketAt(const PacketVector* vector, uint32_t index);
// Frees every buffer of the vector and the vector's array.
void glFreePacketVector(PacketVector* vector);
// Runs the buffer's packets now (validating the drawable first when it is dirty);
// returns the fence.
int glSubmitPacket(ServerContext* ctx, PacketBuffer* buffer);
// Frees a kind-1 buffer; a kind-2 buffer belongs to its list.
void glFreePacket(ServerContext* ctx, PacketBuffer* buffer);
void glQueuePacket(ServerContext* ctx, PacketBuffer* buffer);
void glRetireDonePackets(ServerContext* ctx);
// Drops the pending buffer and the retire list without drawing (context teardown).
void glDiscardPackets(ServerContext* ctx);
// What a bind leaves no half of: the open primitive is dropped, a pending kind-2 buffer
// and the open list are freed (a pending kind-1 buffer stays to be run).
void glDropHalfOpen(ServerContext* ctx);

// A vertex as the vertex buffer stores it, carried over a split or a line loop.
struct CapturedVertex {
  uint32_t mask;     // kinds the vertex carries
  uint32_t layout;   // layout it is replayed with
  uint32_t bytes;
  uint32_t data[64];
  CapturedVertex* next;
};

// The primitive being captured between Begin and End.
struct PrimitiveCapture {
  ServerContext* context;
  NVertexBuffer* vertexBuffer;   // null when no primitive is open
  PrimitiveCapture** captureSlot;
  PacketBuffer** pendingSlot;
  PacketBuffer* packets;         // the buffer being filled
  uint32_t* write;               // where the next primitive's packet starts
  uint32_t* end;                 // end of its packet space
  uint32_t mode;
  uint32_t splitFlag;
  CapturedVertex* loopVertex;
  NVertexRing* vertexBuffers;
};

// Packet opcode and minimum vertex count of each GL mode.
struct ModeRow {
  uint32_t opcode;
  uint32_t minimum;
};
inline constexpr ModeRow kModeRows[10] = {{63, 1}, {65, 2}, {64, 2}, {64, 2}, {67, 3},
                                          {70, 3}, {69, 3}, {68, 4}, {71, 4}, {66, 3}};

uint32_t glBeginCapture(ServerContext* ctx, PrimitiveCapture** capture, PacketBuffer** pending, uint32_t kind,
                        uint32_t mode);
uint32_t glEndCapture(PrimitiveCapture* capture);
void glPacketBufferFull(void* capture);
// Drops the open primitive (its packet is closed with nothing more written).
void glDropCapture(PrimitiveCapture* capture);
void glFreeCapture(PrimitiveCapture* capture);
int flushPendingPrimitive(ServerContext* ctx);
int flushPendingPrimitiveCompile(ServerContext* ctx);
// The open primitive's tail as render commands (Begin, attributes, vertices) in a
// GLalloc block; null when there is no memory.
uint8_t* glCaptureToRequests(PrimitiveCapture* capture, uint32_t* bytes);
int glCompileFallback(ServerContext* ctx);
int glCompileEval(ServerContext* ctx, const uint8_t* command, uint32_t bodyBytes);
