// Off-screen board memory: regions of 1792 x 1792 pixels, rectangles in a binary
// tree per region, and the 256 tile slots that map region tiles to board memory.
#pragma once
#include "driver.h"

constexpr LONG HEAP_REGION_SPAN = 1792;
constexpr ULONG HEAP_REGIONS = 32767;
constexpr ULONG HEAP_SLOTS = 256;
constexpr LONG HEAP_TILE_HEIGHT = 128;
constexpr ULONG HEAP_NODES_PER_CHUNK = 256;

// Allocation flags.
constexpr ULONG HEAP_SCREEN = 0x40;
constexpr ULONG HEAP_EXACT = 0x80;
constexpr ULONG HEAP_AT = 0x20;
constexpr ULONG HEAP_RESERVE = 0x10;

// Block flags above the request's low byte.
constexpr ULONG BLOCK_SPLIT = 0x100;
constexpr ULONG BLOCK_IN_USE = 0x200;

constexpr ULONG REGION_RESERVED = 0x4000;
constexpr ULONG SLOT_EMPTY = 0x7FFF;

struct HeapRegion;

struct HeapBlock {
  ULONG flags;
  HeapRegion* region;
  ULONG surfaceWord;
  LONG x, y, width, height;
  HeapBlock* parent;
  HeapBlock* first;   // left or upper part; links free nodes
  HeapBlock* second;  // right or lower part
  DeviceSurface* owner;
  HSURF hsurf;
};

struct HeapRegion {
  HeapBlock* root;
  ULONG format;
  LONG tileWidth;
  LONG tileHeight;
  ULONG word;
};

struct BufferSlot {
  HeapRegion* region;
  LONG x, y;
};

struct HeapChunk {
  HeapChunk* next;
  HeapBlock nodes[HEAP_NODES_PER_CHUNK];
};

struct OffscreenHeap {
  ULONG adopted;  // taken over from an earlier device record with its surfaces
  ULONG freeSlots;
  HeapRegion regions[HEAP_REGIONS];
  BufferSlot slots[HEAP_SLOTS];
  HeapChunk* chunks;
  HeapBlock* freeNodes;
};

BOOL HeapInit(PDEV* ppdev);
void HeapTeardown(PDEV* ppdev);
HeapBlock* HeapAlloc(PDEV* ppdev, SIZEL size, ULONG format, ULONG flags);
HeapBlock* HeapAllocAt(PDEV* ppdev, SIZEL size, ULONG format, POINTL position, ULONG flags);
void HeapFree(PDEV* ppdev, HeapBlock* block);
void DfbAssignFormat(DeviceSurface* dsurf, ULONG value);
void PairBufferSlots(PDEV* ppdev, DeviceSurface* back, DeviceSurface* depth);
void SetBufferSlot(PDEV* ppdev, ULONG i, HeapRegion* region, LONG x, LONG y);
LONG FindSlot(PDEV* ppdev, HeapRegion* region, LONG x, LONG y);
// Slot register value for a slot.
ULONG SlotRegisterValue(const BufferSlot& slot);
