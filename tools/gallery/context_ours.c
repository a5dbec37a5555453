/* The gallery's context layer on our stack: a window on the desktop per program
   window, a double-buffered pixel format with depth and stencil (or colour index), a
   wgl context each; the program draws and the buffers are swapped. A single RGBA
   window is then read back from its front buffer, as the reference reads its own. */
#include <windows.h>
#include <GL/gl.h>
#include <GL/wgl.h>
#include <stdio.h>
#include <string.h>

#include "gallery.h"

void galleryIndex(int index) { glIndexi(index); }
void galleryClearIndex(int index) { glClearIndex((GLfloat)index); }

/* The front buffer after the swap, bottom row first, under the default pack and
   transfer state whatever the program left; *error the GL error it left. */
static void readFront(unsigned char* out, int* error) {
  static const GLenum scales[4] = {GL_RED_SCALE, GL_GREEN_SCALE, GL_BLUE_SCALE, GL_ALPHA_SCALE};
  static const GLenum biases[4] = {GL_RED_BIAS, GL_GREEN_BIAS, GL_BLUE_BIAS, GL_ALPHA_BIAS};
  int k;
  for (k = 0; k < 4; ++k) {
    glPixelTransferf(scales[k], 1.0f);
    glPixelTransferf(biases[k], 0.0f);
  }
  glPixelTransferi(GL_MAP_COLOR, GL_FALSE);
  glPixelStorei(GL_PACK_SWAP_BYTES, GL_FALSE);
  glPixelStorei(GL_PACK_LSB_FIRST, GL_FALSE);
  glPixelStorei(GL_PACK_ROW_LENGTH, 0);
  glPixelStorei(GL_PACK_SKIP_ROWS, 0);
  glPixelStorei(GL_PACK_SKIP_PIXELS, 0);
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  glReadBuffer(GL_FRONT);
  glReadPixels(0, 0, GALLERY_WIDTH, GALLERY_HEIGHT, GL_RGBA, GL_UNSIGNED_BYTE, out);
  *error = glGetError() != GL_NO_ERROR;
}

/* Runs the program; the windows stay on the screen. 0 when every step answered. With
   `readback`, the one window's front buffer is read into it after the swap. */
int galleryRunOurs(const struct GalleryProgram* p, unsigned char* readback, int* readError) {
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
    if (readback && w == 0) readFront(readback, readError);
    if (!wglMakeCurrent(NULL, NULL) || !wglDeleteContext(rc)) ++failures;
    ReleaseDC(hwnd, hdc);
  }
  return failures;
}
