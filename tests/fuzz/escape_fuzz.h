// The fuzz input: a short sequence of steps, each one OPENGL_CMD escape with the
// contents of the request half it names, or one step of the device's life cycle.
// Every input starts on a fresh window and context and ends by deleting both, so
// that an input fails or passes alone.
#pragma once
#include <cstdint>

struct FuzzHeader {
  uint8_t sub;        // sub-command
  uint8_t mode;       // 1 context handle in word 4, 2 the half in word 5, 4 a tail block, 8 a ring
  uint16_t inDelta;   // the input size is the GLCommand size minus this, cut at 0
  uint32_t args[3];   // used where the mode does not put a handle or address
  uint32_t tailBytes; // out-of-line size written into the half when mode has 4
};
static_assert(sizeof(FuzzHeader) == 20);

// Life-cycle steps (FuzzStep::action); 0 and every value from kFuzzActions on are
// escapes, so that a mode change, the costly step, stays a rare one.
enum FuzzAction : uint8_t {
  kFuzzEscape = 0,
  kFuzzSurfaceCycle = 1,  // disable and enable the surface
  kFuzzSameDepth = 2,     // disable surface and PDEV, enable again in the same mode
  kFuzzOtherDepth = 3,    // the same, in 1024 x 768 at 8 bits per pixel
  kFuzzBackToStart = 4,   // the same, back in 1280 x 1024 at 32 bits per pixel
  kFuzzActions = 5,
};

struct FuzzStep {
  FuzzHeader h;          // 0
  uint16_t halfBytes;    // 20: bytes of the half that follow, at most 8192
  uint8_t action;        // 22: FuzzAction (an escape from kFuzzActions on)
  uint8_t spare;         // 23
};
static_assert(sizeof(FuzzStep) == 24);
// An input is at most kFuzzSteps steps, each followed by its halfBytes of the half.
constexpr unsigned kFuzzSteps = 64;
constexpr unsigned kFuzzHalfMax = 8192;
