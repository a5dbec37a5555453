// A GL program's calls as the server gets them, on the booted machine: the escapes
// are recorded on their way and forwarded to the engine unchanged; texture images
// arrive in the server's level records as GL unpacks them.
// The server's header first: the system GL header's macros would rename its constants.
#include "glstack.h"
#include "ddi/wndobj.h"
#include "gltexture.h"
#include "glvtl.h"

#include <GL/gl.h>
#include <GL/wgl.h>
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "glproto/glapi.h"
#include "glproto/glcmd.h"
#include "win32/host.h"

namespace {

using namespace glproto;

std::mutex logLock;
std::vector<std::string> logged;

// Appends under the lock, so calls arriving on more than one thread cannot corrupt the vector.
void note(std::string s) {
  std::lock_guard g(logLock);
  logged.push_back(std::move(s));
}

// Until the query handlers are built, these answer for them.
int answerString(ServerContext* ctx, const uint8_t*, uint32_t) {
  static const char vendor[] = "QX";
  GLReply r{};
  r.type = 1;
  // The count takes in the terminating NUL, so the text arrives as a whole C string. The length is
  // in 4-byte units rounded up, here (3 + 3) / 4 = 1.
  r.count = sizeof vendor;
  r.length = (sizeof vendor + 3) / 4;
  glSendReply(ctx, &r, sizeof r, vendor, sizeof vendor);
  return 0;
}
// Serves both glGetError and the integer query, so the 8 goes into retval and into value[0]. The
// value travels inside the reply, with no data after it.
int answerValue(ServerContext* ctx, const uint8_t*, uint32_t) {
  GLReply r{};
  r.type = 1;
  r.count = 1;
  r.retval = 8;  // glGetError's answer
  r.value[0] = 8;
  glSendReply(ctx, &r, sizeof r, nullptr, 0);
  return 0;
}

struct Drawn {
  uint32_t opcode, count, mask;
};
std::vector<Drawn> drawn;
// Takes the place of the server's draw primitive: it keeps three fields of the descriptor and
// draws nothing.
void recordDraw(const NDrawArrayDescriptor* d) { drawn.push_back({d->opcode, d->vertexCount, d->mask}); }

// Notes a call before passing it on, so the log keeps the order of issue; the engine's result goes
// back to the caller as it is.
int recordAndForward(HDC dc, int esc, int cjIn, const void* in, int cjOut, void* out) {
  if (esc == int(kOpenGLGetInfo)) note("getinfo");
  if (esc == int(kOpenGLCmd) && cjIn >= 48) {
    GLCommand c{};
    std::memcpy(&c, in, 48);
    // The request buffer's address travels as an integer in arg[1]. The hook can read through it
    // because it runs in the caller's address space.
    auto* half = reinterpret_cast<const uint8_t*>(uintptr_t(c.arg[1]));
    if (c.subCommand == GLCMD_SINGLE) {
      const auto& h = *reinterpret_cast<const GLHalfHeader*>(half);
      // The second data byte is the opcode, the same number that indexes gDispatch.single, so
      // glGetString is logged as "single 129".
      note("single " + std::to_string(half[h.dataStart + 1]));
    } else if (c.subCommand == GLCMD_RENDER_QUEUED) {
      const auto& h = *reinterpret_cast<const GLHalfHeader*>(half);
      std::string s = "render";
      // Commands lie end to end up to writeOffset, each led by a 16-bit length, which counts its
      // own 4-byte header, and a 16-bit opcode. A length under 4 ends the walk, as a zero would
      // never advance o.
      for (uint32_t o = h.dataStart; o < h.writeOffset;) {
        uint16_t len, op;
        std::memcpy(&len, half + o, 2);
        std::memcpy(&op, half + o + 2, 2);
        if (len < 4) break;
        s += " " + std::to_string(op);
        o += len;
      }
      note(s);
    } else {
      note("sub " + std::to_string(c.subCommand));
    }
  } else if (esc == int(kOpenGLCmd)) {
    GLCommand c{};
    // A shorter command fills only the front of the zeroed struct, so the fields it leaves out
    // read as 0.
    std::memcpy(&c, in, size_t(cjIn));
    note("sub " + std::to_string(c.subCommand));
  }
  return win32::engineEscape(dc, esc, cjIn, in, cjOut, out);
}

TEST(Stream, APlainProgramsCallsReachTheServerInOrder) {
  gltest::Stack stack;
  ASSERT_GT(stack.start(), 0);
  win32::useDisplay(&stack.display());
  // The dispatch table is global, so the three entries are kept here and put back at the end of
  // the test.
  SingleHandler saved[3] = {gDispatch.single[129], gDispatch.single[115], gDispatch.single[117]};
  gDispatch.single[129] = answerString;
  gDispatch.single[115] = answerValue;
  gDispatch.single[117] = answerValue;
  engine::ProcessId process = engine::startProcess(false);
  engine::ProcessScope scope(process);
  HWND hwnd = CreateWindowExA(0, "s", "s", WS_OVERLAPPEDWINDOW, 100, 100, 200, 150, nullptr, nullptr, nullptr, nullptr);
  HDC dc = GetDC(hwnd);
  PIXELFORMATDESCRIPTOR pfd{};
  pfd.nSize = sizeof pfd;
  pfd.nVersion = 1;
  pfd.dwFlags = PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL | PFD_DOUBLEBUFFER;
  int format = ChoosePixelFormat(dc, &pfd);
  ASSERT_GT(format, 0);
  ASSERT_TRUE(SetPixelFormat(dc, format, &pfd));
  // Hooked only now, so choosing and setting the pixel format leave no entries in the log.
  win32::setEscapeHook(recordAndForward);
  gDrawArrayPrimitive = recordDraw;
  HGLRC rc = wglCreateContext(dc);
  ASSERT_NE(rc, nullptr);
  ASSERT_TRUE(wglMakeCurrent(dc, rc));
  const GLubyte* vendor = glGetString(GL_VENDOR);
  // The second call must return the same pointer without asking the server: the expected log holds
  // just one "single 129".
  EXPECT_EQ(glGetString(GL_VENDOR), vendor);
  ASSERT_NE(vendor, nullptr);
  EXPECT_STREQ(reinterpret_cast<const char*>(vendor), "QX");
  EXPECT_EQ(glGetError(), 8u);
  GLint v = 0;
  // The client answers this from its own state. Had it gone to the server, answerValue would have
  // made it 8, not 4, and a second "single 117" would be logged.
  glGetIntegerv(GL_UNPACK_ALIGNMENT, &v);
  EXPECT_EQ(v, 4);
  glGetIntegerv(GL_MAX_LIGHTS, &v);
  EXPECT_EQ(v, 8);
  for (int pair = 0; pair < 2; ++pair) {
    glBegin(GL_TRIANGLES);
    for (int i = 0; i < 3; ++i) {
      glColor3f(1, 0, 0);
      glVertex3f(float(i), 0, 0);
    }
    glEnd();
  }
  glFinish();
  EXPECT_TRUE(SwapBuffers(dc));
  EXPECT_TRUE(wglMakeCurrent(nullptr, nullptr));
  EXPECT_TRUE(wglDeleteContext(rc));
  // Unhooked before the log is read and the DC released, so nothing later is recorded.
  win32::setEscapeHook(nullptr);
  gDrawArrayPrimitive = N_DrawArrayPrimitive;
  // The two pairs join in the vertex ring: one request, one array primitive.
  ASSERT_EQ(drawn.size(), 1u);
  EXPECT_EQ(drawn[0].opcode, 67u);
  // Two pairs of three vertices each, 2 x 3 = 6.
  EXPECT_EQ(drawn[0].count, 6u);
  EXPECT_EQ(drawn[0].mask, 0x28u);
  std::vector<std::string> want = {"getinfo", "sub 3", "sub 1", "single 129", "single 115", "single 117",
                                   "render 1025", "single 108", "single 142", "sub 5", "sub 4"};
  std::vector<std::string> got;
  for (const std::string& s : logged)
    if (s.rfind("sub -", 0) != 0) got.push_back(s);
  // The client's own start-up (its display DC and the client buffer) comes first.
  while (!got.empty() && got.front() != "getinfo") got.erase(got.begin());
  EXPECT_EQ(got, want);
  ReleaseDC(hwnd, dc);
  gDispatch.single[129] = saved[0];
  gDispatch.single[115] = saved[1];
  gDispatch.single[117] = saved[2];
  win32::useDisplay(nullptr);
}

// Texture images from a program under an unpack state reach the server's level records
// value for value, whether they travel inline or out of line.
TEST(Stream, TextureImagesReachTheServersLevelsAsGLUnpacksThem) {
  gltest::Stack stack;
  ASSERT_GT(stack.start(), 0);
  win32::useDisplay(&stack.display());
  engine::ProcessId process = engine::startProcess(false);
  engine::ProcessScope scope(process);
  HWND hwnd = CreateWindowExA(0, "t", "t", WS_OVERLAPPEDWINDOW, 100, 100, 200, 150, nullptr, nullptr, nullptr, nullptr);
  HDC dc = GetDC(hwnd);
  PIXELFORMATDESCRIPTOR pfd{};
  pfd.nSize = sizeof pfd;
  pfd.nVersion = 1;
  pfd.dwFlags = PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL | PFD_DOUBLEBUFFER;
  int format = ChoosePixelFormat(dc, &pfd);
  ASSERT_GT(format, 0);
  ASSERT_TRUE(SetPixelFormat(dc, format, &pfd));
  HGLRC rc = wglCreateContext(dc);
  ASSERT_NE(rc, nullptr);
  ASSERT_TRUE(wglMakeCurrent(dc, rc));
  std::vector<uint8_t> source(300000);
  // i * 31 alone repeats every 256 bytes; the second term changes the pattern every 512, so that
  // reading from a wrong row is more likely to show. For example source[0] is 1 and source[512] is
  // 6.
  for (size_t i = 0; i < source.size(); ++i) source[i] = uint8_t(i * 31u + (i >> 9) * 5u + 1u);
  struct Level {
    const char* name;
    bool twoD;
    int level, width, height;
    GLenum format, type;
    int components, bytes;
    int alignment, rowLength, skipRows, skipPixels;
    bool swap;
  } levels[] = {
      {"2-D level 0 out of line", true, 0, 64, 64, GL_RGB, GL_UNSIGNED_BYTE, 3, 1, 4, 0, 0, 0, false},
      {"2-D level 1 out of line, swapped", true, 1, 32, 32, GL_RGBA, GL_UNSIGNED_SHORT, 4, 2, 8, 37, 2, 3, true},
      {"2-D level 2 inline, swapped", true, 2, 16, 16, GL_LUMINANCE_ALPHA, GL_SHORT, 2, 2, 2, 19, 1, 1, true},
      {"1-D level 0 inline", false, 0, 8, 1, GL_RGBA, GL_FLOAT, 4, 4, 1, 0, 0, 2, false},
  };
  for (const Level& l : levels) {
    // Unpack state persists between calls, so each case sets all five values and inherits none
    // from the one before.
    glPixelStorei(GL_UNPACK_ALIGNMENT, l.alignment);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, l.rowLength);
    glPixelStorei(GL_UNPACK_SKIP_ROWS, l.skipRows);
    glPixelStorei(GL_UNPACK_SKIP_PIXELS, l.skipPixels);
    glPixelStorei(GL_UNPACK_SWAP_BYTES, l.swap);
    if (l.twoD)
      glTexImage2D(GL_TEXTURE_2D, l.level, l.components, l.width, l.height, 0, l.format, l.type, source.data());
    else
      glTexImage1D(GL_TEXTURE_1D, l.level, l.components, l.width, 0, l.format, l.type, source.data());
  }
  // The images must have been carried out by the server before its records are read below.
  glFinish();
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
  auto* drawable = static_cast<ServerDrawable*>(stack.display().windowObject(hwnd)->pvConsumer);
  ASSERT_NE(drawable, nullptr);
  ASSERT_NE(drawable->contexts, nullptr);
  // Read while the context is still current; it is released and deleted only after the
  // comparisons.
  ServerContext* sc = drawable->contexts->ctx;
  for (const Level& l : levels) {
    SCOPED_TRACE(l.name);
    const NTexImage* record = glFindTexLevel(sc, l.twoD ? 1 : 0, l.level);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->width, uint32_t(l.width));
    EXPECT_EQ(record->height, uint32_t(l.height));
    // GL's unpacking: value k of pixel (x, y) at (skip rows + y) x row distance +
    // (skip pixels + x) x group + k x bytes, bytes reversed under swapping.
    const int group = l.components * l.bytes;
    // A row length of 0 means the image width. The row is then rounded up to the alignment: 37
    // pixels of 8 bytes give 296, already a multiple of 8.
    const int distance =
        ((l.rowLength > 0 ? l.rowLength : l.width) * group + l.alignment - 1) / l.alignment * l.alignment;
    std::vector<uint8_t> want;
    for (int y = 0; y < l.height; ++y)
      for (int x = 0; x < l.width * l.components; ++x)
        for (int i = 0; i < l.bytes; ++i) {
          // In the level 1 case the first value starts at 2 x 296 + 3 x 8 = 616; swapped, its
          // first byte comes from 617 and its second from 616.
          size_t at = size_t((l.skipRows + y) * distance + l.skipPixels * group + x * l.bytes);
          want.push_back(source[at + size_t(l.swap ? l.bytes - 1 - i : i)]);
        }
    const auto* image = static_cast<const uint8_t*>(record->image);
    ASSERT_NE(image, nullptr);
    // The server's copy is expected tightly packed, with no skipped pixels or row padding, so its
    // size is width x height x group.
    EXPECT_EQ(std::vector<uint8_t>(image, image + want.size()), want);
  }
  EXPECT_TRUE(wglMakeCurrent(nullptr, nullptr));
  EXPECT_TRUE(wglDeleteContext(rc));
  ReleaseDC(hwnd, dc);
  win32::useDisplay(nullptr);
}

}  // namespace
