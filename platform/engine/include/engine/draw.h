// Host and test side of the engine's drawing: builders for the clip, brush and
// translate objects that drawing calls take, host bitmaps with pixel access, and
// comparisons of pixels. System code never includes this header.
#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ddi/winobj.h"
#include "ddi/wintext.h"

namespace engine {

using PFN_DrvRealizeBrush = BOOL (*)(BRUSHOBJ* pbo, SURFOBJ* psoTarget, SURFOBJ* psoPattern,
                                     SURFOBJ* psoMask, XLATEOBJ* pxlo, ULONG iHatch);

// ---- Raster operations ------------------------------------------------------------
// A ROP3 is the truth table of a function of pattern, source and destination: bit
// (P << 2 | S << 1 | D) is the result. Applied to every bit of the three values.
constexpr ULONG ropApply(BYTE rop3, ULONG p, ULONG s, ULONG d) {
  ULONG r = 0;
  for (unsigned i = 0; i < 8; ++i)
    if (rop3 >> i & 1) r |= ((i & 4) ? p : ~p) & ((i & 2) ? s : ~s) & ((i & 1) ? d : ~d);
  return r;
}
constexpr bool ropUsesSource(BYTE rop3) { return ((rop3 >> 2 ^ rop3) & 0x33) != 0; }
constexpr bool ropUsesPattern(BYTE rop3) { return ((rop3 >> 4 ^ rop3) & 0x0F) != 0; }
constexpr bool ropUsesDest(BYTE rop3) { return ((rop3 >> 1 ^ rop3) & 0x55) != 0; }
// The ROP3 of an R2 mix code (1-16, or its low four bits with 0 for 16).
constexpr BYTE mixToRop3(ULONG mix) {
  ULONG n = (mix - 1) & 0xF;
  return BYTE((n & 0xC) * 0x14 + (n & 3) * 0x05);
}

// ---- Host bitmaps -----------------------------------------------------------------
// Bits per pixel of a BMF_ format, 0 for formats without a pixel size.
ULONG formatBits(ULONG format);
// True for an engine bitmap the processor can draw on: STYPE_BITMAP with bits.
bool isHostBitmap(const SURFOBJ* pso);
// Pixel values as stored (palette index, 5-5-5, 0x00RRGGBB...); 1-bpp pixel 0 is the
// top bit of the first byte. Outside the bitmap: reads 0, writes are dropped.
ULONG getPixel(const SURFOBJ* pso, LONG x, LONG y);
void setPixel(SURFOBJ* pso, LONG x, LONG y, ULONG value);

// An engine bitmap (EngCreateBitmap) locked for its lifetime.
class Bitmap {
 public:
  Bitmap() = default;
  Bitmap(ULONG format, LONG cx, LONG cy, bool topDown = true);
  ~Bitmap();
  Bitmap(Bitmap&& o) noexcept;
  Bitmap& operator=(Bitmap&& o) noexcept;
  Bitmap(const Bitmap&) = delete;
  Bitmap& operator=(const Bitmap&) = delete;

  SURFOBJ* get() const { return so_; }
  operator SURFOBJ*() const { return so_; }
  SURFOBJ* operator->() const { return so_; }
  explicit operator bool() const { return so_ != nullptr; }
  HSURF handle() const { return hsurf_; }
  RECTL bounds() const;

  ULONG pixel(LONG x, LONG y) const { return getPixel(so_, x, y); }
  void setPixel(LONG x, LONG y, ULONG v) { engine::setPixel(so_, x, y, v); }
  void fill(ULONG value);
  // Deterministic pseudo-random pixels (every bit of the format varies).
  void fillNoise(uint32_t seed);
  // A copy with the same format, size and orientation.
  Bitmap clone() const;

 private:
  HSURF hsurf_ = nullptr;
  SURFOBJ* so_ = nullptr;
};

// Pixel comparison over r (clipped to both bitmaps) under a value mask. Empty when
// equal, else the number of differing pixels and the first one, as text.
std::string diffBits(const SURFOBJ* a, const SURFOBJ* b, RECTL r, ULONG mask = 0xFFFFFFFF);
inline bool sameBits(const SURFOBJ* a, const SURFOBJ* b, RECTL r, ULONG mask = 0xFFFFFFFF) {
  return diffBits(a, b, r, mask).empty();
}
// The same against values read elsewhere (e.g. board memory): (r.right - r.left)
// values a row, rows of r top to bottom.
std::string diffBits(const SURFOBJ* a, RECTL r, const uint32_t* values,
                     ULONG mask = 0xFFFFFFFF);

// ---- Clip objects -------------------------------------------------------------------
struct ClipRecord;

class Clip {
 public:
  Clip();
  explicit Clip(std::unique_ptr<ClipRecord> rec);
  ~Clip();
  Clip(Clip&&) noexcept;
  Clip& operator=(Clip&&) noexcept;
  CLIPOBJ* get() const;
  operator CLIPOBJ*() const { return get(); }
  CLIPOBJ* operator->() const { return get(); }
  // The region as disjoint rectangles in bands, top to bottom, left to right.
  const std::vector<RECTL>& rects() const;

 private:
  std::unique_ptr<ClipRecord> rec_;
};

// DC_TRIVIAL with these bounds.
Clip trivialClip(RECTL bounds);
// DC_RECT of one rectangle.
Clip rectClip(RECTL r);
// The union of the rectangles (they may overlap): DC_RECT when the union is one
// rectangle (or empty) unless keepComplex, else DC_COMPLEX; rclBounds is its box.
Clip regionClip(const std::vector<RECTL>& rects, bool keepComplex = false);

// ---- Colour translation ---------------------------------------------------------------
struct XlateRecord;

struct XlateOptions {
  USHORT srcType = 0;  // PAL_ code of the source palette (PAL_BGR for RGB sources)
  USHORT dstType = 0;
  bool trivial = false;     // XO_TRIVIAL set
  bool lazyVector = false;  // pulXlate left null until XLATEOBJ_piVector
};

class Xlate {
 public:
  Xlate();
  explicit Xlate(std::unique_ptr<XlateRecord> rec);
  ~Xlate();
  Xlate(Xlate&&) noexcept;
  Xlate& operator=(Xlate&&) noexcept;
  XLATEOBJ* get() const;
  operator XLATEOBJ*() const { return get(); }
  XLATEOBJ* operator->() const { return get(); }

 private:
  std::unique_ptr<XlateRecord> rec_;
};

// XO_TRIVIAL without a vector.
Xlate trivialXlate(XlateOptions opts = {});
// A table translation: source index i becomes v[i].
Xlate vectorXlate(std::vector<ULONG> v, XlateOptions opts = {});

// ---- Brushes ------------------------------------------------------------------------------
struct BrushRecord;

struct BrushOptions {
  // Translation of pattern values to the target's (none: values as they are).
  bool hasXlate = false;
  std::vector<ULONG> xlate;
  XlateOptions xlateOptions;
  // The driver's realisation entry, called on the first BRUSHOBJ_pvGetRbrush.
  PFN_DrvRealizeBrush realize = nullptr;
  SURFOBJ* target = nullptr;  // psoTarget of the realisation
  // Optional 1-bpp mask of the pattern's size, rows of (cx + 7) / 8 bytes.
  std::vector<BYTE> mask;
  ULONG hatch = 0;
  bool bottomUp = false;  // pattern bitmap stored bottom-up
};

class Brush {
 public:
  Brush();
  explicit Brush(std::unique_ptr<BrushRecord> rec);
  ~Brush();
  Brush(Brush&&) noexcept;
  Brush& operator=(Brush&&) noexcept;
  BRUSHOBJ* get() const;
  operator BRUSHOBJ*() const { return get(); }
  BRUSHOBJ* operator->() const { return get(); }
  // DrvRealizeBrush calls made for this brush.
  unsigned realizeCalls() const;
  void setRealize(PFN_DrvRealizeBrush fn, SURFOBJ* target);
  // The engine's own pattern (null for a solid brush).
  SURFOBJ* pattern() const;

 private:
  std::unique_ptr<BrushRecord> rec_;
};

Brush solidBrush(ULONG color);
// A pattern brush of cx x cy pixel values at a format, rows top to bottom.
Brush patternBrush(ULONG format, LONG cx, LONG cy, const std::vector<ULONG>& pixels,
                   BrushOptions opts = {});
inline Brush patternBrush8x8(ULONG format, const std::array<ULONG, 64>& pixels,
                             BrushOptions opts = {}) {
  return patternBrush(format, 8, 8, std::vector<ULONG>(pixels.begin(), pixels.end()),
                      std::move(opts));
}
// A brush of one RGB colour that the driver realises as a dither (iHatch =
// RB_DITHERCOLOR | rgb, no pattern bitmap). The engine draws it with enginePattern
// (8 x 8 values in the target's format) when given, else it cannot draw it.
Brush ditherBrush(ULONG rgb, BrushOptions opts = {},
                  const std::array<ULONG, 64>* enginePattern = nullptr, ULONG patternFormat = 0);

// ---- Text ---------------------------------------------------------------------------------
// A glyph given pixel by pixel: rows of (cx + 7) / 8 bytes, leftmost pixel in the top bit.
struct GlyphImage {
  POINTL ptl{};     // character origin
  POINTL origin{};  // image top-left relative to ptl
  LONG cx = 0, cy = 0;
  std::vector<BYTE> rows;
  HGLYPH hg = 0;
};

struct TextOptions {
  LONG scale = 1;          // every glyph and advance times this
  bool monospaced = false;  // advance 6 x scale, ulCharInc set
  // Images cover whole character cells (zero bearings, advance = image width, every
  // image as high as the font): flAccel 0x73. Else images are trimmed to their ink and
  // blanks have none: flAccel 0x03.
  bool cellGlyphs = true;
  ULONG enumBatch = 0;  // 0: pgp holds every glyph; else pgp null and batches of this size
};

struct TextRecord;

class Text {
 public:
  Text();
  explicit Text(std::unique_ptr<TextRecord> rec);
  ~Text();
  Text(Text&&) noexcept;
  Text& operator=(Text&&) noexcept;
  STROBJ* get() const;
  operator STROBJ*() const { return get(); }
  STROBJ* operator->() const { return get(); }
  FONTOBJ* font() const;
  // Every glyph as placed (the same whether or not pgp is set).
  const std::vector<GLYPHPOS>& glyphs() const;

 private:
  std::unique_ptr<TextRecord> rec_;
};

// A string in the built-in 5 x 7 font (digits, capitals, space and . , - ! : ? ;
// small letters use the capitals), the first character's origin on the baseline at
// origin. Cells are 9 x scale high, 8 x scale above the baseline.
Text makeText(const std::string& text, POINTL origin, TextOptions opts = {});
// Glyphs given one by one.
Text makeGlyphText(std::vector<GlyphImage> glyphs, RECTL background, FLONG flAccel,
                   ULONG ulCharInc = 0, ULONG enumBatch = 0);

// ---- Paths and line attributes -------------------------------------------------------------
constexpr POINTFIX fixPoint(LONG x, LONG y) { return POINTFIX{x * 16, y * 16}; }

struct Figure {
  std::vector<POINTFIX> points;  // 28.4; the first is the figure's start
  bool closed = false;           // PD_CLOSEFIGURE on its last batch
  bool resetStyle = false;       // PD_RESETSTYLE on its first batch
};

struct PathRecord;

class Path {
 public:
  Path();
  explicit Path(std::unique_ptr<PathRecord> rec);
  ~Path();
  Path(Path&&) noexcept;
  Path& operator=(Path&&) noexcept;
  PATHOBJ* get() const;
  operator PATHOBJ*() const { return get(); }
  PATHOBJ* operator->() const { return get(); }

 private:
  std::unique_ptr<PathRecord> rec_;
};

// PATHOBJ_bEnum gives each figure in batches of up to enumBatch points (0: whole).
Path makePath(std::vector<Figure> figures, ULONG enumBatch = 0);

struct LineRecord;

class LineStyle {
 public:
  LineStyle();
  explicit LineStyle(std::unique_ptr<LineRecord> rec);
  ~LineStyle();
  LineStyle(LineStyle&&) noexcept;
  LineStyle& operator=(LineStyle&&) noexcept;
  LINEATTRS* get() const;
  operator LINEATTRS*() const { return get(); }
  LINEATTRS* operator->() const { return get(); }

 private:
  std::unique_ptr<LineRecord> rec_;
};

LineStyle solidLine();
// Every other pixel; the state's high word is the position.
LineStyle alternateLine(LONG styleState = 0);
// Dashes and gaps of these lengths in style steps (three pixels a step).
LineStyle styledLine(std::vector<LONG> steps, bool startGap = false, LONG styleState = 0);

// The pixels of one cosmetic segment in the segment's direction (first pixel
// included, last excluded), as the engine draws them.
std::vector<POINTL> cosmeticLinePixels(POINTFIX a, POINTFIX b);

}  // namespace engine
