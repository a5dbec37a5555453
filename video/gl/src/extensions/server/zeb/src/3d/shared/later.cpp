// Operations whose real bodies come with the lighting, builder, clipping, board and
// software-rendering work. Each keeps the name and signature its callers use and does
// the least that lets a primitive run: selectors answer "software" (-7), builders
// resolve a list that reaches the render stage, flushes and hooks do nothing.
#include "ninternal.h"
#include "stagetable.h"
#include "attrtable.h"

NStageProc stencilOpProcs[6] = {_NNullProc, _NNullProc, _NNullProc,
                                _NNullProc, _NNullProc, _NNullProc};

// Lighting and colour material.
void _NValLightProducts(NContext*) {}
void _NValObjectSpaceLighting(NContext*) {}
void _NValLightPositions(NContext*) {}
void _NValViewerVector(NContext*) {}
void _NValVertexProcs(NContext*, NPrimPipe*, uint32_t) {}
void _NValColorMaterial(NContext*, NPipeStage*) {}
void _NLineStripPipePickLight(NContext* c) {
  c->d.lineStippleRestart[0] = 1;
  c->d.lineStippleRestart[1] = 0;
  c->d.lineStippleRestart[2] = 1;
}
void _NSetLineStippleProcs(NContext*, NPrimPipe*) {}
void _NSetPolygonStippleProcs(NContext*, NPrimPipe*) {}

// Stage-list builders and pickers.
void _NValSpanStages(NContext*, NPrimPipe*) {}
void _NValPixelStages(NContext*, NPipeStage*) {}
void _NValPixelOpPipe(NContext*, NPipeStage*) {}

static void buildMinimalList(NContext* c, NPipeStage* node) {
  CommonPipeData& cpd = *node->pCommonPipeData;
  NPrimPipe* pp = cpd.primPipe;
  if (pp && pp->selectRender) {
    NStageProc render = pp->selectRender(c, node, cpd.mask);
    if ((pp->renderStatus & 6) != 0 && render) stageTable()[kStageRender] = render;
  }
  uint8_t list[8];
  int n = 0;
  list[n++] = 0;
  if (cpd.mask & (1u << 28)) list[n++] = 2;
  if (cpd.mask & (1u << 27)) list[n++] = 3;
  list[n++] = kStageRender;
  list[n++] = kStageEnd;
  _NResolveStageList(c, node, 0, n, list);
}
void _NValPointLinePipe(NContext* c, NPipeStage* node) { buildMinimalList(c, node); }
void _NValPolyPipe(NContext* c, NPipeStage* node) { buildMinimalList(c, node); }

// Render-function selectors: the board path is not there yet.
static NStageProc softwareOnly(NContext* c, NPipeStage* node, uint32_t) {
  (void)c;
  node->pCommonPipeData->primPipe->renderStatus = -7;
  return nullptr;
}
NStageProc _NValPointPipeRenderFcn(NContext* c, NPipeStage* n, uint32_t m) { return softwareOnly(c, n, m); }
NStageProc _NValPLinePipeRenderFcn(NContext* c, NPipeStage* n, uint32_t m) { return softwareOnly(c, n, m); }
NStageProc _NValPolyPipeRenderFcn(NContext* c, NPipeStage* n, uint32_t m) { return softwareOnly(c, n, m); }
NStageProc _NValRasterPosRenderFcn(NContext* c, NPipeStage* n, uint32_t m) { return softwareOnly(c, n, m); }

// Face culling and clipping entries (stage procedures of their own ids).
void _NvpFaceCullCompoundPrim(NContext* c, NPipeStage* s) { s->next[10](c, s); }
void _NvpFaceCullQuads(NContext* c, NPipeStage* s) { s->next[10](c, s); }
void _NvpClipPointEntry(NContext* c, NPipeStage* s) { s->next[14](c, s); }
void _NvpClipLineEntry(NContext* c, NPipeStage* s) { s->next[14](c, s); }
void _NvpClipPolyEntry(NContext* c, NPipeStage* s) { s->next[14](c, s); }
void _NvpClipTriEntry(NContext* c, NPipeStage* s) { s->next[14](c, s); }
void _NvpUserClipPoints(NContext* c, NPipeStage* s) { s->next[31](c, s); }
void _NvpUserClipLines(NContext* c, NPipeStage* s) { s->next[31](c, s); }
void _NvpUserClipPolys(NContext* c, NPipeStage* s) { s->next[31](c, s); }
void _NvpUserClipTris(NContext* c, NPipeStage* s) { s->next[31](c, s); }

// Texturing and the texture-blend pass.
void _NTexBlendRelease(NContext*) {}
void _NTexBlendReset(NContext*, NUcodeBlock*) {}
void _NFlushTexBlendBuffer() {}
void _NFreeTexMemory(NContext* c) { c->d.texMemory = nullptr; }
int _NTexHwCapable(NContext*) { return 0; }

// Accumulation buffer and raster position.
void _NAccumBuffer(int, float) {}
void _NClearAccumBuffer(uint32_t) {}
void _NRasterPosPrimitive(NContext*, const float*) {}

// Pixel unpack hooks of the software pixel paths.
void _NUnpackPixels8(NContext*, NPipeStage*) {}
void _NUnpackPixels32(NContext*, NPipeStage*) {}

// Command writer: records reservations until the board's command queue is reached.
static NRecordingQueue recordingQueue;
NRecordingQueue& zebRecordingQueue() { return recordingQueue; }
void zebResetRecordingQueue() { recordingQueue = NRecordingQueue{}; }

uint32_t* qxQueueReserve(NUcodeBlock*, uint32_t**, uint32_t*, uint32_t bytes) {
  uint32_t words = (bytes + 3) / 4;
  NRecordingQueue& q = recordingQueue;
  ++q.reservations;
  if (q.used + words > sizeof(q.words) / 4) q.used = 0;
  uint32_t* p = q.words + q.used;
  q.used += words;
  return p;
}

void qxQueueSubmit(NUcodeBlock* block) {
  ++recordingQueue.submits;
  if (block) block->itemCount = 255;
}

// Library state the request layer checks after the start.
int _NLibraryReady() { return nLib.arena != nullptr; }
void _NStopLibrary() { _NResetLibrary(); }

// Selection and feedback, pixel operations, textures: the request layer's calls into
// later work. Each does the least its caller can rely on.
int N_BindAttrMap(const NTexLevel*) { return -1; }
void N_InitNames() {}
int N_LoadName(uint32_t) { return 0; }
int N_PushName(uint32_t) { return 0; }
int N_PopName() { return 0; }
int N_GetNameDepth() { return 0; }
void N_PassThrough(float) {}
void N_SetSelectCallback(NSelectCallback, void*) {}
void N_BeginFeedback(uint32_t*, int32_t, uint32_t) { N_SetAttrWord(34, 2); }
void N_EndFeedback(int32_t* count) {
  if (count) *count = 0;
  N_SetAttrWord(34, 0);
}
void N_Clear(uint32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t) {}
int N_ReadPixels(int32_t, int32_t, int32_t, int32_t, uint32_t, uint32_t, void*) { return -1; }
void N_CopyPixels(int32_t, int32_t, int32_t, int32_t, uint32_t) {}
void N_DrawPixels(int32_t, int32_t, int32_t, int32_t, uint32_t, uint32_t, const void*) {}
void N_DrawBitmap(int32_t, int32_t, uint32_t, uint32_t, uint32_t, uint32_t, const uint8_t*) {}

uint32_t N_AttrWords(uint32_t id) { return id >= kAttrFirst && id <= kAttrLast ? attrWords(id) : 0; }
