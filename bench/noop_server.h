// A GL server that answers GETINFO, create context and singles and walks each render
// half's commands without running them: the client and its worker measured alone.
#pragma once
#include <cstring>

#include "glproto/glcmd.h"
#include "win32/host.h"

namespace {

using namespace glproto;

// Volatile so that the compiler has to keep the walk whose count ends up here; the total runs on
// across calls.
volatile uint32_t walked = 0;

int noopServer(HDC, int esc, int cjIn, const void* in, int cjOut, void* out) {
  if (esc == int(kOpenGLGetInfo)) {
    auto* reply = static_cast<GLInfoReply*>(out);
    if (cjOut < int(sizeof *reply)) return 0;
    std::memset(reply, 0, sizeof *reply);
    reply->version = reply->driverVersion = 2;
    const char name[] = "QXP";
    // The loop stops before the terminator; the memset above already left zeros after the name.
    for (int i = 0; name[i]; ++i) reply->name[i] = GLWChar(name[i]);
    return 1;
  }
  if (esc != int(kOpenGLCmd) || cjIn < 24) return 0;
  GLCommand c{};
  // A request shorter than GLCommand leaves the remaining fields zero, and a longer one is cut to
  // its size.
  std::memcpy(&c, in, size_t(cjIn) < sizeof c ? size_t(cjIn) : sizeof c);
  if (c.subCommand == GLCMD_CREATE_CONTEXT && cjOut >= 4) {
    uint32_t id = 0x100;
    std::memcpy(out, &id, 4);
  }
  if (c.subCommand == GLCMD_RENDER_QUEUED) {
    auto* half = reinterpret_cast<const uint8_t*>(uintptr_t(c.arg[1]));
    const auto& h = *reinterpret_cast<const GLHalfHeader*>(half);
    uint32_t n = 0;
    for (uint32_t o = h.dataStart; o < h.writeOffset;) {
      uint16_t len;
      std::memcpy(&len, half + o, 2);
      // The length counts from the command's own start, so 8 then 12 advances o by 20 and n by 2;
      // a length of 0 would otherwise loop forever.
      if (len < 4) break;
      o += len;
      ++n;
    }
    walked = walked + n;
  }
  if (c.subCommand == GLCMD_SINGLE) {
    auto* half = reinterpret_cast<uint8_t*>(uintptr_t(c.arg[1]));
    auto& h = *reinterpret_cast<GLHalfHeader*>(half);
    std::memset(&h.reply, 0, sizeof h.reply);
    h.reply.type = 1;
  }
  return 1;
}

}  // namespace
