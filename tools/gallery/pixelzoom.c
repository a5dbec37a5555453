/* glPixelZoom: a 10 x 10 image at zooms 1, 2, 0.5, 1.5 and -1, mixed (2.5 by 0.5, 0.5
   by 3) and negative in both directions (-1, and -2 by -1.6); below, an image larger than one request at zoom 2, cut at the
   window's right edge, and a large one at zoom 1 under a scale on the pipe. */
#include <GL/gl.h>

#include "gallery.h"

#define SMALL 10
#define LARGE_W 96
#define LARGE_H 44

static GLubyte small[SMALL * SMALL * 4];
static GLubyte large[LARGE_W * LARGE_H * 4];

static void fill(GLubyte* p, int w, int h, int seed) {
  int i, j;
  for (j = 0; j < h; ++j)
    for (i = 0; i < w; ++i, p += 4) {
      p[0] = (GLubyte)(seed + 20 * (i % 12));
      p[1] = (GLubyte)(30 + 17 * (j % 13));
      p[2] = (GLubyte)(((i * 3 + j * 5) & 7) * 30 + 20);
      p[3] = 255;
    }
}

/* Unzoomed images start a quarter pixel into their first pixel, zoomed ones on a whole
   position, from which the pixel-centre rule counts. */
static void at(int x, int y, float zx, float zy, int w, int h, const GLubyte* image) {
  if (zx == 1.0f && zy == 1.0f)
    glRasterPos2f((float)x + 0.25f, (float)y + 0.25f);
  else
    glRasterPos2i(x, y);
  glPixelZoom(zx, zy);
  glDrawPixels(w, h, GL_RGBA, GL_UNSIGNED_BYTE, image);
}

static void draw(int window) {
  (void)window;
  fill(small, SMALL, SMALL, 40);
  fill(large, LARGE_W, LARGE_H, 10);
  galleryBegin(0.2f, 0.2f, 0.4f);
  galleryPixelUnits();
  glColor3f(0.4f, 0.2f, 0.2f);
  glRecti(0, 88, 128, 92);
  /* Zoomed cells along the top (rows 94 and up). */
  at(2, 104, 1.0f, 1.0f, SMALL, SMALL, small);
  at(14, 104, 2.0f, 2.0f, SMALL, SMALL, small);
  at(36, 104, 0.5f, 0.5f, SMALL, SMALL, small);
  at(44, 104, 1.5f, 1.5f, SMALL, SMALL, small);
  at(70, 114, -1.0f, -1.0f, SMALL, SMALL, small);  /* runs left and down from the position */
  at(72, 94, 2.5f, 0.5f, SMALL, SMALL, small);
  at(100, 96, 0.5f, 3.0f, SMALL, SMALL, small);
  at(126, 126, -2.0f, -1.6f, SMALL, SMALL, small);
  /* Larger than a request: zoom 2, its right part beyond the window. */
  at(0, 0, 2.0f, 2.0f, LARGE_W, LARGE_H, large);
  /* Unzoomed and scaled on top of its left part. */
  glPixelTransferf(GL_RED_SCALE, 0.5f);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, LARGE_W);
  at(4, 4, 1.0f, 1.0f, 60, 40, large);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  glPixelTransferf(GL_RED_SCALE, 1.0f);
  glPixelZoom(1.0f, 1.0f);
}

const struct GalleryProgram galleryPixelZoom = {"pixelzoom", "zoomed images, and one larger than a request",
                                                GALLERY_RGBA, 1, {{200, 300}}, draw, 0, 0, GALLERY_EXACT};
