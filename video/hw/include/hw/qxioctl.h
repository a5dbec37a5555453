// The board miniport's private device I/O controls and the records they carry.
// Shared by the display driver and the miniport.
#pragma once
#include <cstddef>
#include <cstdint>

namespace qxhw {

constexpr uint32_t IOCTL_QX_QUEUE_SETUP = 0x232000;
constexpr uint32_t IOCTL_QX_QUEUE_RELEASE = 0x232004;
constexpr uint32_t IOCTL_QX_BOARD_INFO = 0x232020;
constexpr uint32_t IOCTL_QX_MAP_CLIENT_BUFFER = 0x232024;
constexpr uint32_t IOCTL_QX_QUEUE_START = 0x232028;
constexpr uint32_t IOCTL_QX_QUEUE_WAIT = 0x232030;
constexpr uint32_t IOCTL_QX_STORE_SURFACE_LAYOUT = 0x232034;
constexpr uint32_t IOCTL_QX_FETCH_SURFACE_LAYOUT = 0x232038;

// Output of IOCTL_QX_QUEUE_SETUP, input of IOCTL_QX_QUEUE_RELEASE. The two virtual
// addresses are pointer-sized on this build; bus addresses stay 32 bits.
struct QueueSetupBlock {
  uint32_t recordCount;   // 0: queue records to allocate (at least one used)
  void* dmaVirtual;       // 8: the DMA buffer in host memory
  uint32_t dmaBus;        // 16: the DMA buffer's bus address
  uint32_t dmaSize;       // 20: its size in bytes
  void* controlBlock;     // 24: the QueueControlBlock
  uint32_t reserved;      // 32: not read by the driver
};
static_assert(offsetof(QueueSetupBlock, dmaVirtual) == 8);
static_assert(offsetof(QueueSetupBlock, dmaBus) == 16);
static_assert(offsetof(QueueSetupBlock, dmaSize) == 20);
static_assert(offsetof(QueueSetupBlock, controlBlock) == 24);
static_assert(sizeof(QueueSetupBlock) == 40);

// DMA buffer layout, offsets from its start (virtual and bus alike).
constexpr uint32_t DMA_GL_STAGING = 0x0000;
constexpr uint32_t DMA_GL_STAGING_SIZE = 0x8000;
constexpr uint32_t DMA_2D_STAGING = 0x8000;
constexpr uint32_t DMA_2D_STAGING_SIZE = 0x4000;
constexpr uint32_t DMA_QUEUE = 0xC000;

// Size of one queue half for a DMA buffer of dmaSize bytes.
constexpr uint32_t queueHalfSize(uint32_t dmaSize) {
  return ((dmaSize - DMA_QUEUE) / 2) & ~uint32_t(4095);
}

// Shared by the driver and the miniport; every word is accessed atomically.
// The end pointer is a host address, so it is pointer-sized and the words after it
// move down accordingly.
struct QueueControlBlock {
  uint32_t ping;          // 0: the board writes 0 here when it runs a hand-off
  uint32_t unused4[4];    // 4
  uint32_t pingBus;       // 20: bus address of the ping word
  uintptr_t endPointer;   // 24: host address just past the last submitted byte
  uint32_t submit;        // 32: engine offset of the current half | 0x120000
  uint32_t pending;       // 36: 1 = data up to endPointer is submitted
  uint32_t mayWrite;      // 40: the driver waits for non-zero before writing
  uint32_t swapped;       // 44: the miniport took the submitted half
};
static_assert(offsetof(QueueControlBlock, pingBus) == 20);
static_assert(offsetof(QueueControlBlock, endPointer) == 24);
static_assert(offsetof(QueueControlBlock, submit) == 32);
static_assert(offsetof(QueueControlBlock, pending) == 36);
static_assert(offsetof(QueueControlBlock, mayWrite) == 40);
static_assert(offsetof(QueueControlBlock, swapped) == 44);
static_assert(sizeof(QueueControlBlock) == 48);

// Output of IOCTL_QX_BOARD_INFO: five words the driver carries; the GL layer reads
// word 3 (board id, 7 = the OEM board) and bit 2 of word 4 (texture-blend pass allowed).
struct BoardInfo {
  uint32_t word[5];
};
static_assert(sizeof(BoardInfo) == 20);
constexpr uint32_t BOARD_ID_OEM = 7;
constexpr uint32_t BOARD_INFO_TEXBLEND = 0x4;

// IOCTL_QX_STORE_SURFACE_LAYOUT / IOCTL_QX_FETCH_SURFACE_LAYOUT carry the driver's
// surface layout; the miniport keeps it as bytes of this size and gives them back
// unchanged. It reads one word of it: the depth buffer's surface word, whose region
// holds 32-bit pixels whatever the mode (0 while there is no depth buffer).
constexpr uint32_t SURFACE_LAYOUT_BYTES = 208;
constexpr uint32_t SURFACE_LAYOUT_DEPTH_WORD = 88;

}  // namespace qxhw
