// Outside check: small scenes played into the rendering core and into Mesa's offscreen
// renderer (softpipe, feedback of 4-D colour-texture vertices), compared vertex by vertex.
#include <GL/gl.h>
#include <GL/osmesa.h>

#include <cstdlib>
#include <functional>

#include "3d/shared/runwalk.h"
#include "vertex_support.h"

namespace {

// The common form in which both renderers' vertices are compared: x and y in pixels with y
// upwards, z from 0 to 1, and the colour and the first two texture coordinates as floats.
struct OutVertex {
  double x, y, z;
  float rgba[4];
  float st[2];
};

// One drawing with the state for both sides. P and M are row by row. The core and gl functions
// must set equivalent state, and a null one means the defaults. Setting color or tex to false
// drops that attribute from the comparison, but position is still checked.
struct Scene {
  const char* name;
  uint32_t opcode;
  uint32_t mask;
  std::vector<Vtx> v;
  std::vector<float> P, M;
  std::function<void(NContext*)> core;  // extra core state
  std::function<void()> gl;             // the same state for GL
  bool color = true;
  bool tex = false;
  bool arrays = false;  // the core draws it from vertex arrays
};

// Opcodes without a case become triangle strips. For 71 that would be wrong in feedback, so
// MesaFeedback::mode catches it before it calls this.
GLenum glMode(uint32_t opcode) {
  switch (opcode) {
    case 63: return GL_POINTS;
    case 64: return GL_LINE_STRIP;
    case 65: return GL_LINES;
    case 66: return GL_POLYGON;
    case 67: return GL_TRIANGLES;
    case 68: return GL_QUADS;
    case 69: return GL_TRIANGLE_FAN;
  }
  return GL_TRIANGLE_STRIP;
}

// Each scene is drawn twice, by mesaVertices through GL feedback and by coreVertices through the
// recorded runs, and check compares the two lists in both directions. The Mesa context is shared
// by the tests of a suite, so GL state outlives a test and resetGL has to clear it.
class MesaCheck : public VertexTest {
 public:
  static void SetUpTestSuite() {
    // Mesa picks its driver when the context is made, so both variables have to be set first.
    setenv("GALLIUM_DRIVER", "softpipe", 1);
    setenv("DRAW_USE_LLVM", "0", 1);
    mesa = OSMesaCreateContextExt(OSMESA_RGBA, 24, 0, 0, nullptr);
    // OSMesa renders straight into this memory, four bytes a pixel, so it must keep its size and
    // place while the context is current.
    pixels.assign(size_t(kFixtureWidth) * kFixtureHeight * 4, 0);
    if (mesa) OSMesaMakeCurrent(mesa, pixels.data(), GL_UNSIGNED_BYTE, kFixtureWidth, kFixtureHeight);
  }
  // The pointer goes back to null because MesaFeedback inherits these static members and its suite
  // sets them up again.
  static void TearDownTestSuite() {
    if (mesa) OSMesaDestroyContext(mesa);
    mesa = nullptr;
  }

 protected:
  static OSMesaContext mesa;
  static std::vector<uint8_t> pixels;

  // Covers the state that the scenes and their gl functions change. A scene that changes something
  // else must either restore it itself or have it added here, or later scenes inherit it. It ends
  // with the modelview matrix selected and set to identity.
  void resetGL() {
    glViewport(0, 0, kFixtureWidth, kFixtureHeight);
    glDepthRange(0, 1);
    glDisable(GL_LIGHTING);
    glDisable(GL_LIGHT0);
    glDisable(GL_LIGHT1);
    glDisable(GL_CULL_FACE);
    glDisable(GL_COLOR_MATERIAL);
    glDisable(GL_FOG);
    glDisable(GL_TEXTURE_2D);
    glDisable(GL_TEXTURE_GEN_S);
    glDisable(GL_TEXTURE_GEN_T);
    glDisable(GL_NORMALIZE);
    glShadeModel(GL_SMOOTH);
    glFrontFace(GL_CCW);
    glLightModeli(GL_LIGHT_MODEL_TWO_SIDE, 0);
    const float ambient[4] = {0.2f, 0.2f, 0.2f, 1};
    glLightModelfv(GL_LIGHT_MODEL_AMBIENT, ambient);
    glMatrixMode(GL_TEXTURE);
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
  }

  // The position goes last, since glVertex emits the vertex with the colour, normal and texture
  // coordinates current at that moment.
  static void drawGL(const Scene& s) {
    glBegin(glMode(s.opcode));
    for (const Vtx& v : s.v) {
      if (s.mask & kRGBA) glColor4fv(v.c);
      if (s.mask & kNormal) glNormal3fv(v.n);
      if (s.mask & kTex) glTexCoord4fv(v.t);
      glVertex4fv(v.p);
    }
    glEnd();
  }

  std::vector<OutVertex> mesaVertices(const Scene& s) {
    resetGL();
    // The scene's state is set while the modelview is still the identity. GL transforms light
    // positions and eye planes by the matrix current at that call, so loading s.M first would move
    // them.
    if (s.gl) s.gl();
    glMatrixMode(GL_PROJECTION);
    glLoadTransposeMatrixf(s.P.data());
    glMatrixMode(GL_MODELVIEW);
    glLoadTransposeMatrixf(s.M.data());
    // Room for 65,536 values. An overflow makes glRenderMode return a negative count, and the loop
    // below then reads nothing.
    std::vector<float> fb(1 << 16);
    glFeedbackBuffer(GLsizei(fb.size()), GL_4D_COLOR_TEXTURE, fb.data());
    glRenderMode(GL_FEEDBACK);
    drawGL(s);
    int n = glRenderMode(GL_RENDER);
    std::vector<OutVertex> out;
    // A vertex takes twelve values: x, y, z, w, four of colour and four of texture. The w at
    // offset 3 and the last two texture values are stepped over.
    auto vertex = [&](int& i) {
      OutVertex o{};
      o.x = fb[i];
      o.y = fb[i + 1];
      o.z = fb[i + 2];
      for (int k = 0; k < 4; ++k) o.rgba[k] = fb[i + 4 + k];
      o.st[0] = fb[i + 8];
      o.st[1] = fb[i + 9];
      i += 12;
      out.push_back(o);
    };
    for (int i = 0; i < n;) {
      int token = int(fb[i++]);
      if (token == GL_POINT_TOKEN) {
        vertex(i);
      } else if (token == GL_LINE_TOKEN || token == GL_LINE_RESET_TOKEN) {
        vertex(i);
        vertex(i);
      } else if (token == GL_POLYGON_TOKEN) {
        // A polygon token is followed by its vertex count, then by that many vertices.
        int k = int(fb[i++]);
        while (k--) vertex(i);
      } else {
        // After an unknown token the length of the record is not known, so the rest of the stream
        // cannot be read in step.
        ADD_FAILURE() << s.name << ": feedback token " << token;
        break;
      }
    }
    return out;
  }

  std::vector<OutVertex> coreVertices(const Scene& s) {
    // The runs are recorded in a static list, so those of an earlier scene have to go first.
    ZebSeams::runs.clear();
    setProjection(s.P.data());
    loadMatrix(0, s.M.data());
    if (s.core) s.core(ctx);
    // These hold the array data and are declared outside the branch, so the memory behind the
    // descriptor's pointers stays in place through the draw call.
    std::vector<float> pos, col, tex;
    if (s.arrays) {
      for (const Vtx& v : s.v) {
        pos.insert(pos.end(), v.p, v.p + 4);
        col.insert(col.end(), v.c, v.c + 4);
        tex.insert(tex.end(), v.t, v.t + 4);
      }
      NDrawArrayDescriptor d{};
      d.opcode = s.opcode;
      d.vertexCount = uint32_t(s.v.size());
      d.mask = s.mask;
      d.positions = pos.data();
      // Strides are in bytes: four floats make 16.
      d.positionStride = 16;
      d.colors = col.data();
      d.colorStride = 16;
      d.texCoords = tex.data();
      d.texCoordStride = 16;
      N_DrawArrayPrimitive(&d);
    } else {
      draw(s.opcode, s.mask, s.v);
    }
    std::vector<OutVertex> out;
    for (const RecordedRun& r : ZebSeams::runs) {
      // Rebuilds just enough of the pipe data for forEachRun to walk the recorded run as one
      // strip, so the test uses the core's own run walker and does not need a second reading of
      // the list format.
      CommonPipeData cpd{};
      std::vector<uint32_t> list = r.runList;
      // A zero word closes the copied list; the recording itself stays unchanged.
      list.push_back(0);
      uint32_t length = r.vertices;
      cpd.primitiveList = list.data();
      cpd.runVertexCount = r.vertices;
      cpd.stripCount = 1;
      cpd.stripLengths = &length;
      bool polygon = r.opcode >= 66;
      // The step and overlap follow the opcode: triangles move on by 3 and quads by 4, other
      // polygon kinds by 1, and points and lines use 0. Polygons, fans and strips share two
      // vertices between neighbouring pieces.
      cpd.nextVertex = r.opcode == 67 ? 3 : r.opcode == 68 ? 4 : polygon ? 1 : 0;
      cpd.overlap = (r.opcode == 66 || r.opcode == 69 || r.opcode == 70) ? 2 : 0;
      forEachRun(cpd, [&](const NRunStep& run) {
        // Steps of type 4 add no vertices to the list.
        if (run.type == 4) return;
        for (uint32_t k = 0; k < run.n; ++k) {
          // Vertices and colours are indexed separately, so a run may use different positions in
          // the two arrays.
          uint32_t v = run.vertexIndex + k, e = run.colorIndex + k;
          OutVertex o{};
          // Window units are eighths of a pixel with 0 at the centre of the first pixel, while GL
          // has that centre at 0.5: a stored 0 gives 4 / 8 = 0.5.
          o.x = (r.window[3 * v] + 4) / 8.0;
          // The core counts rows downwards and GL upwards, so y is taken from the height.
          o.y = kFixtureHeight - (r.window[3 * v + 1] + 4) / 8.0;
          // Depth is stored in 24 bits, so the largest value 16,777,215 becomes 1.
          o.z = r.window[3 * v + 2] / 16777215.0;
          // A run may hold fewer colour records than vertices; the colour then stays at zero.
          if (4 * e + 3 < r.vertexColors.size())
            for (int i = 0; i < 4; ++i) o.rgba[i] = r.vertexColors[4 * e + i];
          o.st[0] = r.tex[4 * v];
          o.st[1] = r.tex[4 * v + 1];
          out.push_back(o);
        }
      });
    }
    return out;
  }

  // The tolerance is one window unit, an eighth of a pixel, in x and y, and 18 depth units in z,
  // each coordinate on its own.
  static bool samePlace(const OutVertex& a, const OutVertex& b) {
    return std::fabs(a.x - b.x) <= 0.125 + 1e-3 && std::fabs(a.y - b.y) <= 0.125 + 1e-3 &&
           std::fabs(a.z - b.z) <= (16 + 2) / 16777215.0;
  }

  // Every vertex of one side has a partner on the other at the same place, and the
  // partners agree on colour and texture coordinates.
  void compare(const Scene& s, const std::vector<OutVertex>& want, const std::vector<OutVertex>& got,
               double colorTol, const char* side) {
    for (const OutVertex& w : want) {
      // Of the vertices at the same place, the partner is the one closest in colour.
      const OutVertex* best = nullptr;
      // Several vertices can share a place, as where two triangles meet with different colours.
      // Taking the first match could pair the wrong two, so the largest channel difference
      // decides.
      double bestDiff = 0;
      for (const OutVertex& g : got) {
        if (!samePlace(w, g)) continue;
        double diff = 0;
        for (int i = 0; i < 4 && s.color; ++i) diff = std::max(diff, double(std::fabs(g.rgba[i] - w.rgba[i])));
        if (!best || diff < bestDiff) {
          best = &g;
          bestDiff = diff;
        }
        // Without colour there is nothing to choose by, and the first vertex at the place is
        // taken.
        if (!s.color) break;
      }
      // The assertion leaves compare at the first missing partner, which also keeps best from
      // being read as null below.
      ASSERT_NE(best, nullptr) << s.name << ": " << side << " vertex " << w.x << ", " << w.y
                               << ", " << w.z << " has no partner";
      if (s.color) {
        for (int i = 0; i < 4; ++i)
          EXPECT_NEAR(best->rgba[i], w.rgba[i], colorTol) << s.name << " " << side << " rgba " << i;
      }
      if (s.tex) {
        for (int i = 0; i < 2; ++i)
          EXPECT_NEAR(best->st[i], w.st[i], 1e-4) << s.name << " " << side << " st " << i;
      }
    }
  }

  // The comparison runs in both directions, since one alone would miss extra vertices on the other
  // side. Counts and order are not compared, because the two renderers may cut a primitive into
  // different pieces.
  void check(const Scene& s, double colorTol = 1e-4) {
    ASSERT_NE(mesa, nullptr) << "Mesa's offscreen context could not be created";
    OSMesaMakeCurrent(mesa, pixels.data(), GL_UNSIGNED_BYTE, kFixtureWidth, kFixtureHeight);
    std::vector<OutVertex> ref = mesaVertices(s);
    std::vector<OutVertex> core = coreVertices(s);
    // With ZEB_DUMP set in the environment both vertex lists are printed, which helps when a scene
    // fails and the missing partner has to be found.
    if (std::getenv("ZEB_DUMP")) {
      for (auto& v : ref) std::printf("mesa %s %g %g %g st %g %g c %g %g %g\n", s.name, v.x, v.y, v.z, v.st[0], v.st[1], v.rgba[0], v.rgba[1], v.rgba[2]);
      for (auto& v : core) std::printf("core %s %g %g %g st %g %g c %g %g %g\n", s.name, v.x, v.y, v.z, v.st[0], v.st[1], v.rgba[0], v.rgba[1], v.rgba[2]);
    }
    // Two empty lists would pass both comparisons, and so would a single empty one in one
    // direction; this catches the case where one renderer drops the whole scene.
    EXPECT_EQ(ref.empty(), core.empty()) << s.name;
    compare(s, ref, core, colorTol, "Mesa");
    compare(s, core, ref, colorTol, "core");
  }
};

OSMesaContext MesaCheck::mesa = nullptr;
std::vector<uint8_t> MesaCheck::pixels;

// The perspective matrix of glFrustum, row by row. GL stores matrices by column, hence
// glLoadTransposeMatrixf on the Mesa side.
std::vector<float> frustum(float l, float r, float b, float t, float n, float f) {
  return {2 * n / (r - l), 0, (r + l) / (r - l), 0, 0, 2 * n / (t - b), (t + b) / (t - b), 0,
          0, 0, -(f + n) / (f - n), -2 * f * n / (f - n), 0, 0, -1, 0};
}
// The same layout for glOrtho; the last row 0, 0, 0, 1 leaves w unchanged, so there is no
// perspective division.
std::vector<float> ortho(float l, float r, float b, float t, float n, float f) {
  return {2 / (r - l), 0, 0, -(r + l) / (r - l), 0, 2 / (t - b), 0, -(t + b) / (t - b),
          0, 0, -2 / (f - n), -(f + n) / (f - n), 0, 0, 0, 1};
}
// Rotation by angle (degrees) about a unit axis, then a translation.
std::vector<float> rotTrans(float deg, float ax, float ay, float az, float tx, float ty, float tz) {
  // The axis must have unit length, as nothing here normalises it. The work is done in double and
  // narrowed at the end, and the translation sits in the fourth column, so it is applied after the
  // rotation.
  double a = deg * 3.14159265358979 / 180, c = std::cos(a), s = std::sin(a), t = 1 - c;
  return {float(t * ax * ax + c), float(t * ax * ay - s * az), float(t * ax * az + s * ay), tx,
          float(t * ax * ay + s * az), float(t * ay * ay + c), float(t * ay * az - s * ax), ty,
          float(t * ax * az - s * ay), float(t * ay * az + s * ax), float(t * az * az + c), tz,
          0, 0, 0, 1};
}
std::vector<float> identity() { return std::vector<float>(kIdentity, kIdentity + 16); }

Vtx cv(float x, float y, float z, float r, float g, float b) { return colored(at(x, y, z), r, g, b); }
Vtx nv(float x, float y, float z, float nx, float ny, float nz) {
  Vtx v = at(x, y, z);
  v.n[0] = nx;
  v.n[1] = ny;
  v.n[2] = nz;
  return v;
}

// Lights are given in eye space to both (the modelview is the identity when they are set).
struct EyeLight {
  // The defaults are GL's own: pointing down -z, no falloff inside the cone, a cutoff of 180,
  // which means no cone at all, and constant attenuation of 1.
  float ambient[4], diffuse[4], position[4];
  float spot[3] = {0, 0, -1};
  float exponent = 0, cutoff = 180;
  float att[3] = {1, 0, 0};
};

void coreLight(NContext* c, const EyeLight& l) {
  // The light goes over as 25 words, with floats passed as their bits. The order is fixed and
  // differs from the struct: the spot direction comes before the position, and four zero words
  // close the record.
  std::vector<uint32_t> w = {5};
  for (float f : l.ambient) w.push_back(W(f));
  for (float f : l.diffuse) w.push_back(W(f));
  for (float f : l.spot) w.push_back(W(f));
  for (float f : l.position) w.push_back(W(f));
  w.push_back(W(l.exponent));
  w.push_back(W(l.cutoff));
  for (float f : l.att) w.push_back(W(f));
  for (int i = 0; i < 4; ++i) w.push_back(W(0));
  N_SetLights(1, w.data());
  const uint32_t on[1] = {1};
  N_EnableLights(1, on);
  N_SetAttrWord(79, 1);
  N_SetAttrWord(80, 2);
  // The same global ambient that resetGL gives Mesa; if the two differ, each lit colour is off by
  // a constant.
  const float ambient[4] = {0.2f, 0.2f, 0.2f, 1};
  N_SetAttr(87, ambient);
  (void)c;
}

void glLight(const EyeLight& l) {
  // The position and spot direction are transformed by the current modelview when they are set, so
  // it has to be the identity for them to count as eye space.
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  glEnable(GL_LIGHTING);
  glEnable(GL_LIGHT0);
  glLightfv(GL_LIGHT0, GL_AMBIENT, l.ambient);
  glLightfv(GL_LIGHT0, GL_DIFFUSE, l.diffuse);
  // GL gives light 0 a white specular colour by default, so it is set to black to leave ambient
  // and diffuse alone in the comparison.
  const float black[4] = {0, 0, 0, 1};
  glLightfv(GL_LIGHT0, GL_SPECULAR, black);
  glLightfv(GL_LIGHT0, GL_POSITION, l.position);
  glLightfv(GL_LIGHT0, GL_SPOT_DIRECTION, l.spot);
  glLightf(GL_LIGHT0, GL_SPOT_EXPONENT, l.exponent);
  glLightf(GL_LIGHT0, GL_SPOT_CUTOFF, l.cutoff);
  glLightf(GL_LIGHT0, GL_CONSTANT_ATTENUATION, l.att[0]);
  glLightf(GL_LIGHT0, GL_LINEAR_ATTENUATION, l.att[1]);
  glLightf(GL_LIGHT0, GL_QUADRATIC_ATTENUATION, l.att[2]);
}

// The defaults are GL's default material, so a scene has to change just the values it tests.
struct Material {
  float emission[4] = {0, 0, 0, 1};
  float ambient[4] = {0.2f, 0.2f, 0.2f, 1};
  float diffuse[4] = {0.8f, 0.8f, 0.8f, 1};
};

// Front and back use two separate groups of attributes, 59 to 62 and 68 to 71, in the same order.
// Specular is black on both sides, as in glMaterial.
void coreMaterial(const Material& m, const Material& back) {
  const float black[4] = {0, 0, 0, 1};
  N_SetAttr(59, m.emission);
  N_SetAttr(60, m.ambient);
  N_SetAttr(61, m.diffuse);
  N_SetAttr(62, black);
  N_SetAttr(68, back.emission);
  N_SetAttr(69, back.ambient);
  N_SetAttr(70, back.diffuse);
  N_SetAttr(71, black);
}
// Must set the same values as coreMaterial; the two are called as a pair for each lit scene.
void glMaterial(const Material& m, const Material& back) {
  const float black[4] = {0, 0, 0, 1};
  glMaterialfv(GL_FRONT, GL_EMISSION, m.emission);
  glMaterialfv(GL_FRONT, GL_AMBIENT, m.ambient);
  glMaterialfv(GL_FRONT, GL_DIFFUSE, m.diffuse);
  glMaterialfv(GL_BACK, GL_EMISSION, back.emission);
  glMaterialfv(GL_BACK, GL_AMBIENT, back.ambient);
  glMaterialfv(GL_BACK, GL_DIFFUSE, back.diffuse);
  glMaterialfv(GL_FRONT_AND_BACK, GL_SPECULAR, black);
}

}  // namespace

TEST_F(MesaCheck, GeometryScenes) {
  const std::vector<float> persp = frustum(-1, 1, -0.75f, 0.75f, 1, 10);
  const std::vector<float> view = rotTrans(30, 0, 1, 0, 0.2f, -0.1f, -4);
  // The scenes cover the primitive kinds, then clipping at the right, near and far planes,
  // culling, and lines that leave the volume and return. In the culling scenes attribute 49 turns
  // culling on, 50 picks the back (1) or front (2) face, and 48 is 1 for counter-clockwise fronts
  // and 0 for clockwise ones, matching the GL calls beside them. The triangle beyond the far plane
  // has to leave both sides empty.
  std::vector<Scene> scenes = {
      {"unlit triangles", 67, kPos3 | kRGBA,
       {cv(-1, -1, 0, 1, 0, 0), cv(1, -1, 0, 0, 1, 0), cv(0, 1, 0.5f, 0, 0, 1),
        cv(-0.5f, 0, -1, 1, 1, 0), cv(0.5f, 0.2f, -1, 0, 1, 1), cv(0, 0.8f, -0.5f, 1, 0, 1)},
       persp, view, nullptr, nullptr},
      {"strip", 70, kPos3 | kRGBA,
       {cv(-1, -1, 0, 1, 0, 0), cv(-1, 1, 0, 0, 1, 0), cv(0, -1, 0, 0, 0, 1), cv(0, 1, 0, 1, 1, 0),
        cv(1, -1, 0, 0, 1, 1), cv(1, 1, 0, 1, 0, 1)},
       persp, view, nullptr, nullptr},
      {"fan", 69, kPos3 | kRGBA,
       {cv(0, 0, 0, 1, 1, 1), cv(1, 0, 0, 1, 0, 0), cv(0.7f, 0.7f, 0, 0, 1, 0), cv(0, 1, 0, 0, 0, 1),
        cv(-0.7f, 0.7f, 0, 1, 1, 0)},
       persp, view, nullptr, nullptr},
      {"quads", 68, kPos3 | kRGBA,
       {cv(-1, -1, 0, 1, 0, 0), cv(0, -1, 0, 0, 1, 0), cv(0, 0, 0, 0, 0, 1), cv(-1, 0, 0, 1, 1, 0)},
       persp, view, nullptr, nullptr},
      {"triangle over the right edge", 67, kPos3 | kRGBA,
       {cv(0, -0.5f, -3, 1, 0, 0), cv(3, 0, -3, 0, 1, 0), cv(0, 0.5f, -3, 0, 0, 1)},
       persp, identity(), nullptr, nullptr},
      {"triangle through the near plane", 67, kPos3 | kRGBA,
       {cv(-0.5f, -0.5f, -3, 1, 0, 0), cv(0.5f, -0.5f, -3, 0, 1, 0), cv(0, 0.2f, 0.5f, 0, 0, 1)},
       persp, identity(), nullptr, nullptr},
      {"triangle beyond the far plane", 67, kPos3 | kRGBA,
       {cv(-0.5f, -0.5f, -20, 1, 0, 0), cv(0.5f, -0.5f, -20, 0, 1, 0), cv(0, 0.5f, -20, 0, 0, 1)},
       persp, identity(), nullptr, nullptr},
      {"polygon cut twice", 66, kPos3 | kRGBA,
       {cv(-3, -0.2f, -3, 1, 0, 0), cv(0, -3, -3, 0, 1, 0), cv(3, 0.3f, -3, 0, 0, 1),
        cv(0, 0.5f, -3, 1, 1, 1)},
       persp, identity(), nullptr, nullptr},
      {"back faces culled", 67, kPos3 | kRGBA,
       {cv(-1, -1, 0, 1, 0, 0), cv(1, -1, 0, 0, 1, 0), cv(0, 1, 0, 0, 0, 1),
        cv(-1, -1, 0.5f, 1, 1, 0), cv(0, 1, 0.5f, 0, 1, 1), cv(1, -1, 0.5f, 1, 0, 1)},
       persp, view,
       [](NContext*) { N_SetAttrWord(49, 1); N_SetAttrWord(50, 1); N_SetAttrWord(48, 1); },
       [] { glEnable(GL_CULL_FACE); glCullFace(GL_BACK); }},
      {"front faces culled, clockwise front", 67, kPos3 | kRGBA,
       {cv(-1, -1, 0, 1, 0, 0), cv(1, -1, 0, 0, 1, 0), cv(0, 1, 0, 0, 0, 1),
        cv(-1, -1, 0.5f, 1, 1, 0), cv(0, 1, 0.5f, 0, 1, 1), cv(1, -1, 0.5f, 1, 0, 1)},
       persp, view,
       [](NContext*) { N_SetAttrWord(49, 1); N_SetAttrWord(50, 2); N_SetAttrWord(48, 0); },
       [] { glEnable(GL_CULL_FACE); glCullFace(GL_FRONT); glFrontFace(GL_CW); }},
      {"line strip leaving and re-entering", 64, kPos3 | kRGBA,
       {cv(-0.5f, 0, -3, 1, 0, 0), cv(5, 0.5f, -3, 0, 1, 0), cv(0.5f, 1, -3, 0, 0, 1),
        cv(0, -0.5f, -3, 1, 1, 0)},
       persp, identity(), [](NContext*) { N_SetAttrWord(94, 2); }, nullptr},
      {"lines", 65, kPos3 | kRGBA,
       {cv(-0.5f, 0, -3, 1, 0, 0), cv(0.5f, 0.5f, -3, 0, 1, 0), cv(-5, -5, -3, 0, 0, 1),
        cv(5, 5, -3, 1, 1, 0)},
       persp, identity(), [](NContext*) { N_SetAttrWord(94, 2); }, nullptr},
      {"points", 63, kPos3 | kRGBA,
       {cv(-0.5f, 0, -3, 1, 0, 0), cv(9, 0, -3, 0, 1, 0), cv(0.3f, 0.2f, -2, 0, 0, 1)},
       persp, view, nullptr, nullptr},
      {"orthographic", 67, kPos3 | kRGBA,
       {cv(-1, -1, 0, 1, 0, 0), cv(1, -1, 0, 0, 1, 0), cv(0, 1, 0.5f, 0, 0, 1)},
       ortho(-2, 2, -1.5f, 1.5f, -1, 1), identity(), nullptr, nullptr},
  };
  // Colour may differ by 0.002 here, wider than check's default of 0.0001.
  for (const Scene& s : scenes) check(s, 2e-3);
}

// Long array fans and polygons run in chunks through the core's own work rows; partly
// outside the volume, so cut pieces meet the chunk seams.
TEST_F(MesaCheck, LongArrayFans) {
  const std::vector<float> persp = frustum(-1, 1, -0.75f, 0.75f, 1, 10);
  // The ring starts with the fan's centre at x = 1.5. With radius 2 it reaches x = 3.5, while the
  // frustum ends at x = 3 at this depth, so the right-hand part is clipped.
  std::vector<Vtx> ring = {cv(1.5f, 0, -3, 1, 1, 1)};
  // Points 0 to 998 make 999 vertices, and the last lies on the first angle again to close the
  // fan; with the centre that gives 1,000.
  for (int i = 0; i <= 998; ++i) {
    float t = 6.2831853f * float(i) / 998.0f;
    ring.push_back(cv(1.5f + 2 * std::cos(t), 1.2f * std::sin(t), -3, 0.5f + 0.5f * std::cos(t),
                      0.5f + 0.5f * std::sin(t), 0.5f + 0.5f * std::cos(3 * t)));
  }
  // A polygon closes by itself, so the outline leaves out the centre and the repeated last point,
  // and 998 vertices remain.
  std::vector<Vtx> outline(ring.begin() + 1, ring.end() - 1);
  std::vector<Scene> scenes = {
      {"array fan of 1,000 vertices", 69, kPos3 | kRGBA, ring, persp, identity(), nullptr, nullptr},
      {"array polygon of 998 vertices", 66, kPos3 | kRGBA, outline, persp, identity(), nullptr,
       [] { glShadeModel(GL_SMOOTH); }},
  };
  for (Scene& s : scenes) {
    // The vertices go through N_DrawArrayPrimitive instead of the immediate path. Mesa still gets
    // them one by one, which makes no difference to the expected result.
    s.arrays = true;
    check(s, 2e-3);
  }
}

TEST_F(MesaCheck, LitScenes) {
  const std::vector<float> persp = frustum(-1, 1, -0.75f, 0.75f, 1, 10);
  const std::vector<float> view = rotTrans(25, 0.6f, 0.8f, 0, 0.1f, 0.2f, -4);
  const std::vector<Vtx> tris = {nv(-1, -1, 0, 0, 0, 1), nv(1, -1, 0, 0.6f, 0, 0.8f),
                                 nv(0, 1, 0.3f, 0, 0.8f, 0.6f), nv(-0.5f, 0.2f, 0.5f, 0, 0, 1),
                                 nv(0.5f, 0.4f, -0.2f, -0.6f, 0, 0.8f), nv(0, -0.8f, 0.1f, 0, -0.6f, 0.8f)};
  Material m;
  m.emission[0] = 0.1f;
  Material back;
  // Back faces get a different green, so using the wrong side's material shows in the two-sided
  // case.
  back.diffuse[1] = 0.3f;
  // A position with w = 0 is a direction, so the light lies infinitely far away and has no
  // attenuation. The positional lights below have w = 1.
  EyeLight directional{{0.1f, 0.2f, 0.3f, 1}, {0.9f, 0.8f, 0.7f, 1}, {0.3f, 0.4f, 1, 0}};
  EyeLight positional{{0.1f, 0.1f, 0.1f, 1}, {1, 1, 1, 1}, {1, 1, -2, 1}};
  positional.att[0] = 0.5f;
  positional.att[1] = 0.2f;
  positional.att[2] = 0.05f;
  // The light sits at the eye and looks along -z with a half angle of 12 degrees, so some vertices
  // fall outside the cone and get no light from it.
  EyeLight spot{{0.0f, 0.0f, 0.0f, 1}, {1, 0.9f, 0.8f, 1}, {0, 0, 0, 1}};
  spot.spot[2] = -1;
  spot.cutoff = 12;
  spot.exponent = 3;
  // The light is at z = -10, beyond the geometry around z = -4, and has no ambient part, so faces
  // turned towards the eye keep just the emission and the global ambient.
  EyeLight behind{{0, 0, 0, 1}, {1, 1, 1, 1}, {0, 0, -10, 1}};
  struct LitCase {
    const char* name;
    EyeLight l;
    uint32_t opcode;
    uint32_t mask;
    bool twoSided, colorMaterial;
  } cases[] = {
      {"directional", directional, 67, kPos3 | kNormal, false, false},
      {"positional attenuated", positional, 67, kPos3 | kNormal, false, false},
      {"spot cone", spot, 67, kPos3 | kNormal, false, false},
      {"two-sided", directional, 70, kPos3 | kNormal, true, false},
      {"colour material", positional, 67, kPos3 | kNormal | kRGBA, false, true},
      {"light behind, no ambient", behind, 67, kPos3 | kNormal, false, false},
  };
  for (const LitCase& t : cases) {
    std::vector<Vtx> vs = tris;
    // Each vertex gets a different colour. It is sent only in the colour material case, whose mask
    // has kRGBA; the others ignore it.
    for (size_t i = 0; i < vs.size(); ++i) {
      vs[i].c[0] = 0.2f * float(i);
      vs[i].c[1] = 0.9f - 0.1f * float(i);
      vs[i].c[2] = 0.5f;
    }
    // Both functions capture by reference. They run inside check, later in the same pass of the
    // loop, while t, m and back still exist.
    Scene s{t.name, t.opcode, t.mask, vs, persp, view,
            [&](NContext* c) {
              coreLight(c, t.l);
              coreMaterial(m, back);
              N_SetAttrWord(47, t.twoSided ? 1 : 0);
              N_SetAttrWord(77, t.colorMaterial ? 1 : 0);
              // The value 0x66 has to match the glColorMaterial call below, which lets the vertex
              // colour replace ambient and diffuse on both faces.
              N_SetAttrWord(78, 0x66);
            },
            [&] {
              glLight(t.l);
              glMaterial(m, back);
              glLightModeli(GL_LIGHT_MODEL_TWO_SIDE, t.twoSided ? 1 : 0);
              if (t.colorMaterial) {
                glColorMaterial(GL_FRONT_AND_BACK, GL_AMBIENT_AND_DIFFUSE);
                glEnable(GL_COLOR_MATERIAL);
              }
            }};
    check(s);
  }
}

TEST_F(MesaCheck, TextureGeneration) {
  const std::vector<float> persp = frustum(-1, 1, -0.75f, 0.75f, 1, 10);
  const std::vector<float> view = rotTrans(20, 0, 1, 0, 0, 0, -4);
  std::vector<Vtx> vs = {nv(-1, -1, 0, 0, 0, 1), nv(1, -1, 0, 0.6f, 0, 0.8f), nv(0, 1, 0.3f, 0, 0.6f, 0.8f)};
  // The given coordinates must not appear in the result: generation replaces s and t, and a side
  // that passes 0.25 and 0.75 through fails.
  for (Vtx& v : vs) {
    v.t[0] = 0.25f;
    v.t[1] = 0.75f;
  }
  // Pairs GL's generation mode with the core's number for it, which travels as the first word of
  // attributes 42 and 43.
  struct TexCase {
    const char* name;
    GLint glMode;
    uint32_t coreMode;
  } cases[] = {{"object linear", GL_OBJECT_LINEAR, 0},
               {"eye linear", GL_EYE_LINEAR, 1},
               {"sphere map", GL_SPHERE_MAP, 2}};
  const float sPlane[4] = {0.5f, 0.25f, 0.1f, 0.2f}, tPlane[4] = {-0.2f, 0.4f, 0.3f, 0.1f};
  for (const TexCase& t : cases) {
    Scene s{t.name, 67, kPos3 | kNormal | kTex, vs, persp, view,
            [&](NContext*) {
              N_SetAttrWord(152, 1);
              N_SetAttrWord(38, 1);
              N_SetAttrWord(39, 1);
              // Five words: the mode, then the four plane coefficients as float bits. Attribute 42
              // is for s and 43 for t.
              const uint32_t sg[5] = {t.coreMode, W(sPlane[0]), W(sPlane[1]), W(sPlane[2]), W(sPlane[3])};
              const uint32_t tg[5] = {t.coreMode, W(tPlane[0]), W(tPlane[1]), W(tPlane[2]), W(tPlane[3])};
              N_SetAttr(42, sg);
              N_SetAttr(43, tg);
            },
            [&] {
              static GLuint name = 0;
              if (!name) {
                glGenTextures(1, &name);
                glBindTexture(GL_TEXTURE_2D, name);
                // A texture of one white texel is complete with a single level, so texturing takes
                // effect without further set-up.
                const uint8_t texel[4] = {255, 255, 255, 255};
                glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, texel);
              }
              glEnable(GL_TEXTURE_2D);
              // Eye planes are transformed by the inverse of the modelview current at the call, so
              // the identity keeps them in eye space as given.
              glMatrixMode(GL_MODELVIEW);
              glLoadIdentity();
              glTexGeni(GL_S, GL_TEXTURE_GEN_MODE, t.glMode);
              glTexGeni(GL_T, GL_TEXTURE_GEN_MODE, t.glMode);
              // Sphere mapping uses no plane, so setting the object plane in that case has no
              // effect on the result.
              glTexGenfv(GL_S, t.glMode == GL_EYE_LINEAR ? GL_EYE_PLANE : GL_OBJECT_PLANE, sPlane);
              glTexGenfv(GL_T, t.glMode == GL_EYE_LINEAR ? GL_EYE_PLANE : GL_OBJECT_PLANE, tPlane);
              glEnable(GL_TEXTURE_GEN_S);
              glEnable(GL_TEXTURE_GEN_T);
            },
            false, true};
    // The scene ends with color false and tex true, so the partners are matched by place and
    // compared in s and t.
    check(s);
  }
}

TEST_F(MesaCheck, RasterPositions) {
  ASSERT_NE(mesa, nullptr);
  const std::vector<float> persp = frustum(-1, 1, -0.75f, 0.75f, 1, 10);
  const std::vector<float> view = rotTrans(15, 0, 0, 1, 0.1f, 0, -3);
  // The third point is outside the frustum, since x is about 4.9 and the limit at that depth is 3;
  // it must come out invalid. The fourth has w = 2, so it stands for (-0.1, 0.3, 0).
  const float points[][4] = {{0, 0, 0, 1}, {0.4f, -0.3f, 0.5f, 1}, {5, 0, 0, 1}, {-0.2f, 0.6f, 0, 2}};
  for (const auto& p : points) {
    OSMesaMakeCurrent(mesa, pixels.data(), GL_UNSIGNED_BYTE, kFixtureWidth, kFixtureHeight);
    resetGL();
    glMatrixMode(GL_PROJECTION);
    glLoadTransposeMatrixf(persp.data());
    glMatrixMode(GL_MODELVIEW);
    glLoadTransposeMatrixf(view.data());
    // The raster position takes a copy of the current colour and texture coordinates, so both are
    // set before it on either side.
    glColor4f(0.25f, 0.5f, 0.75f, 1);
    glTexCoord4f(0.1f, 0.2f, 0.3f, 1);
    glRasterPos4fv(p);
    GLboolean valid;
    float pos[4], color[4], tex[4];
    glGetBooleanv(GL_CURRENT_RASTER_POSITION_VALID, &valid);
    glGetFloatv(GL_CURRENT_RASTER_POSITION, pos);
    glGetFloatv(GL_CURRENT_RASTER_COLOR, color);
    glGetFloatv(GL_CURRENT_RASTER_TEXTURE_COORDS, tex);

    setProjection(persp.data());
    loadMatrix(0, view.data());
    const float c[4] = {0.25f, 0.5f, 0.75f, 1}, t[4] = {0.1f, 0.2f, 0.3f, 1};
    N_SetAttr(53, c);
    N_SetAttr(57, t);
    N_RasterPos(p);
    EXPECT_EQ(ctx->attr[attrWordOffset(107)], valid ? 1u : 0u) << p[0];
    // The other raster values of an invalid position are undefined in GL, so there is nothing to
    // compare.
    if (!valid) continue;
    std::vector<float> rp = attrValue(ctx, 102, 4);
    // The column is the pixel whose centre is nearest (window units are pixel centres);
    // attribute 103 holds the row counted upwards: the buffer height less the row below.
    EXPECT_NEAR(rp[0] + 0.5, pos[0], 0.5 + 0.125 + 1e-3) << p[0];
    EXPECT_NEAR(attrValue(ctx, 103, 1)[0] - 0.5, pos[1], 0.5 + 0.125 + 1e-3) << p[0];
    EXPECT_EQ(attrValue(ctx, 104, 4), std::vector<float>(color, color + 4));
    std::vector<float> rt = attrValue(ctx, 106, 4);
    EXPECT_NEAR(rt[0], tex[0], 1e-6);
    EXPECT_NEAR(rt[1], tex[1], 1e-6);
  }
}

// Exp and exp2 fog: the core's fogged vertex colours against Mesa's pixels of the same points.
TEST_F(MesaCheck, FoggedPoints) {
  ASSERT_NE(mesa, nullptr);
  const std::vector<float> persp = frustum(-1, 1, -0.75f, 0.75f, 1, 10);
  // The density is 0 for linear fog, which works from start and end alone.
  struct FogCase {
    GLint glMode;
    uint32_t coreMode;
    float density;
  } cases[] = {{GL_EXP, 0, 0.3f}, {GL_EXP2, 1, 0.25f}, {GL_LINEAR, 2, 0}};
  const float fogColor[4] = {0.9f, 0.3f, 0.1f, 1};
  for (const FogCase& f : cases) {
    // Linear fog only under an orthographic projection.
    std::vector<float> proj = f.glMode == GL_LINEAR ? ortho(-2, 2, -1.5f, 1.5f, 0.5f, 8) : persp;
    std::vector<Vtx> vs;
    // Six points from depth 1.5 to 6.5, spread out so that no pixel is drawn twice. Under linear
    // fog from 1 to 7 the first keeps (7 - 1.5) / 6, about 0.92, of its own colour.
    for (int i = 0; i < 6; ++i) vs.push_back(cv(-0.9f + 0.3f * float(i), 0.1f * float(i), -1.5f - float(i), 0.2f, 0.6f, 1));
    OSMesaMakeCurrent(mesa, pixels.data(), GL_UNSIGNED_BYTE, kFixtureWidth, kFixtureHeight);
    resetGL();
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
    glEnable(GL_FOG);
    glFogi(GL_FOG_MODE, f.glMode);
    glFogf(GL_FOG_DENSITY, f.density);
    glFogf(GL_FOG_START, 1.0f);
    glFogf(GL_FOG_END, 7.0f);
    glFogfv(GL_FOG_COLOR, fogColor);
    glMatrixMode(GL_PROJECTION);
    glLoadTransposeMatrixf(proj.data());
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    Scene s{"fog", 63, kPos3 | kRGBA, vs, proj, identity(), nullptr, nullptr};
    drawGL(s);
    // The pixels are read directly from memory, so drawing has to be finished before the
    // comparison.
    glFinish();

    ZebSeams::runs.clear();
    setProjection(proj.data());
    loadMatrix(0, kIdentity);
    N_SetAttrWord(110, 1);
    N_SetAttrWord(111, f.coreMode);
    // Attribute 112 takes the address of a float, as do 113 and 114, so start and end need to be
    // variables.
    N_SetAttr(112, &f.density);
    const float start = 1.0f, end = 7.0f;
    N_SetAttr(113, &start);
    N_SetAttr(114, &end);
    N_SetAttr(115, fogColor);
    draw(63, kPos3 | kRGBA, vs);
    ASSERT_EQ(ZebSeams::runs.size(), 1u);
    const RecordedRun& r = ZebSeams::runs[0];
    for (uint32_t v = 0; v < r.vertices; ++v) {
      // The pixel under the vertex: adding half a pixel, 4 units, and dividing by 8 gives its
      // column.
      int px = int((r.window[3 * v] + 4) / 8);
      // OSMesa keeps the bottom row first in memory, while the core counts from the top, so row 0
      // of the core is the last row of the buffer.
      int py = kFixtureHeight - 1 - int((r.window[3 * v + 1] + 4) / 8);
      const uint8_t* pix = &pixels[(size_t(py) * kFixtureWidth + size_t(px)) * 4];
      // Mesa's colour has passed through eight bits and the core's has not, so two steps of 1 /
      // 255 are allowed.
      for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(r.vertexColors[4 * v + i], pix[i] / 255.0, 2.0 / 255 + 1e-6)
            << f.glMode << " vertex " << v << " channel " << i;
    }
  }
}

// Feedback and selection: the core's feedback stream and hits against Mesa's, for each
// primitive kind, polygon mode and feedback type. Feedback x and y are whole pixels
// here (vertices lie off pixel ties); Mesa returns polygons and quads as triangles and
// clipped polygons whole, so filled and point records compare as vertex sets and line
// records as edge sets; point and line primitives compare record by record.
namespace {

struct FbVertex {
  std::vector<double> v;
};
// One feedback record. The line reset token is stored as an ordinary line, so where a strip
// restarts is not compared.
struct FbRecord {
  int kind;  // 0 point, 1 line, 2 polygon
  std::vector<FbVertex> v;
};

// Position takes 2, 3 or 4 values, colour 4 and texture 4: 3 + 4 + 4 = 11 for GL_3D_COLOR_TEXTURE,
// and 12 with w.
int valuesPerVertex(GLenum type) {
  switch (type) {
    case GL_2D: return 2;
    case GL_3D: return 3;
    case GL_3D_COLOR: return 7;
    case GL_3D_COLOR_TEXTURE: return 11;
  }
  return 12;
}

// Splits a stream of n values into records. An overflowed stream may stop in the middle of a
// vertex, which then has fewer values and compares as unequal to a full one. An unknown token ends
// the parse and is reported through error.
std::vector<FbRecord> parseFeedback(const float* fb, int n, GLenum type, std::string* error) {
  int per = valuesPerVertex(type);
  std::vector<FbRecord> out;
  auto take = [&](int& i, FbRecord& r) {
    FbVertex v;
    for (int k = 0; k < per && i < n; ++k) v.v.push_back(fb[i++]);
    r.v.push_back(v);
  };
  for (int i = 0; i < n;) {
    int token = int(fb[i++]);
    FbRecord r{};
    if (token == GL_POINT_TOKEN) {
      r.kind = 0;
      take(i, r);
    } else if (token == GL_LINE_TOKEN || token == GL_LINE_RESET_TOKEN) {
      r.kind = 1;
      take(i, r);
      take(i, r);
    } else if (token == GL_POLYGON_TOKEN) {
      r.kind = 2;
      // When the polygon token is the very last value, this reads one place past n. Both callers
      // allocate size + 1 zeroed floats, so it finds a count of 0.
      int k = int(fb[i++]);
      while (k-- > 0) take(i, r);
    } else {
      *error = "token " + std::to_string(token);
      break;
    }
    out.push_back(r);
  }
  return out;
}

// Ours against Mesa's: x, y the pixel Mesa's coordinate lies in; z within the depth
// quantisation and the range's inset; the rest as floats.
bool sameVertex(const FbVertex& ours, const FbVertex& mesa, GLenum type) {
  // A vertex cut short by the end of the stream has a different number of values and cannot match.
  if (ours.v.size() != mesa.v.size()) return false;
  for (size_t k = 0; k < ours.v.size(); ++k) {
    double d = std::fabs(ours.v[k] - mesa.v[k]);
    if (k < 2) {
      // The core reports whole pixels, so Mesa's 100.3 must appear as exactly 100. That makes the
      // comparison one-sided: ours has to be the first argument.
      if (ours.v[k] != std::floor(mesa.v[k])) return false;
    } else if (k == 2) {
      if (d > 18.0 / 16777215.0) return false;
    } else if (d > 1e-4 * std::max(1.0, std::fabs(mesa.v[k]))) {
      return false;
    }
  }
  (void)type;
  return true;
}

// Adds feedback and selection to the shared Mesa context. Its compare takes other arguments and
// hides the base class's version, and scenes carry just a projection, with the modelview left as
// the identity.
class MesaFeedback : public MesaCheck {
 public:
  struct FbScene {
    const char* name;
    uint32_t opcode;
    std::vector<Vtx> v;
    bool edges = false;
    std::vector<float> P = {};  // projection, identity when empty
  };

 protected:
  static GLenum mode(uint32_t opcode) { return opcode == 71 ? GL_QUAD_STRIP : glMode(opcode); }

  std::vector<FbRecord> mesaFeedback(const FbScene& s, GLenum type, GLenum front, GLenum back, bool cull,
                                     int size, int* result) {
    OSMesaMakeCurrent(mesa, pixels.data(), GL_UNSIGNED_BYTE, kFixtureWidth, kFixtureHeight);
    resetGL();
    glMatrixMode(GL_PROJECTION);
    if (s.P.empty())
      glLoadIdentity();
    else
      glLoadTransposeMatrixf(s.P.data());
    glMatrixMode(GL_MODELVIEW);
    glPolygonMode(GL_FRONT, front);
    glPolygonMode(GL_BACK, back);
    if (cull) {
      glEnable(GL_CULL_FACE);
      glCullFace(GL_BACK);
    }
    // One value more than GL is told about, which parseFeedback relies on for a stream that ends
    // on a polygon token.
    std::vector<float> fb(size_t(size) + 1);
    glFeedbackBuffer(size, type, fb.data());
    glRenderMode(GL_FEEDBACK);
    glBegin(mode(s.opcode));
    // Colour and texture are sent for each feedback type, and the type decides which of them come
    // back.
    for (const Vtx& v : s.v) {
      glColor4fv(v.c);
      glTexCoord4fv(v.t);
      if (s.edges) glEdgeFlag(v.edge ? GL_TRUE : GL_FALSE);
      glVertex4fv(v.p);
    }
    glEnd();
    *result = glRenderMode(GL_RENDER);
    // The polygon mode and the edge flag are not part of resetGL, so they go back to their
    // defaults here.
    glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    glEdgeFlag(GL_TRUE);
    std::string error;
    // A negative result means that the buffer was too small; it is then full, and all of it is
    // parsed.
    auto r = parseFeedback(fb.data(), *result < 0 ? size : *result, type, &error);
    EXPECT_EQ(error, "") << s.name << " (Mesa)";
    return r;
  }

  std::vector<FbRecord> coreFeedback(const FbScene& s, GLenum type, uint32_t front, uint32_t back, bool cull,
                                     int size, int* result) {
    setProjection(s.P.empty() ? kIdentity : s.P.data());
    loadMatrix(0, kIdentity);
    // Polygon modes are 0 for point, 1 for line and 2 for fill, the same order as kModes in
    // compare.
    N_SetAttrWord(96, front);
    N_SetAttrWord(97, back);
    N_SetAttrWord(49, cull ? 1 : 0);
    N_SetAttrWord(50, 1);
    std::vector<float> fb(size_t(size) + 1);
    // The GL feedback types are consecutive constants, so subtracting GL_2D gives the core's 0 to
    // 4.
    N_BeginFeedback(reinterpret_cast<uint32_t*>(fb.data()), size, type - GL_2D);
    // Edge flags are sent just for the scenes that set them.
    draw(s.opcode, uint32_t(kPos4 | kRGBA | kTex) | (s.edges ? uint32_t(kEdge) : 0u), s.v);
    N_EndFeedback(result);
    // Both faces go back to fill and culling is turned off, so the next scene starts from the same
    // state.
    N_SetAttrWord(96, 2);
    N_SetAttrWord(97, 2);
    N_SetAttrWord(49, 0);
    std::string error;
    auto r = parseFeedback(fb.data(), *result < 0 ? size : *result, type, &error);
    EXPECT_EQ(error, "") << s.name << " (core)";
    return r;
  }

  // Every vertex (edge) of one side is on the other.
  static void covered(const std::vector<FbRecord>& a, const std::vector<FbRecord>& b, GLenum type,
                      bool edges, bool aIsOurs, const std::string& what) {
    // For each vertex or edge of a some record of b must hold its partner. Repeats and order do
    // not count, so a quad sent as two triangles still covers the quad's vertices. The caller has
    // to run it both ways.
    for (const FbRecord& ra : a) {
      // A line record is one edge; without this its two vertices would be counted as an edge there
      // and one back.
      size_t n = edges ? (ra.kind == 1 ? 1 : ra.v.size()) : ra.v.size();
      for (size_t i = 0; i < n; ++i) {
        const FbVertex& p = ra.v[i];
        const FbVertex& q = ra.v[(i + 1) % ra.v.size()];
        bool found = false;
        for (const FbRecord& rb : b) {
          size_t m = edges ? (rb.kind == 1 ? 1 : rb.v.size()) : rb.v.size();
          for (size_t j = 0; j < m && !found; ++j) {
            const FbVertex& u = rb.v[j];
            const FbVertex& w = rb.v[(j + 1) % rb.v.size()];
            // sameVertex rounds Mesa's side alone, so the arguments are swapped when a holds
            // Mesa's records.
            auto same = [&](const FbVertex& x, const FbVertex& y) {
              return aIsOurs ? sameVertex(x, y, type) : sameVertex(y, x, type);
            };
            if (!edges)
              found = same(p, u);
            else
              found = (same(p, u) && same(q, w)) || (same(p, w) && same(q, u));
          }
          if (found) break;
        }
        // The record's index comes from its address, so ra has to be a reference into a.
        EXPECT_TRUE(found) << what << ": " << (aIsOurs ? "our" : "Mesa's") << " record " << (&ra - a.data())
                           << (edges ? " edge " : " vertex ") << i << " has no partner";
      }
    }
  }

  void compare(const FbScene& s, GLenum type, uint32_t front, uint32_t back, bool cull) {
    // Indexed by the core's mode numbers, so one value selects the mode on both sides.
    static const GLenum kModes[3] = {GL_POINT, GL_LINE, GL_FILL};
    std::string what = std::string(s.name) + " type " + std::to_string(type - GL_2D) + " modes " +
                       std::to_string(front) + std::to_string(back) + (cull ? " cull" : "");
    int mesaN = 0, coreN = 0;
    auto ref = mesaFeedback(s, type, kModes[front], kModes[back], cull, 4096, &mesaN);
    auto got = coreFeedback(s, type, front, back, cull, 4096, &coreN);
    if (std::getenv("ZEB_DUMP")) {
      for (auto* side : {&ref, &got}) {
        std::printf("%s %s:", what.c_str(), side == &ref ? "mesa" : "core");
        for (const FbRecord& r : *side) {
          std::printf(" [%d", r.kind);
          for (const FbVertex& v : r.v) {
            std::printf(" (");
            for (double x : v.v) std::printf("%g ", x);
            std::printf(")");
          }
          std::printf("]");
        }
        std::printf("\n");
      }
    }
    // Neither side may overflow here, or the comparison would be between truncated streams.
    ASSERT_GE(mesaN, 0) << what;
    ASSERT_GE(coreN, 0) << what;
    EXPECT_EQ(ref.empty(), got.empty()) << what;
    // Points and lines are not split by either side, so record count, order and vertices have to
    // agree one for one.
    if (s.opcode <= 65) {
      ASSERT_EQ(got.size(), ref.size()) << what;
      for (size_t i = 0; i < got.size(); ++i) {
        ASSERT_EQ(got[i].kind, ref[i].kind) << what << " record " << i;
        for (size_t k = 0; k < got[i].v.size(); ++k)
          EXPECT_TRUE(sameVertex(got[i].v[k], ref[i].v[k], type)) << what << " record " << i << " vertex " << k;
      }
      return;
    }
    // Per record kind (a face's mode), vertex sets; line records as edge sets, but for
    // clipped pieces, whose edges on the view volume Mesa leaves out.
    bool clipped = std::string(s.name).find("lipped") != std::string::npos;
    // Sorting by kind keeps a front face drawn as filled from being matched with a back face drawn
    // as lines when the two modes differ.
    for (int kind = 0; kind < 3; ++kind) {
      std::vector<FbRecord> a, b;
      for (const FbRecord& r : got)
        if (r.kind == kind) a.push_back(r);
      for (const FbRecord& r : ref)
        if (r.kind == kind) b.push_back(r);
      EXPECT_EQ(a.empty(), b.empty()) << what << " records of kind " << kind;
      // Fill and point records are compared by vertices, because Mesa's triangles contain inner
      // edges that the core's polygons lack.
      bool edges = kind == 1 && !clipped;
      // Both directions are needed: the first finds records of ours that Mesa lacks, the second
      // those of Mesa that we lack.
      covered(a, b, type, edges, true, what);
      covered(b, a, type, edges, false, what);
    }
  }
};

// A vertex at window pixel (x, y) and depth z, coloured and textured by its place.
Vtx pixelAt(double x, double y, float z) {
  // Undoes the viewport: pixel 0 becomes -1 and the full width +1, so under the identity
  // projection the vertex lands on the given pixel.
  Vtx v = at(float(x / (kFixtureWidth / 2.0) - 1), float(y / (kFixtureHeight / 2.0) - 1), z);
  v = colored(v, float(x / kFixtureWidth), float(y / kFixtureHeight), 0.5f + 0.25f * z, 0.75f);
  v.t[0] = float(x / 100);
  v.t[1] = float(y / 100);
  v.t[2] = z;
  return v;
}
// Clears the edge flag of the edge that starts at this vertex.
Vtx off(Vtx v) {
  v.edge = 0;
  return v;
}

// The coordinates have fractions such as .3 and .6, well away from whole and half pixels, so a
// small rounding difference cannot move a vertex to the next pixel.
std::vector<MesaFeedback::FbScene> feedbackScenes() {
  auto P = pixelAt;
  return {
      {"points", 63, {P(100.3, 100.6, 0.1f), P(200.7, 50.2, -0.4f), P(600.4, 400.4, 0.7f)}},
      {"lineStrip", 64, {P(100.3, 100.6, 0.1f), P(200.7, 50.2, -0.4f), P(300.4, 200.4, 0.7f), P(50.6, 300.3, 0)}},
      {"lines", 65, {P(100.3, 100.6, 0.1f), P(200.7, 50.2, -0.4f), P(300.4, 200.4, 0.7f), P(50.6, 300.3, 0)}},
      {"polygon", 66, {P(100.3, 100.6, 0.1f), P(200.7, 80.2, -0.4f), P(260.4, 200.4, 0.3f), P(150.6, 300.3, 0),
                       P(60.2, 220.7, -0.2f)}},
      // One front (counter-clockwise) and one back triangle.
      {"triangles", 67, {P(100.3, 100.6, 0.1f), P(200.7, 80.2, -0.4f), P(160.4, 200.4, 0.3f),
                         P(300.3, 100.6, 0.1f), P(360.4, 200.4, 0.3f), P(400.7, 80.2, -0.4f)}},
      {"quads", 68, {P(100.3, 100.6, 0.1f), P(200.7, 100.2, -0.4f), P(200.4, 200.4, 0.3f), P(100.6, 200.3, 0),
                     P(300.3, 100.6, 0.1f), P(300.4, 200.4, 0.3f), P(400.7, 200.2, -0.4f), P(400.6, 100.3, 0)}},
      {"fan", 69, {P(200.3, 200.6, 0.1f), P(300.7, 200.2, -0.4f), P(280.4, 280.4, 0.3f), P(200.6, 300.3, 0),
                   P(120.2, 280.7, -0.2f)}},
      {"strip", 70, {P(100.3, 100.6, 0.1f), P(100.7, 200.2, -0.4f), P(200.4, 100.4, 0.3f), P(200.6, 200.3, 0),
                     P(300.2, 100.7, -0.2f), P(300.4, 200.6, 0.2f)}},
      {"quadStrip", 71, {P(100.3, 100.6, 0.1f), P(100.7, 200.2, -0.4f), P(200.4, 100.4, 0.3f), P(200.6, 200.3, 0),
                         P(300.2, 100.7, -0.2f), P(300.4, 200.6, 0.2f)}},
      {"polygonEdges", 66, {P(100.3, 100.6, 0.1f), off(P(200.7, 80.2, -0.4f)), P(260.4, 200.4, 0.3f),
                            off(P(150.6, 300.3, 0)), P(60.2, 220.7, -0.2f)}, true},
      {"triangleEdges", 67, {P(100.3, 100.6, 0.1f), off(P(200.7, 80.2, -0.4f)), P(160.4, 200.4, 0.3f)}, true},
      {"quadEdges", 68, {off(P(100.3, 100.6, 0.1f)), P(200.7, 100.2, -0.4f), P(200.4, 200.4, 0.3f),
                         P(100.6, 200.3, 0)}, true},
      // Partly outside: compared as vertex and edge sets of the clipped pieces.
      {"clippedTriangle", 67, {P(500.3, 100.6, 0.1f), P(700.7, 180.2, -0.4f), P(560.4, 300.4, 0.3f)}},
      {"clippedLine", 64, {P(500.3, 100.6, 0.1f), P(700.7, 180.2, -0.4f)}},
  };
}

}  // namespace

// Runs the scenes through the five feedback types and three polygon modes, with the same mode on
// both faces.
TEST_F(MesaFeedback, StreamsOfEachKindModeAndType) {
  ASSERT_NE(mesa, nullptr);
  for (const FbScene& s : feedbackScenes())
    for (GLenum type : {GL_2D, GL_3D, GL_3D_COLOR, GL_3D_COLOR_TEXTURE, GL_4D_COLOR_TEXTURE})
      for (uint32_t m = 0; m < 3; ++m) {
        // The polygon mode does not affect points and lines, so one mode is enough for them.
        if (s.opcode <= 65 && m > 0) continue;
        // Mesa's feedback returns no point or line record of a primitive given edge
        // flags; the core's tests hold those.
        if (s.edges && m < 2) continue;
        // A clipped polygon's pieces in point mode also give the vertex where the
        // boundary edge starts, which GL leaves out.
        if (s.opcode >= 66 && std::string(s.name).rfind("clipped", 0) == 0 && m == 0) continue;
        compare(s, type, m, m, false);
      }
}

TEST_F(MesaFeedback, FacesInTheirModesAndCulled) {
  ASSERT_NE(mesa, nullptr);
  for (const FbScene& s : feedbackScenes()) {
    // What remains are whole polygons without edge flags, in which front and back faces can be
    // told apart by the mode they use.
    if (s.opcode < 66 || s.edges || std::string(s.name).rfind("clipped", 0) == 0) continue;
    // Front filled with back as lines, then front as lines with back as points, then each of two
    // modes with back faces culled.
    compare(s, GL_3D_COLOR, 2, 1, false);
    compare(s, GL_3D_COLOR, 1, 0, false);
    compare(s, GL_3D_COLOR, 2, 2, true);
    compare(s, GL_3D_COLOR, 1, 1, true);
  }
}

// Under a perspective projection: W and the texture coordinates as given.
TEST_F(MesaFeedback, PerspectiveVertices) {
  ASSERT_NE(mesa, nullptr);
  const std::vector<float> persp = frustum(-1, 1, -0.75f, 0.75f, 1, 10);
  auto V = [](float x, float y, float z) {
    // The colour depends on the place, so a colour attached to the wrong vertex is found out.
    Vtx v = colored(at(x, y, z), 0.2f - 0.1f * x, 0.5f + 0.1f * y, -0.1f * z, 1);
    v.t[0] = x, v.t[1] = y, v.t[2] = z, v.t[3] = 1;
    return v;
  };
  const std::vector<FbScene> scenes = {
      {"perspectivePoints", 63, {V(0.31f, 0.23f, -2.0f), V(-1.1f, 0.4f, -4.5f)}, false, persp},
      {"perspectiveTriangle", 67, {V(-0.5f, -0.4f, -2.5f), V(0.6f, -0.3f, -3.5f), V(0.1f, 0.7f, -5.0f)}, false, persp},
      {"perspectiveClipped", 67, {V(-0.5f, -0.4f, -2.5f), V(3.6f, -0.3f, -3.5f), V(0.1f, 0.7f, -5.0f)}, false, persp},
  };
  // These two types carry texture coordinates, and the second also w, which is where the
  // perspective shows.
  for (const FbScene& s : scenes)
    for (GLenum type : {GL_3D_COLOR_TEXTURE, GL_4D_COLOR_TEXTURE}) compare(s, type, 2, 2, false);
}

TEST_F(MesaFeedback, OverflowAndExactlyFull) {
  ASSERT_NE(mesa, nullptr);
  FbScene s{"points", 63, {pixelAt(100.3, 100.6, 0.1f), pixelAt(200.7, 50.2, -0.4f)}};
  // Two GL_3D points take eight values.
  for (int size : {5, 7, 8, 9}) {
    int mesaN = 0, coreN = 0;
    // A GL_3D point is a token and three values, so sizes 5 and 7 break off inside the second
    // point, 8 is exactly full and 9 has one to spare. Just the returned counts are compared,
    // including the value that signals overflow.
    mesaFeedback(s, GL_3D, GL_FILL, GL_FILL, false, size, &mesaN);
    coreFeedback(s, GL_3D, 2, 2, false, size, &coreN);
    EXPECT_EQ(coreN, mesaN) << "size " << size;
  }
}

// Hits: one primitive per name state, so that the depth ranges agree with GL's.
TEST_F(MesaFeedback, HitsAgainstMesaSelectBuffer) {
  ASSERT_NE(mesa, nullptr);
  struct Named {
    uint32_t opcode;
    std::vector<Vtx> v;
  };
  auto P = pixelAt;
  // The names given below are the positions in this list plus one, so the list includes objects
  // that must leave no hit as well as ones that must.
  const std::vector<Named> objects = {
      {67, {P(100.3, 100.6, 0.1f), P(200.7, 80.2, -0.4f), P(160.4, 200.4, 0.3f)}},
      {67, {P(300.3, 100.6, 0.1f), P(360.4, 200.4, 0.3f), P(400.7, 80.2, -0.4f)}},  // back: culled
      {67, {P(500.3, 100.6, 0.9f), P(700.7, 180.2, -0.8f), P(560.4, 300.4, 0.3f)}},  // clipped
      {64, {P(100.3, 400.6, -0.9f), P(300.7, 380.2, 0.6f)}},
      {63, {P(900.3, 100.6, 0.1f)}},  // outside: no hit
      {70, {P(100.3, 250.6, 0.1f), P(100.7, 300.2, -0.4f), P(200.4, 250.4, 0.3f), P(200.6, 300.3, 0)}},
  };
  // 0 plain, 1 cull back faces, 2 no draw buffer, 3 no visible rectangle
  for (int variant = 0; variant < 4; ++variant) {
    // Variants 2 and 3 show that hits do not depend on anything being drawable. Mesa has no
    // counterpart to the missing rectangle, so variant 3 is held to the same hits as the plain
    // one.
    bool cull = variant == 1;
    OSMesaMakeCurrent(mesa, pixels.data(), GL_UNSIGNED_BYTE, kFixtureWidth, kFixtureHeight);
    resetGL();
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    if (cull) glEnable(GL_CULL_FACE);
    if (variant == 2) glDrawBuffer(GL_NONE);
    std::vector<GLuint> sel(1024);
    glSelectBuffer(GLsizei(sel.size()), sel.data());
    glRenderMode(GL_SELECT);
    glInitNames();
    // glLoadName replaces the top of the name stack and is an error on an empty one, so a name is
    // pushed first.
    glPushName(0);
    for (size_t i = 0; i < objects.size(); ++i) {
      glLoadName(GLuint(i + 1));
      glBegin(mode(objects[i].opcode));
      for (const Vtx& v : objects[i].v) glVertex4fv(v.p);
      glEnd();
    }
    // The raster positions get a name of their own. The one outside gives no hit, the one inside
    // does.
    glLoadName(99);
    const float inside[4] = {0.2f, 0.3f, -0.5f, 1}, outside[4] = {3, 0, 0, 1};
    glRasterPos4fv(outside);
    glRasterPos4fv(inside);
    int mesaHits = glRenderMode(GL_RENDER);
    // The draw buffer belongs to the shared context, so it is put back after variant 2.
    glDrawBuffer(GL_FRONT);

    struct Hit {
      std::vector<uint32_t> names;
      uint32_t zmin, zmax;
    };
    std::vector<Hit> got;
    // The lambda captures nothing, so it converts to a plain function pointer, and the list
    // reaches it through the argument. The names are copied, since the pointer is used only during
    // the call.
    auto record = [](void* argument, const uint32_t* names, int32_t count, float zmin, float zmax) {
      static_cast<std::vector<Hit>*>(argument)->push_back(
          Hit{std::vector<uint32_t>(names, names + count), uint32_t(double(zmin)), uint32_t(double(zmax))});
      return 0;
    };
    setProjection(kIdentity);
    loadMatrix(0, kIdentity);
    N_SetAttrWord(49, cull ? 1 : 0);
    N_SetAttrWord(50, 1);
    if (variant == 2) N_SetAttrWord(168, 0);
    const uint32_t none[2] = {0, 0};
    if (variant == 3) N_SetClipRects(0, none);
    N_InitNames();
    N_SetAttrWord(34, 1);
    N_SetSelectCallback(record, &got);
    N_PushName(0);
    for (size_t i = 0; i < objects.size(); ++i) {
      N_LoadName(uint32_t(i + 1));
      draw(objects[i].opcode, kPos4, objects[i].v);
    }
    // Mirrors the Mesa sequence step for step, as a change of name or order would shift the hits
    // against each other.
    N_LoadName(99);
    N_RasterPos(outside);
    N_RasterPos(inside);
    // Selection is switched off before the hits are counted, as glRenderMode does on the Mesa
    // side.
    N_SetAttrWord(34, 0);

    ASSERT_EQ(int(got.size()), mesaHits) << "variant " << variant;
    // Mesa's hit record is the number of names, the nearest and farthest depth as 32-bit integers,
    // then the names. The pointer moves on by 3 plus that number.
    const GLuint* r = sel.data();
    for (const Hit& h : got) {
      ASSERT_EQ(h.names.size(), r[0]) << "variant " << variant;
      EXPECT_EQ(h.names, std::vector<uint32_t>(r + 3, r + 3 + r[0])) << "variant " << variant;
      // 24 depth bits, and the range 16 units short of the far end.
      EXPECT_NEAR(double(h.zmin), double(r[1]), 20.0 * 256) << "variant " << variant << " name " << h.names[0];
      EXPECT_NEAR(double(h.zmax), double(r[2]), 20.0 * 256) << "variant " << variant << " name " << h.names[0];
      r += 3 + r[0];
    }
  }
}
