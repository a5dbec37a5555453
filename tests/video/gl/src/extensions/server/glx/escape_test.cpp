// The escapes as a client process reaches them: GETINFO, every sub-command at its
// minimum sizes, context handles, hostile halves, replies, large commands.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "glstack.h"

namespace {

using namespace gltest;

// Adds nothing to StackTest; it gives these tests their suite name and is the base of GlRequests,
// which adds a bound context and probe handlers.
class GlEscape : public StackTest {};

TEST_F(GlEscape, GetInfoNamesTheClientDriver) {
  struct Row {
    ULONG cjIn;
    uint32_t word0;
    ULONG cjOut;
    LONG result;
  };
  // The smallest sizes are 4 bytes in and 532 out. One byte less of either answers -1, while good
  // sizes with a first word other than 0 answer 0.
  const Row rows[] = {{4, 0, 532, 1}, {4, 1, 532, 0}, {4, 0, 531, -1}, {3, 0, 532, -1}, {0, 0, 532, -1}};
  for (const Row& r : rows) {
    GLInfoReply reply{};
    // A mark just behind the expected terminator: the comparison below covers five characters, so
    // it fails if the terminator is missing or if the server writes past it.
    reply.name[4] = 0x7777;
    uint32_t in[2] = {r.word0, 0};
    EXPECT_EQ(engine::extEscape(dc, kOpenGLGetInfo, r.cjIn, in, r.cjOut, &reply), r.result) << r.cjIn << " " << r.cjOut;
    if (r.result != 1) continue;
    EXPECT_EQ(reply.version, 2u);
    EXPECT_EQ(reply.driverVersion, 2u);
    const GLWChar qxp[] = {'Q', 'X', 'P', 0, 0x7777};
    EXPECT_EQ(std::memcmp(reply.name, qxp, sizeof qxp), 0);
  }
}

// Every sub-command one byte short of its input or output does nothing.
TEST_F(GlEscape, ShortInputsAndOutputsAreRefused) {
  // Goes through the numbers on both sides of the valid ones. An input size of 0 marks a
  // sub-command that is refused however large its buffers are, so it has no short case to try.
  for (uint32_t sub = 0; sub <= 20; ++sub) {
    uint32_t in = glSubCommandInputBytes(sub), out = glSubCommandOutputBytes(sub);
    // The fill value shows whether a refused call touched the output; a reply written before the
    // size check would change the first byte.
    std::vector<uint8_t> reply(2048, 0xAB);
    GLCommand c = Stack::cmd(sub, 0, 1, 1);
    if (in == 0) {
      EXPECT_EQ(Stack::command(dc, c, sizeof c, reply.data(), 2048), 0) << sub;
      continue;
    }
    EXPECT_EQ(Stack::command(dc, c, in - 1, reply.data(), out), 0) << sub;
    if (out) {
      EXPECT_EQ(Stack::command(dc, c, in, reply.data(), out - 1), 0) << sub;
    }
    EXPECT_EQ(reply[0], 0xAB) << sub;
  }
  // The create sub-commands were among those cut short, so a live context here would mean that one
  // ran before its sizes were checked.
  EXPECT_EQ(glLiveContexts(), 0u);
}

TEST_F(GlEscape, CreateContextAtItsMinimumSizes) {
  uint32_t handle = 0;
  GLCommand c = Stack::cmd(GLCMD_CREATE_CONTEXT, 0, 1);
  EXPECT_EQ(Stack::command(dc, c, kCmdBytesWord5, &handle, 4), 1);
  EXPECT_NE(handle, 0u);
  // Formats that have no record make no context: 0, 5, and layer 1 beyond 4.
  for (uint32_t format : {0u, 5u, 0xFFFFFFFFu}) {
    // Set to a non-zero value so that the check below proves the refused call itself writes 0 to
    // the caller's handle.
    uint32_t h = 0x55;
    GLCommand bad = Stack::cmd(GLCMD_CREATE_CONTEXT, 0, format);
    EXPECT_EQ(Stack::command(dc, bad, kCmdBytesWord5, &h, 4), 0) << format;
    EXPECT_EQ(h, 0u);
  }
  GLCommand layer = Stack::cmd(GLCMD_CREATE_LAYER_CONTEXT, 0, 3, 1);
  uint32_t overlay = 0;
  EXPECT_EQ(Stack::command(dc, layer, kCmdBytesWord6, &overlay, 4), 1);
  EXPECT_EQ(glLiveContexts(), 2u);
  GLCommand del = Stack::cmd(GLCMD_DELETE_CONTEXT, handle);
  EXPECT_EQ(Stack::command(dc, del, kCmdBytesWord4), 1);
  EXPECT_EQ(Stack::command(dc, del, kCmdBytesWord4), 0);  // deleted
  EXPECT_EQ(glLiveContexts(), 1u);
}

// Each word that names a context must name a live context of the caller.
TEST_F(GlEscape, HandlesMustNameALiveContextOfTheCaller) {
  // Two contexts of this process: one stays live as the valid handle, the other is deleted so that
  // its handle is stale.
  uint32_t mine = Stack::createContext(dc);
  uint32_t deleted = Stack::createContext(dc);
  GLCommand del = Stack::cmd(GLCMD_DELETE_CONTEXT, deleted);
  ASSERT_EQ(Stack::command(dc, del, kCmdBytesWord4), 1);
  uint32_t theirs = 0;
  engine::ProcessId other = engine::startProcess(false);
  {
    // The context made inside this scope belongs to the other process, which stays alive during
    // the loop. Its handle is therefore live and wrong only in its owner.
    engine::ProcessScope s(other);
    engine::Hdc odc = engine::getDisplayDC(stack.display());
    theirs = Stack::createContext(odc);
  }
  ASSERT_NE(theirs, 0u);
  Half h = Stack::half();
  // In order: null, a made-up number, a stale handle, another process's handle, and a live handle
  // with 1024 added. The last keeps the low ten bits of the valid one, so a lookup by those bits
  // alone would accept it.
  const uint32_t bad[] = {0, 0x12345, deleted, theirs, mine + (1u << 10)};
  struct Row {
    uint32_t sub;
    int word;
    uint32_t in;
  };
  // Each row names the argument word to spoil and the smallest input size, so no call is refused
  // for being short. Sharing and copying name two contexts and get a row for each word.
  const Row rows[] = {{GLCMD_SET_CONTEXT, 0, kCmdBytesWord5},    {GLCMD_RENDER, 0, kCmdBytesWord6},
                      {GLCMD_DELETE_CONTEXT, 0, kCmdBytesWord4}, {GLCMD_RELEASE_CONTEXT, 0, kCmdBytesWord4},
                      {GLCMD_RENDER_LARGE, 0, kCmdBytesWord6},   {GLCMD_SINGLE, 0, kCmdBytesWord6},
                      {GLCMD_SHARE_LISTS, 0, kCmdBytesWord5},    {GLCMD_SHARE_LISTS, 1, kCmdBytesWord5},
                      {GLCMD_RENDER_QUEUED, 0, kCmdBytesWord6},  {GLCMD_COPY_CONTEXT, 0, kCmdBytesWord6},
                      {GLCMD_COPY_CONTEXT, 1, kCmdBytesWord6}};
  for (const Row& r : rows) {
    for (uint32_t b : bad) {
      // Both words start out valid and just one is replaced, so a refusal can be laid to that
      // handle.
      GLCommand c = Stack::cmd(r.sub, mine, mine, 0);
      c.arg[r.word] = b;
      // These four take the address of a half in word 1. It gets a good one, or the call could be
      // refused for the address and prove nothing about the handle.
      if (r.word == 0 && (r.sub == GLCMD_RENDER || r.sub == GLCMD_RENDER_LARGE || r.sub == GLCMD_SINGLE ||
                          r.sub == GLCMD_RENDER_QUEUED))
        c.arg[1] = reinterpret_cast<uintptr_t>(h.base);
      EXPECT_EQ(Stack::command(dc, c, r.in), 0) << r.sub << " word " << r.word << " handle " << b;
    }
  }
  // The caller's own context and the other process's are both still there: no delete or release
  // with a bad handle removed anything.
  EXPECT_EQ(glLiveContexts(), 2u);
  engine::endProcess(other);
  EXPECT_EQ(glLiveContexts(), 1u);  // process exit deletes its own contexts only
}

TEST_F(GlEscape, RefusedSubCommandsAnswerZero) {
  // The whole command is passed, so these are refused for their number and not for their size.
  for (uint32_t sub : {0u, 6u, 9u, 20u, 1000u}) {
    GLCommand c = Stack::cmd(sub);
    EXPECT_EQ(Stack::command(dc, c, sizeof c), 0) << sub;
  }
}

TEST_F(GlEscape, LayerPlaneDescriptionAndFormatCount) {
  uint8_t out[48] = {};
  GLCommand c = Stack::cmd(GLCMD_DESCRIBE_LAYER_PLANE, 1, 1, 48);
  EXPECT_EQ(Stack::command(dc, c, kCmdBytesWord6, out, 48), 1);
  // The values checked begin 16 bytes into the output: byte 16 holds 32, the bytes that remain of
  // the 48, and the flags follow four bytes later.
  uint32_t flags;
  std::memcpy(&flags, out + 16 + 4, 4);
  EXPECT_EQ(flags, 0x15E1u);
  EXPECT_EQ(out[16], 32);
  // Formats run from 1 to 4 and the layer asked for here is 1, so 0 and 5 fail on the format, 2
  // and -1 on the layer. The -1 travels as 0xFFFFFFFF.
  for (auto [format, layer] : {std::pair{0, 1}, {5, 0}, {1, 2}, {1, -1}}) {
    GLCommand bad = Stack::cmd(GLCMD_DESCRIBE_LAYER_PLANE, uint32_t(format), uint32_t(layer), 48);
    EXPECT_EQ(Stack::command(dc, bad, kCmdBytesWord6, out, 48), 0) << format << " " << layer;
  }
  struct Row {
    uint32_t count;
    LONG offered;
  };
  // Setting the count answers 0 even when it takes effect, so the effect is read from the number
  // of formats described. Counts above 4 end as 4. The last row puts all four back after the 0 and
  // the 2.
  for (Row r : {Row{2, 2}, Row{9, 4}, Row{0, 0}, Row{0x10004, 4}, Row{4, 4}}) {
    GLCommand set = Stack::cmd(GLCMD_SET_FORMAT_COUNT, r.count);
    EXPECT_EQ(Stack::command(dc, set, kCmdBytesWord4), 0);
    EXPECT_EQ(engine::describePixelFormat(dc, 1, 0, nullptr), r.offered) << r.count;
  }
}

// ---- Requests through a bound context ---------------------------------------------------

class GlRequests : public GlEscape {
 protected:
  // The base comes first because the window needs the started stack. The two dispatch entries are
  // saved before the probes replace them, and the record of calls is emptied because it is static
  // and outlives a test.
  void SetUp() override {
    GlEscape::SetUp();
    window = stack.glWindow(RECTL{100, 100, 400, 300});
    ctx = stack.boundContext(window);
    ASSERT_NE(ctx, 0u);
    h = Stack::half();
    saved = gDispatch.render[kProbe];
    savedSingle = gDispatch.single[kProbeSingle];
    gDispatch.render[kProbe] = record;
    gDispatch.single[kProbeSingle] = reply;
    seen.clear();
  }
  // The dispatch table is global, so the real handlers must be back before another test sends
  // these opcodes.
  void TearDown() override {
    gDispatch.render[kProbe] = saved;
    gDispatch.single[kProbeSingle] = savedSingle;
    GlEscape::TearDown();
  }
  // Color3fv's slot records what it was given.
  static constexpr uint16_t kProbe = 8;
  // GetString's slot, which answers with whatever the test has set in replyData and replyBytes.
  static constexpr uint8_t kProbeSingle = 129;
  // Static, like the reply settings, because handlers are plain functions and get no pointer to
  // the fixture.
  static inline std::vector<std::vector<uint32_t>> seen;
  static inline uint32_t replyData = 0;
  // Skips the four header bytes and keeps the body as words: a 16-byte command has a 12-byte body
  // and records three. The words are copied bytewise, so the command need not be aligned.
  static int record(ServerContext*, const uint8_t* command, uint32_t bodyBytes) {
    std::vector<uint32_t> words(bodyBytes / 4);
    std::memcpy(words.data(), command + 4, words.size() * 4);
    seen.push_back(words);
    return 0;
  }
  static int reply(ServerContext* c, const uint8_t*, uint32_t) {
    static std::vector<uint8_t> data;
    data.assign(replyData, 0);
    // A pattern that shows shifted or missing bytes: 1, 8, 15 and so on, wrapping at 256, so byte
    // 37 is 260 - 256 = 4.
    for (uint32_t i = 0; i < replyData; ++i) data[i] = uint8_t(i * 7 + 1);
    GLReply r{};
    r.type = 1;
    r.retval = 0x600D;
    r.value[1] = 0xBEEF;
    glSendReply(c, &r, replyBytes, replyData ? data.data() : nullptr, replyData);
    return 0;
  }
  // Size of the fixed reply; a test that changes it must set it back to 32, since it is static.
  static inline uint32_t replyBytes = 32;

  Stack::Window window;
  uint32_t ctx = 0;
  Half h;
  RenderHandler saved = nullptr;
  SingleHandler savedSingle = nullptr;
};

// Two kinds of fault. A bad command ends the run there without an error, and those before it have
// already run; in "length0" the good third command is never reached. A bad header gives error 87
// and nothing runs at all.
TEST_F(GlRequests, HostileHalvesStopWhereTheyShould) {
  struct Row {
    const char* name;
    void (*build)(Half&);
    size_t executed;
    uint32_t error;
  };
  const Row rows[] = {
      {"good", [](Half& h) { h.render(8, {1, 2, 3}); }, 1, 0},
      {"empty", [](Half&) {}, 0, 0},
      {"length0", [](Half& h) { h.render(8, {1, 2, 3}); h.render(8, {}, 0); h.render(8, {4, 5, 6}); }, 1, 0},
      {"length2", [](Half& h) { h.render(8, {1, 2, 3}); h.render(8, {}, 2); }, 1, 0},
      {"length6", [](Half& h) { h.render(8, {1, 2, 3}); h.render(8, {7, 7}, 6); }, 1, 0},
      {"pastRequest", [](Half& h) {
         h.render(8, {1, 2, 3});
         h.render(8, {4, 5, 6}, 200);
         // The end moves back by 180, so the 200 bytes the second command claims run past it.
         h.header().writeOffset -= 180;
       }, 1, 0},
      {"belowMinimum", [](Half& h) { h.render(8, {1, 2, 3}); h.render(8, {9, 9}); }, 1, 0},
      {"opcode5000", [](Half& h) { h.render(8, {1, 2, 3}); h.render(5000, {1}); h.render(8, {4, 5, 6}); }, 1, 0},
      {"dataStartLow", [](Half& h) { h.render(8, {1, 2, 3}); h.header().dataStart = 60; }, 0, 87},
      {"dataStartOdd", [](Half& h) { h.render(8, {1, 2, 3}); h.header().dataStart = 66; }, 0, 87},
      {"writeBeyondLimit", [](Half& h) { h.render(8, {1, 2, 3}); h.header().writeOffset = h.header().limit + 4; }, 0, 87},
      {"limitTooLarge", [](Half& h) { h.render(8, {1, 2, 3}); h.header().limit = 0x2000; }, 0, 87},
      {"writeBeforeData", [](Half& h) { h.header().writeOffset = 60; }, 0, 87},
  };
  for (const Row& r : rows) {
    h.reset();
    seen.clear();
    r.build(h);
    // The escape answers 1 even for a bad header; the fault is reported in the header's error
    // word.
    EXPECT_EQ(Stack::send(window.dc, GLCMD_RENDER_QUEUED, ctx, h), 1) << r.name;
    EXPECT_EQ(seen.size(), r.executed) << r.name;
    if (!seen.empty()) {
      EXPECT_EQ(seen[0], (std::vector<uint32_t>{1, 2, 3})) << r.name;
    }
    EXPECT_EQ(h.header().error, r.error) << r.name;
  }
}

TEST_F(GlRequests, AHalfOutsideTheCallersMemoryAnswersZero) {
  // An array on the test's stack, never registered as client memory. The server cannot take its
  // header from there, so the escape itself answers 0.
  uint8_t own[kHalfBytes] = {};
  Half local{own};
  local.reset();
  local.render(8, {1, 2, 3});
  EXPECT_EQ(Stack::send(window.dc, GLCMD_RENDER_QUEUED, ctx, local), 0);
  EXPECT_TRUE(seen.empty());
}

// Another client thread rewriting the half while the escape runs changes nothing the
// server executes: it runs its copy.
TEST_F(GlRequests, ARewrittenHalfChangesNothingExecuted) {
  h.reset();
  // Each command takes 16 bytes, four of header and twelve of body, so the hundred fill offsets 64
  // to 1663, the range the writer below goes over.
  for (int i = 0; i < 100; ++i) h.render(8, {1, 2, 3});
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    uint32_t v = 0;
    while (!stop.load()) {
      // Overwrites lengths and opcodes as well as bodies. The stores are atomic so that each word
      // changes as a whole.
      for (uint32_t off = 64; off < 64 + 100 * 16; off += 4) __atomic_store_n(reinterpret_cast<uint32_t*>(h.base + off), v++, __ATOMIC_RELAXED);
    }
  });
  for (int round = 0; round < 20; ++round) {
    seen.clear();
    Stack::send(window.dc, GLCMD_RENDER_QUEUED, ctx, h);
    // How many commands run depends on when the copy was taken, so the count is not checked.
    // Whatever did run must have had its full three words.
    for (const auto& words : seen) ASSERT_EQ(words.size(), 3u);
  }
  stop = true;
  writer.join();
}

TEST_F(GlRequests, RepliesGoWhereTheyFit) {
  std::vector<uint8_t> outside(16384, 0);
  // The out-of-line buffer has to count as client memory, or the larger replies would have nowhere
  // to go. It is unregistered at the end, before the vector frees it.
  engine::registerClientRange(outside.data(), outside.size());
  struct Row {
    const char* name;
    uint32_t data;
    uint32_t capacity;
    uint32_t replyBytes;
    uint32_t placement;
    uint32_t error;
  };
  // Up to 8128 bytes the data follows the 64-byte header, filling 8192 in all; one byte more sends
  // it outside. There 9000 bytes do not fit a capacity of 8200, and a fixed reply of 33 bytes is
  // over the limit of 32, both error 87.
  const Row rows[] = {
      {"inline40", 40, 16384, 32, 0, 0},       {"inline8128", 8128, 16384, 32, 0, 0},
      {"outside8129", 8129, 16384, 32, 1, 0},  {"overCapacity", 9000, 8200, 32, 1, 87},
      {"replyOver32", 40, 16384, 33, 0, 87},
  };
  for (const Row& r : rows) {
    h.reset();
    h.single(kProbeSingle, {0});
    setOutOfLineAddress(h.header(), reinterpret_cast<uintptr_t>(outside.data()));
    h.header().outOfLineSize = r.capacity;
    // Without this, a pattern left by an earlier row could pass for this row's data.
    std::fill(outside.begin(), outside.end(), 0);
    replyData = r.data;
    replyBytes = r.replyBytes;
    EXPECT_EQ(Stack::send(window.dc, GLCMD_SINGLE, ctx, h), 1) << r.name;
    EXPECT_EQ(h.header().error, r.error) << r.name;
    if (r.error) continue;
    EXPECT_EQ(h.header().placement, r.placement) << r.name;
    EXPECT_EQ(h.header().reply.retval, 0x600Du) << r.name;
    EXPECT_EQ(h.header().reply.value[1], 0xBEEFu) << r.name;
    const uint8_t* data = r.placement ? outside.data() : h.base + 64;
    bool same = true;
    for (uint32_t i = 0; i < r.data; ++i) same &= data[i] == uint8_t(i * 7 + 1);
    EXPECT_TRUE(same) << r.name;
  }
  replyBytes = 32;
  // A failed query after a good one reads zeros: the reply is cleared before each.
  replyData = 0;
  h.reset();
  h.single(kProbeSingle, {0});
  Stack::send(window.dc, GLCMD_SINGLE, ctx, h);
  EXPECT_EQ(h.header().reply.retval, 0x600Du);
  h.reset();
  h.single(200, {0});
  EXPECT_EQ(Stack::send(window.dc, GLCMD_SINGLE, ctx, h), 1);
  GLReply zero{};
  EXPECT_EQ(std::memcmp(&h.header().reply, &zero, sizeof zero), 0);
  engine::unregisterClientRange(outside.data());
}

TEST_F(GlRequests, ASingleMustFitItsArguments) {
  replyData = 0;
  h.reset();
  h.single(129, {0});  // GetString: one argument
  // Cuts the request by one word, so the command is there but its argument lies beyond the end.
  h.header().writeOffset -= 4;
  EXPECT_EQ(Stack::send(window.dc, GLCMD_SINGLE, ctx, h), 1);
  EXPECT_EQ(h.header().error, 87u);
  h.reset();
  // Four bytes after the header are too few for a single command.
  h.header().writeOffset = 64 + 4;
  EXPECT_EQ(Stack::send(window.dc, GLCMD_SINGLE, ctx, h), 1);
  EXPECT_EQ(h.header().error, 87u);
}

TEST_F(GlRequests, LargeCommandsAreCheckedBeforeTheyRun) {
  std::vector<uint8_t> tail(64, 0);
  // Byte i holds i, so the words the handler receives show which tail bytes they came from.
  for (size_t i = 0; i < tail.size(); ++i) tail[i] = uint8_t(i);
  engine::registerClientRange(tail.data(), tail.size());
  uint64_t t = reinterpret_cast<uintptr_t>(tail.data());
  struct Row {
    const char* name;
    uint32_t L, opcode;
    uint64_t tail;
    uint32_t tailBytes;
    uint32_t error;
    size_t executed;
  };
  // L is the length given for the part in the half, and the tail is the body. Twelve tail bytes
  // make the three words this opcode needs, eight are too few. A tail over the size limit is told
  // apart by error 8; the other faults give 87.
  const Row rows[] = {
      {"good", 8, kProbe, t, 12, 0, 1},        {"Lbelow8", 4, kProbe, t, 12, 87, 0},
      {"Lpast", 400, kProbe, t, 12, 87, 0},    {"opcode4117", 8, 4117, t, 12, 87, 0},
      {"nullTail", 8, kProbe, 0, 12, 87, 0},   {"tailFaults", 8, kProbe, 0x1000, 12, 87, 0},
      {"tooLarge", 8, kProbe, t, uint32_t(kLargeCommandLimit + 4), 8, 0},
      {"belowMinimum", 8, kProbe, t, 8, 87, 0},
  };
  for (const Row& r : rows) {
    h.reset();
    seen.clear();
    h.large(r.L, r.opcode, r.tail, r.tailBytes);
    // Pins the end of the request at 16 bytes, so that an L of 400 certainly runs past it.
    if (std::string(r.name) == "Lpast") h.header().writeOffset = 64 + 16;
    EXPECT_EQ(Stack::send(window.dc, GLCMD_RENDER_LARGE, ctx, h), 1) << r.name;
    EXPECT_EQ(h.header().error, r.error) << r.name;
    EXPECT_EQ(seen.size(), r.executed) << r.name;
    if (r.executed) {
      // The first twelve tail bytes as little-endian words: bytes 0, 1, 2, 3 read as 0x03020100.
      EXPECT_EQ(seen[0], (std::vector<uint32_t>{0x03020100, 0x07060504, 0x0B0A0908})) << r.name;
    }
  }
  engine::unregisterClientRange(tail.data());
}

TEST_F(GlRequests, TheFloatingPointStateIsTheSameAfterEachEscape) {
#if defined(__x86_64__)
  // The x87 control word and the SSE control and status register. The second also holds sticky
  // exception flags, so even a flag raised by the server's arithmetic and left set would show. On
  // other processors the test is empty.
  uint16_t cw;
  uint32_t m;
  __asm__ volatile("fnstcw %0" : "=m"(cw));
  __asm__ volatile("stmxcsr %0" : "=m"(m));
  h.reset();
  h.render(8, {1, 2, 3});
  Stack::send(window.dc, GLCMD_RENDER_QUEUED, ctx, h);
  h.reset();
  h.single(kProbeSingle, {0});
  Stack::send(window.dc, GLCMD_SINGLE, ctx, h);
  uint16_t cw2;
  uint32_t m2;
  __asm__ volatile("fnstcw %0" : "=m"(cw2));
  __asm__ volatile("stmxcsr %0" : "=m"(m2));
  EXPECT_EQ(cw2, cw);
  EXPECT_EQ(m2, m);
#endif
}

}  // namespace

namespace {

using namespace gltest;

// Feedback and select buffers too large for the heap are GL_OUT_OF_MEMORY with no
// buffer, never a wrapped size.
TEST_F(GlRequests, OversizedFeedbackAndSelectBuffersAreOutOfMemory) {
  // The server's own record of the context, so that errors and sizes can be read without a further
  // request.
  ServerContext* sc = glContextFromHandle(ctx);
  struct Row {
    uint8_t opcode;
    std::vector<uint32_t> args;
    uint32_t error;
  };
  // Opcode 105 sets the feedback buffer, 106 the select buffer. At four bytes an entry, 0x40000000
  // entries take 2^32 bytes, which wraps to 0 in 32 bits and would look like a tiny block. 0x605
  // is one past the last feedback type, and 0xFFFFFFFF is -1 as a signed size.
  const Row rows[] = {{105, {0x7FFFFFFF, 0x600}, GL_OUT_OF_MEMORY},
                      {106, {0x40000000}, GL_OUT_OF_MEMORY},
                      {105, {16, 0x605}, GL_INVALID_ENUM},
                      {106, {0xFFFFFFFF}, GL_INVALID_VALUE},
                      {106, {16}, 0}};
  for (const Row& r : rows) {
    // The context keeps its first error, so each row must start from none to see its own.
    sc->firstError = 0;
    h.reset();
    h.single(r.opcode, r.args);
    EXPECT_EQ(Stack::send(window.dc, GLCMD_SINGLE, ctx, h), 1);
    EXPECT_EQ(sc->firstError, r.error) << int(r.opcode) << " " << r.args[0];
  }
  // Only the last row succeeds, so the select buffer has its 16 entries and no feedback size was
  // ever stored.
  EXPECT_EQ(sc->selectSize, 16);
  EXPECT_EQ(sc->feedbackSize, 0);
}

// A hit record copies no negative name count and converts depths unsigned.
TEST_F(GlRequests, SelectHitsCountAndCutRecords) {
  ServerContext* sc = glContextFromHandle(ctx);
  uint32_t buffer[10] = {};
  // A local array stands in for the select buffer, so the context must let go of it before the
  // test returns.
  sc->selectBuffer = buffer;
  sc->selectSize = 10;
  sc->selectWrite = sc->selectHits = sc->selectOverflow = 0;
  const uint32_t names[] = {7, 8, 9};
  // A record is name count, lowest depth, highest depth, names. This one takes five words: 3.5 is
  // cut to 3, and 4294967040, the largest float below 2^32, would not fit a signed word.
  glSelectHitCallback(sc, names, 2, 3.5f, 4294967040.0f);
  // Both negatives become 0, giving three words: 0, 1, 0. Eight of the ten are then used.
  glSelectHitCallback(sc, names, -5, 1.0f, -1.0f);
  glSelectHitCallback(sc, names, 3, 0.0f, 1.0f);  // 6 words needed, 2 left
  EXPECT_EQ((std::vector<uint32_t>(buffer, buffer + 10)),
            (std::vector<uint32_t>{2, 3, 4294967040u, 7, 8, 0, 1, 0, 3, 0}));
  // The cut record counts as a hit too; its first two words, 3 and 0, filled the buffer.
  EXPECT_EQ(sc->selectHits, 3);
  EXPECT_EQ(sc->selectOverflow, 1);
  EXPECT_EQ(sc->selectWrite, 10);
  sc->selectBuffer = nullptr;
  sc->selectSize = 0;
}

// Recording into a list: no client-side vendor command; a chunk that cannot be made
// records GL_OUT_OF_MEMORY and copies nothing; a command of exactly the free space
// starts a new chunk.
TEST_F(GlRequests, CompileRecordsCommandsIntoChunks) {
  ServerContext* sc = glContextFromHandle(ctx);
  DisplayList list{};
  sc->listMode = 1;
  sc->compiling = &list;
  // Length, then opcode, each in two little-endian bytes: 16 and 8 here, 20 and 4 * 256 + 1 = 1025
  // below. The size passed to the recorder is the body alone, four bytes less.
  uint8_t command[16] = {16, 0, 8, 0};
  uint8_t vendor[20] = {20, 0, 1, 4};  // 1025
  EXPECT_EQ(glCompileRenderOp(sc, vendor, 16), 10);
  EXPECT_EQ(sc->firstError, GL_INVALID_OPERATION);
  EXPECT_EQ(list.chunks, nullptr);
  sc->firstError = 0;
  // The chunk's record is allocated first and succeeds; its data block fails. The list must still
  // have no chunk, so a half-made one is never linked in.
  engine::failNthWithTag(GL_POOL_TAG, 2);  // the chunk's data block
  EXPECT_EQ(glCompileRenderOp(sc, command, 12), 11);
  engine::clearFaults();
  EXPECT_EQ(sc->firstError, GL_OUT_OF_MEMORY);
  EXPECT_EQ(list.chunks, nullptr);
  // Out of heap, the list records nothing more (EndList drops it); a fresh one records.
  EXPECT_EQ(list.outOfMemory, 1u);
  EXPECT_EQ(glCompileRenderOp(sc, command, 12), 11);
  EXPECT_EQ(list.chunks, nullptr);
  list = DisplayList{};
  // 63 commands of 16 bytes make 1008, the most the first chunk takes.
  for (int i = 0; i < 63; ++i) EXPECT_EQ(glCompileRenderOp(sc, command, 12), 0);
  ASSERT_NE(list.chunks, nullptr);
  EXPECT_EQ(list.chunks->used, 1008u);
  EXPECT_EQ(glCompileRenderOp(sc, command, 12), 0);  // 1008 + 16 is not below 1024
  ASSERT_NE(list.chunks->next, nullptr);
  EXPECT_EQ(list.chunks->capacity, 1008u);  // trimmed
  EXPECT_EQ(list.chunks->next->used, 16u);
  // The list is a local that no context will delete, so the test frees its chunks, reading each
  // link before the chunk that holds it goes.
  for (ListChunk* c = list.chunks; c;) {
    ListChunk* next = c->next;
    GLfree(c->data);
    GLfree(c);
    c = next;
  }
  // Ends recording before the fixture is torn down, since the context still points at the local
  // list.
  sc->listMode = 0;
  sc->compiling = nullptr;
}

}  // namespace
