/* Picking: named squares, a line and a point at several depths, picked in GL_SELECT
   through a pick matrix. The image draws every object, bright when a pick's hit records
   named it and dim otherwise, and a bar per pick as long as its hit count, in the colour
   of the nearest hit's object; a bar as long as the hit count of a buffer the records
   fill exactly, red when a buffer too small gave a negative count. */
#include <GL/gl.h>
#include <GL/glu.h>

#include "gallery.h"

static const float kColor[8][3] = {{0.3f, 0.3f, 0.3f}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1},
                                   {1, 1, 0}, {1, 0, 1}, {0, 1, 1}, {1, 1, 1}};

/* Names each object; with picked given, colours it instead. */
static void objects(const int* picked) {
  static const float at[5][3] = {
      {-0.6f, 0.5f, 0.8f}, {-0.3f, 0.3f, 0.2f}, {0.4f, 0.4f, -0.5f}, {0.1f, -0.4f, 0.0f}, {0.5f, -0.3f, -0.7f}};
  int i;
  for (i = 1; i <= 7; ++i) {
    if (picked) {
      float k = picked[i] ? 1.0f : 0.35f;
      glColor3f(kColor[i][0] * k, kColor[i][1] * k, kColor[i][2] * k);
    } else {
      glLoadName((GLuint)i);
    }
    if (i <= 5) {
      const float* c = at[i - 1];
      glBegin(i % 2 ? GL_QUADS : GL_TRIANGLE_FAN);
      glVertex3f(c[0] - 0.3f, c[1] - 0.3f, c[2]);
      glVertex3f(c[0] + 0.3f, c[1] - 0.3f, c[2]);
      glVertex3f(c[0] + 0.3f, c[1] + 0.3f, c[2]);
      glVertex3f(c[0] - 0.3f, c[1] + 0.3f, c[2]);
      glEnd();
    } else if (i == 6) {
      glBegin(GL_LINES);
      glVertex3f(-0.9f, -0.8f, 0.3f);
      glVertex3f(0.9f, -0.8f, 0.3f);
      glEnd();
    } else {
      glBegin(GL_POINTS);
      glVertex3f(0.8f, 0.8f, -0.2f);
      glEnd();
    }
  }
}

static void draw(int window) {
  static const int picks[5][2] = {{30, 90}, {45, 80}, {90, 90}, {70, 40}, {64, 13}};
  GLuint buffer[256];
  GLint viewport[4];
  int picked[8] = {0};
  int counts[5], nearest[5];
  int p, i, overflow, full;
  (void)window;
  galleryBegin(0.0f, 0.0f, 0.0f);
  glGetIntegerv(GL_VIEWPORT, viewport);
  glSelectBuffer(256, buffer);
  for (p = 0; p < 5; ++p) {
    GLuint* r = buffer;
    GLuint best = 0xffffffffu;
    glRenderMode(GL_SELECT);
    glInitNames();
    glPushName(0);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    gluPickMatrix(picks[p][0], picks[p][1], 24, 24, viewport);
    glOrtho(-1, 1, -1, 1, -1, 1);
    glMatrixMode(GL_MODELVIEW);
    objects(0);
    counts[p] = glRenderMode(GL_RENDER);
    nearest[p] = 0;
    for (i = 0; i < counts[p]; ++i) {
      GLuint n = r[0], name = n ? r[3 + n - 1] : 0;
      if (name < 8) picked[name] = 1;
      if (r[1] < best) {
        best = r[1];
        nearest[p] = (int)(name & 7);
      }
      r += 3 + n;
    }
  }
  /* The whole scene picked into a buffer too small (a negative count) and into one that
     the records fill exactly (each has one name: four words). */
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  glOrtho(-1, 1, -1, 1, -1, 1);
  glMatrixMode(GL_MODELVIEW);
  glSelectBuffer(10, buffer);
  glRenderMode(GL_SELECT);
  glInitNames();
  glPushName(0);
  objects(0);
  overflow = glRenderMode(GL_RENDER);
  glSelectBuffer(28, buffer);
  glRenderMode(GL_SELECT);
  glInitNames();
  glPushName(0);
  objects(0);
  full = glRenderMode(GL_RENDER);
  glEnable(GL_DEPTH_TEST);
  glPointSize(5);
  glLineWidth(3);
  objects(picked);
  glDisable(GL_DEPTH_TEST);
  glColor3f(overflow < 0 ? 1.0f : 0.2f, 0.5f, 0.5f);
  glBegin(GL_QUADS);
  glVertex2f(0.5f, 0.9f);
  glVertex2f(0.5f + 0.05f * (float)full, 0.9f);
  glVertex2f(0.5f + 0.05f * (float)full, 0.95f);
  glVertex2f(0.5f, 0.95f);
  glEnd();
  for (p = 0; p < 5; ++p) {
    float y = 0.95f - 0.06f * (float)p;
    glColor3fv(kColor[nearest[p]]);
    glBegin(GL_QUADS);
    glVertex2f(-0.95f, y - 0.04f);
    glVertex2f(-0.95f + 0.12f * (float)counts[p], y - 0.04f);
    glVertex2f(-0.95f + 0.12f * (float)counts[p], y);
    glVertex2f(-0.95f, y);
    glEnd();
  }
}

const struct GalleryProgram galleryPicking = {"picking", "hit records of picks in select mode", GALLERY_RGBA, 1,
                                              {{40, 40}}, draw};
