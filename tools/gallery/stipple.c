/* Line stipple in software: repeat 2 and 3 on thin strips, a polygon outline with line
   stipple, and wide stippled lines. */
#include <GL/gl.h>

#include "gallery.h"

static void draw(int window) {
  (void)window;
  galleryBegin(0.05f, 0.05f, 0.1f);
  glEnable(GL_LINE_STIPPLE);

  glLineStipple(2, 0x0F0F);
  glColor3f(1.0f, 0.8f, 0.2f);
  glBegin(GL_LINE_STRIP);
  glVertex2f(-0.9f, 0.85f); glVertex2f(0.0f, 0.75f); glVertex2f(0.9f, 0.86f);
  glEnd();
  glLineStipple(3, 0x1C47);
  glColor3f(0.3f, 1.0f, 0.5f);
  glBegin(GL_LINE_STRIP);
  glVertex2f(-0.9f, 0.6f); glVertex2f(-0.2f, 0.4f); glVertex2f(-0.1f, -0.1f);
  glEnd();

  /* An outlined triangle: the pattern runs on around the outline. */
  glLineStipple(1, 0x00FF);
  glPolygonMode(GL_FRONT_AND_BACK, GL_LINE);
  glColor3f(0.4f, 0.6f, 1.0f);
  glBegin(GL_TRIANGLES);
  glVertex2f(0.1f, 0.05f); glVertex2f(0.9f, 0.1f); glVertex2f(0.5f, 0.6f);
  glEnd();
  glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);

  /* Wide stippled lines. */
  glLineStipple(2, 0x33FF);
  glLineWidth(3.0f);
  glColor3f(1.0f, 0.3f, 0.3f);
  glBegin(GL_LINES);
  glVertex2f(-0.9f, -0.4f); glVertex2f(0.9f, -0.5f);
  glVertex2f(-0.6f, -0.95f); glVertex2f(-0.45f, -0.2f);
  glEnd();
  glLineWidth(1.0f);
  glDisable(GL_LINE_STIPPLE);
}

const struct GalleryProgram galleryStipple = {"stipple", "line stipple in software", GALLERY_RGBA, 1, {{360, 360}},
                                              draw, GALLERY_BOARD_MAKER, GALLERY_SOFTWARE};
