// Software point rasterisers.
#include "ninternal.h"
