/* Flat and smooth shading of the same triangles and lines. The strips' joins lie on
   pixel centres, where every line rule ends a segment alike. */
#include <GL/gl.h>

#include "gallery.h"

static void shape(float dx) {
  glBegin(GL_TRIANGLES);
  glColor3f(1, 0, 0); glVertex2f(dx - 0.45f, 0.0f);
  glColor3f(0, 1, 0); glVertex2f(dx + 0.45f, 0.0f);
  glColor3f(0, 0, 1); glVertex2f(dx, 0.9f);
  glEnd();
  glBegin(GL_LINE_STRIP);
  glColor3f(1, 1, 0); glVertex2f(dx - 0.45f, -0.2f);
  glColor3f(0, 1, 1); glVertex2f(dx + 0.4453125f, -0.4921875f);
  glColor3f(1, 0, 1); glVertex2f(dx - 0.45f, -0.9f);
  glEnd();
}

static void draw(int window) {
  (void)window;
  galleryBegin(0.2f, 0.2f, 0.2f);
  glShadeModel(GL_FLAT);
  shape(-0.5f);
  glShadeModel(GL_SMOOTH);
  shape(0.5f);
}

const struct GalleryProgram galleryShading = {"shading", "flat and smooth shading", GALLERY_RGBA, 1, {{40, 40}}, draw};
