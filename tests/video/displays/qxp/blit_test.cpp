// DrvBitBlt, DrvPaint and DrvRealizeBrush against the engine's own drawing: every
// call runs through the driver on the board and through EngBitBlt on host mirrors,
// and the pixels must agree. Calls the driver hands back to the engine must say so
// (FALSE: the engine cannot draw on the board) and leave the board untouched.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "blit_fixture.h"
#include "qx2rop.h"

namespace {

using qxtest::BlitRig;

// HostSame and HostOther both make a 96 x 72 host bitmap. The first has the rig's format; the
// second is 8 bpp, or 32 bpp when the rig itself runs at 8 bpp.
enum class Src { None, Screen, Bitmap, HostSame, HostOther };
// A Host target is drawn in two host bitmaps that start out identical, one by the driver and one
// by the engine.
enum class Trg { Screen, Bitmap, Host };
// Mono and MonoFlat are 1-bpp patterns with a two-entry translation, whose entries are equal for
// MonoFlat. ColourXl holds indices into a 256-entry translation, and Dither takes its pixels from
// DrvDitherColor.
enum class Brush { None, Solid, Mono, MonoFlat, Colour, ColourXl, Dither };
using qxtest::Clip;
using qxtest::Xl;

// One call to try. The tables fill it by position, so a new field belongs at the end; anywhere
// else it would shift the values of existing rows into the wrong members. The defaults give a 48 x
// 36 call without clip, brush or mask that the driver is expected to take.
struct Blit {
  const char* what;
  // The low byte is the foreground raster operation and the high byte the background one. Equal
  // bytes, as in 0xF0F0, need no mask to choose between them.
  ROP4 rop4;
  Trg trg = Trg::Screen;
  Src src = Src::None;
  RECTL rect{10, 8, 58, 44};
  POINTL from{4, 6};
  Clip clip = Clip::None;
  Brush brush = Brush::None;
  ULONG colour = 0;
  POINTL origin{0, 0};
  Xl xl = Xl::None;
  bool mask = false;
  // When false, DrvBitBlt must return FALSE and leave the compared surfaces as they were seeded.
  // Some rows compute it from the depth.
  bool drawn = true;  // the driver takes the call
  // Used as a modulus when the 8 x 8 pattern is filled, so it must not be 0.
  ULONG colours = 5;  // colours of a colour pattern
};

std::string describe(const Blit& c) {
  char b[160];
  std::snprintf(b, sizeof b, "%s: rop4 %04X rect (%d,%d)-(%d,%d) from (%d,%d)", c.what, c.rop4, c.rect.left,
                c.rect.top, c.rect.right, c.rect.bottom, c.from.x, c.from.y);
  return b;
}

// Everything one call needs, built for the rig's format.
struct Call {
  // Board sources are borrowed from the rig, while host sources, targets, masks and brushes belong
  // to the Call. Because src may point into the member host, the Call has to outlive both the
  // driver's and the engine's drawing.
  Call(BlitRig& rig, const Blit& c) {
    const ULONG f = rig.format;
    const ULONG fmask = rig.valueMask();
    switch (c.src) {
      case Src::Screen: src = rig.screen.so; break;
      case Src::Bitmap: src = rig.bitmap.so; break;
      case Src::HostSame:
      case Src::HostOther:
        host = engine::Bitmap(c.src == Src::HostSame ? f : (f == BMF_8BPP ? BMF_32BPP : BMF_8BPP), 96, 72);
        host.fillNoise(91);
        src = host;
        break;
      case Src::None: break;
    }
    if (c.trg == Trg::Host) {
      hostTrg = engine::Bitmap(f, 96, 72);
      hostTrg.fillNoise(17);
      // Cloned after the noise, so that the driver and the engine start from the same pixels. If
      // the driver declines the call, the clone also shows whether it touched the target.
      hostTrgRef = hostTrg.clone();
    }
    clip = qxtest::makeClip(c.clip, c.rect);
    xlate = qxtest::makeXlate(c.xl, fmask);
    const std::vector<ULONG> vector = qxtest::testVector(fmask);
    // A brush is realised for a particular surface. A host target has no board surface of its own
    // here, so the screen stands in for it.
    SURFOBJ* target = c.trg == Trg::Bitmap ? rig.bitmap.so : rig.screen.so;
    engine::BrushOptions opts;
    // Lets the pattern be realised by the driver under test, so DrvRealizeBrush is covered by the
    // same pixel comparison.
    opts.realize = DrvRealizeBrush;
    opts.target = target;
    switch (c.brush) {
      case Brush::Solid: brush = engine::solidBrush(c.colour); break;
      case Brush::Mono:
      case Brush::MonoFlat: {
        std::vector<ULONG> bits(64);
        // The shift binds tighter than the exclusive-or, so this is bit k of the constant flipped
        // by the low bit of k * 7 / 4. For k = 1 the constant gives 0 and 7 >> 2 gives 1, so the
        // pixel is 1.
        for (ULONG k = 0; k < 64; ++k) bits[k] = (0x3C66C3A55AC3663Cull >> k ^ k * 7 >> 2) & 1;
        opts.hasXlate = true;
        // Clear pattern bits take the first entry and set bits the second. With MonoFlat both are
        // the same value, so the pattern comes out as one colour though its bits vary.
        opts.xlate = {c.brush == Brush::MonoFlat ? c.colour & fmask : vector[3], c.colour & fmask};
        brush = engine::patternBrush(BMF_1BPP, 8, 8, bits, opts);
        break;
      }
      case Brush::Colour:
      case Brush::ColourXl: {
        std::vector<ULONG> px(64);
        // Five colours cancel the k * 5 term, so each row of the pattern has one colour: row 1
        // uses vector[41] and row 5 is back at vector[40]. Two colours give a checkerboard, and
        // one colour gives vector[40] everywhere.
        for (ULONG k = 0; k < 64; ++k) px[k] = vector[(k * 5 + k / 8) % c.colours + 40];
        if (c.brush == Brush::ColourXl) {
          opts.hasXlate = true;
          opts.xlate = vector;
          // The pixels now serve as indices, so they must stay below the 256 entries of the
          // translation.
          for (ULONG& p : px) p &= 0xFF;
        }
        brush = engine::patternBrush(f, 8, 8, px, opts);
        break;
      }
      case Brush::Dither: {
        std::array<ULONG, 64> pattern{};
        // Room for 64 bytes, one for each pixel of the 8 x 8 dither cell. The loop below widens
        // them to the ULONG pixels that the brush takes.
        ULONG bytes[16];
        DrvDitherColor(rig.dev->dhpdev, 0, c.colour, bytes);
        for (ULONG k = 0; k < 64; ++k) pattern[k] = reinterpret_cast<BYTE*>(bytes)[k];
        brush = engine::ditherBrush(c.colour, opts, &pattern, f);
        break;
      }
      case Brush::None: break;
    }
    // The noise mask mixes set and clear bits, so both bytes of the ROP4 come into use within one
    // call.
    if (c.mask) {
      mask = engine::Bitmap(BMF_1BPP, 96, 72);
      mask.fillNoise(5);
    }
  }
  engine::Bitmap host, hostTrg, hostTrgRef, mask;
  SURFOBJ* src = nullptr;
  engine::Clip clip;
  engine::Xlate xlate;
  engine::Brush brush;
};

// The Call holds a clip, translation and brush object even for None. These helpers pass a null
// pointer instead, so that the driver and the engine see an absent argument and not an empty
// object.
CLIPOBJ* clipOf(const Call& k, const Blit& c) { return c.clip == Clip::None ? nullptr : k.clip.get(); }
XLATEOBJ* xlateOf(const Call& k, const Blit& c) { return c.xl == Xl::None ? nullptr : k.xlate.get(); }
BRUSHOBJ* brushOf(const Call& k, const Blit& c) { return c.brush == Brush::None ? nullptr : k.brush.get(); }

// Seeds the board and the mirrors alike, draws through the driver, repeats the call with the
// engine on the mirrors if the driver took it, and compares. Seeding comes first in every run, so
// a run does not depend on what an earlier one drew.
void runBlit(BlitRig& rig, const Blit& c, uint32_t seed) {
  SCOPED_TRACE(describe(c));
  rig.seedAll(seed);
  Call k(rig, c);
  SURFOBJ* trg = c.trg == Trg::Screen ? rig.screen.so : c.trg == Trg::Bitmap ? rig.bitmap.so : k.hostTrg.get();
  RECTL rect = c.rect;
  POINTL from = c.from, maskAt{3, 5}, origin = c.origin;
  const BOOL got = DrvBitBlt(trg, k.src, c.mask ? k.mask.get() : nullptr, clipOf(k, c), xlateOf(k, c), &rect,
                             &from, &maskAt, brushOf(k, c), &origin, c.rop4);
  // Not fatal, so the pixels are still compared after a wrong answer, which shows whether the
  // board was drawn on as well.
  EXPECT_EQ(got, c.drawn ? TRUE : FALSE);
  // A declined call skips the engine's drawing. The mirrors then still hold the seeded values, and
  // the comparison below turns into a check that the board is unchanged.
  if (got) {
    SURFOBJ* refTrg = c.trg == Trg::Host ? k.hostTrgRef.get() : rig.mirror(trg);
    // Both drawings receive pointers to these locals, so they are set again in case the first call
    // wrote through them.
    rect = c.rect;
    from = c.from;
    ASSERT_TRUE(EngBitBlt(refTrg, rig.mirror(k.src), c.mask ? k.mask.get() : nullptr, clipOf(k, c),
                          xlateOf(k, c), &rect, &from, &maskAt, brushOf(k, c), &origin, c.rop4));
  }
  // Compares both board surfaces whichever was the target, so a damaged source or a stray write to
  // the other surface is noticed too, as far as the mirrors reach.
  EXPECT_EQ(rig.diffAll(), "");
  // Neither host bitmap belongs to the rig, so diffAll does not cover them.
  if (c.trg == Trg::Host) {
    EXPECT_EQ(engine::diffBits(k.hostTrg, k.hostTrgRef, k.hostTrg.bounds()), "");
  }
}

struct BlitTest : ::testing::TestWithParam<ULONG> {};

// The dispatch of every kind of call, at every depth: what the board draws must be
// what the engine draws; what it declines must be left alone.
TEST_P(BlitTest, DispatchTable) {
  const ULONG bpp = GetParam();
  BlitRig rig(bpp);
  ASSERT_TRUE(rig.ok);
  // The answer depends on the depth for some rows. A colour pattern with a palette translation is
  // taken at 8 bpp alone, an upload with an RGB translation at 16 and 32 bpp, and the masked rows
  // that use !at16 at 8 and 32 bpp.
  const bool indexed = bpp == 8, at16 = bpp == 16;
  // Several rows differ from a neighbour in one property, to pin down where the driver stops
  // taking calls. 0xB8B8 on a screen source is drawn with brush colour 0 but declined with
  // 0x010101. In the row with 0xAAF0 and no mask bitmap, the monochrome brush chooses between the
  // two operations.
  const Blit table[] = {
      {"solid PATCOPY", 0xF0F0, Trg::Screen, Src::None, {10, 8, 58, 44}, {}, Clip::None, Brush::Solid, 0x123456},
      {"solid PATCOPY, complex clip", 0xF0F0, Trg::Screen, Src::None, {10, 8, 58, 44}, {}, Clip::Complex,
       Brush::Solid, 0x00A5C3},
      {"BLACKNESS without a brush", 0x0000, Trg::Bitmap, Src::None, {1, 2, 79, 47}, {}, Clip::Rect},
      {"WHITENESS without a brush", 0xFFFF, Trg::Screen, Src::None, {0, 0, 200, 160}, {}, Clip::Complex},
      {"DSTINVERT", 0x5555, Trg::Screen, Src::None, {3, 3, 190, 150}, {}, Clip::None},
      {"PATINVERT solid", 0x5A5A, Trg::Bitmap, Src::None, {0, 0, 80, 48}, {}, Clip::Trivial, Brush::Solid, 0x3C3C3C},
      {"mono pattern", 0xF0F0, Trg::Screen, Src::None, {10, 8, 58, 44}, {}, Clip::Complex, Brush::Mono, 0x777777,
       {3, 5}},
      {"mono pattern ROP4 (brush as mask)", 0xAAF0, Trg::Screen, Src::None, {5, 9, 77, 60}, {}, Clip::None,
       Brush::Mono, 0x1F2F3F, {6, 1}},
      {"mono pattern of one colour", 0xF0F0, Trg::Bitmap, Src::None, {10, 8, 58, 44}, {}, Clip::Rect,
       Brush::MonoFlat, 0x00C0FF},
      {"colour pattern", 0xF0F0, Trg::Screen, Src::None, {10, 8, 58, 44}, {}, Clip::Complex, Brush::Colour, 0,
       {2, 7}},
      {"colour pattern, two colours", 0x5A5A, Trg::Bitmap, Src::None, {0, 1, 75, 40}, {}, Clip::None,
       Brush::Colour, 0, {5, 3}, Xl::None, false, true, 2},
      {"colour pattern, one colour", 0xA0A0, Trg::Screen, Src::None, {20, 30, 33, 50}, {}, Clip::None,
       Brush::Colour, 0, {0, 0}, Xl::None, false, true, 1},
      {"colour pattern through a palette translation", 0xF0F0, Trg::Screen, Src::None, {10, 8, 58, 44}, {},
       Clip::None, Brush::ColourXl, 0, {1, 1}, Xl::None, false, indexed},
      {"upload ROP", 0x6666, Trg::Screen, Src::HostSame, {10, 8, 58, 44}, {4, 6}, Clip::Complex},
      {"upload ROP wider than a column", 0x8888, Trg::Screen, Src::HostSame, {0, 0, 60, 50}, {0, 0}, Clip::None},
      {"upload ROP, other format", 0x6666, Trg::Screen, Src::HostOther, {10, 8, 58, 44}, {4, 6}, Clip::None,
       Brush::None, 0, {}, Xl::None, false, false},
      {"upload with pattern", 0xB8B8, Trg::Screen, Src::HostSame, {10, 8, 58, 44}, {4, 6}, Clip::None,
       Brush::Solid, 0, {}, Xl::None, false, false},
      {"upload ROP, RGB translation", 0x6666, Trg::Bitmap, Src::HostSame, {10, 8, 58, 44}, {4, 6}, Clip::None,
       Brush::None, 0, {}, Xl::Bgr, false, !indexed},
      {"screen ROP copy", 0x6666, Trg::Screen, Src::Screen, {10, 8, 58, 44}, {15, 11}, Clip::Complex},
      {"screen ROP copy to a device bitmap", 0xEEEE, Trg::Bitmap, Src::Screen, {2, 4, 70, 44}, {120, 100},
       Clip::Rect},
      {"device bitmap ROP copy to the screen", 0x3333, Trg::Screen, Src::Bitmap, {100, 90, 170, 130}, {5, 2}},
      {"source and pattern, brush 0", 0xB8B8, Trg::Screen, Src::Screen, {10, 8, 58, 44}, {30, 40}, Clip::None,
       Brush::Solid, 0},
      {"source and pattern, another brush", 0xB8B8, Trg::Screen, Src::Screen, {10, 8, 58, 44}, {30, 40},
       Clip::None, Brush::Solid, 0x010101, {}, Xl::None, false, false},
      {"screen ROP copy, palette translation", 0x6666, Trg::Screen, Src::Screen, {10, 8, 58, 44}, {30, 40},
       Clip::None, Brush::None, 0, {}, Xl::Vector, false, false},
      {"masked ROP4, no source or pattern", 0x55AA, Trg::Screen, Src::None, {10, 8, 58, 44}, {}, Clip::Complex,
       Brush::None, 0, {}, Xl::None, true, !at16},
      {"masked ROP4, pattern of colour 0", 0xF0AA, Trg::Screen, Src::None, {10, 8, 58, 44}, {}, Clip::Rect,
       Brush::Solid, 0, {}, Xl::None, true, !at16},
      {"masked ROP4, pattern of colour 0, a translate object beside", 0xAAF0, Trg::Bitmap, Src::None,
       {3, 3, 70, 40}, {}, Clip::None, Brush::Solid, 0, {}, Xl::Vector, true, !at16},
      {"masked ROP4, pattern of another colour", 0xF0AA, Trg::Screen, Src::None, {10, 8, 58, 44}, {}, Clip::None,
       Brush::Solid, 0x808080, {}, Xl::None, true, false},
      {"masked ROP4 with a source", 0xCCAA, Trg::Screen, Src::Screen, {10, 8, 58, 44}, {30, 40}, Clip::None,
       Brush::None, 0, {}, Xl::None, true, false},
      {"host target", 0x6666, Trg::Host, Src::HostSame, {10, 8, 58, 44}, {4, 6}, Clip::Complex},
      {"host target, screen source", 0x6666, Trg::Host, Src::Screen, {10, 8, 58, 44}, {4, 6}, Clip::None,
       Brush::None, 0, {}, Xl::None, false, false},
      {"SRCCOPY through DrvCopyBits", 0xCCCC, Trg::Screen, Src::HostSame, {10, 8, 58, 44}, {4, 6}, Clip::Complex},
      {"SRCCOPY, host target", 0xCCCC, Trg::Host, Src::HostSame, {10, 8, 58, 44}, {4, 6}, Clip::Rect},
  };
  // A new seed for each row gives it different starting pixels, so results left over from the row
  // before cannot pass for correct ones.
  uint32_t seed = 1;
  for (const Blit& c : table) runBlit(rig, c, seed++);
  // The dither cell holds one byte per pixel, which is a whole pixel value only at 8 bpp.
  if (indexed) {
    const Blit dither{"dither brush", 0xF0F0, Trg::Screen, Src::None, {10, 8, 58, 44}, {}, Clip::Complex,
                      Brush::Dither, 0x2080C0, {4, 2}};
    runBlit(rig, dither, 99);
  }
}

// Every ROP3 through the raster-operation compiler on each path that runs it.
TEST_P(BlitTest, EveryRop3) {
  // The 96 x 72 window means 6912 screen pixels to seed and compare per call instead of the
  // default 32000. The screen rectangles below have to stay inside it, because pixels beyond the
  // mirror are not compared.
  BlitRig rig(GetParam(), false, 96, 72);
  ASSERT_TRUE(rig.ok);
  for (ULONG rop = 0; rop < 256; ++rop) {
    // The same operation in both bytes, so 0x66 becomes 0x6666 and no mask is needed.
    const ROP4 rop4 = ROP4(rop << 8 | rop);
    // Decides which paths apply. Operations with a source also go through an upload; those without
    // one are run with monochrome, colour and solid brushes, even if they ignore the pattern.
    const bool source = GetRopClass(rop) & ROPCLASS_SOURCE, pattern = GetRopClass(rop) & ROPCLASS_PATTERN;
    // Overlapping copy within the screen; a pattern operand only as a brush of colour 0.
    runBlit(rig, {"screen", rop4, Trg::Screen, Src::Screen, {20, 10, 80, 50}, {25, 13}, Clip::None, Brush::Solid, 0},
            rop);
    if (source) {
      // An upload that also needs a pattern is expected to be declined even for colour 0, although
      // the screen copy above takes such a brush.
      runBlit(rig, {"upload", rop4, Trg::Bitmap, Src::HostSame, {6, 4, 70, 40}, {3, 9}, Clip::None,
                    pattern ? Brush::Solid : Brush::None, 0, {}, Xl::None, false, !pattern},
              rop + 300);
    } else {
      // The offsets 300, 600, 900 and 1200 exceed the 256 operations, so no two runs in this test
      // share a seed.
      runBlit(rig, {"mono pattern", rop4, Trg::Screen, Src::None, {7, 5, 61, 37}, {}, Clip::None, Brush::Mono,
                    0x4080C0, {1, 2}},
              rop + 600);
      runBlit(rig, {"colour pattern", rop4, Trg::Screen, Src::None, {7, 5, 61, 37}, {}, Clip::None, Brush::Colour,
                    0, {3, 6}},
              rop + 900);
      runBlit(rig, {"solid", rop4, Trg::Bitmap, Src::None, {7, 5, 61, 37}, {}, Clip::None, Brush::Solid, 0x5A3C96},
              rop + 1200);
    }
    // Stops at the first operation that fails, since one broken path could otherwise report
    // hundreds of failures.
    if (HasFailure()) return;
  }
}

// The depth becomes part of the test name, as in 8bpp.
INSTANTIATE_TEST_SUITE_P(Depths, BlitTest, ::testing::Values(8u, 16u, 32u),
                         [](const auto& info) { return std::to_string(info.param) + "bpp"; });

// DrvPaint turns each mix code into its ROP4 and draws as DrvBitBlt does.
TEST(BlitPaint, EveryMix) {
  BlitRig rig(32);
  ASSERT_TRUE(rig.ok);
  engine::Clip clip = engine::regionClip({{5, 5, 60, 40}, {30, 20, 120, 90}}, true);
  for (ULONG fore = 1; fore <= 16; ++fore) {
    // Multiplying by 5 takes the background through all sixteen codes once, and it never equals
    // the foreground: 1 pairs with 6 and 16 with 1. Swapping the two bytes would therefore give a
    // different mix.
    const ULONG back = (fore * 5) % 16 + 1;
    const MIX mix = back << 8 | fore;
    SCOPED_TRACE("mix " + std::to_string(mix));
    rig.seedAll(fore);
    engine::Brush brush = engine::solidBrush(0x3366CC);
    POINTL origin{0, 0};
    ASSERT_TRUE(DrvPaint(rig.screen.so, clip, brush, &origin, mix));
    // Keeps the byte order of the mix, with the background in the high byte.
    const ROP4 rop4 = ROP4(engine::mixToRop3(back)) << 8 | engine::mixToRop3(fore);
    // DrvPaint takes its area from the clip alone, whereas EngBitBlt also needs a target
    // rectangle. The clip's bounds add no further limit.
    RECTL bounds = clip->rclBounds;
    ASSERT_TRUE(EngBitBlt(rig.screen.host, nullptr, nullptr, clip, nullptr, &bounds, nullptr, nullptr, brush,
                          &origin, rop4));
    EXPECT_EQ(rig.diff(rig.screen), "");
  }
}

// Realisations the driver must refuse, so that the engine draws with the brush.
TEST(BlitRealize, RefusedPatterns) {
  struct Row {
    const char* what;
    ULONG bpp, format;
    LONG cx, cy;
    bool translate;
    bool accepted;
  };
  const Row rows[] = {
      {"8 x 8 at the screen's format", 32, BMF_32BPP, 8, 8, false, true},
      {"not 8 x 8", 32, BMF_32BPP, 16, 8, false, false},
      {"4 bpp on a true-colour screen", 32, BMF_4BPP, 8, 8, false, false},
      {"4 bpp on a palette screen", 8, BMF_4BPP, 8, 8, true, true},
      {"other format", 32, BMF_8BPP, 8, 8, true, false},
      {"real translation at 32 bpp", 32, BMF_32BPP, 8, 8, true, false},
      {"palette translation at 8 bpp", 8, BMF_8BPP, 8, 8, true, true},
      {"1 bpp", 16, BMF_1BPP, 8, 8, true, true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    BlitRig rig(r.bpp);
    ASSERT_TRUE(rig.ok);
    engine::BrushOptions opts;
    opts.realize = DrvRealizeBrush;
    opts.target = rig.screen.so;
    if (r.translate) {
      opts.hasXlate = true;
      // Every index maps to 1, so index 0 changes its value and the translation is not an
      // identity. The 256 entries cover any index of a pattern of up to 8 bpp.
      opts.xlate.assign(256, 1);
    }
    std::vector<ULONG> px(size_t(r.cx * r.cy));
    // Values 0 and 1 are valid pixels in every format of the table, down to 1 bpp.
    for (size_t i = 0; i < px.size(); ++i) px[i] = i % 2;
    engine::Brush brush = engine::patternBrush(r.format, r.cx, r.cy, px, opts);
    // Asking for the realised brush is what calls DrvRealizeBrush. A null pointer means that the
    // driver refused.
    EXPECT_EQ(BRUSHOBJ_pvGetRbrush(brush) != nullptr, r.accepted);
  }
}

}  // namespace

namespace {

// Pattern fills by their packets: a colour pattern takes one pass per colour (two
// colours share one pass with two programs); a two-colour brush of one colour is a
// solid fill.
TEST(BlitPatternPackets, PassesPerColour) {
  struct Row {
    const char* what;
    bool mono;
    ULONG colours;
    std::vector<ULONG> headers;  // low 16 bits of each packet's header, in order
  };
  const Row rows[] = {
      {"one colour", false, 1, {0x1443}},
      {"two colours", false, 2, {0x1443}},
      {"five colours", false, 5, {0x0443, 0x0443, 0x0443, 0x0443, 0x0443}},
      {"two-colour brush of one colour", true, 1, {0x0403}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    // The packet log is off by default in this fixture and has to be requested.
    BlitRig rig(32, true);
    ASSERT_TRUE(rig.ok);
    engine::BrushOptions opts;
    opts.realize = DrvRealizeBrush;
    opts.target = rig.screen.so;
    std::vector<ULONG> px(64);
    // The colour rows use multiples of 0x100000, so five colours run from 0 to 0x400000 and stay
    // distinct at 32 bpp.
    for (ULONG k = 0; k < 64; ++k) px[k] = r.mono ? k % 3 == 0 : 0x100000 * ((k * 7 + k / 8) % r.colours);
    if (r.mono) {
      opts.hasXlate = true;
      // Set and clear bits both become 0x445566, so the brush has one colour although its bits
      // differ.
      opts.xlate = {0x445566, 0x445566};
    }
    engine::Brush brush = engine::patternBrush(r.mono ? BMF_1BPP : BMF_32BPP, 8, 8, px, opts);
    rig.drain();
    // Packets from setting up the device would otherwise be counted with the fill. The drain
    // before it makes sure they have run and been logged.
    rig.hw->clearLog();
    RECTL rect{4, 4, 60, 40};
    POINTL origin{0, 0};
    ASSERT_TRUE(DrvBitBlt(rig.screen.so, nullptr, nullptr, nullptr, nullptr, &rect, nullptr, nullptr, brush, &origin,
                          0xF0F0));
    // The log is complete only after the queue has been flushed and the board has finished.
    rig.drain();
    std::vector<ULONG> headers;
    // Differences in the upper half of the header are ignored, so the rows fix the kind and number
    // of packets and not the whole header.
    for (auto& p : rig.hw->packets()) headers.push_back(p.words[0] & 0xFFFF);
    EXPECT_EQ(headers, r.headers);
  }
}

}  // namespace
