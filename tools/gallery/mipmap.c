/* Mipmaps on a receding floor: a 16 x 16 texture whose five levels each have one colour,
   drawn once per minification filter, one quarter of the window each. */
#include <GL/gl.h>

#include "gallery.h"

/* Draws the same textured floor four times, once per minification filter, so that the colours show
   which mipmap levels each filter picks or blends. The levels are loaded once per drawing; after
   that only the viewport and the filter change. Entry n is the colour of level n, from 16 x 16
   down to 1 x 1. */
static const GLubyte levelColors[5][3] = {
    {255, 60, 60}, {60, 255, 60}, {60, 60, 255}, {255, 255, 60}, {255, 60, 255}};

static void loadLevels(void) {
  static GLubyte texels[16 * 16 * 3];
  int level, size, i;
  /* Rows are tightly packed: the 2 x 2 level has rows of 6 bytes, which the default alignment of 4
     would read as 8. */
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  /* Sizes run 16, 8, 4, 2, 1 and end when 1 / 2 gives 0. The set must reach 1 x 1, or the mipmap
     filters would treat the texture as incomplete. */
  for (level = 0, size = 16; size >= 1; ++level, size /= 2) {
    for (i = 0; i < size * size; ++i) {
      texels[3 * i] = levelColors[level][0];
      texels[3 * i + 1] = levelColors[level][1];
      texels[3 * i + 2] = levelColors[level][2];
    }
    glTexImage2D(GL_TEXTURE_2D, level, 3, size, size, 0, GL_RGB, GL_UNSIGNED_BYTE, texels);
  }
}

static void draw(int window) {
  static const GLenum filters[4] = {GL_NEAREST_MIPMAP_NEAREST, GL_LINEAR_MIPMAP_NEAREST, GL_NEAREST_MIPMAP_LINEAR,
                                    GL_LINEAR_MIPMAP_LINEAR};
  int i;
  (void)window;
  galleryBegin(0.0f, 0.0f, 0.0f);
  loadLevels();
  glEnable(GL_TEXTURE_2D);
  glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glColor3f(1.0f, 1.0f, 1.0f);
  for (i = 0; i < 4; ++i) {
    /* Bit 0 of i picks the column and bit 1 the row, counted from the bottom: i = 2 gives the top
       left quarter. */
    glViewport((i & 1) * 64, (i >> 1) * 64, 64, 64);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, (GLint)filters[i]);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glFrustum(-1.0, 1.0, -1.0, 1.0, 1.0, 40.0);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glBegin(GL_QUADS);
    glTexCoord2f(0, 0); glVertex3f(-2.0f, -1.0f, -1.2f);
    glTexCoord2f(2, 0); glVertex3f(2.0f, -1.0f, -1.2f);
    /* Coordinates beyond 1 repeat the texture, here 20 times into the distance, so texels shrink
       towards the far edge and smaller levels come into use. */
    glTexCoord2f(2, 20); glVertex3f(2.0f, -1.0f, -36.0f);
    glTexCoord2f(0, 20); glVertex3f(-2.0f, -1.0f, -36.0f);
    glEnd();
  }
  glDisable(GL_TEXTURE_2D);
}

const struct GalleryProgram galleryMipmap = {"mipmap", "mipmap filters", GALLERY_RGBA, 1, {{40, 200}}, draw,
                                             GALLERY_BOARD_A2, GALLERY_SOFTWARE};
