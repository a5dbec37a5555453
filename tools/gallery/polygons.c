/* Every polygon primitive: triangles, strips, fans, quads, quad strips, polygons. */
#include <GL/gl.h>

#include "gallery.h"

/* Lays out six primitives in a grid of three columns and two rows, one per cell. This helper gives
   the top left corner of cell i, from which shapes extend right and down: cell 5 starts at x =
   -0.95 + 0.65 * 2 = 0.35, y = 0. */
static void cell(int i, float* x, float* y) {
  *x = -0.95f + 0.65f * (float)(i % 3);
  *y = 0.95f - 0.95f * (float)(i / 3);
}

/* Fetches a corner with cell() before each primitive and adds offsets to it, so a shape can be
   moved by changing its cell number alone. */
static void draw(int window) {
  float x, y;
  int i;
  (void)window;
  galleryBegin(0.0f, 0.0f, 0.0f);
  cell(0, &x, &y);
  glBegin(GL_TRIANGLES);
  glColor3f(1, 0, 0); glVertex2f(x, y); glVertex2f(x + 0.55f, y); glVertex2f(x, y - 0.55f);
  glColor3f(0, 1, 0); glVertex2f(x + 0.55f, y - 0.1f); glVertex2f(x + 0.55f, y - 0.8f); glVertex2f(x + 0.1f, y - 0.8f);
  glEnd();
  cell(1, &x, &y);
  glBegin(GL_TRIANGLE_STRIP);
  for (i = 0; i < 8; ++i) {
    glColor3f(0.1f * (float)i, 0.3f, 1.0f - 0.1f * (float)i);
    /* Even vertices run along the top and odd ones along the bottom, so eight vertices make six
       triangles. */
    glVertex2f(x + 0.08f * (float)i, (i & 1) ? y - 0.8f : y - 0.1f);
  }
  glEnd();
  cell(2, &x, &y);
  glBegin(GL_TRIANGLE_FAN);
  /* The hub shared by all triangles of the fan. The rim does not return to its first point, so
     seven rim vertices give six triangles and leave a gap on the left. */
  glColor3f(1, 1, 1); glVertex2f(x + 0.3f, y - 0.4f);
  for (i = 0; i < 7; ++i) {
    static const float px[] = {0.0f, 0.15f, 0.45f, 0.6f, 0.55f, 0.3f, 0.0f};
    static const float py[] = {-0.1f, 0.0f, 0.0f, -0.3f, -0.7f, -0.8f, -0.6f};
    /* The three low bits of i switch red, green and blue, so each rim vertex differs. */
    glColor3f((i & 1) ? 1.0f : 0.2f, (i & 2) ? 1.0f : 0.2f, (i & 4) ? 1.0f : 0.2f);
    glVertex2f(x + px[i], y + py[i]);
  }
  glEnd();
  cell(3, &x, &y);
  glBegin(GL_QUADS);
  glColor3f(1, 0.5f, 0); glVertex2f(x, y); glVertex2f(x, y - 0.35f); glVertex2f(x + 0.5f, y - 0.35f); glVertex2f(x + 0.5f, y);
  glColor3f(0, 0.5f, 1); glVertex2f(x + 0.1f, y - 0.45f); glVertex2f(x, y - 0.85f); glVertex2f(x + 0.55f, y - 0.8f); glVertex2f(x + 0.4f, y - 0.5f);
  glEnd();
  cell(4, &x, &y);
  glBegin(GL_QUAD_STRIP);
  for (i = 0; i < 6; ++i) {
    glColor3f(0.8f, 0.15f * (float)i, 0.5f);
    /* Each pass adds a top and a bottom vertex that close in on each other: the height falls from
       0.8 to 0.3. */
    glVertex2f(x + 0.1f * (float)i, y - 0.05f * (float)i);
    glVertex2f(x + 0.1f * (float)i, y - 0.8f + 0.05f * (float)i);
  }
  glEnd();
  cell(5, &x, &y);
  glBegin(GL_POLYGON);
  glColor3f(1, 0, 1); glVertex2f(x + 0.2f, y);
  glColor3f(0, 1, 1); glVertex2f(x + 0.5f, y - 0.15f);
  glColor3f(1, 1, 0); glVertex2f(x + 0.55f, y - 0.55f);
  glColor3f(0, 0, 1); glVertex2f(x + 0.25f, y - 0.8f);
  glColor3f(0, 1, 0); glVertex2f(x, y - 0.45f);
  glEnd();
}

const struct GalleryProgram galleryPolygons = {"polygons", "triangles, strips, fans, quads, quad strips, polygons",
                                               GALLERY_RGBA, 1, {{40, 40}}, draw};
