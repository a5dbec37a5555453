// The wgl entry points of the system OpenGL library stand-in, and the GDI pixel-
// format calls that it serves. C and C++ alike.
#pragma once
#include <windows.h>

#ifdef __cplusplus
extern "C" {
#endif

HGLRC wglCreateContext(HDC hdc);
HGLRC wglCreateLayerContext(HDC hdc, int layer);
BOOL wglDeleteContext(HGLRC rc);
BOOL wglMakeCurrent(HDC hdc, HGLRC rc);
HGLRC wglGetCurrentContext(void);
HDC wglGetCurrentDC(void);
BOOL wglShareLists(HGLRC a, HGLRC b);
BOOL wglCopyContext(HGLRC source, HGLRC destination, UINT mask);
PROC wglGetProcAddress(LPCSTR name);
BOOL wglDescribeLayerPlane(HDC hdc, int format, int layer, UINT bytes, LPLAYERPLANEDESCRIPTOR lpd);
int wglSetLayerPaletteEntries(HDC hdc, int layer, int first, int count, const COLORREF* colours);
int wglGetLayerPaletteEntries(HDC hdc, int layer, int first, int count, COLORREF* colours);
BOOL wglRealizeLayerPalette(HDC hdc, int layer, BOOL realize);
BOOL wglSwapLayerBuffers(HDC hdc, UINT planes);

int ChoosePixelFormat(HDC hdc, const PIXELFORMATDESCRIPTOR* pfd);
int DescribePixelFormat(HDC hdc, int format, UINT bytes, LPPIXELFORMATDESCRIPTOR pfd);
BOOL SetPixelFormat(HDC hdc, int format, const PIXELFORMATDESCRIPTOR* pfd);
BOOL SwapBuffers(HDC hdc);

#ifdef __cplusplus
}
#endif
