// The evaluator benchmark's scene, as GL 1.0 calls: a lit bicubic patch over the window
// as EvalMesh2 GL_FILL on a 64 x 64 grid with GL_AUTO_NORMAL, and the same quad strips
// sent as Normal3f and Vertex3f (the anchor). Compiled into the benchmark on our
// opengl32 and into its Mesa child on the offscreen library.
#pragma once
#include <GL/gl.h>

#include <chrono>
#include <cmath>
#include <vector>

namespace evalscene {

constexpr int kWidth = 1280, kHeight = 1024, kGrid = 64;
// Vertices a mesh emits: 64 quad strips of 65 pairs.
constexpr long kVerticesPerMesh = 2L * kGrid * (kGrid + 1);

inline double seconds(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// 4 x 4 control points over a quarter of the window's width and height (the vertices,
// not the fill, take the time) with a bump in z, v outer.
inline std::vector<float> controlPoints() {
  std::vector<float> p;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      p.push_back(float(kWidth) * float(j) / 12.0f);
      p.push_back(float(kHeight) * float(i) / 12.0f);
      p.push_back((i == 1 || i == 2) && (j == 1 || j == 2) ? 0.8f : -0.2f);
    }
  return p;
}

inline void setUp() {
  static const GLfloat position[] = {0.3f, 0.5f, 1.0f, 0.0f};
  glViewport(0, 0, kWidth, kHeight);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  glOrtho(0, kWidth, 0, kHeight, -1, 1);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  glEnable(GL_DEPTH_TEST);
  glEnable(GL_LIGHTING);
  glEnable(GL_LIGHT0);
  glLightfv(GL_LIGHT0, GL_POSITION, position);
  // Control points: u along x (stride 3), v along y (stride 12).
  std::vector<float> p = controlPoints();
  glMap2f(GL_MAP2_VERTEX_3, 0.0f, 1.0f, 3, 4, 0.0f, 1.0f, 12, 4, p.data());
  glEnable(GL_MAP2_VERTEX_3);
  glEnable(GL_AUTO_NORMAL);
  glMapGrid2f(kGrid, 0.0f, 1.0f, kGrid, 0.0f, 1.0f);
}

// The mesh's points and normals in grid order (row by row), computed here once.
struct Points {
  std::vector<float> position, normal;
};
inline Points evaluate() {
  std::vector<float> p = controlPoints();
  Points out;
  auto basis = [](float t, float* b, float* d) {
    float s = 1.0f - t;
    b[0] = s * s * s, b[1] = 3 * t * s * s, b[2] = 3 * t * t * s, b[3] = t * t * t;
    d[0] = -3 * s * s, d[1] = 3 * s * s - 6 * t * s, d[2] = 6 * t * s - 3 * t * t, d[3] = 3 * t * t;
  };
  for (int r = 0; r <= kGrid; ++r)
    for (int c = 0; c <= kGrid; ++c) {
      float bu[4], du[4], bv[4], dv[4];
      basis(float(c) / kGrid, bu, du);
      basis(float(r) / kGrid, bv, dv);
      float pos[3] = {}, pu[3] = {}, pv[3] = {};
      for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
          for (int k = 0; k < 3; ++k) {
            float x = p[size_t((i * 4 + j) * 3 + k)];
            pos[k] += bv[i] * bu[j] * x;
            pu[k] += bv[i] * du[j] * x;
            pv[k] += dv[i] * bu[j] * x;
          }
      float n[3] = {pu[1] * pv[2] - pv[1] * pu[2], pu[2] * pv[0] - pu[0] * pv[2], pu[0] * pv[1] - pu[1] * pv[0]};
      float len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
      for (int k = 0; k < 3; ++k) {
        out.position.push_back(pos[k]);
        out.normal.push_back(len > 0 ? n[k] / len : 0.0f);
      }
    }
  return out;
}

// The anchor: the mesh's quad strips through the vertex calls.
inline void strips(const Points& pts) {
  for (int r = 0; r < kGrid; ++r) {
    glBegin(GL_QUAD_STRIP);
    for (int c = 0; c <= kGrid; ++c)
      for (int k = 0; k < 2; ++k) {
        size_t at = size_t(((r + k) * (kGrid + 1) + c) * 3);
        glNormal3f(pts.normal[at], pts.normal[at + 1], pts.normal[at + 2]);
        glVertex3f(pts.position[at], pts.position[at + 1], pts.position[at + 2]);
      }
    glEnd();
  }
}

struct Rates {
  double mesh = 0, strips = 0;  // vertices per second
};

// Each figure from runs of at least `budget` seconds, ten meshes a frame, finished each frame.
template <class Finish>
Rates measure(double budget, Finish finish) {
  Rates r;
  setUp();
  const Points pts = evaluate();
  for (int pass = 0; pass < 2; ++pass) {
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    if (pass) strips(pts);
    else glEvalMesh2(GL_FILL, 0, kGrid, 0, kGrid);
    finish();
    long meshes = 0;
    auto t0 = std::chrono::steady_clock::now();
    do {
      glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
      for (int k = 0; k < 10; ++k, ++meshes) {
        if (pass) strips(pts);
        else glEvalMesh2(GL_FILL, 0, kGrid, 0, kGrid);
      }
      finish();
    } while (seconds(t0) < budget);
    (pass ? r.strips : r.mesh) = double(meshes) * double(kVerticesPerMesh) / seconds(t0);
  }
  return r;
}

}  // namespace evalscene
