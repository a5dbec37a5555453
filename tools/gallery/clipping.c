/* Primitives cut by the view volume, one corner of the window each (a viewport of its
   own): flat-shaded triangles, strips, fans, quads and polygons, which keep the colour
   of their provoking vertex where they are cut; line strips and loops that leave and
   come back; a fan and a polygon in line mode; outlines and vertices of polygons cut by
   a user clip plane. */
#include <GL/gl.h>

#include "gallery.h"

/* The outlines' volume ends beyond the window: an outline along the volume's edge would
   lie between two pixel columns. */
static void corner(int i) {
  glViewport(2 + 64 * (i & 1), 2 + 64 * (i >> 1), i == 1 ? 80 : 60, 60);
}

static void vertex(float r, float g, float b, float x, float y) {
  glColor3f(r, g, b);
  glVertex2f(x, y);
}

static void flatPolygons(void) {
  glShadeModel(GL_FLAT);
  glBegin(GL_TRIANGLES);
  vertex(0, 0, 1, 0.9f, 0.1f);
  vertex(1, 0, 0, 0.9f, 0.9f);
  vertex(0, 1, 0, -1.9f, 0.5f);
  /* Cut by two planes, its first vertex by the second. */
  vertex(1, 0, 0, -0.5f, -1.3f);
  vertex(0, 0, 1, 0.3f, -0.5f);
  vertex(1, 1, 0, 1.5f, 0.0f);
  glEnd();
  {
    /* The same cut by a user plane that keeps x <= 0.7. */
    static const GLdouble plane[] = {-1.0, 0.0, 0.0, 0.7};
    glClipPlane(GL_CLIP_PLANE0, plane);
    glEnable(GL_CLIP_PLANE0);
    glBegin(GL_TRIANGLES);
    vertex(0, 0, 1, 0.9f, -0.9f);
    vertex(1, 0, 0, 0.9f, -0.5f);
    vertex(0, 1, 0, 0.1f, -0.7f);
    glEnd();
    glBegin(GL_TRIANGLE_FAN);
    vertex(0, 0, 1, 0.2f, -0.1f);
    vertex(1, 0, 0, 0.9f, -0.4f);
    vertex(0, 1, 0, 0.9f, -0.2f);
    vertex(1, 1, 0, 0.9f, 0.0f);
    glEnd();
    glBegin(GL_QUADS);
    vertex(1, 0, 0, 0.1f, 0.7f);
    vertex(0, 1, 0, 0.1f, 0.3f);
    vertex(0, 0, 1, 0.9f, 0.3f);
    vertex(1, 0, 1, 0.9f, 0.7f);
    glEnd();
    glDisable(GL_CLIP_PLANE0);
  }
  glBegin(GL_TRIANGLE_STRIP);
  vertex(1, 0, 1, -1.6f, -0.1f);
  vertex(0, 1, 1, -0.6f, 0.0f);
  vertex(1, 1, 1, -1.4f, -0.5f);
  vertex(1, 0.5f, 0, -0.4f, -0.4f);
  vertex(0.5f, 0, 1, -1.5f, -0.9f);
  glEnd();
  glShadeModel(GL_SMOOTH);
}

static void flatFanQuadPolygon(void) {
  glShadeModel(GL_FLAT);
  glBegin(GL_TRIANGLE_FAN);
  vertex(1, 1, 1, 0.5f, 0.5f);
  vertex(1, 0, 0, 1.6f, 0.9f);
  vertex(0, 1, 0, 1.6f, 0.5f);
  vertex(0, 0, 1, 1.4f, 0.1f);
  vertex(1, 1, 0, 0.3f, 0.1f);
  glEnd();
  glBegin(GL_QUADS);
  vertex(1, 0, 0, -1.5f, 0.2f);
  vertex(0, 1, 0, -0.3f, 0.2f);
  vertex(0, 0, 1, -0.3f, 0.9f);
  vertex(1, 0, 1, -1.5f, 0.9f);
  glEnd();
  glBegin(GL_POLYGON);
  vertex(0, 1, 1, -1.4f, -1.4f);
  vertex(1, 0, 0, 0.6f, -1.2f);
  vertex(0, 1, 0, 0.8f, -0.2f);
  vertex(0, 0, 1, -0.6f, -0.1f);
  glEnd();
  glShadeModel(GL_SMOOTH);
}

static void linesOut(void) {
  glColor3f(1, 1, 1);
  glBegin(GL_LINE_STRIP);
  glVertex2f(0.9f, -0.9f);
  glVertex2f(0.9f, 0.9f);
  glVertex2f(-1.9f, 0.0f);
  glVertex2f(0.9f, -0.9f);
  glEnd();
  glColor3f(1, 1, 0);
  glBegin(GL_LINE_LOOP);
  glVertex2f(-0.6f, 0.7f);
  glVertex2f(1.5f, 0.5f);
  glVertex2f(0.5f, -0.2f);
  glVertex2f(1.4f, -0.4f);
  glVertex2f(-0.7f, -0.3f);
  glEnd();
}

static void outlines(void) {
  static const GLdouble plane[] = {-1.0, 0.0, 0.0, 0.2};
  glPolygonMode(GL_FRONT_AND_BACK, GL_LINE);
  glColor3f(0, 1, 1);
  glBegin(GL_TRIANGLE_FAN);
  glVertex2f(-0.3f, 0.8f);
  glVertex2f(-0.9f, 0.3f);
  glVertex2f(0.2f, 0.3f);
  glVertex2f(1.5f, 0.5f);
  glVertex2f(1.6f, 0.9f);
  glEnd();
  glColor3f(1, 0.5f, 0);
  glBegin(GL_POLYGON);
  glVertex2f(-0.9f, 0.15f);
  glVertex2f(1.6f, 0.15f);
  glVertex2f(1.6f, -0.05f);
  glVertex2f(-0.9f, -0.05f);
  glEnd();
  /* A user plane keeps x <= 0.2: the cut edge along it is drawn. */
  glClipPlane(GL_CLIP_PLANE0, plane);
  glEnable(GL_CLIP_PLANE0);
  glColor3f(1, 0, 1);
  glBegin(GL_QUADS);
  glVertex2f(-0.8f, -0.2f);
  glVertex2f(0.8f, -0.2f);
  glVertex2f(0.8f, -0.4f);
  glVertex2f(-0.8f, -0.4f);
  glEnd();
  glColor3f(0, 1, 0);
  glBegin(GL_TRIANGLES);
  glVertex2f(-0.8f, -0.5f);
  glVertex2f(0.7f, -0.5f);
  glVertex2f(0.7f, -0.85f);
  glEnd();
  glPolygonMode(GL_FRONT_AND_BACK, GL_POINT);
  glColor3f(1, 1, 1);
  glBegin(GL_TRIANGLES);
  glVertex2f(-0.8f, -0.92f);
  glVertex2f(0.7f, -0.92f);
  glVertex2f(0.7f, -0.98f);
  glEnd();
  glDisable(GL_CLIP_PLANE0);
  glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
}

static void draw(int window) {
  (void)window;
  galleryBegin(0.0f, 0.0f, 0.0f);
  corner(2);
  flatPolygons();
  corner(3);
  flatFanQuadPolygon();
  corner(0);
  linesOut();
  corner(1);
  outlines();
  glViewport(0, 0, GALLERY_WIDTH, GALLERY_HEIGHT);
}

const struct GalleryProgram galleryClipping = {"clipping", "primitives cut by the view volume and a user plane",
                                               GALLERY_RGBA, 1, {{40, 40}}, draw};
