/* Colour-index mode at 8 bits per pixel: a clear index, flat index triangles and
   lines, and an index ramp shaded smoothly across a quad; all in the palette's fixed
   colours (0-7 and 248-255). */
#include <GL/gl.h>

#include "gallery.h"

static void draw(int window) {
  int i;
  (void)window;
  glViewport(0, 0, GALLERY_WIDTH, GALLERY_HEIGHT);
  galleryClearIndex(4);
  glClear(GL_COLOR_BUFFER_BIT);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  glOrtho(-1, 1, -1, 1, -1, 1);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  glShadeModel(GL_FLAT);
  for (i = 0; i < 6; ++i) {
    float x = -0.9f + 0.3f * (float)i;
    glBegin(GL_TRIANGLES);
    galleryIndex(i < 3 ? 1 + i : 2 + i);
    glVertex2f(x, 0.3f); glVertex2f(x + 0.25f, 0.3f); glVertex2f(x + 0.12f, 0.9f);
    glEnd();
  }
  glBegin(GL_LINES);
  for (i = 0; i < 6; ++i) {
    galleryIndex(248 + i);
    glVertex2f(-0.9f, 0.2f - 0.07f * (float)i);
    glVertex2f(0.9f, 0.1f - 0.07f * (float)i);
  }
  glEnd();
  glShadeModel(GL_SMOOTH);
  glBegin(GL_QUADS);
  galleryIndex(248); glVertex2f(-0.9f, -0.9f);
  galleryIndex(255); glVertex2f(0.9f, -0.9f);
  galleryIndex(255); glVertex2f(0.9f, -0.3f);
  galleryIndex(248); glVertex2f(-0.9f, -0.3f);
  glEnd();
}

const struct GalleryProgram galleryColorIndex = {"colorindex", "colour-index mode", GALLERY_INDEX, 1, {{40, 40}}, draw};
