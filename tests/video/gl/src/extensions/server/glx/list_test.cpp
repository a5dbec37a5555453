// Display lists through the escape path: names, compile and replay against direct
// execution at the handler seam, nesting, sharing and the malformed requests.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "gldisplaylist.h"
#include "glstack.h"
#include "malformed_rows.h"

namespace {

using namespace gltest;

constexpr uint8_t kNewList = 101, kEndList = 102, kDeleteLists = 103, kGenLists = 104, kIsList = 141,
                  kGetError = 115;
constexpr uint16_t kCallList = 1, kCallLists = 2, kListBase = 3, kColor3fv = 8, kPointSize = 100,
                   kTranslatef = 190, kMap1f = 144, kPixelMapfv = 168, kBegin = 4, kEnd = 23;
constexpr uint32_t kCompile = 0x1300, kCompileAndExecute = 0x1301;

uint32_t bits(float f) {
  uint32_t v;
  std::memcpy(&v, &f, 4);
  return v;
}

// A render command; a large one sends its first `fixed` body words in the half and the
// rest out of line.
struct Cmd {
  uint16_t opcode;
  std::vector<uint32_t> body;
  bool large = false;
  uint32_t fixed = 0;
};

Cmd color(float r) { return {kColor3fv, {bits(r), bits(0.5f), bits(0.25f)}}; }
Cmd callList(uint32_t name) { return {kCallList, {name}}; }
std::vector<uint32_t> packed(const std::vector<uint8_t>& bytes) {
  std::vector<uint32_t> w((bytes.size() + 3) / 4, 0);
  std::memcpy(w.data(), bytes.data(), bytes.size());
  return w;
}
Cmd callLists(int32_t n, uint32_t type, const std::vector<uint8_t>& names, bool large = false) {
  std::vector<uint32_t> body = {uint32_t(n), type};
  for (uint32_t w : packed(names)) body.push_back(w);
  return {kCallLists, body, large, 2};
}

// What a handler was given: its opcode and body.
struct Call {
  uint32_t opcode;
  std::vector<uint8_t> body;
  bool operator==(const Call&) const = default;
};
void PrintTo(const Call& c, std::ostream* os) { *os << "{" << c.opcode << ", " << c.body.size() << " bytes}"; }

class GlLists : public ::testing::Test {
 protected:
  void SetUp() override {
    process = engine::startProcess(false);
    scope = std::make_unique<engine::ProcessScope>(process);
    ASSERT_EQ(stack.start(), 4);
    w = stack.glWindow(RECTL{100, 100, 300, 260});
    ctx = stack.boundContext(w);
    ASSERT_NE(ctx, 0u);
    h = Stack::half();
    for (size_t i = 0; i < std::size(kProbes); ++i) {
      saved[i] = gDispatch.render[kProbes[i].opcode];
      gDispatch.render[kProbes[i].opcode] = kProbes[i].recorder;
    }
    calls.clear();
  }
  void TearDown() override {
    for (size_t i = 0; i < std::size(kProbes); ++i) gDispatch.render[kProbes[i].opcode] = saved[i];
    scope.reset();
    engine::endProcess(process);
  }

  template <uint16_t Op>
  static int rec(ServerContext*, const uint8_t* command, uint32_t bodyBytes) {
    calls.push_back({Op, std::vector<uint8_t>(command + 4, command + 4 + bodyBytes)});
    return 0;
  }
  struct Probe {
    uint16_t opcode;
    RenderHandler recorder;
  };
  static constexpr Probe kProbes[] = {{kColor3fv, rec<kColor3fv>},     {kPointSize, rec<kPointSize>},
                                      {kTranslatef, rec<kTranslatef>}, {kMap1f, rec<kMap1f>},
                                      {kPixelMapfv, rec<kPixelMapfv>}};
  RenderHandler saved[std::size(kProbes)] = {};
  static inline std::vector<Call> calls;

  void flushSmall(uint32_t context) {
    if (h.header().writeOffset != h.header().dataStart) Stack::send(w.dc, GLCMD_RENDER_QUEUED, context, h);
    h.reset();
  }
  void run(const std::vector<Cmd>& cmds, uint32_t context = 0) {
    if (!context) context = ctx;
    h.reset();
    for (const Cmd& c : cmds) {
      if (!c.large) {
        // A full half goes first.
        if (h.header().writeOffset + 4 + 4 * c.body.size() + 64 > kStandardLimit) flushSmall(context);
        h.render(c.opcode, c.body);
        continue;
      }
      flushSmall(context);
      uint32_t L = 8 + 4 * c.fixed;
      uint32_t tailBytes = uint32_t(c.body.size() - c.fixed) * 4;
      auto* tail = static_cast<uint8_t*>(engine::clientAlloc(tailBytes ? tailBytes : 4));
      std::memcpy(tail, c.body.data() + c.fixed, tailBytes);
      h.large(L, c.opcode, reinterpret_cast<uintptr_t>(tail), tailBytes);
      std::memcpy(h.base + h.header().dataStart + 8, c.body.data(), 4 * c.fixed);
      Stack::send(w.dc, GLCMD_RENDER_LARGE, context, h);
      h.reset();
    }
    flushSmall(context);
  }
  GLReply single(uint8_t opcode, const std::vector<uint32_t>& args, uint32_t context = 0) {
    h.reset();
    h.single(opcode, args);
    Stack::send(w.dc, GLCMD_SINGLE, context ? context : ctx, h);
    GLReply r = h.header().reply;
    h.reset();
    return r;
  }
  uint32_t error(uint32_t context = 0) { return single(kGetError, {}, context).retval; }
  void define(uint32_t name, const std::vector<Cmd>& cmds, uint32_t mode = kCompile, uint32_t context = 0) {
    single(kNewList, {name, mode}, context);
    run(cmds, context);
    single(kEndList, {}, context);
  }
  std::vector<Call> direct(const std::vector<Cmd>& cmds) {
    calls.clear();
    run(cmds);
    return std::exchange(calls, {});
  }

  Stack stack;
  engine::ProcessId process = 0;
  std::unique_ptr<engine::ProcessScope> scope;
  Stack::Window w;
  uint32_t ctx = 0;
  Half h;
};

std::vector<float> ramp(size_t n) {
  std::vector<float> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = float(i) * 0.125f;
  return v;
}
std::vector<uint32_t> wordsOf(const std::vector<float>& v) {
  std::vector<uint32_t> w;
  for (float f : v) w.push_back(bits(f));
  return w;
}
Cmd pixelMap(uint32_t size, bool large) {
  std::vector<uint32_t> body = {0x0C72, size};  // GL_PIXEL_MAP_R_TO_R
  for (uint32_t x : wordsOf(ramp(size))) body.push_back(x);
  return {kPixelMapfv, body, large, 2};
}
Cmd map1f(uint32_t order, bool large) {
  std::vector<uint32_t> body = {0x0D97, bits(0.0f), bits(1.0f), order};  // GL_MAP1_VERTEX_3
  for (uint32_t x : wordsOf(ramp(3 * order))) body.push_back(x);
  return {kMap1f, body, large, 4};
}

// Each script run directly and as a list (GL_COMPILE, then called) reaches the handlers
// with the same calls, in order, with the same bodies; a second call repeats them.
TEST_F(GlLists, EveryKindOfRecordReplaysAsDirectExecution) {
  define(7, {color(0.75f)});
  define(8, {{kPointSize, {bits(3.0f)}}});
  struct Script {
    const char* name;
    std::vector<Cmd> cmds;
  };
  const std::vector<uint8_t> many(3000, 7);  // every name 7, out of line
  const Script scripts[] = {
      {"short commands", {color(1.0f), {kPointSize, {bits(2.0f)}}, {kTranslatef, {bits(1.0f), bits(2.0f), bits(3.0f)}}}},
      {"nested call", {color(0.5f), callList(7), callList(8), color(0.25f)}},
      {"inline CallLists", {{kListBase, {7}}, callLists(3, 0x1401, {0, 1, 0}), {kListBase, {0}}}},
      {"large CallLists", {callLists(int32_t(many.size()), 0x1401, many, true), color(0.125f)}},
      {"map and pixel map", {map1f(4, false), pixelMap(8, false)}},
      {"large map and pixel map", {map1f(700, true), color(0.0f), pixelMap(2100, true)}},
      {"undefined list", {callList(999), color(1.0f)}},
  };
  for (const Script& s : scripts) {
    std::vector<Call> want = direct(s.cmds);
    ASSERT_FALSE(want.empty()) << s.name;
    define(50, s.cmds);
    EXPECT_TRUE(calls.empty()) << s.name << ": GL_COMPILE executes nothing";
    run({callList(50)});
    EXPECT_EQ(calls, want) << s.name;
    calls.clear();
    run({callList(50)});
    EXPECT_EQ(calls, want) << s.name << ", second call";
    calls.clear();
    EXPECT_EQ(error(), 0u) << s.name;
  }
}

// Compile and execute runs each command once at compile time, a called list included
// (not recorded twice), and again at each call.
TEST_F(GlLists, CompileAndExecuteRunsOnceAtCompileAndAtEachCall) {
  define(3, {color(0.5f), {kPointSize, {bits(4.0f)}}});
  const std::vector<Cmd> script = {color(1.0f), callList(3), map1f(700, true), callLists(1, 0x1401, {3}, true)};
  std::vector<Call> want = direct(script);
  define(4, script, kCompileAndExecute);
  EXPECT_EQ(calls, want);
  calls.clear();
  run({callList(4)});
  EXPECT_EQ(calls, want);
  calls.clear();
  // Outside the list every command runs directly again.
  EXPECT_EQ(direct({color(0.25f)}).size(), 1u);
  EXPECT_EQ(error(), 0u);
}

// A list redefined while the old one is called inside the new definition records the
// call; the old list is replaced only at EndList.
TEST_F(GlLists, RedefinitionReplacesAtEndList) {
  define(1, {color(1.0f)});
  std::vector<Call> want = {direct({color(2.0f)})[0], direct({color(1.0f)})[0]};
  single(kNewList, {1, kCompileAndExecute});
  run({color(2.0f), callList(1)});
  EXPECT_EQ(calls, want);
  single(kEndList, {});
  // The new list calls itself: 64 levels of replay, then GL_INVALID_OPERATION.
  std::vector<Call> two = direct({color(2.0f)});
  run({callList(1)});
  EXPECT_EQ(calls, std::vector<Call>(64, two[0]));
  EXPECT_EQ(error(), GL_INVALID_OPERATION);
}

// A list that calls itself replays 64 levels, then records GL_INVALID_OPERATION.
TEST_F(GlLists, SelfCallStopsSixtyFourDeep) {
  for (uint16_t how : {kCallList, kCallLists}) {
    Cmd self = how == kCallList ? callList(5) : callLists(1, 0x1404, {5, 0, 0, 0});
    define(5, {color(1.0f), self});
    calls.clear();
    run({callList(5)});
    EXPECT_EQ(calls.size(), 64u) << how;
    EXPECT_EQ(error(), GL_INVALID_OPERATION) << how;
    EXPECT_EQ(glContextFromHandle(ctx)->callListDepth, 0) << how;
  }
}

// Names from the list base and the packed names of each type.
TEST_F(GlLists, CallListsNamesEachType) {
  struct Row {
    uint32_t type;
    uint32_t base;
    std::vector<uint8_t> bytes;
    uint32_t name;  // 0: none called
  };
  float f27 = 2.7f, fm = -0.5f, nan = std::numeric_limits<float>::quiet_NaN(), big = 3e9f;
  auto fb = [](float f) {
    std::vector<uint8_t> b(4);
    std::memcpy(b.data(), &f, 4);
    return b;
  };
  const Row rows[] = {
      {0x1400, 10, {0xFF}, 9},          {0x1401, 10, {0xFF}, 265},         {0x1402, 10, {0xFF, 0xFF}, 9},
      {0x1403, 1, {0xFF, 0xFF}, 65536}, {0x1404, 2, {3, 0, 0, 0}, 5},      {0x1405, 0, {0xF0, 0, 0, 0}, 240},
      {0x1406, 3, fb(f27), 5},          {0x1406, 1, fb(fm), 0},            {0x1406, 0, fb(nan), 0},
      {0x1406, 0, fb(big), 0},          {0x1407, 0, {0x01, 0x02}, 258},    {0x1408, 0, {0x01, 0x00, 0x02}, 65538},
      {0x1409, 0, {0, 1, 0, 3}, 65539},
  };
  for (const Row& r : rows) {
    ASSERT_EQ(glCallListsNameBytes(r.type), r.bytes.size());
    if (r.name) define(r.name, {{kTranslatef, {r.name, 0, 0}}});
    calls.clear();
    run({{kListBase, {r.base}}, callLists(1, r.type, r.bytes)});
    if (r.name) {
      ASSERT_EQ(calls.size(), 1u) << std::hex << r.type;
      uint32_t got;
      std::memcpy(&got, calls[0].body.data(), 4);
      EXPECT_EQ(got, r.name) << std::hex << r.type;
    } else {
      EXPECT_TRUE(calls.empty()) << std::hex << r.type;
    }
    EXPECT_EQ(error(), 0u);
    if (r.name) single(kDeleteLists, {r.name, 1});
  }
  run({{kListBase, {0}}});
}

// Name allocation, marking and deletion, with the 32-bit edges.
TEST_F(GlLists, NameSequences) {
  struct Step {
    uint8_t op;  // kGenLists, kDeleteLists, kIsList or kNewList (then EndList)
    uint32_t a, b;
    uint32_t want;  // GenLists and IsList replies
  };
  const Step steps[] = {
      {kGenLists, 3, 0, 1},
      {kGenLists, 2, 0, 4},
      {kIsList, 5, 0, 1},           // reserved, never defined
      {kIsList, 6, 0, 0},
      {kDeleteLists, 2, 1, 0},
      {kGenLists, 1, 0, 2},
      {kGenLists, 0, 0, 6},         // 0 reserves one name
      {kGenLists, uint32_t(-4), 0, 0},
      {kNewList, 9, 0, 0},
      {kGenLists, 2, 0, 7},         // joins 9: 1 ... 9
      {kIsList, 9, 0, 1},
      {kDeleteLists, 4, 0xFFFFFFFF, 0},  // negative range: nothing
      {kIsList, 4, 0, 1},
      {kDeleteLists, 3, 3, 0},      // splits 1 ... 9
      {kIsList, 3, 0, 0},
      {kIsList, 6, 0, 1},
      {kGenLists, 3, 0, 3},
      {kNewList, 0xFFFFFFF5, 0, 0},
      {kDeleteLists, 0xFFFFFFF0, 0x100, 0},  // clamped at the last name
      {kIsList, 0xFFFFFFF5, 0, 0},
      {kIsList, 1, 0, 1},
      {kGenLists, 0x7FFFFFFF, 0, 10},
      {kNewList, 0xFFFFFFFF, 0, 0},
      {kGenLists, 0x7FFFFFFF, 0, 0},  // past the last name
      {kGenLists, 0x7FFFFFF6, 0, 0x80000009},  // joins the last name
      {kGenLists, 1, 0, 0},
      {kDeleteLists, 1, 0x7FFFFFFF, 0},   // huge range over few lists
      {kDeleteLists, 0x80000000, 0x7FFFFFFF, 0},
      {kIsList, 0xFFFFFFFF, 0, 1},
      {kIsList, 0x7FFFFFFF, 0, 0},
      {kGenLists, 1, 0, 1},
  };
  int i = 0;
  for (const Step& s : steps) {
    if (s.op == kNewList) {
      define(s.a, {color(1.0f)});
      continue;
    }
    GLReply r = single(s.op, {s.a, s.b});
    if (s.op != kDeleteLists) {
      EXPECT_EQ(r.retval, s.want) << "step " << i;
    }
    EXPECT_EQ(error(), 0u) << "step " << i;
    ++i;
  }
}

// Misused list requests and commands while compiling record their error and change
// nothing; none crashes.
TEST_F(GlLists, MalformedListRequests) {
  define(2, {color(0.5f)});
  struct Row {
    const char* name;
    std::vector<std::vector<uint32_t>> singles;  // {opcode, args...} before the commands
    std::vector<Cmd> cmds;
    uint32_t error;
  };
  const Row rows[] = {
      {"NewList name 0", {{kNewList, 0, kCompile}}, {}, GL_INVALID_VALUE},
      {"NewList bad mode", {{kNewList, 3, 0x1302}}, {}, GL_INVALID_ENUM},
      {"EndList alone", {{kEndList}}, {}, GL_INVALID_OPERATION},
      {"NewList twice", {{kNewList, 3, kCompile}, {kNewList, 4, kCompile}, {kEndList}}, {}, GL_INVALID_OPERATION},
      {"CallLists n < 0", {}, {callLists(-1, 0x1401, {2})}, GL_INVALID_VALUE},
      {"CallLists n past the body", {}, {callLists(5, 0x1401, {2, 2, 2, 2})}, GL_INVALID_VALUE},
      {"CallLists huge n", {}, {callLists(0x7FFFFFFF, 0x1405, {2, 0, 0, 0})}, GL_INVALID_VALUE},
      {"CallLists bad type", {}, {callLists(1, 0x140A, {2, 0, 0, 0})}, GL_INVALID_ENUM},
      {"large CallLists short", {}, {callLists(9, 0x1401, {2, 2}, true)}, GL_INVALID_VALUE},
  };
  for (const Row& r : rows) {
    for (const auto& s : r.singles) single(uint8_t(s[0]), std::vector<uint32_t>(s.begin() + 1, s.end()));
    calls.clear();
    run(r.cmds);
    EXPECT_TRUE(calls.empty()) << r.name;
    EXPECT_EQ(error(), r.error) << r.name;
  }
  // The server's own opcodes while compiling, short or large: refused, neither
  // recorded nor executed.
  for (uint32_t mode : {kCompile, kCompileAndExecute})
    for (uint16_t op : {1024, 1025, 1039, 4116})
      for (bool large : {false, true}) {
        single(kNewList, {11, mode});
        run({{op, {1, 2, 3, 4, 5, 6, 7, 8}, large, 0}});
        EXPECT_EQ(error(), GL_INVALID_OPERATION) << op << " large " << large;
        single(kEndList, {});
        DisplayList* l = glFindList(glContextFromHandle(ctx)->lists, 11);
        ASSERT_NE(l, nullptr);
        EXPECT_EQ(l->chunks, nullptr) << op;
      }
}

// Set context while compiling drops the open list (its name stays reserved), and the
// next NewList works.
TEST_F(GlLists, SetContextDuringNewListDropsTheList) {
  define(20, {});
  size_t before = engine::poolUsage(GL_POOL_TAG).liveBlocks;
  single(kNewList, {21, kCompile});
  run({color(1.0f), map1f(700, true)});
  GLCommand set = Stack::cmd(GLCMD_SET_CONTEXT, ctx);
  ASSERT_EQ(Stack::command(w.dc, set, kCmdBytesWord5), 1);
  EXPECT_EQ(single(kIsList, {21}).retval, 1u);
  run({color(1.0f)});
  EXPECT_EQ(calls.size(), 1u) << "commands execute again";
  calls.clear();
  run({callList(21)});
  EXPECT_TRUE(calls.empty());
  define(22, {color(0.5f)});
  run({callList(22)});
  EXPECT_EQ(calls.size(), 1u);
  EXPECT_EQ(error(), 0u);
  single(kDeleteLists, {21, 2});
  EXPECT_EQ(engine::poolUsage(GL_POOL_TAG).liveBlocks, before);
}

// Lists shared by two contexts: deleted by one while the other uses them, they outlive
// their compiling context; the last context frees everything.
TEST_F(GlLists, SharedListsOutliveTheirContext) {
  run({color(1.0f)});  // the window's buffers are made at its first validation
  size_t before = engine::poolUsage(GL_POOL_TAG).liveBlocks;
  uint32_t a = stack.boundContext(w), b = stack.boundContext(w);
  ASSERT_NE(a, 0u);
  ASSERT_NE(b, 0u);
  GLCommand share = Stack::cmd(GLCMD_SHARE_LISTS, a, b);
  ASSERT_EQ(Stack::command(w.dc, share, kCmdBytesWord5), 1);
  define(1, {color(1.0f), map1f(700, true)}, kCompile, a);
  define(2, {color(0.5f)}, kCompile, a);
  std::vector<Call> want = direct({color(1.0f), map1f(700, true)});
  run({callList(1)}, b);
  EXPECT_EQ(calls, want);
  calls.clear();
  single(kDeleteLists, {2, 1}, b);
  run({callList(2)}, a);
  EXPECT_TRUE(calls.empty()) << "deleted by the other context";
  GLCommand del = Stack::cmd(GLCMD_DELETE_CONTEXT, a);
  ASSERT_EQ(Stack::command(w.dc, del, kCmdBytesWord4), 1);
  run({callList(1)}, b);
  EXPECT_EQ(calls, want);
  EXPECT_EQ(single(kIsList, {1}, b).retval, 1u);
  EXPECT_EQ(single(kIsList, {1}).retval, 0u) << "the first context has lists of its own";
  GLCommand delB = Stack::cmd(GLCMD_DELETE_CONTEXT, b);
  ASSERT_EQ(Stack::command(w.dc, delB, kCmdBytesWord4), 1);
  EXPECT_EQ(engine::poolUsage(GL_POOL_TAG).liveBlocks, before);
}

// An invalid Begin mode while compiling records the primitive as it came; compile and
// execute runs it once, at its End, in order.
TEST_F(GlLists, FallbackPrimitiveIsRecordedAndRunOnce) {
  RenderHandler savedBegin = gDispatch.render[kBegin], savedEnd = gDispatch.render[kEnd];
  gDispatch.render[kBegin] = rec<kBegin>;
  gDispatch.render[kEnd] = rec<kEnd>;
  const std::vector<Cmd> script = {color(1.0f), {kBegin, {12}}, color(0.5f), {kEnd, {}}, color(0.25f)};
  std::vector<Call> want = direct(script);
  ASSERT_EQ(want.size(), 5u);
  define(30, script, kCompileAndExecute);
  EXPECT_EQ(calls, want);
  calls.clear();
  run({callList(30)});
  EXPECT_EQ(calls, want);
  EXPECT_EQ(glContextFromHandle(ctx)->listMode, 0u);
  gDispatch.render[kBegin] = savedBegin;
  gDispatch.render[kEnd] = savedEnd;
}

// ---- Primitives and lists, misused -----------------------------------------------------------
class GlPrims : public GlLists {
 protected:
  static constexpr uint8_t kFinish = 108;
  ServerContext* server() { return glContextFromHandle(ctx); }
  static std::vector<Cmd> commandsOf(const std::vector<malformed::Command>& in) {
    std::vector<Cmd> out;
    for (const malformed::Command& c : in) out.push_back({c.opcode, c.body});
    return out;
  }
  static std::vector<Cmd> primitive(uint32_t mode, uint32_t n) {
    std::vector<Cmd> cmds = {{kBegin, {mode}}};
    for (uint32_t i = 0; i < n; ++i)
      cmds.push_back({70, {bits(-0.9f + 0.0017f * float(i)), bits(float(i % 3) * 0.1f), bits(0.0f)}});
    cmds.push_back({kEnd, {}});
    return cmds;
  }
  // Closes what a row left open and reads every recorded error; the first.
  uint32_t settle() {
    if (server()->insideBegin) run({{kEnd, {}}});
    if (server()->listMode) single(kEndList, {});
    uint32_t first = error();
    for (int i = 0; i < 8 && error();) ++i;
    return first;
  }
  void expectUsable(const std::string& name) {
    EXPECT_EQ(server()->listMode, 0u) << name;
    EXPECT_EQ(server()->insideBegin, 0u) << name;
    EXPECT_EQ(server()->currentVector, gDispatch.render) << name;
    run(primitive(4, 6));
    single(kFinish, {});
    EXPECT_EQ(error(), 0u) << name << ": a later primitive draws";
  }
  size_t warmBaseline() {
    run(primitive(4, 6));  // the capture and the core's vertex buffers stay with the context
    define(99, {});        // and the list space
    single(kDeleteLists, {99, 1});
    single(kFinish, {});
    return engine::poolUsage(GL_POOL_TAG).liveBlocks;
  }
};

// Each malformed row records its GL error, or is refused, and leaves the context usable;
// nothing crashes or hangs under the sanitizers.
TEST_F(GlPrims, MalformedRequestsRecordTheirErrorOrAreRefused) {
  size_t before = warmBaseline();
  for (const malformed::Row& row : malformed::kRows) {
    if (row.listMode) single(kNewList, {60, row.listMode});
    run(commandsOf(row.commands));
    EXPECT_EQ(settle(), row.error) << row.name;
    expectUsable(row.name);
  }
  single(kDeleteLists, {60, 1});
  single(kFinish, {});
  EXPECT_EQ(engine::poolUsage(GL_POOL_TAG).liveBlocks, before);
}

// Set context inside Begin drops the open primitive, and while compiling the open list
// and its packet buffer (the name stays reserved); later primitives and lists work.
TEST_F(GlPrims, SetContextInsideBeginDropsWhatIsHalfOpen) {
  size_t before = warmBaseline();
  for (uint32_t mode : {0u, kCompile, kCompileAndExecute}) {
    std::string name = mode == 0 ? "immediate" : mode == kCompile ? "compile" : "compile and execute";
    if (mode) single(kNewList, {61, mode});
    std::vector<Cmd> open = primitive(5, 300);
    open.pop_back();
    run(open);
    ASSERT_EQ(server()->insideBegin, 1u) << name;
    GLCommand set = Stack::cmd(GLCMD_SET_CONTEXT, ctx);
    ASSERT_EQ(Stack::command(w.dc, set, kCmdBytesWord5), 1) << name;
    EXPECT_EQ(server()->pendingPackets == nullptr || server()->pendingPackets->kind == kPacketImmediate, true)
        << name << ": no list buffer survives";
    EXPECT_EQ(server()->compiling, nullptr) << name;
    if (mode) {
      EXPECT_EQ(single(kIsList, {61}).retval, 1u) << name;
    }
    run({{kEnd, {}}});
    EXPECT_EQ(error(), GL_INVALID_OPERATION) << name << ": the End is stray";
    expectUsable(name);
    define(62, primitive(4, 9));
    run({callList(62)});
    single(kFinish, {});
    EXPECT_EQ(error(), 0u) << name;
    single(kDeleteLists, {61, 2});
  }
  single(kFinish, {});
  EXPECT_EQ(engine::poolUsage(GL_POOL_TAG).liveBlocks, before);
}

// A failed allocation anywhere in a primitive (its buffer at Begin, a kind-1 or kind-2
// split, the list's chunks) loses at most that primitive's rest: no crash, no leak, no
// write into a buffer handed on, and the context goes on.
TEST_F(GlPrims, FailedAllocationsLeaveNothingHalfDone) {
  size_t before = warmBaseline();
  struct Row {
    const char* name;
    uint32_t listMode;
    std::vector<Cmd> cmds;
  };
  std::vector<Cmd> fallback = primitive(6, 300);
  fallback.insert(fallback.begin() + 200, {152, {bits(0.5f)}});
  std::vector<Cmd> colours;
  for (int i = 0; i < 400; ++i) colours.push_back({kPointSize, {bits(1.0f + float(i))}});
  const Row rows[] = {
      {"immediate, 1000 triangles' vertices", 0, primitive(4, 1000)},
      {"immediate strip of 999", 0, primitive(5, 999)},
      {"compiled, 1000 vertices", kCompile, primitive(4, 1000)},
      {"compiled and executed strip", kCompileAndExecute, primitive(8, 999)},
      {"compiled chunks", kCompile, colours},
      {"compiled and executed fallback", kCompileAndExecute, fallback},
  };
  for (const Row& row : rows)
    for (unsigned n = 1; n <= 12; ++n) {
      std::string name = std::string(row.name) + ", allocation " + std::to_string(n);
      if (row.listMode) single(kNewList, {63, row.listMode});
      engine::failNthWithTag(GL_POOL_TAG, n);
      run(row.cmds);
      engine::clearFaults();
      settle();
      run({callList(63)});
      single(kDeleteLists, {63, 1});
      calls.clear();
      expectUsable(name);
      single(kFinish, {});
      EXPECT_EQ(engine::poolUsage(GL_POOL_TAG).liveBlocks, before) << name;
    }
}

// An EvalCoord inside a compiled Begin turns the rest of the primitive into recorded
// requests after the packets before it; compile and execute runs the tail once, at End,
// and each call replays the packets and the requests.
TEST_F(GlPrims, EvalCoordInsideACompiledBeginFallsBackToRequests) {
  size_t before = warmBaseline();
  for (uint32_t mode : {kCompile, kCompileAndExecute}) {
    std::vector<Cmd> cmds = primitive(4, 7);
    cmds.insert(cmds.begin() + 5, {152, {bits(0.5f)}});
    single(kNewList, {64, mode});
    run(cmds);
    EXPECT_EQ(server()->listMode, mode == kCompile ? 1u : 3u);
    EXPECT_EQ(server()->currentVector, gDispatch.compile);
    single(kEndList, {});
    EXPECT_EQ(error(), 0u);
    const DisplayList* l = glFindList(server()->lists, 64);
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l->packets.count, 1u) << "the vertices before the EvalCoord";
    // The recorded tail starts with a Begin of the mode.
    bool begun = false;
    for (const ListChunk* c = l->chunks; c && !begun; c = c->next)
      for (uint32_t at = 0; at + 8 <= c->used && !c->large;) {
        uint16_t len, op;
        std::memcpy(&len, c->data + at, 2);
        std::memcpy(&op, c->data + at + 2, 2);
        if (op == kBegin) begun = c->data[at + 4] == 4;
        at += len;
      }
    EXPECT_TRUE(begun);
    RenderHandler savedBegin = gDispatch.render[kBegin];
    gDispatch.render[kBegin] = rec<kBegin>;
    calls.clear();
    run({callList(64)});
    gDispatch.render[kBegin] = savedBegin;
    EXPECT_EQ(calls.size(), 1u) << "one Begin replayed";
    calls.clear();
    settle();
    single(kDeleteLists, {64, 1});
    expectUsable(mode == kCompile ? "compile" : "compile and execute");
  }
  single(kFinish, {});
  EXPECT_EQ(engine::poolUsage(GL_POOL_TAG).liveBlocks, before);
}

// Requests that need a context inside Begin: a Color3fv reaches the open primitive's
// vertex buffer by the fast path; Finish there records GL_INVALID_OPERATION and leaves
// the primitive open and its buffer pending; in compile and execute a Finish after End
// hands the waiting list buffer on (it is drawn then) instead of missing it.
TEST_F(GlPrims, RequestsInsideBegin) {
  run({{kBegin, {4}}, {kColor3fv, {bits(0.25f), bits(0.5f), bits(0.75f)}}});
  ASSERT_NE(server()->capture, nullptr);
  NVertexBuffer* vb = server()->capture->vertexBuffer;
  ASSERT_NE(vb, nullptr);
  uint32_t mask = 0, bytes = 0;
  const uint32_t* rec = N_VtxPendingAttrs(vb, &mask, &bytes);
  ASSERT_NE(rec, nullptr);
  EXPECT_EQ(mask, 1u << 5);
  float rgb[3];
  std::memcpy(rgb, N_VtxRecordAttr(1u << 5, mask, rec, &bytes), 12);
  EXPECT_EQ(rgb[0], 0.25f);
  EXPECT_EQ(rgb[2], 0.75f);
  EXPECT_TRUE(calls.empty()) << "not the outside-Begin handler";
  single(kFinish, {});
  EXPECT_EQ(server()->capture->vertexBuffer, vb) << "still open";
  EXPECT_NE(server()->pendingPackets, nullptr);
  run({{kEnd, {}}});
  EXPECT_EQ(error(), GL_INVALID_OPERATION) << "(read after End: GetError inside Begin is refused too)";
  settle();
  single(kFinish, {});
  EXPECT_EQ(server()->pendingPackets, nullptr);

  single(kNewList, {65, kCompileAndExecute});
  run(primitive(4, 3));
  ASSERT_NE(server()->pendingPackets, nullptr);
  EXPECT_EQ(server()->pendingPackets->kind, kPacketList);
  single(kFinish, {});
  EXPECT_EQ(server()->pendingPackets, nullptr) << "handed to the list and drawn";
  EXPECT_EQ(server()->compiling->packets.count, 1u);
  single(kEndList, {});
  EXPECT_EQ(error(), 0u);
  single(kDeleteLists, {65, 1});
}

// A called list's primitives inside a compiled Begin are the compiling list's own: under
// GL_COMPILE nothing draws while compiling, compile and execute draws them once, and each
// call draws them as direct execution does (the drawn triangle's colour becomes current).
TEST_F(GlPrims, CalledPrimitivesInsideACompiledBegin) {
  auto coreRed = [&] {
    single(kFinish, {});
    std::lock_guard<std::recursive_mutex> g(stack.display().lock());
    N_MakeCurrent(server()->nctx);
    uint32_t rgba[4];
    N_GetAttr(53, rgba);
    float r;
    std::memcpy(&r, rgba, 4);
    return r;
  };
  auto resetColor = [&] {
    std::lock_guard<std::recursive_mutex> g(stack.display().lock());
    N_MakeCurrent(server()->nctx);
    const float grey[4] = {0.125f, 0.125f, 0.125f, 1};
    N_SetAttr(53, grey);
  };
  std::vector<Cmd> triangle = primitive(4, 3);
  triangle.insert(triangle.begin() + 1, {kColor3fv, {bits(0.75f), bits(0.5f), bits(0.25f)}});
  define(70, triangle);
  std::vector<Cmd> outer = primitive(4, 3);
  outer.insert(outer.begin() + 1, callList(70));
  resetColor();
  run(outer);
  const float drawn = coreRed();
  ASSERT_EQ(drawn, 0.75f) << "direct execution draws the called triangle";
  for (uint32_t mode : {kCompile, kCompileAndExecute}) {
    const char* name = mode == kCompile ? "compile" : "compile and execute";
    resetColor();
    define(71, outer, mode);
    EXPECT_EQ(coreRed(), mode == kCompile ? 0.125f : drawn) << name;
    for (int call = 0; call < 2; ++call) {
      resetColor();
      run({callList(71)});
      EXPECT_EQ(coreRed(), drawn) << name << ", call " << call;
    }
    EXPECT_EQ(error(), 0u) << name;
  }
  // The copy belongs to list 71: it outlives list 70.
  single(kDeleteLists, {70, 1});
  resetColor();
  run({callList(71)});
  EXPECT_EQ(coreRed(), drawn);
  single(kDeleteLists, {71, 1});
}

// The chunk cases of recording: a command that just fills a chunk starts the next one,
// one longer than a chunk gets its own; replay gives the calls of direct execution.
TEST_F(GlPrims, RecordsFillAndOutgrowChunks) {
  std::vector<Cmd> cmds;
  for (int i = 0; i < 64; ++i) cmds.push_back(color(float(i)));
  cmds.push_back(pixelMap(300, false));
  cmds.push_back(color(0.5f));
  std::vector<Call> want = direct(cmds);
  define(66, cmds);
  const DisplayList* l = glFindList(server()->lists, 66);
  ASSERT_NE(l, nullptr);
  std::vector<uint32_t> used;
  for (const ListChunk* c = l->chunks; c; c = c->next) used.push_back(c->used);
  EXPECT_EQ(used, (std::vector<uint32_t>{1008, 16, 1212, 16}));
  calls.clear();
  run({callList(66)});
  EXPECT_EQ(calls, want);
  EXPECT_EQ(error(), 0u);
  single(kDeleteLists, {66, 1});
}

}  // namespace

namespace {

using namespace gltest;

// EndList after a compiled Begin without End: compiled alone, nothing was executed, so
// the list ends and keeps the primitive as it came (a call leaves the GL inside Begin,
// and the caller's End closes it); executed as well, the open Begin refuses EndList.
TEST_F(GlPrims, EndListAfterACompiledBeginWithoutEnd) {
  std::vector<Cmd> open = primitive(4, 3);
  open.pop_back();
  std::vector<Cmd> evalOpen = open;
  evalOpen.push_back({152, {bits(0.5f)}});  // EvalCoord1f: the recorded form
  struct Row {
    const char* name;
    std::vector<Cmd> cmds;
  };
  const Row rows[] = {{"captured", open}, {"recorded after EvalCoord", evalOpen}};
  for (const Row& r : rows) {
    single(kNewList, {90, kCompile});
    run(r.cmds);
    ASSERT_EQ(server()->insideBegin, 1u) << r.name;
    single(kEndList, {});
    EXPECT_EQ(server()->listMode, 0u) << r.name;
    EXPECT_EQ(server()->insideBegin, 0u) << r.name;
    EXPECT_EQ(server()->currentVector, gDispatch.render) << r.name;
    EXPECT_EQ(error(), 0u) << r.name;
    EXPECT_NE(single(kGenLists, {1}).retval, 0u) << r.name << ": GenLists works again";
    run({callList(90)});
    EXPECT_EQ(server()->insideBegin, 1u) << r.name << ": the called Begin stays open";
    run({{70, {bits(0.5f), bits(0.5f), bits(0.0f)}}, {kEnd, {}}});
    single(kFinish, {});
    EXPECT_EQ(error(), 0u) << r.name;
    single(kDeleteLists, {90, 1});
  }
  single(kNewList, {91, kCompileAndExecute});
  run(open);
  single(kEndList, {});
  EXPECT_EQ(server()->listMode, 3u) << "the list stays open";
  EXPECT_NE(server()->compiling, nullptr);
  run({{kEnd, {}}});
  EXPECT_EQ(error(), GL_INVALID_OPERATION);
  single(kEndList, {});
  EXPECT_EQ(error(), 0u);
  expectUsable("compile and execute");
  single(kDeleteLists, {91, 1});
}

// One escape replays at most kReplayBudget of list work: a call that uses the budget
// exactly runs whole, the next record past it stops the replay with GL_OUT_OF_MEMORY, and
// the next escape has the budget again.
TEST_F(GlPrims, ReplayWorkIsBoundedPerEscape) {
  // List 1 costs 1 MiB: a large CallLists of no names (16 bytes and its tail) and a colour
  // counted at the least a record costs.
  const uint32_t leaf = 1u << 20;
  const uint32_t tail = leaf - 16 - uint32_t(kReplayRecordCost);
  define(1, {callLists(0, 0x1401, std::vector<uint8_t>(tail, 0), true), color(1.0f)});
  const uint32_t fits = uint32_t(kReplayBudget / leaf);
  for (uint32_t n : {fits, fits + 1, fits}) {
    calls.clear();
    run({callLists(int32_t(n), 0x1401, std::vector<uint8_t>(n, 1))});
    EXPECT_EQ(calls.size(), fits) << n;
    EXPECT_EQ(error(), n > fits ? GL_OUT_OF_MEMORY : 0u) << n;
  }
  // List i calls list i - 1 twice: 2^39 colours for list 40, but the replay stops once
  // the budget is spent, every level unwound.
  define(2, {color(1.0f)});
  for (uint32_t i = 3; i <= 40; ++i) define(i, {callList(i - 1), callList(i - 1)});
  calls.clear();
  run({callList(40)});
  EXPECT_EQ(error(), GL_OUT_OF_MEMORY);
  EXPECT_GT(calls.size(), 0u);
  EXPECT_LE(calls.size(), kReplayBudget / kReplayRecordCost);
  EXPECT_EQ(server()->callListDepth, 0);
  calls.clear();
  run({callList(2)});
  EXPECT_EQ(calls.size(), 1u);
  EXPECT_EQ(error(), 0u);
  single(kDeleteLists, {1, 40});
}

// A list that outgrows the heap limit while it is compiled records GL_OUT_OF_MEMORY, the
// heap stays within the limit, and EndList drops the new list: a list of the same name
// stays as it was, and nothing leaks.
TEST_F(GlPrims, ListMemoryCountsAgainstTheHeapLimit) {
  size_t before = warmBaseline();
  std::vector<Cmd> colours;
  for (int i = 0; i < 80000; ++i) colours.push_back(color(float(i)));
  struct Row {
    const char* name;
    uint32_t mode;
    std::vector<Cmd> cmds;
  };
  const Row rows[] = {
      {"captured vertices", kCompile, primitive(5, 60000)},
      {"recorded commands", kCompile, colours},
      {"recorded commands, executed too", kCompileAndExecute, colours},
  };
  for (const Row& r : rows) {
    define(95, {color(0.5f)});
    const std::vector<Call> old = direct({color(0.5f)});
    struct Restore {
      ~Restore() { gGlHeapLimit = kGlHeapLimit; }
    } restore;
    gGlHeapLimit = glHeapKernelBytes() + (1u << 20);
    single(kNewList, {95, r.mode});
    run(r.cmds);
    EXPECT_LE(glHeapKernelBytes(), gGlHeapLimit) << r.name;
    single(kEndList, {});
    gGlHeapLimit = kGlHeapLimit;
    EXPECT_EQ(settle(), GL_OUT_OF_MEMORY) << r.name;
    EXPECT_EQ(server()->listMode, 0u) << r.name;
    calls.clear();
    run({callList(95)});
    EXPECT_EQ(calls, old) << r.name << ": the old list stays";
    calls.clear();
    single(kDeleteLists, {95, 1});
    expectUsable(r.name);
    EXPECT_EQ(engine::poolUsage(GL_POOL_TAG).liveBlocks, before) << r.name;
  }
}

}  // namespace
