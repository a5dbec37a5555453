// Library start, data arena, allocator, diagnostics and word utilities.
#include <cinttypes>

#include "ddi/engmem.h"
#include "stagetable.h"
#include "zebcore.h"

// Holds the library-wide state nLib and the replaceable host service table, and brings the library
// up and down. _NInitLibrary carves one zeroed arena into the core's buffers, fills two lookup
// tables, then registers the caller's allocator; _NResetLibrary frees the arena, clears nLib and
// puts the default services back. Diagnostics go through the host table's debugMessage, which has
// a working default from the start. Blocks from _Nalloc must go back through _Nfree and those from
// _NallocU through _NfreeU, because the two pairs use different allocators.
NLibraryState nLib;

namespace {

int defaultDebugMessage(const char* format, va_list args) {
  EngDebugPrint("GL:", format, args);
  return 0;
}
void defaultFreeSurface(GLBuffer** buffer) {
  // The default services own no surfaces, so clearing the caller's pointer is the whole release; a
  // null buffer is accepted.
  if (buffer) *buffer = nullptr;
}
GLBuffer* defaultGetScratch(GLBuffer*) { return nullptr; }
int defaultAnyFlagged() { return 0; }
uint32_t defaultScreenWidth(void*) { return 1280; }
uint32_t defaultScreenHeight(void*) { return 1024; }
uint32_t defaultSurfaceWord(void*) { return 0; }
uint32_t defaultTileWidth(void*) { return 128; }

int defaultOverlayInUse(GLBuffer*) { return 0; }

constexpr NHostServices kDefaultHostServices = {
    .debugMessage = defaultDebugMessage,
    .freeBufferSurface = defaultFreeSurface,
    .freeScratchBuffer = defaultFreeSurface,
    .getScratchBuffer = defaultGetScratch,
    .anyBufferFlagged = defaultAnyFlagged,
    .getScreenWidth = defaultScreenWidth,
    .getScreenHeight = defaultScreenHeight,
    .getTempSurface2Word = defaultSurfaceWord,
    .getTempSurface3Word = defaultSurfaceWord,
    .tileWidth = defaultTileWidth,
    .overlayInUse = defaultOverlayInUse,
    .getBackBufferWord = defaultSurfaceWord,
    .getStencilWord = defaultSurfaceWord,
    .getAuxWord = defaultSurfaceWord,
    .getBufferSurface = defaultGetScratch,
    .screenWidth = 1280,
    .screenHeight = 1024,
    .rightLimit = 1279,
    .bottomLimit = 1023,
};

void hookNoOp() {}

}  // namespace

NHostServices nHostServices = kDefaultHostServices;

void _NResetHostServices() { nHostServices = kDefaultHostServices; }

int _NDebugPrint(const char* format, ...) {
  va_list args;
  va_start(args, format);
  nHostServices.debugMessage(format, args);
  va_end(args);
  return 0;
}

void _NAbort(const void* first, const void* second) {
  ++nLib.abortCount;
  _NDebugPrint("abort: pS, pPipe: 0x%" PRIxPTR " 0x%" PRIxPTR "\n",
               reinterpret_cast<uintptr_t>(first), reinterpret_cast<uintptr_t>(second));
  EngDebugBreak();
}

void _NAbortStage(NContext* context, NPipeStage* node) { _NAbort(context, node); }

void _NNullProc(NContext*, NPipeStage*) {}

int _NAllocData() {
  void* block = EngAllocMem(FL_ZERO_MEMORY, kArenaBytes, EngTag('Z', 'E', 'B', '1'));
  if (!block) {
    _NDebugPrint("zeb: can't alloc %x\n", kArenaBytes);
    return 0;
  }
  _NDebugPrint("zeb: alloc %x @ %" PRIxPTR "\n", kArenaBytes, reinterpret_cast<uintptr_t>(block));
  nLib.arena = static_cast<uint8_t*>(block);
  uint32_t offset = 0;
  for (const NArenaRow& row : arenaCarveTable) {
    // Rounds offset up to the row's alignment before placing the buffer: offset 100 with align 64
    // gives (100 + 63) / 64 * 64 = 128. The division also works when align is not a power of two,
    // but align must not be 0.
    offset = (offset + row.align - 1) / row.align * row.align;
    nLib.buffers[row.id] = nLib.arena + offset;
    offset += row.elements * row.elementBytes;
  }
  float* recip = reciprocalTable();
  for (int n = 10272; n >= 1; --n) recip[n] = 1.0f / static_cast<float>(n);
  // Entry 0 gets a large finite value, since 1/0 would put an infinity into later products.
  recip[0] = 65536.0f;
  uint32_t* rep = byteReplicateTable();
  // The multiply repeats the byte in all four positions, so 0x12 becomes 0x12121212.
  for (int i = 255; i >= 0; --i) rep[i] = static_cast<uint32_t>(i) * 0x01010101u;
  return 1;
}

void _NFreeData() {
  _NDebugPrint("_NFreeData\n");
  if (nLib.arena) EngFreeMem(nLib.arena);
  nLib.arena = nullptr;
  for (void*& b : nLib.buffers) b = nullptr;
}

// The two hooks are checked separately: a null one is reported and leaves the hook already in nLib
// in place, while the other is still stored.
void _NRegisterAlloc(NAllocFn allocate, NFreeFn free) {
  if (!allocate) {
    _NDebugPrint("_NRegisterAlloc: no alloc func!\n");
    EngDebugBreak();
  } else {
    nLib.allocate = allocate;
  }
  if (!free) {
    _NDebugPrint("_NRegisterAlloc: no free func!\n");
    EngDebugBreak();
  } else {
    nLib.free = free;
  }
  _NDebugPrint("_NRegisterAlloc: alloc %" PRIxPTR "=%" PRIxPTR " free %" PRIxPTR "=%" PRIxPTR "\n",
               reinterpret_cast<uintptr_t>(&nLib.allocate),
               reinterpret_cast<uintptr_t>(nLib.allocate),
               reinterpret_cast<uintptr_t>(&nLib.free), reinterpret_cast<uintptr_t>(nLib.free));
}

static void _NInitGlobals() { nLib.currentNContext = nullptr; }

void _NInitLibrary(NAllocFn allocate, NFreeFn free) {
  _NAllocData();
  _NRegisterAlloc(allocate, free);
  hookNoOp();
  hookNoOp();
  _NInitGlobals();
  // The allocation result is not passed to the caller. A failure leaves the arena null, which
  // skips the stage table here and makes _NLibraryReady return 0.
  if (nLib.arena) _NInitStageTable();
  nLib.nDebugFlags = 0;
  nLib.started = 1;
}

void _NResetLibrary() {
  // Runs while nLib still holds the allocator hooks. The arena also has to be freed before nLib is
  // overwritten, or its address would be lost.
  texBlendFreeBlocks();
  if (nLib.arena) EngFreeMem(nLib.arena);
  nLib = NLibraryState{};
  _NResetHostServices();
  _NResetQueueServices();
}

void* _Nalloc(uint32_t size) {
  void* p = nLib.allocate ? nLib.allocate(size) : nullptr;
  if (!p) _NDebugPrint("_Nalloc: failed!\n");
  return p;
}

void _Nfree(void* block) {
  if (!block) {
    _NDebugPrint("_Nfree: NULL ptr!\n");
    return;
  }
  if (nLib.free) nLib.free(block);
}

void* _NallocU(uint32_t size) {
  void* p = EngAllocUserMem(size, EngTag('Z', 'E', 'B', '1'));
  if (!p) _NDebugPrint("_NallocU: failed!\n");
  return p;
}

void _NfreeU(void* block) {
  if (!block) {
    _NDebugPrint("_NfreeU: NULL ptr!\n");
    return;
  }
  EngFreeUserMem(block);
}

void _NCopyWords(const void* source, void* destination, uint32_t count) {
  std::memcpy(destination, source, count * 4u);
}

void _NClearWords(void* destination, uint32_t count) { std::memset(destination, 0, count * 4u); }

// Bits are numbered from 1 so that 0 can mean no bit set: 0x8 has three trailing zeros and gives
// 4.
int _NLowestBitNumber(uint32_t word) { return word ? std::countr_zero(word) + 1 : 0; }

NStageProc _NRenderStageProc() { return stageTable()[kStageRender]; }
