// Fragment stages of the software path: clip, stipple, alpha, stencil and depth tests, interpolation.
#include "ninternal.h"
