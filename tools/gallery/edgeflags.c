/* Edge flags: polygons drawn as lines with flags set before Begin, inside Begin before and
   after the first vertex, after the last vertex, and through display lists; below each
   cell a square shows the current edge flag afterwards (green true, red false). */
#include <GL/gl.h>

#include "gallery.h"

/* The cell's square of side 20 at (x, y), window pixels, counter-clockwise. */
static void square(int mode, float x, float y, const GLboolean* flags) {
  static const float corner[4][2] = {{0, 0}, {20, 0}, {20, 20}, {0, 20}};
  int i;
  glBegin(mode);
  for (i = 0; i < 4; ++i) {
    if (flags && flags[i] <= 1) glEdgeFlag(flags[i]);
    glVertex2f(x + corner[i][0], y + corner[i][1]);
  }
  glEnd();
}

/* A counter-clockwise triangle of side 20 at (x, y) with flags as in square(). */
static void triangle(float x, float y, const GLboolean* flags, int reset) {
  static const float corner[3][2] = {{0, 0}, {20, 0}, {10, 16}};
  int i;
  if (reset) glEdgeFlag(GL_TRUE);
  glBegin(GL_TRIANGLES);
  for (i = 0; i < 3; ++i) {
    if (flags[i] <= 1) glEdgeFlag(flags[i]);
    glVertex2f(x + corner[i][0], y + corner[i][1]);
  }
  glEnd();
}

/* The current edge flag as a filled square below the cell. */
static void mark(float x, float y) {
  GLboolean b = 7;
  glGetBooleanv(GL_EDGE_FLAG, &b);
  glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
  if (b == GL_TRUE) glColor3f(0, 1, 0);
  else if (b == GL_FALSE) glColor3f(1, 0, 0);
  else glColor3f(0, 0, 1);
  glBegin(GL_QUADS);
  glVertex2f(x + 6, y - 8);
  glVertex2f(x + 14, y - 8);
  glVertex2f(x + 14, y - 3);
  glVertex2f(x + 6, y - 3);
  glEnd();
  glColor3f(1, 1, 1);
  glPolygonMode(GL_FRONT_AND_BACK, GL_LINE);
}

static void draw(int window) {
  /* 2 leaves a vertex's flag as it is. */
  static const GLboolean firstFalse[4] = {0, 2, 2, 2}, secondTrue[4] = {2, 1, 2, 2}, lastFalse[4] = {2, 2, 2, 0};
  static const GLboolean trueLast[3] = {2, 0, 1}, falseLast[3] = {2, 0, 0};
  GLuint base;
  (void)window;
  galleryBegin(0.0f, 0.0f, 0.0f);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  glOrtho(0, GALLERY_WIDTH, 0, GALLERY_HEIGHT, -1, 1);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  glColor3f(1, 1, 1);
  glPolygonMode(GL_FRONT_AND_BACK, GL_LINE);

  /* Row 1: false before Begin hides every edge; true inside Begin after the first
     vertex shows the edges from the second on; a polygon and a fan alike. */
  glEdgeFlag(GL_FALSE);
  square(GL_QUADS, 8.5f, 100.5f, 0);
  mark(8.5f, 100.5f);
  glEdgeFlag(GL_FALSE);
  square(GL_POLYGON, 38.5f, 100.5f, secondTrue);
  mark(38.5f, 100.5f);
  glEdgeFlag(GL_FALSE);
  square(GL_TRIANGLE_FAN, 68.5f, 100.5f, 0);
  mark(68.5f, 100.5f);
  glEdgeFlag(GL_FALSE);
  square(GL_POLYGON, 98.5f, 100.5f, 0);
  mark(98.5f, 100.5f);

  /* Row 2: false inside Begin before the first vertex; false at the last vertex; false
     after the last vertex, which the next primitive without flags takes. */
  glEdgeFlag(GL_TRUE);
  square(GL_POLYGON, 8.5f, 68.5f, firstFalse);
  mark(8.5f, 68.5f);
  glEdgeFlag(GL_TRUE);
  square(GL_QUADS, 38.5f, 68.5f, lastFalse);
  mark(38.5f, 68.5f);
  glEdgeFlag(GL_TRUE);
  glBegin(GL_TRIANGLES);
  glVertex2f(68.5f, 68.5f);
  glVertex2f(88.5f, 68.5f);
  glVertex2f(88.5f, 88.5f);
  glEdgeFlag(GL_FALSE);
  glEnd();
  mark(68.5f, 68.5f);
  square(GL_QUADS, 98.5f, 68.5f, 0);
  mark(98.5f, 68.5f);

  /* Row 3: lists. A sets the flag false outside Begin, B draws without flags, C sets it
     true inside a primitive; each becomes current when called. */
  base = glGenLists(3);
  glNewList(base, GL_COMPILE);
  glEdgeFlag(GL_FALSE);
  glEndList();
  glNewList(base + 1, GL_COMPILE);
  square(GL_QUADS, 0.0f, 0.0f, 0);
  glEndList();
  glNewList(base + 2, GL_COMPILE);
  glBegin(GL_POLYGON);
  glVertex2f(0.0f, 0.0f);
  glVertex2f(20.0f, 0.0f);
  glEdgeFlag(GL_TRUE);
  glVertex2f(20.0f, 20.0f);
  glVertex2f(0.0f, 20.0f);
  glEnd();
  glEndList();
  glEdgeFlag(GL_TRUE);
  glCallList(base);
  glTranslatef(8.5f, 36.5f, 0);
  glCallList(base + 1);
  glLoadIdentity();
  mark(8.5f, 36.5f);
  glTranslatef(38.5f, 36.5f, 0);
  glCallList(base + 2);
  glLoadIdentity();
  mark(38.5f, 36.5f);
  glTranslatef(68.5f, 36.5f, 0);
  glCallList(base + 1);
  glLoadIdentity();
  mark(68.5f, 36.5f);
  glCallList(base);
  glTranslatef(98.5f, 36.5f, 0);
  glCallList(base + 2);
  glLoadIdentity();
  mark(98.5f, 36.5f);
  glDeleteLists(base, 3);
  base = glGenLists(1);

  /* Row 4: triangles whose first vertex gives no flag: it takes the one current at Begin,
     the second false, the third true (then false); the last cell's back face drawn as
     lines takes the flag current after the third, drawn through a list with the flag false
     at the call. */
  triangle(8.5f, 10.5f, trueLast, 1);
  mark(8.5f, 10.5f);
  triangle(38.5f, 10.5f, falseLast, 1);
  mark(38.5f, 10.5f);
  glNewList(base, GL_COMPILE);
  triangle(0.0f, 0.0f, trueLast, 0);
  glEndList();
  glEdgeFlag(GL_FALSE);
  glTranslatef(68.5f, 10.5f, 0);
  glCallList(base);
  glLoadIdentity();
  mark(68.5f, 10.5f);
  glDeleteLists(base, 1);
  glPolygonMode(GL_FRONT, GL_FILL);
  glBegin(GL_TRIANGLES);
  glVertex2f(98.5f, 10.5f);
  glVertex2f(108.5f, 26.5f);
  glVertex2f(118.5f, 10.5f);
  glEnd();
  mark(98.5f, 10.5f);

  glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
}

const struct GalleryProgram galleryEdgeFlags = {"edgeflags", "edge flags in line mode", GALLERY_RGBA, 1,
                                                {{40, 40}}, draw};
