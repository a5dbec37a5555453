// The evaluator benchmark's Mesa child: the same scene on the offscreen library, with the
// driver and threads its environment names (GALLIUM_DRIVER, LP_NUM_THREADS).
//   eval_bench_mesa SECONDS  ->  "mesh N", "strips N"
#include <GL/osmesa.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "eval_scene.h"

int main(int argc, char** argv) {
  const double budget = argc > 1 ? std::atof(argv[1]) : 1.0;
  OSMesaContext c = OSMesaCreateContextExt(OSMESA_RGBA, 24, 8, 0, nullptr);
  std::vector<uint32_t> buffer(size_t(evalscene::kWidth) * evalscene::kHeight);
  if (!c || !OSMesaMakeCurrent(c, buffer.data(), GL_UNSIGNED_BYTE, evalscene::kWidth, evalscene::kHeight)) {
    std::fprintf(stderr, "eval_bench_mesa: no context\n");
    return 1;
  }
  evalscene::Rates r = evalscene::measure(budget, [] { glFinish(); });
  std::printf("mesh %.6g\nstrips %.6g\n", r.mesh, r.strips);
  OSMesaDestroyContext(c);
  return 0;
}
