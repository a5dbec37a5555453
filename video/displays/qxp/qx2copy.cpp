// Board-to-board copies, uploads from host bitmaps, downloads into host bitmaps and
// the GL layer's staged upload.
#include <cstdint>
#include <cstring>

#include "heap.h"
#include "hw/qxpacket.h"
#include "qx2copy.h"
#include "qx2queue.h"
#include "qx2rect.h"
#include "qx2rop.h"
#include "qx2work.h"

namespace {

constexpr ULONG STAGING_HALF = 0x2000;       // bytes of one 2-D staging half
constexpr ULONG XFER_WORD_ADDRESS = 1024;    // the board's transfer memory, in words
constexpr ULONG XFER_BAND_BYTES = 0x3F000;   // at most this much in transfer memory
constexpr LONG ROP_COLUMN = 128;             // ROP copies go through the 128 x 128 scratch
constexpr LONG ROP_BAND_ROWS = 128;
constexpr LONG NO_CAP = 0x7FFFFFFF;
constexpr ULONG DMA_TO_MEMORY = 0x01400004;
constexpr ULONG DMA_FROM_MEMORY = 0x01400005;
constexpr ULONG ALU_COPY_HEADER = 0x01400003;
constexpr ULONG ROW_FILL_HEADER = 0x01440403;
constexpr ULONG ROW_FILL_MOVE = 0x000C0404;  // move rgb0 into surface 4

// Registers of the ALU copy programs: destination surface 5, source surface 4.
constexpr ULONG REG_DST = qxhw::QXU_pix1, REG_SRC = qxhw::QXU_pix0;
constexpr ULONG FINAL_DST = REG_DST << 8;

struct Geometry {
  PDEV* ppdev;
  CommandQueue* q;
  HeapBlock* block;
};

Geometry geometryOf(SURFOBJ* pso) {
  DeviceSurface* d = dsurfOf(pso);
  return {d->ppdev, d->ppdev->queue, d->block};
}

// One DMA packet (eight words) between a board rectangle and memory.
ULONG* putDma(ULONG* w, ULONG header, ULONG surfaceWord, LONG x0, LONG y0, LONG x1, LONG y1,
              ULONG wordAddress, ULONG kind, ULONG skip) {
  *w++ = header;
  *w++ = surfaceWord;
  *w++ = qxhw::cornerWord(x0, y0);
  *w++ = qxhw::cornerWord(x1, y1);
  *w++ = wordAddress;
  *w++ = kind;
  *w++ = skip;
  *w++ = 0;
  return w;
}

// The ALU copy packet's constant: the zero constant wins over the all-ones constant.
ULONG aluConstFlags(ULONG cls) {
  if (cls & ROPCLASS_ZERO) return qx2::PKT_CONST_ZERO;
  if (cls & ROPCLASS_ONES) return qx2::PKT_CONST_ONES;
  return 0;
}

// One ALU copy packet: header, surfaces, program, constant, the rectangle's corners.
ULONG* putAluCopy(ULONG* w, ULONG dstWord, ULONG srcWord, const ULONG* alu, ULONG n, ULONG cls,
                  LONG x, LONG y, LONG cx, LONG cy) {
  const ULONG consts = aluConstFlags(cls);
  *w++ = (n << 18) | ALU_COPY_HEADER | consts;
  *w++ = (dstWord << 16) | (srcWord & 0xFFFF);
  for (ULONG i = 0; i < n; ++i) *w++ = alu[i];
  if (consts) *w++ = consts == qx2::PKT_CONST_ZERO ? 0x00000000 : 0x00FFFFFF;
  RECTL r{x, y, x + cx, y + cy};
  return qx2::putRects(w, &r, 1, 0, 0);
}

// Rows of a band through one staging half: as many as fit, halved when the whole
// rectangle would fit in one half and is tall enough to overlap two transfers.
LONG bandRows(ULONG rowBytes, LONG height, LONG cap) {
  LONG rows = LONG(STAGING_HALF / rowBytes);
  if (rows > cap) rows = cap;
  if (rows > 1 && rows >= height && ULONG(rows) * rowBytes >= 256) rows /= 2;
  return rows;
}

BYTE* hostRow(SURFOBJ* pso, LONG x, LONG y, ULONG log2Bytes) {
  return static_cast<BYTE*>(pso->pvScan0) + intptr_t(y) * pso->lDelta + (intptr_t(x) << log2Bytes);
}

BYTE* stagingHalf(PDEV* ppdev, ULONG half) { return ppdev->staging2D + half * STAGING_HALF; }
ULONG stagingHalfWord(PDEV* ppdev, ULONG half) { return (ppdev->staging2DBus + half * STAGING_HALF) >> 2; }

// Banded transfers wait for the previous band before they reserve room for the next:
// a wait between a reservation and its commit would hold the queue while the board
// still has to finish the previous hand-off.

// A host pixel of the screen's format as a 32-bit board cell.
ULONG cellValue(const BYTE* p, ULONG log2Bytes) {
  switch (log2Bytes) {
    case 0: return *p;
    case 1: {
      USHORT c;
      std::memcpy(&c, p, 2);
      return ((c & 0xFC00u) << 8) | ((c & 0x3E0u) << 5) | ((c & 0x1Fu) << 2);
    }
    default: {
      ULONG c;
      std::memcpy(&c, p, 4);
      return c;
    }
  }
}

struct Scratch {
  SURFOBJ* pso;
  HeapBlock* block;
};

// Internal bitmap 1, locked for one call.
Scratch lockScratch(PDEV* ppdev) {
  SURFOBJ* so = ppdev->internal[1].hsurf ? EngLockSurface(ppdev->internal[1].hsurf) : nullptr;
  if (!so) return {nullptr, nullptr};
  return {so, dsurfOf(so)->block};
}

void uploadRop(SURFOBJ* psoDst, SURFOBJ* psoSrc, RECTL* rect, POINTL* pptlSrc, ULONG rop4, ULONG cls,
               ULONG patternReg);

// The scratch bitmap holds 32-bit cells, and transfers move a region's own pixel
// size, so below 32 bpp a board-to-board ROP copy cannot take the screen's pixels
// into it through transfer memory: the source goes through host memory instead,
// where the ROP upload widens it.
void ropCopyThroughHost(SURFOBJ* psoDst, SURFOBJ* psoSrc, RECTL* rect, POINTL* pptlSrc, ULONG rop4,
                        ULONG cls, PDEV* ppdev) {
  const LONG w = rect->right - rect->left, h = rect->bottom - rect->top;
  HSURF hsurf = reinterpret_cast<HSURF>(
      EngCreateBitmap(SIZEL{w, h}, w << ppdev->log2Bytes, ppdev->bitmapFormat, BMF_TOPDOWN, nullptr));
  if (!hsurf) return;
  if (SURFOBJ* temp = EngLockSurface(hsurf)) {
    RECTL local{0, 0, w, h};
    POINTL origin{0, 0};
    qx2Download(temp, psoSrc, &local, pptlSrc);
    // A board-to-board ROP copy's pattern operand is the zero constant.
    uploadRop(psoDst, temp, rect, &origin, rop4, cls, qxhw::QXU_zero);
    EngUnlockSurface(temp);
  }
  EngDeleteSurface(hsurf);
}

}  // namespace

void qx2RopInPlace(DeviceSurface* dst, DeviceSurface* src, LONG x, LONG y, LONG w, LONG h, ULONG rop,
                   ULONG cls) {
  CommandQueue* q = dst->ppdev->queue;
  ULONG alu[8];
  const ULONG n = BuildRopAluWords(q, alu, rop, REG_DST, REG_SRC, qxhw::QXU_zero, FINAL_DST);
  if (!n) return;
  auto* p = reinterpret_cast<ULONG*>(QueueReserve(q, 0, 0));
  p = putAluCopy(p, dst->block->surfaceWord, src->block->surfaceWord, alu, n, cls, x, y, w, h);
  QueueCommit(q, 0, reinterpret_cast<BYTE*>(p), 0);
}

void qx2ScreenCopy(SURFOBJ* psoDst, SURFOBJ* psoSrc, RECTL* rect, POINTL* pptlSrc, ULONG rop4,
                   ULONG cls) {
  if ((rop4 & 0xFF) != 0xCC) {
    qx2ScreenCopyRop(psoDst, psoSrc, rect, pptlSrc, rop4, cls);
    return;
  }
  const LONG w = rect->right - rect->left, h = rect->bottom - rect->top;
  if (w <= 0 || h <= 0) return;
  Geometry d = geometryOf(psoDst), s = geometryOf(psoSrc);
  const LONG dx = rect->left + d.block->x, dy = rect->top + d.block->y;
  const LONG sx = pptlSrc->x + s.block->x, sy = pptlSrc->y + s.block->y;
  if (dx == sx && dy == sy) {
    qx2RopInPlace(dsurfOf(psoDst), dsurfOf(psoSrc), dx, dy, w, h, 0xCC, cls);
    return;
  }
  // Each band is read whole into transfer memory before it is written, so only the
  // order of bands matters: bottom-up when the copy moves down within one surface.
  const bool bottomUp = d.block->surfaceWord == s.block->surfaceWord && dy > sy;
  const ULONG rowBytes = ULONG(w) << d.ppdev->log2Bytes;
  const LONG rows = uint64_t(rowBytes) * ULONG(h) <= XFER_BAND_BYTES ? h : LONG(XFER_BAND_BYTES / rowBytes);
  if (rows <= 0) return;
  for (LONG done = 0; done < h; done += rows) {
    const LONG n = rows < h - done ? rows : h - done;
    const LONG top = bottomUp ? h - done - n : done;
    auto* p = reinterpret_cast<ULONG*>(QueueReserve(d.q, 0, 0));
    p = putDma(p, DMA_TO_MEMORY, s.block->surfaceWord, sx, sy + top, sx + w, sy + top + n,
               XFER_WORD_ADDRESS, qxhw::XFER_BOARD_MEMORY, 0);
    p = putDma(p, DMA_FROM_MEMORY, d.block->surfaceWord, dx, dy + top, dx + w, dy + top + n,
               XFER_WORD_ADDRESS, qxhw::XFER_BOARD_MEMORY, 0);
    QueueCommit(d.q, 0, reinterpret_cast<BYTE*>(p), 0);
  }
}

void qx2ScreenCopyRop(SURFOBJ* psoDst, SURFOBJ* psoSrc, RECTL* rect, POINTL* pptlSrc, ULONG rop4,
                      ULONG cls) {
  const LONG w = rect->right - rect->left, h = rect->bottom - rect->top;
  if (w <= 0 || h <= 0) return;
  Geometry d = geometryOf(psoDst), s = geometryOf(psoSrc);
  const LONG dx = rect->left + d.block->x, dy = rect->top + d.block->y;
  const LONG sx = pptlSrc->x + s.block->x, sy = pptlSrc->y + s.block->y;
  if (dx == sx && dy == sy) {
    qx2RopInPlace(dsurfOf(psoDst), dsurfOf(psoSrc), dx, dy, w, h, rop4, cls);
    return;
  }
  if (d.ppdev->log2Bytes != 2) {
    ropCopyThroughHost(psoDst, psoSrc, rect, pptlSrc, rop4, cls, d.ppdev);
    return;
  }
  ULONG alu[8];
  const ULONG n = BuildRopAluWords(d.q, alu, rop4, REG_DST, REG_SRC, qxhw::QXU_zero, FINAL_DST);
  if (!n) return;
  Scratch scratch = lockScratch(d.ppdev);
  if (!scratch.pso) return;
  // Every piece is read whole before it is written; within one surface the pieces
  // go against the direction of the move so that none reads what another wrote.
  const bool same = d.block->surfaceWord == s.block->surfaceWord;
  const bool bottomUp = same && dy > sy, rightToLeft = same && dx > sx;
  const LONG columns = (w + ROP_COLUMN - 1) / ROP_COLUMN, bands = (h + ROP_BAND_ROWS - 1) / ROP_BAND_ROWS;
  for (LONG ci = 0; ci < columns; ++ci) {
    const LONG cx = (rightToLeft ? columns - 1 - ci : ci) * ROP_COLUMN;
    const LONG cw = w - cx < ROP_COLUMN ? w - cx : ROP_COLUMN;
    for (LONG bi = 0; bi < bands; ++bi) {
      const LONG by = (bottomUp ? bands - 1 - bi : bi) * ROP_BAND_ROWS;
      const LONG bh = h - by < ROP_BAND_ROWS ? h - by : ROP_BAND_ROWS;
      auto* p = reinterpret_cast<ULONG*>(QueueReserve(d.q, 0, 0));
      p = putDma(p, DMA_TO_MEMORY, s.block->surfaceWord, sx + cx, sy + by, sx + cx + cw, sy + by + bh,
                 XFER_WORD_ADDRESS, qxhw::XFER_BOARD_MEMORY, 0);
      p = putDma(p, DMA_FROM_MEMORY, scratch.block->surfaceWord, dx + cx, dy + by, dx + cx + cw,
                 dy + by + bh, XFER_WORD_ADDRESS, qxhw::XFER_BOARD_MEMORY, 0);
      p = putAluCopy(p, d.block->surfaceWord, scratch.block->surfaceWord, alu, n, cls, dx + cx, dy + by, cw, bh);
      QueueCommit(d.q, 0, reinterpret_cast<BYTE*>(p), 0);
    }
  }
  EngUnlockSurface(scratch.pso);
}

void qx2UploadRect(SURFOBJ* psoDst, SURFOBJ* psoSrc, RECTL* rect, POINTL* pptlSrc) {
  if (rect->right <= rect->left || rect->bottom <= rect->top) return;
  if (psoSrc->iBitmapFormat == BMF_24BPP)
    qx2Upload24(psoDst, psoSrc, rect, pptlSrc);
  else
    qx2Upload(psoDst, psoSrc, rect, pptlSrc);
}

void qx2Upload(SURFOBJ* psoDst, SURFOBJ* psoSrc, RECTL* rect, POINTL* pptlSrc) {
  const LONG w = rect->right - rect->left, h = rect->bottom - rect->top;
  if (w <= 0 || h <= 0) return;
  Geometry d = geometryOf(psoDst);
  // Pixels of the region's own size: 32-bit depth words at any screen depth.
  const ULONG format = BoardSurfaceFormat(psoDst);
  const ULONG log2 = format == BMF_32BPP ? 2 : format == BMF_16BPP ? 1 : format == BMF_8BPP ? 0 : d.ppdev->log2Bytes;
  const ULONG rowBytes = ULONG(w) << log2;
  const LONG rows = bandRows(rowBytes, h, NO_CAP);
  if (rows <= 0) return;  // a row must fit in one staging half
  const LONG dx = rect->left + d.block->x, dy = rect->top + d.block->y;
  ULONG half = 0;
  for (LONG done = 0; done < h; done += rows, half ^= 1) {
    const LONG n = rows < h - done ? rows : h - done;
    BYTE* stage = stagingHalf(d.ppdev, half);
    for (LONG r = 0; r < n; ++r)
      std::memcpy(stage + r * rowBytes, hostRow(psoSrc, pptlSrc->x, pptlSrc->y + done + r, log2), rowBytes);
    if (done) QueueWaitIdle(d.q);
    auto* p = reinterpret_cast<ULONG*>(QueueReserve(d.q, 0, 0));
    p = putDma(p, DMA_FROM_MEMORY, d.block->surfaceWord, dx, dy + done, dx + w, dy + done + n,
               stagingHalfWord(d.ppdev, half), qxhw::XFER_HOST_MEMORY, 0);
    QueueCommitFlush(d.q, reinterpret_cast<BYTE*>(p));
  }
  QueueWaitIdle(d.q);
}

BOOL Unpack24Row(ULONG* out, const BYTE* src, ULONG count) {
  BOOL same = TRUE;
  for (ULONG i = 0; i < count; ++i, src += 3) {
    out[i] = ULONG(src[2]) << 16 | ULONG(src[1]) << 8 | src[0];
    if (out[i] != out[0]) same = FALSE;
  }
  return same;
}

void qx2Upload24(SURFOBJ* psoDst, SURFOBJ* psoSrc, RECTL* rect, POINTL* pptlSrc) {
  const LONG w = rect->right - rect->left, h = rect->bottom - rect->top;
  if (w <= 0 || h <= 0 || ULONG(w) * 4 > STAGING_HALF) return;
  Geometry d = geometryOf(psoDst);
  const LONG dx = rect->left + d.block->x, dy = rect->top + d.block->y;
  ULONG half = 0;
  bool anyDma = false;
  for (LONG y = 0; y < h; ++y) {
    auto* stage = reinterpret_cast<ULONG*>(stagingHalf(d.ppdev, half));
    const BYTE* src = static_cast<BYTE*>(psoSrc->pvScan0) + intptr_t(pptlSrc->y + y) * psoSrc->lDelta +
                      intptr_t(pptlSrc->x) * 3;
    const BOOL one = Unpack24Row(stage, src, ULONG(w));
    if (!one && anyDma) QueueWaitIdle(d.q);
    auto* p = reinterpret_cast<ULONG*>(QueueReserve(d.q, 0, 0));
    if (one) {
      // A row of one colour is a fill; its half stays free for the next row.
      *p++ = ROW_FILL_HEADER;
      *p++ = d.block->surfaceWord;
      *p++ = ROW_FILL_MOVE;
      *p++ = stage[0];
      RECTL r{dx, dy + y, dx + w, dy + y + 1};
      p = qx2::putRects(p, &r, 1, 0, 0);
      QueueCommit(d.q, 0, reinterpret_cast<BYTE*>(p), 0);
      continue;
    }
    p = putDma(p, DMA_FROM_MEMORY, d.block->surfaceWord, dx, dy + y, dx + w, dy + y + 1,
               stagingHalfWord(d.ppdev, half), qxhw::XFER_HOST_MEMORY, 0);
    QueueCommitFlush(d.q, reinterpret_cast<BYTE*>(p));
    anyDma = true;
    half ^= 1;
  }
  if (anyDma) QueueWaitIdle(d.q);
}

void qx2UploadRop(SURFOBJ* psoDst, SURFOBJ* psoSrc, RECTL* rect, POINTL* pptlSrc, ULONG rop4,
                  ULONG cls) {
  uploadRop(psoDst, psoSrc, rect, pptlSrc, rop4, cls, qxhw::QXU_pr0);
}

namespace {

// The ROP upload with the register that stands for the pattern operand.
void uploadRop(SURFOBJ* psoDst, SURFOBJ* psoSrc, RECTL* rect, POINTL* pptlSrc, ULONG rop4, ULONG cls,
               ULONG patternReg) {
  const LONG w = rect->right - rect->left, h = rect->bottom - rect->top;
  if (w <= 0 || h <= 0) return;
  Geometry d = geometryOf(psoDst);
  ULONG alu[8];
  const ULONG n = BuildRopAluWords(d.q, alu, rop4, REG_DST, REG_SRC, patternReg, FINAL_DST);
  if (!n) return;
  Scratch scratch = lockScratch(d.ppdev);
  if (!scratch.pso) return;
  const ULONG log2 = d.ppdev->log2Bytes;
  const LONG dx = rect->left + d.block->x, dy = rect->top + d.block->y;
  ULONG half = 0;
  bool first = true;
  for (LONG cx = 0; cx < w; cx += ROP_COLUMN) {
    const LONG cw = w - cx < ROP_COLUMN ? w - cx : ROP_COLUMN;
    // The scratch takes 32-bit cells: rows are widened to them in the staging half.
    const ULONG rowBytes = ULONG(cw) * 4;
    const LONG rows = bandRows(rowBytes, h, ROP_BAND_ROWS);
    for (LONG by = 0; by < h; by += rows, half ^= 1) {
      const LONG bh = rows < h - by ? rows : h - by;
      auto* stage = reinterpret_cast<ULONG*>(stagingHalf(d.ppdev, half));
      for (LONG r = 0; r < bh; ++r) {
        const BYTE* src = hostRow(psoSrc, pptlSrc->x + cx, pptlSrc->y + by + r, log2);
        for (LONG i = 0; i < cw; ++i) stage[r * cw + i] = cellValue(src + (i << log2), log2);
      }
      if (!first) QueueWaitIdle(d.q);
      auto* p = reinterpret_cast<ULONG*>(QueueReserve(d.q, 0, 0));
      p = putDma(p, DMA_FROM_MEMORY, scratch.block->surfaceWord, dx + cx, dy + by, dx + cx + cw, dy + by + bh,
                 stagingHalfWord(d.ppdev, half), qxhw::XFER_HOST_MEMORY, 0);
      p = putAluCopy(p, d.block->surfaceWord, scratch.block->surfaceWord, alu, n, cls, dx + cx, dy + by, cw, bh);
      QueueCommitFlush(d.q, reinterpret_cast<BYTE*>(p));
      first = false;
    }
  }
  QueueWaitIdle(d.q);
  EngUnlockSurface(scratch.pso);
}

}  // namespace

ULONG BoardSurfaceFormat(SURFOBJ* pso) {
  const DeviceSurface* d = dsurfOf(pso);
  return d->block && d->block->region ? d->block->region->format : d->ppdev->bitmapFormat;
}

void qx2Download(SURFOBJ* psoDst, SURFOBJ* psoSrc, RECTL* rect, POINTL* pptlSrc) {
  const LONG w = rect->right - rect->left, h = rect->bottom - rect->top;
  if (w <= 0 || h <= 0) return;
  Geometry s = geometryOf(psoSrc);
  // The board moves a region's pixels at their own size: 32-bit depth words at any
  // screen depth.
  const ULONG format = BoardSurfaceFormat(psoSrc);
  const ULONG log2 = format == BMF_32BPP ? 2 : format == BMF_16BPP ? 1 : format == BMF_8BPP ? 0 : s.ppdev->log2Bytes;
  const ULONG rowBytes = ULONG(w) << log2;
  const LONG rows = bandRows(rowBytes, h, NO_CAP);
  if (rows <= 0) return;
  const LONG sx = pptlSrc->x + s.block->x, sy = pptlSrc->y + s.block->y;
  // The board's fourth byte of a 32-bit pixel is not colour: it is cleared in every band.
  const bool clearTop = log2 == 2;
  auto copyOut = [&](LONG start, LONG n, ULONG half) {
    const BYTE* stage = stagingHalf(s.ppdev, half);
    for (LONG r = 0; r < n; ++r) {
      BYTE* out = hostRow(psoDst, rect->left, rect->top + start + r, log2);
      const BYTE* in = stage + r * rowBytes;
      if (!clearTop) {
        std::memcpy(out, in, rowBytes);
        continue;
      }
      for (LONG i = 0; i < w; ++i) {
        ULONG v;
        std::memcpy(&v, in + 4 * i, 4);
        v &= 0x00FFFFFF;
        std::memcpy(out + 4 * i, &v, 4);
      }
    }
  };
  LONG prevStart = 0, prevRows = 0;
  ULONG half = 0;
  for (LONG done = 0; done < h; done += rows, half ^= 1) {
    const LONG n = rows < h - done ? rows : h - done;
    if (done) QueueWaitIdle(s.q);
    auto* p = reinterpret_cast<ULONG*>(QueueReserve(s.q, 0, 0));
    p = putDma(p, DMA_TO_MEMORY, s.block->surfaceWord, sx, sy + done, sx + w, sy + done + n,
               stagingHalfWord(s.ppdev, half), qxhw::XFER_HOST_MEMORY, 0);
    QueueCommitFlush(s.q, reinterpret_cast<BYTE*>(p));
    // The previous band has arrived; copy it while the board fills this one.
    if (done) copyOut(prevStart, prevRows, half ^ 1);
    prevStart = done;
    prevRows = n;
  }
  QueueWaitIdle(s.q);
  copyOut(prevStart, prevRows, half ^ 1);
}

void qx2UploadDma(SURFOBJ* pso, RECTL* rect, ULONG stride, ULONG busAddress) {
  const LONG w = rect->right - rect->left, h = rect->bottom - rect->top;
  if (w <= 0 || h <= 0) return;
  Geometry d = geometryOf(pso);
  const ULONG log2 = d.ppdev->log2Bytes;
  // The whole image, first byte to last, must lie inside the GL staging area; rows
  // must hold whole pixels and start on words. Stride 0 gives every row the first.
  const uint64_t rowBytes = uint64_t(ULONG(w)) << log2;
  const uint64_t first = busAddress, end = first + uint64_t(stride) * uint64_t(h - 1) + rowBytes;
  const uint64_t areaStart = d.ppdev->glStagingBus, areaEnd = areaStart + d.ppdev->glStagingSize;
  if (first < areaStart || end > areaEnd) return;
  if ((stride && stride < rowBytes) || (stride & ((1u << log2) - 1)) || (busAddress & 3)) return;
  const LONG dx = rect->left + d.block->x, dy = rect->top + d.block->y;
  auto* p = reinterpret_cast<ULONG*>(QueueReserve(d.q, 0, 0));
  p = putDma(p, DMA_FROM_MEMORY, d.block->surfaceWord, dx, dy, dx + w, dy + h, busAddress >> 2,
             qxhw::XFER_HOST_MEMORY, (stride >> log2) - ULONG(w));
  QueueCommit(d.q, 0, reinterpret_cast<BYTE*>(p), 0);
}

BOOL qx2UploadDmaClipped(SURFOBJ* pso, CLIPOBJ* pco, RECTL* rect, ULONG stride, ULONG busAddress) {
  // A piece starts stride bytes a row and four bytes a pixel into the staged image.
  auto piece = [&](RECTL* r) {
    const uint64_t at = uint64_t(busAddress) + uint64_t(stride) * uint64_t(r->top - rect->top) +
                        4 * uint64_t(r->left - rect->left);
    if (at <= 0xFFFFFFFFu) qx2UploadDma(pso, r, stride, ULONG(at));
  };
  if (!pco || pco->iDComplexity == DC_TRIVIAL) {
    RECTL r = *rect;
    piece(&r);
    return TRUE;
  }
  if (pco->iDComplexity == DC_RECT) {
    RECTL r;
    if (RectIntersectOrClear(&r, rect, &pco->rclBounds)) piece(&r);
    return TRUE;
  }
  struct {
    ULONG c;
    RECTL arcl[50];
  } batch;
  CLIPOBJ_cEnumStart(pco, FALSE, CT_RECTANGLES, CD_ANY, 50);
  BOOL more;
  do {
    batch.c = 0;
    more = CLIPOBJ_bEnum(pco, sizeof batch, reinterpret_cast<ULONG*>(&batch));
    for (ULONG i = 0; i < batch.c && i < 50; ++i) {
      RECTL r;
      if (RectIntersect(rect, &batch.arcl[i], &r)) piece(&r);
    }
  } while (more);
  return TRUE;
}
