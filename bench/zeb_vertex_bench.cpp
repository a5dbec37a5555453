// Rendering-core throughput: immediate-mode vertices into the render stage, and the
// cost of validation when nothing changed.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "3d/shared/ninternal.h"
#include "3d/shared/stagetable.h"

namespace {

uint64_t renderedVertices = 0;
void countingRender(NContext*, NPipeStage* node) {
  renderedVertices += node->pCommonPipeData->runVertexCount;
}

struct Capture {
  bool full = false;
};
void onFull(void* arg) { static_cast<Capture*>(arg)->full = true; }

double seconds(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

}  // namespace

int main() {
  _NInitLibrary([](uint32_t n) { return std::malloc(n); }, [](void* p) { std::free(p); });
  zebInstallStage(kStageRender, countingRender);
  NContext* c = N_CreateContext();
  N_MakeCurrent(c);
  N_SetAttrWord(76, 1);

  std::vector<uint32_t> buffer(16384);
  NVertexRing* ring = nullptr;
  Capture cap;
  const uint64_t triangles = 2000000;
  uint64_t submitted = 0;
  auto t0 = std::chrono::steady_clock::now();
  NVertexBuffer* vb = N_VtxBeginPacket(67, buffer.data(), uint32_t(buffer.size() * 4), onFull,
                                       &cap, &ring);
  for (uint64_t t = 0; t < triangles; ++t) {
    for (int v = 0; v < 3; ++v) {
      float x = float(t % 640), y = float(v * 3);
      N_VtxColor3(vb, 1.0f, 0.5f, 0.25f);
      N_VtxNormal(vb, 0.0f, 0.0f, 1.0f);
      N_VtxVertex3(vb, x, y, 0.0f);
    }
    if (cap.full) {
      uint32_t* end = N_VtxClosePacket(vb, N_VtxCount(vb) % 3, 0, 0);
      submitted += N_VtxCount(vb);
      N_ExecutePackets(buffer.data(), int(end - buffer.data()));
      cap.full = false;
      vb = N_VtxBeginPacket(67, buffer.data(), uint32_t(buffer.size() * 4), onFull, &cap, &ring);
    }
  }
  uint32_t* end = N_VtxClosePacket(vb, 0, 0, 0);
  submitted += N_VtxCount(vb);
  N_ExecutePackets(buffer.data(), int(end - buffer.data()));
  double s = seconds(std::chrono::steady_clock::now() - t0);
  std::printf("vertices: %llu submitted, %llu rendered, %.3f s, %.1f M vertices/s\n",
              (unsigned long long)submitted, (unsigned long long)renderedVertices, s,
              double(renderedVertices) / s / 1e6);

  // Unchanged state: a setter that sees its own value, then a validation with nothing dirty.
  const int reps = 2000000;
  const float white[4] = {1, 1, 1, 1};
  t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < reps; ++i) {
    N_SetAttr(53, white);
    _NValidate(c, c->d.dirty);
  }
  s = seconds(std::chrono::steady_clock::now() - t0);
  std::printf("unchanged-state validation: %.1f ns per setter + validation\n", s / reps * 1e9);

  N_FreeVertexBuffer(ring);
  N_DestroyContext(c);
  _NFreeData();
  return 0;
}
