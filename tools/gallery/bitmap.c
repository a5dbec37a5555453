/* glBitmap: text in a small font at raster positions set by glRasterPos and moved by
   the bitmaps themselves (whole and fractional moves, moves without bits, negative
   moves), the colour taken when the position is set, origins, bitmaps cut by the
   window's edges, a position moved out of the window and back, an invalid position,
   a bitmap in a display list, and the unpack state of a wider bitmap. */
#include <GL/gl.h>

#include "../glfont.h"
#include "gallery.h"

static void draw(int window) {
  /* 20 x 9 bits, least significant first, inside rows of 4 bytes from which the unpack
     state skips 5 bits and 1 row (row length 32). */
  static GLubyte wide[10 * 4];
  /* 8 x 8, in rows of the default unpack alignment of 4 bytes. */
  static const GLubyte arrow[8 * 4] = {0x18, 0, 0, 0, 0x3C, 0, 0, 0, 0x7E, 0, 0, 0, 0xFF, 0, 0, 0,
                                       0x18, 0, 0, 0, 0x18, 0, 0, 0, 0x18, 0, 0, 0, 0x18, 0, 0, 0};
  /* Colours whose channels are whole multiples of 1/255, exact in both. */
  static const GLfloat colours[8][3] = {{1.0f, 0.2f, 0.2f}, {1.0f, 0.6f, 0.2f}, {0.8f, 0.8f, 0.0f},
                                        {0.2f, 1.0f, 0.4f}, {0.2f, 0.8f, 1.0f}, {0.4f, 0.4f, 1.0f},
                                        {0.8f, 0.4f, 1.0f}, {1.0f, 0.4f, 0.6f}};
  GLuint list;
  int k, r;
  (void)window;
  galleryBegin(0.0f, 0.0f, 0.2f);
  galleryPixelUnits();
  glColor3f(0.2f, 0.2f, 0.4f);
  glRecti(0, 0, 128, 3);

  glColor3f(1.0f, 0.4f, 0.2f);
  glRasterPos2f(2.25f, 120.25f);
  /* The colour is the one current when the position was set. */
  glColor3f(0.0f, 0.0f, 1.0f);
  glfontText("BITMAP TEXT 0123", 1);
  glRasterPos2f(2.25f, 112.25f);
  glfontText("ABCDEFGHIJKLMNOPQRSTUVWXYZ", 1);
  glColor3f(0.8f, 0.8f, 0.2f);
  glRasterPos2f(2.25f, 98.25f);
  glfontText("GL 1.0:", 2);
  /* A move without bits, then on from there. */
  glBitmap(0, 0, 0.0f, 0.0f, 5.5f, -3.5f, 0);
  glfontText("(5.5)", 2);

  /* Moving raster positions in colours along a diagonal. */
  for (k = 0; k < 8; ++k) {
    glColor3fv(colours[k]);
    glRasterPos2f(2.25f + 15.0f * (float)k, 62.25f + 4.0f * (float)k);
    glfontText(k & 1 ? "XY" : "09", 1);
  }
  /* Fractional moves that add up: glyphs 4.5 and 3.5 pixels apart, rising by half a pixel. */
  glColor3f(0.6f, 0.6f, 1.0f);
  glRasterPos2f(2.25f, 52.25f);
  for (k = 0; k < 12; ++k) {
    GLubyte glyph[20 * 4];
    glfontBitmap((char)('A' + k), 1, glyph);
    glBitmap(3, 5, 0.0f, 0.0f, k < 6 ? 4.5f : 3.5f, 0.5f, glyph);
  }
  /* Origins: the bitmap's lower left at the position less the origin, rounded down. */
  glColor3f(1.0f, 0.4f, 0.8f);
  for (k = 0; k < 4; ++k) {
    glRasterPos2f(70.25f + 14.0f * (float)k, 48.25f);
    glBitmap(8, 8, (float)k * 1.5f, (float)k - 1.0f, 0.0f, 0.0f, arrow);
  }

  /* Cut by the window: on the left by an origin, on the right by moves past the edge
     (the position stays valid and goes on moving), and back inside. */
  glColor3f(0.2f, 1.0f, 0.8f);
  glRasterPos2f(1.25f, 30.25f);
  glBitmap(8, 8, 5.0f, 0.0f, 9.0f, 0.0f, arrow);
  glRasterPos2f(100.25f, 30.25f);
  glfontText("EDGE OF IT", 2);
  glBitmap(0, 0, 0.0f, 0.0f, -120.0f, -10.0f, 0);
  glfontText("BACK", 1);
  /* A position outside the view volume: nothing drawn, no move, until set again. */
  glRasterPos2f(-20.0f, 10.0f);
  glBitmap(8, 8, 0.0f, 0.0f, 40.0f, 0.0f, arrow);
  glfontText("NOT DRAWN", 1);

  /* A display list of a glyph and a move, called at three positions. */
  list = glGenLists(1);
  glNewList(list, GL_COMPILE);
  glBitmap(8, 8, 0.0f, 0.0f, 10.0f, 2.0f, arrow);
  glEndList();
  glColor3f(1.0f, 1.0f, 1.0f);
  glRasterPos2f(50.25f, 6.25f);
  glCallList(list);
  glCallList(list);
  glCallList(list);
  glDeleteLists(list, 1);

  /* The unpack state of a wider bitmap. */
  for (r = 0; r < 10; ++r) {
    wide[r * 4] = (GLubyte)(0xE0 | r);
    wide[r * 4 + 1] = (GLubyte)(0x81 << (r & 1));
    wide[r * 4 + 2] = (GLubyte)(0x3C ^ (r * 0x11));
    wide[r * 4 + 3] = (GLubyte)(0x0F << (r & 3));
  }
  glPixelStorei(GL_UNPACK_LSB_FIRST, GL_TRUE);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 32);
  glPixelStorei(GL_UNPACK_SKIP_PIXELS, 5);
  glPixelStorei(GL_UNPACK_SKIP_ROWS, 1);
  glColor3f(1.0f, 0.8f, 0.2f);
  glRasterPos2f(90.25f, 6.25f);
  glBitmap(20, 9, 0.0f, 0.0f, 0.0f, 0.0f, wide);
  glPixelStorei(GL_UNPACK_LSB_FIRST, GL_FALSE);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  glPixelStorei(GL_UNPACK_SKIP_PIXELS, 0);
  glPixelStorei(GL_UNPACK_SKIP_ROWS, 0);
}

const struct GalleryProgram galleryBitmap = {"bitmap", "bitmap text at moving raster positions", GALLERY_RGBA, 1,
                                             {{440, 500}}, draw, 0, 0, GALLERY_EXACT};
