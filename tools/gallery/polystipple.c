/* Polygon stipple over a smooth triangle, an unstippled square on top. The window lies
   off the 32-pixel grid, so that a stipple anchored to the screen rather than to the
   window would show. */
#include <GL/gl.h>

#include "gallery.h"

static void draw(int window) {
  GLubyte pattern[128];
  int i;
  (void)window;
  /* Cells of 4 x 4 pixels, larger than the comparison's neighbourhood, so that a pattern
     out of place by a cell differs; the last byte of a row inverted. */
  for (i = 0; i < 128; ++i) {
    const int row = i / 4, fold = row < 16 ? row : 31 - row;
    pattern[i] = (GLubyte)((((fold / 4) & 1) ? 0xF0 : 0x0F) ^ ((i & 3) == 3 ? 0xFF : 0));
  }
  galleryBegin(0.0f, 0.0f, 0.0f);
  glPolygonStipple(pattern);
  glEnable(GL_POLYGON_STIPPLE);
  glBegin(GL_TRIANGLES);
  glColor3f(1, 0, 0); glVertex2f(-0.9f, -0.9f);
  glColor3f(0, 1, 0); glVertex2f(0.9f, -0.9f);
  glColor3f(0, 0, 1); glVertex2f(0.0f, 0.9f);
  glEnd();
  glDisable(GL_POLYGON_STIPPLE);
  glColor3f(1, 1, 1);
  glBegin(GL_QUADS);
  glVertex2f(-0.3f, -0.2f); glVertex2f(0.3f, -0.2f); glVertex2f(0.3f, 0.2f); glVertex2f(-0.3f, 0.2f);
  glEnd();
}

const struct GalleryProgram galleryPolygonStipple = {"polystipple", "polygon stipple", GALLERY_RGBA, 1, {{71, 57}},
                                                     draw};
