// Board rendering throughput: the rendering core, its polygon selector and renderers and
// the emulated board's executor drawing (1) 100,000 smooth depth-tested triangles with
// 4- and 16-pixel legs and (2) full-window 1280 x 1024 quads, flat, smooth, depth-tested
// and blended, 20 times each, to idle. The same rows through Mesa's offscreen renderer in
// child processes: softpipe, llvmpipe on one thread (LP_NUM_THREADS=0), llvmpipe on all
// threads. Where the board's time goes: the core's vertex stages (render function that
// does nothing), the render functions and command writer, the board executor.
//
// Software rows, forced to the core's span path: full-window quads textured (NEAREST,
// MODULATE) and blended, textured triangles with 16-pixel legs (polygons through a render
// selector that answers the software path), 100,000 smooth points of size 3 (software by
// their state). Their time is split by timers around every stage procedure (the stage
// overrides), the span writers, the command queue's services, the read-back service and
// the board executor, in a second run; the first run, without timers, gives the rate.
//
// Texture-blend rows, on the board's texture pass (immediate and deferred, forced):
// 20 full-window quads in perspective (w from 1 to 2 bottom to top) and 100,000 textured
// triangles of 25 pixels, depth-tested, NEAREST, REPEAT, MODULATE; the same through Mesa
// in children. Their time is split by the board's runs in each phase (coordinate pass,
// colour pass), the read-backs, the write-back and the host shading between them.
#include <GL/gl.h>
#include <GL/osmesa.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <x86intrin.h>

#include "3d/shared/ninternal.h"
#include "3d/shared/stagetable.h"
#include "board/board.h"
#include "hw/qxpacket.h"
#include "hw/qxregs.h"
#include "boardfixture.h"

namespace {

constexpr int kW = 1280, kH = 1024;
constexpr int kTriangles = 100000;
constexpr int kQuadReps = 20;
constexpr int kPoints = 100000;
constexpr int kTexSize = 256;
constexpr uint32_t kColour = 0x0001, kDepth = 0x0002, kScratch = 0x4004, kTemp2 = 0x4006,
                   kTemp3 = 0x4007, kMarker = 0x4008;

double seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }
using Clock = std::chrono::steady_clock;

// The board rows, then the software rows (BOARD_ROWS on).
enum RowKind { TRI4, TRI16, QFLAT, QSMOOTH, QDEPTH, QBLEND, SW_TEXQUAD, SW_BLEND, SW_TEXTRI, SW_POINTS, ROWS };
constexpr int BOARD_ROWS = SW_TEXQUAD;
const char* const kRowNames[ROWS] = {"triangles, 4-pixel legs", "triangles, 16-pixel legs", "quads, flat",
                                     "quads, smooth",           "quads, depth-tested",       "quads, blended",
                                     "quads, textured",         "quads, blended",            "triangles 16, textured",
                                     "points, smooth, size 3"};
bool isQuad(int row) { return (row >= QFLAT && row <= QBLEND) || row == SW_TEXQUAD || row == SW_BLEND; }
bool isSoftware(int row) { return row >= BOARD_ROWS; }
bool isTextured(int row) { return row == SW_TEXQUAD || row == SW_TEXTRI; }
bool isPolygon(int row) { return row != SW_POINTS; }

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
  const float a = row == QBLEND || row == SW_BLEND ? 0.5f : 1.0f;
  out[0] = {0, 0, z, 1, 0, 0, a};
  out[1] = {float(kW), 0, z, 0, 1, 0, a};
  out[2] = {float(kW), float(kH), z, 0, 0, 1, a};
  out[3] = {0, float(kH), z, 1, 1, 1, a};
}

// Texture coordinates of a window position: a texel a pixel, the texture repeating.
float texS(const Vtx& v) { return v.x / kTexSize; }
float texT(const Vtx& v) { return v.y / kTexSize; }

// Points on a 4-pixel grid over the window, colour varying.
Vtx pointVertex(int p) {
  constexpr int perRow = (kW - 8) / 4;
  const float x = 4.5f + float(p % perRow) * 4;
  const float y = 4.5f + float((p / perRow) % ((kH - 8) / 4)) * 4;
  const float c = float(p % 13) / 13.0f;
  return {x, y, 0.0f, c, 1 - c, 0.5f, 1};
}

// An RGBA checkerboard of 8-texel squares, light and dark.
std::vector<uint8_t> texturePixels() {
  std::vector<uint8_t> t(size_t(kTexSize) * kTexSize * 4);
  for (int j = 0; j < kTexSize; ++j)
    for (int i = 0; i < kTexSize; ++i) {
      uint8_t* p = &t[(size_t(j) * kTexSize + size_t(i)) * 4];
      const bool light = ((i >> 3) ^ (j >> 3)) & 1;
      p[0] = light ? 250 : 60, p[1] = light ? 230 : 90, p[2] = light ? 200 : 120, p[3] = 255;
    }
  return t;
}

// ---- Our stack ----


PlaneBuffer gColour, gDepth, gScratch;

// Where the software rows' time goes: nested timers, each part's own time without what it
// calls that another part owns (a stage's successors, the writers a stage calls, the
// queue and the board under them).
enum Part { P_VERTEX, P_RASTER, P_SPAN, P_WRITERS, P_QUEUE, P_BOARD, P_READBACK, PARTS };
const char* const kPartNames[PARTS] = {"vertex", "rasteriser", "span", "writers", "queue", "board", "read-back"};
struct Frame {
  uint64_t start, inner;
};
struct Timers {
  bool on = false;
  uint64_t own[PARTS] = {};
  Frame stack[512];
  int depth = 0;
  uint64_t boardWords = 0, handOffs = 0, readBacks = 0, readPixels = 0;
  uint64_t readBackWhole = 0;  // cycles in the read-back service, the board's run included
};
Timers gTimers;

inline void enter() {
  if (gTimers.on && gTimers.depth < 512) gTimers.stack[gTimers.depth++] = {__rdtsc(), 0};
}
inline void leave(Part p) {
  if (!gTimers.on || gTimers.depth == 0) return;
  const Frame f = gTimers.stack[--gTimers.depth];
  const uint64_t spent = __rdtsc() - f.start;
  gTimers.own[p] += spent - f.inner;
  if (gTimers.depth) gTimers.stack[gTimers.depth - 1].inner += spent;
}

// Stage ids by part: the rasterisers and the per-rectangle stage, the span stages from
// texturing on; the rest work on vertices.
constexpr Part stagePart(int id) {
  if (id == 22 || id == 23 || id == 25 || id == 26 || id == 61 || id == 63) return P_RASTER;
  if (id == 36 || id >= 71) return P_SPAN;
  return P_VERTEX;
}

NStageProc gWriters[8];
template <int Slot>
void timedWriter(NContext* c, NPipeStage* node) {
  enter();
  gWriters[Slot](c, node);
  leave(P_WRITERS);
}
template <size_t... S>
constexpr std::array<NStageProc, 8> writerTable(std::index_sequence<S...>) {
  return {timedWriter<int(S)>...};
}
constexpr std::array<NStageProc, 8> kTimedWriters = writerTable(std::make_index_sequence<8>());

// Each stage id runs the procedure the stage table holds for it when called; the write
// stages see timed writers in place of the node's own for the call.
template <int Id>
void timedStage(NContext* c, NPipeStage* node) {
  enter();
  if constexpr (Id >= 95 && Id <= 98) {
    NStageProc saved[8];
    for (int k = 0; k < 8; ++k) {
      saved[k] = node->spanWriterProcs[k];
      if (saved[k] != kTimedWriters[k]) gWriters[k] = saved[k];
      node->spanWriterProcs[k] = kTimedWriters[k];
    }
    stageTable()[Id](c, node);
    for (int k = 0; k < 8; ++k) node->spanWriterProcs[k] = saved[k];
  } else {
    stageTable()[Id](c, node);
  }
  leave(stagePart(Id));
}
template <size_t... I>
void installTimedStages(std::index_sequence<I...>) {
  (zebInstallStage(int(I), timedStage<int(I)>), ...);
}

// The board runs the words the recording queue holds.
board::Board* gBoard = nullptr;
bool passTimersOn();
void passBoardRun(uint64_t cycles);
void runQueuedWords() {
  NRecordingQueue& q = zebRecordingQueue();
  enter();
  const uint64_t c0 = passTimersOn() ? __rdtsc() : 0;
  gBoard->runWords(q.words, q.used);
  if (passTimersOn()) passBoardRun(__rdtsc() - c0);
  leave(P_BOARD);
  gTimers.boardWords += q.used;
}

// The recording queue's services, timed, and handing its words to the board when a
// reservation would not fit (where the recording queue alone would drop them), as the
// display driver's queue hands a full half over.
NQueueServices gRecording;
bool mustHandOff(uint32_t bytes) {
  const NRecordingQueue& q = zebRecordingQueue();
  return 4 * q.used + bytes + qxhw::HANDOFF_WORDS * 4 >= sizeof q.words;
}
void handOff() {
  NRecordingQueue& q = zebRecordingQueue();
  if (q.used == 0) return;
  runQueuedWords();
  q.used = 0;
  q.used2D = 1;  // the next reservation opens a packet of its own
  ++gTimers.handOffs;
}
constexpr uint32_t kSlack = 708;  // the recording queue's room for a prologue
uint8_t* queueReserve(void* q, uint32_t tag, uint32_t unused) {
  enter();
  if (mustHandOff(3780)) handOff();
  uint8_t* p = gRecording.reserve(q, tag, unused);
  leave(P_QUEUE);
  return p;
}
uint32_t queueCommit(void* q, uint32_t tag, uint8_t* writePointer, uint32_t unused) {
  enter();
  uint32_t r = gRecording.commit(q, tag, writePointer, unused);
  leave(P_QUEUE);
  return r;
}
uint8_t* queueReserveBytes(void* q, uint32_t tag, uint32_t bytes, uint8_t** packet, uint32_t* count) {
  enter();
  if (mustHandOff(bytes + kSlack)) handOff();
  uint8_t* p = gRecording.reserveBytes(q, tag, bytes, packet, count);
  leave(P_QUEUE);
  return p;
}
uint8_t* queueReserveWith(void* q, uint32_t tag, uint32_t bytes, void* a1, void* a2, void* a3, uint32_t force,
                          NQueuePrologueFn prologue) {
  enter();
  if (mustHandOff(bytes + kSlack)) handOff();
  uint8_t* p = gRecording.reserveWith(q, tag, bytes, a1, a2, a3, force, prologue);
  leave(P_QUEUE);
  return p;
}
void queueFlushAndWait(void*, uint8_t* writePointer) {
  enter();
  NRecordingQueue& q = zebRecordingQueue();
  q.used = uint32_t(writePointer - reinterpret_cast<uint8_t*>(q.words)) / 4;
  handOff();
  ++q.drains;
  leave(P_QUEUE);
}
uint8_t* queueWritePointer(void* q) { return gRecording.writePointer(q); }

void installQueue(board::Board* hw) {
  gBoard = hw;
  gRecording = nQueueServices;
  nQueueServices = {gRecording.queue,    queueReserve,      queueCommit,      queueReserveBytes,
                    queueReserveWith,    queueFlushAndWait, queueWritePointer};
}

// The read-back service: the board runs what is queued, then its memory is read.
void timedGetImage(GLBuffer* buffer, uint32_t selector, int32_t x, int32_t y, int32_t width, int32_t height,
                   void* destination) {
  const uint64_t c0 = gTimers.on ? __rdtsc() : 0;
  enter();
  boardGetImage(buffer, selector, x, y, width, height, destination);
  leave(P_READBACK);
  if (gTimers.on) gTimers.readBackWhole += __rdtsc() - c0;
  ++gTimers.readBacks;
  gTimers.readPixels += uint64_t(width > 0 ? width : 0) * uint64_t(height > 0 ? height : 0);
}

uint64_t nullVertices = 0;
void nullRender(NContext*, NPipeStage* node) { nullVertices += node->pCommonPipeData->runVertexCount; }
NStageProc nullSelector(NContext*, NPipeStage* node, uint32_t) {
  node->pCommonPipeData->primPipe->renderStatus = 2;
  return nullRender;
}
// Polygons to the software path.
NStageProc softwareSelector(NContext*, NPipeStage* node, uint32_t) {
  node->pCommonPipeData->primPipe->renderStatus = -7;
  return nullptr;
}

// ---- The texture-blend pass ----

// Where a pass row's time goes: the board's runs inside a read-back (what the read waits
// for: the coordinate pass) and outside one, before the write-back (coordinate pass) or
// after it (colour pass); the read-backs and the write-back without the runs they wait
// for; from the end of the last read-back to the write-back, the host shading.
enum PassPart { PP_COORD, PP_READBACK, PP_SHADE, PP_WRITEBACK, PP_COLOUR, PASS_PARTS };
const char* const kPassPartNames[PASS_PARTS] = {"coord pass", "read-backs", "shading", "write-back",
                                                "colour pass"};
struct PassTimers {
  bool on = false;
  uint64_t part[PASS_PARTS] = {};
  bool colourPhase = false;
  int inService = 0;
  uint64_t serviceBoard = 0;  // board cycles inside the service being timed
  uint64_t readEnd = 0;       // when the last read-back ended
  uint64_t readBacks = 0, writeBacks = 0, readPixels = 0;
};
PassTimers gPass;
bool passTimersOn() { return gPass.on; }

void passBoardRun(uint64_t cycles) {
  if (!gPass.on) return;
  if (gPass.inService) gPass.serviceBoard += cycles;
  gPass.part[gPass.inService || !gPass.colourPhase ? PP_COORD : PP_COLOUR] += cycles;
}
template <typename F>
void passService(PassPart part, F f) {
  if (!gPass.on) return f();
  const uint64_t c0 = __rdtsc();
  ++gPass.inService;
  gPass.serviceBoard = 0;
  f();
  --gPass.inService;
  const uint64_t c1 = __rdtsc();
  gPass.part[part] += c1 - c0 - gPass.serviceBoard;
}
void passGetImage(GLBuffer* buffer, uint32_t selector, int32_t x, int32_t y, int32_t width, int32_t height,
                  void* destination) {
  gPass.colourPhase = false;
  passService(PP_READBACK, [&] { boardGetImage(buffer, selector, x, y, width, height, destination); });
  gPass.readEnd = __rdtsc();
  ++gPass.readBacks;
  gPass.readPixels += uint64_t(width > 0 ? width : 0) * uint64_t(height > 0 ? height : 0);
}
void passPutBitmap(GLBuffer* buffer, const int32_t* rectangle, const int32_t* point, void* bitmap) {
  gPass.colourPhase = false;
  passService(PP_READBACK, [&] { boardPutBitmap(buffer, rectangle, point, bitmap); });
  gPass.readEnd = __rdtsc();
}
void passPutImage(GLBuffer* buffer, uint32_t selector, int32_t x, int32_t y, int32_t width, int32_t height,
                  const void* source) {
  if (gPass.on && gPass.readEnd) gPass.part[PP_SHADE] += __rdtsc() - gPass.readEnd;
  gPass.readEnd = 0;
  passService(PP_WRITEBACK, [&] { boardPutImage(buffer, selector, x, y, width, height, source); });
  ++gPass.writeBacks;
  gPass.colourPhase = true;
}

enum PassRow { PASS_QUAD, PASS_TRI, PASS_ROWS };
const char* const kPassRowNames[PASS_ROWS] = {"quads, perspective", "triangles of 25 pixels"};
constexpr int kPassTriangles = 100000;
constexpr float kPassLeg = 7.0710678f;  // legs of a right triangle of 25 pixels

// The row's quads: w from 1 (bottom) to 2 (top) through a modelview whose w is 1 + y / (2 H).
struct PassVtx {
  float x, y, z, w;  // window position and the perspective weight
};
void passQuad(int rep, PassVtx* out) {
  const float z = 0.5f - float(rep) / kQuadReps;
  out[0] = {0, 0, z, 1};
  out[1] = {float(kW), 0, z, 1};
  out[2] = {float(kW), float(kH), z, 2};
  out[3] = {0, float(kH), z, 2};
}
void passTriangle(int t, PassVtx* out) {
  const int perRow = int(float(kW - 20) / (kPassLeg + 1));
  const float x = 4.3f + float(t % perRow) * (kPassLeg + 1);
  const float y = 4.2f + float((t / perRow) % int(float(kH - 20) / (kPassLeg + 1))) * (kPassLeg + 1);
  const float z = float(t % 17) / 17.0f - 0.5f;
  out[0] = {x, y, z, 1};
  out[1] = {x + kPassLeg, y, z, 1};
  out[2] = {x, y + kPassLeg, z, 1};
}
double passPixels(int row) {
  return row == PASS_QUAD ? double(kQuadReps) * kW * kH : double(kPassTriangles) * 25.0;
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
  std::vector<uint8_t> texels;
  NTexImage texture{};
  uint32_t clearPixel = 0;  // the window's colour after the clear

  // software: the command queue hands full halves to the board and read-backs see the
  // board's memory.
  // passMode: the texture pass, 1 immediate, 2 deferred (forced).
  explicit Stack(bool software = false, uint32_t passMode = 0) : hw(config()) {
    software = software || passMode;
    uint32_t* slots = hw.registers() + qxhw::REG_SLOT_BASE / 4;
    unsigned slot = 0;
    for (uint32_t region : {kColour, kDepth})
      for (unsigned ty = 0; ty < kH / 128; ++ty)
        for (unsigned tx = 0; tx < kW / 128; ++tx) slots[slot++] = (region & 0x7FFF) | tx << 15 | ty << 21;
    for (uint32_t region : {kScratch, kTemp2, kTemp3, kMarker}) slots[slot++] = region & 0x7FFF;
    for (; slot < 256; ++slot) slots[slot] = 0x7FFF;
    _NInitLibrary([](uint32_t n) { return std::malloc(n); }, [](void* p) { std::free(p); });
    if (software) {
      installBoardServices({kW, kH, kTemp2, kTemp3, kMarker, &gScratch.buffer, &hw,
                            [](void* self) { static_cast<Stack*>(self)->pump(); }, this});
      nHostServices.getImage = timedGetImage;
      installQueue(&hw);
      if (passMode) {
        nHostServices.getImage = passGetImage;
        nHostServices.putImage = passPutImage;
        nHostServices.putBitmap = passPutBitmap;
        nHostServices.getBackBufferWord = [](void*) -> uint32_t { return kColour; };
        nHostServices.getBoardInfo = [](void*) -> const uint32_t* {
          static const uint32_t info[5] = {0, 0, 0, 0, 0x4};
          return info;
        };
        nLib.texBlendForceRecording = passMode;
      }
    } else {
      installBoardServices({kW, kH, kTemp2, kTemp3, kMarker, &gScratch.buffer});
    }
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
    zebClearStageOverrides();
    if (gBoard == &hw) {
      gBoard = nullptr;
      nHostServices.getImage = nullptr;
      gBoardServices.board = nullptr;
    }
  }

  // Window pixels that are no longer the clear colour.
  size_t drawnPixels() {
    std::vector<uint32_t> frame(size_t(kW) * kH);
    hw.readRegion(kColour, 0, 0, kW, kH, frame.data());
    size_t n = 0;
    for (uint32_t p : frame) n += (p & 0xffffff) != clearPixel;
    return n;
  }

  void pump() {
    NRecordingQueue& q = zebRecordingQueue();
    auto t0 = Clock::now();
    if (runBoard) {
      if (gBoard == &hw) runQueuedWords();
      else hw.runWords(q.words, q.used);
    }
    board += seconds(Clock::now() - t0);
    zebResetRecordingQueue();
    for (NUcodeBlock& b : ctx->blocks) b.itemCount = 255;
  }

  void state(int row) {
    const bool depth = row == TRI4 || row == TRI16 || row == QDEPTH;
    setw(123, {depth ? 2u : 1u});
    setw(124, {1});
    setw(125, {row == QBLEND || row == SW_BLEND ? 1u : 0u});
    setw(126, {4, 5});
    for (uint32_t id : {83u, 86u, 94u}) setw(id, {row == QFLAT ? 1u : 2u});
    if (isTextured(row)) {
      // A 2-D RGBA level bound as the request layer binds it; NEAREST both ways, MODULATE.
      texels = texturePixels();
      texture = NTexImage{texels.data(), 1, kTexSize, kTexSize, 0, 8, 0, 0, 4, nullptr};
      setw(152, {1});
      setw(158, {0});
      setw(159, {0});
      setw(154, {0});
      setw(155, {0});
      setw(163, {0});
      if (N_BindAttrMap(&texture) != 0) std::fprintf(stderr, "render_bench: %s: texture not bound\n", kRowNames[row]);
    }
    if (row == SW_POINTS) {
      setw(99, {1});  // smooth
      setf(90, {3.0f});
    }
    if (isSoftware(row) && isPolygon(row)) zebInstallSelector(softwareSelector);
  }

  void clear() {
    setf(169, {0.1f, 0.2f, 0.3f, 0.0f});
    setf(171, {1.0f});
    N_Clear(0x1 | 0x100, 0, 0, kW, kH, 1, 0);
    pump();
    hw.readRegion(kColour, 0, 0, 1, 1, &clearPixel);
    clearPixel &= 0xffffff;
  }

  // Draws the row; the queue goes to the board after every packet of primitives.
  void draw(int row) {
    constexpr uint32_t kPos4 = 1u << 4, kRGBA = 1u << 6, kTex = 1u << 10;
    const bool tex = isTextured(row);
    const uint32_t mask = kPos4 | kRGBA | (tex ? kTex : 0);
    std::vector<uint32_t> w;
    auto put = [&](const Vtx& v) {
      for (float f : {v.x, v.y, v.z, 1.0f, v.r, v.g, v.b, v.a}) w.push_back(asWord(f));
      if (tex)
        for (float f : {texS(v), texT(v), 0.0f, 1.0f}) w.push_back(asWord(f));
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
        w = {68, mask, 4};
        for (const Vtx& x : v) put(x);
        send();
      }
      return;
    }
    if (row == SW_POINTS) {
      constexpr int kPerPacket = 500;
      for (int p = 0; p < kPoints; p += kPerPacket) {
        w = {63, mask, kPerPacket};
        for (int k = 0; k < kPerPacket; ++k) put(pointVertex(p + k));
        send();
      }
      return;
    }
    constexpr int kPerPacket = 150;  // keeps a packet's items inside the recording queue
    for (int t = 0; t < kTriangles; t += kPerPacket) {
      w = {67, mask, 3 * kPerPacket};
      for (int k = 0; k < kPerPacket; ++k) {
        Vtx v[3];
        triangleVertices(row, t + k, v);
        for (const Vtx& x : v) put(x);
      }
      send();
    }
  }
};

// The texture pass's state: depth test, a 2-D RGBA level, NEAREST, REPEAT, MODULATE.
void passState(Stack& st, std::vector<uint8_t>& texels, NTexImage& texture) {
  setw(123, {2});
  setw(124, {1});
  setw(125, {0});
  setw(126, {4, 5});
  for (uint32_t id : {83u, 86u, 94u}) setw(id, {2});
  texels = texturePixels();
  texture = NTexImage{texels.data(), 1, kTexSize, kTexSize, 0, 8, 0, 0, 4, nullptr};
  setw(152, {1});
  for (uint32_t id : {158u, 159u, 154u, 155u, 162u, 163u}) setw(id, {0});
  if (N_BindAttrMap(&texture) != 0) std::fprintf(stderr, "render_bench: pass: texture not bound\n");
  (void)st;
}

// Draws the pass row and resolves what is pending, as the swap does.
void drawPass(Stack& st, int row) {
  constexpr uint32_t kPos4 = 1u << 4, kRGBA = 1u << 6, kTex = 1u << 10;
  std::vector<uint32_t> w;
  auto put = [&](const PassVtx& v, float c) {
    // Window position times w, and the object y that the modelview's w takes it to.
    const float y = row == PASS_QUAD ? v.y * v.w : v.y;
    for (float f : {v.x * v.w, y, v.z, 1.0f, 1.0f, c, 1.0f - c, 1.0f}) w.push_back(asWord(f));
    for (float f : {v.x / kTexSize, v.y / kTexSize, 0.0f, 1.0f}) w.push_back(asWord(f));
  };
  auto send = [&] {
    auto t0 = Clock::now();
    N_ExecutePackets(w.data(), int(w.size()));
    st.core += seconds(Clock::now() - t0);
    st.pump();
  };
  if (row == PASS_QUAD) {
    const float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 1.0f / (2 * kH), 0, 1};
    _NSetSBStackAttr(st.ctx, 0 * 6 + 3, NDIRTY_MATRIX, m);
    for (int rep = 0; rep < kQuadReps; ++rep) {
      PassVtx v[4];
      passQuad(rep, v);
      w = {68, kPos4 | kRGBA | kTex, 4};
      for (const PassVtx& x : v) put(x, 0.8f);
      send();
    }
  } else {
    constexpr int kPerPacket = 150;
    for (int t = 0; t < kPassTriangles; t += kPerPacket) {
      w = {67, kPos4 | kRGBA | kTex, 3 * kPerPacket};
      for (int k = 0; k < kPerPacket; ++k) {
        PassVtx v[3];
        passTriangle(t + k, v);
        for (const PassVtx& x : v) put(x, float((t + k) % 11) / 11.0f);
      }
      send();
    }
  }
  auto t0 = Clock::now();
  _NFlushTexBlendBuffer();
  st.core += seconds(Clock::now() - t0);
  st.pump();
}

struct PassSplit {
  double total = 0;  // seconds, without timers
  double timed = 0;
  double part[PASS_PARTS] = {};
  size_t drawn = 0;
  uint64_t readBacks = 0, writeBacks = 0, readPixels = 0;
};

PassSplit measurePass(int row, uint32_t mode) {
  PassSplit s{};
  for (int timed = 0; timed < 2; ++timed) {
    Stack st(true, mode);
    std::vector<uint8_t> texels;
    NTexImage texture{};
    passState(st, texels, texture);
    st.clear();
    gPass = PassTimers{};
    gPass.on = timed != 0;
    const uint64_t c0 = __rdtsc();
    auto t0 = Clock::now();
    drawPass(st, row);
    const double t = seconds(Clock::now() - t0);
    const uint64_t cycles = __rdtsc() - c0;
    gPass.on = false;
    for (const std::string& e : st.hw.errors()) std::fprintf(stderr, "render_bench: %s: board: %s\n", kPassRowNames[row], e.c_str());
    if (!timed) {
      s.total = t;
      s.drawn = st.drawnPixels();
      continue;
    }
    s.timed = t;
    for (int p = 0; p < PASS_PARTS; ++p) s.part[p] = cycles ? t * double(gPass.part[p]) / double(cycles) : 0;
    s.readBacks = gPass.readBacks;
    s.writeBacks = gPass.writeBacks;
    s.readPixels = gPass.readPixels;
  }
  return s;
}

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
    // The picture is drawn: some of the window is no longer the clear colour.
    if (st.drawnPixels() == 0) std::fprintf(stderr, "render_bench: %s: nothing drawn\n", kRowNames[row]);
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

struct SoftSplit {
  double total = 0;      // seconds, without timers
  double timed = 0;      // seconds, with timers
  double part[PARTS] = {};
  size_t drawn = 0;      // pixels no longer the clear colour
  uint64_t boardWords = 0, handOffs = 0, readBacks = 0, readPixels = 0;
  double readBackWhole = 0;  // seconds in read-backs, the board's run of what they wait for included
};

SoftSplit measureSoftware(int row) {
  SoftSplit s{};
  {
    Stack st(true);
    st.state(row);
    st.clear();
    auto t0 = Clock::now();
    st.draw(row);
    s.total = seconds(Clock::now() - t0);
    if (zebRecordingQueue().flushes) std::fprintf(stderr, "render_bench: the recording queue flushed\n");
    for (const std::string& e : st.hw.errors()) std::fprintf(stderr, "render_bench: %s: board: %s\n", kRowNames[row], e.c_str());
    s.drawn = st.drawnPixels();
  }
  {
    Stack st(true);
    installTimedStages(std::make_index_sequence<kStageIds>());
    st.state(row);
    st.clear();
    gTimers = Timers{};
    gTimers.on = true;
    const uint64_t c0 = __rdtsc();
    auto t0 = Clock::now();
    st.draw(row);
    s.timed = seconds(Clock::now() - t0);
    const uint64_t cycles = __rdtsc() - c0;
    gTimers.on = false;
    for (int p = 0; p < PARTS; ++p) s.part[p] = cycles ? s.timed * double(gTimers.own[p]) / double(cycles) : 0;
    s.boardWords = gTimers.boardWords;
    s.handOffs = gTimers.handOffs;
    s.readBacks = gTimers.readBacks;
    s.readPixels = gTimers.readPixels;
    s.readBackWhole = cycles ? s.timed * double(gTimers.readBackWhole) / double(cycles) : 0;
  }
  return s;
}

// One span read-back of n fragments as a run, nothing queued before it: microseconds.
double spanReadBack(int n) {
  Stack st(true);
  st.state(SW_BLEND);
  st.clear();
  NSpan& span = st.ctx->pipes[0].common.span;
  constexpr int kReps = 2000;
  auto t0 = Clock::now();
  for (int r = 0; r < kReps; ++r) {
    span.length = n;
    span.pX[0] = (r * 7) % (kW - n + 1);
    span.pY[0] = r % kH;
    _NReadDestColor(st.ctx, &span, true);
  }
  return seconds(Clock::now() - t0) / kReps * 1e6;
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
  const std::vector<uint8_t> texels = texturePixels();
  glTexImage2D(GL_TEXTURE_2D, 0, 4, kTexSize, kTexSize, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
  glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
  glPointSize(3);
  for (int row = 0; row < ROWS; ++row) {
    const bool depth = row == TRI4 || row == TRI16 || row == QDEPTH;
    const bool tex = isTextured(row);
    depth ? glEnable(GL_DEPTH_TEST) : glDisable(GL_DEPTH_TEST);
    glDepthFunc(GL_LESS);
    row == QBLEND || row == SW_BLEND ? glEnable(GL_BLEND) : glDisable(GL_BLEND);
    tex ? glEnable(GL_TEXTURE_2D) : glDisable(GL_TEXTURE_2D);
    row == SW_POINTS ? glEnable(GL_POINT_SMOOTH) : glDisable(GL_POINT_SMOOTH);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glShadeModel(row == QFLAT ? GL_FLAT : GL_SMOOTH);
    glClearColor(0.1f, 0.2f, 0.3f, 0);
    glClearDepth(1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glFinish();
    auto vertex = [tex](const Vtx& v) {
      glColor4f(v.r, v.g, v.b, v.a);
      if (tex) glTexCoord2f(texS(v), texT(v));
      glVertex3f(v.x, v.y, v.z);
    };
    auto t0 = Clock::now();
    if (row == SW_POINTS) {
      glBegin(GL_POINTS);
      for (int p = 0; p < kPoints; ++p) vertex(pointVertex(p));
      glEnd();
    } else if (isQuad(row)) {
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

// The pass rows through Mesa: depth-tested, the same texture and vertices, perspective
// through the vertices' w.
int mesaPassChild() {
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
  glScalef(1, 1, -1);
  glDisable(GL_DITHER);
  const std::vector<uint8_t> texels = texturePixels();
  glTexImage2D(GL_TEXTURE_2D, 0, 4, kTexSize, kTexSize, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
  glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
  glEnable(GL_TEXTURE_2D);
  glEnable(GL_DEPTH_TEST);
  glDepthFunc(GL_LESS);
  auto vertex = [](const PassVtx& v, float c) {
    glColor4f(1, c, 1 - c, 1);
    glTexCoord2f(v.x / kTexSize, v.y / kTexSize);
    glVertex4f(v.x * v.w, v.y * v.w, v.z * v.w, v.w);
  };
  for (int row = 0; row < PASS_ROWS; ++row) {
    glClearColor(0.1f, 0.2f, 0.3f, 0);
    glClearDepth(1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glFinish();
    auto t0 = Clock::now();
    if (row == PASS_QUAD) {
      glBegin(GL_QUADS);
      for (int rep = 0; rep < kQuadReps; ++rep) {
        PassVtx v[4];
        passQuad(rep, v);
        for (const PassVtx& x : v) vertex(x, 0.8f);
      }
      glEnd();
    } else {
      glBegin(GL_TRIANGLES);
      for (int t = 0; t < kPassTriangles; ++t) {
        PassVtx v[3];
        passTriangle(t, v);
        for (const PassVtx& x : v) vertex(x, float(t % 11) / 11.0f);
      }
      glEnd();
    }
    glFinish();
    std::printf("%.6f\n", seconds(Clock::now() - t0));
  }
  OSMesaDestroyContext(m);
  return 0;
}

bool mesaPassTimes(const char* self, const char* env, double* out) {
  const std::string cmd = std::string(env) + " " + self + " --mesa-pass-child";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return false;
  bool ok = true;
  for (int row = 0; row < PASS_ROWS; ++row)
    if (std::fscanf(p, "%lf", &out[row]) != 1) ok = false;
  return pclose(p) == 0 && ok;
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
// Pixels a triangle row covers: half the leg squared per triangle; a point of size 3 the
// area of its disc.
constexpr double kPointPixels = 3.14159265358979 * 1.5 * 1.5;
double pixels(int row) {
  if (isQuad(row)) return work(row);
  if (row == SW_POINTS) return kPoints * kPointPixels;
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
  if (argc > 1 && std::strcmp(argv[1], "--mesa-pass-child") == 0) return mesaPassChild();
  Split ours[BOARD_ROWS];
  for (int row = 0; row < BOARD_ROWS; ++row) ours[row] = measureOurs(row);
  SoftSplit soft[ROWS];
  for (int row = BOARD_ROWS; row < ROWS; ++row) soft[row] = measureSoftware(row);
  constexpr int kReadSpans[] = {16, 128, 1280};
  double readBack[3];
  for (int i = 0; i < 3; ++i) readBack[i] = spanReadBack(kReadSpans[i]);
  struct Driver {
    const char* name;
    const char* env;
    double t[ROWS];
    bool ok;
  } mesa[3] = {{"softpipe", "GALLIUM_DRIVER=softpipe", {}, false},
               {"llvmpipe 1 thread", "GALLIUM_DRIVER=llvmpipe LP_NUM_THREADS=0", {}, false},
               {"llvmpipe all threads", "GALLIUM_DRIVER=llvmpipe", {}, false}};
  for (Driver& d : mesa) d.ok = mesaTimes(argv[0], d.env, d.t);
  PassSplit pass[PASS_ROWS][2];
  for (int row = 0; row < PASS_ROWS; ++row)
    for (uint32_t mode = 1; mode <= 2; ++mode) pass[row][mode - 1] = measurePass(row, mode);
  double passMesa[2][PASS_ROWS] = {};
  bool passMesaOk[2];
  for (int d = 0; d < 2; ++d) passMesaOk[d] = mesaPassTimes(argv[0], mesa[d].env, passMesa[d]);

  const double bw = memsetBandwidth();
  std::printf("render_bench: %d x %d, %u hardware threads; memset %.2f GB/s (%.0f Mpix/s at 4 bytes)\n", kW, kH,
              std::thread::hardware_concurrency(), bw / 1e9, bw / 4e6);
  std::printf("%-26s %12s %12s %12s %12s %12s %9s\n", "row", "ours", "softpipe", "llvmpipe 1T", "llvmpipe all",
              "Mpix/s ours", "ours/all");
  for (int row = 0; row < BOARD_ROWS; ++row) {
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
  for (int row = 0; row < BOARD_ROWS; ++row) {
    const Split& s = ours[row];
    const double render = s.core > s.pipeline ? s.core - s.pipeline : 0;
    std::printf("%-26s %9.1f | %9.1f | %9.1f   (total %.1f)%s\n", kRowNames[row], s.pipeline * 1e3, render * 1e3,
                s.board * 1e3, s.total * 1e3,
                mesa[2].ok && s.total > mesa[2].t[row]
                    ? (s.board > s.core ? "  misses: board executor" : "  misses: core")
                    : "");
  }

  // The software rows: Mpix/s against softpipe and llvmpipe on one thread.
  std::printf("\nsoftware path (forced), Mpix/s; target: ours/softpipe at least 1\n");
  std::printf("%-26s %10s %10s %12s %14s %14s\n", "row", "ours", "softpipe", "llvmpipe 1T", "ours/softpipe",
              "ours/llvmpipe");
  for (int row = BOARD_ROWS; row < ROWS; ++row) {
    const SoftSplit& s = soft[row];
    const double px = pixels(row);
    const bool drawn = s.drawn != 0;
    if (drawn) std::printf("%-26s %10.2f", kRowNames[row], px / s.total / 1e6);
    else std::printf("%-26s %10s", kRowNames[row], "-");
    for (int d = 0; d < 2; ++d)
      if (mesa[d].ok) std::printf(d ? " %12.2f" : " %10.2f", px / mesa[d].t[row] / 1e6);
      else std::printf(d ? " %12s" : " %10s", "n/a");
    for (int d = 0; d < 2; ++d)
      if (mesa[d].ok && drawn) std::printf(" %14.3f", mesa[d].t[row] / s.total);
      else std::printf(" %14s", drawn ? "n/a" : "-");
    if (!drawn) std::printf("  nothing drawn");
    else if (mesa[0].ok && s.total > mesa[0].t[row]) std::printf("  below softpipe");
    std::printf("\n");
  }
  std::printf("(points: %.2f pixels each, the disc of size 3)\n", kPointPixels);

  std::printf("\none span read-back (_NReadDestColor of a run after a flush: queue, board, memory, conversion)\n");
  for (int i = 0; i < 3; ++i)
    std::printf("  %4d fragments %8.2f us  (%.1f ns a fragment)\n", kReadSpans[i], readBack[i],
                readBack[i] * 1e3 / kReadSpans[i]);

  std::printf("\nwhere the software rows' time goes (ms, own time of each part in a timed run: vertex stages,"
              " rasterisers, span stages, span writers, command queue, board executor, read-back waits)\n");
  std::printf("%-26s", "row");
  for (const char* name : kPartNames) std::printf(" %10s", name);
  std::printf(" %10s %10s %10s\n", "other", "timed", "untimed");
  for (int row = BOARD_ROWS; row < ROWS; ++row) {
    const SoftSplit& s = soft[row];
    double sum = 0;
    std::printf("%-26s", kRowNames[row]);
    for (double p : s.part) {
      std::printf(" %10.1f", p * 1e3);
      sum += p;
    }
    std::printf(" %10.1f %10.1f %10.1f\n", (s.timed - sum) * 1e3, s.timed * 1e3, s.total * 1e3);
  }
  std::printf("other: packet parsing, validation and the bench's own loop; the timers add their cost to the"
              " timed run\n");
  for (int row = BOARD_ROWS; row < ROWS; ++row) {
    const SoftSplit& s = soft[row];
    std::printf("%-26s %.2f queue words a pixel, %llu hand-offs, %llu read-backs of %.1f pixels each",
                kRowNames[row], double(s.boardWords) / pixels(row), (unsigned long long)s.handOffs,
                (unsigned long long)s.readBacks, s.readBacks ? double(s.readPixels) / double(s.readBacks) : 0.0);
    if (s.readBacks)
      std::printf(": %.1f ms with the board's runs they wait for (%.0f%% of the row), %.2f us each",
                  s.readBackWhole * 1e3, s.timed > 0 ? 100 * s.readBackWhole / s.timed : 0.0,
                  s.readBackWhole * 1e6 / double(s.readBacks));
    std::printf("\n");
  }

  // The texture-blend pass: Mpix/s against softpipe, llvmpipe on one thread and the
  // software path's textured rows (full-window quads without perspective; triangles of
  // 16-pixel legs).
  std::printf("\ntexture-blend pass, Mpix/s; target: deferred at least softpipe's rate and faster than the"
              " software path\n");
  std::printf("%-34s %9s %9s %11s %9s %10s %10s %10s\n", "row", "ours", "softpipe", "llvmpipe 1T", "software",
              "/softpipe", "/llvmpipe", "/software");
  const int softRow[PASS_ROWS] = {SW_TEXQUAD, SW_TEXTRI};
  for (int row = 0; row < PASS_ROWS; ++row)
    for (int mode = 0; mode < 2; ++mode) {
      const PassSplit& s = pass[row][mode];
      const double px = passPixels(row), ours = px / s.total / 1e6;
      const double sw = soft[softRow[row]].drawn ? pixels(softRow[row]) / soft[softRow[row]].total / 1e6 : 0;
      char name[64];
      std::snprintf(name, sizeof name, "%s, %s", kPassRowNames[row], mode ? "deferred" : "immediate");
      std::printf("%-34s %9.2f", name, s.drawn ? ours : 0.0);
      for (int d = 0; d < 2; ++d)
        if (passMesaOk[d]) std::printf(d ? " %11.2f" : " %9.2f", px / passMesa[d][row] / 1e6);
        else std::printf(d ? " %11s" : " %9s", "n/a");
      std::printf(" %9.2f", sw);
      for (int d = 0; d < 2; ++d)
        if (passMesaOk[d]) std::printf(" %10.3f", passMesa[d][row] / s.total);
        else std::printf(" %10s", "n/a");
      if (sw > 0) std::printf(" %10.3f", ours / sw);
      else std::printf(" %10s", "n/a");
      if (!s.drawn) std::printf("  nothing drawn");
      else if (mode == 1 && passMesaOk[0] && s.total > passMesa[0][row]) std::printf("  below softpipe");
      if (mode == 1 && sw > 0 && ours <= sw) std::printf("  not faster than software");
      std::printf("\n");
    }
  std::printf("\nwhere the pass rows' time goes (ms, a timed run): the board's coordinate pass (the runs the"
              " read-backs wait for, and those before the write-back), read-backs (coverage and coordinates),"
              " host shading, write-back, the board's colour pass; other: the core's vertex stages and emitters\n");
  std::printf("%-34s", "row");
  for (const char* name : kPassPartNames) std::printf(" %11s", name);
  std::printf(" %11s %10s %10s %s\n", "other", "timed", "untimed", "read-backs");
  for (int row = 0; row < PASS_ROWS; ++row)
    for (int mode = 0; mode < 2; ++mode) {
      const PassSplit& s = pass[row][mode];
      char name[64];
      std::snprintf(name, sizeof name, "%s, %s", kPassRowNames[row], mode ? "deferred" : "immediate");
      std::printf("%-34s", name);
      double sum = 0;
      for (double p : s.part) {
        std::printf(" %11.1f", p * 1e3);
        sum += p;
      }
      std::printf(" %11.1f %10.1f %10.1f %llu of %.0f pixels, %llu write-backs\n", (s.timed - sum) * 1e3,
                  s.timed * 1e3, s.total * 1e3, (unsigned long long)s.readBacks,
                  s.readBacks ? double(s.readPixels) / double(s.readBacks) : 0.0,
                  (unsigned long long)s.writeBacks);
    }
  std::printf("immediate: a packet's read-backs wait for its coordinate pass; the pump after it runs its colour"
              " pass\n");
  return 0;
}
