/* glCopyPixels: a pattern copied whole, onto itself moved up and moved down, zoomed by
   2, 0.5, 1.5 and -1, inside a scissor box and under a scale applied once; depth and
   stencil copies shown by rectangles tested against them. */
#include <GL/gl.h>

#include "gallery.h"

#define P 24

static GLubyte image[P * P * 4];

static void pattern(int seed) {
  int i, j;
  for (j = 0; j < P; ++j)
    for (i = 0; i < P; ++i) {
      GLubyte* p = image + (j * P + i) * 4;
      p[0] = (GLubyte)(seed + 9 * i);
      p[1] = (GLubyte)(20 + 9 * j);
      p[2] = (GLubyte)(((i * 7 + j * 3) & 7) * 28 + 30);
      p[3] = 255;
    }
}

/* Unzoomed copies start a quarter pixel into their first pixel, zoomed ones on a whole
   position, from which the pixel-centre rule counts. */
static void to(float x, float y) { glRasterPos2f(x + 0.25f, y + 0.25f); }
static void toWhole(int x, int y) { glRasterPos2i(x, y); }

static void put(int x, int y, int seed) {
  pattern(seed);
  to((float)x, (float)y);
  glDrawPixels(P, P, GL_RGBA, GL_UNSIGNED_BYTE, image);
}

static void draw(int window) {
  static GLfloat depth[P * P];
  static GLubyte stencil[P * P];
  int i, j;
  (void)window;
  galleryBegin(0.2f, 0.2f, 0.4f);
  glClearStencil(0);
  glClear(GL_STENCIL_BUFFER_BIT);
  galleryPixelUnits();
  glColor3f(0.4f, 0.4f, 0.2f);
  glRecti(0, 30, 128, 33);
  put(2, 100, 10);

  /* Top row: whole; onto itself 4 right and 6 up; onto itself 4 left and 6 down. */
  to(34, 100);
  glCopyPixels(2, 100, P, P, GL_COLOR);
  put(64, 98, 60);
  to(68, 104);
  glCopyPixels(64, 98, P, P - 4, GL_COLOR);
  put(100, 100, 110);
  to(96, 94);
  glCopyPixels(100, 100, P, P, GL_COLOR);

  /* Second row: zooms 2 (from a quarter), 0.5, -1 both ways, and 1.5 by 1. */
  glPixelZoom(2.0f, 2.0f);
  toWhole(2, 66);
  glCopyPixels(2, 100, P / 2, P / 2, GL_COLOR);
  glPixelZoom(0.5f, 0.5f);
  toWhole(34, 66);
  glCopyPixels(2, 100, P, P, GL_COLOR);
  glPixelZoom(-1.0f, -1.0f);
  toWhole(74, 90);
  glCopyPixels(2, 100, P, P, GL_COLOR);
  glPixelZoom(1.5f, 1.0f);
  toWhole(80, 66);
  glCopyPixels(2, 100, 16, 16, GL_COLOR);
  glPixelZoom(1.0f, 1.0f);

  /* Third row: within a scissor box; red scaled by 0.5 (once, on the way in). */
  glEnable(GL_SCISSOR_TEST);
  glScissor(8, 40, 14, 16);
  to(4, 36);
  glCopyPixels(2, 100, P, P, GL_COLOR);
  glDisable(GL_SCISSOR_TEST);
  glPixelTransferf(GL_RED_SCALE, 0.5f);
  to(34, 36);
  glCopyPixels(2, 100, P, P, GL_COLOR);
  glPixelTransferf(GL_RED_SCALE, 1.0f);

  /* Depth: an image written under an always-passing test with colour masked, copied to
     the right; a rectangle at depth 0.5 over both passes where the image lies behind. */
  for (j = 0; j < P; ++j)
    for (i = 0; i < P; ++i) depth[j * P + i] = ((i / 5 + j / 3) & 1) ? 0.8f : 0.2f;
  glEnable(GL_DEPTH_TEST);
  glDepthFunc(GL_ALWAYS);
  glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
  to(66, 36);
  glDrawPixels(P, P, GL_DEPTH_COMPONENT, GL_FLOAT, depth);
  to(96, 38);
  glCopyPixels(66, 36, P, P, GL_DEPTH);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  glDepthFunc(GL_LESS);
  glColor3f(1.0f, 0.6f, 0.2f);
  glRecti(62, 34, 126, 64);
  glDisable(GL_DEPTH_TEST);

  /* Bottom row: stencil, likewise, shown by a rectangle drawn where it is 1; then a
     pattern copied onto itself at zoom 2. */
  for (j = 0; j < P; ++j)
    for (i = 0; i < P; ++i) stencil[j * P + i] = (GLubyte)(((i + 2 * j) / 4) & 1);
  to(2, 2);
  glDrawPixels(P, P, GL_STENCIL_INDEX, GL_UNSIGNED_BYTE, stencil);
  to(32, 4);
  glCopyPixels(2, 2, P, P, GL_STENCIL);
  glEnable(GL_STENCIL_TEST);
  glStencilFunc(GL_EQUAL, 1, 1);
  glStencilOp(GL_KEEP, GL_KEEP, GL_KEEP);
  glColor3f(0.2f, 0.8f, 0.6f);
  glRecti(0, 0, 60, 30);
  glDisable(GL_STENCIL_TEST);
  put(70, 2, 150);
  glPixelZoom(2.0f, 2.0f);
  toWhole(76, 4);
  glCopyPixels(70, 2, P / 2, P / 2, GL_COLOR);
  glPixelZoom(1.0f, 1.0f);
}

const struct GalleryProgram galleryCopyPixels = {"copypixels", "rectangles copied, overlapping, zoomed and scissored",
                                                 GALLERY_RGBA, 1, {{760, 300}}, draw, 0, 0, GALLERY_EXACT};
