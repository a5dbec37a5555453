/*
 * Calls the OpenGL client through its exports and its procedure table, and checks what arrives at
 * the seam: context commands, queued render commands and single requests. A test makes its calls,
 * lets glFinish push out what is queued, and takes the seam's log, which also empties it. Answers
 * travel the other way: seam.script supplies replies to singles and seam.commandResult the results
 * of context commands, so both must be set before the call that needs them and cleared when their
 * captured locals go. The seam and the loaded module are shared by the tests, while the fixture
 * gives each one its own context. The last two tests call the colour and size helpers directly.
 */
#include <algorithm>
#include <map>
#include <thread>

#include "glproto/glcolor.h"
#include "seam.h"
#include "sizes.h"

namespace clienttest {
namespace {

// The seam's hooks and log outlive a single test, so each test depends on SetUp and TearDown to
// reset them.
Seam seam;
Exports drv;

class Client : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The seam is in place before the module is loaded, so loading already runs against it. The
    // module check keeps a repeated suite from loading it twice.
    seam.install();
    if (!drv.module) drv.load();
  }

  void SetUp() override {
    // Hooks and environment come first, so that creating the context and making it current run
    // with default answers. A fatal failure in SetUp makes GoogleTest skip the test body, so tests
    // may use ctx and table unchecked.
    seam.script = nullptr;
    seam.commandResult = nullptr;
    win32::clearEnvironment();
    dc = win32::fakeDC(1);
    ctx = drv.createContext(dc);
    ASSERT_NE(ctx, nullptr);
    table = static_cast<const ProcTable*>(drv.setContext(dc, ctx, nullptr));
    ASSERT_NE(table, nullptr);
    // The escapes of creating and setting the context are thrown away; a test's log then starts
    // with its own calls.
    seam.take();
  }

  void TearDown() override {
    // The hooks go first: they may refer to locals of the test that has ended, and a refusing
    // commandResult would make the delete fail.
    seam.script = nullptr;
    seam.commandResult = nullptr;
    // A test that deletes its context itself sets ctx to null, so that it is not deleted again
    // here.
    if (ctx) {
      drv.releaseContext(ctx);
      drv.deleteContext(ctx);
    }
    seam.take();
  }

  // Render commands received, in order, until now (after a glFinish).
  std::vector<RenderCmd> rendered(const std::vector<Escape>& log) {
    std::vector<RenderCmd> all;
    // Commands are strung together across escapes, since one script may fill several halves.
    // Escapes without render commands add nothing.
    for (const Escape& e : log)
      for (const RenderCmd& c : e.renders) all.push_back(c);
    return all;
  }
  std::vector<Escape> finish() {
    // glFinish brings out the queued commands and is itself a single request, so the log returned
    // here holds its own escape as well.
    CALL(table, glFinish)();
    return seam.take();
  }

  HDC dc = nullptr;
  HGLRC ctx = nullptr;
  const ProcTable* table = nullptr;
};

// ---- The API table's slots and the procedure table ----

TEST_F(Client, ProcedureTableHasEverySlotInTheSystemOrder) {
  // The slots run from 0 to 305, and glViewport pinned at 305 is the last of them.
  EXPECT_EQ(table->count, 306u);
  // A few slots spread over the table are pinned. An entry added or missing in between would shift
  // those behind it, which the count alone would not show if another one made up for it.
  struct Pin {
    const char* name;
    int slot;
  } pins[] = {{"glNewList", 0}, {"glBegin", 7}, {"glEnd", 43}, {"glVertex3f", 136}, {"glFinish", 216},
              {"glFlush", 217}, {"glReadPixels", 256}, {"glGetString", 275}, {"glViewport", 305}};
  for (const Pin& p : pins) EXPECT_EQ(apiSlot(p.name), p.slot) << p.name;
  // The three sources have to agree slot by slot: the exported table has a function and the API
  // table an entry for each name. The inner loop makes sure that no name occurs twice, which would
  // hide a missing one.
  for (size_t i = 0; i < kSlots; ++i) {
    EXPECT_NE(table->entries[i], nullptr) << kSlotNames[i];
    EXPECT_NE(apiEntry(kSlotNames[i]), nullptr) << kSlotNames[i];
    for (size_t j = 0; j < i; ++j) EXPECT_STRNE(kSlotNames[i], kSlotNames[j]);
  }
}

// ---- Exports ----

TEST_F(Client, ValidateVersionTakesOnlyTwo) {
  for (ULONG v : {0u, 1u, 2u, 3u}) EXPECT_EQ(drv.validateVersion(v), v == 2 ? TRUE : FALSE) << v;
}

TEST_F(Client, ContextExportsSendTheirSubCommandAndAnswerByTheResult) {
  // Each row acts on a context given to it, so that one loop can judge all four exports by the
  // sub-command sent and the value returned.
  struct Row {
    const char* name;
    uint32_t sub;
    std::function<BOOL(HGLRC)> call;
  };
  std::vector<Row> rows = {
      {"share", GLCMD_SHARE_LISTS, [&](HGLRC c) { return drv.shareLists(ctx, c); }},
      {"copy", GLCMD_COPY_CONTEXT, [&](HGLRC c) { return drv.copyContext(ctx, c, 0xF); }},
      {"release", GLCMD_RELEASE_CONTEXT, [&](HGLRC c) { return drv.releaseContext(c); }},
      {"delete", GLCMD_DELETE_CONTEXT, [&](HGLRC c) { return drv.deleteContext(c); }},
  };
  for (const Row& r : rows) {
    for (int result : {0, 1}) {
      // Each round needs its own context, because release and delete change the one they are
      // given.
      HGLRC other = drv.createContext(dc);
      ASSERT_NE(other, nullptr);
      seam.take();
      // Just the sub-command under test gets the chosen result. The others succeed, so a failure
      // can be laid to this one command.
      seam.commandResult = [&](const Escape& e) { return e.sub == r.sub ? result : 1; };
      EXPECT_EQ(r.call(other), result > 0 ? TRUE : FALSE) << r.name << " result " << result;
      // Cleared before the clean-up below, where the delete has to succeed.
      seam.commandResult = nullptr;
      bool sent = false;
      // The sub-command is looked for anywhere in the log, as the export may send other escapes
      // around it.
      for (const Escape& e : seam.take()) {
        if (e.sub == r.sub) sent = true;
      }
      EXPECT_TRUE(sent) << r.name;
      // A refused delete keeps the record: deleting again works.
      if (!(r.sub == GLCMD_DELETE_CONTEXT && result > 0)) {
        EXPECT_TRUE(drv.deleteContext(other)) << r.name;
      }
    }
  }
}

TEST_F(Client, CreateSendsThePixelFormatAndARefusedCreateGivesNull) {
  // The number given to fakeDC comes back as the pixel format: 3 here, while the fixture uses 1,
  // so a fixed or stale value would be noticed.
  HDC d = win32::fakeDC(3);
  HGLRC c = drv.createContext(d);
  ASSERT_NE(c, nullptr);
  std::vector<Escape> log = seam.take();
  ASSERT_FALSE(log.empty());
  // The create command is taken from the end of the log, so escapes that come before it do not
  // matter.
  EXPECT_EQ(log.back().sub, GLCMD_CREATE_CONTEXT);
  EXPECT_EQ(log.back().dc, d);
  EXPECT_EQ(slotWord(log.back().arg[1]), 3u);
  EXPECT_TRUE(drv.deleteContext(c));
  // From here on each command is refused, and both ways of creating a context must answer with
  // null. TearDown removes the hook.
  seam.commandResult = [](const Escape&) { return 0; };
  EXPECT_EQ(drv.createContext(d), nullptr);
  EXPECT_EQ(drv.createLayerContext(d, 1), nullptr);
}

TEST_F(Client, ARefusedSetKeepsTheCurrentContext) {
  HGLRC other = drv.createContext(dc);
  // Just the set command is refused; creating the other context has already succeeded.
  seam.commandResult = [](const Escape& e) { return e.sub == GLCMD_SET_CONTEXT ? 0 : 1; };
  EXPECT_EQ(drv.setContext(dc, other, nullptr), nullptr);
  seam.commandResult = nullptr;
  seam.take();
  CALL(table, glShadeModel)(GL_FLAT);
  std::vector<Escape> log = finish();
  ASSERT_FALSE(log.empty());
  // arg[0] names the context on the server. The queued glShadeModel and the glFinish must both
  // name the same one after the failed change.
  for (const Escape& e : log) EXPECT_EQ(slotWord(e.arg[0]), slotWord(log.front().arg[0]));
  EXPECT_TRUE(drv.deleteContext(other));
}

TEST_F(Client, LayerPalettesCarryAtMost256Entries) {
  std::vector<COLORREF> colours(300, 0x123456);
  // 300 entries exceed the limit and give 0 as a whole; the call does not fall back to the first
  // 256.
  EXPECT_EQ(drv.setLayerPalette(dc, 1, 0, 300, colours.data()), 0);
  seam.commandResult = [](const Escape& e) { return e.sub == GLCMD_SET_LAYER_PALETTE ? 256 : 1; };
  EXPECT_EQ(drv.setLayerPalette(dc, 1, 0, 256, colours.data()), 256);
  // The server claims 1000 entries, more than were asked for and more than got can hold. The
  // answer has to be cut to 256.
  seam.commandResult = [](const Escape& e) { return e.sub == GLCMD_GET_LAYER_PALETTE ? 1000 : 1; };
  std::vector<COLORREF> got(300, 0);
  EXPECT_EQ(drv.getLayerPalette(dc, 1, 0, 300, got.data()), 256);
  // The entry just after the limit must still have its starting value.
  EXPECT_EQ(got[256], 0u);
}

TEST_F(Client, EveryContextChangeHandsOverWhatWasQueuedFirst) {
  // This command stays queued, because nothing has flushed it when the context is released.
  CALL(table, glShadeModel)(GL_FLAT);
  ASSERT_TRUE(drv.releaseContext(ctx));
  std::vector<Escape> log = seam.take();
  ASSERT_EQ(log.size(), 2u);
  // The order is the point: a release sent first would leave the queued command without its
  // context.
  EXPECT_EQ(log[0].sub, GLCMD_RENDER_QUEUED);
  ASSERT_EQ(log[0].renders.size(), 1u);
  EXPECT_EQ(log[0].renders[0].opcode, 104);
  EXPECT_EQ(log[1].sub, GLCMD_RELEASE_CONTEXT);
  // Without a current context the encoders do nothing.
  CALL(table, glShadeModel)(GL_FLAT);
  CALL(table, glFinish)();
  EXPECT_TRUE(seam.take().empty());
  // Makes the context current again, so the fixture ends in the state in which it began.
  ASSERT_NE(drv.setContext(dc, ctx, nullptr), nullptr);
}

// ---- Transport ----

TEST_F(Client, AnEmptyFlushSendsNoHalf) {
  std::vector<Escape> log = finish();
  // The single escape is glFinish itself. A render escape beside it would mean that an empty half
  // had been sent.
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].sub, GLCMD_SINGLE);
  EXPECT_EQ(log[0].single, 108);
}

TEST_F(Client, HalvesAlternateAndACommandThatDoesNotFitOpensTheNext) {
  // glVertex3f is 16 bytes: 507 of them fill a half's 8120 bytes less 8.
  const int n = 2000;
  // The x coordinate is the vertex's number, so lost, repeated or reordered commands show up in
  // the bodies. With 507 to a half, 2000 vertices need four halves: three full ones and 479 more.
  for (int i = 0; i < n; ++i) CALL(table, glVertex3f)(float(i), 0, 0);
  std::vector<Escape> log = finish();
  std::vector<uint64_t> halves;
  size_t total = 0;
  // Counts on across the halves. Whole numbers of this size are exact in a float, so comparing
  // with equality is sound.
  float expect = 0;
  for (const Escape& e : log) {
    if (e.sub != GLCMD_RENDER_QUEUED) continue;
    halves.push_back(e.half);
    for (const RenderCmd& c : e.renders) {
      ASSERT_EQ(c.opcode, 70);
      float x;
      std::memcpy(&x, c.body.data(), 4);
      EXPECT_EQ(x, expect);
      expect += 1;
    }
    total += e.renders.size();
    // The commands of one half must fit in it; each takes 16 bytes with its header.
    EXPECT_LE(e.renders.size() * 16, 8120u);
  }
  EXPECT_EQ(total, size_t(n));
  // At least three halves are needed for the comparison below to look at anything.
  ASSERT_GE(halves.size(), 3u);
  // Each half is compared with the one two places earlier: two buffers are used by turns, so the
  // third half has the first one's address.
  for (size_t i = 2; i < halves.size(); ++i) EXPECT_EQ(halves[i], halves[i - 2]);
  EXPECT_NE(halves[0], halves[1]);
  // The second buffer follows the first directly, at the distance of one half and its header.
  EXPECT_EQ(halves[1] - halves[0], uint64_t(kHalfBytes + kHalfHeaderBytes));
  EXPECT_EQ(seam.overlaps.load(), 0);
}

TEST_F(Client, ThreadsWithTheirOwnContextsLoseNothing) {
  struct Job {
    Client* test;
    HDC dc;
    int vertices;
    uint32_t serverContext = 0;
    bool ok = false;
  };
  constexpr int kThreads = 4;
  // The vector gets its full size before a thread starts, since each thread keeps a pointer to its
  // element and a reallocation would leave it dangling.
  std::vector<Job> jobs(kThreads);
  std::vector<HANDLE> threads;
  for (int i = 0; i < kThreads; ++i) {
    // The counts are 700, 1000, 1300 and 1600. As they rise with i, the sorted counts further down
    // can be matched to the jobs without knowing which context belonged to which thread.
    jobs[i] = Job{this, win32::fakeDC(1), 700 + 300 * i};
    threads.push_back(CreateThread(
        nullptr, 0,
        [](LPVOID p) -> DWORD {
          auto* j = static_cast<Job*>(p);
          HGLRC c = drv.createContext(j->dc);
          auto* t = static_cast<const ProcTable*>(drv.setContext(j->dc, c, nullptr));
          // Leaving here keeps ok false, so a thread that could not make its context current is
          // reported by the check at the end.
          if (!t) return 1;
          for (int v = 0; v < j->vertices; ++v) CALL(t, glVertex2i)(v, 0);
          // The queued vertices go out before the context is released and deleted.
          CALL(t, glFinish)();
          j->ok = drv.releaseContext(c) && drv.deleteContext(c);
          return 0;
        },
        &jobs[i], 0, nullptr));
  }
  for (HANDLE h : threads) {
    // Jobs and log are read after the threads have ended; the wait is what makes reading them
    // without a lock valid.
    EXPECT_EQ(WaitForSingleObject(h, 60000), DWORD(WAIT_OBJECT_0));
    CloseHandle(h);
  }
  std::vector<Escape> log = seam.take();
  // Escapes of different threads may interleave in the log. Grouping them by the context word in
  // arg[0] restores each thread's own order.
  std::map<uint32_t, std::vector<int>> byContext;
  for (const Escape& e : log)
    for (const RenderCmd& c : e.renders) {
      int32_t x;
      std::memcpy(&x, c.body.data(), 4);
      byContext[slotWord(e.arg[0])].push_back(x);
    }
  std::vector<size_t> counts;
  for (auto& [id, xs] : byContext) {
    // Within one context the vertices must read 0, 1, 2 and so on. A gap, a repeat or another
    // thread's vertex breaks the count.
    for (size_t i = 0; i < xs.size(); ++i) ASSERT_EQ(xs[i], int(i)) << "context " << id;
    counts.push_back(xs.size());
  }
  std::sort(counts.begin(), counts.end());
  ASSERT_EQ(counts.size(), size_t(kThreads));
  for (int i = 0; i < kThreads; ++i) {
    EXPECT_EQ(counts[i], size_t(jobs[i].vertices));
    EXPECT_TRUE(jobs[i].ok);
  }
}

TEST_F(Client, WithoutAWorkerTheThreadSendsItsHalvesItself) {
  struct Job {
    HDC dc;
    DWORD id = 0;
    bool ok = false;
  } job{win32::fakeDC(1)};
  HANDLE h = CreateThread(
      nullptr, 0,
      [](LPVOID p) -> DWORD {
        auto* j = static_cast<Job*>(p);
        j->id = GetCurrentThreadId();
        HGLRC c = drv.createContext(j->dc);
        // The request buffer's two blocks, then every try at the worker's record.
        win32::failLocalAlloc(3, 1u << 20);
        // Making the context current must succeed although the worker's record could not be
        // allocated.
        auto* t = static_cast<const ProcTable*>(drv.setContext(j->dc, c, nullptr));
        if (t) {
          // A glVertex2i command takes 12 bytes, so 1200 of them make 14400 and do not fit in one
          // half. The thread thus has to send at least once before glFinish.
          for (int v = 0; v < 1200; ++v) CALL(t, glVertex2i)(v, 0);
          CALL(t, glFinish)();
        }
        // Allocation works again before the thread can return or clean up, whichever way the set
        // ended.
        win32::failLocalAlloc(0);
        if (!t) return 1;
        j->ok = drv.releaseContext(c) && drv.deleteContext(c);
        return 0;
      },
      &job, 0, nullptr);
  ASSERT_EQ(WaitForSingleObject(h, 60000), DWORD(WAIT_OBJECT_0));
  CloseHandle(h);
  EXPECT_TRUE(job.ok);
  int vertices = 0;
  for (const Escape& e : seam.take()) {
    if (e.sub != GLCMD_RENDER_QUEUED) continue;
    // The sender must be the thread that made the calls, which shows that no worker took part.
    EXPECT_EQ(e.thread, job.id);
    for (const RenderCmd& c : e.renders) {
      int32_t x;
      std::memcpy(&x, c.body.data(), 4);
      // The counter also checks the order: the vertices must arrive in sequence across the halves.
      EXPECT_EQ(x, vertices++);
    }
  }
  EXPECT_EQ(vertices, 1200);
}

// ---- Render encoding ----

template <class... T>
std::vector<uint8_t> bytes(T... v) {
  // Builds an expected body from the host's byte representation of each value, in argument order.
  // Padding is added at the very end and not between values: GLbyte 1, -2, 3 gives 01 FE 03 00.
  std::vector<uint8_t> out;
  auto add = [&](auto x) {
    const auto* p = reinterpret_cast<const uint8_t*>(&x);
    out.insert(out.end(), p, p + sizeof x);
  };
  (add(v), ...);
  while (out.size() % 4) out.push_back(0);
  return out;
}

TEST_F(Client, RenderCommandsCarryTheCallersValuesInTheProtocolLayout) {
  const GLbyte b3[3] = {1, -2, 3};
  const GLdouble rect[4] = {1.5, 2.5, 3.5, 4.5};
  const GLdouble plane[4] = {1, 2, 3, 4};
  // The last four values, 5, 6, 7 and 1, also serve as the light vector in the rows that pass m +
  // 12.
  const GLfloat m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 5, 6, 7, 1};
  // Argument order is not body order: the double goes before the enums or the count in TexGend,
  // MapGrid1d and ClipPlane, while TexGendv keeps its enums in front. For vector calls the name
  // decides how many values follow: four for a position, three for a spot direction and none for
  // an unknown name.
  struct Row {
    const char* name;
    std::function<void()> call;
    uint16_t opcode;
    std::vector<uint8_t> body;
  } rows[] = {
      {"Color3b", [&] { CALL(table, glColor3b)(1, -2, 3); }, 6, bytes(GLbyte(1), GLbyte(-2), GLbyte(3))},
      {"Color3bv", [&] { CALL(table, glColor3bv)(b3); }, 6, bytes(GLbyte(1), GLbyte(-2), GLbyte(3))},
      {"Color4us", [&] { CALL(table, glColor4us)(1, 2, 3, 4); }, 21,
       bytes(GLushort(1), GLushort(2), GLushort(3), GLushort(4))},
      {"EdgeFlag", [&] { CALL(table, glEdgeFlag)(GL_FALSE); }, 22, bytes(GLboolean(0))},
      {"Rectdv", [&] { CALL(table, glRectdv)(rect, rect + 2); }, 45, bytes(1.5, 2.5, 3.5, 4.5)},
      {"TexGend", [&] { CALL(table, glTexGend)(GL_S, GL_TEXTURE_GEN_MODE, 2.0); }, 115,
       bytes(2.0, GLenum(GL_S), GLenum(GL_TEXTURE_GEN_MODE))},
      {"MapGrid1d", [&] { CALL(table, glMapGrid1d)(7, 0.25, 0.75); }, 147, bytes(0.25, 0.75, GLint(7))},
      {"ClipPlane", [&] { CALL(table, glClipPlane)(GL_CLIP_PLANE0 + 1, plane); }, 77,
       bytes(1.0, 2.0, 3.0, 4.0, GLenum(GL_CLIP_PLANE0 + 1))},
      {"ColorMask", [&] { CALL(table, glColorMask)(1, 0, 1, 0); }, 134,
       bytes(GLboolean(1), GLboolean(0), GLboolean(1), GLboolean(0))},
      {"LoadMatrixf", [&] { CALL(table, glLoadMatrixf)(m); }, 177,
       bytes(1.f, 0.f, 0.f, 0.f, 0.f, 1.f, 0.f, 0.f, 0.f, 0.f, 1.f, 0.f, 5.f, 6.f, 7.f, 1.f)},
      {"Viewport", [&] { CALL(table, glViewport)(1, 2, 3, 4); }, 191, bytes(1, 2, 3, 4)},
      {"CallList", [&] { CALL(table, glCallList)(9); }, 1, bytes(9u)},
      {"PopMatrix", [&] { CALL(table, glPopMatrix)(); }, 183, {}},
      {"Lightfv position", [&] { CALL(table, glLightfv)(GL_LIGHT0, GL_POSITION, m + 12); }, 87,
       bytes(GLenum(GL_LIGHT0), GLenum(GL_POSITION), 5.f, 6.f, 7.f, 1.f)},
      {"Lightfv spot direction", [&] { CALL(table, glLightfv)(GL_LIGHT0, GL_SPOT_DIRECTION, m + 12); }, 87,
       bytes(GLenum(GL_LIGHT0), GLenum(GL_SPOT_DIRECTION), 5.f, 6.f, 7.f)},
      {"TexGendv", [&] { CALL(table, glTexGendv)(GL_S, GL_EYE_PLANE, plane); }, 116,
       bytes(GLenum(GL_S), GLenum(GL_EYE_PLANE), 1.0, 2.0, 3.0, 4.0)},
      {"Fogfv unknown", [&] { CALL(table, glFogfv)(0x1234, m); }, 81, bytes(GLenum(0x1234))},
  };
  // Each row is finished on its own, so exactly one command has to come out and its body cannot be
  // mixed up with the next row's.
  for (const Row& r : rows) {
    r.call();
    std::vector<RenderCmd> got = rendered(finish());
    ASSERT_EQ(got.size(), 1u) << r.name;
    EXPECT_EQ(got[0].opcode, r.opcode) << r.name;
    EXPECT_EQ(got[0].body, r.body) << r.name;
  }
}

TEST_F(Client, BeginAndEndGoOutAtOnceWithoutARing) {
  win32::setEnvironment("NOGLPRIMITIVE", "1");
  // In ops 4 is the Begin, 66 a glVertex2f and 23 the End. Short fans and polygons are collected
  // first, so the Begin may carry another mode than the caller gave, and that mode is compared
  // separately.
  struct Row {
    const char* name;
    GLenum mode;
    int vertices;
    GLenum begun;  // the mode the Begin carries
    std::vector<uint16_t> ops;
  } rows[] = {
      {"triangles", GL_TRIANGLES, 1, GL_TRIANGLES, {4, 66, 23}},
      {"above polygon", GL_POLYGON + 1, 1, GL_POLYGON + 1, {4, 66, 23}},
      // A collected fan of one vertex gives nothing again but its Begin.
      {"fan of one", GL_TRIANGLE_FAN, 1, GL_TRIANGLES, {4, 23}},
      {"fan given up", GL_TRIANGLE_FAN, 5, GL_TRIANGLE_FAN, {4, 66, 66, 66, 66, 66, 23}},
      // A polygon of three goes as one triangle, of four as one quad.
      {"polygon of three", GL_POLYGON, 3, GL_TRIANGLES, {4, 66, 66, 66, 23}},
      {"polygon of four", GL_POLYGON, 4, GL_QUADS, {4, 66, 66, 66, 66, 23}},
  };
  for (const Row& r : rows) {
    // The calls are the same in each row; just the mode and the number of vertices decide what the
    // client makes of them.
    CALL(table, glBegin)(r.mode);
    for (int i = 0; i < r.vertices; ++i) CALL(table, glVertex2f)(float(i), 0);
    CALL(table, glEnd)();
    std::vector<RenderCmd> got = rendered(finish());
    std::vector<uint16_t> ops;
    for (const RenderCmd& c : got) ops.push_back(c.opcode);
    EXPECT_EQ(ops, r.ops) << r.name;
    // got[0] is read next, so an empty result must end the test here.
    ASSERT_FALSE(got.empty()) << r.name;
    EXPECT_EQ(got[0].body, bytes(r.begun)) << r.name;
  }
}

// The ring's requests: where each piece starts, its count, mode word and strips.
TEST_F(Client, RingRequestsNameTheirPieces) {
  // The fields of a ring request that are compared. The defaulted operator compares them together,
  // and the failure message below prints them one by one.
  struct Req {
    uint32_t inPlace;
    uint16_t first, count, mode, strips;
    bool operator==(const Req&) const = default;
  };
  // Here a pair means one Begin and its End around n vertices; the x values do not matter to the
  // requests.
  auto pair = [&](GLenum mode, int n) {
    CALL(table, glBegin)(mode);
    for (int i = 0; i < n; ++i) CALL(table, glVertex2f)(float(i), 0);
    CALL(table, glEnd)();
  };
  // Mode bit 0x200 marks a piece that is continued and 0x100 one that continues. The later piece
  // repeats what it needs to join on: one vertex for a line strip, so 169 becomes 168 and 2, and
  // two for a triangle strip, so 170 becomes 168 and 4. A line loop of 4 turns into a strip of 5,
  // because its first vertex is added at the end.
  struct Row {
    const char* name;
    std::function<void()> script;
    std::vector<Req> requests;
    std::vector<uint16_t> others = {};  // other render commands, in order
    // Copy mode is chosen through the environment before the context is created. Its requests have
    // 0 in the first field, and each starts at vertex 0.
    bool copyMode = false;
  } rows[] = {
      {"two triangle pairs", [&] { pair(GL_TRIANGLES, 3), pair(GL_TRIANGLES, 3); }, {{1, 0, 6, GL_TRIANGLES, 0}}},
      // The piece is cut at its 168th vertex; the vertex carried over is taken back
      // at glEnd, so nothing follows the piece marked as continued.
      {"168 vertices", [&] { pair(GL_LINE_STRIP, 168); }, {{1, 0, 168, GL_LINE_STRIP | 0x200, 1}}},
      {"169 vertices",
       [&] { pair(GL_LINE_STRIP, 169); },
       {{1, 0, 168, GL_LINE_STRIP | 0x200, 1}, {1, 168, 2, GL_LINE_STRIP | 0x100, 1}}},
      {"a strip of 170", [&] { pair(GL_TRIANGLE_STRIP, 170); },
       {{1, 0, 168, GL_TRIANGLE_STRIP | 0x200, 1}, {1, 168, 4, GL_TRIANGLE_STRIP | 0x100, 1}}},
      {"a strip of 5, then one reaching 163 at the piece's end",
       [&] { pair(GL_TRIANGLE_STRIP, 5), pair(GL_TRIANGLE_STRIP, 165); },
       {{1, 0, 167, GL_TRIANGLE_STRIP | 0x200, 2}, {1, 168, 5, GL_TRIANGLE_STRIP | 0x100, 1}}},
      {"a line loop of 4", [&] { pair(GL_LINE_LOOP, 4); }, {{1, 0, 5, GL_LINE_STRIP, 1}}},
      {"two polygons of three", [&] { pair(GL_POLYGON, 3), pair(GL_POLYGON, 3); }, {{1, 0, 6, GL_TRIANGLES, 0}}},
      {"polygons of four, three, three and four",
       [&] { pair(GL_POLYGON, 4), pair(GL_POLYGON, 3), pair(GL_POLYGON, 3), pair(GL_POLYGON, 4); },
       {{1, 0, 4, GL_QUADS, 0}, {1, 4, 6, GL_TRIANGLES, 0}, {1, 10, 4, GL_QUADS, 0}}},
      {"a colour without a vertex",
       [&] { CALL(table, glBegin)(GL_TRIANGLES), CALL(table, glColor3f)(1, 0, 0), CALL(table, glEnd)(); }, {}, {8}},
      {"the primitive after slot 7831 starts at 0",
       [&] {
         // Pair i starts at slot 165 * i. The 48th starts at 7755, which is still allowed; the
         // 49th would start at 7920, past 7831, and so goes back to 0.
         for (int i = 0; i < 49; ++i) pair(GL_LINES, 165);
       },
       [] {
         // The expected list is built by the same rule: 48 requests at multiples of 165, then one
         // at 0.
         std::vector<Req> r;
         for (int i = 0; i < 48; ++i) r.push_back({1, uint16_t(165 * i), 165, GL_LINES, 0});
         r.push_back({1, 0, 165, GL_LINES, 0});
         return r;
       }()},
      {"copy mode", [&] { pair(GL_POINTS, 2), pair(GL_LINES, 3), pair(GL_LINES, 2); },
       {{0, 0, 2, GL_POINTS, 0}, {0, 0, 3, GL_LINES, 0}, {0, 0, 2, GL_LINES, 0}}, {}, true},
      {"copy mode: 108-vertex pieces", [&] { pair(GL_LINE_STRIP, 110); },
       {{0, 0, 108, GL_LINE_STRIP | 0x200, 1}, {0, 0, 3, GL_LINE_STRIP | 0x100, 1}}, {}, true},
  };
  for (const Row& r : rows) {
    // A new context for each: its ring starts at slot 0.
    drv.releaseContext(ctx);
    drv.deleteContext(ctx);
    // The variable is set after the old context has gone and before the new one is created, so it
    // covers the new one's whole life.
    if (r.copyMode) win32::setEnvironment("NOGLSHAREDMEMORY", "1");
    ctx = drv.createContext(dc);
    ASSERT_NE(ctx, nullptr);
    table = static_cast<const ProcTable*>(drv.setContext(dc, ctx, nullptr));
    ASSERT_NE(table, nullptr);
    seam.take();
    r.script();
    std::vector<Req> got;
    std::vector<uint16_t> others;
    for (const RenderCmd& c : rendered(finish())) {
      // Opcode 1025 is the ring request. Other render commands are gathered separately, since a
      // row may expect some, such as the colour that has no vertex.
      if (c.opcode != 1025) {
        others.push_back(c.opcode);
        continue;
      }
      Req q{};
      // The fields are copied with memcpy because the body is a plain byte vector. Bytes 10 to 13
      // are not compared.
      std::memcpy(&q.inPlace, c.body.data(), 4);
      std::memcpy(&q.first, c.body.data() + 4, 2);
      std::memcpy(&q.count, c.body.data() + 6, 2);
      std::memcpy(&q.mode, c.body.data() + 8, 2);
      std::memcpy(&q.strips, c.body.data() + 14, 2);
      got.push_back(q);
    }
    // Reset before the assertions, so that a failing row cannot leave copy mode switched on.
    win32::clearEnvironment();
    // The loop below indexes the expected requests with got's positions, so the counts must agree
    // first.
    ASSERT_EQ(got.size(), r.requests.size()) << r.name;
    for (size_t i = 0; i < got.size(); ++i) {
      const Req& g = got[i];
      const Req& w = r.requests[i];
      EXPECT_TRUE(g == w) << r.name << " request " << i << ": in place " << g.inPlace << " first " << g.first
                          << " count " << g.count << " mode 0x" << std::hex << g.mode << std::dec << " strips "
                          << g.strips;
    }
    EXPECT_EQ(others, r.others) << r.name;
  }
}

// Inside a pair the ring carries: calls GL forbids send nothing and record
// GL_INVALID_OPERATION; calls the ring cannot carry turn the pair so far into render
// commands and follow it. Also while a fan is still being collected.
TEST_F(Client, CallsInsideARingPairAreRefusedOrLeaveTheRing) {
  const GLfloat v4[4] = {1, 2, 3, 4};
  // Each row makes its call after the first of three vertices. A refused call leaves the single
  // request 1025. A call that the ring cannot carry gives Begin, one vertex, the call's own
  // command, two vertices and End, so its place among the vertices is kept.
  struct Row {
    const char* name;
    GLenum mode;
    std::function<void()> call;
    std::vector<uint16_t> ops;  // render commands reaching the server
    GLenum error;
  } rows[] = {
      {"shade model", GL_TRIANGLES, [&] { CALL(table, glShadeModel)(GL_FLAT); }, {1025}, GL_INVALID_OPERATION},
      {"fog vector", GL_TRIANGLES, [&] { CALL(table, glFogfv)(GL_FOG_COLOR, v4); }, {1025}, GL_INVALID_OPERATION},
      {"enable", GL_TRIANGLES, [&] { CALL(table, glEnable)(GL_LIGHTING); }, {1025}, GL_INVALID_OPERATION},
      {"push attrib", GL_TRIANGLES, [&] { CALL(table, glPushAttrib)(GL_ALL_ATTRIB_BITS); }, {1025},
       GL_INVALID_OPERATION},
      {"point size", GL_TRIANGLES, [&] { CALL(table, glPointSize)(3); }, {1025}, GL_INVALID_OPERATION},
      {"a query", GL_TRIANGLES, [&] { GLint x; CALL(table, glGetIntegerv)(GL_MAX_LIGHTS, &x); }, {1025},
       GL_INVALID_OPERATION},
      {"shade model in a collected fan", GL_TRIANGLE_FAN, [&] { CALL(table, glShadeModel)(GL_FLAT); }, {1025},
       GL_INVALID_OPERATION},
      {"material", GL_TRIANGLES, [&] { CALL(table, glMaterialfv)(GL_FRONT, GL_AMBIENT, v4); },
       {4, 66, 97, 66, 66, 23}, 0},
      {"eval coord", GL_TRIANGLES, [&] { CALL(table, glEvalCoord1f)(0.5f); }, {4, 66, 152, 66, 66, 23}, 0},
      {"list call in a collected fan", GL_TRIANGLE_FAN, [&] { CALL(table, glCallList)(3); },
       {4, 66, 1, 66, 66, 23}, 0},
  };
  for (const Row& r : rows) {
    CALL(table, glBegin)(r.mode);
    // One vertex is already waiting when the call comes, and it has to appear before the call's
    // command if the pair leaves the ring.
    CALL(table, glVertex2f)(0, 0);
    r.call();
    CALL(table, glVertex2f)(1, 0);
    CALL(table, glVertex2f)(1, 1);
    CALL(table, glEnd)();
    std::vector<uint16_t> ops;
    for (const RenderCmd& c : rendered(finish())) ops.push_back(c.opcode);
    EXPECT_EQ(ops, r.ops) << r.name;
    // The server's reply is left at its defaults, so an error seen here was recorded by the
    // client. Reading it also clears it for the next row.
    seam.script = [](const Escape&) { return Reply{}; };
    EXPECT_EQ(CALL(table, glGetError)(), r.error) << r.name;
    seam.script = nullptr;
    seam.take();
  }
}

// After a closed pair its End waits for the next pair; a state call ends it and is
// sent, also the ones whose names begin like a vertex attribute's.
TEST_F(Client, StateCallsAfterAPairEndItAndAreSent) {
  // The rows mix names that resemble glColor and glIndex calls with a plain state call. A choice
  // made by the name's beginning would treat the first three as vertex attributes.
  struct Row {
    const char* name;
    std::function<void()> call;
    uint16_t opcode;
  } rows[] = {
      {"colour mask", [&] { CALL(table, glColorMask)(GL_TRUE, GL_TRUE, GL_TRUE, GL_FALSE); }, 134},
      {"colour material", [&] { CALL(table, glColorMaterial)(GL_FRONT, GL_DIFFUSE); }, 78},
      {"index mask", [&] { CALL(table, glIndexMask)(3); }, 136},
      {"shade model", [&] { CALL(table, glShadeModel)(GL_FLAT); }, 104},
  };
  for (const Row& r : rows) {
    CALL(table, glBegin)(GL_TRIANGLES);
    for (int i = 0; i < 3; ++i) CALL(table, glVertex2f)(float(i), 0);
    CALL(table, glEnd)();
    r.call();
    std::vector<uint16_t> ops;
    for (const RenderCmd& c : rendered(finish())) ops.push_back(c.opcode);
    // The request comes before the state command, so the triangle is drawn with the state that was
    // valid when it was given.
    EXPECT_EQ(ops, (std::vector<uint16_t>{1025, r.opcode})) << r.name;
    seam.script = [](const Escape&) { return Reply{}; };
    // The pair is closed from the caller's side, so these calls are legal and must not record an
    // error.
    EXPECT_EQ(CALL(table, glGetError)(), GLenum(GL_NO_ERROR)) << r.name;
    seam.script = nullptr;
    seam.take();
  }
}

// ---- Attribute and state encoders ----

// Every fixed-size state, attribute, raster-position and rectangle call: its opcode
// and command length (vector calls: the values of their parameter name).
TEST_F(Client, StateAndAttributeCommandsHaveTheirOpcodeAndLength) {
  const GLfloat f4[4] = {1, 2, 3, 4};
  const GLdouble d4[4] = {1, 2, 3, 4};
  // The first value is a real filter for the glTexParameteriv row. For the rest of the table just
  // the opcode and the length are compared, so the other values are free and the matrices can stay
  // zero.
  const GLint i4[4] = {GL_NEAREST, 2, 3, 4};
  const GLshort s4[4] = {1, 2, 3, 4};
  GLfloat f16[16] = {};
  GLdouble d16[16] = {};
  // length counts the four bytes in front of the body and is a multiple of 4. glClipPlane has 4 +
  // 4 * 8 + 4 = 40, glColorMask 4 + 4 * 1 = 8, and glNormal3s 4 + 3 * 2 padded to 12.
  struct Row {
    const char* name;
    std::function<void()> call;
    uint16_t opcode;
    uint32_t length;
  } rows[] = {
      {"glClipPlane", [&] { CALL(table, glClipPlane)(GL_CLIP_PLANE0, d4); }, 77, 40},
      {"glColorMaterial", [&] { CALL(table, glColorMaterial)(GL_FRONT, GL_AMBIENT); }, 78, 12},
      {"glCullFace", [&] { CALL(table, glCullFace)(GL_BACK); }, 79, 8},
      {"glFogf", [&] { CALL(table, glFogf)(GL_FOG_DENSITY, 1.f); }, 80, 12},
      {"glFogfv", [&] { CALL(table, glFogfv)(GL_FOG_COLOR, f4); }, 81, 24},
      {"glFogi", [&] { CALL(table, glFogi)(GL_FOG_MODE, GL_LINEAR); }, 82, 12},
      {"glFogiv", [&] { CALL(table, glFogiv)(GL_FOG_MODE, i4); }, 83, 12},
      {"glFrontFace", [&] { CALL(table, glFrontFace)(GL_CW); }, 84, 8},
      {"glHint", [&] { CALL(table, glHint)(GL_FOG_HINT, GL_NICEST); }, 85, 12},
      {"glLightf", [&] { CALL(table, glLightf)(GL_LIGHT0, GL_SPOT_EXPONENT, 1.f); }, 86, 16},
      {"glLightfv", [&] { CALL(table, glLightfv)(GL_LIGHT0, GL_DIFFUSE, f4); }, 87, 28},
      {"glLighti", [&] { CALL(table, glLighti)(GL_LIGHT0, GL_SPOT_CUTOFF, 5); }, 88, 16},
      {"glLightiv", [&] { CALL(table, glLightiv)(GL_LIGHT0, GL_LINEAR_ATTENUATION, i4); }, 89, 16},
      {"glLightModelf", [&] { CALL(table, glLightModelf)(GL_LIGHT_MODEL_TWO_SIDE, 1.f); }, 90, 12},
      {"glLightModelfv", [&] { CALL(table, glLightModelfv)(GL_LIGHT_MODEL_AMBIENT, f4); }, 91, 24},
      {"glLightModeli", [&] { CALL(table, glLightModeli)(GL_LIGHT_MODEL_LOCAL_VIEWER, 1); }, 92, 12},
      {"glLightModeliv", [&] { CALL(table, glLightModeliv)(GL_LIGHT_MODEL_TWO_SIDE, i4); }, 93, 12},
      {"glLineStipple", [&] { CALL(table, glLineStipple)(3, GLushort(0xABCD)); }, 94, 12},
      {"glLineWidth", [&] { CALL(table, glLineWidth)(2.f); }, 95, 8},
      {"glMaterialf", [&] { CALL(table, glMaterialf)(GL_FRONT, GL_SHININESS, 1.f); }, 96, 16},
      {"glMaterialfv", [&] { CALL(table, glMaterialfv)(GL_FRONT, GL_COLOR_INDEXES, f4); }, 97, 24},
      {"glMateriali", [&] { CALL(table, glMateriali)(GL_FRONT, GL_SHININESS, 1); }, 98, 16},
      {"glMaterialiv", [&] { CALL(table, glMaterialiv)(GL_FRONT, GL_EMISSION, i4); }, 99, 28},
      {"glPointSize", [&] { CALL(table, glPointSize)(3.f); }, 100, 8},
      {"glPolygonMode", [&] { CALL(table, glPolygonMode)(GL_FRONT, GL_LINE); }, 101, 12},
      {"glScissor", [&] { CALL(table, glScissor)(1, 2, 3, 4); }, 103, 20},
      {"glShadeModel", [&] { CALL(table, glShadeModel)(GL_FLAT); }, 104, 8},
      {"glTexParameterf", [&] { CALL(table, glTexParameterf)(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, 1.f); }, 105, 16},
      {"glTexParameterfv", [&] { CALL(table, glTexParameterfv)(GL_TEXTURE_2D, GL_TEXTURE_BORDER_COLOR, f4); }, 106, 28},
      {"glTexParameteri", [&] { CALL(table, glTexParameteri)(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST); }, 107, 16},
      {"glTexParameteriv", [&] { CALL(table, glTexParameteriv)(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, i4); }, 108, 16},
      {"glTexEnvf", [&] { CALL(table, glTexEnvf)(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, 1.f); }, 111, 16},
      {"glTexEnvfv", [&] { CALL(table, glTexEnvfv)(GL_TEXTURE_ENV, GL_TEXTURE_ENV_COLOR, f4); }, 112, 28},
      {"glTexEnvi", [&] { CALL(table, glTexEnvi)(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_DECAL); }, 113, 16},
      {"glTexEnviv", [&] { CALL(table, glTexEnviv)(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, i4); }, 114, 16},
      {"glTexGend", [&] { CALL(table, glTexGend)(GL_S, GL_TEXTURE_GEN_MODE, 1.0); }, 115, 20},
      {"glTexGendv", [&] { CALL(table, glTexGendv)(GL_S, GL_OBJECT_PLANE, d4); }, 116, 44},
      {"glTexGenf", [&] { CALL(table, glTexGenf)(GL_S, GL_TEXTURE_GEN_MODE, 1.f); }, 117, 16},
      {"glTexGenfv", [&] { CALL(table, glTexGenfv)(GL_T, GL_EYE_PLANE, f4); }, 118, 28},
      {"glTexGeni", [&] { CALL(table, glTexGeni)(GL_S, GL_TEXTURE_GEN_MODE, GL_EYE_LINEAR); }, 119, 16},
      {"glTexGeniv", [&] { CALL(table, glTexGeniv)(GL_S, GL_TEXTURE_GEN_MODE, i4); }, 120, 16},
      {"glInitNames", [&] { CALL(table, glInitNames)(); }, 121, 4},
      {"glLoadName", [&] { CALL(table, glLoadName)(5); }, 122, 8},
      {"glPassThrough", [&] { CALL(table, glPassThrough)(1.f); }, 123, 8},
      {"glPopName", [&] { CALL(table, glPopName)(); }, 124, 4},
      {"glPushName", [&] { CALL(table, glPushName)(6); }, 125, 8},
      {"glDrawBuffer", [&] { CALL(table, glDrawBuffer)(GL_BACK); }, 126, 8},
      {"glClear", [&] { CALL(table, glClear)(GL_COLOR_BUFFER_BIT); }, 127, 8},
      {"glClearAccum", [&] { CALL(table, glClearAccum)(1.f, 2.f, 3.f, 4.f); }, 128, 20},
      {"glClearIndex", [&] { CALL(table, glClearIndex)(1.f); }, 129, 8},
      {"glClearColor", [&] { CALL(table, glClearColor)(0.25f, 0.f, 0.f, 1.f); }, 130, 20},
      {"glClearStencil", [&] { CALL(table, glClearStencil)(1); }, 131, 8},
      {"glClearDepth", [&] { CALL(table, glClearDepth)(0.5); }, 132, 12},
      {"glStencilMask", [&] { CALL(table, glStencilMask)(7u); }, 133, 8},
      {"glColorMask", [&] { CALL(table, glColorMask)(1, 1, 0, 1); }, 134, 8},
      {"glDepthMask", [&] { CALL(table, glDepthMask)(GL_FALSE); }, 135, 8},
      {"glIndexMask", [&] { CALL(table, glIndexMask)(3u); }, 136, 8},
      {"glAccum", [&] { CALL(table, glAccum)(GL_ACCUM, 0.5f); }, 137, 12},
      {"glDisable", [&] { CALL(table, glDisable)(GL_FOG); }, 138, 8},
      {"glEnable", [&] { CALL(table, glEnable)(GL_FOG); }, 139, 8},
      {"glPopAttrib", [&] { CALL(table, glPopAttrib)(); }, 141, 4},
      {"glPushAttrib", [&] { CALL(table, glPushAttrib)(GL_ALL_ATTRIB_BITS); }, 142, 8},
      {"glMapGrid1d", [&] { CALL(table, glMapGrid1d)(4, 0.0, 1.0); }, 147, 24},
      {"glMapGrid1f", [&] { CALL(table, glMapGrid1f)(4, 0.f, 1.f); }, 148, 16},
      {"glMapGrid2d", [&] { CALL(table, glMapGrid2d)(4, 0.0, 1.0, 5, 0.5, 2.0); }, 149, 44},
      {"glMapGrid2f", [&] { CALL(table, glMapGrid2f)(4, 0.f, 1.f, 5, 0.5f, 2.f); }, 150, 28},
      {"glEvalCoord1d", [&] { CALL(table, glEvalCoord1d)(0.5); }, 151, 12},
      {"glEvalCoord1dv", [&] { CALL(table, glEvalCoord1dv)(d4); }, 151, 12},
      {"glEvalCoord1f", [&] { CALL(table, glEvalCoord1f)(0.5f); }, 152, 8},
      {"glEvalCoord1fv", [&] { CALL(table, glEvalCoord1fv)(f4); }, 152, 8},
      {"glEvalCoord2d", [&] { CALL(table, glEvalCoord2d)(0.5, 0.25); }, 153, 20},
      {"glEvalCoord2dv", [&] { CALL(table, glEvalCoord2dv)(d4); }, 153, 20},
      {"glEvalCoord2f", [&] { CALL(table, glEvalCoord2f)(0.5f, 0.25f); }, 154, 12},
      {"glEvalCoord2fv", [&] { CALL(table, glEvalCoord2fv)(f4); }, 154, 12},
      {"glEvalMesh1", [&] { CALL(table, glEvalMesh1)(GL_LINE, 0, 4); }, 155, 16},
      {"glEvalPoint1", [&] { CALL(table, glEvalPoint1)(2); }, 156, 8},
      {"glEvalMesh2", [&] { CALL(table, glEvalMesh2)(GL_FILL, 0, 4, 0, 5); }, 157, 24},
      {"glEvalPoint2", [&] { CALL(table, glEvalPoint2)(2, 3); }, 158, 12},
      {"glAlphaFunc", [&] { CALL(table, glAlphaFunc)(GL_LESS, 0.5f); }, 159, 12},
      {"glBlendFunc", [&] { CALL(table, glBlendFunc)(GL_ONE, GL_ZERO); }, 160, 12},
      {"glLogicOp", [&] { CALL(table, glLogicOp)(GL_XOR); }, 161, 8},
      {"glStencilFunc", [&] { CALL(table, glStencilFunc)(GL_EQUAL, 1, 3u); }, 162, 16},
      {"glStencilOp", [&] { CALL(table, glStencilOp)(GL_KEEP, GL_INCR, GL_DECR); }, 163, 16},
      {"glDepthFunc", [&] { CALL(table, glDepthFunc)(GL_LEQUAL); }, 164, 8},
      {"glPixelZoom", [&] { CALL(table, glPixelZoom)(2.f, 3.f); }, 165, 12},
      {"glPixelTransferf", [&] { CALL(table, glPixelTransferf)(GL_RED_SCALE, 2.f); }, 166, 12},
      {"glPixelTransferi", [&] { CALL(table, glPixelTransferi)(GL_INDEX_SHIFT, 2); }, 167, 12},
      {"glReadBuffer", [&] { CALL(table, glReadBuffer)(GL_FRONT); }, 171, 8},
      {"glCopyPixels", [&] { CALL(table, glCopyPixels)(1, 2, 3, 4, GL_COLOR); }, 172, 24},
      {"glDepthRange", [&] { CALL(table, glDepthRange)(0.25, 0.75); }, 174, 20},
      {"glFrustum", [&] { CALL(table, glFrustum)(-1.0, 1.0, -1.0, 1.0, 1.0, 10.0); }, 175, 52},
      {"glLoadIdentity", [&] { CALL(table, glLoadIdentity)(); }, 176, 4},
      {"glLoadMatrixf", [&] { CALL(table, glLoadMatrixf)(f16); }, 177, 68},
      {"glLoadMatrixd", [&] { CALL(table, glLoadMatrixd)(d16); }, 178, 132},
      {"glMatrixMode", [&] { CALL(table, glMatrixMode)(GL_PROJECTION); }, 179, 8},
      {"glMultMatrixf", [&] { CALL(table, glMultMatrixf)(f16); }, 180, 68},
      {"glMultMatrixd", [&] { CALL(table, glMultMatrixd)(d16); }, 181, 132},
      {"glOrtho", [&] { CALL(table, glOrtho)(-1.0, 1.0, -1.0, 1.0, 1.0, 10.0); }, 182, 52},
      {"glPopMatrix", [&] { CALL(table, glPopMatrix)(); }, 183, 4},
      {"glPushMatrix", [&] { CALL(table, glPushMatrix)(); }, 184, 4},
      {"glRotated", [&] { CALL(table, glRotated)(30.0, 0.0, 0.0, 1.0); }, 185, 36},
      {"glRotatef", [&] { CALL(table, glRotatef)(30.f, 0.f, 0.f, 1.f); }, 186, 20},
      {"glScaled", [&] { CALL(table, glScaled)(1.0, 2.0, 3.0); }, 187, 28},
      {"glScalef", [&] { CALL(table, glScalef)(1.f, 2.f, 3.f); }, 188, 16},
      {"glTranslated", [&] { CALL(table, glTranslated)(1.0, 2.0, 3.0); }, 189, 28},
      {"glTranslatef", [&] { CALL(table, glTranslatef)(1.f, 2.f, 3.f); }, 190, 16},
      {"glViewport", [&] { CALL(table, glViewport)(0, 0, 8, 8); }, 191, 20},
      {"glIndexd", [&] { CALL(table, glIndexd)(1.0); }, 24, 12},
      {"glIndexfv", [&] { CALL(table, glIndexfv)(f4); }, 25, 8},
      {"glIndexi", [&] { CALL(table, glIndexi)(1); }, 26, 8},
      {"glIndexsv", [&] { CALL(table, glIndexsv)(s4); }, 27, 8},
      {"glNormal3b", [&] { CALL(table, glNormal3b)(1, 2, 3); }, 28, 8},
      {"glNormal3dv", [&] { CALL(table, glNormal3dv)(d4); }, 29, 28},
      {"glNormal3f", [&] { CALL(table, glNormal3f)(1.f, 0.f, 0.f); }, 30, 16},
      {"glNormal3iv", [&] { CALL(table, glNormal3iv)(i4); }, 31, 16},
      {"glNormal3s", [&] { CALL(table, glNormal3s)(1, 2, 3); }, 32, 12},
      {"glRasterPos2d", [&] { CALL(table, glRasterPos2d)(1.0, 2.0); }, 33, 20},
      {"glRasterPos2fv", [&] { CALL(table, glRasterPos2fv)(f4); }, 34, 12},
      {"glRasterPos2i", [&] { CALL(table, glRasterPos2i)(1, 2); }, 35, 12},
      {"glRasterPos2sv", [&] { CALL(table, glRasterPos2sv)(s4); }, 36, 8},
      {"glRasterPos3dv", [&] { CALL(table, glRasterPos3dv)(d4); }, 37, 28},
      {"glRasterPos3f", [&] { CALL(table, glRasterPos3f)(1.f, 2.f, 3.f); }, 38, 16},
      {"glRasterPos3iv", [&] { CALL(table, glRasterPos3iv)(i4); }, 39, 16},
      {"glRasterPos3s", [&] { CALL(table, glRasterPos3s)(1, 2, 3); }, 40, 12},
      {"glRasterPos4d", [&] { CALL(table, glRasterPos4d)(1.0, 2.0, 3.0, 4.0); }, 41, 36},
      {"glRasterPos4fv", [&] { CALL(table, glRasterPos4fv)(f4); }, 42, 20},
      {"glRasterPos4i", [&] { CALL(table, glRasterPos4i)(1, 2, 3, 4); }, 43, 20},
      {"glRasterPos4sv", [&] { CALL(table, glRasterPos4sv)(s4); }, 44, 12},
      {"glRectd", [&] { CALL(table, glRectd)(1.0, 2.0, 3.0, 4.0); }, 45, 36},
      {"glRectfv", [&] { CALL(table, glRectfv)(f4, f4 + 2); }, 46, 20},
      {"glRecti", [&] { CALL(table, glRecti)(1, 2, 3, 4); }, 47, 20},
      {"glRectsv", [&] { CALL(table, glRectsv)(s4, s4 + 2); }, 48, 12},
      {"glTexCoord1d", [&] { CALL(table, glTexCoord1d)(1.0); }, 49, 12},
      {"glTexCoord1fv", [&] { CALL(table, glTexCoord1fv)(f4); }, 50, 8},
      {"glTexCoord1i", [&] { CALL(table, glTexCoord1i)(1); }, 51, 8},
      {"glTexCoord1sv", [&] { CALL(table, glTexCoord1sv)(s4); }, 52, 8},
      {"glTexCoord2dv", [&] { CALL(table, glTexCoord2dv)(d4); }, 53, 20},
      {"glTexCoord2f", [&] { CALL(table, glTexCoord2f)(1.f, 2.f); }, 54, 12},
      {"glTexCoord2iv", [&] { CALL(table, glTexCoord2iv)(i4); }, 55, 12},
      {"glTexCoord2s", [&] { CALL(table, glTexCoord2s)(1, 2); }, 56, 8},
      {"glTexCoord3d", [&] { CALL(table, glTexCoord3d)(1.0, 2.0, 3.0); }, 57, 28},
      {"glTexCoord3fv", [&] { CALL(table, glTexCoord3fv)(f4); }, 58, 16},
      {"glTexCoord3i", [&] { CALL(table, glTexCoord3i)(1, 2, 3); }, 59, 16},
      {"glTexCoord3sv", [&] { CALL(table, glTexCoord3sv)(s4); }, 60, 12},
      {"glTexCoord4dv", [&] { CALL(table, glTexCoord4dv)(d4); }, 61, 36},
      {"glTexCoord4f", [&] { CALL(table, glTexCoord4f)(1.f, 2.f, 3.f, 4.f); }, 62, 20},
      {"glTexCoord4iv", [&] { CALL(table, glTexCoord4iv)(i4); }, 63, 20},
      {"glTexCoord4s", [&] { CALL(table, glTexCoord4s)(1, 2, 3, 4); }, 64, 12},
  };
  // The scalar and vector forms of a call share one opcode, so several rows may expect the same
  // number.
  for (const Row& r : rows) {
    r.call();
    std::vector<RenderCmd> got = rendered(finish());
    ASSERT_EQ(got.size(), 1u) << r.name;
    EXPECT_EQ(got[0].opcode, r.opcode) << r.name;
    // The body is recorded without its four leading bytes, which are added again for the
    // comparison.
    EXPECT_EQ(got[0].body.size() + 4, r.length) << r.name;
  }
}

// The bodies whose layout is not one word per argument in call order.
TEST_F(Client, StateCommandBodiesThatDifferFromWordsInCallOrder) {
  // Both ends of the signed byte range, to show that normals are passed on as bytes and are not
  // converted.
  const GLbyte n3[3] = {127, -128, 0};
  // MapGrid2d moves its four doubles ahead of the two counts, while MapGrid2f keeps the order of
  // the call. The unknown material name takes no values, so the null pointer given with it must
  // not be read.
  struct Row {
    const char* name;
    std::function<void()> call;
    std::vector<uint8_t> body;
  } rows[] = {
      {"LineStipple", [&] { CALL(table, glLineStipple)(3, 0xABCD); }, bytes(GLint(3), GLushort(0xABCD))},
      {"DepthMask", [&] { CALL(table, glDepthMask)(GL_TRUE); }, bytes(GLboolean(1))},
      {"MapGrid2d", [&] { CALL(table, glMapGrid2d)(4, 0.0, 1.0, 5, 0.5, 2.0); },
       bytes(0.0, 1.0, 0.5, 2.0, GLint(4), GLint(5))},
      {"MapGrid2f", [&] { CALL(table, glMapGrid2f)(4, 0.f, 1.f, 5, 0.5f, 2.f); },
       bytes(GLint(4), 0.f, 1.f, GLint(5), 0.5f, 2.f)},
      {"ClearDepth", [&] { CALL(table, glClearDepth)(0.5); }, bytes(0.5)},
      {"DepthRange", [&] { CALL(table, glDepthRange)(0.25, 0.75); }, bytes(0.25, 0.75)},
      {"Frustum", [&] { CALL(table, glFrustum)(-1, 1, -2, 2, 1, 10); }, bytes(-1.0, 1.0, -2.0, 2.0, 1.0, 10.0)},
      {"Rotated", [&] { CALL(table, glRotated)(30, 0, 0, 1); }, bytes(30.0, 0.0, 0.0, 1.0)},
      {"EvalCoord2d", [&] { CALL(table, glEvalCoord2d)(0.5, 0.25); }, bytes(0.5, 0.25)},
      {"Normal3bv", [&] { CALL(table, glNormal3bv)(n3); }, bytes(GLbyte(127), GLbyte(-128), GLbyte(0))},
      {"TexCoord2s", [&] { CALL(table, glTexCoord2s)(1, 2); }, bytes(GLshort(1), GLshort(2))},
      {"Indexs", [&] { CALL(table, glIndexs)(-3); }, bytes(GLshort(-3))},
      {"Materialiv unknown name", [&] { CALL(table, glMaterialiv)(GL_FRONT, 0x1234, nullptr); },
       bytes(GLenum(GL_FRONT), GLenum(0x1234))},
  };
  for (const Row& r : rows) {
    r.call();
    std::vector<RenderCmd> got = rendered(finish());
    ASSERT_EQ(got.size(), 1u) << r.name;
    EXPECT_EQ(got[0].body, r.body) << r.name;
  }
}

// ---- The mirror of server state ----

// A script of calls; the render commands that must reach the server; then, for a
// query name, either the client's own answer or a request to the server.
// On the render-command path, where the server judges calls inside Begin/End.
TEST_F(Client, TheMirrorFollowsOnlyWhatTheServerRuns) {
  // Without the ring, calls between Begin and End go out as render commands. The rows can then
  // show that the client gives up its knowledge of values set there.
  win32::setEnvironment("NOGLPRIMITIVE", "1");
  // This context is the source of the copy in one of the rows. It lasts for the whole table, while
  // ctx is replaced before each row.
  HGLRC other = drv.createContext(dc);
  ASSERT_NE(other, nullptr);
  seam.take();
  // Reads the fixture's table at the time of the call. The pointer is set again for each row, so a
  // copy taken here would go stale.
  auto gl = [&] { return table; };
  auto point = [&](GLfloat s) { CALL(gl(), glPointSize)(s); };
  auto clear = [&](GLfloat v) { CALL(gl(), glClearColor)(v, v, v, v); };
  auto push = [&](GLbitfield m) { CALL(gl(), glPushAttrib)(m); };
  auto pop = [&] { CALL(gl(), glPopAttrib)(); };
  auto begin = [&] { CALL(gl(), glBegin)(GL_POINTS); };
  auto end = [&] { CALL(gl(), glEnd)(); };
  // Wraps the calls in a display list that is compiled and executed. The list's own start and end
  // do not count among the expected render commands.
  auto compile = [&](auto body) {
    CALL(gl(), glNewList)(1, GL_COMPILE_AND_EXECUTE);
    body();
    CALL(gl(), glEndList)();
  };
  constexpr GLint kAsked = -1;  // the answer must come from the server
  // A repeated value may be dropped just while the client knows what the server has. Knowledge is
  // lost by a pop, a list, a Begin/End or a context copy, after which the same value is sent
  // again. A refused value changes nothing: after sizes 2, -1 and 2 the last one is not sent,
  // since the server still has 2.
  struct Row {
    const char* name;
    std::function<void()> script;
    std::vector<uint16_t> renders;
    // 0 means that the row looks at the render commands alone.
    GLenum query = 0;
    std::vector<GLint> answer = {};
  } rows[] = {
      {"point size twice", [&] { point(2), point(2); }, {100}},
      {"point size across a point-bit pop", [&] { point(2), push(GL_POINT_BIT), pop(), point(2); },
       {100, 142, 141, 100}},
      {"nested pushes: the outer pop forgets too",
       [&] { push(GL_POINT_BIT), push(GL_LINE_BIT), pop(), point(3), pop(), point(3); },
       {142, 142, 141, 100, 141, 100}},
      {"clear colour on a new context, twice", [&] { clear(0), clear(0); }, {130}},
      {"clear colour changed", [&] { clear(0), clear(0.5f), clear(0.5f); }, {130, 130}},
      {"compiled: sent, then unknown", [&] { point(2), compile([&] { point(2); }), point(2); }, {100, 100, 100}},
      {"list call forgets", [&] { point(2), CALL(gl(), glCallList)(1), point(2); }, {100, 1, 100}},
      {"list calls forget", [&] { point(2), CALL(gl(), glCallLists)(1, GL_UNSIGNED_BYTE, "\1"), point(2); },
       {100, 2, 100}},
      {"inside Begin/End: sent, then unknown", [&] { point(2), begin(), point(5), end(), point(2); },
       {100, 4, 100, 23, 100}},
      {"a size the server refuses", [&] { point(2), point(-1), point(2); }, {100, 100}},
      {"context copy into it forgets", [&] { point(2), drv.copyContext(other, ctx, GL_ALL_ATTRIB_BITS), point(2); },
       {100, 100}},
      {"depth test enabled", [&] { CALL(gl(), glEnable)(GL_DEPTH_TEST); }, {139}, GL_DEPTH_TEST, {1}},
      {"depth test disabled", [&] { CALL(gl(), glDisable)(GL_DEPTH_TEST); }, {138}, GL_DEPTH_TEST, {0}},
      {"depth test not known at first", [] {}, {}, GL_DEPTH_TEST, {kAsked}},
      {"other enables leave depth unknown", [&] { CALL(gl(), glEnable)(GL_LIGHTING); }, {139}, GL_DEPTH_TEST,
       {kAsked}},
      {"depth test inside Begin/End",
       [&] { CALL(gl(), glEnable)(GL_DEPTH_TEST), begin(), CALL(gl(), glDisable)(GL_DEPTH_TEST), end(); },
       {139, 4, 138, 23}, GL_DEPTH_TEST, {kAsked}},
      {"an enable-bit pop forgets the depth test",
       [&] { CALL(gl(), glEnable)(GL_DEPTH_TEST), push(GL_ENABLE_BIT), pop(); }, {139, 142, 141}, GL_DEPTH_TEST,
       {kAsked}},
      {"depth test compiled", [&] { compile([&] { CALL(gl(), glEnable)(GL_DEPTH_TEST); }); }, {139}, GL_DEPTH_TEST,
       {kAsked}},
      {"polygon modes at first", [] {}, {}, GL_POLYGON_MODE, {GL_FILL, GL_FILL}},
      {"both polygon modes", [&] { CALL(gl(), glPolygonMode)(GL_FRONT_AND_BACK, GL_LINE); }, {101},
       GL_POLYGON_MODE, {GL_LINE, GL_LINE}},
      {"back polygon mode", [&] { CALL(gl(), glPolygonMode)(GL_BACK, GL_POINT); }, {101}, GL_POLYGON_MODE,
       {GL_FILL, GL_POINT}},
      {"polygon modes known again after a pop",
       [&] { push(GL_POLYGON_BIT), pop(), CALL(gl(), glPolygonMode)(GL_FRONT_AND_BACK, GL_LINE); },
       {142, 141, 101}, GL_POLYGON_MODE, {GL_LINE, GL_LINE}},
      {"one face after a pop leaves the pair unknown",
       [&] { pop(), CALL(gl(), glPolygonMode)(GL_FRONT, GL_LINE); }, {141, 101}, GL_POLYGON_MODE, {kAsked}},
      {"a mode the server refuses", [&] { CALL(gl(), glPolygonMode)(GL_FRONT, 0x1234); }, {101}, GL_POLYGON_MODE,
       {GL_FILL, GL_FILL}},
      {"a face the server refuses", [&] { CALL(gl(), glPolygonMode)(0x1234, GL_LINE); }, {101}, GL_POLYGON_MODE,
       {GL_FILL, GL_FILL}},
      {"polygon mode inside Begin/End", [&] { begin(), CALL(gl(), glPolygonMode)(GL_FRONT, GL_LINE), end(); },
       {4, 101, 23}, GL_POLYGON_MODE, {kAsked}},
      {"polygon mode compiled", [&] { compile([&] { CALL(gl(), glPolygonMode)(GL_FRONT, GL_LINE); }); }, {101},
       GL_POLYGON_MODE, {kAsked}},
      {"the draw buffer is never known", [&] { CALL(gl(), glDrawBuffer)(GL_FRONT); }, {126}, GL_DRAW_BUFFER,
       {kAsked}},
  };
  // Taken from the API table and cut to a byte, the width in which the requests are compared
  // below.
  const uint8_t getIntegerv = uint8_t(apiEntry("glGetIntegerv")->opcode);
  for (const Row& r : rows) {
    // A fresh context for each script.
    drv.releaseContext(ctx);
    drv.deleteContext(ctx);
    ctx = drv.createContext(dc);
    ASSERT_NE(ctx, nullptr);
    table = static_cast<const ProcTable*>(drv.setContext(dc, ctx, nullptr));
    ASSERT_NE(table, nullptr);
    seam.take();
    r.script();
    // The render commands are taken before the query is made, so the query's own traffic cannot
    // disturb them.
    std::vector<Escape> log = finish();
    std::vector<uint16_t> ops;
    for (const RenderCmd& c : rendered(log)) ops.push_back(c.opcode);
    EXPECT_EQ(ops, r.renders) << r.name;
    if (!r.query) continue;
    seam.script = [](const Escape&) {
      Reply rep;
      rep.count = 1;
      // 77 is none of the values that the rows expect, so finding it proves that the answer came
      // from the server.
      rep.value[0] = 77;
      return rep;
    };
    // -5 differs from 77 and from the expected answers, so an output that was not written is
    // noticed.
    GLint v[2] = {-5, -5};
    CALL(table, glGetIntegerv)(r.query, v);
    seam.script = nullptr;
    bool asked = false;
    for (const Escape& e : seam.take()) asked = asked || e.single == getIntegerv;
    // Both halves are checked: whether a request went out, and whose value reached the caller.
    if (r.answer[0] == kAsked) {
      EXPECT_TRUE(asked) << r.name;
      EXPECT_EQ(v[0], 77) << r.name;
    } else {
      EXPECT_FALSE(asked) << r.name;
      for (size_t i = 0; i < r.answer.size(); ++i) EXPECT_EQ(v[i], r.answer[i]) << r.name << " value " << i;
    }
  }
  EXPECT_TRUE(drv.deleteContext(other));
}

// ---- Singles ----

TEST_F(Client, UnsoundRepliesWriteNothing) {
  // Each reply is unsound in one way but otherwise carries a value that could be stored, so just
  // the check for that flaw can keep it from the caller.
  struct Row {
    const char* name;
    Reply reply;
  } rows[] = {
      {"refused escape", [] { Reply r; r.result = 0; r.count = 1; r.value[0] = 7; return r; }()},
      {"error word", [] { Reply r; r.error = 87; r.count = 1; r.value[0] = 7; return r; }()},
      {"no reply type", [] { Reply r; r.type = 0; r.count = 1; r.value[0] = 7; return r; }()},
      {"header untouched", [] { Reply r; r.writeNothing = true; return r; }()},
      {"more than fits", [] { Reply r; r.count = 17; r.data.assign(68, 1); return r; }()},
  };
  // A first sound 16-value reply that a stale header would repeat.
  seam.script = [](const Escape&) {
    Reply r;
    r.count = 16;
    r.data.assign(64, 0x22);
    return r;
  };
  // The query needs room for the 16 values of the reply. It runs to leave a sound reply behind;
  // its result is not looked at.
  GLint big[16];
  CALL(table, glGetIntegerv)(GL_MODELVIEW_MATRIX, big);
  for (const Row& r : rows) {
    seam.script = [&](const Escape&) { return r.reply; };
    // 20 elements leave room for the reply that claims 17 values, so even a wrong write lands
    // inside the array and is seen.
    GLint v[20];
    for (GLint& x : v) x = -5;
    CALL(table, glGetIntegerv)(GL_MAX_LIGHTS, v);
    // All 20 elements are checked, since a partial write would be as wrong as a full one.
    for (GLint x : v) EXPECT_EQ(x, -5) << r.name;
  }
}

TEST_F(Client, GetIntegervAnswersPixelStoreUnsentAndAsksForTheRest) {
  GLint v = 0;
  // 4 is GL's initial unpack alignment. The client holds the pixel-store state itself, so nothing
  // is sent.
  CALL(table, glGetIntegerv)(GL_UNPACK_ALIGNMENT, &v);
  EXPECT_EQ(v, 4);
  EXPECT_TRUE(seam.take().empty());
  GLboolean modes[2] = {0, 0};
  // Both polygon modes start as GL_FILL, which is not zero and therefore reads as GL_TRUE when
  // asked for as a boolean.
  CALL(table, glGetBooleanv)(GL_POLYGON_MODE, modes);
  EXPECT_EQ(modes[0], GL_TRUE);
  EXPECT_EQ(modes[1], GL_TRUE);
  EXPECT_TRUE(seam.take().empty());
  seam.script = [](const Escape& e) {
    Reply r;
    // The argument list is tested for emptiness before its first element is read. Other queries
    // get the default reply.
    if (e.single == 117 && !e.singleArgs.empty() && e.singleArgs[0] == GL_MAX_LIGHTS) r.count = 1, r.value[0] = 8;
    return r;
  };
  CALL(table, glGetIntegerv)(GL_MAX_LIGHTS, &v);
  EXPECT_EQ(v, 8);
  // Just the sending matters here; the value is not compared.
  CALL(table, glGetIntegerv)(GL_CURRENT_RASTER_POSITION_VALID, &v);
  std::vector<Escape> log = seam.take();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[1].single, 117);
  EXPECT_EQ(log[1].singleArgs.at(0), uint32_t(GL_CURRENT_RASTER_POSITION_VALID));
}

TEST_F(Client, TheClientsErrorComesFirst) {
  // The server has an error of its own waiting, different from the client's, so the test can tell
  // which one was handed out.
  seam.script = [](const Escape& e) {
    Reply r;
    if (e.single == 115) r.retval = GL_STACK_OVERFLOW;
    return r;
  };
  CALL(table, glPixelStorei)(0x1234, 1);        // unknown name
  CALL(table, glPixelStorei)(GL_PACK_ALIGNMENT, 3);  // not recorded: an error is pending
  // The client's error is answered without an escape, and that clears it. The next call finds none
  // and asks the server.
  EXPECT_EQ(CALL(table, glGetError)(), GLenum(GL_INVALID_ENUM));
  EXPECT_TRUE(seam.take().empty());
  EXPECT_EQ(CALL(table, glGetError)(), GLenum(GL_STACK_OVERFLOW));
  ASSERT_EQ(seam.take().size(), 1u);
  // 3 is not a valid alignment. It must not have been stored, although no separate error was
  // recorded for it.
  GLint a = 0;
  CALL(table, glGetIntegerv)(GL_PACK_ALIGNMENT, &a);
  EXPECT_EQ(a, 4);
}

TEST_F(Client, StringsAreFetchedOnceAndEndInZero) {
  seam.script = [](const Escape& e) {
    Reply r;
    if (e.single == 129) {
      // The length is 5, so the string ends after the first exclamation mark. The three bytes
      // behind it pad the data to 8 and must not show up.
      r.count = 5;
      r.data = {'Q', 'X', 'G', 'L', '!', '!', '!', '!'};  // no terminating zero sent
    }
    return r;
  };
  // Two equal pointers and a single request together show that the second call was answered from
  // the kept copy.
  const GLubyte* a = CALL(table, glGetString)(GL_VENDOR);
  const GLubyte* b = CALL(table, glGetString)(GL_VENDOR);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a, b);
  EXPECT_STREQ(reinterpret_cast<const char*>(a), "QXGL!");
  std::vector<Escape> log = seam.take();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].single, 129);
  // An unknown name gives null together with an error recorded on the client's side.
  EXPECT_EQ(CALL(table, glGetString)(0x1234), nullptr);
  EXPECT_EQ(CALL(table, glGetError)(), GLenum(GL_INVALID_ENUM));
}

// GL's strings are static: a kept pointer reads the same after its context is gone,
// and another context hands out the same copy.
TEST_F(Client, StringsOutliveTheirContext) {
  seam.script = [](const Escape& e) {
    Reply r;
    if (e.single == 129) {
      // This reply's 12 counted bytes include the terminating zero, unlike the one in the test
      // before.
      r.count = 12;
      r.data = {'k', 'e', 'p', 't', ' ', 'v', 'e', 'n', 'd', 'o', 'r', 0};
    }
    return r;
  };
  const GLubyte* kept = CALL(table, glGetString)(GL_VENDOR);
  ASSERT_NE(kept, nullptr);
  drv.releaseContext(ctx);
  ASSERT_TRUE(drv.deleteContext(ctx));
  // Set to null at once: if a later assertion ends the test, TearDown must not delete the context
  // a second time.
  ctx = nullptr;
  // The read after the delete is the real check: the pointer must not lead into memory that
  // belonged to the context.
  EXPECT_STREQ(reinterpret_cast<const char*>(kept), "kept vendor");
  HGLRC other = drv.createContext(dc);
  ASSERT_NE(other, nullptr);
  // The fixture's table pointer is kept and used with the new context.
  ASSERT_NE(drv.setContext(dc, other, nullptr), nullptr);
  // The pointer itself is compared, not just the text, so the second context must share the first
  // one's copy.
  EXPECT_EQ(CALL(table, glGetString)(GL_VENDOR), kept);
  EXPECT_STREQ(reinterpret_cast<const char*>(kept), "kept vendor");
  // Hands the new context over to TearDown.
  ctx = other;
}

TEST_F(Client, ImageRepliesComeThroughABlockOfTheirSize) {
  // blockBytes follows the pack alignment of 4: two RGB pixels take 6 bytes, padded to 8, and
  // three rows make 24. The 8192 x 8192 image would need 8192 * 3 * 8192 = 201326592 bytes and is
  // refused before anything is sent.
  struct Row {
    const char* name;
    GLsizei width, height;
    bool sent;
    uint32_t blockBytes;
    GLenum error;
  } rows[] = {
      {"empty", 0, 0, true, 0, 0},
      {"negative width", -2, 2, true, 0, 0},
      {"2 x 3 rgb", 2, 3, true, 24, 0},
      {"over the limit", 8192, 8192, false, 0, GL_OUT_OF_MEMORY},
  };
  for (const Row& r : rows) {
    seam.script = [&](const Escape& e) {
      Reply rep;
      // The reply uses the block just when the request offered one; the empty images get a plain
      // reply.
      if (e.single == 111 && e.outOfLineSize) {
        rep.data.assign(e.outOfLineSize, 0x5A);
        rep.outOfLine = true;
      }
      return rep;
    };
    // The buffer is longer than the 24 bytes of the largest image sent, so that writes past its
    // end can be seen.
    std::vector<uint8_t> pixels(64, 0);
    CALL(table, glReadPixels)(1, 2, r.width, r.height, GL_RGB, GL_UNSIGNED_BYTE, pixels.data());
    std::vector<Escape> log = seam.take();
    ASSERT_EQ(log.size(), r.sent ? 1u : 0u) << r.name;
    if (r.sent) {
      EXPECT_EQ(log[0].single, 111) << r.name;
      // The negative width goes to the server unchanged, although no block is set aside for it.
      EXPECT_EQ(int32_t(log[0].singleArgs.at(2)), r.width) << r.name;
      EXPECT_EQ(log[0].outOfLineSize, r.blockBytes) << r.name;
      // A block address and a block size come together or not at all.
      EXPECT_EQ(log[0].outOfLine != 0, r.blockBytes != 0) << r.name;
    }
    // Rows of 6 bytes land 8 apart (pack alignment 4); the padding is not the image's.
    for (size_t i = 0; i < pixels.size(); ++i)
      EXPECT_EQ(pixels[i], i < r.blockBytes && i % 8 < 6 ? 0x5A : 0) << r.name << " " << i;
    // The empty and negative images record no error on the client's side; just the oversized one
    // does.
    EXPECT_EQ(CALL(table, glGetError)(), r.error) << r.name;
    seam.take();
  }
}

TEST_F(Client, LeavingSelectionCopiesTheHitsIntoTheSelectBuffer) {
  GLuint hits[8] = {};
  CALL(table, glSelectBuffer)(8, hits);
  seam.script = [](const Escape& e) {
    Reply r;
    // The reply repeats the requested mode as its value, which here tells the client that the
    // change was made.
    if (e.single == 107) r.value[0] = e.singleArgs.at(0);
    return r;
  };
  EXPECT_EQ(CALL(table, glRenderMode)(GL_SELECT), 0);
  seam.script = [](const Escape& e) {
    Reply r;
    if (e.single == 107) {
      r.value[0] = e.singleArgs.at(0);
      // The return value is the number of hits, while count is the number of words in the buffer;
      // the two are independent.
      r.retval = 1;
      r.count = 4;
      // Four little-endian words: 1, 7, 9 and 3, one hit record with one name, its smallest and
      // largest depth, and the name 3.
      for (uint8_t w : {1, 0, 0, 0, 7, 0, 0, 0, 9, 0, 0, 0, 3, 0, 0, 0}) r.data.push_back(w);
      // The block must have the select buffer's size, 8 entries of 4 bytes. With any other size
      // the reply goes back in the half.
      r.outOfLine = e.outOfLineSize == 32;
    }
    return r;
  };
  EXPECT_EQ(CALL(table, glRenderMode)(GL_RENDER), 1);
  EXPECT_EQ(hits[0], 1u);
  EXPECT_EQ(hits[3], 3u);
  // The word after the record stays as it was, so just the returned words were copied and not the
  // whole block.
  EXPECT_EQ(hits[4], 0u);
}

TEST_F(Client, MapQueriesNameABlockOfTheLargestMap) {
  // The same answer is given in both places a reply can arrive in, and the caller must not notice
  // a difference.
  struct Row {
    const char* name;
    bool outOfLine;
  } rows[] = {{"in the half", false}, {"out of line", true}};
  for (const Row& r : rows) {
    seam.script = [&](const Escape& e) {
      Reply rep;
      if (e.single == 120) {
        // The offered size does not follow the query: a domain of two doubles still comes with the
        // full block.
        EXPECT_EQ(e.outOfLineSize, 28800u);
        rep.count = 2;
        double v[2] = {1.5, -2.5};
        rep.data.assign(reinterpret_cast<uint8_t*>(v), reinterpret_cast<uint8_t*>(v) + 16);
        rep.outOfLine = r.outOfLine;
      }
      return rep;
    };
    // The third element is a marker that shows whether more than the two counted values are
    // written.
    GLdouble got[3] = {0, 0, 7};
    CALL(table, glGetMapdv)(GL_MAP1_VERTEX_3, GL_DOMAIN, got);
    EXPECT_EQ(got[0], 1.5) << r.name;
    EXPECT_EQ(got[1], -2.5) << r.name;
    EXPECT_EQ(got[2], 7.0) << r.name;
  }
}

// ---- Colour conversions ----

TEST(ColorConversions, EndsAndMiddlesAreExact) {
  using namespace glproto;
  // The signed types map c to (2c + 1) divided by the type's largest unsigned value, so both ends
  // are reached exactly. For a byte, 127 gives 255 / 255 = 1 and -128 gives -255 / 255 = -1. It
  // also means that 0 becomes 1 / 255 and not 0.
  struct Row {
    const char* name;
    float got, want;
  } rows[] = {
      {"byte max", colorFromByte(127), 1.0f},
      {"byte min", colorFromByte(-128), -1.0f},
      {"short max", colorFromShort(32767), 1.0f},
      {"short min", colorFromShort(-32768), -1.0f},
      {"int max", colorFromInt(2147483647), 1.0f},
      {"int min", colorFromInt(-2147483647 - 1), -1.0f},
      {"ubyte max", colorFromUByte(255), 1.0f},
      {"ubyte zero", colorFromUByte(0), 0.0f},
      {"ushort max", colorFromUShort(65535), 1.0f},
      {"uint max", colorFromUInt(4294967295u), 1.0f},
      {"double", colorFromDouble(0.1), 0.1f},
      {"double beyond float", colorFromDouble(1e300), std::numeric_limits<float>::infinity()},
  };
  // The comparison is exact, without a tolerance. A conversion that rounds at an intermediate step
  // could miss 1.0 by one unit in the last place.
  for (const Row& r : rows) EXPECT_EQ(r.got, r.want) << r.name;
  // Every byte value against its exact rational value, rounded once at the end.
  for (int c = -128; c < 128; ++c)
    EXPECT_EQ(colorFromByte(int8_t(c)), float(double(2 * c + 1) * 8421505.0 / 2147483648.0)) << c;
}

// ---- Size rules ----

TEST(SizeRules, Counts) {
  using qxglclt::replyImageSize;
  // got is 64 bits wide so that the large image is not cut: 100000 * 100000 * 16 = 160000000000.
  // The small sizes show the padding: five RGB pixels are 15 bytes, padded to 16, twice 32; a
  // bitmap row of 32 pixels is 4 bytes, times 32 rows 128.
  struct Row {
    const char* name;
    uint64_t got, want;
  } rows[] = {
      {"rgb ubyte 5x2", replyImageSize(GL_RGB, GL_UNSIGNED_BYTE, 5, 2), 32},
      {"index bitmap 32x32", replyImageSize(GL_COLOR_INDEX, GL_BITMAP, 32, 32), 128},
      {"rgba bitmap", replyImageSize(GL_RGBA, GL_BITMAP, 32, 32), 0},
      {"negative width", replyImageSize(GL_RGBA, GL_FLOAT, -3, 2), 0},
      {"large", replyImageSize(GL_RGBA, GL_FLOAT, 100000, 100000), 160000000000ull},
      {"unknown format", replyImageSize(0x1234, GL_FLOAT, 2, 2), 0},
      {"call lists 3 bytes", qxglclt::callListsBytes(3, GL_3_BYTES), 9},
      {"call lists negative", qxglclt::callListsBytes(-1, GL_BYTE), 0},
      {"call lists 2 bytes", qxglclt::callListsBytes(4, GL_2_BYTES), 8},
      {"spot direction", qxglclt::lightParamCount(GL_SPOT_DIRECTION), 3},
      {"fog colour", qxglclt::fogParamCount(GL_FOG_COLOR), 4},
      {"colour indexes", qxglclt::materialParamCount(GL_COLOR_INDEXES), 3},
      {"border colour", qxglclt::texParameterCount(GL_TEXTURE_BORDER_COLOR), 4},
      {"eye plane", qxglclt::texGenParamCount(GL_EYE_PLANE), 4},
      {"env mode", qxglclt::texEnvParamCount(GL_TEXTURE_ENV_MODE), 1},
      {"model ambient", qxglclt::lightModelParamCount(GL_LIGHT_MODEL_AMBIENT), 4},
      {"unknown light", qxglclt::lightParamCount(0x1234), 0},
  };
  // Zero stands for sizes and names that cannot be served, such as a negative count or an unknown
  // format, so a caller reserves or copies nothing for them.
  for (const Row& r : rows) EXPECT_EQ(r.got, r.want) << r.name;
}

}  // namespace
}  // namespace clienttest
