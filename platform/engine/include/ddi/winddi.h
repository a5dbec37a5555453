// The display-driver interface records and graphics-engine services that the
// display driver uses. Our own declarations, with the fields the driver needs.
#pragma once
#include "ddi/engmem.h"
#include "ddi/windef.h"

// ---- Driver enable --------------------------------------------------------------
#define DDI_DRIVER_VERSION_NT4 0x00020000

// Untyped, so functions of different signatures fit one table; the compiler cannot check a
// function against the index it is listed under.
typedef PVOID PFN;

// The index travels with the pointer, so table order carries no meaning and an unsupported
// function is simply left out.
struct DRVFN {
  ULONG iFunc;
  PFN pfn;
};

struct DRVENABLEDATA {
  ULONG iDriverVersion;  // 0
  ULONG c;               // 4: entries in pdrvfn
  // Only the table's address is held here, so the table must outlive this record's use.
  DRVFN* pdrvfn;         // 8
};
static_assert(offsetof(DRVENABLEDATA, c) == 4);
static_assert(offsetof(DRVENABLEDATA, pdrvfn) == 8);

// DDI function indexes.
enum : ULONG {
  // These numbers are the interface itself: the gaps (6, 8 and 9, for example) must stay, and
  // renumbering would route calls to the wrong function.
  INDEX_DrvEnablePDEV = 0,
  INDEX_DrvCompletePDEV = 1,
  INDEX_DrvDisablePDEV = 2,
  INDEX_DrvEnableSurface = 3,
  INDEX_DrvDisableSurface = 4,
  INDEX_DrvAssertMode = 5,
  INDEX_DrvResetPDEV = 7,
  INDEX_DrvCreateDeviceBitmap = 10,
  INDEX_DrvDeleteDeviceBitmap = 11,
  INDEX_DrvRealizeBrush = 12,
  INDEX_DrvDitherColor = 13,
  INDEX_DrvStrokePath = 14,
  INDEX_DrvFillPath = 15,
  INDEX_DrvStrokeAndFillPath = 16,
  INDEX_DrvPaint = 17,
  INDEX_DrvBitBlt = 18,
  INDEX_DrvCopyBits = 19,
  INDEX_DrvStretchBlt = 20,
  INDEX_DrvTextOut = 23,
  INDEX_DrvEscape = 24,
  INDEX_DrvDrawEscape = 25,
  INDEX_DrvSetPointerShape = 29,
  INDEX_DrvMovePointer = 30,
  INDEX_DrvGetModes = 41,
  INDEX_DrvSetPixelFormat = 54,
  INDEX_DrvDescribePixelFormat = 55,
  INDEX_DrvSwapBuffers = 56,
  INDEX_LAST = 89,
};

// ---- Device capabilities -------------------------------------------------------
struct CIECHROMA {
  // Chromaticities are integers with four implied decimals: 0.3127 is stored as 3127. The gammas
  // in COLORINFO scale alike, 2.2 being 22000.
  LONG x;
  LONG y;
  LONG Y;
};

struct COLORINFO {
  CIECHROMA Red, Green, Blue, Cyan, Magenta, Yellow, AlignmentWhite;
  LONG RedGamma, GreenGamma, BlueGamma;
  LONG MagentaInCyanDye, YellowInCyanDye, CyanInMagentaDye;
  LONG YellowInMagentaDye, CyanInYellowDye, MagentaInYellowDye;
};
// Seven chromaticities of 12 bytes make 84, and the nine LONGs after them add 36.
static_assert(sizeof(COLORINFO) == 120);

struct GDIINFO {
  ULONG ulVersion;
  ULONG ulTechnology;
  ULONG ulHorzSize;
  ULONG ulVertSize;
  ULONG ulHorzRes;
  ULONG ulVertRes;
  ULONG cBitsPixel;
  ULONG cPlanes;
  ULONG ulNumColors;
  ULONG flRaster;
  ULONG ulLogPixelsX;
  ULONG ulLogPixelsY;
  ULONG flTextCaps;
  ULONG ulDACRed;
  ULONG ulDACGreen;
  ULONG ulDACBlue;
  ULONG ulAspectX;
  ULONG ulAspectY;
  // The diagonal of the two aspects before it: square pixels with 36 and 36 give about 51.
  ULONG ulAspectXY;
  LONG xStyleStep;
  LONG yStyleStep;
  LONG denStyleStep;
  POINTL ptlPhysOffset;
  SIZEL szlPhysSize;
  ULONG ulNumPalReg;
  COLORINFO ciDevice;
  ULONG ulDevicePelsDPI;
  ULONG ulPrimaryOrder;
  ULONG ulHTPatternSize;
  ULONG ulHTOutputFormat;
  ULONG flHTFlags;
  ULONG ulVRefresh;
  ULONG ulBltAlignment;
  ULONG ulPanningHorzRes;
  ULONG ulPanningVertRes;
};
static_assert(sizeof(GDIINFO) == 264);
// ciDevice starts at 108 and ends at 228; padding between the two would shift the fields that
// follow.
static_assert(offsetof(GDIINFO, ulDevicePelsDPI) == offsetof(GDIINFO, ciDevice) + sizeof(COLORINFO));

#define DT_RASDISPLAY 1
#define TC_RA_ABLE 0x00002000
#define PRIMARY_ORDER_CBA 4
#define HT_PATSIZE_4x4_M 3
#define HT_FLAG_ADDITIVE_PRIMS 0x00000004
// Halftone formats have their own numbering, one above the BMF_ code of the same depth: 8 bits per
// pixel is 4 here but BMF_8BPP is 3.
#define HT_FORMAT_8BPP 4
#define HT_FORMAT_16BPP 5
#define HT_FORMAT_32BPP 7

struct LOGFONTW {
  LONG lfHeight;
  LONG lfWidth;
  LONG lfEscapement;
  LONG lfOrientation;
  LONG lfWeight;
  BYTE lfItalic;
  BYTE lfUnderline;
  BYTE lfStrikeOut;
  BYTE lfCharSet;
  BYTE lfOutPrecision;
  BYTE lfClipPrecision;
  BYTE lfQuality;
  BYTE lfPitchAndFamily;
  WCHAR lfFaceName[32];
};
// Holds only with a 2-byte WCHAR: 28 bytes of fields plus 64 for the name. A 4-byte character type
// would give 156.
static_assert(sizeof(LOGFONTW) == 92);

// 296 bytes with a 32-bit palette handle; the handle is pointer-sized here.
struct DEVINFO {
  FLONG flGraphicsCaps;
  LOGFONTW lfDefaultFont;
  LOGFONTW lfAnsiVarFont;
  LOGFONTW lfAnsiFixFont;
  ULONG cFonts;
  // Takes a BMF_ format code, not a bit count.
  ULONG iDitherFormat;
  USHORT cxDither;
  USHORT cyDither;
  HPALETTE hpalDefault;
};
static_assert(offsetof(DEVINFO, cFonts) == 280);
static_assert(offsetof(DEVINFO, cxDither) == 288);
// cyDither ends at 292, so four bytes of padding come before the 8-byte handle.
static_assert(offsetof(DEVINFO, hpalDefault) == 296);

#define GCAPS_ALTERNATEFILL 0x00000004
#define GCAPS_WINDINGFILL 0x00000008
#define GCAPS_COLOR_DITHER 0x00000020
#define GCAPS_OPAQUERECT 0x00000100
#define GCAPS_MONO_DITHER 0x00000400
#define GCAPS_ASYNCCHANGE 0x00000800
#define GCAPS_ASYNCMOVE 0x00001000
#define GCAPS_DITHERONREALIZE 0x00200000
#define GCAPS_PALMANAGED 0x00080000

// ---- Modes ----------------------------------------------------------------------
struct DEVMODEW {
  WCHAR dmDeviceName[32];  // 0
  USHORT dmSpecVersion;    // 64
  USHORT dmDriverVersion;  // 66
  USHORT dmSize;           // 68
  // Counts private driver bytes placed after the dmSize bytes, so a walk through a mode list steps
  // by dmSize + dmDriverExtra.
  USHORT dmDriverExtra;    // 70
  // A member counts only when its DM_ bit is set here; setting dmPelsWidth without DM_PELSWIDTH
  // requests nothing.
  ULONG dmFields;          // 72
  SHORT dmOrientation;     // 76
  SHORT dmPaperSize;
  SHORT dmPaperLength;
  SHORT dmPaperWidth;
  SHORT dmScale;
  SHORT dmCopies;
  SHORT dmDefaultSource;
  SHORT dmPrintQuality;
  SHORT dmColor;           // 92
  SHORT dmDuplex;
  SHORT dmYResolution;
  SHORT dmTTOption;
  SHORT dmCollate;
  WCHAR dmFormName[32];    // 102
  // Thirteen 2-byte fields put dmFormName at 102; its 64 bytes end at 166, and this field brings
  // the next ULONG to 168 without padding.
  USHORT dmLogPixels;      // 166
  ULONG dmBitsPerPel;      // 168
  ULONG dmPelsWidth;       // 172
  ULONG dmPelsHeight;      // 176
  ULONG dmDisplayFlags;    // 180
  ULONG dmDisplayFrequency;  // 184
  ULONG dmICMMethod;
  ULONG dmICMIntent;
  ULONG dmMediaType;
  ULONG dmDitherType;
  ULONG dmReserved1;
  ULONG dmReserved2;
  ULONG dmPanningWidth;
  ULONG dmPanningHeight;
};
static_assert(offsetof(DEVMODEW, dmBitsPerPel) == 168);
static_assert(offsetof(DEVMODEW, dmDisplayFrequency) == 184);
static_assert(sizeof(DEVMODEW) == 220);

#define DM_BITSPERPEL 0x00040000
#define DM_PELSWIDTH 0x00080000
#define DM_PELSHEIGHT 0x00100000
#define DM_DISPLAYFLAGS 0x00200000
#define DM_DISPLAYFREQUENCY 0x00400000

// ---- Surfaces -------------------------------------------------------------------
#define BMF_1BPP 1
// Format codes, not depths: a 16-bit surface carries 4 in iBitmapFormat.
#define BMF_4BPP 2
#define BMF_8BPP 3
#define BMF_16BPP 4
#define BMF_24BPP 5
#define BMF_32BPP 6

#define STYPE_BITMAP 0
#define STYPE_DEVICE 1
#define STYPE_DEVBITMAP 3

// Flags for a bitmap's creation and for fjBitmap. They share prefix and values with the format
// codes (BMF_TOPDOWN equals BMF_1BPP), so the compiler will not catch one passed as the other.
#define BMF_TOPDOWN 0x0001
#define BMF_NOZEROINIT 0x0002

// Bits for EngAssociateSurface's flHooks. A hooked call goes to the driver's own function, so the
// matching INDEX_Drv entry has to be in its table; calls left unhooked are drawn by the engine.
#define HOOK_BITBLT 0x00000001
#define HOOK_STRETCHBLT 0x00000002
#define HOOK_TEXTOUT 0x00000008
#define HOOK_PAINT 0x00000010
#define HOOK_STROKEPATH 0x00000020
#define HOOK_FILLPATH 0x00000040
#define HOOK_STROKEANDFILLPATH 0x00000080
#define HOOK_COPYBITS 0x00000400

struct SURFOBJ {
  DHSURF dhsurf;
  HSURF hsurf;
  DHPDEV dhpdev;
  HDEV hdev;
  SIZEL sizlBitmap;
  ULONG cjBits;
  PVOID pvBits;
  // Address of the top scan line, which is not the lowest address in a bottom-up bitmap. With 100
  // rows of 64 bytes it is pvBits + 6336 and lDelta is -64; row y starts at pvScan0 + y * lDelta
  // in either direction.
  PVOID pvScan0;
  LONG lDelta;
  ULONG iUniq;
  ULONG iBitmapFormat;
  USHORT iType;
  USHORT fjBitmap;
};

// ---- Palettes -------------------------------------------------------------------
#define PAL_INDEXED 0x00000001
// The colour masks of EngCreatePalette matter in this mode, for example 0xF800, 0x07E0 and 0x001F
// for 5-6-5 pixels; PAL_INDEXED takes its colours from pulColors instead.
#define PAL_BITFIELDS 0x00000002
#define PAL_RGB 0x00000004
#define PAL_BGR 0x00000008

extern "C" {
// Palettes.
HPALETTE EngCreatePalette(ULONG iMode, ULONG cColors, ULONG* pulColors, FLONG flRed,
                          FLONG flGreen, FLONG flBlue);
BOOL EngDeletePalette(HPALETTE hpal);

// Semaphores.
HSEMAPHORE EngCreateSemaphore(void);
// Blocks until the semaphore is free, so each path out of the guarded section, early returns
// included, needs its release.
void EngAcquireSemaphore(HSEMAPHORE hsem);
void EngReleaseSemaphore(HSEMAPHORE hsem);
void EngDeleteSemaphore(HSEMAPHORE hsem);

// The miniport.
DWORD EngDeviceIoControl(HANDLE hDevice, DWORD dwIoControlCode, PVOID lpInBuffer,
                         DWORD nInBufferSize, PVOID lpOutBuffer, DWORD nOutBufferSize,
                         DWORD* lpBytesReturned);

// Surfaces and bitmaps.
HSURF EngCreateDeviceSurface(DHSURF dhsurf, SIZEL sizl, ULONG iFormatCompat);
HBITMAP EngCreateDeviceBitmap(DHSURF dhsurf, SIZEL sizl, ULONG iFormatCompat);
// lWidth is the byte distance between scan lines, not a pixel count: 100 pixels at 16 bits need at
// least 200.
HBITMAP EngCreateBitmap(SIZEL sizl, LONG lWidth, ULONG iFormat, FLONG fl, PVOID pvBits);
// Ties the surface to its device and sets which drawing calls are hooked, so it comes after
// creation and before the surface is drawn on.
BOOL EngAssociateSurface(HSURF hsurf, HDEV hdev, FLONG flHooks);
BOOL EngDeleteSurface(HSURF hsurf);
// The returned pointer is good until the matching EngUnlockSurface; check it for null before use,
// and unlock before deleting the surface.
SURFOBJ* EngLockSurface(HSURF hsurf);
void EngUnlockSurface(SURFOBJ* pso);
}
