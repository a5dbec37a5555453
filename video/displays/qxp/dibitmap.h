// Device bitmaps: board-resident surfaces with a heap block.
#pragma once
#include "driver.h"

// position is used with allocation flag 0x20; assignFormat calls DfbAssignFormat(0).
HSURF CreateHeapBitmap(PDEV* ppdev, LONG width, LONG height, ULONG format, const POINTL* position,
                       ULONG flags, BOOL assignFormat);
HSURF CreateInternalBitmap(PDEV* ppdev, ULONG flags);
// Deletes the engine surface, releases the block and frees the record.
void DeleteHeapBitmap(DeviceSurface* dsurf);
