// The vertex ring of a context and the Begin/End batch of a thread: the records and
// the operations the encoders call.
#pragma once
#include <cstdint>

namespace qxglclt {

struct ThreadRecord;
struct ContextRecord;

// One vertex's attributes as the batch and the ring carry them (flags: the ring's
// attribute bits given for it).
struct VertexValues {
  uint32_t flags = 0;
  float position[4] = {0, 0, 0, 1};
  float color[4] = {0, 0, 0, 1};
  float index = 0;
  float normal[3] = {0, 0, 0};
  float texCoord[4] = {0, 0, 0, 1};
  uint32_t edge = 1;
};

// The ring state of a context.
struct RingState {
  uint32_t inPlace = 0;
  uint32_t mode = 0;       // GL mode of the open primitive
  uint32_t split = 0;      // continuation bits of the piece being built
  uint32_t first = 0;      // slot of the piece's first vertex
  uint32_t count = 0;      // vertices in the piece
  uint32_t write = 0;      // slot of the next vertex
  uint32_t orFlags = 0, andFlags = 0;
  uint32_t strips = 0;     // strip lengths recorded for the piece
  uint32_t queued = 0;     // vertices since the last hand-over
  uint32_t pieceLimit = 0; // most vertices of a piece
  VertexValues loopFirst;  // first vertex of an open line-loop pair
  VertexValues pieceBase;  // the attributes given before the piece's first slot
};

// Begin/End batching.
void endPendingPrimitive(ThreadRecord* t);
// A call that GL allows inside Begin/End but the ring cannot carry: gives up a
// collection and turns an open ring primitive into render commands.
void leaveRing(ThreadRecord* t);
// True when the calling thread is inside a pair that the ring carries.
bool insideRingPair(ThreadRecord* t);
// For calls GL forbids inside Begin/End: true (and the error recorded) when a ring
// primitive is open.
bool refusedInsideRing(ThreadRecord* t);

// The per-vertex calls (bit: the ring's flag of the attribute or vertex size; v: the
// values converted to float, filled as the call's kind fills them). False when the
// call is to travel as its render command.
bool storeVertex(ThreadRecord* t, uint32_t bit, const float* v);
bool storeAttribute(ThreadRecord* t, uint32_t bit, const float* v);
bool storeEdgeFlag(ThreadRecord* t, uint8_t flag);

// Between the batch and the ring.
void spillStripBatch(ThreadRecord* t);
bool openRingPrimitive(ThreadRecord* t, uint32_t mode);  // false: no ring for it
void closeRingPrimitive(ThreadRecord* t);
void leaveRingPrimitive(ThreadRecord* t);
void endRingPair(ThreadRecord* t, uint32_t mode);
void writeBegin(ThreadRecord* t, uint32_t mode);
void writeEnd(ThreadRecord* t);
// A collected vertex given again, as the client's own calls give it (into the ring
// or as render commands); without `vertex` only its attributes.
void giveValues(ThreadRecord* t, const VertexValues& x, bool vertex, bool edges);

}  // namespace qxglclt
