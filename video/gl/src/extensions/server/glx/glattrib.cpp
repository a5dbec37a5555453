// Attribute groups: the context's blocks, their save and restore through the core,
// PushAttrib, PopAttrib and the context copy.
#include "glgroups.h"
#include "glmatrix.h"
#include "gltexture.h"

#include <bit>
#include <cstring>

namespace glstate {

namespace {

// Moves GL state between the request layer's blocks and the rendering core for PushAttrib,
// PopAttrib and the context copy. The context's current AttribGroupSet heads a linked chain: a
// push leaves the old set behind as the saved one and puts a new set on top, and a pop frees the
// top and sends the saved groups back. saveGroup brings a block up to date from the core;
// restoreGroups sends blocks out and then the enables. State that is not sent at once is marked in
// ctx->dirty. The held mask decides which set owns a block, so allocation and release both go by
// it.
constexpr uint32_t GL_CW = 0x900, GL_CCW = 0x901, GL_FRONT = 0x404, GL_BACK = 0x405;
constexpr uint32_t GL_FRONT_BUF = 0x400, GL_BACK_BUF = 0x402, GL_DONT_CARE = 0x1100, GL_MODELVIEW = 0x1700;
constexpr uint32_t GL_EYE_LINEAR = 0x2400, GL_OBJECT_LINEAR = 0x2401, GL_SPHERE_MAP = 0x2402;

void attr(uint32_t id, const void* data) { N_SetAttr(id, data); }

uint32_t* words(AttribGroupSet* set, uint32_t k) { return static_cast<uint32_t*>(set->groups[k]); }

uint32_t* allocBlock(uint32_t k) {
  auto* b = static_cast<uint32_t*>(GLalloc(int64_t(kGroups[k].words) * 4));
  if (b) std::memset(b, 0, size_t(kGroups[k].words) * 4);
  return b;
}

// A null source gives a zeroed block; a null result means there was no memory.
uint32_t* copyBlock(uint32_t k, const uint32_t* from) {
  uint32_t* b = allocBlock(k);
  if (b && from) std::memcpy(b, from, size_t(kGroups[k].words) * 4);
  return b;
}

// Clears each pointer after its free, so later passes over the set see the group as absent.
void freeBlocks(AttribGroupSet* set, uint32_t mask) {
  for (uint32_t k = 0; k < 20; ++k)
    if (mask & (1u << k)) {
      GLfree(set->groups[k]);
      set->groups[k] = nullptr;
    }
}

// Runs a save from the core's current values: the Core fields of a group.
void readCore(uint32_t k, uint32_t* dst) {
  const GroupLayout& g = kGroups[k];
  for (uint8_t i = 0; i < g.count; ++i) {
    const GroupField& f = g.fields[i];
    // Fields from elsewhere keep what dst already holds, which is why saveGroup copies the live
    // block in before this runs.
    if (f.from != From::Core) continue;
    waitTicket(N_GetAttr(f.id, dst + f.word));
  }
}

uint32_t coreWord(uint32_t id) {
  // Room for attributes wider than one word; the wait has to end before this array goes out of
  // scope.
  uint32_t w[4] = {};
  waitTicket(N_GetAttr(id, w));
  return w[0];
}

// Enable-word bits the core holds: rebuilt from its attributes at save.
struct CoreEnable {
  uint32_t bit;
  uint16_t id;
  uint32_t on;  // the word that means on; 0: any non-zero word
};
// Lighting counts as on only when its attribute is exactly 1. A capability without an entry here,
// such as EN_BLEND, keeps the bit its block already has.
constexpr CoreEnable kCoreEnables[] = {
    {EN_NORMALIZE, 46, 0},     {EN_LIGHTING, 79, 1},       {EN_COLOR_MATERIAL, 77, 0}, {EN_DITHER, 127, 0},
    {EN_LOGIC_OP, 128, 0},     {EN_POLYGON_SMOOTH, 101, 0}, {EN_CULL_FACE, 49, 0},     {EN_LINE_SMOOTH, 100, 0},
    {EN_FOG, 110, 0},          {EN_POINT_SMOOTH, 99, 0},
};

}  // namespace

// Spins until the core reports the ticket done; -1 means there is nothing to wait for.
void waitTicket(int ticket) {
  static int gTicket;
  gTicket = ticket;
  if (gTicket != -1)
    while (!N_QueryDone(gTicket)) {
    }
}

// Takes a single group bit and turns it into an index: 0x2000 has 13 trailing zeros, so it selects
// groups[13].
uint32_t* block(AttribGroupSet* set, uint32_t bit) {
  if (!set || !bit) return nullptr;
  return static_cast<uint32_t*>(set->groups[std::countr_zero(bit)]);
}

int flushFirst(ServerContext* ctx) { return ctx->pendingPackets ? glFlushPacket(ctx) : 0; }

// The live block is copied first and the core's values are laid over it, so the reverse order
// would bring stale words back. A null liveBlock means dst is itself the live block and only needs
// its core fields refreshed.
void saveGroup(ServerContext*, uint32_t k, uint32_t* dst, const uint32_t* liveBlock) {
  if (liveBlock && liveBlock != dst) std::memcpy(dst, liveBlock, size_t(kGroups[k].words) * 4);
  readCore(k, dst);
  if (kGroups[k].bit == 0x2000) {
    auto* e = reinterpret_cast<EnableGroup*>(dst);
    for (const CoreEnable& c : kCoreEnables) {
      uint32_t w = coreWord(c.id);
      bool on = c.on ? w == c.on : w != 0;
      e->word = on ? e->word | c.bit : e->word & ~c.bit;
    }
    // Attributes 38 to 41 are the S, T, R and Q generation switches; only the value 1 counts as
    // on.
    for (uint32_t i = 0; i < 4; ++i) e->texgen[i] = coreWord(38 + i) == 1 ? 1 : 0;
  }
}

// Packs the mode and one plane into five words: object linear is 0 with the object plane, sphere
// map 2 and anything else 1, both with the eye plane. Coordinate 2 (R) goes to attribute 44.
void sendTexGen(uint32_t coord, const TexGenRecord& r) {
  uint32_t w[5];
  w[0] = r.mode == GL_OBJECT_LINEAR ? 0 : r.mode == GL_SPHERE_MAP ? 2 : 1;
  std::memcpy(w + 1, r.mode == GL_OBJECT_LINEAR ? r.objectPlane : r.eyePlane, 16);
  N_SetAttr(42 + coord, w);
}

// Sends all eight lights and their switches together. If either block is absent the dirty bit
// stays set, so the work remains pending.
void validateLights(ServerContext* ctx) {
  auto* l = live<LightingGroup>(ctx, 0x40);
  EnableGroup* e = enables(ctx);
  if (!l || !e) return;
  N_SetLights(8, reinterpret_cast<const uint32_t*>(l->lights));
  N_EnableLights(8, e->lights);
  ctx->dirty &= ~0x40u;
}

void validateClipPlanes(ServerContext* ctx) {
  auto* t = live<TransformGroup>(ctx, 0x1000);
  EnableGroup* e = enables(ctx);
  if (!t || !e) return;
  N_SetEyeClipPlanes(6, &t->clipPlanes[0][0]);
  N_EnableClipPlanes(6, e->clipPlanes);
  // The clip planes' dirty bit is 0x20, not their group bit 0x1000.
  ctx->dirty &= ~0x20u;
}

namespace {

// The enables parts of a restore, from the set's enable block.
void restoreEnables(ServerContext* ctx, AttribGroupSet* set, uint32_t groups, bool rebindTexture) {
  auto* e = reinterpret_cast<EnableGroup*>(block(set, 0x2000));
  if (!e) return;
  uint32_t E = e->word;
  // A section runs when its own group or the enable group is restored: mask 0x100 sends only the
  // depth test, while 0x2000 runs every section.
  auto has = [&](uint32_t bit) { return (groups & (bit | 0x2000)) != 0; };
  auto bit = [&](uint32_t b) { return (E & b) ? 1u : 0u; };
  if (has(0x1000)) {
    if (auto* t = reinterpret_cast<TransformGroup*>(block(set, 0x1000))) glSelectMatrixStack(ctx, t->matrixMode);
    N_SetAttrWord(46, bit(EN_NORMALIZE));
    ctx->dirty |= 0x20;
  }
  if (has(0x40)) {
    N_SetAttrWord(79, bit(EN_LIGHTING));
    N_SetAttrWord(81, E & EN_LIGHTING ? 4 : 0);
    N_SetAttrWord(84, E & EN_LIGHTING ? 4 : 0);
    N_SetAttrWord(77, bit(EN_COLOR_MATERIAL));
    ctx->dirty |= 0x40;
  }
  if (has(0x4000)) {
    N_SetAttrWord(121, bit(EN_ALPHA_TEST));
    N_SetAttrWord(125, bit(EN_BLEND));
    N_SetAttrWord(127, bit(EN_DITHER));
    N_SetAttrWord(128, bit(EN_LOGIC_OP));
    ctx->dirty |= 0x1;
  }
  if (has(0x8)) {
    N_SetAttrWord(101, bit(EN_POLYGON_SMOOTH));
    N_SetAttrWord(49, bit(EN_CULL_FACE));
    if (auto* p = reinterpret_cast<PolygonGroup*>(block(set, 0x8))) {
      bool stipple = E & EN_POLYGON_STIPPLE;
      // The block stores fill as 2 whether or not stippling is on; the core takes stippled fill as
      // mode 3, so the two are combined only here.
      N_SetAttrWord(96, p->frontMode == 2 && stipple ? 3 : p->frontMode);
      N_SetAttrWord(97, p->backMode == 2 && stipple ? 3 : p->backMode);
    }
  }
  if (has(0x100)) {
    N_SetAttrWord(123, E & EN_DEPTH_TEST ? 2 : 1);
    ctx->dirty |= 0x1;
  }
  if (has(0x4)) {
    N_SetAttrWord(100, bit(EN_LINE_SMOOTH));
    auto* l = reinterpret_cast<LineGroup*>(block(set, 0x4));
    // With stippling off, or no line block to read, a repeat of 1 and an all-ones pattern draw a
    // solid line.
    bool on = (E & EN_LINE_STIPPLE) && l;
    N_SetAttrWord(93, on ? l->stippleRepeat : 1);
    N_SetAttrWord(92, on ? l->stipplePattern : 0xFFFFFFFFu);
  }
  if (has(0x80)) N_SetAttrWord(110, bit(EN_FOG));
  if (has(0x2)) N_SetAttrWord(99, bit(EN_POINT_SMOOTH));
  if (has(0x400)) {
    N_SetAttrWord(118, bit(EN_STENCIL_TEST));
    ctx->dirty |= 0x1;
  }
  if (has(0x40000)) {
    for (uint32_t i = 0; i < 4; ++i) N_SetAttrWord(38 + i, e->texgen[i] ? 1 : 0);
    // The core has one switch for both targets, so either the 1D or the 2D bit turns it on.
    N_SetAttrWord(152, E & (EN_TEXTURE_1D | EN_TEXTURE_2D) ? 1 : 0);
    if (rebindTexture) glTexUpdateBinding(ctx);
  }
  if (has(0x80000)) ctx->dirty |= 0x8;
}

void restoreGroup(ServerContext* ctx, uint32_t k, const uint32_t* b) {
  const GroupLayout& g = kGroups[k];
  // Every listed field is sent, whatever its origin, whereas readCore reads back only the Core
  // ones.
  for (uint8_t i = 0; i < g.count; ++i) attr(g.fields[i].id, b + g.fields[i].word);
  switch (g.bit) {
    case 0x8: {
      auto* p = reinterpret_cast<const PolygonGroup*>(b);
      // The block keeps the GL enum but the core takes a flag: GL_CW becomes 0, anything else 1.
      N_SetAttrWord(48, p->frontFace != GL_CW ? 1 : 0);
      break;
    }
    case 0x800: ctx->dirty |= 0x4; break;
    case 0x40000: {
      auto* t = reinterpret_cast<const TextureGroup*>(b);
      for (uint32_t c = 0; c < 4; ++c) sendTexGen(c, t->texgen[c]);
      break;
    }
    default: break;
  }
}

}  // namespace

// With a target, the values go to that context and its dirty bits are set, and ctx is made current
// again afterwards. Without one, ctx must already be current. Groups whose block is null are
// skipped.
int restoreGroups(ServerContext* ctx, AttribGroupSet* set, uint32_t mask, ServerContext* target) {
  ServerContext* t = target ? target : ctx;
  if (target) N_MakeCurrent(target->nctx);
  for (uint32_t k = 0; k < 20; ++k)
    if ((mask & (1u << k)) && set->groups[k]) restoreGroup(t, k, words(set, k));
  restoreEnables(t, set, mask, target == nullptr);
  if (target) N_MakeCurrent(ctx->nctx);
  return 0;
}

}  // namespace glstate

using namespace glstate;

// ---- Creation and release -------------------------------------------------------------

// Pops every saved set, freeing what each pop frees; the bottom set stays for the
// context's own release.
void glFreeAttribChain(ServerContext* ctx) {
  glFreeTexLevels(ctx);
  AttribGroupSet* set = ctx->attribs;
  if (!set) return;
  while (set->link) {
    AttribGroupSet* below = set->link;
    uint32_t pushed = below->pushedMask;
    // Frees what the push duplicated for the upper set. The enable block is added because a push
    // copies it even when its mask does not name it.
    freeBlocks(set, (pushed & set->heldMask) | 0x2000);
    std::memcpy(set, below, sizeof *set);  // the current record stays the context's
    GLfree(below);
    // set now holds the lower record's pointers, so this frees the blocks that existed only as
    // saved copies. Running it before the copy would miss them.
    freeBlocks(set, pushed & ~set->heldMask);
    set->pushedMask = 0;
  }
}

// What the request layer sends from the new groups once the core has its defaults.
int glInitAttribGroups(ServerContext* ctx) {
  // Needs the set, the core context and the enable block; 11 reports that one is absent. The core
  // context stays current on return.
  if (!ctx->attribs || !ctx->nctx || !block(ctx->attribs, 0x2000)) return 11;
  N_MakeCurrent(ctx->nctx);
  validateLights(ctx);
  validateClipPlanes(ctx);
  ctx->dirty |= 0x4;
  return 0;
}

// ---- PushAttrib and PopAttrib ------------------------------------------------------------

int glExecPushAttrib(ServerContext* ctx, const uint8_t* command, uint32_t) {
  flushFirst(ctx);
  const char* name = glRenderOpName(142);
  uint32_t mask;
  std::memcpy(&mask, command + 4, 4);
  // Bits above the groups are ignored: GL_ALL_ATTRIB_BITS is all ones in the system header.
  mask &= kAllGroups;
  AttribGroupSet* P = ctx->attribs;
  if (P->depth >= kMaxAttribDepth) return glSetError(ctx, name, GL_STACK_OVERFLOW), 10;
  auto* N = static_cast<AttribGroupSet*>(GLalloc(sizeof(AttribGroupSet)));
  if (!N) return glSetError(ctx, name, GL_OUT_OF_MEMORY), 11;
  *N = *P;
  // The new record shares its block pointers with P until the loop below replaces those of the
  // pushed held groups.
  N->pushedMask = 0;
  N->depth = P->depth + 1;
  N->link = P;
  // Made blocks, so that a failure gives back exactly these.
  uint32_t* madeForP[20] = {};
  bool failed = false;
  for (uint32_t k = 0; k < 20 && !failed; ++k) {
    uint32_t b = 1u << k;
    // The enable block is saved by every push, even with mask 0, because each group's switches
    // live in it. With 0x40 held and 0x1 not, mask 0x41 copies lighting and enables for N and
    // makes a current-values block for P alone.
    bool pushed = b == 0x2000 || (mask & b);
    if (!pushed) continue;
    if (P->heldMask & b) {
      uint32_t* copy = copyBlock(k, words(P, k));
      if (!copy) {
        failed = true;
        break;
      }
      N->groups[k] = copy;
    } else {
      madeForP[k] = allocBlock(k);
      if (!madeForP[k]) failed = true;
    }
  }
  if (failed) {
    for (uint32_t k = 0; k < 20; ++k) {
      // P is still unchanged here, so a pointer that differs from P's is a copy made by this push;
      // shared blocks are left alone.
      if (N->groups[k] != P->groups[k]) GLfree(N->groups[k]);
      GLfree(madeForP[k]);
    }
    GLfree(N);
    return glSetError(ctx, name, GL_OUT_OF_MEMORY), 11;
  }
  // Everything is there: the saves cannot fail.
  for (uint32_t k = 0; k < 20; ++k) {
    uint32_t b = 1u << k;
    if (!(b == 0x2000 || (mask & b))) continue;
    if (P->heldMask & b) {
      // P's block is the live one, so it is refreshed in place and then copied again, since N's
      // copy was taken before the core was read.
      saveGroup(ctx, k, words(P, k), nullptr);
      std::memcpy(N->groups[k], P->groups[k], size_t(kGroups[k].words) * 4);
    } else {
      P->groups[k] = madeForP[k];
      saveGroup(ctx, k, madeForP[k], nullptr);
    }
  }
  // The pop reads this mask to know which groups to restore and which blocks to free.
  P->pushedMask = mask;
  ctx->attribs = N;
  if (mask & 0x40) ctx->dirty |= 0x40;
  if (mask & 0x1000) ctx->dirty |= 0x20;
  return 0;
}

int glExecPopAttrib(ServerContext* ctx, const uint8_t*, uint32_t) {
  flushFirst(ctx);
  AttribGroupSet* P = ctx->attribs;
  AttribGroupSet* Q = P->link;
  if (P->depth == 0 || !Q) return glSetError(ctx, glRenderOpName(141), GL_STACK_UNDERFLOW), 10;
  uint32_t F = Q->pushedMask;
  auto* pe = reinterpret_cast<EnableGroup*>(block(P, 0x2000));
  auto* qe = reinterpret_cast<EnableGroup*>(block(Q, 0x2000));
  // The whole enable block was saved, but only the pushed groups may go back. Switches of groups
  // outside F are therefore carried from the live block into the saved one; when F has 0x2000 the
  // saved block is taken whole.
  if (!(F & 0x2000) && pe && qe) {
    uint32_t C = 0;
    auto* pw = reinterpret_cast<uint32_t*>(pe);
    auto* qw = reinterpret_cast<uint32_t*>(qe);
    for (const EnableCarry& c : kEnableCarry) {
      if (F & c.group) continue;
      C |= c.bits;
      std::memcpy(qw + c.firstWord, pw + c.firstWord, size_t(c.words) * 4);
    }
    // Carried bits come from the live word, the rest from the saved one: with C = 0x6, live 0xE
    // and saved 0x1 give 0x7.
    qe->word = (pe->word & C) | (qe->word & ~C);
  }
  // Read now because the block may be freed before the comparison below.
  uint32_t readBefore = P->groups[5] ? static_cast<PixelModeGroup*>(P->groups[5])->readBits : 0;
  // Evaluator map records belong to no group: the live ones stay.
  if ((F & 0x10000) && P->groups[16] && Q->groups[16] && P->groups[16] != Q->groups[16]) {
    auto* live = static_cast<EvalGroup*>(P->groups[16]);
    auto* saved = static_cast<EvalGroup*>(Q->groups[16]);
    std::memcpy(saved->map1, live->map1, sizeof live->map1);
    std::memcpy(saved->map2, live->map2, sizeof live->map2);
  }
  // Only held groups were duplicated by the push. The other pointers in P are shared with Q and
  // must survive.
  freeBlocks(P, (F & P->heldMask) | 0x2000);
  GLfree(P);
  ctx->attribs = Q;
  restoreGroups(ctx, Q, F, nullptr);
  if ((F & 0x20) && Q->groups[5] && static_cast<PixelModeGroup*>(Q->groups[5])->readBits != readBefore)
    ctx->dirty |= 0x1 | 0x8;
  // Saved-only blocks are needed until the restore has sent them; afterwards the core alone holds
  // those values.
  freeBlocks(Q, F & ~Q->heldMask);
  Q->pushedMask = 0;
  return 0;
}

// ---- Context copy -------------------------------------------------------------------------

int glCopyAttribState(ServerContext* source, ServerContext* destination, uint32_t mask) {
  // Returns 1 when the copy was done and 0 when a set is absent or memory ran out. Every block is
  // allocated before any state is touched, so a failure leaves both contexts as they were.
  mask &= kAllGroups;
  AttribGroupSet* src = source->attribs;
  AttribGroupSet* dst = destination->attribs;
  if (!src || !dst) return 0;
  uint32_t* made[20] = {};
  for (uint32_t k = 0; k < 20; ++k)
    if ((mask & (1u << k)) && !(made[k] = allocBlock(k))) {
      for (uint32_t* b : made) GLfree(b);
      return 0;
    }
  // The caller's current rendering context is current again at the end.
  NContext* callers = N_CurrentContext();
  // The core reads take no context argument, so the source has to be current while its groups are
  // saved.
  N_MakeCurrent(source->nctx);
  for (uint32_t k = 0; k < 20; ++k)
    if (made[k]) saveGroup(source, k, made[k], words(src, k));
  // The copies become the destination's blocks for one restore; held groups keep them.
  AttribGroupSet view = *dst;
  // Only this local record is redirected; the destination's own blocks stay untouched until the
  // restore has been sent.
  for (uint32_t k = 0; k < 20; ++k)
    if (made[k]) view.groups[k] = made[k];
  restoreGroups(source, &view, mask, destination);
  for (uint32_t k = 0; k < 20; ++k) {
    if (!made[k]) continue;
    if (dst->heldMask & (1u << k)) {
      // The destination keeps its own evaluator map records.
      if (k == 16) {
        auto* own = static_cast<EvalGroup*>(dst->groups[k]);
        auto* copy = reinterpret_cast<EvalGroup*>(made[k]);
        std::memcpy(copy->map1, own->map1, sizeof own->map1);
        std::memcpy(copy->map2, own->map2, sizeof own->map2);
      }
      // The values are copied into the existing block, so the destination's pointers stay valid. A
      // group that is not held lives on in the core only.
      std::memcpy(dst->groups[k], made[k], size_t(kGroups[k].words) * 4);
    }
    GLfree(made[k]);
  }
  N_MakeCurrent(callers);
  return 1;
}

void glValidateLightTransform(ServerContext* ctx) { validateLights(ctx); }
void glValidateClipTransform(ServerContext* ctx) { validateClipPlanes(ctx); }
