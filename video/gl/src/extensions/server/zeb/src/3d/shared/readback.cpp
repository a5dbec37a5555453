// Destination read-back for spans.
#include "ninternal.h"
