// Each device's desktop: windows in z-order with their visible regions (pixman),
// the window objects drivers make for them and the notices those get, device
// contexts, and the entry through which user-mode code calls the driver.
#include <pixman.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "draw_state.h"
#include "engine/desktop.h"
#include "engine/host.h"
#include "engine/objects.h"
#include "state.h"

namespace engine {

// A driver's window object with what the engine keeps behind it.
struct WindowObject {
  // Drivers are handed the address of this member, so the object stays at one heap address until
  // it is dropped.
  WNDOBJ wo{};
  ClipRecord region;  // coClient's rectangles
  WNDOBJCHANGEPROC pfn = nullptr;
  // WO_RGN_* bits; updateDesktop tests them to pick which notices to send.
  FLONG fl = 0;
  int format = 0;
};

struct Window {
  uintptr_t id = 0;
  ProcessId owner = 0;
  RECTL rect{};
  // 0 means not set yet; dcCall lets a driver set it once.
  LONG pixelFormat = 0;
  // Screen rectangles left after clipping to the screen and removing the windows above; empty when
  // fully covered or off screen.
  std::vector<RECTL> visible;
  // Null until EngCreateWnd makes one; a window has at most one at a time.
  std::unique_ptr<WindowObject> object;
};

// Windows are held by pointer, so reordering or erasing entries does not move the Window objects
// themselves.
struct Desktop {
  std::vector<std::unique_ptr<Window>> order;  // top first
};

namespace {

// ---- Devices ----------------------------------------------------------------------
struct Devices {
  // Held just for map operations and released before any device lock is waited for.
  std::mutex lock;
  std::map<HDEV, Display*> byHdev;
};
// Allocated once and never destroyed, so a Display that dies during static destruction can still
// unregister.
Devices& devices() {
  static auto* d = new Devices;
  return *d;
}

// Atomic because all displays draw from it while each has its own lock. The first window gets
// 0x10010, so no window has id 0.
std::atomic<uintptr_t> nextWindowId{0x10000};

HWND handleOf(const Window& w) { return reinterpret_cast<HWND>(w.id); }

// Compares in list order. That is enough here because pixman lists a region's rectangles in a
// canonical banded order, so equal regions give equal lists.
bool sameRects(const std::vector<RECTL>& a, const std::vector<RECTL>& b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](const RECTL& x, const RECTL& y) {
           return x.left == y.left && x.top == y.top && x.right == y.right && x.bottom == y.bottom;
         });
}
bool sameRect(const RECTL& a, const RECTL& b) { return sameRects({a}, {b}); }

// coClient from the window's rectangle and visible region, with a new unique number.
void describe(WindowObject& o, const Window& w) {
  // The record gets its own copy of the rectangles and a fresh walk, as a position in the old list
  // means nothing in the new one.
  o.region.rects = w.visible;
  o.region.walk = ClipWalk{};
  CLIPOBJ& co = o.wo.coClient;
  RECTL box{0, 0, 0, 0};
  for (size_t i = 0; i < w.visible.size(); ++i) {
    const RECTL& r = w.visible[i];
    // The first rectangle replaces the zero box instead of joining it; otherwise a lone
    // (10,10,20,20) would get bounds (0,0,20,20).
    box = i == 0 ? r
                 : RECTL{std::min(box.left, r.left), std::min(box.top, r.top),
                         std::max(box.right, r.right), std::max(box.bottom, r.bottom)};
  }
  size_t n = w.visible.size();
  co.rclBounds = box;
  // No rectangle or one counts as a plain rectangle, with zero bounds when there is none. Three
  // give DC_COMPLEX with FC_RECT4, five give FC_COMPLEX.
  co.iDComplexity = n <= 1 ? DC_RECT : DC_COMPLEX;
  co.iFComplexity = n <= 1 ? FC_RECT : n <= 4 ? FC_RECT4 : FC_COMPLEX;
  co.iMode = TC_RECTANGLES;
  co.fjOptions = 0;
  // A driver that caches clip data by iUniq sees from the new number that its copy is stale.
  co.iUniq = detail::nextClipUniq();
  // The full window rectangle, not clipped to the screen. updateDesktop later reads it back as the
  // last position the driver was told.
  o.wo.rclClient = w.rect;
}

// Visible regions, top first: each window's rectangle on the screen less the
// windows above it.
void computeVisible(Desktop& d, SIZEL screen) {
  // Grows into the union of the windows already visited, so the order of the loop decides who
  // covers whom.
  pixman_region32_t above;
  pixman_region32_init(&above);
  for (auto& w : d.order) {
    RECTL r = rectAnd(w->rect, RECTL{0, 0, screen.cx, screen.cy});
    pixman_region32_t mine;
    if (rectEmpty(r))
      pixman_region32_init(&mine);
    else
      pixman_region32_init_rect(&mine, r.left, r.top, unsigned(r.right - r.left),
                                unsigned(r.bottom - r.top));
    // With (0,0,10,10) on top, a window at (0,0,20,20) keeps two rectangles: (10,0,20,10) and
    // (0,10,20,20).
    pixman_region32_subtract(&mine, &mine, &above);
    int n = 0;
    // The boxes belong to the region and are copied out before pixman_region32_fini releases them.
    const pixman_box32_t* boxes = pixman_region32_rectangles(&mine, &n);
    w->visible.clear();
    for (int i = 0; i < n; ++i)
      w->visible.push_back(RECTL{boxes[i].x1, boxes[i].y1, boxes[i].x2, boxes[i].y2});
    if (!rectEmpty(r)) pixman_region32_union_rect(&above, &above, r.left, r.top,
                                                  unsigned(r.right - r.left),
                                                  unsigned(r.bottom - r.top));
    pixman_region32_fini(&mine);
  }
  pixman_region32_fini(&above);
}

// Linear search by id; the caller must hold the device lock, and the pointer is good only while
// the window stays in the list. A null handle matches nothing.
Window* find(Desktop& d, HWND hwnd) {
  auto id = reinterpret_cast<uintptr_t>(hwnd);
  for (auto& w : d.order)
    if (w->id == id) return w.get();
  return nullptr;
}

// A driver that passed a callback still gets no notice until it has set a consumer through
// WNDOBJ_vSetConsumer.
bool notified(const WindowObject* o) { return o && o->pfn && o->wo.pvConsumer; }

// Sends the delete notice (when the driver set its consumer) and drops the object.
void dropObject(Window& w) {
  // Taken out of the window first, so a lookup made from the delete callback no longer finds the
  // object. The clip record is detached after the notice, which leaves coClient usable during the
  // callback.
  std::unique_ptr<WindowObject> o = std::move(w.object);
  if (!o) return;
  if (notified(o.get())) o->pfn(&o->wo, WOC_DELETE);
  detachClipRecord(&o->wo.coClient);
}

// ---- Device contexts -----------------------------------------------------------------
struct DcRecord {
  Display* display = nullptr;
  uintptr_t window = 0;  // 0: the whole display
  ProcessId owner = 0;
  // dcCall hands this object's address to the driver with OpenGL command escapes.
  Xlate xlate = trivialXlate();
};

// Where both locks are needed, the device lock is taken first and this one second, as in getDC and
// dcCall. Taking them the other way round could deadlock.
struct Dcs {
  std::mutex lock;
  std::map<Hdc, std::unique_ptr<DcRecord>> table;
  uintptr_t next = 0x100;
};
Dcs& dcs() {
  static auto* d = new Dcs;
  return *d;
}

// Erases matching records in one pass. The predicate runs under the table lock, so it must not
// call anything that takes that lock again.
template <class Pred>
void releaseDCsWhere(Pred pred) {
  std::lock_guard g(dcs().lock);
  for (auto it = dcs().table.begin(); it != dcs().table.end();)
    it = pred(*it->second) ? dcs().table.erase(it) : std::next(it);
}

using PFN_DrvEscape = ULONG (*)(SURFOBJ*, ULONG, ULONG, PVOID, ULONG, PVOID);
using PFN_DrvDescribePixelFormat = LONG (*)(DHPDEV, LONG, ULONG, void*);
using PFN_DrvSetPixelFormat = BOOL (*)(SURFOBJ*, LONG, HANDLE);
using PFN_DrvSwapBuffers = BOOL (*)(SURFOBJ*, WNDOBJ*);

}  // namespace

// ---- Display: registry and windows ----------------------------------------------------
void registerDisplay(Display* d) {
  std::lock_guard g(devices().lock);
  devices().byHdev[d->hdev()] = d;
}

// The registry lock is dropped before the device context table is locked, so the two are not
// nested. Contexts on this display must go because their records hold a plain pointer to it.
void unregisterDisplay(Display* d) {
  {
    std::lock_guard g(devices().lock);
    devices().byHdev.erase(d->hdev());
  }
  releaseDCsWhere([d](const DcRecord& r) { return r.display == d; });
}

Display* Display::of(HDEV hdev) {
  std::lock_guard g(devices().lock);
  auto it = devices().byHdev.find(hdev);
  return it == devices().byHdev.end() ? nullptr : it->second;
}

void destroyWindowsOf(Display& display, ProcessId owner, bool all);

Display::Display(const DriverImage& image, Miniport& miniport)
    : image_(image), miniport_(miniport), desktop_(std::make_unique<Desktop>()) {
  registerDisplay(this);
}

Display::~Display() {
  // Windows go first, since their delete notices call into the driver and need its surface and
  // PDEV still up. Unregistering comes last, so Display::of still resolves this device while the
  // driver shuts down.
  destroyWindowsOf(*this, 0, true);
  disableSurface();
  disablePDEV();
  unregisterDisplay(this);
}

// The live screen surface decides; the PDEV's reported resolution serves while there is no screen
// or it is not a known surface.
SIZEL Display::screenSize() const {
  if (screen_)
    if (Surface* s = surfaceOf(screen_)) return s->so.sizlBitmap;
  return SIZEL{LONG(gdi_.ulHorzRes), LONG(gdi_.ulVertRes)};
}

// Recomputes every visible region; the windows whose rectangle or region changed
// get new coClient records first, then their notices, window by window top first.
void updateDesktop(Display& display) {
  Desktop& d = display.desktop();
  std::vector<std::pair<RECTL, std::vector<RECTL>>> before;
  // For windows with an object the old rectangle comes from rclClient, because setWindowRect has
  // already overwritten w->rect. Reading w->rect would hide a move that leaves the visible part
  // unchanged.
  for (auto& w : d.order) before.emplace_back(w->object ? w->object->wo.rclClient : w->rect, w->visible);
  computeVisible(d, display.screenSize());
  std::vector<uintptr_t> changed;
  for (size_t i = 0; i < d.order.size(); ++i) {
    Window& w = *d.order[i];
    if (!w.object) continue;
    if (sameRect(before[i].first, w.rect) && sameRects(before[i].second, w.visible)) continue;
    describe(*w.object, w);
    changed.push_back(w.id);
  }
  // Callbacks may change the desktop, so windows are remembered by id and looked up again; one
  // that has vanished or lost its object is skipped.
  for (uintptr_t id : changed) {
    Window* w = find(d, reinterpret_cast<HWND>(id));
    if (!w || !notified(w->object.get())) continue;
    WindowObject& o = *w->object;
    if (o.fl & WO_RGN_CLIENT_DELTA) o.pfn(&o.wo, WOC_RGN_CLIENT_DELTA);
    if (o.fl & WO_RGN_SURFACE_DELTA) o.pfn(&o.wo, WOC_RGN_SURFACE_DELTA);
    if (o.fl & WO_RGN_CLIENT) o.pfn(&o.wo, WOC_RGN_CLIENT);
  }
}

HWND Display::createWindow(const RECTL& rect) {
  return call("createWindow", [&]() -> HWND {
    ProcessId owner = currentProcess();
    if (!processAlive(owner)) return nullptr;
    auto w = std::make_unique<Window>();
    // The compound assignment returns the new value in one atomic step, so two displays creating
    // windows at once get different ids.
    w->id = nextWindowId += 0x10;
    w->owner = owner;
    w->rect = rect;
    // Taken now because w is empty after the move below.
    HWND h = handleOf(*w);
    // New windows start on top, which can shrink the visible regions of those below; updateDesktop
    // then notifies them.
    desktop_->order.insert(desktop_->order.begin(), std::move(w));
    updateDesktop(*this);
    return h;
  });
}

bool Display::setWindowRect(HWND hwnd, const RECTL& rect) {
  return call("setWindowRect", [&] {
    Window* w = find(*desktop_, hwnd);
    if (!w) return false;
    w->rect = rect;
    updateDesktop(*this);
    return true;
  });
}

namespace {
// The rectangle at (left, top) of that size, or false when its far edges leave LONG.
bool sizedRect(int64_t left, int64_t top, int64_t width, int64_t height, RECTL& out) {
  // Summed in 64 bits so the range check sees the true edge: left 2147483600 plus width 100 gives
  // 2147483700, above INT32_MAX, and is refused rather than wrapped.
  const int64_t right = left + width, bottom = top + height;
  constexpr int64_t lo = INT32_MIN, hi = INT32_MAX;
  if (right < lo || right > hi || bottom < lo || bottom > hi) return false;
  out = RECTL{LONG(left), LONG(top), LONG(right), LONG(bottom)};
  return true;
}
}  // namespace

// The lock is held from reading the old size until setWindowRect returns, so no other holder of it
// can resize the window in between. Width and height are computed in 64 bits, as the difference of
// two LONGs may not fit one.
bool Display::moveWindow(HWND hwnd, LONG left, LONG top) {
  std::lock_guard g(lock_);
  Window* w = find(*desktop_, hwnd);
  if (!w) return false;
  const RECTL& r = w->rect;
  RECTL moved;
  if (!sizedRect(left, top, int64_t(r.right) - r.left, int64_t(r.bottom) - r.top, moved)) return false;
  return setWindowRect(hwnd, moved);
}

// The top-left corner stays put. Zero sizes are accepted and leave the window with no visible
// region; negative ones are refused.
bool Display::resizeWindow(HWND hwnd, LONG width, LONG height) {
  std::lock_guard g(lock_);
  Window* w = find(*desktop_, hwnd);
  if (!w || width < 0 || height < 0) return false;
  RECTL sized;
  if (!sizedRect(w->rect.left, w->rect.top, width, height, sized)) return false;
  return setWindowRect(hwnd, sized);
}

bool Display::raiseWindow(HWND hwnd) {
  return call("raiseWindow", [&] {
    auto& order = desktop_->order;
    auto id = reinterpret_cast<uintptr_t>(hwnd);
    auto it = std::find_if(order.begin(), order.end(), [&](auto& w) { return w->id == id; });
    if (it == order.end()) return false;
    // Moves one entry to the front and keeps the order of the rest: raising C in A, B, C gives C,
    // A, B.
    std::rotate(order.begin(), it, it + 1);
    updateDesktop(*this);
    return true;
  });
}

bool Display::destroyWindow(HWND hwnd) {
  return call("destroyWindow", [&] {
    auto& order = desktop_->order;
    auto id = reinterpret_cast<uintptr_t>(hwnd);
    auto it = std::find_if(order.begin(), order.end(), [&](auto& w) { return w->id == id; });
    if (it == order.end()) return false;
    // The window leaves the list before its delete notice, so a callback that searches the desktop
    // cannot find it. updateDesktop follows to tell the windows it uncovers.
    std::unique_ptr<Window> w = std::move(*it);
    order.erase(it);
    dropObject(*w);
    updateDesktop(*this);
    return true;
  });
}

// Removes one owner's windows, or the whole list when all is set, in which case owner is ignored.
// Matches are first moved out and only then notified, so no iterator into the list is live while
// driver callbacks run. The regions are recomputed once for the batch.
void destroyWindowsOf(Display& display, ProcessId owner, bool all) {
  display.call("destroyWindows", [&] {
    auto& order = display.desktop().order;
    std::vector<std::unique_ptr<Window>> gone;
    for (auto it = order.begin(); it != order.end();) {
      if (all || (*it)->owner == owner) {
        gone.push_back(std::move(*it));
        it = order.erase(it);
      } else {
        ++it;
      }
    }
    if (gone.empty()) return;
    for (auto& w : gone) dropObject(*w);
    updateDesktop(display);
  });
}

std::vector<HWND> Display::windows() {
  std::lock_guard g(lock_);
  std::vector<HWND> out;
  for (auto& w : desktop_->order) out.push_back(handleOf(*w));
  return out;
}

// Returns a copy that stays valid after the lock is released. An empty result means an unknown
// window or one with nothing visible.
std::vector<RECTL> Display::visibleRegion(HWND hwnd) {
  std::lock_guard g(lock_);
  Window* w = find(*desktop_, hwnd);
  return w ? w->visible : std::vector<RECTL>{};
}

RECTL Display::windowRect(HWND hwnd) {
  std::lock_guard g(lock_);
  Window* w = find(*desktop_, hwnd);
  return w ? w->rect : RECTL{0, 0, 0, 0};
}

// The pointer is borrowed: the window owns the object, and it dies with the window.
WNDOBJ* Display::windowObject(HWND hwnd) {
  std::lock_guard g(lock_);
  Window* w = find(*desktop_, hwnd);
  return w && w->object ? &w->object->wo : nullptr;
}

// 0 stands both for an unknown window and for one whose format has not been set.
LONG Display::pixelFormat(HWND hwnd) {
  std::lock_guard g(lock_);
  Window* w = find(*desktop_, hwnd);
  return w ? w->pixelFormat : 0;
}

// ---- Device contexts ---------------------------------------------------------------
Hdc getDC(Display& display, HWND hwnd) {
  ProcessId owner = currentProcess();
  // Held until the record is in the table, so the window cannot be destroyed under this lock
  // between the check and the insertion.
  std::lock_guard dev(display.lock());
  if (!processAlive(owner)) return nullptr;
  // A null handle is valid and gives a context for the whole display.
  if (hwnd && !find(display.desktop(), hwnd)) return nullptr;
  auto rec = std::make_unique<DcRecord>();
  rec->display = &display;
  rec->window = reinterpret_cast<uintptr_t>(hwnd);
  rec->owner = owner;
  std::lock_guard g(dcs().lock);
  Hdc h = reinterpret_cast<Hdc>(dcs().next += 0x10);
  dcs().table[h] = std::move(rec);
  return h;
}

// Returns false for an unknown handle or one already released.
bool releaseDC(Hdc hdc) {
  std::lock_guard g(dcs().lock);
  return dcs().table.erase(hdc) != 0;
}

size_t liveDCs() {
  std::lock_guard g(dcs().lock);
  return dcs().table.size();
}

// Copies what it needs from the context record, drops the table lock, then enters the driver
// through Display::call. Conditions that could change in the gap are tested again inside. A
// refused call, a missing driver entry and a driver's own zero all come back as 0.
LONG dcCall(Hdc hdc, const DcCall& c) {
  Display* display = nullptr;
  uintptr_t window = 0;
  XLATEOBJ* xlate = nullptr;
  {
    std::lock_guard g(dcs().lock);
    auto it = dcs().table.find(hdc);
    if (it == dcs().table.end()) return 0;
    display = it->second->display;
    window = it->second->window;
    xlate = it->second->xlate.get();
  }
  // A null buffer is fine as long as its size is 0.
  if ((c.cjIn && !c.pvIn) || (c.cjOut && !c.pvOut)) return 0;

  // The driver sees buffers of the engine's own, as a system's escape path passes them.
  std::vector<uint8_t> in, out;
  if (c.op == DcOp::Escape) {
    size_t bytes = c.cjIn;
    // OpenGL commands get a zero-filled buffer of at least kGLCommandBytes, which leaves room for
    // the two pointer slots filled in below even when the caller sent less.
    if (ULONG(c.iEsc) == kOpenGLCommand) bytes = std::max(bytes, kGLCommandBytes);
    in.assign(bytes, 0);
    if (c.cjIn) std::memcpy(in.data(), c.pvIn, c.cjIn);
  }
  // Starts as a copy of the caller's bytes, because the whole buffer is copied back at the end;
  // bytes the driver does not touch thus return unchanged.
  if (c.cjOut) out.assign(static_cast<const uint8_t*>(c.pvOut),
                          static_cast<const uint8_t*>(c.pvOut) + c.cjOut);
  void* outBuf = out.empty() ? nullptr : out.data();

  LONG result = display->call("dcCall", [&]() -> LONG {
    if (!processAlive(currentProcess()) || !display->screen() || !display->dhpdev()) return 0;
    {
      std::lock_guard g(dcs().lock);
      if (!dcs().table.count(hdc)) return 0;  // released meanwhile
    }
    // Looked up by id rather than kept as a pointer, since the window may have been destroyed
    // after the context was made.
    Window* w = window ? find(display->desktop(), reinterpret_cast<HWND>(window)) : nullptr;
    if (window && !w) return 0;  // the window is gone
    WNDOBJ* wo = w && w->object ? &w->object->wo : nullptr;
    const DriverImage& image = display->image();
    SURFOBJ* pso = EngLockSurface(display->screen());
    if (!pso) return 0;
    LONG r = 0;
    switch (c.op) {
      case DcOp::Escape:
        if (auto fn = image.fn<PFN_DrvEscape>(INDEX_DrvEscape)) {
          if (ULONG(c.iEsc) == kOpenGLCommand) {
            // Overwrites whatever the caller put in these slots, so the driver receives the
            // engine's own window object and translation pointers. The window object is null if
            // none was created.
            std::memcpy(in.data() + kGLCommandWindowSlot, &wo, sizeof wo);
            std::memcpy(in.data() + kGLCommandTranslateSlot, &xlate, sizeof xlate);
          }
          r = LONG(fn(pso, ULONG(c.iEsc), c.cjIn, in.empty() ? nullptr : in.data(), c.cjOut, outBuf));
        }
        break;
      case DcOp::DescribePixelFormat:
        if (auto fn = image.fn<PFN_DrvDescribePixelFormat>(INDEX_DrvDescribePixelFormat))
          r = fn(display->dhpdev(), c.format, c.cjOut, outBuf);
        break;
      case DcOp::SetPixelFormat:
        // Without a window, or with a format already set, the result stays 0 and the driver is not
        // called.
        if (!w || w->pixelFormat) break;  // a window's pixel format is set once
        if (auto fn = image.fn<PFN_DrvSetPixelFormat>(INDEX_DrvSetPixelFormat)) {
          r = fn(pso, c.format, reinterpret_cast<HANDLE>(window)) ? 1 : 0;
          // the driver's call may have changed the desktop: look the window up again
          Window* again = find(display->desktop(), reinterpret_cast<HWND>(window));
          if (r && again) again->pixelFormat = c.format;
        }
        break;
      case DcOp::SwapBuffers:
        if (!w) break;
        if (auto fn = image.fn<PFN_DrvSwapBuffers>(INDEX_DrvSwapBuffers)) r = fn(pso, wo) ? 1 : 0;
        break;
    }
    // The cases leave by break, not return, so that the surface lock taken above is released here.
    EngUnlockSurface(pso);
    return r;
  });
  if (c.cjOut) std::memcpy(c.pvOut, out.data(), c.cjOut);
  return result;
}

// ---- Process end ---------------------------------------------------------------------
namespace detail {

void endProcessOnDevices(ProcessId id) {
  std::vector<Display*> all;
  {
    std::lock_guard g(devices().lock);
    // Copies the list so the registry lock is free before driver callbacks run; they may look up a
    // device, which takes that lock.
    for (auto& [h, d] : devices().byHdev) all.push_back(d);
  }
  ProcessScope scope(id);
  for (Display* d : all) destroyWindowsOf(*d, id, false);
  releaseDCsWhere([id](const DcRecord& r) { return r.owner == id; });
}

// Runs f exactly once either way: under the device lock for a registered handle, with no lock for
// an unknown one.
void underDeviceLock(HDEV hdev, void (*f)(void*), void* arg) {
  // Display::of takes the registry lock alone: holding it while waiting for a
  // device lock would deadlock with a driver call that looks a device up.
  if (Display* d = Display::of(hdev)) {
    std::lock_guard dev(d->lock());
    f(arg);
  } else {
    f(arg);
  }
}

}  // namespace detail
}  // namespace engine

// ---- Window objects ------------------------------------------------------------------
using engine::Display;

extern "C" {

// Fails with null for a missing surface, an unregistered device, an unknown window or a window
// that already has an object. It sends no notice itself; the caller finds the current region
// already filled in.
WNDOBJ* EngCreateWnd(SURFOBJ* pso, HWND hwnd, WNDOBJCHANGEPROC pfn, FLONG fl, int iPixelFormat) {
  if (!pso) return nullptr;
  Display* display = Display::of(pso->hdev);
  if (!display) return nullptr;
  std::lock_guard g(display->lock());
  engine::Window* w = engine::find(display->desktop(), hwnd);
  if (!w || w->object) return nullptr;
  if (engine::detail::injectFault(engine::Fault::Alloc)) return nullptr;
  auto o = std::make_unique<engine::WindowObject>();
  o->pfn = pfn;
  o->fl = fl;
  o->format = iPixelFormat;
  o->wo.psoOwner = pso;
  engine::describe(*o, *w);
  // Links coClient to its rectangles so clip enumeration can find them; dropObject undoes it. Both
  // addresses lie inside the heap object, so moving the owning pointer below does not disturb
  // them.
  engine::attachClipRecord(&o->wo.coClient, &o->region);
  w->object = std::move(o);
  return &w->object->wo;
}

void WNDOBJ_vSetConsumer(WNDOBJ* pwo, PVOID pvConsumer) {
  if (pwo) pwo->pvConsumer = pvConsumer;
}

// Walks the visible rectangles through the clip enumeration of coClient; a null object yields 0.
ULONG WNDOBJ_cEnumStart(WNDOBJ* pwo, ULONG iType, ULONG iDirection, ULONG cLimit) {
  return pwo ? CLIPOBJ_cEnumStart(&pwo->coClient, FALSE, iType, iDirection, cLimit) : 0;
}

BOOL WNDOBJ_bEnum(WNDOBJ* pwo, ULONG cj, ULONG* pul) {
  return pwo ? CLIPOBJ_bEnum(&pwo->coClient, cj, pul) : FALSE;
}
}
