// wgl's rules on the booted machine: a context is current on one thread at most,
// deleting one's own current context releases it, deleting a context current on
// another thread is refused, and without a current context GL calls do nothing.
#include <GL/gl.h>
#include <GL/wgl.h>
#include <gtest/gtest.h>

#include <atomic>

namespace {

struct Window {
  HWND hwnd = nullptr;
  HDC dc = nullptr;
};

Window glWindow() {
  Window w;
  w.hwnd = CreateWindowExA(0, "wgl", "wgl", WS_OVERLAPPEDWINDOW, 10, 10, 64, 64, nullptr, nullptr, nullptr, nullptr);
  w.dc = GetDC(w.hwnd);
  PIXELFORMATDESCRIPTOR pfd{};
  pfd.nSize = sizeof pfd;
  pfd.nVersion = 1;
  pfd.dwFlags = PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL;
  int format = ChoosePixelFormat(w.dc, &pfd);
  EXPECT_GT(format, 0);
  EXPECT_TRUE(SetPixelFormat(w.dc, format, &pfd));
  return w;
}

struct Other {
  HDC dc;
  HGLRC rc;
  BOOL makeCurrent = TRUE, remove = TRUE;
};

DWORD tryFromOtherThread(LPVOID p) {
  auto* o = static_cast<Other*>(p);
  o->makeCurrent = wglMakeCurrent(o->dc, o->rc);
  o->remove = wglDeleteContext(o->rc);
  return 0;
}

TEST(Wgl, ContextsFollowWin32Rules) {
  glFlush();  // no context yet: nothing happens
  EXPECT_EQ(glGetError(), 0u);
  Window w = glWindow();
  HGLRC rc = wglCreateContext(w.dc);
  ASSERT_NE(rc, nullptr);
  ASSERT_TRUE(wglMakeCurrent(w.dc, rc));
  EXPECT_EQ(wglGetCurrentContext(), rc);
  EXPECT_EQ(wglGetCurrentDC(), w.dc);

  Other o{w.dc, rc};
  HANDLE h = CreateThread(nullptr, 0, tryFromOtherThread, &o, 0, nullptr);
  WaitForSingleObject(h, INFINITE);
  CloseHandle(h);
  EXPECT_FALSE(o.makeCurrent);
  EXPECT_FALSE(o.remove);

  glClear(GL_COLOR_BUFFER_BIT);
  EXPECT_TRUE(SwapBuffers(w.dc));
  EXPECT_TRUE(wglDeleteContext(rc));
  EXPECT_EQ(wglGetCurrentContext(), nullptr);
  glClear(GL_COLOR_BUFFER_BIT);  // no context: a no-op
  EXPECT_EQ(wglGetProcAddress("glArrayElement"), nullptr);
  ReleaseDC(w.hwnd, w.dc);
  DestroyWindow(w.hwnd);
}

}  // namespace
