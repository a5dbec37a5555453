/* Faces drawn apart: front faces filled, back faces outlined with a stippled line. A
   ring of quads turned about the vertical axis shows both sides, depth-tested: the two
   faces of one primitive are drawn in two passes, so without the depth test a back
   outline drawn over a later front face would show through it. */
#include <GL/gl.h>
#include <math.h>

#include "gallery.h"

static void draw(int window) {
  int i;
  (void)window;
  galleryBegin(0.0f, 0.0f, 0.0f);
  glEnable(GL_DEPTH_TEST);
  glPolygonMode(GL_FRONT, GL_FILL);
  glPolygonMode(GL_BACK, GL_LINE);
  glEnable(GL_LINE_STIPPLE);
  glLineStipple(1, 0xE7E7);
  glRotatef(25.0f, 1.0f, 0.0f, 0.0f);
  for (i = 0; i < 8; ++i) {
    const float a0 = 0.785398f * (float)i, a1 = a0 + 0.6f;
    glColor3f(0.3f + 0.09f * (float)i, 1.0f - 0.1f * (float)i, 0.4f);
    glBegin(GL_QUADS);
    glVertex3f(0.8f * cosf(a0), -0.35f, 0.8f * sinf(a0));
    glVertex3f(0.8f * cosf(a1), -0.35f, 0.8f * sinf(a1));
    glVertex3f(0.8f * cosf(a1), 0.35f, 0.8f * sinf(a1));
    glVertex3f(0.8f * cosf(a0), 0.35f, 0.8f * sinf(a0));
    glEnd();
  }
  glDisable(GL_LINE_STIPPLE);
  glDisable(GL_DEPTH_TEST);
  glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
}

const struct GalleryProgram galleryFaces = {"faces", "faces drawn apart", GALLERY_RGBA, 1, {{520, 360}}, draw,
                                            GALLERY_BOARD_MAKER, GALLERY_SOFTWARE};
