// The request layer's own copy of GL state: one block per GL attribute group, in
// attribute-bit order. Held groups are the context's live state; the others exist
// only as pushed copies.
#pragma once
#include <cstdint>

struct ServerOnlyBlock;

constexpr uint32_t kHeldGroups = 0xFF86C;
constexpr uint32_t kAttribGroups = 20;

// A light as the rendering core takes it (25 words).
struct LightRecord {
  uint32_t lead;          // 5
  float ambient[4], diffuse[4], specular[4];
  float spotDirection[3];
  float position[4];
  float spotExponent, spotCutoff;
  float attenuation[3];   // constant, linear, quadratic
};
static_assert(sizeof(LightRecord) == 25 * 4);

struct LineGroup {          // 0x4
  float width;
  uint32_t stipplePattern;  // the request's pattern x 65537
  uint32_t stippleRepeat;
};
struct PolygonGroup {       // 0x8
  uint32_t frontMode, backMode, cullMode, frontFace;
};
struct PixelModeGroup {     // 0x20
  uint32_t readBits, readBuffer;
  uint32_t transfer[16];    // ids 136-151
};
struct LightingGroup {      // 0x40
  uint32_t colorMaterialMask, shadeModel;
  float lightModelAmbient[4];
  uint32_t localViewer, twoSided;
  float frontAmbient[4], frontDiffuse[4], frontSpecular[4], frontEmission[4];
  float frontShininess;
  float frontIndexes[3];
  float backAmbient[4], backDiffuse[4], backSpecular[4], backEmission[4];
  float backShininess;
  float backIndexes[3];
  LightRecord lights[8];
};
struct ViewportGroup {      // 0x800
  float depthRange[2];
  uint32_t unset;
  int32_t x, y, width, height;
};
struct TransformGroup {     // 0x1000
  uint32_t matrixMode;
  float clipPlanes[6][4];
};
struct EnableGroup {        // 0x2000
  uint32_t word;
  uint32_t clipPlanes[6], lights[8], map1[9], map2[9], texgen[4];
};
struct ColorBufferGroup {   // 0x4000
  uint32_t alphaFunc[2], blendFactors[2], logicOp, logicOpEnable;
  float clearColor[4];
  float clearIndex;
  uint32_t colorWriteMask, alphaWriteMask;
  uint8_t writeMaskFlags[4];
  uint32_t indexWriteMask, drawBits, drawBuffer;
};
struct HintGroup {          // 0x8000
  uint32_t modes[5];
};
struct EvalMap {
  uint32_t components, order[2];
  float domain[4];
  float* points;            // in the server-only block
};
struct EvalGroup {          // 0x10000
  EvalMap map1[9], map2[9];
  float grid1[3];           // u1, u2, segments
  float grid2[6];
};
struct ListGroup {          // 0x20000
  uint32_t base;
};
struct TexGenRecord {
  uint32_t mode;
  float objectPlane[4], eyePlane[4];
};
struct TextureGroup {       // 0x40000
  TexGenRecord texgen[4];
  uint32_t wrap1D, filters1D[2];
  float border1D[4];
  uint32_t wrap2D[2], filters2D[2];
  float border2D[4];
  uint32_t envMode[2];
  float envColor[2][4];
};
struct ScissorGroup {       // 0x80000
  uint32_t unset;
  int32_t x, y, width, height;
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
  uint32_t pushedMask;
  int32_t depth;
  AttribGroupSet* link;
  ServerOnlyBlock* serverOnly;
  void* groups[kAttribGroups];  // groups[k] for attribute bit 1 << k
};

// Block sizes by group; 0 for the groups whose pushed copies come with the group work.
inline constexpr uint32_t kGroupBytes[kAttribGroups] = {
    0, 0, sizeof(LineGroup), sizeof(PolygonGroup), 0, sizeof(PixelModeGroup), sizeof(LightingGroup), 0,
    0, 0, 0, sizeof(ViewportGroup), sizeof(TransformGroup), sizeof(EnableGroup), sizeof(ColorBufferGroup),
    sizeof(HintGroup), sizeof(EvalGroup), sizeof(ListGroup), sizeof(TextureGroup), sizeof(ScissorGroup)};
