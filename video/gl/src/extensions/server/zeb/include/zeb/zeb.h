// Rendering core: the entry points the GL request layer calls and the records it shares.
#pragma once
#include <cstdarg>
#include <cstddef>
#include <cstdint>

struct NContext;
struct NVertexBuffer;
struct NVertexRing;

// Device part of a board-resident buffer; the request layer owns and fills it.
struct GLBufferDevice {
  void* binding;           // surface binding; screen size comes from it
  uint32_t reserved[3];
  uint32_t planeWord;      // 16-bit plane word that board packets name
  uint32_t flagWord;       // 1 once the device part exists
  uint32_t surfacePresent; // 0: no surface
  int32_t touched[4];      // min x, min y, max x, max y in 1/8 pixel
  uint32_t overlap;        // another window overlaps this one
  uint32_t windowChanged;  // set by the request layer after a window change
  // The request layer's own fields.
  int32_t originX, originY;  // copies of the buffer's
  int32_t window[4];         // swap rectangle: left, top, right, bottom in screen pixels
  void* surface;             // SURFOBJ that holds the pixels
};

// A drawable buffer as the rendering core reads it.
struct GLBuffer {
  void* memory;            // pixels of a host-memory buffer
  GLBufferDevice* device;  // board-resident buffers
  uint32_t storageKind;    // 1 host memory, 5 board (the "type word")
  uint32_t kindCode;       // buffer-code bits
  uint32_t bitsPerElement;
  int32_t xOrigin;
  int32_t yOrigin;
  int32_t width;
  int32_t height;
  // The request layer's own fields.
  uint32_t bytesPerPixel;  // host memory only
  uint32_t stride;         // bytes, host memory only
  void* surfaceHandle;     // scratch buffers only
};

// Services of the request layer that the core calls. Defaults print through the
// engine or answer "nothing there"; the request layer fills the table at start.
struct NHostServices {
  int (*debugMessage)(const char* format, va_list args) = nullptr;
  void (*freeBufferSurface)(GLBuffer** buffer) = nullptr;
  void (*freeScratchBuffer)(GLBuffer** buffer) = nullptr;
  GLBuffer* (*getScratchBuffer)(GLBuffer* buffer) = nullptr;
  int (*anyBufferFlagged)() = nullptr;
  uint32_t (*getScreenWidth)(void* binding) = nullptr;
  uint32_t (*getScreenHeight)(void* binding) = nullptr;
  uint32_t (*getTempSurface2Word)(void* screen) = nullptr;
  uint32_t (*getTempSurface3Word)(void* screen) = nullptr;
  uint32_t (*tileWidth)(void* screen) = nullptr;   // off-screen heap tile width (128 or 256)
  void* screen = nullptr;                          // GLScreen record (its first word is the descriptor)
  // Request-layer services of the board and pixel paths.
  void* commandQueue = nullptr;                    // the device's command queue, or null
  int (*overlayInUse)(GLBuffer* buffer) = nullptr;
  void (*checkBufferOverlap)(GLBufferDevice* device) = nullptr;
  uint32_t (*getBackBufferWord)(void* screen) = nullptr;
  uint32_t (*getStencilWord)(void* screen) = [](void*) -> uint32_t { return 0; };
  uint32_t (*getAuxWord)(void* screen) = nullptr;
  // A buffer over the device's cached temporary surface for the buffer's window, or null.
  GLBuffer* (*getBufferSurface)(GLBuffer* buffer) = [](GLBuffer*) -> GLBuffer* { return nullptr; };
  void (*getImage)(GLBuffer* buffer, uint32_t selector, int32_t x, int32_t y, int32_t width, int32_t height,
                   void* destination) = nullptr;
  void (*putImage)(GLBuffer* buffer, uint32_t selector, int32_t x, int32_t y, int32_t width, int32_t height,
                   const void* source) = nullptr;
  void (*putImageDirect)(GLBuffer* buffer, uint32_t selector, int32_t x, int32_t y, int32_t width, int32_t n,
                         int32_t m, uint32_t half) = nullptr;
  void* (*getStagingArea)(GLBuffer* buffer) = nullptr;
  void (*copyBuffer)(GLBuffer* buffer, uint32_t from, uint32_t to, int32_t x, int32_t y, int32_t width,
                     int32_t height, int32_t sourceX, int32_t sourceY) = nullptr;
  void (*putBitmap)(GLBuffer* buffer, const int32_t* rectangle, const int32_t* point, void* bits) = nullptr;
  void (*packetBufferFull)(void* capture) = nullptr;
  int (*selectHit)(void* argument, const uint32_t* names, int32_t count, float zMin, float zMax) = nullptr;
  // Screen geometry: width, height, right and bottom limits.
  int32_t screenWidth = 0, screenHeight = 0, rightLimit = 0, bottomLimit = 0;
  // The device's five-word board-information block.
  const uint32_t* (*getBoardInfo)(void* screen) = [](void*) -> const uint32_t* {
    static const uint32_t none[5] = {};
    return none;
  };
};
extern NHostServices nHostServices;
void _NResetHostServices();

// The display driver's command queue as the core reaches it: the queue is an opaque
// pointer and these are its operations. The request layer installs the device's queue
// at server start and at every device enable; until then (and in the core's tests) the
// core's recording queue stands in.
using NQueuePrologueFn = uint32_t (*)(void* argument1, uint8_t* address, void* argument2,
                                      void* argument3);
struct NQueueServices {
  void* queue;
  uint8_t* (*reserve)(void* queue, uint32_t tag, uint32_t unused);
  uint32_t (*commit)(void* queue, uint32_t tag, uint8_t* writePointer, uint32_t unused);
  uint8_t* (*reserveBytes)(void* queue, uint32_t tag, uint32_t bytes, uint8_t** packet,
                           uint32_t* count);
  uint8_t* (*reserveWith)(void* queue, uint32_t tag, uint32_t bytes, void* argument1,
                          void* argument2, void* argument3, uint32_t force,
                          NQueuePrologueFn prologue);
  void (*flushAndWait)(void* queue, uint8_t* writePointer);
  uint8_t* (*writePointer)(void* queue);
};
extern NQueueServices nQueueServices;
void _NResetQueueServices();  // back to the recording queue

using NAllocFn = void* (*)(uint32_t bytes);
using NFreeFn = void (*)(void* block);

// Library start. _NLibraryReady: the arena exists; _NStopLibrary frees it again.
void _NInitLibrary(NAllocFn allocate, NFreeFn free);
int _NLibraryReady();
void _NStopLibrary();
void _NRegisterAlloc(NAllocFn allocate, NFreeFn free);
void _NAbort(const void* first, const void* second);

// Contexts.
NContext* N_CreateContext();
void N_DestroyContext(NContext* context);
NContext* N_MakeCurrent(NContext* context);
NContext* N_CurrentContext();  // the context made current last, or null
void N_SetBuffers(int count, GLBuffer** buffers);
void N_ReleaseBuffers(uint32_t mask);
void N_FlushQueue();
int N_PacketsDone(int token);
int N_QueryDone(int token);
void N_Accum(int operation, float value);
void _NReleaseContextNoOp();
void _NDestroyContextNoOp();
void N_UnbindAttrMap();

// State attributes.
// The widest line the core draws: a wider line width (kept as given) draws at this one.
// The request layer answers it as the top of GL_LINE_WIDTH_RANGE.
inline constexpr float kNLineWidthMax = 256.0f;
int N_SetAttr(uint32_t id, const void* data);
int N_SetAttrWord(uint32_t id, uint32_t value);
int N_GetAttr(uint32_t id, void* destination);

// Clip rectangles, clip planes, lights, pixel maps.
void N_SetClipRects(int count, const uint32_t* rectangles);
void N_ResetClipRects();
void N_SetClipPlanes(int count, const float* planes);
void N_ClipPlane(int index, const float* plane);
// Eye-space planes stored as given (no transform by the modelview in force).
void N_SetEyeClipPlanes(int count, const float* planes);
void N_EnableClipPlanes(int count, const uint32_t* flags);
void N_SetLights(int count, const uint32_t* records);
void N_Light(uint32_t flags, int index, const uint32_t* record);
void N_EnableLights(int count, const uint32_t* flags);
void N_GetLightVectors(uint32_t flags, int index, uint32_t* record);
struct NPixelMapArg {
  uint32_t index;
  uint32_t size;
  const uint32_t* values;
};
void N_SetPixelMaps(int count, const NPixelMapArg* maps);

// Packets.
int N_ExecutePackets(uint32_t* words, int count);

// A primitive given as separate vertex arrays, filled by the request layer's vertex-ring
// handler in this order. Arrays are packed: positions and texture coordinates 4 floats,
// colours 4 floats, indexes 1 float, normals 3 floats a vertex.
struct NDrawArrayDescriptor {
  uint32_t opcode;              // 0: primitive opcode 63-71
  uint32_t vertexCount;         // 4
  uint32_t stripCount;          // 8: 0 = one strip of all vertices
  uint32_t mask;                // 12: attribute kinds (bit k = kind k; 27 edge flags)
  uint32_t andMask;             // 16: kinds every vertex carries
  const uint32_t* stripLengths; // 24: one length per strip
  uint32_t* flags;              // 32: per-vertex flag words
  const float* positions;       // 40
  const float* colors;          // 48: RGBA
  const float* indexes;         // 56
  const float* normals;         // 64
  const float* texCoords;       // 72
  uint32_t flagStride;          // 80: 4, or 0 when all vertices share one flag word
  uint32_t positionStride;      // 84
  uint32_t colorStride;         // 88
  uint32_t indexStride;         // 92
  uint32_t normalStride;        // 96
  uint32_t texCoordStride;      // 100
  const uint32_t* edgeFlags;    // 104
  uint32_t edgeFlagStride;      // 112
  uint32_t spareFlag;           // 116: the shared flag word
};
static_assert(sizeof(void*) != 8 || sizeof(NDrawArrayDescriptor) == 120);
static_assert(sizeof(void*) != 8 || offsetof(NDrawArrayDescriptor, stripLengths) == 24);
static_assert(sizeof(void*) != 8 || offsetof(NDrawArrayDescriptor, flagStride) == 80);
static_assert(sizeof(void*) != 8 || offsetof(NDrawArrayDescriptor, edgeFlags) == 104);
static_assert(sizeof(void*) != 8 || offsetof(NDrawArrayDescriptor, spareFlag) == 116);

// Draws one primitive from arrays on the current context.
void N_DrawArrayPrimitive(const NDrawArrayDescriptor* descriptor);
// Runs the raster position (x, y, z, w) through its pipe.
void N_RasterPos(const float* position);

// Vertex accumulation buffer.
using NVtxFullCallback = void (*)(void* argument);
NVertexBuffer* N_VtxBeginPacket(uint32_t opcode, uint32_t* packet, uint32_t space,
                                NVtxFullCallback callback, void* argument, NVertexRing** ring);
uint32_t* N_VtxClosePacket(NVertexBuffer* buffer, uint32_t drop, int carry, int release);
uint32_t N_VtxCount(NVertexBuffer* buffer);
uint32_t* N_VtxGetVertex(NVertexBuffer* buffer, uint32_t n, uint32_t* mask, uint32_t* bytes);
uint32_t* N_VtxPendingAttrs(NVertexBuffer* buffer, uint32_t* mask, uint32_t* bytes);
const uint32_t* N_VtxRecordAttr(uint32_t kindBit, uint32_t layoutMask, const uint32_t* record,
                                uint32_t* bytes);
void N_FreeVertexBuffer(NVertexRing* ring);
void N_VtxColor3(NVertexBuffer* vb, float r, float g, float b);
void N_VtxColor4(NVertexBuffer* vb, float r, float g, float b, float a);
void N_VtxIndex(NVertexBuffer* vb, float index);
void N_VtxNormal(NVertexBuffer* vb, float x, float y, float z);
void N_VtxTexCoord(NVertexBuffer* vb, float s, float t, float r, float q);
void N_VtxFrontEmission(NVertexBuffer* vb, float r, float g, float b, float a);
void N_VtxFrontAmbient(NVertexBuffer* vb, float r, float g, float b, float a);
void N_VtxFrontDiffuse(NVertexBuffer* vb, float r, float g, float b, float a);
void N_VtxFrontSpecular(NVertexBuffer* vb, float r, float g, float b, float a);
void N_VtxFrontShininess(NVertexBuffer* vb, float s);
void N_VtxBackEmission(NVertexBuffer* vb, float r, float g, float b, float a);
void N_VtxBackAmbient(NVertexBuffer* vb, float r, float g, float b, float a);
void N_VtxBackDiffuse(NVertexBuffer* vb, float r, float g, float b, float a);
void N_VtxBackSpecular(NVertexBuffer* vb, float r, float g, float b, float a);
void N_VtxBackShininess(NVertexBuffer* vb, float s);
void N_VtxFrontAmbientIndex(NVertexBuffer* vb, float i);
void N_VtxFrontDiffuseIndex(NVertexBuffer* vb, float i);
void N_VtxFrontSpecularIndex(NVertexBuffer* vb, float i);
void N_VtxBackAmbientIndex(NVertexBuffer* vb, float i);
void N_VtxBackDiffuseIndex(NVertexBuffer* vb, float i);
void N_VtxBackSpecularIndex(NVertexBuffer* vb, float i);
void N_VtxEdgeFlag(NVertexBuffer* vb, uint32_t flag);
void N_VtxChangeMask(NVertexBuffer* vb, uint32_t word);
int N_VtxVertex2(NVertexBuffer* vb, float x, float y);
int N_VtxVertex3(NVertexBuffer* vb, float x, float y, float z);
int N_VtxVertex4(NVertexBuffer* vb, float x, float y, float z, float w);
int N_VtxCopyVertex(NVertexBuffer* vb, const uint32_t* record, uint32_t given, uint32_t layout);

// Services of later work, declared here once; their bodies are the least for now.
// One specified mipmap level of a texture, as the request layer keeps it.
struct NTexImage {
  void* image;          // height rows of width texels, tightly packed
  uint32_t is2D;        // 0 for a 1-D level
  uint32_t width;       // including both border texels
  uint32_t height;      // 1 for 1-D levels
  uint32_t typeCode;    // 0 unsigned byte, 1 byte, 2 bitmap, 3 unsigned short, 4 short, 5 unsigned int, 6 int, 7 float
  uint32_t formatCode;  // 0 colour index, 3 red, 4 green, 5 blue, 6 alpha, 7 RGB, 8 RGBA, 9 luminance, 10 luminance-alpha
  uint32_t level;
  uint32_t border;
  uint32_t components;  // 1 to 4
  NTexImage* next;      // the following level of the same target
};
int N_BindAttrMap(const NTexImage* level);
void N_InitNames();
int N_LoadName(uint32_t name);
int N_PushName(uint32_t name);
int N_PopName();
int N_GetNameDepth();
void N_PassThrough(float token);
using NSelectCallback = int (*)(void* argument, const uint32_t* names, int32_t count, float zMin, float zMax);
void N_SetSelectCallback(NSelectCallback callback, void* argument);
void N_BeginFeedback(uint32_t* buffer, int32_t size, uint32_t type);
void N_EndFeedback(int32_t* count);
void N_Clear(uint32_t buffers, int32_t x, int32_t y, int32_t width, int32_t height, int32_t a, int32_t b);
int N_ReadPixels(int32_t x, int32_t y, int32_t width, int32_t height, uint32_t format, uint32_t type,
                 void* destination);
void N_CopyPixels(int32_t x, int32_t y, int32_t width, int32_t height, uint32_t kind);
void N_DrawPixels(int32_t width, int32_t height, int32_t rowOffset, int32_t band, uint32_t format, uint32_t type,
                  const void* image);
void N_DrawBitmap(int32_t width, int32_t height, uint32_t xorig, uint32_t yorig, uint32_t xmove, uint32_t ymove,
                  const uint8_t* bits);
void _NFlushTexBlendBuffer();

// Point, line and polygon pipes built since the library started (the raster
// position's excluded), and of them those built for the software rasterisers: zero
// while every primitive goes to the board.
uint32_t _NPrimitivePipeBuilds();
uint32_t _NSoftwarePipeBuilds();
