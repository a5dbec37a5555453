// The miniport's device I/O controls: answers to good and bad input.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "board/board.h"
#include "hw/qxdac.h"
#include "hw/qxioctl.h"
#include "hw/qxregs.h"

namespace {

using board::Board;
using board::BoardKind;
using board::Config;

// Runs one control and returns its result code, where 0 means success. The byte count always goes
// through a local, so a caller that doesn't care about it can leave got null.
uint32_t call(Board& b, uint32_t code, void* in, uint32_t inSize, void* out, uint32_t outSize,
              uint32_t* got = nullptr) {
  // Starts at a value that matches none of the sizes expected below, so a control that forgets to
  // report its byte count shows up in the caller's comparison.
  uint32_t r = 0xFFFF;
  uint32_t rc = b.ioctl(code, in, inSize, out, outSize, &r);
  if (got) *got = r;
  return rc;
}

TEST(Miniport, DefaultModeList) {
  Board b;
  VIDEO_NUM_MODES n{};
  uint32_t got;
  // ASSERT rather than EXPECT, because NumModes sizes the buffer for the next query.
  ASSERT_EQ(call(b, IOCTL_VIDEO_QUERY_NUM_AVAIL_MODES, nullptr, 0, &n, sizeof n, &got), 0u);
  EXPECT_EQ(got, sizeof n);
  ASSERT_EQ(n.NumModes, 8u);
  EXPECT_EQ(n.ModeInformationLength, sizeof(VIDEO_MODE_INFORMATION));
  std::vector<VIDEO_MODE_INFORMATION> m(n.NumModes);
  ASSERT_EQ(call(b, IOCTL_VIDEO_QUERY_AVAIL_MODES, nullptr, 0, m.data(),
                 uint32_t(m.size() * sizeof m[0]), &got),
            0u);
  EXPECT_EQ(got, m.size() * sizeof m[0]);
  // Width, height and bits per pixel. The order matters as well as the content, since ModeIndex
  // must equal the position in the list.
  const ULONG want[][3] = {{640, 480, 8},   {640, 480, 32},  {800, 600, 8},    {800, 600, 32},
                           {1024, 768, 8},  {1024, 768, 32}, {1280, 1024, 8}, {1280, 1024, 32}};
  for (size_t i = 0; i < m.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(m[i].Length, sizeof(VIDEO_MODE_INFORMATION));
    EXPECT_EQ(m[i].ModeIndex, i);
    EXPECT_EQ(m[i].VisScreenWidth, want[i][0]);
    EXPECT_EQ(m[i].VisScreenHeight, want[i][1]);
    // Depth is compared as a product, so one plane of 32 bits and four planes of 8 bits would both
    // count as 32.
    EXPECT_EQ(m[i].NumberOfPlanes * m[i].BitsPerPlane, want[i][2]);
    EXPECT_EQ(m[i].Frequency, 60u);
    EXPECT_GT(m[i].XMillimeter, m[i].YMillimeter);
    EXPECT_EQ(m[i].AttributeFlags & VIDEO_MODE_NO_OFF_SCREEN, 0u);
  }
}

// A list given in the Config replaces the default one. The query returns it byte for byte,
// including the entry with Length 0; that entry is refused only when it is chosen as the current
// mode.
TEST(Miniport, ReplacedModeListAndModeChoice) {
  Config c;
  c.modes = board::defaultModes();
  c.modes.resize(3);
  c.modes[0].Length = 0;  // skipped entry
  c.modes[1].BitsPerPlane = 24;
  c.modes[2].Frequency = 75;
  Board b(c);
  std::vector<VIDEO_MODE_INFORMATION> m(3);
  ASSERT_EQ(call(b, IOCTL_VIDEO_QUERY_AVAIL_MODES, nullptr, 0, m.data(), 3 * sizeof m[0]), 0u);
  EXPECT_EQ(std::memcmp(m.data(), c.modes.data(), 3 * sizeof m[0]), 0);

  // Index 3 is the first one past the three-entry list. ~0u turns into -1 as an int, the value
  // currentMode() gives when no mode is set, so it must be refused rather than stored.
  struct Case {
    uint32_t index;
    bool ok;
  } cases[] = {{0, false} /* Length 0 */, {1, true}, {2, true}, {3, false}, {~0u, false}};
  for (auto& k : cases) {
    SCOPED_TRACE(k.index);
    // A refused index must leave the earlier mode in force, so the mode is read before each call.
    int before = b.currentMode();
    uint32_t idx = k.index;
    EXPECT_EQ(call(b, IOCTL_VIDEO_SET_CURRENT_MODE, &idx, 4, nullptr, 0) == 0, k.ok);
    EXPECT_EQ(b.currentMode(), k.ok ? int(k.index) : before);
  }
  EXPECT_EQ(call(b, IOCTL_VIDEO_RESET_DEVICE, nullptr, 0, nullptr, 0), 0u);
  // Reset drops the mode chosen by the loop (index 2), and -1 stands for no mode.
  EXPECT_EQ(b.currentMode(), -1);
}

TEST(Miniport, ColorRegisters) {
  Board b;
  VIDEO_CLUT clut{};
  clut.NumEntries = 16;
  clut.FirstEntry = 0;
  // Entry i holds red i, green 2i and blue 3i. Entry 15 is therefore 0x0F, 0x1E, 0x2D, which
  // dacEntry packs with red in the highest byte as 0x0F1E2D.
  for (int i = 0; i < 16; ++i) clut.LookupTable[i] = {BYTE(i), BYTE(2 * i), BYTE(3 * i), 0};
  ASSERT_EQ(call(b, IOCTL_VIDEO_SET_COLOR_REGISTERS, &clut, sizeof clut, nullptr, 0), 0u);
  EXPECT_EQ(b.dacEntry(15), 0x0F1E2Du);
  // 250 + 6 = 256, so this load ends exactly on the last palette entry, the largest range that
  // still fits.
  clut.FirstEntry = 250;
  clut.NumEntries = 6;
  // The input size is the 4-byte head plus six 4-byte entries, 28 bytes. The size has to cover
  // only the entries that NumEntries counts, not the whole structure.
  ASSERT_EQ(call(b, IOCTL_VIDEO_SET_COLOR_REGISTERS, &clut, 4 + 6 * 4, nullptr, 0), 0u);
  // Entry 255 comes from table slot 5, as 255 - 250 = 5, giving 5, 10, 15. Entry 15 must keep its
  // colour from the first load.
  EXPECT_EQ(b.dacEntry(255), 0x050A0Fu);
  EXPECT_EQ(b.dacEntry(15), 0x0F1E2Du);
}

// The DAC sees a store to its access registers whatever instruction makes it: byte,
// word and set-on-condition stores alike (compilers store a flag with setcc).
TEST(Miniport, TheDacSeesEveryKindOfStore) {
  Board b;
  auto* regs = reinterpret_cast<uint8_t*>(b.registers());
  // The address halves are written through volatile pointers so that both byte stores are really
  // made, and made before the data stores that depend on them.
  volatile uint8_t* low = regs + qxhw::REG_DAC_ADDRESS_LOW;
  volatile uint8_t* high = regs + qxhw::REG_DAC_ADDRESS_HIGH;
  uint8_t* data = regs + qxhw::REG_DAC_DATA;
  *low = qxhw::DAC_CURSOR_COMMAND & 0xFF;
  *high = qxhw::DAC_CURSOR_COMMAND >> 8;
  int one = 1;
  // 1 differs from 0, so setne stores 1. The "=m" operand makes the instruction write straight to
  // the device register instead of going through a CPU register and a plain move.
  __asm__ volatile("cmpl $0, %1\n\tsetne %0" : "=m"(*data) : "r"(one) : "cc");
  EXPECT_EQ(b.dacRegister(qxhw::DAC_CURSOR_COMMAND), 1u);
  // Now the operands are equal and setne stores 0. That this lands in the same DAC register also
  // shows that the selected address stays put after a data store.
  __asm__ volatile("cmpl $1, %1\n\tsetne %0" : "=m"(*data) : "r"(one) : "cc");
  EXPECT_EQ(b.dacRegister(qxhw::DAC_CURSOR_COMMAND), 0u);
  // Two address bytes and two data bytes: each store counts exactly once.
  EXPECT_EQ(b.dacWrites(), 4u);
}

// Per kind: board information and the tile width bits of register 0x80004.
TEST(Miniport, BoardKinds) {
  // The OEM identity and the tile width are separate properties: OemA1 reports the OEM id but has
  // the same tile bits as Maker.
  struct Case {
    BoardKind kind;
    bool oem;
    uint32_t tileBits;
  } cases[] = {{BoardKind::Maker, false, 0}, {BoardKind::OemA1, true, 0}, {BoardKind::OemA2, true, 1}};
  for (auto& k : cases) {
    SCOPED_TRACE(int(k.kind));
    Config c;
    c.kind = k.kind;
    Board b(c);
    qxhw::BoardInfo info{};
    uint32_t got;
    ASSERT_EQ(call(b, qxhw::IOCTL_QX_BOARD_INFO, nullptr, 0, &info, sizeof info, &got), 0u);
    EXPECT_EQ(got, sizeof info);
    EXPECT_EQ(info.word[3] == qxhw::BOARD_ID_OEM, k.oem);
    EXPECT_NE(info.word[4] & qxhw::BOARD_INFO_TEXBLEND, 0u);
    VIDEO_PUBLIC_ACCESS_RANGES r{};
    ASSERT_EQ(call(b, IOCTL_VIDEO_QUERY_PUBLIC_ACCESS_RANGES, nullptr, 0, &r, sizeof r), 0u);
    ASSERT_EQ(r.VirtualAddress, static_cast<void*>(b.registers()));
    auto* base = static_cast<uint32_t*>(r.VirtualAddress);
    // The offset is in bytes and base points to 32-bit words, hence the division by 4. The field
    // is bits 16 and 17.
    EXPECT_EQ((base[0x80004 / 4] >> 16) & 3, k.tileBits);
    // Reads the last word of the window, so the mapping has to reach its full length.
    EXPECT_EQ(base[qxhw::REGISTER_WINDOW_BYTES / 4 - 1], 0u);
  }
}

TEST(Miniport, FreeAccessRanges) {
  for (bool keep : {false, true}) {
    SCOPED_TRACE(keep);
    Config c;
    c.keepMappingOnFree = keep;
    Board b(c);
    VIDEO_PUBLIC_ACCESS_RANGES r{};
    ASSERT_EQ(call(b, IOCTL_VIDEO_QUERY_PUBLIC_ACCESS_RANGES, nullptr, 0, &r, sizeof r), 0u);
    // An address one page off must be refused whatever the configuration, and without dropping the
    // real mapping, because the correct free that follows still has to succeed when keep is false.
    VIDEO_PUBLIC_ACCESS_RANGES wrong = r;
    wrong.VirtualAddress = static_cast<char*>(r.VirtualAddress) + 4096;
    EXPECT_NE(call(b, IOCTL_VIDEO_FREE_PUBLIC_ACCESS_RANGES, &wrong, sizeof wrong, nullptr, 0), 0u);
    EXPECT_EQ(call(b, IOCTL_VIDEO_FREE_PUBLIC_ACCESS_RANGES, &r, sizeof r, nullptr, 0) == 0, !keep);
  }
}

TEST(Miniport, SurfaceLayoutSurvivesTheQueue) {
  for (bool failFetch : {false, true}) {
    SCOPED_TRACE(failFetch);
    Config c;
    c.failLayoutFetch = failFetch;
    Board b(c);
    uint8_t in[qxhw::SURFACE_LAYOUT_BYTES], out[qxhw::SURFACE_LAYOUT_BYTES];
    // Filled with a non-zero pattern so that the zeros expected below can only come from the
    // fetch. A board whose layout has not been stored yet reads as all zeros.
    std::memset(out, 0xAB, sizeof out);
    uint32_t got;
    uint32_t rc = call(b, qxhw::IOCTL_QX_FETCH_SURFACE_LAYOUT, nullptr, 0, out, sizeof out, &got);
    if (failFetch) {
      EXPECT_NE(rc, 0u);
      continue;
    }
    ASSERT_EQ(rc, 0u);
    EXPECT_EQ(got, sizeof out);
    for (uint8_t v : out) ASSERT_EQ(v, 0);
    // Stepping by 7 modulo 256 gives no repeated byte within 256 positions, so shifted or swapped
    // bytes would fail the comparison.
    for (size_t i = 0; i < sizeof in; ++i) in[i] = uint8_t(i * 7 + 1);
    ASSERT_EQ(call(b, qxhw::IOCTL_QX_STORE_SURFACE_LAYOUT, in, sizeof in, nullptr, 0), 0u);
    // A device record's life: queue set-up and release in between.
    qxhw::QueueSetupBlock s{};
    ASSERT_EQ(call(b, qxhw::IOCTL_QX_QUEUE_SETUP, nullptr, 0, &s, sizeof s), 0u);
    ASSERT_EQ(call(b, qxhw::IOCTL_QX_QUEUE_RELEASE, &s, sizeof s, nullptr, 0), 0u);
    ASSERT_EQ(call(b, qxhw::IOCTL_QX_FETCH_SURFACE_LAYOUT, nullptr, 0, out, sizeof out), 0u);
    EXPECT_EQ(std::memcmp(in, out, sizeof in), 0);
  }
}

TEST(Miniport, QueueSetupBlockAndBusSpace) {
  Board b;
  qxhw::QueueSetupBlock s{};
  uint32_t got;
  ASSERT_EQ(call(b, qxhw::IOCTL_QX_QUEUE_SETUP, nullptr, 0, &s, sizeof s, &got), 0u);
  EXPECT_EQ(got, sizeof s);
  EXPECT_EQ(s.recordCount, 1u);
  EXPECT_EQ(s.dmaSize, Config{}.dmaSize);
  EXPECT_EQ(s.dmaBus % 4096, 0u);
  EXPECT_NE(s.dmaBus, 0u);
  EXPECT_EQ(b.busToHost(s.dmaBus, s.dmaSize), s.dmaVirtual);
  // Translation keeps offsets within the buffer: a bus address 0xC000 further on gives a host
  // pointer 0xC000 further on.
  EXPECT_EQ(b.busToHost(s.dmaBus + 0xC000, 4), static_cast<char*>(s.dmaVirtual) + 0xC000);
  EXPECT_EQ(b.busToHost(s.dmaBus + 4, s.dmaSize), nullptr);  // runs past the end
  EXPECT_EQ(b.busToHost(s.dmaBus - 4, 4), nullptr);
  EXPECT_EQ(b.busToHost(0, 4), nullptr);
  auto* cb = static_cast<qxhw::QueueControlBlock*>(s.controlBlock);
  // The control block lies in bus space too, and pingBus is the bus address of its own ping field.
  EXPECT_EQ(b.busToHost(cb->pingBus, 4), &cb->ping);
  EXPECT_EQ(cb->ping, 0u);

  uint32_t minus1 = 0xFFFFFFFF;
  void* client = nullptr;
  ASSERT_EQ(call(b, qxhw::IOCTL_QX_MAP_CLIENT_BUFFER, &minus1, 4, &client, sizeof client, &got), 0u);
  EXPECT_EQ(got, sizeof client);
  EXPECT_EQ(client, s.dmaVirtual);

  // The refused second set-up gets the same s, which the releases below still rely on to describe
  // the live queue.
  EXPECT_NE(call(b, qxhw::IOCTL_QX_QUEUE_SETUP, nullptr, 0, &s, sizeof s), 0u);  // one queue
  // A block whose bus address is one page off doesn't match the live queue. Its release must fail
  // and leave the queue in place for the proper release.
  qxhw::QueueSetupBlock other = s;
  other.dmaBus += 4096;
  EXPECT_NE(call(b, qxhw::IOCTL_QX_QUEUE_RELEASE, &other, sizeof other, nullptr, 0), 0u);
  ASSERT_EQ(call(b, qxhw::IOCTL_QX_QUEUE_RELEASE, &s, sizeof s, nullptr, 0), 0u);
  // Release ends the bus mapping, so the old address no longer translates, and a second release
  // has no queue to act on.
  EXPECT_EQ(b.busToHost(s.dmaBus, 4), nullptr);
  EXPECT_NE(call(b, qxhw::IOCTL_QX_QUEUE_RELEASE, &s, sizeof s, nullptr, 0), 0u);
}

// Every control refuses missing buffers, short buffers and bad values.
TEST(Miniport, BadInputFails) {
  // Sizes and null pointers are set separately, so a null buffer can come with a valid size. For
  // the palette, the first word holds the count in its low half and the first entry in its high
  // half: 0x00FC0010 is 16 entries from 252, which would end at 268, past 256.
  struct Case {
    const char* name;
    uint32_t code;
    uint32_t inSize, outSize;
    bool nullIn, nullOut;
    uint32_t inWord = 0;  // first input word
  } cases[] = {
      {"num modes short", IOCTL_VIDEO_QUERY_NUM_AVAIL_MODES, 0, 4, true, false},
      {"num modes null", IOCTL_VIDEO_QUERY_NUM_AVAIL_MODES, 0, 8, true, true},
      {"modes short", IOCTL_VIDEO_QUERY_AVAIL_MODES, 0, 7 * 80, true, false},
      {"set mode no input", IOCTL_VIDEO_SET_CURRENT_MODE, 0, 0, true, true},
      {"set mode short", IOCTL_VIDEO_SET_CURRENT_MODE, 2, 0, false, true},
      {"set mode index", IOCTL_VIDEO_SET_CURRENT_MODE, 4, 0, false, true, 8},
      {"clut no entries", IOCTL_VIDEO_SET_COLOR_REGISTERS, 68, 0, false, true, 0},
      {"clut past 256", IOCTL_VIDEO_SET_COLOR_REGISTERS, 68, 0, false, true, 0x00FC0010},
      {"clut short", IOCTL_VIDEO_SET_COLOR_REGISTERS, 60, 0, false, true, 16},
      {"clut null", IOCTL_VIDEO_SET_COLOR_REGISTERS, 68, 0, true, true},
      {"ranges short", IOCTL_VIDEO_QUERY_PUBLIC_ACCESS_RANGES, 0, 8, true, false},
      {"free unmapped", IOCTL_VIDEO_FREE_PUBLIC_ACCESS_RANGES, 16, 0, false, true},
      {"free short", IOCTL_VIDEO_FREE_PUBLIC_ACCESS_RANGES, 8, 0, false, true},
      {"setup short", qxhw::IOCTL_QX_QUEUE_SETUP, 0, 24, true, false},
      {"release null", qxhw::IOCTL_QX_QUEUE_RELEASE, 40, 0, true, true},
      {"release without queue", qxhw::IOCTL_QX_QUEUE_RELEASE, 40, 0, false, true},
      {"board info short", qxhw::IOCTL_QX_BOARD_INFO, 0, 16, true, false},
      {"client buffer without queue", qxhw::IOCTL_QX_MAP_CLIENT_BUFFER, 4, 8, false, false, ~0u},
      {"start without queue", qxhw::IOCTL_QX_QUEUE_START, 0, 0, true, true},
      {"wait null", qxhw::IOCTL_QX_QUEUE_WAIT, 0, 4, true, true},
      {"store layout short", qxhw::IOCTL_QX_STORE_SURFACE_LAYOUT, 207, 0, false, true},
      {"store layout null", qxhw::IOCTL_QX_STORE_SURFACE_LAYOUT, 208, 0, true, true},
      {"fetch layout short", qxhw::IOCTL_QX_FETCH_SURFACE_LAYOUT, 0, 207, true, false},
      {"unknown control", 0x232040, 0, 0, true, true},
  };
  for (auto& k : cases) {
    SCOPED_TRACE(k.name);
    // A fresh board for each case, so no queue or register mapping exists; the "without queue" and
    // "unmapped" cases depend on that.
    Board b;
    // Larger than the biggest size in the table, 208, and aligned for the structures and pointers
    // the controls exchange.
    alignas(8) uint8_t in[256] = {}, out[256] = {};
    std::memcpy(in, &k.inWord, 4);
    uint32_t got = 0xFFFF;
    EXPECT_NE(b.ioctl(k.code, k.nullIn ? nullptr : in, k.inSize, k.nullOut ? nullptr : out,
                      k.outSize, &got),
              0u);
    // A failed control must report zero bytes, not leave the count as it was.
    EXPECT_EQ(got, 0u);
  }
}

TEST(Miniport, ClientBufferInput) {
  Board b;
  qxhw::QueueSetupBlock s{};
  ASSERT_EQ(call(b, qxhw::IOCTL_QX_QUEUE_SETUP, nullptr, 0, &s, sizeof s), 0u);
  uint32_t word = 0;
  void* p = nullptr;
  // An input word of 0 is refused even with a live queue and a large enough output; only the
  // all-ones word is accepted below.
  EXPECT_NE(call(b, qxhw::IOCTL_QX_MAP_CLIENT_BUFFER, &word, 4, &p, sizeof p), 0u);
  word = ~0u;
  // Four bytes of output can't hold the pointer that is returned.
  EXPECT_NE(call(b, qxhw::IOCTL_QX_MAP_CLIENT_BUFFER, &word, 4, &p, 4), 0u);
  EXPECT_EQ(call(b, qxhw::IOCTL_QX_MAP_CLIENT_BUFFER, &word, 4, &p, sizeof p), 0u);
  ASSERT_EQ(call(b, qxhw::IOCTL_QX_QUEUE_RELEASE, &s, sizeof s, nullptr, 0), 0u);
}

TEST(Miniport, InjectedFaultHitsTheNthCallOnce) {
  Board b;
  // The count starts at 1, so 2 spares the first call and fails the second. The fault is then used
  // up, and calls three and four succeed.
  b.failIoctl(IOCTL_VIDEO_RESET_DEVICE, 2);
  std::vector<bool> ok;
  for (int i = 0; i < 4; ++i) ok.push_back(call(b, IOCTL_VIDEO_RESET_DEVICE, nullptr, 0, nullptr, 0) == 0);
  EXPECT_EQ(ok, (std::vector<bool>{true, false, true, true}));
  VIDEO_NUM_MODES n;
  // The fault belongs to one control code, so a different control still works.
  EXPECT_EQ(call(b, IOCTL_VIDEO_QUERY_NUM_AVAIL_MODES, nullptr, 0, &n, sizeof n), 0u);
}

}  // namespace
