/* Alpha test with several functions: LESS and GEQUAL over an alpha ramp, EQUAL and
   NOTEQUAL over cells of one alpha each (on a ramp the pixel whose alpha equals the
   reference depends on the renderer's alpha precision). */
#include <GL/gl.h>

#include "gallery.h"

static void ramp(float y) {
  glBegin(GL_QUADS);
  glColor4f(1.0f, 0.3f, 0.2f, 0.0f); glVertex2f(-0.9f, y);
  glColor4f(0.2f, 1.0f, 0.3f, 1.0f); glVertex2f(0.9f, y);
  glColor4f(0.2f, 1.0f, 0.3f, 1.0f); glVertex2f(0.9f, y - 0.4f);
  glColor4f(1.0f, 0.3f, 0.2f, 0.0f); glVertex2f(-0.9f, y - 0.4f);
  glEnd();
}

/* Six cells of alpha 0, 0.2, ..., 1.0. */
static void cells(float y) {
  int i;
  glBegin(GL_QUADS);
  for (i = 0; i < 6; ++i) {
    float a = 0.2f * (float)i, x = -0.9f + 0.3f * (float)i;
    glColor4f(1.0f - 0.8f * a, 0.3f + 0.7f * a, 0.2f + 0.1f * a, a);
    glVertex2f(x, y); glVertex2f(x + 0.25f, y); glVertex2f(x + 0.25f, y - 0.4f); glVertex2f(x, y - 0.4f);
  }
  glEnd();
}

static void draw(int window) {
  (void)window;
  galleryBegin(0.0f, 0.0f, 0.2f);
  glEnable(GL_ALPHA_TEST);
  glAlphaFunc(GL_LESS, 0.4f);
  ramp(0.95f);
  glAlphaFunc(GL_GEQUAL, 0.4f);
  ramp(0.47f);
  glAlphaFunc(GL_EQUAL, 1.0f);
  cells(-0.01f);
  glAlphaFunc(GL_NOTEQUAL, 0.4f);
  cells(-0.49f);
  glDisable(GL_ALPHA_TEST);
}

const struct GalleryProgram galleryAlphaTest = {"alphatest", "alpha test functions", GALLERY_RGBA, 1, {{40, 40}}, draw};
