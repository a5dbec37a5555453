// The pixel-operation benchmark's operations, as GL 1.0 calls: compiled into the
// benchmark on our opengl32 and into its Mesa child on the offscreen library. Each
// operation is timed to its end (`finish` after every call) and counted in the units
// its row names.
#pragma once
#include <GL/gl.h>

#include <chrono>
#include <algorithm>
#include <cstdint>
#include <vector>

namespace pixelscene {

constexpr int kWidth = 1280, kHeight = 1024;
constexpr int kImage = 1024;                         // the DrawPixels and ReadPixels image, square
constexpr int kCopyWidth = 1024, kCopyHeight = 512;  // the CopyPixels destination
constexpr int kGlyphW = 8, kGlyphH = 13, kGlyphColumns = kWidth / kGlyphW, kGlyphRows = kHeight / (kGlyphH + 1);

inline double seconds(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

struct Images {
  std::vector<uint8_t> rgba, half, readBytes;
  std::vector<float> readFloats;
  uint8_t glyph[kGlyphH * 4] = {};
};

inline Images& images() {
  static Images im = [] {
    Images m;
    m.rgba.resize(size_t(kImage) * kImage * 4);
    for (size_t i = 0; i < m.rgba.size(); ++i) m.rgba[i] = uint8_t((i * 7) ^ (i >> 12));
    m.half.assign(m.rgba.begin(), m.rgba.begin() + long(kImage / 2) * (kImage / 2) * 4);
    m.readBytes.resize(m.rgba.size());
    m.readFloats.resize(size_t(kImage) * kImage * 3);
    for (int r = 0; r < kGlyphH; ++r) m.glyph[r * 4] = uint8_t(0x3C ^ (r * 0x25));
    return m;
  }();
  return im;
}

// Window pixels, nothing but the pixel path's own work.
inline void setUp() {
  glViewport(0, 0, kWidth, kHeight);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  glOrtho(0, kWidth, 0, kHeight, -1, 1);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_LIGHTING);
  glDisable(GL_DITHER);
  glClearColor(0.2f, 0.4f, 0.6f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  glColor3f(1.0f, 1.0f, 1.0f);
  glPixelZoom(1.0f, 1.0f);
  glClearAccum(0.0f, 0.0f, 0.0f, 0.0f);
  glClear(GL_ACCUM_BUFFER_BIT);
}

struct Op {
  const char* key;
  const char* what;
  const char* unit;
  double scale;  // units of the figure per unit counted
  double units;  // units counted per call
  void (*run)();
};

inline void drawFast() {
  glRasterPos2f(0.25f, 0.25f);
  glDrawPixels(kImage, kImage, GL_RGBA, GL_UNSIGNED_BYTE, images().rgba.data());
}
inline void drawZoom() {
  glPixelZoom(2.0f, 2.0f);
  glRasterPos2f(0.25f, 0.25f);
  glDrawPixels(kImage / 2, kImage / 2, GL_RGBA, GL_UNSIGNED_BYTE, images().half.data());
  glPixelZoom(1.0f, 1.0f);
}
inline void drawPipe() {
  glPixelTransferf(GL_RED_SCALE, 0.5f);
  drawFast();
  glPixelTransferf(GL_RED_SCALE, 1.0f);
}
inline void readFast() { glReadPixels(0, 0, kImage, kImage, GL_RGBA, GL_UNSIGNED_BYTE, images().readBytes.data()); }
inline void readPipe() { glReadPixels(0, 0, kImage, kImage, GL_RGB, GL_FLOAT, images().readFloats.data()); }
inline void copyFast() {
  glRasterPos2f(128.25f, 512.25f);
  glCopyPixels(0, 0, kCopyWidth, kCopyHeight, GL_COLOR);
}
inline void copyZoom() {
  glPixelZoom(2.0f, 2.0f);
  glRasterPos2f(128.25f, 512.25f);
  glCopyPixels(0, 0, kCopyWidth / 2, kCopyHeight / 2, GL_COLOR);
  glPixelZoom(1.0f, 1.0f);
}
inline void glyphs() {
  for (int r = 0; r < kGlyphRows; ++r) {
    glRasterPos2f(0.25f, float(kHeight - (r + 1) * (kGlyphH + 1)) + 0.25f);
    for (int c = 0; c < kGlyphColumns; ++c)
      glBitmap(kGlyphW, kGlyphH, 0.0f, 0.0f, float(kGlyphW), 0.0f, images().glyph);
  }
}
inline void accumFrame() {
  glAccum(GL_LOAD, 1.0f);
  glAccum(GL_ACCUM, 0.5f);
  glAccum(GL_RETURN, 1.0f);
}

constexpr double kImagePixels = double(kImage) * kImage, kCopyPixels = double(kCopyWidth) * kCopyHeight;
inline const Op kOps[] = {
    {"draw_fast", "DrawPixels 1024x1024 RGBA UNSIGNED_BYTE", "M pixels/s", 1e6, kImagePixels, drawFast},
    {"draw_zoom", "DrawPixels 512x512 at zoom 2 (drawn pixels)", "M pixels/s", 1e6, kImagePixels, drawZoom},
    {"draw_pipe", "DrawPixels 1024x1024, RED_SCALE 0.5 (pipe)", "M pixels/s", 1e6, kImagePixels, drawPipe},
    {"read_fast", "ReadPixels 1024x1024 RGBA UNSIGNED_BYTE", "M pixels/s", 1e6, kImagePixels, readFast},
    {"read_pipe", "ReadPixels 1024x1024 RGB FLOAT (pipe)", "M pixels/s", 1e6, kImagePixels, readPipe},
    {"copy_fast", "CopyPixels 1024x512", "M pixels/s", 1e6, kCopyPixels, copyFast},
    {"copy_zoom", "CopyPixels 512x256 at zoom 2 (1024x512 drawn)", "M pixels/s", 1e6, kCopyPixels, copyZoom},
    {"glyphs", "Bitmap glyphs 8x13", "M glyphs/s", 1e6, double(kGlyphRows) * kGlyphColumns, glyphs},
    {"accum", "accumulation frame 1280x1024 (LOAD, ACCUM, RETURN)", "frames/s", 1.0, 1.0, accumFrame},
};

// Whether the operation does its work: over a window cleared to (51, 102, 153) with a
// ramp of quads in its lower half (the copies' source), a draw, copy or accumulation
// changes the pixels it writes, and a read returns the clear colour from the upper half.
template <class Finish>
bool effect(const Op& op, Finish finish) {
  auto region = [](int x, int y) {
    std::vector<uint8_t> p(64 * 64 * 4);
    glReadPixels(x, y, 64, 64, GL_RGBA, GL_UNSIGNED_BYTE, p.data());
    return p;
  };
  glClear(GL_COLOR_BUFFER_BIT);
  for (int i = 0; i < 16; ++i) {
    glColor3f(float(i) / 16.0f, 1.0f - float(i) / 16.0f, 0.5f);
    glRecti(i * 80, 0, (i + 1) * 80, 512);
  }
  glColor3f(1.0f, 1.0f, 1.0f);
  finish();
  Images& im = images();
  if (op.run == readFast || op.run == readPipe) {
    std::fill(im.readBytes.begin(), im.readBytes.end(), uint8_t(0));
    std::fill(im.readFloats.begin(), im.readFloats.end(), 0.0f);
    op.run();
    finish();
    const size_t at = size_t(700) * kImage;
    if (op.run == readFast) return im.readBytes[at * 4] == 51 && im.readBytes[at * 4 + 1] == 102;
    return im.readFloats[at * 3] > 0.19f && im.readFloats[at * 3] < 0.21f;
  }
  const int x = op.run == copyFast || op.run == copyZoom ? 200 : 0;
  const int y = op.run == copyFast || op.run == copyZoom ? 600 : op.run == glyphs ? kHeight - 64 : 0;
  const std::vector<uint8_t> before = region(x, y);
  op.run();
  finish();
  return region(x, y) != before;
}

// Calls of `op` each followed by `finish`, for at least `budget` seconds (and at least
// twice): the units per second.
template <class Finish>
double rate(const Op& op, double budget, Finish finish) {
  op.run();  // once untimed: first-use costs out of the figure
  finish();
  long n = 0;
  auto t0 = std::chrono::steady_clock::now();
  do {
    op.run();
    finish();
    ++n;
  } while (seconds(t0) < budget || n < 2);
  return double(n) * op.units / seconds(t0);
}

}  // namespace pixelscene
