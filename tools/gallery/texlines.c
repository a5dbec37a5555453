/* Textured points and lines: thin, wide and stippled, over a 2 x 2 NEAREST texture whose
   texels the primitives cross. */
#include <GL/gl.h>

#include "gallery.h"

static const GLubyte texels[] = {255, 60, 60, 60, 255, 60, 60, 60, 255, 255, 255, 60};

static void draw(int window) {
  int i;
  (void)window;
  galleryBegin(0.1f, 0.1f, 0.1f);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glTexImage2D(GL_TEXTURE_2D, 0, 3, 2, 2, 0, GL_RGB, GL_UNSIGNED_BYTE, texels);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
  glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
  glEnable(GL_TEXTURE_2D);
  glColor3f(1.0f, 1.0f, 1.0f);

  /* Points of sizes 1, 3 and 4 along a row, each in one texel. */
  for (i = 0; i < 8; ++i) {
    glPointSize(i < 3 ? 1.0f : i < 6 ? 3.0f : 4.0f);
    glBegin(GL_POINTS);
    glTexCoord2f(0.25f + 0.5f * (float)(i & 1), 0.25f + 0.5f * (float)((i >> 1) & 1));
    glVertex2f(-0.85f + 0.23f * (float)i + 0.01f, 0.83f);
    glEnd();
  }
  glPointSize(1.0f);

  /* Thin lines across both texel columns. */
  glBegin(GL_LINES);
  for (i = 0; i < 4; ++i) {
    glTexCoord2f(0.0f, 0.25f + 0.5f * (float)(i & 1)); glVertex2f(-0.9f, 0.61f - 0.09f * (float)i);
    glTexCoord2f(1.0f, 0.25f + 0.5f * (float)(i & 1)); glVertex2f(0.9f, 0.57f - 0.09f * (float)i);
  }
  glEnd();

  /* Wide lines, widths 3 and 6, crossing no texel corner. */
  for (i = 0; i < 2; ++i) {
    glLineWidth(i ? 6.0f : 3.0f);
    glBegin(GL_LINES);
    glTexCoord2f(0.0f, 0.3f); glVertex2f(-0.9f, 0.12f - 0.25f * (float)i);
    glTexCoord2f(1.8f, 0.6f); glVertex2f(0.9f, 0.04f - 0.25f * (float)i);
    glEnd();
  }
  glLineWidth(1.0f);

  /* Stippled lines, a strip and a steep line. */
  glEnable(GL_LINE_STIPPLE);
  glLineStipple(2, 0x0F0F);
  glBegin(GL_LINE_STRIP);
  glTexCoord2f(0.0f, 0.25f); glVertex2f(-0.9f, -0.55f);
  glTexCoord2f(1.0f, 0.75f); glVertex2f(0.0f, -0.65f);
  glTexCoord2f(2.0f, 0.25f); glVertex2f(0.9f, -0.6f);
  glEnd();
  glLineStipple(1, 0x3F3F);
  glBegin(GL_LINES);
  glTexCoord2f(0.25f, 0.0f); glVertex2f(-0.5f, -0.95f);
  glTexCoord2f(0.75f, 2.0f); glVertex2f(-0.3f, -0.7f);
  glEnd();
  glDisable(GL_LINE_STIPPLE);
  glDisable(GL_TEXTURE_2D);
}

const struct GalleryProgram galleryTexLines = {"texlines", "textured points and lines", GALLERY_RGBA, 1, {{40, 360}},
                                               draw, GALLERY_BOARD_MAKER, GALLERY_SOFTWARE};
