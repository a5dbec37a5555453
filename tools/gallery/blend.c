/* Blending with several factor pairs over a striped background. */
#include <GL/gl.h>

#include "gallery.h"

/* Paints four opaque stripes, then lays six upright bands across them, each blended with the src
   and dst factors at its own index, so the two arrays must stay paired. */
static void draw(int window) {
  static const GLenum src[] = {GL_SRC_ALPHA, GL_ONE, GL_DST_COLOR, GL_ONE_MINUS_DST_COLOR, GL_SRC_ALPHA_SATURATE, GL_ZERO};
  static const GLenum dst[] = {GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ZERO, GL_ONE_MINUS_SRC_COLOR, GL_ONE, GL_SRC_COLOR};
  int i;
  (void)window;
  galleryBegin(0.0f, 0.0f, 0.0f);
  for (i = 0; i < 4; ++i) {
    float y = 1.0f - 0.5f * (float)i;
    /* Bit 0 of i picks the red and bit 1 the blue, so no two stripes match: i = 2 gives 0.2, 0.4,
       0.8. */
    glColor3f(i & 1 ? 0.8f : 0.2f, 0.4f, i & 2 ? 0.8f : 0.2f);
    glBegin(GL_QUADS);
    glVertex2f(-1, y); glVertex2f(1, y); glVertex2f(1, y - 0.5f); glVertex2f(-1, y - 0.5f);
    glEnd();
  }
  glEnable(GL_BLEND);
  /* Alpha climbs from 0.25 at the bottom to 0.9 at the top, so each stripe meets different source
     alphas. */
  for (i = 0; i < 6; ++i) {
    float x = -0.95f + 0.32f * (float)i;
    glBlendFunc(src[i], dst[i]);
    glBegin(GL_QUADS);
    glColor4f(1.0f, 0.8f, 0.1f, 0.25f); glVertex2f(x, -0.9f);
    glColor4f(1.0f, 0.8f, 0.1f, 0.25f); glVertex2f(x + 0.28f, -0.9f);
    glColor4f(0.1f, 0.6f, 1.0f, 0.9f); glVertex2f(x + 0.28f, 0.9f);
    glColor4f(0.1f, 0.6f, 1.0f, 0.9f); glVertex2f(x, 0.9f);
    glEnd();
  }
  glDisable(GL_BLEND);
}

const struct GalleryProgram galleryBlend = {"blend", "blending factors", GALLERY_RGBA, 1, {{40, 40}}, draw};
