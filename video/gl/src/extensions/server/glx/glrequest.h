// Reading a render command's body and answering its failures: shared by the state
// handlers.
#pragma once
#include <bit>
#include <cstdint>
#include <cstring>

#include "glserver.h"

namespace glrequest {

// Body words: `at` counts from the end of the 4-byte command header.
inline uint32_t u32(const uint8_t* command, uint32_t at) {
  uint32_t w;
  std::memcpy(&w, command + 4 + at, 4);
  return w;
}
inline int32_t i32(const uint8_t* command, uint32_t at) { return int32_t(u32(command, at)); }
inline float f32(const uint8_t* command, uint32_t at) { return std::bit_cast<float>(u32(command, at)); }
inline double f64(const uint8_t* command, uint32_t at) {
  double d;
  std::memcpy(&d, command + 4 + at, 8);
  return d;
}

// Records the GL error against the request and answers its reply code.
inline int fail(ServerContext* ctx, uint16_t opcode, uint32_t error) {
  glSetError(ctx, glRenderOpName(opcode), error);
  return glErrorResult(error);
}

inline int badLength(uint16_t opcode) {
  glDebugPrint("%s: BadLength\n", glRenderOpName(opcode));
  return 16;
}

}  // namespace glrequest
