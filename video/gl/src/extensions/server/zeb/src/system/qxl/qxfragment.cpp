// Per-fragment writers: software fragments to the board as pixel packets, one item per
// fragment, each packet with the short program that stores the item's values; and the
// stage that replays a primitive into every further draw buffer.
#include "qxfragment.h"

#include <algorithm>

#include "3d/shared/nmath.h"
#include "qxwriter.h"

using namespace qxhw;

namespace {

// Pixmaps of a fragment packet, in surface-list order.
constexpr uint32_t kColorPix = QXU_pix0;       // the first draw buffer
constexpr uint32_t kSecondPix = QXU_pix0 + 1;  // the second draw buffer
constexpr uint32_t kDepthPix = QXU_pix0 + 2;
constexpr uint32_t kScratchPix = QXU_pix0 + 3;  // the scratch surface
constexpr uint32_t kAlphaPix = QXU_pix0 + 5;

constexpr uint32_t kLogicCopy = 3;
constexpr uint32_t kDepthNever = 0;
constexpr uint32_t kMaxItems = MAX_ITEMS;

GLBuffer* slotBuffer(NBufferSlot* s) { return s ? s->buffer : nullptr; }
GLBuffer* firstTarget(const NContext* c) {
  return c->d.drawTargetCount ? slotBuffer(c->d.drawTargets[0]) : nullptr;
}

// How the writers place an 8-bit value in an item word, by the draw buffer's depth.
enum class ItemForm { Nibble, Byte, Word };
ItemForm itemForm(const NContext* c) {
  const GLBuffer* b = firstTarget(c);
  const uint32_t bits = b ? b->bitsPerElement : 32;
  return bits == 4 ? ItemForm::Nibble : bits <= 8 ? ItemForm::Byte : ItemForm::Word;
}
uint32_t replicate(uint32_t byte) { return (byte & 0xff) * 0x010101u; }

// The colour write mask in the form the colour items take.
uint32_t colorMaskWord(const NContext* c) {
  const uint32_t m = colorIndexMode(c) ? attrWord(c, 166) : attrWord(c, 132);
  switch (itemForm(c)) {
    case ItemForm::Nibble: return (m & 0xf) << 4;
    case ItemForm::Byte: return replicate(m);
    case ItemForm::Word: break;
  }
  return m;
}

uint32_t alphaByte(float a) { return uint32_t(_NTruncToInt(a * 255.0f)) & 0xff; }

uint32_t logicOperation(const NContext* c) {
  return colorIndexMode(c) && attrWord(c, 128) == 1 ? attrWord(c, 129) : kLogicCopy;
}

// The program of a fragment packet. pr0 holds the colour write mask (the mask packet
// loads it) and the scratch surface serves as the working pixel wherever something is
// masked; outside it the pixel register pr0 or pr1 does.
uint32_t buildProgram(const QxFragmentFormat& f, QxUcode* slot) {
  NContext* c = f.block->owner;
  slot->iCnt = 0;
  // The first pixmap first; without a colour surface only read (pr0 is free then).
  qxAppend(slot, qxIns(UOP_MOVE, kColorPix, 0, f.color ? kColorPix : QXU_pr0));
  const bool scratch = f.colorMasked || f.depthMasked;
  uint32_t bits = 0;
  if (f.depth) {
    // Depth writes off: the test stores into the scratch surface and so writes nothing.
    const uint32_t w = f.depthMasked ? kScratchPix : kDepthPix;
    const uint32_t t = scratch ? kScratchPix : QXU_pr0;
    _qxuDepthTest(slot, attrWord(c, 124), QXU_z0, kDepthPix, w, t, UI_COND);
    bits = UI_COND;
  }
  if (f.color) {
    const uint32_t op = logicOperation(c);
    if (!f.colorMasked) {
      if (op == kLogicCopy)
        qxAppend(slot, qxIns(UOP_MOVE, QXU_rgb0, 0, kColorPix, bits));
      else
        _qxuLogicOp(slot, op, QXU_rgb0, kColorPix, QXU_pr0, QXU_pr1, bits);
    } else {
      // d ^ ((new ^ d) & mask): the new value inside the mask, the old one outside it.
      uint32_t value = QXU_rgb0;
      if (op != kLogicCopy) {
        qxAppend(slot, qxIns(UOP_MOVE, kColorPix, 0, kScratchPix, bits));
        _qxuLogicOp(slot, op, QXU_rgb0, kScratchPix, QXU_pr1, QXU_pr1, bits);
        value = kScratchPix;
      }
      qxAppend(slot, qxIns(UOP_XOR, value, kColorPix, kScratchPix, bits));
      qxAppend(slot, qxIns(UOP_AND, kScratchPix, QXU_pr0, kScratchPix, bits));
      qxAppend(slot, qxIns(UOP_XOR, kColorPix, kScratchPix, kColorPix, bits));
    }
    if (c->d.drawTargetCount >= 2) qxAppend(slot, qxIns(UOP_MOVE, kColorPix, 0, kSecondPix, bits));
  }
  if (f.alpha) qxAppend(slot, qxIns(UOP_MOVE, QXU_rgb1, 0, kAlphaPix, bits));
  return slot->iCnt;
}

// Loads the colour write mask into pr0 of every lane: one point item at (0, 0).
void sendMaskPacket(NUcodeBlock* block, uint32_t mask) {
  block->itemCount = 255;
  uint32_t* p = qxQueueReserve(block, &block->openHeader, &block->itemCount, 5 * 4);
  p[0] = makeHeader(1, 1, 1, SRC_PACKET, 0, CLASS_POINTS);
  p[1] = 0;
  p[2] = qxIns(UOP_MOVE, QXU_rgb0, 0, QXU_pr0);
  p[3] = mask;
  p[4] = cornerWord(0, 0);
}

int liveFragments(const NSpan& span, uint8_t bits) {
  int n = 0;
  for (int i = 0; i < span.length; ++i) n += (span.pMask[i] & bits) != 0;
  return n;
}

using ItemWriter = uint32_t* (*)(const NContext*, const QxFragmentFormat&, const NSpan&, int i,
                                 uint32_t* p);

uint32_t* finishItem(const QxFragmentFormat& f, const NSpan& span, int i, int32_t x, int32_t y,
                     uint32_t* p) {
  if (f.depth) *p++ = span.pZ[i];
  *p++ = cornerWord(x, y);
  return p;
}

template <ItemForm Form, bool Run>
uint32_t* writeItem(const NContext*, const QxFragmentFormat& f, const NSpan& span, int i,
                    uint32_t* p) {
  if (f.color) {
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(span.pPacked);
    if (Form == ItemForm::Nibble)
      *p++ = uint32_t(bytes[i]) << 4;
    else if (Form == ItemForm::Byte)
      *p++ = replicate(bytes[i]);
    else
      *p++ = span.pPacked[i];
  }
  if (f.alpha) {
    const uint32_t a = alphaByte(span.pAlpha[i]);
    *p++ = Form == ItemForm::Nibble ? a << 4 : replicate(a);
  }
  const int32_t x = Run ? span.pX[0] + i : span.pX[i];
  const int32_t y = Run ? span.pY[0] : span.pY[i];
  return finishItem(f, span, i, x, y, p);
}

// The fixed-program writers: packets of up to 255 live fragments in span order.
void putFragments(NContext* c, NPipeStage* node, ItemWriter write) {
  const NSpan& span = node->pCommonPipeData->span;
  QxFragmentFormat f{};
  f.block = c->currentBlock;
  if (!f.block || !qxPixelPacketFormat(&f, &span)) return;
  int i = 0;
  while (f.remaining > 0) {
    f.items = uint32_t(std::min<int32_t>(f.remaining, kMaxItems));
    qxPixelPacketHeader(&f);
    uint32_t* p = f.item;
    for (uint32_t k = 0; k < f.items && i < span.length; ++i)
      if (span.pMask[i] & SPAN_LIVE) {
        p = write(c, f, span, i, p);
        ++k;
      }
    f.remaining -= int32_t(f.items);
  }
}

// The stencil writers: every fragment with a result, failed ones included.
void putStencil(NContext* c, NPipeStage* node, bool run) {
  const NSpan& span = node->pCommonPipeData->span;
  NUcodeBlock* block = c->currentBlock;
  int remaining = liveFragments(span, 0xff);
  if (!block || remaining == 0) return;
  const uint32_t surface = qxPlaneWord(c->d.slots[5].buffer);
  int i = 0;
  while (remaining > 0) {
    const uint32_t n = uint32_t(std::min(remaining, int(kMaxItems)));
    block->itemCount = 255;
    uint32_t* p = qxQueueReserve(block, &block->openHeader, &block->itemCount, n * 8 + 12);
    *p++ = makeHeader(n, 1, 1, SRC_ITEM, 0, CLASS_POINTS);
    *p++ = surface;
    *p++ = qxIns(UOP_MOVE, QXU_rgb0, 0, kColorPix);
    for (uint32_t k = 0; k < n && i < span.length; ++i)
      if (span.pMask[i]) {
        *p++ = span.pStencilOut[i];
        *p++ = run ? cornerWord(span.pX[0] + i, span.pY[0]) : cornerWord(span.pX[i], span.pY[i]);
        ++k;
      }
    remaining -= int(n);
  }
}

// Changes the first 16-bit entry equal to from among count words into to; returns its
// index, or -1.
int replaceHalf(uint32_t* words, uint32_t count, uint32_t from, uint32_t to) {
  for (uint32_t k = 0; k < 2 * count; ++k) {
    uint32_t& w = words[k / 2];
    const uint32_t shift = 16 * (k & 1);
    if (((w >> shift) & 0xffff) == from) {
      w = (w & ~(0xffffu << shift)) | (to & 0xffff) << shift;
      return int(k);
    }
  }
  return -1;
}
void restoreHalf(uint32_t* words, int k, uint32_t id) {
  if (k < 0) return;
  uint32_t& w = words[k / 2];
  const uint32_t shift = 16 * (k & 1);
  w = (w & ~(0xffffu << shift)) | (id & 0xffff) << shift;
}

}  // namespace

int qxPixelPacketFormat(QxFragmentFormat* f, const NSpan* span) {
  NUcodeBlock* block = f->block;
  NContext* c = block->owner;
  NDerivedState& d = c->d;
  f->count = f->remaining = liveFragments(*span, SPAN_LIVE);
  if (f->count == 0) return 0;
  const uint32_t w = d.feature[0];
  f->color = (w & 0x1) && !(w & 0x4);
  f->colorMasked = f->color && (w & 0x400000);
  const bool alpha = (w & 0x80) && (w & 0x8) && !(w & 0x200);
  f->alphaMasked = alpha && (w & 0x1000000);
  f->depth = (w & 0x10) && !(w & 0x40);
  f->depthMasked = f->depth && (w & 0x800000);
  // The alpha and depth write masks are all or nothing: masked, no value is stored.
  f->alpha = alpha && !f->alphaMasked;
  // A depth test that never passes leaves every buffer as it is.
  if (f->depth && attrWord(c, 124) == kDepthNever) return 0;
  if (f->colorMasked) sendMaskPacket(block, colorMaskWord(c));

  f->header = makeHeader(0, 3, 0, 0, 0, CLASS_POINTS);
  f->surfaces[0] = f->surfaces[1] = f->surfaces[2] = 0;
  if (f->color) {
    f->header |= SRC_ITEM << PKT_SRC_SHIFT;
    f->surfaces[0] = qxPlaneWord(firstTarget(c));
    if (d.drawTargetCount >= 2) f->surfaces[0] |= qxPlaneWord(slotBuffer(d.drawTargets[1])) << 16;
  }
  if (f->alpha) {
    f->header |= SRC_ITEM << (PKT_SRC_SHIFT + 2);
    f->surfaces[2] |= qxPlaneWord(slotBuffer(d.drawCompanions[0])) << 16;
  }
  if (f->depth) {
    f->header |= SRC_ITEM << (PKT_SRC_SHIFT + 4);
    f->surfaces[1] = qxPlaneWord(d.slots[4].buffer);
  }
  if (f->colorMasked || f->depthMasked) {
    qxGetScratchSurface(block, c);
    if (!d.scratchSurface) return 0;
    f->surfaces[1] |= qxPlaneWord(d.scratchSurface) << 16;
  }
  QxUcode program;
  const uint32_t h = buildProgram(*f, &program);
  if (h > MAX_UCODE_INSTRUCTIONS) {
    _NDebugPrint("QQQQQQQQQQQQQ: iCnt > MAX_UCODE_INSTRUCTIONS: %d\n", int(h));
    return 0;
  }
  f->header |= h << PKT_ICNT_SHIFT;
  f->headerWords = h + 4;
  f->itemWords = f->color + f->alpha + f->depth + 1;
  return 1;
}

void qxPixelPacketHeader(QxFragmentFormat* f) {
  NUcodeBlock* block = f->block;
  QxUcode program;
  const uint32_t h = buildProgram(*f, &program);
  f->reservedBytes = 4 * (f->headerWords + f->itemWords * f->items);
  block->itemCount = 255;
  uint32_t* p = qxQueueReserve(block, &block->openHeader, &block->itemCount, f->reservedBytes);
  *p++ = f->header | f->items << PKT_ITEMS_SHIFT;
  for (uint32_t s : f->surfaces) *p++ = s;
  for (uint32_t k = 0; k < h; ++k) *p++ = program.ins[k];
  f->item = p;
}

void _NPutFragmentList4(NContext* c, NPipeStage* node) {
  putFragments(c, node, writeItem<ItemForm::Nibble, false>);
}
void _NPutFragmentList8(NContext* c, NPipeStage* node) {
  putFragments(c, node, writeItem<ItemForm::Byte, false>);
}
void _NPutFragmentListAny(NContext* c, NPipeStage* node) {
  putFragments(c, node, writeItem<ItemForm::Word, false>);
}
void _NPutFragmentSpan8(NContext* c, NPipeStage* node) {
  putFragments(c, node, writeItem<ItemForm::Byte, true>);
}

// Runs through the face's own program, the one ValPixelPipe builds (slot 0, slot 3 for a
// back face drawn apart): the items carry what its header says comes per item, flat
// values go per packet.
void _NPutFragmentSpanAny(NContext* c, NPipeStage* node) {
  const CommonPipeData& cpd = *node->pCommonPipeData;
  const NSpan& span = cpd.span;
  NUcodeBlock* block = c->currentBlock;
  int remaining = liveFragments(span, SPAN_LIVE);
  if (!block || remaining == 0) return;
  const QxUcode* slot = &block->ucode[node == node->backNode && node != node->frontNode ? 3 : 0];
  if (slot->valid != 1) return;
  const uint32_t h = slot->prologue[0];
  const bool colorItem = pktSource(h, 0) >= SRC_ITEM, colorPacket = pktSource(h, 0) == SRC_PACKET;
  const bool alphaItem = pktSource(h, 1) >= SRC_ITEM, alphaPacket = pktSource(h, 1) == SRC_PACKET;
  // z0 and z1 may come per packet (the alpha test's reference): only per-item sources
  // take a word of the item.
  const bool depthItem = pktSource(h, 2) >= SRC_ITEM || pktSource(h, 3) >= SRC_ITEM;
  uint32_t perPacket[2];
  uint32_t perPacketCount = 0;
  if (!colorItem && !alphaItem) {
    if (colorPacket) perPacket[perPacketCount++] = cpd.packedColors ? cpd.packedColors[0][0] : 0;
    if (alphaPacket) perPacket[perPacketCount++] = replicate(alphaByte(attrFloat(c, 53, 3)));
  }
  const uint32_t itemWords = colorItem + alphaItem + depthItem + 1;
  int i = 0;
  while (remaining > 0) {
    const uint32_t n = uint32_t(std::min(remaining, int(kMaxItems)));
    uint32_t* p = qxBeginItems(block, slot, n, 4 * itemWords, perPacketCount ? perPacket : nullptr,
                               perPacketCount);
    for (uint32_t k = 0; k < n && i < span.length; ++i)
      if (span.pMask[i] & SPAN_LIVE) {
        if (colorItem) *p++ = span.pPacked[i];
        if (alphaItem) *p++ = replicate(alphaByte(span.pAlpha[i]));
        if (depthItem) *p++ = span.pZ[i];
        *p++ = cornerWord(span.pX[0] + i, span.pY[0]);
        ++k;
      }
    qxEndItems(block, n);
    remaining -= int(n);
  }
}

void _NPutPixelList(NContext* c, NPipeStage* node) { putStencil(c, node, false); }
void _NPutPixelSpan(NContext* c, NPipeStage* node) { putStencil(c, node, true); }

// Stage 21: the chain after this stage draws into the first draw buffer; each further
// buffer gets it again with its surface in place of the first one's in every program
// of the node's group.
void _NRenderEachDrawBuffer(NContext* c, NPipeStage* node) {
  NDerivedState& d = c->d;
  NUcodeBlock* block = node->pCommonPipeData->block;
  node->next[21](c, node);
  if (!block) return;
  block->itemCount = 255;
  const uint32_t first = qxPlaneWord(firstTarget(c));
  QxUcode* group = block->ucode + (node == node->backNode && node != node->frontNode ? 3 : 0);
  for (uint32_t b = 1; b < d.drawTargetCount && b < 4; ++b) {
    const uint32_t id = qxPlaneWord(slotBuffer(d.drawTargets[b]));
    int listAt[3], prologueAt[3];
    for (int s = 0; s < 3; ++s) {
      QxUcode& u = group[s];
      listAt[s] = prologueAt[s] = -1;
      if (u.valid != 1) continue;
      const uint32_t words = std::min<uint32_t>(u.surfaceCount, 3);
      listAt[s] = replaceHalf(u.surfaces, words, first, id);
      prologueAt[s] = replaceHalf(u.prologue + 1, words, first, id);
    }
    node->next[21](c, node);
    for (int s = 0; s < 3; ++s) {
      restoreHalf(group[s].surfaces, listAt[s], first);
      restoreHalf(group[s].prologue + 1, prologueAt[s], first);
    }
    block->itemCount = 255;
  }
}
