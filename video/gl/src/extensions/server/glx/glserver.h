// The GL server's request layer: its records and the operations its pieces share.
#pragma once
#include <cstdint>

#include "ddi/engproc.h"
#include "driver.h"
#include "glhooks.h"
#include "glproto/glapi.h"
#include "glproto/glcmd.h"
#include "zeb/zeb.h"
#include "zeb/zebmath.h"
#include "glattrib.h"
#include "glpacket.h"

struct ServerContext;
struct ServerDrawable;
struct PrimitiveCapture;
struct PacketBuffer;
struct DisplayList;
struct DisplayListSpace;
struct ListChunk;
struct AttribGroupSet;
struct ServerOnlyBlock;
struct MatrixState;
struct VisualConfig;
struct WNDOBJ;

// ---- Heap and diagnostics --------------------------------------------------------
constexpr ULONG GL_POOL_TAG = EngTag('O', 'G', 'L', '1');
constexpr uint32_t GL_HEAP_KERNEL0 = 0xDEADF00D, GL_HEAP_KERNEL2 = 0x1347B3E2;
constexpr uint32_t GL_HEAP_USER0 = 0xFEEDBABE, GL_HEAP_USER2 = 0x2E3B7431;

// In front of every heap block; the caller's pointer is the address behind it.
struct GLHeapHeader {
  uint32_t magic0;  // 0
  uint32_t size;    // 4: bytes the caller asked for
  uint32_t magic2;  // 8
  uint32_t pad;     // 12
};
static_assert(sizeof(GLHeapHeader) == 16);

// Kernel blocks of the heap live at most this many bytes, headers included: list memory,
// packet buffers and the core's allocations count alike. A test may lower the limit.
constexpr uint64_t kGlHeapLimit = uint64_t(64) << 20;
extern uint64_t gGlHeapLimit;
uint64_t glHeapKernelBytes();

void* GLalloc(int64_t size);
void* GLallocu(int64_t size);
void GLfree(void* block);
// Returns the new block, or the old one (still valid) when the allocation failed.
void* EngReallocMem(void* block, int64_t newSize);
bool glIsHeapBlock(const void* block);
bool glIsUserBlock(const void* block);

void glDebugPrint(const char* format, ...) __attribute__((format(printf, 1, 2)));
int glDebugMessage(const char* format, ...) __attribute__((format(printf, 1, 2)));
const char* glRequestName(int32_t code);
const char* glRenderOpName(int32_t opcode);
int glSetError(ServerContext* ctx, const char* requestName, uint32_t glError);
// The reply code a handler returns for a recorded GL error.
int glErrorResult(uint32_t glError);
extern uint32_t gGlVerbose;

constexpr uint32_t GL_INVALID_ENUM = 0x500, GL_INVALID_VALUE = 0x501, GL_INVALID_OPERATION = 0x502,
                   GL_STACK_OVERFLOW = 0x503, GL_STACK_UNDERFLOW = 0x504, GL_OUT_OF_MEMORY = 0x505;
constexpr uint32_t GL_RENDER = 0x1C00, GL_FEEDBACK = 0x1C01, GL_SELECT = 0x1C02;

// ---- Floating point --------------------------------------------------------------
// What glSetFPControl found: both units' control state, restored exactly.
struct GLFPState {
  uint16_t x87;
  uint32_t mxcsr;
};
GLFPState glSetFPControl();
void glRestoreFPControl(GLFPState saved);
// The words loaded for a request, from the ones in force.
constexpr uint16_t glRequestX87(uint16_t cw) { return static_cast<uint16_t>((cw & 0x0CC0) | 0x003F); }
constexpr uint32_t glRequestMxcsr(uint32_t m) { return (m & 0x6000u) | 0x1F80u; }

// ---- Copies to and from client memory ---------------------------------------------
int glCopyFromUser(void* kernelDestination, uint64_t clientSource, uint64_t bytes);
int glCopyToUser(uint64_t clientDestination, const void* kernelSource, uint64_t bytes);

// ---- Screen configuration -----------------------------------------------------------
// A PIXELFORMATDESCRIPTOR (or a LAYERPLANEDESCRIPTOR padded to 40 bytes) and the channel
// masks and shifts.
struct PixelFormatRecord {
  uint8_t descriptor[40];  // 0
  uint32_t redMask, greenMask, blueMask;    // 40
  uint32_t redShift, greenShift, blueShift; // 52
};
static_assert(sizeof(PixelFormatRecord) == 64);

struct BufferProcs;
struct ScreenDescriptor {
  uint32_t layers;
  int16_t formatsPerLayer;
  int16_t formatsOffered;
  const PixelFormatRecord* records;
  uint32_t recordCount;
  const BufferProcs* procs;
};

struct VisualConfig {
  const PixelFormatRecord* record;
  uint32_t rgba;
  uint32_t redBits, greenBits, blueBits, alphaBits;
  uint32_t accumRed, accumGreen, accumBlue, accumAlpha;
  uint32_t doubleBuffered;
  uint32_t stereo;
  uint32_t colorBits, depthBits, stencilBits, auxBuffers;
  uint32_t layer;
  uint32_t format;
};

// The GL server's device record, rewritten in place for the device in force.
struct GLScreen {
  const ScreenDescriptor* descriptor;
  uint32_t zero1;
  uintptr_t toggleDelta;   // queue's virtual half-toggle mask minus its bus one
  BYTE* boardBase;
  uint32_t zero4, zero5;
  PDEV* pdev;              // null while no device is enabled
};

struct ScreenGeometry {
  LONG width, height;
  ULONG tileWidth, tileHeight;
  LONG rightLimit, bottomLimit;
  ULONG log2Bytes;
};

struct GLServerGlobals {
  const ScreenDescriptor* descriptor;
  uint32_t screens;
  int16_t formatsOffered;
  VisualConfig* visuals;      // layers x formats per layer; null: none
  uint32_t visualCount;
  GLScreen* screen;
  ScreenGeometry geometry;
  uint8_t* accum;             // width x height x 8 bytes
  uint64_t accumBytes;
  HSEMAPHORE bufferListSemaphore;
  uint32_t started;
};
extern GLServerGlobals gGl;

extern const ScreenDescriptor kTrueColorDescriptor;
extern const ScreenDescriptor kIndexedDescriptor;

ULONG glHookDriver(ULONG version, PDEV* ppdev);
PVOID glCreateBufferLock(ULONG, ULONG, ULONG);
void glEnableDevice(PDEV* ppdev);
void glDisableDevice(PDEV* ppdev);
void glUnhookDriver(PDEV* ppdev);
bool DriverInit(PDEV* ppdev);
void DriverExit();
const VisualConfig* glGetVisualConfig(int32_t format, uint32_t layer);
const PixelFormatRecord* glFormatRecord(int32_t format, uint32_t layer);
// The registration the display driver starts the server through.
extern const GlServerEntry gGlServerEntry;

// ---- Dispatch -------------------------------------------------------------------------
using RenderHandler = int (*)(ServerContext* ctx, const uint8_t* command, uint32_t bodyBytes);
using SingleHandler = int (*)(ServerContext* ctx, const uint8_t* request, uint32_t argBytes);
using VertexHandler = int (*)(PrimitiveCapture* capture, const uint8_t* body, uint32_t bodyBytes);

enum class Vector : uint8_t { Single, Render, InPrim, Compile, Vertex };
struct DispatchRow {
  Vector vector;
  uint16_t first, last;
  const void* handler;   // the vector's handler type
  const char* family;    // who builds it
};
extern const DispatchRow kDispatchRows[];
extern const size_t kDispatchRowCount;

struct DispatchVectors {
  SingleHandler* single;   // 272
  RenderHandler* render;   // 4117 each
  RenderHandler* inPrim;
  RenderHandler* compile;
  VertexHandler* vertex;
};
extern DispatchVectors gDispatch;
int glInitDispatchVectors();
void glFreeDispatchVectors();
int glInitVertexDispatch();

int glBadSingle(ServerContext* ctx, const uint8_t* request, uint32_t argBytes);
int glBadRender(ServerContext* ctx, const uint8_t* command, uint32_t bodyBytes);
int glBadPacketCmd(PrimitiveCapture*, const uint8_t*, uint32_t);
int glIgnoreRenderOp(ServerContext*, const uint8_t*, uint32_t);
int glLaterVertex(PrimitiveCapture*, const uint8_t* body, uint32_t bodyBytes);

// ---- Contexts ---------------------------------------------------------------------------
constexpr uint32_t kMaxContexts = 1024;
constexpr uint32_t kHalfCopyBytes = glproto::kMaxLimit + 8;

struct ListChunk {
  uint32_t capacity;
  uint32_t used;
  uint32_t large;
  uint32_t spare[2];
  uint8_t* data;
  ListChunk* next;
};

// Names in use: sorted, disjoint, adjacent ranges joined.
struct ListNameRange {
  uint32_t first, last;
  ListNameRange* next;
};

struct DisplayList {
  uint32_t name;
  ListChunk* chunks;
  ListChunk** tail;
  PacketVector packets;  // the kind-2 buffers the list owns; records name them by index
  DisplayList* next;     // in the same bucket
  uint32_t outOfMemory;  // set when recording ran out of heap: EndList keeps the old list
};

constexpr uint32_t kListBuckets = 1009;
constexpr int32_t kMaxListNesting = 64;
// The list replay work of one escape: bytes of replayed records and packet buffers, each
// record counting at least kReplayRecordCost. Beyond it the replay stops with
// GL_OUT_OF_MEMORY, so that nested calls cannot multiply the work without bound.
constexpr uint64_t kReplayBudget = uint64_t(64) << 20;
constexpr uint64_t kReplayRecordCost = 32;
struct DisplayListSpace {
  uint32_t references;
  ListNameRange* ranges;
  DisplayList* buckets[kListBuckets];
  uint64_t listCount;  // lists in the buckets
};

void glCaptureVertex(PrimitiveCapture* capture, float x, float y, float z);


struct SavedVertex {
  uint32_t mask;
  uint32_t words[20];
};

// What validation reads of the context's attribute groups and matrix stacks.
struct ValidationView {
  uint32_t depthTest, stencilTest, scissorTest;
  uint32_t drawBits, readBits;
  int32_t viewport[4];   // x, y, width, height
  uint32_t viewportUnset;
  int32_t scissor[4];
  uint32_t scissorUnset;
  const float* projection;  // top of the projection stack, row-major
};
ValidationView glValidationView(const ServerContext* ctx);

struct ServerContext {
  uint64_t requestBuffer;       // client half of the latest render-type sub-command
  ServerContext* currentMark;
  HDRVOBJ driverObject;
  uint64_t* ringPointer;
  uint64_t ringAddress;
  ServerDrawable* drawable;
  uint32_t activeBuffers;
  uint32_t firstValidation;
  const VisualConfig* visual;
  NContext* nctx;
  uint32_t dirty;
  uint32_t firstError;
  uint32_t renderMode;
  uint32_t insideBegin;
  uint32_t listMode;
  uint32_t* selectBuffer;
  int32_t selectWrite, selectSize, selectOverflow, selectHits;
  uint32_t* feedbackBuffer;
  int32_t feedbackSize;
  uint32_t feedbackType;
  AttribGroupSet* attribs;
  float windowMatrix[16];
  int32_t callListDepth;
  uint64_t replayWork;          // list replay work of the escape (kReplayBudget)
  DisplayList* compiling;
  DisplayListSpace* lists;
  ListChunk* largeRecord;
  ListChunk* fallbackChunk;     // where a recorded fallback Begin starts
  uint32_t fallbackOffset;
  RenderHandler* currentVector;
  RenderHandler* savedVector;
  VertexHandler* vertexVector;
  PrimitiveCapture* capture;
  PacketBuffer* pendingPackets;
  PacketBuffer* retireList;
  SavedVertex saved[2];
  ServerOnlyBlock* serverOnly;
  // Request-layer bookkeeping.
  uint32_t handle;
  HANDLE owner;                 // process that created it
  // The pixel format the context was made for: its visual is that record's in the
  // table in force, or null while the screen has no such format.
  const PixelFormatRecord* formatRecord;
  // The context's own copy of the client half that is being executed.
  uint32_t replyDataBytes;      // reply data placed in the copy at the data start
  uint8_t half[kHalfCopyBytes];
};

struct DrawableLink {
  DrawableLink* next;
  ServerContext* ctx;
};

struct DrawableBuffers;
struct ServerDrawable {
  DrawableBuffers* buffers;
  DrawableLink* contexts;
  int32_t pixelFormat;
  uint32_t layer;
  PDEV* device;                 // null while the window's device has no record enabled
  uint32_t palette[256];
  // Request-layer bookkeeping.
  HDEV hdev;                    // the engine device of the window's surface
  ServerDrawable* next;         // every drawable, in one chain
};

ServerContext* glContextFromHandle(uint64_t slot);
int __glDrvSetContext(ServerContext* ctx, SURFOBJ* pso, WNDOBJ* window);
void glUpdateDrawableSurface(SURFOBJ* pso, WNDOBJ* window, void* translate);
void glMakeCurrentValidate(ServerContext* ctx);
// Brings clip, active buffers and window transform up to date; `extraBuffers` are
// buffer bits an operation needs whatever the state says (a clear's buffers).
void glValidateDrawable(ServerContext* ctx, uint32_t extraBuffers = 0);
// 1 only while a Clear of an overlay window validates its clip.
extern uint32_t gOverlayClear;
int glLockDrawable(void* set);
int glUnlockDrawable(void* set);
void glMatMult4x4(const float* a, const float* b, float* out);
void glReleaseAccumHolders();
void glUnlinkContext(ServerContext* ctx);
void glUnbindContext(ServerContext* ctx);
ServerDrawable* glAllocDrawable();
void glFreeDrawable(ServerDrawable* drawable);
// The drawables of an engine device follow its device record as it is made again
// (null: it goes): device, the screen surface their buffers are bound to.
void glDrawablesFollowDevice(HDEV hdev, PDEV* ppdev, SURFOBJ* screen);
// Every window's buffers take the visual of its format and layer in the table in
// force (null when it has none).
void glRepointWindowVisuals();
// Every window's accumulation buffer goes; validation makes it again on the block in
// force. Before the block is replaced.
void glDropWindowAccumBuffers();
// Every context's visual is its format record's in the table in force, or null.
void glRepointContextVisuals();
const VisualConfig* glVisualOfRecord(const PixelFormatRecord* record);
void glWindowCallback(WNDOBJ* window, FLONG notice);
uint32_t glSubCommandInputBytes(uint32_t number);
uint32_t glSubCommandOutputBytes(uint32_t number);
ServerContext* glCreateContext(SURFOBJ* pso, int32_t pixelFormat, uint32_t layer);
int glDeleteContext(ServerContext* ctx);
int glReleaseContext(ServerContext* ctx);
int glShareLists(ServerContext* owner, ServerContext* taker);
int glCopyContext(ServerContext* source, ServerContext* destination, uint32_t mask);
int glCheckContextTag(ServerContext* ctx);
int glFinishContext(ServerContext* ctx);
BOOL glContextObjCallback(DRIVEROBJ* pdo);
uint32_t glLiveContexts();
// Deletes every context (server stop).
void glDeleteAllContexts();

// Defaults and attribute groups.
int glInitContextState(ServerContext* ctx);
void glSetDefaultAttributes(ServerContext* ctx);
int glFreeAttribGroups(AttribGroupSet* set, uint32_t mask);
int glInitMatrixStacks(MatrixState* m);
void glFreeContextState(ServerContext* ctx);
void glValidateLightTransform(ServerContext* ctx);
void glValidateClipTransform(ServerContext* ctx);
int glCopyAttribState(ServerContext* source, ServerContext* destination, uint32_t mask);
int glInitAttribGroups(ServerContext* ctx);
void glFreeAttribChain(ServerContext* ctx);

// ---- Request execution --------------------------------------------------------------------
int glExecRender(ServerContext* ctx, const uint8_t* commands, uint32_t length);
int glRenderEscape(ServerContext* ctx);
int glRenderLargeEscape(ServerContext* ctx);
int glSingleEscape(ServerContext* ctx);
// Brings the client half named by the context into its copy and checks it; 0 or the
// error word.
uint32_t glTakeHalf(ServerContext* ctx, bool* writable);
int glSendReply(ServerContext* ctx, const glproto::GLReply* reply, uint32_t replyBytes, const void* data,
                uint32_t dataBytes);
int glCompileRenderOp(ServerContext* ctx, const uint8_t* command, uint32_t bodyBytes);
int glCompileLargeOp(ServerContext* ctx);
// Appends one record to the list being compiled; 0, or 11 with GL_OUT_OF_MEMORY.
int glAppendListRecord(ServerContext* ctx, const uint8_t* record, uint32_t bytes);
// Runs one command of a compile-and-execute list as it runs outside a list.
void glExecuteCompiled(ServerContext* ctx, RenderHandler* vector, uint32_t opcode, const uint8_t* command,
                       uint32_t bodyBytes);
int glExecFlush(ServerContext* ctx, const uint8_t* request, uint32_t argBytes);
int glExecFinish(ServerContext* ctx, const uint8_t* request, uint32_t argBytes);
int glExecRenderMode(ServerContext* ctx, const uint8_t* request, uint32_t argBytes);
int glExecFeedbackBuffer(ServerContext* ctx, const uint8_t* request, uint32_t argBytes);
int glExecSelectBuffer(ServerContext* ctx, const uint8_t* request, uint32_t argBytes);
int glSelectHitCallback(void* ctx, const uint32_t* names, int32_t nameCount, float zMin, float zMax);

// Packet buffers (glpacket.h).
int glFlushPacket(ServerContext* ctx);
int glRetirePackets(ServerContext* ctx);
int glCompilePacket(ServerContext* ctx);
// One command through the context's current vector (the in-Begin fast path included).
int glDispatchCommand(ServerContext* ctx, const uint8_t* command, uint32_t bodyBytes);

// ---- Display lists --------------------------------------------------------------------------
int glExecNewList(ServerContext* ctx, const uint8_t* request, uint32_t argBytes);
int glExecEndList(ServerContext* ctx, const uint8_t* request, uint32_t argBytes);
int glExecDeleteLists(ServerContext* ctx, const uint8_t* request, uint32_t argBytes);
int glExecGenLists(ServerContext* ctx, const uint8_t* request, uint32_t argBytes);
int glExecIsList(ServerContext* ctx, const uint8_t* request, uint32_t argBytes);
int glExecCallList(ServerContext* ctx, const uint8_t* command, uint32_t bodyBytes);
int glExecCallLists(ServerContext* ctx, const uint8_t* command, uint32_t bodyBytes);
int glExecListBase(ServerContext* ctx, const uint8_t* command, uint32_t bodyBytes);
int glCompileBegin(ServerContext* ctx, const uint8_t* command, uint32_t bodyBytes);
int glCompileEnd(ServerContext* ctx, const uint8_t* command, uint32_t bodyBytes);
void glCallListExec(ServerContext* ctx, uint32_t name);
DisplayListSpace* glListSpace(ServerContext* ctx);  // made on first use; null on failure
uint32_t glAllocListNames(ServerContext* ctx, int64_t n);
int glMarkListName(ServerContext* ctx, uint32_t name);
uint32_t glIsListName(ServerContext* ctx, uint32_t name);
void glDeleteListRange(ServerContext* ctx, uint32_t first, int64_t n);
void glDeleteList(ServerContext* ctx, uint32_t name);
DisplayList* glFindList(DisplayListSpace* space, uint32_t name);
void glFreeList(ServerContext* ctx, DisplayList* list);
void glFreeListSpace(ServerContext* ctx, DisplayListSpace* space);
// Appends a packet buffer to the list being compiled and records it; 0 or the error
// result (the buffer is then not the list's).
int glRecordPacket(ServerContext* ctx, PacketBuffer* buffer);
// Drops a compile left open (set context, deletion): the list, its large record.
void glDropOpenList(ServerContext* ctx);

// ---- Escapes --------------------------------------------------------------------------------
ULONG glCommandEscape(SURFOBJ* pso, ULONG cjIn, PVOID pvIn, ULONG cjOut, PVOID pvOut);
ULONG glGetInfoEscape(SURFOBJ* pso, ULONG cjIn, PVOID pvIn, ULONG cjOut, PVOID pvOut);

// ---- Pixel formats ----------------------------------------------------------------------------
LONG __glDrvDescribePixelFormat(DHPDEV dhpdev, LONG format, ULONG bytes, void* descriptor);
void glSetFormatCount(int32_t count);
int __glDrvDescribeLayerPlane(int32_t format, int32_t layer, uint32_t bytes, void* out);
BOOL glDrvSetPixelFormat(SURFOBJ* pso, LONG format, HANDLE hwnd);
BOOL glDrvSwapBuffers(SURFOBJ* pso, void* pwo);
int __wglSwapBuffers(SURFOBJ* pso, WNDOBJ* window, uint32_t planes);
int glSetLayerPaletteEntries(WNDOBJ* window, int32_t layer, int32_t first, int32_t count, const uint32_t* entries);
int glGetLayerPaletteEntries(WNDOBJ* window, int32_t layer, int32_t first, int32_t count, uint32_t* out);
int glRealizeLayerPalette(WNDOBJ* window, int32_t layer, int32_t realize);

// ---- Drawable buffers -----------------------------------------------------------------------
struct SurfaceBinding {
  const ScreenDescriptor* descriptor;
  SURFOBJ* screen;
  SURFOBJ* backBuffer;
  WNDOBJ* window;
};

enum DrawSlot { SLOT_FRONT_LEFT, SLOT_BACK_LEFT, SLOT_FRONT_RIGHT, SLOT_BACK_RIGHT, SLOT_ALPHA_FL, SLOT_ALPHA_BL,
                  SLOT_ALPHA_FR, SLOT_ALPHA_BR, SLOT_DEPTH, SLOT_STENCIL, SLOT_ACCUM, SLOT_COUNT };
// The buffer bits of each slot, in slot order.
inline constexpr uint32_t kSlotBits[SLOT_COUNT] = {0x1, 0x4, 0x2, 0x8, 0x10000, 0x40000, 0x20000, 0x80000,
                                                    0x900, 0x200, 0x400};

struct GLRegion;
constexpr uint32_t kMaxClipRects = 200;
struct DrawableBuffers {
  uint32_t config[6];
  SurfaceBinding* binding;
  const VisualConfig* visual;
  uint32_t clipSerial;
  GLRegion* ownRegion;
  uint32_t clipCount;
  uint32_t clipCapacity;
  uint32_t* clipArray;     // packed rectangles, two words each
  uint32_t spare;
  GLBuffer* slots[SLOT_COUNT];
  uint32_t overlayInUse;
  DrawableBuffers* nextInList;  // the drawable-rectangle list
};

// The operations on a window's buffers, reached through the screen descriptor.
struct BufferProcs {
  GLBuffer* (*createBuffer)(DrawableBuffers* set, SURFOBJ* pso, const RECTL& rect, uint32_t kind);
  void (*destroyBuffer)(void*, GLBuffer* buffer);
  DrawableBuffers* (*createSet)(SURFOBJ* pso, WNDOBJ* window, const uint32_t* config, const VisualConfig* visual);
  int (*destroySet)(void*, DrawableBuffers* set);
  int (*setRegion)(DrawableBuffers* set, GLRegion* region);
  int (*initConfig)(uint32_t* config);
  int (*ancillary)(DrawableBuffers* set, uint32_t bits);
  int (*validate)(DrawableBuffers* set, uint32_t bits, uint32_t, uint32_t, uint32_t* out);
  int (*lock)(void*);
  int (*unlock)(void*);
  int (*swap)(DrawableBuffers* set);
  void (*clientDelta)(WNDOBJ* window);
  void (*surfaceDelta)(void*, WNDOBJ* window);
};
extern const BufferProcs kBufferProcs;
GLBuffer* glCreateBuffer(DrawableBuffers* set, SURFOBJ* pso, const RECTL& rect, uint32_t kind);
void glDestroyBuffer(void*, GLBuffer* buffer);
int glInitBufferConfig(uint32_t* config);
void glUpdateBufferOrigins(DrawableBuffers* set, uint32_t bits);
void glClampClipToScreen(DrawableBuffers* set);
void glClientDelta(WNDOBJ* window);
void glReleaseAccumOf(DrawableBuffers* set);
void glDropAccumBuffer(DrawableBuffers* set);

// The drawable-rectangle list and the overlay plane.
GLBuffer* _DGetActiveBuffer(DrawableBuffers* set);
int32_t _DFindBufferList(DrawableBuffers* set);
void _DAddToBufferList(DrawableBuffers* set);
void _DRemoveFromBufferList(DrawableBuffers* set);
void _DUpdateBufferList(DrawableBuffers* set);
void _DCheckBufferOverlap(DrawableBuffers* set, int force);
int _DAnyBufferFlagged();
void glMarkBuffersChanged(DrawableBuffers* set);
void glFillOverlayRect(WNDOBJ* wo);
void glRebindBufferSurfaces(PDEV* ppdev);
int glSwapOverlay(DrawableBuffers* set);
struct OverlayGlobals {
  uint32_t active;
  SURFOBJ* screen;
};
extern OverlayGlobals gOverlay;
inline bool screenDeviceEnabled() { return gGl.screen && gGl.screen->pdev; }

DrawableBuffers* glCreateDrawableBuffers(SURFOBJ* pso, WNDOBJ* window, const uint32_t* config,
                                         const VisualConfig* visual);
int glDestroyDrawableBuffers(void*, DrawableBuffers* set);
int glCreateAncillaryBuffers(DrawableBuffers* set, uint32_t bits);
int glSwapDrawable(DrawableBuffers* set);
int glBuildClipList(DrawableBuffers* set);
void glBindDrawableVisual(DrawableBuffers* set, SURFOBJ* pso, const VisualConfig* visual);

// Pixel transfers of the core (glpixbuf.cpp). _DGetImage reads width x height pixels at
// (x, y) of the buffer's surface, the plane the bits name, into destination at the
// surface's pixel size once the board has drawn everything queued; pixels off the
// screen read 0. The scratch buffers describe the device's internal bitmaps 0 and 1.
void _DGetImage(GLBuffer* buffer, uint32_t bits, int32_t x, int32_t y, int32_t width, int32_t height,
                void* destination);
// _DPutImage writes such pixels at (x, y) within the window's GL clip list, both
// surfaces (back first) when the bits name front and back. _DCopyBuffer copies the
// rectangle at (x, y) from (sourceX, sourceY) between the front (bits 0x3) and back
// (0xc) surfaces within the GL clip list. _DGetStagingArea: the device's staging area.
void _DPutImage(GLBuffer* buffer, uint32_t bits, int32_t x, int32_t y, int32_t width, int32_t height,
                const void* source);
void _DCopyBuffer(GLBuffer* buffer, uint32_t from, uint32_t to, int32_t x, int32_t y, int32_t width,
                  int32_t height, int32_t sourceX, int32_t sourceY);
void* _DGetStagingArea(GLBuffer* buffer);
// _DPutImageDirect writes rows already in half (half & 1) of the staging area, 4 bytes
// a pixel, at (x, y) within the GL clip list: rows width x 4 bytes apart with repeat 1,
// else the half's first row for all rows x repeat rows.
void _DPutImageDirect(GLBuffer* buffer, uint32_t bits, int32_t x, int32_t y, int32_t width, int32_t rows,
                      int32_t repeat, uint32_t half);
// _DPutBitmap reads the stencil plane from point on into bitmap, one bit a pixel
// (bit 7 of a byte the leftmost), 1 where the plane holds 0: rows of right - left
// pixels from bit (left mod 32) of their first word, padded to whole 32-bit words
// (4 x ceil(((left mod 32) + right - left) / 32) bytes a row). Bits of pixels off the
// screen are 0.
void _DPutBitmap(GLBuffer* buffer, const int32_t* rectangle, const int32_t* point, void* bitmap);
GLBuffer* _DGetBufferSurface(GLBuffer* buffer);
void _DFreeBufferSurface(GLBuffer** buffer);
GLBuffer* _DGetScratchBuffer(GLBuffer* buffer);
void _DFreeScratchBuffer(GLBuffer** buffer);
