// Vertex-ring requests through the escape path into a recording array-primitive
// seam: descriptors, fills written back to the ring, the consumed index, refusals.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "glproto/glring.h"
#include "glstack.h"
#include "glvtl.h"

namespace {

using namespace glproto;
using namespace gltest;

// Holds copies of what one descriptor pointed to, so a test can still check an earlier draw after
// the ring slots or the command buffer have been rewritten.
struct Drawn {
  uint32_t opcode = 0, count = 0, strips = 0, mask = 0, flagStride = 0;
  std::vector<std::array<float, 4>> positions, colors;
  std::vector<std::array<float, 3>> normals;
  std::vector<uint32_t> stripLengths;
};
std::vector<Drawn> drawn;

// Stands in for the array primitive. It reads positions, colours and normals for each vertex
// whatever the mask says, so a descriptor must carry readable arrays for vertexCount vertices even
// when a request names positions alone. Strides are fixed at four, four and three floats.
void record(const NDrawArrayDescriptor* d) {
  Drawn x;
  x.opcode = d->opcode;
  x.count = d->vertexCount;
  x.strips = d->stripCount;
  x.mask = d->mask;
  x.flagStride = d->flagStride;
  for (uint32_t v = 0; v < d->vertexCount; ++v) {
    std::array<float, 4> p, c;
    std::array<float, 3> n;
    std::memcpy(p.data(), d->positions + 4 * v, 16);
    std::memcpy(c.data(), d->colors + 4 * v, 16);
    std::memcpy(n.data(), d->normals + 3 * v, 12);
    x.positions.push_back(p);
    x.colors.push_back(c);
    x.normals.push_back(n);
  }
  for (uint32_t k = 0; k < d->stripCount; ++k) x.stripLengths.push_back(d->stripLengths[k]);
  drawn.push_back(x);
}

class Vtl : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_GT(stack.start(), 0);
    process = engine::startProcess(false);
    scope = std::make_unique<engine::ProcessScope>(process);
    w = stack.glWindow(RECTL{10, 10, 110, 110});
    ctx = stack.boundContext(w);
    ASSERT_NE(ctx, 0u);
    ring = static_cast<uint8_t*>(engine::clientAlloc(kRingBytes));
    ASSERT_NE(ring, nullptr);
    half = Stack::half();
    gDrawArrayPrimitive = record;
    drawn.clear();
  }
  void TearDown() override {
    // The seam is a global: left pointing at record, it would swallow the draws of later tests.
    // The scope refers to the process, so it goes before the process ends.
    gDrawArrayPrimitive = N_DrawArrayPrimitive;
    scope.reset();
    engine::endProcess(process);
  }

  // Scales the slot by the element size in bytes, not by sizeof(T): colour slot 102 with element
  // 16 lies 1632 bytes past the start of the colours, though T is float.
  template <class T>
  T* at(uint32_t offset, uint32_t slot, uint32_t element) {
    return reinterpret_cast<T*>(ring + offset + size_t(slot) * element);
  }
  // The flags are stored as given and are not derived from the pointers, so a caller passing a
  // colour or normal must set its bit too. A null pointer leaves the slot's old contents in place.
  void vertex(uint32_t slot, uint32_t flags, float x, float y, const float* color = nullptr,
              const float* normal = nullptr) {
    *at<uint32_t>(kRingFlags, slot, 4) = flags;
    float p[4] = {x, y, 0, 1};
    std::memcpy(at<float>(kRingPositions, slot, 16), p, 16);
    if (color) std::memcpy(at<float>(kRingColors, slot, 16), color, 16);
    if (normal) std::memcpy(at<float>(kRingNormals, slot, 12), normal, 12);
  }
  uint32_t consumed() { return *at<uint32_t>(kRingConsumed, 0, 0); }

  // Sends one PrimitiveVTL render command (its body words after the 20 bytes).
  void send(uint32_t inPlace, uint16_t first, uint16_t count, uint16_t mode, uint16_t orF, uint16_t andF,
            uint16_t strips, const std::vector<uint32_t>& data = {}) {
    // Builds the command at the start of an emptied half. The length covers header and data: three
    // positions are 12 words, giving 20 + 48 = 68 bytes. No vertex is written here, so in-place
    // callers fill the ring first.
    half.reset();
    PrimitiveVTLRequest q{};
    q.length = uint16_t(sizeof q + 4 * data.size());
    q.opcode = 1025;
    q.inPlace = inPlace;
    q.first = first;
    q.count = count;
    q.mode = mode;
    q.orFlags = orF;
    q.andFlags = andF;
    q.stripCount = strips;
    uint8_t* p = half.base + half.header().writeOffset;
    std::memcpy(p, &q, sizeof q);
    if (!data.empty()) std::memcpy(p + sizeof q, data.data(), 4 * data.size());
    // The offset must grow by the request's full length, or the server would not see the command.
    // The value planted next in the consumed word is larger than any first + count used here, so
    // it shows whether the server stored an index.
    half.header().writeOffset += q.length;
    *at<uint32_t>(kRingConsumed, 0, 0) = 0xDEAD;
    GLCommand c = Stack::cmd(GLCMD_RENDER_QUEUED, ctx, reinterpret_cast<uintptr_t>(half.base),
                             reinterpret_cast<uintptr_t>(ring));
    // The escape is expected to return 1 for refused requests as well, so a refusal can be seen
    // only in the recorded draws and the ring. A failed assertion here leaves send, not the
    // calling test.
    ASSERT_EQ(Stack::command(w.dc, c, kCmdBytesWord6), 1);
  }

  Stack stack;
  engine::ProcessId process = 0;
  std::unique_ptr<engine::ProcessScope> scope;
  Stack::Window w;
  uint32_t ctx = 0;
  uint8_t* ring = nullptr;
  Half half;
};

const float kRed[4] = {1, 0, 0, 1};
const float kUp[3] = {0, 1, 0};

// The OR of the flags has the colour bit 0x40 and the AND lacks it, which tells the server that
// some vertices need filling. Slots 101 and 102 must take red from slot 100, both in the draw and
// in the ring, and the index ends at 100 + 3 = 103.
TEST_F(Vtl, ColoursOnlyOnTheFirstVertexAreCarriedAndWrittenBack) {
  vertex(100, 0x8 | 0x40, 0, 0, kRed);
  vertex(101, 0x8, 1, 0);
  vertex(102, 0x8, 0, 1);
  send(1, 100, 3, 4, 0x48, 0x08, 0);
  ASSERT_EQ(drawn.size(), 1u);
  EXPECT_EQ(drawn[0].opcode, 67u);
  EXPECT_EQ(drawn[0].mask, 0x48u);
  for (uint32_t v = 0; v < 3; ++v) {
    EXPECT_EQ(drawn[0].colors[v][0], 1.0f) << v;
    EXPECT_EQ(at<float>(kRingColors, 100 + v, 16)[0], 1.0f) << v;
  }
  EXPECT_EQ(consumed(), 103u);
}

// Covers both sources of a missing normal: vertex 0 has no predecessor and gets the context's
// current (0, 0, 1), while vertex 2 repeats the (0, 1, 0) that vertex 1 brought.
TEST_F(Vtl, AFirstVertexWithoutANormalTakesTheCurrentOne) {
  vertex(0, 0x8, 0, 0);
  vertex(1, 0x8 | 0x100, 1, 0, nullptr, kUp);
  vertex(2, 0x8, 0, 1);
  send(1, 0, 3, 4, 0x108, 0x8, 0);
  ASSERT_EQ(drawn.size(), 1u);
  EXPECT_EQ(drawn[0].normals[0], (std::array<float, 3>{0, 0, 1}));
  EXPECT_EQ(drawn[0].normals[1], (std::array<float, 3>{0, 1, 0}));
  EXPECT_EQ(drawn[0].normals[2], (std::array<float, 3>{0, 1, 0}));
}

TEST_F(Vtl, SharedFlagsFillNothing) {
  const float blue[4] = {0, 0, 1, 1};
  for (uint32_t v = 0; v < 3; ++v) vertex(v, 0x48, float(v), 0, blue);
  // Slot 3 is the first one past the run of three, so a fill that went one vertex too far would
  // overwrite this value.
  float marker = 42;
  std::memcpy(at<float>(kRingColors, 3, 16), &marker, 4);
  send(1, 0, 3, 4, 0x48, 0x48, 0);
  ASSERT_EQ(drawn.size(), 1u);
  EXPECT_EQ(drawn[0].flagStride, 0u);
  EXPECT_EQ(at<float>(kRingColors, 3, 16)[0], 42.0f);
}

TEST_F(Vtl, RefusedRequestsDrawNothingAndStillReportTheRun) {
  struct Row {
    const char* name;
    uint16_t first, count, mode, orF, andF, strips;
    std::vector<uint32_t> stripLengths;
  } rows[] = {
      {"mode above 9", 10, 3, 10, 0x8, 0x8, 0, {}},
      {"run beyond the ring", 7990, 20, 4, 0x8, 0x8, 0, {}},
      {"piece too long", 0, 169, 0, 0x8, 0x8, 0, {}},
      {"continued line loop", 0, 3, 2 | 0x200, 0x8, 0x8, 0, {}},
      {"strip lengths off the count", 0, 6, 5, 0x8, 0x8, 2, {3, 2}},
      {"empty strip", 0, 6, 5, 0x8, 0x8, 2, {6, 0}},
      {"strips in triangles", 0, 6, 4, 0x8, 0x8, 2, {3, 3}},
      {"no position", 0, 3, 4, 0x20, 0x20, 0, {}},
      {"unknown attribute bit", 0, 3, 4, 0x808, 0x8, 0, {}},
      {"AND outside OR", 0, 3, 4, 0x8, 0x28, 0, {}},
  };
  for (const Row& r : rows) {
    drawn.clear();
    for (uint32_t k = 0; k < r.stripLengths.size(); ++k) *at<uint32_t>(kRingStrips, r.first + k, 4) = r.stripLengths[k];
    send(1, r.first, r.count, r.mode, r.orF, r.andF, r.strips);
    EXPECT_TRUE(drawn.empty()) << r.name;
    // The index moves past the refused run too, even one that leaves the ring: 7990 + 20 gives
    // 8010.
    EXPECT_EQ(consumed(), uint32_t(r.first + r.count)) << r.name;
  }
}

// The client reads the consumed index with one 32-bit load while the server runs: the
// server writes it whole, never byte by byte.
TEST_F(Vtl, TheConsumedIndexIsStoredAsOneWord) {
  struct Row {
    const char* name;
    uint16_t first, mode;
  } rows[] = {{"drawn", 200, 4}, {"refused", 300, 10}};
  for (const Row& r : rows) {
    for (uint32_t v = 0; v < 3; ++v) vertex(r.first + v, 0x8, float(v), 0);
    *at<uint32_t>(kRingConsumed, 0, 0) = 0xDEAD;
    engine::watchClientWord(ring + kRingConsumed);
    send(1, r.first, 3, r.mode, 0x8, 0x8, 0);
    // The counts are taken before the watch is dropped by passing null.
    engine::WordWrites writes = engine::watchedWordWrites();
    engine::watchClientWord(nullptr);
    EXPECT_EQ(consumed(), uint32_t(r.first + 3)) << r.name;
    EXPECT_EQ(writes.whole, 1u) << r.name;
    EXPECT_EQ(writes.piecewise, 0u) << r.name;
  }
}

TEST_F(Vtl, StripsArriveWithTheirLengths) {
  for (uint32_t v = 0; v < 7; ++v) vertex(v, 0x8, float(v), float(v & 1));
  *at<uint32_t>(kRingStrips, 0, 4) = 4;
  *at<uint32_t>(kRingStrips, 1, 4) = 3;
  // The lengths 4 and 3 add up to the count of 7, as a strip request requires.
  send(1, 0, 7, 5, 0x8, 0x8, 2);
  ASSERT_EQ(drawn.size(), 1u);
  EXPECT_EQ(drawn[0].stripLengths, (std::vector<uint32_t>{4, 3}));
}

TEST_F(Vtl, ASplitFanDrawsTheUnsplitFansTriangles) {
  // Turns fan pieces into triangles of first, previous and current vertex. The x values differ
  // within a fan, so x alone identifies a corner.
  auto triangles = [](const std::vector<Drawn>& pieces) {
    std::vector<std::array<float, 3>> t;  // x of each corner
    for (const Drawn& d : pieces)
      for (uint32_t i = 2; i < d.count; ++i) t.push_back({d.positions[0][0], d.positions[i - 1][0], d.positions[i][0]});
    return t;
  };
  for (uint32_t v = 0; v < 6; ++v) vertex(v, 0x8, float(v), 0);
  send(1, 0, 6, 6, 0x8, 0x8, 0);
  auto whole = triangles(drawn);
  drawn.clear();
  for (uint32_t v = 0; v < 4; ++v) vertex(200 + v, 0x8, float(v), 0);
  // Bit 0x200 says the fan goes on in a later piece. This piece gives (0,1,2) and (0,2,3); drawn
  // is not cleared before the next one, so both pieces are compared together with the whole fan.
  send(1, 200, 4, 6 | 0x200, 0x8, 0x8, 0);
  vertex(300, 0x8, -1, 0);  // overwritten by the centre
  vertex(301, 0x8, -1, 0);  // overwritten by the previous piece's last vertex
  vertex(302, 0x8, 4, 0);
  vertex(303, 0x8, 5, 0);
  // Bit 0x100 marks a continuation. With slots 300 and 301 replaced by x = 0 and x = 3, it adds
  // (0,3,4) and (0,4,5). A -1 left in either slot would show up in the triangles.
  send(1, 300, 4, 6 | 0x100, 0x8, 0x8, 0);
  EXPECT_EQ(triangles(drawn), whole);
}

TEST_F(Vtl, CopyModeReadsItsArraysFromTheRequest) {
  auto f = [](float x) {
    uint32_t w;
    std::memcpy(&w, &x, 4);
    return w;
  };
  // Shared flags: no flag words; positions only.
  std::vector<uint32_t> data;
  for (int v = 0; v < 3; ++v)
    for (float c : {float(v), 0.0f, 0.0f, 1.0f}) data.push_back(f(c));
  send(0, 0, 3, 4, 0x8, 0x8, 0, data);
  ASSERT_EQ(drawn.size(), 1u);
  EXPECT_EQ(drawn[0].positions[2][0], 2.0f);
  EXPECT_EQ(consumed(), 0xDEADu);  // the ring is not touched
  struct Row {
    const char* name;
    uint16_t orF, andF;
    size_t words;
  } refused[] = {{"edge flags", 0x9, 0x9, 12}, {"arrays past the command", 0x8, 0x8, 8}};
  for (const Row& r : refused) {
    drawn.clear();
    send(0, 0, 3, 4, r.orF, r.andF, 0, std::vector<uint32_t>(r.words, 0));
    EXPECT_TRUE(drawn.empty()) << r.name;
  }
}

}  // namespace
