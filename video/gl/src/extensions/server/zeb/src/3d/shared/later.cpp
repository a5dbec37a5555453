// Operations whose real bodies come with the board, software-rendering, selection and
// pixel work. Each keeps the name and signature its callers use and does the least that
// lets a primitive run: stage procedures pass straight to their successor, flushes and
// hooks do nothing.
#include "ninternal.h"
#include "stagetable.h"
#include "attrtable.h"

NStageProc stencilOpProcs[6] = {_NNullProc, _NNullProc, _NNullProc,
                                _NNullProc, _NNullProc, _NNullProc};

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
void _NSpanLineStippleReset(NContext* c, NPipeStage* s) { passOn<25>(c, s); }
void _NSpanLineStipple(NContext* c, NPipeStage* s) { passOn<84>(c, s); }
// Least stubs until the stipple stage and the triangle's level of detail land: the
// polygon procedures call them.
void _NSpanPolygonStipple(NContext* c, NPipeStage* s) { passOn<84>(c, s); }
void _NTexLevelOfDetailTriangle(NContext*, NPipeStage*) {}
// Least stubs until the span read-back lands.
void _NReadDestColor(NContext*, NSpan*, bool) {}
void _NReadDestDepth(NContext*, NSpan*, bool) {}
void _NReadDestAlpha(NContext*, NSpan*, bool) {}
void _NReadDestStencil(NContext*, NSpan*, bool) {}

// Software rasterisers (slot 23 on the software path, 61 and 63 for polygons).
void _NRasterPoint(NContext* c, NPipeStage* s) { passOn<23>(c, s); }
void _NRasterPointSmooth(NContext* c, NPipeStage* s) { passOn<23>(c, s); }
void _NRasterPointSmoothIndex(NContext* c, NPipeStage* s) { passOn<23>(c, s); }
void _NRasterLineInterp(NContext* c, NPipeStage* s) { passOn<23>(c, s); }
void _NRasterLineSmooth(NContext* c, NPipeStage* s) { passOn<23>(c, s); }
void _NRasterLineSmoothAlpha(NContext* c, NPipeStage* s) { passOn<23>(c, s); }
void _NRasterLineSmoothIndex(NContext* c, NPipeStage* s) { passOn<23>(c, s); }
void _NRasterLineDepth(NContext* c, NPipeStage* s) { passOn<23>(c, s); }
void _NRasterLineFlat(NContext* c, NPipeStage* s) { passOn<23>(c, s); }
void _NSplitLineList(NContext* c, NPipeStage* s) { passOn<23>(c, s); }

// Span and fragment stages.
void _NSpanClipPoints(NContext* c, NPipeStage* s) { passOn<83>(c, s); }
void _NSpanClipRun(NContext* c, NPipeStage* s) { passOn<83>(c, s); }
void _NSpanDitherPoints(NContext* c, NPipeStage* s) { passOn<91>(c, s); }
void _NSpanDitherRun(NContext* c, NPipeStage* s) { passOn<91>(c, s); }
void _NSpanDitherIndexPoints(NContext* c, NPipeStage* s) { passOn<91>(c, s); }
void _NSpanDitherIndexRun(NContext* c, NPipeStage* s) { passOn<91>(c, s); }
void _NSpanPackColor32(NContext* c, NPipeStage* s) { passOn<92>(c, s); }
void _NSpanPackColor8(NContext* c, NPipeStage* s) { passOn<92>(c, s); }
void _NSpanFlatAlpha(NContext* c, NPipeStage* s) { passOn<77>(c, s); }
void _NSpanInterpAlpha(NContext* c, NPipeStage* s) { passOn<77>(c, s); }
#define ZEB_PASS(name, id) \
  void name(NContext* c, NPipeStage* s) { passOn<id>(c, s); }
ZEB_PASS(_NSpanAlphaTestNever, 85)
ZEB_PASS(_NSpanAlphaTestLess, 85)
ZEB_PASS(_NSpanAlphaTestEqual, 85)
ZEB_PASS(_NSpanAlphaTestLequal, 85)
ZEB_PASS(_NSpanAlphaTestGreater, 85)
ZEB_PASS(_NSpanAlphaTestNotequal, 85)
ZEB_PASS(_NSpanAlphaTestGequal, 85)
ZEB_PASS(_NSpanAlphaTestAlways, 85)
ZEB_PASS(_NSpanDepthTestNever, 88)
ZEB_PASS(_NSpanDepthTestLess, 88)
ZEB_PASS(_NSpanDepthTestEqual, 88)
ZEB_PASS(_NSpanDepthTestLequal, 88)
ZEB_PASS(_NSpanDepthTestGreater, 88)
ZEB_PASS(_NSpanDepthTestNotequal, 88)
ZEB_PASS(_NSpanDepthTestGequal, 88)
ZEB_PASS(_NSpanDepthTestAlways, 88)
#undef ZEB_PASS
NStageProc alphaTestProcs[8] = {_NSpanAlphaTestNever, _NSpanAlphaTestLess, _NSpanAlphaTestEqual,
                                _NSpanAlphaTestLequal, _NSpanAlphaTestGreater,
                                _NSpanAlphaTestNotequal, _NSpanAlphaTestGequal,
                                _NSpanAlphaTestAlways};
NStageProc depthTestProcs[8] = {_NSpanDepthTestNever, _NSpanDepthTestLess, _NSpanDepthTestEqual,
                                _NSpanDepthTestLequal, _NSpanDepthTestGreater,
                                _NSpanDepthTestNotequal, _NSpanDepthTestGequal,
                                _NSpanDepthTestAlways};
// Logic-op stages, one per operation 0-18.
NStageProc logicOpProcs[19] = {
    passOn<93>, passOn<93>, passOn<93>, _NAbortStage, passOn<93>, passOn<93>, passOn<93>,
    passOn<93>, passOn<93>, passOn<93>, passOn<93>, passOn<93>, passOn<93>, passOn<93>,
    passOn<93>, passOn<93>, passOn<93>, passOn<93>, passOn<93>};

// Fragment writers of the software path.
void _NPutPixelList(NContext*, NPipeStage*) {}
void _NPutPixelSpan(NContext*, NPipeStage*) {}
void _NPutFragmentList4(NContext*, NPipeStage*) {}
void _NPutFragmentList8(NContext*, NPipeStage*) {}
void _NPutFragmentListAny(NContext*, NPipeStage*) {}
void _NPutFragmentSpan8(NContext*, NPipeStage*) {}
void _NPutFragmentSpanAny(NContext*, NPipeStage*) {}

// Pixel-operation pickers and list writers.
void _NValDrawPixelsPipe(NContext*, NPipeStage*, NStageList*) {}
void _NValReadPixelsPipe(NContext*, NPipeStage*, NStageList*) {}
void _NValCopyPixelsPipe(NContext*, NPipeStage*, NStageList*) {}
void _NValBitmapPipe(NContext*, NPipeStage*, NStageList*) {}

// Texturing and the texture-blend pass.
void _NTexBlendRelease(NContext*) {}
void _NTexBlendReset(NContext*, NUcodeBlock*) {}
void _NFlushTexBlendBuffer() {}
void _NFreeTexMemory(NContext* c) { c->d.texMemory = nullptr; }
// The texture-blend pass draws nothing yet; the bound image's component count is not kept.
void _NRenderTexBlend(NContext* c, NPipeStage* s) { passOn<23>(c, s); }
uint32_t _NTexComponents(NContext*) { return 0; }

// Accumulation buffer.
void _NAccumBuffer(int, float) {}
void _NClearAccumBuffer(uint32_t) {}

// Pixel unpack hooks of the software pixel paths.
void _NUnpackPixels8(NContext*, NPipeStage*) {}
void _NUnpackPixels32(NContext*, NPipeStage*) {}

// Library state the request layer checks after the start.
int _NLibraryReady() { return nLib.arena != nullptr; }
void _NStopLibrary() { _NResetLibrary(); }

// Pixel operations, textures: the request layer's calls into
// later work. Each does the least its caller can rely on.
int N_BindAttrMap(const NTexImage*) { return -1; }
int N_ReadPixels(int32_t, int32_t, int32_t, int32_t, uint32_t, uint32_t, void*) { return -1; }
void N_CopyPixels(int32_t, int32_t, int32_t, int32_t, uint32_t) {}
void N_DrawPixels(int32_t, int32_t, int32_t, int32_t, uint32_t, uint32_t, const void*) {}
void N_DrawBitmap(int32_t, int32_t, uint32_t, uint32_t, uint32_t, uint32_t, const uint8_t*) {}

uint32_t N_AttrWords(uint32_t id) { return id >= kAttrFirst && id <= kAttrLast ? attrWords(id) : 0; }
