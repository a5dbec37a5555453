// The shared API description: what the server's opcode index and the client's
// encoders both rely on.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "glproto/glapi.h"
#include "glproto/glcmd.h"

namespace {

using namespace glproto;

TEST(ApiTable, HasEveryEntryPointOnceAndTheVendorRequests) {
  EXPECT_EQ(kEntryPoints, 306u);
  std::set<std::string> names;
  for (const ApiEntry& e : kApi) EXPECT_TRUE(names.insert(e.name).second) << e.name;
  for (size_t i = 0; i < kEntryPoints; ++i) EXPECT_EQ(std::string(kApi[i].name).rfind("gl", 0), 0u) << kApi[i].name;
  for (uint16_t vendor : {1024, 1025, 1039}) {
    const OpInfo* op = renderOp(vendor);
    ASSERT_NE(op, nullptr) << vendor;
  }
}

// Rows that share an opcode of one kind are one request: same name, same length.
TEST(ApiTable, OpcodesNameOneRequestPerKind) {
  std::map<std::pair<bool, uint16_t>, const ApiEntry*> first;
  for (const ApiEntry& e : kApi) {
    auto key = std::make_pair(e.kind == ApiKind::Render, e.opcode);
    auto [it, fresh] = first.try_emplace(key, &e);
    if (fresh) continue;
    EXPECT_STREQ(it->second->request, e.request) << e.name;
    EXPECT_EQ(it->second->fixedBytes, e.fixedBytes) << e.name;
    EXPECT_EQ(it->second->attr, e.attr) << e.name;
  }
  std::set<std::string> requests;
  for (auto& [key, e] : first) EXPECT_TRUE(requests.insert(e->request).second) << e->request;
}

// The attribute column: exactly the per-vertex render requests (colour, edge flag,
// index, normal, texture coordinate, vertex, material) carry one.
TEST(ApiTable, PerVertexRequestsCarryTheirAttribute) {
  for (const ApiEntry& e : kApi) {
    bool perVertex = e.kind == ApiKind::Render && ((e.opcode >= 6 && e.opcode <= 32 && e.opcode != 23) ||
                                                   (e.opcode >= 49 && e.opcode <= 76) ||
                                                   (e.opcode >= 96 && e.opcode <= 99));
    EXPECT_EQ(e.attr != VertexAttr::None, perVertex) << e.name;
  }
}

TEST(ApiTable, RenderAndSingleRanges) {
  std::set<uint16_t> render, single;
  for (const ApiEntry& e : kApi) {
    EXPECT_EQ(e.fixedBytes % 4, 0) << e.name;
    if (e.kind == ApiKind::Render) {
      render.insert(e.opcode);
      EXPECT_GE(e.fixedBytes, kRenderHeaderBytes) << e.name;
    } else {
      single.insert(e.opcode);
      EXPECT_GE(e.fixedBytes, kSingleHeaderBytes) << e.name;
    }
  }
  // Render opcodes 1-191 but 140, and the three vendor opcodes; singles 101-142.
  for (uint16_t op = 1; op <= 191; ++op) EXPECT_EQ(render.count(op), op == 140 ? 0u : 1u) << op;
  EXPECT_EQ(render.size(), 193u);
  for (uint16_t op = 101; op <= 142; ++op) EXPECT_EQ(single.count(op), 1u) << op;
  EXPECT_EQ(single.size(), 42u);
  // The client keeps the pixel-store state.
  EXPECT_EQ(apiEntry("glPixelStorei")->kind, ApiKind::Client);
  EXPECT_EQ(apiEntry("glPixelStoref")->kind, ApiKind::Client);
}

// The derived minimums are the fixed part of each request behind its header.
struct MinRow {
  const char* request;
  bool single;
  uint16_t opcode;
  uint16_t minBody;
};
const MinRow kMinRows[] = {
    {"Color3fv", false, 8, 12},    {"Color3bv", false, 6, 4},       {"Color4dv", false, 15, 32},
    {"End", false, 23, 0},         {"CallLists", false, 2, 8},      {"Bitmap", false, 5, 48},
    {"Lightfv", false, 87, 8},     {"LoadMatrixd", false, 178, 128}, {"DrawPixels", false, 173, 48},
    {"TexImage2D", false, 110, 56}, {"PrimitiveVTL", false, 1025, 16}, {"Viewport", false, 191, 16},
    {"GetError", true, 115, 0},    {"RenderMode", true, 107, 4},    {"ReadPixels", true, 111, 28},
    {"GetTexLevelParameteriv", true, 139, 12}, {"PixelStorei", true, 110, 8},
};
class ApiMinimum : public ::testing::TestWithParam<MinRow> {};
TEST_P(ApiMinimum, IsTheFixedPartBehindTheHeader) {
  const MinRow& r = GetParam();
  const OpInfo* op = r.single ? singleOp(r.opcode) : renderOp(r.opcode);
  ASSERT_NE(op, nullptr);
  EXPECT_STREQ(op->request, r.request);
  EXPECT_EQ(op->minBody, r.minBody);
}
INSTANTIATE_TEST_SUITE_P(Rows, ApiMinimum, ::testing::ValuesIn(kMinRows),
                         [](const auto& info) { return std::string(info.param.request); });

TEST(ApiTable, UnknownOpcodesHaveNoEntry) {
  for (uint32_t op : {0u, 140u, 192u, 1023u, 1026u, 4116u, 5000u}) EXPECT_EQ(renderOp(op), nullptr) << op;
  for (uint32_t op : {0u, 100u, 143u, 255u, 300u}) EXPECT_EQ(singleOp(op), nullptr) << op;
  EXPECT_EQ(renderMinBody(5000), 0u);
}

}  // namespace
