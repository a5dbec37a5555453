// Our own subset of Win32 for the client driver, the system OpenGL library and
// plain GL programs: threads and their synchronisation, thread-local slots, local
// memory, the last error, the environment, debug output, windows and device contexts
// on the engine's desktop, pixel formats and the wgl calls. Names and signatures are
// Win32's.
// C and C++ alike; the basic types are those of the engine's own headers.
#pragma once
#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

typedef int32_t BOOL;
typedef uint8_t BYTE;
typedef uint16_t USHORT;
typedef int32_t LONG;
typedef uint32_t ULONG;
typedef uint32_t DWORD;
typedef size_t SIZE_T;
typedef uintptr_t ULONG_PTR;
typedef void* PVOID;
typedef void* HANDLE;
typedef HANDLE HWND;
typedef struct HMODULE__* HMODULE;
#ifndef TRUE
#define TRUE 1
#define FALSE 0
#endif

#ifndef WINAPI
#define WINAPI
#endif
#ifndef APIENTRY
#define APIENTRY
#endif
#ifndef CALLBACK
#define CALLBACK
#endif

typedef unsigned int UINT;
typedef int INT;
typedef uint16_t WORD;
typedef float FLOAT;
typedef void* LPVOID;
typedef const void* LPCVOID;
typedef char CHAR;
typedef const char* LPCSTR;
typedef char* LPSTR;
typedef DWORD* LPDWORD;
typedef uint32_t COLORREF;
typedef int64_t LONG_PTR;
typedef uintptr_t UINT_PTR;
typedef LONG_PTR LRESULT;
typedef UINT_PTR WPARAM;
typedef LONG_PTR LPARAM;
typedef void* HLOCAL;
typedef HMODULE HINSTANCE;
typedef struct HDC__* HDC;
typedef struct HMENU__* HMENU;
typedef struct HGLRC__* HGLRC;
typedef int (*PROC)(void);
typedef int (*FARPROC)(void);

#ifdef __cplusplus
// Any function pointer as a PROC (through the one type every function casts to).
template <class F>
inline PROC toProc(F* f) {
  return reinterpret_cast<PROC>(reinterpret_cast<void (*)()>(f));
}
extern "C" {
#endif

typedef struct SECURITY_ATTRIBUTES SECURITY_ATTRIBUTES;
typedef SECURITY_ATTRIBUTES* LPSECURITY_ATTRIBUTES;

// ---- DLL events ----
#define DLL_PROCESS_DETACH 0
#define DLL_PROCESS_ATTACH 1
#define DLL_THREAD_ATTACH 2
#define DLL_THREAD_DETACH 3
typedef BOOL (*DLLMAIN)(HINSTANCE, DWORD, LPVOID);

// A module from the fixed table of images built with the project (no outside
// name or path is loaded); DllMain(process attach) runs on load.
HMODULE LoadLibraryA(LPCSTR name);
BOOL FreeLibrary(HMODULE module);
FARPROC GetProcAddress(HMODULE module, LPCSTR name);

// ---- Threads ----
typedef DWORD (*LPTHREAD_START_ROUTINE)(LPVOID);
#define CREATE_SUSPENDED 0x4
#define STILL_ACTIVE 259
#define INFINITE 0xFFFFFFFFu
#define WAIT_OBJECT_0 0
#define WAIT_TIMEOUT 258
#define WAIT_FAILED 0xFFFFFFFFu

// The new thread runs in the creating thread's engine process; every loaded
// module's DllMain sees its attach and detach.
HANDLE CreateThread(LPSECURITY_ATTRIBUTES attributes, SIZE_T stack, LPTHREAD_START_ROUTINE start,
                               LPVOID parameter, DWORD flags, LPDWORD threadId);
HANDLE GetCurrentThread(void);  // a pseudo handle for the caller
DWORD GetCurrentThreadId(void);
DWORD GetCurrentProcessId(void);
// Only the calling thread may suspend itself (or a thread it created suspended).
DWORD SuspendThread(HANDLE thread);
// The previous suspend count; 0 for a thread that is not suspended (nothing is
// banked); 0xFFFFFFFF for a bad handle.
DWORD ResumeThread(HANDLE thread);
BOOL GetExitCodeThread(HANDLE thread, LPDWORD code);
DWORD WaitForSingleObject(HANDLE object, DWORD milliseconds);
BOOL CloseHandle(HANDLE object);
void Sleep(DWORD milliseconds);

// ---- Thread-local slots ----
#define TLS_OUT_OF_INDEXES 0xFFFFFFFFu
#define TLS_MINIMUM_AVAILABLE 64
DWORD TlsAlloc(void);
BOOL TlsFree(DWORD slot);
LPVOID TlsGetValue(DWORD slot);
BOOL TlsSetValue(DWORD slot, LPVOID value);

// ---- Critical sections and the named mutex ----
typedef struct CRITICAL_SECTION {
  void* lock;  // the stand-in's recursive mutex
} CRITICAL_SECTION;
typedef CRITICAL_SECTION* LPCRITICAL_SECTION;
void InitializeCriticalSection(LPCRITICAL_SECTION section);
void DeleteCriticalSection(LPCRITICAL_SECTION section);
void EnterCriticalSection(LPCRITICAL_SECTION section);
void LeaveCriticalSection(LPCRITICAL_SECTION section);
// Opens the existing mutex of that name, or makes it.
HANDLE CreateMutexA(LPSECURITY_ATTRIBUTES attributes, BOOL initialOwner, LPCSTR name);
BOOL ReleaseMutex(HANDLE mutex);

// ---- Local memory: client memory of the calling engine process ----
#define LMEM_FIXED 0x0
#define LMEM_ZEROINIT 0x40
#define LPTR 0x40
HLOCAL LocalAlloc(UINT flags, SIZE_T bytes);
HLOCAL LocalFree(HLOCAL memory);

// ---- The calling thread's last error ----
#define ERROR_SUCCESS 0
#define ERROR_INVALID_HANDLE 6
#define ERROR_BUSY 170
DWORD GetLastError(void);
void SetLastError(DWORD error);

// ---- Environment and debug output ----
DWORD GetEnvironmentVariableA(LPCSTR name, LPSTR buffer, DWORD size);
ULONG DbgPrint(const char* format, ...);

// ---- Windows and device contexts ----
#define WS_OVERLAPPEDWINDOW 0x00CF0000
#define WS_VISIBLE 0x10000000
#define WS_CLIPCHILDREN 0x02000000
#define WS_CLIPSIBLINGS 0x04000000
#define CW_USEDEFAULT ((int)0x80000000)
#define SW_SHOW 5
#define SW_HIDE 0
#define SWP_NOSIZE 0x1
#define SWP_NOMOVE 0x2
#define SWP_NOZORDER 0x4
#define HWND_TOP ((HWND)0)

HWND CreateWindowExA(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style, int x, int y,
                                int width, int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param);
BOOL DestroyWindow(HWND hwnd);
BOOL SetWindowPos(HWND hwnd, HWND after, int x, int y, int cx, int cy, UINT flags);
BOOL ShowWindow(HWND hwnd, int show);
HDC GetDC(HWND hwnd);
int ReleaseDC(HWND hwnd, HDC hdc);
// Only "display" (any case) is known.
HDC CreateDCA(LPCSTR driver, LPCSTR device, LPCSTR output, const void* mode);
BOOL DeleteDC(HDC hdc);
int ExtEscape(HDC hdc, int escape, int inBytes, LPCSTR in, int outBytes, LPSTR out);

// ---- Pixel formats ----
typedef struct PIXELFORMATDESCRIPTOR {
  WORD nSize;            // 0
  WORD nVersion;         // 2
  DWORD dwFlags;         // 4
  BYTE iPixelType;       // 8
  BYTE cColorBits;       // 9
  BYTE cRedBits;         // 10
  BYTE cRedShift;        // 11
  BYTE cGreenBits;       // 12
  BYTE cGreenShift;      // 13
  BYTE cBlueBits;        // 14
  BYTE cBlueShift;       // 15
  BYTE cAlphaBits;       // 16
  BYTE cAlphaShift;      // 17
  BYTE cAccumBits;       // 18
  BYTE cAccumRedBits;    // 19
  BYTE cAccumGreenBits;  // 20
  BYTE cAccumBlueBits;   // 21
  BYTE cAccumAlphaBits;  // 22
  BYTE cDepthBits;       // 23
  BYTE cStencilBits;     // 24
  BYTE cAuxBuffers;      // 25
  BYTE iLayerType;       // 26
  BYTE bReserved;        // 27
  DWORD dwLayerMask;     // 28
  DWORD dwVisibleMask;   // 32
  DWORD dwDamageMask;    // 36
} PIXELFORMATDESCRIPTOR;
typedef PIXELFORMATDESCRIPTOR* LPPIXELFORMATDESCRIPTOR;

typedef struct LAYERPLANEDESCRIPTOR {
  WORD nSize;            // 0
  WORD nVersion;         // 2
  DWORD dwFlags;         // 4
  BYTE iPixelType;       // 8
  BYTE cColorBits;       // 9
  BYTE cRedBits;         // 10
  BYTE cRedShift;        // 11
  BYTE cGreenBits;       // 12
  BYTE cGreenShift;      // 13
  BYTE cBlueBits;        // 14
  BYTE cBlueShift;       // 15
  BYTE cAlphaBits;       // 16
  BYTE cAlphaShift;      // 17
  BYTE cAccumBits;       // 18
  BYTE cAccumRedBits;    // 19
  BYTE cAccumGreenBits;  // 20
  BYTE cAccumBlueBits;   // 21
  BYTE cAccumAlphaBits;  // 22
  BYTE cDepthBits;       // 23
  BYTE cStencilBits;     // 24
  BYTE cAuxBuffers;      // 25
  BYTE iLayerPlane;      // 26
  BYTE bReserved;        // 27
  COLORREF crTransparent;  // 28
} LAYERPLANEDESCRIPTOR;
typedef LAYERPLANEDESCRIPTOR* LPLAYERPLANEDESCRIPTOR;

#define PFD_DOUBLEBUFFER 0x1
#define PFD_STEREO 0x2
#define PFD_DRAW_TO_WINDOW 0x4
#define PFD_DRAW_TO_BITMAP 0x8
#define PFD_SUPPORT_GDI 0x10
#define PFD_SUPPORT_OPENGL 0x20
#define PFD_GENERIC_FORMAT 0x40
#define PFD_NEED_PALETTE 0x80
#define PFD_NEED_SYSTEM_PALETTE 0x100
#define PFD_SWAP_EXCHANGE 0x200
#define PFD_SWAP_COPY 0x400
#define PFD_SWAP_LAYER_BUFFERS 0x800
#define PFD_GENERIC_ACCELERATED 0x1000
// Requests only: either answer will do.
#define PFD_DEPTH_DONTCARE 0x20000000
#define PFD_DOUBLEBUFFER_DONTCARE 0x40000000
#define PFD_STEREO_DONTCARE 0x80000000
#define PFD_TYPE_RGBA 0
#define PFD_TYPE_COLORINDEX 1
#define PFD_MAIN_PLANE 0
#define PFD_OVERLAY_PLANE 1
#define PFD_UNDERLAY_PLANE (-1)

// The GDI side of pixel formats; they reach the display driver through the DC.
// ChoosePixelFormat's choice: the flags asked for, double buffering, stereo and the
// pixel type as asked (unless its DONTCARE flag is set), then the nearest bit counts,
// more rather than fewer.
int ChoosePixelFormat(HDC hdc, const PIXELFORMATDESCRIPTOR* pfd);
int DescribePixelFormat(HDC hdc, int format, UINT bytes, LPPIXELFORMATDESCRIPTOR pfd);
int GetPixelFormat(HDC hdc);
BOOL SetPixelFormat(HDC hdc, int format, const PIXELFORMATDESCRIPTOR* pfd);
// The caller's queued GL commands reach the server first.
BOOL SwapBuffers(HDC hdc);

// ---- wgl: served by the system OpenGL library ----
// A context is current on one thread at most: making current or deleting a context
// that is current on another thread fails with ERROR_BUSY. A thread that ends leaves
// its current context not current.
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

#ifdef __cplusplus
}  // extern "C"
static_assert(sizeof(PIXELFORMATDESCRIPTOR) == 40);
static_assert(offsetof(PIXELFORMATDESCRIPTOR, dwLayerMask) == 28);
static_assert(sizeof(LAYERPLANEDESCRIPTOR) == 32);
#endif
