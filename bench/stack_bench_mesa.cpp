// The whole-stack benchmark's Mesa child: the same scenes on the offscreen library, with
// the driver and threads its environment names (GALLIUM_DRIVER, LP_NUM_THREADS).
//   stack_bench_mesa SECONDS  ->  "immediate N", "list N", "flat N", "smooth N"
#include <GL/osmesa.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "stack_scene.h"

int main(int argc, char** argv) {
  const double budget = argc > 1 ? std::atof(argv[1]) : 1.0;
  OSMesaContext c = OSMesaCreateContextExt(OSMESA_RGBA, 24, 8, 0, nullptr);
  std::vector<uint32_t> buffer(size_t(stackscene::kWidth) * stackscene::kHeight);
  if (!c || !OSMesaMakeCurrent(c, buffer.data(), GL_UNSIGNED_BYTE, stackscene::kWidth, stackscene::kHeight)) {
    std::fprintf(stderr, "stack_bench_mesa: no context\n");
    return 1;
  }
  stackscene::Rates r = stackscene::measure(budget, [] { glFinish(); });
  std::printf("immediate %.6g\nlist %.6g\nflat %.6g\nsmooth %.6g\n", r.immediate, r.list, r.flat, r.smooth);
  const stackscene::SphereRates sp = stackscene::measureSpheres(budget, [] { glFinish(); });
  std::printf("sphere_quad_smooth %.6g\nsphere_quad_flat %.6g\nsphere_tri_smooth %.6g\nsphere_tri_flat %.6g\n",
              sp.quadSmooth, sp.quadFlat, sp.triSmooth, sp.triFlat);
  OSMesaDestroyContext(c);
  return 0;
}
