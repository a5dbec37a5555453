/* Scene antialiasing by accumulation: four jittered frames averaged with glAccum, then
   returned to the colour buffer. */
#include <GL/gl.h>

#include "gallery.h"

static void frame(float dx, float dy) {
  galleryBegin(0.1f, 0.1f, 0.25f);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  glTranslatef(dx, dy, 0.0f);
  glMatrixMode(GL_MODELVIEW);
  /* Corners on whole pixels and jitters of odd eighths: the jittered edges meet no
     pixel centre, and lie on the board's eighth-pixel grid. */
  glBegin(GL_TRIANGLES);
  glColor3f(1.0f, 0.2f, 0.1f); glVertex2f(-0.875f, -0.8125f);
  glColor3f(1.0f, 0.9f, 0.1f); glVertex2f(0.71875f, -0.625f);
  glColor3f(0.9f, 0.3f, 0.8f); glVertex2f(-0.3125f, 0.84375f);
  glEnd();
  glColor3f(0.2f, 0.9f, 0.4f);
  glBegin(GL_QUADS);
  glVertex2f(0.09375f, 0.09375f); glVertex2f(0.875f, 0.25f); glVertex2f(0.71875f, 0.875f); glVertex2f(0.0f, 0.75f);
  glEnd();
}

static void draw(int window) {
  static const float jitter[4][2] = {{0.375f, 0.25f}, {0.125f, 0.75f}, {0.875f, 0.25f}, {0.625f, 0.75f}};
  int i;
  (void)window;
  glClearAccum(0.0f, 0.0f, 0.0f, 0.0f);
  glClear(GL_ACCUM_BUFFER_BIT);
  for (i = 0; i < 4; ++i) {
    /* A fraction of a pixel each way: two units of clip space are the window's size. */
    frame((jitter[i][0] - 0.5f) * 2.0f / GALLERY_WIDTH, (jitter[i][1] - 0.5f) * 2.0f / GALLERY_HEIGHT);
    glAccum(i == 0 ? GL_LOAD : GL_ACCUM, 0.25f);
  }
  glAccum(GL_MULT, 1.0f);
  glAccum(GL_RETURN, 1.0f);
}

const struct GalleryProgram galleryAccum = {"accum", "accumulation", GALLERY_RGBA, 1, {{520, 40}}, draw};
