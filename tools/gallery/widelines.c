/* Wide lines and stippled lines (repeat 1). The stippled strips run left to right from
   the centre of window column 8: with the window at x = 40 that is a screen column that
   is a multiple of 16, where a stipple anchored to the screen and one counted from the
   strip's start agree. */
#include <GL/gl.h>

#include "gallery.h"

static void draw(int window) {
  static const float widths[] = {2.0f, 3.0f, 5.0f, 8.0f};
  static const unsigned short patterns[] = {0x00FF, 0x0F0F, 0x3333, 0xF18F};
  int i;
  (void)window;
  galleryBegin(0.1f, 0.1f, 0.1f);
  for (i = 0; i < 4; ++i) {
    glLineWidth(widths[i]);
    glColor3f(1.0f, 0.5f + 0.15f * (float)i, 0.2f);
    glBegin(GL_LINES);
    glVertex2f(-0.9f, 0.9f - 0.2f * (float)i);
    glVertex2f(-0.1f, 0.7f - 0.2f * (float)i);
    glVertex2f(0.1f + 0.2f * (float)i, 0.9f);
    glVertex2f(0.2f + 0.2f * (float)i, 0.1f);
    glEnd();
  }
  glLineWidth(1.0f);
  glEnable(GL_LINE_STIPPLE);
  for (i = 0; i < 4; ++i) {
    glLineStipple(1, patterns[i]);
    glColor3f(0.2f, 1.0f, 0.3f + 0.2f * (float)i);
    glBegin(GL_LINE_STRIP);
    glVertex2f(-0.8671875f, -0.1f - 0.2f * (float)i);
    glVertex2f(0.0f, -0.2f - 0.2f * (float)i);
    glVertex2f(0.9f, -0.1f - 0.2f * (float)i);
    glEnd();
  }
  glDisable(GL_LINE_STIPPLE);
}

const struct GalleryProgram galleryWideLines = {"widelines", "wide and stippled lines", GALLERY_RGBA, 1, {{40, 40}},
                                                draw};
