// The texture-blend pass through the core's pipeline onto the emulated board, with host
// transfers over board memory: its pixels against software texturing, immediate against
// deferred, and when the deferred work is resolved.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "3d/shared/ninternal.h"
#include "board/board.h"
#include "../../../../../../../tools/boardfixture.h"
#include "hw/qxregs.h"
#include "system/qxl/qxtexblend.h"

namespace {

using namespace qxhw;

constexpr int kW = 256, kH = 128;
// Front and back colour, depth, stencil, scratch, stipple, temporaries and the marker.
constexpr uint32_t kFront = 0x0001, kBack = 0x0009, kDepth = 0x0002, kStencil = 0x8003, kScratch = 0x0004,
                   kStipple = 0x0005, kTemp2 = 0x4006, kTemp3 = 0x4007, kMarker = 0x0008;

struct V {
  float x, y, z;
  float s, t;
  float r = 1, g = 1, b = 1, a = 1;
  float w = 1;
};
struct Prim {
  uint32_t opcode;
  std::vector<V> v;
};

struct Scene {
  const char* name;
  uint32_t minFilter = 0, magFilter = 0;  // 0 NEAREST, 1 LINEAR
  uint32_t wrap = 1;                      // 0 REPEAT, 1 CLAMP
  uint32_t env = 0;                       // 0 MODULATE, 1 DECAL
  bool blend = false;
  bool depth = false;
  bool back = true;  // draw to the back buffer, else the front
  uint32_t components = 4;
  int32_t originX = 0;  // the window's left column on the screen
  float perspective = 0;  // k of a modelview whose w is 1 + k z
  std::vector<Prim> prims;
};

// Texture of 8 x 8 texels in 2 x 2 blocks of four colours, alpha varying by row.
std::vector<uint8_t> blocks() {
  std::vector<uint8_t> t;
  const uint8_t colours[4][3] = {{250, 20, 20}, {20, 250, 20}, {20, 20, 250}, {240, 240, 240}};
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      const uint8_t* c = colours[((y / 2) & 1) * 2 + ((x / 2) & 1)];
      t.insert(t.end(), {c[0], c[1], c[2], uint8_t(64 + 24 * y)});
    }
  return t;
}

// Recording blocks the allocator still gives (-1: all).
int gBlocksLeft = -1;
void* allocate(uint32_t n) {
  if (n == kTexBlendBlockBytes && gBlocksLeft >= 0) {
    if (gBlocksLeft == 0) return nullptr;
    --gBlocksLeft;
  }
  return std::malloc(n);
}

struct Counters {
  int coverage = 0, reads = 0, writes = 0, copies = 0;
};

class Harness {
 public:
  board::Board hw;
  NContext* ctx = nullptr;
  Counters count;
  NTexImage level{};
  std::vector<uint8_t> texels = blocks();

  Harness() {
    uint32_t* slots = hw.registers() + REG_SLOT_BASE / 4;
    unsigned slot = 0;
    for (uint32_t region : {kFront, kBack, kDepth, kStencil, kScratch, kStipple, kMarker})
      for (unsigned ty = 0; ty < (kH + 127) / 128; ++ty)
        for (unsigned tx = 0; tx < (kW + 127) / 128; ++tx)
          slots[slot++] = (region & 0x7FFF) | tx << 15 | ty << 21;
    slots[slot++] = kTemp2;
    slots[slot++] = kTemp3;
    for (; slot < 256; ++slot) slots[slot] = 0x7FFF;
    self() = this;
    zebSetRecordingHandOver(
        [](void* h, const uint32_t* words, uint32_t n) { static_cast<Harness*>(h)->hw.runWords(words, n); }, this);
  }
  ~Harness() {
    if (ctx) N_DestroyContext(ctx);
    ctx = nullptr;
    _NResetLibrary();
    zebSetRecordingHandOver(nullptr, nullptr);
    // The builders' record of built lists is by node: leave none of these contexts' nodes.
    zebForgetStageLists();
    self() = nullptr;
  }
  static Harness*& self() {
    static Harness* h = nullptr;
    return h;
  }

  void pump() {
    NRecordingQueue& q = zebRecordingQueue();
    hw.runWords(q.words, q.used);
    zebResetRecordingQueue();
    zebRecordingQueue().used2D = 1;
    if (ctx)
      for (NUcodeBlock& b : ctx->blocks) b.itemCount = 255;
    hw.waitIdle();
  }
  static uint32_t planeOf(GLBuffer* b, uint32_t selector) { return selector & 0xc ? kBack : b->device->planeWord; }

  void services() {
    installBoardServices({kW, kH, kTemp2, kTemp3, kMarker, &scratch.buffer, &hw, nullptr, nullptr});
    nHostServices.getBoardInfo = [](void*) -> const uint32_t* {
      static const uint32_t info[5] = {0, 0, 0, 0, 0x4};
      return info;
    };
    nHostServices.getBackBufferWord = [](void*) -> uint32_t { return kBack; };
    nHostServices.getImage = [](GLBuffer* b, uint32_t sel, int32_t x, int32_t y, int32_t w, int32_t h, void* out) {
      Harness& H = *self();
      H.pump();
      ++H.count.reads;
      auto* p = static_cast<uint32_t*>(out);
      for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c) p[r * w + c] = H.hw.readPixel(planeOf(b, sel), x + c, y + r);
    };
    nHostServices.putImage = [](GLBuffer* b, uint32_t sel, int32_t x, int32_t y, int32_t w, int32_t h,
                                const void* in) {
      Harness& H = *self();
      H.pump();
      ++H.count.writes;
      auto* p = static_cast<const uint32_t*>(in);
      for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c) H.hw.writePixel(planeOf(b, sel), x + c, y + r, p[r * w + c]);
    };
    nHostServices.putBitmap = [](GLBuffer*, const int32_t* rect, const int32_t* at, void* bits) {
      Harness& H = *self();
      H.pump();
      ++H.count.coverage;
      const int32_t w = rect[2] - rect[0], h = rect[3] - rect[1], pitch = 4 * ((w + 31) / 32);
      auto* out = static_cast<uint8_t*>(bits);
      std::memset(out, 0, size_t(pitch) * size_t(h));
      for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c) {
          const int x = at[0] + rect[0] + c, y = at[1] + rect[1] + r;
          if (x >= kW || y >= kH) continue;
          if (!(H.hw.readPixel(kMarker, x, y) & 1)) out[r * pitch + c / 8] |= uint8_t(0x80 >> (c & 7));
        }
    };
    nHostServices.copyBuffer = [](GLBuffer* b, uint32_t from, uint32_t to, int32_t x, int32_t y, int32_t w,
                                  int32_t h, int32_t sx, int32_t sy) {
      Harness& H = *self();
      H.pump();
      ++H.count.copies;
      for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c)
          H.hw.writePixel(planeOf(b, to), x + c, y + r, H.hw.readPixel(planeOf(b, from), sx + c, sy + r));
    };
  }

  void start(bool pass, int32_t originX = 0) {
    if (ctx) N_DestroyContext(ctx);
    _NResetLibrary();
    zebResetRecordingQueue();
    _NInitLibrary(allocate, [](void* p) { std::free(p); });
    services();
    nLib.texBlendPass = pass ? 1 : 0;
    ctx = N_CreateContext();
    N_MakeCurrent(ctx);
    N_SetAttrWord(76, 1);
    N_SetAttrWord(58, 1);
    front.init(kFront, 0x1, 32, kW, kH);
    back.init(kBack, 0x4, 32, kW, kH);
    depth.init(kDepth, 0x100, 24, kW, kH);
    stencil.init(kStencil, 0x200, 4, kW, kH);
    scratch.init(kScratch, 0, 32, kW, kH);
    stipple.init(kStipple, 0, 32, kW, kH);
    for (PlaneBuffer* b : {&front, &back, &depth, &stencil}) b->buffer.xOrigin = originX;
    GLBuffer* list[] = {&front.buffer, &back.buffer, &depth.buffer, &stencil.buffer};
    N_SetBuffers(4, list);
    ctx->d.scratchBuffer = &stipple.buffer;
    // The window's visible part: the columns on the screen.
    const uint32_t rect[2] = {uint32_t(std::max(-originX, 0)), (uint32_t(kH) << 16) | uint32_t(kW)};
    N_SetClipRects(1, rect);
    const int32_t vp[4] = {0, 0, kW - 1, kH - 1};
    N_SetAttr(51, vp);
    setf(52, {0.0f, 1.0f});
    N_SetAttrWord(79, 0);
    N_SetAttrWord(46, 0);
    for (uint32_t shade : {83u, 86u, 94u}) N_SetAttrWord(shade, 2);
    // Object x, y in window pixels (y up), z in [-1, 1]: the orthographic projection
    // followed by the core's clip-to-viewport fix.
    const float fix[16] = {0.5f, 0, 0, 0.5f, 0, 0.5f, 0, 0.5f, 0, 0, -0.5f, 0.5f, 0, 0, 0, 1};
    const float ortho[16] = {2.0f / kW, 0, 0, -1, 0, 2.0f / kH, 0, -1, 0, 0, 1, 0, 0, 0, 0, 1};
    float window[16];
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 4; ++j) {
        double sum = 0;
        for (int k = 0; k < 4; ++k) sum += double(fix[4 * i + k]) * double(ortho[4 * k + j]);
        window[4 * i + j] = float(sum);
      }
    const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    _NSetSBStackAttr(ctx, 0 * 6 + 3, NDIRTY_MATRIX, identity);
    _NSetSBStackAttr(ctx, 2 * 6 + 3, NDIRTY_MATRIX, window);
    _NSetSBStackAttr(ctx, 1 * 6 + 3, NDIRTY_MATRIX, identity);
  }

  // Both colour buffers, depth and stencil cleared.
  void clear() {
    N_SetAttrWord(168, 5);
    setf(169, {32.0f / 255, 64.0f / 255, 96.0f / 255, 0.0f});
    setf(171, {1.0f});
    N_SetAttrWord(172, 0);
    N_SetAttrWord(168, 5);
    N_Clear(0x1 | 0x4 | 0x100 | 0x200, 0, 0, kW, kH, 1, 0);
    pump();
  }

  void state(const Scene& s) {
    setw(168, {s.back ? 4u : 1u});
    setw(123, {s.depth ? 2u : 1u});
    setw(124, {1});
    setw(125, {s.blend ? 1u : 0u});
    setw(126, {4, 5});
    setw(152, {1});
    setw(158, {s.minFilter});
    setw(159, {s.magFilter});
    setw(154, {s.wrap});
    setw(155, {s.wrap});
    setw(162, {s.env});
    setw(163, {s.env});
  }

  void bind(uint32_t components = 4) {
    _NValidate(ctx, ctx->d.dirty);
    level = NTexImage{texels.data(), 1, 8, 8, 0, 8, 0, 0, components, nullptr};
    N_BindAttrMap(&level);
  }

  void prim(const Prim& p) {
    std::vector<uint32_t> w = {p.opcode, (1u << 4) | (1u << 6) | (1u << 10), uint32_t(p.v.size())};
    auto f = [&](float x) { w.push_back(asWord(x)); };
    for (const V& v : p.v) {
      f(v.x * v.w), f(v.y * v.w), f(v.z * v.w), f(v.w);
      f(v.r), f(v.g), f(v.b), f(v.a);
      f(v.s), f(v.t), f(0.0f), f(1.0f);
    }
    N_ExecutePackets(w.data(), int(w.size()));
    pump();
  }

  void draw(const Scene& s, bool pass, uint32_t force = 0) {
    start(pass, s.originX);
    if (s.perspective != 0) {
      const float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, s.perspective, 1};
      _NSetSBStackAttr(ctx, 0 * 6 + 3, NDIRTY_MATRIX, m);
    }
    nLib.texBlendForceRecording = force;
    clear();
    state(s);
    bind(s.components);
    for (const Prim& p : s.prims) prim(p);
    _NFlushTexBlendBuffer();
    pump();
  }

  std::vector<uint32_t> plane(uint32_t word) {
    std::vector<uint32_t> out(size_t(kW) * kH);
    hw.readRegion(word, 0, 0, kW, kH, out.data());
    for (uint32_t& c : out) c &= 0xffffff;
    return out;
  }

  PlaneBuffer front, back, depth, stencil, scratch, stipple;
};

// Pixels that differ by more than tol in a channel.
int differing(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b, int tol, std::string* where) {
  int n = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    bool off = false;
    for (int sh = 0; sh < 24; sh += 8) off |= std::abs(int((a[i] >> sh) & 0xff) - int((b[i] >> sh) & 0xff)) > tol;
    if (!off) continue;
    if (n < 4 && where)
      *where += " (" + std::to_string(i % kW) + "," + std::to_string(i / kW) + ") " + std::to_string(a[i]) +
                "/" + std::to_string(b[i]);
    ++n;
  }
  return n;
}

void dump(const std::string& name, const std::vector<uint32_t>& p) {
  const char* dir = std::getenv("QX_TEXBLEND_DUMP");
  if (!dir) return;
  std::string path = std::string(dir) + "/" + name + ".ppm";
  for (char& ch : path)
    if (ch == ' ' || ch == ',') ch = '_';
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return;
  std::fprintf(f, "P6\n%d %d\n255\n", kW, kH);
  for (uint32_t c : p) {
    const uint8_t rgb[3] = {uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c)};
    std::fwrite(rgb, 1, 3, f);
  }
  std::fclose(f);
}

V at(float x, float y, float s, float t, float z = 0.0f) { return V{x, y, z, s, t}; }

std::vector<Scene> scenes() {
  std::vector<Scene> r;
  const Prim quad{68, {at(20.3f, 10.2f, 0, 0), at(120.6f, 12.4f, 1, 0), at(110.2f, 100.7f, 1, 1),
                       at(24.1f, 96.3f, 0, 1)}};
  Prim shaded{67, {at(130.3f, 10.2f, 0, 0), at(240.6f, 20.4f, 1, 0), at(150.2f, 115.7f, 0.5f, 1)}};
  shaded.v[0].r = 0.5f, shaded.v[1].g = 0.25f, shaded.v[2].b = 0.0f;
  {
    Scene s;
    s.name = "nearest modulate clamp";
    s.prims = {quad, shaded};
    r.push_back(s);
  }
  {
    Scene s;
    s.name = "linear decal repeat";
    s.minFilter = s.magFilter = 1;
    s.env = 1;
    s.wrap = 0;
    s.components = 3;
    Prim tiled{70, {at(10.5f, 20.5f, -1.5f, -0.5f), at(14.5f, 110.5f, -1.5f, 2.5f), at(240.5f, 8.5f, 3.0f, -0.5f),
                    at(230.5f, 120.5f, 3.0f, 2.5f)}};
    s.prims = {tiled};
    r.push_back(s);
  }
  {
    Scene s;
    s.name = "overlapping triangles with depth";
    s.depth = true;
    Prim a{69, {at(20.5f, 20.5f, 0, 0, 0.5f), at(200.5f, 30.5f, 1, 0, 0.5f), at(180.5f, 110.5f, 1, 1, 0.5f),
                at(30.5f, 100.5f, 0, 1, 0.5f)}};
    Prim b{67, {at(60.5f, 5.5f, 0, 0, 0.9f), at(250.5f, 60.5f, 1, 0.5f, -0.9f), at(90.5f, 125.5f, 0, 1, 0.0f)}};
    s.prims = {a, b};
    r.push_back(s);
  }
  {
    Scene s;
    s.name = "blended, front target";
    s.blend = true;
    s.back = false;
    s.prims = {quad, shaded};
    r.push_back(s);
  }
  {
    // A window partly off the screen: corners left of column 0 keep their sign.
    Scene s;
    s.name = "quad crossing the left edge";
    s.originX = -64;
    s.prims = {Prim{68, {at(4.3f, 10.2f, 0, 0), at(154.6f, 22.4f, 1, 0), at(134.2f, 110.7f, 1, 1),
                         at(24.1f, 96.3f, 0, 1)}}};
    r.push_back(s);
  }
  {
    Scene s;
    s.name = "blended, back target";
    s.blend = true;
    s.prims = {shaded};
    r.push_back(s);
  }
  {
    // One list of two quads, the second over the first: it blends over the first's result.
    Scene s;
    s.name = "blended quads overlapping in one list";
    s.blend = true;
    s.prims = {Prim{68, {at(20.3f, 10.2f, 0, 0), at(120.6f, 12.4f, 1, 0), at(110.2f, 100.7f, 1, 1),
                         at(24.1f, 96.3f, 0, 1), at(70.3f, 40.2f, 0, 0), at(170.6f, 42.4f, 1, 0),
                         at(160.2f, 120.7f, 1, 1), at(74.1f, 116.3f, 0, 1)}}};
    r.push_back(s);
  }
  {
    Scene s;
    s.name = "nearest modulate, front target";
    s.back = false;
    s.prims = {quad};
    r.push_back(s);
  }
  return r;
}

// The scene drawn in a harness of its own (the library is started afresh for each):
// the target's pixels, and what the host transfers did.
std::vector<uint32_t> render(const Scene& s, bool pass, uint32_t force, Counters* counted = nullptr) {
  Harness h;
  h.draw(s, pass, force);
  for (const std::string& m : h.hw.errors()) ADD_FAILURE() << "board: " << m;
  for (const std::string& m : h.hw.unparsed()) ADD_FAILURE() << "board unparsed: " << m;
  if (counted) *counted = h.count;
  return h.plane(s.back ? kBack : kFront);
}

// Only pixels at texel and polygon edges (the coordinates are 8-bit, the board's edge
// rule is not the software rasteriser's) differ from software texturing by more than
// the rounding: under 2% of the window.
TEST(TexBlendPass, DrawsAsSoftwareTexturingAndDeferredAsImmediate) {
  for (const Scene& s : scenes()) {
    SCOPED_TRACE(s.name);
    const auto reference = render(s, false, 0);
    Counters immediate;
    const auto drawn = render(s, true, 1, &immediate);
    EXPECT_GT(immediate.coverage, 0);
    std::string where;
    // LINEAR between texels steps with the 8-bit coordinates.
    const int off = differing(drawn, reference, s.magFilter ? 40 : 12, &where);
    dump(std::string(s.name) + " software", reference);
    dump(std::string(s.name) + " pass", drawn);
    EXPECT_LT(off, kW * kH / 50) << where;
    if (!s.back || s.blend) continue;
    Counters deferred;
    const auto later = render(s, true, 2, &deferred);
    EXPECT_EQ(deferred.coverage, 1);
    where.clear();
    EXPECT_EQ(differing(later, drawn, 0, &where), 0) << where;
  }
}

// A face in perspective repeated many times, drawn with the depth test: the coordinate
// pass cuts it where a piece leaves its repeat, and the colour pass must meet the depth
// of those pieces, or the raw texels stay. Under a colour of (0.5, 0.75, 0.25) no pixel
// the face covers is brighter than the texture's brightest texel under it.
TEST(TexBlendPass, ColourPassMeetsTheDepthOfCutPieces) {
  Scene s;
  s.name = "shaded repeats with depth";
  s.depth = true;
  s.wrap = 0;
  s.perspective = 1.0f;
  Prim tiled{67, {at(30.5f, 10.5f, 0, 0, 0.9f), at(110.5f, 15.5f, 12, 0, -0.5f), at(60.5f, 120.5f, 0, 10, 0)}};
  for (V& v : tiled.v) v.r = 0.5f, v.g = 0.75f, v.b = 0.25f;
  s.prims = {tiled};
  for (uint32_t force : {1u, 2u}) {
    SCOPED_TRACE(force == 1 ? "immediate" : "deferred");
    const auto drawn = render(s, true, force);
    int raw = 0, covered = 0;
    for (uint32_t c : drawn) {
      if (c == 0x204060) continue;
      ++covered;
      raw += ((c >> 16) & 0xff) > 126 || ((c >> 8) & 0xff) > 189 || (c & 0xff) > 63;
    }
    EXPECT_GT(covered, 0);
    EXPECT_EQ(raw, 0) << "of " << covered << " pixels";
  }
}

// Many small triangles: more recording blocks than a lowered limit, or than the
// allocator gives.
Scene manyTriangles() {
  Scene s;
  s.name = "many triangles";
  s.depth = true;
  Prim p{67, {}};
  for (int i = 0; i < 170; ++i) {
    const float x = 4.0f + float(i % 17) * 14.5f, y = 4.0f + float(i / 17) * 12.0f;
    p.v.push_back(at(x, y, 0, 0));
    p.v.push_back(at(x + 12.0f, y + 1.0f, 1, 0));
    p.v.push_back(at(x + 3.0f, y + 10.0f, 0.5f, 1));
  }
  // Each copy nearer than the one before.
  for (int k = 0; k < 4; ++k) {
    s.prims.push_back(p);
    for (V& v : s.prims.back().v) v.z = 0.5f - 0.3f * float(k);
  }
  for (V& v : s.prims[1].v) v.r = 0.5f;
  for (V& v : s.prims[2].v) v.g = 0.25f;
  return s;
}

// Recording past the last block draws what is pending first: no colour pass is lost;
// an allocator that runs out of blocks at any point leaves the same pixels.
TEST(TexBlendPass, RecordingPastTheBlocksKeepsEveryColourPass) {
  const Scene s = manyTriangles();
  const auto expected = render(s, true, 1);
  for (uint32_t limit : {1u, 2u}) {
    SCOPED_TRACE(limit);
    Harness h;
    h.start(true);
    nLib.texBlendBlockLimit = limit;
    nLib.texBlendForceRecording = 2;
    h.clear();
    h.state(s);
    h.bind();
    for (const Prim& p : s.prims) h.prim(p);
    _NFlushTexBlendBuffer();
    h.pump();
    EXPECT_GT(h.count.coverage, 1);
    std::string where;
    EXPECT_EQ(differing(h.plane(kBack), expected, 0, &where), 0) << where;
  }
  for (int blocks : {0, 1, 2}) {
    SCOPED_TRACE(blocks);
    gBlocksLeft = blocks;
    const auto drawn = render(s, true, 2);
    gBlocksLeft = -1;
    std::string where;
    EXPECT_EQ(differing(drawn, expected, 0, &where), 0) << where;
  }
}

// Deferred work is read back, shaded and written back once, by each of the operations
// that resolve it, and by nothing else.
TEST(TexBlendPass, EachFlushTriggerResolvesOnce) {
  Scene s;
  s.name = "two triangles";
  s.depth = true;
  s.prims = {Prim{67, {at(20.5f, 20.5f, 0, 0), at(100.5f, 30.5f, 1, 0), at(40.5f, 90.5f, 0, 1)}},
             Prim{67, {at(120.5f, 20.5f, 0, 0), at(200.5f, 40.5f, 1, 0), at(150.5f, 110.5f, 1, 1)}}};
  struct Trigger {
    const char* name;
    void (*run)(Harness& h);
    int flushes;
  } triggers[] = {
      {"swap", [](Harness&) { texBlendFlushProc(); }, 1},
      {"texture validation", [](Harness& h) { setw(159, {1}); _NValidate(h.ctx, h.ctx->d.dirty); }, 1},
      {"texturing off", [](Harness& h) { setw(152, {0}); _NValidate(h.ctx, h.ctx->d.dirty); }, 1},
      {"binding another image",
       [](Harness& h) {
         h.texels[0] ^= 0xff;
         N_BindAttrMap(&h.level);
       },
       1},
      {"unbinding the levels", [](Harness&) { N_UnbindAttrMap(); }, 1},
      {"another context current",
       [](Harness&) {
         NContext* other = N_CreateContext();
         N_MakeCurrent(other);
         N_DestroyContext(other);
       },
       1},
      {"destruction",
       [](Harness& h) {
         N_DestroyContext(h.ctx);
         h.ctx = nullptr;
       },
       1},
      {"clear", [](Harness&) { N_Clear(0x100, 0, 0, kW, kH, 1, 0); }, 1},
      {"accumulation", [](Harness&) { N_Accum(0, 1.0f); }, 1},
      {"buffers set", [](Harness& h) {
         GLBuffer* list[] = {&h.back.buffer};
         N_SetBuffers(1, list);
       }, 1},
      {"buffers released", [](Harness&) { N_ReleaseBuffers(0x10); }, 1},
      {"a textured line",
       [](Harness& h) { h.prim(Prim{65, {at(10.5f, 10.5f, 0, 0), at(200.5f, 100.5f, 1, 1)}}); }, 1},
      {"another textured triangle",
       [](Harness& h) { h.prim(Prim{67, {at(30.5f, 60.5f, 0, 0), at(60.5f, 60.5f, 1, 0), at(30.5f, 90.5f, 0, 1)}}); },
       0},
      {"a colour", [](Harness&) { setf(53, {0.5f, 0.5f, 0.5f, 1.0f}); }, 0},
  };
  for (const Trigger& t : triggers) {
    SCOPED_TRACE(t.name);
    Harness h;
    h.draw(s, true, 2);
    h.count = {};
    // The harness flushed at the end of the scene: draw it again, pending.
    for (const Prim& p : s.prims) h.prim(p);
    ASSERT_EQ(h.count.coverage, 0);
    t.run(h);
    h.pump();
    // The software line reads the frame buffer too: the coverage reads count the flushes.
    EXPECT_EQ(h.count.coverage, t.flushes);
    // Nothing is left: a second flush only empties the box.
    NContext* current = nLib.currentNContext;
    _NFlushTexBlendBuffer();
    EXPECT_EQ(nLib.currentNContext, current);
    EXPECT_EQ(h.count.coverage, t.flushes ? t.flushes : 1);
  }
}

// The marker plane is every window's stencil: a pass in one window leaves the rest of
// the screen as it was.
TEST(TexBlendPass, MarkerStaysInsideTheWindow) {
  for (uint32_t force : {1u, 2u}) {
    SCOPED_TRACE(force);
    Harness h;
    h.start(true);
    nLib.texBlendForceRecording = force;
    h.clear();
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) h.hw.writePixel(kMarker, x, y, 0x6);
    // The window: columns 40-159, rows 20-99 of the screen.
    const uint32_t rect[2] = {(20u << 16) | 40u, (100u << 16) | 160u};
    N_SetClipRects(1, rect);
    Scene s;
    s.depth = true;
    h.state(s);
    h.bind();
    h.prim(Prim{67, {at(10.5f, 10.5f, 0, 0), at(240.5f, 20.5f, 1, 0), at(100.5f, 120.5f, 0, 1)}});
    _NFlushTexBlendBuffer();
    h.pump();
    EXPECT_GT(h.count.coverage, 0);
    int changed = 0;
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        const bool inside = x >= 40 && x < 160 && y >= 20 && y < 100;
        if (!inside && (h.hw.readPixel(kMarker, x, y) & 0xff) != 0x6) ++changed;
      }
    EXPECT_EQ(changed, 0);
  }
}

// The coverage walk reads the rows as they were read back: the read's width and pitch
// (min(w + 1, R) columns, 32 to a word), wherever the box is as wide as the screen.
TEST(TexBlendCoverage, WalkFollowsTheReadsWidthAndPitch) {
  struct Case {
    uint32_t screenWidth;
    int32_t w;
  } cases[] = {{1280, 1280}, {800, 801}, {1024, 1024}, {640, 31}, {640, 32}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.screenWidth);
    Harness h;
    h.start(true);
    static uint32_t width;
    width = k.screenWidth;
    nHostServices.getScreenWidth = [](void*) -> uint32_t { return width; };
    const int32_t R = texBlendRightLimit(h.ctx);
    const int32_t columns = std::min(k.w + 1, R), pitch = 4 * ((columns + 31) / 32), rows = 4;
    // Row r covers the one column 3 + r, as the read lays it out.
    std::vector<uint8_t> bits(size_t(pitch) * (rows + 1), 0);
    for (int r = 0; r < rows; ++r) bits[size_t(r) * pitch + size_t((3 + r) / 8)] |= uint8_t(0x80 >> ((3 + r) & 7));
    // And the last column of the box, where a read holds it.
    if (k.w - 1 < columns) bits[size_t(pitch) + size_t((k.w - 1) / 8)] |= uint8_t(0x80 >> ((k.w - 1) & 7));
    std::vector<std::array<int32_t, 3>> runs;
    texBlendCoveredRuns(h.ctx, bits.data(), k.w, rows,
                        [](void* a, int32_t r, int32_t c, int32_t n) {
                          static_cast<std::vector<std::array<int32_t, 3>>*>(a)->push_back({r, c, n});
                        },
                        &runs);
    std::vector<std::array<int32_t, 3>> expected;
    for (int r = 0; r < rows; ++r) {
      expected.push_back({r, 3 + r, 1});
      if (r == 1 && k.w - 1 < columns) expected.push_back({1, k.w - 1, 1});
    }
    EXPECT_EQ(runs, expected);
  }
}

}  // namespace
