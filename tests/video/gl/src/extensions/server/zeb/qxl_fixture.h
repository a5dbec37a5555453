// Program-builder fixture: a current context with board buffers whose plane words are
// easy to read in instruction dumps, and the device services the builders call.
#pragma once
#include <array>
#include <vector>

#include "system/qxl/qxl.h"
#include "system/qxl/qxtables.h"
#include "zeb_fixture.h"

using namespace qxhw;

// Plane words of the fixture's buffers.
enum : uint32_t {
  kColorPlane = 0x0101,
  kExtraPlane1 = 0x0111,
  kExtraPlane2 = 0x0121,
  kExtraPlane3 = 0x0131,
  kAlphaPlane = 0x8101,
  kDepthPlane = 0x0202,
  kStencilPlane = 0x0303,
  kScratchPlane = 0x0404,
  kStipplePlane = 0x0505,
  kTemp2Plane = 0x0606,
  kTemp3Plane = 0x0707,
  kMarkerPlane = 0x0808,
};

struct BoardBuffer {
  GLBufferDevice device{};
  GLBuffer buffer{};
  void init(uint32_t plane, int32_t x = 0, int32_t y = 0) {
    device.planeWord = plane;
    device.flagWord = 1;
    device.surfacePresent = 1;
    buffer.device = &device;
    buffer.storageKind = 5;
    buffer.bitsPerElement = 32;
    buffer.xOrigin = x;
    buffer.yOrigin = y;
    buffer.width = 300;
    buffer.height = 200;
  }
};

class QxlTest : public ZebTest {
 public:
  using ZebTest::ctx;
  void SetUp() override;

  // Fragment state.
  void attr(uint32_t id, std::initializer_list<uint32_t> words);
  void attrF(uint32_t id, uint32_t word, float value);
  void feature(uint32_t bits) { ctx->d.feature[0] |= bits; }
  void depthTest(uint32_t function) {
    attr(123, {2});
    attr(124, {function});
  }
  void alphaTest(uint32_t function, float ref) {
    attr(121, {1});
    attr(122, {function, W(ref)});
  }
  void stencil(uint32_t function, uint32_t ref, uint32_t mask, uint32_t fail, uint32_t pass,
               uint32_t zfail) {
    attr(118, {1});
    attr(119, {function, ref, mask});
    attr(120, {fail, pass, zfail});
  }
  void blend(uint32_t src, uint32_t dst) {
    feature(0x2000);
    attr(126, {src, dst});
  }
  void withAlphaBuffer() {
    ctx->d.drawCompanions[0] = &ctx->d.slots[2];
    feature(0x8);
  }
  void drawBuffers(uint32_t n);
  void clipRects(std::vector<std::array<int16_t, 4>> rects);

  int build(uint32_t flags, uint32_t dataAttr, uint32_t modifier = 0) {
    return qxg_ConstructQxUcode(block(), slot(), flags, modifier, dataAttr);
  }
  NUcodeBlock* block() { return &ctx->blocks[0]; }
  QxUcode* slot() { return &ctx->blocks[0].ucode[0]; }
  std::vector<uint32_t> ins() const;
  std::vector<uint32_t> surfaces() const;  // 16-bit ids in list order
  // Words of the ready prologue after the header, surfaces, instructions, clip and mask.
  std::vector<uint32_t> packetWords() const;
  uint32_t writeMaskPackets() const;

  BoardBuffer color, extra[3], alphaBuf, depth, stencilBuf, scratch, stipple;
  QxUcode scratchSlot{};
};

inline constexpr uint32_t kZeroReg = QXU_zero, kOnesReg = QXU_ones;
// GL's comparison functions, NEVER to ALWAYS: whether a passes against b.
inline bool glCompare(uint32_t f, uint32_t a, uint32_t b) {
  switch (f) {
    case 0: return false;
    case 1: return a < b;
    case 2: return a == b;
    case 3: return a <= b;
    case 4: return a > b;
    case 5: return a != b;
    case 6: return a >= b;
    default: return true;
  }
}

inline uint32_t I(uint32_t op, uint32_t a, uint32_t b, uint32_t d, uint32_t bits = 0) {
  return makeInstruction(op, d, b, a, bits);
}
