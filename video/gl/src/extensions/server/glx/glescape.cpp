// OPENGL_GETINFO and OPENGL_CMD: the sub-commands by one table of minimum sizes and
// actions; context handles are looked up among the caller's live contexts.
#include <cstring>

#include "ddi/engesc.h"
#include "ddi/engproc.h"
#include "ddi/wndobj.h"
#include "glserver.h"

using glproto::GLCommand;

// The record is what the engine's escape path marshals.
static_assert(sizeof(GLCommand) == engine::kGLCommandBytes);
static_assert(offsetof(GLCommand, window) == engine::kGLCommandWindowSlot);
static_assert(offsetof(GLCommand, translate) == engine::kGLCommandTranslateSlot);
static_assert(glproto::kOpenGLCmd == engine::kOpenGLCommand);

namespace {

using Action = ULONG (*)(SURFOBJ* pso, const GLCommand& cmd, uint8_t* out);

ServerContext* contextOf(const GLCommand& cmd, int slot) { return glContextFromHandle(cmd.arg[slot]); }
// Signed view of a slot's word, so 0xFFFFFFFF reads as -1.
int32_t argInt(const GLCommand& cmd, int slot) { return int32_t(glproto::slotWord(cmd.arg[slot])); }
WNDOBJ* windowOf(const GLCommand& cmd) { return static_cast<WNDOBJ*>(cmd.window); }
bool screenReady() { return gGl.screen && gGl.screen->pdev; }

// Binding needs both a live context and an initialised screen; if either is missing the result is
// 0 and the driver is not called.
ULONG setContext(SURFOBJ* pso, const GLCommand& cmd, uint8_t*) {
  ServerContext* ctx = contextOf(cmd, 0);
  if (!ctx || !screenReady()) return 0;
  return ULONG(__glDrvSetContext(ctx, pso, windowOf(cmd)));
}

// Render, large and single requests: bind the half and the ring, run the executor in
// the request's floating-point state.
template <int (*Executor)(ServerContext*)>
ULONG request(SURFOBJ* pso, const GLCommand& cmd, uint8_t*) {
  ServerContext* ctx = contextOf(cmd, 0);
  if (!ctx) return 0;
  ctx->requestBuffer = cmd.arg[1];
  ctx->replayWork = 0;  // each escape has the whole replay budget
  // A zero slot keeps the ring address from an earlier request. The pointer refers to the
  // context's own field, so it stays valid as long as the context does.
  if (cmd.arg[2]) {
    ctx->ringAddress = cmd.arg[2];
    ctx->ringPointer = &ctx->ringAddress;
  }
  // The drawable is brought up to date before the executor runs, since the executor may draw to
  // it.
  glUpdateDrawableSurface(pso, windowOf(cmd), cmd.translate);
  // The caller's floating-point state is saved here and put back before returning, whatever the
  // executor's result.
  GLFPState saved = glSetFPControl();
  int r = Executor(ctx);
  glRestoreFPControl(saved);
  return ULONG(r);
}

// Shared by both create commands. The handle is written on failure too, as 0, so the caller's
// output word is defined either way; glCommandEscape has already checked that the 4 bytes are
// there.
ULONG createLayer(SURFOBJ* pso, int32_t format, uint32_t layer, uint8_t* out) {
  ServerContext* ctx = glCreateContext(pso, format, layer);
  uint32_t handle = ctx ? ctx->handle : 0;
  std::memcpy(out, &handle, 4);
  return ctx ? 1 : 0;
}

ULONG createContext(SURFOBJ* pso, const GLCommand& cmd, uint8_t* out) { return createLayer(pso, argInt(cmd, 1), 0, out); }
ULONG createLayerContext(SURFOBJ* pso, const GLCommand& cmd, uint8_t* out) {
  // A negative layer number becomes layer 1, while zero and positive ones pass through: -1 gives
  // 1, 2 gives 2, and 0 acts like the plain create command.
  int32_t layer = argInt(cmd, 2);
  return createLayer(pso, argInt(cmd, 1), layer < 0 ? 1 : uint32_t(layer), out);
}

ULONG deleteContext(SURFOBJ*, const GLCommand& cmd, uint8_t*) {
  ServerContext* ctx = contextOf(cmd, 0);
  if (!ctx) return 0;
  // The driver object goes first, with its callback turned off, so that the context is torn down
  // once, by the explicit call below. If the engine refuses, the context is left as it was and the
  // command returns 0.
  if (!EngDeleteDriverObj(ctx->driverObject, FALSE, FALSE)) return 0;
  return ULONG(glDeleteContext(ctx));
}

ULONG releaseContext(SURFOBJ*, const GLCommand& cmd, uint8_t*) {
  ServerContext* ctx = contextOf(cmd, 0);
  return ctx ? ULONG(glReleaseContext(ctx)) : 0;
}

ULONG setFormatCount(SURFOBJ*, const GLCommand& cmd, uint8_t*) {
  // The low 16 bits are taken as signed: 0xFFFF becomes -1.
  glSetFormatCount(int16_t(glproto::slotWord(cmd.arg[0]) & 0xFFFF));
  return 0;
}

ULONG shareLists(SURFOBJ*, const GLCommand& cmd, uint8_t*) {
  ServerContext* owner = contextOf(cmd, 0);
  ServerContext* taker = contextOf(cmd, 1);
  // Both handles must resolve to live contexts, or nothing is shared and the result is 0.
  return owner && taker ? ULONG(glShareLists(owner, taker)) : 0;
}

ULONG copyContext(SURFOBJ*, const GLCommand& cmd, uint8_t*) {
  ServerContext* source = contextOf(cmd, 0);
  ServerContext* destination = contextOf(cmd, 1);
  return source && destination ? ULONG(glCopyContext(source, destination, glproto::slotWord(cmd.arg[2]))) : 0;
}

ULONG describeLayerPlane(SURFOBJ*, const GLCommand& cmd, uint8_t* out) {
  // The descriptor starts 16 bytes into the reply; with the table's minimum of 48 that leaves 32
  // bytes for it.
  return ULONG(__glDrvDescribeLayerPlane(argInt(cmd, 0), argInt(cmd, 1), glproto::slotWord(cmd.arg[2]), out + 16));
}

ULONG getLayerPalette(SURFOBJ*, const GLCommand& cmd, uint8_t* out) {
  // The entries follow the same 16-byte lead: the table's 1040 bytes are 16 plus room for 256
  // four-byte colours.
  return ULONG(glGetLayerPaletteEntries(windowOf(cmd), argInt(cmd, 0), argInt(cmd, 1), argInt(cmd, 2),
                                        reinterpret_cast<uint32_t*>(out + 16)));
}

ULONG realizeLayerPalette(SURFOBJ*, const GLCommand& cmd, uint8_t*) {
  return ULONG(glRealizeLayerPalette(windowOf(cmd), argInt(cmd, 0), argInt(cmd, 1)));
}

ULONG setLayerPalette(SURFOBJ*, const GLCommand& cmd, uint8_t*) {
  // The colours come from the input record itself, which is why this row asks for kCmdBytesPalette
  // instead of a word count.
  return ULONG(glSetLayerPaletteEntries(windowOf(cmd), argInt(cmd, 0), argInt(cmd, 1), argInt(cmd, 2), cmd.palette));
}

ULONG swapLayerBuffers(SURFOBJ* pso, const GLCommand& cmd, uint8_t*) {
  return ULONG(__wglSwapBuffers(pso, windowOf(cmd), glproto::slotWord(cmd.arg[0])));
}

struct SubCommand {
  uint32_t number;
  // Minimum byte counts, not exact ones: larger buffers are accepted, and 0 for out means the
  // action writes no reply.
  uint32_t in, out;
  Action action;
};

using namespace glproto;
// An action may read its argument slots and write its reply without further size checks, because
// glCommandEscape compares the buffers with this row first. An action that starts using a later
// slot or a longer reply needs its row raised too.
constexpr SubCommand kSubCommands[] = {
    {GLCMD_SET_CONTEXT, kCmdBytesWord5, 0, setContext},
    {GLCMD_RENDER, kCmdBytesWord6, 0, request<glRenderEscape>},
    {GLCMD_CREATE_CONTEXT, kCmdBytesWord5, 4, createContext},
    {GLCMD_DELETE_CONTEXT, kCmdBytesWord4, 0, deleteContext},
    {GLCMD_RELEASE_CONTEXT, kCmdBytesWord4, 0, releaseContext},
    {GLCMD_RENDER_LARGE, kCmdBytesWord6, 0, request<glRenderLargeEscape>},
    {GLCMD_SINGLE, kCmdBytesWord6, 0, request<glSingleEscape>},
    {GLCMD_SET_FORMAT_COUNT, kCmdBytesWord4, 0, setFormatCount},
    {GLCMD_SHARE_LISTS, kCmdBytesWord5, 0, shareLists},
    {GLCMD_RENDER_QUEUED, kCmdBytesWord6, 0, request<glRenderEscape>},
    {GLCMD_COPY_CONTEXT, kCmdBytesWord6, 0, copyContext},
    {GLCMD_CREATE_LAYER_CONTEXT, kCmdBytesWord6, 4, createLayerContext},
    {GLCMD_DESCRIBE_LAYER_PLANE, kCmdBytesWord6, 48, describeLayerPlane},
    {GLCMD_GET_LAYER_PALETTE, kCmdBytesWord6, 1040, getLayerPalette},
    {GLCMD_REALIZE_LAYER_PALETTE, kCmdBytesWord5, 0, realizeLayerPalette},
    {GLCMD_SET_LAYER_PALETTE, kCmdBytesPalette, 0, setLayerPalette},
    {GLCMD_SWAP_LAYER_BUFFERS, kCmdBytesWord4, 0, swapLayerBuffers},
};

// Null for an unknown number, which the size queries report as 0 and the dispatcher refuses.
const SubCommand* subCommand(uint32_t number) {
  for (const SubCommand& s : kSubCommands)
    if (s.number == number) return &s;
  return nullptr;
}

}  // namespace

uint32_t glSubCommandInputBytes(uint32_t number) {
  const SubCommand* s = subCommand(number);
  return s ? s->in : 0;
}
uint32_t glSubCommandOutputBytes(uint32_t number) {
  const SubCommand* s = subCommand(number);
  return s ? s->out : 0;
}

ULONG glCommandEscape(SURFOBJ* pso, ULONG cjIn, PVOID pvIn, ULONG cjOut, PVOID pvOut) {
  if (!pvIn || cjIn < 4) return 0;
  uint32_t number;
  std::memcpy(&number, pvIn, 4);
  const SubCommand* s = subCommand(number);
  // A null output buffer is accepted only for rows that write no reply.
  if (!s || cjIn < s->in || cjOut < s->out || (s->out && !pvOut)) return 0;
  // The input as one record: the words behind the caller's bytes read as zero.
  GLCommand cmd{};
  // Input longer than the record is cut at its size, so extra caller bytes never run past cmd.
  std::memcpy(&cmd, pvIn, cjIn < sizeof cmd ? cjIn : sizeof cmd);
  return s->action(pso, cmd, static_cast<uint8_t*>(pvOut));
}

// Three results: -1 for unusable buffers, 0 for a query other than 0, and 1 once the reply is
// filled. The query is tested before the output buffer, so an unsupported query returns 0 even
// with no output.
ULONG glGetInfoEscape(SURFOBJ*, ULONG cjIn, PVOID pvIn, ULONG cjOut, PVOID pvOut) {
  if (!pvIn || cjIn < 4) return ULONG(-1);
  uint32_t word0;
  std::memcpy(&word0, pvIn, 4);
  if (word0 != 0) return 0;
  if (!pvOut || cjOut < sizeof(glproto::GLInfoReply)) return ULONG(-1);
  auto* reply = static_cast<uint8_t*>(pvOut);
  const uint32_t versions[2] = {2, 2};
  std::memcpy(reply, versions, sizeof versions);
  const glproto::GLWChar name[] = {'Q', 'X', 'P', 0};
  std::memcpy(reply + offsetof(glproto::GLInfoReply, name), name, sizeof name);
  return 1;
}
