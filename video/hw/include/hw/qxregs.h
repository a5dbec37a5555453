// Board registers, as byte offsets from the board base (the register window that
// the public access ranges map). Shared by the display driver and the board.
#pragma once
#include <cstdint>

namespace qxhw {

constexpr uint32_t REG_SLOT_BASE = 0x0C0000;      // 256 slot registers, 4 bytes each
constexpr uint32_t REG_ENGINE_STATUS = 0x08000C;  // bit 5: the engine is busy
constexpr uint32_t ENGINE_STATUS_BUSY = 0x20;
constexpr uint32_t REG_ENGINE_WORDS = 0x120000;   // + engine offset of a queue half
constexpr uint32_t REG_DMA_WINDOW = 0x700000;     // bits 7-12: bus address bits 26-31

constexpr uint32_t REGISTER_WINDOW_BYTES = 0x800000;

// Engine offset of a queue half: its engine word lies at REG_ENGINE_WORDS + this.
constexpr uint32_t engineOffset(uint32_t busStart) { return (busStart & 0x03FFF000u) >> 9; }

}  // namespace qxhw
