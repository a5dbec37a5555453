// The command queue as the rendering core reaches it: its operations in the core's
// queue table, the queue itself as the table's opaque pointer.
#include "qx2queue.h"
#include "zeb/zeb.h"

namespace {

// Adapts the command queue to the rendering core's function table. The core hands back an opaque
// pointer with each call; the wrappers cast it to the CommandQueue and forward to the matching
// queue routine, so the reservation and commit rules are the same as for 2-D writers. The write
// pointer is read directly, without an acquire.
CommandQueue* queueOf(void* q) { return static_cast<CommandQueue*>(q); }

uint8_t* reserve(void* q, uint32_t tag, uint32_t unused) { return QueueReserve(queueOf(q), tag, unused); }
uint32_t commit(void* q, uint32_t tag, uint8_t* writePointer, uint32_t unused) {
  return QueueCommit(queueOf(q), tag, writePointer, unused);
}
uint8_t* reserveBytes(void* q, uint32_t tag, uint32_t bytes, uint8_t** packet, uint32_t* count) {
  return QueueReserveBytes(queueOf(q), tag, bytes, packet, count);
}
uint8_t* reserveWith(void* q, uint32_t tag, uint32_t bytes, void* a1, void* a2, void* a3, uint32_t force,
                     NQueuePrologueFn prologue) {
  return QueueReserveWith(queueOf(q), tag, bytes, a1, a2, a3, force, prologue);
}
void flushAndWait(void* q, uint8_t* writePointer) { QueueFlushAndWait(queueOf(q), writePointer); }
uint8_t* writePointer(void* q) { return queueOf(q)->writePointer; }

}  // namespace

void QueueInstallGlServices(CommandQueue* q) {
  if (!q) {
    _NResetQueueServices();
    return;
  }
  // The table keeps the bare pointer, so q must outlive its use there: install null or another
  // queue before q is freed.
  nQueueServices = NQueueServices{
      .queue = q,
      .reserve = reserve,
      .commit = commit,
      .reserveBytes = reserveBytes,
      .reserveWith = reserveWith,
      .flushAndWait = flushAndWait,
      .writePointer = writePointer,
  };
}
