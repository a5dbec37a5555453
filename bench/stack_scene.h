// The whole-stack benchmark's scenes, as GL 1.0 calls: compiled into the benchmark on
// our opengl32 and into its Mesa child on the offscreen library.
#pragma once
#include <GL/gl.h>

#include <chrono>
#include <cmath>
#include <cstdint>

namespace stackscene {

constexpr int kWidth = 1280, kHeight = 1024;
// Right triangles with legs of 5.66 pixels: 16 pixels each, two to a cell.
constexpr float kLeg = 5.66f;
constexpr int kColumns = int(kWidth / kLeg), kRows = int(kHeight / kLeg);
constexpr long kTrianglesPerFrame = 2L * kColumns * kRows;

inline double seconds(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Pixel coordinates, depth test, smooth shading, one light with colour material.
inline void setUp() {
  static const GLfloat position[] = {0.3f, 0.5f, 1.0f, 0.0f};
  glViewport(0, 0, kWidth, kHeight);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  glOrtho(0, kWidth, 0, kHeight, -1, 1);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
  glEnable(GL_DEPTH_TEST);
  glDepthFunc(GL_LESS);
  glShadeModel(GL_SMOOTH);
  glEnable(GL_LIGHTING);
  glEnable(GL_LIGHT0);
  glLightfv(GL_LIGHT0, GL_POSITION, position);
  glEnable(GL_COLOR_MATERIAL);
}

// One frame of small triangles in immediate mode: colour, normal and vertex for each
// vertex, one Begin/End a row.
inline void smallTriangles(int frame) {
  const float z = 0.5f - 0.001f * float(frame % 500);
  for (int r = 0; r < kRows; ++r) {
    const float y = float(r) * kLeg;
    glBegin(GL_TRIANGLES);
    for (int c = 0; c < kColumns; ++c) {
      const float x = float(c) * kLeg, shade = float((c + r) & 63) / 63.0f;
      glColor3f(shade, 0.5f, 1.0f - shade);
      glNormal3f(0.0f, 0.0f, 1.0f);
      glVertex3f(x, y, z);
      glColor3f(1.0f, shade, 0.2f);
      glNormal3f(0.2f, 0.0f, 0.98f);
      glVertex3f(x + kLeg, y, z);
      glColor3f(0.2f, 1.0f, shade);
      glNormal3f(0.0f, 0.2f, 0.98f);
      glVertex3f(x, y + kLeg, z);
      glColor3f(1.0f, shade, 0.2f);
      glNormal3f(0.2f, 0.0f, 0.98f);
      glVertex3f(x + kLeg, y, z);
      glColor3f(shade, shade, shade);
      glNormal3f(0.2f, 0.2f, 0.96f);
      glVertex3f(x + kLeg, y + kLeg, z);
      glColor3f(0.2f, 1.0f, shade);
      glNormal3f(0.0f, 0.2f, 0.98f);
      glVertex3f(x, y + kLeg, z);
    }
    glEnd();
  }
}

// A full-window quad nearer than the last, flat or smooth, unlit.
inline void fullQuad(int i, bool smooth) {
  const float z = 0.9f - 0.0015f * float(i % 1000);
  glBegin(GL_QUADS);
  glColor3f(1.0f, 0.2f, 0.2f);
  glVertex3f(0, 0, z);
  if (smooth) glColor3f(0.2f, 1.0f, 0.2f);
  glVertex3f(kWidth, 0, z);
  if (smooth) glColor3f(0.2f, 0.2f, 1.0f);
  glVertex3f(kWidth, kHeight, z);
  if (smooth) glColor3f(1.0f, 1.0f, 0.2f);
  glVertex3f(0, kHeight, z);
  glEnd();
}

struct Rates {
  double immediate = 0, list = 0, flat = 0, smooth = 0;  // triangles/s, triangles/s, pixels/s, pixels/s
  bool listKept = false;  // the renderer kept the list (else the list figure replays nothing)
};

// Each figure from runs of at least `budget` seconds, finished with glFinish.
template <class Finish>
Rates measure(double budget, Finish finish) {
  Rates r;
  setUp();
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  smallTriangles(0);  // warm up
  finish();
  int frames = 0;
  auto t0 = std::chrono::steady_clock::now();
  do {
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    smallTriangles(frames++);
    finish();
  } while (seconds(t0) < budget);
  r.immediate = double(frames) * double(kTrianglesPerFrame) / seconds(t0);

  glNewList(1, GL_COMPILE);
  smallTriangles(0);
  glEndList();
  r.listKept = glIsList(1) == GL_TRUE;
  frames = 0;
  t0 = std::chrono::steady_clock::now();
  do {
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glCallList(1);
    finish();
    ++frames;
  } while (seconds(t0) < budget);
  r.list = double(frames) * double(kTrianglesPerFrame) / seconds(t0);
  glDeleteLists(1, 1);

  glDisable(GL_LIGHTING);
  glDisable(GL_COLOR_MATERIAL);
  for (int s = 0; s < 2; ++s) {
    glShadeModel(s ? GL_SMOOTH : GL_FLAT);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    int quads = 0;
    t0 = std::chrono::steady_clock::now();
    do {
      for (int k = 0; k < 10; ++k) fullQuad(quads++, s == 1);
      finish();
    } while (seconds(t0) < budget);
    (s ? r.smooth : r.flat) = double(quads) * kWidth * kHeight / seconds(t0);
  }
  return r;
}

// Lit spheres across the window, each stack one strip of (slices + 1) vertex pairs:
// sent as quad strips, or the same vertices as triangle strips.
constexpr int kSphereSlices = 16, kSphereStacks = 12, kSphereColumns = 16, kSphereRows = 12;
constexpr long kSphereTrianglesPerFrame = 2L * kSphereSlices * kSphereStacks * kSphereColumns * kSphereRows;

struct SphereStrips {
  float v[kSphereStacks][2 * (kSphereSlices + 1)][6];  // normal, then position about the centre
};

inline const SphereStrips& sphereStrips() {
  static const SphereStrips s = [] {
    SphereStrips t{};
    const float radius = 0.45f * float(kWidth) / float(kSphereColumns), pi = 3.14159265f;
    for (int i = 0; i < kSphereStacks; ++i)
      for (int j = 0; j <= kSphereSlices; ++j)
        for (int k = 0; k < 2; ++k) {
          const float a = pi * (float(i + 1 - k) / float(kSphereStacks) - 0.5f);
          const float b = 2.0f * pi * float(j) / float(kSphereSlices);
          float* o = t.v[i][2 * j + k];
          o[0] = std::cos(a) * std::cos(b);
          o[1] = std::sin(a);
          o[2] = std::cos(a) * std::sin(b);
          // Depth squashed into the projection's range.
          o[3] = radius * o[0];
          o[4] = radius * o[1];
          o[5] = 0.001f * o[2];
        }
    return t;
  }();
  return s;
}

inline void spheres(int frame, GLenum mode) {
  const SphereStrips& s = sphereStrips();
  const float z = 0.5f - 0.001f * float(frame % 500);
  const float w = float(kWidth) / float(kSphereColumns), h = float(kHeight) / float(kSphereRows);
  for (int r = 0; r < kSphereRows; ++r)
    for (int c = 0; c < kSphereColumns; ++c) {
      const float x = (float(c) + 0.5f) * w, y = (float(r) + 0.5f) * h;
      glColor3f(float(c) / float(kSphereColumns), 0.6f, float(r) / float(kSphereRows));
      for (int i = 0; i < kSphereStacks; ++i) {
        glBegin(mode);
        for (const float* v : s.v[i]) {
          glNormal3f(v[0], v[1], v[2]);
          glVertex3f(x + v[3], y + v[4], z + v[5]);
        }
        glEnd();
      }
    }
}

// Sphere frames per shading and primitive, in triangles per second (two per quad).
struct SphereRates {
  double quadSmooth = 0, quadFlat = 0, triSmooth = 0, triFlat = 0;
};

// The four kinds take turns in rounds, so that a change of the machine's load meets
// quad strips and triangle strips alike.
template <class Finish>
SphereRates measureSpheres(double budget, Finish finish) {
  constexpr int kRounds = 4;
  SphereRates r;
  setUp();
  double* out[4] = {&r.quadSmooth, &r.quadFlat, &r.triSmooth, &r.triFlat};
  long frames[4] = {};
  double time[4] = {};
  for (int round = 0; round < kRounds; ++round)
    for (int k = 0; k < 4; ++k) {
      const GLenum mode = k < 2 ? GL_QUAD_STRIP : GL_TRIANGLE_STRIP;
      glShadeModel(k % 2 ? GL_FLAT : GL_SMOOTH);
      glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
      spheres(0, mode);  // warm up
      finish();
      auto t0 = std::chrono::steady_clock::now();
      do {
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        spheres(int(frames[k]++), mode);
        finish();
      } while (seconds(t0) < budget / kRounds);
      time[k] += seconds(t0);
    }
  for (int k = 0; k < 4; ++k) *out[k] = double(frames[k]) * double(kSphereTrianglesPerFrame) / time[k];
  glShadeModel(GL_SMOOTH);
  return r;
}

}  // namespace stackscene
