// The DAC's cursor registers: every sequence of address and data writes runs under
// DacSemaphore, since pointer calls may arrive while the engine draws.
#include "ddi.h"
#include "pointer.h"

namespace {

using namespace qxhw;

// Drives the DAC's hardware cursor through an address and data pair: select writes an address in
// two halves, and the data register then carries the values. Each public call that touches the
// board opens a DacSequence, which holds the semaphore across the pair, and returns without
// writing when the board base is null. CursorInit leaves the cursor off; CursorLoad fills its
// image and turns it on. ConvertCursorMasks touches no hardware and makes an image of the size
// that CursorLoad sends.
void write8(BYTE* base, ULONG reg, ULONG v) { *reinterpret_cast<volatile BYTE*>(base + reg) = BYTE(v); }
void write16(BYTE* base, ULONG reg, ULONG v) { *reinterpret_cast<volatile USHORT*>(base + reg) = USHORT(v); }
void write32(BYTE* base, ULONG reg, ULONG v) { *reinterpret_cast<volatile ULONG*>(base + reg) = v; }

void select(BYTE* base, USHORT address) {
  write8(base, REG_DAC_ADDRESS_LOW, address & 0xFF);
  write8(base, REG_DAC_ADDRESS_HIGH, address >> 8);
}

// A DAC sequence: the board base, with DacSemaphore held while it lives.
class DacSequence {
 public:
  // The base is copied once, so acquiring and releasing test the same value even if the pointer
  // record changes in between.
  explicit DacSequence(PDEV* ppdev) : ppdev_(ppdev), base_(ppdev->pointer.boardBase) {
    if (base_) EngAcquireSemaphore(ppdev_->dacSemaphore);
  }
  ~DacSequence() {
    if (base_) EngReleaseSemaphore(ppdev_->dacSemaphore);
  }
  // Null before the pointer was initialised: nothing is written.
  BYTE* base() const { return base_; }

 private:
  PDEV* ppdev_;
  BYTE* base_;
};

// Expects the colour address to be selected already; the bytes go out low byte first, 0x112233 as
// 33, 22, 11.
void colour(BYTE* base, ULONG c) {
  write8(base, REG_DAC_COLOUR, c & 0xFF);
  write8(base, REG_DAC_COLOUR, (c >> 8) & 0xFF);
  write8(base, REG_DAC_COLOUR, (c >> 16) & 0xFF);
}

}  // namespace

void CursorEnable(PDEV* ppdev, ULONG show) {
  DacSequence dac(ppdev);
  if (!dac.base()) return;
  select(dac.base(), DAC_CURSOR_COMMAND);
  write8(dac.base(), REG_DAC_DATA, show ? 1 : 0);
}

void CursorMove(PDEV* ppdev, LONG x, LONG y) {
  PointerState& p = ppdev->pointer;
  // A repeated position costs no register access. A shape change must therefore reset lastX and
  // lastY, or a new hot spot would not reach a resting pointer.
  if (x == p.lastX && y == p.lastY) return;
  p.lastX = x;
  p.lastY = y;
  // The mask keeps a negative x out of y's half: sums of -3 for x and 2 for y give 0x0002FFFD.
  ULONG word = ULONG(y + p.yOffset - p.yHot) << 16 | (ULONG(x + p.xOffset - p.xHot) & 0xFFFF);
  DacSequence dac(ppdev);
  if (!dac.base()) return;
  select(dac.base(), DAC_CURSOR_POSITION);
  write32(dac.base(), REG_DAC_DATA, word);
}

void CursorColours(PDEV* ppdev, ULONG c1, ULONG c2, ULONG c3) {
  DacSequence dac(ppdev);
  if (!dac.base()) return;
  select(dac.base(), DAC_CURSOR_COLOURS);
  colour(dac.base(), c3);
  colour(dac.base(), c2);
  colour(dac.base(), c1);
}

void CursorLoad(PDEV* ppdev, const BYTE* image) {
  {
    // The inner scope releases the semaphore before CursorEnable takes it for a sequence of its
    // own.
    DacSequence dac(ppdev);
    if (!dac.base()) return;
    select(dac.base(), DAC_CURSOR_RAM);
    for (ULONG i = 0; i < CURSOR_IMAGE_BYTES; ++i) write8(dac.base(), REG_DAC_DATA, image[i]);
  }
  CursorEnable(ppdev, 1);
}

void CursorInit(PDEV* ppdev) {
  DacSequence dac(ppdev);
  BYTE* base = dac.base();
  if (!base) return;
  static constexpr struct {
    USHORT address;
    BYTE value;
  } CONTROLS[] = {{DAC_CURSOR_COMMAND, 0},
                  {DAC_CURSOR_CONTROL1, 0xB8},
                  {DAC_CURSOR_CONTROL2, 0x3C},
                  {DAC_CURSOR_CONTROL3, 0x1E}};
  select(base, DAC_CURSOR_COMMAND);
  for (const auto& c : CONTROLS) {
    select(base, c.address);
    write8(base, REG_DAC_DATA, c.value);
  }
  select(base, DAC_CURSOR_WINDOW);
  write16(base, REG_DAC_DATA, 0);
  // Selected again so that the second write starts at the same address as the first.
  select(base, DAC_CURSOR_WINDOW);
  write32(base, REG_DAC_DATA, 0x00FF00FF);
}

void ConvertCursorMasks(const BYTE* andBits, const BYTE* xorBits, LONG stride, LONG width,
                        LONG height, BYTE image[CURSOR_IMAGE_BYTES]) {
  // Zero is the transparent code, so the area beyond a smaller shape needs no further work.
  for (ULONG i = 0; i < CURSOR_IMAGE_BYTES; ++i) image[i] = 0;
  if (width > LONG(CURSOR_SIZE)) width = CURSOR_SIZE;
  if (height > LONG(CURSOR_SIZE)) height = CURSOR_SIZE;
  LONG bytes = (width + 7) / 8;
  for (LONG y = 0; y < height; ++y) {
    const BYTE* a = andBits + y * stride;
    const BYTE* x = xorBits + y * stride;
    BYTE* out = image + y * CURSOR_ROW_BYTES;
    for (LONG b = 0; b < bytes; ++b) {
      // A partial last byte: the columns past the width stay transparent (AND 1, XOR 0).
      LONG valid = width - 8 * b < 8 ? width - 8 * b : 8;
      // With 3 valid columns, 0xFF00 >> 3 is 0x1FE0, whose low byte 0xE0 keeps the three leftmost
      // bits.
      BYTE keep = BYTE(0xFF00 >> valid);
      BYTE andByte = BYTE(a[b] | ~keep);
      BYTE xorByte = BYTE(x[b] & keep);
      for (int half = 0; half < 2; ++half) {
        BYTE codes = 0;
        for (int i = 0; i < 4; ++i) {
          int bit = 7 - (4 * half + i);
          // A pixel's code is twice the inverted AND bit plus the XOR bit, with the leftmost pixel
          // in the top two bits: AND 0x7F with XOR 0x80 gives 0xC0, then 0x00.
          ULONG code = ((~andByte >> bit) & 1) * 2 + ((xorByte >> bit) & 1);
          codes = BYTE(codes | code << (6 - 2 * i));
        }
        out[2 * b + half] = codes;
      }
    }
  }
}
