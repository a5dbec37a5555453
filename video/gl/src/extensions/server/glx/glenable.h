// Capabilities of Enable and Disable: one sorted table of rows, read by the handlers,
// the enable group and the queries.
#pragma once
#include <cstdint>

#include "glgroups.h"

namespace glstate {

enum class CapKind : uint8_t {
  Attr,          // core attribute := v
  Lighting,      // 79 := v, 81 and 84 := 4 v
  LineStipple,
  PolygonStipple,
  DepthTest,
  StencilTest,
  AlphaTest,
  Blend,
  Scissor,
  AutoNormal,
  Map1,
  Map2,
  Texture,
  TexGen,
  ClipPlane,
  Light,
};

struct Capability {
  uint32_t cap;       // GL enum of the first capability of the row
  uint8_t span;       // capabilities in the row (cap .. cap + span - 1)
  CapKind kind;
  uint16_t id;        // core attribute for Attr rows
  uint32_t bit;       // enable-word bit the request keeps; 0 when the core holds it
};

inline constexpr Capability kCapabilities[] = {
    {0x0B10, 1, CapKind::Attr, 99, 0},                     // GL_POINT_SMOOTH
    {0x0B20, 1, CapKind::Attr, 100, 0},                    // GL_LINE_SMOOTH
    {0x0B24, 1, CapKind::LineStipple, 0, EN_LINE_STIPPLE},
    {0x0B41, 1, CapKind::Attr, 101, 0},                    // GL_POLYGON_SMOOTH
    {0x0B42, 1, CapKind::PolygonStipple, 0, EN_POLYGON_STIPPLE},
    {0x0B44, 1, CapKind::Attr, 49, 0},                     // GL_CULL_FACE
    {0x0B50, 1, CapKind::Lighting, 79, 0},
    {0x0B57, 1, CapKind::Attr, 77, 0},                     // GL_COLOR_MATERIAL
    {0x0B60, 1, CapKind::Attr, 110, 0},                    // GL_FOG
    {0x0B71, 1, CapKind::DepthTest, 123, EN_DEPTH_TEST},
    {0x0B90, 1, CapKind::StencilTest, 118, EN_STENCIL_TEST},
    {0x0BA1, 1, CapKind::Attr, 46, 0},                     // GL_NORMALIZE
    {0x0BC0, 1, CapKind::AlphaTest, 121, EN_ALPHA_TEST},
    {0x0BD0, 1, CapKind::Attr, 127, 0},                    // GL_DITHER
    {0x0BE2, 1, CapKind::Blend, 125, EN_BLEND},
    {0x0BF1, 1, CapKind::Attr, 128, 0},                    // GL_LOGIC_OP
    {0x0C11, 1, CapKind::Scissor, 0, EN_SCISSOR_TEST},
    {0x0C60, 4, CapKind::TexGen, 38, 0},                   // GL_TEXTURE_GEN_S .. Q
    {0x0D80, 1, CapKind::AutoNormal, 0, EN_AUTO_NORMAL},
    {0x0D90, 9, CapKind::Map1, 0, 0},                      // GL_MAP1_COLOR_4 .. GL_MAP1_VERTEX_4
    {0x0DB0, 9, CapKind::Map2, 0, 0},                      // GL_MAP2_COLOR_4 .. GL_MAP2_VERTEX_4
    {0x0DE0, 1, CapKind::Texture, 0, EN_TEXTURE_1D},
    {0x0DE1, 1, CapKind::Texture, 0, EN_TEXTURE_2D},
    {0x3000, 6, CapKind::ClipPlane, 0, 0},                 // GL_CLIP_PLANE0 .. 5
    {0x4000, 8, CapKind::Light, 0, 0},                     // GL_LIGHT0 .. 7
};

// The row holding cap, or null.
const Capability* findCapability(uint32_t cap);
// Enable (v 1) or Disable (v 0): 0 or a GL error.
uint32_t enableDisable(ServerContext* ctx, uint32_t cap, uint32_t v);

}  // namespace glstate

int glExecEnable(ServerContext* ctx, const uint8_t* command, uint32_t bodyBytes);
int glExecDisable(ServerContext* ctx, const uint8_t* command, uint32_t bodyBytes);
int glExecInitNames(ServerContext* ctx, const uint8_t* command, uint32_t bodyBytes);
int glExecLoadName(ServerContext* ctx, const uint8_t* command, uint32_t bodyBytes);
int glExecPassThrough(ServerContext* ctx, const uint8_t* command, uint32_t bodyBytes);
int glExecPopName(ServerContext* ctx, const uint8_t* command, uint32_t bodyBytes);
int glExecPushName(ServerContext* ctx, const uint8_t* command, uint32_t bodyBytes);
