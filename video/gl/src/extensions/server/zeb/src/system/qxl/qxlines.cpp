// The board's line renderers and the line pipes' render-function selector.
#include <cstdint>

#include "3d/shared/nmath.h"
#include "qxrender.h"
#include "qxtables.h"
#include "qxwriter.h"

namespace {

// The family picks the branch of qxLineLayout that builds the item, and drawLines reads it again
// to choose the width rounding and to drop segments of no length. A new family needs a decision in
// all three places.
enum LineFamily : uint8_t {
  LF_SIMPLE,      // colour and z as the program takes them, xy pair; open packet
  LF_GEN,         // stipple, width, alpha; open packet or, colour per packet, self-contained
  LF_SMOOTH_VTX,  // per-vertex colour and coverage; open
  LF_SMOOTH_PKT,  // coverage, snapped ends; open
  LF_SMOOTH_GEN,  // everything; self-contained
  LF_WIDE_STRIPS, // antialiased strips: coverage, snapped ends; open
  LF_PLLIST,      // general strips; the packet is closed afterwards
};

// The strips flag decides how drawLines pairs vertices: neighbours along each strip when set,
// separate pairs when clear.
struct LineFunctionRow {
  NStageProc fn;
  bool strips;
  LineFamily family;
};

// The renderer's own address is the key. drawLines uses the row it finds without a null check, so
// every function made by QX_LINE_RENDERER needs an entry here.
constexpr LineFunctionRow kLineFunctions[] = {
    {_NvpRenderLineStripsVtxColor, true, LF_SIMPLE},
    {_NvpRenderLineStripsItemColor, true, LF_SIMPLE},
    {_NvpRenderLineStripsPktColor, true, LF_SIMPLE},
    {_NvpRenderLineStripsVtxColorZ, true, LF_SIMPLE},
    {_NvpRenderLineStripsItemColorZ, true, LF_SIMPLE},
    {_NvpRenderLineStripsPktColorZ, true, LF_SIMPLE},
    {_NvpRenderLinesVtxColor, false, LF_SIMPLE},
    {_NvpRenderLinesItemColor, false, LF_SIMPLE},
    {_NvpRenderLinesPktColor, false, LF_SIMPLE},
    {_NvpRenderLinesVtxColorZ, false, LF_SIMPLE},
    {_NvpRenderLinesItemColorZ, false, LF_SIMPLE},
    {_NvpRenderLinesPktColorZ, false, LF_SIMPLE},
    {_NvpRenderLinesGenVtxColor, false, LF_GEN},
    {_NvpRenderLinesGenVtxColorZ, false, LF_GEN},
    {_NvpRenderLinesGenItemColor, false, LF_GEN},
    {_NvpRenderLinesGenItemColorZ, false, LF_GEN},
    {_NvpRenderLinesGenPktColor, false, LF_GEN},
    {_NvpRenderLinesGenPktColorZ, false, LF_GEN},
    {_NvpRenderSmoothLinesVtxColor, false, LF_SMOOTH_VTX},
    {_NvpRenderSmoothLinesPktColor, false, LF_SMOOTH_PKT},
    {_NvpRenderSmoothLinesGen, false, LF_SMOOTH_GEN},
    {_NvpRenderWideLineStrips, true, LF_WIDE_STRIPS},
    {_NvpRenderPLListGenQX, true, LF_PLLIST},
};

// Gives null for a function with no row; qxLineLayout answers that with an empty layout and no
// packet words.
const LineFunctionRow* findRow(NStageProc fn) {
  for (const LineFunctionRow& r : kLineFunctions)
    if (r.fn == fn) return &r;
  return nullptr;
}

// Rounds to the nearest whole width and multiplies by four: 2.4 gives 2 and the word 8, 2.5 gives
// 3 and the word 12.
uint32_t wideWord(float w) { return uint32_t(_NTruncToInt(w + 0.5f)) * 4; }
// Antialiased lines are made two units wider before the same rounding, so a width of 1.0 gives 3
// and the word 12.
uint32_t smoothWord(float w) { return uint32_t(_NTruncToInt(w + 2.0f + 0.5f)) * 4; }

bool stippled(const NPipeStage* node) { return node->pCommonPipeData->primPipe->stipple != nullptr; }

// Kinds of the vertex-data format, as the program's format table gives them: colour
// pair, item colour, alpha pair, item alpha, z, colour and alpha once per packet.
struct Kinds {
  // The three colour flags all test one code of the format row, so at most one of them is set; the
  // same holds for the three alpha flags.
  bool cPair, cItem, aPair, aItem, z, pktColor, pktAlpha;
};
Kinds kindsOf(uint32_t w) {
  Kinds k{};
  // Formats above 20 are kept away from the table and yield no kinds. The LF_PLLIST branch handles
  // 21 and 22 by their numbers instead.
  if (w > 20) return k;
  const QxDataAttrRow& row = kDataAttrRows[w];
  k.cPair = row.colorCode == qxhw::SRC_VERTEX;
  k.cItem = row.colorCode == qxhw::SRC_ITEM;
  k.pktColor = row.colorCode == qxhw::SRC_PACKET;
  k.aPair = row.alphaCode == qxhw::SRC_VERTEX;
  k.aItem = row.alphaCode == qxhw::SRC_ITEM;
  // Packet alpha only where the program takes one: a packet-constant rgb1 (the stencil
  // one-register) is no alpha.
  k.pktAlpha = row.alphaCode == qxhw::SRC_PACKET;
  k.z = row.zWord != 0;
  return k;
}

}  // namespace

// Fills the item layout and packet mode and returns how many words it put in pkt, which must have
// room for two. The order of the add calls is the order of the words in an item, so it has to
// agree with the program built for the slot.
uint32_t qxLineLayout(NContext* c, NPipeStage* node, NStageProc fn, QxItemLayout* lay,
                      uint32_t* pkt, QxItemMode* mode) {
  const LineFunctionRow* row = findRow(fn);
  *lay = QxItemLayout{};
  *mode = QXI_OPEN;
  // The outputs are reset before this test, so an unknown function still leaves the caller with a
  // valid empty layout.
  if (!row) return 0;
  NUcodeBlock* block = c->currentBlock;
  const QxUcode& slot = block->ucode[block->slotIndex];
  const uint32_t w = slot.dataAttr;
  const Kinds k = kindsOf(w);
  const float width = attrFloat(c, 91);
  const bool wide = width > 1.0f;
  const bool stipple = stippled(node);
  const uint32_t(*colors)[5] = node->pCommonPipeData->packedColors;
  // A pipe without packed colours gets zero here. Word 1 of a record holds alpha as float bits,
  // hence the reinterpretation before the conversion on the next line.
  const uint32_t firstColor = colors ? colors[0][0] : 0;
  const uint32_t firstAlpha = colors ? qxAlphaWord(asFloat(colors[0][1])) : 0;
  const uint32_t currentAlpha = qxAlphaWord(attrFloat(c, 53, 3));
  uint32_t n = 0;
  switch (row->family) {
    case LF_SIMPLE:
      if (k.cPair) lay->add(QXW_COLOR0), lay->add(QXW_COLOR1);
      // An item colour comes from the second vertex, which is the one that colours a flat-shaded
      // line segment in OpenGL.
      if (k.cItem) lay->add(QXW_COLOR1);
      if (k.z) lay->add(QXW_Z0), lay->add(QXW_Z1);
      lay->add(QXW_XY0);
      lay->add(QXW_XY1);
      if (k.pktColor) pkt[n++] = firstColor;
      break;
    case LF_GEN:
      if (stipple) lay->add(QXW_STIPPLE);
      if (k.cPair) lay->add(QXW_COLOR0), lay->add(QXW_COLOR1);
      if (k.cItem) lay->add(QXW_COLOR1);
      if (k.aPair) lay->add(QXW_ALPHA0), lay->add(QXW_ALPHA1);
      if (k.aItem) lay->add(QXW_ALPHA1);
      if (k.z) {
        lay->add(QXW_Z0);
        lay->add(QXW_Z1);
        // A wide item carries three z values where a thin one carries two, and the second end's z
        // is repeated for the third. With z and no colour pair the item is then Z0, Z1, Z1, XY0,
        // XY1, WIDTH.
        if (wide) lay->add(QXW_Z1);
      }
      lay->add(QXW_XY0);
      lay->add(QXW_XY1);
      if (wide) lay->add(QXW_WIDTH);
      // When nothing in the item brings colour or alpha, the packet itself has to, so it becomes
      // self-contained and takes the constant words. In the other case the mode stays open and no
      // packet words are returned.
      if (!k.cPair && !k.cItem && !k.aPair && !k.aItem) {
        *mode = QXI_SELF;
        if (k.pktColor) pkt[n++] = firstColor;
        // With z the alpha comes from the first colour record, without z from the current colour.
        if (k.pktAlpha) pkt[n++] = k.z ? firstAlpha : currentAlpha;
      }
      break;
    case LF_SMOOTH_VTX:
      lay->add(QXW_COLOR0);
      lay->add(QXW_COLOR1);
      // These are the coverage values, three per item like the z values of a wide line: full, full
      // and zero.
      lay->add(QXW_CONST, 255), lay->add(QXW_CONST, 255), lay->add(QXW_CONST, 0);
      lay->add(QXW_XY0);
      lay->add(QXW_XY1);
      lay->add(QXW_WIDTH);
      break;
    case LF_SMOOTH_PKT:
    case LF_WIDE_STRIPS:
      // The snapped position words belong with the test in drawLines that drops segments whose
      // snapped ends coincide; change one and the other must follow.
      lay->add(QXW_CONST, 255), lay->add(QXW_CONST, 255), lay->add(QXW_CONST, 0);
      lay->add(QXW_XY0_SNAP);
      lay->add(QXW_XY1_SNAP);
      lay->add(QXW_WIDTH);
      pkt[n++] = firstColor;
      break;
    case LF_SMOOTH_GEN:
      *mode = QXI_SELF;
      if (stipple) lay->add(QXW_STIPPLE);
      if (k.cPair) lay->add(QXW_COLOR0), lay->add(QXW_COLOR1);
      if (k.aPair) lay->add(QXW_ALPHA0), lay->add(QXW_ALPHA1);
      if (k.cItem) lay->add(QXW_COLOR1);
      if (k.aItem) lay->add(QXW_ALPHA1);
      // Z is written three times without testing the width, because every item of this family is a
      // width item.
      if (k.z) lay->add(QXW_Z0), lay->add(QXW_Z1), lay->add(QXW_Z1);
      // Data format 1 has no coverage words, so its items go straight from z to the positions.
      if (w != 1) lay->add(QXW_CONST, 255), lay->add(QXW_CONST, 255), lay->add(QXW_CONST, 0);
      lay->add(QXW_XY0);
      lay->add(QXW_XY1);
      lay->add(QXW_WIDTH);
      // Per-packet words in the program's order: colour, alpha, then its constants.
      if (k.pktColor) pkt[n++] = firstColor;
      if (k.pktAlpha) pkt[n++] = firstAlpha;
      break;
    case LF_PLLIST: {
      *mode = QXI_CLOSE;
      const bool smooth = attrWord(c, 100) != 0;
      const bool pairStencil = w == 21, wordStencil = w == 22;
      if (w == 23) _NDebugPrint("_NvpRenderPLListGenQXG: need per-pkt stencil, and not putting it out\n");
      // An unlisted format such as 4 is reported but still drawn: its kinds are emptied below,
      // leaving positions plus any stipple, coverage and width words.
      const bool known = w == 2 || w == 3 || w == 5 || w == 6 || w == 8 || w == 9 || w == 11 ||
                         w == 12 || w == 13 || w == 15 || w == 16 || w == 18 || w == 19 ||
                         w == 21 || w == 22 || w == 23;
      if (!known) _NDebugPrint("_NvpRenderPLListGenQX: %d mode not supported\n", w);
      const Kinds kk = known && w < 21 ? k : Kinds{};
      // Antialiasing turns even a line of width 1 into a width item, which adds the third z or
      // stencil value and the width word.
      const bool wideItem = wide || smooth;
      const uint32_t* sv = attrPtr(c, 119);
      const uint32_t stencilValue = sv[1] & sv[2];
      if (stipple) lay->add(QXW_STIPPLE);
      // Item words come before vertex pairs in this family, the reverse of LF_SMOOTH_GEN.
      if (kk.cItem) lay->add(QXW_COLOR1);
      if (kk.aItem) lay->add(QXW_ALPHA1);
      if (wordStencil) lay->add(QXW_CONST, stencilValue);
      if (kk.cPair) lay->add(QXW_COLOR0), lay->add(QXW_COLOR1);
      if (kk.aPair) lay->add(QXW_ALPHA0), lay->add(QXW_ALPHA1);
      if (kk.z) {
        lay->add(QXW_Z0);
        lay->add(QXW_Z1);
        if (wideItem) lay->add(QXW_Z1);
      }
      if (smooth) lay->add(QXW_CONST, 255), lay->add(QXW_CONST, 255), lay->add(QXW_CONST, 0);
      // The stencil value takes the place of a z pair, so it is repeated per end and gets the same
      // third copy in a width item.
      if (pairStencil) {
        lay->add(QXW_CONST, stencilValue);
        lay->add(QXW_CONST, stencilValue);
        if (wideItem) lay->add(QXW_CONST, stencilValue);
      }
      lay->add(QXW_XY0);
      lay->add(QXW_XY1);
      if (wideItem) lay->add(QXW_WIDTH);
      if (kk.pktColor) pkt[n++] = firstColor;
      // Packet alpha is the current colour's here, whether or not the format has z.
      if (kk.pktAlpha) pkt[n++] = currentAlpha;
      break;
    }
  }
  return n;
}

namespace {

// For these families drawLines compares the ends with the low three bits of each 16-bit half
// cleared. Halves 0x0051 and 0x0056 both become 0x0050, so such a segment has no length and is
// skipped.
bool snaps(LineFamily f) { return f == LF_SMOOTH_PKT || f == LF_WIDE_STRIPS; }

// Turns the run's vertices into item references, collects them in batches of up to 255 and hands
// each batch to qxWriteItems with one layout and one set of packet words. The self argument is the
// calling renderer, used to find its row.
void drawLines(NContext* c, NPipeStage* node, NStageProc self) {
  const LineFunctionRow* row = findRow(self);
  CommonPipeData& cpd = *node->pCommonPipeData;
  NUcodeBlock* block = c->currentBlock;
  const QxUcode* slot = &block->ucode[block->slotIndex];
  QxItemLayout lay;
  uint32_t pkt[2];
  QxItemMode mode;
  const uint32_t npkt = qxLineLayout(c, node, self, &lay, pkt, &mode);
  QxItemSource src;
  src.vertices = cpd.windowVertices;
  src.colors = cpd.packedColors;
  const float width = qxLineWidth(c);
  // The general strip renderer serves both plain and antialiased lines, so its width rounding
  // depends on attribute 100, the same test its layout uses.
  const bool smoothWidth = row->family == LF_SMOOTH_VTX || row->family == LF_SMOOTH_PKT ||
                           row->family == LF_SMOOTH_GEN || row->family == LF_WIDE_STRIPS ||
                           (row->family == LF_PLLIST && attrWord(c, 100) != 0);
  src.width = smoothWidth ? smoothWord(width) : wideWord(width);
  src.stipple = attrWord(c, 92) & 0xffff;
  // Colour records follow the vertices unless the pipe gives one colour for all.
  const bool advance = !cpd.directColor && !node->singleColor;
  QxItemRef refs[255];
  uint32_t n = 0;
  // Does nothing on an empty batch, so the closing call is harmless when the last segment has just
  // filled and flushed one.
  auto flush = [&] {
    if (n) qxWriteItems(block, slot, lay, src, refs, n, mode, pkt, npkt);
    n = 0;
  };
  auto segment = [&](uint32_t a, uint32_t b) {
    const NWindowVertex& va = cpd.windowVertices[a];
    const NWindowVertex& vb = cpd.windowVertices[b];
    // Antialiased writers drop a segment whose snapped ends meet.
    if (snaps(row->family) && (qxXYWord(va) & 0xfff8fff8u) == (qxXYWord(vb) & 0xfff8fff8u)) return;
    // Without advancing records both ends read record 0. Indices are stored in 16 bits.
    const uint16_t ca = advance ? uint16_t(a) : 0, cb = advance ? uint16_t(b) : 0;
    refs[n++] = QxItemRef{{uint16_t(a), uint16_t(b)}, {ca, cb}};
    // Flushing as soon as the batch is full keeps n below 255 on entry, so the store above stays
    // inside refs.
    if (n == 255) flush();
  };
  if (row->strips) {
    // Without a length table the whole run is one strip.
    const uint32_t strips = cpd.stripLengths ? cpd.stripCount : 1;
    uint32_t first = 0;
    for (uint32_t s = 0; s < strips; ++s) {
      const uint32_t m = cpd.stripLengths ? cpd.stripLengths[s] : cpd.runVertexCount;
      // Lengths 3 and 2 give segments 0-1, 1-2 and 3-4: moving first on by m keeps vertex 2 from
      // being joined to 3. A strip of one vertex or none draws nothing.
      for (uint32_t i = 1; i < m; ++i) segment(first + i - 1, first + i);
      first += m;
    }
  } else {
    // An odd last vertex is left out: five vertices give 0-1 and 2-3.
    for (uint32_t i = 0; i + 1 < cpd.runVertexCount; i += 2) segment(i, i + 1);
  }
  flush();
}

}  // namespace

void _NPipeRenderFcnError(NContext* c, NPipeStage* node) {
  _NDebugPrint("_NValPLinePipeRenderFcn: PROGRAMMER ERROR!\n");
  _NAbort(c, node);
}

// Each renderer passes its own name to drawLines as the table key, then calls the next stage
// itself, even when no segment was drawn.
#define QX_LINE_RENDERER(name)                  \
  void name(NContext* c, NPipeStage* node) {    \
    drawLines(c, node, name);                   \
    node->next[23](c, node);                    \
  }
QX_LINE_RENDERER(_NvpRenderLineStripsVtxColor)
QX_LINE_RENDERER(_NvpRenderLineStripsItemColor)
QX_LINE_RENDERER(_NvpRenderLineStripsPktColor)
QX_LINE_RENDERER(_NvpRenderLineStripsVtxColorZ)
QX_LINE_RENDERER(_NvpRenderLineStripsItemColorZ)
QX_LINE_RENDERER(_NvpRenderLineStripsPktColorZ)
QX_LINE_RENDERER(_NvpRenderLinesVtxColor)
QX_LINE_RENDERER(_NvpRenderLinesItemColor)
QX_LINE_RENDERER(_NvpRenderLinesPktColor)
QX_LINE_RENDERER(_NvpRenderLinesVtxColorZ)
QX_LINE_RENDERER(_NvpRenderLinesItemColorZ)
QX_LINE_RENDERER(_NvpRenderLinesPktColorZ)
QX_LINE_RENDERER(_NvpRenderLinesGenVtxColor)
QX_LINE_RENDERER(_NvpRenderLinesGenVtxColorZ)
QX_LINE_RENDERER(_NvpRenderLinesGenItemColor)
QX_LINE_RENDERER(_NvpRenderLinesGenItemColorZ)
QX_LINE_RENDERER(_NvpRenderLinesGenPktColor)
QX_LINE_RENDERER(_NvpRenderLinesGenPktColorZ)
QX_LINE_RENDERER(_NvpRenderSmoothLinesVtxColor)
QX_LINE_RENDERER(_NvpRenderSmoothLinesPktColor)
QX_LINE_RENDERER(_NvpRenderSmoothLinesGen)
QX_LINE_RENDERER(_NvpRenderWideLineStrips)
QX_LINE_RENDERER(_NvpRenderPLListGenQX)
#undef QX_LINE_RENDERER

NStageProc _NValPLinePipeRenderFcn(NContext* c, NPipeStage* node, uint32_t mask) {
  // Derives a colour source and alpha need from the state, builds the program in slot 0, then
  // picks the renderer from the format the slot ends up with. The result can also be the error
  // function or null.
  CommonPipeData& cpd = *node->pCommonPipeData;
  NPrimPipe* pp = cpd.primPipe;
  NUcodeBlock* block = c->currentBlock;
  QxUcode* slot = &block->ucode[0];
  c->d.polygonStippleFlag = 0;  // lines are never polygon-stippled
  pp->renderStatus = 2;
  const uint32_t renderMode = attrWord(c, 34);
  // This exit leaves renderStatus at 2, whereas the refusals below set it to -7.
  if (renderMode == 1 || renderMode == 2) return _NPipeRenderFcnError;
  const bool stipple = pp->stipple != nullptr;
  const bool smooth = attrWord(c, 100) != 0;
  const bool wide = attrFloat(c, 91) > 1.0f;
  const bool index = colorIndexMode(c);
  const uint32_t f = node->feature;
  if ((stipple && !smooth && attrWord(c, 93) > 1) || (smooth && index) || (f & 0x400) ||
      (nLib.nDebugFlags & 0x804)) {
    pp->renderStatus = -7;
    return _NPipeRenderFcnError;
  }
  // Antialiasing is tested before width, so a wide antialiased line gets the antialiased flags.
  uint32_t flags = smooth ? 0x30002u : wide ? 0x20000002u : 1u;
  flags |= 0xc000;
  uint32_t modifier = 0;
  if (stipple) {
    flags |= 0x80;
    modifier = 0x400000;
  }
  const bool flat = attrWord(c, 94) == 1;
  const bool varying = (mask & 0xe0) || attrWord(c, 79) == 1;
  const bool fog = attrWord(c, 110) == 1;
  // Fog comes first because it varies along the line even under flat shading. Otherwise a varying
  // colour goes per vertex when smooth-shaded and per item when flat, and a constant one goes once
  // per packet.
  enum { VTX, ITEM, PKT } source = (fog || (!flat && varying)) ? VTX : (flat && varying) ? ITEM : PKT;
  const uint32_t* bf = attrPtr(c, 126);
  // Blend factors one and zero simply store the source colour, so they create no need for alpha.
  const bool blendNeedsAlpha = (f & 0x2000) && !(bf[0] == 1 && bf[1] == 0);
  bool alphaNeeded = (mask & 0x40) && (c->d.drawCompanions[0] != nullptr || blendNeedsAlpha ||
                                       attrWord(c, 121) == 1);
  if (!(mask & 0x21) && !smooth && attrFloat(c, 53, 3) != 1.0f) alphaNeeded = true;
  // Gives 2, 5 or 8 by source and one more with alpha, so a flat varying colour with alpha asks
  // for format 6.
  uint32_t dataAttr = (source == VTX ? 2 : source == ITEM ? 5 : 8) + (alphaNeeded ? 1 : 0);
  if (source != VTX && c->d.colorHooks.packColors)
    c->d.colorHooks.packColors(c, 1, attrPtr(c, index ? 54 : 53), c->d.packedCurrentColor);
  // A failed build returns null rather than the error function, and clears singleColor so that no
  // earlier value remains.
  if (!qxg_ConstructQxUcode(block, slot, flags, modifier, dataAttr)) {
    pp->renderStatus = -7;
    node->singleColor = 0;
    return nullptr;
  }
  // The format is read back from the slot instead of reusing the requested one, as it indexes the
  // renderer tables. Anything above 20 falls back to entry 0.
  const uint32_t w = slot->dataAttr <= 20 ? slot->dataAttr : 0;
  NStageProc fn;
  // Strips use the table when plain, the wide strip renderer for a constant colour without extras,
  // and the general one for the rest.
  if (cpd.opcode == 64) {
    if (!wide && !smooth && !stipple && !alphaNeeded)
      fn = polylineStripRenderTable[w];
    else if (!stipple && source == PKT && !alphaNeeded && !wide && !(f & 0x810))
      fn = _NvpRenderWideLineStrips;
    else
      fn = _NvpRenderPLListGenQX;
  } else if (smooth) {
    if (stipple || alphaNeeded || wide) fn = _NvpRenderSmoothLinesGen;
    else if (w == 8) fn = _NvpRenderSmoothLinesPktColor;
    else if (w == 2) fn = _NvpRenderSmoothLinesVtxColor;
    else fn = _NvpRenderSmoothLinesGen;
  } else {
    fn = (stipple || alphaNeeded || wide) ? lineListGenRenderTable[w] : lineListRenderTable[w];
  }
  const uint32_t d0 = slot->dataAttr;
  const bool perPacket = d0 == 8 || d0 == 9 || d0 == 10 || d0 == 18 || d0 == 19 || d0 == 20;
  // With singleColor set, drawLines reads colour record 0 for both ends of each segment.
  node->singleColor = perPacket && !c->d.localViewer ? 1 : 0;
  return fn;
}
