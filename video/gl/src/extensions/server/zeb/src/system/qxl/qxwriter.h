// Command writer: reservations in the board's command queue and the open packet of a
// pipe's block.
#pragma once
#include "qxl.h"

// Prologue record of the constants callback.
struct QxPrologueRecord {
  NUcodeBlock* block;
  const QxUcode* slot;
};

uint32_t* qxQueueReserveWithPrologue(NUcodeBlock* block, uint32_t bytes, void* argument1,
                                     void* argument2, void* argument3, uint32_t force,
                                     NQueuePrologueFn callback);
void qxQueueDrain(NUcodeBlock* block);
uint32_t qxIsTileWidth256(NUcodeBlock* block);
const uint32_t* qxGetBoardInfo(NUcodeBlock* block);

// Prologue callbacks: argument 2 is the slot whose prologue is copied.
uint32_t qxCopyPacketPrologue(void* block, uint8_t* destination, void* slot, void* unused);
uint32_t qxCopyPacketPrologueConsts(void* record, uint8_t* destination, void* words, void* n);

// Item writer of the render functions: reserves n items of itemBytes each behind the
// open packet of the slot's program (or a new packet with its prologue; perPacket words
// go into a new prologue) and returns where they go; qxEndItems counts them in.
uint32_t* qxBeginItems(NUcodeBlock* block, const QxUcode* slot, uint32_t n, uint32_t itemBytes,
                       const uint32_t* perPacket = nullptr, uint32_t perPacketCount = 0);
void qxEndItems(NUcodeBlock* block, uint32_t n);
// A packet of its own for n items of itemWords each: the prologue with the perPacket
// words in place and n in its header; returns where the items go.
uint32_t* qxBeginSelfPacket(NUcodeBlock* block, const QxUcode* slot, uint32_t n, uint32_t itemWords,
                            const uint32_t* perPacket, uint32_t perPacketCount);
// Sends the slot's write mask when its program writes through it and the board holds
// another.
void qxLoadWriteMask(NUcodeBlock* block, const QxUcode* slot);
