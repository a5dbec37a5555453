// Fixture for the software rasterisers: one pipe filled by hand and every span its
// rasteriser hands on, captured.
#pragma once
#include <vector>

#include "3d/shared/lines.h"
#include "zeb_fixture.h"

// One fragment copied by value out of the span's parallel arrays, so it outlives their reuse; a
// zero mask marks it dead.
struct Frag {
  int32_t x, y;
  uint8_t mask;
  float r, g, b, a, s, t, q;
  uint32_t z;
};

struct CapturedSpan {
  std::vector<Frag> f;
  int32_t major = -1;  // of the line set-up record; -1 without one
  int32_t stippleCount = 0;
  uint32_t stipplePattern = 0;
  // Fragments as (x, y) pairs, live ones only.
  std::vector<std::pair<int32_t, int32_t>> live() const {
    std::vector<std::pair<int32_t, int32_t>> out;
    for (const Frag& g : f)
      if (g.mask) out.push_back({g.x, g.y});
    return out;
  }
};

// The members are static because stage() has to fit a plain function pointer and can carry no
// object. Captures therefore outlive a test until RasterTest::SetUp clears them.
struct SpanLog {
  static std::vector<CapturedSpan> spans;
  static bool runs;  // fragment i at (pX[0] + i, pY[0])
  static CapturedSpan read(NPipeStage* node) {
    CommonPipeData& cpd = *node->pCommonPipeData;
    const NSpan& s = cpd.span;
    CapturedSpan c;
    // With runs set, only pX[0] and pY[0] are read: pX[0] = 12 and length 3 give x = 12, 13, 14.
    // Set runs before rasterising, as it is applied at capture.
    for (int32_t i = 0; i < s.length; ++i)
      c.f.push_back(Frag{runs ? s.pX[0] + i : s.pX[i], runs ? s.pY[0] : s.pY[i], s.pMask[i],
                         s.pRed[i], s.pGreen[i], s.pBlue[i], s.pAlpha[i], s.pS[i], s.pT[i],
                         s.pQ[i], s.pZ[i]});
    // The cast needs spanSetup to be null or a line set-up record; SetUp nulls it, so major stays
    // -1 until one is set.
    if (cpd.spanSetup) c.major = reinterpret_cast<const NLineSetup*>(cpd.spanSetup)->majorAxis;
    c.stippleCount = s.stippleCount;
    c.stipplePattern = s.stipplePattern;
    return c;
  }
  static void stage(NContext*, NPipeStage* node) { spans.push_back(read(node)); }
  // All fragments of all spans, in order.
  static std::vector<Frag> all() {
    std::vector<Frag> out;
    for (const CapturedSpan& s : spans) out.insert(out.end(), s.f.begin(), s.f.end());
    return out;
  }
  static std::vector<std::pair<int32_t, int32_t>> allLive() {
    std::vector<std::pair<int32_t, int32_t>> out;
    for (const CapturedSpan& s : spans)
      for (auto p : s.live()) out.push_back(p);
    return out;
  }
};
inline std::vector<CapturedSpan> SpanLog::spans;
inline bool SpanLog::runs = false;

// A vertex in 1/8 pixel with its colour record and texture coordinates.
struct RV {
  int32_t x, y;
  uint32_t z = 0;
  float c[4] = {0, 0, 0, 1};
  float t[4] = {0, 0, 0, 1};
  uint32_t edge = 1;
};
// Whole pixels to eighths: px(3, 2) gives x = 24, y = 16.
inline RV px(int32_t x, int32_t y) { return RV{8 * x, 8 * y}; }

class RasterTest : public ZebTest {
 protected:
  void SetUp() override {
    ZebTest::SetUp();
    revalidate();
    pipe = &ctx->pipes[0];
    node = &pipe->front;
    cpd = &pipe->common;
    opcode(64);
    node->feature = 0;
    node->singleColor = 0;
    node->flatShading = 0;
    // Every successor is replaced, so whichever one the rasteriser picks, the span ends in the log
    // and goes no further.
    for (NStageProc& p : node->next) p = SpanLog::stage;
    cpd->spanSetup = nullptr;
    SpanLog::spans.clear();
    SpanLog::runs = false;
  }
  void revalidate() {
    // The two flags are forced in, so buffers and clip rectangles are validated even when nothing
    // marked them dirty.
    _NValidate(ctx, ctx->d.dirty | NDIRTY_BUFFERS | NDIRTY_CLIP_RECTS);
    ASSERT_GE(ctx->d.clipRectCount, 1u);
  }
  void opcode(uint32_t op) {
    cpd->opcode = op;
    cpd->primPipe = primPipe(ctx, op);
  }
  void stipple(uint32_t pattern, uint32_t repeat) {
    N_SetAttrWord(92, pattern);
    N_SetAttrWord(93, repeat);
    // This changes the entry opcode() selected, so call opcode() first when a test needs another
    // primitive.
    cpd->primPipe->stipple = _NSpanLineStipple;
    cpd->primPipe->stippleReset = _NSpanLineStippleReset;
  }
  // One strip per entry of strips (vertex counts), the vertices back to back.
  void load(const std::vector<RV>& vs, std::vector<uint32_t> strips = {}) {
    for (size_t i = 0; i < vs.size(); ++i) {
      cpd->windowVertices[i] = NWindowVertex{vs[i].x, vs[i].y, int32_t(vs[i].z), 0, 0, 0, 0};
      std::memcpy(cpd->packedColors[i], vs[i].c, 16);
      std::memcpy(cpd->texCoords[i], vs[i].t, 16);
      cpd->edgeFlags[i] = vs[i].edge;
    }
    cpd->runVertexCount = uint32_t(vs.size());
    // No strip list means one strip of all vertices: five vertices give {5}.
    if (strips.empty()) strips = {uint32_t(vs.size())};
    // The pipe keeps only a pointer to the lengths, so they are held in a member that lasts until
    // the rasteriser has run.
    stripLengths = strips;
    cpd->stripCount = uint32_t(strips.size());
    cpd->stripLengths = stripLengths.data();
    cpd->nextVertex = 0;
    cpd->primitiveList[0] = primEntry(2, vs.size());
    cpd->primitiveList[1] = primEntry(0, 0);
  }
  // Spans are appended to the log, so a second run in one test adds to the first unless the log is
  // cleared.
  void run(NStageProc raster, const std::vector<RV>& vs, std::vector<uint32_t> strips = {}) {
    load(vs, std::move(strips));
    raster(ctx, node);
  }
  // A wider draw buffer with one clip rectangle over it.
  void resizeBuffer(int32_t w, int32_t h) {
    drawBuffer.width = w;
    drawBuffer.height = h;
    GLBuffer* list[] = {&drawBuffer};
    N_SetBuffers(1, list);
    // Height goes in the upper 16 bits and width in the lower: 100 by 50 gives 0x00320064.
    const uint32_t rect[2] = {0, (uint32_t(h) << 16) | uint32_t(w)};
    N_SetClipRects(1, rect);
    revalidate();
  }
  NPipe* pipe = nullptr;
  NPipeStage* node = nullptr;
  CommonPipeData* cpd = nullptr;
  std::vector<uint32_t> stripLengths;
};
