// wgl's rules on the booted machine: a context is current on one thread at most (also
// while a thread is on its way to making it current), deleting one's own current
// context releases it, deleting a context current on another thread is refused, a
// thread's end leaves its context, and without a current context GL calls do nothing.
#include <GL/gl.h>
#include <GL/wgl.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "win32/host.h"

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

// ---- Two threads at one context ----

// Holds the chosen thread inside its set-context escape until opened, so that another
// thread's call falls between that thread's check and its claim.
struct Gate {
  std::mutex m;
  std::condition_variable cv;
  DWORD holder = 0;
  bool entered = false, open = false;
} gate;

int holdSetContext(HDC dc, int escape, int inBytes, const void* in, int outBytes, void* out) {
  constexpr int kOpenGLCmd = 0x1100;
  constexpr uint32_t kSetContext = 1;
  uint32_t sub = 0;
  if (escape == kOpenGLCmd && inBytes >= 4) std::memcpy(&sub, in, 4);
  if (sub == kSetContext && GetCurrentThreadId() == gate.holder) {
    std::unique_lock l(gate.m);
    gate.entered = true;
    gate.cv.notify_all();
    gate.cv.wait_for(l, std::chrono::seconds(10), [] { return gate.open; });
  }
  return win32::engineEscape(dc, escape, inBytes, in, outBytes, out);
}

struct Holder {
  HDC dc;
  HGLRC rc;
  BOOL makeCurrent = FALSE, release = FALSE;
};

DWORD makeCurrentAndRelease(LPVOID p) {
  auto* h = static_cast<Holder*>(p);
  h->makeCurrent = wglMakeCurrent(h->dc, h->rc);
  h->release = wglMakeCurrent(nullptr, nullptr);
  return 0;
}

// While one thread is making a context current, another thread can neither make it
// current nor delete it: it gets FALSE and ERROR_BUSY, and the first thread wins.
TEST(Wgl, OneThreadAtATimeClaimsAContext) {
  struct Row {
    const char* name;
    BOOL (*second)(HDC, HGLRC);
  } rows[] = {
      {"make current", [](HDC dc, HGLRC rc) { return wglMakeCurrent(dc, rc); }},
      {"delete", [](HDC, HGLRC rc) { return wglDeleteContext(rc); }},
  };
  Window w = glWindow();
  for (const Row& r : rows) {
    HGLRC rc = wglCreateContext(w.dc);
    ASSERT_NE(rc, nullptr) << r.name;
    Holder h{w.dc, rc};
    DWORD id = 0;
    {
      std::lock_guard g(gate.m);
      gate.entered = gate.open = false;
    }
    win32::setEscapeHook(holdSetContext);
    HANDLE t = CreateThread(nullptr, 0, makeCurrentAndRelease, &h, CREATE_SUSPENDED, &id);
    gate.holder = id;
    ResumeThread(t);
    bool entered;
    {
      std::unique_lock l(gate.m);
      entered = gate.cv.wait_for(l, std::chrono::seconds(10), [] { return gate.entered; });
    }
    EXPECT_TRUE(entered) << r.name;
    SetLastError(ERROR_SUCCESS);
    EXPECT_FALSE(r.second(w.dc, rc)) << r.name;
    EXPECT_EQ(GetLastError(), DWORD(ERROR_BUSY)) << r.name;
    {
      std::lock_guard g(gate.m);
      gate.open = true;
    }
    gate.cv.notify_all();
    WaitForSingleObject(t, INFINITE);
    CloseHandle(t);
    win32::setEscapeHook(nullptr);
    gate.holder = 0;
    EXPECT_TRUE(h.makeCurrent) << r.name;
    EXPECT_TRUE(h.release) << r.name;
    EXPECT_EQ(wglGetCurrentContext(), nullptr) << r.name;
    EXPECT_TRUE(wglDeleteContext(rc)) << r.name;
  }
  SetLastError(ERROR_SUCCESS);
  EXPECT_FALSE(wglDeleteContext(reinterpret_cast<HGLRC>(&gate)));  // not a context
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
  ReleaseDC(w.hwnd, w.dc);
  DestroyWindow(w.hwnd);
}

// ---- A thread that ends with a current context ----

DWORD makeCurrentAndEnd(LPVOID p) {
  auto* h = static_cast<Holder*>(p);
  h->makeCurrent = wglMakeCurrent(h->dc, h->rc);
  return 0;
}

// The thread's end leaves the context not current, as on Windows: another thread
// can then make it current or delete it.
TEST(Wgl, AThreadThatEndsLeavesItsContext) {
  struct Row {
    const char* name;
    bool makeCurrentFirst;
  } rows[] = {{"made current again", true}, {"deleted", false}};
  Window w = glWindow();
  for (const Row& r : rows) {
    HGLRC rc = wglCreateContext(w.dc);
    ASSERT_NE(rc, nullptr) << r.name;
    Holder h{w.dc, rc};
    HANDLE t = CreateThread(nullptr, 0, makeCurrentAndEnd, &h, 0, nullptr);
    WaitForSingleObject(t, INFINITE);
    CloseHandle(t);
    EXPECT_TRUE(h.makeCurrent) << r.name;
    if (r.makeCurrentFirst) {
      EXPECT_TRUE(wglMakeCurrent(w.dc, rc)) << r.name;
      glClear(GL_COLOR_BUFFER_BIT);
      EXPECT_EQ(glGetError(), 0u) << r.name;
    }
    EXPECT_TRUE(wglDeleteContext(rc)) << r.name;
    EXPECT_EQ(wglGetCurrentContext(), nullptr) << r.name;
  }
  ReleaseDC(w.hwnd, w.dc);
  DestroyWindow(w.hwnd);
}

}  // namespace
