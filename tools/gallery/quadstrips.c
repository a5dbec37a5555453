/* Quad strips: flat colour per quad from its last vertex, outlines without diagonals,
   flat vertices as points, culling and polygon modes per quad, strips cut by the view volume (from a display
   list) and by a user clip plane, and a flat lit GLU sphere. */
#include <GL/gl.h>
#include <GL/glu.h>

#include "gallery.h"

static void vertexColour(int i) {
  static const float c[10][3] = {{1, 0, 0},     {0, 1, 0},    {0, 0, 1},       {1, 1, 0},    {0, 1, 1},
                                 {1, 0, 1},     {1, 0.5f, 0}, {0.5f, 0, 1},    {1, 1, 1},    {0.3f, 0.6f, 0.3f}};
  glColor3fv(c[i % 10]);
}

/* Colours planar across every quad: the two triangles of a quad agree either way. */
static void planarColour(float x, float y) { glColor3f(0.5f + 0.5f * x, 0.5f + 0.5f * y, 0.6f); }

/* Pairs of vertices (bottom, top) at the given x offsets, each vertex a colour of its
   own (or planar colours); an odd vertex ends the strip. */
static void strip(float x, float y, const float* dx, int pairs, int odd, int planar) {
  int i;
  glBegin(GL_QUAD_STRIP);
  for (i = 0; i < pairs; ++i) {
    if (planar) planarColour(x + dx[i], y - 0.5f);
    else vertexColour(2 * i);
    glVertex2f(x + dx[i], y - 0.5f);
    if (planar) planarColour(x + dx[i], y);
    else vertexColour(2 * i + 1);
    glVertex2f(x + dx[i], y);
  }
  if (odd) {
    vertexColour(9);
    glVertex2f(x + dx[pairs - 1] + 0.2f, y - 0.25f);
  }
  glEnd();
}

static void sphere(void) {
  static const GLfloat pos[] = {1.0f, 2.0f, 3.0f, 0.0f};
  GLUquadric* q = gluNewQuadric();
  if (!q) return;
  glEnable(GL_DEPTH_TEST);
  glEnable(GL_LIGHTING);
  glEnable(GL_LIGHT0);
  glLightfv(GL_LIGHT0, GL_POSITION, pos);
  glEnable(GL_COLOR_MATERIAL);
  gluQuadricNormals(q, GLU_FLAT);
  glPushMatrix();
  glTranslatef(0.55f, -0.6f, 0.0f);
  glRotatef(70.0f, 1.0f, 0.0f, 0.0f);
  glColor3f(0.9f, 0.6f, 0.2f);
  glEnable(GL_CULL_FACE);
  gluSphere(q, 0.33, 16, 12);
  glDisable(GL_CULL_FACE);
  glPopMatrix();
  gluDeleteQuadric(q);
  glDisable(GL_COLOR_MATERIAL);
  glDisable(GL_LIGHTING);
  glDisable(GL_DEPTH_TEST);
}

static void draw(int window) {
  static const float even[5] = {0.0f, 0.15f, 0.3f, 0.45f, 0.6f};
  /* The third quad turns back over the second: it faces the other way. */
  static const float folded[5] = {0.0f, 0.2f, 0.45f, 0.3f, 0.65f};
  /* The last quad reaches past the right side of the view volume. */
  static const float reaching[4] = {0.0f, 0.2f, 0.4f, 0.9f};
  static const float narrow[5] = {0.0f, 0.1f, 0.2f, 0.3f, 0.4f};
  static const GLdouble cut[4] = {-1.0, 0.0, 0.0, -0.03};
  (void)window;
  galleryBegin(0.0f, 0.0f, 0.0f);
  glShadeModel(GL_FLAT);
  strip(-0.95f, 0.95f, even, 5, 1, 0);
  glPolygonMode(GL_FRONT_AND_BACK, GL_LINE);
  strip(-0.95f, 0.3f, even, 5, 0, 0);
  /* Smooth, the folded quad filled and the others outlined. */
  glShadeModel(GL_SMOOTH);
  glPolygonMode(GL_FRONT, GL_FILL);
  strip(-0.95f, -0.35f, folded, 5, 0, 1);
  glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
  glShadeModel(GL_FLAT);
  glEnable(GL_CULL_FACE);
  glCullFace(GL_BACK);
  strip(0.1f, 0.95f, folded, 5, 0, 0);
  glDisable(GL_CULL_FACE);
  /* From a display list. */
  glNewList(1, GL_COMPILE);
  strip(0.3f, 0.3f, reaching, 4, 0, 0);
  glEndList();
  glCallList(1);
  glDeleteLists(1, 1);
  /* Cut by x = -0.03 through its third quad. */
  glClipPlane(GL_CLIP_PLANE0, cut);
  glEnable(GL_CLIP_PLANE0);
  strip(-0.25f, -0.35f, narrow, 5, 0, 0);
  glDisable(GL_CLIP_PLANE0);
  /* Each vertex in the colour of the last quad it belongs to. */
  glPolygonMode(GL_FRONT_AND_BACK, GL_POINT);
  strip(-0.25f, 0.95f, narrow, 5, 0, 0);
  glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
  sphere();
  glShadeModel(GL_SMOOTH);
}

const struct GalleryProgram galleryQuadStrips = {"quadstrips", "quad strips: flat, outlined, culled, clipped",
                                                 GALLERY_RGBA, 1, {{40, 40}}, draw};
