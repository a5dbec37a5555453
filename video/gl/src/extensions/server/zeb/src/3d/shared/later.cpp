// Operations whose real bodies come with the board, software-rendering, selection and
// pixel work. Each keeps the name and signature its callers use and does the least that
// lets a primitive run: stage procedures pass straight to their successor, flushes and
// hooks do nothing.
#include <bit>
#include <cstring>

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

// Span and fragment stages.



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

uint32_t N_AttrWords(uint32_t id) { return id >= kAttrFirst && id <= kAttrLast ? attrWords(id) : 0; }
