/* A plain Windows OpenGL 1.0 program, built as Windows programs are, with <windows.h>
   and <GL/gl.h> alone: a window, its DC, a pixel format, a context, strings and
   integers printed, coloured triangles drawn, the buffers swapped; the strings stay
   valid after the context is gone.
   The scene is drawn three times, each frame in its own third of the window; with
   --lists it is compiled into display lists: the first frame with
   GL_COMPILE_AND_EXECUTE, the later ones by CallList, one list nested and one
   CallLists long enough to travel out of line. */
#include <windows.h>
#include <GL/gl.h>
#include <stdio.h>
#include <string.h>

enum { kScene = 1, kSecond = 2, kEmpty = 3, kThird = 4, kNames = 2100 };

static void triangle(const float* colors, const float* points) {
  int i;
  glBegin(GL_TRIANGLES);
  for (i = 0; i < 3; ++i) {
    glColor3f(colors[3 * i], colors[3 * i + 1], colors[3 * i + 2]);
    glVertex3f(points[2 * i], points[2 * i + 1], 0);
  }
  glEnd();
}

static const float kFirstColors[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
static const float kFirstPoints[6] = {-0.9f, -0.9f, 0.9f, -0.9f, 0, 0.9f};
static const float kSecondColors[9] = {1, 1, 0, 0, 1, 1, 1, 0, 1};
static const float kSecondPoints[6] = {-0.5f, 0.5f, 0.5f, 0.5f, 0, -0.5f};
static const float kThirdColors[9] = {1, 1, 1, 0.5f, 0.5f, 0.5f, 1, 0.5f, 0};
static const float kThirdPoints[6] = {-0.2f, -0.8f, 0.2f, -0.8f, 0, -0.6f};

/* The scene as direct calls. */
static void scene(void) {
  triangle(kFirstColors, kFirstPoints);
  triangle(kSecondColors, kSecondPoints);
  triangle(kThirdColors, kThirdPoints);
}

/* The lists the scene list calls: the second triangle, an empty list and the third. */
static void defineCalledLists(void) {
  glNewList(kSecond, GL_COMPILE);
  triangle(kSecondColors, kSecondPoints);
  glEndList();
  glNewList(kEmpty, GL_COMPILE);
  glEndList();
  glNewList(kThird, GL_COMPILE);
  triangle(kThirdColors, kThirdPoints);
  glEndList();
}

/* The scene list, compiled and executed: the first triangle, the second by a nested
   CallList, the third at the end of a CallLists of many empty lists. */
static void compileScene(void) {
  static GLuint names[kNames];
  int i;
  for (i = 0; i < kNames; ++i) names[i] = kEmpty;
  names[kNames - 1] = kThird;
  glNewList(kScene, GL_COMPILE_AND_EXECUTE);
  triangle(kFirstColors, kFirstPoints);
  glCallList(kSecond);
  glCallLists(kNames, GL_UNSIGNED_INT, names);
  glEndList();
}

int main(int argc, char** argv) {
  int lists = argc > 1 && strcmp(argv[1], "--lists") == 0, frame;
  PIXELFORMATDESCRIPTOR pfd;
  HWND hwnd;
  HDC hdc;
  HGLRC rc;
  GLint lights = 0, viewport[4] = {0, 0, 0, 0};
  int format, failures = 0;
  const GLubyte* vendor;
  char vendorCopy[64] = "";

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
  vendor = glGetString(GL_VENDOR);
  if (vendor) strncpy(vendorCopy, (const char*)vendor, sizeof vendorCopy - 1);
  printf("glsample: vendor \"%s\"\n", vendorCopy);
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
  if (lists) defineCalledLists();
  for (frame = 0; frame < 3; ++frame) {
    glViewport(frame * 213, 0, 213, 480);
    if (!lists) scene();
    else if (frame == 0) compileScene();
    else glCallList(kScene);
  }
  if (lists) glDeleteLists(kScene, 4);
  printf("glsample: %d frames%s, error 0x%x\n", frame, lists ? " from display lists" : "", glGetError());
  glFinish();
  if (!SwapBuffers(hdc)) {
    printf("glsample: swap failed\n");
    ++failures;
  }
  if (!wglMakeCurrent(NULL, NULL) || !wglDeleteContext(rc)) {
    printf("glsample: release or delete failed\n");
    ++failures;
  }
  if (!vendor || strcmp((const char*)vendor, vendorCopy) != 0) {
    printf("glsample: the vendor string did not outlive the context\n");
    ++failures;
  }
  ReleaseDC(hwnd, hdc);
  printf("glsample: done\n");
  return failures;
}
