/* Display lists: a compiled shape called under several transforms, a list that calls
   another, state in a list, and glCallLists with a base. */
#include <GL/gl.h>

#include "gallery.h"

/* Compiles three lists with consecutive names, calls the first two in turn along a row, then plays
   all three through an array of offsets, and deletes them at the end. */
static void draw(int window) {
  GLuint base;
  static const GLubyte order[] = {0, 1, 2, 1};
  int i;
  (void)window;
  galleryBegin(0.0f, 0.0f, 0.0f);
  base = glGenLists(3);
  glNewList(base, GL_COMPILE);
  glBegin(GL_TRIANGLES);
  glColor3f(1, 0.2f, 0.2f); glVertex2f(-0.15f, -0.15f);
  glColor3f(0.2f, 1, 0.2f); glVertex2f(0.15f, -0.15f);
  glColor3f(0.2f, 0.2f, 1); glVertex2f(0.0f, 0.15f);
  glEnd();
  glEndList();
  glNewList(base + 1, GL_COMPILE);
  /* Flat shading takes the colour of a triangle's last vertex, so this list shows the triangle all
     blue. The mode would outlast the call, hence the return to smooth below. */
  glShadeModel(GL_FLAT);
  glCallList(base);
  glShadeModel(GL_SMOOTH);
  glEndList();
  glNewList(base + 2, GL_COMPILE_AND_EXECUTE);
  glTranslatef(0.0f, 0.3f, 0.0f);
  glEndList();
  /* Undoes the translation that GL_COMPILE_AND_EXECUTE has just applied. */
  glLoadIdentity();
  for (i = 0; i < 6; ++i) {
    glPushMatrix();
    glTranslatef(-0.7f + 0.28f * (float)i, 0.5f, 0.0f);
    glRotatef(30.0f * (float)i, 0.0f, 0.0f, 1.0f);
    glCallList(base + (GLuint)(i & 1));
    glPopMatrix();
  }
  glLoadIdentity();
  glTranslatef(-0.5f, -0.9f, 0.0f);
  glListBase(base);
  /* Draws the smooth and then the flat triangle at y = -0.9; offset 2 moves up by 0.3, so the last
     flat one lands at y = -0.6. */
  glCallLists(4, GL_UNSIGNED_BYTE, order);
  glDeleteLists(base, 3);
}

const struct GalleryProgram galleryLists = {"lists", "display lists", GALLERY_RGBA, 1, {{40, 40}}, draw};
