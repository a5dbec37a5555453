/* A floor in perspective that repeats a checker of large texels many times, drawn to the
   back with the depth test on (kept until the swap), a smaller floor tilted across it,
   and a wall with a texture that repeats in s and clamps in t. NEAREST for both filters:
   the far rows minify. */
#include <GL/gl.h>

#include "gallery.h"

static const GLubyte checker[] = {200, 170, 110, 150, 120, 70, 150, 120, 70, 200, 170, 110};
static const GLubyte stripes[] = {90, 140, 200, 50, 100, 160, 90, 140, 200, 130, 180, 230};

static void image(GLint w, GLint h, const GLubyte* texels, GLenum wrapT) {
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glTexImage2D(GL_TEXTURE_2D, 0, 3, w, h, 0, GL_RGB, GL_UNSIGNED_BYTE, texels);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, (GLint)wrapT);
}

static void draw(int window) {
  (void)window;
  galleryBegin(0.1f, 0.12f, 0.2f);
  glEnable(GL_DEPTH_TEST);
  glEnable(GL_TEXTURE_2D);
  glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  glFrustum(-1.0, 1.0, -1.0, 1.0, 1.0, 20.0);
  glMatrixMode(GL_MODELVIEW);

  /* The floor: 12 x 24 repeats of the checker, texels of whole repeats. */
  image(2, 2, checker, GL_REPEAT);
  glColor3f(0.7f, 0.85f, 1.0f);
  glBegin(GL_QUADS);
  glTexCoord2f(-6, 0); glVertex3f(-6.0f, -1.0f, -1.2f);
  glTexCoord2f(6, 0); glVertex3f(6.0f, -1.0f, -1.2f);
  glTexCoord2f(6, 24); glVertex3f(6.0f, -1.0f, -13.0f);
  glTexCoord2f(-6, 24); glVertex3f(-6.0f, -1.0f, -13.0f);
  glEnd();

  /* A tilted floor above it, shaded from corner to corner. */
  glBegin(GL_TRIANGLES);
  glColor3f(1.0f, 0.6f, 0.6f); glTexCoord2f(0, 0); glVertex3f(-1.5f, -0.4f, -2.0f);
  glColor3f(0.6f, 1.0f, 0.6f); glTexCoord2f(3, 0); glVertex3f(0.5f, -0.8f, -2.5f);
  glColor3f(0.6f, 0.6f, 1.0f); glTexCoord2f(1.5f, 2); glVertex3f(-0.5f, -0.6f, -8.0f);
  glEnd();

  /* The wall: the stripes repeat along s, t clamps past the top. */
  image(4, 1, stripes, GL_CLAMP);
  glColor3f(1.0f, 1.0f, 1.0f);
  glBegin(GL_QUADS);
  glTexCoord2f(0, 0); glVertex3f(1.0f, -1.0f, -2.0f);
  glTexCoord2f(6, 0); glVertex3f(2.5f, -1.0f, -9.0f);
  glTexCoord2f(6, 1.5f); glVertex3f(2.5f, 1.5f, -9.0f);
  glTexCoord2f(0, 1.5f); glVertex3f(1.0f, 1.5f, -2.0f);
  glEnd();
  glDisable(GL_TEXTURE_2D);
  glDisable(GL_DEPTH_TEST);
}

const struct GalleryProgram galleryTexFloor = {"texfloor", "a repeated texture in perspective through the pass",
                                               GALLERY_RGBA, 1, {{200, 120}}, draw, GALLERY_BOARD_MAKER};
