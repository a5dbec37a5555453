// Single-precision vector and matrix routines of the rendering core, and the two
// float-to-integer conversions everything else uses.
#pragma once
#include <cstdint>

#include "zeb/zebmath.h"

float _NSqrt(float x);
float _NInvSqrt(float x);
float _NCos(float x);
float _NPowInt(float x, int n);
void _NCopyMatrix(const float* source, float* destination);
void _NIdentityMatrix(float* m);
void _NMultMatrix(const float* a, const float* b, float* out);
void _NMatrixVec4(const float* v, float* out, const float* m);
void _NVec3TimesMatrix(const float* v, float* out, const float* m);
void _NAffinePoint3(const float* m, const float* v, float* out);
const void* _NTransformPoints(const void* points, float* out, int count, const float* m,
                              uint32_t stride);
void _NMatrixRowGram(const float* m, float* out);
void _NVec3Scale(float s, const float* v, float* out);
void _NVec3Normalize(float* v);
