// The board's point renderers and the point pipe's render-function selector.
#include <cstdint>

#include "3d/shared/nmath.h"
#include "qxrender.h"
#include "qxtables.h"
#include "qxwriter.h"

namespace {

// What a point renderer writes: colour, alpha and z per item, colour and alpha once per
// packet, and whether the point is a square (wide) or a point item.
struct PointFunctionRow {
  // Lookup key: findRow compares this pointer with the renderer that is running, so a renderer
  // without a row gets no layout.
  NStageProc fn;
  bool c, a, z, pktC, pktA, wide, byDataAttr;
};

// In the last four rows the colour and alpha flags are placeholders: byDataAttr tells
// qxPointLayout to set them from the program's format. Their z flag is final, which is why each
// wide writer has a separate Z variant here.
constexpr PointFunctionRow kPointFunctions[] = {
    {_NvpRenderPoints, false, false, false, false, false, false, false},
    {_NvpRenderPointsC, true, false, false, false, false, false, false},
    {_NvpRenderPointsCA, true, true, false, false, false, false, false},
    {_NvpRenderPointsA, false, true, false, false, false, false, false},
    {_NvpRenderPointsPktC, false, false, false, true, false, false, false},
    {_NvpRenderPointsPktCA, false, false, false, true, true, false, false},
    {_NvpRenderPointsPktA, false, false, false, false, true, false, false},
    {_NvpRenderPointsZ, false, false, true, false, false, false, false},
    {_NvpRenderPointsCZ, true, false, true, false, false, false, false},
    {_NvpRenderPointsCAZ, true, true, true, false, false, false, false},
    {_NvpRenderPointsAZ, false, true, true, false, false, false, false},
    {_NvpRenderPointsPktCZ, false, false, true, true, false, false, false},
    {_NvpRenderPointsPktCAZ, false, false, true, true, true, false, false},
    {_NvpRenderPointsPktAZ, false, false, true, false, true, false, false},
    // The wide writers take their words from the program's format.
    {_NvpRenderWidePointsConst, false, false, false, false, false, true, true},
    {_NvpRenderWidePointsItem, false, false, false, false, false, true, true},
    {_NvpRenderWidePointsConstZ, false, false, true, false, false, true, true},
    {_NvpRenderWidePointsItemZ, false, false, true, false, false, true, true},
};

// Linear search by function address. Null means the function is not a point renderer, and
// qxPointLayout then reports an empty layout and no packet words.
const PointFunctionRow* findRow(NStageProc fn) {
  for (const PointFunctionRow& r : kPointFunctions)
    if (r.fn == fn) return &r;
  return nullptr;
}

// Rounds by adding a half before truncation, so 1.4 gives 1 and 1.5 gives 2. The selector and
// drawPoints both call it, which keeps the wide decision and the size handed to the writer in
// step.
int32_t pointSize(NContext* c) { return _NTruncToInt(attrFloat(c, 90) + 0.5f); }

}  // namespace

// The caller's pkt array needs room for two words, since both packet flags can be set. The layout
// is cleared first, so an unknown fn leaves it empty rather than stale.
uint32_t qxPointLayout(NContext* c, NPipeStage* node, NStageProc fn, QxItemLayout* lay,
                       uint32_t* pkt) {
  *lay = QxItemLayout{};
  const PointFunctionRow* row = findRow(fn);
  if (!row) return 0;
  // A copy, because the wide case below changes flags and the table is constant and shared by all
  // calls.
  PointFunctionRow r = *row;
  if (r.byDataAttr) {
    NUcodeBlock* block = c->currentBlock;
    // The format comes from the program in the block's current slot, so that slot must already be
    // built and selected. A value above 20 falls back to row 0, as it does in the selector.
    const uint32_t w = block->ucode[block->slotIndex].dataAttr;
    const QxDataAttrRow& f = kDataAttrRows[w <= 20 ? w : 0];
    // The item writers look only for per-item words and the constant writers only for per-packet
    // words; a source code of the other kind adds nothing to the layout.
    const bool item = fn == _NvpRenderWidePointsItem || fn == _NvpRenderWidePointsItemZ;
    if (item) {
      r.c = f.colorCode == qxhw::SRC_ITEM;
      r.a = f.alphaCode == qxhw::SRC_ITEM;
    } else {
      r.pktC = f.colorCode == qxhw::SRC_PACKET;
      r.pktA = f.alphaCode == qxhw::SRC_PACKET;
    }
  }
  // The order of these calls is colour, alpha, z and then the position word. A CAZ point therefore
  // lists four entries, while a PktCAZ point lists only z and the point.
  if (r.c) lay->add(QXW_COLOR0);
  if (r.a) lay->add(QXW_ALPHA0);
  if (r.z) lay->add(QXW_Z0);
  lay->add(r.wide ? QXW_SQUARE : QXW_POINT);
  // Per-packet words come from the primitive's first vertex.
  const uint32_t(*colors)[5] = node->pCommonPipeData->packedColors;
  uint32_t n = 0;
  // Colour goes ahead of alpha. With alpha alone the alpha word moves up to pkt[0] and the result
  // is 1.
  if (r.pktC) pkt[n++] = colors ? colors[0][0] : 0;
  if (r.pktA) pkt[n++] = colors ? qxAlphaWord(asFloat(colors[0][1])) : 0;
  return n;
}

namespace {

void drawPoints(NContext* c, NPipeStage* node, NStageProc self) {
  CommonPipeData& cpd = *node->pCommonPipeData;
  NUcodeBlock* block = c->currentBlock;
  const QxUcode* slot = &block->ucode[block->slotIndex];
  QxItemLayout lay;
  uint32_t pkt[2];
  const uint32_t npkt = qxPointLayout(c, node, self, &lay, pkt);
  QxItemSource src;
  src.vertices = cpd.windowVertices;
  src.colors = cpd.packedColors;
  src.pointSize = pointSize(c);
  // With directColor set, all points take colour entry 0 instead of stepping through the colours
  // with the vertices.
  const bool advance = !cpd.directColor;
  QxItemRef refs[255];
  const uint32_t total = cpd.runVertexCount;
  // Batches are limited by the 255 entries of refs: 600 points go out as 255, 255 and 90. A run of
  // zero vertices writes nothing.
  for (uint32_t first = 0; first < total; first += 255) {
    const uint32_t n = total - first < 255 ? total - first : 255;
    for (uint32_t i = 0; i < n; ++i) {
      const uint16_t v = uint16_t(first + i);
      // An item reference has two vertex and two colour indices; a point has one vertex, so both
      // halves repeat it.
      refs[i] = QxItemRef{{v, v}, {advance ? v : uint16_t(0), advance ? v : uint16_t(0)}};
    }
    qxWriteItems(block, slot, lay, src, refs, n, QXI_OPEN, pkt, npkt);
  }
}

}  // namespace

// Each renderer passes its own address to drawPoints, which is how the shared body finds the right
// table row. The next stage runs even when there were no points to write.
#define QX_POINT_RENDERER(name)              \
  void name(NContext* c, NPipeStage* node) { \
    drawPoints(c, node, name);               \
    node->next[23](c, node);                 \
  }
QX_POINT_RENDERER(_NvpRenderPoints)
QX_POINT_RENDERER(_NvpRenderPointsC)
QX_POINT_RENDERER(_NvpRenderPointsCA)
QX_POINT_RENDERER(_NvpRenderPointsA)
QX_POINT_RENDERER(_NvpRenderPointsPktC)
QX_POINT_RENDERER(_NvpRenderPointsPktCA)
QX_POINT_RENDERER(_NvpRenderPointsPktA)
QX_POINT_RENDERER(_NvpRenderPointsZ)
QX_POINT_RENDERER(_NvpRenderPointsCZ)
QX_POINT_RENDERER(_NvpRenderPointsCAZ)
QX_POINT_RENDERER(_NvpRenderPointsAZ)
QX_POINT_RENDERER(_NvpRenderPointsPktCZ)
QX_POINT_RENDERER(_NvpRenderPointsPktCAZ)
QX_POINT_RENDERER(_NvpRenderPointsPktAZ)
QX_POINT_RENDERER(_NvpRenderWidePointsConst)
QX_POINT_RENDERER(_NvpRenderWidePointsItem)
QX_POINT_RENDERER(_NvpRenderWidePointsConstZ)
QX_POINT_RENDERER(_NvpRenderWidePointsItemZ)
#undef QX_POINT_RENDERER

NStageProc _NValPointPipeRenderFcn(NContext* c, NPipeStage* node, uint32_t mask) {
  NPrimPipe* pp = node->pCommonPipeData->primPipe;
  NUcodeBlock* block = c->currentBlock;
  QxUcode* slot = &block->ucode[0];
  // Points never use the stipple, so a flag left by an earlier polygon validation is cleared here.
  c->d.polygonStippleFlag = 0;
  pp->renderStatus = 2;
  const float alpha = attrFloat(c, 53, 3);
  if (attrWord(c, 99) || (c->d.feature[0] & 0x400) || (nLib.nDebugFlags & 0x1004)) {
    // The software rasterisers' writers draw with this program.
    const uint32_t d = (mask & 0x20) || alpha == 1.0f ? 5 : 6;
    const int built = qxg_ConstructQxUcode(block, slot, 0x8000, 0, d);
    pp->renderStatus = -7;
    // On this path the null procedure means the program was built and the software writers can use
    // it; a null pointer means the build failed. The status is -7 in both cases.
    return built ? _NNullProc : nullptr;
  }
  const bool wide = pointSize(c) >= 2;
  const uint32_t flags = wide ? 0x8000u | 0x20000003u : 0x8000u;
  // Mask bits 0x20 and 0x40 select a colour per item (5), otherwise there is one per packet (8).
  // The increment adds alpha: mask 0x40 gives 6, and mask 0 with an alpha of 0.5 and attribute 76
  // equal to 1 gives 9.
  uint32_t format = (mask & 0x60) ? 5 : 8;
  if ((mask & 0x40) || (attrWord(c, 76) == 1 && !(mask & 0x21) && alpha != 1.0f)) ++format;
  if (!qxg_ConstructQxUcode(block, slot, flags, 0, format)) {
    pp->renderStatus = -7;
    return nullptr;
  }
  // qxPointLayout reads the format through slotIndex, so it must name the program just built
  // before a renderer runs.
  block->slotIndex = 0;
  // The table is indexed by the format the built program holds, not by the one asked for. Entry 0
  // of both tables is the abort stage.
  const uint32_t w = slot->dataAttr <= 20 ? slot->dataAttr : 0;
  return wide ? widePointRenderTable[w] : pointRenderTable[w];
}
