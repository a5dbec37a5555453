// GL windows: the swap puts the back buffer on the screen exactly where the window is
// visible, after moves, resizes, raises, covering and uncovering; the last column and
// row of a tile-multiple screen stay untouched.
#include <gtest/gtest.h>

#include "ddi/winobj.h"
#include "ddi/wndobj.h"
#include <thread>

#include "coreview.h"
#include "glstack.h"

namespace {

using namespace gltest;

// Cannot match a band of the back buffer: the bands have equal green and blue and a red of at
// least 0x30, while this has green 0x30, blue 0x40 and red 0x20. A pixel that was not swapped is
// therefore always told from one that was.
constexpr uint32_t kScreenColour = 0x00203040;

class GlWindows : public ::testing::Test {
 protected:
  void SetUp() override {
    process = engine::startProcess(false);
    scope = std::make_unique<engine::ProcessScope>(process);
    ASSERT_EQ(stack.start(), 4);
  }
  void TearDown() override {
    scope.reset();
    engine::endProcess(process);
  }
  // Calls the driver's blit directly, so it takes the display lock itself. The raster operation
  // 0xF0F0 copies the brush colour and needs no source or mask surface.
  void fill(SURFOBJ* pso, const RECTL& r, uint32_t colour) {
    std::lock_guard<std::recursive_mutex> g(stack.display().lock());
    BRUSHOBJ brush{};
    brush.iSolidColor = colour;
    POINTL origin{0, 0};
    RECTL rect = r;
    ASSERT_TRUE(DrvBitBlt(pso, nullptr, nullptr, nullptr, nullptr, &rect, nullptr, nullptr, &brush, &origin, 0xF0F0));
  }
  // Screen in one colour; the back buffer in bands of colours.
  void paint() {
    SURFOBJ* screen = EngLockSurface(stack.display().screen());
    fill(screen, RECTL{0, 0, 1280, 1024}, kScreenColour);
    EngUnlockSurface(screen);
    SURFOBJ* back = stack.pdev()->glBuffers.entry[GLBUF_BACK].pso;
    // Makes 16 by 16 tiles of 80 by 64 pixels. The index grows by 1 across and 3 down, so
    // adjoining tiles differ and a shifted copy shows at their borders. It peaks at 15 + 45 = 60,
    // so no colour byte carries into the next.
    for (LONG y = 0; y < 1024; y += 64)
      for (LONG x = 0; x < 1280; x += 80)
        fill(back, RECTL{x, y, x + 80, y + 64}, 0x00010101u * uint32_t((x / 80 + y / 64 * 3) % 200) + 0x300000);
  }
  std::vector<uint32_t> back() {
    std::vector<uint32_t> px(1280 * 1024);
    // Drawing may still be queued in the board; reading before it is idle could return pixels from
    // before the fills.
    stack.hw.waitIdle();
    stack.hw.readRegion(stack.pdev()->glBuffers.entry[GLBUF_BACK].surfaceWord, 0, 0, 1280, 1024, px.data());
    return px;
  }
  // Every screen pixel: the back buffer's inside the visible region (and inside the
  // limits), the screen colour elsewhere.
  void expectSwapped(HWND hwnd, const char* name) {
    std::vector<RECTL> visible = stack.display().visibleRegion(hwnd);
    std::vector<uint32_t> want(1280 * 1024, kScreenColour);
    std::vector<uint32_t> b = back();
    for (const RECTL& r : visible)
      for (LONG y = r.top; y < r.bottom && y < 1023; ++y)
        for (LONG x = r.left; x < r.right && x < 1279; ++x) want[size_t(y) * 1280 + x] = b[size_t(y) * 1280 + x];
    std::vector<uint32_t> got = stack.screen(RECTL{0, 0, 1280, 1024});
    size_t wrong = 0, first = 0;
    // The counter is raised only for a mismatch, because && stops earlier otherwise, and first is
    // set while the count is still 0. The index becomes a position by remainder and quotient: 2570
    // is column 10, row 2.
    for (size_t i = 0; i < got.size(); ++i)
      if ((got[i] & 0xFFFFFF) != (want[i] & 0xFFFFFF) && wrong++ == 0) first = i;
    EXPECT_EQ(wrong, 0u) << name << ": first at " << first % 1280 << "," << first / 1280;
  }
  Stack stack;
  engine::ProcessId process = 0;
  std::unique_ptr<engine::ProcessScope> scope;
};

// One change to the window layout, made after the context is bound and before anything is painted,
// so the swap has to work from the new layout and not from the one at binding time.
struct Scene {
  const char* name;
  void (*change)(engine::Display& d, HWND gl, HWND cover);
};
// At the start the cover hides the window's corner from (300, 200) to (400, 300). The last two
// entries push the window over the right and bottom edges, then over the left and top ones, where
// its client origin is negative.
const Scene kScenes[] = {
    {"partlyCovered", [](engine::Display&, HWND, HWND) {}},
    {"moved", [](engine::Display& d, HWND gl, HWND) { d.moveWindow(gl, 500, 420); }},
    {"resized", [](engine::Display& d, HWND gl, HWND) { d.resizeWindow(gl, 520, 90); }},
    {"raised", [](engine::Display& d, HWND gl, HWND) { d.raiseWindow(gl); }},
    {"uncovered", [](engine::Display& d, HWND, HWND cover) { d.destroyWindow(cover); }},
    {"coveredWhole", [](engine::Display& d, HWND, HWND cover) { d.setWindowRect(cover, RECTL{0, 0, 1280, 1024}); }},
    {"pastTheEdges", [](engine::Display& d, HWND gl, HWND) { d.setWindowRect(gl, RECTL{1100, 900, 1400, 1200}); }},
    {"leftAndAbove", [](engine::Display& d, HWND gl, HWND) { d.setWindowRect(gl, RECTL{-50, -40, 200, 150}); }},
};

TEST_F(GlWindows, TheSwapFollowsTheVisibleRegion) {
  for (const Scene& s : kScenes) {
    Stack::Window w = stack.glWindow(RECTL{100, 100, 400, 300});
    HWND cover = stack.display().createWindow(RECTL{300, 200, 600, 500});
    uint32_t ctx = stack.boundContext(w);
    ASSERT_NE(ctx, 0u) << s.name;
    s.change(stack.display(), w.hwnd, cover);
    // Painting comes after the change and overwrites the screen, including whatever the move or
    // the uncovering left there, so the window's colours can come only from the swap.
    paint();
    EXPECT_EQ(engine::swapBuffers(w.dc), 1) << s.name;
    expectSwapped(w.hwnd, s.name);
    // The scenes share one stack, so each removes its context, DC and windows; a window left
    // behind would cover part of the next scene.
    GLCommand del = Stack::cmd(GLCMD_DELETE_CONTEXT, ctx);
    EXPECT_EQ(Stack::command(w.dc, del, kCmdBytesWord4), 1);
    engine::releaseDC(w.dc);
    stack.display().destroyWindow(w.hwnd);
    stack.display().destroyWindow(cover);
  }
}

// The clip list the core gets follows the window in window coordinates.
TEST_F(GlWindows, ClipListsFollowTheWindow) {
  Stack::Window w = stack.glWindow(RECTL{100, 100, 400, 300});
  HWND cover = stack.display().createWindow(RECTL{300, 200, 600, 500});
  uint32_t ctx = stack.boundContext(w);
  ASSERT_NE(ctx, 0u);
  Half h = Stack::half();
  // Sends a request so that the server brings the drawable up to date, then reads its clip array.
  // A box is four 16-bit values relative to the client area; adding the client origin gives screen
  // coordinates, which can be compared with the display's visible region.
  auto clip = [&] {
    h.reset();
    h.render(8, {1, 2, 3});  // any request validates
    Stack::send(w.dc, GLCMD_RENDER_QUEUED, ctx, h);
    WNDOBJ* wo = stack.display().windowObject(w.hwnd);
    auto* d = static_cast<ServerDrawable*>(wo->pvConsumer);
    std::vector<RECTL> boxes;
    const auto* b = reinterpret_cast<const int16_t*>(d->buffers->clipArray);
    for (uint32_t i = 0; i < d->buffers->clipCount; ++i)
      boxes.push_back(RECTL{b[4 * i] + wo->rclClient.left, b[4 * i + 1] + wo->rclClient.top,
                            b[4 * i + 2] + wo->rclClient.left, b[4 * i + 3] + wo->rclClient.top});
    return boxes;
  };
  auto area = [](const std::vector<RECTL>& rs) {
    long long a = 0;
    for (const RECTL& r : rs) a += (long long)(r.right - r.left) * (r.bottom - r.top);
    return a;
  };
  // A step checks the layout left by the step before it. Count and total area are compared, so the
  // order of the boxes does not matter. At step 0 the area is 300 * 200 less the covered 100 *
  // 100, or 50000; step 2 finds the window hidden and both lists empty.
  for (int step = 0; step < 3; ++step) {
    std::vector<RECTL> got = clip();
    std::vector<RECTL> want = stack.display().visibleRegion(w.hwnd);
    EXPECT_EQ(area(got), area(want)) << step;
    EXPECT_EQ(got.size(), want.size()) << step;
    if (step == 0) stack.display().moveWindow(w.hwnd, 700, 600);
    if (step == 1) stack.display().setWindowRect(cover, RECTL{0, 0, 1280, 1024});
  }
  EXPECT_TRUE(clip().empty());
}

}  // namespace

namespace {

using namespace gltest;

// Every window's accumulation buffer is its on-screen part of the screen-sized block,
// rows a screen wide; moved, resized or cut, the window's buffer follows.
TEST_F(GlWindows, AccumulationBuffersAreTheOnScreenPartOfTheBlock) {
  Stack::Window w = stack.glWindow(RECTL{100, 100, 400, 300});
  uint32_t ctx = stack.boundContext(w);
  ServerContext* sc = glContextFromHandle(ctx);
  Half h = Stack::half();
  // The pointer is fetched from the drawable anew after each validation, since a changed rectangle
  // may change what the slot describes.
  auto validate = [&] {
    h.reset();
    h.render(8, {1, 2, 3});
    Stack::send(w.dc, GLCMD_RENDER_QUEUED, ctx, h);
    {
      // What a drawing request runs before it draws.
      std::lock_guard<std::recursive_mutex> g(stack.display().lock());
      glValidateDrawable(sc);
    }
    auto* d = static_cast<ServerDrawable*>(stack.display().windowObject(w.hwnd)->pvConsumer);
    return d->buffers->slots[SLOT_ACCUM];
  };
  struct Row {
    RECTL rect, part;
  };
  // The second rectangle of a row is the first one cut to the 1280 by 1024 screen: {-30, 20, 64,
  // 64} starts at column 0 and keeps 64 columns and 44 rows.
  const Row rows[] = {{{100, 100, 400, 300}, {100, 100, 400, 300}}, {{100, 100, 700, 200}, {100, 100, 700, 200}},
                      {{300, 150, 900, 250}, {300, 150, 900, 250}}, {{-100, -100, 1400, 1100}, {0, 0, 1280, 1024}},
                      {{1200, 1000, 1400, 1100}, {1200, 1000, 1280, 1024}}, {{-30, 20, 64, 64}, {0, 20, 64, 64}}};
  for (const Row& r : rows) {
    stack.display().setWindowRect(w.hwnd, r.rect);
    GLBuffer* a = validate();
    ASSERT_NE(a, nullptr);
    // A pixel takes 8 bytes and a row is 1280 pixels whatever the window's width. For the first
    // row of the table the buffer starts (100 * 1280 + 100) * 8 = 1024800 bytes into the block.
    EXPECT_EQ(a->memory, gGl.accum + (size_t(r.part.top) * 1280 + size_t(r.part.left)) * 8) << r.rect.left;
    EXPECT_EQ(a->stride, 1280u * 8);
    EXPECT_EQ(std::vector<LONG>({a->xOrigin, a->yOrigin, a->width, a->height}),
              std::vector<LONG>({r.part.left, r.part.top, r.part.right - r.part.left, r.part.bottom - r.part.top}));
    // The core's slot takes the block's stride.
    EXPECT_EQ(coreSlotStride(sc->nctx, 6), 1280u * 8);
    EXPECT_EQ(coreSlotBase(sc->nctx, 6), a->memory);
    EXPECT_TRUE(sc->activeBuffers & 0x400);
  }
}

}  // namespace

namespace {

using namespace gltest;

// Two GL windows that overlap mark each other's buffers; apart, neither is marked.
TEST_F(GlWindows, OverlapFlagsFollowTheOtherGlWindows) {
  Stack::Window a = stack.glWindow(RECTL{100, 100, 400, 300});
  Stack::Window b = stack.glWindow(RECTL{350, 250, 600, 500});
  uint32_t ca = stack.boundContext(a), cb = stack.boundContext(b);
  Half h = Stack::half();
  // Validation is run by hand after the request, under the display lock, because the flag is read
  // straight from the buffer's device record afterwards.
  auto request = [&](const Stack::Window& w, uint32_t ctx) {
    h.reset();
    h.render(8, {1, 2, 3});
    Stack::send(w.dc, GLCMD_RENDER_QUEUED, ctx, h);
    std::lock_guard<std::recursive_mutex> g(stack.display().lock());
    glValidateDrawable(glContextFromHandle(ctx));  // as a drawing request does
  };
  auto overlap = [&](const Stack::Window& w) {
    auto* d = static_cast<ServerDrawable*>(stack.display().windowObject(w.hwnd)->pvConsumer);
    return d->buffers->slots[SLOT_BACK_LEFT]->device->overlap;
  };
  struct Step {
    const char* name;
    RECTL bRect;
    uint32_t overlap;
  };
  // Two results are easy to get wrong. Windows that meet only at the corner (400, 300) count as
  // overlapping, although right and bottom edges are exclusive, and windows with identical
  // rectangles do not.
  const Step steps[] = {{"overlapping", {350, 250, 600, 500}, 1},
                        {"apart", {700, 600, 900, 800}, 0},
                        {"touching", {400, 300, 500, 400}, 1},
                        {"sameRectangle", {100, 100, 400, 300}, 0}};
  for (const Step& s : steps) {
    stack.display().setWindowRect(b.hwnd, s.bRect);
    // Only b has moved, but a is validated as well: its mark depends on where b is now, and both
    // marks are read below.
    request(b, cb);
    request(a, ca);
    EXPECT_EQ(overlap(a), s.overlap) << s.name;
    EXPECT_EQ(overlap(b), s.overlap) << s.name;
  }
}

// A window bound to an overlay visual fills its part of the overlay plane whenever it
// changes: the packet's instruction ANDs the plane with the fill value 0x0F.
TEST_F(GlWindows, OverlayWindowsFillTheirPartOfTheOverlayPlane) {
  Stack::Window w = stack.glWindow(RECTL{100, 100, 300, 200});
  GLCommand layer = Stack::cmd(GLCMD_CREATE_LAYER_CONTEXT, 0, 1, 1);
  uint32_t ctx = 0;
  ASSERT_EQ(Stack::command(w.dc, layer, kCmdBytesWord6, &ctx, 4), 1);
  GLCommand bind = Stack::cmd(GLCMD_SET_CONTEXT, ctx);
  ASSERT_EQ(Stack::command(w.dc, bind, kCmdBytesWord5), 1);
  uint32_t plane = stack.pdev()->glBuffers.entry[GLBUF_OVERLAY_FRONT].surfaceWord;
  stack.hw.waitIdle();
  // The painted block, 500 to 559 by 150 to 189, reaches past the right and bottom edges of the
  // window's next place, so it holds pixels on both sides of the fill's border.
  for (int y = 150; y < 190; ++y)
    for (int x = 500; x < 560; ++x) stack.hw.writePixel(plane, x, y, 0xF3);
  stack.hw.clearLog();
  // No request follows the move, so the fill has to come from the window change itself. The log
  // was emptied just before, which keeps packets from the binding out of the search.
  stack.display().setWindowRect(w.hwnd, RECTL{480, 140, 540, 180});
  stack.hw.waitIdle();
  bool sent = false;
  for (const board::Packet& p : stack.hw.packets())
    if (p.words.size() >= 8 && p.words[0] == 0x01440403) {
      sent = true;
      EXPECT_EQ(p.words[1], plane);
      EXPECT_EQ(p.words[2], 0x0004C400u);
      EXPECT_EQ(p.words[3], 0x0Fu);
      EXPECT_EQ(p.words[4], ((140u << 16) + 480u) << 3);
      EXPECT_EQ(p.words[6], ((180u << 16) + 540u) << 3);
    }
  EXPECT_TRUE(sent);
  EXPECT_TRUE(stack.hw.errors().empty());
  EXPECT_TRUE(stack.hw.unparsed().empty());
  stack.hw.waitIdle();
  // The first pixel lies within the new rectangle; the second is past its right edge at 540 and
  // its bottom edge at 180.
  EXPECT_EQ(stack.hw.readPixel(plane, 500, 150) & 0xFF, 0x03u);  // 0xF3 AND 0x0F inside
  EXPECT_EQ(stack.hw.readPixel(plane, 550, 185) & 0xFF, 0xF3u);  // outside, untouched
}

}  // namespace

namespace {

using namespace gltest;

// A clip array that cannot be grown leaves no array, capacity 0 and serial 0, and the
// core an empty list; the next request builds it again.
TEST_F(GlWindows, AFailedClipArrayLeavesAnEmptyList) {
  Stack::Window w = stack.glWindow(RECTL{100, 100, 500, 300});
  uint32_t ctx = stack.boundContext(w);
  Half h = Stack::half();
  auto request = [&] {
    h.reset();
    h.render(8, {1, 2, 3});
    Stack::send(w.dc, GLCMD_RENDER_QUEUED, ctx, h);
    auto* d = static_cast<ServerDrawable*>(stack.display().windowObject(w.hwnd)->pvConsumer);
    return d->buffers;
  };
  // Builds a working array for the uncovered window first, so the failure below hits the growth of
  // an existing array and not its first allocation.
  request();
  // Twelve small windows on top: more visible rectangles than the array holds.
  for (int i = 0; i < 12; ++i) stack.display().createWindow(RECTL{110 + 30 * i, 150, 120 + 30 * i, 160 + 5 * i});
  // Makes the next allocation with the driver's pool tag fail. The fault is cleared right after
  // the request, so that the second one can allocate.
  engine::failNthWithTag(GL_POOL_TAG, 1);
  DrawableBuffers* set = request();
  engine::clearFaults();
  EXPECT_EQ(set->clipCount, 0u);
  EXPECT_EQ(set->clipCapacity, 0u);
  EXPECT_EQ(set->clipArray, nullptr);
  EXPECT_EQ(set->clipSerial, 0u);
  // The window has not changed since the failed request. The serial of 0 is what makes the server
  // rebuild the list here and not keep the empty one.
  set = request();
  EXPECT_EQ(set->clipCount, uint32_t(stack.display().visibleRegion(w.hwnd).size()));
  EXPECT_GT(set->clipCount, 10u);
}

}  // namespace

namespace {

using namespace gltest;

// Gives the bits of a float as a request word, copied and not converted: 1.0f becomes 0x3F800000,
// not 1.
uint32_t word(float f) {
  uint32_t w;
  std::memcpy(&w, &f, 4);
  return w;
}

// Windows overlapping and past the screen's edges share the one block: each clear
// writes the window's visible on-screen part only, and the operations read and return
// the pixels there.
TEST_F(GlWindows, AccumulationOfOverlappingAndCutWindows) {
  const uint16_t clearAccum = apiRequest("ClearAccum")->opcode, clear = apiRequest("Clear")->opcode;
  const uint16_t clearColor = apiRequest("ClearColor")->opcode, accum = apiRequest("Accum")->opcode;
  const uint8_t finish = uint8_t(apiRequest("Finish")->opcode);
  constexpr uint32_t kAccumBit = 0x200, kColorBit = 0x4000, kLoad = 0x101, kReturn = 0x102;
  Stack::Window a = stack.glWindow(RECTL{100, 100, 400, 300});
  Stack::Window b = stack.glWindow(RECTL{300, 200, 600, 500});  // above a
  Stack::Window c = stack.glWindow(RECTL{1200, 950, 1400, 1100});
  uint32_t ca = stack.boundContext(a), cb = stack.boundContext(b), cc = stack.boundContext(c);
  ASSERT_NE(ca * cb * cc, 0u);
  {
    std::lock_guard<std::recursive_mutex> g(stack.display().lock());
    // Gives the block a pattern that none of the clears below produces, so a pixel outside their
    // reach can be recognised.
    std::memset(gGl.accum, 0xab, gGl.accumBytes);
  }
  Half h = Stack::half();
  // Sends the commands as one batch, then a Finish of its own, so that the drawing is complete
  // before the test reads the block from memory.
  auto send = [&](const Stack::Window& w, uint32_t ctx, std::vector<std::pair<uint16_t, std::vector<uint32_t>>> cmds) {
    h.reset();
    for (auto& [op, body] : cmds) h.render(op, body);
    Stack::send(w.dc, GLCMD_RENDER_QUEUED, ctx, h);
    h.reset();
    h.single(finish);
    Stack::send(w.dc, GLCMD_SINGLE, ctx, h);
  };
  auto fields = [&](LONG x, LONG y) {
    std::lock_guard<std::recursive_mutex> g(stack.display().lock());
    uint32_t w[2];
    std::memcpy(w, gGl.accum + (size_t(y) * 1280 + size_t(x)) * 8, 8);
    return std::vector<uint32_t>{w[0], w[1]};
  };
  using V = std::vector<uint32_t>;
  const V untouched = {0xabababab, 0xabababab}, ones = {0xffffffff, 0xffffffff}, zeros = {0, 0};
  // The order matters: b is cleared first, so if a's clear ran into the part b covers, it would
  // leave ones at (350, 250). The other way round, b's clear would hide the mistake.
  send(b, cb, {{clearAccum, {word(-1), word(-1), word(-1), word(-1)}}, {clear, {kAccumBit}}});
  send(a, ca, {{clearAccum, {word(1), word(1), word(1), word(1)}}, {clear, {kAccumBit}}});
  // A clear value v is stored in 16 bits as (v + 1) / 2 * 65535, so 1 gives 0xffff and -1 gives 0.
  // The point (399, 199) is a's last column, one row above b.
  EXPECT_EQ(fields(150, 150), ones);
  EXPECT_EQ(fields(399, 199), ones);
  EXPECT_EQ(fields(350, 250), zeros);  // a's covered part: b's
  EXPECT_EQ(fields(599, 499), zeros);
  EXPECT_EQ(fields(99, 150), untouched);
  EXPECT_EQ(fields(150, 300), untouched);
  // The window past the screen's corner: its on-screen part (the clip list stops short
  // of the screen's last column and row).
  send(c, cc, {{clearAccum, {0, 0, 0, 0}}, {clear, {kAccumBit}}});
  // A clear value of 0 lands in the middle of the range: 32767.5, cut to 0x7fff.
  EXPECT_EQ(fields(1200, 950), V({0x7fff7fff, 0x7fff7fff}));
  EXPECT_EQ(fields(1278, 1022), V({0x7fff7fff, 0x7fff7fff}));
  EXPECT_EQ(fields(1199, 1023), untouched);
  // Loads white at half weight, then blacks out the colour buffer before the return, so grey
  // pixels can come only from the accumulation block. The loaded 0.5 is stored as 1.5 / 2 * 65535
  // = 49151, or 0xbfff.
  send(c, cc, {{clearColor, {word(1), word(1), word(1), word(1)}},
               {clear, {kColorBit}},
               {accum, {kLoad, word(0.5f)}},
               {clearColor, {0, 0, 0, 0}},
               {clear, {kColorBit}},
               {accum, {kReturn, word(1.0f)}}});
  EXPECT_EQ(fields(1278, 1022)[0], 0xbfffbfffu);
  EXPECT_EQ(fields(1199, 1023), untouched);
  // The part of c that may be drawn: columns 1200 to 1278 and rows 950 to 1022, which is 79 by 73.
  // The returned 0.5 * 255 = 127.5 is cut to 0x7f in each colour byte.
  std::vector<uint32_t> px(79 * 73);
  stack.hw.waitIdle();
  stack.hw.readRegion(stack.pdev()->glBuffers.entry[GLBUF_BACK].surfaceWord, 1200, 950, 79, 73, px.data());
  size_t wrong = 0;
  for (uint32_t p : px) wrong += (p & 0xffffff) != 0x7f7f7f;
  EXPECT_EQ(wrong, 0u);
  for (const Stack::Window& w : {a, b, c}) {
    engine::releaseDC(w.dc);
    stack.display().destroyWindow(w.hwnd);
  }
}

}  // namespace
