// How the engine's escape path hands an OPENGL_CMD input to the driver. System
// code may include this header (to check its own records against it).
#pragma once
#include <cstddef>

#include "ddi/windef.h"

namespace engine {

// The buffer the driver receives is at least kGLCommandBytes long (zero past the
// caller's bytes; the driver is still given the caller's size), and the engine
// writes the DC's window object and translate object (or null) into the
// pointer-sized slots at these offsets, whatever the caller put there.
constexpr ULONG kOpenGLCommand = 0x1100;
constexpr size_t kGLCommandBytes = 1072;
constexpr size_t kGLCommandWindowSlot = 8;
constexpr size_t kGLCommandTranslateSlot = 16;

}  // namespace engine
