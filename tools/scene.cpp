// The desktop scene of the main job.
#include "scene.h"

#include <array>
#include <vector>

namespace scene {
namespace {

// Colours of the scene as pixel values of the target's format.
ULONG colour(ULONG format, uint32_t rgb) {
  // Input is 0x00RRGGBB whatever the target's format.
  const ULONG r = rgb >> 16 & 0xFF, g = rgb >> 8 & 0xFF, b = rgb & 0xFF;
  switch (format) {
    case BMF_8BPP: {
      // One of the palette's fixed colours: indexes 0-7 and 248-255.
      const ULONG i = (r > 127) | (g > 127) << 1 | (b > 127) << 2;
      // Each bit of i says whether one component is above 127, and the mean picks the dark or the
      // light half. 0x206080 gives i = 4 with mean 85, so index 4; 0xC0C0C0 gives i = 7 with mean
      // 192, so index 255.
      return (r + g + b) / 3 > 160 ? 248 + i : i;
    }
    // Five bits per component: 0x206080 becomes 4, 12 and 16, packed as 0x1190.
    case BMF_16BPP: return (r >> 3) << 10 | (g >> 3) << 5 | b >> 3;
    default: return rgb & 0xFFFFFF;
  }
}

ULONG formatMask(ULONG format) {
  return format == BMF_8BPP ? 0xFF : format == BMF_16BPP ? 0x7FFF : 0xFFFFFF;
}

// One run of the scene. The layout is worked out from w and h, and a call that returns false is
// counted while the drawing goes on.
struct Scene {
  const Painter& p;
  SURFOBJ* t;
  ULONG format;
  LONG w, h;
  unsigned failed = 0;

  void check(BOOL ok) { failed += ok ? 0 : 1; }

  void blit(SURFOBJ* trg, SURFOBJ* src, SURFOBJ* mask, CLIPOBJ* clip, RECTL r, POINTL from, BRUSHOBJ* brush,
            POINTL origin, ROP4 rop4) {
    // The mask is read from its top left corner, whatever the source point is.
    POINTL maskAt{0, 0};
    check(p.bitBlt(trg, src, mask, clip, nullptr, &r, &from, &maskAt, brush, &origin, rop4));
  }
  // A ROP4 holds one ROP3 per byte, the low one for mask bits of 1 and the high one for 0. Without
  // a mask both are equal: 0xF0 copies the brush, 0x00 and 0xFF ignore it.
  void fill(RECTL r, uint32_t rgb, ROP4 rop4 = 0xF0F0, CLIPOBJ* clip = nullptr) {
    engine::Brush b = engine::solidBrush(colour(format, rgb));
    blit(t, nullptr, nullptr, clip, r, {0, 0}, b, {0, 0}, rop4);
  }
  void copy(SURFOBJ* dst, SURFOBJ* src, RECTL r, POINTL from, CLIPOBJ* clip = nullptr) {
    check(p.copyBits(dst, src, clip, nullptr, &r, &from));
  }

  void text(const std::string& s, POINTL at, engine::TextOptions o, BRUSHOBJ* fore, BRUSHOBJ* opaque, CLIPOBJ* clip = nullptr) {
    engine::Text str = engine::makeText(s, at, o);
    RECTL box = str->rclBkGround;
    // The opaque rectangle goes along only with a brush to fill it. Mix 0x0D is R2_COPYPEN, given
    // for both foreground and background.
    check(p.textOut(t, str, str.font(), clip, nullptr, opaque ? &box : nullptr, fore, opaque, nullptr, 0x0D0D));
  }
  void line(std::vector<engine::Figure> figures, const engine::LineStyle& style, ULONG c, CLIPOBJ* clip) {
    engine::Path path = engine::makePath(std::move(figures));
    engine::Brush pen = engine::solidBrush(c);
    POINTL origin{0, 0};
    check(p.strokePath(t, path, clip, nullptr, pen, &origin, style, 0x0D0D));
  }

  // For the software painter realize stays null, as softwarePainter does not set it.
  engine::BrushOptions brushOptions() const {
    engine::BrushOptions o;
    o.realize = p.realize;
    o.target = t;
    return o;
  }

  // A window: frame, title bar, and a client area uploaded from an image.
  void window(RECTL r, uint32_t title, uint32_t seed) {
    // Black over the whole rectangle, then white one pixel further in, which leaves a one-pixel
    // frame. The colour passed is ignored by both ROPs.
    fill(r, 0, 0x0000);
    fill({r.left + 1, r.top + 1, r.right - 1, r.bottom - 1}, 0, 0xFFFF);
    fill({r.left + 3, r.top + 3, r.right - 3, r.top + 17}, title);
    // Margins are 3 pixels left, right and below, and 20 above for the title bar. A window must be
    // larger than 6 by 23 or the bitmap would have no area.
    const LONG cw = r.right - r.left - 6, ch = r.bottom - r.top - 23;
    engine::Bitmap image(format, cw, ch);
    for (LONG y = 0; y < ch; ++y)
      for (LONG x = 0; x < cw; ++x) {
        // Red grows to the right and green downwards, while the seed gives each window its own
        // blue texture.
        const uint32_t rgb = uint32_t((x * 255 / cw) << 16 | (y * 255 / ch) << 8 | ((x ^ y) * seed & 0xFF));
        image.setPixel(x, y, colour(format, rgb));
      }
    copy(t, image, {r.left + 3, r.top + 20, r.left + 3 + cw, r.top + 20 + ch}, {0, 0});
  }

  void draw() {
    // Desktop and wallpaper: a colour pattern through a clip of several rectangles.
    fill({0, 0, w, h}, 0x206080);
    std::vector<ULONG> tile(64);
    const ULONG shades[4] = {colour(format, 0x3070A0), colour(format, 0x4080B0), colour(format, 0x205070),
                             colour(format, 0xC0C0C0)};
    // Shades advance by one per row and per two columns. Entry 27, row 3 and column 3, would be (3
    // + 1) % 4 = 0 but gets 7 % 4 = 3, one light pixel in each tile.
    for (ULONG k = 0; k < 64; ++k) tile[k] = shades[((k >> 3) + (k & 7) / 2 + (k == 27 ? 3 : 0)) % 4];
    engine::Brush wallpaper = engine::patternBrush(format, 8, 8, tile, brushOptions());
    engine::Clip band = engine::regionClip(
        {{w / 16, h / 12, w / 2, h / 5}, {w / 8, h / 5, w - w / 10, h / 3}, {w / 3, h / 3, w / 2, h / 2}}, true);
    // The brush origin puts the tile's first pixel at x = 3, y = 2 and every 8 pixels from there,
    // not at the screen's corner.
    blit(t, nullptr, nullptr, band, {0, 0, w, h}, {0, 0}, wallpaper, {3, 2}, 0xF0F0);

    // Taskbar: a two-colour hatch.
    std::vector<ULONG> hatch(64);
    for (ULONG k = 0; k < 64; ++k) hatch[k] = ((k >> 3) + (k & 7)) % 4 == 0;
    engine::BrushOptions ho = brushOptions();
    ho.hasXlate = true;
    // Entry 0 colours the 0 bits and entry 1 the 1 bits, so dark diagonals lie on light grey.
    ho.xlate = {colour(format, 0xB0B0B0), colour(format, 0x404040)};
    engine::Brush taskbar = engine::patternBrush(BMF_1BPP, 8, 8, hatch, ho);
    blit(t, nullptr, nullptr, nullptr, {0, h - h / 16, w, h}, {0, 0}, taskbar, {0, 0}, 0xF0F0);

    // Windows with uploaded client areas, one moved by an overlapping screen copy.
    const RECTL w1{w / 10, h / 8, w / 10 + w / 3, h / 8 + h / 3};
    const RECTL w2{w / 2, h / 4, w / 2 + w / 3, h / 4 + h / 3};
    window(w1, 0x0000A0, 3);
    window(w2, 0xA00000, 5);
    // Source and target overlap, 12 right and 8 down, so a copy starting at the top left would
    // read pixels it had already overwritten. w2 keeps naming the old position.
    copy(t, t, {w2.left + 12, w2.top + 8, w2.right + 12, w2.bottom + 8}, {w2.left, w2.top});

    // A selection inverted by pattern XOR, and a source AND within the screen.
    fill({w1.left + 10, w1.top + 30, w1.left + 90, w1.top + 60}, 0xFFFF00, 0x5A5A);
    RECTL andRect{w1.left + 20, w1.bottom - 40, w1.left + 150, w1.bottom - 10};
    // 0x88 is source AND target, with both on the screen.
    blit(t, t, nullptr, nullptr, andRect, {w2.left + 30, w2.top + 40}, nullptr, {0, 0}, 0x8888);

    // Icons: a 1-bpp mask painted black, then inverted where its bit is 1.
    engine::Bitmap icon(BMF_1BPP, 32, 32);
    // The bits are 1 inside a disc of radius 14 around (16, 16), as 14 * 14 = 196.
    for (LONG y = 0; y < 32; ++y)
      for (LONG x = 0; x < 32; ++x) icon.setPixel(x, y, (x - 16) * (x - 16) + (y - 16) * (y - 16) < 196);
    for (LONG i = 0; i < 4; ++i) {
      const RECTL r{16 + 48 * i, h / 2 + 20, 48 + 48 * i, h / 2 + 52};
      // High byte 0xAA keeps the target where the mask is 0. Where it is 1, even icons turn black
      // (0x00) and odd ones invert what is there (0x55).
      blit(t, nullptr, icon, nullptr, r, {0, 0}, nullptr, {0, 0}, i % 2 ? 0xAA55 : 0xAA00);
    }

    // Off-screen: a piece of the screen into a bitmap, inverted there, and back in
    // two places, once combined by XOR.
    const LONG ow = 96, oh = 72;
    // Without a bitmap this part is skipped and counts as a single failure.
    if (SURFOBJ* off = p.createBitmap(ow, oh)) {
      copy(off, t, {0, 0, ow, oh}, {w1.left, w1.top});
      RECTL all{0, 0, ow, oh};
      POINTL none{0, 0};
      check(p.bitBlt(off, nullptr, nullptr, nullptr, nullptr, &all, &none, &none, nullptr, &none, 0x5555));
      copy(t, off, {w - ow - 20, 20, w - 20, 20 + oh}, {0, 0});
      // This rectangle lies 40 pixels left of and below the copy just made and overlaps it, so the
      // XOR (0x66) depends on that copy being drawn first.
      blit(t, off, nullptr, nullptr, {w - ow - 60, 60, w - 60, 60 + oh}, {0, 0}, nullptr, {0, 0}, 0x6666);
      p.deleteBitmap(off);
    } else {
      ++failed;
    }

    // A round trip through host memory: download a piece, upload it through a clip.
    engine::Bitmap saved(format, 120, 80);
    copy(saved, t, {0, 0, 120, 80}, {w2.left, w2.top});
    // The 120-pixel-wide upload is cut to columns 20-69 and 90-139, the second part being shorter;
    // what lies between them must stay untouched.
    engine::Clip holes = engine::regionClip({{20, h - h / 3, 70, h - h / 3 + 80}, {90, h - h / 3 + 10, 140, h - h / 3 + 60}}, true);
    copy(t, saved, {20, h - h / 3, 140, h - h / 3 + 80}, {0, 0}, holes);

    // Window titles, transparent; a status line, opaque and monospaced, clipped.
    engine::Brush white = engine::solidBrush(colour(format, 0xFFFFFF));
    engine::Brush ink = engine::solidBrush(colour(format, 0x102030));
    text("EDITOR", {w1.left + 8, w1.top + 14}, {}, white, nullptr);
    // 12 and 8 more than the other title's offsets, because the window was moved by that much
    // while w2 was not.
    text("VIEWER 2", {w2.left + 20, w2.top + 22}, {}, white, nullptr);
    engine::TextOptions mono;
    mono.monospaced = true;
    engine::Clip statusClip = engine::regionClip({{0, h - h / 16 + 4, w / 3, h - 4}}, true);
    text("READY. 12:45 - ALL SYSTEMS GO!", {12, h - h / 16 + 16}, mono, ink, white, statusClip);
    engine::TextOptions large;
    large.scale = 2;
    text("QX", {w / 2 + 40, h / 2 + 140}, large, white, nullptr);

    // Lines: a solid frame, diagonals in every octant, a dashed rule, clipped by a
    // clip of two rectangles.
    const LONG cx = w / 4, cy = h / 2 + 160;
    std::vector<engine::Figure> star;
    for (int k = 0; k < 16; ++k) {
      const LONG dx[] = {60, 55, 42, 23, 0, -23, -42, -55, -60, -55, -42, -23, 0, 23, 42, 55};
      const LONG dy[] = {0, 23, 42, 55, 60, 55, 42, 23, 0, -23, -42, -55, -60, -55, -42, -23};
      // The table walks a circle of radius 60 in 16 steps. Coordinates are in sixteenths of a
      // pixel, so adding 5 and 3 makes the lines end between pixel centres.
      star.push_back({{engine::fixPoint(cx, cy), POINTFIX{(cx + dx[k]) * 16 + 5, (cy + dy[k]) * 16 + 3}}});
    }
    line(std::move(star), engine::solidLine(), colour(format, 0xFFE040), nullptr);
    line({{{engine::fixPoint(cx - 80, cy - 80), engine::fixPoint(cx + 80, cy - 80), engine::fixPoint(cx + 80, cy + 80),
            engine::fixPoint(cx - 80, cy + 80)},
           true}},
         engine::solidLine(), colour(format, 0xFFFFFF), nullptr);
    // The rectangles leave a 40-pixel gap from cx on, so the dashes have to resume in the right
    // phase after it.
    engine::Clip rule = engine::regionClip({{0, cy + 100, cx, cy + 110}, {cx + 40, cy + 100, w / 2, cy + 110}}, true);
    line({{{engine::fixPoint(10, cy + 105), engine::fixPoint(w / 2 - 10, cy + 105)}}}, engine::styledLine({2, 1}),
         colour(format, 0xFF8080), rule);

    // A 24-bit image on true-colour screens.
    if (format == BMF_32BPP) {
      engine::Bitmap photo(BMF_24BPP, 64, 48);
      // Rows 0, 12, 24 and 36 are green; elsewhere red rises to 252 across and blue to 235 down.
      for (LONG y = 0; y < 48; ++y)
        for (LONG x = 0; x < 64; ++x) photo.setPixel(x, y, y % 12 == 0 ? 0x00FF00u : ULONG(x * 4 << 16 | y * 5));
      copy(t, photo, {w - 100, h - h / 4, w - 36, h - h / 4 + 48}, {0, 0});
    }
  }
};

}  // namespace

// The target must outlive the painter, which keeps only the pointer.
Painter softwarePainter(SURFOBJ* target) {
  Painter p;
  p.target = target;
  p.bitBlt = EngBitBlt;
  p.copyBits = EngCopyBits;
  p.textOut = EngTextOut;
  p.strokePath = EngStrokePath;
  const ULONG format = target->iBitmapFormat;
  p.createBitmap = [format](LONG cx, LONG cy) -> SURFOBJ* {
    HBITMAP h = EngCreateBitmap(SIZEL{cx, cy}, 0, format, BMF_TOPDOWN, nullptr);
    return h ? EngLockSurface(reinterpret_cast<HSURF>(h)) : nullptr;
  };
  p.deleteBitmap = [](SURFOBJ* so) {
    // The handle is taken before the unlock, since deleting needs it and the object may not be
    // read afterwards.
    HSURF h = so->hsurf;
    EngUnlockSurface(so);
    EngDeleteSurface(h);
  };
  return p;
}

unsigned draw(const Painter& painter) {
  SURFOBJ* t = painter.target;
  // Scene holds a reference to the painter, so the painter has to live until draw returns.
  Scene s{painter, t, t->iBitmapFormat, t->sizlBitmap.cx, t->sizlBitmap.cy};
  s.draw();
  return s.failed;
}

uint32_t toRgb(ULONG format, ULONG value, const std::function<uint32_t(ULONG)>& palette) {
  // Drops bits that carry no colour, such as bit 15 at 16 bpp or the top byte at 32 bpp, so
  // leftovers there cannot make two pictures differ.
  value &= formatMask(format);
  if (format == BMF_8BPP) return palette(value);
  // The low three bits of each component stay 0, so 16-bit white, 0x7FFF, becomes 0xF8F8F8.
  if (format == BMF_16BPP) return ((value & 0x7C00) << 9) | ((value & 0x3E0) << 6) | ((value & 0x1F) << 3);
  return value;
}

}  // namespace scene
