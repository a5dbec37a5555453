// Pixel transfer: unpack and pack rows, draw and read conversions, CopyPixels rows.
#include "pixtransfer.h"

#include <algorithm>

#include "ninternal.h"
#include "zeb/zebmath.h"

namespace {

// Pixel maps by number: I to I, S to S, I to R, G, B, A, then R to R, G to G, B to B, A to A.
constexpr uint32_t kMapIndex = 0, kMapStencil = 1, kMapIndexToColor = 2, kMapColor = 6;

// A context whose maps were never set reads one zero entry.
uint32_t noMapValue = 0;
const NPixelMapEntry noMap{0, 1, &noMapValue};

// Never returns null: a map that is missing, empty or without values is replaced by noMap, so the
// lookups can read without checks. With size 1, both the index mask and the colour scale are 0,
// and every lookup lands on entry 0. The AND in indexEntry reaches the whole of a map only when
// its size is a power of two; with 16 entries, value 19 reads entry 3.
const NPixelMapEntry* pixelMap(const NContext* c, uint32_t k) {
  const NPixelMapEntry* m = c->d.pixelMapEntries[k];
  return m && m->size && m->values ? m : &noMap;
}

// An index map's entry at value AND (count - 1).
uint32_t indexEntry(const NPixelMapEntry* m, uint32_t value) { return m->values[value & (m->size - 1)]; }

// A colour map's entry for c in [0, 1]: (int)((count - 1) x c + 0.5).
float colorEntry(const NPixelMapEntry* m, float v) {
  // With 256 entries and v = 0.5 this is 255 x 0.5 + 0.5 = 128, so entry 128 is read. The added
  // half turns truncation into rounding to the nearest entry.
  int32_t index = _NTruncToInt(float(m->size - 1) * v + 0.5f);
  // Callers pass v through clampUnit first; this second limit keeps the subscript inside the table
  // for whatever the conversion returns.
  index = std::clamp<int32_t>(index, 0, int32_t(m->size) - 1);
  // Colour maps hold the bits of floats in the same words where the index maps hold integers,
  // hence the reinterpretation.
  return asFloat(m->values[index]);
}

// Clamp by the bits: above 1.0 (NaN included) gives 1.0, any negative value 0.
float clampUnit(float v) {
  // For values without a sign bit, the order of the bits as integers is the order of the floats,
  // so one integer compare with the bits of 1.0 is enough. The sign bit makes the integer
  // negative, so -0.0 and a NaN with its sign set both give 0.
  int32_t b = int32_t(asWord(v));
  if (b < 0) return 0.0f;
  return b > 0x3f800000 ? 1.0f : v;
}

// Index shift (left when positive, arithmetic right when negative), then the offset.
uint32_t shiftIndex(const NContext* c, uint32_t index) {
  // Attribute word 138 is a signed shift count; word 139, added below, is the offset.
  const int32_t shift = int32_t(attrWord(c, 138));
  uint32_t v;
  // C++ leaves shifts by 32 or more undefined, so a large left shift gives 0 directly and a right
  // shift stops at 31, where only the sign is left. The count is negated in 64 bits because the
  // smallest 32-bit integer has no positive counterpart.
  if (shift >= 32)
    v = 0;
  else if (shift >= 0)
    v = index << shift;
  else
    v = uint32_t(int32_t(index) >> std::min(-int64_t(shift), int64_t(31)));
  // The sum wraps modulo 2^32, which makes a negative offset work: index 3 with shift 2 and offset
  // -1 gives 12 - 1 = 11.
  return v + attrWord(c, 139);
}

// Copies the low byte into all four bytes of the word, so 0x2A becomes 0x2A2A2A2A. An index can
// then be taken back from the pixel by masking its low bits.
uint32_t repeatByte(uint32_t v) { return (v & 0xff) * 0x01010101u; }

// Red, green and blue arrive already multiplied by their channel maximum, while alpha is still in
// [0, 1] and is scaled here. Bytes are truncated and masked rather than clamped, so the inputs
// must already be in range.
uint32_t packColor(const NContext* c, float red, float green, float blue, float alpha) {
  auto byte = [](float v) { return uint32_t(_NTruncToInt(v)) & 0xff; };
  return byte(alpha * c->d.alphaMax) << 24 | byte(red) << 16 | byte(green) << 8 | byte(blue);
}

// Produces both forms of a pixel: floats for the spans and a packed word for the row. Span alpha
// stays in [0, 1], unlike the three colours. With a channel maximum of 255, a red of 0.5 gives
// 127.5 in the span and 0x7F in the packed word.
void colorOut(const NContext* c, const float* v, float* red, float* green, float* blue, float* alpha,
              uint32_t* packed) {
  *red = v[0] * c->d.channelMax[0];
  *green = v[1] * c->d.channelMax[1];
  *blue = v[2] * c->d.channelMax[2];
  *alpha = v[3];
  *packed = packColor(c, *red, *green, *blue, v[3]);
}

// A float index or colour-index conversion's output as an integer.
uint32_t indexOf(float v) { return v >= 2147483648.0f ? _NTruncToUint(v) : uint32_t(_NTruncToInt(v)); }

// A stage's own request takes precedence over the context's current one. The result can be null,
// so the stages below test it before use.
NPixelRequest* requestOf(NContext* c, NPipeStage* node) {
  return node && node->perOperation ? static_cast<NPixelRequest*>(node->perOperation) : c->pixelRequest;
}

// The request holds a single const client pointer for both directions; packing writes through it,
// so it must then point to writable memory.
uint8_t* clientOut(NPixelRequest* r) { return const_cast<uint8_t*>(r->pClient); }

// ---- Component reading and storing, by typeIndex.

template <uint32_t T>
uint32_t loadWord(const uint8_t* p) {
  // Two and four byte values go through memcpy because client rows need not be aligned for their
  // type. Narrow values are zero-extended, so signed readers have to restore the sign themselves.
  constexpr uint32_t bytes = pixelTypeRows[T].bytes;
  if constexpr (bytes == 1) {
    return *p;
  } else if constexpr (bytes == 2) {
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
  } else {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
  }
}

// A component as a float: signed types keep their sign, FLOAT is taken unchanged.
template <uint32_t T>
float readComponent(const uint8_t* p) {
  constexpr NPixelTypeRow type = pixelTypeRows[T];
  constexpr float factor = std::bit_cast<float>(type.factor);
  const uint32_t w = loadWord<T>(p);
  if constexpr (type.isFloat) {
    return asFloat(w);
  } else if constexpr (type.isSigned) {
    // The word was zero-extended, so the cast through the narrow signed type brings the sign back:
    // byte 0xFF becomes -1, not 255.
    const int32_t s = type.bytes == 1 ? int32_t(int8_t(w)) : type.bytes == 2 ? int32_t(int16_t(w)) : int32_t(w);
    return float(s) * factor;
  } else {
    return float(w) * factor;
  }
}

// An index or stencil value: masked to the type's non-negative range, FLOAT truncated.
template <uint32_t T>
uint32_t readIndex(const uint8_t* p) {
  const uint32_t w = loadWord<T>(p);
  if constexpr (pixelTypeRows[T].isFloat)
    return uint32_t(_NTruncToInt(asFloat(w)));
  else
    return w & pixelTypeRows[T].mask;
}

// Counterpart of loadWord: keeps the low bytes of w for the type and copies them without assuming
// alignment.
template <uint32_t T>
void storeWord(uint8_t* p, uint32_t w) {
  constexpr uint32_t bytes = pixelTypeRows[T].bytes;
  if constexpr (bytes == 1) {
    *p = uint8_t(w);
  } else if constexpr (bytes == 2) {
    const uint16_t v = uint16_t(w);
    std::memcpy(p, &v, 2);
  } else {
    std::memcpy(p, &w, 4);
  }
}

// A clamped component times the type's maximum, truncated; the 32-bit types saturate.
template <uint32_t T>
void storeComponent(uint8_t* p, float v) {
  // Expects v already clamped to [0, 1], which the pack rows do with clampUnit; only the two
  // 32-bit integer cases have their own conversion.
  constexpr NPixelTypeRow type = pixelTypeRows[T];
  constexpr float max = std::bit_cast<float>(type.packMax);
  if constexpr (type.isFloat) {
    storeWord<T>(p, asWord(v));
  } else if constexpr (T == 5) {
    // The product can exceed the signed 32-bit range, so this type needs the unsigned conversion.
    storeWord<T>(p, _NTruncToUint(v * max));
  } else if constexpr (T == 6) {
    const float x = v * max;
    // As a float, 2147483647 rounds up to 2^31, which a signed integer cannot hold, so a
    // full-scale component is caught here and stored as 0x7FFFFFFF.
    storeWord<T>(p, x >= 2147483648.0f ? 0x7FFFFFFFu : uint32_t(_NTruncToInt(x)));
  } else {
    storeWord<T>(p, uint32_t(_NTruncToInt(v * max)));
  }
}

// Index and stencil values stored masked by type (FLOAT: the given float).
template <uint32_t T>
void storeIndex(uint8_t* p, uint32_t v, float asFloatValue) {
  if constexpr (pixelTypeRows[T].isFloat)
    storeWord<T>(p, asWord(asFloatValue));
  else
    storeWord<T>(p, v & pixelTypeRows[T].mask);
}

// Writes one bit of a BITMAP row, most significant first; the row starts cleared.
void storeBit(uint8_t* row, int32_t i, uint32_t bit) {
  // A byte is cleared when its first bit arrives, so bits must be written in ascending order
  // starting at a multiple of 8. Unused bits at the end of the last byte stay 0. For i = 10, the
  // bit goes to byte 1 shifted left by 7 - 2 = 5, which is 0x20.
  if (!(i & 7)) row[i >> 3] = 0;
  row[i >> 3] = uint8_t(row[i >> 3] | (bit & 1) << (7 - (i & 7)));
}

// Reads with the same bit order as storeBit: i = 10 takes byte 1 shifted right by 5.
uint32_t loadBit(const uint8_t* row, int32_t i) { return row[i >> 3] >> (7 - (i & 7)) & 1; }

// A partly filled last byte counts in full: 8 pixels take 1 byte, 9 take 2, and 0 take none.
int32_t bitmapRowBytes(int32_t n) { return (n + 7) / 8; }

// Runs the row procedure of typeIndex from a table of eight (null: nothing to do).
void byType(const NPixelRowProc (&rows)[8], NContext* c, NPixelRequest* r) {
  // A type index outside the table or a null slot leaves the request untouched, so pClient does
  // not advance and no span is written.
  if (r->typeIndex > 7) return;
  if (NPixelRowProc row = rows[r->typeIndex]) row(c, r);
}

// ---- Unpack.

template <uint32_t F, uint32_t T>
void unpackColorRow(NContext* c, NPixelRequest* r) {
  // Reads the components the format stores, spreads them over red, green, blue and alpha, and lets
  // the request's draw conversion write both the spans and pRow.
  constexpr NPixelFormatRow format = pixelFormatRows[F];
  constexpr uint32_t pixelBytes = format.components * pixelTypeRows[T].bytes;
  const NPixelColorProc convert = r->drawConvertProc.color;
  float local[4];
  float* temp = r->pTemp ? r->pTemp : local;
  // With pTemp set, the unconverted colours are kept there, tempStride groups of four floats
  // apart. Without it, the step is 0 and each pixel reuses the local array.
  const int32_t tempStep = r->pTemp ? 4 * r->tempStride : 0;
  const uint8_t* p = r->pClient;
  for (int32_t i = 0; i < r->pixelCount; ++i, p += pixelBytes, temp += tempStep) {
    float v[4];
    for (uint32_t k = 0; k < format.components; ++k) v[k] = readComponent<T>(p + k * pixelTypeRows[T].bytes);
    // source[ch] names the component that feeds channel ch, and a negative entry selects the
    // default: 0 for a colour, 1 for alpha. A source of {0, 0, 0, -1} would turn the single
    // component 0.5 into (0.5, 0.5, 0.5, 1).
    for (int ch = 0; ch < 4; ++ch)
      temp[ch] = format.source[ch] < 0 ? (ch == 3 ? 1.0f : 0.0f) : v[format.source[ch]];
    const int32_t at = i * r->spanStride;
    convert(c, temp, r->pSpanRed + at, r->pSpanGreen + at, r->pSpanBlue + at, r->pSpanAlpha + at, r->pRow + i);
  }
  // Leaves the pointer just behind the pixels consumed, so the next call continues from there. No
  // row padding is skipped here.
  r->pClient = p;
}

// Slot 2 is null because single bits have no colour reading; byType then does nothing.
template <uint32_t F>
constexpr NPixelRowProc unpackColorRows[8] = {
    unpackColorRow<F, 0>, unpackColorRow<F, 1>, nullptr, unpackColorRow<F, 3>,
    unpackColorRow<F, 4>, unpackColorRow<F, 5>, unpackColorRow<F, 6>, unpackColorRow<F, 7>};

// Board-order pixels: bytes blue, green, red, alpha.
template <uint32_t T, bool Alpha>
void unpackBoardRow(NContext* c, NPixelRequest* r) {
  const NPixelColorProc convert = r->drawConvertProc.color;
  float local[4];
  float* temp = r->pTemp ? r->pTemp : local;
  const int32_t tempStep = r->pTemp ? 4 * r->tempStride : 0;
  const uint8_t* p = r->pClient;
  for (int32_t i = 0; i < r->pixelCount; ++i, p += 4, temp += tempStep) {
    // The bytes are swapped into red, green, blue order for the conversion. Pixels are 4 bytes
    // wide even without alpha; the fourth byte is then skipped and alpha is 1.
    temp[0] = readComponent<T>(p + 2);
    temp[1] = readComponent<T>(p + 1);
    temp[2] = readComponent<T>(p);
    temp[3] = Alpha ? readComponent<T>(p + 3) : 1.0f;
    const int32_t at = i * r->spanStride;
    convert(c, temp, r->pSpanRed + at, r->pSpanGreen + at, r->pSpanBlue + at, r->pSpanAlpha + at, r->pRow + i);
  }
  r->pClient = p;
}

// Only the two one-byte types are listed; the remaining slots are null by initialization, and
// byType passes over them.
constexpr NPixelRowProc unpackBoardRGBRows[8] = {unpackBoardRow<0, false>, unpackBoardRow<1, false>};
constexpr NPixelRowProc unpackBoardRGBARows[8] = {unpackBoardRow<0, true>, unpackBoardRow<1, true>};

// Reads value i of an index or stencil row of type T.
template <uint32_t T>
uint32_t indexAt(const uint8_t* row, int32_t i) {
  if constexpr (T == 2)
    return loadBit(row, i);
  else
    return readIndex<T>(row + i * pixelTypeRows[T].bytes);
}

// Bitmap rows advance by whole bytes, so a row handed over in pieces needs a multiple of 8 pixels
// in each piece but the last. Otherwise the next piece would start at a byte boundary and lose
// bits.
template <uint32_t T>
int32_t indexRowBytes(int32_t n) {
  if constexpr (T == 2)
    return bitmapRowBytes(n);
  else
    return n * int32_t(pixelTypeRows[T].bytes);
}

template <uint32_t T>
void unpackIndexRow(NContext* c, NPixelRequest* r) {
  const NPixelIndexProc convert = r->drawConvertProc.index;
  // The destination maximum doubles as a bit mask for the converted index. _NPixelIndexShift
  // applies it, while _NPixelIndexMap and _NPixelIndexToRGBA ignore it.
  const uint32_t mask = uint32_t(r->dstMax);
  for (int32_t i = 0; i < r->pixelCount; ++i) {
    const int32_t at = i * r->spanStride;
    convert(c, indexAt<T>(r->pClient, i), r->pSpanRed + at, r->pSpanGreen + at, r->pSpanBlue + at,
            r->pSpanAlpha + at, r->pRow + i, mask);
  }
  r->pClient += indexRowBytes<T>(r->pixelCount);
}

template <uint32_t T>
void unpackStencilRow(NContext* c, NPixelRequest* r) {
  const NPixelStencilProc convert = r->drawConvertProc.stencil;
  const NPixelMapEntry* map = pixelMap(c, kMapStencil);
  // Stencil values share the shift and offset attributes of colour indices. They are fetched once
  // per row, as is the map, and the conversion changes v in place.
  const int32_t shift = int32_t(attrWord(c, 138)), offset = int32_t(attrWord(c, 139));
  const uint32_t mask = uint32_t(r->dstMax);
  for (int32_t i = 0; i < r->pixelCount; ++i) {
    uint32_t v = indexAt<T>(r->pClient, i);
    convert(&v, map, shift, offset, mask);
    // The span keeps the low 8 bits, while pRow receives the whole converted word.
    r->pSpanStencil[i * r->spanStride] = uint8_t(v);
    r->pRow[i] = v;
  }
  r->pClient += indexRowBytes<T>(r->pixelCount);
}

template <uint32_t T>
void unpackDepthRow(NContext* c, NPixelRequest* r) {
  const NPixelDepthInProc convert = r->drawConvertProc.depth;
  const uint8_t* p = r->pClient;
  for (int32_t i = 0; i < r->pixelCount; ++i, p += pixelTypeRows[T].bytes) {
    const float v = readComponent<T>(p);
    // The converted depth is written to the span and then copied to pRow, so both hold the same
    // integer.
    uint32_t* z = r->pSpanZ + i * r->spanStride;
    convert(c, &v, z);
    r->pRow[i] = *z;
  }
  r->pClient = p;
}

constexpr NPixelRowProc unpackIndexRows[8] = {unpackIndexRow<0>, unpackIndexRow<1>, unpackIndexRow<2>,
                                               unpackIndexRow<3>, unpackIndexRow<4>, unpackIndexRow<5>,
                                               unpackIndexRow<6>, unpackIndexRow<7>};
constexpr NPixelRowProc unpackStencilRows[8] = {unpackStencilRow<0>, unpackStencilRow<1>, unpackStencilRow<2>,
                                                 unpackStencilRow<3>, unpackStencilRow<4>, unpackStencilRow<5>,
                                                 unpackStencilRow<6>, unpackStencilRow<7>};
constexpr NPixelRowProc unpackDepthRows[8] = {unpackDepthRow<0>, unpackDepthRow<1>, nullptr,
                                               unpackDepthRow<3>, unpackDepthRow<4>, unpackDepthRow<5>,
                                               unpackDepthRow<6>, unpackDepthRow<7>};

// ---- Pack.

template <uint32_t F, uint32_t T>
void packColorRow(NContext* c, NPixelRequest* r) {
  // The reverse of unpackColorRow: takes packed pixels from pRow, converts them to floats, clamps
  // and stores them. The row length is readWidth here, not pixelCount.
  constexpr uint32_t bytes = pixelTypeRows[T].bytes;
  const NPixelReadColorProc convert = r->readConvertProc.color;
  uint8_t* p = clientOut(r);
  for (int32_t i = 0; i < r->readWidth; ++i) {
    // The read conversions write only the channels they are built for, so the others must start at
    // 0.
    float v[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    convert(c, r->pRow + i, v);
    // Luminance is the sum of red, green and blue, limited afterwards: 0.5 + 0.25 + 0.5 = 1.25 is
    // stored as 1.0. A channel the conversion left out counts as 0.
    if constexpr (F == 9 || F == 10) {
      storeComponent<T>(p, clampUnit(v[0] + v[1] + v[2]));
      if constexpr (F == 10) storeComponent<T>(p + bytes, clampUnit(v[3]));
    } else if constexpr (F >= 3 && F <= 6) {
      storeComponent<T>(p, clampUnit(v[F - 3]));
    } else {
      for (uint32_t k = 0; k < pixelFormatRows[F].components; ++k) storeComponent<T>(p + k * bytes, clampUnit(v[k]));
    }
    p += pixelFormatRows[F].components * bytes;
  }
  r->pClient = p;
}

template <uint32_t F>
constexpr NPixelRowProc packColorRows[8] = {packColorRow<F, 0>, packColorRow<F, 1>, nullptr, packColorRow<F, 3>,
                                            packColorRow<F, 4>, packColorRow<F, 5>, packColorRow<F, 6>,
                                            packColorRow<F, 7>};

template <uint32_t T>
void packIndexRow(NContext* c, NPixelRequest* r) {
  const NPixelIndexProc convert = r->readConvertProc.index;
  uint8_t* row = clientOut(r);
  // The row value is cut to the range of the client type before shift, offset or map are applied.
  // Bitmap and float rows take the full word, since their stored form gives no such range.
  constexpr uint32_t readMask = T == 2 || pixelTypeRows[T].isFloat ? 0xFFFFFFFFu : pixelTypeRows[T].mask;
  for (int32_t i = 0; i < r->readWidth; ++i) {
    float red = 0.0f, green, blue, alpha;
    uint32_t packed;
    // Only red carries the result, as a float, so green, blue, alpha and packed are mere
    // placeholders. The mask is all ones because the store below does the cutting.
    convert(c, r->pRow[i] & readMask, &red, &green, &blue, &alpha, &packed, 0xFFFFFFFFu);
    if constexpr (T == 2)
      storeBit(row, i, indexOf(red));
    else
      storeIndex<T>(row + i * pixelTypeRows[T].bytes, indexOf(red), red);
  }
  r->pClient = row + indexRowBytes<T>(r->readWidth);
}

template <uint32_t T>
void packStencilRow(NContext* c, NPixelRequest* r) {
  const NPixelStencilProc convert = r->readConvertProc.stencil;
  const NPixelMapEntry* map = pixelMap(c, kMapStencil);
  const int32_t shift = int32_t(attrWord(c, 138)), offset = int32_t(attrWord(c, 139));
  uint8_t* row = clientOut(r);
  for (int32_t i = 0; i < r->readWidth; ++i) {
    // Unlike indices, stencil values are not masked before the conversion; storeIndex or storeBit
    // cuts the result to the client type.
    uint32_t v = r->pRow[i];
    convert(&v, map, shift, offset, 0xFFFFFFFFu);
    if constexpr (T == 2)
      storeBit(row, i, v);
    else
      storeIndex<T>(row + i * pixelTypeRows[T].bytes, v, float(v));
  }
  r->pClient = row + indexRowBytes<T>(r->readWidth);
}

template <uint32_t T>
void packDepthRow(NContext* c, NPixelRequest* r) {
  const NPixelDepthOutProc convert = r->readConvertProc.depth;
  uint8_t* p = clientOut(r);
  for (int32_t i = 0; i < r->readWidth; ++i, p += pixelTypeRows[T].bytes) {
    // The raw integer depth goes in as a float; the conversion brings it to unit scale, and the
    // clamp then limits what scale and bias pushed outside.
    float v = float(r->pRow[i]);
    convert(c, &v);
    storeComponent<T>(p, clampUnit(v));
  }
  r->pClient = p;
}

constexpr NPixelRowProc packIndexRows[8] = {packIndexRow<0>, packIndexRow<1>, packIndexRow<2>, packIndexRow<3>,
                                             packIndexRow<4>, packIndexRow<5>, packIndexRow<6>, packIndexRow<7>};
constexpr NPixelRowProc packStencilRows[8] = {packStencilRow<0>, packStencilRow<1>, packStencilRow<2>,
                                               packStencilRow<3>, packStencilRow<4>, packStencilRow<5>,
                                               packStencilRow<6>, packStencilRow<7>};
constexpr NPixelRowProc packDepthRows[8] = {packDepthRow<0>, packDepthRow<1>, nullptr,        packDepthRow<3>,
                                             packDepthRow<4>, packDepthRow<5>, packDepthRow<6>, packDepthRow<7>};

// ---- Read conversions: Channels has bit k for channel k (red 0 .. alpha 3).

float readChannel(const NContext* c, uint32_t p, uint32_t k) {
  // Alpha is the top byte of the pixel and counts as 1.0 when feature bit 0x8 is clear. Scale and
  // bias still apply to that 1.0.
  if (k == 3) {
    const float x = (c->d.feature[0] & 0x8) ? float(p >> 24) * c->d.alphaRecip : 1.0f;
    return attrFloat(c, 143) * x + attrFloat(c, 148);
  }
  // The shift is 16, 8 and 0 for red, green and blue. Scales sit at attributes 140 to 143 and
  // biases at 145 to 148, both in channel order; 144 and 149 between and after them belong to
  // depth.
  const float x = float(p >> (16 - 8 * k) & 0xff) * c->d.channelRecip[k];
  return attrFloat(c, 140 + k) * x + attrFloat(c, 145 + k);
}

template <uint32_t Channels>
void readPlain(NContext* c, const uint32_t* pixel, float* rgba) {
  // Channels whose bit is clear keep what the caller put in rgba. The results are not clamped
  // here; packColorRow does that.
  for (uint32_t k = 0; k < 4; ++k)
    if (Channels >> k & 1) rgba[k] = readChannel(c, *pixel, k);
}

template <uint32_t Channels>
void readMapped(NContext* c, const uint32_t* pixel, float* rgba) {
  // Clamping comes before the lookup because the map is defined over [0, 1]; the entry found is
  // returned as it stands.
  for (uint32_t k = 0; k < 4; ++k)
    if (Channels >> k & 1) rgba[k] = colorEntry(pixelMap(c, kMapColor + k), clampUnit(readChannel(c, *pixel, k)));
}

template <uint32_t Channels>
void readIndexed(NContext* c, const uint32_t* pixel, float* rgba) {
  // The pixel word itself is the index, without shift or offset. The AND with each map's own size
  // picks its low bits, so the repeated form 0x05050505 reads entry 5 of a 16-entry map.
  for (uint32_t k = 0; k < 4; ++k)
    if (Channels >> k & 1) rgba[k] = asFloat(indexEntry(pixelMap(c, kMapIndexToColor + k), *pixel));
}

}  // namespace

// Unknown format or type indices give 0. The width is widened before multiplying: 300000000 pixels
// of four 4-byte components need 4800000000 bytes, more than 32 bits hold. Bitmap rows count bits,
// whatever the format: 13 pixels take 2 bytes.
uint64_t _NPixelRowBytes(uint32_t formatIndex, uint32_t typeIndex, uint32_t width) {
  if (formatIndex > 10 || typeIndex > 7) return 0;
  if (typeIndex == 2) return (uint64_t(width) + 7) / 8;
  return uint64_t(width) * pixelFormatRows[formatIndex].components * pixelTypeRows[typeIndex].bytes;
}

// ---- The table entries.

void _NUnpackIndex(NContext* c, NPixelRequest* r) { byType(unpackIndexRows, c, r); }
void _NUnpackStencil(NContext* c, NPixelRequest* r) { byType(unpackStencilRows, c, r); }
void _NUnpackDepth(NContext* c, NPixelRequest* r) { byType(unpackDepthRows, c, r); }
// The template argument is the row of pixelFormatRows that describes the client layout, so it must
// stay in step with that table. The pack entries use the same numbers.
void _NUnpackRed(NContext* c, NPixelRequest* r) { byType(unpackColorRows<3>, c, r); }
void _NUnpackGreen(NContext* c, NPixelRequest* r) { byType(unpackColorRows<4>, c, r); }
void _NUnpackBlue(NContext* c, NPixelRequest* r) { byType(unpackColorRows<5>, c, r); }
void _NUnpackAlpha(NContext* c, NPixelRequest* r) { byType(unpackColorRows<6>, c, r); }
void _NUnpackRGB(NContext* c, NPixelRequest* r) { byType(unpackColorRows<7>, c, r); }
void _NUnpackRGBA(NContext* c, NPixelRequest* r) { byType(unpackColorRows<8>, c, r); }
void _NUnpackLuminance(NContext* c, NPixelRequest* r) { byType(unpackColorRows<9>, c, r); }
void _NUnpackLuminanceAlpha(NContext* c, NPixelRequest* r) { byType(unpackColorRows<10>, c, r); }
void _NUnpackBoardRGB(NContext* c, NPixelRequest* r) { byType(unpackBoardRGBRows, c, r); }
void _NUnpackBoardRGBA(NContext* c, NPixelRequest* r) { byType(unpackBoardRGBARows, c, r); }

void _NPackIndex(NContext* c, NPixelRequest* r) { byType(packIndexRows, c, r); }
void _NPackStencil(NContext* c, NPixelRequest* r) { byType(packStencilRows, c, r); }
void _NPackDepth(NContext* c, NPixelRequest* r) { byType(packDepthRows, c, r); }
// Besides choosing the layout, the format number selects the branch in packColorRow: 3 to 6 store
// one channel, 7 and 8 store the components in order, 9 and 10 store the sum.
void _NPackRed(NContext* c, NPixelRequest* r) { byType(packColorRows<3>, c, r); }
void _NPackGreen(NContext* c, NPixelRequest* r) { byType(packColorRows<4>, c, r); }
void _NPackBlue(NContext* c, NPixelRequest* r) { byType(packColorRows<5>, c, r); }
void _NPackAlpha(NContext* c, NPixelRequest* r) { byType(packColorRows<6>, c, r); }
void _NPackRGB(NContext* c, NPixelRequest* r) { byType(packColorRows<7>, c, r); }
void _NPackRGBA(NContext* c, NPixelRequest* r) { byType(packColorRows<8>, c, r); }
void _NPackLuminance(NContext* c, NPixelRequest* r) { byType(packColorRows<9>, c, r); }
void _NPackLuminanceAlpha(NContext* c, NPixelRequest* r) { byType(packColorRows<10>, c, r); }

// ---- Draw conversions.

void _NPixelTransferRGBA(NContext* c, const float* rgba, float* red, float* green, float* blue, float* alpha,
                         uint32_t* packed) {
  float v[4];
  // The clamp comes after both scale and bias, so an excess can be brought back: 0.6 with scale 2
  // and bias -0.5 passes 1.2 and ends at 0.7.
  for (uint32_t k = 0; k < 4; ++k) v[k] = clampUnit(attrFloat(c, 140 + k) * rgba[k] + attrFloat(c, 145 + k));
  colorOut(c, v, red, green, blue, alpha, packed);
}

void _NPixelTransferMapRGBA(NContext* c, const float* rgba, float* red, float* green, float* blue,
                            float* alpha, uint32_t* packed) {
  float v[4];
  // The clamped colour selects the map entry, and the entry is not clamped again. Map values must
  // therefore lie in [0, 1] for the packed bytes to come out right.
  for (uint32_t k = 0; k < 4; ++k)
    v[k] = colorEntry(pixelMap(c, kMapColor + k), clampUnit(attrFloat(c, 140 + k) * rgba[k] + attrFloat(c, 145 + k)));
  colorOut(c, v, red, green, blue, alpha, packed);
}

void _NPixelIndexShift(NContext* c, uint32_t index, float* red, float*, float*, float*, uint32_t* packed,
                       uint32_t mask) {
  // The mask is applied after the offset, so the result wraps into the destination's range: index
  // 5 with shift 2 gives 20, which a mask of 15 turns into 4. Green, blue and alpha are not
  // written.
  const uint32_t v = shiftIndex(c, index) & mask;
  *red = float(v);
  *packed = repeatByte(v);
}

void _NPixelIndexMap(NContext* c, uint32_t index, float* red, float*, float*, float*, uint32_t* packed, uint32_t) {
  // The AND inside indexEntry bounds the subscript only; the entry itself is passed on without the
  // destination mask.
  const uint32_t v = indexEntry(pixelMap(c, kMapIndex), shiftIndex(c, index));
  *red = float(v);
  *packed = repeatByte(v);
}

void _NPixelIndexToRGBA(NContext* c, uint32_t index, float* red, float* green, float* blue, float* alpha,
                        uint32_t* packed, uint32_t) {
  // The shifted index is shared by the four maps, but each one wraps it by its own size, so maps
  // of different lengths can read different entries.
  const uint32_t j = shiftIndex(c, index);
  float v[4];
  for (uint32_t k = 0; k < 4; ++k) v[k] = asFloat(indexEntry(pixelMap(c, kMapIndexToColor + k), j));
  colorOut(c, v, red, green, blue, alpha, packed);
}

void _NPixelDepthIn(NContext* c, const float* value, uint32_t* depth) {
  // Clamping before the multiplication keeps the depth between 0 and depthMax. The fraction is
  // dropped: 0.5 with a maximum of 65535 gives 32767.
  const float v = clampUnit(attrFloat(c, 144) * *value + attrFloat(c, 149));
  *depth = _NTruncToUint(v * c->d.depthMax);
}

// ---- Read conversions.

void _NPixelReadRed(NContext* c, const uint32_t* p, float* rgba) { readPlain<0x1>(c, p, rgba); }
void _NPixelReadGreen(NContext* c, const uint32_t* p, float* rgba) { readPlain<0x2>(c, p, rgba); }
void _NPixelReadBlue(NContext* c, const uint32_t* p, float* rgba) { readPlain<0x4>(c, p, rgba); }
void _NPixelReadAlpha(NContext* c, const uint32_t* p, float* rgba) { readPlain<0x8>(c, p, rgba); }
void _NPixelReadRGB(NContext* c, const uint32_t* p, float* rgba) { readPlain<0x7>(c, p, rgba); }
void _NPixelReadRGBA(NContext* c, const uint32_t* p, float* rgba) { readPlain<0xF>(c, p, rgba); }
void _NPixelReadMapRed(NContext* c, const uint32_t* p, float* rgba) { readMapped<0x1>(c, p, rgba); }
void _NPixelReadMapGreen(NContext* c, const uint32_t* p, float* rgba) { readMapped<0x2>(c, p, rgba); }
void _NPixelReadMapBlue(NContext* c, const uint32_t* p, float* rgba) { readMapped<0x4>(c, p, rgba); }
void _NPixelReadMapAlpha(NContext* c, const uint32_t* p, float* rgba) { readMapped<0x8>(c, p, rgba); }
void _NPixelReadMapRGB(NContext* c, const uint32_t* p, float* rgba) { readMapped<0x7>(c, p, rgba); }
void _NPixelReadMapRGBA(NContext* c, const uint32_t* p, float* rgba) { readMapped<0xF>(c, p, rgba); }
void _NPixelReadIndexRed(NContext* c, const uint32_t* p, float* rgba) { readIndexed<0x1>(c, p, rgba); }
void _NPixelReadIndexGreen(NContext* c, const uint32_t* p, float* rgba) { readIndexed<0x2>(c, p, rgba); }
void _NPixelReadIndexBlue(NContext* c, const uint32_t* p, float* rgba) { readIndexed<0x4>(c, p, rgba); }
void _NPixelReadIndexAlpha(NContext* c, const uint32_t* p, float* rgba) { readIndexed<0x8>(c, p, rgba); }
void _NPixelReadIndexRGB(NContext* c, const uint32_t* p, float* rgba) { readIndexed<0x7>(c, p, rgba); }
void _NPixelReadIndexRGBA(NContext* c, const uint32_t* p, float* rgba) { readIndexed<0xF>(c, p, rgba); }

// Turns a stored depth into unit scale first, then applies scale and bias, so the bias is in units
// of the full depth range. The result may leave [0, 1]; packDepthRow clamps it.
void _NPixelDepthOut(NContext* c, float* value) {
  *value = *value * c->d.depthRecip * attrFloat(c, 144) + attrFloat(c, 149);
}

// ---- CopyPixels rows. The stored value is decoded by division, which gives every
// channel and depth value back exactly when the draw side multiplies by the same maximum.

void _NCopyPixelRGBA(NContext* c, NPipeStage* node) {
  NPixelRequest* r = requestOf(c, node);
  if (!r) return;
  const NPixelColorProc convert = r->drawConvertProc.color;
  // Without an alpha buffer the top byte of the stored pixel is ignored and the copy starts from
  // an alpha of 1.0.
  const bool alphaBuffer = c->d.feature[0] & 0x8;
  for (int32_t i = 0; i < r->readWidth; ++i) {
    // The pixel is read out before the conversion, because convert writes its packed result over
    // the same element of pRow.
    const uint32_t p = r->pRow[i];
    const float v[4] = {float(p >> 16 & 0xff) / c->d.channelMax[0], float(p >> 8 & 0xff) / c->d.channelMax[1],
                        float(p & 0xff) / c->d.channelMax[2], alphaBuffer ? float(p >> 24) / c->d.alphaMax : 1.0f};
    const int32_t at = i * r->spanStride;
    convert(c, v, r->pSpanRed + at, r->pSpanGreen + at, r->pSpanBlue + at, r->pSpanAlpha + at, r->pRow + i);
  }
}

void _NCopyPixelIndex(NContext* c, NPipeStage* node) {
  NPixelRequest* r = requestOf(c, node);
  if (!r) return;
  const NPixelIndexProc convert = r->drawConvertProc.index;
  // The source mask undoes the byte repetition of stored indices: 0x2A2A2A2A with 0xFF gives 0x2A.
  // The destination mask is separate, as the two buffers may differ in depth.
  const uint32_t srcMask = uint32_t(r->srcMax), dstMask = uint32_t(r->dstMax);
  for (int32_t i = 0; i < r->readWidth; ++i) {
    const int32_t at = i * r->spanStride;
    convert(c, r->pRow[i] & srcMask, r->pSpanRed + at, r->pSpanGreen + at, r->pSpanBlue + at, r->pSpanAlpha + at,
            r->pRow + i, dstMask);
  }
}

void _NCopyPixelStencil(NContext* c, NPipeStage* node) {
  NPixelRequest* r = requestOf(c, node);
  if (!r) return;
  const NPixelStencilProc convert = r->drawConvertProc.stencil;
  const NPixelMapEntry* map = pixelMap(c, kMapStencil);
  const int32_t shift = int32_t(attrWord(c, 138)), offset = int32_t(attrWord(c, 139));
  const uint32_t srcMask = uint32_t(r->srcMax), dstMask = uint32_t(r->dstMax);
  for (int32_t i = 0; i < r->readWidth; ++i) {
    // Bits outside the source's stencil range are removed before shift and offset can move them
    // into the result.
    uint32_t v = r->pRow[i] & srcMask;
    convert(&v, map, shift, offset, dstMask);
    r->pSpanStencil[i * r->spanStride] = uint8_t(v);
    r->pRow[i] = v;
  }
}

void _NCopyPixelDepth(NContext* c, NPipeStage* node) {
  NPixelRequest* r = requestOf(c, node);
  if (!r) return;
  const NPixelDepthInProc convert = r->drawConvertProc.depth;
  for (int32_t i = 0; i < r->readWidth; ++i) {
    const float v = float(r->pRow[i]) / c->d.depthMax;
    uint32_t* z = r->pSpanZ + i * r->spanStride;
    convert(c, &v, z);
    // The row is converted in place, so pRow ends up with the destination depth, equal to the
    // span's value.
    r->pRow[i] = *z;
  }
}
