// Rendering context: creation, reset, current context, buffer slots.
#include <new>

#include "nmath.h"
#include "ninternal.h"
#include "stagetable.h"

namespace {

// One buffer kind code with its candidate slots in order of preference. Unused entries of slots
// are 0, which is also a real slot number, so count must bound each walk over them.
struct SlotRule {
  uint32_t code;
  uint8_t count;
  uint8_t slots[4];
};

// Buffer kind codes and the slots they take (the first empty one, else the first).
constexpr SlotRule kSlotRules[] = {
    {0x1, 1, {0}},        {0x2, 1, {8}},         {0x4, 1, {1}},         {0x8, 1, {9}},
    {0x10, 1, {10}},      {0x20, 1, {11}},       {0x40, 1, {12}},       {0x80, 1, {13}},
    {0x100, 1, {4}},      {0x200, 1, {5}},       {0x400, 1, {6}},       {0x800, 1, {20}},
    {0x1000, 1, {7}},     {0x10000, 1, {2}},     {0x20000, 1, {14}},    {0x40000, 1, {3}},
    {0x80000, 1, {15}},   {0x100000, 1, {16}},   {0x200000, 1, {17}},   {0x400000, 1, {18}},
    {0x800000, 1, {19}},  {0x3, 2, {0, 8}},      {0x5, 2, {0, 1}},      {0xa, 2, {8, 9}},
    {0xc, 2, {1, 9}},     {0xff, 4, {0, 1, 8, 9}}, {0x900, 2, {4, 20}}, {0x30000, 2, {2, 14}},
    {0x50000, 2, {2, 3}}, {0xa0000, 2, {14, 15}}, {0xc0000, 2, {3, 15}},
    {0xff0000, 4, {2, 3, 14, 15}},
};

// The code must match a row exactly; bits are not combined. 0x3 has its own row, while 0x7 has
// none and gives null.
const SlotRule* slotRule(uint32_t code) {
  for (const SlotRule& r : kSlotRules)
    if (r.code == code) return &r;
  return nullptr;
}

}  // namespace

// Returns -1 for a code without a rule. Code 0x5 tries slots 0 and 1: with slot 0 taken it returns
// 1, and with both taken it returns 0, whose buffer the caller then replaces.
int slotForBufferCode(const NContext* c, uint32_t code) {
  const SlotRule* r = slotRule(code);
  if (!r) return -1;
  for (int i = 0; i < r->count; ++i)
    if (!c->d.slots[r->slots[i]].buffer) return r->slots[i];
  return r->slots[0];
}

// Overwrites the whole derived state, including the pointers kept in it, and frees nothing. A
// context that already owns allocations would lose them, so creation calls this before it
// allocates.
void _NResetContext(NContext* c) {
  _NCopyWords(attrDefaultBlock, c->attr, kAttrBlockWords);
  c->d = NDerivedState{};
  // All dirty bits are set, so no state counts as already validated after a reset.
  c->d.dirty = 0xffffffffu;
  c->d.textureWord = 0;
  // The box starts inverted, with 9999 in its first pair and 0 in its second, so it covers no
  // pixel.
  c->d.texBlendBox[0] = 9999;
  c->d.texBlendBox[1] = 9999;
  c->d.texBlendBox[2] = 0;
  c->d.texBlendBox[3] = 0;
  for (int32_t& w : c->lastFace) w = -1;
}

NContext* N_CreateContext() {
  void* block = _Nalloc(sizeof(NContext));
  if (!block) return nullptr;
  // Every record starts value-initialised: pipes, nodes and board blocks included.
  NContext* c = new (block) NContext{};
  // These pointers refer to members of the same context, so a context cannot be copied or moved as
  // raw bytes.
  c->pixelRequest = &c->pixelRequestBlock;
  c->currentBlock = &c->blocks[0];
  for (int k = 0; k < kPipes; ++k) {
    NUcodeBlock& b = c->blocks[k];
    b.owner = c;
    b.screen = nHostServices.screen;
    // Keeps the first 32-bit word of the host's screen record, or 0 when there is no screen.
    b.screenWord = nHostServices.screen ? *static_cast<const uint32_t*>(nHostServices.screen) : 0;
    c->pipes[k].common.block = &b;
  }
  // Has to come before the scratch, selection, clip plane and light set-up below, because it
  // clears the fields those lines fill.
  _NResetContext(c);
  c->d.scratchSurface = nullptr;
  c->d.scratchBuffer = nullptr;
  c->d.selectRecord = static_cast<NSelectRecord*>(_Nalloc(sizeof(NSelectRecord)));
  if (c->d.selectRecord) *c->d.selectRecord = NSelectRecord{};
  _NInitPrimPipes(c);
  for (uint32_t& f : c->d.matrixChanged) f = 1;
  c->d.clipPlanes = static_cast<float(*)[4]>(_Nalloc(6 * 4 * sizeof(float)));
  c->d.clipPlaneEnables = static_cast<uint32_t*>(_Nalloc(6 * sizeof(uint32_t)));
  c->d.clipPlaneCapacity = 6;
  c->d.clipPlaneEnableCapacity = 6;
  // The light records and their derived states have 35 entries, one more than the 34 enables and
  // the capacities stored below.
  c->d.lights = static_cast<NLightRecord*>(_Nalloc(35 * sizeof(NLightRecord)));
  c->d.lightDerived = static_cast<NLightState*>(_Nalloc(35 * sizeof(NLightState)));
  c->d.lightEnables = static_cast<uint32_t*>(_Nalloc(34 * sizeof(uint32_t)));
  c->d.lightCapacity = 34;
  c->d.lightEnableCapacity = 34;
  _NInitPipes(c);
  return c;
}

// Null is accepted. Memory reached through the context goes first and the context block itself
// last, since the pointers live inside it.
void N_DestroyContext(NContext* c) {
  if (!c) return;
  if (c->d.scratchSurface) nHostServices.freeBufferSurface(&c->d.scratchSurface);
  if (c->d.scratchBuffer) nHostServices.freeScratchBuffer(&c->d.scratchBuffer);
  _Nfree(c->d.clipPlanes);
  _Nfree(c->d.clipPlaneEnables);
  _Nfree(c->d.lights);
  _Nfree(c->d.lightDerived);
  if (c->d.lightEnables) _Nfree(c->d.lightEnables);
  _Nfree(c->d.selectRecord);
  if (c->d.pixelMaps) {
    // The value arrays hang off the map table, so they must go before the table that points to
    // them.
    for (NPixelMapEntry& e : c->d.pixelMaps->entry) _Nfree(e.values);
    _Nfree(c->d.pixelMaps);
  }
  if (c->d.texMemory)
    _NFreeTexMemory(c);
  else
    _NTexBlendRelease(c);
  // Without this N_CurrentContext would go on returning the freed block.
  if (nLib.currentNContext == c) nLib.currentNContext = nullptr;
  _Nfree(c);
}

// Binding the context that is already current returns at once and revalidates nothing. Null
// unbinds, after the old context's texture-blend state has been released.
NContext* N_MakeCurrent(NContext* c) {
  if (c == nLib.currentNContext) return c;
  if (nLib.currentNContext) _NTexBlendRelease(nLib.currentNContext);
  if (!c) {
    nLib.currentNContext = nullptr;
    return c;
  }
  c->currentBlock->itemCount = 255;
  nLib.currentNContext = c;
  // Clip modes 2 and 3 validate the drawable at each switch; other modes do so when the window has
  // changed.
  bool resend = c->d.drawableClipMode == 2 || c->d.drawableClipMode == 3;
  NBufferSlot* target = c->d.drawTargets[c->d.currentDrawTarget & 3];
  if (target && target->buffer && target->buffer->device &&
      target->buffer->device->windowChanged) {
    // The flag is consumed here, so one window change causes one revalidation through this path.
    target->buffer->device->windowChanged = 0;
    resend = true;
  }
  if (resend) _NValDrawable(c);
  return c;
}

NContext* N_CurrentContext() { return nLib.currentNContext; }

void _NSetBufferLayout(NContext* c) {
  c->d.drawTargetCount = 1;
  c->d.currentDrawTarget = 0;
  for (NBufferSlot& s : c->d.slots) {
    if (!s.buffer) continue;
    uint32_t bits = s.buffer->bitsPerElement;
    s.base = s.buffer->memory;
    // Rounds bits up to whole bytes, then widens 17 to 24 bits to four bytes. 12 bits give 2, 16
    // give 2, and 24 give 3 + 1 = 4.
    s.bytesPerPixel = (bits + 7) / 8 + ((bits >= 17 && bits <= 24) ? 1 : 0);
    // A host-memory buffer gives its own row stride (it may view a wider block).
    const bool own = s.buffer->storageKind == 1 && s.buffer->stride;
    // Without a stride of its own a buffer is taken as tightly packed: 100 pixels at 24 bits give
    // 400 bytes a row.
    s.stride = own ? s.buffer->stride : uint32_t(s.buffer->width) * s.bytesPerPixel;
  }
}

// Works on the current context and does nothing without one. Null entries and kinds without a slot
// are skipped. Buffers are filled in array order, so two of a kind with two slots take them in
// turn.
void N_SetBuffers(int count, GLBuffer** buffers) {
  NContext* c = nLib.currentNContext;
  if (!c) return;
  // Pending texture-blend work is drawn into the buffers it was recorded for.
  if (c == nLib.texBlendOwner) _NFlushTexBlendBuffer();
  for (int i = 0; i < count; ++i) {
    GLBuffer* b = buffers[i];
    if (!b) continue;
    int slot = slotForBufferCode(c, b->kindCode);
    if (slot >= 0) c->d.slots[slot].buffer = b;
  }
  // Slot 4 sets the depth scale: a 16-bit buffer gives depthMax 65535, and depthRecip is its
  // inverse. With the slot empty the previous values stay.
  if (GLBuffer* depth = c->d.slots[4].buffer) {
    uint32_t bits = depth->bitsPerElement;
    // 32 bits and more keep the largest float below 2^32.
    c->d.depthMax = bits >= 32 ? 4294967295.0f : float((uint64_t(1) << bits) - 1);
    c->d.depthRecip = 1.0f / c->d.depthMax;
  }
  c->d.dirty |= NDIRTY_BUFFER_SLOTS;
  _NSetBufferLayout(c);
}

// Takes the mask bit by bit, so combined rules play no part. Bits 0 to 7 also clear a companion
// slot: mask 0x3 empties slots 0 and 2 for bit 0, then 8 and 14 for bit 1. The constant 0x00ff1fff
// drops bits that have no single-bit rule.
void N_ReleaseBuffers(uint32_t mask) {
  NContext* c = nLib.currentNContext;
  if (!c) return;
  if (c == nLib.texBlendOwner) _NFlushTexBlendBuffer();
  static constexpr int8_t kAlphaOf[8] = {2, 14, 3, 15, 16, 17, 18, 19};
  for (uint32_t bits = mask & 0x00ff1fffu; bits; bits &= bits - 1) {
    // Isolates the lowest set bit, for example 0x4 out of 0xc; the loop step then removes that
    // same bit.
    uint32_t bit = bits & (0u - bits);
    const SlotRule* r = slotRule(bit);
    if (r) c->d.slots[r->slots[0]].buffer = nullptr;
    int n = std::countr_zero(bit);
    if (n < 8) c->d.slots[kAlphaOf[n]].buffer = nullptr;
  }
  c->d.dirty |= NDIRTY_BUFFER_SLOTS;
}

void N_FlushQueue() {
  NContext* c = nLib.currentNContext;
  if (!c) return;
  NUcodeBlock* b = c->currentBlock;
  if (b) qxQueueSubmit(b, &b->openHeader, &b->itemCount);
}

int N_PacketsDone(int) { return 1; }
int N_QueryDone(int) { return 1; }
void N_Accum(int operation, float value) { _NAccumBuffer(operation, value); }
void _NReleaseContextNoOp() {}

void _NPointPipeValidate(NContext* c) {
  NPrimPipe* pp = primPipe(c, 63);
  pp->begin = _NPointPipeBegin;
  pp->validate = _NValPrimPipe;
}

// Prepares the current colour for points on pipe 63. The RGBA colour is set as the source before
// validation, and the real choice between attributes 53 and 54 is made after it.
void _NPointPipeBegin(NContext* c) {
  NPrimPipe* pp = primPipe(c, 63);
  pp->accumulated = 0;
  pp->colorSource[0] = reinterpret_cast<const uint8_t*>(attrPtr(c, 53));
  if (pp->validate) pp->validate(c, pp, 0);
  const uint8_t* src = reinterpret_cast<const uint8_t*>(colorIndexMode(c) ? attrPtr(c, 54)
                                                                          : attrPtr(c, 53));
  pp->colorSource[0] = src;
  pp->colorSource[1] = src;
  // The hooks are read after validation, so one that validation installs already serves this
  // point. Each converts a single colour, and a null hook leaves its flat colour as it was.
  if (c->d.colorHooks.packColors) c->d.colorHooks.packColors(c, 1, src, pp->packedFlat);
  if (c->d.colorHooks.scaleColors) c->d.colorHooks.scaleColors(c, 1, src, pp->scaledFlat);
}
