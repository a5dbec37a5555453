/*
 * Builds a list of small drawing scenes and runs them, one at a time, through the rendering
 * library into a board model whose colour, depth and stencil planes can be read back. The row
 * builders only fill in data: fragment state, vertices, an optional underlay and a texture.
 * Rig::draw() then starts the library afresh, loads the matrices, clears the planes, draws the
 * underlay and the primitives, and returns false if the board logged anything. Words travel from
 * the library's recording queue to the board through pump(), or through the hand-over hook when
 * the queue fills up. Library, queue and plane buffers are process-wide, so use one Rig at a time
 * and read its planes before the next draw().
 */
#include "boardscene.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "3d/shared/ninternal.h"
#include "board/board.h"
#include "hw/qxpacket.h"
#include "hw/qxregs.h"
#include "boardfixture.h"

namespace boardscene {

namespace {

using namespace qxhw;

// Plane words of the buffers; the temporary surfaces are reserved regions of one tile.
constexpr uint32_t kColour = 0x0001, kDepth = 0x0002, kStencil = 0x8003, kScratch = 0x0004,
                   kStipple = 0x0005, kTemp2 = 0x4006, kTemp3 = 0x4007, kMarker = 0x0008;

// Every vertex goes in with w = 1. x and y are window pixels in an ordinary row, but eye
// coordinates in a row with perspective set, where z must be negative to lie in front of the eye.
Vertex V(float x, float y, float z, float r, float g, float b, float a = 1.0f) {
  return Vertex{x, y, z, 1.0f, r, g, b, a};
}
// The white is a placeholder: these vertices go through plain(), which keeps their colours out of
// the packet.
Vertex W(float x, float y, float z = 0.0f) { return Vertex{x, y, z, 1.0f, 1, 1, 1, 1}; }

// The number is the opcode that packetWords() writes as the packet's first word; true means that
// each vertex sends its own colour.
Prim lines(std::vector<Vertex> v) { return Prim{65, true, std::move(v)}; }
Prim strip(std::vector<Vertex> v) { return Prim{64, true, std::move(v)}; }
Prim points(std::vector<Vertex> v) { return Prim{63, true, std::move(v)}; }
// Drops the colour words from the packet, so the primitive takes the current colour that
// drawPrims() sets from row.color.
Prim plain(Prim p) {
  p.colors = false;
  return p;
}

// Opcodes used with it here: 66 polygon, 67 triangles, 68 quads, 69 triangle fan, 70 triangle
// strip, 71 quad strip.
Prim poly(uint32_t opcode, std::vector<Vertex> v) { return Prim{opcode, true, std::move(v)}; }

// A vertex with texture coordinates, and a primitive that sends them.
Vertex T(float x, float y, float s, float t, float r = 1, float g = 1, float b = 1, float a = 1) {
  // z stays 0, and the colour defaults to white so that MODULATE leaves the texel as it is unless
  // a row names a colour.
  return Vertex{x, y, 0.0f, 1.0f, r, g, b, a, s, t};
}
// Without this flag packetWords() leaves out s and t, even when the vertices were made by T().
Prim textured(Prim p) {
  p.texCoords = true;
  return p;
}

// 2 x 2 texels, bottom row red and green, top row blue and white; opaque unless alpha
// names the top right texel's alpha.
Texture quadrants(uint8_t alpha = 255) {
  // Four bytes RGBA per texel, s running fastest: (s, t) = (0.75, 0.25) is the green texel, (0.25,
  // 0.75) the blue one.
  Texture t;
  t.width = t.height = 2;
  t.rgba = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, alpha};
  return t;
}

// Stipple of a checker of 4 x 2 pixel cells.
void checker(State& s) {
  // Four bytes make one 32-pixel row. Rows 0 and 1 hold 0xf0 in each byte, rows 2 and 3 hold 0x0f,
  // and so on, which shifts the cells by four pixels every two rows.
  for (int y = 0; y < 32; ++y)
    for (int b = 0; b < 4; ++b) s.polygonStipple[4 * y + b] = (y / 2) & 1 ? 0x0f : 0xf0;
}

// Polygons in every mode, shading and fragment state. Vertices sit off the pixel
// centres' rows and columns so that few samples lie on an edge.
void polygonRows(std::vector<Row>& r) {
  {
    // Each block starts from a new Row, so a setting cannot leak into the next block. Inside a
    // block push_back() stores a copy, and later changes to row shape the next entry without
    // touching the stored one.
    Row row;
    row.name = "smooth triangles";
    row.prims = {poly(67, {V(10.3f, 10.2f, 0, 1, 0, 0), V(120.6f, 20.4f, 0, 0, 1, 0), V(40.2f, 115.7f, 0, 0, 0, 1),
                           V(130.1f, 100.3f, 0, 1, 1, 0), V(250.2f, 120.6f, 0, 0, 1, 1), V(200.7f, 8.3f, 0, 1, 0, 1)})};
    r.push_back(row);
  }
  {
    Row row;
    row.name = "flat quads";
    // The corners differ in colour, so the picture shows which vertex flat shading takes. GL takes
    // the last of each quad: yellow for the first, (0.5, 0.25, 0.75) for the second.
    row.state.flat = true;
    row.prims = {poly(68, {V(12.2f, 14.3f, 0, 1, 0, 0), V(100.6f, 10.2f, 0, 0, 1, 0), V(110.3f, 90.7f, 0, 0, 0, 1),
                           V(20.1f, 100.4f, 0, 1, 1, 0), V(140.2f, 30.3f, 0, 1, 1, 1), V(240.3f, 20.6f, 0, 0, 1, 1),
                           V(230.6f, 110.2f, 0, 1, 0, 1), V(150.4f, 120.3f, 0, 0.5f, 0.25f, 0.75f)})};
    r.push_back(row);
  }
  {
    Row row;
    row.name = "polygon, smooth, and a flat fan";
    row.prims = {poly(66, {V(60.3f, 5.2f, 0, 1, 0, 0), V(115.6f, 45.3f, 0, 0, 1, 0), V(95.2f, 115.4f, 0, 0, 0, 1),
                           V(25.7f, 115.1f, 0, 1, 1, 0), V(5.4f, 45.6f, 0, 1, 0, 1)})};
    r.push_back(row);
    row.name = "flat triangle fan";
    row.state.flat = true;
    row.prims = {poly(69, {V(128.3f, 64.2f, 0, 1, 1, 1), V(230.6f, 60.3f, 0, 1, 0, 0), V(200.2f, 120.7f, 0, 0, 1, 0),
                           V(130.4f, 124.3f, 0, 0, 0, 1), V(40.3f, 100.6f, 0, 1, 1, 0), V(30.7f, 20.2f, 0, 0, 1, 1),
                           V(140.2f, 4.6f, 0, 1, 0, 1)})};
    r.push_back(row);
  }
  {
    Row row;
    row.name = "depth-tested triangle strips, LESS";
    // The first strip stays at z = -0.5 up to x = 120 and then climbs to 0.5 at x = 240. At x =
    // 210 it is near 0.25, behind the right bar's 0, while at x = 75 it is in front of the left
    // bar.
    row.state.depth = true;
    // The first strip is nearer than the bars at the left bar and farther at the right
    // one; where it meets depth 0 no bar lies.
    row.prims = {poly(70, {V(10.2f, 20.3f, -0.5f, 1, 0, 0), V(10.6f, 60.2f, -0.5f, 1, 0, 0), V(120.3f, 20.7f, -0.5f, 1, 1, 0),
                           V(120.4f, 60.6f, -0.5f, 1, 1, 0), V(240.7f, 20.4f, 0.5f, 1, 0, 1), V(240.3f, 60.1f, 0.5f, 1, 0, 1)}),
                 poly(70, {V(60.3f, 5.2f, 0.0f, 0, 1, 0), V(90.6f, 5.4f, 0.0f, 0, 1, 1), V(60.2f, 120.3f, 0.0f, 0, 0, 1),
                           V(90.4f, 120.7f, 0.0f, 0, 0, 1)}),
                 poly(70, {V(200.3f, 5.2f, 0.0f, 0, 1, 0), V(220.6f, 5.4f, 0.0f, 0, 1, 1), V(200.2f, 120.3f, 0.0f, 0, 0, 1),
                           V(220.4f, 120.7f, 0.0f, 0, 0, 1)})};
    r.push_back(row);
  }
  {
    Row row;
    row.name = "blended quad strip, SRC_ALPHA ONE_MINUS_SRC_ALPHA";
    row.state.blend = true;
    // Blend factors 4 and 5 are the SRC_ALPHA and ONE_MINUS_SRC_ALPHA of the row's name; the other
    // blended rows use the same numbers.
    row.state.src = 4;
    row.state.dst = 5;
    // Each rung has one colour and the rungs stand upright, so that the colour does not
    // depend on the diagonal that splits a quad (GL leaves it open).
    row.prims = {poly(71, {V(10.3f, 10.2f, 0, 1, 0, 0, 0.25f), V(10.3f, 110.4f, 0, 1, 0, 0, 0.25f),
                           V(100.2f, 20.3f, 0, 0, 1, 0, 0.75f), V(100.2f, 100.6f, 0, 0, 1, 0, 0.75f),
                           V(240.7f, 10.4f, 0, 0, 0, 1, 0.5f), V(240.7f, 118.2f, 0, 0, 0, 1, 0.5f)}),
                 poly(67, {V(60.2f, 40.3f, 0, 1, 1, 1, 0.5f), V(180.6f, 50.2f, 0, 1, 1, 1, 0.5f),
                           V(120.3f, 124.4f, 0, 1, 1, 1, 0.5f)})};
    r.push_back(row);
  }
  {
    Row row;
    row.name = "stencil NOTEQUAL 1 over a stencilled triangle";
    // The underlay has a state of its own and is drawn before row.prims, so the stencil values it
    // leaves are there when the row's own test runs with the same reference, 1.
    row.underlayState.stencil = true;
    row.underlayState.stencilFunc = 7;
    row.underlayState.stencilRef = 1;
    row.underlayState.stencilZPass = 2;
    row.underlay = {poly(67, {V(40.3f, 10.2f, 0, 0.2f, 0.2f, 0.2f), V(220.6f, 30.4f, 0, 0.2f, 0.2f, 0.2f),
                              V(120.2f, 118.3f, 0, 0.2f, 0.2f, 0.2f)})};
    row.state.stencil = true;
    row.state.stencilFunc = 5;
    row.state.stencilRef = 1;
    row.prims = {poly(68, {V(10.3f, 40.2f, 0, 1, 1, 0), V(245.6f, 40.4f, 0, 1, 1, 0), V(245.2f, 80.3f, 0, 0, 1, 1),
                           V(10.4f, 80.7f, 0, 0, 1, 1)})};
    r.push_back(row);
  }
  {
    Row row;
    row.name = "polygon stipple, a checker";
    // Stippling is chosen as a polygon mode, not by a separate switch. applyState() sends the
    // pattern for every row, and it is mode 3 that puts it to use here.
    row.state.frontMode = row.state.backMode = 3;
    checker(row.state);
    row.prims = {poly(66, {V(10.3f, 10.2f, 0, 1, 0, 0), V(240.6f, 20.4f, 0, 0, 1, 0), V(200.2f, 118.3f, 0, 0, 0, 1),
                           V(30.4f, 110.7f, 0, 1, 1, 1)})};
    r.push_back(row);
  }
  {
    Row row;
    row.name = "polygon mode lines, smooth";
    row.state.frontMode = row.state.backMode = 1;
    row.prims = {poly(67, {V(10.5f, 10.5f, 0, 1, 0, 0), V(120.5f, 30.5f, 0, 0, 1, 0), V(40.5f, 110.5f, 0, 0, 0, 1)}),
                 poly(68, {V(140.5f, 10.5f, 0, 1, 1, 0), V(240.5f, 10.5f, 0, 0, 1, 1), V(240.5f, 110.5f, 0, 1, 0, 1),
                           V(140.5f, 110.5f, 0, 1, 1, 1)})};
    r.push_back(row);
    row.name = "polygon mode lines, flat, width 3";
    // The line mode set for the previous entry is still in row; only shading, width and primitives
    // change.
    row.state.flat = true;
    row.state.lineWidth = 3.0f;
    row.prims = {poly(66, {V(20.5f, 20.5f, 0, 1, 0, 0), V(110.5f, 20.5f, 0, 0, 1, 0), V(110.5f, 100.5f, 0, 0, 0, 1),
                           V(20.5f, 100.5f, 0, 1, 1, 0)}),
                 poly(71, {V(140.5f, 20.5f, 0, 1, 0, 0), V(140.5f, 100.5f, 0, 1, 0, 0), V(190.5f, 20.5f, 0, 0, 1, 0),
                           V(190.5f, 100.5f, 0, 0, 1, 0), V(240.5f, 20.5f, 0, 0, 0, 1), V(240.5f, 100.5f, 0, 0, 0, 1)})};
    r.push_back(row);
  }
  {
    Row row;
    row.name = "polygon mode points, sizes 1 and 3";
    // Mode 0 draws the corners as points and mode 1, used above, draws the edges as lines. Front
    // and back are set together so that the winding of the vertices does not matter.
    row.state.frontMode = row.state.backMode = 0;
    row.prims = {poly(70, {V(10.5f, 10.5f, 0, 1, 0, 0), V(10.5f, 60.5f, 0, 0, 1, 0), V(60.5f, 10.5f, 0, 0, 0, 1),
                           V(60.5f, 60.5f, 0, 1, 1, 0)})};
    r.push_back(row);
    row.name = "polygon mode points, size 3, flat";
    row.state.pointSize = 3.0f;
    row.state.flat = true;
    row.prims = {poly(67, {V(100.5f, 20.5f, 0, 1, 0, 0), V(200.5f, 20.5f, 0, 0, 1, 0), V(150.5f, 100.5f, 0, 0, 0, 1)}),
                 poly(69, {V(60.5f, 64.5f, 0, 1, 1, 0), V(90.5f, 64.5f, 0, 0, 1, 1), V(60.5f, 110.5f, 0, 1, 0, 1)})};
    r.push_back(row);
  }
  {
    Row row;
    row.name = "front faces filled, back faces as lines";
    row.state.backMode = 1;
    // The left triangle runs counter-clockwise (front), the right one clockwise (back).
    row.prims = {poly(67, {V(10.5f, 10.5f, 0, 1, 0, 0), V(110.5f, 20.5f, 0, 0, 1, 0), V(50.5f, 110.5f, 0, 0, 0, 1),
                           V(140.5f, 10.5f, 0, 1, 1, 0), V(190.5f, 110.5f, 0, 0, 1, 1), V(240.5f, 20.5f, 0, 1, 0, 1)})};
    r.push_back(row);
    row.name = "back faces culled, clockwise front";
    row.state.backMode = 2;
    row.state.cull = true;
    // The triangles are those of the entry above. With clockwise as front the left one becomes the
    // back face and the right one the front face, so the two swap roles.
    row.state.ccw = false;
    r.push_back(row);
  }
  {
    Row row;
    row.name = "perspective polygons, smooth and depth-tested";
    // Makes projection() return the frustum instead of the pixel mapping, so the vertices below
    // are eye coordinates, with z between the near plane at -1 and the far plane at -10.
    row.perspective = true;
    row.state.depth = true;
    // A plane quad: its depth does not depend on the diagonal that splits it.
    row.prims = {poly(68, {V(-0.9f, -0.4f, -2.0f, 1, 0, 0), V(0.8f, -0.35f, -6.0f, 0, 1, 0), V(0.8f, 0.3f, -6.0f, 0, 0, 1),
                           V(-0.9f, 0.45f, -2.0f, 1, 1, 0)}),
                 poly(67, {V(-0.5f, -0.4f, -3.0f, 1, 1, 1), V(0.6f, 0.0f, -3.0f, 0, 1, 1), V(-0.3f, 0.42f, -3.0f, 1, 0, 1)})};
    r.push_back(row);
  }
}

// States the board cannot draw: the core's software rasterisers draw them.
void softwareRows(std::vector<Row>& r) {
  // Sizes 1-8 at quarter pixels, each point apart from the others.
  static const char* const kSmooth[] = {"smooth points, size 1, blended", "smooth points, size 2, blended",
                                        "smooth points, size 3, blended", "smooth points, size 4, blended",
                                        "smooth points, size 5, blended", "smooth points, size 6, blended",
                                        "smooth points, size 7, blended", "smooth points, size 8, blended"};
  // Sixteen points for each size, 60 pixels apart in x and 30 in y, so that even size 8 leaves a
  // gap between neighbours.
  for (int size = 1; size <= 8; ++size) {
    Row row;
    row.name = kSmooth[size - 1];
    row.state.pointSmooth = true;
    row.state.pointSize = float(size);
    // Coverage scales the colour as well as alpha: ONE, ONE_MINUS_SRC_ALPHA blends it
    // over the background as GL's SRC_ALPHA, ONE_MINUS_SRC_ALPHA blends alpha coverage.
    row.state.blend = true;
    row.state.src = 1;
    row.state.dst = 5;
    std::vector<Vertex> v;
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 4; ++j) {
        // p depends on the column alone and q runs through all four quarters within a column, so
        // the 16 points cover every pairing of the x and y offsets once. For i = 1, j = 2: p =
        // 0.375, q = 0.875, and the point lies at (80.375, 76.875).
        const float q = 0.25f * float((i + j) % 4) + 0.125f, p = 0.25f * float(i) + 0.125f;
        v.push_back(V(20.0f + 60 * i + p, 16.0f + 30 * j + q, 0, 1, 1 - 0.25f * float(j), 0.5f, 1));
      }
    row.prims = {points(v)};
    r.push_back(row);
  }
  {
    // Separate x- and y-major lines, and a strip whose segments keep their major axis and
    // direction: the pattern runs on from one segment into the next.
    Row row;
    row.name = "stippled lines, 0x0f0f, repeat 2";
    row.state.stipple = 0x0f0f;
    // Each pattern bit lasts two pixels, so 0x0f0f gives eight pixels on, then eight off.
    row.state.repeat = 2;
    // Slopes of 1/3 from pixel centres keep a sixth of a pixel off the minor-axis ties.
    row.prims = {lines({V(16.5f, 10.5f, 0, 1, 1, 1), V(208.5f, 74.5f, 0, 1, 0.5f, 0)}),
                 lines({V(230.5f, 10.5f, 0, 0, 1, 0), V(193.5f, 121.5f, 0, 0, 1, 1)}),
                 strip({V(10.5f, 40.5f, 0, 1, 0, 0), V(100.5f, 70.5f, 0, 1, 1, 0), V(160.5f, 90.5f, 0, 0, 0, 1)})};
    r.push_back(row);
    row.name = "stippled lines, 0x3f27, repeat 3";
    row.state.stipple = 0x3f27;
    // An uneven pattern, read from the low bit: with each bit lasting three pixels it runs 9 on, 6
    // off, 3 on, 6 off, 18 on, 6 off, and repeats after 48. A wrong direction or start shows at
    // once.
    row.state.repeat = 3;
    r.push_back(row);
  }
  // Textures of 2 x 2 texels, NEAREST, coordinates inside texels.
  {
    Row row;
    row.name = "textured points, size 1, MODULATE";
    row.state.texture = true;
    row.texture = quadrants();
    std::vector<Vertex> v;
    // i picks the texel, its low bit the column and its high bit the row; j picks the green of the
    // vertex, 0.5 or 1. Each texel is thus drawn once dimmed and once unchanged by MODULATE.
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 2; ++j)
        v.push_back(T(20.5f + 60 * i, 30.5f + 60 * j, 0.25f + 0.5f * float(i & 1), 0.25f + 0.5f * float(i >> 1),
                      1, 0.5f + 0.5f * float(j), 1, 1));
    row.prims = {textured(points(v))};
    r.push_back(row);
    // Decal over a half-transparent texel: GL mixes in the fragment's colour there.
    row.name = "textured points, size 3, DECAL";
    row.state.pointSize = 3.0f;
    // env 1 is DECAL; the MODULATE rows leave the field at its default.
    row.state.env = 1;
    row.texture = quadrants(128);
    r.push_back(row);
  }
  {
    Row row;
    row.name = "textured lines, MODULATE";
    row.state.texture = true;
    row.texture = quadrants();
    // s runs along each line across the texel edge, t picks a row of texels; the lines run
    // along rows or at a slope of 1/3 from pixel centres, off the minor-axis ties.
    row.prims = {textured(lines({T(10.5f, 20.5f, 0.0f, 0.25f, 1, 1, 1), T(240.5f, 20.5f, 1.0f, 0.25f, 1, 0.5f, 1),
                                 T(10.5f, 50.5f, 0.0f, 0.75f), T(240.5f, 50.5f, 1.0f, 0.75f),
                                 T(120.5f, 70.5f, 0.25f, 0.0f, 0.5f, 1, 1), T(138.5f, 124.5f, 0.25f, 1.0f)}))};
    r.push_back(row);
    row.name = "textured lines, DECAL, width 3";
    row.state.env = 1;
    row.state.lineWidth = 3.0f;
    r.push_back(row);
    row.name = "textured lines, DECAL, width 2.5";
    // A fractional width; the state, texture and vertices are otherwise those of the width 3
    // entry.
    row.state.lineWidth = 2.5f;
    r.push_back(row);
  }
  {
    // The texture-blend pass takes these where the board has it; the rig's board reports
    // no pass, so they go to the software polygon rasteriser.
    Row row;
    row.name = "textured triangles, MODULATE";
    row.state.texture = true;
    row.texture = quadrants();
    row.prims = {textured(poly(67, {T(10.3f, 10.2f, 0, 0, 1, 1, 1), T(120.6f, 20.4f, 1, 0, 1, 0.5f, 0.5f),
                                    T(40.2f, 115.7f, 0, 1, 0.5f, 1, 1), T(130.1f, 100.3f, 0, 0),
                                    T(250.2f, 120.6f, 1, 1), T(200.7f, 8.3f, 1, 0)}))};
    r.push_back(row);
    row.name = "textured triangles, DECAL";
    row.state.env = 1;
    r.push_back(row);
  }
}

// Lines that end at pixel centres and never run through a minor-axis tie.
std::vector<Row> makeRows() {
  // The order of the result is the order of the calls: lines and points first, then polygonRows(),
  // the antialiased lines, and softwareRows() at the end. A row's index therefore shifts when one
  // is put in ahead of it.
  std::vector<Row> r;
  {
    Row row;
    row.name = "thin lines, smooth shading";
    row.prims = {lines({V(10.5f, 20.5f, 0, 1, 0, 0), V(120.5f, 47.3f, 0, 0, 0, 1), V(20.5f, 100.5f, 0, 0, 1, 0),
                        V(43.2f, 10.5f, 0, 1, 1, 0), V(200.5f, 110.5f, 0, 1, 1, 1), V(140.5f, 60.2f, 0, 0, 1, 1),
                        V(250.5f, 5.5f, 0, 1, 0, 1), V(130.5f, 30.7f, 0, 0.5f, 0.5f, 0.5f)})};
    r.push_back(row);
  }
  {
    Row row;
    row.name = "line strip, flat shading";
    row.state.flat = true;
    row.prims = {strip({V(12.5f, 12.5f, 0, 1, 0, 0), V(90.5f, 40.2f, 0, 0, 1, 0), V(60.3f, 110.5f, 0, 0, 0, 1),
                        V(240.5f, 90.5f, 0, 1, 1, 0), V(200.2f, 20.5f, 0, 0, 1, 1)})};
    r.push_back(row);
  }
  {
    Row row;
    row.name = "line strip in the current colour";
    // Used because plain() below sends no vertex colours.
    row.color[0] = 0.75f, row.color[1] = 0.25f, row.color[2] = 0.5f;
    row.prims = {plain(strip({W(30.5f, 100.5f), W(130.5f, 70.3f), W(150.3f, 10.5f), W(250.5f, 60.5f)}))};
    r.push_back(row);
  }
  {
    Row row;
    row.name = "wide lines, width 3";
    row.state.lineWidth = 3.0f;
    row.prims = {lines({V(20.5f, 30.5f, 0, 1, 0, 0), V(200.5f, 30.5f, 0, 0, 0, 1), V(60.5f, 50.5f, 0, 0, 1, 0),
                        V(60.5f, 120.5f, 0, 1, 1, 0)})};
    r.push_back(row);
  }
  {
    Row row;
    row.name = "stippled line, 0x0f0f";
    row.state.stipple = 0x0f0f;
    row.prims = {lines({V(16.5f, 40.5f, 0, 1, 1, 1), V(208.5f, 64.7f, 0, 1, 0.5f, 0)})};
    r.push_back(row);
  }
  {
    Row row;
    row.name = "alpha-tested points and lines, GREATER 0.5";
    row.state.alphaTest = true;
    row.state.alphaFunc = 4;
    // The points' alphas are 0.25, 0.75, 0.5 and 1. The third equals the reference, the one value
    // on which GREATER and GEQUAL disagree.
    row.state.alphaRef = 0.5f;
    row.state.pointSize = 3.0f;
    row.prims = {points({V(20.5f, 20.5f, 0, 1, 0, 0, 0.25f), V(60.5f, 20.5f, 0, 0, 1, 0, 0.75f),
                         V(100.5f, 20.5f, 0, 0, 0, 1, 0.5f), V(140.5f, 20.5f, 0, 1, 1, 0, 1.0f)}),
                 lines({V(10.5f, 60.5f, 0, 1, 1, 1, 0.25f), V(240.5f, 70.3f, 0, 1, 1, 1, 0.25f),
                        V(10.5f, 100.5f, 0, 0, 1, 1, 0.75f), V(240.5f, 110.3f, 0, 0, 1, 1, 0.75f)})};
    r.push_back(row);
  }
  {
    Row row;
    row.name = "stippled wide line, 0x00ff, width 2";
    row.state.stipple = 0x00ff;
    row.state.lineWidth = 2.0f;
    row.prims = {lines({V(16.5f, 40.5f, 0, 1, 1, 1), V(208.5f, 64.7f, 0, 1, 0.5f, 0)})};
    r.push_back(row);
  }
  {
    Row row;
    row.name = "depth-tested lines, LESS";
    row.state.depth = true;
    row.state.depthFunc = 1;
    // Drawn in this order, the green line at z = 0.5 loses to the red one where they cross, and
    // the blue one at -0.8 wins over it.
    row.prims = {lines({V(10.5f, 60.5f, -0.5f, 1, 0, 0), V(240.5f, 70.3f, -0.5f, 1, 0, 0),
                        V(100.5f, 5.5f, 0.5f, 0, 1, 0), V(120.3f, 120.5f, 0.5f, 0, 1, 0),
                        V(160.5f, 5.5f, -0.8f, 0, 0, 1), V(170.2f, 120.5f, -0.8f, 0, 0, 1)})};
    r.push_back(row);
  }
  {
    Row row;
    row.name = "blended lines, SRC_ALPHA ONE_MINUS_SRC_ALPHA";
    row.state.blend = true;
    row.state.src = 4;
    row.state.dst = 5;
    row.prims = {lines({V(10.5f, 30.5f, 0, 1, 0, 0, 0.5f), V(240.5f, 50.2f, 0, 1, 0, 0, 0.25f),
                        V(30.5f, 110.5f, 0, 0, 1, 0, 0.75f), V(200.3f, 80.5f, 0, 0, 1, 1, 0.5f)})};
    r.push_back(row);
  }
  {
    Row row;
    row.name = "stencil EQUAL 1 over a stencilled band";
    row.underlayState.stencil = true;
    row.underlayState.stencilFunc = 7;
    row.underlayState.stencilRef = 1;
    row.underlayState.stencilZPass = 2;
    row.underlayState.lineWidth = 5.0f;
    // A line of width 5 along y = 64.5 serves as the band; the two slanting lines of row.prims
    // cross it, and EQUAL 1 keeps only the parts inside.
    row.underlay = {lines({V(10.5f, 64.5f, 0, 0.2f, 0.2f, 0.2f), V(245.5f, 64.5f, 0, 0.2f, 0.2f, 0.2f)})};
    row.state.stencil = true;
    row.state.stencilFunc = 2;
    row.state.stencilRef = 1;
    row.prims = {lines({V(20.5f, 10.5f, 0, 1, 1, 0), V(60.3f, 120.5f, 0, 1, 1, 0), V(100.5f, 120.5f, 0, 0, 1, 1),
                        V(140.2f, 10.5f, 0, 0, 1, 1)})};
    r.push_back(row);
  }
  {
    Row row;
    row.name = "points, size 1";
    row.prims = {points({V(10.5f, 10.5f, 0, 1, 0, 0), V(100.5f, 64.5f, 0, 0, 1, 0), V(200.5f, 100.5f, 0, 0, 0, 1),
                         V(250.5f, 3.5f, 0, 1, 1, 0)})};
    r.push_back(row);
  }
  {
    Row row;
    row.name = "points, size 3";
    row.state.pointSize = 3.0f;
    row.prims = {points({V(10.5f, 10.5f, 0, 1, 0, 0), V(100.5f, 64.5f, 0, 0, 1, 0), V(200.5f, 100.5f, 0, 0, 0, 1)})};
    r.push_back(row);
  }
  {
    Row row;
    row.name = "points, size 2 and 4, on pixel corners";
    row.state.pointSize = 2.0f;
    // An even square is symmetric about a pixel corner: size 2 at (20, 20) spans 19 to 21, which
    // is pixels 19 and 20 in each direction.
    row.prims = {points({V(20, 20, 0, 1, 0, 0), V(84, 84, 0, 0, 1, 0), V(150, 40, 0, 0, 0, 1)})};
    r.push_back(row);
    row.name = "points, size 4, depth-tested";
    row.state.pointSize = 4.0f;
    row.state.depth = true;
    // The second point is nearer and shifted by one pixel up and right. It covers 3 x 3 pixels of
    // the first, which keeps 7 of its 16: its left column and bottom row.
    row.prims = {points({V(40, 40, 0.5f, 1, 0, 0), V(41, 41, -0.5f, 0, 1, 0), V(150, 64, 0, 0, 0, 1)})};
    r.push_back(row);
  }
  {
    // Odd sizes on whole window coordinates: GL's square is centred on the pixel above
    // and right of the point.
    Row row;
    row.name = "points, size 3, on whole pixels";
    row.state.pointSize = 3.0f;
    row.prims = {points({V(20, 90, 0, 1, 0, 0), V(60, 30, 0, 0, 1, 0), V(100.5f, 64, 0, 0, 0, 1), V(140, 64.5f, 0, 1, 1, 0)})};
    r.push_back(row);
    row.name = "points, size 5, on whole pixels";
    row.state.pointSize = 5.0f;
    r.push_back(row);
  }
  // Every eighth of a pixel in x and y: the squares follow GL's pixel centres.
  static const char* const kOffGrid[] = {"points, size 1, off the pixel grid", "points, size 2, off the pixel grid",
                                         "points, size 3, off the pixel grid", "points, size 4, off the pixel grid"};
  for (int size = 1; size <= 4; ++size) {
    Row row;
    row.name = kOffGrid[size - 1];
    row.state.pointSize = float(size);
    std::vector<Vertex> v;
    for (int i = 0; i < 8; ++i)
      for (int j = 0; j < 8; ++j) {
        // The extra 1/32 keeps every coordinate away from whole and half pixels, where rounding
        // could go either way. i = 4 gives 0.53125, just past the centre, and i = 3 gives 0.40625,
        // before it.
        const float fx = float(i) / 8 + 1.0f / 32, fy = float(j) / 8 + 1.0f / 32;
        v.push_back(V(8.0f + 30 * i + fx, 8.0f + 15 * j + fy, 0, 1, 0.5f, 0.25f));
      }
    row.prims = {points(v)};
    r.push_back(row);
  }
  {
    Row row;
    row.name = "points in the current colour, blended";
    row.state.pointSize = 5.0f;
    row.state.blend = true;
    row.state.src = 4;
    row.state.dst = 5;
    // The alpha of 0.5 has to come from the current colour, since these points send none of their
    // own; blending then takes half of the yellow and half of the background.
    row.color[0] = 1, row.color[1] = 1, row.color[2] = 0, row.color[3] = 0.5f;
    row.prims = {plain(points({W(30.5f, 30.5f), W(128.5f, 64.5f), W(220.5f, 100.5f)}))};
    r.push_back(row);
  }
  {
    Row row;
    row.name = "perspective lines and points";
    row.perspective = true;
    row.state.depth = true;
    row.prims = {lines({V(-0.8f, -0.3f, -2, 1, 0, 0), V(0.7f, 0.2f, -6, 0, 0, 1), V(-0.5f, 0.4f, -1.5f, 0, 1, 0),
                        V(0.3f, -0.45f, -4, 1, 1, 0)}),
                 points({V(0.1f, 0.1f, -3, 1, 1, 1), V(-0.2f, -0.2f, -2, 0, 1, 1)})};
    r.push_back(row);
  }
  polygonRows(r);
  {
    Row row;
    row.name = "antialiased lines";
    row.state.lineSmooth = true;
    row.prims = {plain(lines({W(10.5f, 20.5f), W(240.5f, 60.3f), W(30.5f, 120.5f), W(60.2f, 10.5f)}))};
    r.push_back(row);
  }
  softwareRows(r);
  return r;
}

void* allocate(uint32_t bytes) { return std::malloc(bytes); }
void release(void* p) { std::free(p); }

// Shared by every Rig and set up again in each fresh(), because the library is handed pointers to
// their buffer members.
PlaneBuffer gColour, gDepth, gStencil, gScratch, gStipple;


// Writes every attribute it handles, those at their defaults included, because the primitives
// follow the underlay in the same context and would otherwise inherit its state. A new State field
// has no effect on the picture until it is sent from here.
void applyState(const State& s) {
  // This switch takes 1 for off and 2 for on, unlike the other enables below, which take 0 and 1.
  setw(123, {s.depth ? 2u : 1u});
  setw(124, {s.depthFunc});
  setw(125, {s.blend ? 1u : 0u});
  setw(126, {s.src, s.dst});
  setw(118, {s.stencil ? 1u : 0u});
  setw(119, {s.stencilFunc, s.stencilRef, s.stencilMask});
  setw(120, {s.stencilFail, s.stencilZPass, s.stencilZFail});
  // 0xffff stands for no stipple and becomes a full word of ones with repeat 1. Any other 16-bit
  // pattern is copied into both halves, as 65537 is 0x10001: 0x3f27 becomes 0x3f273f27.
  setw(92, {s.stipple == 0xffff ? 0xffffffffu : s.stipple * 65537u});
  setw(93, {s.stipple == 0xffff ? 1u : s.repeat});
  setf(91, {s.lineWidth});
  setf(90, {s.pointSize});
  // Three shade attributes must agree: 1 is flat, 2 is smooth.
  for (uint32_t id : {83u, 86u, 94u}) setw(id, {s.flat ? 1u : 2u});
  setw(100, {s.lineSmooth ? 1u : 0u});
  setw(99, {s.pointSmooth ? 1u : 0u});
  setw(152, {s.texture ? 1u : 0u});
  setw(158, {s.minFilter});
  setw(159, {s.magFilter});
  setw(154, {s.wrapS});
  setw(155, {s.wrapT});
  setw(162, {s.env});
  setw(163, {s.env});
  setw(121, {s.alphaTest ? 1u : 0u});
  // The function and the reference travel as one attribute of two words; the reference goes as the
  // bits of its float, not as a converted integer.
  uint32_t alpha[2] = {s.alphaFunc, 0};
  std::memcpy(&alpha[1], &s.alphaRef, 4);
  N_SetAttr(122, alpha);
  setw(96, {s.frontMode});
  setw(97, {s.backMode});
  setw(49, {s.cull ? 1u : 0u});
  setw(50, {s.cullMode});
  setw(48, {s.ccw ? 1u : 0u});
  // 128 pattern bytes become 32 words, one for each pixel row. The copy keeps the bytes in memory
  // order and avoids reading a byte array through a word pointer.
  uint32_t rows[32];
  std::memcpy(rows, s.polygonStipple, sizeof rows);
  N_SetAttr(95, rows);
}

// Header of three words (opcode, attribute mask, vertex count), then for each vertex four words
// per attribute named in the mask. Two coloured vertices give mask 0x50 and 3 + 2 * 8 = 19 words;
// texture coordinates make that 0x450 and 27.
std::vector<uint32_t> packetWords(const Prim& p) {
  constexpr uint32_t kPos4 = 1u << 4, kRGBA = 1u << 6, kTex = 1u << 10;
  const uint32_t mask = kPos4 | (p.colors ? kRGBA : 0) | (p.texCoords ? kTex : 0);
  std::vector<uint32_t> w = {p.opcode, mask, uint32_t(p.v.size())};
  auto f = [&](float x) { w.push_back(asWord(x)); };
  for (const Vertex& v : p.v) {
    // The order of position, colour and texture coordinates follows the rising mask bits, and the
    // conditions must match those that built the mask, or the words of all later vertices shift.
    f(v.x), f(v.y), f(v.z), f(v.w);
    if (p.colors) f(v.r), f(v.g), f(v.b), f(v.a);
    if (p.texCoords) f(v.s), f(v.t), f(0.0f), f(1.0f);
  }
  return w;
}

// Clip coordinates to the unit square of the viewport (x, y to [0, w], z to [w, 0]).
constexpr float kWindowFix[16] = {0.5f, 0, 0, 0.5f, 0, 0.5f, 0, 0.5f, 0, 0, -0.5f, 0.5f, 0, 0, 0, 1};
constexpr float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// Row-major product a * b for column vectors, so b acts first. out must not overlap a or b, as its
// elements are written while both are still being read. Each sum is kept in double and rounded
// once.
void multiply(const float* a, const float* b, float* out) {
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      double s = 0;
      for (int k = 0; k < 4; ++k) s += double(a[4 * i + k]) * double(b[4 * k + j]);
      out[4 * i + j] = float(s);
    }
}

}  // namespace

// The list is built on the first call and lives to the end of the program, so references to its
// rows stay valid.
const std::vector<Row>& rows() {
  static const std::vector<Row> kRows = makeRows();
  return kRows;
}

// Writes 16 floats, row-major, to m; matrices() puts the window step in front of them.
void projection(const Row& row, float* m) {
  if (row.perspective) {
    // A frustum of the window's aspect, near 1, far 10.
    const float l = -1, r = 1, b = -0.5f, t = 0.5f, n = 1, f = 10;
    // The x scale is 1, the y scale 2, and w becomes -z. The eye point (-0.9, -0.4, -2) gives clip
    // (-0.9, -0.8) with w = 2, that is -0.45 and -0.4 after the division, or 0.275 of the width
    // and 0.3 of the height.
    const float p[16] = {2 * n / (r - l), 0, (r + l) / (r - l), 0, 0, 2 * n / (t - b), (t + b) / (t - b), 0,
                         0, 0, -(f + n) / (f - n), -2 * f * n / (f - n), 0, 0, -1, 0};
    std::memcpy(m, p, sizeof p);
  } else {
    // Pixel coordinates to clip space: x = 0 becomes -1 and x = kWidth becomes 1, likewise for y.
    // z passes through unchanged, so rows give depths between -1 (near) and 1 (far).
    const float p[16] = {2.0f / kWidth, 0, 0, -1, 0, 2.0f / kHeight, 0, -1, 0, 0, 1, 0, 0, 0, 0, 1};
    std::memcpy(m, p, sizeof p);
  }
}

struct Rig::Impl {
  // The board lives as long as the Rig, while the library context on top of it is rebuilt for
  // every row; memory contents therefore last from one draw() to the next until the clear
  // overwrites them.
  board::Board hw;
  // Null until the first fresh(), and again once ~Rig() has destroyed it; pump() checks for this.
  NContext* ctx = nullptr;
  // The caller's vector, set only while draw() runs. Null means that the words go to the board
  // without being recorded.
  std::vector<uint32_t>* packets = nullptr;
  uint32_t debugFlags = 0;
  // Held as a member because the library is given its address and draws with it after bind() has
  // returned.
  NTexImage level{};  // the bound texture's level 0, over the row's texels

  Impl() {
    // The register base is a byte offset and the array is indexed in words, hence the division by
    // 4.
    uint32_t* slots = hw.registers() + REG_SLOT_BASE / 4;
    unsigned slot = 0;
    // Each plane gets one slot for every 128 x 128 tile, with sizes rounded up. The region sits in
    // the low 15 bits, tile x from bit 15 and tile y from bit 21. The mask matters for kStencil,
    // 0x8003, whose top bit would otherwise land in tile x: its tiles at x = 0 and 1 become 0x0003
    // and 0x8003.
    for (uint32_t region : {kColour, kDepth, kStencil, kScratch, kStipple, kMarker})
      for (unsigned ty = 0; ty < (kHeight + 127) / 128; ++ty)
        for (unsigned tx = 0; tx < (kWidth + 127) / 128; ++tx)
          slots[slot++] = (region & 0x7FFF) | tx << 15 | ty << 21;
    slots[slot++] = kTemp2;
    slots[slot++] = kTemp3;
    // The slots left over get a region number that none of the planes uses.
    for (; slot < 256; ++slot) slots[slot] = 0x7FFF;
    // A row that fills the recording queue (software fragments) hands each full half to
    // the board, as the driver's queue does.
    zebSetRecordingHandOver(
        [](void* self, const uint32_t* words, uint32_t count) {
          Impl& p = *static_cast<Impl*>(self);
          if (p.packets) p.packets->insert(p.packets->end(), words, words + count);
          p.hw.runWords(words, count);
        },
        this);
  }
  // The hook holds this object's address, so it must be gone before the object is.
  ~Impl() { zebSetRecordingHandOver(nullptr, nullptr); }

  // The packets written so far go to the board; the recording queue starts again and
  // every block starts a new packet.
  void pump() {
    // The words are recorded before they run and the queue is emptied last. With the hook doing
    // the same for full halves, packets holds the stream in the order the board received it.
    NRecordingQueue& q = zebRecordingQueue();
    if (packets) packets->insert(packets->end(), q.words, q.words + q.used);
    hw.runWords(q.words, q.used);
    zebResetRecordingQueue();
    if (ctx)
      for (NUcodeBlock& b : ctx->blocks) b.itemCount = 255;
  }

  // Rebuilds library and context so that a row's picture does not depend on the rows drawn before
  // it. The old context goes before the library is reset, and the board services are installed
  // before a new context can ask for them.
  void fresh() {
    if (ctx) N_DestroyContext(ctx);
    _NResetLibrary();
    zebResetRecordingQueue();
    _NInitLibrary(allocate, release);
    // Read-backs see the packets written so far: they go to the board first.
    installBoardServices({kWidth, kHeight, kTemp2, kTemp3, kMarker, &gScratch.buffer, &hw,
                          [](void* self) { static_cast<Impl*>(self)->pump(); }, this});
    // Set after the library has been initialised and before the context is created, so a change
    // through setDebugFlags() takes effect with the next draw().
    nLib.nDebugFlags = debugFlags;
    ctx = N_CreateContext();
    N_MakeCurrent(ctx);
    N_SetAttrWord(76, 1);
    N_SetAttrWord(58, 1);  // GL's current edge flag starts true (the request layer's default)
    // The second argument is the plane's bit in the clear mask: draw() passes the same 0x1, 0x100
    // and 0x200 to N_Clear(). The two helper buffers have none and are not part of that clear.
    gColour.init(kColour, 0x1, 32, kWidth, kHeight);
    gDepth.init(kDepth, 0x100, 24, kWidth, kHeight);
    gStencil.init(kStencil, 0x200, 4, kWidth, kHeight);
    gScratch.init(kScratch, 0, 32, kWidth, kHeight);
    gStipple.init(kStipple, 0, 32, kWidth, kHeight);
    GLBuffer* list[] = {&gColour.buffer, &gDepth.buffer, &gStencil.buffer};
    N_SetBuffers(3, list);
    // Mind the names: the context's scratch buffer is gStipple, while gScratch went to the board
    // services above.
    ctx->d.scratchBuffer = &gStipple.buffer;
    // One rectangle over the whole window: the origin in the first word, height in the high half
    // and width in the low half of the second.
    const uint32_t rect[2] = {0, (uint32_t(kHeight) << 16) | uint32_t(kWidth)};
    N_SetClipRects(1, rect);
    N_SetAttrWord(168, 1);
    // The viewport names its last pixel, not its size, hence the - 1.
    const int32_t vp[4] = {0, 0, kWidth - 1, kHeight - 1};
    N_SetAttr(51, vp);
    setf(52, {0.0f, 1.0f});
    N_SetAttrWord(79, 0);
    N_SetAttrWord(46, 0);
    for (uint32_t shade : {83u, 86u, 94u}) N_SetAttrWord(shade, 2);
  }

  // Folds the window step and the projection into one matrix and leaves the other two stacks at
  // identity. In an ordinary row x comes out as x / kWidth, and z = -0.5 as 0.75, since the window
  // step turns depth round.
  void matrices(const Row& row) {
    float p[16], m[16];
    projection(row, p);
    multiply(kWindowFix, p, m);
    _NSetSBStackAttr(ctx, 0 * 6 + 3, NDIRTY_MATRIX, kIdentity);
    _NSetSBStackAttr(ctx, 2 * 6 + 3, NDIRTY_MATRIX, m);
    _NSetSBStackAttr(ctx, 1 * 6 + 3, NDIRTY_MATRIX, kIdentity);
  }

  // Level 0 of the row's texture, converted once the buffers give the channel maxima.
  void bind(const Texture& t) {
    // A row without texels leaves the texture unbound.
    if (t.rgba.empty()) return;
    _NValidate(ctx, ctx->d.dirty);
    // Only a pointer to the row's texels is stored, so the row has to outlive the drawing. The
    // cast is there because the image structure takes a pointer to non-const data.
    level = NTexImage{const_cast<uint8_t*>(t.rgba.data()), 1, t.width, t.height, 0, 8, 0, 0, t.components, nullptr};
    N_BindAttrMap(&level);
  }

  // Used for the underlay and for the row itself. State and current colour are sent anew each
  // time, since the coloured vertices of an earlier list may have changed the current colour.
  void drawPrims(const std::vector<Prim>& prims, const State& s, const float* color) {
    applyState(s);
    N_SetAttr(53, color);
    for (const Prim& p : prims) {
      std::vector<uint32_t> w = packetWords(p);
      N_ExecutePackets(w.data(), int(w.size()));
      // Sending each primitive off at once leaves an empty queue for the next one.
      pump();
    }
  }
};

Rig::Rig() : p_(std::make_unique<Impl>()) {}
// The context and library are torn down here, while the board and the hand-over hook still exist;
// p_ itself is destroyed only after this body.
Rig::~Rig() {
  if (p_->ctx) N_DestroyContext(p_->ctx);
  p_->ctx = nullptr;
  _NResetLibrary();
}

// The order is fixed: fresh() creates the context that all later steps write to, the clear has to
// precede the underlay, and the underlay has to precede the primitives that are tested or blended
// against it.
bool Rig::draw(const Row& row, std::vector<uint32_t>* packets, std::string* error) {
  Impl& p = *p_;
  p.packets = packets;
  // The log starts empty, so what is reported below belongs to this row alone.
  p.hw.clearLog();
  p.fresh();
  p.matrices(row);
  // The clear, with the row's values.
  setf(169, {32.0f / 255, 64.0f / 255, 96.0f / 255, 0.0f});
  setf(171, {row.clearDepth});
  N_SetAttrWord(172, row.clearStencil);
  N_Clear(0x1 | 0x100 | 0x200, 0, 0, kWidth, kHeight, 1, 0);
  p.pump();
  if (!row.underlay.empty()) p.drawPrims(row.underlay, row.underlayState, row.color);
  // Bound after the underlay, which is therefore drawn without the row's texture.
  p.bind(row.texture);
  p.drawPrims(row.prims, row.state, row.color);
  // The caller's vector is let go here, so later words cannot be written to it.
  p.packets = nullptr;
  std::string why;
  for (const std::string& e : p.hw.errors()) why += "board: " + e + "\n";
  for (const std::string& e : p.hw.unparsed()) why += "board: unparsed packet " + e + "\n";
  // Overwritten on success too, then with an empty string. Each problem takes one line, board
  // errors ahead of unparsed packets.
  if (error) *error = why;
  return why.empty();
}

// Reads the plane as the last draw() left it, one word per pixel, and keeps the low 24 bits so
// that the top byte cannot upset a comparison.
std::vector<uint32_t> Rig::colour() {
  std::vector<uint32_t> out(size_t(kWidth) * kHeight);
  p_->hw.readRegion(kColour, 0, 0, kWidth, kHeight, out.data());
  for (uint32_t& c : out) c &= 0xffffff;
  return out;
}
// Depth values have 24 bits, as gDepth is set up; the rest of each word is dropped.
std::vector<uint32_t> Rig::depth() {
  std::vector<uint32_t> out(size_t(kWidth) * kHeight);
  p_->hw.readRegion(kDepth, 0, 0, kWidth, kHeight, out.data());
  for (uint32_t& c : out) c &= 0xffffff;
  return out;
}
// The stencil has a region of its own, apart from depth, and its value is taken from the low byte
// of each word.
std::vector<uint32_t> Rig::stencil() {
  std::vector<uint32_t> out(size_t(kWidth) * kHeight);
  p_->hw.readRegion(kStencil, 0, 0, kWidth, kHeight, out.data());
  for (uint32_t& c : out) c &= 0xff;
  return out;
}
// The reference is valid for as long as the Rig exists; its error log covers the last draw() only.
board::Board& Rig::board() { return p_->hw; }
void Rig::setDebugFlags(uint32_t flags) { p_->debugFlags = flags; }

}  // namespace boardscene
