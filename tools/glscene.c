/* The main job's GL program, written for Windows OpenGL 1.0 with GLU: a window with a
   double-buffered, depth-buffered pixel format, a lit scene of objects built once into
   display lists (a sphere, a torus, a cone, a cube, an evaluated Bezier patch with
   automatic normals and a tiled, textured floor), smoothly shaded
   and turned a little each frame. Each frame carries, in bitmap text of a small font
   of its own, the renderer string and the time per frame, and an inset of the scene's
   middle read with glReadPixels and drawn back with glDrawPixels in a corner. Prints
   the renderer strings, the frame count and the time per frame. */
#include <windows.h>
#include <GL/gl.h>
#include <GL/glu.h>
#include <GL/wgl.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "glfont.h"

enum { SPHERE = 1, TORUS, CONE, CUBE, FLOOR, OBJECTS, PATCH };
enum { WIDTH = 800, HEIGHT = 600, INSET_W = 160, INSET_H = 120 };

static double now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

static void torus(float major, float minor, int rings, int sides) {
  int i, j, k;
  const float pi = 3.14159265f;
  for (i = 0; i < rings; ++i) {
    glBegin(GL_QUAD_STRIP);
    for (j = 0; j <= sides; ++j) {
      /* Ring i before ring i + 1: the quads are counter-clockwise seen from outside. */
      for (k = 0; k <= 1; ++k) {
        float s = 2.0f * pi * (float)(i + k) / (float)rings, t = 2.0f * pi * (float)j / (float)sides;
        float nx = cosf(t) * cosf(s), ny = cosf(t) * sinf(s), nz = sinf(t);
        glNormal3f(nx, ny, nz);
        glVertex3f((major + minor * cosf(t)) * cosf(s), (major + minor * cosf(t)) * sinf(s), minor * nz);
      }
    }
    glEnd();
  }
}

static void cube(float h) {
  static const float n[6][3] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
  /* Counter-clockwise seen from outside: the front faces survive the culling. */
  static const int f[6][4] = {{1, 3, 7, 5}, {0, 4, 6, 2}, {2, 6, 7, 3}, {0, 1, 5, 4}, {4, 5, 7, 6}, {0, 2, 3, 1}};
  int i, j;
  glBegin(GL_QUADS);
  for (i = 0; i < 6; ++i) {
    glNormal3fv(n[i]);
    for (j = 0; j < 4; ++j) {
      int v = f[i][j];
      glVertex3f(v & 1 ? h : -h, v & 2 ? h : -h, v & 4 ? h : -h);
    }
  }
  glEnd();
}

static void material(float r, float g, float b, float shininess) {
  GLfloat diffuse[4], specular[4] = {0.6f, 0.6f, 0.6f, 1.0f};
  diffuse[0] = r, diffuse[1] = g, diffuse[2] = b, diffuse[3] = 1.0f;
  glMaterialfv(GL_FRONT, GL_AMBIENT_AND_DIFFUSE, diffuse);
  glMaterialfv(GL_FRONT, GL_SPECULAR, specular);
  glMaterialf(GL_FRONT, GL_SHININESS, shininess);
}

/* A bicubic patch over [-0.7, 0.7]^2 with a bump in the middle, as a filled mesh. */
static void patch(void) {
  GLfloat p[4][4][3];
  int i, j;
  for (i = 0; i < 4; ++i)
    for (j = 0; j < 4; ++j) {
      p[i][j][0] = -0.7f + (float)j * (1.4f / 3.0f);
      p[i][j][1] = (i == 1 || i == 2) && (j == 1 || j == 2) ? 0.9f : 0.0f;
      p[i][j][2] = 0.7f - (float)i * (1.4f / 3.0f);
    }
  glMap2f(GL_MAP2_VERTEX_3, 0.0f, 1.0f, 3, 4, 0.0f, 1.0f, 12, 4, &p[0][0][0]);
  glEnable(GL_MAP2_VERTEX_3);
  glEnable(GL_AUTO_NORMAL);
  glMapGrid2f(16, 0.0f, 1.0f, 16, 0.0f, 1.0f);
  /* The mesh's quad strips wind clockwise about the automatic normal (dU x dV, up). */
  glFrontFace(GL_CW);
  glEvalMesh2(GL_FILL, 0, 16, 0, 16);
  glFrontFace(GL_CCW);
  glDisable(GL_AUTO_NORMAL);
  glDisable(GL_MAP2_VERTEX_3);
}

/* The floor's texture: an 8 x 8 checker of light and lighter grey, repeated once a tile
   and modulating the tiles' lit colour. */
static void floorTexture(void) {
  static GLubyte texels[8 * 8 * 3];
  int x, y, k;
  for (y = 0; y < 8; ++y)
    for (x = 0; x < 8; ++x)
      for (k = 0; k < 3; ++k) texels[(y * 8 + x) * 3 + k] = (GLubyte)((((x >> 2) ^ (y >> 2)) & 1) ? 255 : 190);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
  glTexImage2D(GL_TEXTURE_2D, 0, 3, 8, 8, 0, GL_RGB, GL_UNSIGNED_BYTE, texels);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
}

static void buildLists(GLUquadric* q) {
  int i, j;
  glNewList(SPHERE, GL_COMPILE);
  material(0.85f, 0.25f, 0.2f, 40.0f);
  gluSphere(q, 0.8, 32, 20);
  glEndList();
  glNewList(TORUS, GL_COMPILE);
  material(0.95f, 0.75f, 0.2f, 60.0f);
  torus(0.75f, 0.25f, 32, 16);
  glEndList();
  glNewList(CONE, GL_COMPILE);
  material(0.2f, 0.7f, 0.3f, 20.0f);
  glPushMatrix();
  glRotatef(-90.0f, 1.0f, 0.0f, 0.0f);
  gluCylinder(q, 0.7, 0.0, 1.6, 24, 6);
  gluDisk(q, 0.0, 0.7, 24, 2);
  glPopMatrix();
  glEndList();
  glNewList(CUBE, GL_COMPILE);
  material(0.25f, 0.4f, 0.95f, 30.0f);
  cube(0.6f);
  glEndList();
  glNewList(PATCH, GL_COMPILE);
  material(0.7f, 0.3f, 0.85f, 25.0f);
  patch();
  glEndList();
  glNewList(FLOOR, GL_COMPILE);
  glEnable(GL_TEXTURE_2D);
  glNormal3f(0.0f, 1.0f, 0.0f);
  for (i = -6; i < 6; ++i) {
    glBegin(GL_QUAD_STRIP);
    for (j = -6; j <= 6; ++j) {
      float shade = ((i + j) & 1) ? 0.75f : 0.45f;
      GLfloat c[4];
      c[0] = shade, c[1] = shade, c[2] = shade * 1.05f, c[3] = 1.0f;
      glMaterialfv(GL_FRONT, GL_AMBIENT_AND_DIFFUSE, c);
      /* Far row first: the strip's quads face up, towards the camera. */
      glTexCoord2f((float)j, (float)i);
      glVertex3f((float)j * 0.5f, 0.0f, (float)i * 0.5f);
      glTexCoord2f((float)j, (float)(i + 1));
      glVertex3f((float)j * 0.5f, 0.0f, (float)(i + 1) * 0.5f);
    }
    glEnd();
  }
  glDisable(GL_TEXTURE_2D);
  glEndList();
  glNewList(OBJECTS, GL_COMPILE);
  glCallList(FLOOR);
  glPushMatrix();
  glTranslatef(-1.6f, 0.8f, 0.0f);
  glCallList(SPHERE);
  glPopMatrix();
  glPushMatrix();
  glTranslatef(1.6f, 0.75f, 0.3f);
  glRotatef(60.0f, 1.0f, 0.0f, 0.0f);
  glCallList(TORUS);
  glPopMatrix();
  glPushMatrix();
  glTranslatef(0.0f, 0.0f, -1.6f);
  glCallList(CONE);
  glPopMatrix();
  glPushMatrix();
  glTranslatef(0.2f, 0.6f, 1.5f);
  glRotatef(30.0f, 0.0f, 1.0f, 0.0f);
  glCallList(CUBE);
  glPopMatrix();
  glPushMatrix();
  glTranslatef(-1.3f, 0.02f, 2.2f);
  glCallList(PATCH);
  glPopMatrix();
  glEndList();
}

static void frame(int n) {
  static const GLfloat sun[] = {-0.5f, 1.0f, 0.8f, 0.0f}, lamp[] = {2.0f, 2.5f, 2.0f, 1.0f};
  static const GLfloat warm[] = {1.0f, 0.9f, 0.8f, 1.0f}, cool[] = {0.3f, 0.35f, 0.5f, 1.0f};
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  glLoadIdentity();
  gluLookAt(0.0, 3.0, 6.5, 0.0, 0.4, 0.0, 0.0, 1.0, 0.0);
  glLightfv(GL_LIGHT0, GL_POSITION, sun);
  glLightfv(GL_LIGHT0, GL_DIFFUSE, warm);
  glLightfv(GL_LIGHT0, GL_SPECULAR, warm);
  glLightfv(GL_LIGHT1, GL_POSITION, lamp);
  glLightfv(GL_LIGHT1, GL_DIFFUSE, cool);
  glRotatef(20.0f + 6.0f * (float)n, 0.0f, 1.0f, 0.0f);
  glCallList(OBJECTS);
}

/* Over the frame in window pixels: the inset, the middle of the scene read back and
   drawn in the lower right corner inside a frame, and two lines of text at the top. */
static void overlay(const char* renderer, const char* timing) {
  static GLubyte inset[INSET_W * INSET_H * 4];
  glReadPixels((WIDTH - INSET_W) / 2, (HEIGHT - INSET_H) / 2, INSET_W, INSET_H, GL_RGBA, GL_UNSIGNED_BYTE, inset);
  glPushAttrib(GL_ENABLE_BIT | GL_CURRENT_BIT);
  glDisable(GL_LIGHTING);
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_CULL_FACE);
  glMatrixMode(GL_PROJECTION);
  glPushMatrix();
  glLoadIdentity();
  glOrtho(0.0, WIDTH, 0.0, HEIGHT, -1.0, 1.0);
  glMatrixMode(GL_MODELVIEW);
  glPushMatrix();
  glLoadIdentity();
  glColor3f(0.9f, 0.9f, 0.95f);
  glRecti(WIDTH - INSET_W - 14, 10, WIDTH - 10, INSET_H + 14);
  glRasterPos2f((float)(WIDTH - INSET_W - 12) + 0.25f, 12.25f);
  glDrawPixels(INSET_W, INSET_H, GL_RGBA, GL_UNSIGNED_BYTE, inset);
  glColor3f(1.0f, 0.95f, 0.6f);
  glRasterPos2f(12.25f, (float)(HEIGHT - 22) + 0.25f);
  glfontText(renderer, 2);
  glColor3f(0.75f, 0.9f, 1.0f);
  glRasterPos2f(12.25f, (float)(HEIGHT - 40) + 0.25f);
  glfontText(timing, 2);
  glPopMatrix();
  glMatrixMode(GL_PROJECTION);
  glPopMatrix();
  glMatrixMode(GL_MODELVIEW);
  glPopAttrib();
}

/* Draws `frames` frames into a new window; the number of steps that failed. The time
   per frame goes to *msPerFrame when it is not null. */
int qxGlSceneTimed(int frames, double* msPerFrame) {
  PIXELFORMATDESCRIPTOR pfd;
  HWND hwnd;
  HDC hdc;
  HGLRC rc;
  GLUquadric* q;
  int format, n, failures = 0;
  double start, spent = 0.0;
  const GLubyte* s;
  GLenum error;
  char renderer[96], timing[64];

  hwnd = CreateWindowExA(0, "qxscene", "GL scene", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 240, 150, WIDTH, HEIGHT, NULL,
                         NULL, NULL, NULL);
  hdc = hwnd ? GetDC(hwnd) : NULL;
  if (!hdc) {
    printf("glscene: no window\n");
    return 1;
  }
  memset(&pfd, 0, sizeof pfd);
  pfd.nSize = sizeof pfd;
  pfd.nVersion = 1;
  pfd.dwFlags = PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL | PFD_DOUBLEBUFFER;
  pfd.iPixelType = PFD_TYPE_RGBA;
  pfd.cColorBits = 24;
  pfd.cDepthBits = 16;
  format = ChoosePixelFormat(hdc, &pfd);
  if (!format || !SetPixelFormat(hdc, format, &pfd)) {
    printf("glscene: no pixel format\n");
    return 1;
  }
  rc = wglCreateContext(hdc);
  if (!rc || !wglMakeCurrent(hdc, rc)) {
    printf("glscene: no context\n");
    return 1;
  }
  s = glGetString(GL_VENDOR);
  printf("glscene: vendor \"%s\"\n", s ? (const char*)s : "");
  s = glGetString(GL_RENDERER);
  printf("glscene: renderer \"%s\"\n", s ? (const char*)s : "");
  snprintf(renderer, sizeof renderer, "%s", s ? (const char*)s : "");
  s = glGetString(GL_VERSION);
  printf("glscene: version \"%s\"\n", s ? (const char*)s : "");

  glViewport(0, 0, WIDTH, HEIGHT);
  glClearColor(0.12f, 0.14f, 0.2f, 1.0f);
  glEnable(GL_DEPTH_TEST);
  glDepthFunc(GL_LESS);
  glShadeModel(GL_SMOOTH);
  glEnable(GL_LIGHTING);
  glEnable(GL_LIGHT0);
  glEnable(GL_LIGHT1);
  glEnable(GL_CULL_FACE);
  glEnable(GL_NORMALIZE);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  gluPerspective(45.0, (double)WIDTH / HEIGHT, 1.0, 30.0);
  glMatrixMode(GL_MODELVIEW);
  q = gluNewQuadric();
  if (!q) {
    printf("glscene: no quadric\n");
    return 1;
  }
  gluQuadricNormals(q, GLU_SMOOTH);
  floorTexture();
  buildLists(q);
  gluDeleteQuadric(q);

  for (n = 0; n < frames; ++n) {
    start = now();
    frame(n);
    if (n == 0)
      snprintf(timing, sizeof timing, "FRAME 1");
    else
      snprintf(timing, sizeof timing, "FRAME %d  %.2f MS PER FRAME", n + 1, spent * 1000.0 / n);
    overlay(renderer, timing);
    if (!SwapBuffers(hdc)) ++failures;
    glFinish();
    spent += now() - start;
  }
  error = glGetError();
  if (error != GL_NO_ERROR) {
    printf("glscene: the scene left GL error 0x%x\n", error);
    ++failures;
  }
  printf("glscene: %d frames, %.2f ms per frame\n", frames, frames ? spent * 1000.0 / frames : 0.0);
  if (msPerFrame) *msPerFrame = frames ? spent * 1000.0 / frames : 0.0;
  glDeleteLists(SPHERE, OBJECTS);
  if (!wglMakeCurrent(NULL, NULL) || !wglDeleteContext(rc)) {
    printf("glscene: release or delete failed\n");
    ++failures;
  }
  ReleaseDC(hwnd, hdc);
  return failures;
}

int qxGlScene(int frames) { return qxGlSceneTimed(frames, NULL); }

#ifndef QX_GLSCENE_LIBRARY
int main(int argc, char** argv) {
  return qxGlScene(argc > 1 ? atoi(argv[1]) : 8) ? 1 : 0;
}
#endif
