// The display driver's device record and the records it owns.
#pragma once
#include <cstdarg>

#include "ddi/video.h"
#include "ddi/winddi.h"
#include "hw/qxioctl.h"

constexpr ULONG QX_POOL_TAG = EngTag('K', '3', '5', '0');
constexpr ULONG QX_PDEV_MAGIC = EngTag('K', 'P', 'D', 'V');
constexpr ULONG QX_SURFACE_MAGIC = EngTag('K', 'S', 'R', 'F');
constexpr ULONG QX_DRIVER_VERSION = 0x20000;
constexpr ULONG QX_DDI_ENTRIES = 27;

constexpr ULONG PDEV_OFFSCREEN = 0x4;  // the mode allows off-screen memory

struct PDEV;
struct CommandQueue;
struct OffscreenHeap;
struct HeapBlock;
struct EscapeExtension;

// Behind the screen surface and every device bitmap (dhsurf).
struct DeviceSurface {
  ULONG magic;  // "KSRF" on the screen's record only
  PDEV* ppdev;
  LONG width;
  LONG height;
  BYTE* boardBase;  // the screen's record only
  HeapBlock* block;
};

struct InternalBitmap {
  HSURF hsurf;
  SURFOBJ* pso;
};

// One GL buffer entry: surface handle, locked surface or 0, the plane's surface word.
struct GlBufferEntry {
  HSURF hsurf;
  SURFOBJ* pso;
  ULONG surfaceWord;
};

enum GlBufferIndex { GLBUF_BACK, GLBUF_DEPTH, GLBUF_ALPHA, GLBUF_STENCIL, GLBUF_OVERLAY_FRONT,
                     GLBUF_OVERLAY_BACK, GLBUF_COUNT };

struct GlBufferSet {
  GlBufferEntry entry[GLBUF_COUNT];
};

// The layout of the surviving surfaces that the miniport keeps between device records.
struct SurfaceLayout {
  InternalBitmap internal[4];  // 0
  struct Entry {
    ULONG surfaceWord;
    HSURF hsurf;
    SURFOBJ* pso;
  } buffer[GLBUF_COUNT];       // 64
};
static_assert(offsetof(SurfaceLayout, buffer) == 64);
static_assert(sizeof(SurfaceLayout) == qxhw::SURFACE_LAYOUT_BYTES);
static_assert(offsetof(SurfaceLayout, buffer[GLBUF_DEPTH].surfaceWord) == qxhw::SURFACE_LAYOUT_DEPTH_WORD);

// GL hook slots: defaults until the GL server starts.
typedef ULONG (*PFN_GlEscape)(SURFOBJ* pso, ULONG cjIn, PVOID pvIn, ULONG cjOut, PVOID pvOut);
typedef BOOL (*PFN_GlSwap)(SURFOBJ* pso, void* pwo);
typedef BOOL (*PFN_GlSetPixelFormat)(SURFOBJ* pso, LONG iPixelFormat, HANDLE hwnd);
typedef LONG (*PFN_GlDescribePixelFormat)(DHPDEV dhpdev, LONG iPixelFormat, ULONG cjpfd, void* ppfd);
typedef void (*PFN_GlShutdown)(PDEV* ppdev);

struct EscapeClient;

// The hardware pointer.
struct PointerState {
  SHORT xOffset, yOffset;  // added to every position
  SHORT width, height;     // of the current shape
  SHORT xHot, yHot;
  BYTE* boardBase;         // copied at initialisation
  LONG lastX, lastY;       // -1 after initialisation and after every shape change
};

struct PDEV {
  ULONG flags;
  ULONG magic;
  HANDLE hDriver;
  HDEV hdev;
  HSURF hsurfScreen;
  DeviceSurface* screen;
  LONG width;
  LONG height;
  BYTE* boardBase;
  HPALETTE hpal;
  ULONG modeIndex;
  PointerState pointer;
  ULONG bitmapFormat;
  ULONG log2Bytes;
  PDEV* deviceCell;  // the queue reaches its device through this cell
  ULONG queueRecords;
  CommandQueue* queue;
  BYTE* staging2D;
  ULONG staging2DBus;
  BYTE* boardBaseCopy;  // read by the GL layer
  qxhw::QueueSetupBlock queueSetup;
  ULONG paletteMode;
  BYTE* scratch;  // 8,192 bytes
  InternalBitmap internal[4];
  ULONG heapTileWidth;
  HSEMAPHORE pixelFormatSemaphore;
  // GL hooks, first part.
  HMODULE glImage;
  PFN_GlEscape glCommand;
  PFN_GlEscape glGetInfo;
  PFN_GlSwap glSwapBuffers;
  PFN_GlSetPixelFormat glSetPixelFormat;
  PFN_GlDescribePixelFormat glDescribePixelFormat;
  EscapeExtension* extensions;
  PFN_GlShutdown glShutdown;
  ULONG escapeWord;
  EscapeClient* escapeClients;  // per process: its mapping and extension references
  OffscreenHeap* heap;  // allocated apart so that surviving surfaces can keep it
  GlBufferSet glBuffers;
  qxhw::BoardInfo boardInfo;
  HSEMAPHORE dacSemaphore;
  BYTE* glStaging;
  ULONG glStagingBus;
  ULONG glStagingSize;
};

// Debug output at or below the driver's level (0).
extern ULONG gDebugLevel;
void DebugPrint(ULONG level, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Mode and board.
BOOL SelectMode(PDEV* ppdev, DEVMODEW* pdm, GDIINFO* gdi, DEVINFO* devinfo);
ULONG QueryModes(HANDLE hDriver, VIDEO_MODE_INFORMATION** modes, ULONG* entrySize);
BOOL SetModeAndMap(PDEV* ppdev);
BOOL UnmapBoard(PDEV* ppdev);
DWORD Ioctl(HANDLE hDriver, DWORD code, PVOID in, DWORD inSize, PVOID out, DWORD outSize);

// Surface layout mirrored to the miniport.
void QueryBoardInfo(PDEV* ppdev);
void SendSurfaceLayout(PDEV* ppdev);
void RestoreSurfaceLayout(PDEV* ppdev);

// The device record behind a board surface.
inline DeviceSurface* dsurfOf(SURFOBJ* pso) { return reinterpret_cast<DeviceSurface*>(pso->dhsurf); }
inline PDEV* pdevOf(DHPDEV dhpdev) { return reinterpret_cast<PDEV*>(dhpdev); }
