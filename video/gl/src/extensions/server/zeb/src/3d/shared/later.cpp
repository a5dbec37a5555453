// Small procedures of the core that belong to no larger unit: the light line-strip
// picker, the line-stipple choice, the pixel unpack hooks (the pixel paths unpack in
// their own stages), the library's readiness and stop, and the attribute sizes.
#include "ninternal.h"
#include "attrtable.h"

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

// Pixel unpack hooks of the software pixel paths.
void _NUnpackPixels8(NContext*, NPipeStage*) {}
void _NUnpackPixels32(NContext*, NPipeStage*) {}

// Library state the request layer checks after the start.
int _NLibraryReady() { return nLib.arena != nullptr; }
void _NStopLibrary() { _NResetLibrary(); }

uint32_t N_AttrWords(uint32_t id) { return id >= kAttrFirst && id <= kAttrLast ? attrWords(id) : 0; }
