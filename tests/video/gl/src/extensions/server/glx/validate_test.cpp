// Make-current and drawable validation, read back from the rendering core.
#include <gtest/gtest.h>

#include "ddi/wndobj.h"
#include "coreview.h"
#include "glstack.h"

namespace {

using namespace gltest;

// The attribute-group blocks validation reads.
struct Groups {
  EnableGroup* enable;
  ColorBufferGroup* colour;
  PixelModeGroup* pixel;
  ViewportGroup* viewport;
  ScissorGroup* scissor;
};
// The pointers alias the context's own group blocks rather than copies, so a write through them
// changes live state at once. Nothing here marks that state dirty; the caller has to raise the
// bits that make validation read it.
Groups groupsOf(ServerContext* sc) {
  void** g = sc->attribs->groups;
  return {static_cast<EnableGroup*>(g[13]), static_cast<ColorBufferGroup*>(g[14]), static_cast<PixelModeGroup*>(g[5]),
          static_cast<ViewportGroup*>(g[11]), static_cast<ScissorGroup*>(g[19])};
}

// Runs each test inside its own engine process with a started stack. Tests get a context from
// validated(), then read the result from the server context, the core's attributes or the board. w
// and ctx name the latest window and context, since each validated() call overwrites them.
class GlValidate : public ::testing::Test {
 protected:
  void SetUp() override {
    process = engine::startProcess(false);
    scope = std::make_unique<engine::ProcessScope>(process);
    ASSERT_EQ(stack.start(), 4);
  }
  // The scope is left before its process is ended. The stack is a member, so it outlives both and
  // goes with the fixture.
  void TearDown() override {
    scope.reset();
    engine::endProcess(process);
  }
  // A bound context of the format in a 300 x 200 window, validated as before drawing
  // after the state change.
  ServerContext* validated(int32_t format, void (*change)(Groups&)) {
    // The rectangle's right and bottom edges are exclusive: 400 - 100 = 300 wide and 300 - 100 =
    // 200 high. The expected viewports, scissor boxes and sampled pixels in the tests depend on
    // this size.
    w = stack.glWindow(RECTL{100, 100, 400, 300}, format);
    ctx = stack.boundContext(w, format);
    ServerContext* sc = glContextFromHandle(ctx);
    if (!sc) return nullptr;
    Groups groups = groupsOf(sc);
    // The change is a plain function pointer, so only a lambda without captures fits. A test that
    // needs per-row data has to pass it through a static.
    change(groups);
    // The groups were edited behind the request layer, so the dirty bits are raised by hand.
    // Together they make 0xD, the mask the active-buffer test later expects to be clear.
    sc->dirty |= 0x1 | 0x4 | 0x8;
    Half h = Stack::half();
    h.render(8, {1, 2, 3});
    Stack::send(w.dc, GLCMD_RENDER_QUEUED, ctx, h);
    // Validation is called directly here instead of through a request, so the test takes the
    // display lock itself. The guard lasts until the return.
    std::lock_guard<std::recursive_mutex> g(stack.display().lock());
    glValidateDrawable(sc);
    return sc;
  }
  // Reads one core attribute as raw words. N_GetAttr takes no context, so the context's core side
  // is made current first, and it stays current afterwards. The vector is sized by N_AttrWords, so
  // comparing it with an expected list checks the word count as well as the values.
  std::vector<uint32_t> attr(ServerContext* sc, uint32_t id) {
    std::lock_guard<std::recursive_mutex> g(stack.display().lock());
    N_MakeCurrent(sc->nctx);
    std::vector<uint32_t> v(N_AttrWords(id));
    N_GetAttr(id, v.data());
    return v;
  }
  Stack stack;
  engine::ProcessId process = 0;
  std::unique_ptr<engine::ProcessScope> scope;
  Stack::Window w;
  uint32_t ctx = 0;
};

// One state change and the exact activeBuffers mask it must give; an extra bit fails the row just
// as a missing one does.
struct BufferRow {
  const char* name;
  int32_t format;
  void (*change)(Groups&);
  uint32_t active;
};
// Read the masks against the default 0x404. Drawing to the front adds 0x1, and the format with
// alpha adds 0x40000. Turning on both tests adds 0x100 for depth, 0x200 for stencil and 0x800,
// which gives 0xF04. The single-buffered format has 0x1 set with no state change.
const BufferRow kBufferRows[] = {
    {"backDefault", 1, [](Groups&) {}, 0x404},
    {"frontDrawn", 1, [](Groups& g) { g.colour->drawBits = g.pixel->readBits = 0x1; }, 0x405},
    {"alphaBack", 3, [](Groups&) {}, 0x40404},
    {"depthAndStencil", 1, [](Groups& g) { g.enable->word |= kEnableDepthTest | kEnableStencilTest; }, 0xF04},
    {"singleBuffered", 2, [](Groups&) {}, 0x405},
};

TEST_F(GlValidate, ActiveBuffersFollowTheState) {
  for (const BufferRow& r : kBufferRows) {
    ServerContext* sc = validated(r.format, r.change);
    ASSERT_NE(sc, nullptr) << r.name;
    EXPECT_EQ(sc->activeBuffers, r.active) << r.name;
    DrawableBuffers* set = sc->drawable->buffers;
    for (int s = 0; s < SLOT_COUNT; ++s) {
      // A slot must hold a buffer when its bit is active, but bit 0x800 is masked out first, so it
      // demands no buffer of its own. Slots whose bit is inactive are not checked, because a
      // buffer may exist without being active.
      if (r.active & kSlotBits[s] & ~0x800u) {
        EXPECT_NE(set->slots[s], nullptr) << r.name << " slot " << s;
      }
    }
    EXPECT_EQ(sc->dirty & 0xD, 0u) << r.name;
  }
}

// A clear names its buffers whatever the tests say: a depth or stencil buffer
// cleared while its test is off is made, made active and cleared on the board.
TEST_F(GlValidate, AClearMakesTheBuffersItClears) {
  // request and active are separate bit sets. A clear request names stencil as 0x400, while
  // activeBuffers records it as 0x200; 0x400 in activeBuffers is already on by default. Depth
  // happens to be 0x100 in both.
  struct Row {
    const char* name;
    uint32_t request, active;
    DrawSlot slot;
    uint16_t valueOpcode;  // the clear value's request (131 ClearStencil), 0 for the default
    uint32_t value, cleared;  // its body; the board cell's value after the clear
  };
  const Row rows[] = {{"depth", 0x100, 0x100, SLOT_DEPTH, 0, 0, 0xFFFFFF},
                      {"stencil", 0x400, 0x200, SLOT_STENCIL, 131, 5, 5}};
  for (const Row& r : rows) {
    ServerContext* sc = validated(1, [](Groups&) {});
    ASSERT_NE(sc, nullptr) << r.name;
    DrawableBuffers* set = sc->drawable->buffers;
    // The buffer must start inactive, otherwise finding it active after the clear would prove
    // nothing.
    EXPECT_EQ(sc->activeBuffers & r.active, 0u) << r.name;
    Half h = Stack::half();
    // The clear value goes into the same batch ahead of the Clear, so it is already in force when
    // the clear runs. The depth row sends none and relies on the initial value.
    if (r.valueOpcode) h.render(r.valueOpcode, {r.value});
    h.render(127, {r.request});
    Stack::send(w.dc, GLCMD_RENDER_QUEUED, ctx, h);
    h.reset();
    h.single(108);  // Finish: the clear reaches the board
    Stack::send(w.dc, GLCMD_SINGLE, ctx, h);
    EXPECT_EQ(sc->activeBuffers & r.active, r.active) << r.name;
    // The set was fetched before the clear, so this also expects the new buffer to appear in the
    // same set and not in a replacement.
    GLBuffer* b = set->slots[r.slot];
    ASSERT_NE(b, nullptr) << r.name;
    ASSERT_NE(b->device, nullptr) << r.name;
    EXPECT_TRUE(stack.hw.idle()) << r.name << ": Finish answers once the board has drawn";
    // Samples both extreme corners and the centre; 299,199 is the last pixel of the 300 x 200
    // window. The buffer's origin is added because readPixel addresses the plane, not the window.
    // Only the low byte is compared, so the depth value 0xFFFFFF is checked as 0xFF and the
    // stencil value as 5.
    for (auto [x, y] : {std::pair{0, 0}, {299, 199}, {150, 100}})
      EXPECT_EQ(stack.hw.readPixel(b->device->planeWord, b->xOrigin + x, b->yOrigin + y) & 0xFF, r.cleared & 0xFF)
          << r.name << " at " << x << "," << y;
  }
}

TEST_F(GlValidate, ViewportAndColourFormat) {
  ServerContext* sc = validated(1, [](Groups&) {});
  EXPECT_EQ(attr(sc, 51), (std::vector<uint32_t>{0, 0, 299, 199}));
  const float one = 1.0f;
  uint32_t o;
  // Attributes come back as words, so the expected 1.0f is copied bit for bit instead of being
  // converted to the integer 1.
  std::memcpy(&o, &one, 4);
  EXPECT_EQ(attr(sc, 109), (std::vector<uint32_t>{1, 255, 255, 255, 65536, 256, 1, o, o, o, 0}));
  ServerContext* set = validated(1, [](Groups& g) {
    // Clearing unset makes validation use the group's rectangle; while it is set, the viewport
    // covers the whole window, as the first check shows.
    g.viewport->unset = 0;
    g.viewport->x = 10, g.viewport->y = 20, g.viewport->width = 100, g.viewport->height = 50;
  });
  // The core takes inclusive edges counted from the top, while GL counts y from the bottom. Right
  // is 10 + 100 - 1 = 109, top is 200 - 20 - 50 = 130 and bottom is 200 - 20 - 1 = 179.
  EXPECT_EQ(attr(set, 51), (std::vector<uint32_t>{10, 130, 109, 179}));
}

TEST_F(GlValidate, ScissorBoxIsCutToTheWindowAndClipsTheList) {
  struct Row {
    int32_t box[4];
    int16_t want[4];
  };
  // Boxes are x, y, width, height from the bottom left; results are left, top, right, bottom from
  // the top, with exclusive far edges. The first box gives top 200 - 0 - 50 = 150. The second has
  // edges that do not fit in 16 bits, so it must be cut to the window before it is narrowed. The
  // third runs from 250 to 1250, cut to 300, and from 200 - 150 - 1000 = -950, cut to 0, down to
  // 200 - 150 = 50.
  const Row rows[] = {{{0, 0, 50, 50}, {0, 150, 50, 200}},
                      {{-40000, -40000, 80000, 80000}, {0, 0, 300, 200}},
                      {{250, 150, 1000, 1000}, {250, 0, 300, 50}}};
  for (const Row& r : rows) {
    // Static so that the captureless lambda below can read the row.
    static Row current;
    current = r;
    ServerContext* sc = validated(1, [](Groups& g) {
      g.enable->word |= kEnableScissorTest;
      g.scissor->unset = 0;
      g.scissor->x = current.box[0], g.scissor->y = current.box[1];
      g.scissor->width = current.box[2], g.scissor->height = current.box[3];
    });
    // The next request rebuilds the list against the own region.
    Half h = Stack::half();
    h.render(8, {1, 2, 3});
    Stack::send(w.dc, GLCMD_RENDER_QUEUED, ctx, h);
    DrawableBuffers* set = sc->drawable->buffers;
    ASSERT_EQ(set->clipCount, 1u) << r.box[0];
    // The clip list is read as packed 16-bit edges, four to a rectangle; the count of one checked
    // above is what makes reading these four valid.
    const auto* b = reinterpret_cast<const int16_t*>(set->clipArray);
    EXPECT_EQ(std::vector<int16_t>(b, b + 4), std::vector<int16_t>(r.want, r.want + 4)) << r.box[0];
  }
}

TEST_F(GlValidate, RenderModeReachesTheCore) {
  ServerContext* sc = validated(1, [](Groups&) {});
  // The core uses its own small numbers, not the GL enum values. GL_RENDER comes last because its
  // word is 0: after feedback has left a 2 there, reading 0 shows that the value was really sent.
  for (auto [mode, word] : {std::pair{GL_SELECT, 1u}, {GL_FEEDBACK, 2u}, {GL_RENDER, 0u}}) {
    sc->renderMode = mode;
    sc->dirty |= 0x4;
    {
      std::lock_guard<std::recursive_mutex> g(stack.display().lock());
      glValidateDrawable(sc);
    }
    EXPECT_EQ(attr(sc, 34)[0], word) << mode;
  }
}

// The lights and clip planes of the held groups reach the core at the start of the
// next request, only when their dirty bit is set.
TEST_F(GlValidate, LightsAndClipPlanesReachTheCore) {
  struct Row {
    const char* name;
    uint32_t dirty;
    bool lights, planes;
  };
  // Every row edits both the lights and the planes and differs only in the dirty bits, 0x40 for
  // lights and 0x20 for planes. The half whose bit is left clear must therefore stay out of the
  // core although its group has changed.
  const Row rows[] = {{"both", 0x60, true, true}, {"lightsOnly", 0x40, true, false}, {"planesOnly", 0x20, false, true}};
  for (const Row& r : rows) {
    ServerContext* sc = validated(1, [](Groups&) {});
    ASSERT_NE(sc, nullptr) << r.name;
    // Both bits must be clear at the start, or a row would also send the half it means to hold
    // back.
    EXPECT_EQ(sc->dirty & 0x60, 0u) << r.name;
    auto* lighting = static_cast<LightingGroup*>(sc->attribs->groups[6]);
    auto* transform = static_cast<TransformGroup*>(sc->attribs->groups[12]);
    auto* enable = static_cast<EnableGroup*>(sc->attribs->groups[13]);
    const float plane[4] = {1.0f, -2.0f, 0.5f, 4.0f};
    {
      // The edits and the dirty bits are made under one lock, and it is released before the
      // request that has to pick them up.
      std::lock_guard<std::recursive_mutex> g(stack.display().lock());
      lighting->lights[5].position[0] = 7.0f;
      lighting->lights[5].diffuse[1] = 0.25f;
      enable->lights[5] = 1;
      std::memcpy(transform->clipPlanes[3], plane, sizeof plane);
      enable->clipPlanes[3] = 1;
      sc->dirty |= r.dirty;
    }
    Half h = Stack::half();
    h.render(8, {1, 2, 3});
    Stack::send(w.dc, GLCMD_RENDER_QUEUED, ctx, h);
    std::lock_guard<std::recursive_mutex> g(stack.display().lock());
    EXPECT_EQ(sc->dirty & 0x60, 0u) << r.name;
    const CoreLightsView d = coreLightsOf(sc->nctx);
    ASSERT_EQ(d.lightCount, 8u) << r.name;
    ASSERT_EQ(d.lightEnableCount, 8u) << r.name;
    // All eight records are compared at once. In the planesOnly row the edited light 5 must make
    // the two arrays differ, so a match there is a failure too.
    EXPECT_EQ(std::memcmp(d.lights, lighting->lights, 8 * sizeof(LightRecord)) == 0, r.lights) << r.name;
    EXPECT_EQ(d.lightEnables[5], r.lights ? 1u : 0u) << r.name;
    EXPECT_EQ(d.lightEnables[0], 0u) << r.name;
    ASSERT_EQ(d.planeCount, 6u) << r.name;
    ASSERT_EQ(d.planeEnableCount, 6u) << r.name;
    // Planes lie one after another, four floats each, so plane 3 starts at 3 * 4 = 12.
    EXPECT_EQ(std::memcmp(d.planes + 12, plane, sizeof plane) == 0, r.planes) << r.name;
    EXPECT_EQ(d.planeEnables[3], r.planes ? 1u : 0u) << r.name;
    EXPECT_EQ(d.anyPlane, r.planes ? 1u : 0u) << r.name;
  }
}

// Clearing an overlay window without scissor clips to the fixed box (window 1200 x
// 1000 on the 1280-wide screen); a main-plane window, a scissor or no clear keep
// their own clip.
// The Clear request sets the overlay-clear flag around its validation: an overlay
// window's clear is clipped to the box.
TEST_F(GlValidate, TheClearRequestOfAnOverlayWindowTakesTheBox) {
  Stack::Window win = stack.glWindow(RECTL{10, 10, 1210, 1010}, 3);
  uint32_t handle = 0;
  GLCommand create = Stack::cmd(GLCMD_CREATE_LAYER_CONTEXT, 0, 3, 1);
  ASSERT_EQ(Stack::command(win.dc, create, kCmdBytesWord6, &handle, 4), 1);
  GLCommand bind = Stack::cmd(GLCMD_SET_CONTEXT, handle);
  ASSERT_EQ(Stack::command(win.dc, bind, kCmdBytesWord5), 1);
  ServerContext* sc = glContextFromHandle(handle);
  ASSERT_NE(sc, nullptr);
  Half h = Stack::half();
  // 0x4000 is the colour bit of a GL clear, sent as a real request so that the server, not the
  // test, raises the flag.
  h.render(127, {0x4000});
  Stack::send(win.dc, GLCMD_RENDER_QUEUED, handle, h);
  // The flag is global, so it has to be down again once the request ends; left up, it would affect
  // later validations.
  EXPECT_EQ(gOverlayClear, 0u);
  h.reset();
  // This request is not a clear, yet the box is still expected below: the clip chosen by the
  // clear's validation stays until another validation replaces it.
  h.render(8, {1, 2, 3});
  Stack::send(win.dc, GLCMD_RENDER_QUEUED, handle, h);
  DrawableBuffers* set = sc->drawable->buffers;
  ASSERT_EQ(set->clipCount, 1u);
  const auto* b = reinterpret_cast<const int16_t*>(set->clipArray);
  EXPECT_EQ(std::vector<int16_t>(b, b + 4), (std::vector<int16_t>{131, 42, 1149, 910}));
  GLCommand del = Stack::cmd(GLCMD_DELETE_CONTEXT, handle);
  Stack::command(win.dc, del, kCmdBytesWord4);
}

TEST_F(GlValidate, OverlayClearClipsToTheBox) {
  struct Row {
    const char* name;
    uint32_t layer, clearing, scissor;
    int16_t want[4];
  };
  // The box applies only when the layer is an overlay, a clear is running and scissor is off; the
  // other rows each break one of these conditions. The scissored row expects its own box instead,
  // with top 1000 - 0 - 50 = 950 in the 1000-high window.
  const Row rows[] = {
      {"overlayClear", 1, 1, 0, {131, 42, 1149, 910}},
      {"overlayNoClear", 1, 0, 0, {0, 0, 1200, 1000}},
      {"mainPlaneClear", 0, 1, 0, {0, 0, 1200, 1000}},
      {"overlayScissored", 1, 1, 1, {0, 950, 50, 1000}},
  };
  for (const Row& r : rows) {
    Stack::Window win = stack.glWindow(RECTL{10, 10, 1210, 1010}, 3);
    uint32_t handle = 0;
    GLCommand create = Stack::cmd(GLCMD_CREATE_LAYER_CONTEXT, 0, 3, r.layer);
    ASSERT_EQ(Stack::command(win.dc, create, kCmdBytesWord6, &handle, 4), 1) << r.name;
    GLCommand bind = Stack::cmd(GLCMD_SET_CONTEXT, handle);
    ASSERT_EQ(Stack::command(win.dc, bind, kCmdBytesWord5), 1) << r.name;
    ServerContext* sc = glContextFromHandle(handle);
    ASSERT_NE(sc, nullptr) << r.name;
    Half h = Stack::half();
    h.render(8, {1, 2, 3});
    Stack::send(win.dc, GLCMD_RENDER_QUEUED, handle, h);
    {
      std::lock_guard<std::recursive_mutex> g(stack.display().lock());
      Groups groups = groupsOf(sc);
      if (r.scissor) {
        groups.enable->word |= kEnableScissorTest;
        groups.scissor->unset = 0;
        groups.scissor->x = 0, groups.scissor->y = 0, groups.scissor->width = 50, groups.scissor->height = 50;
      }
      // The test plays the part of the Clear request by raising the flag around the validation.
      // The display lock is held until the flag is down again.
      gOverlayClear = r.clearing;
      sc->dirty |= 0x8;
      glValidateDrawable(sc);
      gOverlayClear = 0;
    }
    // The next request rebuilds the list against the own region.
    Stack::send(win.dc, GLCMD_RENDER_QUEUED, handle, h);
    DrawableBuffers* set = sc->drawable->buffers;
    ASSERT_EQ(set->clipCount, 1u) << r.name;
    const auto* b = reinterpret_cast<const int16_t*>(set->clipArray);
    EXPECT_EQ(std::vector<int16_t>(b, b + 4), std::vector<int16_t>(r.want, r.want + 4)) << r.name;
    GLCommand del = Stack::cmd(GLCMD_DELETE_CONTEXT, handle);
    Stack::command(win.dc, del, kCmdBytesWord4);
  }
}

// The lock and unlock slots succeed and leave the set as it was.
TEST_F(GlValidate, LockAndUnlockLeaveTheSet) {
  ServerContext* sc = validated(1, [](Groups&) {});
  ASSERT_NE(sc, nullptr);
  std::lock_guard<std::recursive_mutex> g(stack.display().lock());
  DrawableBuffers* set = sc->drawable->buffers;
  // The whole structure is compared byte by byte, so a changed pointer or counter in the set
  // shows. The buffers it points to are not compared.
  for (auto slot : {kBufferProcs.lock, kBufferProcs.unlock}) {
    std::vector<uint8_t> before(reinterpret_cast<uint8_t*>(set), reinterpret_cast<uint8_t*>(set) + sizeof *set);
    EXPECT_EQ(slot(set), 1);
    EXPECT_EQ(std::memcmp(before.data(), set, sizeof *set), 0);
  }
}

}  // namespace

namespace {

using namespace gltest;

struct DefaultCase {
  const char* name;
  int32_t format;
  uint32_t id;
  std::vector<uint32_t> want;
};

// Defaults the request layer sends, read back from the core, per visual.
TEST_F(GlValidate, DefaultsFollowTheVisual) {
  // Formats differ where the visual does: the double-buffered one draws to 4 and the
  // single-buffered one to 1, and the alpha mask is 0 without alpha planes and 0xFF with eight.
  const DefaultCase cases[] = {
      {"drawBufferBack", 1, 168, {4}},          {"readBufferBack", 1, 167, {4}},
      {"drawBufferFront", 2, 168, {1}},         {"colourWriteMask", 1, 132, {0xFFFFFF}},
      {"alphaMaskNone", 1, 133, {0}},           {"alphaMask8", 3, 133, {0xFF}},
      {"depthMask", 1, 134, {0xFFFFFF}},        {"stencilMask", 1, 135, {0xF}},
      {"stencilValueMask", 1, 119, {7, 0, 0xF}}, {"colourIndexOff", 1, 88, {0}},
      {"depthTestOff", 1, 123, {1}},            {"lineStipple", 1, 92, {0xFFFFFFFF}},
  };
  for (const DefaultCase& c : cases) {
    Stack::Window w = stack.glWindow(RECTL{10, 10, 60, 60}, c.format);
    // The context is only created, with no request sent to it, so the values read next come from
    // creation alone.
    uint32_t handle = Stack::createContext(w.dc, c.format);
    ServerContext* sc = glContextFromHandle(handle);
    ASSERT_NE(sc, nullptr) << c.name;
    EXPECT_EQ(attr(sc, c.id), c.want) << c.name;
    // The held groups exist with their initial contents.
    const AttribGroupSet* set = sc->attribs;
    EXPECT_EQ(set->heldMask, kHeldGroups);
    // Checked in both directions: a group block exists exactly where its bit in kHeldGroups is
    // set, and the other entries are null.
    for (uint32_t k = 0; k < kAttribGroups; ++k) EXPECT_EQ(set->groups[k] != nullptr, bool(kHeldGroups >> k & 1)) << k;
    auto* colour = static_cast<const ColorBufferGroup*>(set->groups[14]);
    // These are GL names, GL_BACK_LEFT for a double-buffered visual and GL_FRONT_LEFT otherwise,
    // unlike the 4 and 1 that the core holds for the same choice.
    EXPECT_EQ(colour->drawBuffer, sc->visual->doubleBuffered ? 0x402u : 0x400u) << c.name;
    auto* lighting = static_cast<const LightingGroup*>(set->groups[6]);
    // GL gives light 0 a white diffuse colour and the other lights black, so lights 0 and 1 cover
    // both initial values.
    EXPECT_EQ(lighting->lights[0].diffuse[0], 1.0f);
    EXPECT_EQ(lighting->lights[1].diffuse[0], 0.0f);
    EXPECT_EQ(static_cast<const ScissorGroup*>(set->groups[19])->unset, 1u);
    GLCommand del = Stack::cmd(GLCMD_DELETE_CONTEXT, handle);
    Stack::command(w.dc, del, kCmdBytesWord4);
  }
}

// Builds its own stack because it needs an 8-bit screen, unlike the fixture's default one. The
// write mask must cover all eight index bits, 0xFF, and attribute 88 must read 1 where the format
// 1 row above expects 0.
TEST(GlDefaults, IndexFormatsWriteEveryColourBit) {
  Stack stack(1024, 768, 8);
  engine::ProcessId process = engine::startProcess(false);
  {
    engine::ProcessScope scope(process);
    stack.start();
    engine::Hdc dc = engine::getDisplayDC(stack.display());
    uint32_t handle = Stack::createContext(dc, 5);
    ServerContext* sc = glContextFromHandle(handle);
    ASSERT_NE(sc, nullptr);
    std::lock_guard<std::recursive_mutex> g(stack.display().lock());
    N_MakeCurrent(sc->nctx);
    uint32_t index = 0, ci = 0;
    N_GetAttr(166, &index);
    N_GetAttr(88, &ci);
    EXPECT_EQ(index, 0xFFu);
    EXPECT_EQ(ci, 1u);
  }
  engine::endProcess(process);
}

// The screen surface recorded for overlay fills dies with its device's surface: a new
// stack after an overlay window moves windows without touching it.
TEST(GlOverlay, ASurfaceDisabledAfterAnOverlayBindIsForgotten) {
  // The first round binds an overlay context and sends no delete for it, so its stack is torn down
  // with the overlay still recorded. The second round uses a new stack and binds no overlay, so
  // moving windows there would reach the old surface if the global record had survived.
  for (int round = 0; round < 2; ++round) {
    Stack stack;
    engine::ProcessId process = engine::startProcess(false);
    {
      engine::ProcessScope scope(process);
      ASSERT_EQ(stack.start(), 4);
      Stack::Window win = stack.glWindow(RECTL{10, 10, 210, 210}, 3);
      if (round == 0) {
        uint32_t handle = 0;
        GLCommand create = Stack::cmd(GLCMD_CREATE_LAYER_CONTEXT, 0, 3, 1);
        ASSERT_EQ(Stack::command(win.dc, create, kCmdBytesWord6, &handle, 4), 1);
        GLCommand bind = Stack::cmd(GLCMD_SET_CONTEXT, handle);
        ASSERT_EQ(Stack::command(win.dc, bind, kCmdBytesWord5), 1);
        // Confirms that the surface really was recorded; without this the second round could pass
        // with nothing to forget.
        EXPECT_EQ(gOverlay.active, 1u);
      }
      // A window over it sends the GL window its notices and an overlay fill.
      stack.glWindow(RECTL{100, 100, 300, 300}, 1);
    }
    engine::endProcess(process);
  }
}

}  // namespace
