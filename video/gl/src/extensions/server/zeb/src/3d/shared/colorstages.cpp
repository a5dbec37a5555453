// Colour stages of the software path: blend, dither, pack, logic op and the write stages.
#include "ninternal.h"
