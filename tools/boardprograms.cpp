// qxrun --board-programs: one pixel-unit program per fragment state, built by the
// rendering core and drawn by the board as a rectangle of a grid, over a background
// first written into colour, depth and stencil. Prints each program's words and saves
// the colour plane.
#include "boardprograms.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <vector>

#include "3d/shared/ninternal.h"
#include "board/board.h"
#include "hw/qxpacket.h"
#include "hw/qxregs.h"
#include "boardfixture.h"
#include "png.h"
#include "system/qxl/qxl.h"
#include "system/qxl/qxtables.h"

namespace {

using namespace qxhw;
using Words = std::vector<uint32_t>;

constexpr int kWidth = 512, kHeight = 256, kColumns = 8, kRows = 3;
// Cells are 64 x 85 pixels; 3 x 85 is 255, so the image's last row belongs to no cell.
constexpr int kCellW = kWidth / kColumns, kCellH = kHeight / kRows;

// Plane words of the buffers.
constexpr uint32_t kColour = 0x0001, kAlpha = 0x8001, kDepth = 0x0002, kStencil = 0x8003, kScratch = 0x0004,
                   kStipple = 0x0005, kTemp2 = 0x4006, kTemp3 = 0x4007, kMarker = 0x0008;

// The contexts keep pointers to these records, so they live outside any function and are filled
// anew for each state.
PlaneBuffer gColour, gAlpha, gDepth, gStencil, gScratch, gStipple;

void* allocate(uint32_t bytes) { return std::malloc(bytes); }
void release(void* p) { std::free(p); }

// Copies the words straight into the attribute's storage with no length check, so the caller must
// not pass more than the attribute holds. Feature bits that go with a state are set separately by
// the callers.
void set(NContext* c, uint32_t id, std::initializer_list<uint32_t> words) {
  uint32_t* p = attrPtr(c, id);
  for (uint32_t w : words) *p++ = w;
}
uint32_t word(float f) {
  uint32_t w;
  std::memcpy(&w, &f, 4);
  return w;
}

// One row of the table: apply changes a fresh context, and dataAttr tells the program builder
// which values arrive per vertex.
struct State {
  const char* name;
  uint32_t dataAttr;  // 2: colour per vertex, 3: colour and alpha per vertex
  std::function<void(NContext*)> apply;
};

// Compare codes follow GL's order from NEVER at 0, so LESS is 1, GREATER 4 and ALWAYS 7; the alpha
// and stencil helpers use the same codes.
void depth(NContext* c, uint32_t f) {
  set(c, 123, {2});
  set(c, 124, {f});
}
void alpha(NContext* c, uint32_t f, float ref) {
  set(c, 121, {1});
  set(c, 122, {f, word(ref)});
}
// The operations are taken as fail, pass, zfail, whereas glStencilOp has the depth failure second.
// Swapping the last two would still compile.
void stencil(NContext* c, uint32_t f, uint32_t ref, uint32_t fail, uint32_t pass, uint32_t zfail) {
  set(c, 118, {1});
  set(c, 119, {f, ref, 0xff});
  set(c, 120, {fail, pass, zfail});
}
void blend(NContext* c, uint32_t src, uint32_t dst) {
  // Added with OR so that bits of other helpers survive; freshContext starts the word at 0.
  c->d.feature[0] |= 0x2000;
  set(c, 126, {src, dst});
}
// The operation is its place in GL's list from CLEAR at 0, which makes AND_REVERSE 2, XOR 6 and
// INVERT 10.
void logicOp(NContext* c, uint32_t op) {
  set(c, 88, {1});
  set(c, 128, {1});
  set(c, 129, {op});
  set(c, 166, {0xffffff});
}

const State kStates[] = {
    {"no test", 2, [](NContext*) {}},
    {"depth LESS", 2, [](NContext* c) { depth(c, 1); }},
    {"depth GREATER", 2, [](NContext* c) { depth(c, 4); }},
    {"depth NOTEQUAL", 2, [](NContext* c) { depth(c, 5); }},
    {"depth LESS, no depth writes", 2, [](NContext* c) {
       depth(c, 1);
       // This bit is the only difference from the plain depth LESS row.
       c->d.feature[0] |= 0x800000;
     }},
    {"depth NEVER", 2, [](NContext* c) { depth(c, 0); }},
    {"alpha GREATER 0.5", 3, [](NContext* c) { alpha(c, 4, 0.5f); }},
    {"alpha LEQUAL 0.5, depth LESS", 3, [](NContext* c) {
       alpha(c, 3, 0.5f);
       depth(c, 1);
     }},
    {"stencil EQUAL 1", 2, [](NContext* c) { stencil(c, 2, 1, 0, 0, 0); }},
    {"stencil NOTEQUAL 1, INCR on pass", 2, [](NContext* c) { stencil(c, 5, 1, 0, 3, 0); }},
    {"stencil ALWAYS, REPLACE, depth LESS", 2, [](NContext* c) {
       // The first 2 is the reference value, the second the operation on pass.
       stencil(c, 7, 2, 0, 2, 0);
       depth(c, 1);
     }},
    {"stencil LESS 1, ZERO on fail", 2, [](NContext* c) { stencil(c, 1, 1, 1, 0, 0); }},
    {"blend SRC_ALPHA, ONE_MINUS_SRC_ALPHA", 3, [](NContext* c) { blend(c, kSrcAlpha, kOneMinusSrcAlpha); }},
    {"blend ONE, ONE", 2, [](NContext* c) { blend(c, kOne, kOne); }},
    {"blend DST_COLOR, ZERO", 2, [](NContext* c) { blend(c, kDstColor, kZero); }},
    {"blend ZERO, ONE_MINUS_SRC_COLOR", 2, [](NContext* c) { blend(c, kZero, kOneMinusSrcColor); }},
    {"blend SRC_ALPHA_SATURATE, ONE, alpha buffer", 3, [](NContext* c) {
       blend(c, kSrcAlphaSaturate, kOne);
       // freshContext leaves the colour target without a companion, so the alpha buffer is
       // attached only by the states that need destination alpha.
       c->d.drawCompanions[0] = &c->d.slots[2];
       c->d.feature[0] |= 0x8;
     }},
    {"blend ONE_MINUS_DST_ALPHA, DST_ALPHA, alpha buffer", 3, [](NContext* c) {
       blend(c, kOneMinusDstAlpha, kDstAlpha);
       c->d.drawCompanions[0] = &c->d.slots[2];
       c->d.feature[0] |= 0x8;
     }},
    {"colour write mask 0x00FF00", 2, [](NContext* c) {
       set(c, 132, {0x00ff00});
       c->d.feature[0] |= 0x400000;
     }},
    {"logic op XOR", 2, [](NContext* c) { logicOp(c, 6); }},
    {"logic op INVERT", 2, [](NContext* c) { logicOp(c, 10); }},
    {"logic op AND_REVERSE", 2, [](NContext* c) { logicOp(c, 2); }},
    {"blend ONE, ONE, depth LESS", 2, [](NContext* c) {
       blend(c, kOne, kOne);
       depth(c, 1);
     }},
    {"alpha ALWAYS, stencil EQUAL 0, depth GREATER", 3, [](NContext* c) {
       alpha(c, 7, 0.5f);
       stencil(c, 2, 0, 0, 0, 0);
       depth(c, 4);
     }},
};
// The 24 states fill the grid exactly; another one needs a larger grid.
static_assert(sizeof(kStates) / sizeof(kStates[0]) <= kColumns * kRows);

uint32_t corner(int x, int y) { return cornerWord(x, y); }
// Corners run clockwise from the top left, and three per-vertex values belong to the first three
// of them.
Words rect(int l, int t, int r, int b) { return {corner(l, t), corner(r, t), corner(r, b), corner(l, b)}; }

// The background: a colour gradient, a depth ramp across each cell, stencil 1 in the
// top half of each cell, alpha 0x80.
Words background() {
  Words w;
  // Every packet here is a header, a plane word, one instruction and its source values, followed
  // by the four corners of a single rectangle.
  auto append = [&](std::initializer_list<uint32_t> head, const Words& tail) {
    w.insert(w.end(), head);
    w.insert(w.end(), tail.begin(), tail.end());
  };
  // Colour: per-vertex rgb across the image.
  append({makeHeader(1, 1, 1, SRC_VERTEX, 0, CLASS_AREAS), kColour, makeInstruction(UOP_MOVE, QXU_pix0, 0, QXU_rgb0),
          0x402010, 0x204080, 0x60A0E0},
         rect(0, 0, kWidth, kHeight));
  // Alpha plane.
  append({makeHeader(1, 1, 1, SRC_PACKET, 0, CLASS_AREAS), kAlpha, makeInstruction(UOP_MOVE, QXU_pix0, 0, QXU_rgb0),
          0x80},
         rect(0, 0, kWidth, kHeight));
  for (int j = 0; j < kRows; ++j) {
    for (int i = 0; i < kColumns; ++i) {
      // The states draw at depth 0x800000, about the middle of this ramp, so depth LESS passes in
      // the right half of a cell and GREATER in the left. The shift by 4 in the header gives the
      // per-vertex source to depth instead of colour.
      const int l = i * kCellW, t = j * kCellH;
      // Depth 0 at the cell's left to 0xFFFFFF at its right.
      append({makeHeader(1, 1, 1, SRC_VERTEX << 4, 0, CLASS_AREAS), kDepth,
              makeInstruction(UOP_MOVE, QXU_pix0, 0, QXU_z0), 0, 0xFFFFFF, 0xFFFFFF},
             rect(l, t, l + kCellW, t + kCellH));
      // Half of 85 rounds down, so 42 rows get stencil 1 and the 43 below get 0.
      append({makeHeader(1, 1, 1, SRC_PACKET, 0, CLASS_AREAS), kStencil, makeInstruction(UOP_MOVE, QXU_pix0, 0, QXU_rgb0),
              1},
             rect(l, t, l + kCellW, t + kCellH / 2));
      append({makeHeader(1, 1, 1, SRC_PACKET, 0, CLASS_AREAS), kStencil, makeInstruction(UOP_MOVE, QXU_pix0, 0, QXU_rgb0),
              0},
             rect(l, t + kCellH / 2, l + kCellW, t + kCellH));
    }
  }
  return w;
}

// A fresh library and context with the board buffers bound.
NContext* freshContext() {
  _NResetLibrary();
  // The queue is replayed to the board after each build, so packets left from the previous state
  // must not remain in it.
  zebResetRecordingQueue();
  _NInitLibrary(allocate, release);
  NContext* c = N_CreateContext();
  if (!c) return nullptr;
  N_MakeCurrent(c);
  N_SetAttrWord(76, 1);
  gColour.init(kColour, 0, 32, kWidth, kHeight);
  gAlpha.init(kAlpha, 0, 32, kWidth, kHeight);
  gDepth.init(kDepth, 0, 32, kWidth, kHeight);
  gStencil.init(kStencil, 0, 32, kWidth, kHeight);
  gScratch.init(kScratch, 0, 32, kWidth, kHeight);
  gStipple.init(kStipple, 0, 32, kWidth, kHeight);
  // No board is passed, so only the callbacks for sizes, plane words and the scratch surface are
  // installed, not the image transfers. The stencil word they answer is kMarker.
  installBoardServices({kWidth, kHeight, kTemp2, kTemp3, kMarker, &gScratch.buffer});
  NDerivedState& d = c->d;
  d.slots[1].buffer = &gColour.buffer;
  d.slots[2].buffer = &gAlpha.buffer;
  d.slots[4].buffer = &gDepth.buffer;
  d.slots[5].buffer = &gStencil.buffer;
  d.scratchBuffer = &gStipple.buffer;
  d.drawTargetCount = 1;
  d.drawTargets[0] = &d.slots[1];
  d.drawCompanions[0] = nullptr;
  d.currentDrawTarget = 0;
  d.feature[0] = 0;
  d.drawableClipMode = 0;
  // One rectangle over the whole image, as left, top, right, bottom, so clipping removes nothing
  // from a cell.
  d.clipRectCount = 1;
  d.clipRects[0][0] = 0;
  d.clipRects[0][1] = 0;
  d.clipRects[0][2] = kWidth;
  d.clipRects[0][3] = kHeight;
  set(c, 132, {0xffffff});
  // Kept equal to attribute 132 set just above; only the colour write mask state then departs from
  // it.
  nLib.lastWriteMask = 0xffffff;
  return c;
}

// One rectangle item for the built program: per-vertex colour, alpha and depth.
Words item(const QxUcode& s, int l, int t, int r, int b) {
  Words w;
  const uint32_t colour[3] = {0xE03020, 0x30E040, 0x4050F0}, alphas[3] = {0x20, 0xA0, 0xFF};
  for (uint32_t reg = 0; reg < 4; ++reg) {
    const uint32_t code = pktSource(s.header, reg);
    // The item must hold exactly the words the built header asks for, in register order: three for
    // a per-vertex source, one for a per-item source, none otherwise. With colour and alpha per
    // vertex and nothing more, that is 3 + 3 values and 4 corners, 10 words. Alpha is repeated in
    // three bytes, 0xA0 becoming 0xA0A0A0.
    const unsigned n = code == SRC_VERTEX ? 3 : code == SRC_ITEM ? 1 : 0;
    for (unsigned v = 0; v < n; ++v)
      w.push_back(reg == 0 ? colour[v] : reg == 1 ? alphas[v] * 0x010101u : reg == 2 ? 0x800000u : 0u);
  }
  const Words c = rect(l, t, r, b);
  w.insert(w.end(), c.begin(), c.end());
  return w;
}

}  // namespace

// One board lasts through all states, so the background is drawn once and each state adds its own
// cell, while library and context start afresh every time. The result is 0 only if every program
// was built, the image was written and the board reported nothing.
int runBoardPrograms(const std::string& out) {
  board::Config cfg;
  board::Board hw(cfg);
  uint32_t* slots = hw.registers() + REG_SLOT_BASE / 4;
  // Each of the six regions takes 4 x 2 tiles, 48 slots in all, the two temporary surfaces follow,
  // and the rest are filled with 0x7FFF. kAlpha is not listed because its low 15 bits equal those
  // of kColour, so both use the same slots.
  unsigned slot = 0;
  // Every buffer over the image's tiles; the temporary surfaces wrap in one tile.
  for (uint32_t region : {kColour, kDepth, kStencil, kScratch, kStipple, kMarker})
    for (unsigned ty = 0; ty < kHeight / 128; ++ty)
      for (unsigned tx = 0; tx < kWidth / 128; ++tx) slots[slot++] = (region & 0x7FFF) | tx << 15 | ty << 21;
  slots[slot++] = kTemp2;
  slots[slot++] = kTemp3;
  for (; slot < 256; ++slot) slots[slot] = 0x7FFF;

  const Words bg = background();
  hw.runWords(bg.data(), bg.size());
  int failed = 0;
  int cell = 0;
  for (const State& st : kStates) {
    NContext* c = freshContext();
    if (!c) {
      std::fprintf(stderr, "qxrun: no context for %s\n", st.name);
      return 1;
    }
    // Has to come after the defaults of freshContext, which it overrides, and before the build,
    // which works from the context's state.
    st.apply(c);
    NUcodeBlock* block = &c->blocks[0];
    QxUcode* s = &block->ucode[0];
    const int built = qxg_ConstructQxUcode(block, s, 0xc003, 0, st.dataAttr);
    std::printf("%-48s", st.name);
    if (built != 1 || !s->valid) {
      std::printf(" not built\n");
      // A state that is not built takes no cell, so the ones after it move up one place.
      ++failed;
      N_DestroyContext(c);
      continue;
    }
    // The packets the build sent (write mask), the stencil reference plane as the
    // renderers load it, then the program's packet.
    const NRecordingQueue& q = zebRecordingQueue();
    hw.runWords(q.words, q.used);
    // The three words are function, reference and mask. Mask and masked reference are cut to four
    // bits: reference 2 with mask 0xff sends 0xf and 2.
    const uint32_t* sv = attrPtr(c, 119);
    // The last four words are the corners of one 128 x 128 tile in eighths of a pixel, y in the
    // high half. The packet goes out for every state, even those without a stencil test.
    const Words reference = {0x1482803, (kTemp2 | 0x8000) << 16 | kTemp2, 0xc0404, 0xd0504, sv[2] & 0xf,
                             sv[1] & sv[2] & 0xf, 0, 128 << 3, (128 | 128 << 16) << 3, 128 << 19};
    hw.runWords(reference.data(), reference.size());
    // The per-packet values stand directly behind the prologue in the same array, so one copy
    // takes both.
    const uint32_t total = s->prologueLength + kDataAttrRows[s->dataAttr].perPacket;
    Words packet(s->prologue, s->prologue + total);
    for (uint32_t k = 0; k < total; ++k) std::printf(" %08x", packet[k]);
    std::printf("\n");
    // Sets the item count to one by OR, which relies on the count still being zero; the words
    // printed above show the packet before this.
    packet[0] |= 1u << PKT_ITEMS_SHIFT;
    const int i = cell % kColumns, j = cell / kColumns;
    // The rectangle is inset by 6 pixels on each side, leaving a frame of background to compare
    // with. Cell 9 is column 1, row 1, and spans 70 to 122 across and 91 to 164 down.
    const int l = i * kCellW + 6, t = j * kCellH + 6;
    const Words it = item(*s, l, t, l + kCellW - 12, t + kCellH - 12);
    packet.insert(packet.end(), it.begin(), it.end());
    hw.runWords(packet.data(), packet.size());
    ++cell;
    N_DestroyContext(c);
  }
  _NResetLibrary();

  std::vector<uint32_t> pixels(size_t(kWidth) * kHeight);
  // Only the colour plane is read back, so what a state wrote to depth or stencil does not appear
  // in the image.
  hw.readRegion(kColour, 0, 0, kWidth, kHeight, pixels.data());
  const std::filesystem::path path(out);
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  if (!writePng(out, kWidth, kHeight, pixels)) {
    std::fprintf(stderr, "qxrun: cannot write %s\n", out.c_str());
    return 1;
  }
  // Board messages come after the image is saved, so a run that ends in failure here still leaves
  // a picture to look at.
  for (const std::string& e : hw.errors()) std::fprintf(stderr, "qxrun: board: %s\n", e.c_str());
  for (const std::string& e : hw.unparsed()) std::fprintf(stderr, "qxrun: board: %s\n", e.c_str());
  std::printf("qxrun: %d programs drawn, %d not built; image saved to %s\n", cell, failed, out.c_str());
  return hw.errors().empty() && hw.unparsed().empty() && failed == 0 ? 0 : 1;
}
