// Lighting, colour material, fog, the raster position, vertex arrays and the mended faults.
#include "3d/shared/nmath.h"
#include "vertex_support.h"

namespace {

// The defaults describe a directional light (w is 0) shining from +z, with no cone (cutoff 180)
// and no loss over distance. Tests change just the fields they are about.
struct Light {
  float ambient[4] = {0, 0, 0, 1};
  float diffuse[4] = {0, 0, 0, 1};
  float spot[3] = {0, 0, -1};
  float position[4] = {0, 0, 1, 0};
  float exponent = 0;
  float cutoff = 180;
  float attenuation[3] = {1, 0, 0};
  float specular[4] = {0, 0, 0, 1};
};

// Packs the light in the word order of the core's record: ambient at 1, diffuse at 5, spot
// direction at 9, position at 12, exponent at 16, cutoff at 17, attenuation at 18 and specular at
// 21, 25 words in all. LightDirectionsFollowTheModelview reads the stored record by these offsets,
// so the order must not change.
std::vector<uint32_t> lightRecord(const Light& l) {
  std::vector<uint32_t> w = {5};
  for (float f : l.ambient) w.push_back(W(f));
  for (float f : l.diffuse) w.push_back(W(f));
  for (float f : l.spot) w.push_back(W(f));
  for (float f : l.position) w.push_back(W(f));
  w.push_back(W(l.exponent));
  w.push_back(W(l.cutoff));
  for (float f : l.attenuation) w.push_back(W(f));
  for (float f : l.specular) w.push_back(W(f));
  return w;
}

// Only diffuse has an alpha, because the lit alpha is taken from the diffuse material alone.
struct Mat {
  float emission[3] = {0, 0, 0};
  float ambient[3] = {0.2f, 0.2f, 0.2f};
  float diffuse[4] = {0.8f, 0.8f, 0.8f, 1};
  float specular[3] = {0, 0, 0};
  float shininess = 0;
};

// The light model of the core, written out on its own (infinite viewer, one vertex).
void partLighting(const Light& l, const Mat& m, const float* modelAmbient, const float* P,
                  const float* N, bool constantGeneral, float* out) {
  static const float ramp[33] = {
      0.000000f, 1.000000f, 1.316228f, 1.679602f, 2.056397f, 2.438742f, 2.823902f,
      3.210681f, 3.598477f, 3.986953f, 4.375905f, 4.765203f, 5.154763f, 5.544523f,
      5.934440f, 6.324484f, 6.714630f, 7.104861f, 7.495162f, 7.885522f, 8.275933f,
      8.666388f, 9.056879f, 9.447403f, 9.837955f, 10.228533f, 10.619132f, 11.009751f,
      11.400388f, 11.791040f, 12.181707f, 12.572387f, 12.963078f};
  // Half the shininess, cut to a whole number, picks the entry: 10 gives entry 5, and 128 gives
  // 64, which is held at 32, the last one.
  int k = std::min(32, int(0.5f * m.shininess));
  // The highlight is the straight line a * x + b. As b is 1 - a, it is 1 at x = 1 and reaches zero
  // at 1 - 1 / a. Entry 0 has a = 0, so the highlight there is 1 for any x that passes the test
  // below.
  double a = ramp[k], b = 1 - a;
  // Half of the infinite viewer's direction (0, 0, 1). Together with the 0.5 added to x, it maps a
  // reflection whose z runs from -1 to 1 onto 0 to 1.
  const double H[3] = {0, 0, 0.5};
  double c[3];
  // Emission and the model's ambient do not come from the light, so neither distance, cone nor a
  // dropped light changes them.
  for (int i = 0; i < 3; ++i) c[i] = m.emission[i] + modelAmbient[i] * m.ambient[i];
  auto dot = [](const double* x, const float* y) { return x[0] * y[0] + x[1] * y[1] + x[2] * y[2]; };
  double Q[3] = {l.position[0], l.position[1], l.position[2]};
  bool directional = l.position[3] == 0;
  if (directional) {
    double s = 1 / std::sqrt(Q[0] * Q[0] + Q[1] * Q[1] + Q[2] * Q[2]);
    for (double& q : Q) q *= s;
  }
  double att = 1, VP[3];
  if (directional) {
    std::copy(Q, Q + 3, VP);
  } else {
    double D[3] = {Q[0] - P[0], Q[1] - P[1], Q[2] - P[2]};
    double dist = std::sqrt(D[0] * D[0] + D[1] * D[1] + D[2] * D[2]);
    double den = l.attenuation[0] + l.attenuation[1] * dist + l.attenuation[2] * dist * dist;
    // With all attenuation factors at zero the division is impossible. The light then adds
    // nothing, not even its ambient part, and the clamped base colour is the result.
    if (den == 0) {
      for (int i = 0; i < 3; ++i) out[i] = float(std::min(1.0, std::max(0.0, c[i])));
      out[3] = m.diffuse[3];
      return;
    }
    att = 1 / den;
    for (int i = 0; i < 3; ++i) VP[i] = D[i] / dist;
  }
  double d = dot(VP, N);
  // A light behind the surface normally still gives its ambient part. With constantGeneral set, it
  // is left out altogether.
  bool drop = constantGeneral && !(d > 0);
  if (l.cutoff != 180) {
    double sd[3] = {-l.spot[0], -l.spot[1], -l.spot[2]};
    double sl = std::sqrt(sd[0] * sd[0] + sd[1] * sd[1] + sd[2] * sd[2]);
    // The cosine of the angle between the cone's axis and the ray to the vertex. Both vectors are
    // turned round to point at the light, which leaves the angle as it is.
    double s = (sd[0] * VP[0] + sd[1] * VP[1] + sd[2] * VP[2]) / sl;
    if (s < std::cos(l.cutoff * 3.14159265358979 / 180)) drop = true;
    // The exponent loses its fraction first, so 2.7 acts as 2. The cone factor joins the
    // attenuation and thus scales the light's ambient part as well.
    att *= std::pow(s, std::trunc(l.exponent));
  }
  if (!drop) {
    double T[3];
    for (int i = 0; i < 3; ++i) T[i] = l.ambient[i] * m.ambient[i];
    if (d > 0) {
      for (int i = 0; i < 3; ++i) T[i] += d * l.diffuse[i] * m.diffuse[i];
      // The direction to the light mirrored at the normal; the highlight grows as this turns
      // towards the viewer.
      double R[3] = {2 * d * N[0] - VP[0], 2 * d * N[1] - VP[1], 2 * d * N[2] - VP[2]};
      double x = 0.5 + H[0] * R[0] + H[1] * R[1] + H[2] * R[2];
      double y = a * x + b;
      // The stricter limit of 0.5 means that the reflection must point to the viewer's side, since
      // x is 0.5 + R.z / 2. The other form takes any x above zero.
      bool on = constantGeneral ? (x > 0.5 && y > 0) : (x > 0 && y > 0);
      if (constantGeneral) y = a * x + b;
      if (on)
        for (int i = 0; i < 3; ++i) T[i] += y * l.specular[i] * m.specular[i];
    }
    for (int i = 0; i < 3; ++i) c[i] += att * T[i];
  }
  for (int i = 0; i < 3; ++i) out[i] = float(std::min(1.0, std::max(0.0, c[i])));
  // Alpha bypasses both the light sum and the clamp.
  out[3] = m.diffuse[3];
}

class LightingTest : public VertexTest {
 protected:
  // The model ambient of 0.1 with the default material ambient of 0.2 gives the 0.1f * 0.2f that
  // recurs in the expected colours of these tests.
  void SetUp() override {
    VertexTest::SetUp();
    N_SetAttrWord(79, 1);
    N_SetAttrWord(80, 2);  // infinite viewer
    const float ambient[4] = {0.1f, 0.1f, 0.1f, 1};
    N_SetAttr(87, ambient);
  }
  void material(const Mat& m) {
    const float e[4] = {m.emission[0], m.emission[1], m.emission[2], 1};
    const float a[4] = {m.ambient[0], m.ambient[1], m.ambient[2], 1};
    const float s[4] = {m.specular[0], m.specular[1], m.specular[2], 1};
    // The back material's attributes lie nine after the front ones: 59 to 63 for the front, 68 to
    // 72 for the back. Both are set, so that the facing of a primitive does not matter unless a
    // test changes one side.
    for (uint32_t face : {0u, 9u}) {
      N_SetAttr(59 + face, e);
      N_SetAttr(60 + face, a);
      N_SetAttr(61 + face, m.diffuse);
      N_SetAttr(62 + face, s);
      N_SetAttr(63 + face, &m.shininess);
    }
  }
  void light(const Light& l) {
    std::vector<uint32_t> r = lightRecord(l);
    N_SetLights(1, r.data());
    const uint32_t on[1] = {1};
    N_EnableLights(1, on);
  }
  // Lit colour of one point at P with normal N.
  std::vector<float> litPoint(const float* P, const float* N, uint32_t extraMask = 0) {
    ZebSeams::runs.clear();
    Vtx v = at(P[0], P[1], P[2]);
    std::copy(N, N + 3, v.n);
    draw(63, kPos3 | kNormal | extraMask, {v});
    // An empty vector tells that the point did not come out as exactly one run. Callers check for
    // four values before they index the result.
    if (ZebSeams::runs.size() != 1) return {};
    return ZebSeams::runs[0].vertexColors;
  }
};

}  // namespace

TEST_F(LightingTest, AgainstTheLightModel) {
  struct Case {
    const char* name;
    Light l;
    Mat m;
    float N[3];
    bool perVertex;  // a per-vertex colour makes the material non-constant
  };
  // Builds the light shared by the cases and then lets the case change it. Ambient differs per
  // channel (0.2, 0.1, 0), so a mix-up of channels would show.
  auto lightWith = [](auto f) {
    Light l;
    l.ambient[0] = 0.2f;
    l.ambient[1] = 0.1f;
    l.diffuse[0] = l.diffuse[1] = l.diffuse[2] = 0.9f;
    l.specular[0] = l.specular[1] = l.specular[2] = 0.5f;
    f(l);
    return l;
  };
  auto matWith = [](float shininess) {
    Mat m;
    m.specular[0] = m.specular[1] = m.specular[2] = 0.7f;
    m.shininess = shininess;
    m.emission[2] = 0.05f;
    return m;
  };
  const float up[3] = {0, 0, 1};
  const float tilted[3] = {0.6f, 0, 0.8f};
  // The triples in the names are the attenuation factors. In "quadratic" the light is 3.5 from the
  // point, so the divisor is 1 + 0.5 * 12.25 = 7.125. In "outside the cone" the cosine is 2.5 /
  // 3.905 = 0.64, below cos 30 = 0.866, and the light is dropped. The two "behind" cases share one
  // light and differ in whether its ambient part stays.
  Case cases[] = {
      {"ramp entry 0", lightWith([](Light&) {}), matWith(1), {0, 0, 1}, false},
      {"ramp entry 1", lightWith([](Light& l) { l.position[0] = 0.3f; }), matWith(2), {0, 0, 1}, false},
      {"ramp entry 32", lightWith([](Light& l) { l.position[0] = 0.05f; }), matWith(128), {0, 0, 1}, false},
      {"tilted normal", lightWith([](Light&) {}), matWith(10), {0.6f, 0, 0.8f}, false},
      {"positional (1,0,0)", lightWith([](Light& l) { l.position[3] = 1; l.position[2] = 2; }), matWith(4), {0, 0, 1}, false},
      {"positional (2,0,0)", lightWith([](Light& l) { l.position[3] = 1; l.position[2] = 2; l.attenuation[0] = 2; }), matWith(4), {0, 0, 1}, false},
      {"positional (0,0,0)", lightWith([](Light& l) { l.position[3] = 1; l.position[2] = 2; l.attenuation[0] = 0; }), matWith(4), {0, 0, 1}, false},
      {"quadratic", lightWith([](Light& l) { l.position[3] = 1; l.position[2] = 3; l.attenuation[2] = 0.5f; }), matWith(4), {0, 0, 1}, true},
      {"behind, general", lightWith([](Light& l) { l.position[3] = 1; l.position[2] = -2; }), matWith(4), {0, 0, 1}, true},
      {"behind, constant", lightWith([](Light& l) { l.position[3] = 1; l.position[2] = -2; }), matWith(4), {0, 0, 1}, false},
      {"inside the cone", lightWith([](Light& l) { l.position[3] = 1; l.position[2] = 2; l.cutoff = 45; l.exponent = 2.7f; }), matWith(4), {0, 0, 1}, true},
      {"outside the cone", lightWith([](Light& l) { l.position[3] = 1; l.position[2] = 2; l.position[0] = 3; l.cutoff = 30; }), matWith(4), {0, 0, 1}, true},
  };
  (void)up;
  (void)tilted;
  const float P[3] = {0, 0, -0.5f};
  const float modelAmbient[3] = {0.1f, 0.1f, 0.1f};
  for (const Case& t : cases) {
    material(t.m);
    light(t.l);
    std::vector<float> got;
    if (t.perVertex) {
      // Colour material off: a per-vertex colour only makes the material "per vertex".
      ZebSeams::runs.clear();
      Vtx v = at(P[0], P[1], P[2]);
      std::copy(t.N, t.N + 3, v.n);
      draw(63, kPos3 | kRGBA | kNormal, {v});
      ASSERT_EQ(ZebSeams::runs.size(), 1u) << t.name;
      got = ZebSeams::runs[0].vertexColors;
    } else {
      got = litPoint(P, t.N);
    }
    ASSERT_EQ(got.size(), 4u) << t.name;
    // The stricter rules of the model hold for a constant material under a light that has a
    // position or a cone. Directional lights without a cone use the plain rules even when the
    // material is constant.
    bool constantGeneral = !t.perVertex && (t.l.position[3] != 0 || t.l.cutoff != 180);
    float want[4];
    partLighting(t.l, t.m, modelAmbient, P, t.N, constantGeneral, want);
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(got[i], want[i], 1e-4) << t.name << " " << i;
  }
}

TEST_F(LightingTest, NoLightsGiveEmissionAndAmbient) {
  Mat m;
  m.emission[0] = 0.3f;
  m.diffuse[3] = 0.25f;
  material(m);
  // With no light enabled, red is 0.3 + 0.1 * 0.2 = 0.32 and green 0.02, while alpha still comes
  // from the diffuse material.
  N_EnableLights(0, nullptr);
  const float P[3] = {0, 0, 0}, N[3] = {0, 0, 1};
  std::vector<float> got = litPoint(P, N);
  ASSERT_EQ(got.size(), 4u);
  EXPECT_FLOAT_EQ(got[0], 0.3f + 0.1f * 0.2f);
  EXPECT_FLOAT_EQ(got[1], 0.1f * 0.2f);
  EXPECT_EQ(got[3], 0.25f);
}

// Only red, green and blue are clamped; alpha passes through even at 7 or -1. The bits are
// compared because == takes -0.0 and 0.0 for equal, and the clamp must turn -0.0 into +0.0.
TEST_F(LightingTest, ClampsAsBitPatterns) {
  float e[4][4] = {{1.5f, -0.0f, -2.0f, 7.0f}, {1.0f, 0.5f, 0.0f, -1.0f}};
  _NClampColors(e, 2);
  EXPECT_EQ(std::bit_cast<uint32_t>(e[0][0]), 0x3f800000u);
  EXPECT_EQ(std::bit_cast<uint32_t>(e[0][1]), 0u);
  EXPECT_EQ(std::bit_cast<uint32_t>(e[0][2]), 0u);
  EXPECT_EQ(e[0][3], 7.0f);
  EXPECT_EQ(e[1][0], 1.0f);
  EXPECT_EQ(e[1][3], -1.0f);
}

TEST_F(LightingTest, TwoSidedBackRunUsesTheBackMaterial) {
  Mat m;
  material(m);
  const float backDiffuse[4] = {0, 0.5f, 0, 1};
  // 70 is the back diffuse (61 + 9), set after material() has given both sides the same values.
  // Red tells the sides apart: 0.02 with this material, 0.82 with the front one.
  N_SetAttr(70, backDiffuse);
  Light l;
  l.diffuse[0] = l.diffuse[1] = l.diffuse[2] = 1;
  l.position[2] = -1;  // from behind
  light(l);
  N_SetAttrWord(47, 1);
  // A clockwise triangle: back-facing; its normal points away from the light, negated.
  Vtx a = at(0, 0), b = at(0, 0.5f), c = at(0.5f, 0);
  draw(67, kPos3 | kNormal, {a, b, c});
  ASSERT_FALSE(ZebSeams::runs.empty());
  const RecordedRun& r = ZebSeams::runs.back();
  // One run entry for one back-facing primitive.
  ASSERT_EQ(r.runList, std::vector<uint32_t>{primEntry(1, 1)});
  EXPECT_NEAR(r.vertexColors[1], 0.1f * 0.2f + 0.5f, 1e-5);
  EXPECT_NEAR(r.vertexColors[0], 0.1f * 0.2f, 1e-5);
}

TEST_F(LightingTest, ObjectSpaceUnderRotationScaledByTwoMatchesEyeSpace) {
  Mat m;
  material(m);
  Light l;
  l.diffuse[0] = l.diffuse[1] = l.diffuse[2] = 1;
  l.position[0] = 0.0f;
  l.position[2] = 3.0f;
  l.position[3] = 1.0f;
  l.attenuation[1] = 0.2f;
  light(l);
  // Rotation by 90 degrees about z, scaled by 2.
  const float rs[16] = {0, -2, 0, 0, 2, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1};
  loadMatrix(0, rs);
  const float P[3] = {0, 0, -0.25f}, N[3] = {0, 0, 1};
  std::vector<float> object = litPoint(P, N);
  EXPECT_EQ(ctx->d.objectSpaceLighting, 1u);
  EXPECT_EQ(ctx->d.modelviewScale, 2.0f);
  // The same scene with a non-uniform scale lights in eye space.
  const float ns[16] = {0, -2, 0, 0, 2, 0, 0, 0, 0, 0, 2.0001f, 0, 0, 0, 0, 1};
  loadMatrix(0, ns);
  N_SetAttrWord(46, 1);
  std::vector<float> eye = litPoint(P, N);
  EXPECT_EQ(ctx->d.objectSpaceLighting, 1u);  // within 1%: still object space
  ASSERT_EQ(object.size(), 4u);
  ASSERT_EQ(eye.size(), 4u);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(object[i], eye[i], 1e-3) << i;
  // Here y is scaled by 2 and the other axes by 1, far beyond the tolerance, so lighting has to
  // leave object space.
  const float aniso[16] = {1, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  loadMatrix(0, aniso);
  litPoint(P, N);
  EXPECT_EQ(ctx->d.objectSpaceLighting, 0u);
}

TEST_F(LightingTest, ColourMaterialWordsPickTheirProcedure) {
  // The word is a set of bits: 1 emission, 2 ambient, 4 diffuse, 8 specular. Ambient with diffuse
  // (6) is a pair with a procedure of its own; emission with ambient (3) has none and falls to
  // fakeColMatProc.
  struct Case {
    uint32_t word;
    NStageProc proc;
  } cases[] = {{1, emissionColMatProc}, {2, ambientColMatProc}, {4, diffuseColMatProc},
               {6, ambDiffColMatProc},  {8, specularColMatProc}, {3, fakeColMatProc}};
  NPipeStage node{};
  for (const Case& t : cases) {
    node.colorMaterial = t.word;
    _NValColorMaterial(ctx, &node);
    EXPECT_EQ(stageTable()[35], t.proc) << t.word;
  }
}

TEST_F(LightingTest, AmbientAndDiffuseFollowTheVertexColour) {
  Mat m;
  material(m);
  Light l;
  l.ambient[0] = l.ambient[1] = l.ambient[2] = 0.5f;
  l.diffuse[0] = l.diffuse[1] = l.diffuse[2] = 0.5f;
  light(l);
  N_SetAttrWord(77, 1);
  // 0x66 holds word 6, ambient and diffuse, in both halves of the byte. The checks at the end find
  // a front material (60) and a back one (70) following the colour.
  N_SetAttrWord(78, 0x66);
  Vtx v = colored(at(0, 0, -0.5f), 1, 0, 0.5f);
  draw(63, kPos3 | kRGBA | kNormal, {v});
  ASSERT_EQ(ZebSeams::runs.size(), 1u);
  const std::vector<float>& c = ZebSeams::runs[0].vertexColors;
  // c = M Am + La Am + d Ld Dm with Am = Dm = the vertex colour.
  EXPECT_EQ(c[0], 1.0f);  // 1.1 clamped
  // For blue: 0.05 from the model ambient, 0.25 from the light's ambient and 0.25 from its diffuse
  // part, 0.55 in all. Red has twice that, 1.1, and is clamped.
  EXPECT_NEAR(c[2], 0.1f * 0.5f + 0.5f * 0.5f + 0.5f * 0.5f, 1e-5);
  // The fetch leaves the colour and the colour-driven materials current.
  EXPECT_EQ(attrValue(ctx, 60, 4), attrValue(ctx, 53, 4));
  EXPECT_EQ(attrValue(ctx, 70, 4), attrValue(ctx, 53, 4));
}

TEST_F(LightingTest, FakeColourMaterialDropsThePrimitive) {
  N_SetAttrWord(77, 1);
  // Word 3 selects the procedure that only reports. The draw must then end with the message, a
  // higher abort count and no recorded run.
  N_SetAttrWord(78, 0x3);
  uint32_t aborts = nLib.abortCount;
  draw(63, kPos3 | kRGBA | kNormal, {at(0, 0)});
  EXPECT_TRUE(ZebSeams::runs.empty());
  EXPECT_NE(ZebSeams::messages.find("XXXXXXX fakeColMatProc: shouldn't get here\n"), std::string::npos);
  EXPECT_GT(nLib.abortCount, aborts);
}

TEST_F(LightingTest, PacketNormalsAreRenormalisedInObjectSpace) {
  Mat m;
  material(m);
  Light l;
  l.diffuse[0] = l.diffuse[1] = l.diffuse[2] = 1;
  l.position[0] = 0.6f;
  l.position[2] = 0.8f;
  light(l);
  N_SetAttrWord(46, 1);
  const float P[3] = {0, 0, 0};
  struct Case {
    float length;
    // A normal of length 1.04 is close enough to one to be used as it is, while 1.1 and 3 are
    // brought to unit length. The first therefore lights with 0.8 * 1.04 = 0.832 instead of 0.8.
    bool rescaled;
  } cases[] = {{1.04f, false}, {1.1f, true}, {3.0f, true}};
  for (const Case& t : cases) {
    const float N[3] = {0, 0, t.length};
    std::vector<float> got = litPoint(P, N);
    ASSERT_EQ(got.size(), 4u);
    float d = 0.8f * (t.rescaled ? 1.0f : t.length);
    EXPECT_NEAR(got[0], 0.1f * 0.2f + d * 0.8f, 1e-5) << t.length;
  }
}

// Fog.
namespace {
class FogTest : public VertexTest {
 protected:
  // Mode 0 is exp, 1 is exp2 and 2 is linear. The fog colour has an alpha of 0, so the alpha of a
  // fogged white point is the fog factor itself.
  void fog(uint32_t mode, float density, float start = 0, float end = 1) {
    N_SetAttrWord(110, 1);
    N_SetAttrWord(111, mode);
    N_SetAttr(112, &density);
    N_SetAttr(113, &start);
    N_SetAttr(114, &end);
    const float color[4] = {0.2f, 0.4f, 0.6f, 0.0f};
    N_SetAttr(115, color);
  }
  std::vector<float> fogged(float z, uint32_t mask = kPos3 | kRGBA) {
    ZebSeams::runs.clear();
    draw(63, mask, {colored(at(0, 0, z), 1, 1, 1, 1)});
    return ZebSeams::runs.size() == 1 ? ZebSeams::runs[0].vertexColors : std::vector<float>{};
  }
};
}  // namespace

TEST_F(FogTest, Factors) {
  struct Case {
    const char* name;
    uint32_t mode;
    float density, start, end, z;
    float f;
  } cases[] = {
      {"linear start = end", 2, 0, 0.5f, 0.5f, -0.5f, 1.0f},
      {"exp density 0", 0, 0, 0, 1, -0.5f, 1.0f},
      {"exp huge density", 0, 1e6f, 0, 1, -0.5f, 0.0f},
      {"exp half", 0, 1.3862944f, 0, 1, -0.5f, 0.5f},
      {"exp2 half", 1, 1.6651092f, 0, 1, -0.5f, 0.5f},
  };
  const float fogColor[4] = {0.2f, 0.4f, 0.6f, 0.0f};
  for (const Case& t : cases) {
    // At z = -0.5, "exp half" gives 1.3862944 * 0.5 = 0.6931 = ln 2, hence a factor of 0.5. For
    // exp2 the product 0.83255 is squared and comes to the same ln 2. Linear fog with start equal
    // to end would divide by zero and has to give 1, no fog.
    fog(t.mode, t.density, t.start, t.end);
    std::vector<float> c = fogged(t.z);
    ASSERT_EQ(c.size(), 4u) << t.name;
    for (int i = 0; i < 4; ++i)
      EXPECT_NEAR(c[i], t.f * 1.0f + (1 - t.f) * fogColor[i], 2e-5) << t.name << " " << i;
  }
}

// Linear fog runs in window depth: exact in the eye distance under an orthographic
// projection, (1/e - 1/d) / (1/e - 1/s) under a perspective one.
TEST_F(FogTest, LinearFogFollowsWindowDepth) {
  const float n = 1, f = 12;
  const float frustum[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, -(f + n) / (f - n), -2 * f * n / (f - n), 0, 0, -1, 0};
  const float ortho[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, -2 / (f - 0.5f), -(f + 0.5f) / (f - 0.5f), 0, 0, 0, 1};
  // Fog runs from 1 to 10. At depth 2.5 the orthographic factor is (10 - 2.5) / 9 = 0.833; under
  // perspective it is (0.1 - 0.4) / (0.1 - 1) = 1/3, so the two projections cannot be mistaken for
  // each other.
  struct Case {
    const char* name;
    const float* projection;
    float depth, factor;
  } cases[] = {
      {"orthographic", ortho, 2.5f, 7.5f / 9}, {"orthographic far", ortho, 8.5f, 1.5f / 9},
      {"perspective", frustum, 2.5f, 1.0f / 3}, {"perspective far", frustum, 8.5f, (0.1f - 1 / 8.5f) / -0.9f},
  };
  for (const Case& t : cases) {
    setProjection(t.projection);
    fog(2, 1, 1, 10);
    std::vector<float> c = fogged(-t.depth);
    ASSERT_EQ(c.size(), 4u) << t.name;
    // Red is f + (1 - f) * 0.2 = 0.2 + 0.8 f for a white point; this solves it for f.
    EXPECT_NEAR((c[0] - 0.2f) / 0.8f, t.factor, 1e-4) << t.name;
  }
}

TEST_F(FogTest, ColourIndexAddsTheFogIndex) {
  N_SetAttrWord(88, 1);
  fog(0, 0.57536414f);  // e^(-0.5 d) = 0.75 at d = 0.5
  const float index = 16;
  N_SetAttr(116, &index);
  ZebSeams::runs.clear();
  Vtx v = colored(at(0, 0, -0.5f), 3, 0, 0);
  draw(63, kPos3 | kIndex, {v});
  ASSERT_EQ(ZebSeams::runs.size(), 1u);
  // An index is not blended: the fog index times (1 - f) is added to it, here 3 + 0.25 * 16 = 7.
  EXPECT_NEAR(ZebSeams::runs[0].vertexColors[0], 3 + 0.25f * 16, 1e-4);
}

TEST_F(FogTest, SkippedRunsKeepTheRestInLine) {
  fog(0, 1.3862944f);
  N_SetAttrWord(49, 1);
  N_SetAttrWord(50, 1);  // cull back faces
  // front, back (culled), front triangles.
  draw(67, kPos3 | kRGBA, {at(0, 0, -0.5f), at(0.5f, 0, -0.5f), at(0, 0.5f, -0.5f),
                           at(0, 0, -0.5f), at(0, 0.5f, -0.5f), at(0.5f, 0, -0.5f),
                           at(0, 0, -0.5f), at(0.5f, 0, -0.5f), at(0, 0.5f, -0.5f)});
  ASSERT_EQ(ZebSeams::runs.size(), 1u);
  const RecordedRun& r = ZebSeams::runs[0];
  ASSERT_EQ(r.runList.size(), 3u);
  // The culled triangle owns entries 3 to 5, which are not looked at. Entries 6 to 8 show that the
  // step over it keeps colours and vertices matched for the triangle behind it.
  for (int e : {0, 6, 7, 8})
    EXPECT_NEAR(r.vertexColors[4 * e], 0.5f * 1 + 0.5f * 0.2f, 2e-5) << e;
}

TEST(FogFactor, ClampKeepsExactOneAndNegativeZero) {
  // A bare context is enough, as the factor is computed from the mode and two fog values alone.
  // The last check compares bits, since a result of -0.0 would pass with ==.
  NContext c{};
  c.attr[attrWordOffset(111)] = 2;
  c.d.fog[0] = 0.5f;
  c.d.fog[1] = 1;
  const float slightlyAbove[4] = {0, 0, 0.4999f, 1};
  EXPECT_EQ(_NFogFactor(&c, slightlyAbove), 1.0f);
  const float beyond[4] = {0, 0, 2, 1};
  EXPECT_EQ(std::bit_cast<uint32_t>(_NFogFactor(&c, beyond)), 0u);
}

// Raster position.
TEST_F(VertexTest, RasterColumnRoundsAndRowFloors) {
  drawBuffer.xOrigin = 10;
  drawBuffer.yOrigin = 4;
  const float p0[4] = {0, 0, 0, 1};
  N_RasterPos(p0);
  // The composite is replaced after a first raster position has gone through, so the case
  // coordinates act as window coordinates in eighths of a pixel, with the buffer's origin at 8 *
  // 10 and 8 * 4.
  _NIdentityMatrix(ctx->d.composite);
  struct Case {
    float x, y;
    float col, row, row103;
    uint32_t valid;
  } cases[] = {
      {8 * 10 + 3, 8 * 4 + 5, 0, 480, 479, 1},
      {8 * 10 + 4, 8 * 4 + 3, 1, 480, 480, 1},
      {8 * 10 - 5, 8 * 4 + 5, 0, 0, 0, 0},
  };
  // 3/8 of a pixel rounds to column 0 and 4/8 to column 1, while -5/8 rounds to -1 and is invalid.
  // A y of 5/8 is floored for attribute 102, giving row 480, but rounded for 103, giving 479.
  for (const Case& t : cases) {
    const float p[4] = {t.x, t.y, 100, 1};
    N_RasterPos(p);
    EXPECT_EQ(ctx->attr[attrWordOffset(107)], t.valid) << t.x;
    if (!t.valid) continue;
    std::vector<float> pos = attrValue(ctx, 102, 4);
    EXPECT_EQ(pos[0], t.col) << t.x;
    EXPECT_EQ(pos[1], t.row) << t.x;
    EXPECT_EQ(attrValue(ctx, 103, 1)[0], t.row103) << t.x;
  }
}

TEST_F(VertexTest, RasterPositionOutsideKeepsColourAndTexture) {
  const float inside[4] = {0.1f, 0.2f, 0, 1};
  N_RasterPos(inside);
  ASSERT_EQ(ctx->attr[attrWordOffset(107)], 1u);
  std::vector<float> colour = attrValue(ctx, 104, 4);
  const float red[4] = {1, 0, 0, 1};
  // The current colour changes between the two positions. An invalid position must keep the colour
  // stored by the last valid one; the next valid position then picks up the red.
  N_SetAttr(53, red);
  const float outside[4] = {1.5f, 0.2f, 0, 1};
  N_RasterPos(outside);
  EXPECT_EQ(ctx->attr[attrWordOffset(107)], 0u);
  EXPECT_EQ(attrValue(ctx, 104, 4), colour);
  const float back[4] = {0.1f, 0.2f, -0.5f, 1};
  N_RasterPos(back);
  EXPECT_EQ(attrValue(ctx, 104, 4), std::vector<float>(red, red + 4));
  // Attribute 108 keeps the sign of z; it is not turned into a positive distance.
  EXPECT_FLOAT_EQ(attrValue(ctx, 108, 1)[0], -0.5f);
}

// Vertex arrays.
namespace {
// Owns the array data, with a descriptor that points into it. A copy of the struct has its own
// data, but its descriptor still points to the original's vectors.
struct Arrays {
  std::vector<float> pos, col, nrm, tex, idx;
  std::vector<uint32_t> edge;
  NDrawArrayDescriptor d{};
  // Meant for one call per object, because it appends. The pointers are taken after the loop,
  // since growing a vector can move its data. Positions have four floats, a stride of 16 bytes,
  // even where the mask asks for three.
  void fill(uint32_t opcode, uint32_t n, uint32_t mask) {
    for (uint32_t v = 0; v < n; ++v) {
      float x = 0.5f * float(v % 2), y = 0.001f * float(v);
      pos.insert(pos.end(), {x, y, 0, 1});
      col.insert(col.end(), {0.1f * float(v % 10), 0.5f, 0.25f, 1});
      nrm.insert(nrm.end(), {0, 0, 1});
      tex.insert(tex.end(), {float(v), 0, 0, 1});
      idx.push_back(float(v));
      edge.push_back(v % 2);
    }
    d.opcode = opcode;
    d.vertexCount = n;
    d.mask = mask;
    d.positions = pos.data();
    d.positionStride = 16;
    d.colors = col.data();
    d.colorStride = 16;
    d.indexes = idx.data();
    d.indexStride = 4;
    d.normals = nrm.data();
    d.normalStride = 12;
    d.texCoords = tex.data();
    d.texCoordStride = 16;
    d.edgeFlags = edge.data();
    d.edgeFlagStride = 4;
  }
};
}  // namespace

TEST_F(VertexTest, ArrayPrimitiveLeavesTheLastVertexCurrent) {
  N_SetAttrWord(77, 1);
  N_SetAttrWord(78, 0x66);
  Arrays a;
  a.fill(70, 7, kPos3 | kRGBA | kNormal | kTex | kEdge);
  // Gives the last vertex, number 6, a normal unlike the others, so the current normal shows which
  // vertex it was taken from.
  a.nrm[3 * 6 + 0] = 0.6f;
  a.nrm[3 * 6 + 2] = 0.8f;
  N_DrawArrayPrimitive(&a.d);
  ASSERT_EQ(ZebSeams::runs.size(), 1u);
  std::vector<float> last(a.col.end() - 4, a.col.end());
  EXPECT_EQ(attrValue(ctx, 53, 4), last);
  // Ambient and diffuse of the front (60, 61) and of the back (69, 70) follow the colour, as
  // colour material is on with 0x66.
  for (uint32_t id : {60u, 61u, 69u, 70u}) EXPECT_EQ(attrValue(ctx, id, 4), last) << id;
  EXPECT_EQ(attrValue(ctx, 56, 3), (std::vector<float>{0.6f, 0, 0.8f}));
  EXPECT_EQ(attrValue(ctx, 57, 4), (std::vector<float>{6, 0, 0, 1}));
  EXPECT_EQ(ctx->attr[attrWordOffset(58)], 0u);
  std::vector<uint8_t> ids = frontList();
  // Stage 37 belongs to the packet path: the array path runs without it, while
  // PacketAndArraySwitchRebuildThePipe finds it once after a packet draw.
  EXPECT_EQ(std::count(ids.begin(), ids.end(), 37), 0);
}

// Interleaved arrays: the last vertex's normal and texture coordinates are read at the
// arrays' own strides.
TEST_F(VertexTest, ArrayFetchReadsAtTheArrayStride) {
  Arrays a;
  a.fill(67, 3, kPos3 | kNormal | kTex);
  // Normals lie 6 floats (24 bytes) apart and texture coordinates 8 floats (32 bytes). Reading
  // with the tight stride of 12 would take vertex 1's normal, (0, 0.6, 0.8), for that of vertex 2.
  std::vector<float> nrm(3 * 6), tex(3 * 8);
  for (int v = 0; v < 3; ++v) {
    std::copy_n(std::begin({0.0f, 0.6f * float(v), 0.8f}), 3, nrm.begin() + 6 * v);
    std::copy_n(std::begin({float(v) + 0.5f, 2.0f, 0.0f, 1.0f}), 4, tex.begin() + 8 * v);
  }
  a.d.normals = nrm.data();
  a.d.normalStride = 24;
  a.d.texCoords = tex.data();
  a.d.texCoordStride = 32;
  N_DrawArrayPrimitive(&a.d);
  ASSERT_EQ(ZebSeams::runs.size(), 1u);
  EXPECT_EQ(attrValue(ctx, 56, 3), (std::vector<float>{0, 1.2f, 0.8f}));
  EXPECT_EQ(attrValue(ctx, 57, 4), (std::vector<float>{2.5f, 2, 0, 1}));
}

TEST_F(VertexTest, ArrayInIndexModeSkipsTheColours) {
  N_SetAttrWord(88, 1);
  Arrays a;
  a.fill(63, 3, kPos3 | kIndex);
  N_DrawArrayPrimitive(&a.d);
  ASSERT_EQ(ZebSeams::runs.size(), 1u);
  // Colours take four floats per entry, and the index is in the first of them. Position 8 is thus
  // the index of the third vertex, 2.
  EXPECT_EQ(ZebSeams::runs[0].vertexColors[8], 2.0f);
  EXPECT_EQ(attrValue(ctx, 54, 1)[0], 2.0f);
}

TEST_F(VertexTest, LongArrayStripRunsInChunks) {
  Arrays a;
  a.fill(70, 1000, kPos3 | kRGBA);
  N_DrawArrayPrimitive(&a.d);
  ASSERT_GE(ZebSeams::runs.size(), 6u);
  uint32_t covered = 0;
  for (const RecordedRun& r : ZebSeams::runs) {
    EXPECT_LE(r.vertices, 168u);
    // Neighbouring chunks share two vertices, so a chunk adds all but two of its own; the two of
    // the very first chunk are put back in the check below.
    covered += r.vertices - 2;
    // Every chunk starts on an even triangle: the strip stays one front run.
    EXPECT_EQ(r.runList, std::vector<uint32_t>{primEntry(2, r.vertices - 2)});
  }
  EXPECT_EQ(covered + 2, 1000u);
  // The chunks see consecutive vertices of the array.
  EXPECT_EQ(ZebSeams::runs[1].positions[1], 0.001f * 166);
  std::vector<float> last(a.col.end() - 4, a.col.end());
  EXPECT_EQ(attrValue(ctx, 53, 4), last);
}

// Long array polygons and fans are carried through the core's work rows: the same
// pieces as the packet path, and the client's arrays are left as they were.
struct LongFanCase {
  const char* name;
  uint32_t opcode;
  uint32_t mask;
  uint32_t polygonMode;  // 2 fill, 1 line
  bool indexMode = false;
};

class LongArrayFanTest : public VertexTest, public ::testing::WithParamInterface<LongFanCase> {};

TEST_P(LongArrayFanTest, DrawsWhatThePacketPathDraws) {
  const LongFanCase& k = GetParam();
  N_SetAttrWord(96, k.polygonMode);
  N_SetAttrWord(97, k.polygonMode);
  if (k.indexMode) N_SetAttrWord(88, 1);
  constexpr uint32_t kN = 1000;
  std::vector<Vtx> vs;
  Arrays a;
  a.fill(k.opcode, kN, k.mask);
  for (uint32_t v = 0; v < kN; ++v) {
    // A convex outline: points on a circle, colours and flags varying.
    float t = 6.2831853f * float(v) / float(kN);
    // The outline is written over the values from fill() in place. The vectors do not grow, so the
    // descriptor's pointers stay valid.
    a.pos[4 * v] = 0.8f * std::cos(t);
    a.pos[4 * v + 1] = 0.8f * std::sin(t);
    // Every third flag is cleared, including that of the last vertex, 999.
    a.edge[v] = (v % 3) ? 1u : 0u;
    Vtx x = colored(at(a.pos[4 * v], a.pos[4 * v + 1]), a.col[4 * v], a.col[4 * v + 1],
                    a.col[4 * v + 2], a.col[4 * v + 3]);
    if (k.indexMode) x.c[0] = a.idx[v];
    x.t[0] = a.tex[4 * v];
    x.edge = a.edge[v];
    vs.push_back(x);
  }
  // Taken before the array draw, for the check that the draw leaves the client's data alone.
  const Arrays before = a;
  draw(k.opcode, k.mask, vs);
  // A copy, because the recorder is emptied before the array draw.
  std::vector<RecordedRun> packet = ZebSeams::runs;
  std::vector<float> packetColour = attrValue(ctx, k.indexMode ? 54 : 53, k.indexMode ? 1 : 4);
  uint32_t packetEdge = ctx->attr[attrWordOffset(58)];
  ZebSeams::runs.clear();
  // Sets the current flag to 7, a value that none of the vertices has. If the array path failed to
  // store the last vertex's flag, the value left by the packet draw could not hide it.
  if (k.mask & kEdge) N_SetAttrWord(58, 7);
  N_DrawArrayPrimitive(&a.d);
  ASSERT_GT(packet.size(), 5u);
  ASSERT_EQ(ZebSeams::runs.size(), packet.size());
  for (size_t i = 0; i < packet.size(); ++i) {
    const RecordedRun& p = packet[i];
    // Values are compared exactly, without a tolerance: both paths must cut the outline at the
    // same places and compute the same numbers.
    const RecordedRun& r = ZebSeams::runs[i];
    EXPECT_EQ(r.vertices, p.vertices) << i;
    EXPECT_EQ(r.window, p.window) << i;
    EXPECT_EQ(r.vertexColors, p.vertexColors) << i;
    EXPECT_EQ(r.tex, p.tex) << i;
    EXPECT_EQ(r.runList, p.runList) << i;
    if (k.polygonMode == 1) {
      EXPECT_EQ(r.flags, p.flags) << i;
    }
  }
  EXPECT_EQ(attrValue(ctx, k.indexMode ? 54 : 53, k.indexMode ? 1 : 4), packetColour);
  EXPECT_EQ(ctx->attr[attrWordOffset(58)], packetEdge);
  EXPECT_EQ(a.pos, before.pos);
  EXPECT_EQ(a.col, before.col);
  EXPECT_EQ(a.tex, before.tex);
  EXPECT_EQ(a.edge, before.edge);
  EXPECT_EQ(ZebSeams::messages.find("not drawn"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, LongArrayFanTest,
    ::testing::Values(LongFanCase{"FanFilled", 69, kPos4 | kRGBA | kTex, 2},
                      LongFanCase{"PolygonFilled", 66, kPos4 | kRGBA | kTex, 2},
                      LongFanCase{"PolygonLines", 66, kPos4 | kRGBA, 1},
                      LongFanCase{"PolygonLinesWithFlags", 66, kPos4 | kRGBA | kEdge, 1},
                      LongFanCase{"FanLinesWithFlags", 69, kPos3 | kRGBA | kEdge, 1},
                      LongFanCase{"FanIndexMode", 69, kPos3 | kIndex | kTex, 2, true}),
    [](const ::testing::TestParamInfo<LongFanCase>& i) { return std::string(i.param.name); });

TEST_F(VertexTest, PacketAndArraySwitchRebuildThePipe) {
  Arrays a;
  a.fill(67, 3, kPos3 | kRGBA);
  draw(67, kPos3 | kRGBA, {at(0, 0), at(0.5f, 0), at(0, 0.5f)});
  // The two paths need different stage lists, so a switch in either direction has to raise the
  // build count even though the vertices have the same format.
  uint32_t builds = nLib.pipeBuilds;
  N_DrawArrayPrimitive(&a.d);
  EXPECT_GT(nLib.pipeBuilds, builds);
  builds = nLib.pipeBuilds;
  draw(67, kPos3 | kRGBA, {at(0, 0), at(0.5f, 0), at(0, 0.5f)});
  EXPECT_GT(nLib.pipeBuilds, builds);
  std::vector<uint8_t> ids = frontList();
  EXPECT_EQ(std::count(ids.begin(), ids.end(), 37), 1);
}

TEST_F(VertexTest, RasterPosRunsOneVertex) {
  const float p[4] = {1, 2, 3, 1};
  N_RasterPos(p);
  EXPECT_EQ(ctx->d.currentPipe->common.opcode, 62u);
  EXPECT_EQ(ctx->d.currentPipe->common.runVertexCount, 1u);
}

// Mended faults.
TEST(MendedFaults, SingularInverseLeavesTheOutput) {
  // The second group of four is twice the first, so the determinant is zero. The sevens show that
  // a failed inversion returns 0 before it writes any element.
  const float singular[16] = {1, 2, 3, 4, 2, 4, 6, 8, 0, 0, 1, 0, 0, 0, 0, 1};
  float out[16];
  for (float& f : out) f = 7.0f;
  EXPECT_EQ(_NInvertMatrix(singular, out), 0);
  for (float f : out) EXPECT_EQ(f, 7.0f);
}

TEST_F(VertexTest, LightDirectionsFollowTheModelview) {
  const float scale[16] = {2, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  loadMatrix(0, scale);
  std::vector<uint32_t> rec(25, 0);
  // Stores a zeroed light first; N_Light then replaces its fields with the modelview already
  // loaded.
  N_SetLights(1, rec.data());
  Light l;
  l.spot[0] = 1;
  l.spot[1] = 1;
  l.spot[2] = 0;
  l.position[0] = 1;
  l.position[1] = 1;
  l.position[2] = 0;
  l.position[3] = 0;
  std::vector<uint32_t> r = lightRecord(l);
  N_Light(0x30, 0, r.data());
  const float* stored = reinterpret_cast<const float*>(ctx->d.lights[0].w);
  // Words 9 and 10 are the spot direction and 12 and 13 the position. With x scaled by 2, (1, 1,
  // 0) becomes (2, 1, 0) for both; an inverse matrix would give 0.5 for x.
  EXPECT_EQ(stored[9], 2.0f);
  EXPECT_EQ(stored[10], 1.0f);
  EXPECT_EQ(stored[12], 2.0f);
  EXPECT_EQ(stored[13], 1.0f);
}

TEST_F(VertexTest, EyeLinearPlanesAreTakenAsGiven) {
  const float scale[16] = {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1};
  loadMatrix(0, scale);
  // A leading word of 1, then the plane (0, 1, 0, 0), which picks out eye y. The plane must be
  // stored unchanged: put through the inverse of the modelview, its 1 would become 0.5.
  const uint32_t tgen[5] = {1, W(0), W(1), W(0), W(0)};
  N_SetAttr(43, tgen);
  N_SetAttrWord(152, 1);
  N_SetAttrWord(39, 1);
  draw(63, kPos3, {at(0.1f, 0.2f)});
  EXPECT_EQ(ctx->d.texGen[1].plane[1], 1.0f);
  ASSERT_EQ(ZebSeams::runs.size(), 1u);
  EXPECT_FLOAT_EQ(ZebSeams::runs[0].tex[1], 0.4f);  // eye y of the scaled vertex
}

TEST_F(VertexTest, EdgeFlagOfTheLastVertexBecomesCurrent) {
  Vtx a = at(0, 0), b = at(0.5f, 0), c = at(0, 0.5f);
  // Both flag values are tried, so neither check can pass merely because the flag had that value
  // before.
  c.edge = 0;
  draw(67, kPos3 | kEdge, {a, b, c});
  EXPECT_EQ(ctx->attr[attrWordOffset(58)], 0u);
  c.edge = 1;
  draw(67, kPos3 | kEdge, {a, b, c});
  EXPECT_EQ(ctx->attr[attrWordOffset(58)], 1u);
}

TEST_F(VertexTest, WhollyClippedTriangleStillSetsTheCurrentColour) {
  // All three vertices lie beyond x = 1, so nothing reaches a run. The last vertex's colour must
  // become current all the same.
  draw(67, kPos3 | kRGBA, {colored(at(2, 0), 0, 0, 1), colored(at(3, 0), 0, 1, 0),
                           colored(at(2, 1), 0.5f, 0.25f, 0.125f)});
  EXPECT_TRUE(ZebSeams::runs.empty());
  EXPECT_EQ(attrValue(ctx, 53, 4), (std::vector<float>{0.5f, 0.25f, 0.125f, 1}));
  // A cut triangle fetches once, from its last vertex.
  draw(67, kPos3 | kRGBA, {colored(at(0, 0), 0, 0, 1), colored(at(1.5f, 0), 0, 1, 0),
                           colored(at(0, 0.5f), 0.75f, 0.25f, 0.125f)});
  EXPECT_EQ(ZebSeams::runs.size(), 2u);
  EXPECT_EQ(attrValue(ctx, 53, 4), (std::vector<float>{0.75f, 0.25f, 0.125f, 1}));
}

namespace {
// Stands in for a driver's selector: it asks for one colour per run and hands the run to the
// recorder.
NStageProc singleColourSelector(NContext*, NPipeStage* node, uint32_t) {
  node->pCommonPipeData->primPipe->renderStatus = 2;
  node->singleColor = 1;
  return ZebSeams::recordStage;
}
}  // namespace

// One colour per run: the provoking vertex is lit into every entry of the run.
TEST_F(LightingTest, SingleColourLightsTheProvokingVertex) {
  Mat m;
  material(m);
  Light l;
  l.diffuse[0] = l.diffuse[1] = l.diffuse[2] = 1;
  light(l);
  zebInstallSelector(singleColourSelector);
  struct Case {
    // Triangles take their colour from the last vertex (2), the polygon from its first (0).
    uint32_t opcode;
    size_t provoking;
  } cases[] = {{67, 2}, {66, 0}};
  for (const Case& t : cases) {
    ZebSeams::runs.clear();
    std::vector<Vtx> vs = {at(0, 0), at(0.5f, 0), at(0, 0.5f)};
    // The light shines along z, so a normal's z is its diffuse factor. The three differ, and y
    // completes unit length, for example 0.8 beside 0.6. The triangle is expected at 0.02 + 0.8 =
    // 0.82 and the polygon at 0.02.
    const float nz[3] = {0.0f, 0.6f, 1.0f};
    for (size_t i = 0; i < 3; ++i) {
      vs[i].n[0] = 0;
      vs[i].n[1] = std::sqrt(1 - nz[i] * nz[i]);
      vs[i].n[2] = nz[i];
    }
    draw(t.opcode, kPos3 | kNormal, vs);
    ASSERT_EQ(ZebSeams::runs.size(), 1u) << t.opcode;
    const std::vector<float>& c = ZebSeams::runs[0].vertexColors;
    ASSERT_EQ(c.size(), 12u);
    float want = 0.1f * 0.2f + nz[t.provoking] * 0.8f;
    for (int e = 0; e < 3; ++e) EXPECT_NEAR(c[4 * e], want, 1e-5) << t.opcode << " " << e;
  }
}

TEST_F(VertexTest, UnlitAlphaRules) {
  const float current[4] = {1, 1, 1, 1.5f};
  N_SetAttr(53, current);
  // RGB per vertex: the current alpha, unclamped.
  draw(63, kPos3 | kRGB, {colored(at(0, 0), 2, -1, 0.5f)});
  ASSERT_EQ(ZebSeams::runs.size(), 1u);
  // Red 2 and green -1 are clamped to 1 and 0, yet the alpha of 1.5 stays, because it comes from
  // the current colour and not from the vertex.
  EXPECT_EQ(ZebSeams::runs[0].vertexColors, (std::vector<float>{1, 0, 0.5f, 1.5f}));
  ZebSeams::runs.clear();
  // RGBA per vertex: alpha clamped, -0.0 kept.
  draw(63, kPos3 | kRGBA, {colored(at(0, 0), 0, 0, 0, 1.5f), colored(at(0.1f, 0), 0, 0, 0, -0.5f),
                           colored(at(0.2f, 0), 0, 0, 0, -0.0f)});
  ASSERT_EQ(ZebSeams::runs.size(), 1u);
  const std::vector<float>& c = ZebSeams::runs[0].vertexColors;
  EXPECT_EQ(c[3], 1.0f);
  EXPECT_EQ(c[7], 0.0f);
  // Only the sign bit is set. The bits are compared because a +0.0 would pass an ordinary
  // comparison.
  EXPECT_EQ(std::bit_cast<uint32_t>(c[11]), 0x80000000u);
}
