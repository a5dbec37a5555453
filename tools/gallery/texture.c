/* Textures on the software path (a board whose tiles turn the texture pass off): 2-D
   and 1-D images, NEAREST and LINEAR, REPEAT and CLAMP, MODULATE, DECAL and BLEND, RGB,
   RGBA and LUMINANCE, and a quad in perspective. Each cell is a quad of its own; the
   NEAREST textures are two texels wide, where every texel mapping agrees, the LINEAR one
   a smooth 16 x 16 ramp read away from its edges. */
#include <GL/gl.h>

#include "gallery.h"

static const GLubyte checkerRgb[] = {255, 40, 40, 40, 255, 40, 40, 40, 255, 255, 255, 40};
static const GLubyte checkerRgba[] = {255, 255, 255, 255, 255, 80, 0, 64, 0, 200, 255, 128, 80, 0, 255, 255};
static const GLubyte luminance[] = {40, 220, 220, 40};
static const GLubyte ramp1d[] = {255, 200, 0, 0, 80, 255};

static void quad(float x0, float y0, float x1, float y1, float s1, float t1) {
  glBegin(GL_QUADS);
  glTexCoord2f(0, 0); glVertex2f(x0, y0);
  glTexCoord2f(s1, 0); glVertex2f(x1, y0);
  glTexCoord2f(s1, t1); glVertex2f(x1, y1);
  glTexCoord2f(0, t1); glVertex2f(x0, y1);
  glEnd();
}

static void image2d(GLint components, GLenum format, int w, int h, const GLubyte* texels, GLenum filter,
                    GLenum wrap) {
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glTexImage2D(GL_TEXTURE_2D, 0, components, w, h, 0, format, GL_UNSIGNED_BYTE, texels);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, (GLint)filter);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, (GLint)filter);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, (GLint)wrap);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, (GLint)wrap);
}

static void draw(int window) {
  static const GLfloat envColor[] = {0.2f, 0.4f, 1.0f, 1.0f};
  static GLubyte smooth[16 * 16 * 3];
  int i;
  (void)window;
  for (i = 0; i < 16 * 16; ++i) {
    smooth[3 * i] = (GLubyte)(16 * (i % 16));
    smooth[3 * i + 1] = (GLubyte)(16 * (i / 16));
    smooth[3 * i + 2] = 160;
  }
  galleryBegin(0.15f, 0.15f, 0.15f);
  glEnable(GL_TEXTURE_2D);

  /* Top row: RGB under MODULATE, REPEAT twice; RGB under DECAL; LUMINANCE under BLEND. */
  glColor3f(1.0f, 1.0f, 0.6f);
  image2d(3, GL_RGB, 2, 2, checkerRgb, GL_NEAREST, GL_REPEAT);
  glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
  quad(-0.95f, 0.35f, -0.35f, 0.95f, 2.0f, 2.0f);
  image2d(3, GL_RGB, 2, 2, checkerRgb, GL_NEAREST, GL_REPEAT);
  glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_DECAL);
  glColor3f(0.0f, 0.6f, 0.2f);
  quad(-0.3f, 0.35f, 0.3f, 0.95f, 1.0f, 1.0f);
  image2d(1, GL_LUMINANCE, 2, 2, luminance, GL_NEAREST, GL_REPEAT);
  glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_BLEND);
  glTexEnvfv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_COLOR, envColor);
  glColor3f(1.0f, 0.3f, 0.1f);
  quad(0.35f, 0.35f, 0.95f, 0.95f, 1.0f, 1.0f);

  /* Middle row: LINEAR over the ramp; RGBA under MODULATE, CLAMP past the edges. */
  glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
  glColor3f(1.0f, 1.0f, 1.0f);
  image2d(3, GL_RGB, 16, 16, smooth, GL_LINEAR, GL_CLAMP);
  glBegin(GL_QUADS);
  glTexCoord2f(0.1f, 0.1f); glVertex2f(-0.95f, -0.3f);
  glTexCoord2f(0.9f, 0.1f); glVertex2f(-0.35f, -0.3f);
  glTexCoord2f(0.9f, 0.9f); glVertex2f(-0.35f, 0.3f);
  glTexCoord2f(0.1f, 0.9f); glVertex2f(-0.95f, 0.3f);
  glEnd();
  image2d(4, GL_RGBA, 2, 2, checkerRgba, GL_NEAREST, GL_CLAMP);
  glColor3f(0.8f, 1.0f, 0.8f);
  glBegin(GL_QUADS);
  glTexCoord2f(-0.5f, -0.5f); glVertex2f(-0.3f, -0.3f);
  glTexCoord2f(1.5f, -0.5f); glVertex2f(0.3f, -0.3f);
  glTexCoord2f(1.5f, 1.5f); glVertex2f(0.3f, 0.3f);
  glTexCoord2f(-0.5f, 1.5f); glVertex2f(-0.3f, 0.3f);
  glEnd();

  /* 1-D: two texels across the cell, REPEAT four times. */
  glDisable(GL_TEXTURE_2D);
  glEnable(GL_TEXTURE_1D);
  glTexImage1D(GL_TEXTURE_1D, 0, 3, 2, 0, GL_RGB, GL_UNSIGNED_BYTE, ramp1d);
  glTexParameteri(GL_TEXTURE_1D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_1D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_1D, GL_TEXTURE_WRAP_S, GL_REPEAT);
  glColor3f(1.0f, 1.0f, 1.0f);
  quad(0.35f, -0.3f, 0.95f, 0.3f, 4.0f, 1.0f);
  glDisable(GL_TEXTURE_1D);

  /* Bottom: a checker floor in perspective. */
  glEnable(GL_TEXTURE_2D);
  image2d(3, GL_RGB, 2, 2, checkerRgb, GL_NEAREST, GL_REPEAT);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  glFrustum(-1.0, 1.0, -1.0, 1.0, 1.0, 10.0);
  glMatrixMode(GL_MODELVIEW);
  glBegin(GL_QUADS);
  glTexCoord2f(0, 0); glVertex3f(-2.8f, -1.5f, -1.6f);
  glTexCoord2f(4, 0); glVertex3f(2.8f, -1.5f, -1.6f);
  glTexCoord2f(4, 8); glVertex3f(2.8f, -1.5f, -9.0f);
  glTexCoord2f(0, 8); glVertex3f(-2.8f, -1.5f, -9.0f);
  glEnd();
  glDisable(GL_TEXTURE_2D);
}

const struct GalleryProgram galleryTexture = {"texture", "textures in software", GALLERY_RGBA, 1, {{200, 120}},
                                              draw, GALLERY_BOARD_A2, GALLERY_SOFTWARE};

/* The same on the maker board, through the texture pass: into a single-buffered window,
   each face drawn to the front as it comes; and to the back with the depth test on, each
   face kept until the swap. The blend environment's cell takes software texturing. */
static void drawKept(int window) {
  glEnable(GL_DEPTH_TEST);
  draw(window);
  glDisable(GL_DEPTH_TEST);
}

const struct GalleryProgram galleryTextureFront = {"texturefront", "textures through the pass, at once to the front",
                                                   GALLERY_RGBA, 1, {{200, 120}}, draw, GALLERY_BOARD_MAKER,
                                                   GALLERY_SOFTWARE, GALLERY_NEIGHBOURHOOD, 1};
const struct GalleryProgram galleryTextureBack = {"textureback", "textures through the pass, kept until the swap",
                                                  GALLERY_RGBA, 1, {{200, 120}}, drawKept, GALLERY_BOARD_MAKER,
                                                  GALLERY_SOFTWARE};
