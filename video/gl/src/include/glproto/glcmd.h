// The OPENGL_CMD escape: its input record, the request half's header, the reply
// records and the limits both sides check. Little-endian; on this 64-bit build every
// word that carries an address or a handle is an 8-byte slot.
#pragma once
#include <cstddef>
#include <cstdint>

namespace glproto {

constexpr uint32_t kOpenGLCmd = 0x1100;
constexpr uint32_t kOpenGLGetInfo = 0x1101;

// Sub-commands (GLCommand word 0).
enum GLCmd : uint32_t {
  GLCMD_SET_CONTEXT = 1,
  GLCMD_RENDER = 2,
  GLCMD_CREATE_CONTEXT = 3,
  GLCMD_DELETE_CONTEXT = 4,
  GLCMD_RELEASE_CONTEXT = 5,
  GLCMD_RENDER_LARGE = 7,
  GLCMD_SINGLE = 8,
  GLCMD_SET_FORMAT_COUNT = 10,
  GLCMD_SHARE_LISTS = 11,
  GLCMD_RENDER_QUEUED = 12,
  GLCMD_COPY_CONTEXT = 13,
  GLCMD_CREATE_LAYER_CONTEXT = 14,
  GLCMD_DESCRIBE_LAYER_PLANE = 15,
  GLCMD_GET_LAYER_PALETTE = 16,
  GLCMD_REALIZE_LAYER_PALETTE = 17,
  GLCMD_SET_LAYER_PALETTE = 18,
  GLCMD_SWAP_LAYER_BUFFERS = 19,
};

constexpr uint32_t GLCMD_FLAG_WNDOBJ = 1;
constexpr uint32_t GLCMD_FLAG_XLATEOBJ = 2;

constexpr uint32_t kPaletteEntries = 256;

// Escape input. The three argument words are 8-byte slots; a scalar argument sits
// in the low half (the high half is not read), a handle or address fills the slot.
struct GLCommand {
  uint32_t subCommand;                 // 0
  uint32_t flags;                      // 4: GLCMD_FLAG_*
  void* window;                        // 8: window object, written by the platform
  void* translate;                     // 16: translate object, written by the platform
  uint64_t arg[3];                     // 24, 32, 40: the arguments (words 4, 5, 6)
  uint32_t palette[kPaletteEntries];   // 48: sub-command 18 only
};
static_assert(offsetof(GLCommand, flags) == 4);
static_assert(offsetof(GLCommand, window) == 8);
static_assert(offsetof(GLCommand, translate) == 16);
static_assert(offsetof(GLCommand, arg) == 24);
static_assert(offsetof(GLCommand, palette) == 48);
static_assert(sizeof(GLCommand) == 1072);

// Input sizes by the number of words read: through word 4, 5 or 6, and sub-command 18.
constexpr uint32_t kCmdBytesWord4 = 32;
constexpr uint32_t kCmdBytesWord5 = 40;
constexpr uint32_t kCmdBytesWord6 = 48;
constexpr uint32_t kCmdBytesPalette = sizeof(GLCommand);

// The scalar in an argument slot.
constexpr uint32_t slotWord(uint64_t slot) { return static_cast<uint32_t>(slot); }

// The reply of a single request. Four-byte aligned so that it can sit at offset 28
// of the half's header; the 8-byte inline value is two words.
struct GLReply {
  uint8_t type;        // 0: 1 (reply)
  uint8_t unused[3];   // 1
  uint32_t length;     // 4: words of reply data sent beside the reply
  uint32_t retval;     // 8
  uint32_t count;      // 12
  uint32_t value[2];   // 16: inline value, low word first
  uint32_t pad[2];     // 24
};
static_assert(sizeof(GLReply) == 32);
static_assert(alignof(GLReply) == 4);
static_assert(offsetof(GLReply, length) == 4);
static_assert(offsetof(GLReply, retval) == 8);
static_assert(offsetof(GLReply, count) == 12);
static_assert(offsetof(GLReply, value) == 16);

// The 64-byte header in front of each request half.
struct GLHalfHeader {
  uint32_t limit;            // 0: highest write offset
  uint32_t dataStart;        // 4: offset of the first request
  uint32_t writeOffset;      // 8: end of the queued requests
  uint32_t error;            // 12: error word
  uint32_t outOfLine[2];     // 16: out-of-line address (8 bytes, low word first)
  uint32_t outOfLineSize;    // 24: bytes of a large command's tail, or the client block's capacity
  GLReply reply;             // 28
  uint32_t placement;        // 60: 0 reply data at the data start, 1 out of line
};
static_assert(offsetof(GLHalfHeader, dataStart) == 4);
static_assert(offsetof(GLHalfHeader, writeOffset) == 8);
static_assert(offsetof(GLHalfHeader, error) == 12);
static_assert(offsetof(GLHalfHeader, outOfLine) == 16);
static_assert(offsetof(GLHalfHeader, outOfLineSize) == 24);
static_assert(offsetof(GLHalfHeader, reply) == 28);
static_assert(offsetof(GLHalfHeader, reply.value) == 44);
static_assert(offsetof(GLHalfHeader, placement) == 60);
static_assert(sizeof(GLHalfHeader) == 64);

inline uint64_t outOfLineAddress(const GLHalfHeader& h) {
  return uint64_t(h.outOfLine[0]) | uint64_t(h.outOfLine[1]) << 32;
}
inline void setOutOfLineAddress(GLHalfHeader& h, uint64_t address) {
  h.outOfLine[0] = static_cast<uint32_t>(address);
  h.outOfLine[1] = static_cast<uint32_t>(address >> 32);
}

// The standard request buffer: two halves of S bytes, each with its header in front.
constexpr uint32_t kHalfBytes = 8192;
constexpr uint32_t kHalfHeaderBytes = sizeof(GLHalfHeader);
constexpr uint32_t kStandardLimit = kHalfBytes - 8;  // 0x1FF8
constexpr uint32_t kMaxLimit = 0x1FF8;               // no half may claim more
// A half spans [0, limit + 8) from its start.
constexpr uint32_t halfSpan(uint32_t limit) { return limit + 8; }

// Error words the server writes.
constexpr uint32_t kErrorBadParameter = 87;
constexpr uint32_t kErrorNoMemory = 8;
constexpr uint32_t kErrorNotBound = 0xFFFFFFFFu;

// A large command's in-buffer part plus its tail may not exceed this.
constexpr uint64_t kLargeCommandLimit = 64ull << 20;

// Request shapes inside a half.
struct RenderCommandHeader {
  uint16_t length;  // 0: bytes, header included, a multiple of 4
  uint16_t opcode;  // 2
};
static_assert(sizeof(RenderCommandHeader) == 4);

struct LargeRenderCommandHeader {
  uint32_t length;  // 0: L, the in-buffer part, this header included
  uint32_t opcode;  // 4
};
static_assert(sizeof(LargeRenderCommandHeader) == 8);

struct SingleRequestHeader {
  uint8_t unused;      // 0
  uint8_t opcode;      // 1
  uint16_t length;     // 2: not read by the server
  uint32_t contextTag; // 4: written by the server
};
static_assert(sizeof(SingleRequestHeader) == 8);

// Opens the body of the pixel commands.
struct PixelStoreHeader {
  uint8_t swapBytes;   // 0
  uint8_t lsbFirst;    // 1
  uint16_t pad;        // 2
  uint32_t reserved;   // 4: band number of a banded DrawPixels
  uint32_t rowLength;  // 8
  uint32_t skipRows;   // 12
  uint32_t skipPixels; // 16
  uint32_t alignment;  // 20
};
static_assert(sizeof(PixelStoreHeader) == 24);

// OPENGL_GETINFO output. The name is WCHAR text (UTF-16 units).
using GLWChar = uint16_t;
constexpr uint32_t kInfoNameChars = 260;
struct GLInfoReply {
  uint32_t version;        // 0: 2
  uint32_t driverVersion;  // 4: 2
  GLWChar name[262];       // 8: zero-terminated
};
static_assert(offsetof(GLInfoReply, name) == 8);
static_assert(sizeof(GLInfoReply) == 532);

// Output of the private escape that maps the client buffer: its address in the
// calling process (pointer-sized) and size.
struct ClientBufInfo {
  void* address;  // 0
  uint32_t size;  // 8: 0x8000
};
static_assert(offsetof(ClientBufInfo, size) == 8);
static_assert(sizeof(ClientBufInfo) == 16);

}  // namespace glproto
