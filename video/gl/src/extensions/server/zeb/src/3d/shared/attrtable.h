// The attribute map: place, size, dirty mask and default of every state attribute.
#pragma once
#include <array>
#include <bit>
#include <cstdint>

// Attribute ids run from 30 to 173. Ids 0 to 23 have no storage and serve only as stack operations
// in the dirty-mask table.
constexpr uint32_t kAttrFirst = 30;
constexpr uint32_t kAttrLast = 173;
// One more than the last id, so the lookup arrays can be indexed by id directly.
constexpr uint32_t kAttrIds = 174;
// The block's 420 words are 1680 bytes, so every byte offset fits the low 16 bits of a location.
// Changing a row's word count means changing this number too, or the assertion at the end fails.
constexpr uint32_t kAttrBlockWords = 420;

// Says how buildAttrMaps derives the defaults: from the row's own list, as identity matrices with
// a zero index, or with every bit set.
enum class AttrFill : uint8_t { Words, MatrixStack, AllOnes };

struct AttrRow {
  uint16_t id;
  uint16_t words;
  uint32_t mask;
  AttrFill fill;
  // Read only for the Words fill. Eleven words are enough for attribute 109, the widest row of
  // that kind.
  uint32_t def[11];
};

namespace attrdef {
// The block is made of 32-bit words, so float defaults are kept as their bit patterns.
constexpr uint32_t F(float f) { return std::bit_cast<uint32_t>(f); }
// The bit pattern of 1.0f.
constexpr uint32_t ONE = 0x3f800000;
// Defaults that are not listed come out as zero, because the array argument is zero-filled past
// its initializers.
constexpr AttrRow W(uint16_t id, uint16_t words, uint32_t mask, std::array<uint32_t, 11> d = {}) {
  AttrRow r{id, words, mask, AttrFill::Words, {}};
  for (int i = 0; i < 11; ++i) r.def[i] = d[i];
  return r;
}
// The 33 words are two 4x4 matrices and the index of the current one, the layout _NSetSBStackAttr
// works on.
constexpr AttrRow STACK(uint16_t id) { return {id, 33, 0x1, AttrFill::MatrixStack, {}}; }
}  // namespace attrdef

// Row order is the memory layout: each attribute starts where the one before it ends, so moving or
// resizing a row shifts everything after it. _NSetAttr also relies on attributes 77 to 86 lying
// next to each other, because it tests them as one range of word offsets.
inline constexpr AttrRow attrTable[] = {
    attrdef::STACK(30), attrdef::STACK(31), attrdef::STACK(32), attrdef::STACK(33),
    attrdef::W(34, 1, 0x2),
    attrdef::W(35, 1, 0x4),
    attrdef::W(36, 1, 0x4),
    attrdef::W(37, 4, 0x200),
    attrdef::W(38, 1, 0x8), attrdef::W(39, 1, 0x8), attrdef::W(40, 1, 0x8), attrdef::W(41, 1, 0x8),
    attrdef::W(42, 5, 0x8, {1, attrdef::ONE, 0, 0, 0}),
    attrdef::W(43, 5, 0x8, {1, 0, attrdef::ONE, 0, 0}),
    attrdef::W(44, 5, 0x8, {1, 0, 0, 0, 0}),
    attrdef::W(45, 5, 0x8, {1, 0, 0, 0, 0}),
    // Normalize re-picks the normal stage: it needs the lighting bit to take effect.
    attrdef::W(46, 1, 0x100, {1}),
    attrdef::W(47, 1, 0x10),
    attrdef::W(48, 1, 0x10, {2}),
    attrdef::W(49, 1, 0x10),
    attrdef::W(50, 1, 0x10),
    attrdef::W(51, 4, 0x20, {0, 0, 512, 512}),
    attrdef::W(52, 2, 0x20, {attrdef::ONE, 0}),
    attrdef::W(53, 4, 0x20000000, {attrdef::ONE, attrdef::ONE, attrdef::ONE, attrdef::ONE}),
    attrdef::W(54, 1, 0x20000000, {attrdef::ONE}),
    attrdef::W(55, 4, 0x0, {0, 0, attrdef::ONE, 0}),
    attrdef::W(56, 3, 0x0, {0, 0, attrdef::ONE}),
    attrdef::W(57, 4, 0x0, {0, 0, 0, attrdef::ONE}),
    attrdef::W(58, 1, 0x40),
    attrdef::W(59, 4, 0x80, {0, 0, 0, attrdef::ONE}),
    attrdef::W(60, 4, 0x80, {attrdef::F(0.4f), attrdef::F(0.4f), attrdef::F(0.4f), attrdef::ONE}),
    attrdef::W(61, 4, 0x80, {attrdef::F(0.6f), attrdef::F(0.6f), attrdef::F(0.6f), attrdef::ONE}),
    attrdef::W(62, 4, 0x80, {attrdef::F(0.2f), attrdef::F(0.2f), attrdef::F(0.2f), attrdef::ONE}),
    attrdef::W(63, 1, 0x80, {attrdef::F(10.0f)}),
    attrdef::W(64, 1, 0x80, {0}),
    attrdef::W(65, 1, 0x80, {attrdef::ONE}),
    attrdef::W(66, 1, 0x80, {attrdef::ONE}),
    attrdef::W(67, 3, 0x80, {attrdef::ONE, attrdef::ONE, attrdef::ONE}),
    attrdef::W(68, 4, 0x80, {0, 0, 0, attrdef::ONE}),
    attrdef::W(69, 4, 0x80, {attrdef::F(0.4f), attrdef::F(0.4f), attrdef::F(0.4f), attrdef::ONE}),
    attrdef::W(70, 4, 0x80, {attrdef::F(0.6f), attrdef::F(0.6f), attrdef::F(0.6f), attrdef::ONE}),
    attrdef::W(71, 4, 0x80, {attrdef::F(0.2f), attrdef::F(0.2f), attrdef::F(0.2f), attrdef::ONE}),
    attrdef::W(72, 1, 0x80, {attrdef::F(10.0f)}),
    attrdef::W(73, 1, 0x80, {0}),
    attrdef::W(74, 1, 0x80, {attrdef::ONE}),
    attrdef::W(75, 1, 0x80, {attrdef::ONE}),
    attrdef::W(76, 1, 0x80),
    attrdef::W(77, 1, 0x100),
    attrdef::W(78, 1, 0x100, {0x66}),
    attrdef::W(79, 1, 0x100, {1}),
    attrdef::W(80, 1, 0x100, {2}),
    attrdef::W(81, 1, 0x100, {1}),
    attrdef::W(82, 1, 0x100),
    attrdef::W(83, 1, 0x100, {1}),
    attrdef::W(84, 1, 0x100, {1}),
    attrdef::W(85, 1, 0x100),
    attrdef::W(86, 1, 0x100, {1}),
    attrdef::W(87, 4, 0x100, {attrdef::F(0.4f), attrdef::F(0.4f), attrdef::F(0.4f), attrdef::ONE}),
    attrdef::W(88, 1, 0x400),
    attrdef::W(89, 6, 0x400,
               {attrdef::F(0.33f), attrdef::F(0.33f), attrdef::F(0.33f), attrdef::F(16.0f), 0, 0x100}),
    attrdef::W(90, 1, 0x800, {attrdef::ONE}),
    attrdef::W(91, 1, 0x2000, {attrdef::ONE}),
    attrdef::W(92, 1, 0x2000, {0xffff}),
    attrdef::W(93, 1, 0x2000, {1}),
    attrdef::W(94, 1, 0x2000, {1}),
    {95, 32, 0x4000, AttrFill::AllOnes, {}},
    attrdef::W(96, 1, 0x4000, {2}),
    attrdef::W(97, 1, 0x4000, {2}),
    attrdef::W(98, 4, 0x8000, {0, 0, 0, attrdef::ONE}),
    attrdef::W(99, 1, 0x8000),
    attrdef::W(100, 1, 0x8000),
    attrdef::W(101, 1, 0x8000),
    // The raster position keeps its row counted from 1 at the window's bottom: GL's
    // (0, 0, 0, 1) is row 1.
    attrdef::W(102, 4, 0x10000, {0, attrdef::ONE, 0, attrdef::ONE}),
    attrdef::W(103, 1, 0x10000, {attrdef::ONE}),
    attrdef::W(104, 4, 0x10000, {attrdef::ONE, attrdef::ONE, attrdef::ONE, attrdef::ONE}),
    attrdef::W(105, 1, 0x10000, {attrdef::ONE}),
    attrdef::W(106, 4, 0x10000, {0, 0, 0, attrdef::ONE}),
    attrdef::W(107, 1, 0x10000, {1}),
    attrdef::W(108, 1, 0x10000, {attrdef::ONE}),
    attrdef::W(109, 11, 0x20000,
               {1, 0xff, 0xff, 0xff, 0x10000, 0x100, 1, attrdef::F(0.33f), attrdef::F(0.33f),
                attrdef::F(0.33f), 0}),
    attrdef::W(110, 1, 0x40000),
    attrdef::W(111, 1, 0x40000),
    attrdef::W(112, 1, 0x40000, {attrdef::ONE}),
    attrdef::W(113, 1, 0x40000),
    attrdef::W(114, 1, 0x40000, {attrdef::ONE}),
    attrdef::W(115, 4, 0x40000),
    attrdef::W(116, 1, 0x40000),
    attrdef::W(117, 1, 0x40000),
    attrdef::W(118, 1, 0x80000),
    attrdef::W(119, 3, 0x80000),
    attrdef::W(120, 3, 0x80000),
    attrdef::W(121, 1, 0x80000),
    attrdef::W(122, 2, 0x80000),
    attrdef::W(123, 1, 0x80000, {1}),
    attrdef::W(124, 1, 0x80000),
    attrdef::W(125, 1, 0x80000),
    attrdef::W(126, 2, 0x80000, {1, 0}),
    attrdef::W(127, 1, 0x80000),
    attrdef::W(128, 1, 0x80000),
    attrdef::W(129, 1, 0x80000, {3}),
    attrdef::W(130, 1, 0x80000),
    attrdef::W(131, 1, 0x80000),
    attrdef::W(132, 1, 0x100000, {0xffffff}),
    attrdef::W(133, 1, 0x100000, {0xffffff}),
    attrdef::W(134, 1, 0x100000, {0xffffff}),
    attrdef::W(135, 1, 0x100000, {0xffffff}),
    attrdef::W(136, 1, 0x200000), attrdef::W(137, 1, 0x200000),
    attrdef::W(138, 1, 0x200000), attrdef::W(139, 1, 0x200000),
    attrdef::W(140, 1, 0x200000, {attrdef::ONE}), attrdef::W(141, 1, 0x200000, {attrdef::ONE}),
    attrdef::W(142, 1, 0x200000, {attrdef::ONE}), attrdef::W(143, 1, 0x200000, {attrdef::ONE}),
    attrdef::W(144, 1, 0x200000, {attrdef::ONE}),
    attrdef::W(145, 1, 0x200000), attrdef::W(146, 1, 0x200000), attrdef::W(147, 1, 0x200000),
    attrdef::W(148, 1, 0x200000), attrdef::W(149, 1, 0x200000),
    attrdef::W(150, 1, 0x200000, {attrdef::ONE}), attrdef::W(151, 1, 0x200000, {attrdef::ONE}),
    attrdef::W(152, 1, 0x400000),
    attrdef::W(153, 1, 0x8), attrdef::W(154, 1, 0x8), attrdef::W(155, 1, 0x8),
    attrdef::W(156, 1, 0x400000, {3}),
    attrdef::W(157, 1, 0x8, {1}),
    attrdef::W(158, 1, 0x400000, {3}),
    attrdef::W(159, 1, 0x8, {1}),
    attrdef::W(160, 4, 0x8), attrdef::W(161, 4, 0x8),
    attrdef::W(162, 1, 0x400000), attrdef::W(163, 1, 0x400000),
    attrdef::W(164, 4, 0x8), attrdef::W(165, 4, 0x8),
    attrdef::W(166, 1, 0x100000, {0xff}),
    attrdef::W(167, 1, 0x800000, {0xc}),
    attrdef::W(168, 1, 0x800000, {0xff}),
    attrdef::W(169, 4, 0x800000),
    attrdef::W(170, 1, 0x800000),
    attrdef::W(171, 1, 0x800000),
    attrdef::W(172, 1, 0x800000),
    attrdef::W(173, 4, 0x800000),
};
constexpr uint32_t kAttrRows = sizeof(attrTable) / sizeof(attrTable[0]);

// Three lookups built from the one table, so an attribute's place, mask and default cannot drift
// apart.
struct AttrMaps {
  uint32_t location[kAttrIds];   // (words << 16) | byte offset
  // Indexed by attribute id from 30 up and by stack operation from 0 to 23; the two ranges do not
  // overlap.
  uint32_t dirtyMask[kAttrIds];
  uint32_t defaults[kAttrBlockWords];
};

// Walks the rows once at compile time, with word as the running offset. Ids without a row keep the
// zeros of the initial value.
constexpr AttrMaps buildAttrMaps() {
  AttrMaps m{};
  uint32_t word = 0;
  for (const AttrRow& r : attrTable) {
    // The four stacks take 4 * 33 = 132 words, so attribute 34 starts at byte 528 and, being one
    // word long, gets location 0x10210.
    m.location[r.id] = (uint32_t(r.words) << 16) | (word * 4);
    m.dirtyMask[r.id] = r.mask;
    for (uint32_t i = 0; i < r.words; ++i) {
      uint32_t v = 0;
      if (r.fill == AttrFill::Words) v = i < 11 ? r.def[i] : 0;
      if (r.fill == AttrFill::AllOnes) v = 0xffffffffu;
      // Puts 1.0 at words 0, 5, 10 and 15 of each matrix, making both the identity. The i < 32
      // test keeps word 32, the index, at 0; without it 32 % 16 would count as a diagonal place
      // and the index would start as 0x3f800000.
      if (r.fill == AttrFill::MatrixStack) v = (i < 32 && (i % 16) % 5 == 0) ? attrdef::ONE : 0;
      // Keeps a table that has outgrown the block from writing past its end, so the mismatch is
      // reported by the assertion on the total size.
      if (word + i < kAttrBlockWords) m.defaults[word + i] = v;
    }
    word += r.words;
  }
  // A stack operation carries the mask of its stack's attribute.
  for (uint32_t op = 0; op < 24; ++op) m.dirtyMask[op] = m.dirtyMask[30 + op / 6];
  return m;
}
// Being inline, the maps are a single object shared by all the source files that include this
// header.
inline constexpr AttrMaps attrMaps = buildAttrMaps();
inline constexpr const uint32_t* attrLocationTable = attrMaps.location;
inline constexpr const uint32_t* attrDirtyMaskTable = attrMaps.dirtyMask;
inline constexpr const uint32_t* attrDefaultBlock = attrMaps.defaults;

// Gives the offset in words, while the location stores bytes: attribute 34 yields 528 / 4 = 132.
// An id without a row yields 0, which is also where attribute 30 starts, so the id must be a real
// one.
constexpr uint32_t attrWordOffset(uint32_t id) { return (attrMaps.location[id] & 0xffff) / 4; }
constexpr uint32_t attrWords(uint32_t id) { return attrMaps.location[id] >> 16; }
// The last row must end exactly at the end of the block, which catches a wrong word count in any
// row.
static_assert(attrWordOffset(kAttrLast) + attrWords(kAttrLast) == kAttrBlockWords);
