// The texture-blend pass: the board rasterises textured faces twice (coordinates, then
// colour), the host looks the texels up in between for the pixels the board drew.
#pragma once
#include <cstdint>

#include "qxl.h"

// One corner of a triangle while it is emitted.
struct TexBlendVertex {
  int32_t x, y;     // window position, 1/8 pixel, signed
  uint32_t z;       // depth word
  int32_t edge;     // max(|dx|, |dy|), 1/8 pixel, of the edge to the next corner
  float s, t, q;    // q: the perspective weight
  uint32_t red;     // colour word & 0xff0000
  uint32_t green;   // & 0xff00
  uint32_t blue;    // & 0xff
  uint32_t alpha;   // 0 .. alpha maximum
};

// The open packet of a recording in the block buffer.
struct TexBlendRecording {
  uint32_t itemCount;  // 255: no open packet
  uint32_t* header;
};

struct TexBlendEmitter;
using TexBlendEmitProc = void (*)(TexBlendEmitter* e, const TexBlendVertex* c0, const TexBlendVertex* c1,
                                  const TexBlendVertex* c2);

// What a pass hands the subdivision: where its items go and how they look.
struct TexBlendEmitter {
  NContext* ctx;
  NPipeStage* face;
  const QxUcode* coordSlot;
  NUcodeBlock* block;
  TexBlendRecording* recording;
  const QxUcode* colorSlot;
  uint32_t itemBytes;
  uint32_t itemWords;
  uint32_t orientation;  // 1: the corners run with a positive area term
  TexBlendEmitProc emit;
};

// Bytes of a recording block, and how far records go in it.
constexpr uint32_t kTexBlendBlockBytes = 0x3000;
constexpr uint32_t kTexBlendBlockUse = 9968;

void _NSubdivideTexTriangle(TexBlendEmitter* e, const TexBlendVertex* c0, const TexBlendVertex* c1,
                            const TexBlendVertex* c2);
void _NSubdivideTriangle(TexBlendEmitter* e, const TexBlendVertex* c0, const TexBlendVertex* c1,
                         const TexBlendVertex* c2);
void _NTexBlendEmitCoordTriangle(TexBlendEmitter* e, const TexBlendVertex* c0, const TexBlendVertex* c1,
                                 const TexBlendVertex* c2);
void _NTexBlendEmitTriangle(TexBlendEmitter* e, const TexBlendVertex* c0, const TexBlendVertex* c1,
                            const TexBlendVertex* c2);
void _NTexBlendRecordTriangle(TexBlendEmitter* e, const TexBlendVertex* c0, const TexBlendVertex* c1,
                              const TexBlendVertex* c2);

// The edges a triangle with these edge lengths is cut along at one level: bit k for the
// edge from corner k to the next.
uint32_t texBlendSplitEdges(int32_t L0, int32_t L1, int32_t L2, uint32_t limit);
// The coordinate colour of s and t (already shifted or clamped) under the repeat flags.
uint32_t texBlendCoordColor(float s, float t, uint32_t repeatS, uint32_t repeatT);
// What a repeated coordinate range [lo, hi] is moved by before it is encoded.
float texBlendRepeatShift(float lo, float hi);
// The listing of a triangle: indexes of c0, c1, c2 in the order the board takes them.
void texBlendListing(const TexBlendVertex* const c[3], uint32_t orientation, uint32_t out[3]);

// The pass's block table (arena) and the blocks a recording may use.
uint32_t** texBlendBlockStarts();
uint32_t** texBlendBlockEnds();
// Moves the context to the next block of the table; false when there is none.
bool texBlendNextBlock(NContext* c);

void _NTexBlendAcquire(NContext* c);
void _NTexBlendClearRect(NUcodeBlock* block, int32_t x0, int32_t y0, int32_t x1, int32_t y1);
void _NTexBlendShadeRect(NContext* c, NPipeStage* face, uint32_t* pixels, const uint8_t* bitmap, int32_t w,
                         int32_t h);
void _NTexBlendShadePixel(NContext* c, NPipeStage* face, int32_t n, uint32_t* pixels);
void _NTexBlendBlendRect(NContext* c, NPipeStage* face, const uint32_t* pixels, const uint32_t* saved,
                         const uint8_t* bitmap, int32_t w, int32_t h, int32_t x0, int32_t y0);
void _NTexBlendEmitBlendRun(NContext* c, NPipeStage* face, int32_t n, int32_t x0, int32_t y, int32_t column,
                            int32_t rowOffset, const uint32_t* pixels, const uint32_t* saved);
// The runs of covered pixels of a w x h box's coverage bitmap: fn(argument, row, column, n).
void texBlendCoveredRuns(NContext* c, const uint8_t* bitmap, int32_t w, int32_t h,
                         void (*fn)(void*, int32_t, int32_t, int32_t), void* argument);
// Screen limits R and B of the pass.
int32_t texBlendRightLimit(NContext* c);
int32_t texBlendBottomLimit(NContext* c);
// Frees the recording blocks (library reset).
void texBlendFreeBlocks();
extern void (*const texBlendFlushProc)();
