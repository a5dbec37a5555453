/*
 * Builds the chains of stage procedures that primitives pass through, where a stage hands on by
 * calling its node's next entry under its own id. A table of default procedures is filled first;
 * resolving a list of ids then links a node from that table, with installed overrides taking
 * precedence. Pipe setup points the front and back nodes at one common record and at shared
 * buffers. Validation rebuilds a pipe for an opcode and attribute mask: it chooses per-vertex or
 * constant sources, has the stages picked for each face, and ends with the list of carried
 * pointers. The last functions are vertex stages that complete missing attributes and edge flags.
 */
#include "stagetable.h"

#include "colorstages.h"
#include "ninternal.h"

namespace {

// Stages whose procedures belong to later work run straight through to their successor.
template <int Id>
void passStage(NContext* c, NPipeStage* s) {
  s->next[Id](c, s);
}

// Of these three makers, F alone gives a procedure that _NInitStageTable installs; N and P rows
// keep the abort entry there.
constexpr StageRow N(int id) { return {uint8_t(id), StageFill::None, nullptr}; }
constexpr StageRow P(int id) { return {uint8_t(id), StageFill::Picker, nullptr}; }
constexpr StageRow F(int id, NStageProc p) { return {uint8_t(id), StageFill::Fixed, p}; }

// Rows stand in id order. Stages 44 to 59 fetch material kinds 11 to 26, so the kind is the id
// less 33, and the kinds are the bit numbers used in the attribute mask.
constexpr StageRow kStageRows[] = {
    N(0), N(1), F(2, _NvpFillMissingAttrs), F(3, _NvpCopyEdgeFlags), N(4), N(5),
    P(6), P(7), P(8), F(9, _NvpTexMatrix), P(10), N(11), N(12), P(13),
    F(14, _NvpClipGate), F(15, _NvpSelect), N(16), P(17), N(18), F(19, _NvpFeedback),
    N(20), F(21, _NRenderEachDrawBuffer), F(22, _NvpEachClipRect), P(23), N(24), P(25),
    F(26, _NSpanWideLine), P(27), P(28), N(29), P(30), F(31, _NvpUserClip),
    F(32, _NvpXformEyeToWindow), P(33), N(34), P(35), F(36, _NSpanTexture),
    F(37, _NvpFetchLastVertex), P(38), P(39), P(40), P(41), P(42), P(43),
    F(44, _NvpFetchMaterial<11>), F(45, _NvpFetchMaterial<12>), F(46, _NvpFetchMaterial<13>),
    F(47, _NvpFetchMaterial<14>), F(48, _NvpFetchMaterial<15>), F(49, _NvpFetchMaterial<16>),
    F(50, _NvpFetchMaterial<17>), F(51, _NvpFetchMaterial<18>), F(52, _NvpFetchMaterial<19>),
    F(53, _NvpFetchMaterial<20>), F(54, _NvpFetchMaterial<21>), F(55, _NvpFetchMaterial<22>),
    F(56, _NvpFetchMaterial<23>), F(57, _NvpFetchMaterial<24>), F(58, _NvpFetchMaterial<25>),
    F(59, _NvpFetchMaterial<26>),
    P(60), P(61), N(62), P(63), N(64), N(65), N(66), N(67), N(68), N(69), N(70),
    {71, StageFill::Never, nullptr}, F(72, _NSpanReadDest), N(73), F(74, _NSpanReadDestDepth), N(75),
    N(76), P(77), N(78), N(79), F(80, _NSpanInterpTexST), F(81, _NSpanInterpTexQ), N(82), P(83),
    P(84), P(85), F(86, _NSpanStencilTest), F(87, _NSpanStencilUpdate), P(88), F(89, _NSpanBlend),
    N(90), P(91), P(92), P(93), N(94), F(95, _NSpanWriteColor), F(96, _NSpanWriteAlpha),
    F(97, _NSpanWriteDepth), F(98, _NSpanWriteStencil), P(99), P(100), P(101), P(102), P(103),
    P(104), P(105), P(106), N(107), F(108, _NNullProc), F(109, _NNullProc),
};
// Catches a missing or extra row, which would make the count given by stageRows wrong; it does not
// check the order.
static_assert(sizeof(kStageRows) / sizeof(kStageRows[0]) == kStageIds);

// Constant settings of one primitive kind, copied into the context's primPipes by _NInitPrimPipes.
// Points and lines have no facing, so their faceCull is null.
struct PrimPipeInit {
  uint32_t dirtyMask;
  NRenderSelector select;
  NStageProc faceCull;
  NClipEntry clipEntry;
  NUserClipProc userClip;
};

// By opcode - 61; index 0 names no primitive kind.
constexpr PrimPipeInit kPrimPipeInit[kPrimPipes] = {
    {0, nullptr, nullptr, nullptr, nullptr},
    {3, _NValRasterPosRenderFcn, nullptr, _NvpClipPoints, _NUserClipPoints},
    {0xcdcedab, _NValPointPipeRenderFcn, nullptr, _NvpClipPoints, _NUserClipPoints},
    {0xcdcedab, _NValPLinePipeRenderFcn, nullptr, _NvpClipLineStrip, _NUserClipLines},
    {0xcdcedab, _NValPLinePipeRenderFcn, nullptr, _NvpClipLines, _NUserClipLines},
    {0xcdcedbb, _NValPolyPipeRenderFcn, _NvpFaceCullCompoundPrim, _NvpClipPolygon,
     _NUserClipPolygon},
    {0xcdcedbb, _NValPolyPipeRenderFcn, _NvpFaceCullCompoundPrim, _NvpClipTriangles,
     _NUserClipTriangles},
    {0xcdcedbb, _NValPolyPipeRenderFcn, _NvpFaceCullQuads, _NvpClipQuads, _NUserClipQuads},
    {0xcdcedbb, _NValPolyPipeRenderFcn, _NvpFaceCullCompoundPrim, _NvpClipPolygon,
     _NUserClipFan},
    {0xcdcedbb, _NValPolyPipeRenderFcn, _NvpFaceCullCompoundPrim, _NvpClipTriStrip,
     _NUserClipTriangles},
    {0xcdcedbb, _NValPolyPipeRenderFcn, _NvpFaceCullCompoundPrim, _NvpClipQuadStrip,
     _NUserClipQuadStrip},
};

const uint8_t* P8(const void* p) { return static_cast<const uint8_t*>(p); }

}  // namespace

const StageRow* stageRows(int* count) {
  *count = kStageIds;
  return kStageRows;
}

// The row type is local to this file, so callers get an untyped pointer and the row size to step
// by.
const void* zebPrimPipeRows(int* count, int* rowBytes) {
  *count = kPrimPipes;
  *rowBytes = sizeof(PrimPipeInit);
  return kPrimPipeInit;
}

// Ids out of range are ignored. An override takes effect when a stage list is next resolved; links
// already written into nodes keep their procedure.
void zebInstallStage(int id, NStageProc proc) {
  if (id >= 0 && id < kStageIds) nLib.stageOverride[id] = proc;
}

void zebClearStageOverrides() {
  for (NStageProc& p : nLib.stageOverride) p = nullptr;
  // The installed selector goes together with the stage overrides.
  zebInstallSelector(nullptr);
}

void _NInitStageTable() {
  NStageProc* t = stageTable();
  // Filled before the fixed rows, so that an id nobody gives a procedure runs into _NAbortStage
  // and not through a null pointer.
  for (int i = 0; i < kStageIds; ++i) t[i] = _NAbortStage;
  for (const StageRow& r : kStageRows)
    if (r.fill == StageFill::Fixed) t[r.id] = r.proc;
}

// Links each listed stage to the one after it. For the list 2, 14, 44 with first 0, next[2] gets
// the procedure of 14 and next[14] that of 44.
void _NResolveStageList(NContext*, NPipeStage* node, int first, int count, const uint8_t* list) {
  const NStageProc* t = stageTable();
  for (int k = first; k <= count - 2; ++k) {
    int id = list[k + 1];
    NStageProc p = nLib.stageOverride[id] ? nLib.stageOverride[id] : t[id];
    node->next[list[k]] = p;
  }
  // The final id has no successor, so the last stage with a link is the one before it: 14 in a
  // list of 2, 14, 44. Fewer than two ids leave lastStageId alone.
  if (count >= 2) node->lastStageId = list[count - 2];
}

// Wipes each record before filling it, so procedures chosen earlier are lost. It takes composite
// and modelview from the context, which must be set by then.
void _NInitPrimPipes(NContext* c) {
  for (int i = 0; i < kPrimPipes; ++i) {
    NPrimPipe& pp = c->d.primPipes[i];
    pp = NPrimPipe{};
    pp.dirtyMask = kPrimPipeInit[i].dirtyMask;
    pp.selectRender = kPrimPipeInit[i].select;
    pp.faceCull = kPrimPipeInit[i].faceCull;
    pp.clipEntry = kPrimPipeInit[i].clipEntry;
    pp.userClip = kPrimPipeInit[i].userClip;
    pp.composite = c->d.composite;
    pp.modelview = c->d.modelview;
  }
}

// Wires up each pipe once. The span pointers of all pipes lead to the same library-wide arrays, so
// span values of one pipe overwrite those of another.
void _NInitPipes(NContext* c) {
  for (NPipe& p : c->pipes) {
    // Either node can reach its partner and the common record, which is how a stage given one face
    // finds the other.
    for (NPipeStage* n : {&p.front, &p.back}) {
      n->frontNode = &p.front;
      n->backNode = &p.back;
      n->pCommonPipeData = &p.common;
    }
    // Default colour records; _NValPrimitivePipe may later point the back node at the front
    // record.
    p.front.color = &p.common.front;
    p.back.color = &p.common.back;
    CommonPipeData& cpd = p.common;
    cpd.firstFetch = _NNullProc;
    cpd.opcode = 0;
    cpd.mask = 0;
    cpd.directColor = 0;
    cpd.primPipe = nullptr;
    cpd.inChunk = 0;
    cpd.packetVertexCount = 0;
    cpd.clipCoords = arenaBuffer<float[4]>(AB_CLIPCOORD);
    cpd.eyeCoords = arenaBuffer<float[4]>(AB_EYECOORD);
    cpd.windowVertices = arenaBuffer<NWindowVertex>(AB_WINVERTEX);
    cpd.eyeNormals = arenaBuffer<float[3]>(AB_EYENORMAL);
    cpd.texCoords = arenaBuffer<float[4]>(AB_TEXCOORD);
    cpd.edgeFlags = arenaBuffer<uint32_t>(AB_EDGEFLAG);
    cpd.vertexColors = arenaBuffer<float[4]>(AB_VCOLOR);
    cpd.packedColors = arenaBuffer<uint32_t[5]>(AB_PCOLOR);
    cpd.clipCodes = arenaBuffer<uint32_t>(AB_CLIPCODE);
    cpd.primitiveList = arenaBuffer<uint32_t>(AB_PRIMLIST);
    cpd.perPrimitive = arenaBuffer<uint8_t>(AB_PERPRIM);
    uint32_t* lights = arenaBuffer<uint32_t>(AB_LIGHTS);
    cpd.lightArrays[0] = lights;
    // The back face's half starts 280 words in, so one arena buffer serves both faces.
    cpd.lightArrays[1] = lights + 8 * 35;
    cpd.front.lightArray = cpd.lightArrays[0];
    cpd.back.lightArray = cpd.lightArrays[1];
    for (int face = 0; face < 2; ++face) {
      PipeColorRecord& r = face ? cpd.back : cpd.front;
      // A pointer into the context, so a later change of the value there is seen without another
      // setup.
      r.specularIndex = &c->d.specularIndex[face];
      r.ambientProducts = c->d.ambientProducts[face];
      r.diffuseProducts = c->d.diffuseProducts[face];
      r.specularProducts = c->d.specularProducts[face];
      r.sceneColor = c->d.sceneColor[face];
    }
    // 0xff is above the highest stage id, 109, so it matches no stage.
    p.front.fetchLink = p.back.fetchLink = 0xff;
    NSpanArrays& a = nLib.spanArrays;
    cpd.span.pRed = a.red;
    cpd.span.pGreen = a.green;
    cpd.span.pBlue = a.blue;
    cpd.span.pAlpha = a.alpha;
    cpd.span.pZ = a.z;
    cpd.span.pS = a.s;
    cpd.span.pT = a.t;
    cpd.span.pQ = a.q;
    cpd.span.pStencilOut = a.stencilOut;
    cpd.span.pDstRed = a.dstRed;
    cpd.span.pDstGreen = a.dstGreen;
    cpd.span.pDstBlue = a.dstBlue;
    cpd.span.pDstAlpha = a.dstAlpha;
    cpd.span.pDstZ = a.dstZ;
    cpd.span.pDstStencil = a.dstStencil;
    cpd.span.pX = a.x;
    cpd.span.pY = a.y;
    cpd.span.pMask = a.mask;
    cpd.span.pPacked = a.packed;
    cpd.span.pTexLevel = &nLib.texLevel;
    cpd.span.pTexAlpha = a.texAlpha;
    cpd.span.length = 0;
    cpd.span.stippleStarted = 1;
    // Until strips are given, the whole run counts as one strip: stripLengths[0] reads
    // runVertexCount at the time of use. The pointer covers a single entry, so a larger stripCount
    // needs an array of its own.
    cpd.stripLengths = &cpd.runVertexCount;
    cpd.lightingCount = &cpd.runVertexCount;
  }
  c->d.currentPipe = &c->pipes[0];
  // Destination alpha counts as 1.0 until a read-back writes something else.
  for (float& a : nLib.spanArrays.dstAlpha) a = 1.0f;
}

namespace {

// Chooses where vertex colours come from. colorInUse points at the pointer, not at the colour, so
// it keeps up when the per-vertex pointer moves.
void setupColorArrays(NContext* c, NPipe* pipe, uint32_t opcode, uint32_t mask) {
  CommonPipeData& cpd = pipe->common;
  PipeColorRecord& r = cpd.front;
  bool ci = colorIndexMode(c);
  // Bit 7 marks a colour index per vertex, bits 5 and 6 an RGB or RGBA colour; the bits of the
  // other mode do not count.
  bool perVertex = ci ? (mask & (1u << 7)) : (mask & ((1u << 5) | (1u << 6)));
  if (perVertex) {
    r.colorInUse = &r.perVertexColor;
    r.strideInUse = r.perVertexStride;
  } else {
    // The current colour with stride 0, so that all vertices read the same value.
    r.currentColor = P8(attrPtr(c, ci ? 54 : 53));
    r.colorInUse = &r.currentColor;
    r.strideInUse = 0;
  }
  // Kinds from 66 up have a back face, which starts from the same sources as the front.
  if (opcode > 65) {
    PipeColorRecord& b = cpd.back;
    b.currentColor = r.currentColor;
    b.perVertexColor = r.perVertexColor;
    b.perVertexStride = r.perVertexStride;
    b.copiedWord = r.copiedWord;
    b.copiedWord2 = r.copiedWord2;
    if (mask & 0xe0) {
      // Must point into the back record itself; copying the front's colorInUse would tie the back
      // to the front's pointer.
      b.colorInUse = (r.colorInUse == &r.perVertexColor) ? &b.perVertexColor : &b.currentColor;
      b.strideInUse = r.strideInUse;
    } else {
      b.colorInUse = &b.currentColor;
      b.strideInUse = 0;
    }
  }
  primPipe(c, opcode)->colorConstant = perVertex ? 0 : 1;
}

// One material field of one face: the mask bits that make it per-vertex, and the attribute holding
// its current value in each colour mode.
struct MaterialRow {
  bool back;
  uint8_t field;  // 0 emission, 1 shininess, 2 ambient, 3 diffuse, 4 specular
  uint32_t kinds;
  uint16_t rgbaAttr;
  uint16_t indexAttr;
};
// Ambient, diffuse and specular have two kinds each, such as bits 12 and 21 for front ambient, and
// an attribute per colour mode. Emission and shininess use one kind and the same attribute in both
// modes.
constexpr MaterialRow kMaterialRows[] = {
    {false, 2, (1u << 12) | (1u << 21), 60, 64}, {false, 3, (1u << 13) | (1u << 22), 61, 65},
    {false, 4, (1u << 14) | (1u << 23), 62, 66}, {true, 2, (1u << 17) | (1u << 24), 69, 73},
    {true, 3, (1u << 18) | (1u << 25), 70, 74},  {true, 4, (1u << 19) | (1u << 26), 71, 75},
    {false, 0, 1u << 11, 59, 59},                {true, 0, 1u << 16, 68, 68},
    {false, 1, 1u << 15, 63, 63},                {true, 1, 1u << 20, 72, 72},
};

// Hands back the addresses of the record's pointer and stride so the caller can overwrite both;
// fields other than 0 to 3 mean specular.
void materialField(PipeColorRecord& r, int field, const uint8_t*** ptr, uint32_t** stride) {
  switch (field) {
    case 0: *ptr = &r.emission; *stride = &r.emissionStride; break;
    case 1: *ptr = &r.shininess; *stride = &r.shininessStride; break;
    case 2: *ptr = &r.ambient; *stride = &r.ambientStride; break;
    case 3: *ptr = &r.diffuse; *stride = &r.diffuseStride; break;
    default: *ptr = &r.specular; *stride = &r.specularStride; break;
  }
}

// Points the fields that vertices do not carry at their current attribute with stride 0. Carried
// fields are left as they are and clear materialConstant.
void setupMaterialArrays(NContext* c, NPipe* pipe, uint32_t mask) {
  bool ci = colorIndexMode(c);
  bool allConstant = true;
  for (const MaterialRow& m : kMaterialRows) {
    if (mask & m.kinds) {
      allConstant = false;
      continue;
    }
    PipeColorRecord& r = m.back ? pipe->common.back : pipe->common.front;
    const uint8_t** p;
    uint32_t* s;
    materialField(r, m.field, &p, &s);
    *p = P8(attrPtr(c, ci ? m.indexAttr : m.rgbaAttr));
    *s = 0;
  }
  // Reads the primPipe pointer, so _NValPrimitivePipe must set it before calling here.
  pipe->common.primPipe->materialConstant = allConstant ? 1 : 0;
}

// The mask has the front fields in its low four bits and the back fields in the next four. Colour
// index mode turns the feature off whatever the attributes say.
bool colorMaterialDrives(NContext* c, uint32_t bit) {
  return attrWord(c, 77) == 1 && !colorIndexMode(c) && (attrWord(c, 78) & bit);
}

// Lists the pointers that carry per-vertex data with their strides. Five fields for each face, the
// edge flag and the normal make 12 at most, within the limit of 13.
void buildCarryList(NContext* c, NPipe* pipe, uint32_t mask) {
  CommonPipeData& cpd = pipe->common;
  uint32_t n = 0;
  auto add = [&](const uint8_t** slot, uint32_t stride) {
    if (n < 13) cpd.carry[n++] = {slot, stride};
  };
  // The kinds of a face run in order from its emission: 11 to 15 for the front, 16 to 20 for the
  // back.
  auto faceList = [&](PipeColorRecord& r, uint32_t shift, uint32_t emissionKind) {
    struct Item {
      const uint8_t** slot;
      uint32_t own;
      uint32_t kind;
      uint32_t bit;
    } items[4] = {
        {&r.ambient, r.ambientStride, emissionKind + 1, 0x2u << shift},
        {&r.diffuse, r.diffuseStride, emissionKind + 2, 0x4u << shift},
        {&r.specular, r.specularStride, emissionKind + 3, 0x8u << shift},
        {&r.emission, r.emissionStride, emissionKind, 0x1u << shift},
    };
    for (const Item& it : items) {
      bool driven = colorMaterialDrives(c, it.bit);
      // A field driven by the vertex colour steps with the colour's stride, which is 0 for a
      // constant colour, in place of its own.
      if ((mask & (1u << it.kind)) || driven) add(it.slot, driven ? r.strideInUse : it.own);
    }
    if (mask & (1u << (emissionKind + 4))) add(&r.shininess, r.shininessStride);
  };
  faceList(cpd.front, 0, 11);
  // When the back shares the front's record, its slots are already listed, and listing them again
  // would enter the same pointers twice.
  if (pipe->back.color != &cpd.front) faceList(cpd.back, 4, 16);
  if (cpd.edgeFlagStride) add(&cpd.edgeFlag, cpd.edgeFlagStride);
  if (cpd.normalStride) add(&cpd.normal, cpd.normalStride);
  // Two words an entry, one for the slot and one for the stride: 5 entries give 10.
  cpd.carryWords = 2 * n;
}

}  // namespace

// Rebuilds a pipe for an opcode and mask. The order matters: constants and arrays come first, then
// span stages, then each face's features and stages, and last the carry list, which depends on the
// strides and colour records settled before it.
void _NValPrimitivePipe(NContext* c, NPipe* pipe, uint32_t opcode, uint32_t mask) {
  CommonPipeData& cpd = pipe->common;
  ++nLib.pipeBuilds;
  cpd.opcode = opcode;
  cpd.mask = mask;
  cpd.packedColors = arenaBuffer<uint32_t[5]>(AB_PCOLOR);
  uint32_t feature = c->d.feature[0];
  NBufferSlot* companion = c->d.drawCompanions[c->d.currentDrawTarget & 3];
  // With either feature bit set and no alpha buffer, span alpha is filled once from the current
  // colour's alpha.
  if ((feature & 0x6000) && !(companion && companion->buffer)) {
    float alpha = attrFloat(c, 53, 3);
    for (float& a : nLib.spanArrays.alpha) a = alpha;
  }
  NStageList list{};
  // Opcodes below 61 are pixel operations; they use the front node alone and have no primPipe.
  if (opcode < 61) {
    _NValSpanStages(c, nullptr);
    pipe->front.feature = feature;
    _NValPixelStages(c, &pipe->front);
    _NValPixelOpPipe(c, &pipe->front, opcode, &list);
  } else {
    if (!(mask & ((1u << 1) | (1u << 9)))) {
      cpd.perPrimitive = arenaBuffer<uint8_t>(AB_PERPRIM);
      // A polygon (66) is one primitive, so stride 0 gives all its vertices the same entry; the
      // other kinds step 16 bytes, the size of four floats.
      cpd.perPrimitiveStride = opcode == 66 ? 0 : 16;
    }
    if (!(mask & (1u << 8))) {
      // Without per-vertex normals the current normal serves all vertices through stride 0.
      cpd.normal = P8(attrPtr(c, 56));
      cpd.normalStride = 0;
    }
    NPrimPipe* pp = primPipe(c, opcode);
    cpd.primPipe = pp;
    pp->cleared = 0;
    // Indexed from 61 like primPipes, so this is valid in this branch alone.
    const ChunkConstants& k = chunkConstants[opcode - 61];
    cpd.maximum = k.maximum;
    cpd.minimum = k.minimum;
    cpd.overlap = k.overlap;
    // An earlier build may have left the back node on the front's record, so this is undone before
    // the arrays are set up.
    pipe->back.color = &cpd.back;
    setupColorArrays(c, pipe, opcode, mask);
    setupMaterialArrays(c, pipe, mask);
    if (pp->begin) pp->begin(c);
    _NValSpanStages(c, pp);
    if (attrWord(c, 77) == 1 && !colorIndexMode(c)) {
      pipe->front.colorMaterial = attrWord(c, 78) & 0xf;
      pipe->back.colorMaterial = attrWord(c, 78) & 0xf;
      // With attribute 78 at 0x42 the front gets 2; the back gets 4 when faceState bit 0x2 is set
      // and 2 otherwise.
      if (c->d.faceState & 0x2) pipe->back.colorMaterial = (attrWord(c, 78) & 0xf0) >> 4;
    } else {
      pipe->front.colorMaterial = 0;
      pipe->back.colorMaterial = 0;
    }
    NPipeStage& f = pipe->front;
    f.feature = feature;
    // Points and lines have no back face, so the front node alone is built.
    if (opcode < 66) {
      _NValColorMaterial(c, &f);
      _NSetPointLineFlat(c, &f, opcode);
      _NAdjustPrimFeatures(&f, mask, &f.feature, opcode);
      _NAdjustPointLineShading(c, &f, opcode, mask);
      _NValPointLineStages(c, &f, opcode, pp->frontColorProc);
      _NValPointLinePipe(c, &f, opcode, mask, &list);
    } else {
      // Shared steps for a face. Flat shading and the feature adjustment come before the stages
      // and the list are chosen, since those work on the node's settled state.
      auto face = [&](NPipeStage& n, uint32_t shadeAttr, NStageProc color) {
        uint32_t shade = attrWord(c, shadeAttr);
        _NSetFaceFlat(c, &n, shade);
        _NAdjustFaceFeatures(c, &n, mask, &n.feature, shade, opcode);
        _NValPolyStages(c, &n, opcode, color);
        _NValPolyPipe(c, &n, opcode, mask, &list);
      };
      f.backLighting = 0;
      f.lighting = attrWord(c, 81);
      _NValColorMaterial(c, &f);
      face(f, 83, pp->frontColorProc);
      NPipeStage& b = pipe->back;
      // A culled back face still gets a stage list, but its flat shading, feature adjustment and
      // colour stages are skipped.
      if (c->d.backCulled) {
        b.feature = c->d.feature[1];
        b.lighting = attrWord(c, 84);
        _NValPolyPipe(c, &b, opcode, mask, &list);
      } else {
        b.backLighting = (c->d.faceState & 0x4) ? 1 : 0;
        if (!(c->d.faceState & 0x2)) b.color = &cpd.front;
        // Bit 0x1 gives the back its own features, lighting, shading and colour procedure.
        // Otherwise it repeats the front's settings on its own node.
        if (c->d.faceState & 0x1) {
          b.feature = c->d.feature[1];
          b.lighting = attrWord(c, 84);
          _NValColorMaterial(c, &b);
          face(b, 86, pp->backColorProc);
        } else {
          b.feature = feature;
          b.lighting = attrWord(c, 81);
          face(b, 83, pp->frontColorProc);
        }
      }
    }
  }
  cpd.builtOpcode = opcode;
  cpd.builtMask = mask;
  if (opcode >= 61) buildCarryList(c, pipe, mask);
}

namespace {

// Ties one change-word bit to the attribute that supplies the value and the slot that receives it;
// words counts 4-byte units.
struct MissingRow {
  uint32_t bit;
  uint8_t words;
  uint8_t mode;  // 0 any, 1 RGBA only, 2 colour index only
  uint16_t attr;
  uint8_t slot;  // see missingSlot
};
// Change-word bits of missing attributes and where their current value comes from.
constexpr MissingRow kMissingRows[] = {
    {0x400, 3, 0, 53, 0},      {0x800, 4, 0, 53, 0},      {0x1000, 1, 0, 54, 0},
    {0x2000, 3, 0, 56, 1},     {0x4000, 4, 0, 55, 2},     {0x8000, 4, 0, 57, 3},
    {0x10000, 4, 0, 59, 4},    {0x100000, 1, 0, 63, 5},   {0x200000, 4, 0, 68, 9},
    {0x2000000, 1, 0, 72, 10}, {0x20000, 4, 1, 60, 6},    {0x40000, 4, 1, 61, 7},
    {0x80000, 4, 1, 62, 8},    {0x400000, 4, 1, 69, 11},  {0x800000, 4, 1, 70, 12},
    {0x1000000, 4, 1, 71, 13}, {0x4000000, 1, 2, 64, 6},  {0x8000000, 1, 2, 65, 7},
    {0x10000000, 1, 2, 66, 8}, {0x20000000, 1, 2, 73, 11}, {0x40000000, 1, 2, 74, 12},
    {0x80000000, 1, 2, 75, 13},
};

// Finds the base pointer and stride for a slot. Slots 9 to 13 go through the back node's colour
// record, which is the front's when the faces share one.
void missingSlot(NPipeStage* node, int slot, const uint8_t** p, uint32_t* stride) {
  CommonPipeData& cpd = *node->pCommonPipeData;
  PipeColorRecord& f = *node->color;
  PipeColorRecord& b = *node->backNode->color;
  switch (slot) {
    case 0: *p = f.perVertexColor; *stride = f.perVertexStride; break;
    case 1: *p = cpd.normal; *stride = cpd.normalStride; break;
    case 2: *p = cpd.perPrimitive; *stride = cpd.perPrimitiveStride; break;
    case 3: *p = cpd.texCoord; *stride = cpd.texCoordStride; break;
    case 4: *p = f.emission; *stride = f.emissionStride; break;
    case 5: *p = f.shininess; *stride = f.shininessStride; break;
    case 6: *p = f.ambient; *stride = f.ambientStride; break;
    case 7: *p = f.diffuse; *stride = f.diffuseStride; break;
    case 8: *p = f.specular; *stride = f.specularStride; break;
    case 9: *p = b.emission; *stride = b.emissionStride; break;
    case 10: *p = b.shininess; *stride = b.shininessStride; break;
    case 11: *p = b.ambient; *stride = b.ambientStride; break;
    case 12: *p = b.diffuse; *stride = b.diffuseStride; break;
    default: *p = b.specular; *stride = b.specularStride; break;
  }
}

}  // namespace

// Each missing value goes into the vertex's own field: a vertex that lacks a kind may
// follow one that carries it (a line loop closed by its first vertex).
void _NvpFillMissingAttrs(NContext* c, NPipeStage* node) {
  CommonPipeData& cpd = *node->pCommonPipeData;
  constexpr int kRows = sizeof(kMissingRows) / sizeof(kMissingRows[0]);
  uint8_t* base[kRows] = {};
  uint32_t stride[kRows] = {};
  bool ci = colorIndexMode(c);
  for (int i = 0; i < kRows; ++i) {
    const uint8_t* p;
    missingSlot(node, kMissingRows[i].slot, &p, &stride[i]);
    // The arrays are read-only to the other stages, but the missing values are written into the
    // vertices' own storage.
    base[i] = const_cast<uint8_t*>(p);
  }
  // The word at the edge-flag pointer also holds the missing-attribute bits, so stepping by the
  // edge-flag stride visits each vertex's change word.
  const uint8_t* cw = cpd.edgeFlag;
  for (uint32_t v = 0; v < cpd.runVertexCount; ++v, cw += cpd.edgeFlagStride) {
    uint32_t word;
    std::memcpy(&word, cw, 4);
    for (int i = 0; i < kRows; ++i) {
      const MissingRow& r = kMissingRows[i];
      // Rows for the other colour mode and slots without an array are passed over. A word of
      // 0x2400 copies three words from attribute 53 and three from 56; with stride 32, vertex 3 is
      // written 96 bytes past the base.
      if (!(word & r.bit) || (r.mode == 1 && ci) || (r.mode == 2 && !ci) || !base[i]) continue;
      std::memcpy(base[i] + size_t(stride[i]) * v, attrPtr(c, r.attr), r.words * 4u);
    }
  }
  node->next[2](c, node);
}

// True when a face has either of the feature bits 0x300000 and the current edge flag is off.
bool _NCurrentEdgeFlagHides(const NContext* c) {
  return ((c->d.feature[0] | c->d.feature[1]) & 0x300000) && !(attrWord(c, 58) & 1);
}

const uint8_t* _NHiddenEdgeWord() {
  // Value 2 means a flag is present and off: bit 0 is clear, so the edge is hidden, and the low
  // two bits are not zero, so _NVertexEdgeWord does not put the current flag in its place.
  static const uint32_t kHidden = 2;
  return reinterpret_cast<const uint8_t*>(&kHidden);
}

// A change word's low byte names no flag for the vertices before a primitive's first edge
// flag: they take the current one.
uint32_t _NVertexEdgeWord(const NContext* c, const CommonPipeData& cpd, uint32_t v) {
  uint32_t w;
  // Copied bytewise, since the stride may leave the word unaligned.
  std::memcpy(&w, cpd.edgeFlag + size_t(cpd.edgeFlagStride) * v, 4);
  // The low two bits are 1 for on, 2 for off and 0 for no flag given. A word of 0x400 becomes
  // 0x401 or 0x402 by the current flag, and its upper bits stay.
  if ((cpd.mask & (1u << 28)) && c->d.arrayPrimitive != 1 && !(w & 3)) w |= (attrWord(c, 58) & 1) ? 1u : 2u;
  return w;
}

void _NvpCopyEdgeFlags(NContext* c, NPipeStage* node) {
  CommonPipeData& cpd = *node->pCommonPipeData;
  // Stops at the capacity of edgeFlags even when the run is longer. The whole change word is
  // stored, so readers must test its low bits and not the word as a whole.
  for (uint32_t v = 0; v < cpd.runVertexCount && v < kChunkEntries; ++v) cpd.edgeFlags[v] = _NVertexEdgeWord(c, cpd, v);
  node->next[3](c, node);
}
