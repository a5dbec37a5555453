// Fixture for the vertex pipeline: identity modelview, the fixed window matrix times a
// projection, a viewport of the whole draw buffer, and primitive packets from vertices.
#pragma once
#include <cmath>

#include "zeb_fixture.h"

struct Vtx {
  float p[4] = {0, 0, 0, 1};
  float c[4] = {1, 1, 1, 1};
  float n[3] = {0, 0, 1};
  float t[4] = {0, 0, 0, 1};
  uint32_t edge = 1;
};

inline Vtx at(float x, float y, float z = 0.0f, float w = 1.0f) {
  Vtx v;
  v.p[0] = x;
  v.p[1] = y;
  v.p[2] = z;
  v.p[3] = w;
  return v;
}
inline Vtx colored(Vtx v, float r, float g, float b, float a = 1.0f) {
  v.c[0] = r;
  v.c[1] = g;
  v.c[2] = b;
  v.c[3] = a;
  return v;
}

inline constexpr float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
// Clip coordinates to the unit square of the viewport (x, y to [0, w], z to [w, 0]).
inline constexpr float kWindowFix[16] = {0.5f, 0, 0, 0.5f, 0, 0.5f, 0, 0.5f,
                                         0, 0, -0.5f, 0.5f, 0, 0, 0, 1};

inline void multiply(const float* a, const float* b, float* out) {
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      double s = 0;
      for (int k = 0; k < 4; ++k) s += double(a[4 * i + k]) * double(b[4 * k + j]);
      out[4 * i + j] = float(s);
    }
}

// Mask bits of the vertex kinds a packet carries.
enum : uint32_t {
  kPos2 = 1u << 2, kPos3 = 1u << 3, kPos4 = 1u << 4, kRGB = 1u << 5, kRGBA = 1u << 6,
  kIndex = 1u << 7, kNormal = 1u << 8, kTex = 1u << 10, kEdge = 1u << 27,
};

class VertexTest : public ZebTest {
 protected:
  void SetUp() override {
    ZebTest::SetUp();
    loadMatrix(0, kIdentity);
    setProjection(kIdentity);
    const int32_t vp[4] = {0, 0, kFixtureWidth - 1, kFixtureHeight - 1};
    N_SetAttr(51, vp);
    N_SetAttrWord(79, 0);  // lighting off, as GL starts
    N_SetAttrWord(46, 0);  // no normalize
    const float range[2] = {0.0f, 1.0f};  // depth range near 0, far 1
    N_SetAttr(52, range);
    for (uint32_t shade : {83u, 86u, 94u}) N_SetAttrWord(shade, 2);  // smooth shading
  }
  void setProjection(const float* p) {
    float m[16];
    multiply(kWindowFix, p, m);
    loadMatrix(2, m);
    loadMatrix(1, kIdentity);
    std::copy(p, p + 16, projection);
  }
  // One primitive packet of the given kinds.
  void draw(uint32_t opcode, uint32_t mask, const std::vector<Vtx>& vs) {
    std::vector<uint32_t> w = {opcode, mask, uint32_t(vs.size())};
    for (const Vtx& v : vs) {
      for (int i = 0; i < 4; ++i) w.push_back(W(v.p[i]));
      if (mask & kRGB) w.insert(w.end(), {W(v.c[0]), W(v.c[1]), W(v.c[2])});
      if (mask & kRGBA) w.insert(w.end(), {W(v.c[0]), W(v.c[1]), W(v.c[2]), W(v.c[3])});
      if (mask & kIndex) w.push_back(W(v.c[0]));
      if (mask & kNormal) w.insert(w.end(), {W(v.n[0]), W(v.n[1]), W(v.n[2])});
      if (mask & kTex) w.insert(w.end(), {W(v.t[0]), W(v.t[1]), W(v.t[2]), W(v.t[3])});
      if (mask & kEdge) w.push_back(v.edge);
    }
    N_ExecutePackets(w.data(), int(w.size()));
  }
  // Window coordinates a standard GL mapping gives (1/8 pixel, y down, depth units).
  void oracleWindow(const float* obj, double* out) const {
    double c[4];
    for (int i = 0; i < 4; ++i) {
      c[i] = 0;
      for (int k = 0; k < 4; ++k) c[i] += double(projection[4 * i + k]) * obj[k];
    }
    double x = c[0] / c[3], y = c[1] / c[3], z = c[2] / c[3];
    double xw = (x + 1) * kFixtureWidth / 2, yw = (y + 1) * kFixtureHeight / 2;
    out[0] = 8 * xw - 4;
    out[1] = 8 * (kFixtureHeight - yw) - 4;
    out[2] = (0.5 + 0.5 * z) * 16777215.0;
  }
  std::vector<uint8_t> frontList() {
    uint8_t ids[kStageIds + 2];
    int n = zebBuiltStageList(&ctx->d.currentPipe->front, ids);
    return std::vector<uint8_t>(ids, ids + n);
  }
  float projection[16] = {};
};

inline std::vector<float> attrValue(NContext* c, uint32_t id, uint32_t words) {
  const float* p = reinterpret_cast<const float*>(c->attr + attrWordOffset(id));
  return std::vector<float>(p, p + words);
}
