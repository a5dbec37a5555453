/* User clip planes cutting a smooth square and a strip of lines. The square's colours
   are planar (opposite corners sum alike), so that they do not depend on how the
   renderer splits the square and the cut polygon into triangles. */
#include <GL/gl.h>

#include "gallery.h"

static void draw(int window) {
  static const GLdouble diagonal[] = {1.0, 1.0, 0.0, 0.3}, bottom[] = {0.0, 1.0, 0.0, 0.6};
  int i;
  (void)window;
  galleryBegin(0.0f, 0.0f, 0.0f);
  glClipPlane(GL_CLIP_PLANE0, diagonal);
  glPushMatrix();
  glRotatef(30.0f, 0.0f, 0.0f, 1.0f);
  glClipPlane(GL_CLIP_PLANE1, bottom);
  glPopMatrix();
  glEnable(GL_CLIP_PLANE0);
  glEnable(GL_CLIP_PLANE1);
  glBegin(GL_QUADS);
  glColor3f(1, 0, 0); glVertex2f(-0.9f, -0.9f);
  glColor3f(1, 1, 0); glVertex2f(0.9f, -0.9f);
  glColor3f(0, 1, 1); glVertex2f(0.9f, 0.9f);
  glColor3f(0, 0, 1); glVertex2f(-0.9f, 0.9f);
  glEnd();
  glDisable(GL_CLIP_PLANE1);
  glColor3f(1, 1, 1);
  glBegin(GL_LINES);
  for (i = 0; i < 10; ++i) {
    glVertex2f(-0.95f + 0.2f * (float)i, -0.95f);
    glVertex2f(-0.95f + 0.2f * (float)i, 0.95f);
  }
  glEnd();
  glDisable(GL_CLIP_PLANE0);
}

const struct GalleryProgram galleryClipPlanes = {"clipplanes", "user clip planes", GALLERY_RGBA, 1, {{40, 40}}, draw};
