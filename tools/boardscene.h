// Object-space primitives under varied fragment state, drawn through the rendering
// core's pipeline, its render-function selectors and renderers onto the emulated
// board. The scene is a table of rows; qxrun --board-scene draws every row, and the
// reference comparison draws each one on Mesa too.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace board {
class Board;
}

namespace boardscene {

constexpr int kWidth = 256, kHeight = 128;

// Fragment state of a row. Functions in GL order NEVER..ALWAYS (0-7), stencil
// operations 0 KEEP, 1 ZERO, 2 REPLACE, 3 INCR, 4 DECR, 5 INVERT, blend factors the
// core's codes (0 ZERO, 1 ONE, 2 DST_COLOR, 3 ONE_MINUS_DST_COLOR, 4 SRC_ALPHA,
// 5 ONE_MINUS_SRC_ALPHA, 6 DST_ALPHA, 7 ONE_MINUS_DST_ALPHA).
struct State {
  bool depth = false;
  uint32_t depthFunc = 1;
  bool blend = false;
  uint32_t src = 1, dst = 0;
  bool stencil = false;
  uint32_t stencilFunc = 7, stencilRef = 0, stencilMask = 0xf;
  uint32_t stencilFail = 0, stencilZFail = 0, stencilZPass = 0;
  uint32_t stipple = 0xffff;  // line stipple pattern; 0xffff: off
  uint32_t repeat = 1;
  float lineWidth = 1.0f, pointSize = 1.0f;
  bool flat = false;
  bool lineSmooth = false;
  bool alphaTest = false;
  uint32_t alphaFunc = 7;
  float alphaRef = 0.0f;
  // Polygon modes of the front and back faces: 0 points, 1 lines, 2 fill, 3 stippled fill.
  uint32_t frontMode = 2, backMode = 2;
  bool cull = false;
  uint32_t cullMode = 1;  // 1 back, 2 front, 3 both
  bool ccw = true;        // front faces counter-clockwise
  // Polygon stipple of the stippled fill, GL's 32 rows of 4 bytes, bottom row first.
  uint8_t polygonStipple[128] = {};
  bool pointSmooth = false;
  // 2-D texturing with the row's texture: filters the core's codes (0 NEAREST, 1 LINEAR,
  // 2-5 the mipmap filters), wraps 0 REPEAT, 1 CLAMP, environment 0 MODULATE, 1 DECAL, 2 BLEND.
  bool texture = false;
  uint32_t minFilter = 0, magFilter = 0;
  uint32_t wrapS = 0, wrapT = 0;
  uint32_t env = 0;
};

struct Vertex {
  float x, y, z, w;
  float r, g, b, a;
  float s = 0, t = 0;  // texture coordinates, sent when the primitive has them
};

struct Prim {
  uint32_t opcode;       // 63 points, 64 line strip, 65 lines, 66 and up polygons
  bool colors = true;    // per-vertex RGBA; else the current colour
  std::vector<Vertex> v;
  bool texCoords = false;  // per-vertex s, t (r 0, q 1)
};

// A texture level 0: RGBA bytes, rows bottom first, with GL's internal component count.
struct Texture {
  uint32_t width = 0, height = 0, components = 4;
  std::vector<uint8_t> rgba;
};

struct Row {
  const char* name = "";
  bool perspective = false;  // else orthographic: object x, y are window pixels
  State state;
  float color[4] = {1, 1, 1, 1};  // current colour
  std::vector<Prim> prims;         // drawn in order, each after its own state
  // Depth and stencil the buffers hold before the row's primitives, after a clear to 0.
  float clearDepth = 1.0f;
  uint32_t clearStencil = 0;
  std::vector<Prim> underlay;  // drawn first without depth or stencil tests (fills stencil)
  State underlayState;
  Texture texture;  // bound before the primitives when the row's state textures
};

const std::vector<Row>& rows();

// Row-major projection of a row (window mapping aside).
void projection(const Row& row, float* m);

class Rig {
 public:
  Rig();
  ~Rig();
  Rig(const Rig&) = delete;
  Rig& operator=(const Rig&) = delete;
  // Clears and draws the row; false with a reason when the board logged an error or left
  // a packet unparsed. The packets sent are appended to packets when given.
  bool draw(const Row& row, std::vector<uint32_t>* packets, std::string* error);
  // The planes after the last draw: colour 0x00RRGGBB, depth (24 bits), stencil.
  std::vector<uint32_t> colour();
  std::vector<uint32_t> depth();
  std::vector<uint32_t> stencil();
  board::Board& board();
  // The core's debug flags for the next draws (0x4: aliased points and lines to software).
  void setDebugFlags(uint32_t flags);

 private:
  struct Impl;
  std::unique_ptr<Impl> p_;
};

}  // namespace boardscene
