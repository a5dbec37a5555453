/* Fog: linear, exponential and squared exponential, over rows of receding quads. The
   linear row recedes under an orthographic projection: linear fog is interpolated in
   window depth, which only such a projection keeps linear in the eye distance. The
   exponential rows recede in perspective. */
#include <GL/gl.h>

#include "gallery.h"

/* Six quads from eye depth 1 to 8.5; `perspective` scales them to keep their size. */
static void row(float y, int perspective) {
  int i;
  for (i = 0; i < 6; ++i) {
    float z = -1.0f - 1.5f * (float)i, x = -0.9f + 0.3f * (float)i, s = perspective ? -z : 1.0f;
    glColor3f(1.0f, 0.9f - 0.1f * (float)i, 0.2f);
    glBegin(GL_QUADS);
    glVertex3f(x * s, y * s, z); glVertex3f((x + 0.25f) * s, y * s, z);
    glVertex3f((x + 0.25f) * s, (y + 0.5f) * s, z); glVertex3f(x * s, (y + 0.5f) * s, z);
    glEnd();
  }
}

static void draw(int window) {
  static const GLfloat grey[] = {0.5f, 0.5f, 0.6f, 1.0f};
  (void)window;
  galleryBegin(0.5f, 0.5f, 0.6f);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  glOrtho(-1, 1, -1, 1, 0.5, 12);
  glMatrixMode(GL_MODELVIEW);
  glEnable(GL_FOG);
  glFogfv(GL_FOG_COLOR, grey);
  glFogi(GL_FOG_MODE, GL_LINEAR);
  glFogf(GL_FOG_START, 1.0f);
  glFogf(GL_FOG_END, 10.0f);
  row(0.35f, 0);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  glFrustum(-1, 1, -1, 1, 1, 12);
  glMatrixMode(GL_MODELVIEW);
  glFogi(GL_FOG_MODE, GL_EXP);
  glFogf(GL_FOG_DENSITY, 0.25f);
  row(-0.25f, 1);
  glFogi(GL_FOG_MODE, GL_EXP2);
  glFogf(GL_FOG_DENSITY, 0.2f);
  row(-0.85f, 1);
  glDisable(GL_FOG);
}

const struct GalleryProgram galleryFog = {"fog", "linear, exp and exp2 fog", GALLERY_RGBA, 1, {{40, 40}}, draw};
