// CallLists, the maps and the pixel maps: inline or out of line at the half's edge,
// packed control points, the client's checks and a failed packing block; the polygon
// stipple's mask unpacked under the unpack state.
#include <numeric>

#include "seam.h"
#include "varlen.h"

namespace clienttest {
namespace {

// Exercises the client's variable-length GL commands by calling through a dispatch table and then
// examining what was sent. Tests make their calls, take the log from finish() and let sent()
// flatten it into Sent records, where a small command carries its whole body and a large one is
// split into fixed fields and an out-of-line tail. The expected bytes are computed in the tests
// from the caller's arrays, so packing and bit order are checked independently of the client.
// Calls queue until finish(), so the checks on a call must follow it, and error() is read after
// that.
class VarLen : public ContextTest {
 protected:
  // Render commands and large commands sent, in order.
  struct Sent {
    bool large;
    uint16_t opcode;
    uint32_t length;             // inline: the command's; large: L
    std::vector<uint8_t> fixed;  // large: the fields after L and opcode
    std::vector<uint8_t> data;   // inline: the body; large: the tail
    // Stays 0 for an inline command, whose initializer leaves it out. For a large one it is the
    // address the tail was sent from, which lets a test tell the client's copy from the caller's
    // array.
    uint64_t tailAddress = 0;
  };
  // Within one escape the small render commands are listed before the large one, so queued
  // commands precede the large command that follows them.
  std::vector<Sent> sent(const std::vector<Escape>& log) {
    std::vector<Sent> out;
    for (const Escape& e : log) {
      // The logged body lacks the 4-byte command header, so 4 is added back to give the length the
      // command has on the wire.
      for (const RenderCmd& c : e.renders) out.push_back({false, c.opcode, uint32_t(c.body.size() + 4), {}, c.body});
      // A large command needs at least 8 bytes in the half, since L and the opcode are read from
      // there as two 32-bit words. Anything shorter is left out and shows up as a wrong count in
      // the test.
      if (e.sub != GLCMD_RENDER_LARGE || e.inHalf.size() < 8) continue;
      uint32_t L, op;
      std::memcpy(&L, e.inHalf.data(), 4);
      std::memcpy(&op, e.inHalf.data() + 4, 4);
      out.push_back({true, uint16_t(op), L, std::vector<uint8_t>(e.inHalf.begin() + 8, e.inHalf.end()), e.tail,
                     e.outOfLine});
    }
    return out;
  }
};

template <class T>
std::vector<uint8_t> asBytes(const std::vector<T>& v) {
  // Gives the values' bytes in memory order, with no padding. T must be trivially copyable because
  // the bytes are taken with memcpy.
  std::vector<uint8_t> b(v.size() * sizeof(T));
  std::memcpy(b.data(), v.data(), b.size());
  return b;
}
template <class T>
std::vector<T> ramp(size_t n) {
  // Values run from 1 to 251 and repeat, so they fit a uint8_t and none is zero, which keeps them
  // distinct from zero padding. The period of 251 is not a power of two, so data shifted by 256
  // elements or another such block would not match.
  std::vector<T> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = T(i % 251) + T(1);
  return v;
}

// Each function at the half's edge: a command of 8120 bytes (or the largest below it)
// goes inline, one of 8124 out of line with its fixed L and the values as the tail.
TEST_F(VarLen, InlineUpToTheLargestCommandThenOutOfLine) {
  struct Row {
    const char* name;
    uint16_t opcode;
    uint32_t L;
    // Calls with `size` values; returns the values' bytes as they must travel.
    std::function<std::vector<uint8_t>(const ProcTable*, int32_t)> call;
    // Element counts or orders handed to `call`, not bytes. The maps use one-component targets
    // with one order fixed at 1, so there too the number equals the count of values.
    int32_t inlineSize, largeSize;
    // inlineLength is the whole command with its header and padding; largeBytes is the tail alone,
    // without padding.
    uint32_t inlineLength, largeBytes;
  };
  // Inline length is 4 for the header, plus the fixed fields, plus the values. For glCallLists
  // that is 4 + 8 + 8108 = 8120; with 8112 names it would be 8124, so the command goes large. Its
  // L of 16 covers L, opcode, count and type.
  const Row rows[] = {
      {"glCallLists", 2, 16,
       [](const ProcTable* t, int32_t n) {
         auto v = ramp<uint8_t>(size_t(n));
         CALL(t, glCallLists)(n, GL_UNSIGNED_BYTE, v.data());
         return v;
       },
       8108, 8112, 8120, 8112},
      {"glMap1f", 144, 24,
       [](const ProcTable* t, int32_t order) {
         auto v = ramp<float>(size_t(order));
         CALL(t, glMap1f)(GL_MAP1_INDEX, 0, 1, 1, order, v.data());
         return asBytes(v);
       },
       2025, 2026, 8120, 8104},
      {"glMap1d", 143, 32,
       [](const ProcTable* t, int32_t order) {
         // Doubles move the length in steps of 8, so 8120 cannot be hit: 28 + 1011 * 8 = 8116, and
         // one more gives 8124.
         auto v = ramp<double>(size_t(order));
         CALL(t, glMap1d)(GL_MAP1_INDEX, 0, 1, 1, order, v.data());
         return asBytes(v);
       },
       1011, 1012, 8116, 8096},
      {"glMap2f", 146, 36,
       [](const ProcTable* t, int32_t vorder) {
         auto v = ramp<float>(size_t(vorder));
         CALL(t, glMap2f)(GL_MAP2_INDEX, 0, 1, vorder, 1, 0, 1, 1, vorder, v.data());
         return asBytes(v);
       },
       2022, 2023, 8120, 8092},
      {"glMap2d", 145, 52,
       [](const ProcTable* t, int32_t vorder) {
         auto v = ramp<double>(size_t(vorder));
         CALL(t, glMap2d)(GL_MAP2_INDEX, 0, 1, vorder, 1, 0, 1, 1, vorder, v.data());
         return asBytes(v);
       },
       1009, 1010, 8120, 8080},
      {"glPixelMapfv", 168, 16,
       [](const ProcTable* t, int32_t n) {
         auto v = ramp<float>(size_t(n));
         CALL(t, glPixelMapfv)(GL_PIXEL_MAP_I_TO_R, n, v.data());
         return asBytes(v);
       },
       2027, 2028, 8120, 8112},
      {"glPixelMapuiv", 169, 16,
       [](const ProcTable* t, int32_t n) {
         auto v = ramp<uint32_t>(size_t(n));
         CALL(t, glPixelMapuiv)(GL_PIXEL_MAP_I_TO_R, n, v.data());
         return asBytes(v);
       },
       2027, 2028, 8120, 8112},
      {"glPixelMapusv", 170, 16,
       [](const ProcTable* t, int32_t n) {
         // 4055 shorts are 8110 bytes. Rounded up to 8112 and added to 12 they make 8124, so the
         // padded size decides the form, yet the tail travels with its 8110 bytes unpadded.
         auto v = ramp<uint16_t>(size_t(n));
         CALL(t, glPixelMapusv)(GL_PIXEL_MAP_I_TO_R, n, v.data());
         return asBytes(v);
       },
       4054, 4055, 8120, 8110},
  };
  for (const Row& r : rows) {
    std::vector<uint8_t> values = r.call(table, r.inlineSize);
    std::vector<Sent> s = sent(finish());
    ASSERT_EQ(s.size(), 1u) << r.name;
    EXPECT_FALSE(s[0].large) << r.name;
    EXPECT_EQ(s[0].opcode, r.opcode) << r.name;
    EXPECT_EQ(s[0].length, r.inlineLength) << r.name;
    ASSERT_GE(s[0].data.size(), values.size());
    // The values are the last thing in the body, so they are located from its end, after rounding
    // their size up to 4 for the padding. This avoids knowing the size of each function's fixed
    // fields.
    EXPECT_TRUE(std::equal(values.begin(), values.end(), s[0].data.end() - ptrdiff_t((values.size() + 3) & ~size_t(3))))
        << r.name;

    values = r.call(table, r.largeSize);
    s = sent(finish());
    ASSERT_EQ(s.size(), 1u) << r.name;
    EXPECT_TRUE(s[0].large) << r.name;
    EXPECT_EQ(s[0].opcode, r.opcode) << r.name;
    EXPECT_EQ(s[0].length, r.L) << r.name;
    // L counts its own word and the opcode word, which sent() has already removed, hence the 8.
    EXPECT_EQ(s[0].fixed.size(), r.L - 8) << r.name;
    EXPECT_EQ(s[0].data.size(), r.largeBytes) << r.name;
    EXPECT_EQ(s[0].data, values) << r.name;
  }
}

// The fixed fields in protocol order, inline and in the large form alike.
TEST_F(VarLen, FixedFieldsInProtocolOrder) {
  // Two values serve as both points of a one-component map. The orders 1 and 2 and the four
  // differing bounds make a swapped pair of fields visible.
  const double pd[2] = {5, 6};
  const float pf[2] = {5, 6};
  CALL(table, glMap2d)(GL_MAP2_INDEX, 1.5, 2.5, 1, 1, 3.5, 4.5, 1, 2, pd);
  CALL(table, glMap2f)(GL_MAP2_INDEX, 1.5f, 2.5f, 1, 1, 3.5f, 4.5f, 1, 2, pf);
  CALL(table, glMap1d)(GL_MAP1_INDEX, 1.5, 2.5, 1, 2, pd);
  CALL(table, glMap1f)(GL_MAP1_INDEX, 1.5f, 2.5f, 1, 2, pf);
  CALL(table, glCallLists)(5, GL_UNSIGNED_BYTE, "\1\2\3\4\5");
  std::vector<Sent> s = sent(finish());
  ASSERT_EQ(s.size(), 5u);
  // Concatenates the arguments' bytes left to right, each at the width of its own type, so the
  // literal's suffix matters: 1.5 adds 8 bytes, 1.5f and 1u add 4, and '\1' adds one.
  auto fields = [](auto... v) {
    std::vector<uint8_t> out;
    auto add = [&](auto x) {
      const auto* p = reinterpret_cast<const uint8_t*>(&x);
      out.insert(out.end(), p, p + sizeof x);
    };
    (add(v), ...);
    return out;
  };
  auto head = [](const Sent& x, size_t n) { return std::vector<uint8_t>(x.data.begin(), x.data.begin() + ptrdiff_t(n)); };
  // The double forms put the bounds ahead of the target and orders, while the float forms start
  // with the target and keep each order next to its bounds. Strides are not sent, as the points
  // travel dense.
  EXPECT_EQ(head(s[0], 44), fields(1.5, 2.5, 3.5, 4.5, uint32_t(GL_MAP2_INDEX), 1u, 2u));
  EXPECT_EQ(head(s[1], 28), fields(uint32_t(GL_MAP2_INDEX), 1.5f, 2.5f, 1u, 3.5f, 4.5f, 2u));
  EXPECT_EQ(head(s[2], 24), fields(1.5, 2.5, uint32_t(GL_MAP1_INDEX), 2u));
  EXPECT_EQ(head(s[3], 16), fields(uint32_t(GL_MAP1_INDEX), 1.5f, 2.5f, 2u));
  // 4 for the header, 8 for count and type and 5 names make 17, padded to 20. The 13 bytes
  // compared next stop before the padding.
  EXPECT_EQ(s[4].length, 20u);
  EXPECT_EQ(head(s[4], 13), fields(5u, uint32_t(GL_UNSIGNED_BYTE), '\1', '\2', '\3', '\4', '\5'));

  // 1010 doubles is the smallest count that takes this map out of line: 48 + 8080 = 8128 bytes.
  std::vector<double> big = ramp<double>(1010);
  CALL(table, glMap2d)(GL_MAP2_INDEX, 1.5, 2.5, 1010, 1, 3.5, 4.5, 1, 1010, big.data());
  s = sent(finish());
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].fixed, fields(1.5, 2.5, 3.5, 4.5, uint32_t(GL_MAP2_INDEX), 1u, 1010u));
  EXPECT_EQ(s[0].data, asBytes(big)) << "dense points go as they are, in the client's copy";
}

// Strided control points travel dense, u outer and v inner, inline or through a
// packed block; the oracle indexes the caller's array directly.
TEST_F(VarLen, StridedPointsArePackedDense) {
  struct Row {
    const char* name;
    uint32_t target;
    int32_t uorder, vorder, ustride, vstride;  // vorder 0: a one-dimensional map
  };
  // Strides count components, not bytes. With ustride 3 and vstride 9 the three u points of a
  // normal map lie next to each other in memory, so packing has to reorder them and not merely
  // drop gaps. The large rows exceed the inline limit even as floats: 700 * 3 * 4 = 8400 bytes.
  const Row rows[] = {
      {"map1 stride 5", GL_MAP1_VERTEX_3, 4, 0, 5, 0},
      {"map1 dense", GL_MAP1_VERTEX_4, 4, 0, 4, 0},
      {"map1 large stride 7", GL_MAP1_VERTEX_3, 700, 0, 7, 0},
      {"map2 dense", GL_MAP2_VERTEX_3, 4, 4, 12, 3, },
      {"map2 v outer in memory", GL_MAP2_NORMAL, 3, 5, 3, 9},
      {"map2 padded", GL_MAP2_COLOR_4, 4, 3, 20, 6},
      {"map2 large padded", GL_MAP2_TEXTURE_COORD_2, 40, 60, 150, 2 + 0},
      {"map2 large strided", GL_MAP2_TEXTURE_COORD_2, 40, 60, 200, 3},
  };
  for (const Row& r : rows)
    for (bool doubles : {false, true}) {
      // Components per point, looked up in the client's own target table. A target missing there
      // would leave k at 0 and the expected points empty, so new rows must use listed targets.
      uint32_t k = 0;
      for (const qxglclt::MapTarget& m : qxglclt::kMapTargets)
        if (m.target == r.target) k = m.components;
      int32_t vorder = r.vorder ? r.vorder : 1;
      // The array ends at the last component of the last point, with no trailing stride. For "map1
      // stride 5" that is 3 * 5 + 3 = 18 values and not 20.
      size_t span = size_t(r.uorder - 1) * size_t(r.ustride) + size_t(vorder - 1) * size_t(r.vstride) + k;
      std::vector<double> src(span);
      // Every element is distinct, so a misplaced point shows. The values stay below 8000 and end
      // in .5, which a float holds exactly, so the float copies lose nothing.
      for (size_t i = 0; i < span; ++i) src[i] = double(i) + 0.5;
      std::vector<double> want;
      for (int32_t i = 0; i < r.uorder; ++i)
        for (int32_t j = 0; j < vorder; ++j)
          for (uint32_t c = 0; c < k; ++c) want.push_back(src[size_t(i * r.ustride + j * r.vstride) + c]);
      std::vector<float> srcf(src.begin(), src.end()), wantf(want.begin(), want.end());
      if (r.vorder == 0 && doubles) CALL(table, glMap1d)(r.target, 0, 1, r.ustride, r.uorder, src.data());
      if (r.vorder == 0 && !doubles) CALL(table, glMap1f)(r.target, 0, 1, r.ustride, r.uorder, srcf.data());
      if (r.vorder && doubles)
        CALL(table, glMap2d)(r.target, 0, 1, r.ustride, r.uorder, 0, 1, r.vstride, r.vorder, src.data());
      if (r.vorder && !doubles)
        CALL(table, glMap2f)(r.target, 0, 1, r.ustride, r.uorder, 0, 1, r.vstride, r.vorder, srcf.data());
      std::vector<Sent> s = sent(finish());
      ASSERT_EQ(s.size(), 1u) << r.name;
      std::vector<uint8_t> points = doubles ? asBytes(want) : asBytes(wantf);
      if (s[0].large) {
        EXPECT_EQ(s[0].data, points) << r.name << (doubles ? " d" : " f");
      } else {
        ASSERT_GE(s[0].data.size(), points.size()) << r.name;
        // Points are whole 4- or 8-byte values, so no padding follows them and they end where the
        // body ends.
        EXPECT_TRUE(std::equal(points.begin(), points.end(), s[0].data.end() - ptrdiff_t(points.size())))
            << r.name << (doubles ? " d" : " f");
      }
    }
}

// The client's checks, the 64-bit sizes and the large-command limit: each records its
// error (the first one wins) and sends nothing.
TEST_F(VarLen, ErrorsSendNothing) {
  float p[64] = {};
  struct Row {
    const char* name;
    std::function<void(const ProcTable*)> call;
    GLenum error;  // GL_NO_ERROR: sent
  };
  // Rows with nullptr must be refused before any point is read. In "Map2f 2^32 x 16 bytes" the
  // orders alone multiply to 2^32, which is 0 in 32 bits, so the size has to be computed in 64.
  // Oversized maps and pixel maps give GL_INVALID_VALUE, oversized glCallLists GL_OUT_OF_MEMORY.
  const Row rows[] = {
      {"Map1f unknown target", [&](auto t) { CALL(t, glMap1f)(0x0D99, 0, 1, 3, 2, p); }, GL_INVALID_ENUM},
      {"Map1f stride below k", [&](auto t) { CALL(t, glMap1f)(GL_MAP1_VERTEX_3, 0, 1, 2, 2, p); }, GL_INVALID_VALUE},
      {"Map1d order 0", [&](auto t) { CALL(t, glMap1d)(GL_MAP1_VERTEX_3, 0, 1, 3, 0, nullptr); }, GL_INVALID_VALUE},
      {"Map1d two-dimensional target",
       [&](auto t) {
         // The client accepts a two-dimensional target here and sends the command, so the row
         // needs real data: 2 points of 3 doubles.
         double d[6] = {};
         CALL(t, glMap1d)(GL_MAP2_VERTEX_3, 0, 1, 3, 2, d);
       },
       GL_NO_ERROR},
      {"Map2f unknown target", [&](auto t) { CALL(t, glMap2f)(GL_MAP1_GRID_DOMAIN, 0, 1, 3, 2, 0, 1, 3, 2, p); },
       GL_INVALID_ENUM},
      {"Map2f vstride below k", [&](auto t) { CALL(t, glMap2f)(GL_MAP2_VERTEX_4, 0, 1, 8, 2, 0, 1, 3, 2, p); },
       GL_INVALID_VALUE},
      {"Map2f ustride below k", [&](auto t) { CALL(t, glMap2f)(GL_MAP2_VERTEX_4, 0, 1, 3, 2, 0, 1, 4, 2, p); },
       GL_INVALID_VALUE},
      {"Map2d uorder 0", [&](auto t) { CALL(t, glMap2d)(GL_MAP2_INDEX, 0, 1, 1, 0, 0, 1, 1, 2, nullptr); },
       GL_INVALID_VALUE},
      {"Map2d vorder 0", [&](auto t) { CALL(t, glMap2d)(GL_MAP2_INDEX, 0, 1, 1, 2, 0, 1, 1, 0, nullptr); },
       GL_INVALID_VALUE},
      {"PixelMapfv -1", [&](auto t) { CALL(t, glPixelMapfv)(GL_PIXEL_MAP_I_TO_R, -1, p); }, GL_INVALID_VALUE},
      {"PixelMapfv 0", [&](auto t) { CALL(t, glPixelMapfv)(GL_PIXEL_MAP_I_TO_R, 0, p); }, GL_NO_ERROR},
      // Sizes whose 32-bit product wraps to a small number.
      {"Map2f 2^32 x 16 bytes",
       [&](auto t) { CALL(t, glMap2f)(GL_MAP2_VERTEX_4, 0, 1, 0x40000, 0x10000, 0, 1, 4, 0x10000, p); },
       GL_INVALID_VALUE},
      {"Map1d 2^32 bytes", [&](auto t) { CALL(t, glMap1d)(GL_MAP1_VERTEX_4, 0, 1, 4, 0x08000000, nullptr); },
       GL_INVALID_VALUE},
      {"PixelMapuiv 2^32 bytes", [&](auto t) { CALL(t, glPixelMapuiv)(GL_PIXEL_MAP_I_TO_R, 0x40000000, nullptr); },
       GL_INVALID_VALUE},
      {"PixelMapusv past 64 MiB", [&](auto t) { CALL(t, glPixelMapusv)(GL_PIXEL_MAP_I_TO_R, 0x2000001, nullptr); },
       GL_INVALID_VALUE},
      {"PixelMapfv past 64 MiB", [&](auto t) { CALL(t, glPixelMapfv)(GL_PIXEL_MAP_I_TO_R, 0x1000001, nullptr); },
       GL_INVALID_VALUE},
      {"CallLists 0x7FFFFFFF ints", [&](auto t) { CALL(t, glCallLists)(0x7FFFFFFF, GL_UNSIGNED_INT, nullptr); },
       GL_OUT_OF_MEMORY},
      {"CallLists past 64 MiB", [&](auto t) { CALL(t, glCallLists)(0x1000001, GL_INT, nullptr); }, GL_OUT_OF_MEMORY},
      {"CallLists bad type: the server's", [&](auto t) { CALL(t, glCallLists)(3, 0x140A, p); }, GL_NO_ERROR},
      {"CallLists n < 0: the server's", [&](auto t) { CALL(t, glCallLists)(-3, GL_BYTE, p); }, GL_NO_ERROR},
  };
  for (const Row& r : rows) {
    r.call(table);
    std::vector<Sent> s = sent(finish());
    EXPECT_EQ(s.size(), r.error == GL_NO_ERROR ? 1u : 0u) << r.name;
    EXPECT_EQ(error(), r.error) << r.name;
  }
  // The first error wins.
  CALL(table, glPixelMapfv)(GL_PIXEL_MAP_I_TO_R, -1, p);
  // This call alone would record GL_INVALID_ENUM, as the first row shows; the pending
  // GL_INVALID_VALUE must survive it.
  CALL(table, glMap1f)(0x0D99, 0, 1, 3, 2, p);
  EXPECT_EQ(error(), GLenum(GL_INVALID_VALUE));
}

// The application's array goes out of line only as the client's own copy (the server
// reads no other memory of the program), freed after the request. A copy or packing
// block that cannot be made: GL_OUT_OF_MEMORY, the large header withdrawn, the
// commands queued before and after arrive as they were.
TEST_F(VarLen, OutOfLineDataTravelsInABlockOfTheClient) {
  // Sizes are chosen to go out of line: the dense points and the list names are 8400 bytes each,
  // the pixel map 16000. The strided array also packs down to 8400.
  std::vector<float> strided(3 * 5 * 700), dense(3 * 700);
  std::vector<uint32_t> names(2100, 1);
  std::vector<float> map(4000, 0.5f);
  struct Row {
    const char* name;
    const void* data;
    std::function<void(const ProcTable*)> call;
  } rows[] = {
      {"packed control points", strided.data(),
       [&](const ProcTable* t) { CALL(t, glMap1f)(GL_MAP1_VERTEX_3, 0, 1, 5, 700, strided.data()); }},
      {"dense control points", dense.data(),
       [&](const ProcTable* t) { CALL(t, glMap1f)(GL_MAP1_VERTEX_3, 0, 1, 3, 700, dense.data()); }},
      {"list names", names.data(),
       [&](const ProcTable* t) { CALL(t, glCallLists)(2100, GL_UNSIGNED_INT, names.data()); }},
      {"pixel map", map.data(),
       [&](const ProcTable* t) { CALL(t, glPixelMapfv)(GL_PIXEL_MAP_I_TO_R, 4000, map.data()); }},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // Counted just before the call, so blocks that were already live do not matter; the same count
    // after finish() shows the copy was released.
    const size_t blocks = win32::liveLocalBlocks();
    r.call(table);
    std::vector<Sent> s = sent(finish());
    ASSERT_EQ(s.size(), 1u);
    EXPECT_TRUE(s[0].large);
    EXPECT_NE(s[0].tailAddress, 0u);
    EXPECT_NE(s[0].tailAddress, reinterpret_cast<uintptr_t>(r.data));
    EXPECT_FALSE(s[0].data.empty());
    EXPECT_EQ(win32::liveLocalBlocks(), blocks);
    EXPECT_EQ(error(), GLenum(GL_NO_ERROR));

    // The two point sizes bracket the failing call. Both must arrive, with nothing between them,
    // which shows that the partly written large command was removed without disturbing its
    // neighbours.
    CALL(table, glPointSize)(3);
    win32::failLocalAlloc(1);
    r.call(table);
    // Allocation is restored before the next command and finish(), so the failure is confined to
    // the call under test.
    win32::failLocalAlloc(0);
    CALL(table, glPointSize)(4);
    s = sent(finish());
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(s[0].opcode, 100u);
    EXPECT_EQ(s[1].opcode, 100u);
    EXPECT_FALSE(s[1].large);
    EXPECT_EQ(error(), GLenum(GL_OUT_OF_MEMORY));
  }
}

// The stipple command: a tight pixel-store header, then 32 rows of 4 bytes, MSB first,
// read from the caller's mask under every unpack state; each bit taken as GL finds it.
TEST_F(VarLen, PolygonStippleSendsTheMaskTightUnderTheUnpackState) {
  struct Row {
    const char* name;
    int alignment, rowLength, skipRows, skipPixels;
    bool lsbFirst;
    uint32_t length;  // of the command
  } rows[] = {
      {"defaults", 4, 0, 0, 0, false, 156},
      {"alignment 8 reserves wider rows", 8, 0, 0, 0, false, 284},
      {"alignment 1", 1, 0, 0, 0, false, 156},
      {"LSB first", 4, 0, 0, 0, true, 156},
      {"row length, skips within a byte", 2, 45, 2, 3, false, 156},
      {"skip pixels of whole bytes, LSB first", 4, 0, 1, 16, true, 156},
      {"all of it", 8, 70, 3, 13, true, 284},
  };
  std::vector<uint8_t> source(1024);
  // The second term keeps the pattern from repeating after 256 bytes, so reading from a wrong row
  // is noticed. The furthest read, in "all of it", is byte 34 * 16 + 5 = 549, well inside the
  // 1024.
  for (size_t i = 0; i < source.size(); ++i) source[i] = uint8_t(i * 37u + (i >> 3) * 11u + 5u);
  // Unpack state persists between rows, so all five values are set each time. The later count of
  // one command also shows that setting them sends no render command.
  auto set = [&](GLenum pname, int v) { CALL(table, glPixelStorei)(pname, v); };
  for (const Row& r : rows) {
    set(GL_UNPACK_ALIGNMENT, r.alignment);
    set(GL_UNPACK_ROW_LENGTH, r.rowLength);
    set(GL_UNPACK_SKIP_ROWS, r.skipRows);
    set(GL_UNPACK_SKIP_PIXELS, r.skipPixels);
    set(GL_UNPACK_LSB_FIRST, r.lsbFirst);
    CALL(table, glPolygonStipple)(source.data());
    std::vector<Sent> s = sent(finish());
    ASSERT_EQ(s.size(), 1u) << r.name;
    EXPECT_FALSE(s[0].large) << r.name;
    EXPECT_EQ(s[0].opcode, 102u) << r.name;
    EXPECT_EQ(s[0].length, r.length) << r.name;
    ASSERT_EQ(s[0].data.size(), r.length - 4u) << r.name;
    glproto::PixelStoreHeader h;
    std::memcpy(&h, s[0].data.data(), sizeof h);
    EXPECT_EQ(std::vector<uint32_t>({h.swapBytes, h.lsbFirst, h.pad, h.reserved, h.rowLength, h.skipRows,
                                     h.skipPixels, h.alignment}),
              std::vector<uint32_t>({0, 0, 0, 0, 0, 0, 0, 1}))
        << r.name;
    const int rowPixels = r.rowLength > 0 ? r.rowLength : 32;
    // Bytes per source row, rounded up to the alignment. A row length of 45 takes 6 bytes, already
    // a multiple of 2; 70 takes 9, which alignment 8 raises to 16.
    const int stride = ((rowPixels + 7) / 8 + r.alignment - 1) / r.alignment * r.alignment;
    const uint8_t* mask = s[0].data.data() + sizeof h;
    for (int y = 0; y < 32; ++y)
      for (int x = 0; x < 32; ++x) {
        // Skipped pixels are counted in bits and may start inside a byte. With a skip of 13, pixel
        // 0 is bit 13: byte 1, shifted right by 5 when LSB first or by 2 when MSB first.
        const int bit = r.skipPixels + x;
        const uint8_t b = source[size_t((r.skipRows + y) * stride + bit / 8)];
        const bool want = r.lsbFirst ? (b >> (bit % 8)) & 1 : (b >> (7 - bit % 8)) & 1;
        const bool got = (mask[y * 4 + x / 8] >> (7 - x % 8)) & 1;
        ASSERT_EQ(got, want) << r.name << ": pixel " << x << ", " << y;
      }
    // The mask stays packed at 4 bytes per row even when wider rows are reserved. For the 284-byte
    // commands the remaining 128 bytes must be zero, not leftover buffer contents.
    for (size_t i = sizeof h + 128; i < s[0].data.size(); ++i) ASSERT_EQ(s[0].data[i], 0) << r.name << " byte " << i;
  }
  // Inside a pair: refused, nothing of it sent.
  set(GL_UNPACK_ALIGNMENT, 4);
  CALL(table, glBegin)(GL_TRIANGLES);
  CALL(table, glVertex2f)(0, 0);
  CALL(table, glPolygonStipple)(source.data());
  CALL(table, glEnd)();
  // The pair and its vertex may still arrive, so the check looks for the stipple opcode and not
  // for an empty log.
  for (const Sent& x : sent(finish())) EXPECT_NE(x.opcode, 102u);
  EXPECT_EQ(error(), GLenum(GL_INVALID_OPERATION));
}

}  // namespace
}  // namespace clienttest
