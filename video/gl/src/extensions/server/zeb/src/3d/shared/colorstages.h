// Colour stages of the software path (blend, dither, pack, logic op, the write stages) and
// the tables they read.
#pragma once
#include "zebcore.h"

// Blend factors by code (attribute 126: source, destination). Each fills factors[i] with
// (r, g, b, a) for the span's first length fragments, dead ones included.
using NBlendFactorProc = void (*)(NContext*, const NSpan*, float (*factors)[4]);
// Valid codes run from 0 to 10. The count sizes blendFactorProcs, so a new factor needs this
// number, a declaration and a table entry changed together: a raised count without an entry leaves
// a null pointer at the end of the table.
constexpr int kBlendFactorCodes = 11;
void _NBlendFactorZero(NContext*, const NSpan*, float (*)[4]);
void _NBlendFactorOne(NContext*, const NSpan*, float (*)[4]);
void _NBlendFactorDstColor(NContext*, const NSpan*, float (*)[4]);
void _NBlendFactorOneMinusDstColor(NContext*, const NSpan*, float (*)[4]);
void _NBlendFactorSrcAlpha(NContext*, const NSpan*, float (*)[4]);
void _NBlendFactorOneMinusSrcAlpha(NContext*, const NSpan*, float (*)[4]);
// Destination alpha has a source only where a companion alpha buffer is bound: _NSpanReadDest
// loads it when the feature word has both 0x8 and 0x2000 and currentAlphaBuffer finds a buffer.
void _NBlendFactorDstAlpha(NContext*, const NSpan*, float (*)[4]);
void _NBlendFactorOneMinusDstAlpha(NContext*, const NSpan*, float (*)[4]);
void _NBlendFactorSrcAlphaSaturate(NContext*, const NSpan*, float (*)[4]);
// The source colour pair has codes 9 and 10, after the alpha factors, and not next to the
// destination colour pair at 2 and 3.
void _NBlendFactorSrcColor(NContext*, const NSpan*, float (*)[4]);
void _NBlendFactorOneMinusSrcColor(NContext*, const NSpan*, float (*)[4]);
// The position in the table is the code, so the order is fixed: code 4 must find source alpha and
// code 8 the saturate factor. Indexing does no range check, so a code has to be below
// kBlendFactorCodes before it is used here.
inline constexpr NBlendFactorProc blendFactorProcs[kBlendFactorCodes] = {
    _NBlendFactorZero,           _NBlendFactorOne,
    _NBlendFactorDstColor,       _NBlendFactorOneMinusDstColor,
    _NBlendFactorSrcAlpha,       _NBlendFactorOneMinusSrcAlpha,
    _NBlendFactorDstAlpha,       _NBlendFactorOneMinusDstAlpha,
    _NBlendFactorSrcAlphaSaturate, _NBlendFactorSrcColor,
    _NBlendFactorOneMinusSrcColor,
};

// Dither parameters by colour mode and draw-buffer depth, per channel red, green, blue
// (colour index uses the red set): result = (T + V - (V >> valueShift)) >> finalShift, with
// V = value x scale truncated and T = the matrix threshold >> matrixShift.
struct NDitherRow {
  // Mode and depth together pick a row; depth alone is not enough, since 8 bits appears once for
  // RGB and once for colour index.
  bool colorIndex;
  uint32_t bits;              // of the draw buffer
  // Taking V >> valueShift away from V makes whole values land on exact multiples of 1 <<
  // finalShift. Red at 8 bits with value 7: V = 7 x 73 = 511, 511 >> 3 = 63, 511 - 63 = 448 = 7 x
  // 64.
  uint32_t valueShift[3];
  // Chosen so that T stays below 1 << finalShift, which means the threshold can raise a result by
  // one step at most. For red at 8 bits the largest T is 127 >> 1 = 63, under 64; for blue it is
  // 127 >> 0 = 127, under 128.
  uint32_t matrixShift[3];
  // Drops the fraction after the threshold is added. Red at 8 bits with value 3.5: V = 255, less
  // 31 gives 224; thresholds below 64 give T up to 31 and 255 >> 6 = 3, while thresholds from 64
  // up reach 256 and give 4. Half the threshold range therefore rounds up.
  uint32_t finalShift[3];
  // The bit pattern has to be reinterpreted as a float, not converted from an integer: 0x42920000
  // stands for 73.0 and 0x43808000 for 257.0.
  uint32_t scale[3];          // float bits
};
// Blue differs from red and green in the 8-bit RGB row alone; the other rows use one set of
// numbers for the three channels. Depths without a row, such as 16 or 24, have no parameters here.
// In the 8-bit index row T is 0 or 1 against a final shift of 8, so whole indices pass through
// unchanged: 5 gives V = 1285, less 5 is 1280, and 1280 >> 8 = 5.
inline constexpr NDitherRow ditherParamRows[] = {
    {false, 8, {3, 3, 2}, {1, 1, 0}, {6, 6, 7}, {0x42920000, 0x42920000, 0x432a5555}},
    {false, 12, {4, 4, 4}, {2, 2, 2}, {5, 5, 5}, {0x42084445, 0x42084445, 0x42084445}},
    {true, 8, {8, 8, 8}, {6, 6, 6}, {8, 8, 8}, {0x43808000, 0x43808000, 0x43808000}},
    {true, 4, {4, 4, 4}, {2, 2, 2}, {5, 5, 5}, {0x42084444, 0x42084444, 0x42084444}},
};

// Ordered-dither thresholds 0..127, by [y & 31][column]; the red (and index) column is
// x & 31, green (x + 8) & 31, blue (x + 16) & 31.
inline constexpr int kDitherColumnOffset[3] = {0, 8, 16};
// The pattern repeats every 32 pixels both ways, and the column offsets make the channels of one
// pixel read different thresholds. Pixel (33, 2) uses row 2: red column 1 holds 84, green column 9
// holds 54 and blue column 17 holds 60. At 8 bits these become T = 42, 27 and 60.
inline constexpr uint32_t ditherMatrix[32][32] = {
    { 89,  34,   2, 122,  44,   7,  31,  74,  58, 120,   8,  63,  41, 118,  53,  79,
       8,  51,  85,  34,   2,  97,  20,  80, 114,  61, 100,   0,  27, 113,  43,  24},
    { 62, 100,  72,  20, 104,  92, 118,  12, 102,  35,  76, 107,  14,  70,  31,  93,
     111,  28, 124,  92,  48, 116,  38,  65,  29,  14,  49, 121,  65,  16,  75, 126},
    { 11,  84,  41,  58,  79,  36,  68,  46,  20,  54,  89,  25,  96, 123,  16,  42,
      73,  60,  14,  69,  23,  82,   6, 105,  90, 117,  73,  35,  93, 107,  57,  32},
    { 52, 118,  15, 108,  25,   3, 111,  82,  95, 126,   0,  50,  38,  59,  82, 104,
       1,  97,  40, 107,  53, 100,  74,  55,  41,  23,  83,   6,  45,  81,   7, 103},
    { 93,  27,  66,  90, 124,  51,  60,  29,  13,  72,  62, 114,  79,   9, 112,  50,
      24, 122,  77,   8, 119,  30,  17, 123,  11, 108,  62, 101,  19, 115,  38,  73},
    {  1,  44,  80,   7,  39, 101,  84, 116,  43, 106,  32,  99,  21,  91,  30,  67,
      87,  56,  33,  84,  63,  45,  88,  65,  96,  50,  31, 125,  55,  69,  24, 122},
    { 62, 111,  98,  55,  74,  19,   9,  68,  22,  88,  11,  46,  68, 125,  42,   7,
     116,  13, 109,  20,  98,   2, 110,  35,  80,   3,  72,  87,   9,  95,  48,  85},
    { 21,  35,  13, 118,  30,  92, 109,  49, 123,  56,  76, 117,   3,  57, 103,  76,
      93,  46,  72,  40, 117,  75,  57,  23, 119,  45, 114,  26,  41, 112,  12, 105},
    { 52, 127,  70,  47, 106,  62,  37,  80,   5,  97,  36, 105,  27,  81,  17,  35,
      62,  24, 103,  54,  10,  32,  94,  12, 102,  66,  16, 100,  75,  59,  31,  79},
    {  4,  92,  82,  23,   2,  86,  15, 114,  28,  63,  16,  51,  90, 110,  48, 121,
      98,   0, 127,  81,  90,  66, 123,  50,  85,  37,  57,  88,   2, 121,  68,  98},
    { 28,  60,  39, 100,  54, 122,  44,  71, 102,  85, 120,  73,  10,  33,  67,  12,
      77,  52,  33,  16, 110,  25,  42,  76,   6, 116,  29, 109,  49,  37,  18, 115},
    { 46, 110,  10, 117,  69,  32,  92,  18,  53,   1,  40,  96,  62, 115,  86,  26,
     112,  91,  70,  44,  61,   3,  97, 107,  20,  72,  94,  13,  78, 101,  56,  86},
    { 16,  98,  64,  20,  81,   6, 104,  61, 124,  30, 108,  21,  46,   3, 104,  57,
      39,   6, 119, 104,  78, 121,  35,  64,  52, 126,  43,  63,  24, 123,   5,  72},
    {119,  78,  34,  94,  47, 111,  25,  84,  42,  76,  57,  83, 126,  35,  74,  17,
      99,  64,  28,  11,  54,  22,  82,  13,  88,  30,   0, 111,  83,  34,  93,  41},
    { 26,  52,   0, 124,  58,  37,  73,   8, 114,  15, 100,   6,  66,  91,  51, 117,
      80,  48,  85,  98,  40,  92, 114,  46, 103,  67,  96,  54,  70,  14, 106,  59},
    {109,  86, 102,  70,  12,  89, 120,  48,  92,  64,  37, 113,  29,  19, 108,   9,
      33, 125,  18, 113,  65,   4,  71,  26,   9, 120,  39,  21, 119,  47,  77,   7},
    { 66,  21,  44,  30, 106,  19,  61,  29, 106,  18,  52,  78,  96,  60,  86,  43,
      67,   1,  56,  76,  29, 121,  53, 107,  78,  59,  85,   5, 102,  89,  31, 126},
    { 92,  10,  83, 113,  52,  95,  80,   3,  70,  87, 123,  10,  39, 121,  13,  77,
     106,  89, 100,  45,  15,  95,  38,  90,  17,  30, 107,  44,  25,  61,  15,  50},
    { 39, 119,  58,  73,   7,  41, 125,  36, 113,  44,  26, 101,  72,  50,  26, 116,
      53,  21,  36, 109,  84,  59,   8, 115,  48,  71, 125,  54,  81, 117,  99,  75},
    { 22,  96,  34,  18, 118,  66,  23,  91,  56,   9,  82,  59,   0, 110,  88,  37,
      10,  65, 119,   4,  69, 124,  23,  65,  83,   4,  94,  12,  69,  35,   1, 112},
    { 68,   5,  79, 103,  88,  47, 108,  14,  69, 104, 116,  32,  94,  19,  58, 101,
      75,  95,  27,  80,  49,  33,  97,  42, 105,  28,  40, 113,  20,  87,  46,  60},
    {105, 125,  42,  55,  27,   1,  78,  99,  40,  22,  48,  76, 126,  45,  68,   5,
     123,  43,  56, 102,  18, 110,  75,  13, 118,  60,  77, 103,  57, 122,  95,  28},
    { 50,  86,  11, 111,  70, 116,  58,  30, 120,  88,   4,  63,  14,  84, 105,  34,
      21,  88,   8, 120,  63,   0,  89,  55,  21,  93,   2,  47,  27,   7,  78,  15},
    { 71,  32,  63,  20,  95,  38,  86,   8,  52,  71, 112,  96,  39,  24, 118,  79,
      53, 111,  71,  26,  94,  36,  45, 125,  73,  34, 114,  85,  71, 107,  42, 116},
    {  2,  99, 120,  81,  49,  14, 127,  65, 106,  17,  31,  57, 109,  51,   3,  63,
     100,  15,  37,  51,  80, 112,  67,   6, 103,  43,  64,  11,  99,  33,  60,  89},
    { 25,  55,  40,   9, 109,  75,  24,  93,  36,  79, 122,   9,  87,  74,  97,  28,
      43,  83, 124, 104,  19,  11,  97,  28,  87,  16, 121,  24,  54, 126,  18, 113},
    { 77, 108,  91,  67,  31, 101,  59,  43,   5,  98,  47,  64,  19,  36, 121,  10,
     112,  65,   2,  59,  74, 117,  48,  58,  75, 107,  49,  93,  78,   6,  69,  47},
    { 36,   5,  22, 122,  53,   0, 113,  82, 119,  70,  25, 102, 115,  68,  90,  56,
      77,  23,  96,  31,  41,  89,  22, 122,  38,  12,  67,  32, 111,  41,  86, 101},
    {124,  64,  85,  45,  74,  90,  19,  29,  51,  13,  83,  39,   1,  49,  16,  33,
     104,  47, 120,  84,   8,  64, 108,   1,  82,  98, 117,   4,  90,  22,  58,  12},
    { 94,  40, 105,  10, 114,  37,  68,  99,  62, 106, 123,  56,  95, 110,  81, 126,
       4,  71,  14,  53, 115,  94,  33,  69,  55,  26,  46,  61,  73, 105, 118,  29},
    { 79,  17,  60,  27,  97,  15, 125,  42,   3,  77,  32,  17,  72,  27,  61,  44,
      91,  38, 102,  79,  25,  45,  15, 103,  87, 110,  17, 124,  34,  11,  49,  67},
    {115,  51, 109,  81,  66,  54,  84, 108,  23,  91,  47, 112,  87,   5, 101,  22,
     115,  66,  18, 111,  61,  74, 127,  50,   7,  38,  76,  91,  55,  83,  99,   4},
};

// For point and line lists _NSpanReadDest fetches the destination colour ahead of this when the
// feature word asks for a blend or a logic op.
void _NSpanBlend(NContext*, NPipeStage*);
void _NSpanWriteColor(NContext*, NPipeStage*);
void _NSpanWriteAlpha(NContext*, NPipeStage*);
// A non-zero mask does not prove that the depth test passed: depthTest clears just the bits 0x5 of
// a failing fragment, so a stencil bit can survive in it.
void _NSpanWriteDepth(NContext*, NPipeStage*);
// _NSpanStencilUpdate leaves in pStencilOut bytes that are already merged, with the bits outside
// the write mask taken from the destination.
void _NSpanWriteStencil(NContext*, NPipeStage*);
