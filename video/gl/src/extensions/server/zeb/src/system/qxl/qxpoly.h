// The board's polygon renderers: the fill family, the polygon-mode line and point
// members, and the selector that picks one of them per face.
#pragma once
#include <array>
#include <cstdint>
#include <initializer_list>

#include "qxl.h"
#include "qxtables.h"

// Fill members.
void _NvpRenderXPgonFillQXG(NContext* c, NPipeStage* face);
void _NvpRenderXTListFillQXG(NContext* c, NPipeStage* face);
void _NvpRenderXQListFillQXG(NContext* c, NPipeStage* face);
void _NvpRenderXTStripListFillQX(NContext* c, NPipeStage* face);
void _NvpRenderTriStripRuns(NContext* c, NPipeStage* face);
void _NvpRenderStripFill13(NContext* c, NPipeStage* face);
void _NvpRenderStripFill15(NContext* c, NPipeStage* face);
void _NvpRenderStripFill18(NContext* c, NPipeStage* face);
void _NvpRenderTriRuns(NContext* c, NPipeStage* face);
// Polygon-mode members.
void _NvpRenderXPgonLine(NContext* c, NPipeStage* face);
void _NvpRenderXTListLine(NContext* c, NPipeStage* face);
void _NvpRenderXQListLine(NContext* c, NPipeStage* face);
void _NvpRenderXTStripLineQXG(NContext* c, NPipeStage* face);
void _NvpRenderXQStripLine(NContext* c, NPipeStage* face);
void _NvpRenderXListPoint(NContext* c, NPipeStage* face);
void _NvpRenderXStripPoint(NContext* c, NPipeStage* face);
// A back face in a polygon mode of its own: the front function draws the front-facing
// runs, the back face's function and program the back-facing ones, then the front's
// successor runs. False (nothing done) when the faces share one function or no run
// faces back; self is the calling front function.
bool qxDrawFacesApart(NContext* c, NPipeStage* face, NStageProc self);
// The texture-blend pass.
void _NRenderTexBlend(NContext* c, NPipeStage* face);

// Item groups of a triangle, line or point item by dataAttr (0-20), from the program's
// vertex-data format: source code 3 once per vertex, 2 once per item, 1 once per packet.
enum QxItemGroup : uint8_t {
  QXG_ITEM_COLOR = 1,
  QXG_ITEM_ALPHA = 2,
  QXG_VERTEX_COLOR = 4,
  QXG_VERTEX_ALPHA = 8,
  QXG_DEPTH = 16,
  QXG_PACKET_COLOR = 32,
  QXG_PACKET_ALPHA = 64,
};
constexpr uint8_t qxItemGroups(uint32_t dataAttr) {
  if (dataAttr > 20) return 0;
  const QxDataAttrRow& r = kDataAttrRows[dataAttr];
  auto group = [](uint8_t code, uint8_t vertex, uint8_t item, uint8_t packet) -> uint8_t {
    return code == 3 ? vertex : code == 2 ? item : code == 1 ? packet : 0;
  };
  return uint8_t(group(r.colorCode, QXG_VERTEX_COLOR, QXG_ITEM_COLOR, QXG_PACKET_COLOR) |
                 group(r.alphaCode, QXG_VERTEX_ALPHA, QXG_ITEM_ALPHA, QXG_PACKET_ALPHA) | (r.zWord ? QXG_DEPTH : 0));
}
inline constexpr auto kPolyItemGroups = [] {
  std::array<uint8_t, 21> g{};
  for (uint32_t a = 0; a < 21; ++a) g[a] = qxItemGroups(a);
  return g;
}();
// Words of a triangle item: four corners, three per vertex group, one per item group.
constexpr uint32_t qxTriangleItemWords(uint32_t dataAttr) {
  const uint8_t g = dataAttr <= 20 ? kPolyItemGroups[dataAttr] : 0;
  return 4 + (g & QXG_ITEM_COLOR ? 1 : 0) + (g & QXG_ITEM_ALPHA ? 1 : 0) +
         (g & QXG_VERTEX_COLOR ? 3 : 0) + (g & QXG_VERTEX_ALPHA ? 3 : 0) + (g & QXG_DEPTH ? 3 : 0);
}
constexpr uint32_t qxDataAttrSet(std::initializer_list<uint32_t> v) {
  uint32_t m = 0;
  for (uint32_t a : v) m |= 1u << a;
  return m;
}

// The fill members: what each serves and how it lists and packs its triangles.
enum QxFillLead : uint8_t { QXF_CENTRE, QXF_FIRST, QXF_NEWEST, QXF_ENDS_WITH_C };
enum QxFillOrder : uint8_t { QXF_BY_RUN, QXF_BY_AREA };
struct QxFillMember {
  const char* name;
  uint32_t served;        // dataAttr bits
  uint8_t selfContained;  // one packet of its own per drawn run
  uint8_t grid;           // the grid rule applies
  QxFillLead lead;
  QxFillOrder order;
  uint8_t parity0;        // the strip parity starts at 0 at entry
  const char* unknown;    // message for a dataAttr it does not serve
};
enum QxFillId : uint8_t {
  QXF_PGON, QXF_TLIST, QXF_QLIST, QXF_STRIP, QXF_STRIP12, QXF_STRIP13, QXF_STRIP15, QXF_STRIP18,
  QXF_TRIRUNS, QXF_MEMBERS
};
inline constexpr QxFillMember kFillMembers[QXF_MEMBERS] = {
    {"_NvpRenderXPgonFillQXG", qxDataAttrSet({1, 2, 3, 4, 5, 6, 8, 9, 10, 11, 12, 13, 14, 15, 16, 18, 19, 20}),
     1, 1, QXF_CENTRE, QXF_BY_RUN, 0, "_NvpRenderXPgonFillQXG: Unknown rendering mode: 0x%x\n"},
    {"_NvpRenderXTListFillQXG", qxDataAttrSet({1, 2, 3, 5, 6, 8, 9, 11, 12, 13, 15, 16, 18, 19}), 0, 1,
     QXF_FIRST, QXF_BY_AREA, 0, "_NvpRenderXTListFillQXG: Unknown rendering mode 0x%x\n"},
    {"_NvpRenderXQListFillQXG", qxDataAttrSet({2, 3, 5, 6, 8, 9, 12, 13, 15, 16, 18, 19}), 1, 0, QXF_FIRST,
     QXF_BY_RUN, 1, "_NvpRenderXQListFillQXG: Unknown rendering mode 0x%x\n"},
    {"_NvpRenderXTStripListFillQX",
     qxDataAttrSet({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 14, 15, 16, 17, 18, 19, 20}), 0, 1, QXF_NEWEST,
     QXF_BY_RUN, 0, "_NvpRenderXTStripListFillQX: Unknown render ucode attr: %d.\n"},
    {"_NvpRenderTriStripRuns", qxDataAttrSet({12}), 0, 1, QXF_NEWEST, QXF_BY_RUN, 0, nullptr},
    {"_NvpRenderStripFill13", qxDataAttrSet({13}), 0, 1, QXF_NEWEST, QXF_BY_RUN, 0, nullptr},
    {"_NvpRenderStripFill15", qxDataAttrSet({15}), 0, 1, QXF_NEWEST, QXF_BY_RUN, 0, nullptr},
    {"_NvpRenderStripFill18", qxDataAttrSet({18}), 0, 1, QXF_NEWEST, QXF_BY_RUN, 0, nullptr},
    {"_NvpRenderTriRuns", qxDataAttrSet({12}), 0, 0, QXF_ENDS_WITH_C, QXF_BY_RUN, 1, nullptr},
};

// Selector tables, indexed by opcode - 66.
inline constexpr NStageProc pgonLineRenderTable[6] = {
    _NvpRenderXPgonLine,      _NvpRenderXTListLine,     _NvpRenderXQListLine,
    _NvpRenderXTStripLineQXG, _NvpRenderXTStripLineQXG, _NvpRenderXQStripLine,
};
inline constexpr NStageProc pgonPointRenderTable[6] = {
    _NvpRenderXListPoint,  _NvpRenderXListPoint,  _NvpRenderXListPoint,
    _NvpRenderXStripPoint, _NvpRenderXStripPoint, _NvpRenderXStripPoint,
};
// Fill functions: general and for a built dataAttr of 12 (opcodes 66-69).
struct QxFillChoice {
  NStageProc general;
  NStageProc special;
};
inline constexpr QxFillChoice kPgonFillTable[4] = {
    {_NvpRenderXPgonFillQXG, _NvpRenderTriRuns},
    {_NvpRenderXTListFillQXG, _NvpRenderTriRuns},
    {_NvpRenderXQListFillQXG, _NvpRenderTriRuns},
    {_NvpRenderXPgonFillQXG, _NvpRenderTriRuns},
};
// Strips (70, 71) by the built dataAttr; any other value takes the general member.
struct QxStripChoice {
  uint32_t dataAttr;
  NStageProc render;
};
inline constexpr QxStripChoice kStripFillTable[4] = {
    {12, _NvpRenderTriStripRuns},
    {13, _NvpRenderStripFill13},
    {15, _NvpRenderStripFill15},
    {18, _NvpRenderStripFill18},
};

// Selector constants.
inline constexpr uint32_t kFillUcodeFlags = 0xc003;
inline constexpr uint32_t kThinLineUcodeFlags = 0xc001;
inline constexpr uint32_t kWideLineUcodeFlags = 0xc002;
inline constexpr uint32_t kPointUcodeFlags = 0x8000;
inline constexpr uint32_t kAreaPointUcodeFlags = 0x8003;
inline constexpr uint32_t kTexCoordUcodeFlags = 0x8000c003;
inline constexpr uint32_t kTexColorUcodeFlags = 0x4000c003;
