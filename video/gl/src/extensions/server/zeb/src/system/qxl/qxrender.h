// Render functions of the board's line and point renderers (stage 23), and their
// tables by the program's vertex-data format.
#pragma once
#include "qxitems.h"

// Lines.
void _NPipeRenderFcnError(NContext* c, NPipeStage* node);
// Serves format 2 of the strip table, colour per vertex without depth; format 12 is the same with
// depth.
void _NvpRenderLineStripsVtxColor(NContext* c, NPipeStage* node);
// Format 5 of the strip table: one colour for each item.
void _NvpRenderLineStripsItemColor(NContext* c, NPipeStage* node);
// Format 8 of the strip table: one colour for each packet.
void _NvpRenderLineStripsPktColor(NContext* c, NPipeStage* node);
void _NvpRenderLineStripsVtxColorZ(NContext* c, NPipeStage* node);
void _NvpRenderLineStripsItemColorZ(NContext* c, NPipeStage* node);
void _NvpRenderLineStripsPktColorZ(NContext* c, NPipeStage* node);
// The list functions without Gen in their names serve the same six formats in lineListRenderTable
// as the strip functions do in theirs: 2, 5, 8, 12, 15 and 18.
void _NvpRenderLinesVtxColor(NContext* c, NPipeStage* node);
void _NvpRenderLinesItemColor(NContext* c, NPipeStage* node);
void _NvpRenderLinesPktColor(NContext* c, NPipeStage* node);
void _NvpRenderLinesVtxColorZ(NContext* c, NPipeStage* node);
void _NvpRenderLinesItemColorZ(NContext* c, NPipeStage* node);
void _NvpRenderLinesPktColorZ(NContext* c, NPipeStage* node);
// Serves formats 2, 3 and 4 of lineListGenRenderTable, so it has to follow the program's format
// for alpha instead of assuming colour alone.
void _NvpRenderLinesGenVtxColor(NContext* c, NPipeStage* node);
void _NvpRenderLinesGenVtxColorZ(NContext* c, NPipeStage* node);
void _NvpRenderLinesGenItemColor(NContext* c, NPipeStage* node);
void _NvpRenderLinesGenItemColorZ(NContext* c, NPipeStage* node);
// Also serves format 1, in both list tables, next to the per-packet formats 8 to 10.
void _NvpRenderLinesGenPktColor(NContext* c, NPipeStage* node);
void _NvpRenderLinesGenPktColorZ(NContext* c, NPipeStage* node);
void _NvpRenderSmoothLinesVtxColor(NContext* c, NPipeStage* node);
void _NvpRenderSmoothLinesPktColor(NContext* c, NPipeStage* node);
void _NvpRenderSmoothLinesGen(NContext* c, NPipeStage* node);
void _NvpRenderWideLineStrips(NContext* c, NPipeStage* node);
// Fallback of the strip table: it takes each format from 1 to 20 that has no function of its own.
void _NvpRenderPLListGenQX(NContext* c, NPipeStage* node);

// Indexed by the built program's dataAttr, so an index must be checked against 20 first. Six
// formats have their own function, 0 is the error function and the rest share the general one.
// Adding 10 to a format from 1 to 10 gives its counterpart with depth: 5 is item colour, 15 item
// colour with z.
inline constexpr NStageProc polylineStripRenderTable[21] = {
    _NPipeRenderFcnError,          _NvpRenderPLListGenQX,          _NvpRenderLineStripsVtxColor,
    _NvpRenderPLListGenQX,         _NvpRenderPLListGenQX,          _NvpRenderLineStripsItemColor,
    _NvpRenderPLListGenQX,         _NvpRenderPLListGenQX,          _NvpRenderLineStripsPktColor,
    _NvpRenderPLListGenQX,         _NvpRenderPLListGenQX,          _NvpRenderPLListGenQX,
    _NvpRenderLineStripsVtxColorZ, _NvpRenderPLListGenQX,          _NvpRenderPLListGenQX,
    _NvpRenderLineStripsItemColorZ, _NvpRenderPLListGenQX,         _NvpRenderPLListGenQX,
    _NvpRenderLineStripsPktColorZ, _NvpRenderPLListGenQX,          _NvpRenderPLListGenQX,
};
// Narrower than the strip table: formats with alpha, such as 3 or 16, lead to the error function
// here. A list that needs them has to go through lineListGenRenderTable.
inline constexpr NStageProc lineListRenderTable[21] = {
    _NPipeRenderFcnError,       _NvpRenderLinesGenPktColor,  _NvpRenderLinesVtxColor,
    _NPipeRenderFcnError,       _NPipeRenderFcnError,        _NvpRenderLinesItemColor,
    _NPipeRenderFcnError,       _NPipeRenderFcnError,        _NvpRenderLinesPktColor,
    _NPipeRenderFcnError,       _NPipeRenderFcnError,        _NvpRenderLinesGenPktColorZ,
    _NvpRenderLinesVtxColorZ,   _NPipeRenderFcnError,        _NPipeRenderFcnError,
    _NvpRenderLinesItemColorZ,  _NPipeRenderFcnError,        _NPipeRenderFcnError,
    _NvpRenderLinesPktColorZ,   _NPipeRenderFcnError,        _NPipeRenderFcnError,
};
// Complete from 1 to 20, only 0 is an error. The formats come in threes by colour source: 2 to 4
// per vertex, 5 to 7 per item, 8 to 10 per packet, and the same groups again from 12 with depth.
inline constexpr NStageProc lineListGenRenderTable[21] = {
    _NPipeRenderFcnError,         _NvpRenderLinesGenPktColor,   _NvpRenderLinesGenVtxColor,
    _NvpRenderLinesGenVtxColor,   _NvpRenderLinesGenVtxColor,   _NvpRenderLinesGenItemColor,
    _NvpRenderLinesGenItemColor,  _NvpRenderLinesGenItemColor,  _NvpRenderLinesGenPktColor,
    _NvpRenderLinesGenPktColor,   _NvpRenderLinesGenPktColor,   _NvpRenderLinesGenPktColorZ,
    _NvpRenderLinesGenVtxColorZ,  _NvpRenderLinesGenVtxColorZ,  _NvpRenderLinesGenVtxColorZ,
    _NvpRenderLinesGenItemColorZ, _NvpRenderLinesGenItemColorZ, _NvpRenderLinesGenItemColorZ,
    _NvpRenderLinesGenPktColorZ,  _NvpRenderLinesGenPktColorZ,  _NvpRenderLinesGenPktColorZ,
};

// Points.
void _NvpRenderPoints(NContext* c, NPipeStage* node);
// Chosen for formats 2 and 5: with a single vertex in a point, colour per vertex and colour per
// item need the same words.
void _NvpRenderPointsC(NContext* c, NPipeStage* node);
void _NvpRenderPointsCA(NContext* c, NPipeStage* node);
void _NvpRenderPointsA(NContext* c, NPipeStage* node);
// The colour is passed once with the packet and taken from the first vertex, so each item shrinks
// to its position word.
void _NvpRenderPointsPktC(NContext* c, NPipeStage* node);
void _NvpRenderPointsPktCA(NContext* c, NPipeStage* node);
void _NvpRenderPointsPktA(NContext* c, NPipeStage* node);
// Format 11, where depth is the only word besides the position.
void _NvpRenderPointsZ(NContext* c, NPipeStage* node);
void _NvpRenderPointsCZ(NContext* c, NPipeStage* node);
void _NvpRenderPointsCAZ(NContext* c, NPipeStage* node);
void _NvpRenderPointsAZ(NContext* c, NPipeStage* node);
void _NvpRenderPointsPktCZ(NContext* c, NPipeStage* node);
void _NvpRenderPointsPktCAZ(NContext* c, NPipeStage* node);
void _NvpRenderPointsPktAZ(NContext* c, NPipeStage* node);
// Takes formats 1 and 8 to 10; which packet words it sends, if any, is found at run time from the
// program's format.
void _NvpRenderWidePointsConst(NContext* c, NPipeStage* node);
// Takes formats 2 to 7, again with the colour and alpha words decided from the program's format.
void _NvpRenderWidePointsItem(NContext* c, NPipeStage* node);
void _NvpRenderWidePointsConstZ(NContext* c, NPipeStage* node);
void _NvpRenderWidePointsItemZ(NContext* c, NPipeStage* node);

// Each combination of words has its own function, so the format alone settles the item's shape.
// Formats 2 to 4 repeat as 5 to 7, and 12 to 14 as 15 to 17, because a point has only one vertex.
// Format 0 aborts the stage.
inline constexpr NStageProc pointRenderTable[21] = {
    _NAbortStage,          _NvpRenderPoints,       _NvpRenderPointsC,     _NvpRenderPointsCA,
    _NvpRenderPointsA,     _NvpRenderPointsC,      _NvpRenderPointsCA,    _NvpRenderPointsA,
    _NvpRenderPointsPktC,  _NvpRenderPointsPktCA,  _NvpRenderPointsPktA,  _NvpRenderPointsZ,
    _NvpRenderPointsCZ,    _NvpRenderPointsCAZ,    _NvpRenderPointsAZ,    _NvpRenderPointsCZ,
    _NvpRenderPointsCAZ,   _NvpRenderPointsAZ,     _NvpRenderPointsPktCZ, _NvpRenderPointsPktCAZ,
    _NvpRenderPointsPktAZ,
};
// Four functions are enough, since they read the rest from the format: constant or item colour,
// each with or without depth. Format 9 gives the constant writer and 16 the item writer with
// depth.
inline constexpr NStageProc widePointRenderTable[21] = {
    _NAbortStage,               _NvpRenderWidePointsConst,  _NvpRenderWidePointsItem,
    _NvpRenderWidePointsItem,   _NvpRenderWidePointsItem,   _NvpRenderWidePointsItem,
    _NvpRenderWidePointsItem,   _NvpRenderWidePointsItem,   _NvpRenderWidePointsConst,
    _NvpRenderWidePointsConst,  _NvpRenderWidePointsConst,  _NvpRenderWidePointsConstZ,
    _NvpRenderWidePointsItemZ,  _NvpRenderWidePointsItemZ,  _NvpRenderWidePointsItemZ,
    _NvpRenderWidePointsItemZ,  _NvpRenderWidePointsItemZ,  _NvpRenderWidePointsItemZ,
    _NvpRenderWidePointsConstZ, _NvpRenderWidePointsConstZ, _NvpRenderWidePointsConstZ,
};

// The layout a line or point render function writes for the current state and the
// program in the block's slot, and the per-packet words it passes (returns their
// number); tests compare it with the words the program's registers take.
uint32_t qxLineLayout(NContext* c, NPipeStage* node, NStageProc fn, QxItemLayout* layout,
                      uint32_t* perPacket, QxItemMode* mode);
// Overwrites the layout and stores at most two packet words. A function that is no point renderer
// yields 0 and an empty layout.
uint32_t qxPointLayout(NContext* c, NPipeStage* node, NStageProc fn, QxItemLayout* layout,
                       uint32_t* perPacket);

// Clears: one area packet over the clip rectangles; a write mask other than all ones
// goes with the packet and keeps the bits outside it.
void _NClearRects(NContext* c, uint32_t slot, int32_t x, int32_t y, int32_t width,
                  int32_t height, uint32_t value, uint32_t writeMask = 0xffffffffu);
// There is no write mask parameter, so a partial depth write cannot be requested through this
// call.
void _NClearDepthRects(NContext* c, uint32_t slot, int32_t x, int32_t y, int32_t width,
                       int32_t height, uint32_t value);
