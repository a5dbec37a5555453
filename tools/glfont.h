/* A small bitmap font of glyphs 3 pixels wide and 5 high, drawn with glBitmap at the
   current raster position, each glyph enlarged `scale` times (1 to 4) and advancing the
   raster position by (3 + 1) x scale. Lower-case letters take the upper-case glyphs;
   characters without a glyph draw a question mark. */
#ifndef QX_GLFONT_H
#define QX_GLFONT_H

#include <GL/gl.h>

/* Rows top first, three bits each, the leftmost bit highest. */
static unsigned glfontRows(char c) {
  static const struct {
    char c;
    unsigned rows;
  } glyphs[] = {
      {'0', 075557}, {'1', 026227}, {'2', 071747}, {'3', 071717}, {'4', 055711}, {'5', 074717}, {'6', 074757},
      {'7', 071111}, {'8', 075757}, {'9', 075717}, {'A', 025755}, {'B', 065656}, {'C', 034443}, {'D', 065556},
      {'E', 074647}, {'F', 074644}, {'G', 034553}, {'H', 055755}, {'I', 072227}, {'J', 011152}, {'K', 055655},
      {'L', 044447}, {'M', 057755}, {'N', 065555}, {'O', 025552}, {'P', 065644}, {'Q', 025563}, {'R', 065655},
      {'S', 034216}, {'T', 072222}, {'U', 055557}, {'V', 055552}, {'W', 055775}, {'X', 055255}, {'Y', 055222},
      {'Z', 071247}, {'.', 000002}, {':', 002020}, {'-', 000700}, {'/', 011244}, {'(', 012221}, {')', 042224},
      {',', 000024}, {'_', 000007}, {'+', 002720}, {'=', 007070}, {' ', 000000}, {'?', 071202},
  };
  unsigned k;
  if (c >= 'a' && c <= 'z') c = (char)(c - 'a' + 'A');
  for (k = 0; k < sizeof glyphs / sizeof glyphs[0]; ++k)
    if (glyphs[k].c == c) return glyphs[k].rows;
  return 071202;
}

/* The glyph of c as a bitmap of 3 x scale columns and 5 x scale rows, bottom row first,
   one byte a row (rows padded to the default unpack alignment of 4). */
static void glfontBitmap(char c, int scale, GLubyte out[20 * 4]) {
  unsigned rows = glfontRows(c);
  int r, y, x, s;
  for (r = 0; r < 5; ++r) {
    unsigned bits = (rows >> (3 * (4 - r))) & 7u, wide = 0;
    for (x = 0; x < 3; ++x)
      if (bits & (4u >> x))
        for (s = 0; s < scale; ++s) wide |= 0x80000000u >> (x * scale + s);
    for (s = 0; s < scale; ++s) {
      y = (4 - r) * scale + s;
      out[y * 4] = (GLubyte)(wide >> 24);
      out[y * 4 + 1] = (GLubyte)(wide >> 16);
      out[y * 4 + 2] = 0;
      out[y * 4 + 3] = 0;
    }
  }
}

/* Draws the text at the raster position, which moves past it. */
static void glfontText(const char* text, int scale) {
  GLubyte glyph[20 * 4];
  for (; *text; ++text) {
    glfontBitmap(*text, scale, glyph);
    glBitmap(3 * scale, 5 * scale, 0.0f, 0.0f, (GLfloat)(4 * scale), 0.0f, glyph);
  }
}

#endif
