/* Lines, line strips and line loops, aliased, one pixel wide, smooth coloured. */
#include <GL/gl.h>

#include "gallery.h"

/* Draws the three line primitives with a colour set before each vertex or, for the loop, once for
   the whole shape. */
static void draw(int window) {
  int i;
  (void)window;
  galleryBegin(0.0f, 0.0f, 0.1f);
  glBegin(GL_LINES);
  for (i = 0; i < 8; ++i) {
    glColor3f(1.0f, 0.1f * (float)i, 0.0f);
    glVertex2f(-0.9f, 0.9f - 0.05f * (float)i);
    glColor3f(0.0f, 1.0f, 0.1f * (float)i);
    /* The ends move right and down faster than the starts, so every line has its own slope: the
       last runs from (-0.9, 0.55) to (0.6, -0.3). */
    glVertex2f(-0.1f + 0.1f * (float)i, 0.4f - 0.1f * (float)i);
  }
  glEnd();
  glBegin(GL_LINE_STRIP);
  for (i = 0; i < 9; ++i) {
    glColor3f(0.1f * (float)i, 0.5f, 1.0f - 0.1f * (float)i);
    /* Odd vertices lie higher than even ones, which gives a zigzag of eight segments. */
    glVertex2f(-0.9f + 0.2f * (float)i, (i & 1) ? -0.1f : -0.4f);
  }
  glEnd();
  glColor3f(1.0f, 1.0f, 0.0f);
  /* The loop closes itself, so the first vertex is not repeated. */
  glBegin(GL_LINE_LOOP);
  glVertex2f(-0.7f, -0.6f);
  glVertex2f(0.6f, -0.55f);
  glVertex2f(0.7f, -0.9f);
  glVertex2f(-0.5f, -0.85f);
  glEnd();
}

const struct GalleryProgram galleryLines = {"lines", "lines, strips and loops", GALLERY_RGBA, 1, {{40, 40}}, draw};
