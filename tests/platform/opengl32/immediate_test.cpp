// Immediate-mode scripts through opengl32, the client's Begin/End batch and vertex
// ring, and the server's vertex-ring handler, against a small GL 1.0 immediate-mode
// model. On the server, Begin, End and the per-vertex commands are recorded and the
// array primitive is recorded as the core draws it (attributes a primitive lacks from
// the core's current values, which its last vertex then updates).
// The server's header first: the system GL header's macros would rename its constants.
#include "glstack.h"
#include "glvtl.h"

#include <GL/gl.h>
#include <GL/wgl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "glproto/glapi.h"
#include "glproto/glcolor.h"
#include "glproto/glparams.h"
#include "win32/host.h"

namespace {

using namespace glproto;

// ---- Vertices and shapes, as both sides describe them ----

struct Vtx {
  // The defaults are GL's initial current values. The model starts from them and the recorder is
  // reset to them, so changing one shifts both sides away from what a new context holds.
  float p[4] = {0, 0, 0, 1};
  float c[4] = {1, 1, 1, 1};
  float index = 1;
  float n[3] = {0, 0, 1};
  float t[4] = {0, 0, 0, 1};
  // Kept as 0 or 1 by every writer that takes it from a call, so flags set with different nonzero
  // values still compare equal.
  uint32_t edge = 1;
};

// Compares the float groups bit for bit, so 0.0 and -0.0 differ there, while the index is compared
// by value. Edge flags count only on request, because strips and fans carry none worth comparing.
bool sameValues(const Vtx& a, const Vtx& b, bool edges) {
  return std::memcmp(a.p, b.p, 16) == 0 && std::memcmp(a.c, b.c, 16) == 0 && a.index == b.index &&
         std::memcmp(a.n, b.n, 12) == 0 && std::memcmp(a.t, b.t, 16) == 0 && (!edges || a.edge == b.edge);
}

// Text for failure messages only. %g prints six digits, so two vertices that differ in their last
// bits can look alike here.
std::string describe(const Vtx& v) {
  char s[256];
  std::snprintf(s, sizeof s, "p(%g %g %g %g) c(%g %g %g %g) i%g n(%g %g %g) t(%g %g %g %g) e%u", v.p[0], v.p[1],
                v.p[2], v.p[3], v.c[0], v.c[1], v.c[2], v.c[3], v.index, v.n[0], v.n[1], v.n[2], v.t[0], v.t[1],
                v.t[2], v.t[3], v.edge);
  return s;
}

// A point, a line (ordered) or a polygon (a vertex cycle: repeated neighbours
// dropped, started at its least position).
struct Shape {
  int kind = 0;  // 1 point, 2 line, 3 polygon
  // Set for separate triangles, quads and polygons, whose edge flags are compared; clear for all
  // other shapes.
  bool edges = false;
  std::vector<Vtx> v;
  std::vector<Vtx> alt = {};  // per vertex, values a group may take instead (the model's)
};

// Each group as `a` has it or as `b` has it.
bool eitherValues(const Vtx& g, const Vtx& a, const Vtx& b) {
  // Each group picks its source on its own: a vertex may have a's colour and b's normal. The
  // position has no such choice and must be a's.
  auto one = [](const void* x, const void* y, const void* z, size_t n) {
    return std::memcmp(x, y, n) == 0 || std::memcmp(x, z, n) == 0;
  };
  return std::memcmp(g.p, a.p, 16) == 0 && one(g.c, a.c, b.c, 16) && one(&g.index, &a.index, &b.index, 4) &&
         one(g.n, a.n, b.n, 12) && one(g.t, a.t, b.t, 16);
}

// Orders by x, then y, z and w. The builder gives every vertex its own position, so the least one
// marks a definite starting point.
bool positionLess(const Vtx& a, const Vtx& b) {
  return std::lexicographical_compare(a.p, a.p + 4, b.p, b.p + 4);
}

// Brings a polygon to one form, so that the same face compares equal whichever corner it was sent
// from. A triangle padded to the quad (a, b, c, c) becomes (a, b, c), and (c, a, b) is turned to
// start at its least vertex. Rotation keeps the winding, so a face drawn the other way round still
// differs. Neighbours are dropped only if their edge flags match too.
Shape polygon(std::vector<Vtx> v, bool edges) {
  std::vector<Vtx> u;
  for (size_t i = 0; i < v.size(); ++i)
    if (u.empty() || !sameValues(u.back(), v[i], true)) u.push_back(v[i]);
  while (u.size() > 1 && sameValues(u.back(), u.front(), true)) u.pop_back();
  if (!u.empty()) std::rotate(u.begin(), std::min_element(u.begin(), u.end(), positionLess), u.end());
  return {3, edges, u};
}

// GL's decomposition of one strip (or run) of a mode into shapes.
void shapesOf(uint32_t mode, const std::vector<Vtx>& v, std::vector<Shape>& out) {
  // Both the model and the recorders cut their vertices with this function, so the loop bounds
  // decide for both which incomplete primitives draw nothing.
  size_t n = v.size();
  switch (mode) {
    case GL_POINTS:
      for (const Vtx& x : v) out.push_back({1, false, {x}});
      break;
    case GL_LINES:
      for (size_t i = 0; i + 1 < n; i += 2) out.push_back({2, false, {v[i], v[i + 1]}});
      break;
    case GL_LINE_LOOP:
    case GL_LINE_STRIP:
      for (size_t i = 0; i + 1 < n; ++i) out.push_back({2, false, {v[i], v[i + 1]}});
      // A loop of two vertices gives two lines, there and back; a single vertex gives none.
      if (mode == GL_LINE_LOOP && n > 1) out.push_back({2, false, {v[n - 1], v[0]}});
      break;
    case GL_TRIANGLES:
      for (size_t i = 0; i + 2 < n; i += 3) out.push_back(polygon({v[i], v[i + 1], v[i + 2]}, true));
      break;
    case GL_QUADS:
      for (size_t i = 0; i + 3 < n; i += 4) out.push_back(polygon({v[i], v[i + 1], v[i + 2], v[i + 3]}, true));
      break;
    case GL_TRIANGLE_STRIP:
      // Odd triangles swap their first two vertices to keep the strip's winding: triangle 1 is
      // (v2, v1, v3). Without the swap every second triangle would compare as facing the other
      // way.
      for (size_t i = 0; i + 2 < n; ++i)
        out.push_back(i % 2 ? polygon({v[i + 1], v[i], v[i + 2]}, false) : polygon({v[i], v[i + 1], v[i + 2]}, false));
      break;
    case GL_QUAD_STRIP:
      // Quad i is (V(2i), V(2i + 1), V(2i + 3), V(2i + 2)); an odd last vertex draws nothing.
      for (size_t i = 0; i + 3 < n; i += 2) out.push_back(polygon({v[i], v[i + 1], v[i + 3], v[i + 2]}, false));
      break;
    case GL_TRIANGLE_FAN:
      // Every triangle shares vertex 0, so 5 vertices give (0,1,2), (0,2,3) and (0,3,4).
      for (size_t i = 1; i + 1 < n; ++i) out.push_back(polygon({v[0], v[i], v[i + 1]}, false));
      break;
    case GL_POLYGON:
      if (n >= 3) out.push_back(polygon(v, true));
      break;
    default:
      break;
  }
}

// ---- The server's side: recorders ----

struct ServerView {
  // Filled in the order of execution, from recorded Begin/End pairs and array primitives alike, so
  // a change of order between the two routes shows up as a mismatch.
  std::vector<Shape> shapes;
  bool open = false;
  uint32_t mode = 0;
  // The vertices of the pair now open; recordBegin clears them and recordEnd turns them into
  // shapes.
  std::vector<Vtx> vertices;
  int draws = 0;              // array primitives
  int primitivesInBegin = 0;  // array primitives inside a recorded Begin (a fault)
  Vtx current;                // the core's current values, mirrored into the core
};
// The handlers are plain functions without an argument for test data, so they share this object.
// run() replaces it before each script.
ServerView server;

// Writes the mirrored values into the core under the numbers recordDraw reads them back from. An
// array primitive that lacks a group is completed from the core, so it must see what earlier
// commands set. The position is not a current value and is left out.
void setCoreCurrent() {
  N_SetAttr(53, server.current.c);
  N_SetAttr(54, &server.current.index);
  N_SetAttr(56, server.current.n);
  N_SetAttr(57, server.current.t);
  N_SetAttr(58, &server.current.edge);
}

// Reads element i by copying its bytes, since a value in a command body need not be aligned for
// its type; a double, for one, follows a four-byte header.
template <class T>
T at(const uint8_t* body, size_t i) {
  T v;
  std::memcpy(&v, body + i * sizeof(T), sizeof(T));
  return v;
}

// Components of a per-vertex command, converted as the server converts them.
// kind: 0 colour, 1 normal, 2 by value.
template <class T>
float component(const uint8_t* body, size_t i, int kind) {
  // The floating types are tested first because is_signed_v is true for them as well. Kind 2 comes
  // next so that coordinates and indexes keep their number: a short 300 stays 300.0 as a vertex,
  // while as a colour it is scaled.
  T c = at<T>(body, i);
  if constexpr (std::is_same_v<T, double>) return colorFromDouble(c);
  else if constexpr (std::is_same_v<T, float>) return c;
  else if (kind == 2) return float(c);
  else if constexpr (std::is_signed_v<T>)
    return signedToFloat(int64_t(c), sizeof(T) == 1 ? kScaleByte : sizeof(T) == 2 ? kScaleShort : kScaleInt);
  else
    return unsignedToFloat(uint64_t(c), sizeof(T) == 1 ? kScaleByte : sizeof(T) == 2 ? kScaleShort : kScaleInt);
}

// Type order of each family: colours b d f i s ub ui us; normals b d f i s;
// indexes, texture coordinates and vertices d f i s.
void components(int type, const uint8_t* body, int count, int kind, float* out) {
  // Writes only count values, so callers preset the rest: a three-component colour keeps the alpha
  // of 1 already in the array.
  for (int i = 0; i < count; ++i) {
    switch (type) {
      case 'b': out[i] = component<int8_t>(body, i, kind); break;
      case 'd': out[i] = component<double>(body, i, kind); break;
      case 'f': out[i] = component<float>(body, i, kind); break;
      case 'i': out[i] = component<int32_t>(body, i, kind); break;
      case 's': out[i] = component<int16_t>(body, i, kind); break;
      case 'B': out[i] = component<uint8_t>(body, i, kind); break;
      case 'I': out[i] = component<uint32_t>(body, i, kind); break;
      case 'S': out[i] = component<uint16_t>(body, i, kind); break;
    }
  }
}

// The body starts after a four-byte header. A refused Begin leaves the open pair, its mode and its
// vertices untouched, so the pair continues.
int recordBegin(ServerContext*, const uint8_t* command, uint32_t) {
  uint32_t mode = at<uint32_t>(command + 4, 0);
  if (server.open || mode > GL_POLYGON) return 0;  // GL_INVALID_OPERATION, GL_INVALID_ENUM
  server.open = true;
  server.mode = mode;
  server.vertices.clear();
  return 0;
}

// Shapes are cut only here, because a pair's leftover vertices are known only at its end. An End
// without an open pair is ignored.
int recordEnd(ServerContext*, const uint8_t*, uint32_t) {
  if (!server.open) return 0;
  server.open = false;
  shapesOf(server.mode, server.vertices, server.shapes);
  return 0;
}

int recordNothing(ServerContext*, const uint8_t*, uint32_t) { return 0; }

// Handles every per-vertex opcode by working out type and component count from its place in its
// family. The opcode is at bytes 2 and 3, the values from byte 4.
int recordPerVertex(ServerContext*, const uint8_t* command, uint32_t) {
  uint16_t op;
  std::memcpy(&op, command + 2, 2);
  const uint8_t* body = command + 4;
  Vtx& cur = server.current;
  // Two runs of eight types: 6 to 13 have three components, 14 to 21 four. Opcode 17 gives (17 -
  // 6) % 8 = 3, type 'i', with four components.
  if (op >= 6 && op <= 21) {
    static const char types[] = "bdfisBIS";
    float v[4] = {0, 0, 0, 1};
    components(types[(op - 6) % 8], body, op <= 13 ? 3 : 4, 0, v);
    std::memcpy(cur.c, v, 16);
  } else if (op == 22) {
    cur.edge = body[0] ? 1 : 0;
  } else if (op >= 24 && op <= 27) {
    components("dfis"[op - 24], body, 1, 2, &cur.index);
  } else if (op >= 28 && op <= 32) {
    components("bdfis"[op - 28], body, 3, 1, cur.n);
  } else if (op >= 49 && op <= 64) {
    // Four types for each count from 1 to 4. Opcode 54 gives 5 % 4 = 1, type 'f', and 5 / 4 + 1 =
    // 2 components; the other two are reset to 0 and 1, not kept from the last call.
    float v[4] = {0, 0, 0, 1};
    components("dfis"[(op - 49) % 4], body, (op - 49) / 4 + 1, 2, v);
    std::memcpy(cur.t, v, 16);
  } else if (op >= 65 && op <= 76) {
    // The vertex is a copy of the current values plus its position, so later attribute calls
    // cannot change it. Opcode 70 gives type 'f' and 5 / 4 + 2 = 3 components. Outside an open
    // pair the vertex is dropped.
    Vtx x = cur;
    float v[4] = {0, 0, 0, 1};
    components("dfis"[(op - 65) % 4], body, (op - 65) / 4 + 2, 2, v);
    std::memcpy(x.p, v, 16);
    if (server.open) server.vertices.push_back(x);
  }
  setCoreCurrent();
  return 0;
}

// Indexed by the opcode less 63, so 63 is points and 71 quad strips. There is no line loop: loops
// in the ring come as line strips with a closing vertex, which is why the model treats their last
// line apart.
constexpr uint32_t kModeOfOpcode[] = {GL_POINTS,    GL_LINE_STRIP, GL_LINES,        GL_POLYGON,   GL_TRIANGLES,
                                      GL_QUADS,     GL_TRIANGLE_FAN, GL_TRIANGLE_STRIP, GL_QUAD_STRIP};

// Takes the place of the core's draw function and turns one array primitive into shapes. It reads
// the current values, builds full vertices from the arrays, writes the last vertex's values back,
// and then cuts the vertices by strip.
void recordDraw(const NDrawArrayDescriptor* d) {
  ++server.draws;
  if (server.open) ++server.primitivesInBegin;
  // The core's current values first: the handler filled vertex 0 from them.
  N_GetAttr(53, server.current.c);
  N_GetAttr(54, &server.current.index);
  N_GetAttr(56, server.current.n);
  N_GetAttr(57, server.current.t);
  N_GetAttr(58, &server.current.edge);
  uint32_t m = d->mask;
  std::vector<Vtx> v(d->vertexCount);
  for (uint32_t i = 0; i < d->vertexCount; ++i) {
    Vtx& x = v[i];
    // Start from the current values, so a group missing from the mask is the same for every
    // vertex; the lines below overwrite those that have an array.
    x = server.current;
    std::memcpy(x.p, d->positions + 4 * i, 16);
    // Each array holds one entry per vertex: four floats for positions, colours and texture
    // coordinates, three for normals, one value for indexes and edge flags.
    if (m & 0x60) std::memcpy(x.c, d->colors + 4 * i, 16);
    if (m & 0x80) x.index = d->indexes[i];
    if (m & 0x100) std::memcpy(x.n, d->normals + 3 * i, 12);
    if (m & 0x400) std::memcpy(x.t, d->texCoords + 4 * i, 16);
    if (m & 0x8000000) x.edge = d->edgeFlags[i];
  }
  // The core leaves the last vertex's values current.
  if (!v.empty()) {
    const Vtx& last = v.back();
    Vtx p = server.current;
    server.current = last;
    // The old position is put back because drawing changes only the attribute groups.
    std::memcpy(server.current.p, p.p, 16);
    setCoreCurrent();
  }
  uint32_t mode = kModeOfOpcode[d->opcode - 63];
  // Without strip lengths all vertices form one run. Joined pairs of separate triangles can come
  // this way, since cutting by threes gives the same shapes across pairs.
  if (d->stripCount == 0) {
    shapesOf(mode, v, server.shapes);
    return;
  }
  // The lengths divide the vertices in order: 5 and 3 give the strips 0 to 4 and 5 to 7. Cutting
  // them as one run would invent triangles across the joint.
  size_t from = 0;
  for (uint32_t k = 0; k < d->stripCount; ++k) {
    size_t len = d->stripLengths[k];
    shapesOf(mode, std::vector<Vtx>(v.begin() + from, v.begin() + from + len), server.shapes);
    from += len;
  }
}

// ---- Scripts ----

enum class Op { Begin, End, Vertex, Color, Index, Normal, TexCoord, Edge, CallList, ListBase };

struct Step {
  Op op;
  // The row in the family's table, and the case in call(). For an edge flag, nonzero selects the
  // pointer form.
  int variant = 0;
  // A double holds every 32-bit integer exactly, so one type serves all calls. Begin, CallList,
  // ListBase and Edge use v[0] alone.
  double v[4] = {0, 0, 0, 0};
};

// The calls of each family and how the model converts their values.
struct Variant {
  const char* name;
  int count;
  char type;  // as in components()
};
// The row number is also the case number in call(), and the two must stay in step. Builder draws
// values by the row's type and the model converts by it, so a row moved on its own would make the
// model expect another call's result.
constexpr Variant kColors[] = {{"3f", 3, 'f'},  {"4f", 4, 'f'},  {"3ub", 3, 'B'}, {"4ub", 4, 'B'},
                               {"3b", 3, 'b'},  {"4s", 4, 's'},  {"3us", 3, 'S'}, {"4i", 4, 'i'},
                               {"3ui", 3, 'I'}, {"3d", 3, 'd'},  {"4fv", 4, 'f'}, {"3bv", 3, 'b'}};
constexpr Variant kNormals[] = {{"3f", 3, 'f'}, {"3b", 3, 'b'}, {"3s", 3, 's'},
                                {"3i", 3, 'i'}, {"3d", 3, 'd'}, {"3bv", 3, 'b'}};
constexpr Variant kTexCoords[] = {{"1f", 1, 'f'}, {"2f", 2, 'f'}, {"3f", 3, 'f'}, {"4f", 4, 'f'},
                                  {"2i", 2, 'i'}, {"3s", 3, 's'}, {"4d", 4, 'd'}, {"2dv", 2, 'd'}};
constexpr Variant kIndexes[] = {{"f", 1, 'f'}, {"d", 1, 'd'}, {"i", 1, 'i'}, {"s", 1, 's'}};
constexpr Variant kVertices[] = {{"2f", 2, 'f'}, {"3f", 3, 'f'},  {"4f", 4, 'f'},  {"2i", 2, 'i'},
                                 {"3s", 3, 's'}, {"4d", 4, 'd'},  {"3dv", 3, 'd'}, {"2sv", 2, 's'}};

// Issues the real GL call for a step, narrowing the stored doubles to the call's own type.
// Attribute steps carry values in that type's range, so the narrowing loses no integer.
void call(const Step& s) {
  const double* v = s.v;
  auto B = [&](int i) { return GLbyte(v[i]); };
  auto UB = [&](int i) { return GLubyte(v[i]); };
  auto S = [&](int i) { return GLshort(v[i]); };
  auto US = [&](int i) { return GLushort(v[i]); };
  auto I = [&](int i) { return GLint(v[i]); };
  auto UI = [&](int i) { return GLuint(v[i]); };
  auto F = [&](int i) { return GLfloat(v[i]); };
  switch (s.op) {
    case Op::Begin: glBegin(GLenum(v[0])); break;
    case Op::End: glEnd(); break;
    case Op::CallList: glCallList(GLuint(v[0])); break;
    case Op::ListBase: glListBase(GLuint(v[0])); break;
    case Op::Edge:
      if (s.variant) {
        GLboolean b = GLboolean(v[0]);
        glEdgeFlagv(&b);
      } else {
        glEdgeFlag(GLboolean(v[0]));
      }
      break;
    case Op::Color:
      switch (s.variant) {
        case 0: glColor3f(F(0), F(1), F(2)); break;
        case 1: glColor4f(F(0), F(1), F(2), F(3)); break;
        case 2: glColor3ub(UB(0), UB(1), UB(2)); break;
        case 3: glColor4ub(UB(0), UB(1), UB(2), UB(3)); break;
        case 4: glColor3b(B(0), B(1), B(2)); break;
        case 5: glColor4s(S(0), S(1), S(2), S(3)); break;
        case 6: glColor3us(US(0), US(1), US(2)); break;
        case 7: glColor4i(I(0), I(1), I(2), I(3)); break;
        case 8: glColor3ui(UI(0), UI(1), UI(2)); break;
        case 9: glColor3d(v[0], v[1], v[2]); break;
        case 10: {
          const GLfloat f[4] = {F(0), F(1), F(2), F(3)};
          glColor4fv(f);
          break;
        }
        case 11: {
          const GLbyte b[3] = {B(0), B(1), B(2)};
          glColor3bv(b);
          break;
        }
      }
      break;
    case Op::Normal:
      switch (s.variant) {
        case 0: glNormal3f(F(0), F(1), F(2)); break;
        case 1: glNormal3b(B(0), B(1), B(2)); break;
        case 2: glNormal3s(S(0), S(1), S(2)); break;
        case 3: glNormal3i(I(0), I(1), I(2)); break;
        case 4: glNormal3d(v[0], v[1], v[2]); break;
        case 5: {
          const GLbyte b[3] = {B(0), B(1), B(2)};
          glNormal3bv(b);
          break;
        }
      }
      break;
    case Op::TexCoord:
      switch (s.variant) {
        case 0: glTexCoord1f(F(0)); break;
        case 1: glTexCoord2f(F(0), F(1)); break;
        case 2: glTexCoord3f(F(0), F(1), F(2)); break;
        case 3: glTexCoord4f(F(0), F(1), F(2), F(3)); break;
        case 4: glTexCoord2i(I(0), I(1)); break;
        case 5: glTexCoord3s(S(0), S(1), S(2)); break;
        case 6: glTexCoord4d(v[0], v[1], v[2], v[3]); break;
        // GLdouble is double, so the step's own array can be passed as it is.
        case 7: glTexCoord2dv(v); break;
      }
      break;
    case Op::Index:
      switch (s.variant) {
        case 0: glIndexf(F(0)); break;
        case 1: glIndexd(v[0]); break;
        case 2: glIndexi(I(0)); break;
        case 3: glIndexs(S(0)); break;
      }
      break;
    case Op::Vertex:
      switch (s.variant) {
        case 0: glVertex2f(F(0), F(1)); break;
        case 1: glVertex3f(F(0), F(1), F(2)); break;
        case 2: glVertex4f(F(0), F(1), F(2), F(3)); break;
        case 3: glVertex2i(I(0), I(1)); break;
        case 4: glVertex3s(S(0), S(1), S(2)); break;
        case 5: glVertex4d(v[0], v[1], v[2], v[3]); break;
        case 6: glVertex3dv(v); break;
        case 7: {
          const GLshort p[2] = {S(0), S(1)};
          glVertex2sv(p);
          break;
        }
      }
      break;
  }
}

// The values a step's call stores, as GL defines them (the shared conversions).
void converted(const Variant& var, int kind, const double* v, float* out) {
  // Puts each value into the bytes its call would send and decodes them with components(), one at
  // a time. The model and the recorder thus share a conversion and can be compared bit for bit.
  // Only var.count values are written; callers preset the rest.
  for (int i = 0; i < var.count; ++i) {
    uint8_t raw[8];
    switch (var.type) {
      case 'b': { int8_t x = int8_t(v[i]); std::memcpy(raw, &x, 1); break; }
      case 'B': { uint8_t x = uint8_t(v[i]); std::memcpy(raw, &x, 1); break; }
      case 's': { int16_t x = int16_t(v[i]); std::memcpy(raw, &x, 2); break; }
      case 'S': { uint16_t x = uint16_t(v[i]); std::memcpy(raw, &x, 2); break; }
      case 'i': { int32_t x = int32_t(v[i]); std::memcpy(raw, &x, 4); break; }
      case 'I': { uint32_t x = uint32_t(v[i]); std::memcpy(raw, &x, 4); break; }
      case 'f': { float x = float(v[i]); std::memcpy(raw, &x, 4); break; }
      case 'd': std::memcpy(raw, &v[i], 8); break;
    }
    components(var.type, raw, 1, kind, out + i);
  }
}

// GL 1.0 immediate mode: current values, Begin/End, vertices taking the current values.
// One kept deviation: a line loop in the ring closes with a copy of its first vertex
// that may take the loop's last values for the groups not given with that vertex
// (since the vertex before it, attributes after a deferred End included).
// Without a ring every pair travels as render commands and loops close exactly.
std::vector<Shape> model(const std::vector<Step>& script, const Vtx& start, bool ring) {
  constexpr uint32_t kColorBit = 1, kIndexBit = 2, kNormalBit = 4, kTexBit = 8;
  std::vector<Shape> out;
  // The current values outlive the pairs: an attribute set in or after one pair applies to the
  // next until it is replaced.
  Vtx cur = start;
  bool open = false;
  uint32_t mode = 0;
  std::vector<Vtx> vs;
  uint32_t given = 0;       // groups given since the last vertex
  uint32_t firstGiven = 0;  // of the pair's first vertex
  bool left = false;        // the pair left the ring
  bool loopPending = false; // a loop pair's End is deferred
  int merged = 0;           // loop pairs since the last End sent
  for (const Step& s : script) {
    switch (s.op) {
      case Op::Begin:
        // A refused Begin changes nothing. Inside a pair the vertices go on collecting under the
        // old mode; outside one, the vertices that follow are dropped and their End is ignored.
        if (open || s.v[0] > GL_POLYGON) break;
        // A loop that directly continues a deferred one keeps the groups given since the last
        // vertex, so a colour set between the two counts as given with the new loop's first
        // vertex. In every other case the record starts afresh.
        if (!(loopPending && s.v[0] == GL_LINE_LOOP)) {
          given = 0;
          merged = 0;
        }
        loopPending = false;
        open = true;
        left = !ring;
        mode = uint32_t(s.v[0]);
        vs.clear();
        break;
      case Op::End:
        if (!open) break;
        open = false;
        // Only a loop in the ring gets two permitted endings. If its first vertex came without a
        // colour and the second set red, the closing vertex may have the first vertex's colour or
        // red. Groups given with the first vertex allow no choice.
        if (mode == GL_LINE_LOOP && !left && vs.size() > 1) {
          Vtx close = vs.front(), other = vs.front();
          const Vtx& last = vs.back();
          if (!(firstGiven & kColorBit)) std::memcpy(other.c, last.c, 16);
          if (!(firstGiven & kIndexBit)) other.index = last.index;
          if (!(firstGiven & kNormalBit)) std::memcpy(other.n, last.n, 12);
          if (!(firstGiven & kTexBit)) std::memcpy(other.t, last.t, 16);
          // The lines between the vertices are exact, so they are cut as a strip; only the closing
          // line after them carries alternatives, and those only at its end point.
          shapesOf(GL_LINE_STRIP, vs, out);
          out.push_back({2, false, {last, close}, {last, other}});
        } else {
          shapesOf(mode, vs, out);
        }
        // The twentieth loop in a run ends the primitive, so nothing stays deferred after it and
        // the next loop starts with an empty record.
        if (mode == GL_LINE_LOOP && !left && ++merged < 20) loopPending = true;
        break;
      case Op::Color: {
        // Preset so that a three-component colour sets alpha to 1 instead of keeping the earlier
        // alpha.
        float c[4] = {0, 0, 0, 1};
        converted(kColors[s.variant], 0, s.v, c);
        std::memcpy(cur.c, c, 16);
        given |= kColorBit;
        break;
      }
      case Op::Normal:
        converted(kNormals[s.variant], 1, s.v, cur.n);
        given |= kNormalBit;
        break;
      case Op::Index:
        converted(kIndexes[s.variant], 2, s.v, &cur.index);
        given |= kIndexBit;
        break;
      case Op::TexCoord: {
        float t[4] = {0, 0, 0, 1};
        converted(kTexCoords[s.variant], 2, s.v, t);
        std::memcpy(cur.t, t, 16);
        given |= kTexBit;
        if (!open) loopPending = false;  // it ends a deferred End
        break;
      }
      case Op::Edge:
        cur.edge = s.v[0] != 0 ? 1 : 0;
        // Inside a pair the vertices then travel as commands and a loop closes exactly; outside,
        // the deferred End is sent. A colour, normal or index outside a pair does neither.
        if (open) left = true;
        else loopPending = false;
        break;
      case Op::Vertex:
        if (open) {
          Vtx x = cur;
          float p[4] = {0, 0, 0, 1};
          converted(kVertices[s.variant], 2, s.v, p);
          std::memcpy(x.p, p, 16);
          // Saved before the record is cleared below, because the closing vertex is worked out
          // only at End.
          if (vs.empty()) firstGiven = given;
          vs.push_back(x);
        }
        given = 0;
        break;
      case Op::CallList:  // lists that do not exist
        if (open) left = true;
        else loopPending = false;
        break;
      case Op::ListBase:  // refused inside Begin/End; no list is called
        if (!open) loopPending = false;
        break;
    }
  }
  return out;
}

// A script builder: unique positions, values each call's type can carry.
class Builder {
 public:
  // A fixed seed makes a script repeat exactly, so a failing seed can be run again by itself.
  explicit Builder(uint32_t seed = 1) : rng(seed) {}
  std::vector<Step> steps;

  void begin(GLenum mode) { add(Op::Begin, 0, {double(mode)}); }
  void end() { add(Op::End, 0, {}); }
  void vertex(int variant = 1) {
    uint32_t k = next++;
    // The counter is spread over x and y to keep positions unique within the range of a short:
    // vertex 20001 as 3f is at x = 1, y = 1.5. Unique positions let a lost, doubled or swapped
    // vertex be seen.
    double x = double(k % 20000), y = double(k / 20000) + 0.5 * double(variant % 2), z = double(k % 7);
    // Integer calls would cut off the half, so y is kept whole for them.
    if (kVertices[variant].type == 'i' || kVertices[variant].type == 's') y = double(k / 20000);
    add(Op::Vertex, variant, {x, y, z, 1.0 + double(k % 3)});
  }
  void vertices(int n) {
    for (int i = 0; i < n; ++i) vertex();
  }
  void color(int variant = 0) { attribute(Op::Color, variant, kColors[variant]); }
  void normal(int variant = 0) { attribute(Op::Normal, variant, kNormals[variant]); }
  void texCoord(int variant = 3) { attribute(Op::TexCoord, variant, kTexCoords[variant]); }
  void index(int variant = 0) { attribute(Op::Index, variant, kIndexes[variant]); }
  void edge(bool on, int variant = 0) { add(Op::Edge, variant, {on ? 1.0 : 0.0}); }
  // Names from 900 to 906, which the scripts never define; the call matters for its effect on
  // batching, not for what it draws.
  void callList() { add(Op::CallList, 0, {double(900 + next % 7)}); }
  void listBase() { add(Op::ListBase, 0, {5}); }

  // One random pair (or a few calls outside a pair).
  void randomPair(GLenum mode) {
    std::uniform_int_distribution<int> pct(0, 99);
    int n;
    int r = pct(rng);
    // Most pairs are short, so that many can merge. About 8 in 100 have 100 to 420 vertices,
    // enough to pass the 168 that the edge cases show to fit in one piece.
    if (r < 70) n = std::uniform_int_distribution<int>(0, 7)(rng);
    else if (r < 92) n = std::uniform_int_distribution<int>(8, 40)(rng);
    else n = std::uniform_int_distribution<int>(100, 420)(rng);
    // Each group given for some vertices only; dense or sparse per pair.
    int density[4];
    // Chosen for each group separately: at 0 the group is never given in the loop, at 100 it comes
    // with every vertex, and between them only some vertices bring it.
    for (int& d : density) d = std::array<int, 4>{0, 10, 50, 100}[size_t(pct(rng) % 4)];
    // Edge flags and list calls force a pair out of the ring, so they are kept to about 15 in 100
    // pairs; otherwise few long pairs would stay in it.
    bool leaves = pct(rng) < 15;
    begin(mode);
    for (int i = 0; i < n; ++i) {
      if (pct(rng) < density[0]) color(pct(rng) % int(std::size(kColors)));
      if (pct(rng) < density[1]) normal(pct(rng) % int(std::size(kNormals)));
      if (pct(rng) < density[2]) texCoord(pct(rng) % int(std::size(kTexCoords)));
      if (pct(rng) < density[3]) index(pct(rng) % int(std::size(kIndexes)));
      // Edge flags do not travel for fans (their triangles carry none).
      if (leaves && mode != GL_TRIANGLE_FAN && pct(rng) < 3) edge(pct(rng) % 2, pct(rng) % 2);
      if (leaves && pct(rng) < 2) callList();
      vertex(pct(rng) % int(std::size(kVertices)));
    }
    // An attribute after the last vertex belongs to no vertex of this pair but must still reach
    // the next one.
    if (pct(rng) < 20) color(pct(rng) % int(std::size(kColors)));
    if (pct(rng) < 3) listBase();
    end();
    // Calls between pairs meet a possibly deferred End, and their values must go to the next pair
    // without changing the finished one.
    if (pct(rng) < 25) color(pct(rng) % int(std::size(kColors)));
    if (pct(rng) < 10) normal(pct(rng) % int(std::size(kNormals)));
  }

  std::mt19937 rng;

 private:
  void add(Op op, int variant, std::initializer_list<double> v) {
    Step s{op, variant};
    // Values not given stay 0 from Step's defaults.
    std::copy(v.begin(), v.end(), s.v);
    steps.push_back(s);
  }
  void attribute(Op op, int variant, const Variant& var) {
    double v[4];
    // Four values are drawn whatever the count, so the random sequence does not depend on how many
    // components a call takes.
    for (int i = 0; i < 4; ++i) {
      switch (var.type) {
        case 'b': v[i] = double(std::uniform_int_distribution<int>(-128, 127)(rng)); break;
        case 'B': v[i] = double(std::uniform_int_distribution<int>(0, 255)(rng)); break;
        case 's': v[i] = double(std::uniform_int_distribution<int>(-32768, 32767)(rng)); break;
        case 'S': v[i] = double(std::uniform_int_distribution<int>(0, 65535)(rng)); break;
        case 'i': v[i] = double(int32_t(rng())); break;
        case 'I': v[i] = double(uint32_t(rng())); break;
        // Eighths from -2 to 2 shifted by 0.1, giving -1.9 to 2.1. The shift leaves values that
        // binary cannot hold exactly, so the rounding from double to float is exercised.
        default: v[i] = double(std::uniform_int_distribution<int>(-16, 16)(rng)) / 8.0 + 0.1; break;
      }
    }
    add(op, variant, {v[0], v[1], v[2], v[3]});
  }
  uint32_t next = 1;
};

// The first values of every script, set outside Begin/End.
std::vector<Step> prologue() {
  // Gives every group a value unlike the initial one before the first pair, so a group that is
  // wrongly left at its default shows. run() sends these steps and passes them to the model too.
  std::vector<Step> s;
  s.push_back({Op::Color, 1, {0.25, 0.5, 0.75, 1}});
  s.push_back({Op::Normal, 0, {0, 1, 0}});
  s.push_back({Op::TexCoord, 3, {0.5, 0.5, 0, 1}});
  s.push_back({Op::Index, 0, {3}});
  s.push_back({Op::Edge, 0, {1}});
  return s;
}

// ---- The stack ----

class Immediate : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The stack, process, window and pixel format are made once for all tests; each script gets
    // only its own context. The display must be set before the window is created, and the window
    // needs its pixel format before any context.
    stack = new gltest::Stack;
    ASSERT_GT(stack->start(), 0);
    win32::useDisplay(&stack->display());
    process = engine::startProcess(false);
    scope = new engine::ProcessScope(process);
    hwnd = CreateWindowExA(0, "s", "s", WS_OVERLAPPEDWINDOW, 100, 100, 200, 150, nullptr, nullptr, nullptr, nullptr);
    dc = GetDC(hwnd);
    PIXELFORMATDESCRIPTOR pfd{};
    pfd.nSize = sizeof pfd;
    pfd.nVersion = 1;
    pfd.dwFlags = PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL | PFD_DOUBLEBUFFER;
    int format = ChoosePixelFormat(dc, &pfd);
    ASSERT_GT(format, 0);
    ASSERT_TRUE(SetPixelFormat(dc, format, &pfd));
  }
  static void TearDownTestSuite() {
    // Undone in reverse. The thread leaves while its process scope still stands, and win32 lets go
    // of the display before the stack that owns it is deleted.
    ReleaseDC(hwnd, dc);
    win32::exitThread();
    delete scope;
    engine::endProcess(process);
    win32::useDisplay(nullptr);
    delete stack;
  }

  void SetUp() override {
    // Covers opcodes 0 to 76, the range overwritten below. A recorder for a higher opcode would
    // need a longer copy, or it would stay installed after the test.
    saved.assign(gDispatch.render, gDispatch.render + 77);
    gDispatch.render[1] = recordNothing;
    gDispatch.render[4] = recordBegin;
    gDispatch.render[23] = recordEnd;
    for (int op : {6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 24, 25, 26, 27, 28, 29, 30, 31, 32})
      gDispatch.render[op] = recordPerVertex;
    for (int op = 49; op <= 76; ++op) gDispatch.render[op] = recordPerVertex;
    // Only the final draw is replaced, so the server's own handling of the vertex ring still runs
    // and hands its result to the recorder.
    gDrawArrayPrimitive = recordDraw;
  }
  void TearDown() override {
    // The stack outlives the test, so the next one must find the real handlers and draw function
    // again.
    std::copy(saved.begin(), saved.end(), gDispatch.render);
    gDrawArrayPrimitive = N_DrawArrayPrimitive;
    win32::clearEnvironment();
  }

  struct Outcome {
    std::vector<Shape> shapes;
    int draws = 0;
    GLenum error = 0;
  };

  // Runs a script on a new context (copy mode: without the shared ring; no ring:
  // render commands only) and compares what the server drew with the model.
  Outcome run(const std::vector<Step>& body, bool copyMode = false, bool noRing = false) {
    // Set before the context is created and cleared once it is deleted, so that the choice applies
    // to this script alone.
    if (copyMode) win32::setEnvironment("NOGLSHAREDMEMORY", "1");
    if (noRing) win32::setEnvironment("NOGLPRIMITIVE", "1");
    HGLRC rc = wglCreateContext(dc);
    EXPECT_NE(rc, nullptr);
    EXPECT_TRUE(wglMakeCurrent(dc, rc));
    std::vector<Step> script = prologue();
    script.insert(script.end(), body.begin(), body.end());
    // Reset after the context is current and before the first step, so shapes recorded from here
    // on belong to this script and the mirrored values begin at GL's initial ones.
    server = ServerView{};
    for (const Step& s : script) call(s);
    // Sends what is still batched, a deferred End included, and waits for it. Reading the recorder
    // sooner could miss the last shapes.
    glFinish();
    Outcome o;
    // Read while the context is still current, since the error belongs to it.
    o.error = glGetError();
    EXPECT_TRUE(wglMakeCurrent(nullptr, nullptr));
    EXPECT_TRUE(wglDeleteContext(rc));
    win32::clearEnvironment();
    o.shapes = server.shapes;
    o.draws = server.draws;
    EXPECT_EQ(server.primitivesInBegin, 0);
    EXPECT_FALSE(server.open);
    // Copy mode is modelled like the shared ring, because its loops close in the same way; only
    // the mode without a ring closes them exactly.
    compare(model(script, Vtx{}, !noRing), o.shapes);
    return o;
  }

  static void compare(const std::vector<Shape>& want, const std::vector<Shape>& got) {
    // The common part is compared before the counts, so a failure names the first wrong shape and
    // not merely a different total. A failed assertion leaves only this function, so callers that
    // must stop have to check for it.
    for (size_t i = 0; i < std::min(want.size(), got.size()); ++i) {
      const Shape& w = want[i];
      const Shape& g = got[i];
      ASSERT_EQ(g.kind, w.kind) << "shape " << i;
      ASSERT_EQ(g.v.size(), w.v.size()) << "shape " << i;
      for (size_t j = 0; j < w.v.size(); ++j)
        ASSERT_TRUE(sameValues(g.v[j], w.v[j], w.edges) || (!w.alt.empty() && eitherValues(g.v[j], w.v[j], w.alt[j])))
            << "shape " << i << " vertex " << j << "\n  want " << describe(w.v[j]) << "\n  got  " << describe(g.v[j]);
    }
    ASSERT_EQ(got.size(), want.size()) << "shapes";
  }

  static gltest::Stack* stack;
  static engine::ProcessId process;
  static engine::ProcessScope* scope;
  static HWND hwnd;
  static HDC dc;
  std::vector<RenderHandler> saved;
};
gltest::Stack* Immediate::stack = nullptr;
engine::ProcessId Immediate::process = 0;
engine::ProcessScope* Immediate::scope = nullptr;
HWND Immediate::hwnd = nullptr;
HDC Immediate::dc = nullptr;

// ---- Random scripts ----

TEST_F(Immediate, RandomScriptsDrawWhatTheModelDraws) {
  constexpr GLenum kModes[] = {GL_POINTS,         GL_LINES,          GL_LINE_LOOP, GL_LINE_STRIP,
                               GL_TRIANGLES,      GL_TRIANGLE_STRIP, GL_TRIANGLE_FAN, GL_QUADS,
                               GL_QUAD_STRIP,     GL_POLYGON};
  for (uint32_t seed = 1; seed <= 48; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    Builder b(seed);
    // Of the 48 seeds, 8 use copy mode, 8 use commands only and 32 use the shared ring. Seeds 12,
    // 24, 36 and 48 are both long and in copy mode.
    bool copyMode = seed % 6 == 0, noRing = seed % 6 == 1;
    GLenum mode = GL_TRIANGLES;
    // Every fourth script is long enough to wrap the ring.
    int pairs = seed % 4 == 0 ? 400 : std::uniform_int_distribution<int>(10, 90)(b.rng);
    for (int p = 0; p < pairs; ++p) {
      // Runs of one mode merge; now and then another mode.
      if (b.rng() % 100 < 35) mode = kModes[b.rng() % std::size(kModes)];
      b.randomPair(mode);
    }
    Outcome o = run(b.steps, copyMode, noRing);
    // Without the ring, a single array primitive would mean that the setting had no effect.
    EXPECT_TRUE(!noRing || o.draws == 0);
    // The assertions in compare() do not end this loop by themselves; stopping here keeps the
    // first failing seed's message from being buried.
    if (HasFatalFailure()) return;
  }
}

// ---- The edge cases, as scripts ----

TEST_F(Immediate, EdgeCasesDrawWhatTheModelDraws) {
  using B = Builder;
  auto pair = [](B& b, GLenum mode, int n) {
    b.begin(mode);
    b.vertices(n);
    b.end();
  };
  // A negative value cannot be a real count. Such rows still compare every shape and the error,
  // but leave open how the vertices are split.
  constexpr int kAny = -1;
  struct Row {
    const char* name;
    std::function<void(B&)> script;
    // This pins down the batching itself: the shapes would match even if pairs that should merge
    // were sent one by one.
    int draws = kAny;  // array primitives the server draws
    GLenum error = 0;
    bool copyMode = false;
  } rows[] = {
      {"two triangle pairs join", [&](B& b) { pair(b, GL_TRIANGLES, 3), pair(b, GL_TRIANGLES, 3); }, 1},
      {"a pair of 4 triangles ends at once", [&](B& b) { pair(b, GL_TRIANGLES, 4), pair(b, GL_TRIANGLES, 3); }, 2},
      {"the 20th point pair ends the primitive",
       [&](B& b) {
         // 25 pairs make one primitive of 20 and one of 5, hence two draws.
         for (int i = 0; i < 25; ++i) pair(b, GL_POINTS, 1);
       },
       2},
      {"a polygon of 4 is a quad, of 5 a polygon", [&](B& b) { pair(b, GL_POLYGON, 4), pair(b, GL_POLYGON, 5); }, 2},
      {"a polygon of 3 and one of 2", [&](B& b) { pair(b, GL_POLYGON, 3), pair(b, GL_POLYGON, 2); }, 1},
      {"a fan of 4 is two triangles", [&](B& b) { pair(b, GL_TRIANGLE_FAN, 4); }, 1},
      {"a fan whose third vertex brings a normal is given up",
       [&](B& b) { b.begin(GL_TRIANGLE_FAN), b.vertex(), b.vertex(), b.normal(), b.vertex(), b.vertex(), b.end(); },
       1},
      {"fan colours on the first two only: each later vertex keeps the latest",
       [&](B& b) {
         b.begin(GL_TRIANGLE_FAN), b.color(), b.vertex(), b.color(2), b.vertex(), b.vertex(), b.vertex(), b.end();
       },
       1},
      {"a colour between two pairs belongs to the next pair's first vertex",
       [&](B& b) { pair(b, GL_TRIANGLES, 3), b.color(), pair(b, GL_TRIANGLES, 3); }, 1},
      {"a list called inside Begin/End: the vertices so far as commands",
       [&](B& b) { b.begin(GL_TRIANGLES), b.color(), b.vertex(), b.vertex(), b.callList(), b.vertex(), b.end(); }, 0},
      {"an edge flag inside Begin/End leaves the ring",
       [&](B& b) { b.begin(GL_POLYGON), b.vertices(6), b.edge(false), b.vertices(2), b.end(); }, 0},
      {"glListBase inside Begin/End is refused",
       [&](B& b) { b.begin(GL_LINES), b.vertex(), b.listBase(), b.vertex(), b.end(); }, 1, GL_INVALID_OPERATION},
      {"glListBase inside a collected fan is refused",
       [&](B& b) { b.begin(GL_TRIANGLE_FAN), b.vertices(2), b.listBase(), b.vertices(2), b.end(); }, 1,
       GL_INVALID_OPERATION},
      {"glBegin inside a collected fan is refused",
       [&](B& b) { b.begin(GL_TRIANGLE_FAN), b.vertices(2), b.begin(GL_TRIANGLES), b.vertex(), b.end(); }, 1,
       GL_INVALID_OPERATION},
      {"a stray End after a deferred one", [&](B& b) { pair(b, GL_TRIANGLES, 3), b.end(), pair(b, GL_TRIANGLES, 3); },
       2},
      {"the given-up mark is no mode a Begin can continue",
       [&](B& b) { pair(b, GL_TRIANGLE_FAN, 5), pair(b, 0xFFFF, 3), pair(b, GL_POINTS, 1); }, 2},
      {"a mode above GL_POLYGON draws nothing", [&](B& b) { pair(b, GL_POLYGON + 1, 3), pair(b, GL_POINTS, 1); }, 1},
      {"168 vertices are one piece", [&](B& b) { pair(b, GL_LINE_STRIP, 168); }, 1},
      {"169 vertices are two pieces", [&](B& b) { pair(b, GL_LINE_STRIP, 169); }, 2},
      {"a triangle strip of 170", [&](B& b) { pair(b, GL_TRIANGLE_STRIP, 170); }, 2},
      {"a strip of 5 and one of 163: the piece ends on whole strips",
       [&](B& b) { pair(b, GL_TRIANGLE_STRIP, 5), pair(b, GL_TRIANGLE_STRIP, 163); }, 2},
      {"a fan of 400", [&](B& b) { b.begin(GL_TRIANGLE_FAN), b.color(), b.vertices(399), b.color(3), b.vertex(), b.end(); },
       3},
      {"a polygon of 200 leaves the ring", [&](B& b) { pair(b, GL_POLYGON, 200); }, 0},
      {"a line loop of 4", [&](B& b) { pair(b, GL_LINE_LOOP, 4); }, 1},
      {"a line loop of 300", [&](B& b) { b.begin(GL_LINE_LOOP), b.color(), b.vertices(299), b.index(), b.vertex(), b.end(); },
       2},
      {"a colour without a vertex", [&](B& b) { b.begin(GL_TRIANGLES), b.color(), b.end(), pair(b, GL_POINTS, 1); }, 1},
      {"a quad strip of 5 draws one quad", [&](B& b) { pair(b, GL_QUAD_STRIP, 5), pair(b, GL_POINTS, 1); }, kAny},
      {"a short strip taken back leaves its values",
       [&](B& b) {
         // The middle strip has two vertices and draws nothing, yet its colour and normal must
         // become current and reach the third strip, while the first and third still share one
         // primitive.
         b.begin(GL_TRIANGLE_STRIP), b.color(), b.vertices(3), b.end();
         b.begin(GL_TRIANGLE_STRIP), b.vertex(), b.color(2), b.normal(), b.vertex(), b.end();
         pair(b, GL_TRIANGLE_STRIP, 3);
       },
       1},
      {"merged strips, then a list call: the finished strips go first",
       [&](B& b) {
         // The two finished strips go out as the one array primitive; the open strip then follows
         // as commands. Sending them the other way round would change the order of the shapes.
         pair(b, GL_LINE_STRIP, 4), pair(b, GL_LINE_STRIP, 3);
         b.begin(GL_LINE_STRIP), b.vertices(2), b.callList(), b.vertices(2), b.end();
       },
       1},
      {"carried vertices lacking a colour the piece's end carries",
       [&](B& b) {
         // The colour comes with the 168th of 170 vertices, right at the end of a full piece.
         // Vertices repeated in the next piece from before that point must keep the older colour.
         // The second strip repeats this with a normal given on its first vertex.
         b.begin(GL_TRIANGLE_STRIP), b.vertices(167), b.color(2), b.vertices(3), b.end();
         b.begin(GL_TRIANGLE_STRIP), b.normal(), b.vertices(166), b.color(4), b.vertices(4), b.end();
       },
       kAny},
      {"copy mode: carried vertices lacking a colour the piece's end carries",
       [&](B& b) {
         b.begin(GL_TRIANGLE_STRIP), b.vertices(107), b.color(2), b.vertices(3), b.end();
         b.begin(GL_TRIANGLE_STRIP), b.normal(), b.vertices(106), b.color(4), b.vertices(4), b.end();
       },
       kAny, 0, true},
      {"copy mode: merged strips before the cut",
       [&](B& b) {
         pair(b, GL_QUAD_STRIP, 6), pair(b, GL_QUAD_STRIP, 4);
         b.begin(GL_QUAD_STRIP), b.vertices(97), b.texCoord(), b.vertices(3), b.end();
       },
       kAny, 0, true},
      {"copy mode: a fan's centre lacking a later colour, replayed after a list call",
       [&](B& b) {
         // The centre was sent before the colour was set. When the list call turns the fan into
         // commands, the centre has to go first with its old colour, not the one now current.
         // Nothing has been drawn from the ring by then, hence 0 draws.
         b.begin(GL_TRIANGLE_FAN), b.vertices(2), b.color(), b.vertices(120), b.callList(), b.vertices(2), b.end();
       },
       0, 0, true},
      {"a fan's carried centre replayed after a list call",
       [&](B& b) {
         // With 172 vertices before the list call one piece has already been drawn, hence 1 draw;
         // the rest goes as commands and must start again from the centre with its own values.
         b.begin(GL_TRIANGLE_FAN), b.vertices(2), b.color(), b.vertices(170), b.callList(), b.vertices(2), b.end();
       },
       1},
      {"finished strips near the end of the ring, then a list call, many times",
       [&](B& b) {
         // Each round leaves 19 finished strips, one short of the twentieth pair that ends a
         // primitive in the points row, so the list call finds them waiting. Seventy rounds of 139
         // vertices move this moment along the ring.
         for (int k = 0; k < 70; ++k) {
           for (int i = 0; i < 19; ++i) pair(b, GL_LINE_STRIP, 7);
           b.begin(GL_LINE_STRIP), b.vertices(3), b.callList(), b.vertices(3), b.end();
         }
       }},
      {"9000 coloured triangles' vertices wrap the ring",
       [&](B& b) {
         b.begin(GL_TRIANGLES);
         // The colour calls rotate through 3f, 4f and 3ub, so every vertex brings a colour and the
         // three conversions alternate across the wrap.
         for (int i = 0; i < 9000; ++i) b.color(i % 3), b.vertex();
         b.end();
       }},
      {"copy mode: every attribute on 168 vertices",
       [&](B& b) {
         b.begin(GL_LINE_STRIP);
         // All four groups come with every vertex, so none can be left out of the arrays and each
         // vertex takes its largest size.
         for (int i = 0; i < 168; ++i) b.color(1), b.index(), b.normal(), b.texCoord(), b.vertex();
         b.end();
       },
       2, 0, true},
      {"copy mode: strips split carry their lengths", [&](B& b) { pair(b, GL_TRIANGLE_STRIP, 5), pair(b, GL_TRIANGLE_STRIP, 150); },
       2, 0, true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // A new builder for each row restarts the positions and the random values, so a row gives the
    // same script wherever it stands in the table.
    B b;
    r.script(b);
    Outcome o = run(b.steps, r.copyMode);
    if (r.draws != kAny) {
      EXPECT_EQ(o.draws, r.draws);
    }
    // Checked for every row, so a script that should be accepted also fails if it raises an error.
    EXPECT_EQ(o.error, r.error);
  }
}

}  // namespace

