// Software texturing and texture binding: samplers, level of detail and environments.
#pragma once
#include "zebcore.h"

// Texture span stage (id 36).
void _NSpanTexture(NContext* c, NPipeStage* node);

// Samplers: read pS, pT (wrapped to 0..1) and leave the texel's red, green, blue and alpha in
// pS, pT, pQ and pTexAlpha, for every fragment of the span.
void _NTexSampleNearest(NContext* c, NPipeStage* node, NTexLevel* tl);
void _NTexSampleLinear(NContext* c, NPipeStage* node, NTexLevel* tl);
void _NTexSampleNearestMipLinear(NContext* c, NPipeStage* node, NTexLevel* tl);
void _NTexSampleLinearMipLinear(NContext* c, NPipeStage* node, NTexLevel* tl);
// Per-fragment level of detail: rho squared in pQ.
void _NTexSampleFragments(NContext* c, NPipeStage* node, NTexLevel* tl);
// Nearest lookup of the packed words, for the texture-blend pass.
void _NTexSamplePacked(NContext* c, NPipeStage* node, NTexLevel* tl, uint32_t* out);

void _NTexLevelOfDetailTriangle(NContext* c, NPipeStage* node);
void _NTexLevelOfDetailLine(NContext* c, NTexLevel* tl, float dsdx, float dsdy, float dtdx, float dtdy,
                            int32_t dx, int32_t dy);
void _NTexLevelOfDetailFragment(NContext* c, NPipeStage* node, float rhoSquared);
void _NTexChooseFilter(NContext* c, NTexLevel* tl);

void _NTexEnvModulate(NContext* c, NPipeStage* node);
void _NTexEnvDecal3(NContext* c, NPipeStage* node);
void _NTexEnvBlend(NContext* c, NPipeStage* node);
void _NTexEnvDecal4(NContext* c, NPipeStage* node);

// By filter number: NEAREST, LINEAR and the four mipmap filters.
inline constexpr NTexSampleProc texSampleProcs[6] = {
    _NTexSampleNearest, _NTexSampleLinear,           _NTexSampleNearest,
    _NTexSampleNearestMipLinear, _NTexSampleLinear, _NTexSampleLinearMipLinear};
// By environment mode: modulate, decal, blend; then decal of a four-component texture.
inline constexpr NStageProc texEnvProcs[4] = {_NTexEnvModulate, _NTexEnvDecal3, _NTexEnvBlend,
                                              _NTexEnvDecal4};

// Texture binding.
void _NAllocTexMemory(NContext* c, uint32_t border, int32_t width, int32_t height);
void _NTexFillBorder(NContext* c, int32_t width, int32_t height, NTexel* first);
// A bound level 0, and the whole chain when the minification filter is a mipmap filter.
bool _NTexUsable(const NContext* c);
