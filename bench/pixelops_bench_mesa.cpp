// The pixel-operation benchmark's Mesa child: the same operations on the offscreen
// library, with the driver and threads its environment names (GALLIUM_DRIVER,
// LP_NUM_THREADS).
//   pixelops_bench_mesa SECONDS  ->  "KEY N" per operation, N units per second
#include <GL/osmesa.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "pixelops_scene.h"

int main(int argc, char** argv) {
  const double budget = argc > 1 ? std::atof(argv[1]) : 1.0;
  OSMesaContext c = OSMesaCreateContextExt(OSMESA_RGBA, 24, 8, 16, nullptr);
  std::vector<uint32_t> buffer(size_t(pixelscene::kWidth) * pixelscene::kHeight);
  if (!c || !OSMesaMakeCurrent(c, buffer.data(), GL_UNSIGNED_BYTE, pixelscene::kWidth, pixelscene::kHeight)) {
    std::fprintf(stderr, "pixelops_bench_mesa: no context\n");
    return 1;
  }
  pixelscene::setUp();
  for (const pixelscene::Op& op : pixelscene::kOps)
    std::printf("%s %.6g\n", op.key, pixelscene::rate(op, budget, [] { glFinish(); }));
  OSMesaDestroyContext(c);
  return 0;
}
