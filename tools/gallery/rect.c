/* glRect in its four types and both forms: corners in either order, under a rotation,
   degenerate, in a display list, in pixel units and with the polygon mode of lines. */
#include <GL/gl.h>

#include "gallery.h"

static void draw(int window) {
  static const GLdouble dv[4] = {-0.9, 0.05, -0.45, 0.5};
  static const GLfloat fv[4] = {0.35f, 0.9f, -0.3f, 0.55f};
  static const GLint iv[4] = {100, 12, 120, 40};
  static const GLshort sv[4] = {-1, -1, 0, 0};
  GLuint list;
  (void)window;
  galleryBegin(0.0f, 0.0f, 0.0f);
  glColor3f(1.0f, 0.2f, 0.1f);
  glRectf(-0.9f, 0.55f, -0.4f, 0.9f);
  glColor3f(0.1f, 0.9f, 0.3f);
  glRectfv(fv, fv + 2); /* corners right to left, top to bottom */
  glColor3f(0.2f, 0.4f, 1.0f);
  glRectdv(dv, dv + 2);
  glColor3f(0.9f, 0.9f, 0.2f);
  glRectd(0.5, 0.5, 0.9, 0.9);
  glColor3f(0.8f, 0.3f, 0.9f);
  glRectf(0.2f, 0.3f, 0.2f, 0.8f); /* no area: nothing drawn */
  glPushMatrix();
  glTranslatef(0.45f, 0.15f, 0.0f);
  glRotatef(30.0f, 0.0f, 0.0f, 1.0f);
  glColor3f(0.3f, 0.9f, 0.9f);
  glRectf(-0.25f, -0.12f, 0.25f, 0.12f);
  glPopMatrix();
  list = glGenLists(1);
  glNewList(list, GL_COMPILE);
  glColor3f(1.0f, 0.6f, 0.2f);
  glRects(0, 0, 1, 1);
  glEndList();
  glPushMatrix();
  glTranslatef(-0.85f, -0.85f, 0.0f);
  glScalef(0.35f, 0.35f, 1.0f);
  glCallList(list);
  glPopMatrix();
  glDeleteLists(list, 1);
  glPushMatrix();
  glTranslatef(-0.2f, -0.5f, 0.0f);
  glScalef(0.3f, 0.3f, 1.0f);
  glColor3f(0.6f, 0.6f, 0.6f);
  glRectsv(sv, sv + 2);
  glPopMatrix();
  /* Pixel units: the window's own coordinates. */
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  glOrtho(0.0, GALLERY_WIDTH, 0.0, GALLERY_HEIGHT, -1.0, 1.0);
  glMatrixMode(GL_MODELVIEW);
  glColor3f(1.0f, 1.0f, 1.0f);
  glRecti(70, 8, 94, 30);
  glColor3f(0.9f, 0.5f, 0.6f);
  glRectiv(iv, iv + 2);
  glPolygonMode(GL_FRONT_AND_BACK, GL_LINE);
  glColor3f(0.2f, 1.0f, 0.6f);
  glRecti(10, 50, 40, 62);
  glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
}

const struct GalleryProgram galleryRect = {"rect", "rectangles", GALLERY_RGBA, 1, {{40, 40}}, draw};
