/*
 * Sets up a context the program builders can run on and reads back what they produce. SetUp gives
 * each board buffer a distinct plane word, hangs the buffers on the context's slots and replaces
 * the device services with stubs that return fixed answers. The small setters then change state
 * before a build. The readers decode the first program of block 0, so they show the result of the
 * latest build into that slot.
 */
#include "qxl_fixture.h"

namespace {

// The services are plain function pointers and can't reach the fixture, so SetUp points this at
// the running test's scratch buffer.
BoardBuffer* scratchOf = nullptr;

GLBuffer* bufferSurface(GLBuffer*) { return &scratchOf->buffer; }
uint32_t temp2(void*) { return kTemp2Plane; }
uint32_t temp3(void*) { return kTemp3Plane; }
uint32_t stencilWord(void*) { return kMarkerPlane; }

}  // namespace

void QxlTest::SetUp() {
  ZebTest::SetUp();
  scratchOf = &scratch;
  color.init(kColorPlane, 16, 8);
  extra[0].init(kExtraPlane1, 16, 8);
  extra[1].init(kExtraPlane2, 16, 8);
  extra[2].init(kExtraPlane3, 16, 8);
  alphaBuf.init(kAlphaPlane, 16, 8);
  depth.init(kDepthPlane);
  stencilBuf.init(kStencilPlane);
  scratch.init(kScratchPlane);
  stipple.init(kStipplePlane);
  nHostServices.getBufferSurface = bufferSurface;
  nHostServices.getTempSurface2Word = temp2;
  nHostServices.getTempSurface3Word = temp3;
  nHostServices.getStencilWord = stencilWord;
  NDerivedState& d = ctx->d;
  d.slots[1].buffer = &color.buffer;
  d.slots[2].buffer = &alphaBuf.buffer;
  d.slots[4].buffer = &depth.buffer;
  d.slots[5].buffer = &stencilBuf.buffer;
  d.slots[8].buffer = &extra[0].buffer;
  d.slots[9].buffer = &extra[1].buffer;
  d.slots[10].buffer = &extra[2].buffer;
  d.scratchBuffer = &stipple.buffer;
  d.drawTargetCount = 1;
  d.drawTargets[0] = &d.slots[1];
  d.drawCompanions[0] = nullptr;
  d.currentDrawTarget = 0;
  d.feature[0] = 0;
  d.drawableClipMode = 0;
  clipRects({{0, 0, 300, 200}});
  attr(132, {0xffffff});
  // Equal to attribute 132 above, so a test starts with no change of write mask pending.
  nLib.lastWriteMask = 0xffffff;
  zebResetRecordingQueue();
}

void QxlTest::attr(uint32_t id, std::initializer_list<uint32_t> words) {
  uint32_t* p = attrPtr(ctx, id);
  for (uint32_t w : words) *p++ = w;
}

void QxlTest::attrF(uint32_t id, uint32_t word, float value) { attrPtr(ctx, id)[word] = W(value); }

void QxlTest::drawBuffers(uint32_t n) {
  NDerivedState& d = ctx->d;
  d.drawTargetCount = n;
  // Buffers 1 to 3 land on slots 8 to 10, where SetUp hung the extra surfaces; n may be 4 at most.
  for (uint32_t i = 1; i < n; ++i) d.drawTargets[i] = &d.slots[7 + i];
}

void QxlTest::clipRects(std::vector<std::array<int16_t, 4>> rects) {
  NDerivedState& d = ctx->d;
  d.clipRectCount = uint32_t(rects.size());
  for (size_t i = 0; i < rects.size(); ++i)
    for (int k = 0; k < 4; ++k) d.clipRects[i][k] = rects[i][k];
}

std::vector<uint32_t> QxlTest::ins() const {
  const QxUcode& s = ctx->blocks[0].ucode[0];
  return std::vector<uint32_t>(s.ins, s.ins + std::min<uint32_t>(s.iCnt, 48));
}

std::vector<uint32_t> QxlTest::surfaces() const {
  const QxUcode& s = ctx->blocks[0].ucode[0];
  std::vector<uint32_t> out;
  // A valid program counts surface words of two ids, one not yet valid counts ids. Three ids then
  // take two words, and the empty fourth half is dropped.
  uint32_t n = s.valid ? 2 * s.surfaceCount : s.surfaceCount;
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t id = (s.surfaces[i / 2] >> (16 * (i & 1))) & 0xffff;
    if (s.valid && id == 0 && i + 1 == n) break;  // padding of an odd count
    out.push_back(id);
  }
  return out;
}

std::vector<uint32_t> QxlTest::packetWords() const {
  const QxUcode& s = ctx->blocks[0].ucode[0];
  uint32_t lead = 1 + pktSurfaceWords(s.header) + s.iCnt + s.clipCount + s.writeMaskFlag;
  // The length leaves out the per-packet words, which the prologue holds as zeros.
  uint32_t total = s.prologueLength + kDataAttrRows[s.dataAttr].perPacket;
  return std::vector<uint32_t>(s.prologue + lead, s.prologue + total);
}

uint32_t QxlTest::writeMaskPackets() const {
  const NRecordingQueue& q = zebRecordingQueue();
  uint32_t n = 0;
  // Tries every word as a packet start; the bound demands five words from there on.
  for (uint32_t i = 0; i + 4 < q.used; ++i)
    if (q.words[i] == 0x1440100 && q.words[i + 2] == 0x2040004) ++n;
  return n;
}
