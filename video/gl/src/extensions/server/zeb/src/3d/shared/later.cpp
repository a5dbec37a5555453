// Operations whose real bodies come with the lighting, builder, clipping, board and
// software-rendering work. Each keeps the name and signature its callers use and does
// the least that lets a primitive run: selectors answer "software" (-7), builders
// resolve a list that reaches the render stage, flushes and hooks do nothing.
#include "ninternal.h"
#include "stagetable.h"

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
