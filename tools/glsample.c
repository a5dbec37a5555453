/* A plain Windows OpenGL 1.0 program: a window, its DC, a pixel format, a context,
   strings and integers printed, coloured triangles drawn, the buffers swapped. */
#include <windows.h>
#include <GL/gl.h>
#include <GL/wgl.h>
#include <stdio.h>
#include <string.h>

int main(void) {
  PIXELFORMATDESCRIPTOR pfd;
  HWND hwnd;
  HDC hdc;
  HGLRC rc;
  GLint lights = 0, viewport[4] = {0, 0, 0, 0};
  int format, failures = 0;

  hwnd = CreateWindowExA(0, "qxsample", "GL sample", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 240, 160, 640, 480, NULL,
                         NULL, NULL, NULL);
  hdc = hwnd ? GetDC(hwnd) : NULL;
  if (!hdc) {
    printf("glsample: no window\n");
    return 1;
  }
  memset(&pfd, 0, sizeof pfd);
  pfd.nSize = sizeof pfd;
  pfd.nVersion = 1;
  pfd.dwFlags = PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL | PFD_DOUBLEBUFFER;
  pfd.iPixelType = PFD_TYPE_RGBA;
  pfd.cColorBits = 24;
  format = ChoosePixelFormat(hdc, &pfd);
  printf("glsample: pixel format %d\n", format);
  if (!format || !SetPixelFormat(hdc, format, &pfd)) {
    printf("glsample: no pixel format\n");
    return 1;
  }
  rc = wglCreateContext(hdc);
  if (!rc || !wglMakeCurrent(hdc, rc)) {
    printf("glsample: no context\n");
    return 1;
  }
  printf("glsample: vendor \"%s\"\n", (const char*)(glGetString(GL_VENDOR) ? glGetString(GL_VENDOR) : (const GLubyte*)""));
  printf("glsample: renderer \"%s\"\n", glGetString(GL_RENDERER) ? (const char*)glGetString(GL_RENDERER) : "");
  printf("glsample: version \"%s\"\n", glGetString(GL_VERSION) ? (const char*)glGetString(GL_VERSION) : "");
  glGetIntegerv(GL_MAX_LIGHTS, &lights);
  glGetIntegerv(GL_VIEWPORT, viewport);
  printf("glsample: max lights %d, viewport %d %d %d %d\n", lights, viewport[0], viewport[1], viewport[2],
         viewport[3]);
  printf("glsample: error 0x%x\n", glGetError());

  glViewport(0, 0, 640, 480);
  glClearColor(0.1f, 0.2f, 0.3f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  glOrtho(-1, 1, -1, 1, -1, 1);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  glBegin(GL_TRIANGLES);
  glColor3f(1, 0, 0);
  glVertex3f(-0.9f, -0.9f, 0);
  glColor3f(0, 1, 0);
  glVertex3f(0.9f, -0.9f, 0);
  glColor3f(0, 0, 1);
  glVertex3f(0, 0.9f, 0);
  glEnd();
  glBegin(GL_TRIANGLES);
  glColor3f(1, 1, 0);
  glVertex3f(-0.5f, 0.5f, 0);
  glColor3f(0, 1, 1);
  glVertex3f(0.5f, 0.5f, 0);
  glColor3f(1, 0, 1);
  glVertex3f(0, -0.5f, 0);
  glEnd();
  glFinish();
  if (!SwapBuffers(hdc)) {
    printf("glsample: swap failed\n");
    ++failures;
  }
  if (!wglMakeCurrent(NULL, NULL) || !wglDeleteContext(rc)) {
    printf("glsample: release or delete failed\n");
    ++failures;
  }
  ReleaseDC(hwnd, hdc);
  printf("glsample: done\n");
  return failures;
}
