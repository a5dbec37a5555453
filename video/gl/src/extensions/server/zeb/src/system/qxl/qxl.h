// Pixel-unit program builders of the board renderers: register allocator, stage
// emitters, blend emitters and the program constructors.
#pragma once
#include <cstdint>

#include "3d/shared/ninternal.h"
#include "hw/qxpacket.h"

// Claimant stage bits of the register allocator.
enum QxClaimant : uint32_t {
  QXC_ALPHA_TEST = 1,
  QXC_STENCIL_TEST = 2,
  QXC_DEPTH_TEST = 4,
  QXC_BLEND = 8,
  QXC_LOGICOP = 16,
  QXC_STENCIL_UPDATE = 32,
  QXC_DEPTH_UPDATE = 64,
  QXC_RGBA_UPDATE = 128,
  QXC_STIPPLE_TEST = 256,
  QXC_OWNERSHIP_TEST = 512,
};

// Kinds of register request.
enum QxRegType : uint32_t {
  QXT_CC = 0x01,
  QXT_NEW = 0x02,
  QXT_COMBINE = 0x04,
  QXT_PIXEL = 0x08,
  QXT_ITEM = 0x10,
  QXT_SCRATCH_ONLY = 0x20,
  QXT_PREFER_Z = 0x40,
};
constexpr uint32_t QXU_cc = 128;  // the condition, as the allocator hands it out

// The width lines are drawn at: the line width, no wider than kNLineWidthMax.
inline float qxLineWidth(const NContext* c) {
  const float w = attrFloat(c, 91);
  return w < kNLineWidthMax ? w : kNLineWidthMax;
}

// Register allocator.
void qxResetRegisterResources();
uint32_t qxAllocRegisterResource(NUcodeBlock* block, QxUcode* slot, uint32_t regtype,
                                 uint32_t claimant);
void qxFreeRegisterResource(uint32_t reg, uint32_t claimant);
const char* qxClaimantStageName(uint32_t claimant);
const char* qxRegisterName(uint32_t reg);
void qxMarkBuildFailed(uint32_t claimant, const char* name, QxResourceRecord* record);
void qxReportOverRelease(const char* name);
void qxGetScratchSurface(NUcodeBlock* block, NContext* c);

// Slot helpers shared by the constructors.
void qxAppend(QxUcode* slot, uint32_t word);
uint32_t qxIns(uint32_t op, uint32_t a, uint32_t b, uint32_t d, uint32_t bits = 0);
uint32_t qxAddSurface(QxUcode* slot, uint32_t id);  // returns the surface index
uint32_t qxSurfaceId(const QxUcode* slot, uint32_t index);
uint32_t qxPlaneWord(const GLBuffer* buffer);
void qxFirstPixmapRule(QxUcode* slot, uint32_t inserted);
void qxDumpUcode(const QxUcode* slot);

// Stage emitters. Functions 0-7 in GL order NEVER..ALWAYS; stencil operations 0 KEEP,
// 1 ZERO, 2 REPLACE, 3 increment, 4 decrement, 5 INVERT; logic operations 0-15 in GL
// order, 16 saturating add, 17 and 18 clamped subtractions.
void _qxuAlphaTest(QxUcode* slot, uint32_t function, uint32_t as, uint32_t ref, uint32_t t,
                   uint32_t bits);
void _qxuDepthTest(QxUcode* slot, uint32_t function, uint32_t z, uint32_t zb, uint32_t w,
                   uint32_t t, uint32_t bits);
void _qxuDepthNotTest(QxUcode* slot, uint32_t function, uint32_t z, uint32_t zb, uint32_t w,
                      uint32_t t, uint32_t bits);
void _qxuStencilTest(QxUcode* slot, uint32_t function, uint32_t s, uint32_t r, uint32_t m,
                     uint32_t v, uint32_t t, uint32_t bits);
void _qxuStencilNotTest(QxUcode* slot, uint32_t function, uint32_t s, uint32_t r, uint32_t m,
                        uint32_t v, uint32_t t, uint32_t bits);
void _qxuStencilUpdate(QxUcode* slot, uint32_t operation, uint32_t r, uint32_t s, uint32_t x,
                       uint32_t bits);
void _qxuLogicOp(QxUcode* slot, uint32_t operation, uint32_t cs, uint32_t cd, uint32_t t0,
                 uint32_t t1, uint32_t bits);
void _qxuAlphaSaturate(QxUcode* slot, uint32_t as, uint32_t ad, uint32_t f, uint32_t t,
                       uint32_t bits);

// Blend emitters. Each returns true when it emitted a saturating add in its
// conditional form, which leaves the condition ANDed with the carry.
bool _qxuBlendColor(QxUcode* slot, uint32_t src, uint32_t dst, uint32_t cs, uint32_t cd,
                    uint32_t t0, uint32_t t1, uint32_t bits);
bool _qxuBlendColorSrcAlpha(QxUcode* slot, uint32_t src, uint32_t dst, uint32_t cs, uint32_t as,
                            uint32_t cd, uint32_t t0, uint32_t t1, uint32_t bits);
bool _qxuBlendColorDstAlpha(QxUcode* slot, uint32_t src, uint32_t dst, uint32_t cs, uint32_t as,
                            uint32_t cd, uint32_t ad, uint32_t t0, uint32_t t1, uint32_t f,
                            uint32_t bits);
bool _qxuBlendAlphaBuffer(QxUcode* slot, uint32_t src, uint32_t dst, uint32_t as, uint32_t ad,
                          uint32_t t0, uint32_t t1, uint32_t bits);
bool _qxuBlendTex(QxUcode* slot, uint32_t src, uint32_t dst, uint32_t cb, uint32_t as,
                  uint32_t cd, uint32_t ad, uint32_t dest, uint32_t t0, uint32_t t1, uint32_t f,
                  uint32_t bits);

enum QxBlendTable { QXB_COLOR, QXB_SRC_ALPHA, QXB_DST_ALPHA, QXB_ALPHA_BUFFER, QXB_TEX };
// True when the pair's sequence in that table ends in a saturating add.
bool qxBlendSaturates(QxBlendTable table, uint32_t src, uint32_t dst);

// Program constructors: 1 on success (slot valid), 0 when the board cannot draw the state.
int qxg_ConstructQxUcode(NUcodeBlock* block, QxUcode* slot, uint32_t ucodeFlags,
                         uint32_t modifier, uint32_t dataAttr);
int qxg_ConstructQxSpanUcode(NUcodeBlock* block, QxUcode* slot, int withAlpha);
int qxg_ConstructQxTexBlendUcode(NUcodeBlock* block, QxUcode* slot);

// The write-mask packet: loads the board's write mask for the given surface.
void qxSendWriteMask(NUcodeBlock* block, uint32_t surfaceId, uint32_t mask);
