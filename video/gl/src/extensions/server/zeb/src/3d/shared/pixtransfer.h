// Pixel transfer: rows of client pixels to fragments (unpack) and rows of frame-buffer
// pixels to client pixels (pack) by format and component type, with the per-pixel draw
// and read conversions that apply scale, bias, index shift and offset, the pixel maps
// and the channel maxima, and the CopyPixels row conversions.
#pragma once
#include "zebcore.h"

// One row of a pixel request, for the unpack and pack tables. The pixel stages call
// pixelUnpackProcs[r->formatIndex](c, r) or pixelPackProcs[r->formatIndex](c, r) with the
// request their node's perOperation names; texture binding calls the unpack table with a
// request of its own (spanStride 5 into its texels). A typeIndex above 7, and BITMAP with a
// colour format, convert nothing.
//
// Unpack: converts pixelCount pixels from pClient, advancing it past the row (a BITMAP row
// takes (pixelCount + 7) / 8 bytes, most significant bit first), and writes pixel i at
// i x spanStride of the span arrays and at pRow[i]. Colour formats: pSpanRed .. pSpanAlpha
// and the packed pixel, through drawConvertProc.color on pTemp (advanced by tempStride x 4
// floats per pixel). COLOR_INDEX: what drawConvertProc.index writes, with dstMax as the mask.
// STENCIL_INDEX: drawConvertProc.stencil with the S to S map, index shift, offset and dstMax;
// the low byte into pSpanStencil and the value into pRow. DEPTH_COMPONENT:
// drawConvertProc.depth into pSpanZ, and the same word into pRow.
//
// Pack: converts readWidth words of pRow into pClient (the ReadPixels destination),
// advancing it; calls readConvertProc once per pixel. Colour formats: the format's
// channels of readConvertProc.color, clamped to [0, 1] (LUMINANCE: R + G + B, then
// clamped), stored times the type's maximum, truncated, the 32-bit types saturated; FLOAT
// stores the clamped float. Depth: the word as an unsigned float through
// readConvertProc.depth, then as a colour component. Index: the word masked by type,
// readConvertProc.index with all bits as the mask, the integer of its red output stored
// masked by type (FLOAT: the red output). Stencil: readConvertProc.stencil with all bits as
// the mask, stored masked by type (FLOAT: the value as a float). BITMAP stores bit 0.
using NPixelRowProc = void (*)(NContext*, NPixelRequest*);

void _NUnpackIndex(NContext* c, NPixelRequest* r);
void _NUnpackStencil(NContext* c, NPixelRequest* r);
void _NUnpackDepth(NContext* c, NPixelRequest* r);
void _NUnpackRed(NContext* c, NPixelRequest* r);
void _NUnpackGreen(NContext* c, NPixelRequest* r);
void _NUnpackBlue(NContext* c, NPixelRequest* r);
void _NUnpackAlpha(NContext* c, NPixelRequest* r);
void _NUnpackRGB(NContext* c, NPixelRequest* r);
void _NUnpackRGBA(NContext* c, NPixelRequest* r);
void _NUnpackLuminance(NContext* c, NPixelRequest* r);
void _NUnpackLuminanceAlpha(NContext* c, NPixelRequest* r);

void _NPackIndex(NContext* c, NPixelRequest* r);
void _NPackStencil(NContext* c, NPixelRequest* r);
void _NPackDepth(NContext* c, NPixelRequest* r);
void _NPackRed(NContext* c, NPixelRequest* r);
void _NPackGreen(NContext* c, NPixelRequest* r);
void _NPackBlue(NContext* c, NPixelRequest* r);
void _NPackAlpha(NContext* c, NPixelRequest* r);
void _NPackRGB(NContext* c, NPixelRequest* r);
void _NPackRGBA(NContext* c, NPixelRequest* r);
void _NPackLuminance(NContext* c, NPixelRequest* r);
void _NPackLuminanceAlpha(NContext* c, NPixelRequest* r);

// By formatIndex 0-10; the twelfth entry is null.
inline constexpr NPixelRowProc pixelUnpackProcs[12] = {
    _NUnpackIndex, _NUnpackStencil, _NUnpackDepth, _NUnpackRed,       _NUnpackGreen,          _NUnpackBlue,
    _NUnpackAlpha, _NUnpackRGB,     _NUnpackRGBA,  _NUnpackLuminance, _NUnpackLuminanceAlpha, nullptr};
inline constexpr NPixelRowProc pixelPackProcs[12] = {
    _NPackIndex, _NPackStencil, _NPackDepth, _NPackRed,       _NPackGreen,          _NPackBlue,
    _NPackAlpha, _NPackRGB,     _NPackRGBA,  _NPackLuminance, _NPackLuminanceAlpha, nullptr};

// RGB and RGBA images of one-byte types (UNSIGNED_BYTE, BYTE) as the client driver sends
// DrawPixels images: one 32-bit pixel each in the board's order (blue in bits 0-7, green
// 8-15, red 16-23, alpha 24-31), unpacked as they stand, as the colour rows above do
// (pClient advances by 4 x pixelCount); RGB takes alpha 1. Other types convert nothing.
void _NUnpackBoardRGB(NContext* c, NPixelRequest* r);
void _NUnpackBoardRGBA(NContext* c, NPixelRequest* r);

// Component types by typeIndex: bytes per component (0: BITMAP), the unpack factor (float
// bits; FLOAT is taken unchanged), the mask of index and stencil values, and the pack maximum.
struct NPixelTypeRow {
  uint8_t bytes;
  uint8_t isSigned;
  uint8_t isFloat;
  uint32_t factor;
  uint32_t mask;
  uint32_t packMax;  // float bits
};
inline constexpr NPixelTypeRow pixelTypeRows[8] = {
    {1, 0, 0, 0x3B808081, 0xFF, 0x437F0000},              // UNSIGNED_BYTE: 1/255, 255
    {1, 1, 0, 0x3C010204, 0x7F, 0x42FE0000},              // BYTE: 1/127, 127
    {0, 0, 0, 0, 0x1, 0},                                 // BITMAP
    {2, 0, 0, 0x37800080, 0xFFFF, 0x477FFF00},            // UNSIGNED_SHORT: 1/65535, 65535
    {2, 1, 0, 0x38000100, 0x7FFF, 0x46FFFE00},            // SHORT: 1/32767, 32767
    {4, 0, 0, 0x2F800000, 0xFFFFFFFF, 0x4F800000},        // UNSIGNED_INT: 2^-32, 4294967295
    {4, 1, 0, 0x30000000, 0x7FFFFFFF, 0x4F000000},        // INT: 2^-31, 2147483647
    {4, 0, 1, 0x3F800000, 0xFFFFFFFF, 0x3F800000},        // FLOAT
};
// Colour formats by formatIndex: components per client pixel and the component each of
// R, G, B, A takes (-1: 0 for a colour, 1 for alpha). Index, stencil and depth: one.
struct NPixelFormatRow {
  uint8_t components;
  int8_t source[4];
};
inline constexpr NPixelFormatRow pixelFormatRows[11] = {
    {1, {-1, -1, -1, -1}}, {1, {-1, -1, -1, -1}}, {1, {-1, -1, -1, -1}},
    {1, {0, -1, -1, -1}},  {1, {-1, 0, -1, -1}},  {1, {-1, -1, 0, -1}},
    {1, {-1, -1, -1, 0}},  {3, {0, 1, 2, -1}},    {4, {0, 1, 2, 3}},
    {1, {0, 0, 0, -1}},    {2, {0, 0, 0, 1}},
};
// Bytes of one tightly packed client row; 0 for a format or type out of range.
uint64_t _NPixelRowBytes(uint32_t formatIndex, uint32_t typeIndex, uint32_t width);

// Draw conversions (drawConvertProc).
// Colour: clamp(scale x c + bias) per channel, to the channel maxima (alpha stays in
// [0, 1]); packed = alpha x alpha maximum << 24 | red << 16 | green << 8 | blue, truncated.
void _NPixelTransferRGBA(NContext* c, const float* rgba, float* red, float* green, float* blue, float* alpha,
                         uint32_t* packed);
// The same with each clamped channel looked up in its own colour map.
void _NPixelTransferMapRGBA(NContext* c, const float* rgba, float* red, float* green, float* blue,
                            float* alpha, uint32_t* packed);
// Index: shifted and offset; AND mask into red, the byte repeated in packed.
void _NPixelIndexShift(NContext* c, uint32_t index, float* red, float* green, float* blue, float* alpha,
                       uint32_t* packed, uint32_t mask);
// Index through the I to I map (mask unused).
void _NPixelIndexMap(NContext* c, uint32_t index, float* red, float* green, float* blue, float* alpha,
                     uint32_t* packed, uint32_t mask);
// Index to colour through the I to R, G, B and A maps (RGBA mode; mask unused).
void _NPixelIndexToRGBA(NContext* c, uint32_t index, float* red, float* green, float* blue, float* alpha,
                        uint32_t* packed, uint32_t mask);
// Depth: clamp(depth scale x v + depth bias) x depth maximum, truncated.
void _NPixelDepthIn(NContext* c, const float* value, uint32_t* depth);
// Stencil (both sides): masked, or shifted, offset and looked up in the S to S map.
void _NPixelStencilMask(uint32_t* value, const NPixelMapEntry* map, int32_t shift, int32_t offset, uint32_t mask);
void _NPixelStencilMap(uint32_t* value, const NPixelMapEntry* map, int32_t shift, int32_t offset, uint32_t mask);

// Read conversions (readConvertProc.color) of a packed frame-buffer pixel (blue bits 0-7,
// green 8-15, red 16-23, alpha 24-31) into the channels of four floats that the format
// reads: Red rgba[0], Green [1], Blue [2], Alpha [3], RGB [0-2], RGBA all four.
// Scale and bias, unclamped:
void _NPixelReadRed(NContext* c, const uint32_t* pixel, float* rgba);
void _NPixelReadGreen(NContext* c, const uint32_t* pixel, float* rgba);
void _NPixelReadBlue(NContext* c, const uint32_t* pixel, float* rgba);
void _NPixelReadAlpha(NContext* c, const uint32_t* pixel, float* rgba);
void _NPixelReadRGB(NContext* c, const uint32_t* pixel, float* rgba);
void _NPixelReadRGBA(NContext* c, const uint32_t* pixel, float* rgba);
// Scale and bias, clamped, through the colour maps:
void _NPixelReadMapRed(NContext* c, const uint32_t* pixel, float* rgba);
void _NPixelReadMapGreen(NContext* c, const uint32_t* pixel, float* rgba);
void _NPixelReadMapBlue(NContext* c, const uint32_t* pixel, float* rgba);
void _NPixelReadMapAlpha(NContext* c, const uint32_t* pixel, float* rgba);
void _NPixelReadMapRGB(NContext* c, const uint32_t* pixel, float* rgba);
void _NPixelReadMapRGBA(NContext* c, const uint32_t* pixel, float* rgba);
// Colour-index mode: the word is an index into the I to R, G, B and A maps.
void _NPixelReadIndexRed(NContext* c, const uint32_t* pixel, float* rgba);
void _NPixelReadIndexGreen(NContext* c, const uint32_t* pixel, float* rgba);
void _NPixelReadIndexBlue(NContext* c, const uint32_t* pixel, float* rgba);
void _NPixelReadIndexAlpha(NContext* c, const uint32_t* pixel, float* rgba);
void _NPixelReadIndexRGB(NContext* c, const uint32_t* pixel, float* rgba);
void _NPixelReadIndexRGBA(NContext* c, const uint32_t* pixel, float* rgba);
// Depth (readConvertProc.depth): v x (1 / depth maximum) x depth scale + depth bias.
void _NPixelDepthOut(NContext* c, float* value);

// The colour read conversions by formatIndex (null for 0-2): [0] RGBA mode without maps,
// [1] RGBA mode with maps, [2] colour-index mode.
inline constexpr NPixelReadColorProc pixelReadColorProcs[3][11] = {
    {nullptr, nullptr, nullptr, _NPixelReadRed, _NPixelReadGreen, _NPixelReadBlue, _NPixelReadAlpha,
     _NPixelReadRGB, _NPixelReadRGBA, _NPixelReadRGB, _NPixelReadRGBA},
    {nullptr, nullptr, nullptr, _NPixelReadMapRed, _NPixelReadMapGreen, _NPixelReadMapBlue, _NPixelReadMapAlpha,
     _NPixelReadMapRGB, _NPixelReadMapRGBA, _NPixelReadMapRGB, _NPixelReadMapRGBA},
    {nullptr, nullptr, nullptr, _NPixelReadIndexRed, _NPixelReadIndexGreen, _NPixelReadIndexBlue,
     _NPixelReadIndexAlpha, _NPixelReadIndexRGB, _NPixelReadIndexRGBA, _NPixelReadIndexRGB, _NPixelReadIndexRGBA},
};

// CopyPixels row conversions (pixelProc), over readWidth words of pRow in place, for the
// request the node's perOperation names (the context's request when it names none). The
// read pixel is decoded as stored, without scale, bias, shift, offset or maps; the draw
// conversion then applies the transfer once.
// RGBA: decoded to four floats in [0, 1], drawConvertProc.color into the span arrays and pRow.
void _NCopyPixelRGBA(NContext* c, NPipeStage* node);
// Index: AND srcMax, drawConvertProc.index with dstMax into the span arrays and pRow.
void _NCopyPixelIndex(NContext* c, NPipeStage* node);
// Stencil: AND srcMax, drawConvertProc.stencil with dstMax; the low byte into pSpanStencil,
// the value into pRow.
void _NCopyPixelStencil(NContext* c, NPipeStage* node);
// Depth: the word x (1 / depth maximum), drawConvertProc.depth into pSpanZ and pRow.
void _NCopyPixelDepth(NContext* c, NPipeStage* node);
