// Driver entry, device record, modes and capabilities.
#include <cstring>
#include <initializer_list>

#include "ddi.h"
#include "escape.h"
#include "glhooks.h"

// Brings the display device up and down for the engine. DrvEnableDriver hands over the entry
// table; DrvEnablePDEV allocates the PDEV, lets SelectMode match the requested mode against the
// miniport's list, and fills the engine's capability records. DrvCompletePDEV then stores the
// engine's handle, and DrvDisablePDEV releases what was made. SetModeAndMap and UnmapBoard switch
// the hardware mode and manage the board's address range, using the mode index that SelectMode
// left in the PDEV.
ULONG gDebugLevel = 0;

void DebugPrint(ULONG level, const char* format, ...) {
  // With gDebugLevel at 0, messages of level 1 and above stop here.
  if (level > gDebugLevel) return;
  va_list args;
  va_start(args, format);
  EngDebugPrint(const_cast<char*>(""), format, args);
  va_end(args);
}

// Returns 0 for success, the opposite of the driver's BOOL results. The returned byte count is not
// passed on.
DWORD Ioctl(HANDLE hDriver, DWORD code, PVOID in, DWORD inSize, PVOID out, DWORD outSize) {
  DWORD returned = 0;
  return EngDeviceIoControl(hDriver, code, in, inSize, out, outSize, &returned);
}

// ---- The DDI table --------------------------------------------------------------
static DRVFN gDrvFn[QX_DDI_ENTRIES] = {
    {INDEX_DrvEnablePDEV, (PFN)DrvEnablePDEV},
    {INDEX_DrvCompletePDEV, (PFN)DrvCompletePDEV},
    {INDEX_DrvDisablePDEV, (PFN)DrvDisablePDEV},
    {INDEX_DrvEnableSurface, (PFN)DrvEnableSurface},
    {INDEX_DrvDisableSurface, (PFN)DrvDisableSurface},
    {INDEX_DrvAssertMode, (PFN)DrvAssertMode},
    {INDEX_DrvResetPDEV, (PFN)DrvResetPDEV},
    {INDEX_DrvMovePointer, (PFN)DrvMovePointer},
    {INDEX_DrvSetPointerShape, (PFN)DrvSetPointerShape},
    {INDEX_DrvDitherColor, (PFN)DrvDitherColor},
    {INDEX_DrvCopyBits, (PFN)DrvCopyBits},
    {INDEX_DrvBitBlt, (PFN)DrvBitBlt},
    {INDEX_DrvTextOut, (PFN)DrvTextOut},
    {INDEX_DrvGetModes, (PFN)DrvGetModes},
    {INDEX_DrvStrokePath, (PFN)DrvStrokePath},
    {INDEX_DrvFillPath, (PFN)DrvFillPath},
    {INDEX_DrvPaint, (PFN)DrvPaint},
    {INDEX_DrvRealizeBrush, (PFN)DrvRealizeBrush},
    {INDEX_DrvCreateDeviceBitmap, (PFN)DrvCreateDeviceBitmap},
    {INDEX_DrvDeleteDeviceBitmap, (PFN)DrvDeleteDeviceBitmap},
    {INDEX_DrvStretchBlt, (PFN)DrvStretchBlt},
    {INDEX_DrvStrokeAndFillPath, (PFN)DrvStrokeAndFillPath},
    {INDEX_DrvDescribePixelFormat, (PFN)DrvDescribePixelFormat},
    {INDEX_DrvSetPixelFormat, (PFN)DrvSetPixelFormat},
    {INDEX_DrvSwapBuffers, (PFN)DrvSwapBuffers},
    {INDEX_DrvEscape, (PFN)DrvEscape},
    {INDEX_DrvDrawEscape, (PFN)DrvDrawEscape},
};

// Fills what fits in the engine's record, judged by field offsets.
BOOL DrvEnableDriver(ULONG, ULONG cj, DRVENABLEDATA* pded) {
  if (cj >= offsetof(DRVENABLEDATA, iDriverVersion) + sizeof(ULONG))
    pded->iDriverVersion = QX_DRIVER_VERSION;
  if (cj >= offsetof(DRVENABLEDATA, c) + sizeof(ULONG)) pded->c = QX_DDI_ENTRIES;
  // The table is static, so the pointer stays valid after the call.
  if (cj >= offsetof(DRVENABLEDATA, pdrvfn) + sizeof(DRVFN*)) pded->pdrvfn = gDrvFn;
  return TRUE;
}

// ---- Capability templates -------------------------------------------------------
static GDIINFO makeGdiTemplate() {
  // Fields not set here start at zero; SelectMode fills in resolution, physical size, colour depth
  // and refresh rate.
  GDIINFO g{};
  g.ulVersion = 0x4002;
  g.ulTechnology = DT_RASDISPLAY;
  g.cPlanes = 1;
  g.flTextCaps = TC_RA_ABLE;
  g.ulDACRed = g.ulDACGreen = g.ulDACBlue = 8;
  g.ulAspectX = 36;
  g.ulAspectY = 36;
  // The diagonal of the 36 x 36 aspect: the square root of 2592 is about 51.
  g.ulAspectXY = 51;
  g.xStyleStep = 1;
  g.yStyleStep = 1;
  g.denStyleStep = 3;
  // Chromaticities are in ten-thousandths, so 6700 is 0.67; on the same scale a gamma of 20000 is
  // 2.0.
  g.ciDevice.Red = {6700, 3300, 0};
  g.ciDevice.Green = {2100, 7100, 0};
  g.ciDevice.Blue = {1400, 800, 0};
  g.ciDevice.Cyan = {1750, 3950, 0};
  g.ciDevice.Magenta = {4050, 2050, 0};
  g.ciDevice.Yellow = {4400, 5200, 0};
  g.ciDevice.AlignmentWhite = {3127, 3290, 0};
  g.ciDevice.RedGamma = g.ciDevice.GreenGamma = g.ciDevice.BlueGamma = 20000;
  g.ulPrimaryOrder = PRIMARY_ORDER_CBA;
  g.ulHTPatternSize = HT_PATSIZE_4x4_M;
  g.flHTFlags = HT_FLAG_ADDITIVE_PRIMS;
  return g;
}

// Copies at most 31 characters and writes no terminator, so the structure must be zeroed
// beforehand.
static void setFace(LOGFONTW& f, const char* name) {
  for (size_t i = 0; name[i] && i < 31; ++i) f.lfFaceName[i] = WCHAR(name[i]);
}

static DEVINFO makeDevInfoTemplate() {
  DEVINFO d{};
  // GCAPS_COLOR_DITHER is kept for 8 bpp modes; SelectMode clears it for deeper ones.
  d.flGraphicsCaps = GCAPS_ALTERNATEFILL | GCAPS_WINDINGFILL | GCAPS_COLOR_DITHER |
                     GCAPS_OPAQUERECT | GCAPS_MONO_DITHER | GCAPS_ASYNCCHANGE | GCAPS_ASYNCMOVE |
                     GCAPS_DITHERONREALIZE;
  d.lfDefaultFont.lfHeight = 16;
  d.lfDefaultFont.lfWidth = 7;
  d.lfDefaultFont.lfWeight = 700;
  d.lfDefaultFont.lfPitchAndFamily = 2;
  setFace(d.lfDefaultFont, "System");
  for (LOGFONTW* f : {&d.lfAnsiVarFont, &d.lfAnsiFixFont}) {
    f->lfHeight = 12;
    f->lfWidth = 9;
    f->lfWeight = 400;
    f->lfClipPrecision = 2;
    f->lfQuality = 2;
  }
  d.lfAnsiVarFont.lfPitchAndFamily = 2;
  setFace(d.lfAnsiVarFont, "MS Sans Serif");
  d.lfAnsiFixFont.lfPitchAndFamily = 1;
  setFace(d.lfAnsiFixFont, "Courier");
  d.cxDither = 8;
  d.cyDither = 8;
  return d;
}

// ---- Modes ----------------------------------------------------------------------
ULONG QueryModes(HANDLE hDriver, VIDEO_MODE_INFORMATION** modes, ULONG* entrySize) {
  VIDEO_NUM_MODES num{};
  // A return of 0 leaves nothing to free and both outputs untouched. Otherwise the caller owns the
  // list and must release it with EngFreeMem.
  if (Ioctl(hDriver, IOCTL_VIDEO_QUERY_NUM_AVAIL_MODES, nullptr, 0, &num, sizeof num) != 0) return 0;
  // Entries may be longer than this driver's structure but not shorter, so the reported length
  // becomes the stride.
  if (num.NumModes == 0 || num.ModeInformationLength < sizeof(VIDEO_MODE_INFORMATION)) return 0;
  ULONG bytes = num.NumModes * num.ModeInformationLength;
  auto* list = static_cast<VIDEO_MODE_INFORMATION*>(EngAllocMem(0, bytes, QX_POOL_TAG));
  if (!list) return 0;
  if (Ioctl(hDriver, IOCTL_VIDEO_QUERY_AVAIL_MODES, nullptr, 0, list, bytes) != 0) {
    EngFreeMem(list);
    return 0;
  }
  *modes = list;
  *entrySize = num.ModeInformationLength;
  return num.NumModes;
}

// Steps by the reported entry size; plain array indexing would land inside an entry whenever
// entries are longer than the structure.
static VIDEO_MODE_INFORMATION* modeAt(VIDEO_MODE_INFORMATION* list, ULONG entrySize, ULONG i) {
  return reinterpret_cast<VIDEO_MODE_INFORMATION*>(reinterpret_cast<BYTE*>(list) + i * entrySize);
}

static ULONG modeBits(const VIDEO_MODE_INFORMATION* m) { return m->NumberOfPlanes * m->BitsPerPlane; }

// Matches pdm against the miniport's modes, records the choice in ppdev and completes the two
// capability records. On FALSE no mode list is left allocated, and ppdev still belongs to the
// caller.
BOOL SelectMode(PDEV* ppdev, DEVMODEW* pdm, GDIINFO* gdi, DEVINFO* devinfo) {
  ppdev->flags = 0;
  VIDEO_MODE_INFORMATION* list = nullptr;
  ULONG entrySize = 0;
  ULONG count = QueryModes(ppdev->hDriver, &list, &entrySize);
  if (count == 0) return FALSE;

  // Five zero fields state no wish, so the first usable mode is taken.
  bool empty = pdm->dmPelsWidth == 0 && pdm->dmPelsHeight == 0 && pdm->dmBitsPerPel == 0 &&
               pdm->dmDisplayFlags == 0 && pdm->dmDisplayFrequency == 0;
  VIDEO_MODE_INFORMATION* chosen = nullptr;
  VIDEO_MODE_INFORMATION* fallback = nullptr;
  for (ULONG i = 0; i < count && !chosen; ++i) {
    VIDEO_MODE_INFORMATION* m = modeAt(list, entrySize, i);
    // Length 0 marks an entry to skip; DrvGetModes applies the same test.
    if (m->Length == 0) continue;
    if (empty) {
      chosen = m;
      break;
    }
    if (m->VisScreenWidth != pdm->dmPelsWidth || m->VisScreenHeight != pdm->dmPelsHeight ||
        modeBits(m) != pdm->dmBitsPerPel)
      continue;
    // The exact rate, or a request of 0 for any rate, ends the search.
    if (pdm->dmDisplayFrequency == m->Frequency || pdm->dmDisplayFrequency == 0) {
      chosen = m;
      break;
    }
    // A rate within a tenth of the mode's own is a second choice: a request for 70 accepts a mode
    // of 75, as 70 + 7 reaches it. The search goes on because an exact match may follow, and a
    // later near match replaces an earlier one.
    ULONG t = m->Frequency / 10;
    if (pdm->dmDisplayFrequency - t <= m->Frequency && pdm->dmDisplayFrequency + t >= m->Frequency)
      fallback = m;
  }
  VIDEO_MODE_INFORMATION* m = chosen ? chosen : fallback;
  if (!m) {
    EngFreeMem(list);
    return FALSE;
  }

  ppdev->modeIndex = m->ModeIndex;
  ULONG bits = modeBits(m);
  // 24 bits are handled as a 4-byte pixel and 15 bits as a 2-byte one; lower depths are treated as
  // 8 bpp. log2Bytes lets other code turn pixel counts into bytes with a shift, so it must agree
  // with bitmapFormat.
  if (bits >= 24) {
    ppdev->bitmapFormat = BMF_32BPP;
    ppdev->paletteMode = 8;
    ppdev->log2Bytes = 2;
  } else if (bits >= 15) {
    ppdev->bitmapFormat = BMF_16BPP;
    ppdev->paletteMode = 8;
    ppdev->log2Bytes = 1;
  } else {
    ppdev->bitmapFormat = BMF_8BPP;
    ppdev->paletteMode = 1;
    ppdev->log2Bytes = 0;
  }
  ppdev->width = LONG(m->VisScreenWidth);
  ppdev->height = LONG(m->VisScreenHeight);

  RestoreSurfaceLayout(ppdev);

  gdi->ulHorzRes = gdi->ulPanningHorzRes = m->VisScreenWidth;
  gdi->ulVertRes = gdi->ulPanningVertRes = m->VisScreenHeight;
  gdi->ulHorzSize = m->XMillimeter;
  gdi->ulVertSize = m->YMillimeter;
  // Multiplying before dividing keeps the precision: 1024 * 254 / 2400 gives 108.
  gdi->ulDevicePelsDPI = m->VisScreenWidth * 254 / 2400;
  gdi->ulVRefresh = m->Frequency;
  gdi->ulLogPixelsX = gdi->ulLogPixelsY = pdm->dmLogPixels;
  switch (ppdev->bitmapFormat) {
    case BMF_32BPP:
      gdi->ulHTOutputFormat = HT_FORMAT_32BPP;
      gdi->ulNumColors = 0xFFFFFFFF;
      gdi->cBitsPixel = 32;
      break;
    case BMF_16BPP:
      gdi->ulHTOutputFormat = HT_FORMAT_16BPP;
      gdi->ulNumColors = 0xFFFFFFFF;
      gdi->cBitsPixel = 16;
      break;
    default:
      gdi->ulHTOutputFormat = HT_FORMAT_8BPP;
      gdi->cBitsPixel = 8;
      gdi->ulNumColors = 256;
      gdi->ulNumPalReg = 256;
      break;
  }
  // Colour dithering produces palette indexes, which have no use in a direct colour mode.
  if (ppdev->bitmapFormat != BMF_8BPP) devinfo->flGraphicsCaps &= ~(GCAPS_COLOR_DITHER | GCAPS_PALMANAGED);
  // The sense is turned round: the miniport reports that off-screen memory is missing, the
  // driver's flag that it is allowed.
  if (!(m->AttributeFlags & VIDEO_MODE_NO_OFF_SCREEN)) ppdev->flags |= PDEV_OFFSCREEN;
  // m points into the list, so the list is freed after the last field is read.
  EngFreeMem(list);
  return TRUE;
}

static HPALETTE createPalette(PDEV* ppdev) {
  if (ppdev->bitmapFormat == BMF_8BPP) {
    ULONG entries[256];
    // A grey ramp with the index in all three channels: entry 0x80 is 0x808080.
    for (ULONG i = 0; i < 256; ++i) entries[i] = i * 0x010101;
    return EngCreatePalette(PAL_INDEXED, 256, entries, 0, 0, 0);
  }
  // Five bits per channel, with bit 15 outside the masks; 15- and 16-bit modes share this palette.
  if (ppdev->bitmapFormat == BMF_16BPP) return EngCreatePalette(PAL_BITFIELDS, 0, nullptr, 0x7C00, 0x03E0, 0x001F);
  return EngCreatePalette(PAL_BGR, 0, nullptr, 0xFF0000, 0x00FF00, 0x0000FF);
}

// Builds the device record step by step; each failure frees what the earlier steps made and
// returns null. The mode is chosen here, but SetModeAndMap is what sets it.
DHPDEV DrvEnablePDEV(DEVMODEW* pdm, WCHAR*, ULONG, HSURF*, ULONG cjCaps, ULONG* pdevcaps,
                     ULONG cjDevInfo, DEVINFO* pdi, HDEV, WCHAR*, HANDLE hDriver) {
  auto* ppdev = static_cast<PDEV*>(EngAllocMem(FL_ZERO_MEMORY, sizeof(PDEV), QX_POOL_TAG));
  if (!ppdev) return nullptr;
  ppdev->magic = QX_PDEV_MAGIC;
  ppdev->hDriver = hDriver;

  GDIINFO gdi = makeGdiTemplate();
  DEVINFO devinfo = makeDevInfoTemplate();
  if (!SelectMode(ppdev, pdm, &gdi, &devinfo)) {
    EngFreeMem(ppdev);
    return nullptr;
  }
  // Copies the smaller of the two sizes: a shorter caller's record is not overrun, and the tail of
  // a longer one is left alone.
  std::memcpy(pdevcaps, &gdi, cjCaps < sizeof gdi ? cjCaps : sizeof gdi);
  devinfo.iDitherFormat = ppdev->bitmapFormat;

  ppdev->hpal = createPalette(ppdev);
  if (!ppdev->hpal) {
    EngFreeMem(ppdev);
    return nullptr;
  }
  devinfo.hpalDefault = ppdev->hpal;
  ppdev->pixelFormatSemaphore = EngCreateSemaphore();
  // The second semaphore is created when the first exists, so the test of dacSemaphore below
  // covers both.
  ppdev->dacSemaphore = ppdev->pixelFormatSemaphore ? EngCreateSemaphore() : nullptr;
  if (!ppdev->dacSemaphore) {
    if (ppdev->pixelFormatSemaphore) EngDeleteSemaphore(ppdev->pixelFormatSemaphore);
    EngDeletePalette(ppdev->hpal);
    EngFreeMem(ppdev);
    return nullptr;
  }
  // Copied after the palette and dither format are filled in; an earlier copy would give the
  // engine the template's zeros.
  std::memcpy(pdi, &devinfo, cjDevInfo < sizeof devinfo ? cjDevInfo : sizeof devinfo);
  ppdev->extensions = nullptr;
  ppdev->glImage = nullptr;
  GlInstallDefaultHooks(ppdev);
  return reinterpret_cast<DHPDEV>(ppdev);
}

// CreateHeapBitmap passes this handle on when it associates a surface with the device.
void DrvCompletePDEV(DHPDEV dhpdev, HDEV hdev) { pdevOf(dhpdev)->hdev = hdev; }

// FALSE tells the engine that no state was carried over from the old device to the new one.
BOOL DrvResetPDEV(DHPDEV, DHPDEV) { return FALSE; }

void DrvDisablePDEV(DHPDEV dhpdev) {
  PDEV* ppdev = pdevOf(dhpdev);
  // Process records and extensions go with the device, before anything calls back into it.
  EscapeDisableDevice(ppdev);
  EngDeletePalette(ppdev->hpal);
  EngDeleteSemaphore(ppdev->pixelFormatSemaphore);
  EngDeleteSemaphore(ppdev->dacSemaphore);
  // The record goes last, as the calls above read their handles from it.
  EngFreeMem(ppdev);
}

ULONG DrvGetModes(HANDLE hDriver, ULONG cjSize, DEVMODEW* pdm) {
  VIDEO_MODE_INFORMATION* list = nullptr;
  ULONG entrySize = 0;
  ULONG count = QueryModes(hDriver, &list, &entrySize);
  if (count == 0) return 0;
  ULONG written = 0;
  if (!pdm) {
    // Without a buffer the answer is the space for the whole list, skipped entries included, so
    // the call that fills the buffer may return less.
    written = count;
  } else {
    // Rounds down to whole records, and the loop stops once that many are written.
    ULONG capacity = cjSize / sizeof(DEVMODEW);
    for (ULONG i = 0; i < count && written < capacity; ++i) {
      VIDEO_MODE_INFORMATION* m = modeAt(list, entrySize, i);
      if (m->Length == 0) continue;
      DEVMODEW& d = pdm[written++];
      std::memset(&d, 0, sizeof d);
      const char name[] = "qxp";
      // sizeof counts the terminator, so four characters are copied.
      for (size_t k = 0; k < sizeof name; ++k) d.dmDeviceName[k] = WCHAR(name[k]);
      d.dmSpecVersion = 0x401;
      d.dmDriverVersion = 0x401;
      d.dmSize = sizeof(DEVMODEW);
      d.dmDriverExtra = 0;
      d.dmFields = DM_BITSPERPEL | DM_PELSWIDTH | DM_PELSHEIGHT | DM_DISPLAYFLAGS | DM_DISPLAYFREQUENCY;
      d.dmBitsPerPel = modeBits(m);
      d.dmPelsWidth = m->VisScreenWidth;
      d.dmPelsHeight = m->VisScreenHeight;
      d.dmDisplayFrequency = m->Frequency;
      d.dmDisplayFlags = 0;
    }
  }
  EngFreeMem(list);
  return written * sizeof(DEVMODEW);
}

// ---- Board mapping --------------------------------------------------------------
static const VIDEO_CLUTDATA kStartupColors[16] = {
    {0, 0, 0, 0},    {42, 0, 21, 0},  {0, 42, 21, 0},  {42, 42, 21, 0}, {0, 0, 42, 0},   {42, 21, 42, 0},
    {21, 42, 42, 0}, {33, 34, 35, 0}, {48, 49, 50, 0}, {63, 0, 0, 0},   {0, 63, 0, 0},   {63, 63, 0, 0},
    {0, 0, 63, 0},   {63, 0, 63, 0},  {0, 63, 63, 0},  {63, 63, 63, 0},
};

// Sets the stored mode, loads the first 16 colour registers and then asks for the board's address
// range. Any failure returns FALSE before boardBase is written.
BOOL SetModeAndMap(PDEV* ppdev) {
  ULONG mode = ppdev->modeIndex;
  if (Ioctl(ppdev->hDriver, IOCTL_VIDEO_SET_CURRENT_MODE, &mode, sizeof mode, nullptr, 0) != 0) return FALSE;
  VIDEO_CLUT clut{};
  clut.NumEntries = 16;
  clut.FirstEntry = 0;
  std::memcpy(clut.LookupTable, kStartupColors, sizeof kStartupColors);
  if (Ioctl(ppdev->hDriver, IOCTL_VIDEO_SET_COLOR_REGISTERS, &clut, sizeof clut, nullptr, 0) != 0) return FALSE;
  VIDEO_PUBLIC_ACCESS_RANGES ranges{};
  if (Ioctl(ppdev->hDriver, IOCTL_VIDEO_QUERY_PUBLIC_ACCESS_RANGES, nullptr, 0, &ranges, sizeof ranges) != 0)
    return FALSE;
  ppdev->boardBase = ppdev->boardBaseCopy = static_cast<BYTE*>(ranges.VirtualAddress);
  return TRUE;
}

BOOL UnmapBoard(PDEV* ppdev) {
  VIDEO_PUBLIC_ACCESS_RANGES ranges{};
  ranges.VirtualAddress = ppdev->boardBase;
  // Cleared after the address is saved in the request, and before the call, so boardBase ends up
  // null even when the request fails.
  ppdev->boardBase = nullptr;
  return Ioctl(ppdev->hDriver, IOCTL_VIDEO_FREE_PUBLIC_ACCESS_RANGES, &ranges, sizeof ranges, nullptr, 0) == 0;
}
