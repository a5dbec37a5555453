// Stage-list builders and stage pickers: which ids a chain lists and which procedure
// each picked id holds, decided once per pipe build.
#include <atomic>

#include "ninternal.h"
#include "nmath.h"
#include "stagetable.h"
#include "system/qxl/qxl.h"

namespace {

// Null means no replacement. The override is read at build time, so a new selector affects pipes
// built afterwards, not those already built.
NRenderSelector selectorOverride = nullptr;
// Plain totals with relaxed ordering, since no other data is published through them. A software
// build is counted in both.
std::atomic<uint32_t> primitivePipeBuilds{0}, softwarePipeBuilds{0};

// Bits are kind numbers: 0x1c is kinds 2 to 4, the positions; 0xe1 is kinds 5 to 7, the colours,
// plus bit 0.
constexpr uint32_t kPositionKinds = 0x1c;
constexpr uint32_t kColorKinds = 0xe1;

// True when bits 1 and 2 are both clear: status 0 or 1 takes the software chain, status 2 or 4
// does not.
bool software(const CommonPipeData& cpd) { return (cpd.primPipe->renderStatus & 6) == 0; }
bool fogOn(NContext* c) { return attrWord(c, 110) == 1; }
bool textureOn(NContext* c) { return attrWord(c, 152) == 1; }
uint32_t renderMode(NContext* c) { return attrWord(c, 34); }

// Null when there are no targets or the current slot is empty, so callers must test it. The mask
// with 3 keeps the index within four slots.
GLBuffer* drawBuffer(NContext* c) {
  if (!c->d.drawTargetCount) return nullptr;
  NBufferSlot* s = c->d.drawTargets[c->d.currentDrawTarget & 3];
  return s ? s->buffer : nullptr;
}
// Falls back to 32 without a buffer, so the pickers below choose the wide variants instead of
// reading a null pointer.
uint32_t drawBits(NContext* c) {
  GLBuffer* b = drawBuffer(c);
  return b ? b->bitsPerElement : 32;
}

// The override beats the pipe's own selector except for opcode 62. Both callers store only a
// non-null result, so null leaves the render slot of the stage table as it was.
NStageProc renderSelection(NContext* c, NPipeStage* node, uint32_t mask) {
  CommonPipeData& cpd = *node->pCommonPipeData;
  NPrimPipe* pp = cpd.primPipe;
  NRenderSelector sel = pp->selectRender;
  if (selectorOverride && cpd.opcode != 62) sel = selectorOverride;
  return sel ? sel(c, node, mask) : nullptr;
}

// Id 22 is listed when several clip rectangles need the per-rectangle stage.
bool eachClipRect(NContext* c) { return c->d.clipRectCount > 1 && c->d.drawableClipMode == 1; }

// Test seam: the last list each node was built with.
struct BuiltList {
  // The key of the entry; null marks it as free.
  const NPipeStage* node;
  NStageList list;
};
BuiltList builtLists[2 * kPipes * 4];

// Resolves the list for the node, then records a copy. A node seen before has its entry replaced,
// a new one takes the first free entry, and with none free entry 0 is reused, dropping the record
// it held.
void resolve(NContext* c, NPipeStage* node, NStageList* list) {
  _NResolveStageList(c, node, 0, list->count, list->id);
  BuiltList* free = nullptr;
  for (BuiltList& b : builtLists) {
    if (b.node == node) {
      b.list = *list;
      return;
    }
    if (!b.node && !free) free = &b;
  }
  if (!free) free = &builtLists[0];
  *free = {node, *list};
}

// One attribute's fetch stage: kind is the bit number in the vertex mask, and packet and array are
// the two procedures that can sit under the same id.
struct FetchRow {
  uint8_t id;
  uint8_t kind;
  NStageProc packet;
  NStageProc array;
  uint16_t attribute;  // the current attribute written
};

}  // namespace

// Fetch stages of the current-attribute refresh, by kind (definitions in arrays.cpp).
void _NvpFetchColor3(NContext*, NPipeStage*);
void _NvpFetchColor4(NContext*, NPipeStage*);
void _NvpFetchIndex(NContext*, NPipeStage*);
void _NvpFetchTexCoord(NContext*, NPipeStage*);
void _NvpFetchEdgeFlag(NContext*, NPipeStage*);
void _NvpFetchArrayColor3(NContext*, NPipeStage*);
void _NvpFetchArrayColor4(NContext*, NPipeStage*);
void _NvpFetchArrayIndex(NContext*, NPipeStage*);
void _NvpFetchArrayNormal(NContext*, NPipeStage*);
void _NvpFetchArrayTexCoord(NContext*, NPipeStage*);
void _NvpFetchArrayEdgeFlag(NContext*, NPipeStage*);

namespace {
// Id 60 fetches the last vertex's edge flag (kind 27) on both paths.
const FetchRow kFetchRows[] = {
    {38, 5, _NvpFetchColor3, _NvpFetchArrayColor3, 53},
    {39, 6, _NvpFetchColor4, _NvpFetchArrayColor4, 53},
    {40, 7, _NvpFetchIndex, _NvpFetchArrayIndex, 54},
    {41, 8, _NvpFetchNormal, _NvpFetchArrayNormal, 56},
    {43, 10, _NvpFetchTexCoord, _NvpFetchArrayTexCoord, 57},
    {60, 27, _NvpFetchEdgeFlag, _NvpFetchArrayEdgeFlag, 58},
};
}  // namespace

// The row type is local to this file, so the table goes out untyped and rowBytes lets the caller
// step from row to row.
const void* zebFetchRows(int* count, int* rowBytes) {
  *count = sizeof(kFetchRows) / sizeof(kFetchRows[0]);
  *rowBytes = sizeof(FetchRow);
  return kFetchRows;
}

void zebInstallSelector(NRenderSelector selector) { selectorOverride = selector; }

// Returns the number of ids copied, the end marker included, or 0 with out untouched when the node
// has no record. The caller provides room for the whole list.
int zebBuiltStageList(const NPipeStage* node, uint8_t* out) {
  for (const BuiltList& b : builtLists)
    if (b.node == node) {
      std::memcpy(out, b.list.id, size_t(b.list.count));
      return b.list.count;
    }
  return 0;
}

// Clearing the node keys also frees the entries for other nodes.
void zebForgetStageLists() {
  for (BuiltList& b : builtLists) b = BuiltList{};
}

// Feature-word adjustments of a node's copy.
void _NAdjustPrimFeatures(NPipeStage*, uint32_t mask, uint32_t* feature, uint32_t opcode) {
  uint32_t f = *feature;
  if (opcode == 63) f &= ~0x4000000u;
  // This must come before the next test. With opcode 64 and both 0x10000 and 0x4000000 set,
  // 0x10000 goes here, so 0x4000000 survives; with opcode 67 both stay until the next line drops
  // 0x4000000.
  if (opcode <= 65) f &= ~0x10000u;
  if (f & 0x10000) f &= ~0x4000000u;
  // 0x20 is derived, never inherited: it needs 0x10 and a three- or four-coordinate position. For
  // example 0x30 with mask 0x4 becomes 0x10, and 0x10 with mask 0x8 becomes 0x30.
  f = (f & ~0x20u) | (((f & 0x10) && (mask & 0x18)) ? 0x20u : 0u);
  // Derived the same way from 0x80 and kind 6, the four-component colour. _NValPolyStages later
  // reads 0x100 to choose interpolated over flat alpha.
  f = (f & ~0x100u) | (((f & 0x80) && (mask & 0x40)) ? 0x100u : 0u);
  *feature = f;
}

void _NAdjustFaceFeatures(NContext*, NPipeStage* node, uint32_t mask, uint32_t* feature,
                          uint32_t shadeModel, uint32_t opcode) {
  // Runs first because the tests below need 0x10000 in its final state.
  _NAdjustPrimFeatures(node, mask, feature, opcode);
  uint32_t f = *feature;
  if (f & 0x10000) f &= ~0x300000u;
  // A long opcode 66 primitive is treated as if it carried edge flags; when such a primitive runs
  // in chunks, _NvpRenderInChunks writes flags at the seams itself.
  bool manyPolygon = opcode == 66 && node->pCommonPipeData->packetVertexCount >= 511;
  // Only the exact value 0x100000 in this two-bit field moves to 0x200000, so 0x100001 with kind
  // 27 becomes 0x200001. The other field values stay.
  if ((f & 0x300000) == 0x100000 && ((mask & (1u << 27)) || manyPolygon))
    f = (f & ~0x100000u) | 0x200000u;
  // 0x122 is 0x100, 0x20 and 0x2 together. The else keeps shade model 2 from setting 0x2 again on
  // a face that has 0x10000.
  if (f & 0x10000)
    f &= ~0x122u;
  else if ((f & 0x1) && shadeModel == 2)
    f |= 0x2;
  *feature = f;
}

// Decides bit 0x2, which later steers the line rasteriser away from the flat variants. Opcodes 64
// and 65 gain it only when attribute 94 is above 1 and colour can differ between vertices;
// otherwise they keep the bit they came with.
void _NAdjustPointLineShading(NContext* c, NPipeStage* node, uint32_t opcode, uint32_t mask) {
  if (opcode != 64 && opcode != 65) {
    node->feature &= ~0x2u;
  } else if (attrWord(c, 94) > 1 && ((mask & kColorKinds) || attrWord(c, 79) == 1)) {
    node->feature |= 0x2;
  }
}

// Opcodes 62 and 63 are flat regardless of attribute 94. Opcodes outside 62 to 65 leave the field
// untouched.
void _NSetPointLineFlat(NContext* c, NPipeStage* node, uint32_t opcode) {
  if (opcode == 62 || opcode == 63)
    node->flatShading = 1;
  else if (opcode == 64 || opcode == 65)
    node->flatShading = attrWord(c, 94) > 1 ? 0 : 1;
}

void _NSetFaceFlat(NContext*, NPipeStage* node, uint32_t shadeModel) {
  node->flatShading = shadeModel == 1 ? 1 : 0;
}

// Pickers.
void _NValSpanStages(NContext* c, NPrimPipe* pp) {
  NStageProc* t = stageTable();
  // Without a pipe these slots keep what they hold. With one, only the hooks that are set replace
  // a slot, so a null hook leaves the present procedure in place.
  if (pp) {
    if (c->d.stage7Proc) t[7] = c->d.stage7Proc;
    if (c->d.stage8Proc) t[8] = c->d.stage8Proc;
    if (pp->faceCull) t[10] = pp->faceCull;
    if (pp->stipple) t[84] = pp->stipple;
    if (pp->stippleReset) t[25] = pp->stippleReset;
  }
  t[92] = drawBits(c) > 8 ? _NSpanPackColor32 : _NSpanPackColor8;
  t[17] = colorIndexMode(c) ? _NvpFogIndex : _NvpFogRGBA;
  uint32_t alpha = attrWord(c, 122);
  // The bound is checked before the index is used: values 0 to 7 pick a procedure, anything larger
  // aborts the build.
  if (alpha < 8)
    t[85] = alphaTestProcs[alpha];
  else
    _NAbort(c, pp);
  uint32_t op = c->d.logicOp;
  // Same check for the 19 logic operations, 0 to 18.
  if (op < 19)
    t[93] = logicOpProcs[op];
  else
    _NAbort(c, pp);
}

// Shared by the three slot pickers below, so the range check on the depth function exists once.
static void depthTestSlot(NContext* c, NPipeStage* node) {
  uint32_t f = c->d.depthFunction;
  if (f < 8)
    stageTable()[88] = depthTestProcs[f];
  else
    _NAbort(c, node);
}

// Fills the writer slots for stages that produce lists of separate pixels. Unused slots get
// _NNullProc, so calling any of the eight is defined.
void _NSetListWriters(NContext* c, NPipeStage* node) {
  for (int i : {0, 2, 3, 4, 5, 6}) node->spanWriterProcs[i] = _NNullProc;
  node->spanWriterProcs[7] = _NPutPixelList;
  uint32_t bits = drawBits(c);
  // Only 4 and 8 bits have writers of their own; other depths, and the 32 assumed without a
  // buffer, take the general one.
  node->spanWriterProcs[1] =
      bits == 4 ? _NPutFragmentList4 : bits == 8 ? _NPutFragmentList8 : _NPutFragmentListAny;
}

// Counterpart for stages that produce horizontal runs. Here only 8 bits has its own fragment
// writer, so 4 bits uses the general one.
void _NSetSpanWriters(NContext* c, NPipeStage* node) {
  for (int i : {0, 2, 3, 4, 5, 6}) node->spanWriterProcs[i] = _NNullProc;
  node->spanWriterProcs[7] = _NPutPixelSpan;
  node->spanWriterProcs[1] = drawBits(c) == 8 ? _NPutFragmentSpan8 : _NPutFragmentSpanAny;
}

void _NValPointLineStages(NContext* c, NPipeStage* node, uint32_t opcode, NStageProc color) {
  NStageProc* t = stageTable();
  if (color) t[13] = color;
  // A missing hook keeps the procedure already in the slot; the same goes for slot 28.
  t[27] = c->d.colorHooks.scaleVertexColors ? c->d.colorHooks.scaleVertexColors : t[27];
  t[28] = c->d.colorHooks.packVertexColors ? c->d.colorHooks.packVertexColors : t[28];
  bool index = c->d.colorIndexWord != 0;
  // Clip stage, dither stage and writers must agree on runs or point lists, so one test picks all
  // three. Opcode 63 with attribute 90 at 1.5 works in runs; at exactly 1.0 it works in point
  // lists, as do lines.
  if (opcode == 63 && attrFloat(c, 90) > 1.0f) {
    t[83] = _NSpanClipRun;
    t[91] = index ? _NSpanDitherIndexRun : _NSpanDitherRun;
    _NSetSpanWriters(c, node);
  } else {
    t[83] = _NSpanClipPoints;
    t[91] = index ? _NSpanDitherIndexPoints : _NSpanDitherPoints;
    _NSetListWriters(c, node);
  }
  depthTestSlot(c, node);
}

void _NValPolyStages(NContext* c, NPipeStage* node, uint32_t opcode, NStageProc color) {
  NStageProc* t = stageTable();
  uint32_t f = node->feature;
  if (color) t[13] = color;
  t[27] = c->d.colorHooks.scaleVertexColors ? c->d.colorHooks.scaleVertexColors : t[27];
  t[28] = c->d.colorHooks.packVertexColors ? c->d.colorHooks.packVertexColors : t[28];
  // Either bit of the field means the face is drawn as outlines. That changes the clip stage,
  // stage 61 and the writers together, because outline pixels arrive as point lists and filled
  // rows as runs.
  bool lineMode = (f & 0x300000) != 0;
  t[83] = lineMode ? _NSpanClipPoints : _NSpanClipRun;
  t[63] = _NRasterTriangle;
  auto bit = [f](uint32_t b) { return (f & b) ? 1u : 0u; };
  if (!(f & 0x10000)) {
    // Packs the interpolated quantities into one number. RGBA values stay at or below 30, so the
    // index values from 32 up cannot collide: 0x400, 0x10 and 0x2 give 16 + 4 + 2 = 22, while
    // index mode with 0x10 gives 36. A face with 0x10000 keeps its earlier value.
    node->spanInterp = colorIndexMode(c)
                           ? 32 + 4 * bit(0x10) + 2 * bit(0x2)
                           : 16 * bit(0x400) + 8 * bit(0x80) + 4 * bit(0x10) + 2 * bit(0x2);
  }
  if (lineMode) {
    // Reads flatShading, so the node's flat state has to be set before this picker runs.
    t[61] = node->flatShading ? _NRenderUnfilledPrimListFlat : _NRenderUnfilledPrimList;
  } else {
    // Opcodes without a lister of their own, such as 66 and 69, are walked as fans around their
    // first vertex.
    switch (opcode) {
      case 70: case 71: t[61] = _NRenderStripList; break;
      case 67: t[61] = _NRenderTriList; break;
      case 68: t[61] = _NRenderQuadList; break;
      default: t[61] = _NRenderFanList; break;
    }
  }
  t[77] = (f & 0x100) ? _NSpanInterpAlpha : _NSpanFlatAlpha;
  t[91] = _NSpanDitherRun;
  if (lineMode)
    _NSetListWriters(c, node);
  else
    _NSetSpanWriters(c, node);
  depthTestSlot(c, node);
}

// Pixel operations use the run forms throughout, so the span writers go with the run clip stage.
void _NValPixelStages(NContext* c, NPipeStage* node) {
  NStageProc* t = stageTable();
  t[83] = _NSpanClipRun;
  t[91] = _NSpanDitherRun;
  _NSetSpanWriters(c, node);
  depthTestSlot(c, node);
}

// Returns the procedure for slot 23. It accepts opcodes 63 to 65 only, so a polygon drawn as
// outlines must pass one of these instead of its own opcode.
NStageProc _NPickPointLineRaster(NContext* c, NPipeStage* node, uint32_t opcode) {
  uint32_t f = node->feature;
  bool alpha = (f & 0x88) != 0;
  bool ci = colorIndexMode(c);
  switch (opcode) {
    case 63:
      if (f & 0x8000000) return ci ? _NRasterPointSmoothIndex : _NRasterPointSmooth;
      return _NRasterPoint;
    case 64:
    case 65: {
      NStageProc r;
      uint32_t mask = node->pCommonPipeData->mask;
      // The order gives priority: 0x400 first, then smoothing, then the two cheap variants, which
      // need constant colour without alpha. With no features and mask 0x28, the test against 0xe0
      // leaves 0x20, so the line is interpolated.
      if (f & 0x400)
        r = _NRasterLineInterp;
      else if (f & 0x10000000)
        r = ci ? _NRasterLineSmoothIndex : alpha ? _NRasterLineSmoothAlpha : _NRasterLineSmooth;
      else if (!alpha && !(f & 0x2) && !(mask & 0xe0))
        r = (f & 0x10) ? _NRasterLineDepth : _NRasterLineFlat;
      else
        r = _NRasterLineInterp;
      // The rasteriser chosen for a single line goes to the context, and the splitter takes the
      // stage slot in its place.
      if (opcode == 65) {
        c->d.lineRasteriser = r;
        return _NSplitLineList;
      }
      return r;
    }
  }
  _NAbort(c, node);
  return nullptr;
}

// Transform stages of either set; the second set when user planes apply or some
// coordinate is generated from eye coordinates.
int _NValVertexStages(NContext* c, NPipeStage* node, uint32_t opcode, uint32_t mask,
                      NStageList* list, int soft, int* needStage8) {
  NStageProc* t = stageTable();
  // Lets the function return how many stages it added. Stage 8 is reported through needStage8
  // instead of being listed here, because the polygon chain puts stage 10 before it.
  int before = list->count;
  *needStage8 = 0;
  // Feedback counts like texturing, so the texture coordinate stages are listed for it even with
  // texturing off.
  bool texOrFeedback = textureOn(c) || renderMode(c) == 2;
  bool userPlanes = c->d.anyClipPlane && c->d.inverseValid;
  bool second = _NSecondTransformSet(c);
  // Evaluated after _NSecondTransformSet, so the choice of stage 31 follows the context as that
  // call leaves it.
  userPlanes = c->d.anyClipPlane && c->d.inverseValid;
  auto texStages = [&]() {
    t[33] = c->d.noTexGen ? _NvpTexCoordCopy : _NvpTexGen;
  };
  if (second) {
    // Kind 2 picks the two-coordinate form and kind 4 the four-coordinate one; the rest fall to
    // three coordinates.
    t[30] = (mask & 0x4) ? _NvpXformEyeClip2 : (mask & 0x10) ? _NvpXformEyeClip4 : _NvpXformEyeClip3;
    _NAppendStage(list, 30);
    if (texOrFeedback) {
      // Replaces whatever slot 8 held. The flag makes the caller list the stage even when no
      // stage8Proc hook is set.
      t[8] = _NvpXformNormals;
      *needStage8 = 1;
      _NValTexMatrixIdentity(c);
      texStages();
      _NAppendStage(list, 33);
    }
    if (userPlanes) _NAppendStage(list, 31);
    _NAppendStage(list, 32);
    // The texture matrix reads this primitive's clip W, so it follows stage 32.
    if (texOrFeedback) _NAppendStage(list, 9);
    if (c->d.stage8Proc) *needStage8 = 1;
  } else {
    if (mask & 0x4) {
      t[6] = _NvpXformWindowClip2;
      t[7] = _NvpXformEye2;
    } else if (mask & 0x10) {
      t[6] = _NvpXformWindowClip4;
      t[7] = _NvpXformEye4;
    } else {
      t[7] = _NvpXformEye3;
      // The fast transform is for three-coordinate vertices with nothing else to compute: no fog,
      // texture, selection, feedback or software raster. Opcode 62 is excluded too, because its
      // caller passes soft as true. _NvpClipGate is picked along with it for slot 14.
      bool fast = node->fastTransformInhibit == 0 && !soft && !fogOn(c) && renderMode(c) != 1 &&
                  renderMode(c) != 2 && !textureOn(c);
      if (fast) {
        t[6] = c->d.compositeAffine ? _NvpXformWindowFast : _NvpXformWindowFastProj;
        t[14] = _NvpClipGate;
      } else {
        t[6] = c->d.compositeAffine ? _NvpXformWindowClipAffine : _NvpXformWindowClip;
      }
    }
    _NAppendStage(list, 6);
    // Opcodes 66 to 71 always consider the eye and texture stages; the others do so only when
    // attribute 76 is set.
    if (attrWord(c, 76) || (opcode >= 66 && opcode <= 71)) {
      if (c->d.stage7Proc || opcode == 62) _NAppendStage(list, 7);
      if (c->d.stage8Proc) *needStage8 = 1;
      if (texOrFeedback) {
        texStages();
        _NAppendStage(list, 33);
        _NAppendStage(list, 9);
      }
    }
  }
  // Id 9 may already be in the list. That is fine, since the list holds ids and this fills the
  // slot behind one.
  t[9] = c->d.compositeAffine ? _NvpTexMatrixAffine : _NvpTexMatrix;
  return list->count - before;
}

void _NValFetchStages(NContext* c, NPipeStage* node, uint32_t mask, NStageList* list) {
  CommonPipeData& cpd = *node->pCommonPipeData;
  NStageProc* t = stageTable();
  int first = list->count;
  // Remembers the stage just before the fetch stages, or 0xff when the list is empty.
  node->fetchLink = first > 0 ? list->id[first - 1] : 0xff;
  // A change word alone carries no edge flag (its low byte is then empty): only a
  // record that holds kind 27 sets the current edge flag.
  uint32_t used = mask;
  // Fetching needs a position and at least one kind beyond the positions and bits 0 and 1. Mask
  // 0x8 alone lists nothing; mask 0x28 leaves 0x20 after removing 0x1f, so the stages are added.
  if ((used & kPositionKinds) && (used & ~(kPositionKinds | 0x3u))) {
    bool packet = c->d.arrayPrimitive != 1;
    // Fills the slot of every row, listed or not, so packet and array procedures never mix within
    // one build.
    for (const FetchRow& r : kFetchRows) t[r.id] = packet ? r.packet : r.array;
    if (packet) {
      cpd.fetchOffset = 4;
      _NAppendStage(list, 37);
    }
    // Kind 27 is held back here so that id 60 comes after the material stages.
    for (const FetchRow& r : kFetchRows)
      if (r.kind <= 10 && (used & (1u << r.kind))) _NAppendStage(list, r.id);
    // Kinds 11 to 26 map to ids 44 to 59 in order, so kind 13 becomes 46. Arrays get none of these
    // stages.
    if (packet)
      for (uint32_t k = 11; k <= 26; ++k)
        if (used & (1u << k)) _NAppendStage(list, 44 + int(k) - 11);
    if (used & (1u << 27)) _NAppendStage(list, 60);
  }
  // firstFetch is looked up by hand, and a stage override takes precedence over the table. With
  // nothing to fetch it becomes a null procedure and the link noted above is withdrawn.
  if (list->count > first) {
    int id = list->id[first];
    cpd.firstFetch = nLib.stageOverride[id] ? nLib.stageOverride[id] : t[id];
  } else {
    cpd.firstFetch = _NNullProc;
    node->fetchLink = 0xff;
  }
  // Appended in both cases, so any list passing through here is terminated.
  _NAppendStage(list, kStageEnd);
}

// Raster position, point and line chains.
int _NValPointLineVertexList(NContext* c, NPipeStage* node, uint32_t opcode, uint32_t mask,
                             NStageList* list) {
  // Returns 1 when the chain is complete and 0 when the caller still has to add the software
  // raster and pixel stages.
  CommonPipeData& cpd = *node->pCommonPipeData;
  NPrimPipe* pp = cpd.primPipe;
  NStageProc* t = stageTable();
  // Selection and feedback draw nothing: they need neither a draw buffer nor a visible
  // rectangle, and they always compute the colour.
  bool drawing = renderMode(c) == 0;
  // Nothing can be drawn, so the chain stays at stage 0 and the caller adds only fetch stages,
  // keeping the current attributes up to date. Opcode 62 goes on because it draws no pixels.
  if (opcode != 62 && drawing && (c->d.drawTargetCount == 0 || int32_t(c->d.clipRectCount) <= 0))
    return 1;
  bool soft = software(cpd);
  if (opcode != 62) primitivePipeBuilds.fetch_add(1, std::memory_order_relaxed);
  bool direct = false;
  if (!soft) {
    // One constant colour serves all vertices: no colour kinds, no fog, attribute 79 not 1 and no
    // 0x2. The colour stages are then left out and packedColors points at a stored colour below.
    direct = drawing && !(node->feature & 0x2) && !(mask & kColorKinds) && attrWord(c, 79) != 1 &&
             !fogOn(c);
    cpd.directColor = direct ? 1 : 0;
  }
  if (mask & (1u << 28)) _NAppendStage(list, 2);
  int need8 = 0;
  _NValVertexStages(c, node, opcode, mask, list, soft || opcode == 62, &need8);
  if (need8) _NAppendStage(list, 8);
  if (node->colorMaterial && !direct) _NAppendStage(list, 35);
  if (!direct) _NAppendStage(list, 13);
  if (fogOn(c)) _NAppendStage(list, 17);
  _NAppendStage(list, 14);
  if (renderMode(c) == 1) {
    _NAppendStage(list, 15);
    // Opcode 62 continues past selection because its position still has to be computed.
    if (opcode != 62) return 1;
  }
  if (opcode == 62) {
    if (eachClipRect(c)) _NAppendStage(list, 22);
    // Slot 23 serves as the final stage of each kind of chain; for opcode 62 it stores the raster
    // position instead of drawing.
    t[23] = _NvpXformRasterPos;
    _NAppendStage(list, 23);
    return 1;
  }
  if (renderMode(c) == 2) {
    _NAppendStage(list, 19);
    return 1;
  }
  if (soft) {
    softwarePipeBuilds.fetch_add(1, std::memory_order_relaxed);
    if ((node->feature & 0x4000000) && opcode == 63) _NAppendStage(list, 25);
    _NAppendStage(list, 27);
    return 0;
  }
  if (!direct) {
    if (pp->renderStatus == 2) {
      t[28] = c->d.colorHooks.packVertexColors ? c->d.colorHooks.packVertexColors : t[28];
      _NAppendStage(list, 28);
    } else {
      t[27] = c->d.colorHooks.scaleVertexColors ? c->d.colorHooks.scaleVertexColors : t[27];
      _NAppendStage(list, 27);
    }
  } else {
    // Same split as for computed colours above: renderStatus 2 reads the packed form, any other
    // status the scaled one.
    cpd.packedColors = pp->renderStatus == 2
                           ? reinterpret_cast<uint32_t(*)[5]>(c->d.packedCurrentColor)
                           : reinterpret_cast<uint32_t(*)[5]>(pp->scaledFlat);
  }
  if (eachClipRect(c)) _NAppendStage(list, 22);
  _NAppendStage(list, 23);
  return 1;
}

void _NValRasterStages(NContext* c, NPipeStage* node, uint32_t opcode, NStageList* list) {
  if (eachClipRect(c)) _NAppendStage(list, 22);
  stageTable()[23] = _NPickPointLineRaster(c, node, opcode);
  _NAppendStage(list, 23);
  // Stage 26 serves lines wider than 1; a width of exactly 1.0 does without it.
  if ((opcode == 64 || opcode == 65) && attrFloat(c, 91) > 1.0f) _NAppendStage(list, 26);
  if (node->feature & 0x819) _NAppendStage(list, 72);
}

// Lists the fragment stages in the order they run and builds the microcode of the writers. f is
// copied before the node's features are altered, so the stage tests below see the full set.
void ValPixelPipe(NContext* c, NPipeStage* node, uint32_t opcode, uint32_t mask, NStageList* list) {
  CommonPipeData& cpd = *node->pCommonPipeData;
  NStageProc* t = stageTable();
  uint32_t f = node->feature;
  _NAppendStage(list, 83);
  if (c->d.colorHooks.packVertexColors) t[28] = c->d.colorHooks.packVertexColors;
  t[27] = colorIndexMode(c) ? _NScaleVertexColorsIndex : _NScaleVertexColorsRGBA;
  // The program of the fragment writers, without what the software stages apply.
  uint32_t savedNode = node->feature, savedContext = c->d.feature[0];
  uint32_t savedStipple = c->d.stipplProgram, saved118 = attrWord(c, 118);
  uint32_t savedOpcode = cpd.opcode;
  c->d.stipplProgram = 0;
  *attrPtr(c, 118) = 0;
  cpd.opcode = 63;
  // Clears, among others, 0x400, 0x800, 0x2000 and 0x4000, whose work is done by stages 36, 86, 89
  // and 85. Bits such as 0x1, 0x8, 0x10 and 0x80 stay for the writers' program.
  node->feature &= ~0x263ffd22u;
  c->d.feature[0] = node->feature;
  // The three-component colour, kind 5, is enough when the vertices carry it or when the current
  // colour's fourth component is exactly 1; otherwise kind 6 is used.
  uint32_t dataAttr = ((mask & (1u << 5)) || attrFloat(c, 53, 3) == 1.0f) ? 5 : 6;
  NUcodeBlock* blk = c->currentBlock;
  // The face's own first slot: 3 for a back face.
  const bool backFace = node->backNode == node && node->frontNode != node;
  if (blk && !qxg_ConstructQxUcode(blk, &blk->ucode[backFace ? 3 : 0], 0x8000, 0, dataAttr)) {
    _NDebugPrint("ValPixelPipe: qxg_ConstructQxUcode returned 0\n");
    _NAbort(c, node);
  }
  node->feature = savedNode;
  c->d.feature[0] = savedContext;
  c->d.stipplProgram = savedStipple;
  *attrPtr(c, 118) = saved118;
  cpd.opcode = savedOpcode;
  bool polygon = opcode >= 66;
  if (f & 0x400) _NAppendStage(list, 36);
  if ((polygon && (f & 0x300000) && (f & 0x4000000)) || (f & 0x20000)) _NAppendStage(list, 84);
  if (f & 0x4000) _NAppendStage(list, 85);
  if (f & 0x800) {
    _NAppendStage(list, 86);
    _NAppendStage(list, 87);
    _NAppendStage(list, 98);
  }
  if (f & 0x1) {
    if (f & 0x2000) _NAppendStage(list, 89);
    // Dithering applies below 24 bits only, so the 32 assumed without a buffer skips it.
    if (attrWord(c, 127) != 0 && drawBits(c) < 24) _NAppendStage(list, 91);
    // These feature bits also choose stage 27 over 28 in _NValPolyFillStages. A filled polygon
    // with none of them arrives with packed colours and needs no packing per pixel, so the two
    // tests must stay equal.
    if (cpd.opcode < 66 || (f & (0x10 | 0x2 | 0x400 | 0x2000 | 0x10000))) _NAppendStage(list, 92);
  }
  // No logic-op stage: the writers' program keeps the logic-op bit and the board applies it.
  if (f & 0x1) _NAppendStage(list, 95);
  if (f & 0x8) _NAppendStage(list, 96);
}

// The fetch stages go last and are added even when the vertex list ended early, because attributes
// must be refreshed whether or not anything is drawn.
void _NValPointLinePipe(NContext* c, NPipeStage* node, uint32_t opcode, uint32_t mask,
                        NStageList* list) {
  NStageProc render = renderSelection(c, node, mask);
  if (render) stageTable()[kStageRender] = render;
  list->count = 0;
  _NAppendStage(list, 0);
  if (!_NValPointLineVertexList(c, node, opcode, mask, list)) {
    _NValRasterStages(c, node, opcode, list);
    ValPixelPipe(c, node, opcode, mask, list);
  }
  _NValFetchStages(c, node, mask, list);
  resolve(c, node, list);
}

// Polygon faces.
int _NValPolyVertexList(NContext* c, NPipeStage* node, uint32_t opcode, uint32_t mask,
                        NStageList* list) {
  CommonPipeData& cpd = *node->pCommonPipeData;
  NStageProc* t = stageTable();
  bool drawing = renderMode(c) == 0;
  if (drawing && (c->d.drawTargetCount == 0 || int32_t(c->d.clipRectCount) <= 0)) return 1;
  // A pointer, not a copy, because _NvpRenderInChunks rewrites both counts for each chunk. Without
  // normals per vertex, opcodes above 66 count primitives; the rest count vertices.
  cpd.lightingCount = (!(mask & (1u << 8)) && opcode > 66) ? &cpd.primitiveCount : &cpd.runVertexCount;
  if (mask & (1u << 28)) _NAppendStage(list, 2);
  bool soft = software(cpd);
  primitivePipeBuilds.fetch_add(1, std::memory_order_relaxed);
  int need8 = 0;
  _NValVertexStages(c, node, opcode, mask, list, soft, &need8);
  // Slot 10 holds the pipe's faceCull when it has one, and it runs ahead of the colour stages.
  _NAppendStage(list, 10);
  if (need8) _NAppendStage(list, 8);
  // Edge flags matter only for outlines and feedback, so filled faces skip this stage.
  if ((mask & (1u << 27)) && ((node->feature & 0x300000) || renderMode(c) == 2)) _NAppendStage(list, 3);
  if (node->colorMaterial) _NAppendStage(list, 35);
  if (!drawing || !((c->d.feature[0] & 0x400) && c->d.textureWord == 1)) _NAppendStage(list, 13);
  if (fogOn(c)) _NAppendStage(list, 17);
  _NAppendStage(list, 14);
  if (renderMode(c) == 1) {
    _NAppendStage(list, 15);
    return 1;
  }
  if (renderMode(c) == 2) {
    _NAppendStage(list, 19);
    return 1;
  }
  if (soft) {
    softwarePipeBuilds.fetch_add(1, std::memory_order_relaxed);
    return 0;
  }
  if (c->d.colorHooks.packVertexColors) t[28] = c->d.colorHooks.packVertexColors;
  _NAppendStage(list, 28);
  if (eachClipRect(c)) _NAppendStage(list, 22);
  _NAppendStage(list, 23);
  return 1;
}

int _NValPolyFillStages(NContext* c, NPipeStage* node, NStageList* list) {
  uint32_t f = node->feature;
  // Scaled colours are needed when something varies or is applied per pixel; otherwise the colour
  // is packed once here.
  _NAppendStage(list, (f & (0x10 | 0x2 | 0x400 | 0x2000 | 0x10000)) ? 27 : 28);
  _NAppendStage(list, 61);
  // Rows wider than a span reach the fragment stages in pieces.
  _NAppendStage(list, 63);
  if (f & 0x80) _NAppendStage(list, 77);
  if (f & 0x400) {
    _NAppendStage(list, 80);
    // An affine matrix does not make W vary across the face, so stage 81 is left out.
    if (!c->d.compositeAffine) _NAppendStage(list, 81);
  }
  return 0;
}

int _NValPolyOutlineStages(NContext* c, NPipeStage* node, uint32_t, uint32_t, NStageList* list) {
  uint32_t f = node->feature;
  if (f & 0x4000000) _NAppendStage(list, 25);
  _NAppendStage(list, 27);
  // The rasteriser picker rejects polygon opcodes, so outlines are drawn as opcode 64 and the
  // 0x10000 mode as 63. The latter also needs no stage 61 to walk edges.
  uint32_t drawAs = 63;
  if (!(f & 0x10000)) {
    _NAppendStage(list, 61);
    drawAs = 64;
  }
  _NValRasterStages(c, node, drawAs, list);
  return 0;
}

void _NValPolyPipe(NContext* c, NPipeStage* node, uint32_t opcode, uint32_t mask, NStageList* list) {
  NStageProc render = renderSelection(c, node, mask);
  if (render) stageTable()[kStageRender] = render;
  list->count = 0;
  _NAppendStage(list, 0);
  if (!_NValPolyVertexList(c, node, opcode, mask, list)) {
    // 0x310000 joins the outline field 0x300000 with 0x10000, so either one leads to the outline
    // stages.
    int done = (node->feature & 0x310000) ? _NValPolyOutlineStages(c, node, opcode, mask, list)
                                          : _NValPolyFillStages(c, node, list);
    if (!done) {
      // Front and back faces have separate shade attributes, and only the value 1 means flat.
      uint32_t shade = attrWord(c, node == node->frontNode ? 83 : 86);
      node->flatShading = shade == 1 ? 1 : 0;
      ValPixelPipe(c, node, opcode, mask, list);
    }
  }
  _NValFetchStages(c, node, mask, list);
  resolve(c, node, list);
}

void _NValPixelOpPipe(NContext* c, NPipeStage* node, uint32_t opcode, NStageList* list) {
  list->count = 0;
  _NAppendStage(list, 0);
  switch (opcode) {
    case 57: _NValDrawPixelsPipe(c, node, list); break;
    case 58: _NValReadPixelsPipe(c, node, list); break;
    case 59: _NValCopyPixelsPipe(c, node, list); break;
    case 60: _NValBitmapPipe(c, node, list); break;
  }
  // The marker is added only where the builder called above did not end the list itself. Any other
  // opcode gives just stage 0 and the marker.
  if (list->count == 0 || list->id[list->count - 1] != kStageEnd) _NAppendStage(list, kStageEnd);
  resolve(c, node, list);
}

uint32_t _NPrimitivePipeBuilds() { return primitivePipeBuilds.load(std::memory_order_relaxed); }
uint32_t _NSoftwarePipeBuilds() { return softwarePipeBuilds.load(std::memory_order_relaxed); }
