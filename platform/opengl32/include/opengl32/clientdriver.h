// The exports of a client driver as the system OpenGL library loads and calls them,
// and the procedure table DrvSetContext hands back. The client driver defines these
// functions; the library binds them by name into pointers of these very types.
#pragma once
#include <windows.h>

// The GL 1.0 entry points of the table, in the library's dispatch order.
#define GLCLIENT_ENTRY_COUNT 306

typedef struct GLClientProcTable {
  uint32_t count;                        // 0: GLCLIENT_ENTRY_COUNT
  PROC entries[GLCLIENT_ENTRY_COUNT];    // 8: dispatch order
} GLClientProcTable;

// name, result, parameters
#define QX_CLIENT_DRIVER_EXPORTS(X)                                                            \
  X(DrvValidateVersion, BOOL, (ULONG version))                                                  \
  X(DrvCreateContext, HGLRC, (HDC hdc))                                                         \
  X(DrvCreateLayerContext, HGLRC, (HDC hdc, int layer))                                         \
  X(DrvDeleteContext, BOOL, (HGLRC context))                                                    \
  X(DrvSetContext, const GLClientProcTable*, (HDC hdc, HGLRC context, void* callback))          \
  X(DrvReleaseContext, BOOL, (HGLRC context))                                                   \
  X(DrvShareLists, BOOL, (HGLRC owner, HGLRC taker))                                            \
  X(DrvCopyContext, BOOL, (HGLRC source, HGLRC destination, UINT mask))                         \
  X(DrvDescribeLayerPlane, BOOL, (HDC hdc, int format, int layer, UINT bytes, LAYERPLANEDESCRIPTOR* lpd)) \
  X(DrvGetLayerPaletteEntries, int, (HDC hdc, int layer, int first, int count, COLORREF* colours))      \
  X(DrvSetLayerPaletteEntries, int, (HDC hdc, int layer, int first, int count, const COLORREF* colours)) \
  X(DrvRealizeLayerPalette, BOOL, (HDC hdc, int layer, BOOL realize))                           \
  X(DrvSwapLayerBuffers, BOOL, (HDC hdc, UINT planes))

#ifdef __cplusplus
extern "C" {
#endif
#define QX_CLIENT_DRIVER_DECLARE(name, result, parameters) result name parameters;
QX_CLIENT_DRIVER_EXPORTS(QX_CLIENT_DRIVER_DECLARE)
#undef QX_CLIENT_DRIVER_DECLARE
#ifdef __cplusplus
}

static_assert(offsetof(GLClientProcTable, entries) == 8);

// The exports of a loaded client driver, each bound by its name (null when absent).
struct ClientDriverExports {
#define QX_CLIENT_DRIVER_FIELD(name, result, parameters) decltype(&::name) name = nullptr;
  QX_CLIENT_DRIVER_EXPORTS(QX_CLIENT_DRIVER_FIELD)
#undef QX_CLIENT_DRIVER_FIELD

  void bind(HMODULE module) {
#define QX_CLIENT_DRIVER_BIND(name, result, parameters) \
  name = reinterpret_cast<decltype(&::name)>(reinterpret_cast<void (*)()>(GetProcAddress(module, #name)));
    QX_CLIENT_DRIVER_EXPORTS(QX_CLIENT_DRIVER_BIND)
#undef QX_CLIENT_DRIVER_BIND
  }
};
#endif
