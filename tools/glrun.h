#pragma once
#include "engine/host.h"

// The --gl part of the main job: the plain GL C program (glsample.c) runs as a
// process of the display, on our Win32 and opengl32; with trace every request the
// server gets is printed, decoded through the API table; noRing sets NOGLPRIMITIVE
// (vertices as render commands), lists has the program draw from display lists. Its
// exit code.
int runGlProgram(engine::Display& display, bool trace, bool noRing = false, bool lists = false);
// The main job's GL scene (glscene.c) as a process of the display: `frames` frames in a
// window; the number of steps that failed.
int runGlScene(engine::Display& display, int frames);
