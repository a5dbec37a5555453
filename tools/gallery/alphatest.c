/* Alpha test with several functions over an alpha ramp. */
#include <GL/gl.h>

#include "gallery.h"

static void draw(int window) {
  static const GLenum funcs[] = {GL_LESS, GL_GEQUAL, GL_EQUAL, GL_NOTEQUAL};
  int i;
  (void)window;
  galleryBegin(0.0f, 0.0f, 0.2f);
  glEnable(GL_ALPHA_TEST);
  for (i = 0; i < 4; ++i) {
    float y = 0.95f - 0.48f * (float)i;
    glAlphaFunc(funcs[i], i == 2 ? 1.0f : 0.4f);
    glBegin(GL_QUADS);
    glColor4f(1.0f, 0.3f, 0.2f, 0.0f); glVertex2f(-0.9f, y);
    glColor4f(0.2f, 1.0f, 0.3f, 1.0f); glVertex2f(0.9f, y);
    glColor4f(0.2f, 1.0f, 0.3f, 1.0f); glVertex2f(0.9f, y - 0.4f);
    glColor4f(1.0f, 0.3f, 0.2f, 0.0f); glVertex2f(-0.9f, y - 0.4f);
    glEnd();
  }
  glDisable(GL_ALPHA_TEST);
}

const struct GalleryProgram galleryAlphaTest = {"alphatest", "alpha test functions", GALLERY_RGBA, 1, {{40, 40}}, draw};
