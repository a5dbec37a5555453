// The drawable-rectangle list: every window's buffer set with its screen rectangle,
// from which each set learns whether another GL window overlaps it.
#include "ddi/wndobj.h"
#include "glserver.h"
#include "qx2queue.h"

namespace {

// Keeps a table of buffer sets with the screen rectangle of each one's active buffer, and works
// out from it which windows overlap. Adding a set or storing a changed rectangle puts its entry in
// state 1; the next _DCheckBufferOverlap for that set passes state 2 to the other entries, settles
// its own and writes the result into device records. _DFindBufferList takes no lock itself, so its
// caller must hold ListLock, as the functions here do.
struct ListEntry {
  DrawableBuffers* set;  // null: free
  int32_t left, top, right, bottom;
  uint32_t state;        // 1 entered or moved, 2 another window changed, 0 settled
};

struct BufferList {
  uint32_t capacity;
  uint32_t count;
  ListEntry* entries;
};
BufferList gList = {};

struct ListLock {
  ListLock() {
    if (gGl.bufferListSemaphore) EngAcquireSemaphore(gGl.bufferListSemaphore);
  }
  ~ListLock() {
    if (gGl.bufferListSemaphore) EngReleaseSemaphore(gGl.bufferListSemaphore);
  }
};

void rectOf(GLBuffer* b, int32_t r[4]) {
  r[0] = b->xOrigin;
  r[1] = b->yOrigin;
  r[2] = b->xOrigin + b->width;
  r[3] = b->yOrigin + b->height;
}

}  // namespace

// The first buffer present in this order stands for the whole window; when every slot is empty,
// null comes back after _NAbort.
GLBuffer* _DGetActiveBuffer(DrawableBuffers* set) {
  const DrawSlot order[] = {SLOT_DEPTH,    SLOT_FRONT_RIGHT, SLOT_BACK_RIGHT, SLOT_ALPHA_FL,   SLOT_ALPHA_BL, SLOT_ALPHA_FR,
                            SLOT_ALPHA_BR, SLOT_STENCIL,     SLOT_ACCUM,      SLOT_FRONT_LEFT, SLOT_BACK_LEFT};
  for (DrawSlot s : order)
    if (set->slots[s]) return set->slots[s];
  glDebugPrint("_DGetActiveBuffer: XXXXXX BROKEN: NO ACTIVE BUFFER???\n");
  _NAbort(set, nullptr);
  return nullptr;
}

// Given a set, returns its index or -1, stopping once count used entries have been passed. Given
// null, looks for a free slot instead.
int32_t _DFindBufferList(DrawableBuffers* set) {
  if (set) {
    uint32_t used = 0;
    for (uint32_t i = 0; i < gList.capacity; ++i) {
      if (used >= gList.count) return -1;
      if (!gList.entries[i].set) continue;
      if (gList.entries[i].set == set) return int32_t(i);
      ++used;
    }
    if (used < gList.count) glDebugPrint("_DFindBufferList: %u != %u ???\n", used, gList.count);
    return -1;
  }
  // The caller has already raised count, so in a table without holes count - 1 is the first free
  // slot: with slots 0 and 1 used and count now 3, the search ends at 2 at once. Lower slots are
  // tried only when all from there up are taken.
  int32_t start = int32_t(gList.count) - 1;
  for (int32_t i = start > 0 ? start : 0; i < int32_t(gList.capacity); ++i)
    if (!gList.entries[i].set) return i;
  for (int32_t i = start; i >= 0; --i)
    if (!gList.entries[i].set) return i;
  return -1;
}

// Count goes up before the growth test and the slot search, which both rely on the new value, so
// each failure path lowers it again. Expects a set not yet listed, as nothing here looks for an
// existing entry.
void _DAddToBufferList(DrawableBuffers* set) {
  GLBuffer* active = _DGetActiveBuffer(set);
  if (!active) return;
  ListLock lock;
  gList.count += 1;
  if (gList.count > gList.capacity) {
    void* grown = gList.entries ? EngReallocMem(gList.entries, int64_t(gList.capacity + 64) * int64_t(sizeof(ListEntry)))
                                : GLalloc(64 * int64_t(sizeof(ListEntry)));
    if (!grown || grown == gList.entries) {
      glDebugPrint("_DAddToBufferList: alloc failed\n");
      gList.count -= 1;
      return;
    }
    gList.entries = static_cast<ListEntry*>(grown);
    // New slots are cleared because a null set is what marks them free.
    for (uint32_t i = gList.capacity; i < gList.capacity + 64; ++i) gList.entries[i] = ListEntry{};
    gList.capacity += 64;
  }
  int32_t i = _DFindBufferList(nullptr);
  if (i < 0) {
    glDebugPrint("_DAddToBufferList: find failed\n");
    _NAbort(set, nullptr);
    gList.count -= 1;
    return;
  }
  ListEntry& e = gList.entries[i];
  e.set = set;
  int32_t r[4];
  rectOf(active, r);
  e.left = r[0], e.top = r[1], e.right = r[2], e.bottom = r[3];
  e.state = 1;
}

void _DRemoveFromBufferList(DrawableBuffers* set) {
  ListLock lock;
  int32_t i = _DFindBufferList(set);
  if (i < 0) return;
  gList.entries[i].set = nullptr;
  gList.count -= 1;
}

void _DUpdateBufferList(DrawableBuffers* set) {
  GLBuffer* active = _DGetActiveBuffer(set);
  if (!active) return;
  ListLock lock;
  int32_t i = _DFindBufferList(set);
  if (i < 0) return;
  ListEntry& e = gList.entries[i];
  int32_t r[4];
  rectOf(active, r);
  // An unchanged rectangle leaves the state alone, so a 2 still waiting for its check is not lost.
  if (e.left != r[0] || e.top != r[1] || e.right != r[2] || e.bottom != r[3]) {
    e.left = r[0], e.top = r[1], e.right = r[2], e.bottom = r[3];
    e.state = 1;
  }
}

void glMarkBuffersChanged(DrawableBuffers* set) {
  for (GLBuffer* b : set->slots)
    if (b && b->device) b->device->windowChanged = 1;
}

// State 1 alerts the others while state 2 only makes this set look again, so marks do not bounce
// between windows: when A moves, A's check sets B to 2, and B's check then settles B without
// touching A.
void _DCheckBufferOverlap(DrawableBuffers* set, int force) {
  ListLock lock;
  int32_t i = _DFindBufferList(set);
  if (i < 0) return;
  ListEntry& me = gList.entries[i];
  // Overwriting another entry's 1 with 2 loses nothing: its new rectangle is already stored, this
  // pass reads it, and the remaining entries are marked here as well.
  if (me.state == 1 || force)
    for (uint32_t k = 0; k < gList.capacity; ++k)
      if (gList.entries[k].set && int32_t(k) != i) gList.entries[k].state = 2;
  if (me.state == 0 && !force) return;
  me.state = 0;
  glMarkBuffersChanged(set);
  GLBuffer* active = _DGetActiveBuffer(set);
  if (!active) return;
  int32_t r[4];
  rectOf(active, r);
  bool overlaps = false;
  for (uint32_t k = 0; k < gList.capacity && !overlaps; ++k) {
    const ListEntry& e = gList.entries[k];
    if (!e.set || int32_t(k) == i) continue;
    // A window with exactly this rectangle does not count. Edges compare inclusively, so touching
    // is enough: if this one ends at x 100, a neighbour starting at 100 in the same rows sets the
    // flag.
    bool same = e.left == r[0] && e.top == r[1] && e.right == r[2] && e.bottom == r[3];
    overlaps = !same && e.right >= r[0] && e.left <= r[2] && e.bottom >= r[1] && e.top <= r[3];
  }
  GLBuffer* marked[] = {active, set->slots[SLOT_FRONT_LEFT], set->slots[SLOT_BACK_LEFT], set->slots[SLOT_FRONT_RIGHT],
                        set->slots[SLOT_BACK_RIGHT]};
  for (GLBuffer* b : marked)
    if (b && b->device) b->device->overlap = overlaps ? 1 : 0;
}

int _DAnyBufferFlagged() {
  ListLock lock;
  // Cleared first and set again only when a listed set has its overlay in use; glFillOverlayRect
  // does nothing while it is 0.
  gOverlay.active = 0;
  uint32_t seen = 0;
  for (uint32_t k = 0; k < gList.capacity && seen < gList.count; ++k) {
    const ListEntry& e = gList.entries[k];
    if (!e.set) continue;
    ++seen;
    if (e.set->overlayInUse) {
      gOverlay.active = 1;
      return 1;
    }
  }
  return 0;
}

// The window's part of the overlay plane is filled when it changes.
void glFillOverlayRect(WNDOBJ* wo) {
  if (!gOverlay.active || !gOverlay.screen) return;
  PDEV* ppdev = pdevOf(gOverlay.screen->dhpdev);
  if (!ppdev || !ppdev->queue || !screenDeviceEnabled()) return;
  RECTL r = wo->coClient.rclBounds;
  if (r.left < 0) r.left = 0;
  if (r.top < 0) r.top = 0;
  if (r.right > ppdev->width) r.right = ppdev->width;
  if (r.bottom > ppdev->height) r.bottom = ppdev->height;
  if (r.right <= r.left || r.bottom <= r.top) return;
  // Puts y in the upper 16 bits and x in the lower, both times 8: (100, 50) gives 400 above and
  // 800 below. The clamping has to come first, as a negative x would spill into the y half.
  auto corner = [](LONG x, LONG y) { return ((uint32_t(y) << 16) + uint32_t(x)) << 3; };
  auto* p = reinterpret_cast<uint32_t*>(QueueReserve(ppdev->queue, 0, 1));
  if (!p) return;
  p[0] = 0x01440403;
  p[1] = ppdev->glBuffers.entry[GLBUF_OVERLAY_FRONT].surfaceWord;
  p[2] = 0x0004C400;
  p[3] = 0x0000000F;
  p[4] = corner(r.left, r.top);
  p[5] = corner(r.right, r.top);
  p[6] = corner(r.right, r.bottom);
  p[7] = corner(r.left, r.bottom);
  QueueCommit(ppdev->queue, 0, reinterpret_cast<BYTE*>(p + 8), 0);
}

// A device record enabled again made new back and depth surfaces: every listed set's
// buffers are pointed at them (the screen surface comes with each call).
void glRebindBufferSurfaces(PDEV* ppdev) {
  ListLock lock;
  const GlBufferSet& gb = ppdev->glBuffers;
  for (uint32_t k = 0; k < gList.capacity; ++k) {
    DrawableBuffers* set = gList.entries[k].set;
    if (!set) continue;
    set->binding->backBuffer = gb.entry[GLBUF_BACK].pso;
    bool overlay = set->visual && set->visual->layer == 1;
    for (GLBuffer* b : set->slots) {
      if (!b || !b->device) continue;
      GLBufferDevice* d = b->device;
      uint32_t kind = b->kindCode;
      // The first matching bit group wins. Stencil shares the back surface and alpha the depth
      // surface, so there the plane word tells the planes apart.
      if (kind & 0xc) {
        d->surface = gb.entry[GLBUF_BACK].pso;
        d->planeWord = overlay ? gb.entry[GLBUF_OVERLAY_BACK].surfaceWord : gb.entry[GLBUF_BACK].surfaceWord;
      } else if (kind & 0x900) {
        d->surface = gb.entry[GLBUF_DEPTH].pso;
        d->planeWord = gb.entry[GLBUF_DEPTH].surfaceWord;
      } else if (kind & 0x200) {
        d->surface = gb.entry[GLBUF_BACK].pso;
        d->planeWord = gb.entry[GLBUF_STENCIL].surfaceWord;
      } else if (kind & 0xff0000) {
        d->surface = gb.entry[GLBUF_DEPTH].pso;
        d->planeWord = gb.entry[GLBUF_ALPHA].surfaceWord;
      } else if ((kind & 0x3) && overlay) {
        d->planeWord = gb.entry[GLBUF_OVERLAY_FRONT].surfaceWord;
      }
      d->windowChanged = 1;
    }
  }
}
