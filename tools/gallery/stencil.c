/* Stencil: shapes written with REPLACE and INCR, then colour drawn where the stencil
   value compares in several ways. */
#include <GL/gl.h>

#include "gallery.h"

static void rect(float x0, float y0, float x1, float y1) {
  glBegin(GL_QUADS);
  glVertex2f(x0, y0); glVertex2f(x1, y0); glVertex2f(x1, y1); glVertex2f(x0, y1);
  glEnd();
}

static void draw(int window) {
  (void)window;
  galleryBegin(0.0f, 0.0f, 0.0f);
  glClearStencil(0);
  glClear(GL_STENCIL_BUFFER_BIT);
  glEnable(GL_STENCIL_TEST);
  glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
  glStencilFunc(GL_ALWAYS, 1, 0xF);
  glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
  rect(-0.8f, -0.8f, 0.4f, 0.4f);
  glStencilOp(GL_KEEP, GL_KEEP, GL_INCR);
  rect(-0.4f, -0.4f, 0.8f, 0.8f);
  glBegin(GL_TRIANGLES);
  glVertex2f(-0.9f, 0.9f); glVertex2f(0.0f, 0.9f); glVertex2f(-0.9f, 0.0f);
  glEnd();
  /* The usual idiom, REPLACE on every outcome, with the depth test on: the strip's left
     half fails the depth test against the square written first, and is replaced alike. */
  glEnable(GL_DEPTH_TEST);
  glStencilOp(GL_KEEP, GL_KEEP, GL_KEEP);
  glBegin(GL_QUADS);
  glVertex3f(0.85f, -0.95f, 0.5f); glVertex3f(0.9f, -0.95f, 0.5f);
  glVertex3f(0.9f, -0.5f, 0.5f); glVertex3f(0.85f, -0.5f, 0.5f);
  glEnd();
  glStencilFunc(GL_ALWAYS, 1, 1);
  glStencilOp(GL_REPLACE, GL_REPLACE, GL_REPLACE);
  rect(0.85f, -0.95f, 0.95f, -0.5f);
  glDisable(GL_DEPTH_TEST);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  glStencilOp(GL_KEEP, GL_KEEP, GL_KEEP);
  glStencilFunc(GL_EQUAL, 1, 0xF);
  glColor3f(1.0f, 0.2f, 0.2f);
  rect(-1, -1, 1, 1);
  glStencilFunc(GL_EQUAL, 2, 0xF);
  glColor3f(0.2f, 1.0f, 0.2f);
  rect(-1, -1, 1, 1);
  glStencilFunc(GL_EQUAL, 0, 0xF);
  glColor3f(0.2f, 0.2f, 0.6f);
  rect(-1, -1, 0, 0);
  /* A fail operation other than KEEP under a function that can fail: the board program
     keeps the second condition in the scratch pixmap. */
  glStencilFunc(GL_LESS, 1, 0x3);
  glStencilOp(GL_INCR, GL_KEEP, GL_KEEP);
  glColor3f(1.0f, 1.0f, 0.3f);
  rect(0.5f, -1.0f, 1.0f, 1.0f);
  glStencilFunc(GL_EQUAL, 1, 0x3);
  glStencilOp(GL_KEEP, GL_KEEP, GL_KEEP);
  glColor3f(0.3f, 1.0f, 1.0f);
  rect(0.5f, 0.5f, 1.0f, 1.0f);
  glDisable(GL_STENCIL_TEST);
}

const struct GalleryProgram galleryStencil = {"stencil", "stencil functions and operations", GALLERY_RGBA, 1,
                                              {{40, 40}}, draw};
