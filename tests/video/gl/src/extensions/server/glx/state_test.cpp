// GL state through the escape path: attribute groups, enables, names and queries.
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <set>

#include "coreview.h"
#include "glgroups.h"
#include "glcodes.h"
#include "glenable.h"
#include "glget.h"
#include "glstack.h"
#include "gltexture.h"
#include "zeb/zebmath.h"

namespace {

using namespace gltest;

constexpr uint16_t kPopAttrib = 141, kPushAttrib = 142, kEnable = 139, kDisable = 138;
constexpr uint8_t kGetError = 115, kGetFloatv = 116, kGetIntegerv = 117, kGetBooleanv = 112, kIsEnabled = 140;

class GlState : public RequestTest {
 protected:
  void SetUp() override {
    open(RECTL{100, 100, 400, 300});
    sc = glContextFromHandle(ctx);
    ASSERT_NE(sc, nullptr);
  }
  // Values of a GetXv request of element type T.
  template <class T>
  std::vector<T> get(uint8_t opcode, uint32_t pname) {
    std::vector<uint8_t> data;
    GLReply r = single(opcode, {pname}, &data);
    std::vector<T> out;
    if (r.type != 1) return out;
    if (r.length == 0) {
      T v;
      std::memcpy(&v, r.value, sizeof v);
      out.push_back(v);
      return out;
    }
    out.resize(r.count);
    std::memcpy(out.data(), data.data(), r.count * sizeof(T));
    return out;
  }
  std::vector<float> floats(uint32_t pname) { return get<float>(kGetFloatv, pname); }
  std::vector<int32_t> ints(uint32_t pname) { return get<int32_t>(kGetIntegerv, pname); }
  uint32_t enabled(uint32_t cap) { return single(kIsEnabled, {cap}).retval; }
  // Reads and writes of the core's attributes, as the state's setters make them.
  std::vector<uint32_t> coreAttr(uint32_t id) {
    std::lock_guard<std::recursive_mutex> g(stack.display().lock());
    N_MakeCurrent(sc->nctx);
    std::vector<uint32_t> v(N_AttrWords(id));
    N_GetAttr(id, v.data());
    return v;
  }
  void setCore(uint32_t id, const std::vector<uint32_t>& v) {
    std::lock_guard<std::recursive_mutex> g(stack.display().lock());
    N_MakeCurrent(sc->nctx);
    N_SetAttr(id, v.data());
  }
  ServerContext* sc = nullptr;
};

uint32_t F(float f) { return std::bit_cast<uint32_t>(f); }

// ---- Tables ----------------------------------------------------------------------------

TEST(GlStateTables, GetNamesAreSortedUniqueAndCountsFitTheirSources) {
  std::set<uint32_t> names;
  uint32_t last = 0;
  for (const glget::GetRow& r : glget::kGetTable) {
    EXPECT_GT(r.pname, last) << std::hex << r.pname;
    last = r.pname + r.span - 1;
    for (uint32_t i = 0; i < r.span; ++i) EXPECT_TRUE(names.insert(r.pname + i).second) << std::hex << r.pname;
    EXPECT_GE(r.count, 1u);
    if (r.src == glget::Src::Attr) {
      for (uint32_t i = 0; i < r.span; ++i) EXPECT_LE(r.b + r.count, N_AttrWords(r.a + i)) << std::hex << r.pname;
    }
    if (r.src == glget::Src::Block) {
      const glstate::GroupLayout& g = glstate::kGroups[std::countr_zero(r.a)];
      EXPECT_EQ(g.bit, r.a);
      EXPECT_TRUE(g.held) << std::hex << r.pname;
      EXPECT_LE(r.b + r.span - 1 + r.count, g.words) << std::hex << r.pname;
    }
    if (r.dec == glget::Dec::Code) {
      EXPECT_NE(r.map, nullptr);
    }
    bool boolean = r.dec == glget::Dec::LowByte || r.dec == glget::Dec::Eq1 || r.dec == glget::Dec::Eq2 ||
                   r.dec == glget::Dec::NonZero || r.dec == glget::Dec::Invert;
    if (boolean) {
      EXPECT_EQ(r.tag, glget::TAG_BOOL) << std::hex << r.pname;
    }
    if (r.tag == glget::TAG_COLOR) {
      EXPECT_EQ(r.count, 4u) << std::hex << r.pname;
    }
  }
  // Every capability has a Get name (IsEnabled takes any of them).
  for (const glstate::Capability& c : glstate::kCapabilities)
    for (uint32_t i = 0; i < c.span; ++i) EXPECT_TRUE(names.count(c.cap + i)) << std::hex << c.cap + i;
}

TEST(GlStateTables, CapabilitiesAreSortedAndKeepOnlyEnableWordBits) {
  uint32_t next = 0, kept = 0;
  for (const glstate::Capability& c : glstate::kCapabilities) {
    EXPECT_GE(c.cap, next) << std::hex << c.cap;
    next = c.cap + c.span;
    EXPECT_EQ(std::popcount(c.bit), c.bit ? 1 : 0);
    EXPECT_EQ(kept & c.bit, 0u) << "bit kept twice " << std::hex << c.bit;
    kept |= c.bit;
    EXPECT_EQ(glstate::findCapability(c.cap + c.span - 1), &c);
  }
  // The kept bits are the enable word's "kept" bits.
  EXPECT_EQ(kept, 0x8u | 0x10 | 0x20 | 0x40 | 0x80 | 0x800 | 0x2000 | 0x8000 | 0x40000 | 0x80000);
  for (uint32_t bad : {0x0B0Fu, 0x0C64u, 0x0D99u, 0x3006u, 0x4008u}) EXPECT_EQ(glstate::findCapability(bad), nullptr);
}

TEST(GlStateTables, GroupFieldsMatchTheCoreAttributesAndFitTheirBlocks) {
  uint32_t held = 0;
  for (uint32_t k = 0; k < 20; ++k) {
    const glstate::GroupLayout& g = glstate::kGroups[k];
    EXPECT_EQ(g.bit, 1u << k);
    EXPECT_EQ(g.words * 4u, kGroupBytes[k]) << k;
    held |= g.held ? g.bit : 0;
    std::set<uint32_t> ids;
    for (uint8_t i = 0; i < g.count; ++i) {
      const glstate::GroupField& f = g.fields[i];
      EXPECT_TRUE(ids.insert(f.id).second) << k << " id " << f.id;
      EXPECT_EQ(f.words, N_AttrWords(f.id)) << "group " << k << " id " << f.id;
      EXPECT_LE(f.word + f.words, g.words) << "group " << k << " id " << f.id;
    }
    // Groups that are not held keep only what the core holds.
    if (!g.held) {
      for (uint8_t i = 0; i < g.count; ++i) EXPECT_EQ(g.fields[i].from, glstate::From::Core) << k;
    }
  }
  EXPECT_EQ(held, 0xFF86Cu);
  // The current group carries the raster texture coordinates.
  bool raster = false;
  for (uint8_t i = 0; i < glstate::kGroups[0].count; ++i) raster |= glstate::kGroups[0].fields[i].id == 106;
  EXPECT_TRUE(raster);
}

TEST(GlStateTables, EveryEnumOfEveryFamilyRoundTrips) {
  for (const glcodes::CodeMap* m : glcodes::kFamilies) {
    for (size_t i = 0; i < m->count; ++i) {
      uint32_t code = 0;
      ASSERT_TRUE(glcodes::toCode(*m, m->rows[i].glenum, &code)) << m->family;
      EXPECT_EQ(glcodes::toEnum(*m, code), m->rows[i].glenum) << m->family;
    }
    uint32_t code;
    EXPECT_FALSE(glcodes::toCode(*m, 0xFFFF, &code)) << m->family;
  }
  EXPECT_EQ(glcodes::toEnum(glcodes::kCull, 3), 0x408u);  // GL_FRONT_AND_BACK
}

struct ConvertRow {
  const char* name;
  uint32_t tag;
  uint32_t word;
  uint32_t requested;
  uint64_t expected;
};
TEST(GlStateTables, ConversionsFollowTheTypeRules) {
  const ConvertRow rows[] = {
      {"colourOne", glget::TAG_COLOR, F(1.0f), glget::TAG_INT, 2147483647u},
      {"colourMinusOne", glget::TAG_COLOR, F(-1.0f), glget::TAG_INT, uint32_t(INT32_MIN)},
      {"colourHalf", glget::TAG_COLOR, F(0.5f), glget::TAG_INT, 1073741824u},
      {"colourAbove", glget::TAG_COLOR, F(3.0f), glget::TAG_INT, 2147483647u},
      {"colourNaN", glget::TAG_COLOR, 0x7FC00000u, glget::TAG_INT, uint32_t(INT32_MIN)},
      {"floatTruncates", glget::TAG_FLOAT, F(-2.75f), glget::TAG_INT, uint32_t(-2)},
      {"floatMinusZeroFalse", glget::TAG_FLOAT, 0x80000000u, glget::TAG_BOOL, 0},
      {"floatTrue", glget::TAG_FLOAT, F(0.001f), glget::TAG_BOOL, 1},
      {"intToBool", glget::TAG_INT, 7, glget::TAG_BOOL, 1},
      {"uintToFloat", glget::TAG_UINT, 0xFFFFFFFFu, glget::TAG_FLOAT, F(4294967296.0f)},
      {"intToFloat", glget::TAG_INT, uint32_t(-3), glget::TAG_FLOAT, F(-3.0f)},
      {"intToUshort", glget::TAG_INT, 0x12345, glget::TAG_USHORT, 0x2345},
      {"floatToDouble", glget::TAG_FLOAT, F(0.1f), glget::TAG_DOUBLE, std::bit_cast<uint64_t>(double(0.1f))},
  };
  for (const ConvertRow& r : rows) {
    uint32_t bytes = 4;
    uint64_t out = 0;
    glget::convertValues(r.tag, &r.word, r.requested, &out, &bytes);
    EXPECT_EQ(bytes, glget::elementBytes(r.requested)) << r.name;
    EXPECT_EQ(out, r.expected) << r.name;
  }
  uint8_t b[2] = {0, 9};
  uint32_t bytes = 2, out[2] = {};
  glget::convertValues(glget::TAG_BOOL, b, glget::TAG_INT, out, &bytes);
  EXPECT_EQ(bytes, 8u);
  EXPECT_EQ(out[1], 9u);
}

// ---- Queries against GL 1.0's initial values ----------------------------------------------

struct DefaultRow {
  const char* name;
  uint32_t pname;
  std::vector<float> values;
};

TEST_F(GlState, GetParametersStartAtTheInitialValues) {
  const DefaultRow rows[] = {
      {"CURRENT_COLOR", 0x0B00, {1, 1, 1, 1}},
      {"CURRENT_INDEX", 0x0B01, {1}},
      {"CURRENT_NORMAL", 0x0B02, {0, 0, 1}},
      {"CURRENT_TEXTURE_COORDS", 0x0B03, {0, 0, 0, 1}},
      {"CURRENT_RASTER_COLOR", 0x0B04, {1, 1, 1, 1}},
      {"CURRENT_RASTER_TEXTURE_COORDS", 0x0B06, {0, 0, 0, 1}},
      {"CURRENT_RASTER_POSITION_VALID", 0x0B08, {1}},
      {"POINT_SIZE", 0x0B11, {1}},
      {"POINT_SIZE_RANGE", 0x0B12, {0, 256}},
      {"LINE_WIDTH", 0x0B21, {1}},
      {"LINE_STIPPLE", 0x0B24, {0}},
      {"LINE_STIPPLE_PATTERN", 0x0B25, {65535}},
      {"LINE_STIPPLE_REPEAT", 0x0B26, {1}},
      {"LIST_MODE", 0x0B30, {0}},
      {"LIST_BASE", 0x0B32, {0}},
      {"POLYGON_MODE", 0x0B40, {0x1B02, 0x1B02}},
      {"EDGE_FLAG", 0x0B43, {1}},
      {"CULL_FACE", 0x0B44, {0}},
      {"CULL_FACE_MODE", 0x0B45, {0x405}},
      {"FRONT_FACE", 0x0B46, {0x901}},
      {"LIGHTING", 0x0B50, {0}},
      {"LIGHT_MODEL_LOCAL_VIEWER", 0x0B51, {0}},
      {"LIGHT_MODEL_TWO_SIDE", 0x0B52, {0}},
      {"LIGHT_MODEL_AMBIENT", 0x0B53, {0.2f, 0.2f, 0.2f, 1}},
      {"SHADE_MODEL", 0x0B54, {0x1D01}},
      {"COLOR_MATERIAL_FACE", 0x0B55, {0x408}},
      {"COLOR_MATERIAL_PARAMETER", 0x0B56, {0x1602}},
      {"FOG_DENSITY", 0x0B62, {1}},
      {"FOG_END", 0x0B64, {1}},
      {"FOG_MODE", 0x0B65, {0x800}},
      {"FOG_COLOR", 0x0B66, {0, 0, 0, 0}},
      {"DEPTH_RANGE", 0x0B70, {0, 1}},
      {"DEPTH_TEST", 0x0B71, {0}},
      {"DEPTH_CLEAR_VALUE", 0x0B73, {1}},
      {"DEPTH_FUNC", 0x0B74, {0x201}},
      {"STENCIL_FUNC", 0x0B92, {0x207}},
      {"STENCIL_FAIL", 0x0B94, {0x1E00}},
      {"STENCIL_PASS_DEPTH_PASS", 0x0B96, {0x1E00}},
      {"STENCIL_REF", 0x0B97, {0}},
      {"MATRIX_MODE", 0x0BA0, {0x1700}},
      {"NORMALIZE", 0x0BA1, {0}},
      {"VIEWPORT", 0x0BA2, {0, 0, 300, 200}},
      {"MODELVIEW_STACK_DEPTH", 0x0BA3, {1}},
      {"MODELVIEW_MATRIX", 0x0BA6, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}},
      {"ATTRIB_STACK_DEPTH", 0x0BB0, {0}},
      {"ALPHA_TEST_FUNC", 0x0BC1, {0x207}},
      {"DITHER", 0x0BD0, {1}},
      {"BLEND_DST", 0x0BE0, {0}},
      {"BLEND_SRC", 0x0BE1, {1}},
      {"LOGIC_OP_MODE", 0x0BF0, {0x1503}},
      {"DRAW_BUFFER", 0x0C01, {0x402}},
      {"READ_BUFFER", 0x0C02, {0x402}},
      {"SCISSOR_BOX", 0x0C10, {0, 0, 300, 200}},
      {"SCISSOR_TEST", 0x0C11, {0}},
      {"COLOR_CLEAR_VALUE", 0x0C22, {0, 0, 0, 0}},
      {"COLOR_WRITEMASK", 0x0C23, {1, 1, 1, 1}},
      {"RENDER_MODE", 0x0C40, {0x1C00}},
      {"PERSPECTIVE_CORRECTION_HINT", 0x0C50, {0x1100}},
      {"FOG_HINT", 0x0C54, {0x1100}},
      {"TEXTURE_GEN_S", 0x0C60, {0}},
      {"PIXEL_MAP_I_TO_I_SIZE", 0x0CB0, {1}},
      {"UNPACK_ALIGNMENT", 0x0CF5, {4}},
      {"PACK_ALIGNMENT", 0x0D05, {4}},
      {"MAP_COLOR", 0x0D10, {0}},
      {"RED_SCALE", 0x0D14, {1}},
      {"RED_BIAS", 0x0D15, {0}},
      {"ZOOM_Y", 0x0D17, {1}},
      {"DEPTH_SCALE", 0x0D1E, {1}},
      {"MAX_EVAL_ORDER", 0x0D30, {30}},
      {"MAX_LIGHTS", 0x0D31, {8}},
      {"MAX_ATTRIB_STACK_DEPTH", 0x0D35, {16}},
      {"MAX_NAME_STACK_DEPTH", 0x0D37, {1024}},
      {"MAX_VIEWPORT_DIMS", 0x0D3A, {2048, 2048}},
      {"SUBPIXEL_BITS", 0x0D50, {0}},
      {"NAME_STACK_DEPTH", 0x0D70, {0}},
      {"AUTO_NORMAL", 0x0D80, {0}},
      {"MAP1_VERTEX_3", 0x0D97, {0}},
      {"MAP1_GRID_DOMAIN", 0x0DD0, {0, 1}},
      {"MAP1_GRID_SEGMENTS", 0x0DD1, {1}},
      {"MAP2_GRID_DOMAIN", 0x0DD2, {0, 1, 0, 1}},
      {"MAP2_GRID_SEGMENTS", 0x0DD3, {1, 1}},
      {"TEXTURE_2D", 0x0DE1, {0}},
      {"CLIP_PLANE5", 0x3005, {0}},
      {"LIGHT0", 0x4000, {0}},
  };
  for (const DefaultRow& r : rows) {
    EXPECT_EQ(floats(r.pname), r.values) << r.name;
    EXPECT_EQ(error(), 0u) << r.name;
  }
  // Answers that depend on the visual, against its record.
  const VisualConfig* v = sc->visual;
  EXPECT_EQ(ints(0x0D56), std::vector<int32_t>{int32_t(v->depthBits)});
  EXPECT_EQ(ints(0x0D57), std::vector<int32_t>{int32_t(v->stencilBits)});
  EXPECT_EQ(ints(0x0B93), std::vector<int32_t>{int32_t((1u << v->stencilBits) - 1)});
  EXPECT_EQ(ints(0x0C32), std::vector<int32_t>{int32_t(v->doubleBuffered)});
  EXPECT_EQ(ints(0x0C31), std::vector<int32_t>{v->rgba ? 1 : 0});
}

TEST_F(GlState, QueriesConvertToTheRequestedTypeAndRefuseUnknownNames) {
  setCore(53, {F(1.0f), F(0.0f), F(0.5f), F(-1.0f)});
  EXPECT_EQ(ints(0x0B00), (std::vector<int32_t>{INT32_MAX, 0, 1073741824, INT32_MIN}));
  EXPECT_EQ(get<uint8_t>(kGetBooleanv, 0x0B00), (std::vector<uint8_t>{1, 0, 1, 1}));
  EXPECT_EQ(get<double>(114, 0x0B11), std::vector<double>{1.0});
  // IsEnabled takes any Get name: four bytes as data.
  std::vector<uint8_t> data;
  GLReply r = single(kIsEnabled, {0x0B00}, &data);
  EXPECT_EQ(r.count, 4u);
  EXPECT_EQ(r.length, 1u);
  for (uint32_t bad : {0x0B0Au, 0x0000u, 0x0D71u}) {
    single(kGetIntegerv, {bad});
    EXPECT_EQ(error(), GL_INVALID_ENUM) << std::hex << bad;
  }
  // The first error is kept until it is read.
  single(kGetIntegerv, {0x0B0A});
  single(kGetIntegerv, {0x0D31});
  EXPECT_EQ(error(), GL_INVALID_ENUM);
  EXPECT_EQ(error(), 0u);
}

TEST_F(GlState, StringsCarryTheirTerminatingZero) {
  struct Row {
    uint32_t name;
    const char* text;
  };
  for (Row r : {Row{0x1F02, "961206"}, Row{0x1F03, ""}, Row{0x1F00, "kelvara"}}) {
    std::vector<uint8_t> data;
    GLReply reply = single(129, {r.name}, &data);
    uint32_t n = uint32_t(std::strlen(r.text)) + 1;
    EXPECT_EQ(reply.count, n) << r.text;
    EXPECT_EQ(reply.length, (n + 3) / 4) << r.text;
    EXPECT_EQ(std::memcmp(data.data(), r.text, n), 0) << r.text;
  }
  GLReply bad = single(129, {0x1F04});
  EXPECT_EQ(bad.type, 0);
  EXPECT_EQ(error(), GL_INVALID_ENUM);
}

// ---- Enable and Disable --------------------------------------------------------------------

TEST_F(GlState, EveryCapabilityTurnsOnAndOff) {
  for (const glstate::Capability& c : glstate::kCapabilities) {
    for (uint32_t i = 0; i < c.span; ++i) {
      uint32_t cap = c.cap + i;
      if (cap == 0x0BD0) continue;  // dither starts on
      EXPECT_EQ(enabled(cap), 0u) << std::hex << cap;
      run({{kEnable, {cap}}});
      EXPECT_EQ(enabled(cap), 1u) << std::hex << cap;
      run({{kDisable, {cap}}});
      EXPECT_EQ(enabled(cap), 0u) << std::hex << cap;
      EXPECT_EQ(error(), 0u) << std::hex << cap;
    }
  }
  run({{kEnable, {0x0C64}}});
  EXPECT_EQ(error(), GL_INVALID_ENUM);
}

TEST_F(GlState, EnablesReachTheCoreInItsEncoding) {
  struct Row {
    uint32_t cap;
    uint32_t id;
    uint32_t on, off;
  };
  const Row rows[] = {{0x0B71, 123, 2, 1}, {0x0B50, 81, 4, 0}, {0x0B50, 84, 4, 0}, {0x0DE1, 152, 1, 0},
                      {0x0C61, 39, 1, 0},  {0x0B90, 118, 1, 0}, {0x0BE2, 125, 1, 0}};
  for (const Row& r : rows) {
    run({{kEnable, {r.cap}}});
    EXPECT_EQ(coreAttr(r.id)[0], r.on) << r.id;
    run({{kDisable, {r.cap}}});
    EXPECT_EQ(coreAttr(r.id)[0], r.off) << r.id;
  }
  // Line stipple sends the group's pattern only while enabled.
  run({{kEnable, {0x0B24}}});
  EXPECT_EQ(coreAttr(92)[0], 0xFFFFFFFFu);
  // Both textures: 152 stays on while either is.
  run({{kEnable, {0x0DE0}}, {kEnable, {0x0DE1}}, {kDisable, {0x0DE1}}});
  EXPECT_EQ(coreAttr(152)[0], 1u);
  // Polygon stipple turns only filled faces into stippled ones.
  run({{kEnable, {0x0B42}}});
  EXPECT_EQ(coreAttr(96)[0], 3u);
  EXPECT_EQ(coreAttr(97)[0], 3u);
  EXPECT_EQ(floats(0x0B40), (std::vector<float>{0x1B02, 0x1B02}));
}

TEST_F(GlState, NameRequestsOutsideSelectionAreIgnored) {
  run({{121, {}}, {125, {7}}, {122, {3}}, {124, {}}, {123, {F(1.0f)}}});
  EXPECT_EQ(error(), 0u);
}

// ---- PushAttrib and PopAttrib ------------------------------------------------------------

TEST_F(GlState, SixteenPushesSucceedAndTheSeventeenthOverflows) {
  for (int i = 1; i <= 16; ++i) {
    run({{kPushAttrib, {0xFFFFFFFFu}}});
    ASSERT_EQ(error(), 0u) << i;
    EXPECT_EQ(ints(0x0BB0), std::vector<int32_t>{i});
  }
  run({{kPushAttrib, {0x1}}});
  EXPECT_EQ(error(), GL_STACK_OVERFLOW);
  EXPECT_EQ(ints(0x0BB0), std::vector<int32_t>{16});
  for (int i = 15; i >= 0; --i) {
    run({{kPopAttrib, {}}});
    ASSERT_EQ(error(), 0u) << i;
    EXPECT_EQ(ints(0x0BB0), std::vector<int32_t>{i});
  }
  run({{kPopAttrib, {}}});
  EXPECT_EQ(error(), GL_STACK_UNDERFLOW);
}

// An enable pushed with its group (or the enable group) comes back; pushed with another
// group it keeps the value set after the push.
struct CarryRow {
  const char* name;
  uint32_t cap;
  uint32_t group;
};
TEST_F(GlState, PopRestoresEnablesOnlyOfPushedGroups) {
  const CarryRow rows[] = {
      {"lighting", 0x0B50, 0x40},      {"light0", 0x4000, 0x40},       {"light7", 0x4007, 0x40},
      {"depth", 0x0B71, 0x100},        {"scissor", 0x0C11, 0x80000},   {"autoNormal", 0x0D80, 0x10000},
      {"map1Vertex3", 0x0D97, 0x10000}, {"map2Color", 0x0DB0, 0x10000}, {"normalize", 0x0BA1, 0x1000},
      {"clipPlane2", 0x3002, 0x1000},  {"blend", 0x0BE2, 0x4000},      {"dither", 0x0BD0, 0x4000},
      {"cull", 0x0B44, 0x8},           {"polygonStipple", 0x0B42, 0x8}, {"lineStipple", 0x0B24, 0x4},
      {"fog", 0x0B60, 0x80},           {"pointSmooth", 0x0B10, 0x2},   {"stencil", 0x0B90, 0x400},
      {"texture2D", 0x0DE1, 0x40000},  {"texGenQ", 0x0C63, 0x40000},   {"colorMaterial", 0x0B57, 0x40},
  };
  for (const CarryRow& r : rows) {
    for (uint32_t mask : {r.group, 0x2000u, 0x1u, 0xFFFFFFFFu}) {
      uint32_t before = enabled(r.cap);
      uint32_t toggled = before ? kDisable : kEnable;
      run({{kPushAttrib, {mask}}, {uint16_t(toggled), {r.cap}}, {kPopAttrib, {}}});
      bool restored = (mask & (r.group | 0x2000)) != 0;
      EXPECT_EQ(enabled(r.cap), restored ? before : 1 - before) << r.name << " mask " << std::hex << mask;
      EXPECT_EQ(error(), 0u) << r.name;
      if (!restored) run({{uint16_t(before ? kEnable : kDisable), {r.cap}}});
    }
  }
}

// Every core attribute of a group comes back from a push of that group alone.
TEST_F(GlState, PopRestoresEveryCoreAttributeOfThePushedGroup) {
  for (uint32_t k = 0; k < 20; ++k) {
    const glstate::GroupLayout& g = glstate::kGroups[k];
    for (uint8_t i = 0; i < g.count; ++i) {
      const glstate::GroupField& f = g.fields[i];
      if (f.from != glstate::From::Core) continue;
      std::vector<uint32_t> before = coreAttr(f.id);
      run({{kPushAttrib, {g.bit}}});
      std::vector<uint32_t> changed(before.size());
      for (size_t j = 0; j < changed.size(); ++j) changed[j] = before[j] ^ 0x1u;
      setCore(f.id, changed);
      run({{kPopAttrib, {}}});
      EXPECT_EQ(coreAttr(f.id), before) << "group " << std::hex << g.bit << " id " << std::dec << f.id;
      EXPECT_EQ(error(), 0u);
    }
  }
}

TEST_F(GlState, PoppingThePixelModeGroupRebuildsBuffersWhenTheReadBufferChanged) {
  run({{kPushAttrib, {0x20}}});
  {
    std::lock_guard<std::recursive_mutex> g(stack.display().lock());
    auto* pm = static_cast<PixelModeGroup*>(sc->attribs->groups[5]);
    pm->readBits = 0x1;
    pm->readBuffer = 0x404;
    sc->dirty = 0;
  }
  run({{kPopAttrib, {}}});
  EXPECT_EQ(sc->dirty & 0x9, 0x9u);
  EXPECT_EQ(ints(0x0C02), std::vector<int32_t>{0x402});
  EXPECT_EQ(glValidationView(sc).readBits, 0x4u);
}

TEST_F(GlState, AFailedPushLeavesNothingBehind) {
  run({{kPushAttrib, {0x1}}, {kPopAttrib, {}}});
  size_t live = engine::poolUsage(GL_POOL_TAG).liveBlocks;
  for (unsigned n = 1; n <= 8; ++n) {
    engine::failNthWithTag(GL_POOL_TAG, n);
    run({{kPushAttrib, {0xFFFFF}}});
    engine::clearFaults();
    uint32_t e = error();
    if (e == 0) {
      run({{kPopAttrib, {}}});
      continue;
    }
    EXPECT_EQ(e, GL_OUT_OF_MEMORY) << n;
    EXPECT_EQ(ints(0x0BB0), std::vector<int32_t>{0}) << n;
    EXPECT_EQ(engine::poolUsage(GL_POOL_TAG).liveBlocks, live) << n;
  }
  EXPECT_EQ(engine::poolUsage(GL_POOL_TAG).liveBlocks, live);
}

TEST_F(GlState, DeletingAContextWithPushedSetsFreesThem) {
  uint32_t first = ctx;
  size_t after[2] = {};
  for (int pushes = 0; pushes < 2; ++pushes) {
    ctx = stack.boundContext(w);
    ASSERT_NE(ctx, 0u);
    run({{kEnable, {0x0BD0}}});
    if (pushes) run({{kPushAttrib, {0xFFFFF}}, {kPushAttrib, {0x1}}, {kPushAttrib, {0x40}}});
    EXPECT_EQ(ints(0x0BB0), std::vector<int32_t>{pushes ? 3 : 0});
    GLCommand del = Stack::cmd(GLCMD_DELETE_CONTEXT, ctx);
    EXPECT_EQ(Stack::command(w.dc, del, kCmdBytesWord4), 1);
    after[pushes] = engine::poolUsage(GL_POOL_TAG).liveBlocks;
  }
  ctx = first;
  EXPECT_EQ(after[1], after[0]);
}

// The copy takes the source's groups into the destination's blocks and core.
TEST_F(GlState, ContextCopyCarriesTheNamedGroups) {
  uint32_t source = ctx;
  run({{kEnable, {0x0B71}}, {kEnable, {0x4003}}});
  setCore(91, {F(3.0f)});
  uint32_t dest = Stack::createContext(w.dc);
  ASSERT_NE(dest, 0u);
  GLCommand copy = Stack::cmd(GLCMD_COPY_CONTEXT, source, dest, 0x2000 | 0x4);
  EXPECT_EQ(Stack::command(w.dc, copy, kCmdBytesWord6), 1);
  GLCommand bind = Stack::cmd(GLCMD_SET_CONTEXT, dest);
  ASSERT_EQ(Stack::command(w.dc, bind, kCmdBytesWord5), 1);
  ctx = dest;
  sc = glContextFromHandle(dest);
  EXPECT_EQ(enabled(0x0B71), 1u);
  EXPECT_EQ(enabled(0x4003), 1u);
  EXPECT_EQ(floats(0x0B21), std::vector<float>{3.0f});
  EXPECT_EQ(floats(0x0B11), std::vector<float>{1.0f});
}


// A line wider than GL_LINE_WIDTH_RANGE draws at the range's top, and the width stays as
// given: a short horizontal line covers 256 rows of a 400-row window at any width above.
TEST_F(GlState, LineWidthAboveTheRangeDrawsAtItsTop) {
  EXPECT_EQ(floats(0x0B22), (std::vector<float>{0.0f, 256.0f}));
  w = stack.glWindow(RECTL{100, 100, 400, 500}, 2);  // single-buffered: drawn on the screen
  ctx = stack.boundContext(w, 2);
  ASSERT_NE(ctx, 0u);
  for (float width : {300.0f, 5e8f}) {
    run({{95, {F(width)}},
         {127, {0x4000}},
         {4, {1}},  // Begin(GL_LINES)
         {66, {F(-0.1f), F(0.0f)}},
         {66, {F(0.1f), F(0.0f)}},
         {23, {}}});
    single(108, {});
    EXPECT_EQ(error(), 0u) << width;
    EXPECT_EQ(floats(0x0B21), std::vector<float>{width});
    const std::vector<uint32_t> column = stack.screen(RECTL{250, 100, 251, 500});
    int rows = 0;
    for (uint32_t p : column) rows += (p & 0xFFFFFF) != 0;
    EXPECT_EQ(rows, 256) << width;
  }
}

// ---- Setters against the queries -------------------------------------------------------------

uint32_t lo(double d) { return uint32_t(std::bit_cast<uint64_t>(d)); }
uint32_t hi(double d) { return uint32_t(std::bit_cast<uint64_t>(d) >> 32); }

struct SetRow {
  const char* name;
  Cmd cmd;
  uint32_t pname;
  std::vector<float> values;  // GetFloatv after the call
  uint32_t error;
};

TEST_F(GlState, SettersChangeWhatTheQueriesAnswer) {
  const SetRow rows[] = {
      {"cullFront", {79, {0x404}}, 0x0B45, {0x404}, 0},
      {"cullBoth", {79, {0x408}}, 0x0B45, {0x408}, 0},
      {"cullBad", {79, {0x406}}, 0x0B45, {0x408}, GL_INVALID_ENUM},
      {"frontFaceCW", {84, {0x900}}, 0x0B46, {0x900}, 0},
      {"frontFaceBad", {84, {0x902}}, 0x0B46, {0x900}, GL_INVALID_ENUM},
      {"hint", {85, {0x0C54, 0x1102}}, 0x0C54, {0x1102}, 0},
      {"hintBadMode", {85, {0x0C54, 0x1103}}, 0x0C54, {0x1102}, GL_INVALID_ENUM},
      {"hintBadTarget", {85, {0x0C55, 0x1101}}, 0x0C54, {0x1102}, GL_INVALID_ENUM},
      {"stippleClamped", {94, {0, 0x00FF}}, 0x0B26, {1}, 0},
      {"stipplePattern", {94, {1000, 0x00F0}}, 0x0B25, {0x00F0}, 0},
      {"stippleRepeat", {94, {1000, 0x00F0}}, 0x0B26, {255}, 0},
      {"lineWidth", {95, {F(2.5f)}}, 0x0B21, {2.5f}, 0},
      {"lineWidthMinusZero", {95, {0x80000000u}}, 0x0B21, {2.5f}, GL_INVALID_VALUE},
      {"pointSize", {100, {F(4.0f)}}, 0x0B11, {4.0f}, 0},
      {"pointSizeZero", {100, {F(0.0f)}}, 0x0B11, {4.0f}, GL_INVALID_VALUE},
      {"polygonModeBack", {101, {0x405, 0x1B01}}, 0x0B40, {0x1B02, 0x1B01}, 0},
      {"polygonModeBadMode", {101, {0x404, 0x1234}}, 0x0B40, {0x1B02, 0x1B01}, GL_INVALID_ENUM},
      {"polygonModeBadFace", {101, {0x406, 0x1B00}}, 0x0B40, {0x1B02, 0x1B01}, GL_INVALID_ENUM},
      {"shadeFlat", {104, {0x1D00}}, 0x0B54, {0x1D00}, 0},
      {"shadeBad", {104, {0x1D02}}, 0x0B54, {0x1D00}, GL_INVALID_ENUM},
      {"scissor", {103, {1, 2, 30, 40}}, 0x0C10, {1, 2, 30, 40}, 0},
      {"scissorNegative", {103, {0, 0, uint32_t(-1), 5}}, 0x0C10, {1, 2, 30, 40}, GL_INVALID_VALUE},
      {"viewportRaised", {191, {uint32_t(-5), uint32_t(-7), 4000, 300}}, 0x0BA2, {0, 0, 2048, 300}, 0},
      {"viewportEmpty", {191, {0, 0, 0, 10}}, 0x0BA2, {0, 0, 2048, 300}, GL_INVALID_VALUE},
      {"fogMode", {82, {0x0B65, 0x2601}}, 0x0B65, {0x2601}, 0},
      {"fogModeBad", {82, {0x0B65, 0x2602}}, 0x0B65, {0x2601}, GL_INVALID_ENUM},
      {"fogIndex", {80, {0x0B61, F(3.0f)}}, 0x0B61, {3.0f}, 0},
      {"fogColourScalar", {80, {0x0B66, F(1.0f)}}, 0x0B66, {0, 0, 0, 0}, GL_INVALID_ENUM},
      {"fogColourInts", {83, {0x0B66, 0x7FFFFFFF, 0, 0, 0}}, 0x0B66, {1.0f, 2.3283064e-10f, 2.3283064e-10f, 2.3283064e-10f}, 0},
      {"fogColour", {81, {0x0B66, F(0.25f), F(0.5f), F(0.75f), F(1.0f)}}, 0x0B66, {0.25f, 0.5f, 0.75f, 1.0f}, 0},
      {"alphaFunc", {159, {0x203, F(2.0f)}}, 0x0BC2, {1.0f}, 0},
      {"alphaFuncName", {159, {0x203, F(0.5f)}}, 0x0BC1, {0x203}, 0},
      {"alphaFuncBad", {159, {0x208, F(0.5f)}}, 0x0BC1, {0x203}, GL_INVALID_ENUM},
      {"blendSrc", {160, {0x302, 0x303}}, 0x0BE1, {0x302}, 0},
      {"blendDst", {160, {0x302, 0x303}}, 0x0BE0, {0x303}, 0},
      {"blendSrcColourRefused", {160, {0x300, 0}}, 0x0BE1, {0x302}, GL_INVALID_ENUM},
      {"blendSaturateDestRefused", {160, {1, 0x308}}, 0x0BE0, {0x303}, GL_INVALID_ENUM},
      {"logicOp", {161, {0x1506}}, 0x0BF0, {0x1506}, 0},
      {"logicOpBad", {161, {0x1510}}, 0x0BF0, {0x1506}, GL_INVALID_ENUM},
      {"depthFunc", {164, {0x203}}, 0x0B74, {0x203}, 0},
      {"stencilOpPassDepthFail", {163, {0x1E00, 0x1E02, 0x1E01}}, 0x0B95, {0x1E02}, 0},
      {"stencilOpPassDepthPass", {163, {0x1E00, 0x1E02, 0x1E01}}, 0x0B96, {0x1E01}, 0},
      {"stencilOpBad", {163, {0x1E00, 0x1E04, 0x1E01}}, 0x0B96, {0x1E01}, GL_INVALID_ENUM},
      {"stencilFunc", {162, {0x202, 3, 0xFFFFFFFF}}, 0x0B92, {0x202}, 0},
      {"depthRangeClamped", {174, {lo(-1.0), hi(-1.0), lo(2.0), hi(2.0)}}, 0x0B70, {0, 1}, 0},
      {"pixelZoom", {165, {F(2.0f), F(-1.0f)}}, 0x0D17, {-1.0f}, 0},
      {"mapColourNonZero", {166, {0x0D10, F(0.5f)}}, 0x0D10, {1}, 0},
      {"mapStencilInt", {167, {0x0D11, 2}}, 0x0D11, {1}, 0},
      {"indexShiftRounds", {166, {0x0D12, F(-2.5f)}}, 0x0D12, {-3}, 0},
      {"greenBias", {166, {0x0D19, F(0.25f)}}, 0x0D19, {0.25f}, 0},
      {"pixelTransferZoomRefused", {166, {0x0D16, F(2.0f)}}, 0x0D16, {2.0f}, GL_INVALID_ENUM},
      {"clearColourClamped", {130, {F(2.0f), F(-1.0f), F(0.5f), F(1.0f)}}, 0x0C22, {1, 0, 0.5f, 1}, 0},
      {"clearAccumClamped", {128, {F(2.0f), F(-2.0f), F(0.5f), F(-0.5f)}}, 0x0B80, {1, -1, 0.5f, -0.5f}, 0},
      {"clearDepthClamped", {132, {lo(2.0), hi(2.0)}}, 0x0B73, {1}, 0},
      {"clearIndex", {129, {F(5.0f)}}, 0x0C20, {5}, 0},
      {"clearStencil", {131, {3}}, 0x0B91, {3}, 0},
      {"colourMask", {134, {0x00010001}}, 0x0C23, {1, 0, 1, 0}, 0},
      {"colourMaskBytes", {134, {0x01FF0000}}, 0x0C23, {0, 0, 1, 1}, 0},
      {"depthMaskOff", {135, {0}}, 0x0B72, {0}, 0},
      {"drawFront", {126, {0x404}}, 0x0C01, {0x404}, 0},
      {"drawAux0Refused", {126, {0x409}}, 0x0C01, {0x404}, GL_INVALID_OPERATION},
      {"drawBad", {126, {0x1234}}, 0x0C01, {0x404}, GL_INVALID_OPERATION},
      {"readFront", {171, {0x400}}, 0x0C02, {0x400}, 0},
      {"readNoneRefused", {171, {0}}, 0x0C02, {0x400}, GL_INVALID_OPERATION},
      {"readFrontAndBackRefused", {171, {0x408}}, 0x0C02, {0x400}, GL_INVALID_OPERATION},
  };
  for (const SetRow& r : rows) {
    run({r.cmd});
    EXPECT_EQ(error(), r.error) << r.name;
    std::vector<float> got = floats(r.pname);
    ASSERT_EQ(got.size(), r.values.size()) << r.name;
    for (size_t i = 0; i < got.size(); ++i) EXPECT_FLOAT_EQ(got[i], r.values[i]) << r.name << " " << i;
  }
  // Masks in the visual's bits.
  const VisualConfig* v = sc->visual;
  run({{133, {0xFFFFFFFF}}, {162, {0x207, 0xFFFF, 0xFFFFFFFF}}});
  EXPECT_EQ(coreAttr(135)[0], (1u << v->stencilBits) - 1);
  EXPECT_EQ(ints(0x0B97), std::vector<int32_t>{int32_t((1u << v->stencilBits) - 1)});
  run({{135, {1}}});
  EXPECT_EQ(coreAttr(134)[0], (1u << v->depthBits) - 1);
  run({{134, {0x00010001}}});
  EXPECT_EQ(coreAttr(132)[0], v->record->redMask | v->record->blueMask);
  EXPECT_EQ(coreAttr(133)[0], 0u);
}

TEST_F(GlState, ShortVectorCommandsAreRefusedAndChangeNothing) {
  run({{81, {0x0B66, F(0.5f), F(0.5f), F(0.5f), F(0.5f)}}});
  h.reset();
  h.render(81, {0x0B66, F(1.0f), F(1.0f)});  // two of the four values
  h.render(95, {F(3.0f)});  // the next command still runs
  Stack::send(w.dc, GLCMD_RENDER_QUEUED, ctx, h);
  EXPECT_EQ(floats(0x0B66), (std::vector<float>{0.5f, 0.5f, 0.5f, 0.5f}));
  EXPECT_EQ(floats(0x0B21), std::vector<float>{3.0f});
}

TEST_F(GlState, LineStippleReachesTheCoreOnlyWhileEnabled) {
  run({{94, {2, 0x00FF}}});
  EXPECT_EQ(coreAttr(92)[0], 0xFFFFFFFFu);
  EXPECT_EQ(ints(0x0B25), std::vector<int32_t>{0x00FF});
  run({{kEnable, {0x0B24}}});
  EXPECT_EQ(coreAttr(92)[0], 0x00FF00FFu);
  EXPECT_EQ(coreAttr(93)[0], 2u);
  run({{kPushAttrib, {0x4}}, {94, {7, 0x1234}}, {kPopAttrib, {}}});
  EXPECT_EQ(coreAttr(92)[0], 0x00FF00FFu);
  EXPECT_EQ(coreAttr(93)[0], 2u);
}

// Clip planes are kept in eye space from the modelview in force at glClipPlane.
TEST_F(GlState, ClipPlanesAreTakenToEyeSpaceAndComeBackFromAPop) {
  auto setModelview = [&](const std::array<float, 16>& m) {
    std::lock_guard<std::recursive_mutex> g(stack.display().lock());
    std::memcpy(sc->serverOnly->matrices->stacks[0], m.data(), 64);
  };
  auto plane = [&](uint32_t i) {
    std::vector<uint8_t> data;
    single(113, {0x3000 + i}, &data);
    std::vector<double> d(4);
    std::memcpy(d.data(), data.data(), 32);
    return d;
  };
  auto clip = [&](uint32_t i, double a, double b, double c, double d) {
    run({{77, {lo(a), hi(a), lo(b), hi(b), lo(c), hi(c), lo(d), hi(d), 0x3000 + i}}});
  };
  // A translation by (0, 0, 5) and a scale by 2 in x, row-major.
  setModelview({2, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 5, 0, 0, 0, 1});
  clip(0, 1, 0, 0, 0);
  clip(1, 0, 0, 1, 0);
  // p' = p Minv: x scales by 1/2, z moves by -5.
  EXPECT_EQ(plane(0), (std::vector<double>{0.5, 0, 0, 0}));
  EXPECT_EQ(plane(1), (std::vector<double>{0, 0, 1, -5}));
  run({{kPushAttrib, {0x1000}}});
  setModelview({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1});
  clip(1, 0, 1, 0, 0);
  EXPECT_EQ(plane(1), (std::vector<double>{0, 1, 0, 0}));
  run({{kPopAttrib, {}}});
  EXPECT_EQ(plane(1), (std::vector<double>{0, 0, 1, -5}));
  // A singular modelview keeps the plane as given, without an error.
  setModelview({0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1});
  clip(2, 1, 2, 3, 4);
  EXPECT_EQ(plane(2), (std::vector<double>{1, 2, 3, 4}));
  EXPECT_EQ(error(), 0u);
  clip(6, 1, 0, 0, 0);
  EXPECT_EQ(error(), GL_INVALID_ENUM);
}


// ---- Matrices ---------------------------------------------------------------------------------

std::vector<uint32_t> d6(double a, double b, double c, double d, double e, double f) {
  std::vector<uint32_t> w;
  for (double v : {a, b, c, d, e, f}) {
    w.push_back(lo(v));
    w.push_back(hi(v));
  }
  return w;
}

struct MatrixRow {
  const char* name;
  std::vector<Cmd> cmds;
  std::array<float, 16> columnMajor;  // GetFloatv(GL_MODELVIEW_MATRIX) afterwards
};

TEST_F(GlState, MatrixRequestsBuildTheTopFromTheRight) {
  const float c30 = std::cos(30.0f * 0.017453292f);
  const MatrixRow rows[] = {
      {"translate", {{190, {F(1), F(2), F(3)}}}, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1, 2, 3, 1}},
      {"scaleThenTranslate", {{188, {F(2), F(3), F(4)}}, {190, {F(1), F(1), F(1)}}},
       {2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 4, 0, 2, 3, 4, 1}},
      {"translateDoubles", {{189, {lo(-1.0), hi(-1.0), lo(0.5), hi(0.5), lo(0.0), hi(0.0)}}},
       {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, -1, 0.5f, 0, 1}},
      {"rotateZ90", {{186, {F(90), F(0), F(0), F(2)}}}, {0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}},
      {"rotateZeroAxis", {{186, {F(30), F(0), F(0), F(0)}}}, {c30, 0, 0, 0, 0, c30, 0, 0, 0, 0, c30, 0, 0, 0, 0, 1}},
      {"ortho", {{182, d6(0, 2, 0, 2, -1, 1)}}, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, -1, 0, -1, -1, 0, 1}},
      {"frustum", {{175, d6(-1, 1, -1, 1, 1, 3)}}, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, -2, -1, 0, 0, -3, 0}},
      {"loadMatrix",
       {{177, {F(1), F(2), F(3), F(4), F(5), F(6), F(7), F(8), F(9), F(10), F(11), F(12), F(13), F(14), F(15),
               F(16)}}},
       {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}},
      {"pushTranslatePop", {{184, {}}, {190, {F(5), F(5), F(5)}}, {183, {}}},
       {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}},
  };
  for (const MatrixRow& r : rows) {
    run({{176, {}}});
    run(r.cmds);
    EXPECT_EQ(error(), 0u) << r.name;
    std::vector<float> m = floats(0x0BA6);
    ASSERT_EQ(m.size(), 16u) << r.name;
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(m[i], r.columnMajor[i], 1e-6f) << r.name << " " << i;
  }
  // The core's modelview top follows (row-major, translation in words 3, 7, 11).
  run({{176, {}}, {190, {F(1), F(2), F(3)}}});
  std::vector<uint32_t> core = coreAttr(30);
  const float* top = reinterpret_cast<const float*>(core.data()) + 16 * (core[32] & 1);
  EXPECT_EQ(top[3], 1.0f);
  EXPECT_EQ(top[7], 2.0f);
  EXPECT_EQ(top[11], 3.0f);
}

TEST_F(GlState, MatrixStacksAndModesRefuseWhatGlRefuses) {
  run({{179, {0x1703}}});
  EXPECT_EQ(error(), GL_INVALID_ENUM);
  EXPECT_EQ(ints(0x0BA0), std::vector<int32_t>{0x1700});
  run({{175, d6(1, 1, -1, 1, 1, 3)}});
  EXPECT_EQ(error(), GL_INVALID_VALUE);
  run({{182, d6(0, 1, 0, 1, 2, 2)}});
  EXPECT_EQ(error(), GL_INVALID_VALUE);
  run({{176, {}}, {175, d6(-1, 1, -1, 1, -1, 3)}});  // a negative near plane is taken
  EXPECT_EQ(error(), 0u);
  for (uint32_t mode : {0x1700u, 0x1701u, 0x1702u}) {
    uint32_t depthName = 0x0BA3 + (mode - 0x1700);
    run({{179, {mode}}});
    for (int i = 1; i < 32; ++i) run({{184, {}}});
    EXPECT_EQ(error(), 0u) << mode;
    EXPECT_EQ(ints(depthName), std::vector<int32_t>{32}) << mode;
    run({{184, {}}});
    EXPECT_EQ(error(), GL_STACK_OVERFLOW) << mode;
    for (int i = 1; i < 32; ++i) run({{183, {}}});
    EXPECT_EQ(ints(depthName), std::vector<int32_t>{1}) << mode;
    run({{183, {}}});
    EXPECT_EQ(error(), GL_STACK_UNDERFLOW) << mode;
  }
  // The transform group carries the mode through a push and pop.
  run({{179, {0x1701}}, {kPushAttrib, {0x1000}}, {179, {0x1702}}, {kPopAttrib, {}}});
  EXPECT_EQ(ints(0x0BA0), std::vector<int32_t>{0x1701});
  run({{190, {F(7), F(0), F(0)}}});
  EXPECT_EQ(floats(0x0BA7)[12], 7.0f);
  EXPECT_EQ(floats(0x0BA6)[12], 0.0f);
}


// ---- Current attributes -------------------------------------------------------------------------

struct CurrentCase {
  const char* name;
  Cmd cmd;
  uint32_t pname;
  std::vector<float> values;
};

TEST_F(GlState, CurrentAttributesConvertByWireType) {
  const float F8 = std::bit_cast<float>(0x3B808081u), F16 = std::bit_cast<float>(0x37800080u);
  const CurrentCase rows[] = {
      {"color3ub", {11, {0x008000FF}}, 0x0B00, {1.0f, 0.0f, 128 * F8, 1.0f}},
      {"color3b", {6, {0x00007F80}}, 0x0B00, {-1.0f, 1.0f, F8, 1.0f}},
      {"color4uiMax", {20, {0xFFFFFFFF, 0, 0, 0}}, 0x0B00, {1.0f, 0, 0, 0}},
      {"color4iExtremes", {17, {0x7FFFFFFF, 0x80000000, 0, 0}}, 0x0B00,
       {1.0f, -1.0f, std::bit_cast<float>(0x2F800000u), std::bit_cast<float>(0x2F800000u)}},
      {"color4f", {16, {F(0.25f), F(2.0f), F(-1.0f), F(0.5f)}}, 0x0B00, {0.25f, 2.0f, -1.0f, 0.5f}},
      {"color3d", {7, {lo(0.5), hi(0.5), lo(0.25), hi(0.25), lo(1.0), hi(1.0)}}, 0x0B00, {0.5f, 0.25f, 1.0f, 1.0f}},
      {"normal3s", {32, {0, 32767}}, 0x0B02, {F16, F16, 1.0f}},
      {"normal3f", {30, {F(0), F(1), F(0)}}, 0x0B02, {0, 1, 0}},
      {"texCoord2i", {55, {3, uint32_t(-2)}}, 0x0B03, {3, -2, 0, 1}},
      {"texCoord1s", {52, {5}}, 0x0B03, {5, 0, 0, 1}},
      {"texCoord4d", {61, {lo(1.0), hi(1.0), lo(2.0), hi(2.0), lo(3.0), hi(3.0), lo(4.0), hi(4.0)}}, 0x0B03,
       {1, 2, 3, 4}},
      {"indexs", {27, {0xFFFF}}, 0x0B01, {-1}},
      {"indexf", {25, {F(7.5f)}}, 0x0B01, {7.5f}},
      {"edgeFlagZero", {22, {0}}, 0x0B43, {0}},
      {"edgeFlagTwoIsTrue", {22, {2}}, 0x0B43, {1}},
  };
  for (const CurrentCase& r : rows) {
    run({r.cmd});
    EXPECT_EQ(error(), 0u) << r.name;
    EXPECT_EQ(floats(r.pname), r.values) << r.name;
  }
  EXPECT_EQ(coreAttr(58)[0], 2u);  // the byte as it came
  // The current group carries colour and raster texture coordinates through a push.
  run({{kPushAttrib, {0x1}}, {16, {F(1), F(0), F(0), F(1)}}, {kPopAttrib, {}}});
  EXPECT_EQ(floats(0x0B00), (std::vector<float>{0.5f, 0.25f, 1.0f, 1.0f}));
}


// ---- Lighting -------------------------------------------------------------------------------------

struct LightCase {
  const char* name;
  Cmd cmd;
  uint8_t query;                 // 118 GetLightfv, 123 GetMaterialfv, 116 GetFloatv
  std::vector<uint32_t> args;
  std::vector<float> values;
  uint32_t error;
};

TEST_F(GlState, LightingRequestsAgainstTheirQueries) {
  const float F32 = std::bit_cast<float>(0x2F800000u);
  const LightCase rows[] = {
      {"ambient", {87, {0x4001, 0x1200, F(0.1f), F(0.2f), F(0.3f), F(0.4f)}}, 118, {0x4001, 0x1200},
       {0.1f, 0.2f, 0.3f, 0.4f}, 0},
      {"specularInts", {89, {0x4002, 0x1202, 0x7FFFFFFF, 0, 0, 0x7FFFFFFF}}, 118, {0x4002, 0x1202},
       {1.0f, F32, F32, 1.0f}, 0},
      {"spotExponent", {86, {0x4000, 0x1205, F(128.0f)}}, 118, {0x4000, 0x1205}, {128.0f}, 0},
      {"spotExponentAbove", {86, {0x4000, 0x1205, F(128.5f)}}, 118, {0x4000, 0x1205}, {128.0f}, GL_INVALID_VALUE},
      {"spotExponentMinusZero", {86, {0x4000, 0x1205, 0x80000000u}}, 118, {0x4000, 0x1205}, {0.0f}, 0},
      {"cutoff180", {86, {0x4000, 0x1206, F(180.0f)}}, 118, {0x4000, 0x1206}, {180.0f}, 0},
      {"cutoff91", {86, {0x4000, 0x1206, F(91.0f)}}, 118, {0x4000, 0x1206}, {180.0f}, GL_INVALID_VALUE},
      {"cutoff45Int", {88, {0x4000, 0x1206, 45}}, 118, {0x4000, 0x1206}, {45.0f}, 0},
      {"attenuationNegative", {86, {0x4000, 0x1208, F(-1.0f)}}, 118, {0x4000, 0x1208}, {0.0f}, GL_INVALID_VALUE},
      {"positionScalar", {86, {0x4000, 0x1203, F(1.0f)}}, 118, {0x4000, 0x1205}, {0.0f}, GL_INVALID_ENUM},
      {"light8", {86, {0x4008, 0x1205, F(1.0f)}}, 118, {0x4000, 0x1205}, {0.0f}, GL_INVALID_ENUM},
      {"materialAmbientAndDiffuse", {97, {0x408, 0x1602, F(0.5f), F(0.5f), F(0.5f), F(1.0f)}}, 123, {0x405, 0x1201},
       {0.5f, 0.5f, 0.5f, 1.0f}, 0},
      {"materialShininessScalar", {96, {0x404, 0x1601, F(64.0f)}}, 123, {0x404, 0x1601}, {64.0f}, 0},
      {"materialShininessAbove", {96, {0x404, 0x1601, F(200.0f)}}, 123, {0x404, 0x1601}, {64.0f}, GL_INVALID_VALUE},
      {"materialScalarColour", {96, {0x404, 0x1200, F(1.0f)}}, 123, {0x404, 0x1601}, {64.0f}, GL_INVALID_ENUM},
      {"materialIndexes", {97, {0x404, 0x1603, F(1), F(2), F(3)}}, 123, {0x404, 0x1603}, {1, 2, 3}, 0},
      {"materialEmissionInts", {99, {0x405, 0x1600, 0x7FFFFFFF, 0, 0, 0x7FFFFFFF}}, 123, {0x405, 0x1600},
       {1.0f, F32, F32, 1.0f}, 0},
      {"lightModelAmbient", {91, {0x0B53, F(0.5f), F(0.5f), F(0.5f), F(1.0f)}}, 116, {0x0B53}, {0.5f, 0.5f, 0.5f, 1}, 0},
      {"lightModelAmbientScalar", {90, {0x0B53, F(0.5f)}}, 116, {0x0B53}, {0.5f, 0.5f, 0.5f, 1}, GL_INVALID_ENUM},
      {"localViewer", {92, {0x0B51, 3}}, 116, {0x0B51}, {1}, 0},
      {"twoSide", {90, {0x0B52, 0x80000000u}}, 116, {0x0B52}, {0}, 0},
      {"colorMaterial", {78, {0x408, 0x1201}}, 116, {0x0B55}, {0x408}, 0},
      {"colorMaterialParam", {78, {0x408, 0x1201}}, 116, {0x0B56}, {0x1201}, 0},
      {"colorMaterialBack", {78, {0x405, 0x1600}}, 116, {0x0B55}, {0x405}, 0},
      {"colorMaterialBadFace", {78, {0x406, 0x1600}}, 116, {0x0B56}, {0x1600}, GL_INVALID_ENUM},
  };
  for (const LightCase& r : rows) {
    run({r.cmd});
    EXPECT_EQ(error(), r.error) << r.name;
    std::vector<uint8_t> data;
    GLReply reply = single(r.query, r.args, &data);
    std::vector<float> got(reply.count);
    if (reply.length == 0) std::memcpy(got.data(), reply.value, 4);
    else std::memcpy(got.data(), data.data(), got.size() * 4);
    EXPECT_EQ(got, r.values) << r.name;
  }
  single(123, {0x404, 0x1602});
  EXPECT_EQ(error(), GL_INVALID_ENUM);
}

// Positions and directions are kept in eye space from the modelview at glLight.
TEST_F(GlState, LightPositionsFollowTheModelviewAndComeBackFromAPop) {
  auto position = [&](uint32_t light) {
    std::vector<uint8_t> data;
    single(118, {light, 0x1203}, &data);
    std::vector<float> v(4);
    std::memcpy(v.data(), data.data(), 16);
    return v;
  };
  run({{190, {F(0), F(0), F(-5)}}, {87, {0x4003, 0x1203, F(1), F(2), F(0), F(1)}}});
  EXPECT_EQ(position(0x4003), (std::vector<float>{1, 2, -5, 1}));
  run({{kPushAttrib, {0x40}}, {176, {}}, {87, {0x4003, 0x1203, F(0), F(0), F(1), F(0)}}});
  EXPECT_EQ(position(0x4003), (std::vector<float>{0, 0, 1, 0}));
  run({{kPopAttrib, {}}});
  EXPECT_EQ(position(0x4003), (std::vector<float>{1, 2, -5, 1}));
  EXPECT_EQ(error(), 0u);
}


// ---- Texture state --------------------------------------------------------------------------------

TEST_F(GlState, TextureRequestsAgainstTheirQueries) {
  const float F32 = std::bit_cast<float>(0x2F800000u);
  const LightCase rows[] = {
      {"minFilter", {107, {0x0DE1, 0x2801, 0x2702}}, 137, {0x0DE1, 0x2801}, {0x2702}, 0},
      {"magFilterMipmapRefused", {107, {0x0DE1, 0x2800, 0x2702}}, 137, {0x0DE1, 0x2800}, {0x2601}, GL_INVALID_ENUM},
      {"magFilterFloat", {105, {0x0DE0, 0x2800, F(float(0x2600))}}, 137, {0x0DE0, 0x2800}, {0x2600}, 0},
      {"wrapT1DIgnored", {107, {0x0DE0, 0x2803, 0x2900}}, 137, {0x0DE0, 0x2803}, {0x2901}, 0},
      {"wrapS2D", {107, {0x0DE1, 0x2802, 0x2900}}, 137, {0x0DE1, 0x2802}, {0x2900}, 0},
      {"wrapBad", {107, {0x0DE1, 0x2802, 0x2903}}, 137, {0x0DE1, 0x2802}, {0x2900}, GL_INVALID_ENUM},
      {"borderInts", {108, {0x0DE1, 0x1004, 0x7FFFFFFF, 0, 0, 0x7FFFFFFF}}, 136, {0x0DE1, 0x1004},
       {1.0f, F32, F32, 1.0f}, 0},
      {"borderScalarRefused", {105, {0x0DE1, 0x1004, F(1)}}, 137, {0x0DE1, 0x2802}, {0x2900}, GL_INVALID_ENUM},
      {"targetBad", {107, {0x0DE2, 0x2802, 0x2900}}, 137, {0x0DE1, 0x2802}, {0x2900}, GL_INVALID_ENUM},
      {"envMode", {113, {0x2300, 0x2200, 0x2101}}, 131, {0x2300, 0x2200}, {0x2101}, 0},
      {"envModeBad", {113, {0x2300, 0x2200, 0x2102}}, 131, {0x2300, 0x2200}, {0x2101}, GL_INVALID_ENUM},
      {"envColour", {112, {0x2300, 0x2201, F(0.5f), F(0.25f), F(0), F(1)}}, 130, {0x2300, 0x2201},
       {0.5f, 0.25f, 0, 1}, 0},
      {"genModeSphere", {119, {0x2001, 0x2500, 0x2402}}, 134, {0x2001, 0x2500}, {0x2402}, 0},
      {"genModeObject", {117, {0x2000, 0x2500, F(float(0x2401))}}, 134, {0x2000, 0x2500}, {0x2401}, 0},
      {"genSphereOnRRefused", {119, {0x2002, 0x2500, 0x2402}}, 134, {0x2002, 0x2500}, {0x2400}, GL_INVALID_ENUM},
      {"objectPlane", {118, {0x2002, 0x2501, F(1), F(2), F(3), F(4)}}, 133, {0x2002, 0x2501}, {1, 2, 3, 4}, 0},
      {"planeScalarRefused", {117, {0x2002, 0x2502, F(1)}}, 133, {0x2002, 0x2501}, {1, 2, 3, 4}, GL_INVALID_ENUM},
      {"coordBad", {119, {0x2004, 0x2500, 0x2400}}, 134, {0x2002, 0x2500}, {0x2400}, GL_INVALID_ENUM},
  };
  for (const LightCase& r : rows) {
    run({r.cmd});
    EXPECT_EQ(error(), r.error) << r.name;
    std::vector<uint8_t> data;
    GLReply reply = single(r.query, r.args, &data);
    std::vector<float> got(reply.count);
    if (reply.length == 0) {
      if (r.query == 131 || r.query == 134 || r.query == 137) {
        int32_t iv;
        std::memcpy(&iv, reply.value, 4);
        got[0] = float(iv);
      } else {
        std::memcpy(got.data(), reply.value, 4);
      }
    } else {
      std::memcpy(got.data(), data.data(), got.size() * 4);
    }
    EXPECT_EQ(got, r.values) << r.name;
  }
  // The object-linear mode of S reaches the core with its object plane.
  std::vector<uint32_t> s = coreAttr(42);
  EXPECT_EQ(s[0], 0u);
  EXPECT_EQ(s[1], F(1.0f));
}

TEST_F(GlState, EyePlanesAreTakenToEyeSpaceWithAFallbackForASingularModelview) {
  auto eyePlane = [&](uint32_t coord) {
    std::vector<uint8_t> data;
    single(133, {coord, 0x2502}, &data);
    std::vector<float> v(4);
    std::memcpy(v.data(), data.data(), 16);
    return v;
  };
  run({{190, {F(0), F(0), F(5)}}, {118, {0x2000, 0x2502, F(0), F(0), F(1), F(0)}}});
  EXPECT_EQ(eyePlane(0x2000), (std::vector<float>{0, 0, 1, -5}));
  std::vector<uint32_t> core = coreAttr(42);
  EXPECT_EQ(core[0], 1u);  // eye linear
  EXPECT_EQ(core[4], F(-5.0f));
  run({{kPushAttrib, {0x40000}}, {176, {}}, {119, {0x2000, 0x2500, 0x2401}}, {118, {0x2000, 0x2502, F(1), F(1), F(1), F(1)}}});
  EXPECT_EQ(eyePlane(0x2000), (std::vector<float>{1, 1, 1, 1}));
  run({{kPopAttrib, {}}});
  EXPECT_EQ(eyePlane(0x2000), (std::vector<float>{0, 0, 1, -5}));
  EXPECT_EQ(coreAttr(42)[0], 1u);
  // Singular: S and T take their unit planes, R and Q zero.
  run({{188, {F(0), F(1), F(1)}}});
  for (uint32_t c = 0; c < 4; ++c) run({{118, {0x2000 + c, 0x2502, F(3), F(3), F(3), F(3)}}});
  EXPECT_EQ(error(), 0u);
  EXPECT_EQ(eyePlane(0x2000), (std::vector<float>{1, 0, 0, 0}));
  EXPECT_EQ(eyePlane(0x2001), (std::vector<float>{0, 1, 0, 0}));
  EXPECT_EQ(eyePlane(0x2002), (std::vector<float>{0, 0, 0, 0}));
  EXPECT_EQ(eyePlane(0x2003), (std::vector<float>{0, 0, 0, 0}));
}


// ---- Polygon stipple and evaluator records ------------------------------------------------------

TEST_F(GlState, PolygonStippleRoundTripsAndAShortCommandChangesNothing) {
  std::vector<uint32_t> body(6 + 32, 0);
  body[5] = 1;  // alignment
  for (uint32_t r = 0; r < 32; ++r) body[6 + r] = 0x01020304u * (r + 1);
  run({{102, body}});
  EXPECT_EQ(error(), 0u);
  std::vector<uint8_t> data;
  GLReply reply = single(128, {0}, &data);
  EXPECT_EQ(reply.length, 32u);
  ASSERT_EQ(data.size(), 128u);
  EXPECT_EQ(std::memcmp(data.data(), body.data() + 6, 128), 0);
  // Pushed with its group, the stipple comes back.
  std::vector<uint32_t> other(6 + 32, 0xFFFFFFFFu);
  run({{kPushAttrib, {0x10}}, {102, other}, {kPopAttrib, {}}});
  single(128, {0}, &data);
  EXPECT_EQ(std::memcmp(data.data(), body.data() + 6, 128), 0);
  // A command a word short of its image is refused.
  h.reset();
  h.render(102, std::vector<uint32_t>(6 + 31, 0), 4 + (6 + 31) * 4);
  Stack::send(w.dc, GLCMD_RENDER_QUEUED, ctx, h);
  single(128, {0}, &data);
  EXPECT_EQ(std::memcmp(data.data(), body.data() + 6, 128), 0);
}

// Map records belong to no group: a pop keeps the live ones and the grids come back.
TEST_F(GlState, EvaluatorRecordsStayOutOfPushPopAndCopy) {
  auto* eval = static_cast<EvalGroup*>(sc->attribs->groups[16]);
  float* points = eval->map1[8].points;
  run({{kPushAttrib, {0x10000}}});
  {
    std::lock_guard<std::recursive_mutex> g(stack.display().lock());
    auto* live = static_cast<EvalGroup*>(sc->attribs->groups[16]);
    live->map1[8].order[0] = 3;  // as a later Map1 would leave it
    live->grid1[2] = 9;
  }
  run({{kPopAttrib, {}}});
  eval = static_cast<EvalGroup*>(sc->attribs->groups[16]);
  EXPECT_EQ(eval->map1[8].order[0], 3u);
  EXPECT_EQ(eval->map1[8].points, points);
  EXPECT_EQ(floats(0x0DD1), std::vector<float>{1});
  uint32_t dest = Stack::createContext(w.dc);
  ASSERT_NE(dest, 0u);
  float* destPoints = static_cast<EvalGroup*>(glContextFromHandle(dest)->attribs->groups[16])->map1[8].points;
  GLCommand copy = Stack::cmd(GLCMD_COPY_CONTEXT, ctx, dest, 0x10000);
  EXPECT_EQ(Stack::command(w.dc, copy, kCmdBytesWord6), 1);
  auto* destEval = static_cast<EvalGroup*>(glContextFromHandle(dest)->attribs->groups[16]);
  EXPECT_EQ(destEval->map1[8].points, destPoints);
  EXPECT_EQ(destEval->map1[8].order[0], 1u);
  GLCommand del = Stack::cmd(GLCMD_DELETE_CONTEXT, dest);
  EXPECT_EQ(Stack::command(w.dc, del, kCmdBytesWord4), 1);
}


// ---- Pixel maps -----------------------------------------------------------------------------------

TEST_F(GlState, PixelMapsStoreConvertAndAnswerInEachType) {
  run({{168, {0x0C76, 4, F(0.0f), F(0.5f), F(1.0f), F(2.0f)}}});  // R_TO_R, floats
  EXPECT_EQ(error(), 0u);
  EXPECT_EQ(ints(0x0CB6), std::vector<int32_t>{4});
  EXPECT_EQ(get<float>(125, 0x0C76), (std::vector<float>{0.0f, 0.5f, 1.0f, 2.0f}));
  // Unsigned answers scale float maps to the full range, clamped.
  EXPECT_EQ(get<uint32_t>(126, 0x0C76), (std::vector<uint32_t>{0, 0x80000000u, 0xFFFFFFFFu, 0xFFFFFFFFu}));
  std::vector<uint8_t> data;
  GLReply r = single(127, {0x0C76}, &data);
  EXPECT_EQ(r.count, 4u);
  EXPECT_EQ(r.length, 2u);
  std::vector<uint16_t> us(4);
  std::memcpy(us.data(), data.data(), 8);
  EXPECT_EQ(us, (std::vector<uint16_t>{0, 32767, 65535, 65535}));
  // Integer maps round floats; unsigned shorts become [0, 1] in float maps.
  run({{168, {0x0C70, 2, F(2.5f), F(-1.5f)}}, {170, {0x0C77, 2, 0xFFFF0000u}}});
  EXPECT_EQ(get<int32_t>(126, 0x0C70), (std::vector<int32_t>{3, -2}));
  EXPECT_EQ(get<float>(125, 0x0C77), (std::vector<float>{0.0f, 1.0f}));
  // A one-entry map answers inline.
  run({{169, {0x0C79, 0}}});
  EXPECT_EQ(get<float>(125, 0x0C79), std::vector<float>{0.0f});
  struct Bad {
    const char* name;
    Cmd cmd;
    uint32_t error;
  };
  const Bad bad[] = {
      {"mapOutside", {168, {0x0C7A, 1, F(0)}}, GL_INVALID_ENUM},
      {"sizeAbove", {168, {0x0C76, 33}}, GL_INVALID_VALUE},
      {"indexedNotPowerOfTwo", {168, {0x0C72, 3, F(0), F(0), F(0)}}, GL_INVALID_VALUE},
  };
  for (const Bad& b : bad) {
    run({b.cmd});
    EXPECT_EQ(error(), b.error) << b.name;
  }
  // Values short of the size are refused; the map stays.
  run({{168, {0x0C76, 8, F(1), F(1)}}});
  EXPECT_EQ(ints(0x0CB6), std::vector<int32_t>{4});
  single(125, {0x0C7A});
  EXPECT_EQ(error(), GL_INVALID_ENUM);
}


TEST_F(GlState, ClearAndAccumRefuseUnknownArguments) {
  struct Row {
    const char* name;
    Cmd cmd;
    uint32_t error;
  };
  const Row rows[] = {
      {"clearColour", {127, {0x4000}}, 0},
      {"clearAll", {127, {0x4700}}, 0},
      {"clearUnknownBit", {127, {0x4001}}, GL_INVALID_OPERATION},
      {"accumLoad", {137, {0x101, F(1.0f)}}, 0},
      {"accumUnknown", {137, {0x105, F(1.0f)}}, GL_INVALID_ENUM},
  };
  for (const Row& r : rows) {
    run({r.cmd});
    EXPECT_EQ(error(), r.error) << r.name;
  }
  // Outside render mode a clear does nothing, even with a bad mask.
  {
    std::lock_guard<std::recursive_mutex> g(stack.display().lock());
    sc->renderMode = GL_SELECT;
  }
  run({{127, {0x4001}}});
  EXPECT_EQ(error(), 0u);
  {
    std::lock_guard<std::recursive_mutex> g(stack.display().lock());
    sc->renderMode = GL_RENDER;
  }
}


// ---- Texture images -----------------------------------------------------------------------------------

std::vector<uint32_t> texImage(uint32_t target, int32_t level, int32_t components, int32_t width, int32_t height,
                               int32_t border, uint32_t format, uint32_t type, uint32_t imageWords) {
  std::vector<uint32_t> body(6, 0);
  body[5] = 1;
  for (uint32_t w : {target, uint32_t(level), uint32_t(components), uint32_t(width), uint32_t(height),
                     uint32_t(border), format, type})
    body.push_back(w);
  body.resize(body.size() + imageWords, 0x11223344u);
  return body;
}

TEST_F(GlState, TexImageChecksItsArgumentsAndKeepsOneRecordPerLevel) {
  struct Row {
    const char* name;
    Cmd cmd;
    uint32_t error;
  };
  const Row rows[] = {
      {"rgba4x4", {110, texImage(0x0DE1, 0, 4, 4, 4, 0, 0x1908, 0x1401, 16)}, 0},
      {"border258", {110, texImage(0x0DE1, 1, 3, 258, 2, 1, 0x1907, 0x1401, 258 * 2 * 3 / 4 + 1)}, 0},
      {"width257", {110, texImage(0x0DE1, 1, 3, 257, 1, 0, 0x1907, 0x1401, 257 * 3 / 4 + 1)}, GL_INVALID_VALUE},
      {"width1024", {110, texImage(0x0DE1, 1, 1, 1024, 1, 0, 0x1909, 0x1401, 256)}, GL_INVALID_VALUE},
      {"level10", {110, texImage(0x0DE1, 10, 1, 1, 1, 0, 0x1909, 0x1401, 1)}, GL_INVALID_VALUE},
      {"border1D", {109, texImage(0x0DE0, 0, 1, 3, 1, 1, 0x1909, 0x1401, 1)}, GL_INVALID_VALUE},
      {"targetMismatch", {109, texImage(0x0DE1, 0, 1, 2, 1, 0, 0x1909, 0x1401, 1)}, GL_INVALID_ENUM},
      {"rgbWithFourComponents", {110, texImage(0x0DE1, 2, 4, 2, 2, 0, 0x1907, 0x1401, 3)}, 0},
      {"components5", {110, texImage(0x0DE1, 2, 5, 2, 2, 0, 0x1907, 0x1401, 3)}, GL_INVALID_VALUE},
      {"bitmapNeedsIndex", {110, texImage(0x0DE1, 3, 1, 8, 8, 0, 0x1909, 0x1A00, 2)}, GL_INVALID_ENUM},
      {"bitmapIndex", {110, texImage(0x0DE1, 3, 1, 8, 8, 0, 0x1900, 0x1A00, 2)}, 0},
      {"badFormat", {110, texImage(0x0DE1, 3, 1, 8, 8, 0, 0x1901, 0x1401, 16)}, GL_INVALID_ENUM},
      {"badType", {110, texImage(0x0DE1, 3, 1, 8, 8, 0, 0x1909, 0x1407, 16)}, GL_INVALID_ENUM},
  };
  for (const Row& r : rows) {
    run({r.cmd});
    EXPECT_EQ(error(), r.error) << r.name;
  }
  auto levelValue = [&](uint32_t level, uint32_t pname) {
    return single(139, {0x0DE1, level, pname}).value[0];
  };
  EXPECT_EQ(levelValue(0, 0x1000), 4u);
  EXPECT_EQ(levelValue(2, 0x1003), 4u);
  EXPECT_EQ(levelValue(3, 0x1000), 8u);
  EXPECT_EQ(levelValue(5, 0x1003), 1u);  // never loaded
  // The same level again replaces it.
  run({{110, texImage(0x0DE1, 2, 1, 1, 1, 0, 0x1909, 0x1401, 1)}});
  EXPECT_EQ(levelValue(2, 0x1000), 1u);
  int count = 0;
  for (const NTexImage* l = texLevels(sc->serverOnly, 1); l; l = l->next) count += l->level == 2;
  EXPECT_EQ(count, 1);
  // Bitmaps are kept a byte a texel.
  const NTexImage* bitmap = glFindTexLevel(sc, 1, 3);
  ASSERT_NE(bitmap, nullptr);
  EXPECT_EQ(bitmap->typeCode, 0u);
  // The first byte 0x44 (0100 0100), leftmost texel in the high bit.
  const auto* texels = static_cast<const uint8_t*>(bitmap->image);
  EXPECT_EQ(std::vector<uint8_t>(texels, texels + 8), (std::vector<uint8_t>{0, 1, 0, 0, 0, 1, 0, 0}));
  // Level 0 drops the others.
  run({{110, texImage(0x0DE1, 0, 1, 1, 1, 0, 0x1909, 0x1401, 1)}});
  EXPECT_EQ(levelValue(3, 0x1000), 0u);
  // A command short of its image is refused.
  std::vector<uint32_t> shortBody = texImage(0x0DE1, 1, 1, 4, 4, 0, 0x1909, 0x1401, 3);
  run({{110, shortBody}});
  EXPECT_EQ(levelValue(1, 0x1000), 0u);
  single(139, {0x0DE1, uint32_t(-1), 0x1000});
  EXPECT_EQ(error(), GL_INVALID_VALUE);
}


// With its target in force a level reaches the core converted: texels in channel units,
// alpha 1.0 for three components; a level past the chain is not taken.
TEST_F(GlState, TexImageOfTheTargetInForceReachesTheCore) {
  auto texel = [&](uint32_t level, int32_t i, int32_t j) {
    std::lock_guard<std::recursive_mutex> g(stack.display().lock());
    std::array<float, 4> v{-1, -1, -1, -1};
    if (!gltest::coreTexel(sc->nctx, level, i, j, v.data())) v = {-2, -2, -2, -2};
    return v;
  };
  run({{kEnable, {0x0DE1}}});
  std::vector<uint32_t> body = texImage(0x0DE1, 0, 3, 2, 2, 0, 0x1908, 0x1401, 4);
  body[14] = 0x80ff0033u;  // texel (0, 0): red 0x33, green 0, blue 0xff, alpha 0x80
  run({{110, body}});
  EXPECT_EQ(error(), 0u);
  const std::array<float, 4> first = texel(0, 0, 0);
  EXPECT_FLOAT_EQ(first[0], 51.0f);
  EXPECT_FLOAT_EQ(first[1], 0.0f);
  EXPECT_FLOAT_EQ(first[2], 255.0f);
  EXPECT_FLOAT_EQ(first[3], 1.0f);
  run({{110, texImage(0x0DE1, 1, 3, 1, 1, 0, 0x1908, 0x1401, 1)}});
  EXPECT_EQ(texel(1, 0, 0)[3], 1.0f);
  run({{110, texImage(0x0DE1, 2, 3, 1, 1, 0, 0x1908, 0x1401, 1)}});
  EXPECT_EQ(texel(2, 0, 0)[0], -2.0f);
}

TEST_F(GlState, TheTargetInForceFollowsTheEnablesAndPops) {
  auto bound = [&] { return sc->serverOnly->boundTexTarget; };
  run({{kEnable, {0x0DE0}}});
  EXPECT_EQ(bound(), 1u);
  run({{kEnable, {0x0DE1}}});
  EXPECT_EQ(bound(), 2u);
  run({{kPushAttrib, {0x2000}}, {kDisable, {0x0DE1}}});
  EXPECT_EQ(bound(), 1u);
  run({{kPopAttrib, {}}});
  EXPECT_EQ(bound(), 2u);
  run({{kDisable, {0x0DE1}}, {kDisable, {0x0DE0}}});
  EXPECT_EQ(bound(), 0u);
}


TEST_F(GlState, GetTexImageConvertsFromTheStoredFormatAndType) {
  // Two RGBA texels of unsigned bytes: (255, 0, 51, 255) and (0, 255, 102, 0).
  std::vector<uint32_t> body = texImage(0x0DE1, 0, 4, 2, 1, 0, 0x1908, 0x1401, 0);
  body.push_back(0xFF3300FFu);
  body.push_back(0x0066FF00u);
  run({{110, body}});
  ASSERT_EQ(error(), 0u);
  struct Row {
    const char* name;
    uint32_t format, type;
    std::vector<uint8_t> bytes;
  };
  auto floatsBytes = [](std::vector<float> f) {
    std::vector<uint8_t> b(f.size() * 4);
    std::memcpy(b.data(), f.data(), b.size());
    return b;
  };
  const Row rows[] = {
      {"rgbaBytes", 0x1908, 0x1401, {255, 0, 51, 255, 0, 255, 102, 0}},
      {"rgbFloats", 0x1907, 0x1406, floatsBytes({1.0f, 0.0f, 0.2f, 0.0f, 1.0f, 0.4f})},
      {"alphaBytes", 0x1906, 0x1401, {255, 0}},
      {"luminanceAlpha", 0x190A, 0x1401, {255, 255, 0, 0}},
      {"greenShorts", 0x1904, 0x1403, {0, 0, 0xFF, 0xFF}},
  };
  for (const Row& r : rows) {
    std::vector<uint8_t> data;
    GLReply reply = single(135, {0x0DE1, 0, r.format, r.type, 0}, &data);
    EXPECT_EQ(reply.value[0], 2u) << r.name;
    EXPECT_EQ(reply.value[1], 1u) << r.name;
    data.resize(r.bytes.size());
    if (r.type == 0x1406) {
      // Within a few ulps of c / 255.
      for (size_t i = 0; i + 4 <= data.size(); i += 4) {
        float got, want;
        std::memcpy(&got, data.data() + i, 4);
        std::memcpy(&want, r.bytes.data() + i, 4);
        EXPECT_FLOAT_EQ(got, want) << r.name << " " << i / 4;
      }
    } else {
      EXPECT_EQ(data, r.bytes) << r.name;
    }
    EXPECT_EQ(error(), 0u) << r.name;
  }
  for (uint32_t bad : {0x1900u, 0x1901u, 0x1902u}) {
    single(135, {0x0DE1, 0, bad, 0x1401, 0});
    EXPECT_EQ(error(), GL_INVALID_ENUM) << bad;
  }
  single(135, {0x0DE1, 0, 0x1908, 0x1A00, 0});
  EXPECT_EQ(error(), GL_INVALID_ENUM);
  // A stored luminance level reads back as grey with full alpha.
  std::vector<uint32_t> lum = texImage(0x0DE0, 0, 1, 1, 1, 0, 0x1909, 0x1401, 0);
  lum.push_back(0x00000080u);
  run({{109, lum}});
  std::vector<uint8_t> data;
  single(135, {0x0DE0, 0, 0x1908, 0x1401, 0}, &data);
  data.resize(4);
  EXPECT_EQ(data, (std::vector<uint8_t>{128, 128, 128, 255}));
  // No level: no data, no size.
  GLReply none = single(135, {0x0DE1, 4, 0x1908, 0x1401, 0});
  EXPECT_EQ(none.length, 0u);
  EXPECT_EQ(none.value[0], 0u);
}


// Every state request a word short of its fixed length is refused before it runs, and
// the rest of the half with it.
TEST_F(GlState, EveryStateCommandAWordShortIsRefused) {
  for (size_t i = 0; i < kDispatchRowCount; ++i) {
    const DispatchRow& row = kDispatchRows[i];
    if (row.vector != Vector::Render || row.family[0] != 0) continue;
    for (uint32_t op = row.first; op <= row.last; ++op) {
      uint32_t body = renderMinBody(op);
      if (body < 4) continue;
      h.reset();
      h.render(uint16_t(op), std::vector<uint32_t>(body / 4, 0), int(body));  // four bytes short
      h.render(kEnable, {0x0B60});
      Stack::send(w.dc, GLCMD_RENDER_QUEUED, ctx, h);
      EXPECT_EQ(enabled(0x0B60), 0u) << glRenderOpName(op);
      run({{kDisable, {0x0B60}}});
    }
  }
  EXPECT_EQ(renderMinBody(77), 36u);  // four doubles and the plane
}


TEST_F(GlState, MapQueriesAnswerOrderDomainAndCoefficients) {
  single(121, {0x0D99, 0x0A00});  // between the 1-D and 2-D targets
  EXPECT_EQ(error(), GL_INVALID_ENUM);
  auto map = [&](uint8_t op, uint32_t target, uint32_t query) {
    std::vector<uint8_t> data;
    GLReply r = single(op, {target, query}, &data);
    return std::make_pair(r, data);
  };
  auto [order, none] = map(122, 0x0D91, 0x0A01);
  EXPECT_EQ(order.count, 1u);
  EXPECT_EQ(order.length, 0u);
  EXPECT_EQ(order.value[0], 1u);
  auto [domain, domainData] = map(121, 0x0DB0, 0x0A02);
  EXPECT_EQ(domain.count, 4u);
  std::vector<float> d(4);
  std::memcpy(d.data(), domainData.data(), 16);
  EXPECT_EQ(d, (std::vector<float>{0, 1, 0, 1}));
  auto [coeff, coeffData] = map(121, 0x0D90, 0x0A00);
  std::vector<float> c(4);
  std::memcpy(c.data(), coeffData.data(), 16);
  EXPECT_EQ(c, (std::vector<float>{1, 1, 1, 1}));
  // An order-30 vertex map: 120 floats from a block of their own, and as doubles.
  {
    std::lock_guard<std::recursive_mutex> g(stack.display().lock());
    auto* points = static_cast<float*>(GLalloc(120 * 4));
    for (int i = 0; i < 120; ++i) points[i] = float(i);
    GLfree(sc->serverOnly->controlPoints[8]);
    sc->serverOnly->controlPoints[8] = points;
    auto* eval = static_cast<EvalGroup*>(sc->attribs->groups[16]);
    eval->map1[8].points = points;
    eval->map1[8].order[0] = 30;
  }
  auto [big, bigData] = map(121, 0x0D98, 0x0A00);
  EXPECT_EQ(big.count, 120u);
  EXPECT_EQ(big.length, 120u);
  std::vector<float> f(120);
  std::memcpy(f.data(), bigData.data(), 480);
  EXPECT_EQ(f[119], 119.0f);
  auto [dbl, dblData] = map(120, 0x0D98, 0x0A00);
  EXPECT_EQ(dbl.count, 120u);
  EXPECT_EQ(dbl.length, 240u);
  double last;
  std::memcpy(&last, dblData.data() + 119 * 8, 8);
  EXPECT_EQ(last, 119.0);
  map(121, 0x0D98, 0x0A03);
  EXPECT_EQ(error(), GL_INVALID_ENUM);
}


// Colour-index formats without a red mask write every colour bit, as the default does.
TEST(GlStateIndexed, IndexMaskWithoutARedMaskUsesTheColourBits) {
  engine::ProcessId process = engine::startProcess(false);
  {
    engine::ProcessScope scope(process);
    Stack stack{1280, 1024, 8};
    ASSERT_GT(stack.start(), 0);
    // The colour-index formats come after the four offered at first.
    GLCommand count = Stack::cmd(GLCMD_SET_FORMAT_COUNT, 6);
    Stack::command(engine::getDisplayDC(stack.display()), count, kCmdBytesWord4);
    Stack::Window w = stack.glWindow(RECTL{10, 10, 110, 110}, 5);
    uint32_t ctx = stack.boundContext(w, 5);
    ASSERT_NE(ctx, 0u);
    ServerContext* sc = glContextFromHandle(ctx);
    ASSERT_EQ(sc->visual->rgba, 0u);
    auto attr166 = [&] {
      std::lock_guard<std::recursive_mutex> g(stack.display().lock());
      N_MakeCurrent(sc->nctx);
      uint32_t v = 0;
      N_GetAttr(166, &v);
      return v;
    };
    EXPECT_EQ(attr166(), 0xFFu);
    for (auto [mask, sent] : {std::pair{0x0Fu, 0x0Fu}, {0xFFFFu, 0xFFu}, {0u, 0u}}) {
      Half h = Stack::half();
      h.render(136, {mask});
      Stack::send(w.dc, GLCMD_RENDER_QUEUED, ctx, h);
      EXPECT_EQ(attr166(), sent) << mask;
    }
  }
  engine::endProcess(process);
}

}  // namespace
