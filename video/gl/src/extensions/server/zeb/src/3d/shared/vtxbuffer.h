// Vertex accumulation buffer records.
#pragma once
#include <cstdint>

#include "zeb/zeb.h"

struct NVertexBuffer {
  uint32_t writeOffset;     // pending record, words from the packet start
  uint32_t capacity;        // words
  uint32_t perPacketOffset;
  uint32_t count;
  uint32_t perPacketMask;
  uint32_t layoutMask;
  uint32_t changeKinds;
  uint32_t lastKinds;
  uint32_t pendingKinds;
  uint32_t compact;         // 0 loose layout, 1 compact layout of compactMask
  NVtxFullCallback callback;
  void* argument;
  uint32_t* packet;
  uint32_t compactMask;     // kinds of the pending record's compact layout
};

struct NVertexRing {
  NVertexBuffer records[64];
  uint32_t index;
};
