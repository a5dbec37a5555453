// The item writer of the line, point and polygon-mode renderers: one routine that turns
// a list of items (vertex and colour-record indices) into board item words, driven by a
// layout descriptor that says which words an item holds and in which order.
//
// How to use it:
//  1. Describe the item: QxItemLayout lay; lay.add(QXW_COLOR0); lay.add(QXW_COLOR1);
//     lay.add(QXW_XY0); lay.add(QXW_XY1); (constants: lay.add(QXW_CONST, 255)).
//  2. Say where the words come from: QxItemSource src{vertices, colours}; with the
//     width word, the stipple pattern, the wide-point size as the layout needs them.
//  3. List the items: QxItemRef refs[n], v[] window-vertex indices (one for points, two
//     for lines), c[] packed-colour indices (per-item words take c[1] for lines, c[0]
//     for points; QXW_*0 words take index 0, QXW_*1 index 1).
//  4. qxWriteItems(block, slot, lay, src, refs, n, mode, perPacket, perPacketCount):
//     mode QXI_OPEN appends to the open packet (new prologue when needed); QXI_CLOSE
//     does the same and closes the packet afterwards; QXI_SELF writes one whole packet
//     of its own (header with the count, prologue with the per-packet words in place)
//     and leaves the block closed. perPacket words (colour, then alpha) go into a new
//     prologue at the program's per-packet position. n up to 255.
#pragma once
#include <cstdint>

#include "qxl.h"

enum QxWordKind : uint8_t {
  QXW_CONST,     // the word given with the kind
  QXW_STIPPLE,   // 8 words: the x-major block when abs(dx) >= abs(dy), else the y-major one
  QXW_COLOR0,    // word 0 of colour record c[0]
  QXW_COLOR1,    // word 0 of colour record c[1]
  QXW_ALPHA0,    // alpha word of colour record c[0]: (int)(a x 255) & 0xff, x 0x010101
  QXW_ALPHA1,
  QXW_Z0,        // window z of vertex v[0]
  QXW_Z1,
  QXW_XY0,       // y << 16 | (x & 0xffff) of vertex v[0], 1/8 pixel
  QXW_XY1,
  QXW_XY0_SNAP,  // the same with the fraction bits cleared (& 0xfff8fff8)
  QXW_XY1_SNAP,
  QXW_WIDTH,     // the source's width word
  QXW_POINT,     // ((y - 4) << 16) | ((x - 3) & 0xffff) of vertex v[0]
  QXW_SQUARE,    // 4 corner words of a wide point of the source's size around v[0]
  QXW_VERTEX_SQUARE,  // 4 corner words of a square of side 8 x size at v[0], not snapped
};

struct QxWordSpec {
  QxWordKind kind;
  uint32_t value;
};

struct QxItemLayout {
  static constexpr uint32_t kMaxSpecs = 24;
  uint32_t count = 0;
  QxWordSpec spec[kMaxSpecs] = {};
  constexpr void add(QxWordKind kind, uint32_t value = 0) {
    if (count < kMaxSpecs) spec[count++] = {kind, value};
  }
  // Words an item takes.
  constexpr uint32_t words() const {
    uint32_t n = 0;
    for (uint32_t i = 0; i < count; ++i)
      n += spec[i].kind == QXW_STIPPLE                                     ? 8
           : spec[i].kind == QXW_SQUARE || spec[i].kind == QXW_VERTEX_SQUARE ? 4
                                                                             : 1;
    return n;
  }
};

struct QxItemSource {
  const NWindowVertex* vertices = nullptr;
  const uint32_t (*colors)[5] = nullptr;
  uint32_t width = 0;         // QXW_WIDTH
  uint32_t stipple = 0xffff;  // 16-bit pattern of QXW_STIPPLE
  int32_t pointSize = 1;      // QXW_SQUARE
};

struct QxItemRef {
  uint16_t v[2];
  uint16_t c[2];
};

enum QxItemMode : uint32_t { QXI_OPEN, QXI_CLOSE, QXI_SELF };

// Writes n items (n <= 255); returns the number written.
uint32_t qxWriteItems(NUcodeBlock* block, const QxUcode* slot, const QxItemLayout& layout,
                      const QxItemSource& source, const QxItemRef* items, uint32_t n,
                      QxItemMode mode, const uint32_t* perPacket = nullptr,
                      uint32_t perPacketCount = 0);

// Item words of the pieces, shared with the renderers and their tests.
uint32_t qxAlphaWord(float alpha);
inline uint32_t qxXYWord(const NWindowVertex& v) {
  return uint32_t(v.y) << 16 | (uint32_t(v.x) & 0xffff);
}
inline uint32_t qxPointWord(const NWindowVertex& v) {
  return (uint32_t(v.y) - 4u) << 16 | ((uint32_t(v.x) - 3u) & 0xffff);
}
// The four corners of a wide point of size s at v: (l, t), (r, t), (r, b), (l, b).
void qxSquareWords(const NWindowVertex& v, int32_t s, uint32_t* out);
// The square of a polygon vertex drawn as a point of size n: side s = 8n from
// (x - (s/2 - 1), y - s/2), corners in the same order.
void qxVertexSquareWords(const NWindowVertex& v, int32_t n, uint32_t* out);
// The two stipple blocks of a pattern: x-major (pattern in both halves of each word),
// y-major (half-word k all ones where bit k is set).
void qxStippleBlocks(uint32_t pattern, uint32_t* xMajor, uint32_t* yMajor);
