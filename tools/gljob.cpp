// The --gl part of the main job: a process opens a window with a GL pixel format,
// partly covered by a second window, and drives the GL server with hand-built
// requests through the engine's escape path, as a client driver would.
#include "gljob.h"

#include <cstdio>
#include <cstring>

#include "engine/desktop.h"
#include "engine/process.h"
#include "glproto/glapi.h"
#include "glproto/glcmd.h"

namespace {

using namespace glproto;

// Value-initialised, so fields not set here are zero; both object flags go with every command.
GLCommand command(uint32_t sub, uint64_t a = 0, uint64_t b = 0, uint64_t c = 0) {
  GLCommand g{};
  g.subCommand = sub;
  g.flags = GLCMD_FLAG_WNDOBJ | GLCMD_FLAG_XLATEOBJ;
  g.arg[0] = a;
  g.arg[1] = b;
  g.arg[2] = c;
  return g;
}

// One render command of the request's fixed length.
uint8_t* put(uint8_t* at, const char* entry, const float* values) {
  // The entry's fixed length counts the 4-byte header of length and opcode, so a length of 16
  // copies 12 bytes, three floats. The values array must hold at least that much. The returned
  // pointer is where the next command starts.
  const ApiEntry* e = apiEntry(entry);
  uint16_t len = e->fixedBytes, op = e->opcode;
  std::memcpy(at, &len, 2);
  std::memcpy(at + 2, &op, 2);
  std::memcpy(at + 4, values, len - 4u);
  return at + len;
}

}  // namespace

// Returns the number of failed checks, 0 when all match. A failure does not stop the run: the
// later steps still execute with whatever the earlier ones left.
int runGlJob(engine::Display& display) {
  int failures = 0;
  auto report = [&](const char* what, LONG result, LONG want) {
    std::printf("qxrun: gl: %-22s %ld\n", what, long(result));
    if (result != want) ++failures;
  };
  engine::ProcessId process = engine::startProcess(false);
  {
    // The inner block ends this scope before endProcess runs below.
    engine::ProcessScope scope(process);
    engine::Hdc screen = engine::getDisplayDC(display);
    report("describe pixel format", engine::describePixelFormat(screen, 1, 0, nullptr), 4);
    GLInfoReply info{};
    uint32_t zero = 0;
    report("get info", engine::extEscape(screen, kOpenGLGetInfo, 4, &zero, sizeof info, &info), 1);
    char name[8] = {};
    // Copies at most 7 characters into a zeroed array of 8, so the name stays terminated even
    // without a zero in the reply.
    for (int i = 0; i < 7 && info.name[i]; ++i) name[i] = char(info.name[i]);
    std::printf("qxrun: gl: client driver \"%s\"\n", name);

    HWND glWindow = display.createWindow(RECTL{240, 160, 880, 640});
    // Shares a 160 x 160 corner with the GL window: x 720 to 880, y 480 to 640.
    display.createWindow(RECTL{720, 480, 1040, 760});
    engine::Hdc dc = engine::getDC(display, glWindow);
    report("set pixel format", engine::setPixelFormat(dc, 1), 1);

    // Filled through the 4-byte output buffer and passed in every later GL command.
    uint32_t ctx = 0;
    GLCommand create = command(GLCMD_CREATE_CONTEXT, 0, 1);
    report("create context", engine::extEscape(dc, kOpenGLCmd, kCmdBytesWord5, &create, 4, &ctx), 1);
    std::printf("qxrun: gl: context id 0x%08x\n", ctx);
    GLCommand bind = command(GLCMD_SET_CONTEXT, ctx);
    report("set context", engine::extEscape(dc, kOpenGLCmd, kCmdBytesWord5, &bind, 0, nullptr), 1);

    auto* half = static_cast<uint8_t*>(engine::clientAlloc(kHalfBytes));
    auto& h = *reinterpret_cast<GLHalfHeader*>(half);
    h.limit = kStandardLimit;
    h.dataStart = kHalfHeaderBytes;
    const float white[3] = {1.0f, 1.0f, 1.0f}, corner[3] = {0.0f, 0.0f, 0.0f};
    uint8_t* end = put(half + h.dataStart, "glColor3fv", white);
    end = put(end, "glVertex3fv", corner);
    // The write offset counts from the start of the half, header included, not from dataStart.
    h.writeOffset = uint32_t(end - half);
    GLCommand render = command(GLCMD_RENDER_QUEUED, ctx, reinterpret_cast<uintptr_t>(half));
    report("render half", engine::extEscape(dc, kOpenGLCmd, kCmdBytesWord6, &render, 0, nullptr), 1);

    // The finish request reuses the same half and overwrites the start of the queued commands, so
    // the render request has to be issued first.
    h.writeOffset = h.dataStart + kSingleHeaderBytes;
    half[h.dataStart + 1] = uint8_t(apiEntry("glFinish")->opcode);
    GLCommand finish = command(GLCMD_SINGLE, ctx, reinterpret_cast<uintptr_t>(half));
    report("finish", engine::extEscape(dc, kOpenGLCmd, kCmdBytesWord6, &finish, 0, nullptr), 1);
    std::printf("qxrun: gl: finish reply type %u, error word %u\n", h.reply.type, h.error);
    // The reply and error word are read from the half's own header, not from an escape output
    // buffer, so this check must follow the finish request.
    if (h.reply.type != 1 || h.error) ++failures;

    report("swap buffers", engine::swapBuffers(dc), 1);
    GLCommand del = command(GLCMD_DELETE_CONTEXT, ctx);
    report("delete context", engine::extEscape(dc, kOpenGLCmd, kCmdBytesWord4, &del, 0, nullptr), 1);
  }
  engine::endProcess(process);
  return failures;
}
