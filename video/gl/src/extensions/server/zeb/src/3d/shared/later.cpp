// Operations whose real bodies come with the board, software-rendering, selection and
// pixel work. Each keeps the name and signature its callers use and does the least that
// lets a primitive run: stage procedures pass straight to their successor, flushes and
// hooks do nothing.
#include "ninternal.h"
#include "stagetable.h"
#include "attrtable.h"

namespace {
template <int Id>
void passOn(NContext* c, NPipeStage* s) {
  s->next[Id](c, s);
}
}  // namespace

void _NLineStripPipePickLight(NContext* c) {
  c->d.lineStippleRestart[0] = 1;
  c->d.lineStippleRestart[1] = 0;
  c->d.lineStippleRestart[2] = 1;
}
// Line stipple is active when the pattern has a bit clear; the stored pattern keeps its
// low 16 bits. The span stages themselves come with the software lines.
NStageProc _NSetLineStippleProcs(NContext* c, NPrimPipe* pp, NStageProc reset, NStageProc stipple) {
  uint32_t* pattern = attrPtr(c, 92);
  *pattern &= 0xffff;
  if (*pattern == 0xffff) {
    pp->stippleReset = pp->stipple = nullptr;
    return nullptr;
  }
  pp->stippleReset = reset;
  pp->stipple = stipple;
  return stipple;
}
void _NSetPolygonStippleProcs(NContext*, NPrimPipe*) {}

// Software rasterisers (slot 23 on the software path, 61 and 63 for polygons).
void _NRasterTriangle(NContext* c, NPipeStage* s) { passOn<63>(c, s); }
void _NRenderStripList(NContext* c, NPipeStage* s) { passOn<61>(c, s); }
void _NRenderTriList(NContext* c, NPipeStage* s) { passOn<61>(c, s); }
void _NRenderQuadList(NContext* c, NPipeStage* s) { passOn<61>(c, s); }
void _NRenderFanList(NContext* c, NPipeStage* s) { passOn<61>(c, s); }
void _NRenderUnfilledPrimList(NContext* c, NPipeStage* s) { passOn<61>(c, s); }
void _NRenderUnfilledPrimListFlat(NContext* c, NPipeStage* s) { passOn<61>(c, s); }

// Span and fragment stages.


// Pixel-operation pickers and list writers.
void _NValDrawPixelsPipe(NContext*, NPipeStage*, NStageList*) {}
void _NValReadPixelsPipe(NContext*, NPipeStage*, NStageList*) {}
void _NValCopyPixelsPipe(NContext*, NPipeStage*, NStageList*) {}
void _NValBitmapPipe(NContext*, NPipeStage*, NStageList*) {}

// Texturing and the texture-blend pass.
void _NTexBlendRelease(NContext*) {}
void _NTexBlendReset(NContext*, NUcodeBlock*) {}
void _NFlushTexBlendBuffer() {}
// The texture-blend pass draws nothing yet.
void _NRenderTexBlend(NContext* c, NPipeStage* s) { passOn<23>(c, s); }

// Pixel unpack hooks of the software pixel paths.
void _NUnpackPixels8(NContext*, NPipeStage*) {}
void _NUnpackPixels32(NContext*, NPipeStage*) {}

// Library state the request layer checks after the start.
int _NLibraryReady() { return nLib.arena != nullptr; }
void _NStopLibrary() { _NResetLibrary(); }

// Pixel operations, textures: the request layer's calls into
// later work. Each does the least its caller can rely on.
int N_ReadPixels(int32_t, int32_t, int32_t, int32_t, uint32_t, uint32_t, void*) { return -1; }
void N_CopyPixels(int32_t, int32_t, int32_t, int32_t, uint32_t) {}
void N_DrawPixels(int32_t, int32_t, int32_t, int32_t, uint32_t, uint32_t, const void*) {}
void N_DrawBitmap(int32_t, int32_t, uint32_t, uint32_t, uint32_t, uint32_t, const uint8_t*) {}

uint32_t N_AttrWords(uint32_t id) { return id >= kAttrFirst && id <= kAttrLast ? attrWords(id) : 0; }
