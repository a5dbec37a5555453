// Per-fragment writers: software fragments to the board as pixel packets.
#include "3d/shared/ninternal.h"
