// Register allocator: order of preference, sharing, spills and failure.
#include "qxl_fixture.h"

namespace {

// Runs the register allocator over a table of request sequences, then checks claim counting,
// release and failure in separate tests. Each row is replayed from freshly reset resources, and
// every returned register is compared with the expected entry at the same index, so both lists
// need equal length. A failing request still returns a register, so it needs an expected entry
// too. Results are read partly from return values and partly from the shared state in nLib.qxRegs,
// which is why each allocating test resets it first.
struct AllocRow {
  const char* name;
  std::vector<uint32_t> regtypes;
  std::vector<uint32_t> expected;  // 0x100 + surface index for the scratch pixmap
  bool failed;
};

// Placeholder for a register whose number is known only at run time; the test swaps it for the
// real one before comparing.
constexpr uint32_t kScratch = 0x100;

// Order within a row matters, because each request sees what the earlier ones took. With {0x03,
// 0x03, 0x03, 0x03} the first takes QXU_cc, the second the scratch pixmap, and the last two 0 and
// 1. Once three 0x08 requests have used those pixel registers, the second 0x03 gets 0 again and
// the build is marked failed.
const AllocRow kAllocRows[] = {
    {"ThreePixelRegisters", {0x08, 0x08, 0x08}, {0, 1, kScratch}, false},
    {"FourthPixelRegisterFails", {0x08, 0x08, 0x08, 0x08}, {0, 1, kScratch, kScratch}, true},
    {"ScratchOnlyShared", {0x28, 0x28}, {kScratch, kScratch}, false},
    {"ItemsPreferZThenPlain", {0x50, 0x10, 0x10}, {QXU_z0, QXU_rgb0, QXU_rgb1}, false},
    {"ItemsPlainOrder", {0x10, 0x10, 0x10, 0x10}, {QXU_rgb0, QXU_rgb1, QXU_z0, QXU_z1}, false},
    {"FifthItemFailsAndShares", {0x10, 0x10, 0x10, 0x10, 0x10},
     {QXU_rgb0, QXU_rgb1, QXU_z0, QXU_z1, QXU_z1}, true},
    {"PreferZSharesRgb1", {0x50, 0x50, 0x50, 0x50, 0x50},
     {QXU_z0, QXU_z1, QXU_rgb0, QXU_rgb1, QXU_rgb1}, true},
    {"SecondConditionSpillsToScratch", {0x03, 0x03, 0x03, 0x03}, {QXU_cc, kScratch, 0, 1}, false},
    {"ConditionWithAllPixelRegistersFails", {0x08, 0x08, 0x08, 0x03, 0x03},
     {0, 1, kScratch, QXU_cc, 0}, true},
    {"CombineAddsToCondition", {0x03, 0x05, 0x05}, {QXU_cc, QXU_cc, QXU_cc}, false},
};

class AllocTest : public QxlTest, public ::testing::WithParamInterface<AllocRow> {};

TEST_P(AllocTest, HandsOutInOrder) {
  const AllocRow& row = GetParam();
  qxResetRegisterResources();
  slot()->surfaceCount = 0;
  qxGetScratchSurface(block(), ctx);
  for (size_t i = 0; i < row.regtypes.size(); ++i) {
    uint32_t r = qxAllocRegisterResource(block(), slot(), row.regtypes[i], QXC_BLEND);
    uint32_t want = row.expected[i];
    if (want == kScratch) {
      // A negative index means no scratch pixmap; stopping here keeps it from being cast to a huge
      // unsigned offset. An index of 2 would give QXU_pix0 + 2.
      ASSERT_GE(nLib.qxRegs.scratchPixmapIndex, 0);
      want = QXU_pix0 + uint32_t(nLib.qxRegs.scratchPixmapIndex);
    }
    EXPECT_EQ(r, want) << "request " << i;
  }
  // Read once after the whole sequence, so a row states that some request failed, not which one.
  EXPECT_EQ(nLib.qxRegs.buildFailed != 0, row.failed);
  // The scratch surface is listed once however often it is taken.
  uint32_t listed = 0;
  for (uint32_t i = 0; i < slot()->surfaceCount; ++i) listed += qxSurfaceId(slot(), i) == kScratchPlane;
  EXPECT_EQ(listed, nLib.qxRegs.scratchPixmapIndex >= 0 ? 1u : 0u);
}

// The row name becomes part of the test name, so it must be unique and hold only letters, digits
// or underscores.
INSTANTIATE_TEST_SUITE_P(Requests, AllocTest, ::testing::ValuesIn(kAllocRows),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(QxlTest, ScratchPixmapCountsBothClaims) {
  qxResetRegisterResources();
  qxGetScratchSurface(block(), ctx);
  uint32_t a = qxAllocRegisterResource(block(), slot(), 0x28, QXC_BLEND);
  uint32_t b = qxAllocRegisterResource(block(), slot(), 0x28, QXC_ALPHA_TEST);
  EXPECT_EQ(a, b);
  const QxResourceRecord& r = nLib.qxRegs.res[QXR_SCRATCH_PIXMAP];
  EXPECT_EQ(r.count, 2u);
  EXPECT_EQ(r.claimant[0], uint32_t(QXC_BLEND));
  EXPECT_EQ(r.claimant[1], uint32_t(QXC_ALPHA_TEST));
}

TEST_F(QxlTest, CombineBeforeAnyConditionWarns) {
  qxResetRegisterResources();
  // The request still yields QXU_cc; the problem shows only in the message log.
  EXPECT_EQ(qxAllocRegisterResource(block(), slot(), 0x05, QXC_DEPTH_TEST), QXU_cc);
  EXPECT_NE(ZebSeams::messages.find("qxAllocRegisterResource: AND with uninit'd cc!\n"),
            std::string::npos);
}

TEST_F(QxlTest, OverReleaseStaysAtZero) {
  qxResetRegisterResources();
  EXPECT_EQ(qxAllocRegisterResource(block(), slot(), 0x08, QXC_BLEND), QXU_pr0);
  qxFreeRegisterResource(QXU_pr0, QXC_BLEND);
  // This release has no claim left to match. A count that dropped below zero would also spoil the
  // next claim, which must bring it to exactly 1.
  qxFreeRegisterResource(QXU_pr0, QXC_BLEND);
  EXPECT_EQ(nLib.qxRegs.res[QXR_PR0].count, 0u);
  EXPECT_EQ(qxAllocRegisterResource(block(), slot(), 0x08, QXC_BLEND), QXU_pr0);
  EXPECT_EQ(nLib.qxRegs.res[QXR_PR0].count, 1u);
}

TEST_F(QxlTest, ScratchPixmapWithoutSurfaceFailsTheBuild) {
  nHostServices.getBufferSurface = [](GLBuffer*) -> GLBuffer* { return nullptr; };
  qxResetRegisterResources();
  qxGetScratchSurface(block(), ctx);
  qxAllocRegisterResource(block(), slot(), 0x28, QXC_BLEND);
  EXPECT_TRUE(nLib.qxRegs.buildFailed);
}

struct ClaimantRow {
  uint32_t claimant;
  const char* name;
};
TEST_F(QxlTest, ClaimantNames) {
  const ClaimantRow rows[] = {
      {1, "alpha test stage"},    {2, "stencil test stage"},   {4, "depth test stage"},
      {8, "blend stage"},         {16, "logicop stage"},       {32, "stencil update stage"},
      {64, "depth update stage"}, {128, "rgba update stage"},  {256, "stipple test stage"},
      {512, "pixel ownership test stage"},
  };
  for (const ClaimantRow& r : rows) EXPECT_STREQ(qxClaimantStageName(r.claimant), r.name);
  uint32_t aborts = nLib.abortCount;
  // 3 combines two claimant bits, and only single bits have names. The abort is counted, so the
  // test carries on and compares against the count taken before the call.
  qxClaimantStageName(3);
  EXPECT_EQ(nLib.abortCount, aborts + 1);
  EXPECT_NE(ZebSeams::messages.find("qxAllocRegisterResource: ERROR: unknown claimant\n"),
            std::string::npos);
}

}  // namespace
