// The pixel commands at the seam, as bytes: glDrawPixels inline and large, its banded
// transfer through the client buffer (probe, bands, fallback, hostile records, two
// threads), glBitmap at every bit offset, the pixel-store setters, and image replies
// spread under the pack state. Client memory is addressed by one written-out model of
// GL's pixel-store rules; zoomed bands are checked against GL's pixel-centre rule.
#include <bit>
#include <cmath>
#include <functional>
#include <map>
#include <set>

#include "glproto/glpixel.h"
#include "seam.h"

namespace clienttest {
namespace {

Seam seam;
Exports drv;

// ---- GL's pixel-store rules for client memory, written out once ----

struct Store {
  const char* name = "defaults";
  int alignment = 4, rowLength = 0, skipRows = 0, skipPixels = 0;
  bool swap = false, lsbFirst = false;
};

int alignedRow(int bytes, int alignment) { return (bytes + alignment - 1) / alignment * alignment; }

// Byte b of value k of pixel (x, y), pixels of `components` values of `bytes` bytes.
size_t valueByte(const Store& s, int width, int components, int bytes, int x, int y, int k, int b) {
  const int group = components * bytes;
  const int distance = alignedRow((s.rowLength > 0 ? s.rowLength : width) * group, s.alignment);
  return size_t((s.skipRows + y) * distance + (s.skipPixels + x) * group + k * bytes + b);
}

// The byte and bit mask of bit k of pixel (x, y) of a GL_BITMAP image.
std::pair<size_t, uint8_t> bitmapBit(const Store& s, int width, int components, int x, int y, int k) {
  const int distance = alignedRow(((s.rowLength > 0 ? s.rowLength : width) * components + 7) / 8, s.alignment);
  const int bit = (s.skipPixels + x) * components + k;
  const uint8_t mask = s.lsbFirst ? uint8_t(1u << (bit % 8)) : uint8_t(0x80u >> (bit % 8));
  return {size_t((s.skipRows + y) * distance + bit / 8), mask};
}

struct Kind {
  const char* name;
  GLenum format, type;
  int components, bytes;  // bytes 0: GL_BITMAP
};

bool asWords(const Kind& k) { return k.bytes == 1 && (k.format == GL_RGB || k.format == GL_RGBA); }

// An image as a request carries it: dense; one-byte RGB and RGBA as 32-bit pixels
// 0xAARRGGBB top row first; bitmaps as MSB-first rows of whole bytes.
std::vector<uint8_t> requestImage(const Store& s, const Kind& k, int w, int h, const std::vector<uint8_t>& src) {
  std::vector<uint8_t> out;
  if (k.bytes == 0) {
    const int rowBytes = (w * k.components + 7) / 8;
    for (int y = 0; y < h; ++y) {
      std::vector<uint8_t> row(size_t(rowBytes), 0);
      for (int x = 0; x < w; ++x)
        for (int c = 0; c < k.components; ++c) {
          auto [at, mask] = bitmapBit(s, w, k.components, x, y, c);
          const int bit = x * k.components + c;
          if (src[at] & mask) row[size_t(bit / 8)] |= uint8_t(0x80u >> (bit % 8));
        }
      out.insert(out.end(), row.begin(), row.end());
    }
  } else if (asWords(k)) {
    for (int y = h - 1; y >= 0; --y)
      for (int x = 0; x < w; ++x) {
        auto v = [&](int c) { return src[valueByte(s, w, k.components, 1, x, y, c, 0)]; };
        out.insert(out.end(), {v(2), v(1), v(0), k.components == 4 ? v(3) : uint8_t(0)});
      }
  } else {
    const bool swap = s.swap && k.bytes > 1;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        for (int c = 0; c < k.components; ++c)
          for (int b = 0; b < k.bytes; ++b)
            out.push_back(src[valueByte(s, w, k.components, k.bytes, x, y, c, swap ? k.bytes - 1 - b : b)]);
  }
  return out;
}

std::vector<uint8_t> pattern(size_t n, uint32_t seed = 3) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = uint8_t(i * 29u + (i >> 8) * 7u + seed);
  return v;
}

uint32_t word(const uint8_t* p) {
  uint32_t w;
  std::memcpy(&w, p, 4);
  return w;
}

glproto::DrawPixelsInfo record(bool rgb, float zx, float zy) {
  return {1, 1, 0, 1, rgb ? 1u : 0u, rgb ? 0u : 1u, std::bit_cast<uint32_t>(zx), std::bit_cast<uint32_t>(zy)};
}

// One command as sent: inline (length, body) or large (L, fields, tail).
struct Sent {
  bool large = false;
  uint16_t opcode = 0;
  uint32_t length = 0;
  std::vector<uint32_t> fields;  // DrawPixels: the pixel-store header's six words, then six
  std::vector<uint8_t> image;    // inline: after the fields; large: the tail
  std::vector<uint8_t> clientBuf;
  uint64_t context = 0;
  uint32_t band() const { return fields.size() > 9 ? fields[9] : 0; }
  uint32_t headerBand() const { return fields.size() > 1 ? fields[1] : 0; }
};

constexpr size_t kDrawPixelsFields = 48;

std::vector<Sent> commands(const std::vector<Escape>& log) {
  std::vector<Sent> out;
  auto fieldsOf = [](const uint8_t* p, size_t n) {
    std::vector<uint32_t> f;
    for (size_t at = 0; at + 4 <= n && at < kDrawPixelsFields; at += 4) f.push_back(word(p + at));
    return f;
  };
  for (const Escape& e : log) {
    for (const RenderCmd& c : e.renders) {
      Sent s;
      s.opcode = c.opcode;
      s.length = uint32_t(c.body.size() + 4);
      s.fields = fieldsOf(c.body.data(), c.body.size());
      const size_t n = std::min(c.body.size(), kDrawPixelsFields);
      s.image.assign(c.body.begin() + long(n), c.body.end());
      s.context = e.arg[0];
      out.push_back(s);
    }
    if (e.sub != GLCMD_RENDER_LARGE || e.inHalf.size() < 8) continue;
    Sent s;
    s.large = true;
    s.length = word(e.inHalf.data());
    s.opcode = uint16_t(word(e.inHalf.data() + 4));
    s.fields = fieldsOf(e.inHalf.data() + 8, e.inHalf.size() - 8);
    s.image = e.tail;
    s.clientBuf = e.clientBuf;
    s.context = e.arg[0];
    out.push_back(s);
  }
  return out;
}

class Pixels : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    seam.install();
    if (!drv.module) drv.load();
  }
  void SetUp() override {
    seam.script = nullptr;
    seam.commandResult = nullptr;
    seam.large = nullptr;
    win32::clearEnvironment();
    dc = win32::fakeDC(1);
    ctx = drv.createContext(dc);
    ASSERT_NE(ctx, nullptr);
    table = static_cast<const ProcTable*>(drv.setContext(dc, ctx, nullptr));
    ASSERT_NE(table, nullptr);
    CALL(table, glFinish)();
    seam.take();
  }
  void TearDown() override {
    seam.large = nullptr;
    drv.releaseContext(ctx);
    drv.deleteContext(ctx);
    seam.take();
  }
  GLenum error() {
    GLenum e = CALL(table, glGetError)();
    seam.take();
    return e;
  }
  std::vector<Sent> sent() {
    CALL(table, glFinish)();
    return commands(seam.take());
  }
  void store(GLenum pname, int v) { CALL(table, glPixelStorei)(pname, v); }
  void unpack(const Store& s) {
    store(GL_UNPACK_ALIGNMENT, s.alignment);
    store(GL_UNPACK_ROW_LENGTH, s.rowLength);
    store(GL_UNPACK_SKIP_ROWS, s.skipRows);
    store(GL_UNPACK_SKIP_PIXELS, s.skipPixels);
    store(GL_UNPACK_SWAP_BYTES, s.swap);
    store(GL_UNPACK_LSB_FIRST, s.lsbFirst);
  }
  void pack(const Store& s) {
    store(GL_PACK_ALIGNMENT, s.alignment);
    store(GL_PACK_ROW_LENGTH, s.rowLength);
    store(GL_PACK_SKIP_ROWS, s.skipRows);
    store(GL_PACK_SKIP_PIXELS, s.skipPixels);
    store(GL_PACK_SWAP_BYTES, s.swap);
    store(GL_PACK_LSB_FIRST, s.lsbFirst);
  }
  // The probe is answered by writing what `answer` gives into the client buffer.
  void serve(std::function<void(uint8_t*, GLHalfHeader&)> answer) {
    seam.large = [answer](const Escape& e, GLHalfHeader& h) {
      std::vector<Sent> s = commands({e});
      if (s.size() == 1 && s[0].opcode == 173 && s[0].band() == 1) answer(clientBuffer(), h);
    };
  }
  void serveRecord(const glproto::DrawPixelsInfo& info) {
    serve([info](uint8_t* buffer, GLHalfHeader&) { std::memcpy(buffer, &info, sizeof info); });
  }

  HDC dc = nullptr;
  HGLRC ctx = nullptr;
  const ProcTable* table = nullptr;
};

const std::vector<uint32_t> kTightStore = {0, 0, 0, 0, 0, 1};

std::vector<uint32_t> head(const std::vector<uint32_t>& f, size_t n) {
  return std::vector<uint32_t>(f.begin(), f.begin() + long(std::min(n, f.size())));
}

// ---- DrawPixels in one command ----

// The smallest cases, bytes written out: a 2 x 2 RGB image of bytes is a 68-byte command
// of four 32-bit pixels, top row first; 2 x 2 luminance bytes at alignment 4 reserve
// 8 bytes and carry the 4 densely, bottom row first.
TEST_F(Pixels, SmallImagesAreCarriedInTheCommand) {
  const uint8_t rgb[] = {1, 2, 3, 4, 5, 6, 0xEE, 0xEE, 7, 8, 9, 10, 11, 12, 0xEE, 0xEE};
  CALL(table, glDrawPixels)(2, 2, GL_RGB, GL_UNSIGNED_BYTE, rgb);
  const uint8_t luminance[] = {1, 2, 0xEE, 0xEE, 3, 4, 0xEE, 0xEE};
  CALL(table, glDrawPixels)(2, 2, GL_LUMINANCE, GL_UNSIGNED_BYTE, luminance);
  std::vector<Sent> out = sent();
  ASSERT_EQ(out.size(), 2u);
  EXPECT_FALSE(out[0].large);
  EXPECT_EQ(out[0].opcode, 173);
  EXPECT_EQ(out[0].length, 68u);
  EXPECT_EQ(out[0].fields, (std::vector<uint32_t>{0, 0, 0, 0, 0, 1, 2, 2, 0, 0, GL_RGB, GL_UNSIGNED_BYTE}));
  EXPECT_EQ(out[0].image, (std::vector<uint8_t>{9, 8, 7, 0, 12, 11, 10, 0, 3, 2, 1, 0, 6, 5, 4, 0}));
  EXPECT_EQ(out[1].length, 60u);
  EXPECT_EQ(out[1].image, (std::vector<uint8_t>{1, 2, 3, 4, 0, 0, 0, 0}));
}

// Every kind of image under the unpack state, inline: the image as the model reads it,
// the reserved rest zero, the tight pixel-store header with band 0.
TEST_F(Pixels, DrawPixelsUnpacksUnderTheUnpackState) {
  const Kind kinds[] = {
      {"RGB bytes", GL_RGB, GL_UNSIGNED_BYTE, 3, 1},       {"RGBA signed bytes", GL_RGBA, GL_BYTE, 4, 1},
      {"luminance bytes", GL_LUMINANCE, GL_UNSIGNED_BYTE, 1, 1}, {"LA shorts", GL_LUMINANCE_ALPHA, GL_SHORT, 2, 2},
      {"RGB floats", GL_RGB, GL_FLOAT, 3, 4},              {"depth uints", GL_DEPTH_COMPONENT, GL_UNSIGNED_INT, 1, 4},
      {"index bitmap", GL_COLOR_INDEX, GL_BITMAP, 1, 0},   {"stencil bitmap", GL_STENCIL_INDEX, GL_BITMAP, 1, 0},
  };
  const Store stores[] = {
      {"defaults"},
      {"alignment 1", 1},
      {"alignment 8", 8},
      {"row length", 2, 13},
      {"skips", 4, 0, 2, 3},
      {"swap", 4, 0, 0, 0, true},
      {"LSB first", 4, 0, 0, 0, false, true},
      {"all of it", 8, 12, 1, 5, true, true},
  };
  const int w = 7, h = 3;
  const std::vector<uint8_t> src = pattern(4096);
  for (const Kind& k : kinds)
    for (const Store& s : stores) {
      SCOPED_TRACE(std::string(k.name) + ", " + s.name);
      unpack(s);
      CALL(table, glDrawPixels)(w, h, k.format, k.type, src.data());
      std::vector<Sent> out = sent();
      ASSERT_EQ(out.size(), 1u);
      EXPECT_FALSE(out[0].large);
      const int stored = asWords(k) ? 4 : k.components;
      const int row = k.bytes ? w * stored * k.bytes : (w * k.components + 7) / 8;
      EXPECT_EQ(out[0].length, uint32_t(52 + (alignedRow(row, s.alignment) * h + 3) / 4 * 4));
      EXPECT_EQ(out[0].fields, (std::vector<uint32_t>{0, 0, 0, 0, 0, 1, w, h, 0, 0, k.format, k.type}));
      const std::vector<uint8_t> want = requestImage(s, k, w, h, src);
      ASSERT_GE(out[0].image.size(), want.size());
      EXPECT_EQ(std::vector<uint8_t>(out[0].image.begin(), out[0].image.begin() + long(want.size())), want);
      for (size_t i = want.size(); i < out[0].image.size(); ++i) ASSERT_EQ(out[0].image[i], 0) << "byte " << i;
    }
}

// Bitmaps at every bit offset: widths around a byte under skip pixels 0 to 7, both bit
// orders and two alignments, against the model, the bits past each row cleared.
TEST_F(Pixels, BitmapsAtEveryBitOffset) {
  const Kind bitmap{"bitmap", GL_COLOR_INDEX, GL_BITMAP, 1, 0};
  const std::vector<uint8_t> src = pattern(2048, 11);
  for (int width : {1, 7, 8, 9, 17})
    for (int skip = 0; skip < 8; ++skip)
      for (bool lsb : {false, true})
        for (int alignment : {1, 4}) {
          SCOPED_TRACE(testing::Message() << "width " << width << ", skip " << skip << (lsb ? ", LSB first" : "")
                                          << ", alignment " << alignment);
          const Store s{"", alignment, width == 9 ? 30 : 0, 1, skip, false, lsb};
          unpack(s);
          CALL(table, glBitmap)(width, 9, 0, 0, 1, 0, src.data());
          std::vector<Sent> out = sent();
          ASSERT_EQ(out.size(), 1u);
          EXPECT_EQ(out[0].opcode, 5);
          const int row = (width + 7) / 8;
          EXPECT_EQ(out[0].length, uint32_t(52 + alignedRow(row, alignment) * 9 + 3) / 4 * 4);
          EXPECT_EQ(head(out[0].fields, 6), kTightStore);
          const std::vector<uint8_t>& image = out[0].image;
          const std::vector<uint8_t> want = requestImage(s, bitmap, width, 9, src);
          ASSERT_GE(image.size(), want.size());
          EXPECT_EQ(std::vector<uint8_t>(image.begin(), image.begin() + long(want.size())), want);
        }
}

// ---- The pixel-store setters ----

TEST_F(Pixels, PixelStoreRoundsFloatsAndRefusesBadValues) {
  struct Row {
    const char* name;
    bool isFloat;
    GLenum pname;
    float value;
    GLint want;  // the value queried afterwards
    GLenum error;
  } rows[] = {
      {"alignment 1.6 rounds to 2", true, GL_UNPACK_ALIGNMENT, 1.6f, 2, 0},
      {"alignment 3.0 is refused", true, GL_UNPACK_ALIGNMENT, 3.0f, 4, GL_INVALID_VALUE},
      {"row length 2.5 rounds to 3", true, GL_PACK_ROW_LENGTH, 2.5f, 3, 0},
      {"skip rows -0.3 rounds to 0", true, GL_UNPACK_SKIP_ROWS, -0.3f, 0, 0},
      {"skip pixels 7.49 rounds to 7", true, GL_PACK_SKIP_PIXELS, 7.49f, 7, 0},
      {"row length NaN is refused", true, GL_UNPACK_ROW_LENGTH, std::nanf(""), 0, GL_INVALID_VALUE},
      {"row length 3e9 is refused", true, GL_UNPACK_ROW_LENGTH, 3e9f, 0, GL_INVALID_VALUE},
      {"swap -0.0 is false", true, GL_UNPACK_SWAP_BYTES, -0.0f, 0, 0},
      {"LSB first 0.25 is true", true, GL_PACK_LSB_FIRST, 0.25f, 1, 0},
      {"row length -1 is refused, the old value kept", false, GL_PACK_ROW_LENGTH, -1, 3, GL_INVALID_VALUE},
      {"alignment 8", false, GL_PACK_ALIGNMENT, 8, 8, 0},
      {"swap 5 is true", false, GL_UNPACK_SWAP_BYTES, 5, 1, 0},
      {"an unknown name", false, 0x0CF6, 1, 0, GL_INVALID_ENUM},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    if (r.isFloat) CALL(table, glPixelStoref)(r.pname, r.value);
    else CALL(table, glPixelStorei)(r.pname, GLint(r.value));
    EXPECT_EQ(error(), r.error);
    if (r.error == GL_INVALID_ENUM) continue;
    GLint v = -7;
    CALL(table, glGetIntegerv)(r.pname, &v);
    EXPECT_EQ(v, r.want);
    EXPECT_TRUE(seam.take().empty());
    CALL(table, glPixelStorei)(GL_UNPACK_ALIGNMENT, 4);
  }
}

// ---- Image replies under the pack state ----

// The reply (rows padded to 4 bytes) lands where the model puts each value; every other
// byte of the caller's memory is left as it was. ReadPixels of 3 x 2 RGB bytes at pack
// alignment 1 takes 9 bytes a row from reply rows 12 apart.
TEST_F(Pixels, RepliesAreSpreadUnderThePackState) {
  const Kind kinds[] = {
      {"RGB bytes", GL_RGB, GL_UNSIGNED_BYTE, 3, 1},
      {"LA shorts", GL_LUMINANCE_ALPHA, GL_UNSIGNED_SHORT, 2, 2},
      {"RGBA floats", GL_RGBA, GL_FLOAT, 4, 4},
      {"index bitmap", GL_COLOR_INDEX, GL_BITMAP, 1, 0},
  };
  const Store stores[] = {
      {"defaults"},        {"alignment 1", 1},        {"alignment 8", 8},
      {"row length", 2, 11}, {"skips", 4, 0, 2, 3},   {"LSB first", 4, 0, 0, 0, false, true},
      {"all of it", 8, 9, 1, 5, false, true},
  };
  std::vector<uint8_t> reply;
  seam.script = [&](const Escape& e) {
    Reply r;
    if (e.single == 111 && e.outOfLineSize) {
      r.data = reply;
      r.outOfLine = true;
    }
    return r;
  };
  for (int width : {3, 6})
    for (const Kind& k : kinds)
      for (const Store& s : stores) {
        SCOPED_TRACE(testing::Message() << k.name << ", " << s.name << ", width " << width);
        const int h = 2;
        const int rowBytes = k.bytes ? width * k.components * k.bytes : (width + 7) / 8;
        reply = pattern(size_t(alignedRow(rowBytes, 4) * h), uint32_t(width));
        pack(s);
        std::vector<uint8_t> pixels(512, 0xEE);
        CALL(table, glReadPixels)(0, 0, width, h, k.format, k.type, pixels.data());
        std::vector<uint8_t> want(512, 0xEE);
        for (int y = 0; y < h; ++y) {
          const uint8_t* in = reply.data() + y * alignedRow(rowBytes, 4);
          if (k.bytes == 0) {
            for (int x = 0; x < width; ++x) {
              auto [at, mask] = bitmapBit(s, width, 1, x, y, 0);
              const bool on = in[x / 8] & (0x80u >> (x % 8));
              want[at] = uint8_t(on ? want[at] | mask : want[at] & ~mask);
            }
            continue;
          }
          for (int x = 0; x < width; ++x)
            for (int c = 0; c < k.components; ++c)
              for (int b = 0; b < k.bytes; ++b)
                want[valueByte(s, width, k.components, k.bytes, x, y, c, b)] =
                    in[(x * k.components + c) * k.bytes + b];
        }
        EXPECT_EQ(pixels, want);
        seam.take();
      }
}

// A texture image comes back the same way: 3 x 2 RGB bytes at pack alignment 1 take
// 9 bytes a row from reply rows 12 apart.
TEST_F(Pixels, TextureImagesAreSpreadUnderThePackState) {
  const std::vector<uint8_t> reply = pattern(24, 7);
  seam.script = [&](const Escape& e) {
    Reply r;
    if (e.single == 139) r.count = 1, r.value[0] = e.singleArgs.at(2) == GL_TEXTURE_WIDTH ? 3 : 2;
    if (e.single == 135 && e.outOfLineSize) r.data = reply, r.outOfLine = true;
    return r;
  };
  store(GL_PACK_ALIGNMENT, 1);
  std::vector<uint8_t> pixels(24, 0xEE);
  CALL(table, glGetTexImage)(GL_TEXTURE_2D, 0, GL_RGB, GL_UNSIGNED_BYTE, pixels.data());
  std::vector<uint8_t> want(24, 0xEE);
  for (size_t i = 0; i < 9; ++i) want[i] = reply[i], want[9 + i] = reply[12 + i];
  EXPECT_EQ(pixels, want);
}

// The stipple reply is a 32 x 32 bitmap under the pack state too.
TEST_F(Pixels, TheStippleIsSpreadUnderThePackState) {
  const std::vector<uint8_t> reply = pattern(128, 5);
  seam.script = [&](const Escape& e) {
    Reply r;
    if (e.single == 128) r.data = reply;
    return r;
  };
  const Store s{"", 1, 40, 1, 3, false, true};
  pack(s);
  std::vector<uint8_t> mask(400, 0xEE), want(400, 0xEE);
  CALL(table, glGetPolygonStipple)(mask.data());
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x) {
      auto [at, m] = bitmapBit(s, 32, 1, x, y, 0);
      const bool on = reply[size_t(y * 4 + x / 8)] & (0x80u >> (x % 8));
      want[at] = uint8_t(on ? want[at] | m : want[at] & ~m);
    }
  EXPECT_EQ(mask, want);
}

// ---- Large DrawPixels: the probe, the fallback and the bands ----

// The image as the large command's tail carries it: dense, then zero to the size the
// command reserves (rows at the unpack alignment), rounded up to a word.
std::vector<uint8_t> largeTail(const Store& s, const Kind& k, int w, int h, const std::vector<uint8_t>& src) {
  std::vector<uint8_t> t = requestImage(s, k, w, h, src);
  const int row = asWords(k) ? 4 * w : w * k.components * k.bytes;
  t.resize(size_t(alignedRow(row, s.alignment) * h + 3) / 4 * 4, 0);
  return t;
}

bool isProbe(const Sent& s) {
  return s.large && s.opcode == 173 && s.length == 56 && s.band() == 1 && s.image.empty() && s.fields.size() == 12 &&
         s.headerBand() == 1 && s.fields[6] == 1 && s.fields[7] == 1 && s.fields[8] == 0;
}
bool isFallback(const Sent& s) { return s.large && s.opcode == 173 && s.length == 56 && s.band() == 0; }

// Without a record from the server the image goes as one large command: the probe
// first (a band-1 command of one pixel, no image), then L = 56 with band 0 and the whole
// image out of line. A record left in the buffer by an earlier user is not read, and
// images the bands do not carry (other types, formats, list compilation) go at once.
TEST_F(Pixels, WithoutARecordLargeImagesGoInOneCommand) {
  const std::vector<uint8_t> src = pattern(200000);
  struct Row {
    const char* name;
    Kind kind;
    int alignment;
    bool probed;
    std::function<void()> before;
  } rows[] = {
      {"nothing written", {"", GL_RGB, GL_UNSIGNED_BYTE, 3, 1}, 4, true, [] {}},
      {"a record left behind",
       {"", GL_RGBA, GL_UNSIGNED_BYTE, 4, 1},
       4,
       true,
       [] {
         const glproto::DrawPixelsInfo info = record(true, 2, 2);
         std::memcpy(clientBuffer(), &info, sizeof info);
       }},
      {"signed bytes", {"", GL_RGB, GL_BYTE, 3, 1}, 4, false, [] {}},
      {"luminance", {"", GL_LUMINANCE, GL_UNSIGNED_BYTE, 1, 1}, 4, false, [] {}},
      {"luminance at alignment 1, the tail's padding zero", {"", GL_LUMINANCE, GL_UNSIGNED_BYTE, 1, 1}, 1, false,
       [] {}},
      {"floats", {"", GL_RGBA, GL_FLOAT, 4, 4}, 4, false, [] {}},
      {"compiling a list", {"", GL_RGB, GL_UNSIGNED_BYTE, 3, 1}, 4, false, [this] {
         CALL(table, glNewList)(1, GL_COMPILE);
         seam.take();
       }},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    store(GL_UNPACK_ALIGNMENT, r.alignment);
    // Probes that find no record; a server that would band anything it is asked
    // about where the client should not ask.
    serve([](uint8_t*, GLHalfHeader&) {});
    r.before();
    if (!r.probed) serveRecord(record(r.kind.format != GL_COLOR_INDEX, 2, 2));
    CALL(table, glDrawPixels)(101, 90, r.kind.format, r.kind.type, src.data());
    std::vector<Sent> out = sent();
    ASSERT_EQ(out.size(), r.probed ? 2u : 1u);
    if (r.probed) {
      EXPECT_TRUE(isProbe(out[0]));
      EXPECT_EQ(head(out[0].fields, 6), (std::vector<uint32_t>{0, 1, 0, 0, 0, 1}));  // the band in the header too
      EXPECT_EQ(out[0].fields[10], r.kind.format);
      EXPECT_EQ(out[0].fields[11], r.kind.type);
      EXPECT_EQ(word(out[0].clientBuf.data()), 0xFFFFFFFFu);  // the sentinel the probe finds
    }
    const Sent& f = out.back();
    EXPECT_TRUE(isFallback(f));
    EXPECT_EQ(f.fields, (std::vector<uint32_t>{0, 0, 0, 0, 0, 1, 101, 90, 0, 0, r.kind.format, r.kind.type}));
    Store s;
    s.alignment = r.alignment;
    EXPECT_EQ(f.image, largeTail(s, r.kind, 101, 90, src));
    CALL(table, glEndList)();
    seam.take();
  }
}

// The drawn image as the server places the bands: row Y counted up from the image's
// bottom; a band's rows top row first above its row offset, or, with zoom y of integer
// part other than 1, its one row drawn `rows` times. Every band stays within its half
// and every output row is drawn once.
struct Drawn {
  int64_t columns = -1;
  std::vector<std::vector<uint32_t>> rows;
};
Drawn drawnByBands(const std::vector<Sent>& bands, bool oneToOne, int64_t T) {
  Drawn d;
  d.rows.assign(size_t(T), {});
  uint32_t expectBand = 2;
  for (const Sent& b : bands) {
    const uint32_t count = b.fields[6], rows = b.fields[7], offset = b.fields[8], band = b.band();
    EXPECT_EQ(band, expectBand++);
    EXPECT_EQ(b.headerBand(), band);
    if (d.columns < 0) d.columns = count;
    EXPECT_EQ(int64_t(count), d.columns);
    // A band's rows fit in its half even where the server repeats one row.
    const uint64_t inHalf = uint64_t(count) * 4 * rows;
    EXPECT_LE(inHalf, kClientBufBytes / 2) << "band " << band;
    EXPECT_LE(uint64_t(offset) + rows, uint64_t(T)) << "band " << band;
    if (inHalf > kClientBufBytes / 2 || uint64_t(offset) + rows > uint64_t(T)) return d;
    const uint8_t* half = b.clientBuf.data() + (band % 2) * (kClientBufBytes / 2);
    for (uint32_t j = 0; j < rows; ++j) {
      const uint8_t* row = half + (oneToOne ? size_t(j) * count * 4 : 0);
      std::vector<uint32_t>& out = d.rows[offset + rows - 1 - j];
      EXPECT_TRUE(out.empty()) << "output row " << offset + rows - 1 - j << " drawn twice";
      out.resize(count);
      for (uint32_t x = 0; x < count; ++x) out[x] = word(row + 4 * x);
    }
  }
  return d;
}

// GL's pixel-centre rule: output element X of a zoomed run shows source element
// floor((X + 0.5) / zoom); the run has as many elements as lie below n source ones.
int64_t covering(double zoom, int64_t X) { return int64_t(std::floor((double(X) + 0.5) / zoom)); }
int64_t extent(double zoom, int64_t n) {
  int64_t X = 0;
  while (covering(zoom, X) < n) ++X;
  return X;
}

struct BandRow {
  const char* name;
  Kind kind;
  int width, height;
  float zx, zy;
  Store store;
  int columns;     // source columns drawn
  int bands;       // 0: not checked
  int firstRows;   // rows of the first band; 0: not checked
};

// The bands of one image against the pixel-centre rule, for every row of the table.
void checkBands(const BandRow& r, const std::vector<Sent>& out, const std::vector<uint8_t>& src) {
  ASSERT_GE(out.size(), 2u);
  EXPECT_TRUE(isProbe(out[0]));
  std::vector<Sent> bands(out.begin() + 1, out.end());
  for (const Sent& b : bands) ASSERT_TRUE(b.large && b.opcode == 173 && b.length == 56 && b.image.empty());
  const bool oneToOne = int(r.zy) == 1;
  const int64_t T = extent(r.zy, r.height), count = extent(r.zx, r.columns);
  Drawn d = drawnByBands(bands, oneToOne, T);
  ASSERT_EQ(d.columns, count);
  if (r.bands) {
    EXPECT_EQ(int(bands.size()), r.bands);
  }
  if (r.firstRows) {
    EXPECT_EQ(int(bands[0].fields[7]), r.firstRows);
  }
  const bool colour = r.kind.format != GL_COLOR_INDEX;
  for (int64_t Y = 0; Y < T; ++Y) {
    ASSERT_EQ(int64_t(d.rows[size_t(Y)].size()), count) << "row " << Y;
    const int y = int(covering(r.zy, Y));
    for (int64_t X = 0; X < count; ++X) {
      const int x = int(covering(r.zx, X));
      auto v = [&](int c) { return uint32_t(src[valueByte(r.store, r.width, r.kind.components, 1, x, y, c, 0)]); };
      const uint32_t want = colour ? v(0) << 16 | v(1) << 8 | v(2) : v(0);
      ASSERT_EQ(d.rows[size_t(Y)][size_t(X)], want) << "row " << Y << ", column " << X;
    }
  }
}

const Kind kRgb{"RGB", GL_RGB, GL_UNSIGNED_BYTE, 3, 1};
const Kind kRgba{"RGBA", GL_RGBA, GL_UNSIGNED_BYTE, 4, 1};
const Kind kIndex{"index", GL_COLOR_INDEX, GL_UNSIGNED_BYTE, 1, 1};

// With a record that allows the direct copy the image goes in bands: 32-bit pixels
// (alpha cleared, indexes zero-extended) widened by zoom x, top row first, each band
// in the half its number names, its row offset the output rows below it.
TEST_F(Pixels, BandsDrawTheZoomedImage) {
  const BandRow rows[] = {
      {"zoom 2, 2: one row a band, drawn twice", kRgb, 300, 300, 2, 2, {}, 300, 300, 2},
      {"zoom 1.5, 1: rows gather in a half", kRgba, 300, 40, 1.5f, 1, {}, 300, 5, 8},
      {"zoom 0.5, 0.5: every second row and pixel", kRgb, 300, 300, 0.5f, 0.5f, {}, 300, 150, 1},
      {"zoom 1.5, 1.5: rows wider than a quarter half", kRgb, 3000, 7, 1.5f, 1.5f, {}, 2730, 0, 0},
      {"zoom 2.5, 1.25", kRgba, 777, 33, 2.5f, 1.25f, {}, 777, 0, 0},
      {"zoom 3, 3 on wide rows: repeats in bands of a half", kRgb, 1300, 4, 3, 3, {}, 1300, 12, 1},
      {"zoom 4, 1: columns past a half's row are not drawn", kRgb, 2000, 5, 4, 1, {}, 1023, 5, 1},
      {"zoom 0.5, 1: cropped by the zoomed width", kRgb, 5000, 4, 0.5f, 1, {}, 5000, 0, 0},
      {"the caller's layout", kRgb, 301, 29, 2, 1, {"", 8, 340, 3, 5}, 301, 0, 0},
      {"index bands, 5000 wide", kIndex, 5000, 3, 1, 1, {}, 4094, 3, 1},
      {"index bands widen", kIndex, 300, 30, 2, 1.5f, {"", 1, 0, 2, 1}, 300, 0, 0},
      {"index bands, zoom 3, 3", kIndex, 301, 31, 3, 3, {"", 2, 303, 1, 2}, 301, 31, 3},
  };
  const std::vector<uint8_t> src = pattern(1 << 20, 9);
  for (const BandRow& r : rows) {
    SCOPED_TRACE(r.name);
    unpack(r.store);
    serveRecord(record(r.kind.format != GL_COLOR_INDEX, r.zx, r.zy));
    CALL(table, glDrawPixels)(r.width, r.height, r.kind.format, r.kind.type, src.data());
    checkBands(r, sent(), src);
    EXPECT_EQ(error(), GLenum(GL_NO_ERROR));
  }
}

// The two-thread case takes the mutex by name as another process would.
bool mutexIsFree() {
  HANDLE m = CreateMutexA(nullptr, FALSE, "klvClientBufMutex");
  struct Try {
    HANDLE m;
    DWORD result = 0;
  } job{m};
  HANDLE h = CreateThread(
      nullptr, 0,
      [](LPVOID p) -> DWORD {
        auto* j = static_cast<Try*>(p);
        j->result = WaitForSingleObject(j->m, 0);
        if (j->result == WAIT_OBJECT_0) ReleaseMutex(j->m);
        return 0;
      },
      &job, 0, nullptr);
  WaitForSingleObject(h, INFINITE);
  CloseHandle(h);
  CloseHandle(m);
  return job.result == WAIT_OBJECT_0;
}

// A record is used only as a server writes it: without an error word, flags of 0 or 1,
// finite zooms the bands can widen by, for this kind of image. Anything else takes the
// one large command; an invalid raster position draws nothing. The mutex is free after.
TEST_F(Pixels, AHostileRecordTakesTheLargeCommand) {
  auto with = [](auto change) {
    return [change](uint8_t* buffer, GLHalfHeader& h) {
      glproto::DrawPixelsInfo info = record(true, 2, 2);
      change(info, h);
      std::memcpy(buffer, &info, sizeof info);
    };
  };
  using Info = glproto::DrawPixelsInfo;
  const float nan = std::nanf(""), inf = INFINITY;
  struct Row {
    const char* name;
    std::function<void(uint8_t*, GLHalfHeader&)> answer;
    bool fallback;
  } rows[] = {
      {"garbage", [](uint8_t* b, GLHalfHeader&) { std::memset(b, 0xA5, 32); }, true},
      {"raster valid 2", with([](Info& i, GLHalfHeader&) { i.rasterValid = 2; }), true},
      {"render mode 7", with([](Info& i, GLHalfHeader&) { i.renderMode = 7; }), true},
      {"feedback mode 0x100", with([](Info& i, GLHalfHeader&) { i.feedbackMode = 0x100; }), true},
      {"direct copy 3", with([](Info& i, GLHalfHeader&) { i.directOk = 3; }), true},
      {"RGB word 2", with([](Info& i, GLHalfHeader&) { i.isRGB = 2; }), true},
      {"index word 9", with([](Info& i, GLHalfHeader&) { i.index4 = 9; }), true},
      {"NaN zoom x", with([nan](Info& i, GLHalfHeader&) { i.zoomX = std::bit_cast<uint32_t>(nan); }), true},
      {"infinite zoom y", with([inf](Info& i, GLHalfHeader&) { i.zoomY = std::bit_cast<uint32_t>(inf); }), true},
      {"no raster position and a NaN zoom", with([nan](Info& i, GLHalfHeader&) {
         i.rasterValid = 0;
         i.zoomY = std::bit_cast<uint32_t>(nan);
       }),
       true},
      {"zoom x -2", with([](Info& i, GLHalfHeader&) { i.zoomX = std::bit_cast<uint32_t>(-2.0f); }), true},
      {"zoom y 0", with([](Info& i, GLHalfHeader&) { i.zoomY = 0; }), true},
      {"zoom x 40000", with([](Info& i, GLHalfHeader&) { i.zoomX = std::bit_cast<uint32_t>(40000.0f); }), true},
      {"zoom x 5000: no column fits", with([](Info& i, GLHalfHeader&) { i.zoomX = std::bit_cast<uint32_t>(5000.0f); }),
       true},
      {"an error word", with([](Info&, GLHalfHeader& h) { h.error = 16; }), true},
      {"the record of an index image", with([](Info& i, GLHalfHeader&) { i.isRGB = 0, i.index4 = 1; }), true},
      {"no direct copy", with([](Info& i, GLHalfHeader&) { i.directOk = 0; }), true},
      {"feedback", with([](Info& i, GLHalfHeader&) { i.renderMode = 0, i.feedbackMode = 1; }), true},
      {"raster position invalid", with([](Info& i, GLHalfHeader&) { i.rasterValid = 0; }), false},
  };
  const std::vector<uint8_t> src = pattern(200000);
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    serve(r.answer);
    CALL(table, glDrawPixels)(120, 80, GL_RGB, GL_UNSIGNED_BYTE, src.data());
    std::vector<Sent> out = sent();
    ASSERT_EQ(out.size(), r.fallback ? 2u : 1u);
    EXPECT_TRUE(isProbe(out[0]));
    if (r.fallback) {
      EXPECT_TRUE(isFallback(out[1]));
      EXPECT_EQ(out[1].image, largeTail(Store{}, kRgb, 120, 80, src));
    }
    EXPECT_TRUE(mutexIsFree());
    EXPECT_EQ(error(), GLenum(GL_NO_ERROR));
  }
}

// Images past what a request may carry, whose 32-bit size would wrap, and images
// between Begin and End: the error, no probe and nothing of the image, the commands
// around them as they were.
TEST_F(Pixels, RefusedImagesSendNothing) {
  const std::vector<uint8_t> src = pattern(4096);
  serveRecord(record(true, 2, 2));
  struct Row {
    const char* name;
    std::function<void()> call;
    GLenum error;
  } rows[] = {
      {"2^32 bytes", [&] { CALL(table, glDrawPixels)(0x10000, 0x4000, GL_RGBA, GL_UNSIGNED_BYTE, src.data()); },
       GL_OUT_OF_MEMORY},
      {"2^66 bytes", [&] { CALL(table, glDrawPixels)(0x7fffffff, 0x7fffffff, GL_RGBA, GL_FLOAT, src.data()); },
       GL_OUT_OF_MEMORY},
      {"inside Begin and End", [&] {
         CALL(table, glBegin)(GL_POINTS);
         CALL(table, glDrawPixels)(2, 2, GL_RGB, GL_UNSIGNED_BYTE, src.data());
         CALL(table, glEnd)();
       },
       GL_INVALID_OPERATION},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    CALL(table, glPointSize)(3);
    r.call();
    CALL(table, glPointSize)(4);
    std::vector<Sent> out = sent();
    for (const Sent& c : out) EXPECT_NE(c.opcode, 173u);
    EXPECT_EQ(out.front().opcode, 100u);
    EXPECT_EQ(out.back().opcode, 100u);
    EXPECT_EQ(error(), r.error);
  }
}

// Without memory for the row: GL_OUT_OF_MEMORY, nothing after the probe, the mutex free.
TEST_F(Pixels, BandsWithoutARowBufferSendNothingMore) {
  const std::vector<uint8_t> src = pattern(200000);
  serveRecord(record(true, 2, 2));
  win32::failLocalAlloc(1);
  CALL(table, glDrawPixels)(120, 80, GL_RGB, GL_UNSIGNED_BYTE, src.data());
  win32::failLocalAlloc(0);
  std::vector<Sent> out = sent();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_TRUE(isProbe(out[0]));
  EXPECT_TRUE(mutexIsFree());
  EXPECT_EQ(error(), GLenum(GL_OUT_OF_MEMORY));
}

// Two threads with contexts of their own draw banded images at once: each transfer,
// probe to last band, has the buffer to itself, and each draws its own image by its
// own record.
TEST_F(Pixels, TwoThreadsTakeTurnsOnTheClientBuffer) {
  struct Job {
    HDC dc;
    std::vector<uint8_t> image;
    uint64_t context = 0;
    bool ok = false;
  };
  std::vector<Job> jobs(2);
  for (size_t i = 0; i < jobs.size(); ++i) jobs[i] = Job{win32::fakeDC(1), pattern(100000, uint32_t(40 + i))};
  std::mutex m;
  uint64_t owner = 0;
  int overlaps = 0;
  std::map<uint64_t, float> zoomOf;
  seam.large = [&](const Escape& e, GLHalfHeader&) {
    std::vector<Sent> s = commands({e});
    if (s.size() != 1 || s[0].opcode != 173) return;
    std::lock_guard g(m);
    if (s[0].band() == 1) {
      if (owner != 0) ++overlaps;
      owner = e.arg[0];
      if (!zoomOf.count(e.arg[0])) zoomOf[e.arg[0]] = 2.0f + float(zoomOf.size());
      const glproto::DrawPixelsInfo info = record(true, zoomOf[e.arg[0]], 2);
      std::memcpy(clientBuffer(), &info, sizeof info);
    } else if (s[0].band() >= 2) {
      if (owner != e.arg[0]) ++overlaps;
      if (s[0].fields[8] == 0) owner = 0;  // the last band
    }
  };
  std::vector<HANDLE> threads;
  for (Job& j : jobs)
    threads.push_back(CreateThread(
        nullptr, 0,
        [](LPVOID p) -> DWORD {
          auto* j = static_cast<Job*>(p);
          HGLRC c = drv.createContext(j->dc);
          auto* t = static_cast<const ProcTable*>(drv.setContext(j->dc, c, nullptr));
          if (!t) return 1;
          for (int n = 0; n < 4; ++n) CALL(t, glDrawPixels)(100, 60, GL_RGB, GL_UNSIGNED_BYTE, j->image.data());
          CALL(t, glFinish)();
          j->ok = drv.releaseContext(c) && drv.deleteContext(c);
          return 0;
        },
        &j, 0, nullptr));
  for (HANDLE h : threads) {
    EXPECT_EQ(WaitForSingleObject(h, 60000), DWORD(WAIT_OBJECT_0));
    CloseHandle(h);
  }
  seam.large = nullptr;
  EXPECT_EQ(overlaps, 0);
  std::map<uint64_t, std::vector<Sent>> byContext;
  for (const Sent& s : commands(seam.take()))
    if (s.opcode == 173) byContext[s.context].push_back(s);
  ASSERT_EQ(byContext.size(), 2u);
  int matched = 0;
  for (auto& [context, sentByIt] : byContext) {
    // Which job: the one whose image the first band shows.
    const float zx = zoomOf[context];
    for (const Job& j : jobs) {
      const BandRow r{"", kRgb, 100, 60, zx, 2, {}, 100, 60, 2};
      const uint8_t* top = j.image.data() + 59 * 300;  // the top row's first pixel
      const uint32_t firstPixel = uint32_t(top[0]) << 16 | uint32_t(top[1]) << 8 | top[2];
      if (sentByIt.size() < 2 || word(sentByIt[1].clientBuf.data()) != firstPixel) continue;
      ++matched;
      const size_t perDraw = sentByIt.size() / 4;
      ASSERT_EQ(sentByIt.size(), 4 * perDraw);
      for (size_t n = 0; n < 4; ++n) {
        SCOPED_TRACE(testing::Message() << "context " << context << ", draw " << n);
        const auto from = sentByIt.begin() + long(n * perDraw);
        checkBands(r, std::vector<Sent>(from, from + long(perDraw)), j.image);
      }
    }
  }
  EXPECT_EQ(matched, 2);
  for (const Job& j : jobs) EXPECT_TRUE(j.ok);
}

}  // namespace
}  // namespace clienttest
