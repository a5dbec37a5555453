// The fuzz input: one OPENGL_CMD escape and the contents of the request half it names.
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
// Followed by at most 8192 bytes of the half, header included.
