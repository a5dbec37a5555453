/* Feedback: a scene of points, a line strip, a filled triangle strip and a polygon in
   line mode is fed back in GL_3D_COLOR; the image draws, in render mode, a point at each
   vertex the stream returned and each line record, in the returned colours, at the
   returned pixels. Two bars give glRenderMode's results of an overflowing and of an
   exactly filled buffer. */
#include <GL/gl.h>
#include <math.h>

#include "gallery.h"

static void scene(void) {
  glBegin(GL_POINTS);
  glColor3f(1, 0.5f, 0.2f);
  glVertex3f(-0.8f, 0.8f, 0.2f);
  glVertex3f(-0.6f, 0.83f, -0.3f);
  glEnd();
  glBegin(GL_LINE_STRIP);
  glColor3f(0.2f, 1, 0.4f);
  glVertex2f(-0.9f, 0.5f);
  glColor3f(0.2f, 0.4f, 1);
  glVertex2f(-0.3f, 0.62f);
  glColor3f(1, 1, 0.3f);
  glVertex2f(0.2f, 0.41f);
  glVertex2f(0.8f, 0.7f);
  glEnd();
  glBegin(GL_TRIANGLE_STRIP);
  glColor3f(1, 0, 0);
  glVertex2f(-0.8f, -0.1f);
  glColor3f(0, 1, 0);
  glVertex2f(-0.8f, 0.3f);
  glColor3f(0, 0, 1);
  glVertex2f(-0.2f, -0.15f);
  glColor3f(1, 1, 1);
  glVertex2f(-0.25f, 0.28f);
  glEnd();
  glPolygonMode(GL_FRONT_AND_BACK, GL_LINE);
  glBegin(GL_POLYGON);
  glColor3f(0.9f, 0.3f, 0.9f);
  glVertex2f(0.1f, -0.6f);
  glVertex2f(0.7f, -0.5f);
  glColor3f(0.3f, 0.9f, 0.9f);
  glVertex2f(0.8f, 0.1f);
  glVertex2f(0.4f, 0.3f);
  glVertex2f(0.05f, -0.1f);
  glEnd();
  glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
}

static void vertexAt(const float* v) {
  glColor4f(v[3], v[4], v[5], v[6]);
  glVertex2f(floorf(v[0]) + 0.5f, floorf(v[1]) + 0.5f);
}

static void draw(int window) {
  static float buffer[1024];
  static float small[8];
  int n, i, overflow, full;
  (void)window;
  galleryBegin(0.0f, 0.0f, 0.0f);
  glFeedbackBuffer(1024, GL_3D_COLOR, buffer);
  glRenderMode(GL_FEEDBACK);
  scene();
  n = glRenderMode(GL_RENDER);
  /* Two GL_3D points take eight values. */
  glFeedbackBuffer(5, GL_3D, small);
  glRenderMode(GL_FEEDBACK);
  glBegin(GL_POINTS);
  glVertex2f(0, 0);
  glVertex2f(0.5f, 0);
  glEnd();
  overflow = glRenderMode(GL_RENDER);
  glFeedbackBuffer(8, GL_3D, small);
  glRenderMode(GL_FEEDBACK);
  glBegin(GL_POINTS);
  glVertex2f(0, 0);
  glVertex2f(0.5f, 0);
  glEnd();
  full = glRenderMode(GL_RENDER);

  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  glOrtho(0, GALLERY_WIDTH, 0, GALLERY_HEIGHT, -1, 1);
  glPointSize(3);
  for (i = 0; i < n;) {
    int token = (int)buffer[i++];
    if (token == GL_POINT_TOKEN) {
      glBegin(GL_POINTS);
      vertexAt(buffer + i);
      glEnd();
      i += 7;
    } else if (token == GL_LINE_TOKEN || token == GL_LINE_RESET_TOKEN) {
      glBegin(GL_LINES);
      vertexAt(buffer + i);
      vertexAt(buffer + i + 7);
      glEnd();
      i += 14;
    } else if (token == GL_POLYGON_TOKEN) {
      int k = (int)buffer[i++];
      glBegin(GL_POINTS);
      while (k-- > 0) {
        vertexAt(buffer + i);
        i += 7;
      }
      glEnd();
    } else {
      break;
    }
  }
  glColor3f(1, 1, 1);
  glBegin(GL_QUADS);
  glVertex2f(4, 4);
  glVertex2f(4 + 4.0f * (float)(overflow + 2), 4);
  glVertex2f(4 + 4.0f * (float)(overflow + 2), 8);
  glVertex2f(4, 8);
  glVertex2f(4, 12);
  glVertex2f(4 + 4.0f * (float)(full + 2), 12);
  glVertex2f(4 + 4.0f * (float)(full + 2), 16);
  glVertex2f(4, 16);
  glEnd();
}

const struct GalleryProgram galleryFeedback = {"feedback", "feedback tokens drawn back in render mode", GALLERY_RGBA,
                                               1, {{40, 40}}, draw};
