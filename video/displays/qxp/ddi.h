// The DDI entry points of the display driver.
#pragma once
#include "driver.h"

// Engine objects the entry points take; their records belong to later drawing code.
struct CLIPOBJ;
// These types stay incomplete here, so a file that includes nothing more can pass their pointers
// on but not read a member.
struct XLATEOBJ;
struct BRUSHOBJ;
struct STROBJ;
struct FONTOBJ;
struct PATHOBJ;
struct LINEATTRS;
struct COLORADJUSTMENT;
struct WNDOBJ;

extern "C" {
// The engine reaches the other entry points through the table that this call hands back, gDrvFn. A
// new one needs a prototype here, a row in that table and a larger QX_DDI_ENTRIES.
QX_EXPORT BOOL DrvEnableDriver(ULONG iEngineVersion, ULONG cj, DRVENABLEDATA* pded);
// The returned handle is the PDEV pointer itself, which comes back as dhpdev in later calls; null
// means that nothing was kept.
DHPDEV DrvEnablePDEV(DEVMODEW* pdm, WCHAR* pwszLogAddress, ULONG cPat, HSURF* phsurfPatterns,
                     ULONG cjCaps, ULONG* pdevcaps, ULONG cjDevInfo, DEVINFO* pdi, HDEV hdev,
                     WCHAR* pwszDeviceName, HANDLE hDriver);
// Stores the engine's handle for the device; bitmap creation associates its surfaces with that
// handle and so depends on this call.
void DrvCompletePDEV(DHPDEV dhpdev, HDEV hdev);
void DrvDisablePDEV(DHPDEV dhpdev);
BOOL DrvResetPDEV(DHPDEV dhpdevOld, DHPDEV dhpdevNew);
// A null pdm asks for the buffer size. The result is in bytes either way, and 0 when the modes
// cannot be read.
ULONG DrvGetModes(HANDLE hDriver, ULONG cjSize, DEVMODEW* pdm);
HSURF DrvEnableSurface(DHPDEV dhpdev);
void DrvDisableSurface(DHPDEV dhpdev);
BOOL DrvAssertMode(DHPDEV dhpdev, BOOL bEnable);

// A null result declines the bitmap and leaves it to the engine.
HBITMAP DrvCreateDeviceBitmap(DHPDEV dhpdev, SIZEL sizl, ULONG iFormat);
void DrvDeleteDeviceBitmap(DHSURF dhsurf);

BOOL DrvBitBlt(SURFOBJ* psoTrg, SURFOBJ* psoSrc, SURFOBJ* psoMask, CLIPOBJ* pco, XLATEOBJ* pxlo,
               RECTL* prclTrg, POINTL* pptlSrc, POINTL* pptlMask, BRUSHOBJ* pbo, POINTL* pptlBrush,
               ROP4 rop4);
BOOL DrvCopyBits(SURFOBJ* psoDst, SURFOBJ* psoSrc, CLIPOBJ* pco, XLATEOBJ* pxlo, RECTL* prclDst,
                 POINTL* pptlSrc);
BOOL DrvStretchBlt(SURFOBJ* psoDst, SURFOBJ* psoSrc, SURFOBJ* psoMask, CLIPOBJ* pco,
                   XLATEOBJ* pxlo, COLORADJUSTMENT* pca, POINTL* pptlHTOrg, RECTL* prclDst,
                   RECTL* prclSrc, POINTL* pptlMask, ULONG iMode);
BOOL DrvPaint(SURFOBJ* pso, CLIPOBJ* pco, BRUSHOBJ* pbo, POINTL* pptlBrushOrg, MIX mix);
BOOL DrvRealizeBrush(BRUSHOBJ* pbo, SURFOBJ* psoTarget, SURFOBJ* psoPattern, SURFOBJ* psoMask,
                     XLATEOBJ* pxlo, ULONG iHatch);
// pul receives 64 bytes of palette indexes, or eight row words when iMode is DITHER_MONOCHROME.
ULONG DrvDitherColor(DHPDEV dhpdev, ULONG iMode, ULONG rgb, ULONG* pul);
BOOL DrvTextOut(SURFOBJ* pso, STROBJ* pstro, FONTOBJ* pfo, CLIPOBJ* pco, RECTL* prclExtra,
                RECTL* prclOpaque, BRUSHOBJ* pboFore, BRUSHOBJ* pboOpaque, POINTL* pptlOrg,
                MIX mix);
BOOL DrvStrokePath(SURFOBJ* pso, PATHOBJ* ppo, CLIPOBJ* pco, void* pxo, BRUSHOBJ* pbo,
                   POINTL* pptlBrushOrg, LINEATTRS* plineattrs, MIX mix);
BOOL DrvFillPath(SURFOBJ* pso, PATHOBJ* ppo, CLIPOBJ* pco, BRUSHOBJ* pbo, POINTL* pptlBrushOrg,
                 MIX mix, FLONG flOptions);
BOOL DrvStrokeAndFillPath(SURFOBJ* pso, PATHOBJ* ppo, CLIPOBJ* pco, void* pxo, BRUSHOBJ* pboStroke,
                          LINEATTRS* plineattrs, BRUSHOBJ* pboFill, POINTL* pptlBrushOrg,
                          MIX mixFill, FLONG flOptions);
// The driver reports GCAPS_ASYNCMOVE, so a move may arrive during a drawing call; state shared
// with drawing needs a lock.
void DrvMovePointer(SURFOBJ* pso, LONG x, LONG y, RECTL* prcl);
// GCAPS_ASYNCCHANGE allows the same overlap for shape changes.
ULONG DrvSetPointerShape(SURFOBJ* pso, SURFOBJ* psoMask, SURFOBJ* psoColor, XLATEOBJ* pxlo,
                         LONG xHot, LONG yHot, LONG x, LONG y, RECTL* prcl, FLONG fl);
BOOL DrvSetPixelFormat(SURFOBJ* pso, LONG iPixelFormat, HANDLE hwnd);
LONG DrvDescribePixelFormat(DHPDEV dhpdev, LONG iPixelFormat, ULONG cjpfd, void* ppfd);
BOOL DrvSwapBuffers(SURFOBJ* pso, WNDOBJ* pwo);
ULONG DrvEscape(SURFOBJ* pso, ULONG iEsc, ULONG cjIn, PVOID pvIn, ULONG cjOut, PVOID pvOut);
ULONG DrvDrawEscape(SURFOBJ* pso, ULONG iEsc, CLIPOBJ* pco, RECTL* prcl, ULONG cjIn, PVOID pvIn);
}
