// Software polygon decomposition and the triangle rasteriser.
#include "ninternal.h"
