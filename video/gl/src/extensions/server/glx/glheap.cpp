// GL heap, debug print, request names and GL error recording.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "ddi/engmem.h"
#include "glserver.h"

// Supplies the GL server's memory blocks, debug output, request names and error recording. Each
// block is preceded by a header with two marks and the requested size; allocation fills it in and
// hands out the address just after it, and freeing or resizing reads the marks back to tell kernel
// blocks from user blocks. Kernel blocks also share an atomic byte count, so what an allocation
// claims has to be given back in the same amount when it fails or is freed. Protocol names are
// formatted into static tables on the first lookup and only read from then on.
uint32_t gGlVerbose = 0;
// Read afresh by each claim, so a change affects later allocations only. If it drops below the
// bytes already live, kernel allocations fail until enough blocks are freed.
uint64_t gGlHeapLimit = kGlHeapLimit;

namespace {

bool gUserOutOfMemoryTold = false;
// Bytes of live kernel blocks, headers included.
std::atomic<uint64_t> gKernelBytes{0};

// Claims room for a kernel block under the limit.
bool claim(uint64_t bytes) {
  uint64_t live = gKernelBytes.load(std::memory_order_relaxed);
  // Testing the size against the limit first keeps the subtraction from wrapping. With a limit of
  // 100 and a request for 30, a live count of 70 passes and 71 is refused. A failed exchange
  // reloads the live count, so the test is repeated on the new value.
  do {
    if (bytes > gGlHeapLimit || live > gGlHeapLimit - bytes) return false;
  } while (!gKernelBytes.compare_exchange_weak(live, live + bytes, std::memory_order_relaxed));
  return true;
}

// Does plain pointer arithmetic with no null test; callers that read the result need a block with
// a header in front of it.
GLHeapHeader* headerOf(const void* block) {
  return reinterpret_cast<GLHeapHeader*>(const_cast<uint8_t*>(static_cast<const uint8_t*>(block)) -
                                         sizeof(GLHeapHeader));
}

// A size the heap takes: not negative, and with its header within 32 bits.
bool sizeFits(int64_t size) { return size >= 0 && uint64_t(size) <= 0xFFFFFFFFull - sizeof(GLHeapHeader); }

// The stored size leaves out the header, which is why GLfree adds it again when it lowers the
// count.
void* finish(void* raw, int64_t size, uint32_t m0, uint32_t m2) {
  auto* h = static_cast<GLHeapHeader*>(raw);
  *h = GLHeapHeader{m0, static_cast<uint32_t>(size), m2, 0};
  return h + 1;
}

void vprint(const char* format, va_list args) { EngDebugPrint("GL:", format, args); }

}  // namespace

void* GLalloc(int64_t size) {
  // A negative size wraps to a huge value here, but the sizeFits test comes first on the next line
  // and keeps it from reaching claim.
  uint64_t bytes = uint64_t(size) + sizeof(GLHeapHeader);
  bool room = sizeFits(size) && claim(bytes);
  void* raw = room ? EngAllocMem(0, static_cast<ULONG>(bytes), GL_POOL_TAG) : nullptr;
  // Returns the claim only when one was made; without room nothing was added to the count.
  if (room && !raw) gKernelBytes.fetch_sub(bytes, std::memory_order_relaxed);
  if (!raw) {
    glDebugPrint("GLalloc: out of memory!? %lld\n", static_cast<long long>(size));
    return nullptr;
  }
  return finish(raw, size, GL_HEAP_KERNEL0, GL_HEAP_KERNEL2);
}

void* GLallocu(int64_t size) {
  // User blocks are not counted against the heap limit; only the size test applies to them.
  void* raw = sizeFits(size) ? EngAllocUserMem(static_cast<SIZE_T>(size + sizeof(GLHeapHeader)), GL_POOL_TAG) : nullptr;
  if (!raw) {
    if (!gUserOutOfMemoryTold) glDebugPrint("GLallocu: out of memory!? %lld\n", static_cast<long long>(size));
    gUserOutOfMemoryTold = true;
    return nullptr;
  }
  return finish(raw, size, GL_HEAP_USER0, GL_HEAP_USER2);
}

bool glIsHeapBlock(const void* block) {
  const GLHeapHeader* h = headerOf(block);
  return h->magic2 == GL_HEAP_KERNEL2 && h->magic0 == GL_HEAP_KERNEL0;
}

bool glIsUserBlock(const void* block) {
  const GLHeapHeader* h = headerOf(block);
  return h->magic2 == GL_HEAP_USER2 && h->magic0 == GL_HEAP_USER0;
}

void GLfree(void* block) {
  if (!block) return;
  GLHeapHeader* h = headerOf(block);
  if (glIsHeapBlock(block)) {
    h->magic0 = h->magic2 = 0;
    // Must run before the block is released, since the size is read from its own header. The
    // amount equals what GLalloc claimed.
    gKernelBytes.fetch_sub(uint64_t(h->size) + sizeof(GLHeapHeader), std::memory_order_relaxed);
    EngFreeMem(h);
  } else if (glIsUserBlock(block)) {
    h->magic0 = h->magic2 = 0;
    EngFreeUserMem(h);
  } else {
    glDebugPrint("GLfree: %p=%x %x\n", static_cast<void*>(h), h->magic0, h->magic2);
    EngDebugBreak();
  }
}

uint64_t glHeapKernelBytes() { return gKernelBytes.load(std::memory_order_relaxed); }

// Allocates from the pool the old block came from, copies and then frees the old block. Both
// blocks exist during the copy, so growing a kernel block needs room under the limit for the whole
// new one as well. If that fails, the old block is returned unchanged at its old size.
void* EngReallocMem(void* block, int64_t newSize) {
  void* fresh;
  if (glIsUserBlock(block)) {
    fresh = GLallocu(newSize);
  } else if (glIsHeapBlock(block)) {
    fresh = GLalloc(newSize);
  } else {
    glDebugPrint("EngReallocMem: unidentified memory block! %p\n", block);
    EngDebugBreak();
    return block;
  }
  if (!fresh) {
    glDebugPrint("EngReallocMem: out of memory (%lld)!\n", static_cast<long long>(newSize));
    return block;
  }
  uint32_t old = headerOf(block)->size;
  // Going from 100 bytes to 40 copies 40, and so does going from 40 to 100; nothing is written to
  // the remaining 60.
  uint64_t n = uint64_t(newSize) < old ? uint64_t(newSize) : old;
  std::memcpy(fresh, block, n);
  GLfree(block);
  return fresh;
}

void glDebugPrint(const char* format, ...) {
  va_list args;
  va_start(args, format);
  vprint(format, args);
  va_end(args);
}

int glDebugMessage(const char* format, ...) {
  va_list args;
  va_start(args, format);
  vprint(format, args);
  va_end(args);
  return 0;
}

// ---- Request names ----------------------------------------------------------------
namespace {

constexpr const char* kGlxRequests[] = {
    "X_GLXRender", "X_GLXRenderLarge", "X_GLXCreateContext", "X_GLXDestroyContext", "X_GLXMakeCurrent",
    "X_GLXIsDirect", "X_GLXQueryVersion", "X_GLXWaitGL", "X_GLXWaitX", "X_GLXCopyContext",
    "X_GLXSwapBuffers", "X_GLXUseXFont", "X_GLXCreateGLXPixmap", "X_GLXGetVisualConfigs",
    "X_GLXDestroyGLXPixmap", "X_GLXVendorPrivate", "X_GLXVendorPrivateWithReply"};
constexpr const char* kVendorRequests[] = {
    "X_GLXCreateSMSegmentVTL", "X_GLXFreeSMSegmentVTL", "X_GLXWrapSMReadPointerVTL",
    "X_GLXProcessSMRequestsVTL", "X_GLXQFlushVTL", "X_GLXCreatePrimSegmentVTL", "X_GLXFreePrimSegmentVTL"};

// Includes the terminator: after the 8-character prefix, 39 characters of a name fit and snprintf
// cuts off the rest.
constexpr size_t kNameBytes = 48;
struct NameTables {
  char render[glproto::kRenderIndexSize][kNameBytes];
  char single[glproto::kSingleIndexSize][kNameBytes];
};
NameTables gNames;
std::once_flag gNamesBuilt;
char gUnknown[32];

// The protocol names, built once from the API table.
void buildNames() {
  for (uint32_t op = 0; op < glproto::kRenderIndexSize; ++op)
    if (const glproto::OpInfo* i = glproto::renderOp(op))
      std::snprintf(gNames.render[op], kNameBytes, "X_GLrop_%s", i->request);
  for (uint32_t op = 0; op < glproto::kSingleIndexSize; ++op)
    if (const glproto::OpInfo* i = glproto::singleOp(op))
      std::snprintf(gNames.single[op], kNameBytes, "X_GLsop_%s", i->request);
}

// The text lives in one shared buffer and lasts until the next unknown code. A code of -1 reads
// "Key Unknown 0xFFFFFFFF".
const char* unknown(int32_t code) {
  std::snprintf(gUnknown, sizeof gUnknown, "Key Unknown 0x%08X", static_cast<uint32_t>(code));
  return gUnknown;
}

}  // namespace

// The two fixed ranges are tested ahead of the single-request table, so code 5 is always
// X_GLXMakeCurrent. Rows that the build left unfilled begin with a zero byte and count as unknown.
const char* glRequestName(int32_t code) {
  std::call_once(gNamesBuilt, buildNames);
  if (code >= 1 && code <= 17) return kGlxRequests[code - 1];
  if (code >= 256 && code <= 262) return kVendorRequests[code - 256];
  if (code >= 0 && code < int32_t(glproto::kSingleIndexSize) && gNames.single[code][0]) return gNames.single[code];
  return unknown(code);
}

const char* glRenderOpName(int32_t opcode) {
  std::call_once(gNamesBuilt, buildNames);
  if (opcode >= 0 && opcode < int32_t(glproto::kRenderIndexSize) && gNames.render[opcode][0])
    return gNames.render[opcode];
  return unknown(opcode);
}

int glSetError(ServerContext* ctx, const char* requestName, uint32_t glError) {
  // Keeps the earliest error: later ones are dropped until the field is zero again.
  if (ctx && ctx->firstError == 0) ctx->firstError = glError;
  if (gGlVerbose) glDebugPrint("GL error: %s : %s\n", requestName, "errorid");
  return 0;
}

// There is no result for success: 0 falls into the default and gives 8, so a caller must check for
// an error first.
int glErrorResult(uint32_t glError) {
  switch (glError) {
    case GL_INVALID_ENUM:
    case GL_INVALID_VALUE: return 2;
    case GL_INVALID_OPERATION:
    case GL_STACK_OVERFLOW:
    case GL_STACK_UNDERFLOW: return 10;
    case GL_OUT_OF_MEMORY: return 11;
    default: return 8;
  }
}
