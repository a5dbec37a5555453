// Two-way maps between the core's codes and GL enums, one per family: setters turn an
// enum into its code and queries the code back into the enum from the same rows.
#pragma once
#include <cstddef>
#include <cstdint>

namespace glcodes {

// Translates between small codes and GL enum values by linear search over constant tables, one
// table per family of enums. A map ties a row array to its length, a name and the enum to answer
// for an unknown code. toEnum and toCode scan the same rows in opposite directions, so editing a
// row changes both at once. Both stop at the first match, which makes row order matter wherever a
// value appears twice.
struct CodeRow {
  uint32_t code;
  uint32_t glenum;
};
struct CodeMap {
  const char* family;
  const CodeRow* rows;
  size_t count;
  uint32_t fallback;   // enum answered for a code outside the rows
};

inline constexpr CodeRow kCompareRows[] = {{0, 0x200}, {1, 0x201}, {2, 0x202}, {3, 0x203},
                                           {4, 0x204}, {5, 0x205}, {6, 0x206}, {7, 0x207}};
inline constexpr CodeRow kStencilOpRows[] = {{0, 0x1E00}, {1, 0}, {2, 0x1E01}, {3, 0x1E02}, {4, 0x1E03}, {5, 0x150A}};
inline constexpr CodeRow kBlendRows[] = {{0, 0},      {1, 1},      {2, 0x306},  {3, 0x307},
                                         {4, 0x302},  {5, 0x303},  {6, 0x304},  {7, 0x305},
                                         {8, 0x308},  {9, 0x300},  {10, 0x301}};
inline constexpr CodeRow kLogicOpRows[] = {{0, 0x1500},  {1, 0x1501},  {2, 0x1502},  {3, 0x1503},
                                           {4, 0x1504},  {5, 0x1505},  {6, 0x1506},  {7, 0x1507},
                                           {8, 0x1508},  {9, 0x1509},  {10, 0x150A}, {11, 0x150B},
                                           {12, 0x150C}, {13, 0x150D}, {14, 0x150E}, {15, 0x150F}};
// Codes 2 and 3 both stand for GL_FILL, so toEnum accepts either, but toCode stops at the first
// match and yields 2 for it.
inline constexpr CodeRow kPolygonModeRows[] = {{0, 0x1B00}, {1, 0x1B01}, {2, 0x1B02}, {3, 0x1B02}};
// Neither these rows nor the shade rows have a code 0, so toEnum answers it with the fallback:
// GL_BACK for cull, GL_SMOOTH for shade.
inline constexpr CodeRow kCullRows[] = {{2, 0x404}, {1, 0x405}, {3, 0x408}};
inline constexpr CodeRow kShadeRows[] = {{1, 0x1D00}, {2, 0x1D01}};
inline constexpr CodeRow kFogModeRows[] = {{0, 0x800}, {1, 0x801}, {2, 0x2601}};
// Codes 3 and 4 run against the enum order (0x2702, then 0x2701), so a code cannot be had by
// subtracting a base from the enum.
inline constexpr CodeRow kFilterRows[] = {{0, 0x2600}, {1, 0x2601}, {2, 0x2700}, {3, 0x2702}, {4, 0x2701}, {5, 0x2703}};
inline constexpr CodeRow kWrapRows[] = {{0, 0x2901}, {1, 0x2900}};
inline constexpr CodeRow kEnvModeRows[] = {{0, 0x2100}, {1, 0x2101}, {2, 0x0BE2}};
inline constexpr CodeRow kTexGenRows[] = {{0, 0x2401}, {1, 0x2400}, {2, 0x2402}};

template <size_t N>
constexpr CodeMap map(const char* family, const CodeRow (&rows)[N], uint32_t fallback) {
  return {family, rows, N, fallback};
}
inline constexpr CodeMap kCompare = map("compare", kCompareRows, 0x207);
inline constexpr CodeMap kStencilOp = map("stencil op", kStencilOpRows, 0x1E00);
// The fallback 0 is also GL_ZERO, the enum of code 0, so a caller of toEnum cannot tell an unknown
// blend code from a real zero factor.
inline constexpr CodeMap kBlend = map("blend factor", kBlendRows, 0);
inline constexpr CodeMap kLogicOp = map("logic op", kLogicOpRows, 0x1503);
inline constexpr CodeMap kPolygonMode = map("polygon mode", kPolygonModeRows, 0x1B02);
inline constexpr CodeMap kCull = map("cull face", kCullRows, 0x405);
inline constexpr CodeMap kShade = map("shade model", kShadeRows, 0x1D01);
inline constexpr CodeMap kFogMode = map("fog mode", kFogModeRows, 0x2601);
inline constexpr CodeMap kFilter = map("texture filter", kFilterRows, 0x2600);
inline constexpr CodeMap kWrap = map("texture wrap", kWrapRows, 0x2900);
inline constexpr CodeMap kEnvMode = map("texture env mode", kEnvModeRows, 0x2100);
inline constexpr CodeMap kTexGen = map("texture gen mode", kTexGenRows, 0x2400);

inline constexpr const CodeMap* kFamilies[] = {&kCompare, &kStencilOp, &kBlend,  &kLogicOp, &kPolygonMode, &kCull,
                                               &kShade,   &kFogMode,   &kFilter, &kWrap,    &kEnvMode,     &kTexGen};

// The enum of a code (the family's fallback for an unknown code).
constexpr uint32_t toEnum(const CodeMap& m, uint32_t code) {
  for (size_t i = 0; i < m.count; ++i)
    if (m.rows[i].code == code) return m.rows[i].glenum;
  return m.fallback;
}
// The code of an enum: false when the family has no such enum.
constexpr bool toCode(const CodeMap& m, uint32_t glenum, uint32_t* code) {
  for (size_t i = 0; i < m.count; ++i)
    if (m.rows[i].glenum == glenum) {
      *code = m.rows[i].code;
      return true;
    }
  // *code is left as it was, so a caller has to test the result before using it.
  return false;
}

}  // namespace glcodes
