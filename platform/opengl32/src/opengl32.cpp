// The system OpenGL library stand-in: the GL 1.0 entry points, each one jump
// through the calling thread's table (the client's, or a table of no-ops), the wgl
// calls with Win32's rules, and the pixel-format calls. It loads the client driver
// the display driver names, from a fixed table of images.
#include <GL/gl.h>
#include <GL/wgl.h>

#include <array>
#include <cstring>
#include <mutex>
#include <set>

#include "glproto/glapi.h"
#include "glproto/glcmd.h"
#include "opengl32/clientdriver.h"
#include "win32/host.h"

using namespace glproto;

// The calling thread's table of the 306 entries (slot order).
extern "C" {
__attribute__((visibility("hidden"))) thread_local const PROC* qxCurrentTable = nullptr;
}

namespace {

template <class F>
struct Noop;
template <class R, class... A>
struct Noop<R(A...)> {
  static R fn(A...) { return R(); }
};

}  // namespace

// A no-op of each slot's prototype, in slot order: the stubs' table without a context.
#define QX_NOOP_ENTRY(name) toProc(&Noop<decltype(::name)>::fn),
extern "C" {
__attribute__((visibility("hidden"))) PROC qxNoopEntries[] = {QX_GL_SLOTS(QX_NOOP_ENTRY)};
}
#undef QX_NOOP_ENTRY
static_assert(sizeof qxNoopEntries / sizeof qxNoopEntries[0] == kSlots);
static_assert(GLCLIENT_ENTRY_COUNT == kSlots);

namespace {

// The client driver: its module and exports.
struct Driver : ClientDriverExports {
  HMODULE module = nullptr;
};

// Client drivers by the name the display driver reports.
struct ClientImage {
  const char* reported;
  const char* image;
};
constexpr ClientImage kClients[] = {{"QXP", "qxglclt"}};

std::mutex driverLock;
Driver driver;
bool driverTried = false;

// The client, loaded once; GETINFO answers only once the server runs, which the
// first description of the formats does.
Driver* loadDriver(HDC hdc) {
  std::lock_guard g(driverLock);
  if (driver.module) return &driver;
  if (driverTried) return nullptr;
  win32::describePixelFormat(hdc, 1, 0, nullptr);
  GLInfoReply info{};
  uint32_t zero = 0;
  if (ExtEscape(hdc, int(kOpenGLGetInfo), 4, reinterpret_cast<LPCSTR>(&zero), sizeof info,
                reinterpret_cast<LPSTR>(&info)) <= 0)
    return nullptr;
  driverTried = true;
  char name[kInfoNameChars + 1] = {};
  for (uint32_t i = 0; i < kInfoNameChars && info.name[i]; ++i)
    name[i] = info.name[i] < 128 ? char(info.name[i]) : '?';
  const char* image = nullptr;
  for (const ClientImage& c : kClients)
    if (std::strcmp(c.reported, name) == 0) image = c.image;
  if (!image) return nullptr;
  driver.module = LoadLibraryA(image);
  if (!driver.module) return nullptr;
  driver.bind(driver.module);
  if (!driver.DrvValidateVersion || !driver.DrvValidateVersion(info.version) || !driver.DrvSetContext ||
      !driver.DrvReleaseContext || !driver.DrvDeleteContext) {
    FreeLibrary(driver.module);
    driver = Driver{};
    return nullptr;
  }
  return &driver;
}

Driver* loaded() {
  std::lock_guard g(driverLock);
  return driver.module ? &driver : nullptr;
}

// A wgl context: the client's handle and who has it. The owner is claimed under the
// lock before the driver is called, so that making a context current and deleting it
// are each one step that no other thread can enter halfway.
struct Context {
  HGLRC client = nullptr;
  DWORD owner = 0;  // the thread it is current on (or being made current or deleted on), 0 none
  HDC dc = nullptr;
};
std::mutex contextLock;
std::set<Context*> liveContexts;

thread_local Context* tCurrent = nullptr;

void useTable(const GLClientProcTable* table) { qxCurrentTable = table ? table->entries : nullptr; }

const PROC* table() { return qxCurrentTable ? qxCurrentTable : qxNoopEntries; }

Context* live(HGLRC rc) {
  auto* c = reinterpret_cast<Context*>(rc);
  return liveContexts.count(c) ? c : nullptr;
}

// The context claimed for the calling thread, with the owner it had; null with the
// thread's last error when the handle is not a context or another thread has it.
Context* claim(HGLRC rc, DWORD& before) {
  std::lock_guard g(contextLock);
  Context* c = live(rc);
  DWORD me = GetCurrentThreadId();
  if (!c) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  if (c->owner && c->owner != me) {
    SetLastError(ERROR_BUSY);
    return nullptr;
  }
  before = c->owner;
  c->owner = me;
  return c;
}

void unclaim(Context* c, DWORD before) {
  std::lock_guard g(contextLock);
  c->owner = before;
}

// The thread leaves its current context (its claim too, unless kept for a delete).
void leaveCurrent(bool keepClaim) {
  std::lock_guard g(contextLock);
  if (!keepClaim) tCurrent->owner = 0;
  tCurrent->dc = nullptr;
  tCurrent = nullptr;
  useTable(nullptr);
}

HGLRC newContext(HGLRC client) {
  auto* c = new Context{client, 0, nullptr};
  std::lock_guard g(contextLock);
  liveContexts.insert(c);
  return reinterpret_cast<HGLRC>(c);
}

HGLRC clientOf(HGLRC rc) {
  std::lock_guard g(contextLock);
  Context* c = live(rc);
  return c ? c->client : nullptr;
}

// A thread that ends leaves its current context, as Windows makes it not current.
BOOL threadEvents(HINSTANCE, DWORD reason, LPVOID) {
  if (reason != DLL_THREAD_DETACH || !tCurrent) return TRUE;
  if (Driver* d = loaded()) d->DrvReleaseContext(tCurrent->client);
  leaveCurrent(false);
  return TRUE;
}
struct SeeThreads {
  SeeThreads() { win32::registerLinkedModule(threadEvents); }
} seeThreads;

}  // namespace

// ---- The GL entry points: one jump through the thread's table ----

#define QX_STUB(name)                                  \
  ".globl " #name "\n"                                 \
  ".type " #name ",@function\n" #name ":\n"            \
  "  mov qxCurrentTable@gottpoff(%rip), %rax\n"        \
  "  mov %fs:(%rax), %rax\n"                           \
  "  test %rax, %rax\n"                                \
  "  jz 1f\n"                                          \
  "  jmp *(qx_slot*8)(%rax)\n"                         \
  "1:\n"                                               \
  "  mov qxNoopEntries@GOTPCREL(%rip), %rax\n"         \
  "  jmp *(qx_slot*8)(%rax)\n"                         \
  ".size " #name ", .-" #name "\n"                     \
  ".set qx_slot, qx_slot+1\n"

__asm__(".text\n.set qx_slot, 0\n" QX_GL_SLOTS(QX_STUB));

// ---- wgl ----

extern "C" HGLRC wglCreateContext(HDC hdc) {
  Driver* d = loadDriver(hdc);
  if (!d || !d->DrvCreateContext) return nullptr;
  HGLRC c = d->DrvCreateContext(hdc);
  return c ? newContext(c) : nullptr;
}

extern "C" HGLRC wglCreateLayerContext(HDC hdc, int layer) {
  Driver* d = loadDriver(hdc);
  if (!d || !d->DrvCreateLayerContext) return nullptr;
  HGLRC c = d->DrvCreateLayerContext(hdc, layer);
  return c ? newContext(c) : nullptr;
}

extern "C" BOOL wglMakeCurrent(HDC hdc, HGLRC rc) {
  Driver* d = loaded();
  if (!rc) {
    if (!tCurrent) return TRUE;
    if (!d || !d->DrvReleaseContext(tCurrent->client)) return FALSE;
    leaveCurrent(false);
    return TRUE;
  }
  if (!d) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  DWORD before = 0;
  Context* c = claim(rc, before);
  if (!c) return FALSE;
  const GLClientProcTable* t = d->DrvSetContext(hdc, c->client, nullptr);
  if (!t) {
    unclaim(c, before);  // the thread's current context stays as it was
    return FALSE;
  }
  std::lock_guard g(contextLock);
  if (tCurrent && tCurrent != c) {
    tCurrent->owner = 0;
    tCurrent->dc = nullptr;
  }
  c->dc = hdc;
  tCurrent = c;
  useTable(t);
  return TRUE;
}

extern "C" BOOL wglDeleteContext(HGLRC rc) {
  Driver* d = loaded();
  if (!d) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  DWORD before = 0;
  Context* c = claim(rc, before);
  if (!c) return FALSE;
  // One's own current context is released first; the claim holds it meanwhile.
  if (c == tCurrent) {
    if (!d->DrvReleaseContext(c->client)) return FALSE;
    leaveCurrent(true);
    before = 0;
  }
  if (!d->DrvDeleteContext(c->client)) {
    unclaim(c, before);
    return FALSE;
  }
  {
    std::lock_guard g(contextLock);
    liveContexts.erase(c);
  }
  delete c;
  return TRUE;
}

extern "C" HGLRC wglGetCurrentContext(void) { return reinterpret_cast<HGLRC>(tCurrent); }
extern "C" HDC wglGetCurrentDC(void) { return tCurrent ? tCurrent->dc : nullptr; }

extern "C" BOOL wglShareLists(HGLRC a, HGLRC b) {
  Driver* d = loaded();
  HGLRC owner = clientOf(a), taker = clientOf(b);
  if (!d || !owner || !taker) return FALSE;
  return d->DrvShareLists(owner, taker);
}

extern "C" BOOL wglCopyContext(HGLRC source, HGLRC destination, UINT mask) {
  Driver* d = loaded();
  HGLRC from = clientOf(source), to = clientOf(destination);
  if (!d || !from || !to) return FALSE;
  return d->DrvCopyContext(from, to, mask);
}

// GL 1.0 has no extension functions here.
extern "C" PROC wglGetProcAddress(LPCSTR) { return nullptr; }

extern "C" BOOL wglDescribeLayerPlane(HDC hdc, int format, int layer, UINT bytes, LPLAYERPLANEDESCRIPTOR lpd) {
  Driver* d = loadDriver(hdc);
  return d && d->DrvDescribeLayerPlane ? d->DrvDescribeLayerPlane(hdc, format, layer, bytes, lpd) : FALSE;
}
extern "C" int wglSetLayerPaletteEntries(HDC hdc, int layer, int first, int count, const COLORREF* colours) {
  Driver* d = loadDriver(hdc);
  return d && d->DrvSetLayerPaletteEntries ? d->DrvSetLayerPaletteEntries(hdc, layer, first, count, colours) : 0;
}
extern "C" int wglGetLayerPaletteEntries(HDC hdc, int layer, int first, int count, COLORREF* colours) {
  Driver* d = loadDriver(hdc);
  return d && d->DrvGetLayerPaletteEntries ? d->DrvGetLayerPaletteEntries(hdc, layer, first, count, colours) : 0;
}
extern "C" BOOL wglRealizeLayerPalette(HDC hdc, int layer, BOOL realize) {
  Driver* d = loadDriver(hdc);
  return d && d->DrvRealizeLayerPalette ? d->DrvRealizeLayerPalette(hdc, layer, realize) : FALSE;
}
extern "C" BOOL wglSwapLayerBuffers(HDC hdc, UINT planes) {
  Driver* d = loadDriver(hdc);
  return d && d->DrvSwapLayerBuffers ? d->DrvSwapLayerBuffers(hdc, planes) : FALSE;
}

// ---- Pixel formats ----

extern "C" int DescribePixelFormat(HDC hdc, int format, UINT bytes, LPPIXELFORMATDESCRIPTOR pfd) {
  return win32::describePixelFormat(hdc, format, bytes, pfd);
}

namespace {

// Flags a format must have when they are asked for.
constexpr DWORD kRequiredFlags = PFD_DRAW_TO_WINDOW | PFD_DRAW_TO_BITMAP | PFD_SUPPORT_OPENGL;

// How far a count lies from the count asked for: any shortfall weighs more than any
// excess, so that the nearest count above is chosen before one below.
uint32_t distance(int have, int want) { return have >= want ? uint32_t(have - want) : 0x100u + uint32_t(want - have); }

// A format's distance from the request, the bit counts in the order they weigh:
// colour, alpha, depth, stencil, accumulation, auxiliary buffers. False when the
// format does not qualify: a flag asked for missing, double buffering or stereo not
// as asked (unless its DONTCARE flag is set), another pixel type.
bool rank(const PIXELFORMATDESCRIPTOR& have, const PIXELFORMATDESCRIPTOR& want, std::array<uint32_t, 6>& out) {
  if ((have.dwFlags & want.dwFlags & kRequiredFlags) != (want.dwFlags & kRequiredFlags)) return false;
  auto same = [&](DWORD flag, DWORD dontCare) {
    return (want.dwFlags & dontCare) || (have.dwFlags & flag) == (want.dwFlags & flag);
  };
  if (!same(PFD_DOUBLEBUFFER, PFD_DOUBLEBUFFER_DONTCARE) || !same(PFD_STEREO, PFD_STEREO_DONTCARE)) return false;
  if (have.iPixelType != want.iPixelType) return false;
  out = {distance(have.cColorBits, want.cColorBits),
         distance(have.cAlphaBits, want.cAlphaBits),
         (want.dwFlags & PFD_DEPTH_DONTCARE) ? 0u : distance(have.cDepthBits, want.cDepthBits),
         distance(have.cStencilBits, want.cStencilBits),
         distance(have.cAccumBits, want.cAccumBits),
         distance(have.cAuxBuffers, want.cAuxBuffers)};
  return true;
}

// The nearest of the offered formats (the first of equals), 0 when none qualifies;
// typeOffered tells whether any format of the pixel type asked for is offered.
int nearestFormat(HDC hdc, const PIXELFORMATDESCRIPTOR& want, bool& typeOffered, BYTE& colourBits) {
  int n = DescribePixelFormat(hdc, 1, 0, nullptr);
  int best = 0;
  std::array<uint32_t, 6> bestRank{};
  typeOffered = false;
  colourBits = 0;
  for (int i = 1; i <= n; ++i) {
    PIXELFORMATDESCRIPTOR p{};
    if (DescribePixelFormat(hdc, i, sizeof p, &p) <= 0) continue;
    if (i == 1) colourBits = p.cColorBits;
    typeOffered = typeOffered || p.iPixelType == want.iPixelType;
    std::array<uint32_t, 6> r;
    if (!rank(p, want, r)) continue;
    if (!best || r < bestRank) best = i, bestRank = r;
  }
  return best;
}

}  // namespace

// At 8 bits per pixel the driver offers its colour-index formats only once asked to
// offer every format it has; a colour-index request asks it first.
extern "C" int ChoosePixelFormat(HDC hdc, const PIXELFORMATDESCRIPTOR* want) {
  if (!want) return 0;
  bool typeOffered = false;
  BYTE colourBits = 0;
  int format = nearestFormat(hdc, *want, typeOffered, colourBits);
  if (format || typeOffered || want->iPixelType != PFD_TYPE_COLORINDEX || colourBits != 8) return format;
  GLCommand offerAll{};
  offerAll.subCommand = GLCMD_SET_FORMAT_COUNT;
  offerAll.arg[0] = 0x7FFF;  // the driver offers as many as it has
  ExtEscape(hdc, int(kOpenGLCmd), int(kCmdBytesWord4), reinterpret_cast<LPCSTR>(&offerAll), 0, nullptr);
  return nearestFormat(hdc, *want, typeOffered, colourBits);
}

extern "C" BOOL SetPixelFormat(HDC hdc, int format, const PIXELFORMATDESCRIPTOR*) {
  return win32::setPixelFormat(hdc, format);
}

// The caller's queued commands reach the server first.
extern "C" BOOL SwapBuffers(HDC hdc) {
  reinterpret_cast<decltype(&::glFlush)>(reinterpret_cast<void (*)()>(table()[apiSlot("glFlush")]))();
  return win32::swapBuffers(hdc);
}
