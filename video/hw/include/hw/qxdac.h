// The DAC's cursor interface: access registers (byte offsets from the board base)
// and the DAC addresses behind them. Shared by the display driver and the board.
#pragma once
#include <cstdint>

namespace qxhw {

// The DAC is addressed indirectly: select an address, then write its data.
constexpr uint32_t REG_DAC_ADDRESS_LOW = 0x701000;   // byte
constexpr uint32_t REG_DAC_ADDRESS_HIGH = 0x701004;  // byte
constexpr uint32_t REG_DAC_DATA = 0x701008;          // byte; 32 bits for the word registers
constexpr uint32_t REG_DAC_COLOUR = 0x70100C;        // byte, three per colour
constexpr uint32_t DAC_REGISTER_BYTES = 16;

constexpr uint16_t DAC_CURSOR_COMMAND = 0x0030;  // 1 shows the cursor, 0 hides it
constexpr uint16_t DAC_CURSOR_CONTROL1 = 0x0031;
constexpr uint16_t DAC_CURSOR_CONTROL2 = 0x0032;
constexpr uint16_t DAC_CURSOR_CONTROL3 = 0x0033;
constexpr uint16_t DAC_CURSOR_WINDOW = 0x0034;   // word register
constexpr uint16_t DAC_CURSOR_POSITION = 0x0036; // word: y in bits 16-31, x in 0-15
constexpr uint16_t DAC_CURSOR_COLOURS = 0x0A11;  // colours 1, 2, 3, each red, green, blue
constexpr uint16_t DAC_CURSOR_RAM = 0x2000;      // the cursor image; the address advances

// Cursor image: 64 rows of 16 bytes, top row first, 4 pixels a byte with the
// leftmost in bits 7-6. Code 0 transparent, 1-3 the cursor colours.
constexpr unsigned CURSOR_SIZE = 64;
constexpr unsigned CURSOR_ROW_BYTES = 16;
constexpr unsigned CURSOR_IMAGE_BYTES = CURSOR_SIZE * CURSOR_ROW_BYTES;

constexpr bool dacWordRegister(uint16_t address) {
  return address == DAC_CURSOR_WINDOW || address == DAC_CURSOR_POSITION;
}

constexpr unsigned cursorCode(const uint8_t* image, unsigned x, unsigned y) {
  return (image[y * CURSOR_ROW_BYTES + x / 4] >> (6 - 2 * (x % 4))) & 3u;
}

}  // namespace qxhw
