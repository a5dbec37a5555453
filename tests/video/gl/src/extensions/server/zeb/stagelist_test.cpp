// Stage lists of the builders as id arrays, per state.
#include "vertex_support.h"

namespace {

// The expected ids are compared in list order, so a stage that moves fails a case just as a
// missing one does. With opcode 62 the mask goes unused, because that path takes no vertices.
struct ListCase {
  const char* name;
  uint32_t opcode, mask;
  std::vector<std::pair<uint32_t, uint32_t>> words;  // attribute := word before drawing
  bool software;
  std::vector<uint8_t> ids;
};

class StageListTest : public VertexTest, public ::testing::WithParamInterface<ListCase> {};

}  // namespace

TEST_P(StageListTest, FrontListForState) {
  const ListCase& t = GetParam();
  // The selector goes in before the attributes and the draw, so the list under test is built with
  // it from the start.
  if (t.software) zebInstallSelector(ZebSeams::softwareSelector);
  for (auto [id, w] : t.words) N_SetAttrWord(id, w);
  if (t.opcode == 62) {
    const float p[4] = {0, 0, 0, 1};
    N_RasterPos(p);
  } else {
    // The same four vertices serve every opcode here, so differences between the cases come from
    // opcode, mask, attribute words and selector alone.
    draw(t.opcode, t.mask, {at(0, 0), at(0.5f, 0), at(0, 0.5f), at(0.5f, 0.5f)});
  }
  EXPECT_EQ(frontList(), t.ids) << t.name;
}

// Cases are best read against "triangles". Fog only adds 17 between 13 and 14, and select has 15
// where 28 and 23 stood. The two software point cases expect the same list, which pins that the
// words for 88, 128 and 129 change no stage there.
INSTANTIATE_TEST_SUITE_P(
    Builders, StageListTest,
    ::testing::Values(
        // One constant colour on the board: no colour stage, the packed current colour.
        ListCase{"points", 63, kPos3, {}, false, {0, 6, 14, 23, 109}},
        ListCase{"points rgba", 63, kPos3 | kRGBA, {}, false, {0, 6, 13, 14, 28, 23, 37, 39, 109}},
        ListCase{"triangles", 67, kPos3, {}, false, {0, 6, 10, 13, 14, 28, 23, 109}},
        ListCase{"fog", 67, kPos3, {{110, 1}}, false, {0, 6, 10, 13, 17, 14, 28, 23, 109}},
        ListCase{"feedback", 67, kPos3, {{34, 2}}, false, {0, 6, 33, 9, 10, 13, 14, 19, 109}},
        ListCase{"select", 67, kPos3, {{34, 1}}, false, {0, 6, 10, 13, 14, 15, 109}},
        ListCase{"select points", 63, kPos3 | kRGBA, {{34, 1}}, false,
                 {0, 6, 13, 14, 15, 37, 39, 109}},
        ListCase{"raster position", 62, 0, {}, false, {0, 6, 7, 13, 14, 23, 109}},
        ListCase{"select raster position", 62, 0, {{34, 1}}, false,
                 {0, 6, 7, 13, 14, 15, 23, 109}},
        ListCase{"software triangles", 67, kPos3, {}, true,
                 {0, 6, 10, 13, 14, 27, 61, 63, 83, 92, 95, 109}},
        ListCase{"software points", 63, kPos3, {}, true, {0, 6, 13, 14, 27, 23, 72, 83, 92, 95, 109}},
        ListCase{"software points, index logic op", 63, kPos3, {{88, 1}, {128, 1}, {129, 6}}, true,
                 {0, 6, 13, 14, 27, 23, 72, 83, 92, 95, 109}},
        ListCase{"quads with normals", 68, kPos3 | kNormal, {}, false,
                 {0, 6, 10, 13, 14, 28, 23, 37, 41, 109}},
        ListCase{"edge flags in line mode", 66, kPos3 | kEdge, {{96, 1}, {97, 1}}, false,
                 {0, 6, 10, 3, 13, 14, 28, 23, 37, 60, 109}},
        ListCase{"eye-linear t, object-linear s", 67, kPos3,
                 {{152, 1}, {38, 1}, {39, 1}}, false,
                 {0, 30, 33, 32, 9, 10, 8, 13, 14, 28, 23, 109}}));

TEST_F(VertexTest, EyeLinearTexGenOfTAloneUsesTheSecondSet) {
  // S object linear, T eye linear: the second set runs and stage 9 follows stage 32.
  N_SetAttrWord(152, 1);
  N_SetAttrWord(38, 1);
  N_SetAttrWord(39, 1);
  // After the leading word comes the plane (0, 1, 0, 0), so t equals y and the third vertex, at y
  // = 0.5, must get t = 0.5.
  const uint32_t tgen[5] = {1, W(0), W(1), W(0), W(0)};
  N_SetAttr(43, tgen);
  draw(67, kPos3, {at(0, 0), at(0.5f, 0), at(0, 0.5f)});
  std::vector<uint8_t> ids = frontList();
  // An id that is not in the list yields the list's length.
  auto pos = [&](uint8_t id) { return std::find(ids.begin(), ids.end(), id) - ids.begin(); };
  // 200 serves as an id the list does not hold, so being unequal to its position means 32 is
  // present.
  ASSERT_NE(pos(32), pos(200));
  EXPECT_LT(pos(32), pos(9));
  // An assertion rather than an expectation, since the lines below index runs[0].
  ASSERT_EQ(ZebSeams::runs.size(), 1u);
  // t = y in eye space; s copied.
  EXPECT_EQ(ZebSeams::runs[0].tex[4 * 2 + 1], 0.5f);
  EXPECT_EQ(ZebSeams::runs[0].tex[4 * 2 + 0], 0.0f);
}

TEST_F(VertexTest, UserPlanesListTheirPass) {
  // Room for six planes of four floats; only the first is filled and enabled. Against the plain
  // triangle list, 30, 31 and 32 take the place of 6.
  const float planes[24] = {1, 0, 0, 1};
  N_SetClipPlanes(6, planes);
  const uint32_t on[6] = {1, 0, 0, 0, 0, 0};
  N_EnableClipPlanes(6, on);
  draw(67, kPos3, {at(0, 0), at(0.5f, 0), at(0, 0.5f)});
  EXPECT_EQ(frontList(), (std::vector<uint8_t>{0, 30, 31, 32, 10, 13, 14, 28, 23, 109}));
}

TEST_F(VertexTest, NoVisibleRectangleOnlyFetches) {
  N_SetClipRects(0, nullptr);
  ctx->d.clipRectCount = 0;
  const float red[4] = {1, 0, 0, 1};
  // The last vertex is red. Nothing is rasterised, yet attribute 53 must end up red, so the fetch
  // stages still have to run to carry the last colour into the current state.
  draw(67, kPos3 | kRGBA, {colored(at(0, 0), 0, 0, 1), colored(at(0.5f, 0), 0, 1, 0),
                           colored(at(0, 0.5f), red[0], red[1], red[2])});
  EXPECT_EQ(frontList(), (std::vector<uint8_t>{0, 37, 39, 109}));
  EXPECT_TRUE(ZebSeams::runs.empty());
  EXPECT_EQ(attrValue(ctx, 53, 4), std::vector<float>(red, red + 4));
}

TEST_F(VertexTest, DirectColourPointsAtThePackedCurrentColour) {
  draw(63, kPos3, {at(0, 0)});
  // Compares addresses, not colours: the pipe has to refer to the context's own array instead of a
  // copy.
  EXPECT_EQ(ctx->d.currentPipe->common.packedColors,
            reinterpret_cast<uint32_t(*)[5]>(ctx->d.packedCurrentColor));
  EXPECT_EQ(ctx->d.currentPipe->common.directColor, 1u);
}
