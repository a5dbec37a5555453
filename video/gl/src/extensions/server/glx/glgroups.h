// The attribute groups' layouts as lists of {core attribute, block word} in restore
// order, the enable word, and the operations on the groups.
#pragma once
#include <cstddef>
#include <cstdint>

#include "glserveronly.h"

namespace glstate {

// Enable-word bits.
enum : uint32_t {
  // Each flag is a single bit, so the share of one attribute group can be written as an OR of
  // flags, as the rows of kEnableCarry do. A new flag also needs a place in one of those rows, or
  // a pop has no rule for carrying it over.
  EN_NORMALIZE = 0x1, EN_LIGHTING = 0x2, EN_COLOR_MATERIAL = 0x4, EN_AUTO_NORMAL = 0x8, EN_TEXTURE_1D = 0x10,
  EN_TEXTURE_2D = 0x20, EN_ALPHA_TEST = 0x40, EN_BLEND = 0x80, EN_DITHER = 0x100, EN_LOGIC_OP = 0x200,
  EN_POLYGON_SMOOTH = 0x400, EN_POLYGON_STIPPLE = 0x800, EN_CULL_FACE = 0x1000, EN_DEPTH_TEST = 0x2000,
  EN_LINE_SMOOTH = 0x4000, EN_LINE_STIPPLE = 0x8000, EN_FOG = 0x10000, EN_POINT_SMOOTH = 0x20000,
  EN_SCISSOR_TEST = 0x40000, EN_STENCIL_TEST = 0x80000,
};

// ---- Layouts ------------------------------------------------------------------------
// Source of a field: read from the core at save and sent on restore, or the request
// layer's own word that restore sends (the core keeps a derived form).
enum class From : uint8_t { Core, Block };
// Offsets and lengths count 32-bit words from the start of the group's block, not bytes: a
// four-float member at byte offset 16 has word 4 and words 4. Several fields may name the same
// word, as the lighting list does.
struct GroupField {
  uint16_t id;      // core attribute
  uint16_t word;    // first block word
  uint16_t words;
  From from;
};
// fields points at one of the static lists above the table and is not owned. A group with nothing
// to exchange with the core has a null list and a count of 0, so code that walks the list must go
// by count.
struct GroupLayout {
  uint32_t bit;
  uint16_t words;       // block size
  bool held;            // the block is live state of the context
  const GroupField* fields;
  uint8_t count;
};

// The divisions by 4 drop any remainder, so a member has to start on a 4-byte boundary and fill
// whole words; a one-byte member would come out with a length of 0 words. The last argument is the
// bare enumerator name, pasted after From::.
#define GLS_F(T, member, id, from) {id, uint16_t(offsetof(T, member) / 4), uint16_t(sizeof(T::member) / 4), From::from}
// Picks one word of a member whose words have separate core attributes. The index counts words, so
// it equals the array index only while the elements are 4 bytes wide.
#define GLS_W(T, member, i, id) {id, uint16_t(offsetof(T, member) / 4 + (i)), 1, From::Core}

// List order is restore order and follows neither the ids nor any sorting: the raster attributes
// 102 to 108 go ahead of the current colour 53, and texture coordinate 57 ahead of normal 56.
// Don't sort the list when adding a field.
inline constexpr GroupField kCurrentFields[] = {
    GLS_F(CurrentGroup, rasterPos, 102, Core),    GLS_F(CurrentGroup, rasterColor, 104, Core),
    GLS_F(CurrentGroup, rasterIndex, 105, Core),  GLS_F(CurrentGroup, rasterTexCoord, 106, Core),
    GLS_F(CurrentGroup, rasterValid, 107, Core),  GLS_F(CurrentGroup, rasterDistance, 108, Core),
    GLS_F(CurrentGroup, color, 53, Core),         GLS_F(CurrentGroup, index, 54, Core),
    GLS_F(CurrentGroup, texCoord, 57, Core),      GLS_F(CurrentGroup, normal, 56, Core),
    GLS_F(CurrentGroup, edgeFlag, 58, Core),
};
inline constexpr GroupField kPointFields[] = {GLS_F(PointGroup, size, 90, Core)};
// The width can be read back from the core, but the stipple pattern and repeat exist in usable
// form only in the block. That requires the line group to be marked held in kGroups.
inline constexpr GroupField kLineFields[] = {GLS_F(LineGroup, width, 91, Core), GLS_F(LineGroup, stipplePattern, 92, Block),
                                             GLS_F(LineGroup, stippleRepeat, 93, Block)};
inline constexpr GroupField kPolygonFields[] = {GLS_F(PolygonGroup, cullMode, 50, Core)};
inline constexpr GroupField kStippleFields[] = {GLS_F(StippleGroup, rows, 95, Core)};
// Word i of transfer pairs with attribute 136 + i, so word 5 is attribute 141 and word 15 is 151.
// The read buffer bits follow under an id outside that run.
inline constexpr GroupField kPixelModeFields[] = {
    GLS_W(PixelModeGroup, transfer, 0, 136),  GLS_W(PixelModeGroup, transfer, 1, 137),
    GLS_W(PixelModeGroup, transfer, 2, 138),  GLS_W(PixelModeGroup, transfer, 3, 139),
    GLS_W(PixelModeGroup, transfer, 4, 140),  GLS_W(PixelModeGroup, transfer, 5, 141),
    GLS_W(PixelModeGroup, transfer, 6, 142),  GLS_W(PixelModeGroup, transfer, 7, 143),
    GLS_W(PixelModeGroup, transfer, 8, 144),  GLS_W(PixelModeGroup, transfer, 9, 145),
    GLS_W(PixelModeGroup, transfer, 10, 146), GLS_W(PixelModeGroup, transfer, 11, 147),
    GLS_W(PixelModeGroup, transfer, 12, 148), GLS_W(PixelModeGroup, transfer, 13, 149),
    GLS_W(PixelModeGroup, transfer, 14, 150), GLS_W(PixelModeGroup, transfer, 15, 151),
    GLS_F(PixelModeGroup, readBits, 167, Core),
};
// The one shadeModel word feeds three attributes: 83 is read from the core into it at save, while
// 86 and 94 are only sent from it. Front material ids start at 59 and back ids at 68, with the
// same spacing, so a back id is its front id plus 9; materialRequest relies on this. The light
// records have no row here, because lightRequest keeps them in the live block.
inline constexpr GroupField kLightingFields[] = {
    GLS_F(LightingGroup, colorMaterialMask, 78, Core),
    GLS_F(LightingGroup, shadeModel, 83, Core),
    {86, uint16_t(offsetof(LightingGroup, shadeModel) / 4), 1, From::Block},
    {94, uint16_t(offsetof(LightingGroup, shadeModel) / 4), 1, From::Block},
    GLS_F(LightingGroup, lightModelAmbient, 87, Core),
    GLS_F(LightingGroup, localViewer, 80, Core),
    GLS_F(LightingGroup, twoSided, 47, Core),
    GLS_F(LightingGroup, frontAmbient, 60, Core),
    GLS_F(LightingGroup, frontDiffuse, 61, Core),
    GLS_F(LightingGroup, frontSpecular, 62, Core),
    GLS_F(LightingGroup, frontEmission, 59, Core),
    GLS_F(LightingGroup, frontShininess, 63, Core),
    GLS_W(LightingGroup, frontIndexes, 0, 64), GLS_W(LightingGroup, frontIndexes, 1, 65),
    GLS_W(LightingGroup, frontIndexes, 2, 66),
    GLS_F(LightingGroup, backAmbient, 69, Core),
    GLS_F(LightingGroup, backDiffuse, 70, Core),
    GLS_F(LightingGroup, backSpecular, 71, Core),
    GLS_F(LightingGroup, backEmission, 68, Core),
    GLS_F(LightingGroup, backShininess, 72, Core),
    GLS_W(LightingGroup, backIndexes, 0, 73), GLS_W(LightingGroup, backIndexes, 1, 74),
    GLS_W(LightingGroup, backIndexes, 2, 75),
};
inline constexpr GroupField kFogFields[] = {
    GLS_F(FogGroup, mode, 111, Core), GLS_F(FogGroup, density, 112, Core), GLS_F(FogGroup, start, 113, Core),
    GLS_F(FogGroup, end, 114, Core),  GLS_F(FogGroup, index, 116, Core),   GLS_F(FogGroup, color, 115, Core),
};
inline constexpr GroupField kDepthFields[] = {GLS_F(DepthGroup, func, 124, Core), GLS_F(DepthGroup, clear, 171, Core),
                                              GLS_F(DepthGroup, writeMask, 134, Core)};
inline constexpr GroupField kAccumFields[] = {GLS_F(AccumGroup, clear, 173, Core)};
inline constexpr GroupField kStencilFields[] = {GLS_F(StencilGroup, func, 119, Core), GLS_F(StencilGroup, ops, 120, Core),
                                                GLS_F(StencilGroup, clear, 172, Core),
                                                GLS_F(StencilGroup, writeMask, 135, Core)};
inline constexpr GroupField kViewportFields[] = {GLS_F(ViewportGroup, depthRange, 52, Core)};
inline constexpr GroupField kColorBufferFields[] = {
    GLS_F(ColorBufferGroup, alphaFunc, 122, Core),  GLS_F(ColorBufferGroup, blendFactors, 126, Core),
    GLS_F(ColorBufferGroup, logicOpEnable, 128, Core), GLS_F(ColorBufferGroup, logicOp, 129, Core),
    GLS_F(ColorBufferGroup, clearColor, 169, Core), GLS_F(ColorBufferGroup, clearIndex, 170, Core),
    GLS_F(ColorBufferGroup, colorWriteMask, 132, Core),  GLS_F(ColorBufferGroup, alphaWriteMask, 133, Core),
    GLS_F(ColorBufferGroup, indexWriteMask, 166, Core),  GLS_F(ColorBufferGroup, drawBits, 168, Core),
};
// The filter words interleave 1D and 2D, giving the id order 156, 158, 157, 159. envColor holds
// two four-word colours under ids 164 and 165, the second starting 4 words in, to go with the two
// words of envMode.
inline constexpr GroupField kTextureFields[] = {
    GLS_F(TextureGroup, wrap1D, 153, Core),          GLS_W(TextureGroup, wrap2D, 0, 154),
    GLS_W(TextureGroup, wrap2D, 1, 155),             GLS_W(TextureGroup, filters1D, 0, 156),
    GLS_W(TextureGroup, filters2D, 0, 158),           GLS_W(TextureGroup, filters1D, 1, 157),
    GLS_W(TextureGroup, filters2D, 1, 159),           GLS_F(TextureGroup, border1D, 160, Core),
    GLS_F(TextureGroup, border2D, 161, Core),        GLS_W(TextureGroup, envMode, 0, 162),
    GLS_W(TextureGroup, envMode, 1, 163),
    {164, uint16_t(offsetof(TextureGroup, envColor) / 4), 4, From::Core},
    {165, uint16_t(offsetof(TextureGroup, envColor) / 4 + 4), 4, From::Core},
};
#undef GLS_F
#undef GLS_W

// The field count is deduced from the array, so adding a row to a list needs no second edit. It is
// stored in 8 bits, which caps a list at 255 fields.
template <class T, size_t N>
constexpr GroupLayout layout(uint32_t bit, bool held, const GroupField (&f)[N]) {
  return {bit, uint16_t(sizeof(T) / 4), held, f, uint8_t(N)};
}
// For groups without core attributes. Each group built this way is marked held in kGroups, since
// its block is the only place its values can be saved from.
template <class T>
constexpr GroupLayout layout(uint32_t bit, bool held) {
  return {bit, uint16_t(sizeof(T) / 4), held, nullptr, 0};
}

// In GL attribute-bit order: entry k for bit 1 << k.
inline constexpr GroupLayout kGroups[20] = {
    layout<CurrentGroup>(0x1, false, kCurrentFields),
    layout<PointGroup>(0x2, false, kPointFields),
    layout<LineGroup>(0x4, true, kLineFields),
    layout<PolygonGroup>(0x8, true, kPolygonFields),
    layout<StippleGroup>(0x10, false, kStippleFields),
    layout<PixelModeGroup>(0x20, true, kPixelModeFields),
    layout<LightingGroup>(0x40, true, kLightingFields),
    layout<FogGroup>(0x80, false, kFogFields),
    layout<DepthGroup>(0x100, false, kDepthFields),
    layout<AccumGroup>(0x200, false, kAccumFields),
    layout<StencilGroup>(0x400, false, kStencilFields),
    layout<ViewportGroup>(0x800, true, kViewportFields),
    layout<TransformGroup>(0x1000, true),
    layout<EnableGroup>(0x2000, true),
    layout<ColorBufferGroup>(0x4000, true, kColorBufferFields),
    layout<HintGroup>(0x8000, true),
    layout<EvalGroup>(0x10000, true),
    layout<ListGroup>(0x20000, true),
    layout<TextureGroup>(0x40000, true, kTextureFields),
    layout<ScissorGroup>(0x80000, true),
};
// Runs at compile time over kGroups. The line and polygon bits give 0xC, pixel mode and lighting
// add 0x60, viewport adds 0x800, and the eight groups from 0x1000 to 0x80000 add 0xFF000, which
// makes 0xFF86C.
constexpr uint32_t heldMask() {
  uint32_t m = 0;
  for (const GroupLayout& g : kGroups) m |= g.held ? g.bit : 0;
  return m;
}
inline constexpr uint32_t kHeldMask = heldMask();
// Changing a held flag in kGroups stops the build here until the expected mask is changed too, so
// a group can't gain or lose its live block unnoticed.
static_assert(kHeldMask == 0xFF86C);
// One bit for each of the 20 entries of kGroups, that is (1 << 20) - 1. A further group would need
// both the array size and this mask extended.
constexpr uint32_t kAllGroups = 0xFFFFF;
// 16 is also the smallest attribute stack depth that GL permits an implementation to offer.
constexpr int32_t kMaxAttribDepth = 16;

// Enables that a pop carries over from the live state when their group was not pushed:
// the enable-word bits and the enable-block words (first word, count) of each group.
struct EnableCarry {
  // The group's GL attribute bit, as in kGroups, not its index there.
  uint32_t group;
  uint32_t bits;
  // Word offset and length inside EnableGroup. A length of 0 means that the group's enables are
  // held entirely in the bits.
  uint16_t firstWord, words;
};
// Each enable flag appears in exactly one row, so a carry-over never handles a flag twice. If a
// push saved 0x2000 but not 0x100, for example, the depth test flag keeps its live value at the
// pop. The polygon stipple flag goes with the polygon group 0x8, not with the stipple group 0x10,
// which holds the pattern. Groups without enables, such as 0x20 and 0x200, have no row.
inline constexpr EnableCarry kEnableCarry[] = {
    {0x1000, EN_NORMALIZE, offsetof(EnableGroup, clipPlanes) / 4, 6},
    {0x40, EN_LIGHTING | EN_COLOR_MATERIAL, offsetof(EnableGroup, lights) / 4, 8},
    {0x4000, EN_ALPHA_TEST | EN_BLEND | EN_DITHER | EN_LOGIC_OP, 0, 0},
    {0x8, EN_POLYGON_SMOOTH | EN_POLYGON_STIPPLE | EN_CULL_FACE, 0, 0},
    {0x100, EN_DEPTH_TEST, 0, 0},
    {0x4, EN_LINE_SMOOTH | EN_LINE_STIPPLE, 0, 0},
    {0x80, EN_FOG, 0, 0},
    {0x2, EN_POINT_SMOOTH, 0, 0},
    {0x400, EN_STENCIL_TEST, 0, 0},
    {0x40000, EN_TEXTURE_1D | EN_TEXTURE_2D, offsetof(EnableGroup, texgen) / 4, 4},
    {0x10000, EN_AUTO_NORMAL, offsetof(EnableGroup, map1) / 4, 18},
    {0x80000, EN_SCISSOR_TEST, 0, 0},
};

}  // namespace glstate

namespace glstate {

// The live block of a held group, or a set's block.
uint32_t* block(AttribGroupSet* set, uint32_t bit);
inline EnableGroup* enables(ServerContext* ctx) { return reinterpret_cast<EnableGroup*>(block(ctx->attribs, 0x2000)); }
// The cast is unchecked: T must be the type that kGroups pairs with this bit, and the bit must lie
// in kHeldMask, because other groups have no live block.
template <class T>
T* live(ServerContext* ctx, uint32_t bit) {
  return reinterpret_cast<T*>(block(ctx->attribs, bit));
}

// Operations.
void saveGroup(ServerContext* ctx, uint32_t k, uint32_t* dst, const uint32_t* liveBlock);
int restoreGroups(ServerContext* ctx, AttribGroupSet* set, uint32_t mask, ServerContext* target);
void validateLights(ServerContext* ctx);
void validateClipPlanes(ServerContext* ctx);
void sendTexGen(uint32_t coord, const TexGenRecord& r);
// The request handlers for lights, light model, materials and colour material call this before
// they read their arguments or change state, and they ignore its result.
int flushFirst(ServerContext* ctx);
// Waits for the completion ticket of a core read.
void waitTicket(int ticket);

}  // namespace glstate

int glExecPushAttrib(ServerContext* ctx, const uint8_t* command, uint32_t bodyBytes);
int glExecPopAttrib(ServerContext* ctx, const uint8_t* command, uint32_t bodyBytes);
int glCopyAttribState(ServerContext* source, ServerContext* destination, uint32_t mask);
int glInitAttribGroups(ServerContext* ctx);
void glFreeAttribChain(ServerContext* ctx);
void glValidateLightTransform(ServerContext* ctx);
void glValidateClipTransform(ServerContext* ctx);
