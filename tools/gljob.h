#pragma once
#include "engine/host.h"

// Runs the GL requests of the main job on the display; the number of steps that did
// not answer as they should.
int runGlJob(engine::Display& display);
