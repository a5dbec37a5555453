/* A GL program that uses Debian's GLU on our opengl32: perspective, look-at and a
   quadric, drawn into a window; fails when a call does not reach a context. */
#include <windows.h>
#include <GL/gl.h>
#include <GL/glu.h>
#include <GL/wgl.h>
#include <stdio.h>
#include <string.h>

int main(void) {
  PIXELFORMATDESCRIPTOR pfd;
  HWND hwnd = CreateWindowExA(0, "glu", "glu", WS_OVERLAPPEDWINDOW, 0, 0, 320, 240, NULL, NULL, NULL, NULL);
  HDC hdc = hwnd ? GetDC(hwnd) : NULL;
  HGLRC rc;
  GLUquadric* q;
  int format;
  if (!hdc) return 1;
  memset(&pfd, 0, sizeof pfd);
  pfd.nSize = sizeof pfd;
  pfd.nVersion = 1;
  pfd.dwFlags = PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL | PFD_DOUBLEBUFFER;
  pfd.iPixelType = PFD_TYPE_RGBA;
  format = ChoosePixelFormat(hdc, &pfd);
  if (!format || !SetPixelFormat(hdc, format, &pfd)) return 2;
  rc = wglCreateContext(hdc);
  if (!rc || !wglMakeCurrent(hdc, rc)) return 3;
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  gluPerspective(45.0, 320.0 / 240.0, 0.5, 20.0);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  gluLookAt(0, 0, 5, 0, 0, 0, 0, 1, 0);
  q = gluNewQuadric();
  if (!q) return 4;
  gluSphere(q, 1.0, 12, 8);
  gluDeleteQuadric(q);
  glFinish();
  if (!SwapBuffers(hdc)) return 5;
  if (!wglMakeCurrent(NULL, NULL) || !wglDeleteContext(rc)) return 6;
  printf("glu_program: done\n");
  return 0;
}
