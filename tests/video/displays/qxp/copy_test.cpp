// DrvCopyBits and the copy workers against the engine's own copies: uploads,
// downloads and board-to-board copies at every overlap direction and clip shape,
// drawn on the board and on host mirrors; plus the packets the copies must make and
// the staging-area bounds of the GL layer's upload.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "blit_fixture.h"
#include "hw/qxpacket.h"
#include "qx2copy.h"

namespace {

using qxtest::BlitRig;
using qxtest::Clip;
using qxtest::Xl;

// Host stands for one bitmap that runCopy makes for each row and that can be either end of the
// copy.
enum class End { Screen, Bitmap, Host };

// One copy to try. Unlike the blit rows it has no flag for a declined call, because the driver
// must take all of these.
struct Copy {
  const char* what;
  End dst, src;
  RECTL rect;
  POINTL from;
  Clip clip = Clip::None;
  Xl xl = Xl::None;
  // Also the format of a host target, so one field serves uploads and downloads alike.
  ULONG hostFormat = 0;  // 0: the screen's
  // The value selects the entry point as well as the operation.
  ROP4 rop4 = 0xCCCC;    // other than SRCCOPY: through DrvBitBlt
};

std::string describe(const Copy& c) {
  char b[200];
  std::snprintf(b, sizeof b, "%s: rect (%d,%d)-(%d,%d) from (%d,%d) clip %d xlate %d host format %u rop4 %04X",
                c.what, c.rect.left, c.rect.top, c.rect.right, c.rect.bottom, c.from.x, c.from.y, int(c.clip),
                int(c.xl), c.hostFormat, c.rop4);
  return b;
}

// Seeds the board, its mirrors and a host bitmap, copies through the driver, repeats the copy with
// the engine on the mirrors, and compares. A row whose rectangles leave the rig's mirrored window
// would not be fully checked.
void runCopy(BlitRig& rig, const Copy& c, uint32_t seed) {
  SCOPED_TRACE(describe(c));
  rig.seedAll(seed);
  const ULONG hostFormat = c.hostFormat ? c.hostFormat : rig.format;
  engine::Bitmap host(hostFormat, 200, 160), hostRef;
  host.fillNoise(seed * 13 + 5);
  // Taken after the noise and before the driver draws, so both copies begin from the same pixels.
  // A host source needs no second bitmap because both sides may read the same one.
  if (c.dst == End::Host) hostRef = host.clone();
  auto pick = [&](End e) { return e == End::Screen ? rig.screen.so : e == End::Bitmap ? rig.bitmap.so : host.get(); };
  SURFOBJ* dst = pick(c.dst);
  SURFOBJ* src = pick(c.src);
  engine::Clip clip = qxtest::makeClip(c.clip, c.rect);
  // Translations into the target's values: palette-sized sources read a vector.
  const ULONG dstFormat = c.dst == End::Host ? hostFormat : rig.format;
  // Limits the translation's results to values that the target can hold. For a download to 1 bpp
  // the mask is 1, so all 256 entries become 0 or 1.
  const ULONG dstMask = dstFormat == BMF_1BPP ? 1 : dstFormat == BMF_8BPP ? 0xFF : dstFormat == BMF_16BPP ? 0x7FFF : 0xFFFFFF;
  engine::Xlate xlate = qxtest::makeXlate(c.xl, dstMask);
  CLIPOBJ* pco = c.clip == Clip::None ? nullptr : clip.get();
  XLATEOBJ* pxlo = c.xl == Xl::None ? nullptr : xlate.get();
  RECTL rect = c.rect;
  POINTL from = c.from;
  // SRCCOPY tests DrvCopyBits directly, and other operations go through DrvBitBlt. The engine's
  // reference below uses EngBitBlt for both, with the same rop4.
  BOOL got = c.rop4 == 0xCCCC
                 ? DrvCopyBits(dst, src, pco, pxlo, &rect, &from)
                 : DrvBitBlt(dst, src, nullptr, pco, pxlo, &rect, &from, nullptr, nullptr, nullptr, c.rop4);
  // Fatal, since comparing pixels has no meaning if the copy was refused.
  ASSERT_TRUE(got);
  // The driver received pointers to these locals, so the engine's copy starts from fresh values.
  rect = c.rect;
  from = c.from;
  SURFOBJ* refDst = c.dst == End::Host ? hostRef.get() : rig.mirror(dst);
  ASSERT_TRUE(EngBitBlt(refDst, rig.mirror(src), nullptr, pco, pxlo, &rect, &from, nullptr, nullptr, nullptr, c.rop4));
  // Covers the source surface too, so a copy that spoils what it reads from fails as well.
  EXPECT_EQ(rig.diffAll(), "");
  if (c.dst == End::Host) {
    EXPECT_EQ(engine::diffBits(host, hostRef, host.bounds()), "");
  }
}

struct CopyTest : ::testing::TestWithParam<ULONG> {};

TEST_P(CopyTest, UploadsDownloadsAndCopies) {
  BlitRig rig(GetParam());
  ASSERT_TRUE(rig.ok);
  const ULONG f = rig.format;
  // A depth that differs from the screen's in every run: 16 bpp for a 32-bpp screen, and 32 bpp
  // for the others.
  const ULONG other = f == BMF_32BPP ? BMF_16BPP : BMF_32BPP;
  // Rectangles and source points stay within the 200 x 160 mirror, the 80 x 48 device bitmap and
  // the 200 x 160 host bitmap. The clips may reach beyond the rectangle.
  std::vector<Copy> table = {
      {"upload", End::Screen, End::Host, {10, 8, 110, 23}, {3, 4}},
      {"upload in one band", End::Bitmap, End::Host, {0, 0, 80, 10}, {20, 30}},
      {"upload, many bands", End::Screen, End::Host, {0, 1, 118, 89}, {1, 0}, Clip::Complex},
      {"upload, trivial translation", End::Screen, End::Host, {30, 40, 90, 70}, {0, 0}, Clip::Rect, Xl::Trivial},
      {"upload, RGB translation", End::Screen, End::Host, {30, 40, 90, 70}, {0, 0}, Clip::None, Xl::Bgr},
      {"upload, palette translation", End::Screen, End::Host, {30, 40, 90, 70}, {5, 5}, Clip::Complex, Xl::Vector},
      {"upload of 1 bpp", End::Screen, End::Host, {7, 9, 101, 77}, {3, 1}, Clip::Complex, Xl::Vector, BMF_1BPP},
      {"upload of 1 bpp to a device bitmap", End::Bitmap, End::Host, {0, 0, 80, 48}, {13, 2}, Clip::None,
       Xl::Vector, BMF_1BPP},
      {"upload of 4 bpp", End::Screen, End::Host, {10, 8, 70, 50}, {2, 2}, Clip::None, Xl::Vector, BMF_4BPP},
      {"upload of 8 bpp", End::Screen, End::Host, {10, 8, 70, 50}, {2, 2}, Clip::Rect, Xl::Vector, BMF_8BPP},
      {"upload of 24 bpp", End::Screen, End::Host, {10, 8, 110, 50}, {2, 2}, Clip::Complex, Xl::None, BMF_24BPP},
      {"upload of another depth", End::Screen, End::Host, {10, 8, 70, 50}, {2, 2}, Clip::None, Xl::None, other},
      {"download", End::Host, End::Screen, {5, 6, 110, 80}, {40, 50}},
      {"download, many bands", End::Host, End::Screen, {0, 0, 120, 90}, {70, 60}, Clip::Complex},
      {"download of a device bitmap", End::Host, End::Bitmap, {10, 20, 90, 68}, {0, 0}, Clip::Rect},
      {"download to 1 bpp", End::Host, End::Screen, {3, 3, 77, 50}, {9, 9}, Clip::None, Xl::Vector, BMF_1BPP},
      {"download to another depth", End::Host, End::Screen, {3, 3, 77, 50}, {9, 9}, Clip::Complex, Xl::None, other},
      {"device bitmap to the screen", End::Screen, End::Bitmap, {100, 90, 180, 138}, {0, 0}, Clip::Complex},
      {"screen to the device bitmap", End::Bitmap, End::Screen, {0, 0, 80, 48}, {110, 97}, Clip::Rect},
      {"screen to the device bitmap, palette translation", End::Bitmap, End::Screen, {0, 0, 80, 48}, {110, 97},
       Clip::Complex, Xl::Vector},
      {"screen to screen, palette translation", End::Screen, End::Screen, {10, 10, 90, 70}, {20, 15}, Clip::None,
       Xl::Vector},
  };
  // Overlapping copies within the screen in all eight directions and at every clip shape.
  const POINTL moves[] = {{7, 0}, {-7, 0}, {0, 5}, {0, -5}, {6, 4}, {-6, 4}, {6, -4}, {-6, -4}};
  // Three clip shapes, eight directions and two operations give 48 copies. In an overlapping copy
  // the order of the pieces matters: drawing one too early overwrites pixels that a later one
  // still has to read.
  for (Clip clip : {Clip::None, Clip::Rect, Clip::Complex})
    for (const POINTL& m : moves) {
      // The source is the target shifted back by the move. For {7, 0} it starts at x = 13 and the
      // image moves right by 7, so nearly all of the 130 x 100 area is both read and written.
      const RECTL r{20, 20, 150, 120};
      table.push_back({"overlapping copy", End::Screen, End::Screen, r, {r.left - m.x, r.top - m.y}, clip});
      table.push_back({"overlapping ROP copy", End::Screen, End::Screen, r, {r.left - m.x, r.top - m.y}, clip,
                       Xl::None, 0, 0x6666});
    }
  // ROP copies longer than the scratch in both directions, moving by less than that.
  table.push_back({"wide ROP copy right", End::Screen, End::Screen, {30, 2, 190, 40}, {10, 2}, Clip::None,
                   Xl::None, 0, 0x5A5A ^ 0x3C3C});
  // 146 rows move down by 11, so source and target share 135 rows and the order of the vertical
  // pieces decides the result.
  table.push_back({"tall ROP copy down", End::Screen, End::Screen, {2, 12, 60, 158}, {2, 1}, Clip::None, Xl::None,
                   0, 0x9999});
  // Covers the whole width of the mirror, so the upload has to be joined correctly at its inner
  // edges.
  table.push_back({"ROP upload wider than a column", End::Screen, End::Host, {0, 5, 200, 80}, {0, 0}, Clip::None,
                   Xl::None, 0, 0x6666});
  // Each copy gets other starting pixels than the one before, so an earlier result cannot hide a
  // copy that did nothing.
  uint32_t seed = 1;
  for (const Copy& c : table) runCopy(rig, c, seed++);
}

INSTANTIATE_TEST_SUITE_P(Depths, CopyTest, ::testing::Values(8u, 16u, 32u),
                         [](const auto& info) { return std::to_string(info.param) + "bpp"; });

// Copies larger than one band of the board's transfer memory, the whole screen at
// once: scrolls by one line and one column in every direction.
TEST(CopyBands, FullScreenScrolls) {
  // The mirror takes in the whole 640 x 480 screen, so the edges that a scroll leaves alone are
  // compared too.
  BlitRig rig(32, false, 640, 480);
  ASSERT_TRUE(rig.ok);
  const POINTL moves[] = {{0, 1}, {0, -1}, {1, 0}, {-1, 0}, {3, 2}};
  uint32_t seed = 3;
  for (const POINTL& m : moves) {
    // Trims the target so that it and its source both stay on the screen. The move {3, 2} gives
    // (3,2)-(640,480) read from (0,0), and {-1, 0} gives (0,0)-(639,480) read from (1,0).
    const RECTL r{m.x > 0 ? m.x : 0, m.y > 0 ? m.y : 0, 640 + (m.x < 0 ? m.x : 0), 480 + (m.y < 0 ? m.y : 0)};
    runCopy(rig, {"scroll", End::Screen, End::Screen, r, {r.left - m.x, r.top - m.y}}, seed++);
  }
}

// Base for tests that look at packets as well as pixels. The rig is built in SetUp at 32 bpp with
// logging on, and a failed assertion there keeps the test body from running.
struct PacketRig : ::testing::Test {
  void SetUp() override {
    rig = std::make_unique<BlitRig>(32, true);
    ASSERT_TRUE(rig->ok);
    rig->drain();
    // Leaves an empty log, so the first packets a test sees are its own.
    rig->hw->clearLog();
  }
  // Waits for the board before reading, as queued packets are not yet in the log. It does not
  // clear the log, so tests that count packets per row call clearLog themselves.
  std::vector<std::vector<uint32_t>> packets() {
    rig->drain();
    std::vector<std::vector<uint32_t>> out;
    for (auto& p : rig->hw->packets()) out.push_back(p.words);
    return out;
  }
  std::unique_ptr<BlitRig> rig;
};

// Uploads go in bands through both staging halves; a rectangle that would fit one
// half but is tall enough goes in two.
TEST_F(PacketRig, UploadBands) {
  struct Row {
    LONG w, h;
    std::vector<LONG> bands;
  };
  // The expected bands fit a limit of 4096 bytes, half of a 0x2000-byte staging half. Rows of 100
  // pixels take 400 bytes, so ten fit and fifteen split into 10 and 5; rows of 640 take 2560
  // bytes, so each goes alone.
  const Row rows[] = {{100, 15, {10, 5}}, {100, 10, {10}}, {640, 3, {1, 1, 1}}, {16, 3, {3}}};
  PDEV* p = rig->dev->pdev();
  for (const Row& r : rows) {
    SCOPED_TRACE(std::to_string(r.w) + " x " + std::to_string(r.h));
    engine::Bitmap host(BMF_32BPP, r.w, r.h);
    host.fillNoise(2);
    rig->hw->clearLog();
    RECTL rect{0, 0, r.w, r.h};
    POINTL from{0, 0};
    ASSERT_TRUE(DrvCopyBits(rig->screen.so, host, nullptr, nullptr, &rect, &from));
    std::vector<LONG> bands;
    // Starts again at 0 for each row of the table, so every copy is expected to begin in the first
    // half whatever the one before used.
    ULONG half = 0;
    for (auto& w : packets()) {
      // Other packets may lie between the transfers and are not part of the count.
      if (w[0] != 0x01400005) continue;
      // The y coordinate starts at bit 19 of a corner word, so the difference between the two
      // corners is the number of rows in the band.
      bands.push_back(LONG((w[3] >> 19) - (w[2] >> 19)));
      // Bands alternate between the halves, 0x2000 bytes apart. The packet holds the bus address
      // in 32-bit units, hence the shift.
      EXPECT_EQ(w[4], (p->staging2DBus + half * 0x2000) >> 2);
      EXPECT_EQ(w[5], qxhw::XFER_HOST_MEMORY);
      half ^= 1;
    }
    EXPECT_EQ(bands, r.bands);
  }
}

// A 24-bpp image whose rows are each one colour becomes fills only.
TEST_F(PacketRig, SingleColourRowsAreFills) {
  engine::Bitmap host(BMF_24BPP, 40, 6);
  // Row 3 runs from 0 to 39 and cannot be a fill. The other rows use different multiples of
  // 0x102030, so no two of them share a colour and each needs its own fill.
  for (LONG y = 0; y < 6; ++y)
    for (LONG x = 0; x < 40; ++x) host.setPixel(x, y, y == 3 ? ULONG(x) : 0x102030u * ULONG(y + 1));
  RECTL rect{5, 5, 45, 11};
  POINTL from{0, 0};
  ASSERT_TRUE(DrvCopyBits(rig->screen.so, host, nullptr, nullptr, &rect, &from));
  unsigned fills = 0, transfers = 0;
  for (auto& w : packets()) {
    if (w[0] == 0x01440403) {
      ++fills;
      EXPECT_EQ(w[2], 0x000C0404u);
    }
    if (w[0] == 0x01400005) ++transfers;
  }
  // Rows 0, 1, 2, 4 and 5 are fills, and row 3 is the one transfer.
  EXPECT_EQ(fills, 5u);
  EXPECT_EQ(transfers, 1u);
  std::vector<uint32_t> v(40 * 6);
  // Reads the board directly, since this test does not keep the screen's mirror up to date.
  rig->hw->readRegion(0, 5, 5, 40, 6, v.data());
  RECTL all{0, 0, 40, 6};
  EXPECT_EQ(engine::diffBits(host, all, v.data(), 0xFFFFFF), "");
}

// Two surfaces at the same board position (the GL back buffer and the screen) copy
// with one ALU packet naming both, and no transfer.
TEST_F(PacketRig, SamePositionIsOneAluPacket) {
  PDEV* p = rig->dev->pdev();
  SURFOBJ* back = p->glBuffers.entry[GLBUF_BACK].pso;
  ASSERT_NE(back, nullptr);
  const HeapBlock* bb = dsurfOf(back)->block;
  const HeapBlock* sb = dsurfOf(rig->screen.so)->block;
  // Each of the 600 pixels gets its own value, because y stays below 977. A copy displaced by even
  // one pixel therefore shows up.
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 30; ++x) rig->hw->writePixel(bb->surfaceWord, bb->x + 10 + x, bb->y + 5 + y, ULONG(x * 977 + y));
  rig->hw->clearLog();
  RECTL rect{10, 5, 40, 25};
  // The same point as the target's corner. Any other offset would make the two board positions
  // differ and lead to another kind of copy.
  POINTL from{10, 5};
  ASSERT_TRUE(DrvCopyBits(rig->screen.so, back, nullptr, nullptr, &rect, &from));
  auto log = packets();
  // Fatal, because the checks below index the first packet.
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0][0], (1u << 18) | 0x01400003);
  // The target's surface word is in the upper half and the source's in the lower.
  EXPECT_EQ(log[0][1], (sb->surfaceWord << 16) | (bb->surfaceWord & 0xFFFF));
  EXPECT_EQ(log[0][2], 0x00040504u);
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 30; ++x)
      ASSERT_EQ(rig->hw->readPixel(sb->surfaceWord, sb->x + 10 + x, sb->y + 5 + y), ULONG(x * 977 + y));
}

// The GL layer's staged upload: images must lie wholly inside the GL staging area.
TEST_F(PacketRig, StagedUploadBounds) {
  PDEV* p = rig->dev->pdev();
  const ULONG base = p->glStagingBus, size = p->glStagingSize;
  struct Row {
    const char* what;
    LONG w, h;
    ULONG stride;
    int64_t offset;  // of the image's first byte from the area's start
    bool sent;
  };
  // An image needs (h - 1) * stride + w * 4 bytes, so 16 x 4 with stride 64 takes 256 and may
  // start 256 before the end. Starting 4 bytes later runs past it. With stride 0x80000000, two
  // strides wrap to 0 in 32 bits, and the image would seem to need just 64 bytes.
  const Row rows[] = {
      {"at the start", 16, 4, 64, 0, true},
      {"ending exactly at the end", 16, 4, 64, int64_t(size) - 4 * 64, true},
      {"one byte further", 16, 4, 64, int64_t(size) - 4 * 64 + 4, false},
      {"below the area", 16, 4, 64, -256, false},
      {"stride wrapping 32 bits", 16, 3, 0x80000000u, 0, false},
      {"rows wider than the stride", 16, 4, 32, 0, false},
      {"padded rows", 10, 6, 100 * 4, 512, true},
      {"one row for every row", 16, 4, 0, int64_t(size) - 64, true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    // Must come before the image is written, because seeding sends its noise through the same GL
    // staging area.
    rig->seedAll(7);
    // The staging image: 32-bit pixels, rows stride bytes apart (stride 0: one row).
    const ULONG at = ULONG(int64_t(base) + r.offset);
    // The other rows describe places outside the area or unusable strides, so nothing is written
    // for them. Their mirror keeps the seeded values, and the final comparison proves that the
    // board was left alone.
    if (r.sent)
      for (LONG y = 0; y < r.h; ++y)
        for (LONG x = 0; x < r.w; ++x) {
          // With stride 0 all rows lie on the same bytes, so the value must not depend on y. The
          // mask keeps the 24 bits that the board stores.
          const ULONG v = ULONG((r.stride ? y : 0) * 0x010203 + x * 0x0A0B0C) & 0xFFFFFF;
          std::memcpy(p->glStaging + (at - base) + y * r.stride + 4 * x, &v, 4);
          rig->screen.host.setPixel(30 + x, 20 + y, v);
        }
    RECTL rect{30, 20, 30 + r.w, 20 + r.h};
    // Seeding sends logged transfers of its own, which must not count as the upload's.
    rig->hw->clearLog();
    // TRUE is expected for refused images too, so the packet count is what tells the cases apart.
    EXPECT_TRUE(qx2UploadDmaClipped(rig->screen.so, nullptr, &rect, r.stride, at));
    EXPECT_EQ(packets().size(), r.sent ? 1u : 0u);
    EXPECT_EQ(rig->diff(rig->screen), "");
  }
}

// Pieces of a clipped staged upload read their own part of the image.
TEST_F(PacketRig, StagedUploadClipped) {
  PDEV* p = rig->dev->pdev();
  // Seeding uses the GL staging area, so doing it after the image is stored would overwrite the
  // image.
  rig->seedAll(9);
  const LONG w = 60, h = 40;
  const ULONG stride = w * 4;
  engine::Bitmap image(BMF_32BPP, w, h);
  image.fillNoise(4);
  for (LONG y = 0; y < h; ++y)
    for (LONG x = 0; x < w; ++x) {
      const ULONG v = image.pixel(x, y) & 0xFFFFFF;
      // The engine's reference reads this bitmap and the board reads the staging area, so both get
      // the same masked value.
      image.setPixel(x, y, v);
      std::memcpy(p->glStaging + y * stride + 4 * x, &v, 4);
    }
  RECTL rect{50, 30, 50 + w, 30 + h};
  // The clip reaches outside the rectangle, so pieces have to be cut to it. The second piece
  // starts at (63,34), which is pixel (13,4) of the image and byte 4 * 240 + 13 * 4 = 1012 of the
  // staging area.
  engine::Clip clip = qxtest::makeClip(Clip::Complex, rect);
  EXPECT_TRUE(qx2UploadDmaClipped(rig->screen.so, clip, &rect, stride, p->glStagingBus));
  POINTL from{0, 0};
  // The engine copies the same image through the same clip, so a piece that reads from the wrong
  // offset differs from the mirror.
  ASSERT_TRUE(EngCopyBits(rig->screen.host, image, clip, nullptr, &rect, &from));
  EXPECT_EQ(rig->diff(rig->screen), "");
}

}  // namespace
