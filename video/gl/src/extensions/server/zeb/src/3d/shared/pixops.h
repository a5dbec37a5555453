// Pixel-rectangle entry points' shared pieces: the one test that sends an operation down
// its fast path and the feedback output of pixel operations.
#pragma once
#include <cstdint>

#include "ninternal.h"

enum class NPixelOp : uint32_t { Draw, Read, Copy, Bitmap };

// Whether the operation may skip the pixel pipe: no transfer, no fragment work, no
// write masks, a positive finite zoom and a format the fast rows hold as they are.
// DrawPixels' answer is also the query's direct-path word.
bool _NPixelFastPath(NContext* c, NPixelOp op, uint32_t formatIndex, uint32_t typeIndex);

// Feedback of DrawPixels, CopyPixels and Bitmap: the token and the raster position.
void _NFeedbackPixelToken(NContext* c, uint32_t token);
void _NFeedbackRasterVertex(NContext* c);

// Gives the queued packet the first clip rectangle on the screen and queues one copy of
// it per further such rectangle.
void _NReplicatePerClipRect(NContext* c, uint32_t* packet, uint32_t clipWordIndex, uint32_t packetBytes);
