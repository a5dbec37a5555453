/* glReadPixels: a scene of rectangles and an image, 40 x 40 pixels at the top left, read
   in several formats, types and pack states and drawn back in the other cells of a
   3 x 3 grid with the matching unpack state. */
#include <GL/gl.h>
#include <string.h>

#include "gallery.h"

#define S 40

static const int cellX[3] = {2, 44, 86}, cellY[3] = {86, 44, 2};

static void scene(void) {
  static GLubyte image[16 * 16 * 4];
  int i, j;
  for (j = 0; j < 16; ++j)
    for (i = 0; i < 16; ++i) {
      GLubyte* p = image + (j * 16 + i) * 4;
      p[0] = (GLubyte)(15 * i + 8);
      p[1] = (GLubyte)(255 - 15 * j);
      p[2] = (GLubyte)(((i + j) & 3) * 80);
      p[3] = 255;
    }
  glColor3f(0.8f, 0.2f, 0.2f);
  glRecti(2, 86, 42, 126);
  glColor3f(0.2f, 0.4f, 0.8f);
  glRecti(6, 90, 26, 104);
  glColor3f(1.0f, 1.0f, 0.0f);
  glRecti(30, 88, 40, 124);
  glColor3f(0.0f, 0.0f, 0.0f);
  glRecti(4, 120, 12, 125);
  glRasterPos2f(8.25f, 106.25f);
  glDrawPixels(16, 16, GL_RGBA, GL_UNSIGNED_BYTE, image);
}

static void back(int cell) {
  glRasterPos2f((float)cellX[cell % 3] + 0.25f, (float)cellY[cell / 3] + 0.25f);
}

static void draw(int window) {
  static GLubyte bytes[(S + 8) * (S + 8) * 4];
  static GLushort shorts[S * S * 4];
  static GLuint ints[S * S];
  static GLfloat floats[S * S * 3];
  (void)window;
  galleryBegin(0.4f, 0.4f, 0.4f);
  galleryPixelUnits();
  scene();

  /* Bytes of RGBA. */
  glReadPixels(2, 86, S, S, GL_RGBA, GL_UNSIGNED_BYTE, bytes);
  back(1);
  glDrawPixels(S, S, GL_RGBA, GL_UNSIGNED_BYTE, bytes);

  /* Floats of RGB, through the pipe both ways. */
  glReadPixels(2, 86, S, S, GL_RGB, GL_FLOAT, floats);
  back(2);
  glDrawPixels(S, S, GL_RGB, GL_FLOAT, floats);

  /* Swapped shorts of RGBA. */
  glPixelStorei(GL_PACK_SWAP_BYTES, GL_TRUE);
  glReadPixels(2, 86, S, S, GL_RGBA, GL_UNSIGNED_SHORT, shorts);
  glPixelStorei(GL_PACK_SWAP_BYTES, GL_FALSE);
  glPixelStorei(GL_UNPACK_SWAP_BYTES, GL_TRUE);
  back(3);
  glDrawPixels(S, S, GL_RGBA, GL_UNSIGNED_SHORT, shorts);
  glPixelStorei(GL_UNPACK_SWAP_BYTES, GL_FALSE);

  /* RGB bytes into a wider image at an offset, rows aligned to 1; the same layout back. */
  memset(bytes, 0x80, sizeof bytes);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glPixelStorei(GL_PACK_ROW_LENGTH, S + 7);
  glPixelStorei(GL_PACK_SKIP_PIXELS, 5);
  glPixelStorei(GL_PACK_SKIP_ROWS, 3);
  glReadPixels(2, 86, S, S, GL_RGB, GL_UNSIGNED_BYTE, bytes);
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  glPixelStorei(GL_PACK_ROW_LENGTH, 0);
  glPixelStorei(GL_PACK_SKIP_PIXELS, 0);
  glPixelStorei(GL_PACK_SKIP_ROWS, 0);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, S + 7);
  glPixelStorei(GL_UNPACK_SKIP_PIXELS, 5);
  glPixelStorei(GL_UNPACK_SKIP_ROWS, 3);
  back(4);
  glDrawPixels(S, S, GL_RGB, GL_UNSIGNED_BYTE, bytes);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  glPixelStorei(GL_UNPACK_SKIP_PIXELS, 0);
  glPixelStorei(GL_UNPACK_SKIP_ROWS, 0);

  /* Luminance (red, green and blue summed, clamped). */
  glReadPixels(2, 86, S, S, GL_LUMINANCE, GL_UNSIGNED_BYTE, bytes);
  back(5);
  glDrawPixels(S, S, GL_LUMINANCE, GL_UNSIGNED_BYTE, bytes);

  /* Green alone as 32-bit integers, full intensity at the type's maximum. */
  glReadPixels(2, 86, S, S, GL_GREEN, GL_UNSIGNED_INT, ints);
  back(6);
  glDrawPixels(S, S, GL_GREEN, GL_UNSIGNED_INT, ints);

  /* Scaled and biased on the way out. */
  glPixelTransferf(GL_RED_SCALE, 0.5f);
  glPixelTransferf(GL_BLUE_BIAS, 0.25f);
  glReadPixels(2, 86, S, S, GL_RGBA, GL_UNSIGNED_BYTE, bytes);
  glPixelTransferf(GL_RED_SCALE, 1.0f);
  glPixelTransferf(GL_BLUE_BIAS, 0.0f);
  back(7);
  glDrawPixels(S, S, GL_RGBA, GL_UNSIGNED_BYTE, bytes);

  /* The window's top right corner, from the floats drawn back. */
  glReadPixels(110, 110, 18, 18, GL_RGBA, GL_UNSIGNED_BYTE, bytes);
  back(8);
  glDrawPixels(18, 18, GL_RGBA, GL_UNSIGNED_BYTE, bytes);
}

const struct GalleryProgram galleryReadPixels = {"readpixels", "a scene read back in formats, types and layouts",
                                                 GALLERY_RGBA, 1, {{600, 300}}, draw, 0, 0, GALLERY_EXACT};
