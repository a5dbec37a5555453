// Rendering-core throughput through the real vertex stages to a render function that
// does nothing: small triangles (a) unlit on the fast path, (a') the same on the general
// path, (b) one light with a normal per vertex, (c) half of them crossing the view volume.
// Anchor: Mesa's llvmpipe on one thread drawing (b) in immediate mode into 1280 x 1024,
// measured in a child process. Also the cost of validation when nothing changed.
#include <GL/gl.h>
#include <GL/osmesa.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "3d/shared/ninternal.h"
#include "3d/shared/stagetable.h"

namespace {

uint64_t renderedVertices = 0;
void countingRender(NContext*, NPipeStage* node) {
  renderedVertices += node->pCommonPipeData->runVertexCount;
}
NStageProc boardSelector(NContext*, NPipeStage* node, uint32_t) {
  node->pCommonPipeData->primPipe->renderStatus = 2;
  return countingRender;
}

double seconds(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

constexpr float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
// The request layer's fixed window matrix folded into an identity projection.
constexpr float kWindowFix[16] = {0.5f, 0, 0, 0.5f, 0, 0.5f, 0, 0.5f, 0, 0, -0.5f, 0.5f, 0, 0, 0, 1};

// Small triangles: vertex t of the run, spread over the volume; crossing ones reach past x = 1.
void triangle(uint64_t t, bool crossing, float* out) {
  float x = -0.9f + 1.8f * float(t % 997) / 997.0f;
  float y = -0.9f + 1.8f * float((t / 997) % 991) / 991.0f;
  float d = 0.004f;
  if (crossing && (t & 1)) x = 0.999f;
  const float v[9] = {x, y, 0.1f, x + d + (crossing && (t & 1) ? 0.01f : 0.0f), y, 0.1f, x, y + d, 0.1f};
  std::memcpy(out, v, sizeof v);
}

struct Setup {
  bool lit, crossing, general;
};

double coreRate(NContext* c, const Setup& s, uint64_t triangles) {
  N_SetAttrWord(79, s.lit ? 1 : 0);
  const uint32_t mask = (s.general ? 0x10u : 0x8u) | (s.lit ? 0x100u : 0u);
  const uint32_t perVertex = 4 + (s.lit ? 3 : 0);
  const uint32_t perPacket = 150;  // triangles per packet
  std::vector<uint32_t> words(3 + perPacket * 3 * perVertex);
  renderedVertices = 0;
  auto t0 = std::chrono::steady_clock::now();
  for (uint64_t done = 0; done < triangles; done += perPacket) {
    uint32_t* w = words.data();
    *w++ = 67;
    *w++ = mask;
    *w++ = perPacket * 3;
    for (uint32_t k = 0; k < perPacket; ++k) {
      float v[9];
      triangle(done + k, s.crossing, v);
      for (int i = 0; i < 3; ++i) {
        std::memcpy(w, v + 3 * i, 12);
        w[3] = asWord(1.0f);
        w += 4;
        if (s.lit) {
          const float n[3] = {0.0f, 0.6f, 0.8f};
          std::memcpy(w, n, 12);
          w += 3;
        }
      }
    }
    N_ExecutePackets(words.data(), int(w - words.data()));
  }
  double secs = seconds(std::chrono::steady_clock::now() - t0);
  (void)c;
  return double(triangles * 3) / secs;
}

// Child: llvmpipe, one thread, (b) in immediate mode; prints vertices per second.
int mesaChild() {
  OSMesaContext m = OSMesaCreateContextExt(OSMESA_RGBA, 24, 0, 0, nullptr);
  if (!m) return 1;
  std::vector<uint8_t> pixels(size_t(1280) * 1024 * 4);
  if (!OSMesaMakeCurrent(m, pixels.data(), GL_UNSIGNED_BYTE, 1280, 1024)) return 1;
  glViewport(0, 0, 1280, 1024);
  glEnable(GL_LIGHTING);
  glEnable(GL_LIGHT0);
  const float pos[4] = {0.3f, 0.4f, 1, 0};
  glLightfv(GL_LIGHT0, GL_POSITION, pos);
  const uint64_t triangles = 600000;
  auto t0 = std::chrono::steady_clock::now();
  glBegin(GL_TRIANGLES);
  for (uint64_t t = 0; t < triangles; ++t) {
    float v[9];
    triangle(t, false, v);
    for (int i = 0; i < 3; ++i) {
      glNormal3f(0.0f, 0.6f, 0.8f);
      glVertex3fv(v + 3 * i);
    }
  }
  glEnd();
  glFinish();
  double secs = seconds(std::chrono::steady_clock::now() - t0);
  std::printf("%.1f\n", double(triangles * 3) / secs);
  OSMesaDestroyContext(m);
  return 0;
}

double mesaRate(const char* self) {
  std::string cmd = std::string("GALLIUM_DRIVER=llvmpipe LP_NUM_THREADS=0 ") + self + " --mesa-child";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return 0;
  double rate = 0;
  if (std::fscanf(p, "%lf", &rate) != 1) rate = 0;
  pclose(p);
  return rate;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--mesa-child") == 0) return mesaChild();
  _NInitLibrary([](uint32_t n) { return std::malloc(n); }, [](void* p) { std::free(p); });
  zebInstallSelector(boardSelector);
  NContext* c = N_CreateContext();
  N_MakeCurrent(c);
  N_SetAttrWord(76, 1);
  GLBuffer buffer{};
  buffer.kindCode = 0x1;
  buffer.storageKind = 1;
  buffer.bitsPerElement = 32;
  buffer.width = 1280;
  buffer.height = 1024;
  GLBuffer* list[] = {&buffer};
  N_SetBuffers(1, list);
  const uint32_t rect[2] = {0, (1024u << 16) | 1280u};
  N_SetClipRects(1, rect);
  const int32_t vp[4] = {0, 0, 1279, 1023};
  N_SetAttr(51, vp);
  const float range[2] = {0, 1};
  N_SetAttr(52, range);
  N_SetAttrWord(46, 0);
  N_SetAttrWord(80, 2);
  _NSetSBStackAttr(c, 3, NDIRTY_MATRIX, kIdentity);
  _NSetSBStackAttr(c, 6 + 3, NDIRTY_MATRIX, kIdentity);
  _NSetSBStackAttr(c, 12 + 3, NDIRTY_MATRIX, kWindowFix);
  uint32_t light[25] = {5};
  const float diffuse[4] = {1, 1, 1, 1}, position[4] = {0.3f, 0.4f, 1, 0};
  std::memcpy(light + 5, diffuse, 16);
  std::memcpy(light + 12, position, 16);
  light[17] = asWord(180.0f);
  light[18] = asWord(1.0f);
  N_SetLights(1, light);
  const uint32_t on[1] = {1};
  N_EnableLights(1, on);

  const uint64_t triangles = 1000000;
  double a = coreRate(c, {false, false, false}, triangles);
  double ag = coreRate(c, {false, false, true}, triangles);
  double b = coreRate(c, {true, false, false}, triangles);
  double cc = coreRate(c, {false, true, false}, triangles);
  double mesa = mesaRate(argv[0]);
  std::printf("(a)  unlit, fast path:        %.2f M vertices/s\n", a / 1e6);
  std::printf("(a') unlit, general path:     %.2f M vertices/s  (a)/(a') = %.2f\n", ag / 1e6, a / ag);
  std::printf("(b)  one light, normals:      %.2f M vertices/s\n", b / 1e6);
  std::printf("(c)  half crossing the volume: %.2f M vertices/s\n", cc / 1e6);
  if (mesa > 0)
    std::printf("Mesa llvmpipe, one thread, (b) immediate mode: %.2f M vertices/s  (b)/Mesa = %.2f\n",
                mesa / 1e6, b / mesa);
  else
    std::printf("Mesa llvmpipe anchor: not available\n");

  // Unchanged state: a setter that sees its own value, then a validation with nothing dirty.
  const int reps = 2000000;
  const float white[4] = {1, 1, 1, 1};
  auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < reps; ++i) {
    N_SetAttr(53, white);
    _NValidate(c, c->d.dirty);
  }
  double s = seconds(std::chrono::steady_clock::now() - t0);
  std::printf("unchanged-state validation: %.1f ns per setter + validation\n", s / reps * 1e9);

  N_DestroyContext(c);
  _NFreeData();
  return 0;
}
