// The Win32 stand-in: threads, synchronisation, thread-local slots, local memory,
// the environment, debug output and modules on the host; windows and DCs on the
// engine's desktop.
#include <windows.h>

#include <dlfcn.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "board/board.h"
#include "engine/desktop.h"
#include "engine/host.h"
#include "engine/process.h"
#include "win32/host.h"
#include "tools/png.h"

namespace {

// ---- Handles ----
enum class Kind { Thread, Mutex };

// The kind tag records the derived type, so lookup can check it before a static cast. The virtual
// destructor lets the last shared pointer destroy either kind through this base.
struct Object {
  explicit Object(Kind k) : kind(k) {}
  virtual ~Object() = default;
  Kind kind;
};

// m guards suspend, done and exitCode. One condition variable serves both the thread waiting to be
// resumed and others waiting for its end, so every waiter tests its own condition after waking.
struct ThreadObject : Object {
  ThreadObject() : Object(Kind::Thread) {}
  std::mutex m;
  std::condition_variable cv;
  DWORD suspend = 0;
  bool done = false;
  DWORD exitCode = STILL_ACTIVE;
  DWORD id = 0;
};

// Ownership is kept as a thread id and a depth, not by holding m, which is locked only while these
// fields are read or changed. The owner is 0 exactly when depth is 0.
struct MutexObject : Object {
  MutexObject() : Object(Kind::Mutex) {}
  std::string name;
  std::mutex m;
  std::condition_variable cv;
  DWORD owner = 0;
  unsigned depth = 0;
};

// The open map shares ownership of the objects, while named holds weak pointers: a name alone does
// not keep a mutex alive once its handles and current users are gone.
struct Handles {
  std::mutex m;
  std::map<void*, std::shared_ptr<Object>> open;  // handle -> object (a handle per open)
  std::map<std::string, std::weak_ptr<MutexObject>> named;
};
Handles& handles() {
  static Handles* h = new Handles;  // outlives every thread that still uses it
  return *h;
}

// The heap address serves only as a unique key; CloseHandle frees it. Opening one named mutex
// twice gives two handles to the same object. Takes the handles lock, so the caller must not hold
// it.
HANDLE openHandle(std::shared_ptr<Object> o) {
  auto* key = new char;  // a distinct handle value per open
  std::lock_guard g(handles().m);
  handles().open[key] = std::move(o);
  return key;
}

// Counting starts at 0x100, which leaves 0 to mean "no id yet" in tThreadId and "no owner" in a
// mutex.
std::atomic<DWORD> nextThreadId{0x100};
thread_local DWORD tThreadId = 0;
thread_local std::shared_ptr<ThreadObject> tSelf;

// A thread that CreateThread started already has its record here; a host thread gets one the first
// time it is needed.
std::shared_ptr<ThreadObject> self() {
  if (!tSelf) {
    tSelf = std::make_shared<ThreadObject>();
    tSelf->id = GetCurrentThreadId();
  }
  return tSelf;
}

// All bits set but the lowest, -2 when read as signed. It is never a key in the handle map, so
// CloseHandle returns FALSE for it.
constexpr uintptr_t kCurrentThreadPseudo = ~uintptr_t(1);

// Null when the handle is unknown or of another kind. The shared pointer returned keeps the object
// alive after the lock is dropped, so a wait survives another thread closing the handle. The
// pseudo handle goes through Object because the cast must also compile when T is MutexObject.
template <class T>
std::shared_ptr<T> lookup(HANDLE h, Kind kind) {
  if (reinterpret_cast<uintptr_t>(h) == kCurrentThreadPseudo && kind == Kind::Thread)
    return std::static_pointer_cast<T>(std::shared_ptr<Object>(self()));
  std::lock_guard g(handles().m);
  auto it = handles().open.find(h);
  if (it == handles().open.end() || it->second->kind != kind) return nullptr;
  return std::static_pointer_cast<T>(it->second);
}

// ---- Modules ----
struct Module {
  std::string name;
  void* dl = nullptr;
  DLLMAIN main = nullptr;
  unsigned refs = 0;
};
// m guards both lists. Entries in loaded are counted and can leave again; those in linked stay for
// the life of the process.
struct Modules {
  std::mutex m;
  std::vector<Module*> loaded;
  std::vector<DLLMAIN> linked;
};
Modules& modules() {
  static Modules* m = new Modules;
  return *m;
}

// Images built with the project, by module name.
struct Image {
  const char* name;
  const char* path;
};
// The null entry keeps the array from being empty when no image path is defined; LoadLibraryA
// skips it by testing the name.
constexpr Image kImages[] = {
#ifdef QX_QXGLCLT_PATH
    {"qxglclt", QX_QXGLCLT_PATH},
#endif
    {nullptr, nullptr},
};

// Lower-cases the name and drops a ".dll" ending, so "QXGLCLT.DLL" becomes "qxglclt". A name that
// is just ".dll" stays whole. CreateDCA uses it too, for its case-blind comparison.
std::string moduleName(const char* name) {
  std::string s;
  for (const char* p = name; *p; ++p) s += char(std::tolower(static_cast<unsigned char>(*p)));
  if (s.size() > 4 && s.compare(s.size() - 4, 4, ".dll") == 0) s.resize(s.size() - 4);
  return s;
}

// The entries are copied under the lock and called after it is released, because an entry may
// itself load, free or look up a module, and this mutex is not recursive. Linked entries come
// first, then loaded ones in load order.
void threadEvent(DWORD reason) {
  std::vector<DLLMAIN> mains;
  {
    std::lock_guard g(modules().m);
    mains = modules().linked;
    for (Module* mod : modules().loaded)
      if (mod->main) mains.push_back(mod->main);
  }
  for (DLLMAIN f : mains) f(nullptr, reason, nullptr);
}

// ---- Thread-local slots ----
std::mutex tlsLock;
// Which slots are taken is shared by the process and guarded by tlsLock; the values are per thread
// and need no lock.
bool tlsUsed[TLS_MINIMUM_AVAILABLE];
thread_local void* tTls[TLS_MINIMUM_AVAILABLE];

// ---- Local memory ----
std::atomic<unsigned> allocCalls{0};
std::atomic<unsigned> failFrom{0}, failCount{0};
std::atomic<size_t> liveBlocks{0};

// ---- Environment, debug output ----
std::mutex envLock;
// Three states: no entry falls through to the real environment, an empty optional hides the
// variable, and a string replaces its value.
std::map<std::string, std::optional<std::string>> envOverride;
std::mutex debugLock;
std::string debugText;

// ---- Display, DCs, escape seam ----
std::mutex displayLock;
engine::Display* theDisplay = nullptr;
// The member order matters: the display is built on the image and the board, and members are
// destroyed in reverse, so the display goes before both.
struct Machine {
  board::Board hw;
  std::unique_ptr<engine::DriverImage> image;
  std::unique_ptr<engine::Display> display;
};
Machine* machine = nullptr;

std::mutex dcLock;
// The window each DC was opened for, which GetPixelFormat needs to ask the display. A null window
// marks a DC of the whole screen.
std::map<HDC, HWND> dcWindows;
std::map<HDC, int> fakeDcs;  // DCs of the escape hook, with their pixel format
uintptr_t nextFakeDc = 0x1000;
std::mutex hookLock;
win32::EscapeHook escapeHook;
std::atomic<bool> fakeDisplay{false};

engine::Hdc engineDc(HDC h) { return reinterpret_cast<engine::Hdc>(h); }

}  // namespace

// ---- Modules ----

extern "C" HMODULE LoadLibraryA(LPCSTR name) {
  if (!name) return nullptr;
  std::string key = moduleName(name);
  const Image* image = nullptr;
  for (const Image& i : kImages)
    if (i.name && key == i.name) image = &i;
  if (!image) return nullptr;
  {
    // A module already loaded only gains a reference; its DllMain does not see a second process
    // attach.
    std::lock_guard g(modules().m);
    for (Module* mod : modules().loaded)
      if (mod->name == key) {
        ++mod->refs;
        return reinterpret_cast<HMODULE>(mod);
      }
  }
  void* dl = dlopen(image->path, RTLD_NOW | RTLD_LOCAL);
  if (!dl) return nullptr;
  auto* mod = new Module{key, dl, reinterpret_cast<DLLMAIN>(dlsym(dl, "DllMain")), 1};
  // The entry runs without the lock and before the module is listed, so it can call the module
  // functions itself and sees no thread events until its attach has succeeded. Returning FALSE
  // undoes the load.
  if (mod->main && !mod->main(reinterpret_cast<HINSTANCE>(mod), DLL_PROCESS_ATTACH, nullptr)) {
    dlclose(dl);
    delete mod;
    return nullptr;
  }
  std::lock_guard g(modules().m);
  modules().loaded.push_back(mod);
  return reinterpret_cast<HMODULE>(mod);
}

extern "C" BOOL FreeLibrary(HMODULE module) {
  Module* mod = nullptr;
  {
    std::lock_guard g(modules().m);
    for (size_t i = 0; i < modules().loaded.size(); ++i)
      if (reinterpret_cast<HMODULE>(modules().loaded[i]) == module) {
        mod = modules().loaded[i];
        // With two references, the first call only lowers the count to 1; the second takes the
        // module off the list. That happens before the detach call below, so thread events
        // gathered afterwards no longer include it.
        if (--mod->refs > 0) return TRUE;
        modules().loaded.erase(modules().loaded.begin() + long(i));
        break;
      }
  }
  if (!mod) return FALSE;
  if (mod->main) mod->main(reinterpret_cast<HINSTANCE>(mod), DLL_PROCESS_DETACH, nullptr);
  // The image stays mapped: a worker of it may still be on its way out.
  delete mod;
  return TRUE;
}

extern "C" FARPROC GetProcAddress(HMODULE module, LPCSTR name) {
  std::lock_guard g(modules().m);
  for (Module* mod : modules().loaded)
    if (reinterpret_cast<HMODULE>(mod) == module) return reinterpret_cast<FARPROC>(dlsym(mod->dl, name));
  return nullptr;
}

// ---- Threads ----

extern "C" HANDLE CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T, LPTHREAD_START_ROUTINE start, LPVOID parameter,
                               DWORD flags, LPDWORD threadId) {
  if (!start) return nullptr;
  auto t = std::make_shared<ThreadObject>();
  // The creator assigns the id, so it can be stored through threadId without waiting for the new
  // thread to run.
  t->id = nextThreadId.fetch_add(1);
  if (flags & CREATE_SUSPENDED) t->suspend = 1;
  // Read here, in the creating thread, because the new thread belongs to no engine process until
  // its scope is set up from this value.
  engine::ProcessId process = engine::currentProcess();
  std::thread([t, start, parameter, process] {
    engine::ProcessScope scope(process);
    tThreadId = t->id;
    tSelf = t;
    // Attach events run before the suspend check, so a thread created suspended has already been
    // announced to the modules while it waits for ResumeThread.
    threadEvent(DLL_THREAD_ATTACH);
    {
      std::unique_lock l(t->m);
      t->cv.wait(l, [&] { return t->suspend == 0; });
    }
    DWORD code = start(parameter);
    // Detach events finish before done is set, so whoever sees the thread as ended in
    // WaitForSingleObject knows the modules have finished handling its exit.
    threadEvent(DLL_THREAD_DETACH);
    {
      std::lock_guard l(t->m);
      t->exitCode = code;
      t->done = true;
    }
    t->cv.notify_all();
    tSelf.reset();
  }).detach();
  if (threadId) *threadId = t->id;
  return openHandle(t);
}

extern "C" HANDLE GetCurrentThread() { return reinterpret_cast<HANDLE>(kCurrentThreadPseudo); }

extern "C" DWORD GetCurrentThreadId() {
  // Threads not started by CreateThread take a number the first time they ask and keep it.
  if (!tThreadId) tThreadId = nextThreadId.fetch_add(1);
  return tThreadId;
}

extern "C" DWORD GetCurrentProcessId() { return engine::currentProcess(); }

extern "C" DWORD SuspendThread(HANDLE thread) {
  auto t = lookup<ThreadObject>(thread, Kind::Thread);
  if (!t || t.get() != self().get()) return 0xFFFFFFFFu;
  std::unique_lock l(t->m);
  // The count goes up and the caller blocks here until ResumeThread brings it back to 0. The wait
  // releases m, without which ResumeThread could not get in. The previous count is returned only
  // after the thread runs again.
  DWORD previous = t->suspend++;
  t->cv.wait(l, [&] { return t->suspend == 0; });
  return previous;
}

extern "C" DWORD ResumeThread(HANDLE thread) {
  auto t = lookup<ThreadObject>(thread, Kind::Thread);
  if (!t) return 0xFFFFFFFFu;
  DWORD previous;
  {
    std::lock_guard l(t->m);
    previous = t->suspend;
    // From a count of 2, the first call returns 2 and leaves the thread blocked at 1; the second
    // returns 1 and lets it run.
    if (t->suspend > 0) --t->suspend;
  }
  t->cv.notify_all();
  return previous;
}

extern "C" BOOL GetExitCodeThread(HANDLE thread, LPDWORD code) {
  auto t = lookup<ThreadObject>(thread, Kind::Thread);
  if (!t || !code) return FALSE;
  std::lock_guard l(t->m);
  *code = t->exitCode;
  return TRUE;
}

extern "C" DWORD WaitForSingleObject(HANDLE object, DWORD ms) {
  // Waits with the lock held and the condition retested after each wake-up; false means the time
  // ran out. INFINITE needs its own branch, as 0xFFFFFFFF milliseconds would end after about 49.7
  // days. With 0 the condition is just tested.
  auto until = [&](std::unique_lock<std::mutex>& l, std::condition_variable& cv, auto ready) {
    if (ms == INFINITE) {
      cv.wait(l, ready);
      return true;
    }
    return cv.wait_for(l, std::chrono::milliseconds(ms), ready);
  };
  if (auto t = lookup<ThreadObject>(object, Kind::Thread)) {
    std::unique_lock l(t->m);
    return until(l, t->cv, [&] { return t->done; }) ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
  }
  if (auto mx = lookup<MutexObject>(object, Kind::Mutex)) {
    DWORD me = GetCurrentThreadId();
    std::unique_lock l(mx->m);
    // A free mutex or one the caller already owns is taken at once. Each successful wait adds 1 to
    // depth and needs its own ReleaseMutex.
    if (!until(l, mx->cv, [&] { return mx->depth == 0 || mx->owner == me; })) return WAIT_TIMEOUT;
    mx->owner = me;
    ++mx->depth;
    return WAIT_OBJECT_0;
  }
  return WAIT_FAILED;
}

extern "C" BOOL CloseHandle(HANDLE object) {
  std::shared_ptr<Object> o;
  {
    std::lock_guard g(handles().m);
    auto it = handles().open.find(object);
    if (it == handles().open.end()) return FALSE;
    // Moved out of the map so that, if this was the last reference, the object is destroyed after
    // the handles lock is released.
    o = std::move(it->second);
    handles().open.erase(it);
  }
  delete static_cast<char*>(object);
  return TRUE;
}

extern "C" void Sleep(DWORD ms) {
  if (ms == 0)
    std::this_thread::yield();
  else
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// ---- Thread-local slots ----

extern "C" DWORD TlsAlloc() {
  std::lock_guard g(tlsLock);
  // The lowest free slot is handed out, so after slot 0 is freed the next call returns 0 again.
  for (DWORD i = 0; i < TLS_MINIMUM_AVAILABLE; ++i)
    if (!tlsUsed[i]) {
      tlsUsed[i] = true;
      return i;
    }
  return TLS_OUT_OF_INDEXES;
}

extern "C" BOOL TlsFree(DWORD slot) {
  std::lock_guard g(tlsLock);
  if (slot >= TLS_MINIMUM_AVAILABLE || !tlsUsed[slot]) return FALSE;
  tlsUsed[slot] = false;
  return TRUE;
}

extern "C" LPVOID TlsGetValue(DWORD slot) { return slot < TLS_MINIMUM_AVAILABLE ? tTls[slot] : nullptr; }

extern "C" BOOL TlsSetValue(DWORD slot, LPVOID value) {
  if (slot >= TLS_MINIMUM_AVAILABLE) return FALSE;
  tTls[slot] = value;
  return TRUE;
}

// ---- Critical sections and mutexes ----

extern "C" void InitializeCriticalSection(LPCRITICAL_SECTION s) { s->lock = new std::recursive_mutex; }
extern "C" void DeleteCriticalSection(LPCRITICAL_SECTION s) {
  delete static_cast<std::recursive_mutex*>(s->lock);
  s->lock = nullptr;
}
extern "C" void EnterCriticalSection(LPCRITICAL_SECTION s) { static_cast<std::recursive_mutex*>(s->lock)->lock(); }
extern "C" void LeaveCriticalSection(LPCRITICAL_SECTION s) { static_cast<std::recursive_mutex*>(s->lock)->unlock(); }

extern "C" HANDLE CreateMutexA(LPSECURITY_ATTRIBUTES, BOOL initialOwner, LPCSTR name) {
  std::shared_ptr<MutexObject> mx;
  bool created = false;
  {
    // Lookup and insertion happen under one lock, so two threads asking for the same name at once
    // share one mutex. An expired weak pointer yields null here, and a new mutex then takes over
    // the name.
    std::lock_guard g(handles().m);
    if (name) mx = handles().named[name].lock();
    if (!mx) {
      mx = std::make_shared<MutexObject>();
      created = true;
      if (name) {
        mx->name = name;
        handles().named[name] = mx;
      }
    }
  }
  HANDLE h = openHandle(mx);
  // initialOwner counts only for a mutex made by this call; opening an existing one leaves its
  // owner alone. The ordinary wait does the claiming, setting owner and depth.
  if (created && initialOwner) WaitForSingleObject(h, INFINITE);
  return h;
}

extern "C" BOOL ReleaseMutex(HANDLE mutex) {
  auto mx = lookup<MutexObject>(mutex, Kind::Mutex);
  if (!mx) return FALSE;
  {
    std::lock_guard l(mx->m);
    // Only the owner can release. Other threads get in once depth is back to 0, and each one woken
    // below retests that for itself.
    if (mx->depth == 0 || mx->owner != GetCurrentThreadId()) return FALSE;
    if (--mx->depth == 0) mx->owner = 0;
  }
  mx->cv.notify_all();
  return TRUE;
}

// ---- Local memory ----

extern "C" HLOCAL LocalAlloc(UINT, SIZE_T bytes) {
  unsigned n = ++allocCalls;
  unsigned from = failFrom.load();
  // If 5 calls have been made, failLocalAlloc(2, 3) sets failFrom to 7, so calls 7, 8 and 9 fail
  // and call 10 succeeds. Failed calls are counted too.
  if (from && n >= from && n < from + failCount.load()) return nullptr;
  void* p = engine::clientAlloc(bytes ? bytes : 1);
  if (p) ++liveBlocks;
  return p;
}

extern "C" HLOCAL LocalFree(HLOCAL memory) {
  if (!memory) return nullptr;
  // A block the engine will not free is handed back as the sign of failure, and the live count
  // stays as it was.
  if (!engine::clientFree(memory)) return memory;
  --liveBlocks;
  return nullptr;
}

// ---- The last error ----

namespace {
thread_local DWORD tLastError = ERROR_SUCCESS;
}

extern "C" DWORD GetLastError() { return tLastError; }
extern "C" void SetLastError(DWORD error) { tLastError = error; }

// ---- Environment and debug output ----

extern "C" DWORD GetEnvironmentVariableA(LPCSTR name, LPSTR buffer, DWORD size) {
  if (!name) return 0;
  std::string value;
  {
    std::lock_guard g(envLock);
    auto it = envOverride.find(name);
    if (it != envOverride.end()) {
      if (!it->second) return 0;
      value = *it->second;
    } else {
      const char* v = std::getenv(name);
      if (!v) return 0;
      value = v;
    }
  }
  // The size must cover the terminator. For "abc", a size of 3 copies nothing and returns 4, the
  // size needed; a size of 4 copies and returns 3, the length alone.
  if (!buffer || size <= value.size()) return DWORD(value.size() + 1);
  std::memcpy(buffer, value.c_str(), value.size() + 1);
  return DWORD(value.size());
}

extern "C" ULONG DbgPrint(const char* format, ...) {
  char text[1024];
  va_list args;
  va_start(args, format);
  // Output is cut at 1023 characters per call. Formatting happens before the lock is taken, so
  // only the append is serialised.
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  std::lock_guard g(debugLock);
  debugText += text;
  return 0;
}

// ---- Windows and DCs ----

extern "C" HWND CreateWindowExA(DWORD, LPCSTR, LPCSTR, DWORD, int x, int y, int width, int height, HWND, HMENU,
                                HINSTANCE, LPVOID) {
  // A default x also replaces y, and a default width also replaces height. This must come before
  // the checks below, since CW_USEDEFAULT is the most negative int and would fail the width test.
  if (x == CW_USEDEFAULT) x = 0, y = 0;
  if (width == CW_USEDEFAULT) width = 640, height = 480;
  if (width <= 0 || height <= 0) return nullptr;
  // Far edges beyond the coordinate range make no window.
  const int64_t right = int64_t(x) + width, bottom = int64_t(y) + height;
  // The sums are 64-bit so they cannot wrap: x 2147483600 with width 100 gives 2147483700, above
  // INT32_MAX, and is refused.
  if (right > INT32_MAX || bottom > INT32_MAX) return nullptr;
  return win32::display().createWindow(RECTL{x, y, LONG(right), LONG(bottom)});
}

extern "C" BOOL DestroyWindow(HWND hwnd) { return win32::display().destroyWindow(hwnd) ? TRUE : FALSE; }

extern "C" BOOL SetWindowPos(HWND hwnd, HWND, int x, int y, int cx, int cy, UINT flags) {
  engine::Display& d = win32::display();
  // Move, resize and raise run in that order and stop at the first failure, with the earlier steps
  // left in effect.
  if (!(flags & SWP_NOMOVE) && !d.moveWindow(hwnd, x, y)) return FALSE;
  if (!(flags & SWP_NOSIZE) && !d.resizeWindow(hwnd, cx, cy)) return FALSE;
  if (!(flags & SWP_NOZORDER) && !d.raiseWindow(hwnd)) return FALSE;
  return TRUE;
}

extern "C" BOOL ShowWindow(HWND, int) { return TRUE; }

extern "C" HDC GetDC(HWND hwnd) {
  engine::Hdc dc = engine::getDC(win32::display(), hwnd);
  if (!dc) return nullptr;
  HDC h = reinterpret_cast<HDC>(dc);
  std::lock_guard g(dcLock);
  dcWindows[h] = hwnd;
  return h;
}

extern "C" int ReleaseDC(HWND, HDC hdc) { return DeleteDC(hdc); }

extern "C" HDC CreateDCA(LPCSTR driver, LPCSTR, LPCSTR, const void*) {
  if (!driver || moduleName(driver) != "display") return nullptr;
  if (fakeDisplay.load()) return win32::fakeDC(0);
  return GetDC(nullptr);
}

extern "C" BOOL DeleteDC(HDC hdc) {
  {
    std::lock_guard g(dcLock);
    // A fake DC has no engine DC behind it, so it is finished here and must not reach
    // engine::releaseDC.
    if (fakeDcs.erase(hdc)) return TRUE;
    // Erased before the engine releases the DC: if the same handle value were given out again in
    // between, erasing later would remove the new DC's entry.
    dcWindows.erase(hdc);
  }
  return engine::releaseDC(engineDc(hdc)) ? TRUE : FALSE;
}

extern "C" int ExtEscape(HDC hdc, int escape, int inBytes, LPCSTR in, int outBytes, LPSTR out) {
  win32::EscapeHook hook;
  {
    std::lock_guard g(hookLock);
    // The hook is copied and then called without the lock, so it may replace itself or make
    // further escapes. It forwards through engineEscape, because calling ExtEscape would land in
    // the hook again.
    hook = escapeHook;
  }
  if (hook) return hook(hdc, escape, inBytes, in, outBytes, out);
  return win32::engineEscape(hdc, escape, inBytes, in, outBytes, out);
}

extern "C" int GetPixelFormat(HDC hdc) {
  HWND hwnd = nullptr;
  {
    std::lock_guard g(dcLock);
    auto f = fakeDcs.find(hdc);
    if (f != fakeDcs.end()) return f->second;
    auto it = dcWindows.find(hdc);
    if (it == dcWindows.end()) return 0;
    hwnd = it->second;
  }
  return hwnd ? win32::display().pixelFormat(hwnd) : 0;
}

namespace win32 {

void exitThread() { threadEvent(DLL_THREAD_DETACH); }

// Can be called from a static constructor, as the OpenGL library does, because modules() builds
// its lists on first use. Threads already running are not announced to the new entry.
void registerLinkedModule(DLLMAIN main) {
  std::lock_guard g(modules().m);
  modules().linked.push_back(main);
}

// The display is borrowed, not owned. Passing null makes the next display() call fall back to the
// booted machine, booting it if needed.
void useDisplay(engine::Display* display) {
  std::lock_guard g(displayLock);
  theDisplay = display;
}

engine::Display& display() {
  // Held through the whole boot, so threads arriving together get one machine between them.
  std::lock_guard g(displayLock);
  if (theDisplay) return *theDisplay;
  if (!machine) {
    ULONG w = 1280, h = 1024, bpp = 32;
    // Fields that do not parse keep their defaults: "800x600" gives 800 by 600 at 32 bits.
    if (const char* mode = std::getenv("QX_MODE")) std::sscanf(mode, "%ux%ux%u", &w, &h, &bpp);
    auto* m = new Machine;  // lives until the process ends
    m->image = engine::DriverImage::load(engine::defaultDriverPath());
    if (!m->image) {
      std::fprintf(stderr, "win32: the display driver does not load\n");
      std::abort();
    }
    m->display = std::make_unique<engine::Display>(*m->image, m->hw);
    if (!m->display->enable(engine::makeDevMode(w, h, bpp))) {
      std::fprintf(stderr, "win32: mode %ux%ux%u refused\n", w, h, bpp);
      std::abort();
    }
    machine = m;
    std::atexit([] {
      // The picture is saved before the lock is taken below, because saveScreen takes displayLock
      // itself.
      if (const char* path = std::getenv("QX_SCREEN_PNG")) win32::saveScreen(path);
      std::lock_guard g2(displayLock);
      // Cleared only when it points into the machine about to be deleted; a display set through
      // useDisplay is left in place.
      if (theDisplay == machine->display.get()) theDisplay = nullptr;
      delete machine;  // the board stops before the process's last checks run
      machine = nullptr;
    });
  }
  theDisplay = machine->display.get();
  return *theDisplay;
}

bool saveScreen(const std::string& path) {
  board::Board* hw = nullptr;
  engine::Display* d = nullptr;
  {
    std::lock_guard g(displayLock);
    if (!machine) return false;
    hw = &machine->hw;
    d = machine->display.get();
  }
  SIZEL size = d->screenSize();
  std::vector<uint32_t> px(size_t(size.cx) * size_t(size.cy));
  // Gives the board up to 100000 yields to finish drawing, then reads the screen whether or not it
  // is idle, so a stuck board cannot hang the exit.
  for (int i = 0; i < 100000 && !hw->idle(); ++i) std::this_thread::yield();
  hw->readRegion(0, 0, 0, size.cx, size.cy, px.data());
  // Drops the top byte and keeps the 24 colour bits: 0xFF123456 becomes 0x123456.
  for (uint32_t& p : px) p &= 0xFFFFFF;
  return writePng(path, uint32_t(size.cx), uint32_t(size.cy), px);
}

int describePixelFormat(HDC hdc, int format, UINT bytes, LPPIXELFORMATDESCRIPTOR pfd) {
  return engine::describePixelFormat(engineDc(hdc), format, bytes, pfd);
}
BOOL setPixelFormat(HDC hdc, int format) { return engine::setPixelFormat(engineDc(hdc), format) > 0; }
BOOL swapBuffers(HDC hdc) { return engine::swapBuffers(engineDc(hdc)) > 0; }

void setEscapeHook(EscapeHook hook) {
  std::lock_guard g(hookLock);
  escapeHook = std::move(hook);
}

void useFakeDisplayDCs(bool on) { fakeDisplay = on; }

HDC fakeDC(int pixelFormat) {
  std::lock_guard g(dcLock);
  // An invented value, never a pointer to anything; it counts as a DC only through its entry in
  // fakeDcs. Successive handles lie 0x10 apart.
  HDC h = reinterpret_cast<HDC>(nextFakeDc);
  nextFakeDc += 0x10;
  fakeDcs[h] = pixelFormat;
  return h;
}

int engineEscape(HDC hdc, int escape, int inBytes, const void* in, int outBytes, void* out) {
  // Negative sizes are stopped before the unsigned conversion, where -1 would turn into 4294967295
  // bytes.
  if (inBytes < 0 || outBytes < 0) return -1;
  return engine::extEscape(engineDc(hdc), escape, ULONG(inBytes), in, ULONG(outBytes), out);
}

void setEnvironment(const std::string& name, const char* value) {
  std::lock_guard g(envLock);
  envOverride[name] = value ? std::optional<std::string>(value) : std::nullopt;
}
void clearEnvironment() {
  std::lock_guard g(envLock);
  envOverride.clear();
}

std::string debugOutput() {
  std::lock_guard g(debugLock);
  return debugText;
}
void clearDebugOutput() {
  std::lock_guard g(debugLock);
  debugText.clear();
}

void failLocalAlloc(unsigned nth, unsigned count) {
  // The count is stored before failFrom, so an allocation that sees the new starting point also
  // sees the count that belongs to it.
  failCount = count;
  failFrom = nth ? allocCalls.load() + nth : 0;
}
unsigned localAllocCalls() { return allocCalls.load(); }
size_t liveLocalBlocks() { return liveBlocks.load(); }

}  // namespace win32
