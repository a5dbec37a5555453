// The built-in bitmap font and string objects made from it or from given glyphs.
#include <algorithm>
#include <cstring>

#include "draw_state.h"

namespace engine {
namespace {

// 5 x 7 glyphs, one byte a row, bit 4 the leftmost pixel.
struct BaseGlyph {
  char c;
  // Columns run left to right from bit 4 to bit 0: 0x11 sets the two outer pixels and 0x1F the
  // full row.
  BYTE rows[7];
};
// The '?' entry must stay last, because baseGlyph falls back to the final element.
constexpr BaseGlyph kFont[] = {
    {' ', {0, 0, 0, 0, 0, 0, 0}},
    {'0', {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}},
    {'1', {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'2', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}},
    {'3', {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E}},
    {'4', {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}},
    {'5', {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E}},
    {'6', {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}},
    {'7', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08}},
    {'8', {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}},
    {'9', {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C}},
    {'A', {0x0E, 0x11, 0x11, 0x11, 0x1F, 0x11, 0x11}},
    {'B', {0x1E, 0x11, 0x11, 0x1E, 0x11, 0x11, 0x1E}},
    {'C', {0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E}},
    {'D', {0x1C, 0x12, 0x11, 0x11, 0x11, 0x12, 0x1C}},
    {'E', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F}},
    {'F', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x10}},
    {'G', {0x0E, 0x11, 0x10, 0x17, 0x11, 0x11, 0x0F}},
    {'H', {0x11, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}},
    {'I', {0x0E, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'J', {0x07, 0x02, 0x02, 0x02, 0x02, 0x12, 0x0C}},
    {'K', {0x11, 0x12, 0x14, 0x18, 0x14, 0x12, 0x11}},
    {'L', {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1F}},
    {'M', {0x11, 0x1B, 0x15, 0x15, 0x11, 0x11, 0x11}},
    {'N', {0x11, 0x11, 0x19, 0x15, 0x13, 0x11, 0x11}},
    {'O', {0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}},
    {'P', {0x1E, 0x11, 0x11, 0x1E, 0x10, 0x10, 0x10}},
    {'Q', {0x0E, 0x11, 0x11, 0x11, 0x15, 0x12, 0x0D}},
    {'R', {0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11}},
    {'S', {0x0F, 0x10, 0x10, 0x0E, 0x01, 0x01, 0x1E}},
    {'T', {0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04}},
    {'U', {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}},
    {'V', {0x11, 0x11, 0x11, 0x11, 0x11, 0x0A, 0x04}},
    {'W', {0x11, 0x11, 0x11, 0x15, 0x15, 0x15, 0x0A}},
    {'X', {0x11, 0x11, 0x0A, 0x04, 0x0A, 0x11, 0x11}},
    {'Y', {0x11, 0x11, 0x11, 0x0A, 0x04, 0x04, 0x04}},
    {'Z', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x10, 0x1F}},
    {'.', {0, 0, 0, 0, 0, 0x0C, 0x0C}},
    {',', {0, 0, 0, 0, 0x0C, 0x04, 0x08}},
    {'-', {0, 0, 0, 0x1F, 0, 0, 0}},
    {'!', {0x04, 0x04, 0x04, 0x04, 0x04, 0, 0x04}},
    {':', {0, 0x0C, 0x0C, 0, 0x0C, 0x0C, 0}},
    {';', {0, 0x0C, 0x0C, 0, 0x0C, 0x04, 0x08}},
    {'?', {0x0E, 0x11, 0x01, 0x02, 0x04, 0, 0x04}},
};
// In base pixels: a cell has eight rows above the baseline and one below, and the five columns of
// a monospaced glyph are followed by one blank.
constexpr LONG kCellAscent = 8, kCellHeight = 9, kMonoAdvance = 6, kBlankAdvance = 3;

// Unknown characters draw as '?'.
const BaseGlyph& baseGlyph(char c) {
  // The table has capitals only, so lowercase letters share their shapes.
  if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  for (const BaseGlyph& g : kFont)
    if (g.c == c) return g;
  return kFont[sizeof(kFont) / sizeof(kFont[0]) - 1];
}

// Ink extent of a base glyph: columns [c0, c1), rows [r0, r1); empty for a blank.
struct Ink {
  // Starts inside out, so the first inked pixel sets all four bounds by min and max, and a glyph
  // with no ink keeps c1 <= c0.
  LONG c0 = 5, c1 = 0, r0 = 7, r1 = 0;
  bool empty() const { return c1 <= c0; }
};
// For '1' the widest rows are 0x0E, columns 1 to 3, which gives c0 = 1, c1 = 4, r0 = 0 and r1 = 7.
Ink inkOf(const BaseGlyph& g) {
  Ink k;
  for (LONG r = 0; r < 7; ++r)
    for (LONG c = 0; c < 5; ++c)
      if (g.rows[r] >> (4 - c) & 1) {
        k.c0 = std::min(k.c0, c);
        k.c1 = std::max(k.c1, c + 1);
        k.r0 = std::min(k.r0, r);
        k.r1 = std::max(k.r1, r + 1);
      }
  return k;
}

// Never destroyed, so records that outlive other statics can still remove themselves.
Registry<STROBJ, TextRecord>& texts() {
  static auto* r = new Registry<STROBJ, TextRecord>;
  return *r;
}

}  // namespace

TextRecord* textRecordOf(const STROBJ* pstro) { return texts().find(pstro); }

// Registered under the address of its own STROBJ, which is how the C entry points get back to the
// record. A record must therefore stay put; Text holds it by pointer, so moving a Text is
// harmless.
TextRecord::TextRecord() { texts().add(&so, this); }
TextRecord::~TextRecord() { texts().remove(&so); }

Text::Text() = default;
Text::Text(std::unique_ptr<TextRecord> rec) : rec_(std::move(rec)) {}
Text::~Text() = default;
Text::Text(Text&&) noexcept = default;
Text& Text::operator=(Text&&) noexcept = default;
STROBJ* Text::get() const { return rec_ ? &rec_->so : nullptr; }
FONTOBJ* Text::font() const { return rec_ ? &rec_->fo : nullptr; }
// An empty Text returns a shared empty list, so the reference is valid in both cases.
const std::vector<GLYPHPOS>& Text::glyphs() const {
  static const std::vector<GLYPHPOS> none;
  return rec_ ? rec_->glyphs : none;
}

Text makeGlyphText(std::vector<GlyphImage> list, RECTL background, FLONG flAccel,
                   ULONG ulCharInc, ULONG enumBatch) {
  auto rec = std::make_unique<TextRecord>();
  size_t n = list.size();
  // Sized up front because the loop stores pointers into defs and images; growing the vectors
  // later would leave those dangling.
  rec->glyphs.resize(n);
  rec->defs.resize(n);
  rec->images.resize(n);
  ULONG cxMax = 0;
  for (size_t i = 0; i < n; ++i) {
    const GlyphImage& g = list[i];
    // Rows are padded to whole bytes, so a width of 9 takes 2. Negative sizes count as zero.
    size_t rowBytes = size_t((std::max<LONG>(g.cx, 0) + 7) / 8);
    size_t bytes = offsetof(GLYPHBITS, aj) + std::max<size_t>(rowBytes * size_t(std::max<LONG>(g.cy, 0)), 1);
    rec->images[i].assign((bytes + 7) / 8, 0);
    auto* gb = reinterpret_cast<GLYPHBITS*>(rec->images[i].data());
    gb->ptlOrigin = g.origin;
    gb->sizlBitmap = {g.cx, g.cy};
    // Copies no more than fits: short input leaves the remaining rows zero and surplus bytes are
    // dropped.
    if (!g.rows.empty())
      std::memcpy(reinterpret_cast<BYTE*>(gb) + offsetof(GLYPHBITS, aj), g.rows.data(),
                  std::min(g.rows.size(), bytes - offsetof(GLYPHBITS, aj)));
    rec->defs[i].pgb = gb;
    rec->glyphs[i] = GLYPHPOS{g.hg, &rec->defs[i], g.ptl};
    cxMax = std::max(cxMax, ULONG(std::max<LONG>(g.cx, 0)));
    rec->chars.push_back(WCHAR(g.hg));
  }
  rec->chars.push_back(0);
  rec->batch = enumBatch;
  rec->so.cGlyphs = ULONG(n);
  rec->so.flAccel = flAccel;
  rec->so.ulCharInc = ulCharInc;
  rec->so.rclBkGround = background;
  // With a batch size set, pgp stays null and the glyphs have to be fetched through STROBJ_bEnum.
  rec->so.pgp = enumBatch ? nullptr : rec->glyphs.data();
  // Taken after the last push_back, as growing the vector could move the characters.
  rec->so.pwszOrg = rec->chars.data();
  rec->fo.iUniq = 1;
  rec->fo.cxMax = cxMax;
  rec->fo.flFontType = FO_TYPE_RASTER;
  rec->fo.sizLogResPpi = {96, 96};
  return Text(std::move(rec));
}

Text makeText(const std::string& text, POINTL origin, TextOptions o) {
  // Scales below 1 are treated as 1, which also keeps the divisions by k valid.
  const LONG k = std::max<LONG>(o.scale, 1);
  std::vector<GlyphImage> list;
  LONG x = origin.x;
  for (char c : text) {
    const BaseGlyph& g = baseGlyph(c);
    Ink ink = inkOf(g);
    // Advance in base pixels, and the base column the image starts at.
    LONG advance = o.monospaced ? kMonoAdvance : ink.empty() ? kBlankAdvance : ink.c1 - ink.c0 + 1;
    LONG shift = o.monospaced ? 0 : ink.empty() ? 0 : ink.c0;
    GlyphImage s;
    // The BYTE cast keeps characters above 0x7F from sign-extending. The handle comes from the
    // original character, so 'a' and 'A' differ although they look alike.
    s.hg = HGLYPH(BYTE(c));
    s.ptl = {x, origin.y};
    // Base cell rows: one blank row, the seven glyph rows, one row below the baseline.
    LONG col0, col1, row0, row1;
    // Cell glyphs fill the whole advance and cell height; otherwise the image is cut to the ink,
    // and a blank gets a 0 by 0 image. The +1 skips the blank row at the top of the cell.
    if (o.cellGlyphs) {
      col0 = shift;
      col1 = shift + advance;
      row0 = 0;
      row1 = kCellHeight;
    } else if (ink.empty()) {
      col0 = col1 = row0 = row1 = 0;
    } else {
      col0 = ink.c0;
      col1 = ink.c1;
      row0 = ink.r0 + 1;
      row1 = ink.r1 + 1;
    }
    s.cx = (col1 - col0) * k;
    s.cy = (row1 - row0) * k;
    // Offset from the pen position on the baseline. A full-height 'A' cut to its ink has row0 = 1,
    // so at scale 1 its image starts 7 rows above.
    s.origin = {(col0 - shift) * k, (row0 - kCellAscent) * k};
    LONG rowBytes = (s.cx + 7) / 8;
    s.rows.assign(size_t(rowBytes) * size_t(s.cy), 0);
    for (LONG py = 0; py < s.cy; ++py)
      for (LONG px = 0; px < s.cx; ++px) {
        // Maps an output pixel back to the base glyph. Cell images reach past the 5 by 7 pattern,
        // where br can be -1 or 7 and bc can be 5; those pixels stay blank.
        LONG br = row0 + py / k - 1, bc = col0 + px / k;
        bool on = br >= 0 && br < 7 && bc >= 0 && bc < 5 && (g.rows[br] >> (4 - bc) & 1);
        // The leftmost pixel is the high bit: px = 9 sets 0x40 in the second byte.
        if (on) s.rows[size_t(py * rowBytes + px / 8)] |= BYTE(0x80 >> (px & 7));
      }
    list.push_back(std::move(s));
    x += advance * k;
  }
  // Spans the sum of the advances and the full cell height; at scale 1 that is 8 rows above the
  // baseline and 1 below.
  RECTL bk{origin.x, origin.y - kCellAscent * k, x, origin.y + (kCellHeight - kCellAscent) * k};
  FLONG fl = SO_FLAG_DEFAULT_PLACEMENT | SO_HORIZONTAL;
  if (o.cellGlyphs) fl |= SO_ZERO_BEARINGS | SO_CHAR_INC_EQUAL_BM_BASE | SO_MAXEXT_EQUAL_BM_SIDE;
  return makeGlyphText(std::move(list), bk, fl, o.monospaced ? ULONG(kMonoAdvance * k) : 0,
                       o.enumBatch);
}

}  // namespace engine

extern "C" {

void STROBJ_vEnumStart(STROBJ* pstro) {
  if (engine::TextRecord* rec = engine::textRecordOf(pstro)) rec->next = 0;
}

// With pgp set every glyph comes in one batch; else batches of the string's size.
BOOL STROBJ_bEnum(STROBJ* pstro, ULONG* pc, GLYPHPOS** ppgpos) {
  if (pc) *pc = 0;
  if (ppgpos) *ppgpos = nullptr;
  if (!pstro || !pc || !ppgpos) return FALSE;
  engine::TextRecord* rec = engine::textRecordOf(pstro);
  // A string object with no record here gives its own pgp array in one go, or nothing when pgp is
  // null.
  if (!rec) {
    *pc = pstro->pgp ? pstro->cGlyphs : 0;
    *ppgpos = pstro->pgp;
    return FALSE;
  }
  size_t total = rec->glyphs.size();
  // Seven glyphs in batches of 3 come as 3, 3 and 1, with TRUE, TRUE and FALSE returned. FALSE
  // thus accompanies the last batch, whose glyphs must still be used. Calls after the end give a
  // count of 0 and a null pointer until STROBJ_vEnumStart rewinds.
  size_t n = rec->batch ? std::min<size_t>(rec->batch, total - rec->next) : total - rec->next;
  *pc = ULONG(n);
  *ppgpos = n ? rec->glyphs.data() + rec->next : nullptr;
  rec->next += n;
  return rec->next < total;
}
}
