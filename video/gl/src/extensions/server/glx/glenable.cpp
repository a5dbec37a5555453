// Enable, Disable and the selection name-stack requests.
#include "glrequest.h"
#include "glenable.h"

#include <cstring>

#include "gltexture.h"

namespace glstate {

// Binary search over the half-open range lo..hi. It relies on kCapabilities being sorted by cap
// with no overlapping rows, so a new row must go in its sorted place. A hit anywhere inside a span
// returns that row: 0x0C62 ends on the row at 0x0C60 with span 4.
const Capability* findCapability(uint32_t cap) {
  size_t lo = 0, hi = sizeof kCapabilities / sizeof kCapabilities[0];
  while (lo < hi) {
    size_t mid = (lo + hi) / 2;
    const Capability& c = kCapabilities[mid];
    if (cap < c.cap) hi = mid;
    else if (cap >= c.cap + c.span) lo = mid + 1;
    else return &c;
  }
  return nullptr;
}

namespace {

// Returns true when the bit really changed, which lets callers skip core writes and dirty marks
// for a repeated Enable or Disable.
bool setBit(EnableGroup* e, uint32_t bit, uint32_t v) {
  bool was = (e->word & bit) != 0;
  if (was == (v != 0)) return false;
  e->word = v ? e->word | bit : e->word & ~bit;
  return true;
}

}  // namespace

uint32_t enableDisable(ServerContext* ctx, uint32_t cap, uint32_t v) {
  flushFirst(ctx);
  const Capability* c = findCapability(cap);
  EnableGroup* e = enables(ctx);
  // An unknown capability and a missing enable group give the same error, before any state is
  // written.
  if (!c || !e) return GL_INVALID_ENUM;
  // Offset within the row's span, used to index the per-item arrays: 0x4003 against the row at
  // 0x4000 gives 3.
  uint32_t i = cap - c->cap;
  switch (c->kind) {
    case CapKind::Attr: N_SetAttrWord(c->id, v); break;
    case CapKind::Lighting:
      N_SetAttrWord(81, 4 * v);
      N_SetAttrWord(84, 4 * v);
      N_SetAttrWord(79, v);
      break;
    case CapKind::LineStipple:
      if (setBit(e, c->bit, v)) {
        auto* l = live<LineGroup>(ctx, 0x4);
        // Disabling writes repeat 1 and an all-ones pattern to the core but leaves the line group
        // alone, so a later Enable can restore the application's stipple from it.
        N_SetAttrWord(93, v ? l->stippleRepeat : 1);
        N_SetAttrWord(92, v ? l->stipplePattern : 0xFFFFFFFFu);
      }
      break;
    case CapKind::PolygonStipple:
      if (setBit(e, c->bit, v)) {
        auto* p = live<PolygonGroup>(ctx, 0x8);
        // A face is rewritten only if its mode is 2; the core then gets 3 with stipple on and 2
        // with it off. Other modes are left as they are.
        if (p->frontMode == 2) N_SetAttrWord(96, v ? 3 : 2);
        if (p->backMode == 2) N_SetAttrWord(97, v ? 3 : 2);
      }
      break;
    case CapKind::DepthTest:
      // The dirty mark is needed when the test is switched on while none of the 0x900 buffers is
      // active.
      if (v && !(ctx->activeBuffers & 0x900)) ctx->dirty |= 0x1;
      setBit(e, c->bit, v);
      N_SetAttrWord(123, v ? 2 : 1);
      break;
    case CapKind::StencilTest:
      if (v && !(ctx->activeBuffers & 0x200)) ctx->dirty |= 0x1;
      setBit(e, c->bit, v);
      N_SetAttrWord(118, v);
      break;
    case CapKind::AlphaTest:
    case CapKind::Blend:
      setBit(e, c->bit, v);
      N_SetAttrWord(c->id, v);
      break;
    case CapKind::Scissor:
      // setBit must stay on the left of the &&: it stores the bit even when the scissor group is
      // unset and nothing is marked dirty.
      if (setBit(e, c->bit, v) && !live<ScissorGroup>(ctx, 0x80000)->unset) ctx->dirty |= 0x8;
      break;
    case CapKind::AutoNormal: setBit(e, c->bit, v); break;
    // Map enables are just stored here; gleval::effectiveSet reads them later and counts a map as
    // on when its word equals 1.
    case CapKind::Map1: e->map1[i] = v; break;
    case CapKind::Map2: e->map2[i] = v; break;
    case CapKind::Texture:
      if (setBit(e, c->bit, v)) {
        glTexUpdateBinding(ctx);
        // Computed from both bits, so disabling 2D while 1D is still on keeps the attribute at 1.
        N_SetAttrWord(152, e->word & (EN_TEXTURE_1D | EN_TEXTURE_2D) ? 1 : 0);
      }
      break;
    case CapKind::TexGen:
      e->texgen[i] = v;
      N_SetAttrWord(c->id + i, v);
      break;
    case CapKind::ClipPlane:
      if (e->clipPlanes[i] != v) {
        e->clipPlanes[i] = v;
        N_EnableClipPlanes(6, e->clipPlanes);
      }
      break;
    case CapKind::Light:
      if (e->lights[i] != v) {
        e->lights[i] = v;
        N_EnableLights(8, e->lights);
      }
      break;
  }
  return 0;
}

}  // namespace glstate

using namespace glstate;

namespace {

using glrequest::fail;
using glrequest::u32;

int enableRequest(ServerContext* ctx, const uint8_t* command, uint32_t v, uint16_t opcode) {
  uint32_t error = enableDisable(ctx, u32(command, 0), v);
  return error ? fail(ctx, opcode, error) : 0;
}

// Name-stack requests outside selection are ignored.
bool selecting(ServerContext* ctx) {
  flushFirst(ctx);
  return ctx->renderMode == GL_SELECT;
}

}  // namespace

int glExecEnable(ServerContext* ctx, const uint8_t* command, uint32_t) { return enableRequest(ctx, command, 1, 139); }
int glExecDisable(ServerContext* ctx, const uint8_t* command, uint32_t) { return enableRequest(ctx, command, 0, 138); }

int glExecInitNames(ServerContext* ctx, const uint8_t*, uint32_t) {
  if (selecting(ctx)) N_InitNames();
  return 0;
}

int glExecLoadName(ServerContext* ctx, const uint8_t* command, uint32_t) {
  if (!selecting(ctx)) return 0;
  return N_LoadName(u32(command, 0)) ? 0 : fail(ctx, 122, GL_INVALID_OPERATION);
}

int glExecPassThrough(ServerContext* ctx, const uint8_t* command, uint32_t) {
  flushFirst(ctx);
  if (ctx->renderMode != GL_FEEDBACK) return 0;
  float token;
  // The token sits behind the four header bytes, whose last two hold the opcode.
  std::memcpy(&token, command + 4, 4);
  N_PassThrough(token);
  return 0;
}

int glExecPopName(ServerContext* ctx, const uint8_t*, uint32_t) {
  if (!selecting(ctx)) return 0;
  return N_PopName() ? 0 : fail(ctx, 124, GL_STACK_UNDERFLOW);
}

int glExecPushName(ServerContext* ctx, const uint8_t* command, uint32_t) {
  if (!selecting(ctx)) return 0;
  return N_PushName(u32(command, 0)) ? 0 : fail(ctx, 125, GL_STACK_OVERFLOW);
}
