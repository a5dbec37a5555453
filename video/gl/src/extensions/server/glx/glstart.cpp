// GL server start-up: the hooks, the screen descriptors and visual configurations,
// the screen record that follows the device in force, and the core's start.
#include <cstring>
#include <new>

#include "ddi/engmem.h"
#include "glserver.h"
#include "ddi/wndobj.h"
#include "heap.h"
#include "qx2queue.h"

// Starts and stops the GL server and keeps its one shared state, gGl, in step with the display
// device. DriverInit picks a format table from the device's pixel depth, then builds the geometry,
// screen record, accumulation block and visuals, fills the host-service table and only then starts
// the core. Static format records are the fixed data; the visuals are heap copies that point back
// at them and are rebuilt on a depth change. glEnableDevice and glDisableDevice attach and detach
// a device without restarting the core, while DriverExit stops the server.
GLServerGlobals gGl = {};

namespace {

// PIXELFORMATDESCRIPTOR fields (LAYERPLANEDESCRIPTOR shares the first 26 bytes).
struct FormatFields {
  uint16_t size;
  uint32_t flags;
  uint8_t pixelType, colorBits, redBits, redShift, greenBits, greenShift, blueBits, blueShift;
  uint8_t alphaBits, alphaShift, accumBits, accumRed, accumGreen, accumBlue, accumAlpha;
  uint8_t depthBits, stencilBits, auxBuffers, layerByte, reserved;
  // Three colour masks followed by three shifts; makeRecord puts these outside the descriptor
  // bytes, in the record's own fields.
  uint32_t masks[6];
};

// Writes each field at its byte offset instead of copying the struct, whose compiler padding would
// not match the packed descriptor. Only the low byte of the size is stored, so sizes must stay
// below 256 (40 and 32 are used).
constexpr PixelFormatRecord makeRecord(const FormatFields& f) {
  PixelFormatRecord r{};
  r.descriptor[0] = uint8_t(f.size);
  r.descriptor[2] = 1;  // version
  // Little-endian split: 0x15E1 becomes E1 15 00 00, which initVisualConfigs joins again.
  for (int i = 0; i < 4; ++i) r.descriptor[4 + i] = uint8_t(f.flags >> (8 * i));
  const uint8_t bytes[] = {f.pixelType,  f.colorBits, f.redBits,    f.redShift,   f.greenBits, f.greenShift,
                           f.blueBits,   f.blueShift, f.alphaBits,  f.alphaShift, f.accumBits, f.accumRed,
                           f.accumGreen, f.accumBlue, f.accumAlpha, f.depthBits,  f.stencilBits,
                           f.auxBuffers, f.layerByte, f.reserved};
  for (int i = 0; i < 20; ++i) r.descriptor[8 + i] = bytes[i];
  r.redMask = f.masks[0];
  r.greenMask = f.masks[1];
  r.blueMask = f.masks[2];
  r.redShift = f.masks[3];
  r.greenShift = f.masks[4];
  r.blueShift = f.masks[5];
  return r;
}

// 8-8-8 RGB in 32 bits with 64 accumulation bits, 24 depth and 4 stencil bits. The 64 bits are why
// allocAccum takes 8 bytes per pixel.
constexpr FormatFields trueColorMain(uint32_t flags, uint8_t alpha, uint8_t alphaShift) {
  return {40, flags, 0, 32, 8, 16, 8, 8, 8, 0, alpha, alphaShift, 64, 16, 16, 16, 16, 24, 4, 0, 0, 1,
          {0xFF0000, 0xFF00, 0xFF, 16, 8, 0}};
}
// A 4-bit colour-index plane with no depth, stencil or accumulation of its own. Its size is 32,
// that of a LAYERPLANEDESCRIPTOR, and its layer byte is 1, where the main-plane formats have 0.
constexpr FormatFields overlay(uint32_t flags, uint8_t alpha) {
  return {32, flags, 1, 4, 0, 0, 0, 0, 0, 0, alpha, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, {0xF0, 0, 0, 0, 0, 0}};
}
// 3-3-2 RGB in one byte: red is mask 0xE0 at shift 5, green 0x1C at shift 2, blue 0x3 at shift 0.
constexpr FormatFields indexedRgb(uint32_t flags, uint8_t alpha) {
  return {40, flags, 0, 8, 3, 5, 3, 2, 2, 0, alpha, 0, 64, 16, 16, 16, 16, 24, 4, 0, 0, 1, {0xE0, 0x1C, 0x3, 5, 2, 0}};
}
// The colour-index counterpart: same depth and stencil, but no accumulation bits and no masks.
constexpr FormatFields indexedCi(uint32_t flags) {
  return {40, flags, 1, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 24, 4, 0, 0, 1, {0, 0, 0, 0, 0, 0}};
}

// Order matters, since lookups index by layer and format. The first four are layer 0 and the last
// four layer 1, and overlay n matches main format n in double buffering and alpha: format 3 is
// double-buffered with 8 alpha bits in both.
constexpr PixelFormatRecord kTrueColorRecords[] = {
    makeRecord(trueColorMain(0x25, 0, 0)), makeRecord(trueColorMain(0x34, 0, 0)),
    makeRecord(trueColorMain(0x25, 8, 24)), makeRecord(trueColorMain(0x34, 8, 24)),
    makeRecord(overlay(0x15E1, 0)), makeRecord(overlay(0x15E0, 0)),
    makeRecord(overlay(0x15E1, 8)), makeRecord(overlay(0x15E0, 8)),
};
// Main-plane formats only. Single-buffered comes first in each pair here, the reverse of the
// true-colour table, so a format number does not mean the same at both depths.
constexpr PixelFormatRecord kIndexedRecords[] = {
    makeRecord(indexedRgb(0x1B4, 0)), makeRecord(indexedRgb(0x1A5, 0)), makeRecord(indexedRgb(0x1B4, 8)),
    makeRecord(indexedRgb(0x1A5, 8)), makeRecord(indexedCi(0x1B4)),     makeRecord(indexedCi(0x1A5)),
};

}  // namespace

// A namespace-scope const is local to its file by default; extern lets the two descriptors below
// point at a table defined in another unit.
extern const BufferProcs kBufferProcs;
const ScreenDescriptor kTrueColorDescriptor = {2, 4, 4, kTrueColorRecords, 8, &kBufferProcs};
const ScreenDescriptor kIndexedDescriptor = {2, 6, 4, kIndexedRecords, 6, &kBufferProcs};

const GlServerEntry gGlServerEntry = {glHookDriver, glCreateBufferLock, glEnableDevice, glDisableDevice};

// Formats count from 1 and layers above 1 are treated as 1. With four formats per layer, layer 1
// format 2 gives index 1 * 4 + 1 = 5, the single-buffered overlay without alpha. Returns null
// before a descriptor is chosen or when the index is past the table.
const PixelFormatRecord* glFormatRecord(int32_t format, uint32_t layer) {
  const ScreenDescriptor* d = gGl.descriptor;
  if (!d || format < 1 || format > d->formatsPerLayer) return nullptr;
  uint32_t l = layer > 1 ? 1 : layer;
  uint32_t i = l * uint32_t(d->formatsPerLayer) + uint32_t(format - 1);
  return i < d->recordCount ? &d->records[i] : nullptr;
}

// Same index arithmetic as glFormatRecord, which works because initVisualConfigs keeps visuals in
// record order. Also null while no visuals exist, as after DriverExit. The pointer is good only
// until the visuals are freed.
const VisualConfig* glGetVisualConfig(int32_t format, uint32_t layer) {
  const ScreenDescriptor* d = gGl.descriptor;
  if (!d || !gGl.visuals || format < 1 || format > d->formatsPerLayer) return nullptr;
  uint32_t l = layer > 1 ? 1 : layer;
  uint32_t i = l * uint32_t(d->formatsPerLayer) + uint32_t(format - 1);
  return i < gGl.visualCount ? &gGl.visuals[i] : nullptr;
}

// Compares record addresses, not contents. Records are static and outlive the visuals, so a kept
// record pointer can find its new visual after a rebuild; a record of the other depth's table
// finds none.
const VisualConfig* glVisualOfRecord(const PixelFormatRecord* record) {
  for (uint32_t i = 0; record && i < gGl.visualCount; ++i)
    if (gGl.visuals[i].record == record) return &gGl.visuals[i];
  return nullptr;
}

namespace {

void freeVisualConfigs() {
  GLfree(gGl.visuals);
  gGl.visuals = nullptr;
  gGl.visualCount = 0;
}

// One visual per record, layer by layer.
int initVisualConfigs() {
  // Needs gGl.descriptor set, and any earlier visuals already freed, as the pointer is overwritten
  // at the end.
  const ScreenDescriptor* d = gGl.descriptor;
  auto* v = static_cast<VisualConfig*>(GLalloc(int64_t(d->recordCount) * int64_t(sizeof(VisualConfig))));
  if (!v) {
    if (gGlVerbose) glDebugPrint("GL error: %s : %s\n", "glInitVisualConfigs", "BadAlloc");
    // Any nonzero result is a failure to DriverInit; gGl.visuals and its count are left untouched.
    return 11;
  }
  for (uint32_t i = 0; i < d->recordCount; ++i) {
    const PixelFormatRecord& r = d->records[i];
    const uint8_t* p = r.descriptor;
    uint32_t flags = uint32_t(p[4]) | uint32_t(p[5]) << 8 | uint32_t(p[6]) << 16 | uint32_t(p[7]) << 24;
    v[i] = VisualConfig{};
    v[i].record = &r;
    // Pixel type 0 is RGBA and 1 is colour index.
    v[i].rgba = p[8] == 0 ? 1 : 0;
    v[i].redBits = p[10];
    v[i].greenBits = p[12];
    v[i].blueBits = p[14];
    v[i].alphaBits = p[16];
    v[i].accumRed = p[19];
    v[i].accumGreen = p[20];
    v[i].accumBlue = p[21];
    v[i].accumAlpha = p[22];
    // Bit 0 is double buffering and bit 1 stereo: 0x25 is double-buffered, 0x34 is not. No record
    // in either table sets bit 1.
    v[i].doubleBuffered = flags & 1;
    v[i].stereo = flags & 2;
    v[i].colorBits = p[9];
    v[i].depthBits = p[23];
    v[i].stencilBits = p[24];
    v[i].auxBuffers = p[25];
    // The inverse of the lookup: with four formats per layer, record 5 is layer 1, format 2.
    v[i].layer = i / uint32_t(d->formatsPerLayer);
    v[i].format = i % uint32_t(d->formatsPerLayer) + 1;
  }
  gGl.visuals = v;
  gGl.visualCount = d->recordCount;
  return 0;
}

// Zero means one byte per pixel and selects the indexed table; any other value selects true
// colour. The result's address also serves glEnableDevice as its test for a depth change.
const ScreenDescriptor* descriptorFor(const PDEV* ppdev) {
  return ppdev->log2Bytes ? &kTrueColorDescriptor : &kIndexedDescriptor;
}

void noteGeometry(const PDEV* ppdev) {
  ScreenGeometry& g = gGl.geometry;
  g.width = ppdev->width;
  g.height = ppdev->height;
  // A zero tile width falls back to 128, which also keeps the remainder below from dividing by
  // zero.
  g.tileWidth = ppdev->heapTileWidth ? ppdev->heapTileWidth : 128;
  g.tileHeight = 128;
  // One less when the size is a whole number of tiles: with 128-wide tiles, 1024 gives 1023 while
  // 1000 stays 1000. The bottom limit follows the same rule with the fixed height of 128.
  g.rightLimit = g.width % LONG(g.tileWidth) == 0 ? g.width - 1 : g.width;
  g.bottomLimit = g.height % 128 == 0 ? g.height - 1 : g.height;
  g.log2Bytes = ppdev->log2Bytes;
}

void fillScreen(PDEV* ppdev) {
  GLScreen& s = *gGl.screen;
  s = GLScreen{};
  s.descriptor = gGl.descriptor;
  // Distance from the toggle's bus address to its virtual address; it stays zero on a device
  // without a queue.
  if (ppdev->queue) s.toggleDelta = ppdev->queue->toggleVirtual - ppdev->queue->toggleBus;
  s.boardBase = ppdev->boardBaseCopy;
  s.pdev = ppdev;
  nHostServices.screen = gGl.screen;
  nHostServices.commandQueue = ppdev->queue;
  QueueInstallGlServices(ppdev->queue);
}

int hostDebugMessage(const char* format, va_list args) {
  EngDebugPrint("GL:", format, args);
  return 0;
}
uint32_t hostTileWidth(void*) { return gGl.geometry.tileWidth; }

// The plane-word and screen getters of the core, through the screen record.
PDEV* screenDevice(void* screen) { return screen ? static_cast<GLScreen*>(screen)->pdev : nullptr; }
uint32_t bufferWord(void* screen, int which) {
  PDEV* p = screenDevice(screen);
  return p ? p->glBuffers.entry[which].surfaceWord : 0;
}
// Yields 0 unless the surface exists and has a memory block behind it.
uint32_t internalWord(void* screen, int which) {
  PDEV* p = screenDevice(screen);
  DeviceSurface* ds = p && p->internal[which].pso ? dsurfOf(p->internal[which].pso) : nullptr;
  return ds && ds->block ? ds->block->surfaceWord : 0;
}
// Goes from a surface binding through its screen's dhpdev, so it does not depend on the screen
// record's pdev.
PDEV* bindingDevice(void* binding) {
  auto* b = static_cast<SurfaceBinding*>(binding);
  return b && b->screen ? pdevOf(b->screen->dhpdev) : nullptr;
}
// The buffer set of the window a buffer's device part belongs to.
DrawableBuffers* deviceSet(GLBufferDevice* device) {
  auto* binding = device ? static_cast<SurfaceBinding*>(device->binding) : nullptr;
  WNDOBJ* wo = binding ? binding->window : nullptr;
  auto* d = wo ? static_cast<ServerDrawable*>(wo->pvConsumer) : nullptr;
  return d ? d->buffers : nullptr;
}
const uint32_t* boardInfo(void* screen) {
  // Five zero words stand in when no device is attached, so the caller still gets a readable
  // array.
  static const uint32_t none[5] = {};
  PDEV* p = screenDevice(screen);
  return p ? p->boardInfo.word : none;
}
// Run again on each device change, because the sizes and limits at the end are copies of
// gGl.geometry; noteGeometry must come first.
void installHostServices() {
  nHostServices.debugMessage = hostDebugMessage;
  nHostServices.tileWidth = hostTileWidth;
  // The width and height getters take a binding, while the word getters below take the screen
  // record; both arrive as void*, so the compiler cannot catch a mix-up.
  nHostServices.getScreenWidth = [](void* b) { PDEV* p = bindingDevice(b); return p ? uint32_t(p->width) : 0u; };
  nHostServices.getScreenHeight = [](void* b) { PDEV* p = bindingDevice(b); return p ? uint32_t(p->height) : 0u; };
  nHostServices.getBackBufferWord = [](void* s) { return bufferWord(s, GLBUF_BACK); };
  nHostServices.getStencilWord = [](void* s) { return bufferWord(s, GLBUF_STENCIL); };
  nHostServices.getAuxWord = [](void* s) { return bufferWord(s, GLBUF_ALPHA); };
  nHostServices.getTempSurface2Word = [](void* s) { return internalWord(s, 2); };
  nHostServices.getTempSurface3Word = [](void* s) { return internalWord(s, 3); };
  nHostServices.overlayInUse = [](GLBuffer* b) -> int {
    DrawableBuffers* set = b ? deviceSet(b->device) : nullptr;
    return set ? int(set->overlayInUse) : 0;
  };
  nHostServices.checkBufferOverlap = [](GLBufferDevice* device) {
    if (DrawableBuffers* set = deviceSet(device)) _DCheckBufferOverlap(set, 1);
  };
  nHostServices.packetBufferFull = glPacketBufferFull;
  nHostServices.getBoardInfo = boardInfo;
  nHostServices.selectHit = glSelectHitCallback;
  nHostServices.anyBufferFlagged = _DAnyBufferFlagged;
  nHostServices.getImage = _DGetImage;
  nHostServices.putImage = _DPutImage;
  nHostServices.copyBuffer = _DCopyBuffer;
  nHostServices.getStagingArea = _DGetStagingArea;
  nHostServices.putBitmap = _DPutBitmap;
  nHostServices.putImageDirect = _DPutImageDirect;
  nHostServices.getBufferSurface = _DGetBufferSurface;
  nHostServices.freeBufferSurface = _DFreeBufferSurface;
  nHostServices.getScratchBuffer = _DGetScratchBuffer;
  nHostServices.freeScratchBuffer = _DFreeScratchBuffer;
  const ScreenGeometry& g = gGl.geometry;
  nHostServices.screenWidth = g.width;
  nHostServices.screenHeight = g.height;
  nHostServices.rightLimit = g.rightLimit;
  nHostServices.bottomLimit = g.bottomLimit;
}

void freeAccum() {
  GLfree(gGl.accum);
  gGl.accum = nullptr;
  gGl.accumBytes = 0;
}

bool allocAccum() {
  // Widened to 64 bits before multiplying. A 1024 by 768 screen needs 1024 * 768 * 8 = 6291456
  // bytes.
  uint64_t bytes = uint64_t(gGl.geometry.width) * uint64_t(gGl.geometry.height) * 8;
  gGl.accum = static_cast<uint8_t*>(GLalloc(int64_t(bytes)));
  // The size is recorded only on success, so a failed allocation leaves null and 0.
  gGl.accumBytes = gGl.accum ? bytes : 0;
  return gGl.accum != nullptr;
}

// The screen surface's object, which the escapes also pass; null before it exists.
SURFOBJ* screenSurface(PDEV* ppdev) {
  if (!ppdev->hsurfScreen) return nullptr;
  SURFOBJ* so = EngLockSurface(ppdev->hsurfScreen);
  // The lock serves only to obtain the object; it is released at once and the caller holds none.
  EngUnlockSurface(so);
  return so;
}

// Clears the host services' and queue's links too, so neither keeps pointing at the freed record.
void freeScreen() {
  if (gGl.screen) EngFreeMem(gGl.screen);
  gGl.screen = nullptr;
  nHostServices.screen = nullptr;
  nHostServices.commandQueue = nullptr;
  QueueInstallGlServices(nullptr);
}

}  // namespace

// Screen descriptor, geometry, GLScreen and the accumulation block.
static bool initScreenGlobals(PDEV* ppdev) {
  gGl.screens = 1;
  gGl.descriptor = descriptorFor(ppdev);
  gGl.formatsOffered = gGl.descriptor->formatsOffered;
  noteGeometry(ppdev);
  gGl.screen = static_cast<GLScreen*>(EngAllocMem(FL_ZERO_MEMORY, sizeof(GLScreen), QX_POOL_TAG));
  // A false return leaves earlier pieces in place; DriverInit's failure path frees them.
  if (!gGl.screen) return false;
  fillScreen(ppdev);
  return allocAccum();
}

bool DriverInit(PDEV* ppdev) {
  // Remembered so that a failed start frees the vertex block only if this attempt created it.
  bool vertexExisted = gDispatch.vertex != nullptr;
  if (glInitDispatchVectors() != 1) {
    glDebugPrint("DriverInit: glInitDispatchVectors failed\n");
    return false;
  }
  if (initScreenGlobals(ppdev) && initVisualConfigs() == 0) {
    // Must precede _NInitLibrary, so the core finds its services in place when it starts.
    installHostServices();
    _NInitLibrary(
        [](uint32_t bytes) { return GLalloc(int64_t(bytes)); }, [](void* block) { GLfree(block); });
    // The core reports a missing arena only by message.
    if (_NLibraryReady()) {
      gGl.started = 1;
      // Windows that outlived a stop take this start's visuals and device.
      glRepointWindowVisuals();
      glDrawablesFollowDevice(ppdev->hdev, ppdev, screenSurface(ppdev));
      return true;
    }
    _NStopLibrary();
  }
  // Reached from a failure at any stage after the dispatch vectors, so some of these pieces may
  // not have been built.
  freeVisualConfigs();
  freeAccum();
  freeScreen();
  glFreeDispatchVectors();
  if (!vertexExisted) {
    GLfree(gDispatch.vertex);
    gDispatch.vertex = nullptr;
  }
  // Makes the format and visual lookups return null again.
  gGl.descriptor = nullptr;
  return false;
}

// The entry points are set before the start and stay set even when it fails; the result is 1 for
// success and 0 for failure.
ULONG glHookDriver(ULONG, PDEV* ppdev) {
  ppdev->glCommand = glCommandEscape;
  ppdev->glGetInfo = glGetInfoEscape;
  ppdev->glSwapBuffers = glDrvSwapBuffers;
  ppdev->glSetPixelFormat = glDrvSetPixelFormat;
  ppdev->glDescribePixelFormat = __glDrvDescribePixelFormat;
  ppdev->glShutdown = glUnhookDriver;
  return DriverInit(ppdev) ? 1 : 0;
}

// Creates the semaphore on the first call and returns the same one later. The arguments are not
// used.
PVOID glCreateBufferLock(ULONG, ULONG, ULONG) {
  if (!gGl.bufferListSemaphore) gGl.bufferListSemaphore = EngCreateSemaphore();
  return gGl.bufferListSemaphore;
}

void glReleaseAccumHolders();

// A device record was enabled after the start: the screen follows it in place, and
// every context and window with it. Contexts whose pixel format the new depth lacks
// keep no visual until a depth that has it comes back.
void glEnableDevice(PDEV* ppdev) {
  // Nothing to follow before a successful start or after DriverExit.
  if (!gGl.started || !gGl.screen) return;
  bool depthChanged = descriptorFor(ppdev) != gGl.descriptor;
  // Holders let go before the block can be freed further down.
  glReleaseAccumHolders();
  noteGeometry(ppdev);
  if (depthChanged) {
    gGl.descriptor = descriptorFor(ppdev);
    gGl.formatsOffered = gGl.descriptor->formatsOffered;
    // Contexts and windows point into the visuals, so both must be repointed as soon as the array
    // is replaced.
    freeVisualConfigs();
    initVisualConfigs();
    glRepointContextVisuals();
    glRepointWindowVisuals();
  }
  fillScreen(ppdev);
  // The accumulation block is kept while the screen's size is; the windows leave a
  // block that goes.
  if (!gGl.accum || gGl.accumBytes != uint64_t(gGl.geometry.width) * uint64_t(gGl.geometry.height) * 8) {
    glDropWindowAccumBuffers();
    freeAccum();
    // If this fails, accum stays null and the test above tries again at the next enable.
    allocAccum();
  }
  installHostServices();
  glDrawablesFollowDevice(ppdev->hdev, ppdev, screenSurface(ppdev));
  glRebindBufferSurfaces(ppdev);
}

void glDisableDevice(PDEV* ppdev) {
  // The overlay fill keeps the screen surface, which goes with this device.
  if (gOverlay.screen && pdevOf(gOverlay.screen->dhpdev) == ppdev) gOverlay = {};
  // Done even when the device is not the screen's current one, so its windows are detached before
  // the early return.
  glDrawablesFollowDevice(ppdev->hdev, nullptr, nullptr);
  if (!gGl.screen || gGl.screen->pdev != ppdev) return;
  glReleaseAccumHolders();
  // The screen record itself stays allocated, which lets glEnableDevice fill it again for the next
  // device.
  gGl.screen->pdev = nullptr;
  gGl.screen->boardBase = nullptr;
  nHostServices.commandQueue = nullptr;
  QueueInstallGlServices(nullptr);
}

void glUnhookDriver(PDEV*) { DriverExit(); }

// Windows outlive the stop: their buffers leave the visuals and the accumulation block.
void DriverExit() {
  // Contexts go first, while the visuals, dispatch vectors and accumulation block they may use
  // still exist.
  glDeleteAllContexts();
  glFreeDispatchVectors();
  freeVisualConfigs();
  // Comes after the visuals are freed, so lookups find none and windows are not pointed back at
  // the old array.
  glRepointWindowVisuals();
  glReleaseAccumHolders();
  glDropWindowAccumBuffers();
  freeAccum();
  // From here glEnableDevice returns at once until DriverInit succeeds again.
  gGl.started = 0;
}
