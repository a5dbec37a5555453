// Records of the rendering core: context, pipes, stage nodes and library-wide state.
#pragma once
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "zeb/zeb.h"

struct NPipeStage;
struct NPrimPipe;
using NStageProc = void (*)(NContext*, NPipeStage*);
using NColorArrayProc = void (*)(NContext*, uint32_t count, const void* in, void* out);
struct NTexLevel;
using NTexSampleProc = void (*)(NContext*, NPipeStage*, NTexLevel*);
// Colour draw conversion of the pixel paths: four floats to the span values and the pixel.
using NPixelColorProc = void (*)(NContext*, const float* rgba, float* red, float* green, float* blue,
                                 float* alpha, uint32_t* packed);

constexpr int kStageIds = 110;
constexpr int kStageEnd = 109;
constexpr int kStageRender = 23;
constexpr int kPipes = 16;
constexpr int kPrimPipes = 11;
constexpr int kChunkEntries = 516;
// Work rows that carry an array polygon or fan across chunks.
constexpr uint32_t kArrayCarryRows = 6;
constexpr uint32_t kArrayCarryVertices = 168;
constexpr int kSpanEntries = 1284;
constexpr int kMaxClipRects = 32;

// Dirty-word bits.
enum : uint32_t {
  NDIRTY_MATRIX = 0x1,
  NDIRTY_RENDER_MODE = 0x2,
  NDIRTY_SCALED_PAIR = 0x4,
  NDIRTY_TEXTURE_PARAMS = 0x8,
  NDIRTY_FACE = 0x10,
  NDIRTY_VIEWPORT = 0x20,
  NDIRTY_EDGE_FLAG = 0x40,
  NDIRTY_MATERIAL = 0x80,
  NDIRTY_LIGHTING = 0x100,
  NDIRTY_FEEDBACK = 0x200,
  NDIRTY_COLOR_MODE = 0x400,
  NDIRTY_POINT = 0x800,
  NDIRTY_LINE = 0x2000,
  NDIRTY_POLYGON = 0x4000,
  NDIRTY_SMOOTH = 0x8000,
  NDIRTY_RASTER_POS = 0x10000,
  NDIRTY_FB_FORMAT = 0x20000,
  NDIRTY_FOG = 0x40000,
  NDIRTY_FRAGMENT = 0x80000,
  NDIRTY_WRITE_MASKS = 0x100000,
  NDIRTY_PIXEL_TRANSFER = 0x200000,
  NDIRTY_TEXTURE_MODE = 0x400000,
  NDIRTY_BUFFERS = 0x800000,
  NDIRTY_LIGHTS = 0x1000000,
  NDIRTY_CLIP_PLANES = 0x2000000,
  NDIRTY_TEXTURE_IMAGE = 0x4000000,
  NDIRTY_BUFFER_SLOTS = 0x8000000,
  NDIRTY_CURRENT_COLOR = 0x20000000,
  NDIRTY_CLIP_RECTS = 0x40000000,
};

// One built pixel-unit program and its packet prologue: 125 words.
struct QxUcode {
  uint32_t valid;             // word 0: 1 after a successful build
  uint32_t dataAttr;          // word 1: vertex-data format the render function serves
  uint32_t header;            // word 2: packet header with item count 0
  uint32_t surfaceCount;      // word 3: 16-bit ids while building, then surface words
  uint32_t surfaces[16];      // word 4: two 16-bit ids a word, first in the low half
  uint32_t iCnt;              // word 20
  uint32_t ins[48];           // word 21
  uint32_t clipCount;         // word 69: 2 or 0
  uint32_t clip[2];           // word 70: minimum, maximum corner
  uint32_t writeMaskFlag;     // word 72: the prologue carries the write-mask word
  uint32_t writeMask;         // word 73
  uint32_t constCount;        // word 74
  uint32_t consts[15];        // word 75
  uint32_t reserved;          // word 90
  uint32_t prologue[32];      // word 91: the ready prologue
  uint32_t prologueLength;    // word 123: in words, without the per-packet words
  uint32_t perPacketPos;      // word 124: first per-packet word within the prologue
};
static_assert(sizeof(QxUcode) == 125 * 4);
static_assert(offsetof(QxUcode, surfaces) == 4 * 4);
static_assert(offsetof(QxUcode, iCnt) == 20 * 4);
static_assert(offsetof(QxUcode, clipCount) == 69 * 4);
static_assert(offsetof(QxUcode, writeMaskFlag) == 72 * 4);
static_assert(offsetof(QxUcode, constCount) == 74 * 4);
static_assert(offsetof(QxUcode, prologue) == 91 * 4);
static_assert(offsetof(QxUcode, prologueLength) == 123 * 4);
static_assert(offsetof(QxUcode, perPacketPos) == 124 * 4);

// Per-pipe command-writer block of the board code; the core only sets it up.
struct NUcodeBlock {
  uint32_t screenWord;        // first word of the GLScreen record
  NContext* owner;
  void* screen;               // GLScreen record
  uint32_t itemCount;         // 255: no open packet
  uint32_t* openHeader;
  QxUcode ucode[6];           // program slots, owned by the board code
  uint32_t directWrite;       // pixel pipes: rows go straight into the buffer, no program
  uint32_t slotIndex;
  uint32_t unused1[2];
  void* queue;
};

struct NBufferSlot {
  GLBuffer* buffer;
  void* base;
  uint32_t bytesPerPixel;
  uint32_t stride;
};

struct NLightRecord {
  uint32_t w[25];
};
static_assert(sizeof(NLightRecord) == 100);

// Derived record of one enabled light; apart from the first word and the link, a copy of
// its NLightRecord in the same order.
struct NLightState {
  float attenuationSwitch;  // constant attenuation, or -1 when the attenuations are (1, 0, 0)
  uint32_t type;
  float ambient[4];
  float diffuse[4];
  float spotDirection[3];   // unit vector opposite the spot direction
  float position[4];        // w = 0: unit vector towards the light
  float spotExponent;
  float cutoffCosine;       // -1: no cone
  float attenuation[3];     // constant, linear, quadratic
  float specular[4];
  NLightState* next;
};

// Window coordinates of one vertex.
struct NWindowVertex {
  int32_t x;   // 0: 1/8 pixel
  int32_t y;   // 4: 1/8 pixel, down
  int32_t z;   // 8: depth units
  uint32_t spare;  // 12: no stage writes it
  float fx;    // 16: quotients of the general fallback
  float fy;    // 20
  float fz;    // 24
};
static_assert(sizeof(NWindowVertex) == 28);
static_assert(offsetof(NWindowVertex, spare) == 12 && offsetof(NWindowVertex, fx) == 16);

struct NPixelMapEntry {
  uint32_t index;
  uint32_t size;
  uint32_t* values;
};
struct NPixelMapBlock {
  NPixelMapEntry entry[10];
};

// Colour and material sources of one face.
struct PipeColorRecord {
  const uint8_t* currentColor;
  const uint8_t* perVertexColor;
  uint32_t copiedWord;
  const uint8_t* const* colorInUse;  // &currentColor or &perVertexColor
  const uint8_t* emission;
  const uint8_t* shininess;
  const uint8_t* ambient;
  const uint8_t* diffuse;
  const uint8_t* specular;
  uint32_t strideInUse;
  uint32_t perVertexStride;
  uint32_t copiedWord2;
  uint32_t emissionStride;
  uint32_t shininessStride;
  uint32_t ambientStride;
  uint32_t diffuseStride;
  uint32_t specularStride;
  void* lightArray;
  void* specularIndex;
  void* ambientProducts;
  void* diffuseProducts;
  void* specularProducts;
  void* sceneColor;
};

struct NAttrEntry {
  const uint8_t** slot;
  uint32_t advance;
};
struct NCarryPair {
  const uint8_t** slot;
  uint32_t stride;
};

// Span mask codes, one byte per fragment.
enum NSpanMaskCode : uint8_t {
  SPAN_DEAD = 0,
  SPAN_LIVE = 1,
  SPAN_STENCIL_FAILED = 2,
  SPAN_DEPTH_FAILED = 0x0a,
  SPAN_STENCIL_PASSED = 0x0f,
};

// The one sampler record every pipe's span points to: the level (or two levels) a
// lookup reads and the filter in effect.
struct NTexLevel {
  uint32_t unused[3];
  int32_t level;
  int32_t level2;
  int32_t rowLength;     // of level, border included
  int32_t rowCount;
  int32_t rowLength2;    // of level2
  int32_t rowCount2;
  uint32_t filter;
  float lambda;
};

// One converted texel: red, green and blue in channel-maximum scale, alpha in 0..1, and
// the packed pixel the texture-blend pass reads.
struct NTexel {
  float r, g, b, a;
  uint32_t packed;
};
static_assert(sizeof(NTexel) == 20);

// Head of a context's texture block. The level pointer array follows it, then the texel
// arrays of the levels, level 0 first, each with a one-texel border.
struct NTexMemory {
  NTexImage image;   // level 0 as bound: border word 1, width and height with that border
  NTexel** levels;   // first interior texel of each level
};

// One row of fragments on the software path. Colours are in channel-maximum scale (the
// index in colour-index mode), alpha in 0..1. Runs use pX[0], pY[0] only: fragment i is at
// (pX[0] + i, pY[0]); points and lines give every fragment its own position.
struct NSpan {
  float* pRed;
  float* pGreen;
  float* pBlue;
  float* pAlpha;
  uint32_t* pZ;
  float* pS;             // texel red after the lookup
  float* pT;             // texel green after the lookup
  float* pQ;             // texel blue after the lookup
  uint8_t* pStencilOut;
  float* pDstRed;        // destination colour, 0..255
  float* pDstGreen;
  float* pDstBlue;
  float* pDstAlpha;      // 0..1; 1.0 until an alpha buffer is read
  uint32_t* pDstZ;
  uint8_t* pDstStencil;
  int32_t* pX;
  int32_t* pY;
  int32_t length;        // 0..kSpanEntries
  uint8_t* pMask;
  uint32_t* pPacked;
  NTexLevel* pTexLevel;
  float* pTexAlpha;
  int32_t stippleCount;
  int32_t stippleRepeat;
  uint32_t stipplePattern;
  int32_t stippleStarted;
};

// The span arrays every pipe of every context shares.
struct NSpanArrays {
  float red[kSpanEntries];
  float green[kSpanEntries];
  float blue[kSpanEntries];
  float alpha[kSpanEntries];
  uint32_t z[kSpanEntries];
  float s[kSpanEntries];
  float t[kSpanEntries];
  float q[kSpanEntries];
  float dstRed[kSpanEntries];
  float dstGreen[kSpanEntries];
  float dstBlue[kSpanEntries];
  float dstAlpha[kSpanEntries];
  uint32_t dstZ[kSpanEntries];
  int32_t x[kSpanEntries];
  int32_t y[kSpanEntries];
  uint32_t packed[kSpanEntries];
  float texAlpha[kSpanEntries];
  uint8_t stencilOut[kSpanEntries];
  uint8_t dstStencil[kSpanEntries];
  uint8_t mask[kSpanEntries];
};

// Per-primitive set-up of a software rasteriser, pointed to by CommonPipeData::spanSetup
// while its spans run. The interpolation stages read the fields up to startQ; the
// rasterisers keep their own after them.
struct NSpanSetup {
  int32_t count;         // fragments the interpolation stages fill
  int32_t reverse;       // non-zero: start values belong to the last entry
  float dAdx;
  float dsdx, dsdy;
  float dtdx, dtdy;
  float dqdx, dqdy;
  float startA, startS, startT, startQ;
  // The triangle rasteriser's own fields.
  struct Vertex {
    const NWindowVertex* window;
    const float* color;    // colour record: R, G, B (or the index), A
    float sq, tq, q;       // s x q, t x q, q
  } vertex[3];
  int32_t spanX;           // the run's pixel x on the long edge
  int32_t spanOffset;      // 0 left to right from the long edge, else 1 - n
  int32_t longX, longStep; // 16.16 pixels, per row
  struct Part {
    int32_t lastRow;
    int32_t shortX, shortStep;  // 16.16 pixels at the part's first row, per row
  } part[2];               // upper (top to middle vertex), lower
};

struct CommonPipeData {
  uint32_t opcode;
  uint32_t mask;
  uint32_t packetVertexCount;
  uint32_t stripCount;
  uint32_t perPacketWords;
  uint32_t perVertexWords;
  uint32_t runVertexCount;
  uint32_t primitiveCount;
  uint32_t* lightingCount;
  uint32_t nextVertex;
  uint32_t primitiveByteStep;
  uint32_t builtOpcode;
  uint32_t builtMask;
  uint32_t overlap;
  uint32_t minimum;
  uint32_t maximum;
  uint32_t* stripLengths;
  // Attribute slots and their byte strides.
  const uint8_t* position;
  const uint8_t* normal;
  const uint8_t* texCoord;
  const uint8_t* edgeFlag;
  const uint8_t* perPrimitive;
  uint32_t positionStride;
  uint32_t normalStride;
  uint32_t texCoordStride;
  uint32_t edgeFlagStride;
  uint32_t perPrimitiveStride;
  NCarryPair carry[13];
  uint32_t carryWords;
  uint32_t entryCount;
  const uint8_t* fetchRead;
  uint32_t fetchOffset;
  // The array's own normals while renormalised ones stand in the normal slot; the fetch
  // stage makes these current.
  const uint8_t* givenNormal;
  uint32_t givenNormalStride;
  NAttrEntry entries[29];
  uint32_t wordsConsumed;
  PipeColorRecord front;
  PipeColorRecord back;
  NPrimPipe* primPipe;
  // Shared arena work arrays, 516 entries each.
  float (*clipCoords)[4];
  float (*eyeCoords)[4];
  NWindowVertex* windowVertices;
  float (*eyeNormals)[3];
  float (*texCoords)[4];
  uint32_t* edgeFlags;
  float (*vertexColors)[4];
  uint32_t (*packedColors)[5];
  uint32_t* clipCodes;
  uint32_t* primitiveList;
  void* lightArrays[2];
  NSpanSetup* spanSetup;
  NSpan span;
  uint32_t inChunk;
  uint32_t directColor;
  uint32_t built;
  uint32_t builtForPacket;
  NUcodeBlock* block;
  NStageProc firstFetch;
  // Set while the user-plane pass runs its pieces: it, not the gate, runs the end hook.
  uint32_t endHookHeld;
};

struct NPipeStage {
  NStageProc next[kStageIds];
  CommonPipeData* pCommonPipeData;
  PipeColorRecord* color;
  void* perOperation;
  NStageProc spanWriterProcs[8];
  uint32_t fastTransformInhibit;
  uint32_t singleColor;
  uint32_t backLighting;
  uint32_t flatShading;
  const void* flatColor;
  uint32_t colorMaterial;
  uint32_t lighting;
  uint32_t feature;
  uint32_t spanInterp;
  NPipeStage* frontNode;
  NPipeStage* backNode;
  uint32_t lastStageId;
  uint32_t fetchLink;  // id whose successor is the first fetch stage; 0xff: none
  NStageProc renderFn;  // the face's board render function, as its selector chose it
};

struct NPipe {
  NPipeStage front;
  NPipeStage back;
  CommonPipeData common;
};

using NRenderSelector = NStageProc (*)(NContext*, NPipeStage*, uint32_t mask);
// View-volume clip entry: called with the primitive's OR of clip codes.
using NClipEntry = void (*)(NContext*, NPipeStage*, uint32_t codes);
// User-plane procedure: per-vertex codes and distance records (six floats a vertex).
using NUserClipProc = void (*)(NContext*, NPipeStage*, uint32_t* codes, float (*distances)[6]);

struct NPrimPipe {
  void (*begin)(NContext*);
  void (*validate)(NContext*, NPrimPipe*, uint32_t argument);
  float* composite;
  float* modelview;
  uint32_t dirtyMask;
  uint32_t accumulated;
  int32_t renderStatus;
  uint32_t cleared;
  uint32_t packedFlat[5];
  float scaledFlat[5];
  NRenderSelector selectRender;
  NStageProc faceCull;
  NClipEntry clipEntry;
  NUserClipProc userClip;
  NStageProc stippleReset;
  NStageProc stipple;
  uint32_t materialConstant;
  uint32_t colorConstant;
  const uint8_t* colorSource[2];
  NStageProc frontColorProc;
  NStageProc backColorProc;
};

// Colour conversion slots: 1 pack vertex colours, 2 scale vertex colours,
// 3 pack a colour array, 4 scale a colour array, 5 unpack pixels.
struct NColorHooks {
  NStageProc packVertexColors;
  NStageProc scaleVertexColors;
  NColorArrayProc packColors;
  NColorArrayProc scaleColors;
  NStageProc unpackPixels;
};

struct NSelectRecord {
  uint32_t changed;
  uint32_t depth;
  uint32_t names[1024];
  int (*callback)(void* argument, const uint32_t* names, int32_t count, float zmin, float zmax);
  void* argument;
};

struct NTexGenCopy {
  uint32_t mode;
  float plane[4];
};

// State derived from the attributes; cleared as a whole by _NResetContext.
struct NDerivedState {
  float modelview[16];
  float projection2[16];   // P2: second-set projection
  float composite[16];
  float inverseModelview[16];
  float window[16];
  float fogMatrix[16];
  float objectMatrix2[16];
  float clipPlaneMatrix[16];
  float clipPlaneObjectMatrix[16];
  float planeMatrix[16];
  uint32_t dirty;
  uint32_t matrixChanged[4];
  uint32_t inverseRecompute;
  uint32_t projectionRecompute;
  uint32_t inverseValid;
  uint32_t modelviewAffine;
  uint32_t projectionAffine;
  uint32_t compositeAffine;
  uint32_t objectSpaceLighting;
  NPrimPipe primPipes[kPrimPipes];
  // Clip rectangles.
  uint32_t clipRectCount;
  const uint32_t* clipList[2];
  uint32_t clipListWord;
  uint32_t drawableRect[2];
  int32_t clipRects[kMaxClipRects][4];
  // Lights.
  uint32_t* lightEnables;
  NLightRecord* lights;
  NLightState* lightDerived;
  uint32_t lightCapacity;
  uint32_t lightEnableCapacity;
  uint32_t lightCount;
  uint32_t lightEnableCount;
  // Clip planes.
  float (*clipPlanes)[4];
  uint32_t* clipPlaneEnables;
  uint32_t clipPlaneEnableCount;
  uint32_t clipPlaneCount;
  uint32_t clipPlaneCapacity;
  uint32_t clipPlaneEnableCapacity;
  uint32_t anyClipPlane;
  float depthMax;
  float depthRecip;
  NColorHooks colorHooks;
  void* feedbackBuffer;
  NBufferSlot slots[21];
  uint32_t drawTargetCount;
  NBufferSlot* drawTargets[4];
  NBufferSlot* drawCompanions[4];
  uint32_t currentDrawTarget;
  float alphaMax;
  float alphaRecip;
  NBufferSlot* readBuffer;
  NTexMemory* texMemory;
  uint32_t texBound;       // level 0 bound, and every level when the filter needs them
  NPixelMapBlock* pixelMaps;
  NPixelMapEntry* pixelMapEntries[10];
  NSelectRecord* selectRecord;
  uint32_t feature[2];
  uint32_t drawableClipMode;
  NPipe* currentPipe;
  uint32_t hitShift;
  float hitMin;
  float hitMax;
  uint32_t hitPending;
  // Feedback x and y are taken from these (1/8 pixel): GL window coordinates of the buffer.
  float feedbackOriginX;
  float feedbackOriginY;
  uint32_t packedCurrentColor[5];
  uint32_t packedLineColor[5];
  uint32_t textureWord;
  uint32_t texBlendBox[3];
  GLBuffer* scratchSurface;
  GLBuffer* scratchBuffer;
  // Window transform.
  float windowBox[6];     // xmin, xmax, ymin, ymax, zmin, zmax
  int32_t windowBoxInt[6];
  uint32_t depthFunction;
  uint32_t viewportClip;
  uint32_t logicOp;
  uint32_t colorWrite, colorWriteNot, alphaWrite, alphaWriteNot;
  uint32_t depthWrite, depthWriteNot, stencilWrite, stencilWriteNot;
  // Colour map.
  uint32_t colorIndexWord;
  float indexScale;
  float indexMultiplier;
  float channelMax[3];
  float channelRecip[3];
  float packScale[3];
  uint32_t channelShift[3];
  uint32_t channelMask[3];
  float channelUnit[3];
  uint32_t indexOr;
  // Texture.
  NTexGenCopy texGen[4];
  uint32_t texMatrixIdentity;
  uint32_t noTexGen;
  uint32_t texHardware;
  uint32_t texRecording;
  uint32_t texGenEyeSpace;
  // Texture binding: the block's levels and what they hold.
  NTexel** texLevels;
  uint32_t texAllocated;
  uint64_t texChecksum;      // of the last level-0 bind
  uint32_t texChecksumLevel;
  int32_t texAllocWidth, texAllocHeight;
  uint32_t texAllocLevels;   // level pointers in the block
  float texLevelBias;
  uint32_t texLevelCount;    // levels of the bound chain
  int32_t texWidth0, texHeight0;
  uint32_t texBoundLevels;   // bit l: level l holds texels of the bound level 0's chain
  // Texture parameters of the bound image's dimension.
  float texBorderColor[4];
  NTexSampleProc texMinSampler, texMagSampler, texSampler;  // the last is the one in use
  uint32_t texMinFilter, texMagFilter;
  float texEnvColor[4];      // red, green, blue scaled to the channel maxima
  uint32_t texRepeatS, texRepeatT;
  NStageProc texEnvProc;
  float texCrossover;
  // Faces.
  uint32_t faceState;
  uint32_t frontCulled;
  uint32_t backCulled;
  uint32_t frontFace;
  // Dither and fog.
  uint32_t ditherBits[3], ditherShift[3], ditherShift2[3];
  float ditherScale[3];
  uint32_t fogInverseValid;
  float fog[4];            // a, b, c, d
  uint32_t polygonSmooth;
  uint32_t stipplProgram;
  uint32_t stippleRows[32];
  // Primitive in progress.
  uint32_t stripParity;
  uint32_t arrayPrimitive;
  uint32_t gatherMode;
  uint32_t leaveCurrent;  // 1 while a packet that a split closed runs: no attribute fetch
  uint32_t lineStippleRestart[3];
  uint32_t polygonStippleFlag;  // set by the polygon selector: stippled fill on the board
  // Lighting (derived at light validation).
  NLightState* enabledLights;
  uint32_t allLightsSimple;
  float modelAmbient[4];
  float viewer[4];
  uint32_t localViewer;
  float halfViewer[3];
  float modelviewScale;
  NStageProc stage7Proc;
  NStageProc stage8Proc;
  uint32_t specularIndex[2];        // front, back
  float sceneColor[2][3];
  float ambientProducts[2][34][4];
  float diffuseProducts[2][34][4];
  float specularProducts[2][34][4];
  // Raster position and the vertex pipeline.
  float rasterClipCoords[4];
  NStageProc lineRasteriser;
};

// The pixel operation in progress. The fields the colour unpack rows and draw conversions
// read lead; the rest of the record is not laid out yet.
// Draw-side conversions of the pixel paths, one per kind of pixel; the validators pick
// one per operation.
using NPixelIndexProc = void (*)(NContext*, uint32_t index, float* red, float* green, float* blue, float* alpha,
                                 uint32_t* packed, uint32_t mask);
using NPixelDepthInProc = void (*)(NContext*, const float* value, uint32_t* depth);
using NPixelStencilProc = void (*)(uint32_t* value, const NPixelMapEntry* map, int32_t shift, int32_t offset,
                                   uint32_t mask);
union NPixelDrawConvert {
  NPixelColorProc color;
  NPixelIndexProc index;
  NPixelDepthInProc depth;
  NPixelStencilProc stencil;
};
// Read-side conversions: a frame-buffer word to four floats, or a depth value in place.
using NPixelReadColorProc = void (*)(NContext*, const uint32_t* pixel, float* rgba);
using NPixelDepthOutProc = void (*)(NContext*, float* value);
union NPixelReadConvert {
  NPixelReadColorProc color;
  NPixelDepthOutProc depth;
  NPixelIndexProc index;
  NPixelStencilProc stencil;
};

// One pixel operation (DrawPixels, ReadPixels, CopyPixels, Bitmap): the entry points fill
// the arguments, the pipe the span pointers, the validators the slots, procedures,
// maxima and zoom fields, and the stages move the row fields on.
struct NPixelRequest {
  NStageProc pixelProc;      // CopyPixels: the row conversion stage 104 runs
  NStageProc stepProc;       // zoom and step, stage 106
  NStageProc srcRepackProc;  // stage 102
  NStageProc dstRepackProc;  // stage 103
  NPixelDrawConvert drawConvertProc;
  NPixelReadConvert readConvertProc;
  NBufferSlot* dstSlot;
  NBufferSlot* srcSlot;
  NBufferSlot* alphaSlot;    // of the current draw buffer, or null
  const uint8_t* pClient;    // advanced past each row; ReadPixels writes through it
  uint32_t* pRow;            // packed pixels of the row
  float* pSpanRed;
  float* pSpanGreen;
  float* pSpanBlue;
  float* pSpanAlpha;
  uint32_t* pSpanZ;
  uint8_t* pSpanStencil;
  float* pTemp;              // four floats per pixel
  int32_t dstMax;            // (1 << bits of the written buffer) - 1
  int32_t srcMax;            // (1 << bits of the read buffer) - 1
  int32_t pixelCount;        // pixels per row for unpack and destination repack
  uint32_t formatIndex;
  uint32_t typeIndex;
  int32_t copyType;          // CopyPixels: 0 colour, 1 stencil, 2 depth
  int32_t srcX, srcY;
  int32_t readWidth, readHeight;
  int32_t dstX, dstY;        // of the current row; dstY moves by rowStep
  int32_t cols, rows;
  int32_t outX, outY, outCount;  // the row the writer gets after zoom
  int32_t zoomYStep;         // fraction of zoom y in 1/65536
  int32_t zoomYAcc;          // 16 fraction bits
  float bitmapColor[4];      // scaled to the channel maxima
  float xorig, yorig, xmove, ymove;
  int32_t rowStep;           // +1 or -1
  int32_t tempStride;        // in four-float units; 0: one temporary
  int32_t spanStride;        // in elements
  int32_t writeKind;         // 0 read, 1 depth, 2 stencil, 3 colour
};

struct NContext {
  uint32_t attr[420];
  NDerivedState d;
  NUcodeBlock* currentBlock;
  NPipe pipes[kPipes];
  int32_t lastFace[4];
  uint32_t pixelPipeChange;
  NPixelRequest* pixelRequest;
  NPixelRequest pixelRequestBlock;
  NUcodeBlock blocks[kPipes];
};

// Register allocator of the program builders: one record per board resource.
enum QxResource : uint32_t {
  QXR_RGB0, QXR_RGB1, QXR_Z0, QXR_Z1, QXR_PR0, QXR_PR1, QXR_CC, QXR_SCRATCH_PIXMAP,
  QXR_SCRATCH_CC, QXR_COUNT
};
struct QxResourceRecord {
  uint32_t claimant[8];       // stage bits of the claims, in claim order
  uint32_t count;             // use count
};
struct QxRegisterState {
  QxResourceRecord res[QXR_COUNT];
  int32_t scratchPixmapIndex;  // surface index of the scratch pixmap, -1 unused
  int32_t scratchCCIndex;      // never set
  uint32_t buildFailed;
};

// Library-wide state. One instance; tests reset it with _NResetLibrary.
struct NLibraryState {
  NContext* currentNContext;
  uint32_t nDebugFlags;
  NAllocFn allocate;
  NFreeFn free;
  uint8_t* arena;
  void* buffers[64];            // start of each arena buffer, by carve order
  uint32_t started;
  uint32_t abortCount;
  float composite[16];          // composite copy of the last matrix validation
  NStageProc stageOverride[kStageIds];  // test seam: forced procedure per stage id
  uint32_t pipeBuilds;          // pipe builds since start
  uint32_t walkStopped;         // set by a packet that leaves the buffer unparseable
  NSpanArrays spanArrays;
  NTexLevel texLevel;
  // Chunk work areas.
  const uint8_t* chunkSaved[32];
  uint32_t chunkA[432];
  uint32_t chunkB[432];
  // Array polygons and fans: each chunk's elements, V0 first, one row per array.
  uint8_t arrayCarry[kArrayCarryRows][kArrayCarryVertices * 16];
  // Board program builders.
  QxRegisterState qxRegs;
  uint32_t lastWriteMask;       // the board's write mask as last loaded by a GL packet
  uint32_t ucodeDumpSwitch;     // print every built program
  // Textured polygons may take the board's texture-blend pass. Off while the pass draws
  // nothing: they take software texturing instead.
  uint32_t texBlendPass;
};
extern NLibraryState nLib;
void _NResetLibrary();

// Arena buffers by carve order (0-based).
enum NArenaBuffer : int {
  AB_READBACK1, AB_READBACK2, AB_CLIP1, AB_CLIP2, AB_CLIP3, AB_CLIP4, AB_CLIP5,
  AB_PROJ1, AB_PROJ2, AB_PROJ3, AB_PROJ4, AB_TEXBLEND_PTRS, AB_TEXBLEND_ENDS,
  AB_TEXCOORD, AB_CLIPCOORD, AB_EYECOORD, AB_WINVERTEX, AB_EYENORMAL, AB_PERPRIM,
  AB_EDGEFLAG, AB_VCOLOR, AB_PCOLOR, AB_CLIPCODE, AB_LIGHTS, AB_IMAGE_A, AB_IMAGE_B,
  AB_TEXBLEND_WORK, AB_STAGETABLE, AB_STENCILOPS, AB_RECIPROCAL, AB_PRIMLIST,
  AB_BYTEREPLICATE, AB_RGBAPACK, AB_FOG, AB_PIXOP1, AB_PIXOP2, AB_PIXOP3, AB_PIXOP4,
  AB_PIXOP5, AB_BLEND1, AB_BLEND2, AB_UNFILLED1, AB_UNFILLED2, AB_UNFILLED3,
  AB_UNFILLED4, AB_CLIPPLANE_SCRATCH, AB_COUNT
};

struct NArenaRow {
  int id;
  uint32_t elements;
  uint32_t elementBytes;
  uint32_t align;
};
constexpr uint32_t kArenaBytes = 11738748;
// Six distances and one code word per vertex of a chunk.
constexpr uint32_t kClipPlaneScratchBytes = 516 * 7 * 4;

inline constexpr NArenaRow arenaCarveTable[] = {
    {AB_READBACK1, 1280, 4, 4},       {AB_READBACK2, 1280, 4, 4},
    {AB_CLIP1, 510, 16, 4},           {AB_CLIP2, 510, 16, 4},
    {AB_CLIP3, 510, 16, 4},           {AB_CLIP4, 510, 16, 4},
    {AB_CLIP5, 510, 12, 4},           {AB_PROJ1, 1032, 16, 4},
    {AB_PROJ2, 1032, 16, 4},          {AB_PROJ3, 1032, 16, 4},
    {AB_PROJ4, 1032, 4, 4},           {AB_TEXBLEND_PTRS, 1024, sizeof(void*), alignof(void*)},
    {AB_TEXBLEND_ENDS, 1024, sizeof(void*), alignof(void*)},
    {AB_TEXCOORD, 516, 16, 4},        {AB_CLIPCOORD, 516, 16, 4},
    {AB_EYECOORD, 516, 16, 4},        {AB_WINVERTEX, 516, 28, 4},
    {AB_EYENORMAL, 516, 12, 4},       {AB_PERPRIM, 516, 16, 4},
    {AB_EDGEFLAG, 516, 4, 4},         {AB_VCOLOR, 516, 16, 4},
    {AB_PCOLOR, 516, 20, 4},          {AB_CLIPCODE, 516, 4, 4},
    {AB_LIGHTS, 2 * 8 * 35, 4, 4},    {AB_IMAGE_A, 1280 * 1024, 4, 4},
    {AB_IMAGE_B, 1280 * 1024, 4, 4},  {AB_TEXBLEND_WORK, 873812, 1, 4},
    {AB_STAGETABLE, kStageIds, sizeof(void*), alignof(void*)},
    {AB_STENCILOPS, 4, sizeof(void*), alignof(void*)},
    {AB_RECIPROCAL, 10273, 4, 4},     {AB_PRIMLIST, 517, 4, 4},
    {AB_BYTEREPLICATE, 256, 4, 4},    {AB_RGBAPACK, 2064, 4, 4},
    {AB_FOG, 2064, 4, 4},             {AB_PIXOP1, 1284, 4, 4},
    {AB_PIXOP2, 1284, 4, 4},          {AB_PIXOP3, 1284, 4, 4},
    {AB_PIXOP4, 1284, 4, 4},          {AB_PIXOP5, 1284, 4, 4},
    {AB_BLEND1, 1284, 16, 4},         {AB_BLEND2, 1284, 16, 4},
    {AB_UNFILLED1, 168, 56, 4},       {AB_UNFILLED2, 168, 40, 4},
    {AB_UNFILLED3, 168, 32, 4},       {AB_UNFILLED4, 168, 4, 4},
    // Per-vertex user-clip distances and codes of one chunk; taken from the reserve.
    {AB_CLIPPLANE_SCRATCH, kClipPlaneScratchBytes, 1, 4},
};
static_assert(sizeof(arenaCarveTable) / sizeof(arenaCarveTable[0]) == AB_COUNT);

template <typename T>
inline T* arenaBuffer(int id) {
  return static_cast<T*>(nLib.buffers[id]);
}
inline NStageProc* stageTable() { return arenaBuffer<NStageProc>(AB_STAGETABLE); }
inline float* reciprocalTable() { return arenaBuffer<float>(AB_RECIPROCAL); }
inline uint32_t* byteReplicateTable() { return arenaBuffer<uint32_t>(AB_BYTEREPLICATE); }

// Word and float access to the attribute block.
inline float asFloat(uint32_t w) { return std::bit_cast<float>(w); }
inline uint32_t asWord(float f) { return std::bit_cast<uint32_t>(f); }

// Library services.
int _NAllocData();
void _NFreeData();
void* _Nalloc(uint32_t size);
void _Nfree(void* block);
void* _NallocU(uint32_t size);
void _NfreeU(void* block);
void _NCopyWords(const void* source, void* destination, uint32_t count);
void _NClearWords(void* destination, uint32_t count);
int _NLowestBitNumber(uint32_t word);
NStageProc _NRenderStageProc();
int _NDebugPrint(const char* format, ...) __attribute__((format(printf, 1, 2)));
void _NNullProc(NContext*, NPipeStage*);
void _NAbortStage(NContext* context, NPipeStage* node);
