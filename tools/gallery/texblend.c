/* Textured faces blended over what is drawn (vertex alpha 1, the texel alpha blends):
   an RGBA texture under MODULATE with source alpha, repeated, over stripes; a
   LUMINANCE_ALPHA texture clamped; an RGB texture added; and a textured face blended over
   another. */
#include <GL/gl.h>

#include "gallery.h"

static const GLubyte rgba[] = {255, 255, 255, 255, 255, 60, 0, 96, 0, 200, 255, 160, 60, 0, 255, 32};
static const GLubyte luminanceAlpha[] = {240, 64, 40, 224, 40, 192, 240, 96};
static const GLubyte rgb[] = {120, 20, 20, 20, 120, 20, 20, 20, 120, 100, 100, 20};

/* Redefines the currently bound 2-D texture, since no texture objects are bound here: each call
   replaces the image and wrap modes of the one before, so a face must be drawn before the next
   call. */
static void image(GLint components, GLenum format, const GLubyte* texels, GLenum wrap) {
  /* An RGB row of two texels is 6 bytes. The default alignment of 4 would step 8 and read past the
     12-byte array. */
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glTexImage2D(GL_TEXTURE_2D, 0, components, 2, 2, 0, format, GL_UNSIGNED_BYTE, texels);
  /* The default minifying filter needs mipmaps; with level 0 alone the texture would be incomplete
     and would not be applied. */
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, (GLint)wrap);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, (GLint)wrap);
}

static void quad(float x0, float y0, float x1, float y1, float s0, float s1) {
  glBegin(GL_QUADS);
  glTexCoord2f(s0, s0); glVertex2f(x0, y0);
  glTexCoord2f(s1, s0); glVertex2f(x1, y0);
  glTexCoord2f(s1, s1); glVertex2f(x1, y1);
  glTexCoord2f(s0, s1); glVertex2f(x0, y1);
  glEnd();
}

static void draw(int window) {
  int i;
  (void)window;
  galleryBegin(0.0f, 0.0f, 0.0f);
  for (i = 0; i < 4; ++i) {
    float x = -1.0f + 0.5f * (float)i;
    glColor3f(i & 1 ? 0.8f : 0.2f, 0.5f, i & 2 ? 0.8f : 0.3f);
    glBegin(GL_QUADS);
    glVertex2f(x, -1); glVertex2f(x + 0.5f, -1); glVertex2f(x + 0.5f, 1); glVertex2f(x, 1);
    glEnd();
  }
  glEnable(GL_TEXTURE_2D);
  glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
  glEnable(GL_BLEND);

  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  image(4, GL_RGBA, rgba, GL_REPEAT);
  glColor4f(1.0f, 1.0f, 1.0f, 1.0f);
  quad(-0.9f, 0.1f, -0.1f, 0.9f, 0.0f, 2.0f);
  image(2, GL_LUMINANCE_ALPHA, luminanceAlpha, GL_CLAMP);
  glColor4f(1.0f, 0.8f, 0.5f, 1.0f);
  /* The image proper spans only the middle half of the face, 0.3 to 0.7. Clamping extends the edge
     texels outwards, so each texel fills one quadrant. */
  quad(0.1f, 0.1f, 0.9f, 0.9f, -0.5f, 1.5f);

  /* Source and destination are summed and saturate: a texel red of 100 over the second stripe's
     0.8 (204) gives 304, held at 255. */
  glBlendFunc(GL_ONE, GL_ONE);
  image(3, GL_RGB, rgb, GL_REPEAT);
  glColor4f(1.0f, 1.0f, 1.0f, 1.0f);
  quad(-0.9f, -0.9f, -0.1f, -0.1f, 0.0f, 1.0f);

  /* Over a textured face blended before it. */
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  /* The RGB image took this one's place, so it is loaded again. The two faces overlap from 0.3 to
     0.7 in x and -0.7 to -0.3 in y, where their order decides the colour. */
  image(4, GL_RGBA, rgba, GL_REPEAT);
  quad(0.1f, -0.9f, 0.7f, -0.3f, 0.0f, 1.0f);
  glColor4f(0.6f, 1.0f, 1.0f, 1.0f);
  quad(0.3f, -0.7f, 0.9f, -0.1f, 0.0f, 1.0f);
  glDisable(GL_BLEND);
  glDisable(GL_TEXTURE_2D);
}

const struct GalleryProgram galleryTexBlend = {"texblend", "textured faces blended through the pass", GALLERY_RGBA,
                                               1, {{200, 120}}, draw, GALLERY_BOARD_MAKER};
