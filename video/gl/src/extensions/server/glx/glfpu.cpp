// The floating-point state of request execution: exceptions masked, 24-bit x87
// precision, the rounding mode as found; restored exactly afterwards.
#include "glserver.h"

#if defined(__x86_64__) || defined(__i386__)
GLFPState glSetFPControl() {
  GLFPState saved{};
  __asm__ volatile("fnclex\n\tfnstcw %0" : "=m"(saved.x87));
  __asm__ volatile("stmxcsr %0" : "=m"(saved.mxcsr));
  uint16_t cw = glRequestX87(saved.x87);
  uint32_t m = glRequestMxcsr(saved.mxcsr);
  __asm__ volatile("fldcw %0" : : "m"(cw));
  __asm__ volatile("ldmxcsr %0" : : "m"(m));
  return saved;
}

void glRestoreFPControl(GLFPState saved) {
  __asm__ volatile("fnclex\n\tfldcw %0" : : "m"(saved.x87));
  __asm__ volatile("ldmxcsr %0" : : "m"(saved.mxcsr));
}
#else
#include <cfenv>
GLFPState glSetFPControl() {
  GLFPState saved{};
  std::feclearexcept(FE_ALL_EXCEPT);
  return saved;
}
void glRestoreFPControl(GLFPState) {}
#endif
