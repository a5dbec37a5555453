// Board rendering throughput: the rendering core, its polygon selector and renderers and
// the emulated board's executor drawing (1) 100,000 smooth depth-tested triangles with
// 4- and 16-pixel legs and (2) full-window 1280 x 1024 quads, flat, smooth, depth-tested
// and blended, 20 times each, to idle. The same rows through Mesa's offscreen renderer in
// child processes: softpipe, llvmpipe on one thread (LP_NUM_THREADS=0), llvmpipe on all
// threads. Where the board's time goes: the core's vertex stages (render function that
// does nothing), the render functions and command writer, the board executor.
#include <GL/gl.h>
#include <GL/osmesa.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "3d/shared/ninternal.h"
#include "board/board.h"
#include "hw/qxregs.h"
#include "boardfixture.h"

namespace {

constexpr int kW = 1280, kH = 1024;
constexpr int kTriangles = 100000;
constexpr int kQuadReps = 20;
constexpr uint32_t kColour = 0x0001, kDepth = 0x0002, kScratch = 0x4004, kTemp2 = 0x4006,
                   kTemp3 = 0x4007, kMarker = 0x4008;

double seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }
using Clock = std::chrono::steady_clock;

enum RowKind { TRI4, TRI16, QFLAT, QSMOOTH, QDEPTH, QBLEND, ROWS };
const char* const kRowNames[ROWS] = {"triangles, 4-pixel legs", "triangles, 16-pixel legs", "quads, flat",
                                     "quads, smooth",           "quads, depth-tested",       "quads, blended"};
bool isQuad(int row) { return row >= QFLAT; }

struct Vtx {
  float x, y, z, r, g, b, a;
};

// Right triangles of the row's leg on a grid over the window, z and colour varying.
void triangleVertices(int row, int t, Vtx* out) {
  const float leg = row == TRI4 ? 4.0f : 16.0f;
  const int perRow = int(float(kW - 20) / (leg + 1));
  const float x = 4.3f + float(t % perRow) * (leg + 1);
  const float y = 4.2f + float((t / perRow) % int(float(kH - 20) / (leg + 1))) * (leg + 1);
  const float z = float(t % 17) / 17.0f - 0.5f;
  const float c = float(t % 11) / 11.0f;
  out[0] = {x, y, z, 1, c, 0, 1};
  out[1] = {x + leg, y, z, 0, 1, c, 1};
  out[2] = {x, y + leg, z, c, 0, 1, 1};
}

void quadVertices(int row, int rep, Vtx* out) {
  const float z = 0.5f - float(rep) / kQuadReps;  // nearer each time: every pixel passes
  const float a = row == QBLEND ? 0.5f : 1.0f;
  out[0] = {0, 0, z, 1, 0, 0, a};
  out[1] = {float(kW), 0, z, 0, 1, 0, a};
  out[2] = {float(kW), float(kH), z, 0, 0, 1, a};
  out[3] = {0, float(kH), z, 1, 1, 1, a};
}

// ---- Our stack ----


PlaneBuffer gColour, gDepth, gScratch;

uint64_t nullVertices = 0;
void nullRender(NContext*, NPipeStage* node) { nullVertices += node->pCommonPipeData->runVertexCount; }
NStageProc nullSelector(NContext*, NPipeStage* node, uint32_t) {
  node->pCommonPipeData->primPipe->renderStatus = 2;
  return nullRender;
}

struct Stack {
  board::Board hw;
  NContext* ctx = nullptr;
  double core = 0, board = 0;  // seconds
  bool runBoard = true;

  static board::Config config() {
    board::Config c;
    c.logPackets = false;
    return c;
  }
  Stack() : hw(config()) {
    uint32_t* slots = hw.registers() + qxhw::REG_SLOT_BASE / 4;
    unsigned slot = 0;
    for (uint32_t region : {kColour, kDepth})
      for (unsigned ty = 0; ty < kH / 128; ++ty)
        for (unsigned tx = 0; tx < kW / 128; ++tx) slots[slot++] = (region & 0x7FFF) | tx << 15 | ty << 21;
    for (uint32_t region : {kScratch, kTemp2, kTemp3, kMarker}) slots[slot++] = region & 0x7FFF;
    for (; slot < 256; ++slot) slots[slot] = 0x7FFF;
    _NInitLibrary([](uint32_t n) { return std::malloc(n); }, [](void* p) { std::free(p); });
    installBoardServices({kW, kH, kTemp2, kTemp3, kMarker, &gScratch.buffer});
    ctx = N_CreateContext();
    N_MakeCurrent(ctx);
    N_SetAttrWord(76, 1);
    gColour.init(kColour, 0x1, 32, kW, kH);
    gDepth.init(kDepth, 0x100, 24, kW, kH);
    gScratch.init(kScratch, 0, 32, kW, kH);
    GLBuffer* list[] = {&gColour.buffer, &gDepth.buffer};
    N_SetBuffers(2, list);
    const uint32_t rect[2] = {0, (uint32_t(kH) << 16) | uint32_t(kW)};
    N_SetClipRects(1, rect);
    N_SetAttrWord(168, 1);
    const int32_t vp[4] = {0, 0, kW - 1, kH - 1};
    N_SetAttr(51, vp);
    setf(52, {0.0f, 1.0f});
    N_SetAttrWord(79, 0);
    N_SetAttrWord(46, 0);
    // Window pixels, y up, z in [-1, 1], folded with the fixed window matrix.
    constexpr float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    const float m[16] = {1.0f / kW, 0, 0, 0, 0, 1.0f / kH, 0, 0, 0, 0, -0.5f, 0.5f, 0, 0, 0, 1};
    _NSetSBStackAttr(ctx, 0 * 6 + 3, NDIRTY_MATRIX, kIdentity);
    _NSetSBStackAttr(ctx, 2 * 6 + 3, NDIRTY_MATRIX, m);
    _NSetSBStackAttr(ctx, 1 * 6 + 3, NDIRTY_MATRIX, kIdentity);
  }
  ~Stack() {
    N_DestroyContext(ctx);
    _NResetLibrary();
  }

  void pump() {
    NRecordingQueue& q = zebRecordingQueue();
    auto t0 = Clock::now();
    if (runBoard) hw.runWords(q.words, q.used);
    board += seconds(Clock::now() - t0);
    zebResetRecordingQueue();
    for (NUcodeBlock& b : ctx->blocks) b.itemCount = 255;
  }

  void state(int row) {
    const bool depth = row == TRI4 || row == TRI16 || row == QDEPTH;
    setw(123, {depth ? 2u : 1u});
    setw(124, {1});
    setw(125, {row == QBLEND ? 1u : 0u});
    setw(126, {4, 5});
    for (uint32_t id : {83u, 86u, 94u}) setw(id, {row == QFLAT ? 1u : 2u});
  }

  void clear() {
    setf(169, {0.1f, 0.2f, 0.3f, 0.0f});
    setf(171, {1.0f});
    N_Clear(0x1 | 0x100, 0, 0, kW, kH, 1, 0);
    pump();
  }

  // Draws the row; the queue goes to the board after every packet of primitives.
  void draw(int row) {
    constexpr uint32_t kPos4 = 1u << 4, kRGBA = 1u << 6;
    std::vector<uint32_t> w;
    auto put = [&](const Vtx& v) {
      for (float f : {v.x, v.y, v.z, 1.0f, v.r, v.g, v.b, v.a}) w.push_back(asWord(f));
    };
    auto send = [&] {
      auto t0 = Clock::now();
      N_ExecutePackets(w.data(), int(w.size()));
      core += seconds(Clock::now() - t0);
      pump();
    };
    if (isQuad(row)) {
      for (int rep = 0; rep < kQuadReps; ++rep) {
        Vtx v[4];
        quadVertices(row, rep, v);
        w = {68, kPos4 | kRGBA, 4};
        for (const Vtx& x : v) put(x);
        send();
      }
      return;
    }
    constexpr int kPerPacket = 150;  // keeps a packet's items inside the recording queue
    for (int t = 0; t < kTriangles; t += kPerPacket) {
      w = {67, kPos4 | kRGBA, 3 * kPerPacket};
      for (int k = 0; k < kPerPacket; ++k) {
        Vtx v[3];
        triangleVertices(row, t + k, v);
        for (const Vtx& x : v) put(x);
      }
      send();
    }
  }
};

struct Split {
  double total, core, board, pipeline;
};

Split measureOurs(int row) {
  Split s{};
  {
    Stack st;
    st.state(row);
    st.clear();
    st.core = st.board = 0;
    auto t0 = Clock::now();
    st.draw(row);
    s.total = seconds(Clock::now() - t0);
    s.core = st.core;
    s.board = st.board;
    if (zebRecordingQueue().flushes) std::fprintf(stderr, "render_bench: the recording queue flushed\n");
    for (const std::string& e : st.hw.errors()) std::fprintf(stderr, "render_bench: %s: board: %s\n", kRowNames[row], e.c_str());
    // The picture is drawn: the window's centre is no longer the clear colour.
    uint32_t centre = 0;
    st.hw.readRegion(kColour, kW / 2 + 3, kH / 2 + 3, 1, 1, &centre);
    if ((centre & 0xffffff) == 0x1a334c) std::fprintf(stderr, "render_bench: %s: nothing drawn at the centre\n", kRowNames[row]);
  }
  {
    // The vertex stages alone: a render function that writes nothing.
    Stack st;
    st.runBoard = false;
    zebInstallSelector(nullSelector);
    st.state(row);
    st.core = 0;
    st.draw(row);
    s.pipeline = st.core;
    zebInstallSelector(nullptr);
  }
  return s;
}

// ---- Mesa, in a child ----

int mesaChild() {
  OSMesaContext m = OSMesaCreateContextExt(OSMESA_RGBA, 24, 0, 0, nullptr);
  if (!m) return 1;
  std::vector<uint8_t> pixels(size_t(kW) * kH * 4);
  if (!OSMesaMakeCurrent(m, pixels.data(), GL_UNSIGNED_BYTE, kW, kH)) return 1;
  glViewport(0, 0, kW, kH);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  glOrtho(0, kW, 0, kH, -1, 1);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  glScalef(1, 1, -1);  // z as our stack takes it: larger is farther
  glDisable(GL_DITHER);
  for (int row = 0; row < ROWS; ++row) {
    const bool depth = row == TRI4 || row == TRI16 || row == QDEPTH;
    depth ? glEnable(GL_DEPTH_TEST) : glDisable(GL_DEPTH_TEST);
    glDepthFunc(GL_LESS);
    row == QBLEND ? glEnable(GL_BLEND) : glDisable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glShadeModel(row == QFLAT ? GL_FLAT : GL_SMOOTH);
    glClearColor(0.1f, 0.2f, 0.3f, 0);
    glClearDepth(1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glFinish();
    auto vertex = [](const Vtx& v) {
      glColor4f(v.r, v.g, v.b, v.a);
      glVertex3f(v.x, v.y, v.z);
    };
    auto t0 = Clock::now();
    if (isQuad(row)) {
      glBegin(GL_QUADS);
      for (int rep = 0; rep < kQuadReps; ++rep) {
        Vtx v[4];
        quadVertices(row, rep, v);
        for (const Vtx& x : v) vertex(x);
      }
      glEnd();
    } else {
      glBegin(GL_TRIANGLES);
      for (int t = 0; t < kTriangles; ++t) {
        Vtx v[3];
        triangleVertices(row, t, v);
        for (const Vtx& x : v) vertex(x);
      }
      glEnd();
    }
    glFinish();
    std::printf("%.6f\n", seconds(Clock::now() - t0));
  }
  OSMesaDestroyContext(m);
  return 0;
}

bool mesaTimes(const char* self, const char* env, double* out) {
  const std::string cmd = std::string(env) + " " + self + " --mesa-child";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return false;
  bool ok = true;
  for (int row = 0; row < ROWS; ++row)
    if (std::fscanf(p, "%lf", &out[row]) != 1) ok = false;
  return pclose(p) == 0 && ok;
}

double work(int row) { return isQuad(row) ? double(kQuadReps) * kW * kH : double(kTriangles); }
// Pixels a triangle row covers: half the leg squared per triangle.
double pixels(int row) {
  if (isQuad(row)) return work(row);
  const double leg = row == TRI4 ? 4 : 16;
  return kTriangles * leg * leg / 2;
}

double memsetBandwidth() {
  std::vector<uint32_t> frame(size_t(kW) * kH);
  std::memset(frame.data(), 1, frame.size() * 4);
  auto t0 = Clock::now();
  for (int rep = 0; rep < kQuadReps; ++rep) {
    std::memset(frame.data(), rep, frame.size() * 4);
    asm volatile("" : : "r"(frame.data()) : "memory");
  }
  return double(kQuadReps) * double(frame.size()) * 4 / seconds(Clock::now() - t0);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--mesa-child") == 0) return mesaChild();
  Split ours[ROWS];
  for (int row = 0; row < ROWS; ++row) ours[row] = measureOurs(row);
  struct Driver {
    const char* name;
    const char* env;
    double t[ROWS];
    bool ok;
  } mesa[3] = {{"softpipe", "GALLIUM_DRIVER=softpipe", {}, false},
               {"llvmpipe 1 thread", "GALLIUM_DRIVER=llvmpipe LP_NUM_THREADS=0", {}, false},
               {"llvmpipe all threads", "GALLIUM_DRIVER=llvmpipe", {}, false}};
  for (Driver& d : mesa) d.ok = mesaTimes(argv[0], d.env, d.t);

  const double bw = memsetBandwidth();
  std::printf("render_bench: %d x %d, %u hardware threads; memset %.2f GB/s (%.0f Mpix/s at 4 bytes)\n", kW, kH,
              std::thread::hardware_concurrency(), bw / 1e9, bw / 4e6);
  std::printf("%-26s %12s %12s %12s %12s %12s %9s\n", "row", "ours", "softpipe", "llvmpipe 1T", "llvmpipe all",
              "Mpix/s ours", "ours/all");
  for (int row = 0; row < ROWS; ++row) {
    const double scale = isQuad(row) ? 1e6 : 1e6;
    const char* unit = isQuad(row) ? "Mpix/s" : "Mtri/s";
    std::printf("%-26s %5.2f %s", kRowNames[row], work(row) / ours[row].total / scale, unit);
    for (const Driver& d : mesa)
      if (d.ok) std::printf(" %5.2f %s", work(row) / d.t[row] / scale, unit);
      else std::printf(" %12s", "n/a");
    std::printf(" %12.1f", pixels(row) / ours[row].total / 1e6);
    if (mesa[2].ok) std::printf(" %9.2f", mesa[2].t[row] / ours[row].total);
    std::printf("\n");
  }
  std::printf("\nwhere our time goes (ms): vertex stages | render functions + command writer | board executor\n");
  for (int row = 0; row < ROWS; ++row) {
    const Split& s = ours[row];
    const double render = s.core > s.pipeline ? s.core - s.pipeline : 0;
    std::printf("%-26s %9.1f | %9.1f | %9.1f   (total %.1f)%s\n", kRowNames[row], s.pipeline * 1e3, render * 1e3,
                s.board * 1e3, s.total * 1e3,
                mesa[2].ok && s.total > mesa[2].t[row]
                    ? (s.board > s.core ? "  misses: board executor" : "  misses: core")
                    : "");
  }
  return 0;
}
