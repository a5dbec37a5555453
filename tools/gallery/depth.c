/* Depth test with each depth function, over a sloped first surface. */
#include <GL/gl.h>

#include "gallery.h"

/* Lays down a grey quad that fills the depth buffer, draws eight bars at constant depth through
   it, one per function, then a tilted triangle against whatever depths they left. */
static void draw(int window) {
  static const GLenum funcs[] = {GL_NEVER, GL_LESS, GL_EQUAL, GL_LEQUAL, GL_GREATER, GL_NOTEQUAL, GL_GEQUAL, GL_ALWAYS};
  int i;
  (void)window;
  galleryBegin(0.0f, 0.0f, 0.0f);
  glEnable(GL_DEPTH_TEST);
  /* GL_ALWAYS stores the quad's depth whatever was there; with the test disabled, no depth would
     be written. */
  glDepthFunc(GL_ALWAYS);
  glBegin(GL_QUADS);
  glColor3f(0.3f, 0.3f, 0.3f);
  glVertex3f(-1, -1, -0.9f); glVertex3f(1, -1, -0.9f); glVertex3f(1, 1, 0.9f); glVertex3f(-1, 1, 0.9f);
  glEnd();
  for (i = 0; i < 8; ++i) {
    float x = -0.95f + 0.24f * (float)i;
    /* The quad's z is 0.9y, so under identity transforms a bar at z 0 crosses it at y 0: GL_LESS
       shows the upper half, GL_GREATER the lower. */
    glDepthFunc(funcs[i]);
    glBegin(GL_QUADS);
    glColor3f((i & 1) ? 1.0f : 0.3f, (i & 2) ? 1.0f : 0.3f, (i & 4) ? 1.0f : 0.3f);
    glVertex3f(x, -0.9f, 0.0f); glVertex3f(x + 0.2f, -0.9f, 0.0f);
    glVertex3f(x + 0.2f, 0.9f, 0.0f); glVertex3f(x, 0.9f, 0.0f);
    glEnd();
  }
  /* Bars that passed replaced the stored depth, so the triangle, whose z rises with x, meets both
     surfaces. */
  glDepthFunc(GL_LESS);
  glBegin(GL_TRIANGLES);
  glColor3f(1, 0.5f, 0); glVertex3f(-0.9f, -0.3f, -0.5f);
  glColor3f(1, 0.5f, 0); glVertex3f(0.9f, -0.3f, 0.5f);
  glColor3f(1, 0.5f, 0); glVertex3f(0.0f, 0.3f, 0.0f);
  glEnd();
  glDisable(GL_DEPTH_TEST);
}

/* Members after draw are omitted and therefore zero. */
const struct GalleryProgram galleryDepth = {"depth", "depth test and every depth function", GALLERY_RGBA, 1,
                                            {{40, 40}}, draw};
