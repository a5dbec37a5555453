// Off-screen heap: region trees, best-fit placement and tile slots.
#include "heap.h"

#include <algorithm>

#include "hw/qxregs.h"
#include "qx2queue.h"

namespace {

// Places surfaces in off-screen board memory by keeping one binary tree of rectangles per region,
// where leaves are free or in use and inner nodes cover exactly their two children. An allocation
// looks for a free leaf that fits, otherwise enlarges or starts a region, then splits the leaf
// down to size and maps the tiles it touches to slots. Freeing walks back up the tree and joins
// neighbouring free rectangles. All of this works on the heap hanging off the device record, so
// HeapInit comes first, and the command queue must already exist because slot registers are
// written after draining it. At teardown a heap with live surfaces is parked in a global for a
// later HeapInit to pick up.
constexpr ULONG DIR_X = 1;
constexpr ULONG DIR_Y = 2;

// The heap of surviving surfaces while no device record has it.
OffscreenHeap* gParkedHeap = nullptr;

// Accepts null, so callers can pass a child pointer without first checking that the parent is
// split.
bool isFreeLeaf(const HeapBlock* b) { return b && !(b->flags & (BLOCK_SPLIT | BLOCK_IN_USE)); }
bool inUseOrSplit(const HeapBlock* b) { return b->flags & (BLOCK_SPLIT | BLOCK_IN_USE); }
// Children side by side (split in x) rather than one above the other.
bool splitInX(const HeapBlock* b) { return b->second->x != b->first->x; }

// Expects v >= 0; roundUp(130, 128) is 257 / 128 * 128 = 256, and an exact multiple stays as it
// is.
LONG roundUp(LONG v, LONG step) { return (v + step - 1) / step * step; }

// A screen request ignores the size passed in. Ordinary surfaces get one spare column and row, so
// 100 x 50 becomes 101 x 51; exact and reserve requests keep their size.
SIZEL effectiveSize(SIZEL s, ULONG flags) {
  if (flags & HEAP_SCREEN) return SIZEL{1280, 1024};
  if (flags & (HEAP_EXACT | HEAP_RESERVE)) return s;
  return SIZEL{s.cx + 1, s.cy + 1};
}

// Region numbers a request may look at.
ULONG firstRegion(ULONG flags) { return (flags & HEAP_SCREEN) ? 0 : 1; }
// Region 0 is kept for the screen: a screen request sees the range [0, 1), the others start at 1.
ULONG endRegion(ULONG flags) { return (flags & HEAP_SCREEN) ? 1 : HEAP_REGIONS; }

// Nodes come from a free list that is refilled a chunk at a time and linked through first. Returns
// null only when the list is empty and a new chunk cannot be had.
HeapBlock* NewHeapBlock(PDEV* ppdev) {
  OffscreenHeap* h = ppdev->heap;
  if (!h->freeNodes) {
    auto* c = static_cast<HeapChunk*>(EngAllocMem(FL_ZERO_MEMORY, sizeof(HeapChunk), QX_POOL_TAG));
    if (!c) return nullptr;
    c->next = h->chunks;
    h->chunks = c;
    for (ULONG i = 0; i < HEAP_NODES_PER_CHUNK; ++i) {
      c->nodes[i].first = h->freeNodes;
      h->freeNodes = &c->nodes[i];
    }
  }
  HeapBlock* b = h->freeNodes;
  // The link has to be read before the node is cleared, since both use the same field.
  h->freeNodes = b->first;
  *b = HeapBlock{};
  return b;
}

// Clears the node and then pushes it on the free list; the other order would wipe the link.
// Pointers to the node are stale from here on.
void releaseNode(PDEV* ppdev, HeapBlock* b) {
  *b = HeapBlock{};
  b->first = ppdev->heap->freeNodes;
  ppdev->heap->freeNodes = b;
}

// The node starts with flags 0, which is what makes it a free leaf, and without a parent; linking
// it into a tree is left to the caller.
HeapBlock* newLeaf(PDEV* ppdev, HeapRegion* r, LONG x, LONG y, LONG w, LONG h) {
  HeapBlock* b = NewHeapBlock(ppdev);
  if (!b) return nullptr;
  b->region = r;
  b->x = x;
  b->y = y;
  b->width = w;
  b->height = h;
  return b;
}

// Next node of a depth-first walk below root; skip leaves the current node's subtree out.
HeapBlock* nextNode(HeapBlock* b, HeapBlock* root, bool skip) {
  if (!skip && (b->flags & BLOCK_SPLIT)) return b->first;
  // Climbs until it leaves a first child and moves on to the sibling. Coming up from a second
  // child means that parent is finished, and reaching root ends the walk.
  while (b != root) {
    HeapBlock* p = b->parent;
    if (b == p->first) return p->second;
    b = p;
  }
  return nullptr;
}

// Slack is the smaller of the two spare dimensions: a 300 x 200 leaf for 101 x 51 has spare 199
// and 149, so slack 149. The leaf with the least slack wins, the earlier one on a tie.
HeapBlock* FindBestFit(HeapBlock* root, SIZEL s) {
  HeapBlock* best = nullptr;
  LONG bestSlack = 0;
  for (HeapBlock* b = root; b;) {
    if (b->flags & BLOCK_SPLIT) {
      // Children lie inside their parent, so a split node that is too small in either dimension is
      // skipped with its whole subtree.
      b = nextNode(b, root, b->width < s.cx || b->height < s.cy);
      continue;
    }
    if (isFreeLeaf(b) && b->width >= s.cx && b->height >= s.cy) {
      LONG slack = std::min(b->width - s.cx, b->height - s.cy);
      if (!best || slack < bestSlack) {
        best = b;
        bestSlack = slack;
      }
      // A slack of 8 or less is good enough to end the search early, so the result need not be the
      // tightest leaf in the tree.
      if (slack <= 8) break;
    }
    b = nextNode(b, root, true);
  }
  return best;
}

bool contains(const HeapBlock* b, POINTL p, SIZEL s) {
  return p.x >= b->x && p.y >= b->y && p.x + s.cx <= b->x + b->width && p.y + s.cy <= b->y + b->height;
}

// Like FindBestFit, but the rectangle is fixed at p and slack is the smallest of the four margins
// around it. For a 300 x 300 leaf at 0,0 with 64 x 64 wanted at 100,50 the margins are 100, 136,
// 50 and 186, so slack is 50.
HeapBlock* FindBestFitAt(HeapBlock* root, POINTL p, SIZEL s) {
  HeapBlock* best = nullptr;
  LONG bestSlack = 0;
  for (HeapBlock* b = root; b;) {
    if (b->flags & BLOCK_SPLIT) {
      b = nextNode(b, root, !contains(b, p, s));
      continue;
    }
    if (isFreeLeaf(b) && contains(b, p, s)) {
      LONG slack = std::min(std::min(p.x - b->x, b->x + b->width - s.cx - p.x),
                            std::min(p.y - b->y, b->y + b->height - s.cy - p.y));
      if (!best || slack < bestSlack) {
        best = b;
        bestSlack = slack;
      }
      if (slack <= 8) break;
    }
    b = nextNode(b, root, true);
  }
  return best;
}

// Makes b a split node: first child the part [0, cut) along the direction, second the rest.
bool splitAt(PDEV* ppdev, HeapBlock* b, bool inX, LONG cut, HeapBlock** firstOut, HeapBlock** secondOut) {
  // Both children are obtained before b is touched, so on failure b is still the leaf it was. The
  // cut is relative to b's own origin, not to the region.
  HeapBlock* a = inX ? newLeaf(ppdev, b->region, b->x, b->y, cut, b->height)
                     : newLeaf(ppdev, b->region, b->x, b->y, b->width, cut);
  if (!a) return false;
  HeapBlock* c = inX ? newLeaf(ppdev, b->region, b->x + cut, b->y, b->width - cut, b->height)
                     : newLeaf(ppdev, b->region, b->x, b->y + cut, b->width, b->height - cut);
  if (!c) {
    releaseNode(ppdev, a);
    return false;
  }
  a->parent = c->parent = b;
  b->first = a;
  b->second = c;
  b->flags = BLOCK_SPLIT;
  *firstOut = a;
  *secondOut = c;
  return true;
}

// Makes room for at least w x h, rounded up to whole tiles, by setting up the root or by adding
// space along dir. It reports nothing: a region at its limit, too few slots or no memory leave the
// extent as it was, so callers must search or test the root again.
void RegionGrow(PDEV* ppdev, HeapRegion* r, ULONG dir, LONG w, LONG h) {
  OffscreenHeap* heap = ppdev->heap;
  LONG W = roundUp(w, r->tileWidth), H = roundUp(h, HEAP_TILE_HEIGHT);
  // Refuses growth that could not be mapped: 130 x 100 with 128-wide tiles rounds to 256 x 128 and
  // needs two free slots. SlotAssign makes the exact count later.
  if (heap->freeSlots < ULONG((W / r->tileWidth) * (H / HEAP_TILE_HEIGHT))) return;
  if (!r->root) {
    r->root = newLeaf(ppdev, r, 0, 0, HEAP_REGION_SPAN, HEAP_REGION_SPAN);
    if (!r->root) return;
  }
  HeapBlock* root = r->root;
  // A root without any allocation is simply resized at the origin. This is also how a newly made
  // root gets its real extent.
  if (isFreeLeaf(root)) {
    root->x = root->y = 0;
    root->width = W;
    root->height = H;
    return;
  }
  // An in-use root that is not split has no children; the nulls make both in-place cases below
  // fail and lead to a new root.
  HeapBlock* f = (root->flags & BLOCK_SPLIT) ? root->first : nullptr;
  HeapBlock* s = (root->flags & BLOCK_SPLIT) ? root->second : nullptr;
  HeapBlock* top = nullptr;
  if (dir & DIR_X) {
    // A free second child as tall as the root touches the root's right edge, so both can be
    // widened in place without a new node.
    if (isFreeLeaf(s) && s->height == root->height && root->x + root->width + W <= HEAP_REGION_SPAN) {
      root->width += W;
      s->width += W;
    } else if (isFreeLeaf(f) && f->height == root->height && root->x >= W) {
      // Growing to the left moves the origins and widens by the same amount, so the right edge
      // stays where it is.
      root->x -= W;
      root->width += W;
      f->x -= W;
      f->width += W;
    } else if (root->x + root->width + W <= HEAP_REGION_SPAN || W <= root->x) {
      bool right = root->x + root->width + W <= HEAP_REGION_SPAN;
      // No free child can be stretched, so a full-height strip is put beside the old root and a
      // new root is placed over both. The right side is preferred when there is room.
      HeapBlock* leaf = newLeaf(ppdev, r, right ? root->x + root->width : root->x - W, root->y, W, root->height);
      top = leaf ? newLeaf(ppdev, r, right ? root->x : root->x - W, root->y, root->width + W, root->height) : nullptr;
      // Without the new root the strip is given back and the region keeps its old tree.
      if (!top) {
        if (leaf) releaseNode(ppdev, leaf);
        return;
      }
      // The left part must be first and the right part second, because the merging in HeapFree
      // relies on that order.
      top->first = right ? root : leaf;
      top->second = right ? leaf : root;
    }
  } else if (dir & DIR_Y) {
    if (isFreeLeaf(s) && s->width == root->width && root->y + root->height + H <= HEAP_REGION_SPAN) {
      root->height += H;
      s->height += H;
    } else if (isFreeLeaf(f) && f->width == root->width && root->y >= H) {
      root->y -= H;
      root->height += H;
      f->y -= H;
      f->height += H;
    } else if (root->y + root->height + H <= HEAP_REGION_SPAN || H <= root->y) {
      bool below = root->y + root->height + H <= HEAP_REGION_SPAN;
      HeapBlock* leaf = newLeaf(ppdev, r, root->x, below ? root->y + root->height : root->y - H, root->width, H);
      top = leaf ? newLeaf(ppdev, r, root->x, below ? root->y : root->y - H, root->width, root->height + H) : nullptr;
      if (!top) {
        if (leaf) releaseNode(ppdev, leaf);
        return;
      }
      top->first = below ? root : leaf;
      top->second = below ? leaf : root;
    }
  }
  // The new root is linked in only after both of its nodes exist, so r->root refers to a complete
  // tree throughout.
  if (top) {
    top->flags = BLOCK_SPLIT;
    top->first->parent = top->second->parent = top;
    r->root = top;
  }
}

// Starts an unused region whose number becomes the low bits of its word, the value that surface
// words and slot registers are built from. If growth is refused the root stays null, which the
// callers test.
void RegionInit(PDEV* ppdev, ULONG number, ULONG flags, SIZEL s, ULONG format) {
  HeapRegion* r = &ppdev->heap->regions[number];
  r->format = format;
  r->tileWidth = LONG(ppdev->heapTileWidth);
  r->tileHeight = HEAP_TILE_HEIGHT;
  r->word = number;
  RegionGrow(ppdev, r, 0, s.cx, s.cy);
  if (flags & HEAP_RESERVE) r->word |= REGION_RESERVED;
}

bool regionUsed(const HeapRegion& r) { return r.root != nullptr; }

LONG firstFreeSlot(OffscreenHeap* h, ULONG from, ULONG to) {
  for (ULONG i = from; i < to; ++i)
    if (!h->slots[i].region) return LONG(i);
  return -1;
}

// Looks for two neighbouring free slots starting at an even number, such as 0 and 1 or 2 and 3;
// slots 1 and 2 do not count as a pair.
LONG firstFreePair(OffscreenHeap* h) {
  for (ULONG i = 0; i + 1 < HEAP_SLOTS; i += 2)
    if (!h->slots[i].region && !h->slots[i + 1].region) return LONG(i);
  return -1;
}

// Gives a slot to each tile the block touches and returns b. On failure it frees b itself and
// returns null, so the caller must not free or use the block again.
HeapBlock* SlotAssign(PDEV* ppdev, ULONG, HeapBlock* b) {
  OffscreenHeap* h = ppdev->heap;
  HeapRegion* r = b->region;
  // Tile ranges are half open and include partly covered tiles: x 100 and width 101 with 128-wide
  // tiles give columns 0 up to 2.
  LONG c0 = b->x / r->tileWidth, c1 = (b->x + b->width + r->tileWidth - 1) / r->tileWidth;
  LONG r0 = b->y / HEAP_TILE_HEIGHT, r1 = (b->y + b->height + HEAP_TILE_HEIGHT - 1) / HEAP_TILE_HEIGHT;
  if (c1 > 16 || r1 > 16) {
    HeapFree(ppdev, b);
    return nullptr;
  }
  // Missing slots are counted before any is set, so a block gets all its tiles mapped or no new
  // slot at all. Tiles already mapped for a neighbouring block are shared and cost nothing.
  ULONG needed = 0;
  for (LONG ty = r0; ty < r1; ++ty)
    for (LONG tx = c0; tx < c1; ++tx)
      if (FindSlot(ppdev, r, tx * r->tileWidth, ty * HEAP_TILE_HEIGHT) < 0) ++needed;
  if (h->freeSlots < needed) {
    HeapFree(ppdev, b);
    return nullptr;
  }
  for (LONG ty = r0; ty < r1; ++ty)
    for (LONG tx = c0; tx < c1; ++tx)
      if (FindSlot(ppdev, r, tx * r->tileWidth, ty * HEAP_TILE_HEIGHT) < 0)
        SetBufferSlot(ppdev, ULONG(firstFreeSlot(h, 0, HEAP_SLOTS)), r, tx * r->tileWidth, ty * HEAP_TILE_HEIGHT);
  return b;
}

HeapBlock* finishBlock(PDEV* ppdev, HeapBlock* b, ULONG flags) {
  b = SlotAssign(ppdev, flags, b);
  if (!b) return nullptr;
  // The block becomes in use only after its slots are settled; the low byte of the request is kept
  // with it.
  b->flags = (flags & 0xFF) | BLOCK_IN_USE;
  b->owner = nullptr;
  // The low 13 bits name the region, which also leaves out the reserved mark. The bits above are
  // filled in by DfbAssignFormat.
  b->surfaceWord = b->region->word & 0x1FFF;
  return b;
}

// Visits every block of every used region.
template <class F>
void forEachBlock(OffscreenHeap* h, F&& f) {
  // Split nodes are visited too, so callbacks must check flags where that matters. They must not
  // free nodes, because the next step is read from b after the call.
  for (ULONG i = 0; i < HEAP_REGIONS; ++i) {
    HeapBlock* root = h->regions[i].root;
    for (HeapBlock* b = root; b; b = nextNode(b, root, false)) f(b);
  }
}

// child takes p's place in the tree.
void takePlace(HeapRegion* r, HeapBlock* p, HeapBlock* child) {
  // Only the links around child change; p still points at its old children and is left for the
  // caller to release.
  HeapBlock* gp = p->parent;
  child->parent = gp;
  if (!gp)
    r->root = child;
  else if (gp->first == p)
    gp->first = child;
  else
    gp->second = child;
}

// The nodes of all trees live inside the chunks, so this drops every block at once, in use or not.
void freeChunks(OffscreenHeap* h) {
  while (h->chunks) {
    HeapChunk* next = h->chunks->next;
    EngFreeMem(h->chunks);
    h->chunks = next;
  }
}

}  // namespace

// Positions are stored in units of 128 even when tiles are 256 wide. Region word 3 with x 256 and
// y 128 gives 3 | 2 << 15 | 1 << 21 = 0x210003.
ULONG SlotRegisterValue(const BufferSlot& s) {
  if (!s.region) return SLOT_EMPTY;
  return (s.region->word & 0x7FFF) | ((ULONG(s.x / 128) & 63) << 15) | ((ULONG(s.y / 128) & 63) << 21);
}

void SetBufferSlot(PDEV* ppdev, ULONG i, HeapRegion* region, LONG x, LONG y) {
  OffscreenHeap* h = ppdev->heap;
  BufferSlot& s = h->slots[i];
  // The count moves only when a slot changes between free and taken, so giving a taken slot to
  // another region leaves it alone.
  if (region && !s.region) --h->freeSlots;
  if (!region && s.region) ++h->freeSlots;
  s.region = region;
  s.x = region ? x : 0;
  s.y = region ? y : 0;
  CommandQueue* q = ppdev->queue;
  // Queued packets may still draw through the old mapping, so the queue is drained before the
  // register changes.
  QueueReserve(q, 0, 0);
  QueueFlushAndWait(q, q->writePointer);
  *reinterpret_cast<volatile ULONG*>(ppdev->boardBase + qxhw::REG_SLOT_BASE + 4 * i) = SlotRegisterValue(s);
}

// Matches tile origins exactly, so x and y must already be multiples of the tile size. Returns -1
// if the tile has no slot.
LONG FindSlot(PDEV* ppdev, HeapRegion* region, LONG x, LONG y) {
  for (ULONG i = 0; i < HEAP_SLOTS; ++i) {
    const BufferSlot& s = ppdev->heap->slots[i];
    if (s.region == region && s.x == x && s.y == y) return LONG(i);
  }
  return -1;
}

BOOL HeapInit(PDEV* ppdev) {
  volatile ULONG* id = reinterpret_cast<volatile ULONG*>(ppdev->boardBase + 0x80004);
  ppdev->heapTileWidth = (*id & 0x30000) ? 256 : 128;
  bool survivorsHere = false;
  // The parked heap is taken over only if one of its blocks carries this device's first internal
  // surface handle. Otherwise it stays parked and a new heap is made.
  if (gParkedHeap && ppdev->internal[0].hsurf)
    forEachBlock(gParkedHeap, [&](HeapBlock* b) {
      if (b->hsurf == ppdev->internal[0].hsurf) survivorsHere = true;
    });
  if (survivorsHere) {
    // Surfaces of an earlier device record survive: keep their regions and slots and
    // point their records at this device.
    OffscreenHeap* h = gParkedHeap;
    gParkedHeap = nullptr;
    // Must be set before the slots are cleared below, since SetBufferSlot finds the heap through
    // the device record.
    ppdev->heap = h;
    h->adopted = 1;
    forEachBlock(h, [&](HeapBlock* b) {
      if (b->owner) b->owner->ppdev = ppdev;
    });
    // The screen is placed again: its tiles give up their slots first.
    for (ULONG i = 0; i < HEAP_SLOTS; ++i)
      if (h->slots[i].region == &h->regions[0]) SetBufferSlot(ppdev, i, nullptr, 0, 0);
    return TRUE;
  }
  // Zeroed memory is a valid empty heap: null roots mean unused regions, null slot regions mean
  // free slots, and the node list is empty.
  auto* h = static_cast<OffscreenHeap*>(EngAllocMem(FL_ZERO_MEMORY, sizeof(OffscreenHeap), QX_POOL_TAG));
  if (!h) return FALSE;
  ppdev->heap = h;
  // The slots of the whole board are free: drain once, then clear every register.
  h->freeSlots = HEAP_SLOTS;
  QueueReserve(ppdev->queue, 0, 0);
  QueueFlushAndWait(ppdev->queue, ppdev->queue->writePointer);
  for (ULONG i = 0; i < HEAP_SLOTS; ++i)
    *reinterpret_cast<volatile ULONG*>(ppdev->boardBase + qxhw::REG_SLOT_BASE + 4 * i) = SLOT_EMPTY;
  return TRUE;
}

// Detaches the heap from the device record first, so a second call returns at once. Blocks in
// region 0 do not keep the heap alive.
void HeapTeardown(PDEV* ppdev) {
  OffscreenHeap* h = ppdev->heap;
  if (!h) return;
  ppdev->heap = nullptr;
  bool live = false;
  forEachBlock(h, [&](HeapBlock* b) {
    if ((b->flags & BLOCK_IN_USE) && b->region != &h->regions[0]) live = true;
  });
  if (live) {
    // Surfaces outlive this device record: the heap waits for the next one.
    gParkedHeap = h;
    return;
  }
  freeChunks(h);
  EngFreeMem(h);
}

// Tries three steps in order: a free leaf in a region of the same format, growth of such a region,
// then the first unused region. Returns null when none of them yields room, slots or nodes.
HeapBlock* HeapAlloc(PDEV* ppdev, SIZEL size, ULONG format, ULONG flags) {
  OffscreenHeap* h = ppdev->heap;
  SIZEL s = effectiveSize(size, flags);
  if (s.cx > HEAP_REGION_SPAN || s.cy > HEAP_REGION_SPAN || s.cx <= 0 || s.cy <= 0) return nullptr;
  HeapBlock* leaf = nullptr;
  ULONG lo = firstRegion(flags), hi = endRegion(flags);
  // Stops at the first region with a fitting leaf; the best fit is sought within a region, not
  // across all of them.
  for (ULONG i = lo; i < hi && !leaf; ++i) {
    HeapRegion& r = h->regions[i];
    if (regionUsed(r) && r.format == format && !(r.word & REGION_RESERVED)) leaf = FindBestFit(r.root, s);
  }
  // Device bitmaps stay out of reserved regions: a grown reserved region names no slot.
  for (ULONG i = lo; i < hi && !leaf; ++i) {
    HeapRegion& r = h->regions[i];
    if (!regionUsed(r) || r.format != format || (r.word & REGION_RESERVED)) continue;
    HeapBlock* root = r.root;
    if (root->width + s.cx > HEAP_REGION_SPAN && root->height + s.cy > HEAP_REGION_SPAN) continue;
    ULONG dir;
    HeapBlock* second = (root->flags & BLOCK_SPLIT) ? root->second : nullptr;
    // A free second child decides the direction in which it can be stretched. Otherwise the side
    // that stays shorter grows: a 1280 x 256 root asked for 101 x 51 compares 307 with 1381 and
    // grows in y.
    if (isFreeLeaf(second))
      dir = second->height == root->height ? DIR_X : DIR_Y;
    else
      dir = root->height + s.cy > root->width + s.cx ? DIR_X : DIR_Y;
    RegionGrow(ppdev, &r, dir, s.cx, s.cy);
    // Growth may have been refused, so the tree is searched again instead of assuming a leaf.
    leaf = FindBestFit(r.root, s);
  }
  if (!leaf) {
    for (ULONG i = lo; i < hi; ++i) {
      HeapRegion& r = h->regions[i];
      if (regionUsed(r)) continue;
      RegionInit(ppdev, i, flags, s, format);
      if (!r.root) return nullptr;
      if (r.root->width >= s.cx && r.root->height >= s.cy) leaf = r.root;
      break;
    }
  }
  if (!leaf) return nullptr;
  // Split until both slacks are at most 8.
  for (;;) {
    // The larger slack is cut first. For 101 x 51 in a 256 x 128 leaf the slacks are 155 and 77,
    // so x is cut at 101, then y at 51. Up to 8 spare pixels per direction stay in the block.
    LONG ws = leaf->width - s.cx, hs = leaf->height - s.cy;
    if (ws <= 8 && hs <= 8) break;
    bool inX = ws > hs;
    HeapBlock *a, *rest;
    if (!splitAt(ppdev, leaf, inX, inX ? s.cx : s.cy, &a, &rest)) {
      // The leaf is still free and unsplit here, so freeing it merges it with its neighbours
      // again.
      HeapFree(ppdev, leaf);
      return nullptr;
    }
    // The part kept is held while the rest is released, so that it is not merged away.
    a->flags = BLOCK_IN_USE;
    HeapFree(ppdev, rest);
    a->flags = 0;
    leaf = a;
  }
  return finishBlock(ppdev, leaf, flags);
}

// Places the rectangle exactly at p. Unlike HeapAlloc it also searches reserved regions, and it
// does not grow a region already in use but starts an unused one.
HeapBlock* HeapAllocAt(PDEV* ppdev, SIZEL size, ULONG format, POINTL p, ULONG flags) {
  OffscreenHeap* h = ppdev->heap;
  SIZEL s = effectiveSize(size, flags);
  if (p.x < 0 || p.y < 0 || s.cx <= 0 || s.cy <= 0 || p.x + s.cx > HEAP_REGION_SPAN ||
      p.y + s.cy > HEAP_REGION_SPAN)
    return nullptr;
  HeapBlock* leaf = nullptr;
  ULONG lo = firstRegion(flags), hi = endRegion(flags);
  for (ULONG i = lo; i < hi && !leaf; ++i) {
    HeapRegion& r = h->regions[i];
    if (regionUsed(r) && r.format == format) leaf = FindBestFitAt(r.root, p, s);
  }
  if (!leaf) {
    // A new region begins at 0,0, so it must reach the far corner: 64 x 64 at 200,100 needs 264 x
    // 164.
    SIZEL extent{p.x + s.cx, p.y + s.cy};
    for (ULONG i = lo; i < hi && !leaf; ++i) {
      HeapRegion& r = h->regions[i];
      if (regionUsed(r) || (r.word & REGION_RESERVED)) continue;
      RegionInit(ppdev, i, flags, extent, format);
      if (!r.root) return nullptr;
      if (contains(r.root, p, s)) {
        leaf = r.root;
      } else {
        HeapFree(ppdev, r.root);
      }
    }
  }
  if (!leaf) return nullptr;
  for (;;) {
    LONG left = p.x - leaf->x, right = leaf->x + leaf->width - s.cx - p.x;
    LONG top = p.y - leaf->y, bottom = leaf->y + leaf->height - s.cy - p.y;
    // The left and top margins must be cut away completely so that the block starts at p; right
    // and bottom may keep up to 8.
    if (left == 0 && top == 0 && right <= 8 && bottom <= 8) break;
    bool inX = std::max(top, bottom) < std::max(left, right);
    LONG lowMargin = inX ? left : top, highMargin = inX ? right : bottom;
    LONG extent = inX ? leaf->width : leaf->height;
    HeapBlock *a, *b;
    bool cutHigh = highMargin >= lowMargin;
    // The larger margin of the chosen direction goes first. In a leaf from 0 to 256 with 64 wanted
    // at 32 the margins are 32 and 160: the cut at 256 - 160 = 96 keeps the first part, then the
    // cut at 32 keeps the second.
    LONG cut = cutHigh ? extent - highMargin : lowMargin;
    if (!splitAt(ppdev, leaf, inX, cut, &a, &b)) {
      HeapFree(ppdev, leaf);
      return nullptr;
    }
    HeapBlock* kept = cutHigh ? a : b;
    kept->flags = BLOCK_IN_USE;
    HeapFree(ppdev, cutHigh ? b : a);
    kept->flags = 0;
    leaf = kept;
  }
  return finishBlock(ppdev, leaf, flags);
}

// Marks the block free and joins it with free neighbours on the way to the root. The node itself
// may be recycled by a merge, so the caller must drop its pointer.
void HeapFree(PDEV* ppdev, HeapBlock* block) {
  block->flags &= ~(BLOCK_IN_USE | BLOCK_SPLIT);
  block->owner = nullptr;
  block->hsurf = nullptr;
  HeapRegion* r = block->region;
  HeapBlock* p = block->parent;
  while (p) {
    HeapBlock* f = p->first;
    HeapBlock* s = p->second;
    if (inUseOrSplit(f) && inUseOrSplit(s)) break;
    bool inX = splitInX(p);
    // Two free leaves collapse into their parent, which becomes a free leaf and may merge further
    // up.
    if (isFreeLeaf(f) && isFreeLeaf(s)) {
      p->flags = 0;
      p->first = p->second = nullptr;
      releaseNode(ppdev, f);
      releaseNode(ppdev, s);
      p = p->parent;
      continue;
    }
    // A free leaf can also join the near child of a split sibling if both cuts run the same way.
    // With f 0..100 and s 100..300 whose first part 100..150 is free, that part becomes 0..150, s
    // covers 0..300 and p is dropped.
    if (isFreeLeaf(f) && (s->flags & BLOCK_SPLIT) && splitInX(s) == inX && isFreeLeaf(s->first)) {
      HeapBlock* part = s->first;
      if (inX) {
        part->x -= f->width;
        part->width += f->width;
        s->x -= f->width;
        s->width += f->width;
      } else {
        part->y -= f->height;
        part->height += f->height;
        s->y -= f->height;
        s->height += f->height;
      }
      takePlace(r, p, s);
      releaseNode(ppdev, f);
      releaseNode(ppdev, p);
      // The node that moved up has new neighbours below it, so it is examined again before the
      // walk continues upwards.
      p = (s->flags & BLOCK_SPLIT) ? s : s->parent;
      continue;
    }
    // The mirror case: the free leaf lies after the split sibling, so only widths or heights grow
    // and no origin moves.
    if ((f->flags & BLOCK_SPLIT) && isFreeLeaf(s) && splitInX(f) == inX && isFreeLeaf(f->second)) {
      HeapBlock* part = f->second;
      if (inX) {
        part->width += s->width;
        f->width += s->width;
      } else {
        part->height += s->height;
        f->height += s->height;
      }
      takePlace(r, p, f);
      releaseNode(ppdev, s);
      releaseNode(ppdev, p);
      p = (f->flags & BLOCK_SPLIT) ? f : f->parent;
      continue;
    }
    p = p->parent;
  }
  // A root that is a free leaf leaves the region unused.
  if (r->root && isFreeLeaf(r->root)) {
    releaseNode(ppdev, r->root);
    r->root = nullptr;
    // Drops the reserved mark, so the region can be started again for any request.
    r->word &= 0x1FFF;
  }
}

void DfbAssignFormat(DeviceSurface* dsurf, ULONG value) {
  if (!dsurf->block) {
    DebugPrint(0, "????????????  null dfb ???????????: DfbAssignFormat\n");
    return;
  }
  // Replaces the bits above the low 13 and keeps the region number: word 0x0003 with value 0x12345
  // becomes 0x12003.
  dsurf->block->surfaceWord = (dsurf->block->surfaceWord & 0x1FFF) | (value & ~0x1FFFu);
}

// Maps two surfaces with identical rectangles tile by tile so that their slots lie in opposite
// halves of the slot table, or next to each other when that is not possible. Rectangles or tile
// widths that differ leave the slots untouched.
void PairBufferSlots(PDEV* ppdev, DeviceSurface* back, DeviceSurface* depth) {
  HeapBlock* b = back->block;
  HeapBlock* d = depth->block;
  if (b->x != d->x || b->y != d->y || b->width != d->width || b->height != d->height ||
      b->region->tileWidth != d->region->tileWidth)
    return;
  OffscreenHeap* h = ppdev->heap;
  for (ULONG i = 0; i < HEAP_SLOTS; ++i)
    if (h->slots[i].region == b->region || h->slots[i].region == d->region) SetBufferSlot(ppdev, i, nullptr, 0, 0);
  LONG tw = b->region->tileWidth;
  LONG c0 = b->x / tw, c1 = (b->x + b->width + tw - 1) / tw;
  LONG r0 = b->y / HEAP_TILE_HEIGHT, r1 = (b->y + b->height + HEAP_TILE_HEIGHT - 1) / HEAP_TILE_HEIGHT;
  for (LONG r = r0; r < r1; ++r)
    for (LONG c = c0; c < c1; ++c) {
      LONG x = c * tw, y = r * HEAP_TILE_HEIGHT;
      // The back surface prefers slots 128 to 255 and the depth surface 0 to 127. If either half
      // is full, an even and odd neighbour pair is tried next.
      LONG hiSlot = firstFreeSlot(h, 128, 256), loSlot = firstFreeSlot(h, 0, 128);
      LONG bs, ds;
      if (hiSlot >= 0 && loSlot >= 0) {
        bs = hiSlot;
        ds = loSlot;
      } else if (LONG pair = firstFreePair(h); pair >= 0) {
        bs = pair;
        ds = pair + 1;
      } else {
        // Last resort is any two free slots. The first must be taken before the second search,
        // which would otherwise return the same slot.
        bs = firstFreeSlot(h, 0, HEAP_SLOTS);
        if (bs < 0) return;
        SetBufferSlot(ppdev, ULONG(bs), b->region, x, y);
        ds = firstFreeSlot(h, 0, HEAP_SLOTS);
        if (ds < 0) return;
        SetBufferSlot(ppdev, ULONG(ds), d->region, x, y);
        continue;
      }
      SetBufferSlot(ppdev, ULONG(bs), b->region, x, y);
      SetBufferSlot(ppdev, ULONG(ds), d->region, x, y);
    }
}
