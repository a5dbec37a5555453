/* glDrawPixels in cells of 12 x 12 pixels: every colour format of unsigned bytes, the
   other types, colour indexes through the maps (of every type, and bitmaps), scale and
   bias, colour maps, the unpack store state, and depth and stencil
   images shown by a rectangle tested against them. */
#include <GL/gl.h>

#include "gallery.h"

#define N 12
#define SOURCE 16

static unsigned char rgba[SOURCE * SOURCE * 4];

/* A pattern whose neighbouring pixels differ on every channel. */
static void pattern(void) {
  int i, j;
  for (j = 0; j < SOURCE; ++j)
    for (i = 0; i < SOURCE; ++i) {
      unsigned char* p = rgba + (j * SOURCE + i) * 4;
      p[0] = (unsigned char)(16 + 14 * i);
      p[1] = (unsigned char)(16 + 14 * j);
      p[2] = (unsigned char)(((i * 5 + j * 3) & 7) * 32 + 16);
      p[3] = (unsigned char)(255 - 12 * ((i + j) & 15));
    }
}

/* Channel c of pixel (i, j) of the pattern. */
static unsigned char at(int i, int j, int c) { return rgba[(j * SOURCE + i) * 4 + c]; }

static void cell(int column, int row) {
  glRasterPos2f(4.0f + 15.0f * (float)column + 0.25f, 112.0f - 16.0f * (float)row + 0.25f);
}

/* An N x N image of the pattern's first `components` channels (or those from `first`)
   as the given type, tightly packed. */
static void image(void* out, GLenum type, int first, int components) {
  int i, j, c, k = 0;
  for (j = 0; j < N; ++j)
    for (i = 0; i < N; ++i)
      for (c = first; c < first + components; ++c, ++k) {
        unsigned v = at(i, j, c);
        switch (type) {
          case GL_UNSIGNED_BYTE: ((GLubyte*)out)[k] = (GLubyte)v; break;
          case GL_BYTE: ((GLbyte*)out)[k] = (GLbyte)(v >> 1); break;
          case GL_UNSIGNED_SHORT: ((GLushort*)out)[k] = (GLushort)(v * 257u); break;
          case GL_SHORT: ((GLshort*)out)[k] = (GLshort)(v * 128u); break;
          case GL_UNSIGNED_INT: ((GLuint*)out)[k] = v * 16843009u; break;
          case GL_INT: ((GLint*)out)[k] = (GLint)(v * 8421504u); break;
          case GL_FLOAT: ((GLfloat*)out)[k] = (GLfloat)v / 255.0f; break;
        }
      }
}

static void maps(void) {
  GLfloat r[32], g[32], b[32], a[32], ramp[32], half[32];
  int k;
  for (k = 0; k < 32; ++k) {
    r[k] = (GLfloat)((k * 7) & 31) * 8.0f / 255.0f;
    g[k] = (GLfloat)((k * 13) & 31) * 8.0f / 255.0f;
    b[k] = (GLfloat)k * 8.0f / 255.0f;
    a[k] = 1.0f;
  }
  glPixelMapfv(GL_PIXEL_MAP_I_TO_R, 32, r);
  glPixelMapfv(GL_PIXEL_MAP_I_TO_G, 32, g);
  glPixelMapfv(GL_PIXEL_MAP_I_TO_B, 32, b);
  glPixelMapfv(GL_PIXEL_MAP_I_TO_A, 32, a);
  /* 32 entries, the most the board's maps hold. */
  for (k = 0; k < 32; ++k) {
    ramp[k] = (GLfloat)(255 - 8 * k) / 255.0f;
    half[k] = (GLfloat)(64 + 4 * k) / 255.0f;
  }
  glPixelMapfv(GL_PIXEL_MAP_R_TO_R, 32, ramp);
  glPixelMapfv(GL_PIXEL_MAP_G_TO_G, 32, half);
  glPixelMapfv(GL_PIXEL_MAP_B_TO_B, 32, ramp);
}

static void draw(int window) {
  static GLubyte bytes[SOURCE * SOURCE * 4];
  static GLushort shorts[N * N * 4];
  static GLuint ints[N * N * 4];
  static GLfloat floats[N * N * 4];
  static GLubyte indexes[N * N];
  static GLubyte bits[N * 4];     /* rows of 12 bits, padded to the default alignment of 4 */
  static GLubyte wide[N * 4];     /* rows of 24 bits, padded to 4 bytes */
  static GLfloat depth[N * N];
  static GLubyte stencil[N * N];
  static const GLenum ubyteFormats[8] = {GL_RGBA, GL_RGB, GL_RED, GL_GREEN, GL_BLUE, GL_LUMINANCE, GL_ALPHA,
                                         GL_LUMINANCE_ALPHA};
  static const int firsts[8] = {0, 0, 0, 1, 2, 0, 3, 0};
  static const int counts[8] = {4, 3, 1, 1, 1, 1, 1, 2};
  static const GLenum types[6] = {GL_UNSIGNED_SHORT, GL_UNSIGNED_INT, GL_FLOAT, GL_BYTE, GL_SHORT, GL_INT};
  int i, j, k;
  (void)window;
  pattern();
  maps();
  galleryBegin(0.2f, 0.2f, 0.2f);
  glClearStencil(0);
  glClear(GL_STENCIL_BUFFER_BIT);
  galleryPixelUnits();
  /* A rectangle behind the cells: the program's primitives stay on the board. */
  glColor3f(0.2f, 0.4f, 0.2f);
  glRecti(0, 0, 128, 8);

  /* Row 0: each format of unsigned bytes; the alpha formats blended over the background. */
  for (k = 0; k < 8; ++k) {
    int luminanceAlpha = ubyteFormats[k] == GL_LUMINANCE_ALPHA;
    for (j = 0, i = 0; j < N * N; ++j) {
      int c;
      for (c = 0; c < counts[k]; ++c, ++i)
        bytes[i] = at(j % N, j / N, luminanceAlpha && c == 1 ? 3 : firsts[k] + c);
    }
    if (k >= 6) {
      glEnable(GL_BLEND);
      glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    }
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    cell(k, 0);
    glDrawPixels(N, N, ubyteFormats[k], GL_UNSIGNED_BYTE, bytes);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glDisable(GL_BLEND);
  }

  /* Row 1: RGB in the other types, then colour indexes through the maps. */
  for (k = 0; k < 6; ++k) {
    void* out = types[k] == GL_UNSIGNED_SHORT || types[k] == GL_SHORT ? (void*)shorts
                : types[k] == GL_FLOAT                               ? (void*)floats
                : types[k] == GL_BYTE                                ? (void*)bytes
                                                                     : (void*)ints;
    image(out, types[k], 0, 3);
    glPixelStorei(GL_UNPACK_ALIGNMENT, types[k] == GL_BYTE ? 1 : 4);
    cell(k, 1);
    glDrawPixels(N, N, GL_RGB, types[k], out);
  }
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  for (j = 0; j < N; ++j)
    for (i = 0; i < N; ++i) indexes[j * N + i] = (GLubyte)((i + 3 * j) & 31);
  cell(6, 1);
  glDrawPixels(N, N, GL_COLOR_INDEX, GL_UNSIGNED_BYTE, indexes);
  for (j = 0; j < N; ++j) {
    bits[j * 4] = (GLubyte)(0xC3 ^ (j * 0x11));
    bits[j * 4 + 1] = (GLubyte)(0x50 | (j & 15) << 4);
  }
  cell(7, 1);
  glDrawPixels(N, N, GL_COLOR_INDEX, GL_BITMAP, bits);

  /* Row 2: scale and bias, clamped; the colour maps, alone and after a scale; indexes
     as floats, 32-bit and 16-bit integers (the maps take their low bits). */
  for (j = 0; j < N; ++j)
    for (i = 0; i < N; ++i)
      for (k = 0; k < 4; ++k) bytes[(j * N + i) * 4 + k] = at(i, j, k);
  glPixelTransferf(GL_RED_SCALE, 0.5f);
  glPixelTransferf(GL_GREEN_BIAS, 0.25f);
  cell(0, 2);
  glDrawPixels(N, N, GL_RGBA, GL_UNSIGNED_BYTE, bytes);
  glPixelTransferf(GL_RED_SCALE, 1.0f);
  glPixelTransferf(GL_GREEN_BIAS, 0.0f);
  glPixelTransferf(GL_BLUE_SCALE, 2.0f);
  glPixelTransferf(GL_RED_BIAS, -0.25f);
  cell(1, 2);
  glDrawPixels(N, N, GL_RGBA, GL_UNSIGNED_BYTE, bytes);
  glPixelTransferf(GL_BLUE_SCALE, 1.0f);
  glPixelTransferf(GL_RED_BIAS, 0.0f);
  glPixelTransferi(GL_MAP_COLOR, GL_TRUE);
  cell(2, 2);
  glDrawPixels(N, N, GL_RGBA, GL_UNSIGNED_BYTE, bytes);
  glPixelTransferf(GL_GREEN_SCALE, 0.5f);
  cell(3, 2);
  glDrawPixels(N, N, GL_RGBA, GL_UNSIGNED_BYTE, bytes);
  glPixelTransferf(GL_GREEN_SCALE, 1.0f);
  glPixelTransferi(GL_MAP_COLOR, GL_FALSE);
  image(floats, GL_FLOAT, 1, 1);
  glPixelTransferf(GL_RED_SCALE, 0.75f);
  glPixelTransferf(GL_BLUE_BIAS, 0.125f);
  cell(4, 2);
  glDrawPixels(N, N, GL_LUMINANCE, GL_FLOAT, floats);
  glPixelTransferf(GL_RED_SCALE, 1.0f);
  glPixelTransferf(GL_BLUE_BIAS, 0.0f);
  for (j = 0; j < N; ++j)
    for (i = 0; i < N; ++i) indexes[j * N + i] = (GLubyte)((i ^ j) & 15);
  for (k = 0; k < N * N; ++k) floats[k] = (GLfloat)(indexes[k] * 2 + 1);
  cell(5, 2);
  glDrawPixels(N, N, GL_COLOR_INDEX, GL_FLOAT, floats);
  for (k = 0; k < N * N; ++k) ints[k] = 0x10000u * (GLuint)k + indexes[k] + 16u;
  cell(6, 2);
  glDrawPixels(N, N, GL_COLOR_INDEX, GL_UNSIGNED_INT, ints);
  for (k = 0; k < N * N; ++k) shorts[k] = (GLushort)(0x4000 + indexes[k] * 3);
  cell(7, 2);
  glDrawPixels(N, N, GL_COLOR_INDEX, GL_UNSIGNED_SHORT, shorts);

  /* Row 3: the unpack store state. Rows of 3 bytes with alignment 1; a window into the
     whole pattern by row length and skips; swapped 16-bit components; bitmap bits from
     the least significant. */
  for (j = 0; j < N; ++j)
    for (i = 0; i < N - 1; ++i)
      for (k = 0; k < 3; ++k) bytes[(j * (N - 1) + i) * 3 + k] = at(i + 1, j, k);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  cell(0, 3);
  glDrawPixels(N - 1, N, GL_RGB, GL_UNSIGNED_BYTE, bytes);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, SOURCE);
  glPixelStorei(GL_UNPACK_SKIP_PIXELS, 3);
  glPixelStorei(GL_UNPACK_SKIP_ROWS, 2);
  cell(1, 3);
  glDrawPixels(N, N, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  glPixelStorei(GL_UNPACK_SKIP_PIXELS, 0);
  glPixelStorei(GL_UNPACK_SKIP_ROWS, 0);
  image(shorts, GL_UNSIGNED_SHORT, 0, 3);
  for (k = 0; k < N * N * 3; ++k) shorts[k] = (GLushort)((shorts[k] >> 8 | shorts[k] << 8) & 0xFFFF);
  glPixelStorei(GL_UNPACK_SWAP_BYTES, GL_TRUE);
  cell(2, 3);
  glDrawPixels(N, N, GL_RGB, GL_UNSIGNED_SHORT, shorts);
  glPixelStorei(GL_UNPACK_SWAP_BYTES, GL_FALSE);
  for (j = 0; j < N; ++j) {
    wide[j * 4] = (GLubyte)(0xA5 + 16 * j);
    wide[j * 4 + 1] = (GLubyte)(0x3C ^ j);
    wide[j * 4 + 2] = (GLubyte)(0xF0 >> (j & 3));
    wide[j * 4 + 3] = 0;
  }
  glPixelStorei(GL_UNPACK_LSB_FIRST, GL_TRUE);
  cell(3, 3);
  glDrawPixels(N, N, GL_COLOR_INDEX, GL_BITMAP, wide);
  glPixelStorei(GL_UNPACK_LSB_FIRST, GL_FALSE);

  /* Depth: written under an always-passing test with colour masked, then shown by a
     rectangle at depth 0.5 that passes where the image lies behind it. */
  for (j = 0; j < N; ++j)
    for (i = 0; i < N; ++i) depth[j * N + i] = ((i / 3 + j / 4) & 1) ? 0.75f : 0.25f;
  glEnable(GL_DEPTH_TEST);
  glDepthFunc(GL_ALWAYS);
  glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
  cell(4, 3);
  glDrawPixels(N, N, GL_DEPTH_COMPONENT, GL_FLOAT, depth);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  glDepthFunc(GL_LESS);
  glColor3f(1.0f, 0.6f, 0.0f);
  glRecti(4 + 15 * 4, 64, 4 + 15 * 4 + N, 64 + N);
  glDisable(GL_DEPTH_TEST);
  /* Stencil: ones in a diagonal band, shown by a rectangle drawn where the stencil is 1. */
  for (j = 0; j < N; ++j)
    for (i = 0; i < N; ++i) stencil[j * N + i] = (GLubyte)(((i + j) / 3) & 1);
  cell(5, 3);
  glDrawPixels(N, N, GL_STENCIL_INDEX, GL_UNSIGNED_BYTE, stencil);
  glEnable(GL_STENCIL_TEST);
  glStencilFunc(GL_EQUAL, 1, 1);
  glStencilOp(GL_KEEP, GL_KEEP, GL_KEEP);
  glColor3f(0.2f, 0.8f, 1.0f);
  glRecti(4 + 15 * 5, 64, 4 + 15 * 5 + N, 64 + N);
  glDisable(GL_STENCIL_TEST);
}

const struct GalleryProgram galleryDrawPixels = {"drawpixels", "images drawn in every format and type",
                                                 GALLERY_RGBA, 1, {{300, 200}}, draw, 0, 0, GALLERY_EXACT};
