// Software texturing: wrap, level of detail, samplers and environments.
#include "ninternal.h"
