// Vertex accumulation buffer: writes one primitive packet in place, vertex by vertex.
#include <cstring>

#include "../../3d/shared/ninternal.h"
#include "../../3d/shared/nmath.h"
#include "../../3d/shared/vtxbuffer.h"
#include "../../3d/shared/vtxkinds.h"

namespace {

// Bits 2 to 4, the three position kinds. Bits 0 and 1 are per-packet kinds, which is why
// kVertexKinds starts at bit 2.
constexpr uint32_t kPositionKinds = 0x1c;
constexpr uint32_t kVertexKinds = 0x1ffffffc;
constexpr uint32_t bit(uint32_t k) { return 1u << k; }

uint32_t perPacketWords(const NVertexBuffer* vb) { return vtxRecordWords(vb->perPacketMask); }

// Kinds laid out in the pending record while it is compact.
uint32_t pendingLayout(const NVertexBuffer* vb) { return vb->compactMask; }

// A compact record packs just the kinds in its mask, so an offset depends on that mask. A loose
// record gives each kind a fixed place, so any kind can be added without moving the others.
uint32_t attrOffset(const NVertexBuffer* vb, uint32_t k) {
  return vb->compact ? vtxCompactOffset(pendingLayout(vb), k) : vtxLooseOffset(k);
}

uint32_t* pending(NVertexBuffer* vb) { return vb->packet + vb->writeOffset; }

// Moves the fields of mask between two layouts of the same record.
void moveFields(uint32_t* rec, uint32_t mask, bool toLoose, uint32_t compactOf) {
  uint32_t tmp[kVtxLooseWords];
  uint32_t fields = mask;
  // Edge flag and change word share one word; when both are present, moving the change word
  // carries the flag along.
  if ((fields & bit(kKindEdge)) && (fields & bit(kKindChange))) fields &= ~bit(kKindEdge);
  uint32_t srcWords = toLoose ? vtxRecordWords(compactOf) : kVtxLooseWords;
  std::memcpy(tmp, rec, srcWords * 4);
  for (uint32_t k = 0; k < kVtxKinds; ++k) {
    if (!(fields & bit(k))) continue;
    uint32_t from = toLoose ? vtxCompactOffset(compactOf, k) : vtxLooseOffset(k);
    uint32_t to = toLoose ? vtxLooseOffset(k) : vtxCompactOffset(compactOf, k);
    std::memcpy(rec + to, tmp + from, vtxKinds[k].words * 4u);
  }
}

void relayout(NVertexBuffer* vb) {
  if (!vb->compact) return;
  moveFields(pending(vb), vb->compactMask, true, vb->compactMask);
  vb->compact = 0;
}

// Brings the pending record into the compact layout of mask.
void compactTo(NVertexBuffer* vb, uint32_t mask) {
  if (vb->compact && vb->compactMask == mask) return;
  // Going through the loose layout means one compact mask never has to be converted directly into
  // another.
  relayout(vb);
  moveFields(pending(vb), mask, false, mask);
  vb->compact = 1;
  vb->compactMask = mask;
}

// Until the first vertex is complete, each kind given joins the packet layout. Afterwards the
// layout is fixed, and a kind outside it, or outside the current compact mask, turns the pending
// record loose to make room.
void prepareKind(NVertexBuffer* vb, uint32_t k) {
  if (vb->count == 0)
    vb->layoutMask |= bit(k);
  else if (!(vb->layoutMask & bit(k)))
    relayout(vb);
  if (vb->compact && !(vb->compactMask & bit(k))) relayout(vb);
}

void setKind(NVertexBuffer* vb, uint32_t k, const uint32_t* words) {
  if (!vb) return;
  prepareKind(vb, k);
  std::memcpy(pending(vb) + attrOffset(vb, k), words, vtxKinds[k].words * 4u);
  vb->pendingKinds |= bit(k);
}

// Missing components default to 0, but setKind copies just the word count of the kind, so the
// surplus values never reach the record.
void setFloats(NVertexBuffer* vb, uint32_t k, float a, float b = 0, float c = 0, float d = 0) {
  float v[4] = {a, b, c, d};
  uint32_t w[4];
  std::memcpy(w, v, sizeof w);
  setKind(vb, k, w);
}

// Fills the kinds this vertex left out from the record before it, so that records keep the
// packet's layout. The first vertex has no predecessor and defines the layout instead. Must run
// before writeOffset moves, because both the pending and the previous record are found from it.
void carryAttrs(NVertexBuffer* vb) {
  uint32_t given = vb->pendingKinds | vb->changeKinds;
  uint32_t kinds = given;
  if (vb->count == 0) {
    kinds = vb->layoutMask;
  } else if (given != vb->layoutMask) {
    uint32_t prevMask = vb->lastKinds;
    // The previous record ends where the pending one starts, so its start is found by stepping
    // back its own length.
    const uint32_t* prev = vb->packet + vb->writeOffset - vtxRecordWords(prevMask);
    uint32_t missing = vb->layoutMask & ~given & prevMask;
    // Copying the missing edge flag as a whole word would overwrite the change word just given, so
    // it is left out of the loop and only its low byte is merged below.
    bool sharedEdge = (missing & bit(kKindEdge)) && (given & bit(kKindChange));
    if (sharedEdge) missing &= ~bit(kKindEdge);
    // A carried change word keeps the edge flag this vertex gave in its low byte.
    bool ownEdge = (missing & bit(kKindChange)) && (given & bit(kKindEdge));
    for (uint32_t k = 2; k < kVtxKinds; ++k) {
      if (!(missing & bit(k))) continue;
      prepareKind(vb, k);
      uint32_t* to = pending(vb) + attrOffset(vb, k);
      uint32_t flag = *to & 0xffu;
      std::memcpy(to, prev + vtxCompactOffset(prevMask, k), vtxKinds[k].words * 4u);
      if (k == kKindChange && ownEdge) *to = (*to & ~0xffu) | flag;
    }
    // The edge flag rides in the change word's low byte: it keeps the last one given.
    if (sharedEdge) {
      uint32_t* w = pending(vb) + attrOffset(vb, kKindChange);
      // The previous flag sits in the change word if that record had one, otherwise in a word of
      // its own.
      uint32_t from = (prevMask & bit(kKindChange)) ? kKindChange : kKindEdge;
      *w = (*w & ~0xffu) | (prev[vtxCompactOffset(prevMask, from)] & 0xffu);
    }
    kinds = given | missing;
  }
  vb->lastKinds = kinds;
  vb->pendingKinds = 0;
}

int completeVertex(NVertexBuffer* vb) {
  carryAttrs(vb);
  uint32_t recordKinds = vb->lastKinds;
  uint32_t layoutNow = recordKinds | (vb->count == 0 ? vb->perPacketMask : 0);
  // Packing has to come before the advance below, since pending() follows writeOffset. The first
  // record also holds the per-packet words, in front of its vertex fields.
  compactTo(vb, layoutNow);
  vb->writeOffset += (vb->count == 0 ? perPacketWords(vb) : 0) + vtxRecordWords(recordKinds);
  vb->count += 1;
  // The next pending record is empty, so it can simply be declared to have the packet layout;
  // nothing needs moving.
  vb->compactMask = vb->layoutMask;
  // Capacity and offset are in words. The callback runs after each vertex that leaves fewer than
  // 144 words free.
  if (vb->capacity < vb->writeOffset + 144 && vb->callback) vb->callback(vb->argument);
  // Returns 1 when the record holds other kinds than the packet layout. Such a record has a
  // different length, so later records could not be found by a fixed step.
  return vb->lastKinds != vb->layoutMask ? 1 : 0;
}

// Widens a position to a larger kind the packet already uses: with kind 4 in the layout, a
// two-component vertex is stored as kind 4, with the z of 0 and w of 1 its entry point supplies.
uint32_t choosePosition(NVertexBuffer* vb, uint32_t wanted) {
  if (vb->count == 0 || (vb->layoutMask & bit(wanted))) return wanted;
  for (uint32_t k = wanted + 1; k <= 4; ++k)
    if (vb->layoutMask & bit(k)) return k;
  return wanted;  // relayout follows in setKind
}

int vertex(NVertexBuffer* vb, uint32_t wanted, float x, float y, float z, float w) {
  if (!vb) return 0;
  setFloats(vb, choosePosition(vb, wanted), x, y, z, w);
  return completeVertex(vb);
}

// Vertex n counts from 1, and every record before it must have the packet layout. With 6-word
// records and no per-packet words, vertex 3 starts at packet word 3 + 2 * 6 = 15.
uint32_t* middleRecord(NVertexBuffer* vb, uint32_t n) {
  return vb->packet + vb->perPacketOffset + perPacketWords(vb) +
         (n - 1) * vtxRecordWords(vb->layoutMask);
}

// Writes set-attribute packets for the kinds 5-27 of a saved record of layout mask.
uint32_t* emitAttrPackets(uint32_t kinds, uint32_t layout, const uint32_t* values, uint32_t* out) {
  for (uint32_t k = 5; k <= kKindEdge; ++k) {
    if (!(kinds & bit(k))) continue;
    uint32_t id = vtxKinds[k].attrId;
    const uint32_t* v = values + vtxCompactOffset(layout, k);
    *out++ = 23;
    *out++ = id;
    *out++ = attrLocationTable[id];
    *out++ = attrDirtyMaskTable[id];
    for (uint32_t i = 0; i < vtxKinds[k].words; ++i) *out++ = v[i];
    // Kind 5 carries three colour components; the fourth word is filled with one.
    if (k == 5) *out++ = attrdef::ONE;
    if (k == kKindEdge) out[-1] &= 1;  // the flag as the current edge flag holds it
  }
  return out;
}

}  // namespace

NVertexBuffer* N_VtxBeginPacket(uint32_t opcode, uint32_t* packet, uint32_t space,
                                NVtxFullCallback callback, void* argument, NVertexRing** ring) {
  // Space is in bytes: 576 is the same 144 words completeVertex keeps free. With no more than
  // that, the callback runs and the caller gets null, which the vertex functions accept and
  // ignore.
  if (space <= 576) {
    if (callback) callback(argument);
    return nullptr;
  }
  if (!ring) return nullptr;
  if (!*ring) {
    *ring = static_cast<NVertexRing*>(_Nalloc(sizeof(NVertexRing)));
    if (!*ring) return nullptr;
    (*ring)->index = 0;
  }
  // The ring is allocated on first use and hands out 64 records in turn, so a buffer is reset and
  // reused by the 64th begin after its own.
  NVertexBuffer* vb = &(*ring)->records[(*ring)->index & 63];
  (*ring)->index = ((*ring)->index & 63) + 1;
  *vb = NVertexBuffer{};
  // Words 0 to 2 are the opcode, kind mask and vertex count. The last two stay 0 until
  // N_VtxClosePacket fills them in.
  vb->writeOffset = 3;
  vb->perPacketOffset = 3;
  vb->capacity = space / 4;
  vb->callback = callback;
  vb->argument = argument;
  vb->packet = packet;
  packet[0] = opcode;
  packet[1] = 0;
  packet[2] = 0;
  return vb;
}

void N_FreeVertexBuffer(NVertexRing* ring) {
  // Every buffer handed out from this ring lives inside it and becomes invalid here.
  if (ring) _Nfree(ring);
}

uint32_t N_VtxCount(NVertexBuffer* vb) { return vb ? vb->count : 0; }

// Returns a pointer into the packet for vertex n, counted from 1, with the kinds it holds. Vertex
// 1 includes the per-packet words. An n out of range gives null and zero results.
uint32_t* N_VtxGetVertex(NVertexBuffer* vb, uint32_t n, uint32_t* mask, uint32_t* bytes) {
  if (!vb || n < 1 || n > vb->count) {
    if (mask) *mask = 0;
    if (bytes) *bytes = 0;
    return nullptr;
  }
  uint32_t m;
  uint32_t* p;
  if (n == 1 && vb->count == 1) {
    m = vb->perPacketMask | vb->lastKinds;
    p = vb->packet + vb->perPacketOffset;
  } else if (n == 1) {
    m = vb->perPacketMask | vb->layoutMask;
    p = vb->packet + vb->perPacketOffset;
  } else if (n < vb->count) {
    m = vb->layoutMask;
    p = middleRecord(vb, n);
  } else {
    uint32_t c = vb->lastKinds;
    // The last vertex may hold a position kind the layout lacks, next to the carried one. With
    // layout kind 3 and a vertex given as kind 4, d is 0x10: the carried position is skipped and
    // kind 4 alone is reported.
    uint32_t d = (c ^ vb->layoutMask) & kPositionKinds;
    p = middleRecord(vb, n);
    if (d == 0) {
      m = c;
    } else {
      m = d | (c & ~kPositionKinds);
      p += vtxRecordWords(vb->layoutMask & kPositionKinds);
    }
  }
  if (mask) *mask = m;
  if (bytes) *bytes = 4 * vtxRecordWords(m);
  return p;
}

uint32_t* N_VtxPendingAttrs(NVertexBuffer* vb, uint32_t* mask, uint32_t* bytes) {
  if (!vb || !vb->pendingKinds) {
    if (bytes) *bytes = 0;
    return nullptr;
  }
  // Packs the pending record in place to exactly the kinds given so far. The result points into
  // the buffer and holds until the next attribute or vertex is written.
  compactTo(vb, vb->pendingKinds);
  if (mask) *mask = vb->pendingKinds;
  if (bytes) *bytes = 4 * vtxRecordWords(vb->pendingKinds);
  return pending(vb);
}

const uint32_t* N_VtxRecordAttr(uint32_t kindBit, uint32_t layoutMask, const uint32_t* record,
                                uint32_t* bytes) {
  if (!(layoutMask & kindBit) || !kindBit) {
    if (bytes) *bytes = 0;
    return nullptr;
  }
  uint32_t k = std::countr_zero(kindBit);
  if (bytes) *bytes = 4u * vtxKinds[k].words;
  // A record that has per-packet kinds starts with them, so the vertex kinds are located after
  // those words and by their own part of the mask.
  uint32_t perPacket = layoutMask & 3;
  if (k < 2) return record + vtxCompactOffset(perPacket, k);
  return record + vtxRecordWords(perPacket) + vtxCompactOffset(layoutMask & kVertexKinds, k);
}

void N_VtxColor3(NVertexBuffer* vb, float r, float g, float b) {
  if (!vb) return;
  // Once the packet is laid out for four-component colours, a three-component one is stored as
  // kind 6 with alpha 1, which keeps the record in the layout.
  if (vb->count > 0 && !(vb->layoutMask & bit(5)) && (vb->layoutMask & bit(6)))
    setFloats(vb, 6, r, g, b, 1.0f);
  else
    setFloats(vb, 5, r, g, b);
}
void N_VtxColor4(NVertexBuffer* vb, float r, float g, float b, float a) { setFloats(vb, 6, r, g, b, a); }
void N_VtxIndex(NVertexBuffer* vb, float i) { setFloats(vb, 7, i); }
// Stored as given, as the vertex ring's normals are: without GL_NORMALIZE a normal
// lights with its own length on every path.
void N_VtxNormal(NVertexBuffer* vb, float x, float y, float z) { setFloats(vb, 8, x, y, z); }
void N_VtxTexCoord(NVertexBuffer* vb, float s, float t, float r, float q) { setFloats(vb, 10, s, t, r, q); }
void N_VtxFrontEmission(NVertexBuffer* vb, float r, float g, float b, float a) { setFloats(vb, 11, r, g, b, a); }
void N_VtxFrontAmbient(NVertexBuffer* vb, float r, float g, float b, float a) { setFloats(vb, 12, r, g, b, a); }
void N_VtxFrontDiffuse(NVertexBuffer* vb, float r, float g, float b, float a) { setFloats(vb, 13, r, g, b, a); }
void N_VtxFrontSpecular(NVertexBuffer* vb, float r, float g, float b, float a) { setFloats(vb, 14, r, g, b, a); }
void N_VtxFrontShininess(NVertexBuffer* vb, float s) { setFloats(vb, 15, s); }
void N_VtxBackEmission(NVertexBuffer* vb, float r, float g, float b, float a) { setFloats(vb, 16, r, g, b, a); }
void N_VtxBackAmbient(NVertexBuffer* vb, float r, float g, float b, float a) { setFloats(vb, 17, r, g, b, a); }
void N_VtxBackDiffuse(NVertexBuffer* vb, float r, float g, float b, float a) { setFloats(vb, 18, r, g, b, a); }
void N_VtxBackSpecular(NVertexBuffer* vb, float r, float g, float b, float a) { setFloats(vb, 19, r, g, b, a); }
void N_VtxBackShininess(NVertexBuffer* vb, float s) { setFloats(vb, 20, s); }
void N_VtxFrontAmbientIndex(NVertexBuffer* vb, float i) { setFloats(vb, 21, i); }
void N_VtxFrontDiffuseIndex(NVertexBuffer* vb, float i) { setFloats(vb, 22, i); }
void N_VtxFrontSpecularIndex(NVertexBuffer* vb, float i) { setFloats(vb, 23, i); }
void N_VtxBackAmbientIndex(NVertexBuffer* vb, float i) { setFloats(vb, 24, i); }
void N_VtxBackDiffuseIndex(NVertexBuffer* vb, float i) { setFloats(vb, 25, i); }
void N_VtxBackSpecularIndex(NVertexBuffer* vb, float i) { setFloats(vb, 26, i); }

void N_VtxEdgeFlag(NVertexBuffer* vb, uint32_t flag) {
  if (!vb) return;
  prepareKind(vb, kKindEdge);
  uint32_t* w = pending(vb) + attrOffset(vb, kKindEdge);
  // The upper bits are this vertex's change word when one was given, else left clear.
  bool shared = vb->pendingKinds & bit(kKindChange);
  *w = shared ? ((*w & ~0xffu) | (flag & 0xff)) : (flag & 0xff);
  vb->pendingKinds |= bit(kKindEdge);
}

void N_VtxChangeMask(NVertexBuffer* vb, uint32_t word) {
  if (!vb) return;
  // Bit n + 5 of the word names kind n: 0x2000 gives 0x100, kind 8. Named kinds count as given, so
  // carryAttrs does not fill them from the previous vertex.
  vb->changeKinds = word >> 5;
  if (vb->count == 0) vb->layoutMask |= bit(kKindChange) | vb->changeKinds;
  prepareKind(vb, kKindChange);
  uint32_t* w = pending(vb) + attrOffset(vb, kKindChange);
  // The low byte is this vertex's edge flag when one was given, else 0 (none given).
  bool shared = vb->pendingKinds & bit(kKindEdge);
  *w = (word & ~0xffu) | (shared ? (*w & 0xff) : 0);
  vb->pendingKinds |= bit(kKindChange);
}

int N_VtxVertex2(NVertexBuffer* vb, float x, float y) { return vertex(vb, 2, x, y, 0.0f, 1.0f); }
int N_VtxVertex3(NVertexBuffer* vb, float x, float y, float z) { return vertex(vb, 3, x, y, z, 1.0f); }
int N_VtxVertex4(NVertexBuffer* vb, float x, float y, float z, float w) {
  return vertex(vb, 4, x, y, z, w);
}

// Copies a vertex whose record is packed by the mask given. On the first vertex, layout sets the
// packet's kinds; later, a kind the packet lacks is widened to one it has or dropped.
int N_VtxCopyVertex(NVertexBuffer* vb, const uint32_t* record, uint32_t given, uint32_t layout) {
  if (!vb) return 0;
  if (vb->count == 0) {
    vb->perPacketMask |= layout & 3;
    vb->layoutMask |= layout & kVertexKinds;
  } else if (layout & ~vb->layoutMask & kVertexKinds) {
    relayout(vb);
  }
  // For a partial copy, a change word already pending is kept aside, because the copied one may
  // overwrite it; its bits are merged back before the vertex is completed.
  bool keepChange = given != layout && given != 0;
  uint32_t savedChange = 0;
  if (keepChange && (vb->pendingKinds & bit(kKindChange)))
    savedChange = pending(vb)[attrOffset(vb, kKindChange)];
  uint32_t fields = given;
  if ((fields & bit(kKindEdge)) && (fields & bit(kKindChange))) fields &= ~bit(kKindEdge);
  uint32_t L = vb->layoutMask | vb->perPacketMask;
  for (uint32_t k = 0; k < kVtxKinds; ++k) {
    if (!(fields & bit(k))) continue;
    const uint32_t* src = record + vtxCompactOffset(given, k);
    uint32_t target = k;
    // Components the source lacks default to z = 0 and w = 1.0, so a position of kind 2 or 3 can
    // be stored as a wider kind unchanged.
    uint32_t words[4] = {0, 0, 0, 0x3f800000};
    std::memcpy(words, src, vtxKinds[k].words * 4u);
    if (!(L & bit(k))) {
      if (k >= 2 && k <= 3) {
        target = (L & bit(3)) && k == 2 ? 3 : ((L & bit(4)) ? 4 : 0);
        if (!target) continue;
      } else if (k == 5 && (L & bit(6))) {
        target = 6;
        words[3] = 0x3f800000;
      } else {
        continue;
      }
    }
    prepareKind(vb, target);
    std::memcpy(pending(vb) + attrOffset(vb, target), words, vtxKinds[target].words * 4u);
    vb->pendingKinds |= bit(target);
    // The copied change word brought the edge flag in its low byte, so the flag counts as given
    // too.
    if (k == kKindChange && (given & bit(kKindEdge))) vb->pendingKinds |= bit(kKindEdge);
  }
  if (savedChange) pending(vb)[attrOffset(vb, kKindChange)] |= savedChange;
  return completeVertex(vb);
}

// Drops the last vertices, fills in the header and returns where the next packet may start. With
// carry set, attributes that would otherwise be lost are rewritten there as set-attribute packets.
uint32_t* N_VtxClosePacket(NVertexBuffer* vb, uint32_t drop, int carry, int release) {
  if (!vb) return nullptr;
  uint32_t old = vb->count;
  if (drop >= old)
    vb->count = 0;
  else if (drop > 0)
    vb->count = old - drop;
  bool allDropped = vb->count == 0 && vb->lastKinds == vb->layoutMask;
  bool needCarry = carry && (vb->pendingKinds || allDropped);
  // Nothing is left to draw or carry, so the packet's own start is returned and the next packet
  // overwrites it.
  if (vb->count == 0 && !needCarry) return vb->packet;
  uint32_t* p = vb->packet;
  p[1] = vb->layoutMask | vb->perPacketMask;
  // Closed without release: the primitive continues in the next packet.
  if (!release && vb->count) p[1] |= kPacketContinues;
  p[2] = vb->count;
  // The length assumes that every kept record has the packet layout. Four vertices of 6 words
  // without per-packet words end at word 3 + 24 = 27.
  uint32_t* end = p + 3 + perPacketWords(vb) + vb->count * vtxRecordWords(vb->layoutMask);
  if (!needCarry) return end;
  uint32_t* lastSaved = nullptr;
  uint32_t lastKinds = 0;
  // When all vertices are dropped, the last one's attributes still have to become current. They
  // are saved first, because the new packets are written over the records.
  if (allDropped && old > 0 && (vb->layoutMask & ~kPositionKinds & kVertexKinds)) {
    uint32_t words = vtxRecordWords(vb->layoutMask);
    lastSaved = static_cast<uint32_t*>(_Nalloc(words * 4));
    if (lastSaved) {
      std::memcpy(lastSaved, middleRecord(vb, old), words * 4);
      lastKinds = vb->layoutMask & ~kPositionKinds;
    }
  }
  uint32_t* pendSaved = nullptr;
  uint32_t pendKinds = vb->pendingKinds;
  if (pendKinds) {
    // Pending attributes lie at writeOffset, which dropping does not move back, so the new packets
    // can run into them; they too are copied out first.
    compactTo(vb, pendKinds);
    uint32_t words = vtxRecordWords(pendKinds);
    pendSaved = static_cast<uint32_t*>(_Nalloc(words * 4));
    if (pendSaved) std::memcpy(pendSaved, pending(vb), words * 4);
  }
  if (vb->count == 0) end = vb->packet;
  if (lastSaved) end = emitAttrPackets(lastKinds, vb->layoutMask, lastSaved, end);
  // Pending values come after those of the last vertex, so the more recent value of a kind takes
  // effect.
  if (pendSaved) end = emitAttrPackets(pendKinds, pendKinds, pendSaved, end);
  if (lastSaved) _Nfree(lastSaved);
  if (pendSaved) _Nfree(pendSaved);
  return end;
}
