// Internal operations shared between the rendering core's modules.
#pragma once
#include "attrtable.h"
#include "texture.h"
#include "zebcore.h"

inline uint32_t* attrPtr(NContext* c, uint32_t id) { return c->attr + attrWordOffset(id); }
inline uint32_t attrWord(const NContext* c, uint32_t id) { return c->attr[attrWordOffset(id)]; }
// Polygons drawn as lines take each vertex's edge flag; vertices that carry none take the
// current one, and a false one hides their edges.
bool _NCurrentEdgeFlagHides(const NContext* c);
// The flag word that stands for a false edge flag on every vertex that carries none.
const uint8_t* _NHiddenEdgeWord();
// Vertex v's edge-flag word from the pipe's edge slot, the current flag where it gives none.
uint32_t _NVertexEdgeWord(const NContext* c, const CommonPipeData& cpd, uint32_t v);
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
// The count is a signed 16-bit number; the list ends at the first entry whose count is 0.
constexpr int32_t primEntryCount(uint32_t e) { return int16_t(uint16_t(e >> 16)); }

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
// Empties every vertex-kind slot of the pipe: a primitive's kinds are stored after.
void _NClearVertexSlots(NPipe* pipe);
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
// Lighting and colour material.
void _NValLightProducts(NContext* c);
void _NValObjectSpaceLighting(NContext* c);
void _NValLightPositions(NContext* c);
void _NValViewer(NContext* c, float* viewer, uint32_t* localFlag, uint32_t localViewerAttr);
void _NViewerToObjectSpace(NContext* c, float* viewer, uint32_t localFlag);
void _NValViewerState(NContext* c);
void _NValVertexProcs(NContext* c, NPrimPipe* pp, uint32_t argument);
void _NValPickLightProc(NContext* c, NPrimPipe* pp);
void _NValLightingXformProcs(NContext* c);
void _NValColorMaterial(NContext* c, NPipeStage* node);
int _NRowsOrthogonal(const float* gram);
int _NRowsEqualLength(const float* gram);
void _NClampColors(float (*entries)[4], uint32_t count);
void _NvpLightGeneral(NContext*, NPipeStage*);
void _NvpLightGeneralConst(NContext*, NPipeStage*);
void _NvpLightSimple(NContext*, NPipeStage*);
void _NvpLightSimpleConst(NContext*, NPipeStage*);
void _NvpLightIndexForward(NContext*, NPipeStage*);
void _NvpColorCopy(NContext*, NPipeStage*);
void _NvpIndexCopy(NContext*, NPipeStage*);
void emissionColMatProc(NContext*, NPipeStage*);
void ambientColMatProc(NContext*, NPipeStage*);
void diffuseColMatProc(NContext*, NPipeStage*);
void ambDiffColMatProc(NContext*, NPipeStage*);
void specularColMatProc(NContext*, NPipeStage*);
void fakeColMatProc(NContext*, NPipeStage*);
// Specular ramp: y = a x + (1 - a) of the mapped cosine, by shininess / 2.
extern const float specularRampTable[33];
void _NLineStripPipePickLight(NContext* c);
NStageProc _NSetLineStippleProcs(NContext* c, NPrimPipe* pp, NStageProc reset, NStageProc stipple);
void _NSpanLineStippleReset(NContext* c, NPipeStage* node);
void _NSpanLineStipple(NContext* c, NPipeStage* node);
void _NResetLineStipple(NContext* c, NPipeStage* node);
void _NSpanWideLine(NContext* c, NPipeStage* node);
// Sets the pipe's stipple (stage 84) and stipple-reset (stage 25) procedures.
void _NSetPolygonStippleProcs(NContext* c, NPrimPipe* pp, NStageProc unused, NStageProc polygonStipple);

// Stage-list builders and pickers. Lists start with 0 and end with 109.
struct NStageList {
  uint8_t id[kStageIds + 2];
  int count;
};
inline void _NAppendStage(NStageList* list, int id) {
  if (list->count < kStageIds) list->id[list->count++] = uint8_t(id);
}
void _NValSpanStages(NContext* c, NPrimPipe* pp);
void _NValPointLinePipe(NContext* c, NPipeStage* node, uint32_t opcode, uint32_t mask, NStageList* list);
void _NValPolyPipe(NContext* c, NPipeStage* node, uint32_t opcode, uint32_t mask, NStageList* list);
int _NValPointLineVertexList(NContext* c, NPipeStage* node, uint32_t opcode, uint32_t mask,
                             NStageList* list);
int _NValPolyVertexList(NContext* c, NPipeStage* node, uint32_t opcode, uint32_t mask,
                        NStageList* list);
void _NValRasterStages(NContext* c, NPipeStage* node, uint32_t opcode, NStageList* list);
int _NValPolyFillStages(NContext* c, NPipeStage* node, NStageList* list);
int _NValPolyOutlineStages(NContext* c, NPipeStage* node, uint32_t opcode, uint32_t mask,
                           NStageList* list);
void ValPixelPipe(NContext* c, NPipeStage* node, uint32_t opcode, uint32_t mask, NStageList* list);
void _NValFetchStages(NContext* c, NPipeStage* node, uint32_t mask, NStageList* list);
int _NValVertexStages(NContext* c, NPipeStage* node, uint32_t opcode, uint32_t mask,
                      NStageList* list, int software, int* needStage8);
void _NValPixelOpPipe(NContext* c, NPipeStage* node, uint32_t opcode, NStageList* list);
void _NValPointLineStages(NContext* c, NPipeStage* node, uint32_t opcode, NStageProc color);
void _NValPolyStages(NContext* c, NPipeStage* node, uint32_t opcode, NStageProc color);
void _NValPixelStages(NContext* c, NPipeStage* node);
NStageProc _NPickPointLineRaster(NContext* c, NPipeStage* node, uint32_t opcode);
void _NSetListWriters(NContext* c, NPipeStage* node);
void _NSetSpanWriters(NContext* c, NPipeStage* node);
void _NAdjustPrimFeatures(NPipeStage* node, uint32_t mask, uint32_t* feature, uint32_t opcode);
void _NAdjustFaceFeatures(NContext* c, NPipeStage* node, uint32_t mask, uint32_t* feature,
                          uint32_t shadeModel, uint32_t opcode);
void _NAdjustPointLineShading(NContext* c, NPipeStage* node, uint32_t opcode, uint32_t mask);
void _NSetPointLineFlat(NContext* c, NPipeStage* node, uint32_t opcode);
void _NSetFaceFlat(NContext* c, NPipeStage* node, uint32_t shadeModel);
// Test seam: a render-function selector used by every primitive pipe but the raster position.
void zebInstallSelector(NRenderSelector selector);
// Test seam: the id list a node was last built with (count returned), and forgetting them.
int zebBuiltStageList(const NPipeStage* node, uint8_t* out);
void zebForgetStageLists();

NStageProc _NValPointPipeRenderFcn(NContext* c, NPipeStage* node, uint32_t mask);
NStageProc _NValPLinePipeRenderFcn(NContext* c, NPipeStage* node, uint32_t mask);
NStageProc _NValPolyPipeRenderFcn(NContext* c, NPipeStage* node, uint32_t mask);
NStageProc _NValRasterPosRenderFcn(NContext* c, NPipeStage* node, uint32_t mask);

// Transform and window mapping.
extern uint32_t clipCodesOr;
extern uint32_t clipCodesAnd;
uint32_t _NClipCodeProjective(const NContext* c, const float* clip);
uint32_t _NClipCodeAffine(const NContext* c, const float* clip);
void _NvpXformWindowFast(NContext*, NPipeStage*);
void _NvpXformWindowFastProj(NContext*, NPipeStage*);
void _NvpXformWindowClipAffine(NContext*, NPipeStage*);
void _NvpXformWindowClip(NContext*, NPipeStage*);
void _NvpXformWindowClip2(NContext*, NPipeStage*);
void _NvpXformWindowClip4(NContext*, NPipeStage*);
void _NvpXformWindowGeneral(NContext*, NPipeStage*);
void _NvpXformWindowAffine(NContext*, NPipeStage*);
void _NvpXformEye2(NContext*, NPipeStage*);
void _NvpXformEye3(NContext*, NPipeStage*);
void _NvpXformEye4(NContext*, NPipeStage*);
void _NvpXformNormals(NContext*, NPipeStage*);
void _NvpXformNormalsUnit(NContext*, NPipeStage*);
void _NvpRenormalizeNormals(NContext*, NPipeStage*);
void _NvpTexMatrixAffine(NContext*, NPipeStage*);
void _NvpTexMatrix(NContext*, NPipeStage*);
void _NvpTexCoordCopy(NContext*, NPipeStage*);
void _NvpTexGen(NContext*, NPipeStage*);
void _NvpXformEyeClip2(NContext*, NPipeStage*);
void _NvpXformEyeClip3(NContext*, NPipeStage*);
void _NvpXformEyeClip4(NContext*, NPipeStage*);
void _NvpXformEyeToWindow(NContext*, NPipeStage*);
void _NvpEachClipRect(NContext*, NPipeStage*);
void _NvpFetchLastVertex(NContext*, NPipeStage*);
void _NvpFetchNormal(NContext*, NPipeStage*);

// Face culling.
void _NvpFaceCullCompoundPrim(NContext*, NPipeStage*);
void _NvpFaceCullQuads(NContext*, NPipeStage*);
int _NvpFaceOrientObject(NContext* c, NPipeStage* node, const NWindowVertex* first,
                         const NWindowVertex* second);
void _NTrianglePlane(float* out, const float* p0, const float* p1, const float* p2);

// Clipping.
void _NvpClipGate(NContext*, NPipeStage*);
void _NvpClipPoints(NContext*, NPipeStage*, uint32_t codes);
void _NvpClipLineStrip(NContext*, NPipeStage*, uint32_t codes);
void _NvpClipLines(NContext*, NPipeStage*, uint32_t codes);
void _NvpClipPolygon(NContext*, NPipeStage*, uint32_t codes);
void _NvpClipTriangles(NContext*, NPipeStage*, uint32_t codes);
void _NvpClipQuads(NContext*, NPipeStage*, uint32_t codes);
void _NvpClipTriStrip(NContext*, NPipeStage*, uint32_t codes);
void _NvpClipQuadStrip(NContext*, NPipeStage*, uint32_t codes);
void _NvpUserClip(NContext*, NPipeStage*);
void _NUserClipPoints(NContext*, NPipeStage*, uint32_t*, float (*)[6]);
void _NUserClipLines(NContext*, NPipeStage*, uint32_t*, float (*)[6]);
void _NUserClipPolygon(NContext*, NPipeStage*, uint32_t*, float (*)[6]);
void _NUserClipTriangles(NContext*, NPipeStage*, uint32_t*, float (*)[6]);
void _NUserClipQuads(NContext*, NPipeStage*, uint32_t*, float (*)[6]);
void _NUserClipFan(NContext*, NPipeStage*, uint32_t*, float (*)[6]);
void _NUserClipQuadStrip(NContext*, NPipeStage*, uint32_t*, float (*)[6]);
void _NTransposeMatrix(float* m);
void reportPendingHit(NContext* c);

// Selection and feedback.
void _NvpSelect(NContext*, NPipeStage*);
void _NvpFeedback(NContext*, NPipeStage*);
// One vertex in the feedback type's values, from its clip coordinates.
void _NvpFeedbackVertex(NContext* c, const float* clip, const float* color, const float* tex);
// Appends one value to the feedback buffer while room remains (pixel tokens too).
void _NFeedbackWrite(NContext* c, float value);

// Fog and raster position.
float _NFogFactor(NContext* c, const float* clip);
void _NvpFogRGBA(NContext*, NPipeStage*);
void _NvpFogIndex(NContext*, NPipeStage*);
void _NvpXformRasterPos(NContext*, NPipeStage*);
void _NPktRasterPos(NContext* c, const float* position);

// Vertex arrays and attribute fetch.
void _NGatherBegin(uint32_t opcode, uint32_t count);
void _NRegisterGatherAttr4(const void* source, uint32_t stride);
void _NRunGather();
void _NTexBlendRelease(NContext* c);
void _NTexBlendReset(NContext* c, NUcodeBlock* block);
void _NFlushTexBlendBuffer();
// Before a primitive of the pipe is drawn: pending texture-blend work under any other
// render function is drawn first.
void _NTexBlendBeforeDraw(NContext* c, NPipe* pipe, uint32_t opcode);
void _NFreeTexMemory(NContext* c);
int _NTexHwCapable(NContext* c);
uint32_t _NTexComponents(NContext* c);  // of the bound texture image
void _NAccumBuffer(int operation, float value);
void _NClearAccumBuffer(uint32_t mask);
void _NAccumMem(int operation, float value);
void _NClearAccumMem();
// One row of packed pixels (and alpha bytes) from (x, y) of the read buffer, as point
// packets of the span program.
void _NWriteSpanPixels(NContext* c, int32_t x, int32_t y, int32_t count, const uint32_t* pixels,
                       const uint8_t* alphaBytes);
// 1 when the rectangle (corners included) lies in one of the context's clip rectangles.
int _NRectInClipRects(NContext* c, int32_t x0, int32_t y0, int32_t x1, int32_t y1);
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
// Where a full recording queue's words go before it starts again at word 0 (a board
// fixture runs them); none: they are dropped and only counted.
using NRecordingHandOver = void (*)(void* argument, const uint32_t* words, uint32_t count);
void zebSetRecordingHandOver(NRecordingHandOver fn, void* argument);
int slotForBufferCode(const NContext* c, uint32_t code);
// Stencil comparison (reference, stencil, value mask): non-zero when the test fails.
using NStencilFuncProc = uint32_t (*)(uint32_t ref, uint32_t stencil, uint32_t mask);
// Stencil operation: the byte to write from the destination, under the write mask, with the
// buffer's largest value.
using NStencilOpProc = void (*)(uint8_t* out, const uint8_t* dst, uint32_t writeMask, uint32_t top);
extern const NStencilFuncProc stencilFuncProcs[8];
extern const NStencilOpProc stencilOpProcs[6];
void _NStencilOpAbort(uint8_t* out, const uint8_t* dst, uint32_t writeMask, uint32_t top);

// Destination read-back (readback.cpp): the frame-buffer values under the span's
// fragments into its destination arrays, colour in channel units. x/y lists (the
// default) read each fragment's own pixel; runs (run = true) one row from pX[0], pY[0].
// At most kReadbackEntries fragments a span: the length of a read-back row.
constexpr int32_t kReadbackEntries = 1280;
void _NReadDestColor(NContext* c, NSpan* span, bool run = false);
void _NReadDestDepth(NContext* c, NSpan* span, bool run = false);
void _NReadDestAlpha(NContext* c, NSpan* span, bool run = false);
void _NReadDestStencil(NContext* c, NSpan* span, bool run = false);

// Strip list bookkeeping shared by clipping, renderers and rasterisers.
using NStripProc = void (*)(NContext*, NPipeStage*, uint32_t a, uint32_t b);
void _NBreakUpListOfStrips(NContext* c, NPipeStage* node, NStripProc proc, uint32_t a, uint32_t b);

// Procedures of later work that the pickers install (later.cpp).
void _NRasterPoint(NContext*, NPipeStage*);
void _NRasterPointSmooth(NContext*, NPipeStage*);
void _NRasterPointSmoothIndex(NContext*, NPipeStage*);
void _NRasterLineInterp(NContext*, NPipeStage*);
void _NRasterLineSmooth(NContext*, NPipeStage*);
void _NRasterLineSmoothAlpha(NContext*, NPipeStage*);
void _NRasterLineSmoothIndex(NContext*, NPipeStage*);
void _NRasterLineDepth(NContext*, NPipeStage*);
void _NRasterLineFlat(NContext*, NPipeStage*);
void _NSplitLineList(NContext*, NPipeStage*);
// Texturing's level of detail for a line and its filter choice (the sampler record).
void _NTexLevelOfDetailLine(NContext* c, NTexLevel* level, float dsdx, float dsdy, float dtdx,
                            float dtdy, int32_t dx, int32_t dy);
void _NTexChooseFilter(NContext* c, NTexLevel* level);
void _NRasterTriangle(NContext*, NPipeStage*);
void _NRenderStripList(NContext*, NPipeStage*);
void _NRenderTriList(NContext*, NPipeStage*);
void _NRenderQuadList(NContext*, NPipeStage*);
void _NRenderFanList(NContext*, NPipeStage*);
void _NRenderUnfilledPrimList(NContext*, NPipeStage*);
void _NRenderUnfilledPrimListFlat(NContext*, NPipeStage*);
// One word per vertex: kind 2 the edge-flag word AND 3, kind 1 all 1, else 0.
void _NGetEdgeFlags(NContext* c, NPipeStage* node, uint32_t* out, uint32_t kind);
// Faces drawn apart: runs the node's chain from its colour hook over the primitive list as
// it stands (the other face's runs skipped), its end hook held.
void _NDrawFaceRuns(NContext* c, NPipeStage* node);
void _NTexLevelOfDetailTriangle(NContext* c, NPipeStage* node);
void _NSpanClipPoints(NContext*, NPipeStage*);
void _NSpanClipRun(NContext*, NPipeStage*);
void _NSpanDitherPoints(NContext*, NPipeStage*);
void _NSpanDitherRun(NContext*, NPipeStage*);
void _NSpanDitherIndexPoints(NContext*, NPipeStage*);
void _NSpanDitherIndexRun(NContext*, NPipeStage*);
void _NSpanPackColor32(NContext*, NPipeStage*);
void _NSpanPackColor8(NContext*, NPipeStage*);
void _NSpanFlatAlpha(NContext*, NPipeStage*);
void _NSpanInterpAlpha(NContext*, NPipeStage*);
// Fragment stages with fixed ids, the polygon stipple and the CopyPixels row conversion.
void _NSpanReadDest(NContext*, NPipeStage*);
void _NSpanReadDestDepth(NContext*, NPipeStage*);
void _NSpanInterpTexST(NContext*, NPipeStage*);
void _NSpanInterpTexQ(NContext*, NPipeStage*);
void _NSpanPolygonStipple(NContext*, NPipeStage*);
void _NSpanStencilTest(NContext*, NPipeStage*);
void _NSpanStencilUpdate(NContext*, NPipeStage*);
void _NPixelCallOpStage(NContext*, NPipeStage*);
extern const NStageProc alphaTestProcs[8];
extern const NStageProc depthTestProcs[8];
extern const NStageProc logicOpProcs[19];
void _NPutPixelList(NContext*, NPipeStage*);
void _NPutPixelSpan(NContext*, NPipeStage*);
void _NPutFragmentList4(NContext*, NPipeStage*);
void _NPutFragmentList8(NContext*, NPipeStage*);
void _NPutFragmentListAny(NContext*, NPipeStage*);
void _NPutFragmentSpan8(NContext*, NPipeStage*);
void _NPutFragmentSpanAny(NContext*, NPipeStage*);
// Stage 21: the primitive once more into each further draw buffer.
void _NRenderEachDrawBuffer(NContext*, NPipeStage*);
void _NValDrawPixelsPipe(NContext*, NPipeStage*, NStageList*);
void _NValReadPixelsPipe(NContext*, NPipeStage*, NStageList*);
void _NValCopyPixelsPipe(NContext*, NPipeStage*, NStageList*);
void _NValBitmapPipe(NContext*, NPipeStage*, NStageList*);
// Packet fetch of a material kind 11-26 (stage ids 44-59).
template <int Kind>
void _NvpFetchMaterial(NContext*, NPipeStage*);
