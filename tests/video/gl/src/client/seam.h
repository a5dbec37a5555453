// A recording ExtEscape seam for the client driver: every OPENGL_CMD is decoded
// (render halves into commands, single requests into opcode and arguments) and
// answered from a script. The client buffer escape maps one buffer of the standard
// size for the whole test process. The client is loaded as the system OpenGL library
// loads it, and its GL functions are reached through the procedure table.
#pragma once
#include <GL/gl.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <mutex>
#include <vector>

#include "glproto/glapi.h"
#include "glproto/glcmd.h"
#include "opengl32/clientdriver.h"
#include "win32/host.h"

namespace clienttest {

using namespace glproto;

// The client buffer every client of the test process maps: exactly its size, so that
// a write past its end is caught.
constexpr uint32_t kClientBufBytes = 0x8000;
inline uint8_t* clientBuffer() {
  static uint8_t* buffer = new uint8_t[kClientBufBytes]();
  return buffer;
}
constexpr int kMapClientBufEscape = -16;

struct RenderCmd {
  uint16_t opcode = 0;
  std::vector<uint8_t> body;
};

struct Escape {
  uint32_t sub = 0;
  uint32_t flags = 0;
  uint32_t inBytes = 0;
  uint64_t arg[3] = {};
  HDC dc = nullptr;
  DWORD thread = 0;
  uint64_t half = 0;
  std::vector<RenderCmd> renders;  // sub-commands 12 and 7
  uint8_t single = 0;              // sub-command 8
  std::vector<uint32_t> singleArgs;
  uint64_t outOfLine = 0;          // the half's out-of-line address and size
  uint32_t outOfLineSize = 0;
  std::vector<uint8_t> inHalf;     // sub-command 7: the in-half part and the tail
  std::vector<uint8_t> tail;
  std::vector<uint8_t> clientBuf;  // sub-command 7 of a DrawPixels: the client buffer as sent
};

// What a single request is answered with; the default is an empty sound reply.
struct Reply {
  int result = 1;
  uint32_t error = 0;
  uint8_t type = 1;
  uint32_t retval = 0;
  uint32_t count = 0;
  uint32_t value[2] = {};
  std::vector<uint8_t> data;  // placed at the data start
  bool writeNothing = false;  // leaves the header as it is
  bool outOfLine = false;     // data to the out-of-line address, placement 1
};

class Seam {
 public:
  std::mutex m;
  std::vector<Escape> log;
  std::function<Reply(const Escape&)> script;           // singles
  std::function<int(const Escape&)> commandResult;       // other sub-commands (default 1)
  // Large commands as they arrive: what the server does with them (the half's
  // header is the client's).
  std::function<void(const Escape&, GLHalfHeader&)> large;
  std::atomic<int> inFlight{0};
  std::atomic<int> overlaps{0};
  uint32_t nextContext = 0x200;

  void install() {
    win32::useFakeDisplayDCs(true);
    win32::setEscapeHook([this](HDC dc, int esc, int cjIn, const void* in, int cjOut, void* out) {
      return escape(dc, esc, cjIn, in, cjOut, out);
    });
  }
  void clear() {
    std::lock_guard g(m);
    log.clear();
  }
  std::vector<Escape> take() {
    std::lock_guard g(m);
    std::vector<Escape> l = log;
    log.clear();
    return l;
  }

  int escape(HDC dc, int esc, int cjIn, const void* in, int cjOut, void* out) {
    if (esc == kMapClientBufEscape && cjOut >= int(sizeof(ClientBufInfo))) {
      ClientBufInfo info{clientBuffer(), kClientBufBytes};
      std::memcpy(out, &info, sizeof info);
      return 1;
    }
    if (esc != int(kOpenGLCmd) || cjIn < 24) return 0;
    if (++inFlight > 1) ++overlaps;
    GLCommand cmd{};
    std::memcpy(&cmd, in, size_t(cjIn) < sizeof cmd ? size_t(cjIn) : sizeof cmd);
    Escape e;
    e.sub = cmd.subCommand;
    e.flags = cmd.flags;
    e.inBytes = uint32_t(cjIn);
    std::memcpy(e.arg, cmd.arg, sizeof e.arg);
    e.dc = dc;
    e.thread = GetCurrentThreadId();
    int result = 1;
    if (e.sub == GLCMD_RENDER_QUEUED || e.sub == GLCMD_RENDER_LARGE || e.sub == GLCMD_SINGLE) {
      auto* half = reinterpret_cast<uint8_t*>(uintptr_t(cmd.arg[1]));
      e.half = cmd.arg[1];
      auto& h = *reinterpret_cast<GLHalfHeader*>(half);
      if (e.sub == GLCMD_SINGLE) {
        e.single = half[h.dataStart + 1];
        for (uint32_t o = h.dataStart + 8; o + 4 <= h.writeOffset; o += 4) {
          uint32_t w;
          std::memcpy(&w, half + o, 4);
          e.singleArgs.push_back(w);
        }
        e.outOfLine = outOfLineAddress(h);
        e.outOfLineSize = h.outOfLineSize;
        Reply r = script ? script(e) : Reply{};
        result = r.result;
        if (!r.writeNothing) {
          h.error = r.error;
          std::memset(&h.reply, 0, sizeof h.reply);
          h.reply.type = r.type;
          h.reply.retval = r.retval;
          h.reply.count = r.count;
          h.reply.value[0] = r.value[0];
          h.reply.value[1] = r.value[1];
          h.reply.length = uint32_t((r.data.size() + 3) / 4);
          h.placement = r.outOfLine ? 1 : 0;
          if (!r.data.empty()) {
            uint8_t* to = r.outOfLine ? reinterpret_cast<uint8_t*>(uintptr_t(e.outOfLine)) : half + h.dataStart;
            std::memcpy(to, r.data.data(), r.data.size());
          }
        }
      } else if (e.sub == GLCMD_RENDER_LARGE) {
        e.inHalf.assign(half + h.dataStart, half + h.writeOffset);
        e.outOfLine = outOfLineAddress(h);
        e.outOfLineSize = h.outOfLineSize;
        auto* tail = reinterpret_cast<const uint8_t*>(uintptr_t(e.outOfLine));
        if (tail) e.tail.assign(tail, tail + e.outOfLineSize);
        uint32_t op = 0;
        if (e.inHalf.size() >= 8) std::memcpy(&op, e.inHalf.data() + 4, 4);
        if (op == apiEntry("glDrawPixels")->opcode)
          e.clientBuf.assign(clientBuffer(), clientBuffer() + kClientBufBytes);
        if (large) large(e, h);
      } else {
        for (uint32_t o = h.dataStart; o + 4 <= h.writeOffset;) {
          uint16_t len, op;
          std::memcpy(&len, half + o, 2);
          std::memcpy(&op, half + o + 2, 2);
          if (len < 4) break;
          e.renders.push_back({op, std::vector<uint8_t>(half + o + 4, half + o + len)});
          o += len;
        }
      }
    } else {
      if (commandResult) result = commandResult(e);
      if ((e.sub == GLCMD_CREATE_CONTEXT || e.sub == GLCMD_CREATE_LAYER_CONTEXT) && result > 0 && cjOut >= 4) {
        std::lock_guard g(m);
        uint32_t id = nextContext++;
        std::memcpy(out, &id, 4);
      }
    }
    {
      std::lock_guard g(m);
      log.push_back(std::move(e));
    }
    --inFlight;
    return result;
  }
};

// The client's exports, with the prototypes the system library calls them by.
struct Exports {
  HMODULE module = nullptr;
  decltype(&::DrvValidateVersion) validateVersion = nullptr;
  decltype(&::DrvCreateContext) createContext = nullptr;
  decltype(&::DrvCreateLayerContext) createLayerContext = nullptr;
  decltype(&::DrvDeleteContext) deleteContext = nullptr;
  decltype(&::DrvSetContext) setContext = nullptr;
  decltype(&::DrvReleaseContext) releaseContext = nullptr;
  decltype(&::DrvShareLists) shareLists = nullptr;
  decltype(&::DrvCopyContext) copyContext = nullptr;
  decltype(&::DrvDescribeLayerPlane) describeLayerPlane = nullptr;
  decltype(&::DrvGetLayerPaletteEntries) getLayerPalette = nullptr;
  decltype(&::DrvSetLayerPaletteEntries) setLayerPalette = nullptr;

  template <class F>
  static void bind(HMODULE m, F& f, const char* name) {
    f = reinterpret_cast<F>(reinterpret_cast<void (*)()>(GetProcAddress(m, name)));
  }
  void load() {
    module = LoadLibraryA("qxglclt.dll");
    ASSERT_NE(module, nullptr);
    bind(module, validateVersion, "DrvValidateVersion");
    bind(module, createContext, "DrvCreateContext");
    bind(module, createLayerContext, "DrvCreateLayerContext");
    bind(module, deleteContext, "DrvDeleteContext");
    bind(module, setContext, "DrvSetContext");
    bind(module, releaseContext, "DrvReleaseContext");
    bind(module, shareLists, "DrvShareLists");
    bind(module, copyContext, "DrvCopyContext");
    bind(module, describeLayerPlane, "DrvDescribeLayerPlane");
    bind(module, getLayerPalette, "DrvGetLayerPaletteEntries");
    bind(module, setLayerPalette, "DrvSetLayerPaletteEntries");
  }
};

// The procedure table as the system library sees it.
using ProcTable = GLClientProcTable;

// A GL function of the current table by name, with the system header's prototype.
#define CALL(table, name) \
  (reinterpret_cast<decltype(&::name)>(reinterpret_cast<void (*)()>((table)->entries[apiSlot(#name)])))

}  // namespace clienttest
