// The request layer's copy of GL state: the attribute-group blocks, their layouts as
// lists of {core attribute, block word} in restore order, and the operations on them.
#pragma once
#include <cstddef>
#include <cstdint>

#include "glserveronly.h"

namespace glstate {

// ---- Group blocks: arrays of 32-bit words, one record per GL attribute bit ----------
// Light record in the core's format.
struct LightRecord {
  uint32_t lead;          // 0: 5
  float ambient[4];       // 4
  float diffuse[4];       // 20
  float direction[3];     // 36
  float position[4];      // 48
  float spotExponent;     // 64
  float spotCutoff;       // 68
  float attenuation[3];   // 72: constant, linear, quadratic
  float specular[4];      // 84
};
static_assert(sizeof(LightRecord) == 100 && offsetof(LightRecord, direction) == 36 &&
              offsetof(LightRecord, position) == 48 && offsetof(LightRecord, specular) == 84);

// Texture generation of one coordinate: the mode as a GL enum and both planes.
struct TexGenRecord {
  uint32_t mode;          // 0: GL_OBJECT_LINEAR, GL_EYE_LINEAR or GL_SPHERE_MAP
  float objectPlane[4];   // 4
  float eyePlane[4];      // 20: eye space
};
static_assert(sizeof(TexGenRecord) == 36);

struct CurrentGroup {            // 0x1
  float rasterPos[4];            // 0: 102
  float rasterColor[4];          // 16: 104
  float rasterIndex;             // 32: 105
  float rasterTexCoord[4];       // 36: 106
  uint32_t rasterValid;          // 52: 107
  float rasterDistance;          // 56: 108
  float color[4];                // 60: 53
  float index;                   // 76: 54
  float texCoord[4];             // 80: 57
  float normal[3];               // 96: 56
  uint32_t edgeFlag;             // 108: 58
};
static_assert(sizeof(CurrentGroup) == 112);
struct PointGroup { float size; };                                      // 0x2: 90
struct LineGroup { float width; uint32_t pattern; uint32_t repeat; };   // 0x4: 91, pattern x 65537, repeat
struct PolygonGroup {            // 0x8
  uint32_t frontMode, backMode;  // 0: 0 point, 1 line, 2 fill
  uint32_t cullMode;             // 8: 50
  uint32_t frontFace;            // 12: GL_CW or GL_CCW
};
struct StippleGroup { uint32_t rows[32]; };                              // 0x10: 95
struct PixelModeGroup {          // 0x20
  uint32_t readBits;             // 0: 167
  uint32_t readBuffer;           // 4: GL enum
  uint32_t transfer[16];         // 8: 136-151
};
struct LightingGroup {           // 0x40
  uint32_t materialMask;         // 0: 78
  uint32_t shadeModel;           // 4: 83, 86, 94
  float modelAmbient[4];         // 8: 87
  uint32_t localViewer;          // 24: 80
  uint32_t twoSide;              // 28: 47
  float front[4][4];             // 32: 60, 61, 62, 59
  float frontShininess;          // 96: 63
  float frontIndexes[3];         // 100: 64-66
  float back[4][4];              // 112: 69, 70, 71, 68
  float backShininess;           // 176: 72
  float backIndexes[3];          // 180: 73-75
  LightRecord lights[8];         // 192
};
static_assert(sizeof(LightingGroup) == 992);
struct FogGroup {                // 0x80
  uint32_t mode;                 // 0: 111
  float density, start, end;     // 4: 112-114
  float index;                   // 16: 116
  float color[4];                // 20: 115
};
struct DepthGroup { uint32_t func; float clear; uint32_t writeMask; };  // 0x100: 124, 171, 134
struct AccumGroup { float clear[4]; };                                  // 0x200: 173
struct StencilGroup {            // 0x400
  uint32_t func[3];              // 0: 119
  uint32_t ops[3];               // 12: 120
  uint32_t clear;                // 24: 172
  uint32_t writeMask;            // 28: 135
};
struct ViewportGroup {           // 0x800
  float depthRange[2];           // 0: 52
  uint32_t unset;                // 8
  int32_t box[4];                // 12: x, y, width, height
};
struct TransformGroup {          // 0x1000
  uint32_t matrixMode;           // 0: GL enum
  float planes[6][4];            // 4: eye space
};
struct EnableGroup {             // 0x2000
  uint32_t word;                 // 0: capability bits
  uint32_t clipPlanes[6];        // 4
  uint32_t lights[8];            // 28
  uint32_t map1[9];              // 60
  uint32_t map2[9];              // 96
  uint32_t texGen[4];            // 132
};
static_assert(sizeof(EnableGroup) == 148);
struct ColorBufferGroup {        // 0x4000
  uint32_t alphaFunc[2];         // 0: 122
  uint32_t blend[2];             // 8: 126
  uint32_t logicOp;              // 16: 129
  uint32_t logicEnable;          // 20: 128
  float clearColor[4];           // 24: 169
  float clearIndex;              // 40: 170
  uint32_t colorMask;            // 44: 132
  uint32_t alphaMask;            // 48: 133
  uint8_t maskFlags[4];          // 52: red, green, blue, alpha
  uint32_t indexMask;            // 56: 166
  uint32_t drawBits;             // 60: 168
  uint32_t drawBuffer;           // 64: GL enum
};
struct HintGroup { uint32_t modes[5]; };                                // 0x8000
// Evaluator grids; the map records are no group's and stay out of the blocks.
struct EvalGroup {               // 0x10000
  float grid1[2];                // 0: u1, u2
  int32_t segments1;             // 8
  float grid2[4];                // 12: u1, u2, v1, v2
  int32_t segments2[2];          // 28: un, vn
};
struct ListGroup { uint32_t base; };                                    // 0x20000
struct TextureGroup {            // 0x40000
  TexGenRecord gen[4];           // 0: S, T, R, Q
  uint32_t wrap1;                // 144: 153
  uint32_t filter1[2];           // 148: 156, 157
  float border1[4];              // 156: 160
  uint32_t wrap2[2];             // 172: 154, 155
  uint32_t filter2[2];           // 180: 158, 159
  float border2[4];              // 188: 161
  uint32_t envMode[2];           // 204: 162, 163
  float envColor[2][4];          // 212: 164, 165
};
static_assert(sizeof(TextureGroup) == 244);
struct ScissorGroup { uint32_t unset; int32_t box[4]; };                // 0x80000

// Enable-word bits.
enum : uint32_t {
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
struct GroupField {
  uint16_t id;      // core attribute
  uint16_t word;    // first block word
  uint16_t words;
  From from;
};
struct GroupLayout {
  uint32_t bit;
  uint16_t words;       // block size
  bool held;            // the block is live state of the context
  const GroupField* fields;
  uint8_t count;
};

#define GLS_F(T, member, id, from) {id, uint16_t(offsetof(T, member) / 4), uint16_t(sizeof(T::member) / 4), From::from}
#define GLS_W(T, member, i, id) {id, uint16_t(offsetof(T, member) / 4 + (i)), 1, From::Core}

inline constexpr GroupField kCurrentFields[] = {
    GLS_F(CurrentGroup, rasterPos, 102, Core),    GLS_F(CurrentGroup, rasterColor, 104, Core),
    GLS_F(CurrentGroup, rasterIndex, 105, Core),  GLS_F(CurrentGroup, rasterTexCoord, 106, Core),
    GLS_F(CurrentGroup, rasterValid, 107, Core),  GLS_F(CurrentGroup, rasterDistance, 108, Core),
    GLS_F(CurrentGroup, color, 53, Core),         GLS_F(CurrentGroup, index, 54, Core),
    GLS_F(CurrentGroup, texCoord, 57, Core),      GLS_F(CurrentGroup, normal, 56, Core),
    GLS_F(CurrentGroup, edgeFlag, 58, Core),
};
inline constexpr GroupField kPointFields[] = {GLS_F(PointGroup, size, 90, Core)};
inline constexpr GroupField kLineFields[] = {GLS_F(LineGroup, width, 91, Core), GLS_F(LineGroup, pattern, 92, Block),
                                             GLS_F(LineGroup, repeat, 93, Block)};
inline constexpr GroupField kPolygonFields[] = {GLS_F(PolygonGroup, cullMode, 50, Core)};
inline constexpr GroupField kStippleFields[] = {GLS_F(StippleGroup, rows, 95, Core)};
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
inline constexpr GroupField kLightingFields[] = {
    GLS_F(LightingGroup, materialMask, 78, Core),
    GLS_F(LightingGroup, shadeModel, 83, Core),
    {86, uint16_t(offsetof(LightingGroup, shadeModel) / 4), 1, From::Block},
    {94, uint16_t(offsetof(LightingGroup, shadeModel) / 4), 1, From::Block},
    GLS_F(LightingGroup, modelAmbient, 87, Core),
    GLS_F(LightingGroup, localViewer, 80, Core),
    GLS_F(LightingGroup, twoSide, 47, Core),
    {60, uint16_t(offsetof(LightingGroup, front) / 4), 4, From::Core},
    {61, uint16_t(offsetof(LightingGroup, front) / 4 + 4), 4, From::Core},
    {62, uint16_t(offsetof(LightingGroup, front) / 4 + 8), 4, From::Core},
    {59, uint16_t(offsetof(LightingGroup, front) / 4 + 12), 4, From::Core},
    GLS_F(LightingGroup, frontShininess, 63, Core),
    GLS_W(LightingGroup, frontIndexes, 0, 64), GLS_W(LightingGroup, frontIndexes, 1, 65),
    GLS_W(LightingGroup, frontIndexes, 2, 66),
    {69, uint16_t(offsetof(LightingGroup, back) / 4), 4, From::Core},
    {70, uint16_t(offsetof(LightingGroup, back) / 4 + 4), 4, From::Core},
    {71, uint16_t(offsetof(LightingGroup, back) / 4 + 8), 4, From::Core},
    {68, uint16_t(offsetof(LightingGroup, back) / 4 + 12), 4, From::Core},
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
    GLS_F(ColorBufferGroup, alphaFunc, 122, Core),  GLS_F(ColorBufferGroup, blend, 126, Core),
    GLS_F(ColorBufferGroup, logicEnable, 128, Core), GLS_F(ColorBufferGroup, logicOp, 129, Core),
    GLS_F(ColorBufferGroup, clearColor, 169, Core), GLS_F(ColorBufferGroup, clearIndex, 170, Core),
    GLS_F(ColorBufferGroup, colorMask, 132, Core),  GLS_F(ColorBufferGroup, alphaMask, 133, Core),
    GLS_F(ColorBufferGroup, indexMask, 166, Core),  GLS_F(ColorBufferGroup, drawBits, 168, Core),
};
inline constexpr GroupField kTextureFields[] = {
    GLS_F(TextureGroup, wrap1, 153, Core),          GLS_W(TextureGroup, wrap2, 0, 154),
    GLS_W(TextureGroup, wrap2, 1, 155),             GLS_W(TextureGroup, filter1, 0, 156),
    GLS_W(TextureGroup, filter2, 0, 158),           GLS_W(TextureGroup, filter1, 1, 157),
    GLS_W(TextureGroup, filter2, 1, 159),           GLS_F(TextureGroup, border1, 160, Core),
    GLS_F(TextureGroup, border2, 161, Core),        GLS_W(TextureGroup, envMode, 0, 162),
    GLS_W(TextureGroup, envMode, 1, 163),
    {164, uint16_t(offsetof(TextureGroup, envColor) / 4), 4, From::Core},
    {165, uint16_t(offsetof(TextureGroup, envColor) / 4 + 4), 4, From::Core},
};
#undef GLS_F
#undef GLS_W

template <class T, size_t N>
constexpr GroupLayout layout(uint32_t bit, bool held, const GroupField (&f)[N]) {
  return {bit, uint16_t(sizeof(T) / 4), held, f, uint8_t(N)};
}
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
constexpr uint32_t heldMask() {
  uint32_t m = 0;
  for (const GroupLayout& g : kGroups) m |= g.held ? g.bit : 0;
  return m;
}
inline constexpr uint32_t kHeldMask = heldMask();
static_assert(kHeldMask == 0xFF86C);
constexpr uint32_t kAllGroups = 0xFFFFF;
constexpr int32_t kMaxAttribDepth = 16;

// Enables that a pop carries over from the live state when their group was not pushed:
// the enable-word bits and the enable-block words (first word, count) of each group.
struct EnableCarry {
  uint32_t group;
  uint32_t bits;
  uint16_t firstWord, words;
};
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
    {0x40000, EN_TEXTURE_1D | EN_TEXTURE_2D, offsetof(EnableGroup, texGen) / 4, 4},
    {0x10000, EN_AUTO_NORMAL, offsetof(EnableGroup, map1) / 4, 18},
    {0x80000, EN_SCISSOR_TEST, 0, 0},
};

}  // namespace glstate

namespace glstate {

// The live block of a held group, or a set's block.
uint32_t* block(AttribGroupSet* set, uint32_t bit);
inline EnableGroup* enables(ServerContext* ctx) { return reinterpret_cast<EnableGroup*>(block(ctx->attribs, 0x2000)); }
template <class T>
T* live(ServerContext* ctx, uint32_t bit) {
  return reinterpret_cast<T*>(block(ctx->attribs, bit));
}

// Operations.
void saveGroup(ServerContext* ctx, uint32_t k, uint32_t* dst, const uint32_t* liveBlock);
int restoreGroups(ServerContext* ctx, AttribGroupSet* set, uint32_t mask, ServerContext* target);
void syncValidation(ServerContext* ctx);
void validateLights(ServerContext* ctx);
void validateClipPlanes(ServerContext* ctx);
void sendTexGen(uint32_t coord, const TexGenRecord& r);
int flushFirst(ServerContext* ctx);
// Waits for the completion ticket of a core read.
void waitTicket(int ticket);

}  // namespace glstate

int glExecPushAttrib(ServerContext* ctx, const uint8_t* command, uint32_t bodyBytes);
int glExecPopAttrib(ServerContext* ctx, const uint8_t* command, uint32_t bodyBytes);
int glCopyAttribState(ServerContext* source, ServerContext* destination, uint32_t mask);
int glInitAttribGroups(ServerContext* ctx);
void glFreeAttribGroups(ServerContext* ctx);
void glValidateLightTransform(ServerContext* ctx);
void glValidateClipTransform(ServerContext* ctx);
