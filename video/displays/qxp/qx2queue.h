// The board command queue: two halves in the DMA buffer, handed to the miniport
// through the shared control block.
#pragma once
#include "driver.h"
#include "hw/qxpacket.h"

struct CommandQueue {
  ULONG used2D;          // a 2-D writer used the queue since the last GL reservation
  BYTE* writePointer;
  ULONG halfSize;
  BYTE* halfStart;
  ULONG halfStartBus;
  qxhw::QueueControlBlock* control;
  ULONG pingBus;
  ULONG engineOffset;
  ULONG toggleBus;
  uintptr_t toggleVirtual;
  ULONG toggleEngine;
  HANDLE hDriver;
  BYTE* boardBase;
  PDEV** deviceCell;
};

// Bytes a 2-D writer may write after QueueReserve.
constexpr ULONG QUEUE_2D_RESERVE = 3780;
// Room kept for a GL packet prologue.
constexpr ULONG QUEUE_PROLOGUE_SLACK = 708;
// Room for the hand-off packet that every flush writes behind the data.
constexpr ULONG QUEUE_HANDOFF_BYTES = qxhw::HANDOFF_WORDS * 4;

typedef ULONG (*PFN_QueuePrologue)(void* a1, BYTE* address, void* a2, void* a3);

BOOL QueueCreate(PDEV* ppdev);
void QueueDestroy(PDEV* ppdev);

BYTE* QueueReserve(CommandQueue* q, ULONG tag, ULONG unused);
ULONG QueueCommit(CommandQueue* q, ULONG tag, BYTE* newWritePointer, ULONG unused);
BYTE* QueueReserveBytes(CommandQueue* q, ULONG tag, ULONG n, BYTE** packetOut, ULONG* countOut);
BYTE* QueueReserveWith(CommandQueue* q, ULONG tag, ULONG n, void* a1, void* a2, void* a3,
                       ULONG force, PFN_QueuePrologue prologue);
void QueueReserveEmpty(CommandQueue* q, ULONG tag, BYTE** packetOut, ULONG* countOut);
ULONG QueueCommitFlush(CommandQueue* q, BYTE* newWritePointer);
void QueueFlushAndWait(CommandQueue* q, BYTE* writePointer);
void QueueWaitIdle(CommandQueue* q);
ULONG QueueBusAddress(CommandQueue* q, BYTE* address);
ULONG QueueReadbackBatch(CommandQueue* q);
// Puts q's operations into the rendering core's queue table (at server start and at
// every device enable); null puts the core's recording queue back.
void QueueInstallGlServices(CommandQueue* q);

// Internal steps, visible for tests.
enum { QUEUE_SYNC_ACQUIRE = 0, QUEUE_SYNC_SUBMIT = 1 };
// Returns TRUE when the acquire found that the miniport switched halves.
BOOL QueueSync(PDEV* ppdev, ULONG mode, const char* source, ULONG line);
void QueueFlush(CommandQueue* q, BYTE* address);
void QueueHandoff(CommandQueue* q, BYTE* address);
ULONG QueueDelay(CommandQueue* q, ULONG tryCount, const char* text);
void QueueMiniportWait(PDEV* ppdev);

// Set by DrvMovePointer, consumed by the next QueueCommit.
extern volatile ULONG gPointerFlushRequest;
