// The system OpenGL library stand-in: the GL 1.0 entry points, each one jump
// through the calling thread's table (the client's, or a table of no-ops), the wgl
// calls with Win32's rules, and the pixel-format calls. It loads the client driver
// the display driver names, from a fixed table of images.
#include <GL/gl.h>
#include <GL/wgl.h>

#include <cstring>
#include <mutex>
#include <type_traits>
#include <utility>

#include "glproto/glapi.h"
#include "glproto/glcmd.h"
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

template <size_t S>
struct SlotType;
#define QX_SLOT_TYPE(name)                  \
  template <>                               \
  struct SlotType<size_t(apiSlot(#name))> { \
    using type = decltype(::name);          \
  };
QX_GL_SLOTS(QX_SLOT_TYPE)
#undef QX_SLOT_TYPE

struct Table {
  PROC entries[kSlots];
};

template <size_t... S>
Table noopTable(std::index_sequence<S...>) {
  Table t{};
  ((t.entries[S] = toProc(&Noop<typename SlotType<S>::type>::fn)), ...);
  return t;
}
const Table kNoop = noopTable(std::make_index_sequence<kSlots>());

// The client driver's exports.
struct Driver {
  HMODULE module = nullptr;
  BOOL (*validateVersion)(ULONG) = nullptr;
  HGLRC (*createContext)(HDC) = nullptr;
  HGLRC (*createLayerContext)(HDC, int) = nullptr;
  BOOL (*deleteContext)(HGLRC) = nullptr;
  const uint32_t* (*setContext)(HDC, HGLRC, void*) = nullptr;
  BOOL (*releaseContext)(HGLRC) = nullptr;
  BOOL (*shareLists)(HGLRC, HGLRC) = nullptr;
  BOOL (*copyContext)(HGLRC, HGLRC, UINT) = nullptr;
  BOOL (*describeLayerPlane)(HDC, int, int, UINT, LAYERPLANEDESCRIPTOR*) = nullptr;
  int (*getLayerPalette)(HDC, int, int, int, COLORREF*) = nullptr;
  int (*setLayerPalette)(HDC, int, int, int, const COLORREF*) = nullptr;
  BOOL (*realizeLayerPalette)(HDC, int, BOOL) = nullptr;
  BOOL (*swapLayerBuffers)(HDC, UINT) = nullptr;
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

template <class F>
void bind(F& f, const char* name) {
  f = reinterpret_cast<F>(reinterpret_cast<void (*)()>(GetProcAddress(driver.module, name)));
}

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
  bind(driver.validateVersion, "DrvValidateVersion");
  bind(driver.createContext, "DrvCreateContext");
  bind(driver.createLayerContext, "DrvCreateLayerContext");
  bind(driver.deleteContext, "DrvDeleteContext");
  bind(driver.setContext, "DrvSetContext");
  bind(driver.releaseContext, "DrvReleaseContext");
  bind(driver.shareLists, "DrvShareLists");
  bind(driver.copyContext, "DrvCopyContext");
  bind(driver.describeLayerPlane, "DrvDescribeLayerPlane");
  bind(driver.getLayerPalette, "DrvGetLayerPaletteEntries");
  bind(driver.setLayerPalette, "DrvSetLayerPaletteEntries");
  bind(driver.realizeLayerPalette, "DrvRealizeLayerPalette");
  bind(driver.swapLayerBuffers, "DrvSwapLayerBuffers");
  if (!driver.validateVersion || !driver.validateVersion(info.version) || !driver.setContext) {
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

// A wgl context: the client's handle and who has it current.
struct Context {
  HGLRC client = nullptr;
  DWORD owner = 0;  // thread it is current on, 0 none
  HDC dc = nullptr;
};
std::mutex contextLock;

thread_local Context* tCurrent = nullptr;

void useTable(const uint32_t* table) {
  // The client's table: a word holding the count, the entries from offset 8.
  qxCurrentTable = table ? reinterpret_cast<const PROC*>(reinterpret_cast<const uint8_t*>(table) + 8) : nullptr;
}

const PROC* table() { return qxCurrentTable ? qxCurrentTable : kNoop.entries; }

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

extern "C" {
__attribute__((visibility("hidden"))) PROC qxNoopEntries[kSlots];
}

__asm__(".text\n.set qx_slot, 0\n" QX_GL_SLOTS(QX_STUB));

namespace {
// The no-op entries for the stubs' fallback.
struct FillNoop {
  FillNoop() { std::memcpy(qxNoopEntries, kNoop.entries, sizeof kNoop.entries); }
} fillNoop;
}  // namespace

// ---- wgl ----

extern "C" HGLRC wglCreateContext(HDC hdc) {
  Driver* d = loadDriver(hdc);
  if (!d || !d->createContext) return nullptr;
  HGLRC c = d->createContext(hdc);
  if (!c) return nullptr;
  return reinterpret_cast<HGLRC>(new Context{c, 0, nullptr});
}

extern "C" HGLRC wglCreateLayerContext(HDC hdc, int layer) {
  Driver* d = loadDriver(hdc);
  if (!d || !d->createLayerContext) return nullptr;
  HGLRC c = d->createLayerContext(hdc, layer);
  if (!c) return nullptr;
  return reinterpret_cast<HGLRC>(new Context{c, 0, nullptr});
}

extern "C" BOOL wglMakeCurrent(HDC hdc, HGLRC rc) {
  Driver* d = loaded();
  auto* c = reinterpret_cast<Context*>(rc);
  DWORD me = GetCurrentThreadId();
  if (!c) {
    if (!tCurrent) return TRUE;
    if (!d || !d->releaseContext(tCurrent->client)) return FALSE;
    std::lock_guard g(contextLock);
    tCurrent->owner = 0;
    tCurrent->dc = nullptr;
    tCurrent = nullptr;
    useTable(nullptr);
    return TRUE;
  }
  if (!d) return FALSE;
  {
    std::lock_guard g(contextLock);
    if (c->owner && c->owner != me) return FALSE;  // current on another thread
  }
  const uint32_t* t = d->setContext(hdc, c->client, nullptr);
  if (!t) return FALSE;
  std::lock_guard g(contextLock);
  if (tCurrent && tCurrent != c) {
    tCurrent->owner = 0;
    tCurrent->dc = nullptr;
  }
  c->owner = me;
  c->dc = hdc;
  tCurrent = c;
  useTable(t);
  return TRUE;
}

extern "C" BOOL wglDeleteContext(HGLRC rc) {
  auto* c = reinterpret_cast<Context*>(rc);
  Driver* d = loaded();
  if (!c || !d) return FALSE;
  {
    std::lock_guard g(contextLock);
    if (c->owner && c->owner != GetCurrentThreadId()) return FALSE;
  }
  if (c == tCurrent && !wglMakeCurrent(nullptr, nullptr)) return FALSE;
  if (!d->deleteContext(c->client)) return FALSE;
  delete c;
  return TRUE;
}

extern "C" HGLRC wglGetCurrentContext(void) { return reinterpret_cast<HGLRC>(tCurrent); }
extern "C" HDC wglGetCurrentDC(void) { return tCurrent ? tCurrent->dc : nullptr; }

extern "C" BOOL wglShareLists(HGLRC a, HGLRC b) {
  Driver* d = loaded();
  if (!d || !a || !b) return FALSE;
  return d->shareLists(reinterpret_cast<Context*>(a)->client, reinterpret_cast<Context*>(b)->client);
}

extern "C" BOOL wglCopyContext(HGLRC source, HGLRC destination, UINT mask) {
  Driver* d = loaded();
  if (!d || !source || !destination) return FALSE;
  return d->copyContext(reinterpret_cast<Context*>(source)->client, reinterpret_cast<Context*>(destination)->client,
                        mask);
}

// GL 1.0 has no extension functions here.
extern "C" PROC wglGetProcAddress(LPCSTR) { return nullptr; }

extern "C" BOOL wglDescribeLayerPlane(HDC hdc, int format, int layer, UINT bytes, LPLAYERPLANEDESCRIPTOR lpd) {
  Driver* d = loadDriver(hdc);
  return d && d->describeLayerPlane ? d->describeLayerPlane(hdc, format, layer, bytes, lpd) : FALSE;
}
extern "C" int wglSetLayerPaletteEntries(HDC hdc, int layer, int first, int count, const COLORREF* colours) {
  Driver* d = loadDriver(hdc);
  return d && d->setLayerPalette ? d->setLayerPalette(hdc, layer, first, count, colours) : 0;
}
extern "C" int wglGetLayerPaletteEntries(HDC hdc, int layer, int first, int count, COLORREF* colours) {
  Driver* d = loadDriver(hdc);
  return d && d->getLayerPalette ? d->getLayerPalette(hdc, layer, first, count, colours) : 0;
}
extern "C" BOOL wglRealizeLayerPalette(HDC hdc, int layer, BOOL realize) {
  Driver* d = loadDriver(hdc);
  return d && d->realizeLayerPalette ? d->realizeLayerPalette(hdc, layer, realize) : FALSE;
}
extern "C" BOOL wglSwapLayerBuffers(HDC hdc, UINT planes) {
  Driver* d = loadDriver(hdc);
  return d && d->swapLayerBuffers ? d->swapLayerBuffers(hdc, planes) : FALSE;
}

// ---- Pixel formats ----

extern "C" int DescribePixelFormat(HDC hdc, int format, UINT bytes, LPPIXELFORMATDESCRIPTOR pfd) {
  return win32::describePixelFormat(hdc, format, bytes, pfd);
}

// The first format that has every flag asked for, the pixel type, and at least the
// colour, depth and stencil bits asked for.
extern "C" int ChoosePixelFormat(HDC hdc, const PIXELFORMATDESCRIPTOR* want) {
  if (!want) return 0;
  int n = DescribePixelFormat(hdc, 1, 0, nullptr);
  constexpr DWORD kFlags = PFD_DOUBLEBUFFER | PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL | PFD_DRAW_TO_BITMAP;
  for (int i = 1; i <= n; ++i) {
    PIXELFORMATDESCRIPTOR p{};
    if (DescribePixelFormat(hdc, i, sizeof p, &p) <= 0) continue;
    if ((p.dwFlags & want->dwFlags & kFlags) != (want->dwFlags & kFlags)) continue;
    if (p.iPixelType != want->iPixelType) continue;
    if (p.cColorBits < want->cColorBits || p.cDepthBits < want->cDepthBits || p.cStencilBits < want->cStencilBits)
      continue;
    return i;
  }
  return 0;
}

extern "C" BOOL SetPixelFormat(HDC hdc, int format, const PIXELFORMATDESCRIPTOR*) {
  return win32::setPixelFormat(hdc, format);
}

// The caller's queued commands reach the server first.
extern "C" BOOL SwapBuffers(HDC hdc) {
  reinterpret_cast<decltype(&::glFlush)>(reinterpret_cast<void (*)()>(table()[apiSlot("glFlush")]))();
  return win32::swapBuffers(hdc);
}
