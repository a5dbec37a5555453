/* Polygon modes: points, lines and fill, front and back apart, with culling. */
#include <GL/gl.h>

#include "gallery.h"

/* Draws squares in both windings under different polygon modes, to show front and back faces
   handled apart. Both branches start at the top left corner and give each corner the same colour,
   so only the direction changes; with OpenGL's default, counter-clockwise is the front. */
static void quad(float x, float y, int clockwise) {
  glBegin(GL_QUADS);
  glColor3f(1, 0.3f, 0.3f); glVertex2f(x, y);
  if (clockwise) {
    glColor3f(0.3f, 1, 0.3f); glVertex2f(x + 0.7f, y);
    glColor3f(0.3f, 0.3f, 1); glVertex2f(x + 0.7f, y - 0.7f);
    glColor3f(1, 1, 0.3f); glVertex2f(x, y - 0.7f);
  } else {
    glColor3f(1, 1, 0.3f); glVertex2f(x, y - 0.7f);
    glColor3f(0.3f, 0.3f, 1); glVertex2f(x + 0.7f, y - 0.7f);
    glColor3f(0.3f, 1, 0.3f); glVertex2f(x + 0.7f, y);
  }
  glEnd();
}

static void draw(int window) {
  (void)window;
  galleryBegin(0.0f, 0.0f, 0.0f);
  glPolygonMode(GL_FRONT, GL_LINE);
  glPolygonMode(GL_BACK, GL_POINT);
  quad(-0.9f, 0.9f, 0);
  /* Clockwise, so a back face: only its four corners appear, as points. */
  quad(0.1f, 0.9f, 1);
  glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
  glPolygonMode(GL_BACK, GL_LINE);
  /* Only the back mode was changed to lines, so this clockwise square is outlined. */
  quad(-0.9f, -0.1f, 1);
  glEnable(GL_CULL_FACE);
  glCullFace(GL_FRONT);
  /* A front face, so it is culled and leaves nothing; the overlapping square after it is a back
     face and appears as an outline. */
  quad(0.1f, -0.1f, 0);
  quad(0.2f, -0.2f, 1);
  glDisable(GL_CULL_FACE);
  glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
}

const struct GalleryProgram galleryPolygonModes = {"polymodes", "polygon modes and culling", GALLERY_RGBA, 1,
                                                   {{40, 40}}, draw};
