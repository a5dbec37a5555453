/* Evaluators: a cubic curve as a line mesh and as points, a curve with a colour map
   through EvalCoord, and a lit bicubic patch with automatic normals as a filled mesh,
   a line mesh and EvalPoint grid points. */
#include <GL/gl.h>

#include "gallery.h"

static const GLfloat curve[4][3] = {{-0.9f, 0.3f, 0.0f}, {-0.6f, 0.95f, 0.0f}, {-0.2f, 0.05f, 0.0f}, {0.1f, 0.8f, 0.0f}};
static const GLfloat colours[2][4] = {{1.0f, 0.2f, 0.2f, 1.0f}, {0.2f, 0.4f, 1.0f, 1.0f}};

/* A bump of 4 x 4 control points over [-1, 1] x [-1, 1]. */
static void patch(GLfloat p[4][4][3]) {
  int i, j;
  for (i = 0; i < 4; ++i)
    for (j = 0; j < 4; ++j) {
      p[i][j][0] = -1.0f + (GLfloat)j * (2.0f / 3.0f);
      p[i][j][1] = -1.0f + (GLfloat)i * (2.0f / 3.0f);
      p[i][j][2] = (i == 1 || i == 2) && (j == 1 || j == 2) ? 1.2f : 0.0f;
    }
}

static void draw(int window) {
  static const GLfloat light[] = {0.5f, 0.5f, 1.0f, 0.0f}, diffuse[] = {0.3f, 0.8f, 0.4f, 1.0f};
  GLfloat p[4][4][3];
  int i;
  (void)window;
  galleryBegin(0.0f, 0.0f, 0.0f);
  /* Curves in the top half. */
  glMap1f(GL_MAP1_VERTEX_3, 0.0f, 1.0f, 3, 4, &curve[0][0]);
  glEnable(GL_MAP1_VERTEX_3);
  glColor3f(1.0f, 1.0f, 0.3f);
  glMapGrid1f(20, 0.0f, 1.0f);
  glEvalMesh1(GL_LINE, 0, 20);
  glPointSize(3.0f);
  glColor3f(0.3f, 1.0f, 1.0f);
  glMapGrid1f(6, 0.0f, 1.0f);
  glEvalMesh1(GL_POINT, 0, 6);
  glPushMatrix();
  glTranslatef(1.0f, -0.05f, 0.0f);
  glMap1f(GL_MAP1_COLOR_4, 0.0f, 1.0f, 4, 2, &colours[0][0]);
  glEnable(GL_MAP1_COLOR_4);
  glBegin(GL_LINE_STRIP);
  for (i = 0; i <= 16; ++i) glEvalCoord1f((GLfloat)i / 16.0f);
  glEnd();
  glDisable(GL_MAP1_COLOR_4);
  glPopMatrix();
  glDisable(GL_MAP1_VERTEX_3);
  /* The patch in the bottom half, lit, twice: filled and as lines with grid points. */
  patch(p);
  glMap2f(GL_MAP2_VERTEX_3, 0.0f, 1.0f, 3, 4, 0.0f, 1.0f, 12, 4, &p[0][0][0]);
  glEnable(GL_MAP2_VERTEX_3);
  glEnable(GL_AUTO_NORMAL);
  glMapGrid2f(10, 0.0f, 1.0f, 10, 0.0f, 1.0f);
  glEnable(GL_DEPTH_TEST);
  glEnable(GL_LIGHTING);
  glEnable(GL_LIGHT0);
  glLightfv(GL_LIGHT0, GL_POSITION, light);
  glMaterialfv(GL_FRONT_AND_BACK, GL_AMBIENT_AND_DIFFUSE, diffuse);
  glPushMatrix();
  glTranslatef(-0.5f, -0.5f, 0.0f);
  glScalef(0.4f, 0.4f, 0.3f);
  glRotatef(-30.0f, 1.0f, 0.0f, 0.0f);
  glEvalMesh2(GL_FILL, 0, 10, 0, 10);
  glPopMatrix();
  glDisable(GL_LIGHTING);
  glDisable(GL_DEPTH_TEST);
  glPushMatrix();
  glTranslatef(0.5f, -0.5f, 0.0f);
  glScalef(0.4f, 0.4f, 0.3f);
  glColor3f(0.8f, 0.8f, 0.8f);
  glEvalMesh2(GL_LINE, 0, 10, 2, 8);
  glColor3f(1.0f, 0.4f, 0.1f);
  glBegin(GL_POINTS);
  for (i = 0; i <= 10; i += 2) glEvalPoint2(i, 5);
  glEnd();
  glPopMatrix();
  glDisable(GL_AUTO_NORMAL);
  glDisable(GL_MAP2_VERTEX_3);
  glPointSize(1.0f);
}

const struct GalleryProgram galleryEvaluators = {"evaluators", "evaluated curves and a lit Bezier patch",
                                                  GALLERY_RGBA, 1, {{40, 40}}, draw};
