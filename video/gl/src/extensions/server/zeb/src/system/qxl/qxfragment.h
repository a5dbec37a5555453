// Pixel packets of the software fragment writers: the layout one span's packets take.
#pragma once
#include <cstddef>
#include <cstdint>

#include "qxl.h"

// Filled by qxPixelPacketFormat for one span, read by qxPixelPacketHeader per packet.
struct QxFragmentFormat {
  NUcodeBlock* block;       // 0: the context's current block
  int32_t remaining;        // 8: live fragments still to send
  int32_t count;            // 12: live fragments of the span (mask bit 0)
  uint32_t items;           // 16: items of the packet being written, at most 255
  uint32_t colorMasked;     // 20
  uint32_t alphaMasked;     // 24
  uint32_t depthMasked;     // 28
  uint32_t color;           // 32: the item carries a colour word
  uint32_t alpha;           // 36: ... an alpha word
  uint32_t depth;           // 40: ... a depth word
  uint32_t itemWords;       // 44: words per item, the position included
  uint32_t surfaces[3];     // 48: surface words, two 16-bit ids each
  uint32_t header;          // 60: header template, item count 0
  uint32_t* item;           // 64: first item word of the packet being written
  uint32_t headerWords;     // 72: header, surface words and instructions
  uint32_t reservedBytes;   // 76: bytes reserved for the packet
};
static_assert(offsetof(QxFragmentFormat, remaining) == sizeof(void*));
static_assert(offsetof(QxFragmentFormat, surfaces) == sizeof(void*) + 40);
static_assert(offsetof(QxFragmentFormat, item) % alignof(uint32_t*) == 0);
static_assert(offsetof(QxFragmentFormat, headerWords) == offsetof(QxFragmentFormat, item) + sizeof(void*));

// 1 when the span has fragments to send and their program fits, 0 otherwise.
int qxPixelPacketFormat(QxFragmentFormat* format, const NSpan* span);
// Reserves one packet of format->items items, writes its header, surfaces and program,
// and leaves format->item at its first item word.
void qxPixelPacketHeader(QxFragmentFormat* format);
