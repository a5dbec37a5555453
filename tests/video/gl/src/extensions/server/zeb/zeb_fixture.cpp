/*
 * Gives each test a started library with one current context, and puts a recorder in place of the
 * render function. SetUp empties the static message text and run list, installs the message hook
 * and the selector, and only then creates the context and binds it to a 640 x 480 buffer. The
 * selector answers with a stage that copies a run's pipeline data into the list and passes the run
 * on. TearDown removes the selector before the context goes, and the records stay until the next
 * SetUp.
 */
#include "zeb_fixture.h"

#include <cstdio>

#include "3d/shared/runwalk.h"

std::string ZebSeams::messages;
std::vector<RecordedRun> ZebSeams::runs;

int ZebSeams::captureMessage(const char* format, va_list args) {
  char buf[512];
  // A message longer than 511 characters is recorded cut off there.
  vsnprintf(buf, sizeof buf, format, args);
  messages += buf;
  return 0;
}

void ZebSeams::recordStage(NContext* c, NPipeStage* node) {
  CommonPipeData& cpd = *node->pCommonPipeData;
  RecordedRun r{};
  r.opcode = cpd.opcode;
  r.vertices = cpd.runVertexCount;
  r.primitives = cpd.primitiveCount;
  const uint8_t* p = cpd.position;
  const PipeColorRecord& col = *node->color;
  const uint8_t* cp = col.colorInUse ? *col.colorInUse : nullptr;
  for (uint32_t v = 0; v < cpd.runVertexCount; ++v) {
    float xyzw[4];
    std::memcpy(xyzw, p + v * cpd.positionStride, 16);
    r.positions.insert(r.positions.end(), xyzw, xyzw + 4);
    if (cp) {
      float rgba[4] = {0, 0, 0, 1};
      // In colour index mode one float is copied and 0, 0, 1 stay behind it; otherwise three are
      // copied and alpha stays 1 unless mask bit 6 brings in all four.
      std::memcpy(rgba, cp + v * col.strideInUse, colorIndexMode(c) ? 4 : 12);
      if (!colorIndexMode(c) && (cpd.mask & (1u << 6))) std::memcpy(rgba, cp + v * col.strideInUse, 16);
      r.colors.insert(r.colors.end(), rgba, rgba + 4);
    }
  }
  // Positions and colours above cover the whole run, but these arrays are read for at most
  // kChunkEntries vertices, so a longer run leaves the vectors below shorter.
  uint32_t n = std::min<uint32_t>(cpd.runVertexCount, kChunkEntries);
  for (uint32_t v = 0; v < n; ++v) {
    const NWindowVertex& w = cpd.windowVertices[v];
    r.window.insert(r.window.end(), {w.x, w.y, w.z});
    r.clip.insert(r.clip.end(), cpd.clipCoords[v], cpd.clipCoords[v] + 4);
    r.tex.insert(r.tex.end(), cpd.texCoords[v], cpd.texCoords[v] + 4);
    r.flags.push_back(cpd.edgeFlags[v]);
    r.codes.push_back(cpd.clipCodes[v]);
  }
  for (const uint32_t* e = cpd.primitiveList; primEntryCount(*e) > 0; ++e) r.runList.push_back(*e);
  uint32_t entries = 0;
  // Each step overwrites the count, so the last one decides: colorIndex 4 with n 3 gives 7
  // entries.
  forEachRun(cpd, [&](const NRunStep& s) { entries = s.colorIndex + s.n; });
  if (!cpd.directColor)
    for (uint32_t i = 0; i < entries; ++i)
      r.vertexColors.insert(r.vertexColors.end(), cpd.vertexColors[i], cpd.vertexColors[i] + 4);
  r.clipOr = clipCodesOr;
  r.feature = node->feature;
  r.back = node == node->backNode;
  runs.push_back(std::move(r));
  node->next[kStageRender](c, node);
}

NStageProc ZebSeams::boardSelector(NContext*, NPipeStage* node, uint32_t) {
  node->pCommonPipeData->primPipe->renderStatus = 2;
  return recordStage;
}

NStageProc ZebSeams::softwareSelector(NContext*, NPipeStage* node, uint32_t) {
  node->pCommonPipeData->primPipe->renderStatus = -7;
  return nullptr;
}

static void* testAlloc(uint32_t bytes) { return std::malloc(bytes); }
static void testFree(void* p) { std::free(p); }

void ZebTest::SetUp() {
  _NResetLibrary();
  zebResetRecordingQueue();
  ZebSeams::messages.clear();
  ZebSeams::runs.clear();
  // Lists of nodes of earlier tests' contexts, whose addresses a new context may take.
  zebForgetStageLists();
  nHostServices.debugMessage = ZebSeams::captureMessage;
  _NInitLibrary(testAlloc, testFree);
  // The board path with the recording render function at stage 23.
  zebInstallSelector(ZebSeams::boardSelector);
  ctx = N_CreateContext();
  ASSERT_NE(ctx, nullptr);
  N_MakeCurrent(ctx);
  N_SetAttrWord(76, 1);
  N_SetAttrWord(58, 1);  // GL's current edge flag starts true (the request layer's default)
  drawBuffer = GLBuffer{};
  drawBuffer.kindCode = 0x1;
  drawBuffer.storageKind = 1;
  drawBuffer.bitsPerElement = 32;
  drawBuffer.width = kFixtureWidth;
  drawBuffer.height = kFixtureHeight;
  GLBuffer* list[] = {&drawBuffer};
  N_SetBuffers(1, list);
  // Each corner is one word, y in the high half and x in the low: 480 and 640 pack to 0x01E00280.
  const uint32_t rect[2] = {0, (uint32_t(kFixtureHeight) << 16) | uint32_t(kFixtureWidth)};
  N_SetClipRects(1, rect);
  // Bookkeeping tests number their vertices along x: a modelview of scale 1/4096 keeps
  // such geometry inside the view volume.
  const float scale[16] = {1.0f / 4096, 0, 0, 0, 0, 1.0f / 4096, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  loadMatrix(0, scale);
}

void ZebTest::loadMatrix(uint32_t stack, const float* m) {
  // Matrix attributes lie six apart from 3, so stack 3 loads attribute 21.
  _NSetSBStackAttr(ctx, stack * 6 + 3, NDIRTY_MATRIX, m);
}

void ZebTest::unbindDrawBuffer() {
  ctx->d.slots[0].buffer = nullptr;
  // The slot is written directly, so the change has to be flagged here as well.
  ctx->d.dirty |= NDIRTY_BUFFER_SLOTS;
}

void ZebTest::TearDown() {
  zebInstallSelector(nullptr);
  // The context is null when SetUp stopped at its assertion, since TearDown runs even then.
  if (ctx) N_DestroyContext(ctx);
  _NResetLibrary();
}
