/* Smooth points of sizes 1 to 8 at quarter-pixel positions, blended over a grey
   background: one row per size, four sub-pixel offsets per row, the odd sizes in the
   lower half of the window and the even ones in the upper half. */
#include <GL/gl.h>

#include "gallery.h"

static void draw(int window) {
  static const int sizes[8] = {1, 3, 5, 7, 2, 4, 6, 8};
  int row, k;
  (void)window;
  galleryBegin(0.2f, 0.2f, 0.2f);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  glOrtho(0, GALLERY_WIDTH, 0, GALLERY_HEIGHT, -1, 1);
  glMatrixMode(GL_MODELVIEW);
  glEnable(GL_POINT_SMOOTH);
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  for (row = 0; row < 8; ++row) {
    const int size = sizes[row];
    glPointSize((float)size);
    glColor4f(1.0f, 0.3f + 0.08f * (float)size, 0.2f, 1.0f);
    glBegin(GL_POINTS);
    for (k = 0; k < 8; ++k) {
      const float q = 0.25f * (float)(k & 3);
      glVertex2f(10.0f + 15.0f * (float)k + q, 8.0f + 15.0f * (float)row + 0.25f * (float)(k >> 2) + q);
    }
    glEnd();
  }
  glDisable(GL_BLEND);
  glDisable(GL_POINT_SMOOTH);
}

const struct GalleryProgram gallerySmoothPoints = {"smoothpoints", "smooth points", GALLERY_RGBA, 1, {{200, 360}},
                                                   draw, GALLERY_BOARD_MAKER, GALLERY_SOFTWARE};
