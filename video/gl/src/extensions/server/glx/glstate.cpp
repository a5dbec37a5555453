// Context state and GL defaults: the core's attribute block gets the GL initial value
// of every attribute the request layer owns; the server-only block holds the matrix
// stacks, pixel maps and evaluator control points the later state work reads.
#include <cstring>

#include "glserveronly.h"

namespace {

// Builds and tears down the state a rendering context starts with. glInitContextState sends the
// core its default attributes, then allocates the server-only block with its matrix stacks, pixel
// maps and control points, and last fills the held attribute groups, whose evaluator maps use
// those control points. Once the block is attached, a failed step goes through glFreeContextState,
// which takes down whatever exists so far. glValidationView reads the held groups and the
// projection stack back into one flat view. Float defaults travel as their bit patterns, so one
// table of 32-bit words can hold floats and integers.
constexpr uint32_t F(float f) { return __builtin_bit_cast(uint32_t, f); }
constexpr uint32_t kOne = F(1.0f);

// Floats must be entered through F or kOne, because the words are sent untyped: a plain 1 is
// integer one, while kOne is 0x3F800000. Words left out of a row are zero.
struct DefaultRow {
  uint16_t id;
  uint16_t words;
  uint32_t value[4];  // 4 words at most; longer attributes are filled apart
};

// The fixed defaults, in the order they are sent.
constexpr DefaultRow kDefaults[] = {
    {76, 1, {1}},
    {152, 1, {0}},
    {38, 1, {0}}, {39, 1, {0}}, {40, 1, {0}}, {41, 1, {0}},
    {46, 1, {0}},
    {48, 1, {2}},
    {49, 1, {0}}, {50, 1, {1}},
    {52, 2, {F(0.0f), kOne}},
    {53, 4, {kOne, kOne, kOne, kOne}}, {54, 1, {kOne}},
    {56, 3, {0, 0, kOne}},
    {55, 4, {0, 0, kOne, 0}},
    {57, 4, {0, 0, 0, kOne}},
    {47, 1, {0}},
    {59, 4, {0, 0, 0, kOne}}, {68, 4, {0, 0, 0, kOne}},
    {60, 4, {F(0.2f), F(0.2f), F(0.2f), kOne}}, {69, 4, {F(0.2f), F(0.2f), F(0.2f), kOne}},
    {61, 4, {F(0.8f), F(0.8f), F(0.8f), kOne}}, {70, 4, {F(0.8f), F(0.8f), F(0.8f), kOne}},
    {62, 4, {0, 0, 0, kOne}}, {71, 4, {0, 0, 0, kOne}},
    {63, 1, {0}}, {72, 1, {0}},
    {77, 1, {0}}, {78, 1, {0x66}},
    {79, 1, {0}},
    {80, 1, {2}},
    {83, 1, {2}}, {86, 1, {2}}, {94, 1, {2}},
    {96, 1, {2}}, {97, 1, {2}},
    {87, 4, {F(0.2f), F(0.2f), F(0.2f), kOne}},
    {90, 1, {kOne}}, {91, 1, {kOne}},
    {92, 1, {0xFFFFFFFFu}}, {93, 1, {1}},
    {58, 1, {1}},
    {99, 1, {0}}, {100, 1, {0}}, {101, 1, {0}},
    {102, 4, {0, kOne, 0, kOne}}, {104, 4, {kOne, kOne, kOne, kOne}}, {105, 1, {kOne}},
    {107, 1, {1}}, {108, 1, {0}},
    {110, 1, {0}}, {111, 1, {0}}, {112, 1, {kOne}}, {113, 1, {F(0.0f)}}, {114, 1, {kOne}},
    {115, 4, {0, 0, 0, 0}}, {116, 1, {0}}, {117, 1, {0}},
    {118, 1, {0}},
    {120, 3, {0, 0, 0}},
    {121, 1, {0}}, {122, 2, {7, 0}},
    {123, 1, {1}}, {124, 1, {1}},
    {125, 1, {0}}, {126, 2, {1, 0}},
    {130, 1, {0}},
    {127, 1, {1}},
    {128, 1, {0}}, {129, 1, {3}},
    {169, 4, {0, 0, 0, 0}}, {170, 1, {0}}, {171, 1, {kOne}}, {172, 1, {0}}, {173, 4, {0, 0, 0, 0}},
};

// The guard is needed because shifting a 32-bit value by 32 is undefined. mask(8) gives 0xFF,
// mask(0) gives 0 and mask(32) gives all ones.
uint32_t mask(uint32_t bits) { return bits >= 32 ? 0xFFFFFFFFu : (1u << bits) - 1; }

}  // namespace

// Makes nctx current before anything else, since the N_SetAttr calls name no context. Fixed rows
// go first, then the values too long for a row, then those that depend on the visual and its pixel
// format record.
void glSetDefaultAttributes(ServerContext* ctx) {
  N_MakeCurrent(ctx->nctx);
  const VisualConfig* v = ctx->visual;
  const PixelFormatRecord* r = v->record;
  for (const DefaultRow& row : kDefaults) N_SetAttr(row.id, row.value);
  // Five words don't fit a DefaultRow. After the leading 1 come the plane coefficients: (1,0,0,0)
  // for S, (0,1,0,0) for T and zeros for R and Q, the same planes makeHeldGroups stores.
  const uint32_t texgenS[5] = {1, kOne, 0, 0, 0}, texgenT[5] = {1, 0, kOne, 0, 0}, texgenRQ[5] = {1, 0, 0, 0, 0};
  N_SetAttr(42, texgenS);
  N_SetAttr(43, texgenT);
  N_SetAttr(44, texgenRQ);
  N_SetAttr(45, texgenRQ);
  uint32_t stipple[32];
  for (uint32_t& w : stipple) w = 0xFFFFFFFFu;
  N_SetAttr(95, stipple);
  N_SetAttrWord(88, v->rgba ? 0 : 1);
  const uint32_t format332[11] = {1, 7, 7, 3, 32, 4, 1, 0, 0, 0, 0};
  N_SetAttr(109, format332);
  // The stencil value mask covers every stencil plane.
  const uint32_t stencilFunc[3] = {7, 0, mask(v->stencilBits)};
  N_SetAttr(119, stencilFunc);
  // The same choice makeHeldGroups makes for drawBits and readBits, so the core and the held
  // groups start on the same buffer.
  uint32_t buffer = v->doubleBuffered ? 0x4 : 0x1;
  N_SetAttrWord(168, buffer);
  N_SetAttrWord(167, buffer);
  N_SetAttrWord(132, r->redMask | r->greenMask | r->blueMask);
  N_SetAttrWord(133, mask(v->alphaBits));
  // Index formats whose record has no red mask write every colour bit.
  uint32_t index = mask(v->colorBits) << (v->colorBits == 4 ? 4 : 0);
  // A 4-bit visual with a red mask gives 0xF << 4 = 0xF0, which is then cut down to redMask; with
  // no red mask it gives plain 0xF.
  N_SetAttrWord(166, r->redMask ? index & r->redMask : mask(v->colorBits));
  N_SetAttrWord(134, mask(v->depthBits));
  N_SetAttrWord(135, mask(v->stencilBits));
}

static const float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// Each stack is one block of 32 matrices of 16 floats, 2048 bytes, with matrix i at 16 * i. On
// failure it returns 11 and leaves the stacks already made in place for the caller to free, so the
// caller must pass a cleared MatrixState.
int glInitMatrixStacks(MatrixState* m) {
  for (int s = 0; s < 3; ++s) {
    m->stacks[s] = static_cast<float*>(GLalloc(32 * 16 * int64_t(sizeof(float))));
    if (!m->stacks[s]) return 11;
    for (int i = 0; i < 32; ++i) std::memcpy(m->stacks[s] + 16 * i, kIdentity, sizeof kIdentity);
    m->depth[s] = 0;
  }
  m->mode = 0x1700;
  return 0;
}

// Bit k of the mask selects slot k, and a freed slot is set to null so the pointer can't be used
// again. pushedMask is cleared whole, even when the mask names only some groups.
int glFreeAttribGroups(AttribGroupSet* set, uint32_t mask) {
  for (uint32_t k = 0; k < kAttribGroups; ++k) {
    if (!(mask & (1u << k))) continue;
    GLfree(set->groups[k]);
    set->groups[k] = nullptr;
  }
  set->pushedMask = 0;
  return 0;
}

namespace {

// Turns a one-bit group mask into its slot, so 0x40 reads groups[6]. The bit must not be 0, for
// which the count of trailing zeros is undefined, and T must be the type that belongs to the slot,
// as the cast checks nothing.
template <class T>
T* group(AttribGroupSet* set, uint32_t bit) {
  return static_cast<T*>(set->groups[__builtin_ctz(bit)]);
}

// The held groups' blocks with their initial contents.
bool makeHeldGroups(ServerContext* ctx) {
  // All held blocks are allocated and zeroed before the first is filled, so fields not set below
  // start at zero. On failure the blocks already made stay in their slots, where
  // glFreeContextState finds them.
  AttribGroupSet* set = ctx->attribs;
  for (uint32_t k = 0; k < kAttribGroups; ++k) {
    if (!(kHeldGroups & (1u << k))) continue;
    set->groups[k] = GLalloc(kGroupBytes[k]);
    if (!set->groups[k]) return false;
    std::memset(set->groups[k], 0, kGroupBytes[k]);
  }
  const VisualConfig* v = ctx->visual;
  // Two forms of one choice: the mask bit is 1 << (buffer - 0x400), so 0x402 goes with 0x4 and
  // 0x400 with 0x1.
  uint32_t bits = v->doubleBuffered ? 0x4 : 0x1, buffer = v->doubleBuffered ? 0x402 : 0x400;
  auto* line = group<LineGroup>(set, 0x4);
  line->width = 1.0f;
  line->stipplePattern = 0xFFFFFFFFu;
  line->stippleRepeat = 1;
  auto* polygon = group<PolygonGroup>(set, 0x8);
  polygon->frontMode = polygon->backMode = 2;
  polygon->cullMode = 1;
  polygon->frontFace = 0x901;
  auto* pixel = group<PixelModeGroup>(set, 0x20);
  pixel->readBits = bits;
  pixel->readBuffer = buffer;
  auto* lighting = group<LightingGroup>(set, 0x40);
  // Light 0 starts with white and the other seven with black, as GL defines.
  for (int i = 0; i < 8; ++i) {
    LightRecord& l = lighting->lights[i];
    float lit = i == 0 ? 1.0f : 0.0f;
    l = LightRecord{5, {0, 0, 0, 1}, {lit, lit, lit, 1}, {0, 0, -1}, {0, 0, 1, 0}, 0, 180, {1, 0, 0},
                    {lit, lit, lit, 1}};
  }
  auto* viewport = group<ViewportGroup>(set, 0x800);
  viewport->depthRange[1] = 1.0f;
  viewport->unset = 1;
  group<TransformGroup>(set, 0x1000)->matrixMode = 0x1700;
  auto* colour = group<ColorBufferGroup>(set, 0x4000);
  colour->drawBits = bits;
  colour->drawBuffer = buffer;
  for (uint8_t& f : colour->writeMaskFlags) f = 1;
  for (uint32_t& h : group<HintGroup>(set, 0x8000)->modes) h = 0x1100;
  auto* eval = group<EvalGroup>(set, 0x10000);
  // The order must match kPoints in glInitContextState. 1-D maps take control points 0 to 8 and
  // 2-D maps 9 to 17, so those arrays have to exist before this runs.
  const uint32_t components[9] = {4, 1, 3, 1, 2, 3, 4, 3, 4};
  for (int i = 0; i < 9; ++i) {
    eval->map1[i] = EvalMap{components[i], {1, 0}, {0, 1, 0, 0}, ctx->serverOnly->controlPoints[i]};
    eval->map2[i] = EvalMap{components[i], {1, 1}, {0, 1, 0, 1}, ctx->serverOnly->controlPoints[9 + i]};
  }
  const float grid1[3] = {0, 1, 1}, grid2[6] = {0, 1, 1, 0, 1, 1};
  std::memcpy(eval->grid1, grid1, sizeof grid1);
  std::memcpy(eval->grid2, grid2, sizeof grid2);
  auto* texture = group<TextureGroup>(set, 0x40000);
  for (int i = 0; i < 4; ++i) texture->texgen[i].mode = 0x2400;
  texture->texgen[0].objectPlane[0] = texture->texgen[0].eyePlane[0] = 1.0f;
  texture->texgen[1].objectPlane[1] = texture->texgen[1].eyePlane[1] = 1.0f;
  group<ScissorGroup>(set, 0x80000)->unset = 1;
  // Set last, because glValidationView takes a full heldMask as the sign that the groups can be
  // read.
  set->heldMask = kHeldGroups;
  return true;
}

}  // namespace

ValidationView glValidationView(const ServerContext* ctx) {
  // Static because the view keeps a pointer to it after the call returns.
  static const float kIdentityTop[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  ValidationView v{};
  v.projection = kIdentityTop;
  v.viewportUnset = v.scissorUnset = 1;
  v.drawBits = v.readBits = ctx->visual && ctx->visual->doubleBuffered ? 0x4 : 0x1;
  AttribGroupSet* set = ctx->attribs;
  // Until the groups are complete, the caller gets the fallback view: identity projection,
  // viewport and scissor unset, tests off.
  if (!set || set->heldMask != kHeldGroups) return v;
  uint32_t enables = group<EnableGroup>(set, 0x2000)->word;
  v.depthTest = enables & kEnableDepthTest ? 1 : 0;
  v.stencilTest = enables & kEnableStencilTest ? 1 : 0;
  v.scissorTest = enables & kEnableScissorTest ? 1 : 0;
  v.drawBits = group<ColorBufferGroup>(set, 0x4000)->drawBits;
  v.readBits = group<PixelModeGroup>(set, 0x20)->readBits;
  const auto* vp = group<ViewportGroup>(set, 0x800);
  v.viewportUnset = vp->unset;
  v.viewport[0] = vp->x, v.viewport[1] = vp->y, v.viewport[2] = vp->width, v.viewport[3] = vp->height;
  const auto* sc = group<ScissorGroup>(set, 0x80000);
  v.scissorUnset = sc->unset;
  v.scissor[0] = sc->x, v.scissor[1] = sc->y, v.scissor[2] = sc->width, v.scissor[3] = sc->height;
  const MatrixState* m = ctx->serverOnly ? ctx->serverOnly->matrices : nullptr;
  // Points at the current top inside the live stack, not at a copy: depth 2 gives stacks[1] + 32.
  // Later matrix changes show through it, and it dies with the stack.
  if (m && m->stacks[1]) v.projection = m->stacks[1] + 16 * m->depth[1];
  return v;
}

// Also serves as the cleanup for a half-built context, which works because glInitContextState
// clears the block and MatrixState before filling them. Inner arrays are freed before the
// structures that hold their pointers.
void glFreeContextState(ServerContext* ctx) {
  if (ctx->attribs) glFreeAttribGroups(ctx->attribs, 0xFFFFFF);
  if (!ctx->serverOnly) return;
  ServerOnlyBlock* b = ctx->serverOnly;
  if (b->matrices)
    for (float* s : b->matrices->stacks) GLfree(s);
  GLfree(b->matrices);
  for (float* p : b->controlPoints) GLfree(p);
  for (float* p : b->evaluated) GLfree(p);
  for (PixelMapRecord& m : b->pixelMaps) GLfree(m.values);
  GLfree(b->clipArray);
  GLfree(b);
  // Both pointers to the block are cleared, so neither is left dangling and a second call returns
  // early.
  ctx->serverOnly = nullptr;
  if (ctx->attribs) ctx->attribs->serverOnly = nullptr;
}

// Needs attribs and nctx in place already. Returns 0 on success and 11 on failure.
int glInitContextState(ServerContext* ctx) {
  if (!ctx->attribs || !ctx->nctx) return 11;
  glSetDefaultAttributes(ctx);
  auto* b = static_cast<ServerOnlyBlock*>(GLalloc(sizeof(ServerOnlyBlock)));
  if (!b) return 11;
  *b = ServerOnlyBlock{};
  // Attached before it is filled, so that glFreeContextState can reach it if a later step fails.
  ctx->serverOnly = b;
  ctx->attribs->serverOnly = b;
  b->matrices = static_cast<MatrixState*>(GLalloc(sizeof(MatrixState)));
  if (!b->matrices) return glFreeContextState(ctx), 11;
  *b->matrices = MatrixState{};
  if (glInitMatrixStacks(b->matrices) != 0) return glFreeContextState(ctx), 11;
  NPixelMapArg maps[10];
  for (uint32_t i = 0; i < 10; ++i) {
    b->pixelMaps[i] = {i, 1, static_cast<uint32_t*>(GLalloc(4))};
    if (!b->pixelMaps[i].values) return glFreeContextState(ctx), 11;
    b->pixelMaps[i].values[0] = 0;
    maps[i] = {i, 1, b->pixelMaps[i].values};
  }
  N_SetPixelMaps(10, maps);
  // Evaluator control points: colour, index, normal, texture 1-4, vertex 3 and 4, in
  // 1-D and 2-D.
  static const float kPoints[9][4] = {{1, 1, 1, 1}, {1, 0, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 0}, {0, 0, 0, 0},
                                      {0, 0, 0, 0}, {0, 0, 0, 1}, {0, 0, 0, 0}, {0, 0, 0, 1}};
  // Both dimensions share the nine starting points: i = 2 and i = 11 both copy kPoints[2], the
  // normal (0,0,1).
  for (int i = 0; i < 18; ++i) {
    b->controlPoints[i] = static_cast<float*>(GLalloc(16));
    // Every allocation failure frees what was made.
    if (!b->controlPoints[i]) return glFreeContextState(ctx), 11;
    std::memcpy(b->controlPoints[i], kPoints[i % 9], 16);
  }
  for (PixelStoreRecord& store : b->pixelStore) store.alignment = 4;
  // Comes after the control points because the evaluator maps take their addresses.
  if (!makeHeldGroups(ctx)) return glFreeContextState(ctx), 11;
  return 0;
}
