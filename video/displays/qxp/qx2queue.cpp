// The board command queue.
#include "qx2queue.h"

#include <atomic>

#include "hw/qxpacket.h"
#include "hw/qxregs.h"

// Feeds the board from a DMA buffer in two halves, one being filled while the board may still read
// the other. A writer reserves space, writes packets at the returned address and commits the new
// end, which is published to the miniport through the shared control block. Each reservation
// begins with an acquire, which withdraws the pending submission and follows any switch of halves
// by the miniport. When room runs short, a flush appends a hand-off packet, waits for the board
// and changes halves.
volatile ULONG gPointerFlushRequest = 0;
static volatile ULONG gDelaySink = 0;

namespace {

std::atomic_ref<uint32_t> word(uint32_t& w) { return std::atomic_ref<uint32_t>(w); }

volatile uint32_t* reg(CommandQueue* q, uint32_t offset) {
  return reinterpret_cast<volatile uint32_t*>(q->boardBase + offset);
}

// A register the board writes from its own thread, for atomic reads.
uint32_t& boardWord(CommandQueue* q, uint32_t offset) {
  return *reinterpret_cast<uint32_t*>(q->boardBase + offset);
}

CommandQueue* queueOf(PDEV* ppdev) { return ppdev->queue; }

// Each toggle is the XOR of the two halves' values, so one XOR moves to the other half and a
// second moves back: starts 0x10000 and 0x18000 give toggle 0x8000.
void switchHalves(CommandQueue* q) {
  q->halfStartBus ^= q->toggleBus;
  q->halfStart = reinterpret_cast<BYTE*>(reinterpret_cast<uintptr_t>(q->halfStart) ^ q->toggleVirtual);
  q->engineOffset ^= q->toggleEngine;
  q->writePointer = q->halfStart;
}

// Done means that the low byte equals the top byte. The initial 0 passes; the 0xFF000000 stored by
// QueueHandoff compares 0x00 with 0xFF and fails until the word is written again.
bool pingDone(CommandQueue* q) {
  uint32_t v = word(q->control->ping).load();
  return (v & 0xFF) == (v >> 24);
}

// A wait polls for some microseconds (the ping wait this many passes, the last few
// with QueueDelay's spin; the busy wait this many of its delay loops), then sleeps
// on the board's wake-up through the miniport, as on an event: the board wakes
// waiters when it has fetched a half, raised may-write, handed off and ended a
// submission.
constexpr ULONG POLL_PASSES = 1004;
constexpr ULONG BUSY_POLL_PASSES = 16;

void waitPass(CommandQueue* q, ULONG pass, const char* text) {
  if (pass < POLL_PASSES) {
    QueueDelay(q, pass, text);
  } else {
    QueueMiniportWait(*q->deviceCell);
  }
}

// Room left in the current half, less what the hand-off needs.
bool mustFlush(CommandQueue* q, ULONG need) {
  // An exact fit also counts as full. The hand-off bytes are included because QueueHandoff writes
  // its packet without checking for room.
  return q->halfStart + q->halfSize <= q->writePointer + need + QUEUE_HANDOFF_BYTES;
}

}  // namespace

void QueueMiniportWait(PDEV* ppdev) {
  ULONG out = 0;
  Ioctl(ppdev->hDriver, qxhw::IOCTL_QX_QUEUE_WAIT, nullptr, 0, &out, sizeof out);
}

BOOL QueueCreate(PDEV* ppdev) {
  qxhw::QueueSetupBlock& s = ppdev->queueSetup;
  if (Ioctl(ppdev->hDriver, qxhw::IOCTL_QX_QUEUE_SETUP, nullptr, 0, &s, sizeof s) != 0) return FALSE;
  BYTE* dma = static_cast<BYTE*>(s.dmaVirtual);
  ppdev->glStaging = dma + qxhw::DMA_GL_STAGING;
  ppdev->glStagingBus = s.dmaBus + qxhw::DMA_GL_STAGING;
  ppdev->glStagingSize = qxhw::DMA_GL_STAGING_SIZE;
  ppdev->staging2D = dma + qxhw::DMA_2D_STAGING;
  ppdev->staging2DBus = s.dmaBus + qxhw::DMA_2D_STAGING;

  ULONG records = s.recordCount ? s.recordCount : 1;
  auto* q = static_cast<CommandQueue*>(
      EngAllocMem(FL_ZERO_MEMORY, records * sizeof(CommandQueue), QX_POOL_TAG));
  if (!q) return FALSE;
  ppdev->queueRecords = records;

  ULONG h = qxhw::queueHalfSize(s.dmaSize);
  q->control = static_cast<qxhw::QueueControlBlock*>(s.controlBlock);
  q->pingBus = word(q->control->pingBus).load();
  q->used2D = 1;
  q->halfStart = q->writePointer = dma + qxhw::DMA_QUEUE;
  q->halfStartBus = s.dmaBus + qxhw::DMA_QUEUE;
  q->boardBase = ppdev->boardBase;
  // Bits 26 to 31 of the bus address replace bits 7 to 12, and the rest of the register is kept:
  // 0x0C000000 gives 3, stored as 0x180.
  volatile uint32_t* window = reg(q, qxhw::REG_DMA_WINDOW);
  *window = (*window & ~(0x3Fu << 7)) | (((q->halfStartBus >> 26) & 0x3F) << 7);
  q->hDriver = ppdev->hDriver;
  q->halfSize = h;
  q->toggleVirtual = reinterpret_cast<uintptr_t>(q->halfStart + h) ^ reinterpret_cast<uintptr_t>(q->halfStart);
  q->toggleBus = (q->halfStartBus + h) ^ q->halfStartBus;
  q->engineOffset = qxhw::engineOffset(q->halfStartBus);
  q->toggleEngine = q->engineOffset ^ qxhw::engineOffset(q->halfStartBus + h);
  q->deviceCell = &ppdev->deviceCell;
  ppdev->deviceCell = ppdev;
  ppdev->queue = q;

  word(q->control->ping).store(0);
  word(q->control->pending).store(0);
  word(q->control->mayWrite).store(1);
  word(q->control->swapped).store(0);
  Ioctl(ppdev->hDriver, qxhw::IOCTL_QX_QUEUE_START, nullptr, 0, nullptr, 0);
  return TRUE;
}

void QueueDestroy(PDEV* ppdev) {
  CommandQueue* q = ppdev->queue;
  if (!q) return;
  // The reservation may switch halves, so writePointer is read only after it. The release and the
  // free must wait until the board is idle.
  QueueReserve(q, 0, 0);
  QueueFlushAndWait(q, q->writePointer);
  Ioctl(ppdev->hDriver, qxhw::IOCTL_QX_QUEUE_RELEASE, &ppdev->queueSetup, sizeof ppdev->queueSetup,
        nullptr, 0);
  EngFreeMem(q);
  ppdev->queue = nullptr;
}

BOOL QueueSync(PDEV* ppdev, ULONG mode, const char*, ULONG) {
  CommandQueue* q = queueOf(ppdev);
  qxhw::QueueControlBlock* cb = q->control;
  if (mode == QUEUE_SYNC_ACQUIRE) {
    // Pending is withdrawn before mayWrite is read, and swapped is examined only once mayWrite is
    // set. TRUE tells the caller that addresses kept from the old half are stale.
    word(cb->pending).store(0);
    std::atomic_thread_fence(std::memory_order_seq_cst);
    while (word(cb->mayWrite).load() == 0) QueueMiniportWait(ppdev);
    if (word(cb->swapped).load() != 0) {
      switchHalves(q);
      word(cb->swapped).store(0);
      return TRUE;
    }
    return FALSE;
  }
  if (q->writePointer == q->halfStart) return FALSE;
  // The end pointer and submit word are stored before pending, so a reader that sees pending set
  // finds both up to date.
  std::atomic_ref<uintptr_t>(cb->endPointer).store(reinterpret_cast<uintptr_t>(q->writePointer));
  word(cb->submit).store(q->engineOffset | qxhw::REG_ENGINE_WORDS);
  std::atomic_thread_fence(std::memory_order_seq_cst);
  word(cb->pending).store(1);
  return FALSE;
}

static BOOL acquire(CommandQueue* q) { return QueueSync(*q->deviceCell, QUEUE_SYNC_ACQUIRE, "qx2queue", 0); }
static void submit(CommandQueue* q) { QueueSync(*q->deviceCell, QUEUE_SYNC_SUBMIT, "qx2queue", 0); }

// Leaves writePointer where it is: the caller writes at most QUEUE_2D_RESERVE bytes and passes the
// end to QueueCommit.
BYTE* QueueReserve(CommandQueue* q, ULONG, ULONG) {
  acquire(q);
  if (mustFlush(q, QUEUE_2D_RESERVE)) QueueFlush(q, q->writePointer);
  q->used2D = 1;
  return q->writePointer;
}

ULONG QueueCommit(CommandQueue* q, ULONG, BYTE* newWritePointer, ULONG) {
  q->writePointer = newWritePointer;
  if (gPointerFlushRequest) {
    // Cleared before the flush, so a request raised during it stays for the next commit. The
    // submit below then finds an empty half and does nothing.
    gPointerFlushRequest = 0;
    QueueFlush(q, q->writePointer);
  }
  submit(q);
  return 1;
}

// Advances writePointer by n itself. The caller's packet pointer and count stay untouched while
// its open packet can grow; a flush, a switch or 2-D output in between resets them, and a new
// packet starts at the returned address.
BYTE* QueueReserveBytes(CommandQueue* q, ULONG, ULONG n, BYTE** packetOut, ULONG* countOut) {
  // A switch by the miniport loses the open packet just as a flush does.
  BOOL switched = acquire(q);
  if (mustFlush(q, n + QUEUE_PROLOGUE_SLACK)) {
    QueueFlush(q, q->writePointer);
    *packetOut = q->writePointer;
    *countOut = 0;
  } else if (q->used2D || switched) {
    *packetOut = q->writePointer;
    *countOut = 0;
  }
  q->used2D = 0;
  BYTE* p = q->writePointer;
  q->writePointer += n;
  return p;
}

// The prologue writes at writePointer and returns its length in bytes, so the n reserved bytes
// follow it directly. Room for it is counted even when it does not run.
BYTE* QueueReserveWith(CommandQueue* q, ULONG, ULONG n, void* a1, void* a2, void* a3, ULONG force,
                       PFN_QueuePrologue prologue) {
  BOOL switched = acquire(q);
  bool empty = q->writePointer == q->halfStart;
  if (mustFlush(q, n + QUEUE_PROLOGUE_SLACK)) {
    QueueFlush(q, q->writePointer);
    q->writePointer += prologue(a1, q->writePointer, a2, a3);
  } else if (force || empty || q->used2D || switched) {
    q->writePointer += prologue(a1, q->writePointer, a2, a3);
  }
  q->used2D = 0;
  BYTE* p = q->writePointer;
  q->writePointer += n;
  return p;
}

void QueueReserveEmpty(CommandQueue* q, ULONG, BYTE** packetOut, ULONG* countOut) {
  acquire(q);
  if (q->writePointer != q->halfStart) QueueFlush(q, q->writePointer);
  *packetOut = q->writePointer;
  *countOut = 255;
}

ULONG QueueCommitFlush(CommandQueue* q, BYTE* newWritePointer) {
  q->writePointer = newWritePointer;
  QueueFlush(q, q->writePointer);
  return 1;
}

void QueueFlushAndWait(CommandQueue* q, BYTE* writePointer) {
  QueueFlush(q, writePointer);
  QueueWaitIdle(q);
}

void QueueFlush(CommandQueue* q, BYTE* address) {
  if (address == q->halfStart) return;
  // A flush may follow a submit without a reservation in between; when the miniport
  // took the half meanwhile, everything in it was submitted and it is gone already.
  if (acquire(q)) return;
  QueueHandoff(q, address);
  // Must follow the hand-off, which needs the old half's engineOffset for its submit word and for
  // the engine word it polls.
  switchHalves(q);
}

void QueueHandoff(CommandQueue* q, BYTE* address) {
  const uint32_t packet[qxhw::HANDOFF_WORDS] = {
      qxhw::HANDOFF_HEADER, 0, 0, qxhw::cornerWord(1, 1), q->pingBus >> 2, qxhw::XFER_HOST_MEMORY,
      0, 0, 0, 0, 0, qxhw::HANDOFF_PAD};
  auto* out = reinterpret_cast<uint32_t*>(address);
  for (uint32_t i = 0; i < qxhw::HANDOFF_WORDS; ++i) out[i] = packet[i];
  // The hand-off is submitted with the data before it, so the board finds it through
  // the control block alone.
  q->writePointer = address + QUEUE_HANDOFF_BYTES;
  submit(q);
  for (ULONG pass = 0; !pingDone(q); ++pass) waitPass(q, pass, "handoff");
  word(q->control->ping).store(0xFF000000);
  uint32_t& engineWord = boardWord(q, qxhw::REG_ENGINE_WORDS + q->engineOffset);
  while (word(engineWord).load() != 0) QueueMiniportWait(*q->deviceCell);
}

ULONG QueueDelay(CommandQueue*, ULONG tryCount, const char*) {
  // Passes 0 to 999 return at once, so with POLL_PASSES at 1004 only passes 1000 to 1003 spin.
  if (tryCount >= 1000 && tryCount < 50000)
    for (ULONG i = 0; i < 5000; ++i) gDelaySink = i;
  return 1;
}

void QueueWaitIdle(CommandQueue* q) {
  for (ULONG pass = 0; !pingDone(q); ++pass) waitPass(q, pass, "idle");
  for (ULONG pass = 0; word(boardWord(q, qxhw::REG_ENGINE_STATUS)).load() & qxhw::ENGINE_STATUS_BUSY; ++pass) {
    if (pass < BUSY_POLL_PASSES) {
      for (ULONG i = 0; i < 1000; ++i) gDelaySink = i;
    } else {
      QueueMiniportWait(*q->deviceCell);
    }
  }
}

// Holds only for an address in the current half, so ask before a flush switches halves, as
// qx2ReadbackToHost does.
ULONG QueueBusAddress(CommandQueue* q, BYTE* address) {
  return ULONG(uintptr_t(address - q->halfStart)) + q->halfStartBus;
}

// In words: 800 are 3200 bytes, which fit one QueueReserve of 3780. RB_MAX_ROW_WORDS repeats the
// 800, so change both together.
ULONG QueueReadbackBatch(CommandQueue*) { return 800; }
