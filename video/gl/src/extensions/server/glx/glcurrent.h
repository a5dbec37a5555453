// Current-attribute requests: their table of opcodes, attributes and wire types.
#pragma once
#include <cstdint>

#include "glserver.h"

namespace glcurrent {

enum class Wire : uint8_t { Byte, UByte, Short, UShort, Int, UInt, Float, Double };

struct CurrentRow {
  uint16_t opcode;
  uint16_t attribute;  // 53 colour, 54 index, 56 normal, 57 texture coordinates, 58 edge flag
  Wire type;
  uint8_t count;       // components carried
  bool scaled;         // colours and normals: integers map to [-1, 1] or [0, 1]
};

inline constexpr CurrentRow kCurrentRows[] = {
    {6, 53, Wire::Byte, 3, true},     {7, 53, Wire::Double, 3, true},  {8, 53, Wire::Float, 3, true},
    {9, 53, Wire::Int, 3, true},      {10, 53, Wire::Short, 3, true},  {11, 53, Wire::UByte, 3, true},
    {12, 53, Wire::UInt, 3, true},    {13, 53, Wire::UShort, 3, true}, {14, 53, Wire::Byte, 4, true},
    {15, 53, Wire::Double, 4, true},  {16, 53, Wire::Float, 4, true},  {17, 53, Wire::Int, 4, true},
    {18, 53, Wire::Short, 4, true},   {19, 53, Wire::UByte, 4, true},  {20, 53, Wire::UInt, 4, true},
    {21, 53, Wire::UShort, 4, true},  {22, 58, Wire::UByte, 1, false}, {24, 54, Wire::Double, 1, false},
    {25, 54, Wire::Float, 1, false},  {26, 54, Wire::Int, 1, false},   {27, 54, Wire::Short, 1, false},
    {28, 56, Wire::Byte, 3, true},    {29, 56, Wire::Double, 3, true}, {30, 56, Wire::Float, 3, true},
    {31, 56, Wire::Int, 3, true},     {32, 56, Wire::Short, 3, true},  {49, 57, Wire::Double, 1, false},
    {50, 57, Wire::Float, 1, false},  {51, 57, Wire::Int, 1, false},   {52, 57, Wire::Short, 1, false},
    {53, 57, Wire::Double, 2, false}, {54, 57, Wire::Float, 2, false}, {55, 57, Wire::Int, 2, false},
    {56, 57, Wire::Short, 2, false},  {57, 57, Wire::Double, 3, false}, {58, 57, Wire::Float, 3, false},
    {59, 57, Wire::Int, 3, false},    {60, 57, Wire::Short, 3, false}, {61, 57, Wire::Double, 4, false},
    {62, 57, Wire::Float, 4, false},  {63, 57, Wire::Int, 4, false},   {64, 57, Wire::Short, 4, false},
};

const CurrentRow* currentRow(uint32_t opcode);

}  // namespace glcurrent

// Every current-attribute request: the row of its opcode says what it sets.
int glExecCurrentAttribute(ServerContext* ctx, const uint8_t* command, uint32_t bodyBytes);
