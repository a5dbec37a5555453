/*
 * Runs two GL programs, through their C entry points qxGlSample and qxGlScene, as engine processes
 * on a display the caller passes. A run starts a process, enters its scope, points win32 at the
 * display, calls the program, ends the thread inside the scope and ends the process after leaving
 * it. A traced run also installs traceEscape, which prints GL requests decoded and hands them on
 * to the engine. The hook and the NOGLPRIMITIVE variable are set for one run and cleared after it.
 */
#include "glrun.h"

#include <cstdio>
#include <cstring>

#include "engine/process.h"
#include "glproto/glapi.h"
#include "glproto/glcmd.h"
#include "win32/host.h"

extern "C" int qxGlSample(int argc, char** argv);
extern "C" int qxGlScene(int frames);

namespace {

using namespace glproto;

const char* subName(uint32_t sub) {
  static const char* names[] = {"?", "set context", "render", "create context", "delete context",
                                "release context", "?", "render large", "single", "?", "set format count",
                                "share lists", "render queued", "copy context", "create layer context",
                                "describe layer plane", "get layer palette", "realize layer palette",
                                "set layer palette", "swap layer buffers"};
  return sub < sizeof names / sizeof names[0] ? names[sub] : "?";
}

// Prints the request as the server gets it, then lets the engine carry it.
int traceEscape(HDC dc, int esc, int cjIn, const void* in, int cjOut, void* out) {
  if (esc == int(kOpenGLCmd) && in && cjIn >= 8) {
    // Zeroed first, so the fields a short request leaves out read as 0.
    GLCommand c{};
    std::memcpy(&c, in, size_t(cjIn) < sizeof c ? size_t(cjIn) : sizeof c);
    std::printf("qxrun: trace: %u %s\n", c.subCommand, subName(c.subCommand));
    // arg[1] is taken as the address of a buffer half only when the request is long enough to have
    // carried it and it is not null.
    if ((c.subCommand == GLCMD_RENDER_QUEUED || c.subCommand == GLCMD_SINGLE || c.subCommand == GLCMD_RENDER_LARGE) &&
        size_t(cjIn) >= offsetof(GLCommand, arg) + 16 && c.arg[1]) {
      auto* half = reinterpret_cast<const uint8_t*>(uintptr_t(c.arg[1]));
      GLHalfHeader h;
      std::memcpy(&h, half, sizeof h);
      if (c.subCommand == GLCMD_SINGLE) {
        const OpInfo* op = singleOp(half[h.dataStart + 1]);
        std::printf("qxrun: trace:   single %u %s\n", half[h.dataStart + 1], op ? op->request : "?");
      } else if (c.subCommand == GLCMD_RENDER_LARGE) {
        uint32_t opcode;
        std::memcpy(&opcode, half + h.dataStart + 4, 4);
        const OpInfo* op = renderOp(opcode);
        std::printf("qxrun: trace:   large %u %s\n", opcode, op ? op->request : "?");
      } else {
        // Commands lie back to back, each starting with a 16-bit length that includes its own
        // 4-byte head, then a 16-bit opcode: a 12-byte command at offset 32 puts the next at 44. A
        // length under 4 ends the walk, since 0 would never advance.
        for (uint32_t o = h.dataStart; o + 4 <= h.writeOffset && o + 4 <= halfSpan(h.limit);) {
          uint16_t len, opcode;
          std::memcpy(&len, half + o, 2);
          std::memcpy(&opcode, half + o + 2, 2);
          if (len < 4) break;
          const OpInfo* op = renderOp(opcode);
          std::printf("qxrun: trace:   render %u %s (%u bytes)\n", opcode, op ? op->request : "?", len);
          o += len;
        }
      }
    }
  }
  return win32::engineEscape(dc, esc, cjIn, in, cjOut, out);
}

}  // namespace

int runGlProgram(engine::Display& display, bool trace, bool noRing, bool lists) {
  engine::ProcessId process = engine::startProcess(false);
  int rc;
  {
    engine::ProcessScope scope(process);
    engine::registerHostProgram();
    win32::useDisplay(&display);
    if (trace) win32::setEscapeHook(traceEscape);
    if (noRing) win32::setEnvironment("NOGLPRIMITIVE", "1");
    std::fflush(stdout);
    char program[] = "glsample", listsOption[] = "--lists";
    char* argv[] = {program, listsOption, nullptr};
    // argc alone picks the mode: with 1 the option stays in argv but is not counted.
    rc = qxGlSample(lists ? 2 : 1, argv);
    std::fflush(stdout);
    win32::setEscapeHook(nullptr);
    if (noRing) win32::setEnvironment("NOGLPRIMITIVE", nullptr);
    win32::exitThread();
  }
  engine::endProcess(process);
  return rc;
}

int runGlScene(engine::Display& display, int frames) {
  engine::ProcessId process = engine::startProcess(false);
  int rc;
  {
    engine::ProcessScope scope(process);
    engine::registerHostProgram();
    win32::useDisplay(&display);
    std::fflush(stdout);
    rc = qxGlScene(frames);
    std::fflush(stdout);
    win32::exitThread();
  }
  engine::endProcess(process);
  return rc;
}
