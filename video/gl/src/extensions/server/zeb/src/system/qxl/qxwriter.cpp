// The command writer, and the recording queue that stands in for the display driver's
// queue until the request layer installs it.
#include "qxwriter.h"

#include <cstring>

using namespace qxhw;

namespace {

// Builds command packets in a queue reached through the nQueueServices table, and supplies an
// in-memory queue as that table's initial content. qxBeginItems reserves room for items, and the
// queue calls a prologue callback when a new packet must start; the caller then fills in the words
// and qxEndItems puts the new count in the packet header. The block's openHeader and itemCount
// link these steps, so a begin must be followed by its end before the block is used for another
// reservation. qxBeginSelfPacket instead writes a packet with its count at once.
constexpr uint32_t kPrologueSlack = 708;
// Bytes kept free at the end of the queue; recMustFlush adds them to each request.
constexpr uint32_t kHandoffBytes = HANDOFF_WORDS * 4;

NRecordingQueue recordingQueue;
// While this is null, a flush discards the words. zebResetRecordingQueue leaves it in place.
NRecordingHandOver handOver = nullptr;
void* handOverArgument = nullptr;

// The recording queue: one half of words; a flush starts it again at word 0.
uint8_t* recBase() { return reinterpret_cast<uint8_t*>(recordingQueue.words); }
uint8_t* recWrite() { return recBase() + 4 * recordingQueue.used; }
// Compares bytes, while used counts words. A request that would end exactly at the limit flushes
// too.
bool recMustFlush(uint32_t need) {
  return 4 * recordingQueue.used + need + kHandoffBytes >= sizeof(recordingQueue.words);
}
// An empty queue is neither handed over nor counted. The receiver gets the queue's own storage,
// which later writes reuse, so it must take what it needs during the call.
void recFlush() {
  if (recordingQueue.used == 0) return;
  ++recordingQueue.flushes;
  if (handOver) handOver(handOverArgument, recordingQueue.words, recordingQueue.used);
  recordingQueue.used = 0;
}
// Rounds up to whole words: 5 bytes take 2.
void recAdvance(uint32_t bytes) { recordingQueue.used += (bytes + 3) / 4; }

// Makes room without advancing; the caller writes and then passes its end pointer to recCommit.
// Setting used2D makes the next reservation treat the open packet as closed.
uint8_t* recReserve(void*, uint32_t, uint32_t) {
  if (recMustFlush(3780)) recFlush();
  recordingQueue.used2D = 1;
  return recWrite();
}
// Takes the new fill level from the caller's pointer, which must point into the queue's words.
uint32_t recCommit(void*, uint32_t, uint8_t* writePointer, uint32_t) {
  recordingQueue.used = uint32_t(writePointer - recBase()) / 4;
  ++recordingQueue.submits;
  return 1;
}
// After a flush or a 2D write the old header can't be extended, so packet moves to the write
// position and count to 0. Otherwise both stay as the caller passed them.
uint8_t* recReserveBytes(void*, uint32_t, uint32_t bytes, uint8_t** packet, uint32_t* count) {
  ++recordingQueue.reservations;
  if (recMustFlush(bytes + kPrologueSlack)) {
    recFlush();
    *packet = recWrite();
    *count = 0;
  } else if (recordingQueue.used2D) {
    *packet = recWrite();
    *count = 0;
  }
  recordingQueue.used2D = 0;
  uint8_t* p = recWrite();
  recAdvance(bytes);
  return p;
}
// Runs the prologue when a new packet must begin and advances by the bytes it returns, so the
// result points just behind it. Otherwise the new items follow straight on those of the open
// packet.
uint8_t* recReserveWith(void*, uint32_t, uint32_t bytes, void* a1, void* a2, void* a3,
                        uint32_t force, NQueuePrologueFn prologue) {
  ++recordingQueue.reservations;
  bool empty = recordingQueue.used == 0;
  // Covers items and prologue together, so that no flush can separate them.
  if (recMustFlush(bytes + kPrologueSlack)) {
    recFlush();
    recAdvance(prologue(a1, recWrite(), a2, a3));
  } else if (force || empty || recordingQueue.used2D) {
    recAdvance(prologue(a1, recWrite(), a2, a3));
  }
  recordingQueue.used2D = 0;
  uint8_t* p = recWrite();
  recAdvance(bytes);
  return p;
}
// The fill level must be set first, or words written since the last commit would miss the flush.
void recFlushAndWait(void*, uint8_t* writePointer) {
  recordingQueue.used = uint32_t(writePointer - recBase()) / 4;
  recFlush();
  ++recordingQueue.drains;
}
uint8_t* recWritePointer(void*) { return recWrite(); }

// The entries are positional and must follow the member order of NQueueServices.
constexpr NQueueServices kRecordingQueueServices = {
    &recordingQueue, recReserve,      recCommit,       recReserveBytes,
    recReserveWith,  recFlushAndWait, recWritePointer,
};

// Fetches the queue on each call, so a block made before other services were installed uses the
// new queue.
void* refresh(NUcodeBlock* block) {
  block->queue = nQueueServices.queue;
  return block->queue;
}

constexpr uint32_t kTagAny = 0xffffffffu;

bool usesWriteMask(const QxUcode* slot) {
  for (uint32_t i = 0; i < slot->iCnt && i < 48; ++i)
    if (slot->ins[i] & UI_WRITEMASK) return true;
  return false;
}

}  // namespace

NQueueServices nQueueServices = kRecordingQueueServices;
// Restores the table alone; words already recorded and the hand-over function stay.
void _NResetQueueServices() { nQueueServices = kRecordingQueueServices; }

NRecordingQueue& zebRecordingQueue() { return recordingQueue; }
void zebResetRecordingQueue() { recordingQueue = NRecordingQueue{}; }
void zebSetRecordingHandOver(NRecordingHandOver fn, void* argument) {
  handOver = fn;
  handOverArgument = argument;
}

uint32_t* qxQueueReserveWithPrologue(NUcodeBlock* block, uint32_t bytes, void* a1, void* a2,
                                     void* a3, uint32_t force, NQueuePrologueFn callback) {
  void* q = refresh(block);
  return reinterpret_cast<uint32_t*>(
      nQueueServices.reserveWith(q, kTagAny, bytes, a1, a2, a3, force, callback));
}

// Leaves itemCount at 255, so the next qxBeginItems with at least one item is forced to open a new
// packet instead of extending this one.
uint32_t* qxQueueReserve(NUcodeBlock* block, uint32_t** header, uint32_t* itemCount,
                         uint32_t bytes) {
  void* q = refresh(block);
  uint8_t* packet = reinterpret_cast<uint8_t*>(*header);
  uint8_t* p = nQueueServices.reserveBytes(q, kTagAny, bytes, &packet, itemCount);
  *header = reinterpret_cast<uint32_t*>(packet);
  *itemCount = 255;
  return reinterpret_cast<uint32_t*>(p);
}

void qxQueueSubmit(NUcodeBlock* block, uint32_t** header, uint32_t* itemCount) {
  void* q = refresh(block);
  uint8_t* packet = reinterpret_cast<uint8_t*>(*header);
  // Reserving zero bytes adds no words but lets the queue flush and update header and count. The
  // write pointer is read after that, since a flush moves it.
  nQueueServices.reserveBytes(q, 0, 0, &packet, itemCount);
  *header = reinterpret_cast<uint32_t*>(packet);
  nQueueServices.commit(q, 0, nQueueServices.writePointer(q), 0);
}

void qxQueueDrain(NUcodeBlock* block) {
  void* q = refresh(block);
  nQueueServices.reserve(q, uint32_t(reinterpret_cast<uintptr_t>(&qxQueueDrain)), 0);
  nQueueServices.flushAndWait(q, nQueueServices.writePointer(q));
}

uint32_t qxIsTileWidth256(NUcodeBlock* block) {
  refresh(block);
  return nHostServices.tileWidth(block->screen) == 256 ? 1 : 0;
}

const uint32_t* qxGetBoardInfo(NUcodeBlock* block) {
  refresh(block);
  return nHostServices.getBoardInfo(block->screen);
}

// Runs inside the reservation: it makes destination the open header and clears the count, which
// qxEndItems later raises. The copy stops at 32 words, and the byte count returned tells the queue
// where the items begin.
uint32_t qxCopyPacketPrologue(void* blockArg, uint8_t* destination, void* slotArg, void*) {
  NUcodeBlock* block = static_cast<NUcodeBlock*>(blockArg);
  const QxUcode* slot = static_cast<const QxUcode*>(slotArg);
  uint32_t length = slot->prologueLength < 32 ? slot->prologueLength : 32;
  block->openHeader = reinterpret_cast<uint32_t*>(destination);
  std::memcpy(destination, slot->prologue, 4 * length);
  block->itemCount = 0;
  return 4 * length;
}

// Like qxCopyPacketPrologue, with n words of the caller's stored from perPacketPos on; n travels
// inside a pointer argument. The total is capped, so a prologue of 30 with n = 4 gives 32 words,
// and what would land beyond them is dropped.
uint32_t qxCopyPacketPrologueConsts(void* recordArg, uint8_t* destination, void* wordsArg,
                                    void* nArg) {
  const QxPrologueRecord* record = static_cast<const QxPrologueRecord*>(recordArg);
  const uint32_t* words = static_cast<const uint32_t*>(wordsArg);
  uint32_t n = uint32_t(reinterpret_cast<uintptr_t>(nArg));
  const QxUcode* slot = record->slot;
  uint32_t length = slot->prologueLength + n;
  if (length > 32) length = 32;
  uint32_t* out = reinterpret_cast<uint32_t*>(destination);
  record->block->openHeader = out;
  std::memcpy(out, slot->prologue, 4 * length);
  for (uint32_t i = 0; i < n && slot->perPacketPos + i < length; ++i)
    out[slot->perPacketPos + i] = words[i];
  record->block->itemCount = 0;
  return 4 * length;
}

void qxLoadWriteMask(NUcodeBlock* block, const QxUcode* slot) {
  // The board keeps one write mask: load this program's before any of its packets when
  // someone loaded another since (that also closes the open packet).
  if (usesWriteMask(slot) && slot->writeMask != nLib.lastWriteMask) {
    NContext* c = block->owner;
    NDerivedState& d = c->d;
    // Without a draw target, null goes to qxPlaneWord.
    NBufferSlot* target = d.drawTargetCount ? d.drawTargets[d.currentDrawTarget & 3] : nullptr;
    qxSendWriteMask(block, qxPlaneWord(target ? target->buffer : nullptr), slot->writeMask);
  }
}

uint32_t* qxBeginItems(NUcodeBlock* block, const QxUcode* slot, uint32_t n, uint32_t itemBytes,
                       const uint32_t* perPacket, uint32_t perPacketCount) {
  // A count of 0 means that no items are in a packet yet; 255 forces one to open.
  if (block->itemCount == 0) block->itemCount = 255;
  qxLoadWriteMask(block, slot);
  // Read after the write mask is loaded, as that can close the open packet.
  uint32_t count = block->itemCount;
  // A packet holds 255 items: with 250 present, 5 more fit, but 6 force a new one. n itself must
  // not exceed 255.
  uint32_t force = count + n > 255 ? 1 : 0;
  if (perPacketCount) {
    QxPrologueRecord record = {block, slot};  // read by the callback during the call
    return qxQueueReserveWithPrologue(block, n * itemBytes, &record,
                                      const_cast<uint32_t*>(perPacket),
                                      reinterpret_cast<void*>(uintptr_t(perPacketCount)), force,
                                      qxCopyPacketPrologueConsts);
  }
  return qxQueueReserveWithPrologue(block, n * itemBytes, block, const_cast<QxUcode*>(slot),
                                    nullptr, force, qxCopyPacketPrologue);
}

uint32_t* qxBeginSelfPacket(NUcodeBlock* block, const QxUcode* slot, uint32_t n, uint32_t itemWords,
                            const uint32_t* perPacket, uint32_t perPacketCount) {
  qxLoadWriteMask(block, slot);
  uint32_t lead = slot->prologueLength + perPacketCount;
  if (lead > 32) lead = 32;
  // Reserves prologue, per-packet words and items in one piece, so the packet cannot be split.
  uint32_t* p = qxQueueReserve(block, &block->openHeader, &block->itemCount, 4 * (lead + n * itemWords));
  std::memcpy(p, slot->prologue, 4 * lead);
  for (uint32_t i = 0; i < perPacketCount && slot->perPacketPos + i < lead; ++i)
    p[slot->perPacketPos + i] = perPacket[i];
  // The count replaces the top eight bits of the prologue's first word, so no qxEndItems is
  // needed.
  p[0] = n << 24 | (p[0] & 0xffffff);
  return p + lead;
}

// n must match the number given to qxBeginItems. The header gets the new total, so 4 items and 2
// more store 6.
void qxEndItems(NUcodeBlock* block, uint32_t n) {
  uint32_t count = block->itemCount;
  block->itemCount = count + n;
  if (block->openHeader)
    *block->openHeader = ((count + n) << PKT_ITEMS_SHIFT) | (*block->openHeader & 0xffffff);
}
