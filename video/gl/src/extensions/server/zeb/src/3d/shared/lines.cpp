// Software line rasterisers, line stipple and wide lines.
#include "ninternal.h"
