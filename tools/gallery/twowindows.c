/* One scene across two overlapping windows, each with its own context: the lower
   window's drawing is cut where the upper one covers it. */
#include <GL/gl.h>

#include "gallery.h"

static void draw(int window) {
  int i;
  galleryBegin(window ? 0.1f : 0.0f, 0.0f, window ? 0.0f : 0.15f);
  glRotatef(window ? -20.0f : 20.0f, 0.0f, 0.0f, 1.0f);
  glBegin(GL_TRIANGLE_FAN);
  glColor3f(1, 1, 1);
  glVertex2f(0.0f, 0.0f);
  for (i = 0; i <= 12; ++i) {
    static const float s[] = {0.0f, 0.5f, 0.866f, 1.0f, 0.866f, 0.5f, 0.0f, -0.5f, -0.866f, -1.0f, -0.866f, -0.5f, 0.0f};
    glColor3f((i & 1) ? 1.0f : 0.2f, window ? 0.8f : 0.3f, (i & 2) ? 1.0f : 0.3f);
    glVertex2f(0.85f * s[(i + 3) % 12], 0.85f * s[i]);
  }
  glEnd();
}

const struct GalleryProgram galleryTwoWindows = {"twowindows", "a scene across two overlapping windows", GALLERY_RGBA,
                                                 2, {{40, 40}, {120, 90}}, draw};
