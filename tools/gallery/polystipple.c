/* Polygon stipple over smooth triangles. */
#include <GL/gl.h>

#include "gallery.h"

static void draw(int window) {
  GLubyte pattern[128];
  int i;
  (void)window;
  for (i = 0; i < 128; ++i) pattern[i] = (GLubyte)(((i / 4) & 1) ? 0xCC : 0x33) ^ (GLubyte)(i & 0x81);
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

const struct GalleryProgram galleryPolygonStipple = {"polystipple", "polygon stipple", GALLERY_RGBA, 1, {{40, 40}},
                                                     draw};
