// Pixel pipes: DrawPixels, ReadPixels, CopyPixels and Bitmap as chains of row stages
// (ids 99-106), their validators and the program step of their writers.
#pragma once
#include "ninternal.h"

// Operations and their pipes (pipe = operation & 15).
constexpr uint32_t kOpDrawPixels = 57, kOpReadPixels = 58, kOpCopyPixels = 59, kOpBitmap = 60;
// Source pixels a row stage hands on at once: no more than the span arrays hold, and a
// whole number of bytes of a bitmap row.
constexpr int32_t kPixelPiece = 1280;

// Runs the pipe of the operation over the request; mask is 0 for pixel operations.
void _NRunPixelPipe(NContext* c, NPixelRequest* r, uint32_t operation, uint32_t mask);

// The colour of Bitmap fragments in bitmapColor: the raster colour (or index), clamped,
// in channel-maximum scale.
void _NBitmapColor(NContext* c, NPixelRequest* r);

// Program step of the writers (slot 0 of the pipe's board block), the direct-write flag
// and the destination repack.
void _NValDrawPixelsProgram(NContext* c, NPixelRequest* r);
void _NValCopyPixelsProgram(NContext* c, NPixelRequest* r);
void _NValBitmapProgram(NContext* c, NPixelRequest* r);
// Source repack of ReadPixels and CopyPixels by the source buffer's bits.
void _NValReadPixelsRepack(NContext* c, NPixelRequest* r);

// Row stages.
void _NPixelUnpackRows(NContext*, NPipeStage*);
void _NPixelBitmapRow(NContext*, NPipeStage*);
void _NPixelReadRows(NContext*, NPipeStage*);
void _NPixelReadRect(NContext*, NPipeStage*);
void _NPixelMaskIndex(NContext*, NPipeStage*);
void _NPixelPackRow(NContext*, NPipeStage*);
void _NPixelSrcExpand8(NContext*, NPipeStage*);
void _NPixelSrcIndex4(NContext*, NPipeStage*);
void _NPixelDstPack8(NContext*, NPipeStage*);
void _NPixelDstIndex8(NContext*, NPipeStage*);
void _NPixelDstIndex4(NContext*, NPipeStage*);
void _NPixelZoomNone(NContext*, NPipeStage*);
void _NPixelZoomX(NContext*, NPipeStage*);
void _NPixelZoomY(NContext*, NPipeStage*);
void _NPixelZoomXY(NContext*, NPipeStage*);
void _NPixelWriteRow(NContext*, NPipeStage*);
void _NPixelWriteBitmap(NContext*, NPipeStage*);

// Zoom in 16.16, truncated: what the pipe's steppers take.
int32_t _NPixelZoom16(float zoom);
