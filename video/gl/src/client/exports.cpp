// DLL entry, per-thread records and the exports the system OpenGL library calls.
#include <new>

#include "qxglclt.h"

namespace qxglclt {
namespace {

// Set up at process attach and cleared at detach, and shared by all threads; what belongs to one
// thread hangs off tRecord instead.
struct ProcessState {
  bool attached = false;
  void* clientBuf = nullptr;
  uint32_t clientBufSize = 0;
  HANDLE clientBufMutex = nullptr;
};
ProcessState process;

// Static TLS: the record is one read away, and no per-thread block is allocated when
// the image is loaded into a running process.
__attribute__((tls_model("initial-exec"))) thread_local ThreadRecord* tRecord = nullptr;

constexpr int kMapClientBuf = -16;

// Sends the process id through a display escape and gets back the address and size of a buffer. On
// failure the address stays null and the size 0, which is what clientBuffer then reports.
BOOL mapClientBuf() {
  process.clientBuf = nullptr;
  process.clientBufSize = 0;
  HDC dc = CreateDCA("display", nullptr, nullptr, nullptr);
  BOOL ok = FALSE;
  if (dc) {
    DWORD pid = GetCurrentProcessId();
    ClientBufInfo info{};
    if (ExtEscape(dc, kMapClientBuf, sizeof pid, reinterpret_cast<LPCSTR>(&pid), sizeof info,
                  reinterpret_cast<LPSTR>(&info)) > 0) {
      process.clientBuf = info.address;
      process.clientBufSize = info.size;
      ok = TRUE;
    }
    DeleteDC(dc);
  }
  // Created whether or not the mapping worked. The name makes every process that creates it share
  // one mutex.
  process.clientBufMutex = CreateMutexA(nullptr, FALSE, "klvClientBufMutex");
  return ok;
}

void freeContextRecord(ContextRecord* ctx) {
  // The buffer hangs off the record, so it has to go first.
  freePrimitiveBuffer(ctx);
  LocalFree(ctx);
}

ContextRecord* allocContextRecord() {
  void* p = LocalAlloc(LPTR, sizeof(ContextRecord));
  // LPTR memory is zeroed, and placement new then applies the member initialisers. The record is
  // released with LocalFree, so no destructor runs.
  return p ? new (p) ContextRecord : nullptr;
}

// Ends the pending primitive and waits for the worker (every context change and
// most exports begin so).
void syncFirst() {
  ThreadRecord* t = tRecord;
  if (!t) return;
  endPendingPrimitive(t);
  syncRenderThread(t);
}

// Ends the pending primitive and hands over the half with the current context's
// words and DC, then waits for the worker: nothing queued outlives a context change.
void flushForContextChange() {
  ThreadRecord* t = tRecord;
  if (!t) return;
  endPendingPrimitive(t);
  // The half is sent under the context that is still current, so callers must run this before they
  // change t->context.
  if (t->half && t->context) flushRequestBuffer(t);
  syncRenderThread(t);
}

// Unused arguments stay zero. The length passed to escapeCommand has to cover those in use:
// kCmdBytesWord4 goes with one, kCmdBytesWord5 with two and kCmdBytesWord6 with three.
GLCommand command(uint32_t sub, uint32_t flags, uint64_t a = 0, uint64_t b = 0, uint64_t c = 0) {
  GLCommand g{};
  g.subCommand = sub;
  g.flags = flags;
  g.arg[0] = a;
  g.arg[1] = b;
  g.arg[2] = c;
  return g;
}

HGLRC createContext(HDC hdc, uint32_t sub, uint32_t inBytes, uint32_t layer) {
  syncFirst();
  // The layer is always stored, but DrvCreateContext passes the length for two arguments and a
  // layer of 0, while DrvCreateLayerContext passes the longer one.
  GLCommand c = command(sub, 0, reinterpret_cast<uintptr_t>(hdc), uint32_t(GetPixelFormat(hdc)), layer);
  uint32_t handle = 0;
  if (escapeCommand(hdc, c, inBytes, &handle, sizeof handle) <= 0) return nullptr;
  ContextRecord* ctx = allocContextRecord();
  if (!ctx) return nullptr;  // the server's context goes with the process
  ctx->serverContext = handle;
  // The handle given to the application is the address of the record; the other exports cast it
  // back and take the server's own handle from serverContext.
  return reinterpret_cast<HGLRC>(ctx);
}

}  // namespace

ThreadRecord* threadRecord() { return tRecord; }

ClientBuffer clientBuffer() {
  return {static_cast<uint8_t*>(process.clientBuf), process.clientBufSize, process.clientBufMutex};
}

void recordError(ContextRecord* ctx, uint32_t error) {
  // The first error sticks, as GL requires: later ones are ignored until clientError is zero
  // again.
  if (ctx && ctx->clientError == 0) ctx->clientError = error;
}

BOOL initThreadRecord() {
  void* p = LocalAlloc(LPTR, sizeof(ThreadRecord));
  if (!p) return FALSE;
  auto* t = new (p) ThreadRecord;
  t->ownDc = CreateDCA("display", nullptr, nullptr, nullptr);
  // The batch is allocated only when the DC exists, so a null b covers both failures and the
  // branch below undoes whichever step succeeded.
  void* b = t->ownDc ? LocalAlloc(LPTR, sizeof(StripBatch)) : nullptr;
  if (!b) {
    if (t->ownDc) DeleteDC(t->ownDc);
    LocalFree(p);
    return FALSE;
  }
  t->batch = new (b) StripBatch;
  // Published last, so a failed setup leaves tRecord null and DrvSetContext can try again.
  tRecord = t;
  return TRUE;
}

void freeThreadRecord() {
  ThreadRecord* t = tRecord;
  if (!t) return;
  // The worker is stopped before the batch, DC and request buffer go away. The context record is
  // only detached, since it belongs to its handle and is freed by DrvDeleteContext.
  stopRenderThread(t);
  t->context = nullptr;
  if (t->batch) LocalFree(t->batch);
  t->batch = nullptr;
  if (t->ownDc) DeleteDC(t->ownDc);
  t->ownDc = nullptr;
  if (t->buffer) freeRequestBuffer(t);
  LocalFree(t);
  tRecord = nullptr;
}

}  // namespace qxglclt

using namespace qxglclt;

#define QX_EXPORT extern "C" __attribute__((visibility("default")))

QX_EXPORT BOOL DllMain(HINSTANCE, DWORD reason, LPVOID) {
  switch (reason) {
    case DLL_PROCESS_ATTACH:
      process.attached = true;
      initStringStore();
      // The result is ignored: the library still loads without the client buffer, and only a
      // failed thread record refuses the attach.
      mapClientBuf();
      return initThreadRecord();
    case DLL_THREAD_ATTACH:
      if (!process.attached) return FALSE;
      return initThreadRecord();
    case DLL_THREAD_DETACH:
      freeThreadRecord();
      return TRUE;
    case DLL_PROCESS_DETACH:
      if (process.clientBufMutex) CloseHandle(process.clientBufMutex);
      process.clientBufMutex = nullptr;
      freeThreadRecord();
      stopStringStore();
      process.attached = false;
      return TRUE;
  }
  return FALSE;
}

QX_EXPORT BOOL GLCltDllInitialize(HINSTANCE module, DWORD reason, LPVOID reserved) {
  return DllMain(module, reason, reserved);
}

QX_EXPORT BOOL DrvValidateVersion(ULONG version) { return version == 2; }

QX_EXPORT HGLRC DrvCreateContext(HDC hdc) { return createContext(hdc, GLCMD_CREATE_CONTEXT, kCmdBytesWord5, 0); }

QX_EXPORT HGLRC DrvCreateLayerContext(HDC hdc, int layer) {
  return createContext(hdc, GLCMD_CREATE_LAYER_CONTEXT, kCmdBytesWord6, uint32_t(layer));
}

// The result of the server (result > 0); a refused delete keeps the records.
QX_EXPORT BOOL DrvDeleteContext(HGLRC handle) {
  auto* ctx = reinterpret_cast<ContextRecord*>(handle);
  if (!ctx) return FALSE;
  ThreadRecord* t = tRecord;
  // If the context is current, its queued commands must reach the server before it is deleted; for
  // another context it is enough to end the primitive and wait.
  if (t && t->context == ctx) flushForContextChange();
  else syncFirst();
  if (t) {
    GLCommand c = command(GLCMD_DELETE_CONTEXT, 0, ctx->serverContext);
    if (escapeCommand(t->ownDc, c, kCmdBytesWord4) <= 0) return FALSE;
    // Cleared before the record is freed, or the thread would keep a dangling pointer.
    if (t->context == ctx) t->context = nullptr;
  }
  freeContextRecord(ctx);
  return TRUE;
}

QX_EXPORT const GLClientProcTable* DrvSetContext(HDC hdc, HGLRC handle, void*) {
  auto* ctx = reinterpret_cast<ContextRecord*>(handle);
  // Threads that were already running when the library was loaded got no attach call, so their
  // record is made here on first use.
  if (!tRecord && !initThreadRecord()) return nullptr;
  ThreadRecord* t = tRecord;
  if (!ctx) return nullptr;
  // The request buffer is made at the first set and kept by the thread when contexts change or are
  // released.
  if (!t->buffer && !allocRequestBuffer(hdc, kRequestHalf)) return nullptr;
  // Runs while t->context is still the old one, so that queued commands are sent for the context
  // they were issued in.
  flushForContextChange();
  GLCommand c = command(GLCMD_SET_CONTEXT, GLCMD_FLAG_WNDOBJ | GLCMD_FLAG_XLATEOBJ, ctx->serverContext,
                        reinterpret_cast<uintptr_t>(hdc));
  // A refused set keeps the old bound DC and context.
  if (escapeCommand(hdc, c, kCmdBytesWord5) <= 0) return nullptr;
  t->boundDc = hdc;
  t->context = ctx;
  GLHalfHeader& h = header(t->half);
  // The room between the start of the data and the limit of a half bounds what can be sent inline.
  // It is taken anew at each set, because the buffer belongs to the thread and not to the context.
  ctx->largestInline = h.limit - h.dataStart;
  return &kProcTable;
}

QX_EXPORT BOOL DrvReleaseContext(HGLRC handle) {
  auto* ctx = reinterpret_cast<ContextRecord*>(handle);
  ThreadRecord* t = tRecord;
  if (!ctx || !t) return FALSE;
  flushForContextChange();
  GLCommand c = command(GLCMD_RELEASE_CONTEXT, 0, ctx->serverContext);
  if (escapeCommand(t->ownDc, c, kCmdBytesWord4) <= 0) return FALSE;
  // A context that is not current on this thread can be released without disturbing the one that
  // is.
  if (t->context == ctx) t->context = nullptr;
  return TRUE;
}

QX_EXPORT BOOL DrvShareLists(HGLRC a, HGLRC b) {
  ThreadRecord* t = tRecord;
  if (!a || !b || !t) return FALSE;
  syncFirst();
  GLCommand c = command(GLCMD_SHARE_LISTS, 0, reinterpret_cast<ContextRecord*>(a)->serverContext,
                        reinterpret_cast<ContextRecord*>(b)->serverContext);
  return escapeCommand(t->ownDc, c, kCmdBytesWord5) > 0;
}

QX_EXPORT BOOL DrvCopyContext(HGLRC source, HGLRC destination, UINT mask) {
  ThreadRecord* t = tRecord;
  if (!source || !destination || !t) return FALSE;
  // Queued commands may still change the source, so they are sent before the server copies its
  // state.
  flushForContextChange();
  auto* dst = reinterpret_cast<ContextRecord*>(destination);
  GLCommand c = command(GLCMD_COPY_CONTEXT, 0, reinterpret_cast<ContextRecord*>(source)->serverContext,
                        dst->serverContext, mask);
  int r = escapeCommand(t->ownDc, c, kCmdBytesWord6);
  // Done even when the copy failed: forgetting costs at most a redundant command, while a stale
  // mirror would drop needed ones.
  forgetMirror(dst);
  return r > 0;
}

QX_EXPORT BOOL DrvDescribeLayerPlane(HDC hdc, int, int layer, UINT bytes, LAYERPLANEDESCRIPTOR* lpd) {
  if (ThreadRecord* t = tRecord) syncRenderThread(t);
  GLCommand c = command(GLCMD_DESCRIBE_LAYER_PLANE, 0, uint32_t(GetPixelFormat(hdc)), uint32_t(layer), bytes);
  uint8_t out[48] = {};
  if (escapeCommand(hdc, c, kCmdBytesWord6, out, sizeof out) <= 0) return FALSE;
  // The descriptor starts after 16 bytes of the reply and is at most 32 long: a request for 20
  // bytes copies 20 and one for 40 copies 32. A null lpd still returns TRUE.
  if (lpd) std::memcpy(lpd, out + 16, bytes < 32 ? bytes : 32);
  return TRUE;
}

QX_EXPORT int DrvGetLayerPaletteEntries(HDC hdc, int layer, int first, int count, COLORREF* colours) {
  if (ThreadRecord* t = tRecord) syncRenderThread(t);
  GLCommand c = command(GLCMD_GET_LAYER_PALETTE, GLCMD_FLAG_WNDOBJ, uint32_t(layer), uint32_t(first), uint32_t(count));
  // Four leading words, 16 bytes, come before the colours in the reply, which is why they are read
  // from out + 4.
  uint32_t out[16 / 4 + kPaletteEntries] = {};
  int n = escapeCommand(hdc, c, kCmdBytesWord6, out, sizeof out);
  if (n <= 0) return 0;
  if (n > int(kPaletteEntries)) n = int(kPaletteEntries);
  if (colours) std::memcpy(colours, out + 4, size_t(n) * 4);
  return n;
}

QX_EXPORT int DrvSetLayerPaletteEntries(HDC hdc, int layer, int first, int count, const COLORREF* colours) {
  if (ThreadRecord* t = tRecord) syncRenderThread(t);
  // Bounds the copy into the palette of the command. A count of zero is accepted even with null
  // colours and still goes to the server.
  if (count < 0 || count > int(kPaletteEntries) || (count > 0 && !colours)) return 0;
  GLCommand c = command(GLCMD_SET_LAYER_PALETTE, GLCMD_FLAG_WNDOBJ, uint32_t(layer), uint32_t(first), uint32_t(count));
  if (count > 0) std::memcpy(c.palette, colours, size_t(count) * 4);
  return escapeCommand(hdc, c, kCmdBytesPalette);
}

QX_EXPORT BOOL DrvRealizeLayerPalette(HDC hdc, int layer, BOOL realize) {
  GLCommand c = command(GLCMD_REALIZE_LAYER_PALETTE, GLCMD_FLAG_WNDOBJ, uint32_t(layer), uint32_t(realize));
  return escapeCommand(hdc, c, kCmdBytesWord5) > 0;
}

QX_EXPORT BOOL DrvSwapLayerBuffers(HDC hdc, UINT planes) {
  GLCommand c = command(GLCMD_SWAP_LAYER_BUFFERS, GLCMD_FLAG_WNDOBJ, planes);
  return escapeCommand(hdc, c, kCmdBytesWord4) > 0;
}
