// The request layer's own copy of GL state: one block per GL attribute group, in
// attribute-bit order. Held groups are the context's live state; the others exist
// only as pushed copies. Blocks are arrays of 32-bit words.
#pragma once
#include <cstddef>
#include <cstdint>

struct ServerOnlyBlock;

constexpr uint32_t kHeldGroups = 0xFF86C;
constexpr uint32_t kAttribGroups = 20;

// A light in the rendering core's record format (25 words).
struct LightRecord {
  uint32_t lead;          // 0: 5
  float ambient[4];       // 4
  float diffuse[4];       // 20
  float spotDirection[3]; // 36
  float position[4];      // 48
  float spotExponent;     // 64
  float spotCutoff;       // 68
  float attenuation[3];   // 72: constant, linear, quadratic
  float specular[4];      // 84
};
static_assert(sizeof(LightRecord) == 25 * 4 && offsetof(LightRecord, spotDirection) == 36 &&
              offsetof(LightRecord, position) == 48 && offsetof(LightRecord, spotExponent) == 64 &&
              offsetof(LightRecord, specular) == 84);

struct CurrentGroup {       // 0x1
  float rasterPos[4];       // 0: 102
  float rasterColor[4];     // 16: 104
  float rasterIndex;        // 32: 105
  float rasterTexCoord[4];  // 36: 106
  uint32_t rasterValid;     // 52: 107
  float rasterDistance;     // 56: 108
  float color[4];           // 60: 53
  float index;              // 76: 54
  float texCoord[4];        // 80: 57
  float normal[3];          // 96: 56
  uint32_t edgeFlag;        // 108: 58
};
static_assert(sizeof(CurrentGroup) == 112);
struct PointGroup {         // 0x2
  float size;               // 0: 90
};
struct LineGroup {          // 0x4
  float width;              // 0: 91
  uint32_t stipplePattern;  // 4: the request's pattern x 65537
  uint32_t stippleRepeat;   // 8
};
struct PolygonGroup {       // 0x8
  uint32_t frontMode, backMode;  // 0: 0 point, 1 line, 2 fill
  uint32_t cullMode;        // 8: 50
  uint32_t frontFace;       // 12: GL_CW or GL_CCW
};
struct StippleGroup {       // 0x10
  uint32_t rows[32];        // 0: 95
};
struct PixelModeGroup {     // 0x20
  uint32_t readBits;        // 0: 167
  uint32_t readBuffer;      // 4: GL enum
  uint32_t transfer[16];    // 8: ids 136-151
};
struct LightingGroup {      // 0x40
  uint32_t colorMaterialMask;   // 0: 78
  uint32_t shadeModel;          // 4: 83, 86, 94
  float lightModelAmbient[4];   // 8: 87
  uint32_t localViewer;         // 24: 80
  uint32_t twoSided;            // 28: 47
  float frontAmbient[4];        // 32: 60
  float frontDiffuse[4];        // 48: 61
  float frontSpecular[4];       // 64: 62
  float frontEmission[4];       // 80: 59
  float frontShininess;         // 96: 63
  float frontIndexes[3];        // 100: 64-66
  float backAmbient[4];         // 112: 69
  float backDiffuse[4];         // 128: 70
  float backSpecular[4];        // 144: 71
  float backEmission[4];        // 160: 68
  float backShininess;          // 176: 72
  float backIndexes[3];         // 180: 73-75
  LightRecord lights[8];        // 192
};
static_assert(sizeof(LightingGroup) == 992 && offsetof(LightingGroup, lights) == 192);
struct FogGroup {           // 0x80
  uint32_t mode;            // 0: 111
  float density;            // 4: 112
  float start, end;         // 8: 113, 114
  float index;              // 16: 116
  float color[4];           // 20: 115
};
struct DepthGroup {         // 0x100
  uint32_t func;            // 0: 124
  float clear;              // 4: 171
  uint32_t writeMask;       // 8: 134
};
struct AccumGroup {         // 0x200
  float clear[4];           // 0: 173
};
struct StencilGroup {       // 0x400
  uint32_t func[3];         // 0: 119
  uint32_t ops[3];          // 12: 120
  uint32_t clear;           // 24: 172
  uint32_t writeMask;       // 28: 135
};
struct ViewportGroup {      // 0x800
  float depthRange[2];      // 0: 52
  uint32_t unset;           // 8: 1 until glViewport
  int32_t x, y, width, height;  // 12
};
struct TransformGroup {     // 0x1000
  uint32_t matrixMode;      // 0: GL enum
  float clipPlanes[6][4];   // 4: eye space
};
struct EnableGroup {        // 0x2000
  uint32_t word;            // 0: capability bits
  uint32_t clipPlanes[6];   // 4
  uint32_t lights[8];       // 28
  uint32_t map1[9];         // 60
  uint32_t map2[9];         // 96
  uint32_t texgen[4];       // 132
};
static_assert(sizeof(EnableGroup) == 148);
struct ColorBufferGroup {   // 0x4000
  uint32_t alphaFunc[2];    // 0: 122
  uint32_t blendFactors[2]; // 8: 126
  uint32_t logicOp;         // 16: 129
  uint32_t logicOpEnable;   // 20: 128
  float clearColor[4];      // 24: 169
  float clearIndex;         // 40: 170
  uint32_t colorWriteMask;  // 44: 132
  uint32_t alphaWriteMask;  // 48: 133
  uint8_t writeMaskFlags[4];// 52: red, green, blue, alpha
  uint32_t indexWriteMask;  // 56: 166
  uint32_t drawBits;        // 60: 168
  uint32_t drawBuffer;      // 64: GL enum
};
static_assert(sizeof(ColorBufferGroup) == 68);
struct HintGroup {          // 0x8000
  uint32_t modes[5];
};
struct EvalMap {
  uint32_t components, order[2];
  float domain[4];
  float* points;            // in the server-only block
};
// Map records ride in the block but belong to no GL group: push, pop and copy carry
// only the grids.
struct EvalGroup {          // 0x10000
  EvalMap map1[9], map2[9];
  float grid1[3];           // u1, u2, segments
  float grid2[6];           // u1, u2, u segments, v1, v2, v segments
};
struct ListGroup {          // 0x20000
  uint32_t base;
};
struct TexGenRecord {
  uint32_t mode;            // 0: GL enum
  float objectPlane[4];     // 4
  float eyePlane[4];        // 20: eye space
};
static_assert(sizeof(TexGenRecord) == 36);
struct TextureGroup {       // 0x40000
  TexGenRecord texgen[4];   // 0: S, T, R, Q
  uint32_t wrap1D;          // 144: 153
  uint32_t filters1D[2];    // 148: 156, 157
  float border1D[4];        // 156: 160
  uint32_t wrap2D[2];       // 172: 154, 155
  uint32_t filters2D[2];    // 180: 158, 159
  float border2D[4];        // 188: 161
  uint32_t envMode[2];      // 204: 162, 163
  float envColor[2][4];     // 212: 164, 165
};
static_assert(sizeof(TextureGroup) == 244);
struct ScissorGroup {       // 0x80000
  uint32_t unset;           // 0: 1 until glScissor
  int32_t x, y, width, height;  // 4
};

// The three matrix stacks (modelview, projection, texture) of 32 row-major matrices.
struct MatrixState {
  float* stacks[3];
  int32_t depth[3];
  uint32_t mode;
};

// Enable-word bits validation reads.
constexpr uint32_t kEnableDepthTest = 0x2000, kEnableScissorTest = 0x40000, kEnableStencilTest = 0x80000;

struct AttribGroupSet {
  uint32_t heldMask;
  uint32_t pushedMask;      // in a saved set: the mask of the push that saved it
  int32_t depth;            // saved sets below this one
  AttribGroupSet* link;     // the saved set below
  ServerOnlyBlock* serverOnly;
  void* groups[kAttribGroups];  // groups[k] for attribute bit 1 << k
};

// Block sizes by group.
inline constexpr uint32_t kGroupBytes[kAttribGroups] = {
    sizeof(CurrentGroup), sizeof(PointGroup), sizeof(LineGroup), sizeof(PolygonGroup), sizeof(StippleGroup),
    sizeof(PixelModeGroup), sizeof(LightingGroup), sizeof(FogGroup), sizeof(DepthGroup), sizeof(AccumGroup),
    sizeof(StencilGroup), sizeof(ViewportGroup), sizeof(TransformGroup), sizeof(EnableGroup),
    sizeof(ColorBufferGroup), sizeof(HintGroup), sizeof(EvalGroup), sizeof(ListGroup), sizeof(TextureGroup),
    sizeof(ScissorGroup)};
