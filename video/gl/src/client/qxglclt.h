// The client driver's records and the operations its files share: per-thread and
// per-context state, the request transport and the encoders' common steps.
#pragma once
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <cstring>

#include "glproto/glapi.h"
#include "glproto/glcmd.h"
#include "glproto/glring.h"
#include "opengl32/clientdriver.h"
#include "ring.h"

namespace qxglclt {

using namespace glproto;

// GL values the client itself needs (GL 1.0).
constexpr uint32_t kGlRender = 0x1C00;
constexpr uint32_t kGlFeedback = 0x1C01;
constexpr uint32_t kGlSelect = 0x1C02;
constexpr uint32_t kGlFill = 0x1B02;
constexpr uint32_t kGlSmooth = 0x1D01;
constexpr uint32_t kGlPolygon = 0x0009;
constexpr uint32_t kGlInvalidEnum = 0x0500;
constexpr uint32_t kGlInvalidValue = 0x0501;
constexpr uint32_t kGlInvalidOperation = 0x0502;
constexpr uint32_t kGlOutOfMemory = 0x0505;

// Half size of every thread's request buffer.
constexpr uint32_t kRequestHalf = kHalfBytes;

struct ContextRecord;

// The worker that sends a thread's filled halves.
struct RenderThread {
  DWORD threadId = 0;
  HANDLE thread = nullptr;
  GLCommand command{};
  HDC dc = nullptr;
  std::atomic<uint32_t> idle{0};
  std::atomic<uint32_t> pending{0};
  std::atomic<uint32_t> run{1};
  uint32_t toggle = 0;
  uint32_t distance = 0;
};

struct RequestBuffer {
  uint32_t total = 0;
  uint8_t* block = nullptr;
};

// Begin/End state of a thread.
struct StripBatch {
  int32_t pendingEnd = 0;
  int32_t listing = 0;
  int32_t beginNotSent = 0;
  uint32_t sentMode = 0;  // the mode the collected pairs' Begin went out with
  uint32_t mode = 0;
  int32_t vertexCount = 0;
  int32_t pairsMerged = 0;
  int32_t firstVertexPending = 0;
  VertexValues entries[6];  // collected vertices; entry n holds what follows vertex n - 1
};

struct ThreadRecord {
  RequestBuffer* buffer = nullptr;
  uint8_t* half = nullptr;           // the half encoders write into
  ContextRecord* context = nullptr;  // current context
  HDC boundDc = nullptr;             // DC of the last set context
  HDC ownDc = nullptr;               // "display" DC of the thread
  RenderThread* worker = nullptr;
  StripBatch* batch = nullptr;
};

struct ContextRecord {
  uint32_t serverContext = 0;
  uint32_t renderMode = kGlRender;
  float* feedbackBuffer = nullptr;
  uint32_t* selectBuffer = nullptr;
  int32_t feedbackSize = 0, selectSize = 0;  // values the buffers hold
  uint8_t packSwapBytes = 0, packLsbFirst = 0;
  int32_t packRowLength = 0, packSkipRows = 0, packSkipPixels = 0;
  int32_t packAlignment = 4;
  uint8_t unpackSwapBytes = 0, unpackLsbFirst = 0;
  int32_t unpackRowLength = 0, unpackSkipRows = 0, unpackSkipPixels = 0;
  int32_t unpackAlignment = 4;
  uint32_t clientError = 0;
  const char* strings[4] = {};  // GL_VENDOR, GL_RENDERER, GL_VERSION, GL_EXTENSIONS: the library's copies
  uint32_t largestInline = 0;
  void* ring = nullptr;  // the vertex ring; null: render commands only
  uint32_t ringSetUp = 0;
  uint32_t compilingList = 0;
  uint32_t ringPrimitiveOpen = 0;
  RingState vtl;
  uint32_t insidePrimitive = 0;  // between a glBegin the server takes and its glEnd
  uint32_t pushedAttribBits = 0;
  uint8_t mirror = 0x06;
  uint32_t frontPolygonMode = kGlFill, backPolygonMode = kGlFill;
  uint32_t drawBuffer = 0;
  uint32_t shadeModel = kGlSmooth;
  float clearColor[4] = {};
  float pointSize = 0;
};

// The procedure table handed back by DrvSetContext holds every slot.
static_assert(GLCLIENT_ENTRY_COUNT == kSlots);

// ---- Thread state ----
ThreadRecord* threadRecord();
BOOL initThreadRecord();
void freeThreadRecord();
void recordError(ContextRecord* ctx, uint32_t error);

// The client buffer the display driver mapped into this process at attach (null
// address without one), shared by every process under the named mutex.
struct ClientBuffer {
  uint8_t* address = nullptr;
  uint32_t size = 0;
  HANDLE mutex = nullptr;
};
ClientBuffer clientBuffer();

// ---- Transport ----
BOOL allocRequestBuffer(HDC dc, uint32_t halfBytes);
void freeRequestBuffer(ThreadRecord* t);
RenderThread* syncRenderThread(ThreadRecord* t);
void stopRenderThread(ThreadRecord* t);
// Hands the half over; where the caller's command goes.
uint8_t* swapRequestBuffer(ThreadRecord* t, uint32_t offset);
int flushRequestBuffer(ThreadRecord* t);
// Both return the escape result.
int sendSingleRequest(ThreadRecord* t);
int sendLargeRequest(ThreadRecord* t);
void initPrimitiveBuffer(ContextRecord* ctx);
void freePrimitiveBuffer(ContextRecord* ctx);
// Escape on a DC with an OPENGL_CMD command.
int escapeCommand(HDC dc, const GLCommand& cmd, uint32_t inBytes, void* out = nullptr, uint32_t outBytes = 0);

inline GLHalfHeader& header(uint8_t* half) { return *reinterpret_cast<GLHalfHeader*>(half); }

// ---- Encoding ----
void endPendingPrimitive(ThreadRecord* t);
// Every known bit of the mirror cleared (pop, list call, context copy).
void forgetMirror(ContextRecord* c);
// Reserves bytes for one render command (steps 2, 3, 5 of every encoder); null
// when the thread has no half. The caller writes length, opcode and body there.
uint8_t* reserveRender(ThreadRecord* t, uint32_t bytes);
inline void putHeader(uint8_t* at, uint32_t bytes, uint16_t opcode) {
  uint16_t len = static_cast<uint16_t>(bytes);
  std::memcpy(at, &len, 2);
  std::memcpy(at + 2, &opcode, 2);
}

// ---- Singles ----
// Hands over the half, writes a single request and sends it; false when the thread
// has no half or the reply is not a sound one (nothing may then be read).
struct SingleCall {
  uint8_t opcode = 0;
  const uint32_t* args = nullptr;
  uint32_t argWords = 0;
  void* outOfLine = nullptr;
  uint32_t outOfLineBytes = 0;
};
struct SingleResult {
  bool ok = false;
  GLReply reply{};
  const uint8_t* data = nullptr;  // reply data (half or out of line)
  uint32_t dataBytes = 0;
};
SingleResult sendSingle(ThreadRecord* t, const SingleCall& call);
// The library's store of GL strings, from process attach to detach.
void initStringStore();
void stopStringStore();

extern const GLClientProcTable kProcTable;

}  // namespace qxglclt
