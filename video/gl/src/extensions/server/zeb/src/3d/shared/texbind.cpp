// Texture binding: converted images and their mipmap levels.
#include "ninternal.h"
