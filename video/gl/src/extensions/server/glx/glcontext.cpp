// Server contexts: the handle table, creation, deletion, release, list sharing and
// copying, and the check that opens every request.
#include <cstring>
#include <mutex>
#include <new>

#include "ddi/engproc.h"
#include "glserver.h"

namespace {

// Handles are (generation << 10) | slot; generation 0 is never used.
constexpr uint32_t kHandleSlotBits = 10;
// The mask kMaxContexts - 1 and the shift by kHandleSlotBits must split a handle at the same bit,
// which holds only while the table size is exactly 1 << 10.
static_assert(kMaxContexts == 1u << kHandleSlotBits);

// A slot keeps its generation after its context leaves, so the next tenant gets a different one
// and old handles stop matching.
struct ContextSlot {
  ServerContext* ctx;
  uint32_t generation;
};
ContextSlot gSlots[kMaxContexts];
uint32_t gLive = 0;
std::mutex gSlotLock;

// Read as rows, this maps x and y from [-1, 1] to [0, 1] as 0.5 * v + 0.5 and flips z: -1 becomes
// 1, and 1 becomes 0.
constexpr float kWindowMatrix[16] = {0.5f, 0, 0, 0.5f, 0, 0.5f, 0, 0.5f, 0, 0, -0.5f, 0.5f, 0, 0, 0, 1};

bool enter(ServerContext* ctx) {
  std::lock_guard<std::mutex> g(gSlotLock);
  for (uint32_t i = 0; i < kMaxContexts; ++i) {
    ContextSlot& s = gSlots[i];
    if (s.ctx) continue;
    // The generation has the upper 22 bits and wraps past 0 to 1, so a handle is never 0. The
    // first context in slot 5 gets generation 1 and handle 1 << 10 | 5 = 1029.
    s.generation = (s.generation + 1) & ((1u << (32 - kHandleSlotBits)) - 1);
    if (s.generation == 0) s.generation = 1;
    s.ctx = ctx;
    ctx->handle = s.generation << kHandleSlotBits | i;
    ++gLive;
    return true;
  }
  return false;
}

void leave(ServerContext* ctx) {
  std::lock_guard<std::mutex> g(gSlotLock);
  ContextSlot& s = gSlots[ctx->handle & (kMaxContexts - 1)];
  if (s.ctx == ctx) {
    s.ctx = nullptr;
    --gLive;
  }
}

void freeRecord(ServerContext* ctx) {
  ctx->~ServerContext();
  GLfree(ctx);
}

}  // namespace

// Answers null when the slot is empty, when the generation is stale, or when the calling process
// is not the one that created the context.
ServerContext* glContextFromHandle(uint64_t slot) {
  uint32_t handle = glproto::slotWord(slot);
  uint32_t generation = handle >> kHandleSlotBits;
  if (generation == 0) return nullptr;
  std::lock_guard<std::mutex> g(gSlotLock);
  const ContextSlot& s = gSlots[handle & (kMaxContexts - 1)];
  if (!s.ctx || s.generation != generation || s.ctx->owner != EngGetCurrentProcessId()) return nullptr;
  return s.ctx;
}

uint32_t glLiveContexts() {
  std::lock_guard<std::mutex> g(gSlotLock);
  return gLive;
}

ServerContext* glCreateContext(SURFOBJ* pso, int32_t pixelFormat, uint32_t layer) {
  if (layer > 1) layer = 1;
  const VisualConfig* visual = glGetVisualConfig(pixelFormat, layer);
  if (!visual || !gGl.screen || !gGl.screen->pdev) return nullptr;
  void* raw = GLalloc(sizeof(ServerContext));
  if (!raw) {
    glDebugPrint("Could not allocate memory for rendering context\n");
    return nullptr;
  }
  auto* ctx = new (raw) ServerContext{};
  // If the process ends without deleting the context, the engine runs glContextObjCallback with
  // this pointer.
  ctx->driverObject = EngCreateDriverObj(ctx, glContextObjCallback, pso ? pso->hdev : nullptr);
  if (!ctx->driverObject) {
    glDebugPrint("Could not allocate driver obejct for rendering context\n");
    freeRecord(ctx);
    return nullptr;
  }
  ctx->owner = EngGetCurrentProcessId();
  ctx->visual = visual;
  ctx->formatRecord = visual->record;
  ctx->firstValidation = 1;
  ctx->nctx = N_CreateContext();
  ctx->dirty = 0x74;
  ctx->renderMode = GL_RENDER;
  std::memcpy(ctx->windowMatrix, kWindowMatrix, sizeof kWindowMatrix);
  ctx->currentVector = ctx->savedVector = gDispatch.render;
  ctx->vertexVector = gDispatch.vertex;
  bool ok = ctx->nctx != nullptr;
  if (ok) {
    ctx->attribs = static_cast<AttribGroupSet*>(GLalloc(sizeof(AttribGroupSet)));
    if (ctx->attribs) *ctx->attribs = AttribGroupSet{};
    ok = ctx->attribs && glInitContextState(ctx) == 0 && glInitAttribGroups(ctx) == 0;
  }
  // The slot is taken last, so no handle leads to a half-built context and the failure path below
  // has no slot to give back.
  if (ok) ok = enter(ctx);
  if (!ok) {
    glFreeAttribChain(ctx);
    glFreeContextState(ctx);
    GLfree(ctx->attribs);
    if (ctx->nctx) N_DestroyContext(ctx->nctx);
    // The first FALSE keeps the engine from running the callback, since the context is torn down
    // by hand here.
    EngDeleteDriverObj(ctx->driverObject, FALSE, FALSE);
    freeRecord(ctx);
    return nullptr;
  }
  return ctx;
}

void glUnlinkContext(ServerContext* ctx);

// Leaves the driver object to the caller: glContextObjCallback returns TRUE to let the engine drop
// it, and glDeleteAllContexts deletes it beforehand.
int glDeleteContext(ServerContext* ctx) {
  if (ctx->currentMark && ctx->drawable && ctx->nctx) {
    N_MakeCurrent(ctx->nctx);
    glFinishContext(ctx);
  }
  if (ctx->nctx) {
    // Several of the calls below take no context argument, so this context has to be the current
    // one before they run.
    N_MakeCurrent(ctx->nctx);
    if (ctx->drawable) glUnlinkContext(ctx);
    N_ResetClipRects();
    _NDestroyContextNoOp();
    _NReleaseContextNoOp();
    N_UnbindAttrMap();
    N_DestroyContext(ctx->nctx);
    ctx->nctx = nullptr;
  }
  glFreeAttribChain(ctx);
  glFreeContextState(ctx);
  GLfree(ctx->attribs);
  ctx->attribs = nullptr;
  glDropOpenList(ctx);
  if (DisplayListSpace* space = ctx->lists) {
    // Shared lists are freed by whichever holder goes last: with two sharers the count runs 2, 1,
    // 0, and only the second deletion frees the space.
    if (--space->references == 0) glFreeListSpace(ctx, space);
    ctx->lists = nullptr;
  }
  GLfree(ctx->selectBuffer);
  GLfree(ctx->feedbackBuffer);
  glDiscardPackets(ctx);
  glFreeCapture(ctx->capture);
  ctx->capture = nullptr;
  leave(ctx);
  freeRecord(ctx);
  return 1;
}

BOOL glContextObjCallback(DRIVEROBJ* pdo) {
  auto* ctx = static_cast<ServerContext*>(pdo->pvObj);
  bool live = false;
  {
    // The pointer is only compared here and is followed only if a slot still holds it. The lock
    // ends with this block because glDeleteContext takes it again in leave, and std::mutex is not
    // recursive.
    std::lock_guard<std::mutex> g(gSlotLock);
    for (const ContextSlot& s : gSlots) live |= s.ctx == ctx;
  }
  if (live) glDeleteContext(ctx);
  return TRUE;
}

void glDeleteAllContexts() {
  for (uint32_t i = 0; i < kMaxContexts; ++i) {
    ServerContext* ctx;
    {
      std::lock_guard<std::mutex> g(gSlotLock);
      ctx = gSlots[i].ctx;
    }
    if (!ctx) continue;
    // Had the callback been asked for, it would delete the context before glDeleteContext below
    // gets to it.
    EngDeleteDriverObj(ctx->driverObject, FALSE, FALSE);
    glDeleteContext(ctx);
  }
}

void glReleaseAccumHolders() {
  for (const ContextSlot& s : gSlots) {
    ServerContext* ctx = s.ctx;
    if (!ctx || !ctx->nctx) continue;
    if (ctx->activeBuffers & 0x400) {
      N_MakeCurrent(ctx->nctx);
      N_ReleaseBuffers(0x400);
      ctx->activeBuffers &= ~0x400u;
    }
    ctx->dirty |= 0x1;
  }
}

void glRepointContextVisuals() {
  std::lock_guard<std::mutex> g(gSlotLock);
  for (const ContextSlot& s : gSlots) {
    ServerContext* ctx = s.ctx;
    if (!ctx) continue;
    const VisualConfig* v = glVisualOfRecord(ctx->formatRecord);
    // If glVisualOfRecord finds nothing, the null is stored and glCheckContextTag answers -1 until
    // a later call finds a visual again.
    if (v != ctx->visual) ctx->dirty |= 0x1 | 0x10;
    ctx->visual = v;
  }
}

int glReleaseContext(ServerContext* ctx) {
  N_MakeCurrent(ctx->nctx);
  if (ctx->currentMark) {
    glFinishContext(ctx);
    ctx->currentMark = nullptr;
  }
  return 1;
}

int glShareLists(ServerContext* owner, ServerContext* taker) {
  // A taker that already has a list space is refused, so its pointer is never overwritten while it
  // still counts as a reference.
  if (taker->lists) return 0;
  if (!owner->lists) {
    auto* space = static_cast<DisplayListSpace*>(GLalloc(sizeof(DisplayListSpace)));
    if (!space) return 0;
    *space = DisplayListSpace{};
    space->references = 1;
    owner->lists = space;
  }
  taker->lists = owner->lists;
  taker->lists->references += 1;
  return 1;
}

int glCopyContext(ServerContext* source, ServerContext* destination, uint32_t mask) {
  // Only the low 20 bits may be set, the range of GL_ALL_ATTRIB_BITS (0xFFFFF); a higher bit
  // refuses the whole copy.
  if (mask & 0xFFF00000u) return 0;
  if (!glCopyAttribState(source, destination, mask)) return 0;
  if (mask & 0x40) destination->dirty |= 0x40;
  if (mask & 0x1000) destination->dirty |= 0x20;
  return 1;
}

void glMakeCurrentValidate(ServerContext* ctx);

int glCheckContextTag(ServerContext* ctx) {
  // A context whose pixel format the screen in force lacks answers as an unbound one.
  if (!ctx->drawable || !ctx->visual) return -1;
  ctx->currentMark = ctx;
  glMakeCurrentValidate(ctx);
  return 0;
}
