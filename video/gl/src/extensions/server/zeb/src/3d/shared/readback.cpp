// Destination read-back for spans: the frame-buffer values under a span's fragments,
// read through the request layer's image transfer and given in the units the fragment
// stages work in.
#include <cassert>

#include "ninternal.h"

namespace {

// Plane selectors of the transfer.
constexpr uint32_t kSelectColor = 0x3;
constexpr uint32_t kSelectAlpha = 0xff0000;
constexpr uint32_t kSelectDepth = 0x900;
constexpr uint32_t kSelectStencil = 0x200;
constexpr int kDepthSlot = 4;
constexpr int kStencilSlot = 5;

GLBuffer* slotBuffer(const NBufferSlot* s) { return s ? s->buffer : nullptr; }
GLBuffer* drawBuffer(const NContext* c) {
  return c->d.drawTargetCount ? slotBuffer(c->d.drawTargets[c->d.currentDrawTarget & 3]) : nullptr;
}
GLBuffer* alphaBuffer(const NContext* c) { return slotBuffer(c->d.drawCompanions[c->d.currentDrawTarget & 3]); }

// Bytes of one element as the transfer gives it: the colour surface's pixel size
// (which the stencil plane shares), 4 bytes for the depth surface and its alpha plane.
uint32_t colorElementBytes(const NContext* c) {
  GLBuffer* b = drawBuffer(c);
  uint32_t bits = b ? b->bitsPerElement : 32;
  return bits <= 8 ? 1 : bits <= 16 ? 2 : 4;
}

uint32_t element(const uint8_t* row, uint32_t i, uint32_t bytes) {
  const uint8_t* p = row + i * bytes;
  switch (bytes) {
    case 1: return p[0];
    case 2: return uint32_t(p[0]) | uint32_t(p[1]) << 8;
    default: return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
  }
}

void reverseElements(uint8_t* row, uint32_t first, uint32_t count, uint32_t bytes) {
  for (uint32_t a = first, b = first + count - 1; a < b; ++a, --b)
    for (uint32_t k = 0; k < bytes; ++k) {
      uint8_t t = row[a * bytes + k];
      row[a * bytes + k] = row[b * bytes + k];
      row[b * bytes + k] = t;
    }
}

// Reads the pixels under the span's fragments into row, element i for fragment i. A run
// is one row from its first fragment; an x/y list reads each fragment's own pixel, one
// transfer per stretch of neighbours on a row, either way along it. Every packet queued
// so far is committed first: the transfer sees them all.
uint32_t readRow(NContext* c, const NSpan* span, GLBuffer* buffer, uint32_t selector, uint8_t* row,
                 uint32_t bytes, bool run) {
  int32_t n = span->length;
  assert(n >= 0 && n <= kReadbackEntries);
  if (n > kReadbackEntries) n = kReadbackEntries;
  if (n <= 0) return 0;
  if (NUcodeBlock* b = c->currentBlock) qxQueueSubmit(b, &b->openHeader, &b->itemCount);
  // The board has run the committed packets: what follows goes in packets of its own.
  for (NUcodeBlock& b : c->blocks) b.itemCount = 255;
  auto getImage = nHostServices.getImage;
  if (!getImage) return uint32_t(n);
  if (run) {
    getImage(buffer, selector, span->pX[0], span->pY[0], n, 1, row);
    return uint32_t(n);
  }
  const int32_t* x = span->pX;
  const int32_t* y = span->pY;
  for (int32_t i = 0; i < n;) {
    int32_t j = i;
    int32_t step = 0;
    if (i + 1 < n && y[i + 1] == y[i] && (x[i + 1] == x[i] + 1 || x[i + 1] == x[i] - 1)) step = x[i + 1] - x[i];
    if (step)
      while (j + 1 < n && y[j + 1] == y[i] && x[j + 1] == x[j] + step) ++j;
    int32_t count = j - i + 1;
    int32_t left = step < 0 ? x[j] : x[i];
    getImage(buffer, selector, left, y[i], count, 1, row + size_t(i) * bytes);
    if (step < 0) reverseElements(row, uint32_t(i), uint32_t(count), bytes);
    i = j + 1;
  }
  return uint32_t(n);
}

void fillDestAlpha(NSpan* span, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) span->pDstAlpha[i] = 1.0f;
}

uint32_t spanCount(const NSpan* span) {
  int32_t n = span->length;
  if (n < 0) return 0;
  return uint32_t(n > kSpanEntries ? kSpanEntries : n);
}

}  // namespace

void _NReadDestColor(NContext* c, NSpan* span, bool run) {
  GLBuffer* b = drawBuffer(c);
  // Without an alpha buffer destination alpha is 1.0, whatever an earlier span read.
  if (!alphaBuffer(c)) fillDestAlpha(span, spanCount(span));
  if (!b) return;
  uint8_t* row = arenaBuffer<uint8_t>(AB_READBACK1);
  uint32_t bytes = colorElementBytes(c);
  uint32_t selector = (b->kindCode & 0xc) ? (b->kindCode & 0xc) : kSelectColor;
  uint32_t n = readRow(c, span, b, selector, row, bytes, run);
  const NDerivedState& d = c->d;
  if (colorIndexMode(c)) {
    // The index alone, in the red channel.
    bool four = b->bitsPerElement == 4;
    for (uint32_t i = 0; i < n; ++i) {
      uint32_t w = element(row, i, bytes) & 0xff;
      span->pDstRed[i] = float(four ? w >> 4 : w);
      span->pDstGreen[i] = 0.0f;
      span->pDstBlue[i] = 0.0f;
    }
    return;
  }
  // Channel units: each channel's bits from its shift, up to its maximum (255 for
  // 8-8-8, 7, 7, 3 for 3-3-2).
  uint32_t max[3], shift[3];
  for (int k = 0; k < 3; ++k) {
    max[k] = uint32_t(d.channelMax[k]);
    shift[k] = d.channelShift[k] & 31;
  }
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t w = element(row, i, bytes) & 0xffffff;
    span->pDstRed[i] = float((w >> shift[0]) & max[0]);
    span->pDstGreen[i] = float((w >> shift[1]) & max[1]);
    span->pDstBlue[i] = float((w >> shift[2]) & max[2]);
  }
}

void _NReadDestDepth(NContext* c, NSpan* span, bool run) {
  GLBuffer* b = c->d.slots[kDepthSlot].buffer;
  if (!b) return;
  uint8_t* row = arenaBuffer<uint8_t>(AB_READBACK2);
  uint32_t n = readRow(c, span, b, kSelectDepth, row, 4, run);
  for (uint32_t i = 0; i < n; ++i) span->pDstZ[i] = element(row, i, 4) & 0xffffff;
}

void _NReadDestAlpha(NContext* c, NSpan* span, bool run) {
  GLBuffer* b = alphaBuffer(c);
  if (!b) {
    fillDestAlpha(span, spanCount(span));
    return;
  }
  uint8_t* row = arenaBuffer<uint8_t>(AB_IMAGE_A);
  uint32_t n = readRow(c, span, b, kSelectAlpha, row, 4, run);
  for (uint32_t i = 0; i < n; ++i) span->pDstAlpha[i] = float(element(row, i, 4) & 0xff) * 0.003921569f;
}

void _NReadDestStencil(NContext* c, NSpan* span, bool run) {
  GLBuffer* b = c->d.slots[kStencilSlot].buffer;
  if (!b) return;
  uint8_t* row = arenaBuffer<uint8_t>(AB_IMAGE_A);
  uint32_t bytes = colorElementBytes(c);
  uint32_t n = readRow(c, span, b, kSelectStencil, row, bytes, run);
  for (uint32_t i = 0; i < n; ++i) span->pDstStencil[i] = uint8_t(element(row, i, bytes) & 0xff);
}
