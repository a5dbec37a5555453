// The request buffer, its two halves and the worker thread that sends them.
//
// Hand-off protocol: the application thread owns the current half; the worker
// owns the other one from the hand-off until it sets idle again. The hand-off writes
// the command and idle 0 before pending 1 (release); the worker takes pending
// (acquire), clears it, sends and then sets idle 1 (release). The application waits
// for idle (acquire) before every hand-off and every synchronous escape, so it never
// touches a half the worker is sending.
#include <new>

#include "qxglclt.h"

namespace qxglclt {
namespace {

DWORD renderThreadMain(LPVOID parameter) {
  auto* w = static_cast<RenderThread*>(parameter);
  w->idle.store(1, std::memory_order_release);
  w->idle.notify_all();
  while (w->run.load(std::memory_order_acquire) == 1) {
    if (w->pending.load(std::memory_order_acquire) == 1) {
      w->pending.store(0, std::memory_order_relaxed);
      ExtEscape(w->dc, int(kOpenGLCmd), int(kCmdBytesWord6), reinterpret_cast<LPCSTR>(&w->command), 0, nullptr);
      w->idle.store(1, std::memory_order_release);
      w->idle.notify_all();
    } else {
      SuspendThread(GetCurrentThread());
    }
  }
  w->run.store(1, std::memory_order_release);
  return 0;
}

// Spins a little, then blocks until the worker is idle.
void waitIdle(RenderThread* w) {
  for (int i = 0; i < 64; ++i) {
    if (w->idle.load(std::memory_order_acquire) == 1) return;
    Sleep(0);
  }
  while (w->idle.load(std::memory_order_acquire) == 0) w->idle.wait(0, std::memory_order_acquire);
}

GLCommand requestCommand(ThreadRecord* t, uint32_t sub, uint8_t* half) {
  GLCommand c{};
  c.subCommand = sub;
  c.flags = GLCMD_FLAG_WNDOBJ | GLCMD_FLAG_XLATEOBJ;
  ContextRecord* ctx = t->context;
  c.arg[0] = ctx ? ctx->serverContext : 0;
  c.arg[1] = reinterpret_cast<uintptr_t>(half);
  c.arg[2] = ctx ? reinterpret_cast<uintptr_t>(ctx->ring) : 0;
  return c;
}

void zeroWord(uint8_t* half, uint32_t offset) { std::memset(half + offset, 0, 4); }

}  // namespace

int escapeCommand(HDC dc, const GLCommand& cmd, uint32_t inBytes, void* out, uint32_t outBytes) {
  return ExtEscape(dc, int(kOpenGLCmd), int(inBytes), reinterpret_cast<LPCSTR>(&cmd), int(outBytes),
                   static_cast<LPSTR>(out));
}

BOOL allocRequestBuffer(HDC, uint32_t S) {
  ThreadRecord* t = threadRecord();
  void* d = LocalAlloc(LPTR, sizeof(RequestBuffer));
  if (!d) return FALSE;
  auto* rb = new (d) RequestBuffer;
  rb->total = 2 * S + kHalfHeaderBytes;
  rb->block = static_cast<uint8_t*>(LocalAlloc(LMEM_FIXED, rb->total));
  if (!rb->block) {
    LocalFree(d);
    return FALSE;
  }
  GLHalfHeader& h = header(rb->block);
  h.limit = S - 8;
  h.dataStart = kHalfHeaderBytes;
  h.writeOffset = kHalfHeaderBytes;
  t->buffer = rb;
  t->half = rb->block;
  return TRUE;
}

void freeRequestBuffer(ThreadRecord* t) {
  if (!t->buffer) return;
  LocalFree(t->buffer->block);
  LocalFree(t->buffer);
  t->buffer = nullptr;
  t->half = nullptr;
}

RenderThread* syncRenderThread(ThreadRecord* t) {
  if (!t) return nullptr;
  if (!t->worker) {
    if (!t->buffer) return nullptr;
    void* p = LocalAlloc(LPTR, sizeof(RenderThread));
    if (!p) return nullptr;
    auto* w = new (p) RenderThread;
    w->distance = ((t->buffer->total - kHalfHeaderBytes) / 2) + kHalfHeaderBytes;
    w->toggle = w->distance;
    w->thread = CreateThread(nullptr, 0, renderThreadMain, w, 0, &w->threadId);
    if (!w->thread) {
      w->~RenderThread();
      LocalFree(p);
      return nullptr;
    }
    t->worker = w;
  }
  waitIdle(t->worker);
  return t->worker;
}

void stopRenderThread(ThreadRecord* t) {
  RenderThread* w = t->worker;
  if (!w) return;
  DWORD code = 0;
  if (GetExitCodeThread(w->thread, &code) && code == STILL_ACTIVE) {
    waitIdle(w);
    w->run.store(0, std::memory_order_release);
    while (w->run.load(std::memory_order_acquire) == 0) {
      ResumeThread(w->thread);
      Sleep(0);
    }
    WaitForSingleObject(w->thread, INFINITE);
  }
  CloseHandle(w->thread);
  w->~RenderThread();
  LocalFree(w);
  t->worker = nullptr;
}

uint8_t* swapRequestBuffer(ThreadRecord* t, uint32_t offset) {
  uint8_t* half = t->half;
  GLHalfHeader& old = header(half);
  if (offset == old.dataStart) return half + old.dataStart;
  zeroWord(half, offset);
  uint32_t remaining = old.writeOffset - offset;
  old.writeOffset = offset;
  RenderThread* w = syncRenderThread(t);
  if (!w) {
    // No worker: send on the calling thread and go on in the same half.
    GLCommand c = requestCommand(t, GLCMD_RENDER_QUEUED, half);
    ExtEscape(t->boundDc, int(kOpenGLCmd), int(kCmdBytesWord6), reinterpret_cast<LPCSTR>(&c), 0, nullptr);
    old.writeOffset = old.dataStart + remaining;
    return half + old.dataStart;
  }
  w->toggle ^= w->distance;
  uint8_t* next = w->toggle == 0 ? half + w->distance : half - w->distance;
  std::memcpy(next, half, kHalfHeaderBytes);
  t->half = next;
  w->command = requestCommand(t, GLCMD_RENDER_QUEUED, half);
  w->dc = t->boundDc;
  w->idle.store(0, std::memory_order_relaxed);
  w->pending.store(1, std::memory_order_release);
  for (;;) {
    DWORD r = ResumeThread(w->thread);
    if (r <= 1 && w->pending.load(std::memory_order_acquire) == 0) break;
    Sleep(0);
  }
  GLHalfHeader& h = header(next);
  h.writeOffset = h.dataStart + remaining;
  return next + h.dataStart;
}

int flushRequestBuffer(ThreadRecord* t) {
  swapRequestBuffer(t, header(t->half).writeOffset);
  return 1;
}

namespace {
int sendSync(ThreadRecord* t, uint32_t sub) {
  GLHalfHeader& h = header(t->half);
  zeroWord(t->half, h.writeOffset);
  GLCommand c = requestCommand(t, sub, t->half);
  syncRenderThread(t);
  int r = ExtEscape(t->boundDc, int(kOpenGLCmd), int(kCmdBytesWord6), reinterpret_cast<LPCSTR>(&c), 0, nullptr);
  h.writeOffset = h.dataStart;
  return r;
}
}  // namespace

int sendSingleRequest(ThreadRecord* t) { return sendSync(t, GLCMD_SINGLE); }
int sendLargeRequest(ThreadRecord* t) { return sendSync(t, GLCMD_RENDER_LARGE); }

}  // namespace qxglclt
