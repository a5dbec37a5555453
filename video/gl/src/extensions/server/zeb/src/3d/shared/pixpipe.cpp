// Pixel pipes: DrawPixels, ReadPixels, CopyPixels and Bitmap run as chains of row stages.
// A producer (unpack, bitmap bits, frame-buffer read) hands on rows in pieces no wider
// than the span arrays; transfer and repack work on the piece, the zoom stage replicates
// it into the zoom buffers and the writer sends it to the board or straight to a buffer.
#include "pixpipe.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "../../../../../../include/glproto/glpixel.h"
#include "nmath.h"
#include "pixtransfer.h"
#include "stagetable.h"
#include "system/qxl/qxwriter.h"

namespace {

using glproto::ZoomStepper;

constexpr uint32_t kSelectDepth = 0x900, kSelectStencil = 0x200, kSelectAlpha = 0xff0000;
constexpr int kDepthSlot = 4, kStencilSlot = 5;
// Entries of a zoomed piece handed to the writer at once: the zoom buffers' length.
constexpr int32_t kZoomEntries = kSpanEntries;
// Point words hold 13 bits of x and of y: nothing outside lands where it should.
constexpr int64_t kPointLimit = 0x2000;
constexpr uint32_t kImageWords = 1280 * 1024;

NPixelRequest* requestOf(NPipeStage* node) { return static_cast<NPixelRequest*>(node->perOperation); }
GLBuffer* bufferOf(const NBufferSlot* s) { return s ? s->buffer : nullptr; }
NBufferSlot* withBuffer(NBufferSlot* s) { return s && s->buffer ? s : nullptr; }

NBufferSlot* drawSlot(NContext* c) {
  const NDerivedState& d = c->d;
  return d.drawTargetCount ? withBuffer(d.drawTargets[d.currentDrawTarget & 3]) : nullptr;
}
NBufferSlot* drawAlphaSlot(NContext* c) { return withBuffer(c->d.drawCompanions[c->d.currentDrawTarget & 3]); }

// The alpha slot that goes with a colour slot.
NBufferSlot* alphaOfSlot(NContext* c, const NBufferSlot* s) {
  static constexpr int8_t kAlphaOf[21] = {2, 3, -1, -1, -1, -1, -1, -1, 14, 15, 16,
                                          17, 18, 19, -1, -1, -1, -1, -1, -1, -1};
  if (!s) return nullptr;
  const ptrdiff_t i = s - c->d.slots;
  if (i < 0 || i >= 21 || kAlphaOf[i] < 0) return nullptr;
  return withBuffer(&c->d.slots[kAlphaOf[i]]);
}

int32_t bufferMax(const NBufferSlot* s) {
  const uint32_t bits = s && s->buffer ? std::min<uint32_t>(s->buffer->bitsPerElement, 32) : 32;
  return int32_t(uint32_t((uint64_t(1) << bits) - 1));
}

int32_t toInt32(int64_t v) {
  return int32_t(std::clamp<int64_t>(v, INT32_MIN / 2, INT32_MAX / 2));
}

bool eachClipRect(const NContext* c) { return c->d.clipRectCount > 1 && c->d.drawableClipMode == 1; }

// What the stages of one run keep beside the request: the zoom steppers and where the
// current source row's pieces go.
struct RowState {
  int32_t zoomX16 = 0x10000;
  bool zoomY = false;
  bool negativeY = false;
  ZoomStepper x;          // restarted for each source row, continued across its pieces
  ZoomStepper y;          // across the rows of the operation
  int64_t column = 0;     // next destination column; a negative zoom x fills leftward from it
  int32_t rowY = 0;       // first destination row of the source row
  int64_t copies = 1;     // destination rows of the source row
  int32_t yStep = -1;
};
RowState rs;

void startZoom(NPixelRequest* r, int32_t zoomX16, int32_t zoomY16, bool zoomY) {
  rs.zoomX16 = zoomX16;
  rs.zoomY = zoomY;
  rs.negativeY = zoomY16 < 0;
  rs.y = ZoomStepper::start(zoomY16);
  rs.yStep = zoomY16 < 0 ? -r->rowStep : r->rowStep;
  r->zoomYStep = int32_t(rs.y.step & 0x7fffffff);
  r->zoomYAcc = int32_t(rs.y.acc & 0xffff);
}

// Where the first row goes: at dstY, or with a negative zoom y on the other side of the
// raster position, as a negative zoom x starts left of dstX.
void startRows(NPixelRequest* r) {
  r->outY = rs.zoomY && rs.negativeY ? r->dstY + rs.yStep : r->dstY;
}

// The producers' row protocol: a row starts at dstX, takes its destination rows from the
// y stepper, and leaves outY past them.
void beginRow(NPixelRequest* r, int32_t skipped = 0) {
  rs.x = ZoomStepper::start(rs.zoomX16);
  rs.column = r->dstX;
  if (skipped) rs.column += rs.zoomX16 < 0 ? -rs.x.skip(skipped) : rs.x.skip(skipped);
  if (rs.zoomY) {
    rs.rowY = r->outY;
    rs.copies = rs.y.next();
    r->zoomYAcc = int32_t(rs.y.acc & 0xffff);
  }
}
void endRow(NPixelRequest* r) {
  if (rs.zoomY) r->outY = toInt32(int64_t(rs.rowY) + rs.copies * rs.yStep);
}

// The rows of the current piece once (outY = dstY) or once per destination row of the
// source row, rows off the point range left out.
void emitRows(NContext* c, NPipeStage* node, NPixelRequest* r) {
  if (!rs.zoomY) {
    r->outY = r->dstY;
    node->next[106](c, node);
    return;
  }
  int64_t first = 0, last = rs.copies;  // copies i in [first, last)
  const int64_t y0 = rs.rowY;
  if (rs.yStep > 0) {
    first = std::max<int64_t>(first, -y0);
    last = std::min<int64_t>(last, kPointLimit - y0);
  } else {
    first = std::max<int64_t>(first, y0 - (kPointLimit - 1));
    last = std::min<int64_t>(last, y0 + 1);
  }
  for (int64_t i = first; i < last; ++i) {
    r->outY = int32_t(y0 + i * rs.yStep);
    node->next[106](c, node);
  }
}

// Entry i of a row read from a buffer as a 32-bit word: bytes little-endian.
uint32_t element(const uint8_t* row, int32_t i, uint32_t bytes) {
  const uint8_t* p = row + size_t(i) * bytes;
  switch (bytes) {
    case 1: return p[0];
    case 2: return uint32_t(p[0]) | uint32_t(p[1]) << 8;
    default: {
      uint32_t v;
      std::memcpy(&v, p, 4);
      return v;
    }
  }
}

uint32_t bytesOfBits(uint32_t bits) { return bits <= 8 ? 1 : bits <= 16 ? 2 : 4; }

// Plane selector of a source slot: depth, stencil and alpha by their own, colour by the
// read-buffer code.
uint32_t sourceSelector(NContext* c, const NBufferSlot* s) {
  if (s == &c->d.slots[kDepthSlot]) return kSelectDepth;
  if (s == &c->d.slots[kStencilSlot]) return kSelectStencil;
  return attrWord(c, 167);
}

// Bytes of one element as the image transfer gives it: 4 for depth and alpha, the colour
// surface's pixel size for colour and for the stencil plane that shares it.
uint32_t sourceElementBytes(NContext* c, const NBufferSlot* s) {
  if (s == &c->d.slots[kDepthSlot]) return 4;
  const GLBuffer* b = bufferOf(s);
  if (s == &c->d.slots[kStencilSlot]) {
    const GLBuffer* colour = bufferOf(drawSlot(c));
    if (!colour) colour = bufferOf(c->d.readBuffer);
    return colour ? bytesOfBits(colour->bitsPerElement) : 4;
  }
  return b ? bytesOfBits(b->bitsPerElement) : 4;
}

// Does the operation's format take alpha from the source row?
bool readsAlpha(NContext* c, const NPixelRequest* r) {
  if (colorIndexMode(c) || r->writeKind == 1 || r->writeKind == 2) return false;
  return r->formatIndex == 6 || r->formatIndex == 8 || r->formatIndex == 10;
}

// Everything queued reaches the board before pixels are read; what follows goes in
// packets of its own.
void commitQueued(NContext* c) {
  if (NUcodeBlock* b = c->currentBlock) qxQueueSubmit(b, &b->openHeader, &b->itemCount);
  for (NUcodeBlock& b : c->blocks) b.itemCount = 255;
}

// Screen bounds of a buffer's pixels; without the services, the buffer's own rectangle.
void screenBounds(const GLBuffer* b, int64_t* width, int64_t* height) {
  void* binding = b && b->device ? b->device->binding : nullptr;
  if (nHostServices.getScreenWidth && nHostServices.getScreenHeight) {
    *width = nHostServices.getScreenWidth(binding);
    *height = nHostServices.getScreenHeight(binding);
  } else {
    *width = b ? int64_t(b->xOrigin) + b->width : 0;
    *height = b ? int64_t(b->yOrigin) + b->height : 0;
  }
}

// Reads n elements of screen row y from x into row as 32-bit words (an 8-bit colour
// pixel of an RGBA buffer in bits 16-23, where the source repack takes it), with the
// alpha byte in bits 24-31 where the format reads alpha: from the alpha slot, or the
// largest value without one.
void readRow(NContext* c, NPixelRequest* r, int64_t x, int64_t y, int32_t n, uint32_t* row) {
  GLBuffer* src = bufferOf(r->srcSlot);
  int64_t sw, sh;
  screenBounds(src, &sw, &sh);
  std::fill(row, row + n, 0u);
  const int64_t x0 = std::max<int64_t>(x, 0), x1 = std::min<int64_t>(x + n, sw);
  auto getImage = nHostServices.getImage;
  if (getImage && src && y >= 0 && y < sh && x0 < x1) {
    const uint32_t bytes = sourceElementBytes(c, r->srcSlot);
    uint32_t* at = row + (x0 - x);
    const int32_t count = int32_t(x1 - x0);
    getImage(src, sourceSelector(c, r->srcSlot), int32_t(x0), int32_t(y), count, 1, at);
    if (bytes != 4) {
      const bool high = bytes == 1 && !colorIndexMode(c) && r->srcSlot != &c->d.slots[kStencilSlot];
      const uint8_t* raw = reinterpret_cast<const uint8_t*>(at);
      for (int32_t i = count - 1; i >= 0; --i) {
        const uint32_t e = element(raw, i, bytes);
        at[i] = high ? e << 16 : e;
      }
    }
  }
  if (!readsAlpha(c, r)) return;
  GLBuffer* alpha = bufferOf(r->alphaSlot);
  if (!alpha || !getImage || y < 0 || y >= sh || x0 >= x1) {
    for (int32_t i = 0; i < n; ++i) row[i] |= 0xff000000u;
    return;
  }
  uint32_t* a = arenaBuffer<uint32_t>(AB_IMAGE_B);
  getImage(alpha, kSelectAlpha, int32_t(x0), int32_t(y), int32_t(x1 - x0), 1, a);
  for (int64_t i = x0; i < x1; ++i) {
    uint32_t& p = row[i - x];
    p = (p & 0xffffff) | (a[i - x0] & 0xff) << 24;
  }
}

// The span pointers the writers read: the arena's span arrays, or the zoom buffers.
void pointSpans(NPipeStage* node, NPixelRequest* r, float* red, float* green, float* blue, float* alpha,
                uint32_t* z, uint8_t* stencil, uint32_t* row) {
  NSpan& s = node->pCommonPipeData->span;
  r->pSpanRed = s.pRed = red;
  r->pSpanGreen = s.pGreen = green;
  r->pSpanBlue = s.pBlue = blue;
  r->pSpanAlpha = s.pAlpha = alpha;
  r->pSpanZ = s.pZ = z;
  r->pSpanStencil = s.pStencilOut = stencil;
  r->pRow = row;
}

// Zoom x: the piece's entries repeated as the x stepper says into the zoom buffers, handed
// on in rows of at most kZoomEntries; a negative zoom fills leftward from the column.
void zoomPieceX(NContext* c, NPipeStage* node, NPixelRequest* r) {
  const int32_t k = r->pixelCount;
  const int32_t stride = std::max(r->spanStride, 1);
  float* const red = r->pSpanRed;
  float* const green = r->pSpanGreen;
  float* const blue = r->pSpanBlue;
  float* const alpha = r->pSpanAlpha;
  uint32_t* const z = r->pSpanZ;
  uint8_t* const stencil = r->pSpanStencil;
  uint32_t* const row = r->pRow;
  float* zr = arenaBuffer<float>(AB_PIXOP1);
  float* zg = arenaBuffer<float>(AB_PIXOP2);
  float* zb = arenaBuffer<float>(AB_PIXOP3);
  float* za = arenaBuffer<float>(AB_PIXOP4);
  uint32_t* zrow = arenaBuffer<uint32_t>(AB_PIXOP5);
  // Depth and stencil writes read no colour: their values take the first buffer.
  uint32_t* zz = arenaBuffer<uint32_t>(AB_PIXOP1);
  uint8_t* zs = arenaBuffer<uint8_t>(AB_PIXOP1);
  const int kind = r->writeKind;
  const bool negative = rs.zoomX16 < 0;
  const int32_t savedStride = r->spanStride;
  int32_t filled = 0;
  auto flush = [&] {
    if (!filled) return;
    if (negative) {
      auto flip = [&](auto* p) { std::reverse(p, p + filled); };
      flip(zrow);
      if (kind == 3) flip(zr), flip(zg), flip(zb), flip(za);
      if (kind == 1) flip(zz);
      if (kind == 2) flip(zs);
      rs.column -= filled;
      r->outX = toInt32(rs.column);
    } else {
      r->outX = toInt32(rs.column);
      rs.column += filled;
    }
    r->outCount = filled;
    r->spanStride = 1;
    if (kind == 3)
      pointSpans(node, r, zr, zg, zb, za, z, stencil, zrow);
    else
      pointSpans(node, r, red, green, blue, alpha, kind == 1 ? zz : z, kind == 2 ? zs : stencil, zrow);
    emitRows(c, node, r);
    pointSpans(node, r, red, green, blue, alpha, z, stencil, row);
    r->spanStride = savedStride;
    filled = 0;
  };
  for (int32_t i = 0; i < k; ++i) {
    int64_t m = rs.x.next();
    // Columns past the point range take nothing: stop there.
    const int64_t room = negative ? rs.column - filled : kPointLimit - (rs.column + filled);
    if (room <= 0) break;
    m = std::min(m, room);
    const int32_t at = i * stride;
    while (m-- > 0) {
      zrow[filled] = row[i];
      if (kind == 3) zr[filled] = red[at], zg[filled] = green[at], zb[filled] = blue[at], za[filled] = alpha[at];
      if (kind == 1) zz[filled] = z[at];
      if (kind == 2) zs[filled] = stencil[at];
      if (++filled == kZoomEntries) flush();
    }
  }
  flush();
}

// Unzoomed x: the piece as it stands at the row's next column.
void placePiece(NPixelRequest* r) {
  r->outX = toInt32(rs.column);
  r->outCount = r->pixelCount;
  rs.column += r->pixelCount;
}

GLBuffer* destinationBuffer(const NPixelRequest* r) { return bufferOf(r->dstSlot); }

// Colour fragments take the raster position's depth: every entry the writer may read.
void rasterDepth(NContext* c, NPixelRequest* r) {
  if (r->writeKind != 3) return;
  std::fill(r->pSpanZ, r->pSpanZ + kSpanEntries, _NTruncToUint(attrFloat(c, 102, 2)));
}

uint32_t drawSelector(NContext* c, const NPixelRequest* r) {
  if (r->writeKind == 1) return kSelectDepth;
  if (r->writeKind == 2) return kSelectStencil;
  return attrWord(c, 168);
}

// The row straight into the destination buffer, no program.
void writeDirect(NContext* c, NPixelRequest* r) {
  auto putImage = nHostServices.putImage;
  GLBuffer* b = destinationBuffer(r);
  if (!putImage || !b) return;
  commitQueued(c);
  const void* data = r->writeKind == 1 ? static_cast<const void*>(r->pSpanZ)
                     : r->writeKind == 2 ? static_cast<const void*>(r->pSpanStencil)
                                         : static_cast<const void*>(r->pRow);
  putImage(b, drawSelector(c, r), r->outX, r->outY, r->outCount, 1, data);
}

// Item words of the writers by the data format of slot 0's program.
struct ItemLayout {
  bool colour, alpha, depth, stencil, bytes;
  uint32_t words;
  uint32_t constant[1];
  uint32_t constants;
};
ItemLayout itemLayout(NContext* c, const NPixelRequest* r, const QxUcode& slot) {
  const uint32_t a = slot.dataAttr;
  ItemLayout l{};
  l.colour = a == 5 || a == 6 || a == 15 || a == 16;
  l.alpha = a == 6 || a == 7 || a == 16 || a == 17;
  l.depth = a == 11 || a == 15 || a == 16 || a == 17;
  l.stencil = a == 22;
  const GLBuffer* b = destinationBuffer(r);
  l.bytes = b && b->bitsPerElement <= 8;
  l.words = 1 + l.colour + l.alpha + l.depth + l.stencil;
  if (a == 9 || a == 10 || a == 19 || a == 20) {
    const uint32_t alpha = uint32_t(_NTruncToInt(attrFloat(c, 104, 3) * 255.0f)) & 0xff;
    l.constant[0] = alpha * 0x10101u;
    l.constants = 1;
  }
  return l;
}

uint32_t* putItem(uint32_t* p, const ItemLayout& l, const NPixelRequest* r, int32_t i, int32_t x, int32_t y) {
  const uint32_t v = r->pRow[i];
  const int32_t at = i * r->spanStride;
  if (l.colour) *p++ = l.bytes ? (v & 0xff) * 0x010101u : v;
  if (l.alpha) *p++ = (v >> 24) * 0x10101u;
  if (l.depth) *p++ = r->pSpanZ[at];
  if (l.stencil) *p++ = r->pSpanStencil[at];
  *p++ = (uint32_t(y) << 16 | (uint32_t(x) & 0x1fff)) << 3;
  return p;
}

// Entries [first, last) of the writer's row whose points fit the point words.
bool pointRange(const NPixelRequest* r, int32_t* first, int32_t* last) {
  if (r->outY < 0 || r->outY >= kPointLimit || r->outCount <= 0) return false;
  *first = int32_t(std::clamp<int64_t>(-int64_t(r->outX), 0, r->outCount));
  *last = int32_t(std::clamp<int64_t>(kPointLimit - r->outX, 0, r->outCount));
  return *first < *last;
}

}  // namespace

int32_t _NPixelZoom16(float zoom) {
  if (!(zoom == zoom)) return 0;
  const float scaled = std::clamp(zoom * 65536.0f, -2147483520.0f, 2147483520.0f);
  return _NTruncToInt(scaled);
}

void _NRunPixelPipe(NContext* c, NPixelRequest* r, uint32_t operation, uint32_t mask) {
  if (!c || !r) return;
  NPipe* pipe = &c->pipes[operation & 15];
  CommonPipeData& cpd = pipe->common;
  c->d.currentPipe = pipe;
  _NSwitchBlock(c, &cpd);
  if (mask != cpd.builtMask || operation != cpd.builtOpcode) c->pixelPipeChange |= 1;
  if (c->d.dirty) _NValidate(c, c->d.dirty);
  // ReadPixels reads the read buffer whatever the draw buffer is.
  if (c->d.drawTargetCount == 0 && operation != kOpReadPixels) return;
  NPixelRequest* const savedRequest = c->pixelRequest;
  c->pixelRequest = r;
  pipe->front.perOperation = r;
  pipe->back.perOperation = r;
  NSpanArrays& a = nLib.spanArrays;
  pointSpans(&pipe->front, r, a.red, a.green, a.blue, a.alpha, a.z, a.stencilOut, r->pRow);
  _NValPrimitivePipe(c, pipe, operation, mask);
  if (c->currentBlock) c->currentBlock->itemCount = 255;
  pipe->front.next[0](c, &pipe->front);
  // The span record points at the arena's arrays again.
  pointSpans(&pipe->front, r, a.red, a.green, a.blue, a.alpha, a.z, a.stencilOut, r->pRow);
  c->pixelRequest = savedRequest;
}

// Validators. Each fills the request's slots, procedures, maxima and destination rows and
// writes the stage list; a list of 109 alone does nothing.
namespace {

void startValidation(NPixelRequest* r) {
  r->rowStep = -1;
  r->pRow = arenaBuffer<uint32_t>(AB_IMAGE_A);
  r->srcRepackProc = _NNullProc;
  r->dstRepackProc = _NNullProc;
  r->alphaSlot = nullptr;
  r->dstSlot = nullptr;
  r->srcSlot = nullptr;
  r->tempStride = 0;
  r->spanStride = 1;
}

float rasterCoordinate(NContext* c, uint32_t word) { return attrFloat(c, 102, word); }

// Zoom: the step procedure and the steppers.
void chooseZoom(NContext* c, NPixelRequest* r) {
  const float zx = attrFloat(c, 150), zy = attrFloat(c, 151);
  const bool x = zx != 1.0f, y = zy != 1.0f;
  r->stepProc = x && y ? _NPixelZoomXY : x ? _NPixelZoomX : y ? _NPixelZoomY : _NPixelZoomNone;
  startZoom(r, _NPixelZoom16(zx), _NPixelZoom16(zy), y);
}

void drawConvertForColour(NContext* c, NPixelRequest* r) {
  const bool map = attrWord(c, 136) == 1;
  if (r->formatIndex == 0) {
    if (colorIndexMode(c))
      r->drawConvertProc.index = map ? _NPixelIndexMap : _NPixelIndexShift;
    else
      r->drawConvertProc.index = _NPixelIndexToRGBA;
  } else {
    r->drawConvertProc.color = map ? _NPixelTransferMapRGBA : _NPixelTransferRGBA;
  }
}

NPixelStencilProc stencilConvert(NContext* c) {
  return attrWord(c, 137) == 1 ? _NPixelStencilMap : _NPixelStencilMask;
}

// Destination column and bottom row of an image at window position (x, y).
void placeImage(NPixelRequest* r, int32_t x, int32_t y) {
  const GLBuffer* b = destinationBuffer(r);
  r->dstX = toInt32(glproto::imageScreenColumn(b->xOrigin, x));
  r->dstY = toInt32(glproto::imageScreenBottomRow(b->yOrigin, b->height, y));
}

void appendWrite(NContext* c, NStageList* list) {
  const bool direct = c->currentBlock && c->currentBlock->directWrite;
  if (eachClipRect(c) && !direct) _NAppendStage(list, 22);
  _NAppendStage(list, 100);
}

}  // namespace

void _NValDrawPixelsPipe(NContext* c, NPipeStage* node, NStageList* list) {
  NPixelRequest* r = requestOf(node);
  if (!r) return;
  NStageProc* t = stageTable();
  startValidation(r);
  NBufferSlot* dst = nullptr;
  switch (r->formatIndex) {
    case glproto::kFormatDepthComponent:
      r->drawConvertProc.depth = _NPixelDepthIn;
      r->writeKind = 1;
      node->feature &= ~0x81u;
      dst = withBuffer(&c->d.slots[kDepthSlot]);
      break;
    case glproto::kFormatStencilIndex:
      r->drawConvertProc.stencil = stencilConvert(c);
      r->writeKind = 2;
      dst = withBuffer(&c->d.slots[kStencilSlot]);
      break;
    default:
      dst = drawSlot(c);
      r->alphaSlot = drawAlphaSlot(c);
      r->writeKind = 3;
      drawConvertForColour(c, r);
      break;
  }
  if (!dst || r->formatIndex > 10) return;
  r->dstSlot = dst;
  r->dstMax = bufferMax(dst);
  placeImage(r, _NTruncToInt(rasterCoordinate(c, 0)), _NTruncToInt(rasterCoordinate(c, 1)));
  _NValDrawPixelsProgram(c, r);
  chooseZoom(c, r);
  t[105] = _NPixelUnpackRows;
  t[103] = r->dstRepackProc;
  t[106] = r->stepProc;
  t[100] = _NPixelWriteRow;
  _NAppendStage(list, 105);
  if (r->dstRepackProc != _NNullProc) _NAppendStage(list, 103);
  _NAppendStage(list, 106);
  appendWrite(c, list);
}

void _NValReadPixelsRepack(NContext* c, NPixelRequest* r) {
  c->d.alphaMax = 255.0f;
  c->d.alphaRecip = 1.0f / 255.0f;
  r->srcRepackProc = _NNullProc;
  const GLBuffer* b = bufferOf(r->srcSlot);
  if (!b || r->srcSlot == &c->d.slots[kDepthSlot] || r->srcSlot == &c->d.slots[kStencilSlot]) return;
  const bool ci = colorIndexMode(c);
  if (b->bitsPerElement == 4 && ci)
    r->srcRepackProc = _NPixelSrcIndex4;
  else if (b->bitsPerElement == 8 && !ci)
    r->srcRepackProc = _NPixelSrcExpand8;
}

void _NValReadPixelsPipe(NContext* c, NPipeStage* node, NStageList* list) {
  NPixelRequest* r = requestOf(node);
  if (!r) return;
  NStageProc* t = stageTable();
  startValidation(r);
  const bool ci = colorIndexMode(c), map = attrWord(c, 136) == 1;
  NBufferSlot* src = nullptr;
  switch (r->formatIndex) {
    case glproto::kFormatColorIndex:
      r->readConvertProc.index = ci ? (map ? _NPixelIndexMap : _NPixelIndexShift) : _NPixelIndexToRGBA;
      src = withBuffer(c->d.readBuffer);
      break;
    case glproto::kFormatStencilIndex:
      r->readConvertProc.stencil = stencilConvert(c);
      src = withBuffer(&c->d.slots[kStencilSlot]);
      break;
    case glproto::kFormatDepthComponent:
      r->readConvertProc.depth = _NPixelDepthOut;
      src = withBuffer(&c->d.slots[kDepthSlot]);
      break;
    default:
      if (r->formatIndex > 10) return;
      r->readConvertProc.color = pixelReadColorProcs[ci ? 2 : map ? 1 : 0][r->formatIndex];
      // Alpha comes from the read buffer's alpha slot, the rows from the read buffer.
      src = withBuffer(c->d.readBuffer);
      r->alphaSlot = alphaOfSlot(c, src);
      break;
  }
  r->writeKind = 0;
  if (!src) return;
  r->srcSlot = src;
  r->srcY = r->srcSlot->buffer->height - r->srcY - 1;
  r->srcMax = bufferMax(src);
  _NValReadPixelsRepack(c, r);
  t[99] = _NPixelReadRows;
  t[102] = r->srcRepackProc;
  t[104] = _NPixelPackRow;
  _NAppendStage(list, 99);
  if (r->srcRepackProc != _NNullProc) _NAppendStage(list, 102);
  // No index mask here: ReadPixels returns the stored index.
  _NAppendStage(list, 104);
}

void _NValCopyPixelsPipe(NContext* c, NPipeStage* node, NStageList* list) {
  NPixelRequest* r = requestOf(node);
  if (!r) return;
  NStageProc* t = stageTable();
  startValidation(r);
  const bool ci = colorIndexMode(c), map = attrWord(c, 136) == 1;
  NBufferSlot *src = nullptr, *dst = nullptr;
  switch (r->copyType) {
    case 1:
      r->formatIndex = glproto::kFormatStencilIndex;
      r->pixelProc = _NCopyPixelStencil;
      r->drawConvertProc.stencil = stencilConvert(c);
      r->readConvertProc.stencil = stencilConvert(c);
      src = dst = withBuffer(&c->d.slots[kStencilSlot]);
      r->writeKind = 2;
      break;
    case 2:
      r->formatIndex = glproto::kFormatDepthComponent;
      r->pixelProc = _NCopyPixelDepth;
      r->drawConvertProc.depth = _NPixelDepthIn;
      r->readConvertProc.depth = _NPixelDepthOut;
      src = dst = withBuffer(&c->d.slots[kDepthSlot]);
      r->writeKind = 1;
      node->feature &= ~0x81u;
      break;
    default:
      r->formatIndex = ci ? glproto::kFormatColorIndex : glproto::kFormatRGBA;
      if (ci) {
        r->pixelProc = _NCopyPixelIndex;
        r->drawConvertProc.index = map ? _NPixelIndexMap : _NPixelIndexShift;
        r->readConvertProc.index = r->drawConvertProc.index;
      } else {
        r->pixelProc = _NCopyPixelRGBA;
        r->drawConvertProc.color = map ? _NPixelTransferMapRGBA : _NPixelTransferRGBA;
        r->readConvertProc.color = map ? _NPixelReadMapRGBA : _NPixelReadRGBA;
      }
      src = withBuffer(c->d.readBuffer);
      dst = drawSlot(c);
      // The rows' alpha is the read buffer's; the program writes the draw buffer's.
      r->alphaSlot = alphaOfSlot(c, src);
      r->writeKind = 3;
      break;
  }
  if (!src || !dst) return;
  r->srcSlot = src;
  r->dstSlot = dst;
  r->cols = r->readWidth;
  r->rows = r->readHeight;
  const GLBuffer* sb = src->buffer;
  const GLBuffer* db = dst->buffer;
  const int32_t srcRow = sb->height - r->srcY - 1;  // the source's bottom row, buffer rows
  placeImage(r, _NTruncToInt(rasterCoordinate(c, 0)), _NTruncToInt(rasterCoordinate(c, 1)));
  const int64_t d = int64_t(r->dstY) - db->yOrigin;  // the destination's bottom row
  const int32_t zoomY16 = _NPixelZoom16(attrFloat(c, 151));
  if (src == dst && d < srcRow && int64_t(srcRow) - r->readHeight < d && zoomY16 > 0) {
    // The destination overlaps the source from above: copy from the top row down.
    r->rowStep = 1;
    r->srcY = srcRow + 1 - r->readHeight;
    r->dstY = toInt32(int64_t(r->dstY) - glproto::zoomedExtent(zoomY16, r->rows) + 1);
  } else {
    r->rowStep = -1;
    r->srcY = srcRow;
  }
  r->srcMax = bufferMax(src);
  r->dstMax = bufferMax(dst);
  _NValCopyPixelsProgram(c, r);
  chooseZoom(c, r);
  t[99] = _NPixelReadRect;
  t[101] = _NPixelMaskIndex;
  t[102] = r->srcRepackProc;
  t[104] = _NPixelCallOpStage;
  t[103] = r->dstRepackProc;
  t[106] = r->stepProc;
  t[100] = _NPixelWriteRow;
  _NAppendStage(list, 99);
  if (r->srcRepackProc != _NNullProc) _NAppendStage(list, 102);
  if (ci && r->formatIndex != 1 && r->formatIndex != 2) _NAppendStage(list, 101);
  _NAppendStage(list, 104);
  if (r->dstRepackProc != _NNullProc) _NAppendStage(list, 103);
  _NAppendStage(list, 106);
  appendWrite(c, list);
}

void _NValBitmapPipe(NContext* c, NPipeStage* node, NStageList* list) {
  NPixelRequest* r = requestOf(node);
  if (!r) return;
  NStageProc* t = stageTable();
  startValidation(r);
  NBufferSlot* dst = drawSlot(c);
  r->alphaSlot = drawAlphaSlot(c);
  r->writeKind = 3;
  if (!dst) return;
  r->dstSlot = dst;
  r->dstMax = bufferMax(dst);
  placeImage(r, _NTruncToInt(std::floor(rasterCoordinate(c, 0) - r->xorig)),
             _NTruncToInt(std::floor(rasterCoordinate(c, 1) - r->yorig)));
  _NBitmapColor(c, r);
  _NValBitmapProgram(c, r);
  r->stepProc = _NPixelZoomNone;
  startZoom(r, 0x10000, 0x10000, false);
  t[105] = _NPixelBitmapRow;
  t[103] = r->dstRepackProc;
  t[106] = _NPixelZoomNone;
  t[100] = _NPixelWriteBitmap;
  _NAppendStage(list, 105);
  if (r->dstRepackProc != _NNullProc) _NAppendStage(list, 103);
  _NAppendStage(list, 106);
  appendWrite(c, list);
}

void _NBitmapColor(NContext* c, NPixelRequest* r) {
  const NDerivedState& d = c->d;
  if (colorIndexMode(c)) {
    r->bitmapColor[0] = attrFloat(c, 105) * d.channelMax[0];
    r->bitmapColor[1] = r->bitmapColor[2] = r->bitmapColor[3] = 0.0f;
    return;
  }
  // The raster colour, fogged already when fog is on.
  for (int k = 0; k < 4; ++k) {
    const float v = std::clamp(attrFloat(c, 104, uint32_t(k)), 0.0f, 1.0f);
    r->bitmapColor[k] = k < 3 ? v * d.channelMax[k] : v;
  }
}

// Producers.

void _NPixelUnpackRows(NContext* c, NPipeStage* node) {
  NPixelRequest* r = requestOf(node);
  const NPixelRowProc unpack = r->formatIndex < 11 ? pixelUnpackProcs[r->formatIndex] : nullptr;
  if (!unpack || r->cols <= 0) return;
  uint32_t* const row = r->pRow;
  const int32_t cols = r->cols;
  rasterDepth(c, r);
  startRows(r);
  for (int32_t y = 0; y < r->rows; ++y) {
    beginRow(r);
    for (int32_t e = 0; e < cols; e += kPixelPiece) {
      r->pixelCount = std::min(kPixelPiece, cols - e);
      r->pRow = row;
      unpack(c, r);
      node->next[105](c, node);
    }
    endRow(r);
    r->dstY -= 1;
  }
  r->pRow = row;
  r->pixelCount = cols;
}

void _NPixelBitmapRow(NContext* c, NPipeStage* node) {
  NPixelRequest* r = requestOf(node);
  NSpan& span = node->pCommonPipeData->span;
  if (r->cols <= 0 || !r->pClient) return;
  const size_t rowBytes = (size_t(r->cols) + 7) / 8;
  const float* colour = r->bitmapColor;
  uint32_t packed;
  if (colorIndexMode(c))
    packed = byteReplicateTable()[uint32_t(_NTruncToInt(colour[0])) & 0xff];
  else
    packed = uint32_t(_NTruncToInt(colour[3])) << 24 | uint32_t(_NTruncToInt(colour[0])) << 16 |
             uint32_t(_NTruncToInt(colour[1])) << 8 | uint32_t(_NTruncToInt(colour[2]));
  const uint32_t depth = _NTruncToUint(rasterCoordinate(c, 2));
  const int32_t start = r->dstY;
  uint32_t* const row = r->pRow;
  const uint8_t* bits = r->pClient;
  startRows(r);
  for (int32_t y = 0; y < r->rows; ++y, bits += rowBytes) {
    r->dstY = start - y;
    beginRow(r);
    for (int32_t e = 0; e < r->cols; e += kPixelPiece) {
      const int32_t k = std::min(kPixelPiece, r->cols - e);
      for (int32_t i = 0; i < k; ++i) {
        const int32_t bit = e + i;
        const bool on = (bits[bit >> 3] >> (7 - (bit & 7))) & 1;
        span.pMask[i] = on ? SPAN_LIVE : SPAN_DEAD;
        if (on) {
          r->pSpanRed[i] = colour[0];
          r->pSpanGreen[i] = colour[1];
          r->pSpanBlue[i] = colour[2];
          r->pSpanAlpha[i] = colour[3];
          row[i] = packed;
        }
        r->pSpanZ[i] = depth;
      }
      r->pRow = row;
      r->pixelCount = k;
      node->next[105](c, node);
    }
    endRow(r);
  }
  r->dstY = start - r->rows;
  r->pRow = row;
  r->pixelCount = r->cols;
}

void _NPixelReadRows(NContext* c, NPipeStage* node) {
  NPixelRequest* r = requestOf(node);
  const GLBuffer* src = bufferOf(r->srcSlot);
  if (!src || r->readWidth <= 0) return;
  commitQueued(c);
  uint32_t* const row = r->pRow;
  const int32_t width = r->readWidth;
  const int64_t x = int64_t(r->srcX) + src->xOrigin;
  int64_t y = int64_t(r->srcY) + src->yOrigin;
  for (int32_t j = 0; j < r->readHeight; ++j, y += r->rowStep, r->dstY += r->rowStep) {
    for (int32_t e = 0; e < width; e += kPixelPiece) {
      const int32_t k = std::min(kPixelPiece, width - e);
      readRow(c, r, x + e, y, k, row);
      r->pRow = row;
      r->pixelCount = r->readWidth = k;
      node->next[99](c, node);
    }
  }
  r->pRow = row;
  r->readWidth = r->pixelCount = width;
}

void _NPixelReadRect(NContext* c, NPipeStage* node) {
  NPixelRequest* r = requestOf(node);
  const GLBuffer* src = bufferOf(r->srcSlot);
  if (!src || r->readWidth <= 0 || r->readHeight <= 0) return;
  uint32_t* const image = arenaBuffer<uint32_t>(AB_IMAGE_A);
  const int32_t width = r->readWidth, height = r->readHeight;
  // Only the columns on the screen are read; the rows run in bands that fit the image.
  int64_t sw, sh;
  screenBounds(src, &sw, &sh);
  const int64_t x = int64_t(r->srcX) + src->xOrigin;
  const int64_t left = std::clamp<int64_t>(-x, 0, width);
  const int64_t right = std::clamp<int64_t>(sw - x, left, width);
  const int32_t n = int32_t(right - left);
  const int32_t band =
      n > 0 ? int32_t(std::max<int64_t>(1, std::min<int64_t>(height, kImageWords / uint32_t(n)))) : height;
  const int64_t firstRow = int64_t(r->srcY) + src->yOrigin;
  rasterDepth(c, r);
  startRows(r);
  for (int32_t b0 = 0; b0 < height; b0 += band) {
    const int32_t rows = std::min(band, height - b0);
    if (n > 0) {
      commitQueued(c);
      for (int32_t j = 0; j < rows; ++j)
        readRow(c, r, x + left, firstRow + int64_t(r->rowStep) * (b0 + j), n, image + size_t(j) * uint32_t(n));
    }
    for (int32_t j = 0; j < rows; ++j) {
      beginRow(r, int32_t(left));
      uint32_t* line = image + size_t(j) * uint32_t(n);
      for (int32_t e = 0; e < n; e += kPixelPiece) {
        r->pRow = line + e;
        r->pixelCount = r->readWidth = std::min(kPixelPiece, n - e);
        node->next[99](c, node);
      }
      endRow(r);
      r->dstY += r->rowStep;
    }
  }
  r->pRow = image;
  r->readWidth = width;
  r->pixelCount = width;
}

// Row stages between producer and writer.

void _NPixelMaskIndex(NContext* c, NPipeStage* node) {
  NPixelRequest* r = requestOf(node);
  const GLBuffer* b = bufferOf(r->srcSlot);
  uint32_t mask = attrWord(c, 166);
  // The mask is in the pixel's bit positions; a 4-bit index was moved down already.
  if (b && b->bitsPerElement == 4) mask >>= 4;
  mask &= uint32_t(r->srcMax);
  for (int32_t i = 0; i < r->readWidth; ++i) r->pRow[i] &= mask;
  node->next[101](c, node);
}

void _NPixelPackRow(NContext* c, NPipeStage* node) {
  NPixelRequest* r = requestOf(node);
  if (NPixelRowProc pack = r->formatIndex < 11 ? pixelPackProcs[r->formatIndex] : nullptr) pack(c, r);
  node->next[104](c, node);
}

void _NPixelSrcExpand8(NContext* c, NPipeStage* node) {
  NPixelRequest* r = requestOf(node);
  for (int32_t i = 0; i < r->readWidth; ++i) {
    const uint32_t p = r->pRow[i];
    r->pRow[i] = ((p & 0x1C0000) >> 18) << 8 | (p & 0xE00000) >> 5 | (p & 0x30000) >> 16 | (p & 0xFF000000);
  }
  node->next[102](c, node);
}

void _NPixelSrcIndex4(NContext* c, NPipeStage* node) {
  NPixelRequest* r = requestOf(node);
  for (int32_t i = 0; i < r->readWidth; ++i) r->pRow[i] >>= 4;
  node->next[102](c, node);
}

void _NPixelDstPack8(NContext* c, NPipeStage* node) {
  NPixelRequest* r = requestOf(node);
  for (int32_t i = 0; i < r->pixelCount; ++i) {
    const uint32_t p = r->pRow[i];
    r->pRow[i] = (p & 0x70000) >> 11 | (p & 0x700) >> 6 | (p & 0x3) | (p & 0xFF000000);
  }
  node->next[103](c, node);
}

void _NPixelDstIndex8(NContext* c, NPipeStage* node) {
  NPixelRequest* r = requestOf(node);
  for (int32_t i = 0; i < r->pixelCount; ++i) r->pRow[i] = (r->pRow[i] & 0xFF0000) >> 16;
  node->next[103](c, node);
}

void _NPixelDstIndex4(NContext* c, NPipeStage* node) {
  NPixelRequest* r = requestOf(node);
  for (int32_t i = 0; i < r->pixelCount; ++i) r->pRow[i] = (r->pRow[i] & 0xF0000) >> 12;
  node->next[103](c, node);
}

// Zoom and step (106).

void _NPixelZoomNone(NContext* c, NPipeStage* node) {
  NPixelRequest* r = requestOf(node);
  placePiece(r);
  r->outY = r->dstY;
  node->next[106](c, node);
}

void _NPixelZoomX(NContext* c, NPipeStage* node) { zoomPieceX(c, node, requestOf(node)); }

void _NPixelZoomY(NContext* c, NPipeStage* node) {
  NPixelRequest* r = requestOf(node);
  placePiece(r);
  emitRows(c, node, r);
}

void _NPixelZoomXY(NContext* c, NPipeStage* node) { zoomPieceX(c, node, requestOf(node)); }

// Writers (100).

void _NPixelWriteRow(NContext* c, NPipeStage* node) {
  NPixelRequest* r = requestOf(node);
  NUcodeBlock* block = c->currentBlock;
  if (!block || r->outCount <= 0) return;
  if (block->directWrite) {
    writeDirect(c, r);
    return;
  }
  const QxUcode& slot = block->ucode[0];
  if (!slot.valid) return;
  int32_t first, last;
  if (!pointRange(r, &first, &last)) return;
  const ItemLayout l = itemLayout(c, r, slot);
  for (int32_t at = first; at < last;) {
    const int32_t n = std::min<int32_t>(255, last - at);
    uint32_t* p = qxBeginItems(block, &slot, uint32_t(n), 4 * l.words, l.constants ? l.constant : nullptr, l.constants);
    if (!p) return;
    for (int32_t i = 0; i < n; ++i) p = putItem(p, l, r, at + i, r->outX + at + i, r->outY);
    qxEndItems(block, uint32_t(n));
    at += n;
  }
}

void _NPixelWriteBitmap(NContext* c, NPipeStage* node) {
  NPixelRequest* r = requestOf(node);
  NUcodeBlock* block = c->currentBlock;
  const uint8_t* mask = node->pCommonPipeData->span.pMask;
  if (!block || r->outCount <= 0) return;
  const QxUcode& slot = block->ucode[0];
  if (!slot.valid) return;
  int32_t first, last;
  if (!pointRange(r, &first, &last)) return;
  const ItemLayout l = itemLayout(c, r, slot);
  int32_t i = first;
  while (i < last) {
    int32_t live[255];
    int32_t n = 0;
    for (; i < last && n < 255; ++i)
      if (mask[i]) live[n++] = i;
    if (!n) break;
    uint32_t* p =
        qxBeginSelfPacket(block, &slot, uint32_t(n), l.words, l.constants ? l.constant : nullptr, l.constants);
    if (!p) break;
    for (int32_t k = 0; k < n; ++k) p = putItem(p, l, r, live[k], r->outX + live[k], r->outY);
  }
  block->itemCount = 255;
}
