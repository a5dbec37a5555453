// What the whole-stack benchmarks share: a double-buffered RGBA window (with an
// accumulation buffer when asked) and a current context on our opengl32, and the figures a Mesa child prints as "key value" lines.
#pragma once

#include <GL/wgl.h>

#include <cstdio>
#include <map>
#include <string>

namespace benchwindow {

inline bool open(int width, int height, HDC& dc, HGLRC& rc, int accumBits = 0) {
  HWND hwnd = CreateWindowExA(0, "bench", "bench", WS_VISIBLE, 0, 0, width, height, nullptr, nullptr, nullptr, nullptr);
  dc = hwnd ? GetDC(hwnd) : nullptr;
  if (!dc) return false;
  PIXELFORMATDESCRIPTOR pfd{};
  pfd.nSize = sizeof pfd;
  pfd.nVersion = 1;
  pfd.dwFlags = PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL | PFD_DOUBLEBUFFER;
  pfd.iPixelType = PFD_TYPE_RGBA;
  pfd.cColorBits = 24;
  pfd.cDepthBits = 16;
  pfd.cAccumBits = BYTE(accumBits);
  int format = ChoosePixelFormat(dc, &pfd);
  if (!format || !SetPixelFormat(dc, format, &pfd)) return false;
  rc = wglCreateContext(dc);
  return rc && wglMakeCurrent(dc, rc);
}

// Runs `environment program budget` and reads its "key value" lines.
inline std::map<std::string, double> childFigures(const char* environment, const char* program, double budget) {
  std::map<std::string, double> r;
  std::string cmd = std::string(environment) + " " + program + " " + std::to_string(budget);
  FILE* f = popen(cmd.c_str(), "r");
  if (!f) return r;
  char key[64];
  double value;
  while (std::fscanf(f, "%63s %lf", key, &value) == 2) r[key] = value;
  pclose(f);
  return r;
}

}  // namespace benchwindow
