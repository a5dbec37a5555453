/* The gallery's context layer on our stack: a window on the desktop per program
   window, a double-buffered pixel format with depth and stencil (or colour index), a
   wgl context each; the program draws and the buffers are swapped. */
#include <windows.h>
#include <GL/gl.h>
#include <GL/wgl.h>
#include <stdio.h>
#include <string.h>

#include "gallery.h"

void galleryIndex(int index) { glIndexi(index); }
void galleryClearIndex(int index) { glClearIndex((GLfloat)index); }

/* Runs the program; the windows stay on the screen. 0 when every step answered. */
int galleryRunOurs(const struct GalleryProgram* p) {
  int w, failures = 0;
  for (w = 0; w < p->windows; ++w) {
    PIXELFORMATDESCRIPTOR pfd;
    HWND hwnd = CreateWindowExA(0, "gallery", p->name, WS_OVERLAPPEDWINDOW | WS_VISIBLE, p->window[w].x,
                                p->window[w].y, GALLERY_WIDTH, GALLERY_HEIGHT, NULL, NULL, NULL, NULL);
    HDC hdc = hwnd ? GetDC(hwnd) : NULL;
    HGLRC rc;
    int format;
    GLenum error;
    if (!hdc) {
      printf("gallery: %s: no window\n", p->name);
      return 1;
    }
    memset(&pfd, 0, sizeof pfd);
    pfd.nSize = sizeof pfd;
    pfd.nVersion = 1;
    pfd.dwFlags = PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL | PFD_DOUBLEBUFFER;
    if (p->singleBuffered) pfd.dwFlags &= ~(DWORD)PFD_DOUBLEBUFFER;
    pfd.iPixelType = p->mode == GALLERY_INDEX ? PFD_TYPE_COLORINDEX : PFD_TYPE_RGBA;
    pfd.cColorBits = p->mode == GALLERY_INDEX ? 8 : 24;
    pfd.cDepthBits = 16;
    pfd.cStencilBits = p->mode == GALLERY_INDEX ? 0 : 4;
    format = ChoosePixelFormat(hdc, &pfd);
    if (!format || !SetPixelFormat(hdc, format, &pfd)) {
      printf("gallery: %s: no pixel format\n", p->name);
      return 1;
    }
    rc = wglCreateContext(hdc);
    if (!rc || !wglMakeCurrent(hdc, rc)) {
      printf("gallery: %s: no context\n", p->name);
      return 1;
    }
    p->draw(w);
    error = glGetError();
    if (error != GL_NO_ERROR) {
      printf("gallery: %s: the program left GL error 0x%x\n", p->name, error);
      ++failures;
    }
    glFinish();
    if (!SwapBuffers(hdc)) ++failures;
    if (!wglMakeCurrent(NULL, NULL) || !wglDeleteContext(rc)) ++failures;
    ReleaseDC(hwnd, hdc);
  }
  return failures;
}
