// Escapes, escape-extension images and the per-process state the escapes keep.
#pragma once
#include "driver.h"
#include "ddi/engproc.h"
#include "glproto/glcmd.h"

struct CLIPOBJ;

constexpr ULONG QUERYESCSUPPORT = 8;
constexpr ULONG OPENGL_CMD = 0x1100;
constexpr ULONG OPENGL_GETINFO = 0x1101;

// Private escapes (signed codes).
constexpr LONG ESCAPE_LOAD_EXTENSION = -1;
constexpr LONG ESCAPE_UNLOAD_EXTENSION = -2;
constexpr LONG ESCAPE_WORD = -3;
constexpr LONG ESCAPE_PRESENT = -8;
constexpr LONG ESCAPE_GL_SHUTDOWN = -9;
constexpr LONG ESCAPE_BOARD_INFO = -15;
constexpr LONG ESCAPE_MAP_CLIENT_BUF = -16;

constexpr ULONG ESCAPE_EXTENSION_VERSION = 0x20000;
constexpr ULONG BOARD_INFO_REPLACE = 2;  // word 0 of an escape -15 input that writes
constexpr ULONG CLIENT_BUF_SIZE = 0x8000;
// Image names are converted into 50 UTF-16 units; longer names are refused rather
// than cut to a name that could be another image's.
constexpr ULONG ESCAPE_NAME_MAX = 49;

typedef void (*PFN_EscUnload)(PDEV* ppdev);
typedef ULONG (*PFN_EscDraw)(SURFOBJ* pso, ULONG iEsc, CLIPOBJ* pco, RECTL* prcl, ULONG cjIn, PVOID pvIn);
typedef ULONG (*PFN_EscEscape)(SURFOBJ* pso, ULONG iEsc, ULONG cjIn, PVOID pvIn, ULONG cjOut, PVOID pvOut);

// One loaded escape-extension image; shared with the image, which fills the
// callbacks and its code range in "DrvEnableEscape". Pointer fields are
// pointer-sized on this build.
struct EscapeExtension {
  EscapeExtension* next;     // 0: driver, after a successful enable
  HANDLE image;              // 8: from EngLoadImage
  PVOID unused;              // 16
  PFN_EscUnload unload;      // 24: image
  PFN_EscDraw drawEscape;    // 32: image, may be null
  PFN_EscEscape escape;      // 40: image, may be null
  LONG first;                // 48: image: first code of the range (signed)
  LONG last;                 // 52: image: last code of the range
  ULONG references;          // 56: driver: over all processes
  char name[4];              // 60: driver: as given, zero-terminated
};
static_assert(offsetof(EscapeExtension, image) == 8);
static_assert(offsetof(EscapeExtension, unload) == 24);
static_assert(offsetof(EscapeExtension, drawEscape) == 32);
static_assert(offsetof(EscapeExtension, escape) == 40);
static_assert(offsetof(EscapeExtension, first) == 48);
static_assert(offsetof(EscapeExtension, last) == 52);
static_assert(offsetof(EscapeExtension, references) == 56);
static_assert(offsetof(EscapeExtension, name) == 60);

typedef BOOL (*PFN_DrvEnableEscape)(ULONG version, PDEV* ppdev, EscapeExtension* node);

// Output of escape -16: where ClientBuf is in the calling process (shared record).
using glproto::ClientBufInfo;

// What a process holds of one device's escapes, released by the engine at process
// end through the driver object.
constexpr ULONG ESCAPE_CLIENT_REFS = 16;
struct EscapeClient {
  EscapeClient* next;
  HANDLE process;
  HDRVOBJ hdo;
  PDEV* ppdev;
  PVOID clientBuf;        // ClientBuf mapped into the process, or null
  PVOID clientBufSource;  // the staging area it maps
  struct Reference {
    EscapeExtension* node;
    ULONG count;
  } refs[ESCAPE_CLIENT_REFS];
};

ULONG EscapeLoadExtension(PDEV* ppdev, ULONG cjIn, const void* pvIn);
ULONG EscapeUnloadExtension(PDEV* ppdev, ULONG cjIn, const void* pvIn);
ULONG EscapeUnloadGlImage(PDEV* ppdev);
ULONG EscapeBoardInfo(SURFOBJ* pso, PDEV* ppdev, ULONG cjIn, PVOID pvIn, ULONG cjOut, PVOID pvOut);
ULONG EscapeMiniportValue(SURFOBJ* pso, PDEV* ppdev, ULONG cjIn, PVOID pvIn, ULONG cjOut, PVOID pvOut);

// The calling process's record on this device; with create, made when missing
// (null when that fails). EscapeClientTrim frees a record that holds nothing.
EscapeClient* EscapeClientOf(PDEV* ppdev, BOOL create);
void EscapeClientTrim(EscapeClient* client);

// Releases everything the device's escapes hold (process records with their
// mappings, every extension); for DrvDisablePDEV, before the record goes.
void EscapeDisableDevice(PDEV* ppdev);
