// Outside check: small scenes played into the rendering core and into Mesa's offscreen
// renderer (softpipe, feedback of 4-D colour-texture vertices), compared vertex by vertex.
#include <GL/gl.h>
#include <GL/osmesa.h>

#include <cstdlib>
#include <functional>

#include "3d/shared/runwalk.h"
#include "vertex_support.h"

namespace {

struct OutVertex {
  double x, y, z;
  float rgba[4];
  float st[2];
};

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
};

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

class MesaCheck : public VertexTest {
 public:
  static void SetUpTestSuite() {
    setenv("GALLIUM_DRIVER", "softpipe", 1);
    setenv("DRAW_USE_LLVM", "0", 1);
    mesa = OSMesaCreateContextExt(OSMESA_RGBA, 24, 0, 0, nullptr);
    pixels.assign(size_t(kFixtureWidth) * kFixtureHeight * 4, 0);
    if (mesa) OSMesaMakeCurrent(mesa, pixels.data(), GL_UNSIGNED_BYTE, kFixtureWidth, kFixtureHeight);
  }
  static void TearDownTestSuite() {
    if (mesa) OSMesaDestroyContext(mesa);
    mesa = nullptr;
  }

 protected:
  static OSMesaContext mesa;
  static std::vector<uint8_t> pixels;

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
    if (s.gl) s.gl();
    glMatrixMode(GL_PROJECTION);
    glLoadTransposeMatrixf(s.P.data());
    glMatrixMode(GL_MODELVIEW);
    glLoadTransposeMatrixf(s.M.data());
    std::vector<float> fb(1 << 16);
    glFeedbackBuffer(GLsizei(fb.size()), GL_4D_COLOR_TEXTURE, fb.data());
    glRenderMode(GL_FEEDBACK);
    drawGL(s);
    int n = glRenderMode(GL_RENDER);
    std::vector<OutVertex> out;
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
        int k = int(fb[i++]);
        while (k--) vertex(i);
      } else {
        ADD_FAILURE() << s.name << ": feedback token " << token;
        break;
      }
    }
    return out;
  }

  std::vector<OutVertex> coreVertices(const Scene& s) {
    ZebSeams::runs.clear();
    setProjection(s.P.data());
    loadMatrix(0, s.M.data());
    if (s.core) s.core(ctx);
    draw(s.opcode, s.mask, s.v);
    std::vector<OutVertex> out;
    for (const RecordedRun& r : ZebSeams::runs) {
      CommonPipeData cpd{};
      std::vector<uint32_t> list = r.runList;
      list.push_back(0);
      uint32_t length = r.vertices;
      cpd.primitiveList = list.data();
      cpd.runVertexCount = r.vertices;
      cpd.stripCount = 1;
      cpd.stripLengths = &length;
      bool polygon = r.opcode >= 66;
      cpd.nextVertex = r.opcode == 67 ? 3 : r.opcode == 68 ? 4 : polygon ? 1 : 0;
      cpd.overlap = (r.opcode == 66 || r.opcode == 69 || r.opcode == 70) ? 2 : 0;
      forEachRun(cpd, [&](const NRunStep& run) {
        if (run.type == 4) return;
        for (uint32_t k = 0; k < run.n; ++k) {
          uint32_t v = run.vertexIndex + k, e = run.colorIndex + k;
          OutVertex o{};
          o.x = (r.window[3 * v] + 4) / 8.0;
          o.y = kFixtureHeight - (r.window[3 * v + 1] + 4) / 8.0;
          o.z = r.window[3 * v + 2] / 16777215.0;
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

  static bool samePlace(const OutVertex& a, const OutVertex& b) {
    return std::fabs(a.x - b.x) <= 0.125 + 1e-3 && std::fabs(a.y - b.y) <= 0.125 + 1e-3 &&
           std::fabs(a.z - b.z) <= (16 + 2) / 16777215.0;
  }

  // Every vertex of one side has a partner on the other at the same place, and the
  // partners agree on colour and texture coordinates.
  void compare(const Scene& s, const std::vector<OutVertex>& want, const std::vector<OutVertex>& got,
               double colorTol, const char* side) {
    for (const OutVertex& w : want) {
      const OutVertex* best = nullptr;
      for (const OutVertex& g : got)
        if (samePlace(w, g)) {
          best = &g;
          if (!s.color || std::fabs(g.rgba[0] - w.rgba[0]) <= colorTol) break;
        }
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

  void check(const Scene& s, double colorTol = 1e-4) {
    ASSERT_NE(mesa, nullptr) << "Mesa's offscreen context could not be created";
    OSMesaMakeCurrent(mesa, pixels.data(), GL_UNSIGNED_BYTE, kFixtureWidth, kFixtureHeight);
    std::vector<OutVertex> ref = mesaVertices(s);
    std::vector<OutVertex> core = coreVertices(s);
    if (std::getenv("ZEB_DUMP")) {
      for (auto& v : ref) std::printf("mesa %s %g %g %g st %g %g c %g %g %g\n", s.name, v.x, v.y, v.z, v.st[0], v.st[1], v.rgba[0], v.rgba[1], v.rgba[2]);
      for (auto& v : core) std::printf("core %s %g %g %g st %g %g c %g %g %g\n", s.name, v.x, v.y, v.z, v.st[0], v.st[1], v.rgba[0], v.rgba[1], v.rgba[2]);
    }
    EXPECT_EQ(ref.empty(), core.empty()) << s.name;
    compare(s, ref, core, colorTol, "Mesa");
    compare(s, core, ref, colorTol, "core");
  }
};

OSMesaContext MesaCheck::mesa = nullptr;
std::vector<uint8_t> MesaCheck::pixels;

std::vector<float> frustum(float l, float r, float b, float t, float n, float f) {
  return {2 * n / (r - l), 0, (r + l) / (r - l), 0, 0, 2 * n / (t - b), (t + b) / (t - b), 0,
          0, 0, -(f + n) / (f - n), -2 * f * n / (f - n), 0, 0, -1, 0};
}
std::vector<float> ortho(float l, float r, float b, float t, float n, float f) {
  return {2 / (r - l), 0, 0, -(r + l) / (r - l), 0, 2 / (t - b), 0, -(t + b) / (t - b),
          0, 0, -2 / (f - n), -(f + n) / (f - n), 0, 0, 0, 1};
}
// Rotation by angle (degrees) about a unit axis, then a translation.
std::vector<float> rotTrans(float deg, float ax, float ay, float az, float tx, float ty, float tz) {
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
  float ambient[4], diffuse[4], position[4];
  float spot[3] = {0, 0, -1};
  float exponent = 0, cutoff = 180;
  float att[3] = {1, 0, 0};
};

void coreLight(NContext* c, const EyeLight& l) {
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
  const float ambient[4] = {0.2f, 0.2f, 0.2f, 1};
  N_SetAttr(87, ambient);
  (void)c;
}

void glLight(const EyeLight& l) {
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  glEnable(GL_LIGHTING);
  glEnable(GL_LIGHT0);
  glLightfv(GL_LIGHT0, GL_AMBIENT, l.ambient);
  glLightfv(GL_LIGHT0, GL_DIFFUSE, l.diffuse);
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

struct Material {
  float emission[4] = {0, 0, 0, 1};
  float ambient[4] = {0.2f, 0.2f, 0.2f, 1};
  float diffuse[4] = {0.8f, 0.8f, 0.8f, 1};
};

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
  for (const Scene& s : scenes) check(s, 2e-3);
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
  back.diffuse[1] = 0.3f;
  EyeLight directional{{0.1f, 0.2f, 0.3f, 1}, {0.9f, 0.8f, 0.7f, 1}, {0.3f, 0.4f, 1, 0}};
  EyeLight positional{{0.1f, 0.1f, 0.1f, 1}, {1, 1, 1, 1}, {1, 1, -2, 1}};
  positional.att[0] = 0.5f;
  positional.att[1] = 0.2f;
  positional.att[2] = 0.05f;
  EyeLight spot{{0.0f, 0.0f, 0.0f, 1}, {1, 0.9f, 0.8f, 1}, {0, 0, 0, 1}};
  spot.spot[2] = -1;
  spot.cutoff = 12;
  spot.exponent = 3;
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
    for (size_t i = 0; i < vs.size(); ++i) {
      vs[i].c[0] = 0.2f * float(i);
      vs[i].c[1] = 0.9f - 0.1f * float(i);
      vs[i].c[2] = 0.5f;
    }
    Scene s{t.name, t.opcode, t.mask, vs, persp, view,
            [&](NContext* c) {
              coreLight(c, t.l);
              coreMaterial(m, back);
              N_SetAttrWord(47, t.twoSided ? 1 : 0);
              N_SetAttrWord(77, t.colorMaterial ? 1 : 0);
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
  for (Vtx& v : vs) {
    v.t[0] = 0.25f;
    v.t[1] = 0.75f;
  }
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
                const uint8_t texel[4] = {255, 255, 255, 255};
                glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, texel);
              }
              glEnable(GL_TEXTURE_2D);
              glMatrixMode(GL_MODELVIEW);
              glLoadIdentity();
              glTexGeni(GL_S, GL_TEXTURE_GEN_MODE, t.glMode);
              glTexGeni(GL_T, GL_TEXTURE_GEN_MODE, t.glMode);
              glTexGenfv(GL_S, t.glMode == GL_EYE_LINEAR ? GL_EYE_PLANE : GL_OBJECT_PLANE, sPlane);
              glTexGenfv(GL_T, t.glMode == GL_EYE_LINEAR ? GL_EYE_PLANE : GL_OBJECT_PLANE, tPlane);
              glEnable(GL_TEXTURE_GEN_S);
              glEnable(GL_TEXTURE_GEN_T);
            },
            false, true};
    check(s);
  }
}

TEST_F(MesaCheck, RasterPositions) {
  ASSERT_NE(mesa, nullptr);
  const std::vector<float> persp = frustum(-1, 1, -0.75f, 0.75f, 1, 10);
  const std::vector<float> view = rotTrans(15, 0, 0, 1, 0.1f, 0, -3);
  const float points[][4] = {{0, 0, 0, 1}, {0.4f, -0.3f, 0.5f, 1}, {5, 0, 0, 1}, {-0.2f, 0.6f, 0, 2}};
  for (const auto& p : points) {
    OSMesaMakeCurrent(mesa, pixels.data(), GL_UNSIGNED_BYTE, kFixtureWidth, kFixtureHeight);
    resetGL();
    glMatrixMode(GL_PROJECTION);
    glLoadTransposeMatrixf(persp.data());
    glMatrixMode(GL_MODELVIEW);
    glLoadTransposeMatrixf(view.data());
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
    glFinish();

    ZebSeams::runs.clear();
    setProjection(proj.data());
    loadMatrix(0, kIdentity);
    N_SetAttrWord(110, 1);
    N_SetAttrWord(111, f.coreMode);
    N_SetAttr(112, &f.density);
    const float start = 1.0f, end = 7.0f;
    N_SetAttr(113, &start);
    N_SetAttr(114, &end);
    N_SetAttr(115, fogColor);
    draw(63, kPos3 | kRGBA, vs);
    ASSERT_EQ(ZebSeams::runs.size(), 1u);
    const RecordedRun& r = ZebSeams::runs[0];
    for (uint32_t v = 0; v < r.vertices; ++v) {
      int px = int((r.window[3 * v] + 4) / 8);
      int py = kFixtureHeight - 1 - int((r.window[3 * v + 1] + 4) / 8);
      const uint8_t* pix = &pixels[(size_t(py) * kFixtureWidth + size_t(px)) * 4];
      for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(r.vertexColors[4 * v + i], pix[i] / 255.0, 2.0 / 255 + 1e-6)
            << f.glMode << " vertex " << v << " channel " << i;
    }
  }
}
