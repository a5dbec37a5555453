// Basic types of the display-driver interface, as the driver sees them.
#pragma once
#include <cstddef>
#include <cstdint>

typedef int32_t BOOL;
typedef uint8_t BYTE;
typedef uint16_t USHORT;
typedef uint16_t WCHAR;
typedef int16_t SHORT;
typedef int32_t LONG;
typedef uint32_t ULONG;
typedef uint32_t DWORD;
typedef uint32_t FLONG;
typedef uint32_t FLAGS;
typedef uint32_t ROP4;
typedef uint32_t MIX;
typedef uint32_t HOOKS;
typedef size_t SIZE_T;
typedef uintptr_t ULONG_PTR;
typedef void* PVOID;
typedef void* HANDLE;

#ifndef TRUE
#define TRUE 1
#define FALSE 0
#endif

// Opaque engine and driver handles.
typedef struct HDEV__* HDEV;
typedef struct DHPDEV__* DHPDEV;
typedef struct HSURF__* HSURF;
typedef struct DHSURF__* DHSURF;
typedef struct HBITMAP__* HBITMAP;
typedef struct HPALETTE__* HPALETTE;
typedef struct HSEMAPHORE__* HSEMAPHORE;
typedef struct HDRVOBJ__* HDRVOBJ;
typedef struct HMODULE__* HMODULE;
// Window handles are plain handles, as DrvSetPixelFormat receives them.
typedef HANDLE HWND;

struct POINTL {
  LONG x;
  LONG y;
};
struct SIZEL {
  LONG cx;
  LONG cy;
};
struct RECTL {
  LONG left;
  LONG top;
  LONG right;
  LONG bottom;
};
struct POINTFIX {
  LONG x;  // 28.4 fixed point
  LONG y;
};

#if defined(__GNUC__)
#define QX_EXPORT extern "C" __attribute__((visibility("default")))
#else
#define QX_EXPORT extern "C"
#endif
