// The entry points written by hand; every other slot of the procedure table is the
// generic encoder of its row, or a placeholder when the row is not yet built.
#pragma once
#include <GL/gl.h>

// Entry points handwritten in this library.
#define QX_HANDWRITTEN(X)                                                                              \
  X(glBegin) X(glEnd) X(glPolygonMode) X(glPushAttrib) X(glPopAttrib) X(glFinish) X(glFlush)            \
  X(glGetError) X(glGetString) X(glGetBooleanv) X(glGetIntegerv) X(glGetFloatv) X(glGetDoublev)         \
  X(glIsEnabled) X(glIsList) X(glGenLists) X(glNewList) X(glEndList) X(glDeleteLists) X(glPixelStoref)  \
  X(glPixelStorei) X(glGetLightfv) X(glGetLightiv) X(glGetMaterialfv) X(glGetMaterialiv)                \
  X(glGetTexEnvfv) X(glGetTexEnviv) X(glGetTexGendv) X(glGetTexGenfv) X(glGetTexGeniv)                  \
  X(glGetTexParameterfv) X(glGetTexParameteriv) X(glGetTexLevelParameterfv)                             \
  X(glGetTexLevelParameteriv) X(glGetClipPlane) X(glFogfv) X(glFogiv) X(glLightfv) X(glLightiv)           \
  X(glLightModelfv) X(glLightModeliv) X(glMaterialfv) X(glMaterialiv) X(glTexParameterfv)               \
  X(glTexParameteriv) X(glTexEnvfv) X(glTexEnviv) X(glTexGendv) X(glTexGenfv) X(glTexGeniv)      \
  X(glFeedbackBuffer) X(glSelectBuffer) X(glRenderMode) X(glReadPixels) X(glGetTexImage)    \
  X(glGetMapdv) X(glGetMapfv) X(glGetMapiv) X(glGetPixelMapfv) X(glGetPixelMapuiv) X(glGetPixelMapusv)  \
  X(glGetPolygonStipple) X(glPointSize) X(glClearColor) X(glEnable) X(glDisable) X(glCallList)  \
  X(glCallLists) X(glMap1d) X(glMap1f) X(glMap2d) X(glMap2f) X(glPixelMapfv) X(glPixelMapuiv) X(glPixelMapusv) \
  X(glPolygonStipple) X(glTexImage1D) X(glTexImage2D) X(glBitmap) X(glDrawPixels)

// Rows whose fixed length the generic encoder would meet with the wrong layout
// (pixel commands open with a pixel-store header): placeholders until built.
#define QX_NOT_GENERIC(X)

namespace qxglclt::gl {
#define QX_DECLARE(name) decltype(::name) name;
QX_HANDWRITTEN(QX_DECLARE)
#undef QX_DECLARE
}  // namespace qxglclt::gl
