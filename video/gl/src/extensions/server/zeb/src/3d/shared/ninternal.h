// Internal operations shared between the rendering core's modules.
#pragma once
#include "attrtable.h"
#include "zebcore.h"

inline uint32_t* attrPtr(NContext* c, uint32_t id) { return c->attr + attrWordOffset(id); }
inline uint32_t attrWord(const NContext* c, uint32_t id) { return c->attr[attrWordOffset(id)]; }
inline float attrFloat(const NContext* c, uint32_t id, uint32_t word = 0) {
  return asFloat(c->attr[attrWordOffset(id) + word]);
}
inline const float* attrFloats(NContext* c, uint32_t id) {
  return reinterpret_cast<const float*>(attrPtr(c, id));
}
inline bool colorIndexMode(const NContext* c) { return attrWord(c, 88) == 1; }
// Top matrix of stack s (0-3).
inline float* stackTop(NContext* c, uint32_t s) {
  uint32_t* w = attrPtr(c, 30 + s);
  return reinterpret_cast<float*>(w + 16 * (w[32] & 1));
}
inline NPrimPipe* primPipe(NContext* c, uint32_t opcode) { return &c->d.primPipes[opcode - 61]; }

// Primitive-list entries: type in the low half, count in the high half.
constexpr uint32_t primEntry(uint32_t type, uint32_t count) { return (type & 0xffff) | count << 16; }
constexpr uint32_t primEntryType(uint32_t e) { return e & 0xffff; }
constexpr uint32_t primEntryCount(uint32_t e) { return e >> 16; }

// Attributes.
uint32_t _NSetAttr(NContext* c, uint32_t id, uint32_t location, uint32_t mask, const void* data);
uint32_t _NSetSBStackAttr(NContext* c, uint32_t operation, uint32_t mask, const void* matrix);
uint32_t _NStackAttrId(uint32_t operation);
void _NColorMaterialCopy(NContext* c);

// Context.
void _NResetContext(NContext* c);
void _NSetBufferLayout(NContext* c);
void _NPointPipeValidate(NContext* c);
void _NPointPipeBegin(NContext* c);

// Clip rectangles.
void _NUnpackClipRects(const uint32_t* rectangles, int32_t (*out)[4], uint32_t count);
void _NClipPlane0Matrix(NContext* c, const float* plane);
void _NRefreshInverseModelview(NContext* c);

// Validation.
void _NValidate(NContext* c, uint32_t dirty);
void _NValDrawBuffers(NContext* c);
void _NValFeatureBits(NContext* c);
void _NValViewport(NContext* c);
void _NValReadBuffer(NContext* c);
void _NValDrawable(NContext* c);
void _NValViewportClip(NContext* c);
void _NValWriteMasks(NContext* c);
void _NValColorMap(NContext* c);
void _NValTexture(NContext* c);
void _NValTexParams(NContext* c);
void _NValFaceState(NContext* c);
void _NValStencil(NContext* c);
void _NValDither(NContext* c);
void _NValFogRange(NContext* c);
void _NValPolygonStipple(NContext* c);
void _NValMatrices(NContext* c);
void _NValTexMatrixIdentity(NContext* c);
bool _NSecondTransformSet(NContext* c);
void _NValPrimPipe(NContext* c, NPrimPipe* pp, uint32_t argument);
void _NRunPrimPipeValidate(NContext* c, NPrimPipe* pp, uint32_t argument);
void _NRasterPosPipeValidate(NContext* c);
void _NValPixelOpState(NContext* c, NPipeStage* node);

// Packets and primitives.
uint32_t _NPrimitiveCount(NContext* c, uint32_t opcode, uint32_t* count);
uint32_t _NPacketWordCount(NContext* c, uint32_t opcode, uint32_t* count, CommonPipeData* common);
uint32_t _NVertexRecordBytes(uint32_t mask);
void _NSetupPacketLayout(NContext* c, NPipe* pipe, uint32_t opcode, uint32_t mask,
                         const uint32_t* packet);
void _NvpRenderInChunks(NContext* c, NPipe* pipe);
void _NSwitchBlock(NContext* c, CommonPipeData* common);

// Colour conversion (slot procedures).
void _NPackVertexColorsRGBA(NContext*, NPipeStage*);
void _NPackVertexColorsIndex(NContext*, NPipeStage*);
void _NPackVertexColorsIndex4(NContext*, NPipeStage*);
void _NScaleVertexColorsRGBA(NContext*, NPipeStage*);
void _NScaleVertexColorsIndex(NContext*, NPipeStage*);
void _NPackColorsRGBA(NContext*, uint32_t, const void*, void*);
void _NPackColorsIndex(NContext*, uint32_t, const void*, void*);
void _NPackColorsIndex4(NContext*, uint32_t, const void*, void*);
void _NScaleColorsRGBA(NContext*, uint32_t, const void*, void*);
void _NScaleColorsIndex(NContext*, uint32_t, const void*, void*);
void _NRoundColors(const float* in, int32_t* out, uint32_t count, uint32_t inStride,
                   uint32_t outStride);
void _NUnpackPixels8(NContext*, NPipeStage*);
void _NUnpackPixels32(NContext*, NPipeStage*);

// Operations of later subsystems, reached through these names (see later.cpp).
void _NValLightProducts(NContext* c);
void _NValObjectSpaceLighting(NContext* c);
void _NValLightPositions(NContext* c);
void _NValViewerVector(NContext* c);
void _NValVertexProcs(NContext* c, NPrimPipe* pp, uint32_t argument);
void _NValColorMaterial(NContext* c, NPipeStage* node);
void _NLineStripPipePickLight(NContext* c);
void _NSetLineStippleProcs(NContext* c, NPrimPipe* pp);
void _NSetPolygonStippleProcs(NContext* c, NPrimPipe* pp);
void _NValSpanStages(NContext* c, NPrimPipe* pp);
void _NValPointLinePipe(NContext* c, NPipeStage* node);
void _NValPolyPipe(NContext* c, NPipeStage* node);
void _NValPixelStages(NContext* c, NPipeStage* node);
void _NValPixelOpPipe(NContext* c, NPipeStage* node);
NStageProc _NValPointPipeRenderFcn(NContext* c, NPipeStage* node, uint32_t mask);
NStageProc _NValPLinePipeRenderFcn(NContext* c, NPipeStage* node, uint32_t mask);
NStageProc _NValPolyPipeRenderFcn(NContext* c, NPipeStage* node, uint32_t mask);
NStageProc _NValRasterPosRenderFcn(NContext* c, NPipeStage* node, uint32_t mask);
void _NvpFaceCullCompoundPrim(NContext*, NPipeStage*);
void _NvpFaceCullQuads(NContext*, NPipeStage*);
void _NvpClipPointEntry(NContext*, NPipeStage*);
void _NvpClipLineEntry(NContext*, NPipeStage*);
void _NvpClipPolyEntry(NContext*, NPipeStage*);
void _NvpClipTriEntry(NContext*, NPipeStage*);
void _NvpUserClipPoints(NContext*, NPipeStage*);
void _NvpUserClipLines(NContext*, NPipeStage*);
void _NvpUserClipPolys(NContext*, NPipeStage*);
void _NvpUserClipTris(NContext*, NPipeStage*);
void _NTexBlendRelease(NContext* c);
void _NTexBlendReset(NContext* c, NUcodeBlock* block);
void _NFlushTexBlendBuffer();
void _NFreeTexMemory(NContext* c);
int _NTexHwCapable(NContext* c);
void _NAccumBuffer(int operation, float value);
void _NClearAccumBuffer(uint32_t mask);
void _NRasterPosPrimitive(NContext* c, const float* position);
void qxQueueSubmit(NUcodeBlock* block, uint32_t** header, uint32_t* itemCount);
uint32_t* qxQueueReserve(NUcodeBlock* block, uint32_t** header, uint32_t* itemCount,
                         uint32_t bytes);

// The core's stand-in command queue: one half of words that behaves as the driver's
// queue does for GL reservations, so the packets written can be inspected.
struct NRecordingQueue {
  uint32_t words[8192];
  uint32_t used;
  uint32_t reservations;
  uint32_t submits;
  uint32_t flushes;    // halves handed over (the words start again at 0)
  uint32_t used2D;     // 2-D drawing used the queue since the last GL reservation
  uint32_t drains;
};
NRecordingQueue& zebRecordingQueue();
void zebResetRecordingQueue();
int slotForBufferCode(const NContext* c, uint32_t code);
extern NStageProc stencilOpProcs[6];

// Strip list bookkeeping shared by clipping, renderers and rasterisers.
using NStripProc = void (*)(NContext*, NPipeStage*, uint32_t a, uint32_t b);
void _NBreakUpListOfStrips(NContext* c, NPipeStage* node, NStripProc proc, uint32_t a, uint32_t b);
