// Vertex attribute kinds: words per kind and the state attribute each carries to.
#pragma once
#include <cstdint>

struct VtxKindRow {
  uint8_t words;
  uint8_t attrId;  // 0: carries to no attribute
};

constexpr uint32_t kVtxKinds = 29;
constexpr uint32_t kKindEdge = 27;
constexpr uint32_t kKindChange = 28;
// Header word 1 of a primitive packet that a split closed: the primitive goes on in the
// next packet, so this one leaves the current attributes as they were.
constexpr uint32_t kPacketContinues = 0x80000000u;

inline constexpr VtxKindRow vtxKinds[kVtxKinds] = {
    {3, 0},  {3, 0},  {4, 0},  {4, 0},  {4, 0},  {3, 53}, {4, 53}, {1, 54}, {3, 56}, {4, 55},
    {4, 57}, {4, 59}, {4, 60}, {4, 61}, {4, 62}, {1, 63}, {4, 68}, {4, 69}, {4, 70}, {4, 71},
    {1, 72}, {1, 64}, {1, 65}, {1, 66}, {1, 73}, {1, 74}, {1, 75}, {1, 58}, {1, 0},
};

// Words of a record holding the kinds of mask; kinds 27 and 28 together take one word.
constexpr uint32_t vtxRecordWords(uint32_t mask) {
  uint32_t n = 0;
  for (uint32_t k = 0; k < kVtxKinds; ++k)
    if (mask & (1u << k)) n += vtxKinds[k].words;
  if ((mask & (1u << kKindEdge)) && (mask & (1u << kKindChange))) n -= 1;
  return n;
}

// Word offset of kind k inside a compact record of mask (kind 27 takes no room of its own
// when kind 28 is present; it shares the change word).
constexpr uint32_t vtxCompactOffset(uint32_t mask, uint32_t k) {
  uint32_t n = 0;
  for (uint32_t j = 0; j < k; ++j)
    if (mask & (1u << j)) n += (j == kKindEdge) ? 0 : vtxKinds[j].words;
  return n;
}

// Loose layout: a field for every kind, 27 sharing the word of 28.
constexpr uint32_t vtxLooseOffset(uint32_t k) { return vtxCompactOffset(0x1fffffffu, k); }
constexpr uint32_t kVtxLooseWords = vtxRecordWords(0x1fffffffu);
static_assert(kVtxLooseWords == 78);
