/* Points of several sizes, aliased, flat coloured. */
#include <GL/gl.h>

#include "gallery.h"

/* Draws a grid of points with one size per row, growing downwards, and one step from red to blue
   per column. */
static void draw(int window) {
  static const float sizes[] = {1.0f, 2.0f, 4.0f, 7.0f};
  int i, j;
  (void)window;
  galleryBegin(0.0f, 0.0f, 0.0f);
  for (i = 0; i < 4; ++i) {
    /* The size cannot change between glBegin and glEnd, so each row is a batch of its own. */
    glPointSize(sizes[i]);
    glBegin(GL_POINTS);
    for (j = 0; j < 6; ++j) {
      glColor3f(1.0f - 0.15f * (float)j, 0.25f * (float)i, 0.15f * (float)j);
      glVertex2f(-0.8f + 0.3f * (float)j, 0.75f - 0.5f * (float)i);
    }
    glEnd();
  }
}

const struct GalleryProgram galleryPoints = {"points", "points of sizes 1 to 7", GALLERY_RGBA, 1, {{40, 40}}, draw};
