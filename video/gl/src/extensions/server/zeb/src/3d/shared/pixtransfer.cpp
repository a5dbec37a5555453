// Pixel transfer: unpack and pack rows, draw and read conversions, CopyPixels rows.
#include "pixtransfer.h"

#include "ninternal.h"

void _NUnpackIndex(NContext*, NPixelRequest*) {}
void _NUnpackStencil(NContext*, NPixelRequest*) {}
void _NUnpackDepth(NContext*, NPixelRequest*) {}
void _NUnpackRed(NContext*, NPixelRequest*) {}
void _NUnpackGreen(NContext*, NPixelRequest*) {}
void _NUnpackBlue(NContext*, NPixelRequest*) {}
void _NUnpackAlpha(NContext*, NPixelRequest*) {}
void _NUnpackRGB(NContext*, NPixelRequest*) {}
void _NUnpackRGBA(NContext*, NPixelRequest*) {}
void _NUnpackLuminance(NContext*, NPixelRequest*) {}
void _NUnpackLuminanceAlpha(NContext*, NPixelRequest*) {}
void _NPackIndex(NContext*, NPixelRequest*) {}
void _NPackStencil(NContext*, NPixelRequest*) {}
void _NPackDepth(NContext*, NPixelRequest*) {}
void _NPackRed(NContext*, NPixelRequest*) {}
void _NPackGreen(NContext*, NPixelRequest*) {}
void _NPackBlue(NContext*, NPixelRequest*) {}
void _NPackAlpha(NContext*, NPixelRequest*) {}
void _NPackRGB(NContext*, NPixelRequest*) {}
void _NPackRGBA(NContext*, NPixelRequest*) {}
void _NPackLuminance(NContext*, NPixelRequest*) {}
void _NPackLuminanceAlpha(NContext*, NPixelRequest*) {}
void _NPixelIndexShift(NContext*, uint32_t, float*, float*, float*, float*, uint32_t*, uint32_t) {}
void _NPixelIndexMap(NContext*, uint32_t, float*, float*, float*, float*, uint32_t*, uint32_t) {}
void _NPixelIndexToRGBA(NContext*, uint32_t, float*, float*, float*, float*, uint32_t*, uint32_t) {}
void _NPixelDepthIn(NContext*, const float*, uint32_t*) {}
void _NPixelReadRed(NContext*, const uint32_t*, float*) {}
void _NPixelReadGreen(NContext*, const uint32_t*, float*) {}
void _NPixelReadBlue(NContext*, const uint32_t*, float*) {}
void _NPixelReadAlpha(NContext*, const uint32_t*, float*) {}
void _NPixelReadRGB(NContext*, const uint32_t*, float*) {}
void _NPixelReadRGBA(NContext*, const uint32_t*, float*) {}
void _NPixelReadMapRed(NContext*, const uint32_t*, float*) {}
void _NPixelReadMapGreen(NContext*, const uint32_t*, float*) {}
void _NPixelReadMapBlue(NContext*, const uint32_t*, float*) {}
void _NPixelReadMapAlpha(NContext*, const uint32_t*, float*) {}
void _NPixelReadMapRGB(NContext*, const uint32_t*, float*) {}
void _NPixelReadMapRGBA(NContext*, const uint32_t*, float*) {}
void _NPixelReadIndexRed(NContext*, const uint32_t*, float*) {}
void _NPixelReadIndexGreen(NContext*, const uint32_t*, float*) {}
void _NPixelReadIndexBlue(NContext*, const uint32_t*, float*) {}
void _NPixelReadIndexAlpha(NContext*, const uint32_t*, float*) {}
void _NPixelReadIndexRGB(NContext*, const uint32_t*, float*) {}
void _NPixelReadIndexRGBA(NContext*, const uint32_t*, float*) {}
void _NPixelDepthOut(NContext*, float*) {}
void _NCopyPixelRGBA(NContext*, NPipeStage*) {}
void _NCopyPixelIndex(NContext*, NPipeStage*) {}
void _NCopyPixelStencil(NContext*, NPipeStage*) {}
void _NCopyPixelDepth(NContext*, NPipeStage*) {}

uint64_t _NPixelRowBytes(uint32_t, uint32_t, uint32_t) { return 0; }
