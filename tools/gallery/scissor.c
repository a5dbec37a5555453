/* Scissor boxes over full-window drawing, and a clear inside a box. */
#include <GL/gl.h>

#include "gallery.h"

static void draw(int window) {
  (void)window;
  galleryBegin(0.0f, 0.0f, 0.0f);
  glEnable(GL_SCISSOR_TEST);
  glScissor(10, 20, 50, 40);
  glBegin(GL_TRIANGLES);
  glColor3f(1, 0, 0); glVertex2f(-1, -1);
  glColor3f(0, 1, 0); glVertex2f(1, -1);
  glColor3f(0, 0, 1); glVertex2f(0, 1);
  glEnd();
  /* A clear obeys the scissor box too, so only columns 70 to 114 and rows 70 to 119 take the new
     clear colour. */
  glScissor(70, 70, 45, 50);
  glClearColor(0.8f, 0.8f, 0.2f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  /* Starts at column 64, past the first box's last column of 59, so the quad leaves the triangle
     alone. */
  glScissor(64, 10, 60, 30);
  glColor3f(0.3f, 0.9f, 0.9f);
  glBegin(GL_QUADS);
  glVertex2f(-1, -1); glVertex2f(1, -1); glVertex2f(1, 1); glVertex2f(-1, 1);
  glEnd();
  glDisable(GL_SCISSOR_TEST);
}

const struct GalleryProgram galleryScissor = {"scissor", "scissor boxes", GALLERY_RGBA, 1, {{40, 40}}, draw};
