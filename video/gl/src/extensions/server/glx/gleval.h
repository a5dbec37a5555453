// The evaluators: map and grid requests, evaluation of the enabled maps at points and
// over grids, and the emission of the values through the per-vertex entries.
#pragma once
#include <algorithm>
#include <array>
#include <cstdint>
#include <string_view>

#include "glproto/glapi.h"
#include "glserver.h"

namespace gleval {

constexpr int32_t kMaxOrder = 30;

// The render opcode of a request name of the API table; 0 when there is none.
constexpr uint16_t opcodeOf(std::string_view request) {
  for (const glproto::ApiEntry& e : glproto::kApi)
    if (e.kind == glproto::ApiKind::Render && request == e.request) return e.opcode;
  return 0;
}

// A map target's component count and the per-vertex request that emits its values.
struct MapKind {
  uint32_t components;
  uint16_t emitter;
};
// By map index: colour 4, index, normal, texture coordinate 1-4, vertex 3, vertex 4.
inline constexpr std::array<MapKind, 9> kMaps = {{{4, opcodeOf("Color4fv")},
                                                  {1, opcodeOf("Indexfv")},
                                                  {3, opcodeOf("Normal3fv")},
                                                  {1, opcodeOf("TexCoord1fv")},
                                                  {2, opcodeOf("TexCoord2fv")},
                                                  {3, opcodeOf("TexCoord3fv")},
                                                  {4, opcodeOf("TexCoord4fv")},
                                                  {3, opcodeOf("Vertex3fv")},
                                                  {4, opcodeOf("Vertex4fv")}}};
static_assert(std::all_of(kMaps.begin(), kMaps.end(), [](const MapKind& m) { return m.emitter != 0; }));
constexpr int32_t kNormal = 2, kVertex3 = 7, kVertex4 = 8;

// One direction's last basis: kind 2 computed alone, 1 with its derivative.
struct BasisCache {
  float basis[kMaxOrder];
  float derivative[kMaxOrder];
  float t;
  int32_t order;
  uint32_t kind;
};
// The u and v caches, shared by every context.
struct BasisCaches {
  BasisCache u, v;
};
extern BasisCaches gBasis;
void resetBasisCaches();

// The maps one evaluation evaluates and emits (bit i: map index i); with `computedNormals`
// the normal map's values are the normals computed from the vertex map.
struct EvalSet {
  uint32_t maps = 0;
  bool computedNormals = false;
};
// The maps of a dimension whose enables are set, with the rules that drop some.
EvalSet effectiveSet(const EnableGroup& enables, bool twoD);

}  // namespace gleval

int32_t evalMap1Index(uint32_t target);
int32_t evalMap2Index(uint32_t target);
// The map's record with its control-point block sized for the orders; null for an index
// outside 0-8 or when the block cannot have that size (then the map is unchanged).
EvalMap* evalMap1Storage(AttribGroupSet* set, int32_t index, int32_t order);
EvalMap* evalMap2Storage(AttribGroupSet* set, int32_t index, int32_t uorder, int32_t vorder);
// Evaluates the effective set: gridMode 1 over grid indices a..b (2-D: a..c by b..d),
// gridMode 0 at the one point (a) or (a, b). The set evaluated; `noMemory` set when an
// array could not be had.
gleval::EvalSet evalMap1Grid(AttribGroupSet* set, uint32_t gridMode, float a, float b, bool* noMemory = nullptr);
gleval::EvalSet evalMap2Grid(AttribGroupSet* set, uint32_t gridMode, float a, float b, float c = 0, float d = 0,
                             bool* noMemory = nullptr);
void evalMap1Point(float u, const EvalMap& record, float* out, const float* points);
void evalMap2Point(float u, float v, const EvalMap& record, float* out, const float* points);
void evalMap2PointDeriv(float u, float v, const EvalMap& record, float* out, float* dU, float* dV,
                        const float* points);
void bernsteinBasis(int32_t order, float t, float* basis);
void bernsteinBasisDeriv(int32_t order, float t, float* basis, float* derivative);
void evalVecSub2(const float* point, float* dU, float* dV);
void evalCross3(float* out, const float* a, const float* b);
float evalParamNormalize(float u, float u1, float u2);
// The mask of the n lowest bits: 0 for n <= 0, every bit for n >= 32.
uint32_t lowBitMask(int32_t n);

int evalCoord1Exec(ServerContext* ctx, float u);
int evalCoord2Exec(ServerContext* ctx, float u, float v);
int evalPoint1Exec(ServerContext* ctx, const uint8_t* command);
int evalPoint2Exec(ServerContext* ctx, const uint8_t* command);

int glExecMap1d(ServerContext* ctx, const uint8_t* command, uint32_t bodyBytes);
int glExecMap1f(ServerContext* ctx, const uint8_t* command, uint32_t bodyBytes);
int glExecMap2d(ServerContext* ctx, const uint8_t* command, uint32_t bodyBytes);
int glExecMap2f(ServerContext* ctx, const uint8_t* command, uint32_t bodyBytes);
int glExecMapGrid1d(ServerContext* ctx, const uint8_t* command, uint32_t bodyBytes);
int glExecMapGrid1f(ServerContext* ctx, const uint8_t* command, uint32_t bodyBytes);
int glExecMapGrid2d(ServerContext* ctx, const uint8_t* command, uint32_t bodyBytes);
int glExecMapGrid2f(ServerContext* ctx, const uint8_t* command, uint32_t bodyBytes);
int glExecEvalMesh1(ServerContext* ctx, const uint8_t* command, uint32_t bodyBytes);
int glExecEvalMesh2(ServerContext* ctx, const uint8_t* command, uint32_t bodyBytes);
// EvalCoord and EvalPoint inside Begin, executed.
int glEvalInPrim(ServerContext* ctx, const uint8_t* command, uint32_t bodyBytes);
