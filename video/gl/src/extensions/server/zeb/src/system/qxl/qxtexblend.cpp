// The texture-blend pass: a coordinate pass on the board writes s and t as a colour into
// the back buffer and clears the marker bit where it draws; the host reads the box back,
// looks a texel up for every marked pixel and writes the texels back; a colour pass then
// applies the environment on the board where the marker is clear, and a blend pass
// combines the result with the destination saved before. Deferred, the colour passes
// wait in the block buffer and the host work is done once for the touched box.
#include "qxtexblend.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "3d/shared/nmath.h"
#include "3d/shared/runwalk.h"
#include "3d/shared/texture.h"
#include "qxpoly.h"
#include "qxwriter.h"

namespace {

// A stage that is its own front node as well as its own back node counts as front. The answer
// picks the programs: slots 0 to 2 of the block for the front, 3 to 5 for the back.
bool isBackFace(const NPipeStage* face) { return face->backNode == face && face->frontNode != face; }

NBufferSlot* drawTarget(NContext* c) {
  const NDerivedState& d = c->d;
  return d.drawTargetCount ? d.drawTargets[d.currentDrawTarget & 3] : nullptr;
}
// Null unless the slot, its buffer and the buffer's device all exist, so callers need to test only
// this one pointer before using device or origin.
GLBuffer* targetBuffer(NContext* c) {
  NBufferSlot* s = drawTarget(c);
  return s && s->buffer && s->buffer->device ? s->buffer : nullptr;
}
void* bindingOf(NContext* c) {
  GLBuffer* b = targetBuffer(c);
  return b ? b->device->binding : nullptr;
}

int32_t screenWidth(NContext* c) {
  if (nHostServices.getScreenWidth) return int32_t(nHostServices.getScreenWidth(bindingOf(c)));
  return nHostServices.screenWidth;
}
int32_t screenHeight(NContext* c) {
  if (nHostServices.getScreenHeight) return int32_t(nHostServices.getScreenHeight(bindingOf(c)));
  return nHostServices.screenHeight;
}

// The empty box is inside out, so that drawPass can grow it with plain min and max: on a 1280 x
// 1024 screen it is {1280, 1024, 0, 0}, and a first primitive over x 10 to 20 makes the x range
// exactly 10 to 20. The entries are unsigned, hence the clamp of a negative screen size.
void emptyBox(NContext* c) {
  uint32_t* box = c->d.texBlendBox;
  box[0] = uint32_t(std::max(screenWidth(c), 0));
  box[1] = uint32_t(std::max(screenHeight(c), 0));
  box[2] = box[3] = 0;
}
bool boxEmpty(const NContext* c) {
  const uint32_t* box = c->d.texBlendBox;
  return box[0] >= box[2] || box[1] >= box[3];
}

// Every block of the recording back to block 0.
bool startAtBlockZero(NContext* c) {
  uint32_t** starts = texBlendBlockStarts();
  nLib.texBlendIndex = 0;
  // Block 0 is made on first use and then kept. If the allocation fails, the write pointer stays
  // null, which roomFor takes as no room, so the primitive is drawn at once instead of recorded.
  if (!starts[0]) starts[0] = static_cast<uint32_t*>(_Nalloc(kTexBlendBlockBytes));
  NDerivedState& d = c->d;
  d.texBlockStart = d.texWritePointer = starts[0];
  d.texBlockLimit = starts[0] ? starts[0] + kTexBlendBlockUse / 4 : nullptr;
  return starts[0] != nullptr;
}

// The coverage read back for a box of w x h pixels: one width and one pitch for the read
// and the walk.
struct Coverage {
  int32_t width, height, pitch;  // pitch in bytes
};
// One pixel more than the box each way, cut at the screen limits, with rows padded to 32 bits. A
// box 32 wide gives width 33 and a pitch of 8 bytes, not 4, so a reader that worked out the pitch
// from w alone would walk the wrong rows.
Coverage coverageOf(NContext* c, int32_t w, int32_t h) {
  const int32_t cw = std::max(std::min(w + 1, texBlendRightLimit(c)), 0);
  const int32_t ch = std::max(std::min(h + 1, texBlendBottomLimit(c)), 0);
  return {cw, ch, 4 * ((cw + 31) / 32)};
}
void readCoverage(NContext* c, GLBuffer* buffer, int32_t x0, int32_t y0, int32_t w, int32_t h, uint8_t* bits) {
  const Coverage cov = coverageOf(c, w, h);
  // Cleared first, so that without a putBitmap callback the walk finds no covered pixel instead of
  // stale bits from the shared work buffer.
  std::memset(bits, 0, size_t(cov.pitch) * size_t(cov.height));
  const int32_t rect[4] = {0, 0, cov.width, cov.height};
  const int32_t point[2] = {x0, y0};
  if (nHostServices.putBitmap && cov.width > 0 && cov.height > 0) nHostServices.putBitmap(buffer, rect, point, bits);
}

// Runs of covered pixels of the box, row by row: fn(row, column, n).
template <typename F>
void forEachCoveredRun(NContext* c, const uint8_t* bitmap, int32_t w, int32_t h, F fn) {
  const Coverage cov = coverageOf(c, w, h);
  // The bitmap may be a pixel larger than the box; the walk stays inside the box, because callers
  // use row and column to index images of w x h pixels.
  const int32_t rows = std::min(h, cov.height), columns = std::min(w, cov.width);
  for (int32_t r = 0; r < rows; ++r) {
    const uint8_t* row = bitmap + size_t(r) * size_t(cov.pitch);
    int32_t start = 0, n = 0;
    for (int32_t col = 0; col < columns; col += 8) {
      const uint8_t byte = row[col >> 3];
      // A zero byte ends the open run without a look at its bits. Runs do continue across bytes,
      // highest bit leftmost: 0x1f followed by 0xc0 gives one run that starts at column 3 and has
      // 7 pixels.
      if (!byte) {
        if (n) fn(r, start, n);
        n = 0;
        continue;
      }
      const int32_t bits = std::min(8, columns - col);
      for (int32_t b = 0; b < bits; ++b) {
        if (byte & (0x80 >> b)) {
          if (!n) start = col + b;
          ++n;
        } else {
          if (n) fn(r, start, n);
          n = 0;
        }
      }
    }
    // A run that touches the right edge has no clear bit after it to close it.
    if (n) fn(r, start, n);
  }
}

// The corners of one triangle of the walk: vertex and colour-record indexes.
struct WalkTriangle {
  uint32_t v[3];
  uint32_t col[3];
};

// Capacity of the triangle array in Pass; walkTriangles drops whatever would go beyond it.
constexpr uint32_t kMaxWalkTriangles = 2 * kChunkEntries;

// The triangles of the face's runs, as the fill renderers walk them.
uint32_t walkTriangles(const CommonPipeData& cpd, WalkTriangle* out, bool vary) {
  uint32_t n = 0;
  const uint32_t op = cpd.opcode;
  auto add = [&](uint32_t a, uint32_t b, uint32_t cc, uint32_t ca, uint32_t cb, uint32_t ccc, uint32_t flat,
                 bool vary) {
    if (n >= kMaxWalkTriangles) return;
    // The last index is the provoking record, used for all three corners when colours do not vary.
    // With directColor set, record 0 replaces either choice.
    if (!vary) ca = cb = ccc = flat;
    if (cpd.directColor) ca = cb = ccc = 0;
    out[n++] = {{a, b, cc}, {ca, cb, ccc}};
  };
  forEachRun(cpd, [&](const NRunStep& r) {
    if (r.type == 4) return;
    const uint32_t v = r.vertexIndex, cc = r.colorIndex;
    switch (op) {
      case 67:
        for (uint32_t k = 0; k + 3 <= r.n; k += 3)
          add(v + k, v + k + 1, v + k + 2, cc + k, cc + k + 1, cc + k + 2, cc + k + 2, vary);
        break;
      case 68:
        // Each quad is cut along the diagonal from its first to its third vertex, and both halves
        // take the fourth vertex's record when flat, so the cut does not show. Vertices left over
        // after the last full quad are ignored.
        for (uint32_t k = 0; k + 4 <= r.n; k += 4) {
          add(v + k, v + k + 1, v + k + 2, cc + k, cc + k + 1, cc + k + 2, cc + k + 3, vary);
          add(v + k, v + k + 2, v + k + 3, cc + k, cc + k + 2, cc + k + 3, cc + k + 3, vary);
        }
        break;
      case 70:
      case 71:
        // Odd triangles are not reordered, since walk works out the orientation of each one. Flat
        // quad strips take one record per pair of triangles: k = 0 and 1 both use cc + 3, k = 2
        // and 3 both use cc + 5.
        for (uint32_t k = 0; k + 2 < r.n; ++k)
          add(v + k, v + k + 1, v + k + 2, cc + k, cc + k + 1, cc + k + 2,
              op == 71 ? cc + (k & ~1u) + 3 : cc + k + 2, vary);
        break;
      default:
        // The hub is vertex 0 with record 0 whatever the run, so a fan or polygon split over
        // several runs keeps its centre. When flat, a polygon takes record 0 and a fan the last
        // corner of the triangle.
        for (uint32_t k = 0; k + 2 < r.n; ++k) {
          const uint32_t e = v + 1 + k;
          add(0, e, e + 1, 0, cc + 1 + k, cc + 2 + k, op == 66 ? 0 : cc + 2 + k, vary);
        }
        break;
    }
  });
  return n;
}

// Holds the whole triangle array inline, which is why drawPrimitive puts it on the heap. Only the
// first count entries are valid, and drawPrimitive may refill them between passes.
struct Pass {
  NContext* c;
  NPipeStage* face;
  CommonPipeData& cpd;
  WalkTriangle tri[kMaxWalkTriangles];
  uint32_t count = 0;

  Pass(NContext* context, NPipeStage* f) : c(context), face(f), cpd(*f->pCommonPipeData) {}

  // Red, green and blue stay at their bit positions in the packed word and are not shifted down.
  // Alpha is stored as the bits of a float, scaled here by alphaMax and kept from going below 0.
  // The third texture coordinate is not used; q is the fourth.
  void corner(TexBlendVertex& t, uint32_t v, uint32_t col) const {
    const NWindowVertex& w = cpd.windowVertices[v];
    t.x = w.x;
    t.y = w.y;
    t.z = uint32_t(w.z);
    const float* tc = cpd.texCoords[v];
    t.s = tc[0];
    t.t = tc[1];
    t.q = tc[3];
    const uint32_t* rec = cpd.packedColors[col];
    t.red = rec[0] & 0xff0000;
    t.green = rec[0] & 0xff00;
    t.blue = rec[0] & 0xff;
    t.alpha = uint32_t(std::max(_NTruncToInt(asFloat(rec[1]) * c->d.alphaMax), 0));
  }
  // Length along the longer axis, not the true distance: a step of 24 by -40 counts as 40. The
  // differences are taken in 64 bits and the result is capped to fit an int32_t.
  static int32_t length(const TexBlendVertex& a, const TexBlendVertex& b) {
    const int64_t dx = std::llabs(int64_t(b.x) - a.x), dy = std::llabs(int64_t(b.y) - a.y);
    return int32_t(std::min<int64_t>(std::max(dx, dy), INT32_MAX));
  }
  // Each triangle of the walk through the subdivision of the pass.
  void walk(TexBlendEmitter& e, void (*subdivide)(TexBlendEmitter*, const TexBlendVertex*, const TexBlendVertex*,
                                                  const TexBlendVertex*)) const {
    for (uint32_t i = 0; i < count; ++i) {
      TexBlendVertex v[3];
      for (int k = 0; k < 3; ++k) corner(v[k], tri[i].v[k], tri[i].col[k]);
      v[0].edge = length(v[0], v[1]);
      v[1].edge = length(v[1], v[2]);
      v[2].edge = length(v[2], v[0]);
      // Twice the signed area. The product of two full-range coordinate differences can exceed 64
      // bits, hence the wider type. A triangle of zero area gets orientation 0 and still goes to
      // the subdivision.
      const __int128 area = __int128(int64_t(v[1].x) - v[0].x) * (int64_t(v[2].y) - v[0].y) -
                            __int128(int64_t(v[1].y) - v[0].y) * (int64_t(v[2].x) - v[0].x);
      e.orientation = area > 0 ? 1 : 0;
      subdivide(&e, &v[0], &v[1], &v[2]);
    }
  }
};

// Counts the pieces of a colour pass.
void countPiece(TexBlendEmitter* e, const TexBlendVertex*, const TexBlendVertex*, const TexBlendVertex*) {
  ++e->recording->itemCount;
}

// Room for a recorded colour pass of n items of the given words: the blocks from the
// current one on hold it. Makes the blocks it needs; false when they cannot be had.
bool roomFor(NContext* c, uint32_t items, uint32_t itemWords, uint32_t prologue) {
  const NDerivedState& d = c->d;
  if (!d.texWritePointer) return false;
  // Words of a fresh block left for items, after a reserve of 32, the prologue and one item. The
  // counts below take off one more item, so the estimate errs towards too few per block.
  const uint32_t usable = kTexBlendBlockUse / 4 - 32 - prologue - itemWords;
  const uint32_t perBlock = usable / itemWords > 1 ? usable / itemWords - 1 : 1;
  const uint32_t left = uint32_t(d.texBlockLimit - d.texWritePointer);
  uint32_t inCurrent = left > 32 + prologue + itemWords ? (left - 32 - prologue - itemWords) / itemWords : 0;
  inCurrent = inCurrent > 1 ? inCurrent - 1 : 0;
  if (items <= inCurrent) return true;
  // Rounds up to whole blocks: with 250 items, 50 of them fitting in the current block and 99 in
  // each further one, (200 + 98) / 99 gives 3 more blocks.
  const uint32_t more = (items - inCurrent + perBlock - 1) / perBlock;
  if (uint64_t(nLib.texBlendIndex) + more >= nLib.texBlendBlockLimit) return false;
  uint32_t** starts = texBlendBlockStarts();
  for (uint32_t i = 1; i <= more; ++i) {
    uint32_t*& b = starts[nLib.texBlendIndex + i];
    // Blocks made before a failed allocation stay in the table and are found again by the next
    // call.
    if (!b) b = static_cast<uint32_t*>(_Nalloc(kTexBlendBlockBytes));
    if (!b) return false;
  }
  return true;
}

bool drawPass(Pass& p);

// Draws one strip of the face; false when nothing was drawn.
bool drawPrimitive(NContext* c, NPipeStage* face) {
  auto pass = std::make_unique<Pass>(c, face);
  Pass& p = *pass;
  CommonPipeData& cpd = p.cpd;
  NDerivedState& d = c->d;
  const uint32_t op = cpd.opcode, vertices = cpd.runVertexCount;
  int64_t n;
  switch (op) {
    case 67: n = vertices / 3; break;
    case 68: n = vertices / 2; break;
    case 66: case 69: case 70: case 71: n = int64_t(vertices) - 2; break;
    default:
      _NDebugPrint("yowee: unhandled opcode: %d\n", op);
      return false;
  }
  if (n <= 0) return false;
  // Flat shading: every corner takes the record of the triangle's provoking vertex.
  p.count = walkTriangles(cpd, p.tri, (face->feature & 0x2) != 0);
  if (!p.count) return false;
  // Blended, each pass blends over the destination saved before it: faces of one strip
  // that may overlap (the triangles of a list, the quads of a list or strip, the
  // triangles of a strip or fan) are drawn one pass each, so that a later one blends
  // over the earlier. A polygon is convex and draws as one.
  if ((d.feature[0] & 0x2000) && !d.texRecording && op != 66) {
    // The two triangles of one quad do not overlap, so they share a pass; everything else goes one
    // triangle at a time. A list of three quads has six triangles and makes three passes.
    const uint32_t group = op == 68 || op == 71 ? 2 : 1;
    if (p.count > group) {
      // The copy is needed because each pass overwrites the front of p.tri with its own group.
      std::vector<WalkTriangle> all(p.tri, p.tri + p.count);
      bool drawn = false;
      for (size_t i = 0; i < all.size(); i += group) {
        p.count = uint32_t(std::min<size_t>(group, all.size() - i));
        std::copy_n(all.begin() + ptrdiff_t(i), p.count, p.tri);
        drawn |= drawPass(p);
      }
      return drawn;
    }
  }
  return drawPass(p);
}

// The pass over the triangles of p; false when nothing was drawn.
bool drawPass(Pass& p) {
  NContext* c = p.c;
  NPipeStage* face = p.face;
  CommonPipeData& cpd = p.cpd;
  NDerivedState& d = c->d;
  // Comes before any use of the shared blocks or scratch images, since taking ownership may flush
  // another context's pending work through them.
  _NTexBlendAcquire(c);
  // Bounding box, 1/8 pixel.
  int64_t xmin = INT64_MAX, ymin = INT64_MAX, xmax = INT64_MIN, ymax = INT64_MIN;
  for (uint32_t i = 0; i < p.count; ++i)
    for (uint32_t v : p.tri[i].v) {
      const NWindowVertex& w = cpd.windowVertices[v];
      xmin = std::min<int64_t>(xmin, w.x);
      ymin = std::min<int64_t>(ymin, w.y);
      xmax = std::max<int64_t>(xmax, w.x);
      ymax = std::max<int64_t>(ymax, w.y);
    }
  const int64_t R = texBlendRightLimit(c), B = texBlendBottomLimit(c);
  // A box without width or height, or one wholly off the screen, draws nothing. The limits are in
  // pixels and the vertices in eighths, hence the factor 8.
  if (xmin >= xmax || ymin >= ymax || xmin > 8 * R || ymin > 8 * B || xmax < 0 || ymax < 0) return false;
  xmin = std::max<int64_t>(xmin, 0);
  ymin = std::max<int64_t>(ymin, 0);
  xmax = std::min<int64_t>(xmax, 8 * R);
  ymax = std::min<int64_t>(ymax, 8 * B);
  // The far edges are exclusive: xmin 20 and xmax 45, in eighths, give x0 = 2 and x1 = 6, a box of
  // the 4 pixels 2 to 5.
  const int32_t x0 = int32_t(xmin >> 3), y0 = int32_t(ymin >> 3);
  const int32_t x1 = int32_t(xmax >> 3) + 1, y1 = int32_t(ymax >> 3) + 1;
  const int32_t w = x1 - x0, h = y1 - y0;

  NUcodeBlock* block = c->currentBlock;
  const QxUcode* slots = &block->ucode[isBackFace(face) ? 3 : 0];
  const uint32_t env = d.textureWord;
  // With environment 1 and a texture of other than four components, the texels the host writes are
  // already the result, and no colour pass follows.
  const bool colorPass = env != 1 || _NTexComponents(c) == 4;
  const uint32_t itemWords = env == 2 ? 13 : 10;
  TexBlendRecording recording{255, nullptr};
  TexBlendEmitter e{c, face, &slots[0], block, &recording, &slots[1], 4 * itemWords, itemWords, 0, nullptr};
  GLBuffer* buffer = targetBuffer(c);
  if (!buffer) return false;
  bool recordingOn = d.texRecording != 0;
  if (recordingOn && colorPass) {
    // The colour pass of the whole primitive must fit in the blocks left: else what is
    // pending is drawn first, and a primitive too large for every block draws at once.
    TexBlendRecording counted{0, nullptr};
    // A dry run: the copy goes through the same subdivision as the real colour pass but only
    // counts, from 0, so the room is checked for the exact number of pieces before anything is
    // recorded.
    TexBlendEmitter ce = e;
    ce.recording = &counted;
    ce.emit = countPiece;
    p.walk(ce, _NSubdivideTriangle);
    const uint32_t prologue = std::min<uint32_t>(slots[1].prologueLength, 32);
    if (!roomFor(c, counted.itemCount, itemWords, prologue)) {
      _NFlushTexBlendBuffer();
      _NTexBlendAcquire(c);
      if (!d.texWritePointer) startAtBlockZero(c);
      // The flush has rewound the blocks, so this second check is against an empty recording. If
      // even that is too small, the primitive takes the immediate path below, with nothing pending
      // in front of it.
      if (!roomFor(c, counted.itemCount, itemWords, prologue)) recordingOn = false;
    }
  }
  // The immediate path sets the marker around its own box, with a pixel of margin. When recording,
  // the marker was already set by the reset or by the last flush, and setting it again would lose
  // the coverage of earlier primitives.
  if (!recordingOn) _NTexBlendClearRect(block, x0 - 1, y0 - 1, x1 + 1, y1 + 1);
  const uint32_t backWord = nHostServices.getBackBufferWord ? nHostServices.getBackBufferWord(block->screen) : 0;
  uint32_t target = 12;
  // Coordinates and the saved destination are read from 12 in either case; only the place the
  // finished texels are put to changes, to 3, when the buffer is not the back buffer.
  if (qxPlaneWord(buffer) != backWord) {
    target = 3;
    if (nHostServices.copyBuffer) nHostServices.copyBuffer(buffer, 3, 12, x0, y0, w, h, x0, y0);
  }
  const bool blend = d.feature[0] & 0x2000;
  uint32_t* scratchA = arenaBuffer<uint32_t>(AB_IMAGE_A);
  uint32_t* scratchB = arenaBuffer<uint32_t>(AB_IMAGE_B);
  uint8_t* work = arenaBuffer<uint8_t>(AB_TEXBLEND_WORK);
  // Must come before the coordinate pass, which overwrites these pixels with s and t.
  if (blend && nHostServices.getImage) nHostServices.getImage(buffer, 12, x0, y0, w, h, scratchB);
  // Coordinate pass.
  e.emit = _NTexBlendEmitCoordTriangle;
  p.walk(e, _NSubdivideTexTriangle);
  block->itemCount = 255;
  if (!recordingOn) {
    // The order matters: coverage and coordinates are read, the coordinates are replaced by texels
    // in the same scratch image, and the texels are put back before the colour pass works on them.
    // When recording, the flush does all this once for the whole box.
    readCoverage(c, buffer, x0, y0, w, h, work);
    if (nHostServices.getImage) nHostServices.getImage(buffer, 12, x0, y0, w, h, scratchA);
    _NTexBlendShadeRect(c, face, scratchA, work, w, h);
    if (nHostServices.putImage) nHostServices.putImage(buffer, target, x0, y0, w, h, scratchA);
  }
  if (colorPass) {
    block->itemCount = 255;
    e.emit = recordingOn ? _NTexBlendRecordTriangle : _NTexBlendEmitTriangle;
    p.walk(e, _NSubdivideTriangle);
  }
  uint32_t* box = d.texBlendBox;
  // While recording, the box keeps growing over primitives until a flush; on the immediate path it
  // is emptied again a few lines on, since nothing is left pending.
  box[0] = std::min(box[0], uint32_t(x0));
  box[1] = std::min(box[1], uint32_t(y0));
  box[2] = std::max(box[2], uint32_t(x1));
  box[3] = std::max(box[3], uint32_t(y1));
  if (!recordingOn) {
    if (blend) _NTexBlendBlendRect(c, face, scratchA, scratchB, work, w, h, x0, y0);
    emptyBox(c);
  }
  block->itemCount = 255;
  return true;
}

void drawStrip(NContext* c, NPipeStage* face, uint32_t, uint32_t) {
  CommonPipeData& cpd = *face->pCommonPipeData;
  const uint32_t op = cpd.opcode, next = cpd.nextVertex;
  // A clipped triangle list arrives as fan-ordered strips: each one a polygon.
  if (op == 67) {
    // Opcode and next vertex are changed only for this one strip. They are restored afterwards
    // because the strips that follow and the next stage read the same shared data.
    cpd.opcode = 66;
    cpd.nextVertex = 1;
  }
  drawPrimitive(c, face);
  cpd.opcode = op;
  cpd.nextVertex = next;
}

void flushNow() { _NFlushTexBlendBuffer(); }

}  // namespace

void (*const texBlendFlushProc)() = flushNow;

// The run walk for callers that cannot see the template: argument is handed back unchanged as the
// first parameter of fn.
void texBlendCoveredRuns(NContext* c, const uint8_t* bitmap, int32_t w, int32_t h,
                         void (*fn)(void*, int32_t, int32_t, int32_t), void* argument) {
  forEachCoveredRun(c, bitmap, w, h, [&](int32_t r, int32_t col, int32_t n) { fn(argument, r, col, n); });
}

void _NTexBlendBeforeDraw(NContext* c, NPipe* pipe, uint32_t opcode) {
  // No flush is needed when another context owns the pending work or nothing is pending.
  // Primitives that this same renderer will draw may go on adding to the box.
  if (c != nLib.texBlendOwner || boxEmpty(c)) return;
  if (opcode >= 66 && pipe->front.renderFn == _NRenderTexBlend) return;
  // Anything else drawn over the pending box would be read back as coordinates.
  _NFlushTexBlendBuffer();
}

uint32_t** texBlendBlockStarts() { return arenaBuffer<uint32_t*>(AB_TEXBLEND_PTRS); }
uint32_t** texBlendBlockEnds() { return arenaBuffer<uint32_t*>(AB_TEXBLEND_ENDS); }

// One pixel less when the width is a whole number of tiles: with tiles of 128, a width of 1280
// gives 1279, while 1000 stays 1000. Boxes, coverage and marker rectangles all clamp to this limit
// and so agree.
int32_t texBlendRightLimit(NContext* c) {
  const int32_t W = screenWidth(c);
  const int32_t tile = nHostServices.tileWidth ? int32_t(nHostServices.tileWidth(c->currentBlock->screen)) : 128;
  return tile > 0 && W % tile == 0 ? W - 1 : W;
}
int32_t texBlendBottomLimit(NContext* c) {
  const int32_t H = screenHeight(c);
  return H % 128 == 0 ? H - 1 : H;
}

void texBlendFreeBlocks() {
  // While the first-reset flag is set, the table has not been nulled yet and its entries are not
  // valid pointers to free.
  if (!nLib.arena || nLib.texBlendFirstReset) return;
  uint32_t** starts = texBlendBlockStarts();
  for (uint32_t i = 0; i < 1024; ++i)
    if (starts[i]) {
      _Nfree(starts[i]);
      starts[i] = nullptr;
    }
}

// Blocks, block index and scratch images are shared by all contexts, so one context at a time may
// have work pending. The old owner's work is drawn before ownership moves.
void _NTexBlendAcquire(NContext* c) {
  if (c == nLib.texBlendOwner) return;
  _NFlushTexBlendBuffer();
  nLib.texBlendOwner = c;
}

void _NTexBlendRelease(NContext* c) {
  if (c != nLib.texBlendOwner || !c) return;
  _NFlushTexBlendBuffer();
  nLib.texBlendOwner = nullptr;
}

// Sets the marker to 1 in the rectangle, right and bottom edges exclusive, ready for the next
// coordinate pass. Does nothing for a block without an owner.
void _NTexBlendClearRect(NUcodeBlock* block, int32_t a, int32_t b, int32_t cc, int32_t dd) {
  NContext* c = block->owner;
  if (!c) return;
  const int32_t R = texBlendRightLimit(c), B = texBlendBottomLimit(c);
  const int32_t x0 = std::max(a, 0), y0 = std::max(b, 0), x1 = std::min(cc, R), y1 = std::min(dd, B);
  // The marker plane is every window's stencil: only this window's clip rectangles.
  GLBuffer* buffer = targetBuffer(c);
  const int32_t bx = buffer ? buffer->xOrigin : 0, by = buffer ? buffer->yOrigin : 0;
  int32_t rects[kMaxClipRects][4];
  uint32_t n = 0;
  for (uint32_t i = 0; i < c->d.clipRectCount && i < uint32_t(kMaxClipRects); ++i) {
    const int32_t* r = c->d.clipRects[i];
    // Clip rectangles are relative to the window; adding the buffer's origin moves them to the
    // screen coordinates of the box before the two are intersected.
    const int32_t l = std::max(x0, r[0] + bx), t = std::max(y0, r[1] + by);
    const int32_t rr = std::min(x1, r[2] + bx), bb = std::min(y1, r[3] + by);
    if (l >= rr || t >= bb) continue;
    rects[n][0] = l, rects[n][1] = t, rects[n][2] = rr, rects[n][3] = bb;
    ++n;
  }
  if (n) {
    // Four words of header and setup plus four corner words per rectangle: two rectangles take 48
    // bytes. The count goes into the top byte of the first word, and without a visible rectangle
    // no packet is made.
    uint32_t* p = qxQueueReserve(block, &block->openHeader, &block->itemCount, 16 + 16 * n);
    *p++ = n << 24 | 0x440403;
    *p++ = nHostServices.getStencilWord ? nHostServices.getStencilWord(block->screen) : 0;
    *p++ = 0x4c401;
    *p++ = 1;
    for (uint32_t i = 0; i < n; ++i) {
      const int32_t l = rects[i][0] & 0x1fff, t = rects[i][1], r = rects[i][2] & 0x1fff, bt = rects[i][3] & 0xffff;
      *p++ = qxhw::cornerWord(l, t);
      *p++ = qxhw::cornerWord(r, t);
      *p++ = qxhw::cornerWord(r, bt);
      *p++ = qxhw::cornerWord(l, bt);
    }
  }
  block->itemCount = 255;
}

// Turns n coordinate pixels into texels in place; s arrives in bits 8 to 15 and t in bits 16 to
// 23. At most kSpanEntries pixels are handled, the size of the span arrays.
void _NTexBlendShadePixel(NContext* c, NPipeStage* face, int32_t n, uint32_t* p) {
  NDerivedState& d = c->d;
  NSpan& sp = face->pCommonPipeData->span;
  n = std::min(n, int32_t(kSpanEntries));
  for (int32_t i = 0; i < n; ++i) {
    const uint32_t bs = (p[i] >> 8) & 0xff, bt = (p[i] >> 16) & 0xff;
    // For a repeating texture the byte covers two periods of 127 steps, folded here to one: 200
    // becomes 73 / 127, about 0.575, and 127 becomes 0. Otherwise the byte spans 0 to 1 in 255
    // steps.
    sp.pS[i] = d.texRepeatS ? float(bs < 127 ? bs : bs - 127) * 0.007874016f : float(bs) * 0.003921569f;
    sp.pT[i] = d.texRepeatT ? float(bt < 127 ? bt : bt - 127) * 0.007874016f : float(bt) * 0.003921569f;
  }
  sp.length = n;
  // The nearest sampler has a variant that writes packed pixels straight to p. The others leave
  // the three colour components in the span's S, T and Q arrays, from where they are packed.
  if (d.texSampler == _NTexSampleNearest) {
    _NTexSamplePacked(c, face, sp.pTexLevel, p);
  } else if (d.texSampler) {
    d.texSampler(c, face, sp.pTexLevel);
    for (int32_t i = 0; i < n; ++i)
      p[i] = uint32_t(_NTruncToInt(sp.pS[i])) << 16 | uint32_t(_NTruncToInt(sp.pT[i])) << 8 |
             uint32_t(_NTruncToInt(sp.pQ[i]));
  }
  // Texture alpha travels in the top byte of the pixel, where _NTexBlendEmitBlendRun picks it up
  // as the second word of its item.
  if (d.feature[0] & 0x2000)
    for (int32_t i = 0; i < n; ++i)
      p[i] = (p[i] & 0xffffff) | uint32_t(_NTruncToInt(sp.pTexAlpha[i] * 255.0f)) << 24;
}

void _NTexBlendShadeRect(NContext* c, NPipeStage* face, uint32_t* pixels, const uint8_t* bitmap, int32_t w,
                         int32_t h) {
  NSpan& sp = face->pCommonPipeData->span;
  NTexLevel* tl = sp.pTexLevel ? sp.pTexLevel : &nLib.texLevel;
  // Lambda is fixed at 0 and the filter chosen once for the whole rectangle, since no level of
  // detail is worked out per pixel here.
  tl->lambda = 0.0f;
  _NTexChooseFilter(c, tl);
  // Uncovered pixels keep the values that were read, so writing the whole image back leaves them
  // as they were.
  forEachCoveredRun(c, bitmap, w, h, [&](int32_t r, int32_t col, int32_t n) {
    _NTexBlendShadePixel(c, face, n, pixels + size_t(r) * size_t(w) + size_t(col));
  });
}

void _NTexBlendEmitBlendRun(NContext* c, NPipeStage* face, int32_t n, int32_t x0, int32_t y, int32_t column,
                            int32_t rowOffset, const uint32_t* pixels, const uint32_t* saved) {
  NUcodeBlock* block = c->currentBlock;
  const QxUcode* slot = &block->ucode[isBackFace(face) ? 5 : 2];
  // One packet takes at most 255 items, so a run of 600 pixels goes out as 255, 255 and 90.
  for (int32_t done = 0; done < n;) {
    const int32_t piece = std::min(n - done, 255);
    uint32_t* out = qxBeginItems(block, slot, uint32_t(piece), 12);
    for (int32_t i = 0; i < piece; ++i) {
      // One index serves both images, which have the same row length. Each item is the saved
      // colour, the texel alpha and the position in eighths with y in the high half: pixel x 10, y
      // 3 gives 0x00180050.
      const int32_t at = rowOffset + column + done + i;
      *out++ = saved[at];
      *out++ = pixels[at] >> 24;
      *out++ = uint32_t(8 * y) << 16 | (uint32_t(8 * (x0 + column + done + i)) & 0xffff);
    }
    qxEndItems(block, uint32_t(piece));
    done += piece;
  }
}

void _NTexBlendBlendRect(NContext* c, NPipeStage* face, const uint32_t* pixels, const uint32_t* saved,
                         const uint8_t* bitmap, int32_t w, int32_t h, int32_t x0, int32_t y0) {
  NUcodeBlock* block = c->currentBlock;
  block->itemCount = 255;
  forEachCoveredRun(c, bitmap, w, h, [&](int32_t r, int32_t col, int32_t n) {
    _NTexBlendEmitBlendRun(c, face, n, x0, y0 + r, col, r * w, pixels, saved);
  });
  block->itemCount = 255;
}

void _NFlushTexBlendBuffer() {
  NContext* owner = nLib.texBlendOwner;
  if (!owner) return;
  // The drawing below needs the owner's context and block, so it is made current for the time of
  // the flush and the caller's context is put back at the end. Ownership itself does not change.
  NContext* remembered = nLib.currentNContext;
  N_MakeCurrent(owner);
  NDerivedState& d = owner->d;
  GLBuffer* buffer = targetBuffer(owner);
  if (!boxEmpty(owner) && buffer) {
    const uint32_t* box = d.texBlendBox;
    const int32_t R = texBlendRightLimit(owner), B = texBlendBottomLimit(owner);
    const int32_t x0 = std::max(int32_t(box[0]), 0), y0 = std::max(int32_t(box[1]), 0);
    const int32_t x1 = std::min(int32_t(box[2]), R), y1 = std::min(int32_t(box[3]), B);
    const int32_t w = std::max(x1 - x0, 0), h = std::max(y1 - y0, 0);
    NUcodeBlock* block = owner->currentBlock;
    NPipeStage* face = &d.currentPipe->front;
    uint8_t* work = arenaBuffer<uint8_t>(AB_TEXBLEND_WORK);
    uint32_t* scratchA = arenaBuffer<uint32_t>(AB_IMAGE_A);
    if (w > 0 && h > 0) {
      // Same steps as the immediate path in drawPass, done once for the union of all recorded
      // primitives. They must finish before the recorded colour passes are queued, because those
      // work on the texels.
      readCoverage(owner, buffer, x0, y0, w, h, work);
      if (nHostServices.getImage) nHostServices.getImage(buffer, 12, x0, y0, w, h, scratchA);
      _NTexBlendShadeRect(owner, face, scratchA, work, w, h);
      if (nHostServices.putImage) nHostServices.putImage(buffer, 12, x0, y0, w, h, scratchA);
    }
    uint32_t** starts = texBlendBlockStarts();
    uint32_t** ends = texBlendBlockEnds();
    if (nLib.texBlendIndex > 0 || d.texWritePointer != d.texBlockStart) {
      // Only the current block's end is set here; the ends of the earlier blocks must have been
      // stored when the recording moved past them.
      ends[nLib.texBlendIndex] = d.texWritePointer;
      for (uint32_t i = 0; i <= nLib.texBlendIndex; ++i) {
        if (!starts[i] || !ends[i]) continue;
        const uint32_t bytes = uint32_t(reinterpret_cast<uint8_t*>(ends[i]) - reinterpret_cast<uint8_t*>(starts[i])) &
                               ~3u;
        if (!bytes) continue;
        uint32_t* out = qxQueueReserve(block, &block->openHeader, &block->itemCount, bytes);
        std::memcpy(out, starts[i], bytes);
      }
      startAtBlockZero(owner);
    }
    // Comes after the recorded passes, which test the marker, and leaves the box ready for the
    // next recording.
    _NTexBlendClearRect(block, x0, y0, x1, y1);
  }
  // Without a draw target the pending work has nowhere to go: it is dropped.
  if (d.texWritePointer != d.texBlockStart || nLib.texBlendIndex) startAtBlockZero(owner);
  emptyBox(owner);
  N_MakeCurrent(remembered);
}

void _NTexBlendReset(NContext* c, NUcodeBlock* block) {
  // Pending work is drawn first, because the rewind at the end would discard it.
  _NFlushTexBlendBuffer();
  // Recorded primitives do not set the marker themselves, so the whole screen area gets it up
  // front. Without recording, each pass marks its own box.
  if (c->d.texRecording) _NTexBlendClearRect(block, 0, 0, texBlendRightLimit(c), texBlendBottomLimit(c));
  emptyBox(c);
  // The table comes from the arena with no defined contents. It is nulled once, before
  // startAtBlockZero tests entry 0; later resets keep the blocks already made.
  if (nLib.texBlendFirstReset) {
    uint32_t** starts = texBlendBlockStarts();
    for (uint32_t i = 0; i < 1024; ++i) starts[i] = nullptr;
    nLib.texBlendFirstReset = 0;
  }
  startAtBlockZero(c);
}

void _NRenderTexBlend(NContext* c, NPipeStage* face) {
  if (qxDrawFacesApart(c, face, _NRenderTexBlend)) return;
  CommonPipeData& cpd = *face->pCommonPipeData;
  if (cpd.stripCount > 1) {
    // With several strips, drawStrip's result is not looked at and the next stage always runs;
    // with a single strip it runs only if something was drawn.
    _NBreakUpListOfStrips(c, face, drawStrip, 0, 0);
    c->currentBlock->itemCount = 255;
    face->next[kStageRender](c, face);
    return;
  }
  if (!drawPrimitive(c, face)) return;
  face->next[kStageRender](c, face);
}
