// Brush objects: solid colours and patterns the engine keeps itself, realised by
// the driver on first use.
#include "draw_state.h"

namespace engine {
namespace {

// Tags the blocks that BRUSHOBJ_pvAllocRbrush takes, so poolUsage can count live realisations
// apart from other pool memory.
constexpr ULONG kRealizationTag = EngTag('E', 'b', 'r', 'u');

// Maps the address of a BRUSHOBJ to its record, which is how the C entry points get from the
// driver's pointer back to engine state. The registry is never destroyed, so a brush that outlives
// other statics at program exit can still unregister.
Registry<BRUSHOBJ, BrushRecord>& brushes() {
  static auto* r = new Registry<BRUSHOBJ, BrushRecord>;
  return *r;
}

// Clears the block and the driver-visible pvRbrush together; a pointer left in either would refer
// to freed memory. Does nothing harmful when no block is held.
void dropBlock(BrushRecord* rec) {
  if (rec->block) EngFreeMem(rec->block);
  rec->block = nullptr;
  rec->bo.pvRbrush = nullptr;
}

// C++ remainders take the sign of the dividend, so negative ones are shifted into 0..n-1: wrap(-3,
// 8) gets -3 and returns 5. n must be positive.
LONG wrap(LONG v, LONG n) {
  LONG m = v % n;
  return m < 0 ? m + n : m;
}

}  // namespace

BrushRecord* brushRecordOf(const BRUSHOBJ* pbo) { return brushes().find(pbo); }

// The key is the address of bo inside the record, so a record must stay where it was built. Brush
// moves only the unique_ptr, which keeps the key valid.
BrushRecord::BrushRecord() { brushes().add(&bo, this); }
BrushRecord::~BrushRecord() {
  brushes().remove(&bo);
  dropBlock(this);
}

Brush::Brush() = default;
Brush::Brush(std::unique_ptr<BrushRecord> rec) : rec_(std::move(rec)) {}
Brush::~Brush() = default;
Brush::Brush(Brush&&) noexcept = default;
Brush& Brush::operator=(Brush&&) noexcept = default;
BRUSHOBJ* Brush::get() const { return rec_ ? &rec_->bo : nullptr; }
unsigned Brush::realizeCalls() const { return rec_ ? rec_->calls : 0; }
// Changes only what the next realisation will use; a block already held or a refusal already
// remembered stays in force.
void Brush::setRealize(PFN_DrvRealizeBrush fn, SURFOBJ* target) {
  if (!rec_) return;
  rec_->realize = fn;
  rec_->target = target;
}
SURFOBJ* Brush::pattern() const { return rec_ ? rec_->pattern.get() : nullptr; }

Brush solidBrush(ULONG color) {
  auto rec = std::make_unique<BrushRecord>();
  rec->bo.iSolidColor = color;
  return Brush(std::move(rec));
}

namespace {

std::unique_ptr<BrushRecord> patternRecord(ULONG format, LONG cx, LONG cy,
                                           const std::vector<ULONG>& pixels,
                                           BrushOptions& opts) {
  auto rec = std::make_unique<BrushRecord>();
  // 0xFFFFFFFF marks a brush that is not solid; the sampler and BRUSHOBJ_pvGetRbrush both test for
  // it.
  rec->bo.iSolidColor = 0xFFFFFFFF;
  rec->pattern = Bitmap(format, cx, cy, !opts.bottomUp);
  for (LONG y = 0; y < cy && rec->pattern; ++y)
    for (LONG x = 0; x < cx; ++x) {
      size_t i = size_t(y) * size_t(cx) + size_t(x);
      // A pixel list shorter than cx * cy is padded with 0 rather than read past its end.
      rec->pattern.setPixel(x, y, i < pixels.size() ? pixels[i] : 0);
    }
  if (!opts.mask.empty()) {
    rec->mask = Bitmap(BMF_1BPP, cx, cy, !opts.bottomUp);
    // Mask rows are packed to whole bytes with no further padding: cx = 10 gives 2 bytes a row.
    LONG rowBytes = (cx + 7) / 8;
    for (LONG y = 0; y < cy && rec->mask; ++y)
      for (LONG x = 0; x < cx; ++x) {
        size_t i = size_t(y) * size_t(rowBytes) + size_t(x >> 3);
        BYTE b = i < opts.mask.size() ? opts.mask[i] : 0;
        // The leftmost pixel is the high bit. For x = 10 the byte is number 1 of the row and the
        // shift is 7 - 2 = 5.
        rec->mask.setPixel(x, y, b >> (7 - (x & 7)) & 1);
      }
  }
  // Moves the table out of opts, so the options cannot be used for a second record.
  if (opts.hasXlate) rec->xlate = vectorXlate(std::move(opts.xlate), opts.xlateOptions);
  rec->realize = opts.realize;
  rec->target = opts.target;
  rec->hatch = opts.hatch;
  return rec;
}

}  // namespace

Brush patternBrush(ULONG format, LONG cx, LONG cy, const std::vector<ULONG>& pixels,
                   BrushOptions opts) {
  // Bad sizes or formats give an empty Brush, whose get() is null. Positive sizes are also what
  // keeps wrap from dividing by zero.
  if (cx <= 0 || cy <= 0 || !formatBits(format)) return Brush();
  return Brush(patternRecord(format, cx, cy, pixels, opts));
}

Brush ditherBrush(ULONG rgb, BrushOptions opts, const std::array<ULONG, 64>* enginePattern,
                  ULONG patternFormat) {
  std::unique_ptr<BrushRecord> rec;
  if (enginePattern && formatBits(patternFormat)) {
    opts.hasXlate = false;  // the engine's pattern is already in the target's format
    rec = patternRecord(patternFormat, 8, 8,
                        std::vector<ULONG>(enginePattern->begin(), enginePattern->end()), opts);
  } else {
    rec = std::make_unique<BrushRecord>();
    rec->bo.iSolidColor = 0xFFFFFFFF;
    rec->realize = opts.realize;
    rec->target = opts.target;
  }
  // Set last because patternRecord has copied opts.hatch; a dither brush replaces it with the flag
  // and the low 24 bits of the colour.
  rec->hatch = RB_DITHERCOLOR | (rgb & 0xFFFFFF);
  return Brush(std::move(rec));
}

// ---- Sampling for the engine's drawing --------------------------------------------------
PatternSampler::PatternSampler(BRUSHOBJ* pbo, const POINTL* origin) {
  if (!pbo) return;
  if (pbo->iSolidColor != 0xFFFFFFFF) {
    ok_ = solid_ = true;
    color_ = pbo->iSolidColor;
    return;
  }
  BrushRecord* rec = brushRecordOf(pbo);
  // A dither brush without an engine pattern carries the dither as its hatch only.
  if (!rec || !rec->pattern) return;
  ok_ = true;
  pat_ = rec->pattern.get();
  mask_ = rec->mask ? rec->mask.get() : nullptr;
  xlate_ = rec->xlate.get();
  if (origin) {
    ox_ = origin->x;
    oy_ = origin->y;
  }
}

// Gives 0 when the brush could not be sampled. Otherwise the pattern repeats in both directions
// from the origin, and its pixel goes through the brush's translation.
ULONG PatternSampler::at(LONG x, LONG y) const {
  if (!ok_) return 0;
  if (solid_) return color_;
  LONG px = wrap(x - ox_, pat_->sizlBitmap.cx), py = wrap(y - oy_, pat_->sizlBitmap.cy);
  return translateValue(xlate_, getPixel(pat_, px, py));
}

bool PatternSampler::maskAt(LONG x, LONG y) const {
  if (solid_ || !pat_) return true;
  // An explicit mask wins; without one, a 1bpp pattern serves as its own mask, and other patterns
  // count as set everywhere. The mask wraps by its own size.
  const SURFOBJ* m = mask_ ? mask_ : (pat_->iBitmapFormat == BMF_1BPP ? pat_ : nullptr);
  if (!m) return true;
  return getPixel(m, wrap(x - ox_, m->sizlBitmap.cx), wrap(y - oy_, m->sizlBitmap.cy)) != 0;
}

}  // namespace engine

using engine::BrushRecord;

extern "C" {

// A block for the driver's realisation, owned by the brush (an earlier block is
// freed). Only brushes the engine made can hold one.
PVOID BRUSHOBJ_pvAllocRbrush(BRUSHOBJ* pbo, ULONG cj) {
  BrushRecord* rec = engine::brushRecordOf(pbo);
  if (!rec || cj == 0) return nullptr;
  // The old block goes before the new allocation, so a failed allocation leaves the brush with no
  // realisation.
  engine::dropBlock(rec);
  rec->block = EngAllocMem(FL_ZERO_MEMORY, cj, engine::kRealizationTag);
  rec->bo.pvRbrush = rec->block;
  return rec->block;
}

// The realisation, made on the first call through the driver's DrvRealizeBrush. A
// refused realisation is remembered and not asked for again.
PVOID BRUSHOBJ_pvGetRbrush(BRUSHOBJ* pbo) {
  if (!pbo) return nullptr;
  if (pbo->pvRbrush) return pbo->pvRbrush;
  BrushRecord* rec = engine::brushRecordOf(pbo);
  // Solid brushes need no realisation: the driver reads their colour from iSolidColor.
  if (!rec || rec->failed || !rec->realize || pbo->iSolidColor != 0xFFFFFFFF) return nullptr;
  ++rec->calls;
  BOOL ok = rec->realize(pbo, rec->target, rec->pattern.get(), rec->mask.get(), rec->xlate.get(),
                         rec->hatch);
  // Success needs both TRUE from the driver and a block from BRUSHOBJ_pvAllocRbrush. A block left
  // by a refused call is freed here, so later calls cannot return it as a finished realisation.
  if (!ok || !rec->block) {
    engine::dropBlock(rec);
    rec->failed = true;
    return nullptr;
  }
  pbo->pvRbrush = rec->block;
  return pbo->pvRbrush;
}
}
